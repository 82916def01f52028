// The client's receive thread with a fake session and fake set functions: packets of
// each kind collected in send order, the end marker, the phases, the changed dynamic
// images that wait for their change cycle, the idle probe on the layer clock, restart.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "engine/port/port_queue.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_packet.h"
#include "tests/support/support.h"

namespace {

// What a set function was handed.
struct Conversion {
  uint16_t kind = 0;
  uint32_t packets = 0;
  uint64_t elementSum = 0;
  uint16_t b = 0;
  std::vector<uint8_t> firstData;
  bool operator==(const Conversion&) const = default;
};

// The fake session and set functions share one state; every change wakes the test.
struct Fake {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t remoteAccessStatus = ZCOMM_REMOTE_ACCESS_STARTING;
  uint32_t recvStatus = ZCOMM_BEFORE_RECV_INIT_GUI;
  uint32_t receivingCalls = 0;
  uint32_t initialSignals = 0;
  uint32_t currentSignals = 0;
  int32_t probeResult = 0;
  uint8_t probeConnected = 1;
  uint32_t probes = 0;
  uint32_t disconnects = 0;
  uint32_t notifyCleared = 0;
  std::vector<int32_t> errors;
  KorMutex* guiMutex = nullptr;
  uint32_t guiMutexTaken = 0;
  std::vector<Conversion> conversions;
  // A kind whose set function fails with this result (0: none).
  uint16_t failingKind = 0;
  int32_t failResult = 0;
  // The screen's set function waits until the test opens the gate.
  bool holdScreen = false;
  bool gateOpen = false;
  bool screenEntered = false;
  uint64_t tableBytes = 0;
  ZCommRecvGuiData* pending = nullptr;
};
Fake* g_fake = nullptr;

template <class F>
void Touch(F&& change) {
  std::lock_guard<std::mutex> lock(g_fake->mutex);
  change(*g_fake);
  g_fake->changed.notify_all();
}

uint32_t FakeStatus() {
  std::lock_guard<std::mutex> lock(g_fake->mutex);
  return g_fake->remoteAccessStatus;
}
void FakeReceiving() {
  Touch([](Fake& f) {
    ++f.receivingCalls;
    if (f.recvStatus == ZCOMM_BEFORE_RECV_INIT_GUI) f.recvStatus = ZCOMM_DURING_RECV_INIT_GUI;
  });
}
void FakeRecvStatus(uint32_t status) {
  Touch([status](Fake& f) { f.recvStatus = status; });
}
void FakeInitialSignal() {
  Touch([](Fake& f) { ++f.initialSignals; });
}
void FakeCurrentSignal() {
  Touch([](Fake& f) { ++f.currentSignals; });
}
int32_t FakeProbe(uint8_t* connected) {
  int32_t result = 0;
  Touch([&](Fake& f) {
    ++f.probes;
    *connected = f.probeConnected;
    result = f.probeResult;
  });
  return result;
}
bool FakeDisconnect() {
  Touch([](Fake& f) { ++f.disconnects; });
  return true;
}
void FakeClearNotify() {
  Touch([](Fake& f) { ++f.notifyCleared; });
}
void FakeError(int32_t code) {
  Touch([code](Fake& f) { f.errors.push_back(code); });
}
KorMutex* FakeGuiMutex() {
  Touch([](Fake& f) { ++f.guiMutexTaken; });
  return g_fake->guiMutex;
}

int32_t Record(ZCommRecvGuiData* entry) {
  Conversion c{entry->kind, static_cast<uint32_t>(entry->packets.size()), entry->elementSum,
               entry->b, entry->packets.empty() ? std::vector<uint8_t>{} : entry->packets[0].data};
  int32_t result = 0;
  Touch([&](Fake& f) {
    f.conversions.push_back(c);
    if (f.failingKind == entry->kind) result = f.failResult;
  });
  return result;
}
int32_t FakeScreen(ZCommRecvGuiData* entry) {
  std::unique_lock<std::mutex> lock(g_fake->mutex);
  g_fake->screenEntered = true;
  g_fake->changed.notify_all();
  g_fake->changed.wait(lock, [] { return !g_fake->holdScreen || g_fake->gateOpen; });
  lock.unlock();
  return Record(entry);
}
// As the apply does: the waiting changed dynamic images first, then the objects.
int32_t FakeGuiObject(ZCommRecvGuiData* entry) {
  if (entry->kind == ZCOMM_DATA_GUI_OBJECT_UPDATE) {
    const int32_t r = ZCommRecvApplyPendingDynamicImages();
    if (r != 0) return r;
  }
  return Record(entry);
}
void FakePending(ZCommRecvGuiData* entry) {
  Touch([entry](Fake& f) { f.pending = entry; });
}
uint64_t FakeTableBytes() {
  std::lock_guard<std::mutex> lock(g_fake->mutex);
  return g_fake->tableBytes;
}

constexpr uint16_t kInitialKinds[] = {
    ZCOMM_DATA_SCREEN, ZCOMM_DATA_PAGE_STRUCT,  ZCOMM_DATA_LOCALE,         ZCOMM_DATA_STRING,
    ZCOMM_DATA_FONT,   ZCOMM_DATA_PALETTE,      ZCOMM_DATA_CHANGE_PALETTE, ZCOMM_DATA_LAYER,
    ZCOMM_DATA_BORDER, ZCOMM_DATA_FILL_PATTERN, ZCOMM_DATA_LINE_PATTERN,   ZCOMM_DATA_NUM_BMP,
    ZCOMM_DATA_IMAGE,
};

struct Packet {
  uint16_t kind = 0;
  uint32_t total = 1;
  uint32_t order = 1;
  uint16_t count = 1;
  uint16_t b = 0;
  std::vector<uint8_t> data = {0x5A};
};

class RecvThread : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    fake_.guiMutex = KorMutexCreate();
    ASSERT_NE(fake_.guiMutex, nullptr);
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    ASSERT_EQ(PortMsgQueueInit(), 1);
    ZCommRecvSession session;
    session.getRemoteAccessStatus = FakeStatus;
    session.setRecvStatusReceiving = FakeReceiving;
    session.setRecvStatus = FakeRecvStatus;
    session.raiseInitialGuiSignal = FakeInitialSignal;
    session.raiseCurrentGuiSignal = FakeCurrentSignal;
    session.checkConnectedRemoteAccess = FakeProbe;
    session.requestDisconnect = FakeDisconnect;
    session.clearNotifyEndFlag = FakeClearNotify;
    session.postErrorCallback = FakeError;
    session.guiResourceMutex = FakeGuiMutex;
    ZCommRecvSetSession(&session);
    ZCommRecvConverters converters;
    converters.screen = FakeScreen;
    converters.pageStruct = Record;
    converters.imageData = Record;
    converters.guiObject = FakeGuiObject;
    converters.dynamicImage = Record;
    converters.pendingDynamicImages = FakePending;
    converters.tableBytes = FakeTableBytes;
    ZCommRecvSetConverters(&converters);
    ASSERT_EQ(ZCommCreateGuiThread(), 0);
  }

  void TearDown() override {
    ZCommDestroyGuiThread();
    if (KorClockIsVirtual()) KorClockUseReal();
    EXPECT_EQ(ZCommRecvHeldBytes(), 0u);
    ZCommRecvSetSession(nullptr);
    ZCommRecvSetConverters(nullptr);
    PortMsgQueueTerm();
    desktop::Shutdown();
    KorMutexDestroy(fake_.guiMutex);
    g_fake = nullptr;
  }

  static int32_t Queue(const Packet& p, bool initial) {
    ZCommCommonHeaderT h;
    h.kind = p.kind;
    h.total = p.total;
    h.sendOrder = p.order;
    h.count = p.count;
    h.b = p.b;
    uint8_t header[ZCOMM_HEADER_SIZE];
    ZCommWritePacketHeader(h, header);
    std::vector<uint8_t> data = p.data;
    KorBinary hb{header, ZCOMM_HEADER_SIZE, ZCOMM_HEADER_SIZE};
    KorBinary db{data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()),
                 static_cast<uint32_t>(data.size())};
    return initial ? ZCommAddInitGuiList(&hb, &db) : ZCommAddUpdateGuiList(&hb, &db);
  }
  static void Initial(const Packet& p) { ASSERT_EQ(Queue(p, true), 0); }
  static void Update(const Packet& p) { ASSERT_EQ(Queue(p, false), 0); }
  static void EndMarker() { Initial(Packet{ZCOMM_DATA_INITIAL_END, 1, 1, 0, 0, {}}); }

  // Waits (a bounded real time, only as a guard) until the fake's state passes.
  template <class P>
  bool WaitFor(P&& passes) {
    std::unique_lock<std::mutex> lock(fake_.mutex);
    return fake_.changed.wait_for(lock, std::chrono::seconds(30), [&] { return passes(fake_); });
  }
  bool WaitInitial() {
    return WaitFor([](Fake& f) { return f.initialSignals > 0; });
  }
  template <class T>
  T Read(T Fake::*member) {
    std::lock_guard<std::mutex> lock(fake_.mutex);
    return fake_.*member;
  }
  void SetStatus(uint32_t status) {
    Touch([status](Fake& f) { f.remoteAccessStatus = status; });
  }

  // Every initial kind one packet of one, then the end marker; the start then moves to
  // the update phase as the session does.
  void CompleteInitial() {
    for (uint16_t kind : kInitialKinds) Initial(Packet{kind});
    EndMarker();
    ASSERT_TRUE(WaitInitial());
    ASSERT_EQ(Read(&Fake::recvStatus), ZCOMM_SUCCESS_RECV_INIT_GUI);
    SetStatus(ZCOMM_REMOTE_ACCESS_INIT_RECEIVED);
    ZCommSetInitGuiDone(true);
  }
  // The current GUI: 0x2000 and 0x100E, one packet each.
  void CompleteCurrent() {
    Update(Packet{ZCOMM_DATA_GUI_OBJECT_ALL});
    Update(Packet{ZCOMM_DATA_DYNAMIC_IMAGE_ALL, 1, 1, 0, ZCOMM_DYNAMIC_IMAGE_CAPACITY});
    ASSERT_TRUE(WaitFor([](Fake& f) { return f.currentSignals > 0; }));
    SetStatus(ZCOMM_REMOTE_ACCESS_RUNNING);
  }
  std::vector<uint16_t> ConvertedKinds() {
    std::lock_guard<std::mutex> lock(fake_.mutex);
    std::vector<uint16_t> kinds;
    for (const Conversion& c : fake_.conversions) kinds.push_back(c.kind);
    return kinds;
  }

  Fake fake_;
  testsupport::LogCapture log_;
};

TEST_F(RecvThread, EveryInitialKindOfOnePacketCompletesAndTheMarkerSucceeds) {
  for (uint16_t kind : kInitialKinds) {
    Initial(Packet{kind, 1, 1, 3, 2, {static_cast<uint8_t>(kind & 0xFF), 7}});
  }
  EndMarker();
  ASSERT_TRUE(WaitInitial());
  EXPECT_EQ(Read(&Fake::recvStatus), ZCOMM_SUCCESS_RECV_INIT_GUI);
  EXPECT_EQ(Read(&Fake::initialSignals), 1u);
  EXPECT_EQ(Read(&Fake::disconnects), 0u);
  // Each kind converted once, in arrival order, with its packet, element sum and B.
  std::vector<Conversion> expected;
  for (uint16_t kind : kInitialKinds) {
    expected.push_back(Conversion{kind, 1, 3, 2, {static_cast<uint8_t>(kind & 0xFF), 7}});
  }
  EXPECT_EQ(Read(&Fake::conversions), expected);
  for (uint16_t kind : kInitialKinds) {
    const ZCommRecvGuiData* entry = ZCommGetRecvGuiData(kind);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->recvFlag, ZCOMM_RECV_FLAG_SET) << kind;
    EXPECT_TRUE(entry->packets.empty());
  }
  EXPECT_EQ(ZCommGetRecvGuiData(0x100B), nullptr);
  EXPECT_EQ(ZCommGetRecvGuiData(ZCOMM_DATA_INITIAL_END), nullptr);
}

TEST_F(RecvThread, AKindOfSeveralPacketsIsHandedOverWholeInSendOrder) {
  for (uint32_t order = 1; order <= 3; ++order) {
    Initial(Packet{ZCOMM_DATA_STRING,
                   3,
                   order,
                   static_cast<uint16_t>(order),
                   4,
                   {static_cast<uint8_t>(order)}});
  }
  Initial(Packet{ZCOMM_DATA_SCREEN});
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.conversions.size() == 2; }));
  EXPECT_EQ(Read(&Fake::conversions)[0], (Conversion{ZCOMM_DATA_STRING, 3, 6, 4, {1}}));
}

// Each row ends the initial data: the receive status 2, the initial-GUI signal, a
// disconnect, and the analysis result logged.
struct FailingStart {
  const char* name;
  std::vector<Packet> packets;
  int32_t result;
};

class RecvThreadFailingStart : public RecvThread,
                               public ::testing::WithParamInterface<FailingStart> {};

TEST_P(RecvThreadFailingStart, EndsTheInitialData) {
  for (const Packet& p : GetParam().packets) Initial(p);
  // The disconnect request is the failure's last step.
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.disconnects > 0; }));
  EXPECT_EQ(Read(&Fake::initialSignals), 1u);
  EXPECT_EQ(Read(&Fake::recvStatus), ZCOMM_FAILURE_RECV_INIT_GUI);
  EXPECT_EQ(log_.CountContaining("_ZCommAnalysisGuiBin: pAnalysisGuiBin()=" +
                                 std::to_string(GetParam().result)),
            1u);
}

const Packet kString1of4{ZCOMM_DATA_STRING, 4, 1};
const Packet kString2of4{ZCOMM_DATA_STRING, 4, 2};

INSTANTIATE_TEST_SUITE_P(
    Rows, RecvThreadFailingStart,
    ::testing::Values(
        FailingStart{"Gap", {kString1of4, kString2of4, Packet{ZCOMM_DATA_STRING, 4, 4}}, -4},
        FailingStart{"FirstSendOrderTwo", {Packet{ZCOMM_DATA_STRING, 4, 2}}, -4},
        FailingStart{"TotalChanges", {kString1of4, Packet{ZCOMM_DATA_STRING, 5, 2}}, -4},
        FailingStart{"TotalZero", {Packet{ZCOMM_DATA_STRING, 0, 1}}, -4},
        FailingStart{
            "ConvertedKindAgain", {Packet{ZCOMM_DATA_LOCALE}, Packet{ZCOMM_DATA_LOCALE}}, -1},
        FailingStart{"KindWithoutEntry", {Packet{0x100B}}, -4},
        FailingStart{"ObjectsWhileInitial", {Packet{ZCOMM_DATA_GUI_OBJECT_ALL}}, -4},
        FailingStart{"DynamicImagesWhileInitial", {Packet{ZCOMM_DATA_DYNAMIC_IMAGE_ALL}}, -4}),
    testsupport::CaseName());

TEST_F(RecvThread, AGapResetsTheEntryAndNothingIsConverted) {
  Initial(kString1of4);
  Initial(kString2of4);
  Initial(Packet{ZCOMM_DATA_STRING, 4, 4});
  ASSERT_TRUE(WaitInitial());
  EXPECT_EQ(log_.CountContaining("pRecvData->RecvNum=2, pHeader->sendOrder=4"), 1u);
  const ZCommRecvGuiData* entry = ZCommGetRecvGuiData(ZCOMM_DATA_STRING);
  EXPECT_EQ(entry->recvFlag, ZCOMM_RECV_FLAG_ERROR);
  EXPECT_TRUE(entry->packets.empty());
  EXPECT_EQ(entry->elementSum, 0u);
  EXPECT_TRUE(Read(&Fake::conversions).empty());
}

TEST_F(RecvThread, AFailingSetFunctionEndsTheInitialDataAndKeepsItsPackets) {
  Touch([](Fake& f) {
    f.failingKind = ZCOMM_DATA_PALETTE;
    f.failResult = -8;
  });
  Initial(Packet{ZCOMM_DATA_PALETTE});
  ASSERT_TRUE(WaitInitial());
  EXPECT_EQ(Read(&Fake::recvStatus), ZCOMM_FAILURE_RECV_INIT_GUI);
  EXPECT_EQ(log_.CountContaining("pSetGuiDataFunc()=-8"), 1u);
  EXPECT_EQ(ZCommGetRecvGuiData(ZCOMM_DATA_PALETTE)->packets.size(), 1u);
}

TEST_F(RecvThread, AKindWithoutItsSetFunctionFails) {
  ZCommDestroyGuiThread();
  ZCommRecvConverters converters;
  converters.screen = Record;  // the rest not built
  ZCommRecvSetConverters(&converters);
  ASSERT_EQ(ZCommCreateGuiThread(), 0);
  Initial(Packet{ZCOMM_DATA_SCREEN});
  Initial(Packet{ZCOMM_DATA_FONT});
  ASSERT_TRUE(WaitInitial());
  EXPECT_EQ(ConvertedKinds(), std::vector<uint16_t>{ZCOMM_DATA_SCREEN});
  EXPECT_EQ(log_.CountContaining("_ZCommAnalysisGuiBin: pAnalysisGuiBin()=-1"), 1u);
}

// The marker arrives while a kind is still being collected: it goes back behind the
// packets queued meanwhile and the data completes.
TEST_F(RecvThread, AnEndMarkerBeforeTheLastPacketIsQueuedAgainAndSucceeds) {
  Touch([](Fake& f) { f.holdScreen = true; });
  Initial(Packet{ZCOMM_DATA_SCREEN});
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.screenEntered; }));
  // The thread is inside the screen's set function: all of this is queued before it
  // looks at the marker.
  for (uint16_t kind : kInitialKinds) {
    if (kind != ZCOMM_DATA_SCREEN && kind != ZCOMM_DATA_STRING) Initial(Packet{kind});
  }
  Initial(kString1of4);
  EndMarker();
  for (uint32_t order = 2; order <= 4; ++order) Initial(Packet{ZCOMM_DATA_STRING, 4, order});
  Touch([](Fake& f) { f.gateOpen = true; });
  ASSERT_TRUE(WaitInitial());
  EXPECT_EQ(Read(&Fake::recvStatus), ZCOMM_SUCCESS_RECV_INIT_GUI);
  EXPECT_EQ(ZCommGetRecvGuiData(ZCOMM_DATA_STRING)->recvFlag, ZCOMM_RECV_FLAG_SET);
  // 17 packets queued by the test, the marker once more by the thread.
  EXPECT_EQ(Read(&Fake::receivingCalls), 18u);
}

// A kind that never comes: the marker is looked at four times, then the data fails.
TEST_F(RecvThread, AMissingKindFailsAtTheFourthLookAtTheMarker) {
  for (uint16_t kind : kInitialKinds) {
    if (kind != ZCOMM_DATA_IMAGE) Initial(Packet{kind});
  }
  EndMarker();
  ASSERT_TRUE(WaitInitial());
  EXPECT_EQ(Read(&Fake::recvStatus), ZCOMM_FAILURE_RECV_INIT_GUI);
  EXPECT_EQ(Read(&Fake::initialSignals), 1u);
  // 13 packets, and the marker put back three times.
  EXPECT_EQ(Read(&Fake::receivingCalls), 13u + 3u);
  EXPECT_EQ(log_.CountContaining("initial data incomplete at the end marker"), 1u);
}

TEST_F(RecvThread, TheCurrentGuiCompletesWithObjectsAndDynamicImagesAndAsksForAPaint) {
  CompleteInitial();
  EXPECT_FALSE(ZCommSrvMgrIsCompleteCurrentGuiRecv());
  EXPECT_EQ(PortMsgIsQueued(MSG_PAINT), 0);
  Update(Packet{ZCOMM_DATA_GUI_OBJECT_ALL});
  Update(Packet{ZCOMM_DATA_DYNAMIC_IMAGE_ALL, 1, 1, 0, ZCOMM_DYNAMIC_IMAGE_CAPACITY});
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.currentSignals > 0; }));
  EXPECT_TRUE(ZCommSrvMgrIsCompleteCurrentGuiRecv());
  // The thread works in order: once a later packet is converted, the paint request of
  // the earlier one is posted.
  Update(Packet{ZCOMM_DATA_GUI_OBJECT_UPDATE});
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.conversions.size() == 16; }));
  EXPECT_EQ(PortMsgIsQueued(MSG_PAINT), 1);
  const int16_t pending = PortQueuePendingCount();
  // More change cycles while the request still waits add none.
  Update(Packet{ZCOMM_DATA_GUI_OBJECT_UPDATE});
  Update(Packet{ZCOMM_DATA_GUI_OBJECT_UPDATE});
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.conversions.size() == 18; }));
  EXPECT_EQ(PortQueuePendingCount(), pending);
  EXPECT_EQ(Read(&Fake::currentSignals), 1u);
}

// A change packet made before this client's current GUI: dropped, counted, logged once;
// the 0x2000 after it completes.
TEST_F(RecvThread, EarlyChangePacketsAreDroppedAndTheCurrentGuiStillCompletes) {
  CompleteInitial();
  Update(Packet{ZCOMM_DATA_GUI_OBJECT_UPDATE});
  Update(Packet{ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 1, 1, 1, ZCOMM_DYNAMIC_IMAGE_CAPACITY});
  Update(Packet{ZCOMM_DATA_GUI_OBJECT_UPDATE, 2, 1});
  CompleteCurrent();
  EXPECT_EQ(ZCommRecvEarlyChangeDropped(), 3u);
  EXPECT_EQ(log_.CountContaining("ZCommSrvMgrIsCompleteCurrentGuiRecv()=ZCommFalse"), 1u);
  EXPECT_EQ(Read(&Fake::disconnects), 0u);
  EXPECT_EQ(ZCommGetRecvGuiData(ZCOMM_DATA_GUI_OBJECT_UPDATE)->recvFlag, ZCOMM_RECV_FLAG_NONE);
  EXPECT_EQ(Read(&Fake::pending), nullptr);
}

// Changed dynamic images wait for the next change cycle and are applied once, before its
// objects; a second set arriving while one waits applies the waiting one first.
TEST_F(RecvThread, TwoSetsOfChangedDynamicImagesAreBothAppliedOnce) {
  CompleteInitial();
  CompleteCurrent();
  const size_t before = Read(&Fake::conversions).size();
  Update(Packet{ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 2, 1, 1, ZCOMM_DYNAMIC_IMAGE_CAPACITY, {1}});
  Update(Packet{ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 2, 2, 1, ZCOMM_DYNAMIC_IMAGE_CAPACITY, {2}});
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.pending != nullptr; }));
  // Complete, waiting: not applied yet.
  EXPECT_EQ(Read(&Fake::conversions).size(), before);
  EXPECT_EQ(Read(&Fake::pending)->recvFlag, ZCOMM_RECV_FLAG_COMPLETE);
  Update(Packet{ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 1, 1, 1, ZCOMM_DYNAMIC_IMAGE_CAPACITY, {3}});
  Update(Packet{ZCOMM_DATA_GUI_OBJECT_UPDATE});
  ASSERT_TRUE(WaitFor([before](Fake& f) { return f.conversions.size() == before + 3; }));
  std::vector<Conversion> converted = Read(&Fake::conversions);
  converted.erase(converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(before));
  const std::vector<Conversion> expected = {
      {ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 2, 2, ZCOMM_DYNAMIC_IMAGE_CAPACITY, {1}},
      {ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 1, 1, ZCOMM_DYNAMIC_IMAGE_CAPACITY, {3}},
      {ZCOMM_DATA_GUI_OBJECT_UPDATE, 1, 1, 0, {0x5A}},
  };
  EXPECT_EQ(converted, expected);
  // The set the thread applied itself (the first) ran under the GUI resource mutex.
  EXPECT_EQ(Read(&Fake::guiMutexTaken), 1u);
  EXPECT_EQ(Read(&Fake::pending), nullptr);
  const ZCommRecvGuiData* entry = ZCommGetRecvGuiData(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE);
  EXPECT_EQ(entry->recvFlag, ZCOMM_RECV_FLAG_NONE);
  EXPECT_TRUE(entry->packets.empty());
}

// In the update phase a failed analysis asks for a disconnect.
struct FailingUpdate {
  const char* name;
  std::vector<Packet> packets;
  int32_t result;
};

class RecvThreadFailingUpdate : public RecvThread,
                                public ::testing::WithParamInterface<FailingUpdate> {};

TEST_P(RecvThreadFailingUpdate, AsksForADisconnect) {
  CompleteInitial();
  CompleteCurrent();
  for (const Packet& p : GetParam().packets) Update(p);
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.disconnects > 0; }));
  EXPECT_EQ(log_.CountContaining("_ZCommAnalysisGuiBin: pAnalysisGuiBin()=" +
                                 std::to_string(GetParam().result)),
            1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecvThreadFailingUpdate,
    ::testing::Values(FailingUpdate{"InitialKind", {Packet{ZCOMM_DATA_STRING}}, -4},
                      FailingUpdate{"EndMarker", {Packet{ZCOMM_DATA_INITIAL_END}}, -4},
                      FailingUpdate{"CurrentGuiAgain", {Packet{ZCOMM_DATA_GUI_OBJECT_ALL}}, -1},
                      FailingUpdate{"ChangeGap",
                                    {Packet{ZCOMM_DATA_GUI_OBJECT_UPDATE, 3, 1},
                                     Packet{ZCOMM_DATA_GUI_OBJECT_UPDATE, 3, 3}},
                                    -4}),
    testsupport::CaseName());

// The probe after 10 s without a packet, on the layer clock: a host that answers 1 is
// left alone; a failed probe, or "not connected" while running, drops it without
// telling it.
struct Probe {
  const char* name;
  uint32_t status;
  int32_t result;
  uint8_t connected;
  bool dropped;
};

class RecvThreadProbe : public RecvThread, public ::testing::WithParamInterface<Probe> {};

TEST_P(RecvThreadProbe, AfterTenQuietSeconds) {
  const Probe& row = GetParam();
  SetStatus(row.status);
  Touch([&](Fake& f) {
    f.probeResult = row.result;
    f.probeConnected = row.connected;
  });
  KorClockUseVirtual(5000000);
  ZCommSetInitGuiDone(true);  // into the update phase's quiet wait
  ASSERT_TRUE(KorClockWaitIdle(1, 30000));
  KorClockAdvance(ZCOMM_RECV_IDLE_WAIT_MS - 1);
  ASSERT_TRUE(KorClockWaitIdle(1, 30000));
  EXPECT_EQ(Read(&Fake::probes), 0u);
  KorClockAdvance(1);
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.probes == 1; }));
  ASSERT_TRUE(KorClockWaitIdle(1, 30000));  // back in its wait: the probe's outcome is done
  EXPECT_EQ(Read(&Fake::disconnects), row.dropped ? 1u : 0u);
  EXPECT_EQ(Read(&Fake::notifyCleared), row.dropped ? 1u : 0u);
  EXPECT_EQ(Read(&Fake::errors),
            row.dropped ? std::vector<int32_t>{row.result} : std::vector<int32_t>{});
  EXPECT_EQ(log_.CountContaining("ZCommSrvMgrCheckConnectedRemoteAccess()="),
            row.dropped ? 1u : 0u);
  KorClockUseReal();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecvThreadProbe,
    ::testing::Values(Probe{"RunningHostAnswersOne", ZCOMM_REMOTE_ACCESS_RUNNING, 0, 1, false},
                      Probe{"RunningHostAnswersZero", ZCOMM_REMOTE_ACCESS_RUNNING, 0, 0, true},
                      Probe{"ProbeFails", ZCOMM_REMOTE_ACCESS_RUNNING, -3, 0, true},
                      Probe{"ZeroWhileStarting", ZCOMM_REMOTE_ACCESS_INIT_RECEIVED, 0, 0, false},
                      Probe{"NoSession", ZCOMM_REMOTE_ACCESS_RESTART, -24, 0, false}),
    testsupport::CaseName());

TEST_F(RecvThread, QueueingRefusesByArgumentStatusAndLimit) {
  uint8_t header[ZCOMM_HEADER_SIZE] = {0x10, 0x03};
  KorBinary hb{header, ZCOMM_HEADER_SIZE, ZCOMM_HEADER_SIZE};
  KorBinary empty{};
  EXPECT_EQ(ZCommAddInitGuiList(nullptr, &empty), -4);
  EXPECT_EQ(ZCommAddInitGuiList(&hb, nullptr), -4);
  EXPECT_EQ(ZCommAddInitGuiList(&empty, &empty), -4);
  // Initial data only while starting, updates only once it is in.
  EXPECT_EQ(ZCommAddUpdateGuiList(&hb, &empty), -24);
  SetStatus(ZCOMM_REMOTE_ACCESS_RUNNING);
  EXPECT_EQ(ZCommAddInitGuiList(&hb, &empty), -24);
  SetStatus(ZCOMM_REMOTE_ACCESS_STARTING);
  // Past the held limit (the readers' tables count too): refused and logged once.
  Touch([](Fake& f) { f.tableBytes = ZCOMM_RECV_HELD_LIMIT - ZCOMM_HEADER_SIZE + 1; });
  EXPECT_EQ(ZCommAddInitGuiList(&hb, &empty), -5);
  EXPECT_EQ(ZCommAddInitGuiList(&hb, &empty), -5);
  EXPECT_EQ(log_.CountContaining("over the limit"), 1u);
  EXPECT_EQ(ZCommRecvHeldBytes(), 0u);
  Touch([](Fake& f) { f.tableBytes = ZCOMM_RECV_HELD_LIMIT - ZCOMM_HEADER_SIZE; });
  EXPECT_EQ(ZCommAddInitGuiList(&hb, &empty), 0);
  EXPECT_EQ(Read(&Fake::receivingCalls), 1u);
  // Stopped: the path is closed.
  ZCommDestroyGuiThread();
  EXPECT_EQ(ZCommAddInitGuiList(&hb, &empty), -1);
}

// A session left half way (a kind half collected, blocks still queued) and a new one:
// the second starts from a clean table and completes.
TEST_F(RecvThread, ARestartStartsFromACleanTable) {
  Touch([](Fake& f) { f.holdScreen = true; });
  Initial(Packet{ZCOMM_DATA_STRING, 2, 1, 1, 0, std::vector<uint8_t>(1000, 1)});
  Initial(Packet{ZCOMM_DATA_SCREEN});
  ASSERT_TRUE(WaitFor([](Fake& f) { return f.screenEntered; }));
  Initial(Packet{ZCOMM_DATA_FONT, 1, 1, 1, 0, std::vector<uint8_t>(5000, 2)});
  EXPECT_GE(ZCommRecvHeldBytes(), 5000u + 1000u);
  // The stop waits for the thread, which is inside a set function: open the gate from
  // another thread once the stop has begun.
  std::thread opener([] { Touch([](Fake& f) { f.gateOpen = true; }); });
  ZCommDestroyGuiThread();
  opener.join();
  EXPECT_EQ(ZCommRecvHeldBytes(), 0u);
  for (uint16_t kind : kInitialKinds) {
    const ZCommRecvGuiData* entry = ZCommGetRecvGuiData(kind);
    EXPECT_EQ(entry->recvFlag, ZCOMM_RECV_FLAG_NONE) << kind;
    EXPECT_TRUE(entry->packets.empty());
  }
  Touch([](Fake& f) {
    f.holdScreen = false;
    f.conversions.clear();
    f.recvStatus = ZCOMM_BEFORE_RECV_INIT_GUI;
  });
  ASSERT_EQ(ZCommCreateGuiThread(), 0);
  CompleteInitial();
  EXPECT_EQ(Read(&Fake::conversions).size(), 13u);
}

// Headers too short to name a kind, or to be read whole, fail the analysis.
TEST_F(RecvThread, AHeaderTooShortFailsTheInitialData) {
  uint8_t header[10] = {0x10, 0x03};
  KorBinary hb{header, sizeof header, sizeof header};
  KorBinary empty{};
  ASSERT_EQ(ZCommAddInitGuiList(&hb, &empty), 0);
  ASSERT_TRUE(WaitInitial());
  EXPECT_EQ(Read(&Fake::recvStatus), ZCOMM_FAILURE_RECV_INIT_GUI);
  EXPECT_EQ(log_.CountContaining("_ZCommAnalysisGuiBin: pAnalysisGuiBin()=-1"), 1u);
}

TEST_F(RecvThread, NothingWaitsWithoutACompleteSet) {
  EXPECT_EQ(ZCommRecvApplyPendingDynamicImages(), 0);
  EXPECT_TRUE(Read(&Fake::conversions).empty());
}

}  // namespace
