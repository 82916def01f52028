// Shape front ends: map to the device, fill by the context's fill choice, outline
// with the pen.
#include "engine/graphics/gfx_shapes.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_polygon.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"

namespace {

// Edges are inclusive, so a one-pixel rectangle with left == right still counts; only an inverted
// one fails.
bool Valid(const Rect& r) { return r.left <= r.right && r.top <= r.bottom; }

}  // namespace

void DrawRect(DrawContext* dc, const Rect* r) {
  if (dc == nullptr || r == nullptr) {
    LOG_ERROR("GFX", "DrawRect: context=%p rect=%p", static_cast<void*>(dc),
              static_cast<const void*>(r));
    return;
  }
  // Works on a copy: the caller's rectangle stays in logical coordinates.
  Rect device = *r;
  DcRectToDevice(dc, &device);
  if (!Valid(device)) {
    return;
  }
  Rect inside;
  // The fill covers only the part inside a valid clip; e.g. device (0,0,10,10) with clip
  // (5,5,20,20) fills (5,5,10,10).
  if (Valid(dc->clip) && RectIntersect(&device, &dc->clip, &inside) != 0) {
    gfx::FillByContext(dc, inside.left, inside.top, inside.right, inside.bottom);
  }
  if (dc->penColor != COLOR_NONE) {
    // The whole rectangle: the lines clip themselves.
    DrawRectOutline(dc, device.left, device.top, device.right, device.bottom, dc->penColor,
                    dc->rasterOp);
  }
}

void DrawRectOutline(DrawContext* dc, int16_t left, int16_t top, int16_t right,
                     int16_t bottom, uint32_t colour, uint16_t rop) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "DrawRectOutline: context=null");
    return;
  }
  RasterLine(dc, left, top, right, top, colour, rop);
  RasterLine(dc, right, top, right, bottom, colour, rop);
  RasterLine(dc, right, bottom, left, bottom, colour, rop);
  RasterLine(dc, left, bottom, left, top, colour, rop);
  // Starts the next figure's dashes from the beginning rather than where this outline stopped.
  dc->dashPhase = 0;
}

void DrawLine(DrawContext* dc, LineSegment* line) {
  if (dc == nullptr || line == nullptr) {
    LOG_ERROR("GFX", "DrawLine: context=%p line=%p", static_cast<void*>(dc),
              static_cast<void*>(line));
    return;
  }
  Point a{line->x1, line->y1};
  Point b{line->x2, line->y2};
  DcPointToDevice(dc, &a);
  DcPointToDevice(dc, &b);
  // Writes the device coordinates back, so DrawLineTo hands over a local copy and keeps its
  // current point logical.
  line->x1 = a.x;
  line->y1 = a.y;
  line->x2 = b.x;
  line->y2 = b.y;
  if (dc->penColor == COLOR_NONE) {
    return;
  }
  RasterLine(dc, a.x, a.y, b.x, b.y, dc->penColor, dc->rasterOp);
}

void DrawLineTo(DrawContext* dc, int16_t x, int16_t y) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "DrawLineTo: context=null");
    return;
  }
  // Checked before DrawLine so that, without a pen, the current point does not move either.
  if (dc->penColor == COLOR_NONE) {
    return;
  }
  LineSegment line{dc->current.x, dc->current.y, x, y};
  DrawLine(dc, &line);
  // Reset after DrawLine, which itself lets the phase carry on.
  dc->dashPhase = 0;
  // Stored as given, in logical coordinates, for the next DrawLineTo.
  dc->current = Point{x, y};
}

void DrawPolygon(DrawContext* dc, PointList* list) {
  if (dc == nullptr || list == nullptr) {
    LOG_ERROR("GFX", "DrawPolygon: context=%p list=%p", static_cast<void*>(dc),
              static_cast<void*>(list));
    return;
  }
  // Zero or negative counts return quietly, before the points pointer is looked at.
  if (list->count < 1) {
    return;
  }
  if (list->points == nullptr) {
    LOG_ERROR("GFX", "DrawPolygon: count=%d without points", list->count);
    return;
  }
  const Point origin = dc->origin;
  const bool moved = origin.x != 0 || origin.y != 0;
  // Wrapping 16-bit arithmetic: the way back restores every point exactly.
  const auto backX = static_cast<int16_t>(-origin.x);
  const auto backY = static_cast<int16_t>(-origin.y);
  if (moved) {
    // Shifts by the negated origin; e.g. origin (100,50) moves (120,60) to (20,10), and the later
    // shift by the origin brings it back to (120,60).
    PointListOffset(list, backX, backY);
  }
  if (dc->fillPattern != FILL_NONE) {
    RasterPolygonFill(dc, list, dc->fillForeground, dc->fillBackground, dc->fillPattern,
                      dc->rasterOp);
  }
  if (dc->penColor != COLOR_NONE) {
    const Point* p = list->points;
    const int32_t count = list->count;
    for (int32_t i = 0; i < count; ++i) {
      const Point& from = p[i];
      // The last point wraps to index 0 to close the figure; a single point draws a line from
      // itself to itself.
      const Point& to = p[i + 1 < count ? i + 1 : 0];
      RasterLine(dc, from.x, from.y, to.x, to.y, dc->penColor, dc->rasterOp);
    }
    dc->dashPhase = 0;
  }
  if (moved) {
    // Undoes the shift so the caller's list holds its original points again.
    PointListOffset(list, origin.x, origin.y);
  }
}
