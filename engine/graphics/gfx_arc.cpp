// Arcs and pies: angles become outline points through the extents table; sectors and
// thick rings are filled row by row between the two rays.
#include "engine/graphics/gfx_arc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"

namespace {

// The clip is inclusive, so left == right is still one column; only a reversed edge makes it
// empty.
bool ClipEmpty(const DrawContext* dc) {
  return dc->clip.right < dc->clip.left || dc->clip.bottom < dc->clip.top;
}

// Clamps rather than wraps, so a far-off point stays at the edge: 40000 becomes 32767 and -40000
// becomes -32768.
int16_t I16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// The angle in 0 to 3599: negative angles are turned into their positive equivalents.
int32_t Reduce(int32_t angle) {
  // The C++ remainder keeps the dividend's sign: -900 % 3600 is -900, and adding 3600 gives 2700;
  // 7200 gives 0.
  int32_t r = angle % 3600;
  return r < 0 ? r + 3600 : r;
}

// How a ray cuts the spans of one quadrant: its cotangent and the running x (16.16).
struct Limit {
  // on: this ray bounds the quadrant; cot: the per-row step; acc: the ray's x offset so far,
  // starting at 0 on the centre row.
  bool on = false;
  int64_t cot = 0;
  int64_t acc = 0;
};

// The loop shared by the sector fill and the thick ring: for each quadrant of the walk
// and each row offset y from 0 to b, span(row, from, to) with from and to the device
// columns of the inner and outer end. extent(y) gives the outer extent, inner(y) the
// least inner offset (0 for none).
template <typename Extent, typename Inner, typename Span>
void SectorRows(DrawContext* dc, int32_t b, Extent extent, Inner inner, Span span) {
  // endQuadrant may run past 3 when the arc wraps, hence q = qi & 3. In even quadrants the start
  // ray bounds the outer end of each span and the end ray the inner end; odd quadrants swap them.
  // A quadrant that is both start and end gets both limits.
  const EllipseWork& w = dc->ellipseWork;
  for (int32_t qi = w.startQuadrant; qi <= w.endQuadrant; ++qi) {
    const int32_t q = qi & 3;
    const bool even = (q & 1) == 0;
    Limit innerLimit;
    Limit outerLimit;
    if (qi == w.startQuadrant) {
      Limit& l = even ? outerLimit : innerLimit;
      l.on = true;
      l.cot = w.startCot;
    }
    if (qi == w.endQuadrant) {
      Limit& l = even ? innerLimit : outerLimit;
      l.on = true;
      l.cot = w.endCot;
    }
    // Quadrants 0 and 3 grow rightwards from cxR and quadrants 1 and 2 leftwards from cxL; rows go
    // up from cyT in 0 and 1 and down in 2 and 3.
    const int64_t centre = (q == 0 || q == 3) ? w.cxR : w.cxL;
    const int64_t dir = (q == 0 || q == 3) ? 1 : -1;
    for (int32_t y = 0; y <= b; ++y) {
      int64_t e = extent(y);
      int64_t from = 0;
      if (innerLimit.on) {
        // The step is added before the row is used, so row 0 already sits one cot out. Once the
        // inner ray passes the outline, no later row of this quadrant has room, and the walk moves
        // on to the next quadrant.
        innerLimit.acc += innerLimit.cot;
        from = innerLimit.acc >> 16;
        if (e < from) {
          break;
        }
      }
      if (outerLimit.on) {
        // While the outer ray lies inside the outline it shortens the span; once it reaches the
        // outline it is switched off, and the outline bounds every later row.
        outerLimit.acc += outerLimit.cot;
        if ((outerLimit.acc >> 16) < e) {
          e = outerLimit.acc >> 16;
        } else {
          outerLimit.on = false;
        }
      }
      // A ring's inner extent wins over the ray where it is larger. An empty row is skipped, but
      // the walk goes on, since later rows may open again.
      from = std::max<int64_t>(from, inner(y));
      if (from > e) {
        continue;
      }
      const int64_t row = q < 2 ? static_cast<int64_t>(w.cyT) - y : static_cast<int64_t>(w.cyT) + y;
      const int64_t x1 = centre + dir * from;
      const int64_t x2 = centre + dir * e;
      // The span is passed left to right whatever dir is; for example, q 1, from 2 and e 10 give
      // cxL - 10 to cxL - 2.
      span(row, std::min(x1, x2), std::max(x1, x2));
    }
  }
}

// Cuts the span to the clip; false when nothing is left.
bool Cut(const Rect& clip, int64_t row, int64_t* x1, int64_t* x2) {
  // A row outside the clip is dropped; otherwise the columns are clamped to the inclusive clip.
  if (row < clip.top || row > clip.bottom) {
    return false;
  }
  *x1 = std::max<int64_t>(*x1, clip.left);
  *x2 = std::min<int64_t>(*x2, clip.right);
  return *x1 <= *x2;
}

}  // namespace

void ArcAnglePoint(DrawContext* dc, int16_t angle, int32_t* x, int32_t* y, int16_t a, int16_t b,
                   const int16_t* table) {
  // On a null argument the outputs and angleCot are left as they were.
  if (dc == nullptr || x == nullptr || y == nullptr || table == nullptr) {
    LOG_ERROR("GFX", "ArcAnglePoint: context=%p x=%p y=%p table=%p", static_cast<void*>(dc),
              static_cast<void*>(x), static_cast<void*>(y), static_cast<const void*>(table));
    return;
  }
  EllipseWork& w = dc->ellipseWork;
  // A vertical ray meets the top of the ellipse; a cot of 0 keeps it on the centre column in every
  // row.
  if (angle == 900 || angle == 2700) {
    *x = 0;
    *y = b;
    w.angleCot = 0;
    return;
  }
  // Double precision for the tangent, single precision from there on, exactly so.
  float t = 0.0f;
  // The horizontal angles give t = 0, and with it a cot of a whole semi-axis a row, so such a ray
  // passes the outline on its first row. The tangent's magnitude serves every quadrant: for 450, t
  // is 1, cot is 65536 (one column a row) and limit is 65536.
  if (angle != 1800 && angle != 3600 && angle != 0) {
    t = static_cast<float>(std::fabs(std::tan(static_cast<double>(angle) * 3.14159265 / 1800.0)));
  }
  if (t == 0.0f) {
    w.angleCot = static_cast<int32_t>(a) << 16;
  } else {
    const float cot = 65536.0f / t;
    w.angleCot = static_cast<int32_t>(cot);
  }
  const float scaled = t * 65536.0f;
  const auto limit = static_cast<int32_t>(scaled);

  // Rows are walked down from the top, b, until the outline point's slope, row / extent in 16.16,
  // is no steeper than the ray. Rows of zero extent are passed over. Without a match, the walk
  // ends on row 0.
  int32_t y16 = static_cast<int32_t>(b) << 16;
  int32_t row = b;
  while (y16 > 0) {
    const int32_t e = gfx::EllipseExtent(table, b, row);
    if (e != 0 && y16 / e <= limit) {
      break;
    }
    y16 -= 65536;
    row -= 1;
  }
  // Within the found row, the column steps back from the row's extent towards the extent of the
  // row above, while the slope stays below the ray's, to land on the crossing.
  int32_t px = gfx::EllipseExtent(table, b, row);
  const int32_t above = gfx::EllipseExtent(table, b, row + 1);
  while (px != 0 && px > above && y16 / px < limit) {
    px -= 1;
  }
  *x = px;
  *y = y16 >> 16;
}

void ArcPointToDevice(const DrawContext* dc, Point* out, int32_t x, int32_t y, int32_t quadrant) {
  if (dc == nullptr || out == nullptr) {
    LOG_ERROR("GFX", "ArcPointToDevice: context=%p out=%p", static_cast<const void*>(dc),
              static_cast<void*>(out));
    return;
  }
  const EllipseWork& w = dc->ellipseWork;
  // The quadrant is reduced, so end quadrants 4 to 7 work. For example, quadrant 1 and (3, 5) give
  // (cxR - 3, cyT - 5).
  const int32_t q = quadrant & 3;
  const int64_t dx = (q == 0 || q == 3) ? x : -static_cast<int64_t>(x);
  const int64_t dy = q < 2 ? -static_cast<int64_t>(y) : y;
  out->x = I16(w.cxR + dx);
  out->y = I16(w.cyT + dy);
}

void RasterPieFill(DrawContext* dc, int16_t b, const int16_t* table, uint32_t foreground,
                   uint32_t background) {
  if (dc == nullptr || table == nullptr) {
    LOG_ERROR("GFX", "RasterPieFill: context=%p table=%p", static_cast<void*>(dc),
              static_cast<const void*>(table));
    return;
  }
  // Nothing is filled for an empty clip, a choice of no fill, or a pattern fill without a pattern
  // in the work state.
  if (ClipEmpty(dc)) {
    return;
  }
  const EllipseWork& w = dc->ellipseWork;
  const gfx::FillChoice choice = gfx::ChooseFill(dc, dc->fillPattern, foreground, background);
  if (choice.kind == gfx::FillKind::None ||
      (choice.kind == gfx::FillKind::Pattern && w.pattern == nullptr)) {
    return;
  }
  const Rect clip = dc->clip;
  // No inner extent, so each span reaches from the centre, or the inner ray, to the outline; each
  // is one row high.
  SectorRows(
      dc, b, [&](int32_t y) { return static_cast<int64_t>(gfx::EllipseExtent(table, b, y)); },
      [](int32_t) { return int64_t{0}; },
      [&](int64_t row, int64_t x1, int64_t x2) {
        if (!Cut(clip, row, &x1, &x2)) {
          return;
        }
        if (choice.kind == gfx::FillKind::Solid) {
          RasterSolidFill(dc, I16(x1), I16(row), I16(x2), I16(row), choice.colour, w.rop);
        } else {
          RasterPatternFill(dc, I16(x1), I16(row), I16(x2), I16(row), foreground, background,
                            w.rop, w.pattern);
        }
      });
}

void RasterArcRing(DrawContext* dc, int16_t outerB, const int16_t* outerTable, int16_t innerB,
                   const int16_t* innerTable) {
  if (dc == nullptr || outerTable == nullptr) {
    LOG_ERROR("GFX", "RasterArcRing: context=%p table=%p", static_cast<void*>(dc),
              static_cast<const void*>(outerTable));
    return;
  }
  if (ClipEmpty(dc)) {
    return;
  }
  const EllipseWork& w = dc->ellipseWork;
  const Rect clip = dc->clip;
  SectorRows(
      dc, outerB,
      [&](int32_t y) { return static_cast<int64_t>(gfx::EllipseExtent(outerTable, outerB, y)); },
      [&](int32_t y) {
        // Without an inner table, or below innerB rows, spans run in to the centre or the inner
        // ray.
        return (innerTable != nullptr && y < innerB)
                   ? static_cast<int64_t>(gfx::EllipseExtent(innerTable, innerB, y))
                   : int64_t{0};
      },
      [&](int64_t row, int64_t x1, int64_t x2) {
        if (Cut(clip, row, &x1, &x2)) {
          RasterSolidFill(dc, I16(x1), I16(row), I16(x2), I16(row), w.colour, w.rop);
        }
      });
}

void RasterArc(DrawContext* dc, const Rect* r, int16_t a, int16_t b, int16_t start, int16_t end,
               uint32_t colour, uint32_t foreground, uint32_t background, const uint8_t* pattern,
               uint16_t rop, uint16_t pie) {
  if (dc == nullptr || r == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "RasterArc: context=%p rect=%p", static_cast<void*>(dc),
              static_cast<const void*>(r));
    return;
  }
  if (a < 0 || b < 0 || ClipEmpty(dc)) {
    return;
  }
  EllipseWork& w = dc->ellipseWork;
  w.pattern = pattern;
  gfx::EllipseSetGeometry(dc, a, b, *r, colour, rop);
  const int32_t startAngle = Reduce(start);
  const int32_t endAngle = Reduce(end);
  const int32_t startQ = startAngle / 900;
  int32_t endQ = endAngle / 900;
  // Wraps the quadrant range a full turn where needed. Start 800 and end 100 share quadrant 0 with
  // end before start, so the quadrants are 0 to 4. Start 2700 (q 3) and end 450 (q 0) give 3 to 4.
  // Equal angles stay in one quadrant.
  if (startQ == endQ && endAngle < startAngle) {
    endQ = startQ + 4;
  } else if (endQ < startQ) {
    endQ += 4;
  }
  w.startQuadrant = startQ;
  w.endQuadrant = endQ;

  int16_t* table = nullptr;
  int16_t split = 0;
  // The extents table belongs to this call, and every path past this point frees it.
  EllipseExtents(dc, a, b, &table, &split);
  if (table == nullptr) {
    return;
  }
  ArcAnglePoint(dc, static_cast<int16_t>(startAngle), &w.arcStart.x, &w.arcStart.y, a, b, table);
  // Each ArcAnglePoint call overwrites angleCot, so it is copied straight away into the cot that
  // SectorRows reads.
  w.startCot = w.angleCot;
  ArcAnglePoint(dc, static_cast<int16_t>(endAngle), &w.arcEnd.x, &w.arcEnd.y, a, b, table);
  w.endCot = w.angleCot;
  w.start = w.arcStart;
  w.end = w.arcEnd;
  if (pattern != nullptr) {
    // The fill runs before any outline, so the outline is drawn over it.
    RasterPieFill(dc, b, table, foreground, background);
  }
  ArcPointToDevice(dc, &w.deviceStart, w.arcStart.x, w.arcStart.y, startQ);
  ArcPointToDevice(dc, &w.deviceEnd, w.arcEnd.x, w.arcEnd.y, endQ);
  const Point centre{I16((static_cast<int32_t>(r->left) + r->right) / 2),
                     I16((static_cast<int32_t>(r->top) + r->bottom) / 2)};
  auto radii = [&]() {
    RasterLine(dc, w.deviceEnd.x, w.deviceEnd.y, centre.x, centre.y, colour, rop);
    RasterLine(dc, centre.x, centre.y, w.deviceStart.x, w.deviceStart.y, colour, rop);
  };

  // A thin pen, or no outline at all, draws the outline by walking the extents table; a pie adds
  // the two radii.
  if ((dc->penWidth < 2 && dc->penHeight < 2) || colour == COLOR_NONE) {
    if (colour != COLOR_NONE) {
      if (gfx::EllipseDashed(dc)) {
        RasterEllipseWalkDashed(dc, a, b, table);
      } else {
        RasterEllipseWalk(dc, a, b, table);
      }
      if (pie != 0) {
        radii();
      }
    }
    EllipseExtentsFree(table);
    return;
  }

  // The thin table is freed first. The thick setup supplies outer and inner tables, and the rays
  // are found again on the outer ellipse. When setup fails, only the fill already drawn remains.
  EllipseExtentsFree(table);
  if (!gfx::EllipseThickSetup(dc, a, b, *r)) {
    return;
  }
  const EllipseTable& outer = w.outer;
  const EllipseTable& inner = w.inner;
  ArcAnglePoint(dc, static_cast<int16_t>(startAngle), &w.arcStart.x, &w.arcStart.y, outer.a,
                outer.b, outer.table);
  w.startCot = w.angleCot;
  ArcAnglePoint(dc, static_cast<int16_t>(endAngle), &w.arcEnd.x, &w.arcEnd.y, outer.a, outer.b,
                outer.table);
  w.endCot = w.angleCot;
  if (!gfx::EllipseDashed(dc)) {
    RasterArcRing(dc, outer.b, outer.table, inner.b, inner.table);
  } else {
    const int32_t innerUnits = inner.table != nullptr ? inner.units : 0;
    for (int32_t qi = startQ; qi <= endQ; ++qi) {
      // Every quadrant is walked from its top to its side; the arc's ends cut it.
      const bool even = (qi & 1) == 0;
      // The default end lies past the outer semi-axis, so a quadrant that no arc end cuts is drawn
      // whole. In the end quadrant the arc's end replaces start (even) or end (odd); in the start
      // quadrant the arc's start replaces the other.
      w.start = EllipsePoint{0, 0};
      w.end = EllipsePoint{outer.a + 10, 0};
      if (qi == endQ) {
        (even ? w.start : w.end) = w.arcEnd;
      }
      if (qi == startQ) {
        (even ? w.end : w.start) = w.arcStart;
      }
      RasterRingDashed(dc, innerUnits, outer.units, qi);
    }
  }
  // The thick tables are released before the radii are drawn.
  gfx::EllipseThickRelease(dc);
  if (pie != 0) {
    radii();
  }
}
