// The project's three screens: their children by table index, navigation, the bar of
// lamps and the two number displays of screen 0, screen 0's timer chain and step table
// on the virtual clock, screen 1's markers, and the logic state that outlives a screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_timer.h"
#include "host/project/project_data.h"
#include "host/project/project_screen0.h"
#include "host/project/project_screen1.h"
#include "host/project/project_screen2.h"
#include "tests/support/project_session.h"

namespace {

using testsupport::ProjectSession;

std::string Utf8(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    out += static_cast<char>(*text);
  }
  return out;
}

std::string Text(GuiObject* o) {
  auto* display = dynamic_cast<ImageTextPart*>(o);
  if (display == nullptr) {
    return "<no display>";
  }
  char16_t buffer[16] = {};
  display->GetText(buffer, 15);
  return Utf8(buffer);
}

// ---- the display texts ----------------------------------------------------------------

struct Formatted {
  uint16_t value;
  const char* decimal;
  const char* threeDigits;
};

TEST(ProjectDisplayText, DigitsBlanksAndPoint) {
  const Formatted kCases[] = {
      {1239, "123.9", "239"}, {1240, "124.0", "240"}, {5, "000.5", "  5"},
      {10, "001.0", " 10"},   {0, "000.0", "  0"},    {588, "058.8", "588"},
      {63, "006.3", " 63"},   {9999, "999.9", "999"}, {10000, "000.0", "  0"},
      {12345, "234.5", "345"}};
  for (const Formatted& c : kCases) {
    char16_t decimal[6];
    char16_t three[4];
    ProjectFormatDecimal(c.value, decimal);
    ProjectFormatThreeDigits(c.value, three);
    EXPECT_EQ(Utf8(decimal), c.decimal) << c.value;
    EXPECT_EQ(Utf8(three), c.threeDigits) << c.value;
  }
}

// ---- screens --------------------------------------------------------------------------

class ProjectScreensTest : public ProjectSession {
 protected:
  ProjectScreen0* Screen0() { return dynamic_cast<ProjectScreen0*>(Screen()); }
  ProjectScreen1* Screen1() { return dynamic_cast<ProjectScreen1*>(Screen()); }
  GuiObject* Child(uint16_t childId) {
    auto* screen = dynamic_cast<ContainerBase*>(Screen());
    return screen != nullptr ? screen->FindChildById(childId) : nullptr;
  }
  int LampState(uint16_t childId) {
    auto* lamp = dynamic_cast<LampPart*>(Child(childId));
    return lamp != nullptr ? lamp->GetState() : -1;
  }
  bool Shown(uint16_t childId) {
    GuiObject* o = Child(childId);
    return o != nullptr && o->IsVisible() == 1;
  }
  std::vector<int> Bar() {
    std::vector<int> states;
    for (uint16_t childId = 2; childId <= 9; ++childId) {
      states.push_back(LampState(childId));
    }
    return states;
  }
  // Messages taken from the queue since the last call.
  std::vector<EngineMessage> Taken() {
    std::vector<EngineMessage> out = taken_;
    taken_.clear();
    return out;
  }
  // Screen 0's chain has shown everything after timer 9 (6540 ms after the open).
  static constexpr uint32_t kChainDone = 6600;
};

TEST_F(ProjectScreensTest, ChildrenByIndexFollowTheTable) {
  const uint16_t counts[] = {36, 21, 4};
  for (uint16_t n = 0; n < 3; ++n) {
    if (n != 0) {
      ASSERT_EQ(app_->OpenScreen(n), 1);
    }
    auto* screen = dynamic_cast<ContainerBase*>(Screen());
    ASSERT_NE(screen, nullptr);
    size_t count = 0;
    const ProjectChildEntry* table = ProjectChildTable(n, &count);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(count + 1, counts[n]);
    EXPECT_EQ(screen->GetChildByIndex(0), nullptr);
    EXPECT_EQ(screen->GetChildByIndex(counts[n]), nullptr);
    EXPECT_EQ(screen->GetChildByIndex(0xFFFF), nullptr);
    // Table order is z-order: the child list holds the children in index order.
    ValueList* list = screen->GetChildList();
    ValueListNode* node = ObjectList_FirstNode(list);
    GuiObject* listed = nullptr;
    for (uint16_t k = 1; k < counts[n]; ++k) {
      GuiObject* child = screen->GetChildByIndex(k);
      ASSERT_NE(child, nullptr) << "screen " << n << " index " << k;
      EXPECT_EQ(child->GetId(), table[k].record->id);
      EXPECT_EQ(child->GetType(), table[k].record->type);
      EXPECT_EQ(child->GetParent(), screen);
      node = ObjectList_Next(list, node, &listed);
      EXPECT_EQ(listed, child) << "index " << k;
    }
    EXPECT_EQ(ObjectList_Next(list, node, &listed), nullptr);
  }
}

// A child that cannot be made is logged and left out; the rest are made.
TEST_F(ProjectScreensTest, ChildThatCannotBeMadeIsLeftOut) {
  app_->SetPool(2, 0);
  auto* screen = dynamic_cast<ProjectScreen2*>(ProjectScreen2_Create());
  ASSERT_NE(screen, nullptr);
  screen->SetPool(2, 0);
  // Take every free byte of pool 2.
  std::vector<void*> filler;
  for (uint32_t size = 16384; size >= 12; size /= 2) {
    while (void* p = PortPoolAlloc(2, 0, size)) {
      filler.push_back(p);
    }
  }
  log_.Clear();
  EXPECT_EQ(screen->CreateChildren(), 1);
  EXPECT_EQ(log_.CountContaining("left out"), 3u);
  for (uint16_t k = 0; k < 4; ++k) {
    EXPECT_EQ(screen->GetChildByIndex(k), nullptr);
  }
  EXPECT_EQ(ObjectList_Count(screen->GetChildList()), 0);
  for (void* p : filler) {
    PortPoolFree(2, 0, p);
  }
  // With room again the same screen gets its children.
  EXPECT_EQ(screen->CreateChildren(), 1);
  EXPECT_NE(screen->GetChildByIndex(1), nullptr);
  screen->Destroy();
  GuiObject_Free(screen);
}

struct Navigation {
  uint16_t screen;
  uint16_t button;
  uint32_t code;
  uintptr_t p1;
};

TEST_F(ProjectScreensTest, NavigationPostsAsTheTableSays) {
  const Navigation kRows[] = {
      {0, 33, MSG_CHANGE_SCREEN, 2}, {0, 34, MSG_CHANGE_SCREEN, 1}, {0, 35, MSG_CHANGE_SCREEN, 1},
      {1, 33, MSG_CHANGE_SCREEN, 2}, {1, 34, MSG_CHANGE_SCREEN, 0}, {1, 35, MSG_CHANGE_SCREEN, 0},
      {2, 53, MSG_QUIT, 0}};
  for (const Navigation& row : kRows) {
    SCOPED_TRACE(testing::Message() << "screen " << row.screen << " button " << row.button);
    quit_ = false;
    ASSERT_EQ(app_->OpenScreen(row.screen), 1);
    Drain();
    GuiObject* screen = Screen();
    // Other notifications, and clicks of children that are not buttons, are not handled.
    EXPECT_EQ(screen->OnNotify(NOTIFY_PRESSED, row.button, 0, 0), -1);
    EXPECT_EQ(screen->OnNotify(NOTIFY_CLICKED, 1, 0, 0), -1);
    EXPECT_EQ(PortQueuePendingCount(), 0u);
    EXPECT_EQ(screen->OnNotify(NOTIFY_CLICKED, row.button, 0, 0), 1);
    ASSERT_EQ(PortQueuePendingCount(), 1u);
    EngineMessage m;
    ASSERT_EQ(PortMsgGet(&m, 0), 1);
    EXPECT_EQ(m.code, row.code);
    EXPECT_EQ(m.p1, row.p1);
    EXPECT_EQ(m.p2, 0u);
    if (row.code == MSG_QUIT) {
      EXPECT_EQ(m.target, nullptr);
      continue;
    }
    EXPECT_EQ(m.target, app_);
    // Handled after the notification: the switch happens then.
    app_->DispatchMessage(&m);
    EXPECT_EQ(ScreenType(), TYPE_PROJECT_SCREEN + row.p1);
  }
}

// The buttons as a person uses them: a click on 34 of screen 0 goes to screen 1, 33 to
// screen 2, 53 ends the program.
TEST_F(ProjectScreensTest, ClicksWalkThroughTheScreensToTheEnd) {
  Advance(kChainDone);
  Click(597, 453);  // button 34
  EXPECT_EQ(ScreenType(), TYPE_PROJECT_SCREEN1);
  Click(730, 453);  // button 33
  EXPECT_EQ(ScreenType(), TYPE_PROJECT_SCREEN2);
  EXPECT_FALSE(quit_);
  Click(730, 453);  // button 53
  EXPECT_TRUE(quit_);
}

// ---- screen 0 -------------------------------------------------------------------------

TEST_F(ProjectScreensTest, BarOfEightLamps) {
  ProjectScreen0* screen = Screen0();
  ASSERT_NE(screen, nullptr);
  struct Step {
    uint16_t value;
    std::vector<int> states;
  };
  const Step kSteps[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},   {2, {1, 0, 0, 0, 0, 0, 0, 0}},
      {10, {5, 0, 0, 0, 0, 0, 0, 0}},  {12, {5, 1, 0, 0, 0, 0, 0, 0}},
      {11, {5, 1, 0, 0, 0, 0, 0, 0}},  {47, {5, 5, 5, 5, 3, 0, 0, 0}},
      {80, {5, 5, 5, 5, 5, 5, 5, 5}},  {81, {5, 5, 5, 5, 5, 5, 5, 5}},
      {71, {5, 5, 5, 5, 5, 5, 5, 5}},  {72, {5, 5, 5, 5, 5, 5, 5, 1}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const Step& step : kSteps) {
    screen->ShowBar(step.value);
    EXPECT_EQ(Bar(), step.states) << "value " << step.value;
  }
}

TEST_F(ProjectScreensTest, ChainShowsEverythingInTurn) {
  // Hidden from the open until timer 2 fires after 1500 ms.
  for (uint16_t childId = 1; childId <= 32; ++childId) {
    EXPECT_FALSE(Shown(childId)) << childId;
  }
  Advance(1490);
  for (uint16_t childId = 1; childId <= 32; ++childId) {
    EXPECT_FALSE(Shown(childId)) << childId;
  }
  Advance(10);
  const std::vector<uint16_t> first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 18, 19, 20, 21, 22, 29};
  for (uint16_t childId = 1; childId <= 32; ++childId) {
    const bool listed = std::find(first.begin(), first.end(), childId) != first.end();
    EXPECT_EQ(Shown(childId), listed) << childId;
  }
  GuiObject* screen = Screen();
  EXPECT_EQ(PortTimerSlotOf(screen, 2), -1);
  EXPECT_GE(PortTimerSlotOf(screen, 3), 0);

  // The rising sweep: 400 ms, then one step every 30 ms.
  Advance(400 + 30 * 10);
  EXPECT_EQ(Bar(), (std::vector<int>{5, 5, 0, 0, 0, 0, 0, 0}));  // value 20
  EXPECT_EQ(ProjectScreen0State().rising, 10);

  // Timer 8's end shows the rest and both displays.
  Advance(kChainDone - 1500 - 700);
  EXPECT_EQ(ProjectScreen0State().rising, 0);
  EXPECT_EQ(ProjectScreen0State().falling, 40);
  EXPECT_EQ(ProjectScreen0State().settle, 0);
  for (uint16_t childId : std::vector<uint16_t>{16, 17, 28, 26, 27, 24, 32, 25, 31, 10, 11, 23}) {
    EXPECT_TRUE(Shown(childId)) << childId;
  }
  for (uint16_t childId : std::vector<uint16_t>{19, 20, 21, 22, 29}) {
    EXPECT_FALSE(Shown(childId)) << childId;
  }
  EXPECT_EQ(LampState(16), 6);
  EXPECT_EQ(LampState(17), 2);
  EXPECT_EQ(Text(Child(32)), "123.9");
  for (uint16_t n = 2; n <= 9; ++n) {
    EXPECT_EQ(PortTimerSlotOf(screen, n), -1) << n;
  }
  EXPECT_GE(PortTimerSlotOf(screen, 10), 0);
  EXPECT_GE(PortTimerSlotOf(screen, 11), 0);
}

// Timer 10 walks the step table: each expiry shows one step on the bar, the three-digit
// display, lamps 28, 30, 18 and 23, and display 10's table.
TEST_F(ProjectScreensTest, StepTableDrivesTheGauge) {
  Advance(kChainDone);
  ProjectScreen0Logic& logic = ProjectScreen0State();
  ASSERT_GT(logic.stepIndex, 0);
  auto* display = dynamic_cast<ImageTextPart*>(Child(10));
  ASSERT_NE(display, nullptr);
  int checked = 0;
  int high = 0;
  for (int i = 0; i < 700; ++i) {
    Advance(50);
    const size_t shown = logic.stepIndex == 0 ? PROJECT_STEP_COUNT - 1 : logic.stepIndex - 1u;
    const ProjectStep& step = kProjectSteps[shown];
    char16_t three[4];
    ProjectFormatThreeDigits(step.displayValue, three);
    ASSERT_EQ(Text(display), Utf8(three)) << "step " << shown;
    ASSERT_EQ(LampState(28), step.state & 0xFF) << "step " << shown;
    ASSERT_EQ(Shown(30), (step.visibleD & 0xFF) == 1) << "step " << shown;
    ASSERT_EQ(Shown(18), (step.visibleE & 0xFF) == 1) << "step " << shown;
    const bool isHigh = step.displayValue > 60;
    ASSERT_EQ(LampState(23), isHigh ? 1 : 0) << "step " << shown;
    ASSERT_EQ(display->GetTable(), isHigh ? 3 : 1) << "step " << shown;
    high += isHigh ? 1 : 0;
    ++checked;
  }
  EXPECT_EQ(checked, 700);  // more than one cycle: the index wrapped
  EXPECT_GT(high, 0);
}

bool SameStep(const ProjectStep& a, const ProjectStep& b) {
  return a.barValue == b.barValue && a.displayValue == b.displayValue &&
         (a.state & 0xFF) == (b.state & 0xFF) && (a.visibleD & 0xFF) == (b.visibleD & 0xFF) &&
         (a.visibleE & 0xFF) == (b.visibleE & 0xFF);
}

// A step that shows what the step before it showed (and no decimal refresh between)
// changes nothing on the screen, with either of display 10's tables: nothing is
// invalidated, so no paint pass runs and no change cycle goes to the clients.
TEST_F(ProjectScreensTest, ARepeatedStepPaintsNothing) {
  Advance(kChainDone);
  ProjectScreen0Logic& logic = ProjectScreen0State();
  ASSERT_GT(logic.stepIndex, 0);
  const auto shownStep = [&logic] {
    return logic.stepIndex == 0 ? PROJECT_STEP_COUNT - 1 : logic.stepIndex - 1u;
  };
  size_t before = shownStep();
  uint16_t counterBefore = logic.decimalCounter;
  int repeated = 0;
  int repeatedHigh = 0;
  std::vector<size_t> painted;  // repeated steps that still painted
  Taken();
  for (int i = 0; i < 700; ++i) {
    Advance(50);
    const size_t shown = shownStep();
    const std::vector<EngineMessage> taken = Taken();
    const auto paints = std::count_if(taken.begin(), taken.end(),
                                      [](const EngineMessage& m) { return m.code == MSG_PAINT; });
    if (SameStep(kProjectSteps[before], kProjectSteps[shown]) &&
        logic.decimalCounter == counterBefore) {
      ++repeated;
      repeatedHigh += kProjectSteps[shown].displayValue > 60 ? 1 : 0;
      if (paints != 0) {
        painted.push_back(shown);
      }
    }
    before = shown;
    counterBefore = logic.decimalCounter;
  }
  EXPECT_EQ(painted, std::vector<size_t>{}) << "of " << repeated << " repeated steps";
  EXPECT_GT(repeated, 0);
  EXPECT_GT(repeatedHigh, 0);
}

TEST_F(ProjectScreensTest, DecimalCounterCountsOnlyHighSteps) {
  Advance(kChainDone);
  ProjectScreen0* screen = Screen0();
  ASSERT_NE(screen, nullptr);
  ProjectScreen0Logic& logic = ProjectScreen0State();
  // Entry 0 is low (b = 0), and some entry is high.
  uint16_t highIndex = 0;
  for (uint16_t i = 0; i < PROJECT_STEP_COUNT; ++i) {
    if (kProjectSteps[i].displayValue >= 50) {
      highIndex = i;
      break;
    }
  }
  ASSERT_NE(highIndex, 0);
  logic.stepIndex = 0;
  screen->AfterTimer(11);
  EXPECT_EQ(logic.decimalCounter, 1239);
  logic.stepIndex = highIndex;
  screen->AfterTimer(11);
  EXPECT_EQ(logic.decimalCounter, 1240);
  EXPECT_EQ(Text(Child(32)), "123.9");  // shown before the count goes up
  screen->AfterTimer(11);
  EXPECT_EQ(Text(Child(32)), "124.0");
  EXPECT_EQ(logic.decimalCounter, 1241);
}

// Switching away stops every timer of the old screen: none of its messages is taken
// after the switch.
TEST_F(ProjectScreensTest, NoOldScreenTimerAfterASwitch) {
  Advance(kChainDone + 5000);
  GuiObject* old = Screen();
  EXPECT_GE(PortTimerSlotOf(old, 10), 0);
  Send(MSG_CHANGE_SCREEN, 1, 0);
  GuiObject* now = Screen();
  ASSERT_NE(now, old);
  for (uint16_t n = 2; n <= 13; ++n) {
    EXPECT_EQ(PortTimerSlotOf(old, n), -1) << n;
  }
  Taken();
  Advance(6000);
  int markerSteps = 0;
  for (const EngineMessage& m : Taken()) {
    if (m.code == MSG_TIMER) {
      EXPECT_NE(m.target, old) << "timer " << m.p1;
      markerSteps += m.target == now && m.p1 == ProjectScreen1::kTimer ? 1 : 0;
    }
  }
  EXPECT_EQ(markerSteps, 20);
}

// The logic state is the program's: screen 0 opened again starts its chain over
// (everything hidden for 1500 ms, step 0) but keeps the decimal counter.
TEST_F(ProjectScreensTest, ReopenedScreenZeroKeepsTheCounter) {
  Advance(kChainDone);
  ProjectScreen0Logic& logic = ProjectScreen0State();
  logic.decimalCounter = 1300;
  Send(MSG_CHANGE_SCREEN, 1, 0);
  EXPECT_EQ(logic.owner, nullptr);
  Advance(1000);
  Send(MSG_CHANGE_SCREEN, 0, 0);
  EXPECT_EQ(logic.owner, Screen0());
  EXPECT_EQ(logic.stepIndex, 0);
  EXPECT_EQ(logic.decimalCounter, 1300);
  Advance(1490);
  for (uint16_t childId = 1; childId <= 32; ++childId) {
    EXPECT_FALSE(Shown(childId)) << childId;
  }
  Advance(kChainDone - 1490);
  EXPECT_TRUE(Shown(32));
  EXPECT_EQ(Text(Child(32)), "130.0");
}

// Opening screen 0 while it is the current one restarts it; the old instance's
// references are not the new one's.
TEST_F(ProjectScreensTest, RestartedScreenZeroUsesItsOwnChildren) {
  Advance(kChainDone);
  GuiObject* old = Screen();
  ASSERT_EQ(app_->OpenScreen(0), 1);
  ProjectScreen0* now = Screen0();
  ASSERT_NE(now, old);
  EXPECT_EQ(ProjectScreen0State().owner, now);
  for (uint16_t childId = 1; childId <= 32; ++childId) {
    EXPECT_EQ(ProjectScreen0State().children[childId], now->FindChildById(childId)) << childId;
  }
  Advance(kChainDone);
  EXPECT_TRUE(Shown(32));
}

// ---- screen 1 -------------------------------------------------------------------------

TEST_F(ProjectScreensTest, MarkersRunUpAndBack) {
  Send(MSG_CHANGE_SCREEN, 1, 0);
  ProjectScreen1* screen = Screen1();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(LampState(50), 3);
  GuiObject* left = Child(51);
  GuiObject* right = Child(52);
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  // Expected indices: 1 .. 29, 27 .. 0, 1, 2, ...
  std::vector<int> expected;
  for (int i = 1; i <= 29; ++i) expected.push_back(i);
  for (int i = 27; i >= 0; --i) expected.push_back(i);
  for (int i = 1; i <= 3; ++i) expected.push_back(i);
  std::vector<int> seen;
  for (size_t step = 0; step < expected.size(); ++step) {
    Advance(300);
    const int index = ProjectScreen1State().positionIndex;
    seen.push_back(index);
    const int16_t y = kProjectPolygonY[index];
    ASSERT_EQ(left->GetX(), kProjectPolygon51X[index]) << "step " << step;
    ASSERT_EQ(right->GetX(), kProjectPolygon52X[index]) << "step " << step;
    ASSERT_EQ(left->GetY(), y);
    ASSERT_EQ(right->GetY(), y);
    char16_t text[6];
    ProjectFormatDecimal(static_cast<uint16_t>(2 * (326 - y)), text);
    ASSERT_EQ(Text(Child(39)), Utf8(text)) << "step " << step;
  }
  EXPECT_EQ(seen, expected);
  // The turning points as the screen shows them.
  const std::vector<int> top(seen.begin() + 26, seen.begin() + 31);
  EXPECT_EQ(top, (std::vector<int>{27, 28, 29, 27, 26}));
  const std::vector<int> bottom(seen.end() - 5, seen.end() - 1);
  EXPECT_EQ(bottom, (std::vector<int>{1, 0, 1, 2}));
  // Position 0 is y = 32, shown as 058.8.
  Screen1()->AfterTimer(0);  // another timer number changes nothing
  ProjectScreen1State().positionIndex = 1;
  ProjectScreen1State().direction = 0;
  screen->AfterTimer(ProjectScreen1::kTimer);
  EXPECT_EQ(left->GetX(), 275);
  EXPECT_EQ(left->GetY(), 32);
  EXPECT_EQ(right->GetX(), 505);
  EXPECT_EQ(Text(Child(39)), "058.8");
}

TEST_F(ProjectScreensTest, ScreenOneStopsItsTimerWhenClosed) {
  Send(MSG_CHANGE_SCREEN, 1, 0);
  GuiObject* one = Screen();
  EXPECT_GE(PortTimerSlotOf(one, ProjectScreen1::kTimer), 0);
  Advance(900);
  EXPECT_EQ(ProjectScreen1State().positionIndex, 3);
  Send(MSG_CHANGE_SCREEN, 2, 0);
  EXPECT_EQ(PortTimerSlotOf(one, ProjectScreen1::kTimer), -1);
  EXPECT_EQ(ProjectScreen1State().owner, nullptr);
  // Opened again it starts from position 0 going up.
  Send(MSG_CHANGE_SCREEN, 1, 0);
  EXPECT_EQ(ProjectScreen1State().positionIndex, 0);
  EXPECT_EQ(ProjectScreen1State().direction, 1);
  Advance(300);
  EXPECT_EQ(ProjectScreen1State().positionIndex, 1);
}

// MSG_NULL is nobody's: the screens answer -1 at once.
TEST_F(ProjectScreensTest, NullMessageIsNotHandled) {
  for (uint16_t n = 0; n < 3; ++n) {
    ASSERT_EQ(app_->OpenScreen(n), 1);
    EXPECT_EQ(Screen()->HandleMessage(MSG_NULL, 0, 0), -1);
  }
}

}  // namespace
