/*
 * Tests KorTimer on the virtual clock. A timer is created with a handler and an argument, then
 * armed as a one-shot in seconds or milliseconds, or as a repeating timer with a first delay and a
 * period. It is then re-armed, cancelled and destroyed, also from other threads and from its own
 * handler. The fixture puts each test on a virtual clock at 1000000 ms, and Step advances that
 * clock before waiting for the timer thread to idle, so each count read afterwards is settled. One
 * last suite checks a single firing on the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "tests/support/support.h"

namespace {

constexpr uint32_t IDLE_LIMIT_MS = 20000;

// count is atomic because the handler runs on the timer thread; self lets a handler reach its own
// timer.
struct Fired {
  std::atomic<int> count{0};
  KorTimer* self = nullptr;
};

void CountFire(void* argument) { static_cast<Fired*>(argument)->count.fetch_add(1); }

// Every step advances the virtual clock and then waits until the timer thread is back in
// its wait, so the count read afterwards is final for that step.
class KorTimers : public ::testing::Test {
 protected:
  void SetUp() override { KorClockUseVirtual(1000000); }
  void TearDown() override { KorClockUseReal(); }

  void Step(uint64_t ms) {
    KorClockAdvance(ms);
    ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  }

  testsupport::LogCapture log_;
  Fired fired_;
};

TEST_F(KorTimers, OneShotFiresOnceAndMayBeArmedAgain) {
  KorTimer* timer = KorTimerCreate(&CountFire, &fired_);
  ASSERT_NE(timer, nullptr);
  // The idle wait makes the timer thread take the 50 ms expiry before the clock moves.
  ASSERT_TRUE(KorTimerSetM(timer, 50));
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  // 49 of 50 ms do not fire; the next millisecond reaches the expiry exactly and fires.
  Step(49);
  EXPECT_EQ(fired_.count.load(), 0);
  Step(1);
  EXPECT_EQ(fired_.count.load(), 1);
  // A one-shot stays spent however far the clock moves.
  Step(100000);
  EXPECT_EQ(fired_.count.load(), 1);

  // KorTimerSet takes seconds, so 2 becomes 2000 ms: 1999 do not fire and the next one does.
  ASSERT_TRUE(KorTimerSet(timer, 2));
  Step(1999);
  EXPECT_EQ(fired_.count.load(), 1);
  Step(1);
  EXPECT_EQ(fired_.count.load(), 2);

  // Re-arming replaces the pending expiry; cancel drops it.
  ASSERT_TRUE(KorTimerSetM(timer, 100));
  ASSERT_TRUE(KorTimerSetM(timer, 300));
  Step(299);
  EXPECT_EQ(fired_.count.load(), 2);
  Step(1);
  EXPECT_EQ(fired_.count.load(), 3);
  ASSERT_TRUE(KorTimerSetM(timer, 10));
  // Arms for 10 ms, then cancels before any step, so the pending expiry is dropped.
  ASSERT_TRUE(KorTimerCancel(timer));
  Step(100000);
  EXPECT_EQ(fired_.count.load(), 3);
  KorTimerDestroy(timer);
}

TEST_F(KorTimers, RepeatingTimerReArmedAndDestroyedFromAnotherThread) {
  KorTimer* timer = KorTimerCreate(&CountFire, &fired_);
  ASSERT_NE(timer, nullptr);
  // First after 1 s, then every 1 s, hence the 999 + 1 steps per firing.
  ASSERT_TRUE(KorTimerSetRepeating(timer, 1, 1));
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  for (int i = 1; i <= 3; ++i) {
    Step(999);
    EXPECT_EQ(fired_.count.load(), i - 1);
    Step(1);
    EXPECT_EQ(fired_.count.load(), i);
  }
  // Late by several periods: one call, and the schedule keeps its phase.
  Step(3500);
  EXPECT_EQ(fired_.count.load(), 4);
  // The clock is now 6500 ms past the arming. With the phase kept, the next expiry is 7000, not
  // 7500.
  Step(499);
  EXPECT_EQ(fired_.count.load(), 4);
  Step(1);
  EXPECT_EQ(fired_.count.load(), 5);

  // Re-armed from another thread: first after 2 s, then every 5 s.
  std::thread([&] { EXPECT_TRUE(KorTimerSetRepeating(timer, 2, 5)); }).join();
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  Step(1999);
  EXPECT_EQ(fired_.count.load(), 5);
  Step(1);
  EXPECT_EQ(fired_.count.load(), 6);
  Step(4999);
  EXPECT_EQ(fired_.count.load(), 6);
  Step(1);
  EXPECT_EQ(fired_.count.load(), 7);

  // Destroyed from another thread; advancing afterwards must call nothing more.
  std::thread([&] { KorTimerDestroy(timer); }).join();
  KorClockAdvance(100000);
  EXPECT_EQ(fired_.count.load(), 7);
}

TEST_F(KorTimers, DestroyNeverArmedTimerCallsNothing) {
  KorTimer* timer = KorTimerCreate(&CountFire, &fired_);
  ASSERT_NE(timer, nullptr);
  KorTimerDestroy(timer);
  EXPECT_EQ(fired_.count.load(), 0);
}

// Destroy from the timer's own handler would join its own thread: refused, logged.
TEST_F(KorTimers, DestroyFromTheOwnHandlerIsRefused) {
  fired_.self = KorTimerCreate(
      [](void* argument) {
        auto* fired = static_cast<Fired*>(argument);
        // Refused and logged, so the handler goes on and still counts its call.
        KorTimerDestroy(fired->self);
        fired->count.fetch_add(1);
      },
      &fired_);
  ASSERT_NE(fired_.self, nullptr);
  // A 0 ms delay is due at once, so Step(0) is enough to fire it.
  ASSERT_TRUE(KorTimerSetM(fired_.self, 0));
  Step(0);
  ASSERT_TRUE(KorClockWaitIdle(1, IDLE_LIMIT_MS));
  EXPECT_EQ(fired_.count.load(), 1);
  EXPECT_EQ(log_.CountContaining("KorTimerDestroy - called from the timer's own handler"), 1u);
  // From the test thread the destroy is accepted.
  KorTimerDestroy(fired_.self);
}

TEST_F(KorTimers, NegativeDelaysAreRefused) {
  KorTimer* timer = KorTimerCreate(&CountFire, &fired_);
  ASSERT_NE(timer, nullptr);
  // Each of the four refusals logs a line containing "delay=".
  EXPECT_FALSE(KorTimerSet(timer, -1));
  EXPECT_FALSE(KorTimerSetM(timer, -1));
  EXPECT_FALSE(KorTimerSetRepeating(timer, 1, -1));
  EXPECT_FALSE(KorTimerSetRepeating(timer, -1, 1));
  EXPECT_EQ(log_.CountContaining("delay="), 4u);
  KorTimerDestroy(timer);
}

// The real clock, once: a short one-shot calls its handler. Only that it is called counts.
TEST(KorTimersReal, OneShotFiresOnTheRealClock) {
  // The fixtures above restore the real clock in TearDown; this test needs it.
  ASSERT_FALSE(KorClockIsVirtual());
  KorSignal* signal = KorSignalCreate();
  ASSERT_NE(signal, nullptr);
  KorTimer* timer = KorTimerCreate([](void* s) { KorSignalNotify(static_cast<KorSignal*>(s)); }, signal);
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(KorTimerSetM(timer, 10));
  // A long bound; the test checks only that the handler is called, not when.
  EXPECT_EQ(KorSignalWaitTimed(signal, 60000), KOR_OK);
  KorTimerDestroy(timer);
  KorSignalDestroy(signal);
}

}  // namespace
