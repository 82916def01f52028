#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "desktop/desktop.h"
#include "tests/support/wait_until.h"

// After the project's headers: Xlib defines names such as InputOnly as macros.
#include <X11/Xlib.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Ends a child: SIGTERM, a bounded wait, then SIGKILL.
void EndChild(pid_t pid) {
  if (pid <= 0) {
    return;
  }
  kill(pid, SIGTERM);
  if (WaitUntil(
          [pid] {
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            return r == pid || (r < 0 && errno != EINTR);
          },
          std::chrono::seconds(5), std::chrono::milliseconds(5))) {
    return;
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Spawns argv with stdin and stderr on /dev/null, stdout on outFd (-1: /dev/null) and,
// when passFd >= 0, that fd as fd 3. The child inherits every fd of ours that is not
// close-on-exec.
bool Spawn(const std::vector<std::string>& argv, int outFd, pid_t* pid, std::string* error,
           int passFd = -1) {
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Callers pass an fd above 3 (see StartOnce), so the dup2 clears its close-on-exec.
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
  const int rc = posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error != nullptr) {
      *error = "cannot start " + argv[0] + ": " + strerror(rc);
    }
    return false;
  }
  return true;
}

uint32_t Be32(const std::string& d, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3]));
}

// A mask's component as 8 bits.
uint8_t Component(uint32_t pixel, uint32_t mask) {
  const int shift = __builtin_ctz(mask);
  const int bits = __builtin_popcount(mask);
  const uint32_t v = (pixel & mask) >> shift;
  if (bits >= 8) {
    return static_cast<uint8_t>(v >> (bits - 8));
  }
  return static_cast<uint8_t>(v * 255u / ((1u << bits) - 1u));
}

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) {
    *error = why;
  }
  return false;
}

// X's lock file of display n; it holds the server's pid, as ten digits.
std::string LockPath(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }

// Takes a display number of our own: X's lock file of a number without a lock file or a
// socket, made exclusively and naming this process, as every X server checks it. Another
// test's start taking the same number at once loses the exclusive creation and moves on;
// a server asked for the number later finds the lock's owner alive and refuses it (even
// from a network namespace where our server's socket is out of sight). Each process
// starts its search somewhere else, and away from the low numbers that servers choosing
// for themselves take. -1 when none is free.
int ReserveDisplayNumber(int attempt) {
  constexpr int kFirst = 200;
  constexpr int kCount = 800;
  const int start = static_cast<int>(
      (static_cast<unsigned>(getpid()) * 37u + static_cast<unsigned>(attempt) * 101u) %
      static_cast<unsigned>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const int n = kFirst + (start + i) % kCount;
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(socketPath.c_str(), F_OK) == 0) continue;
    const int fd = open(LockPath(n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) continue;
    char text[16];
    const int length = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<size_t>(length)) == length;
    close(fd);
    if (written) return n;
    unlink(LockPath(n).c_str());
  }
  return -1;
}

// True when a client can open the display (the way the programs under test open it).
bool Opens(const std::string& display, int* width = nullptr, int* height = nullptr) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  if (width != nullptr) *width = DisplayWidth(d, DefaultScreen(d));
  if (height != nullptr) *height = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  return true;
}

}  // namespace

std::string MissingProgram(const std::vector<std::string>& names) {
  const char* path = getenv("PATH");
  for (const std::string& name : names) {
    bool found = false;
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (!found && std::getline(dirs, dir, ':')) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      found = access(candidate.c_str(), X_OK) == 0;
    }
    if (!found) {
      return name;
    }
  }
  return "";
}

Xvfb::~Xvfb() { Stop(); }

bool Xvfb::Start(int width, int height, std::string* error) {
  if (running()) {
    return Fail(error, "Xvfb already running on " + display_);
  }
  // A start loses when its server cannot have the number after all (a socket of it held
  // where our check does not see) or does not come up in time; it is retried on another.
  std::string why;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (StartOnce(width, height, attempt, &why)) return true;
  }
  return Fail(error, why);
}

bool Xvfb::StartOnce(int width, int height, int attempt, std::string* error) {
  const int number = ReserveDisplayNumber(attempt);
  if (number < 0) {
    return Fail(error, "no free display number");
  }
  const std::string display = ":" + std::to_string(number);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The server writes its number to -displayfd once it takes connections: no client has
  // to try it (with the number given, it leaves the lock file to us). -noreset keeps it
  // from resetting whenever its last client leaves (a probe, xdotool, xwd), so a program
  // connecting just then is never met by a server in the middle of a reset.
  int ready[2] = {-1, -1};
  if (pipe2(ready, O_CLOEXEC) != 0) {
    unlink(LockPath(number).c_str());
    return Fail(error, std::string("pipe: ") + strerror(errno));
  }
  // Above 3, so that the child's dup2 to 3 clears close-on-exec.
  const int writeEnd = fcntl(ready[1], F_DUPFD_CLOEXEC, 4);
  close(ready[1]);
  pid_t pid = -1;
  const bool spawned =
      writeEnd >= 0 && Spawn({"Xvfb", display, "-displayfd", "3", "-noreset", "-screen", "0",
                              screen, "-nolisten", "tcp"},
                             -1, &pid, error, writeEnd);
  if (writeEnd >= 0) close(writeEnd);
  if (!spawned) {
    close(ready[0]);
    unlink(LockPath(number).c_str());
    return writeEnd >= 0 ? false : Fail(error, std::string("fcntl: ") + strerror(errno));
  }
  // Up once the number has come whole; the end of the pipe first is a server that ended
  // (a socket of that number held where our check did not see it). The wait is generous:
  // a loaded machine has been seen to take seconds.
  std::string said;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (said.find('\n') == std::string::npos && !ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{ready[0], POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    char buf[32];
    const ssize_t n = read(ready[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      said.append(buf, static_cast<size_t>(n));
    }
  }
  close(ready[0]);
  const bool up = said.find('\n') != std::string::npos;
  if (!up || atoi(said.c_str()) != number) {
    EndChild(pid);  // reaps one that ended, too
    unlink(LockPath(number).c_str());
    if (ended) return Fail(error, "Xvfb " + display + " ended before it came up");
    if (!up) return Fail(error, "Xvfb " + display + " did not come up within 60 s");
    return Fail(error, "Xvfb " + display + " said it serves :" + said);
  }
  pid_ = pid;
  display_ = display;
  lockedNumber_ = number;
  const char* old = getenv("DISPLAY");
  hadDisplay_ = old != nullptr;
  oldDisplay_ = old != nullptr ? old : "";
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

bool DisplaySize(const std::string& display, int* width, int* height) {
  return Opens(display, width, height);
}

bool InitWindowBackend(Xvfb* xvfb, int width, int height) {
  if (desktop::Init(desktop::Backend::Fltk)) return true;
  xvfb->Stop();
  std::string error;
  if (!xvfb->Start(width, height, &error)) return false;
  // On a loaded machine a fresh server has refused the toolkit's connection once and taken
  // the next test's a moment later: tried again for up to 20 s.
  return WaitUntil([] { return desktop::Init(desktop::Backend::Fltk); }, std::chrono::seconds(20),
                   std::chrono::milliseconds(200));
}

void Xvfb::Stop() {
  if (!running()) {
    return;
  }
  EndChild(pid_);
  pid_ = -1;
  display_.clear();
  // The lock is ours (the server was given its number): freed once the server is gone.
  if (lockedNumber_ >= 0) unlink(LockPath(lockedNumber_).c_str());
  lockedNumber_ = -1;
  if (hadDisplay_) {
    setenv("DISPLAY", oldDisplay_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, int timeoutMs) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return -1;
  }
  pid_t pid = -1;
  const bool spawned = Spawn(argv, fds[1], &pid, nullptr);
  close(fds[1]);
  if (!spawned) {
    close(fds[0]);
    return -1;
  }
  std::string text;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{};
    p.fd = fds[0];
    p.events = POLLIN;
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc <= 0) {
      continue;
    }
    char buf[65536];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (timedOut) {
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out != nullptr) {
    *out = std::move(text);
  }
  if (timedOut || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

std::vector<std::string> FindWindows(const std::string& namePattern) {
  std::string out;
  std::vector<std::string> ids;
  // xdotool exits 1 when nothing matches.
  if (RunProgram({"xdotool", "search", "--name", namePattern}, &out) != 0) {
    return ids;
  }
  std::stringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) {
      ids.push_back(line);
    }
  }
  return ids;
}

bool ParseXwd(const std::string& data, XwdImage* image, std::string* error) {
  constexpr size_t HEADER_FIELDS = 25;
  if (data.size() < HEADER_FIELDS * 4) {
    return Fail(error, "xwd: " + std::to_string(data.size()) + " bytes, no header");
  }
  uint32_t f[HEADER_FIELDS];
  for (size_t i = 0; i < HEADER_FIELDS; ++i) {
    f[i] = Be32(data, i * 4);
  }
  const uint32_t headerSize = f[0];
  const uint32_t version = f[1];
  const uint32_t format = f[2];
  const uint32_t width = f[4];
  const uint32_t height = f[5];
  const uint32_t byteOrder = f[7];
  const uint32_t bitsPerPixel = f[11];
  const uint32_t bytesPerLine = f[12];
  const uint32_t visualClass = f[13];
  const uint32_t masks[3] = {f[14], f[15], f[16]};
  const uint32_t ncolors = f[19];
  if (version != 7 || format != 2 /* ZPixmap */) {
    return Fail(error,
                "xwd: version " + std::to_string(version) + " format " + std::to_string(format));
  }
  if (visualClass != 4 && visualClass != 5) {  // TrueColor, DirectColor
    return Fail(error, "xwd: visual class " + std::to_string(visualClass));
  }
  if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
    return Fail(error, "xwd: " + std::to_string(bitsPerPixel) + " bits a pixel");
  }
  if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0 || byteOrder > 1) {
    return Fail(error, "xwd: colour masks or byte order unusable");
  }
  if (width == 0 || height == 0 || width > 32768 || height > 32768) {
    return Fail(error, "xwd: size " + std::to_string(width) + "x" + std::to_string(height));
  }
  const uint64_t bytesPerPixel = bitsPerPixel / 8;
  const uint64_t imageStart = uint64_t{headerSize} + uint64_t{ncolors} * 12u;
  if (headerSize < HEADER_FIELDS * 4 || bytesPerLine < width * bytesPerPixel ||
      imageStart + uint64_t{bytesPerLine} * height > data.size()) {
    return Fail(error,
                "xwd: sizes do not fit the " + std::to_string(data.size()) + " bytes of the file");
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->rgb.assign(static_cast<size_t>(width) * height * 3u, 0);
  const auto* base = reinterpret_cast<const uint8_t*>(data.data()) + imageStart;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = base + uint64_t{y} * bytesPerLine;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* px = row + x * bytesPerPixel;
      uint32_t pixel = 0;
      for (uint64_t b = 0; b < bytesPerPixel; ++b) {
        const uint64_t shift = byteOrder == 0 ? b * 8 : (bytesPerPixel - 1 - b) * 8;
        pixel |= static_cast<uint32_t>(px[b]) << shift;
      }
      uint8_t* out = image->rgb.data() + (uint64_t{y} * width + x) * 3u;
      for (int c = 0; c < 3; ++c) {
        out[c] = Component(pixel, masks[c]);
      }
    }
  }
  return true;
}

bool CaptureWindow(const std::string& windowId, XwdImage* image, std::string* error) {
  std::vector<std::string> argv = {"xwd", "-silent"};
  if (windowId == "root") {
    argv.push_back("-root");
  } else {
    argv.push_back("-id");
    argv.push_back(windowId);
  }
  std::string out;
  const int rc = RunProgram(argv, &out);
  if (rc != 0) {
    return Fail(error, "xwd exited with " + std::to_string(rc));
  }
  return ParseXwd(out, image, error);
}

}  // namespace testsupport
