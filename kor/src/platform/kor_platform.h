// The middleware's only road to the operating system: memory, mutexes, signals,
// semaphores, threads, timers, time stamps, random numbers and byte order.
// Every handle is explicit: whoever creates one destroys it. Failures are logged at
// level 1 naming the function and the value; the functions answer their failure value
// and never abort.
#pragma once

#include <cstddef>
#include <cstdint>

struct KorMutex;
struct KorSignal;
struct KorSemaphore;
struct KorThread;
struct KorTimer;

// Seven fields, normally local time. Month 1-12, day 1-31.
struct KorTimestamp {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};

// Time-out of the timed waits that never expires.
constexpr uint32_t KOR_WAIT_INFINITE = 0xFFFFFFFFu;

// ---- Memory (the process heap). The context is unused; every caller passes 0. ----
// A size of 0 allocates one byte, so success is never a null pointer.
void* KorMalloc(void* context, size_t size);
void* KorCalloc(void* context, size_t count, size_t size);
void* KorRealloc(void* context, void* pointer, size_t size);
// One argument, so it serves as the item destructor of lists and queues.
void KorFree(void* pointer);
// Zeroes n bytes in a way the compiler keeps (key material); null ignored.
void KorWipe(void* pointer, size_t n);

// ---- Mutex: a binary semaphore, not recursive, released by any thread. ----
KorMutex* KorMutexCreate();
// Null ignored. Lock calls still blocked in it return false before it frees.
void KorMutexDestroy(KorMutex* mutex);
// Waits without time-out; false for null or a mutex destroyed meanwhile.
bool KorMutexLock(KorMutex* mutex);
// False for null or a mutex that is not locked.
bool KorMutexUnlock(KorMutex* mutex);

// ---- Signals (events). ----
// Auto-reset, initially clear: one wait consumes one notification.
KorSignal* KorSignalCreate();
// Manual-reset, initially clear. keep 1: once notified every later wait returns at once;
// keep 0: each wait clears it first, so only a notification during the wait releases it.
KorSignal* KorSignalCreateManual(uint8_t keep);
// Null ignored. Waits still blocked in it return false (-1) before it frees.
void KorSignalDestroy(KorSignal* signal);
bool KorSignalNotify(KorSignal* signal);
// Without time-out; false for null or a signal destroyed meanwhile.
bool KorSignalWait(KorSignal* signal);
// 0 when set within the time, -14 on time-out, -7 for null, -1 when destroyed meanwhile.
// KOR_WAIT_INFINITE never expires. Runs on the layer clock (KorClockUseVirtual).
int32_t KorSignalWaitTimed(KorSignal* signal, uint32_t milliseconds);

// ---- Counting semaphores (count 0 .. 0x7fffffff). ----
KorSemaphore* KorSemaphoreCreate();
// Null for a negative count.
KorSemaphore* KorSemaphoreCreateCount(int32_t count);
// Null ignored. Releases every waiter (their waits fail), then frees.
void KorSemaphoreDestroy(KorSemaphore* semaphore);
// Count + 1; false for null or a count already at its maximum.
bool KorSemaphoreNotify(KorSemaphore* semaphore);
// True when a unit was taken; false for null or when destroyed meanwhile.
bool KorSemaphoreWait(KorSemaphore* semaphore);
// The count left after taking a unit (>= 0); -14 on time-out; -1 when destroyed meanwhile;
// -7 for null. Runs on the layer clock.
int32_t KorSemaphoreWaitTimed(KorSemaphore* semaphore, uint32_t milliseconds);

// ---- Threads. ----
using KorThreadFunction = int32_t (*)(void* argument);
// Created suspended, autoDelete 1. Null when start is null or creation fails.
KorThread* KorThreadCreate(KorThreadFunction start, void* argument);
// A non-null argument replaces the stored one. With autoDelete 1 the record frees itself
// when start returns: the caller must not touch it after this call. False for null or a
// thread already started.
bool KorThreadStart(KorThread* thread, void* argument);
// Before the start only; flag 0 keeps the record for KorThreadJoin and KorThreadDestroy.
bool KorThreadSetAutoDelete(KorThread* thread, uint8_t flag);
// Waits for the end of a started thread with autoDelete 0 (again: returns at once). False
// for null, a thread not started, or one with autoDelete 1.
bool KorThreadJoin(KorThread* thread);
// The start function's result once joined (0 before).
int32_t KorThreadResult(const KorThread* thread);
// A thread with autoDelete 0 (joined, or waited for here), or one never started (it ends
// without running). Never on a started auto-delete thread, never from the thread itself.
void KorThreadDestroy(KorThread* thread);
void KorThreadSleep(uint32_t seconds);
void KorThreadSleepM(uint32_t milliseconds);
// Auto-delete threads started and not yet ended.
uint32_t KorThreadAutoDeleteCount();
// Waits until that count is 0: 0, or -14 after the time-out (layer clock).
// Whoever stops the middleware calls it before freeing what those threads use.
int32_t KorThreadWaitAutoDeleted(uint32_t milliseconds);

// ---- Timers: one thread per armed timer; the handler runs on it. ----
using KorTimerHandler = void (*)(void* argument);
// Not armed, no thread yet. Null when the handler is null.
KorTimer* KorTimerCreate(KorTimerHandler handler, void* argument);
// One-shot after that many seconds / milliseconds; re-arming replaces the schedule.
bool KorTimerSet(KorTimer* timer, int32_t seconds);
bool KorTimerSetM(KorTimer* timer, int32_t milliseconds);
// First expiry after first seconds, then every period seconds (period 0: one-shot).
// An expiry late by several periods calls the handler once.
bool KorTimerSetRepeating(KorTimer* timer, int32_t firstSeconds, int32_t periodSeconds);
// Cancels a pending expiry; a handler already running completes.
bool KorTimerCancel(KorTimer* timer);
// Null ignored. Stops and joins the thread: never from the timer's own handler, nor
// while holding a lock the handler takes.
void KorTimerDestroy(KorTimer* timer);

// ---- Layer clock: monotonic milliseconds behind every timed wait and timer. ----
// Real by default. Tests switch to a virtual clock that moves only with KorClockAdvance;
// switching and advancing wake every timed wait so it looks at the clock again.
uint64_t KorTickCountMs();
// Ticks of KorClock per second.
constexpr int64_t KOR_CLOCKS_PER_SECOND = 1000;
// Elapsed milliseconds on the layer clock (an interval measure, not processor time).
int64_t KorClock();
void KorClockUseVirtual(uint64_t startMs);
void KorClockUseReal();
bool KorClockIsVirtual();
void KorClockAdvance(uint64_t milliseconds);
// Virtual clock only: waits (in real time, at most realLimitMs) until at least `threads`
// threads are blocked in the layer's waits (mutex, signal, semaphore, timer thread,
// auto-delete count) having seen the latest advance - so a test knows that the timers and
// waiters woken by KorClockAdvance have done their work. False on the real clock.
bool KorClockWaitIdle(uint32_t threads, uint32_t realLimitMs);

// ---- Time stamps. ----
// Current local time; returns the pointer (null passes through).
KorTimestamp* KorTimestampGet(KorTimestamp* timestamp);
// Current UTC time; returns the pointer.
KorTimestamp* KorTimestampGetUtc(KorTimestamp* timestamp);
// Moves the time stamp by that many seconds, calendar arithmetic on the fields (no time
// zone, no daylight saving). 0; -7 for null or invalid fields, -11 when the result leaves
// the years 1601-30827 (unchanged then).
int32_t KorTimestampAdd(KorTimestamp* timestamp, int32_t seconds);
// -1 when a is earlier, 0 equal, 1 later; null sorts first (both null: 0).
int32_t KorTimestampCompare(const KorTimestamp* a, const KorTimestamp* b);

// ---- Cryptographic random numbers (getrandom). ----
// Checks the source. 0, or -1 when it fails.
int32_t KorRandomInit();
// Fills n bytes. 0; -7 for a null buffer with n > 0; -1 when the source fails - then the
// buffer is zeroed and must not be used: every key, challenge and session id comes from here.
int32_t KorRandomFill(void* buffer, size_t n);
// 32 random bits; 0 when the source fails (logged).
uint32_t KorRandom();
// Uniform in [low, high]; 0 when high < low; low when the source fails (logged).
int32_t KorRandomRange(int32_t low, int32_t high);

// ---- Byte order: host <-> big-endian network order. ----
uint16_t KorHtons(uint16_t value);
uint32_t KorHtonl(uint32_t value);
uint16_t KorNtohs(uint16_t value);
uint32_t KorNtohl(uint32_t value);
uint64_t KorHtonll(uint64_t value);
uint64_t KorNtohll(uint64_t value);
