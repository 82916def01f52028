#include "engine/port/port_glyph_rows.h"

#include <algorithm>
#include <cstring>

namespace {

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
inline void CombineRun(uint8_t* at, size_t count, const uint8_t* colour) {
  for (size_t i = 0; i < count; ++i, at += Bytes) {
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
}

// Calls run(start, end) for every run of set bits of the row within [first, end).
template <typename RunFn>
inline void ForEachRun(const uint8_t* row, int32_t first, int32_t end, RunFn&& run) {
  int32_t c = first;
  while (c < end) {
    // The byte's bits from c on, at the top of the low byte.
    const uint32_t rest = (static_cast<uint32_t>(row[c >> 3]) << (c & 7)) & 0xFFu;
    if (rest == 0) {
      c = (c | 7) + 1;
      continue;
    }
    c += __builtin_clz(rest) - 24;
    if (c >= end) {
      return;
    }
    const int32_t start = c;
    while (c < end) {
      if ((c & 7) == 0 && c + 8 <= end && row[c >> 3] == 0xFF) {
        c += 8;
      } else if (((row[c >> 3] >> (7 - (c & 7))) & 1u) != 0) {
        ++c;
      } else {
        break;
      }
    }
    run(start, c);
  }
}

// True when some bit of the window is set.
template <uint32_t Bytes, uint16_t Rop>
bool DrawRows(const Target& t, const GlyphBitsWindow& w) {
  bool any = false;
  for (int32_t r = w.firstRow; r < w.endRow; ++r) {
    const int64_t y = int64_t{r} + w.shiftY;
    const uint8_t* bits = w.bitmap + static_cast<size_t>(r) * w.rowBytes;
    const bool pixelRow = Bytes != 0 && y >= 0 && y < t.height;
    const bool markRow = t.marks != nullptr && y >= 0 && y < t.markRows;
    if (!pixelRow && !markRow) {
      if (!any) {
        ForEachRun(bits, w.firstColumn, w.endColumn, [&any](int32_t, int32_t) { any = true; });
      }
      continue;
    }
    const auto row = static_cast<size_t>(y);
    ForEachRun(bits, w.firstColumn, w.endColumn, [&](int32_t start, int32_t end) {
      any = true;
      const int64_t left = int64_t{start} + w.shiftX;
      const int64_t right = int64_t{end} + w.shiftX;  // one past
      if constexpr (Bytes != 0) {
        if (pixelRow) {
          const int64_t a = std::max<int64_t>(left, 0);
          const int64_t b = std::min<int64_t>(right, t.width);
          if (a < b) {
            const auto col = static_cast<size_t>(a);
            const auto count = static_cast<size_t>(b - a);
            CombineRun<Bytes, Rop>(t.pixels + row * t.stride + col * Bytes, count, t.colour);
            if (t.plane != nullptr) {
              std::memset(t.plane + row * t.planeWidth + col, t.alpha, count);
            }
          }
        }
      }
      if (markRow) {
        const int64_t a = std::max<int64_t>(left, 0);
        const int64_t b = std::min<int64_t>(right, t.markColumns);
        if (a < b) {
          std::memset(t.marks + row * t.markRow + static_cast<size_t>(a), t.mark,
                      static_cast<size_t>(b - a));
        }
      }
    });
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
