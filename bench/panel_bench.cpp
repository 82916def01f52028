// The panel's blit of the whole 800 x 480 RGB565 screen into a window of the zoomed
// size, at 100, 200 and 33 %, against memcpy of the bytes the blit writes into the
// window, the physical limit of the copy. Prints blit / memcpy time ratios at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_flags.h"
#include "bench/bench_reporter.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/port/port_surface.h"
#include "host/shell_panel.h"
#include "host/shell_settings.h"

namespace {

constexpr int32_t kZooms[] = {100, 200, 33};
constexpr double kGoal = 3.0;

// The window sized to the zoomed screen: all of it is blitted, nothing clipped.
bool ShowAtZoom(int32_t zoom) {
  // Integer division truncates the zoomed size, so at 33 % the window is 264 x 158 (26400 / 100
  // and 15840 / 100).
  const int32_t w = 800 * zoom / 100;
  const int32_t h = 480 * zoom / 100;
  desktop::PanelSetClientSize(w, h);
  desktop::PumpMessages(desktop::PumpMode::All);
  ShellApplyZoom(zoom);
  int32_t cw = 0;
  int32_t ch = 0;
  desktop::PanelClientSize(&cw, &ch);
  // False when the panel kept another client size or the zoom did not take; Blit then skips
  // without timing.
  return cw == w && ch == h && ShellGetZoom() == zoom;
}

void Blit(benchmark::State& state, int32_t zoom) {
  if (!ShowAtZoom(zoom)) {
    state.SkipWithError("the window could not be sized");
    return;
  }
  for (auto _ : state) {
    ShellBlitToWindow(0, 0, 800, 480);
    benchmark::ClobberMemory();
  }
  const ShellView v = ShellGetView();
  // Counts three bytes per window pixel, the same formula Memcpy uses, so the two throughputs
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * v.zoomedWidth *
                          v.zoomedHeight * 3);
}

void Memcpy(benchmark::State& state, int32_t zoom) {
  // At 200 % this is 1600 * 960 * 3 = 4,608,000 bytes.
  const size_t bytes = static_cast<size_t>(800 * zoom / 100) * static_cast<size_t>(480 * zoom / 100) * 3u;
  // Both buffers are filled before the loop, so page faults stay outside the timing.
  std::vector<uint8_t> from(bytes, 0x5A);
  std::vector<uint8_t> to(bytes, 0);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

const char kUsage[] =
    "usage: panel_bench [benchmark flags]\n"
    "Times the panel's blit of the 800 x 480 screen into a window at 100, 200 and 33 %\n"
    "against memcpy of the bytes it writes, and prints blit / memcpy.\n";

}  // namespace

int main(int argc, char** argv) {
  benchsite::ReadBenchmarkFlags("panel_bench", kUsage, &argc, argv);
  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and not a
  // literal pointer.
  char dirTemplate[] = "/tmp/panel_bench.XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (dir == nullptr) {
    std::perror("panel_bench: mkdtemp");
    return 1;
  }
  const std::string config = std::string(dir) + "/config.ini";
  // The settings describe the same 800 x 480 RGB565 screen the blits assume; they are written
  // before SetProgramDir points the desktop at this directory.
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    std::fputs("[SCREEN]\nWIDTH=800\nHEIGHT=480\n[COLOR]\nRGBCOLOR=RGB565\n", f);
    std::fclose(f);
  }
  desktop::SetProgramDir(dir);
  // Either failure ends the run before any benchmark is registered.
  if (!desktop::Init(desktop::Backend::Headless) || ShellCreatePanelWindow(nullptr) == 0) {
    std::fprintf(stderr, "panel_bench: the headless panel could not be made\n");
    return 1;
  }
  // A screen of noise, as the compositor would leave it.
  const ScreenBitmap* bmp = ShellGetScreenBitmap();
  // A fixed seed gives the same noise on every run; each byte takes bits 16 to 23 of the generator
  // state.
  uint32_t seed = 12345;
  // Walks stride * height bytes, so any row padding gets noise too.
  for (size_t i = 0; i < static_cast<size_t>(bmp->stride) * static_cast<size_t>(bmp->height); ++i) {
    seed = seed * 1103515245u + 12345u;
    bmp->pixels[i] = static_cast<uint8_t>(seed >> 16);
  }
  PortDisplaySetDrawn();

  // With --benchmark_repetitions the ratios use the fastest repetition of each.
  auto us = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });
  };
  // Registered at run time because the names carry the zoom, such as "Blit/33".
  for (int32_t zoom : kZooms) {
    const std::string suffix = std::to_string(zoom);
    us(benchmark::RegisterBenchmark(("Blit/" + suffix).c_str(), Blit, zoom));
    us(benchmark::RegisterBenchmark(("Memcpy/" + suffix).c_str(), Memcpy, zoom));
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nblit / memcpy of the window bytes (goal):\n");
  for (int32_t zoom : kZooms) {
    const std::string suffix = std::to_string(zoom);
    const double* blit = reporter.Time("Blit/" + suffix);
    const double* copy = reporter.Time("Memcpy/" + suffix);
    // A pair is left out when either benchmark did not report (filtered or skipped) or the copy
    // time is not positive, which also avoids dividing by zero.
    if (blit == nullptr || copy == nullptr || *copy <= 0) continue;
    const double ratio = *blit / *copy;
    std::printf("  zoom %3d%%  %6.2fx  (at most %.0fx)%s\n", zoom, ratio, kGoal,
                ratio <= kGoal ? "" : "  over the goal");
  }

  // The config file is unlinked before rmdir because rmdir only removes an empty directory.
  ShellDestroyDib();
  ShellDestroyPanelWindow();
  desktop::Shutdown();
  unlink(config.c_str());
  rmdir(dir);
  return 0;
}
