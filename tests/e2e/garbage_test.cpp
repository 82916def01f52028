// Garbage from either side of a session, across processes. A peer that is no client (raw
// bytes on the host's port, calls with names, blocks, sizes and event codes no client
// sends) reaches neither guihost's engine nor its clients, and the host's log grows by a
// bounded amount per bad call. A host whose batches break the layout is refused by
// guiclient, which goes back to an empty session, leaks nothing and mirrors the next host.
// A key holder that is not the chosen host is refused by a mirroring guiclient, which logs
// why and goes on mirroring; a host whose calls come from another address than its
// record's is mirrored all the same.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kor/src/quillnet/kor_packet.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_packet.h"
#include "remote/server/zthread_send.h"
#include "tests/support/e2e_site.h"
#include "tests/support/kor_peer.h"
#include "tests/support/program_run.h"
#include "tests/support/support.h"

namespace {

using testsupport::ControlProcess;
using testsupport::E2eSite;
using testsupport::ParseStats;
using testsupport::SiteProcess;
using testsupport::SplitNames;

// Log lines the host may write for one refused call or one garbage connection.
constexpr size_t kLinesPerBadCall = 3;

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text.empty() ? "-" : text;
}

// ---- Calls of a peer that is no client: korpeer from a folder of the site. ----

struct PeerAnswer {
  int exit = -1;
  std::vector<std::string> lines;  // "result N", "out I TYPE VALUE" ..., or "error CODE"
  std::string err;
};

class Peer {
 public:
  // The folder of site name 'index', a name the host knows but whose program never runs.
  Peer(E2eSite& site, size_t index) : dir_(site.ClientDir(index)) {}

  PeerAnswer Call(const std::string& method, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& options = {},
                  const std::string& object = "guihost") {
    const std::string label = "korpeer" + std::to_string(++runs_);
    SiteProcess process(label, dir_ + label + ".out", dir_ + label + ".err");
    std::vector<std::string> argv = {std::string(GUI_TOOLS_DIR) + "/korpeer", "--secrets",
                                     dir_ + "kor.secrets"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"call", dir_, object, method});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PeerAnswer answer;
    if (!process.Start(argv)) {
      ADD_FAILURE() << "korpeer did not start";
      return answer;
    }
    answer.exit = process.Wait(300);
    std::istringstream out(process.Out());
    std::string line;
    while (std::getline(out, line)) answer.lines.push_back(line);
    answer.err = process.Err();
    return answer;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  int runs_ = 0;
};

// Points a name's network record in a folder's network.ini from one address to another.
::testing::AssertionResult PointNameAt(const std::string& dir, const std::string& name,
                                       const std::string& from, const std::string& to) {
  const std::string file = dir + "network.ini";
  std::ifstream in(file);
  std::string networks((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string record = name + "=tcp," + from + ",";
  const size_t at = networks.find(record);
  if (at == std::string::npos) {
    return ::testing::AssertionFailure() << "no record " << record << " in " << networks;
  }
  networks.replace(at, record.size(), name + "=tcp," + to + ",");
  std::ofstream(file, std::ios::trunc) << networks;
  return ::testing::AssertionSuccess();
}

// ---- Raw bytes on the host's port. ----

// Connects to the host's listener, sends the bytes (as many as it takes before closing),
// ends the sending side and waits for the host to close. False when it never closes.
bool SendRaw(const std::string& address, const std::vector<uint8_t>& bytes, std::string* why) {
  const size_t colon = address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    *why = "no connection to " + address;
    if (s >= 0) close(s);
    return false;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the host closed on what it had: fine
    sent += static_cast<size_t>(n);
  }
  shutdown(s, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(s, chunk, sizeof chunk, 0);
    closed = n <= 0;
  }
  close(s);
  if (!closed) *why = "the host kept the connection open 120 s after the garbage ended";
  return closed;
}

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// A packet header claiming 'length' bytes in all, of 'type', then the rest random.
std::vector<uint8_t> Framed(std::mt19937& random, uint32_t length, uint8_t type, size_t total) {
  std::vector<uint8_t> bytes = RandomBytes(random, total);
  for (size_t k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(length >> (24 - 8 * k));
  bytes[4] = type;
  return bytes;
}

// SetOperationEvent's position word of a panel point.
std::string Point(int x, int y) {
  return "u32:" + std::to_string(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x));
}

// The centre of child 'id' of screen 0 ("click X Y").
std::pair<int, int> Centre(uint16_t screen, uint16_t id) {
  std::istringstream line(testsupport::ProjectClickLine(screen, id));
  std::string word;
  int x = 0;
  int y = 0;
  line >> word >> x >> y;
  return {x, y};
}

// Every row of this kind: what is sent, the answer's first line and the srvError out-value
// (its "out I i32 N" line, "" when the call has none or it is not looked at).
struct BadCall {
  const char* what;
  std::string method;
  std::vector<std::string> arguments;
  std::string first;     // "result N", or "error" for any error reply
  std::string srvError;  // e.g. "out 2 i32 -17"
};

TEST(E2eGarbage, APeerThatIsNoClientReachesNeitherTheEngineNorTheClients) {
  // client1 and client2 mirror the host; client3's folder is the peer's, a name the host
  // knows that never starts remote access. A second host runs the same clock untouched.
  E2eSite site(3);
  E2eSite reference(0);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(reference.StartHost()) << reference.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  ASSERT_TRUE(site.StartClient(1)) << site.Report();
  site.Connect(0);
  site.Connect(1);
  reference.Step();
  ASSERT_TRUE(site.ExpectEqual("once both run")) << site.Report();
  ControlProcess& host = site.host();
  const std::string before = E2eSite::FrameHash(host);
  ASSERT_EQ(before, E2eSite::FrameHash(reference.host()));
  const std::vector<std::string> clients = {site.ClientName(0), site.ClientName(1)};
  ASSERT_EQ(SplitNames(ParseStats(host.Ok("stats"))["remote"]), clients);

  // ---- Raw bytes: random ones of a few sizes, then headers that lie about the length.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> garbage = {
      {"1 random byte", RandomBytes(random, 1)},
      {"28 random bytes (a header's size)", RandomBytes(random, KOR_PACKET_HEADER_SIZE)},
      {"29 random bytes", RandomBytes(random, KOR_PACKET_MIN)},
      {"4 KiB random bytes", RandomBytes(random, 4096)},
      {"200000 random bytes", RandomBytes(random, 200000)},
      {"a request header of length 0xffffffff",
       Framed(random, 0xFFFFFFFFu, KOR_PACKET_REQUEST, 4096)},
      {"a request of length 1 MiB + 1, sent whole",
       Framed(random, KOR_PACKET_MAX + 1, KOR_PACKET_REQUEST, KOR_PACKET_MAX + 1)},
      {"a request of the least length, random inside",
       Framed(random, KOR_PACKET_MIN, KOR_PACKET_REQUEST, KOR_PACKET_MIN)},
      {"a reply of 64 bytes to no call", Framed(random, 64, KOR_PACKET_REPLY, 64)},
  };
  size_t lines = Lines(host.Err());
  for (const auto& [what, bytes] : garbage) {
    std::string why;
    EXPECT_TRUE(SendRaw(site.HostAddress(), bytes, &why)) << what << ": " << why;
  }
  // The host still serves calls (and has logged what it will about the connections).
  Peer peer(site, 2);
  PeerAnswer alive = peer.Call("CheckConnectedStatus", {"str:" + site.ClientName(0), "out:bool"});
  ASSERT_EQ(alive.lines, (std::vector<std::string>{"result 0", "out 0 bool 1"}))
      << alive.err << site.Report();
  EXPECT_LE(Lines(host.Err()) - lines, kLinesPerBadCall * (garbage.size() + 1))
      << "log lines for " << garbage.size() << " garbage connections:\n"
      << host.ErrTail(60);

  // ---- Calls that no client makes.
  const std::string nobody = "nobody";
  const std::string longName(300, 'n');
  const std::string peerName = site.ClientName(2);
  const std::string client1 = site.ClientName(0);
  const std::vector<std::string> versionsOut = {"out:bin:16", "out:bin:16", "out:i32"};
  auto start = [&](const std::string& name, const std::string& product, const std::string& data,
                   uint32_t productCapacity) {
    std::vector<std::string> a = {"str:" + name,
                                  "str:tcp,127.0.0.1:1",
                                  "bin:" + product,
                                  "bin:" + data,
                                  "u32:" + std::to_string(productCapacity),
                                  "u32:16"};
    a.insert(a.end(), versionsOut.begin(), versionsOut.end());
    return a;
  };
  // A product block of 1 MiB less room for the framing, its first byte no version of ours.
  const std::string bigFile = peer.dir() + "big-version.bin";
  {
    std::vector<uint8_t> big(KOR_PACKET_MAX - 4096, 0x5A);
    big[0] = 0xFF;
    std::ofstream(bigFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
    std::vector<uint8_t> whole(KOR_PACKET_MAX, 0x5A);
    std::ofstream(peer.dir() + "whole-version.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()),
               static_cast<std::streamsize>(whole.size()));
  }
  const auto [bx, by] = Centre(0, 34);
  const std::string at = Point(bx, by);
  auto event = [](const std::string& name, uint32_t message, const std::string& p2) {
    return std::vector<std::string>{"str:" + name, "u32:" + std::to_string(message), "u32:0", p2,
                                    "out:i32"};
  };
  const std::string mib = std::to_string(KOR_PACKET_MAX);
  const BadCall calls[] = {
      {"a start without a client name", "NoticeStartRemoteAccess", start("", "0001", "01", 16),
       "result -4", "out 2 i32 0"},
      {"a start with a 300-byte client name", "NoticeStartRemoteAccess",
       start(longName, "0001", "01", 16), "result -4", "out 2 i32 0"},
      {"a start with empty version blocks", "NoticeStartRemoteAccess", start(peerName, "", "", 16),
       "result 0", "out 2 i32 -17"},
      {"a start with a 1 MiB product block of another version", "NoticeStartRemoteAccess",
       start(peerName, "@" + bigFile, "01", 16), "result 0", "out 2 i32 -17"},
      {"a start asking 1 MiB back", "NoticeStartRemoteAccess",
       start(peerName, "0001", "01", KOR_PACKET_MAX), "result -7", "out 2 i32 0"},
      {"the network parameter into 1 MiB",
       "GetNetworkParam",
       {"u32:" + mib, "out:bin:16", "out:i32"},
       "result -7",
       "out 1 i32 0"},
      {"the configuration record into 1 MiB",
       "GetGenConfData",
       {"u32:" + mib, "out:bin:16", "out:i32"},
       "result -7",
       "out 1 i32 0"},
      {"a press from a name not in remote access", "SetOperationEvent", event(peerName, 0x0101, at),
       "result 0", "out 0 i32 -17"},
      {"a release from a name not in remote access", "SetOperationEvent",
       event(peerName, 0x0102, at), "result 0", "out 0 i32 -17"},
      {"a press from a name of no folder", "SetOperationEvent", event(nobody, 0x0101, at),
       "result 0", "out 0 i32 -17"},
      {"a release from a name of no folder", "SetOperationEvent", event(nobody, 0x0102, at),
       "result 0", "out 0 i32 -17"},
      {"a press without a client name", "SetOperationEvent", event("", 0x0101, at), "result -4",
       "out 0 i32 0"},
      {"a press from a 300-byte name", "SetOperationEvent", event(longName, 0x0101, at),
       "result -4", "out 0 i32 0"},
      {"code 0 from a client in remote access", "SetOperationEvent", event(client1, 0, at),
       "result 0", "out 0 i32 -17"},
      {"code 4 from a client in remote access", "SetOperationEvent", event(client1, 4, at),
       "result 0", "out 0 i32 -17"},
      {"code 0x1002 from a client in remote access", "SetOperationEvent",
       event(client1, 0x1002, at), "result 0", "out 0 i32 -17"},
      {"code 0x1300 from a client in remote access", "SetOperationEvent",
       event(client1, 0x1300, at), "result 0", "out 0 i32 -17"},
      {"the current data for a name not in remote access",
       "RequestCurrentGuiObjectData",
       {"str:" + peerName, "out:i32"},
       "result 0",
       "out 0 i32 -17"},
      {"a start with the name alone",
       "NoticeStartRemoteAccess",
       {"str:" + peerName, "out:i32"},
       "error",
       ""},
      {"a method the host has not", "NoSuchMethod", {"str:" + client1, "out:i32"}, "error", ""},
  };
  for (const BadCall& call : calls) {
    SCOPED_TRACE(call.what);
    lines = Lines(host.Err());
    const size_t bytes = host.Err().size();
    const PeerAnswer answer = peer.Call(call.method, call.arguments);
    ASSERT_FALSE(answer.lines.empty()) << "korpeer printed nothing (exit " << answer.exit << ")\n"
                                       << answer.err;
    if (call.first == "error") {
      EXPECT_EQ(answer.lines[0].rfind("error ", 0), 0u) << answer.lines[0];
      EXPECT_EQ(answer.exit, 1);
    } else {
      EXPECT_EQ(answer.lines[0], call.first) << answer.err;
      EXPECT_EQ(answer.exit, 0);
      if (!call.srvError.empty()) {
        EXPECT_EQ(answer.lines.back(), call.srvError);
      }
    }
    EXPECT_LE(Lines(host.Err()) - lines, kLinesPerBadCall) << host.ErrTail(10);
    EXPECT_LE(host.Err().size() - bytes, kLinesPerBadCall * 700) << host.ErrTail(10);
  }
  // A whole 1 MiB block does not fit a packet: the peer's own side refuses it.
  const PeerAnswer whole = peer.Call(
      "NoticeStartRemoteAccess", start(peerName, "@" + peer.dir() + "whole-version.bin", "01", 16));
  ASSERT_FALSE(whole.lines.empty()) << whole.err;
  EXPECT_EQ(whole.lines[0].rfind("error ", 0), 0u) << whole.lines[0];

  // The same refused call repeated on one connection: such refusals are logged once a
  // second, so the log grows with the time taken, not with the calls.
  lines = Lines(host.Err());
  const auto began = std::chrono::steady_clock::now();
  const PeerAnswer repeated =
      peer.Call("SetOperationEvent", event(client1, 0x1300, at), {"--repeat", "200"});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
          .count();
  ASSERT_EQ(repeated.lines.size(), 400u) << repeated.err;
  EXPECT_EQ(repeated.lines[398], "result 0");
  EXPECT_EQ(repeated.lines[399], "out 0 i32 -17");
  EXPECT_LE(Lines(host.Err()) - lines, static_cast<size_t>(seconds) + 2)
      << "200 calls in " << seconds << " s\n"
      << host.ErrTail(20);

  // ---- Nothing reached the engine: the frame stands as it was, the lists and clients
  // are untouched, and the clock run on gives the frames of the host nobody called.
  site.Step();
  EXPECT_EQ(E2eSite::FrameHash(host), before);
  const auto lists = ParseStats(host.Ok("stats"));
  EXPECT_EQ(SplitNames(lists.at("remote")), clients);
  EXPECT_EQ(lists.at("waiting"), "");
  EXPECT_EQ(lists.at("ending"), "");
  for (int k = 0; k < 10; ++k) {
    host.Ok("wait 20");
    reference.host().Ok("wait 20");
    site.Step();
    reference.Step();
    const std::string what = "after wait " + std::to_string(20 * (k + 1));
    ASSERT_EQ(E2eSite::FrameHash(host), E2eSite::FrameHash(reference.host())) << what;
    ASSERT_TRUE(site.ExpectEqual(what)) << site.Report();
  }
  for (size_t i = 0; i < 2; ++i) {
    const std::string text = site.client(i).Ok("stats");
    const auto stats = ParseStats(text);
    EXPECT_EQ(stats.at("status"), "running") << text;
    EXPECT_EQ(stats.at("sessions"), "1") << text;
    EXPECT_EQ(stats.at("refused"), "0") << text;
    EXPECT_EQ(stats.at("gaps"), "0") << text;
  }
}

// A key holder may name any client in remote access in RequestCurrentGuiObjectData, and
// each call makes that client's whole current GUI. For a client that holds each delivery
// (here for most of the host's response time-out) they wait in the host's queue: asked
// for again and again, the queue stays within the GUI-data cap the change cycles keep.
// Past it the host refuses the making (srvError -17) and says so once, and the slow
// client, which keeps nobody waiting, stays in remote access.
TEST(E2eGarbage, CurrentGuisAskedForAgainForASlowClientStayWithinTheCap) {
  constexpr int kResponseMs = 60000;
  // A current GUI of the example project is far smaller than this.
  constexpr uint64_t kMakingBound = 256 * 1024;
  constexpr int kCallsAtOnce = 100;
  constexpr int kMostCalls = 3000;
  E2eSite site(2);
  site.SetHostResponseTimeout(kResponseMs);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  const std::string slowName = site.ClientName(0);
  SiteProcess& slow = site.probe_site().StartProbe(
      0, {"--hold", "--slow-ms", std::to_string(kResponseMs * 9 / 10), "--slow-phase", "running"});
  ASSERT_TRUE(slow.WaitOut("holding\n")) << slow.Report() << site.Report();

  Peer peer(site, 1);
  ControlProcess& host = site.host();
  uint64_t mostQueued = 0;
  size_t refused = 0;
  int calls = 0;
  while (refused == 0 && calls < kMostCalls && !::testing::Test::HasFailure()) {
    const PeerAnswer answer =
        peer.Call("RequestCurrentGuiObjectData", {"str:" + slowName, "out:i32"},
                  {"--repeat", std::to_string(kCallsAtOnce)});
    ASSERT_EQ(answer.lines.size(), 2u * kCallsAtOnce) << answer.err << site.Report();
    for (size_t k = 0; k < answer.lines.size(); k += 2) {
      ASSERT_EQ(answer.lines[k], "result 0") << answer.err;
      refused += answer.lines[k + 1] == "out 0 i32 -17" ? 1 : 0;
    }
    calls += kCallsAtOnce;
    const std::string text = host.Ok("stats");
    mostQueued =
        std::max(mostQueued, static_cast<uint64_t>(std::stoull(ParseStats(text)["queued"])));
    EXPECT_LE(mostQueued, ZTHREAD_GUI_DATA_CAP + kMakingBound)
        << "after " << calls << " calls: " << text << "\n"
        << host.ErrTail(20);
  }
  EXPECT_GT(refused, 0u) << calls << " calls, at most " << mostQueued << " bytes queued";
  EXPECT_EQ(host.ErrCount("current GUIs are refused"), 1u) << host.ErrTail(20);
  EXPECT_EQ(host.ErrCount("dropped"), 0u) << host.ErrTail(20);
  const auto lists = ParseStats(host.Ok("stats"));
  EXPECT_EQ(SplitNames(lists.at("remote")), std::vector<std::string>{slowName});
  EXPECT_TRUE(slow.Running()) << slow.Report();
}

// ---- A peer with the key calling a client that mirrors another host. ----

TEST(E2eGarbage, AClientTakesItsSessionsCallsFromTheChosenHostAlone) {
  // client1 mirrors the host. client2's folder is the stranger's: it holds the
  // installation's key and reaches client1 from 127.0.0.2, through a relay that its
  // network file names for client1.
  E2eSite site(2);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  ControlProcess& client = site.client(0);
  testsupport::TamperingRelay relay(site.ClientAddress(0), [](std::vector<uint8_t>&) {},
                                    "127.0.0.2");
  Peer stranger(site, 1);
  ASSERT_TRUE(PointNameAt(stranger.dir(), site.ClientName(0), site.ClientAddress(0),
                          relay.address()));

  struct Row {
    const char* what;
    std::string method;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"the host's end notice", "NoticeEndRemoteAccess", {"i8:1", "out:i32"}},
      {"an operation right", "SetOperationStatus", {"u8:1", "out:i32"}},
      {"a redraw", "AddRefreshRect", {"out:i32"}},
      {"an update batch that breaks the layout", "SetUpdateGuiObjectData",
       {"bin:00", "bin:00", "out:i32"}},
      {"initial data", "SetInitialGuiData", {"bin:00", "bin:00", "out:i32"}},
  };
  const size_t refusals = client.ErrCount("127.0.0.2");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const PeerAnswer answer = stranger.Call(row.method, row.arguments, {}, site.ClientName(0));
    // Refused as a call outside the session, with nothing done.
    EXPECT_EQ(answer.lines, (std::vector<std::string>{"result -39", "out 0 i32 0"}))
        << answer.err << client.ErrTail(10);
  }
  ASSERT_GE(relay.connections(), std::size(rows)) << "the calls did not go through the relay";
  auto stats = ParseStats(client.Ok("stats"));
  EXPECT_EQ(stats["status"], "running");
  EXPECT_EQ(stats["sessions"], "1");
  // The log says whom it refused and why, a line for each at most.
  const size_t logged = client.ErrCount("127.0.0.2") - refusals;
  EXPECT_GE(logged, 1u) << client.ErrTail(20);
  EXPECT_LE(logged, std::size(rows)) << client.ErrTail(20);
  EXPECT_EQ(client.ErrCount("not the session's host"), logged) << client.ErrTail(20);

  // The same refused call repeated: logged once a second, not once a call.
  const size_t before = client.ErrCount("127.0.0.2");
  const auto began = std::chrono::steady_clock::now();
  const PeerAnswer repeated =
      stranger.Call("AddRefreshRect", {"out:i32"}, {"--repeat", "200"}, site.ClientName(0));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
          .count();
  ASSERT_EQ(repeated.lines.size(), 400u) << repeated.err;
  EXPECT_EQ(repeated.lines[398], "result -39");
  EXPECT_LE(client.ErrCount("127.0.0.2") - before, static_cast<size_t>(seconds) + 2)
      << "200 calls in " << seconds << " s\n"
      << client.ErrTail(20);

  // The chosen host's own calls still go through: the mirror follows its clock.
  for (int k = 0; k < 5; ++k) {
    site.host().Ok("wait 20");
    site.Step();
    ASSERT_TRUE(site.ExpectEqual("after wait " + std::to_string(20 * (k + 1)))) << site.Report();
  }
  stats = ParseStats(client.Ok("stats"));
  EXPECT_EQ(stats["status"], "running");
  EXPECT_EQ(stats["sessions"], "1");
}

// A host whose calls reach the client from another address than its record's (a host
// with two interfaces, or in a container or virtual machine behind a forwarded port):
// here the host's network file names a forwarder for client1, which connects on from
// 127.0.0.9. The client takes the session's calls from there, and a third key holder is
// still refused, from the host's own address as from any other.
TEST(E2eGarbage, AHostThatCallsFromAnotherAddressIsMirroredAndOthersAreStillRefused) {
  E2eSite site(2);
  // client1 does not announce its own address: the host is to keep calling the forwarder.
  site.SetClientConf(0, "EnableBroadcast", "0");
  testsupport::TamperingRelay forwarder(site.ClientAddress(0), [](std::vector<uint8_t>&) {},
                                        "127.0.0.9");
  site.probe_site().WriteFolders();
  ASSERT_TRUE(PointNameAt(site.HostDir(), site.ClientName(0), site.ClientAddress(0),
                          forwarder.address()));
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  ControlProcess& client = site.client(0);
  site.Connect(0);
  ASSERT_TRUE(site.ExpectEqual("mirrored through the forwarder")) << site.Report();
  EXPECT_GE(forwarder.connections(), 1u) << "the host's calls did not go through the forwarder";
  EXPECT_EQ(client.ErrCount("takes its calls from 127.0.0.9 alone"), 1u) << client.ErrTail(20);

  testsupport::TamperingRelay other(site.ClientAddress(0), [](std::vector<uint8_t>&) {},
                                    "127.0.0.2");
  Peer stranger(site, 1);
  struct Row {
    const char* what;
    std::string address;  // where the stranger's network file names client1
  };
  const Row rows[] = {
      {"from the host's own address", site.ClientAddress(0)},
      {"from another address", other.address()},
  };
  std::string named = site.ClientAddress(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(PointNameAt(stranger.dir(), site.ClientName(0), named, row.address));
    named = row.address;
    const PeerAnswer answer =
        stranger.Call("NoticeEndRemoteAccess", {"i8:1", "out:i32"}, {}, site.ClientName(0));
    EXPECT_EQ(answer.lines, (std::vector<std::string>{"result -39", "out 0 i32 0"}))
        << answer.err << client.ErrTail(10);
    const auto stats = ParseStats(client.Ok("stats"));
    EXPECT_EQ(stats.at("status"), "running");
    EXPECT_EQ(stats.at("sessions"), "1");
  }
  EXPECT_GE(other.connections(), 1u) << "the stranger's call did not go through its relay";

  // The host's calls still go through: the mirror follows its clock.
  for (int k = 0; k < 5; ++k) {
    site.host().Ok("wait 20");
    site.Step();
    ASSERT_TRUE(site.ExpectEqual("after wait " + std::to_string(20 * (k + 1)))) << site.Report();
  }
  const auto stats = ParseStats(client.Ok("stats"));
  EXPECT_EQ(stats.at("status"), "running");
  EXPECT_EQ(stats.at("gaps"), "0");
}

// ---- A host sending malformed batches. ----

struct Seed {
  std::string name;
  bool initial = true;
  std::vector<uint8_t> header;
  std::vector<uint8_t> data;
};

// Items {u32 length, bytes} that fill the blob exactly; their lengths, or false.
bool Items(const std::vector<uint8_t>& blob, std::vector<uint32_t>* lengths) {
  size_t at = 0;
  while (at < blob.size()) {
    if (blob.size() - at < 4) return false;
    const uint32_t length = static_cast<uint32_t>(blob[at]) << 24 |
                            static_cast<uint32_t>(blob[at + 1]) << 16 |
                            static_cast<uint32_t>(blob[at + 2]) << 8 | blob[at + 3];
    at += 4;
    if (length > blob.size() - at) return false;
    lengths->push_back(length);
    at += length;
  }
  return true;
}

// The batch layout a host must keep: blobs within their limits, one 20-byte header item
// per data item.
bool WellFormed(const Seed& seed) {
  const uint8_t carrier = seed.initial ? ZCOMM_CARRIER_INITIAL : ZCOMM_CARRIER_UPDATE;
  // A packet alone (one 24-byte header item) may pass the data limit within the total.
  const bool alone = seed.header.size() == 24;
  if (seed.header.size() > 65536 || (seed.data.size() > ZCommBatchDataLimit(carrier) && !alone) ||
      seed.header.size() + seed.data.size() > 256000) {
    return false;
  }
  std::vector<uint32_t> headers;
  std::vector<uint32_t> datas;
  if (!Items(seed.header, &headers) || !Items(seed.data, &datas)) return false;
  if (headers.size() != datas.size()) return false;
  for (uint32_t length : headers) {
    if (length != ZCOMM_HEADER_SIZE) return false;
  }
  return true;
}

// The client batch target's seeds that break the layout. A seed: byte 0 bit 0 the
// carrier (0 initial data, 1 updates), bytes 1-2 the header blob's size, then both blobs.
std::vector<Seed> MalformedSeeds() {
  const std::string folder =
      std::string(GUI_SOURCE_DIR) + "/tests/fuzz/seeds/zcomm_client_batch_fuzz/";
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<Seed> seeds;
  for (const std::string& name : names) {
    std::ifstream in(folder + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 3) continue;
    Seed seed;
    seed.name = name;
    seed.initial = (bytes[0] & 1) == 0;
    const size_t headerSize =
        std::min<size_t>(static_cast<size_t>(bytes[1] << 8 | bytes[2]), bytes.size() - 3);
    seed.header.assign(bytes.begin() + 3, bytes.begin() + 3 + static_cast<long>(headerSize));
    seed.data.assign(bytes.begin() + 3 + static_cast<long>(headerSize), bytes.end());
    if (!WellFormed(seed)) seeds.push_back(seed);
  }
  return seeds;
}

TEST(E2eGarbage, MalformedBatchesOfAHostAreRefusedAndTheNextHostIsMirrored) {
  const std::vector<Seed> seeds = MalformedSeeds();
  ASSERT_TRUE(std::any_of(seeds.begin(), seeds.end(), [](const Seed& s) { return s.initial; }))
      << "no malformed initial batch among the seeds";
  ASSERT_TRUE(std::any_of(seeds.begin(), seeds.end(), [](const Seed& s) { return !s.initial; }))
      << "no malformed update batch among the seeds";
  // The initial data of a real run, so that update batches come in a running session.
  testsupport::TempDir captureDir;
  const testsupport::ProgramRun capture = testsupport::RunGuihostCapture(captureDir, 500);
  ASSERT_EQ(capture.status, 0) << capture.err;
  const std::string captureFile = captureDir.File("guidata.capture");

  E2eSite site(1, {"fakehost"});
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  ControlProcess& client = site.client(0);
  const std::string refusedLine = "data bytes refused";
  uint64_t refused = 0;
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    const std::string batch = Hex(seed.header) + " " + Hex(seed.data);
    // An update batch comes after the real run's updates, which take the session to
    // running; given the time, it finds the session running (refused the same either way).
    const std::string script =
        seed.initial ? "send initial-hex " + batch + "\n"
                     : "send initial " + captureFile + "\non-complete send update " + captureFile +
                           "\non-complete after 1500\non-complete send update-hex " + batch + "\n";
    ASSERT_NE(site.StartFakeHost(0, script), nullptr) << site.Report();
    const size_t logged = client.ErrCount(refusedLine);
    // The start may fail on the refusal already: its answer does not matter, its end does.
    client.Command("host fakehost 60000", 120);
    ASSERT_TRUE(E2eSite::WaitFor(
        [&] {
          return ParseStats(client.Ok("stats"))["refused"] == std::to_string(refused + 1) ||
                 !client.Answering();
        },
        "the client's refused count at " + std::to_string(refused + 1)))
        << site.Report();
    ++refused;
    client.Ok("await none 60000", 120);
    EXPECT_EQ(client.ErrCount(refusedLine), logged + 1) << client.ErrTail();
    const auto stats = ParseStats(client.Ok("stats"));
    EXPECT_EQ(stats.at("status"), "none");
    EXPECT_EQ(stats.at("dropped"), "0");
  }
  site.StopFakeHost(0);

  // A real host next: mirrored exactly, nothing refused any more.
  client.Ok("host guihost 60000", 120);
  client.Ok("await running 60000", 120);
  site.Step();
  ASSERT_TRUE(site.ExpectEqual("the first real session")) << site.Report();
  for (int k = 0; k < 10; ++k) {
    site.host().Ok("wait 10");
    site.Step();
    ASSERT_TRUE(site.ExpectEqual("after wait " + std::to_string(10 * (k + 1)))) << site.Report();
  }
  const std::string text = client.Ok("stats");
  const auto stats = ParseStats(text);
  EXPECT_EQ(stats.at("refused"), std::to_string(refused)) << text;
  EXPECT_EQ(stats.at("sessions"), std::to_string(seeds.size() + 1)) << text;
  EXPECT_EQ(stats.at("gaps"), "0") << text;

  // No leak: the client (under the leak checker) ends cleanly.
  client.Ok("quit");
  EXPECT_EQ(client.Wait(), 0) << client.ErrTail();
  EXPECT_EQ(client.Err().find("LeakSanitizer"), std::string::npos) << client.ErrTail(80);
  EXPECT_EQ(client.Err().find("ERROR: AddressSanitizer"), std::string::npos) << client.ErrTail(80);
}

}  // namespace
