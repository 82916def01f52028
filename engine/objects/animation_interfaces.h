// What the host's animation controls need of an animated screen and of an animating
// application. The animation classes of the parts library implement them; the host
// entry points find them with dynamic_cast and leave every object without them alone.
#pragma once

#include <cstdint>

// The screen-wide animation state of an animated content.
enum : uint8_t {
  ANIMATION_STOPPED = 0,
  ANIMATION_PLAYING = 1,
  ANIMATION_PAUSED = 2,
  ANIMATION_ENDED = 3,
};

// What the animation operations answer: 1 when they acted, else why not.
enum : uint32_t {
  ANIMATION_NOTHING_TO_DO = 0,
  ANIMATION_DONE = 1,
  ANIMATION_REFUSED_STOPPED = 2,
  ANIMATION_REFUSED_PLAYING = 3,
  ANIMATION_REFUSED_PAUSED = 4,
  ANIMATION_REFUSED_ENDED = 5,
  ANIMATION_REFUSED_NOT_INDIVIDUAL = 6,
  ANIMATION_REFUSED_INDIVIDUAL = 7,
};

// A screen or pop-up content that plays its animations as a whole.
class AnimatedContent {
 public:
  virtual uint8_t GetAnimationState() = 0;
  virtual uint32_t Start() = 0;
  virtual uint32_t Stop() = 0;
  virtual uint32_t Pause() = 0;
  virtual uint32_t Resume() = 0;
  virtual uint32_t SelectAnimationSet(uint16_t set) = 0;

 protected:
  AnimatedContent() = default;
  ~AnimatedContent() = default;
};

// An application object that turns its system tick into animation ticks.
class AnimationTiming {
 public:
  // 1: at most one animation tick per system tick, without catching up; any other
  // mode: one per frame period elapsed.
  virtual void SetTimingMode(uint8_t mode) = 0;
  virtual uint8_t GetTimingMode() = 0;
  // The application class's own timer handling, whatever a class derived from it
  // does with OnTimer: with TIMER_SYSTEM_TICK it sends the animation frames due and
  // then runs the ordinary system tick.
  virtual void AnimationOnTimer(uint16_t number) = 0;

 protected:
  AnimationTiming() = default;
  ~AnimationTiming() = default;
};
