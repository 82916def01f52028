// A scripted AnimationObject: the event bits of each Step, its priority, what its
// compose hooks answer, and one log line per call (shared by every object, so the order
// across objects and the calls made after a Release show). Also an application that
// animates (work surfaces, factory, running count, timing mode) with a pop-up stack
// that keeps window animations, so the animated containers run without the project's
// application classes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/objects/animated_compose.h"
#include "engine/objects/animation_object.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/stack_container.h"
#include "engine/port/port_copy_area.h"

namespace testsupport {

// Every call of every scripted object, "<id> <call>", in order.
inline std::vector<std::string> g_animationLog;

inline std::string AnimationLogJoined() {
  std::string all;
  for (const std::string& line : g_animationLog) {
    all += all.empty() ? "" : " | ";
    all += line;
  }
  return all;
}

// The log lines of one object.
inline std::vector<std::string> AnimationLogOf(uint16_t id) {
  std::vector<std::string> out;
  const std::string prefix = std::to_string(id) + " ";
  for (const std::string& line : g_animationLog) {
    if (line.rfind(prefix, 0) == 0) {
      out.push_back(line.substr(prefix.size()));
    }
  }
  return out;
}

class ScriptedAnimation : public AnimationObject {
 public:
  explicit ScriptedAnimation(uint16_t key = 0) : id(key) {}

  // The script.
  uint16_t id = 0;
  std::vector<uint16_t> steps;  // event bits of Step n (0 after the last)
  uint16_t rewindBits = 0;
  uint32_t priority = 0;
  uint32_t loopValueOnLoop = 7;  // set as the loop value when a step has the loop bit
  int32_t continues = 0;
  uint8_t autoRewind = 0;
  uint8_t frameSource = 1;
  uint8_t composing = 0;
  int16_t beforeAnswer = 1;
  int16_t afterAnswer = 1;
  int16_t contentChanged = 0;
  // Run state after Rewind (the screen-wide Start only rewinds).
  uint8_t runStateAfterRewind = ANIMATION_RUN_PLAYING;
  // Set by the calls.
  size_t nextStep = 0;
  uint8_t runState = ANIMATION_RUN_STOPPED;
  uint8_t active = 0;
  CopyAreaSource seenSource{};
  CopyAreaTarget seenTarget{};
  // Run by AfterCompose on the blocks, when set.
  std::function<void(CopyAreaSource*, CopyAreaTarget*)> adjust;

  void Note(const char* format, long a = 0) {
    char text[96];
    std::snprintf(text, sizeof(text), format, a);
    g_animationLog.push_back(std::to_string(id) + " " + text);
  }

  void SetTarget(GuiObject* newTarget) override {
    Note("SetTarget");
    AnimationObject::SetTarget(newTarget);
  }
  void Release() override { Note("Release"); }
  uint16_t GetId() override { return id; }
  uint8_t IsAutoRewind() override { return autoRewind; }
  void SetRunState(uint8_t state) override {
    Note("SetRunState %ld", state);
    runState = state;
  }
  uint8_t GetRunState() override { return runState; }
  uint16_t Rewind() override {
    Note("Rewind");
    nextStep = 0;
    currentFrame = 1;
    runState = runStateAfterRewind;
    return rewindBits;
  }
  uint16_t Step() override {
    const uint16_t bits = nextStep < steps.size() ? steps[nextStep] : 0;
    ++nextStep;
    ++currentFrame;
    if ((bits & ANIMATION_EVENT_LOOP) != 0) {
      loopValue = loopValueOnLoop;
    }
    Note("Step %ld", bits);
    return bits;
  }
  void Stop() override {
    Note("Stop");
    runState = ANIMATION_RUN_STOPPED;
  }
  void Pause() override {
    Note("Pause");
    if (runState == ANIMATION_RUN_PLAYING) {
      runState = ANIMATION_RUN_PAUSED;
    }
  }
  void Resume() override {
    Note("Resume");
    if (runState == ANIMATION_RUN_PAUSED) {
      runState = ANIMATION_RUN_PLAYING;
    }
  }
  void PlayFrom(uint32_t frame) override {
    Note("PlayFrom %ld", long(frame));
    currentFrame = frame;
    runState = ANIMATION_RUN_PLAYING;
  }
  void ShowFrame(uint32_t frame) override { Note("ShowFrame %ld", long(frame)); }
  int32_t Continues() override { return continues; }
  uint32_t GetPriority() override { return priority; }
  void SetActive(uint8_t on) override {
    Note("SetActive %ld", on);
    active = on;
  }
  uint8_t IsFrameSource() override { return frameSource; }
  int16_t BeforeCompose(Canvas*, CopyAreaSource* sourceBlock, CopyAreaTarget*) override {
    Note("BeforeCompose %ld", sourceBlock->copyWidth);
    return beforeAnswer;
  }
  int16_t AfterCompose(Canvas*, CopyAreaSource* sourceBlock, CopyAreaTarget* targetBlock) override {
    Note("AfterCompose");
    if (adjust) {
      adjust(sourceBlock, targetBlock);
    }
    seenSource = *sourceBlock;
    seenTarget = *targetBlock;
    return afterAnswer;
  }
  int16_t ContentChanged() override { return contentChanged; }
  uint8_t IsComposing() override { return composing; }
};

// A scripted object in a pool, owning its block there; null when the pool is full.
inline ScriptedAnimation* MakeScriptedAnimation(uint16_t id, uint8_t poolId = 5,
                                                uint8_t subPoolId = 0) {
  auto* o = EngineNew<ScriptedAnimation>(poolId, subPoolId, id);
  if (o != nullptr) {
    o->SetPool(poolId, subPoolId);
  }
  return o;
}

// A pop-up stack that keeps window animations, as the animated application's does.
class AnimationTestStack : public StackContainer, public AnimationChainOwner {
 public:
  void AddAnimation(AnimationObject* object) override { AnimationChain_Add(chain, object); }
  void RemoveAnimation(AnimationObject* object) override {
    AnimationChain_Remove(chain, object);
  }
  AnimationObject* FindAnimation(uint16_t key) override { return AnimationChain_Find(chain, key); }
  AnimationObject* FirstAnimation() override { return chain; }
  void DestroyChildren() override {
    AnimationChain_ReleaseAll(chain);
    StackContainer::DestroyChildren();
  }

  AnimationObject* chain = nullptr;
};

// An animating application: the factory makes scripted objects (the record's id as
// theirs, then the script hook), the work surfaces are what the test gives.
class AnimationTestApp : public GuiSystem, public AnimationHost {
 public:
  StackContainer* GetPopupStack() override { return &windows; }

  AnimationWorkSurface GetWorkSurface(uint8_t which) override {
    return which == ANIMATION_WORK_FIRST ? first : second;
  }
  AnimationObject* CreateAnimationObject(uint16_t typeCode, const AnimationRecord* record,
                                         uint16_t, uint16_t, uint8_t poolId,
                                         uint8_t subPoolId) override {
    ++factoryCalls;
    SetPool(poolId, subPoolId);
    if (typeCode != TYPE_ANIMATION_OBJECT || record == nullptr || refuse) {
      return nullptr;
    }
    if (placeInPool != 0) {
      poolId = placeInPool;
      subPoolId = 0;
    }
    ScriptedAnimation* o =
        MakeScriptedAnimation(static_cast<uint16_t>(record->targetId), poolId, subPoolId);
    if (o != nullptr && script) {
      script(*o, *record);
    }
    return o;
  }
  void AddRunningAnimation() override { ++running; }
  void RemoveRunningAnimation() override {
    if (running > 0) {
      --running;
    }
  }
  void RestartFrameClock() override { ++clockRestarts; }
  void SetTimingMode(uint8_t mode) override { timingMode = mode; }
  uint8_t GetTimingMode() override { return timingMode; }
  // One animation tick per system tick while animations run (mode 1, or one period
  // due), then the ordinary tick.
  void AnimationOnTimer(uint16_t number) override {
    if (number == TIMER_SYSTEM_TICK && running > 0) {
      ++animationTicks;
      GuiObject* o = tickList;
      for (int count = 0; o != nullptr && count < 1024; ++count) {
        GuiObject* following = o->GetSystemTickNext();
        o->OnTimer(TIMER_ANIMATION_FRAME);
        o = following;
      }
    }
    GuiSystem::OnTimer(number);
  }

  AnimationTestStack windows;
  AnimationWorkSurface first{};
  AnimationWorkSurface second{};
  std::function<void(ScriptedAnimation&, const AnimationRecord&)> script;
  bool refuse = false;
  // Non-zero: objects go to this pool instead of the screen's, so that none takes the
  // block of one just released (a freed payload is poisoned in sanitizer builds).
  uint8_t placeInPool = 0;
  int factoryCalls = 0;
  uint32_t running = 0;
  int clockRestarts = 0;
  int animationTicks = 0;
  uint8_t timingMode = 1;
};

}  // namespace testsupport
