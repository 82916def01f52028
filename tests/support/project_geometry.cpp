/*
 * Works out positions and colours of the demo project from its compiled tables. Expand widens one
 * RGB565 channel to eight bits, and RgbFrom565 splits a pixel into channels with it. The two child
 * lookups scan the screen's ProjectChildTable from entry 1 through entry count, and the background
 * pixel comes from decoding image 129 with DecodeRleImage.
 */
#include "tests/support/project_geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/port/port_image.h"
#include "host/project/project_data.h"
#include "tests/support/rle_image.h"

namespace testsupport {

namespace {

// Example: 5-bit 31 gives 31 << 3 = 248 with the low three bits filled, 255; 16 has its lowest bit
// clear and stays 128.
uint8_t Expand(uint32_t value, int bits) {
  const int pad = 8 - bits;
  return static_cast<uint8_t>((value << pad) | ((value & 1u) != 0 ? (1u << pad) - 1 : 0));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
}

Rgb RgbFrom565(uint16_t pixel) {
  // Bits 15-11 are red, 10-5 green and 4-0 blue: 0xF800 gives (255, 0, 0).
  return {Expand(pixel >> 11, 5), Expand((pixel >> 5) & 0x3Fu, 6), Expand(pixel & 0x1Fu, 5)};
}

bool ProjectChildCentre(uint16_t screen, uint16_t id, int* x, int* y) {
  size_t count = 0;
  const ProjectChildEntry* table = ProjectChildTable(screen, &count);
  // A null table answers false, and entry 0 is never read.
  for (size_t k = 1; table != nullptr && k <= count; ++k) {
    const ObjectRecordHeader* r = table[k].record;
    if (r->id == id) {
      *x = r->x + r->width / 2;
      *y = r->y + r->height / 2;
      return true;
    }
  }
  return false;
}

bool ProjectPointOutsideEveryChild(uint16_t screen, int* x, int* y) {
  size_t count = 0;
  const ProjectChildEntry* table = ProjectChildTable(screen, &count);
  if (table == nullptr) return false;
  // A coarse grid finds one quickly; any uncovered point will do.
  for (int py = 0; py < kProjectPanelHeight; py += 7) {
    for (int px = 0; px < kProjectPanelWidth; px += 7) {
      bool covered = false;
      for (size_t k = 1; k <= count && !covered; ++k) {
        const ObjectRecordHeader* r = table[k].record;
        // Rectangles are half-open: a point at x + width lies outside.
        covered = px >= r->x && px < r->x + r->width && py >= r->y && py < r->y + r->height;
      }
      if (!covered) {
        *x = px;
        *y = py;
        return true;
      }
    }
  }
  return false;
}

Rgb ProjectBackgroundPixel(int x, int y) {
  const ImageRef ref = ProjectCompiledTables().Image(129);
  EXPECT_NE(ref, nullptr);
  // Both the reference and the image it points to must be present; otherwise the pixel is black.
  if (ref == nullptr || *ref == nullptr) return {};
  DecodedImage image;
  std::string why;
  EXPECT_TRUE(DecodeRleImage(**ref, &image, &why)) << why;
  // Points past the image's width or height answer black.
  if (x >= image.width || y >= image.height) return {};
  return RgbFrom565(image.Pixel(x, y));
}

}  // namespace testsupport
