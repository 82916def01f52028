#include "engine/objects/gui_system.h"

#include <gtest/gtest.h>

#include "engine/objects/container_base.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_timer.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"

namespace {

using testsupport::EngineFixture;
using testsupport::RecordingContainer;
using testsupport::RecordingObject;

class GuiSystemTest : public EngineFixture {
 protected:
  // screen_ under the system object, holder_ on the screen, part_ in the holder.
  void SetUp() override {
    EngineFixture::SetUp();
    for (GuiObject* o : {static_cast<GuiObject*>(&screen_), static_cast<GuiObject*>(&holder_),
                         static_cast<GuiObject*>(&part_)}) {
      o->flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
      o->width = 50;
      o->height = 50;
    }
    screen_.type = TYPE_PROJECT_SCREEN;
    screen_.parent = app_;
    holder_.parent = &screen_;
    part_.parent = &holder_;
    part_.type = TYPE_BUTTON_PART;
    app_->currentScreen = &screen_;
  }
  void TearDown() override {
    ObjectList_Clear(&holder_.children);
    EngineFixture::TearDown();
  }
  uint32_t FocusFlags() const {
    return (app_->flags & OBJ_FLAG_FOCUS) | (screen_.flags & OBJ_FLAG_FOCUS) << 1 |
           (holder_.flags & OBJ_FLAG_FOCUS) << 2 | (part_.flags & OBJ_FLAG_FOCUS) << 3;
  }
  RecordingContainer screen_;
  RecordingContainer holder_;
  RecordingObject part_;
};

TEST_F(GuiSystemTest, FocusMovesTheChainAndFallsBackToTheScreen) {
  constexpr uint32_t kApp = 0x10, kScreen = 0x20, kHolder = 0x40, kPart = 0x80;
  app_->SetFocus(&part_);
  EXPECT_EQ(app_->GetFocus(), &part_);
  EXPECT_EQ(FocusFlags(), kApp | kScreen | kHolder | kPart);
  // The part's and the holder's own redraw requests, foreground only.
  EXPECT_EQ(screen_.Joined(), "InvalidateRect 0,0,49,49 mode 2 | InvalidateRect 0,0,49,49 mode 2");

  app_->SetFocus(&holder_);  // the old chain is cleared first, then the new one set
  EXPECT_EQ(FocusFlags(), kApp | kScreen | kHolder);

  part_.flags &= ~OBJ_FLAG_ENABLED;
  app_->SetFocus(&part_);  // disabled, and the screen already has focus: unchanged
  EXPECT_EQ(app_->GetFocus(), &holder_);
  app_->SetFocus(nullptr);
  app_->SetFocus(&part_);  // disabled: the screen stands in
  EXPECT_EQ(app_->GetFocus(), &screen_);
  EXPECT_EQ(FocusFlags(), kApp | kScreen);

  app_->SetFocus(nullptr);
  EXPECT_EQ(app_->GetFocus(), nullptr);
  EXPECT_EQ(FocusFlags(), 0u);

  screen_.flags &= ~OBJ_FLAG_ENABLED;
  app_->SetFocus(&holder_);
  app_->SetFocus(&part_);  // disabled object and disabled screen: nobody
  EXPECT_EQ(app_->GetFocus(), nullptr);
  EXPECT_EQ(FocusFlags(), 0u);

  app_->currentScreen = nullptr;
  app_->focusObject = &holder_;
  app_->SetFocus(&part_);  // no screen to stand in: unchanged
  EXPECT_EQ(app_->GetFocus(), &holder_);
}

TEST_F(GuiSystemTest, PressCancelRequestsFollowTheMask) {
  EXPECT_EQ(app_->RequestPressCancel(0x24), 0u);  // nothing pressed
  app_->SetPressedPart(&part_);
  EXPECT_EQ(app_->RequestPressCancel(0x24), 1u);
  EXPECT_EQ(app_->GetPressCancelRequests(), 0);  // the mask is 0 as constructed
  EXPECT_EQ(app_->SetPressCancelMask(0x80, 1), 0u);
  EXPECT_EQ(app_->SetPressCancelMask(0x84, 1), 1u);
  EXPECT_EQ(app_->GetPressCancelMask(), 0x04);
  app_->RequestPressCancel(0x24);
  EXPECT_EQ(app_->GetPressCancelRequests(), 0x04);
  app_->RequestPressCancel(0x01);  // replaces the earlier request
  EXPECT_EQ(app_->GetPressCancelRequests(), 0);
  EXPECT_EQ(app_->SetPressCancelMask(0x04, 0), 1u);
  EXPECT_EQ(app_->GetPressCancelMask(), 0);
}

TEST_F(GuiSystemTest, ProcessingACancelReleasesThePressedPart) {
  ObjectList_Append(&holder_.children, &part_);
  app_->SetPressCancelMask(PRESS_CANCEL_ALL, 1);
  app_->SetPressedPart(&part_);
  app_->SetSlidOutPart(&part_);
  app_->pressedObject = &screen_;
  holder_.pressedChild = &part_;
  app_->RequestPressCancel(PRESS_CANCEL_SCREEN_OPEN);
  EXPECT_EQ(app_->ProcessPressCancel(), 1u);
  EXPECT_EQ(part_.Joined(), "PrePointerUp 0 | PointerUp 0 -32768,-32768");
  EXPECT_EQ(app_->GetPressedPart(), nullptr);
  EXPECT_EQ(app_->pressedObject, nullptr);
  EXPECT_EQ(holder_.pressedChild, nullptr);
  EXPECT_EQ(app_->GetPressCancelRequests(), 0);
  part_.calls.clear();
  EXPECT_EQ(app_->ProcessPressCancel(), 1u);  // nothing requested: nothing happens
  EXPECT_EQ(part_.Joined(), "");
}

TEST_F(GuiSystemTest, OnlyPressablePartsAreKept) {
  EXPECT_EQ(app_->SetPressedPart(nullptr), 0u);
  const uint16_t pressable[] = {0x8002, 0x8005, 0x8006, 0x8007, 0x8008, 0x800e, 0x800f, 0x8011};
  for (uint16_t t : pressable) {
    GuiObject o;
    o.type = t;
    app_->pressedPart = nullptr;
    EXPECT_EQ(app_->SetPressedPart(&o), 1u);
    EXPECT_EQ(app_->GetPressedPart(), &o) << std::hex << t;
  }
  const uint16_t others[] = {0x8000, 0x8001, 0x8004, 0x8009, 0x800a, 0x8010, 0x0100, 0xc001};
  for (uint16_t t : others) {
    GuiObject o;
    o.type = t;
    app_->pressedPart = nullptr;
    EXPECT_EQ(app_->SetPressedPart(&o), 1u);
    EXPECT_EQ(app_->GetPressedPart(), nullptr) << std::hex << t;
  }
}

TEST_F(GuiSystemTest, AboveThePressedPart) {
  GuiObject below, above, elsewhere;
  for (GuiObject* o : {&below, &above}) {
    o->parent = &holder_;
  }
  elsewhere.parent = &screen_;
  ObjectList_Append(&holder_.children, &below);
  ObjectList_Append(&holder_.children, &part_);
  ObjectList_Append(&holder_.children, &above);
  EXPECT_EQ(app_->IsAbovePressedPart(&above), 0);  // nothing pressed
  app_->SetPressedPart(&part_);
  struct Case {
    const char* name;
    GuiObject* object;
    uint16_t objectLayer;
    uint16_t partLayer;
    uint16_t answer;
  };
  const Case cases[] = {
      {"later sibling", &above, 1, 1, 1},    {"earlier sibling", &below, 1, 1, 0},
      {"higher layer", &below, 2, 1, 1},     {"lower layer", &above, 1, 3, 0},
      {"other parent", &elsewhere, 5, 1, 0}, {"the part itself", &part_, 1, 1, 0},
  };
  for (const Case& c : cases) {
    c.object->layer = c.objectLayer;
    part_.layer = c.partLayer;
    EXPECT_EQ(app_->IsAbovePressedPart(c.object), c.answer) << c.name;
  }
}

TEST_F(GuiSystemTest, TickListWalksInOrderWithoutDuplicates) {
  RecordingObject a, b, c;
  app_->RegisterTickObject(&a);
  app_->RegisterTickObject(&b);
  app_->RegisterTickObject(&a);  // already there
  app_->RegisterTickObject(&c);
  EXPECT_EQ(app_->tickList, &a);
  EXPECT_EQ(a.tickNext, &b);
  EXPECT_EQ(b.tickNext, &c);
  EXPECT_EQ(c.tickPrev, &b);
  EXPECT_EQ(c.tickNext, nullptr);

  EXPECT_EQ(app_->HandleMessage(MSG_TIMER, TIMER_SYSTEM_TICK, 0), 1);
  for (RecordingObject* o : {&a, &b, &c}) {
    EXPECT_EQ(o->Joined(), "OnTimer 65535 | AfterTimer 65535");
    o->calls.clear();
  }
  app_->OnTimer(5);  // other numbers reach nobody
  EXPECT_EQ(a.Joined(), "");

  app_->UnregisterTickObject(&b);  // middle
  EXPECT_EQ(a.tickNext, &c);
  EXPECT_EQ(c.tickPrev, &a);
  app_->UnregisterTickObject(&a);  // head
  EXPECT_EQ(app_->tickList, &c);
  EXPECT_EQ(c.tickPrev, nullptr);
  app_->UnregisterTickObject(&b);  // not there any more
  app_->UnregisterTickObject(&c);
  EXPECT_EQ(app_->tickList, nullptr);
}

TEST_F(GuiSystemTest, SystemTimerIsCounted) {
  app_->tickPeriod = 10;
  app_->StartSystemTimer();
  app_->StartSystemTimer();
  EXPECT_GE(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), 0);
  app_->StopSystemTimer();
  EXPECT_GE(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), 0);
  app_->StopSystemTimer();
  EXPECT_EQ(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), -1);
  EXPECT_EQ(app_->systemTimerRunning, 0);
  app_->StopSystemTimer();  // one stop too many does not unbalance the count
  EXPECT_EQ(app_->systemTimerUsers, 0);
  app_->StartSystemTimer();
  EXPECT_GE(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), 0);
  app_->StopSystemTimer();
  EXPECT_EQ(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), -1);
}

TEST_F(GuiSystemTest, QuitRequestAndRunFlags) {
  GuiSystem* other = EngineNew<GuiSystem>(5, 0);
  ASSERT_NE(other, nullptr);
  other->SetQuitRequest(1);  // acts on the application object
  EXPECT_EQ(app_->IsQuitRequested(), 1);
  EXPECT_EQ(other->TestRunFlags(1), 0);
  EXPECT_EQ(other->IsQuitRequested(), 1);
  app_->SetRunFlags(0x6, 2);  // any non-zero value sets
  EXPECT_EQ(app_->runFlags, 0x7u);
  app_->SetQuitRequest(0);
  EXPECT_EQ(app_->runFlags, 0x6u);
  EngineDelete(other, 5, 0);
}

TEST_F(GuiSystemTest, PointerPositionAndLayers) {
  EXPECT_EQ(app_->GetLastPointerPos(), 0xFFFFFFFFu);
  const Point p{-3, 700};
  app_->SetLastPointerPos(&p);
  EXPECT_EQ(app_->GetLastPointerPos(), PackPoint(-3, 700));
  EXPECT_EQ(app_->IsLayered(), 0);
  app_->SetLayered(1);
  EXPECT_EQ(app_->flags, SYSTEM_FLAG_LAYERED);
  app_->SetLayered(2);
  EXPECT_EQ(app_->IsLayered(), 1);
  app_->SetLayered(0);
  EXPECT_EQ(app_->IsLayered(), 0);
  // The root of the focus chain never reports a redraw.
  app_->SetFocusFlag(1);
  EXPECT_EQ(app_->flags, OBJ_FLAG_FOCUS);
}

TEST_F(GuiSystemTest, SettingTheScreenForgetsAPressOnTheOldOne) {
  GuiObject next;
  app_->pressedObject = &screen_;
  EXPECT_EQ(app_->SetCurrentScreen(&next), &screen_);
  EXPECT_EQ(app_->pressedObject, nullptr);
  EXPECT_EQ(app_->GetCurrentScreen(), &next);
}

}  // namespace
