// What a hostile peer without the keys costs guihost. guihost runs headless from a folder
// of its build's example files (free ports); at rest its threads, resident memory
// (/proc/PID/status) and log lines (its standard error) are taken, then:
//   garbage: N requests with no session (0xFFFFFFFF), a random body and a random tag, over
//            a few kept connections from 127.0.0.3, each reply read (or, when none comes,
//            gone on without); the figures after, and the requests per second;
//   idle:    M connections from 127.0.0.4 that send nothing, held for a few seconds; the
//            peak thread count and how many the host closed meanwhile;
//   call:    one real call (korpeer call ... CheckConnectedStatus) from a folder of a name
//            the host knows, and whether it succeeded.
// With --peer DIR the same run follows against DIR/bin/guihost (an older build, say), with
// DIR's own example files and korpeer, and both columns are printed with their ratio.
//
//   hostile_bench [--garbage N] [--idle M] [--hold S] [--guihost FILE] [--peer DIR] [--out DIR]
// Everything goes to loopback only. Build: bash scripts/build.sh release, then
// build/bench/hostile_bench.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_site.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsite::ReadAll;

const char kUsage[] =
    "usage: hostile_bench [--garbage N] [--idle M] [--hold S] [--guihost FILE] [--peer DIR]\n"
    "                     [--out DIR]\n"
    "Runs guihost headless on loopback and measures it at rest, under N garbage requests\n"
    "(no session, random body and tag; default 200000) over a few kept connections, with\n"
    "M idle connections (default 300) held S seconds (default 5), and whether a real call\n"
    "still works afterwards. --guihost: the guihost to measure (default this build's\n"
    "bin/guihost; its folder's example files are used). --peer DIR: the same run against\n"
    "DIR/bin/guihost right after ours, printed beside it with the ratio. --out DIR: where\n"
    "the run's folders and logs go (default a new folder under /tmp); the program says where.\n";

constexpr char kProgram[] = "hostile_bench";
constexpr char kPeerName[] = "benchpeer";
constexpr char kGarbageSource[] = "127.0.0.3";
constexpr char kIdleSource[] = "127.0.0.4";
constexpr int kKeptConnections = 4;
constexpr int kReplyWaitMs = 1000;
// After this many requests in a row without a reply the flood stops waiting for them.
constexpr int kSilentBeforeNoWait = 20;
constexpr int kGarbageCeilingS = 600;
constexpr int kConnectCeilingMs = 15000;
constexpr long kIdleBatch = 20;

// A guihost to run: the program, the folder of its example files, the korpeer that calls it.
struct Target {
  std::string guihost;
  std::string bin;  // ends in '/'
  std::string korpeer;
};

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The build's korpeer beside the guihost's bin folder, or this build's.
Target TargetOf(const std::string& guihost) {
  const std::string bin = Parent(guihost);
  const std::string sibling = Parent(bin) + "/tools/korpeer";
  return {guihost, bin + "/", Executable(sibling) ? sibling : GUI_TOOLS_DIR "/korpeer"};
}

// One figure of a run; NaN when it was not measured.
struct Figure {
  const char* phase;
  const char* what;
  int decimals;
  double value = NAN;
};

enum FigureId {
  kRestThreads,
  kRestRss,
  kRestLog,
  kGarbageSent,
  kGarbageReplies,
  kGarbageSilent,
  kGarbageReopened,
  kGarbageRate,
  kGarbageThreads,
  kGarbageRss,
  kGarbageGrowth,
  kGarbageLog,
  kIdleMade,
  kIdlePeakThreads,
  kIdlePeakDescriptors,
  kIdleClosed,
  kIdleThreadsAfter,
  kCallOk,
  kCallMs,
  kEndThreads,
  kEndRss,
  kEndLog,
  kEndRunning,
  kFigureCount
};

std::vector<Figure> EmptyFigures() {
  return {
      {"rest", "threads", 0},
      {"rest", "VmRSS MB", 1},
      {"rest", "log lines", 0},
      {"garbage", "requests sent", 0},
      {"garbage", "replies read", 0},
      {"garbage", "requests without a reply", 0},
      {"garbage", "connections reopened", 0},
      {"garbage", "requests per second", 0},
      {"garbage", "threads after", 0},
      {"garbage", "VmRSS MB after", 1},
      {"garbage", "VmRSS MB grown", 1},
      {"garbage", "log lines added", 0},
      {"idle", "connections made", 0},
      {"idle", "peak threads", 0},
      {"idle", "peak open descriptors", 0},
      {"idle", "closed by the host", 0},
      {"idle", "threads after release", 0},
      {"call", "succeeded (1 yes)", 0},
      {"call", "ms", 0},
      {"end", "threads", 0},
      {"end", "VmRSS MB", 1},
      {"end", "log lines", 0},
      {"end", "host running (1 yes)", 0},
  };
}

// Threads or VmRSS (kB) of /proc/PID/status; NaN when it cannot be read.
double Status(pid_t pid, const char* key) {
  const std::string text = ReadAll("/proc/" + std::to_string(pid) + "/status");
  const std::string label = std::string("\n") + key + ":";
  const size_t at = text.find(label);
  return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + label.size(), nullptr);
}

double LogLines(const std::string& file) {
  const std::string text = ReadAll(file);
  return static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}

// A TCP connection from source to the host's "127.0.0.1:PORT", non-blocking when asked
// (then possibly still under way); -1 when it cannot be made.
int ConnectFrom(const char* source, const std::string& address, bool nonBlocking) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  const size_t colon = address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
  // A host that stops reading must not hold the flood's sends for ever.
  const timeval sendLimit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
  const int connected = bound ? connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) : -1;
  if (!bound || (connected != 0 && !(nonBlocking && errno == EINPROGRESS))) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads n bytes before the deadline; false on the end of the connection or the deadline.
bool ReadBefore(int fd, uint8_t* out, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t got = recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

enum class Reply { Read, None, Closed };

// One reply packet; its result word in *code.
Reply ReadReply(int fd, int32_t* code) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
  uint8_t head[KOR_PACKET_HEADER_SIZE];
  if (!ReadBefore(fd, head, sizeof head, deadline)) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 ? Reply::Closed : Reply::None;
  }
  KorPacketHeader header;
  KorPacketHeaderRead(head, &header);
  if (header.length < KOR_PACKET_MIN || header.length > KOR_PACKET_MAX) return Reply::Closed;
  std::vector<uint8_t> rest(header.length - sizeof head);
  if (!ReadBefore(fd, rest.data(), rest.size(), deadline)) return Reply::Closed;
  *code = static_cast<int32_t>(header.callWord);
  return Reply::Read;
}

// A request that no key made: no session, random body and CMAC tag, a random sequence.
std::vector<uint8_t> GarbageRequest(std::mt19937& random, KorSerializer* packet) {
  uint8_t noise[48 + 16];
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const uint8_t pieceIndex[KOR_ITEM_INDEX_SIZE] = {};
  KorPacketParts parts;
  parts.sessionId = KOR_SESSION_NONE;
  parts.sequence = static_cast<uint32_t>(random()) & 0x7FFFFFFFu;
  parts.callWord = 20;
  parts.body = {noise, 48};
  parts.keyItems = true;
  parts.firstItem = {pieceIndex, sizeof pieceIndex};
  parts.cmac = {noise + 48, 16};
  packet->length = 0;
  if (KorPacketWrite(parts, packet) <= 0) return {};
  return {packet->data, packet->data + packet->length};
}

// Sends the garbage; its figures, and the count of replies by result in *codes.
void Flood(const std::string& address, long count, std::vector<Figure>* figures,
           std::map<int32_t, long>* codes) {
  std::mt19937 random(20261216);
  KorSerializer* packet = KorSerializerCreate();
  int kept[kKeptConnections];
  for (int& fd : kept) fd = ConnectFrom(kGarbageSource, address, false);
  long sent = 0, replies = 0, silent = 0, reopened = 0, silentInRow = 0;
  const auto start = Clock::now();
  const auto ceiling = start + std::chrono::seconds(kGarbageCeilingS);
  uint8_t drain[4096];
  for (long i = 0; i < count && Clock::now() < ceiling; ++i) {
    int& fd = kept[i % kKeptConnections];
    if (fd < 0) {
      fd = ConnectFrom(kGarbageSource, address, false);
      if (fd < 0) break;
      ++reopened;
    }
    const std::vector<uint8_t> request = GarbageRequest(random, packet);
    if (request.empty() || !benchsite::SendAll(fd, request.data(), request.size())) {
      close(fd);
      fd = -1;
      continue;
    }
    ++sent;
    if (silentInRow >= kSilentBeforeNoWait) {
      // Replies are no longer awaited: whatever came is thrown away.
      while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
      ++silent;
      continue;
    }
    int32_t code = 0;
    const Reply reply = ReadReply(fd, &code);
    if (reply == Reply::Read) {
      ++replies;
      ++(*codes)[code];
      silentInRow = 0;
      continue;
    }
    ++silent;
    ++silentInRow;
    // A reply may still come late and would stand before the next one: start afresh.
    close(fd);
    fd = -1;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : kept) {
    if (fd >= 0) close(fd);
  }
  KorSerializerDestroy(packet);
  (*figures)[kGarbageSent].value = static_cast<double>(sent);
  (*figures)[kGarbageReplies].value = static_cast<double>(replies);
  (*figures)[kGarbageSilent].value = static_cast<double>(silent);
  (*figures)[kGarbageReopened].value = static_cast<double>(reopened);
  (*figures)[kGarbageRate].value = seconds > 0 ? static_cast<double>(sent) / seconds : NAN;
}

// True when the connection has ended (the host closed or reset it).
bool Ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  uint8_t byte = 0;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// The host's open descriptors (its connections among them); NaN when they cannot be read.
double Descriptors(pid_t host) {
  DIR* folder = opendir(("/proc/" + std::to_string(host) + "/fd").c_str());
  if (folder == nullptr) return NAN;
  double n = 0;
  for (const dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    n += entry->d_name[0] != '.' ? 1 : 0;
  }
  closedir(folder);
  return n;
}

// Waits a while for the accept queue of the listener on the loopback port to drain below a
// batch. The host listens with a backlog of 50: past it the kernel makes connections by
// cookie that the host never sees while their peer stays silent, and the idle phase would
// then measure the kernel instead of the host.
void AwaitAcceptQueue(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    const std::string table = ReadAll("/proc/net/tcp");
    const std::string listener = std::string(" ") + local + " 00000000:0000 0A ";
    const size_t at = table.find(listener);
    unsigned long queued = 0;
    if (at == std::string::npos ||
        std::sscanf(table.c_str() + at + listener.size(), "%*x:%lx", &queued) != 1 ||
        queued + kIdleBatch <= 50) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Opens the idle connections, holds them, and lets them go.
void HoldIdle(pid_t host, const std::string& address, long count, long holdS, double restThreads,
              std::vector<Figure>* figures) {
  std::vector<int> idle;
  double peak = Status(host, "Threads");
  double peakDescriptors = Descriptors(host);
  const int port = std::atoi(address.c_str() + address.rfind(':') + 1);
  for (long i = 0; i < count; ++i) {
    if (i % kIdleBatch == 0) AwaitAcceptQueue(port);
    const int fd = ConnectFrom(kIdleSource, address, true);
    if (fd >= 0) idle.push_back(fd);
  }
  // The connections still under way are given a while to be made.
  std::vector<bool> made(idle.size(), false);
  const auto connectDeadline = Clock::now() + std::chrono::milliseconds(kConnectCeilingMs);
  for (size_t pending = idle.size(); pending > 0 && Clock::now() < connectDeadline;) {
    pending = 0;
    for (size_t k = 0; k < idle.size(); ++k) {
      if (made[k]) continue;
      pollfd p{idle[k], POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      if (poll(&p, 1, 0) > 0 && getsockopt(idle[k], SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
          error == 0) {
        made[k] = true;
      } else {
        ++pending;
      }
    }
    peak = std::max(peak, Status(host, "Threads"));
    peakDescriptors = std::max(peakDescriptors, Descriptors(host));
    if (pending > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto holdEnd = Clock::now() + std::chrono::seconds(holdS);
  while (Clock::now() < holdEnd) {
    peak = std::max(peak, Status(host, "Threads"));
    peakDescriptors = std::max(peakDescriptors, Descriptors(host));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  long closed = 0;
  for (size_t k = 0; k < idle.size(); ++k) closed += made[k] && Ended(idle[k]) ? 1 : 0;
  for (int fd : idle) close(fd);
  // The host's threads for them are given a while to end.
  const auto settle = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < settle && !(Status(host, "Threads") <= restThreads + 2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (*figures)[kIdleMade].value = static_cast<double>(std::count(made.begin(), made.end(), true));
  (*figures)[kIdlePeakThreads].value = peak;
  (*figures)[kIdlePeakDescriptors].value = peakDescriptors;
  (*figures)[kIdleClosed].value = static_cast<double>(closed);
  (*figures)[kIdleThreadsAfter].value = Status(host, "Threads");
}

// Waits up to limitMs for the child; its exit status, or -1 (then it is killed).
int AwaitExit(pid_t pid, int limitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// One real call to the host from the peer's folder, as the middleware's client side makes it.
void RealCall(const Target& target, const std::string& peerDir, std::vector<Figure>* figures) {
  const auto start = Clock::now();
  const pid_t call = benchsite::Spawn(
      {target.korpeer, "--secrets", peerDir + "kor.secrets", "call", peerDir, "guihost",
       "CheckConnectedStatus", std::string("str:") + kPeerName, "out:bool"},
      peerDir + "korpeer.out", peerDir + "korpeer.err");
  const int exit = call > 0 ? AwaitExit(call, 60000) : -1;
  const std::string out = ReadAll(peerDir + "korpeer.out");
  (*figures)[kCallOk].value = exit == 0 && out.rfind("result 0\n", 0) == 0 ? 1 : 0;
  (*figures)[kCallMs].value =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The whole run against one guihost in dir; false when the host could not be started.
bool Run(const Target& target, const std::string& dir, long garbage, long idle, long holdS,
         std::vector<Figure>* figures) {
  const std::string hostDir = dir + "/host/";
  const std::string peerDir = dir + "/peer/";
  mkdir(dir.c_str(), 0755);
  mkdir(hostDir.c_str(), 0755);
  mkdir(peerDir.c_str(), 0755);
  std::string address;
  switch (benchsite::WriteHostClientFolders(target.bin, hostDir, peerDir, kPeerName, &address)) {
    case benchsite::SiteFolders::Written: break;
    case benchsite::SiteFolders::NotBuilt:
      std::fprintf(stderr, "%s: build guihost first (its example files and kor.keys in %s)\n",
                   kProgram, target.bin.c_str());
      return false;
    case benchsite::SiteFolders::NotWritten:
      std::fprintf(stderr, "%s: the run folder %s cannot be written\n", kProgram, dir.c_str());
      return false;
  }
  const std::string log = hostDir + "guihost.err";
  const pid_t host = benchsite::Spawn({target.guihost, "--headless", "--dir", hostDir},
                                      hostDir + "guihost.out", log, hostDir + "kor.secrets");
  if (host < 0 || !benchsite::AwaitServing(host, log, address, 60000)) {
    std::fprintf(stderr, "%s: %s does not serve (see %s)\n", kProgram, target.guihost.c_str(),
                 log.c_str());
    if (host > 0) {
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
    return false;
  }
  // Start-up's own threads and allocations settle first.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto& f = *figures;
  f[kRestThreads].value = Status(host, "Threads");
  f[kRestRss].value = Status(host, "VmRSS") / 1024.0;
  f[kRestLog].value = LogLines(log);

  std::map<int32_t, long> codes;
  Flood(address, garbage, figures, &codes);
  f[kGarbageThreads].value = Status(host, "Threads");
  f[kGarbageRss].value = Status(host, "VmRSS") / 1024.0;
  f[kGarbageGrowth].value = f[kGarbageRss].value - f[kRestRss].value;
  f[kGarbageLog].value = LogLines(log) - f[kRestLog].value;
  std::string replies;
  for (const auto& [code, n] : codes)
    replies += " " + std::to_string(code) + " x" + std::to_string(n);
  std::printf("  %s: garbage replies by result:%s\n", target.guihost.c_str(),
              replies.empty() ? " none" : replies.c_str());

  HoldIdle(host, address, idle, holdS, f[kRestThreads].value, figures);
  RealCall(target, peerDir, figures);

  f[kEndRunning].value = waitpid(host, nullptr, WNOHANG) == 0 ? 1 : 0;
  f[kEndThreads].value = Status(host, "Threads");
  f[kEndRss].value = Status(host, "VmRSS") / 1024.0;
  f[kEndLog].value = LogLines(log);
  kill(host, SIGTERM);
  if (AwaitExit(host, 15000) < 0) std::fprintf(stderr, "%s: guihost had to be killed\n", kProgram);
  return true;
}

std::string Shown(const Figure& figure) {
  if (std::isnan(figure.value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", figure.decimals, figure.value);
  return text;
}

// So many descriptors that the idle connections fit.
void RaiseDescriptorLimit(long needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(needed);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  long garbage = 200000;
  long idle = 300;
  long holdS = 5;
  std::string guihost = GUI_BIN_DIR "/guihost";
  std::string peer;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--garbage" && valued) {
      if (!benchsite::CountValue(kProgram, arg, argv[++i], 0, 10000000, &garbage)) return 2;
    } else if (arg == "--idle" && valued) {
      if (!benchsite::CountValue(kProgram, arg, argv[++i], 0, 20000, &idle)) return 2;
    } else if (arg == "--hold" && valued) {
      if (!benchsite::CountValue(kProgram, arg, argv[++i], 1, 600, &holdS)) return 2;
    } else if (arg == "--guihost" && valued) {
      guihost = argv[++i];
    } else if (arg == "--peer" && valued) {
      peer = argv[++i];
    } else if (arg == "--out" && valued) {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n%s", kProgram, arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!benchsite::RunFolder(kProgram, &out)) return 1;
  RaiseDescriptorLimit(idle + 256);
  signal(SIGPIPE, SIG_IGN);
  std::printf("the run's folders and logs are in %s\n", out.c_str());
  std::printf("garbage %ld requests over %d connections, %ld idle connections held %ld s\n",
              garbage, kKeptConnections, idle, holdS);

  std::vector<Target> targets = {TargetOf(guihost)};
  if (!peer.empty()) targets.push_back(TargetOf(peer + "/bin/guihost"));
  std::vector<std::vector<Figure>> columns;
  for (size_t t = 0; t < targets.size(); ++t) {
    std::printf("%s: %s (korpeer %s)\n", t == 0 ? "ours" : "peer", targets[t].guihost.c_str(),
                targets[t].korpeer.c_str());
    std::fflush(stdout);
    columns.push_back(EmptyFigures());
    if (!Run(targets[t], out + (t == 0 ? "/ours" : "/peer"), garbage, idle, holdS,
             &columns.back()) &&
        t == 0) {
      return 1;
    }
  }

  std::printf("\n%-8s %-26s %12s", "phase", "figure", "ours");
  if (columns.size() > 1) std::printf(" %12s %10s", "peer", "ours/peer");
  std::printf("\n");
  for (size_t k = 0; k < kFigureCount; ++k) {
    const Figure& ours = columns[0][k];
    std::printf("%-8s %-26s %12s", ours.phase, ours.what, Shown(ours).c_str());
    if (columns.size() > 1) {
      const Figure& theirs = columns[1][k];
      const bool ratio = !std::isnan(ours.value) && !std::isnan(theirs.value) && theirs.value != 0;
      char text[32] = "-";
      if (ratio) std::snprintf(text, sizeof text, "%.2f", ours.value / theirs.value);
      std::printf(" %12s %10s", Shown(theirs).c_str(), text);
    }
    std::printf("\n");
  }
  return 0;
}
