// AnimatedApplication: the system object of a project that animates its screens and
// pop-up windows. Besides everything GuiSystem does it keeps a frame clock with a
// frame rate and a timing mode and turns the system tick into animation ticks
// (TIMER_ANIMATION_FRAME) to every object of the tick list while animations run; it
// has its own popup stack, an AnimatedWindow, and two off-screen work surfaces with a
// drawing context and a canvas each, through which animated children are composed;
// and it offers the factory hook through which animated screens make their animation
// objects (CreateAnimationObject: nothing here, a project class replaces it).
//
// Type 0x0101 like GuiSystem; built as its final class with ApplicationConstruct, its
// start record is AnimatedApplicationRecord. The host's animation controls reach it
// as AnimationTiming, the animation classes as AnimationHost.
#pragma once

#include <cstdint>

#include "engine/objects/animated_compose.h"
#include "engine/objects/animated_window.h"
#include "engine/objects/gui_system.h"

// The start record: the system object's, then the frame rate.
struct AnimatedApplicationRecord : SystemConfigRecord {
  uint8_t frameRate = 0;  // frames per second; 0 is refused
};

// At most this many animation ticks catch up in one system tick; the rest are dropped.
constexpr uint32_t ANIMATION_MAX_CATCH_UP = 10;

class AnimatedApplication : public GuiSystem, public AnimationHost {
 public:
  AnimatedApplication();
  ~AnimatedApplication() override = default;

  uint32_t Attach(GuiObject* newParent) override;
  // Also frees both work contexts and canvases and lets go of the running count.
  void Destroy() override;
  // Reads an AnimatedApplicationRecord.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void OnTimer(uint16_t number) override;
  StackContainer* GetPopupStack() override;

  // The animation-object factory of the animated screens: makes the pool the current
  // pool and answers null here; a project class replaces it.
  AnimationObject* CreateAnimationObject(uint16_t typeCode, const AnimationRecord* record,
                                         uint16_t word1, uint16_t word2, uint8_t poolId,
                                         uint8_t subPoolId) override;
  // Answers the frame period; a rate of 0 is refused (logged) and changes nothing.
  virtual uint32_t SetFrameRate(uint8_t rate);
  virtual uint8_t GetFrameRate();
  void SetTimingMode(uint8_t mode) override;
  uint8_t GetTimingMode() override;
  // This class's OnTimer, whatever a derived class does with its own.
  void AnimationOnTimer(uint16_t number) override;

  // The count of running animations never goes below 0; while it is above 0 the
  // application holds one system-timer user of its own, so that the tick runs even
  // when no part blinks.
  void AddRunningAnimation() override;
  void RemoveRunningAnimation() override;
  virtual uint32_t GetRunningAnimations();
  void RestartFrameClock() override;
  AnimationWorkSurface GetWorkSurface(uint8_t which) override;

  // Fields, in record order.
  uint32_t framePeriod = 0;  // ms: 1000 / frame rate; 0 sends no animation tick
  uint64_t frameClock = 0;   // PortTimeNow of the last animation tick
  uint8_t frameRate = 0;
  uint8_t timingMode = 0;  // 1: one animation tick per system tick at most
  AnimatedWindow animatedWindow{};
  uint32_t runningAnimations = 0;
  // ANIMATION_WORK_FIRST over SURFACE_WORK_A, ANIMATION_WORK_SECOND over SURFACE_WORK_B.
  AnimationWorkSurface workSurfaces[2]{};

  // Not part of the record: whether the running animations hold a system-timer user,
  // and whether the last animation tick dropped frames (logged once per change).
  uint8_t holdsSystemTimer = 0;
  uint8_t droppingFrames = 0;

 private:
  // Every object of the tick list gets one animation tick.
  void SendAnimationTick();
  void FreeWorkSurfaces();
};
