// The object engine's hot paths: invalidations climbing to a collecting parent, the
// dirty list's merge on a full list, child-list walks, shared-variable writes (the
// engine mutex on every call) from one or two threads, and a full-screen repaint
// through the system object's paint pass against the port drawing and composing the
// same frame alone. Prints the repaint / port ratio at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_flags.h"
#include "bench/bench_reporter.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/dirty_region_list.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/value_list.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_display.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"

namespace {

PoolBuffer<1024 * 1024> s_pool1;
PoolBuffer<256 * 1024> s_pool5;

// Pools 1 (drawing contexts) and 5, the host services and an application object, once
// per process.
void Engine() {
  static bool ready = [] {
    PoolConfig c[2];
    c[0].poolId = 1;
    c[0].buffer = s_pool1.data;
    c[0].size = sizeof(s_pool1.data);
    c[1].poolId = 5;
    c[1].buffer = s_pool5.data;
    c[1].size = sizeof(s_pool5.data);
    PortPoolConfigure(2, c);
    PortBindServices();
    PortMsgQueueInit();
    ApplicationConstruct<GuiSystem>();
    return true;
  }();
  (void)ready;
}

// A parent that collects reports in a dirty list, as containers do.
class Collector : public GuiObject {
 public:
  void InvalidateRect(const Rect* rect, uint16_t mode) override {
    DirtyRegionList_Add(&list, rect, mode);
  }
  DirtyRegionList list;
};

void BM_InvalidateThreeLevels(benchmark::State& state) {
  Engine();
  Collector top;
  GuiObject mid, leaf;
  mid.parent = &top;
  leaf.parent = &mid;
  mid.x = 10;
  leaf.width = 20;
  leaf.height = 20;
  int16_t i = 0;
  for (auto _ : state) {
    leaf.x = static_cast<int16_t>(i++ & 0x3ff);
    leaf.Invalidate(nullptr, INVALIDATE_FULL);
    benchmark::DoNotOptimize(top.list.count);
  }
}
BENCHMARK(BM_InvalidateThreeLevels);

void BM_DirtyListAddFull(benchmark::State& state) {
  DirtyRegionList list;
  for (int k = 0; k < 5; ++k) {
    const Rect r{int16_t(k * 100), 0, int16_t(k * 100 + 20), 20};
    DirtyRegionList_Add(&list, &r, DIRTY_KIND_FULL);
  }
  int16_t i = 0;
  for (auto _ : state) {
    const Rect r{int16_t(i & 0x1ff), 40, int16_t((i & 0x1ff) + 5), 45};
    ++i;
    DirtyRegionList_Add(&list, &r, DIRTY_KIND_FOREGROUND);
    benchmark::DoNotOptimize(list.rects[0]);
  }
}
BENCHMARK(BM_DirtyListAddFull);

void BM_ChildListWalk(benchmark::State& state) {
  Engine();
  ValueList list;
  static GuiObject children[64];
  for (int k = 0; k < state.range(0); ++k) {
    ObjectList_Append(&list, &children[k]);
  }
  for (auto _ : state) {
    int16_t sum = 0;
    GuiObject* child = nullptr;
    ValueListNode* node = ObjectList_FirstNode(&list);
    while ((node = ObjectList_Next(&list, node, &child)) != nullptr) {
      sum = static_cast<int16_t>(sum + child->x);
    }
    benchmark::DoNotOptimize(sum);
  }
  ObjectList_Clear(&list);
}
BENCHMARK(BM_ChildListWalk)->Arg(8)->Arg(64);

uint32_t s_values[64];
VariableEntry s_entries[64];

VariableTable* Variables() {
  Engine();
  VariableTable* table = VariableTable_Get();
  if (table->GetCount() == 0) {
    for (int k = 0; k < 64; ++k) {
      s_entries[k].data = &s_values[k];
      s_entries[k].size = sizeof(uint32_t);
    }
    static VariableWatcher* watcher = VariableWatcher_Create();
    watcher->SetOwner(GetApplication());
    table->SetEntries(s_entries, 64);
  }
  return table;
}

void BM_VariableWrite(benchmark::State& state) {
  Variables();
  uint32_t v = 0;
  for (auto _ : state) {
    ++v;
    benchmark::DoNotOptimize(VariableTable_HostWrite(static_cast<uint16_t>(v & 63), &v, 4, 0));
  }
}
BENCHMARK(BM_VariableWrite);

// The same writes while another thread writes too: the cost of the shared lock.
void BM_VariableWriteContended(benchmark::State& state) {
  Variables();
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    uint32_t w = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      ++w;
      VariableTable_HostWrite(static_cast<uint16_t>(w & 63), &w, 4, 0);
    }
  });
  uint32_t v = 0;
  for (auto _ : state) {
    ++v;
    benchmark::DoNotOptimize(VariableTable_HostWrite(static_cast<uint16_t>(v & 63), &v, 4, 0));
  }
  stop.store(true);
  other.join();
}
BENCHMARK(BM_VariableWriteContended)->UseRealTime();

// A posting write: one message waits in the queue, later posts are absorbed by it.
void BM_VariableWritePost(benchmark::State& state) {
  Variables();
  uint32_t v = 0;
  for (auto _ : state) {
    ++v;
    benchmark::DoNotOptimize(VariableTable_HostWrite(static_cast<uint16_t>(v & 63), &v, 4, 1));
  }
}
BENCHMARK(BM_VariableWritePost);

// ---- a full-screen repaint ----------------------------------------------------------

constexpr int32_t kScreenWidth = 800;
constexpr int32_t kScreenHeight = 480;
constexpr int kColumns = 7;
constexpr int kRows = 5;  // 35 parts tile the screen

constexpr PixelFormat kRgb565 = {u"RGB565", 16, 0xF800, 0x07E0, 0x001F, 8, 3, 0, 0, 0, 3};
constexpr PixelFormat kRgb888 = {u"RGB888", 24, 0xFF0000, 0x00FF00, 0x0000FF, 16, 8, 0, 0, 0, 0};

ScreenConfig s_screenConfig;
ScreenBitmap s_bitmap;
std::vector<uint8_t> s_screenPixels;
std::vector<uint8_t> s_window;  // what the blit copies to, as a window's pixels
std::vector<uint8_t> s_repaintedFrame;  // the window after the repaint benchmark

const ScreenConfig* ScreenConfigHook() { return &s_screenConfig; }
const ScreenBitmap* ScreenBitmapHook() { return &s_bitmap; }

void Blit(int16_t x, int16_t y, int16_t width, int16_t height) {
  const size_t bytes = static_cast<size_t>(width) * 2;
  for (int32_t row = y; row < y + height; ++row) {
    const size_t at = static_cast<size_t>(row) * s_bitmap.stride + static_cast<size_t>(x) * 2;
    std::memcpy(s_window.data() + at, s_screenPixels.data() + at, bytes);
  }
}

PortShellHooks MakeHooks() {
  PortShellHooks h;
  h.screenConfig = &ScreenConfigHook;
  h.screenBitmap = &ScreenBitmapHook;
  h.blitToWindow = &Blit;
  return h;
}
const PortShellHooks s_hooks = MakeHooks();

// The start record's display: layer 1 of group 1 is surface 0, opaque, RGB565.
class OneLayerTables : public ProjectTables {
 public:
  OneLayerTables() {
    layer.word[0] = 0;
    layer.word[1] = LAYER_FLAG_APPLY;
    layer.word[4] = kRgb565.redMask;
    layer.word[5] = kRgb565.greenMask;
    layer.word[6] = kRgb565.blueMask;
  }
  int16_t LayerCount() const override { return 2; }
  const LayerConfig* Layer(int16_t group, uint16_t index) const override {
    return group == 1 && index == 1 ? &layer : nullptr;
  }
  LayerConfig layer;
};
OneLayerTables s_tables;

// A part that fills its rectangle.
class FillPart : public GuiObject {
 public:
  uint32_t colour = 0;
  void Draw(Canvas* canvas) override {
    DrawContext* dc = canvas->GetDc();
    Rect client{};
    GetClientRect(&client);
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFill(dc, FILL_SOLID_FOREGROUND, colour, colour);
    DrawRect(dc, &client);
  }
};

Rect PartRect(int k) {
  const int col = k % kColumns;
  const int row = k / kColumns;
  return Rect{static_cast<int16_t>(kScreenWidth * col / kColumns),
              static_cast<int16_t>(kScreenHeight * row / kRows),
              static_cast<int16_t>(kScreenWidth * (col + 1) / kColumns - 1),
              static_cast<int16_t>(kScreenHeight * (row + 1) / kRows - 1)};
}

uint32_t PartColour(int k) { return 0x102030u * static_cast<uint32_t>(k + 1) & 0xFFFFFFu; }

void Place(GuiObject& o, const Rect& r) {
  o.x = r.left;
  o.y = r.top;
  o.width = static_cast<int16_t>(r.right - r.left + 1);
  o.height = static_cast<int16_t>(r.bottom - r.top + 1);
  o.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
  o.layer = 1;
}

// The display as guihost starts it (layered, one layer), once per process: the port's
// layers and screen bitmap, and the system object with a drawing context, a canvas and
// a screen of 35 parts.
bool Display() {
  static bool ready = [] {
    Engine();
    s_screenConfig = ScreenConfig{};
    s_screenConfig.width = kScreenWidth;
    s_screenConfig.height = kScreenHeight;
    s_screenConfig.format = &kRgb565;
    s_screenConfig.rgb888 = &kRgb888;
    s_screenConfig.alphaPlanes = false;
    s_bitmap = ScreenBitmap{};
    s_bitmap.width = kScreenWidth;
    s_bitmap.height = kScreenHeight;
    s_bitmap.bitsPerPixel = 16;
    s_bitmap.stride = kScreenWidth * 2;
    s_screenPixels.assign(static_cast<size_t>(s_bitmap.stride) * kScreenHeight, 0);
    s_window.assign(s_screenPixels.size(), 0);
    s_bitmap.pixels = s_screenPixels.data();
    PortSetShellHooks(&s_hooks);
    PortSetProjectTables(&s_tables);
    if (PortLayersCreate() != 1 || PortWorkSurfacesCreate() != 1) return false;

    GuiSystem* app = GetApplication();
    const Rect whole{0, 0, kScreenWidth - 1, kScreenHeight - 1};
    Place(*app, whole);
    app->id = 1;
    app->layer = 1;
    app->SetLayered(1);
    app->layerCount = 1;
    app->drawContext = DcCreate(0);
    if (app->drawContext == nullptr) return false;
    app->canvas = Canvas_Create(app->drawContext);
    if (app->canvas == nullptr) return false;
    app->canvas->SetLayerCount(1);
    app->canvas->SetupLayers();
    StackContainer* stack = app->GetPopupStack();
    Place(*stack, whole);
    stack->background.fillPattern = BACKGROUND_NO_FILL;
    stack->parent = app;

    static ContainerBase screen;
    Place(screen, whole);
    screen.background.fillPattern = BACKGROUND_NO_FILL;  // the parts cover it all
    screen.parent = app;
    static FillPart parts[kColumns * kRows];
    for (int k = 0; k < kColumns * kRows; ++k) {
      Place(parts[k], PartRect(k));
      parts[k].colour = PartColour(k);
      parts[k].parent = &screen;
      screen.AddChild(&parts[k]);
    }
    app->currentScreen = &screen;
    return true;
  }();
  return ready;
}

// Invalidate everything and run the paint pass the message asks for. The unique paint
// message stays queued: later posts are absorbed by it.
void BM_RepaintFullScreen(benchmark::State& state) {
  if (!Display()) {
    state.SkipWithError("display not set up");
    return;
  }
  GuiSystem* app = GetApplication();
  for (auto _ : state) {
    app->Invalidate(nullptr, INVALIDATE_FULL);
    app->OnPaint(nullptr);
    benchmark::DoNotOptimize(s_window.data());
    benchmark::ClobberMemory();
  }
  s_repaintedFrame = s_window;
  // The last part's colour at the bottom-right corner: the pass drew and the frame was
  // composed and blitted.
  const size_t corner = s_window.size() - 2;
  const auto shown = static_cast<uint32_t>(s_window[corner] | s_window[corner + 1] << 8);
  if (shown != DcColorToNative(app->drawContext, PartColour(kColumns * kRows - 1))) {
    state.SkipWithError("the repaint did not reach the window");
  }
}
BENCHMARK(BM_RepaintFullScreen)->Unit(benchmark::kMicrosecond);

// The floor: the port's own fill slot draws the same 35 rectangles on the same layer,
// then the frame is composed and blitted.
void BM_PortFillAndCompose(benchmark::State& state) {
  if (!Display()) {
    state.SkipWithError("display not set up");
    return;
  }
  Surface* s = PortSurfaceGet(0);
  DrawTarget target;
  target.targetSurface = s;
  uint32_t native[kColumns * kRows];
  for (int k = 0; k < kColumns * kRows; ++k) {
    native[k] = DcColorToNative(GetApplication()->drawContext, PartColour(k));
  }
  for (auto _ : state) {
    for (int k = 0; k < kColumns * kRows; ++k) {
      const Rect r = PartRect(k);
      s->ops.FillRect(&target, s, r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1,
                      native[k], ROP_COPY);
    }
    PortComposeFlush(0, 0, kScreenWidth, kScreenHeight);
    benchmark::DoNotOptimize(s_window.data());
    benchmark::ClobberMemory();
  }
  // Both make the same picture, or the comparison means nothing.
  if (!s_repaintedFrame.empty() && s_repaintedFrame != s_window) {
    state.SkipWithError("the repaint and the port made different frames");
  }
}
BENCHMARK(BM_PortFillAndCompose)->Unit(benchmark::kMicrosecond);

const char kUsage[] =
    "usage: objects_bench [benchmark flags]\n"
    "Times the object engine's hot paths and a full-screen repaint against the port drawing\n"
    "and composing the same frame, and prints repaint / port (the goal is at most 3x).\n";

}  // namespace

int main(int argc, char** argv) {
  benchsite::ReadBenchmarkFlags("objects_bench", kUsage, &argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double* repaint = reporter.Time("BM_RepaintFullScreen");
  const double* floor = reporter.Time("BM_PortFillAndCompose");
  if (repaint != nullptr && floor != nullptr && *floor > 0) {
    const double ratio = *repaint / *floor;
    std::printf("\nfull-screen repaint / port fill and compose: %.2fx  (at most 3x)%s\n", ratio,
                ratio <= 3.0 ? "" : "  over the goal");
  }
  return 0;
}
