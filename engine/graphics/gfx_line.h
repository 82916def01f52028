// Line engines: clipping, thin, dashed and thick lines.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

struct DrawContext;

// What the thick line keeps in the context between its steps.
struct ThickLineWork {
  Point corners[4];
};

// A straight segment in device coordinates; the engines keep its direction.
struct LineSegment {
  int16_t x1 = 0;
  int16_t y1 = 0;
  int16_t x2 = 0;
  int16_t y2 = 0;
};

enum : uint16_t {
  OUTCODE_LEFT = 0x1,
  OUTCODE_TOP = 0x2,
  OUTCODE_RIGHT = 0x4,
  OUTCODE_BOTTOM = 0x8,
};

// The 4-bit outcode of (x, y) against the inclusive rectangle.
uint16_t LineOutcode(const Rect* r, int16_t x, int16_t y);

// Clips the segment in place; 1 when a part of it lies inside, 0 when rejected.
uint16_t LineClip(LineSegment* segment, const Rect* r);

// One-pixel solid line in the pen colour and raster op; the caller clips.
void RasterLineThin(DrawContext* dc, int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// The thin pen's line (pen 1 by 1): the clipped segment as a thin solid line, or the
// whole segment dashed by the line style. 0 when it lies wholly outside the clip.
uint16_t RasterLineThinPen(DrawContext* dc, const LineSegment* segment);

// Dashed line in the pen colour and raster op, the pen's width (steep) or height
// (shallow) across, clipped pixel by pixel; carries the dash phase on.
void RasterLineDashed(DrawContext* dc, const LineSegment* segment);

// Thick solid line of the context's pen size in the given colour.
void RasterLineThick(DrawContext* dc, const LineSegment* segment, uint32_t colour, uint16_t rop);

// 1 with the four corners of the thick line's quadrilateral in out; 0 for a zero-length
// segment, or after drawing a segment too thin across its direction as a thin line.
uint16_t LineThickQuad(DrawContext* dc, const LineSegment* segment, Point out[4]);

// The largest r with r * r <= n; 0 for n below 1. 64-bit: squared lengths of 16-bit
// segments do not fit 32 bits.
int64_t IntSqrt(int64_t n);
