// The request relay and the UDP transport over it, in one process on loopback: the
// datagram's bytes, the reads that refuse bad datagrams, the server choice, the send slot
// and the call lock of a session, pieces of long datagrams, and a relay connection that
// serves one request. Raw UDP sockets of the test stand in for the other side.
#include "kor/src/transport/udp/udp_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/transport/udp/turn.h"
#include "kor/src/util/kor_serializer.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Guards a wait that the code under test ends; never reached when it works.
constexpr int kGuardMs = 30000;

Bytes Datagram(uint32_t method, uint32_t id, const char* name, const char* reply,
               const Bytes& payload) {
  KorSerializer* out = KorSerializerCreate();
  const int32_t n = KorTurnWrite(method, id, name, reply, payload.data(),
                                 static_cast<uint32_t>(payload.size()), out);
  EXPECT_GT(n, 0);
  Bytes bytes(out->data, out->data + out->length);
  KorSerializerDestroy(out);
  return bytes;
}

Bytes Pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// A UDP socket of the test on 127.0.0.1, or on another loopback address; on a port of
// its own or the one given.
class RawUdp {
 public:
  explicit RawUdp(const char* host = "127.0.0.1", uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RawUdp() { close(fd_); }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void SendTo(uint16_t port, const uint8_t* bytes, size_t n) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(sendto(fd_, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(n));
  }
  void SendTo(uint16_t port, const Bytes& bytes) const {
    SendTo(port, bytes.data(), bytes.size());
  }
  // Whether no datagram waits to be read.
  bool Idle() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  // One datagram, or empty when none came within the guard.
  Bytes Receive() const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kGuardMs) <= 0) return {};
    Bytes bytes(65536);
    const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// Relay servers made by a test; destroyed at its end, so every test starts with none
// registered.
class TurnTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (KorTurnServer* server : servers_) KorTurnServerDestroy(server);
    KorTurnSessionsClear();
    KorQniRegistriesDestroy();
  }

  // A started server on the parameter; null when Init refused it (*code).
  KorTurnServer* Server(const char* parameter = "127.0.0.1:0", int32_t* code = nullptr) {
    KorTurnServer* server = KorTurnServerCreate();
    const int32_t rc = KorTurnServerInit(server, parameter);
    if (code != nullptr) *code = rc;
    if (rc != KOR_OK) {
      KorTurnServerDestroy(server);
      return nullptr;
    }
    EXPECT_EQ(KorTurnStart(server), KOR_OK);
    servers_.push_back(server);
    return server;
  }
  static uint16_t Port(const KorTurnServer* server) {
    return KorTurnServerEndpoint(server)->port;
  }
  // Waits until the receive thread has read every datagram sent to the server so far: a
  // socket's receive buffer holds only a few pieces of 50000 bytes, and one sent to a
  // full buffer is lost.
  static void WaitRead(const KorTurnServer* server) {
    const int fd = KorSocketGetFd(KorTurnServerEndpoint(server)->socket);
    int pending = 1;
    for (int i = 0; i < kGuardMs && pending > 0; ++i) {
      ASSERT_EQ(ioctl(fd, FIONREAD, &pending), 0);
      if (pending > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(pending, 0);
  }
  static KorNetworkRecord Record(const char* name, const std::string& parameter) {
    KorNetworkRecord* made =
        KorNetworkRecordMake(name, KOR_NETWORK_UDP, parameter.c_str(), nullptr);
    EXPECT_NE(made, nullptr);
    KorNetworkRecord record = *made;
    KorFree(made);
    return record;
  }

  std::vector<KorTurnServer*> servers_;
  testsupport::LogCapture log_;
};

// ---- The datagram. ----

TEST(TurnDatagram, RequestBytesAsWorkedOutByHand) {
  Bytes packet(29);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(0xA0 + i);
  const Bytes bytes = Datagram(KOR_TURN_METHOD_REQUEST, 0, "a", "1.2.3.4:5", packet);
  Bytes expected = {0, 0, 0, 65, 0, 0, 0, 4, 0, 0, 0, 0,        // total, method, id
                    0, 0, 0, 2,  'a', 0,                        // len1, name
                    0, 0, 0, 10, '1', '.', '2', '.', '3', '.', '4', ':', '5', 0,
                    0, 0, 0, 29};                               // len3
  expected.insert(expected.end(), packet.begin(), packet.end());
  EXPECT_EQ(bytes, expected);

  KorTurnView view;
  ASSERT_EQ(KorTurnParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &view), KOR_OK);
  EXPECT_EQ(view.total, 65u);
  EXPECT_EQ(view.method, KOR_TURN_METHOD_REQUEST);
  EXPECT_STREQ(view.name, "a");
  EXPECT_EQ(view.nameLength, 2u);
  EXPECT_STREQ(view.replyAddress, "1.2.3.4:5");
  EXPECT_EQ(view.replyAddressLength, 10u);
  EXPECT_EQ(Bytes(view.payload, view.payload + view.payloadLength), packet);
}

TEST(TurnDatagram, WriterRefusesTextsTheFieldsCannotHold) {
  KorSerializer* out = KorSerializerCreate();
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  EXPECT_GT(KorTurnWrite(5, 9, longest.c_str(), "h:1", nullptr, 0, out), 0);
  const uint32_t kept = out->length;
  EXPECT_EQ(KorTurnWrite(5, 9, tooLong.c_str(), "h:1", nullptr, 0, out), KOR_ERR_BAD_PACKET);
  EXPECT_EQ(KorTurnWrite(5, 9, "", "h:1", nullptr, 0, out), KOR_ERR_BAD_PACKET);
  EXPECT_EQ(KorTurnWrite(5, 9, "a", tooLong.c_str(), nullptr, 0, out), KOR_ERR_BAD_PACKET);
  EXPECT_EQ(KorTurnWrite(5, 9, nullptr, "h:1", nullptr, 0, out), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(out->length, kept);
  KorSerializerDestroy(out);
}

// Each row breaks one rule of a good reply datagram; the reader refuses it, and the head
// check refuses what it can see before anything is allocated.
TEST(TurnDatagram, ReaderRefusesLengthsThatDisagreeOrPassTheCaps) {
  const Bytes good = Datagram(KOR_TURN_METHOD_REPLY, 3, "obj", "10.0.0.1:7", Bytes(40, 1));
  // Offsets: len1 at 12, name at 16 (4 bytes), len2 at 20, reply address at 24 (11),
  // len3 at 35, payload at 39.
  const struct {
    const char* name;
    void (*change)(Bytes&);
    bool headRefuses;
  } rows[] = {
      {"total above the bytes", [](Bytes& b) { KorPutU32(b.data(), 80); }, false},
      {"total below the header", [](Bytes& b) { KorPutU32(b.data(), 20); }, true},
      {"total above the cap", [](Bytes& b) { KorPutU32(b.data(), KOR_TURN_DATAGRAM_MAX + 1); },
       true},
      {"name length 0", [](Bytes& b) { KorPutU32(b.data() + 12, 0); }, true},
      {"name length 257", [](Bytes& b) { KorPutU32(b.data() + 12, 257); }, true},
      {"name without its NUL", [](Bytes& b) { b[19] = 'x'; }, false},
      {"name with a NUL inside", [](Bytes& b) { b[17] = 0; }, false},
      {"address length 300", [](Bytes& b) { KorPutU32(b.data() + 20, 300); }, true},
      {"payload length one short", [](Bytes& b) { KorPutU32(b.data() + 35, 39); }, false},
      {"payload length huge", [](Bytes& b) { KorPutU32(b.data() + 35, 0xFFFFFFF0u); }, false},
  };
  KorTurnView view;
  ASSERT_EQ(KorTurnParse(good.data(), static_cast<uint32_t>(good.size()), &view), KOR_OK);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bad = good;
    row.change(bad);
    EXPECT_EQ(KorTurnParse(bad.data(), static_cast<uint32_t>(bad.size()), &view),
              KOR_ERR_BAD_PACKET);
    uint32_t total = 0;
    EXPECT_EQ(KorTurnCheckHead(bad.data(), static_cast<uint32_t>(bad.size()), &total) != KOR_OK,
              row.headRefuses);
  }
  EXPECT_EQ(KorTurnParse(good.data(), 23, &view), KOR_ERR_BAD_PACKET);
}

// ---- Relay servers. ----

TEST(TurnSelect, TheServerWhoseNetworkHoldsTheDestination) {
  KorTurnEndpoint first;
  std::snprintf(first.host, sizeof first.host, "192.168.1.10");
  first.prefix = 24;
  first.netmask = KorInetAddr("255.255.255.0");
  KorTurnEndpoint second;
  std::snprintf(second.host, sizeof second.host, "10.0.0.5");
  second.prefix = 8;
  second.netmask = KorInetAddr("255.0.0.0");
  const KorTurnEndpoint* both[] = {&first, &second};
  const struct {
    const char* host;
    int32_t index;
  } rows[] = {{"10.1.2.3", 1}, {"172.16.0.1", -1}, {"192.168.1.77", 0},
              {"192.168.2.1", -1}, {"0.0.0.0", -1}, {"nosuchinterface0", -1}};
  for (const auto& row : rows) {
    EXPECT_EQ(KorTurnSelectIndex(both, 2, row.host), row.index) << row.host;
  }
  // One server serves every destination.
  EXPECT_EQ(KorTurnSelectIndex(both, 1, "172.16.0.1"), 0);
  EXPECT_EQ(KorTurnSelectIndex(both, 0, "10.1.2.3"), -1);
}

TEST_F(TurnTest, AThirdServerAPortClashAndAnAddressOfNoHostAreRefused) {
  KorTurnServer* first = Server();
  ASSERT_NE(first, nullptr);
  const std::string taken = "127.0.0.1:" + std::to_string(Port(first));
  int32_t code = 0;
  // Two processes must not share one port (without SO_REUSEADDR the kernel refuses).
  EXPECT_EQ(Server(taken.c_str(), &code), nullptr);
  EXPECT_EQ(code, KOR_ERR_SOCKET);
  EXPECT_EQ(Server("0.0.0.0:7000", &code), nullptr);
  EXPECT_EQ(code, KOR_ERR_SOCKET);
  EXPECT_EQ(Server("127.0.0.1", &code), nullptr);
  EXPECT_EQ(code, KOR_ERR_FORMAT);
  EXPECT_EQ(KorTurnServerCount(), 1);
  ASSERT_NE(Server("127.0.0.1/8:0"), nullptr);
  EXPECT_EQ(Server("127.0.0.1:0", &code), nullptr);
  EXPECT_EQ(code, KOR_ERR_OVERFLOW);
  EXPECT_EQ(KorTurnServerCount(), 2);
}

TEST_F(TurnTest, StopWakesTheWaitersAndJoinsTheThread) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  int32_t waited = 1;
  std::thread waiter([&] { waited = KorTurnWaitRequest(server, kGuardMs); });
  // The waiter may or may not have begun; either way stop must end its wait.
  EXPECT_EQ(KorTurnStop(server), KOR_OK);
  waiter.join();
  EXPECT_EQ(waited, KOR_ERR_NOT_READY);
  EXPECT_FALSE(KorTurnServerStarted(server));
  // Started again, it takes requests again.
  ASSERT_EQ(KorTurnStart(server), KOR_OK);
  RawUdp peer;
  peer.SendTo(Port(server), Datagram(KOR_TURN_METHOD_REQUEST, 0, "x", "h:1", Bytes(30, 2)));
  EXPECT_EQ(KorTurnWaitRequest(server, kGuardMs), KOR_OK);
}

// ---- Dispatch of what arrives. ----

TEST_F(TurnTest, DatagramsThatCannotBeRoutedAreDroppedWithTheirLine) {
  const struct {
    const char* name;
    uint32_t method;
    const char* object;
    int32_t code;
    const char* line;
  } rows[] = {{"reply for a name without session", KOR_TURN_METHOD_REPLY, "ghost",
               KOR_ERR_NOT_FOUND, "Could not find session for ghost."},
              {"method 7", 7, "obj", KOR_ERR_INVALID_CALL_NAME, "Invalid request method 7."}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A server of its own: its drop lines are limited to one a second.
    KorTurnServer* server = Server();
    ASSERT_NE(server, nullptr);
    log_.Clear();
    const Bytes bytes = Datagram(row.method, 1, row.object, "127.0.0.1:9", Bytes(29, 0));
    auto* copy = static_cast<uint8_t*>(KorMalloc(nullptr, bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    EXPECT_EQ(KorTurnDispatch(server, copy, static_cast<uint32_t>(bytes.size()), "127.0.0.1", 9),
              row.code);
    EXPECT_EQ(log_.CountContaining(row.line), 1u);
    EXPECT_EQ(KorTurnWaitRequest(server, 0), KOR_ERR_RECEIVE_TIMEOUT);
    KorTurnServerDestroy(server);
    servers_.clear();
  }
}

TEST_F(TurnTest, DropLinesAreLimitedToOneASecond) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  for (int i = 0; i < 5; ++i) {
    uint8_t* junk = static_cast<uint8_t*>(KorCalloc(nullptr, 30, 1));
    EXPECT_EQ(KorTurnDispatch(server, junk, 30, "127.0.0.1", 9), KOR_ERR_BAD_PACKET);
  }
  // However slow the machine, five calls cannot log more than once per started second.
  EXPECT_LT(log_.CountContaining("Invalid relay datagram"), 5u);
  EXPECT_GE(log_.CountContaining("Invalid relay datagram"), 1u);
}

// ---- Calls through two relay servers: requests, replies, pieces. ----

TEST_F(TurnTest, ARequestAndA120000ByteReplyTravelWhole) {
  KorTurnServer* caller = Server();
  KorTurnServer* agent = Server();
  ASSERT_NE(caller, nullptr);
  ASSERT_NE(agent, nullptr);
  const KorNetworkRecord target =
      Record("remote", "127.0.0.1:" + std::to_string(Port(agent)));
  ASSERT_EQ(KorTurnLockSession("remote"), KOR_OK);
  const Bytes request = Pattern(60000);  // two pieces on the way there
  ASSERT_EQ(KorTurnSendRequest(caller, &target, request.data(),
                               static_cast<uint32_t>(request.size())),
            static_cast<int32_t>(request.size()));

  uint8_t head[4] = {};
  EXPECT_EQ(KorTurnPeekRequest(agent, head, sizeof head, kGuardMs), 4);
  EXPECT_EQ(Bytes(head, head + 4), Bytes(request.begin(), request.begin() + 4));
  KorTurnRequest* taken = nullptr;
  ASSERT_EQ(KorTurnReceiveRequest(agent, &taken, kGuardMs), KOR_OK);
  const KorTurnView* view = KorTurnRequestView(taken);
  EXPECT_STREQ(view->name, "remote");
  EXPECT_STREQ(view->replyAddress, "127.0.0.1:0");  // the caller's parameter as configured
  EXPECT_EQ(view->id, 0u);
  EXPECT_EQ(Bytes(view->payload, view->payload + view->payloadLength), request);

  const Bytes reply = Pattern(120000);  // three pieces of at most 50000
  EXPECT_EQ(KorTurnSendReply(agent, taken, reply.data(), static_cast<uint32_t>(reply.size())),
            static_cast<int32_t>(reply.size()));
  KorTurnRequestFree(taken);
  Bytes got(reply.size() + 10);
  EXPECT_EQ(KorTurnPeekReply("remote", got.data(), 4, kGuardMs), 4);
  EXPECT_EQ(KorTurnReceiveReply("remote", got.data(), static_cast<uint32_t>(got.size()),
                                kGuardMs),
            static_cast<int32_t>(reply.size()));
  got.resize(reply.size());
  EXPECT_EQ(got, reply);
  EXPECT_EQ(KorTurnUnlockSession("remote"), KOR_OK);
}

// A reply speaks for the target only from the address and port its request went to: any
// local process may bind another loopback address on the target's port. A record naming
// 0.0.0.0 reaches a listener on any address of this machine, which answers from its own:
// there a loopback address or an address of this machine on that port counts.
TEST_F(TurnTest, OnlyTheAddressAndPortTheRequestWentToSpeakForTheTarget) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  RawUdp target;  // 127.0.0.1 on the port every record names
  const struct {
    const char* name;
    const char* recordHost;
    const char* from;  // the reply's source address
    bool targetsPort;  // and the target's port, or one of its own
    bool counts;
  } kRows[] = {
      {"the record's address and port", "127.0.0.1", "127.0.0.1", true, true},
      {"another loopback address on the port", "127.0.0.1", "127.0.0.9", true, false},
      {"the record's address on another port", "127.0.0.1", "127.0.0.1", false, false},
      {"a record naming 127.0.0.9, answered from there", "127.0.0.9", "127.0.0.9", true, true},
      {"a record naming 127.0.0.9, answered from 127.0.0.1", "127.0.0.9", "127.0.0.1", true, false},
      {"0.0.0.0, answered from loopback on the port", "0.0.0.0", "127.0.0.1", true, true},
      {"0.0.0.0, another loopback address on the port", "0.0.0.0", "127.0.0.9", true, true},
      {"0.0.0.0, another port", "0.0.0.0", "127.0.0.1", false, false},
  };
  const Bytes packet(29, 3);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<RawUdp> own;
    if (std::strcmp(row.from, "127.0.0.1") != 0 || !row.targetsPort) {
      own = std::make_unique<RawUdp>(row.from, row.targetsPort ? target.port() : 0);
      ASSERT_TRUE(own->bound()) << row.from;
    }
    const RawUdp& sender = own != nullptr ? *own : target;
    const KorNetworkRecord record =
        Record("obj", std::string(row.recordHost) + ":" + std::to_string(target.port()));
    ASSERT_EQ(KorTurnLockSession("obj"), KOR_OK);
    ASSERT_EQ(KorTurnSendRequest(server, &record, packet.data(), 29), 29);
    sender.SendTo(Port(server), Datagram(KOR_TURN_METHOD_REPLY, 0, "obj", "x:1", Pattern(33)));
    uint8_t buffer[64];
    bool fromRequest = !row.counts;
    EXPECT_EQ(KorTurnReceiveReply("obj", buffer, sizeof buffer, kGuardMs, &fromRequest), 33);
    EXPECT_EQ(fromRequest, row.counts);
    EXPECT_EQ(KorTurnUnlockSession("obj"), KOR_OK);
  }
}

TEST_F(TurnTest, ReplyTooLongForTheBufferIsCutAndLogged) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(KorTurnLockSession("cut"), KOR_OK);
  RawUdp agent;
  agent.SendTo(Port(server), Datagram(KOR_TURN_METHOD_REPLY, 0, "cut", "x:1", Pattern(100)));
  uint8_t buffer[10];
  EXPECT_EQ(KorTurnReceiveReply("cut", buffer, sizeof buffer, kGuardMs), 10);
  EXPECT_EQ(Bytes(buffer, buffer + 10), Bytes(Pattern(10)));
  EXPECT_EQ(log_.CountContaining("Buffer too small. Truncating 100 -> 10."), 1u);
  EXPECT_EQ(KorTurnReceiveReply("nosession", buffer, sizeof buffer, 0), KOR_ERR_FAILURE);
  KorTurnUnlockSession("cut");
}

// Datagrams of other senders between the pieces of a long request leave it whole: a
// flood of junk or another caller's requests does not cost the call its first attempt.
TEST_F(TurnTest, PiecesOfARequestAreCollectedWhileOtherSendersComeBetween) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  const Bytes call = Pattern(200000);
  const Bytes big = Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", "x:1", call);
  const Bytes small = Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", "y:1", Pattern(40));
  const struct {
    const char* name;
    Bytes between;
    size_t requests;  // whole requests the other sender's datagrams make
  } rows[] = {{"junk", Bytes(24, 0xEE), 0}, {"another caller's requests", small, 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawUdp caller;
    RawUdp other;
    for (size_t at = 0; at < big.size(); at += KOR_TURN_PIECE) {
      caller.SendTo(Port(server), big.data() + at, std::min<size_t>(KOR_TURN_PIECE, big.size() - at));
      other.SendTo(Port(server), row.between);
      WaitRead(server);
    }
    // The requests in the order their last datagram came: the long one and the others.
    size_t others = 0;
    Bytes whole;
    for (size_t i = 0; i < row.requests + 1; ++i) {
      KorTurnRequest* taken = nullptr;
      ASSERT_EQ(KorTurnReceiveRequest(server, &taken, kGuardMs), KOR_OK);
      const KorTurnView* view = KorTurnRequestView(taken);
      if (view->payloadLength == call.size()) {
        whole.assign(view->payload, view->payload + view->payloadLength);
      } else {
        ++others;
      }
      KorTurnRequestFree(taken);
    }
    EXPECT_EQ(whole, call);
    EXPECT_EQ(others, row.requests);
    // Nothing else became a request; a datagram sent after the rest shows they were read.
    other.SendTo(Port(server), small);
    KorTurnRequest* last = nullptr;
    ASSERT_EQ(KorTurnReceiveRequest(server, &last, kGuardMs), KOR_OK);
    EXPECT_EQ(KorTurnRequestView(last)->payloadLength, 40u);
    KorTurnRequestFree(last);
    EXPECT_EQ(KorTurnWaitRequest(server, 0), KOR_ERR_RECEIVE_TIMEOUT);
  }
  EXPECT_EQ(log_.CountContaining("does not match packet size"), 0u);
}

// Flooding and the clock: the clock stands still unless the test moves it.
class ClockedTurnTest : public TurnTest {
 protected:
  void SetUp() override { KorClockUseVirtual(50000000); }
  void TearDown() override {
    TurnTest::TearDown();
    KorClockUseReal();
  }
};

// Senders whose datagrams are collected at once are bounded; one whose next piece is late
// no longer counts, so the bound does not keep a later sender out for good.
TEST_F(ClockedTurnTest, CollectionsAreBoundedAndLateOnesGiveWay) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  const Bytes call = Pattern(120000);
  const Bytes big = Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", "x:1", call);
  std::vector<std::unique_ptr<RawUdp>> senders;
  for (uint32_t i = 0; i <= KOR_TURN_COLLECTIONS_MAX; ++i) {
    senders.push_back(std::make_unique<RawUdp>());
    senders.back()->SendTo(Port(server), big.data(), KOR_TURN_PIECE);
    WaitRead(server);
  }
  // The one past the bound was refused with a line.
  for (int i = 0; i < kGuardMs && log_.CountContaining("Too many datagrams in pieces") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(log_.CountContaining("Too many datagrams in pieces"), 1u);
  // The first sender's collection is still open and finishes.
  senders[0]->SendTo(Port(server), big.data() + KOR_TURN_PIECE, KOR_TURN_PIECE);
  WaitRead(server);
  senders[0]->SendTo(Port(server), big.data() + 2 * KOR_TURN_PIECE, big.size() - 2 * KOR_TURN_PIECE);
  KorTurnRequest* taken = nullptr;
  ASSERT_EQ(KorTurnReceiveRequest(server, &taken, kGuardMs), KOR_OK);
  EXPECT_EQ(KorTurnRequestView(taken)->payloadLength, call.size());
  KorTurnRequestFree(taken);
  // Once the others are late, a new sender's whole datagram is collected.
  KorClockAdvance(KOR_TURN_PIECE_WAIT_MS);
  RawUdp late;
  for (size_t at = 0; at < big.size(); at += KOR_TURN_PIECE) {
    late.SendTo(Port(server), big.data() + at, std::min<size_t>(KOR_TURN_PIECE, big.size() - at));
    WaitRead(server);
  }
  ASSERT_EQ(KorTurnReceiveRequest(server, &taken, kGuardMs), KOR_OK);
  EXPECT_EQ(Bytes(KorTurnRequestView(taken)->payload,
                  KorTurnRequestView(taken)->payload + KorTurnRequestView(taken)->payloadLength),
            call);
  KorTurnRequestFree(taken);
}

// An address that floods the collections from many ports keeps only its share once others
// come: when every collection is taken, an address that holds more than the newcomer's
// gives way. A caller's long request then arrives whole on its first sending.
TEST_F(ClockedTurnTest, OneAddressHoldsOnlyItsShareOfTheCollections) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  const Bytes flood = Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", "x:1", Pattern(1000000));
  std::vector<std::unique_ptr<RawUdp>> holders;
  const auto hold = [&](const char* host, int ports) {
    for (int i = 0; i < ports; ++i) {
      holders.push_back(std::make_unique<RawUdp>(host));
      holders.back()->SendTo(Port(server), flood.data(), KOR_TURN_PIECE);
      WaitRead(server);
    }
  };
  hold("127.0.0.1", 16);
  hold("127.0.0.3", 2);
  hold("127.0.0.4", 2);
  // Three callers whose requests of 200 KB are in pieces at once; the third comes when
  // every collection is taken.
  const Bytes call = Pattern(200000);
  std::vector<Bytes> requests;
  std::vector<std::unique_ptr<RawUdp>> callers;
  for (const char* host : {"127.0.0.5", "127.0.0.6", "127.0.0.2"}) {
    requests.push_back(Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", host, call));
    callers.push_back(std::make_unique<RawUdp>(host));
  }
  for (size_t at = 0; at < requests[0].size(); at += KOR_TURN_PIECE) {
    for (size_t i = 0; i < callers.size(); ++i) {
      callers[i]->SendTo(Port(server), requests[i].data() + at,
                         std::min<size_t>(KOR_TURN_PIECE, requests[i].size() - at));
      WaitRead(server);
    }
  }
  std::vector<std::string> arrived;
  for (size_t i = 0; i < callers.size(); ++i) {
    KorTurnRequest* taken = nullptr;
    ASSERT_EQ(KorTurnReceiveRequest(server, &taken, 0), KOR_OK);
    const KorTurnView* view = KorTurnRequestView(taken);
    EXPECT_EQ(Bytes(view->payload, view->payload + view->payloadLength), call);
    arrived.push_back(view->replyAddress);
    KorTurnRequestFree(taken);
  }
  EXPECT_EQ(arrived, (std::vector<std::string>{"127.0.0.5", "127.0.0.6", "127.0.0.2"}));
  EXPECT_EQ(KorTurnWaitRequest(server, 0), KOR_ERR_RECEIVE_TIMEOUT);
}

// Senders on one address (processes of one machine, or behind one NAT address) take free
// collections whatever their address holds; only a full table makes an address give way,
// and then the one that holds the most, with its collection that has waited longest.
TEST_F(ClockedTurnTest, SendersOfOneAddressTakeFreeCollections) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  const struct {
    const char* name;
    std::vector<const char*> hosts;  // one sender each, in the order of their first piece
    std::vector<size_t> arrive;      // the senders whose request arrives whole
  } rows[] = {
      {"three on one address while slots are free",
       {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
       {0, 1, 2}},
      {"one address fills the table, a newcomer from another gets in",
       {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1",
        "127.0.0.1", "127.0.0.1", "127.0.0.2"},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"the address that holds the most gets no further one",
       {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1",
        "127.0.0.2", "127.0.0.2", "127.0.0.1"},
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"an address with several senders beside a flood",
       {"127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1",
        "127.0.0.1", "127.0.0.1", "127.0.0.2"},
       {0, 2, 3, 4, 5, 6, 7, 8}},
  };
  const Bytes call = Pattern(120000);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::unique_ptr<RawUdp>> senders;
    std::vector<Bytes> requests;
    for (size_t i = 0; i < row.hosts.size(); ++i) {
      senders.push_back(std::make_unique<RawUdp>(row.hosts[i]));
      requests.push_back(
          Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", std::to_string(i).c_str(), call));
    }
    // Piece by piece, every sender in turn; the clock moves between first pieces so that
    // the one that has waited longest is plain.
    for (size_t at = 0; at < requests[0].size(); at += KOR_TURN_PIECE) {
      for (size_t i = 0; i < senders.size(); ++i) {
        senders[i]->SendTo(Port(server), requests[i].data() + at,
                           std::min<size_t>(KOR_TURN_PIECE, requests[i].size() - at));
        WaitRead(server);
        KorClockAdvance(1);
      }
    }
    // A whole request sent last comes after every request the pieces made.
    RawUdp last("127.0.0.9");
    last.SendTo(Port(server), Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", "last", Pattern(40)));
    std::vector<size_t> arrived;
    for (;;) {
      KorTurnRequest* taken = nullptr;
      ASSERT_EQ(KorTurnReceiveRequest(server, &taken, kGuardMs), KOR_OK);
      const KorTurnView* view = KorTurnRequestView(taken);
      const std::string from = view->replyAddress;
      if (from != "last") {
        EXPECT_EQ(Bytes(view->payload, view->payload + view->payloadLength), call);
        arrived.push_back(std::stoul(from));
      }
      KorTurnRequestFree(taken);
      if (from == "last") break;
    }
    EXPECT_EQ(arrived, row.arrive);
    // What is left open expires before the next row.
    KorClockAdvance(KOR_TURN_PIECE_WAIT_MS);
  }
}

// A queue at its bound turns full and back with every request taken; its lines follow at
// most once a second, and the last one says how it stands.
TEST_F(ClockedTurnTest, AQueueThatFlapsAtItsBoundLogsOneLineASecond) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  const Bytes request = Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", "x:1", Bytes(29, 1));
  const auto dispatch = [&] {
    auto* copy = static_cast<uint8_t*>(KorMalloc(nullptr, request.size()));
    std::memcpy(copy, request.data(), request.size());
    return KorTurnDispatch(server, copy, static_cast<uint32_t>(request.size()), "127.0.0.1", 9);
  };
  const auto takeOne = [&] {
    KorTurnRequest* taken = nullptr;
    ASSERT_EQ(KorTurnReceiveRequest(server, &taken, 0), KOR_OK);
    KorTurnRequestFree(taken);
  };
  int queued = 0;
  while (dispatch() == KOR_OK && queued < 100000) ++queued;
  ASSERT_LT(queued, 100000);
  for (int i = 0; i < 10000; ++i) {
    takeOne();
    ASSERT_EQ(dispatch(), KOR_OK);
    ASSERT_EQ(dispatch(), KOR_ERR_OVERFLOW);
  }
  EXPECT_EQ(log_.CountContaining("TURN request queue full; requests are dropped."), 1u);
  EXPECT_EQ(log_.CountContaining("TURN request queue"), 1u);
  KorClockAdvance(1000);
  takeOne();
  ASSERT_EQ(dispatch(), KOR_OK);
  EXPECT_EQ(log_.CountContaining("TURN request queue takes requests again. (20000 changes left out)"),
            1u);
  EXPECT_EQ(log_.CountContaining("TURN request queue"), 2u);
}

// ---- The send slot and the call lock. ----

TEST_F(TurnTest, ASecondRequestWhileTheFirstWaitsTimesOutThenTheSlotIsFreed) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  RawUdp silent;
  const KorNetworkRecord target = Record("slow", silent.address());
  const Bytes packet(29, 3);
  EXPECT_EQ(KorTurnSendRequest(server, &target, packet.data(), 29), KOR_ERR_NO_MEMORY)
      << "no session before the call lock made one";
  ASSERT_EQ(KorTurnLockSession("slow"), KOR_OK);
  ASSERT_EQ(KorTurnSendRequest(server, &target, packet.data(), 29), 29);
  // "SessionTimeout" (300 without a runtime) milliseconds, then -14.
  EXPECT_EQ(KorTurnSendRequest(server, &target, packet.data(), 29), KOR_ERR_TIMEOUT);
  // A reply wait that gives up frees the slot.
  uint8_t buffer[4];
  EXPECT_EQ(KorTurnPeekReply("slow", buffer, 4, 0), KOR_ERR_RECEIVE_TIMEOUT);
  EXPECT_EQ(KorTurnSendRequest(server, &target, packet.data(), 29), 29);
  EXPECT_EQ(silent.Receive().size(), 24u + 5 + 12 + 29);
  KorTurnUnlockSession("slow");
}

// Calls to one object take turns: a call waits for the one before it at most
// "SessionTimeout" milliseconds (300 without a runtime), then its lock fails (the remote
// call answers -63); once the first lets the lock go, the next takes it. The wait is never
// shorter than the time-out, and a first call that never lets go keeps it no longer than
// the guard.
TEST_F(TurnTest, ACallWaitsForTheCallBeforeItAtMostTheSessionTimeOut) {
  ASSERT_NE(Server(), nullptr);
  const KorNetworkRecord target = Record("obj", "127.0.0.1:5000");
  std::unique_ptr<QniClient> first(KorUdpClientCreate(&target));
  std::unique_ptr<QniClient> second(KorUdpClientCreate(&target));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->lockCalls(), KOR_OK);
  const auto asked = std::chrono::steady_clock::now();
  std::future<int32_t> waited = std::async(std::launch::async, [&] { return second->lockCalls(); });
  const bool ended =
      waited.wait_for(std::chrono::milliseconds(kGuardMs)) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - asked;
  first->unlockCalls();  // ends a wait without bound
  EXPECT_TRUE(ended);
  const int32_t rc = waited.get();
  EXPECT_EQ(rc, KOR_ERR_TIMEOUT);
  if (rc == KOR_OK) second->unlockCalls();
  EXPECT_GE(took, std::chrono::milliseconds(KorTurnSessionWaitMs()));
  ASSERT_EQ(second->lockCalls(), KOR_OK);
  second->unlockCalls();
}

// Calls waiting for the lock get it in the order they asked for it. Each asks once the
// one before it is known to wait.
TEST_F(TurnTest, TheCallLockGoesToWaitingCallsInTheOrderTheyAsked) {
  ASSERT_EQ(KorTurnLockSession("obj"), KOR_OK);
  constexpr int kCalls = 5;
  std::mutex mutex;
  std::vector<int> turns;
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&, i] {
      if (KorTurnLockSession("obj") != KOR_OK) return;  // no limit
      {
        std::lock_guard<std::mutex> lock(mutex);
        turns.push_back(i);
      }
      KorTurnUnlockSession("obj");
    });
    const bool queued = testsupport::WaitUntil(
        [&] { return KorTurnCallsWaiting("obj") == i + 1; }, std::chrono::milliseconds(kGuardMs));
    EXPECT_TRUE(queued) << "call " << i;
    if (!queued) break;
  }
  EXPECT_EQ(KorTurnUnlockSession("obj"), KOR_OK);
  for (std::thread& call : calls) call.join();
  std::vector<int> asked(calls.size());
  for (size_t i = 0; i < asked.size(); ++i) asked[i] = static_cast<int>(i);
  EXPECT_EQ(turns, asked);
  EXPECT_EQ(KorTurnCallsWaiting("obj"), 0);
}

// A client cut from another thread (a stop) stops waiting at once, also without a bound:
// for the call lock, and holding it, for a reply. Nothing goes out from it afterwards.
TEST_F(TurnTest, ACutClientStopsWaitingForTheCallLockAndForAReply) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  RawUdp silent;
  const KorNetworkRecord target = Record("obj", silent.address());
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "holding the lock, waiting for a reply" : "waiting for the lock");
    std::unique_ptr<QniClient> first(KorUdpClientCreate(&target));
    std::unique_ptr<QniClient> cut(KorUdpClientCreate(&target));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(cut, nullptr);
    cut->callLockWaitMs = -1;
    cut->responseTimeoutMs = -1;
    ASSERT_EQ((holding ? cut : first)->lockCalls(), KOR_OK);
    std::future<int32_t> waited = std::async(std::launch::async, [&] {
      uint8_t head[4];
      return holding ? cut->peek(head, sizeof head) : cut->lockCalls();
    });
    cut->shutdown();
    const bool ended =
        waited.wait_for(std::chrono::milliseconds(kGuardMs)) == std::future_status::ready;
    if (!ended) {
      // Ends the waits a cut left standing.
      first->unlockCalls();
      RawUdp().SendTo(Port(server), Datagram(KOR_TURN_METHOD_REPLY, 0, "obj", "x:1", Pattern(40)));
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(waited.get(), holding ? KOR_ERR_RECEIVE : KOR_ERR_LOCK);
    EXPECT_EQ(cut->connect(), KOR_ERR_CONNECT);
    const Bytes packet(29, 3);
    EXPECT_EQ(cut->send(packet.data(), 29), KOR_ERR_SEND);
    (holding ? cut : first)->unlockCalls();
  }
  EXPECT_TRUE(silent.Idle());
}

TEST_F(TurnTest, TakingTheCallLockDropsRepliesLeftFromEarlierCalls) {
  KorTurnServer* server = Server();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(KorTurnLockSession("obj"), KOR_OK);
  RawUdp agent;
  agent.SendTo(Port(server), Datagram(KOR_TURN_METHOD_REPLY, 0, "obj", "x:1", Pattern(33)));
  uint8_t buffer[4];
  ASSERT_EQ(KorTurnPeekReply("obj", buffer, 4, kGuardMs), 4);  // queued, left unread
  ASSERT_EQ(KorTurnUnlockSession("obj"), KOR_OK);
  ASSERT_EQ(KorTurnLockSession("obj"), KOR_OK);
  EXPECT_EQ(KorTurnPeekReply("obj", buffer, 4, 0), KOR_ERR_RECEIVE_TIMEOUT);
  EXPECT_EQ(KorTurnUnlockSession("obj"), KOR_OK);
  EXPECT_EQ(KorTurnUnlockSession("obj"), KOR_ERR_FAILURE);  // not locked
}

// ---- The transport over the relay. ----

TEST_F(TurnTest, ARelayConnectionServesOneRequestAndEnds) {
  registerCpl(KOR_NETWORK_UDP, KorUdpCpl());
  QniServer* server = QniCreateServer(KOR_NETWORK_UDP, "127.0.0.1:0");
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->listen(), KOR_OK);
  char address[64];
  const std::string text = server->getAddress(address, sizeof address);
  const uint16_t port = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
  RawUdp caller;
  const Bytes request = Pattern(64);
  caller.SendTo(port, Datagram(KOR_TURN_METHOD_REQUEST, 0, "obj", "10.9.9.9:1", request));
  QniConnection* connection = server->accept();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->sharedSocket, 1);
  EXPECT_EQ(connection->networkType, KOR_NETWORK_UDP);
  uint8_t head[4];
  EXPECT_EQ(connection->peek(head, 4), 4);
  Bytes whole(64);
  EXPECT_EQ(connection->receive(whole.data(), 64), 64);
  EXPECT_EQ(whole, request);
  const Bytes reply = Pattern(33);
  EXPECT_EQ(connection->send(reply.data(), 33), 33);
  // Answered: the connection is over, whichever server model serves it.
  EXPECT_FALSE(connection->isConnected());
  EXPECT_EQ(connection->peek(head, 4), 0);
  // The reply went to the datagram's source, not to the address in field 2.
  const Bytes got = caller.Receive();
  KorTurnView view;
  ASSERT_EQ(KorTurnParse(got.data(), static_cast<uint32_t>(got.size()), &view), KOR_OK);
  EXPECT_EQ(view.method, KOR_TURN_METHOD_REPLY);
  EXPECT_STREQ(view.name, "obj");
  EXPECT_STREQ(view.replyAddress, "10.9.9.9:1");
  EXPECT_EQ(Bytes(view.payload, view.payload + view.payloadLength), reply);
  delete connection;

  // Close from another thread ends a waiting accept.
  QniConnection* none = reinterpret_cast<QniConnection*>(1);
  std::thread acceptor([&] { none = server->accept(); });
  server->close();
  acceptor.join();
  EXPECT_EQ(none, nullptr);
  delete server;
  EXPECT_EQ(KorTurnServerCount(), 0);
}

TEST_F(TurnTest, ClientsNeedARelayServerThatReachesTheirDestination) {
  const KorNetworkRecord target = Record("obj", "127.0.0.1:5000");
  EXPECT_EQ(KorUdpClientCreate(&target), nullptr);  // no relay server in this process
  ASSERT_NE(Server(), nullptr);
  QniClient* client = KorUdpClientCreate(&target);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->serialCall, 1);
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(client->connect(), KOR_OK);
  EXPECT_TRUE(client->isConnected());
  client->close();
  EXPECT_FALSE(client->isConnected());
  delete client;
  const KorNetworkRecord bad = Record("obj", "127.0.0.1");
  EXPECT_EQ(KorUdpClientCreate(&bad), nullptr);
}

}  // namespace
