/*
 * Tests the port timer table against a virtual desktop clock. PortTimerStart claims one of
 * PORT_TIMER_SLOTS slots for a (target, number) pair. PortTimerTick, driven by Step after the
 * clock moves, posts MSG_TIMER messages for due timers onto the port message queue, which the
 * tests drain to see what fired and when. Further tests cover stopping, the owner binding, retries
 * when the queue is full, the timer lock and its behaviour outside a session, and reading and
 * differencing the clock.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"
#include "engine/port/port_timer.h"
#include "tests/support/port_fixture.h"
#include "tests/support/support.h"

namespace {

// Makes distinct fake target pointers, 0x10000 apart, that serve only as identities.
GuiObject* Obj(uintptr_t n) { return reinterpret_cast<GuiObject*>(0x10000u * n); }

using Tick = std::pair<GuiObject*, uintptr_t>;  // (target, timer number)

std::vector<EngineMessage> Drain() {
  std::vector<EngineMessage> out;
  EngineMessage m;
  while (PortMsgGet(&m, 0) == 1) out.push_back(m);
  return out;
}

std::vector<Tick> DrainTicks() {
  std::vector<Tick> out;
  for (const EngineMessage& m : Drain()) {
    // For timer messages, p1 carries the timer number.
    if (m.code == MSG_TIMER) out.emplace_back(m.target, m.p1);
  }
  return out;
}

using testsupport::kWallStart;

class TimerTest : public testsupport::PortQueueFixture {
 protected:
  // One 10 ms host-timer period.
  static void Step(uint64_t ms = 10) {
    // The clock advances before the tick so that the tick sees the new time.
    desktop::ClockAdvance(ms);
    PortTimerTick();
  }
};

TEST_F(TimerTest, FiresOnTheFirstTickAfterItsPeriod) {
  struct Case {
    const char* name;
    uint64_t wallStart;
    uint64_t startAt;  // ms after the clock start; ticks come every 10 ms
    uint32_t period;
    uint64_t until;
    std::vector<uint64_t> fires;
  };
  // Ticks come every 10 ms and a timer fires on the first tick at or after its due time. Started
  // at 5 with period 100, it is due at 105 and fires at 110. With period 15 it is due at 15 and
  // fires at 20, the next period counts from 20, so it is due at 35 and fires at 40. The last case
  // starts about 50 ms before the low 32 bits of the clock wrap.
  const Case cases[] = {
      {"100 ms", kWallStart, 0, 100, 250, {100, 200}},
      {"100 ms, started between ticks", kWallStart, 5, 100, 250, {110, 210}},
      {"15 ms runs late, never early", kWallStart, 0, 15, 70, {20, 40, 60}},
      {"10 ms", kWallStart, 0, 10, 30, {10, 20, 30}},
      {"0 ms fires every tick", kWallStart, 0, 0, 30, {10, 20, 30}},
      {"low 32 bits of the clock wrap", (kWallStart | 0xFFFFFFFFull) - 50, 0, 100, 250, {100, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PortMsgQueueInit(), 1);
    desktop::ClockUseVirtual(c.wallStart);
    uint64_t t = c.startAt;
    desktop::ClockAdvance(c.startAt);
    ASSERT_EQ(PortTimerStart(Obj(1), 7, c.period), 1);
    std::vector<uint64_t> fires;
    while (t < c.until) {
      // Rounds up to the next multiple of 10: at t=5 the step is 5, which lands on 10, and every
      // later step is 10.
      const uint64_t step = 10 - t % 10;
      t += step;
      Step(step);
      for (const EngineMessage& m : Drain()) {
        EXPECT_EQ(m.code, MSG_TIMER);
        EXPECT_EQ(m.sender, MSG_SENDER_TAG);
        EXPECT_EQ(m.target, Obj(1));
        EXPECT_EQ(m.p1, 7u);
        EXPECT_EQ(m.p2, 0u);
        fires.push_back(t);
      }
    }
    EXPECT_EQ(fires, c.fires);
  }
}

TEST_F(TimerTest, SecondStartOfARunningTimerIsRefusedAndChangesNothing) {
  ASSERT_EQ(PortTimerStart(Obj(1), 5, 100), 1);
  // The refused start keeps the timer's period at 100 and its slot at 0.
  EXPECT_EQ(PortTimerStart(Obj(1), 5, 30), 0);
  EXPECT_EQ(PortTimerStart(Obj(1), 6, 30), 1);  // another number
  EXPECT_EQ(PortTimerStart(Obj(2), 5, 30), 1);  // another target
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 5), 0);

  for (int i = 0; i < 3; ++i) Step();
  // At 30 both 30 ms timers fire, in slot order (slot 1, then slot 2), while the 100 ms timer in
  // slot 0 is not yet due.
  EXPECT_EQ(DrainTicks(), (std::vector<Tick>{{Obj(1), 6}, {Obj(2), 5}}));
  for (int i = 0; i < 7; ++i) Step();
  // 60 and 90 for the 30 ms timers, 100 for the first start's period.
  EXPECT_EQ(DrainTicks(),
            (std::vector<Tick>{{Obj(1), 6}, {Obj(2), 5}, {Obj(1), 6}, {Obj(2), 5}, {Obj(1), 5}}));
}

TEST_F(TimerTest, TenSlotsAndTheLowestFreeOneIsTaken) {
  // Numbers 0 to 9 fill every slot for one target.
  for (uint16_t n = 0; n < PORT_TIMER_SLOTS; ++n) ASSERT_EQ(PortTimerStart(Obj(1), n, 50), 1);
  EXPECT_EQ(PortTimerStart(Obj(2), 0, 50), 0);
  EXPECT_EQ(PortTimerStart(Obj(2), 1, 50), 0);
  // The second refusal in a row is not logged again.
  EXPECT_EQ(log_.CountContaining("timers busy"), 1u);  // logged once while it lasts

  // Frees slots 7 and 3, and the next two starts take the lowest free slot first: 3, then 7.
  PortTimerStop(Obj(1), 7);
  PortTimerStop(Obj(1), 3);
  ASSERT_EQ(PortTimerStart(Obj(2), 0, 50), 1);
  EXPECT_EQ(PortTimerSlotOf(Obj(2), 0), 3);
  ASSERT_EQ(PortTimerStart(Obj(2), 1, 50), 1);
  EXPECT_EQ(PortTimerSlotOf(Obj(2), 1), 7);
  EXPECT_EQ(PortTimerStart(Obj(2), 2, 50), 0);
  // A refusal after successful starts is logged anew.
  EXPECT_EQ(log_.CountContaining("timers busy"), 2u);

  // Freeing every slot of Obj(1) makes slot 0 the lowest free one, while Obj(2)'s slot 7 is
  // untouched.
  PortTimerStopAll(Obj(1));
  for (uint16_t n = 0; n < PORT_TIMER_SLOTS; ++n) EXPECT_EQ(PortTimerSlotOf(Obj(1), n), -1);
  ASSERT_EQ(PortTimerStart(Obj(3), 0, 50), 1);
  EXPECT_EQ(PortTimerSlotOf(Obj(3), 0), 0);
  EXPECT_EQ(PortTimerSlotOf(Obj(2), 1), 7);
}

TEST_F(TimerTest, StopRemovesQueuedTicksOfThatTimerOnly) {
  ASSERT_EQ(PortTimerStart(Obj(1), 5, 10), 1);
  ASSERT_EQ(PortTimerStart(Obj(1), 6, 10), 1);
  ASSERT_EQ(PortTimerStart(Obj(2), 5, 10), 1);
  Step();
  EngineMessage key;
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&key, MSG_KEY_DOWN, Obj(1), 5, 0), 0), 1);
  Step();
  // Two steps of three 10 ms timers give 6 ticks, plus the key message between them, making 7.
  ASSERT_EQ(PortQueuePendingCount(), 7);

  // Stopping a timer that is not running removes nothing.
  PortTimerStop(Obj(1), 99);  // not running: nothing changes
  EXPECT_EQ(PortQueuePendingCount(), 7);

  // Removes the stopped timer's two queued ticks but not the key message with the same target and
  // number, so only MSG_TIMER entries are dropped.
  PortTimerStop(Obj(1), 5);
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 5), -1);
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 6), 1);
  Step();
  std::vector<EngineMessage> got = Drain();
  std::vector<std::pair<uint32_t, Tick>> seen;
  for (const EngineMessage& m : got) seen.push_back({m.code, {m.target, m.p1}});
  const std::vector<std::pair<uint32_t, Tick>> expected = {
      {MSG_TIMER, {Obj(1), 6}}, {MSG_TIMER, {Obj(2), 5}}, {MSG_KEY_DOWN, {Obj(1), 5}},
      {MSG_TIMER, {Obj(1), 6}}, {MSG_TIMER, {Obj(2), 5}}, {MSG_TIMER, {Obj(1), 6}},
      {MSG_TIMER, {Obj(2), 5}},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(TimerTest, StopAllLeavesQueuedTicks) {
  ASSERT_EQ(PortTimerStart(Obj(1), 5, 10), 1);
  ASSERT_EQ(PortTimerStart(Obj(2), 5, 10), 1);
  ASSERT_EQ(PortTimerStart(Obj(1), 6, 10), 1);
  Step();
  PortTimerStopAll(Obj(1));
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 5), -1);
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 6), -1);
  Step();
  // Ticks queued before the stop stay in the queue, in slot order: (1,5) in slot 0, (2,5) in slot
  // 1, (1,6) in slot 2. After the stop only (2,5) still ticks.
  EXPECT_EQ(DrainTicks(), (std::vector<Tick>{{Obj(1), 5}, {Obj(2), 5}, {Obj(1), 6}, {Obj(2), 5}}));
}

// Bound as the host function for SVC_TIMER_OWNER, it reports owner 7.
uint16_t OtherOwner() { return 7; }

TEST_F(TimerTest, StopSparesTimersOfAnotherOwnerStopAllDoesNot) {
  ASSERT_TRUE(
      PortServiceSetHostBinding(SVC_TIMER_OWNER, reinterpret_cast<PortServiceFn>(&OtherOwner)));
  PortBindServices();
  ASSERT_EQ(PortTimerStart(Obj(1), 5, 10), 1);
  PortTimerStop(Obj(1), 5);
  // PortTimerStop leaves the timer in slot 0, while PortTimerStopAll below frees it.
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 5), 0);
  PortTimerStopAll(Obj(1));
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 5), -1);
}

TEST_F(TimerTest, FullQueueKeepsATimerDueUntilItsTickIsQueued) {
  ASSERT_EQ(PortTimerStart(Obj(1), 1, 100), 1);
  EngineMessage filler;
  PortMsgBuild(&filler, MSG_KEY_DOWN, nullptr, 0, 0);
  // Filling every queue slot makes the post of the first due tick fail.
  for (int i = 0; i < PORT_QUEUE_SLOTS; ++i) ASSERT_EQ(PortMsgPost(filler, 0), 1);

  std::vector<uint64_t> fires;
  bool taken = false;
  for (uint64_t t = 10; t <= 300; t += 10) {
    Step();
    // Step runs before the message is taken, so the tick at 110 is still refused and the first
    // free room is seen at 120.
    if (t == 110) {  // room for one from here on
      EngineMessage m;
      ASSERT_EQ(PortMsgGet(&m, 0), 1);
      taken = true;
    }
    if (PortMsgIsQueued(MSG_TIMER) == 1) {
      fires.push_back(t);
      // Draining also removes the remaining fillers, so later ticks always find room.
      Drain();
    }
  }
  ASSERT_TRUE(taken);
  // Refused at 100 and 110; queued at 120, and the next period counts from there.
  EXPECT_EQ(fires, (std::vector<uint64_t>{120, 220}));
  EXPECT_EQ(log_.CountContaining("queue full"), 1u);
}

// A second thread holds the timer lock while the main thread ticks. The tick must not block and
// posts nothing, yet the timer stays due: once the lock is released, a tick with no clock advance
// posts it.
TEST_F(TimerTest, TickSkipsARoundWhileAnotherThreadHoldsTheLock) {
  ASSERT_EQ(PortTimerStart(Obj(1), 1, 10), 1);
  std::mutex mutex;
  std::condition_variable cv;
  int stage = 0;
  std::thread holder([&] {
    EXPECT_EQ(PortTimerLockWait(PORT_WAIT_FOREVER), 1);
    std::unique_lock<std::mutex> lock(mutex);
    stage = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return stage == 2; });
    EXPECT_EQ(PortTimerLockRelease(), 1);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return stage == 1; });
  }
  Step();
  EXPECT_EQ(PortQueuePendingCount(), 0);
  // Only the thread that holds the lock can release it.
  EXPECT_EQ(PortTimerLockRelease(), 0);  // held by the other thread, not this one
  {
    std::lock_guard<std::mutex> lock(mutex);
    stage = 2;
  }
  cv.notify_all();
  holder.join();
  PortTimerTick();
  EXPECT_EQ(DrainTicks(), (std::vector<Tick>{{Obj(1), 1}}));
}

TEST_F(TimerTest, TimerLockIsRecursiveAndAbsentOutsideASession) {
  // The lock is recursive: two waits need two releases, and a third release fails.
  EXPECT_EQ(PortTimerLockWait(0), 1);
  EXPECT_EQ(PortTimerLockWait(0), 1);
  EXPECT_EQ(PortTimerLockRelease(), 1);
  EXPECT_EQ(PortTimerLockRelease(), 1);
  EXPECT_EQ(PortTimerLockRelease(), 0);

  // After the queue is terminated, lock calls fail, starts are refused, and stops and ticks do
  // nothing.
  PortMsgQueueTerm();
  EXPECT_EQ(PortTimerLockWait(0), 0);
  EXPECT_EQ(PortTimerLockRelease(), 0);
  EXPECT_EQ(PortTimerStart(Obj(1), 1, 10), 0);
  PortTimerStop(Obj(1), 1);
  PortTimerStopAll(Obj(1));
  PortTimerTick();
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 1), -1);
}

TEST_F(TimerTest, TableClearFreesEverySlot) {
  for (uint16_t n = 0; n < PORT_TIMER_SLOTS; ++n) ASSERT_EQ(PortTimerStart(Obj(1), n, 10), 1);
  // Clearing frees the slots, so the next step queues nothing and slot 0 is reused.
  PortTimerTableClear();
  for (uint16_t n = 0; n < PORT_TIMER_SLOTS; ++n) EXPECT_EQ(PortTimerSlotOf(Obj(1), n), -1);
  Step();
  EXPECT_EQ(PortQueuePendingCount(), 0);
  ASSERT_EQ(PortTimerStart(Obj(2), 0, 10), 1);
  EXPECT_EQ(PortTimerSlotOf(Obj(2), 0), 0);
}

TEST_F(TimerTest, ClockFollowsTheDesktopClock) {
  uint64_t now = 0;
  // PortTimeNow and PortClockRead both read the virtual desktop clock, which starts at kWallStart.
  ASSERT_EQ(PortTimeNow(&now), 1);
  EXPECT_EQ(now, kWallStart);
  desktop::ClockAdvance(1234);
  uint64_t later = 0;
  ASSERT_EQ(PortClockRead(&later), 1);
  EXPECT_EQ(later, kWallStart + 1234);
  EXPECT_EQ(PortTimeDiff(&now, &later), 1234u);

  struct Case {
    uint64_t earlier;
    uint64_t later;
    uint32_t diff;
  };
  // The difference is later minus earlier, taken modulo 2 to the 32nd: 0 minus 5 gives 0xFFFFFFFB,
  // and 0x100000010 minus 0xFFFFFFF0 gives 0x20.
  const Case cases[] = {
      {0, 5, 5},
      {5, 0, 0xFFFFFFFBu},       // modulo 2 to the 32nd
      {0, (1ull << 32) + 7, 7},  // low 32 bits only
      {0xFFFFFFF0ull, 0x100000010ull, 0x20},
  };
  for (const Case& c : cases) EXPECT_EQ(PortTimeDiff(&c.earlier, &c.later), c.diff);

  // A null pointer makes each call return 0.
  EXPECT_EQ(PortTimeNow(nullptr), 0);
  EXPECT_EQ(PortClockRead(nullptr), 0);
  EXPECT_EQ(PortTimeDiff(nullptr, &later), 0u);
  EXPECT_EQ(PortTimeDiff(&now, nullptr), 0u);
}

}  // namespace
