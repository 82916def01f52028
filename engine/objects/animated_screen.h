// AnimatedScreen: a screen or pop-up content that plays sets of animations on its parts
// and on its own pop-up window. Selecting a set of the project's animation table makes
// one AnimationObject per record through the application's factory; the set then runs
// as a whole (screen mode) or animation by animation (individual mode), stepped on each
// animation tick (TIMER_ANIMATION_FRAME), with frames and ends reported to the screen's
// own OnNotify (NOTIFY_ANIMATION_FRAME and NOTIFY_ANIMATION_END, id = the selected
// set). Parts with a composing animation are drawn through the first work
// surface. Project screens derive from it and set their own type code.
#pragma once

#include <cstdint>

#include "engine/objects/animated_compose.h"
#include "engine/objects/animation_interfaces.h"
#include "engine/objects/animation_object.h"
#include "engine/objects/container_base.h"

class AnimatedScreen : public ContainerBase, public AnimatedContent, public AnimationChainOwner {
 public:
  AnimatedScreen() = default;
  ~AnimatedScreen() override = default;

  uint32_t Attach(GuiObject* newParent) override;
  void Destroy() override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  void OnTimer(uint16_t number) override;
  void OnChildClose(GuiObject* child) override;
  void DestroyChildren() override;
  void DrawChildren(Canvas* canvas) override;

  // The screen's own chain of part animations; an object added to an empty chain is
  // made active.
  void AddAnimation(AnimationObject* object) override;
  void RemoveAnimation(AnimationObject* object) override;
  AnimationObject* FindAnimation(uint16_t id) override;
  AnimationObject* FirstAnimation() override;
  virtual void RewindAutoAnimations();

  // Screen-wide control (ANIMATION_DONE or the refusal codes; 7 in individual mode).
  uint8_t GetAnimationState() override;
  uint32_t Start() override;
  uint32_t Stop() override;
  uint32_t Pause() override;
  uint32_t Resume() override;

  // The table has count sets; a set number at or above it is refused (0).
  virtual void SetAnimationTable(const AnimationTableEntry* table, uint16_t count);
  // 1 selected; 3 while playing, 0 for an empty or unknown set (nothing changed).
  uint32_t SelectAnimationSet(uint16_t set) override;
  virtual void SetIndividualMode(uint8_t mode);
  virtual uint8_t GetIndividualMode();

  // Individual control (6 in screen mode, 0 without an animation with the id).
  virtual uint32_t StartAnimation(uint16_t id);
  virtual uint32_t StopAnimation(uint16_t id);
  virtual uint32_t PauseAnimation(uint16_t id);
  virtual uint32_t ResumeAnimation(uint16_t id);
  virtual uint32_t PlayAnimationFrom(uint16_t id, uint32_t frame);

  // Fields, all zero until a set is selected. Assign and CopyTo stay the ContainerBase
  // ones: copies carry none of them.
  AnimationObject* animationChain = nullptr;
  const AnimationTableEntry* animationTable = nullptr;
  uint16_t animationSetCount = 0;
  uint16_t selectedSet = 0;
  uint8_t animationState = ANIMATION_STOPPED;
  uint8_t endFlag = 0;
  uint8_t wrapFlag = 0;
  uint8_t individualMode = 0;
  uint32_t reportedFrame = 0;
  uint32_t reportedLoopValue = 0;

 protected:
  void ChildPaintRect(GuiObject* child, Rect* out) override;
  void DrawChild(Canvas* canvas, GuiObject* child) override;
  void ChildHitRect(GuiObject* child, Rect* out) override;

 private:
  void TakeRunningCount();
  void GiveRunningCount();
  void GiveAllRunningCounts();
  void RestartClockInMode2();
  void Notify(uint16_t code, uint32_t p1, uint32_t p2);
  // Every animation of the screen, its window ones included, released.
  void ReleaseAnimations();
  void TickScreen();
  void TickIndividual();

  // Counts of the application's running animations this screen took and has not
  // given back.
  uint32_t heldRunningCounts = 0;
  // The paint pass's work surface and the half pen the child rectangles grow by; set
  // for the length of one DrawChildren.
  AnimationWorkSurface paintWork{};
  int16_t paintGrow = 0;
};
