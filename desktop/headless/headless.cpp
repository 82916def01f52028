#include "desktop/headless/headless.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/log.h"
#include "desktop/clock.h"

namespace desktop::detail {

namespace {

using Callback = std::function<void()>;

struct Entry {
  uint64_t seq = 0;  // posting order; a pump runs only what was there when it began
  MessageKind kind = MessageKind::Other;
  bool quit = false;
  Callback callback;
};

struct Timer {
  uint32_t periodMs = 1;
  uint64_t dueMs = 0;
  // Shared so that a running callback survives a TimerStop from inside itself.
  std::shared_ptr<Callback> callback;
};

class Headless final : public BackendImpl {
 public:
  bool Start() override;
  void Stop() override;
  WaitResult Wait(int queueFd, uint32_t timeoutMs) override;
  void Post(MessageKind kind, Callback callback) override;
  void RequestQuit() override;
  PumpResult Pump(PumpMode mode) override;
  bool IsQuitPending() override;
  TimerId TimerStart(uint32_t periodMs, Callback callback) override;
  void TimerStop(TimerId id) override;
  void OnClockAdvanced() override;
  void OnClockSwitched() override;

 private:
  bool _AnyTimerDueLocked(uint64_t now) const;
  void _WakeLocked();
  void _DrainWake();
  void _QueueDueTimersLocked();
  void _RunTimer(TimerId id);

  std::mutex mutex_;
  bool running_ = false;
  int wakeFd_ = -1;  // eventfd: written on every post, quit and due virtual timer
  uint64_t nextSeq_ = 1;
  std::deque<Entry> fifo_;
  bool quitQueued_ = false;
  std::map<TimerId, Timer> timers_;
  TimerId lastTimerId_ = 0;
  bool postDropLogged_ = false;
};

bool Headless::Start() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("DESKTOP", "HeadlessStart: eventfd failed, errno=%d (%s)", errno, strerror(errno));
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  wakeFd_ = fd;
  running_ = true;
  nextSeq_ = 1;
  quitQueued_ = false;
  postDropLogged_ = false;
  return true;
}

void Headless::Stop() {
  // Callbacks are destroyed after the lock is let go: their captures may post.
  std::deque<Entry> dropped;
  std::map<TimerId, Timer> droppedTimers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    dropped.swap(fifo_);
    droppedTimers.swap(timers_);
    quitQueued_ = false;
    if (wakeFd_ >= 0) {
      close(wakeFd_);
      wakeFd_ = -1;
    }
  }
}

bool Headless::_AnyTimerDueLocked(uint64_t now) const {
  for (const auto& [id, t] : timers_) {
    if (now >= t.dueMs) {
      return true;
    }
  }
  return false;
}

void Headless::_WakeLocked() {
  if (wakeFd_ < 0) {
    return;
  }
  const uint64_t one = 1;
  // EAGAIN means the counter is already huge: the loop is woken anyway.
  if (write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN) {
    LOG_ERROR("DESKTOP", "HeadlessWake: write to fd=%d failed, errno=%d (%s)", wakeFd_, errno,
              strerror(errno));
  }
}

void Headless::_DrainWake() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (wakeFd_ >= 0) {
    uint64_t count = 0;
    // Non-blocking: EAGAIN when already drained.
    (void)!read(wakeFd_, &count, sizeof count);
  }
}

WaitResult Headless::Wait(int queueFd, uint32_t timeoutMs) {
  const bool forever = timeoutMs == WAIT_FOREVER;
  const uint64_t start = RealMonotonicNs();
  const uint64_t limitNs = static_cast<uint64_t>(timeoutMs) * 1000000u;
  bool polled = false;
  for (;;) {
    int wakeFd = -1;
    int64_t timerLeftMs = -1;  // -1: no real-clock timer bounds the wait
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t now = ClockMonotonicMs();
      if (!fifo_.empty() || _AnyTimerDueLocked(now)) {
        return WaitResult::Ready;
      }
      wakeFd = wakeFd_;
      // A virtual clock moves only through ClockAdvance, which writes the wake fd.
      if (!ClockIsVirtual()) {
        for (const auto& [id, t] : timers_) {
          const auto left = static_cast<int64_t>(t.dueMs - now);
          if (timerLeftMs < 0 || left < timerLeftMs) {
            timerLeftMs = left;
          }
        }
      }
    }

    int64_t pollMs = -1;
    if (!forever) {
      const uint64_t elapsed = RealMonotonicNs() - start;
      const uint64_t leftNs = elapsed >= limitNs ? 0 : limitNs - elapsed;
      if (leftNs == 0 && polled) {
        return WaitResult::Timeout;
      }
      pollMs = static_cast<int64_t>((leftNs + 999999u) / 1000000u);
    }
    if (timerLeftMs >= 0 && (pollMs < 0 || timerLeftMs < pollMs)) {
      pollMs = timerLeftMs;
    }
    if (pollMs > INT_MAX) {
      pollMs = INT_MAX;
    }

    pollfd fds[2] = {};
    fds[0].fd = queueFd;  // poll ignores negative fds
    fds[0].events = POLLIN;
    fds[1].fd = wakeFd;
    fds[1].events = POLLIN;
    polled = true;
    const int rc = poll(fds, 2, static_cast<int>(pollMs));
    if (rc < 0) {
      if (errno == EINTR) {
        continue;
      }
      LOG_ERROR("DESKTOP", "WaitForQueueOrInput: poll failed, queueFd=%d errno=%d (%s)", queueFd,
                errno, strerror(errno));
      return WaitResult::Failed;
    }
    if (rc == 0) {
      continue;  // time-out or a real-clock timer fell due: the top of the loop decides
    }
    // The queue fd is only looked at: the engine queue resets it when it empties.
    if (fds[0].revents & POLLIN) {
      return WaitResult::Ready;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      LOG_ERROR("DESKTOP", "WaitForQueueOrInput: queueFd=%d unusable, revents=0x%x", queueFd,
                static_cast<unsigned>(fds[0].revents));
      return WaitResult::Failed;
    }
    if (fds[1].revents & POLLIN) {
      _DrainWake();  // then the top of the loop sees what was posted
    }
  }
}

void Headless::Post(MessageKind kind, Callback callback) {
  if (!callback) {
    LOG_ERROR("DESKTOP", "PostWindowMessage: empty callback, kind=%d", static_cast<int>(kind));
    return;
  }
  Callback dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    if (!postDropLogged_) {
      postDropLogged_ = true;
      LOG_WARNING("DESKTOP", "PostWindowMessage: backend stopped, kind=%d dropped",
                  static_cast<int>(kind));
    }
    dropped = std::move(callback);
    return;
  }
  Entry e;
  e.seq = nextSeq_++;
  e.kind = kind;
  e.callback = std::move(callback);
  fifo_.push_back(std::move(e));
  _WakeLocked();
}

void Headless::RequestQuit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    LOG_WARNING("DESKTOP", "RequestQuit: backend stopped, dropped");
    return;
  }
  // Like the window system's quit flag: a second request while one waits adds nothing.
  if (quitQueued_) {
    return;
  }
  Entry e;
  e.seq = nextSeq_++;
  e.kind = MessageKind::Other;
  e.quit = true;
  fifo_.push_back(std::move(e));
  quitQueued_ = true;
  _WakeLocked();
}

bool Headless::IsQuitPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return quitQueued_;
}

void Headless::_QueueDueTimersLocked() {
  const uint64_t now = ClockMonotonicMs();
  for (auto& [id, t] : timers_) {
    if (now < t.dueMs) {
      continue;
    }
    // One firing however late the pump is; the next period counts from now.
    t.dueMs = now + t.periodMs;
    Entry e;
    e.seq = nextSeq_++;
    e.kind = MessageKind::Other;
    const TimerId timerId = id;
    e.callback = [this, timerId] { _RunTimer(timerId); };
    fifo_.push_back(std::move(e));
  }
}

void Headless::_RunTimer(TimerId id) {
  std::shared_ptr<Callback> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) {
      return;  // stopped after it fell due: a stopped timer never fires
    }
    callback = it->second.callback;
  }
  (*callback)();
}

PumpResult Headless::Pump(PumpMode mode) {
  uint64_t limit = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) {
      return PumpResult::Drained;
    }
    if (mode == PumpMode::All) {
      _QueueDueTimersLocked();
    }
    // Messages posted by the callbacks below wait for the next pump, so a callback
    // that reposts itself cannot keep the pump from returning.
    limit = nextSeq_;
  }
  for (;;) {
    Entry e;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = fifo_.begin();
      if (mode == PumpMode::InputOnly) {
        while (it != fifo_.end() && it->seq < limit &&
               (it->quit || it->kind != MessageKind::Input)) {
          ++it;
        }
      }
      if (it == fifo_.end() || it->seq >= limit) {
        return PumpResult::Drained;
      }
      e = std::move(*it);
      fifo_.erase(it);
      if (e.quit) {
        quitQueued_ = false;
        return PumpResult::Quit;
      }
    }
    e.callback();
  }
}

TimerId Headless::TimerStart(uint32_t periodMs, Callback callback) {
  if (!callback) {
    LOG_ERROR("DESKTOP", "TimerStart: empty callback, periodMs=%u", periodMs);
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    LOG_ERROR("DESKTOP", "TimerStart: backend stopped, periodMs=%u", periodMs);
    return 0;
  }
  // Ids are not reused while alive; 0 is never handed out.
  TimerId id = lastTimerId_;
  do {
    ++id;
  } while (id == 0 || timers_.count(id) != 0);
  lastTimerId_ = id;
  Timer t;
  t.periodMs = periodMs == 0 ? 1 : periodMs;  // 0 would fire on every pump
  t.dueMs = ClockMonotonicMs() + t.periodMs;
  t.callback = std::make_shared<Callback>(std::move(callback));
  timers_.emplace(id, std::move(t));
  return id;
}

void Headless::TimerStop(TimerId id) {
  std::shared_ptr<Callback> dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) {
    LOG_WARNING("DESKTOP", "TimerStop: no timer id=%u", id);
    return;
  }
  dropped = std::move(it->second.callback);
  timers_.erase(it);
}

void Headless::OnClockAdvanced() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ && _AnyTimerDueLocked(ClockMonotonicMs())) {
    _WakeLocked();
  }
}

void Headless::OnClockSwitched() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = ClockMonotonicMs();
  for (auto& [id, t] : timers_) {
    t.dueMs = now + t.periodMs;
  }
  _WakeLocked();  // a waiting loop recomputes its time-out on the new clock
}

}  // namespace

BackendImpl& HeadlessBackend() {
  static Headless backend;
  return backend;
}

}  // namespace desktop::detail
