#include "engine/graphics/gfx_plotter.h"

#include <algorithm>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_raster_prims.h"
#include "engine/port/port_rows.h"

namespace {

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

template <uint32_t Bytes>
void FillRunRop(uint16_t rop, uint8_t* at, size_t n, const uint8_t* colour) {
  switch (rop) {
    case ROP_COPY:
      FillRun<Bytes, ROP_COPY>(at, n, colour);
      break;
    case ROP_AND:
      FillRun<Bytes, ROP_AND>(at, n, colour);
      break;
    case ROP_OR:
      FillRun<Bytes, ROP_OR>(at, n, colour);
      break;
    default:
      FillRun<Bytes, ROP_XOR>(at, n, colour);
      break;
  }
}

}  // namespace

namespace gfx {

Plotter::Plotter(DrawContext* dc, Surface* s, uint32_t colour, uint16_t rop)
    : dc_(dc), s_(s), colourValue_(colour), ropValue_(rop) {
  if (s == nullptr) {
    return;
  }
  direct_ = PortPixelTargetFor(s, colour, rop, &t_) != 0;
  if (s->id == SURFACE_OFFSCREEN_ID && s->markMap != nullptr) {
    marks_ = s->markMap;
    markStride_ = s->markRowLength;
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
  if (s == nullptr || colour == COLOR_NONE || s->ops.FillRect != &Surface_FillRect) {
    return;
  }
  plotter_.emplace(dc, s, colour, rop);
  if (!plotter_->Direct()) {
    plotter_.reset();
    return;
  }
  s_ = s;
}

bool SpanFiller::Fill(int64_t x1, int64_t x2, int64_t y) {
  if (!plotter_.has_value()) {
    return false;
  }
  const PortPixelTarget& t = plotter_->Target();
  if (t.pixels == nullptr || x1 < 0 || x2 >= t.width || x1 > x2 || y < 0 || y >= t.height) {
    return false;
  }
  // The fill slot sets the drawn flag.
  plotter_->NotePlotted();
  const auto row = static_cast<size_t>(y);
  const auto column = static_cast<size_t>(x1);
  const auto n = static_cast<size_t>(x2 - x1 + 1);
  uint8_t* at = t.pixels + row * t.stride + column * t.bytes;
  switch (t.bytes) {
    case 1:
      FillRunRop<1>(t.rop, at, n, t.colour);
      break;
    case 2:
      FillRunRop<2>(t.rop, at, n, t.colour);
      break;
    default:
      FillRunRop<3>(t.rop, at, n, t.colour);
      break;
  }
  if (t.plane != nullptr) {
    portrows::FillPlane(t.plane + row * t.planeWidth + column, t.alpha, n);
  }
  RasterMarkRun(s_, static_cast<int32_t>(x1), static_cast<int32_t>(y), static_cast<int32_t>(n));
  return true;
}

}  // namespace gfx
