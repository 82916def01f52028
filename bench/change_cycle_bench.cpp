// The change cycle beside the paint pass that runs it: screen 0's animation headless
// (800 x 480 RGB565, the compiled project tables) with one stand-in client in remote
// access, so that every drawing pass's draw-begin makes a change cycle (the walk of
// the shown objects, their copies, the encoding and the queueing). Each pass is timed
// from draw begin to draw end, the cycle inside it apart; the queue is emptied through
// the update batching between steps, untimed. Beside them, in the same run, memcpy of
// the screen bitmap: the physical floor of touching one frame. Prints the median and
// worst of both and cycle / pass (the goal is at most 0.25x). It also counts the
// passes after which no pixel of the screen bitmap differs (work for nothing, here and
// in every client; the goal is none) and the area the passes repainted.
//
//   change_cycle_bench [--seconds N] [benchmark flags]   (N of virtual time, default 20)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_flags.h"
#include "bench/bench_project.h"
#include "bench/bench_reporter.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port.h"
#include "engine/port/port_display.h"
#include "engine/port/port_services.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_pools.h"
#include "host/shell_script.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_send.h"

namespace {

using Clock = std::chrono::steady_clock;

ProjectApplication* s_app = nullptr;
bool s_makerUp = false;
bool s_queueUp = false;

// One drawing pass: its whole time and the cycle's part of it, in nanoseconds.
struct PassTime {
  double pass = 0;
  double cycle = 0;
};

// What the timed passes repainted and whether it showed.
struct RepaintCount {
  uint64_t area = 0;          // pixels of the dirty rectangles, summed over the passes
  uint64_t idlePasses = 0;    // passes of a step after which the screen bitmap is the same
  uint64_t changedSteps = 0;  // steps after which it differs
};
RepaintCount s_repaint;

std::vector<PassTime> s_passes;
Clock::time_point s_begin;
double s_cycleNs = 0;
bool s_inPass = false;
bool s_timing = false;

// The rectangles this pass repaints, before the pass clears them (untimed).
uint64_t DirtyArea() {
  GuiSystem* app = GetApplication();
  if (app == nullptr) return 0;
  uint64_t area = 0;
  const auto add = [&area](const DirtyRegionList& list) {
    for (uint32_t i = 0; i < list.count && i < DIRTY_LIST_CAPACITY; ++i) {
      const Rect& r = list.rects[i];
      area +=
          static_cast<uint64_t>(r.right - r.left + 1) * static_cast<uint64_t>(r.bottom - r.top + 1);
    }
  };
  if (app->IsLayered() != 0) {
    for (uint16_t n = 0; n < app->layerCount && n < OBJ_MAX_LAYER; ++n) {
      if (app->layerDirty[n] != 0) add(app->layerDirtyLists[n]);
    }
  } else {
    add(app->dirtyList);
  }
  return area;
}

void OnDrawBegin(uintptr_t /*arg*/) {
  if (s_timing) s_repaint.area += DirtyArea();
  s_begin = Clock::now();
  (void)ZMakeDataMakeUpdateObjectData();
  s_cycleNs = std::chrono::duration<double, std::nano>(Clock::now() - s_begin).count();
  s_inPass = true;
}

void OnDrawEnd(uintptr_t /*arg*/) {
  if (!s_inPass) return;
  s_inPass = false;
  if (!s_timing) return;
  const double whole = std::chrono::duration<double, std::nano>(Clock::now() - s_begin).count();
  s_passes.push_back(PassTime{whole - s_cycleNs, s_cycleNs});
}

// Takes the batches as the send thread would, and drops them after counting.
class CountingSink : public ZThreadDeliverySink {
 public:
  int32_t Deliver(const ZThreadDelivery& delivery) override {
    if (delivery.command == ZTHREAD_SEND_GUI_DATA && delivery.batch != nullptr) {
      ++batches;
      packets += delivery.batch->count();
      bytes += delivery.batch->headerSize() + delivery.batch->dataSize();
    }
    return 0;
  }
  uint64_t batches = 0;
  uint64_t packets = 0;
  uint64_t bytes = 0;
};

CountingSink s_sink;
ZThreadUpdateBatcher* s_batcher = nullptr;

void BindDrawHooks() {
  PortServiceSetHostBinding(SVC_DRAW_BEGIN, reinterpret_cast<PortServiceFn>(&OnDrawBegin));
  PortServiceSetHostBinding(SVC_DRAW_END, reinterpret_cast<PortServiceFn>(&OnDrawEnd));
}

bool Start(const std::string& dir) {
  s_app = benchproject::Start(dir, &BindDrawHooks);
  if (s_app == nullptr) return false;
  const SystemConfigRecord record = ShellStartRecord();
  if (ZThreadQueueInitialize() != 0) return false;
  s_queueUp = true;
  ZMakeDataSetProject(ProjectMakeDataProject());
  if (ZMakeDataInitialize(&record) != 0) return false;
  s_makerUp = true;
  if (ZConnClntRegisterCaptureClient("capture") != 0) return false;
  s_batcher = new ZThreadUpdateBatcher;
  // The client's current GUI first, as a client coming into remote access gets it.
  if (ZMakeDataMakeAllCurrentObjectData("capture") != 0) return false;
  s_batcher->Drain(s_sink);
  return s_batcher->Ready();
}

void Stop() {
  if (s_batcher != nullptr) s_batcher->Drain(s_sink);
  delete s_batcher;
  s_batcher = nullptr;
  ZConnClntUnregisterCaptureClient();
  if (s_makerUp) ZMakeDataFinalize();
  if (s_queueUp) ZThreadQueueFinalize();
  benchproject::Stop(s_app);
}

// Screen 0's animation on the virtual clock in the panel's 10 ms steps, the queue
// emptied after each step.
bool RunAnimation(int64_t ms) {
  KorMutex* gui = ZMakeDataGuiResourceMutex();
  // The start-up passes are not the animation's.
  if (!ShellAdvanceClock(*s_app, gui, 500)) return false;
  s_batcher->Drain(s_sink);
  s_sink = CountingSink{};
  const ScreenBitmap* bitmap = ShellGetScreenBitmap();
  if (bitmap == nullptr || bitmap->pixels == nullptr) return false;
  const size_t size = size_t{bitmap->stride} * static_cast<size_t>(bitmap->height);
  std::vector<uint8_t> shown(bitmap->pixels, bitmap->pixels + size);
  s_timing = true;
  for (int64_t t = 0; t < ms; t += 10) {
    const size_t passesBefore = s_passes.size();
    if (!ShellAdvanceClock(*s_app, gui, 10)) return false;
    s_timing = false;
    s_batcher->Drain(s_sink);
    if (std::memcmp(shown.data(), bitmap->pixels, size) != 0) {
      std::memcpy(shown.data(), bitmap->pixels, size);
      ++s_repaint.changedSteps;
    } else {
      s_repaint.idlePasses += s_passes.size() - passesBefore;
    }
    s_timing = true;
  }
  s_timing = false;
  return true;
}

void BM_MemcpyScreen(benchmark::State& state) {
  const ScreenBitmap* bitmap = ShellGetScreenBitmap();
  if (bitmap == nullptr || bitmap->pixels == nullptr) {
    state.SkipWithError("no screen bitmap");
    return;
  }
  const size_t size = size_t{bitmap->stride} * static_cast<size_t>(bitmap->height);
  std::vector<uint8_t> copy(size);
  for (auto _ : state) {
    std::memcpy(copy.data(), bitmap->pixels, size);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

double ScreenArea() {
  const ScreenBitmap* bitmap = ShellGetScreenBitmap();
  return bitmap != nullptr && bitmap->width > 0 && bitmap->height > 0
             ? static_cast<double>(bitmap->width) * static_cast<double>(bitmap->height)
             : 1.0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

const char kUsage[] =
    "usage: change_cycle_bench [--seconds N] [benchmark flags]\n"
    "Times each change cycle of screen 0's animation (N seconds of virtual time,\n"
    "default 20) beside its paint pass, and memcpy of the screen bitmap.\n";

}  // namespace

int main(int argc, char** argv) {
  int64_t seconds = 20;
  // Our own flag out of the way before the benchmark library reads the rest.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      char* end = nullptr;
      seconds = i + 1 < argc ? std::strtoll(argv[++i], &end, 10) : 0;
      if (end == nullptr || *end != '\0' || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "change_cycle_bench: --seconds wants 1 to 3600\n");
        return 2;
      }
      continue;
    }
    rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());
  benchsite::ReadBenchmarkFlags("change_cycle_bench", kUsage, &restCount, rest.data());

  const std::string dir = benchproject::MakeFolder("change_cycle_bench");
  if (dir.empty()) return 1;
  int rc = 0;
  if (!Start(dir)) {
    std::fprintf(stderr,
                 "change_cycle_bench: the project or the maker did not start (see the "
                 "log above)\n");
    rc = 1;
  } else if (!RunAnimation(seconds * 1000)) {
    std::fprintf(stderr, "change_cycle_bench: the program quit during the animation\n");
    rc = 1;
  }

  if (rc == 0) {
    benchmark::RegisterBenchmark("MemcpyScreen", BM_MemcpyScreen)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<double> cycles, passes;
    for (const PassTime& p : s_passes) {
      cycles.push_back(p.cycle / 1000.0);
      passes.push_back(p.pass / 1000.0);
    }
    const double cycleMedian = Median(cycles);
    const double passMedian = Median(passes);
    std::printf("\nscreen 0's animation, %lld s of virtual time: %zu drawing passes\n",
                static_cast<long long>(seconds), s_passes.size());
    std::printf("  %-34s %10s %10s\n", "", "median", "worst");
    std::printf("  %-34s %7.1f us %7.1f us\n", "change cycle", cycleMedian, Worst(cycles));
    std::printf("  %-34s %7.1f us %7.1f us\n", "paint pass without the cycle", passMedian,
                Worst(passes));
    if (const double* copy = reporter.Time("MemcpyScreen")) {
      std::printf("  %-34s %7.1f us (best)\n", "memcpy of the screen bitmap", *copy);
    }
    if (passMedian > 0) {
      std::printf("cycle / pass: %.3fx at the median, %.3fx worst against worst (goal <= 0.25x)\n",
                  cycleMedian / passMedian, Worst(passes) > 0 ? Worst(cycles) / Worst(passes) : 0);
    }
    const double perCycle =
        s_passes.empty() ? 0
                         : static_cast<double>(s_sink.bytes) / static_cast<double>(s_passes.size());
    std::printf(
        "passes after which no pixel differs: %llu of %zu (goal: none); steps that changed "
        "pixels: %llu\n",
        static_cast<unsigned long long>(s_repaint.idlePasses), s_passes.size(),
        static_cast<unsigned long long>(s_repaint.changedSteps));
    std::printf("area repainted: %llu pixels (%.0f a pass, %.2f screens in all)\n",
                static_cast<unsigned long long>(s_repaint.area),
                s_passes.empty()
                    ? 0.0
                    : static_cast<double>(s_repaint.area) / static_cast<double>(s_passes.size()),
                static_cast<double>(s_repaint.area) / ScreenArea());
    std::printf("GUI data queued: %llu batches, %llu packets, %llu bytes (%.0f bytes a pass)\n",
                static_cast<unsigned long long>(s_sink.batches),
                static_cast<unsigned long long>(s_sink.packets),
                static_cast<unsigned long long>(s_sink.bytes), perCycle);
  }

  Stop();
  benchproject::RemoveFolder(dir);
  return rc;
}
