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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/port/port_compose.h"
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

// ---- runs written in whole blocks ------------------------------------------------
// Where a row is known to be written whole from left to right, a run may be written
// in whole blocks past its end: the pixels beyond are written again by the runs that
// follow. The caller makes sure the blocks stay inside the part of the row that later
// runs cover, and that the source can be read a block past a literal run's end.

namespace portrows {

// Pixels of B bytes in one block (block bytes: 32 for B = 1 and 2, 48 for B = 3).
template <uint32_t B>
constexpr uint32_t kBlockPixels = B == 1 ? 32 : 16;
template <uint32_t B>
constexpr uint32_t kBlockBytes = kBlockPixels<B> * B;

// The pixels a block write of count pixels covers.
template <uint32_t B>
constexpr uint64_t BlockSpan(uint64_t count) {
  return (count + kBlockPixels<B> - 1) / kBlockPixels<B> * kBlockPixels<B>;
}

inline void Store16(uint8_t* at, const uint8_t* from) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  std::memcpy(at, from, 16);
#endif
}

// count > 0 pixels of value v, written as BlockSpan<B>(count) pixels. The pattern is
// built in registers: read back from memory it would wait for its own stores.
template <uint32_t B>
inline void FillBlocks(uint8_t* at, uint32_t v, uint32_t count) {
#if defined(__SSE2__)
  __m128i p0;
  __m128i p1;
  __m128i p2;
  if constexpr (B == 1) {
    p0 = _mm_set1_epi8(static_cast<char>(v));
    p1 = p0;
    p2 = p0;
  } else if constexpr (B == 2) {
    p0 = _mm_set1_epi16(static_cast<int16_t>(v));
    p1 = p0;
    p2 = p0;
  } else {
    const uint64_t b0 = v & 0xFFu;
    const uint64_t b1 = (v >> 8) & 0xFFu;
    const uint64_t b2 = (v >> 16) & 0xFFu;
    const uint64_t triple = b0 | b1 << 8 | b2 << 16;
    const auto w0 = static_cast<int64_t>(triple | triple << 24 | (b0 | b1 << 8) << 48);
    const auto w1 = static_cast<int64_t>(b2 | triple << 8 | triple << 32 | b0 << 56);
    const auto w2 = static_cast<int64_t>((b1 | b2 << 8) | triple << 16 | triple << 40);
    p0 = _mm_set_epi64x(w1, w0);
    p1 = _mm_set_epi64x(w0, w2);
    p2 = _mm_set_epi64x(w2, w1);
  }
  for (uint32_t done = 0;;) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), p0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), p1);
    if constexpr (B == 3) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32), p2);
    }
    done += kBlockPixels<B>;
    if (done >= count) {
      break;
    }
    at += kBlockBytes<B>;
  }
#else
  for (uint32_t done = 0; done < count; done += kBlockPixels<B>) {
    FillPixels<B>(at, v, kBlockPixels<B>);
    at += kBlockBytes<B>;
  }
#endif
}

// count > 0 pixels copied as BlockSpan<B>(count) pixels.
template <uint32_t B>
inline void CopyBlocks(uint8_t* at, const uint8_t* from, uint32_t count) {
  for (uint32_t done = 0;;) {
    Store16(at, from);
    Store16(at + 16, from + 16);
    if constexpr (B == 3) {
      Store16(at + 32, from + 32);
    }
    done += kBlockPixels<B>;
    if (done >= count) {
      break;
    }
    at += kBlockBytes<B>;
    from += kBlockBytes<B>;
  }
}

}  // namespace portrows

// ---- blended pixels ----------------------------------------------------------------
// Pixels with an alpha byte each, blended into one of the port's own surfaces exactly
// as the same pixels sent one by one through Surface_BlendPixel would be (raster op
// copy only, where that slot blends). Set up once per blit.

struct PortBlendWriter {
  Surface* surface = nullptr;
  uint8_t* pixels = nullptr;
  size_t stride = 0;
  uint32_t bytes = 0;  // 1, 2 or 3
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* plane = nullptr;  // the layer's alpha plane, or null
  size_t planeWidth = 0;
  bool keyedDst = false;  // a layer without a plane that takes a colour key
  uint32_t keyColour = 0;
  uint32_t mask[3] = {};  // red, green, blue of the screen format
  // The format's shifts as applied: a channel is ((value & mask) >> right) << left,
  // and packed back as ((channel << right) >> left) & mask (one of the two is 0).
  uint32_t right[3] = {};
  uint32_t left[3] = {};
  mutable bool wrote = false;  // a pixel was asked for: the drawn flag is due
  mutable bool mixed = false;  // a pixel was mixed with what lay below
};

// Sets the writer up for s; false when s is not one of the port's own surfaces with
// the port's BlendPixel slot, when that slot would not blend with rop, or when there
// is no screen format to blend by (the caller then keeps the slot).
bool PortBlendWriterFor(Surface* s, uint16_t rop, PortBlendWriter* w);

// Sets the drawn flag when the writer was asked for a pixel, as each slot call would.
inline void PortBlendWriterDone(const PortBlendWriter& w) {
  if (w.wrote) {
    PortDisplaySetDrawn();
  }
}

namespace portrows {

inline uint32_t BlendChannel(uint32_t value, uint32_t mask, uint32_t right, uint32_t left) {
  return ((value & mask) >> right) << left;
}

inline uint32_t BlendPack(uint32_t channel, uint32_t mask, uint32_t right, uint32_t left) {
  return ((channel << right) >> left) & mask;
}

inline uint32_t BlendMix(uint32_t dst, uint32_t src, uint32_t a) {
  const uint32_t out = (255 - a) * dst / 255 + src * a / 255;
  return out < 255 ? out : 255;
}

template <uint32_t B>
inline uint32_t ReadPixel(const uint8_t* at) {
  uint32_t v = at[0];
  if constexpr (B > 1) {
    v |= static_cast<uint32_t>(at[1]) << 8;
  }
  if constexpr (B > 2) {
    v |= static_cast<uint32_t>(at[2]) << 16;
  }
  return v;
}

template <uint32_t B>
inline void WritePixel(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  if constexpr (B > 1) {
    at[1] = static_cast<uint8_t>(v >> 8);
  }
  if constexpr (B > 2) {
    at[2] = static_cast<uint8_t>(v >> 16);
  }
}

// k pixels from column col of row y, already cut to the surface; colourOf(i) is the
// i-th pixel's colour, alpha[i] its alpha. Kept out of line: the mixing wants its own
// registers.
template <uint32_t B, typename ColourOf>
[[gnu::noinline]] void BlendPixels(const PortBlendWriter& w, size_t col, size_t y,
                                   ColourOf colourOf, const uint8_t* alpha, size_t k) {
  const uint32_t m0 = w.mask[0];
  const uint32_t m1 = w.mask[1];
  const uint32_t m2 = w.mask[2];
  const uint32_t r0 = w.right[0];
  const uint32_t r1 = w.right[1];
  const uint32_t r2 = w.right[2];
  const uint32_t l0 = w.left[0];
  const uint32_t l1 = w.left[1];
  const uint32_t l2 = w.left[2];
  const bool keyedDst = w.keyedDst;
  const uint32_t keyColour = w.keyColour;
  uint8_t* const pixels = w.pixels + y * w.stride + col * B;
  uint8_t* const plane = w.plane != nullptr ? w.plane + y * w.planeWidth + col : nullptr;
  for (size_t i = 0; i < k;) {
    // Eight alpha bytes at once: clear and solid stretches are the bulk of an image.
    size_t stop = k;
    if (k - i >= 8) {
      uint64_t eight = 0;
      std::memcpy(&eight, alpha + i, 8);
      if (eight == 0) {
        i += 8;
        continue;
      }
      if (eight == ~uint64_t{0}) {
        for (size_t n = i; n < i + 8; ++n) {
          WritePixel<B>(pixels + n * B, colourOf(n));
        }
        if (plane != nullptr) {
          std::memset(plane + i, 255, 8);
        }
        i += 8;
        continue;
      }
      stop = i + 8;
    }
    for (; i < stop; ++i) {
      uint8_t* const at = pixels + i * B;
      const uint32_t a = alpha[i];
      if (a == 0) {
        continue;
      }
      const uint32_t colour = colourOf(i);
      if (a == 255) {
        WritePixel<B>(at, colour);
        if (plane != nullptr) {
          plane[i] = 255;
        }
        continue;
      }
      const uint32_t old = plane != nullptr ? plane[i] : 255u;
      if (plane != nullptr && old == 0) {
        WritePixel<B>(at, colour);
        plane[i] = static_cast<uint8_t>(a);
        continue;
      }
      if (!w.mixed) {
        // The first mix of a blit goes through the slot's own code, which also keeps
        // its note of whether a missing screen format was said.
        w.mixed = true;
        PortBlendPixel(w.surface, static_cast<int32_t>(col + i), static_cast<int32_t>(y), colour,
                       a);
        continue;
      }
      uint32_t dst = ReadPixel<B>(at);
      if (plane == nullptr && keyedDst && dst == keyColour) {
        dst = colour;  // a transparent key pixel has no colour of its own
      }
      const uint32_t out =
          BlendPack(BlendMix(BlendChannel(dst, m0, r0, l0), BlendChannel(colour, m0, r0, l0), a),
                    m0, r0, l0) |
          BlendPack(BlendMix(BlendChannel(dst, m1, r1, l1), BlendChannel(colour, m1, r1, l1), a),
                    m1, r1, l1) |
          BlendPack(BlendMix(BlendChannel(dst, m2, r2, l2), BlendChannel(colour, m2, r2, l2), a),
                    m2, r2, l2);
      WritePixel<B>(at, out);
      if (plane != nullptr) {
        plane[i] = static_cast<uint8_t>(255 - (255 - old) * (255 - a) / 255);
      }
    }
  }
}

// Cuts [x, x + n) on row y to the writer's surface; false when nothing is left.
inline bool BlendCut(const PortBlendWriter& w, int64_t x, int64_t y, int64_t n, int64_t* first,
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

template <typename ColourOf>
inline void BlendRun(const PortBlendWriter& w, int32_t x, int32_t y, ColourOf colourOf,
                     const uint8_t* alpha, int32_t n) {
  if (n < 1) {
    return;
  }
  w.wrote = true;
  int64_t first = 0;
  int64_t count = 0;
  if (!BlendCut(w, x, y, n, &first, &count)) {
    return;
  }
  const auto skip = static_cast<size_t>(first - x);
  auto shifted = [&](size_t i) { return colourOf(i + skip); };
  const auto col = static_cast<size_t>(first);
  const auto row = static_cast<size_t>(y);
  const auto k = static_cast<size_t>(count);
  switch (w.bytes) {
    case 1:
      BlendPixels<1>(w, col, row, shifted, alpha + skip, k);
      break;
    case 2:
      BlendPixels<2>(w, col, row, shifted, alpha + skip, k);
      break;
    default:
      BlendPixels<3>(w, col, row, shifted, alpha + skip, k);
      break;
  }
}

}  // namespace portrows

// n pixels from (x, y) rightwards, colour i with alpha i.
inline void PortBlendRow(const PortBlendWriter& w, int32_t x, int32_t y, const uint32_t* colours,
                         const uint8_t* alpha, int32_t n) {
  portrows::BlendRun(w, x, y, [colours](size_t i) { return colours[i]; }, alpha, n);
}

// n pixels of one colour from (x, y) rightwards, with alpha i each.
inline void PortBlendFill(const PortBlendWriter& w, int32_t x, int32_t y, uint32_t colour,
                          const uint8_t* alpha, int32_t n) {
  portrows::BlendRun(w, x, y, [colour](size_t) { return colour; }, alpha, n);
}
