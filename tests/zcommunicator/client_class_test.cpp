/*
 * Checks the ZCommClient class end to end: each method, called on the client object directly or
 * through a remote view (the suite runs on both sides), must reach the bound implementation table
 * with its values and carry back that table's result and status. A recorder table writes what it
 * received into the global gSeen and answers fixed values, so each row of kMethodRows can compare
 * both directions. Further cases cover an unbound client, the skeleton's class check, the bytes a
 * request carries, the method names and wire types, and cutting a pinned connection while a served
 * call hangs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/quillnet/kor_packet.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/format/zcomm_result.h"
#include "tests/support/kor_peer.h"
#include "tests/support/support.h"
#include "tests/zcommunicator/remote_class_fixture.h"

namespace {

using namespace zcommtest;

// What the bound implementation last received; calls are one at a time.
struct Seen {
  // Counts calls to every recorder entry; cases compare it with the count taken before a call, so
  // each call must add exactly one.
  int calls = 0;
  std::string method;
  KorObject* object = nullptr;
  int8_t reason = 0;
  uint8_t operationStatus = 0;
  std::vector<uint8_t> header, data;
  // The address the implementation was handed, compared with the caller's buffer to tell a direct
  // handover from a pointer into the request.
  const uint8_t* headerPointer = nullptr;
};
// Global because the implementation entries are captureless lambdas with no other place to write;
// SetUp resets it for every case.
Seen gSeen;

// Both differ from zero and from the caller's starting values, so an answer that did not travel
// back fails the comparison.
constexpr int32_t kResult = 7;
constexpr int32_t kStatus = ZCOMM_ERR_CLIENT;

void Saw(const char* method) {
  ++gSeen.calls;
  gSeen.method = method;
}

// Copies each blob's first size bytes, so the comparison holds after the request buffer behind a
// remote call is gone.
void SawBlobs(const KorBinary* headerBlob, const KorBinary* dataBlob) {
  gSeen.header = BytesOf(*headerBlob, headerBlob->size);
  gSeen.data = BytesOf(*dataBlob, dataBlob->size);
  gSeen.headerPointer = headerBlob->pBuffer;
}

// The entries follow the table's slot order: end, initial data, update, operation status, refresh.
// Each one records its call, sets status to kStatus and returns kResult.
const ZCommClientImplementation kRecorder{
    [](int8_t reason, int32_t* status) {
      Saw("NoticeEndRemoteAccess");
      gSeen.reason = reason;
      *status = kStatus;
      return kResult;
    },
    [](KorObject* object, const KorBinary* headerBlob, const KorBinary* dataBlob, int32_t* status) {
      Saw("SetInitialGuiData");
      gSeen.object = object;
      SawBlobs(headerBlob, dataBlob);
      *status = kStatus;
      return kResult;
    },
    [](const KorBinary* headerBlob, const KorBinary* dataBlob, int32_t* status) {
      Saw("SetUpdateGuiObjectData");
      SawBlobs(headerBlob, dataBlob);
      *status = kStatus;
      return kResult;
    },
    [](uint8_t operationStatus, int32_t* status) {
      Saw("SetOperationStatus");
      gSeen.operationStatus = operationStatus;
      *status = kStatus;
      return kResult;
    },
    [](int32_t* status) {
      Saw("AddRefreshRect");
      *status = kStatus;
      return kResult;
    },
};

class ClientClassTest : public BothSidesFixture {
 protected:
  // The recorder is bound after the base setup and the reset, so both sides start each case with
  // an empty record.
  void SetUp() override {
    BothSidesFixture::SetUp();
    gSeen = Seen{};
    ZCommClientBindImplementation(&kRecorder);
  }
};

// One packet of a batch: the header blob's item and the data blob's, each a big-endian
// length and its bytes.
std::vector<uint8_t> kHeaderBlob{0, 0, 0, 2, 0xAB, 0xCD};
// Length 3, then those three bytes; the header blob above is length 2 with two bytes.
std::vector<uint8_t> kDataBlob{0, 0, 0, 3, 0x01, 0x02, 0x03};

struct MethodRow {
  const char* method;
  std::function<void(ZCommClient* client, bool remote)> run;
};

// Each row makes one call and checks the result, the status and the values the recorder saw;
// remote says whether the call went over the wire.
const MethodRow kMethodRows[] = {
    {"NoticeEndRemoteAccess",
     [](ZCommClient* client, bool) {
       int32_t status = 0;
       // Negative, so a reason that lost its sign on the way shows.
       EXPECT_EQ(client->NoticeEndRemoteAccess(-2, &status), kResult);
       EXPECT_EQ(status, kStatus);
       EXPECT_EQ(gSeen.reason, -2);
     }},
    {"SetInitialGuiData",
     [](ZCommClient* client, bool remote) {
       const KorBinary header = BinaryOf(kHeaderBlob), data = BinaryOf(kDataBlob);
       int32_t status = 0;
       EXPECT_EQ(client->SetInitialGuiData(&header, &data, &status), kResult);
       EXPECT_EQ(status, kStatus);
       EXPECT_EQ(gSeen.header, kHeaderBlob);
       EXPECT_EQ(gSeen.data, kDataBlob);
       // A local call hands over the caller's bytes; a remote one points into the request.
       EXPECT_EQ(gSeen.headerPointer == kHeaderBlob.data(), !remote);
       // The implementation gets the served object, the one its class check looks at.
       EXPECT_NE(dynamic_cast<ZCommClient*>(gSeen.object), nullptr);
     }},
    {"SetUpdateGuiObjectData",
     [](ZCommClient* client, bool) {
       const KorBinary header = BinaryOf(kHeaderBlob), data = BinaryOf(kDataBlob);
       int32_t status = 0;
       EXPECT_EQ(client->SetUpdateGuiObjectData(&header, &data, &status), kResult);
       EXPECT_EQ(status, kStatus);
       EXPECT_EQ(gSeen.header, kHeaderBlob);
       EXPECT_EQ(gSeen.data, kDataBlob);
     }},
    {"SetOperationStatus",
     [](ZCommClient* client, bool) {
       int32_t status = 0;
       EXPECT_EQ(client->SetOperationStatus(1, &status), kResult);
       EXPECT_EQ(status, kStatus);
       EXPECT_EQ(gSeen.operationStatus, 1);
     }},
    {"AddRefreshRect",
     [](ZCommClient* client, bool) {
       int32_t status = 0;
       EXPECT_EQ(client->AddRefreshRect(&status), kResult);
       EXPECT_EQ(status, kStatus);
     }},
};

// Runs every row in turn; each must add one call under its own method name.
TEST_P(ClientClassTest, EveryMethodReachesItsImplementationWithItsValues) {
  for (const MethodRow& row : kMethodRows) {
    SCOPED_TRACE(row.method);
    const int before = gSeen.calls;
    row.run(Client(), remote());
    EXPECT_EQ(gSeen.calls, before + 1);
    EXPECT_EQ(gSeen.method, row.method);
  }
  // The probe has no implementation: it only answers.
  EXPECT_EQ(Client()->CheckConnectedRemoteAccess(), 0);
  // The probe added no call, so the count equals the number of rows.
  EXPECT_EQ(gSeen.calls, static_cast<int>(std::size(kMethodRows)));
}

TEST_P(ClientClassTest, UnboundClientAnswersZerosWithoutTouchingALocalCaller) {
  ZCommClientBindImplementation(nullptr);
  // Remotely the status comes back as 0 from the wire; locally the caller's 0x5A5A must stay as it
  // was.
  const int32_t expected = remote() ? 0 : 0x5A5A;
  ZCommClient* client = Client();
  const KorBinary header = BinaryOf(kHeaderBlob), data = BinaryOf(kDataBlob);
  int32_t status = 0x5A5A;
  EXPECT_EQ(client->NoticeEndRemoteAccess(1, &status), 0);
  EXPECT_EQ(status, expected);
  status = 0x5A5A;
  EXPECT_EQ(client->SetInitialGuiData(&header, &data, &status), 0);
  EXPECT_EQ(status, expected);
  status = 0x5A5A;
  EXPECT_EQ(client->SetUpdateGuiObjectData(&header, &data, &status), 0);
  EXPECT_EQ(status, expected);
  status = 0x5A5A;
  EXPECT_EQ(client->SetOperationStatus(0, &status), 0);
  EXPECT_EQ(status, expected);
  status = 0x5A5A;
  EXPECT_EQ(client->AddRefreshRect(&status), 0);
  EXPECT_EQ(status, expected);
  EXPECT_EQ(client->CheckConnectedRemoteAccess(), 0);
  // No call reached any implementation, since none is bound.
  EXPECT_EQ(gSeen.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Sides, ClientClassTest, ::testing::Bool(), SideName);

using ClientSkeletonTest = ClientClassTest;

TEST_F(ClientSkeletonTest, UnboundInitialDataChecksTheObjectsClass) {
  ZCommClientBindImplementation(nullptr);
  const KorBinary header = BinaryOf(kHeaderBlob), data = BinaryOf(kDataBlob);
  int32_t status = 0;
  // Local: an object of the root class under a local name is no ZCommClient.
  KorObject plain(KorObjectClass(), kServerName);
  testsupport::LogCapture log;
  EXPECT_EQ(ZCommClient_SetInitialGuiData_Call(&plain, &header, &data, &status),
            KOR_ERR_WRONG_CLASS);
  EXPECT_EQ(log.CountContaining("ZCommClient_SetInitialGuiData: instance=NULL"), 1u);
  // Remote: the method served under the ZCommServer object's name reaches an object of
  // the other class.
  ASSERT_EQ(KorInterfaceRegister(kServerName, &ZCommClientSetInitialGuiDataMethod), KOR_OK);
  RemoteView<ZCommClient> view(ZCommClientClass(), kServerName);
  EXPECT_EQ(view.SetInitialGuiData(&header, &data, &status), KOR_ERR_WRONG_CLASS);
  KorObjectCloseConnection(&view);
  view.setConnection(nullptr);
  // Unregistered again so the method served under the server's name does not remain for later
  // cases.
  KorInterfaceUnregister(kServerName, &ZCommClientSetInitialGuiDataMethod);
  EXPECT_EQ(status, 0);
}

// Requests pass through a relay that keeps a copy of each; the bodies go out in plain
// text (no session encryption), so what a call sends can be read.
TEST_F(ClientSkeletonTest, ProbeSendsNoInValuesAndGetsOnlyTheResult) {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> requests;
  // The callback runs on the relay's side, so each copy is taken under the mutex, and the test
  // reads the list under the same lock.
  testsupport::TamperingRelay relay(address_, [&](std::vector<uint8_t>& packet) {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(packet);
  });
  PointAt(relay.address());
  RemoteView<ZCommClient> view(ZCommClientClass(), kClientName);
  EXPECT_EQ(view.CheckConnectedRemoteAccess(), 0);
  int32_t status = 0;
  EXPECT_EQ(view.SetOperationStatus(1, &status), kResult);
  KorObjectCloseConnection(&view);
  view.setConnection(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  // One request for the probe and one for SetOperationStatus.
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> bodies;
  for (const std::vector<uint8_t>& request : requests) {
    KorPacketView packet;
    ASSERT_EQ(KorPacketParse(request.data(), static_cast<uint32_t>(request.size()),
                             KOR_PACKET_CMAC_UNCHECKED, &packet),
              KOR_OK);
    bodies.emplace_back(packet.body.begin(), packet.body.end());
  }
  // The body is the object's name and the method joined by a dot, ending in a NUL; the probe adds
  // nothing after it.
  EXPECT_EQ(bodies[0], std::string("zcli.CheckConnectedRemoteAccess") + '\0');
  // The other method's one value follows its call path.
  EXPECT_EQ(bodies[1], std::string("zcli.SetOperationStatus") + '\0' + '\x01');
}

struct WireRow {
  const char* name;
  std::vector<KorTypeId> in;
  std::vector<KorTypeId> out;
};

// Collects a type array that ends in a null entry.
std::vector<KorTypeId> ListOf(const KorTypeId* types) {
  std::vector<KorTypeId> list;
  for (; *types != nullptr; ++types) list.push_back(*types);
  return list;
}

TEST_F(ClientSkeletonTest, MethodsTravelByTheseNamesAndWireTypesInSlotOrder) {
  const WireRow rows[] = {
      {"NoticeEndRemoteAccess", {KOR_TYPE_INT8}, {KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"CheckConnectedRemoteAccess", {KOR_TYPE_VOID}, {KOR_TYPE_INT32}},
      {"SetInitialGuiData", {KOR_TYPE_BINARY, KOR_TYPE_BINARY}, {KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"SetUpdateGuiObjectData",
       {KOR_TYPE_BINARY, KOR_TYPE_BINARY},
       {KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"SetOperationStatus", {KOR_TYPE_UINT8}, {KOR_TYPE_INT32, KOR_TYPE_INT32}},
      {"AddRefreshRect", {KOR_TYPE_VOID}, {KOR_TYPE_INT32, KOR_TYPE_INT32}},
  };
  // The registered methods come in slot order, and each must be the same entry that lookup under
  // the client's name returns.
  const auto methods = ZCommClientMethods();
  ASSERT_EQ(methods.size(), std::size(rows));
  for (size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(methods[i]->name, rows[i].name);
    EXPECT_EQ(ListOf(methods[i]->inTypes), rows[i].in);
    EXPECT_EQ(ListOf(methods[i]->outTypes), rows[i].out);
    EXPECT_EQ(KorInterfaceFind(kClientName, rows[i].name), methods[i]);
  }
  // After removal the probe fails as unregistered; a null object is refused; adding the methods
  // back makes the probe answer 0 again.
  EXPECT_EQ(ZCommClient_RemoveMethods(client_, kClientName), KOR_OK);
  EXPECT_EQ(clientView_->CheckConnectedRemoteAccess(), KOR_ERR_METHOD_NOT_REGISTERED);
  EXPECT_EQ(ZCommClient_RemoveMethods(nullptr, kClientName), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZCommClient_AddMethods(client_, kClientName), KOR_OK);
  EXPECT_EQ(clientView_->CheckConnectedRemoteAccess(), 0);
}

TEST_F(ClientSkeletonTest, ClassIsStaticAndConstructsOnlyItsOwnObjects) {
  KorClass* klass = ZCommClientClass();
  EXPECT_STREQ(klass->name, "ZCommClient");
  EXPECT_EQ(klass->flags, static_cast<uint32_t>(KOR_CLASS_STATIC));
  EXPECT_EQ(klass->parent, KorObjectClass());
  EXPECT_EQ(KorNew(kClientName), client_);
  // A construct for another class yields no object.
  EXPECT_EQ(ZCommClient_Construct(ZCommServerClass(), "other", {}), nullptr);
}

// A client that never answers: a call on a pinned connection waits without a time-out
// until another thread cuts it, and later calls on it fail at once.
class CutConnectionTest : public RemoteClassFixture {
 protected:
  // A response time-out of -1 is the setting under which the pinned call waits with no time-out.
  std::string Settings() const override { return "ResponseTimeout=-1\n"; }
};

// Handshake between the served call and the test: entered once the call runs, release to let it
// go, left once it has returned.
struct Hang {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  bool left = false;
};
// Global for the same reason as gSeen: the static table's lambda cannot capture hang.
Hang* gHang = nullptr;

TEST_F(CutConnectionTest, ACutEndsTheCallInFlightAndLaterCallsFail) {
  Hang hang;
  gHang = &hang;
  // Only the update slot is filled; the call under test is SetUpdateGuiObjectData.
  static const ZCommClientImplementation kHanging{
      nullptr, nullptr,
      [](const KorBinary*, const KorBinary*, int32_t* status) {
        std::unique_lock<std::mutex> lock(gHang->mutex);
        gHang->entered = true;
        gHang->changed.notify_all();
        gHang->changed.wait(lock, [] { return gHang->release; });
        gHang->left = true;
        gHang->changed.notify_all();
        *status = 0;
        return 0;
      },
      nullptr, nullptr};
  ZCommClientBindImplementation(&kHanging);
  ASSERT_TRUE(ZCommPinConnection(clientView_));
  // Starts at 1, so a call that never stored a negative result fails the check below.
  std::atomic<int32_t> result{1};
  std::thread caller([&] {
    KorBinary header = BinaryOf(kHeaderBlob);
    KorBinary data = BinaryOf(kDataBlob);
    int32_t status = 0;
    result = ZCommClient_SetUpdateGuiObjectData_Call(clientView_, &header, &data, &status);
  });
  {
    std::unique_lock<std::mutex> lock(hang.mutex);
    // Bounded by a minute, so a call that never reaches the implementation fails the case instead
    // of blocking it.
    ASSERT_TRUE(hang.changed.wait_for(lock, std::chrono::minutes(1), [&] { return hang.entered; }));
  }
  // The cut comes from the test thread while the caller is still blocked inside the remote call.
  ZCommCutConnection(clientView_);
  caller.join();  // without the cut this waits for ever
  EXPECT_LT(result.load(), 0);
  int32_t status = 0;
  KorBinary header = BinaryOf(kHeaderBlob);
  KorBinary data = BinaryOf(kDataBlob);
  // The same pinned view now fails at once, without waiting.
  EXPECT_LT(ZCommClient_SetUpdateGuiObjectData_Call(clientView_, &header, &data, &status), 0);
  {
    // The served call leaves before the record it waits on goes.
    std::unique_lock<std::mutex> lock(hang.mutex);
    hang.release = true;
    hang.changed.notify_all();
    hang.changed.wait(lock, [&] { return hang.left; });
  }
  // Unbinding keeps later cases from reaching kHanging, whose gHang points at this case's hang.
  ZCommClientBindImplementation(nullptr);
}

// A local object has no connection to pin.
TEST_F(CutConnectionTest, LocalObjectsAreNotPinned) {
  EXPECT_FALSE(ZCommPinConnection(client_));
  EXPECT_FALSE(ZCommPinConnection(nullptr));
  ZCommCutConnection(client_);  // nothing to cut
}

}  // namespace
