// BarGraphPart: a value shown as a bar. The client rectangle is filled with the
// background fill, and a bar in the bar fill grows from one edge in proportion to the
// value's place in the range (0 to 100 by default). No input or notifications of its
// own beyond what every part reports.
#pragma once

#include <cstdint>

#include "engine/objects/container_base.h"
#include "engine/objects/part_base.h"

// Edges the bar grows from.
enum : uint8_t {
  BAR_FROM_LEFT = 0,
  BAR_FROM_RIGHT = 1,
  BAR_FROM_TOP = 2,
  BAR_FROM_BOTTOM = 3,
};

struct BarGraphPartRecord : ObjectRecordHeader {
  BackgroundBlock backFill{};
  BackgroundBlock barFill{};
  uint8_t direction = 0;
  int16_t rangeA = 0;  // the two ends in either order
  int16_t rangeB = 0;
};

class BarGraphPart : public PartBase {
 public:
  BarGraphPart() { type = TYPE_BAR_GRAPH_PART; }
  ~BarGraphPart() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // The ends ordered, the value clamped into them.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The minimum as the first end and the maximum as the second, each held to i16.
  void GetAttributes(ObjectRecordHeader* out) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  void DrawContents(Canvas* canvas) override;

  // Setters redraw with GetRedrawMode, only on a change. The range and value take i32:
  // after Assign the ends may be anything a peer sent.
  virtual void SetRange(int32_t a, int32_t b);
  virtual void GetRange(int32_t* outMinimum, int32_t* outMaximum);
  // Taken when it is the part's own block or differs in pattern, colours or image id.
  virtual void SetBackFill(const BackgroundBlock* fill);
  virtual BackgroundBlock* GetBackFill();
  virtual void SetBarFill(const BackgroundBlock* fill);
  virtual BackgroundBlock* GetBarFill();
  virtual void SetDirection(uint8_t newDirection);
  virtual uint8_t GetDirection();
  // Clamped into the range.
  virtual void SetValue(int32_t newValue);
  virtual int32_t GetValue();
  // 1 when the background has no fill (what lies below shows), else 2.
  virtual uint16_t GetRedrawMode();
  // The bar's rectangle in the client rectangle (inclusive edges); false when no bar
  // is drawn (value at the minimum, a range of width 0, a direction above 3).
  bool BarRect(Rect* out);

  // Fields, in copy order. Public: the remote GUI's codecs read and write them.
  int32_t minimum = 0;
  int32_t maximum = 100;
  BackgroundBlock backFill{};  // its image id is not drawn
  BackgroundBlock barFill{};
  uint8_t direction = BAR_FROM_LEFT;
  int32_t value = 0;

 private:
  void SetFill(BackgroundBlock& own, const BackgroundBlock* given);
};

// A bar graph in the application's current pool, or null.
GuiObject* BarGraphPart_Create();
