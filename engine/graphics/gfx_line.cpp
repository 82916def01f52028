#include "engine/graphics/gfx_line.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_plotter.h"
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

// The pixels of a Bresenham line as steps: pixel n (0 to major) lies at u0 + su * n on
// the major axis and at v0 + sv * m(n) on the minor one, where m(n) = floor((2 * minor * n
// + major) / (2 * major)) is the number of minor steps the error rule has taken by then.
// Clipping works on these steps, so a clipped line keeps the pixels of the whole line.
struct LineSteps {
  bool shallow = true;  // the major axis is x
  int32_t u0 = 0;
  int32_t v0 = 0;
  int32_t su = 0;
  int32_t sv = 0;
  int64_t major = 0;
  int64_t minor = 0;
};

struct StepRange {
  int64_t first = 0;
  int64_t last = -1;
};

LineSteps StepsFrom(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int32_t dx = x2 - x1;
  int32_t dy = y2 - y1;
  LineSteps l;
  l.shallow = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  l.u0 = l.shallow ? x1 : y1;
  l.v0 = l.shallow ? y1 : x1;
  l.su = Sign(l.shallow ? dx : dy);
  l.sv = Sign(l.shallow ? dy : dx);
  l.major = l.shallow ? dx * l.su : dy * l.su;
  l.minor = l.shallow ? dy * l.sv : dx * l.sv;
  return l;
}

// The thin solid line's steps: it runs from the end with the smaller major coordinate.
LineSteps ThinSteps(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int32_t adx = x2 > x1 ? x2 - x1 : x1 - x2;
  int32_t ady = y2 > y1 ? y2 - y1 : y1 - y2;
  bool backwards = adx >= ady ? x1 > x2 : y1 > y2;
  return backwards ? StepsFrom(x2, y2, x1, y1) : StepsFrom(x1, y1, x2, y2);
}

int64_t MinorAt(const LineSteps& l, int64_t n) {
  return l.major == 0 || n == 0 ? 0 : (2 * l.minor * n + l.major) / (2 * l.major);
}

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }  // a >= 0, b > 0

// The steps whose pixel lies inside [uLo, uHi] x [vLo, vHi]; m(n) only grows, so they
// are one range. Worked out, not walked: a long line mostly outside costs nothing there.
StepRange StepsInside(const LineSteps& l, int64_t uLo, int64_t uHi, int64_t vLo, int64_t vHi) {
  StepRange r{0, l.major};
  if (l.su >= 0) {
    r.first = std::max(r.first, uLo - l.u0);
    r.last = std::min(r.last, uHi - l.u0);
  } else {
    r.first = std::max(r.first, l.u0 - uHi);
    r.last = std::min(r.last, l.u0 - uLo);
  }
  int64_t mLo = l.sv >= 0 ? vLo - l.v0 : l.v0 - vHi;
  int64_t mHi = l.sv >= 0 ? vHi - l.v0 : l.v0 - vLo;
  if (mHi < 0 || mLo > l.minor) {
    return StepRange{};
  }
  if (mLo > 0) {  // m(n) >= mLo
    r.first = std::max(r.first, CeilDiv(2 * l.major * mLo - l.major, 2 * l.minor));
  }
  if (mHi < l.minor) {  // m(n) <= mHi
    r.last = std::min(r.last, CeilDiv(2 * l.major * mHi + l.major, 2 * l.minor) - 1);
  }
  return r;
}

StepRange StepsInClip(const LineSteps& l, const Rect& clip, int32_t spreadFrom = 0,
                      int32_t spreadTo = 0) {
  // A pixel spread across the line by the pen reaches the clip from further out.
  return l.shallow
             ? StepsInside(l, clip.left, clip.right, clip.top - spreadTo, clip.bottom - spreadFrom)
             : StepsInside(l, clip.top, clip.bottom, clip.left - spreadTo, clip.right - spreadFrom);
}

// Steps first to last of a thin line (major coordinate rising) with the error term
// the whole line has at the first of them: a part walks as the whole line would.
gfx::LineWalk ThinWalk(const LineSteps& l, StepRange r) {
  int64_t m = MinorAt(l, r.first);
  gfx::LineWalk w;
  w.steep = !l.shallow;
  auto u = static_cast<int32_t>(l.u0 + r.first);
  auto v = static_cast<int32_t>(l.v0 + l.sv * m);
  w.x = l.shallow ? u : v;
  w.y = l.shallow ? v : u;
  w.minorStep = l.sv;
  // Within (-2 major, 2 minor]: 32 bits hold it for 16-bit lines.
  w.error = static_cast<int32_t>(-l.major + 2 * l.minor * r.first - 2 * l.major * m);
  w.add = static_cast<int32_t>(2 * l.minor);
  w.sub = static_cast<int32_t>(2 * l.major);
  w.count = r.last - r.first + 1;
  return w;
}

// Visits steps first to last of a thin line as runs along its major axis:
// run(x, y, length) from (x, y) rightwards (shallow) or downwards (steep).
template <typename Run>
void ThinRuns(const LineSteps& l, StepRange r, Run run) {
  const gfx::LineWalk w = ThinWalk(l, r);
  int32_t u = w.steep ? w.y : w.x;
  int32_t v = w.steep ? w.x : w.y;
  int32_t e = w.error;
  int32_t start = u;
  for (int64_t n = r.first; n <= r.last; ++n, ++u) {
    e += w.add;
    if (e >= 0 || n == r.last) {
      int32_t length = u - start + 1;
      if (l.shallow) {
        run(start, v, length);
      } else {
        run(v, start, length);
      }
      start = u + 1;
    }
    if (e >= 0) {
      v += w.minorStep;
      e -= w.sub;
    }
  }
}

// Steps first to last of a slanted thin line that the clip cut: a part of a Bresenham
// line is not the Bresenham line between its own end points, so the Line slot gets the
// runs along the major axis, which every Bresenham draws alike.
void ThinSlantedPart(DrawContext* dc, const LineSteps& l, StepRange r) {
  Surface* s = dc->targetSurface;
  const uint32_t colour = dc->penColor;
  const uint16_t rop = dc->rasterOp;
  auto pixels = [&](int32_t x, int32_t y, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
      int32_t px = l.shallow ? x + i : x;
      int32_t py = l.shallow ? y : y + i;
      if (s->ops.PutPixel != nullptr) {
        s->ops.PutPixel(dc, s, px, py, colour, rop);
      }
      RasterMarkRun(s, px, py, 1);
    }
  };
  bool stopped = false;
  ThinRuns(l, r, [&](int32_t x, int32_t y, int32_t length) {
    if (stopped) {
      return;
    }
    if (s->ops.Line == nullptr || length < 2) {
      pixels(x, y, length);
      return;
    }
    int32_t x2 = l.shallow ? x + length - 1 : x;
    int32_t y2 = l.shallow ? y : y + length - 1;
    int32_t answer = s->ops.Line(dc, s, x, y, x2, y2, colour, rop);
    if (answer == kLineAnswerDone) {
      if (l.shallow) {
        RasterMarkRun(s, x, y, length);
      } else {
        for (int32_t i = 0; i < length; ++i) {
          RasterMarkRun(s, x, y + i, 1);
        }
      }
    } else if (answer == kLineAnswerFallThrough) {
      pixels(x, y, length);
    } else {
      stopped = true;
    }
  });
}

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
    LOG_ERROR("GFX", "RasterLineThin: context=%p without a target surface", static_cast<void*>(dc));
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
  // Whether the clipped segment is left: the answer when no step of it lies inside.
  auto clipped = [dc, segment] {
    LineSegment part = *segment;
    return LineClip(&part, &dc->clip);
  };
  if (dc->lineStyle != 0 && dc->lineStyle <= DASH_TABLE_ENTRIES) {
    // The whole segment, also when it misses the clip: the dashes keep their phase from
    // the true start point, and the next line's phase does not depend on the clip.
    uint16_t inside = clipped();
    RasterLineDashed(dc, segment);
    return inside;
  }
  // Styles without a dash mask draw solid: the steps of the whole line inside the clip.
  const LineSegment& g = *segment;
  LineSteps l = ThinSteps(g.x1, g.y1, g.x2, g.y2);
  if (l.major > 0) {
    // Whole or cut, the line's inside steps in one walk past the slots.
    gfx::LineWriter direct(dc, dc->penColor, dc->rasterOp);
    if (direct.Direct()) {
      StepRange onSurface = StepsInClip(l, direct.Bounds());
      if (onSurface.first <= onSurface.last) {
        direct.NoteDrawn();
        direct.Walk(ThinWalk(l, onSurface));
        return 1;
      }
      StepRange r = StepsInClip(l, dc->clip);
      if (r.first > r.last) {
        return clipped();
      }
      direct.NoteDrawn();  // inside the clip, off the surface: the slot was called
      return 1;
    }
  }
  StepRange r = StepsInClip(l, dc->clip);
  if (r.first > r.last) {
    return clipped();
  }
  if (r.first == 0 && r.last == l.major) {
    RasterLineThin(dc, g.x1, g.y1, g.x2, g.y2);
  } else if (l.minor == 0) {
    // Axis-parallel: the part is the line between its own end points.
    auto a = static_cast<int16_t>(l.u0 + r.first);
    auto b = static_cast<int16_t>(l.u0 + r.last);
    auto v = static_cast<int16_t>(l.v0);
    if (l.shallow) {
      RasterLineThin(dc, a, v, b, v);
    } else {
      RasterLineThin(dc, v, a, v, b);
    }
  } else {
    ThinSlantedPart(dc, l, r);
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

  LineSteps l = StepsFrom(segment->x1, segment->y1, segment->x2, segment->y2);
  int64_t length = IntSqrt(l.major * l.major + l.minor * l.minor);
  // 64-bit: length << 16 overflows 32 bits beyond a length of 32767; the quotient is at
  // most 16.16 of sqrt(2).
  auto step = static_cast<uint32_t>((length << 16) / l.major);
  const uint64_t p0 = static_cast<uint64_t>(dc->dashPhase & 63) << 16;
  // The pen spreads across the line: vertically for shallow lines, horizontally for
  // steep ones, with the larger half on opposite sides.
  int32_t kFrom = l.shallow ? -(dc->penHeight >> 1) : -((dc->penWidth - 1) >> 1);
  int32_t kTo = l.shallow ? (dc->penHeight - 1) >> 1 : dc->penWidth >> 1;

  // Only the steps whose pen reaches the clip are walked; the phase is a sum of equal
  // steps, so it is worked out at the first of them and at the end.
  StepRange r = StepsInClip(l, clip, kFrom, kTo);
  auto phaseAfter = [&](int64_t steps) {
    return static_cast<uint32_t>((p0 + static_cast<uint64_t>(steps) * step) & 0x0FFFFFFFu);
  };
  if (r.first <= r.last) {
    uint32_t p = phaseAfter(r.first);
    int64_t m = MinorAt(l, r.first);
    int64_t e = 2 * l.minor - l.major + 2 * l.minor * r.first - 2 * l.major * m;
    auto u = static_cast<int32_t>(l.u0 + l.su * r.first);
    auto v = static_cast<int32_t>(l.v0 + l.sv * m);
    for (int64_t n = r.first; n <= r.last; ++n) {
      p = (p + step) & 0x0FFFFFFFu;
      if (MaskBit(mask, (p >> 16) & 63)) {
        for (int32_t k = kFrom; k <= kTo; ++k) {
          int32_t px = l.shallow ? u : v + k;
          int32_t py = l.shallow ? v + k : u;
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
        v += l.sv;
        e += 2 * (l.minor - l.major);
      } else {
        e += 2 * l.minor;
      }
      u += l.su;
    }
  }
  uint32_t p = phaseAfter(l.major + 1);
  dc->dashPhase = static_cast<uint16_t>((p >> 16) & 63);
}

void RasterLineThick(DrawContext* dc, const LineSegment* segment, uint32_t colour, uint16_t rop) {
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
