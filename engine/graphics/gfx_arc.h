// Arcs and pies between two angles in tenths of a degree, counter-clockwise from the
// positive x axis with y pointing up on the screen. Built on the ellipse engine.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_ellipse.h"
#include "engine/port/port_types.h"

struct DrawContext;

// The arc (pie = 0) or sector (pie = 1) of radii (a, b) in the device rectangle from
// start to end. colour COLOR_NONE: no outline; pattern null: no fill. Nothing for
// negative radii. Angles are taken modulo 3600 (negative ones too).
void RasterArc(DrawContext* dc, const Rect* r, int16_t a, int16_t b, int16_t start, int16_t end,
               uint32_t colour, uint32_t foreground, uint32_t background, const uint8_t* pattern,
               uint16_t rop, uint16_t pie);

// The outline point (x, y >= 0, quadrant terms) where the ray at angle (0 to 3599)
// meets the ellipse of the table; the angle's cotangent (16.16) goes to the work
// state's angleCot.
void ArcAnglePoint(DrawContext* dc, int16_t angle, int32_t* x, int32_t* y, int16_t a, int16_t b,
                   const int16_t* table);

// Device point of quadrant point (x, y), measured from the right and top centres in
// every quadrant.
void ArcPointToDevice(const DrawContext* dc, Point* out, int32_t x, int32_t y, int32_t quadrant);

// The sector fill between the work state's rays, by the context's fill pattern.
void RasterPieFill(DrawContext* dc, int16_t b, const int16_t* table, uint32_t foreground,
                   uint32_t background);

// The thick solid ring between the work state's rays.
void RasterArcRing(DrawContext* dc, int16_t outerB, const int16_t* outerTable, int16_t innerB,
                   const int16_t* innerTable);
