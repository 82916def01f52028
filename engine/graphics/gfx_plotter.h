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

// One pixel of Bytes bytes combined with the colour's bytes by the raster op.
template <uint32_t Bytes, uint16_t Rop>
inline void CombinePixel(uint8_t* at, const uint8_t* colour) {
  for (uint32_t i = 0; i < Bytes; ++i) {
    if constexpr (Rop == ROP_COPY) {
      at[i] = colour[i];
    } else if constexpr (Rop == ROP_AND) {
      at[i] = static_cast<uint8_t>(at[i] & colour[i]);
    } else if constexpr (Rop == ROP_OR) {
      at[i] = static_cast<uint8_t>(at[i] | colour[i]);
    } else {
      at[i] = static_cast<uint8_t>(at[i] ^ colour[i]);
    }
  }
}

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
  bool Fill(int64_t x1, int64_t x2, int64_t y) {
    if (run_ == nullptr || x1 < 0 || x2 >= width_ || x1 > x2 || y < 0 || y >= height_) {
      return false;
    }
    // The fill slot sets the drawn flag.
    plotter_->NotePlotted();
    const auto n = static_cast<size_t>(x2 - x1 + 1);
    run_(plotter_->Target(), static_cast<size_t>(x1), static_cast<size_t>(y), n);
    if (plotter_->Marks() != nullptr) {
      Mark(x1, y, n);
    }
    return true;
  }

  // Writes n pixels and their plane bytes from (column, row).
  using RunFn = void (*)(const PortPixelTarget& t, size_t column, size_t row, size_t n);

 private:
  void Mark(int64_t x, int64_t y, size_t n);

  Surface* s_ = nullptr;
  std::optional<Plotter> plotter_;
  RunFn run_ = nullptr;  // for the target's pixel size, raster op and plane; null: not direct
  int64_t width_ = 0;
  int64_t height_ = 0;
};

// A thin line as steps along its major axis (x, or y when steep): count pixels from
// (x, y); the major coordinate grows by 1 a step, and after each pixel error grows by add
// and, once it reaches 0, the minor coordinate moves by minorStep and error loses sub.
struct LineWalk {
  bool steep = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t minorStep = 0;
  int32_t error = 0;
  int32_t add = 0;
  int32_t sub = 0;
  int64_t count = 0;
};

// Thin lines written as the Line slot writes them, past the slot, set up once per line:
// only on the port's own surfaces whose Line and PutPixel slots are the port's own.
class LineWriter {
 public:
  LineWriter(DrawContext* dc, uint32_t colour, uint16_t rop);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  bool Direct() const { return direct_; }
  // Where pixels land: the context's clip cut to the surface.
  const Rect& Bounds() const { return bounds_; }
  // Sets the drawn flag, as a slot call would, also when the walk lands nowhere.
  void NoteDrawn() { plotter_->NotePlotted(); }
  // The walk's pixels with their plane bytes and marks; each lies within Bounds().
  void Walk(const LineWalk& w);

 private:
  std::optional<Plotter> plotter_;
  bool direct_ = false;
  Rect bounds_{};
};

}  // namespace gfx
