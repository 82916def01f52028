/*
 * Tests the animated application: its frame rate and period, the animation ticks it hands to
 * tick-list objects before each system tick, the shared system timer, pointer routing, work
 * surfaces, and stopping and starting again. The fixture brings up a 64 x 48 headless display,
 * optionally the two work surfaces, and an application at 25 frames a second. Tests drive time
 * with desktop::ClockAdvance and call OnTimer directly, or let the port's timers post messages
 * that are then dispatched. TearDown unregisters and frees the ticker before destroying the
 * application, and skips the destroy when a test has set app to null after stopping it.
 */
#include "engine/objects/animated_application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "desktop/clock.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/animated_screen.h"
#include "engine/objects/canvas.h"
#include "engine/objects/host_api.h"
#include "engine/objects/part_base.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/headless_display.h"
#include "tests/support/part_harness.h"
#include "tests/support/animation_fixture.h"
#include "tests/support/recording_object.h"
#include "tests/support/scripted_animation.h"

namespace {

using testsupport::EngineFixture;
using testsupport::Frame;
using testsupport::End;
using testsupport::NotedScreen;
using testsupport::ScriptedAnimation;
using testsupport::Place;
using testsupport::RecordingObject;

// Visible and enabled; the modal press case with only OBJ_FLAG_VISIBLE is the disabled frame.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
// Count(kFrameTick) counts the animation ticks a tick object got, apart from the system tick.
constexpr uint16_t kFrameTick = TIMER_ANIMATION_FRAME;

// The 64 x 48 size matches the headless display, so the pop-up stack covers 0..63 by 0..47; a
// frameRate of 0 is tested as refused.
AnimatedApplicationRecord StartRecord(uint8_t frameRate) {
  AnimatedApplicationRecord r;
  r.type = TYPE_GUI_SYSTEM;
  r.id = 1;
  r.width = 64;
  r.height = 48;
  r.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_POINTER_BLOCKING;
  r.background.fillPattern = BACKGROUND_NO_FILL;
  r.layerCount = 1;
  r.tickPeriod = 10;
  r.frameRate = frameRate;
  return r;
}

// A frame that notes the presses it gets and answers them as told.
class PressFrame : public WindowFrame {
 public:
  // Each press is stored as the packed point OnPointerDown receives, already made local to the
  // frame.
  std::vector<uint32_t> presses;  // packed local points
  // Returned from every press; the routing tests leave it at 1.
  uint32_t answer = 1;
  uint32_t OnPointerDown(uint32_t, uint32_t point) override {
    presses.push_back(point);
    return answer;
  }
};

// An application class whose own OnTimer does nothing: the host still reaches the
// animated application's tick through AnimationOnTimer.
class QuietApplication : public AnimatedApplication {
 public:
  // Hides the base OnTimer entirely, so only AnimationOnTimer can still reach the animation tick.
  void OnTimer(uint16_t) override {}
};

// A project's application: its factory makes scripted animation objects keyed by the
// record's target id.
class FactoryApplication : public AnimatedApplication {
 public:
  // Calls the base first, which adopts the given pool, then makes an object only for
  // TYPE_ANIMATION_OBJECT with a record; anything else answers null.
  AnimationObject* CreateAnimationObject(uint16_t typeCode, const AnimationRecord* record,
                                         uint16_t word1, uint16_t word2, uint8_t poolId,
                                         uint8_t subPoolId) override {
    AnimatedApplication::CreateAnimationObject(typeCode, record, word1, word2, poolId,
                                               subPoolId);
    if (typeCode != TYPE_ANIMATION_OBJECT || record == nullptr) {
      return nullptr;
    }
    ScriptedAnimation* o = testsupport::MakeScriptedAnimation(
        static_cast<uint16_t>(record->targetId), poolId, subPoolId);
    // script is applied to each new object, so every animation the screen creates runs the same
    // steps.
    if (o != nullptr && script) {
      script(*o);
    }
    return o;
  }
  // Set after Start; objects made before it is set are left unscripted.
  std::function<void(ScriptedAnimation&)> script;
};

class AnimatedApplicationTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(64, 48, &tables_));
    // Read here, so a derived fixture must set withWorkSurfaces_ before it calls this SetUp.
    if (withWorkSurfaces_) {
      ASSERT_EQ(PortWorkSurfacesCreate(), 1);
    }
    // 25 frames a second: framePeriod 40 ms, which the tick tables below assume.
    Start<AnimatedApplication>(25);
  }
  void TearDown() override {
    // The ticker is taken off the tick list while the application still exists, and only then
    // destroyed and freed.
    if (ticker_ != nullptr) {
      app->UnregisterTickObject(ticker_);
      ticker_->Destroy();
      GuiObject_Free(ticker_);
      ticker_ = nullptr;
    }
    if (app != nullptr) {
      app->Destroy();
    }
    app = nullptr;
    EngineFixture::TearDown();
    // The display stops only after the engine fixture has torn down its objects.
    testsupport::StopHeadlessDisplay();
  }

  template <class T = AnimatedApplication>
  T* Start(uint8_t frameRate) {
    // app is set before SetAttributes and Attach, so a failed expectation still leaves TearDown
    // something to destroy.
    T* made = ApplicationConstruct<T>();
    app = made;
    app_ = made;
    const AnimatedApplicationRecord r = StartRecord(frameRate);
    // Both calls must answer 1; Attach with no parent is how the application starts here.
    EXPECT_EQ(app->SetAttributes(&r), 1u);
    EXPECT_EQ(app->Attach(nullptr), 1u);
    return made;
  }

  // A tick-list object that notes every timer it gets.
  RecordingObject* Ticker() {
    // Made once per test: id 9, one pixel, registered with the application so every timer it gets
    // is recorded.
    if (ticker_ == nullptr) {
      ticker_ = Make<RecordingObject>();
      ticker_->id = 9;
      Place(*ticker_, 0, 0, 1, 1);
      app->RegisterTickObject(ticker_);
    }
    return ticker_;
  }
  long Count(uint16_t number) {
    // Matches whole call strings, so "OnTimer 1" does not count "OnTimer 10".
    const std::string text = "OnTimer " + std::to_string(number);
    return std::count(ticker_->calls.begin(), ticker_->calls.end(), text);
  }

  // Frees the current application and answers every pool's free size.
  std::vector<uint32_t> Stop() {
    // After Destroy, app still holds the pointer; tests that stop this way set app to null so
    // TearDown does not destroy again.
    app->Destroy();
    std::vector<uint32_t> sizes;
    for (uint16_t p : Pools()) {
      // Each Pools() entry packs the pool id in its high byte and the sub-pool in its low byte.
      sizes.push_back(PoolFree(static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p & 0xFF)));
    }
    return sizes;
  }

  // Only NoWorkSurfaceTest clears it.
  bool withWorkSurfaces_ = true;
  testsupport::PartTables tables_;
  AnimatedApplication* app = nullptr;
  RecordingObject* ticker_ = nullptr;
};

// ---- with an animated screen ------------------------------------------------------------

// A factory application whose current screen plays one part animation (id 1) and, in
// its pop-up stack, one window animation; the screen's set ends after three steps.
class AnimatedSessionTest : public AnimatedApplicationTest {
 protected:
  // The default application from the base SetUp is destroyed and replaced with the factory one;
  // the animation log is emptied so earlier objects leave no entries.
  void SetUp() override {
    AnimatedApplicationTest::SetUp();
    testsupport::g_animationLog.clear();
    app->Destroy();
    factory = Start<FactoryApplication>(25);
    factory->script = [](ScriptedAnimation& o) {
      // Three steps: the second raises a picture event and the third ends the set.
      o.steps = {0, ANIMATION_EVENT_PICTURE, ANIMATION_EVENT_END};
    };
    // One record aimed at target id 1, the id of the part OpenScreen adds.
    records = testsupport::Records({{1}});
    // The set's timing mode; selecting the set gives the application mode 2.
    entry.timingMode = 2;
    entry.records = records.data();
    screen = OpenScreen();
  }
  void TearDown() override {
    AnimatedApplicationTest::TearDown();
    testsupport::g_animationLog.clear();
  }

  // The screen, current and on the tick list, with its set selected; the application
  // frees it when it stops.
  NotedScreen* OpenScreen() {
    // Screen and part both come from pool 6, sub-pool 0; the part is linked both ways (parent and
    // child list) before the table is set.
    auto* made = EngineNew<NotedScreen>(6, 0);
    EXPECT_NE(made, nullptr);
    made->SetPool(6, 0);
    Place(*made, 0, 0, 64, 48);
    GuiObject* part = EngineNew<GuiObject>(6, 0);
    part->SetPool(6, 0);
    part->id = 1;
    Place(*part, 0, 0, 10, 10);
    part->parent = made;
    made->AddChild(part);
    made->SetAnimationTable(&entry, 1);
    EXPECT_EQ(made->Attach(factory), 1u);
    factory->SetCurrentScreen(made);
    // Selecting set 0 must succeed before Start can play it.
    EXPECT_EQ(made->SelectAnimationSet(0), ANIMATION_DONE);
    return made;
  }

  // What the port's timers posted, dispatched, after the clock moved on.
  void Run(uint64_t ms) {
    // The clock moves first, so PortTimerTick sees the timers as due; every message they posted is
    // then dispatched through the factory.
    desktop::ClockAdvance(ms);
    PortTimerTick();
    EngineMessage msg;
    while (PortMsgGet(&msg, 0) == 1) {
      factory->DispatchMessage(&msg);
    }
  }

  FactoryApplication* factory = nullptr;
  std::vector<AnimationRecord> records;
  AnimationTableEntry entry;
  NotedScreen* screen = nullptr;
};

using Notes = std::vector<testsupport::AnimationNote>;

TEST_F(AnimatedSessionTest, APlayingSetGetsItsTicksWithoutABlinkingPart) {
  EXPECT_EQ(factory->GetTimingMode(), 2);  // the set's
  // No system tick is held before the set starts.
  EXPECT_EQ(PortTimerSlotOf(factory, TIMER_SYSTEM_TICK), -1);
  ASSERT_EQ(screen->Start(), ANIMATION_DONE);
  EXPECT_EQ(factory->GetRunningAnimations(), 1u);
  EXPECT_GE(PortTimerSlotOf(factory, TIMER_SYSTEM_TICK), 0);
  // Each Run is one 40 ms frame period, four frames in all.
  for (int i = 0; i < 4; ++i) {
    Run(40);
  }
  // The end is reported a tick after the step that reached it; then the tick stops.
  EXPECT_EQ(screen->notes, (Notes{Frame(1, 0), Frame(2, 0), Frame(3, 1), Frame(4, 0),
                                  End(4, 0)}));
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_ENDED);
  EXPECT_EQ(factory->GetRunningAnimations(), 0u);
  // With the set ended, the last running animation is removed and the system tick slot released.
  EXPECT_EQ(PortTimerSlotOf(factory, TIMER_SYSTEM_TICK), -1);
}

TEST_F(AnimatedSessionTest, TheHostResumesAPausedScreenWithOneFrameAndRestoresTheMode) {
  ASSERT_EQ(screen->Start(), ANIMATION_DONE);
  // The first toggle pauses a playing screen.
  EXPECT_EQ(GuiHostApi_TogglePauseAnimations(screen), ANIMATION_DONE);
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PAUSED);
  screen->notes.clear();
  // A period on the clock: the resume runs exactly one animation tick.
  desktop::ClockAdvance(200);
  EXPECT_EQ(GuiHostApi_TogglePauseAnimations(screen), ANIMATION_DONE);
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PLAYING);
  EXPECT_EQ(screen->notes, (Notes{Frame(2, 0)}));
  EXPECT_EQ(factory->GetTimingMode(), 2);
  // A step on a paused screen: one frame, paused again.
  screen->Pause();
  screen->notes.clear();
  EXPECT_EQ(GuiHostApi_StepAnimations(screen), ANIMATION_DONE);
  EXPECT_EQ(screen->notes, (Notes{Frame(3, 1)}));
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PAUSED);
  EXPECT_EQ(factory->GetTimingMode(), 2);
}

TEST_F(AnimatedSessionTest, StartStopStartWithAnimationsLeavesThePoolsAsAfterTheFirstStop) {
  auto session = [&](bool first) {
    if (!first) {
      factory = Start<FactoryApplication>(25);
      screen = OpenScreen();
    }
    // A window open with its animation, and the set playing, when the engine stops.
    auto* frame = Make<PressFrame>();
    EXPECT_NE(frame, nullptr);
    Place(*frame, 5, 5, 20, 20);
    EXPECT_EQ(factory->AddPopup(frame), 1u);
    ScriptedAnimation* windowAnimation = testsupport::MakeScriptedAnimation(0x6001, 7, 0);
    EXPECT_NE(windowAnimation, nullptr);
    factory->animatedWindow.AddAnimation(windowAnimation);
    EXPECT_EQ(screen->Start(), ANIMATION_DONE);
    // Emptied just before Stop, so the log holds only the releases: the window animation's before
    // the screen's.
    testsupport::g_animationLog.clear();
    const std::vector<uint32_t> sizes = Stop();
    EXPECT_EQ(testsupport::AnimationLogJoined(), std::to_string(0x6001) + " Release | 1 Release");
    return sizes;
  };
  const std::vector<uint32_t> first = session(true);
  // Stopping empties the animated stack's animation list.
  EXPECT_EQ(factory->animatedWindow.animations, nullptr);
  const std::vector<uint32_t> second = session(false);
  // Equal free sizes in every pool: the second session returned exactly what the first did.
  EXPECT_EQ(second, first);
  app = nullptr;  // stopped already
}

// ---- the frame clock --------------------------------------------------------------------

struct RateCase {
  const char* name;
  uint8_t rate;
  // The period SetFrameRate answers and framePeriod keeps.
  uint32_t period;  // answered and kept
  uint8_t kept;     // the rate afterwards
};

class FrameRateTest : public AnimatedApplicationTest,
                      public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameRateTest, PeriodIsASecondByTheRateAndRateZeroIsRefused) {
  const RateCase& c = GetParam();
  log_.Clear();
  // The period is 1000 ms divided by the rate, truncated: 3 gives 333, 255 gives 3.
  EXPECT_EQ(app->SetFrameRate(c.rate), c.period);
  EXPECT_EQ(app->GetFrameRate(), c.kept);
  EXPECT_EQ(app->framePeriod, c.period);
  // Rate 0 is refused and logged, keeping 25 and 40.
  EXPECT_EQ(log_.CountContaining("rate 0 refused"), c.rate == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRateTest,
                         ::testing::Values(RateCase{"r25", 25, 40, 25},
                                           RateCase{"r3", 3, 333, 3},
                                           RateCase{"r255", 255, 3, 255},
                                           RateCase{"r0", 0, 40, 25}),
                         testsupport::CaseName{});

// The pop-up stack is the application's animatedWindow, a z-order container whose parent is the
// application.
TEST_F(AnimatedApplicationTest, TheRecordGivesTheRateAndTheStackCoversTheScreen) {
  EXPECT_EQ(app->GetFrameRate(), 25);
  EXPECT_EQ(app->framePeriod, 40u);
  EXPECT_EQ(app->GetType(), TYPE_GUI_SYSTEM);
  StackContainer* stack = app->GetPopupStack();
  ASSERT_EQ(stack, &app->animatedWindow);
  EXPECT_EQ(stack->GetType(), TYPE_ZORDER_CONTAINER);
  EXPECT_EQ(stack->GetParent(), app);
  Rect r{};
  stack->GetRect(&r);
  EXPECT_EQ(r.right, 63);
  EXPECT_EQ(r.bottom, 47);
  // The stack GetPopupStack answers is the one the system tick reaches.
  EXPECT_EQ(app->tickList, stack);
}

TEST_F(AnimatedApplicationTest, ARecordWithoutRateKeepsTheClockSilent) {
  app->Destroy();
  log_.Clear();
  Start(0);
  EXPECT_EQ(log_.CountContaining("rate 0 refused"), 1u);
  // A refused rate in the record leaves framePeriod 0, not the default period.
  EXPECT_EQ(app->framePeriod, 0u);
  Ticker();
  app->AddRunningAnimation();
  // Even 5000 ms with an animation running gives no frame with a zero period, but the system tick
  // still goes out once.
  desktop::ClockAdvance(5000);
  app->OnTimer(TIMER_SYSTEM_TICK);
  EXPECT_EQ(Count(kFrameTick), 0);
  EXPECT_EQ(Count(TIMER_SYSTEM_TICK), 1);
  app->RemoveRunningAnimation();
}

struct TickCase {
  const char* name;
  uint8_t mode;
  // The elapsed time divided by 40 gives the frames due; 130 ms gives 3, 39 ms none.
  uint64_t elapsed;  // ms since the last animation tick, at 40 ms a frame
  long frames;       // animation ticks each tick object receives
};

class AnimationTickTest : public AnimatedApplicationTest,
                          public ::testing::WithParamInterface<TickCase> {};

TEST_P(AnimationTickTest, FramesDueGoToEveryTickObjectBeforeTheSystemTick) {
  const TickCase& c = GetParam();
  RecordingObject* ticker = Ticker();
  app->SetTimingMode(c.mode);
  app->AddRunningAnimation();
  // Starts the frame clock at the current time, so only c.elapsed counts.
  app->RestartFrameClock();
  desktop::ClockAdvance(c.elapsed);
  app->OnTimer(TIMER_SYSTEM_TICK);
  // Modes 0 and 2 catch up on every frame due, mode 1 sends at most one, and any mode sends no
  // more than ANIMATION_MAX_CATCH_UP.
  EXPECT_EQ(Count(kFrameTick), c.frames);
  ASSERT_FALSE(ticker->calls.empty());
  // The ticker's last call is its AfterTimer, so frames and the system tick both reach it first.
  EXPECT_EQ(ticker->calls.back(), "AfterTimer 65535");
  EXPECT_EQ(Count(TIMER_SYSTEM_TICK), 1);
  // The clock restarted when frames went out: nothing more is due at once.
  ticker->calls.clear();
  // Same clock value: the restart left no frame due.
  app->OnTimer(TIMER_SYSTEM_TICK);
  EXPECT_EQ(Count(kFrameTick), 0);
  app->RemoveRunningAnimation();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AnimationTickTest,
    ::testing::Values(TickCase{"mode2_130ms", 2, 130, 3}, TickCase{"mode1_130ms", 1, 130, 1},
                      TickCase{"mode0_130ms", 0, 130, 3}, TickCase{"mode2_39ms", 2, 39, 0},
                      TickCase{"mode2_40ms", 2, 40, 1},
                      TickCase{"mode2_bounded", 2, 1000, ANIMATION_MAX_CATCH_UP},
                      TickCase{"mode1_long", 1, 1000, 1}),
    testsupport::CaseName{});

// Without a running animation nothing is counted as due, however long the clock runs.
TEST_F(AnimatedApplicationTest, WithNoAnimationRunningOnlyTheSystemTickGoesOut) {
  Ticker();
  app->SetTimingMode(2);
  desktop::ClockAdvance(400);
  app->OnTimer(TIMER_SYSTEM_TICK);
  app->OnTimer(7);
  EXPECT_EQ(Count(kFrameTick), 0);
  EXPECT_EQ(Count(TIMER_SYSTEM_TICK), 1);
  // The clock does not move meanwhile.
  uint64_t before = app->frameClock;
  desktop::ClockAdvance(400);
  app->OnTimer(TIMER_SYSTEM_TICK);
  EXPECT_EQ(app->frameClock, before);
}

TEST_F(AnimatedApplicationTest, DroppedFramesAreLoggedWhenDroppingStarts) {
  Ticker();
  app->SetTimingMode(2);
  app->AddRunningAnimation();
  log_.Clear();
  auto overdue = [&](uint64_t ms) {
    desktop::ClockAdvance(ms);
    app->OnTimer(TIMER_SYSTEM_TICK);
  };
  // The first overdue tick drops frames and logs; the second, straight after, drops again without
  // logging.
  overdue(2000);
  overdue(2000);
  EXPECT_EQ(log_.CountContaining("rest dropped"), 1u);
  // An on-time tick ends the dropping, so the next overdue one logs again.
  overdue(40);
  overdue(2000);
  EXPECT_EQ(log_.CountContaining("rest dropped"), 2u);
  // Three capped ticks plus the one frame from the 40 ms tick.
  EXPECT_EQ(Count(kFrameTick), 3 * long{ANIMATION_MAX_CATCH_UP} + 1);
  app->RemoveRunningAnimation();
}

TEST_F(AnimatedApplicationTest, TheHostReachesTheAnimationTickWhateverOnTimerBecame) {
  app->Destroy();
  Start<QuietApplication>(25);
  Ticker();
  // Called through the AnimationTiming base, which the derived OnTimer override cannot hide.
  AnimationTiming* timing = app;
  timing->SetTimingMode(1);
  EXPECT_EQ(timing->GetTimingMode(), 1);
  app->AddRunningAnimation();
  desktop::ClockAdvance(200);
  app->OnTimer(TIMER_SYSTEM_TICK);  // the derived class's: nothing
  EXPECT_TRUE(ticker_->calls.empty());
  timing->AnimationOnTimer(TIMER_SYSTEM_TICK);
  // Mode 1: one frame from 200 ms, then the system tick.
  EXPECT_EQ(Count(kFrameTick), 1);
  EXPECT_EQ(Count(TIMER_SYSTEM_TICK), 1);
  app->RemoveRunningAnimation();
}

// ---- the system timer -------------------------------------------------------------------

// The shell's loop for what the port's timers posted.
int DispatchTimers(GuiSystem* system) {
  // Answers how many posted messages were dispatched.
  int n = 0;
  PortTimerTick();
  EngineMessage msg;
  while (PortMsgGet(&msg, 0) == 1) {
    system->DispatchMessage(&msg);
    ++n;
  }
  return n;
}

TEST_F(AnimatedApplicationTest, RunningAnimationsKeepTheSystemTickWithoutBlinkingParts) {
  RecordingObject* ticker = Ticker();
  app->SetTimingMode(1);
  EXPECT_EQ(PortTimerSlotOf(app, TIMER_SYSTEM_TICK), -1);
  app->AddRunningAnimation();
  app->AddRunningAnimation();
  // Running animations share a single user of the system timer, however many there are.
  EXPECT_EQ(app->systemTimerUsers, 1);  // one user for all of them
  EXPECT_GE(PortTimerSlotOf(app, TIMER_SYSTEM_TICK), 0);
  desktop::ClockAdvance(50);
  EXPECT_GE(DispatchTimers(app), 1);
  EXPECT_EQ(Count(kFrameTick), 1);
  app->RemoveRunningAnimation();
  // The slot stays while one animation is still running and goes with the last.
  EXPECT_GE(PortTimerSlotOf(app, TIMER_SYSTEM_TICK), 0);
  app->RemoveRunningAnimation();
  EXPECT_EQ(app->systemTimerUsers, 0);
  EXPECT_EQ(PortTimerSlotOf(app, TIMER_SYSTEM_TICK), -1);
  // Never below 0: one remove too many is logged and takes nobody's user.
  app->StartSystemTimer();
  log_.Clear();
  app->RemoveRunningAnimation();
  EXPECT_EQ(app->GetRunningAnimations(), 0u);
  EXPECT_EQ(app->systemTimerUsers, 1);
  EXPECT_EQ(log_.CountContaining("no animation running"), 1u);
  // Gives back the user added above, so the test leaves the timer as it found it.
  app->StopSystemTimer();
  ticker->calls.clear();
}

TEST_F(AnimatedApplicationTest, BlinkingPartsStillStartAndStopTheSystemTimer) {
  auto* screen = Make<ContainerBase>();
  ASSERT_NE(screen, nullptr);
  Place(*screen, 0, 0, 64, 48);
  // 100 ms on and off: one 100 ms advance flips the screen and its part to phase 1.
  screen->blinkOnTime = 100;
  screen->blinkOffTime = 100;
  ASSERT_EQ(screen->Attach(app), 1u);
  auto* part = Make<PartBase>();
  ASSERT_NE(part, nullptr);
  Place(*part, 0, 0, 5, 5);
  part->parent = screen;
  screen->AddChild(part);
  screen->RegisterBlinkPart(part);
  // Registering a blinking part on its own starts the system timer.
  EXPECT_GE(PortTimerSlotOf(app, TIMER_SYSTEM_TICK), 0);
  desktop::ClockAdvance(100);
  EXPECT_GE(DispatchTimers(app), 1);
  EXPECT_EQ(screen->blinkPhase, 1);
  EXPECT_EQ(part->blinkPhase, 1);
  // An animation running alongside keeps the timer after the part leaves.
  app->AddRunningAnimation();
  screen->UnregisterBlinkPart(part);
  // The running animation keeps the timer after the last blinking part leaves; removing it
  // releases the slot.
  EXPECT_GE(PortTimerSlotOf(app, TIMER_SYSTEM_TICK), 0);
  app->RemoveRunningAnimation();
  EXPECT_EQ(PortTimerSlotOf(app, TIMER_SYSTEM_TICK), -1);
  screen->Destroy();
  GuiObject_Free(screen);
}

// ---- pointer routing --------------------------------------------------------------------

class ModalPressTest : public AnimatedApplicationTest {
 protected:
  void SetUp() override {
    AnimatedApplicationTest::SetUp();
    frame_ = Make<PressFrame>();
    ASSERT_NE(frame_, nullptr);
    // The modal frame covers 10..29 in x and y.
    Place(*frame_, 10, 10, 20, 20);
    app->modalWindow = frame_;
  }
  void TearDown() override {
    app->modalWindow = nullptr;
    frame_->Destroy();
    GuiObject_Free(frame_);
    AnimatedApplicationTest::TearDown();
  }
  PressFrame* frame_ = nullptr;
};

TEST_F(ModalPressTest, APressInsideTheModalWindowIsDeliveredOneOutsideIsSwallowed) {
  struct Case {
    int x, y;
    uint32_t flags;
    size_t presses;
  };
  const Case cases[] = {{15, 16, kShown, 1},
                        {29, 29, kShown, 1},  // edges included
                        {40, 40, kShown, 0},
                        {15, 16, OBJ_FLAG_VISIBLE, 0}};  // disabled
  for (const Case& c : cases) {
    frame_->presses.clear();
    frame_->flags = c.flags;
    // Every press answers 1, whether delivered or swallowed.
    EXPECT_EQ(app->HandleMessage(MSG_POINTER_DOWN, 3, PackPoint(int16_t(c.x), int16_t(c.y))), 1);
    ASSERT_EQ(frame_->presses.size(), c.presses) << c.x << "," << c.y;
    if (c.presses == 1) {
      // Delivered points are made local by subtracting the frame's origin (10, 10).
      EXPECT_EQ(frame_->presses[0], PackPoint(int16_t(c.x - 10), int16_t(c.y - 10)));
      EXPECT_EQ(app->pressedObject, frame_);
      EXPECT_EQ(app->GetFocus(), frame_);
    }
  }
  // The last pointer position is the final case's point, although that press was not delivered.
  EXPECT_EQ(app->GetLastPointerPos(), PackPoint(15, 16));
}

TEST_F(AnimatedApplicationTest, APressOnAPopupGoesThroughTheAnimatedStack) {
  auto* frame = Make<PressFrame>();
  ASSERT_NE(frame, nullptr);
  Place(*frame, 5, 5, 20, 20);
  // AddPopup puts the frame in the animated stack, not in popupStack.
  ASSERT_EQ(app->AddPopup(frame), 1u);
  EXPECT_EQ(ObjectList_Contains(&app->animatedWindow.children, frame), 1);
  EXPECT_EQ(ObjectList_Count(&app->popupStack.children), 0);
  EXPECT_EQ(app->HandleMessage(MSG_POINTER_DOWN, 0, PackPoint(6, 7)), 1);
  ASSERT_EQ(frame->presses.size(), 1u);
  // The frame at (5, 5) gets (6, 7) as the local point (1, 2).
  EXPECT_EQ(frame->presses[0], PackPoint(1, 2));
  // The application records the stack as pressed, and the stack records the frame as its pressed
  // child.
  EXPECT_EQ(app->pressedObject, &app->animatedWindow);
  EXPECT_EQ(app->animatedWindow.pressedChild, frame);
  // Destroy takes the windows of the animated stack with it (TearDown).
}

// ---- work surfaces, factory, start and stop ---------------------------------------------

TEST_F(AnimatedApplicationTest, AttachMakesAContextAndCanvasOverEachWorkSurface) {
  // Indexed by which, so the two work-surface selectors must be 0 and 1.
  const uint16_t ids[2] = {SURFACE_WORK_A, SURFACE_WORK_B};
  for (uint8_t which : {ANIMATION_WORK_FIRST, ANIMATION_WORK_SECOND}) {
    const AnimationWorkSurface work = app->GetWorkSurface(which);
    ASSERT_NE(work.surface, nullptr);
    EXPECT_EQ(work.surface, PortSurfaceGet(ids[which]));
    ASSERT_NE(work.dc, nullptr);
    ASSERT_NE(work.canvas, nullptr);
    EXPECT_EQ(work.canvas->GetDc(), work.dc);
    EXPECT_EQ(work.dc->targetSurface, work.surface);
    EXPECT_EQ(DcGetColorMode(work.dc), DcGetColorMode(app->drawContext));
    // The canvas comes from pool 5 and the draw context from pool 1.
    EXPECT_TRUE(PoolHolds(work.canvas, 5));
    EXPECT_TRUE(PoolHolds(work.dc, 1));
  }
  // Any other selector answers an empty work surface.
  EXPECT_EQ(app->GetWorkSurface(2).surface, nullptr);
  EXPECT_EQ(app->GetRunningAnimations(), 0u);
}

class NoWorkSurfaceTest : public AnimatedApplicationTest {
 protected:
  void SetUp() override {
    // Cleared before the base SetUp, so no work surfaces exist when the application starts.
    withWorkSurfaces_ = false;
    AnimatedApplicationTest::SetUp();
  }
};

TEST_F(NoWorkSurfaceTest, WithoutWorkSurfacesTheApplicationStartsWithoutThem) {
  for (uint8_t which : {ANIMATION_WORK_FIRST, ANIMATION_WORK_SECOND}) {
    const AnimationWorkSurface work = app->GetWorkSurface(which);
    EXPECT_EQ(work.surface, nullptr);
    EXPECT_EQ(work.dc, nullptr);
    EXPECT_EQ(work.canvas, nullptr);
  }
  // The application's own canvas is made even so.
  EXPECT_NE(app->GetCanvas(), nullptr);
}

TEST_F(AnimatedApplicationTest, TheFactoryMakesNothingButAdoptsThePool) {
  AnimationRecord record;
  record.targetId = 4;
  // The base factory makes nothing for this type but adopts pool 6, sub-pool 1.
  EXPECT_EQ(app->CreateAnimationObject(0x2000, &record, 0, 0, 6, 1), nullptr);
  uint8_t poolId = 0;
  uint8_t subPool = 0;
  app->GetPool(&poolId, &subPool);
  EXPECT_EQ(poolId, 6);
  EXPECT_EQ(subPool, 1);
  app->SetPool(5, 0);
}

TEST_F(AnimatedApplicationTest, StartStopStartLeavesThePoolsAsAfterTheFirstStop) {
  auto session = [&](bool first) {
    if (!first) {
      Start(25);
    }
    // A window open and an animation running when the engine stops.
    auto* frame = Make<PressFrame>();
    EXPECT_NE(frame, nullptr);
    Place(*frame, 5, 5, 20, 20);
    EXPECT_EQ(app->AddPopup(frame), 1u);
    app->AddRunningAnimation();
    return Stop();
  };
  const std::vector<uint32_t> first = session(true);
  // Stopping releases both work surfaces' canvas and context, empties the stack and drops every
  // system timer user.
  EXPECT_EQ(app->GetWorkSurface(ANIMATION_WORK_FIRST).canvas, nullptr);
  EXPECT_EQ(app->GetWorkSurface(ANIMATION_WORK_SECOND).dc, nullptr);
  EXPECT_EQ(ObjectList_Count(&app->animatedWindow.children), 0);
  EXPECT_EQ(app->systemTimerUsers, 0);
  EXPECT_EQ(PortTimerSlotOf(app, TIMER_SYSTEM_TICK), -1);
  const std::vector<uint32_t> second = session(false);
  EXPECT_EQ(second, first);
  // A third session matches too, so repeated starts do not accumulate pool use.
  const std::vector<uint32_t> third = session(false);
  EXPECT_EQ(third, first);
  app = nullptr;  // stopped already
}

}  // namespace
