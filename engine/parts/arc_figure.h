// ArcFigure: an elliptical arc inscribed in the client rectangle, from a start angle
// counter-clockwise to an end angle, drawn with the pen of LineFigureBase (no fill).
// The line-figure twin of PieFigure: angles in tenths of a degree, counter-clockwise
// from the positive x axis; equal angles draw the whole ellipse outline. Records carry
// whole degrees (times 10 on reading, divided by 10 truncated toward zero on writing).
#pragma once

#include <cstdint>

#include "engine/parts/figure_base.h"

struct ArcFigureRecord : LineFigureRecord {
  int16_t startAngle = 0;  // whole degrees
  int16_t endAngle = 0;
};

class ArcFigure : public LineFigureBase {
 public:
  ArcFigure() { type = TYPE_ARC_FIGURE; }
  ~ArcFigure() override = default;

  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  void Draw(Canvas* canvas) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // Tenths of a degree; redraws only when either angle changes.
  virtual void SetAngles(int16_t start, int16_t end);
  virtual void GetAngles(int16_t* start, int16_t* end);

  // Fields after the LineFigureBase fields, in record order; tenths of a degree.
  int16_t startAngle = 0;
  int16_t endAngle = 0;
};

// A new arc in the application's current pool, or null.
GuiObject* ArcFigure_Create();
