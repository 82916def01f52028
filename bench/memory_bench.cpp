// Peak resident memory of the programs as people start them: `portdemo --headless`
// and `guihost --headless --run-for 3000`. Each runs as a child several times; its
// peak (ru_maxrss from wait4) is reported, the smallest and largest of the runs.
//
// usage: memory_bench [--runs N] [--build DIR] [--peer DIR]
//   --build DIR  the build folder whose tools/portdemo and bin/guihost are measured
//                (default: the one this program was built in)
//   --peer DIR   another build folder (an older tree, say) measured in the same run,
//                each of its runs right after one of ours; prints ours/peer
//
// A child's peak includes what this program had resident when it forked (Linux counts
// the memory the child leaves behind at exec), so this program stays small and prints
// its own peak as the floor of every number.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

int Usage() {
  std::fprintf(stderr, "usage: memory_bench [--runs N] [--build DIR] [--peer DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string build = OwnBuildFolder();
  std::string peer;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1 || runs > 100) return Usage();
    } else if (arg == "--build" && i + 1 < argc) {
      build = argv[++i];
    } else if (arg == "--peer" && i + 1 < argc) {
      peer = argv[++i];
    } else {
      return Usage();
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
  std::remove(picture.c_str());
  rmdir(folder);
  return failed ? 1 : 0;
}
