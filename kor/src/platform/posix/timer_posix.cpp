// KorTimer: one thread per armed timer, waiting on the layer clock. The thread stays after
// a one-shot expiry, so the timer may be armed again; destroy stops and joins it.

#include <new>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

using namespace kor_platform;

// Fields are guarded by the Waitable's mutex. The thread is made by the first `Arm` and kept until
// destroy, and `due.at` is a tick count in milliseconds.
struct KorTimer : Waitable {
  KorTimerHandler handler = nullptr;
  void* argument = nullptr;
  KorThread* thread = nullptr;
  Deadline due;
  uint64_t periodMs = 0;  // 0: one-shot
  bool armed = false;
  bool repeating = false;
  bool stop = false;
};

namespace {

// The timer whose handler runs on this thread (destroying it from there would never return).
thread_local KorTimer* t_ownTimer = nullptr;

// The next expiry of a repeating timer; expiries missed by a late thread collapse into one.
void NextDue(KorTimer* timer) {
  // Steps to the first expiry after `now`: with at=1000, period=100 and now=1250,
  // steps=250/100+1=3, so at becomes 1300.
  const uint64_t now = KorTickCountMs();
  uint64_t at = timer->due.at;
  const uint64_t period = timer->periodMs;
  uint64_t steps = now >= at ? (now - at) / period + 1 : 1;
  // Saturates instead of wrapping when the sum would pass `UINT64_MAX - 1`.
  if (steps > (UINT64_MAX - 1 - at) / period) {
    at = UINT64_MAX - 1;
  } else {
    at += steps * period;
  }
  timer->due.at = at;
  timer->due.span = period;
}

// Runs on the timer's thread holding the mutex, except while the handler runs, and checks `stop`
// after every wake.
int32_t TimerMain(void* argument) {
  auto* timer = static_cast<KorTimer*>(argument);
  // Recorded so that `KorTimerDestroy` called from the handler is recognised.
  t_ownTimer = timer;
  Deadline forever = DeadlineForever();
  std::unique_lock<std::mutex> lock(timer->mutex);
  while (!timer->stop) {
    // While disarmed, the thread sleeps until `Arm`, `KorTimerCancel` or `KorTimerDestroy` wakes
    // it.
    if (!timer->armed) {
      WaitStep(lock, *timer, forever);
      continue;
    }
    // True means woken before the due time (re-armed, cancelled or stopping), so the state is read
    // again; false means the due time has passed.
    if (WaitStep(lock, *timer, timer->due)) continue;  // woken: look again
    // A repeating timer with period 0 (`KorTimerSetRepeating` with 0 seconds) fires once.
    if (timer->repeating && timer->periodMs > 0) {
      NextDue(timer);
    } else {
      timer->armed = false;
    }
    // Copied under the lock and called without it, so the handler may call `Set` or `Cancel` on
    // this timer without deadlock; `stop` and `armed` are checked again afterwards.
    KorTimerHandler handler = timer->handler;
    void* handlerArgument = timer->argument;
    lock.unlock();
    handler(handlerArgument);
    lock.lock();
  }
  return 0;
}

bool Arm(KorTimer* timer, const char* function, int64_t delayMs, int64_t periodMs, bool repeating) {
  if (timer == nullptr) {
    KOR_PLATFORM_ERROR("%s - pTimer=NULL", function);
    return false;
  }
  if (delayMs < 0 || periodMs < 0) {
    KOR_PLATFORM_ERROR("%s - delay=%lld period=%lld", function, static_cast<long long>(delayMs),
                       static_cast<long long>(periodMs));
    return false;
  }
  std::lock_guard<std::mutex> lock(timer->mutex);
  if (timer->stop) {
    KOR_PLATFORM_ERROR("%s - timer is being destroyed", function);
    return false;
  }
  // The thread is made once and kept joinable (auto-delete off) so that destroy can join it.
  // `TimerMain` waits for the mutex until `Arm` returns.
  if (timer->thread == nullptr) {
    KorThread* thread = KorThreadCreate(&TimerMain, timer);
    if (thread == nullptr) {
      KOR_PLATFORM_ERROR("%s - KorThreadCreate=NULL", function);
      return false;
    }
    KorThreadSetAutoDelete(thread, 0);
    KorThreadStart(thread, nullptr);
    timer->thread = thread;
  }
  timer->repeating = repeating;
  timer->periodMs = static_cast<uint64_t>(periodMs);
  // Re-arming replaces any pending expiry, and the `Wake` makes the thread take the new due time.
  timer->due = DeadlineAfter(static_cast<uint64_t>(delayMs));
  timer->armed = true;
  Wake(*timer, true);
  return true;
}

}  // namespace

KorTimer* KorTimerCreate(KorTimerHandler handler, void* argument) {
  if (handler == nullptr) {
    KOR_PLATFORM_ERROR("KorTimerCreate - Timer handler is NULL");
    return nullptr;
  }
  auto* timer = new (std::nothrow) KorTimer;
  if (timer == nullptr) {
    KOR_PLATFORM_ERROR("KorTimerCreate - couldn't allocate memory size=%zu", sizeof(KorTimer));
    return nullptr;
  }
  timer->handler = handler;
  timer->argument = argument;
  WaitableRegister(timer);
  return timer;
}

bool KorTimerSet(KorTimer* timer, int32_t seconds) {
  // Widened first so that `INT32_MAX` seconds times 1000 does not overflow.
  return Arm(timer, "KorTimerSet", static_cast<int64_t>(seconds) * 1000, 0, false);
}

bool KorTimerSetM(KorTimer* timer, int32_t milliseconds) {
  return Arm(timer, "KorTimerSetM", milliseconds, 0, false);
}

bool KorTimerSetRepeating(KorTimer* timer, int32_t firstSeconds, int32_t periodSeconds) {
  return Arm(timer, "KorTimerSetRepeating", static_cast<int64_t>(firstSeconds) * 1000,
             static_cast<int64_t>(periodSeconds) * 1000, true);
}

bool KorTimerCancel(KorTimer* timer) {
  if (timer == nullptr) {
    KOR_PLATFORM_ERROR("KorTimerCancel - pTimer=NULL");
    return false;
  }
  std::lock_guard<std::mutex> lock(timer->mutex);
  // A handler already running is not stopped; only later expiries are dropped, and the thread
  // stays.
  timer->armed = false;
  Wake(*timer, true);
  return true;
}

void KorTimerDestroy(KorTimer* timer) {
  if (timer == nullptr) return;
  // The handler's own thread would have to join itself.
  if (t_ownTimer == timer) {
    KOR_PLATFORM_ERROR("KorTimerDestroy - called from the timer's own handler pTimer=%p",
                       static_cast<void*>(timer));
    return;
  }
  KorThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(timer->mutex);
    // Once `stop` is set under the lock, `Arm` refuses. The join below waits for a running handler
    // to return.
    timer->stop = true;
    timer->armed = false;
    Wake(*timer, true);
    thread = timer->thread;
  }
  if (thread != nullptr) {
    KorThreadJoin(thread);
    KorThreadDestroy(thread);
  }
  // Unregistered only after the join, once no thread uses the timer any more.
  WaitableUnregister(timer);
  delete timer;
}
