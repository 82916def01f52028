// AnimatedScreen and the animation chains with scripted animation objects: screen-wide
// and individual control, set selection and its priority rule, the tick's timing of
// frames and ends, handlers that change the chain, and the host's animation controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/objects/animated_screen.h"
#include "engine/objects/host_api.h"
#include "engine/objects/window_frame.h"
#include "tests/support/animation_fixture.h"

namespace {

using testsupport::AnimationFixture;
using testsupport::AnimationLogJoined;
using testsupport::AnimationLogOf;
using testsupport::AnimationNote;
using testsupport::End;
using testsupport::Frame;
using testsupport::g_animationLog;
using testsupport::MakeScriptedAnimation;
using testsupport::NotedScreen;
using testsupport::Records;
using testsupport::ScriptedAnimation;

using Notes = std::vector<AnimationNote>;

// ---- chains --------------------------------------------------------------------------

class AnimationChainTest : public AnimationFixture {};

// The chain is doubly linked and its head is passed by reference, so Add and Remove can move it.
// Add appends at the tail and ignores an object already in the chain. Find walks from the head and
// returns the first id match, so b is found, not c, although both have id 2. Remove first checks
// membership, not just links.
TEST_F(AnimationChainTest, AddKeepsOneEntryRemoveRelinksFindTakesTheFirst) {
  ScriptedAnimation* a = MakeScriptedAnimation(1);
  ScriptedAnimation* b = MakeScriptedAnimation(2);
  ScriptedAnimation* c = MakeScriptedAnimation(2);
  ScriptedAnimation* stranger = MakeScriptedAnimation(9);
  AnimationObject* first = nullptr;
  AnimationChain_Add(first, a);
  AnimationChain_Add(first, b);
  AnimationChain_Add(first, a);  // already in: nothing
  AnimationChain_Add(first, c);
  EXPECT_EQ(first, a);
  EXPECT_EQ(a->GetPrev(), nullptr);
  EXPECT_EQ(a->GetNext(), b);
  EXPECT_EQ(b->GetNext(), c);
  EXPECT_EQ(c->GetPrev(), b);
  EXPECT_EQ(c->GetNext(), nullptr);

  EXPECT_EQ(AnimationChain_Find(first, 2), b);
  EXPECT_EQ(AnimationChain_Find(first, 7), nullptr);

  // Its links point into the chain, but it is not in it: nothing changes.
  stranger->SetPrev(a);
  stranger->SetNext(b);
  AnimationChain_Remove(first, stranger);
  EXPECT_EQ(a->GetNext(), b);
  EXPECT_EQ(b->GetPrev(), a);

  // Removing a middle object joins its neighbours: a's next becomes c and c's prev becomes a.
  AnimationChain_Remove(first, b);
  EXPECT_EQ(a->GetNext(), c);
  EXPECT_EQ(c->GetPrev(), a);
  // Removing the head moves the head pointer on to c and clears c's prev link, so c can be found
  // as the first id 2 again.
  AnimationChain_Remove(first, a);
  EXPECT_EQ(first, c);
  EXPECT_EQ(c->GetPrev(), nullptr);
  EXPECT_EQ(AnimationChain_Find(first, 2), c);

  // Re-adding a puts it after c, so ReleaseAll walks c then a, giving the first two entries of the
  // expected log. b and stranger are outside the chain and are released by hand after it.
  AnimationChain_Add(first, a);
  AnimationChain_ReleaseAll(first);
  EXPECT_EQ(first, nullptr);
  AnimationObject_Release(b);
  AnimationObject_Release(stranger);
  EXPECT_EQ(AnimationLogJoined(), "2 Release | 1 Release | 2 Release | 9 Release");
}

// The object comes from pool 7, sub-pool 1 while the application's current pool is set to 5/0.
// Release switches the current pool to the object's own pool before freeing, so GetPool reads 7/1
// and the free count returns to its value from before creation.
TEST_F(AnimationChainTest, ReleaseMakesItsPoolCurrentAndReturnsTheBlock) {
  const uint32_t before = PoolFree(7, 1);
  ScriptedAnimation* o = MakeScriptedAnimation(3, 7, 1);
  ASSERT_NE(o, nullptr);
  o->steps = {1, 2, 3};  // heap memory of its own: the destructor must run
  app->SetPool(5, 0);
  AnimationObject_Release(o);
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app->GetPool(&poolId, &subPoolId);
  EXPECT_EQ(poolId, 7);
  EXPECT_EQ(subPoolId, 1);
  EXPECT_EQ(PoolFree(7, 1), before);
}

// Only the first object added to the screen is made active. The repeated add of a changes nothing,
// which leaves b as the tail with no next link.
TEST_F(AnimationChainTest, ScreenMakesTheFirstAddedObjectActive) {
  NotedScreen* screen = MakeScreen({});
  ScriptedAnimation* a = MakeScriptedAnimation(1);
  ScriptedAnimation* b = MakeScriptedAnimation(2);
  screen->AddAnimation(a);
  screen->AddAnimation(b);
  screen->AddAnimation(a);
  EXPECT_EQ(a->active, 1);
  EXPECT_EQ(b->active, 0);
  EXPECT_EQ(screen->FindAnimation(2), b);
  EXPECT_EQ(b->GetNext(), nullptr);
}

// ---- screen-wide control ---------------------------------------------------------------

class AnimatedScreenTest : public AnimationFixture {
 protected:
  // A screen whose set 0 animates parts 1 and 2 (set 1 is empty), selected.
  NotedScreen* PlayableScreen() {
    // Set 0 holds the records for ids 1 and 2 and set 1 holds none. Parts 1 and 2 are added first
    // so the selected animations find their targets.
    NotedScreen* screen = MakeScreen({Records({{1}, {2}}), Records({})});
    AddPart(screen, 1);
    AddPart(screen, 2);
    EXPECT_EQ(screen->SelectAnimationSet(0), ANIMATION_DONE);
    return screen;
  }
};

// One scripted run of screen-wide calls: each letter of ops is applied in order and its return
// code is collected. The codes are compared with answers, then the final state and the
// application's running count are checked.
struct ControlCase {
  const char* name;
  bool withAnimations;
  std::string ops;  // S Start, T Stop, P Pause, R Resume
  std::vector<uint32_t> answers;
  uint8_t state;
  uint32_t running;
};

// Each case builds a fresh screen on the same application. For example, "stop while playing"
// answers 1 then 3 and leaves the screen playing with a running count of 1. "Pause then stop"
// answers 1, 1, 1 and ends stopped at 0, so Stop only takes effect from the paused state.
TEST_F(AnimatedScreenTest, ScreenWideControlAnswersByState) {
  const ControlCase cases[] = {
      {"start without animations", false, "S", {0}, ANIMATION_STOPPED, 0},
      {"start twice", true, "SS", {1, 3}, ANIMATION_PLAYING, 1},
      {"pause then stop", true, "SPT", {1, 1, 1}, ANIMATION_STOPPED, 0},
      {"stop while playing", true, "ST", {1, 3}, ANIMATION_PLAYING, 1},
      {"stopped refuses", true, "TPR", {2, 2, 2}, ANIMATION_STOPPED, 0},
      {"paused refuses", true, "SPPS", {1, 1, 4, 4}, ANIMATION_PAUSED, 1},
      {"resume", true, "SPRR", {1, 1, 1, 3}, ANIMATION_PLAYING, 1},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The running count belongs to the application, not the screen, so it is zeroed or the
    // previous case's count would carry over.
    app->running = 0;
    NotedScreen* screen = c.withAnimations ? PlayableScreen() : MakeScreen({Records({{1}})});
    if (!c.withAnimations) {
      app->refuse = true;  // the factory makes nothing for the set
      // Selection still answers done when the factory makes nothing, so the following Start is the
      // call that answers 0.
      EXPECT_EQ(screen->SelectAnimationSet(0), ANIMATION_DONE);
      app->refuse = false;
    }
    std::vector<uint32_t> answers;
    for (char op : c.ops) {
      switch (op) {
        case 'S': answers.push_back(screen->Start()); break;
        case 'T': answers.push_back(screen->Stop()); break;
        case 'P': answers.push_back(screen->Pause()); break;
        default: answers.push_back(screen->Resume()); break;
      }
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(screen->GetAnimationState(), c.state);
    EXPECT_EQ(app->running, c.running);
  }
}

// Start rewinds the animations in chain order. Animation 2 reports a picture event from its
// rewind, so exactly one frame note for frame 1 is sent. With timing mode 2 set, the clock is
// restarted once.
TEST_F(AnimatedScreenTest, StartRewindsEveryAnimationAndReportsFrameOne) {
  scripts[2] = [](ScriptedAnimation& o) { o.rewindBits = ANIMATION_EVENT_PICTURE; };
  NotedScreen* screen = PlayableScreen();
  g_animationLog.clear();
  app->timingMode = 2;
  EXPECT_EQ(screen->Start(), ANIMATION_DONE);
  EXPECT_EQ(AnimationLogJoined(), "1 Rewind | 2 Rewind");
  EXPECT_EQ(screen->notes, (Notes{Frame(1, 1)}));
  EXPECT_EQ(app->clockRestarts, 1);
}

// Each mode refuses the other's calls without side effects. In screen mode the individual calls
// start nothing and leave the count at 0. In individual mode the screen-wide calls make no
// animation call and send no note.
TEST_F(AnimatedScreenTest, ModeRefusesTheOtherModesCalls) {
  NotedScreen* screen = PlayableScreen();
  // Screen mode: every individual call answers 6.
  EXPECT_EQ(screen->StartAnimation(1), ANIMATION_REFUSED_NOT_INDIVIDUAL);
  EXPECT_EQ(screen->StopAnimation(1), ANIMATION_REFUSED_NOT_INDIVIDUAL);
  EXPECT_EQ(screen->PauseAnimation(1), ANIMATION_REFUSED_NOT_INDIVIDUAL);
  EXPECT_EQ(screen->ResumeAnimation(1), ANIMATION_REFUSED_NOT_INDIVIDUAL);
  EXPECT_EQ(screen->PlayAnimationFrom(1, 4), ANIMATION_REFUSED_NOT_INDIVIDUAL);
  EXPECT_EQ(app->running, 0u);

  screen->SetIndividualMode(1);
  g_animationLog.clear();
  EXPECT_EQ(screen->Start(), ANIMATION_REFUSED_INDIVIDUAL);
  EXPECT_EQ(screen->Stop(), ANIMATION_REFUSED_INDIVIDUAL);
  EXPECT_EQ(screen->Pause(), ANIMATION_REFUSED_INDIVIDUAL);
  EXPECT_EQ(screen->Resume(), ANIMATION_REFUSED_INDIVIDUAL);
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_STOPPED);
  EXPECT_EQ(AnimationLogJoined(), "");
  EXPECT_TRUE(screen->notes.empty());
}

// Individual calls answer by the one animation's state. An unknown id answers nothing-to-do. Stop
// is refused while stopped and while playing, and is accepted only after a pause, which also
// returns the running count to 0.
TEST_F(AnimatedScreenTest, IndividualControlAnswersByTheAnimationsState) {
  NotedScreen* screen = PlayableScreen();
  screen->SetIndividualMode(1);
  EXPECT_EQ(screen->StartAnimation(9), ANIMATION_NOTHING_TO_DO);
  EXPECT_EQ(screen->StopAnimation(1), ANIMATION_REFUSED_STOPPED);
  EXPECT_EQ(screen->StartAnimation(1), ANIMATION_DONE);
  EXPECT_EQ(screen->notes, (Notes{Frame(1, 0)}));
  EXPECT_EQ(app->running, 1u);
  EXPECT_EQ(screen->StartAnimation(1), ANIMATION_REFUSED_PLAYING);
  EXPECT_EQ(screen->StopAnimation(1), ANIMATION_REFUSED_PLAYING);
  EXPECT_EQ(screen->PauseAnimation(1), ANIMATION_DONE);
  EXPECT_EQ(screen->PauseAnimation(1), ANIMATION_REFUSED_PAUSED);
  EXPECT_EQ(screen->StartAnimation(1), ANIMATION_REFUSED_PAUSED);
  EXPECT_EQ(screen->ResumeAnimation(1), ANIMATION_DONE);
  EXPECT_EQ(screen->PauseAnimation(1), ANIMATION_DONE);
  EXPECT_EQ(screen->StopAnimation(1), ANIMATION_DONE);
  EXPECT_EQ(screen->FindAnimation(1)->individualState, ANIMATION_RUN_STOPPED);
  EXPECT_EQ(app->running, 0u);
  // Playing from a frame takes one count however often it is called.
  EXPECT_EQ(screen->PlayAnimationFrom(2, 5), ANIMATION_DONE);
  EXPECT_EQ(screen->PlayAnimationFrom(2, 8), ANIMATION_DONE);
  // The second PlayAnimationFrom moves the frame from 5 to 8 but adds no second count.
  EXPECT_EQ(screen->FindAnimation(2)->currentFrame, 8u);
  EXPECT_EQ(app->running, 1u);
}

// The old set is kept in three cases: while playing, selection is refused; while paused, set 1 is
// empty, while sets 2 and 0xFFFF lie past the two-entry table. The same object pointer and a log
// without Release show nothing was rebuilt. Only a valid, non-empty selection releases the paused
// set.
TEST_F(AnimatedScreenTest, SelectingKeepsTheOldSetWhilePlayingOrForAnEmptyOrUnknownSet) {
  NotedScreen* screen = PlayableScreen();
  AnimationObject* old = screen->FindAnimation(1);
  ASSERT_NE(old, nullptr);
  screen->Start();
  g_animationLog.clear();
  EXPECT_EQ(screen->SelectAnimationSet(0), ANIMATION_REFUSED_PLAYING);
  screen->Pause();
  EXPECT_EQ(screen->SelectAnimationSet(1), ANIMATION_NOTHING_TO_DO);  // empty
  EXPECT_EQ(screen->SelectAnimationSet(2), ANIMATION_NOTHING_TO_DO);  // beyond the table
  EXPECT_EQ(screen->SelectAnimationSet(0xFFFF), ANIMATION_NOTHING_TO_DO);
  EXPECT_EQ(screen->FindAnimation(1), old);
  EXPECT_EQ(AnimationLogJoined().find("Release"), std::string::npos);
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PAUSED);

  // A fresh selection releases the paused set and gives its count back.
  EXPECT_EQ(screen->SelectAnimationSet(0), ANIMATION_DONE);
  EXPECT_NE(AnimationLogJoined().find("1 Release"), std::string::npos);
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_STOPPED);
  EXPECT_EQ(app->running, 0u);
}

// The factory is called once per record, three times here. A record with no matching part gets a
// null target. The {4, 0} record's animation goes into the application's window chain, targets the
// screen's parent window, and is not in the screen's chain. Selection also sets the timing mode to
// 1.
TEST_F(AnimatedScreenTest, SelectionBindsTargetsAndSkipsWhatTheFactoryRefuses) {
  scripts[3] = [](ScriptedAnimation& o) { o.priority = 1; };
  NotedScreen* screen = MakeScreen({Records({{1}, {3}, {4, 0}})});
  GuiObject* part = AddPart(screen, 1);
  GuiObject window;
  screen->parent = &window;
  EXPECT_EQ(screen->SelectAnimationSet(0), ANIMATION_DONE);
  EXPECT_EQ(app->factoryCalls, 3);
  EXPECT_EQ(screen->FindAnimation(1)->target, part);
  EXPECT_EQ(screen->FindAnimation(3)->target, nullptr);  // no such part
  AnimationObject* w = app->windows.FindAnimation(4);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->target, &window);
  EXPECT_EQ(screen->FindAnimation(4), nullptr);
  EXPECT_EQ(app->timingMode, 1);
  // Selecting again releases the window animation too.
  EXPECT_EQ(screen->SelectAnimationSet(0), ANIMATION_DONE);
  // The reselection releases the window animation and makes a new one, so its log repeats
  // SetTarget and SetActive 0 around one Release.
  EXPECT_EQ(AnimationLogOf(4),
            (std::vector<std::string>{"SetTarget", "SetActive 0", "Release", "SetTarget",
                                      "SetActive 0"}));
  // The window is a local, so the parent link is cleared and the window chain is emptied here
  // rather than left pointing at it.
  screen->parent = nullptr;
  AnimationChain_ReleaseAll(app->windows.chain);
}

// The priorities are 2, 5, 5, 4. The highest, 5, is shared by animations 2 and 3, and the later
// one in the chain, 3, is the only one made active.
TEST_F(AnimatedScreenTest, TheLastObjectOfTheHighestPriorityWins) {
  scripts[1] = [](ScriptedAnimation& o) { o.priority = 2; };
  scripts[2] = [](ScriptedAnimation& o) { o.priority = 5; };
  scripts[3] = [](ScriptedAnimation& o) { o.priority = 5; };
  scripts[4] = [](ScriptedAnimation& o) { o.priority = 4; };
  NotedScreen* screen = MakeScreen({Records({{1}, {2}, {3}, {4}})});
  EXPECT_EQ(screen->SelectAnimationSet(0), ANIMATION_DONE);
  EXPECT_EQ(Scripted(screen->FindAnimation(1))->active, 0);
  EXPECT_EQ(Scripted(screen->FindAnimation(2))->active, 0);
  EXPECT_EQ(Scripted(screen->FindAnimation(3))->active, 1);
  EXPECT_EQ(Scripted(screen->FindAnimation(4))->active, 0);

  // Individual mode makes each active; back in screen mode the rule holds again.
  screen->SetIndividualMode(1);
  // In individual mode the priority rule is set aside and each of the four is active.
  for (uint16_t id = 1; id <= 4; ++id) {
    EXPECT_EQ(Scripted(screen->FindAnimation(id))->active, 1) << id;
  }
  screen->SetIndividualMode(0);
  EXPECT_EQ(Scripted(screen->FindAnimation(2))->active, 0);
  EXPECT_EQ(Scripted(screen->FindAnimation(3))->active, 1);
  EXPECT_EQ(Scripted(screen->FindAnimation(4))->active, 0);
}

// ---- the tick ----------------------------------------------------------------------------

TEST_F(AnimatedScreenTest, AnEndIsReportedOnceOnTheNextTick) {
  // The steps are {0, END}. The tick that consumes END still sends a plain frame note, Frame(3,
  // 0), and the state stays playing. The end note comes one tick later and sets the state to ended
  // with a count of 0. The fourth tick adds nothing, so the end is sent once. From ended, Start is
  // refused and Stop is accepted.
  scripts[1] = [](ScriptedAnimation& o) { o.steps = {0, ANIMATION_EVENT_END}; };
  NotedScreen* screen = MakeScreen({Records({{1}})});
  screen->SelectAnimationSet(0);
  screen->Start();
  screen->notes.clear();
  screen->OnTimer(TIMER_ANIMATION_FRAME);
  screen->OnTimer(TIMER_ANIMATION_FRAME);  // the step that ends it
  EXPECT_EQ(screen->notes, (Notes{Frame(2, 0), Frame(3, 0)}));
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PLAYING);
  screen->OnTimer(TIMER_ANIMATION_FRAME);
  screen->OnTimer(TIMER_ANIMATION_FRAME);
  EXPECT_EQ(screen->notes, (Notes{Frame(2, 0), Frame(3, 0), End(3, 0)}));
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_ENDED);
  EXPECT_EQ(app->running, 0u);
  EXPECT_EQ(screen->Start(), ANIMATION_REFUSED_ENDED);
  EXPECT_EQ(screen->Stop(), ANIMATION_DONE);
}

// Animation 1 hits a loop point on its first step, and animation 2 has frameSource 0. The first
// tick only sends Frame(2, 0). The second tick resolves the loop. If one animation continues, an
// End note is followed by a frame note and play goes on. If none continues, only the End note is
// sent and the screen ends with its count at 0.
TEST_F(AnimatedScreenTest, ALoopPointIsResolvedOnTheNextTick) {
  struct Case {
    const char* name;
    int32_t continues;
    Notes afterLoop;
    uint8_t state;
  };
  const Case cases[] = {
      {"one continues", 1, {End(2, 7), Frame(3, 0)}, ANIMATION_PLAYING},
      {"none continues", 0, {End(2, 0)}, ANIMATION_ENDED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->running = 0;
    // The lambda captures c by reference. This is valid because cases outlives the loop and
    // scripts[1] is replaced on the next iteration.
    scripts[1] = [&c](ScriptedAnimation& o) {
      o.steps = {ANIMATION_EVENT_LOOP};
      o.continues = c.continues;
    };
    scripts[2] = [](ScriptedAnimation& o) { o.frameSource = 0; };
    NotedScreen* screen = MakeScreen({Records({{1}, {2}})});
    screen->SelectAnimationSet(0);
    screen->Start();
    screen->notes.clear();
    screen->OnTimer(TIMER_ANIMATION_FRAME);
    EXPECT_EQ(screen->notes, (Notes{Frame(2, 0)}));
    screen->notes.clear();
    g_animationLog.clear();
    screen->OnTimer(TIMER_ANIMATION_FRAME);
    EXPECT_EQ(screen->notes, c.afterLoop);
    EXPECT_EQ(screen->GetAnimationState(), c.state);
    EXPECT_EQ(app->running, c.state == ANIMATION_PLAYING ? 1u : 0u);
    // Every playing animation is shown at its frame when the loop point is resolved.
    EXPECT_EQ(AnimationLogJoined().rfind("1 ShowFrame 2 | 2 ShowFrame 2", 0), 0u)
        << AnimationLogJoined();
  }
}

// The step has every bit set except the three known events. Two ticks give the same plain frame
// notes as a step of 0, and the state stays playing.
TEST_F(AnimatedScreenTest, UnknownEventBitsAreIgnored) {
  scripts[1] = [](ScriptedAnimation& o) {
    o.steps = {static_cast<uint16_t>(~(ANIMATION_EVENT_LOOP | ANIMATION_EVENT_PICTURE |
                                       ANIMATION_EVENT_END))};
  };
  NotedScreen* screen = MakeScreen({Records({{1}})});
  screen->SelectAnimationSet(0);
  screen->Start();
  screen->notes.clear();
  screen->OnTimer(TIMER_ANIMATION_FRAME);
  screen->OnTimer(TIMER_ANIMATION_FRAME);
  EXPECT_EQ(screen->notes, (Notes{Frame(2, 0), Frame(3, 0)}));
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PLAYING);
}

// After the rewind the one animation is stopped, so Start succeeds with nothing playing. Neither
// the frame timer nor the system tick then sends a note or calls an animation.
TEST_F(AnimatedScreenTest, TicksWithNothingPlayingSendNothing) {
  scripts[1] = [](ScriptedAnimation& o) { o.runStateAfterRewind = ANIMATION_RUN_STOPPED; };
  NotedScreen* screen = MakeScreen({Records({{1}})});
  screen->SelectAnimationSet(0);
  EXPECT_EQ(screen->Start(), ANIMATION_DONE);
  screen->notes.clear();
  g_animationLog.clear();
  for (int i = 0; i < 3; ++i) {
    screen->OnTimer(TIMER_ANIMATION_FRAME);
  }
  screen->OnTimer(TIMER_SYSTEM_TICK);
  EXPECT_TRUE(screen->notes.empty());
  EXPECT_EQ(AnimationLogJoined(), "");
}

// In individual mode each animation's end is reported on the tick after its own END step.
// Animation 1 ends on its first step, and its End(2, 0) arrives on the second tick while animation
// 2 keeps playing. Both the screen's individualState and the object's own runState read ended, and
// the running count stays at 1.
TEST_F(AnimatedScreenTest, IndividualAnimationsEndOnTheirOwnNextTick) {
  scripts[1] = [](ScriptedAnimation& o) { o.steps = {ANIMATION_EVENT_END}; };
  scripts[2] = [](ScriptedAnimation& o) {
    o.steps = {ANIMATION_EVENT_PICTURE, ANIMATION_EVENT_LOOP};
    o.continues = 1;
  };
  NotedScreen* screen = MakeScreen({Records({{1}, {2}})});
  screen->SelectAnimationSet(0);
  screen->SetIndividualMode(1);
  screen->StartAnimation(1);
  screen->StartAnimation(2);
  screen->notes.clear();
  screen->OnTimer(TIMER_ANIMATION_FRAME);
  // The picture note of 2 stays set for the rest of the tick only.
  EXPECT_EQ(screen->notes, (Notes{Frame(2, 0), Frame(2, 1)}));
  screen->notes.clear();
  screen->OnTimer(TIMER_ANIMATION_FRAME);
  // Animation 2's loop step is consumed on this tick, and its continuation shows as End(3, 7) and
  // Frame(4, 0) on the next one.
  EXPECT_EQ(screen->notes, (Notes{End(2, 0), Frame(3, 0)}));
  EXPECT_EQ(screen->FindAnimation(1)->individualState, ANIMATION_RUN_ENDED);
  EXPECT_EQ(Scripted(screen->FindAnimation(1))->runState, ANIMATION_RUN_ENDED);
  EXPECT_EQ(app->running, 1u);
  screen->notes.clear();
  screen->OnTimer(TIMER_ANIMATION_FRAME);  // 2 passed its loop point and continues
  EXPECT_EQ(screen->notes, (Notes{End(3, 7), Frame(4, 0)}));
  EXPECT_EQ(screen->StartAnimation(1), ANIMATION_REFUSED_ENDED);
  // Stopping the ended animation is accepted and leaves the count at 1, held by animation 2.
  EXPECT_EQ(screen->StopAnimation(1), ANIMATION_DONE);
  EXPECT_EQ(app->running, 1u);
}

// A handler that selects another set releases the objects the tick would go on to.
TEST_F(AnimatedScreenTest, AHandlerSelectingAnotherSetEndsTheWalk) {
  // The same scenario runs in both modes, with log and count reset because the application is
  // shared. Animation 1 ends first, and its end note calls the handler, which selects set 1 in the
  // middle of the tick's walk.
  for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(mode == 0 ? "screen mode" : "individual mode");
    app->running = 0;
    g_animationLog.clear();
    scripts[1] = [](ScriptedAnimation& o) { o.steps = {ANIMATION_EVENT_END}; };
    scripts[2] = [](ScriptedAnimation& o) { o.steps = {0, ANIMATION_EVENT_END}; };
    NotedScreen* screen = MakeScreen({Records({{1}, {2}}), Records({{3}})});
    screen->SelectAnimationSet(0);
    screen->SetIndividualMode(mode);
    if (mode == 0) {
      screen->Start();
    } else {
      screen->StartAnimation(1);
      screen->StartAnimation(2);
    }
    int selections = 0;
    screen->onNote = [&](uint16_t code) {
      // The post-increment makes only the first end note select. A final count of 1 shows no end
      // note arrived from the released animation 2.
      if (code == NOTIFY_ANIMATION_END && selections++ == 0) {
        app->placeInPool = 7;
        EXPECT_EQ(screen->SelectAnimationSet(1), ANIMATION_DONE);
        app->placeInPool = 0;
      }
    };
    screen->OnTimer(TIMER_ANIMATION_FRAME);
    screen->OnTimer(TIMER_ANIMATION_FRAME);
    EXPECT_EQ(selections, 1);
    // Selecting a set from the handler does not change the mode.
    EXPECT_EQ(screen->GetIndividualMode(), mode);
    for (uint16_t id : {uint16_t{1}, uint16_t{2}}) {
      const std::vector<std::string> calls = AnimationLogOf(id);
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), "Release") << id << ": " << AnimationLogJoined();
    }
    EXPECT_NE(screen->FindAnimation(3), nullptr);
    EXPECT_EQ(app->running, 0u);
  }
}

// Closing part 1 releases the one animation targeting it and gives back its running count. Closing
// and destroying the screen then releases the rest: animation 2 in the screen's chain and
// animation 5 in the application's window chain. The pool 5 and pool 6 free counts return to their
// values from before the test.
TEST_F(AnimatedScreenTest, ClosingAPartOrTheScreenReleasesItsAnimations) {
  const uint32_t before5 = PoolFree(5, 0);
  const uint32_t before6 = PoolFree(6, 0);
  scripts[1] = [](ScriptedAnimation& o) { o.autoRewind = 1; };
  NotedScreen* screen = MakeScreen({Records({{1}, {2}, {5, 0}})});
  GuiObject* part = AddPart(screen, 1);
  AddPart(screen, 2);
  GuiObject window;
  screen->parent = &window;
  screen->SelectAnimationSet(0);
  screen->SetIndividualMode(1);
  screen->StartAnimation(1);
  EXPECT_EQ(app->running, 1u);

  screen->OnChildClose(part);
  EXPECT_EQ(AnimationLogOf(1).back(), "Release");
  EXPECT_EQ(screen->FindAnimation(1), nullptr);
  EXPECT_EQ(app->running, 0u);

  owned.clear();
  screen->OnClose();
  screen->Destroy();
  GuiObject_Free(screen);
  EXPECT_EQ(AnimationLogOf(2).back(), "Release");
  EXPECT_EQ(AnimationLogOf(5).back(), "Release");
  EXPECT_EQ(app->windows.chain, nullptr);
  EXPECT_EQ(PoolFree(5, 0), before5);
  EXPECT_EQ(PoolFree(6, 0), before6);
}

// Attach rewinds only the animations with autoRewind set, which here is 2 alone.
TEST_F(AnimatedScreenTest, AttachRewindsTheAutoRewindAnimations) {
  scripts[2] = [](ScriptedAnimation& o) { o.autoRewind = 1; };
  NotedScreen* screen = MakeScreen({Records({{1}, {2}})});
  screen->SelectAnimationSet(0);
  g_animationLog.clear();
  ASSERT_EQ(screen->Attach(app), 1u);
  EXPECT_EQ(AnimationLogJoined(), "2 Rewind");
}

// ---- the host's controls -------------------------------------------------------------------

TEST_F(AnimatedScreenTest, HostTogglesAndStepsAPausedScreenByOneFrame) {
  NotedScreen* screen = PlayableScreen();
  ASSERT_EQ(screen->Attach(app), 1u);  // on the tick list
  app->timingMode = 2;
  ASSERT_EQ(screen->Start(), ANIMATION_DONE);
  // The toggle pauses a playing screen and answers 1.
  EXPECT_EQ(GuiHostApi_TogglePauseAnimations(screen), 1u);
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PAUSED);
  screen->notes.clear();

  // Toggling back resumes and at once sends the next frame, Frame(2, 0). The timing mode stays 2
  // through the toggle.
  EXPECT_EQ(GuiHostApi_TogglePauseAnimations(screen), 1u);
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PLAYING);
  EXPECT_EQ(screen->notes, (Notes{Frame(2, 0)}));
  EXPECT_EQ(app->timingMode, 2);

  screen->Pause();
  screen->notes.clear();
  // Stepping a paused screen sends one frame, Frame(3, 0), and leaves it paused with the timing
  // mode unchanged.
  EXPECT_EQ(GuiHostApi_StepAnimations(screen), 1u);
  EXPECT_EQ(screen->notes, (Notes{Frame(3, 0)}));
  EXPECT_EQ(screen->GetAnimationState(), ANIMATION_PAUSED);
  EXPECT_EQ(app->timingMode, 2);
}

TEST_F(AnimatedScreenTest, HostControlsLeaveAPlainScreenAlone) {
  // A ContainerBase is not an animated screen. Both host controls answer 0 for it and cause no
  // tick, no factory call and no animation call.
  auto* plain = Make<ContainerBase>();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(GuiHostApi_TogglePauseAnimations(plain), 0u);
  EXPECT_EQ(GuiHostApi_StepAnimations(plain), 0u);
  EXPECT_EQ(app->animationTicks, 0);
  EXPECT_EQ(app->factoryCalls, 0);
  EXPECT_EQ(AnimationLogJoined(), "");
  plain->Destroy();
  GuiObject_Free(plain);
}

}  // namespace
