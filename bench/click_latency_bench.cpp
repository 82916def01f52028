// How long a remote press takes to come back as a picture change, beside what the same
// bytes cost on a bare loopback TCP connection. guihost runs headless on the real clock
// from a folder of the build's example files (free ports); guiprobe, from a folder of its
// own, runs a session, goes to screen 2 through its navigation buttons (screens numbered
// from 0, as guihost's scripts and guiprobe's --click ...=S number them) and then presses
// screen 2's button N times, each press released off the button (nothing fires, the
// button only shows pressed and released). Per press it times from just before the
// SetOperationEvent call of the press to the skeleton entry of the SetUpdateGuiObjectData
// call whose change cycle carries the pressed button; it reports the median and the 99th
// percentile. In the same run a raw TCP round trip of the same sizes is timed N times: a
// request of the SetOperationEvent request's size answered by a reply of the size of the
// update call's request (the batch, its call path and marshalling, framing, and, with the
// example's settings, the AES block padding and the 16-byte tag).
//
//   click_latency_bench [--presses N] [--minimal] [--out DIR]
// N: presses (default 200). --minimal: the minimal security settings (no encryption, no
// CMAC, no dynamic cipher, no challenge-response) instead of the example's. DIR: where
// the run's folders and logs go (default a new folder under /tmp); the program says where.
// Build: bash scripts/build.sh release, then build/bench/click_latency_bench.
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
#include <vector>

#include "bench/bench_calls.h"
#include "bench/bench_site.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "tests/support/free_port.h"

extern char** environ;

namespace {

using benchsite::FreePort;
using benchsite::Percentile;
using benchsite::RawRoundTrips;
using benchsite::ReadAll;
using benchsite::ReceiveAll;
using benchsite::Replaced;
using benchsite::RequestBytes;
using benchsite::SendAll;
using benchsite::Spawn;
using benchsite::WriteAll;

const std::string kBin = GUI_BIN_DIR "/";
const std::string kTools = GUI_TOOLS_DIR "/";
constexpr char kProbeName[] = "probe";

const char kUsage[] =
    "usage: click_latency_bench [--presses N] [--minimal] [--out DIR]\n"
    "Times N remote presses on screen 2's button (guihost headless, guiprobe on loopback)\n"
    "from the press call to the change cycle that carries the button, beside raw TCP\n"
    "round trips of the same sizes. Prints medians and 99th percentiles; log lines and the\n"
    "programs' outputs go to the run folder it names.\n";

}  // namespace

int main(int argc, char** argv) {
  int presses = 200;
  bool minimal = false;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--presses" && i + 1 < argc) {
      long n = 0;
      if (!benchsite::CountValue("click_latency_bench", arg, argv[++i], 1, 100000, &n)) return 2;
      presses = static_cast<int>(n);
    } else if (arg == "--minimal") {
      minimal = true;
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "click_latency_bench: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!benchsite::RunFolder("click_latency_bench", &out)) return 1;
  const std::string hostDir = out + "/host/";
  const std::string probeDir = out + "/probe/";
  mkdir(out.c_str(), 0755);
  mkdir(hostDir.c_str(), 0755);
  mkdir(probeDir.c_str(), 0755);

  // The example files with free ports, and a probe named in the host's name files.
  const std::string hostAddress = "127.0.0.1:" + FreePort(SOCK_STREAM);
  const std::string probePort = FreePort(SOCK_STREAM);
  std::string conf = Replaced(ReadAll(kBin + "kor.conf"), "127.0.0.1:5150", hostAddress);
  if (conf.empty() || ReadAll(kBin + "kor.keys").empty()) {
    std::fprintf(stderr,
                 "click_latency_bench: build guihost first (its example files and "
                 "kor.keys in %s)\n",
                 kBin.c_str());
    return 1;
  }
  conf += "\nBroadcastPort=" + FreePort(SOCK_DGRAM) + "\n";
  if (minimal) conf += "EnableEncryption=0\nEnableCMAC=0\nDynamicCipher=0\nChallengeResponse=0\n";
  const std::string classes = ReadAll(kBin + "class.ini") + kProbeName + "=ZCommClient\n";
  const std::string networks =
      Replaced(ReadAll(kBin + "network.ini"), "127.0.0.1:5150", hostAddress) + kProbeName +
      "=tcp,127.0.0.1:" + probePort + ",20200101000000000\n";
  bool written = true;
  for (const std::string& dir : {hostDir, probeDir}) {
    const bool host = dir == hostDir;
    written = written &&
              WriteAll(dir + "kor.conf", host ? conf
                                              : Replaced(conf, "NetworkParam=" + hostAddress,
                                                         "NetworkParam=127.0.0.1:" + probePort)) &&
              WriteAll(dir + "class.ini", classes) && WriteAll(dir + "network.ini", networks) &&
              WriteAll(dir + "name.ini", ReadAll(kBin + "name.ini")) &&
              WriteAll(dir + "objects.local",
                       host ? ReadAll(kBin + "objects.local") : std::string(kProbeName) + "\n") &&
              WriteAll(dir + "kor.keys", ReadAll(kBin + "kor.keys"), 0600) &&
              WriteAll(dir + "kor.secrets", ReadAll(kBin + "kor.secrets"), 0600);
  }
  written = written && WriteAll(hostDir + "config.ini", ReadAll(kBin + "config.ini")) &&
            WriteAll(hostDir + "WPXRC.DLL", ReadAll(kBin + "WPXRC.DLL"));
  if (!written) {
    std::fprintf(stderr, "click_latency_bench: the run folder %s cannot be written\n", out.c_str());
    return 1;
  }
  std::fprintf(stderr, "click_latency_bench: the run's folders and logs are in %s\n", out.c_str());

  const pid_t host = Spawn({kBin + "guihost", "--headless", "--dir", hostDir},
                           hostDir + "guihost.out", hostDir + "guihost.err");
  if (host < 0) {
    std::fprintf(stderr, "click_latency_bench: guihost did not start\n");
    return 1;
  }
  // Its server first: the probe asks for it by its address.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadAll(hostDir + "guihost.err").find("serving guihost at " + hostAddress) ==
         std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(host, nullptr, WNOHANG) == host) {
      std::fprintf(stderr, "click_latency_bench: guihost does not serve (see %sguihost.err)\n",
                   hostDir.c_str());
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Screen 0's "Next" (button 34) to screen 1, screen 1's button 33 to screen 2, then
  // screen 2's quit button pressed and released off it.
  const pid_t probe = Spawn({kTools + "guiprobe", "--secrets", probeDir + "kor.secrets", "--click",
                             "595,453=1", "--click", "730,453=2", "--click", "730,453:730,300",
                             "--repeat", std::to_string(presses), probeDir},
                            probeDir + "guiprobe.out", probeDir + "guiprobe.err");
  int status = 0;
  if (probe > 0) waitpid(probe, &status, 0);
  kill(host, SIGTERM);
  waitpid(host, nullptr, 0);
  const std::string report = ReadAll(probeDir + "guiprobe.out");
  const size_t line = report.find("latency presses ");
  if (probe < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || line == std::string::npos) {
    std::fprintf(stderr, "click_latency_bench: the probe's session failed (see %sguiprobe.out)\n",
                 probeDir.c_str());
    return 1;
  }
  size_t count = 0;
  double median = 0, p99 = 0, batch = 0;
  if (std::sscanf(report.c_str() + line,
                  "latency presses %zu median %lf ms p99 %lf ms batch-bytes %lf", &count, &median,
                  &p99, &batch) != 4) {
    std::fprintf(stderr, "click_latency_bench: no figures in %sguiprobe.out\n", probeDir.c_str());
    return 1;
  }

  // The same sizes over bare TCP.
  const bool secured = !minimal;
  const KorValue press[] = {KorValue::String(kProbeName), KorValue::UInt32(0x0101),
                            KorValue::UInt32(0), KorValue::UInt32(453u << 16 | 730u)};
  const int64_t requestBytes = RequestBytes(ZCommServerSetOperationEventMethod, press, secured);
  std::vector<uint8_t> header(28, 0),
      data(static_cast<size_t>(batch) > 28 ? static_cast<size_t>(batch) - 28 : 0, 0);
  KorBinary headerBlob{header.data(), static_cast<uint32_t>(header.size()),
                       static_cast<uint32_t>(header.size())};
  KorBinary dataBlob{data.data(), static_cast<uint32_t>(data.size()),
                     static_cast<uint32_t>(data.size())};
  const KorValue update[] = {KorValue::Binary(&headerBlob), KorValue::Binary(&dataBlob)};
  const int64_t replyBytes = RequestBytes(ZCommClientSetUpdateGuiObjectDataMethod, update, secured);
  if (requestBytes <= 0 || replyBytes <= 0) {
    std::fprintf(stderr, "click_latency_bench: the packet sizes could not be worked out\n");
    return 1;
  }
  const std::vector<double> raw =
      RawRoundTrips(static_cast<size_t>(requestBytes), static_cast<size_t>(replyBytes), presses);
  if (raw.size() != static_cast<size_t>(presses)) {
    std::fprintf(stderr, "click_latency_bench: the raw TCP round trips failed\n");
    return 1;
  }

  std::printf("profile %s, %zu presses on screen 2's button, released off it\n",
              minimal ? "minimal" : "example", count);
  std::printf("%-34s %10s %10s\n", "", "median ms", "p99 ms");
  std::printf("%-34s %10.3f %10.3f\n", "press to its change cycle", median, p99);
  std::printf("%-34s %10.3f %10.3f\n", "raw TCP round trip", Percentile(raw, 50),
              Percentile(raw, 99));
  std::printf(
      "request %lld bytes (SetOperationEvent), reply %lld bytes (the update call, "
      "batch %.0f bytes)\n",
      static_cast<long long>(requestBytes), static_cast<long long>(replyBytes), batch);
  return 0;
}
