/*
 * Checks how a StackContainer handles pointer input, window order, focus, redraw and state copies.
 * Each test uses the fixture's stack, which sits under a recording parent container whose logged
 * calls the tests read back. Test windows are added as recording children, and the tests then
 * compare the child order, each window's logged calls, the focus and the container's pressed and
 * focus children.
 */
#include "engine/objects/stack_container.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/objects/gui_system.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"

namespace {

using testsupport::EngineFixture;
using testsupport::Place;
using testsupport::RecordingContainer;
using testsupport::RecordingObject;

// Windows made with these flags count as shown and enabled; a window given OBJ_FLAG_VISIBLE alone
// is visible but disabled.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

class StackTest : public EngineFixture {
 protected:
  // The stack covers the same 100x100 area as top_ and has top_ as its parent, so any invalidation
  // the stack passes upward lands in top_->calls.
  void SetUp() override {
    EngineFixture::SetUp();
    top_ = Make<RecordingContainer>();
    ASSERT_NE(top_, nullptr);
    Place(*top_, 0, 0, 100, 100);
    stack_ = Make<StackContainer>();
    ASSERT_NE(stack_, nullptr);
    Place(*stack_, 0, 0, 100, 100);
    stack_->parent = top_;
  }
  // Each object is destroyed before it is freed, the stack before the parent it points to.
  void TearDown() override {
    stack_->Destroy();
    GuiObject_Free(stack_);
    top_->Destroy();
    GuiObject_Free(top_);
    EngineFixture::TearDown();
  }



  // Makes a 30x30 window at (x, y) and appends it with AddChild, so windows added later come after
  // earlier ones in Order(). Window(1, 0, 0) spans 0..29 and Window(2, 10, 10) spans 10..39, so
  // (5, 6) hits only window 1 and (20, 20) hits both.
  RecordingObject* Window(uint16_t windowId, int x, int y, uint32_t flags = kShown,
                          uint16_t layerNumber = 0) {
    auto* w = Make<RecordingObject>();
    w->id = windowId;
    w->layer = layerNumber;
    Place(*w, x, y, 30, 30, flags);
    w->parent = stack_;
    stack_->AddChild(w);
    return w;
  }

  // The tests read this as child ids separated by spaces, in list order: "1 2" right after adding
  // windows 1 and 2.
  std::string Order() { return testsupport::ChildOrder(&stack_->children); }

  RecordingContainer* top_ = nullptr;
  StackContainer* stack_ = nullptr;
};

// (5, 6) lies only in window 1, which moves behind window 2 in the list. Its bounds 0,0,29,29 go
// straight to top_ and nothing is queued in dirtyList. The window sits at the origin, so it gets
// the point unchanged.
TEST_F(StackTest, PressingTheLowerWindowBringsItUpAndFocusesIt) {
  RecordingObject* lower = Window(1, 0, 0);
  Window(2, 10, 10);
  ASSERT_EQ(stack_->PointerDown(7, PackPoint(5, 6)), 1u);
  EXPECT_EQ(Order(), "2 1");
  EXPECT_EQ(lower->NeedsRedraw(), 1);
  ASSERT_FALSE(top_->calls.empty());
  EXPECT_EQ(top_->calls[0], "InvalidateRect 0,0,29,29 mode 1");  // straight through
  EXPECT_EQ(stack_->dirtyList.count, 0u);
  EXPECT_EQ(lower->Joined(), "PointerDown 7 5,6");
  EXPECT_EQ(app_->GetFocus(), lower);
  EXPECT_EQ(stack_->focusChild, lower);
  EXPECT_EQ(stack_->pressedChild, lower);

  // Again, with the focus inside it: nothing to redraw.
  stack_->Validate();
  // Window 1 is already last and focused, so the second press causes no redraw and no call to the
  // parent.
  top_->calls.clear();
  ASSERT_EQ(stack_->PointerDown(7, PackPoint(5, 6)), 1u);
  EXPECT_EQ(lower->NeedsRedraw(), 0);
  EXPECT_TRUE(top_->calls.empty());
}

// A disabled window is still moved and marked for redraw, but it gets no PointerDown, the result
// is 0 and pressedChild stays null.
TEST_F(StackTest, ADisabledWindowIsReorderedButNotPressed) {
  RecordingObject* lower = Window(1, 0, 0, OBJ_FLAG_VISIBLE);
  Window(2, 10, 10);
  EXPECT_EQ(stack_->PointerDown(0, PackPoint(5, 5)), 0u);
  EXPECT_EQ(Order(), "2 1");
  EXPECT_EQ(lower->NeedsRedraw(), 1);
  EXPECT_TRUE(lower->calls.empty());
  EXPECT_EQ(stack_->pressedChild, nullptr);
}

// The layers are 1, 2, 2, 3, and (5, 5) hits only window 2. Moving it to the end of layer 2 turns
// "1 2 3 4" into "1 3 2 4", still ahead of the layer-3 window.
TEST_F(StackTest, LayeredThePressedWindowGoesLastOfItsLayer) {
  app_->SetLayered(1);
  app_->layerCount = 3;
  Window(1, 50, 50, kShown, 1);
  Window(2, 0, 0, kShown, 2);
  Window(3, 50, 50, kShown, 2);
  Window(4, 50, 50, kShown, 3);
  ASSERT_EQ(stack_->PointerDown(0, PackPoint(5, 5)), 1u);
  EXPECT_EQ(Order(), "1 3 2 4");
}

// (90, 90) lies outside window 1 (0..29) and window 2 (10..39).
TEST_F(StackTest, APressOutsideEveryWindowChangesNothing) {
  Window(1, 0, 0);
  Window(2, 10, 10);
  EXPECT_EQ(stack_->PointerDown(0, PackPoint(90, 90)), 0u);
  EXPECT_EQ(Order(), "1 2");
  EXPECT_TRUE(top_->calls.empty());
  EXPECT_EQ(app_->GetFocus(), nullptr);
}

// At (20, 20) the disabled upper window does not pass the move down to the lower window, and the
// result is 0. Once upper is enabled it gets local point 10,10, and its log shows three moves: one
// from PointerMove and two from OnPointerMove.
TEST_F(StackTest, MovesGoToTheTopmostEnabledWindowAndAnswerItsAnswer) {
  RecordingObject* lower = Window(1, 0, 0);
  RecordingObject* upper = Window(2, 10, 10, OBJ_FLAG_VISIBLE);
  EXPECT_EQ(stack_->PointerMove(0, PackPoint(20, 20)), 0u);  // the upper is disabled
  EXPECT_TRUE(lower->calls.empty());
  upper->flags = kShown;
  EXPECT_EQ(stack_->PointerMove(0, PackPoint(20, 20)), 1u);
  // Through the inherited move: once by PointerMove, once more as the topmost visible.
  EXPECT_EQ(stack_->OnPointerMove(0, PackPoint(20, 20)), 0u);
  EXPECT_EQ(upper->Joined(),
            "PointerMove 0 10,10 | PointerMove 0 10,10 | PointerMove 0 10,10");
}

// CopyTo and Assign succeed only with another StackContainer. With a plain ContainerBase they
// return 0 and leave both objects' fields as they were.
TEST_F(StackTest, StateCopiesNeedAStackContainer) {
  auto* record = Make<StackContainer>();
  auto* plain = Make<ContainerBase>();
  stack_->blinkOnTime = 9;
  EXPECT_EQ(stack_->CopyTo(*record), 1u);
  EXPECT_EQ(record->blinkOnTime, 9u);
  EXPECT_EQ(stack_->CopyTo(*plain), 0u);
  EXPECT_EQ(plain->blinkOnTime, 0u);
  EXPECT_EQ(stack_->Assign(*plain), 0u);
  record->blinkOffTime = 4;
  EXPECT_EQ(stack_->Assign(*record), 1u);
  EXPECT_EQ(stack_->blinkOffTime, 4u);
  EXPECT_EQ(stack_->HandleMessage(MSG_NULL, 0, 0), -1);
  GuiObject_Free(record);
  GuiObject_Free(plain);
}

// A new container reports its type, has no children, no focus or pressed child, and an empty dirty
// list.
TEST_F(StackTest, MadeInADirtyPoolItShowsItsDefaults) {
  auto* s = Make<StackContainer>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, TYPE_ZORDER_CONTAINER);
  EXPECT_EQ(ObjectList_Count(&s->children), 0);
  EXPECT_EQ(s->focusChild, nullptr);
  EXPECT_EQ(s->pressedChild, nullptr);
  EXPECT_EQ(s->dirtyList.count, 0u);
  GuiObject_Free(s);
}

}  // namespace
