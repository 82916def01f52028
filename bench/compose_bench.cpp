// Composition of a full frame against memcpy of the same number of bytes, the
// physical limit of the copy. Prints compose / memcpy time ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_flags.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_display.h"
#include "engine/port/port_surface.h"
#include "bench/bench_reporter.h"

namespace portcompose {
// Defined with the compositor.
void SetWideRowsForTesting(bool on);
bool SetRowWidthForTesting(int bits);
int RowWidthForTesting();
}

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 480;

constexpr PixelFormat kRgb565 = {u"RGB565", 16, 0xF800, 0x07E0, 0x001F, 8, 3, 0, 0, 0, 3};
constexpr PixelFormat kRgb888 = {u"RGB888", 24, 0xFF0000, 0x00FF00, 0x0000FF, 16, 8, 0, 0, 0, 0};

ScreenConfig s_config;
ScreenBitmap s_bitmap;
std::vector<uint8_t> s_screen;

const ScreenConfig* BenchConfig() { return &s_config; }
const ScreenBitmap* BenchBitmap() { return &s_bitmap; }

PortShellHooks MakeHooks() {
  PortShellHooks h;  // no window: blit and pump stay null
  h.screenConfig = &BenchConfig;
  h.screenBitmap = &BenchBitmap;
  return h;
}
const PortShellHooks s_hooks = MakeHooks();

enum class Scene {
  kOpaque,          // layer 0 alone, a direct copy
  kKeyTranslucent,  // layer 1 colour-keyed, layer 2 translucent by 50 %
  kPlanes,          // the same with alpha planes: both blend by the plane bytes
};

size_t FrameBytes(const PixelFormat& f) {
  return static_cast<size_t>(kWidth) * kHeight * (f.bitsPerPixel / 8);
}

void Configure(int layer, uint32_t flags, uint32_t percent, uint32_t key) {
  LayerControl* c = PortSurfaceGet(static_cast<uint16_t>(layer))->control;
  c->configured = 1;
  c->config.word[1] = flags | LAYER_FLAG_APPLY;
  c->config.word[2] = percent << 16;
  c->config.word[3] = key;
  c->keyColor = key;
}

// Three layers in the format: layer 0 noise; layer 1 the key colour with boxes drawn
// over about half of it, as a keyed overlay looks; layer 2 noise.
bool SetUp(const PixelFormat& format, Scene scene) {
  const bool planes = scene == Scene::kPlanes;
  s_config = ScreenConfig{};
  s_config.width = kWidth;
  s_config.height = kHeight;
  s_config.format = &format;
  s_config.rgb888 = &kRgb888;
  s_config.alphaPlanes = planes;  // without them translucency goes by the percentage
  const uint32_t bytes = format.bitsPerPixel / 8;
  s_bitmap = ScreenBitmap{};
  s_bitmap.width = kWidth;
  s_bitmap.height = kHeight;
  s_bitmap.bitsPerPixel = format.bitsPerPixel;
  s_bitmap.stride = (kWidth * bytes + 3u) & ~3u;
  s_screen.assign(static_cast<size_t>(s_bitmap.stride) * kHeight, 0);
  s_bitmap.pixels = s_screen.data();
  PortSetShellHooks(&s_hooks);
  if (PortLayersCreate() != 1) return false;

  const uint32_t valueMask = (1u << format.bitsPerPixel) - 1u;
  const uint32_t key = format.bitsPerPixel == 16 ? 0xF81Fu : 0xFF00FFu;
  std::mt19937 rng(1);
  for (int layer = 0; layer < PORT_LAYER_COUNT; ++layer) {
    Surface* s = PortSurfaceGet(static_cast<uint16_t>(layer));
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        uint32_t v = static_cast<uint32_t>(rng()) & valueMask;
        if (layer == 1 && ((x / 40 + y / 30) % 2 == 0)) v = key;
        if (v == key && layer != 1) v ^= 1u;
        PortPixelWrite(s->pixels + static_cast<size_t>(y) * s->rowStride + static_cast<size_t>(x) * bytes,
                       format.bitsPerPixel, v);
        // As drawing leaves them: 0 under the key colour, else opaque; 50 % on layer 2.
        if (planes) *PortAlphaPlanePtr(s, x, y) = v == key ? 0 : (layer == 2 ? 128 : 255);
      }
    }
  }
  Configure(0, 0, 0, 0);
  if (scene != Scene::kOpaque) {
    Configure(1, LAYER_FLAG_COLOR_KEY, 0, key);
    Configure(2, LAYER_FLAG_TRANSLUCENT, 50, 0);
  }
  return true;
}

void TearDown() {
  PortSurfacesResetForTesting();
  PortSetShellHooks(nullptr);
}

int LayerCount(Scene scene) { return scene == Scene::kOpaque ? 1 : 3; }

void Compose(benchmark::State& state, const PixelFormat* format, Scene scene) {
  if (!SetUp(*format, scene)) {
    state.SkipWithError("PortLayersCreate failed");
    return;
  }
  for (auto _ : state) {
    PortComposeFlush(0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(s_screen.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(FrameBytes(*format)) * LayerCount(scene));
  TearDown();
}

// One frame's worth of bytes per composed layer, copied into one screen-sized buffer.
void Memcpy(benchmark::State& state, const PixelFormat* format, Scene scene) {
  const size_t bytes = FrameBytes(*format);
  const int layers = LayerCount(scene);
  std::vector<std::vector<uint8_t>> sources(static_cast<size_t>(layers),
                                            std::vector<uint8_t>(bytes, 0x5A));
  std::vector<uint8_t> target(bytes, 0);
  for (auto _ : state) {
    for (const auto& src : sources) {
      std::memcpy(target.data(), src.data(), bytes);
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes * static_cast<size_t>(layers)));
}

struct Case {
  const char* name;
  const PixelFormat* format;
  Scene scene;
  double goal;  // the most compose may take, in memcpy times; 0: none set
};

const Case kCases[] = {
    {"Opaque/RGB565", &kRgb565, Scene::kOpaque, 3.0},
    {"Opaque/RGB888", &kRgb888, Scene::kOpaque, 3.0},
    {"KeyTranslucent/RGB565", &kRgb565, Scene::kKeyTranslucent, 6.0},
    {"KeyTranslucent/RGB888", &kRgb888, Scene::kKeyTranslucent, 6.0},
    // The shipped default: alpha planes on.
    {"Planes/RGB565", &kRgb565, Scene::kPlanes, 4.0},
    {"Planes/RGB888", &kRgb888, Scene::kPlanes, 4.0},
};

const char kUsage[] =
    "usage: compose_bench [--narrow_rows | --row_width=128|256|512] [benchmark flags]\n"
    "Times the composition of a full frame against memcpy of the same bytes and prints\n"
    "compose / memcpy.\n"
    "  --narrow_rows        the SSE2 loops on a machine with wider vectors\n"
    "  --row_width=BITS     the loops of that vector width\n";

}  // namespace

int main(int argc, char** argv) {
  // --narrow_rows: measure the SSE2 loops on a machine with wider vectors;
  // --row_width=128|256|512: the loops of that vector width.
  for (int i = 1; i < argc;) {
    const bool narrow = std::strcmp(argv[i], "--narrow_rows") == 0;
    const bool width = std::strncmp(argv[i], "--row_width=", 12) == 0;
    if (!narrow && !width) {
      ++i;
      continue;
    }
    if (narrow) {
      portcompose::SetWideRowsForTesting(false);
    } else if (!portcompose::SetRowWidthForTesting(std::atoi(argv[i] + 12))) {
      std::fprintf(stderr, "no %s-bit rows on this processor\n", argv[i] + 12);
      return 1;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
  }
  benchsite::ReadBenchmarkFlags("compose_bench", kUsage, &argc, argv);
  std::printf("rows: %d-bit vectors\n", portcompose::RowWidthForTesting());
  // With --benchmark_repetitions the ratios take each side's fastest run, the one
  // least disturbed by other load.
  const auto fastest = [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  };
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Compose/") + c.name).c_str(), Compose, c.format,
                                 c.scene)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark((std::string("Memcpy/") + c.name).c_str(), Memcpy, c.format,
                                 c.scene)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\ncompose / memcpy (goal):\n");
  for (const Case& c : kCases) {
    const double* compose = reporter.Time(std::string("Compose/") + c.name);
    const double* copy = reporter.Time(std::string("Memcpy/") + c.name);
    if (compose == nullptr || copy == nullptr || *copy <= 0) continue;
    const double ratio = *compose / *copy;
    if (c.goal > 0) {
      std::printf("  %-24s %6.2fx  (at most %.0fx)%s\n", c.name, ratio, c.goal,
                  ratio <= c.goal ? "" : "  over the goal");
    } else {
      std::printf("  %-24s %6.2fx\n", c.name, ratio);
    }
  }
  return 0;
}
