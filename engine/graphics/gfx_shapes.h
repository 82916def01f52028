// Shape front ends: logical coordinates, the context's pen and fill.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_line.h"
#include "engine/port/port_types.h"

struct DrawContext;
struct PointList;

// Fills the rectangle by the context's fill choice, then outlines it with the pen
// (pen colour COLOR_NONE: no outline). An inverted rectangle draws nothing.
void DrawRect(DrawContext* dc, const Rect* r);

// Four lines clockwise from the top-left corner (device coordinates); the dash phase
// is 0 afterwards.
void DrawRectOutline(DrawContext* dc, int16_t left, int16_t top, int16_t right,
                     int16_t bottom, uint32_t colour, uint16_t rop);

// Converts the line to device coordinates in place (it stays converted) and draws it
// with the pen; the dash phase carries on into the next line.
void DrawLine(DrawContext* dc, LineSegment* line);

// With a pen: a line from the current point to (x, y), dash phase 0, and (x, y)
// becomes the current point. Without a pen nothing changes.
void DrawLineTo(DrawContext* dc, int16_t x, int16_t y);

// Filled (fill pattern not -1) and outlined closed polygon. The points are moved to
// device coordinates for the drawing and back, so the caller's list is unchanged.
void DrawPolygon(DrawContext* dc, PointList* list);
