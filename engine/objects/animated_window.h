// AnimatedWindow: the popup stack of an animated application. It stacks the open
// pop-up windows like StackContainer (type 0x0102, by which the remote GUI finds the
// stack) and also keeps the window animations: the AnimationObjects an animated
// screen makes for its own window, keyed by the type code of the window's content and
// targeting the window frame. A window whose animation composes is drawn off-screen
// on the application's second work surface and copied to the screen.
//
// The application builds it inside itself (AnimatedApplication); it has no create
// function. Assign and CopyTo stay StackContainer's: a copy carries no animations.
#pragma once

#include <cstdint>

#include "engine/objects/animated_compose.h"
#include "engine/objects/stack_container.h"

class AnimatedWindow : public StackContainer, public AnimationChainOwner {
 public:
  AnimatedWindow() = default;
  ~AnimatedWindow() override = default;

  void Destroy() override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  // The pressed window gets the point relative to its active rectangle, if it has one.
  void PointerUp(uint32_t p1, uint32_t point) override;
  // The window's animation is released before the window goes.
  void OnChildClose(GuiObject* child) override;
  void DestroyChildren() override;
  void DrawChildren(Canvas* canvas) override;

  // The window-animation chain. Adding keeps the object's active state; an object
  // already in the chain is not added again.
  void AddAnimation(AnimationObject* animation) override;
  void RemoveAnimation(AnimationObject* animation) override;
  // The first animation whose GetId is key (a content's type code), or null.
  AnimationObject* FindAnimation(uint16_t key) override;
  AnimationObject* FirstAnimation() override;

  AnimationObject* animations = nullptr;  // first of the chain
};
