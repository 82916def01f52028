/*
 * Tests the engine's single process-wide mutex through its port calls: create, lock with a
 * time-out, unlock and close. Each call returns 1 on success and 0 on refusal. The cases show that
 * a second create keeps the held mutex, that the owner may lock again and must unlock once per
 * lock, that only the owner may unlock, and that closing wakes waiters with 0. OnOtherThread runs
 * one call on a fresh thread so the test can act as a non-owner.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "engine/port/port_misc.h"
#include "tests/support/support.h"

namespace {

// The tests treat this time-out as a wait with no limit: such a lock blocks until release or
// close.
constexpr uint32_t kForever = 0xFFFFFFFFu;

// Runs fn on another thread and returns its answer.
template <typename F>
auto OnOtherThread(F fn) {
  // Value-initialised so the result is defined. The join below makes the thread's write visible
  // before the return.
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

class EngineMutex : public ::testing::Test {
 protected:
  // Closing in both SetUp and TearDown resets the global mutex, even when an earlier test failed
  // while holding it.
  void SetUp() override { PortEngineMutexClose(); }
  void TearDown() override { PortEngineMutexClose(); }
  // Captures log lines so the refused unlocks can be counted.
  testsupport::LogCapture log_;
};

TEST_F(EngineMutex, NothingWorksWithoutAMutex) {
  EXPECT_EQ(PortEngineMutexLock(0), 0);
  // With no mutex, an unlimited wait must return 0 at once instead of hanging.
  EXPECT_EQ(PortEngineMutexLock(kForever), 0) << "must not wait for a mutex that is not there";
  EXPECT_EQ(PortEngineMutexUnlock(), 0u);
  EXPECT_EQ(PortEngineMutexClose(), 0u);
}

TEST_F(EngineMutex, CreateLockUnlockClose) {
  ASSERT_EQ(PortEngineMutexCreate(), 1u);
  EXPECT_EQ(PortEngineMutexLock(kForever), 1);
  EXPECT_EQ(PortEngineMutexUnlock(), 1u);
  EXPECT_EQ(PortEngineMutexUnlock(), 0u) << "released once only";
  EXPECT_EQ(PortEngineMutexClose(), 1u);
  EXPECT_EQ(PortEngineMutexClose(), 0u);
  EXPECT_EQ(PortEngineMutexLock(0), 0);
}

TEST_F(EngineMutex, CreatingTwiceKeepsTheHeldMutex) {
  ASSERT_EQ(PortEngineMutexCreate(), 1u);
  ASSERT_EQ(PortEngineMutexLock(0), 1);
  EXPECT_EQ(PortEngineMutexCreate(), 1u);
  // Another thread still cannot take it, so the second create did not swap in a free mutex.
  EXPECT_EQ(OnOtherThread([] { return PortEngineMutexLock(0); }), 0) << "still held";
  EXPECT_EQ(PortEngineMutexUnlock(), 1u);
  EXPECT_EQ(PortEngineMutexClose(), 1u);
  EXPECT_EQ(PortEngineMutexClose(), 0u) << "only one mutex existed";
}

TEST_F(EngineMutex, OwnerMayTakeItAgainAndReleasesEachTake) {
  ASSERT_EQ(PortEngineMutexCreate(), 1u);
  ASSERT_EQ(PortEngineMutexLock(0), 1);
  ASSERT_EQ(PortEngineMutexLock(0), 1);
  EXPECT_EQ(PortEngineMutexUnlock(), 1u);
  // One of two takes is released, so the mutex stays held against another thread.
  EXPECT_EQ(OnOtherThread([] { return PortEngineMutexLock(0); }), 0) << "one take left";
  EXPECT_EQ(PortEngineMutexUnlock(), 1u);
  // With both takes released, another thread gets the lock. It unlocks before returning because it
  // ends up as the owner.
  EXPECT_EQ(OnOtherThread([] {
              uint16_t got = PortEngineMutexLock(0);
              PortEngineMutexUnlock();
              return got;
            }),
            1);
}

TEST_F(EngineMutex, OtherThreadTimesOutWhileHeldAndGetsItAfterRelease) {
  ASSERT_EQ(PortEngineMutexCreate(), 1u);
  ASSERT_EQ(PortEngineMutexLock(kForever), 1);
  EXPECT_EQ(OnOtherThread([] { return PortEngineMutexLock(0); }), 0);
  // A 20 time-out also runs out while the owner keeps the lock.
  EXPECT_EQ(OnOtherThread([] { return PortEngineMutexLock(20); }), 0);

  // A waiter without time-out gets it once the owner releases, whenever that is.
  uint16_t waited = 0;
  uint32_t released = 0;
  std::thread waiter([&] {
    waited = PortEngineMutexLock(kForever);
    released = PortEngineMutexUnlock();
  });
  // The waiter may start before or after this unlock. Either way it gets the lock and, as the new
  // owner, can release it.
  EXPECT_EQ(PortEngineMutexUnlock(), 1u);
  waiter.join();
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(released, 1u);
}

TEST_F(EngineMutex, OnlyTheOwnerMayRelease) {
  ASSERT_EQ(PortEngineMutexCreate(), 1u);
  EXPECT_EQ(OnOtherThread([] { return PortEngineMutexUnlock(); }), 0u) << "nobody holds it";
  ASSERT_EQ(PortEngineMutexLock(0), 1);
  EXPECT_EQ(OnOtherThread([] { return PortEngineMutexUnlock(); }), 0u);
  EXPECT_EQ(OnOtherThread([] { return PortEngineMutexLock(0); }), 0) << "still held";
  EXPECT_EQ(PortEngineMutexUnlock(), 1u);
  // Both refused unlocks above are logged, so there are at least two lines.
  EXPECT_GE(log_.CountContaining("PortEngineMutexUnlock"), 2u);
}

TEST_F(EngineMutex, ClosingReleasesWaitersAndOwner) {
  ASSERT_EQ(PortEngineMutexCreate(), 1u);
  ASSERT_EQ(PortEngineMutexLock(0), 1);
  // The waiter gives up whether it was already waiting or starts after the close.
  uint16_t waited = 1;
  // waited starts at 1, so a final 0 proves the lock call itself refused.
  std::thread waiter([&] { waited = PortEngineMutexLock(kForever); });
  EXPECT_EQ(PortEngineMutexClose(), 1u);
  waiter.join();
  EXPECT_EQ(waited, 0);
  // Close also dropped this thread's hold, so there is nothing left to release.
  EXPECT_EQ(PortEngineMutexUnlock(), 0u) << "the closed mutex is gone";

  // A new mutex starts free.
  ASSERT_EQ(PortEngineMutexCreate(), 1u);
  EXPECT_EQ(OnOtherThread([] {
              uint16_t got = PortEngineMutexLock(0);
              PortEngineMutexUnlock();
              return got;
            }),
            1);
}

TEST_F(EngineMutex, ServesTheThreadsThatShareEngineData) {
  ASSERT_EQ(PortEngineMutexCreate(), 1u);
  // A plain counter: only the mutex keeps the three threads' increments from being lost, giving 3
  // × 2000 = 6000.
  int64_t counter = 0;
  auto work = [&counter] {
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(PortEngineMutexLock(kForever), 1);
      ++counter;
      ASSERT_EQ(PortEngineMutexUnlock(), 1u);
    }
  };
  std::thread a(work);
  std::thread b(work);
  work();
  a.join();
  b.join();
  EXPECT_EQ(counter, 6000);
}

}  // namespace
