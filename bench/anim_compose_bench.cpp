// The animated composition of one cached 200 x 100 child per frame (work region
// cleared, the cached picture restored into the first work surface, the blended area
// copy onto layer 0) against memcpy of the same pixels between the same surfaces, the
// physical limit of the copy. Prints compose / memcpy at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_flags.h"
#include "bench/bench_port.h"
#include "bench/bench_reporter.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/animated_compose.h"
#include "engine/objects/animation_object.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_object.h"

namespace {

constexpr int32_t kScreenW = 800;
constexpr int32_t kScreenH = 480;
// The child's box; Scene::Up refuses a work surface smaller than this, and BM_MemcpySamePixels
// copies exactly kChildH rows of kChildW pixels.
constexpr int16_t kChildW = 200;
constexpr int16_t kChildH = 100;

// Backing memory for pools 1 and 8, which Scene::Up hands to PortPoolConfigure after resetting the
// pools.
PoolBuffer<256 * 1024> s_pool1;
PoolBuffer<256 * 1024> s_pool8;

// A child that fills itself once; later frames come from its cached picture.
class FilledChild : public GuiObject {
 public:
  void OnPaint(Canvas* canvas) override {
    // BM_ComposeCachedChild checks after the loop that this count is 1, so the timed frames never
    // repainted the child.
    ++paints;
    DrawContext* dc = canvas->GetDc();
    const FillStyle style{1, 0x3366CC, 0x3366CC};
    DcSetPenColor(dc, 0x112233);
    DcSetFillStyle(dc, &style);
    const Rect r{0, 0, kChildW - 1, kChildH - 1};
    DrawRect(dc, &r);
  }
  int paints = 0;
};

// Composes on every frame and leaves the blocks as they are.
class PlainComposer : public AnimationObject {
 public:
  void Release() override {}
  uint16_t GetId() override { return 1; }
  uint8_t IsAutoRewind() override { return 0; }
  void SetRunState(uint8_t) override {}
  uint8_t GetRunState() override { return ANIMATION_RUN_PLAYING; }
  uint16_t Rewind() override { return 0; }
  uint16_t Step() override { return 0; }
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}
  void PlayFrom(uint32_t) override {}
  void ShowFrame(uint32_t) override {}
  int32_t Continues() override { return 0; }
  uint32_t GetPriority() override { return 0; }
  void SetActive(uint8_t) override {}
  uint8_t IsFrameSource() override { return 0; }
  // The hooks leave the source and target blocks untouched; only their return values reach the
  // composition.
  int16_t BeforeCompose(Canvas*, CopyAreaSource*, CopyAreaTarget*) override { return 1; }
  int16_t AfterCompose(Canvas*, CopyAreaSource*, CopyAreaTarget*) override { return 1; }
  int16_t ContentChanged() override { return 0; }
  uint8_t IsComposing() override { return 1; }
};

// Port setup for these benchmarks: two pools, 800 x 480 RGB565 layers, screenDc on layer 0 and
// workDc drawing into work surface A; Down undoes it.
struct Scene {
  DrawContext* screenDc = nullptr;
  DrawContext* workDc = nullptr;
  Surface* work = nullptr;
  Surface* layer = nullptr;

  // Follows the steps of benchport::Up in the same order, with pool 8 configured beside pool 1 and
  // alphaPlanes left at ScreenConfig's default.
  bool Up() {
    PortPoolResetForTesting();
    PoolConfig pools[2];
    pools[0] = PoolConfig{1, 0, s_pool1.data, sizeof(s_pool1.data)};
    pools[1] = PoolConfig{8, 0, s_pool8.data, sizeof(s_pool8.data)};
    // PortPoolConfigure answers with the number of pools it took; anything but 2 aborts the setup.
    if (PortPoolConfigure(2, pools) != 2) return false;
    benchport::s_screen = ScreenConfig{};
    benchport::s_screen.format = ShellFindPixelFormat("RGB565");
    benchport::s_screen.rgb888 = ShellFindPixelFormat("RGB888");
    benchport::s_screen.width = kScreenW;
    benchport::s_screen.height = kScreenH;
    PortSetShellHooks(&benchport::s_hooks);
    if (PortLayersCreate() != 1 || PortWorkSurfacesCreate() != 1) return false;
    PortBindServices();
    screenDc = DcCreate(0);
    workDc = DcCreate(0);
    work = PortSurfaceGet(SURFACE_WORK_A);
    layer = PortSurfaceGet(0);
    if (screenDc == nullptr || workDc == nullptr || work == nullptr || layer == nullptr) {
      return false;
    }
    // Gives workDc the screen context's colour mode, then points it at work surface A rather than
    // at a layer.
    DcSetColorMode(workDc, DcGetColorMode(screenDc));
    DcSelectSurface(workDc, -1, work);
    // A work surface too small for the 200 x 100 child makes Up fail, so each benchmark skips with
    // "port not up".
    return work->width >= kChildW && work->height >= kChildH;
  }

  // benchport::Down destroys only the context it is given, so workDc goes first; then surfaces,
  // hooks, services and pools are reset.
  void Down() {
    DcDestroy(workDc);
    benchport::Down(screenDc);
  }
};

void BM_ComposeCachedChild(benchmark::State& state) {
  Scene scene;
  if (!scene.Up()) {
    state.SkipWithError("port not up");
    return;
  }
  {
    // These objects live in their own block so they are gone before scene.Down resets the port
    // they draw through.
    Canvas screen(scene.screenDc);
    Canvas work(scene.workDc);
    FilledChild child;
    child.width = kChildW;
    child.height = kChildH;
    PlainComposer animation;
    AnimatedComposeSettings settings;
    settings.work = AnimationWorkSurface{&work, scene.workDc, scene.work};
    settings.clipToChild = true;
    settings.extendTarget = true;
    // Where DrawChildren would have moved the origin: the child at (300, 190).
    screen.OffsetOrigin(-300, -190);
    AnimatedContainer_ComposeChild(&screen, &child, &animation, settings);  // paints, caches
    for (auto _ : state) {
      AnimatedContainer_ComposeChild(&screen, &child, &animation, settings);
      benchmark::ClobberMemory();
    }
    if (child.paints != 1 || child.savedPixels == nullptr) {
      state.SkipWithError("the child was not composed from its cache");
    }
    child.FreeUnder();
  }
  scene.Down();
}
BENCHMARK(BM_ComposeCachedChild)->Unit(benchmark::kMicrosecond);

// The last step alone, with the blocks the composition fills: where the time goes.
void BM_BlendedCopyOnly(benchmark::State& state) {
  Scene scene;
  if (!scene.Up()) {
    state.SkipWithError("port not up");
    return;
  }
  // A zeroed source block sized to the child with no margin, as the composition's last step reads
  // the work surface.
  CopyAreaSource source{};
  source.imageWidth = kChildW;
  source.imageHeight = kChildH;
  CopyAreaSource_SetMargin(&source, 0);
  CopyAreaTarget target{};
  target.x = 300;
  target.y = 190;
  target.width = kChildW;
  target.height = kChildH;
  // The target is the child's place at (300, 190) under the screen context's clip, blended as in
  // the composition.
  target.clip = scene.screenDc->clip;
  target.combineMode = COPY_AREA_BLEND;
  for (auto _ : state) {
    DcCopyArea(scene.workDc, source, scene.screenDc, target);
    benchmark::ClobberMemory();
  }
  scene.Down();
}
BENCHMARK(BM_BlendedCopyOnly)->Unit(benchmark::kMicrosecond);

void BM_MemcpySamePixels(benchmark::State& state) {
  Scene scene;
  if (!scene.Up()) {
    state.SkipWithError("port not up");
    return;
  }
  // For a 16-bit work surface this is 200 * 2 = 400 bytes per row.
  const size_t rowBytes = size_t(kChildW) * (scene.work->bitsPerPixel / 8u);
  for (auto _ : state) {
    for (int32_t row = 0; row < kChildH; ++row) {
      // The destination counts 2 bytes per layer pixel: row 0 lands at 190 * rowStride + 600
      // bytes, the child's spot in the other benchmarks.
      std::memcpy(scene.layer->pixels + size_t(190 + row) * scene.layer->rowStride + 300 * 2,
                  scene.work->pixels + size_t(row) * scene.work->rowStride, rowBytes);
    }
    benchmark::ClobberMemory();
  }
  scene.Down();
}
BENCHMARK(BM_MemcpySamePixels)->Unit(benchmark::kMicrosecond);

// Printed by --help and with a refused flag, both before any surface is made.
const char kUsage[] =
    "usage: anim_compose_bench [benchmark flags]\n"
    "Times the animated composition of one cached 200 x 100 child per frame against memcpy\n"
    "of the same pixels, and prints compose / memcpy (the goal is at most 5x).\n";

}  // namespace

int main(int argc, char** argv) {
  // Reads the flags before any benchmark sets up the port, so a bad flag exits at once with status
  // 2.
  benchsite::ReadBenchmarkFlags("anim_compose_bench", kUsage, &argc, argv);
  // Keeps wall times; Time gives the "min" aggregate when there are repetitions, else the single
  // run's time per iteration.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double* compose = reporter.Time("BM_ComposeCachedChild");
  const double* copy = reporter.Time("BM_MemcpySamePixels");
  // Both benchmarks report in microseconds, so the ratio needs no scaling; the test on *copy
  // avoids dividing by zero. For example 12 / 3 prints 4.00x, while 18 / 3 prints 6.00x with "over
  // the goal".
  if (compose != nullptr && copy != nullptr && *copy > 0) {
    const double ratio = *compose / *copy;
    std::printf("\ncached 200 x 100 child composed / memcpy of its pixels: %.2fx  (at most 5x)%s\n",
                ratio, ratio <= 5.0 ? "" : "  over the goal");
  }
  return 0;
}
