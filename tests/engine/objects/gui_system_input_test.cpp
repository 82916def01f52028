// Pointer and key routing of the system object: which top-level object takes a press,
// slide tracking, keys along the focus chain, characters, press cancellation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_pool.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"

namespace {

using testsupport::EngineFixture;
using testsupport::Place;
using testsupport::Recording;
using testsupport::RecordingContainer;
using testsupport::RecordingObject;

// Visible and enabled together make an object shown here. kBlocking adds pointer blocking: in the
// cases below, a blocking stack or screen swallows a press that is outside it or that comes while
// it is disabled, instead of passing the press on.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
constexpr uint32_t kBlocking = kShown | OBJ_FLAG_POINTER_BLOCKING;

// A modal window whose frame behaviour is only what these tests need: it takes a
// press when told to, answers moves, and may be destroyed by its own press.
class Frame : public Recording<WindowFrame> {
 public:
  // The value PointerDown returns. In AModalWindowTakesEveryPress the frame becomes the pressed
  // object and the focus only when this is nonzero.
  uint32_t takes = 0;
  // OnPointerMove's answer. With 0 the move goes on to the screen in screen coordinates, as the
  // "leaves it" case shows.
  uint32_t moveAnswer = 1;
  bool destroyedByPress = false;

  // Records through the base first, then forgets itself, so the call still shows in the journal of
  // a frame its own press destroyed.
  uint32_t PointerDown(uint32_t p1, uint32_t pt) override {
    Recording<WindowFrame>::PointerDown(p1, pt);
    if (destroyedByPress) {
      GetApplication()->ForgetObject(this);
    }
    return takes;
  }
  uint32_t OnPointerMove(uint32_t p1, uint32_t pt) override {
    Note("OnPointerMove %ld %ld,%ld", p1, PackedPointX(pt), PackedPointY(pt));
    return moveAnswer;
  }
  // Both focus hooks call GuiObject's versions directly and so pass over whatever WindowFrame does
  // there.
  void SetFocusFlag(uint16_t on) override { GuiObject::SetFocusFlag(on); }
  void SetFocusChain() override { GuiObject::SetFocusChain(); }
};

// A top-level object whose pre-hook may run something first (a screen change).
class Top : public RecordingObject {
 public:
  // Runs after the recorded pre-hook and before its answer is returned, so a test can close the
  // screen from inside PrePointerDown.
  std::function<void()> duringPre;
  uint16_t PrePointerDown(uint32_t p1, uint32_t pt, uint32_t* decision) override {
    const uint16_t answer = RecordingObject::PrePointerDown(p1, pt, decision);
    if (duringPre) {
      duringPre();
    }
    return answer;
  }
};

// A part that takes a press as a push button does (it reports itself slid in) and
// notes whether the application's synthetic flag was set during each call.
class SlidePart : public GuiObject {
 public:
  // Tagged as a button part when it is built, so the type tag matches what the part does on a
  // press.
  SlidePart() { type = TYPE_BUTTON_PART; }
  std::vector<std::string> calls;

  // Reports itself slid in as soon as it is pressed and answers 1 to take the press.
  uint32_t PointerDown(uint32_t p1, uint32_t pt) override {
    GetApplication()->SetSlidInPart(this);
    Note("down", p1, pt);
    return 1;
  }
  void PointerUp(uint32_t p1, uint32_t pt) override { Note("up", p1, pt); }
  // Joins the new calls with " | ", for example "up 1 80,-50 synthetic | down 1 15,5 synthetic",
  // and empties the list so each step compares only its own calls.
  std::string TakeCalls() {
    std::string all;
    for (const std::string& c : calls) {
      all += (all.empty() ? "" : " | ") + c;
    }
    calls.clear();
    return all;
  }

 private:
  // Formats each call as its name, p1 and the local x,y, then "synthetic" or "real" from the
  // application's flag at that moment. A real press with p1 1 at (10,5) reads "down 1 10,5 real".
  void Note(const char* what, uint32_t p1, uint32_t pt) {
    const bool synthetic = GetApplication()->TestFlagBits(SYSTEM_FLAG_SYNTHETIC) == 1;
    calls.push_back(std::string(what) + " " + std::to_string(p1) + " " +
                    std::to_string(PackedPointX(pt)) + "," + std::to_string(PackedPointY(pt)) +
                    (synthetic ? " synthetic" : " real"));
  }
};

// The system object with the popup stack its start record gives it.
class InputTest : public EngineFixture {
 protected:
  // The popup stack covers the whole 800x480 area and blocks, and its parent is the application,
  // as in a started system.
  void SetUp() override {
    EngineFixture::SetUp();
    Place(app_->popupStack, 0, 0, 800, 480, kBlocking);
    app_->popupStack.parent = app_;
  }
  // Empties every child list Adopt touched, and the stack's own list, before the fixture's
  // teardown runs.
  void TearDown() override {
    for (ValueList* list : lists_) {
      ObjectList_Clear(list);
    }
    ObjectList_Clear(&app_->popupStack.children);
    EngineFixture::TearDown();
  }
  // Links the child both ways and remembers the list for TearDown. A parent adopted into twice is
  // remembered twice.
  void Adopt(ContainerBase& parent, GuiObject& child) {
    child.parent = &parent;
    ObjectList_Append(&parent.children, &child);
    lists_.push_back(&parent.children);
  }
  std::vector<ValueList*> lists_;
};

// ---- presses ------------------------------------------------------------------------

class PressTest : public InputTest {
 protected:
  // The screen fills 800x480 and takes all the pre-hook answers. The window lies in the stack at
  // (100,50) with size 200x100, so it spans (100,50)-(299,149).
  void SetUp() override {
    InputTest::SetUp();
    Place(screen_, 0, 0, 800, 480, kShown);
    screen_.parent = app_;
    app_->currentScreen = &screen_;
    Place(window_, 100, 50, 200, 100, kShown);
    Adopt(app_->popupStack, window_);
    window_.id = 1;
  }
  Top screen_;
  RecordingObject window_;
};

// The frame sits at (300,200). A press at (310,205) therefore reaches it as local (10,5), while
// (120,60) lies outside it and is swallowed. In every case the answer is 1, the window and the
// screen get nothing, and the last pointer position is stored.
TEST_F(PressTest, AModalWindowTakesEveryPress) {
  Frame modal;
  Place(modal, 300, 200, 100, 80, kShown);
  modal.parent = &app_->popupStack;
  RecordingObject before;
  struct Case {
    const char* name;
    int x, y;
    uint32_t takes;
    bool enabled;
    bool destroyedByPress;
    const char* reached;  // by the frame
    bool pressed;         // the frame became the pressed object and the focus
  };
  const Case cases[] = {
      {"outside: swallowed", 120, 60, 1, true, false, "", false},
      {"inside, not taken", 310, 205, 0, true, false, "PointerDown 3 10,5", false},
      {"inside, taken", 310, 205, 1, true, false, "PointerDown 3 10,5", true},
      {"inside a disabled frame", 310, 205, 1, false, false, "", false},
      {"taken by a frame its press destroyed", 310, 205, 1, true, true, "PointerDown 3 10,5",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same state: the modal frame set, a prior pressed object, and no
    // focus.
    app_->modalWindow = &modal;
    app_->pressedObject = &before;
    app_->focusObject = nullptr;
    // Disabled here means visible without the enabled flag.
    modal.flags = c.enabled ? kShown : OBJ_FLAG_VISIBLE;
    modal.takes = c.takes;
    modal.destroyedByPress = c.destroyedByPress;
    modal.calls.clear();
    window_.calls.clear();
    screen_.calls.clear();

    EXPECT_EQ(app_->PointerDown(3, PackPoint(int16_t(c.x), int16_t(c.y))), 1u);
    EXPECT_EQ(modal.Joined(), c.reached);
    EXPECT_EQ(window_.Joined(), "");
    EXPECT_EQ(screen_.Joined(), "");
    // Without a taken press, the earlier pressed object stays in place; a frame that forgot itself
    // is not made the pressed object either.
    EXPECT_EQ(app_->pressedObject, c.pressed ? static_cast<GuiObject*>(&modal) : &before);
    EXPECT_EQ(app_->GetFocus(), c.pressed ? &modal : nullptr);
    EXPECT_EQ(app_->GetLastPointerPos(), PackPoint(int16_t(c.x), int16_t(c.y)));
  }
}

// The popups are asked first, then the screen. A press at (110,60) reaches the window as (10,10),
// but the pressed object is the stack that holds it. A press at (400,300) misses the window, so
// the screen's pre-hook runs and then its PointerDown in screen coordinates.
TEST_F(PressTest, PopupsFirstThenTheScreen) {
  struct Case {
    const char* name;
    int x, y;
    uint32_t stackFlags;
    uint16_t screenPre;    // what the screen's PrePointerDown answers
    uint32_t screenFlags;
    uint32_t answer;
    const char* windowReached;
    const char* screenReached;
    const char* pressed;
  };
  // The journal text of the screen's pre-hook, with the decision it was handed.
  const char* const kPre = "PrePointerDown 3 decision=1";
  const std::string preAndDown = std::string(kPre) + " | PointerDown 3 400,300";
  const Case cases[] = {
      {"a popup window takes it", 110, 60, kBlocking, 1, kShown, 1, "PointerDown 3 10,10", "",
       "stack"},
      {"beside the windows: the screen", 400, 300, kBlocking, 1, kShown, 1, "",
       preAndDown.c_str(), "screen"},
      {"the screen's pre-hook refuses: still pressed", 400, 300, kBlocking, 0, kShown, 1, "",
       kPre, "screen"},
      {"a disabled stack that blocks swallows it", 400, 300, OBJ_FLAG_VISIBLE |
       OBJ_FLAG_POINTER_BLOCKING, 1, kShown, 1, "", "", "none"},
      {"a disabled stack that does not block passes it", 400, 300, OBJ_FLAG_VISIBLE, 1, kShown,
       1, "", preAndDown.c_str(), "screen"},
      {"a disabled screen that blocks", 400, 300, kBlocking, 1,
       OBJ_FLAG_VISIBLE | OBJ_FLAG_POINTER_BLOCKING, 1, "", "", "none"},
      {"a disabled screen that does not block", 400, 300, kBlocking, 1, OBJ_FLAG_VISIBLE, 0, "",
       "", "none"},
  };
  // The answer is 0 only when the screen is disabled and does not block. In every other case the
  // press counts as handled, even when it is swallowed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->popupStack.flags = c.stackFlags;
    screen_.flags = c.screenFlags;
    screen_.prePointerDownAnswer = c.screenPre;
    app_->pressedObject = nullptr;
    app_->focusObject = nullptr;
    screen_.calls.clear();
    window_.calls.clear();

    EXPECT_EQ(app_->PointerDown(3, PackPoint(int16_t(c.x), int16_t(c.y))), c.answer);
    EXPECT_EQ(window_.Joined(), c.windowReached);
    EXPECT_EQ(screen_.Joined(), c.screenReached);
    // Names the pressed object so a failing case prints which one it was.
    const std::string pressed = app_->pressedObject == &app_->popupStack ? "stack"
                                : app_->pressedObject == &screen_        ? "screen"
                                : app_->pressedObject == nullptr         ? "none"
                                                                         : "other";
    EXPECT_EQ(pressed, c.pressed);
  }
}

// The screen shrinks to 100x100 and the stack stops blocking, so (500,400) reaches the screen. The
// screen does not contain that point and answers nothing, yet it still takes the focus.
TEST_F(PressTest, TheScreenTakesTheFocusEvenForAPressItMisses) {
  Place(screen_, 0, 0, 100, 100, kShown);
  app_->popupStack.flags = OBJ_FLAG_VISIBLE;
  EXPECT_EQ(app_->PointerDown(0, PackPoint(500, 400)), 0u);
  EXPECT_EQ(screen_.Joined(), "");
  EXPECT_EQ(app_->GetFocus(), &screen_);
  EXPECT_EQ(screen_.HasFocus(), 1);
}

// The stack does not block, so the press goes to the screen, whose pre-hook forgets it. The press
// still answers 1, but no PointerDown follows and nothing stays pressed.
TEST_F(PressTest, AScreenClosedByItsOwnPreHookIsNotPressed) {
  app_->popupStack.flags = OBJ_FLAG_VISIBLE;
  screen_.duringPre = [this] { app_->ForgetObject(&screen_); };
  EXPECT_EQ(app_->PointerDown(3, PackPoint(400, 300)), 1u);
  EXPECT_EQ(screen_.Joined(), "PrePointerDown 3 decision=1");  // no OnPointerDown
  EXPECT_EQ(app_->pressedObject, nullptr);
}

// The popup stack is the one the application class answers.
class OwnStackApplication : public GuiSystem {
 public:
  // Routing goes through this virtual, so the application's own stack replaces the popupStack
  // member as the place where presses and moves are looked up.
  StackContainer* GetPopupStack() override { return &ownStack; }
  StackContainer ownStack;
};

// The own stack is 400 wide and blocks, so (500,10) lies outside it. The embedded popupStack
// member, 800 wide, is never asked, and neither is the screen.
TEST_F(InputTest, RoutesThroughThePopupStackTheApplicationAnswers) {
  auto* app = ApplicationConstruct<OwnStackApplication>();
  app_ = app;
  Place(app->ownStack, 0, 0, 400, 480, kBlocking);
  app->ownStack.parent = app;
  RecordingObject own;
  RecordingObject embedded;
  RecordingObject screen;
  Place(own, 0, 0, 100, 100, kShown);
  Place(embedded, 0, 0, 100, 100, kShown);
  Place(screen, 0, 0, 800, 480, kShown);
  Adopt(app->ownStack, own);
  Place(app->popupStack, 0, 0, 800, 480, kBlocking);
  Adopt(app->popupStack, embedded);
  screen.parent = app;
  app->currentScreen = &screen;

  EXPECT_EQ(app->PointerDown(0, PackPoint(10, 10)), 1u);
  EXPECT_EQ(own.Joined(), "PointerDown 0 10,10");
  EXPECT_EQ(app->pressedObject, &app->ownStack);
  // Outside the application's (blocking) stack: swallowed, though the embedded one is
  // not in the way.
  EXPECT_EQ(app->RoutePointerMoveToPopups(0, PackPoint(500, 10)), 1u);
  EXPECT_EQ(app->PointerDown(0, PackPoint(500, 10)), 1u);
  EXPECT_EQ(embedded.Joined(), "");
  EXPECT_EQ(screen.Joined(), "");
}

// ---- release ----------------------------------------------------------------------

TEST_F(InputTest, ReleaseGoesToThePressedObjectAndEndsThePress) {
  // The pressed object sits at (100,50), so a release at (130,70) arrives as (30,20). In each case
  // the press ends: the pressed object and all three part pointers are cleared, even when the
  // pre-hook refuses or nothing was pressed.
  RecordingObject pressed;
  Place(pressed, 100, 50, 200, 100, kShown);
  SlidePart part;
  struct Case {
    const char* name;
    GuiObject* pressedObject;
    uint16_t preAnswer;
    const char* reached;
  };
  const Case cases[] = {
      {"its own coordinates", &pressed, 1, "PrePointerUp 2 | PointerUp 2 30,20"},
      {"its pre-hook refuses", &pressed, 0, "PrePointerUp 2"},
      {"nothing pressed", nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pressed.calls.clear();
    pressed.prePointerUpAnswer = c.preAnswer;
    app_->pressedObject = c.pressedObject;
    // All three part pointers are set to the part, so the test can check that each one is cleared.
    app_->SetPressedPart(&part);
    app_->SetSlidInPart(&part);
    app_->SetSlidOutPart(&part);

    app_->PointerUp(2, PackPoint(130, 70));
    EXPECT_EQ(pressed.Joined(), c.reached);
    EXPECT_EQ(app_->pressedObject, nullptr);
    EXPECT_EQ(app_->GetPressedPart(), nullptr);
    EXPECT_EQ(app_->GetSlidInPart(), nullptr);
    EXPECT_EQ(app_->GetSlidOutPart(), nullptr);
  }
}

// ---- moves ------------------------------------------------------------------------

TEST_F(InputTest, MovesGoToTheModalWindowThePopupsOrTheScreen) {
  // The modal frame is at (300,200) with size 100x80, so (310,210) arrives as (10,10). Every move
  // answers 1. The screen sees a move only when the modal frame answers 0, when no modal window
  // exists and the stack holds no windows, or when a stack that does not block leaves the point
  // uncovered.
  RecordingObject screen;
  Place(screen, 0, 0, 800, 480, kShown);
  screen.parent = app_;
  app_->currentScreen = &screen;
  Frame modal;
  Place(modal, 300, 200, 100, 80, kShown);
  modal.parent = &app_->popupStack;
  struct Case {
    const char* name;
    bool withModal;
    uint32_t modalAnswer;
    int16_t stackWidth;
    uint32_t stackFlags;
    int x, y;
    const char* modalReached;
    const char* screenReached;
  };
  const Case cases[] = {
      {"inside the modal window", true, 1, 800, kBlocking, 310, 210, "OnPointerMove 4 10,10", ""},
      {"the modal window leaves it", true, 0, 800, kBlocking, 310, 210, "OnPointerMove 4 10,10",
       "PointerMove 4 310,210"},
      {"outside the modal window", true, 1, 800, kBlocking, 10, 10, "", ""},
      {"over the empty stack", false, 1, 800, kBlocking, 10, 10, "", "PointerMove 4 10,10"},
      {"outside a blocking stack", false, 1, 100, kBlocking, 500, 10, "", ""},
      {"outside a stack that does not block", false, 1, 100, kShown, 500, 10, "",
       "PointerMove 4 500,10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->modalWindow = c.withModal ? &modal : nullptr;
    modal.moveAnswer = c.modalAnswer;
    // Narrowing the stack to 100 puts (500,10) outside it, which tests the blocking flag.
    app_->popupStack.width = c.stackWidth;
    app_->popupStack.flags = c.stackFlags;
    modal.calls.clear();
    screen.calls.clear();
    EXPECT_EQ(app_->OnPointerMove(4, PackPoint(int16_t(c.x), int16_t(c.y))), 1u);
    EXPECT_EQ(modal.Joined(), c.modalReached);
    EXPECT_EQ(screen.Joined(), c.screenReached);
  }
  // With no current screen, routing to the screen answers 0.
  app_->currentScreen = nullptr;
  EXPECT_EQ(app_->RoutePointerMoveToScreen(4, PackPoint(10, 10)), 0u);
}

// A push button in a container on the screen: pressed for real, then dragged out of
// it and back while the button is held.
class SlideTest : public InputTest {
 protected:
  // The stack is visible but does not block, so pointers reach the screen. The holder spans
  // (100,100)-(299,199) on the screen and clips the part at y 199.
  void SetUp() override {
    InputTest::SetUp();
    app_->popupStack.flags = OBJ_FLAG_VISIBLE;
    Place(screen_, 0, 0, 800, 480, kShown);
    screen_.type = TYPE_PROJECT_SCREEN;
    screen_.parent = app_;
    app_->currentScreen = &screen_;
    Place(holder_, 100, 100, 200, 100, kShown);
    Adopt(screen_, holder_);
    // Its lower end sticks out of the holder: (120,180)-(169,219) on the screen.
    Place(part_, 20, 80, 50, 40, kShown);
    Adopt(holder_, part_);
  }
  ContainerBase screen_;
  ContainerBase holder_;
  SlidePart part_;
};

// The press at (130,185) lands on the part, whose origin is (120,180), as (10,5). Leaving the part
// for (200,130) with tracking on sends a synthetic release at (80,-50). Coming back on at
// (135,185) sends a synthetic press at (15,5). The point (130,210) is on the part but below the
// holder, so it still counts as out. Without tracking, only the real press and release arrive, and
// the part stays slid in until the release.
TEST_F(SlideTest, DraggingOutAndBackDeliversOneSyntheticReleaseAndPress) {
  enum Kind { press, move, release };
  struct Step {
    Kind kind;
    int x, y;
    const char* tracking;  // what the part receives with press tracking on
    const char* slidTracking;
    const char* plain;  // and off
    const char* slidPlain;
  };
  const Step steps[] = {
      {press, 130, 185, "down 1 10,5 real", "in", "down 1 10,5 real", "in"},
      {move, 140, 190, "", "in", "", "in"},
      {move, 200, 130, "up 1 80,-50 synthetic", "out", "", "in"},
      {move, 250, 150, "", "out", "", "in"},
      // On the part, but outside the holder: still out.
      {move, 130, 210, "", "out", "", "in"},
      {move, 135, 185, "down 1 15,5 synthetic", "in", "", "in"},
      {move, 130, 210, "up 1 10,30 synthetic", "out", "", "in"},
      {move, 135, 190, "down 1 15,10 synthetic", "in", "", "in"},
      {release, 135, 190, "up 1 15,10 real", "none", "up 1 15,10 real", "none"},
      {move, 250, 150, "", "none", "", "none"},
  };
  // Both passes use one fixture. The tracking pass ends with a release and a move over nothing, so
  // the second pass starts with nothing slid in or out.
  for (uint8_t tracking : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(tracking == 1 ? "tracking" : "not tracking");
    holder_.SetPressTracking(tracking);
    for (const Step& s : steps) {
      SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
      const uint32_t point = PackPoint(int16_t(s.x), int16_t(s.y));
      switch (s.kind) {
        case press:
          EXPECT_EQ(app_->PointerDown(1, point), 1u);
          break;
        case move:
          app_->OnPointerMove(1, point);
          break;
        case release:
          app_->PointerUp(1, point);
          break;
      }
      EXPECT_EQ(part_.TakeCalls(), tracking == 1 ? s.tracking : s.plain);
      const std::string slid = app_->GetSlidInPart() == &part_    ? "in"
                               : app_->GetSlidOutPart() == &part_ ? "out"
                                                                  : "none";
      EXPECT_EQ(slid, tracking == 1 ? s.slidTracking : s.slidPlain);
      // These checks run after every step: a part is never slid in and slid out at once, and the
      // synthetic flag never outlives a call.
      EXPECT_FALSE(app_->GetSlidInPart() != nullptr && app_->GetSlidOutPart() != nullptr);
      EXPECT_EQ(app_->TestFlagBits(SYSTEM_FLAG_SYNTHETIC), 0);
    }
  }
}

// Fragile sits at holder-local (100,0), which is (200,100) on the screen. The move to (150,150)
// leaves it, so its synthetic release arrives at (150-200,150-100) = (-50,50). Its PointerUp
// forgets it, after which both slid pointers are null and the synthetic flag is cleared.
TEST_F(SlideTest, APartDestroyedByItsSyntheticReleaseIsForgotten) {
  class Fragile : public SlidePart {
   public:
    void PointerUp(uint32_t p1, uint32_t pt) override {
      SlidePart::PointerUp(p1, pt);
      GetApplication()->ForgetObject(this);
    }
  } fragile;
  Place(fragile, 100, 0, 20, 20, kShown);
  Adopt(holder_, fragile);
  holder_.SetPressTracking(1);
  app_->SetSlidInPart(&fragile);
  app_->OnPointerMove(0, PackPoint(150, 150));
  EXPECT_EQ(fragile.TakeCalls(), "up 0 -50,50 synthetic");
  EXPECT_EQ(app_->GetSlidInPart(), nullptr);
  EXPECT_EQ(app_->GetSlidOutPart(), nullptr);
  EXPECT_EQ(app_->TestFlagBits(SYSTEM_FLAG_SYNTHETIC), 0);
}

// ---- press cancellation -----------------------------------------------------------

TEST_F(SlideTest, CancelRequestsFollowTheMask) {
  // Only the reasons the mask selects are recorded, and each request replaces the last. With mask
  // 0x04, request 0x24 records 0x24&0x04 = 0x04, while a later 0x01 leaves 0x01&0x04 = 0. Every
  // request answers 1. Processing empties the record either way, and only a nonzero record
  // releases the pressed part.
  struct Case {
    const char* name;
    uint16_t mask;
    std::vector<uint16_t> requests;
    uint16_t recorded;
  };
  const Case cases[] = {
      {"reasons the mask selects", 0x04, {0x24}, 0x04},
      {"a later request replaces it", 0x04, {0x24, 0x01}, 0},
      {"mask 0 as constructed", 0, {PRESS_CANCEL_ALL}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->pressCancelMask = c.mask;
    app_->SetPressedPart(&part_);
    for (uint16_t r : c.requests) {
      EXPECT_EQ(app_->RequestPressCancel(r), 1u);
    }
    EXPECT_EQ(app_->GetPressCancelRequests(), c.recorded);
    app_->ProcessPressCancel();
    // The cancelled part gets a real release with p1 0 and the point -32768,-32768.
    EXPECT_EQ(part_.TakeCalls(), c.recorded != 0 ? "up 0 -32768,-32768 real" : "");
    EXPECT_EQ(app_->GetPressedPart(), c.recorded != 0 ? nullptr : &part_);
    EXPECT_EQ(app_->GetPressCancelRequests(), 0);
  }
}

// The pressed part is released in each case. The container whose pressedChild is cleared comes
// from the slid part: the holder, when the part slid in or out or nothing slid, but another
// container when a part there is reported slid out. In that last case the holder keeps its
// pressedChild.
TEST_F(SlideTest, CancellingAPressReleasesThePartAndItsHolder) {
  ContainerBase other;
  SlidePart elsewhere;
  elsewhere.parent = &other;
  struct Case {
    const char* name;
    GuiObject* slidIn;
    GuiObject* slidOut;
    ContainerBase* cleared;
  };
  const Case cases[] = {
      {"slid in", &part_, nullptr, &holder_},
      {"slid out", nullptr, &part_, &holder_},
      {"no slide reported (check box, list box)", nullptr, nullptr, &holder_},
      {"a slide elsewhere names the container", nullptr, &elsewhere, &other},
  };
  // The mask is set through the setter with every reason, and the holder tracks presses, so later
  // moves would deliver synthetic calls if the press were still alive.
  app_->SetPressCancelMask(PRESS_CANCEL_ALL, 1);
  holder_.SetPressTracking(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holder_.pressedChild = &part_;
    other.pressedChild = &elsewhere;
    app_->pressedObject = &screen_;
    app_->SetPressedPart(&part_);
    app_->SetSlidInPart(c.slidIn);
    app_->SetSlidOutPart(c.slidOut);
    app_->RequestPressCancel(PRESS_CANCEL_POPUP_OVER_POINTER);

    EXPECT_EQ(app_->ProcessPressCancel(), 1u);
    EXPECT_EQ(part_.TakeCalls(), "up 0 -32768,-32768 real");
    EXPECT_EQ(c.cleared->pressedChild, nullptr);
    EXPECT_EQ(holder_.pressedChild == nullptr, c.cleared == &holder_);
    EXPECT_EQ(app_->GetPressedPart(), nullptr);
    EXPECT_EQ(app_->pressedObject, nullptr);
    EXPECT_EQ(app_->GetSlidInPart(), nullptr);
    EXPECT_EQ(app_->GetSlidOutPart(), nullptr);

    // The cancelled part stays released while the pointer slides off it and back on.
    app_->OnPointerMove(0, PackPoint(250, 150));
    app_->OnPointerMove(0, PackPoint(130, 185));
    EXPECT_EQ(part_.TakeCalls(), "");
    EXPECT_EQ(elsewhere.TakeCalls(), "");
  }
}

// SetFocus first processes a pending cancel, even when the focus does not change. Later, with the
// part disabled and no focus, asking to focus the part leaves the focus on the screen.
TEST_F(SlideTest, FocusChangesProcessAPendingCancelFirst) {
  app_->SetPressCancelMask(PRESS_CANCEL_SCREEN_OPEN, 1);
  app_->focusObject = &part_;
  app_->SetPressedPart(&part_);
  app_->RequestPressCancel(PRESS_CANCEL_SCREEN_OPEN);
  app_->SetFocus(&part_);  // the focus stays, the cancellation happens anyway
  EXPECT_EQ(part_.TakeCalls(), "up 0 -32768,-32768 real");
  EXPECT_EQ(app_->GetPressedPart(), nullptr);
  EXPECT_EQ(app_->GetFocus(), &part_);

  part_.flags = OBJ_FLAG_VISIBLE;
  app_->focusObject = nullptr;
  app_->SetFocus(&part_);  // disabled: the screen stands in
  EXPECT_EQ(app_->GetFocus(), &screen_);
}

// ---- keys -------------------------------------------------------------------------

// Notes every key hook into one journal shared by the chain, so that the order across
// objects shows.
template <class Base>
class KeyProbe : public Recording<Base> {
 public:
  // Each hook writes name:hook to the shared journal, runs its callback and only then asks
  // Recording for the answer. A callback can therefore change what is destroyed before the answer
  // is given.
  std::string name;
  std::vector<std::string>* journal = nullptr;
  std::function<void()> onPreKeyDown;  // runs inside the hook, e.g. destroying objects
  std::function<void()> onKeyDown;

  uint16_t PreKeyDown(uint16_t key, uintptr_t p2, int32_t* result) override {
    journal->push_back(name + ":pre");
    if (onPreKeyDown) {
      onPreKeyDown();
    }
    return Recording<Base>::PreKeyDown(key, p2, result);
  }
  int32_t KeyDown(uint16_t key, uintptr_t p2) override {
    journal->push_back(name + ":down");
    if (onKeyDown) {
      onKeyDown();
    }
    return Recording<Base>::KeyDown(key, p2);
  }
  uint16_t PreKeyUp(uint16_t key, uintptr_t p2) override {
    journal->push_back(name + ":preup");
    return Recording<Base>::PreKeyUp(key, p2);
  }
  void KeyUp(uint16_t key, uintptr_t p2) override {
    journal->push_back(name + ":up");
    Recording<Base>::KeyUp(key, p2);
  }
};

// screen (project container) > frame (an engine container, which keys pass by) >
// holder (project container) > part (button).
class KeyTest : public InputTest {
 protected:
  // All four objects are shown and the part has the focus. The frame's type is the engine
  // container, and in every expected journal below the frame is skipped.
  void SetUp() override {
    InputTest::SetUp();
    screen_.type = TYPE_PROJECT_SCREEN;
    frame_.type = TYPE_CONTAINER_BASE;
    holder_.type = TYPE_PROJECT_SCREEN + 1;
    part_.type = TYPE_BUTTON_PART;
    screen_.parent = app_;
    frame_.parent = &screen_;
    holder_.parent = &frame_;
    part_.parent = &holder_;
    for (GuiObject* o : {static_cast<GuiObject*>(&screen_), static_cast<GuiObject*>(&frame_),
                         static_cast<GuiObject*>(&holder_), static_cast<GuiObject*>(&part_)}) {
      o->flags = kShown;
    }
    screen_.name = "screen";
    frame_.name = "frame";
    holder_.name = "holder";
    part_.name = "part";
    for (auto* j : {&screen_.journal, &frame_.journal, &holder_.journal, &part_.journal}) {
      *j = &journal_;
    }
    app_->currentScreen = &screen_;
    app_->focusObject = &part_;
  }
  // Joins the journal with spaces and empties it, so each case sees only its own entries.
  std::string Journal() {
    std::string all;
    for (const std::string& e : journal_) {
      all += (all.empty() ? "" : " ") + e;
    }
    journal_.clear();
    return all;
  }

 public:  // the cases' arrange steps reach them
  GuiSystem* App() { return app_; }
  std::vector<std::string> journal_;
  KeyProbe<ContainerBase> screen_;
  KeyProbe<ContainerBase> frame_;
  KeyProbe<ContainerBase> holder_;
  KeyProbe<GuiObject> part_;
};

// Pre-hooks run from the screen inward to the focus object, then KeyDown runs from the focus
// outward until a handler answers nonzero. That handler becomes the key target. A refusing
// pre-hook stops the walk and its stored result becomes the answer, for example 5. A disabled
// object moves the start of the chain to the nearest object above it.
TEST_F(KeyTest, KeyDownRunsPreHooksInwardThenHandlersOutward) {
  struct Case {
    const char* name;
    std::function<void(KeyTest&)> arrange;
    int32_t answer;
    const char* journal;
    bool holderIsTarget;  // else no key target
  };
  const Case cases[] = {
      {"nobody handles it", [](KeyTest&) {}, 0,
       "screen:pre holder:pre part:pre part:down holder:down screen:down", false},
      {"the holder handles it", [](KeyTest& t) { t.holder_.keyDownAnswer = 7; }, 7,
       "screen:pre holder:pre part:pre part:down holder:down", true},
      {"the holder's pre-hook refuses",
       [](KeyTest& t) {
         t.holder_.preKeyDownAnswer = 0;
         t.holder_.preKeyDownResult = 5;
       },
       5, "screen:pre holder:pre", false},
      {"the screen's pre-hook refuses with 0",
       [](KeyTest& t) {
         t.screen_.preKeyDownAnswer = 0;
         t.screen_.preKeyDownResult = 0;
       },
       0, "screen:pre", false},
      {"a disabled holder moves the start above it",
       [](KeyTest& t) { t.holder_.flags = OBJ_FLAG_VISIBLE; }, 0, "screen:pre screen:down",
       false},
      {"a disabled part starts at its holder", [](KeyTest& t) { t.part_.flags = 0; }, 0,
       "screen:pre holder:pre holder:down screen:down", false},
      {"a disabled screen: nobody", [](KeyTest& t) { t.screen_.flags = 0; }, 0, "", false},
      {"no focus", [](KeyTest& t) { t.App()->focusObject = nullptr; }, 0, "", false},
  };
  // The chain is built from pool 5, so after every case the pool's free count must be back where
  // it started.
  const uint32_t poolFree = PoolFree(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto* o : {&screen_, &frame_, &holder_}) {
      o->flags = kShown;
      o->preKeyDownAnswer = 1;
      o->keyDownAnswer = 0;
    }
    part_.flags = kShown;
    app_->focusObject = &part_;
    c.arrange(*this);
    // A stale target left before each KeyDown shows that the call replaces it: afterwards the
    // target is the holder or nothing.
    app_->keyTarget = &frame_;  // a stale target is dropped first

    EXPECT_EQ(app_->KeyDown(0x41, 9), c.answer);
    EXPECT_EQ(Journal(), c.journal);
    EXPECT_EQ(app_->GetKeyTarget(), c.holderIsTarget ? &holder_ : nullptr);
    EXPECT_EQ(PoolFree(5), poolFree);  // the chain is freed on every path
  }
}

// After the part is destroyed inside the holder's pre-hook, the part gets neither its pre-hook nor
// its KeyDown. The walk list is released afterwards, since keyWalks is null.
TEST_F(KeyTest, ObjectsDestroyedWhileAKeyRunsAreSkipped) {
  // The holder's pre-hook destroys the part (a window closing, say): the part is not
  // called again.
  holder_.onPreKeyDown = [this] { part_.Destroy(); };
  EXPECT_EQ(app_->KeyDown(0x41, 0), 0);
  EXPECT_EQ(Journal(), "screen:pre holder:pre holder:down screen:down");
  EXPECT_EQ(app_->keyWalks, nullptr);

  // A handler that destroys itself while taking the key leaves no key target.
  holder_.onPreKeyDown = nullptr;
  app_->focusObject = &holder_;
  holder_.keyDownAnswer = 3;
  holder_.onKeyDown = [this] { holder_.Destroy(); };
  // The holder still answers 3, but it destroyed itself while answering, so no target stays and
  // the KeyUp that follows reaches nobody.
  EXPECT_EQ(app_->KeyDown(0x41, 0), 3);
  EXPECT_EQ(app_->GetKeyTarget(), nullptr);
  app_->KeyUp(0x41, 0);  // the focus went with the holder: nobody is asked
  EXPECT_EQ(Journal(), "screen:pre holder:pre holder:down");
}

// Pre-up hooks run inward from the screen to the part, skipping the frame. KeyUp then reaches only
// the holder, and only if it took the KeyDown. The target is cleared unless a pre-up hook refuses,
// in which case it stays for a later release.
TEST_F(KeyTest, KeyUpReachesOnlyTheTargetOfTheKeyDown) {
  struct Case {
    const char* name;
    int32_t holderTakes;  // the holder's KeyDown answer
    uint16_t holderPreUp;
    const char* journal;
    bool targetStays;
  };
  const Case cases[] = {
      {"taken by the holder", 1, 1, "screen:preup holder:preup part:preup holder:up", false},
      {"taken by nobody", 0, 1, "screen:preup holder:preup part:preup", false},
      {"the holder's pre-hook refuses", 1, 0, "screen:preup holder:preup", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holder_.keyDownAnswer = c.holderTakes;
    holder_.preKeyUpAnswer = c.holderPreUp;
    app_->KeyDown(0x41, 0);
    journal_.clear();
    app_->KeyUp(0x41, 0);
    EXPECT_EQ(Journal(), c.journal);
    EXPECT_EQ(app_->GetKeyTarget(), c.targetStays ? &holder_ : nullptr);
  }
}

// Pool 5 is exhausted in blocks of a list node's size, then one block is handed back.
TEST_F(KeyTest, AKeyWithoutRoomForItsChainIsDropped) {
  // Fill pool 5 with blocks of a list node's size, then give back one: room for one
  // node of the three the chain needs.
  std::vector<void*> blocks;
  while (void* b = PortPoolAlloc(5, 0, sizeof(ValueListNode))) {
    blocks.push_back(b);
  }
  ASSERT_FALSE(blocks.empty());
  PortPoolFree(5, 0, blocks.back());
  blocks.pop_back();
  const uint32_t freeBefore = PoolFree(5);
  holder_.keyDownAnswer = 1;
  app_->keyTarget = &holder_;
  log_.Clear();

  // Without room, KeyDown answers 0 and drops the target. KeyUp reaches nobody and keeps the
  // target. The free count is unchanged, so the nodes already taken were given back. One log line
  // reports it.
  EXPECT_EQ(app_->KeyDown(0x41, 0), 0);
  EXPECT_EQ(app_->GetKeyTarget(), nullptr);
  app_->keyTarget = &holder_;
  app_->KeyUp(0x41, 0);
  EXPECT_EQ(Journal(), "");  // half a chain reaches nobody
  EXPECT_EQ(app_->GetKeyTarget(), &holder_);
  EXPECT_EQ(PoolFree(5), freeBefore);
  EXPECT_EQ(log_.CountContaining("no room for its chain"), 1u);

  for (void* b : blocks) {
    PortPoolFree(5, 0, b);
  }
  // With the blocks returned, the same key reaches the holder again, which answers 1 and becomes
  // the target.
  EXPECT_EQ(app_->KeyDown(0x41, 0), 1);
  EXPECT_EQ(app_->GetKeyTarget(), &holder_);
}

// ---- characters -------------------------------------------------------------------

TEST_F(InputTest, CharactersReachOnlyAnEnabledFocusObject) {
  RecordingObject part;
  enum Focus { thePart, nobody, theSystem };
  struct Case {
    const char* name;
    Focus focus;
    uint32_t flags;
    const char* reached;
  };
  const Case cases[] = {
      {"enabled", thePart, kShown, "OnChar 97 3"},
      {"disabled", thePart, OBJ_FLAG_VISIBLE, ""},
      {"no focus", nobody, kShown, ""},
      // Handing it on would call the system object itself for ever.
      {"the system object itself", theSystem, kShown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    part.calls.clear();
    part.flags = c.flags;
    // The array is indexed by the Focus values, in the order they are declared.
    GuiObject* const focus[] = {&part, nullptr, app_};
    app_->focusObject = focus[c.focus];
    app_->OnChar('a', 3);
    EXPECT_EQ(part.Joined(), c.reached);
  }
}

}  // namespace
