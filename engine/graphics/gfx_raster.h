// Raster core: the line dispatcher and the fill choice, over the raster primitives
// (fills, mark runs) that the engines below it share. Device coordinates.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_raster_prims.h"
#include "engine/port/port_types.h"

struct DrawContext;
struct PointList;

// Draws the segment with the context's pen and line style: 1 when drawing was
// attempted, 0 when the segment lies wholly outside the clip (or the clip is empty).
uint16_t RasterLine(DrawContext* dc, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                    uint32_t colour, uint16_t rop);

// Adds dx and dy to each of the list's points.
void PointListOffset(PointList* list, int16_t dx, int16_t dy);

namespace gfx {

enum class FillKind : uint8_t {
  None,     // -1, and anything below -3
  Solid,    // -3 in the foreground, -2 in the background
  Pattern,  // 0 to 37 (larger values modulo 38), the context's pattern table
};

struct FillChoice {
  FillKind kind = FillKind::None;
  uint32_t colour = 0;              // Solid
  const uint8_t* pattern = nullptr;  // Pattern: the 8 bytes in the context's table
};

// What a context fill pattern value selects.
FillChoice ChooseFill(const DrawContext* dc, int16_t pattern, uint32_t foreground,
                      uint32_t background);

// Fills the clipped device rectangle by the fill choice of pattern.
void FillByChoice(DrawContext* dc, int16_t left, int16_t top, int16_t right, int16_t bottom,
                  int16_t pattern, uint32_t foreground, uint32_t background, uint16_t rop);

// The same with the context's own fill pattern, fill colours and raster op.
void FillByContext(DrawContext* dc, int16_t left, int16_t top, int16_t right, int16_t bottom);

}  // namespace gfx
