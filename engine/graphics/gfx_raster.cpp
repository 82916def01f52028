/*
 * Draws lines and fills device rectangles on top of the raster primitives. RasterLine checks the
 * context and passes thin pens straight to the thin-pen engine. For thicker pens it tests the
 * segment against a clip grown by the pen size, then picks the thick or dashed engine by line
 * style. ChooseFill turns a fill pattern value into a solid colour, a pattern table entry or
 * nothing, and FillByChoice sends that choice to the solid or pattern fill; FillByContext supplies
 * the context's own fill settings. PointListOffset shifts points in place with 16-bit wraparound.
 */
#include "engine/graphics/gfx_raster.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_line.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_surface.h"

namespace {

// Clip edges are inclusive: a clip with right == left still holds one column, and only right <
// left or bottom < top counts as empty.
bool ClipEmpty(const DrawContext* dc) {
  return dc->clip.right < dc->clip.left || dc->clip.bottom < dc->clip.top;
}

}  // namespace

uint16_t RasterLine(DrawContext* dc, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                    uint32_t colour, uint16_t rop) {
  if (dc == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "RasterLine: context=%p without a target surface", static_cast<void*>(dc));
    return 0;
  }
  if (ClipEmpty(dc)) {
    return 0;
  }
  // Styles without a dash mask draw solid.
  uint16_t style = dc->lineStyle <= DASH_TABLE_ENTRIES ? dc->lineStyle : 0;
  LineSegment whole{x1, y1, x2, y2};
  LineSegment part = whole;
  // Pens no larger than one pixel in either direction skip the grown-clip test; the thin engine
  // gets only the context and the segment, so colour and rop are not passed to it.
  if (dc->penWidth < 2 && dc->penHeight < 2) {
    return RasterLineThinPen(dc, &whole);
  }
  // The pen reaches up to its larger size beyond the segment. The grown clip is
  // clamped to the 16-bit range: the segment lies inside that range, so the clamp
  // changes no verdict and nothing wraps.
  int32_t grow = std::max(dc->penWidth, dc->penHeight);
  auto clamp16 = [](int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
  };
  Rect grown{clamp16(dc->clip.left - grow), clamp16(dc->clip.top - grow),
             clamp16(dc->clip.right + grow), clamp16(dc->clip.bottom + grow)};
  // part is clipped only to get this verdict; both engines below receive the whole, unclipped
  // segment.
  bool inside = LineClip(&part, &grown) != 0;
  if (!inside && style == 0) {
    return 0;
  }
  if (style == 0) {
    RasterLineThick(dc, &whole, colour, rop);
  } else {
    RasterLineDashed(dc, &whole);
  }
  return 1;
}

void PointListOffset(PointList* list, int16_t dx, int16_t dy) {
  if (list == nullptr) {
    LOG_ERROR("GFX", "PointListOffset: list=null");
    return;
  }
  if (list->count > 0 && list->points == nullptr) {
    LOG_ERROR("GFX", "PointListOffset: count=%d without points", list->count);
    return;
  }
  // Each coordinate wraps into 16 bits: x = 32767 with dx = 1 becomes -32768.
  for (int16_t i = 0; i < list->count; ++i) {
    Point& p = list->points[i];
    p.x = static_cast<int16_t>(p.x + dx);
    p.y = static_cast<int16_t>(p.y + dy);
  }
}

namespace gfx {

FillChoice ChooseFill(const DrawContext* dc, int16_t pattern, uint32_t foreground,
                      uint32_t background) {
  FillChoice choice;
  if (pattern == -3) {
    choice.kind = FillKind::Solid;
    choice.colour = foreground;
  } else if (pattern == -2) {
    choice.kind = FillKind::Solid;
    choice.colour = background;
  } else if (pattern >= 0 && dc != nullptr) {
    choice.kind = FillKind::Pattern;
    choice.pattern = dc->fillPatterns[pattern % FILL_PATTERN_ENTRIES];
  }
  return choice;
}

void FillByChoice(DrawContext* dc, int16_t left, int16_t top, int16_t right, int16_t bottom,
                  int16_t pattern, uint32_t foreground, uint32_t background, uint16_t rop) {
  FillChoice choice = ChooseFill(dc, pattern, foreground, background);
  // FillKind::None, which comes from -1 or from values below -3, draws nothing and marks nothing.
  switch (choice.kind) {
    case FillKind::Solid:
      RasterSolidFill(dc, left, top, right, bottom, choice.colour, rop);
      break;
    case FillKind::Pattern:
      RasterPatternFill(dc, left, top, right, bottom, foreground, background, rop,
                        choice.pattern);
      break;
    case FillKind::None:
      break;
  }
}

void FillByContext(DrawContext* dc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "FillByContext: context=null");
    return;
  }
  FillByChoice(dc, left, top, right, bottom, dc->fillPattern, dc->fillForeground,
               dc->fillBackground, dc->rasterOp);
}

}  // namespace gfx
