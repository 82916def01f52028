// Internal to desktop/: what a backend provides behind the public calls in desktop.h.
// desktop.cpp owns the choice of backend and forwards to the one that is running.
#pragma once

#include <cstdint>
#include <functional>

#include "desktop/desktop.h"

namespace desktop::detail {

// Backends live in static storage and are never destroyed, so another thread may
// still hold a pointer to one while it stops; every call after Stop is harmless.
// Post, RequestQuit, IsQuitPending and the clock hooks may come from any thread;
// everything else comes from the main thread.
class BackendImpl {
 public:
  virtual ~BackendImpl() = default;

  virtual bool Start() = 0;
  // Drops pending window messages and timers and releases the backend's resources.
  virtual void Stop() = 0;

  virtual WaitResult Wait(int queueFd, uint32_t timeoutMs) = 0;
  virtual void Post(MessageKind kind, std::function<void()> callback) = 0;
  virtual void RequestQuit() = 0;
  virtual PumpResult Pump(PumpMode mode) = 0;
  virtual bool IsQuitPending() = 0;

  virtual TimerId TimerStart(uint32_t periodMs, std::function<void()> callback) = 0;
  virtual void TimerStop(TimerId id) = 0;

  // The desktop clock moved on (virtual clock): wake a waiting loop if a timer is due.
  virtual void OnClockAdvanced() = 0;
  // The desktop clock was switched between real and virtual: timers restart their
  // periods on the new clock.
  virtual void OnClockSwitched() = 0;
};

// Called by clock.cpp; forwarded to the running backend, if any.
void NotifyClockAdvanced();
void NotifyClockSwitched();

// Nanoseconds on CLOCK_MONOTONIC whatever the desktop clock is: real waits are
// measured with it.
uint64_t RealMonotonicNs();

}  // namespace desktop::detail
