/*
 * Tests the platform thread wrapper. A thread is created suspended with an entry and an argument,
 * optionally switched off auto-delete, then started, joined, read for its result and destroyed.
 * Entry functions report into the file-wide s_seen record, which the fixture resets before each
 * test, so counts and arguments read after a join belong to that test. Auto-delete threads are
 * checked through the global count and the bounded and unbounded waits on it, run on the virtual
 * clock so a timeout expires only when the test advances it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "tests/support/support.h"

namespace {

// Bound in milliseconds handed to each KorClockWaitIdle call in this file.
constexpr uint32_t IDLE_LIMIT_MS = 20000;

// Atomic fields, because the entry writes them on its own thread while the test thread reads them.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<intptr_t> argument{0};
};

Seen s_seen;

// Entry shared by most tests: it keeps the pointer it got as an integer and counts the call; the
// join test reads 42 back through KorThreadResult.
int32_t Record(void* argument) {
  s_seen.argument = reinterpret_cast<intptr_t>(argument);
  s_seen.calls.fetch_add(1);
  return 42;
}

class KorThreads : public ::testing::Test {
 protected:
  // s_seen outlives each test, so it is zeroed here or a count from an earlier test would leak
  // into the next.
  void SetUp() override {
    s_seen.calls = 0;
    s_seen.argument = 0;
  }
  testsupport::LogCapture log_;
};

TEST_F(KorThreads, JoinedThreadRunsOnceWithTheArgumentGivenAtTheStart) {
  int first = 0;
  int second = 0;
  KorThread* thread = KorThreadCreate(&Record, &first);
  ASSERT_NE(thread, nullptr);
  // Auto-delete off, so the test must join and destroy the thread itself; a thread left at the
  // default cannot be joined, as AutoDeleteThreadCannotBeJoined shows.
  ASSERT_TRUE(KorThreadSetAutoDelete(thread, 0));
  EXPECT_FALSE(KorThreadJoin(thread));  // not started: would never return
  // Suspended until here: had it run already, it would have seen &first.
  ASSERT_TRUE(KorThreadStart(thread, &second));
  // Once started, a second start is refused and auto-delete can no longer be changed.
  EXPECT_FALSE(KorThreadStart(thread, nullptr));
  EXPECT_FALSE(KorThreadSetAutoDelete(thread, 1));
  ASSERT_TRUE(KorThreadJoin(thread));
  EXPECT_EQ(s_seen.calls.load(), 1);
  // The pointer given at the start, &second, replaced the one stored at creation.
  EXPECT_EQ(s_seen.argument.load(), reinterpret_cast<intptr_t>(&second));
  EXPECT_EQ(KorThreadResult(thread), 42);
  EXPECT_TRUE(KorThreadJoin(thread));  // joining again returns at once
  KorThreadDestroy(thread);
}

TEST_F(KorThreads, NullStartArgumentKeepsTheStoredOne) {
  int first = 0;
  KorThread* thread = KorThreadCreate(&Record, &first);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(KorThreadSetAutoDelete(thread, 0));
  // A null start argument keeps &first from KorThreadCreate.
  ASSERT_TRUE(KorThreadStart(thread, nullptr));
  ASSERT_TRUE(KorThreadJoin(thread));
  EXPECT_EQ(s_seen.argument.load(), reinterpret_cast<intptr_t>(&first));
  KorThreadDestroy(thread);
}

TEST_F(KorThreads, DestroyBeforeTheStartNeverRunsIt) {
  // Both modes: an unstarted thread is never counted, so destroying it leaves the count at 0 and
  // never calls the entry.
  for (uint8_t autoDelete : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(autoDelete);
    KorThread* thread = KorThreadCreate(&Record, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(KorThreadSetAutoDelete(thread, autoDelete));
    KorThreadDestroy(thread);  // joins the thread, which ended without running
    EXPECT_EQ(s_seen.calls.load(), 0);
    EXPECT_EQ(KorThreadAutoDeleteCount(), 0u);
  }
}

TEST_F(KorThreads, DestroyOfARunningThreadWaitsForItsEnd) {
  KorSemaphore* gate = KorSemaphoreCreate();
  ASSERT_NE(gate, nullptr);
  // The entry blocks on the gate, so the count of 1 after KorThreadDestroy shows the destroy
  // waited for it to finish.
  KorThread* thread = KorThreadCreate(
      [](void* g) -> int32_t {
        KorSemaphoreWait(static_cast<KorSemaphore*>(g));
        s_seen.calls.fetch_add(1);
        return 0;
      },
      gate);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(KorThreadSetAutoDelete(thread, 0));
  ASSERT_TRUE(KorThreadStart(thread, nullptr));
  KorSemaphoreNotify(gate);
  KorThreadDestroy(thread);
  EXPECT_EQ(s_seen.calls.load(), 1);
  KorSemaphoreDestroy(gate);
}

// Auto-delete threads free themselves; they are counted from the start until they end,
// and the wait for the count is what a shutdown relies on.
TEST_F(KorThreads, AutoDeleteThreadsAreCountedAndWaitedFor) {
  // The virtual clock starts at 0, so timed waits expire only when KorClockAdvance moves it.
  KorClockUseVirtual(0);
  constexpr uint32_t COUNT = 4;
  KorSemaphore* gate = KorSemaphoreCreate();
  ASSERT_NE(gate, nullptr);
  for (uint32_t i = 0; i < COUNT; ++i) {
    KorThread* thread = KorThreadCreate(
        [](void* g) -> int32_t {
          KorSemaphoreWait(static_cast<KorSemaphore*>(g));
          s_seen.calls.fetch_add(1);
          return 0;
        },
        gate);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(KorThreadAutoDeleteCount(), i);  // created, not yet counted
    ASSERT_TRUE(KorThreadStart(thread, nullptr));
    EXPECT_EQ(KorThreadAutoDeleteCount(), i + 1);
  }
  // All four threads are blocked on the gate before the probes; while they are counted, a zero
  // wait times out at once.
  ASSERT_TRUE(KorClockWaitIdle(COUNT, IDLE_LIMIT_MS));
  EXPECT_EQ(KorThreadWaitAutoDeleted(0), KOR_ERR_TIMEOUT);

  // A bounded wait expires on the virtual clock while they still run.
  std::atomic<int32_t> bounded{99};
  std::thread waiter([&] { bounded = KorThreadWaitAutoDeleted(500); });
  // COUNT + 1 includes the waiter parked in its bounded wait, so the 500 ms advance lands after
  // that wait began.
  ASSERT_TRUE(KorClockWaitIdle(COUNT + 1, IDLE_LIMIT_MS));
  KorClockAdvance(500);
  waiter.join();
  EXPECT_EQ(bounded.load(), KOR_ERR_TIMEOUT);

  for (uint32_t i = 0; i < COUNT; ++i) KorSemaphoreNotify(gate);
  // The unbounded wait returns only once every thread has ended and freed itself; after that the
  // gate has no users.
  EXPECT_EQ(KorThreadWaitAutoDeleted(KOR_WAIT_INFINITE), KOR_OK);
  EXPECT_EQ(KorThreadAutoDeleteCount(), 0u);
  EXPECT_EQ(s_seen.calls.load(), static_cast<int>(COUNT));
  KorSemaphoreDestroy(gate);  // after the wait nothing uses it any more
  // Later tests and suites expect the real clock.
  KorClockUseReal();
}

TEST_F(KorThreads, AutoDeleteThreadCannotBeJoined) {
  KorThread* thread = KorThreadCreate(&Record, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(KorThreadJoin(thread));
  // The refused join logs exactly one line that names KorThreadJoin.
  EXPECT_EQ(log_.CountContaining("KorThreadJoin"), 1u);
  KorThreadDestroy(thread);
}

}  // namespace
