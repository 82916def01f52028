#include "desktop/message_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "common/log.h"
#include "desktop/backend.h"
#include "desktop/clock.h"

namespace desktop::detail {

bool MessageLoop::Start() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("DESKTOP", "MessageLoopStart: eventfd failed, errno=%d (%s)", errno,
              strerror(errno));
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (wakeFd_ >= 0) {
    close(wakeFd_);
  }
  wakeFd_ = fd;
  running_ = true;
  nextSeq_ = 1;
  quitQueued_ = false;
  postDropLogged_ = false;
  return true;
}

void MessageLoop::Stop() {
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

bool MessageLoop::AnyTimerDueLocked(uint64_t now) const {
  for (const auto& [id, t] : timers_) {
    if (now >= t.dueMs) {
      return true;
    }
  }
  return false;
}

void MessageLoop::WakeLocked() {
  if (wakeFd_ < 0) {
    return;
  }
  const uint64_t one = 1;
  // EAGAIN means the counter is already huge: the loop is woken anyway.
  if (write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN) {
    LOG_ERROR("DESKTOP", "MessageLoopWake: write to fd=%d failed, errno=%d (%s)", wakeFd_, errno,
              strerror(errno));
  }
}

int MessageLoop::WakeFd() {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakeFd_;
}

void MessageLoop::DrainWake() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (wakeFd_ >= 0) {
    uint64_t count = 0;
    // Non-blocking: EAGAIN when already drained.
    (void)!read(wakeFd_, &count, sizeof count);
  }
}

WaitResult MessageLoop::Wait(int queueFd, uint32_t timeoutMs, const WaitStep& step) {
  const bool forever = timeoutMs == WAIT_FOREVER;
  const uint64_t start = RealMonotonicNs();
  const uint64_t limitNs = static_cast<uint64_t>(timeoutMs) * 1000000u;
  bool stepped = false;
  for (;;) {
    int wakeFd = -1;
    int64_t timerLeftMs = -1;  // -1: no real-clock timer bounds the wait
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t now = ClockMonotonicMs();
      if (!fifo_.empty() || AnyTimerDueLocked(now)) {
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

    int64_t stepMs = -1;
    if (!forever) {
      const uint64_t elapsed = RealMonotonicNs() - start;
      const uint64_t leftNs = elapsed >= limitNs ? 0 : limitNs - elapsed;
      // A time-out of 0 still takes one step, so a signalled queue fd is seen.
      if (leftNs == 0 && stepped) {
        return WaitResult::Timeout;
      }
      stepMs = static_cast<int64_t>((leftNs + 999999u) / 1000000u);
    }
    if (timerLeftMs >= 0 && (stepMs < 0 || timerLeftMs < stepMs)) {
      stepMs = timerLeftMs;
    }
    if (stepMs > INT_MAX) {
      stepMs = INT_MAX;
    }

    stepped = true;
    const StepResult r = step(queueFd, wakeFd, static_cast<int>(stepMs));
    if (r.failed) {
      return WaitResult::Failed;
    }
    if (r.queueReady) {
      return WaitResult::Ready;
    }
    // Posts that came in meanwhile are seen at the top of the loop.
    DrainWake();
  }
}

void MessageLoop::Post(MessageKind kind, Callback callback) {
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
  WakeLocked();
}

void MessageLoop::RequestQuit() {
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
  WakeLocked();
}

bool MessageLoop::IsQuitPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return quitQueued_;
}

void MessageLoop::QueueDueTimersLocked() {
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
    e.callback = [this, timerId] { RunTimer(timerId); };
    fifo_.push_back(std::move(e));
  }
}

void MessageLoop::RunTimer(TimerId id) {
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

PumpResult MessageLoop::Pump(PumpMode mode) {
  uint64_t limit = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) {
      return PumpResult::Drained;
    }
    if (mode == PumpMode::All) {
      QueueDueTimersLocked();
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

TimerId MessageLoop::TimerStart(uint32_t periodMs, Callback callback) {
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

void MessageLoop::TimerStop(TimerId id) {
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

void MessageLoop::OnClockAdvanced() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ && AnyTimerDueLocked(ClockMonotonicMs())) {
    WakeLocked();
  }
}

void MessageLoop::OnClockSwitched() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = ClockMonotonicMs();
  for (auto& [id, t] : timers_) {
    t.dueMs = now + t.periodMs;
  }
  WakeLocked();  // a waiting loop recomputes its time-out on the new clock
}

MessageLoop& Loop() {
  static MessageLoop loop;
  return loop;
}

}  // namespace desktop::detail
