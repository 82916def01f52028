/*
 * Implements three figures drawn with a pen: a straight line between two end points, and a
 * polyline and a polygon over a point list held in the figure's pool. Lists are taken through
 * TakePointList (SetPointList, SetAttributes) and CopyPointList (Assign, CopyTo) and freed through
 * FreePoints (Destroy, record release). All three keep the rule that a list owns a buffer exactly
 * when its count is above 0. Each Draw fetches the drawing context, selects the figure's style on
 * the canvas and then draws. After one end point moves, MovePoint rebuilds the line's box through
 * SetRect.
 */
#include "engine/parts/line_figures.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/parts/part_create.h"
#include "engine/port/port_pool.h"

namespace {

// A width or height of the line's box: 32-bit span, kept in 0..0x7fff.
int16_t Span(int16_t from, int16_t to) {
  // The span is computed in 32 bits, so inclusive 0..9 gives 10 and a reversed pair such as 10..5
  // gives 0 rather than a wrapped value.
  return static_cast<int16_t>(std::clamp<int32_t>(static_cast<int32_t>(to) - from + 1, 0, 0x7fff));
}

// The difference wraps to 16 bits; it turns a stored end point into one relative to the figure's
// origin.
int16_t Minus(int16_t a, int16_t b) { return static_cast<int16_t>(a - b); }

DrawContext* ContextOf(Canvas* canvas, const char* operation, uint16_t id) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "%s: no canvas or drawing context (id=%u)", operation, id);
  }
  return dc;
}

// ---- owned point lists ------------------------------------------------------------
// A list owns a buffer exactly when its count is above 0; 0 points are no buffer (the
// pool refuses a request of 0 bytes).

bool HasPoints(const PointList& list) { return list.count > 0 && list.points != nullptr; }

// A copy of count points in pool (poolId, subPool), or null when the pool is exhausted.
Point* DuplicatePoints(const Point* from, int16_t count, uint8_t poolId, uint8_t subPool,
                       const char* operation, uint16_t id) {
  // The 64-bit product is narrowed to the pool's 32-bit request; both callers pass only counts
  // above 0.
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(Point);
  auto* copy = static_cast<Point*>(PortPoolAlloc(poolId, subPool, static_cast<uint32_t>(bytes)));
  if (copy == nullptr) {
    LOG_ERROR("ENGINE", "%s: no room for %d points in pool %u/%u (id=%u)", operation, count, poolId,
              subPool, id);
    return nullptr;
  }
  std::memcpy(copy, from, static_cast<size_t>(bytes));
  return copy;
}

void FreePoints(PointList& list, uint8_t poolId, uint8_t subPool) {
  if (list.points != nullptr) {
    PortPoolFree(poolId, subPool, list.points);
  }
  list.points = nullptr;
  list.count = 0;
}

// SetPointList of both list figures: the owner's list becomes a copy of the given one
// in the owner's pool, and the owner is redrawn.
uint32_t TakePointList(GuiObject& owner, PointList& own, const PointList* list,
                       const char* operation) {
  if (list == nullptr) {
    LOG_ERROR("ENGINE", "%s: no point list (id=%u)", operation, owner.id);
    return 0;
  }
  // A negative count, or a positive count with no points, is refused before anything changes.
  if (list->count < 0 || (list->count > 0 && list->points == nullptr)) {
    LOG_ERROR("ENGINE", "%s: %d points at %p refused (id=%u)", operation, list->count,
              static_cast<const void*>(list->points), owner.id);
    return 0;
  }
  uint8_t poolId = 0;
  uint8_t subPool = 0;
  owner.GetPool(&poolId, &subPool);
  // Read before anything is freed: the list may be the owner's own.
  const PointList given = *list;
  Point* copy = nullptr;
  // An empty list needs no buffer, so the figure ends with count 0 and a null pointer.
  if (given.count > 0) {
    copy = DuplicatePoints(given.points, given.count, poolId, subPool, operation, owner.id);
    // An exhausted pool answers 0 and leaves the figure's old list untouched.
    if (copy == nullptr) {
      return 0;
    }
  }
  FreePoints(own, poolId, subPool);
  // The given list's fields are taken and its pointer is then replaced by the copy, so the figure
  // never points at the caller's points.
  own = given;
  own.points = copy;
  // The points may have moved anywhere, so the whole area is invalidated.
  owner.Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

// The list part of CopyTo and Assign: count and bounds, and a copy of the points in the
// target's pool. A copy that cannot be made leaves the target with no points (count 0):
// whoever reads count points must find them.
void CopyPointList(const PointList& from, GuiObject& target, PointList& to, const char* operation) {
  uint8_t poolId = 0;
  uint8_t subPool = 0;
  target.GetPool(&poolId, &subPool);
  // Read before anything is freed: an object assigned from itself has one list.
  const PointList given = from;
  Point* copy = nullptr;
  if (HasPoints(given)) {
    copy = DuplicatePoints(given.points, given.count, poolId, subPool, operation, target.id);
  }
  // The target's old points go back to its pool before its list is overwritten.
  FreePoints(to, poolId, subPool);
  to = given;
  to.points = copy;
  if (copy == nullptr) {
    to.count = 0;
  }
}

void ReleaseListRecord(GuiObject* record, PointList* list) {
  if (record == nullptr) {
    return;
  }
  // Only a figure of a list class passes a list; the record itself is freed in every case.
  if (list != nullptr) {
    uint8_t poolId = 0;
    uint8_t subPool = 0;
    record->GetPool(&poolId, &subPool);
    FreePoints(*list, poolId, subPool);
  }
  GuiObject_Free(record);
}

}  // namespace

// ---- LineFigure --------------------------------------------------------------------

void LineFigure::SetRect(const Rect* rect) {
  if (rect == nullptr) {
    LOG_ERROR("ENGINE", "LineFigure::SetRect: no rectangle (id=%u)", id);
    return;
  }
  x = rect->left;
  y = rect->top;
  width = Span(rect->left, rect->right);
  height = Span(rect->top, rect->bottom);
  // Each axis keeps the line's direction. With start.x 50 and end.x 10, the start takes the right
  // edge; equal coordinates also put the start on the right (bottom) edge.
  if (start.x < end.x) {
    start.x = rect->left;
    end.x = rect->right;
  } else {
    start.x = rect->right;
    end.x = rect->left;
  }
  if (start.y < end.y) {
    start.y = rect->top;
    end.y = rect->bottom;
  } else {
    start.y = rect->bottom;
    end.y = rect->top;
  }
}

uint32_t LineFigure::SetAttributes(const ObjectRecordHeader* record) {
  if (LineFigureBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const LineFigurePointsRecord*>(record);
  start = own->start;
  end = own->end;
  return 1;
}

void LineFigure::GetAttributes(ObjectRecordHeader* out) {
  LineFigureBase::GetAttributes(out);
  auto* own = static_cast<LineFigurePointsRecord*>(out);
  own->start = start;
  own->end = end;
}

void LineFigure::Draw(Canvas* canvas) {
  DrawContext* dc = ContextOf(canvas, "LineFigure::Draw", id);
  if (dc == nullptr) {
    return;
  }
  SelectStyle(canvas);
  // The end points are drawn relative to the origin from GetX and GetY, so start.x 30 with x 10 is
  // drawn at 20.
  const int16_t ox = GetX();
  const int16_t oy = GetY();
  DcMoveTo(dc, Minus(start.x, ox), Minus(start.y, oy));
  DrawLineTo(dc, Minus(end.x, ox), Minus(end.y, oy));
}

uint32_t LineFigure::Assign(GuiObject& source) {
  // The class is checked before the base assignment, so a figure of another class is left
  // untouched.
  auto* other = FigureSameClass<LineFigure>(source, *this, "LineFigure::Assign");
  if (other == nullptr || LineFigureBase::Assign(source) != 1) {
    return 0;
  }
  start = other->start;
  end = other->end;
  return 1;
}

uint32_t LineFigure::CopyTo(GuiObject& target) {
  auto* other = FigureSameClass<LineFigure>(target, *this, "LineFigure::CopyTo");
  if (other == nullptr || LineFigureBase::CopyTo(target) != 1) {
    return 0;
  }
  other->start = start;
  other->end = end;
  return 1;
}

void LineFigure::SetEndPoints(const Point* points) {
  if (points == nullptr) {
    LOG_ERROR("ENGINE", "LineFigure::SetEndPoints: no points (id=%u)", id);
    return;
  }
  // Exactly two points are read, start then end; the box is not recomputed here.
  start = points[0];
  end = points[1];
  Invalidate(nullptr, INVALIDATE_FULL);
}

void LineFigure::GetEndPoints(Point* points) {
  if (points != nullptr) {
    points[0] = start;
    points[1] = end;
  }
}

void LineFigure::MovePoint(Point& which, const Point* point, const char* operation) {
  if (point == nullptr) {
    LOG_ERROR("ENGINE", "%s: no point (id=%u)", operation, id);
    return;
  }
  // An unchanged point changes nothing and invalidates nothing.
  if (point->x == which.x && point->y == which.y) {
    return;
  }
  Invalidate(nullptr, INVALIDATE_FULL);  // the old area
  which = *point;
  Rect span{};
  // The box is rebuilt from both end points with the moved one in place, and SetRect keeps the
  // direction the points now have.
  RectFromPoints(&span, start.x, start.y, end.x, end.y);
  SetRect(&span);
  Invalidate(nullptr, INVALIDATE_FULL);  // the new area
}

void LineFigure::SetStartPoint(const Point* point) {
  MovePoint(start, point, "LineFigure::SetStartPoint");
}

void LineFigure::GetStartPoint(Point* point) {
  if (point != nullptr) {
    *point = start;
  }
}

void LineFigure::SetEndPoint(const Point* point) {
  MovePoint(end, point, "LineFigure::SetEndPoint");
}

void LineFigure::GetEndPoint(Point* point) {
  if (point != nullptr) {
    *point = end;
  }
}

GuiObject* LineFigure_Create() { return PartCreate<LineFigure>("LineFigure_Create"); }

// ---- PolylineFigure ----------------------------------------------------------------

void PolylineFigure::Destroy() {
  // The points go back to the pool after the base teardown, through the figure's pool and subPool.
  LineFigureBase::Destroy();
  FreePoints(points, pool, subPool);
}

uint32_t PolylineFigure::SetAttributes(const ObjectRecordHeader* record) {
  if (LineFigureBase::SetAttributes(record) == 0) {
    return 0;
  }
  // A refused list leaves the figure without points; it still took the header and pen.
  SetPointList(&static_cast<const PolylineFigureRecord*>(record)->points);
  return 1;
}

void PolylineFigure::GetAttributes(ObjectRecordHeader* out) {
  LineFigureBase::GetAttributes(out);
  // The record receives the figure's own list, pointer included, not a copy.
  static_cast<PolylineFigureRecord*>(out)->points = points;
}

void PolylineFigure::Draw(Canvas* canvas) {
  DrawContext* dc = ContextOf(canvas, "PolylineFigure::Draw", id);
  if (dc == nullptr || !HasPoints(points)) {
    return;
  }
  SelectStyle(canvas);
  // The first point starts the path and each later point adds a segment; the coordinates are
  // passed as stored.
  DcMoveTo(dc, points.points[0].x, points.points[0].y);
  for (int16_t i = 1; i < points.count; ++i) {
    DrawLineTo(dc, points.points[i].x, points.points[i].y);
  }
}

uint32_t PolylineFigure::Assign(GuiObject& source) {
  auto* other = FigureSameClass<PolylineFigure>(source, *this, "PolylineFigure::Assign");
  if (other == nullptr || LineFigureBase::Assign(source) != 1) {
    return 0;
  }
  CopyPointList(other->points, *this, points, "PolylineFigure::Assign");
  return 1;
}

uint32_t PolylineFigure::CopyTo(GuiObject& target) {
  auto* other = FigureSameClass<PolylineFigure>(target, *this, "PolylineFigure::CopyTo");
  if (other == nullptr || LineFigureBase::CopyTo(target) != 1) {
    return 0;
  }
  // The copy is made in the target's pool, and the target's old points go back to that pool.
  CopyPointList(points, *other, other->points, "PolylineFigure::CopyTo");
  return 1;
}

uint32_t PolylineFigure::SetPointList(const PointList* list) {
  return TakePointList(*this, points, list, "PolylineFigure::SetPointList");
}

PointList* PolylineFigure::GetPointList() { return &points; }

GuiObject* PolylineFigure_Create() { return PartCreate<PolylineFigure>("PolylineFigure_Create"); }

void PolylineFigure_ReleaseRecord(GuiObject* record) {
  // A record of another class is freed with no list to release.
  auto* figure = dynamic_cast<PolylineFigure*>(record);
  ReleaseListRecord(record, figure != nullptr ? &figure->points : nullptr);
}

// ---- PolygonFigure -----------------------------------------------------------------

void PolygonFigure::Destroy() {
  // The polygon works as the polyline does, but over FigureBase; its points are freed after the
  // base teardown.
  FigureBase::Destroy();
  FreePoints(points, pool, subPool);
}

uint32_t PolygonFigure::SetAttributes(const ObjectRecordHeader* record) {
  if (FigureBase::SetAttributes(record) == 0) {
    return 0;
  }
  // As with the polyline, a refused list leaves the figure without points while the header stays
  // taken.
  SetPointList(&static_cast<const PolygonFigureRecord*>(record)->points);
  return 1;
}

void PolygonFigure::GetAttributes(ObjectRecordHeader* out) {
  FigureBase::GetAttributes(out);
  static_cast<PolygonFigureRecord*>(out)->points = points;
}

void PolygonFigure::Draw(Canvas* canvas) {
  DrawContext* dc = ContextOf(canvas, "PolygonFigure::Draw", id);
  if (dc == nullptr || !HasPoints(points)) {
    return;
  }
  SelectStyle(canvas);
  // The whole list goes to DrawPolygon in one call.
  DrawPolygon(dc, &points);
}

uint32_t PolygonFigure::Assign(GuiObject& source) {
  auto* other = FigureSameClass<PolygonFigure>(source, *this, "PolygonFigure::Assign");
  if (other == nullptr || FigureBase::Assign(source) != 1) {
    return 0;
  }
  CopyPointList(other->points, *this, points, "PolygonFigure::Assign");
  return 1;
}

uint32_t PolygonFigure::CopyTo(GuiObject& target) {
  auto* other = FigureSameClass<PolygonFigure>(target, *this, "PolygonFigure::CopyTo");
  if (other == nullptr || FigureBase::CopyTo(target) != 1) {
    return 0;
  }
  CopyPointList(points, *other, other->points, "PolygonFigure::CopyTo");
  return 1;
}

uint32_t PolygonFigure::SetPointList(const PointList* list) {
  return TakePointList(*this, points, list, "PolygonFigure::SetPointList");
}

PointList* PolygonFigure::GetPointList() { return &points; }

GuiObject* PolygonFigure_Create() { return PartCreate<PolygonFigure>("PolygonFigure_Create"); }

void PolygonFigure_ReleaseRecord(GuiObject* record) {
  auto* figure = dynamic_cast<PolygonFigure*>(record);
  ReleaseListRecord(record, figure != nullptr ? &figure->points : nullptr);
}
