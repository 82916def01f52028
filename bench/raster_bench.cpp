// The raster core on an 800 x 480 RGB565 layer, side by side with pixman on the same
// size and format, and with the plain limits (memset for fills, a bare Bresenham
// loop for thin lines, memcpy for image blits). Prints our time over each peer's at
// the end.
//
// Pixman has no ellipse and no run-length image, so their peers are its nearest
// equivalents: an ellipse is a 256-gon rasterised as non-antialiased trapezoids
// into an a1 mask and composited through it (as the polygons are), an outline the
// ring between two such polygons, a pen wide, filled even-odd; both image kinds are
// compared with a plain r5g6b5 SRC composite of the same frame.
//
// The layers have alpha planes, as the default settings give them: every pixel drawn
// also writes a plane byte. The _no_plane runs show the cost without them.
//
// The images are drawn as the programs draw project images: from a compiled-in table,
// by id, so each record is checked at its first draw (before the timing) and not
// again; and as records made at run time, checked once as registration checks them
// (or, never registered, walked on every draw). Beside pixman their peer is a plain
// loop writing the same pixels and plane bytes row by row.
// On a busy machine use --benchmark_repetitions=10 (and
// --benchmark_enable_random_interleaving=true): the ratios then take each
// benchmark's fastest repetition.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_flags.h"
#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_line.h"
#include "engine/graphics/gfx_polygon.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_display.h"
#include "engine/port/port_image.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"
#include "bench/bench_port.h"
#include "bench/bench_reporter.h"

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 480;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 2;
constexpr uint32_t kColour = 0x1234;  // RGB565: no byte repeats, so no memset shortcut
constexpr int kLineCount = 1000;
constexpr double kGoal = 1.5;

// ---- our port: layers through fake shell hooks, pool 1 for the context --------

DrawContext* s_dc = nullptr;

// Layers with or without alpha planes (they are on by default, as the settings have it).
bool PortUp(bool planes) {
  s_dc = benchport::Up(kWidth, kHeight, planes);
  if (s_dc == nullptr) return false;
  DcSetPenColor(s_dc, COLOR_NONE);  // shapes fill only, no outline
  DcSetFill(s_dc, FILL_SOLID_FOREGROUND, kColour, 0);
  DcSetRasterOp(s_dc, ROP_COPY);
  return true;
}

void PortDown() {
  benchport::Down(s_dc);
  s_dc = nullptr;
}

uint16_t LayerPixel(int32_t x, int32_t y) {
  const Surface* s = PortSurfaceGet(0);
  return static_cast<uint16_t>(
      PortPixelRead(s->pixels + static_cast<size_t>(y) * s->rowStride + static_cast<size_t>(x) * 2,
                    16));
}

void ClearLayer() {
  Surface* s = PortSurfaceGet(0);
  std::memset(s->pixels, 0, static_cast<size_t>(s->rowStride) * s->height);
}

// ---- pixman: an r5g6b5 image over its own buffer, an a1 mask, a solid source ----

struct Pixman {
  std::vector<uint32_t> bits = std::vector<uint32_t>(kFrameBytes / 4, 0);
  pixman_image_t* dest = nullptr;
  pixman_image_t* mask = nullptr;
  pixman_image_t* solid = nullptr;

  Pixman() {
    dest = pixman_image_create_bits(PIXMAN_r5g6b5, kWidth, kHeight, bits.data(), kWidth * 2);
    mask = pixman_image_create_bits(PIXMAN_a1, kWidth, kHeight, nullptr, 0);
    // kColour widened to 16 bits a channel; pixman narrows it back to the same value.
    auto widen = [](uint32_t v, int size) {
      uint32_t eight = size == 5 ? (v << 3 | v >> 2) : (v << 2 | v >> 4);
      return static_cast<uint16_t>(eight * 257u);
    };
    pixman_color_t c;
    c.red = widen((kColour >> 11) & 0x1F, 5);
    c.green = widen((kColour >> 5) & 0x3F, 6);
    c.blue = widen(kColour & 0x1F, 5);
    c.alpha = 0xFFFF;
    solid = pixman_image_create_solid_fill(&c);
  }
  ~Pixman() {
    pixman_image_unref(solid);
    pixman_image_unref(mask);
    pixman_image_unref(dest);
  }
  Pixman(const Pixman&) = delete;
  Pixman& operator=(const Pixman&) = delete;

  void ClearMask() {
    std::memset(pixman_image_get_data(mask), 0,
                static_cast<size_t>(pixman_image_get_stride(mask)) * kHeight);
  }
  uint16_t Pixel(int32_t x, int32_t y) const {
    uint16_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(bits.data()) +
                        (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 2,
                2);
    return v;
  }
};

// ---- the shapes ---------------------------------------------------------------

struct Shape {
  const char* name = "";
  std::vector<Point> points;
};

Shape Hexagon() {
  return {"hexagon",
          {{100, 240}, {250, 10}, {550, 10}, {700, 240}, {550, 470}, {250, 470}}};
}

// A five-pointed star drawn in one stroke: its sides cross, and even-odd leaves the
// centre pentagon empty.
Shape Star() {
  Shape s{"star", {}};
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 5; ++k) {
    double a = (-90.0 + 144.0 * k) * pi / 180.0;
    s.points.push_back(Point{static_cast<int16_t>(std::lround(400 + 235 * std::cos(a))),
                             static_cast<int16_t>(std::lround(245 + 235 * std::sin(a)))});
  }
  return s;
}

// A corner in pixman's space, where pixel (x, y) of ours is the unit square at (x, y).
struct Vertex {
  double x = 0, y = 0;
};
using Contour = std::vector<Vertex>;

// Even-odd trapezoids of closed contours for pixman, made once before timing: bands
// between every vertex row and every crossing of two sides, the sides crossing a
// band paired from the left.
std::vector<pixman_trapezoid_t> ContourTrapezoids(const std::vector<Contour>& contours) {
  struct Side {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  std::vector<Side> sides;
  for (const Contour& contour : contours) {
    const size_t n = contour.size();
    for (size_t i = 0; i < n; ++i) {
      const Vertex& a = contour[i];
      const Vertex& b = contour[(i + 1) % n];
      if (a.y == b.y) continue;
      Side s{a.x, a.y, b.x, b.y};
      if (s.y0 > s.y1) {
        std::swap(s.x0, s.x1);
        std::swap(s.y0, s.y1);
      }
      sides.push_back(s);
    }
  }
  std::vector<double> rows;
  for (const Side& s : sides) {
    rows.push_back(s.y0);
    rows.push_back(s.y1);
  }
  for (size_t i = 0; i < sides.size(); ++i) {
    for (size_t j = i + 1; j < sides.size(); ++j) {
      const Side& p = sides[i];
      const Side& q = sides[j];
      double rx = p.x1 - p.x0, ry = p.y1 - p.y0, sx = q.x1 - q.x0, sy = q.y1 - q.y0;
      double d = rx * sy - ry * sx;
      if (d == 0) continue;
      double t = ((q.x0 - p.x0) * sy - (q.y0 - p.y0) * sx) / d;
      double u = ((q.x0 - p.x0) * ry - (q.y0 - p.y0) * rx) / d;
      if (t > 0 && t < 1 && u > 0 && u < 1) rows.push_back(p.y0 + t * ry);
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  auto fixedPoint = [](double x, double y) {
    return pixman_point_fixed_t{pixman_double_to_fixed(x), pixman_double_to_fixed(y)};
  };
  std::vector<pixman_trapezoid_t> traps;
  for (size_t r = 0; r + 1 < rows.size(); ++r) {
    double top = rows[r];
    double bottom = rows[r + 1];
    double mid = (top + bottom) / 2;
    std::vector<std::pair<double, const Side*>> crossing;
    for (const Side& s : sides) {
      if (s.y0 <= top && s.y1 >= bottom) {
        crossing.emplace_back(s.x0 + (mid - s.y0) * (s.x1 - s.x0) / (s.y1 - s.y0), &s);
      }
    }
    std::sort(crossing.begin(), crossing.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k + 1 < crossing.size(); k += 2) {
      const Side& l = *crossing[k].second;
      const Side& rt = *crossing[k + 1].second;
      pixman_trapezoid_t t;
      t.top = pixman_double_to_fixed(top);
      t.bottom = pixman_double_to_fixed(bottom);
      t.left = pixman_line_fixed_t{fixedPoint(l.x0, l.y0), fixedPoint(l.x1, l.y1)};
      t.right = pixman_line_fixed_t{fixedPoint(rt.x0, rt.y0), fixedPoint(rt.x1, rt.y1)};
      traps.push_back(t);
    }
  }
  return traps;
}

// The polygon's trapezoids: its points move by half a pixel onto the centres.
std::vector<pixman_trapezoid_t> Trapezoids(const Shape& shape) {
  Contour contour;
  for (const Point& p : shape.points) contour.push_back(Vertex{p.x + 0.5, p.y + 0.5});
  return ContourTrapezoids({contour});
}

// The polygon's bounding box: what a pixman caller composites through the mask.
struct Box {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
Box Bounds(const Shape& shape) {
  int32_t l = kWidth, t = kHeight, r = 0, b = 0;
  for (const Point& p : shape.points) {
    l = std::min<int32_t>(l, p.x);
    t = std::min<int32_t>(t, p.y);
    r = std::max<int32_t>(r, p.x);
    b = std::max<int32_t>(b, p.y);
  }
  return {l, t, r - l + 2, b - t + 2};
}

void PixmanPolygon(Pixman& px, const std::vector<pixman_trapezoid_t>& traps, const Box& box,
                   bool rasterize, bool composite) {
  if (rasterize) {
    px.ClearMask();
    pixman_add_trapezoids(px.mask, 0, 0, static_cast<int>(traps.size()), traps.data());
  }
  if (composite) {
    pixman_image_composite32(PIXMAN_OP_OVER, px.solid, px.mask, px.dest, 0, 0, box.x, box.y,
                             box.x, box.y, box.width, box.height);
  }
}

// ---- the ellipses -------------------------------------------------------------

// 700 x 400 pixels centred on the frame. Its outermost pixels' centres lie on the
// ellipse of radii (349.5, 199.5) about (400, 240) in pixman's space; the fill's
// edge is half a pixel beyond them, at radii (350, 200).
constexpr Rect kEllipseRect{50, 40, 749, 439};
constexpr double kEllipseCx = 400, kEllipseCy = 240, kEllipseRx = 349.5, kEllipseRy = 199.5;
constexpr int kEllipseSides = 256;

Contour EllipseContour(double grow) {
  const double pi = std::acos(-1.0);
  Contour c;
  for (int k = 0; k < kEllipseSides; ++k) {
    const double a = 2 * pi * k / kEllipseSides;
    c.push_back(Vertex{kEllipseCx + (kEllipseRx + grow) * std::cos(a),
                       kEllipseCy + (kEllipseRy + grow) * std::sin(a)});
  }
  return c;
}

// pen 0: the fill, out to half a pixel beyond the outermost centres. Otherwise the
// ring of the pen's width centred on those centres: outer polygon and inner polygon
// together, even-odd. Ours draws the pen-3 ring from one pixel inside the ellipse to
// one beyond, the same three pixels on the axes; where the curve is steep its row
// spans make ours a little wider.
std::vector<pixman_trapezoid_t> EllipseTrapezoids(int pen) {
  if (pen == 0) return ContourTrapezoids({EllipseContour(0.5)});
  return ContourTrapezoids({EllipseContour(pen / 2.0), EllipseContour(-pen / 2.0)});
}

// The bounding box of the fill or ring, whole pixels.
Box EllipseBox(int pen) {
  const double grow = pen == 0 ? 0.5 : pen / 2.0;
  const auto left = static_cast<int32_t>(std::floor(kEllipseCx - kEllipseRx - grow));
  const auto top = static_cast<int32_t>(std::floor(kEllipseCy - kEllipseRy - grow));
  const auto right = static_cast<int32_t>(std::ceil(kEllipseCx + kEllipseRx + grow));
  const auto bottom = static_cast<int32_t>(std::ceil(kEllipseCy + kEllipseRy + grow));
  return {left, top, right - left, bottom - top};
}

// The context as DrawEllipse of the pen (0: fill only, no outline) wants it.
void EllipseState(int pen) {
  if (pen == 0) {
    DcSetPenColor(s_dc, COLOR_NONE);
    DcSetFill(s_dc, FILL_SOLID_FOREGROUND, kColour, 0);
    DcSetPenSize(s_dc, 1, 1);
  } else {
    DcSetPenColor(s_dc, kColour);
    DcSetFillPattern(s_dc, FILL_NONE);
    DcSetPenSize(s_dc, static_cast<int16_t>(pen), static_cast<int16_t>(pen));
  }
}

// ---- the lines ----------------------------------------------------------------

std::vector<LineSegment> Lines() {
  std::mt19937 rng(20240521);
  std::uniform_int_distribution<int> xs(0, kWidth - 1);
  std::uniform_int_distribution<int> ys(0, kHeight - 1);
  std::vector<LineSegment> lines(kLineCount);
  for (LineSegment& l : lines) {
    l.x1 = static_cast<int16_t>(xs(rng));
    l.y1 = static_cast<int16_t>(ys(rng));
    l.x2 = static_cast<int16_t>(xs(rng));
    l.y2 = static_cast<int16_t>(ys(rng));
  }
  return lines;
}

// Plain Bresenham into a uint16_t buffer: the same pixels as the layer's line slot.
void Bresenham(uint16_t* buffer, const LineSegment& l, uint16_t colour) {
  int32_t ax = l.x1, ay = l.y1, bx = l.x2, by = l.y2;
  int32_t dx2 = 2 * std::abs(bx - ax);
  int32_t dy2 = 2 * std::abs(by - ay);
  if (dy2 <= dx2) {
    if (ax > bx) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    int32_t step = by > ay ? kWidth : -kWidth;
    int32_t error = ax - bx;
    uint16_t* at = buffer + static_cast<ptrdiff_t>(ay) * kWidth + ax;
    for (int32_t x = ax; x <= bx; ++x, ++at) {
      *at = colour;
      error += dy2;
      if (error >= 0) {
        at += step;
        error -= dx2;
      }
    }
  } else {
    if (ay > by) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    int32_t step = bx > ax ? 1 : -1;
    int32_t error = ay - by;
    uint16_t* at = buffer + static_cast<ptrdiff_t>(ay) * kWidth + ax;
    for (int32_t y = ay; y <= by; ++y, at += kWidth) {
      *at = colour;
      error += dx2;
      if (error >= 0) {
        at += step;
        error -= dy2;
      }
    }
  }
}

// ---- the images ---------------------------------------------------------------

// An 800 x 480, 16-bit image record over bytes made here, with the frame it draws.
struct TestImage {
  std::vector<uint16_t> frame;
  std::vector<uint8_t> data;
  ImageRecord record;
  ImageRecord* ref = &record;  // what DrawImage takes

  TestImage() = default;
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;
};

uint16_t Rgb565(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint16_t>((r & 0x1F) << 11 | (g & 0x3F) << 5 | (b & 0x1F));
}

// A photo-like frame: smooth ramps with some fine detail, few equal neighbours.
std::vector<uint16_t> RawFrame() {
  std::vector<uint16_t> f(static_cast<size_t>(kWidth) * kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      f[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] =
          Rgb565(x * 31 / (kWidth - 1), y * 63 / (kHeight - 1), (x ^ y) & 0x1F);
  return f;
}

// Colour steps every 8 pixels along a row: 100 runs of exactly 8 (neighbouring groups
// always differ in red).
uint16_t Steps8(int32_t x, int32_t green) {
  const int32_t group = x / 8;
  return Rgb565(group % 32, green, group / 32 * 8);
}

// A typical screen background: horizontal bands 16 rows high (one colour a row, runs
// of 127 and the rest) with a 160-row panel of 8-pixel colour steps in the middle. The
// panel is as large as a 16-bit row table allows.
std::vector<uint16_t> BandFrame() {
  static const uint16_t bands[8] = {0x18E3, 0x2945, 0x39C7, 0x4A49,
                                    0x5ACB, 0x6B4D, 0x7BCF, 0x8C51};
  std::vector<uint16_t> f(static_cast<size_t>(kWidth) * kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      f[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] =
          y >= 160 && y < 320 ? Steps8(x, (y - 160) * 63 / 159) : bands[(y / 16) % 8];
  return f;
}

// 8-pixel colour steps over the whole frame: too large for a 16-bit row table.
std::vector<uint16_t> StepsFrame() {
  std::vector<uint16_t> f(static_cast<size_t>(kWidth) * kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      f[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] =
          Steps8(x, y * 63 / (kHeight - 1));
  return f;
}

void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The frame as run-length rows (type 1): a repeat for two or more equal pixels, a
// literal between them, at most 127 a run, 0 ending the row, after a table of row
// starts (16- or 32-bit entries); least significant byte first. Empty when a row
// start does not fit a 16-bit entry.
std::vector<uint8_t> RleEncode(const std::vector<uint16_t>& frame, bool table16) {
  const size_t entry = table16 ? 2 : 4;
  std::vector<uint8_t> out(entry * kHeight, 0);
  for (int32_t y = 0; y < kHeight; ++y) {
    const size_t start = out.size();
    if (table16 && start > 0xFFFF) return {};
    for (size_t k = 0; k < entry; ++k) {
      out[static_cast<size_t>(y) * entry + k] = static_cast<uint8_t>(start >> (8 * k));
    }
    const uint16_t* row = frame.data() + static_cast<size_t>(y) * kWidth;
    int32_t x = 0;
    while (x < kWidth) {
      int32_t same = 1;
      while (x + same < kWidth && same < 127 && row[x + same] == row[x]) ++same;
      if (same >= 2) {
        out.push_back(static_cast<uint8_t>(0x80 | same));
        PutLe16(out, row[x]);
        x += same;
        continue;
      }
      int32_t count = 1;  // up to the next pair of equal pixels
      while (x + count < kWidth && count < 127 &&
             !(x + count + 1 < kWidth && row[x + count] == row[x + count + 1]))
        ++count;
      out.push_back(static_cast<uint8_t>(count));
      for (int32_t k = 0; k < count; ++k) PutLe16(out, row[x + k]);
      x += count;
    }
    out.push_back(0);
  }
  return out;
}

enum class ImageKind { kRaw, kRleBands, kRleSteps };

void BuildImage(TestImage& t, ImageKind kind) {
  ImageRecord& r = t.record;
  r.width = kWidth;
  r.height = kHeight;
  r.bitsPerPixel = 16;
  if (kind == ImageKind::kRaw) {
    t.frame = RawFrame();
    for (uint16_t v : t.frame) PutLe16(t.data, v);
    r.type = 3;
  } else {
    const bool table16 = kind == ImageKind::kRleBands;
    t.frame = table16 ? BandFrame() : StepsFrame();
    t.data = RleEncode(t.frame, table16);
    r.type = 1;
    r.flags = table16 ? IMAGE_FLAG_ROW_TABLE_16 : 0;
  }
  r.dataSize = static_cast<uint32_t>(t.data.size());
  r.data = t.data.data();
}

// Made once, before any timing.
TestImage& Image(ImageKind kind) {
  static TestImage images[3];
  static const bool built = [] {
    BuildImage(images[0], ImageKind::kRaw);
    BuildImage(images[1], ImageKind::kRleBands);
    BuildImage(images[2], ImageKind::kRleSteps);
    return true;
  }();
  (void)built;
  return images[static_cast<size_t>(kind)];
}

// An r5g6b5 pixman image over a copy of the frame.
struct PixmanSource {
  std::vector<uint32_t> bits = std::vector<uint32_t>(kFrameBytes / 4, 0);
  pixman_image_t* image = nullptr;

  explicit PixmanSource(const std::vector<uint16_t>& frame) {
    std::memcpy(bits.data(), frame.data(), kFrameBytes);
    image = pixman_image_create_bits(PIXMAN_r5g6b5, kWidth, kHeight, bits.data(), kWidth * 2);
  }
  ~PixmanSource() { pixman_image_unref(image); }
  PixmanSource(const PixmanSource&) = delete;
  PixmanSource& operator=(const PixmanSource&) = delete;
};

void PixmanBlit(Pixman& px, const PixmanSource& src) {
  pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, px.dest, 0, 0, 0, 0, 0, 0, kWidth,
                           kHeight);
}

// ---- benchmarks ---------------------------------------------------------------

void Touch(const void* p) {
  benchmark::DoNotOptimize(p);
  benchmark::ClobberMemory();
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kFrameBytes));
}

void OursSolidFill(benchmark::State& state, bool planes) {
  if (!PortUp(planes)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  for (auto _ : state) {
    RasterSolidFill(s_dc, 0, 0, kWidth - 1, kHeight - 1, kColour, ROP_COPY);
    Touch(PortSurfaceGet(0)->pixels);
  }
  SetBytes(state);
  PortDown();
}

void OursDrawRect(benchmark::State& state) {
  if (!PortUp(true)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  const Rect r{0, 0, kWidth - 1, kHeight - 1};
  for (auto _ : state) {
    DrawRect(s_dc, &r);
    Touch(PortSurfaceGet(0)->pixels);
  }
  SetBytes(state);
  PortDown();
}

void PixmanFill(benchmark::State& state) {
  Pixman px;
  for (auto _ : state) {
    pixman_fill(px.bits.data(), kWidth * 2 / 4, 16, 0, 0, kWidth, kHeight, kColour);
    Touch(px.bits.data());
  }
  SetBytes(state);
}

void Memset(benchmark::State& state) {
  std::vector<uint8_t> buffer(kFrameBytes, 0);
  for (auto _ : state) {
    std::memset(buffer.data(), 0x5A, kFrameBytes);
    Touch(buffer.data());
  }
  SetBytes(state);
}

// The bytes the layer fill writes with the alpha plane on: the pixels and one plane
// byte per pixel.
void MemsetWithPlane(benchmark::State& state) {
  std::vector<uint8_t> pixels(kFrameBytes, 0);
  std::vector<uint8_t> plane(kFrameBytes / 2, 0);
  for (auto _ : state) {
    std::memset(pixels.data(), 0x5A, pixels.size());
    std::memset(plane.data(), 0xFF, plane.size());
    Touch(pixels.data());
    Touch(plane.data());
  }
  SetBytes(state);
}

void OursPolygon(benchmark::State& state, Shape shape, bool front) {
  if (!PortUp(true)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  PointList list;
  list.count = static_cast<int16_t>(shape.points.size());
  list.points = shape.points.data();
  for (auto _ : state) {
    if (front) {
      DrawPolygon(s_dc, &list);
    } else {
      RasterPolygonFill(s_dc, &list, kColour, 0, FILL_SOLID_FOREGROUND, ROP_COPY);
    }
    Touch(PortSurfaceGet(0)->pixels);
  }
  PortDown();
}

void PixmanPolygonBench(benchmark::State& state, Shape shape, bool rasterize, bool composite) {
  Pixman px;
  const auto traps = Trapezoids(shape);
  const Box box = Bounds(shape);
  PixmanPolygon(px, traps, box, true, false);  // a ready mask for composite alone
  for (auto _ : state) {
    PixmanPolygon(px, traps, box, rasterize, composite);
    Touch(px.bits.data());
  }
}

// The same lines repainted through a dirty rectangle a quarter of the screen: most of
// each line lies outside it.
constexpr Rect kLineClip{200, 120, 599, 359};

void DrawClippedLines(const std::vector<LineSegment>& lines) {
  const Rect whole = s_dc->clip;
  s_dc->clip = kLineClip;
  for (const LineSegment& l : lines) {
    RasterLine(s_dc, l.x1, l.y1, l.x2, l.y2, kColour, ROP_COPY);
  }
  s_dc->clip = whole;
}

// The parts of the same lines that lie inside the quarter clip, as lines of their own
// drawn unclipped: what a clipped line should cost.
void OursInsideParts(benchmark::State& state) {
  if (!PortUp(true)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  DcSetPenColor(s_dc, kColour);
  std::vector<LineSegment> parts;
  for (LineSegment l : Lines()) {
    if (LineClip(&l, &kLineClip) != 0) parts.push_back(l);
  }
  for (auto _ : state) {
    for (const LineSegment& l : parts) {
      RasterLine(s_dc, l.x1, l.y1, l.x2, l.y2, kColour, ROP_COPY);
    }
    Touch(PortSurfaceGet(0)->pixels);
  }
  PortDown();
}

void OursLines(benchmark::State& state, bool front, bool planes, bool clipped) {
  if (!PortUp(planes)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  DcSetPenColor(s_dc, kColour);
  const auto lines = Lines();
  for (auto _ : state) {
    if (clipped) {
      DrawClippedLines(lines);
      Touch(PortSurfaceGet(0)->pixels);
      continue;
    }
    for (const LineSegment& l : lines) {
      if (front) {
        LineSegment copy = l;  // DrawLine leaves it in device coordinates
        DrawLine(s_dc, &copy);
      } else {
        RasterLine(s_dc, l.x1, l.y1, l.x2, l.y2, kColour, ROP_COPY);
      }
    }
    Touch(PortSurfaceGet(0)->pixels);
  }
  PortDown();
}

void BresenhamLines(benchmark::State& state) {
  std::vector<uint16_t> buffer(static_cast<size_t>(kWidth) * kHeight, 0);
  const auto lines = Lines();
  for (auto _ : state) {
    for (const LineSegment& l : lines) Bresenham(buffer.data(), l, kColour);
    Touch(buffer.data());
  }
}

// pen 0: filled, no outline; otherwise outlined with that pen, no fill.
void OursEllipse(benchmark::State& state, int pen) {
  if (!PortUp(true)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  EllipseState(pen);
  const Rect r = kEllipseRect;
  for (auto _ : state) {
    DrawEllipse(s_dc, &r);
    Touch(PortSurfaceGet(0)->pixels);
  }
  PortDown();
}

void PixmanEllipseBench(benchmark::State& state, int pen, bool rasterize, bool composite) {
  Pixman px;
  const auto traps = EllipseTrapezoids(pen);
  const Box box = EllipseBox(pen);
  PixmanPolygon(px, traps, box, true, false);  // a ready mask for composite alone
  for (auto _ : state) {
    PixmanPolygon(px, traps, box, rasterize, composite);
    Touch(px.bits.data());
  }
}

// The three images as a compiled-in project table: image id = kind + 1.
struct ImageTable {
  ImageRecord* images[4] = {};
  CompiledTableData data;
  CompiledProjectTables* tables = nullptr;

  ImageTable() {
    for (ImageKind kind : {ImageKind::kRaw, ImageKind::kRleBands, ImageKind::kRleSteps}) {
      images[static_cast<size_t>(kind) + 1] = Image(kind).ref;
    }
    data.imageCount = 3;
    data.images = images;
    tables = new CompiledProjectTables(data);
  }
};

void InstallImageTable() {
  static ImageTable table;
  PortSetProjectTables(table.tables);
}

uint16_t ImageId(ImageKind kind) { return static_cast<uint16_t>(static_cast<int>(kind) + 1); }

void OursImage(benchmark::State& state, ImageKind kind, bool planes) {
  TestImage& image = Image(kind);
  if (image.data.empty()) {
    state.SkipWithError("image does not fit its row table");
    return;
  }
  if (!PortUp(planes)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  InstallImageTable();
  for (auto _ : state) {
    DrawImageById(s_dc, ImageId(kind), 0, 0, 0, 0);
    Touch(PortSurfaceGet(0)->pixels);
  }
  SetBytes(state);
  PortSetProjectTables(nullptr);
  PortDown();
}

// The same image drawn as a record made at run time, a copy of its own without a kept
// verdict: checked once as registration checks it, or (never registered) walked whole
// on every draw.
void OursImageRunTime(benchmark::State& state, ImageKind kind, bool registered) {
  TestImage& image = Image(kind);
  if (image.data.empty() || !PortUp(true)) {
    state.SkipWithError("image or port set-up failed");
    PortDown();
    return;
  }
  ImageRecord record = image.record;
  record.check = ImageCheck{};
  ImageRecord* ref = &record;
  if (registered && !ImageCheckRecord(&record)) {
    state.SkipWithError("the record is refused");
    PortDown();
    return;
  }
  for (auto _ : state) {
    DrawImage(s_dc, &ref, 0, 0, 0, 0, 0);
    Touch(PortSurfaceGet(0)->pixels);
  }
  SetBytes(state);
  PortDown();
}

// Columns of a repaint in narrow windows: each draw of the image is cut by the clip
// to one of them.
constexpr int32_t kWindowColumns = 8;

// The steps image repainted window by window across the frame.
void OursImageWindows(benchmark::State& state) {
  if (Image(ImageKind::kRleSteps).data.empty() || !PortUp(true)) {
    state.SkipWithError("image or port set-up failed");
    PortDown();
    return;
  }
  InstallImageTable();
  for (auto _ : state) {
    for (int32_t x = 0; x < kWidth; x += kWindowColumns) {
      const Rect window{static_cast<int16_t>(x), 0, static_cast<int16_t>(x + kWindowColumns - 1),
                        kHeight - 1};
      DcSetClip(s_dc, &window);
      DrawImageById(s_dc, ImageId(ImageKind::kRleSteps), 0, 0, 0, 0);
    }
    Touch(PortSurfaceGet(0)->pixels);
  }
  SetBytes(state);
  PortSetProjectTables(nullptr);
  PortDown();
}

// Parameters that cannot alias: the loop then compiles to vector moves.
void PlainRows(const uint16_t* __restrict from, uint16_t* __restrict pixels,
               uint8_t* __restrict alpha) {
  for (size_t y = 0; y < static_cast<size_t>(kHeight); ++y) {
    const size_t row = y * static_cast<size_t>(kWidth);
    for (size_t x = 0; x < static_cast<size_t>(kWidth); ++x) {
      pixels[row + x] = from[row + x];
      alpha[row + x] = 255;
    }
  }
}

// The physical limit of an image blit on a layer: the frame's pixels copied and
// the plane byte of each set, row by row.
void PlainImageLoop(benchmark::State& state) {
  const std::vector<uint16_t>& frame = Image(ImageKind::kRaw).frame;
  std::vector<uint16_t> to(frame.size(), 0);
  std::vector<uint8_t> plane(frame.size(), 0);
  for (auto _ : state) {
    PlainRows(frame.data(), to.data(), plane.data());
    Touch(to.data());
    Touch(plane.data());
  }
  SetBytes(state);
}

void PixmanImage(benchmark::State& state) {
  Pixman px;
  const PixmanSource src(Image(ImageKind::kRaw).frame);
  for (auto _ : state) {
    PixmanBlit(px, src);
    Touch(px.bits.data());
  }
  SetBytes(state);
}

// The same windows composited one by one.
void PixmanImageWindows(benchmark::State& state) {
  Pixman px;
  const PixmanSource src(Image(ImageKind::kRleSteps).frame);
  for (auto _ : state) {
    for (int32_t x = 0; x < kWidth; x += kWindowColumns) {
      pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, px.dest, x, 0, 0, 0, x, 0,
                               kWindowColumns, kHeight);
    }
    Touch(px.bits.data());
  }
  SetBytes(state);
}

void Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kFrameBytes, 0x5A);
  std::vector<uint8_t> to(kFrameBytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    Touch(to.data());
  }
  SetBytes(state);
}

// The bytes an image blit writes to a layer with the alpha plane on.
void MemcpyWithPlane(benchmark::State& state) {
  std::vector<uint8_t> from(kFrameBytes, 0x5A);
  std::vector<uint8_t> to(kFrameBytes, 0);
  std::vector<uint8_t> plane(kFrameBytes / 2, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    std::memset(plane.data(), 0xFF, plane.size());
    Touch(to.data());
    Touch(plane.data());
  }
  SetBytes(state);
}

// ---- shapes beside their physical limits ----------------------------------------
//
// A limit is a plain loop writing exactly the pixels the shape writes, alpha-plane
// bytes included, with nothing else to do: pixman's peers could be weak enough to hide
// a slowdown, these cannot. The pixel sets of the filled shapes and outlines are taken
// from what ours writes (the plane bytes it sets on a cleared plane), once, before
// timing, as runs per row; the pattern fill and the glyph cells have their own loops.

struct PixelRun {
  size_t at = 0;  // pixel index in the frame
  size_t count = 0;
};

// The rows of pixels a draw writes on layer 0, read from its alpha plane.
template <typename DrawFn>
std::vector<PixelRun> WrittenRuns(DrawFn draw) {
  std::vector<PixelRun> runs;
  if (!PortUp(true)) {
    PortDown();
    return runs;
  }
  uint8_t* plane = PortAlphaPlanePtr(PortSurfaceGet(0), 0, 0);
  std::memset(plane, 0, static_cast<size_t>(kWidth) * kHeight);
  draw();
  for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight;) {
    if (plane[i] != 255) {
      ++i;
      continue;
    }
    const size_t rowEnd = (i / kWidth + 1) * kWidth;
    size_t j = i;
    while (j < rowEnd && plane[j] == 255) ++j;
    runs.push_back({i, j - i});
    i = j;
  }
  PortDown();
  return runs;
}

void LimitRuns(benchmark::State& state, const std::vector<PixelRun>* runs) {
  std::vector<uint16_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0);
  std::vector<uint8_t> plane(pixels.size(), 0);
  // A row of the colour made beforehand: each run is one block copy.
  const std::vector<uint16_t> colourRow(kWidth, kColour);
  for (auto _ : state) {
    for (const PixelRun& r : *runs) {
      std::memcpy(pixels.data() + r.at, colourRow.data(), r.count * 2);
      std::memset(plane.data() + r.at, 0xFF, r.count);
    }
    Touch(pixels.data());
    Touch(plane.data());
  }
}

// Bresenham writing the plane byte beside each pixel: the lines' limit.
void BresenhamWithPlane(uint16_t* buffer, uint8_t* plane, const LineSegment& l) {
  int32_t ax = l.x1, ay = l.y1, bx = l.x2, by = l.y2;
  const int32_t dx2 = 2 * std::abs(bx - ax);
  const int32_t dy2 = 2 * std::abs(by - ay);
  const bool steep = dy2 > dx2;
  if (steep ? ay > by : ax > bx) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const ptrdiff_t major = steep ? kWidth : 1;
  const ptrdiff_t minor = steep ? (bx > ax ? 1 : -1) : (by > ay ? kWidth : -kWidth);
  const int32_t add = steep ? dx2 : dy2;
  const int32_t sub = steep ? dy2 : dx2;
  int32_t error = steep ? ay - by : ax - bx;
  ptrdiff_t at = static_cast<ptrdiff_t>(ay) * kWidth + ax;
  for (int32_t n = steep ? by - ay : bx - ax; n >= 0; --n, at += major) {
    buffer[at] = kColour;
    plane[at] = 0xFF;
    error += add;
    if (error >= 0) {
      at += minor;
      error -= sub;
    }
  }
}

void LimitLines(benchmark::State& state) {
  std::vector<uint16_t> buffer(static_cast<size_t>(kWidth) * kHeight, 0);
  std::vector<uint8_t> plane(buffer.size(), 0);
  const auto lines = Lines();
  for (auto _ : state) {
    for (const LineSegment& l : lines) BresenhamWithPlane(buffer.data(), plane.data(), l);
    Touch(buffer.data());
    Touch(plane.data());
  }
}

// The pattern fill: every row mixes both colours, so every pixel goes one by one.
constexpr uint8_t kMixedPattern[8] = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0, 0x66, 0x99};
constexpr uint16_t kPaper = 0x4321;

void OursPatternFill(benchmark::State& state) {
  if (!PortUp(true)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  for (auto _ : state) {
    RasterPatternFill(s_dc, 0, 0, kWidth - 1, kHeight - 1, kColour, kPaper, ROP_COPY,
                      kMixedPattern);
    Touch(PortSurfaceGet(0)->pixels);
  }
  SetBytes(state);
  PortDown();
}

void LimitPatternFill(benchmark::State& state) {
  std::vector<uint16_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0);
  std::vector<uint8_t> plane(pixels.size(), 0);
  // The eight pattern rows made beforehand: each row is one block copy.
  std::vector<uint16_t> rows(static_cast<size_t>(8) * kWidth);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      rows[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] =
          ((kMixedPattern[y] >> (7 - (x & 7))) & 1) != 0 ? kColour : kPaper;
    }
  }
  for (auto _ : state) {
    for (int32_t y = 0; y < kHeight; ++y) {
      std::memcpy(pixels.data() + static_cast<size_t>(y) * kWidth,
                  rows.data() + static_cast<size_t>(y & 7) * kWidth, kWidth * 2);
      std::memset(plane.data() + static_cast<size_t>(y) * kWidth, 0xFF, kWidth);
    }
    Touch(pixels.data());
    Touch(plane.data());
  }
  SetBytes(state);
}

// Glyph cells: one line of 40 one-bit glyphs, 16 x 24, about a third inked.
constexpr int kGlyphW = 16;
constexpr int kGlyphH = 24;
constexpr int kGlyphCount = 40;

const std::vector<uint8_t>& GlyphBits() {
  static const std::vector<uint8_t> bits = [] {
    std::vector<uint8_t> b(static_cast<size_t>(kGlyphW / 8) * kGlyphH);
    std::mt19937 rng(11);
    for (auto& v : b) v = static_cast<uint8_t>(rng() & rng());
    return b;
  }();
  return bits;
}

void OursGlyphCells(benchmark::State& state) {
  if (!PortUp(true)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  DcSetPenColor(s_dc, kColour);
  GlyphRecord g;
  g.cellWidth = kGlyphW;
  g.cellHeight = kGlyphH;
  g.bpp = 1;
  g.bitmap = GlyphBits().data();
  for (auto _ : state) {
    for (int i = 0; i < kGlyphCount; ++i) {
      GlyphBlit(s_dc, &g, 0, kGlyphW, 0, kGlyphH, static_cast<int16_t>(20 + i * (kGlyphW + 2)),
                100);
    }
    Touch(PortSurfaceGet(0)->pixels);
  }
  PortDown();
}

void LimitGlyphCells(benchmark::State& state) {
  std::vector<uint16_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0);
  std::vector<uint8_t> plane(pixels.size(), 0);
  const uint8_t* bits = GlyphBits().data();
  for (auto _ : state) {
    for (int i = 0; i < kGlyphCount; ++i) {
      const size_t left = static_cast<size_t>(20 + i * (kGlyphW + 2));
      for (int row = 0; row < kGlyphH; ++row) {
        const size_t at = static_cast<size_t>(100 + row) * kWidth + left;
        for (int col = 0; col < kGlyphW; ++col) {
          if (((bits[row * (kGlyphW / 8) + col / 8] >> (7 - col % 8)) & 1) != 0) {
            pixels[at + static_cast<size_t>(col)] = kColour;
            plane[at + static_cast<size_t>(col)] = 0xFF;
          }
        }
      }
    }
    Touch(pixels.data());
    Touch(plane.data());
  }
}

struct ShapeLimit {
  const char* op = "";
  const char* ours = "";
  const char* limit = "";
};

const ShapeLimit kShapeLimits[] = {
    {"fill RasterSolidFill", "Fill/ours/RasterSolidFill", "Fill/limit/plain_loop"},
    {"fill DrawRect", "Fill/ours/DrawRect", "Fill/limit/plain_loop"},
    {"hexagon RasterPolygonFill", "Hexagon/ours/RasterPolygonFill", "Hexagon/limit/plain_loop"},
    {"hexagon DrawPolygon", "Hexagon/ours/DrawPolygon", "Hexagon/limit/plain_loop"},
    {"star RasterPolygonFill", "Star/ours/RasterPolygonFill", "Star/limit/plain_loop"},
    {"star DrawPolygon", "Star/ours/DrawPolygon", "Star/limit/plain_loop"},
    {"lines RasterLine", "Lines/ours/RasterLine", "Lines/limit/plain_loop"},
    {"lines DrawLine", "Lines/ours/DrawLine", "Lines/limit/plain_loop"},
    {"lines RasterLine through a quarter clip", "Lines/ours/RasterLine_clipped",
     "Lines/limit/clipped_plain_loop"},
    {"ellipse fill DrawEllipse", "Ellipse/ours/DrawEllipse_fill", "Ellipse/limit/fill_plain_loop"},
    {"ellipse outline DrawEllipse (thin pen)", "Ellipse/ours/DrawEllipse_outline",
     "Ellipse/limit/outline_plain_loop"},
    {"ellipse outline DrawEllipse (pen 3)", "Ellipse/ours/DrawEllipse_outline_pen3",
     "Ellipse/limit/outline_pen3_plain_loop"},
    {"pattern fill RasterPatternFill (mixed rows)", "Pattern/ours/RasterPatternFill",
     "Pattern/limit/plain_loop"},
    {"glyph cells GlyphBlit (40 one-bit glyphs)", "Glyph/ours/GlyphBlit", "Glyph/limit/plain_loop"},
};

void RegisterShapeLimits() {
  auto us = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });
  };
  // The pixel sets, made once before any timing; they live as long as the program.
  static std::vector<PixelRun> fill, hexagon, star, ellipse[3], clippedLines;
  clippedLines = WrittenRuns([] {
    DcSetPenColor(s_dc, kColour);
    DrawClippedLines(Lines());
  });
  fill = WrittenRuns([] { RasterSolidFill(s_dc, 0, 0, kWidth - 1, kHeight - 1, kColour, ROP_COPY); });
  Shape shapes[2] = {Hexagon(), Star()};
  for (int k = 0; k < 2; ++k) {
    (k == 0 ? hexagon : star) = WrittenRuns([&] {
      PointList list;
      list.count = static_cast<int16_t>(shapes[k].points.size());
      list.points = shapes[k].points.data();
      RasterPolygonFill(s_dc, &list, kColour, 0, FILL_SOLID_FOREGROUND, ROP_COPY);
    });
  }
  const int pens[3] = {0, 1, 3};
  for (int k = 0; k < 3; ++k) {
    ellipse[k] = WrittenRuns([&] {
      EllipseState(pens[k]);
      const Rect r = kEllipseRect;
      DrawEllipse(s_dc, &r);
    });
  }
  us(benchmark::RegisterBenchmark("Fill/limit/plain_loop", LimitRuns, &fill));
  us(benchmark::RegisterBenchmark("Hexagon/limit/plain_loop", LimitRuns, &hexagon));
  us(benchmark::RegisterBenchmark("Star/limit/plain_loop", LimitRuns, &star));
  us(benchmark::RegisterBenchmark("Lines/limit/plain_loop", LimitLines));
  us(benchmark::RegisterBenchmark("Lines/limit/clipped_plain_loop", LimitRuns, &clippedLines));
  us(benchmark::RegisterBenchmark("Ellipse/limit/fill_plain_loop", LimitRuns, &ellipse[0]));
  us(benchmark::RegisterBenchmark("Ellipse/limit/outline_plain_loop", LimitRuns, &ellipse[1]));
  us(benchmark::RegisterBenchmark("Ellipse/limit/outline_pen3_plain_loop", LimitRuns,
                                  &ellipse[2]));
  us(benchmark::RegisterBenchmark("Pattern/ours/RasterPatternFill", OursPatternFill));
  us(benchmark::RegisterBenchmark("Pattern/limit/plain_loop", LimitPatternFill));
  us(benchmark::RegisterBenchmark("Glyph/ours/GlyphBlit", OursGlyphCells));
  us(benchmark::RegisterBenchmark("Glyph/limit/plain_loop", LimitGlyphCells));
}

void PrintShapeLimits(RatioReporter& reporter) {
  std::printf("\n");
  for (const ShapeLimit& r : kShapeLimits) {
    const double* ours = reporter.Time(r.ours);
    const double* limit = reporter.Time(r.limit);
    if (ours == nullptr || limit == nullptr || *limit <= 0) continue;
    const double ratio = *ours / *limit;
    std::printf("ratio %s: ours/plain_loop = %.2fx  (goal <= %.1fx%s)\n", r.op, ratio, kGoal,
                ratio <= kGoal ? "" : ", over");
  }
}

// ---- pixel checks: the peers draw what we draw (reported, never a verdict) ------

void CheckPixels() {
  if (!PortUp(true)) {
    std::printf("check: port set-up failed\n");
    PortDown();
    return;
  }
  {
    Pixman px;
    RasterSolidFill(s_dc, 0, 0, kWidth - 1, kHeight - 1, kColour, ROP_COPY);
    pixman_fill(px.bits.data(), kWidth * 2 / 4, 16, 0, 0, kWidth, kHeight, kColour);
    long bad = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        bad += (LayerPixel(x, y) != kColour) + (px.Pixel(x, y) != kColour);
    std::printf("check fill: %ld pixels not 0x%04X\n", bad, kColour);
  }
  for (const Shape& shape : {Hexagon(), Star()}) {
    Pixman px;
    ClearLayer();
    PointList list;
    Shape copy = shape;
    list.count = static_cast<int16_t>(copy.points.size());
    list.points = copy.points.data();
    RasterPolygonFill(s_dc, &list, kColour, 0, FILL_SOLID_FOREGROUND, ROP_COPY);
    PixmanPolygon(px, Trapezoids(shape), Bounds(shape), true, true);
    long ours = 0, theirs = 0, differ = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        bool a = LayerPixel(x, y) == kColour;
        bool b = px.Pixel(x, y) == kColour;
        ours += a;
        theirs += b;
        differ += a != b;
      }
    }
    std::printf("check %s: ours %ld pixels, pixman %ld, %ld differ (edge sampling)\n",
                shape.name, ours, theirs, differ);
  }
  {
    ClearLayer();
    DcSetPenColor(s_dc, kColour);  // thin lines draw in the pen colour
    std::vector<uint16_t> buffer(static_cast<size_t>(kWidth) * kHeight, 0);
    for (const LineSegment& l : Lines()) {
      RasterLine(s_dc, l.x1, l.y1, l.x2, l.y2, kColour, ROP_COPY);
      Bresenham(buffer.data(), l, kColour);
    }
    long drawn = 0, differ = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        uint16_t b = buffer[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
        drawn += b != 0;
        differ += LayerPixel(x, y) != b;
      }
    }
    std::printf("check lines: %ld pixels drawn, %ld differ from the Bresenham loop\n", drawn,
                differ);
  }
  for (int pen : {0, 1, 3}) {
    Pixman px;
    ClearLayer();
    EllipseState(pen);
    const Rect r = kEllipseRect;
    DrawEllipse(s_dc, &r);
    const auto traps = EllipseTrapezoids(pen);
    PixmanPolygon(px, traps, EllipseBox(pen), true, true);
    long ours = 0, theirs = 0, differ = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        bool a = LayerPixel(x, y) == kColour;
        bool b = px.Pixel(x, y) == kColour;
        ours += a;
        theirs += b;
        differ += a != b;
      }
    }
    std::printf(
        "check ellipse %s: ours %ld pixels, pixman %ld (%zu trapezoids), %ld differ "
        "(%d-gon)\n",
        pen == 0 ? "fill" : pen == 1 ? "outline" : "outline pen 3", ours, theirs, traps.size(),
        differ, kEllipseSides);
  }
  EllipseState(0);
  for (ImageKind kind : {ImageKind::kRaw, ImageKind::kRleBands, ImageKind::kRleSteps}) {
    TestImage& image = Image(kind);
    const char* name = kind == ImageKind::kRaw        ? "raw"
                       : kind == ImageKind::kRleBands ? "rle bands"
                                                      : "rle steps";
    if (image.data.empty()) {
      std::printf("check image %s: does not fit its row table\n", name);
      continue;
    }
    Pixman px;
    ClearLayer();
    InstallImageTable();
    DrawImageById(s_dc, ImageId(kind), 0, 0, 0, 0);
    PortSetProjectTables(nullptr);
    const PixmanSource src(image.frame);
    PixmanBlit(px, src);
    long ours = 0, theirs = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        uint16_t want = image.frame[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
        ours += LayerPixel(x, y) != want;
        theirs += px.Pixel(x, y) != want;
      }
    }
    std::printf("check image %s: %u bytes, ours %ld pixels differ from the frame, pixman %ld\n",
                name, image.record.dataSize, ours, theirs);
  }
  PortDown();
}

struct Ratio {
  const char* op = "";
  const char* ours = "";  // benchmark names
  const char* peerName = "";
  const char* peer = "";
  bool goal = false;  // kGoal applies
};

const Ratio kRatios[] = {
    {"fill RasterSolidFill", "Fill/ours/RasterSolidFill", "pixman", "Fill/pixman/pixman_fill",
     true},
    {"fill RasterSolidFill", "Fill/ours/RasterSolidFill", "memset", "Fill/memset", true},
    {"fill RasterSolidFill", "Fill/ours/RasterSolidFill", "memset_with_plane",
     "Fill/memset_with_plane", false},
    {"fill RasterSolidFill (no alpha plane)", "Fill/ours/RasterSolidFill_no_plane", "pixman",
     "Fill/pixman/pixman_fill", true},
    {"fill RasterSolidFill (no alpha plane)", "Fill/ours/RasterSolidFill_no_plane", "memset",
     "Fill/memset", true},
    {"fill DrawRect", "Fill/ours/DrawRect", "pixman", "Fill/pixman/pixman_fill", true},
    {"fill DrawRect", "Fill/ours/DrawRect", "memset", "Fill/memset", true},
    {"fill pixman_fill", "Fill/pixman/pixman_fill", "memset", "Fill/memset", false},
    {"hexagon RasterPolygonFill", "Hexagon/ours/RasterPolygonFill", "pixman",
     "Hexagon/pixman/rasterize+composite", true},
    {"hexagon DrawPolygon", "Hexagon/ours/DrawPolygon", "pixman",
     "Hexagon/pixman/rasterize+composite", true},
    {"star RasterPolygonFill", "Star/ours/RasterPolygonFill", "pixman",
     "Star/pixman/rasterize+composite", true},
    {"star DrawPolygon", "Star/ours/DrawPolygon", "pixman", "Star/pixman/rasterize+composite",
     true},
    {"lines RasterLine", "Lines/ours/RasterLine", "bresenham", "Lines/bresenham", true},
    {"lines RasterLine (no alpha plane)", "Lines/ours/RasterLine_no_plane", "bresenham",
     "Lines/bresenham", true},
    {"lines DrawLine", "Lines/ours/DrawLine", "bresenham", "Lines/bresenham", true},
    {"lines RasterLine through a quarter clip", "Lines/ours/RasterLine_clipped",
     "inside_parts_unclipped", "Lines/ours/RasterLine_inside_parts", true},
    {"ellipse fill DrawEllipse", "Ellipse/ours/DrawEllipse_fill", "pixman",
     "Ellipse/pixman/fill_rasterize+composite", true},
    {"ellipse outline DrawEllipse (thin pen)", "Ellipse/ours/DrawEllipse_outline", "pixman",
     "Ellipse/pixman/outline_rasterize+composite", true},
    {"ellipse outline DrawEllipse (pen 3)", "Ellipse/ours/DrawEllipse_outline_pen3", "pixman",
     "Ellipse/pixman/outline_pen3_rasterize+composite", true},
};

// Images: goals over pixman's SRC composite of the same frame (0: reported only).
struct ImageRatio {
  const char* op = "";
  const char* ours = "";
  const char* peerName = "";
  const char* peer = "";
  double goal = 0;
};

const ImageRatio kImageRatios[] = {
    {"image raw DrawImage", "Image/ours/DrawImage_raw", "pixman", "Image/pixman/composite_src", 2},
    {"image raw DrawImage", "Image/ours/DrawImage_raw", "plain_loop", "Image/plain_loop", 0},
    {"image raw DrawImage", "Image/ours/DrawImage_raw", "memcpy_with_plane",
     "Image/memcpy_with_plane", 0},
    {"image raw DrawImage (no alpha plane)", "Image/ours/DrawImage_raw_no_plane", "pixman",
     "Image/pixman/composite_src", 2},
    {"image raw DrawImage (no alpha plane)", "Image/ours/DrawImage_raw_no_plane", "memcpy",
     "Image/memcpy", 0},
    {"image rle DrawImage (bands + 8-pixel steps, 16-bit rows)", "Image/ours/DrawImage_rle_bands",
     "pixman", "Image/pixman/composite_src", 3},
    {"image rle DrawImage (bands + 8-pixel steps, 16-bit rows)", "Image/ours/DrawImage_rle_bands",
     "plain_loop", "Image/plain_loop", 0},
    {"image rle DrawImage (8-pixel steps, 32-bit rows)", "Image/ours/DrawImage_rle_steps", "pixman",
     "Image/pixman/composite_src", 3},
    {"image rle DrawImage (8-pixel steps, 32-bit rows)", "Image/ours/DrawImage_rle_steps",
     "plain_loop", "Image/plain_loop", 0},
    {"image rle, run-time record checked once when registered (bands)",
     "Image/ours/DrawImage_rle_bands_registered", "pixman", "Image/pixman/composite_src", 3},
    {"image rle, run-time record checked once when registered (steps)",
     "Image/ours/DrawImage_rle_steps_registered", "pixman", "Image/pixman/composite_src", 3},
    {"image rle, run-time record never registered, walked on each draw (bands)",
     "Image/ours/DrawImage_rle_bands_checked_each_draw", "pixman", "Image/pixman/composite_src", 0},
    {"image rle, run-time record never registered, walked on each draw (steps)",
     "Image/ours/DrawImage_rle_steps_checked_each_draw", "pixman", "Image/pixman/composite_src", 0},
    {"image rle, 8-pixel steps repainted in 8-column windows",
     "Image/ours/DrawImage_rle_steps_8_column_windows", "pixman",
     "Image/pixman/composite_src_8_column_windows", 0},
    {"image pixman SRC composite", "Image/pixman/composite_src", "memcpy", "Image/memcpy", 0},
    {"image plain loop", "Image/plain_loop", "pixman", "Image/pixman/composite_src", 0},
};

void Register() {
  auto us = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });
  };
  us(benchmark::RegisterBenchmark("Fill/ours/RasterSolidFill", OursSolidFill, true));
  us(benchmark::RegisterBenchmark("Fill/ours/RasterSolidFill_no_plane", OursSolidFill, false));
  us(benchmark::RegisterBenchmark("Fill/ours/DrawRect", OursDrawRect));
  us(benchmark::RegisterBenchmark("Fill/pixman/pixman_fill", PixmanFill));
  us(benchmark::RegisterBenchmark("Fill/memset", Memset));
  us(benchmark::RegisterBenchmark("Fill/memset_with_plane", MemsetWithPlane));
  for (const Shape& shape : {Hexagon(), Star()}) {
    std::string prefix = shape.name;
    prefix[0] = static_cast<char>(prefix[0] - 'a' + 'A');  // "Hexagon/", "Star/"
    prefix += "/";
    us(benchmark::RegisterBenchmark((prefix + "ours/RasterPolygonFill").c_str(), OursPolygon,
                                    shape, false));
    us(benchmark::RegisterBenchmark((prefix + "ours/DrawPolygon").c_str(), OursPolygon, shape,
                                    true));
    us(benchmark::RegisterBenchmark((prefix + "pixman/rasterize+composite").c_str(),
                                    PixmanPolygonBench, shape, true, true));
    us(benchmark::RegisterBenchmark((prefix + "pixman/rasterize").c_str(), PixmanPolygonBench,
                                    shape, true, false));
    us(benchmark::RegisterBenchmark((prefix + "pixman/composite").c_str(), PixmanPolygonBench,
                                    shape, false, true));
  }
  us(benchmark::RegisterBenchmark("Lines/ours/RasterLine", OursLines, false, true, false));
  us(benchmark::RegisterBenchmark("Lines/ours/RasterLine_no_plane", OursLines, false, false,
                                  false));
  us(benchmark::RegisterBenchmark("Lines/ours/RasterLine_clipped", OursLines, false, true, true));
  us(benchmark::RegisterBenchmark("Lines/ours/RasterLine_inside_parts", OursInsideParts));
  us(benchmark::RegisterBenchmark("Lines/ours/DrawLine", OursLines, true, true, false));
  us(benchmark::RegisterBenchmark("Lines/bresenham", BresenhamLines));
  us(benchmark::RegisterBenchmark("Ellipse/ours/DrawEllipse_fill", OursEllipse, 0));
  us(benchmark::RegisterBenchmark("Ellipse/ours/DrawEllipse_outline", OursEllipse, 1));
  us(benchmark::RegisterBenchmark("Ellipse/ours/DrawEllipse_outline_pen3", OursEllipse, 3));
  for (int pen : {0, 1, 3}) {
    const std::string prefix = pen == 0   ? "Ellipse/pixman/fill_"
                               : pen == 1 ? "Ellipse/pixman/outline_"
                                          : "Ellipse/pixman/outline_pen3_";
    us(benchmark::RegisterBenchmark((prefix + "rasterize+composite").c_str(), PixmanEllipseBench,
                                    pen, true, true));
    us(benchmark::RegisterBenchmark((prefix + "rasterize").c_str(), PixmanEllipseBench, pen,
                                    true, false));
    us(benchmark::RegisterBenchmark((prefix + "composite").c_str(), PixmanEllipseBench, pen,
                                    false, true));
  }
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_raw", OursImage, ImageKind::kRaw, true));
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_raw_no_plane", OursImage,
                                  ImageKind::kRaw, false));
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_rle_bands", OursImage,
                                  ImageKind::kRleBands, true));
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_rle_steps", OursImage,
                                  ImageKind::kRleSteps, true));
  us(benchmark::RegisterBenchmark("Image/pixman/composite_src", PixmanImage));
  us(benchmark::RegisterBenchmark("Image/memcpy", Memcpy));
  us(benchmark::RegisterBenchmark("Image/memcpy_with_plane", MemcpyWithPlane));
  us(benchmark::RegisterBenchmark("Image/plain_loop", PlainImageLoop));
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_rle_steps_8_column_windows",
                                  OursImageWindows));
  us(benchmark::RegisterBenchmark("Image/pixman/composite_src_8_column_windows",
                                  PixmanImageWindows));
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_rle_bands_registered", OursImageRunTime,
                                  ImageKind::kRleBands, true));
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_rle_steps_registered", OursImageRunTime,
                                  ImageKind::kRleSteps, true));
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_rle_bands_checked_each_draw",
                                  OursImageRunTime, ImageKind::kRleBands, false));
  us(benchmark::RegisterBenchmark("Image/ours/DrawImage_rle_steps_checked_each_draw",
                                  OursImageRunTime, ImageKind::kRleSteps, false));
}

const char kUsage[] =
    "usage: raster_bench [benchmark flags]\n"
    "Times the raster core on an 800 x 480 RGB565 layer beside pixman and the plain limits\n"
    "(memset, a bare line loop, memcpy), and prints our time over each peer's.\n";

}  // namespace

int main(int argc, char** argv) {
  benchsite::ReadBenchmarkFlags("raster_bench", kUsage, &argc, argv);
  Register();
  RegisterShapeLimits();
  CheckPixels();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  for (const Ratio& r : kRatios) {
    const double* ours = reporter.Time(r.ours);
    const double* peer = reporter.Time(r.peer);
    if (ours == nullptr || peer == nullptr || *peer <= 0) continue;
    const double ratio = *ours / *peer;
    std::printf("ratio %s: %s/%s = %.2fx", r.op,
                std::strstr(r.ours, "/pixman/") != nullptr ? "pixman" : "ours", r.peerName,
                ratio);
    if (r.goal) {
      std::printf("  (goal <= %.1fx%s)", kGoal, ratio <= kGoal ? "" : ", over");
    }
    std::printf("\n");
  }
  for (const ImageRatio& r : kImageRatios) {
    const double* ours = reporter.Time(r.ours);
    const double* peer = reporter.Time(r.peer);
    if (ours == nullptr || peer == nullptr || *peer <= 0) continue;
    const double ratio = *ours / *peer;
    std::printf("ratio %s: %s/%s = %.2fx", r.op,
                std::strstr(r.ours, "/ours/") != nullptr ? "ours" : "peer", r.peerName, ratio);
    if (r.goal > 0) {
      std::printf("  (goal <= %.1fx%s)", r.goal, ratio <= r.goal ? "" : ", over");
    }
    std::printf("\n");
  }
  PrintShapeLimits(reporter);
  return 0;
}
