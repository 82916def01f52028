// guihost's ZCommServer implementations on the client lists with fake proxies: what each
// answers in its result and srvError, what it queues or posts, and what it logs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/project/project_application.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/kor_result.h"
#include "remote/server/zcomm_callback_server.h"
#include "remote/server/zcomm_server.h"
#include "remote/server/zcomm_server_impl.h"
#include "tests/support/support.h"
#include "tests/zcomm/client_lists_fixture.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using zcommtest::Bytes;
using zcommtest::Hex;
using zcommtest::ToHex;

// An in-binary as the skeleton hands it over: its bytes counted in its size.
KorBinary In(Bytes& bytes) {
  KorBinary b;
  b.pBuffer = bytes.data();
  b.size = static_cast<uint32_t>(bytes.size());
  b.length = b.size;
  return b;
}

// An out-binary of a capacity, zeroed, as the skeleton allocates it.
struct Out {
  explicit Out(uint32_t capacity) : bytes(capacity, 0) {
    binary.pBuffer = bytes.data();
    binary.size = capacity;
  }
  Bytes Answer() const { return Bytes(bytes.begin(), bytes.begin() + binary.length); }
  Bytes bytes;
  KorBinary binary;
};

class ServerMethods : public zcommtest::ClientListsFixture {
 protected:
  const ZCommServerImplementation& impl_ = *ZCommServerImplementationTable();
  testsupport::LogCapture log_;
};

TEST_F(ServerMethods, NoticeStartAnswersTheVersionsAndQueuesOnlyAMatchingClient) {
  struct Row {
    const char* name;
    const char* client;
    std::string product;
    std::string data;
    int32_t srvError;
    std::string answerProduct;
    std::string answerData;
    const char* logged;  // a text the log must hold, or null for no line
  };
  const Row rows[] = {
      {"same major", "a", "00010002", "010000", 0, "00010002", "000100", nullptr},
      {"other first byte", "b", "01010002", "01", ZCOMM_ERR_SERVER, "00010002", "00",
       "ZCommCmpVersion()=-3"},
      {"empty version", "c", "", "", ZCOMM_ERR_SERVER, "", "", "ZCommCmpVersion()=-3"},
      {"long block: sixteen bytes back", "d", std::string(40, '0'), "00", 0,
       "00010002" + std::string(24, '0'), "00", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = log_.Records().size();
    Bytes product = Hex(row.product), data = Hex(row.data);
    KorBinary p = In(product), d = In(data);
    Out sp(16), sd(16);
    int32_t srvError = 99;
    EXPECT_EQ(impl_.NoticeStartRemoteAccess(row.client, &p, &d, &sp.binary, &sd.binary, &srvError),
              0);
    EXPECT_EQ(srvError, row.srvError);
    EXPECT_EQ(ToHex(sp.Answer()), row.answerProduct);
    EXPECT_EQ(ToHex(sd.Answer()), row.answerData);
    const auto records = log_.Records();
    if (row.logged == nullptr) {
      EXPECT_EQ(records.size(), before);
    } else {
      ASSERT_EQ(records.size(), before + 1);
      EXPECT_NE(std::string(records.back().message).find(row.logged), std::string::npos);
    }
  }
  // Only the matching clients (a, d) wait; the seventh gets -17 and the log says -6.
  for (const char* name : {"e", "f", "g", "h", "i"}) {
    Bytes product = Hex("0001"), data = Hex("01");
    KorBinary p = In(product), d = In(data);
    Out sp(16), sd(16);
    int32_t srvError = 0;
    impl_.NoticeStartRemoteAccess(name, &p, &d, &sp.binary, &sd.binary, &srvError);
    EXPECT_EQ(srvError, name[0] == 'i' ? ZCOMM_ERR_SERVER : 0) << name;
  }
  EXPECT_EQ(log_.CountContaining("ZConnClntPrepareRemoteAccess()=-6, clientName=i"), 1u);
}

// The probe answers whether the host still holds the client: waiting for its initial data
// (so its start waits on), in remote access, or neither once the initial send dropped it
// (so its start gives up instead of waiting for data that will not come).
TEST_F(ServerMethods, TheProbeAnswersWhetherTheHostStillHoldsTheClient) {
  const auto probe = [&](const char* name) {
    uint8_t connected = 9;
    EXPECT_EQ(impl_.CheckConnectedStatus(name, &connected), 0);
    return static_cast<int>(connected);
  };
  Bytes product = Hex("00010002"), data = Hex("010000");
  KorBinary p = In(product), d = In(data);
  Out sp(16), sd(16);
  int32_t srvError = 99;
  ASSERT_EQ(impl_.NoticeStartRemoteAccess("w", &p, &d, &sp.binary, &sd.binary, &srvError), 0);
  ASSERT_EQ(srvError, 0);
  EXPECT_EQ(probe("w"), 1);
  EXPECT_EQ(probe("stranger"), 0);
  // The initial send thread is done with it (its calls failed, or all went out).
  ASSERT_EQ(ZConnClntDropInitGuiList(), 0);
  EXPECT_EQ(probe("w"), 0);
  ASSERT_EQ(impl_.CompleteInitialData("w", "127.0.0.1:4000", &srvError), 0);
  EXPECT_EQ(probe("w"), 1);
}

TEST_F(ServerMethods, SetOperationEventAnswersByTheClientsPlaceAndTheLock) {
  Enter("a");
  Enter("b");
  (void)TakeCommands();
  int32_t srvError = 99;
  // No name: the method refuses the call itself.
  EXPECT_EQ(impl_.SetOperationEvent("", 0x0101, 0, 0, &srvError), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(srvError, 99);
  // Not in remote access: -17 without a log line.
  const size_t before = log_.Records().size();
  EXPECT_EQ(impl_.SetOperationEvent("stranger", 0x0101, 0, 0, &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_SERVER);
  EXPECT_EQ(log_.Records().size(), before);
  // A press goes to the engine; another client's press meets the lock: -25 as it is.
  EXPECT_EQ(impl_.SetOperationEvent("a", 0x0101, 0, 0x00100010, &srvError), 0);
  EXPECT_EQ(srvError, 0);
  EXPECT_EQ(impl_.SetOperationEvent("b", 0x0101, 0, 0x00200020, &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_NOT_OPERATOR);
  // A message no client sends: -17, nothing posted.
  EXPECT_EQ(impl_.SetOperationEvent("a", 0, 0, 0, &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_SERVER);
  EXPECT_EQ(TakePosted(), (std::vector<zcommtest::Posted>{{0x0101, 0, 0x00100010}}));
}

TEST_F(ServerMethods, StatusQuestionsAndEndOfAnUnknownClientAreLoggedFailures) {
  Enter("a", ZCOMM_OPERATION_REFERENCE);
  uint8_t status = 9;
  int32_t srvError = 99;
  EXPECT_EQ(impl_.GetOperationStatus("a", &status, &srvError), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(srvError, 0);
  EXPECT_EQ(impl_.GetOperationStatus("nobody", &status, &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_SERVER);
  EXPECT_EQ(log_.CountContaining("ZConnClntGetOperationStatus()=-14, clientName=nobody"), 1u);
  uint8_t granted = 9;
  EXPECT_EQ(impl_.RequestOperationStatus("nobody", 1, &granted, &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_SERVER);
  EXPECT_EQ(impl_.NoticeEndRemoteAccess("nobody", &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_SERVER);
  EXPECT_EQ(log_.CountContaining("ZConnClntStopRemoteAccess()=-14, clientName=nobody"), 1u);
  EXPECT_EQ(impl_.NoticeEndRemoteAccess("a", &srvError), 0);
  EXPECT_EQ(srvError, 0);
  // A current GUI only for a client in remote access.
  EXPECT_EQ(impl_.RequestCurrentGuiObjectData("a", &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_SERVER);
}

TEST_F(ServerMethods, CompleteInitialDataEntersTheClientWithItsCurrentGui) {
  int32_t srvError = 99;
  EXPECT_EQ(impl_.CompleteInitialData("a", "127.0.0.1:4000", &srvError), 0);
  EXPECT_EQ(srvError, 0);
  EXPECT_EQ(made_, (std::vector<std::string>{"a"}));
  uint8_t connected = 0;
  EXPECT_EQ(impl_.CheckConnectedStatus("a", &connected), 0);
  EXPECT_EQ(connected, 1u);
  EXPECT_EQ(impl_.CheckConnectedStatus("b", &connected), 0);
  EXPECT_EQ(connected, 0u);
  EXPECT_EQ(impl_.CompleteInitialData(nullptr, nullptr, &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_SERVER);
  EXPECT_EQ(log_.CountContaining("clientName=NULL, clientNetworkParam=NULL"), 1u);
}

// guihost's own table: no notification thread, and a client that completes its initial
// data gets the operation right at once.
TEST_F(ServerMethods, WithTheProjectsCallbacksAStartedClientMayOperate) {
  ASSERT_EQ(ZCommRegisterCallbackServer(&ProjectServerCallbackTable()), 0);
  EXPECT_FALSE(ZCommCallbackThreadRunning());
  int32_t srvError = 99;
  EXPECT_EQ(impl_.CompleteInitialData("a", "127.0.0.1:4000", &srvError), 0);
  EXPECT_EQ(srvError, 0);
  uint8_t status = 0;
  EXPECT_EQ(impl_.GetOperationStatus("a", &status, &srvError), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(TakeCommands(),
            (std::vector<zcommtest::Command>{{ZTHREAD_SEND_OPERATION_STATUS, "a", 1}}));
  uint8_t granted = 0;
  EXPECT_EQ(impl_.RequestOperationStatus("a", 0, &granted, &srvError), 0);
  EXPECT_EQ(granted, 1u);
  EXPECT_EQ(srvError, 0);
}

TEST_F(ServerMethods, GenConfDataFitsItsCapacityOrFails) {
  Out fits(292);
  int32_t srvError = 99;
  EXPECT_EQ(impl_.GetGenConfData(&fits.binary, &srvError), 0);
  EXPECT_EQ(srvError, 0);
  EXPECT_EQ(fits.binary.length, 292u);
  EXPECT_EQ(ToHex(Bytes(fits.bytes.begin(), fits.bytes.begin() + 21)),
            ToHex(Hex("00000320 000001E0 01 00000006 52474235 3635 00 01")));
  Out small(20);
  EXPECT_EQ(impl_.GetGenConfData(&small.binary, &srvError), 0);
  EXPECT_EQ(srvError, ZCOMM_ERR_SERVER);
}

TEST(NetworkParam, TheAddressAsCountedUnitsOrRefusedWhenItDoesNotFit) {
  struct Row {
    const char* address;
    uint32_t capacity;
    int32_t result;
    std::string bytes;  // the answer's start
  };
  const Row rows[] = {
      {"10.0.0.7", 31, 0, "00 00000004 3031 302E 302E 372E"},
      {"10.0.0.12", 31, 0, "00 00000005 3031 302E 302E 312E 0032"},
      {nullptr, 31, 0, "01 00000000"},
      {"abcdefghijklmnopqrstuvwxyz", 31, 0, "00 0000000D 6261"},  // 26 characters fit
      {"abcdefghijklmnopqrstuvwxyz0", 31, ZCOMM_ERR_FAILURE, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address != nullptr ? row.address : "null");
    Out out(row.capacity);
    EXPECT_EQ(ZCommEncodeNetworkParam(row.address, &out.binary), row.result);
    if (row.result != 0) continue;
    EXPECT_EQ(out.binary.length, row.capacity);
    const Bytes want = Hex(row.bytes);
    EXPECT_EQ(
        ToHex(Bytes(out.bytes.begin(), out.bytes.begin() + static_cast<ptrdiff_t>(want.size()))),
        ToHex(want));
  }
}

}  // namespace
