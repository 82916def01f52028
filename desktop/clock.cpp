#include "desktop/clock.h"

#include <time.h>

#include <mutex>

#include "desktop/backend.h"

namespace desktop {

namespace {

struct ClockState {
  std::mutex mutex;
  bool isVirtual = false;
  uint64_t virtualMonoMs = 0;
  uint64_t virtualWallStartMs = 0;
  // The real wall clock is read once; afterwards it moves with the monotonic source.
  bool wallAnchored = false;
  uint64_t wallAnchorMs = 0;
  uint64_t monoAnchorMs = 0;
};

ClockState& State() {
  static ClockState state;
  return state;
}

uint64_t ReadMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t RealWallMsLocked(ClockState& s) {
  const uint64_t mono = ReadMs(CLOCK_MONOTONIC);
  if (!s.wallAnchored) {
    // Before 1970 the system clock is wrong anyway; start at 1970 rather than wrap.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t unixMs = 0;
    if (ts.tv_sec >= 0) {
      unixMs = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    }
    s.wallAnchorMs = unixMs + WALL_MS_1601_TO_1970;
    s.monoAnchorMs = mono;
    s.wallAnchored = true;
  }
  return s.wallAnchorMs + (mono - s.monoAnchorMs);
}

}  // namespace

namespace detail {

uint64_t RealMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace detail

uint64_t ClockMonotonicMs() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.isVirtual ? s.virtualMonoMs : ReadMs(CLOCK_MONOTONIC);
}

uint64_t ClockWallMs() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.isVirtual ? s.virtualWallStartMs + s.virtualMonoMs : RealWallMsLocked(s);
}

void ClockUseVirtual(uint64_t wallStartMs) {
  {
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.isVirtual = true;
    s.virtualMonoMs = 0;
    s.virtualWallStartMs = wallStartMs;
  }
  // Outside the clock lock: the backend reads the clock under its own lock.
  detail::NotifyClockSwitched();
}

void ClockUseReal() {
  bool wasVirtual = false;
  {
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    wasVirtual = s.isVirtual;
    s.isVirtual = false;
  }
  if (wasVirtual) {
    detail::NotifyClockSwitched();
  }
}

bool ClockIsVirtual() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.isVirtual;
}

void ClockAdvance(uint64_t ms) {
  {
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.isVirtual) {
      return;
    }
    // Saturate (wall = start + monotonic never wraps): a wrapped clock would send
    // every timer far into the future.
    const uint64_t room = UINT64_MAX - (s.virtualWallStartMs + s.virtualMonoMs);
    s.virtualMonoMs += ms < room ? ms : room;
  }
  detail::NotifyClockAdvanced();
}

}  // namespace desktop
