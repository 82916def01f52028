// Internal to desktop/: the window-message FIFO, the quit request and the repeating
// timers, shared by every backend. A backend adds only what is its own: how to block
// (the wait step), how window-system events reach the FIFO, and the panel window.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "desktop/desktop.h"

namespace desktop::detail {

// Post, RequestQuit, IsQuitPending, DrainWake and the clock hooks may come from any
// thread; everything else from the main thread.
class MessageLoop {
 public:
  using Callback = std::function<void()>;

  // Makes the wake fd; false (logged) when it cannot.
  bool Start();
  // Drops pending messages, the quit request and the timers; closes the wake fd.
  void Stop();

  void Post(MessageKind kind, Callback callback);
  void RequestQuit();
  bool IsQuitPending();
  PumpResult Pump(PumpMode mode);

  TimerId TimerStart(uint32_t periodMs, Callback callback);
  void TimerStop(TimerId id);

  // The desktop clock moved on: wakes a waiting loop when a timer is due.
  void OnClockAdvanced();
  // The clock was switched between real and virtual: periods restart on the new one.
  void OnClockSwitched();

  // What one blocking step of a backend saw.
  struct StepResult {
    bool failed = false;      // logged by the step
    bool queueReady = false;  // the engine queue's fd is readable
  };
  // Blocks until queueFd (ignored when < 0) or wakeFd is readable, or timeoutMs has
  // passed (-1: no limit). The step only looks at the queue fd, never reads it.
  using WaitStep = std::function<StepResult(int queueFd, int wakeFd, int timeoutMs)>;

  // The main-loop wait of desktop.h, built on a backend's step: Ready at once while a
  // message is pending or a timer is due; real-clock timers bound the step's time-out.
  WaitResult Wait(int queueFd, uint32_t timeoutMs, const WaitStep& step);

  // An eventfd, readable after every post, quit request and due virtual timer; -1
  // while stopped.
  int WakeFd();
  // Resets the wake fd (non-blocking); the caller looks at the FIFO afterwards.
  void DrainWake();

 private:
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

  bool AnyTimerDueLocked(uint64_t now) const;
  void WakeLocked();
  void QueueDueTimersLocked();
  void RunTimer(TimerId id);

  std::mutex mutex_;
  bool running_ = false;
  int wakeFd_ = -1;
  uint64_t nextSeq_ = 1;
  std::deque<Entry> fifo_;
  bool quitQueued_ = false;
  std::map<TimerId, Timer> timers_;
  TimerId lastTimerId_ = 0;
  bool postDropLogged_ = false;
};

// The one loop of the process (static storage, never destroyed).
MessageLoop& Loop();

}  // namespace desktop::detail
