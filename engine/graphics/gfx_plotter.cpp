/*
 * Writes the pixels of one shape straight into the port's pixel memory instead of calling the
 * surface's slots. Plotter captures the target (pixel bytes, colour bytes, raster op, optional
 * alpha plane) and an off-screen surface's mark map once. SpanFiller and LineWriter each build a
 * Plotter and keep it only when the target is direct, then pick a template instance by pixel size,
 * raster op, direction and side writes, so the inner loops never branch on those. The Plotter's
 * destructor sets the display's drawn flag once when anything was written directly.
 */
#include "engine/graphics/gfx_plotter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_raster_prims.h"
#include "engine/port/port_rows.h"

namespace {

// Copy packs colour bytes 0, 1 and 2 into one value, byte 0 lowest, for FillPixels; the other ops
// combine each of the Bytes bytes of every pixel with the matching colour byte.
template <uint32_t Bytes, uint16_t Rop>
void FillRun(uint8_t* at, size_t n, const uint8_t* colour) {
  if constexpr (Rop == ROP_COPY) {
    const uint32_t v = colour[0] | static_cast<uint32_t>(colour[1]) << 8 |
                       static_cast<uint32_t>(colour[2]) << 16;
    portrows::FillPixels<Bytes>(at, v, n);
  } else {
    for (size_t k = 0; k < n; ++k, at += Bytes) {
      for (uint32_t i = 0; i < Bytes; ++i) {
        if constexpr (Rop == ROP_AND) {
          at[i] = static_cast<uint8_t>(at[i] & colour[i]);
        } else if constexpr (Rop == ROP_OR) {
          at[i] = static_cast<uint8_t>(at[i] | colour[i]);
        } else {
          at[i] = static_cast<uint8_t>(at[i] ^ colour[i]);
        }
      }
    }
  }
}

// Turns a run-time raster op into a template instance; any op other than copy, and or or is
// written as XOR.
template <uint32_t Bytes>
void FillRunRop(uint16_t rop, uint8_t* at, size_t n, const uint8_t* colour) {
  switch (rop) {
    case ROP_COPY: FillRun<Bytes, ROP_COPY>(at, n, colour); break;
    case ROP_AND: FillRun<Bytes, ROP_AND>(at, n, colour); break;
    case ROP_OR: FillRun<Bytes, ROP_OR>(at, n, colour); break;
    default: FillRun<Bytes, ROP_XOR>(at, n, colour); break;
  }
}

// n bytes from at of p, a value whose bytes repeat every 1 or 2 bytes: whole blocks,
// then one block ending at the end that may overlap the one before. Shapes' rows are
// short and of every length, so there is no tail of small steps to branch through.
inline void FillRepeating(uint8_t* at, uint64_t p, size_t n) {
  // Each store writes the 8 bytes of p in memory order, so a block lands whole as long as it
  // starts on a repeat boundary.
  auto store8 = [p](uint8_t* to) { std::memcpy(to, &p, 8); };
  // For n = 40 the loop fills bytes 0..31, then the last two blocks fill 24..31 and 32..39; for n
  // = 20 the loop is skipped, 0..15 is written, then 4..11 and 12..19.
  if (n >= 16) {
    uint8_t* const end = at + n;
    for (; end - at >= 32; at += 32) {
      store8(at);
      store8(at + 8);
      store8(at + 16);
      store8(at + 24);
    }
    // With 17 to 31 bytes left, the two closing blocks reach back only 16 bytes, so the first 16
    // are written here.
    if (end - at > 16) {
      store8(at);
      store8(at + 8);
    }
    store8(end - 16);
    store8(end - 8);
  } else if (n >= 8) {
    store8(at);
    store8(at + n - 8);
  } else if (n >= 4) {
    const auto v = static_cast<uint32_t>(p);
    std::memcpy(at, &v, 4);
    std::memcpy(at + n - 4, &v, 4);
  } else if (n >= 2) {
    const auto v = static_cast<uint16_t>(p);
    std::memcpy(at, &v, 2);
    std::memcpy(at + n - 2, &v, 2);
  } else if (n == 1) {
    *at = static_cast<uint8_t>(p);
  }
}

template <uint32_t Bytes, uint16_t Rop, bool Plane>
void SpanRun(const PortPixelTarget& t, size_t column, size_t row, size_t n) {
  uint8_t* at = t.pixels + row * t.stride + column * Bytes;
  if constexpr (Rop == ROP_COPY && Bytes == 1) {
    // The multiplication repeats the one colour byte in all eight bytes.
    FillRepeating(at, t.colour[0] * 0x0101010101010101ull, n);
  } else if constexpr (Rop == ROP_COPY && Bytes == 2) {
    // Every block starts an even number of bytes from at: the pixels stay whole.
    const uint64_t pair = t.colour[0] | static_cast<uint64_t>(t.colour[1]) << 8;
    // The byte count is 2 * n and every block offset is even, so each 2-byte pixel keeps its byte
    // order.
    FillRepeating(at, pair * 0x0001000100010001ull, 2 * n);
  } else {
    FillRun<Bytes, Rop>(at, n, t.colour);
  }
  // The plane holds one byte per pixel, planeWidth bytes per row, addressed by the same column and
  // row.
  if constexpr (Plane) {
    FillRepeating(t.plane + row * t.planeWidth + column, t.alpha * 0x0101010101010101ull, n);
  }
}

template <uint32_t Bytes, uint16_t Rop>
gfx::SpanFiller::RunFn SpanRunWithPlane(const PortPixelTarget& t) {
  // Decided once per shape, so a run never tests for the plane.
  if (t.plane != nullptr) {
    return &SpanRun<Bytes, Rop, true>;
  }
  return &SpanRun<Bytes, Rop, false>;
}

// The span writer for the target, chosen once per shape.
template <uint32_t Bytes>
gfx::SpanFiller::RunFn SpanRunFor(const PortPixelTarget& t) {
  switch (t.rop) {
    case ROP_COPY: return SpanRunWithPlane<Bytes, ROP_COPY>(t);
    case ROP_AND: return SpanRunWithPlane<Bytes, ROP_AND>(t);
    case ROP_OR: return SpanRunWithPlane<Bytes, ROP_OR>(t);
    default: return SpanRunWithPlane<Bytes, ROP_XOR>(t);
  }
}

// Chosen per walk by WalkBeside; only one of the plane and the mark map is written in a given
// walk.
enum class Beside { kNothing, kPlane, kMarks };  // what each pixel also writes

// The Bresenham walk of a line that lies within the surface: offsets follow the
// steps, so a pixel costs no multiplication and no bounds test.
template <uint32_t Bytes, uint16_t Rop, bool Steep, Beside Also>
void WalkSteps(const gfx::Plotter& k, const gfx::LineWalk& w) {
  const PortPixelTarget& t = k.Target();
  const auto stride = static_cast<ptrdiff_t>(t.stride);
  const ptrdiff_t pixelMajor = Steep ? stride : ptrdiff_t{Bytes};
  // Example: 3-byte pixels, stride 1920, steep, minorStep -1 give a major step of 1920 bytes and a
  // minor step of -3.
  const ptrdiff_t pixelMinor = Steep ? w.minorStep * ptrdiff_t{Bytes} : w.minorStep * stride;
  const auto planeWidth = static_cast<ptrdiff_t>(t.planeWidth);
  const ptrdiff_t planeMajor = Steep ? planeWidth : 1;
  const ptrdiff_t planeMinor = Steep ? w.minorStep : w.minorStep * planeWidth;
  // Locals: a pixel store could otherwise be taken to change the target's fields.
  uint8_t colour[3];
  std::memcpy(colour, t.colour, sizeof(colour));
  const uint8_t alpha = t.alpha;
  uint8_t* at = t.pixels + static_cast<ptrdiff_t>(w.y) * stride + w.x * ptrdiff_t{Bytes};
  uint8_t* plane = nullptr;
  if constexpr (Also == Beside::kPlane) {
    plane = t.plane + static_cast<ptrdiff_t>(w.y) * planeWidth + w.x;
  }
  // x and y are kept only so the mark walk can check each mark against the map's bounds.
  int32_t x = w.x;
  int32_t y = w.y;
  int32_t error = w.error;
  const int32_t add = w.add;
  const int32_t sub = w.sub;
  const int32_t minorStep = w.minorStep;
  // Example: add 2, sub 8, error -4 gives error -2, 0 (minor step, then -8), -6, -4, -2, 0: the
  // minor coordinate moves once every four pixels.
  for (int64_t n = w.count; n > 0; --n) {
    gfx::CombinePixel<Bytes, Rop>(at, colour);
    if constexpr (Also == Beside::kPlane) {
      *plane = alpha;
      plane += planeMajor;
    }
    if constexpr (Also == Beside::kMarks) {
      // The casts send negative coordinates past the bound, and the map may be narrower than the
      // surface, so each mark is tested.
      if (static_cast<uint32_t>(x) < k.MarkColumns() && static_cast<uint32_t>(y) < k.MarkRows()) {
        k.Marks()[static_cast<size_t>(y) * k.MarkStride() + static_cast<size_t>(x)] = MARK_DRAWN;
      }
      (Steep ? y : x) += 1;
    }
    // The mark walk moves its major coordinate just above; the pointer moves here for every
    // variant.
    at += pixelMajor;
    error += add;
    if (error >= 0) {
      at += pixelMinor;
      if constexpr (Also == Beside::kPlane) {
        plane += planeMinor;
      }
      if constexpr (Also == Beside::kMarks) {
        (Steep ? x : y) += minorStep;
      }
      error -= sub;
    }
  }
}

template <uint32_t Bytes, uint16_t Rop, bool Steep>
void WalkBeside(const gfx::Plotter& k, const gfx::LineWalk& w) {
  // A surface with a mark map takes the mark walk, which writes no plane bytes; the plane walk is
  // taken only without one.
  if (k.Marks() != nullptr) {
    WalkSteps<Bytes, Rop, Steep, Beside::kMarks>(k, w);
  } else if (k.Target().plane != nullptr) {
    WalkSteps<Bytes, Rop, Steep, Beside::kPlane>(k, w);
  } else {
    WalkSteps<Bytes, Rop, Steep, Beside::kNothing>(k, w);
  }
}

template <uint32_t Bytes, uint16_t Rop>
void WalkAxis(const gfx::Plotter& k, const gfx::LineWalk& w) {
  if (w.steep) {
    WalkBeside<Bytes, Rop, true>(k, w);
  } else {
    WalkBeside<Bytes, Rop, false>(k, w);
  }
}

template <uint32_t Bytes>
void WalkRop(const gfx::Plotter& k, const gfx::LineWalk& w) {
  switch (k.Target().rop) {
    case ROP_COPY: WalkAxis<Bytes, ROP_COPY>(k, w); break;
    case ROP_AND: WalkAxis<Bytes, ROP_AND>(k, w); break;
    case ROP_OR: WalkAxis<Bytes, ROP_OR>(k, w); break;
    default: WalkAxis<Bytes, ROP_XOR>(k, w); break;
  }
}

}  // namespace

namespace gfx {

// With a null surface direct_ stays false and every Put reaches SlotPut, which then does nothing.
Plotter::Plotter(DrawContext* dc, Surface* s, uint32_t colour, uint16_t rop)
    : dc_(dc), s_(s), colourValue_(colour), ropValue_(rop) {
  if (s == nullptr) {
    return;
  }
  // PortPixelTargetFor fills t_; a nonzero result means pixels are written here rather than
  // through the slot.
  direct_ = PortPixelTargetFor(s, colour, rop, &t_) != 0;
  if (s->id == SURFACE_OFFSCREEN_ID && s->markMap != nullptr) {
    marks_ = s->markMap;
    markStride_ = s->markRowLength;
    // Columns are the smaller of row length and width, so a mark never runs into the next row of
    // the map.
    markColumns_ = static_cast<uint32_t>(std::min<int32_t>(s->markRowLength, s->width));
    markRows_ = s->height;
  }
}

Plotter::~Plotter() {
  // Every slot call would have set the drawn flag.
  if (direct_ && plotted_) {
    PortDisplaySetDrawn();
  }
}

void Plotter::SlotPut(int32_t x, int32_t y) {
  if (s_ != nullptr && s_->ops.PutPixel != nullptr) {
    s_->ops.PutPixel(dc_, s_, x, y, colourValue_, ropValue_);
  }
}

SpanFiller::SpanFiller(DrawContext* dc, uint32_t colour, uint16_t rop) {
  Surface* s = dc != nullptr ? dc->targetSurface : nullptr;
  // COLOR_NONE disables the filler, as for pattern fills; run_ then stays null and Fill returns
  // false, sending the caller to RasterSolidFill.
  if (s == nullptr || colour == COLOR_NONE || s->ops.FillRect != &Surface_FillRect) {
    return;
  }
  plotter_.emplace(dc, s, colour, rop);
  const PortPixelTarget& t = plotter_->Target();
  // A target that is not direct, or has no pixel memory, drops the plotter and leaves run_ null.
  if (!plotter_->Direct() || t.pixels == nullptr) {
    plotter_.reset();
    return;
  }
  s_ = s;
  width_ = t.width;
  height_ = t.height;
  // Any pixel size other than 1 or 2 is written as 3 bytes.
  switch (t.bytes) {
    case 1: run_ = SpanRunFor<1>(t); break;
    case 2: run_ = SpanRunFor<2>(t); break;
    default: run_ = SpanRunFor<3>(t); break;
  }
}

void SpanFiller::Mark(int64_t x, int64_t y, size_t n) {
  // Fill has already held x and y within the surface's width and height, so the narrowing keeps
  // their values.
  RasterMarkRun(s_, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(n));
}

}  // namespace gfx

namespace gfx {

LineWriter::LineWriter(DrawContext* dc, uint32_t colour, uint16_t rop) {
  Surface* s = dc != nullptr ? dc->targetSurface : nullptr;
  if (s == nullptr || s->ops.Line != &Surface_Line) {
    return;
  }
  plotter_.emplace(dc, s, colour, rop);
  const PortPixelTarget& t = plotter_->Target();
  // Only 1- to 3-byte pixels have walk instances; any other size falls back to the slot.
  if (!plotter_->Direct() || t.pixels == nullptr || t.bytes < 1 || t.bytes > 3) {
    plotter_.reset();
    return;
  }
  direct_ = true;
  const Rect& clip = dc->clip;
  auto cut = [](int32_t v, int32_t lo, int32_t hi) {
    return static_cast<int16_t>(std::clamp(v, lo, hi));
  };
  // An empty surface leaves bounds that hold nothing (right below left).
  bounds_.left = cut(clip.left, 0, INT16_MAX);
  bounds_.top = cut(clip.top, 0, INT16_MAX);
  // Example: clip right 800 on a 640-wide surface gives 639; a width of 0 gives -1, right of left
  // 0, an empty range.
  bounds_.right = cut(std::min<int32_t>(clip.right, t.width - 1), -1, INT16_MAX);
  bounds_.bottom = cut(std::min<int32_t>(clip.bottom, t.height - 1), -1, INT16_MAX);
}

void LineWriter::Walk(const LineWalk& w) {
  // A walk of no pixels writes nothing and does not set the drawn flag; callers use NoteDrawn for
  // that.
  if (!direct_ || w.count < 1) {
    return;
  }
  plotter_->NotePlotted();
  const Plotter& k = *plotter_;
  const PortPixelTarget& t = k.Target();
  // A shallow walk with add 0 is written as one run of count pixels along row y, with its plane
  // bytes and marks in bulk.
  if (!w.steep && w.add == 0) {  // horizontal: one run, as the slot writes it
    const auto row = static_cast<size_t>(w.y);
    const auto column = static_cast<size_t>(w.x);
    const auto n = static_cast<size_t>(w.count);
    uint8_t* at = t.pixels + row * t.stride + column * t.bytes;
    switch (t.bytes) {
      case 1: FillRunRop<1>(t.rop, at, n, t.colour); break;
      case 2: FillRunRop<2>(t.rop, at, n, t.colour); break;
      default: FillRunRop<3>(t.rop, at, n, t.colour); break;
    }
    if (t.plane != nullptr) {
      portrows::FillPlane(t.plane + row * t.planeWidth + column, t.alpha, n);
    }
    // The mark run is cut to the map: column 630, n 20 and 640 mark columns mark 10 bytes.
    if (k.Marks() != nullptr && row < k.MarkRows() && column < k.MarkColumns()) {
      std::memset(k.Marks() + row * k.MarkStride() + column, MARK_DRAWN,
                  std::min<size_t>(n, k.MarkColumns() - column));
    }
    return;
  }
  // Every other walk goes through WalkRop, WalkAxis and WalkBeside to a WalkSteps instance chosen
  // for this target.
  switch (t.bytes) {
    case 1: WalkRop<1>(k, w); break;
    case 2: WalkRop<2>(k, w); break;
    default: WalkRop<3>(k, w); break;
  }
}

}  // namespace gfx
