// SpinPart: the abstract arrow-box part behind up/down controls. A vertical strip with
// an arrow box at each end and a track between them, a signed value kept within a
// range, and a border style for the boxes' 3D look. A press on an arrow box shows it
// sunken and tells the parent which box was pressed (NOTIFY_SCROLL, p1 1 or 2); the
// part never moves its own value on a press: the parent or a subclass decides. It has
// no create function; the scroll bar derives from it.
#pragma once

#include <cstdint>

#include "engine/objects/part_base.h"
#include "engine/port/port_types.h"

struct SpinPartRecord : ObjectRecordHeader {
  uint16_t borderStyleId = 0;
  uint32_t arrowColor = 0;
  uint32_t trackColor = 0;
  int32_t rangeFirst = 0;   // either end of the range
  int32_t rangeSecond = 0;  // the other end
};

// The pressed part codes the spin part uses (the scroll bar adds its own).
enum : int16_t {
  SPIN_PART_NONE = 0,
  SPIN_PART_FIRST_BOX = 1,
  SPIN_PART_SECOND_BOX = 2,
};

// Arrow directions of DrawArrow.
enum : uint8_t {
  SPIN_ARROW_UP = 0,
  SPIN_ARROW_DOWN = 1,
  SPIN_ARROW_LEFT = 2,
  SPIN_ARROW_RIGHT = 3,
};

class SpinPart : public PartBase {
 public:
  SpinPart() { type = TYPE_SPIN_PART; }
  ~SpinPart() override = default;

  // MSG_NULL answers -1; everything else is the part's.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // The range ends in either order; the value starts at the minimum. No redraw.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The range is written in ascending order.
  void GetAttributes(ObjectRecordHeader* out) override;
  // Taken always (1); only an arrow box notifies. No press notifications of the base.
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  void DrawContents(Canvas* canvas) override;

  // Clamped into the range; no redraw, no notification.
  virtual void SetValue(int32_t v);
  virtual int32_t GetValue();
  // Orders the ends, then the object's own SetValue with the current value.
  virtual void SetRange(int32_t a, int32_t b);
  virtual void GetRange(int32_t* minimumOut, int32_t* maximumOut);
  // A solid triangle inside the rectangle; other directions draw nothing.
  virtual void DrawArrow(Canvas* canvas, uint8_t direction, const Rect* rect);
  // The client rectangle and the part's three areas: both boxes and the track (the
  // scroll bar answers its thumb as the third).
  virtual void GetPartRects(Rect* client, Rect* first, Rect* second, Rect* third);
  // The part under a point in the part's own coordinates: 1 first box, 2 second box,
  // 0 elsewhere (the scroll bar adds 3 to 5). Not GuiObject's HitTest, which answers
  // "inside" for the release notifications.
  virtual uint8_t HitTestPart(const Point* point);
  virtual void SetBorderStyle(uint16_t styleId);
  virtual uint16_t GetBorderStyle();
  virtual void SetArrowColor(uint32_t colour);
  virtual uint32_t GetArrowColor();
  virtual void SetTrackColor(uint32_t colour);
  virtual uint32_t GetTrackColor();

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  uint32_t arrowColor = 0;  // 0x00RRGGBB, both arrow boxes
  uint32_t trackColor = 0;  // 0x00RRGGBB, between the boxes (the scroll bar's thumb)
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t value = 0;
  int16_t pressedPart = SPIN_PART_NONE;
  uint16_t borderStyleId = 0;

 protected:
  // The application object's id: the group the border styles are looked up in.
  static int16_t BorderGroup();
};
