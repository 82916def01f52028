// The walk of the shown GUI: which objects get a record, in which order, with which id
// path, and that a failed walk leaves nothing behind once the list is deleted.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/button_part.h"
#include "engine/port/port_queue.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zupobj.h"
#include "remote/server/zupobj_walk.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/project_session.h"

namespace {

using Path = std::vector<std::pair<uint16_t, uint16_t>>;

// Builds the application (id 1) with a current screen of type 0x6002, id 3, on layer 1. The screen
// holds a button (id 10), a panel holder (id 11) and an object (id 12) whose type 0xE001 has no
// record.
class ObjectWalk : public testsupport::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    app_->id = 1;
    // Pool 8's free total is taken after the engine is up, so TearDown can require every record's
    // blocks back.
    poolBefore_ = PoolFree(ZUPOBJ_POOL);
    list_ = KorListCreate();
    ASSERT_NE(list_, nullptr);

    screen_ = Make<ContainerBase>();
    ASSERT_NE(screen_, nullptr);
    screen_->type = 0x6002;
    screen_->id = 3;
    Adopt(app_, screen_);
    screen_->SetLayer(1);
    app_->SetCurrentScreen(screen_);
    button_ = Child<ButtonPart>(screen_, 10);
    holder_ = Child<PanelHolder>(screen_, 11);
    GuiObject* foreign = Child<GuiObject>(screen_, 12);
    foreign->type = 0xE001;
  }

  void TearDown() override {
    // The list is deleted even after a failed walk, because a failed walk leaves its collected
    // items in the list.
    EXPECT_EQ(ZUpObjDeleteRecordList(list_), 0);
    KorListDestroy(list_);
    // Every record, and everything its copy took, went back to pool 8.
    EXPECT_EQ(PoolFree(ZUPOBJ_POOL), poolBefore_);
    EngineFixture::TearDown();
  }

  // The parent link is always set. The child is registered with the parent only when the parent is
  // a ContainerBase.
  static void Adopt(GuiObject* parent, GuiObject* child) {
    child->SetParent(parent);
    if (auto* container = dynamic_cast<ContainerBase*>(parent)) {
      container->AddChild(child);
    }
  }

  template <class T>
  T* Child(GuiObject* parent, uint16_t id) {
    T* o = Make<T>();
    EXPECT_NE(o, nullptr);
    o->id = id;
    Adopt(parent, o);
    return o;
  }

  // A pop-up frame with a button in its content, on the pop-up stack.
  GuiObject* OpenPopupWithButton() {
    // The pop-up stack is parented to the application, so paths from its children start at the
    // system object.
    StackContainer* stack = app_->GetPopupStack();
    stack->SetParent(app_);
    auto* frame = Child<WindowFrame>(stack, 20);
    auto* content = Make<ContainerBase>();
    content->type = 0x6010;
    content->id = 21;
    // The content only gets a parent link; the frame holds it through SetContent rather than as a
    // registered child.
    content->SetParent(frame);
    frame->SetContent(content);
    return Child<ButtonPart>(content, 22);
  }

  // Clears every change mark of an object.
  static void Settle(GuiObject* o) {
    // Clearing the redraw flag and every layer mask makes the object count as unchanged in a
    // changed-only walk.
    o->flags &= ~static_cast<uint32_t>(OBJ_FLAG_NEEDS_REDRAW);
    o->layerMasks = 0;
  }

  // Both invalid marks are also cleared on each application layer from 1 to OBJ_MAX_LAYER, so no
  // layer mark leaves the system object changed.
  void SettleAll() {
    Settle(app_);
    for (uint16_t layer = 1; layer <= OBJ_MAX_LAYER; ++layer) {
      app_->SetLayerForegroundInvalid(layer, 0);
      app_->SetLayerBackgroundInvalid(layer, 0);
    }
    Settle(app_->GetPopupStack());
    Settle(screen_);
    Settle(button_);
    Settle(holder_);
  }

  // Record types of the collected items, in list order.
  std::vector<uint16_t> Types() const {
    std::vector<uint16_t> types;
    for (int32_t i = 0; i < KorListCount(list_); ++i) {
      types.push_back(Item(i)->record->type);
    }
    return types;
  }

  ZUpObjRecordItem* Item(int32_t i) const {
    return static_cast<ZUpObjRecordItem*>(KorListGet(list_, i));
  }

  // The item's (type, id) pairs, outermost first: the system object (0x0101, 1) leads each full
  // chain.
  Path PathOf(int32_t i) const {
    Path path;
    const ZUpObjRecordItem* item = Item(i);
    for (int k = 0; k < item->pathLength; ++k) {
      path.emplace_back(item->path[k].type, item->path[k].id);
    }
    return path;
  }

  KorList* list_ = nullptr;
  uint32_t poolBefore_ = 0;
  ContainerBase* screen_ = nullptr;
  ButtonPart* button_ = nullptr;
  PanelHolder* holder_ = nullptr;
};

// Walk order is system, pop-up stack (0x0102), screen, button, then holder (0x0105). The 0xE001
// object is skipped without failing the walk, the holder with no shown panel gives only its own
// record, and every flag is 0.
TEST_F(ObjectWalk, EveryObjectInWalkOrderHolderWithoutPanelAloneForeignTypeSkipped) {
  ASSERT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_ALL), 0);
  EXPECT_EQ(Types(), (std::vector<uint16_t>{0x0101, 0x0102, 0x6002, 0x8002, 0x0105}));
  EXPECT_EQ(PathOf(0), (Path{{0x0101, 1}}));
  EXPECT_EQ(PathOf(2), (Path{{0x0101, 1}, {0x6002, 3}}));
  EXPECT_EQ(PathOf(3), (Path{{0x0101, 1}, {0x6002, 3}, {0x8002, 10}}));
  EXPECT_EQ(PathOf(4), (Path{{0x0101, 1}, {0x6002, 3}, {0x0105, 11}}));
  for (int32_t i = 0; i < KorListCount(list_); ++i) {
    EXPECT_EQ(Item(i)->flag, 0) << i;
  }
  // The application's record is a system object copied from it.
  EXPECT_NE(dynamic_cast<GuiSystem*>(Item(0)->record), nullptr);
  // The record carries the id of the object it was copied from.
  EXPECT_EQ(Item(3)->record->id, 10);
}

TEST_F(ObjectWalk, PopupButtonHasPathFive) {
  OpenPopupWithButton();
  ASSERT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_ALL), 0);
  // The stack's frame (0x0104), its content (0x6010) and the pop-up button come before the
  // screen's subtree.
  EXPECT_EQ(Types(), (std::vector<uint16_t>{0x0101, 0x0102, 0x0104, 0x6010, 0x8002, 0x6002, 0x8002,
                                            0x0105}));
  const uint16_t stackId = app_->GetPopupStack()->GetId();
  EXPECT_EQ(PathOf(4),
            (Path{{0x0101, 1}, {0x0102, stackId}, {0x0104, 20}, {0x6010, 21}, {0x8002, 22}}));
}

TEST_F(ObjectWalk, ChangedOnlyTakesTheMarkedChainAndNothingWhenSettled) {
  // The system object is changed by a mark on any of its layers, up to its count.
  app_->layerCount = 2;
  SettleAll();
  ASSERT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_CHANGED), 0);
  EXPECT_EQ(KorListCount(list_), 0);

  // A press marks the button and what its invalidation passes through.
  button_->SetFlagBits(OBJ_FLAG_NEEDS_REDRAW, 1);
  screen_->SetLayerForegroundInvalid(screen_->GetLayer(), 1);
  // Layer 2 is within the count, so the system object is taken. The screen is taken through its
  // foreground mark, and the settled holder is not. Path lengths 1, 2, 3 show each record keeps
  // its full chain.
  app_->SetLayerBackgroundInvalid(2, 1);
  ASSERT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_CHANGED), 0);
  EXPECT_EQ(Types(), (std::vector<uint16_t>{0x0101, 0x6002, 0x8002}));
  std::vector<int> lengths;
  for (int32_t i = 0; i < KorListCount(list_); ++i) lengths.push_back(Item(i)->pathLength);
  EXPECT_EQ(lengths, (std::vector<int>{1, 2, 3}));

  // A mark beyond the system's layer count is not its change.
  ASSERT_EQ(ZUpObjDeleteRecordList(list_), 0);
  SettleAll();
  // Layer 3 exceeds layerCount 2, so this mark does not make the system object changed.
  app_->SetLayerForegroundInvalid(3, 1);
  ASSERT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_CHANGED), 0);
  EXPECT_EQ(KorListCount(list_), 0);
}

// A frame with no content on the pop-up stack ends the walk with -1. The system, stack and frame
// records are already in the list, and TearDown releases them.
TEST_F(ObjectWalk, FailuresEndTheWalkAndLeaveTheCollectedForRelease) {
  auto* frame = Child<WindowFrame>(app_->GetPopupStack(), 30);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_ALL), -1);
  EXPECT_EQ(Types(), (std::vector<uint16_t>{0x0101, 0x0102, 0x0104}));
}

TEST_F(ObjectWalk, NoScreenFailsTheWalk) {
  // With no current screen the walk returns -1. The screen is restored afterwards so the rest of
  // the fixture sees it again.
  app_->SetCurrentScreen(nullptr);
  EXPECT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_ALL), -1);
  app_->SetCurrentScreen(screen_);
}

TEST_F(ObjectWalk, ProjectContainerIsAPageHolderAndItsPagesAndShownPanelAreWalked) {
  // A ScrollContainer of type 0x6003 is recorded with flag 1 as a ScrollContainer, while its page
  // (0x6004) gets flag 0. The holder's shown panel (0x6005) is walked right after the holder,
  // before the later sibling 0x6003.
  auto* pages = Child<ScrollContainer>(screen_, 40);
  pages->type = 0x6003;
  auto* page = Child<ContainerBase>(pages, 41);
  page->type = 0x6004;
  Child<ButtonPart>(page, 42);
  auto* panel = Make<ContainerBase>();
  panel->type = 0x6005;
  panel->id = 43;
  panel->SetParent(holder_);
  holder_->shownPage = panel;
  ASSERT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_ALL), 0);
  EXPECT_EQ(Types(), (std::vector<uint16_t>{0x0101, 0x0102, 0x6002, 0x8002, 0x0105, 0x6005, 0x6003,
                                            0x6004, 0x8002}));
  EXPECT_EQ(Item(6)->flag, 1);
  EXPECT_NE(dynamic_cast<ScrollContainer*>(Item(6)->record), nullptr);
  EXPECT_EQ(Item(7)->flag, 0);
  EXPECT_EQ(PathOf(5), (Path{{0x0101, 1}, {0x6002, 3}, {0x0105, 11}, {0x6005, 43}}));
  EXPECT_EQ(PathOf(8), (Path{{0x0101, 1}, {0x6002, 3}, {0x6003, 40}, {0x6004, 41}, {0x8002, 42}}));
  // The shown page is cleared before TearDown.
  holder_->shownPage = nullptr;
}

TEST_F(ObjectWalk, PairsBeyondTheParentsStayZero) {
  // A path of length 4 for a button with a three-link chain (system, screen, button) fills the
  // last three slots, so the first pair stays (0, 0).
  ASSERT_EQ(ZUpObjMakeRecord(list_, button_, 4, ZUPOBJ_WALK_ALL, 0), 0);
  EXPECT_EQ(PathOf(0), (Path{{0, 0}, {0x0101, 1}, {0x6002, 3}, {0x8002, 10}}));
}

TEST_F(ObjectWalk, ExhaustedPoolEndsWithFiveAndKeepsNothingOfTheFailedRecord) {
  // Shrinking the pool to 64 makes a record fail with -5, and the list ends empty. poolBefore_ is
  // re-read so TearDown compares against the shrunken pool.
  ShrinkPool(ZUPOBJ_POOL, 64);
  poolBefore_ = PoolFree(ZUPOBJ_POOL);
  EXPECT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_ALL), -5);
  EXPECT_EQ(KorListCount(list_), 0);
}

}  // namespace

namespace {

// The list is created with the fixture and released in TearDown before the session ends.
class ProjectWalk : public testsupport::ProjectSession {
 protected:
  void TearDown() override {
    EXPECT_EQ(ZUpObjDeleteRecordList(list_), 0);
    KorListDestroy(list_);
    ProjectSession::TearDown();
  }
  KorList* list_ = KorListCreate();
};

// A press on screen 2's end button marks the button and the chain above it: the
// changed-only walk takes the system object, the screen and the button.
TEST_F(ProjectWalk, PressOnAScreenTwoButtonTakesSystemScreenButton) {
  // Time and two clicks bring up the second project screen. A changed-only walk and delete then
  // leave the list empty before the press.
  Advance(6600);
  Click(597, 453);
  Click(730, 453);
  ASSERT_EQ(ScreenType(), TYPE_PROJECT_SCREEN + 2);
  Advance(100);
  ASSERT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_CHANGED), 0);
  ASSERT_EQ(ZUpObjDeleteRecordList(list_), 0);

  // The press reuses the point of the second click, 730,453, packed into the message parameter.
  const auto point = static_cast<uintptr_t>(PackPoint(730, 453));
  EngineMessage m;
  // Dispatched alone: the walk runs before the drawing pass that clears the marks.
  app_->DispatchMessage(PortMsgBuild(&m, MSG_POINTER_DOWN, nullptr, 0, point));
  ASSERT_EQ(ZUpObjCollectGuiObjects(list_, app_, ZUPOBJ_WALK_CHANGED), 0);
  // Each record's type is paired with its path length so the chain depth is checked too.
  std::vector<std::pair<uint16_t, int>> got;
  for (int32_t i = 0; i < KorListCount(list_); ++i) {
    auto* item = static_cast<ZUpObjRecordItem*>(KorListGet(list_, i));
    got.emplace_back(item->record->type, item->pathLength);
  }
  const uint16_t screenType = TYPE_PROJECT_SCREEN + 2;
  EXPECT_EQ(got,
            (std::vector<std::pair<uint16_t, int>>{{0x0101, 1}, {screenType, 2}, {0x8002, 3}}));
}

}  // namespace
