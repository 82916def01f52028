// Internals shared by the platform layer's files (and its tests): the layer clock's waits
// and the hooks tests use to break the random source.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kor/src/util/kor_log.h"

#define KOR_PLATFORM_ERROR(...) KOR_LOG(KOR_LOG_ERROR, __VA_ARGS__)

namespace kor_platform {

constexpr uint64_t WAIT_FOREVER = UINT64_MAX;

// A lock and a condition that threads block on. Records whose waits have a time-out are
// registered, so switching or advancing the clock can wake them. Every notification goes
// through Wake, which keeps the virtual clock's count of blocked threads exact.
struct Waitable {
  std::mutex mutex;
  std::condition_variable cv;
  Waitable* prev = nullptr;
  Waitable* next = nullptr;
  bool registered = false;
  uint32_t idle = 0;   // waiters counted as blocked (virtual clock only)
  uint64_t wakes = 0;  // Wake calls, so a waiter knows it was un-counted
};

void WaitableRegister(Waitable* waitable);
// Before the record is freed; after it returns no clock operation touches it.
void WaitableUnregister(Waitable* waitable);

// An expiry on the layer clock. When the clock is switched (real <-> virtual) during a
// wait, the expiry is counted again from the switch.
struct Deadline {
  uint64_t at = WAIT_FOREVER;
  uint64_t span = 0;
  uint32_t epoch = 0;
};

Deadline DeadlineAfter(uint64_t milliseconds);
Deadline DeadlineForever();
// KOR_WAIT_INFINITE never expires.
Deadline DeadlineFromTimeout(uint32_t milliseconds);

// One blocking step, with lock held on the waitable's mutex and the caller's condition
// checked just before: false when the deadline has passed (nothing waited), true after a
// wake (notification, clock change or spurious) - the caller checks its condition again.
bool WaitStep(std::unique_lock<std::mutex>& lock, Waitable& waitable, Deadline& deadline);

// Wakes the waitable's waiters (all, or one where any waiter will do), with its lock held.
void Wake(Waitable& waitable, bool all);

// Replaces getrandom for tests (null restores it). Same contract as getrandom(2).
using RandomSource = ssize_t (*)(void* buffer, size_t length, unsigned int flags);
void RandomSetSource(RandomSource source);

}  // namespace kor_platform
