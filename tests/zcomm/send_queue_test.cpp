// The send queue, its byte count and cap, and the batching of the two send threads:
// requests keep their order, batches close at each limit and at every change of client
// or command, and every payload is freed exactly once whatever happens to its request.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kor/src/util/kor_list.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zthread_send.h"
#include "tests/support/support.h"

namespace {

using testsupport::Joined;
using testsupport::LogCapture;

// How often each payload id was freed.
std::map<uint32_t, int>& FreeCounts() {
  static std::map<uint32_t, int> counts;
  return counts;
}

// A status or reason payload: the u32 the thread reads, then our id.
struct Payload {
  uint32_t value = 0;
  uint32_t id = 0;
};

void FreePayload(void* p) {
  auto* payload = static_cast<Payload*>(p);
  ++FreeCounts()[payload->id];
  delete payload;
}

uint32_t IdOfHeader(const uint8_t* header) {
  return (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
         header[3];
}

void FreePacket(void* p) {
  ++FreeCounts()[IdOfHeader(static_cast<ZCommBinaryBlock*>(p)->header)];
  ZMakeDataFreeBinaryBlock(p);
}

// A packet of dataSize bytes whose header starts with its id.
ZCommBinaryBlock* MakePacket(uint32_t id, uint32_t dataSize) {
  ZCommBinaryBlock* block = ZMakeDataAllocBinaryBlock(dataSize, 0, nullptr);
  EXPECT_NE(block, nullptr);
  block->header[0] = static_cast<uint8_t>(id >> 24);
  block->header[1] = static_cast<uint8_t>(id >> 16);
  block->header[2] = static_cast<uint8_t>(id >> 8);
  block->header[3] = static_cast<uint8_t>(id);
  return block;
}

ZThreadSendData PacketRequest(uint32_t id, uint32_t dataSize, uint16_t target, const char* name) {
  ZThreadSendData request;
  request.command = ZTHREAD_SEND_GUI_DATA;
  request.target = target;
  std::strncpy(request.name, name, sizeof(request.name) - 1);
  request.pData = MakePacket(id, dataSize);
  request.freeFunction = FreePacket;
  return request;
}

ZThreadSendData ValueRequest(uint32_t command, uint32_t id, uint32_t value, uint16_t target,
                             const char* name) {
  ZThreadSendData request;
  request.command = command;
  request.target = target;
  std::strncpy(request.name, name, sizeof(request.name) - 1);
  request.pData = new Payload{value, id};
  request.freeFunction = FreePayload;
  return request;
}

ZThreadSendData EndOfCycle() {
  ZThreadSendData request;
  request.command = ZTHREAD_SEND_END_OF_CYCLE;
  return request;
}

ZThreadSendData* Heap(const ZThreadSendData& request) {
  ZThreadSendData* record = ZThreadNewSendData();
  *record = request;
  return record;
}

// Each delivery as "command/target/name:what": the packet ids of a batch, the value of
// a status or reason.
class RecordingSink : public ZThreadDeliverySink {
 public:
  int32_t Deliver(const ZThreadDelivery& delivery) override {
    std::string line = std::to_string(delivery.command) + "/" + std::to_string(delivery.target) +
                       "/" + delivery.name + ":";
    if (delivery.command == ZTHREAD_SEND_GUI_DATA) {
      const ZCommBatchWriter& batch = *delivery.batch;
      carriers.push_back(batch.carrier());
      std::vector<uint32_t> ids;
      uint32_t count = 0;
      const int32_t split = ZCommSplitBatch(
          batch.carrier(), batch.headerBlob(), batch.headerSize(), batch.dataBlob(),
          batch.dataSize(),
          [](const ZCommPacketView& view, uint32_t, void* context) -> int32_t {
            static_cast<std::vector<uint32_t>*>(context)->push_back(IdOfHeader(view.header));
            return 0;
          },
          &ids, &count);
      EXPECT_EQ(split, 0);
      counts.push_back(count);
      // Long runs are summed up as first..last.
      if (ids.size() > 4) {
        line += std::to_string(ids.front()) + ".." + std::to_string(ids.back());
      } else {
        for (size_t i = 0; i < ids.size(); ++i) {
          line += (i != 0 ? "," : "") + std::to_string(ids[i]);
        }
      }
    } else {
      line += std::to_string(static_cast<const Payload*>(delivery.payload)->value);
    }
    lines.push_back(line);
    const size_t index = lines.size() - 1;
    return index < results.size() ? results[index] : 0;
  }

  // "!target/name:bytes" for a packet no batch can carry.
  void Undeliverable(const ZThreadDelivery& delivery, uint32_t dataSize) override {
    lines.push_back("!" + std::to_string(delivery.target) + "/" + delivery.name + ":" +
                    std::to_string(dataSize));
  }

  std::vector<std::string> lines;
  std::vector<uint32_t> counts;
  std::vector<uint8_t> carriers;
  std::vector<int32_t> results;  // per delivery; 0 past the end
};

// The queue made for each case; every payload made must be freed exactly once by the
// end of the case.
class SendQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeCounts().clear();
    ASSERT_EQ(ZThreadQueueInitialize(), 0);
  }
  void TearDown() override {
    ZThreadQueueFinalize();
    EXPECT_EQ(ZThreadQueuedGuiDataBytes(), 0u);
    for (const auto& [id, count] : FreeCounts()) {
      EXPECT_EQ(count, 1) << "payload " << id;
    }
  }

  // The semaphore's units, taken without waiting.
  static int32_t Units() {
    int32_t units = 0;
    while (ZThreadWaitSendData(0) >= 0) ++units;
    return units;
  }

  // Takes every request out, in order, as "command/name" lines, and frees them.
  static std::vector<std::string> TakeAll() {
    std::vector<std::string> out;
    ZThreadSendData* request = nullptr;
    while (ZThreadTakeSendData(&request) == 1) {
      out.push_back(std::to_string(request->command) + "/" + request->name);
      ZThreadFreeSendData(request);
    }
    return out;
  }
};

TEST_F(SendQueueTest, RefusesNoRequestOrAnEmptyListWithoutRaisingTheSemaphore) {
  LogCapture log;
  EXPECT_EQ(ZThreadSetSendData(nullptr), -4);
  EXPECT_EQ(log.CountContaining("ZThreadSetSendData: pSendData=NULL, pSendData->pData=NULL"), 1u);
  EXPECT_EQ(ZThreadSetSendDataList(nullptr), -4);
  KorList* list = KorListCreate();
  EXPECT_EQ(ZThreadSetSendDataList(list), -4);
  // A null record refuses the whole list: nothing of it is queued, the list keeps it.
  ZThreadSendData* first = Heap(ValueRequest(ZTHREAD_SEND_OPERATION_STATUS, 1, 0, 1, "a"));
  KorListAdd(list, first);
  KorListAdd(list, nullptr);
  EXPECT_EQ(ZThreadSetSendDataList(list), -4);
  EXPECT_EQ(KorListCount(list), 2);
  EXPECT_EQ(Units(), 0);
  EXPECT_TRUE(TakeAll().empty());
  ZThreadFreeSendData(first);
  KorListDestroy(list);
}

TEST_F(SendQueueTest, KeepsOrderAndRaisesOncePerRequestOrList) {
  const ZThreadSendData first = ValueRequest(ZTHREAD_SEND_OPERATION_STATUS, 1, 0, 1, "a");
  ASSERT_EQ(ZThreadSetSendData(&first), 0);
  KorList* list = KorListCreate();
  KorListAdd(list, Heap(PacketRequest(2, 10, ZTHREAD_TARGET_CLIENT, "b")));
  KorListAdd(list, Heap(PacketRequest(3, 10, ZTHREAD_TARGET_CLIENT, "c")));
  KorListAdd(list, Heap(EndOfCycle()));
  ASSERT_EQ(ZThreadSetSendDataList(list), 0);
  EXPECT_EQ(KorListCount(list), 0);  // moved, not copied
  KorListDestroy(list);
  ZThreadSendData last = ValueRequest(ZTHREAD_SEND_END_REMOTE_ACCESS, 4, 0, 1, "d");
  ASSERT_EQ(ZThreadSetSendData(&last), 0);
  // The queue holds a copy: changing the caller's record afterwards changes nothing.
  std::strcpy(last.name, "changed");

  EXPECT_EQ(Units(), 3);
  EXPECT_EQ(Joined(TakeAll()), "1/a | 0/b | 0/c | 4/ | 2/d");
}

TEST_F(SendQueueTest, CutsANameWithoutTerminator) {
  ZThreadSendData request = EndOfCycle();
  std::memset(request.name, 'x', sizeof(request.name));
  ASSERT_EQ(ZThreadSetSendData(&request), 0);
  ZThreadSendData* taken = nullptr;
  ASSERT_EQ(ZThreadTakeSendData(&taken), 1);
  EXPECT_EQ(std::strlen(taken->name), ZTHREAD_NAME_SIZE - 1);
  ZThreadFreeSendData(taken);
}

TEST_F(SendQueueTest, WithoutAQueueFailsAndTheCallerKeepsThePayload) {
  ZThreadQueueFinalize();
  LogCapture log;
  ZThreadSendData request = ValueRequest(ZTHREAD_SEND_OPERATION_STATUS, 1, 0, 1, "a");
  EXPECT_EQ(ZThreadSetSendData(&request), -1);
  EXPECT_EQ(log.CountContaining("ZThreadSetSendData: KorMutexLock()=ZCommFalse"), 1u);
  KorList* list = KorListCreate();
  ZThreadSendData* record = Heap(ValueRequest(ZTHREAD_SEND_OPERATION_STATUS, 2, 0, 1, "a"));
  KorListAdd(list, record);
  EXPECT_EQ(ZThreadSetSendDataList(list), -1);
  EXPECT_EQ(log.CountContaining("ZThreadSetSendDataList: KorMutexLock()=ZCommFalse"), 1u);
  EXPECT_EQ(KorListCount(list), 1);
  EXPECT_TRUE(FreeCounts().empty());
  FreePayload(request.pData);
  ZThreadFreeSendData(record);
  KorListDestroy(list);
  EXPECT_EQ(ZThreadQueueInitialize(), 0);
}

TEST_F(SendQueueTest, InitializesOnceAndFinalizeFreesWhatIsLeft) {
  EXPECT_EQ(ZThreadQueueInitialize(), -10);
  ZThreadSendData packet = PacketRequest(1, 100, ZTHREAD_TARGET_ALL, "");
  ZThreadSendData status = ValueRequest(ZTHREAD_SEND_OPERATION_STATUS, 2, 0, 1, "a");
  ASSERT_EQ(ZThreadSetSendData(&packet), 0);
  ASSERT_EQ(ZThreadSetSendData(&status), 0);
  ZThreadQueueFinalize();
  EXPECT_EQ(FreeCounts()[1], 1);
  EXPECT_EQ(FreeCounts()[2], 1);
  EXPECT_EQ(ZThreadQueueInitialize(), 0);
}

TEST_F(SendQueueTest, CountsTheGuiDataBytesInAndOut) {
  ZThreadSendData big = PacketRequest(1, 100, ZTHREAD_TARGET_ALL, "");
  ZThreadSendData status = ValueRequest(ZTHREAD_SEND_OPERATION_STATUS, 2, 0, 1, "a");
  ASSERT_EQ(ZThreadSetSendData(&big), 0);
  ASSERT_EQ(ZThreadSetSendData(&status), 0);  // not GUI data
  EXPECT_EQ(ZThreadQueuedGuiDataBytes(), 120u);
  KorList* list = KorListCreate();
  KorListAdd(list, Heap(PacketRequest(3, 0, ZTHREAD_TARGET_ALL, "")));
  KorListAdd(list, Heap(PacketRequest(4, 7, ZTHREAD_TARGET_ALL, "")));
  ASSERT_EQ(ZThreadSetSendDataList(list), 0);
  KorListDestroy(list);
  EXPECT_EQ(ZThreadQueuedGuiDataBytes(), 167u);
  ZThreadSendData* taken = nullptr;
  ASSERT_EQ(ZThreadTakeSendData(&taken), 1);
  EXPECT_EQ(ZThreadQueuedGuiDataBytes(), 47u);
  ZThreadFreeSendData(taken);
  ASSERT_EQ(ZThreadTakeSendData(&taken), 1);
  EXPECT_EQ(ZThreadQueuedGuiDataBytes(), 47u);
  ZThreadFreeSendData(taken);
  // The rest is freed by finalising, which leaves the count at 0 (TearDown).
}

TEST(GuiDataCapTest, HoldsOverTheCapUntilBelowHalfThenMakesAllOnce) {
  EXPECT_EQ(ZTHREAD_GUI_DATA_CAP, 16u * 1024 * 1024);
  using V = ZThreadCycleVerdict;
  struct Step {
    uint64_t queued;
    V verdict;
  };
  const Step steps[] = {
      {0, V::kMake},      {1000, V::kMake},                   // at the cap is not over it
      {1001, V::kHold},   {5000, V::kHold}, {500, V::kHold},  // half is not below half
      {499, V::kMakeAll}, {499, V::kMake},  {900, V::kMake}, {1001, V::kHold}, {0, V::kMakeAll},
  };
  LogCapture log;
  ZThreadGuiDataCap cap(1000);
  std::vector<uint32_t> held;
  for (const Step& step : steps) {
    EXPECT_EQ(cap.Ask(step.queued), step.verdict) << step.queued;
    held.push_back(cap.heldCycles());
  }
  EXPECT_EQ(held, (std::vector<uint32_t>{0, 0, 1, 2, 3, 0, 0, 0, 1, 0}));
  EXPECT_EQ(log.CountContaining("over the cap"), 2u);
  EXPECT_EQ(log.CountContaining("after 3 change cycles held back"), 1u);
  EXPECT_EQ(log.CountContaining("after 1 change cycles held back"), 1u);
  EXPECT_EQ(log.Count(), 4u);
}

// A client is dropped at its third delivery over half the response time-out among its
// last eight, whatever it took in between; without a time-out none is slow, nor is a
// delivery nobody waited behind.
TEST(PaceTest, TheThirdSlowDeliveryAmongTheLastEightDropsTheClient) {
  struct Row {
    const char* what;
    int32_t responseTimeoutMs;
    // S: 501 ms, H: 500 ms (half is not over it), F: 1 ms, others waiting behind each;
    // A: 501 ms with nobody waiting
    const char* deliveries;
    int dropAt;  // the delivery (from 1) that drops the client; 0: none
  };
  const Row rows[] = {
      {"three slow in a row", 1000, "SSS", 3},
      {"exactly half", 1000, "HHHHHHHHHH", 0},
      {"every other one slow", 1000, "SFSFS", 5},
      {"two slow in eight, again and again", 1000, "SFFFSFFFSFFFSFFFS", 0},
      {"the third slow one within eight", 1000, "SFFFFFSS", 8},
      {"the first slow one left the eight", 1000, "SFFFFFFSS", 0},
      {"no time-out", -1, "SSSSSSSS", 0},
      {"nobody waiting, again and again", 1000, "AAAAAAAAAA", 0},
      {"nobody waited for two of them", 1000, "SSAAS", 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZThreadPace pace(row.responseTimeoutMs);
    int dropped = 0;
    for (int i = 0; row.deliveries[i] != '\0' && dropped == 0; ++i) {
      const char d = row.deliveries[i];
      if (pace.Note(d == 'S' || d == 'A' ? 501 : d == 'H' ? 500 : 1, d != 'A')) dropped = i + 1;
    }
    EXPECT_EQ(dropped, row.dropAt);
  }
}

TEST_F(SendQueueTest, TheCapAsksTheQueue) {
  ZThreadGuiDataCap cap;
  ZThreadSendData huge = PacketRequest(1, static_cast<uint32_t>(ZTHREAD_GUI_DATA_CAP) - 20 + 1,
                                       ZTHREAD_TARGET_ALL, "");
  ASSERT_EQ(ZThreadSetSendData(&huge), 0);
  EXPECT_EQ(cap.Ask(), ZThreadCycleVerdict::kHold);
  ZThreadSendData* taken = nullptr;
  ASSERT_EQ(ZThreadTakeSendData(&taken), 1);
  ZThreadFreeSendData(taken);
  EXPECT_EQ(cap.Ask(), ZThreadCycleVerdict::kMakeAll);
}

// ---- The update send thread's batching. ----

// One request of a case: "P id size name" (a packet for the named client, or for all
// when the name is "*"), "S id value name" (status), "E id value name" (end of access),
// "C" (end of cycle).
struct Req {
  char kind;
  uint32_t id;
  uint32_t size;
  const char* name;
};

ZThreadSendData Make(const Req& r) {
  const bool all = std::strcmp(r.name, "*") == 0;
  const uint16_t target = all ? ZTHREAD_TARGET_ALL : ZTHREAD_TARGET_CLIENT;
  const char* name = all ? "" : r.name;
  switch (r.kind) {
    case 'P': return PacketRequest(r.id, r.size, target, name);
    case 'S': return ValueRequest(ZTHREAD_SEND_OPERATION_STATUS, r.id, r.size, target, name);
    case 'E': return ValueRequest(ZTHREAD_SEND_END_REMOTE_ACCESS, r.id, r.size, target, name);
    default: return EndOfCycle();
  }
}

struct UpdateCase {
  const char* name;
  std::vector<Req> requests;
  const char* deliveries;
};

class UpdateBatchingTest : public SendQueueTest,
                           public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateBatchingTest, DeliversInQueueOrder) {
  const UpdateCase& c = GetParam();
  for (const Req& r : c.requests) {
    ZThreadSendData request = Make(r);
    ASSERT_EQ(ZThreadSetSendData(&request), 0);
  }
  RecordingSink sink;
  ZThreadUpdateBatcher batcher;
  ASSERT_TRUE(batcher.Ready());
  EXPECT_EQ(batcher.Drain(sink), static_cast<int32_t>(c.requests.size()));
  EXPECT_EQ(Joined(sink.lines), c.deliveries);
  for (uint8_t carrier : sink.carriers) EXPECT_EQ(carrier, ZCOMM_CARRIER_UPDATE);
  EXPECT_EQ(batcher.pendingPackets(), 0u);
  EXPECT_EQ(ZThreadQueuedGuiDataBytes(), 0u);
  for (const Req& r : c.requests) {
    if (r.kind != 'C') {
      EXPECT_EQ(FreeCounts()[r.id], 1) << r.id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateBatchingTest,
    ::testing::Values(
        UpdateCase{"SameClientShares", {{'P', 1, 5, "a"}, {'P', 2, 5, "a"}}, "0/1/a:1,2"},
        UpdateCase{"EndOfCycleCloses",
                   {{'P', 1, 5, "a"}, {'P', 2, 5, "a"}, {'C', 0, 0, ""}, {'P', 3, 5, "a"}},
                   "0/1/a:1,2 | 0/1/a:3"},
        UpdateCase{"EndOfCycleAloneSendsNothing", {{'C', 0, 0, ""}, {'C', 0, 0, ""}}, ""},
        UpdateCase{"AnotherClientCloses",
                   {{'P', 1, 5, "a"}, {'P', 2, 5, "b"}, {'P', 3, 5, "b"}, {'P', 4, 5, "a"}},
                   "0/1/a:1 | 0/1/b:2,3 | 0/1/a:4"},
        UpdateCase{"AnotherTargetCloses",
                   {{'P', 1, 5, "*"}, {'P', 2, 5, "*"}, {'P', 3, 5, "a"}},
                   "0/5/:1,2 | 0/1/a:3"},
        UpdateCase{"StatusBetweenCloses",
                   {{'P', 1, 5, "a"}, {'S', 2, 7, "a"}, {'P', 3, 5, "a"}},
                   "0/1/a:1 | 1/1/a:7 | 0/1/a:3"},
        UpdateCase{"EndOfAccessBetweenCloses",
                   {{'P', 1, 5, "*"}, {'E', 2, 3, "*"}, {'S', 3, 1, "*"}},
                   "0/5/:1 | 2/5/:3 | 1/5/:1"},
        // Data blob 65536: two packets of 4 + 32764 fill it; one more byte breaks it.
        UpdateCase{"DataLimitExactlyFilled",
                   {{'P', 1, 32764, "a"}, {'P', 2, 32764, "a"}, {'P', 3, 0, "a"}},
                   "0/1/a:1,2 | 0/1/a:3"},
        UpdateCase{"DataLimitBrokenByOneByte",
                   {{'P', 1, 32764, "a"}, {'P', 2, 32765, "a"}},
                   "0/1/a:1 | 0/1/a:2"},
        // A packet over the update limit closes the batch before it and travels alone.
        UpdateCase{"PacketOverTheUpdateLimitTravelsAlone",
                   {{'P', 1, 10, "a"}, {'P', 2, 65533, "a"}, {'P', 3, 10, "a"}},
                   "0/1/a:1 | 0/1/a:2 | 0/1/a:3"},
        UpdateCase{
            "LargestPacketOfABatch", {{'P', 1, 65532, "a"}, {'P', 2, 0, "a"}}, "0/1/a:1 | 0/1/a:2"},
        UpdateCase{"LargestLonePacket", {{'P', 1, ZCOMM_LONE_PACKET_DATA_MAX, "*"}}, "0/5/:1"},
        // One byte more fits no batch: never dropped unseen, its clients' sessions end.
        UpdateCase{"PacketFittingNoBatchEndsItsSessions",
                   {{'P', 1, 10, "a"},
                    {'P', 2, ZCOMM_LONE_PACKET_DATA_MAX + 1, "a"},
                    {'P', 3, 10, "*"},
                    {'P', 4, ZCOMM_LONE_PACKET_DATA_MAX + 1, "*"}},
                   "0/1/a:1 | !1/a:255973 | 0/5/:3 | !5/:255973"}),
    testsupport::CaseName());

TEST_F(SendQueueTest, UpdateHeaderLimitClosesAfter2730Packets) {
  // 2730 x (4 + 20) = 65520 header bytes; the next would make 65544.
  KorList* list = KorListCreate();
  for (uint32_t id = 1; id <= 2731; ++id) {
    KorListAdd(list, Heap(PacketRequest(id, 0, ZTHREAD_TARGET_CLIENT, "a")));
  }
  ASSERT_EQ(ZThreadSetSendDataList(list), 0);
  KorListDestroy(list);
  RecordingSink sink;
  ZThreadUpdateBatcher batcher;
  EXPECT_EQ(batcher.Drain(sink), 2731);
  EXPECT_EQ(Joined(sink.lines), "0/1/a:1..2730 | 0/1/a:2731");
  EXPECT_EQ(sink.counts, (std::vector<uint32_t>{2730, 1}));
}

TEST_F(SendQueueTest, DrainStoppedDropsTheBatchAndLeavesTheRestQueued) {
  for (uint32_t id = 1; id <= 4; ++id) {
    ZThreadSendData request = PacketRequest(id, 5, ZTHREAD_TARGET_CLIENT, "a");
    ASSERT_EQ(ZThreadSetSendData(&request), 0);
  }
  RecordingSink sink;
  ZThreadUpdateBatcher batcher;
  int asked = 0;
  EXPECT_EQ(batcher.Drain(sink, [&] { return ++asked > 2; }), 2);
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(batcher.pendingPackets(), 0u);
  EXPECT_EQ(ZThreadQueuedGuiDataBytes(), 50u);
  EXPECT_EQ(FreeCounts()[1], 1);
  EXPECT_EQ(FreeCounts().count(3), 0u);
  // The next wake-up sends what is left.
  EXPECT_EQ(batcher.Drain(sink), 2);
  EXPECT_EQ(Joined(sink.lines), "0/1/a:3,4");
}

TEST_F(SendQueueTest, DrainWithoutAQueueFailsAndDeliversNothing) {
  ZThreadQueueFinalize();
  LogCapture log;
  RecordingSink sink;
  ZThreadUpdateBatcher batcher;
  EXPECT_EQ(batcher.Drain(sink), -1);
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(log.CountContaining("_ZThreadSendRemoteAccess: KorMutexLock()=ZCommFalse"), 1u);
  EXPECT_EQ(ZThreadWaitSendData(0), -7);
  EXPECT_EQ(ZThreadQueueInitialize(), 0);
}

TEST_F(SendQueueTest, AGuiDataRequestWithoutPacketIsLoggedAndSkipped) {
  LogCapture log;
  ZThreadSendData empty;
  empty.command = ZTHREAD_SEND_GUI_DATA;
  empty.target = ZTHREAD_TARGET_CLIENT;
  std::strcpy(empty.name, "a");
  ZThreadSendData unknown = ValueRequest(3, 9, 0, ZTHREAD_TARGET_ALL, "");
  ZThreadSendData packet = PacketRequest(1, 5, ZTHREAD_TARGET_CLIENT, "a");
  ASSERT_EQ(ZThreadSetSendData(&packet), 0);
  ASSERT_EQ(ZThreadSetSendData(&empty), 0);
  ASSERT_EQ(ZThreadSetSendData(&unknown), 0);
  RecordingSink sink;
  ZThreadUpdateBatcher batcher;
  EXPECT_EQ(batcher.Drain(sink), 3);
  // The unknown command still closes the batch and its payload is freed.
  EXPECT_EQ(Joined(sink.lines), "0/1/a:1");
  EXPECT_EQ(log.CountContaining("without packet"), 1u);
  EXPECT_EQ(log.CountContaining("command=3 dropped"), 1u);
  EXPECT_EQ(FreeCounts()[9], 1);
}

// ---- The initial send thread's batching. ----

class InitialBatchingTest : public ::testing::Test {
 protected:
  void SetUp() override { FreeCounts().clear(); }
  void TearDown() override { KorListDestroyWithCallback(packets_, ZMakeDataFreeBinaryBlock); }
  void Packets(const std::vector<uint32_t>& sizes) {
    for (uint32_t size : sizes) {
      KorListAdd(packets_, MakePacket(static_cast<uint32_t>(KorListCount(packets_)) + 1, size));
    }
  }

  KorList* packets_ = KorListCreate();
  ZThreadInitialBatcher batcher_;
  RecordingSink sink_;
};

TEST_F(InitialBatchingTest, OneDeliveryPerClientWhenAllFit) {
  // Over the update data limit but inside the initial one.
  Packets({100000, 20, 0, 50000});
  ASSERT_TRUE(batcher_.Ready());
  EXPECT_EQ(batcher_.Send(packets_, "a", sink_), 0);
  EXPECT_EQ(batcher_.Send(packets_, "b", sink_), 0);
  EXPECT_EQ(Joined(sink_.lines), "0/1/a:1,2,3,4 | 0/1/b:1,2,3,4");
  EXPECT_EQ(sink_.carriers, (std::vector<uint8_t>{ZCOMM_CARRIER_INITIAL, ZCOMM_CARRIER_INITIAL}));
  // The list is read, never changed.
  EXPECT_EQ(KorListCount(packets_), 4);
  EXPECT_TRUE(FreeCounts().empty());
}

struct InitialCase {
  const char* name;
  std::vector<uint32_t> sizes;
  const char* deliveries;
};

class InitialLimitTest : public InitialBatchingTest,
                         public ::testing::WithParamInterface<InitialCase> {};

TEST_P(InitialLimitTest, APacketThatWouldBreakALimitStartsTheNextBatch) {
  Packets(GetParam().sizes);
  EXPECT_EQ(batcher_.Send(packets_, "a", sink_), 0);
  EXPECT_EQ(Joined(sink_.lines), GetParam().deliveries);
}

// Total 256000: 24 + 4 + 200000 + 24 + 4 + 55944 fills it exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialLimitTest,
    ::testing::Values(InitialCase{"TotalExactlyFilled", {200000, 55944}, "0/1/a:1,2"},
                      InitialCase{
                          "TotalBrokenByOneByte", {200000, 55945, 0}, "0/1/a:1 | 0/1/a:2,3"},
                      InitialCase{"LargestSinglePacket", {255972, 0}, "0/1/a:1 | 0/1/a:2"}),
    testsupport::CaseName());

TEST_F(InitialBatchingTest, HeaderLimitClosesAfter2730Packets) {
  Packets(std::vector<uint32_t>(2731, 0));
  EXPECT_EQ(batcher_.Send(packets_, "a", sink_), 0);
  EXPECT_EQ(sink_.counts, (std::vector<uint32_t>{2730, 1}));
}

TEST_F(InitialBatchingTest, AFailedDeliveryStopsAfterOneMoreBatch) {
  Packets({200000, 100000, 10, 10});
  sink_.results = {-3, -39};
  // The failed call's code is answered; the packet in hand still goes in the last batch.
  EXPECT_EQ(batcher_.Send(packets_, "a", sink_), -3);
  EXPECT_EQ(Joined(sink_.lines), "0/1/a:1 | 0/1/a:2");
  // The next client starts afresh.
  sink_.lines.clear();
  sink_.results.clear();
  EXPECT_EQ(batcher_.Send(packets_, "b", sink_), 0);
  EXPECT_EQ(Joined(sink_.lines), "0/1/b:1 | 0/1/b:2,3,4");
}

TEST_F(InitialBatchingTest, StoppingSendsNothingMore) {
  Packets({200000, 100000, 10});
  int asked = 0;
  EXPECT_EQ(batcher_.Send(packets_, "a", sink_, [&] { return ++asked > 2; }), 0);
  EXPECT_EQ(Joined(sink_.lines), "0/1/a:1");
  EXPECT_EQ(batcher_.Send(nullptr, "a", sink_), -4);
  EXPECT_EQ(batcher_.Send(packets_, nullptr, sink_), -4);
}

// ---- Clients in remote access. ----

TEST(RemoteCountTest, CountsTheCaptureClientOnly) {
  EXPECT_EQ(ZConnClntGetRemoteCount(), 0);
  char name[64] = {};
  EXPECT_FALSE(ZConnClntGetCaptureClientName(name, sizeof(name)));
  const std::string tooLong(64, 'x');
  for (const char* bad : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
    EXPECT_EQ(ZConnClntRegisterCaptureClient(bad), -4);
  }
  EXPECT_EQ(ZConnClntGetRemoteCount(), 0);
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  EXPECT_EQ(ZConnClntGetRemoteCount(), 1);
  EXPECT_EQ(ZConnClntRegisterCaptureClient("other"), -13);
  ASSERT_TRUE(ZConnClntGetCaptureClientName(name, sizeof(name)));
  EXPECT_STREQ(name, "capture");
  EXPECT_FALSE(ZConnClntGetCaptureClientName(name, 7));  // no room for the terminator
  ZConnClntUnregisterCaptureClient();
  EXPECT_EQ(ZConnClntGetRemoteCount(), 0);
}

}  // namespace
