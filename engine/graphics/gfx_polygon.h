// Scan-converted polygon fill.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

struct DrawContext;
struct PointList;
struct PolygonEdge;  // one edge record of a running fill (gfx_polygon.cpp)

// Table edges: a curved polygon side given as one x per row.
//
// A table edge takes four consecutive entries of the point list:
//   k      start point (x, y)
//   k + 1  marker: x = POLYGON_TABLE_MARKER; y = the row of the table's first entry
//   k + 2  table reference: x = index into the tables handed to
//          RasterPolygonFillTables (0 .. tableCount - 1); y = 0 (not read)
//   k + 3  end point (x, y)
// The edge covers rows min(y of k, y of k + 3) to their max, one table entry per row.
// When the marker's y is the top row, entry 0 belongs to the top row and the table is
// read downwards; otherwise entry 0 belongs to the bottom row and the table is read
// from entry rows - 1 at the top row back to entry 0. The referenced table must hold
// at least that many entries; a polygon naming a missing or too short table is
// refused whole. PolygonTableEdgeSet writes entries k + 1 and k + 2.
//
// Markers are only recognised by RasterPolygonFillTables: plain RasterPolygonFill
// takes every entry as a point, so a caller's point at x = -32768 stays a point.
constexpr int16_t POLYGON_TABLE_MARKER = -32768;

struct PolygonTable {
  const int16_t* x = nullptr;  // device column per row
  uint16_t count = 0;          // entries in x
};

// What the polygon filler keeps in the context while one fill runs; the lists are
// empty again once the fill returns.
struct PolygonWork {
  PolygonEdge* edges = nullptr;   // edges not reached yet, by top row
  PolygonEdge* active = nullptr;  // edges crossing the current row, by x
  const PolygonTable* tables = nullptr;
  uint16_t tableCount = 0;
  int16_t pattern = 0;            // -3 solid foreground, -2 solid background, or >= 0
  const uint8_t* patternBytes = nullptr;  // pattern >= 0: its entry (modulo 38)
  uint32_t foreground = 0;
  uint32_t background = 0;
  uint16_t rop = 0;
  uint8_t poolShort = 0;          // the last edge allocation failed (logged once)
};

// Fills the closed polygon (device coordinates, clipped to the context's clip).
// pattern: -3 solid foreground, -2 solid background, -1 solid foreground with the
// surface's polygon slot tried first, 0..37 (modulo 38) the context's pattern;
// below -3 nothing.
void RasterPolygonFill(DrawContext* dc, PointList* list, uint32_t foreground,
                       uint32_t background, int16_t pattern, uint16_t rop);

// The same, with table edges (see above) reading their x positions from tables.
// The surface's polygon slot is not offered a list with tables: it cannot read them.
void RasterPolygonFillTables(DrawContext* dc, PointList* list, const PolygonTable* tables,
                             uint16_t tableCount, uint32_t foreground, uint32_t background,
                             int16_t pattern, uint16_t rop);

// Writes the marker and the table reference of a table edge at at[0] and at[1]
// (entries k + 1 and k + 2): firstRow is the row of the table's entry 0.
void PolygonTableEdgeSet(Point* at, int16_t firstRow, uint16_t tableIndex);
