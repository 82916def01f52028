// Remote calls between two processes on loopback: `korpeer serve` in one folder, `korpeer
// call` (or raw sockets of this test) in another, sharing one secrets file and one key
// file. Time-outs are generous except in the rows about one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/name/broadcast_body.h"
#include "kor/src/name/name_reconfig.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/transport/udp/turn.h"
#include "kor/src/util/kor_serializer.h"
#include "tests/support/free_port.h"
#include "tests/support/kor_peer.h"
#include "tests/support/self_namespace.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::PeerSite;

size_t CountContaining(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// ---- A raw TCP connection of the test. ----

class RawConnection {
 public:
  explicit RawConnection(const std::string& address) {
    const size_t colon = address.rfind(':');
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  bool Send(const std::vector<uint8_t>& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // One whole packet, or empty when the peer closed or nothing came in time.
  std::vector<uint8_t> ReceivePacket() {
    std::vector<uint8_t> head = Read(4);
    if (head.size() != 4) return {};
    const uint32_t length = KorGetU32(head.data());
    if (length < 4 || length > KOR_PACKET_MAX) return {};
    std::vector<uint8_t> rest = Read(length - 4);
    if (rest.size() != length - 4) return {};
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }

 private:
  std::vector<uint8_t> Read(size_t n) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < n) {
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, 30000) <= 0) break;
      uint8_t buffer[4096];
      const ssize_t got = recv(fd_, buffer, std::min(sizeof(buffer), n - bytes.size()), 0);
      if (got <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }

  int fd_ = -1;
};

// A request with cipher "None", no CMAC, no dynamic cipher: body = call path and the
// in-values as they stand.
std::vector<uint8_t> PlainRequest(const char* object, const char* method, uint32_t session,
                                  uint32_t sequence, const KorTypeId* inTypes = nullptr,
                                  std::vector<KorValue> in = {}) {
  KorSerializer* body = KorSerializerCreate();
  const int32_t callWord = KorPacketWriteCallPath(body, object, method);
  if (inTypes != nullptr) KorMarshalIn(body, inTypes, in);
  uint32_t bodyLength = 0;
  const uint8_t* bodyBytes = KorSerializerTake(body, &bodyLength);
  KorPacketParts parts;
  parts.type = KOR_PACKET_REQUEST;
  parts.sessionId = session;
  parts.clock = 0x01020304;
  parts.sequence = sequence;
  parts.callWord = static_cast<uint32_t>(callWord);
  parts.body = {bodyBytes, bodyLength};
  parts.keyItems = true;
  KorSerializer* writer = KorSerializerCreate();
  std::vector<uint8_t> packet;
  if (KorPacketWrite(parts, writer) > 0) {
    uint32_t size = 0;
    const uint8_t* bytes = KorSerializerTake(writer, &size);
    packet.assign(bytes, bytes + size);
  }
  KorSerializerDestroy(writer);
  KorSerializerDestroy(body);
  return packet;
}

int32_t ResultWord(const std::vector<uint8_t>& reply) {
  return reply.size() >= 28 ? static_cast<int32_t>(KorGetU32(reply.data() + 24)) : 1;
}

uint32_t SessionOf(const std::vector<uint8_t>& reply) {
  return reply.size() >= 28 ? KorGetU32(reply.data() + 8) : KOR_SESSION_NONE;
}

// Settings of the plain raw-socket rows: nothing is encrypted or signed.
void Plain(PeerSite& site) {
  site.Set("EnableEncryption", "0");
  site.Set("EnableCMAC", "0");
}

class KorpeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site_.ok()) << site_.error(); }
  void Start() { ASSERT_TRUE(site_.StartServer()) << site_.error(); }
  void TearDown() override {
    if (site_.ServerRunning()) {
      const double ms = site_.StopServer();
      EXPECT_GE(ms, 0) << "the server did not stop cleanly:\n" << site_.ServerLog();
    }
  }

  PeerSite site_;
};

// The remote-call rows that go through `korpeer call` run over both network types: TCP
// connections and the UDP request relay.
class KorpeerCallTest : public KorpeerTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    KorpeerTest::SetUp();
    site_.UseNetwork(GetParam());
  }
  // Over "udp" the server's error reply counts only once the caller's response time-out
  // has passed without a reply that proves itself (anyone can send one): rows that meet
  // error replies wait for a shorter one there, still far longer than a reply takes.
  void MeetsErrorReplies() {
    if (GetParam() == "udp") site_.SetCaller("ResponseTimeout", "5000");
  }
};

INSTANTIATE_TEST_SUITE_P(Networks, KorpeerCallTest, ::testing::Values("tcp", "udp"),
                         [](const ::testing::TestParamInfo<std::string>& row) {
                           return row.param;
                         });

// ---- Values. ----

// The string every echo row sends.
const char kEchoText[] = "h\xc3\xa9llo w";

// What `call echo` with EchoArguments() prints; the result is the server's run count.
std::vector<std::string> EchoedLines(int runs) {
  std::vector<std::string> lines = {"result " + std::to_string(runs)};
  const std::vector<std::string> outs = testsupport::EveryWireTypeOutLines(kEchoText);
  lines.insert(lines.end(), outs.begin(), outs.end());
  return lines;
}

std::vector<std::string> EchoArguments() { return testsupport::EveryWireTypeArguments(kEchoText); }

TEST_P(KorpeerCallTest, EveryWireTypeComesBackUnchanged) {
  site_.Set("ChallengeResponse", "1");
  site_.Set("DynamicCipher", "1");
  site_.Set("AlgorithmList", "AES-128,AES-256");
  Start();
  const PeerSite::CallResult call = site_.Call("echo", EchoArguments());
  ASSERT_EQ(call.exitCode, 0) << Joined(call.lines) << call.log;
  EXPECT_EQ(call.lines, EchoedLines(1)) << call.log;
}

// ---- Time-outs and retries. ----

// A listener that accepts and never answers; over "udp" a socket that reads nothing.
class SilentListener {
 public:
  explicit SilentListener(const std::string& network = "tcp") {
    const bool udp = network == "udp";
    fd_ = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (!udp) listen(fd_, 8);
  }
  ~SilentListener() { close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_P(KorpeerCallTest, SilentServerGetsEveryRetryThenReceiveTimeout) {
  SilentListener silent(GetParam());
  site_.SetCaller("ResponseTimeout", "200");
  site_.SetCaller("MaxRequestRetries", "3");
  Start();
  site_.PointCallerAt(silent.address());
  const PeerSite::CallResult call = site_.Call("ping", {});
  EXPECT_EQ(Joined(call.lines), "error -38\n") << call.log;
  EXPECT_EQ(CountContaining(call.log, "remote call error -38. retry("), 3u) << call.log;
  EXPECT_EQ(CountContaining(call.log, "retry(3/3)"), 1u) << call.log;
}

// Also where the caller's record names 0.0.0.0: the server answers from its own address.
TEST_P(KorpeerCallTest, RestartedServerIsMetWithAResetAndAnUncountedAttempt) {
  site_.Set("ChallengeResponse", "1");
  MeetsErrorReplies();
  Start();
  const std::string port = site_.address().substr(site_.address().rfind(':'));
  for (const char* host : {"", "0.0.0.0"}) {
    SCOPED_TRACE(*host != 0 ? host : "the server's address");
    // A restart writes the server's address into the caller's folder again; the running
    // caller keeps the record it read.
    if (*host != 0) site_.PointCallerAt(host + port);
    const PeerSite::CallResult call = site_.Call("ping", {}, {"--repeat", "2"}, [&](int) {
      site_.StopServer();
      ASSERT_TRUE(site_.StartServer()) << site_.error();
    });
    EXPECT_EQ(Joined(call.lines), "result 0\nresult 0\n") << call.log;
    EXPECT_EQ(CountContaining(call.log, "retry("), 0u) << call.log;
  }
  EXPECT_GE(CountContaining(site_.ServerLog(), "Session not found"), 2u) << site_.ServerLog();
}

// A UDP relay on 127.0.0.1 in front of a "udp" server that holds each of the server's
// error replies holdMs before it passes it on, as a slow link or a busy server makes them
// late; everything else passes at once. What the server sends goes to whoever last sent
// through the relay, from the relay's own port, so the caller sees it come from where its
// request went.
class ErrorReplyDelay {
 public:
  ErrorReplyDelay(const std::string& server, int holdMs) : hold_(holdMs) {
    const size_t colon = server.rfind(':');
    server_.sin_family = AF_INET;
    server_.sin_port = htons(static_cast<uint16_t>(std::stoi(server.substr(colon + 1))));
    inet_pton(AF_INET, server.substr(0, colon).c_str(), &server_.sin_addr);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof own;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&own), size), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &size), 0);
    port_ = ntohs(own.sin_port);
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~ErrorReplyDelay() {
    const char byte = 1;
    EXPECT_EQ(write(stop_[1], &byte, 1), 1);
    thread_.join();
    for (int fd : {fd_, stop_[0], stop_[1]}) close(fd);
  }
  ErrorReplyDelay(const ErrorReplyDelay&) = delete;
  ErrorReplyDelay& operator=(const ErrorReplyDelay&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  struct Held {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
    sockaddr_in to{};
  };

  static bool ErrorReply(const uint8_t* bytes, size_t length) {
    KorTurnView view;
    return KorTurnParse(bytes, static_cast<uint32_t>(length), &view) == KOR_OK &&
           view.method == KOR_TURN_METHOD_REPLY && view.payloadLength >= KOR_PACKET_MIN &&
           static_cast<int32_t>(KorGetU32(view.payload + 24)) < 0;
  }

  void Send(const uint8_t* bytes, size_t length, const sockaddr_in& to) {
    sendto(fd_, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void Run() {
    std::deque<Held> held;  // in arrival order, which is the order they fall due
    sockaddr_in caller{};
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      while (!held.empty() && held.front().due <= now) {
        Send(held.front().bytes.data(), held.front().bytes.size(), held.front().to);
        held.pop_front();
      }
      int wait = -1;
      if (!held.empty()) {
        wait = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(held.front().due - now).count());
      }
      pollfd fds[2] = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      if (poll(fds, 2, wait) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents == 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) continue;
      const auto length = static_cast<size_t>(n);
      const bool fromServer = from.sin_addr.s_addr == server_.sin_addr.s_addr &&
                              from.sin_port == server_.sin_port;
      if (!fromServer) {
        caller = from;
        Send(buffer.data(), length, server_);
      } else if (!ErrorReply(buffer.data(), length)) {
        Send(buffer.data(), length, caller);
      } else {
        held.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_),
                        std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), caller});
      }
    }
  }

  int hold_ = 0;
  sockaddr_in server_{};
  int fd_ = -1;
  uint16_t port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// The server restarts between two calls, and its -41 reaches the caller after more than
// half the caller's response time-out. The caller confirms it (the same request once
// more, whose -41 is as late) and opens a new session in that attempt, with retries or
// without. Each exchange leaves 1.9 s of its 4 s time-out to spare; a confirmation held to
// the first send's deadline misses it by 0.2 s at least, however fast the machine.
TEST(KorpeerSlowErrorReplies, ARestartedServerIsMetWithANewSessionInTheSameAttempt) {
  constexpr int kHoldMs = 2100;
  for (const char* retries : {"0", "3"}) {
    SCOPED_TRACE(std::string("MaxRequestRetries=") + retries);
    PeerSite site;
    ASSERT_TRUE(site.ok()) << site.error();
    site.UseNetwork("udp");
    // With the handshake a server that does not know a session answers -41 (without it,
    // it would open a new one).
    site.Set("ChallengeResponse", "1");
    site.SetCaller("ResponseTimeout", "4000");
    site.SetCaller("MaxRequestRetries", retries);
    ASSERT_TRUE(site.StartServer()) << site.error();
    ErrorReplyDelay link(site.address(), kHoldMs);
    site.PointCallerAt(link.address());
    const PeerSite::CallResult call =
        site.Call("ping", {}, {"--repeat", "2"}, [&](int answers) {
          if (answers != 1) return;
          site.StopServer();
          ASSERT_TRUE(site.StartServer()) << site.error();  // on the same port
          site.PointCallerAt(link.address());
        });
    EXPECT_EQ(Joined(call.lines), "result 0\nresult 0\n") << call.log;
    EXPECT_EQ(CountContaining(call.log, "retry("), 0u) << call.log;
    EXPECT_NE(site.ServerLog().find("Session not found"), std::string::npos) << site.ServerLog();
    EXPECT_GE(site.StopServer(), 0) << site.ServerLog();
  }
}

// The method outlasts the caller's time-out, so its retries arrive (on new connections
// over "tcp") while the first request still holds the session. The retries go on far
// longer than the method runs, on a loaded machine too (30 s): whichever retry is
// waiting when it ends gets the kept reply.
// The handshake (on as shipped) makes the session before the call: without it, every
// retry of a first call would start a session of its own.
TEST_P(KorpeerCallTest, ASlowCallIsAnsweredOnItsRetryAndRunsOnce) {
  site_.Set("ChallengeResponse", "1");
  site_.SetCaller("ResponseTimeout", "300");
  site_.SetCaller("MaxRequestRetries", "100");
  Start();
  const PeerSite::CallResult call = site_.Call("sleep", {"i32:1000"});
  EXPECT_EQ(Joined(call.lines), "result 0\n") << call.log << site_.ServerLog();
  EXPECT_GE(CountContaining(call.log, "retry("), 1u) << "the call never outlasted its time-out";
  const PeerSite::CallResult runs = site_.Call("runs", {"out:u32"});
  EXPECT_EQ(Joined(runs.lines), "result 0\nout 0 u32 1\n") << runs.log;
}

// Error replies sent to the caller's relay port by a third process while the server works
// on the call: from another address, from the server's own address on another port, and
// from another loopback address on the server's port (any local process may bind it). The
// call is answered by the server and runs once. The handshake gives the call a session,
// whose loss a -41 would claim.
TEST_F(KorpeerTest, ForgedErrorRepliesNeitherFailAUdpCallNorRunItAgain) {
  site_.UseNetwork("udp");
  site_.Set("ChallengeResponse", "1");
  const uint16_t relayPort = testsupport::FreeLoopbackPort(SOCK_DGRAM);
  ASSERT_NE(relayPort, 0);
  site_.SetCaller("NetworkParam", "127.0.0.1:" + std::to_string(relayPort));
  Start();
  const auto serverPort =
      static_cast<uint16_t>(std::stoi(site_.address().substr(site_.address().rfind(':') + 1)));
  const struct {
    const char* name;
    const char* from;
    bool serversPort;
    int32_t code;
  } kRows[] = {
      {"session lost from another address", "127.0.0.7", false, -41},
      {"tag mismatch from the server's address", "127.0.0.1", false, -58},
      {"session lost from another loopback address on the server's port", "127.0.0.9", true, -41},
      {"tag mismatch from another loopback address on the server's port", "127.0.0.9", true, -58},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    testsupport::ReplyForger forger(row.from, row.serversPort ? serverPort : 0, relayPort,
                                    row.code);
    ASSERT_EQ(forger.error(), "");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return forger.rounds() > 0; },
                                       std::chrono::seconds(30)));
    const PeerSite::CallResult call = site_.Call("sleep", {"i32:1000"});
    EXPECT_EQ(Joined(call.lines), "result 0\n") << call.log << site_.ServerLog();
    EXPECT_EQ(CountContaining(call.log, "retry("), 0u) << call.log;
  }
  const PeerSite::CallResult runs = site_.Call("runs", {"out:u32"});
  EXPECT_EQ(Joined(runs.lines), "result 0\nout 0 u32 " + std::to_string(std::size(kRows)) + "\n")
      << runs.log;
}

TEST_F(KorpeerTest, ARepeatedRequestGetsTheSameReplyAndRunsOnce) {
  Plain(site_);
  Start();
  RawConnection raw(site_.address());
  ASSERT_TRUE(raw.ok());
  ASSERT_TRUE(raw.Send(PlainRequest("peer.test", "ping", KOR_SESSION_NONE, 0)));
  const std::vector<uint8_t> first = raw.ReceivePacket();
  ASSERT_EQ(ResultWord(first), 0);
  const uint32_t session = SessionOf(first);
  const KorTypeId sleepIn[] = {KOR_TYPE_INT32, nullptr};
  const std::vector<uint8_t> request =
      PlainRequest("peer.test", "sleep", session, 1, sleepIn, {KorValue::Int32(0)});
  ASSERT_TRUE(raw.Send(request));
  const std::vector<uint8_t> reply = raw.ReceivePacket();
  ASSERT_TRUE(raw.Send(request));
  const std::vector<uint8_t> again = raw.ReceivePacket();
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply, again);
  const PeerSite::CallResult runs = site_.Call("runs", {"out:u32"});
  EXPECT_EQ(Joined(runs.lines), "result 0\nout 0 u32 1\n") << runs.log;
}

TEST_F(KorpeerTest, ThePlainPingIsFortyTwoBytesAndItsReplyThirtyThree) {
  Plain(site_);
  Start();
  RawConnection raw(site_.address());
  ASSERT_TRUE(raw.ok());
  const std::vector<uint8_t> request = PlainRequest("srv", "ping", KOR_SESSION_NONE, 7);
  ASSERT_EQ(request.size(), 42u);
  ASSERT_TRUE(raw.Send(request));
  std::vector<uint8_t> reply = raw.ReceivePacket();
  ASSERT_EQ(reply.size(), 33u);
  EXPECT_EQ(reply.back(), KorPacketChecksum(reply.data(), 33)) << "checksum";
  // Session id (8..11) aside; the clock and sequence words come back as sent.
  std::fill(reply.begin() + 8, reply.begin() + 12, 0);
  const std::vector<uint8_t> expected = {0, 0, 0, 33, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 7,
                                         0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> withoutChecksum(reply.begin(), reply.end() - 1);
  std::vector<uint8_t> expectedWithout(expected.begin(), expected.end() - 1);
  EXPECT_EQ(withoutChecksum, expectedWithout);
}

// ---- Refusals. ----

TEST_F(KorpeerTest, RefusedCallsGetErrorRepliesAndKeepTheConnection) {
  Plain(site_);
  Start();
  RawConnection raw(site_.address());
  ASSERT_TRUE(raw.ok());
  struct Row {
    const char* object;
    const char* method;
    int32_t expected;
  };
  // A call path without "." is made by an object name that holds the whole path.
  const Row rows[] = {
      {"peer.test", "nosuch", -21}, {"nodot", nullptr, -39}, {"peer.test", "ping", 0}};
  for (const Row& row : rows) {
    std::vector<uint8_t> request;
    if (row.method != nullptr) {
      request = PlainRequest(row.object, row.method, KOR_SESSION_NONE, 1);
    } else {
      request = PlainRequest("x", "y", KOR_SESSION_NONE, 1);
      // "x.y" -> "xxy": same length, no ".".
      const auto dot = std::find(request.begin() + 28, request.end(), '.');
      ASSERT_NE(dot, request.end());
      *dot = 'x';
      request.back() = KorPacketChecksum(request.data(), static_cast<uint32_t>(request.size()));
    }
    ASSERT_TRUE(raw.Send(request)) << row.object;
    const std::vector<uint8_t> reply = raw.ReceivePacket();
    EXPECT_EQ(ResultWord(reply), row.expected)
        << row.object << "." << (row.method != nullptr ? row.method : "");
  }
}

// The caller names its identity (key item 1); the object's key setting names another.
TEST_P(KorpeerCallTest, AWrongIdentityIsDenied) {
  MeetsErrorReplies();
  site_.SetCaller("DefaultEncryptionKey", "other,site");
  site_.SetCaller("NotifyEncryptionKey", "1");
  site_.SetServerFile("key.ini", "peer.test=peer,site\n");
  ASSERT_TRUE(site_.AddKey("other", "site"));
  Start();
  const PeerSite::CallResult call = site_.Call("ping", {});
  EXPECT_EQ(Joined(call.lines), "error -76\n") << call.log << site_.ServerLog();
}

TEST_P(KorpeerCallTest, ChallengeResponseRows) {
  MeetsErrorReplies();
  site_.SetServer("ChallengeResponse", "1");
  site_.SetCaller("ChallengeResponse", "0");
  Start();
  // An ordinary call first: -49 and the session goes.
  PeerSite::CallResult call = site_.Call("ping", {});
  EXPECT_EQ(Joined(call.lines), "error -49\n") << call.log;

  // A wrong response (another installation's challenge key) ends the session; the right one
  // opens it.
  site_.SetCaller("ChallengeResponse", "1");
  site_.SetCaller("EnableEncryption", "0");
  site_.SetServer("EnableEncryption", "0");
  site_.StopServer();
  Start();
  call = site_.Call("ping", {}, {}, nullptr, "peer.test", site_.OtherSecrets());
  EXPECT_EQ(Joined(call.lines), "error -49\n") << call.log;
  call = site_.Call("ping", {});
  EXPECT_EQ(Joined(call.lines), "result 0\n") << call.log;

  // The tool object's own methods once the session is open.
  const std::vector<std::string> tool = {"--tool", "ovk.korobject.challenge_response"};
  call = site_.Call("challenge", {"str:", "i32:1", "u32:8", "out:bin:8"}, tool);
  // A challenge that cannot be made goes back without a value: an error reply.
  EXPECT_EQ(Joined(call.lines), "error -12\n") << call.log;
  call = site_.Call("response", {"bin:00112233445566778899aabbccddeeff"}, tool);
  // The challenge was used up by the caller's own handshake.
  EXPECT_EQ(Joined(call.lines), "result -7\n") << call.log;
  call = site_.Call("disableChallengeResponse", {"str", "i32:1"}, tool);
  EXPECT_EQ(Joined(call.lines), "error -7\n") << call.log;

  // "challenge" to an agent without challenge-response.
  site_.Set("ChallengeResponse", "0");
  site_.StopServer();
  Start();
  call = site_.Call("challenge", {"str:", "i32:1", "u32:16", "out:bin:16"}, tool);
  EXPECT_EQ(Joined(call.lines), "error -51\n") << call.log;
}

// ---- CMAC. ----

TEST_P(KorpeerCallTest, CmacSettingsThatDisagreeAreRefused) {
  MeetsErrorReplies();
  site_.SetServer("EnableCMAC", "0");
  site_.SetCaller("EnableCMAC", "1");
  Start();
  const PeerSite::CallResult call = site_.Call("ping", {});
  EXPECT_EQ(Joined(call.lines), "error -60\n") << call.log;
}

TEST_F(KorpeerTest, ACorruptedCmacGetsMinus58) {
  Start();
  // Flips the last CMAC byte of every request on its way (before the size code and the
  // checksum), mending the checksum.
  testsupport::TamperingRelay relay(site_.address(), [](std::vector<uint8_t>& packet) {
    if (packet.size() > 31 && (packet[5] & KOR_FLAG_CMAC) != 0) {
      packet[packet.size() - 3] ^= 0x5A;
      packet.back() = KorPacketChecksum(packet.data(), static_cast<uint32_t>(packet.size()));
    }
  });
  site_.PointCallerAt(relay.address());
  const PeerSite::CallResult call = site_.Call("ping", {});
  EXPECT_EQ(Joined(call.lines), "error -58\n") << call.log;
}

// ---- The dynamic cipher and the server models. ----

struct DynamicRow {
  const char* name;
  const char* divisions;
};

class KorpeerDynamicTest : public KorpeerTest, public ::testing::WithParamInterface<DynamicRow> {};

TEST_P(KorpeerDynamicTest, CallsPassAcrossTheSwitchAndTheRenewal) {
  site_.Set("DynamicCipher", "1");
  site_.Set("ChallengeResponse", "1");
  site_.Set("AlgorithmList", "AES-128,AES-256,Blowfish");
  site_.Set("DynamicCipherDivisionCount", GetParam().divisions);
  site_.SetServer("MinCipherKeyTimeout", "1");
  site_.SetServer("MaxCipherKeyTimeout", "1");
  Start();
  const PeerSite::CallResult call =
      site_.Call("echo", EchoArguments(), {"--repeat", "10", "--pause", "400"});
  ASSERT_EQ(call.exitCode, 0) << Joined(call.lines) << call.log;
  // Every value of every call, before and after the key switch and each renewal.
  std::vector<std::string> expected;
  for (int run = 1; run <= 10; ++run) {
    const std::vector<std::string> lines = EchoedLines(run);
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(call.lines, expected) << call.log;
  EXPECT_EQ(CountContaining(call.log, "retry("), 0u) << call.log;
}

INSTANTIATE_TEST_SUITE_P(Divisions, KorpeerDynamicTest,
                         ::testing::Values(DynamicRow{"one", "1"}, DynamicRow{"three", "3"}),
                         testsupport::CaseName());

// Two callers in two processes call "meet" at once: it answers 1 when the other call was
// inside the server at the same time. An Iterative server takes the second call only after
// the first answered, however long the first waits for company; a Concurrent one has both
// inside together (the wait for company is generous and ends as soon as they meet). Over
// "tcp" an Iterative server also closes a connection after its one reply, where a
// Concurrent one answers the next request on it.
TEST_P(KorpeerCallTest, IterativeSerialisesCallersAndConcurrentOverlapsThem) {
  const struct {
    const char* model;
    const char* waitForCompany;
    const char* met;
    bool secondRequestOnOneConnection;
  } rows[] = {{"Iterative", "i32:2000", "out 0 i32 0", false},
              {"Concurrent", "i32:30000", "out 0 i32 1", true}};
  Plain(site_);
  site_.SetCaller("ResponseTimeout", "60000");
  site_.SetCaller("MaxRequestRetries", "0");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    site_.SetServer("ServerModel", row.model);
    if (site_.ServerRunning()) site_.StopServer();
    Start();
    PeerSite::CallResult calls[2];
    std::thread other([&] { calls[1] = site_.Call("meet", {row.waitForCompany, "out:i32"}); });
    calls[0] = site_.Call("meet", {row.waitForCompany, "out:i32"});
    other.join();
    for (const PeerSite::CallResult& call : calls) {
      EXPECT_EQ(Joined(call.lines), "result 0\n" + std::string(row.met) + "\n") << call.log;
    }

    // Without a fresh connection each time, the caller would need retries here.
    const PeerSite::CallResult call = site_.Call("ping", {}, {"--repeat", "3"});
    EXPECT_EQ(Joined(call.lines), "result 0\nresult 0\nresult 0\n") << call.log;
    EXPECT_EQ(CountContaining(call.log, "retry("), 0u) << call.log;

    if (GetParam() != "tcp") continue;
    RawConnection raw(site_.address());
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw.Send(PlainRequest("peer.test", "ping", KOR_SESSION_NONE, 0)));
    const std::vector<uint8_t> first = raw.ReceivePacket();
    ASSERT_EQ(ResultWord(first), 0);
    // A closed connection either refuses the send or reads as its end.
    const bool sent = raw.Send(PlainRequest("peer.test", "ping", SessionOf(first), 1));
    const std::vector<uint8_t> second = sent ? raw.ReceivePacket() : std::vector<uint8_t>{};
    EXPECT_EQ(!second.empty() && ResultWord(second) == 0, row.secondRequestOnOneConnection);
  }
}

// An event call reaches the instance registered for events, and its session ends with the
// reply: the caller's next call names a session the server no longer knows (it makes a new
// one, as neither the handshake nor the dynamic cipher is on). An ordinary call's session
// goes on.
TEST_P(KorpeerCallTest, NotifyReachesTheRegisteredInstanceAndItsSessionEnds) {
  const struct {
    const char* method;
    std::vector<std::string> arguments;
    long notices;             // printed by the registered instance
    size_t sessionsNotFound;  // sessions the second call named and the server had ended
  } rows[] = {{"notify", {"event:door:3:beef"}, 2, 1}, {"ping", {}, 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    if (site_.ServerRunning()) site_.StopServer();
    Start();
    // The server's log runs on across its restarts.
    const size_t before = CountContaining(site_.ServerLog(), "Previous session");
    const PeerSite::CallResult call = site_.Call(row.method, row.arguments, {"--repeat", "2"});
    EXPECT_EQ(Joined(call.lines), "result 0\nresult 0\n") << call.log;
    EXPECT_EQ(CountContaining(site_.ServerLog(), "Previous session") - before, row.sessionsNotFound)
        << site_.ServerLog();
    // Printed before the reply went out.
    const std::vector<std::string> lines = site_.ServerLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "notify peer.test door 3 beef"), row.notices)
        << Joined(lines);
  }
}

TEST_F(KorpeerTest, AServerWithLiveConnectionsStopsQuickly) {
  Start();
  RawConnection idle(site_.address());
  ASSERT_TRUE(idle.ok());
  const PeerSite::CallResult call = site_.Call("ping", {});
  ASSERT_EQ(Joined(call.lines), "result 0\n") << call.log;
  const double ms = site_.StopServer();
  EXPECT_GE(ms, 0) << site_.ServerLog();
  // The stop time itself is reported by the benchmark; here only that it stopped at all.
}

// A stop lets the reply of a call being served go out whole before it closes the
// connections. The slow call has begun once the server counts it (sleep counts before it
// sleeps); the drain bound is far above the sleep, so no timing decides the verdict.
TEST_F(KorpeerTest, ACallAnsweredDuringTheStopArrivesWhole) {
  site_.SetServer("StopDrainTimeout", "60000");
  site_.SetCaller("ResponseTimeout", "60000");
  site_.SetCaller("MaxRequestRetries", "0");
  Start();
  PeerSite::CallResult slow;
  std::thread caller([this, &slow] { slow = site_.Call("sleep", {"i32:2000"}); });
  const bool begun = testsupport::WaitUntil(
      [this] { return Joined(site_.Call("runs", {"out:u32"}).lines) == "result 0\nout 0 u32 1\n"; },
      std::chrono::seconds(30));
  const double ms = site_.StopServer();
  caller.join();
  ASSERT_TRUE(begun) << "the slow call never reached the server";
  EXPECT_GE(ms, 0) << site_.ServerLog();
  EXPECT_EQ(slow.exitCode, 0) << slow.log << site_.ServerLog();
  EXPECT_EQ(Joined(slow.lines), "result 0\n") << slow.log;
}

// ---- Network configuration of another process. ----

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class NetconfigTest : public KorpeerTest {
 protected:
  // `korpeer netconfig` from the caller's folder against the server's tool.
  PeerSite::CallResult Netconfig(const std::string& lines, std::vector<std::string> options) {
    lines_ = site_.CallerDir() + "routes.txt";
    WriteFile(lines_, lines);
    std::vector<std::string> words = {"netconfig", site_.CallerDir(), "peer.test", lines_};
    words.insert(words.end(), options.begin(), options.end());
    return site_.Command(words);
  }
  std::string ServerFile(const char* name) { return ReadFile(site_.ServerDir() + name); }

  std::string lines_;
};

TEST_F(NetconfigTest, ReplacesTheServersNamesAndRewritesItsFiles) {
  Start();
  const std::string objects = site_.CallerDir() + "served.txt";
  WriteFile(objects, "peer.test\nsrv\n");
  const PeerSite::CallResult run =
      Netconfig("# routes\n\nfar=tcp,10.1.2.3:4000,20240101000000000\r\n",
                {"--keep-comments", "--objects", objects});
  EXPECT_EQ(run.exitCode, 0) << run.log << site_.ServerLog();
  const std::vector<std::string> expected = {"start 0",
                                             "line " + lines_ + ":1 0",
                                             "line " + lines_ + ":2 0",
                                             "line " + lines_ + ":3 0",
                                             "line " + objects + ":1 0",
                                             "line " + objects + ":2 0",
                                             "stop 0"};
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(ServerFile("network.ini"), "# routes\n\nfar=tcp,10.1.2.3:4000,20240101000000000\n");
  EXPECT_EQ(ServerFile("objects.local"), "peer.test\nsrv\n");
  EXPECT_EQ(Joined(site_.Call("ping", {}).lines), "result 0\n");
}

TEST_F(NetconfigTest, StopsAtARefusedLineAndTheServerKeepsItsFiles) {
  Start();
  const PeerSite::CallResult run =
      Netconfig("far=tcp,10.1.2.3:4000\nnext=tcp,10.1.2.3:4001,20240101000000000\n", {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Joined(run.lines), "start 0\nline " + lines_ + ":1 -8\n") << run.log;
  EXPECT_EQ(ServerFile("network.ini"), "");
  EXPECT_EQ(ServerFile("objects.local"), "peer.test\nsrv\n");
  // Rolled back: the server serves its objects again.
  EXPECT_EQ(Joined(site_.Call("ping", {}).lines), "result 0\n");
}

TEST_F(NetconfigTest, RollbackLeavesTheFiles) {
  Start();
  const PeerSite::CallResult run =
      Netconfig("far=tcp,10.1.2.3:4000,20240101000000000\n", {"--rollback"});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(Joined(run.lines), "start 0\nline " + lines_ + ":1 0\nstop 0\n");
  EXPECT_EQ(ServerFile("network.ini"), "");
  EXPECT_EQ(Joined(site_.Call("ping", {}).lines), "result 0\n");
}

TEST_F(NetconfigTest, ASessionWithoutAKeyIsRefused) {
  site_.Set("EnableEncryption", "0");
  Start();
  const PeerSite::CallResult run = Netconfig("far=tcp,10.1.2.3:4000,20240101000000000\n", {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Joined(run.lines), "start -76\n") << run.log;
}

TEST_F(NetconfigTest, WrongUsage) {
  EXPECT_EQ(site_.Command({"netconfig", site_.CallerDir(), "peer.test"}).exitCode, 2);
  EXPECT_EQ(site_.Command({"netconfig", site_.CallerDir(), "peer.test", "f", "--bogus"}).exitCode,
            2);
}

// The process that commits holds two proxies of the server: each one's next call goes out
// on a new connection (the relay counts them), and only that one.
TEST_F(KorpeerTest, AfterACommitEveryProxyConnectsAgain) {
  Start();
  testsupport::TamperingRelay relay(site_.address(), [](std::vector<uint8_t>&) {});
  site_.PointCallerAt(relay.address());
  KorSecretsUsePath(site_.SecretsFile().c_str());
  const std::string dir = site_.CallerDir();
  const std::string config = dir + "kor.conf";
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = dir.c_str();
  Korrt* handle = nullptr;
  ASSERT_EQ(KorRuntimeCreate(&start, &handle), KOR_OK);
  ASSERT_EQ(KorSessionManagerStart(), KOR_OK);
  KorObject* proxies[] = {KorNewWithDefaultClass(KorObjectClass(), "peer.test"),
                          KorNewWithDefaultClass(KorObjectClass(), "srv")};
  const KorTypeId noTypes[] = {nullptr};
  const KorTypeId resultOut[] = {KOR_TYPE_INT32, nullptr};
  const KorMethod ping{"ping", nullptr, noTypes, resultOut, KOR_METHOD_ORDINARY};
  const auto pingAll = [&] {
    for (KorObject* proxy : proxies) {
      ASSERT_NE(proxy, nullptr);
      int32_t result = 1;
      const KorDest out[] = {KorDest::Int32(&result)};
      KorCall* call = nullptr;
      ASSERT_EQ(proxy->prepareCall(&ping, &call), KOR_OK);
      EXPECT_EQ(proxy->invoke(call, {}, out), KOR_OK) << proxy->getName();
      EXPECT_EQ(result, 0);
      proxy->releaseCall(call);
    }
  };
  pingAll();
  pingAll();
  EXPECT_EQ(relay.connections(), 2u);

  KorSession* session = nullptr;
  ASSERT_EQ(KorSessionOpen(0xFFFFFFFFu, true, nullptr, nullptr, &session), KOR_OK);
  ASSERT_EQ(KorSessionCommit(session), KOR_OK);
  ASSERT_EQ(KorNameReconfigBegin(session, 0), KOR_OK);
  {
    // Meanwhile the proxies' ordinary calls do not go out.
    int32_t result = 1;
    const KorDest out[] = {KorDest::Int32(&result)};
    KorCall* call = nullptr;
    ASSERT_EQ(proxies[0]->prepareCall(&ping, &call), KOR_OK);
    EXPECT_EQ(proxies[0]->invoke(call, {}, out), KOR_ERR_BUSY);
    proxies[0]->releaseCall(call);
  }
  for (const char* name : {"peer.test", "srv"}) {
    const std::string line = std::string(name) + "=tcp," + relay.address() + ",20240101000000000";
    ASSERT_EQ(KorNameReconfigNetworkLine(session, line.c_str()), KOR_OK);
  }
  ASSERT_EQ(KorNameReconfigEnd(session->id, 0), KOR_OK);
  KorSessionRelease(session);

  pingAll();
  EXPECT_EQ(relay.connections(), 4u);
  pingAll();
  EXPECT_EQ(relay.connections(), 4u);
  for (KorObject* proxy : proxies) KorObjectRelease(proxy);
  handle->shutdownRuntime();
  KorSecretsUsePath(nullptr);
}

// ---- Broadcast naming. ----

// A port nobody holds on loopback now (SOCK_STREAM or SOCK_DGRAM).
std::string FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    port = ntohs(local.sin_port);
  }
  close(fd);
  return std::to_string(port);
}

TEST_F(KorpeerTest, NamesPrintsWhatTheDiscoverAnswersAnnounce) {
  // One network of its own: a free broadcast port, a fixed listener port that the
  // server's network record names.
  const std::string port = FreePort(SOCK_STREAM);
  site_.Set("EnableBroadcast", "1");
  site_.Set("BroadcastPort", FreePort(SOCK_DGRAM));
  site_.Set("LookupResponseTimeout", "30000");
  site_.UsePort(port);
  site_.SetServerFile("network.ini", "peer.test=tcp,127.0.0.1:" + port + ",20200101000000000\n");
  Start();
  const PeerSite::CallResult names = site_.Names({"--count", "1"});
  EXPECT_EQ(names.exitCode, 0) << names.log;
  EXPECT_EQ(Joined(names.lines), "name peer.test KorPeerTest tcp 127.0.0.1:" + port + "\ndone 1\n")
      << names.log;
}

TEST_F(KorpeerTest, NamesNeedsBroadcast) {
  Start();
  const PeerSite::CallResult names = site_.Names({"--count", "1"});
  EXPECT_EQ(names.exitCode, 1);
  EXPECT_EQ(Joined(names.lines), "done 0\n");
  EXPECT_NE(names.log.find("DISCOVER failed (-62)"), std::string::npos) << names.log;
}

// The test's own ear on a broadcast network: what was sent to the port so far.
class BroadcastEar {
 public:
  explicit BroadcastEar(const std::string& port, const char* address = "127.255.255.255") {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    inet_pton(AF_INET, address, &local.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~BroadcastEar() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Reads until a datagram of the kind whose body holds the text arrives (bounded
  // generously); false when none. The ear hears the test's own datagrams too.
  bool WaitFor(int kind, const std::string& text) {
    uint8_t buffer[65536];
    for (;;) {
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, 20000) <= 0) return false;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 28 || buffer[24] != kind) continue;
      const std::string body(reinterpret_cast<const char*>(buffer) + 28,
                             static_cast<size_t>(n) - 28);
      if (body.find(text) != std::string::npos) return true;
    }
  }
  // Sends a datagram to the network as another host on it would.
  bool Send(const std::vector<uint8_t>& datagram) {
    sockaddr_in to{};
    socklen_t length = sizeof to;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&to), &length);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(sender, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof local);
    const bool sent =
        sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(datagram.size());
    close(sender);
    return sent;
  }
  // Datagrams that arrive until none has come for quietMs (at most limit).
  size_t CountUntilQuiet(int quietMs, size_t limit) {
    size_t count = 0;
    uint8_t buffer[65536];
    while (count < limit) {
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, quietMs) <= 0) break;
      if (recv(fd_, buffer, sizeof buffer, 0) >= 0) ++count;
    }
    return count;
  }
  int fd() const { return fd_; }
  // The packet kinds of the datagrams waiting (loopback delivers as it sends).
  std::vector<int> Kinds() {
    std::vector<int> kinds;
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      kinds.push_back(n >= 28 ? buffer[24] : -1);
    }
    return kinds;
  }

 private:
  int fd_ = -1;
};

// A server that announces far.one (which the caller's files do not hold) and peer.test
// on one network of the test's own.
class KorpeerBroadcastTest : public KorpeerTest {
 protected:
  void SetUp() override {
    KorpeerTest::SetUp();
    port_ = FreePort(SOCK_STREAM);
    broadcastPort_ = FreePort(SOCK_DGRAM);
    site_.Set("EnableBroadcast", "1");
    site_.Set("BroadcastPort", broadcastPort_);
    site_.Set("LookupResponseTimeout", "30000");
    site_.UsePort(port_);
    site_.SetServerFile("objects.local", "peer.test\nsrv\nfar.one\n");
    site_.SetServerFile("class.ini", "peer.test=KorPeerTest\nsrv=KorPeerTest\nfar.one=FarClass\n");
    site_.SetServerFile("network.ini", "peer.test=tcp,127.0.0.1:" + port_ +
                                           ",20200101000000000\nfar.one=tcp,127.0.0.1:" + port_ +
                                           ",20200101000000000\n");
  }

  std::string port_;
  std::string broadcastPort_;
};

TEST_F(KorpeerBroadcastTest, ALookupIsAnsweredByTheProcessThatServesTheName) {
  Start();
  const PeerSite::CallResult network = site_.Run("lookup", {"2", "far.one"});
  EXPECT_EQ(Joined(network.lines), "network far.one tcp 127.0.0.1:" + port_ + "\n") << network.log;
  const PeerSite::CallResult klass = site_.Run("lookup", {"1", "far.one"});
  EXPECT_EQ(Joined(klass.lines), "class far.one FarClass\n") << klass.log;
}

TEST_F(KorpeerBroadcastTest, AnUnansweredLookupAndCheckAliveOnAStoppedPeer) {
  site_.SetCaller("LookupResponseTimeout", "200");
  site_.SetCaller("MaxLookupRetries", "3");
  Start();
  site_.StopServer();
  BroadcastEar ear(broadcastPort_);
  ASSERT_TRUE(ear.ok());
  const PeerSite::CallResult nobody = site_.Run("lookup", {"1", "nobody"});
  EXPECT_EQ(Joined(nobody.lines), "none\n") << nobody.log;
  EXPECT_EQ(ear.Kinds(), std::vector<int>{KOR_BROADCAST_LOOKUP});
  // The caller's files hold peer.test, but a held record is not trusted: four LOOKUPs.
  const PeerSite::CallResult alive = site_.Run("alive", {"2", "peer.test"});
  EXPECT_EQ(Joined(alive.lines), "none\n") << alive.log;
  EXPECT_EQ(ear.Kinds(), std::vector<int>(4, KOR_BROADCAST_LOOKUP));
}

// A broadcast of another host: plain, no CMAC (no broadcast key on this network).
std::vector<uint8_t> Announcement(uint8_t kind, uint8_t nameType,
                                  const std::vector<std::string>& texts) {
  std::vector<uint8_t> body;
  for (const std::string& text : texts) {
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
  }
  KorSerializer* writer = KorSerializerCreate();
  KorPacketParts parts;
  parts.type = KOR_PACKET_BROADCAST;
  parts.callWord = KorPacketBroadcastWord(kind, nameType, 0);
  parts.body = std::span<const uint8_t>(body.data(), body.size());
  const int32_t length = KorPacketWrite(parts, writer);
  std::vector<uint8_t> packet(writer->data, writer->data + (length > 0 ? length : 0));
  KorSerializerDestroy(writer);
  return packet;
}

std::vector<std::string> NoticeLines(const std::vector<std::string>& lines) {
  std::vector<std::string> notices;
  for (const std::string& line : lines) {
    if (line.rfind("bind ", 0) == 0 || line.rfind("unbind ", 0) == 0) notices.push_back(line);
  }
  return notices;
}

TEST_F(KorpeerBroadcastTest, AnnouncementsChangeWhatAnotherProcessHolds) {
  site_.SetServerFile("class.ini",
                      "peer.test=KorPeerTest\nsrv=KorPeerTest\nfar.one=FarClass\n"
                      "remote.one=RemoteClass,20200101000000000\n");
  site_.SetServerFile("network.ini", "far.one=tcp,127.0.0.1:" + port_ +
                                         ",20200101000000000\n"
                                         "remote.one=tcp,127.0.0.9:6000,20200101000000000\n");
  Start();
  BroadcastEar ear(broadcastPort_);
  ASSERT_TRUE(ear.ok());
  // Whatever was sent before has been handled once far.one's LOOKUP is answered.
  const auto handled = [&] {
    ASSERT_TRUE(ear.Send(Announcement(KOR_BROADCAST_LOOKUP, KOR_NAMETYPE_CLASS, {"far.one"})));
    ASSERT_TRUE(ear.WaitFor(KOR_BROADCAST_BIND, "far.one=FarClass")) << site_.ServerLog();
  };
  // The same class with an older stamp: nothing changes, no handler call.
  ASSERT_TRUE(ear.Send(Announcement(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL,
                                    {"", "remote.one=RemoteClass,20190101000000000", "",
                                     "remote.one=tcp,127.0.0.9:7000,20190101000000000", "", ""})));
  handled();
  EXPECT_EQ(NoticeLines(site_.ServerLines()), std::vector<std::string>{});
  // A newer, different network record replaces the held one.
  ASSERT_TRUE(ear.Send(Announcement(KOR_BROADCAST_BIND, KOR_NAMETYPE_NETWORK,
                                    {"remote.one=tcp,127.0.0.9:7000,20300101000000000"})));
  handled();
  const std::vector<std::string> bound = {"bind network remote.one tcp 127.0.0.9:7000 0"};
  EXPECT_EQ(NoticeLines(site_.ServerLines()), bound);
  // An UNBIND of the held records is told, then they are gone: the same again is not.
  const std::vector<uint8_t> unbind =
      Announcement(KOR_BROADCAST_UNBIND, KOR_NAMETYPE_ALL,
                   {"", "remote.one=RemoteClass,20200101000000000", "",
                    "remote.one=tcp,127.0.0.9:7000,20300101000000000", "", ""});
  ASSERT_TRUE(ear.Send(unbind));
  handled();
  ASSERT_TRUE(ear.Send(unbind));
  handled();
  std::vector<std::string> all = bound;
  all.push_back("unbind class remote.one RemoteClass");
  all.push_back("unbind network remote.one tcp 127.0.0.9:7000 0");
  EXPECT_EQ(NoticeLines(site_.ServerLines()), all);
}

// ---- Relaying between networks, across processes. ----
// The outer test runs this program again in a network namespace of its own (unshare),
// with kNamespaceVariable set; the inner tests give that namespace's loopback three /16
// networks and run a process per role on them. The namespace keeps the default
// broadcast port and the fixed listener ports away from everything else on the machine.

constexpr char kNamespaceVariable[] = "KOR_TEST_NETNS";
constexpr char kStamp[] = "20200101000000000";

TEST(KorpeerNamespace, TheRelayRowsRunAcrossProcesses) {
  if (std::getenv(kNamespaceVariable) != nullptr) GTEST_SKIP() << "this is the inner run";
  std::string refusals;
  const std::string unshare = testsupport::FindUnshare("true", &refusals);
  if (unshare.empty()) {
    GTEST_SKIP() << "no network namespace can be made here, so the relay rows ran only "
                    "in-process ("
                 << refusals << ")";
  }
  testsupport::ExpectPassedUnder(unshare, kNamespaceVariable, "*KorpeerInNamespace*",
                                 "[  PASSED  ]");
}

// One process on one or more of the namespace's networks.
class NamespaceProcess {
 public:
  // networks: "127.10.0.1/16:5101,..." with a listener per entry, of the types listed
  // ("tcp,udp"; tcp for every entry when empty).
  explicit NamespaceProcess(const std::string& networks, std::string types = "") {
    const size_t count = static_cast<size_t>(std::count(networks.begin(), networks.end(), ',')) + 1;
    const bool allTcp = types.empty();
    if (allTcp) types = "tcp";
    std::string models = "Concurrent";
    for (size_t i = 1; i < count; ++i) {
      if (allTcp) types += ",tcp";
      models += ",Concurrent";
    }
    // The server's first listener names the type its "listening" line is read for.
    if (types.rfind("udp", 0) == 0) site_.UseNetwork("udp");
    site_.UseNetworks(types, networks, models);
    site_.Set("EnableBroadcast", "1");
  }
  ~NamespaceProcess() {
    if (site_.ServerRunning()) site_.StopServer();
  }
  PeerSite& site() { return site_; }

  // A gateway that relays by these transfer lines.
  void Relay(const std::string& rules) {
    site_.SetServer("GatewayRecv", "1");
    site_.SetServer("TransferSettingSource", "transfer.ini");
    site_.SetServerFile("transfer.ini", rules);
  }
  // Serves alpha at this address and announces it when it starts.
  void ServeAlpha(const std::string& address) {
    site_.SetServer("EnableStartupBind", "1");
    site_.SetServerFile("objects.local", "alpha\n");
    site_.SetServerFile("class.ini", std::string("alpha=AlphaClass,") + kStamp + "\n");
    site_.SetServerFile("network.ini", "alpha=tcp," + address + "," + kStamp + "\n");
  }
  // Takes the other's secrets and key file, and with key, the key file's first record as
  // the broadcast key: announcements are then encrypted and signed.
  void ShareKeysOf(NamespaceProcess& other, bool key) {
    const std::string from = other.site_.SecretsFile();
    const std::string to = site_.SecretsFile();
    const std::string keys = from.substr(0, from.rfind('/')) + "/site.keys";
    if (&other != this) {
      std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(keys, to.substr(0, to.rfind('/')) + "/site.keys",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    if (key) site_.Set("BroadcastKeySource", keys);
  }
  bool Start() { return site_.StartServer(); }

  // Waits (bounded) for a line the process printed.
  bool WaitForLine(const std::string& line) {
    return testsupport::WaitUntil(
        [&] {
          for (const std::string& seen : site_.ServerLines()) {
            if (seen == line) return true;
          }
          return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(20));
  }

 private:
  PeerSite site_;
};

class KorpeerInNamespace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv(kNamespaceVariable) == nullptr || networksMade_) return;
    networksMade_ = true;
    std::string out;
    if (testsupport::Shell("ip link set lo up && ip addr add 127.10.0.1/16 dev lo && "
                           "ip addr add 127.20.0.1/16 dev lo && ip addr add 127.30.0.1/16 dev lo",
                           &out) != 0) {
      networkError_ = "the namespace's networks could not be made: " + out;
    }
  }
  void SetUp() override {
    if (std::getenv(kNamespaceVariable) == nullptr) {
      GTEST_SKIP() << "runs inside KorpeerNamespace.TheRelayRowsRunAcrossProcesses";
    }
    ASSERT_EQ(networkError_, "");
  }

  // Once per process: both suites share the networks.
  static inline bool networksMade_ = false;
  static inline std::string networkError_;
};

TEST_F(KorpeerInNamespace, ADiscoverIsAnsweredWithTheObjectsOfItsNetworkOnly) {
  NamespaceProcess both("127.10.0.1/16:5101,127.20.0.1/16:5102");
  PeerSite& site = both.site();
  site.SetServerFile("objects.local", "alpha\nbeta\n");
  site.SetServerFile(
      "class.ini", std::string("alpha=AlphaClass,") + kStamp + "\nbeta=BetaClass," + kStamp + "\n");
  site.SetServerFile("network.ini", std::string("alpha=tcp,127.10.0.1:5101,") + kStamp +
                                        "\nbeta=tcp,127.20.0.1:5102," + kStamp + "\n");
  // The caller asks on the second network and waits for two names; beta's answer has
  // the whole wait to come on a loaded machine, alpha's never comes.
  site.SetCaller("NetworkParam", "127.20.0.1/16:0");
  site.SetCaller("LookupResponseTimeout", "10000");
  ASSERT_TRUE(both.Start()) << site.error();
  const PeerSite::CallResult names = site.Names({"--count", "2"});
  EXPECT_EQ(Joined(names.lines), "name beta BetaClass tcp 127.20.0.1:5102\ndone 1\n")
      << names.log << site.ServerLog();
}

// Without a broadcast key and with one (each gateway then decrypts, rewrites, encrypts
// and signs again).
class KorpeerInNamespaceKeyed : public KorpeerInNamespace,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(KorpeerInNamespaceKeyed, ABindReachesTheNextNetworksThroughAChainOfGateways) {
  NamespaceProcess first("127.10.0.1/16:5201,127.20.0.1/16:5202");
  first.Relay("tcp,127.10.0.1/16:5201 -> tcp,127.20.0.1/16:5202\n");
  NamespaceProcess second("127.20.0.1/16:5302,127.30.0.1/16:5303");
  second.Relay("tcp,127.20.0.1/16:5302 -> tcp,127.30.0.1/16:5303\n");
  NamespaceProcess onTwenty("127.20.0.1/16:5401");
  NamespaceProcess onThirty("127.30.0.1/16:5501");
  NamespaceProcess server("127.10.0.1/16:5601");
  server.ServeAlpha("127.10.0.1:5601");
  for (NamespaceProcess* process : {&first, &second, &onTwenty, &onThirty, &server}) {
    process->ShareKeysOf(first, GetParam());
  }
  for (NamespaceProcess* process : {&first, &second, &onTwenty, &onThirty}) {
    ASSERT_TRUE(process->Start()) << process->site().error();
  }
  ASSERT_TRUE(server.Start()) << server.site().error();
  // Each network hears the record rewritten to the socket of the gateway that brought it,
  // with the relay flag.
  EXPECT_TRUE(onTwenty.WaitForLine("bind network alpha tcp 127.20.0.1:5202 1"))
      << onTwenty.site().ServerLog() << first.site().ServerLog();
  EXPECT_TRUE(onThirty.WaitForLine("bind network alpha tcp 127.30.0.1:5303 1"))
      << onThirty.site().ServerLog() << second.site().ServerLog();
  // Keyed, nobody ran without the key (each warns at start when it has none).
  EXPECT_EQ(first.site().ServerLog().find("No broadcast key") == std::string::npos, GetParam());
  // The gateways' rules go one way: nothing relayed comes back to the first network, so
  // the server's own record stays the only one there.
  for (const std::string& line : server.site().ServerLines()) {
    EXPECT_EQ(line.rfind("bind ", 0), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(BroadcastKey, KorpeerInNamespaceKeyed, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Keyed" : "Plain";
                         });

TEST_F(KorpeerInNamespace, ATypeRuleRewritesABindToTheGatewaysUdpSocket) {
  NamespaceProcess gateway("127.10.0.1/16:5201,127.20.0.1/16:5202", "tcp,udp");
  gateway.Relay("tcp=udp\n");
  NamespaceProcess onTwenty("127.20.0.1/16:5401", "udp");
  NamespaceProcess server("127.10.0.1/16:5601");
  server.ServeAlpha("127.10.0.1:5601");
  ASSERT_TRUE(gateway.Start()) << gateway.site().error();
  ASSERT_TRUE(onTwenty.Start()) << onTwenty.site().error();
  ASSERT_TRUE(server.Start()) << server.site().error();
  EXPECT_TRUE(onTwenty.WaitForLine("bind network alpha udp 127.20.0.1:5202 1"))
      << onTwenty.site().ServerLog() << gateway.site().ServerLog();
}

// The caller knows the host only by broadcast: its LOOKUP crosses the gateway, the host's
// answer comes back rewritten to the gateway with the relay flag, and the call goes to
// the gateway, which forwards it to the host.
TEST_F(KorpeerInNamespace, ACallerReachesAHostThroughTheGatewayItLearnedByBroadcast) {
  NamespaceProcess host("127.20.0.1/16:5601");
  host.site().SetServerFile("objects.local", "alpha\n");
  host.site().SetServerFile("class.ini", "alpha=KorPeerTest\n");
  host.site().SetServerFile("network.ini",
                            std::string("alpha=tcp,127.20.0.1:5601,") + kStamp + "\n");
  host.site().SetCaller("NetworkParam", "127.10.0.1/16:0");
  host.site().SetCaller("GatewaySend", "1");
  host.site().SetCaller("LookupResponseTimeout", "30000");
  NamespaceProcess gateway("127.10.0.1/16:5201,127.20.0.1/16:5202");
  gateway.ShareKeysOf(host, false);
  gateway.Relay(
      "tcp,127.10.0.1/16:5201 -> tcp,127.20.0.1/16:5202\n"
      "tcp,127.20.0.1/16:5202 -> tcp,127.10.0.1/16:5201\n");
  ASSERT_TRUE(gateway.Start()) << gateway.site().error();
  ASSERT_TRUE(host.Start()) << host.site().error();
  // What the caller learns names the gateway's socket on its own network.
  const PeerSite::CallResult lookup = host.site().Run("lookup", {"2", "alpha"});
  EXPECT_EQ(Joined(lookup.lines), "network alpha tcp 127.10.0.1:5201\n")
      << lookup.log << gateway.site().ServerLog();
  // Only the host serves alpha; each call counts there.
  for (const char* runs : {"out 0 u32 1", "out 0 u32 2"}) {
    const PeerSite::CallResult counted = host.site().Call("sleep", {"i32:0"}, {}, nullptr, "alpha");
    EXPECT_EQ(counted.exitCode, 0) << Joined(counted.lines) << counted.log;
    const PeerSite::CallResult call = host.site().Call("runs", {"out:u32"}, {}, nullptr, "alpha");
    EXPECT_EQ(call.exitCode, 0) << call.log << gateway.site().ServerLog();
    EXPECT_EQ(call.lines, (std::vector<std::string>{"result 0", runs}))
        << call.log << gateway.site().ServerLog() << host.site().ServerLog();
  }
}

TEST_F(KorpeerInNamespace, TwoGatewaysBetweenTheSameNetworksStopAfterOneRound) {
  const auto both = [](const std::string& ten, const std::string& twenty) {
    return "tcp," + ten + " -> tcp," + twenty + "\ntcp," + twenty + " -> tcp," + ten + "\n";
  };
  NamespaceProcess first("127.10.0.1/16:5201,127.20.0.1/16:5202");
  first.Relay(both("127.10.0.1/16:5201", "127.20.0.1/16:5202"));
  NamespaceProcess second("127.10.0.1/16:5301,127.20.0.1/16:5302");
  second.Relay(both("127.10.0.1/16:5301", "127.20.0.1/16:5302"));
  NamespaceProcess server("127.10.0.1/16:5601");
  server.ServeAlpha("127.10.0.1:5601");
  ASSERT_TRUE(first.Start()) << first.site().error();
  ASSERT_TRUE(second.Start()) << second.site().error();
  BroadcastEar ten("65255", "127.10.255.255");
  BroadcastEar twenty("65255", "127.20.255.255");
  ASSERT_TRUE(ten.ok() && twenty.ok());
  ASSERT_TRUE(server.Start()) << server.site().error();
  // The server's BIND, then each gateway relays one copy, whichever network it heard it
  // on first; a loop would keep both networks busy.
  ASSERT_TRUE(twenty.WaitFor(KOR_BROADCAST_BIND, "alpha=AlphaClass"));
  // The three are waited for, however slowly a gateway relays; past them a quiet spell
  // ends the count.
  size_t total = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (total < 3 && std::chrono::steady_clock::now() < deadline) {
    total += ten.CountUntilQuiet(100, 100) + twenty.CountUntilQuiet(100, 100);
  }
  total += ten.CountUntilQuiet(1500, 100) + twenty.CountUntilQuiet(1500, 100);
  EXPECT_GE(total, 3u);
  EXPECT_LE(total, 3u + 1u) << first.site().ServerLog() << second.site().ServerLog();
}

// ---- Following another process's log. ----

namespace follow {

// `korpeer logs` in the background: what it printed so far, its log in a file.
class Follower {
 public:
  Follower(const std::vector<std::string>& words, const std::string& secrets,
           const std::string& log) {
    std::vector<std::string> argv = {PeerSite::PeerProgram()};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> pointers;
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      setenv("KOR_SECRETS", secrets.c_str(), 1);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Follower() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Stop();
    }
  }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Reads until a line containing the text came (true) or the program ended or 60 s
  // passed (false).
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
      }
      if (stdout_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      if (!ReadSome()) return false;
    }
  }
  // Ends its standard input and waits for it: the exit code, or -1.
  int Stop() {
    if (pid_ <= 0) return -1;
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    while (stdout_ >= 0 && ReadSome()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> lines;

 private:
  bool ReadSome() {
    char buffer[4096];
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n <= 0) {
      close(stdout_);
      stdout_ = -1;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      lines.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
};

}  // namespace follow

// The server's default collector is a local object, so a process of the same site
// subscribes to it; the receiver's records reach the server by broadcast.
TEST_F(KorpeerBroadcastTest, AnotherProcessFollowsTheLog) {
  site_.SetServerFile("objects.local", "peer.test\nsrv\nfar.one\nKortiLogCollector\n");
  site_.SetServerFile("class.ini",
                      "peer.test=KorPeerTest\nsrv=KorPeerTest\nfar.one=FarClass\n"
                      "KortiLogCollector=KortiLogCollector\n");
  // An announcement goes out on the socket of the network its record names: the
  // follower's listener needs its configured port.
  site_.SetCaller("NetworkParam", "127.0.0.1:" + FreePort(SOCK_STREAM));
  Start();
  testsupport::TempDir logs;
  follow::Follower follower({"logs", site_.CallerDir(), "KortiLogCollector", site_.address(), "2"},
                            site_.SecretsFile(), logs.File("logs.log"));
  ASSERT_TRUE(follower.WaitFor("subscribed korpeer.logs.")) << logs.Read("logs.log");
  // The server can send once it handled the receiver's announcement.
  const bool announced = testsupport::WaitUntil(
      [this] {
        for (const std::string& line : site_.ServerLines()) {
          if (line.rfind("bind network korpeer.logs.", 0) == 0) return true;
        }
        return false;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20));
  ASSERT_TRUE(announced) << Joined(site_.ServerLines()) << site_.ServerLog()
                         << logs.Read("logs.log");
  // The server refuses an unknown method with a warning, which the follower prints.
  const PeerSite::CallResult call = site_.Call("nosuch", {});
  EXPECT_EQ(Joined(call.lines), "error -21\n") << call.log;
  ASSERT_TRUE(follower.WaitFor("Interface peer.test.nosuch not registered."))
      << Joined(follower.lines) << logs.Read("logs.log") << site_.ServerLog();
  for (const std::string& line : follower.lines) {
    if (line.find("nosuch") == std::string::npos) continue;
    EXPECT_NE(line.find(" <WARNING> [KOR] (kor_agent.cpp:"), std::string::npos) << line;
  }
  EXPECT_EQ(follower.Stop(), 0) << logs.Read("logs.log");
  EXPECT_EQ(follower.lines.back(), "unsubscribed 0") << Joined(follower.lines);
}

// A call by hand with values the method does not take, or fewer out-values than its reply
// carries (whose first bytes would otherwise be read as the result): the code, and on
// standard error what it most likely means.
TEST_F(KorpeerTest, AMismatchedCallSaysWhatItsCodeMeans) {
  Start();
  std::vector<std::string> fewerOut = EchoArguments();
  while (fewerOut.back() != "out:bool") fewerOut.pop_back();
  const std::vector<std::string> calls[] = {{"i32:5", "out:str"}, fewerOut};
  for (const std::vector<std::string>& arguments : calls) {
    SCOPED_TRACE(Joined(arguments));
    const PeerSite::CallResult call = site_.Call("echo", arguments);
    EXPECT_EQ(call.exitCode, 1);
    EXPECT_EQ(Joined(call.lines), "error -31\n");
    EXPECT_NE(call.log.find("korpeer: error -31: the values do not match what the method takes"),
              std::string::npos)
        << call.log;
  }
}

// A call to a test method with other values than the method's, whose reply would be
// misread where the bytes read wrongly or left over are zero (runs without its out:u32
// printed the run count as the result, with exit 0): refused before the call is made,
// naming the method's values. The server's count shows that none ran.
TEST_F(KorpeerTest, ACallWithOtherValuesThanTheTestMethodsIsRefusedUnmade) {
  Start();
  ASSERT_EQ(Joined(site_.Call("sleep", {"i32:0"}).lines), "result 0\n");
  const struct {
    const char* method;
    std::vector<std::string> arguments;
    const char* method_values;  // what the refusal says the method takes and answers
  } rows[] = {
      {"runs", {}, "in: none; out: u32"},
      {"runs", {"out:i32"}, "in: none; out: u32"},
      {"meet", {"i32:0"}, "in: i32; out: i32"},
      {"sleep", {"i32:0", "out:i32"}, "in: i32; out: none"},
      {"ping", {"out:u32"}, "in: none; out: none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + Joined(row.arguments));
    const PeerSite::CallResult call = site_.Call(row.method, row.arguments);
    EXPECT_EQ(call.exitCode, 1) << Joined(call.lines) << call.log;
    EXPECT_EQ(Joined(call.lines), "error -31\n") << call.log;
    EXPECT_NE(call.log.find(std::string("whose method ") + row.method + " takes and answers " +
                            row.method_values + "; the values given: "),
              std::string::npos)
        << call.log;
  }
  const PeerSite::CallResult runs = site_.Call("runs", {"out:u32"});
  EXPECT_EQ(Joined(runs.lines), "result 0\nout 0 u32 1\n") << runs.log;
}

// Tags made over different parts of the packet (CmacCoversHeader set apart) are refused
// as a wrong key is: the hint names both causes.
TEST_F(KorpeerTest, ARefusedTagNamesTheKeysAndCmacCoversHeader) {
  site_.SetCaller("CmacCoversHeader", "0");
  Start();
  const PeerSite::CallResult call = site_.Call("ping", {});
  EXPECT_EQ(call.exitCode, 1);
  EXPECT_EQ(Joined(call.lines), "error -58\n") << call.log;
  for (const char* cause : {"kor.secrets", "CmacCoversHeader"}) {
    EXPECT_NE(call.log.find(cause), std::string::npos) << cause << "\n" << call.log;
  }
}

// Following the log of a process that does not serve its collector (guihost as shipped):
// the refusal says that its objects.local must list the log object.
TEST_F(KorpeerTest, FollowingACollectorThatIsNotServedSaysWhy) {
  Start();
  const PeerSite::CallResult run =
      site_.Command({"logs", site_.CallerDir(), "KortiLogCollector", site_.address(), "2"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Joined(run.lines), "error -20\n") << run.log;
  EXPECT_NE(run.log.find("does not serve the log object KortiLogCollector: its objects.local "
                         "must list it"),
            std::string::npos)
      << run.log;
}

// A folder whose objects.local names no object of the test class: serve still listens
// (and prints announcements), and says before "ready" that calls will be refused and why.
TEST_F(KorpeerTest, ServeWithoutALocalObjectSaysCallsAreRefused) {
  Start();
  const std::string out = site_.CallerDir() + "serve.out";
  const std::string err = site_.CallerDir() + "serve.err";
  const std::string command = "KOR_SECRETS='" + site_.SecretsFile() + "' '" +
                              PeerSite::PeerProgram() + "' serve '" + site_.CallerDir() +
                              "' </dev/null >'" + out + "' 2>'" + err + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream outFile(out);
  const std::string lines((std::istreambuf_iterator<char>(outFile)),
                          std::istreambuf_iterator<char>());
  std::ifstream errFile(err);
  const std::string log((std::istreambuf_iterator<char>(errFile)),
                        std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find("ready\n"), std::string::npos) << lines;
  EXPECT_NE(log.find("no local object of class KorPeerTest in " + site_.CallerDir() +
                     ": calls to it are refused"),
            std::string::npos)
      << log;
}

// A server that cannot start because its port is held ends with its error and lets go of
// the objects it made for its calls: the sanitizers' leak check at its exit finds nothing.
TEST_F(KorpeerTest, ServeOnAPortInUseEndsWithItsErrorAndLeaksNothing) {
  for (const auto& [network, type] : {std::pair<std::string, int>{"tcp", SOCK_STREAM},
                                      std::pair<std::string, int>{"udp", SOCK_DGRAM}}) {
    SCOPED_TRACE(network);
    PeerSite site;
    ASSERT_TRUE(site.ok()) << site.error();
    const uint16_t port = testsupport::FreeLoopbackPort(type);
    ASSERT_NE(port, 0);
    const int holder = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (type == SOCK_STREAM) {
      ASSERT_EQ(listen(holder, 1), 0);
    }
    site.UseNetwork(network);
    site.UsePort(std::to_string(port));
    // Writes the server's folder; the server does not get ready.
    EXPECT_FALSE(site.StartServer());
    const std::string err = site.ServerDir() + "again.err";
    const std::string command = "KOR_SECRETS='" + site.SecretsFile() + "' '" +
                                PeerSite::PeerProgram() + "' serve '" + site.ServerDir() +
                                "' </dev/null >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    close(holder);
    std::ifstream errFile(err);
    const std::string log((std::istreambuf_iterator<char>(errFile)),
                          std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 1) << log;
    EXPECT_NE(log.find("korpeer: the server did not start"), std::string::npos) << log;
    EXPECT_EQ(log.find("LeakSanitizer"), std::string::npos) << log;
  }
}

TEST_F(KorpeerTest, LogsWrongUsage) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"logs", site_.CallerDir(), "c", "127.0.0.1:1"},
        std::vector<std::string>{"logs", site_.CallerDir(), "c", "127.0.0.1:1", "5"}}) {
    EXPECT_EQ(site_.Command(words).exitCode, 2);
  }
}

}  // namespace
