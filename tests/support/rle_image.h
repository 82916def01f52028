// A strict reader of the project's run-length images (RGB565, types 1, 10 and 26),
// independent of the engine's decoder: the tests of the project tables check the
// encoding with it and work out expected pixels from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageRecord;

namespace testsupport {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> pixels;  // RGB565, rows top to bottom
  std::vector<uint8_t> alpha;    // type 26: one byte a pixel; else empty
  uint16_t Pixel(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  uint8_t Alpha(int x, int y) const { return alpha[static_cast<size_t>(y * width + x)]; }
};

// Decodes a little-endian image of type 1, 10 or 26; false with the reason in *why when
// a row table entry, a run or a row's end lies outside the data, or a row does not
// decode to exactly the width.
bool DecodeRleImage(const ImageRecord& image, DecodedImage* out, std::string* why);

}  // namespace testsupport
