#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "tests/support/support.h"

namespace {

// Generous real-time bound for "the other threads are blocked now"; never reached unless
// something hangs.
constexpr uint32_t IDLE_LIMIT_MS = 20000;

// The virtual clock also counts the threads blocked in the layer's waits, so a test knows
// a thread is blocked without sleeping.
class KorSync : public ::testing::Test {
 protected:
  void SetUp() override { KorClockUseVirtual(0); }
  void TearDown() override { KorClockUseReal(); }
  testsupport::LogCapture log_;
};

TEST_F(KorSync, MutexBlocksSecondLockAndIsReleasedByAnotherThread) {
  KorMutex* mutex = KorMutexCreate();
  ASSERT_NE(mutex, nullptr);
  ASSERT_TRUE(KorMutexLock(mutex));

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    EXPECT_TRUE(KorMutexLock(mutex));
    acquired = true;
  });
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  EXPECT_FALSE(acquired.load());

  // No owner: a third thread releases the lock the main thread took.
  std::thread releaser([&] { EXPECT_TRUE(KorMutexUnlock(mutex)); });
  releaser.join();
  waiter.join();
  EXPECT_TRUE(acquired.load());

  EXPECT_TRUE(KorMutexUnlock(mutex));
  log_.Clear();
  EXPECT_FALSE(KorMutexUnlock(mutex));  // releasing a free mutex fails, logged
  EXPECT_EQ(log_.CountContaining("KorMutexUnlock - not locked"), 1u);
  // Still a working mutex afterwards.
  EXPECT_TRUE(KorMutexLock(mutex));
  EXPECT_TRUE(KorMutexUnlock(mutex));
  KorMutexDestroy(mutex);
}

// Destroy releases every thread still waiting, and frees only after they have left.
TEST_F(KorSync, DestroyReleasesWaitersWithFailure) {
  struct Case {
    const char* name;
    std::function<void*()> create;
    std::function<int32_t(void*)> wait;       // untimed, 1 = success
    std::function<int32_t(void*)> waitTimed;  // timed; unused when null
    std::function<void(void*)> destroy;
    int32_t timedFailure;
  };
  const Case cases[] = {
      {"semaphore", [] { return static_cast<void*>(KorSemaphoreCreate()); },
       [](void* p) { return KorSemaphoreWait(static_cast<KorSemaphore*>(p)) ? 1 : 0; },
       [](void* p) { return KorSemaphoreWaitTimed(static_cast<KorSemaphore*>(p), 100000); },
       [](void* p) { KorSemaphoreDestroy(static_cast<KorSemaphore*>(p)); }, KOR_ERR_FAILURE},
      {"auto signal", [] { return static_cast<void*>(KorSignalCreate()); },
       [](void* p) { return KorSignalWait(static_cast<KorSignal*>(p)) ? 1 : 0; },
       [](void* p) { return KorSignalWaitTimed(static_cast<KorSignal*>(p), 100000); },
       [](void* p) { KorSignalDestroy(static_cast<KorSignal*>(p)); }, KOR_ERR_FAILURE},
      {"manual signal", [] { return static_cast<void*>(KorSignalCreateManual(0)); },
       [](void* p) { return KorSignalWait(static_cast<KorSignal*>(p)) ? 1 : 0; },
       [](void* p) { return KorSignalWaitTimed(static_cast<KorSignal*>(p), KOR_WAIT_INFINITE); },
       [](void* p) { KorSignalDestroy(static_cast<KorSignal*>(p)); }, KOR_ERR_FAILURE},
      {"mutex (held)",
       [] {
         KorMutex* m = KorMutexCreate();
         KorMutexLock(m);
         return static_cast<void*>(m);
       },
       [](void* p) { return KorMutexLock(static_cast<KorMutex*>(p)) ? 1 : 0; }, nullptr,
       [](void* p) { KorMutexDestroy(static_cast<KorMutex*>(p)); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* object = c.create();
    ASSERT_NE(object, nullptr);
    std::atomic<int32_t> untimed{99};
    std::atomic<int32_t> timed{99};
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] { untimed = c.wait(object); });
    if (c.waitTimed) waiters.emplace_back([&] { timed = c.waitTimed(object); });
    const uint32_t blocked = c.waitTimed ? 2u : 1u;
    ASSERT_TRUE(KorClockWaitIdle(blocked, IDLE_LIMIT_MS));
    c.destroy(object);  // returns only after both waits have left the record (ASan)
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(untimed.load(), 0);
    if (c.waitTimed) {
      EXPECT_EQ(timed.load(), c.timedFailure);
    }
  }
}

TEST_F(KorSync, SemaphoreCountsAndCaps) {
  EXPECT_EQ(KorSemaphoreCreateCount(-1), nullptr);

  KorSemaphore* semaphore = KorSemaphoreCreateCount(2);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(KorSemaphoreWaitTimed(semaphore, 0), 1);  // the count left
  EXPECT_EQ(KorSemaphoreWaitTimed(semaphore, 0), 0);
  EXPECT_EQ(KorSemaphoreWaitTimed(semaphore, 0), KOR_ERR_TIMEOUT);
  EXPECT_TRUE(KorSemaphoreNotify(semaphore));
  EXPECT_TRUE(KorSemaphoreWait(semaphore));
  KorSemaphoreDestroy(semaphore);

  semaphore = KorSemaphoreCreateCount(INT32_MAX);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_FALSE(KorSemaphoreNotify(semaphore));  // would pass the maximum
  EXPECT_EQ(KorSemaphoreWaitTimed(semaphore, 0), INT32_MAX - 1);
  EXPECT_TRUE(KorSemaphoreNotify(semaphore));
  KorSemaphoreDestroy(semaphore);
}

// A thread blocked in the wait is released by a notification (or not), decided by the
// kind of signal; the lost or kept notification before the wait is checked with 0 ms waits.
TEST_F(KorSync, SignalKindsAndKeepFlag) {
  struct Case {
    const char* name;
    bool manual;
    uint8_t keep;
    // After one notification with nobody waiting: results of two 0 ms waits.
    int32_t first;
    int32_t second;
  };
  const Case cases[] = {
      {"auto: one wait consumes it", false, 0, KOR_OK, KOR_ERR_TIMEOUT},
      {"manual keep 1: stays set", true, 1, KOR_OK, KOR_OK},
      {"manual keep 0: lost before the wait", true, 0, KOR_ERR_TIMEOUT, KOR_ERR_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorSignal* signal = c.manual ? KorSignalCreateManual(c.keep) : KorSignalCreate();
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(KorSignalWaitTimed(signal, 0), KOR_ERR_TIMEOUT);  // initially clear
    EXPECT_TRUE(KorSignalNotify(signal));
    EXPECT_EQ(KorSignalWaitTimed(signal, 0), c.first);
    EXPECT_EQ(KorSignalWaitTimed(signal, 0), c.second);

    // Every kind is released by a notification that comes during the wait (a kept
    // signal stays set, so its wait does not block).
    std::atomic<bool> released{false};
    std::thread waiter([&] {
      EXPECT_TRUE(KorSignalWait(signal));
      released = true;
    });
    if (!(c.manual && c.keep != 0)) {
      ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
      EXPECT_FALSE(released.load());
    }
    EXPECT_TRUE(KorSignalNotify(signal));
    waiter.join();
    EXPECT_TRUE(released.load());
    KorSignalDestroy(signal);
  }
}

// Manual without keep: two waiters, the second clears the signal when it enters; a
// notification during both waits still releases both.
TEST_F(KorSync, ManualSignalWithoutKeepReleasesEveryWaiterOfTheNotification) {
  KorSignal* signal = KorSignalCreateManual(0);
  ASSERT_NE(signal, nullptr);
  std::thread a([&] { EXPECT_TRUE(KorSignalWait(signal)); });
  std::thread b([&] { EXPECT_EQ(KorSignalWaitTimed(signal, 5000), KOR_OK); });
  ASSERT_TRUE(KorClockWaitIdle(2, IDLE_LIMIT_MS));
  EXPECT_TRUE(KorSignalNotify(signal));
  a.join();
  b.join();
  KorSignalDestroy(signal);
}

TEST_F(KorSync, AutoSignalReleasesOneWaiterPerNotification) {
  KorSignal* signal = KorSignalCreate();
  KorSemaphore* done = KorSemaphoreCreate();
  ASSERT_NE(signal, nullptr);
  ASSERT_NE(done, nullptr);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      EXPECT_TRUE(KorSignalWait(signal));
      KorSemaphoreNotify(done);
    });
  }
  ASSERT_TRUE(KorClockWaitIdle(2, IDLE_LIMIT_MS));
  EXPECT_TRUE(KorSignalNotify(signal));
  EXPECT_TRUE(KorSemaphoreWait(done));
  EXPECT_TRUE(KorSignalNotify(signal));
  EXPECT_TRUE(KorSemaphoreWait(done));
  for (std::thread& t : waiters) t.join();
  // Had the first notification released both, the second would still be pending here.
  EXPECT_EQ(KorSignalWaitTimed(signal, 0), KOR_ERR_TIMEOUT);
  EXPECT_EQ(KorSemaphoreWaitTimed(done, 0), KOR_ERR_TIMEOUT);
  KorSemaphoreDestroy(done);
  KorSignalDestroy(signal);
}

// The timed waits expire on the virtual clock exactly at their time-out, not before.
TEST_F(KorSync, TimedWaitsExpireOnTheVirtualClock) {
  KorSignal* signal = KorSignalCreate();
  KorSemaphore* semaphore = KorSemaphoreCreate();
  ASSERT_NE(signal, nullptr);
  ASSERT_NE(semaphore, nullptr);
  struct Case {
    const char* name;
    std::function<int32_t()> wait;  // 2000 ms
    std::function<void()> notify;
    int32_t notified;
  };
  const Case cases[] = {
      {"signal", [&] { return KorSignalWaitTimed(signal, 2000); }, [&] { KorSignalNotify(signal); },
       KOR_OK},
      {"semaphore", [&] { return KorSemaphoreWaitTimed(semaphore, 2000); },
       [&] { KorSemaphoreNotify(semaphore); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int32_t> result{99};
    std::thread waiter([&] { result = c.wait(); });
    ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
    KorClockAdvance(1999);
    ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));  // woke, looked, waits again
    EXPECT_EQ(result.load(), 99);
    KorClockAdvance(1);
    waiter.join();
    EXPECT_EQ(result.load(), KOR_ERR_TIMEOUT);

    std::thread notified([&] { result = c.wait(); });
    ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
    KorClockAdvance(1000);
    ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
    c.notify();
    notified.join();
    EXPECT_EQ(result.load(), c.notified);
  }
  KorSemaphoreDestroy(semaphore);
  KorSignalDestroy(signal);
}

// Switching the clock during a wait counts the time-out again from the switch.
TEST_F(KorSync, ClockSwitchDuringAWaitCountsTheTimeOutAgain) {
  KorSignal* signal = KorSignalCreate();
  ASSERT_NE(signal, nullptr);
  std::atomic<int32_t> result{99};
  std::thread waiter([&] { result = KorSignalWaitTimed(signal, 1000); });
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  KorClockAdvance(600);
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  KorClockUseVirtual(50000);
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  KorClockAdvance(999);
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  EXPECT_EQ(result.load(), 99);
  KorClockAdvance(1);
  waiter.join();
  EXPECT_EQ(result.load(), KOR_ERR_TIMEOUT);
  KorSignalDestroy(signal);
}

// The real clock: short, and no verdict depends on how long anything took.
TEST(KorSyncReal, TimedWaitsOnTheRealClock) {
  ASSERT_FALSE(KorClockIsVirtual());
  KorSignal* signal = KorSignalCreate();
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(KorSignalWaitTimed(signal, 1), KOR_ERR_TIMEOUT);
  std::thread notifier([&] { KorSignalNotify(signal); });
  EXPECT_EQ(KorSignalWaitTimed(signal, 60000), KOR_OK);
  notifier.join();
  KorSignalDestroy(signal);
}

}  // namespace
