// The layer clock and the one blocking step every wait of the layer goes through.
//
// Lock order: registry -> a waitable's mutex -> idle count. Nothing takes the registry
// while holding a waitable's mutex (records register and unregister outside their lock).

#include <atomic>
#include <chrono>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

namespace kor_platform {
namespace {

std::mutex s_registryMutex;
Waitable* s_head = nullptr;

std::atomic<bool> s_virtual{false};
std::atomic<uint64_t> s_virtualNow{0};
// Changes with every switch of the clock; deadlines of the old clock are counted again.
std::atomic<uint32_t> s_epoch{0};

// Threads blocked in WaitStep while the clock is virtual and not woken since. A waiter
// counts itself when it blocks; Wake un-counts all waiters of its waitable at once, so a
// notified thread no longer counts as blocked even before it runs again.
std::mutex s_idleMutex;
std::condition_variable s_idleCv;
uint32_t s_idle = 0;

// Far enough for any wait, small enough that steady_clock's nanoseconds never overflow.
constexpr uint64_t REAL_WAIT_LIMIT_MS = 1ull << 40;

uint64_t RealNowMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

uint64_t Now() { return s_virtual.load() ? s_virtualNow.load() : RealNowMs(); }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// With the registry held.
void WakeAllLocked() {
  for (Waitable* w = s_head; w != nullptr; w = w->next) {
    std::lock_guard<std::mutex> lock(w->mutex);
    Wake(*w, true);
  }
}

void Switch(bool toVirtual, uint64_t startMs) {
  std::lock_guard<std::mutex> registry(s_registryMutex);
  s_virtualNow.store(startMs);
  s_virtual.store(toVirtual);
  s_epoch.fetch_add(1);
  WakeAllLocked();
}

}  // namespace

void WaitableRegister(Waitable* waitable) {
  std::lock_guard<std::mutex> registry(s_registryMutex);
  if (waitable->registered) return;
  waitable->prev = nullptr;
  waitable->next = s_head;
  if (s_head != nullptr) s_head->prev = waitable;
  s_head = waitable;
  waitable->registered = true;
}

void WaitableUnregister(Waitable* waitable) {
  std::lock_guard<std::mutex> registry(s_registryMutex);
  if (!waitable->registered) return;
  if (waitable->prev != nullptr) {
    waitable->prev->next = waitable->next;
  } else {
    s_head = waitable->next;
  }
  if (waitable->next != nullptr) waitable->next->prev = waitable->prev;
  waitable->prev = nullptr;
  waitable->next = nullptr;
  waitable->registered = false;
}

Deadline DeadlineAfter(uint64_t milliseconds) {
  Deadline d;
  d.epoch = s_epoch.load();  // before reading the clock: a switch in between re-counts
  d.span = milliseconds;
  d.at = SaturatingAdd(Now(), milliseconds);
  if (d.at == WAIT_FOREVER) d.at = WAIT_FOREVER - 1;  // still an expiry, never "forever"
  return d;
}

Deadline DeadlineForever() { return Deadline{}; }

Deadline DeadlineFromTimeout(uint32_t milliseconds) {
  return milliseconds == KOR_WAIT_INFINITE ? DeadlineForever() : DeadlineAfter(milliseconds);
}

void Wake(Waitable& waitable, bool all) {
  if (waitable.idle > 0) {
    std::lock_guard<std::mutex> idle(s_idleMutex);
    s_idle -= waitable.idle;
    waitable.idle = 0;
    all = true;  // every counted waiter was un-counted, so every one must look again
  }
  ++waitable.wakes;
  if (all) {
    waitable.cv.notify_all();
  } else {
    waitable.cv.notify_one();
  }
}

bool WaitStep(std::unique_lock<std::mutex>& lock, Waitable& waitable, Deadline& deadline) {
  const bool timed = deadline.at != WAIT_FOREVER;
  if (timed) {
    if (deadline.epoch != s_epoch.load()) {
      Deadline again = DeadlineAfter(deadline.span);
      deadline = again;
    }
    if (Now() >= deadline.at) return false;
  }

  if (!s_virtual.load()) {
    if (timed) {
      uint64_t at = deadline.at;
      const uint64_t now = RealNowMs();
      if (at > now && at - now > REAL_WAIT_LIMIT_MS) at = now + REAL_WAIT_LIMIT_MS;
      waitable.cv.wait_until(lock, std::chrono::steady_clock::time_point(
                                       std::chrono::milliseconds(static_cast<int64_t>(at))));
    } else {
      waitable.cv.wait(lock);
    }
    return true;
  }

  // Virtual: only a Wake (a notification, a switch or an advance, all under this lock)
  // wakes us, apart from spurious wake-ups.
  const uint64_t wakes = waitable.wakes;
  ++waitable.idle;
  {
    std::lock_guard<std::mutex> idle(s_idleMutex);
    ++s_idle;
    s_idleCv.notify_all();
  }
  waitable.cv.wait(lock);
  if (waitable.wakes == wakes && waitable.idle > 0) {  // spurious: still counted
    --waitable.idle;
    std::lock_guard<std::mutex> idle(s_idleMutex);
    --s_idle;
  }
  return true;
}

}  // namespace kor_platform

using namespace kor_platform;

uint64_t KorTickCountMs() { return Now(); }

int64_t KorClock() { return static_cast<int64_t>(Now() & INT64_MAX); }

void KorClockUseVirtual(uint64_t startMs) { Switch(true, startMs); }

void KorClockUseReal() { Switch(false, 0); }

bool KorClockIsVirtual() { return s_virtual.load(); }

void KorClockAdvance(uint64_t milliseconds) {
  std::lock_guard<std::mutex> registry(s_registryMutex);
  if (!s_virtual.load()) {
    KOR_PLATFORM_ERROR("KorClockAdvance - clock is not virtual, ms=%llu",
                       static_cast<unsigned long long>(milliseconds));
    return;
  }
  s_virtualNow.store(SaturatingAdd(s_virtualNow.load(), milliseconds));
  WakeAllLocked();
}

bool KorClockWaitIdle(uint32_t threads, uint32_t realLimitMs) {
  if (!s_virtual.load()) {
    KOR_PLATFORM_ERROR("KorClockWaitIdle - clock is not virtual, threads=%u", threads);
    return false;
  }
  std::unique_lock<std::mutex> idle(s_idleMutex);
  return s_idleCv.wait_for(idle, std::chrono::milliseconds(realLimitMs), [threads] {
    return s_idle >= threads;
  });
}
