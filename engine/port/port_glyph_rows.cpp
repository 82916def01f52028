#include "engine/port/port_glyph_rows.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little, "eight pixels are handled as words");

// Where the pixels of a glyph go, with the bounds Surface_PutPixel clips each pixel to.
struct Target {
  uint8_t* pixels = nullptr;  // null: no pixel is written (marks may still be)
  size_t stride = 0;
  int64_t width = 0;
  int64_t height = 0;
  uint8_t* plane = nullptr;
  size_t planeWidth = 0;
  uint8_t alpha = 255;
  uint8_t colour[3] = {};
  uint8_t* marks = nullptr;  // null: not an off-screen surface with a mark map
  size_t markRow = 0;
  int64_t markColumns = 0;
  int64_t markRows = 0;
  uint8_t mark = 0;
};

Target TargetOf(Surface* s, uint32_t colour, uint16_t rop, uint8_t mark) {
  Target t;
  const uint32_t bits = s->bitsPerPixel;
  if (s->pixels != nullptr && (bits == 8 || bits == 16 || bits == 24) && rop <= ROP_XOR) {
    t.pixels = s->pixels;
    t.stride = s->rowStride;
    t.width = s->width;
    t.height = s->height;
    for (uint32_t i = 0; i < 3; ++i) {
      t.colour[i] = static_cast<uint8_t>(colour >> (8 * i));
    }
    // A layer's plane belongs to the layer of its id; its size bounds the pixels too.
    const Surface* owner = s->id < PORT_LAYER_COUNT ? PortSurfaceGet(s->id) : nullptr;
    uint8_t* plane = owner != nullptr ? PortAlphaPlanePtr(s, 0, 0) : nullptr;
    if (plane != nullptr) {
      t.plane = plane;
      t.planeWidth = owner->width;
      t.width = std::min<int64_t>(t.width, owner->width);
      t.height = std::min<int64_t>(t.height, owner->height);
      const LayerControl* control = s->control;
      const bool keyed = control != nullptr &&
                         (LayerConfigFlags(control->config) & LAYER_FLAG_COLOR_KEY) != 0 &&
                         colour == control->keyColor;
      t.alpha = keyed ? 0 : 255;
    }
  }
  if (s->id == SURFACE_OFFSCREEN_ID && s->markMap != nullptr) {
    t.marks = s->markMap;
    t.markRow = s->markRowLength;
    t.markColumns = std::min<int64_t>(s->markRowLength, s->width);
    t.markRows = s->height;
    t.mark = mark;
  }
  return t;
}

template <uint32_t Bytes, uint16_t Rop>
inline void CombineOne(uint8_t* at, const uint8_t* colour) {
  for (uint32_t b = 0; b < Bytes; ++b) {
    if constexpr (Rop == ROP_COPY) {
      at[b] = colour[b];
    } else if constexpr (Rop == ROP_AND) {
      at[b] = static_cast<uint8_t>(at[b] & colour[b]);
    } else if constexpr (Rop == ROP_OR) {
      at[b] = static_cast<uint8_t>(at[b] | colour[b]);
    } else {
      at[b] = static_cast<uint8_t>(at[b] ^ colour[b]);
    }
  }
}

// For each byte of bitmap bits, the eight pixels of Bytes bytes each that it covers as
// Bytes words in memory order: all ones where the bit is set (bit 7 is the leftmost).
template <uint32_t Bytes>
struct Spread {
  uint64_t word[256][Bytes] = {};
};

template <uint32_t Bytes>
constexpr Spread<Bytes> MakeSpread() {
  Spread<Bytes> s;
  for (uint32_t bits = 0; bits < 256; ++bits) {
    for (uint32_t pixel = 0; pixel < 8; ++pixel) {
      if (((bits >> (7 - pixel)) & 1u) == 0) {
        continue;
      }
      for (uint32_t b = 0; b < Bytes; ++b) {
        const uint32_t at = pixel * Bytes + b;
        s.word[bits][at / 8] |= uint64_t{0xFF} << (8 * (at % 8));
      }
    }
  }
  return s;
}

constexpr Spread<1> kSpread1 = MakeSpread<1>();
constexpr Spread<2> kSpread2 = MakeSpread<2>();
constexpr Spread<3> kSpread3 = MakeSpread<3>();

template <uint32_t Bytes>
constexpr const Spread<Bytes>& SpreadOf() {
  if constexpr (Bytes == 1) {
    return kSpread1;
  } else if constexpr (Bytes == 2) {
    return kSpread2;
  } else {
    return kSpread3;
  }
}

// Eight values of Bytes bytes each, repeated, as Bytes words in memory order.
template <uint32_t Bytes>
void Repeat(const uint8_t* value, uint64_t* words) {
  uint8_t eight[8 * Bytes];
  for (uint32_t i = 0; i < 8 * Bytes; ++i) {
    eight[i] = value[i % Bytes];
  }
  std::memcpy(words, eight, sizeof(eight));
}

// The eight values at `at` whose bits are set, combined with the repeated value as
// eight single writes would: the unset ones are stored back as they were.
template <uint32_t Bytes, uint16_t Rop>
inline void CombineEight(uint8_t* at, uint32_t bits, const uint64_t* value) {
  const uint64_t* mask = SpreadOf<Bytes>().word[bits];
  for (uint32_t j = 0; j < Bytes; ++j) {
    uint64_t v;
    std::memcpy(&v, at + 8 * j, sizeof(v));
    const uint64_t m = mask[j];
    if constexpr (Rop == ROP_COPY) {
      v = (v & ~m) | (value[j] & m);
    } else if constexpr (Rop == ROP_AND) {
      v &= value[j] | ~m;
    } else if constexpr (Rop == ROP_OR) {
      v |= value[j] & m;
    } else {
      v ^= value[j] & m;
    }
    std::memcpy(at + 8 * j, &v, sizeof(v));
  }
}

// Calls eight(column, bits) for each bitmap byte of the row whose eight columns all lie
// in [lo, hi) and one(column) for every set bit of a byte cut by lo or hi.
template <typename EightFn, typename OneFn>
inline void ForEachByte(const uint8_t* row, int64_t lo, int64_t hi, EightFn&& eight,
                        OneFn&& one) {
  if (lo >= hi) {
    return;
  }
  for (int64_t k = lo >> 3; k <= (hi - 1) >> 3; ++k) {
    const int64_t base = k * 8;
    uint32_t bits = row[k];
    if (bits == 0) {
      continue;
    }
    if (base >= lo && base + 8 <= hi) {
      eight(base, bits);
      continue;
    }
    if (lo > base) {
      bits &= 0xFFu >> (lo - base);
    }
    if (hi < base + 8) {
      bits &= 0xFFu << (base + 8 - hi);
    }
    while (bits != 0) {
      const int32_t i = __builtin_clz(bits) - 24;
      bits &= ~(0x80u >> i);
      one(base + i);
    }
  }
}

// True when some bit of the row within [first, end) is set.
inline bool AnyBit(const uint8_t* row, int32_t first, int32_t end) {
  for (int32_t k = first >> 3; k <= (end - 1) >> 3; ++k) {
    uint32_t bits = row[k];
    if (first > k * 8) {
      bits &= 0xFFu >> (first - k * 8);
    }
    if (end < k * 8 + 8) {
      bits &= 0xFFu << (k * 8 + 8 - end);
    }
    if ((bits & 0xFFu) != 0) {
      return true;
    }
  }
  return false;
}

// True when some bit of the window is set. The pixels go eight at a time, one bitmap
// byte each, stored back whole where not every bit is set.
template <uint32_t Bytes, uint16_t Rop>
bool DrawRows(const Target& t, const GlyphBitsWindow& w) {
  uint64_t colour[Bytes == 0 ? 1 : Bytes] = {};
  if constexpr (Bytes != 0) {
    Repeat<Bytes>(t.colour, colour);
  }
  uint64_t alpha = 0;
  Repeat<1>(&t.alpha, &alpha);
  uint64_t mark = 0;
  Repeat<1>(&t.mark, &mark);
  // Bitmap columns whose pixels, and whose marks, lie on the surface.
  const int64_t pixelLo = std::max<int64_t>(w.firstColumn, -int64_t{w.shiftX});
  const int64_t pixelHi = std::min<int64_t>(w.endColumn, t.width - w.shiftX);
  const int64_t markLo = pixelLo;
  const int64_t markHi = std::min<int64_t>(w.endColumn, t.markColumns - w.shiftX);
  bool any = false;
  for (int32_t r = w.firstRow; r < w.endRow; ++r) {
    const int64_t y = int64_t{r} + w.shiftY;
    const uint8_t* bits = w.bitmap + static_cast<size_t>(r) * w.rowBytes;
    if (!any) {
      any = AnyBit(bits, w.firstColumn, w.endColumn);
    }
    if constexpr (Bytes != 0) {
      if (y >= 0 && y < t.height) {
        // Bitmap column c lands on device column c + shiftX.
        const ptrdiff_t pixelAt = y * static_cast<ptrdiff_t>(t.stride) + ptrdiff_t{w.shiftX} * Bytes;
        if (t.plane != nullptr) {
          const ptrdiff_t planeAt = y * static_cast<ptrdiff_t>(t.planeWidth) + w.shiftX;
          ForEachByte(
              bits, pixelLo, pixelHi,
              [&](int64_t c, uint32_t eight) {
                CombineEight<Bytes, Rop>(t.pixels + pixelAt + c * Bytes, eight, colour);
                CombineEight<1, ROP_COPY>(t.plane + planeAt + c, eight, &alpha);
              },
              [&](int64_t c) {
                CombineOne<Bytes, Rop>(t.pixels + pixelAt + c * Bytes, t.colour);
                t.plane[planeAt + c] = t.alpha;
              });
        } else {
          ForEachByte(
              bits, pixelLo, pixelHi,
              [&](int64_t c, uint32_t eight) {
                CombineEight<Bytes, Rop>(t.pixels + pixelAt + c * Bytes, eight, colour);
              },
              [&](int64_t c) { CombineOne<Bytes, Rop>(t.pixels + pixelAt + c * Bytes, t.colour); });
        }
      }
    }
    if (t.marks != nullptr && y >= 0 && y < t.markRows) {
      const ptrdiff_t markAt = y * static_cast<ptrdiff_t>(t.markRow) + w.shiftX;
      ForEachByte(
          bits, markLo, markHi,
          [&](int64_t c, uint32_t eight) {
            CombineEight<1, ROP_COPY>(t.marks + markAt + c, eight, &mark);
          },
          [&](int64_t c) { t.marks[markAt + c] = t.mark; });
    }
  }
  return any;
}

template <uint32_t Bytes>
bool DrawRowsRop(const Target& t, const GlyphBitsWindow& w, uint16_t rop) {
  switch (rop) {
    case ROP_COPY:
      return DrawRows<Bytes, ROP_COPY>(t, w);
    case ROP_AND:
      return DrawRows<Bytes, ROP_AND>(t, w);
    case ROP_OR:
      return DrawRows<Bytes, ROP_OR>(t, w);
    default:
      return DrawRows<Bytes, ROP_XOR>(t, w);
  }
}

}  // namespace

bool PortGlyphRowsDraw(Surface* s, const GlyphBitsWindow& window, uint32_t colour,
                       uint16_t rop, uint8_t mark) {
  if (!PortSurfaceIsOwn(s) || s->ops.PutPixel != &Surface_PutPixel) {
    return false;
  }
  if (window.bitmap == nullptr || window.firstColumn >= window.endColumn ||
      window.firstRow >= window.endRow) {
    return true;
  }
  const Target t = TargetOf(s, colour, rop, mark);
  bool any = false;
  if (t.pixels == nullptr) {
    any = DrawRows<0, ROP_COPY>(t, window);
  } else if (s->bitsPerPixel == 8) {
    any = DrawRowsRop<1>(t, window, rop);
  } else if (s->bitsPerPixel == 16) {
    any = DrawRowsRop<2>(t, window, rop);
  } else {
    any = DrawRowsRop<3>(t, window, rop);
  }
  // The slot sets the drawn flag for every set pixel, on the surface or not.
  if (any) {
    PortDisplaySetDrawn();
  }
  return true;
}
