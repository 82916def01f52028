// guiclient's ZCommClient implementations against the real receive thread and the
// server manager: batches checked whole before a packet is queued, the refusals by
// session state, a queue that fails midway, and, with a started client, the host's end
// notice, operation status and redraw request.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "engine/port/port_queue.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zcomm_client_impl.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"
#include "tests/support/support.h"
#include "tests/zcommunicator/remote_class_fixture.h"

namespace {

// What the receive thread reports; the screen's set function can hold the thread so
// that what is queued stays in the queue until the test lets it go.
struct Fake {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint16_t> converted;
  bool holdScreen = false;
  bool screenEntered = false;
  uint64_t tableBytes = 0;
};
Fake* g_fake = nullptr;

int32_t Record(ZCommRecvGuiData* entry) {
  std::lock_guard<std::mutex> lock(g_fake->mutex);
  g_fake->converted.push_back(entry->kind);
  g_fake->changed.notify_all();
  return 0;
}
int32_t HeldScreen(ZCommRecvGuiData* entry) {
  {
    std::unique_lock<std::mutex> lock(g_fake->mutex);
    g_fake->screenEntered = true;
    g_fake->changed.notify_all();
    g_fake->changed.wait(lock, [] { return !g_fake->holdScreen; });
  }
  return Record(entry);
}
uint64_t FakeTableBytes() {
  std::lock_guard<std::mutex> lock(g_fake->mutex);
  return g_fake->tableBytes;
}
uint32_t ManagerStatus() { return ZCommSrvMgrGetRemoteAccessStatus(); }

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}
std::vector<uint8_t> Blob(const std::vector<std::vector<uint8_t>>& items) {
  std::vector<uint8_t> blob;
  for (const auto& item : items) {
    PutU32(&blob, static_cast<uint32_t>(item.size()));
    blob.insert(blob.end(), item.begin(), item.end());
  }
  return blob;
}
std::vector<uint8_t> Header(uint16_t kind) {
  ZCommCommonHeaderT h;
  h.kind = kind;
  h.total = 1;
  h.sendOrder = 1;
  h.count = 1;
  std::vector<uint8_t> bytes(ZCOMM_HEADER_SIZE);
  ZCommWritePacketHeader(h, bytes.data());
  return bytes;
}
KorBinary Binary(std::vector<uint8_t>& bytes) {
  return KorBinary{bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()),
                   static_cast<uint32_t>(bytes.size())};
}

// Three packets of three kinds, in this order, as either carrier may bring them.
constexpr uint16_t kThreeKinds[] = {ZCOMM_DATA_STRING, ZCOMM_DATA_FONT, ZCOMM_DATA_PALETTE};

struct Batch {
  std::vector<uint8_t> header;
  std::vector<uint8_t> data;
};
Batch ThreePackets() {
  return {Blob({Header(kThreeKinds[0]), Header(kThreeKinds[1]), Header(kThreeKinds[2])}),
          Blob({{1}, {2, 2}, {3, 3, 3}})};
}
constexpr uint64_t kThreePacketBytes = 3 * ZCOMM_HEADER_SIZE + 6;

class ClientImpl : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    ASSERT_EQ(PortMsgQueueInit(), 1);
    ZCommRecvSession session;
    session.getRemoteAccessStatus = ManagerStatus;
    ZCommRecvSetSession(&session);
    ZCommRecvConverters converters;
    converters.screen = HeldScreen;
    converters.pageStruct = Record;
    converters.imageData = Record;
    converters.guiObject = Record;
    converters.dynamicImage = Record;
    converters.tableBytes = FakeTableBytes;
    ZCommRecvSetConverters(&converters);
    ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_STARTING);
    ASSERT_EQ(ZCommCreateGuiThread(), 0);
  }

  void TearDown() override {
    Release();
    ZCommDestroyGuiThread();
    EXPECT_EQ(ZCommRecvHeldBytes(), 0u);
    ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_NONE);
    ZCommRecvSetSession(nullptr);
    ZCommRecvSetConverters(nullptr);
    PortMsgQueueTerm();
    desktop::Shutdown();
    g_fake = nullptr;
  }

  // Parks the receive thread in the screen's set function: from here on every queued
  // block stays in its queue and counts in the held bytes.
  void Hold() {
    {
      std::lock_guard<std::mutex> lock(fake_.mutex);
      fake_.holdScreen = true;
    }
    std::vector<uint8_t> header = Header(ZCOMM_DATA_SCREEN);
    std::vector<uint8_t> data = {0};
    const KorBinary h = Binary(header), d = Binary(data);
    ASSERT_EQ(ZCommAddInitGuiList(&h, &d), 0);
    std::unique_lock<std::mutex> lock(fake_.mutex);
    ASSERT_TRUE(fake_.changed.wait_for(lock, std::chrono::seconds(30),
                                       [this] { return fake_.screenEntered; }));
  }
  void Release() {
    std::lock_guard<std::mutex> lock(fake_.mutex);
    fake_.holdScreen = false;
    fake_.changed.notify_all();
  }
  // The kinds converted after the held screen, once count of them are.
  std::vector<uint16_t> ConvertedAfterScreen(size_t count) {
    std::unique_lock<std::mutex> lock(fake_.mutex);
    fake_.changed.wait_for(lock, std::chrono::seconds(30),
                           [&] { return fake_.converted.size() >= count + 1; });
    std::vector<uint16_t> kinds = fake_.converted;
    if (!kinds.empty() && kinds.front() == ZCOMM_DATA_SCREEN) kinds.erase(kinds.begin());
    return kinds;
  }

  int32_t Send(bool initial, Batch& batch, int32_t* status) {
    const KorBinary h = Binary(batch.header), d = Binary(batch.data);
    return initial ? ZCommClient_SetInitialGuiData(&client_, &h, &d, status)
                   : ZCommClient_SetUpdateGuiObjectData(&h, &d, status);
  }

  Fake fake_;
  testsupport::LogCapture log_;
  ZCommClient client_{ZCommClientClass(), "zcli"};
};

// ---- batches ---------------------------------------------------------------------

struct BatchCase {
  const char* name;
  Batch (*make)(uint8_t carrier);
  bool accepted;
  uint64_t queuedBytes;
};

Batch MakeThree(uint8_t) { return ThreePackets(); }
Batch MakeEmpty(uint8_t) { return {}; }
Batch MakeShortHeader(uint8_t) {
  std::vector<uint8_t> nineteen = Header(ZCOMM_DATA_STRING);
  nineteen.pop_back();
  return {Blob({Header(ZCOMM_DATA_FONT), nineteen}), Blob({{1}, {2}})};
}
// The last data item's length word claims a byte more than the blob holds.
Batch MakeDataPastBlob(uint8_t) {
  Batch b = ThreePackets();
  b.data[b.data.size() - 3 - 4 + 3] = 4;
  return b;
}
Batch MakeHeaderPastBlob(uint8_t) {
  Batch b = ThreePackets();
  b.header.pop_back();
  return b;
}
// A blob that ends inside a length word.
Batch MakeCutLengthWord(uint8_t) {
  Batch b = ThreePackets();
  b.data.insert(b.data.end(), {0, 0});
  return b;
}
Batch MakeTwoHeadersThreeData(uint8_t) {
  Batch b = ThreePackets();
  b.header.resize(2 * (4 + ZCOMM_HEADER_SIZE));
  return b;
}
// One packet alone in its batch may take the whole 256000-byte total, whatever the
// carrier's data limit: a host sends a packet that fits no batch by itself.
Batch MakeLoneUpToTheTotal(uint8_t) {
  const std::vector<uint8_t> big(ZCOMM_LONE_PACKET_DATA_MAX, 0x5A);
  return {Blob({Header(ZCOMM_DATA_STRING)}), Blob({big})};
}
// One byte more and it fits no batch.
Batch MakeOversized(uint8_t) {
  const std::vector<uint8_t> big(ZCOMM_LONE_PACKET_DATA_MAX + 1, 0x5A);
  return {Blob({Header(ZCOMM_DATA_STRING)}), Blob({big})};
}
// Two packets whose data blob breaks the carrier's data limit (the initial one through
// the total): only a packet alone may.
Batch MakeTwoOverTheDataLimit(uint8_t carrier) {
  const uint32_t limit = std::min(ZCommBatchDataLimit(carrier), ZCOMM_BATCH_TOTAL_SIZE);
  const std::vector<uint8_t> half(limit / 2 - 3, 0x5A);
  return {Blob({Header(ZCOMM_DATA_STRING), Header(ZCOMM_DATA_FONT)}), Blob({half, half})};
}
Batch MakeHeadersWithoutData(uint8_t) { return {ThreePackets().header, {}}; }

const BatchCase kBatchCases[] = {
    {"ThreePackets", MakeThree, true, kThreePacketBytes},
    {"EmptyBlobs", MakeEmpty, true, 0},
    {"HeaderItemOf19Bytes", MakeShortHeader, false, 0},
    {"DataItemPastItsBlob", MakeDataPastBlob, false, 0},
    {"HeaderItemPastItsBlob", MakeHeaderPastBlob, false, 0},
    {"BlobEndsInALengthWord", MakeCutLengthWord, false, 0},
    {"TwoHeadersThreeDataItems", MakeTwoHeadersThreeData, false, 0},
    {"LonePacketUpToTheTotal", MakeLoneUpToTheTotal, true,
     ZCOMM_HEADER_SIZE + ZCOMM_LONE_PACKET_DATA_MAX},
    {"OversizedItem", MakeOversized, false, 0},
    {"TwoPacketsOverTheDataLimit", MakeTwoOverTheDataLimit, false, 0},
    {"HeadersWithoutData", MakeHeadersWithoutData, false, 0},
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class ClientImplBatch : public ClientImpl,
                        public ::testing::WithParamInterface<std::tuple<BatchCase, bool>> {};

TEST_P(ClientImplBatch, IsCheckedWholeBeforeAnythingIsQueued) {
  const auto& [c, initial] = GetParam();
  const uint8_t carrier = initial ? ZCOMM_CARRIER_INITIAL : ZCOMM_CARRIER_UPDATE;
  // The update list is not read before the initial data is done: it keeps its blocks.
  if (initial) {
    Hold();
  } else {
    ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_RUNNING);
  }
  const uint32_t sessionStatus = ZCommSrvMgrGetRemoteAccessStatus();
  const uint64_t before = ZCommRecvHeldBytes();
  Batch batch = c.make(carrier);
  int32_t status = 99;
  EXPECT_EQ(Send(initial, batch, &status), ZCOMM_OK);
  EXPECT_EQ(ZCommRecvHeldBytes() - before, c.queuedBytes);
  const char* method =
      initial ? "ZCommClient_SetInitialGuiData: " : "ZCommClient_SetUpdateGuiObjectData: ";
  if (c.accepted) {
    EXPECT_EQ(status, ZCOMM_OK);
    EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), sessionStatus);
    EXPECT_EQ(log_.CountContaining(method), 0u);
  } else {
    EXPECT_EQ(status, ZCOMM_ERR_CLIENT);
    // The disconnect request.
    EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_RESTART);
    EXPECT_EQ(PortMsgIsQueued(ZCOMM_MSG_SWITCH_SERVER), 1u);
    EXPECT_EQ(log_.CountContaining(std::string(method) + "batch of"), 1u);
  }
  if (initial && c.make == MakeThree) {
    Release();
    EXPECT_EQ(ConvertedAfterScreen(std::size(kThreeKinds)),
              std::vector<uint16_t>(std::begin(kThreeKinds), std::end(kThreeKinds)));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientImplBatch,
                         ::testing::Combine(::testing::ValuesIn(kBatchCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ClientImplBatch::ParamType>& row) {
                           return std::string(std::get<0>(row.param).name) +
                                  (std::get<1>(row.param) ? "_Initial" : "_Update");
                         });

// The queue refuses the second packet (over the held limit): the first stays queued, the
// rest is not tried, the host hears of the failure and the session is asked to end.
TEST_F(ClientImpl, AQueueRefusalMidwayKeepsWhatWasQueued) {
  ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_RUNNING);
  const uint64_t first = ZCOMM_HEADER_SIZE + 1;
  {
    std::lock_guard<std::mutex> lock(fake_.mutex);
    fake_.tableBytes = ZCOMM_RECV_HELD_LIMIT - ZCommRecvHeldBytes() - first;
  }
  Batch batch = ThreePackets();
  int32_t status = 0;
  EXPECT_EQ(Send(false, batch, &status), ZCOMM_OK);
  EXPECT_EQ(status, ZCOMM_ERR_CLIENT);
  EXPECT_EQ(ZCommRecvHeldBytes(), first);
  EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_RESTART);
  EXPECT_EQ(log_.CountContaining("ZCommClient_SetUpdateGuiObjectData: ZCommAddGuiList()=" +
                                 std::to_string(ZCOMM_ERR_NO_MEMORY)),
            1u);
}

TEST_F(ClientImpl, InitialDataWantsAZCommClient) {
  Batch batch = ThreePackets();
  const KorBinary h = Binary(batch.header), d = Binary(batch.data);
  int32_t status = 0;
  EXPECT_EQ(ZCommClient_SetInitialGuiData(nullptr, &h, &d, &status), KOR_ERR_INVALID_ARGUMENT);
  KorObject plain(KorObjectClass(), "plain");
  EXPECT_EQ(ZCommClient_SetInitialGuiData(&plain, &h, &d, &status), KOR_ERR_WRONG_CLASS);
  EXPECT_EQ(log_.CountContaining("ZCommClient_SetInitialGuiData: instance=NULL"), 1u);
  EXPECT_EQ(ZCommRecvHeldBytes(), 0u);
  EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_STARTING);
}

// ---- refusals by session state -------------------------------------------------------

enum Method { kInitial, kUpdate, kOperationStatus, kRefresh };
struct StateCase {
  const char* name;
  Method method;
  std::vector<uint32_t> acting;  // the statuses in which the method acts
};
const StateCase kStateCases[] = {
    {"SetInitialGuiData", kInitial, {ZCOMM_REMOTE_ACCESS_STARTING}},
    {"SetUpdateGuiObjectData",
     kUpdate,
     {ZCOMM_REMOTE_ACCESS_INIT_RECEIVED, ZCOMM_REMOTE_ACCESS_RUNNING}},
    {"SetOperationStatus",
     kOperationStatus,
     {ZCOMM_REMOTE_ACCESS_INIT_RECEIVED, ZCOMM_REMOTE_ACCESS_RUNNING}},
    {"AddRefreshRect", kRefresh, {ZCOMM_REMOTE_ACCESS_RUNNING}},
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class ClientImplState : public ClientImpl, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ClientImplState, RefusesOutsideItsStatusesWithoutDoingAnything) {
  const StateCase& c = GetParam();
  for (uint32_t s = ZCOMM_REMOTE_ACCESS_NONE; s <= ZCOMM_REMOTE_ACCESS_ENDING; ++s) {
    SCOPED_TRACE("remote-access status " + std::to_string(s));
    if (std::find(c.acting.begin(), c.acting.end(), s) != c.acting.end()) continue;
    ZCommSrvMgrSetRemoteAccessStatus(s);
    Batch batch = ThreePackets();
    int32_t status = 99;
    int32_t result = 0;
    switch (c.method) {
      case kInitial:
      case kUpdate: result = Send(c.method == kInitial, batch, &status); break;
      case kOperationStatus: result = ZCommClient_SetOperationStatus(1, &status); break;
      case kRefresh: result = ZCommClient_AddRefreshRect(&status); break;
    }
    EXPECT_EQ(result, ZCOMM_ERR_NOT_RUNNING);
    EXPECT_EQ(status, ZCOMM_OK);
    EXPECT_EQ(ZCommRecvHeldBytes(), 0u);
    EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), s);
  }
  EXPECT_EQ(PortMsgIsQueued(ZCOMM_MSG_SWITCH_SERVER), 0u);
  EXPECT_EQ(log_.CountContaining("ZCommClient_"), 0u);
  EXPECT_EQ(log_.CountContaining("GuiList"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Methods, ClientImplState, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& row) {
                           return std::string(row.param.name);
                         });

// Without the client's GUI resource mutex there is nothing to redraw under: logged.
TEST_F(ClientImpl, ARedrawWithoutTheGuiMutexFails) {
  ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_RUNNING);
  int32_t status = 0;
  EXPECT_EQ(ZCommClient_AddRefreshRect(&status), ZCOMM_OK);
  EXPECT_EQ(status, ZCOMM_ERR_CLIENT);
  EXPECT_EQ(log_.CountContaining("ZCommClient_AddRefreshRect: ZCommSrvMgrAddRefreshRect()=" +
                                 std::to_string(ZCOMM_ERR_NOT_INITIALIZED)),
            1u);
}

// ---- with a started client ---------------------------------------------------------

// The client's middleware started from a folder of its own (loopback, port chosen by
// the system), so that the server manager's session calls run as in guiclient.
class ClientImplStarted : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    programDir_ = desktop::ProgramDir();
    ASSERT_EQ(PortMsgQueueInit(), 1);
    zcommtest::WriteServerFolder(dir_, "zcli\n", "zcli=ZCommClient\nzsrv=ZCommServer\n",
                                 "zcli=tcp,127.0.0.1:0\nzsrv=tcp,127.0.0.1:2\n",
                                 "ResponseTimeout=500\nConnectTimeout=500\n");
    desktop::SetProgramDir(dir_.path());
    ASSERT_EQ(ZCommInitializeClient(), ZCOMM_OK);
  }
  void TearDown() override {
    ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_NONE);
    if (ZCommSrvMgrGetClientStatus() == ZCOMM_CLIENT_INITIALIZED) ZCommFinalizeClient();
    PortMsgQueueTerm();
    desktop::SetProgramDir(programDir_);
    SecretsFixture::TearDown();
  }
  static uint32_t TakeMessages() {
    uint32_t count = 0;
    EngineMessage m;
    while (PortMsgGet(&m, 0) != 0) ++count;
    return count;
  }

  std::string programDir_;
  testsupport::LogCapture log_;
};

// The host's end notice ends a session (a disconnect request, status 0); outside one
// there is nothing to end and the host hears of the failure, logged once a second
// however often it comes. The test's clock moves only where it says.
TEST_F(ClientImplStarted, AnEndNoticeEndsASessionAndFailsOutsideOne) {
  struct OwnClock {
    OwnClock() { KorClockUseVirtual(KorTickCountMs() + 100000000); }
    ~OwnClock() { KorClockUseReal(); }
  } clock;
  for (uint32_t s = ZCOMM_REMOTE_ACCESS_NONE; s <= ZCOMM_REMOTE_ACCESS_ENDING; ++s) {
    SCOPED_TRACE("remote-access status " + std::to_string(s));
    KorClockAdvance(1000);
    const bool inSession = s == ZCOMM_REMOTE_ACCESS_STARTING ||
                           s == ZCOMM_REMOTE_ACCESS_INIT_RECEIVED ||
                           s == ZCOMM_REMOTE_ACCESS_RUNNING;
    ZCommSrvMgrSetRemoteAccessStatus(s);
    log_.Clear();
    int32_t status = 99;
    EXPECT_EQ(ZCommClient_NoticeEndRemoteAccess(1, &status), ZCOMM_OK);
    const size_t logged = log_.CountContaining(
        "ZCommClient_NoticeEndRemoteAccess: ZCommSrvMgrRecvDisconnectMessage()=" +
        std::to_string(ZCOMM_ERR_BUSY) + ", isConnected=1");
    if (inSession) {
      EXPECT_EQ(status, ZCOMM_OK);
      EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_RESTART);
      EXPECT_EQ(TakeMessages(), 1u);
      EXPECT_EQ(logged, 0u);
    } else {
      EXPECT_EQ(status, ZCOMM_ERR_CLIENT);
      EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), s);
      EXPECT_EQ(TakeMessages(), 0u);
      EXPECT_EQ(logged, 1u);
    }
  }

  // A flood of notices outside a session: one line, then one line naming the rest.
  ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_NONE);
  KorClockAdvance(1000);
  log_.Clear();
  for (int i = 0; i < 10000; ++i) {
    int32_t status = 99;
    EXPECT_EQ(ZCommClient_NoticeEndRemoteAccess(1, &status), ZCOMM_OK);
    ASSERT_EQ(status, ZCOMM_ERR_CLIENT);
  }
  EXPECT_EQ(log_.CountContaining("ZCommSrvMgrRecvDisconnectMessage()="), 1u);
  KorClockAdvance(1000);
  int32_t status = 99;
  EXPECT_EQ(ZCommClient_NoticeEndRemoteAccess(1, &status), ZCOMM_OK);
  EXPECT_EQ(log_.CountContaining("ZCommSrvMgrRecvDisconnectMessage()="), 2u);
  EXPECT_EQ(log_.CountContaining("(9999 more since the last line)"), 1u);
}

// The host's operation right reaches the server manager; a value other than 0 or 1
// counts as "Reference".
TEST_F(ClientImplStarted, OperationStatusAndRedrawActOnceTheInitialDataIsIn) {
  for (uint32_t s : {ZCOMM_REMOTE_ACCESS_INIT_RECEIVED, ZCOMM_REMOTE_ACCESS_RUNNING}) {
    SCOPED_TRACE("remote-access status " + std::to_string(s));
    ZCommSrvMgrSetRemoteAccessStatus(s);
    for (const auto& [sent, kept] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{7, 0}}) {
      int32_t status = 99;
      EXPECT_EQ(ZCommClient_SetOperationStatus(static_cast<uint8_t>(sent), &status), ZCOMM_OK);
      EXPECT_EQ(status, ZCOMM_OK);
      EXPECT_EQ(ZCommSrvMgrTakeReportedOperationStatus(), kept) << sent;
    }
  }
  int32_t status = 99;
  EXPECT_EQ(ZCommClient_AddRefreshRect(&status), ZCOMM_OK);
  EXPECT_EQ(status, ZCOMM_OK);
  EXPECT_EQ(log_.CountContaining("ZCommClient_"), 0u);
}

}  // namespace
