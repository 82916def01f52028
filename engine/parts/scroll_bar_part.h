// ScrollBarPart: a vertical or horizontal scroll bar on the spin part. An arrow box at
// each end, a track between them and a thumb whose place and length show the value
// and the page size within the range. A press on an arrow steps the value by 1, a
// press on the track beside the thumb by a page; a release after pressing the thumb
// moves the value to the release position (there is no live dragging). Every change is
// reported to the parent with NOTIFY_SCROLL: p1 says what moved the value (1, 2, 4, 5,
// 6), or 7 / 8 when it now stands at the minimum / the top value; p2 is the value.
//
// The top value is maximum - page size + 1: the value is the first entry of the
// visible page. Its arithmetic runs in 64 bits, so the full i32 range and any page size
// give an answer without overflow.
#pragma once

#include <cstdint>

#include "engine/parts/spin_part.h"

struct ScrollBarPartRecord : SpinPartRecord {
  uint8_t orientation = 0;  // 1 horizontal, other values vertical
  uint8_t imageArrows = 0;  // 1: project images in the arrow boxes
  uint32_t triangleColor = 0;
  uint16_t firstPressedImage = 0;
  uint16_t firstImage = 0;
  uint16_t secondPressedImage = 0;
  uint16_t secondImage = 0;
  uint32_t backgroundColor = 0;
  uint32_t pageSize = 0;
  uint32_t frameColor = 0;  // 0xFFFFFFFF: no frame
};

// Pressed part codes beyond the spin part's boxes.
enum : int16_t {
  SCROLL_PART_THUMB = 3,
  SCROLL_PART_TRACK_BEFORE = 4,
  SCROLL_PART_TRACK_AFTER = 5,
};

// NOTIFY_SCROLL p1 values beyond the pressed part codes.
enum : uint8_t {
  SCROLL_BY_VALUE = 6,
  SCROLL_AT_MINIMUM = 7,
  SCROLL_AT_TOP = 8,
};

constexpr uint8_t SCROLL_BAR_HORIZONTAL = 1;

class ScrollBarPart : public SpinPart {
 public:
  ScrollBarPart() { type = TYPE_SCROLL_BAR_PART; }
  ~ScrollBarPart() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // The spin part's, then the own fields; the page size through SetPageSize and
  // finally the object's own SetValue, so a page beyond the range is reported at once.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  // Steps, notifies, then the base press (0x1804). Answers 1.
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  // A thumb press ends here with SetValueFromPosition; then the base release.
  void PointerUp(uint32_t p1, uint32_t point) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  // NOTIFY_SCROLL's p1 becomes 7 at (or below) the minimum, else 8 at (or above) the
  // top value.
  int32_t NotifyParent(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  void DrawContents(Canvas* canvas) override;
  // Lowered to the top value, then clamped into the range; a change redraws the span
  // of the old and new thumb and notifies 6 (or 7, 8).
  void SetValue(int32_t v) override;
  void DrawArrow(Canvas* canvas, uint8_t direction, const Rect* rect) override;
  // Client rectangle, both boxes and the thumb.
  void GetPartRects(Rect* client, Rect* first, Rect* second, Rect* third) override;
  // 1 and 2 the boxes, 3 the thumb, 4 and 5 the track before and after it, 0 outside.
  uint8_t HitTestPart(const Point* point) override;

  virtual void SetOrientation(uint8_t newOrientation);
  virtual uint8_t GetOrientation();
  virtual void SetImageArrows(uint8_t on);
  virtual uint8_t GetImageArrows();
  // Clamps the value into the range with the spin part's SetValue (no notification).
  virtual void SetPageSize(int32_t size);
  virtual int32_t GetPageSize();
  virtual void SetBackgroundColor(uint32_t colour);
  virtual uint32_t GetBackgroundColor();
  virtual void SetTriangleColor(uint32_t colour);
  virtual uint32_t GetTriangleColor();
  virtual void SetFirstArrowPressedImage(uint16_t imageId);
  virtual void SetFirstArrowImage(uint16_t imageId);
  virtual uint16_t GetFirstArrowPressedImage();
  virtual uint16_t GetFirstArrowImage();
  virtual void SetSecondArrowPressedImage(uint16_t imageId);
  virtual void SetSecondArrowImage(uint16_t imageId);
  virtual uint16_t GetSecondArrowPressedImage();
  virtual uint16_t GetSecondArrowImage();
  // The value for a release at the position along the bar's axis, through SetValue.
  virtual void SetValueFromPosition(int16_t position);

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  uint8_t orientation = 0;
  uint8_t imageArrows = 0;
  uint16_t firstPressedImage = 0;
  uint16_t firstImage = 0;
  uint16_t secondPressedImage = 0;
  uint16_t secondImage = 0;
  uint32_t backgroundColor = 0;
  uint32_t triangleColor = 0;
  uint32_t frameColor = 0xFFFFFFFFu;
  int32_t pageSize = 1;

 protected:
  // maximum - page size + 1, in 64 bits.
  int64_t TopValue() const;
  bool Horizontal() const { return orientation == SCROLL_BAR_HORIZONTAL; }

 private:
  void Redraw();
};

// A scroll bar in the application's current pool, or null.
GuiObject* ScrollBarPart_Create();
