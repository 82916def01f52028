// One-bit glyphs written row by row into the port's own surfaces (the layers and the
// work surfaces), instead of one PutPixel slot call per set pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/port/port_surface.h"

// A window of a one-bit glyph bitmap (bit 7 of a byte is the leftmost pixel) and where
// it lands: bitmap pixel (column, row) goes to device (column + shiftX, row + shiftY).
struct GlyphBitsWindow {
  const uint8_t* bitmap = nullptr;
  size_t rowBytes = 0;
  int32_t firstColumn = 0;  // columns firstColumn .. endColumn - 1
  int32_t endColumn = 0;
  int32_t firstRow = 0;     // rows firstRow .. endRow - 1
  int32_t endRow = 0;
  int32_t shiftX = 0;
  int32_t shiftY = 0;
};

// Draws every set bit of the window as Surface_PutPixel(colour, rop) draws a pixel
// (pixels and alpha plane, each clipped to the surface, and the drawn flag) and, on an
// off-screen surface, sets the pixel's mark to mark. Only for one of the port's own
// surfaces whose PutPixel slot is still Surface_PutPixel; false, drawing nothing, for
// any other, which the caller then draws pixel by pixel.
bool PortGlyphRowsDraw(Surface* s, const GlyphBitsWindow& window, uint32_t colour,
                       uint16_t rop, uint8_t mark);
