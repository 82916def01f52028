// Raster primitives: solid runs and fills, pattern fills and the mark map of the
// off-screen surfaces. The lowest layer of the graphics library: the line dispatcher,
// the line and shape engines end here, and these reach pixels only through the
// target's slots.
#pragma once

#include <cstdint>

struct DrawContext;
struct Surface;

// Value written into the mark map of an off-screen surface for every drawn pixel.
constexpr uint8_t MARK_DRAWN = 100;

// Fills the clipped, inclusive device rectangle; COLOR_NONE draws nothing.
void RasterSolidFill(DrawContext* dc, int16_t left, int16_t top, int16_t right, int16_t bottom,
                     uint32_t colour, uint16_t rop);

// Fills the clipped rectangle with the 8x8 pattern anchored to device pixel (0, 0).
void RasterPatternFill(DrawContext* dc, int16_t left, int16_t top, int16_t right,
                       int16_t bottom, uint32_t foreground, uint32_t background, uint16_t rop,
                       const uint8_t pattern[8]);

// Marks count pixels from (x, y) rightwards in the mark map when the surface is an
// off-screen one; the parts outside the map are left out.
void RasterMarkRun(Surface* s, int32_t x, int32_t y, int32_t count);
