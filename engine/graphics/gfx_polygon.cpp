// Polygon fill: edge table and active edge list, x in fixed point with 15 fraction
// bits. Every edge counts for its top row and not for its bottom row; spans pair the
// crossings from left to right (even-odd).
#include "engine/graphics/gfx_polygon.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_plotter.h"
#include "engine/graphics/gfx_raster_prims.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"

enum : uint32_t {
  POLYGON_EDGE_TABLE = 0x1,     // x comes from a table per row
  POLYGON_EDGE_FROM_END = 0x2,  // the table's entry 0 is the bottom row
};

struct PolygonEdge {
  int16_t top = 0;         // smaller y of the end points
  int32_t rowsLeft = 0;    // rows still covered, the current one included (up to 65536)
  int32_t x = 0;           // current x << 15
  int32_t slope = 0;       // x step per row << 15 (ordinary edges)
  const int16_t* table = nullptr;  // table edges
  uint32_t flags = 0;
  PolygonEdge* next = nullptr;
};

namespace {

constexpr uint8_t kEdgePool = 1;
constexpr uint8_t kEdgeSubPool = 0;
constexpr int32_t kFractionBits = 15;
constexpr int32_t kHalf = 1 << (kFractionBits - 1);
// A polygon starting further above the clip than this skips to the clip in one step.
constexpr int32_t kSkipRows = 5;

int32_t Bottom(const PolygonEdge* e) { return e->top + e->rowsLeft - 1; }

// Table x for row y, where y lies within the edge's rows and rowsLeft is for row y.
int32_t TableX(const PolygonEdge* e, int32_t y) {
  int32_t index = (e->flags & POLYGON_EDGE_FROM_END) != 0 ? e->rowsLeft - 1 : y - e->top;
  return static_cast<int32_t>(e->table[index]) * (1 << kFractionBits);
}

// Edge list order: after every edge whose top row is less than or equal to its own.
void InsertEdge(PolygonWork* work, PolygonEdge** tail, PolygonEdge* e) {
  if (work->edges == nullptr) {
    work->edges = e;
    *tail = e;
    return;
  }
  if ((*tail)->top <= e->top) {  // the usual case: edges arrive in order
    (*tail)->next = e;
    *tail = e;
    return;
  }
  PolygonEdge** link = &work->edges;
  while (*link != nullptr && (*link)->top <= e->top) {
    link = &(*link)->next;
  }
  e->next = *link;
  *link = e;
}

// Builds an ordinary edge from a to b; false for a horizontal one.
bool BuildLine(const Point& a, const Point& b, PolygonEdge* e) {
  if (a.y == b.y) {
    return false;
  }
  const Point& top = a.y < b.y ? a : b;
  const Point& bottom = a.y < b.y ? b : a;
  int64_t dx = static_cast<int64_t>(bottom.x) - top.x;
  int64_t dy = static_cast<int64_t>(bottom.y) - top.y;
  e->top = top.y;
  e->rowsLeft = static_cast<int32_t>(dy + 1);
  e->x = static_cast<int32_t>(top.x) * (1 << kFractionBits);
  // Truncated toward zero; |dx| << 15 still fits 32 bits, so no step overshoots.
  e->slope = static_cast<int32_t>((dx * (1 << kFractionBits)) / dy);
  return true;
}

// Builds a table edge from entries at[0] .. at[3]; false when its table is missing
// or too short.
bool BuildTable(const PolygonWork* work, const Point* at, PolygonEdge* e) {
  const Point& start = at[0];
  const Point& marker = at[1];
  const Point& ref = at[2];
  const Point& end = at[3];
  int16_t top = start.y < end.y ? start.y : end.y;
  int16_t bottom = start.y < end.y ? end.y : start.y;
  int32_t rows = bottom - top + 1;
  if (ref.x < 0 || ref.x >= work->tableCount) {
    LOG_ERROR("GFX", "RasterPolygonFill: table=%d tables=%u", ref.x, work->tableCount);
    return false;
  }
  const PolygonTable& table = work->tables[ref.x];
  if (table.x == nullptr || table.count < rows) {
    LOG_ERROR("GFX", "RasterPolygonFill: table=%d entries=%u rows=%d", ref.x, table.count,
              rows);
    return false;
  }
  e->top = top;
  e->rowsLeft = rows;
  e->table = table.x;
  e->flags = POLYGON_EDGE_TABLE;
  if (top != marker.y) {
    e->flags |= POLYGON_EDGE_FROM_END;
  }
  e->x = TableX(e, top);
  return true;
}

// Moves the edges that start above row (the row before the clip's top) to the active
// list, in the state the row-by-row scan would have left them in at that row.
void SkipTo(PolygonWork* work, int32_t row) {
  PolygonEdge** tail = &work->active;
  while (*tail != nullptr) {
    tail = &(*tail)->next;
  }
  while (work->edges != nullptr && work->edges->top <= row) {
    PolygonEdge* e = work->edges;
    work->edges = e->next;
    e->next = nullptr;
    if (Bottom(e) <= row) {
      continue;  // would leave the list at the clip's top row
    }
    int32_t skipped = row - e->top;
    e->rowsLeft -= skipped;
    if ((e->flags & POLYGON_EDGE_TABLE) != 0) {
      e->x = TableX(e, row);
    } else {
      // Exactly the sum of the per-row steps.
      e->x = static_cast<int32_t>(static_cast<int64_t>(e->x) +
                                  static_cast<int64_t>(skipped) * e->slope);
    }
    *tail = e;
    tail = &e->next;
  }
}

// Puts e into the active list after every edge whose x is not larger, searching from
// the head: edges of equal x keep the order they arrived in.
void InsertByX(PolygonWork* work, PolygonEdge* e) {
  PolygonEdge** link = &work->active;
  while (*link != nullptr && (*link)->x <= e->x) {
    link = &(*link)->next;
  }
  e->next = *link;
  *link = e;
}

// Row step in one pass: every active edge loses a row (the finished ones leave) and
// moves to its new x, and an edge that passes the one before it moves in by x. The list
// keeps its order from the row before but where edges cross, so this is mostly a walk.
void Advance(PolygonWork* work, int32_t y) {
  PolygonEdge* prev = nullptr;
  PolygonEdge* e = work->active;
  while (e != nullptr) {
    PolygonEdge* next = e->next;
    e->rowsLeft -= 1;
    if (e->rowsLeft <= 0) {
      (prev != nullptr ? prev->next : work->active) = next;
      e = next;
      continue;
    }
    if ((e->flags & POLYGON_EDGE_TABLE) != 0) {
      e->x = TableX(e, y);
    } else {
      e->x += e->slope;
    }
    if (prev != nullptr && e->x < prev->x) {
      prev->next = next;
      InsertByX(work, e);  // stops before prev: its x is larger
    } else {
      prev = e;
    }
    e = next;
  }
}

// Moves the edges that start at row y into the active list by x, after the edges
// already there of equal x.
void Activate(PolygonWork* work, int32_t y) {
  while (work->edges != nullptr && work->edges->top <= y) {
    PolygonEdge* e = work->edges;
    work->edges = e->next;
    InsertByX(work, e);
  }
}

void FillSpan(DrawContext* dc, const PolygonWork* work, gfx::SpanFiller& direct, int32_t y,
              int32_t left, int32_t right) {
  const Rect& clip = dc->clip;  // the row lies within it
  if (left < clip.left) {
    left = clip.left;
  }
  if (right > clip.right) {
    right = clip.right;
  }
  if (left > right) {
    return;
  }
  if (direct.Fill(left, right, y)) {
    return;
  }
  auto l = static_cast<int16_t>(left);
  auto r = static_cast<int16_t>(right);
  auto row = static_cast<int16_t>(y);
  if (work->patternBytes != nullptr) {
    RasterPatternFill(dc, l, row, r, row, work->foreground, work->background, work->rop,
                      work->patternBytes);
  } else {
    uint32_t colour =
        work->pattern == FILL_SOLID_BACKGROUND ? work->background : work->foreground;
    RasterSolidFill(dc, l, row, r, row, colour, work->rop);
  }
}

// Pairs the crossings of row y from left to right; an edge in its last row counts
// for nothing.
void FillRow(DrawContext* dc, const PolygonWork* work, gfx::SpanFiller& direct, int32_t y) {
  const PolygonEdge* e = work->active;
  while (e != nullptr) {
    if (e->rowsLeft == 1) {
      e = e->next;
      continue;
    }
    const PolygonEdge* partner = e->next;
    while (partner != nullptr && partner->rowsLeft == 1) {
      partner = partner->next;
    }
    if (partner == nullptr) {
      return;
    }
    FillSpan(dc, work, direct, y, (e->x + kHalf) >> kFractionBits,
             (partner->x + kHalf) >> kFractionBits);
    e = partner->next;
  }
}

// Builds every edge into the edge list; the number built, or -1 for a list that
// ends inside a table edge or names a table it does not have.
int32_t BuildEdges(PolygonWork* work, const PointList* list, PolygonEdge* buffer,
                   int32_t capacity) {
  const Point* p = list->points;
  const int32_t count = list->count;
  const bool tables = work->tables != nullptr && work->tableCount > 0;
  PolygonEdge* tail = nullptr;
  int32_t built = 0;
  int32_t k = 0;
  while (k < count - 1) {
    if (built >= capacity) {  // cannot happen: at most count edges are built
      LOG_ERROR("GFX", "RasterPolygonFill: edges=%d capacity=%d", built, capacity);
      return -1;
    }
    PolygonEdge* e = new (&buffer[built]) PolygonEdge();
    if (tables && p[k + 1].x == POLYGON_TABLE_MARKER) {
      if (k + 3 > count - 1) {
        LOG_ERROR("GFX", "RasterPolygonFill: table edge at %d of count=%d", k, count);
        return -1;
      }
      if (!BuildTable(work, &p[k], e)) {
        return -1;
      }
      InsertEdge(work, &tail, e);
      ++built;
      k += 3;
    } else {
      if (BuildLine(p[k], p[k + 1], e)) {
        InsertEdge(work, &tail, e);
        ++built;
      }
      k += 1;
    }
  }
  if (built >= capacity) {
    LOG_ERROR("GFX", "RasterPolygonFill: edges=%d capacity=%d", built, capacity);
    return -1;
  }
  PolygonEdge* closing = new (&buffer[built]) PolygonEdge();
  if (BuildLine(p[0], p[k], closing)) {
    InsertEdge(work, &tail, closing);
    ++built;
  }
  return built;
}

void Scan(DrawContext* dc, PolygonWork* work) {
  const Rect& clip = dc->clip;
  // Solid spans on the port's own surfaces are written with one set-up per polygon.
  const uint32_t solid =
      work->pattern == FILL_SOLID_BACKGROUND ? work->background : work->foreground;
  gfx::SpanFiller direct(dc, work->patternBytes == nullptr ? solid : COLOR_NONE, work->rop);
  int32_t y = work->edges->top;
  if (y < clip.top - kSkipRows) {
    y = clip.top;
    SkipTo(work, y - 1);
  }
  for (; y <= clip.bottom; ++y) {
    Advance(work, y);
    Activate(work, y);
    if (work->active == nullptr) {
      break;
    }
    if (y >= clip.top) {  // a start up to kSkipRows above the clip scans into it
      FillRow(dc, work, direct, y);
    }
  }
}

void Fill(DrawContext* dc, PointList* list, const PolygonTable* tables, uint16_t tableCount,
          uint32_t foreground, uint32_t background, int16_t pattern, uint16_t rop) {
  if (dc == nullptr || list == nullptr) {
    LOG_ERROR("GFX", "RasterPolygonFill: dc=%p list=%p", static_cast<void*>(dc),
              static_cast<void*>(list));
    return;
  }
  const Rect clip = dc->clip;
  if (clip.right < clip.left || clip.bottom < clip.top || pattern < FILL_SOLID_FOREGROUND) {
    return;  // empty clip, or a pattern value that names no fill
  }
  Surface* surface = dc->targetSurface;
  if (surface == nullptr) {
    LOG_ERROR("GFX", "RasterPolygonFill: context=%p without a target surface",
              static_cast<void*>(dc));
    return;
  }
  if (pattern == FILL_NONE) {
    bool plain = tables == nullptr || tableCount == 0;
    if (plain && surface->ops.FillPolygon != nullptr &&
        surface->ops.FillPolygon(dc, surface, list, background, rop, clip) == 0) {
      return;
    }
    pattern = FILL_SOLID_FOREGROUND;
  }
  if (list->count < 3) {
    return;
  }
  if (list->points == nullptr) {
    LOG_ERROR("GFX", "RasterPolygonFill: count=%d points=null", list->count);
    return;
  }

  PolygonWork* work = &dc->polygonWork;
  const int32_t capacity = list->count + 1;
  void* buffer = PortPoolAlloc(kEdgePool, kEdgeSubPool,
                               static_cast<uint32_t>(capacity) * sizeof(PolygonEdge));
  if (buffer == nullptr) {
    if (work->poolShort == 0) {
      LOG_ERROR("GFX", "RasterPolygonFill: no room for %d edges in pool %u", capacity,
                kEdgePool);
      work->poolShort = 1;
    }
    return;
  }
  work->poolShort = 0;
  work->edges = nullptr;
  work->active = nullptr;
  work->tables = tables;
  work->tableCount = tables != nullptr ? tableCount : 0;
  work->pattern = pattern;
  work->patternBytes =
      pattern >= 0 ? dc->fillPatterns[pattern % FILL_PATTERN_ENTRIES] : nullptr;
  work->foreground = foreground;
  work->background = background;
  work->rop = rop;

  int32_t built = BuildEdges(work, list, static_cast<PolygonEdge*>(buffer), capacity);
  if (built >= 2) {
    Scan(dc, work);
  }

  work->edges = nullptr;
  work->active = nullptr;
  work->tables = nullptr;
  work->tableCount = 0;
  work->patternBytes = nullptr;
  PortPoolFree(kEdgePool, kEdgeSubPool, buffer);
}

}  // namespace

void RasterPolygonFill(DrawContext* dc, PointList* list, uint32_t foreground,
                       uint32_t background, int16_t pattern, uint16_t rop) {
  Fill(dc, list, nullptr, 0, foreground, background, pattern, rop);
}

void RasterPolygonFillTables(DrawContext* dc, PointList* list, const PolygonTable* tables,
                             uint16_t tableCount, uint32_t foreground, uint32_t background,
                             int16_t pattern, uint16_t rop) {
  Fill(dc, list, tables, tableCount, foreground, background, pattern, rop);
}

void PolygonTableEdgeSet(Point* at, int16_t firstRow, uint16_t tableIndex) {
  if (at == nullptr) {
    LOG_ERROR("GFX", "PolygonTableEdgeSet: at=null");
    return;
  }
  at[0].x = POLYGON_TABLE_MARKER;
  at[0].y = firstRow;
  at[1].x = static_cast<int16_t>(tableIndex);
  at[1].y = 0;
}
