// Fills in an off-screen surface record over buffers the test owns, sized exactly so
// that AddressSanitizer catches any access outside them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/port/port_surface.h"

namespace testsupport {

// Sizes pixels to w x h pixels of bits each (every byte pixelFill) and, when marks is
// given, the mark map to one byte per pixel (every byte markFill); no slots.
inline void InitOffscreen(Surface& s, int w, int h, uint16_t bits, std::vector<uint8_t>& pixels,
                          std::vector<uint8_t>* marks, uint8_t pixelFill = 0,
                          uint8_t markFill = 0) {
  const auto bytesPerPixel = static_cast<size_t>(bits / 8);
  pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * bytesPerPixel, pixelFill);
  s.id = SURFACE_OFFSCREEN_ID;
  s.width = static_cast<uint16_t>(w);
  s.height = static_cast<uint16_t>(h);
  s.bitsPerPixel = bits;
  s.pixels = pixels.data();
  s.rowStride = static_cast<uint32_t>(static_cast<size_t>(w) * bytesPerPixel);
  if (marks != nullptr) {
    marks->assign(static_cast<size_t>(w) * static_cast<size_t>(h), markFill);
    s.markMap = marks->data();
    s.markRowLength = static_cast<uint16_t>(w);
    s.markBits = 8;
  }
}

}  // namespace testsupport
