#include "desktop/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "desktop/desktop.h"

namespace desktop {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);
// Written by QuitSignalsRemove: the watcher ends.
constexpr unsigned char kStopByte = 0;

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");

// The pipe is made once and never closed: a handler that runs while the handlers are
// being removed must not write into a descriptor number that has been reused.
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;

std::mutex g_mutex;  // install and remove
bool g_installed = false;
std::thread g_watcher;
struct sigaction g_old[kSignalCount];
std::atomic<int> g_lastTaken{0};

void OnSignal(int sig) {
  const int savedErrno = errno;
  const int fd = g_writeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    // A full pipe already holds a request: dropping this one loses nothing.
    (void)!write(fd, &byte, 1);
  }
  errno = savedErrno;
}

bool MakePipe() {
  if (g_readFd >= 0) return true;
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    LOG_ERROR("DESKTOP", "QuitSignalsInstall: pipe2 failed, errno=%d (%s)", errno,
              strerror(errno));
    return false;
  }
  g_readFd = fds[0];
  g_writeFd.store(fds[1]);
  return true;
}

// Empties the pipe without blocking (signals from an earlier install are old news).
void DrainPipe() {
  unsigned char buf[64];
  while (read(g_readFd, buf, sizeof buf) > 0) {
  }
}

void Watch() {
  for (;;) {
    pollfd p{};
    p.fd = g_readFd;
    p.events = POLLIN;
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      LOG_ERROR("DESKTOP", "QuitSignals watcher: poll failed, errno=%d (%s)", errno,
                strerror(errno));
      return;
    }
    unsigned char byte = 0;
    const ssize_t n = read(g_readFd, &byte, 1);
    if (n != 1) continue;  // EAGAIN: another read took it
    if (byte == kStopByte) return;
    g_lastTaken.store(byte);
    LOG_INFO("DESKTOP", "signal %d (%s): quit requested", byte, strsignal(byte));
    RequestQuit();
  }
}

void RestoreHandlers(int count) {
  for (int i = 0; i < count; ++i) sigaction(kSignals[i], &g_old[i], nullptr);
}

// The watcher reads in order: a signal written before the stop is still taken. The
// pipe is only ever full for a moment while the watcher empties it.
void WriteStop() {
  const unsigned char stop = kStopByte;
  while (write(g_writeFd.load(), &stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
    std::this_thread::yield();
  }
}

}  // namespace

bool QuitSignalsInstall() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installed) return true;
  if (!MakePipe()) return false;
  DrainPipe();
  g_lastTaken.store(0);
  try {
    g_watcher = std::thread(Watch);
  } catch (const std::system_error& e) {
    LOG_ERROR("DESKTOP", "QuitSignalsInstall: watcher thread not started (%s)", e.what());
    return false;
  }
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    // Once taken, the next one of its kind ends the program the default way.
    sa.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    if (sigaction(kSignals[i], &sa, &g_old[i]) != 0) {
      LOG_ERROR("DESKTOP", "QuitSignalsInstall: sigaction(%d) failed, errno=%d (%s)",
                kSignals[i], errno, strerror(errno));
      RestoreHandlers(i);
      WriteStop();
      g_watcher.join();
      return false;
    }
  }
  g_installed = true;
  return true;
}

void QuitSignalsRemove() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_installed) return;
  RestoreHandlers(kSignalCount);
  // The watcher reads in order: a signal that came before the stop is still taken.
  WriteStop();
  g_watcher.join();
  g_installed = false;
}

int QuitSignalsLastTaken() { return g_lastTaken.load(); }

}  // namespace desktop
