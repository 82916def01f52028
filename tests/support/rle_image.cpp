/*
 * Decodes a project run-length image, with 16-bit colour units and optionally a second stream of
 * 1-byte alpha units, into flat top-to-bottom arrays that tests can index by x and y.
 * DecodeRleImage checks the type and depth, then runs the colour stream through DecodeStream, and
 * for type 26 also the alpha stream. Each stream starts with a row table of little-endian offsets
 * into the same data, one per row. Any bad offset, overrun or wrong row length stops decoding, and
 * the reason is prefixed with the stream's name.
 */
#include "tests/support/rle_image.h"

#include "engine/port/port_image.h"

namespace testsupport {
namespace {

// One run-length stream (colour or alpha) with its row table.
bool DecodeStream(const uint8_t* data, uint64_t size, int width, int height, uint32_t entry,
                  uint32_t unitBytes, std::vector<uint32_t>* units, std::string* why) {
  if (data == nullptr) {
    *why = "no data";
    return false;
  }
  for (int y = 0; y < height; ++y) {
    // Row y's table entry sits at y * entry. For example, with 2-byte entries, row 3 reads bytes 6
    // and 7, and the bytes 0x10 0x00 give offset 16 from the start of the data.
    const uint64_t at = static_cast<uint64_t>(y) * entry;
    if (at + entry > size) {
      *why = "row table entry " + std::to_string(y) + " outside the data";
      return false;
    }
    uint64_t pos = 0;
    for (uint32_t b = 0; b < entry; ++b) pos |= static_cast<uint64_t>(data[at + b]) << (8 * b);
    int x = 0;
    for (;;) {
      if (pos >= size) {
        *why = "row " + std::to_string(y) + " runs past the data";
        return false;
      }
      const uint8_t control = data[pos++];
      // A zero control byte ends the row. The row must then have produced exactly width pixels.
      if (control == 0) break;
      const uint32_t count = control & 0x7Fu;
      const bool repeat = (control & 0x80u) != 0;
      // A repeat run stores one unit and emits it count times. A literal run stores count units.
      // For example, 0x83 with 2-byte units emits one 16-bit value three times and advances 2
      // bytes, while 0x03 reads three values and advances 6 bytes.
      const uint32_t stored = repeat ? 1 : count;
      // The stored units are checked against size before any of them is read, so the inner loop
      // never reads past the data.
      if (pos + uint64_t{stored} * unitBytes > size) {
        *why = "row " + std::to_string(y) + " runs past the data";
        return false;
      }
      for (uint32_t k = 0; k < count; ++k) {
        // Repeat runs keep reading from the same offset. Literal runs step one unit each time.
        const uint64_t u = pos + uint64_t{repeat ? 0 : k} * unitBytes;
        uint32_t v = 0;
        for (uint32_t b = 0; b < unitBytes; ++b) v |= static_cast<uint32_t>(data[u + b]) << (8 * b);
        units->push_back(v);
      }
      pos += uint64_t{stored} * unitBytes;
      x += static_cast<int>(count);
      // Checked after each run, so a run that overshoots fails here rather than at the row's end.
      if (x > width) {
        *why = "row " + std::to_string(y) + " decodes past the width";
        return false;
      }
    }
    if (x != width) {
      *why = "row " + std::to_string(y) + " decodes to " + std::to_string(x) + " pixels";
      return false;
    }
  }
  return true;
}

}  // namespace

bool DecodeRleImage(const ImageRecord& image, DecodedImage* out, std::string* why) {
  *out = DecodedImage{};
  out->width = image.width;
  out->height = image.height;
  if (image.type != 1 && image.type != 10 && image.type != 26) {
    *why = "type " + std::to_string(image.type);
    return false;
  }
  if (image.bitsPerPixel != 16) {
    *why = "bits per pixel " + std::to_string(image.bitsPerPixel);
    return false;
  }
  // The colour row table uses 2-byte entries only when the 16-bit flag is set. The alpha table
  // defaults the other way, to 2-byte entries, unless its 32-bit flag is set.
  const uint32_t colourEntry = (image.flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;
  std::vector<uint32_t> units;
  if (!DecodeStream(image.data, image.dataSize, image.width, image.height, colourEntry, 2, &units,
                    why)) {
    *why = "colour: " + *why;
    return false;
  }
  // Colour units are read as 2 bytes, so narrowing to uint16_t keeps the whole value.
  for (uint32_t v : units) out->pixels.push_back(static_cast<uint16_t>(v));
  if (image.type == 26) {
    const uint32_t alphaEntry = (image.flags & IMAGE_FLAG_ALPHA_ROW_TABLE_32) != 0 ? 4 : 2;
    units.clear();
    if (!DecodeStream(image.alpha, image.alphaSize, image.width, image.height, alphaEntry, 1,
                      &units, why)) {
      *why = "alpha: " + *why;
      return false;
    }
    for (uint32_t v : units) out->alpha.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

}  // namespace testsupport
