/*
 * Runs the animations of a screen or pop-up content. Part animations live in the screen's own
 * chain, and window animations live in the pop-up stack's chain with the screen's parent as their
 * target; the screen-wide walks cover both. SelectAnimationSet builds one object per record of a
 * table entry through the host's factory, so it needs SetAnimationTable first. The set is then
 * driven either as a whole (Start, Stop, Pause, Resume, TickScreen) or object by object (the
 * *Animation methods, TickIndividual), as individualMode chooses. Counts of the host's running
 * animations are taken when runs start and given back when they end, stop or lose their objects.
 */
#include "engine/objects/animated_screen.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/canvas.h"
#include "engine/objects/window_frame.h"

namespace {

// Longer chains and record lists are damaged: walks stop there.
constexpr int kMaxChainLength = 4096;
constexpr int kMaxRecords = 4096;

// The priority rule of a set: of the objects offered in order, the last one with the
// highest priority ends active, every other one inactive (also one that individual
// mode left active).
struct PriorityRule {
  // Starting at 0 means the first object offered always becomes the winner, since no unsigned
  // priority is below it.
  uint32_t best = 0;
  AnimationObject* winner = nullptr;

  // An equal priority replaces the winner, so ties go to the later object. Example: priorities 2,
  // 5, 5, 3 leave 2 inactive after the first 5, that 5 inactive after the second, 3 inactive at
  // once, and only the second 5 active.
  void Offer(AnimationObject* o) {
    const uint32_t priority = o->GetPriority();
    if (priority < best) {
      o->SetActive(0);
      return;
    }
    o->SetActive(1);
    if (winner != nullptr) {
      winner->SetActive(0);
    }
    winner = o;
    best = priority;
  }
};

// Only these two individual states hold a running count; a stopped or ended run has already given
// its count back.
bool Holds(uint8_t state) {
  return state == ANIMATION_RUN_PLAYING || state == ANIMATION_RUN_PAUSED;
}

}  // namespace

// ---- the animations of the screen -----------------------------------------------

namespace {

// Every animation of the screen: its own chain, then (when wanted) the pop-up stack's
// window animations whose target is the screen's window. Each successor is read after
// fn ran.
template <class Fn>
void ForEachAnimation(AnimationObject* own, GuiObject* window, bool withWindows, Fn fn) {
  // The successor is fetched before fn runs, so fn may unlink or release the object it was handed
  // without cutting the walk.
  AnimationObject* o = own;
  for (int count = 0; o != nullptr && count < kMaxChainLength; ++count) {
    AnimationObject* following = o->GetNext();
    fn(o, false);
    o = following;
  }
  // Window animations are added only when the caller passes withWindows and a non-null window; the
  // own chain is walked in either case.
  if (!withWindows || window == nullptr) {
    return;
  }
  AnimationChainOwner* stack = AnimationWindowChain();
  if (stack == nullptr) {
    return;
  }
  o = stack->FirstAnimation();
  for (int count = 0; o != nullptr && count < kMaxChainLength; ++count) {
    AnimationObject* following = o->GetNext();
    // The pop-up stack's chain holds the animations of every window, so only those aimed at this
    // screen's window are handed on.
    if (o->target == window) {
      fn(o, true);
    }
    o = following;
  }
}

}  // namespace

void AnimatedScreen::AddAnimation(AnimationObject* object) {
  if (object == nullptr) {
    return;
  }
  // Only the first object of an empty chain is made active here; later ones keep their activity
  // until something such as PriorityRule sets it.
  const bool wasEmpty = animationChain == nullptr;
  AnimationChain_Add(animationChain, object);
  if (wasEmpty) {
    object->SetActive(1);
  }
}

void AnimatedScreen::RemoveAnimation(AnimationObject* object) {
  AnimationChain_Remove(animationChain, object);
}

AnimationObject* AnimatedScreen::FindAnimation(uint16_t animationId) {
  return AnimationChain_Find(animationChain, animationId);
}

AnimationObject* AnimatedScreen::FirstAnimation() { return animationChain; }

void AnimatedScreen::RewindAutoAnimations() {
  ForEachAnimation(animationChain, nullptr, false, [](AnimationObject* o, bool) {
    if (o->IsAutoRewind() == 1) {
      o->Rewind();
    }
  });
}

void AnimatedScreen::SetAnimationTable(const AnimationTableEntry* table, uint16_t count) {
  animationTable = table;
  // A null table forces a count of 0, so every later SelectAnimationSet is refused as an unknown
  // set.
  animationSetCount = table != nullptr ? count : 0;
}

// ---- running counts ----------------------------------------------------------------
//
// The screen holds one count of the application's running animations while it plays
// or pauses in screen mode, and one per animation playing or paused in individual
// mode; each is given back when that run ends, is stopped or its objects go, so the
// application stops ticking once nothing runs.

void AnimatedScreen::TakeRunningCount() {
  // Without a host nothing is counted, neither there nor in heldRunningCounts, so GiveRunningCount
  // never returns a count that was not taken.
  if (AnimationHost* host = AnimationHostOf()) {
    host->AddRunningAnimation();
    ++heldRunningCounts;
  }
}

void AnimatedScreen::GiveRunningCount() {
  // Gives at zero are ignored, so heldRunningCounts never wraps below 0 and callers need not know
  // whether a count is held.
  if (heldRunningCounts == 0) {
    return;
  }
  --heldRunningCounts;
  if (AnimationHost* host = AnimationHostOf()) {
    host->RemoveRunningAnimation();
  }
}

void AnimatedScreen::GiveAllRunningCounts() {
  while (heldRunningCounts != 0) {
    GiveRunningCount();
  }
}

void AnimatedScreen::RestartClockInMode2() {
  AnimationHost* host = AnimationHostOf();
  // The clock is restarted only in timing mode 2; any other mode leaves it running.
  if (host != nullptr && host->GetTimingMode() == 2) {
    host->RestartFrameClock();
  }
}

void AnimatedScreen::Notify(uint16_t code, uint32_t p1, uint32_t p2) {
  // Every notification carries the selected set as its id, in individual mode too.
  OnNotify(code, selectedSet, p1, p2);
}

// ---- screen-wide control -------------------------------------------------------------

uint8_t AnimatedScreen::GetAnimationState() { return animationState; }

uint32_t AnimatedScreen::Start() {
  if (individualMode != 0) {
    return ANIMATION_REFUSED_INDIVIDUAL;
  }
  switch (animationState) {
    case ANIMATION_PLAYING:
      return ANIMATION_REFUSED_PLAYING;
    case ANIMATION_PAUSED:
      return ANIMATION_REFUSED_PAUSED;
    case ANIMATION_ENDED:
      return ANIMATION_REFUSED_ENDED;
    default:
      break;
  }
  // Flags and reported values left by the previous run are cleared before anything is rewound.
  endFlag = 0;
  wrapFlag = 0;
  reportedFrame = 0;
  reportedLoopValue = 0;
  bool any = false;
  // This first walk only tells whether the screen has any animation, window ones included.
  ForEachAnimation(animationChain, GetParent(), true, [&any](AnimationObject*, bool) {
    any = true;
  });
  if (!any) {
    return ANIMATION_NOTHING_TO_DO;  // nothing runs: no count is taken
  }
  // The count is held through PLAYING and PAUSED and given back by TickScreen when the set ends,
  // or by Stop when it is paused.
  TakeRunningCount();
  RestartClockInMode2();
  uint32_t picture = 0;
  // Every animation rewinds; one reporting a picture event is enough to send 1 as the
  // notification's second value.
  ForEachAnimation(animationChain, GetParent(), true, [&picture](AnimationObject* o, bool) {
    if ((o->Rewind() & ANIMATION_EVENT_PICTURE) != 0) {
      picture = 1;
    }
  });
  // Playing before the handler runs: a Start or a set selection from it is refused.
  animationState = ANIMATION_PLAYING;
  Notify(NOTIFY_ANIMATION_FRAME, 1, picture);
  return ANIMATION_DONE;
}

uint32_t AnimatedScreen::Stop() {
  if (individualMode != 0) {
    return ANIMATION_REFUSED_INDIVIDUAL;
  }
  switch (animationState) {
    case ANIMATION_STOPPED:
      return ANIMATION_REFUSED_STOPPED;
    case ANIMATION_PLAYING:
      return ANIMATION_REFUSED_PLAYING;
    default:
      break;
  }
  // Only a paused or ended set gets here; a playing set must be paused first.
  ForEachAnimation(animationChain, GetParent(), true, [](AnimationObject* o, bool) { o->Stop(); });
  // An ended set gave its count back on the tick that ended it, so only a paused one still holds
  // one.
  if (animationState == ANIMATION_PAUSED) {
    GiveRunningCount();
  }
  animationState = ANIMATION_STOPPED;
  return ANIMATION_DONE;
}

uint32_t AnimatedScreen::Pause() {
  if (individualMode != 0) {
    return ANIMATION_REFUSED_INDIVIDUAL;
  }
  switch (animationState) {
    case ANIMATION_STOPPED:
      return ANIMATION_REFUSED_STOPPED;
    case ANIMATION_PAUSED:
      return ANIMATION_REFUSED_PAUSED;
    case ANIMATION_ENDED:
      return ANIMATION_REFUSED_ENDED;
    default:
      break;
  }
  // Only a playing set gets here; the running count is kept while paused, so Resume needs no new
  // one.
  ForEachAnimation(animationChain, GetParent(), true, [](AnimationObject* o, bool) { o->Pause(); });
  animationState = ANIMATION_PAUSED;
  return ANIMATION_DONE;
}

uint32_t AnimatedScreen::Resume() {
  if (individualMode != 0) {
    return ANIMATION_REFUSED_INDIVIDUAL;
  }
  switch (animationState) {
    case ANIMATION_STOPPED:
      return ANIMATION_REFUSED_STOPPED;
    case ANIMATION_PLAYING:
      return ANIMATION_REFUSED_PLAYING;
    case ANIMATION_ENDED:
      return ANIMATION_REFUSED_ENDED;
    default:
      break;
  }
  ForEachAnimation(animationChain, GetParent(), true,
                   [](AnimationObject* o, bool) { o->Resume(); });
  animationState = ANIMATION_PLAYING;
  return ANIMATION_DONE;
}

// ---- sets and modes ----------------------------------------------------------------

void AnimatedScreen::ReleaseAnimations() {
  // The counts go first, since the objects that justified them are released next.
  GiveAllRunningCounts();
  AnimationChain_ReleaseAll(animationChain);
  GuiObject* window = GetParent();
  AnimationChainOwner* stack = AnimationWindowChain();
  if (stack == nullptr || window == nullptr) {
    return;
  }
  AnimationObject* o = stack->FirstAnimation();
  // The successor is read before the object is unlinked and released, which keeps the walk going.
  for (int count = 0; o != nullptr && count < kMaxChainLength; ++count) {
    AnimationObject* following = o->GetNext();
    if (o->target == window) {
      stack->RemoveAnimation(o);
      AnimationObject_Release(o);
    }
    o = following;
  }
}

uint32_t AnimatedScreen::SelectAnimationSet(uint16_t set) {
  if (animationState == ANIMATION_PLAYING) {
    return ANIMATION_REFUSED_PLAYING;
  }
  // An unknown set number is logged and refused without touching the current set.
  if (animationTable == nullptr || set >= animationSetCount) {
    LOG_ERROR("ENGINE", "AnimatedScreen::SelectAnimationSet: no set %u of %u (id=%u)", set,
              animationSetCount, id);
    return ANIMATION_NOTHING_TO_DO;
  }
  const AnimationTableEntry& entry = animationTable[set];
  const AnimationRecord* records = entry.records;
  // Records are read from index 1 and end at the first targetId of -1; when index 1 is already
  // that end, the set is empty.
  if (records == nullptr || records[1].targetId == -1) {
    return ANIMATION_NOTHING_TO_DO;  // an empty set keeps the current one
  }
  // Releasing only after the set proved non-empty means a refused selection leaves the current
  // objects and their counts as they were.
  ReleaseAnimations();
  AnimationHost* host = AnimationHostOf();
  if (host != nullptr) {
    // The new set's timing mode is applied before any of its objects is made.
    host->SetTimingMode(entry.timingMode);
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  GetPool(&poolId, &subPoolId);
  GuiObject* window = GetParent();
  AnimationChainOwner* stack = AnimationWindowChain();
  PriorityRule rule;
  for (int i = 1; i < kMaxRecords && records[i].targetId != -1; ++i) {
    const AnimationRecord& record = records[i];
    // Without a host no object is made, yet the old set is still released and the new one is
    // selected empty.
    AnimationObject* o = host != nullptr
                             ? host->CreateAnimationObject(TYPE_ANIMATION_OBJECT, &record, 0, 0,
                                                           poolId, subPoolId)
                             : nullptr;
    if (o == nullptr) {
      continue;
    }
    // Part records animate the child whose id is the record's targetId and go into this screen's
    // chain; every other kind animates the parent window and goes into the pop-up stack's chain.
    if (record.targetKind == ANIMATION_TARGET_PART) {
      AddAnimation(o);
      o->SetTarget(FindChildById(static_cast<uint16_t>(record.targetId)));
    } else if (stack != nullptr && window != nullptr) {
      stack->AddAnimation(o);
      o->SetTarget(window);
    } else {
      // Nothing would ever release it.
      LOG_ERROR("ENGINE", "AnimatedScreen::SelectAnimationSet: no window to animate (id=%u)", id);
      AnimationObject_Release(o);
      continue;
    }
    // Objects are offered in record order, so among equal top priorities the later record stays
    // active; records that made no object are never offered.
    rule.Offer(o);
  }
  // Stop runs with individual mode off so it is not refused with 7. When the screen was in
  // individual mode, the round trip also runs both mode switches, which leaves every object of the
  // own chain active; in screen mode both calls change nothing.
  const uint8_t noted = individualMode;
  SetIndividualMode(0);
  Stop();
  SetIndividualMode(noted);
  selectedSet = set;
  // The state becomes STOPPED whatever Stop returned, for example when Stop refused a set that was
  // already stopped.
  animationState = ANIMATION_STOPPED;
  // Touch changes the chain version, so a tick whose handler made this selection ends its walks
  // instead of following released objects.
  AnimationChain_Touch();
  return ANIMATION_DONE;
}

void AnimatedScreen::SetIndividualMode(uint8_t mode) {
  const uint8_t wanted = mode != 0 ? 1 : 0;
  // Leaving individual mode: each own animation is paused and stopped, gives back its count if its
  // run held one, and goes back under the priority rule, so one object ends active as after a
  // selection.
  if (individualMode == 1 && wanted == 0) {
    PriorityRule rule;
    ForEachAnimation(animationChain, nullptr, false, [this, &rule](AnimationObject* o, bool) {
      o->Pause();
      o->Stop();
      if (Holds(o->individualState)) {
        GiveRunningCount();
      }
      o->individualState = ANIMATION_RUN_STOPPED;
      rule.Offer(o);
    });
  } else if (individualMode == 0 && wanted == 1) {
    Pause();
    Stop();
    ForEachAnimation(animationChain, nullptr, false,
                     [](AnimationObject* o, bool) { o->SetActive(1); });
  }
  // The version changes only on a real switch, so setting the same mode again does not end a
  // running tick's walks.
  if (individualMode != wanted) {
    AnimationChain_Touch();
  }
  individualMode = wanted;
}

uint8_t AnimatedScreen::GetIndividualMode() { return individualMode; }

// ---- individual control -----------------------------------------------------------

uint32_t AnimatedScreen::StartAnimation(uint16_t animationId) {
  if (individualMode == 0) {
    return ANIMATION_REFUSED_NOT_INDIVIDUAL;
  }
  // The clock is restarted before the id is even looked up, but only when the chain has objects.
  if (animationChain != nullptr) {
    RestartClockInMode2();
  }
  AnimationObject* o = FindAnimation(animationId);
  if (o == nullptr) {
    return ANIMATION_NOTHING_TO_DO;
  }
  // Only a stopped run, or a state none of these cases names, can start.
  switch (o->individualState) {
    case ANIMATION_RUN_PLAYING:
      return ANIMATION_REFUSED_PLAYING;
    case ANIMATION_RUN_PAUSED:
      return ANIMATION_REFUSED_PAUSED;
    case ANIMATION_RUN_ENDED:
      return ANIMATION_REFUSED_ENDED;
    default:
      break;
  }
  // Each started animation takes its own count, given back when its run ends or is stopped.
  TakeRunningCount();
  o->endFlag = 0;
  o->wrapFlag = 0;
  const uint16_t bits = o->Rewind();
  o->individualState = ANIMATION_RUN_PLAYING;
  Notify(NOTIFY_ANIMATION_FRAME, 1, (bits & ANIMATION_EVENT_PICTURE) != 0 ? 1 : 0);
  return ANIMATION_DONE;
}

uint32_t AnimatedScreen::StopAnimation(uint16_t animationId) {
  if (individualMode == 0) {
    return ANIMATION_REFUSED_NOT_INDIVIDUAL;
  }
  AnimationObject* o = FindAnimation(animationId);
  if (o == nullptr) {
    return ANIMATION_NOTHING_TO_DO;
  }
  // A playing animation must be paused first; only paused and ended runs get through.
  switch (o->individualState) {
    case ANIMATION_RUN_STOPPED:
      return ANIMATION_REFUSED_STOPPED;
    case ANIMATION_RUN_PLAYING:
      return ANIMATION_REFUSED_PLAYING;
    default:
      break;
  }
  o->Stop();
  // An ended run gave its count back in TickIndividual, so only a paused one returns one here.
  if (Holds(o->individualState)) {
    GiveRunningCount();
  }
  o->individualState = ANIMATION_RUN_STOPPED;
  return ANIMATION_DONE;
}

uint32_t AnimatedScreen::PauseAnimation(uint16_t animationId) {
  if (individualMode == 0) {
    return ANIMATION_REFUSED_NOT_INDIVIDUAL;
  }
  AnimationObject* o = FindAnimation(animationId);
  if (o == nullptr) {
    return ANIMATION_NOTHING_TO_DO;
  }
  switch (o->individualState) {
    case ANIMATION_RUN_STOPPED:
      return ANIMATION_REFUSED_STOPPED;
    case ANIMATION_RUN_PAUSED:
      return ANIMATION_REFUSED_PAUSED;
    case ANIMATION_RUN_ENDED:
      return ANIMATION_REFUSED_ENDED;
    default:
      break;
  }
  // Only a playing run gets here; it keeps its count while paused.
  o->Pause();
  o->individualState = ANIMATION_RUN_PAUSED;
  return ANIMATION_DONE;
}

uint32_t AnimatedScreen::ResumeAnimation(uint16_t animationId) {
  if (individualMode == 0) {
    return ANIMATION_REFUSED_NOT_INDIVIDUAL;
  }
  AnimationObject* o = FindAnimation(animationId);
  if (o == nullptr) {
    return ANIMATION_NOTHING_TO_DO;
  }
  switch (o->individualState) {
    case ANIMATION_RUN_STOPPED:
      return ANIMATION_REFUSED_STOPPED;
    case ANIMATION_RUN_PLAYING:
      return ANIMATION_REFUSED_PLAYING;
    case ANIMATION_RUN_ENDED:
      return ANIMATION_REFUSED_ENDED;
    default:
      break;
  }
  o->Resume();
  o->individualState = ANIMATION_RUN_PLAYING;
  return ANIMATION_DONE;
}

uint32_t AnimatedScreen::PlayAnimationFrom(uint16_t animationId, uint32_t frame) {
  if (individualMode == 0) {
    return ANIMATION_REFUSED_NOT_INDIVIDUAL;
  }
  // The clock is restarted even when no animation has the id.
  RestartClockInMode2();
  AnimationObject* o = FindAnimation(animationId);
  if (o == nullptr) {
    return ANIMATION_NOTHING_TO_DO;
  }
  // No state is refused here. A playing or paused run keeps the one count it holds, while a
  // stopped or ended run takes a new one.
  if (!Holds(o->individualState)) {
    TakeRunningCount();
  }
  o->endFlag = 0;
  o->wrapFlag = 0;
  o->PlayFrom(frame);
  o->individualState = ANIMATION_RUN_PLAYING;
  return ANIMATION_DONE;
}

// ---- the tick ----------------------------------------------------------------------

void AnimatedScreen::OnTimer(uint16_t number) {
  // Only the animation frame timer steps animations, and every timer, that one included, still
  // reaches ContainerBase.
  if (number == TIMER_ANIMATION_FRAME) {
    if (individualMode != 0) {
      TickIndividual();
    } else {
      TickScreen();
    }
  }
  ContainerBase::OnTimer(number);
}

void AnimatedScreen::TickScreen() {
  if (animationState != ANIMATION_PLAYING) {
    return;
  }
  // A handler that changed any chain or the mode ends this tick's walks: the objects
  // they would reach may be gone.
  const uint32_t version = AnimationChain_Version();
  auto changed = [version]() { return AnimationChain_Version() != version; };
  GuiObject* window = GetParent();

  // 1. An end reported on the previous tick without a loop point.
  if (endFlag != 0 && wrapFlag == 0) {
    // An end is acted on one tick after Step reported it, so the last frame's notification goes
    // out before the end's.
    animationState = ANIMATION_ENDED;
    GiveRunningCount();
    endFlag = 0;
    Notify(NOTIFY_ANIMATION_END, reportedFrame, reportedLoopValue);
    if (changed()) {
      return;
    }
  }
  // 2. A loop point: the set goes on when one animation continues.
  if (wrapFlag != 0) {
    // The set is taken to end unless some animation, screen or window, answers Continues with 1;
    // meanwhile each playing one shows its current frame again.
    endFlag = 1;
    ForEachAnimation(animationChain, window, true, [this](AnimationObject* o, bool) {
      if (o->Continues() == 1) {
        endFlag = 0;
      }
      if (o->GetRunState() == ANIMATION_RUN_PLAYING) {
        o->ShowFrame(o->currentFrame);
      }
    });
    // When none continues, the loop ends the set: the count is given back and 0 is reported as the
    // loop value.
    if (endFlag != 0) {
      reportedLoopValue = 0;
      animationState = ANIMATION_ENDED;
      GiveRunningCount();
    }
    wrapFlag = 0;
    // The end notification is sent at every loop point, whether the set goes on or not.
    Notify(NOTIFY_ANIMATION_END, reportedFrame, reportedLoopValue);
    if (changed()) {
      return;
    }
  }
  // 3. One step of every playing animation.
  endFlag = 0;
  bool played = false;
  uint32_t picture = 0;
  // Loop and end bits only set the flags that steps 1 and 2 act on next tick; reportedLoopValue
  // keeps the value of the last object that looped. This walk runs even when step 1 or 2 has just
  // ended the set.
  ForEachAnimation(animationChain, window, true, [&](AnimationObject* o, bool isWindow) {
    if (o->GetRunState() == ANIMATION_RUN_PLAYING) {
      played = true;
      const uint16_t bits = o->Step();
      if ((bits & ANIMATION_EVENT_LOOP) != 0) {
        reportedLoopValue = o->loopValue;
        wrapFlag = 1;
      }
      if ((bits & ANIMATION_EVENT_END) != 0) {
        endFlag = 1;
      }
      if ((bits & ANIMATION_EVENT_PICTURE) != 0) {
        picture = 1;
      }
    } else if (!isWindow) {
      return;
    }
    // When several objects are frame sources, the last one in walk order sets reportedFrame.
    if (o->IsFrameSource() == 1) {
      reportedFrame = o->currentFrame;
    }
  });
  // 4.
  if (played && animationState != ANIMATION_ENDED) {
    Notify(NOTIFY_ANIMATION_FRAME, reportedFrame, picture);
  }
}

void AnimatedScreen::TickIndividual() {
  // Only the own chain is walked; window animations are not stepped in individual mode.
  const uint32_t version = AnimationChain_Version();
  // The picture flag is shared by the whole walk, so once one object reports a picture event, the
  // frame notifications of later objects in this tick carry 1 too.
  uint32_t picture = 0;
  AnimationObject* o = animationChain;
  for (int count = 0; o != nullptr && count < kMaxChainLength; ++count) {
    AnimationObject* following = o->GetNext();
    // The object's run state decides stepping, while individualState is what the control methods
    // check; both are set to ENDED together below.
    if (o->GetRunState() != ANIMATION_RUN_PLAYING) {
      o = following;
      continue;
    }
    bool ended = false;
    // 1. An end reported on the previous tick without a loop point.
    if (o->endFlag != 0 && o->wrapFlag == 0) {
      o->SetRunState(ANIMATION_RUN_ENDED);
      o->individualState = ANIMATION_RUN_ENDED;
      o->endFlag = 0;
      GiveRunningCount();
      ended = true;
      Notify(NOTIFY_ANIMATION_END, o->currentFrame, o->loopValue);
      // A notification may run a handler that changes a chain, after which following may be gone,
      // so the tick stops.
      if (AnimationChain_Version() != version) {
        return;
      }
    }
    // 2. A loop point: it ends unless it continues.
    if (!ended && o->wrapFlag != 0) {
      o->endFlag = 1;
      if (o->Continues() == 1) {
        o->endFlag = 0;
      }
      if (o->GetRunState() == ANIMATION_RUN_PLAYING) {
        o->ShowFrame(o->currentFrame);
      }
      if (o->endFlag != 0) {
        // An ending loop reports 0 as the loop value, as in screen mode.
        o->loopValue = 0;
        o->SetRunState(ANIMATION_RUN_ENDED);
        o->individualState = ANIMATION_RUN_ENDED;
        o->endFlag = 0;
        GiveRunningCount();
        ended = true;
      }
      o->wrapFlag = 0;
      // Every loop point sends an end notification with this object's frame and loop value,
      // whether or not it ended.
      Notify(NOTIFY_ANIMATION_END, o->currentFrame, o->loopValue);
      if (AnimationChain_Version() != version) {
        return;
      }
    }
    // An ended animation is stepped no further.
    if (ended) {
      o = following;
      continue;
    }
    // 3. One step.
    o->endFlag = 0;
    const uint16_t bits = o->Step();
    if ((bits & ANIMATION_EVENT_LOOP) != 0) {
      o->wrapFlag = 1;
    }
    if ((bits & ANIMATION_EVENT_END) != 0) {
      o->endFlag = 1;
    }
    if ((bits & ANIMATION_EVENT_PICTURE) != 0) {
      picture = 1;
    }
    // 4.
    if (o->GetRunState() != ANIMATION_RUN_ENDED) {
      Notify(NOTIFY_ANIMATION_FRAME, o->currentFrame, picture);
      if (AnimationChain_Version() != version) {
        return;
      }
    }
    o = following;
  }
}

// ---- life --------------------------------------------------------------------------

uint32_t AnimatedScreen::Attach(GuiObject* newParent) {
  if (ContainerBase::Attach(newParent) == 0) {
    return 0;
  }
  // Auto-rewind animations are rewound only when the base attach succeeded.
  RewindAutoAnimations();
  return 1;
}

void AnimatedScreen::Destroy() { AnimatedContainer_Destroy(*this); }

void AnimatedScreen::OnChildClose(GuiObject* child) {
  if (child != nullptr) {
    // Part animations are keyed by their child's id. In individual mode the run's own count goes
    // back; in screen mode the set's single count stays with the set.
    if (AnimationObject* o = FindAnimation(child->GetId())) {
      if (individualMode != 0 && Holds(o->individualState)) {
        GiveRunningCount();
      }
      RemoveAnimation(o);
      AnimationObject_Release(o);
    }
  }
  ContainerBase::OnChildClose(child);
}

void AnimatedScreen::DestroyChildren() {
  // Only the own chain is released here; window animations in the pop-up stack stay until Destroy
  // or a new selection.
  GiveAllRunningCounts();
  AnimationChain_ReleaseAll(animationChain);
  ContainerBase::DestroyChildren();
}

// ---- pointer -----------------------------------------------------------------------

uint32_t AnimatedScreen::PointerDown(uint32_t p1, uint32_t point) {
  return ContainerBase::PointerDown(p1, point);
}

void AnimatedScreen::PointerUp(uint32_t p1, uint32_t point) {
  AnimatedContainer_PointerUp(*this, p1, point);
}

void AnimatedScreen::ChildHitRect(GuiObject* child, Rect* out) {
  // The child's active rectangle is used when it answers MSG_GET_ACTIVE_RECT with 1, otherwise its
  // plain rectangle.
  if (GuiObject_Send(child, MSG_GET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(out), 0) != 1) {
    child->GetRect(out);
  }
}

// ---- painting ----------------------------------------------------------------------

void AnimatedScreen::DrawChildren(Canvas* canvas) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "AnimatedScreen::DrawChildren: no canvas (id=%u)", id);
    return;
  }
  // Reset first so a surface from an earlier pass is never reused; the work surface is kept only
  // when all three of its pointers are set.
  paintWork = AnimationWorkSurface{};
  if (AnimationHost* host = AnimationHostOf()) {
    const AnimationWorkSurface work = host->GetWorkSurface(ANIMATION_WORK_FIRST);
    if (work.surface != nullptr && work.canvas != nullptr && work.dc != nullptr) {
      paintWork = work;
    }
  }
  if (ObjectList_Count(&children) <= 0) {
    return;
  }
  // The locale mark: a pop-up content reads its frame's, a screen its own.
  uint16_t* mark = &localeChanged;
  // When the parent is a WindowFrame, this is pop-up content, and the frame's mark is used instead
  // of the screen's own.
  if (auto* frame = dynamic_cast<WindowFrame*>(GetParent())) {
    mark = &frame->localeMark;
  }
  // A set mark is cleared and every child gets FreeUnder, so this happens once per change.
  if (*mark != 0) {
    *mark = 0;
    ValueListNode* node = ObjectList_FirstNode(&children);
    GuiObject* child = nullptr;
    while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
      child->FreeUnder();
    }
  }
  const DrawContext* dc = canvas->GetDc();
  paintGrow = 0;
  if (dc != nullptr) {
    // The growth is half the larger pen dimension, rounded down: a 5 by 3 pen gives 2. Without a
    // drawing context there is no growth.
    paintGrow = static_cast<int16_t>(std::max(dc->penWidth, dc->penHeight) / 2);
  }
  DrawChildrenInOrder(canvas);
  // Both are cleared so ChildPaintRect and DrawChild, when called outside a pass, neither grow
  // rectangles nor use the surface.
  paintWork = AnimationWorkSurface{};
  paintGrow = 0;
}

void AnimatedScreen::ChildPaintRect(GuiObject* child, Rect* out) {
  // The active rectangle replaces the plain one only for a child whose animation composes and
  // which answers 1.
  AnimationObject* o = FindAnimation(child->GetId());
  Rect active{};
  if (o != nullptr && o->IsComposing() != 0 &&
      GuiObject_Send(child, MSG_GET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&active), 0) == 1) {
    *out = active;
  } else {
    child->GetRect(out);
  }
  // The sum is clamped to the int16 range: a left of -32767 grown by 3 becomes -32768, and a right
  // of 32766 grown by 3 becomes 32767.
  const int32_t g = std::max<int32_t>(paintGrow, 0);
  out->left = static_cast<int16_t>(std::max<int32_t>(out->left - g, INT16_MIN));
  out->top = static_cast<int16_t>(std::max<int32_t>(out->top - g, INT16_MIN));
  out->right = static_cast<int16_t>(std::min<int32_t>(out->right + g, INT16_MAX));
  out->bottom = static_cast<int16_t>(std::min<int32_t>(out->bottom + g, INT16_MAX));
}

void AnimatedScreen::DrawChild(Canvas* canvas, GuiObject* child) {
  const int16_t dx = child->GetX();
  const int16_t dy = child->GetY();
  // The origin moves onto the child so it paints in its own coordinates; the same offsets are
  // undone after painting.
  canvas->OffsetOrigin(static_cast<int16_t>(-dx), static_cast<int16_t>(-dy));
  AnimationObject* o = FindAnimation(child->GetId());
  if (o == nullptr) {
    child->OnPaint(canvas);
  } else {
    AnimatedComposeSettings settings;
    // Screens compose with the child's outline pen width as margin, clipped to the child, onto a
    // target extended right and down.
    settings.margin = AnimatedScreen_GetChildMargin(child);
    settings.work = paintWork;
    settings.clipToChild = true;
    settings.extendTarget = true;
    if (paintWork.canvas != nullptr) {
      paintWork.canvas->SelectLayer(CANVAS_ALL_LAYERS);
    }
    AnimatedContainer_ComposeChild(canvas, child, o, settings);
  }
  canvas->OffsetOrigin(dx, dy);
}
