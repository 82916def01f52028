// The object engine's hot paths: invalidations climbing to a collecting parent, the
// dirty list's merge on a full list, child-list walks, and shared-variable writes
// (the engine mutex on every call) from one or two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/objects/dirty_region_list.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/value_list.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"

namespace {

PoolBuffer<256 * 1024> s_pool5;

// Pool 5, the host services and an application object, once per process.
void Engine() {
  static bool ready = [] {
    PoolConfig c;
    c.poolId = 5;
    c.buffer = s_pool5.data;
    c.size = sizeof(s_pool5.data);
    PortPoolConfigure(1, &c);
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

}  // namespace

BENCHMARK_MAIN();
