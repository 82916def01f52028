/*
 * Exercises the port message queue, a fixed ring of PORT_QUEUE_SLOTS (50) messages whose pending
 * state is signalled through an event file descriptor. Helpers build and post messages, drain them
 * with zero-timeout gets, and advance both ring indices so that cases start at any offset and
 * wrap. The tests cover refusal when full, unique posts, lookups, both purges, quit ordering,
 * cross-thread posting and the init/term lifecycle. QueueTest cases run under PortQueueFixture,
 * whose log_ counts logged lines; the QueueLifecycle tests start and stop the desktop and queue
 * themselves.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_timer.h"
#include "tests/support/port_fixture.h"
#include "tests/support/support.h"

namespace {

// Fake object addresses: the queue never dereferences a target.
GuiObject* Obj(uintptr_t n) { return reinterpret_cast<GuiObject*>(0x10000u * n); }

// PortMsgBuild fills every field, so the sender tag is set and p3/p4 are zeroed, as the Build test
// below checks.
EngineMessage Msg(uint32_t code, GuiObject* target, uintptr_t p1, uintptr_t p2 = 0) {
  EngineMessage m;
  PortMsgBuild(&m, code, target, p1, p2);
  return m;
}

// Returns 1 when queued and 0 when refused. A nonzero unique still returns 1 when an equal code is
// already queued, even though nothing new is added.
uint16_t Post(uint32_t code, GuiObject* target, uintptr_t p1, uintptr_t p2 = 0,
              uint16_t unique = 0) {
  return PortMsgPost(Msg(code, target, p1, p2), unique);
}

// Takes messages with a zero timeout until the first refusal, so it returns exactly what was
// pending, oldest first.
std::vector<EngineMessage> Drain() {
  std::vector<EngineMessage> out;
  EngineMessage m;
  while (PortMsgGet(&m, 0) == 1) out.push_back(m);
  return out;
}

// Tests post a sequence number in p2, so comparing these lists checks both what survived and its
// order.
std::vector<uintptr_t> P2s(const std::vector<EngineMessage>& msgs) {
  std::vector<uintptr_t> out;
  for (const EngineMessage& m : msgs) out.push_back(m.p2);
  return out;
}

// A negative descriptor, which is what an unstarted queue reports, counts as not readable and is
// never polled. Tests use this to check that the event is set exactly while messages are pending.
bool EventReadable() {
  pollfd fd{};
  fd.fd = PortQueueEventFd();
  fd.events = POLLIN;
  return fd.fd >= 0 && poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

// Moves both ring indices on by posting and taking, so later posts wrap.
void MoveIndices(int count) {
  // Each pass posts one message and takes it again, so the ring stays empty while both indices
  // advance by count. With offset 45, for example, the sixth later post wraps to slot 0.
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(Post(MSG_NULL, nullptr, 0), 1);
    EngineMessage m;
    ASSERT_EQ(PortMsgGet(&m, 0), 1);
  }
}

// Counts entries in /proc/self/fd, skipping "." and "..". The descriptor opendir opens is counted
// on every call, so differences between two calls are still exact.
int OpenFdCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

using testsupport::kWallStart;

using QueueTest = testsupport::PortQueueFixture;

// Offset 37 places the full run of 50 across the wrap point, at slots 37..49 and then 0..36.
TEST_F(QueueTest, FullRingRefusesUntilOneIsTaken) {
  for (int offset : {0, 37}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    ASSERT_EQ(PortMsgQueueInit(), 1);
    MoveIndices(offset);
    // Drops the lines logged while setting up, so the count below sees only the overflow.
    log_.Clear();
    for (uintptr_t i = 0; i < PORT_QUEUE_SLOTS; ++i)
      ASSERT_EQ(Post(MSG_KEY_DOWN, nullptr, 0, i), 1);
    // Two refusals in a row; the log check below shows that one run of refusals logs only once.
    EXPECT_EQ(Post(MSG_KEY_DOWN, nullptr, 0, 100), 0);
    EXPECT_EQ(Post(MSG_KEY_DOWN, nullptr, 0, 101), 0);
    EXPECT_EQ(PortQueuePendingCount(), PORT_QUEUE_SLOTS);
    // Refused again and again, logged once.
    EXPECT_EQ(log_.CountContaining("queue full"), 1u);

    // Freeing one slot ends the run, so the next refusal (102) logs a second time.
    EngineMessage m;
    ASSERT_EQ(PortMsgGet(&m, 0), 1);
    EXPECT_EQ(m.p2, 0u);
    EXPECT_EQ(Post(MSG_KEY_DOWN, nullptr, 0, 50), 1);
    EXPECT_EQ(Post(MSG_KEY_DOWN, nullptr, 0, 102), 0);
    EXPECT_EQ(log_.CountContaining("queue full"), 2u);

    // Message 0 was taken and 50 filled its slot, so the order is 1..49 and then 50.
    std::vector<uintptr_t> expected;
    for (uintptr_t i = 1; i <= 50; ++i) expected.push_back(i);
    EXPECT_EQ(P2s(Drain()), expected);
    EXPECT_EQ(PortQueuePendingCount(), 0);
    EXPECT_FALSE(EventReadable());
  }
}

// Lookups must scan every live slot, including wrapped and completely full rings, and report the
// oldest match.
TEST_F(QueueTest, LookupsSeeEveryQueuedMessage) {
  struct Case {
    const char* name;
    int offset;
    int count;
  };
  const Case cases[] = {
      {"empty", 0, 0}, {"plain", 0, 20},          {"wrapped", 45, 10},
      {"full", 0, 50}, {"full, wrapped", 13, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PortMsgQueueInit(), 1);
    MoveIndices(c.offset);
    for (int i = 0; i < c.count; ++i) {
      // Codes 0x500..0x506 repeat every 7 posts, so code k first appears with p2 = k.
      ASSERT_EQ(Post(0x500u + static_cast<uint32_t>(i % 7), Obj(1), 0, static_cast<uintptr_t>(i)),
                1);
    }
    for (uint32_t k = 0; k < 7; ++k) {
      const bool queued = static_cast<int>(k) < c.count;
      EXPECT_EQ(PortMsgIsQueued(0x500u + k), queued ? 1 : 0) << "code " << k;
      EngineMessage found;
      // A sentinel that Find must overwrite on a hit and that stays unread on a miss.
      found.p2 = 999;
      ASSERT_EQ(PortMsgFind(0x500u + k, &found), queued ? 1 : 0);
      if (queued) {
        EXPECT_EQ(found.p2, k);  // the oldest one
        EXPECT_EQ(found.target, Obj(1));
      }
    }
    EXPECT_EQ(PortMsgIsQueued(0x600), 0);
    // Taking message 0 removes the oldest 0x500, so the next one with that code, message 7, must
    // answer.
    if (c.count > 7) {
      // The oldest of a code taken: the next one answers.
      EngineMessage m;
      ASSERT_EQ(PortMsgGet(&m, 0), 1);
      EngineMessage found;
      ASSERT_EQ(PortMsgFind(0x500, &found), 1);
      EXPECT_EQ(found.p2, 7u);
    }
  }
}

// With a unique flag, a post is skipped while the same code is queued. Plain posts always add a
// message.
TEST_F(QueueTest, UniquePostQueuesACodeOnce) {
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint16_t> uniques;  // one post per entry
    size_t queued;
  };
  const Case cases[] = {
      {"paint thrice", MSG_PAINT, {1, 1, 1}, 1},
      {"variables changed twice", MSG_VARIABLES_CHANGED, {1, 1}, 1},
      {"plain posts always queue", MSG_PAINT, {0, 0}, 2},
      {"unique after a plain one", MSG_PAINT, {0, 1}, 1},
      {"plain after a unique one", MSG_PAINT, {1, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PortMsgQueueInit(), 1);
    // A leading key-down keeps the tested code away from the read index, and the key-ups posted
    // between them keep duplicates from sitting next to each other.
    ASSERT_EQ(Post(MSG_KEY_DOWN, nullptr, 0, 1000), 1);
    for (size_t i = 0; i < c.uniques.size(); ++i) {
      EXPECT_EQ(Post(c.code, nullptr, 0, i, c.uniques[i]), 1);
      ASSERT_EQ(Post(MSG_KEY_UP, nullptr, 0, 2000 + i), 1);
    }
    size_t seen = 0;
    for (const EngineMessage& m : Drain()) {
      if (m.code != c.code) continue;
      if (seen == 0) {
        // A skipped duplicate leaves the queued message in place rather than replacing it, so the
        // first p2 (0) is the one seen.
        EXPECT_EQ(m.p2, 0u) << "the first one stays";
      }
      ++seen;
    }
    EXPECT_EQ(seen, c.queued);
  }
  // Once taken, a unique code queues again.
  ASSERT_EQ(Post(MSG_PAINT, nullptr, 0, 0, 1), 1);
  EXPECT_EQ(Drain().size(), 1u);
  ASSERT_EQ(Post(MSG_PAINT, nullptr, 0, 0, 1), 1);
  EXPECT_EQ(Drain().size(), 1u);
}

// A null out-pointer makes Get return 0 and leaves the message queued, as the pending count of 1
// shows.
TEST_F(QueueTest, GetTakesOnlyWhatIsQueued) {
  EngineMessage m;
  EXPECT_EQ(PortMsgGet(&m, 0), 0);
  EXPECT_FALSE(EventReadable());

  ASSERT_EQ(Post(MSG_CHAR, Obj(2), 'a', 7), 1);
  EXPECT_TRUE(EventReadable());
  EXPECT_EQ(PortMsgGet(nullptr, 0), 0);
  EXPECT_EQ(PortQueuePendingCount(), 1);
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.code, MSG_CHAR);
  EXPECT_EQ(m.sender, MSG_SENDER_TAG);
  EXPECT_EQ(m.target, Obj(2));
  EXPECT_EQ(m.p1, static_cast<uintptr_t>('a'));
  EXPECT_EQ(m.p2, 7u);
  EXPECT_FALSE(EventReadable());
  EXPECT_EQ(PortMsgGet(&m, 0), 0);
}

// Pre-set sender, p3 and p4 show that Build overwrites them. The 64-bit p1 and its complement
// check that full pointer-width values travel through the ring.
TEST_F(QueueTest, BuildFillsEveryFieldAndPointerSizedParametersSurvive) {
  EngineMessage m;
  m.sender = 1;
  m.p3 = 3;
  m.p4 = 4;
  const uintptr_t big = static_cast<uintptr_t>(0x123456789ABCDEF0ull);
  EXPECT_EQ(PortMsgBuild(&m, MSG_SCENARIO_EVENT, Obj(3), big, ~big), &m);
  EXPECT_EQ(m.sender, MSG_SENDER_TAG);
  EXPECT_EQ(m.p3, 0u);
  EXPECT_EQ(m.p4, 0u);
  EXPECT_EQ(PortMsgBuild(nullptr, MSG_PAINT, nullptr, 0, 0), nullptr);
  EXPECT_EQ(PortMsgFind(MSG_PAINT, nullptr), 0);

  ASSERT_EQ(PortMsgPost(m, 0), 1);
  EngineMessage out;
  ASSERT_EQ(PortMsgGet(&out, 0), 1);
  EXPECT_EQ(out.p1, big);
  EXPECT_EQ(out.p2, ~big);
  EXPECT_EQ(out.target, Obj(3));
}

// A quit request turns into an MSG_QUIT with a null target and zero parameters. It is delivered
// after what was already queued, and the pending flag clears once it is taken.
TEST_F(QueueTest, QuitRequestLandsBehindQueuedMessages) {
  ASSERT_EQ(Post(MSG_KEY_DOWN, nullptr, 0, 1), 1);
  ASSERT_EQ(Post(MSG_KEY_UP, nullptr, 0, 2), 1);
  desktop::RequestQuit();

  const std::vector<EngineMessage> got = Drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].p2, 1u);
  EXPECT_EQ(got[1].p2, 2u);
  EXPECT_EQ(got[2].code, MSG_QUIT);
  EXPECT_EQ(got[2].target, nullptr);
  EXPECT_EQ(got[2].p1, 0u);
  EXPECT_EQ(got[2].p2, 0u);
  EXPECT_FALSE(desktop::IsQuitPending());
}

// With all 50 slots taken the quit is not lost: it is delivered as the 51st message once draining
// makes room.
TEST_F(QueueTest, QuitRequestOnAFullRingWaitsForRoom) {
  for (uintptr_t i = 0; i < PORT_QUEUE_SLOTS; ++i) ASSERT_EQ(Post(MSG_KEY_DOWN, nullptr, 0, i), 1);
  desktop::RequestQuit();
  const std::vector<EngineMessage> got = Drain();
  ASSERT_EQ(got.size(), 51u);
  for (uintptr_t i = 0; i < PORT_QUEUE_SLOTS; ++i) EXPECT_EQ(got[i].code, MSG_KEY_DOWN);
  EXPECT_EQ(got.back().code, MSG_QUIT);
  EXPECT_FALSE(desktop::IsQuitPending());
}

// A zero-timeout Get still runs the window pump, so the message posted by the window callback is
// returned by this same call.
TEST_F(QueueTest, WindowMessagesArePumpedWhileWaiting) {
  // The pump runs without the queue lock, so a window procedure may post.
  desktop::PostWindowMessage(desktop::MessageKind::Input,
                             [] { Post(MSG_POINTER_DOWN, nullptr, 0, 0x00140010); });
  EngineMessage m;
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.code, MSG_POINTER_DOWN);
  EXPECT_EQ(m.p2, 0x00140010u);
}

// Messages i = 0.. cycle through these; the purged ones are marked.
struct Pattern {
  uint32_t code;
  uintptr_t target;
  uintptr_t p1;
  bool purged;
};

// A timer purge removes only MSG_TIMER messages aimed at Obj(1) whose number is 5. It leaves holes
// in place instead of compacting, and the survivors keep their order.
TEST_F(QueueTest, PurgeTimerRemovesOnlyThatTimersTicksAndKeepsOrder) {
  const Pattern pattern[] = {
      {MSG_TIMER, 1, 5, true},     {MSG_TIMER, 1, 6, false},      {MSG_TIMER, 2, 5, false},
      {MSG_KEY_DOWN, 1, 5, false}, {MSG_TIMER, 1, 0x10005, true},  // the number is p1's low 16 bits
  };
  struct Case {
    const char* name;
    int offset;
    int count;
    int shift;  // pattern entry of the first message
  };
  const Case cases[] = {
      {"plain", 0, 12, 0},
      {"wrapped", 45, 12, 0},
      {"full, oldest purged", 0, 50, 0},
      {"full, wrapped, oldest purged", 20, 50, 0},
      {"full, wrapped, oldest kept", 20, 50, 1},
      {"holes right behind the oldest", 0, 12, 3},
      {"full, holes right behind the oldest", 20, 50, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PortMsgQueueInit(), 1);
    MoveIndices(c.offset);
    std::vector<uintptr_t> kept;
    for (int i = 0; i < c.count; ++i) {
      // shift rotates the pattern, so shift 1 makes the oldest message a kept one and shift 3 puts
      // the holes just behind a kept oldest message.
      const Pattern& p = pattern[(i + c.shift) % 5];
      ASSERT_EQ(Post(p.code, Obj(p.target), p.p1, static_cast<uintptr_t>(i)), 1);
      if (!p.purged) kept.push_back(static_cast<uintptr_t>(i));
    }
    PortMsgPurgeTimer(Obj(1), 5);
    EXPECT_EQ(PortQueuePendingCount(), static_cast<int16_t>(kept.size()));
    // Every case keeps at least one message, so the event must still be set after the purge.
    EXPECT_TRUE(EventReadable());
    // Suppresses the "queue full" lines caused by the posts that are expected to be refused.
    testsupport::LogCapture quiet;
    // Holes are not refilled out of order: a new post fits only when the write index
    // reached a freed slot, and then comes out last.
    const bool room = c.count < PORT_QUEUE_SLOTS || pattern[c.shift].purged;
    EXPECT_EQ(Post(MSG_KEY_UP, nullptr, 0, 999), room ? 1 : 0);
    if (room) kept.push_back(999);
    // Take the oldest, then fill up: whatever fits comes out behind the rest.
    EngineMessage m;
    ASSERT_EQ(PortMsgGet(&m, 0), 1);
    EXPECT_EQ(m.p2, kept.front());
    kept.erase(kept.begin());
    // Posts until refused. Each accepted post must come out after every survivor, whatever slot it
    // landed in.
    for (uintptr_t extra = 1000; Post(MSG_KEY_UP, nullptr, 0, extra) == 1; ++extra) {
      kept.push_back(extra);
    }
    EXPECT_EQ(P2s(Drain()), kept);
    EXPECT_EQ(PortQueuePendingCount(), 0);
    EXPECT_FALSE(EventReadable());
  }
}

// Unlike the timer purge, a target purge makes every freed slot reusable, including holes a timer
// purge left earlier. The ring therefore refills to exactly 50 in order.
TEST_F(QueueTest, PurgeTargetKeepsOthersInOrderAndFreesTheirSlots) {
  struct Case {
    const char* name;
    int offset;
    int count;
    bool holes;  // a timer purge first leaves holes, one at the read index
  };
  const Case cases[] = {
      {"plain", 0, 10, false},
      {"wrapped", 45, 10, false},
      {"full", 0, 50, false},
      {"full, wrapped", 27, 50, false},
      {"full, with holes", 27, 50, true},
      {"wrapped, with holes", 45, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PortMsgQueueInit(), 1);
    MoveIndices(c.offset);
    std::vector<uintptr_t> kept;
    for (int i = 0; i < c.count; ++i) {
      // Targets cycle 1..3 and every fourth message is a timer with number 9, so the holes case
      // purges timers that sit among messages for other targets.
      const uintptr_t target = 1 + static_cast<uintptr_t>(i % 3);
      const bool timer = i % 4 == 0;
      ASSERT_EQ(Post(timer ? MSG_TIMER : MSG_KEY_DOWN, Obj(target), timer ? 9 : 0,
                     static_cast<uintptr_t>(i)),
                1);
      // Only Obj(1)'s timers go in the holes case. Obj(2)'s messages go in every case.
      const bool timerPurged = c.holes && timer && target == 1;
      if (target != 2 && !timerPurged) kept.push_back(static_cast<uintptr_t>(i));
    }
    if (c.holes) PortMsgPurgeTimer(Obj(1), 9);
    PortMsgPurgeTarget(Obj(2));
    EXPECT_EQ(PortQueuePendingCount(), static_cast<int16_t>(kept.size()));
    // Key-downs for targets 1 and 3 survive, so the code must still be found after the purge.
    EXPECT_EQ(PortMsgIsQueued(MSG_KEY_DOWN), 1);

    // Every freed slot takes a post again, and those come out after the survivors.
    const size_t survivors = kept.size();
    uintptr_t extra = 1000;
    {
      testsupport::LogCapture quiet;
      while (Post(MSG_KEY_UP, nullptr, 0, extra) == 1) kept.push_back(extra++);
    }
    // Survivors plus refills fill all 50 slots, proving that no freed slot stays unusable.
    EXPECT_EQ(kept.size(), static_cast<size_t>(PORT_QUEUE_SLOTS)) << survivors << " survived";
    EXPECT_EQ(P2s(Drain()), kept);
    EXPECT_FALSE(EventReadable());
  }
}

// Removing every message must clear the event and leave the ring accepting and returning new posts
// normally.
TEST_F(QueueTest, PurgeTargetOfTheOnlyTargetEmptiesTheRing) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Post(MSG_KEY_DOWN, Obj(4), 0, 0), 1);
  PortMsgPurgeTarget(Obj(4));
  EXPECT_EQ(PortQueuePendingCount(), 0);
  EXPECT_FALSE(EventReadable());
  EngineMessage m;
  EXPECT_EQ(PortMsgGet(&m, 0), 0);
  ASSERT_EQ(Post(MSG_KEY_UP, nullptr, 0, 8), 1);
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.p2, 8u);
}

// A forever-wait Get blocks until the post from the other thread, about 20 ms later, wakes it.
TEST_F(QueueTest, PostFromAnotherThreadWakesABlockedGet) {
  std::thread poster([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Post(MSG_SCENARIO_EVENT, Obj(5), 42);
  });
  EngineMessage m;
  EXPECT_EQ(PortMsgGet(&m, PORT_WAIT_FOREVER), 1);
  poster.join();
  EXPECT_EQ(m.code, MSG_SCENARIO_EVENT);
  EXPECT_EQ(m.p1, 42u);
}

// 1200 posts cannot fit in 50 slots, so the posters are refused and yield while the main thread
// drains. Order is checked per poster, not across posters.
TEST_F(QueueTest, ConcurrentPostersLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr uintptr_t kEach = 300;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      for (uintptr_t i = 0; i < kEach;) {
        if (Post(MSG_KEY_DOWN, Obj(static_cast<uintptr_t>(t) + 1), 0, i) == 1) {
          ++i;
        } else {
          desktop::YieldTimeSlice();
        }
      }
    });
  }
  std::vector<uintptr_t> next(kThreads, 0);
  size_t total = 0;
  // Stops after 100 consecutive empty 100 ms waits, so a lost message fails the count instead of
  // hanging.
  int idle = 0;
  while (total < kThreads * kEach && idle < 100) {
    EngineMessage m;
    if (PortMsgGet(&m, 100) == 0) {
      ++idle;
      continue;
    }
    // Obj(n) is n * 0x10000 and poster t uses Obj(t + 1), so this recovers t.
    const size_t t = reinterpret_cast<uintptr_t>(m.target) / 0x10000u - 1;
    ASSERT_LT(t, next.size());
    EXPECT_EQ(m.p2, next[t]++);
    ++total;
  }
  for (std::thread& p : posters) p.join();
  EXPECT_EQ(total, kThreads * kEach);
  EXPECT_EQ(PortQueuePendingCount(), 0);
}

// A zero-timeout lock attempt returns 0 while the lock is held, even by the same thread. Another
// thread may still release it.
TEST_F(QueueTest, QueueLockMayBeReleasedByAnotherThread) {
  ASSERT_EQ(PortQueueLock(0), 1);
  EXPECT_EQ(PortQueueLock(0), 0);  // not recursive
  std::thread other([] { PortQueueUnlock(); });
  other.join();
  ASSERT_EQ(PortQueueLock(0), 1);
  PortQueueUnlock();
}

// Before init, every call answers 0 (or -1 for the descriptor) and purges do nothing, even with
// null targets.
TEST(QueueLifecycle, NotStartedQueueAnswersNothing) {
  testsupport::LogCapture log;
  PortMsgQueueTerm();
  PortMsgQueueTerm();  // twice: harmless
  EngineMessage m;
  EXPECT_EQ(PortMsgPost(Msg(MSG_PAINT, nullptr, 0), 0), 0);
  EXPECT_EQ(PortMsgGet(&m, PORT_WAIT_FOREVER), 0);
  EXPECT_EQ(PortWaitAndPump(0), 0);
  EXPECT_EQ(PortMsgIsQueued(MSG_PAINT), 0);
  EXPECT_EQ(PortMsgFind(MSG_PAINT, &m), 0);
  PortMsgPurgeTarget(nullptr);
  PortMsgPurgeTimer(nullptr, 1);
  EXPECT_EQ(PortQueueLock(0), 0);
  EXPECT_EQ(PortQueueEventFd(), -1);
  EXPECT_EQ(PortQueuePendingCount(), 0);
}

// Init, term and re-init must not leak descriptors, messages or timers, and must restart the ring
// indices.
TEST(QueueLifecycle, RestartLeavesACleanQueueAndNoTimers) {
  ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
  desktop::ClockUseVirtual(kWallStart);
  const int fds = OpenFdCount();

  ASSERT_EQ(PortMsgQueueInit(), 1);
  // Calling init again without Term leaves only one extra descriptor open.
  ASSERT_EQ(PortMsgQueueInit(), 1);  // twice without Term: the old event is closed
  EXPECT_EQ(OpenFdCount(), fds + 1);
  // Moving the indices first makes the later full-ring check show that re-init resets them.
  MoveIndices(17);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Post(MSG_KEY_DOWN, Obj(1), 0, 0), 1);
  ASSERT_EQ(PortTimerStart(Obj(1), 3, 10), 1);
  // Term closes the event, discards the 9 pending posts and stops the running timer.
  PortMsgQueueTerm();
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_EQ(PortQueueEventFd(), -1);
  EXPECT_EQ(PortQueuePendingCount(), 0);
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 3), -1);
  {
    testsupport::LogCapture quiet;
    EXPECT_EQ(Post(MSG_KEY_DOWN, nullptr, 0), 0);
  }

  ASSERT_EQ(PortMsgQueueInit(), 1);
  EXPECT_EQ(PortQueuePendingCount(), 0);
  EXPECT_FALSE(EventReadable());
  EngineMessage m;
  EXPECT_EQ(PortMsgGet(&m, 0), 0);
  EXPECT_EQ(PortTimerSlotOf(Obj(1), 3), -1);
  // Advancing the virtual clock and ticking queues nothing, so the timer started before Term did
  // not survive.
  desktop::ClockAdvance(100);
  PortTimerTick();
  EXPECT_EQ(PortQueuePendingCount(), 0);
  // Indices start over: exactly 50 fit and come out in order.
  for (uintptr_t i = 0; i < PORT_QUEUE_SLOTS; ++i) ASSERT_EQ(Post(MSG_KEY_UP, nullptr, 0, i), 1);
  {
    testsupport::LogCapture quiet;
    EXPECT_EQ(Post(MSG_KEY_UP, nullptr, 0, 50), 0);
  }
  const std::vector<EngineMessage> got = Drain();
  ASSERT_EQ(got.size(), 50u);
  for (uintptr_t i = 0; i < PORT_QUEUE_SLOTS; ++i) EXPECT_EQ(got[i].p2, i);

  PortMsgQueueTerm();
  desktop::Shutdown();
  desktop::ClockUseReal();
}

}  // namespace
