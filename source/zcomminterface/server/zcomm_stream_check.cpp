/*
 * Tallies the packets of each batch by packet kind and records each batch that could not be split.
 * Feed hands a batch to ZCommSplitBatch, whose callback reads every packet's common header and
 * adds to per-kind stats kept in an ordered map. After each batch the map is copied into a table
 * in kind order, which KindCount, Kind and Total read. A refused batch becomes a break: only the
 * first kMaxKeptBreaks are kept, while a separate counter counts all of them. The State is reached
 * through a pointer that the checker creates in its constructor and deletes in its destructor.
 */
#include "source/zcomminterface/server/zcomm_stream_check.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "source/zcomminterface/server/zcomm_batch.h"

// kinds adds up over every batch fed. table is its copy, rebuilt after each Feed so that Kind(i)
// can index the kinds in ascending order.
struct ZCommStreamChecker::State {
  ZBinaryRecordHooks hooks;
  bool haveHooks = false;
  std::map<uint16_t, ZCommStreamKindStats> kinds;
  std::vector<ZCommStreamKindStats> table;
  std::vector<ZCommStreamBreak> breaks;
  // Counts every break, including those dropped past the kept limit. Feed gets its return value as
  // a difference of this counter.
  uint64_t breaksSeen = 0;
};

namespace {

void AddBreak(ZCommStreamChecker::State* s, uint64_t record, int32_t packet, uint16_t kind,
              const char* client, bool damaged, const char* text) {
  // The counter goes up before the limit check, so BreaksSeen keeps rising after the kept list is
  // full. snprintf cuts client and text to the fixed buffers, and a null client is stored as an
  // empty string.
  ++s->breaksSeen;
  if (s->breaks.size() >= ZCommStreamChecker::kMaxKeptBreaks) {
    return;
  }
  ZCommStreamBreak b;
  b.record = record;
  b.packet = packet;
  b.kind = kind;
  b.damaged = damaged;
  std::snprintf(b.client, sizeof b.client, "%s", client != nullptr ? client : "");
  std::snprintf(b.text, sizeof b.text, "%s", text);
  s->breaks.push_back(b);
}

}  // namespace

ZCommStreamChecker::ZCommStreamChecker(const ZBinaryRecordHooks* hooks) : state_(new State) {
  if (hooks != nullptr) {
    state_->hooks = *hooks;
    state_->haveHooks = true;
  }
}

ZCommStreamChecker::~ZCommStreamChecker() { delete state_; }

size_t ZCommStreamChecker::Feed(const ZCommStreamBatch& batch) {
  // The return value is the growth of the counter over this call: 3 before and 4 after gives 1.
  const uint64_t before = state_->breaksSeen;
  // The callback gets the state only through the context pointer, so the state is wrapped here and
  // passed as &walk.
  struct Walk {
    State* s;
  } walk{state_};
  const int32_t r = ZCommSplitBatch(
      batch.carrier, batch.header, batch.headerSize, batch.data, batch.dataSize,
      [](const ZCommPacketView& view, uint32_t, void* context) {
        auto* w = static_cast<Walk*>(context);
        ZCommCommonHeaderT header;
        ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &header, nullptr);
        // operator[] creates an entry the first time a kind appears. kind is set on each packet so
        // that a new entry carries it too.
        ZCommStreamKindStats& k = w->s->kinds[header.kind];
        k.kind = header.kind;
        ++k.packets;
        k.elements += header.count;
        k.dataBytes += view.dataSize;
        // Each packet's framed size adds the header and 8 more bytes to its data: 100 data bytes
        // count as 100 + ZCOMM_HEADER_SIZE + 8.
        k.framedBytes += view.dataSize + ZCOMM_HEADER_SIZE + 8;
        return 0;
      },
      &walk);
  if (r != 0) {
    // A refused batch gives one damaged break with packet -1 and kind 0. Packets the callback
    // counted before the refusal stay in the stats.
    AddBreak(state_, batch.record, -1, 0, batch.client, true, "batch refused");
  }
  // The table is rebuilt after every batch, refused or not.
  state_->table.clear();
  for (const auto& [kind, stats] : state_->kinds) state_->table.push_back(stats);
  return static_cast<size_t>(state_->breaksSeen - before);
}

// Always reports no further breaks.
size_t ZCommStreamChecker::Finish() { return 0; }

size_t ZCommStreamChecker::KindCount() const { return state_->table.size(); }
// There is no bounds check: i must be below KindCount().
const ZCommStreamKindStats& ZCommStreamChecker::Kind(size_t i) const { return state_->table[i]; }

// Sums the five counters over all kinds. The total's kind field keeps its default value.
ZCommStreamKindStats ZCommStreamChecker::Total() const {
  ZCommStreamKindStats total;
  for (const ZCommStreamKindStats& k : state_->table) {
    total.packets += k.packets;
    total.elements += k.elements;
    total.dataBytes += k.dataBytes;
    total.framedBytes += k.framedBytes;
    total.unplaced += k.unplaced;
  }
  return total;
}

// At most kMaxKeptBreaks. BreaksSeen() can be larger.
size_t ZCommStreamChecker::BreakCount() const { return state_->breaks.size(); }
const ZCommStreamBreak& ZCommStreamChecker::Break(size_t i) const { return state_->breaks[i]; }
uint64_t ZCommStreamChecker::BreaksSeen() const { return state_->breaksSeen; }
