// The TCP listener on real sockets: bounds on the connections it holds, the time-out
// within which a connection must deliver a request, running out of descriptors, and
// input that never forms a request. After each, a caller must still be served.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/quillnet/qni_server.h"
#include "kor/src/tool/korti_challenge_response.h"
#include "tests/kor/quillnet/serving_peer.h"
#include "tests/support/wait_until.h"

namespace {

using namespace servingtest;
using Clock = std::chrono::steady_clock;

constexpr char kTool[] = "ovk.korobject.challenge_response";

class ServerLimits : public ServingFixture {
 protected:
  void TearDown() override {
    for (int fd : idle_) ::close(fd);
    ServingFixture::TearDown();
    KorClockUseReal();
  }

  // A clock of the test's own: no line an earlier test logged holds this one's back.
  static void OwnLogWindow() {
    static uint64_t start = 0;
    start += 100000000;
    KorClockUseVirtual(start);
  }

  void Start(const std::string& settings) {
    StartRuntime(settings);
    ASSERT_EQ(handle_->startServer(0), KOR_OK);
    char address[64] = {};
    ASSERT_TRUE(KorServerAddress(0, address, sizeof address));
    const std::string text = address;
    port_ = static_cast<uint16_t>(std::stoi(text.substr(text.find(':') + 1)));
    idleThreads_ = testsupport::ThreadCount();
  }

  // A connection to the listener from the loopback address from; -1 on failure. Replies
  // are waited for at most 20 s.
  int Connect(const char* from = "127.0.0.1") const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // An idle connection kept open until the test ends.
  int Idle(const char* from = "127.0.0.1") {
    const int fd = Connect(from);
    EXPECT_GE(fd, 0);
    if (fd >= 0) idle_.push_back(fd);
    return fd;
  }

  // A whole call on a new connection from the address: true when it was answered.
  bool Served(const char* from = "127.0.0.1") {
    Caller caller(Connect(from));
    if (caller.fd() < 0) return false;
    int32_t result = 0;
    return caller.Count(&result) == 0 && result > 0;
  }

  // True once the server has closed the connection (its end or a reset), within 20 s;
  // what it sends before is read and dropped.
  static bool ClosedByServer(int fd) {
    const auto limit = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < limit) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      uint8_t scrap[256];
      const ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
  }

  // Until the condition holds, polled every 20 ms; false after 20 s.
  static bool Within20s(const std::function<bool()>& condition) {
    return testsupport::WaitUntil(condition, std::chrono::seconds(20),
                                  std::chrono::milliseconds(20));
  }
  // Until the process has at most count threads.
  static bool ThreadsDropTo(int count) {
    return Within20s([count] { return testsupport::ThreadCount() <= count; });
  }
  // Until the process has at least count threads.
  static bool ThreadsReach(int count) {
    return Within20s([count] { return testsupport::ThreadCount() >= count; });
  }
  // Until the log holds a record containing text.
  static bool Logged(const testsupport::LogCapture& log, const std::string& text) {
    return Within20s([&] { return log.CountContaining(text) > 0; });
  }

  uint16_t port_ = 0;
  int idleThreads_ = 0;
  std::vector<int> idle_;
};

TEST_F(ServerLimits, ConnectionsFromOnePeerAreBounded) {
  Start("MaxConnectionsPerPeer=3\nConnectionIdleTimeout=0\nFirstRequestTimeout=0\n");
  OwnLogWindow();
  testsupport::LogCapture log;
  for (int i = 0; i < 3; ++i) Idle();
  ASSERT_TRUE(ThreadsReach(idleThreads_ + 3));
  // A fourth from the same peer is closed at once; another peer is still served.
  EXPECT_TRUE(ClosedByServer(Idle()));
  EXPECT_TRUE(Served("127.0.0.2"));
  EXPECT_EQ(log.CountContaining("MaxConnectionsPerPeer reached"), 1u);
}

// A full listener makes room by closing the oldest connection whose caller has not proved
// the key, so idle peers without a key cannot keep a caller out; only connections that
// proved themselves hold the bound against a newcomer.
TEST_F(ServerLimits, AFullListenerClosesTheOldestUnprovenConnectionForANewOne) {
  Start("MaxConnections=3\nConnectionIdleTimeout=0\nFirstRequestTimeout=0\n");
  OwnLogWindow();
  testsupport::LogCapture log;
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) Idle(from);
  ASSERT_TRUE(ThreadsReach(idleThreads_ + 3));
  // More idle ones than the bound, then a caller: the oldest idle ones go, the caller is
  // served.
  for (const char* from : {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5"}) {
    Idle(from);
  }
  EXPECT_TRUE(Served("127.0.0.4"));
  EXPECT_TRUE(ClosedByServer(idle_[0]));
  EXPECT_EQ(log.CountContaining("the oldest connection without a checked request"), 1u);
  // The served caller has hung up; until the server has let its connection go, that
  // proven connection still holds a place and would keep the third caller below out.
  ASSERT_TRUE(ThreadsDropTo(idleThreads_ + 2));
  // Three callers that proved themselves take the places of the other idle ones: a
  // second call, in the session their first one opened, proves the key.
  std::vector<std::unique_ptr<Caller>> callers;
  for (const char* from : {"127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
    callers.push_back(std::make_unique<Caller>(Connect(from)));
    int32_t result = 0;
    EXPECT_EQ(callers.back()->Count(&result), 0) << from;
    EXPECT_EQ(callers.back()->Count(&result), 0) << from;
  }
  EXPECT_TRUE(ClosedByServer(idle_[1]));
  EXPECT_TRUE(ClosedByServer(idle_[2]));
  // With the bound held by proven callers, a newcomer is refused; they go on.
  EXPECT_TRUE(ClosedByServer(Idle("127.0.0.8")));
  EXPECT_EQ(log.CountContaining("MaxConnections reached."), 1u);
  for (auto& caller : callers) {
    int32_t result = 0;
    EXPECT_EQ(caller->Count(&result), 0);
  }
  // Once one goes, a caller takes its place; the threads follow the connections.
  callers.pop_back();
  ASSERT_TRUE(ThreadsDropTo(idleThreads_ + 2));
  EXPECT_TRUE(Served("127.0.0.9"));
  callers.clear();
  for (int fd : idle_) ::close(fd);
  idle_.clear();
  EXPECT_TRUE(ThreadsDropTo(idleThreads_));
}

// A new connection has FirstRequestTimeout to send a request that passes its checks; once
// one did, the connection has the idle time-out between requests.
TEST_F(ServerLimits, TheFirstRequestIsDueSoonerThanTheNextOnes) {
  Start("ConnectionIdleTimeout=60000\nFirstRequestTimeout=300\n");
  OwnLogWindow();
  testsupport::LogCapture log;
  EXPECT_TRUE(ClosedByServer(Idle("127.0.0.2")));
  EXPECT_TRUE(Logged(log, "sent no whole request within 300 ms"));
  Caller caller(Connect());
  int32_t result = 0;
  ASSERT_EQ(caller.Count(&result), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // well past the first time-out
  EXPECT_EQ(caller.Count(&result), 0);
  EXPECT_EQ(result, 2);
}

// A recording of a caller's requests passes every check a request does, on as many
// connections as a peer opens: a session's first request (each copy opens a session of
// its own and is answered) or its latest one (answered from the reply kept for it). None
// shows the key, so at the bound each newcomer takes the place of the oldest such
// connection, and a caller that comes after them is served.
TEST_F(ServerLimits, PlayedBackRequestsKeepNoPlaceFromANewCaller) {
  constexpr int kBound = 4;
  const KorValue challengeIn[] = {KorValue::String(""), KorValue::Int32(0), KorValue::UInt32(16)};
  const std::function<Bytes(Caller&)> count = [](Caller& caller) {
    return caller.Build("srv", "count", kNoTypes, {});
  };
  const std::function<Bytes(Caller&)> challenge = [&challengeIn](Caller& caller) {
    return caller.Build(kTool, "challenge", KortiChallengeResponseChallengeMethod.inTypes,
                        challengeIn);
  };
  const struct {
    const char* what;
    const char* settings;
    const std::function<Bytes(Caller&)>& first;  // a session's first request
    bool latest;  // the recording is the session's second request, not its first
  } kRows[] = {
      {"a session's first call", "ChallengeResponse=0\n", count, false},
      {"the handshake's challenge", "ChallengeResponse=1\n", challenge, false},
      {"a session's latest call", "ChallengeResponse=0\n", count, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    Start("MaxConnections=" + std::to_string(kBound) +
          "\nConnectionIdleTimeout=0\nFirstRequestTimeout=0\n" + row.settings);
    {
      Bytes recorded;
      {
        Caller real(row.latest ? Connect() : -1);
        recorded = row.first(real);
        if (row.latest) {
          real.Send(recorded);
          ASSERT_EQ(real.Read().code, 0);
          recorded = row.first(real);
          real.Send(recorded);
          ASSERT_EQ(real.Read().code, 0);
        }
      }
      // More copies than the listener holds, each on a connection of its own.
      std::vector<std::unique_ptr<Caller>> played;
      for (int i = 0; i < kBound + 2; ++i) {
        const std::string from = "127.0.3." + std::to_string(i + 1);
        played.push_back(std::make_unique<Caller>(Connect(from.c_str())));
        played.back()->Send(recorded);
        EXPECT_EQ(played.back()->Read().code, 0) << from;
      }
      Caller newcomer(Connect("127.0.3.100"));
      newcomer.Send(row.first(newcomer));
      EXPECT_EQ(newcomer.Read().code, 0);
      EXPECT_TRUE(ClosedByServer(played[0]->fd()));
    }
    handle_->shutdownRuntime();
    KorQniRegistriesDestroy();
  }
}

// A large first request on a slow but steady link (a session's connection opened again
// after an idle close, say) is served though it takes longer than the first request's
// time: its bytes buy it time as they come.
TEST_F(ServerLimits, ASlowButSteadyFirstRequestIsServed) {
  Start("ConnectionIdleTimeout=60000\nFirstRequestTimeout=300\n");
  Caller caller(Connect());
  Bytes blob(64 * 1024, 0x5A);
  KorBinary bytes;
  bytes.pBuffer = blob.data();
  bytes.size = static_cast<uint32_t>(blob.size());
  const KorValue in[] = {KorValue::Int32(1), KorValue::String("slow"), KorValue::Binary(&bytes)};
  const Bytes request = caller.Build("srv", "echo", kEchoIn, in);
  // 8 KB pieces 100 ms apart: the last one leaves well after the first request's time.
  constexpr size_t kPiece = 8 * 1024;
  for (size_t at = 0; at < request.size(); at += kPiece) {
    if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t n = std::min(kPiece, request.size() - at);
    ASSERT_EQ(::send(caller.fd(), request.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n))
        << "closed after " << at << " bytes";
  }
  EXPECT_EQ(caller.Read().code, 0);
  EXPECT_EQ(gRuns.load(), 1);
}

// A peer that keeps sending requests the server refuses (each answered with an error
// reply, the connection kept) is closed once the first request's time has run from the
// accept: a refusal buys it no more time.
TEST_F(ServerLimits, RefusedRequestsDoNotKeepAConnectionPastTheFirstRequestsTime) {
  Start("ConnectionIdleTimeout=60000\nFirstRequestTimeout=500\nEnableEncryption=1\n");
  Caller caller(Connect());
  RequestOptions forged;  // a tag no key made
  forged.corruptCmac = true;
  // 100 ms apart, far more often than the time-out, for far longer than it.
  constexpr int kTries = 200;
  int refused = 0;
  for (; refused < kTries; ++refused) {
    const Bytes request = caller.Build("srv", "count", kNoTypes, {}, forged);
    if (::send(caller.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()) ||
        caller.Read().code != KOR_ERR_CMAC_MISMATCH) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, kTries) << "refusals kept the connection open";
  EXPECT_TRUE(ClosedByServer(caller.fd()));
  EXPECT_EQ(gRuns.load(), 0);
}

// The listener's workers that ended together after a burst are not counted as live: one
// idle connection after them leaves another worker accepting, so a caller is answered.
TEST_F(ServerLimits, AfterABurstOfConnectionsEndsAnIdleOneLeavesTheListenerAccepting) {
  constexpr int kBound = 8;
  Start("MaxConnections=" + std::to_string(kBound) +
        "\nConnectionIdleTimeout=0\nFirstRequestTimeout=0\nParkedThreadTimeout=0\n");
  {
    std::vector<std::unique_ptr<Caller>> burst;
    for (int i = 0; i < kBound; ++i) {
      const std::string from = "127.0.1." + std::to_string(i + 1);
      burst.push_back(std::make_unique<Caller>(Connect(from.c_str())));
      int32_t result = 0;
      ASSERT_EQ(burst.back()->Count(&result), 0) << from;
    }
    ASSERT_TRUE(ThreadsReach(idleThreads_ + kBound));
  }  // all closed together
  ASSERT_TRUE(ThreadsDropTo(idleThreads_));
  Idle("127.0.2.1");
  EXPECT_TRUE(Served("127.0.2.2")) << "nobody accepts while one idle connection is served";
}

// What a peer may send on a connection that never becomes a request; with a short
// time-out the server closes every one of them, in both models, and goes on serving.
TEST_F(ServerLimits, ConnectionsWithoutAWholeRequestAreClosedAndCallersServed) {
  enum class Then { kClose, kSilent, kTrickle };
  for (const char* model : {"Concurrent", "Iterative"}) {
    SCOPED_TRACE(model);
    Start(std::string("ConnectionIdleTimeout=400\nServerModel=") + model + "\n");
    Bytes request;
    {
      Caller builder(-1);
      request = builder.Build("srv", "count", kNoTypes, {});
    }
    Bytes oversized = request;
    oversized[0] = 0x7F;    // announces about 2 GB
    Bytes large = request;  // announces 100000 bytes, far more than the trickle sends in time
    large[0] = 0x00;
    large[1] = 0x01;
    large[2] = 0x86;
    large[3] = 0xA0;
    const struct {
      const char* what;
      Bytes bytes;
      Then then;
    } kCases[] = {
        {"nothing, closed", {}, Then::kClose},
        {"nothing, silent", {}, Then::kSilent},
        {"one byte, silent", {0}, Then::kSilent},
        {"three bytes, silent", {0, 0, 0}, Then::kSilent},
        {"three bytes, closed", {0, 0, 0}, Then::kClose},
        {"half a request, silent", Bytes(request.begin(), request.begin() + 20), Then::kSilent},
        {"announced length far above the limit", oversized, Then::kSilent},
        {"a byte every 100 ms", Bytes(large.begin(), large.begin() + 8), Then::kTrickle},
    };
    testsupport::LogCapture log;
    const auto began = Clock::now();
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.what);
      const int fd = Idle();
      ASSERT_GE(fd, 0);
      if (!c.bytes.empty()) {
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
      }
      if (c.then == Then::kClose) ::shutdown(fd, SHUT_WR);
      if (c.then == Then::kTrickle) {
        // Bytes that never make the request whole, well past the time-out: the server
        // closes the connection (a send then fails) before the 20 s here run out.
        const auto limit = Clock::now() + std::chrono::seconds(20);
        uint8_t byte = 0;
        while (Clock::now() < limit && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      EXPECT_TRUE(ClosedByServer(fd));
      EXPECT_TRUE(Served());
    }
    // A flood of them writes a line per 10 s window, not one each: as many lines as the
    // windows the cases took on this machine.
    const auto windows =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count() / 10 + 1;
    EXPECT_LE(log.CountContaining("sent no whole request within 400 ms"),
              std::max<size_t>(2, static_cast<size_t>(windows)));
    handle_->shutdownRuntime();
    KorQniRegistriesDestroy();
    for (int fd : idle_) ::close(fd);
    idle_.clear();
  }
}

TEST_F(ServerLimits, RunningOutOfDescriptorsBacksOffAndLogsOnce) {
  Start("");
  // A socket made now: connecting it later needs no descriptor.
  Caller caller(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(caller.fd(), 0);
  const timeval limit{20, 0};
  ::setsockopt(caller.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  testsupport::LogCapture log;
  // Every descriptor below a lowered limit taken: the listener's accept fails with EMFILE.
  std::vector<int> fillers;
  const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  const int lowest = ::dup(base);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowest) + 4;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  for (int i = 0; i < 64; ++i) {
    const int fd = ::dup(base);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const int connected = ::connect(caller.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to);
  const bool refused = Logged(log, "accept - errno=24");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // what a spinning listener logs meanwhile
  const size_t lines = log.CountContaining("accept - errno=24");
  for (int fd : fillers) ::close(fd);
  ::close(base);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0);
  EXPECT_TRUE(refused);
  EXPECT_LE(lines, 2u);
  // With descriptors free again the waiting caller is served.
  int32_t result = 0;
  EXPECT_EQ(caller.Count(&result), 0);
  EXPECT_EQ(result, 1);
}

}  // namespace
