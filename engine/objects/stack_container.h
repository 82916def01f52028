// StackContainer: a container of stacked windows. A press brings the window under the
// pointer to the front of its layer before the window gets it; dirty rectangles pass
// straight through to the parent (in layered mode the per-layer lists still collect).
#pragma once

#include <cstdint>

#include "engine/objects/container_base.h"

// The room a caller of GetOpenWindowIds provides.
constexpr uint16_t STACK_WINDOW_IDS = 10;

class StackContainer : public ContainerBase {
 public:
  StackContainer() { type = TYPE_ZORDER_CONTAINER; }
  ~StackContainer() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  uint32_t PointerMove(uint32_t p1, uint32_t point) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void InvalidateRect(const Rect* rect, uint16_t mode) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // The content ids of the windows, bottom first, at most STACK_WINDOW_IDS of them
  // (0 for a child that is not a frame or has no content); answers the number of
  // windows, which may exceed the ids written.
  virtual uint16_t GetOpenWindowIds(uint16_t* ids);

 protected:
  // The press's first half: the topmost window under the point comes to the front of
  // its layer (repainted when it moved or the focus was outside it) and, when enabled,
  // gets the press and becomes the focus child. Answers that window, else null.
  GuiObject* PressWindow(uint32_t p1, uint32_t point);
};
