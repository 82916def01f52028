/*
 * Tests the container base object. It covers construction defaults from a dirty pool, freeing of
 * children, routing of pointer presses, releases and moves, focus selection and key navigation,
 * blink and tick timers, z-order within layers, lookups, margins, invalidation reports that climb
 * to the parent, painting through a canvas over a test surface, attribute records, state copies
 * and message fan-out. Children are Probe objects that append what their hooks saw to a global
 * event list, and tests compare that list as joined text. The fixture makes a 40 by 40 container
 * with no background fill. Child creates, places and parents a child and adds it on top, so
 * creation order is bottom-to-top z-order.
 */
#include "engine/objects/container_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/clock.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/figure_pen.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/part_base.h"
#include "engine/port/port_timer.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"
#include "tests/support/slot_canvas.h"
#include "tests/support/support.h"

namespace {

using testsupport::Joined;
using testsupport::EngineFixture;
using testsupport::Place;
using testsupport::RecordingContainer;
using testsupport::SlotCanvas;

// Visible and enabled; the default flags for a child.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

// What the children saw and did, in order.
std::vector<std::string> g_events;

// Appends one entry to the event list that tests compare with Joined.
void Event(const std::string& text) { g_events.push_back(text); }

// Same left,top,right,bottom format as the canvas tests, used inside event text.
std::string RectText(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}


// A child with knobs for the press hooks; it reports its hooks and, when painted, the
// drawing context's origin and device clip and whether it was asked for its
// background.
class Probe : public GuiObject {
 public:
  // 1 lets the press proceed to PointerDown. 0 refuses it, and the decision word then chooses what
  // the container does next.
  uint16_t preAnswer = 1;
  uint32_t decisionToWrite = 0;  // 0: leave the word
  uint32_t takes = 0;            // PointerDown's answer
  uint32_t moveAnswer = 1;
  uint8_t colour = 0;  // 0: draws nothing

  // Writes the shared decision word only when decisionToWrite is nonzero, so a value written by a
  // child searched earlier stays visible.
  uint16_t PrePointerDown(uint32_t, uint32_t, uint32_t* decision) override {
    Event("pre " + std::to_string(id));
    if (decisionToWrite != 0) {
      *decision = decisionToWrite;
    }
    return preAnswer;
  }
  // Records the point as the child receives it, already in its own coordinates: the container
  // point (20, 20) arrives as (10, 10) at a child placed at (10, 10).
  uint32_t PointerDown(uint32_t, uint32_t point) override {
    Event("down " + std::to_string(id) + " " + std::to_string(PackedPointX(point)) + "," +
          std::to_string(PackedPointY(point)));
    return takes;
  }
  uint16_t PrePointerUp(uint32_t, uint32_t) override { return 1; }
  void PointerUp(uint32_t, uint32_t point) override {
    Event("up " + std::to_string(id) + " " + std::to_string(PackedPointX(point)) + "," +
          std::to_string(PackedPointY(point)));
  }
  uint32_t PointerMove(uint32_t, uint32_t point) override {
    Event("move " + std::to_string(id) + " " + std::to_string(PackedPointX(point)) + "," +
          std::to_string(PackedPointY(point)));
    return moveAnswer;
  }
  // Records the origin and device clip the container set up, plus " bg" when the child was asked
  // for its background. A nonzero colour fills the client rectangle with a solid fill and no pen.
  void Draw(Canvas* canvas) override {
    DrawContext* dc = canvas->GetDc();
    Event("draw " + std::to_string(id) + " at " + std::to_string(dc->origin.x) + "," +
          std::to_string(dc->origin.y) + " clip " + RectText(dc->clip) +
          (NeedsBackground() == 1 ? " bg" : ""));
    if (colour != 0) {
      Rect client{};
      GetClientRect(&client);
      DcSetPenColor(dc, COLOR_NONE);
      DcSetFill(dc, FILL_SOLID_FOREGROUND, colour, colour);
      DrawRect(dc, &client);
    }
  }
};

// Implements the pen interface so the container can read a pen width when it decides whether a
// figure touches a dirty rectangle.
class TestFigure : public Probe, public FigurePen {
 public:
  TestFigure() { type = TYPE_RECT_FIGURE; }
  uint16_t pen = 0;
  uint16_t GetPenWidth() override { return pen; }
  uint32_t GetPenColor() override { return 0; }
};

// A part that records each timer tick. With leaveOnTick set it takes itself off its parent's tick
// list from inside the tick, and the parent must be a ContainerBase.
class TickingPart : public PartBase {
 public:
  bool leaveOnTick = false;
  void OnTimer(uint16_t number) override {
    Event("tick " + std::to_string(id) + " " + std::to_string(number));
    if (leaveOnTick) {
      static_cast<ContainerBase*>(parent)->UnregisterTickPart(this);
    }
  }
};

class ContainerTest : public EngineFixture {
 protected:
  // No background fill, so painting tests see only what the children draw unless a test sets a
  // background.
  void SetUp() override {
    EngineFixture::SetUp();
    g_events.clear();
    box_ = Make<ContainerBase>();
    ASSERT_NE(box_, nullptr);
    Place(*box_, 0, 0, 40, 40);
    box_->background.fillPattern = BACKGROUND_NO_FILL;
  }
  // box_ is null when a test has already destroyed and freed the container itself.
  void TearDown() override {
    if (box_ != nullptr) {
      box_->Destroy();
      GuiObject_Free(box_);
    }
    EngineFixture::TearDown();
  }


  // into selects a nested container as the holder. The parent is set before AddChild, and each
  // call puts the new child above the earlier ones.
  template <class T = Probe>
  T* Child(uint16_t childId, int x, int y, int w, int h, uint32_t flags = kShown,
           ContainerBase* into = nullptr) {
    ContainerBase* holder = into != nullptr ? into : box_;
    T* c = Make<T>();
    c->id = childId;
    Place(*c, x, y, w, h, flags);
    c->parent = holder;
    holder->AddChild(c);
    return c;
  }

  // Child ids from bottom to top, separated by spaces.
  std::string Order() { return testsupport::ChildOrder(&box_->children); }

  ContainerBase* box_ = nullptr;
};

// Null gives 0, an id no test child uses.
uint16_t IdOf(GuiObject* o) { return o != nullptr ? o->GetId() : 0; }

// ---- construction -------------------------------------------------------------

TEST_F(ContainerTest, ObjectsMadeInADirtyPoolShowTheirDefaults) {
  // Pool 5 holds leftover bytes, so each zero below is one that construction sets itself.
  auto* c = EngineNew<ContainerBase>(5, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, TYPE_CONTAINER_BASE);
  EXPECT_EQ(c->background.fillPattern, 0);
  EXPECT_EQ(c->background.foreground | c->background.background, 0u);
  EXPECT_EQ(c->background.imageId, 0);
  EXPECT_EQ(ValueList_Count(&c->children), 0);
  EXPECT_EQ(c->pressedChild, nullptr);
  EXPECT_EQ(c->focusChild, nullptr);
  EXPECT_EQ(c->blinkOnTime | c->blinkOffTime, 0u);
  EXPECT_EQ(c->blinkList, nullptr);
  EXPECT_EQ(c->tickList, nullptr);
  EXPECT_EQ(c->blinkClock, 0u);
  EXPECT_EQ(c->dirtyList.count, 0u);
  for (const DirtyRegionList& l : c->layerDirtyLists) {
    EXPECT_EQ(l.count, 0u);
  }
  EXPECT_EQ(c->backgroundImage, nullptr);
  EXPECT_EQ(c->localeChanged, 0);
  EXPECT_EQ(c->blinkPhase, 0);
  EXPECT_EQ(c->pressTracking, 0);
  for (uint16_t m : c->margins) {
    EXPECT_EQ(m, 0);
  }
  EngineDelete(c, 5, 0);

  auto* p = EngineNew<PartBase>(5, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type, TYPE_PART_BASE);
  EXPECT_EQ(p->blinkPhase, 0);
  EXPECT_EQ(p->blinkPrev, nullptr);
  EXPECT_EQ(p->blinkNext, nullptr);
  EXPECT_EQ(p->partTickPrev, nullptr);
  EXPECT_EQ(p->partTickNext, nullptr);
  EngineDelete(p, 5, 0);
}

// DestroyChildren returns all pool memory the children took. It also clears the focus child and
// the system focus that pointed at one of them.
TEST_F(ContainerTest, DestroyReturnsEveryChildToItsPool) {
  const uint32_t before = PoolFree(5);
  Child(1, 0, 0, 5, 5);
  Child(2, 0, 0, 5, 5);
  ASSERT_LT(PoolFree(5), before);
  box_->focusChild = box_->FindChildById(2);
  app_->SetFocus(box_->focusChild);
  box_->DestroyChildren();
  EXPECT_EQ(PoolFree(5), before);
  EXPECT_EQ(ObjectList_Count(&box_->children), 0);
  EXPECT_EQ(box_->focusChild, nullptr);
  EXPECT_EQ(app_->GetFocus(), nullptr);
}

// ---- press --------------------------------------------------------------------

struct ProbeSetup {
  // Per-child settings for a press case. The defaults are a shown child that allows the press,
  // leaves the word alone and declines.
  uint32_t flags = kShown;
  uint16_t preAnswer = 1;
  uint32_t decision = 0;
  uint32_t takes = 0;
};

// slidOut indexes the slid array in the test: 0 none, 1 the lower child, 2 the upper child, 3 an
// object outside the container.
struct PressCase {
  const char* name;
  ProbeSetup lower;
  ProbeSetup upper;
  int slidOut;  // 0 none, 1 lower, 2 upper, 3 an object elsewhere
  uint32_t answer;
  uint16_t pressed;
  uint16_t focus;
  const char* events;
};

// Runs the shared press test once for each PressCase.
class ContainerPressTest : public ContainerTest,
                           public ::testing::WithParamInterface<PressCase> {};

// The upper child was added last, so it is searched first. Its events show (10, 10) while the
// lower child's show (20, 20).
TEST_P(ContainerPressTest, PressGoesTopDownToTheChildThatTakesIt) {
  const PressCase& c = GetParam();
  // Both under the point (20, 20): the lower at (0, 0), the upper at (10, 10).
  Probe* lower = Child(1, 0, 0, 30, 30, c.lower.flags);
  Probe* upper = Child(2, 10, 10, 30, 30, c.upper.flags);
  for (auto [probe, setup] : {std::pair{lower, c.lower}, std::pair{upper, c.upper}}) {
    probe->preAnswer = setup.preAnswer;
    probe->decisionToWrite = setup.decision;
    probe->takes = setup.takes;
  }
  // An object that is not a child. As the slid-out part it keeps every child from getting the
  // press.
  Probe* elsewhere = Make<Probe>();
  GuiObject* slid[] = {nullptr, lower, upper, elsewhere};
  app_->SetSlidOutPart(slid[c.slidOut]);

  EXPECT_EQ(box_->PointerDown(0, PackPoint(20, 20)), c.answer);
  EXPECT_EQ(IdOf(box_->pressedChild), c.pressed);
  EXPECT_EQ(IdOf(box_->focusChild), c.focus);
  EXPECT_EQ(IdOf(app_->GetFocus()), c.focus);
  EXPECT_EQ(Joined(g_events), c.events);
  app_->SetSlidOutPart(nullptr);
  EngineDelete(elsewhere, 5, 0);
}

// Visible but not enabled, with pointer blocking.
constexpr uint32_t kBlockingDisabled = OBJ_FLAG_VISIBLE | OBJ_FLAG_POINTER_BLOCKING;

// Cases: a child that takes the press becomes pressed child, focus child and system focus; a
// decline passes the press to the next lower child; if nobody takes it the answer is 0; a disabled
// blocking child answers 1 with no hooks; an enabled blocking child that declines stops the
// search; a slid-out child restricts the search to itself; a refusal that leaves the word makes
// the child pressed without PointerDown; word 2 stops the search with answer 1; word 3 moves to
// the next child.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerPressTest,
    ::testing::Values(
        PressCase{"UpperTakes", {kShown, 1, 0, 1}, {kShown, 1, 0, 1}, 0, 1, 2, 2,
                  "pre 2 | down 2 10,10"},
        PressCase{"UpperDeclinesLowerNext", {kShown, 1, 0, 1}, {kShown, 1, 0, 0}, 0, 1, 1, 1,
                  "pre 2 | down 2 10,10 | pre 1 | down 1 20,20"},
        PressCase{"NobodyTakes", {}, {}, 0, 0, 0, 0,
                  "pre 2 | down 2 10,10 | pre 1 | down 1 20,20"},
        PressCase{"DisabledBlockingUpperSwallows", {kShown, 1, 0, 1}, {kBlockingDisabled}, 0, 1,
                  0, 0, ""},
        PressCase{"EnabledBlockingUpperDecliningStops", {kShown, 1, 0, 1},
                  {kShown | OBJ_FLAG_POINTER_BLOCKING, 1, 0, 0}, 0, 1, 0, 0,
                  "pre 2 | down 2 10,10"},
        PressCase{"SlidOutLowerOnlyIt", {kShown, 1, 0, 1}, {kShown, 1, 0, 1}, 1, 1, 1, 1,
                  "pre 1 | down 1 20,20"},
        PressCase{"SlidOutElsewhereNobody", {kShown, 1, 0, 1}, {kShown, 1, 0, 1}, 3, 0, 0, 0,
                  ""},
        PressCase{"PreRefusesDecisionOne", {kShown, 1, 0, 1}, {kShown, 0, 0, 1}, 0, 1, 2, 2,
                  "pre 2"},
        PressCase{"PreRefusesDecisionTwo", {kShown, 1, 0, 1}, {kShown, 0, 2, 1}, 0, 1, 0, 0,
                  "pre 2"},
        PressCase{"PreRefusesOtherDecisionLowerNext", {kShown, 1, 0, 1}, {kShown, 0, 3, 1}, 0, 1,
                  1, 1, "pre 2 | pre 1 | down 1 20,20"}),
    [](const ::testing::TestParamInfo<PressCase>& param) { return std::string(param.param.name); });

// The decision word is not reset between children. The lower child refuses too and sees the 3 the
// upper wrote, so the search goes on, nothing is pressed and the answer is 0.
TEST_F(ContainerTest, DecisionWordIsSetOncePerSearch) {
  Probe* lower = Child(1, 0, 0, 30, 30);
  Probe* upper = Child(2, 10, 10, 30, 30);
  upper->preAnswer = 0;
  upper->decisionToWrite = 3;
  lower->preAnswer = 0;  // sees the 3 the upper wrote: goes on, nothing taken
  EXPECT_EQ(box_->PointerDown(0, PackPoint(20, 20)), 0u);
  EXPECT_EQ(box_->pressedChild, nullptr);
}

// The release reaches the pressed child translated by its position: (35, 12) minus (10, 10) gives
// (25, 2). The first release clears pressedChild, so the second reaches nobody.
TEST_F(ContainerTest, ReleaseGoesToThePressedChildOnceInItsCoordinates) {
  Probe* upper = Child(2, 10, 10, 30, 30);
  upper->takes = 1;
  ASSERT_EQ(box_->PointerDown(0, PackPoint(20, 20)), 1u);
  g_events.clear();
  box_->PointerUp(0, PackPoint(35, 12));
  box_->PointerUp(0, PackPoint(35, 12));
  EXPECT_EQ(Joined(g_events), "up 2 25,2");
  EXPECT_EQ(box_->pressedChild, nullptr);
}

// Child 3 is on top but invisible, so child 2 gets both moves. The message answers 1, while
// OnPointerMove answers 0 even though the probe returns 1.
TEST_F(ContainerTest, MoveReachesOnlyTheTopmostVisibleChildAndAnswersZero) {
  Child(1, 0, 0, 30, 30);
  Child(2, 10, 10, 30, 30);
  Child(3, 15, 15, 30, 30, OBJ_FLAG_ENABLED);  // invisible
  EXPECT_EQ(box_->HandleMessage(MSG_POINTER_MOVE, 0, PackPoint(20, 20)), 1);
  EXPECT_EQ(box_->OnPointerMove(0, PackPoint(20, 20)), 0u);
  EXPECT_EQ(Joined(g_events), "move 2 10,10 | move 2 10,10");
}

// ---- focus and keys ---------------------------------------------------------------

TEST_F(ContainerTest, SelectFocusChildByMode) {
  // Both children are visible but disabled, so neither selection mode finds a candidate. The call
  // still answers 1 and leaves the focus child unchanged.
  Probe* a = Child(1, 0, 0, 5, 5, OBJ_FLAG_VISIBLE);
  Probe* b = Child(2, 0, 0, 5, 5, OBJ_FLAG_VISIBLE);
  ASSERT_EQ(box_->SelectFocusChild(FOCUS_SELECT_CHILD, a), 1);
  // No enabled child: 1, and the focus child stays.
  EXPECT_EQ(box_->SelectFocusChild(FOCUS_SELECT_LOWEST, nullptr), 1);
  EXPECT_EQ(box_->focusChild, a);
  EXPECT_EQ(box_->SelectFocusChild(FOCUS_SELECT_TOPMOST, nullptr), 1);
  EXPECT_EQ(box_->focusChild, a);

  // With b and c enabled (a still disabled), LOWEST picks b and TOPMOST picks c. Only the field
  // changes, not the system focus.
  Probe* c = Child(3, 0, 0, 5, 5);
  b->flags = kShown;
  EXPECT_EQ(box_->SelectFocusChild(FOCUS_SELECT_LOWEST, nullptr), 1);
  EXPECT_EQ(box_->focusChild, b);
  EXPECT_EQ(box_->SelectFocusChild(FOCUS_SELECT_TOPMOST, nullptr), 1);
  EXPECT_EQ(box_->focusChild, c);
  EXPECT_EQ(app_->GetFocus(), nullptr);  // only the field changes

  Probe* stranger = Make<Probe>();
  // A non-child, a null child or the unknown mode 3 answers 0 and keeps c.
  EXPECT_EQ(box_->SelectFocusChild(FOCUS_SELECT_CHILD, stranger), 0);
  EXPECT_EQ(box_->SelectFocusChild(FOCUS_SELECT_CHILD, nullptr), 0);
  EXPECT_EQ(box_->SelectFocusChild(3, a), 0);
  EXPECT_EQ(box_->focusChild, c);
  EngineDelete(stranger, 5, 0);
}

TEST_F(ContainerTest, KeysMoveTheFocusByTheFocusChildsTable) {
  // Entries are searched in order for the key. The second field set to 1 ends the search with
  // answer 0 and passes the key up. A target id with no matching child is skipped, and the first
  // target found gets the focus.
  const KeyNavEntry entries[] = {
      {5, 1, 2},   // stop: the key goes up the chain
      {5, 0, 2},   // never reached
      {6, 0, 99},  // no such child: the scan goes on
      {6, 0, 3},
  };
  const KeyNavTable table{4, entries};
  Probe* a = Child(1, 0, 0, 5, 5);
  Child(2, 0, 0, 5, 5);
  Probe* c = Child(3, 0, 0, 5, 5);
  a->data = &table;
  box_->focusChild = a;

  // Key 5 meets the stop entry first, so the focus does not move and the second key-5 entry is
  // never used.
  EXPECT_EQ(box_->KeyDown(5, 0), 0);
  EXPECT_EQ(box_->focusChild, a);
  EXPECT_EQ(box_->KeyDown(7, 0), 0);
  // Key 6 skips id 99 and moves the focus field and the system focus to child 3. Through the
  // message path the answer is 1.
  EXPECT_EQ(box_->HandleMessage(MSG_KEY_DOWN, 6, 0), 1);
  EXPECT_EQ(box_->focusChild, c);
  EXPECT_EQ(app_->GetFocus(), c);
  // The new focus child has no table.
  EXPECT_EQ(box_->KeyDown(6, 0), 0);

  // A table with no entries behaves like no table: the key is not handled.
  c->data = &kEmptyKeyNavTable;
  EXPECT_EQ(box_->KeyDown(6, 0), 0);
}

TEST_F(ContainerTest, ClosingAChildClearsTheSystemFocusOnTheFocusChild) {
  // a is focus child, pressed child and system focus, so the test can show which of these each
  // close clears.
  Probe* a = Child(1, 0, 0, 5, 5);
  Probe* b = Child(2, 0, 0, 5, 5);
  box_->focusChild = a;
  box_->pressedChild = a;
  app_->SetFocus(a);

  // Another child closing also clears the system focus while it is on the focus child.
  box_->OnChildClose(b);
  EXPECT_EQ(app_->GetFocus(), nullptr);
  EXPECT_EQ(box_->focusChild, a);
  EXPECT_EQ(Order(), "1");

  app_->SetFocus(a);
  box_->HandleMessage(MSG_CLOSE_CHILD, reinterpret_cast<uintptr_t>(a), 0);
  EXPECT_EQ(app_->GetFocus(), nullptr);
  EXPECT_EQ(box_->focusChild, nullptr);
  EXPECT_EQ(box_->pressedChild, nullptr);
  EXPECT_EQ(Order(), "");

  Probe* stranger = Make<Probe>();
  // Closing a non-child or null does nothing.
  box_->OnChildClose(stranger);  // not a child: nothing
  box_->OnChildClose(nullptr);
  EngineDelete(stranger, 5, 0);
}

// ---- timers ----------------------------------------------------------------------

class ContainerTimerTest : public ContainerTest {
 protected:
  // Ticks every 10 ms with a blink of 500 ms on and 250 ms off, timed from now.
  void SetUp() override {
    ContainerTest::SetUp();
    app_->tickPeriod = 10;
    box_->blinkOnTime = 500;
    box_->blinkOffTime = 250;
    PortTimeNow(&box_->blinkClock);
  }
  // The clock is advanced before the tick is delivered, so the container measures the elapsed
  // time.
  void Tick(uint64_t ms) {
    desktop::ClockAdvance(ms);
    box_->OnTimer(TIMER_SYSTEM_TICK);
  }
};

// Phase 0 lasts 500 ms, so 499 ms keep it and the next 1 ms flips it to 1. Phase 1 then lasts 250
// ms. Only visible registered parts copy the new phase.
TEST_F(ContainerTimerTest, BlinkPhaseFollowsOnAndOffTimes) {
  auto* part = Child<PartBase>(1, 0, 0, 5, 5);
  auto* hidden = Child<PartBase>(2, 0, 0, 5, 5, 0);
  box_->RegisterBlinkPart(part);
  box_->RegisterBlinkPart(hidden);
  Tick(499);
  EXPECT_EQ(box_->blinkPhase, 0);
  Tick(1);
  EXPECT_EQ(box_->blinkPhase, 1);
  EXPECT_EQ(part->blinkPhase, 1);
  EXPECT_EQ(hidden->blinkPhase, 0);
  Tick(249);
  EXPECT_EQ(box_->blinkPhase, 1);
  Tick(1);
  EXPECT_EQ(box_->blinkPhase, 0);
  EXPECT_EQ(part->blinkPhase, 0);
  box_->UnregisterBlinkPart(part);
  box_->UnregisterBlinkPart(hidden);
}

// Neither an invisible container nor a timer other than the system tick advances the blink phase,
// even after 1000 ms.
TEST_F(ContainerTimerTest, InvisibleContainerOrOtherTimersDoNotAdvance) {
  box_->flags = OBJ_FLAG_ENABLED;
  Tick(1000);
  EXPECT_EQ(box_->blinkPhase, 0);
  box_->flags = kShown;
  desktop::ClockAdvance(1000);
  box_->OnTimer(3);
  EXPECT_EQ(box_->blinkPhase, 0);
}

// Registering a part again on the same list adds no second user. Each list counts its parts
// separately, and the system timer slot is released only when the user count reaches 0.
TEST_F(ContainerTimerTest, RegistrationCountsTheSystemTimerOncePerPart) {
  auto* a = Child<PartBase>(1, 0, 0, 5, 5);
  auto* b = Child<PartBase>(2, 0, 0, 5, 5);
  box_->RegisterBlinkPart(a);
  box_->RegisterBlinkPart(a);
  EXPECT_EQ(app_->systemTimerUsers, 1);
  EXPECT_GE(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), 0);
  box_->RegisterTickPart(b);
  box_->RegisterTickPart(b);
  EXPECT_EQ(app_->systemTimerUsers, 2);
  // Unregistering from a list the part is not on leaves the count alone.
  box_->UnregisterTickPart(a);  // not on the tick list
  EXPECT_EQ(app_->systemTimerUsers, 2);
  box_->UnregisterBlinkPart(a);
  box_->UnregisterTickPart(b);
  EXPECT_EQ(app_->systemTimerUsers, 0);
  EXPECT_EQ(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), -1);
  EXPECT_EQ(box_->blinkList, nullptr);
  EXPECT_EQ(box_->tickList, nullptr);
}

// The blink list is doubly linked through blinkPrev and blinkNext. Removing the middle part joins
// its neighbours, and removing the head makes the next part the list head with no prev.
TEST_F(ContainerTimerTest, UnlinkingInTheMiddleKeepsTheListWhole) {
  auto* a = Child<PartBase>(1, 0, 0, 5, 5);
  auto* b = Child<PartBase>(2, 0, 0, 5, 5);
  auto* c = Child<PartBase>(3, 0, 0, 5, 5);
  for (PartBase* p : {a, b, c}) {
    box_->RegisterBlinkPart(p);
  }
  box_->UnregisterBlinkPart(b);
  EXPECT_EQ(a->blinkNext, c);
  EXPECT_EQ(c->blinkPrev, a);
  box_->UnregisterBlinkPart(a);
  EXPECT_EQ(box_->blinkList, c);
  EXPECT_EQ(c->blinkPrev, nullptr);
  box_->UnregisterBlinkPart(c);
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

// a leaves during the first walk, yet b and c are still ticked in that walk. The hidden part is
// registered but skipped. Each part receives the timer number the container was given.
TEST_F(ContainerTimerTest, APartLeavingOnItsOwnTickDoesNotStopTheWalk) {
  auto* a = Child<TickingPart>(1, 0, 0, 5, 5);
  auto* b = Child<TickingPart>(2, 0, 0, 5, 5);
  auto* hidden = Child<TickingPart>(3, 0, 0, 5, 5, 0);
  auto* c = Child<TickingPart>(4, 0, 0, 5, 5);
  for (PartBase* p : {static_cast<PartBase*>(a), static_cast<PartBase*>(b),
                      static_cast<PartBase*>(hidden), static_cast<PartBase*>(c)}) {
    box_->RegisterTickPart(p);
  }
  a->leaveOnTick = true;
  Tick(10);
  EXPECT_EQ(Joined(g_events), "tick 1 65535 | tick 2 65535 | tick 4 65535");
  g_events.clear();
  Tick(10);
  EXPECT_EQ(Joined(g_events), "tick 2 65535 | tick 4 65535");
  for (PartBase* p : {static_cast<PartBase*>(b), static_cast<PartBase*>(hidden),
                      static_cast<PartBase*>(c)}) {
    box_->UnregisterTickPart(p);
  }
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

// Attach restarts the blink clock at the current time, copies the system's press tracking, makes
// the lowest enabled child the focus child, and links the container into the system tick after the
// popup stack.
TEST_F(ContainerTimerTest, AttachStartsTheBlinkClockAndJoinsTheSystemTick) {
  box_->blinkClock = 0;
  app_->defaultPressTracking = 1;
  Child(1, 0, 0, 5, 5, OBJ_FLAG_VISIBLE);  // disabled: not the focus child
  Probe* b = Child(2, 0, 0, 5, 5);
  ASSERT_EQ(box_->Attach(app_), 1u);
  uint64_t now = 0;
  PortTimeNow(&now);
  EXPECT_EQ(box_->blinkClock, now);
  EXPECT_EQ(box_->pressTracking, 1);
  EXPECT_EQ(box_->focusChild, b);
  EXPECT_EQ(app_->GetPopupStack()->tickNext, box_);  // after the stack
}

// Records CreateChildren and OnOpen; createAnswer lets a test make child creation fail.
class OpeningScreen : public ContainerBase {
 public:
  uint16_t createAnswer = 1;
  uint16_t CreateChildren() override {
    Event("create " + std::to_string(id));
    return createAnswer;
  }
  void OnOpen(GuiObject* owner, uint16_t* result) override {
    Event("open " + std::to_string(id) + " by " + std::to_string(IdOf(owner)) +
          (result != nullptr ? " with result" : ""));
  }
};

// Only a child of the project screen type is opened, with the container as owner and a result
// pointer. The plain child keeps its parent and gets no open call.
TEST_F(ContainerTest, AttachOpensProjectContainersAndDestroyLeavesTheSystemTick) {
  auto* screen = Child<OpeningScreen>(1, 0, 0, 5, 5);
  screen->type = TYPE_PROJECT_SCREEN;
  auto* plain = Child<OpeningScreen>(2, 0, 0, 5, 5);  // type 0x0100: not opened
  box_->id = 9;
  ASSERT_EQ(box_->Attach(app_), 1u);
  EXPECT_EQ(Joined(g_events), "open 1 by 9 with result");
  EXPECT_EQ(box_->parent, app_);
  EXPECT_EQ(plain->parent, box_);
  // Destroy unlinks the container from the system tick and empties its children. The test then
  // frees the container itself and clears box_ so TearDown skips it.
  box_->Destroy();
  EXPECT_EQ(app_->GetPopupStack()->tickNext, nullptr);
  EXPECT_EQ(ObjectList_Count(&box_->children), 0);
  GuiObject_Free(box_);
  box_ = nullptr;
}

// When CreateChildren answers 0, Attach answers 0 before anything is opened or linked into the
// tick.
TEST_F(ContainerTest, AttachFailsWhenTheChildrenCannotBeMade) {
  auto* screen = Make<OpeningScreen>();
  screen->createAnswer = 0;
  screen->id = 3;
  EXPECT_EQ(screen->Attach(box_), 0u);
  EXPECT_EQ(Joined(g_events), "create 3");
  EXPECT_EQ(app_->GetPopupStack()->tickNext, nullptr);
  screen->Destroy();
  GuiObject_Free(screen);
}

// Focusing a container moves the system focus to its focus child. Both then report focus, and
// clearing the focus clears both.
TEST_F(ContainerTest, FocusOnAContainerPassesToItsFocusChild) {
  Probe* a = Child(1, 0, 0, 5, 5);
  box_->focusChild = a;
  app_->SetFocus(box_);
  EXPECT_EQ(app_->GetFocus(), a);
  EXPECT_EQ(a->HasFocus(), 1);
  EXPECT_EQ(box_->HasFocus(), 1);
  app_->SetFocus(nullptr);
  EXPECT_EQ(a->HasFocus(), 0);
  EXPECT_EQ(box_->HasFocus(), 0);
}

// ---- z-order, lookup, margins --------------------------------------------------------

class ContainerZOrderTest : public ContainerTest {
 protected:
  // Children 1 and 2 are on layer 1, children 3 to 5 on layer 2, and layer 3 is empty. The list
  // order is therefore 1 2 3 4 5.
  void SetUp() override {
    ContainerTest::SetUp();
    app_->layerCount = 3;
    const std::pair<uint16_t, uint16_t> layout[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}};
    for (auto [childId, layerNumber] : layout) {
      Child(childId, 0, 0, 5, 5)->layer = layerNumber;
    }
  }
  GuiObject* C(uint16_t childId) { return box_->FindChildById(childId); }
};

// Child 2 is the top of layer 1, so moving it forward would pass into layer 2 and answers 0. Child
// 3 at the bottom of layer 2 cannot move back for the same reason.
TEST_F(ContainerZOrderTest, MovesStayInsideTheLayer) {
  EXPECT_EQ(box_->MoveForward(C(2)), 0);  // the layer-2 child above
  EXPECT_EQ(Order(), "1 2 3 4 5");
  EXPECT_EQ(box_->MoveBackward(C(3)), 0);
  EXPECT_EQ(Order(), "1 2 3 4 5");
  EXPECT_EQ(box_->MoveForward(C(1)), 1);
  EXPECT_EQ(Order(), "2 1 3 4 5");
  EXPECT_EQ(box_->MoveBackward(C(1)), 1);
  EXPECT_EQ(Order(), "1 2 3 4 5");
  EXPECT_EQ(box_->BringToFront(C(3)), 1);
  EXPECT_EQ(Order(), "1 2 4 5 3");
  EXPECT_EQ(box_->SendToBack(C(3)), 1);
  EXPECT_EQ(Order(), "1 2 3 4 5");
  EXPECT_EQ(box_->BringToFront(C(5)), 1);  // already there
  EXPECT_EQ(Order(), "1 2 3 4 5");
  // An index on another layer: to that end of its own layer.
  EXPECT_EQ(box_->MoveToIndex(C(1), 4), 1);
  EXPECT_EQ(Order(), "2 1 3 4 5");
  EXPECT_EQ(box_->MoveToIndex(C(5), 0), 1);
  EXPECT_EQ(Order(), "2 1 5 3 4");
  EXPECT_EQ(box_->MoveToIndex(C(5), 3), 1);
  EXPECT_EQ(Order(), "2 1 3 5 4");
  // A moved child is marked for redraw.
  EXPECT_TRUE(C(5)->NeedsRedraw());
}

// Each of the five moving operations logs once for each of the two bad objects. Lookups answer -1
// or null.
TEST_F(ContainerZOrderTest, BadArgumentsChangeNothing) {
  Probe* stranger = Make<Probe>();
  for (GuiObject* o : {static_cast<GuiObject*>(nullptr), static_cast<GuiObject*>(stranger)}) {
    EXPECT_EQ(box_->BringToFront(o), 0);
    EXPECT_EQ(box_->SendToBack(o), 0);
    EXPECT_EQ(box_->MoveForward(o), 0);
    EXPECT_EQ(box_->MoveBackward(o), 0);
    EXPECT_EQ(box_->MoveToIndex(o, 0), 0);
    EXPECT_EQ(box_->IndexOfChild(o), -1);
    EXPECT_EQ(box_->ChildAbove(o), nullptr);
    EXPECT_EQ(box_->ChildBelow(o), nullptr);
  }
  EXPECT_EQ(log_.CountContaining("is not a child"), 10u);  // five operations, each refusal
  // Index 5 is past the end and -1 is before the start: refused with no move.
  EXPECT_EQ(box_->MoveToIndex(C(1), 5), 0);
  EXPECT_EQ(box_->MoveToIndex(C(1), -1), 0);
  EXPECT_EQ(Order(), "1 2 3 4 5");
  EngineDelete(stranger, 5, 0);
}

TEST_F(ContainerZOrderTest, LayerLookups) {
  // 0xffff counts every child. Layer 0, and layer 4 above the count of 3, count none.
  EXPECT_EQ(box_->CountChildrenOfLayer(0xffff), 5);
  EXPECT_EQ(box_->CountChildrenOfLayer(0), 0);
  EXPECT_EQ(box_->CountChildrenOfLayer(4), 0);  // above the layer count
  EXPECT_EQ(box_->CountChildrenOfLayer(2), 3);
  EXPECT_EQ(box_->CountChildrenOfLayer(3), 0);
  EXPECT_EQ(IdOf(box_->BottomChildOfLayer(2)), 3);
  EXPECT_EQ(IdOf(box_->TopChildOfLayer(2)), 5);
  // The index counts from the bottom of the layer: index 1 of layer 2 is child 4, and index 3 is
  // past its three children.
  EXPECT_EQ(IdOf(box_->ChildOfLayerAt(1, 2)), 4);
  EXPECT_EQ(box_->ChildOfLayerAt(3, 2), nullptr);
  EXPECT_EQ(box_->ChildOfLayerAt(-1, 2), nullptr);
  EXPECT_EQ(box_->TopChildOfLayer(0), nullptr);
  EXPECT_EQ(box_->BottomChildOfLayer(4), nullptr);
  EXPECT_EQ(box_->IndexOfChild(C(4)), 3);
  EXPECT_EQ(IdOf(box_->ChildAbove(C(4))), 5);
  EXPECT_EQ(box_->ChildAbove(C(5)), nullptr);
  EXPECT_EQ(IdOf(box_->ChildBelow(C(1))), 0);
  EXPECT_EQ(box_->FindChildById(9), nullptr);
}

// Child 2 has no flags and is still found, so hit testing takes the topmost child under the point
// whether visible or not.
TEST_F(ContainerTest, ChildAtPointIsTheTopmostVisibleOrNot) {
  Child(1, 0, 0, 30, 30);
  Child(2, 10, 10, 30, 30, 0);
  EXPECT_EQ(IdOf(box_->ChildAtPoint(PackPoint(20, 20))), 2);
  EXPECT_EQ(IdOf(box_->ChildAtPoint(PackPoint(5, 5))), 1);
  EXPECT_EQ(box_->ChildAtPoint(PackPoint(39, 5)), nullptr);
}

// Asking for all sides gives 0xffffffff while the sides differ, and their common value once they
// are equal.
TEST_F(ContainerTest, Margins) {
  uint32_t out = 77;
  box_->SetMargin(MARGIN_TOP, 5);
  box_->GetMargin(MARGIN_ALL, &out);
  EXPECT_EQ(out, 0xffffffffu);
  box_->SetMargin(MARGIN_ALL, 7);
  box_->GetMargin(MARGIN_ALL, &out);
  EXPECT_EQ(out, 7u);
  // Negative widths clamp to 0 and widths above 16 bits clamp to 0xffff.
  box_->SetMargin(MARGIN_RIGHT, -3);
  box_->GetMargin(MARGIN_RIGHT, &out);
  EXPECT_EQ(out, 0u);
  box_->SetMargin(MARGIN_BOTTOM, 70000);
  box_->GetMargin(MARGIN_BOTTOM, &out);
  EXPECT_EQ(out, 0xffffu);
  // Selector 3 is ignored by both calls, so out keeps 77 and the sides not set since keep 7.
  box_->SetMargin(3, 1);  // no such selector
  out = 77;
  box_->GetMargin(3, &out);
  EXPECT_EQ(out, 77u);
  EXPECT_EQ(box_->margins[0], 7);
  EXPECT_EQ(box_->margins[2], 7);
}

// ---- invalidation ---------------------------------------------------------------------

struct ReportCase {
  // fill is the container's fill pattern, mode the child's invalidation, kind the stored kind,
  // parentMode what reaches the parent, and needsBackground the expected flag.
  int16_t fill;
  uint16_t mode;
  uint32_t kind;
  uint16_t parentMode;
  uint16_t needsBackground;
};

class ContainerReportTest : public ContainerTest,
                            public ::testing::WithParamInterface<ReportCase> {};

// The child at (2, 3) of size 4 by 5 covers (2, 3, 5, 7). The report to the parent is moved by the
// container's position (10, 20) to (12, 23, 15, 27).
TEST_P(ContainerReportTest, ChildReportsCollectAndClimb) {
  const ReportCase& c = GetParam();
  auto* top = Make<RecordingContainer>();
  Place(*top, 0, 0, 100, 100);
  box_->x = 10;
  box_->y = 20;
  box_->parent = top;
  box_->background.fillPattern = c.fill;
  Probe* child = Child(1, 2, 3, 4, 5);

  child->Invalidate(nullptr, c.mode);
  ASSERT_EQ(box_->dirtyList.count, 1u);
  EXPECT_EQ(RectText(box_->dirtyList.rects[0]), "2,3,5,7");
  EXPECT_EQ(box_->dirtyList.kinds[0], c.kind);
  EXPECT_EQ(box_->NeedsRedraw(), 1);
  EXPECT_EQ(box_->NeedsBackground(), c.needsBackground);
  EXPECT_EQ(top->Joined(),
            "InvalidateRect 12,23,15,27 mode " + std::to_string(c.parentMode));
  top->Destroy();
  GuiObject_Free(top);
}

// Fills -1 and 0 pass the mode on unchanged, while fill -3 reports a mode 1 invalidation to the
// parent as mode 2. None of the cases sets the background flag.
INSTANTIATE_TEST_SUITE_P(Cases, ContainerReportTest,
                         ::testing::Values(ReportCase{-1, 2, 2, 2, 0},
                                           ReportCase{-1, 1, 1, 1, 0},
                                           ReportCase{-3, 1, 1, 2, 0},
                                           ReportCase{0, 2, 2, 2, 0}));

// A child on layer 2 is recorded in layerDirtyLists[1], and the report names the layer. With x 10
// and y 0 the rectangle moves only horizontally.
TEST_F(ContainerTest, LayeredReportsGoToTheLayersList) {
  app_->SetLayered(1);
  app_->layerCount = 2;
  auto* top = Make<RecordingContainer>();
  Place(*top, 0, 0, 100, 100);
  box_->x = 10;
  box_->parent = top;
  box_->background.fillPattern = -3;
  Probe* child = Child(1, 2, 3, 4, 5);
  child->layer = 2;
  child->Invalidate(nullptr, INVALIDATE_FULL);
  EXPECT_EQ(box_->layerDirtyLists[1].count, 1u);
  EXPECT_EQ(box_->layerDirtyLists[1].kinds[0], 1u);
  EXPECT_EQ(box_->IsLayerForegroundInvalid(2), 1);
  EXPECT_EQ(box_->IsLayerBackgroundInvalid(2), 0);
  EXPECT_EQ(top->Joined(), "InvalidateLayerRect 2 12,3,15,7 mode 2");
  // Layer 17 is above the layer count, so the report is refused and the parent gets no second
  // call.
  box_->InvalidateLayerRect(17, nullptr, 1);  // refused
  EXPECT_EQ(top->calls.size(), 1u);
  top->Destroy();
  GuiObject_Free(top);
}

// The leaf is invalidated once in layered mode and once in plain mode, so both list kinds hold
// entries before Validate clears them through every level.
TEST_F(ContainerTest, ValidateClearsTheWholeTree) {
  auto* inner = Child<ContainerBase>(1, 0, 0, 20, 20);
  inner->background.fillPattern = BACKGROUND_NO_FILL;
  Probe* leaf = Child(2, 0, 0, 5, 5, kShown, inner);
  app_->SetLayered(1);
  app_->layerCount = 1;
  leaf->layer = 1;
  leaf->Invalidate(nullptr, INVALIDATE_FULL);
  app_->SetLayered(0);
  leaf->Invalidate(nullptr, INVALIDATE_FULL);
  box_->Validate();
  for (GuiObject* o : {static_cast<GuiObject*>(box_), static_cast<GuiObject*>(inner),
                       static_cast<GuiObject*>(leaf)}) {
    EXPECT_EQ(o->flags & (OBJ_FLAG_NEEDS_REDRAW | OBJ_FLAG_NEEDS_BACKGROUND), 0u);
    EXPECT_EQ(o->layerMasks, 0u);
  }
  EXPECT_EQ(box_->dirtyList.count + inner->dirtyList.count, 0u);
  EXPECT_EQ(box_->layerDirtyLists[0].count + inner->layerDirtyLists[0].count, 0u);
}

// ---- painting ------------------------------------------------------------------------------

class ContainerPaintTest : public ContainerTest {
 protected:
  // The canvas draws into a 40 by 40 test surface whose pixels can be read back.
  void SetUp() override {
    ContainerTest::SetUp();
    canvas_ = Canvas_Create(&surface_.dc);
    ASSERT_NE(canvas_, nullptr);
  }
  void TearDown() override {
    Canvas_Free(canvas_);
    ContainerTest::TearDown();
  }
  // The context is back as the container found it.
  void ExpectContextRestored() {
    // The origin and clip must come back to their values before OnPaint, or a sibling painted next
    // would be drawn offset or clipped wrongly.
    EXPECT_EQ(surface_.dc.origin.x, 0);
    EXPECT_EQ(surface_.dc.origin.y, 0);
    EXPECT_EQ(RectText(surface_.dc.clip), "0,0,39,39");
  }

  SlotCanvas surface_{40, 40, 1, 0};
  Canvas* canvas_ = nullptr;
};

// The lower child's rectangle (5, 5, 14, 14) is the dirty area. The upper child overlaps it and is
// repainted after it, within the same clip and asked for its background. The origin equals minus
// each child's position.
TEST_F(ContainerPaintTest, ChildrenAboveARepaintedChildAreRepaintedWithTheirBackground) {
  Probe* lower = Child(1, 5, 5, 10, 10);
  Child(2, 10, 10, 10, 10);
  lower->Invalidate(nullptr, INVALIDATE_FOREGROUND);
  box_->OnPaint(canvas_);
  EXPECT_EQ(Joined(g_events), "draw 1 at -5,-5 clip 5,5,14,14 | draw 2 at -10,-10 clip 5,5,14,14 bg");
  EXPECT_EQ(box_->NeedsBackground(), 0);
  EXPECT_EQ(box_->paintState, 1);
  ExpectContextRestored();
}

// Only the invalidated rectangle is painted: the far child stays marked, and the hidden child is
// neither drawn nor asked for its background.
TEST_F(ContainerPaintTest, ChildrenOutsideTheDirtyRectOrInvisibleAreLeftAlone) {
  Probe* lower = Child(1, 5, 5, 10, 10);
  Probe* far = Child(2, 30, 30, 5, 5, kShown | OBJ_FLAG_NEEDS_REDRAW);
  Probe* hidden = Child(3, 8, 8, 5, 5, OBJ_FLAG_ENABLED | OBJ_FLAG_NEEDS_REDRAW);
  lower->Invalidate(nullptr, INVALIDATE_FOREGROUND);
  box_->OnPaint(canvas_);
  EXPECT_EQ(Joined(g_events), "draw 1 at -5,-5 clip 5,5,14,14");
  EXPECT_EQ(far->NeedsRedraw(), 1);  // stays marked until Validate
  EXPECT_EQ(hidden->NeedsBackground(), 0);
}

// right and bottom are the figure's inclusive edges, since the width passed is right - 1 starting
// at x 2.
struct PenCase {
  uint16_t type;
  uint16_t pen;
  int right;   // the figure's right edge; the dirty rectangle starts at x 20
  int bottom;  // its bottom edge; the dirty rectangle starts at y 20
  bool painted;
};

class ContainerPenTest : public ContainerPaintTest,
                         public ::testing::WithParamInterface<PenCase> {};

// The gap is the pixel at 19. Half of pen 5 is 2, so the edge 18 grows to 20 and meets the dirty
// rectangle. Half of pen 3 is 1, reaching only 19. A round rectangle grows one pixel more. A
// button is no figure and does not grow.
TEST_P(ContainerPenTest, FiguresGrowByHalfTheirPen) {
  const PenCase& c = GetParam();
  auto* figure = Child<TestFigure>(1, 2, 2, c.right - 1, c.bottom - 1,
                                   kShown | OBJ_FLAG_NEEDS_REDRAW);
  figure->type = c.type;
  figure->pen = c.pen;
  Rect dirty{20, 20, 30, 30};
  if (c.bottom < 18) {
    dirty.top = 2;  // beside the figure
  } else {
    dirty.left = 2;  // below it
  }
  box_->InvalidateRect(&dirty, INVALIDATE_FOREGROUND);
  box_->OnPaint(canvas_);
  EXPECT_EQ(g_events.size(), c.painted ? 1u : 0u) << Joined(g_events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerPenTest,
    ::testing::Values(PenCase{TYPE_RECT_FIGURE, 5, 18, 10, true},
                      PenCase{TYPE_RECT_FIGURE, 3, 18, 10, false},
                      PenCase{TYPE_LINE_FIGURE, 4, 18, 10, true},
                      PenCase{TYPE_ROUND_RECT_FIGURE, 3, 10, 18, true},  // bottom + 1 + 1
                      PenCase{TYPE_RECT_FIGURE, 3, 10, 18, false},
                      PenCase{TYPE_BUTTON_PART, 9, 18, 10, false}));  // not a figure

// A figure type without the pen interface gets no growth: its right edge 18 stays short of 20.
TEST_F(ContainerPaintTest, AFigureWithoutThePenInterfaceDoesNotGrow) {
  Probe* plain = Child(1, 2, 2, 17, 9, kShown | OBJ_FLAG_NEEDS_REDRAW);
  plain->type = TYPE_ELLIPSE_FIGURE;
  const Rect dirty{20, 2, 30, 30};
  box_->InvalidateRect(&dirty, INVALIDATE_FOREGROUND);
  box_->OnPaint(canvas_);
  EXPECT_TRUE(g_events.empty());
}

struct BackgroundCase {
  uint16_t mode;
  bool background;
};

class ContainerBackgroundTest : public ContainerPaintTest,
                                public ::testing::WithParamInterface<BackgroundCase> {};

// The dirty rectangle (2, 1, 4, 2) is filled with colour 4 for modes 0 and 1 only. Mode 2 repaints
// children but not the background.
TEST_P(ContainerBackgroundTest, OnlyAFullKindRepaintsTheBackground) {
  box_->background = BackgroundBlock{FILL_SOLID_FOREGROUND, 4, 4, 0};
  const Rect dirty{2, 1, 4, 2};
  box_->InvalidateRect(&dirty, GetParam().mode);
  box_->OnPaint(canvas_);
  std::vector<std::string> rows = surface_.Pixels();
  rows.resize(4);
  for (std::string& row : rows) {
    row.resize(6);
  }
  if (GetParam().background) {
    EXPECT_EQ(rows, (std::vector<std::string>{"......", "..444.", "..444.", "......"}));
  } else {
    EXPECT_EQ(rows, (std::vector<std::string>{"......", "......", "......", "......"}));
  }
  ExpectContextRestored();
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerBackgroundTest,
                         ::testing::Values(BackgroundCase{0, true}, BackgroundCase{1, true},
                                           BackgroundCase{2, false}));

// Painter's order: box background 1, inner background 2, the leaf in colour 3 at device (3, 3) to
// (5, 4), then child 7 in colour 4 at (7, 3) to (10, 4). The leaf is clipped to the inner
// container's device rectangle (2, 2, 8, 6).
TEST_F(ContainerPaintTest, ASmallTreePaintsInPaintersOrder) {
  box_->width = 12;
  box_->height = 8;
  box_->background = BackgroundBlock{FILL_SOLID_FOREGROUND, 1, 1, 0};
  auto* inner = Child<ContainerBase>(5, 2, 2, 7, 5);
  inner->background = BackgroundBlock{FILL_SOLID_FOREGROUND, 2, 2, 0};
  Probe* leaf = Child(6, 1, 1, 3, 2, kShown, inner);
  leaf->colour = 3;
  Probe* over = Child(7, 7, 3, 4, 2);
  over->colour = 4;
  box_->SetNeedsBackground(1);
  box_->OnPaint(canvas_);
  std::vector<std::string> rows = surface_.Pixels();
  rows.resize(9);
  for (std::string& row : rows) {
    row.resize(13);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "111111111111.",
                      "111111111111.",
                      "112222222111.",
                      "112333244441.",
                      "112333244441.",
                      "112222222111.",
                      "112222222111.",
                      "111111111111.",
                      ".............",
                  }));
  EXPECT_EQ(Joined(g_events), "draw 6 at -3,-3 clip 2,2,8,6 bg | draw 7 at -7,-3 clip 0,0,11,7 bg");
  ExpectContextRestored();
}

// The box is on layer 1. While the canvas draws layer 2, the box clears its rectangle to that
// layer's key colour 7 and draws no children. On its own layer it paints colour 4 and its child's
// colour 5.
TEST_F(ContainerPaintTest, LayeredAFilledContainerClearsAForeignLayerToTheKeyColourOnly) {
  app_->SetLayered(1);
  app_->layerCount = 2;
  surface_.surface.config.word[3] = 7;  // the layer's key colour
  box_->width = 6;
  box_->height = 3;
  box_->layer = 1;
  box_->background = BackgroundBlock{FILL_SOLID_FOREGROUND, 4, 4, 0};
  Probe* mine = Child(1, 1, 1, 2, 1);
  mine->layer = 1;
  mine->colour = 5;

  canvas_->currentLayer = 2;  // the test surface stands for every layer
  box_->SetLayerBackgroundInvalid(2, 1);
  box_->OnPaint(canvas_);
  std::vector<std::string> rows = surface_.Pixels();
  rows.resize(4);
  for (std::string& row : rows) {
    row.resize(7);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"777777.", "777777.", "777777.", "......."}));
  EXPECT_TRUE(g_events.empty());

  canvas_->currentLayer = 1;  // the test surface stands for every layer
  box_->SetLayerBackgroundInvalid(1, 1);
  box_->OnPaint(canvas_);
  rows = surface_.Pixels();
  rows.resize(4);
  for (std::string& row : rows) {
    row.resize(7);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"444444.", "455444.", "444444.", "......."}));
  // The child's layer background flag is still set after the paint.
  EXPECT_EQ(mine->IsLayerBackgroundInvalid(1), 1);
}

// With no target surface there is no key colour to read, so the fill settings stay exactly as set
// before the paint.
TEST_F(ContainerPaintTest, LayeredAForeignLayerWhoseSettingsCannotBeReadIsNotCleared) {
  app_->SetLayered(1);
  app_->layerCount = 2;
  box_->width = 6;
  box_->height = 3;
  box_->layer = 1;
  box_->background = BackgroundBlock{FILL_SOLID_FOREGROUND, 4, 4, 0};
  canvas_->currentLayer = 2;
  box_->SetLayerBackgroundInvalid(2, 1);
  // A context without its surface has no layer settings, so no key colour to clear to.
  constexpr uint32_t kUntouched = 0x123456;
  DcSetFill(&surface_.dc, FILL_NONE, kUntouched, kUntouched);
  surface_.dc.targetSurface = nullptr;
  box_->OnPaint(canvas_);
  surface_.dc.targetSurface = &surface_.surface;
  EXPECT_EQ(surface_.dc.fillBackgroundGiven, kUntouched) << "cleared to black";
  EXPECT_EQ(surface_.dc.fillPattern, FILL_NONE);
}

// Child 2's rectangle is in layer 2's list, so painting with the canvas on layer 1 draws nothing.
TEST_F(ContainerPaintTest, LayeredDirtyRectsOfTheCanvasLayerOnly) {
  app_->SetLayered(1);
  app_->layerCount = 2;
  Probe* one = Child(1, 0, 0, 10, 10);
  one->layer = 1;
  Probe* two = Child(2, 0, 0, 10, 10);
  two->layer = 2;
  two->Invalidate(nullptr, INVALIDATE_FOREGROUND);
  canvas_->currentLayer = 1;  // the test surface stands for every layer
  box_->OnPaint(canvas_);
  EXPECT_TRUE(g_events.empty());
  canvas_->currentLayer = 2;  // the test surface stands for every layer
  box_->OnPaint(canvas_);
  EXPECT_EQ(Joined(g_events), "draw 2 at 0,0 clip 0,0,9,9");
}

// AfterPaint moves paint state 1 to 2 and calls OnFirstPaint once on a child in state 1. A second
// call finds state 2 and reports nothing.
TEST_F(ContainerPaintTest, AfterPaintReportsTheFirstPaintOnceAndReachesTheChildren) {
  auto* inner = Child<RecordingContainer>(1, 0, 0, 5, 5);
  box_->paintState = 1;
  inner->paintState = 1;
  box_->AfterPaint();
  EXPECT_EQ(box_->paintState, 2);
  EXPECT_EQ(inner->paintState, 2);
  EXPECT_EQ(inner->Joined(), "OnFirstPaint");
  box_->AfterPaint();
  EXPECT_EQ(inner->Joined(), "OnFirstPaint");
}

// ---- records and state copies ---------------------------------------------------------------

TEST_F(ContainerTest, RecordCarriesBackgroundAndBlinkTimes) {
  // The record carries the background block and both blink times, which GetAttributes returns
  // unchanged.
  ContainerRecord record;
  record.type = TYPE_CONTAINER_BASE;
  record.id = 4;
  record.layer = 2;
  record.background = BackgroundBlock{-3, 0x112233, 0x445566, 9};
  record.blinkOnTime = 300;
  record.blinkOffTime = 200;
  ASSERT_EQ(box_->SetAttributes(&record), 1u);
  ContainerRecord out;
  box_->GetAttributes(&out);
  EXPECT_EQ(out.id, 4);
  EXPECT_EQ(out.background.fillPattern, -3);
  EXPECT_EQ(out.background.foreground, 0x112233u);
  EXPECT_EQ(out.background.background, 0x445566u);
  EXPECT_EQ(out.background.imageId, 9);
  EXPECT_EQ(out.blinkOnTime, 300u);
  EXPECT_EQ(out.blinkOffTime, 200u);

  // Layer 17 makes SetAttributes answer 0 and leaves every field as it was, including the blink on
  // time in the same record.
  record.layer = 17;
  record.blinkOnTime = 1;
  EXPECT_EQ(box_->SetAttributes(&record), 0u);
  EXPECT_EQ(box_->blinkOnTime, 300u);
}

// CopyTo carries the background, blink times and phase, the locale flag and both kinds of dirty
// lists.
TEST_F(ContainerTest, CopyThenAssignMergesDirtyListsAndKeepsChildrenAndLists) {
  box_->id = 3;
  box_->background = BackgroundBlock{-3, 1, 2, 3};
  box_->blinkOnTime = 11;
  box_->blinkOffTime = 22;
  box_->blinkPhase = 1;
  box_->localeChanged = 1;
  const Rect a{0, 0, 3, 3};
  DirtyRegionList_Add(&box_->dirtyList, &a, 2);
  DirtyRegionList_Add(&box_->layerDirtyLists[4], &a, 1);

  auto* record = Make<ContainerBase>();
  ASSERT_EQ(box_->CopyTo(*record), 1u);
  EXPECT_EQ(record->background.imageId, 3);
  EXPECT_EQ(record->blinkOffTime, 22u);
  EXPECT_EQ(record->dirtyList.count, 1u);
  EXPECT_EQ(record->layerDirtyLists[4].count, 1u);
  EXPECT_EQ(record->blinkPhase, 1);
  EXPECT_EQ(record->localeChanged, 1);

  auto* mirror = Make<ContainerBase>();
  Place(*mirror, 0, 0, 40, 40);
  Probe* kept = Child(9, 20, 20, 5, 5, kShown, mirror);
  auto* part = Child<PartBase>(8, 0, 0, 5, 5, kShown, mirror);
  mirror->RegisterBlinkPart(part);
  const Rect b{30, 30, 35, 35};
  DirtyRegionList_Add(&mirror->dirtyList, &b, 1);
  // Assign appends the record's dirty entries after the mirror's own, so the record's kind 2 is
  // second. The mirror keeps its children and its blink list.
  ASSERT_EQ(mirror->Assign(*record), 1u);
  EXPECT_EQ(mirror->dirtyList.count, 2u);
  EXPECT_EQ(mirror->dirtyList.kinds[1], 2u);
  EXPECT_EQ(mirror->layerDirtyLists[4].count, 1u);
  EXPECT_EQ(mirror->background.fillPattern, -3);
  EXPECT_EQ(mirror->blinkOnTime, 11u);
  EXPECT_EQ(mirror->FindChildById(9), kept);
  EXPECT_EQ(mirror->blinkList, part);

  // A damaged count from a client record stays bounded.
  record->dirtyList.count = 99;
  // A count of 99 read from the record is clamped so the list never exceeds its capacity.
  ASSERT_EQ(mirror->Assign(*record), 1u);
  EXPECT_LE(mirror->dirtyList.count, DIRTY_LIST_CAPACITY);

  Probe* plain = Make<Probe>();
  // A plain object is no container, so both directions answer 0 and the object is left unchanged.
  EXPECT_EQ(mirror->Assign(*plain), 0u);
  EXPECT_EQ(mirror->CopyTo(*plain), 0u);
  EXPECT_EQ(plain->id, 0);

  mirror->UnregisterBlinkPart(part);
  mirror->Destroy();
  GuiObject_Free(mirror);
  GuiObject_Free(record);
  EngineDelete(plain, 5, 0);
}

// A broadcast reaches every child and still answers -1.
TEST_F(ContainerTest, UnansweredMessagesGoToTheChildrenBottomUpUntilOneAnswers) {
  auto* a = Child<RecordingContainer>(1, 0, 0, 5, 5);
  auto* b = Child<RecordingContainer>(2, 0, 0, 5, 5);
  auto* c = Child<RecordingContainer>(3, 0, 0, 5, 5);
  EXPECT_EQ(box_->HandleMessage(MSG_VARIABLES_CHANGED_BROADCAST, 0, 0), -1);
  for (RecordingContainer* r : {a, b, c}) {
    EXPECT_EQ(r->Joined(), "OnVariablesChanged 0 0");
    r->calls.clear();
  }
  // A query goes bottom-up and stops at the first child that answers: a returns nothing, b answers
  // 6, and c is never asked.
  b->preQueryAnswer = 6;
  c->preQueryAnswer = 8;
  EXPECT_EQ(box_->HandleMessage(MSG_QUERY, 1, 2), 6);
  EXPECT_EQ(a->Joined(), "PreQuery 1 2");
  EXPECT_EQ(c->Joined(), "");
  EXPECT_EQ(box_->HandleMessage(MSG_NULL, 0, 0), -1);
}

// An equal copy of the current background changes nothing, so no redraw is requested.
TEST_F(ContainerTest, BackgroundChangesInvalidateOnlyWhenTheyChangeSomething) {
  BackgroundBlock same = box_->background;
  box_->SetBackground(&same);
  EXPECT_EQ(box_->NeedsRedraw(), 0);
  box_->SetBackground(box_->GetBackground());
  EXPECT_EQ(box_->NeedsRedraw(), 1);
  box_->Validate();
  // A different image id counts as a change and requests a redraw.
  same.imageId = 4;
  box_->SetBackground(&same);
  EXPECT_EQ(box_->NeedsRedraw(), 1);
  box_->Validate();
  // A null image returns null and does not mark the container for redraw.
  EXPECT_EQ(box_->SetBackgroundImage(nullptr), nullptr);
  EXPECT_EQ(box_->NeedsRedraw(), 0);
}

}  // namespace
