// The shape plotter: the pixels of one shape in one colour and raster op, set up once.
// On the port's own surfaces it writes the pixel and the alpha-plane byte itself, as
// the PutPixel slot would; on every other surface it calls the slot for each pixel.
// Either way it marks the off-screen surfaces' mark maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/port/port_surface.h"

struct DrawContext;

namespace gfx {

class Plotter {
 public:
  Plotter(DrawContext* dc, Surface* s, uint32_t colour, uint16_t rop);
  ~Plotter();
  Plotter(const Plotter&) = delete;
  Plotter& operator=(const Plotter&) = delete;

  // The pixel (x, y) in the colour, and mark in the mark map (when the surface has one).
  void Plot(int32_t x, int32_t y, uint8_t mark) {
    Put(x, y);
    if (marks_ != nullptr && static_cast<uint32_t>(x) < markColumns_ &&
        static_cast<uint32_t>(y) < markRows_) {
      marks_[static_cast<size_t>(y) * markStride_ + static_cast<size_t>(x)] = mark;
    }
  }

  // The pixel alone, for callers that mark whole runs themselves.
  void Put(int32_t x, int32_t y) {
    if (!direct_) {
      SlotPut(x, y);
      return;
    }
    plotted_ = true;
    if (static_cast<uint32_t>(x) < static_cast<uint32_t>(t_.width) &&
        static_cast<uint32_t>(y) < static_cast<uint32_t>(t_.height) && t_.pixels != nullptr) {
      const auto col = static_cast<size_t>(x);
      const auto row = static_cast<size_t>(y);
      Combine(t_.pixels + row * t_.stride + col * t_.bytes);
      if (t_.plane != nullptr) {
        t_.plane[row * t_.planeWidth + col] = t_.alpha;
      }
    }
  }

  // True when the pixels are written here, not through the slot.
  bool Direct() const { return direct_; }
  const PortPixelTarget& Target() const { return t_; }
  // Tells the plotter that pixels were written through Target() directly.
  void NotePlotted() { plotted_ = true; }
  // The off-screen surface's mark map and its bounds (null when it has none).
  uint8_t* Marks() const { return marks_; }
  size_t MarkStride() const { return markStride_; }
  uint32_t MarkColumns() const { return markColumns_; }
  uint32_t MarkRows() const { return markRows_; }

 private:
  void SlotPut(int32_t x, int32_t y);

  void Combine(uint8_t* at) const {
    const uint32_t n = t_.bytes;
    switch (t_.rop) {
      case ROP_COPY:
        for (uint32_t i = 0; i < n; ++i) at[i] = t_.colour[i];
        break;
      case ROP_AND:
        for (uint32_t i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(at[i] & t_.colour[i]);
        break;
      case ROP_OR:
        for (uint32_t i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(at[i] | t_.colour[i]);
        break;
      default:
        for (uint32_t i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(at[i] ^ t_.colour[i]);
        break;
    }
  }

  DrawContext* dc_ = nullptr;
  Surface* s_ = nullptr;
  uint32_t colourValue_ = 0;
  uint16_t ropValue_ = 0;
  bool direct_ = false;
  bool plotted_ = false;
  PortPixelTarget t_;
  uint8_t* marks_ = nullptr;  // the off-screen surface's mark map, else null
  size_t markStride_ = 0;
  uint32_t markColumns_ = 0;
  uint32_t markRows_ = 0;
};

// Solid rows of one colour written as the fill slot writes them, past the slot, set up
// once per shape: only on the port's own surfaces whose fill and pixel slots are the
// port's own (the fill slot's rows are the pixel slot's pixels there).
class SpanFiller {
 public:
  SpanFiller(DrawContext* dc, uint32_t colour, uint16_t rop);
  SpanFiller(const SpanFiller&) = delete;
  SpanFiller& operator=(const SpanFiller&) = delete;

  // Row y from x1 to x2, already cut to the clip, with its marks, as
  // RasterSolidFill(x1, y, x2, y) writes it; false, writing nothing, where the caller
  // must make that call itself.
  bool Fill(int64_t x1, int64_t x2, int64_t y);

 private:
  Surface* s_ = nullptr;
  std::optional<Plotter> plotter_;
};

}  // namespace gfx
