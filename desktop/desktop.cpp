// The public desktop calls: forwarded to the backend chosen at Init.
#include "desktop/desktop.h"

#include <poll.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "common/log.h"
#include "desktop/backend.h"
#include "desktop/fltk/fltk_backend.h"
#include "desktop/headless/headless.h"
#include "desktop/message_loop.h"

namespace desktop {

namespace {

// Set and cleared on the main thread; read from any thread (posts, quit requests).
// Posts, quit requests and timers go to the shared loop once a backend runs.
std::atomic<detail::BackendImpl*> g_backend{nullptr};
// This records the backend of the last successful Init. Shutdown does not reset it, so
// CurrentBackend keeps reporting it afterwards; before any Init it reports Headless.
std::atomic<Backend> g_kind{Backend::Headless};
// Posts without a backend are dropped; logged once until the next Init.
std::atomic<bool> g_dropLogged{false};

// exchange returns the old value, so only the first caller on any thread sees false and logs. Init
// clears the flag again.
void LogDropOnce(const char* function) {
  if (!g_dropLogged.exchange(true)) {
    LOG_WARNING("DESKTOP", "%s: desktop not initialised, dropped (logged once until Init)",
                function);
  }
}

// Without a backend only the engine queue's fd can wake the loop.
WaitResult WaitQueueFdOnly(int queueFd, uint32_t timeoutMs) {
  // With no fd and no time-out, nothing could ever end the wait, so it fails at once.
  if (queueFd < 0 && timeoutMs == WAIT_FOREVER) {
    LOG_ERROR("DESKTOP", "WaitForQueueOrInput: queueFd=%d with no time-out and no backend",
              queueFd);
    return WaitResult::Failed;
  }
  // The wait runs on the real monotonic clock, not the desktop clock, so a virtual clock does not
  // stretch or shrink it.
  const uint64_t start = detail::RealMonotonicNs();
  const uint64_t limitNs = static_cast<uint64_t>(timeoutMs) * 1000000u;
  for (;;) {
    int pollMs = -1;
    if (timeoutMs != WAIT_FOREVER) {
      const uint64_t elapsed = detail::RealMonotonicNs() - start;
      const uint64_t leftNs = elapsed >= limitNs ? 0 : limitNs - elapsed;
      // The remaining time is rounded up to whole milliseconds, so poll is never asked to wake
      // early: 1.2 ms left becomes 2.
      const uint64_t leftMs = (leftNs + 999999u) / 1000000u;
      pollMs = leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs);
    }
    pollfd fd{};
    fd.fd = queueFd;  // a negative fd is ignored by poll: a plain sleep
    fd.events = POLLIN;
    // After EINTR the loop recomputes the remaining time from start, so an interruption does not
    // extend the total wait.
    const int rc = poll(&fd, 1, pollMs);
    if (rc < 0) {
      if (errno == EINTR) {
        continue;
      }
      LOG_ERROR("DESKTOP", "WaitForQueueOrInput: poll failed, queueFd=%d errno=%d (%s)", queueFd,
                errno, strerror(errno));
      return WaitResult::Failed;
    }
    if (rc > 0) {
      // Readiness without POLLIN, such as POLLERR, POLLHUP or POLLNVAL alone, means the fd cannot
      // be waited on.
      if (fd.revents & POLLIN) {
        return WaitResult::Ready;
      }
      LOG_ERROR("DESKTOP", "WaitForQueueOrInput: queueFd=%d unusable, revents=0x%x", queueFd,
                static_cast<unsigned>(fd.revents));
      return WaitResult::Failed;
    }
    // A timed-out poll loops to recompute the remaining time. Timeout is returned only after a
    // poll of 0 ms, so the wait never ends before the limit.
    if (pollMs == 0) {
      return WaitResult::Timeout;
    }
  }
}

}  // namespace

namespace detail {

// The loop ignores these while stopped.
void NotifyClockAdvanced() { Loop().OnClockAdvanced(); }

void NotifyClockSwitched() { Loop().OnClockSwitched(); }

BackendImpl* RunningBackend() { return g_backend.load(); }

}  // namespace detail

// The loop starts before the backend, and g_backend is published last, so other threads post only
// once both are running. If the backend fails to start, the loop is stopped again.
bool Init(Backend backend) {
  if (g_backend.load() != nullptr) {
    LOG_ERROR("DESKTOP", "Init: already initialised, backend=%d requested",
              static_cast<int>(backend));
    return false;
  }
  detail::BackendImpl* impl = nullptr;
  switch (backend) {
    case Backend::Headless:
      impl = &detail::HeadlessBackend();
      break;
    case Backend::Fltk:
      impl = &detail::FltkBackend();
      break;
  }
  if (impl == nullptr || !detail::Loop().Start()) {
    LOG_ERROR("DESKTOP", "Init: backend=%d, message loop failed to start",
              static_cast<int>(backend));
    return false;
  }
  if (!impl->Start()) {
    detail::Loop().Stop();
    LOG_ERROR("DESKTOP", "Init: backend=%d failed to start", static_cast<int>(backend));
    return false;
  }
  g_kind.store(backend);
  g_dropLogged.store(false);
  g_backend.store(impl);
  return true;
}

void Shutdown() {
  // Clearing g_backend first makes concurrent posts and quit requests see no backend and be
  // dropped, rather than reach a stopping loop. The backend stops before the loop.
  detail::BackendImpl* impl = g_backend.exchange(nullptr);
  if (impl != nullptr) {
    impl->Stop();
    detail::Loop().Stop();
    detail::ResetPanelHandlers();
    detail::ResetFrameHandlers();
  }
}

bool IsInitialised() { return g_backend.load() != nullptr; }

Backend CurrentBackend() { return g_kind.load(); }

WaitResult WaitForQueueOrInput(int queueFd, uint32_t timeoutMs) {
  if (detail::BackendImpl* b = g_backend.load()) {
    return b->Wait(queueFd, timeoutMs);
  }
  return WaitQueueFdOnly(queueFd, timeoutMs);
}

void PostWindowMessage(MessageKind kind, std::function<void()> callback) {
  if (g_backend.load() != nullptr) {
    detail::Loop().Post(kind, std::move(callback));
    return;
  }
  LogDropOnce("PostWindowMessage");
}

void RequestQuit() {
  if (g_backend.load() != nullptr) {
    detail::Loop().RequestQuit();
    return;
  }
  LogDropOnce("RequestQuit");
}

PumpResult PumpMessages(PumpMode mode) {
  if (detail::BackendImpl* b = g_backend.load()) {
    // The backend's pending events are gathered into the loop before the pump runs them.
    b->CollectEvents();
    return detail::Loop().Pump(mode);
  }
  return PumpResult::Drained;
}

bool IsQuitPending() {
  return g_backend.load() != nullptr && detail::Loop().IsQuitPending();
}

void YieldTimeSlice() { sched_yield(); }

// Returning 0 signals failure, since 0 is never a valid TimerId.
TimerId TimerStart(uint32_t periodMs, std::function<void()> callback) {
  if (g_backend.load() != nullptr) {
    return detail::Loop().TimerStart(periodMs, std::move(callback));
  }
  LOG_ERROR("DESKTOP", "TimerStart: desktop not initialised, periodMs=%u", periodMs);
  return 0;
}

void TimerStop(TimerId id) {
  if (g_backend.load() != nullptr) {
    detail::Loop().TimerStop(id);
    return;
  }
  LOG_ERROR("DESKTOP", "TimerStop: desktop not initialised, id=%u", id);
}

}  // namespace desktop
