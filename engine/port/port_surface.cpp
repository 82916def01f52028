/*
 * Keeps the port's own surfaces in static records: PORT_LAYER_COUNT screen-sized layers, each with
 * an optional byte-per-pixel alpha plane and a 256-entry palette, and two work surfaces twice the
 * screen each way, each with a byte-per-pixel mark map. Creation frees first; on a failed
 * allocation it frees again and returns 0. Work surfaces copy layer 0's record, so the layers must
 * exist first. Each drawing slot builds a Painter that settles pixel size, raster op, clip size
 * and plane byte once, then plots, runs, fills rows or walks a line.
 */
#include "engine/port/port_surface.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "common/log.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_display.h"
#include "engine/port/port_services.h"
#include "engine/port/port_zero_pages.h"

namespace {

// The work surfaces are twice the screen in each direction and their sizes are u16.
constexpr int32_t kMaxScreenSide = 0x7FFF;

// LayerIndex reads a layer's number from its id, which PortLayersCreate sets to the array index.
Surface s_layers[PORT_LAYER_COUNT];
LayerControl s_layerControls[PORT_LAYER_COUNT];
// One byte per pixel with rows owner.width long. All of them stay null when the screen
// configuration asks for no alpha planes.
uint8_t* s_alphaPlanes[PORT_LAYER_COUNT] = {};
// Neither FreeLayers nor PortLayersCreate touches these, so palettes outlive a rebuild of the
// layers; only the testing reset clears them.
uint32_t s_palettes[PORT_LAYER_COUNT][256] = {};
bool s_layersUp = false;

Surface s_workA;
Surface s_workB;
LayerControl s_workControls[2];
bool s_workUp = false;

// Set to 1 by the pixel, run, rectangle and line slots and by PortDisplaySetDrawn. Nothing in this
// file clears it except the testing reset.
uint16_t s_drawn = 0;

// A zeroed buffer from the general heap, or null. The work surfaces are four screens
// each and mostly never drawn: their zeros come from pages the system provides on
// first touch rather than being written.
uint8_t* Allocate(size_t bytes) {
  // The nothrow form yields null instead of throwing, and every caller checks for null and frees
  // what it has built.
  auto* p = new (std::nothrow) uint8_t[bytes];
  if (p != nullptr) PortZeroPages(p, bytes);
  return p;
}

// Nulling the pointer makes a second free of the same record harmless.
void Free(uint8_t*& p) {
  delete[] p;
  p = nullptr;
}

// The layer number of a layer record; -1 for off-screen surfaces and unknown ids.
int LayerIndex(const Surface* s) {
  // The int16 cast sends ids with the top bit set to -1 along with ids at or past
  // PORT_LAYER_COUNT.
  if (s == nullptr || static_cast<int16_t>(s->id) < 0 || s->id >= PORT_LAYER_COUNT) {
    return -1;
  }
  return s->id;
}

// Used only for the log. It copies at most 16 UTF-16 units, stopping at the first zero, and prints
// anything outside printable ASCII as '?'. out is always terminated.
void FormatName(const PixelFormat* format, char (&out)[17]) {
  size_t i = 0;
  for (; i < 16 && format->name[i] != 0; ++i) {
    char16_t c = format->name[i];
    out[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  out[i] = '\0';
}

// Resetting the record also clears its ops and id. Controls and palettes are left alone.
void FreeLayers() {
  for (int i = 0; i < PORT_LAYER_COUNT; ++i) {
    Free(s_layers[i].pixels);
    Free(s_alphaPlanes[i]);
    s_layers[i] = Surface{};
  }
  s_layersUp = false;
}

void FreeWorkSurface(Surface& s) {
  Free(s.pixels);
  Free(s.markMap);
  s = Surface{};
}

void FreeWorkSurfaces() {
  FreeWorkSurface(s_workA);
  FreeWorkSurface(s_workB);
  s_workUp = false;
}

// Every layer gets the same table. The work surfaces copy layer 0's record and so share it.
SurfaceOps LayerOps() {
  SurfaceOps ops;
  ops.PutPixel = &Surface_PutPixel;
  ops.HLine = &Surface_HLine;
  ops.Flush = &Surface_Flush;
  ops.Release = &PortNop;
  ops.FillRect = &Surface_FillRect;
  ops.Line = &Surface_Line;
  ops.DrawImageRect = &Surface_DrawImageRect;
  ops.BlendPixel = &Surface_BlendPixel;
  ops.BlendPixelRatio = &Surface_BlendPixelRatio;
  ops.SetPalette = &Surface_SetPalette;
  ops.GetPalette = &Surface_GetPalette;
  ops.SetConfig = &Surface_SetConfig;
  ops.GetConfig = &Surface_GetConfig;
  return ops;
}

// Combines the colour's low bytes into a pixel, byte by byte: for and, or and xor this
// is the same as combining the whole 16-bit value.
using CombineFn = void (*)(uint8_t* at, const uint8_t* colour);

// Writes the low Bytes bytes of the colour. With copy, the memcpy is a single store of Bytes
// bytes.
template <uint32_t Bytes, uint16_t Rop>
void Combine(uint8_t* at, const uint8_t* colour) {
  if constexpr (Rop == ROP_COPY) {
    std::memcpy(at, colour, Bytes);  // one store
  } else {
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

// A run of pixels goes through a block of the colour repeated over whole pixels, so
// the loops work on fixed-size chunks (copy: plain block copies), not pixel by pixel.
constexpr size_t kBlockBytes = 48;  // whole pixels of 1, 2 and 3 bytes
using RunFn = void (*)(uint8_t* at, size_t count, const uint8_t* colour);

template <uint16_t Rop>
inline void CombineBytes(uint8_t* at, const uint8_t* block, size_t n) {
  if constexpr (Rop == ROP_COPY) {
    std::memcpy(at, block, n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      if constexpr (Rop == ROP_AND) {
        at[i] = static_cast<uint8_t>(at[i] & block[i]);
      } else if constexpr (Rop == ROP_OR) {
        at[i] = static_cast<uint8_t>(at[i] | block[i]);
      } else {
        at[i] = static_cast<uint8_t>(at[i] ^ block[i]);
      }
    }
  }
}

// 48 is a multiple of 1, 2 and 3, so every block and the shorter tail hold whole pixels. For
// example, 30 pixels of 2 bytes are 60 bytes: one 48-byte block and then a 12-byte tail.
template <uint32_t Bytes, uint16_t Rop>
void RunBlocks(uint8_t* at, size_t count, const uint8_t* colour) {
  uint8_t block[kBlockBytes];  // not reachable through at: stays in registers
  for (size_t i = 0; i < kBlockBytes; ++i) {
    block[i] = colour[i % Bytes];
  }
  size_t n = count * Bytes;
  for (; n >= kBlockBytes; n -= kBlockBytes, at += kBlockBytes) {
    CombineBytes<Rop>(at, block, kBlockBytes);
  }
  CombineBytes<Rop>(at, block, n);
}

// Copy of a colour whose bytes are all alike.
template <uint32_t Bytes>
void RunSameBytes(uint8_t* at, size_t count, const uint8_t* colour) {
  // memset writes the right bytes only when every byte of the colour is alike. This always holds
  // for 1-byte pixels, so an 8-bit copy always takes this path.
  std::memset(at, colour[0], count * Bytes);
}

// The run writer for the raster op and colour.
template <uint32_t Bytes>
RunFn RunFor(uint16_t rop, const uint8_t* colour) {
  bool same = true;
  for (uint32_t i = 1; i < Bytes; ++i) {
    same = same && colour[i] == colour[0];
  }
  switch (rop) {
    case ROP_COPY:
      return same ? &RunSameBytes<Bytes> : &RunBlocks<Bytes, ROP_COPY>;
    case ROP_AND:
      return &RunBlocks<Bytes, ROP_AND>;
    case ROP_OR:
      return &RunBlocks<Bytes, ROP_OR>;
    case ROP_XOR:
      return &RunBlocks<Bytes, ROP_XOR>;
    // Never reached from Painter: CombineFor has already rejected the same raster ops, and the
    // constructor stops there.
    default:
      return nullptr;
  }
}

template <uint32_t Bytes>
CombineFn CombineFor(uint16_t rop) {
  switch (rop) {
    case ROP_COPY:
      return &Combine<Bytes, ROP_COPY>;
    case ROP_AND:
      return &Combine<Bytes, ROP_AND>;
    case ROP_OR:
      return &Combine<Bytes, ROP_OR>;
    case ROP_XOR:
      return &Combine<Bytes, ROP_XOR>;
    default:
      return nullptr;
  }
}

// Everything a pixel writer needs, decided once per call. Every write is clipped to
// the surface (and to the layer's alpha plane).
class Painter {
 public:
  // A null surface or pixel buffer, an unsupported pixel size or an unknown raster op leaves
  // combine_ null. Draws() is then false and the slots write nothing, though they still set the
  // drawn flag.
  Painter(Surface* s, uint32_t colour, uint16_t rop) {
    if (s == nullptr || s->pixels == nullptr) {
      return;
    }
    bytes_ = s->bitsPerPixel / 8u;
    switch (s->bitsPerPixel) {
      case 8:
        combine_ = CombineFor<1>(rop);
        break;
      case 16:
        combine_ = CombineFor<2>(rop);
        break;
      case 24:
        combine_ = CombineFor<3>(rop);
        break;
      default:
        combine_ = nullptr;  // other sizes are not written
        break;
    }
    if (combine_ == nullptr) {
      return;
    }
    rop_ = rop;
    pixels_ = s->pixels;
    stride_ = s->rowStride;
    width_ = s->width;
    height_ = s->height;
    // The colour's low three bytes, lowest first; 8- and 16-bit pixels use only the first one or
    // two.
    for (uint32_t i = 0; i < 3; ++i) {
      colour_[i] = static_cast<uint8_t>(colour >> (8 * i));
    }
    switch (bytes_) {
      case 1:
        run_ = RunFor<1>(rop, colour_);
        break;
      case 2:
        run_ = RunFor<2>(rop, colour_);
        break;
      default:
        run_ = RunFor<3>(rop, colour_);
        break;
    }
    // A copied row of a colour with unlike bytes is cheaper to duplicate than to redo.
    duplicate_ = run_ == &RunBlocks<2, ROP_COPY> || run_ == &RunBlocks<3, ROP_COPY>;
    // The clip also shrinks to the layer's own size, so no write can pass the plane, which is
    // owner.width wide.
    int layer = LayerIndex(s);
    if (layer >= 0 && s_alphaPlanes[layer] != nullptr) {
      const Surface& owner = s_layers[layer];
      plane_ = s_alphaPlanes[layer];
      planeWidth_ = owner.width;
      width_ = std::min(width_, static_cast<int32_t>(owner.width));
      height_ = std::min(height_, static_cast<int32_t>(owner.height));
      const LayerControl* control = s->control;
      // A pixel in the layer's key colour is still written, but its plane byte becomes 0, which
      // marks it transparent.
      bool keyed = control != nullptr &&
                   (LayerConfigFlags(control->config) & LAYER_FLAG_COLOR_KEY) != 0 &&
                   colour == control->keyColor;
      alpha_ = keyed ? 0 : 255;
    }
  }

  bool Draws() const { return combine_ != nullptr; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  void Plot(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
      return;
    }
    Write(static_cast<size_t>(x), static_cast<size_t>(y));
  }

  // Plot for pixel loops that know the pixel size and raster op (the painter's):
  // a copy of the painter's fields that the loop keeps in registers, since no pixel
  // store can reach it.
  template <uint32_t Bytes, uint16_t Rop>
  struct Plotter {
    uint8_t* pixels = nullptr;
    size_t stride = 0;
    int64_t width = 0;
    int64_t height = 0;
    uint8_t* plane = nullptr;
    size_t planeWidth = 0;
    uint8_t alpha = 255;
    uint8_t colour[3] = {};

    // Keeps the same clip rule as Plot, with the pixel size and raster op fixed at compile time
    // instead of read through combine_.
    void operator()(int64_t x, int64_t y) const {
      if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
      }
      const auto col = static_cast<size_t>(x);
      const auto row = static_cast<size_t>(y);
      Combine<Bytes, Rop>(pixels + row * stride + col * Bytes, colour);
      if (plane != nullptr) {
        plane[row * planeWidth + col] = alpha;
      }
    }
  };

  // Copies the fields whatever the template arguments, which is why PortPixelTargetFor can read
  // them through <1, ROP_COPY>.
  template <uint32_t Bytes, uint16_t Rop>
  Plotter<Bytes, Rop> PlotterAs() const {
    Plotter<Bytes, Rop> p;
    p.pixels = pixels_;
    p.stride = stride_;
    p.width = width_;
    p.height = height_;
    p.plane = plane_;
    p.planeWidth = planeWidth_;
    p.alpha = alpha_;
    std::memcpy(p.colour, colour_, sizeof(p.colour));
    return p;
  }

  uint32_t Bytes() const { return bytes_; }
  uint16_t Rop() const { return rop_; }

  // count pixels from (x, y) rightwards.
  void Run(int64_t x, int64_t y, int64_t count) const {
    // A zero or negative count, or a row outside the clip, writes nothing.
    if (count < 1 || y < 0 || y >= height_) {
      return;
    }
    int64_t first = std::max<int64_t>(x, 0);
    // For example, with x = -5, count = 10 and a width of 100, first is 0 and last is 4, so five
    // pixels are written.
    int64_t last = std::min<int64_t>(x + count - 1, width_ - 1);
    if (first > last) {
      return;
    }
    size_t row = static_cast<size_t>(y);
    uint8_t* at = pixels_ + row * stride_ + static_cast<size_t>(first) * bytes_;
    run_(at, static_cast<size_t>(last - first + 1), colour_);
    if (plane_ != nullptr) {
      std::memset(plane_ + row * planeWidth_ + static_cast<size_t>(first), alpha_,
                  static_cast<size_t>(last - first + 1));
    }
  }

  // The same run on every row from top to bottom.
  void Rows(int64_t x, int64_t top, int64_t bottom, int64_t count) const {
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, height_ - 1);
    int64_t first = std::max<int64_t>(x, 0);
    // A count below 1 makes last -1, and the range test below then returns.
    int64_t last = count < 1 ? -1 : std::min<int64_t>(x + count - 1, width_ - 1);
    if (top > bottom || first > last) {
      return;
    }
    if (!duplicate_) {
      for (int64_t row = top; row <= bottom; ++row) {
        Run(x, row, count);
      }
      return;
    }
    // The first row drawn, the others copied from it: the same bytes.
    Run(x, top, count);
    // The offset and length match the clipped run that Run has just drawn on row top.
    const size_t offset = static_cast<size_t>(first) * bytes_;
    const size_t length = static_cast<size_t>(last - first + 1);
    const uint8_t* source = pixels_ + static_cast<size_t>(top) * stride_ + offset;
    for (int64_t row = top + 1; row <= bottom; ++row) {
      std::memcpy(pixels_ + static_cast<size_t>(row) * stride_ + offset, source,
                  length * bytes_);
    }
    if (plane_ == nullptr) {
      return;
    }
    uint8_t* plane =
        plane_ + static_cast<size_t>(top + 1) * planeWidth_ + static_cast<size_t>(first);
    // The clipped run covers a whole plane row, so rows top+1 to bottom are adjacent in memory.
    // For example, a 320-wide layer filled from x 0 to 319 on rows 10 to 19 takes one memset of 9
    // × 320 bytes.
    if (length == planeWidth_) {  // whole rows (first is 0): one block
      std::memset(plane, alpha_, length * static_cast<size_t>(bottom - top));
      return;
    }
    for (int64_t row = top + 1; row <= bottom; ++row, plane += planeWidth_) {
      std::memset(plane, alpha_, length);
    }
  }

 private:
  void Write(size_t x, size_t y) const {
    combine_(pixels_ + y * stride_ + x * bytes_, colour_);
    if (plane_ != nullptr) {
      plane_[y * planeWidth_ + x] = alpha_;
    }
  }

  CombineFn combine_ = nullptr;
  RunFn run_ = nullptr;
  bool duplicate_ = false;
  uint16_t rop_ = ROP_COPY;
  uint8_t* pixels_ = nullptr;
  size_t stride_ = 0;
  uint32_t bytes_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint8_t* plane_ = nullptr;
  size_t planeWidth_ = 0;
  uint8_t alpha_ = 255;
  uint8_t colour_[3] = {};
};

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// Bresenham along the major axis (y when Steep, else x) from (x, y) up to last:
// the minor coordinate moves by step whenever error reaches 0. The pixel and plane
// offsets follow x and y, so a pixel costs no multiplication; every pixel is still
// checked against the surface before it is written.
template <uint32_t Bytes, uint16_t Rop, bool Steep, bool Plane>
void Walk(const Painter::Plotter<Bytes, Rop>& k, int64_t x, int64_t y, int64_t last,
          int64_t step, int64_t error, int64_t add, int64_t sub) {
  // For an x-major line on 2-byte pixels with stride 640, a step moves 2 bytes, and a minor step
  // moves another +640 or -640.
  const auto stride = static_cast<int64_t>(k.stride);
  const auto planeWidth = static_cast<int64_t>(k.planeWidth);
  const int64_t pixelMajor = Steep ? stride : int64_t{Bytes};
  const int64_t pixelMinor = Steep ? step * int64_t{Bytes} : step * stride;
  const int64_t planeMajor = Steep ? planeWidth : 1;
  const int64_t planeMinor = Steep ? step : step * planeWidth;
  // Locals: a pixel store could otherwise be taken to change the plotter's fields.
  uint8_t* const pixels = k.pixels;
  uint8_t* const plane = k.plane;
  const uint8_t alpha = k.alpha;
  const int64_t width = k.width;
  const int64_t height = k.height;
  uint8_t colour[3];
  std::memcpy(colour, k.colour, sizeof(colour));
  // Signed: the walk may start off the surface. The offset is only dereferenced after the bounds
  // test passes.
  int64_t at = y * stride + x * int64_t{Bytes};
  int64_t planeAt = y * planeWidth + x;
  const auto columns = static_cast<uint64_t>(width);
  const auto rows = static_cast<uint64_t>(height);
  // last is already clamped to the surface's far edge, so the walk stops there. Pixels before the
  // near edge are stepped over by the test.
  while ((Steep ? y : x) <= last) {
    // Unsigned: a negative coordinate fails the same test as one past the edge.
    if (static_cast<uint64_t>(x) < columns && static_cast<uint64_t>(y) < rows) {
      Combine<Bytes, Rop>(pixels + at, colour);
      if constexpr (Plane) {
        plane[planeAt] = alpha;
      }
    }
    at += pixelMajor;
    if constexpr (Plane) {
      planeAt += planeMajor;
    }
    // error starts at minus the major distance. For (0,0) to (4,2): error is -4; +4 gives 0, so y
    // becomes 1 and error -8. The pixels come out as (0,0), (1,1), (2,1), (3,2), (4,2).
    error += add;
    if (error >= 0) {
      at += pixelMinor;
      if constexpr (Plane) {
        planeAt += planeMinor;
      }
      if constexpr (Steep) {
        x += step;
      } else {
        y += step;
      }
      error -= sub;
    }
    if constexpr (Steep) {
      ++y;
    } else {
      ++x;
    }
  }
}

// Chooses the plane case once, so the walk loop carries no null test on the plane.
template <uint32_t Bytes, uint16_t Rop, bool Steep>
void WalkPlane(const Painter::Plotter<Bytes, Rop>& k, int64_t x, int64_t y, int64_t last,
               int64_t step, int64_t error, int64_t add, int64_t sub) {
  if (k.plane != nullptr) {
    Walk<Bytes, Rop, Steep, true>(k, x, y, last, step, error, add, sub);
  } else {
    Walk<Bytes, Rop, Steep, false>(k, x, y, last, step, error, add, sub);
  }
}

// The pixels of a line that is neither horizontal nor a single point; dx2 and dy2
// are the doubled distances.
template <uint32_t Bytes, uint16_t Rop>
void LineWalk(const Painter& painter, int64_t ax, int64_t ay, int64_t bx, int64_t by,
              int64_t dx2, int64_t dy2) {
  const auto plot = painter.PlotterAs<Bytes, Rop>();
  // A vertical line: the rows are clamped first, and plot still rejects an x outside the surface.
  if (dx2 == 0) {
    int64_t top = std::max<int64_t>(std::min(ay, by), 0);
    int64_t bottom = std::min<int64_t>(std::max(ay, by), painter.Height() - 1);
    for (int64_t y = top; y <= bottom; ++y) {
      plot(ax, y);
    }
  } else if (dy2 <= dx2) {
    // Swapping the ends makes the walk always go rightwards, with the minor step +1 or -1 taken
    // from the sign after the swap.
    if (ax > bx) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    // Past the right edge nothing more lands on the surface.
    int64_t last = std::min<int64_t>(bx, painter.Width() - 1);
    WalkPlane<Bytes, Rop, false>(plot, ax, ay, last, by > ay ? 1 : -1, ax - bx, dy2, dx2);
  } else {
    if (ay > by) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    int64_t last = std::min<int64_t>(by, painter.Height() - 1);
    WalkPlane<Bytes, Rop, true>(plot, ax, ay, last, bx > ax ? 1 : -1, ay - by, dx2, dy2);
  }
}

template <uint32_t Bytes>
void LineWalkRop(const Painter& painter, int64_t ax, int64_t ay, int64_t bx, int64_t by,
                 int64_t dx2, int64_t dy2) {
  switch (painter.Rop()) {  // a painter that draws has one of the four
    case ROP_COPY:
      LineWalk<Bytes, ROP_COPY>(painter, ax, ay, bx, by, dx2, dy2);
      break;
    case ROP_AND:
      LineWalk<Bytes, ROP_AND>(painter, ax, ay, bx, by, dx2, dy2);
      break;
    case ROP_OR:
      LineWalk<Bytes, ROP_OR>(painter, ax, ay, bx, by, dx2, dy2);
      break;
    default:
      LineWalk<Bytes, ROP_XOR>(painter, ax, ay, bx, by, dx2, dy2);
      break;
  }
}

}  // namespace

// Null while that group of surfaces has not been created, or after it has been freed.
Surface* PortSurfaceGet(uint16_t id) {
  if (id < PORT_LAYER_COUNT) {
    return s_layersUp ? &s_layers[id] : nullptr;
  }
  if (id == SURFACE_WORK_A) {
    return s_workUp ? &s_workA : nullptr;
  }
  if (id == SURFACE_WORK_B) {
    return s_workUp ? &s_workB : nullptr;
  }
  return nullptr;
}

// Null unless (x, y) lies inside both the layer record and s. The row length is always the layer's
// width, which is also the plane's width.
uint8_t* PortAlphaPlanePtr(const Surface* s, int32_t x, int32_t y) {
  int layer = LayerIndex(s);
  if (layer < 0 || s_alphaPlanes[layer] == nullptr) {
    return nullptr;
  }
  const Surface& owner = s_layers[layer];
  if (x < 0 || y < 0 || x >= owner.width || y >= owner.height || x >= s->width ||
      y >= s->height) {
    return nullptr;
  }
  return s_alphaPlanes[layer] + static_cast<size_t>(y) * owner.width + static_cast<size_t>(x);
}

uint32_t* PortLayerPalette(uint16_t layer) {
  return layer < PORT_LAYER_COUNT ? s_palettes[layer] : nullptr;
}

uint16_t PortDisplayDrawn() { return s_drawn; }

void PortDisplaySetDrawn() { s_drawn = 1; }

// Work surfaces are freed first because they copy layer 0's record. Any failure leaves no layer up
// and returns 0; success returns 1.
uint16_t PortLayersCreate() {
  FreeWorkSurfaces();
  FreeLayers();
  const PortShellHooks* hooks = PortGetShellHooks();
  const ScreenConfig* config =
      (hooks != nullptr && hooks->screenConfig != nullptr) ? hooks->screenConfig() : nullptr;
  if (config == nullptr || config->format == nullptr) {
    LOG_ERROR("PORT", "PortLayersCreate: no screen configuration (config=%p)",
              static_cast<const void*>(config));
    return 0;
  }
  const PixelFormat* format = config->format;
  uint32_t bits = format->bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24) {
    char name[17];
    FormatName(format, name);
    LOG_ERROR("PORT",
              "PortLayersCreate: screen format %s has %u bits per pixel; supported are the "
              "16- and 24-bit formats (RGB555 ... BGR556, RGB888, YUV888)",
              name, bits);
    return 0;
  }
  // 0x7FFF doubled is 0xFFFE, so the work surfaces' doubled sides still fit the 16-bit size
  // fields.
  if (config->width < 1 || config->width > kMaxScreenSide || config->height < 1 ||
      config->height > kMaxScreenSide) {
    LOG_ERROR("PORT", "PortLayersCreate: screen size %dx%d outside 1..%d", config->width,
              config->height, kMaxScreenSide);
    return 0;
  }
  uint32_t bytes = bits / 8u;
  auto width = static_cast<uint16_t>(config->width);
  auto height = static_cast<uint16_t>(config->height);
  // For example, 240 × 320 at 16 bits gives 76800 pixels, so each layer needs 153600 bytes and
  // each plane 76800.
  size_t count = static_cast<size_t>(width) * height;
  // Any layer configuration set earlier, including a key colour, is dropped when the layers are
  // rebuilt.
  for (auto& control : s_layerControls) {
    control = LayerControl{};
  }
  for (int i = 0; i < PORT_LAYER_COUNT; ++i) {
    Surface& s = s_layers[i];
    s.pixels = Allocate(count * bytes);
    if (s.pixels == nullptr) {
      LOG_ERROR("PORT", "PortLayersCreate: layer %d pixel buffer of %zu bytes not allocated", i,
                count * bytes);
      FreeLayers();
      return 0;
    }
    if (config->alphaPlanes) {
      s_alphaPlanes[i] = Allocate(count);
      if (s_alphaPlanes[i] == nullptr) {
        LOG_ERROR("PORT", "PortLayersCreate: layer %d alpha plane of %zu bytes not allocated", i,
                  count);
        FreeLayers();
        return 0;
      }
    }
    s.id = static_cast<uint16_t>(i);
    s.width = width;
    s.height = height;
    s.bitsPerPixel = static_cast<uint16_t>(bits);
    s.control = &s_layerControls[i];
    // Rows are packed with no padding, so the plane and pixel rows have the same number of pixels.
    s.rowStride = static_cast<uint32_t>(width) * bytes;
    s.masksValid = 1;
    s.redMask = format->redMask;
    s.greenMask = format->greenMask;
    s.blueMask = format->blueMask;
    s.ops = LayerOps();
  }
  s_layersUp = true;
  return 1;
}

// Needs the layers to exist: each work surface copies layer 0's record, so it inherits layer 0's
// pixel size, masks and ops.
uint16_t PortWorkSurfacesCreate() {
  FreeWorkSurfaces();
  if (!s_layersUp) {
    LOG_ERROR("PORT", "PortWorkSurfacesCreate: the layers do not exist");
    return 0;
  }
  const Surface& layer0 = s_layers[0];
  uint32_t bytes = layer0.bitsPerPixel / 8u;
  auto width = static_cast<uint16_t>(2 * layer0.width);
  auto height = static_cast<uint16_t>(2 * layer0.height);
  size_t count = static_cast<size_t>(width) * height;
  Surface* work[2] = {&s_workA, &s_workB};
  for (int i = 0; i < 2; ++i) {
    Surface& s = *work[i];
    s = layer0;
    // Clears the pixel pointer copied from layer 0 before any failure can occur, so that
    // FreeWorkSurfaces never deletes layer 0's buffer.
    s.pixels = nullptr;
    s.markMap = nullptr;
    s.id = SURFACE_OFFSCREEN_ID;
    s.width = width;
    s.height = height;
    s_workControls[i] = LayerControl{};
    s.control = &s_workControls[i];
    s.rowStride = bytes * width;
    s.markRowLength = width;
    s.markBits = 8;
    s.pixels = Allocate(count * bytes);
    // The mark map is allocated only when the pixels were, so a single null test covers both
    // failures.
    s.markMap = s.pixels != nullptr ? Allocate(count) : nullptr;
    if (s.markMap == nullptr) {
      LOG_ERROR("PORT",
                "PortWorkSurfacesCreate: work surface %d (%ux%u) buffers of %zu and %zu bytes not "
                "allocated",
                i, width, height, count * bytes, count);
      FreeWorkSurfaces();
      return 0;
    }
  }
  s_workUp = true;
  return 1;
}

void PortSurfacesDestroy() {
  FreeWorkSurfaces();
  FreeLayers();
}

// The context is unused. A null surface returns without setting the drawn flag; an off-surface
// pixel or an unsupported raster op still sets it.
void Surface_PutPixel(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y, uint32_t colour,
                      uint16_t rop) {
  if (s == nullptr) {
    LOG_ERROR("PORT", "Surface_PutPixel: surface=null");
    return;
  }
  Painter painter(s, colour, rop);
  if (painter.Draws()) {
    painter.Plot(x, y);
  }
  s_drawn = 1;
}

void Surface_HLine(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y, uint32_t colour,
                   uint16_t rop, int32_t length) {
  if (s == nullptr) {
    LOG_ERROR("PORT", "Surface_HLine: surface=null");
    return;
  }
  Painter painter(s, colour, rop);
  if (painter.Draws()) {
    painter.Run(x, y, length);
  }
  s_drawn = 1;
}

void Surface_Flush(DrawTarget* /*dc*/, int32_t x, int32_t y, int32_t width, int32_t height) {
  const PortShellHooks* hooks = PortGetShellHooks();
  const ScreenConfig* config =
      (hooks != nullptr && hooks->screenConfig != nullptr) ? hooks->screenConfig() : nullptr;
  // Chooses the alpha composition when the shell's screen configuration asks for alpha drawing.
  // Without a configuration it uses the plain flush.
  if (config != nullptr && config->alphaDraw) {
    PortComposeFlushAlpha(x, y, width, height);
  } else {
    PortComposeFlush(x, y, width, height);
  }
}

int32_t Surface_FillRect(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y, int32_t width,
                         int32_t height, uint32_t colour, uint16_t rop) {
  if (s == nullptr) {
    LOG_ERROR("PORT", "Surface_FillRect: surface=null");
    return 0;
  }
  Painter painter(s, colour, rop);
  if (painter.Draws() && width >= 1 && height >= 1) {
    // The bottom row is computed in 64 bits, so a y near the int32 limit plus height cannot
    // overflow.
    painter.Rows(x, y, static_cast<int64_t>(y) + height - 1, width);
  }
  s_drawn = 1;
  return 0;
}

int32_t Surface_Line(DrawTarget* /*dc*/, Surface* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     uint32_t colour, uint16_t rop) {
  // 64-bit: the doubled differences of far-apart int32 points do not fit 32 bits.
  int64_t ax = x1;
  int64_t ay = y1;
  int64_t bx = x2;
  int64_t by = y2;
  int64_t dx2 = 2 * Abs(bx - ax);
  int64_t dy2 = 2 * Abs(by - ay);
  // A single point returns 2 before the surface is even checked: nothing is drawn and the drawn
  // flag is left alone.
  if (dx2 == 0 && dy2 == 0) {
    return 2;
  }
  if (s == nullptr) {
    LOG_ERROR("PORT", "Surface_Line: surface=null");
    return 0;
  }
  Painter painter(s, colour, rop);
  if (painter.Draws()) {
    // A horizontal line is one run starting from its left end.
    if (dy2 == 0) {
      int64_t left = std::min(ax, bx);
      painter.Run(left, ay, std::max(ax, bx) - left + 1);
    } else if (painter.Bytes() == 1) {
      LineWalkRop<1>(painter, ax, ay, bx, by, dx2, dy2);
    } else if (painter.Bytes() == 2) {
      LineWalkRop<2>(painter, ax, ay, bx, by, dx2, dy2);
    } else {
      LineWalkRop<3>(painter, ax, ay, bx, by, dx2, dy2);
    }
  }
  s_drawn = 1;
  return 0;
}

int32_t Surface_DrawImageRect(DrawTarget* /*dc*/, const ImageRecord* /*image*/,
                              const void* /*data*/, int32_t /*sourceX*/, int32_t /*sourceY*/,
                              int32_t /*left*/, int32_t /*top*/, int32_t /*right*/,
                              int32_t /*bottom*/) {
  // Not done here: the graphics library draws the image itself.
  return 2;
}

void Surface_BlendPixel(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y, uint32_t colour,
                        uint16_t rop, uint8_t alpha) {
  // Only a copy blends. Any other raster op is ignored and the drawn flag is not set here.
  if (rop == ROP_COPY) {
    PortBlendPixel(s, x, y, colour, alpha);
  }
}

void Surface_BlendPixelRatio(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y,
                             uint32_t colour, uint16_t rop, uint8_t level, uint8_t maxLevel) {
  if (rop != ROP_COPY || maxLevel == 0) {
    return;
  }
  // Scales the level to 0..255. For example, level 3 of 4 gives 765 / 4 = 191.
  PortBlendPixel(s, x, y, colour, static_cast<uint32_t>(level) * 255u / maxLevel);
}

namespace {

// The palette of the layer the context draws on; null for other surfaces.
uint32_t* ContextPalette(const DrawTarget* dc) {
  // The palette follows the context's target surface, not a surface argument: only layers have
  // one.
  int layer = dc != nullptr ? LayerIndex(dc->targetSurface) : -1;
  return layer >= 0 ? s_palettes[layer] : nullptr;
}

}  // namespace

// Writes stops at count or at entry 255 and returns the next index. For example, first 250 with
// count 10 writes entries 250 to 255 and returns 256. Bad input, or a context with no palette,
// returns first with nothing written.
int32_t Surface_SetPalette(DrawTarget* dc, int32_t first, int32_t count, const uint32_t* colours) {
  uint32_t* palette = ContextPalette(dc);
  if (palette == nullptr || colours == nullptr || first < 0) {
    return first;
  }
  int32_t index = first;
  for (int32_t i = 0; i < count && index < 256; ++i, ++index) {
    palette[index] = colours[i];
  }
  return index;
}

int32_t Surface_GetPalette(DrawTarget* dc, int32_t first, int32_t count, uint32_t* colours) {
  const uint32_t* palette = ContextPalette(dc);
  if (palette == nullptr || colours == nullptr || first < 0) {
    return first;
  }
  int32_t index = first;
  for (int32_t i = 0; i < count && index < 256; ++i, ++index) {
    colours[i] = palette[index];
  }
  return index;
}

int32_t Surface_SetConfig(DrawTarget* /*dc*/, Surface* s, const LayerConfig* config) {
  if (s == nullptr || s->control == nullptr || config == nullptr) {
    LOG_ERROR("PORT", "Surface_SetConfig: surface=%p config=%p", static_cast<void*>(s),
              static_cast<const void*>(config));
    return 0;
  }
  // Without the apply flag the configuration is ignored, but the call still reports 1.
  if ((LayerConfigFlags(*config) & LAYER_FLAG_APPLY) != 0) {
    s->control->configured = 1;
    s->control->config = *config;
    s->control->keyColor = LayerConfigKeyColor(*config);
  }
  return 1;
}

int32_t Surface_GetConfig(DrawTarget* /*dc*/, Surface* s, LayerConfig* config) {
  if (s == nullptr || s->control == nullptr || config == nullptr) {
    LOG_ERROR("PORT", "Surface_GetConfig: surface=%p config=%p", static_cast<void*>(s),
              static_cast<void*>(config));
    return 0;
  }
  *config = s->control->config;
  return 1;
}

// The bytes are read lowest first. Any size other than 8, 16 or 24 bits reads as 0.
uint32_t PortPixelRead(const uint8_t* at, uint32_t bitsPerPixel) {
  if (at == nullptr) {
    return 0;
  }
  switch (bitsPerPixel) {
    case 8:
      return at[0];
    case 16:
      return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8);
    case 24:
      return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
             (static_cast<uint32_t>(at[2]) << 16);
    default:
      return 0;
  }
}

void PortPixelWrite(uint8_t* at, uint32_t bitsPerPixel, uint32_t value) {
  if (at == nullptr || (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24)) {
    return;
  }
  for (uint32_t i = 0; i < bitsPerPixel / 8u; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void PortSurfacesResetForTesting() {
  PortSurfacesDestroy();
  for (auto& control : s_layerControls) {
    control = LayerControl{};
  }
  for (auto& control : s_workControls) {
    control = LayerControl{};
  }
  std::memset(s_palettes, 0, sizeof(s_palettes));
  s_drawn = 0;
}

// ---- pixel targets ----------------------------------------------------------------

bool PortSurfaceIsOwn(const Surface* s) {
  // Matches by pointer against the static records, and only while their group is created.
  if (s == nullptr) {
    return false;
  }
  bool own = s_workUp && (s == &s_workA || s == &s_workB);
  for (int i = 0; i < PORT_LAYER_COUNT && !own; ++i) {
    own = s_layersUp && s == &s_layers[i];
  }
  return own;
}

uint16_t PortPixelTargetFor(const Surface* s, uint32_t colour, uint16_t rop,
                            PortPixelTarget* out) {
  // 0 when the surface is not one of this file's records, or when its PutPixel slot has been
  // replaced, since the slot would then not draw through a Painter.
  if (s == nullptr || out == nullptr || s->ops.PutPixel != &Surface_PutPixel ||
      !PortSurfaceIsOwn(s)) {
    return 0;
  }
  // The painter each slot call would make: the same decisions, taken once.
  Painter painter(const_cast<Surface*>(s), colour, rop);
  *out = PortPixelTarget{};
  // Still 1: the caller gets a zeroed target with null pixels, just as each slot call would write
  // nothing.
  if (!painter.Draws()) {
    return 1;
  }
  const auto fields = painter.PlotterAs<1, ROP_COPY>();
  out->pixels = fields.pixels;
  out->stride = static_cast<uint32_t>(fields.stride);
  out->width = static_cast<int32_t>(fields.width);
  out->height = static_cast<int32_t>(fields.height);
  out->bytes = painter.Bytes();
  out->rop = painter.Rop();
  out->plane = fields.plane;
  out->planeWidth = static_cast<uint32_t>(fields.planeWidth);
  out->alpha = fields.alpha;
  std::memcpy(out->colour, fields.colour, sizeof(out->colour));
  return 1;
}
