/*
 * Turns the system tick into animation ticks and gives animated children their work surfaces.
 * Attach binds each of the two work surfaces the port supplies to a new drawing context and
 * canvas. SetAttributes sizes the animated window to the application and takes the frame rate.
 * OnTimer compares the time since the last animation tick with the frame period and walks the tick
 * list once per period due, with a cap on catch-up. AddRunningAnimation and RemoveRunningAnimation
 * share a count that decides whether the application holds a system-timer user of its own. Destroy
 * tears down the GuiSystem part before the work contexts and counters.
 */
#include "engine/objects/animated_application.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/canvas.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"

namespace {

// Longer tick lists than this are damaged (a cycle): walks stop there.
constexpr int kMaxTickObjects = 4096;

// The order pairs each id with the workSurfaces slot of the same index in Attach.
constexpr uint16_t kWorkSurfaceIds[2] = {SURFACE_WORK_A, SURFACE_WORK_B};

}  // namespace

AnimatedApplication::AnimatedApplication() {
  // The system object's steps named the stack GuiSystem built; this one is the stack
  // GetPopupStack answers, so it takes the tick list and the place of that one.
  SetUpPopupStack(animatedWindow);
}

StackContainer* AnimatedApplication::GetPopupStack() { return &animatedWindow; }

// ---- start and stop -------------------------------------------------------------

uint32_t AnimatedApplication::SetAttributes(const ObjectRecordHeader* record) {
  if (GuiSystem::SetAttributes(record) == 0) {
    return 0;
  }
  // Rect corners are inclusive, so a 320 by 240 application gives the window 0,0 to 319,239.
  const Rect whole{0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
  animatedWindow.SetRect(&whole);
  // A rate of 0 in the record is logged and keeps the previous rate and period, yet the start
  // still answers 1.
  SetFrameRate(static_cast<const AnimatedApplicationRecord*>(record)->frameRate);
  return 1;
}

uint32_t AnimatedApplication::Attach(GuiObject* newParent) {
  if (GuiSystem::Attach(newParent) == 0) {
    return 0;
  }
  // Restarting the clock here keeps the first OnTimer from counting the time before the attach as
  // due frames.
  PortTimeNow(&frameClock);
  // A timer user left from an earlier attach is released and the running count reset, so the count
  // and the user start out balanced.
  if (holdsSystemTimer != 0) {
    StopSystemTimer();
    holdsSystemTimer = 0;
  }
  runningAnimations = 0;
  for (int i = 0; i < 2; ++i) {
    Surface* surface = PortSurfaceGet(kWorkSurfaceIds[i]);
    if (surface == nullptr) {
      continue;  // its animations are painted directly
    }
    AnimationWorkSurface& work = workSurfaces[i];
    // Each context and canvas is stored as soon as it is made, so FreeWorkSurfaces can release
    // whatever an attach that stopped early left behind.
    work.dc = DcCreate(id);
    if (work.dc == nullptr) {
      LOG_ERROR("ENGINE", "AnimatedApplication::Attach: no context for work surface 0x%04x",
                kWorkSurfaceIds[i]);
      return 0;
    }
    work.canvas = Canvas_Create(work.dc);
    if (work.canvas == nullptr) {
      LOG_ERROR("ENGINE", "AnimatedApplication::Attach: no canvas for work surface 0x%04x",
                kWorkSurfaceIds[i]);
      return 0;
    }
    // The work context takes the application context's colour mode, so composed pixels come out in
    // the screen's mode.
    DcSetColorMode(work.dc, DcGetColorMode(drawContext));
    if (DcSelectSurface(work.dc, static_cast<int16_t>(SURFACE_OFFSCREEN_ID), surface) != 1) {
      LOG_ERROR("ENGINE", "AnimatedApplication::Attach: work surface 0x%04x not selected",
                kWorkSurfaceIds[i]);
      return 0;
    }
    // Set last: a surface is used only with its context and canvas.
    work.surface = surface;
  }
  return 1;
}

// Frees each canvas before its context, the reverse of the order Attach made them in. Resetting
// the slot also nulls the surface, so GetWorkSurface then reports it unavailable.
void AnimatedApplication::FreeWorkSurfaces() {
  for (AnimationWorkSurface& work : workSurfaces) {
    if (work.canvas != nullptr) {
      Canvas_Free(work.canvas);
    }
    if (work.dc != nullptr) {
      DcDestroy(work.dc);
    }
    work = AnimationWorkSurface{};
  }
}

void AnimatedApplication::Destroy() {
  // The stack, the screen and the system timer go first: nothing is composed later.
  GuiSystem::Destroy();
  FreeWorkSurfaces();
  runningAnimations = 0;
  holdsSystemTimer = 0;  // GuiSystem::Destroy has cleared every user
  droppingFrames = 0;
}

// ---- frame clock ------------------------------------------------------------------

uint32_t AnimatedApplication::SetFrameRate(uint8_t rate) {
  if (rate == 0) {
    LOG_ERROR("ENGINE", "AnimatedApplication::SetFrameRate: rate 0 refused (rate stays %u)",
              frameRate);
    return framePeriod;
  }
  frameRate = rate;
  // Integer division: 30 frames per second gives 33 ms and 7 gives 142 ms. The uint8_t rate is at
  // most 255, which keeps the period at least 3 ms.
  framePeriod = 1000u / rate;
  return framePeriod;
}

uint8_t AnimatedApplication::GetFrameRate() { return frameRate; }

void AnimatedApplication::SetTimingMode(uint8_t mode) { timingMode = mode; }

uint8_t AnimatedApplication::GetTimingMode() { return timingMode; }

void AnimatedApplication::RestartFrameClock() { PortTimeNow(&frameClock); }

void AnimatedApplication::AddRunningAnimation() {
  ++runningAnimations;
  if (holdsSystemTimer == 0) {
    // Blinking parts may not be there to keep the system tick running.
    holdsSystemTimer = 1;
    StartSystemTimer();
  }
}

void AnimatedApplication::RemoveRunningAnimation() {
  // Removals without a matching add are logged and ignored, so the count never wraps below zero.
  if (runningAnimations == 0) {
    LOG_ERROR("ENGINE", "AnimatedApplication::RemoveRunningAnimation: no animation running");
    return;
  }
  --runningAnimations;
  // The last running animation to stop releases the timer user the first one started.
  if (runningAnimations == 0 && holdsSystemTimer != 0) {
    holdsSystemTimer = 0;
    StopSystemTimer();
  }
}

uint32_t AnimatedApplication::GetRunningAnimations() { return runningAnimations; }

AnimationWorkSurface AnimatedApplication::GetWorkSurface(uint8_t which) {
  // Indexes past the second slot answer a value-initialized surface.
  if (which > ANIMATION_WORK_SECOND) {
    return AnimationWorkSurface{};
  }
  // The caller gets a copy of the slot, holding the same pointers.
  return workSurfaces[which];
}

AnimationObject* AnimatedApplication::CreateAnimationObject(uint16_t, const AnimationRecord*,
                                                            uint16_t, uint16_t, uint8_t poolId,
                                                            uint8_t subPoolId) {
  // Only the pool selection happens here: the type code, record and words go unused and nothing is
  // made.
  SetPool(poolId, subPoolId);
  return nullptr;
}

// ---- the tick -----------------------------------------------------------------------

void AnimatedApplication::SendAnimationTick() {
  int count = 0;
  for (GuiObject* o = tickList; o != nullptr; ++count) {
    if (count == kMaxTickObjects) {
      LOG_ERROR("ENGINE", "AnimatedApplication::OnTimer: tick list longer than %d",
                kMaxTickObjects);
      break;
    }
    // An object that leaves the list during its call: the walk goes on after it.
    tickCursor = o;
    o->OnTimer(TIMER_ANIMATION_FRAME);
    // A null tickCursor means o left the list during its own OnTimer. The walk then continues at
    // tickCursorNext instead of reading o's link.
    o = tickCursor != nullptr ? o->GetSystemTickNext() : tickCursorNext;
  }
  // Both cursors are cleared, so neither points at an object once the walk is over.
  tickCursor = nullptr;
  tickCursorNext = nullptr;
}

void AnimatedApplication::OnTimer(uint16_t number) {
  // No animation tick is sent without running animations or with a zero period. The period check
  // also keeps the division below from dividing by 0.
  if (number == TIMER_SYSTEM_TICK && runningAnimations != 0 && framePeriod != 0) {
    uint64_t now = 0;
    PortTimeNow(&now);
    const uint32_t elapsed = PortTimeDiff(&frameClock, &now);
    if (elapsed >= framePeriod) {
      // Example: with a period of 33, 100 elapsed gives 3 ticks in free mode and 1 in timing mode
      // 1. An elapsed 500 gives 15, which is cut to 10 with a warning.
      uint32_t due = timingMode == 1 ? 1 : elapsed / framePeriod;
      if (due > ANIMATION_MAX_CATCH_UP) {
        // The warning is logged only on the first tick of a dropping run; a tick within the cap
        // resets the flag.
        if (droppingFrames == 0) {
          LOG_WARNING("ENGINE",
                      "AnimatedApplication::OnTimer: %u animation ticks due, %u sent, the "
                      "rest dropped (period %u ms)",
                      due, ANIMATION_MAX_CATCH_UP, framePeriod);
          droppingFrames = 1;
        }
        due = ANIMATION_MAX_CATCH_UP;
      } else {
        droppingFrames = 0;
      }
      for (uint32_t i = 0; i < due; ++i) {
        SendAnimationTick();
      }
      // The clock jumps to now rather than advancing by whole periods. The remainder (1 of 100
      // over a period of 33) and any dropped ticks are therefore not carried over.
      frameClock = now;
    }
  }
  // The base handling runs for every timer number, after the animation ticks.
  GuiSystem::OnTimer(number);
}

void AnimatedApplication::AnimationOnTimer(uint16_t number) {
  AnimatedApplication::OnTimer(number);
}
