/*
 * Keeps a fixed table of periodic timers, each keyed by a target and a number, with a start
 * reading and a period, all guarded by a recursive timer lock that every table access takes
 * through PortTimerLockWait and PortTimerLockRelease. PortTimerLockCreate has to run first: while
 * the lock is not open, each wait returns 0, so start, stop, stop-all and tick give up, while
 * clearing and slot lookup go on unlocked. PortTimerTick compares each active slot's elapsed
 * milliseconds with its period and posts a MSG_TIMER message to the queue, restarting the slot
 * only when the post is accepted.
 */
#include "engine/port/port_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "desktop/clock.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"

namespace {

// A slot counts as in use only while active is 1; freeing a slot assigns a default TimerSlot,
// which also puts owner back to PORT_TIMER_OWNER.
struct TimerSlot {
  uint8_t active = 0;
  uint64_t start = 0;
  // PortTimerStop only removes slots whose owner is PORT_TIMER_OWNER; a slot started while the
  // SVC_TIMER_OWNER service returned another value is only freed by PortTimerStopAll or a table
  // clear.
  uint16_t owner = PORT_TIMER_OWNER;
  GuiObject* target = nullptr;
  uint16_t number = 0;
  uint32_t period = 0;
};

TimerSlot s_timers[PORT_TIMER_SLOTS];

// A recursive lock with a timed wait, on a mutex and a condition variable:
// std::recursive_timed_mutex waits with pthread_mutex_clocklock, which ThreadSanitizer
// (g++ 12) does not follow, so every unlock after a timed wait read as a fault there.
class RecursiveTimedLock {
 public:
  // A thread that already holds the lock takes it again at once; every take must be matched by one
  // unlock.
  void lock() {
    std::unique_lock<std::mutex> gate(gate_);
    free_.wait(gate, [this] { return Takeable(); });
    Take();
  }
  bool try_lock_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> gate(gate_);
    if (!free_.wait_for(gate, timeout, [this] { return Takeable(); })) return false;
    Take();
    return true;
  }
  void unlock() {
    std::lock_guard<std::mutex> gate(gate_);
    // An unlock at depth 0 does nothing; only the unlock that drops the last level clears the
    // holder and wakes one waiter.
    if (depth_ > 0 && --depth_ == 0) {
      holder_ = std::thread::id{};
      free_.notify_one();
    }
  }

 private:
  bool Takeable() const { return depth_ == 0 || holder_ == std::this_thread::get_id(); }
  void Take() {
    holder_ = std::this_thread::get_id();
    ++depth_;
  }
  std::mutex gate_;
  std::condition_variable free_;
  std::thread::id holder_;
  int depth_ = 0;
};

// The timer-table lock: recursive and owned by the thread that took it, like the
// host mutex it stands for. It lives between queue start-up and teardown.
RecursiveTimedLock s_timerMutex;
// s_timerLockOwner and s_timerLockDepth mirror the lock's holder and depth, so
// PortTimerLockRelease can refuse a thread that does not hold it and PortTimerLockDestroy can
// count its own levels.
std::atomic<bool> s_timerLockOpen{false};
std::atomic<std::thread::id> s_timerLockOwner{};
int s_timerLockDepth = 0;  // changed only by the owner

std::atomic<bool> s_tickSkipping{false};
std::atomic<bool> s_tableFullLogged{false};

bool HoldsTimerLock() { return s_timerLockOwner.load() == std::this_thread::get_id(); }

}  // namespace

uint16_t PortTimerLockCreate() {
  s_timerLockOpen.store(true);
  return 1;
}

void PortTimerLockDestroy() {
  if (!s_timerLockOpen.load()) return;
  // Taking it first waits out a holder; the levels this thread still holds are let go.
  s_timerMutex.lock();
  // One level for the take just made, plus those this thread already held: a thread holding two
  // levels unlocks three times and leaves the lock free.
  int levels = 1;
  if (HoldsTimerLock()) levels += s_timerLockDepth;
  s_timerLockDepth = 0;
  s_timerLockOwner.store(std::thread::id{});
  s_timerLockOpen.store(false);
  for (int i = 0; i < levels; ++i) s_timerMutex.unlock();
}

// Returns 1 when taken, 0 when the lock is not open, the timeout ran out, or it was destroyed
// during the wait.
uint16_t PortTimerLockWait(uint32_t timeoutMs) {
  if (!s_timerLockOpen.load()) return 0;
  if (timeoutMs == PORT_WAIT_FOREVER) {
    s_timerMutex.lock();
  } else if (!s_timerMutex.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
    return 0;
  }
  if (!s_timerLockOpen.load()) {  // destroyed while waiting
    s_timerMutex.unlock();
    return 0;
  }
  s_timerLockOwner.store(std::this_thread::get_id());
  ++s_timerLockDepth;
  return 1;
}

uint16_t PortTimerLockRelease() {
  if (!s_timerLockOpen.load()) return 0;
  if (!HoldsTimerLock()) {
    LOG_ERROR("PORT", "PortTimerLockRelease: lock not held by this thread");
    return 0;
  }
  if (--s_timerLockDepth == 0) s_timerLockOwner.store(std::thread::id{});
  s_timerMutex.unlock();
  return 1;
}

void PortTimerTableClear() {
  // With the lock not open this still clears the table, unlocked, and skips the release.
  uint16_t locked = PortTimerLockWait(PORT_WAIT_FOREVER);
  for (TimerSlot& slot : s_timers) slot = TimerSlot{};
  s_tableFullLogged.store(false);
  s_tickSkipping.store(false);
  if (locked != 0) PortTimerLockRelease();
}

uint16_t PortTimerStart(GuiObject* target, uint16_t number, uint32_t periodMs) {
  if (PortTimerLockWait(PORT_WAIT_FOREVER) == 0) {
    LOG_ERROR("PORT", "PortTimerStart: timer lock not taken, target=%p number=0x%x",
              static_cast<void*>(target), number);
    return 0;
  }
  uint16_t owner = PORT_TIMER_OWNER;
  // Asked on every start, so each slot keeps the owner current when it was started.
  if (auto ownerFn = PortServiceAs<SvcTimerOwnerFn>(SVC_TIMER_OWNER)) owner = ownerFn();
  int freeSlot = -1;
  for (int i = 0; i < PORT_TIMER_SLOTS; ++i) {
    const TimerSlot& slot = s_timers[i];
    if (slot.active == 0) {
      if (freeSlot < 0) freeSlot = i;
      continue;
    }
    // A second start of a running (target, number) is refused, so the pair has at most one slot.
    if (slot.target == target && slot.number == number) {
      PortTimerLockRelease();
      LOG_DEBUG("PORT", "PortTimerStart: target=%p number=0x%x already runs in slot %d",
                static_cast<void*>(target), number, i);
      return 0;
    }
  }
  if (freeSlot < 0) {
    PortTimerLockRelease();
    // Logged once until a later start finds a free slot and resets the flag.
    if (!s_tableFullLogged.exchange(true)) {
      LOG_ERROR("PORT", "PortTimerStart: all %d timers busy, target=%p number=0x%x refused",
                PORT_TIMER_SLOTS, static_cast<void*>(target), number);
    }
    return 0;
  }
  s_tableFullLogged.store(false);
  TimerSlot& slot = s_timers[freeSlot];
  slot.owner = owner;
  slot.target = target;
  slot.number = number;
  slot.period = periodMs;
  PortClockRead(&slot.start);
  slot.active = 1;
  PortTimerLockRelease();
  return 1;
}

void PortTimerStop(GuiObject* target, uint16_t number) {
  if (PortTimerLockWait(PORT_WAIT_FOREVER) == 0) return;
  for (TimerSlot& slot : s_timers) {
    if (slot.active != 0 && slot.owner == PORT_TIMER_OWNER && slot.target == target &&
        slot.number == number) {
      slot = TimerSlot{};
      // Still under the timer lock, so no tick can queue a new one in between.
      PortMsgPurgeTimer(target, number);
      break;
    }
  }
  PortTimerLockRelease();
}

void PortTimerStopAll(GuiObject* target) {
  if (PortTimerLockWait(PORT_WAIT_FOREVER) == 0) return;
  for (TimerSlot& slot : s_timers) {
    if (slot.active != 0 && slot.target == target) slot = TimerSlot{};
  }
  PortTimerLockRelease();
}

void PortTimerTick() {
  if (PortTimerLockWait(10) == 0) {
    // The wait is bounded so a held lock delays the tick by at most 10 ms; the warning is logged
    // once per run of skipped ticks and not at all while the lock is closed.
    if (s_timerLockOpen.load() && !s_tickSkipping.exchange(true)) {
      LOG_WARNING("PORT", "PortTimerTick: timer lock busy for 10 ms, tick skipped");
    }
    return;
  }
  s_tickSkipping.store(false);
  uint64_t now = 0;
  PortClockRead(&now);
  for (TimerSlot& slot : s_timers) {
    if (slot.active == 0) continue;
    // Unsigned 64-bit difference cut to 32 bits: start 1000, now 1250 and period 250 give elapsed
    // 250, which is due.
    uint32_t elapsed = static_cast<uint32_t>(now - slot.start);
    if (elapsed < slot.period) continue;
    EngineMessage msg;
    PortMsgBuild(&msg, MSG_TIMER, slot.target, slot.number, 0);
    // A refused tick keeps its start, so the timer stays due and fires on a later tick.
    if (PortMsgPost(msg, 0) != 0) slot.start = now;
  }
  PortTimerLockRelease();
}

// Matches any owner, unlike PortTimerStop.
int PortTimerSlotOf(GuiObject* target, uint16_t number) {
  uint16_t locked = PortTimerLockWait(PORT_WAIT_FOREVER);
  int found = -1;
  for (int i = 0; i < PORT_TIMER_SLOTS; ++i) {
    const TimerSlot& slot = s_timers[i];
    if (slot.active != 0 && slot.target == target && slot.number == number) {
      found = i;
      break;
    }
  }
  if (locked != 0) PortTimerLockRelease();
  return found;
}

uint16_t PortClockRead(uint64_t* now) {
  if (now == nullptr) {
    LOG_ERROR("PORT", "PortClockRead: now=null");
    return 0;
  }
  *now = desktop::ClockWallMs();
  return 1;
}

uint16_t PortTimeNow(uint64_t* now) { return PortClockRead(now); }

uint32_t PortTimeDiff(const uint64_t* earlier, const uint64_t* later) {
  if (earlier == nullptr || later == nullptr) {
    LOG_ERROR("PORT", "PortTimeDiff: earlier=%p later=%p", static_cast<const void*>(earlier),
              static_cast<const void*>(later));
    return 0;
  }
  // Cut to 32 bits, so intervals of 2^32 ms or more wrap.
  return static_cast<uint32_t>(*later - *earlier);
}
