// What the animated containers (AnimatedScreen, the animated pop-up stack) share: how
// they reach the animating application and the pop-up stack's animation chain, the
// composition of one child through a work surface, and the operations both use as
// they are (Destroy, PointerUp, the margin of a composed child).
#pragma once

#include <cstdint>

#include "engine/objects/animation_interfaces.h"
#include "engine/objects/animation_object.h"
#include "engine/port/port_copy_area.h"

class Canvas;
class ContainerBase;
class GuiObject;
struct DrawContext;
struct Surface;

// One off-screen work surface with the drawing context (the work context) and the
// canvas that draw into it. All three null when the platform has no such surface.
struct AnimationWorkSurface {
  Canvas* canvas = nullptr;
  DrawContext* dc = nullptr;
  Surface* surface = nullptr;
};

enum : uint8_t {
  ANIMATION_WORK_FIRST = 0,   // SURFACE_WORK_A: parts of animated screens
  ANIMATION_WORK_SECOND = 1,  // SURFACE_WORK_B: pop-up windows
};

// What the animation classes need of the application: the animating application
// class implements it, and the containers find it on GetApplication() with
// dynamic_cast. Without it a screen acts as one without animations.
class AnimationHost : public AnimationTiming {
 public:
  // ANIMATION_WORK_FIRST or ANIMATION_WORK_SECOND; all null when it is missing.
  virtual AnimationWorkSurface GetWorkSurface(uint8_t which) = 0;
  // The factory: null when it makes nothing for the record.
  virtual AnimationObject* CreateAnimationObject(uint16_t typeCode, const AnimationRecord* record,
                                                 uint16_t word1, uint16_t word2, uint8_t poolId,
                                                 uint8_t subPoolId) = 0;
  // The count of running animations: one more, or one fewer (never below 0).
  virtual void AddRunningAnimation() = 0;
  virtual void RemoveRunningAnimation() = 0;
  // The frame clock restarts at the current time.
  virtual void RestartFrameClock() = 0;

 protected:
  AnimationHost() = default;
  ~AnimationHost() = default;
};

// A container that keeps an animation chain: the animated screen, and the animated
// pop-up stack (whose chain holds the window animations, found by the screens through
// the application's GetPopupStack and dynamic_cast).
class AnimationChainOwner {
 public:
  virtual void AddAnimation(AnimationObject* object) = 0;
  virtual void RemoveAnimation(AnimationObject* object) = 0;
  virtual AnimationObject* FindAnimation(uint16_t key) = 0;
  // The first object of the chain, or null.
  virtual AnimationObject* FirstAnimation() = 0;

 protected:
  AnimationChainOwner() = default;
  ~AnimationChainOwner() = default;
};

// The application's AnimationHost, or null.
AnimationHost* AnimationHostOf();
// The application's pop-up stack when it keeps window animations, or null.
AnimationChainOwner* AnimationWindowChain();

// Inner x and y = m/2; inner width and height = width and height + 2 * (m/2).
void CopyAreaSource_SetMargin(CopyAreaSource* source, uint16_t margin);

// The pen width of a closed or line figure with a visible outline, else 0.
uint16_t AnimatedScreen_GetChildMargin(GuiObject* child);

// PointerUp of both animated containers: the pressed child gets PrePointerUp and
// OnPointerUp with the point local to its active rectangle (when it has one) and is
// forgotten.
void AnimatedContainer_PointerUp(ContainerBase& container, uint32_t p1, uint32_t point);

// Destroy of both animated containers: every window animation whose target is the
// container's parent leaves the pop-up stack's chain and is released; then the
// ContainerBase Destroy.
void AnimatedContainer_Destroy(ContainerBase& container);

// How one child is composed; the calling container fills it.
struct AnimatedComposeSettings {
  uint16_t margin = 0;          // m
  AnimationWorkSurface work{};  // canvas, work context and surface
  // Screens: before the child is painted into the work surface, the work context's
  // clip is its client rectangle grown by m/2. Windows: the whole work surface.
  bool clipToChild = false;
  // Screens: the target rectangle is the client rectangle grown by m at the right and
  // the bottom. Windows: the client rectangle as it is.
  bool extendTarget = false;
};

// Draws one child of a container whose canvas origin has been moved onto the child:
// composed through the work surface when the animation object composes and the child
// fits the surface, else painted directly. The final copy is DcCopyArea with combine
// mode 16 from the work context into the canvas's drawing context.
void AnimatedContainer_ComposeChild(Canvas* canvas, GuiObject* child, AnimationObject* animation,
                                    const AnimatedComposeSettings& settings);
