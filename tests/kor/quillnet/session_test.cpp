/*
 * Tests the session manager's lifecycle: sessions are opened, committed into the table, held by
 * one caller, released, removed, and swept when they expire. Expiry runs on a virtual clock that
 * the tests move by hand, and the runtime is configured with SessionTimeout=2. From the tests, a
 * session is still present 1000 ms after its last commit and gone by 3000 ms. Classes with a
 * counting destructor let tests see when a session really drops its kept instances. The interface
 * registry tests at the end check how ending an object's sessions ties in with unregistering its
 * methods.
 */
#include <gtest/gtest.h>

#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni_server.h"
#include "tests/kor/quillnet/serving_peer.h"

namespace {

using namespace servingtest;

// Counts destruct calls from both tracked classes. SetUp resets it, so each test counts from zero.
std::atomic<int32_t> gDestroyed{0};

void CountDestroyed(KorObject* /*object*/) { ++gDestroyed; }

// Derives from KorObjectClass and keeps the default constructor, but routes destruction through
// CountDestroyed. Only the flags differ between the two globals below.
KorClass MakeTrackedClass(const char* name, uint32_t flags) {
  KorClass klass;
  klass.name = name;
  klass.flags = flags;
  klass.construct = KorObjectConstruct;
  klass.destruct = CountDestroyed;
  klass.parent = KorObjectClass();
  return klass;
}

KorClass gTracked = MakeTrackedClass("Tracked", 0);
// The KOR_CLASS_STATIC variant shows that a session does not keep instances of such a class.
KorClass gTrackedStatic = MakeTrackedClass("TrackedStatic", KOR_CLASS_STATIC);

// The sweeper runs on the layer clock: the tests move it and wait for the timer thread.
class SessionTest : public ServingFixture {
 protected:
  // The clock is made virtual before the runtime starts, so the sweeper's timer reads virtual time
  // from the start. The counter is reset after the base SetUp.
  void SetUp() override {
    ServingFixture::SetUp();
    gDestroyed = 0;
    KorClockUseVirtual(5000000);
    StartRuntime("SessionTimeout=2\n");
    ASSERT_EQ(KorSessionManagerStart(), KOR_OK);
  }
  // The real clock is restored only after the base teardown has stopped the runtime that reads it.
  void TearDown() override {
    ServingFixture::TearDown();
    KorClockUseReal();
  }

  // Moves the clock and lets the sweeper do what became due.
  static void Advance(uint64_t ms) {
    // An ASSERT failure here returns only from this helper, but gtest still marks the test as
    // failed.
    KorClockAdvance(ms);
    ASSERT_TRUE(KorClockWaitIdle(1, 30000));
  }

  // Uses EXPECT because gtest ASSERTs cannot be used in a function that returns a value. The
  // returned session is committed and still held, so the caller must release it.
  static KorSession* OpenNew() {
    KorSession* session = nullptr;
    EXPECT_EQ(KorSessionOpen(KOR_SESSION_NONE, true, nullptr, nullptr, &session), KOR_OK);
    EXPECT_EQ(KorSessionCommit(session), KOR_OK);
    return session;
  }
};

// Trace: the commit is at t=0. At t=1000 the session is still found; at t=3000 it is past its 2 s
// timeout and swept. After that, an open that may not create a session returns KOR_ERR_SESSION.
TEST_F(SessionTest, UnusedSessionExpiresAfterItsTimeout) {
  KorSession* session = OpenNew();
  ASSERT_NE(session, nullptr);
  const uint32_t id = session->id;
  EXPECT_NE(id, KOR_SESSION_NONE);
  KorSessionRelease(session);
  Advance(1000);
  EXPECT_NE(KorSessionFind(id, 0), nullptr);
  Advance(2000);
  EXPECT_EQ(KorSessionFind(id, 0), nullptr);
  KorSession* again = nullptr;
  EXPECT_EQ(KorSessionOpen(id, false, nullptr, nullptr, &again), KOR_ERR_SESSION);
}

std::atomic<uint32_t> gExpired{0};

TEST_F(SessionTest, ExpiryHookHearsOfEveryExpiringSession) {
  gExpired = 0;
  // The hook keeps the last id it hears. It is cleared before the check so later tests do not call
  // a hook bound to this test.
  KorSessionSetExpiryHook([](uint32_t id) { gExpired = id; });
  KorSession* session = OpenNew();
  const uint32_t id = session->id;
  KorSessionRelease(session);
  Advance(3000);
  KorSessionSetExpiryHook(nullptr);
  EXPECT_EQ(gExpired.load(), id);
}

// A held session's timeout has passed at t=3000, but it stays in the table. The first sweep after
// the release, 1000 ms later, removes it.
TEST_F(SessionTest, SessionInUseOutlivesItsExpiryUntilReleased) {
  KorSession* session = OpenNew();
  const uint32_t id = session->id;
  Advance(3000);
  EXPECT_NE(KorSessionFind(id, 0), nullptr);
  KorSessionRelease(session);
  Advance(1000);
  EXPECT_EQ(KorSessionFind(id, 0), nullptr);
}

// A request for a session another agent holds waits for it only when it is that request's
// retry or its caller's next request (which may come on a new connection as soon as the
// reply is out, while the agent that sent it still holds the session); any other sequence
// is refused at once. A waiting one is let in by the release.
TEST_F(SessionTest, OnlyARetryOrTheCallersNextRequestWaitsForABusySession) {
  // running is the sequence number the holder opened with; asked is the sequence number of the
  // waiting request.
  struct Row {
    uint32_t running;
    uint32_t asked;
    bool waits;
  };
  // From the rows: with 5 running, 5 (a retry) and 6 (the next request) wait, while 7, 4 and
  // 0xFFFFFFFF are refused. The sequence steps from 0x7FFFFFFE to 0x7FFFFFFF and from 0x7FFFFFFF
  // to 0, while 0x80000000 counts as neither.
  const Row rows[] = {
      {5, 5, true},          {5, 6, true},   {5, 7, false},  {5, 4, false},
      {5, 0xFFFFFFFFu, false}, {0x7FFFFFFEu, 0x7FFFFFFFu, true},
      {0x7FFFFFFFu, 0, true},  {0x7FFFFFFFu, 0x80000000u, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.running) + " then " + std::to_string(row.asked));
    KorSession* session = OpenNew();
    const uint32_t id = session->id;
    KorSessionRelease(session);
    KorSession* held = nullptr;
    // Holds the session under row.running, so every wait in this row is judged against that
    // number.
    ASSERT_EQ(KorSessionOpen(id, false, nullptr, nullptr, &held, row.running), KOR_OK);
    if (!row.waits) {
      // A refusal must return at once; if it waited, the 60000 timeout would stall the test
      // instead.
      EXPECT_FALSE(KorSessionWaitRetried(id, row.asked, 60000));
      KorSessionRelease(held);
    } else {
      // The waiter's answer is true whenever the release comes: before its call or during it.
      std::atomic<bool> calling{false};
      bool answered = false;
      std::thread waiter([&] {
        calling = true;
        answered = KorSessionWaitRetried(id, row.asked, 60000);
      });
      while (!calling) std::this_thread::yield();
      // The short sleep makes it likely the release lands while the waiter is blocked, not before
      // its call.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      KorSessionRelease(held);
      waiter.join();
      EXPECT_TRUE(answered);
    }
    // Removing each row's session leaves the table empty for the next row.
    EXPECT_EQ(KorSessionRemove(id), KOR_OK);
  }
}

// A new session is the request's own until the request proved itself: nobody finds it, the
// table does not count it, and giving it up leaves nothing behind.
TEST_F(SessionTest, NewSessionEntersTheTableOnlyWhenCommitted) {
  // An uncommitted session has no id and is not counted. Releasing it without a commit discards
  // it.
  KorSession* refused = nullptr;
  ASSERT_EQ(KorSessionOpen(KOR_SESSION_NONE, true, nullptr, nullptr, &refused), KOR_OK);
  EXPECT_EQ(refused->id, KOR_SESSION_NONE);
  EXPECT_EQ(KorSessionCount(), 0);
  KorSessionRelease(refused);
  EXPECT_EQ(KorSessionCount(), 0);
  KorSession* kept = nullptr;
  ASSERT_EQ(KorSessionOpen(KOR_SESSION_NONE, true, nullptr, nullptr, &kept), KOR_OK);
  ASSERT_EQ(KorSessionCommit(kept), KOR_OK);
  EXPECT_NE(kept->id, KOR_SESSION_NONE);
  EXPECT_EQ(KorSessionCount(), 1);
  EXPECT_EQ(KorSessionFind(kept->id, 0), kept);
  KorSessionRelease(kept);
}

// Opening a known session does not prolong it: only a commit does.
TEST_F(SessionTest, OnlyACommitRenewsTheExpiry) {
  // Trace: commit at t=0, then an uncommitted reopen at t=1500. The expiry is still t=2000, so the
  // session is gone at t=2500. The second session is committed again at t=1500, which moves its
  // expiry to t=3500, so it survives t=2500.
  KorSession* session = OpenNew();
  const uint32_t id = session->id;
  KorSessionRelease(session);
  Advance(1500);
  KorSession* again = nullptr;
  ASSERT_EQ(KorSessionOpen(id, false, nullptr, nullptr, &again), KOR_OK);
  KorSessionRelease(again);  // refused: no commit
  Advance(1000);
  EXPECT_EQ(KorSessionFind(id, 0), nullptr);
  KorSession* kept = OpenNew();
  const uint32_t keptId = kept->id;
  KorSessionRelease(kept);
  Advance(1500);
  ASSERT_EQ(KorSessionOpen(keptId, false, nullptr, nullptr, &again), KOR_OK);
  ASSERT_EQ(KorSessionCommit(again), KOR_OK);
  KorSessionRelease(again);
  Advance(1000);
  EXPECT_NE(KorSessionFind(keptId, 0), nullptr);
}

TEST_F(SessionTest, OpenFindsMarksAndRefusesBusySessions) {
  KorSession* session = OpenNew();
  const uint32_t id = session->id;
  KorSession* other = nullptr;
  // While the session is held, allowing creation does not yield a fresh session; the open reports
  // KOR_ERR_BUSY instead.
  EXPECT_EQ(KorSessionOpen(id, true, nullptr, nullptr, &other), KOR_ERR_BUSY);
  EXPECT_TRUE(KorSessionInProgress(id));
  EXPECT_EQ(KorSessionRemove(id), KOR_ERR_BUSY);
  KorSessionRelease(session);
  EXPECT_FALSE(KorSessionInProgress(id));
  EXPECT_EQ(KorSessionOpen(id, false, nullptr, nullptr, &other), KOR_OK);
  EXPECT_EQ(other, session);
  KorSessionRelease(other);
  EXPECT_EQ(KorSessionRemove(id), KOR_OK);
  // Removing an id that is not in the table is not an error.
  EXPECT_EQ(KorSessionRemove(id), KOR_OK);  // unknown: nothing to do
}

TEST_F(SessionTest, UnknownIdGetsAFreshIdOnlyWhenCreationIsAllowed) {
  testsupport::LogCapture log;
  KorSession* session = nullptr;
  // Each outcome must be logged exactly once.
  EXPECT_EQ(KorSessionOpen(0x0BADF00D, false, nullptr, nullptr, &session), KOR_ERR_SESSION);
  EXPECT_EQ(log.CountContaining("Session not found. - 0x0BADF00D"), 1u);
  ASSERT_EQ(KorSessionOpen(0x0BADF00D, true, nullptr, nullptr, &session), KOR_OK);
  ASSERT_EQ(KorSessionCommit(session), KOR_OK);
  // The unknown id is not reused; a fresh id is handed out instead.
  EXPECT_NE(session->id, 0x0BADF00Du);
  EXPECT_EQ(log.CountContaining("Previous session 0x0BADF00D not found. Creating new session."),
            1u);
  KorSessionRelease(session);
}

TEST_F(SessionTest, IdentityComesFromTheItemElseTheDefault) {
  const Identity caller = IdentityOf("alice", "staff");
  const Identity fallback = IdentityOf("guihost", "display");
  KorSession* named = nullptr;
  ASSERT_EQ(KorSessionOpen(KOR_SESSION_NONE, true, caller.user, caller.group, &named), KOR_OK);
  ASSERT_EQ(KorSessionCommit(named), KOR_OK);
  // Identity hashes are compared over KOR_KEY_HASH_SIZE bytes. The session without an item gets
  // the fallback identity.
  EXPECT_EQ(0, std::memcmp(named->userHash, caller.user, KOR_KEY_HASH_SIZE));
  EXPECT_EQ(0, std::memcmp(named->groupHash, caller.group, KOR_KEY_HASH_SIZE));
  KorSession* plain = OpenNew();
  EXPECT_EQ(0, std::memcmp(plain->userHash, fallback.user, KOR_KEY_HASH_SIZE));
  EXPECT_EQ(0, std::memcmp(plain->groupHash, fallback.group, KOR_KEY_HASH_SIZE));
  KorSessionRelease(named);
  KorSessionRelease(plain);
}

TEST_F(SessionTest, RemovalReleasesPerSessionInstancesButNotStaticOnes) {
  registerClass(&gTracked);
  registerClass(&gTrackedStatic);
  KorSession* session = OpenNew();
  KorObject* own = KorNewInstance(&gTracked, "own", {});
  ASSERT_EQ(KorSessionKeepInstance(session, "own", own), KOR_OK);
  KorObject* shared = KorNewInstance(&gTrackedStatic, "shared", {});
  ASSERT_EQ(KorSessionKeepInstance(session, "shared", shared), KOR_OK);
  EXPECT_EQ(KorSessionGetInstance(session, "own"), own);
  // The instance of the static class is not kept, so the test releases it itself. Removing the
  // session destroys only the per-session instance.
  EXPECT_EQ(KorSessionGetInstance(session, "shared"), nullptr);
  KorSessionRelease(session);
  EXPECT_EQ(KorSessionRemove(session->id), KOR_OK);
  EXPECT_EQ(gDestroyed.load(), 1);
  KorObjectRelease(shared);
}

TEST_F(SessionTest, EndingAnObjectMakesBusySessionsZombiesThatGoAfterTheirCall) {
  registerClass(&gTracked);
  KorSession* busy = OpenNew();
  KorSession* idle = OpenNew();
  ASSERT_EQ(KorSessionKeepInstance(busy, "obj", KorNewInstance(&gTracked, "obj", {})), KOR_OK);
  ASSERT_EQ(KorSessionKeepInstance(idle, "obj", KorNewInstance(&gTracked, "obj", {})), KOR_OK);
  KorSessionRelease(idle);
  // KOR_ERR_BUSY reports that the busy session could only be made a zombie. Both sessions leave
  // the table at once, but only the idle one's instance is destroyed right away.
  EXPECT_EQ(KorSessionEndObject("obj"), KOR_ERR_BUSY);
  EXPECT_EQ(KorSessionCount(), 0);
  EXPECT_EQ(gDestroyed.load(), 1);  // the idle one at once
  Advance(1000);
  EXPECT_EQ(gDestroyed.load(), 1);  // still in its call
  KorSessionRelease(busy);
  // Only the first sweep after the release destroys the zombie's instance.
  Advance(1000);
  EXPECT_EQ(gDestroyed.load(), 2);
}

TEST_F(SessionTest, UnregisteringTheLastMethodEndsTheObjectsSessions) {
  registerClass(&gTracked);
  ASSERT_EQ(KorInterfaceRegister("obj", &kPing), KOR_OK);
  ASSERT_EQ(KorInterfaceRegister("obj", &kCount), KOR_OK);
  KorSession* busy = OpenNew();
  ASSERT_EQ(KorSessionKeepInstance(busy, "obj", KorNewInstance(&gTracked, "obj", {})), KOR_OK);
  // Dropping one of the object's two methods leaves its sessions alone. Dropping the last one ends
  // them, which reports KOR_ERR_BUSY for the held one, yet the method is gone anyway.
  EXPECT_EQ(KorInterfaceUnregister("obj", &kPing), KOR_OK);
  EXPECT_EQ(KorSessionCount(), 1);
  EXPECT_EQ(KorInterfaceUnregister("obj", &kCount), KOR_ERR_BUSY);
  EXPECT_EQ(KorInterfaceFind("obj", "count"), nullptr);
  KorSessionRelease(busy);
  Advance(1000);
  EXPECT_EQ(gDestroyed.load(), 1);
}

TEST_F(SessionTest, ClearOthersWaitsForBusyOnesAndKeepsTheCaller) {
  KorSession* keep = OpenNew();
  KorSession* busy = OpenNew();
  KorSession* idle = OpenNew();
  KorSessionRelease(idle);
  // While another session is busy, the call removes nothing; all three sessions remain. Once it is
  // released, every session except the caller's is cleared.
  EXPECT_EQ(KorSessionClearOthers(keep->id, 0), KOR_ERR_BUSY);
  EXPECT_EQ(KorSessionCount(), 3);
  KorSessionRelease(busy);
  EXPECT_EQ(KorSessionClearOthers(keep->id, 0), KOR_OK);
  EXPECT_EQ(KorSessionCount(), 1);
  EXPECT_NE(KorSessionFind(keep->id, 0), nullptr);
  KorSessionRelease(keep);
}

// ---- Interface registry. ----

TEST_F(SessionTest, RegistryKeepsTheFirstRecordOfAMethod) {
  // A second record under the same method name is accepted but ignored. Object names of 255
  // characters are accepted and 256 refused. Unregistering from an unknown object returns KOR_OK.
  const KorMethod other{"ping", CountSkeleton, kNoTypes, kResultOnly, KOR_METHOD_ORDINARY};
  ASSERT_EQ(KorInterfaceRegister("obj", &kPing), KOR_OK);
  ASSERT_EQ(KorInterfaceRegister("obj", &other), KOR_OK);
  EXPECT_EQ(KorInterfaceFind("obj", "ping"), &kPing);
  EXPECT_EQ(KorInterfaceRegister(nullptr, &kPing), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorInterfaceRegister(std::string(256, 'x').c_str(), &kPing), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorInterfaceRegister(std::string(255, 'x').c_str(), &kPing), KOR_OK);
  EXPECT_EQ(KorInterfaceUnregister("nobody", &kPing), KOR_OK);
}

}  // namespace
