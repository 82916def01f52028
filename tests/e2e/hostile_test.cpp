// A hostile peer on guihost's port, without the keys: requests recorded from a real
// client's session and played back, garbage that looks like requests, and idle
// connections past the bound. The host changes nothing for them, keeps its sessions,
// threads, memory and log bounded, and goes on serving the real client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"
#include "tests/support/e2e_site.h"
#include "tests/support/program_run.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::E2eSite;
using testsupport::ParseStats;
using testsupport::SplitNames;

sockaddr_in AddressOf(const std::string& address) {
  const size_t colon = address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
  return to;
}

// A connection to the address from another loopback address (each kind of attack its own
// peer, the real client 127.0.0.1): -1 when it cannot be made.
int ConnectFrom(const char* source, const std::string& address) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  const sockaddr_in to = AddressOf(address);
  if (bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool SendAll(int fd, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly n bytes within the time-out: false on the peer's end or the time-out.
bool ReadExactly(int fd, uint8_t* out, size_t n, int timeoutMs) {
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One reply packet's result word (offset 24), or kNoReply when none came.
constexpr int64_t kNoReply = INT64_MIN;
int64_t ReadReplyCode(int fd, int timeoutMs = 30000) {
  uint8_t head[28];
  if (!ReadExactly(fd, head, sizeof head, timeoutMs)) return kNoReply;
  const uint32_t length = KorGetU32(head);
  if (length < sizeof head || length > KOR_PACKET_MAX) return kNoReply;
  Bytes rest(length - sizeof head);
  if (!ReadExactly(fd, rest.data(), rest.size(), timeoutMs)) return kNoReply;
  return static_cast<int32_t>(KorGetU32(head + 24));
}

// The whole packets of a recorded stream, by their length words.
std::vector<Bytes> Packets(const Bytes& stream) {
  std::vector<Bytes> packets;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    const uint32_t length = KorGetU32(stream.data() + at);
    if (length < 4 || at + length > stream.size()) break;
    packets.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return packets;
}

// A relay between the client and the host that records what the client sends on each
// connection, as anyone on the path could.
class Recorder {
 public:
  explicit Recorder(std::string target) : target_(std::move(target)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    socklen_t size = sizeof at;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ADD_FAILURE() << "the recorder could not listen";
      return;
    }
    port_ = ntohs(at.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~Recorder() {
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& link : links_) {
      shutdown(link->client, SHUT_RDWR);
      shutdown(link->host, SHUT_RDWR);
    }
    for (auto& link : links_) {
      for (std::thread& t : link->pumps) t.join();
      close(link->client);
      close(link->host);
    }
    if (listener_ >= 0) close(listener_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // What the client sent, one stream per connection, in the order they were opened.
  std::vector<Bytes> Streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Bytes> streams;
    for (auto& link : links_) streams.push_back(link->sent);
    return streams;
  }

 private:
  struct Link {
    int client = -1;
    int host = -1;
    Bytes sent;  // under the recorder's mutex
    std::vector<std::thread> pumps;
  };

  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int host = ConnectFrom("127.0.0.1", target_);
      if (host < 0) {
        close(client);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      links_.push_back(std::make_unique<Link>());
      Link* link = links_.back().get();
      link->client = client;
      link->host = host;
      link->pumps.emplace_back([this, link] { Pump(link->client, link->host, link); });
      link->pumps.emplace_back([this, link] { Pump(link->host, link->client, nullptr); });
    }
  }

  // Copies one direction until either side ends; record: the link whose client sends.
  void Pump(int from, int to, Link* record) {
    uint8_t chunk[16384];
    for (;;) {
      const ssize_t n = recv(from, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      if (record != nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        record->sent.insert(record->sent.end(), chunk, chunk + n);
      }
      if (!SendAll(to, Bytes(chunk, chunk + n))) break;
    }
    shutdown(to, SHUT_WR);
  }

  std::string target_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Link>> links_;
};

// A figure of /proc/PID/status ("Threads", "VmRSS" in kB); -1 when it cannot be read.
long ProcStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Established TCP connections whose own end is the listener at address ("A.B.C.D:PORT"):
// those its program accepted and still holds open.
size_t AcceptedConnections(const std::string& address) {
  const unsigned long port = std::strtoul(address.substr(address.rfind(':') + 1).c_str(),
                                          nullptr, 10);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  size_t n = 0;
  while (std::getline(in, line)) {
    // "  N: LOCALHEX:PORTHEX REMOTEHEX:PORTHEX ST ..."; 01 is established.
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || state != "01") continue;
    n += std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port ? 1 : 0;
  }
  return n;
}

long Sessions(E2eSite& site) {
  return std::strtol(ParseStats(site.host().Ok("stats"))["sessions"].c_str(), nullptr, 10);
}

// A client's network record pointed at another address, with a stamp later than any
// announcement of the host's, so that broadcast naming leaves it.
void PointClientAt(E2eSite& site, size_t i, const std::string& address) {
  const std::string path = site.ClientDir(i) + "network.ini";
  std::ifstream in(path);
  std::stringstream out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("guihost=", 0) == 0) line = "guihost=tcp," + address + ",29991231000000000";
    out << line << "\n";
  }
  in.close();
  std::ofstream(path, std::ios::trunc) << out.str();
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The host and its client, whose requests pass through a recorder on their way.
class E2eRecorded : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.StartHost()) << site_.Report();
    recorder_ = std::make_unique<Recorder>(site_.HostAddress());
    PointClientAt(site_, 0, recorder_->Address());
    ASSERT_TRUE(site_.StartClient(0)) << site_.Report();
    site_.Connect(0);
  }

  E2eSite site_{1};
  std::unique_ptr<Recorder> recorder_;
};

// Plays the packets back to the host on a connection of its own each stream, from
// another address; the count of those refused as older than their session's last.
size_t PlayBack(const std::string& host, const std::vector<std::vector<Bytes>>& streams) {
  size_t older = 0;
  for (const std::vector<Bytes>& packets : streams) {
    if (packets.empty()) continue;
    const int fd = ConnectFrom("127.0.0.2", host);
    EXPECT_GE(fd, 0);
    if (fd < 0) return older;
    for (const Bytes& packet : packets) {
      EXPECT_TRUE(SendAll(fd, packet));
      // An error reply, or the reply a session keeps for its last request.
      const int64_t code = ReadReplyCode(fd);
      EXPECT_NE(code, kNoReply);
      older += code == KOR_ERR_SESSION ? 1 : 0;
    }
    close(fd);
  }
  return older;
}

// The client's session is recorded on its way. Its click (press and release) played back
// while it still runs does not switch the screen again; once it has quit, its whole
// session played back makes no client of the player and reaches nothing.
TEST_F(E2eRecorded, RequestsPlayedBackChangeNothing) {
  E2eSite& site = site_;
  Recorder& recorder = *recorder_;
  const auto packets = [&recorder] {
    std::vector<std::vector<Bytes>> all;
    for (const Bytes& stream : recorder.Streams()) all.push_back(Packets(stream));
    return all;
  };
  const std::vector<std::vector<Bytes>> beforeClick = packets();
  // Screen 0 to 1 by the client's click; back to 0 on the host itself.
  site.client(0).Ok(FirstLine(testsupport::ProjectClickLine(0, 34)));
  site.Step();
  const std::string screen1 = E2eSite::FrameHash(site.host());
  std::vector<std::vector<Bytes>> click = packets();
  for (size_t k = 0; k < click.size(); ++k) {
    const size_t old = k < beforeClick.size() ? beforeClick[k].size() : 0;
    click[k].erase(click[k].begin(), click[k].begin() + static_cast<std::ptrdiff_t>(old));
  }
  site.host().Ok(FirstLine(testsupport::ProjectClickLine(1, 34)));
  site.Step();
  const std::string screen0 = E2eSite::FrameHash(site.host());
  ASSERT_NE(screen0, screen1);

  EXPECT_GT(PlayBack(site.HostAddress(), click), 0u);
  site.Step();
  EXPECT_EQ(E2eSite::FrameHash(site.host()), screen0) << "a played-back click reached the engine";
  EXPECT_TRUE(site.ExpectEqual("after the click played back")) << site.Report();

  site.client(0).Ok("quit");
  EXPECT_EQ(site.client(0).Wait(120), 0);
  ASSERT_TRUE(E2eSite::WaitFor(
      [&] {
        auto lists = ParseStats(site.host().Ok("stats"));
        return lists["waiting"].empty() && lists["remote"].empty() && lists["ending"].empty();
      },
      "the host to let the client go", 120));
  std::vector<std::vector<Bytes>> session = packets();
  size_t played = 0;
  for (const auto& stream : session) played += stream.size();
  ASSERT_GE(played, 6u) << "the session was not recorded";
  PlayBack(site.HostAddress(), session);
  site.host().Ok("settle 30000");
  EXPECT_EQ(E2eSite::FrameHash(site.host()), screen0) << "a played-back click reached the engine";
  auto lists = ParseStats(site.host().Ok("stats"));
  EXPECT_EQ(lists["waiting"], "");
  EXPECT_EQ(lists["remote"], "");
}

uint32_t SequenceOf(const Bytes& packet) {
  return uint32_t{packet[16]} | (uint32_t{packet[17]} << 8) | (uint32_t{packet[18]} << 16) |
         (uint32_t{packet[19]} << 24);
}

// The packet with another sequence word (little-endian) and its checksum made anew: what
// anyone on the path can do without a key.
Bytes Renumbered(Bytes packet, uint32_t sequence) {
  for (size_t k = 0; k < 4; ++k) packet[16 + k] = static_cast<uint8_t>(sequence >> (8 * k));
  packet.back() = KorPacketChecksum(packet.data(), static_cast<uint32_t>(packet.size()));
  return packet;
}

// The client's click (press and release) recorded on its way, then sent again renumbered:
// to follow the session's last request, and far ahead. Neither runs, and the client's own
// next click is served at once (a far-ahead number once locked its session out).
TEST_F(E2eRecorded, RenumberedRequestsRunNothingAndTheClientGoesOn) {
  E2eSite& site = site_;
  Recorder& recorder = *recorder_;
  // Every request the client sent so far, in the order of its connections.
  const auto sent = [&recorder] {
    std::vector<Bytes> all;
    for (const Bytes& stream : recorder.Streams()) {
      for (Bytes& packet : Packets(stream)) all.push_back(std::move(packet));
    }
    return all;
  };
  const size_t before = sent().size();
  const std::string click = FirstLine(testsupport::ProjectClickLine(0, 34));
  const std::string back = FirstLine(testsupport::ProjectClickLine(1, 34));
  site.client(0).Ok(click);
  site.Step();
  const std::string screen1 = E2eSite::FrameHash(site.host());
  std::vector<Bytes> recorded = sent();
  ASSERT_GE(recorded.size(), before + 2) << "the click was not recorded";
  recorded.erase(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(before));
  site.host().Ok(back);
  site.Step();
  const std::string screen0 = E2eSite::FrameHash(site.host());
  ASSERT_NE(screen0, screen1);

  for (const bool farAhead : {false, true}) {
    SCOPED_TRACE(farAhead ? "far ahead" : "the session's next");
    uint32_t last = 0;
    for (const Bytes& packet : sent()) last = std::max(last, SequenceOf(packet));
    uint32_t next = farAhead ? 0x1000010u : last + 1;
    const int fd = ConnectFrom("127.0.0.3", site.HostAddress());
    ASSERT_GE(fd, 0);
    for (const Bytes& packet : recorded) {
      EXPECT_TRUE(SendAll(fd, Renumbered(packet, next++)));
      const int64_t code = ReadReplyCode(fd);
      EXPECT_NE(code, kNoReply);
      EXPECT_NE(code, 0) << "a renumbered request was answered as run";
    }
    close(fd);
    site.Step();
    EXPECT_EQ(E2eSite::FrameHash(site.host()), screen0) << "a renumbered click reached the engine";
    // The client's own click still switches the screen.
    site.client(0).Ok(click);
    site.Step();
    EXPECT_EQ(E2eSite::FrameHash(site.host()), screen1) << "the client's next click was lost";
    EXPECT_TRUE(site.ExpectEqual("after the renumbered click")) << site.Report();
    site.host().Ok(back);
    site.Step();
  }
}

// A request with no session and a body no key made: refused before any session exists.
Bytes GarbageRequest(std::mt19937& random) {
  Bytes body(48);
  for (uint8_t& b : body) b = static_cast<uint8_t>(random());
  uint8_t tag[16];
  for (uint8_t& b : tag) b = static_cast<uint8_t>(random());
  uint8_t index[4] = {0, 0, 0, 0};
  KorPacketParts parts;
  parts.type = KOR_PACKET_REQUEST;
  parts.sessionId = KOR_SESSION_NONE;
  parts.sequence = static_cast<uint32_t>(random()) & 0x7FFFFFFFu;
  parts.callWord = 20;
  parts.body = {body.data(), body.size()};
  parts.keyItems = true;
  parts.firstItem = {index, sizeof index};
  parts.cmac = {tag, sizeof tag};
  KorSerializer* packet = KorSerializerCreate();
  EXPECT_GT(KorPacketWrite(parts, packet), 0);
  Bytes bytes(packet->data, packet->data + packet->length);
  KorSerializerDestroy(packet);
  return bytes;
}

TEST(E2eHostile, GarbageAndIdleConnectionsLeaveTheHostServingItsClient) {
  constexpr int kIdleTimeoutMs = 30000;
  constexpr long kPerPeer = 16;
  E2eSite site(1);
  site.SetQuarantine(16);
  site.SetHostConf("ConnectionIdleTimeout", std::to_string(kIdleTimeoutMs));
  site.SetHostConf("FirstRequestTimeout", "0");  // the idle time-out alone
  site.SetHostConf("MaxConnectionsPerPeer", std::to_string(kPerPeer));
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  ASSERT_TRUE(site.ExpectEqual("before the attacks")) << site.Report();
  const pid_t host = site.host().pid();
  const long threads = ProcStatus(host, "Threads");
  const long rss = ProcStatus(host, "VmRSS");
  const long sessions = Sessions(site);
  ASSERT_GT(threads, 0);

  // Garbage requests, each on a connection of its own and on a few kept ones: every one
  // refused, no session made, a bounded log.
  const std::string log = site.host().Err();
  std::mt19937 random(20261216);
  constexpr int kGarbage = 2000;
  int kept[4];
  for (int& fd : kept) {
    fd = ConnectFrom("127.0.0.3", site.HostAddress());
    ASSERT_GE(fd, 0);
  }
  for (int i = 0; i < kGarbage; ++i) {
    const bool own = i % 10 == 0;
    const int fd = own ? ConnectFrom("127.0.0.3", site.HostAddress()) : kept[i % 4];
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, GarbageRequest(random))) << i;
    EXPECT_EQ(ReadReplyCode(fd), KOR_ERR_CMAC_MISMATCH) << i;
    if (own) close(fd);
  }
  for (int fd : kept) close(fd);
  EXPECT_LE(Sessions(site), sessions);
  const std::string after = site.host().Err();
  size_t lines = 0;
  for (size_t k = log.size(); k < after.size(); ++k) lines += after[k] == '\n' ? 1 : 0;
  EXPECT_LT(lines, 200u) << "log lines for " << kGarbage << " garbage requests";

  // Idle connections from one peer beyond its bound: those past it are closed at once,
  // the rest when they stay silent past the time-out; the threads follow.
  std::vector<int> idle;
  for (int i = 0; i < 3 * kPerPeer; ++i) {
    const int fd = ConnectFrom("127.0.0.4", site.HostAddress());
    if (fd >= 0) idle.push_back(fd);
  }
  ASSERT_EQ(idle.size(), static_cast<size_t>(3 * kPerPeer));
  const auto closed = [&idle] {
    size_t n = 0;
    for (int fd : idle) {
      pollfd p{fd, POLLIN, 0};
      n += poll(&p, 1, 0) > 0 ? 1 : 0;  // nothing is ever sent to them: readable is the end
    }
    return n;
  };
  // Long before the time-out, only those past the bound are gone.
  EXPECT_TRUE(E2eSite::WaitFor([&] { return closed() >= 2 * kPerPeer; },
                               "the connections past the bound to be closed", 20));
  EXPECT_EQ(closed(), static_cast<size_t>(2 * kPerPeer));
  // The threads that served the closed garbage connections end as they read the close:
  // soon, not at once. Those left are bounded by the per-peer bound.
  EXPECT_TRUE(E2eSite::WaitFor(
      [&] { return ProcStatus(host, "Threads") <= threads + kPerPeer + 6; },
      "the threads to come within the per-peer bound", 30))
      << ProcStatus(host, "Threads") << " threads";
  // The real client is served meanwhile.
  site.client(0).Ok(FirstLine(testsupport::ProjectClickLine(0, 34)));
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("with idle connections held")) << site.Report();
  EXPECT_TRUE(E2eSite::WaitFor([&] { return closed() == idle.size(); },
                               "the idle connections to time out", 120));
  EXPECT_TRUE(E2eSite::WaitFor([&] { return ProcStatus(host, "Threads") <= threads + 2; },
                               "the idle connections' threads to end", 120));
  for (int fd : idle) close(fd);

  EXPECT_LT(ProcStatus(host, "VmRSS") - rss, 64 * 1024) << "kB grown";
  EXPECT_EQ(ParseStats(site.client(0).Ok("stats"))["status"], "running");
  EXPECT_EQ(SplitNames(ParseStats(site.host().Ok("stats"))["remote"]),
            std::vector<std::string>{site.ClientName(0)});
}

}  // namespace

namespace {

// Idle connections without a key from many addresses, more than the listener holds, with
// no time-out to end them: a client that comes after them still gets in at once, as each
// new connection takes the place of the oldest one that never sent a checked request.
TEST(E2eHostile, IdleConnectionsPastTheBoundDoNotKeepANewClientOut) {
  E2eSite site(1);
  site.SetHostConf("ConnectionIdleTimeout", "0");
  site.SetHostConf("FirstRequestTimeout", "0");
  ASSERT_TRUE(site.StartHost()) << site.Report();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const std::string from = "127.0.4." + std::to_string(i % 30 + 1);
    const int fd = ConnectFrom(from.c_str(), site.HostAddress());
    if (fd >= 0) idle.push_back(fd);
  }
  ASSERT_EQ(idle.size(), 300u);
  // The host has taken them all in (or closed them): nothing waits to be accepted.
  const pid_t host = site.host().pid();
  EXPECT_TRUE(E2eSite::WaitFor([&] { return ProcStatus(host, "Threads") >= 256; },
                               "the host to hold the idle connections", 60));
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  EXPECT_TRUE(site.ExpectEqual("with the listener full of idle connections")) << site.Report();
  site.client(0).Ok(FirstLine(testsupport::ProjectClickLine(0, 34)));
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("after a click")) << site.Report();
  for (int fd : idle) close(fd);
}

// The first request of a client's session, recorded on its way, played back on more
// connections than the host's listener holds, from a few addresses: each copy opens a
// session and is answered, yet none shows the key, so a client that comes after them
// still gets in.
TEST(E2eHostile, ARecordedSessionOpenerPlayedBackKeepsNoClientOut) {
  E2eSite site(2);
  site.SetHostConf("ConnectionIdleTimeout", "0");
  site.SetHostConf("FirstRequestTimeout", "0");
  ASSERT_TRUE(site.StartHost()) << site.Report();
  Recorder recorder(site.HostAddress());
  PointClientAt(site, 0, recorder.Address());
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  Bytes opener;
  for (const Bytes& stream : recorder.Streams()) {
    for (const Bytes& packet : Packets(stream)) {
      if (opener.empty() && packet.size() > 12 &&
          KorGetU32(packet.data() + 8) == KOR_SESSION_NONE) {
        opener = packet;
      }
    }
  }
  ASSERT_FALSE(opener.empty()) << "no session opener was recorded";
  std::vector<int> played;
  for (int i = 0; i < 300; ++i) {
    const std::string from = "127.0.5." + std::to_string(i % 5 + 1);
    const int fd = ConnectFrom(from.c_str(), site.HostAddress());
    ASSERT_GE(fd, 0) << i;
    played.push_back(fd);
    ASSERT_TRUE(SendAll(fd, opener)) << i;
    EXPECT_EQ(ReadReplyCode(fd), 0) << i;
  }
  ASSERT_TRUE(site.StartClient(1)) << site.Report();
  site.Connect(1);
  EXPECT_TRUE(site.ExpectEqual("with the listener full of played-back openers")) << site.Report();
  for (int fd : played) close(fd);
}

// Connections the other side closed for their silence are opened again by the next call:
// with a short idle time-out on both sides, a mirror left alone well past it follows the
// host's next change, and the client's click still reaches the host.
TEST(E2eHostile, ConnectionsClosedForSilenceAreOpenedAgain) {
  E2eSite site(1);
  site.SetHostConf("ConnectionIdleTimeout", "1500");
  site.SetClientConf(0, "ConnectionIdleTimeout", "1500");
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  ASSERT_TRUE(site.ExpectEqual("once running")) << site.Report();
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      // Both sides close the quiet connections (said once in 10 s: only the first round
      // can wait for the line; the second waits well past the time-out).
      ASSERT_TRUE(E2eSite::WaitFor(
          [&] {
            return site.host().ErrCount("sent no whole request within") > 0 &&
                   site.client(0).ErrCount("sent no whole request within") > 0;
          },
          "both sides to close their quiet connections", 120));
    } else {
      // The line is not said again so soon: the connections each side accepted are gone.
      ASSERT_TRUE(E2eSite::WaitFor(
          [&] {
            return AcceptedConnections(site.HostAddress()) == 0 &&
                   AcceptedConnections(site.ClientAddress(0)) == 0;
          },
          "both sides to close their quiet connections again", 120));
    }
    if (round == 0) {
      site.host().Ok(FirstLine(testsupport::ProjectClickLine(0, 34)));
    } else {
      site.client(0).Ok(FirstLine(testsupport::ProjectClickLine(1, 34)));
    }
    site.Step();
    ASSERT_TRUE(site.ExpectEqual("after a silence, round " + std::to_string(round)))
        << site.Report();
  }
  EXPECT_EQ(ParseStats(site.client(0).Ok("stats"))["status"], "running");
  EXPECT_EQ(SplitNames(ParseStats(site.host().Ok("stats"))["remote"]),
            std::vector<std::string>{site.ClientName(0)});
}

}  // namespace
