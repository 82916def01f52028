// Ellipse engine: per-row extents tables by the midpoint algorithm, ellipse fills,
// and thin, thick and dashed outlines. The arcs and the rounded rectangles use the
// same tables, walkers and ring pieces. Device coordinates throughout.
//
// Quadrants 0 to 3 run counter-clockwise from the right-hand axis. A point (x, y) of
// a quadrant, counted outward from the centres, is the device pixel
//   q0 (cxR + x, cyT - y)   q1 (cxL - x, cyT - y)
//   q2 (cxL - x, cyB + y)   q3 (cxR + x, cyB + y)
// Quadrant numbers above 3 (arcs that wrap) stand for the same quadrant a turn later.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

struct DrawContext;

// Entries of the row lists that one dash piece of a thick dashed ring notes.
constexpr int ELLIPSE_ROW_LIST = 66;

struct EllipsePoint {
  int32_t x = 0;
  int32_t y = 0;
};

// One extents table and what comes with it (see EllipseExtents).
struct EllipseTable {
  int16_t* table = nullptr;
  int16_t a = 0;
  int16_t b = 0;
  int16_t split = 0;
  int32_t units = 0;
};

// The ellipse and arc work state of a drawing context: one set, overwritten by every
// call.
struct EllipseWork {
  // Geometry of the current call.
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t cxL = 0;
  int32_t cxR = 0;
  int32_t cyT = 0;
  int32_t cyB = 0;
  uint8_t flatTopBottom = 0;  // cxL + 1 <= cxR - 1
  uint8_t flatSides = 0;      // cyT + 1 <= cyB - 1
  uint32_t colour = 0;
  uint16_t rop = 0;
  // The walk: quadrants (the end one may be above 3) and points in quadrant terms.
  int32_t startQuadrant = 0;
  int32_t endQuadrant = 3;
  EllipsePoint start;
  EllipsePoint end;
  // Fills.
  const uint8_t* pattern = nullptr;
  uint32_t foreground = 0;
  uint32_t background = 0;
  // Thick outlines: outer and inner ellipse (inner.table null: none).
  EllipseTable outer;
  EllipseTable inner;
  // Thick dashed outlines: the inner walk of the current quadrant, the units of the
  // open piece and the inner-to-outer unit ratio (16.16).
  EllipsePoint innerCursor;
  int32_t innerUnitsWalked = 0;
  int32_t pieceFirstUnit = 0;
  int32_t pieceLastUnit = 0;
  uint32_t ratio = 0;
  // Arcs: the arc's own end points, the cotangents (16.16) and the device points.
  EllipsePoint arcStart;
  EllipsePoint arcEnd;
  int32_t angleCot = 0;  // written by ArcAnglePoint
  int32_t startCot = 0;
  int32_t endCot = 0;
  Point deviceStart;
  Point deviceEnd;
  uint8_t poolShort = 0;  // the last table allocation failed (logged once)
};

// The extents table of radii (a, b) from pool 1: table[0] is 0 (the row beyond the
// top), table[1 + k] the largest x of row y = b - k (table[1] the top row,
// table[1 + b] the centre row). Answers the unit count with the split row in *split,
// or 0 without a table when a < 1, b < 1 or pool 1 is short. Free with
// EllipseExtentsFree.
int32_t EllipseExtents(DrawContext* dc, int16_t a, int16_t b, int16_t** table, int16_t* split);
void EllipseExtentsFree(int16_t* table);

// Fills the ellipse of radii (a, b) in the rectangle (or the two rounded ends of a
// rounded rectangle) by the context's fill pattern: -3 solid foreground, -2 solid
// background, 0 and above the given pattern.
void RasterEllipseFill(DrawContext* dc, int16_t a, int16_t b, const Rect* r,
                       const uint8_t pattern[8], uint32_t foreground, uint32_t background,
                       uint16_t rop);

// The outline with the context's pen and line style; nothing for negative radii or
// the colour COLOR_NONE.
void RasterEllipseOutline(DrawContext* dc, int16_t a, int16_t b, const Rect* r, uint32_t colour,
                          uint16_t rop);

// As RasterEllipseOutline with the radii raised to half the pen size first.
void RasterRoundRectOutline(DrawContext* dc, int16_t a, int16_t b, const Rect* r, uint32_t colour,
                            uint16_t rop);

// Thin walks from the work state's start quadrant and point to its end quadrant and
// point, over the extents table of (a, b); the geometry is the work state's.
void RasterEllipseWalk(DrawContext* dc, int16_t a, int16_t b, const int16_t* table);
// Dashed: continues the context's dash phase and leaves it where it stopped.
void RasterEllipseWalkDashed(DrawContext* dc, int16_t a, int16_t b, const int16_t* table);

// The ring spans of row offset y in all four quadrants, outer extent xo, inner xi.
void RasterRingRow(DrawContext* dc, int32_t xo, int32_t xi, int32_t y);

// The dash pieces of a thick dashed ring in quadrant q (which may be above 3), between
// the work state's outer and inner ellipse, walking from its start to its end point.
void RasterRingDashed(DrawContext* dc, int32_t innerUnits, int32_t outerUnits, int32_t q);

// Fills one dash piece: the outer ellipse from outerStart to outerEnd (outerX: the x of
// each row from the start's row to the end's, rows entries) and the inner ellipse
// between the work state's piece units mapped through the ratio.
void RasterRingPiece(DrawContext* dc, EllipsePoint outerStart, EllipsePoint outerEnd,
                     const int16_t* outerX, int32_t rows, int32_t q);

namespace gfx {

// Stores the centres, the flat-part bounds, colour and raster op of radii (a, b) in r.
void EllipseSetGeometry(DrawContext* dc, int32_t a, int32_t b, const Rect& r, uint32_t colour,
                        uint16_t rop);

// The thick pen's outer and inner ellipse for radii (a, b) in r, tables built into the
// work state; false (nothing left allocated) when a table cannot be had.
bool EllipseThickSetup(DrawContext* dc, int32_t a, int32_t b, const Rect& r);
void EllipseThickRelease(DrawContext* dc);

// The extent of row y of a table with b rows above the centre: 0 above the top.
int32_t EllipseExtent(const int16_t* table, int32_t b, int32_t y);

// The mask of the context's line style (all set for a style without one).
const uint8_t* EllipseDashMask(const DrawContext* dc);

// True when the context's line style draws dashed (1 to 8).
bool EllipseDashed(const DrawContext* dc);

// Device pixel of quadrant point (x, y).
EllipsePoint EllipseToDevice(const DrawContext* dc, int32_t q, int32_t x, int32_t y);

}  // namespace gfx
