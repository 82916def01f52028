// Peak resident memory of the programs as people start them: `portdemo --headless`
// and `guihost --headless --run-for 3000`. Each runs as a child several times; its
// peak (ru_maxrss from wait4) is reported, the smallest and largest of the runs.
//
// Then guiclient beside guihost, both headless from folders of the build's example files
// (free loopback ports), guiclient in control mode: its resident memory without a host,
// connected to guihost, and after session restarts (a disconnect, then guihost again),
// beside guihost's resident memory (goal: guiclient at most twice guihost); and the CPU
// time guiclient takes to its first session and for each restart (a mean over the run's
// restarts, in the kernel's 10 ms ticks). The smallest and the median of the runs for
// each figure.
//
// usage: memory_bench [--runs N] [--restarts N] [--build DIR] [--peer DIR]
//   --restarts N session restarts in each run of the pair (default 5)
//   --build DIR  the build folder whose tools/portdemo, bin/guihost and bin/client/guiclient
//                are measured (default: the one this program was built in)
//   --peer DIR   another build folder (an older tree, say) measured in the same run,
//                each of its runs right after one of ours; prints ours/peer
//
// A child's peak includes what this program had resident when it forked (Linux counts
// the memory the child leaves behind at exec), so this program stays small and prints
// its own peak as the floor of every number.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_control.h"
#include "bench/bench_site.h"
#include "common/usage.h"

namespace {

struct Program {
  const char* name;
  const char* path;  // below the build folder
  std::vector<std::string> args;
  bool picture;  // takes --bmp FILE
};

struct Peaks {
  long least = -1;
  long most = -1;
  int failures = 0;
};

std::string OwnBuildFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string exe = path;
  // <build>/bench/memory_bench
  for (int i = 0; i < 2; ++i) {
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    exe.resize(slash);
  }
  return exe;
}

// The child's peak resident size in KB, or -1 when it did not run or did not end with 0.
long RunOnce(const std::string& build, const Program& program, const std::string& picture) {
  const std::string exe = build + "/" + program.path;
  std::vector<std::string> args = {exe};
  args.insert(args.end(), program.args.begin(), program.args.end());
  if (program.picture) {
    args.push_back("--bmp");
    args.push_back(picture);
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
      dup2(fileno(null), STDOUT_FILENO);
      dup2(fileno(null), STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t done = -1;
  do {
    done = wait4(pid, &status, 0, &usage);
  } while (done < 0 && errno == EINTR);
  if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void Take(Peaks* peaks, long kb) {
  if (kb < 0) {
    ++peaks->failures;
    return;
  }
  peaks->least = peaks->least < 0 ? kb : std::min(peaks->least, kb);
  peaks->most = std::max(peaks->most, kb);
}

void Print(const char* name, const char* which, const Peaks& p, int runs) {
  if (p.least < 0) {
    std::printf("%-10s %-5s did not run (%d of %d runs failed)\n", name, which, p.failures, runs);
    return;
  }
  std::printf("%-10s %-5s peak RSS %7.1f MB (%ld KB; largest of %d runs %ld KB)%s\n", name,
              which, static_cast<double>(p.least) / 1024.0, p.least, runs, p.most,
              p.failures > 0 ? ", some runs failed" : "");
}

const char kUsage[] =
    "usage: memory_bench [--runs N] [--restarts N] [--build DIR] [--peer DIR]\n"
    "Takes the peak resident memory of portdemo and guihost as people start them, then of\n"
    "guiclient beside guihost (without a host, connected, after session restarts) and its\n"
    "CPU time to a session, each run several times; prints the smallest and the median.\n"
    "  --runs N      runs of each (default 5)\n"
    "  --restarts N  session restarts in each run of the pair (default 5)\n"
    "  --build DIR   the build folder measured (default: the one this program was built in)\n"
    "  --peer DIR    another build folder measured in the same run; prints ours/peer\n"
    "  --help        prints this and stops\n";

// A command line refused: the reason and the usage lines on standard error; exit code 2.
int Usage(const std::string& reason) {
  PrintRefusedCommandLine("memory_bench", reason, kUsage);
  return 2;
}

// ---- guiclient beside guihost ------------------------------------------------------------

constexpr uint16_t kDisconnectCommand = 40036;  // guiclient's disconnect menu command

// A figure of a running process from /proc: a "Name: N kB" line of its status, in KB.
long StatusKb(pid_t pid, const char* name) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  long kb = -1;
  char line[256];
  const size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      kb = std::atol(line + length + 1);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

// The CPU time a running process has used (user and system, all its threads), in ms.
double CpuMs(pid_t pid) {
  const std::string stat = benchsite::ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  // After the name: state is field 3, utime and stime fields 14 and 15.
  std::istringstream fields(stat.substr(name + 1));
  std::string word;
  unsigned long long user = 0, system = 0;
  for (int field = 3; field <= 15 && (fields >> word); ++field) {
    if (field == 14) user = std::strtoull(word.c_str(), nullptr, 10);
    if (field == 15) system = std::strtoull(word.c_str(), nullptr, 10);
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<double>(user + system) * 1000.0 / static_cast<double>(ticks) : -1;
}

// What one run of the pair gives; -1 where it was not measured.
struct PairRun {
  long idleKb = -1;       // guiclient in its first session, without host
  long connectedKb = -1;  // guiclient running with guihost
  long restartedKb = -1;  // the same after the restarts
  long clientPeakKb = -1;
  long hostKb = -1;          // guihost while the client is connected
  double startCpuMs = -1;    // guiclient from exec to its first session settled
  double restartCpuMs = -1;  // one restart: a session without host, then one with guihost
};

// guiclient (control mode) beside guihost, both from folders of the build's example files
// with free ports; restarts times disconnected and connected again.
bool RunPair(const std::string& build, const std::string& folder, int restarts, PairRun* run,
             std::string* why) {
  const std::string bin = build + "/bin/";
  const std::string hostDir = folder + "/host/";
  const std::string clientDir = folder + "/client/";
  mkdir(folder.c_str(), 0755);
  mkdir(hostDir.c_str(), 0755);
  mkdir(clientDir.c_str(), 0755);
  std::string address;
  if (benchsite::WriteHostClientFolders(bin, hostDir, clientDir, "guiclient", &address) !=
      benchsite::SiteFolders::Written) {
    *why = "no example files in " + bin;
    return false;
  }
  const pid_t host = benchsite::Spawn({bin + "guihost", "--headless", "--dir", hostDir},
                                      hostDir + "guihost.out", hostDir + "guihost.err");
  if (host < 0 || !benchsite::AwaitServing(host, hostDir + "guihost.err", address, 60000)) {
    if (host > 0) {
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
    *why = "guihost does not serve (see " + hostDir + "guihost.err)";
    return false;
  }
  benchsite::Controlled client;
  const auto connect = [&] {
    return client.Ask("host guihost 30000", why) && client.Ask("await running 30000", why) &&
           client.Ask("settle 10000", why);
  };
  bool ok =
      client.Start({bin + "client/guiclient", "--headless", "--dir", clientDir, "--script", "-"},
                   clientDir + "guiclient.err") &&
      client.Ask("settle 10000", why);
  if (ok) {
    run->startCpuMs = CpuMs(client.pid());
    run->idleKb = StatusKb(client.pid(), "VmRSS");
    ok = connect();
  }
  if (ok) {
    run->connectedKb = StatusKb(client.pid(), "VmRSS");
    run->hostKb = StatusKb(host, "VmRSS");
  }
  const double before = CpuMs(client.pid());
  for (int i = 0; ok && i < restarts; ++i) {
    ok = client.Ask("menu " + std::to_string(kDisconnectCommand), why) &&
         client.Ask("settle 10000", why) && connect();
  }
  if (ok) {
    run->restartCpuMs = (CpuMs(client.pid()) - before) / restarts;
    run->restartedKb = StatusKb(client.pid(), "VmRSS");
    run->clientPeakKb = StatusKb(client.pid(), "VmHWM");
  }
  if (!ok && why->empty()) *why = "guiclient did not start (see " + clientDir + "guiclient.err)";
  client.Stop(30000);
  kill(host, SIGTERM);
  waitpid(host, nullptr, 0);
  return ok;
}

// The smallest and the median of one figure over the runs that measured it.
struct Spread {
  double least = -1;
  double median = -1;
};

template <class T>
Spread SpreadOf(const std::vector<PairRun>& runs, T PairRun::*field) {
  std::vector<double> values;
  for (const PairRun& run : runs) {
    if (run.*field >= 0) values.push_back(static_cast<double>(run.*field));
  }
  if (values.empty()) return {};
  return {*std::min_element(values.begin(), values.end()), benchsite::Percentile(values, 50)};
}

void PrintPair(const char* which, const std::vector<PairRun>& runs, int restarts) {
  const auto mb = [&runs](long PairRun::*field) {
    const Spread s = SpreadOf(runs, field);
    char text[48];
    std::snprintf(text, sizeof text, "%.1f/%.1f MB", s.least / 1024.0, s.median / 1024.0);
    return std::string(text);
  };
  const Spread client = SpreadOf(runs, &PairRun::connectedKb);
  const Spread restarted = SpreadOf(runs, &PairRun::restartedKb);
  const Spread host = SpreadOf(runs, &PairRun::hostKb);
  const Spread start = SpreadOf(runs, &PairRun::startCpuMs);
  const Spread restart = SpreadOf(runs, &PairRun::restartCpuMs);
  std::printf("%s (%zu runs measured; smallest/median):\n", which, runs.size());
  std::printf(
      "  guiclient RSS: %s without host, %s with guihost, %s after %d restarts "
      "(peak %s)\n",
      mb(&PairRun::idleKb).c_str(), mb(&PairRun::connectedKb).c_str(),
      mb(&PairRun::restartedKb).c_str(), restarts, mb(&PairRun::clientPeakKb).c_str());
  std::printf(
      "  guihost RSS:   %s; guiclient / guihost (smallest) = %.2fx connected, %.2fx "
      "after restarts (goal <= 2x)\n",
      mb(&PairRun::hostKb).c_str(), host.least > 0 ? client.least / host.least : 0.0,
      host.least > 0 ? restarted.least / host.least : 0.0);
  std::printf(
      "  guiclient CPU: %.0f/%.0f ms from exec to its first session settled, %.1f/%.1f "
      "ms a restart (a session without host, then one with guihost, settled)\n",
      start.least, start.median, restart.least, restart.median);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int restarts = 5;
  std::string build = OwnBuildFolder();
  std::string peer;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = arg == "--runs" || arg == "--restarts" || arg == "--build" ||
                        arg == "--peer";
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (valued && i + 1 >= argc) {
      return Usage(arg + " needs a value");
    } else if (arg == "--runs") {
      runs = std::atoi(argv[++i]);
      if (runs < 1 || runs > 100) return Usage("--runs wants 1 to 100");
    } else if (arg == "--restarts") {
      restarts = std::atoi(argv[++i]);
      if (restarts < 1 || restarts > 1000) return Usage("--restarts wants 1 to 1000");
    } else if (arg == "--build") {
      build = argv[++i];
    } else if (arg == "--peer") {
      peer = argv[++i];
    } else {
      return Usage("unknown option " + arg);
    }
  }

  char folder[] = "/tmp/memory_bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "memory_bench: no temporary folder: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string picture = std::string(folder) + "/panel.bmp";

  const Program programs[] = {
      {"portdemo", "tools/portdemo", {"--headless"}, true},
      {"guihost", "bin/guihost", {"--headless", "--run-for", "3000"}, false},
  };
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  std::printf("build: %s%s%s\nthis program's own peak (the floor): %ld KB\n\n", build.c_str(),
              peer.empty() ? "" : "\npeer:  ", peer.c_str(), own.ru_maxrss);

  bool failed = false;
  for (const Program& program : programs) {
    Peaks ours;
    Peaks theirs;
    for (int r = 0; r < runs; ++r) {
      Take(&ours, RunOnce(build, program, picture));
      if (!peer.empty()) Take(&theirs, RunOnce(peer, program, picture));
    }
    Print(program.name, "ours", ours, runs);
    if (!peer.empty()) {
      Print(program.name, "peer", theirs, runs);
      if (ours.least > 0 && theirs.least > 0) {
        std::printf("%-10s ratio ours/peer peak RSS = %.2fx (%+ld KB)\n", program.name,
                    static_cast<double>(ours.least) / static_cast<double>(theirs.least),
                    ours.least - theirs.least);
      }
    }
    failed = failed || ours.least < 0;
  }

  std::printf(
      "\nguiclient beside guihost, %d runs of %d session restarts each (run folders in "
      "%s)\n",
      runs, restarts, folder);
  std::vector<PairRun> ours;
  std::vector<PairRun> theirs;
  for (int r = 0; r < runs; ++r) {
    for (bool peerRun : {false, true}) {
      if (peerRun && peer.empty()) continue;
      PairRun run;
      std::string why;
      const std::string& tree = peerRun ? peer : build;
      if (RunPair(tree, std::string(folder) + (peerRun ? "/peer" : "/ours"), restarts, &run,
                  &why)) {
        (peerRun ? theirs : ours).push_back(run);
      } else {
        std::fprintf(stderr, "memory_bench: guiclient beside guihost (%s): %s\n",
                     peerRun ? "peer" : "ours", why.c_str());
      }
    }
  }
  PrintPair("ours", ours, restarts);
  if (!peer.empty()) {
    PrintPair("peer", theirs, restarts);
    const Spread a = SpreadOf(ours, &PairRun::connectedKb);
    const Spread b = SpreadOf(theirs, &PairRun::connectedKb);
    const Spread c = SpreadOf(ours, &PairRun::restartCpuMs);
    const Spread d = SpreadOf(theirs, &PairRun::restartCpuMs);
    if (b.least > 0 && d.least > 0 && d.median > 0) {
      std::printf(
          "ratio ours/peer: guiclient RSS with guihost %.2fx; CPU a restart %.2fx "
          "smallest, %.2fx median\n",
          a.least / b.least, c.least / d.least, c.median / d.median);
    }
  }
  failed = failed || ours.empty();
  std::remove(picture.c_str());
  return failed ? 1 : 0;
}
