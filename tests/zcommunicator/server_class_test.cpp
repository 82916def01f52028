/*
 * Checks the ZCommServer class twice: on the served object, and through a remote view that reaches
 * it over loopback TCP. A recording implementation, bound in SetUp, writes what each method
 * received into the global gSeen and answers with fixed values. Each row in kMethodRows can then
 * compare what the caller passed and got back with what the implementation saw. Parameterized
 * tests run every row on the local and the remote side. Skeleton tests use only the remote view
 * and cover refused names and capacities, the single retry after a spoiled authentication tag, the
 * stub and skeleton object checks, the method records' wire types, and the class's static instance
 * and lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kor/src/quillnet/kor_packet.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "remote/format/zcomm_result.h"
#include "tests/support/kor_peer.h"
#include "tests/support/support.h"
#include "tests/zcommunicator/remote_class_fixture.h"

namespace {

using namespace zcommtest;

// What the bound implementation last received. Calls are one at a time: the caller waits
// for the reply the implementation's skeleton sends.
struct Seen {
  // Counts implementation runs; tests compare it before and after a call, or expect 0 when the
  // skeleton refused the request.
  int calls = 0;
  std::string method;
  std::string clientName;
  // Kept so a test can tell whether a local call passed the caller's own string (same address) or
  // a remote one passed a received copy; null for methods that take no client name.
  const char* clientNamePointer = nullptr;
  std::string clientNetworkParam;
  std::vector<uint8_t> productVer, dataVer;
  // The size field of the output buffer handed to the implementation, to show the caller's
  // capacity arrived unchanged.
  uint32_t capacity = 0;
  uint32_t message = 0, param1 = 0, param2 = 0;
  uint8_t operationStatus = 0;
};
// Reset in SetUp and before each refusal or retry row; the implementation lambdas cannot capture,
// so they write here.
Seen gSeen;

// Every answer differs from zero and from the others, so a value in the wrong place shows.
constexpr int32_t kResult = 7;
// Written to every srvError out-parameter; callers start at a different value, so seeing this one
// proves the out value came back.
constexpr int32_t kSrvError = ZCOMM_ERR_SERVER;

// A null name is stored as the text "(null)", so the std::string assignment never receives a null
// pointer.
void Saw(const char* method, const char* clientName) {
  ++gSeen.calls;
  gSeen.method = method;
  gSeen.clientNamePointer = clientName;
  gSeen.clientName = clientName != nullptr ? clientName : "(null)";
}

// Fills out with up to n bytes of the source, at most its capacity.
void Answer(KorBinary* out, const KorBinary* source) {
  // Copies min(capacity, source size): with a 16-byte output and a 4-byte source, n is 4, length
  // becomes 4, and bytes 4 to 15 keep the caller's values.
  const uint32_t n = std::min(out->size, source->size);
  if (n > 0) std::memcpy(out->pBuffer, source->pBuffer, n);
  out->length = n;
}

// Entries follow the field order of ZCommServerImplementation, one per server method. Each records
// its inputs, fills its outputs and returns kResult.
const ZCommServerImplementation kRecorder{
    [](const char* clientName, const KorBinary* productVer, const KorBinary* dataVer,
       KorBinary* serverProductVer, KorBinary* serverDataVer, int32_t* srvError) {
      Saw("NoticeStartRemoteAccess", clientName);
      // Reads the full size rather than length; BinaryOf sets both equal, so the whole input is
      // recorded.
      gSeen.productVer = BytesOf(*productVer, productVer->size);
      gSeen.dataVer = BytesOf(*dataVer, dataVer->size);
      // Only the product output's capacity is kept; the row expects the 16 its caller gave.
      gSeen.capacity = serverProductVer->size;
      Answer(serverProductVer, productVer);
      Answer(serverDataVer, dataVer);
      *srvError = kSrvError;
      return kResult;
    },
    [](const char* clientName, uint8_t* connected) {
      Saw("CheckConnectedStatus", clientName);
      *connected = 1;
      return kResult;
    },
    [](const char* clientName, int32_t* srvError) {
      Saw("NoticeEndRemoteAccess", clientName);
      *srvError = kSrvError;
      return kResult;
    },
    [](const char* clientName, const char* clientNetworkParam, int32_t* srvError) {
      Saw("CompleteInitialData", clientName);
      gSeen.clientNetworkParam = clientNetworkParam;
      *srvError = kSrvError;
      return kResult;
    },
    [](const char* clientName, int32_t* srvError) {
      Saw("RequestCurrentGuiObjectData", clientName);
      *srvError = kSrvError;
      return kResult;
    },
    [](const char* clientName, uint32_t message, uint32_t param1, uint32_t param2,
       int32_t* srvError) {
      Saw("SetOperationEvent", clientName);
      gSeen.message = message;
      gSeen.param1 = param1;
      gSeen.param2 = param2;
      *srvError = kSrvError;
      return kResult;
    },
    [](const char* clientName, uint8_t* operationStatus, int32_t* srvError) {
      Saw("GetOperationStatus", clientName);
      *operationStatus = 1;
      *srvError = kSrvError;
      return kResult;
    },
    [](const char* clientName, uint8_t operationStatus, uint8_t* granted, int32_t* srvError) {
      Saw("RequestOperationStatus", clientName);
      gSeen.operationStatus = operationStatus;
      *granted = 1;
      *srvError = kSrvError;
      return kResult;
    },
    [](KorBinary* networkParam, int32_t* srvError) {
      // This method takes no client name, so null is recorded and the test loop skips its name
      // checks.
      Saw("GetNetworkParam", nullptr);
      gSeen.capacity = networkParam->size;
      static const uint8_t kText[] = {0, 0, 0, 0, 2, '1', '0', '.', '0'};
      // Copies only as much of the fixed text as the caller's capacity allows; with 31 bytes all 9
      // fit and length becomes 9.
      const uint32_t n = std::min<uint32_t>(networkParam->size, sizeof kText);
      std::memcpy(networkParam->pBuffer, kText, n);
      networkParam->length = n;
      *srvError = kSrvError;
      return kResult;
    },
    [](KorBinary* genConfData, int32_t* srvError) {
      Saw("GetGenConfData", nullptr);
      gSeen.capacity = genConfData->size;
      // Leaves the last byte alone: it must arrive as the zero the skeleton filled in.
      for (uint32_t i = 0; i + 1 < genConfData->size; ++i) {
        // Byte i becomes i*3+1 truncated to 8 bits: byte 0 is 1, and byte 290 is 871, which
        // truncates to 103.
        genConfData->pBuffer[i] = static_cast<uint8_t>(i * 3 + 1);
      }
      // The length claims the whole buffer, including the final byte left untouched.
      genConfData->length = genConfData->size;
      *srvError = kSrvError;
      return kResult;
    },
};

class ServerClassTest : public BothSidesFixture {
 protected:
  void SetUp() override {
    BothSidesFixture::SetUp();
    // Cleared before binding, so counts start at zero for every test and side; TearDown unbinds
    // the recorder again.
    gSeen = Seen{};
    ZCommServerBindImplementation(&kRecorder);
  }
};

// One row a method: calls it through the instance's slot and checks what each side saw.
struct MethodRow {
  const char* method;
  // Receives the side under test; only a row whose checks differ between local and remote needs
  // it.
  std::function<void(ZCommServer* server, bool remote)> run;
};

// An array with a fixed address, so a local call is recognised by the implementation receiving
// exactly this pointer.
const char kName[] = "client.one";

// Rows are in the same order as the method records, and each checks outputs against the recorder's
// fixed answers.
const MethodRow kMethodRows[] = {
    {"NoticeStartRemoteAccess",
     [](ZCommServer* server, bool remote) {
       // Four and three bytes, of unequal length, so swapping the product and data versions would
       // fail the checks.
       std::vector<uint8_t> product{0x01, 0x02, 0x03, 0x04}, data{0xA1, 0xA2, 0xA3};
       const KorBinary productVer = BinaryOf(product), dataVer = BinaryOf(data);
       uint8_t productBuffer[16], dataBuffer[16];
       // 0xEE marks bytes nobody wrote, which lets the productBuffer[4] check show that the reply
       // stopped at its length.
       std::memset(productBuffer, 0xEE, sizeof productBuffer);
       std::memset(dataBuffer, 0xEE, sizeof dataBuffer);
       // Capacity 16 and length 0: only the capacity tells the implementation how much it may
       // write.
       KorBinary serverProductVer{productBuffer, 16, 0}, serverDataVer{dataBuffer, 16, 0};
       int32_t srvError = 0;
       // The second string argument is not among the recorder's parameters, so this row checks the
       // name, the versions and the outputs.
       EXPECT_EQ(server->NoticeStartRemoteAccess(kName, "10.0.0.9", &productVer, &dataVer,
                                                 &serverProductVer, &serverDataVer, &srvError),
                 kResult);
       EXPECT_EQ(srvError, kSrvError);
       EXPECT_EQ(gSeen.productVer, product);
       EXPECT_EQ(gSeen.dataVer, data);
       EXPECT_EQ(gSeen.capacity, 16u);
       // The lengths equal the input sizes, 4 and 3, because Answer copied min(16, size) bytes.
       EXPECT_EQ(serverProductVer.length, 4u);
       EXPECT_EQ(serverDataVer.length, 3u);
       EXPECT_EQ(BytesOf(serverProductVer, 4), product);
       EXPECT_EQ(BytesOf(serverDataVer, 3), data);
       // Only the answered bytes are written into the caller's buffer.
       EXPECT_EQ(productBuffer[4], 0xEE);
       (void)remote;
     }},
    {"CheckConnectedStatus",
     [](ZCommServer* server, bool) {
       // Starts at 0, so the 1 that the recorder sets proves the out value came back.
       uint8_t connected = 0;
       EXPECT_EQ(server->CheckConnectedStatus(kName, &connected), kResult);
       EXPECT_EQ(connected, 1);
     }},
    {"NoticeEndRemoteAccess",
     [](ZCommServer* server, bool) {
       int32_t srvError = 0;
       EXPECT_EQ(server->NoticeEndRemoteAccess(kName, &srvError), kResult);
       EXPECT_EQ(srvError, kSrvError);
     }},
    {"CompleteInitialData",
     [](ZCommServer* server, bool) {
       int32_t srvError = 0;
       EXPECT_EQ(server->CompleteInitialData(kName, "127.0.0.9:4000", &srvError), kResult);
       EXPECT_EQ(srvError, kSrvError);
       EXPECT_EQ(gSeen.clientNetworkParam, "127.0.0.9:4000");
     }},
    {"RequestCurrentGuiObjectData",
     [](ZCommServer* server, bool) {
       int32_t srvError = 0;
       EXPECT_EQ(server->RequestCurrentGuiObjectData(kName, &srvError), kResult);
       EXPECT_EQ(srvError, kSrvError);
     }},
    {"SetOperationEvent",
     [](ZCommServer* server, bool) {
       int32_t srvError = 0;
       // Three distinct 32-bit values, so a swapped order or a narrowed width shows in the
       // recorded message and params.
       EXPECT_EQ(server->SetOperationEvent(kName, 0x11223344u, 0x55667788u, 0x99AABBCCu, &srvError),
                 kResult);
       EXPECT_EQ(srvError, kSrvError);
       EXPECT_EQ(gSeen.message, 0x11223344u);
       EXPECT_EQ(gSeen.param1, 0x55667788u);
       EXPECT_EQ(gSeen.param2, 0x99AABBCCu);
     }},
    {"GetOperationStatus",
     [](ZCommServer* server, bool) {
       uint8_t status = 0;
       int32_t srvError = 0;
       EXPECT_EQ(server->GetOperationStatus(kName, &status, &srvError), kResult);
       EXPECT_EQ(status, 1);
       EXPECT_EQ(srvError, kSrvError);
     }},
    {"RequestOperationStatus",
     [](ZCommServer* server, bool) {
       uint8_t granted = 0;
       int32_t srvError = 0;
       EXPECT_EQ(server->RequestOperationStatus(kName, 1, &granted, &srvError), kResult);
       EXPECT_EQ(gSeen.operationStatus, 1);
       EXPECT_EQ(granted, 1);
       EXPECT_EQ(srvError, kSrvError);
     }},
    {"GetNetworkParam",
     [](ZCommServer* server, bool) {
       // A capacity of 31, unlike the 9-byte answer, shows that the caller's capacity arrives as
       // given.
       uint8_t buffer[31];
       KorBinary out{buffer, sizeof buffer, 0};
       int32_t srvError = 0;
       EXPECT_EQ(server->GetNetworkParam(&out, &srvError), kResult);
       EXPECT_EQ(srvError, kSrvError);
       EXPECT_EQ(gSeen.capacity, 31u);
       // Compares out.length bytes, which is 9 because the 31-byte capacity exceeds the text.
       EXPECT_EQ(BytesOf(out, out.length),
                 (std::vector<uint8_t>{0, 0, 0, 0, 2, '1', '0', '.', '0'}));
     }},
    {"GetGenConfData",
     [](ZCommServer* server, bool) {
       // The recorder fills bytes 0 to 290 and reports length 292.
       std::vector<uint8_t> buffer(292, 0xEE);
       KorBinary out{buffer.data(), 292, 0};
       int32_t srvError = 0;
       EXPECT_EQ(server->GetGenConfData(&out, &srvError), kResult);
       EXPECT_EQ(srvError, kSrvError);
       EXPECT_EQ(gSeen.capacity, 292u);
       ASSERT_EQ(out.length, 292u);
       EXPECT_EQ(buffer[0], 1);
       // 290*3+1 is 871, truncated to 103: the last byte the recorder writes.
       EXPECT_EQ(buffer[290], static_cast<uint8_t>(290 * 3 + 1));
     }},
};

// Every row must cause exactly one implementation call, of the method the row names.
TEST_P(ServerClassTest, EveryMethodReachesItsImplementationWithItsValuesInOrder) {
  for (const MethodRow& row : kMethodRows) {
    SCOPED_TRACE(row.method);
    const int before = gSeen.calls;
    row.run(Server(), remote());
    EXPECT_EQ(gSeen.calls, before + 1);
    EXPECT_EQ(gSeen.method, row.method);
    // Skipped for the two methods without a client name, which record null.
    if (gSeen.clientNamePointer != nullptr) {
      EXPECT_EQ(gSeen.clientName, kName);
      // A local call hands over the caller's own text; a remote one a received copy.
      EXPECT_EQ(gSeen.clientNamePointer == kName, !remote());
    }
  }
}

// Unbound, every method returns 0 and the implementation never runs.
TEST_P(ServerClassTest, UnboundServerAnswersZerosWithoutTouchingALocalCaller) {
  ZCommServerBindImplementation(nullptr);
  // Remote: the skeleton replies zeros over the caller's values; local: nothing is touched.
  const uint8_t expectedByte = remote() ? 0 : 0x5A;
  const int32_t expectedInt = remote() ? 0 : 0x5A5A;
  ZCommServer* server = Server();
  uint8_t buffer[16];
  // 0x5A fills the caller's values, so the test can show that a local call leaves them as they
  // were.
  std::memset(buffer, 0x5A, sizeof buffer);
  std::vector<uint8_t> product{1, 2, 3, 4};
  const KorBinary productVer = BinaryOf(product);
  // Both outputs share one buffer and start at length 9, so the remote side shows 0 and the local
  // side 9.
  KorBinary out{buffer, sizeof buffer, 9};
  KorBinary out2{buffer, sizeof buffer, 9};
  int32_t srvError = 0x5A5A;
  EXPECT_EQ(
      server->NoticeStartRemoteAccess(kName, "p", &productVer, &productVer, &out, &out2, &srvError),
      0);
  EXPECT_EQ(srvError, expectedInt);
  EXPECT_EQ(out.length, remote() ? 0u : 9u);
  uint8_t flag = 0x5A;
  EXPECT_EQ(server->CheckConnectedStatus(kName, &flag), 0);
  EXPECT_EQ(flag, expectedByte);
  // The two methods with the same name-and-srvError signature run through one member-pointer loop.
  for (auto call :
       {&ZCommServer::NoticeEndRemoteAccess, &ZCommServer::RequestCurrentGuiObjectData}) {
    srvError = 0x5A5A;
    EXPECT_EQ((server->*call)(kName, &srvError), 0);
    EXPECT_EQ(srvError, expectedInt);
  }
  srvError = 0x5A5A;
  EXPECT_EQ(server->CompleteInitialData(kName, "p", &srvError), 0);
  EXPECT_EQ(srvError, expectedInt);
  srvError = 0x5A5A;
  EXPECT_EQ(server->SetOperationEvent(kName, 1, 2, 3, &srvError), 0);
  EXPECT_EQ(srvError, expectedInt);
  flag = 0x5A;
  srvError = 0x5A5A;
  EXPECT_EQ(server->GetOperationStatus(kName, &flag, &srvError), 0);
  EXPECT_EQ(flag, expectedByte);
  EXPECT_EQ(srvError, expectedInt);
  flag = 0x5A;
  srvError = 0x5A5A;
  EXPECT_EQ(server->RequestOperationStatus(kName, 1, &flag, &srvError), 0);
  EXPECT_EQ(flag, expectedByte);
  EXPECT_EQ(srvError, expectedInt);
  for (auto call : {&ZCommServer::GetNetworkParam, &ZCommServer::GetGenConfData}) {
    // Reset on every pass, because a remote call sets it to 0.
    out.length = 9;
    srvError = 0x5A5A;
    EXPECT_EQ((server->*call)(&out, &srvError), 0);
    EXPECT_EQ(out.length, remote() ? 0u : 9u);
    EXPECT_EQ(srvError, expectedInt);
  }
  EXPECT_EQ(gSeen.calls, 0);
}

// Even unbound, SetOperationEvent checks its name: an empty one is refused on both sides, and null
// is tried only on the served object.
TEST_P(ServerClassTest, UnboundOperationEventRefusesAMissingClientName) {
  ZCommServerBindImplementation(nullptr);
  int32_t srvError = 0;
  EXPECT_EQ(Server()->SetOperationEvent("", 1, 2, 3, &srvError), KOR_ERR_INVALID_ARGUMENT);
  if (!remote()) {
    EXPECT_EQ(Server()->SetOperationEvent(nullptr, 1, 2, 3, &srvError), KOR_ERR_INVALID_ARGUMENT);
  }
  // A refused call writes no error value, so srvError keeps its 0.
  EXPECT_EQ(srvError, 0);
}

// Bool() gives the false (Local) and true (Remote) cases, named by SideName.
INSTANTIATE_TEST_SUITE_P(Sides, ServerClassTest, ::testing::Bool(), SideName);

// ---- Values a peer sends that the skeleton refuses before the implementation runs. ----

using ServerSkeletonTest = ServerClassTest;

struct RefusalRow {
  const char* what;
  std::string clientName;
  uint32_t capacity;
  int32_t result;  // method result; 0 means the implementation ran
};

// Uses only the remote view, so each value is checked by the skeleton on the received request.
TEST_F(ServerSkeletonTest, PeerNamesAndCapacitiesAreCheckedBeforeTheImplementation) {
  // Names of 255 characters pass and 256 fail; an empty name, or one holding byte 0x01 or 0x7F,
  // fails with ZCOMM_ERR_ARGUMENT. A capacity of 4096 passes, while 5000 fails with the middleware
  // code KOR_ERR_INVALID_ARGUMENT.
  const RefusalRow rows[] = {
      {"255 characters", std::string(255, 'n'), 16, kResult},
      {"256 characters", std::string(256, 'n'), 16, ZCOMM_ERR_ARGUMENT},
      {"empty", "", 16, ZCOMM_ERR_ARGUMENT},
      {"control character", "client\x01one", 16, ZCOMM_ERR_ARGUMENT},
      {"delete character", "client\x7Fone", 16, ZCOMM_ERR_ARGUMENT},
      {"capacity at the cap", kName, 4096, kResult},
      {"capacity above the cap", kName, 5000, KOR_ERR_INVALID_ARGUMENT},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.what);
    gSeen = Seen{};
    std::vector<uint8_t> product{1, 2, 3, 4};
    const KorBinary productVer = BinaryOf(product);
    // The first output gets the row's capacity and the second stays 16, so each row varies only
    // one value.
    std::vector<uint8_t> buffer(row.capacity);
    KorBinary out{buffer.data(), row.capacity, 0};
    KorBinary out2{buffer.data(), 16, 0};
    int32_t srvError = 0;
    EXPECT_EQ(serverView_->NoticeStartRemoteAccess(row.clientName.c_str(), "p", &productVer,
                                                   &productVer, &out, &out2, &srvError),
              row.result);
    // A passing row runs the implementation once; a refused row never runs it.
    EXPECT_EQ(gSeen.calls, row.result == kResult ? 1 : 0);
    if (row.result != kResult) {
      // A refused request leaves the output length at 0 and srvError at 0.
      EXPECT_EQ(out.length, 0u);
      EXPECT_EQ(srvError, 0);
    }
  }
}

// Each name-taking method refuses one bad form of name (too long, tab, empty, newline), and both
// capacity-taking methods refuse 5000, all without running the implementation.
TEST_F(ServerSkeletonTest, EveryNamedMethodRefusesABadNameAndBinaryMethodsABigCapacity) {
  const std::string longName(256, 'x');
  int32_t srvError = 0;
  uint8_t flag = 0;
  EXPECT_EQ(serverView_->CheckConnectedStatus(longName.c_str(), &flag), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(serverView_->NoticeEndRemoteAccess(longName.c_str(), &srvError), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(serverView_->CompleteInitialData("a\tb", "p", &srvError), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(serverView_->RequestCurrentGuiObjectData("", &srvError), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(serverView_->SetOperationEvent("a\nb", 1, 2, 3, &srvError), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(serverView_->GetOperationStatus(longName.c_str(), &flag, &srvError),
            ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(serverView_->RequestOperationStatus(longName.c_str(), 1, &flag, &srvError),
            ZCOMM_ERR_ARGUMENT);
  std::vector<uint8_t> buffer(5000);
  KorBinary out{buffer.data(), 5000, 0};
  EXPECT_EQ(serverView_->GetNetworkParam(&out, &srvError), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(serverView_->GetGenConfData(&out, &srvError), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(gSeen.calls, 0);
}

// ---- The one retry after a failed authentication. ----

struct RetryRow {
  int tampered;    // requests whose authentication tag the relay spoils
  int32_t result;  // what the wrapper returns
  int calls;       // implementation runs
  // Connections the relay accepted during the call.
  size_t connections;
};

// The session key encrypts the bodies, so every request carries an authentication tag.
class ServerRetryTest : public ServerSkeletonTest {
 protected:
  // Added after the defaults, so it replaces the EnableEncryption=0 that WriteServerFolder writes.
  std::string Settings() const override { return "EnableEncryption=1\n"; }
};

TEST_F(ServerRetryTest, FailedAuthenticationIsRetriedOnceOnANewConnection) {
  // With one spoiled request, the retry on a second connection succeeds and the implementation
  // runs once. With two, the retry is spoiled too: KOR_ERR_CMAC_MISMATCH comes back, nothing runs,
  // and there are still only two connections, so there is no second retry.
  const RetryRow rows[] = {{1, kResult, 1, 2}, {2, KOR_ERR_CMAC_MISMATCH, 0, 2}};
  for (const RetryRow& row : rows) {
    SCOPED_TRACE(row.tampered);
    gSeen = Seen{};
    // fetch_sub returns the value before it decrements, so with 1 only the first matching packet
    // is changed.
    std::atomic<int> left{row.tampered};
    testsupport::TamperingRelay relay(address_, [&left](std::vector<uint8_t>& packet) {
      if (packet.size() > 31 && (packet[5] & KOR_FLAG_CMAC) != 0 && left.fetch_sub(1) > 0) {
        // Changes one byte near the end, then rewrites the last byte with KorPacketChecksum, so
        // the packet checksum still holds and only the authentication check fails.
        packet[packet.size() - 3] ^= 0x5A;
        packet.back() = KorPacketChecksum(packet.data(), static_cast<uint32_t>(packet.size()));
      }
    });
    // The relay was built with the server's address; from here on both names lead to the relay
    // instead.
    PointAt(relay.address());
    auto* view = new RemoteView<ZCommServer>(ZCommServerClass(), kServerName);
    int32_t srvError = 0;
    EXPECT_EQ(view->SetOperationEvent(kName, 1, 2, 3, &srvError), row.result);
    EXPECT_EQ(gSeen.calls, row.calls);
    EXPECT_EQ(relay.connections(), row.connections);
    KorObjectDestroy(view);
  }
}

TEST_F(ServerSkeletonTest, StubChecksItsObject) {
  int32_t srvError = 0;
  // A null object is refused with KOR_ERR_INVALID_ARGUMENT.
  EXPECT_EQ(ZCommServer_SetOperationEvent_Call(nullptr, kName, 1, 2, 3, &srvError),
            KOR_ERR_INVALID_ARGUMENT);
  // An object whose class does not lead to the root class is no middleware object.
  KorClass stray{};
  stray.name = "Stray";
  KorObject strayObject(&stray, kServerName);
  EXPECT_EQ(ZCommServer_SetOperationEvent_Call(&strayObject, kName, 1, 2, 3, &srvError),
            KOR_ERR_WRONG_CLASS);
  // A default request is enough: each skeleton call here is refused because of its object or its
  // null request.
  KorRequest request;
  EXPECT_EQ(ZCommServer_SetOperationEvent_Skeleton(nullptr, &request), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZCommServer_SetOperationEvent_Skeleton(server_, nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZCommServer_SetOperationEvent_Skeleton(&strayObject, &request), KOR_ERR_WRONG_CLASS);
  EXPECT_EQ(gSeen.calls, 0);
}

// ---- Class and method records: the contract with the other program. ----

struct WireRow {
  const char* name;
  std::vector<KorTypeId> in;
  std::vector<KorTypeId> out;
};

// Copies a null-terminated list of type ids; a list holding only the terminator gives an empty
// vector.
std::vector<KorTypeId> ListOf(const KorTypeId* types) {
  std::vector<KorTypeId> list;
  for (; *types != nullptr; ++types) list.push_back(*types);
  return list;
}

TEST_F(ServerSkeletonTest, MethodsTravelByTheseNamesAndWireTypesInSlotOrder) {
  // The expected records form the wire contract, in slot order. Each method with binary outputs
  // lists one UINT32 input per output buffer. Every out list ends in one INT32 beyond the method's
  // own out-parameters, including CheckConnectedStatus, which has no srvError.
  const WireRow rows[] = {
      {"NoticeStartRemoteAccess",
       {KOR_TYPE_STRING, KOR_TYPE_STRING, KOR_TYPE_BINARY, KOR_TYPE_BINARY, KOR_TYPE_UINT32,
        KOR_TYPE_UINT32},
       {KOR_TYPE_BINARY, KOR_TYPE_BINARY, KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"CheckConnectedStatus", {KOR_TYPE_STRING}, {KOR_TYPE_BOOL, KOR_TYPE_INT32}},
      {"NoticeEndRemoteAccess", {KOR_TYPE_STRING}, {KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"CompleteInitialData", {KOR_TYPE_STRING, KOR_TYPE_STRING}, {KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"RequestCurrentGuiObjectData", {KOR_TYPE_STRING}, {KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"SetOperationEvent",
       {KOR_TYPE_STRING, KOR_TYPE_UINT32, KOR_TYPE_UINT32, KOR_TYPE_UINT32},
       {KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"GetOperationStatus", {KOR_TYPE_STRING}, {KOR_TYPE_UINT8, KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"RequestOperationStatus",
       {KOR_TYPE_STRING, KOR_TYPE_UINT8},
       {KOR_TYPE_BOOL, KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"GetNetworkParam", {KOR_TYPE_UINT32}, {KOR_TYPE_BINARY, KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"GetGenConfData", {KOR_TYPE_UINT32}, {KOR_TYPE_BINARY, KOR_TYPE_INT32, KOR_TYPE_INT32}},
  };
  // Must hold exactly these records, in this order.
  const auto methods = ZCommServerMethods();
  ASSERT_EQ(methods.size(), std::size(rows));
  for (size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(methods[i]->name, rows[i].name);
    EXPECT_EQ(ListOf(methods[i]->inTypes), rows[i].in);
    EXPECT_EQ(ListOf(methods[i]->outTypes), rows[i].out);
    EXPECT_EQ(methods[i]->mode, KOR_METHOD_ORDINARY);
    // Lookup must return the very same record, so the registered methods are these objects.
    EXPECT_EQ(KorInterfaceFind(kServerName, rows[i].name), methods[i]);
  }
  // Once removed, no name resolves, and the remote call that follows is refused by the agent.
  EXPECT_EQ(ZCommServer_RemoveMethods(server_, kServerName), KOR_OK);
  for (const KorMethod* method : methods) {
    EXPECT_EQ(KorInterfaceFind(kServerName, method->name), nullptr) << method->name;
  }
  // Withdrawn methods are refused by the agent.
  int32_t srvError = 0;
  EXPECT_EQ(serverView_->NoticeEndRemoteAccess(kName, &srvError), KOR_ERR_METHOD_NOT_REGISTERED);
  // A null object is refused; adding the methods back restores service, and the still-bound
  // recorder answers kResult.
  EXPECT_EQ(ZCommServer_AddMethods(nullptr, kServerName), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZCommServer_AddMethods(server_, kServerName), KOR_OK);
  EXPECT_EQ(serverView_->NoticeEndRemoteAccess(kName, &srvError), kResult);
}

TEST_F(ServerSkeletonTest, ClassIsStaticAndConstructsOnlyItsOwnObjects) {
  KorClass* klass = ZCommServerClass();
  EXPECT_STREQ(klass->name, "ZCommServer");
  // Exactly KOR_CLASS_STATIC, with no other flag bits set.
  EXPECT_EQ(klass->flags, static_cast<uint32_t>(KOR_CLASS_STATIC));
  EXPECT_EQ(klass->parent, KorObjectClass());
  // The static instance of the name is the one object every request reaches.
  EXPECT_EQ(KorNew(kServerName), server_);
  // Construct builds an object for its own class and returns null for the root class.
  KorObject* own = ZCommServer_Construct(klass, "other", {});
  ASSERT_NE(own, nullptr);
  EXPECT_NE(dynamic_cast<ZCommServer*>(own), nullptr);
  KorObjectDestroy(own);
  EXPECT_EQ(ZCommServer_Construct(KorObjectClass(), "other", {}), nullptr);
  // TryLock succeeds once and returns KOR_ERR_BUSY while the lock is held; Unlock clears it again.
  EXPECT_EQ(ZCommServer_ClassTryLock(), KOR_OK);
  EXPECT_EQ(ZCommServer_ClassIsLocked(), 1);
  EXPECT_EQ(ZCommServer_ClassTryLock(), KOR_ERR_BUSY);
  EXPECT_EQ(ZCommServer_ClassUnlock(), KOR_OK);
  EXPECT_EQ(ZCommServer_ClassIsLocked(), 0);
}

}  // namespace
