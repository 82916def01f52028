// guiclient's conversion of the initial GUI data: the demo project's initial packets, as
// the data maker writes them, read into the run-time tables kind by kind (the release
// between runs untimed). Beside it, in the same run, memcpy of the same packet bytes:
// the floor of touching them once. Prints conversion / memcpy (the goal is at most 3x).
//
//   read_tables_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "bench/bench_flags.h"
#include "bench/bench_reporter.h"
#include "engine/port/port_project.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "host/shell_pools.h"
#include "kor/src/util/kor_list.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/server/zmakedata.h"

namespace {

SystemConfigRecord s_screen;

// The initial data's entries, one per kind, made once.
std::vector<ZCommRecvGuiData>& Entries() {
  // Built on the first call only and shared by both benchmarks and main; each packet's header and
  // data are copied into the entries, so the list can be deleted right after.
  static std::vector<ZCommRecvGuiData> entries = [] {
    std::vector<ZCommRecvGuiData> out;
    // Pools and the project tables must be in place before the data maker runs; the tables are
    // cleared again once the packets are read.
    ShellConfigurePools();
    PortSetProjectTables(&ProjectCompiledTables());
    const SystemConfigRecord start = ShellStartRecord();
    KorList* list = KorListCreate();
    // The map groups packets by kind and keeps the kinds in ascending order, so the entries and
    // the timed conversion follow that order.
    std::map<uint16_t, ZCommRecvGuiData> byKind;
    if (ZMakeDataMakeInitialData(&start, ProjectMakeDataProject(), list) == 0) {
      for (int32_t i = 0; i < KorListCount(list); ++i) {
        const auto* block = static_cast<const ZCommBinaryBlock*>(KorListGet(list, i));
        ZCommRecvPacket p;
        ZCommReadPacketHeader(block->header, ZCOMM_HEADER_SIZE, &p.header, nullptr);
        // The end marker carries no data for any kind, so it is not made into an entry.
        if (p.header.kind == ZCOMM_DATA_INITIAL_END) continue;
        p.data.assign(block->data, block->data + block->dataLength);
        ZCommRecvGuiData& e = byKind[p.header.kind];
        // Kind, total and b come from the first packet of a kind; each later packet only adds its
        // count to elementSum.
        if (e.packets.empty()) {
          e.kind = p.header.kind;
          e.total = p.header.total;
          e.b = p.header.b;
        }
        e.elementSum += p.header.count;
        e.packets.push_back(std::move(p));
      }
    }
    // The list is deleted whether or not making succeeded; on failure no entries are made.
    ZMakeDataDeleteInitialData(list);
    PortSetProjectTables(nullptr);
    // Screen and page-structure packets have their own readers; every other kind goes through the
    // image-data reader.
    for (auto& [kind, entry] : byKind) {
      switch (kind) {
        case ZCOMM_DATA_SCREEN: entry.setFunc = ZPrcSetBinaryToScreen; break;
        case ZCOMM_DATA_PAGE_STRUCT: entry.setFunc = ZPrcSetInitialGuiDataPageStruct; break;
        default: entry.setFunc = ZPrcBinaryToImageData;
      }
      out.push_back(std::move(entry));
    }
    ZPrcSetScreenRecord(&s_screen);
    return out;
  }();
  return entries;
}

// Counts each packet as ZCOMM_HEADER_SIZE plus its data, matching how the memcpy benchmark lays
// out its buffer. Both benchmarks therefore report the same bytes per iteration.
size_t TotalBytes() {
  size_t bytes = 0;
  for (const ZCommRecvGuiData& e : Entries()) {
    for (const ZCommRecvPacket& p : e.packets) bytes += ZCOMM_HEADER_SIZE + p.data.size();
  }
  return bytes;
}

void BM_ConvertInitialData(benchmark::State& state) {
  std::vector<ZCommRecvGuiData>& entries = Entries();
  for (auto _ : state) {
    for (ZCommRecvGuiData& e : entries) {
      // Any nonzero result ends the benchmark with an error, so a refused kind gives no timing.
      if (e.setFunc(&e) != 0) {
        state.SkipWithError("a kind was refused");
        return;
      }
    }
    // Releasing the tables between runs, untimed, makes every iteration convert into empty tables.
    state.PauseTiming();
    ZPrcReleaseAllTables();
    state.ResumeTiming();
  }
  // For example, 500 iterations over 20,000 bytes report 10,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_ConvertInitialData)->Unit(benchmark::kMicrosecond);

void BM_MemcpyInitialData(benchmark::State& state) {
  std::vector<uint8_t> out(TotalBytes());
  for (auto _ : state) {
    uint8_t* at = out.data();
    for (const ZCommRecvGuiData& e : Entries()) {
      for (const ZCommRecvPacket& p : e.packets) {
        // Copies no more than the header struct holds, but the write position always advances by
        // ZCOMM_HEADER_SIZE, so the buffer sized by TotalBytes is filled exactly to its end.
        std::memcpy(at, &p.header,
                    ZCOMM_HEADER_SIZE < sizeof(p.header) ? ZCOMM_HEADER_SIZE : sizeof(p.header));
        at += ZCOMM_HEADER_SIZE;
        std::memcpy(at, p.data.data(), p.data.size());
        at += p.data.size();
      }
    }
    // Marking the buffer as used keeps the copies from being optimised away.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_MemcpyInitialData)->Unit(benchmark::kMicrosecond);

const char kUsage[] =
    "usage: read_tables_bench [benchmark flags]\n"
    "Times guiclient's conversion of the demo project's initial GUI data into its tables\n"
    "against memcpy of the same bytes, and prints conversion / memcpy (goal at most 3x).\n";

}  // namespace

int main(int argc, char** argv) {
  benchsite::ReadBenchmarkFlags("read_tables_bench", kUsage, &argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("initial data: %zu kinds, %zu bytes\n", Entries().size(), TotalBytes());
  const double* convert = reporter.Time("BM_ConvertInitialData");
  const double* copy = reporter.Time("BM_MemcpyInitialData");
  // The ratio is printed only when both benchmarks ran and the copy time is positive; 30 us
  // against 10 us prints 3.0x.
  if (convert != nullptr && copy != nullptr && *copy > 0) {
    std::printf("conversion / memcpy: %.1fx (goal at most 3x)\n", *convert / *copy);
  }
  benchmark::Shutdown();
  return 0;
}
