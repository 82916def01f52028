// Ellipse engine. The midpoint terms are exact 64-bit integers; every later question
// about an ellipse (walks, ring rows, dash pieces, arc points) is a table look-up.
#include "engine/graphics/gfx_ellipse.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_line.h"
#include "engine/graphics/gfx_plotter.h"
#include "engine/graphics/gfx_polygon.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"

namespace {

constexpr uint8_t kTablePool = 1;
constexpr uint8_t kTableSubPool = 0;
// Pattern entry the dash pieces are filled with; foreground = background makes it solid.
constexpr int16_t kPiecePattern = 1;

constexpr uint8_t kAllSet[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool ClipEmpty(const DrawContext* dc) {
  return dc->clip.right < dc->clip.left || dc->clip.bottom < dc->clip.top;
}

bool InClip(const Rect& clip, int32_t x, int32_t y) {
  return x >= clip.left && x <= clip.right && y >= clip.top && y <= clip.bottom;
}

int16_t I16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

bool MaskBit(const uint8_t* mask, int32_t i) {
  return ((mask[(i & 63) >> 3] >> (i & 7)) & 1) != 0;
}

// The midpoint ellipse: emit(x, y) once for every row y from b down to 0 with its
// largest x. Answers the split row and the x at the split.
template <typename Emit>
void Midpoint(int64_t a, int64_t b, int64_t* splitRow, int64_t* splitX, Emit emit) {
  const int64_t a2 = a * a;
  const int64_t b2 = b * b;
  int64_t x = 0;
  int64_t y = b;
  int64_t px = 0;
  int64_t py = 2 * a2 * b;
  int64_t d1 = a2 / 4 + b2 - a2 * b;
  while (px < py) {
    if (d1 > 0) {
      emit(x, y);
      y -= 1;
      py -= 2 * a2;
      d1 -= py;
    }
    x += 1;
    px += 2 * b2;
    d1 += px + b2;
  }
  int64_t d2 = ((3 * (a2 - b2)) / 2 - (px + py)) / 2 + d1;
  *splitRow = y;
  *splitX = x;
  while (y >= 0) {
    emit(x, y);
    if (d2 < 0) {
      x += 1;
      px += 2 * b2;
      d2 += px;
    }
    y -= 1;
    py -= 2 * a2;
    d2 += a2 - py;
  }
}

// Cuts the span x1..x2 of row y to the clip; false when nothing of it is left.
bool ClipSpan(const Rect& clip, int64_t* x1, int64_t* x2, int64_t y) {
  if (y < clip.top || y > clip.bottom) {
    return false;
  }
  *x1 = std::max<int64_t>(*x1, clip.left);
  *x2 = std::min<int64_t>(*x2, clip.right);
  return *x1 <= *x2;
}

// Solid span of one row in the work colour, cut to the clip; through direct (set up
// for the work colour) where it can.
void SolidSpan(DrawContext* dc, int64_t x1, int64_t x2, int64_t y, gfx::SpanFiller* direct) {
  if (!ClipSpan(dc->clip, &x1, &x2, y)) {
    return;
  }
  if (direct != nullptr && direct->Fill(x1, x2, y)) {
    return;
  }
  const EllipseWork& w = dc->ellipseWork;
  RasterSolidFill(dc, I16(x1), I16(y), I16(x2), I16(y), w.colour, w.rop);
}

void RingRow(DrawContext* dc, int32_t xo, int32_t xi, int32_t y, gfx::SpanFiller* direct) {
  if (xo == 0) {
    return;
  }
  const EllipseWork& w = dc->ellipseWork;
  const int64_t leftFrom = static_cast<int64_t>(w.cxL) - xo;
  const int64_t leftTo = static_cast<int64_t>(w.cxL) - xi;
  int64_t rightFrom = static_cast<int64_t>(w.cxR) + xi;
  const int64_t rightTo = static_cast<int64_t>(w.cxR) + xo;
  if (leftTo == rightFrom) {
    rightFrom += 1;
  }
  const int64_t lower = static_cast<int64_t>(w.cyB) + y;
  const int64_t upper = static_cast<int64_t>(w.cyT) - y;
  SolidSpan(dc, leftFrom, leftTo, lower, direct);
  SolidSpan(dc, rightFrom, rightTo, lower, direct);
  if (upper != lower) {
    SolidSpan(dc, leftFrom, leftTo, upper, direct);
    SolidSpan(dc, rightFrom, rightTo, upper, direct);
  }
}

// One pixel of a thin walk: pen colour and the context's raster op, clipped, marked.
void Plot(DrawContext* dc, gfx::Plotter& plotter, int32_t q, int32_t x, int32_t y) {
  const EllipsePoint p = gfx::EllipseToDevice(dc, q, x, y);
  if (!InClip(dc->clip, p.x, p.y)) {
    return;
  }
  plotter.Plot(p.x, p.y, MARK_DRAWN);
}

void WalkLine(DrawContext* dc, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  const EllipseWork& w = dc->ellipseWork;
  RasterLine(dc, I16(x1), I16(y1), I16(x2), I16(y2), w.colour, w.rop);
}

// The flat part a thin walk draws after quadrant q (only where it exists).
void FlatAfter(DrawContext* dc, int32_t q, bool dashed) {
  const EllipseWork& w = dc->ellipseWork;
  // The solid walk's next quadrant starts beside the centre column, the dashed walk's
  // a column further out: its top and bottom flats run to the centre column itself.
  const int32_t reach = dashed ? 0 : 1;
  switch (q) {
    case 0:
      if (w.flatTopBottom != 0) {
        WalkLine(dc, w.cxR, w.top, w.cxL + reach, w.top);
      }
      break;
    case 1:
      if (w.flatSides != 0) {
        WalkLine(dc, w.left, w.cyT + 1, w.left, w.cyB - 1);
      }
      break;
    case 2:
      if (w.flatTopBottom != 0) {
        WalkLine(dc, w.cxL, w.bottom, w.cxR - reach, w.bottom);
      }
      break;
    default:
      if (w.flatSides != 0) {
        WalkLine(dc, w.right, w.cyB - 1, w.right, w.cyT + 1);
      }
      break;
  }
}

// Thin solid walker (8-connected). Even quadrants run from the side to the top with
// the cursor one row above y; odd ones from the top to the side with the cursor on y.
struct SolidWalker {
  const int16_t* table = nullptr;
  int32_t b = 0;
  bool even = true;
  int32_t x = 0;
  int32_t y = 0;

  int32_t Extent(int32_t row) const { return gfx::EllipseExtent(table, b, row); }

  // False once an odd quadrant has run below the centre row.
  bool Step() {
    if (even) {
      const int32_t e = Extent(y + 1);
      if (e < x) {
        x -= 1;
        if (x == e) {
          y += 1;
        }
      } else {
        y += 1;
      }
      return true;
    }
    if (x == Extent(y)) {
      y -= 1;
    }
    if (y < 0) {
      return false;
    }
    if (x < Extent(y)) {
      x += 1;
    }
    return true;
  }
};

// Thin dashed walker (4-connected), same cursor rules.
struct DashWalker {
  const int16_t* table = nullptr;
  int32_t b = 0;
  bool even = true;
  int32_t x = 0;
  int32_t y = 0;

  void Step() {
    if (even) {
      if (x == gfx::EllipseExtent(table, b, y + 1)) {
        y += 1;
      } else {
        x -= 1;
      }
      return;
    }
    if (x == gfx::EllipseExtent(table, b, y)) {
      y -= 1;
    } else {
      x += 1;
    }
  }
};

// The walk of a thick ring's quadrant from its top toward its side, 4-connected, with
// the units of the dash bookkeeping: an x step counts above the split row, a y step
// when it lands at or below it.
struct UnitWalker {
  const int16_t* table = nullptr;
  int32_t b = 0;
  int32_t split = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t units = 0;

  void Reset(const EllipseTable& t) {
    table = t.table;
    b = t.b;
    split = t.split;
    x = 0;
    y = t.b;
    units = 0;
  }
  // True when the step counted a unit.
  bool Step() {
    if (x == gfx::EllipseExtent(table, b, y)) {
      y -= 1;
      if (y <= split) {
        units += 1;
        return true;
      }
      return false;
    }
    x += 1;
    if (y > split) {
      units += 1;
      return true;
    }
    return false;
  }
  // True on the quadrant's last point: its next step runs below the centre row.
  bool LastPoint() const { return y == 0 && x == gfx::EllipseExtent(table, b, 0); }
};

// Units from the top of the outer ellipse until the walk leaves its end point's range.
int32_t UnitsToEnd(const EllipseWork& w) {
  UnitWalker walk;
  walk.Reset(w.outer);
  while (walk.y >= w.end.y && walk.x <= w.end.x && walk.y >= 0) {
    walk.Step();
  }
  return walk.units;
}

// Device column of quadrant x.
int32_t Column(const EllipseWork& w, int32_t q, int32_t x) {
  return (q == 0 || q == 3) ? w.cxR + x : w.cxL - x;
}

int32_t Row(const EllipseWork& w, int32_t q, int32_t y) { return q < 2 ? w.cyT - y : w.cyB + y; }

Point DevicePoint(const EllipseWork& w, int32_t q, const EllipsePoint& p) {
  return Point{I16(Column(w, q, p.x)), I16(Row(w, q, p.y))};
}

// The table's entries from its start's row down to end's: appends end.x when the
// last row was not noted yet.
void CloseRows(int16_t* rows, int32_t* count, const EllipsePoint& start, const EllipsePoint& end) {
  const int32_t needed = start.y - end.y + 1;
  if (*count < needed && *count < ELLIPSE_ROW_LIST) {
    rows[(*count)++] = static_cast<int16_t>(end.x);
  }
}

void ReleaseTable(EllipseTable* t) {
  if (t->table != nullptr) {
    EllipseExtentsFree(t->table);
  }
  *t = EllipseTable{};
}

bool Build(DrawContext* dc, int32_t a, int32_t b, EllipseTable* out) {
  if (a > std::numeric_limits<int16_t>::max() || b > std::numeric_limits<int16_t>::max()) {
    LOG_ERROR("GFX", "EllipseExtents: radii %d, %d beyond 16 bits", a, b);
    return false;
  }
  EllipseTable t;
  t.a = static_cast<int16_t>(a);
  t.b = static_cast<int16_t>(b);
  t.units = EllipseExtents(dc, t.a, t.b, &t.table, &t.split);
  if (t.table == nullptr) {
    return false;
  }
  *out = t;
  return true;
}

// One pixel of a thin walk written straight into the plotter's target, for walks whose
// pixels all lie inside the clip and the surface: no clip test and no quadrant switch
// per pixel. A point outside the box that was checked goes the checked way.
template <uint32_t Bytes, uint16_t Rop>
struct DirectPen {
  DrawContext* dc = nullptr;
  gfx::Plotter* plotter = nullptr;
  uint32_t a = 0;
  uint32_t b = 0;
  uint8_t* pixels = nullptr;
  size_t stride = 0;
  uint8_t* plane = nullptr;
  size_t planeWidth = 0;
  uint8_t* marks = nullptr;
  size_t markStride = 0;
  uint8_t alpha = 0;
  uint8_t colour[3] = {};
  // Device column cx[q] + sx[q] * x and row cy[q] + sy[q] * y of quadrant point (x, y).
  int32_t cx[4] = {};
  int32_t cy[4] = {};
  int32_t sx[4] = {};
  int32_t sy[4] = {};
  bool plotted = false;
  // The table's rows rise from 0 at row b to at most a at row 0: whole quadrants may go
  // row by row.
  bool runs = false;

  void operator()(int32_t q, int32_t x, int32_t y) {
    // x from -1 to a, y from 0 to b.
    if (static_cast<uint32_t>(x + 1) > a + 1 || static_cast<uint32_t>(y) > b) {
      Plot(dc, *plotter, q, x, y);
      return;
    }
    plotted = true;
    const auto column = static_cast<size_t>(cx[q] + sx[q] * x);
    const auto row = static_cast<size_t>(cy[q] + sy[q] * y);
    gfx::CombinePixel<Bytes, Rop>(pixels + row * stride + column * Bytes, colour);
    if (plane != nullptr) {
      plane[row * planeWidth + column] = alpha;
    }
    if (marks != nullptr) {
      marks[row * markStride + column] = MARK_DRAWN;
    }
  }

  // Points lo..hi of quadrant row y (lo <= hi, both from -1 to a).
  void Run(int32_t q, int32_t y, int32_t lo, int32_t hi) {
    plotted = true;
    const auto column = static_cast<size_t>(sx[q] > 0 ? cx[q] + lo : cx[q] - hi);
    const auto row = static_cast<size_t>(cy[q] + sy[q] * y);
    const auto n = static_cast<size_t>(hi - lo + 1);
    // Locals: the stores below may alias any byte, the pen's fields included.
    uint8_t* const at = pixels + row * stride + column * Bytes;
    uint8_t* const alphaAt = plane != nullptr ? plane + row * planeWidth + column : nullptr;
    uint8_t* const markAt = marks != nullptr ? marks + row * markStride + column : nullptr;
    const uint8_t alphaValue = alpha;
    uint8_t ink[Bytes];
    std::memcpy(ink, colour, Bytes);
    for (size_t k = 0; k < n; ++k) {
      uint8_t* p = at + k * Bytes;
      for (uint32_t i = 0; i < Bytes; ++i) {
        if constexpr (Rop == ROP_COPY) {
          p[i] = ink[i];
        } else if constexpr (Rop == ROP_AND) {
          p[i] = static_cast<uint8_t>(p[i] & ink[i]);
        } else if constexpr (Rop == ROP_OR) {
          p[i] = static_cast<uint8_t>(p[i] | ink[i]);
        } else {
          p[i] = static_cast<uint8_t>(p[i] ^ ink[i]);
        }
      }
      if (alphaAt != nullptr) {
        alphaAt[k] = alphaValue;
      }
      if (markAt != nullptr) {
        markAt[k] = MARK_DRAWN;
      }
    }
  }
};

// Whether the walks may take whole rows of the table at a time: every row's x lies
// from 0 to a and does not fall from row b up to row 0.
bool RowsRise(const int16_t* table, int32_t a, int32_t b) {
  int32_t below = 0;
  for (int32_t y = b; y >= 0; --y) {
    const int32_t x = gfx::EllipseExtent(table, b, y);
    if (x < below || x > a) {
      return false;
    }
    below = x;
  }
  return true;
}

template <uint32_t Bytes, uint16_t Rop, typename WalkFn>
void WalkDirect(DrawContext* dc, gfx::Plotter& plotter, int32_t a, int32_t b, bool runs,
                WalkFn&& walk) {
  const PortPixelTarget& t = plotter.Target();
  const EllipseWork& w = dc->ellipseWork;
  DirectPen<Bytes, Rop> pen;
  pen.dc = dc;
  pen.plotter = &plotter;
  pen.a = static_cast<uint32_t>(a);
  pen.b = static_cast<uint32_t>(b);
  pen.pixels = t.pixels;
  pen.stride = t.stride;
  pen.plane = t.plane;
  pen.planeWidth = t.planeWidth;
  pen.marks = plotter.Marks();
  pen.markStride = plotter.MarkStride();
  pen.alpha = t.alpha;
  pen.runs = runs;
  std::copy(std::begin(t.colour), std::end(t.colour), pen.colour);
  for (int32_t q = 0; q < 4; ++q) {
    const bool right = q == 0 || q == 3;
    pen.cx[q] = right ? w.cxR : w.cxL;
    pen.sx[q] = right ? 1 : -1;
    pen.cy[q] = q < 2 ? w.cyT : w.cyB;
    pen.sy[q] = q < 2 ? -1 : 1;
  }
  walk(pen);
  if (pen.plotted) {
    plotter.NotePlotted();
  }
}

template <uint32_t Bytes, typename WalkFn>
void WalkDirectRop(DrawContext* dc, gfx::Plotter& plotter, int32_t a, int32_t b, bool runs,
                   WalkFn&& walk) {
  switch (plotter.Target().rop) {
    case ROP_COPY:
      WalkDirect<Bytes, ROP_COPY>(dc, plotter, a, b, runs, walk);
      break;
    case ROP_AND:
      WalkDirect<Bytes, ROP_AND>(dc, plotter, a, b, runs, walk);
      break;
    case ROP_OR:
      WalkDirect<Bytes, ROP_OR>(dc, plotter, a, b, runs, walk);
      break;
    default:
      WalkDirect<Bytes, ROP_XOR>(dc, plotter, a, b, runs, walk);
      break;
  }
}

// Runs walk(pen) with a DirectPen when the plotter writes the surface itself and every
// point of the walk lands inside the clip, the surface and its mark map; false (nothing
// drawn) otherwise.
template <typename WalkFn>
bool WithDirectPen(DrawContext* dc, gfx::Plotter& plotter, int32_t a, int32_t b,
                   const int16_t* table, WalkFn&& walk) {
  if (!plotter.Direct() || a < 0 || b < 0) {
    return false;
  }
  const PortPixelTarget& t = plotter.Target();
  if (t.pixels == nullptr || t.bytes < 1 || t.bytes > 3) {
    return false;
  }
  const EllipseWork& w = dc->ellipseWork;
  // Columns cxR - 1 and cxL + 1 take x = -1.
  const int64_t left = std::min<int64_t>(int64_t{w.cxL} - a, int64_t{w.cxR} - 1);
  const int64_t right = std::max<int64_t>(int64_t{w.cxR} + a, int64_t{w.cxL} + 1);
  const int64_t top = std::min<int64_t>(int64_t{w.cyT} - b, w.cyB);
  const int64_t bottom = std::max<int64_t>(int64_t{w.cyB} + b, w.cyT);
  int64_t columns = t.width;
  int64_t rows = t.height;
  if (plotter.Marks() != nullptr) {
    columns = std::min<int64_t>(columns, plotter.MarkColumns());
    rows = std::min<int64_t>(rows, plotter.MarkRows());
  }
  const Rect& clip = dc->clip;
  if (left < std::max<int64_t>(clip.left, 0) || top < std::max<int64_t>(clip.top, 0) ||
      right > std::min<int64_t>(clip.right, columns - 1) ||
      bottom > std::min<int64_t>(clip.bottom, rows - 1)) {
    return false;
  }
  const bool runs = RowsRise(table, a, b);
  switch (t.bytes) {
    case 1:
      WalkDirectRop<1>(dc, plotter, a, b, runs, walk);
      break;
    case 2:
      WalkDirectRop<2>(dc, plotter, a, b, runs, walk);
      break;
    default:
      WalkDirectRop<3>(dc, plotter, a, b, runs, walk);
      break;
  }
  return true;
}

// A whole quadrant of the thin solid walk, row by row, from x0 where the walk starts:
// the pixels the walk plots (each once), for a table whose rows rise (RowsRise).
// Even quadrants: row y runs from x0 down to the next row's x + 1 (at least x0 itself),
// and the next row starts at the smaller of the two. Odd quadrants: row y runs from
// x0 up to its own x, and the row above starts one further, as far as its own x.
template <typename Pen>
void QuadrantRows(const EllipseWork& w, int32_t q, int32_t b, const int16_t* table, int32_t x0,
                  Pen& pen) {
  int32_t x = x0;
  if ((q & 1) == 0) {
    for (int32_t y = 0; y <= b; ++y) {
      const int32_t next = gfx::EllipseExtent(table, b, y + 1);
      int32_t lo = std::min(next + 1, x);
      const int32_t hi = x;
      x = std::min(next, x);
      // As the walk: quadrant 0's centre-row pixel and quadrant 2's centre-column pixel
      // go to quadrant 3.
      if (q == 0 && y == 0 && w.cyT == w.cyB) {
        continue;
      }
      if (q == 2 && lo == 0 && w.cxL == w.cxR) {
        lo = 1;
      }
      if (lo <= hi) {
        pen.Run(q, y, lo, hi);
      }
    }
    return;
  }
  for (int32_t y = b; y >= 0; --y) {
    const int32_t own = gfx::EllipseExtent(table, b, y);
    if (!(q == 1 && y == 0 && w.cyT == w.cyB)) {
      pen.Run(q, y, x, own);
    }
    if (y > 0) {
      x = std::min(own + 1, gfx::EllipseExtent(table, b, y - 1));
    }
  }
}

// The thin solid walk; plot(q, x, y) draws each pixel of quadrant q.
template <typename PlotFn>
void SolidWalk(DrawContext* dc, int16_t a, int16_t b, const int16_t* table, PlotFn&& plot) {
  const EllipseWork& w = dc->ellipseWork;
  for (int32_t qi = w.startQuadrant; qi <= w.endQuadrant; ++qi) {
    const int32_t q = qi & 3;
    SolidWalker walk;
    walk.table = table;
    walk.b = b;
    walk.even = (q & 1) == 0;
    const bool last = qi == w.endQuadrant;
    EllipsePoint end = walk.even ? EllipsePoint{0, b} : EllipsePoint{a, 0};
    if (last) {
      end = w.end;
    }
    if (walk.even) {
      walk.x = a;
      walk.y = 0;
    } else {
      // Right after the quadrant before, on one centre column, that quadrant has drawn
      // nothing of x = -1 and left x = 0 undrawn.
      walk.x = (qi > w.startQuadrant && w.cxL == w.cxR) ? 0 : -1;
      walk.y = b;
    }
    if constexpr (requires { plot.Run(q, 0, 0, 0); }) {
      // A whole quadrant: its start steps nothing and it ends where quadrants end.
      const EllipsePoint& s = w.start;
      const bool fromStart = qi != w.startQuadrant ||
                             (walk.even ? (walk.y >= s.y && walk.x <= s.x)
                                        : (walk.y <= s.y && walk.x >= s.x));
      const EllipsePoint whole = walk.even ? EllipsePoint{0, b} : EllipsePoint{a, 0};
      if (plot.runs && fromStart && end.x == whole.x && end.y == whole.y) {
        QuadrantRows(w, q, b, table, walk.x, plot);
        if (!last) {
          FlatAfter(dc, q, false);
        }
        continue;
      }
    }
    if (qi == w.startQuadrant) {
      const EllipsePoint& s = w.start;
      if (walk.even) {
        while (!(walk.y >= s.y && walk.x <= s.x) && walk.y <= b) {
          walk.Step();
        }
      } else {
        while (!(walk.y <= s.y && walk.x >= s.x) && walk.y >= 0) {
          if (!walk.Step()) {
            break;
          }
        }
      }
    }
    if (walk.even) {
      while (walk.x >= end.x && walk.y <= end.y) {
        // Quadrant 0 leaves its centre-row pixel to quadrant 3 on one centre row,
        // quadrant 2 its centre-column pixel to quadrant 3 on one centre column.
        const bool leave =
            (q == 0 && walk.y == 0 && w.cyT == w.cyB) || (q == 2 && walk.x == 0 && w.cxL == w.cxR);
        if (!leave) {
          plot(q, walk.x, walk.y);
        }
        walk.Step();
      }
    } else {
      while (walk.y >= end.y && walk.x <= end.x) {
        if (!(q == 1 && walk.y == 0 && w.cyT == w.cyB)) {
          plot(q, walk.x, walk.y);
        }
        if (!walk.Step()) {
          break;
        }
      }
    }
    if (!last) {
      FlatAfter(dc, q, false);
    }
  }
}

// The thin dashed walk; plot(q, x, y) draws each pixel of quadrant q.
template <typename PlotFn>
void DashedWalk(DrawContext* dc, int16_t a, int16_t b, const int16_t* table, PlotFn&& plot) {
  const EllipseWork& w = dc->ellipseWork;
  const uint8_t* mask = gfx::EllipseDashMask(dc);
  int32_t i = dc->dashPhase & 63;
  for (int32_t qi = w.startQuadrant; qi <= w.endQuadrant; ++qi) {
    const int32_t q = qi & 3;
    DashWalker walk;
    walk.table = table;
    walk.b = b;
    walk.even = (q & 1) == 0;
    const bool last = qi == w.endQuadrant;
    EllipsePoint end = walk.even ? EllipsePoint{-1, b + 1} : EllipsePoint{a + 1, -1};
    if (last) {
      end = w.end;
    }
    if (walk.even) {
      walk.x = a;
      walk.y = -1;
    } else {
      walk.x = 0;
      walk.y = b;
    }
    if (qi == w.startQuadrant) {
      const EllipsePoint& s = w.start;
      if (walk.even) {
        while (walk.y < s.y && walk.x > s.x) {
          walk.Step();
        }
      } else {
        while (walk.y > s.y && walk.x < s.x) {
          walk.Step();
        }
      }
    }
    // Quadrant 2 leaves its centre-column pixel to quadrant 3, whose walk would step
    // off it first: on one centre column quadrant 3 takes it before stepping.
    bool stay = q == 3 && qi > w.startQuadrant && w.cxL == w.cxR;
    do {
      if (walk.even ? walk.x < 1 : walk.y < 1) {
        break;
      }
      if (stay) {
        stay = false;
      } else {
        walk.Step();
      }
      const bool set = MaskBit(mask, i);
      const bool leave = (q == 0 && walk.y == 0) || (q == 1 && (walk.x == 0 || walk.y == 0)) ||
                         (q == 2 && walk.x == 0);
      if (set && leave) {
        continue;
      }
      if (set) {
        plot(q, walk.x, walk.y);
      }
      i = (i + 1) & 63;
    } while (walk.even ? (walk.x > end.x || walk.y < end.y) : (walk.x < end.x || walk.y > end.y));
    dc->dashPhase = static_cast<uint16_t>(i);
    if (!last) {
      FlatAfter(dc, q, true);
      i = dc->dashPhase & 63;
    }
  }
}

}  // namespace

namespace gfx {

int32_t EllipseExtent(const int16_t* table, int32_t b, int32_t y) {
  if (y > b) {
    return 0;
  }
  if (y < 0) {
    y = 0;  // never asked by the walkers; the centre row is the safe answer
  }
  return table[1 + b - y];
}

const uint8_t* EllipseDashMask(const DrawContext* dc) {
  if (dc->lineStyle >= 1 && dc->lineStyle <= DASH_TABLE_ENTRIES) {
    return dc->dashTable[dc->lineStyle - 1];
  }
  return kAllSet;
}

bool EllipseDashed(const DrawContext* dc) {
  return dc->lineStyle >= 1 && dc->lineStyle <= DASH_TABLE_ENTRIES;
}

EllipsePoint EllipseToDevice(const DrawContext* dc, int32_t q, int32_t x, int32_t y) {
  const EllipseWork& w = dc->ellipseWork;
  switch (q & 3) {
    case 0:
      return EllipsePoint{w.cxR + x, w.cyT - y};
    case 1:
      return EllipsePoint{w.cxL - x, w.cyT - y};
    case 2:
      return EllipsePoint{w.cxL - x, w.cyB + y};
    default:
      return EllipsePoint{w.cxR + x, w.cyB + y};
  }
}

void EllipseSetGeometry(DrawContext* dc, int32_t a, int32_t b, const Rect& r, uint32_t colour,
                        uint16_t rop) {
  EllipseWork& w = dc->ellipseWork;
  w.left = r.left;
  w.top = r.top;
  w.right = r.right;
  w.bottom = r.bottom;
  w.cxR = r.right - a;
  w.cxL = r.left + a;
  w.cyT = r.top + b;
  w.cyB = r.bottom - b;
  w.flatTopBottom = w.cxL + 1 <= w.cxR - 1 ? 1 : 0;
  w.flatSides = w.cyT + 1 <= w.cyB - 1 ? 1 : 0;
  w.colour = colour;
  w.rop = rop;
}

bool EllipseThickSetup(DrawContext* dc, int32_t a, int32_t b, const Rect& r) {
  EllipseWork& w = dc->ellipseWork;
  w.outer = EllipseTable{};
  w.inner = EllipseTable{};
  const int32_t hw = std::max((dc->penWidth - 1) >> 1, 0);
  const int32_t hh = std::max((dc->penHeight - 1) >> 1, 0);
  if (a < hw) {
    a = std::min(hw, (r.right - r.left) >> 1);
  }
  if (b < hh) {
    b = std::min(hh, (r.bottom - r.top) >> 1);
  }
  const int32_t innerA = a - (dc->penWidth >> 1);
  const int32_t innerB = b - (dc->penHeight >> 1);
  if (innerA >= 1 && innerB >= 1 && !Build(dc, innerA, innerB, &w.inner)) {
    return false;
  }
  if (!Build(dc, a + hw, b + hh, &w.outer)) {
    ReleaseTable(&w.inner);
    return false;
  }
  return true;
}

void EllipseThickRelease(DrawContext* dc) {
  ReleaseTable(&dc->ellipseWork.outer);
  ReleaseTable(&dc->ellipseWork.inner);
}

}  // namespace gfx

int32_t EllipseExtents(DrawContext* dc, int16_t a, int16_t b, int16_t** table, int16_t* split) {
  if (table == nullptr || split == nullptr) {
    LOG_ERROR("GFX", "EllipseExtents: table=%p split=%p", static_cast<void*>(table),
              static_cast<void*>(split));
    return 0;
  }
  *table = nullptr;
  *split = 0;
  if (a < 1 || b < 1) {
    return 0;
  }
  const auto size = static_cast<uint32_t>(static_cast<uint32_t>(b + 2) * sizeof(int16_t));
  auto* t = static_cast<int16_t*>(PortPoolAlloc(kTablePool, kTableSubPool, size));
  uint8_t* poolShort = dc != nullptr ? &dc->ellipseWork.poolShort : nullptr;
  if (t == nullptr) {
    if (poolShort == nullptr || *poolShort == 0) {
      LOG_ERROR("GFX", "EllipseExtents: no room for %u bytes (b=%d) in pool %u", size, b,
                kTablePool);
    }
    if (poolShort != nullptr) {
      *poolShort = 1;
    }
    return 0;
  }
  if (poolShort != nullptr) {
    *poolShort = 0;
  }
  t[0] = 0;
  int64_t splitRow = 0;
  int64_t splitX = 0;
  Midpoint(a, b, &splitRow, &splitX,
           [&](int64_t x, int64_t y) { t[1 + b - y] = static_cast<int16_t>(x); });
  *table = t;
  *split = static_cast<int16_t>(splitRow);
  return static_cast<int32_t>(splitX + 1 + splitRow);
}

void EllipseExtentsFree(int16_t* table) {
  if (table != nullptr) {
    PortPoolFree(kTablePool, kTableSubPool, table);
  }
}

void RasterEllipseFill(DrawContext* dc, int16_t a, int16_t b, const Rect* r,
                       const uint8_t pattern[8], uint32_t foreground, uint32_t background,
                       uint16_t rop) {
  if (dc == nullptr || r == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "RasterEllipseFill: context=%p rect=%p", static_cast<void*>(dc),
              static_cast<const void*>(r));
    return;
  }
  if (a < 0 || b < 0 || ClipEmpty(dc)) {
    return;
  }
  const gfx::FillChoice choice = gfx::ChooseFill(dc, dc->fillPattern, foreground, background);
  if (choice.kind == gfx::FillKind::None ||
      (choice.kind == gfx::FillKind::Pattern && pattern == nullptr)) {
    return;
  }
  EllipseWork& w = dc->ellipseWork;
  gfx::EllipseSetGeometry(dc, a, b, *r, w.colour, rop);
  w.pattern = pattern;
  w.foreground = foreground;
  w.background = background;
  const Rect clip = dc->clip;
  // Solid spans on the port's own surfaces, whose fill slot writes each row's pixels as
  // its pixel slot would, go straight into the pixels.
  gfx::SpanFiller direct(dc, choice.kind == gfx::FillKind::Solid ? choice.colour : COLOR_NONE,
                        rop);
  auto span = [&](int64_t x1, int64_t x2, int64_t y) {
    if (!ClipSpan(clip, &x1, &x2, y)) {
      return;
    }
    if (direct.Fill(x1, x2, y)) {
      return;
    }
    if (choice.kind == gfx::FillKind::Solid) {
      RasterSolidFill(dc, I16(x1), I16(y), I16(x2), I16(y), choice.colour, rop);
    } else {
      RasterPatternFill(dc, I16(x1), I16(y), I16(x2), I16(y), foreground, background, rop,
                        pattern);
    }
  };
  int64_t splitRow = 0;
  int64_t splitX = 0;
  Midpoint(a, b, &splitRow, &splitX, [&](int64_t x, int64_t y) {
    const int64_t upper = w.cyT - y;
    const int64_t lower = w.cyB + y;
    span(w.cxL - x, w.cxR + x, upper);
    if (lower != upper) {
      span(w.cxL - x, w.cxR + x, lower);
    }
  });
}

void RasterEllipseWalk(DrawContext* dc, int16_t a, int16_t b, const int16_t* table) {
  if (dc == nullptr || table == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "RasterEllipseWalk: context=%p table=%p", static_cast<void*>(dc),
              static_cast<const void*>(table));
    return;
  }
  // The pen and raster op stay as they are through the walk and its flat parts.
  gfx::Plotter plotter(dc, dc->targetSurface, dc->penColor, dc->rasterOp);
  if (!WithDirectPen(dc, plotter, a, b, table, [&](auto& pen) { SolidWalk(dc, a, b, table, pen); })) {
    SolidWalk(dc, a, b, table,
              [&](int32_t q, int32_t x, int32_t y) { Plot(dc, plotter, q, x, y); });
  }
}

void RasterEllipseWalkDashed(DrawContext* dc, int16_t a, int16_t b, const int16_t* table) {
  if (dc == nullptr || table == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "RasterEllipseWalkDashed: context=%p table=%p", static_cast<void*>(dc),
              static_cast<const void*>(table));
    return;
  }
  // The pen and raster op stay as they are through the walk and its flat parts.
  gfx::Plotter plotter(dc, dc->targetSurface, dc->penColor, dc->rasterOp);
  if (!WithDirectPen(dc, plotter, a, b, table,
                     [&](auto& pen) { DashedWalk(dc, a, b, table, pen); })) {
    DashedWalk(dc, a, b, table,
               [&](int32_t q, int32_t x, int32_t y) { Plot(dc, plotter, q, x, y); });
  }
}

void RasterRingRow(DrawContext* dc, int32_t xo, int32_t xi, int32_t y) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "RasterRingRow: context=null");
    return;
  }
  RingRow(dc, xo, xi, y, nullptr);
}

void RasterRingPiece(DrawContext* dc, EllipsePoint outerStart, EllipsePoint outerEnd,
                     const int16_t* outerX, int32_t rows, int32_t quadrant) {
  if (dc == nullptr || outerX == nullptr) {
    LOG_ERROR("GFX", "RasterRingPiece: context=%p rows=%p", static_cast<void*>(dc),
              static_cast<const void*>(outerX));
    return;
  }
  EllipseWork& w = dc->ellipseWork;
  const int32_t q = quadrant & 3;
  rows = std::clamp(rows, 0, ELLIPSE_ROW_LIST);
  int16_t outerColumns[ELLIPSE_ROW_LIST] = {};
  for (int32_t k = 0; k < rows; ++k) {
    outerColumns[k] = I16(Column(w, q, outerX[k]));
  }
  PolygonTable tables[2];
  tables[0].x = outerColumns;
  tables[0].count = static_cast<uint16_t>(rows);
  Point points[8];
  PointList list;
  list.points = points;
  const Point s = DevicePoint(w, q, outerStart);
  points[0] = s;
  PolygonTableEdgeSet(&points[1], s.y, 0);
  points[3] = DevicePoint(w, q, outerEnd);

  if (w.inner.table == nullptr) {
    // No inner ellipse to end on: the piece closes at the quadrant's centre.
    points[4] = DevicePoint(w, q, EllipsePoint{0, 0});
    list.count = 5;
    RasterPolygonFillTables(dc, &list, tables, 1, w.colour, w.colour, kPiecePattern, w.rop);
    return;
  }

  // The inner ellipse's units of the piece, walked on from where the last piece left.
  const auto round = [&](int64_t u) {
    return static_cast<int32_t>((u * static_cast<int64_t>(w.ratio) + 0x8000) >> 16);
  };
  const int32_t from = round(w.pieceFirstUnit);
  const int32_t to = std::max(round(static_cast<int64_t>(w.pieceLastUnit) - 1), from);
  UnitWalker inner;
  inner.table = w.inner.table;
  inner.b = w.inner.b;
  inner.split = w.inner.split;
  inner.x = w.innerCursor.x;
  inner.y = w.innerCursor.y;
  inner.units = w.innerUnitsWalked;
  while (inner.units < from && !inner.LastPoint()) {
    inner.Step();
  }
  const EllipsePoint innerStart{inner.x, inner.y};
  int16_t innerX[ELLIPSE_ROW_LIST] = {};
  int32_t innerRows = 0;
  while (inner.units < to && !inner.LastPoint()) {
    const int32_t leftX = inner.x;
    const int32_t leftY = inner.y;
    inner.Step();
    if (inner.y != leftY) {
      innerX[innerRows++] = static_cast<int16_t>(leftX);
      if (innerRows == ELLIPSE_ROW_LIST - 1) {
        break;  // a full list ends the inner piece here
      }
    }
  }
  const EllipsePoint innerEnd{inner.x, inner.y};
  CloseRows(innerX, &innerRows, innerStart, innerEnd);
  w.innerCursor = innerEnd;
  w.innerUnitsWalked = inner.units;

  int16_t innerColumns[ELLIPSE_ROW_LIST] = {};
  for (int32_t k = 0; k < innerRows; ++k) {
    innerColumns[k] = I16(Column(w, q, innerX[k]));
  }
  tables[1].x = innerColumns;
  tables[1].count = static_cast<uint16_t>(innerRows);
  const Point is = DevicePoint(w, q, innerStart);
  points[4] = DevicePoint(w, q, innerEnd);
  PolygonTableEdgeSet(&points[5], is.y, 1);
  points[7] = is;
  list.count = 8;
  RasterPolygonFillTables(dc, &list, tables, 2, w.colour, w.colour, kPiecePattern, w.rop);
}

void RasterRingDashed(DrawContext* dc, int32_t innerUnits, int32_t outerUnits, int32_t quadrant) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "RasterRingDashed: context=null");
    return;
  }
  EllipseWork& w = dc->ellipseWork;
  if (w.outer.table == nullptr || outerUnits < 1) {
    return;
  }
  const int32_t q = quadrant & 3;
  const bool odd = (q & 1) != 0;
  const uint8_t* mask = gfx::EllipseDashMask(dc);
  w.ratio =
      static_cast<uint32_t>((static_cast<int64_t>(std::max(innerUnits, 0)) << 16) / outerUnits);
  // Even quadrants run clockwise: the index falls from the top, so that the unit next
  // to the side axis (or the arc's start) carries the phase.
  int32_t n = outerUnits;
  if (!odd && quadrant == w.startQuadrant) {
    n = UnitsToEnd(w);
  }
  const int32_t phase = dc->dashPhase & 63;
  int32_t i = odd ? phase : (phase + n - 1) & 63;
  const int32_t di = odd ? 1 : -1;

  w.innerCursor = EllipsePoint{0, w.inner.b};
  w.innerUnitsWalked = 0;
  UnitWalker walk;
  walk.Reset(w.outer);
  auto step = [&]() {
    if (walk.Step()) {
      i = (i + di) & 63;
    }
  };
  while (walk.y > w.start.y && walk.x < w.start.x && walk.y >= 0) {
    step();
  }

  int16_t rows[ELLIPSE_ROW_LIST] = {};
  int32_t rowCount = 0;
  bool open = false;
  EllipsePoint pieceStart;
  EllipsePoint previous{walk.x, walk.y};
  auto close = [&](const EllipsePoint& at, int32_t unit) {
    w.pieceLastUnit = unit;
    CloseRows(rows, &rowCount, pieceStart, at);
    RasterRingPiece(dc, pieceStart, at, rows, rowCount, quadrant);
    open = false;
  };
  auto openAt = [&](const EllipsePoint& at, int32_t unit) {
    open = true;
    pieceStart = at;
    w.pieceFirstUnit = unit;
    rowCount = 0;
  };
  while (walk.y >= w.end.y && walk.x <= w.end.x && walk.y >= 0) {
    const EllipsePoint here{walk.x, walk.y};
    if (MaskBit(mask, i)) {
      if (!open) {
        openAt(here, walk.units);
      } else if (rowCount >= ELLIPSE_ROW_LIST - 1) {
        // A full row list: this piece ends here and the next one goes on from here.
        close(here, walk.units);
        openAt(here, walk.units);
      }
    } else if (open) {
      close(here, walk.units);
    }
    previous = here;
    step();
    if (open && walk.y != here.y) {
      rows[rowCount++] = static_cast<int16_t>(here.x);
    }
  }
  if (open) {
    close(previous, walk.units);
  }
  dc->dashPhase = static_cast<uint16_t>((phase + n) & 63);
}

void RasterEllipseOutline(DrawContext* dc, int16_t a, int16_t b, const Rect* r, uint32_t colour,
                          uint16_t rop) {
  if (dc == nullptr || r == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "RasterEllipseOutline: context=%p rect=%p", static_cast<void*>(dc),
              static_cast<const void*>(r));
    return;
  }
  if (a < 0 || b < 0 || colour == COLOR_NONE || ClipEmpty(dc)) {
    return;
  }
  EllipseWork& w = dc->ellipseWork;
  gfx::EllipseSetGeometry(dc, a, b, *r, colour, rop);
  w.startQuadrant = 0;
  w.endQuadrant = 3;
  w.start = EllipsePoint{a, 0};
  w.end = EllipsePoint{a, 0};

  if (dc->penWidth < 2 && dc->penHeight < 2) {
    int16_t* table = nullptr;
    int16_t split = 0;
    EllipseExtents(dc, a, b, &table, &split);
    if (table == nullptr) {
      return;
    }
    if (gfx::EllipseDashed(dc)) {
      RasterEllipseWalkDashed(dc, a, b, table);
    } else {
      RasterEllipseWalk(dc, a, b, table);
    }
    if (w.flatSides != 0) {
      WalkLine(dc, w.right, w.cyB - 1, w.right, w.cyT + 1);
    }
    EllipseExtentsFree(table);
    return;
  }

  if (!gfx::EllipseThickSetup(dc, a, b, *r)) {
    return;
  }
  const EllipseTable& outer = w.outer;
  const EllipseTable& inner = w.inner;
  if (!gfx::EllipseDashed(dc)) {
    gfx::SpanFiller direct(dc, w.colour, w.rop);
    // Row offset y takes the inner extent of row y + 1.
    for (int32_t y = outer.b; y >= 0; --y) {
      const int32_t xo = gfx::EllipseExtent(outer.table, outer.b, y);
      const int32_t xi = (inner.table != nullptr && y < inner.b)
                             ? gfx::EllipseExtent(inner.table, inner.b, y + 1)
                             : 0;
      RingRow(dc, xo, xi, y, &direct);
    }
    if (w.flatTopBottom != 0) {
      WalkLine(dc, w.cxL + 1, w.top, w.cxR - 1, w.top);
      // On the bottom row itself: the pen then spans the ring's bottom rows exactly as
      // the corners do.
      WalkLine(dc, w.cxL + 1, w.bottom, w.cxR - 1, w.bottom);
    }
    if (w.flatSides != 0) {
      WalkLine(dc, w.left, w.cyT + 1, w.left, w.cyB);
      WalkLine(dc, w.right, w.cyT + 1, w.right, w.cyB);
    }
  } else {
    w.start = EllipsePoint{0, 0};
    w.end = EllipsePoint{outer.a + 10, 0};
    const int32_t innerUnits = inner.table != nullptr ? inner.units : 0;
    RasterRingDashed(dc, innerUnits, outer.units, 0);
    if (w.flatTopBottom != 0) {
      WalkLine(dc, w.cxR - 1, w.top, w.cxL + 1, w.top);
    }
    RasterRingDashed(dc, innerUnits, outer.units, 1);
    if (w.flatSides != 0) {
      WalkLine(dc, w.left, w.cyT + 1, w.left, w.cyB - 1);
    }
    RasterRingDashed(dc, innerUnits, outer.units, 2);
    if (w.flatTopBottom != 0) {
      WalkLine(dc, w.cxL + 1, w.bottom, w.cxR - 1, w.bottom);
    }
    RasterRingDashed(dc, innerUnits, outer.units, 3);
    if (w.flatSides != 0) {
      WalkLine(dc, w.right, w.cyB - 1, w.right, w.cyT + 1);
    }
  }
  gfx::EllipseThickRelease(dc);
}

void RasterRoundRectOutline(DrawContext* dc, int16_t a, int16_t b, const Rect* r, uint32_t colour,
                            uint16_t rop) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "RasterRoundRectOutline: context=null");
    return;
  }
  // A thick outline never has a corner tighter than its pen.
  const auto halfWidth = static_cast<int16_t>(dc->penWidth / 2);
  const auto halfHeight = static_cast<int16_t>(dc->penHeight / 2);
  RasterEllipseOutline(dc, std::max(a, halfWidth), std::max(b, halfHeight), r, colour, rop);
}
