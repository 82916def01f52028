// Whole pixel rows and runs written straight into one of the port's own surfaces
// (the layers and the work surfaces, while their pixel slots are the port's own).
// A row writer is set up once for a surface and raster op; each row or run then
// leaves the pixels and the alpha-plane bytes exactly as the same pixels sent one by
// one through Surface_PutPixel (or one Surface_HLine) would. The mark map is the
// graphics library's business, as with the slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>

#include "engine/port/port_surface.h"

static_assert(std::endian::native == std::endian::little, "pixel rows are stored as words");

struct PortRowWriter {
  uint8_t* pixels = nullptr;
  size_t stride = 0;
  uint32_t bytes = 0;  // 1, 2 or 3
  int32_t width = 0;   // pixels outside are not written, as by the slots
  int32_t height = 0;
  uint16_t rop = ROP_COPY;
  uint8_t* plane = nullptr;  // the layer's alpha plane, or null
  size_t planeWidth = 0;
  bool keyed = false;        // the layer takes a colour key: its key colour writes alpha 0
  uint32_t keyColour = 0;
  mutable bool wrote = false;  // a row or run was asked for: the drawn flag is due
};

// Sets the writer up for s and rop; false when s is not one of the port's own
// surfaces with the port's PutPixel and HLine slots, or when those slots would not
// write with this raster op or pixel size (the caller then keeps the slots).
bool PortRowWriterFor(Surface* s, uint16_t rop, PortRowWriter* w);

// Sets the drawn flag when the writer wrote, as each slot call would have.
inline void PortRowWriterDone(const PortRowWriter& w) {
  if (w.wrote) {
    PortDisplaySetDrawn();
  }
}

namespace portrows {

template <uint16_t Rop>
inline void CombineBytes(uint8_t* at, const uint8_t* from, size_t n) {
  if constexpr (Rop == ROP_COPY) {
    std::memcpy(at, from, n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      if constexpr (Rop == ROP_AND) {
        at[i] = static_cast<uint8_t>(at[i] & from[i]);
      } else if constexpr (Rop == ROP_OR) {
        at[i] = static_cast<uint8_t>(at[i] | from[i]);
      } else {
        at[i] = static_cast<uint8_t>(at[i] ^ from[i]);
      }
    }
  }
}

inline void Combine(uint16_t rop, uint8_t* at, const uint8_t* from, size_t n) {
  switch (rop) {
    case ROP_COPY:
      CombineBytes<ROP_COPY>(at, from, n);
      break;
    case ROP_AND:
      CombineBytes<ROP_AND>(at, from, n);
      break;
    case ROP_OR:
      CombineBytes<ROP_OR>(at, from, n);
      break;
    default:
      CombineBytes<ROP_XOR>(at, from, n);
      break;
  }
}

// Cuts [x, x + n) on row y to the surface; false when nothing is left. first is the
// first pixel kept, which the caller's source skips to.
inline bool Cut(const PortRowWriter& w, int64_t x, int64_t y, int64_t n, int64_t* first,
                int64_t* count) {
  if (n < 1 || y < 0 || y >= w.height) {
    return false;
  }
  const int64_t a = x < 0 ? 0 : x;
  const int64_t last = x + n - 1 < w.width - 1 ? x + n - 1 : w.width - 1;
  if (a > last) {
    return false;
  }
  *first = a;
  *count = last - a + 1;
  return true;
}

inline uint8_t AlphaOf(const PortRowWriter& w, uint32_t colour) {
  return w.keyed && colour == w.keyColour ? 0 : 255;
}

// Copies n < 64 bytes as at most six fixed-size moves: runs are short, and a library
// call for each would cost more than the copy.
inline void SmallCopy(uint8_t* at, const uint8_t* from, size_t n) {
  if ((n & 32) != 0) {
    std::memcpy(at, from, 32);
    at += 32;
    from += 32;
  }
  if ((n & 16) != 0) {
    std::memcpy(at, from, 16);
    at += 16;
    from += 16;
  }
  if ((n & 8) != 0) {
    std::memcpy(at, from, 8);
    at += 8;
    from += 8;
  }
  if ((n & 4) != 0) {
    std::memcpy(at, from, 4);
    at += 4;
    from += 4;
  }
  if ((n & 2) != 0) {
    std::memcpy(at, from, 2);
    at += 2;
    from += 2;
  }
  if ((n & 1) != 0) {
    *at = *from;
  }
}

inline void CopyBytes(uint8_t* at, const uint8_t* from, size_t n) {
  for (; n >= 64; n -= 64, at += 64, from += 64) {
    std::memcpy(at, from, 64);
  }
  SmallCopy(at, from, n);
}

// count pixels of B bytes, all of value v, as fixed-size stores of a pattern held in
// registers (the pixel memory is little-endian, as is the machine).
template <uint32_t B>
inline void FillPixels(uint8_t* at, uint32_t v, size_t count) {
  static_assert(B >= 1 && B <= 3);
  if constexpr (B == 3) {
    const uint64_t b0 = v & 0xFFu;
    const uint64_t b1 = (v >> 8) & 0xFFu;
    const uint64_t b2 = (v >> 16) & 0xFFu;
    const uint64_t triple = b0 | b1 << 8 | b2 << 16;
    // 8 pixels are 24 bytes: three words of the repeated triple.
    const uint64_t w0 = triple | triple << 24 | (b0 | b1 << 8) << 48;
    const uint64_t w1 = b2 | triple << 8 | triple << 32 | b0 << 56;
    const uint64_t w2 = (b1 | b2 << 8) | triple << 16 | triple << 40;
    for (; count >= 8; count -= 8, at += 24) {
      std::memcpy(at, &w0, 8);
      std::memcpy(at + 8, &w1, 8);
      std::memcpy(at + 16, &w2, 8);
    }
    for (; count > 0; --count, at += 3) {
      std::memcpy(at, &triple, 3);
    }
  } else {
    const uint64_t p = B == 1 ? (v & 0xFFu) * 0x0101010101010101ull
                              : (v & 0xFFFFu) * 0x0001000100010001ull;
    size_t n = count * B;
    for (; n >= 32; n -= 32, at += 32) {
      std::memcpy(at, &p, 8);
      std::memcpy(at + 8, &p, 8);
      std::memcpy(at + 16, &p, 8);
      std::memcpy(at + 24, &p, 8);
    }
    if ((n & 16) != 0) {
      std::memcpy(at, &p, 8);
      std::memcpy(at + 8, &p, 8);
      at += 16;
    }
    if ((n & 8) != 0) {
      std::memcpy(at, &p, 8);
      at += 8;
    }
    if ((n & 4) != 0) {
      std::memcpy(at, &p, 4);
      at += 4;
    }
    if ((n & 2) != 0) {
      std::memcpy(at, &p, 2);
      at += 2;
    }
    if ((n & 1) != 0) {
      std::memcpy(at, &p, 1);
    }
  }
}

inline void FillPlane(uint8_t* at, uint8_t alpha, size_t n) { FillPixels<1>(at, alpha, n); }

}  // namespace portrows

// n pixels from (x, y) rightwards, from bytes already in the surface's pixel layout
// (the low bytes of each value, lowest first). Only when the values fit the surface's
// pixel size: the key colour is compared with the bytes as stored.
inline void PortRowCopy(const PortRowWriter& w, int32_t x, int32_t y, const uint8_t* from,
                        int32_t n) {
  if (n < 1) {
    return;
  }
  w.wrote = true;
  int64_t first = 0;
  int64_t count = 0;
  if (!portrows::Cut(w, x, y, n, &first, &count)) {
    return;
  }
  const size_t row = static_cast<size_t>(y);
  const size_t col = static_cast<size_t>(first);
  const size_t k = static_cast<size_t>(count);
  from += static_cast<size_t>(first - x) * w.bytes;
  uint8_t* at = w.pixels + row * w.stride + col * w.bytes;
  if (w.rop == ROP_COPY) {
    portrows::CopyBytes(at, from, k * w.bytes);
  } else {
    portrows::Combine(w.rop, at, from, k * w.bytes);
  }
  if (w.plane == nullptr) {
    return;
  }
  uint8_t* plane = w.plane + row * w.planeWidth + col;
  if (!w.keyed) {
    portrows::FillPlane(plane, 255, k);
    return;
  }
  for (size_t i = 0; i < k; ++i) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < w.bytes; ++b) {
      v |= static_cast<uint32_t>(from[i * w.bytes + b]) << (8 * b);
    }
    plane[i] = portrows::AlphaOf(w, v);
  }
}

// n pixels from (x, y) rightwards, one value each, as PutPixel takes them.
inline void PortRowPut(const PortRowWriter& w, int32_t x, int32_t y, const uint32_t* values,
                       int32_t n) {
  if (n < 1) {
    return;
  }
  w.wrote = true;
  int64_t first = 0;
  int64_t count = 0;
  if (!portrows::Cut(w, x, y, n, &first, &count)) {
    return;
  }
  const size_t row = static_cast<size_t>(y);
  const size_t col = static_cast<size_t>(first);
  const size_t k = static_cast<size_t>(count);
  values += first - x;
  uint8_t* at = w.pixels + row * w.stride + col * w.bytes;
  uint8_t* plane = w.plane != nullptr ? w.plane + row * w.planeWidth + col : nullptr;
  for (size_t i = 0; i < k; ++i, at += w.bytes) {
    const uint32_t v = values[i];
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), 0};
    portrows::Combine(w.rop, at, b, w.bytes);
    if (plane != nullptr) {
      plane[i] = portrows::AlphaOf(w, v);
    }
  }
}

// n pixels of one colour from (x, y) rightwards, as one HLine.
inline void PortRowFill(const PortRowWriter& w, int32_t x, int32_t y, uint32_t colour,
                        int32_t n) {
  w.wrote = true;  // an HLine sets the flag whatever its length
  int64_t first = 0;
  int64_t count = 0;
  if (!portrows::Cut(w, x, y, n, &first, &count)) {
    return;
  }
  const size_t row = static_cast<size_t>(y);
  const size_t col = static_cast<size_t>(first);
  const size_t k = static_cast<size_t>(count);
  uint8_t* at = w.pixels + row * w.stride + col * w.bytes;
  if (w.rop == ROP_COPY && w.bytes == 1) {
    portrows::FillPixels<1>(at, colour, k);
  } else if (w.rop == ROP_COPY && w.bytes == 2) {
    portrows::FillPixels<2>(at, colour, k);
  } else if (w.rop == ROP_COPY) {
    portrows::FillPixels<3>(at, colour, k);
  } else {
    const uint8_t b[3] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                          static_cast<uint8_t>(colour >> 16)};
    for (size_t i = 0; i < k; ++i, at += w.bytes) {
      portrows::Combine(w.rop, at, b, w.bytes);
    }
  }
  if (w.plane != nullptr) {
    portrows::FillPlane(w.plane + row * w.planeWidth + col, portrows::AlphaOf(w, colour), k);
  }
}
