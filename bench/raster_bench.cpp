// The raster core on an 800 x 480 RGB565 layer, side by side with pixman on the same
// size and format, and with the plain limits (memset for fills, a bare Bresenham
// loop for thin lines). Prints our time over each peer's at the end.
//
// The layers have alpha planes, as the default settings give them: every pixel drawn
// also writes a plane byte. The _no_plane runs show the cost without them.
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

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_polygon.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/port/port_display.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 480;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 2;
constexpr uint32_t kColour = 0x1234;  // RGB565: no byte repeats, so no memset shortcut
constexpr int kLineCount = 1000;
constexpr double kGoal = 1.5;

// ---- our port: layers through fake shell hooks, pool 1 for the context --------

constexpr uint32_t kPoolSize = 64 * 1024;
PoolBuffer<kPoolSize> s_pool;
ScreenConfig s_screen;
const ScreenConfig* _Screen() { return &s_screen; }

PortShellHooks _Hooks() {
  PortShellHooks h;  // no window: nothing is shown
  h.screenConfig = &_Screen;
  return h;
}
const PortShellHooks s_hooks = _Hooks();

DrawContext* s_dc = nullptr;

// Layers with or without alpha planes (they are on by default, as the settings have it).
bool PortUp(bool planes) {
  PortPoolResetForTesting();
  PoolConfig pool;
  pool.poolId = 1;
  pool.subPool = 0;
  pool.buffer = s_pool.data;
  pool.size = kPoolSize;
  if (PortPoolConfigure(1, &pool) != 1) return false;
  s_screen = ScreenConfig{};
  s_screen.format = ShellFindPixelFormat("RGB565");
  s_screen.rgb888 = ShellFindPixelFormat("RGB888");
  s_screen.width = kWidth;
  s_screen.height = kHeight;
  s_screen.alphaPlanes = planes;
  PortSetShellHooks(&s_hooks);
  if (PortLayersCreate() != 1 || PortWorkSurfacesCreate() != 1) return false;
  PortBindServices();
  s_dc = DcCreate(0);  // masks not valid: colours are stored as given
  if (s_dc == nullptr) return false;
  DcSetPenColor(s_dc, COLOR_NONE);  // shapes fill only, no outline
  DcSetFill(s_dc, FILL_SOLID_FOREGROUND, kColour, 0);
  DcSetRasterOp(s_dc, ROP_COPY);
  return true;
}

void PortDown() {
  DcDestroy(s_dc);
  s_dc = nullptr;
  PortSurfacesResetForTesting();
  PortSetShellHooks(nullptr);
  PortServicesResetForTesting();
  PortPoolResetForTesting();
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

// Even-odd trapezoids of the polygon for pixman, made once before timing: bands
// between every vertex row and every crossing of two sides, the sides crossing a
// band paired from the left. Pixel (x, y) of ours is the unit square at (x, y) in
// pixman's space, so the points move by half a pixel onto the centres.
std::vector<pixman_trapezoid_t> Trapezoids(const Shape& shape) {
  struct Side {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  std::vector<Side> sides;
  const size_t n = shape.points.size();
  for (size_t i = 0; i < n; ++i) {
    const Point& a = shape.points[i];
    const Point& b = shape.points[(i + 1) % n];
    if (a.y == b.y) continue;
    Side s{a.x + 0.5, a.y + 0.5, b.x + 0.5, b.y + 0.5};
    if (s.y0 > s.y1) {
      std::swap(s.x0, s.x1);
      std::swap(s.y0, s.y1);
    }
    sides.push_back(s);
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

void OursLines(benchmark::State& state, bool front, bool planes) {
  if (!PortUp(planes)) {
    state.SkipWithError("port set-up failed");
    PortDown();
    return;
  }
  DcSetPenColor(s_dc, kColour);
  const auto lines = Lines();
  for (auto _ : state) {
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
  PortDown();
}

// Keeps each benchmark's time per iteration for the ratios: with repetitions the
// fastest one (the "min" statistic), the least disturbed by other load.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "min") {
        mins_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }
  const double* Time(const std::string& name) const {
    auto m = mins_.find(name);
    if (m != mins_.end()) return &m->second;
    auto t = times_.find(name);
    return t != times_.end() ? &t->second : nullptr;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> mins_;
};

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
  us(benchmark::RegisterBenchmark("Lines/ours/RasterLine", OursLines, false, true));
  us(benchmark::RegisterBenchmark("Lines/ours/RasterLine_no_plane", OursLines, false, false));
  us(benchmark::RegisterBenchmark("Lines/ours/DrawLine", OursLines, true, true));
  us(benchmark::RegisterBenchmark("Lines/bresenham", BresenhamLines));
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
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
                std::strncmp(r.ours, "Fill/pixman", 11) == 0 ? "pixman" : "ours", r.peerName,
                ratio);
    if (r.goal) {
      std::printf("  (goal <= %.1fx%s)", kGoal, ratio <= kGoal ? "" : ", over");
    }
    std::printf("\n");
  }
  return 0;
}
