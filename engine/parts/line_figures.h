// LineFigure: one straight line between two points kept in the parent's coordinates;
// its box is the rectangle the two points span. PolylineFigure: an open chain of
// segments, and PolygonFigure: a closed, filled polygon, both through a list of points
// in the figure's own coordinates (0, 0 is its top-left).
//
// The list figures own a copy of their points in the object's own pool: SetPointList
// (also through SetAttributes) and Assign take a copy, the next SetPointList, Assign or
// Destroy frees it, and CopyTo duplicates it into the target's pool. The caller's array
// is never kept. A list of 0 points has no buffer. The bounds of a list (x, y, width,
// height in the four values of its rect, in that order) travel with it and are never
// used for drawing.
#pragma once

#include <cstdint>

#include "engine/parts/figure_base.h"

// The record of a LineFigure: the line figure record, then the two end points in the
// parent's coordinates. Its header rectangle is the ordered rectangle of the points.
struct LineFigurePointsRecord : LineFigureRecord {
  Point start{};
  Point end{};
};

// The record's array stays the project's (or the codec's): the figure copies it.
struct PolylineFigureRecord : LineFigureRecord {
  PointList points{};
};

struct PolygonFigureRecord : FigureRecord {
  PointList points{};
};

class LineFigure : public LineFigureBase {
 public:
  LineFigure() { type = TYPE_LINE_FIGURE; }
  ~LineFigure() override = default;

  // Moves and sizes the box (no redraw) and puts each end on the edge it was on: the
  // start stays left of, right of, above or below the end as before. Ends that share an
  // x (a y) put the start on the right (bottom) edge.
  void SetRect(const Rect* rect) override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  void Draw(Canvas* canvas) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // points[0] the start, points[1] the end. Always redraws; the box is not changed.
  virtual void SetEndPoints(const Point* points);
  virtual void GetEndPoints(Point* points);
  // A changed point redraws the old area, takes the span of both points as the box and
  // redraws the new area; an equal one changes nothing.
  virtual void SetStartPoint(const Point* point);
  virtual void GetStartPoint(Point* point);
  virtual void SetEndPoint(const Point* point);
  virtual void GetEndPoint(Point* point);

  // Fields after the LineFigureBase fields, in record order; parent coordinates.
  Point start{};
  Point end{};

 private:
  void MovePoint(Point& which, const Point* point, const char* operation);
};

class PolylineFigure : public LineFigureBase {
 public:
  PolylineFigure() { type = TYPE_POLYLINE_FIGURE; }
  ~PolylineFigure() override = default;

  // Frees the points after the base's Destroy.
  void Destroy() override;
  // The pen, then a copy of the record's points; answers 1 once the base took the
  // record, even when the points could not be copied.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // Writes the list as it stands: the pointer written is the figure's own buffer.
  void GetAttributes(ObjectRecordHeader* out) override;
  // From the first point through each further one; no closing segment.
  void Draw(Canvas* canvas) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // 1 with a copy of the list taken and the figure redrawn; 0 with nothing changed for
  // a negative count, a count without an array or an exhausted pool.
  virtual uint32_t SetPointList(const PointList* list);
  virtual PointList* GetPointList();

  // Field after the LineFigureBase fields; the buffer lies in the object's pool.
  PointList points{};
};

class PolygonFigure : public FigureBase {
 public:
  PolygonFigure() { type = TYPE_POLYGON_FIGURE; }
  ~PolygonFigure() override = default;

  void Destroy() override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  // Filled unless the fill pattern is -1, outlined back to the first point unless the
  // pen colour is 0xFFFFFFFF.
  void Draw(Canvas* canvas) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  virtual uint32_t SetPointList(const PointList* list);
  virtual PointList* GetPointList();

  // Field after the FigureBase fields; the buffer lies in the object's pool.
  PointList points{};
};

// Each answers a new figure in the application's current pool, or null.
GuiObject* LineFigure_Create();
GuiObject* PolylineFigure_Create();
GuiObject* PolygonFigure_Create();

// The record releases of the list figures: the points CopyTo put into the record's
// pool, then the record. A record of another class is only freed.
void PolylineFigure_ReleaseRecord(GuiObject* record);
void PolygonFigure_ReleaseRecord(GuiObject* record);
