// A whole repaint of each of the project's screens as guihost runs them (headless,
// 800 x 480 RGB565, the compiled project tables): everything invalidated and one
// paint pass, which draws the screen's children into the layer, composes the frame and
// blits it into the window. Beside it, in the same run, the port's compose and blit of
// the same frame alone: the floor under any repaint. Prints repaint / floor per screen.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_flags.h"
#include "bench/bench_project.h"
#include "bench/bench_reporter.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port.h"
#include "engine/port/port_compose.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_pools.h"
#include "host/shell_script.h"

namespace {

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 480;

ProjectApplication* s_app = nullptr;

// Opens screen n as its navigation does and lets it run: screen 0's sequence has all
// its parts on show after ten seconds.
bool ShowScreen(uint16_t n) {
  EngineMessage m;
  PortMsgBuild(&m, MSG_CHANGE_SCREEN, nullptr, n, 0);
  PortMsgPost(m, 0);
  if (!ShellAdvanceClock(*s_app, nullptr, 10000)) return false;
  GuiObject* screen = s_app->GetCurrentScreen();
  return screen != nullptr && screen->type == TYPE_PROJECT_SCREEN0 + n;
}

void Repaint(benchmark::State& state, uint16_t n) {
  if (!ShowScreen(n)) {
    state.SkipWithError("the screen did not open");
    return;
  }
  for (auto _ : state) {
    s_app->Invalidate(nullptr, INVALIDATE_FULL);
    s_app->OnPaint(nullptr);
    benchmark::ClobberMemory();
  }
}

void ComposeAndBlit(benchmark::State& state, uint16_t n) {
  if (!ShowScreen(n)) {
    state.SkipWithError("the screen did not open");
    return;
  }
  for (auto _ : state) {
    PortComposeFlush(0, 0, kScreenWidth, kScreenHeight);
    benchmark::ClobberMemory();
  }
}

const char kUsage[] =
    "usage: screens_bench [benchmark flags]\n"
    "Times a whole repaint of each of the project's screens against the port's compose and\n"
    "blit of the same frame, and prints repaint / floor per screen.\n";

}  // namespace

int main(int argc, char** argv) {
  benchsite::ReadBenchmarkFlags("screens_bench", kUsage, &argc, argv);
  const std::string dir = benchproject::MakeFolder("screens_bench");
  if (dir.empty()) return 1;
  s_app = benchproject::Start(dir);
  if (s_app == nullptr) {
    std::fprintf(stderr, "screens_bench: the project did not start (see the log above)\n");
    benchproject::Stop(s_app);
    return 1;
  }

  auto us = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });
  };
  for (uint16_t n = 0; n < PROJECT_SCREEN_COUNT; ++n) {
    const std::string suffix = std::to_string(n);
    us(benchmark::RegisterBenchmark(("Repaint/screen" + suffix).c_str(), Repaint, n));
    us(benchmark::RegisterBenchmark(("ComposeAndBlit/screen" + suffix).c_str(), ComposeAndBlit, n));
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nwhole repaint / the port's compose and blit of the same frame:\n");
  for (uint16_t n = 0; n < PROJECT_SCREEN_COUNT; ++n) {
    const std::string suffix = std::to_string(n);
    const double* repaint = reporter.Time("Repaint/screen" + suffix);
    const double* floor = reporter.Time("ComposeAndBlit/screen" + suffix);
    if (repaint == nullptr || floor == nullptr || *floor <= 0) continue;
    std::printf("  screen %u  %6.2fx  (%.0f us / %.0f us)\n", n, *repaint / *floor, *repaint,
                *floor);
  }

  benchproject::Stop(s_app);
  benchproject::RemoveFolder(dir);
  return 0;
}
