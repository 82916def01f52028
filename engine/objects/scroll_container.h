// ScrollContainer: a container whose children are pages, one shown at a time and
// selected by its index in the order the pages were added. Messages and pointer input
// reach only the shown page, only the shown page is drawn, and a scroll offset moves
// all pages together. The parent hears of every switch first (NOTIFY_PAGE_CHANGE).
// The factory never makes one: it is the base of PanelHolder and of project classes.
#pragma once

#include <cstdint>

#include "engine/objects/stack_container.h"

class ScrollContainer : public StackContainer {
 public:
  ScrollContainer() { type = TYPE_SCROLL_CONTAINER; }
  ~ScrollContainer() override = default;

  // MSG_CHANGE_SCREEN selects the page in the low 32 bits of p1; every other code goes
  // to the shown page (-1 without one), never to the container's own handling.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  uint32_t Attach(GuiObject* newParent) override;
  void Destroy() override;
  uint32_t OnPointerMove(uint32_t p1, uint32_t point) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void OnChildClose(GuiObject* child) override;
  void InvalidateRect(const Rect* rect, uint16_t mode) override;
  void InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) override;
  void AfterPaint() override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  // Pages are containers; another object is refused. A page comes in hidden.
  uint32_t AddChild(GuiObject* child) override;
  void DestroyChildren() override;
  void DrawChildren(Canvas* canvas) override;

  // Shows page index (from 0) and answers 1; an index that names no page (-1 among
  // them) hides and disables the container and answers 0. A PanelHolder shows a panel.
  virtual uint16_t SelectPage(int32_t index);
  // x within 0 to 0x8000 - width, y likewise with the height; every page is placed at
  // the negative offset.
  virtual void SetScrollOffset(const Point* offset);
  virtual void GetScrollOffset(Point* out);
  // 1 when the system's pressed part lies directly in one of the pages.
  virtual uint32_t ContainsPressedPart();

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  int32_t pageIndex = -1;  // -1: none
  int32_t pageCount = 0;
  ContainerBase* shownPage = nullptr;
  int16_t scrollX = 0;
  int16_t scrollY = 0;

 protected:
  // Paints the shown page when it needs it, clipped to it; with prePaint only when its
  // PrePaint lets it.
  void DrawShownPage(Canvas* canvas, bool prePaint);
  // Whether a press the page's OnPointerDown did not take still makes it the pressed
  // child (so that it gets the release).
  virtual bool KeepsUntakenPress();
};
