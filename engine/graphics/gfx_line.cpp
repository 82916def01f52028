#include "engine/graphics/gfx_line.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_polygon.h"
#include "engine/graphics/gfx_raster_prims.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_surface.h"

namespace {

constexpr int32_t kLineAnswerDone = 0;
constexpr int32_t kLineAnswerFallThrough = 2;

// Mask of a style without a dash-table entry: every bit paints.
constexpr uint8_t kSolidMask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool ClipEmpty(const DrawContext* dc) {
  return dc->clip.right < dc->clip.left || dc->clip.bottom < dc->clip.top;
}

bool InClip(const Rect& clip, int32_t x, int32_t y) {
  return x >= clip.left && x <= clip.right && y >= clip.top && y <= clip.bottom;
}

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// Visits the pixels of the thin solid line: run(x, y, length) for a horizontal line,
// plot(x, y) for every pixel of any other.
template <typename Run, typename Plot>
void ThinPixels(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Run run, Plot plot) {
  int32_t adx = x2 > x1 ? x2 - x1 : x1 - x2;
  int32_t ady = y2 > y1 ? y2 - y1 : y1 - y2;
  if (ady == 0) {
    run(std::min(x1, x2), y1, adx + 1);
    return;
  }
  if (adx == 0) {
    for (int32_t y = std::min(y1, y2); y <= std::max(y1, y2); ++y) {
      plot(x1, y);
    }
    return;
  }
  if (adx < ady) {
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    int32_t sx = x1 < x2 ? 1 : -1;
    int32_t e = -(y2 - y1);
    int32_t x = x1;
    for (int32_t y = y1; y <= y2; ++y) {
      plot(x, y);
      e += 2 * adx;
      if (e >= 0) {
        x += sx;
        e -= 2 * ady;
      }
    }
    return;
  }
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  int32_t sy = y1 < y2 ? 1 : -1;
  int32_t e = -(x2 - x1);
  int32_t y = y1;
  for (int32_t x = x1; x <= x2; ++x) {
    plot(x, y);
    e += 2 * ady;
    if (e >= 0) {
      y += sy;
      e -= 2 * adx;
    }
  }
}

uint16_t Outcode(const Rect& r, int32_t x, int32_t y) {
  uint16_t code = 0;
  if (x < r.left) {
    code |= OUTCODE_LEFT;
  }
  if (y < r.top) {
    code |= OUTCODE_TOP;
  }
  if (x > r.right) {
    code |= OUTCODE_RIGHT;
  }
  if (y > r.bottom) {
    code |= OUTCODE_BOTTOM;
  }
  return code;
}

// (a2 - a1) * (edge - b1) / (b2 - b1), truncated toward zero. 64-bit: the product of
// two 16-bit spans does not fit 32 bits.
int32_t EdgeShift(int32_t a1, int32_t a2, int32_t b1, int32_t b2, int32_t edge) {
  int64_t product = static_cast<int64_t>(a2 - a1) * (edge - b1);
  return static_cast<int32_t>(product / (b2 - b1));
}

bool MaskBit(const uint8_t* mask, uint32_t i) { return ((mask[i >> 3] >> (i & 7)) & 1) != 0; }

}  // namespace

uint16_t LineOutcode(const Rect* r, int16_t x, int16_t y) {
  if (r == nullptr) {
    LOG_ERROR("GFX", "LineOutcode: rectangle=null");
    return 0;
  }
  return Outcode(*r, x, y);
}

uint16_t LineClip(LineSegment* segment, const Rect* r) {
  if (segment == nullptr || r == nullptr) {
    LOG_ERROR("GFX", "LineClip: segment=%p rectangle=%p", static_cast<void*>(segment),
              static_cast<const void*>(r));
    return 0;
  }
  int32_t x1 = segment->x1;
  int32_t y1 = segment->y1;
  int32_t x2 = segment->x2;
  int32_t y2 = segment->y2;
  uint16_t c1 = Outcode(*r, x1, y1);
  uint16_t c2 = Outcode(*r, x2, y2);
  bool swapped = false;
  // Each edge move lands between the two points, so every division has a non-zero
  // divisor and every result fits 16 bits.
  while ((c1 & c2) == 0 && (c1 | c2) != 0) {
    if (c1 == 0) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      std::swap(c1, c2);
      swapped = !swapped;
    }
    if ((c1 & OUTCODE_LEFT) != 0) {
      y1 += EdgeShift(y1, y2, x1, x2, r->left);
      x1 = r->left;
    } else if ((c1 & OUTCODE_TOP) != 0) {
      x1 += EdgeShift(x1, x2, y1, y2, r->top);
      y1 = r->top;
    } else if ((c1 & OUTCODE_RIGHT) != 0) {
      y1 += EdgeShift(y1, y2, x1, x2, r->right);
      x1 = r->right;
    } else {
      x1 += EdgeShift(x1, x2, y1, y2, r->bottom);
      y1 = r->bottom;
    }
    c1 = Outcode(*r, x1, y1);
  }
  if (swapped) {
    std::swap(x1, x2);
    std::swap(y1, y2);
    std::swap(c1, c2);
  }
  segment->x1 = static_cast<int16_t>(x1);
  segment->y1 = static_cast<int16_t>(y1);
  segment->x2 = static_cast<int16_t>(x2);
  segment->y2 = static_cast<int16_t>(y2);
  return (c1 | c2) == 0 ? 1 : 0;
}

void RasterLineThin(DrawContext* dc, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (dc == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "RasterLineThin: context=%p without a target surface",
              static_cast<void*>(dc));
    return;
  }
  if (ClipEmpty(dc)) {
    return;
  }
  Surface* s = dc->targetSurface;
  auto markRun = [s](int32_t x, int32_t y, int32_t length) { RasterMarkRun(s, x, y, length); };
  auto markPixel = [s](int32_t x, int32_t y) { RasterMarkRun(s, x, y, 1); };
  if (s->ops.Line != nullptr) {
    int32_t answer = s->ops.Line(dc, s, x1, y1, x2, y2, dc->penColor, dc->rasterOp);
    if (answer == kLineAnswerDone) {
      // Only an off-screen surface's mark map takes marks: elsewhere the walk would
      // mark nothing.
      if (s->id == SURFACE_OFFSCREEN_ID && s->markMap != nullptr) {
        ThinPixels(x1, y1, x2, y2, markRun, markPixel);
      }
      return;
    }
    if (answer != kLineAnswerFallThrough) {
      return;
    }
  }
  uint32_t colour = dc->penColor;
  uint16_t rop = dc->rasterOp;
  ThinPixels(
      x1, y1, x2, y2,
      [&](int32_t x, int32_t y, int32_t length) {
        if (s->ops.HLine != nullptr) {
          s->ops.HLine(dc, s, x, y, colour, rop, length);
        }
        RasterMarkRun(s, x, y, length);
      },
      [&](int32_t x, int32_t y) {
        if (s->ops.PutPixel != nullptr) {
          s->ops.PutPixel(dc, s, x, y, colour, rop);
        }
        RasterMarkRun(s, x, y, 1);
      });
}

uint16_t RasterLineThinPen(DrawContext* dc, const LineSegment* segment) {
  if (dc == nullptr || dc->targetSurface == nullptr || segment == nullptr) {
    LOG_ERROR("GFX", "RasterLineThinPen: context=%p segment=%p", static_cast<void*>(dc),
              static_cast<const void*>(segment));
    return 0;
  }
  if (ClipEmpty(dc)) {
    return 0;
  }
  LineSegment part = *segment;
  if (LineClip(&part, &dc->clip) == 0) {
    return 0;
  }
  // Styles without a dash mask draw solid.
  if (dc->lineStyle == 0 || dc->lineStyle > DASH_TABLE_ENTRIES) {
    RasterLineThin(dc, part.x1, part.y1, part.x2, part.y2);
  } else {
    // The whole segment: the dashes keep their phase from the true start point.
    RasterLineDashed(dc, segment);
  }
  return 1;
}

void RasterLineDashed(DrawContext* dc, const LineSegment* segment) {
  if (dc == nullptr || dc->targetSurface == nullptr || segment == nullptr) {
    LOG_ERROR("GFX", "RasterLineDashed: context=%p segment=%p", static_cast<void*>(dc),
              static_cast<const void*>(segment));
    return;
  }
  int32_t dx = segment->x2 - segment->x1;
  int32_t dy = segment->y2 - segment->y1;
  if (dx == 0 && dy == 0) {
    return;
  }
  Surface* s = dc->targetSurface;
  const Rect clip = dc->clip;
  const uint32_t colour = dc->penColor;
  const uint16_t rop = dc->rasterOp;
  const uint16_t style = dc->lineStyle;
  const uint8_t* mask =
      (style >= 1 && style <= DASH_TABLE_ENTRIES) ? dc->dashTable[style - 1] : kSolidMask;

  int32_t sx = Sign(dx);
  int32_t sy = Sign(dy);
  int32_t adx = dx * sx;
  int32_t ady = dy * sy;
  int64_t length = IntSqrt(static_cast<int64_t>(adx) * adx + static_cast<int64_t>(ady) * ady);
  bool shallow = adx >= ady;
  int32_t major = shallow ? adx : ady;
  int32_t minor = shallow ? ady : adx;
  // 64-bit: length << 16 overflows 32 bits beyond a length of 32767; the quotient is at
  // most 16.16 of sqrt(2).
  auto step = static_cast<uint32_t>((length << 16) / major);
  uint32_t p = static_cast<uint32_t>(dc->dashPhase & 63) << 16;
  int32_t e = 2 * minor - major;
  // The pen spreads across the line: vertically for shallow lines, horizontally for
  // steep ones, with the larger half on opposite sides.
  int32_t kFrom = shallow ? -(dc->penHeight >> 1) : -((dc->penWidth - 1) >> 1);
  int32_t kTo = shallow ? (dc->penHeight - 1) >> 1 : dc->penWidth >> 1;

  int32_t x = segment->x1;
  int32_t y = segment->y1;
  for (int32_t n = 0; n <= major; ++n) {
    p = (p + step) & 0x0FFFFFFFu;
    if (MaskBit(mask, (p >> 16) & 63)) {
      for (int32_t k = kFrom; k <= kTo; ++k) {
        int32_t px = shallow ? x : x + k;
        int32_t py = shallow ? y + k : y;
        if (!InClip(clip, px, py)) {
          continue;
        }
        if (s->ops.PutPixel != nullptr) {
          s->ops.PutPixel(dc, s, px, py, colour, rop);
        }
        RasterMarkRun(s, px, py, 1);
      }
    }
    if (e >= 0) {
      if (shallow) {
        y += sy;
      } else {
        x += sx;
      }
      e += 2 * (minor - major);
    } else {
      e += 2 * minor;
    }
    if (shallow) {
      x += sx;
    } else {
      y += sy;
    }
  }
  dc->dashPhase = static_cast<uint16_t>((p >> 16) & 63);
}

void RasterLineThick(DrawContext* dc, const LineSegment* segment, uint32_t colour,
                     uint16_t rop) {
  if (dc == nullptr || dc->targetSurface == nullptr || segment == nullptr) {
    LOG_ERROR("GFX", "RasterLineThick: context=%p segment=%p", static_cast<void*>(dc),
              static_cast<const void*>(segment));
    return;
  }
  if (ClipEmpty(dc)) {
    return;
  }
  const LineSegment& g = *segment;
  if (g.x1 == g.x2 || g.y1 == g.y2) {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    if (g.x1 == g.x2) {
      int32_t hw = dc->penWidth / 2;
      left = g.x1 - hw;
      right = g.x1 + dc->penWidth - hw - 1;
      top = std::min(g.y1, g.y2);
      bottom = std::max(g.y1, g.y2);
    } else {
      int32_t hh = dc->penHeight / 2;
      left = std::min(g.x1, g.x2);
      right = std::max(g.x1, g.x2);
      top = g.y1 - hh;
      bottom = g.y1 + dc->penHeight - hh - 1;
    }
    left = std::max<int32_t>(left, dc->clip.left);
    top = std::max<int32_t>(top, dc->clip.top);
    right = std::min<int32_t>(right, dc->clip.right);
    bottom = std::min<int32_t>(bottom, dc->clip.bottom);
    if (left <= right && top <= bottom) {
      RasterSolidFill(dc, static_cast<int16_t>(left), static_cast<int16_t>(top),
                      static_cast<int16_t>(right), static_cast<int16_t>(bottom), colour,
                      dc->rasterOp);
    }
    return;
  }
  Point* corners = dc->thickLineWork.corners;
  if (LineThickQuad(dc, segment, corners) == 0) {
    return;
  }
  PointList list;
  list.count = 4;
  list.points = corners;
  RasterPolygonFill(dc, &list, colour, colour, -1, rop);
}

uint16_t LineThickQuad(DrawContext* dc, const LineSegment* segment, Point out[4]) {
  if (dc == nullptr || segment == nullptr || out == nullptr) {
    LOG_ERROR("GFX", "LineThickQuad: context=%p segment=%p out=%p", static_cast<void*>(dc),
              static_cast<const void*>(segment), static_cast<void*>(out));
    return 0;
  }
  const LineSegment g = *segment;
  int32_t dx = g.x2 - g.x1;
  int32_t dy = g.y2 - g.y1;
  int64_t length = IntSqrt(static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy);
  if (length < 1) {
    return 0;
  }
  // 64-bit: a wide pen times a 16-bit span does not fit 32 bits; the quotient does.
  auto ox = static_cast<int32_t>(static_cast<int64_t>(dc->penWidth) * dy / length);
  auto oy = static_cast<int32_t>(static_cast<int64_t>(dc->penHeight) * dx / length);
  ox = ox < 0 ? -ox : ox;
  oy = oy < 0 ? -oy : oy;
  int32_t ay = oy == 0 ? 0 : oy >> 1;
  int32_t by = oy == 0 ? 0 : (oy - 1) >> 1;
  int32_t ax = ox == 0 ? 0 : ox >> 1;
  int32_t bx = ox == 0 ? 0 : (ox - 1) >> 1;
  if (dx < 0) {
    ay = -ay;
    by = -by;
  }
  if (dy < 0) {
    ax = -ax;
    bx = -bx;
  }
  if (ax == 0 && bx == 0 && ay == 0 && by == 0) {
    // Too thin across this direction: a one-pixel line as the line-to front end draws
    // it, on a plain device mapping with a 1 by 1 pen.
    const Point origin = dc->origin;
    const uint16_t flags = dc->flags;
    const int16_t penWidth = dc->penWidth;
    const int16_t penHeight = dc->penHeight;
    dc->origin = Point{};
    dc->flags = static_cast<uint16_t>(dc->flags & ~DC_FLAG_SCALED);
    dc->penWidth = 1;
    dc->penHeight = 1;
    dc->current = Point{g.x1, g.y1};
    if (dc->penColor != COLOR_NONE) {
      LineSegment thin{g.x1, g.y1, g.x2, g.y2};
      RasterLineThinPen(dc, &thin);
      dc->dashPhase = 0;
      dc->current = Point{g.x2, g.y2};
    }
    dc->penWidth = penWidth;
    dc->penHeight = penHeight;
    dc->flags = flags;
    dc->origin = origin;
    return 0;
  }
  auto at = [](int32_t x, int32_t y) {
    return Point{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  };
  out[0] = at(g.x1 - bx, g.y1 + by);
  out[1] = at(g.x1 + ax, g.y1 - ay);
  out[2] = at(g.x2 + ax, g.y2 - ay);
  out[3] = at(g.x2 - bx, g.y2 + by);
  return 1;
}

int64_t IntSqrt(int64_t n) {
  if (n < 1) {
    return 0;
  }
  int64_t r = 1;
  int64_t t = n;
  while (r < t) {
    r <<= 1;
    t >>= 1;
  }
  for (;;) {
    int64_t next = (n / r + r) >> 1;
    if (next >= r) {
      return r;
    }
    r = next;
  }
}
