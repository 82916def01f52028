// The closed figures drawn over their client rectangle with the pen and fill of
// FigureBase: RectFigure, EllipseFigure, PieFigure (a sector between two angles) and
// RoundRectFigure (a rectangle with elliptic corners). They are decoration: no input,
// no notifications.
//
// Angles are tenths of a degree, counter-clockwise from the positive x axis; the
// sector runs counter-clockwise from the start to the end angle, and equal angles
// draw the whole ellipse. Records carry whole degrees: times 10 on reading, divided
// by 10 (truncated toward zero) on writing.
#pragma once

#include <cstdint>

#include "engine/parts/figure_base.h"

struct PieFigureRecord : FigureRecord {
  int16_t startAngle = 0;  // whole degrees
  int16_t endAngle = 0;
};

struct RoundRectFigureRecord : FigureRecord {
  uint16_t radiusX = 0;
  uint16_t radiusY = 0;
};

// RectFigureRecord and EllipseFigureRecord are the FigureRecord alone.
class RectFigure : public FigureBase {
 public:
  RectFigure() { type = TYPE_RECT_FIGURE; }
  ~RectFigure() override = default;

  void Draw(Canvas* canvas) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
};

class EllipseFigure : public FigureBase {
 public:
  EllipseFigure() { type = TYPE_ELLIPSE_FIGURE; }
  ~EllipseFigure() override = default;

  void Draw(Canvas* canvas) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
};

class PieFigure : public FigureBase {
 public:
  PieFigure() { type = TYPE_PIE_FIGURE; }
  ~PieFigure() override = default;

  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  void Draw(Canvas* canvas) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // Tenths of a degree; redraws only when either angle changes.
  virtual void SetAngles(int16_t start, int16_t end);
  virtual void GetAngles(int16_t* start, int16_t* end);

  // Fields after the FigureBase fields, in record order; tenths of a degree.
  int16_t startAngle = 0;
  int16_t endAngle = 0;
};

class RoundRectFigure : public FigureBase {
 public:
  RoundRectFigure() { type = TYPE_ROUND_RECT_FIGURE; }
  ~RoundRectFigure() override = default;

  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  // Radii above half the size are drawn as half the size.
  void Draw(Canvas* canvas) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // Fields after the FigureBase fields, in record order; pixels.
  uint16_t radiusX = 0;
  uint16_t radiusY = 0;
};

// Each answers a new figure in the application's current pool, or null.
GuiObject* RectFigure_Create();
GuiObject* EllipseFigure_Create();
GuiObject* PieFigure_Create();
GuiObject* RoundRectFigure_Create();
