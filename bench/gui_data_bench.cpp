// The GUI data codecs on a typical change cycle: one object packet of 100 elements
// (labels, buttons and rectangles three levels deep) measured and written, and read
// back into pool-8 records, against memcpy of the same bytes (the physical limit of
// moving them) and a plain loop storing them as big-endian u16 fields. Prints the ratios
// at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_flags.h"
#include "bench/bench_reporter.h"
#include "engine/objects/obj_codes.h"
#include "engine/parts/button_part.h"
#include "engine/parts/label_part.h"
#include "engine/port/port_pool.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zupobj.h"

namespace {

// Backing storage for pool 8 for the whole process. TheCycle hands it to PortPoolConfigure before
// any record is made, so every ZUpObjNewRecord below draws from it.
PoolBuffer<4 * 1024 * 1024> s_pool8;

// The element count is used for building, measuring, writing and reading. With types chosen by i %
// 3, the 100 elements split into 34 labels, 33 buttons and 33 rectangles.
constexpr uint16_t kElements = 100;

// The reference cycle: elements point at pool-8 records, and bytes is their encoding. Every
// benchmark uses bytes.size() as its bytes processed.
struct Packet {
  std::vector<ZCommObjectElement> elements;
  std::vector<uint8_t> bytes;
};

// Pool 8 and the packet's records, once per process.
Packet& TheCycle() {
  // A function-local static, so the lambda runs once on the first call and later callers get the
  // same packet; the pool is configured inside it before any record exists.
  static Packet packet = [] {
    PoolConfig c;
    c.poolId = ZUPOBJ_POOL;
    c.subPool = ZUPOBJ_SUB_POOL;
    c.buffer = s_pool8.data;
    c.size = sizeof(s_pool8.data);
    PortPoolConfigure(1, &c);
    Packet p;
    p.elements.resize(kElements);
    const uint16_t types[3] = {TYPE_LABEL_PART, TYPE_BUTTON_PART, TYPE_RECT_FIGURE};
    for (uint16_t i = 0; i < kElements; ++i) {
      ZCommObjectElement& e = p.elements[i];
      e.type = types[i % 3];
      e.record = ZUpObjNewRecord(e.type, 0);
      // Ids start at 10, so element 0 gets id 10 and element 99 gets 109. The last path pair
      // repeats the element's own type and id.
      e.record->id = static_cast<uint16_t>(i + 10);
      e.record->width = 80;
      e.record->height = 24;
      // Only parts of these two classes get a caption id; rectangle figures keep the record's
      // defaults.
      if (auto* label = dynamic_cast<LabelPart*>(e.record)) label->captionId = 7;
      if (auto* button = dynamic_cast<ButtonPart*>(e.record)) button->captionId = 8;
      e.pathLength = 3;
      e.path[0] = {TYPE_GUI_SYSTEM, 0};
      e.path[1] = {0x6001, 1};
      e.path[2] = {e.type, e.record->id};
    }
    // The size is measured first, then the packet is written into a buffer of exactly that size.
    uint32_t size = 0;
    ZCommMeasureObjectPacket({}, p.elements.data(), kElements, &size);
    p.bytes.resize(size);
    ZCommWriteObjectPacket({}, p.elements.data(), kElements, p.bytes.data(), size);
    return p;
  }();
  return packet;
}

void BM_WriteObjectPacket(benchmark::State& state) {
  Packet& p = TheCycle();
  std::vector<uint8_t> out(p.bytes.size());
  for (auto _ : state) {
    uint32_t size = 0;
    // Measuring inside the loop makes its cost part of the write timing, as in a real cycle.
    ZCommMeasureObjectPacket({}, p.elements.data(), kElements, &size);
    ZCommWriteObjectPacket({}, p.elements.data(), kElements, out.data(), size);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_WriteObjectPacket);

// Called once per element read; it ignores the element and its result and counts it in the
// uint32_t behind context.
int32_t Count(const ZCommObjectElement&, int32_t, void* context) {
  ++*static_cast<uint32_t*>(context);
  return 0;
}

void BM_ReadObjectPacket(benchmark::State& state) {
  Packet& p = TheCycle();
  // The count accumulates across all iterations and is checked once after the loop.
  uint32_t read = 0;
  for (auto _ : state) {
    ZCommPacketBase base;
    ZCommReadObjectPacket(p.bytes.data(), p.bytes.size(), kElements, &base, Count, &read);
    benchmark::DoNotOptimize(read);
  }
  // Every iteration should visit kElements, so 1000 iterations must leave read at 100000.
  if (read != state.iterations() * kElements) state.SkipWithError("elements not read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_ReadObjectPacket);

void BM_MemcpyPacket(benchmark::State& state) {
  Packet& p = TheCycle();
  std::vector<uint8_t> out(p.bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), p.bytes.data(), p.bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_MemcpyPacket);

// The same bytes as big-endian u16 fields stored one by one from a value array: what
// any field-by-field writer must at least do.
void BM_PlainFieldLoop(benchmark::State& state) {
  Packet& p = TheCycle();
  std::vector<uint16_t> values(p.bytes.size() / 2);
  for (size_t i = 0; i < values.size(); ++i) {
    // Each u16 is rebuilt big-endian from a byte pair, so bytes 0x12 and 0x34 give 0x1234.
    values[i] = static_cast<uint16_t>(p.bytes[2 * i] << 8 | p.bytes[2 * i + 1]);
  }
  std::vector<uint8_t> out(p.bytes.size());
  for (auto _ : state) {
    uint8_t* o = out.data();
    for (uint16_t v : values) {
      // Hiding each value from the optimizer keeps the loop from being turned into one block copy.
      benchmark::DoNotOptimize(v);
      *o++ = static_cast<uint8_t>(v >> 8);
      *o++ = static_cast<uint8_t>(v);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_PlainFieldLoop);

const char kUsage[] =
    "usage: gui_data_bench [benchmark flags]\n"
    "Times the GUI data codecs on a change cycle's object packet of 100 elements against\n"
    "memcpy of the same bytes and a plain field loop, and prints the ratios.\n";

}  // namespace

int main(int argc, char** argv) {
  benchsite::ReadBenchmarkFlags("gui_data_bench", kUsage, &argc, argv);
  // The reporter keeps each benchmark's time. Time answers null for a benchmark that did not run,
  // for example one left out by a filter.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("packet of %u elements: %zu bytes\n", kElements, TheCycle().bytes.size());
  // Each limit is the denominator. A write at 2.0 µs against a memcpy at 0.1 µs prints 20.0x.
  for (const char* limit : {"BM_MemcpyPacket", "BM_PlainFieldLoop"}) {
    const double* base = reporter.Time(limit);
    for (const char* name : {"BM_WriteObjectPacket", "BM_ReadObjectPacket"}) {
      const double* time = reporter.Time(name);
      // Pairs with a missing or zero time are skipped instead of printing a division by zero.
      if (time != nullptr && base != nullptr && *base > 0) {
        std::printf("%s / %s: %.1fx\n", name, limit, *time / *base);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
