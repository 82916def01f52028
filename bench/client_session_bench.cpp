// How long guiclient takes from choosing guihost to a running session, beside what the
// same initial-data bytes cost on a bare loopback TCP connection. guihost runs headless on
// the real clock from a folder of the build's example files (free ports), with
// --capture-gui-data: at start it writes the initial data it would send to any client.
// guiclient runs in this process on the headless desktop and the real clock from a folder
// of its own. A first session is a warm-up (the middleware's connections are made); then
// N times: the host chosen as the connection menu does, timed until the remote-access
// status is RUNNING, then the disconnect command back to a session without host.
// Afterwards a raw TCP connection on 127.0.0.1 moves batches of the capture's
// initial-data sizes (header and data blob of each) N times, each batch answered by a
// 4-byte reply as a call is, timed from before the connect to the last reply. It prints
// the median and 90th percentile of both and the ratio of the medians.
//
//   client_session_bench [--sessions N] [--out DIR]
// N: timed sessions (default 50). DIR: where the run's folders and logs go (default a new
// folder under /tmp); the program says where.
// Build: bash scripts/build.sh release, then build/bench/client_session_bench.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_site.h"
#include "client/client_script.h"
#include "client/client_session.h"
#include "client/client_windows.h"
#include "desktop/desktop.h"
#include "desktop/frame.h"
#include "desktop/paths.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"
#include "kor/src/security/kor_secrets.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zwrap_interface_client.h"
#include "remote/format/zcomm_result.h"
#include "tests/support/fake_host/fake_host_script.h"
#include "tests/support/free_port.h"

extern char** environ;

namespace {

using benchsite::FreePort;
using benchsite::Percentile;
using benchsite::ReadAll;
using benchsite::ReceiveAll;
using benchsite::Replaced;
using benchsite::SendAll;
using benchsite::Spawn;
using benchsite::WriteAll;

using Clock = std::chrono::steady_clock;
using Batches = std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>;

const std::string kBin = GUI_BIN_DIR "/";
constexpr char kClientName[] = "guiclient";

// count transfers on loopback, each a fresh connection (Nagle off on both ends, as the
// middleware's sockets) moving one batch of each size, each batch answered by 4 bytes;
// the times in ms, from before the connect to the last reply.
std::vector<double> RawTransfers(const std::vector<size_t>& sizes, int count) {
  std::vector<double> times;
  sockaddr_in address{};
  const int listener = benchsite::ListenLoopback(4, &address);
  if (listener < 0) return times;
  const size_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  // The sender is the host: it connects and sends; this side answers each batch.
  std::thread server([&] {
    std::vector<uint8_t> in(largest);
    const uint8_t reply[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      for (size_t size : sizes) {
        if (!ReceiveAll(fd, in.data(), size) || !SendAll(fd, reply, sizeof reply)) break;
      }
      close(fd);
    }
  });
  std::vector<uint8_t> out(largest, 0xA5);
  uint8_t reply[4];
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    for (size_t j = 0; ok && j < sizes.size(); ++j) {
      ok = SendAll(fd, out.data(), sizes[j]) && ReceiveAll(fd, reply, sizeof reply);
    }
    const auto t1 = Clock::now();
    close(fd);
    if (!ok) break;
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  shutdown(listener, SHUT_RDWR);
  server.join();
  close(listener);
  return times;
}

// The connection menu's command id of a host; 0 when it is not listed.
uint16_t MenuId(const std::string& name) {
  const auto& bar = desktop::FrameMenu();
  if (bar.size() <= 1) return 0;
  for (const desktop::MenuEntry& e : bar[1].items) {
    if (e.text == name) return e.id;
    for (const desktop::MenuEntry& sub : e.items) {
      if (sub.text == name) return sub.id;
    }
  }
  return 0;
}

// Drains the sessions until the remote-access status is status; polls finer than the
// script's await so that the wait adds little to what is timed. False at the limit or
// when the program quits.
bool AwaitStatus(uint32_t status, uint32_t limitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (!ClientSessionsDrain()) return false;
    if (ZCommSrvMgrGetRemoteAccessStatus() == status) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// One session with guihost: chosen, then RUNNING; the time in ms, or a negative value.
double TimedSession() {
  uint16_t id = MenuId("guihost");
  if (id == 0) {
    ShellCreateServerMenu();
    bool quit = false;
    if (!ClientSettle(10000, &quit)) return -1;
    id = MenuId("guihost");
    if (id == 0) return -1;
  }
  const auto t0 = Clock::now();
  if (!ShellOnServerMenuItem(id)) return -1;
  if (!AwaitStatus(ZCOMM_REMOTE_ACCESS_RUNNING, 30000)) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Back to a session without host, as the disconnect command does.
bool Disconnect() {
  bool quit = false;
  return desktop::FrameInjectCommand(CLIENT_CMD_DISCONNECT) && ClientSettle(30000, &quit) &&
         ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_NONE;
}

const char kUsage[] =
    "usage: client_session_bench [--sessions N] [--out DIR]\n"
    "Times N sessions of an in-process guiclient with guihost (headless, loopback) from\n"
    "choosing the host to the running status, beside raw TCP transfers of the same\n"
    "initial-data batches (each answered by 4 bytes). Prints medians, 90th percentiles\n"
    "and the ratio; guihost's outputs go to the run folder it names, log lines to\n"
    "standard error.\n";

}  // namespace

int main(int argc, char** argv) {
  int sessions = 50;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--sessions" && i + 1 < argc) {
      long n = 0;
      if (!benchsite::CountValue("client_session_bench", arg, argv[++i], 1, 1000, &n)) return 2;
      sessions = static_cast<int>(n);
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "client_session_bench: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!benchsite::RunFolder("client_session_bench", &out)) return 1;
  const std::string hostDir = out + "/host/";
  const std::string clientDir = out + "/client/";
  const std::string captureDir = hostDir + "capture/";
  mkdir(out.c_str(), 0755);
  mkdir(hostDir.c_str(), 0755);
  mkdir(clientDir.c_str(), 0755);
  mkdir(captureDir.c_str(), 0755);

  // The example files with free ports; the client's record is the example's guiclient.
  std::string hostAddress;
  switch (benchsite::WriteHostClientFolders(kBin, hostDir, clientDir, kClientName, &hostAddress)) {
    case benchsite::SiteFolders::Written: break;
    case benchsite::SiteFolders::NotBuilt:
      std::fprintf(stderr,
                   "client_session_bench: build guihost and guiclient first (their example "
                   "files and kor.keys in %s)\n",
                   kBin.c_str());
      return 1;
    case benchsite::SiteFolders::NotWritten:
      std::fprintf(stderr, "client_session_bench: the run folder %s cannot be written\n",
                   out.c_str());
      return 1;
  }
  std::fprintf(stderr, "client_session_bench: the run's folders and logs are in %s\n", out.c_str());

  const pid_t host =
      Spawn({kBin + "guihost", "--headless", "--dir", hostDir, "--capture-gui-data", captureDir},
            hostDir + "guihost.out", hostDir + "guihost.err", hostDir + "kor.secrets");
  if (host < 0) {
    std::fprintf(stderr, "client_session_bench: guihost did not start\n");
    return 1;
  }
  auto stopHost = [&] {
    kill(host, SIGTERM);
    waitpid(host, nullptr, 0);
  };
  if (!benchsite::AwaitServing(host, hostDir + "guihost.err", hostAddress, 60000)) {
    std::fprintf(stderr, "client_session_bench: guihost does not serve (see %sguihost.err)\n",
                 hostDir.c_str());
    stopHost();
    return 1;
  }

  // The client, as guiclient starts it, on the real clock.
  KorSecretsUsePath((clientDir + "kor.secrets").c_str());
  desktop::SetProgramDir(clientDir);
  if (!desktop::Init(desktop::Backend::Headless)) {
    std::fprintf(stderr, "client_session_bench: the headless desktop could not start\n");
    stopHost();
    return 1;
  }
  bool clientUp = ZCommInitializeClient() == ZCOMM_OK;
  if (clientUp) {
    ClientWindowsInstall();
    ZWrapInterfaceSetServerName(nullptr);
    clientUp = ClientSessionsBegin();
  }
  bool quit = false;
  std::vector<double> times;
  double first = 0;
  bool ok = clientUp && ClientSettle(10000, &quit);
  if (!ok) std::fprintf(stderr, "client_session_bench: guiclient did not start\n");
  // The warm-up session, then the timed ones.
  for (int i = 0; ok && i <= sessions; ++i) {
    const double ms = TimedSession();
    ok = ms >= 0 && Disconnect();
    if (!ok) {
      std::fprintf(stderr, "client_session_bench: session %d failed (see %sguihost.err)\n", i,
                   hostDir.c_str());
    } else if (i > 0) {
      times.push_back(ms);
    } else {
      first = ms;
    }
  }
  if (clientUp) {
    ClientSessionsEnd();
    ClientWindowsStop();
    ShellDestroyPanelWindow();
    ZWrapInterfaceFinalize();
  }
  desktop::Shutdown();
  stopHost();
  if (!ok) return 1;

  // The initial data as guihost makes it for any client: its capture's carrier-1 batches.
  Batches batches;
  std::string error;
  if (!fakehost::ReadCaptureBatches(captureDir + "guidata.capture", 1, &batches, &error)) {
    std::fprintf(stderr, "client_session_bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<size_t> sizes;
  size_t bytes = 0;
  for (const auto& [headers, data] : batches) {
    sizes.push_back(headers.size() + data.size());
    bytes += sizes.back();
  }
  const std::vector<double> raw = RawTransfers(sizes, sessions);
  if (raw.size() != static_cast<size_t>(sessions)) {
    std::fprintf(stderr, "client_session_bench: the raw TCP transfers failed\n");
    return 1;
  }

  const double median = Percentile(times, 50);
  const double rawMedian = Percentile(raw, 50);
  std::printf("%d sessions with guihost on loopback, initial data %zu batches, %zu bytes\n",
              sessions, sizes.size(), bytes);
  std::printf("%-40s %10s %10s\n", "", "median ms", "p90 ms");
  std::printf("%-40s %10.3f %10.3f\n", "host chosen to RUNNING", median, Percentile(times, 90));
  std::printf("%-40s %10.3f %10.3f\n", "raw TCP: the batches, 4-byte replies", rawMedian,
              Percentile(raw, 90));
  std::printf("%-40s %10.3f\n", "the warm-up session (not counted)", first);
  std::printf("ratio of the medians %.1f (goal: within 3)\n",
              rawMedian > 0 ? median / rawMedian : 0.0);
  return 0;
}
