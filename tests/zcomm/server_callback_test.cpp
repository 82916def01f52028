// The server's run state and its event notifications: the state check, the table of
// callbacks, and the notification thread that runs only while an asynchronous entry is set.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/platform/kor_platform.h"
#include "remote/format/zcomm_callback.h"
#include "remote/server/zcomm_callback_server.h"
#include "remote/server/zcomm_server_state.h"
#include "remote/server/zconn_clnt.h"
#include "tests/support/wait_until.h"
#include "tests/zcomm/client_lists_fixture.h"

namespace {

// What the asynchronous entries received, and a way to wait for it or to hold them.
struct Received {
  // The mutex guards every other field, and changed is signalled on each change so any waiter
  // rechecks its condition.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  bool hold = false;  // entries wait while set
  int entered = 0;

  // An entry is counted and announced before it blocks on hold, and its text is added only after
  // release. A held entry therefore shows in entered but not yet in calls.
  void Add(const std::string& call) {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [this] { return !hold; });
    calls.push_back(call);
    changed.notify_all();
  }
  // Waits with no timeout, so a call that never arrives hangs the test instead of failing it.
  void WaitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return calls.size() >= n; });
  }
  void WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered >= n; });
  }
  // Clearing hold under the lock and notifying wakes every entry blocked in Add.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

// The entries are plain functions that cannot capture, so they reach the current test's Received
// through this pointer. SetUp sets it and TearDown clears it.
Received* g_received = nullptr;

void OnStatus(const char* name, uint8_t value) {
  g_received->Add("status " + std::string(name) + " " + std::to_string(value));
}
// Of extra only null or not is recorded, so the expected strings stay fixed.
void OnError(const char* name, int32_t code, int32_t detail, void* extra) {
  g_received->Add("error " + std::string(name) + " " + std::to_string(code) + " " +
                  std::to_string(detail) + (extra == nullptr ? " null" : " extra"));
}
void OnValue(uint32_t value) { g_received->Add("value " + std::to_string(value)); }

class ServerCallback : public zcommtest::ClientListsFixture {
 protected:
  void SetUp() override {
    ClientListsFixture::SetUp();
    g_received = &received_;
  }
  // Each test must leave the callback thread stopped once the fixture's own teardown has run.
  void TearDown() override {
    ClientListsFixture::TearDown();
    EXPECT_FALSE(ZCommCallbackThreadRunning());
    g_received = nullptr;
  }
  // A refused post leaves the record with the caller, so it is freed here. The result is returned
  // unchanged: 0 when accepted, -1 when refused.
  static int32_t PostError(int32_t code, const char* name) {
    ZCommCallbackRecord* record = ZCommNewCallback(ZCOMM_CALLBACK_ERROR, name);
    record->code = code;
    const int32_t result = ZCommPostCallback(record);
    if (result != 0) ZCommFreeCallback(record);
    return result;
  }
  Received received_;
};

// Expected check result for each state: not initialized gives -9, initialized gives 0, finalized
// gives -11.
TEST(ServerState, CheckAnswersByState) {
  struct Row {
    uint32_t state;
    int32_t result;
  };
  const Row rows[] = {{ZCOMM_SERVER_NOT_INITIALIZED, -9},
                      {ZCOMM_SERVER_INITIALIZED, 0},
                      {ZCOMM_SERVER_FINALIZED, -11}};
  for (const Row& row : rows) {
    ZCommServerStateSetForTesting(row.state);
    EXPECT_EQ(ZCommServerStateCheck(), row.result) << row.state;
  }
  // Restores the not initialized state so later tests do not inherit finalized.
  ZCommServerStateSetForTesting(ZCOMM_SERVER_NOT_INITIALIZED);
}

TEST(ServerState, ACheckDuringAStartWaitsForItsOutcome) {
  KorClockUseVirtual(0);
  ZCommServerStateSetForTesting(ZCOMM_SERVER_NOT_INITIALIZED);
  ASSERT_EQ(ZCommServerStateCreateMutex(), 0);
  ASSERT_TRUE(ZCommServerStateLock());
  // Starts at 1, which the check never returns here, so a check that did not run fails the
  // expectation.
  int32_t seen = 1;
  std::thread check([&] { seen = ZCommServerStateCheck(); });
  // The check is blocked in the state mutex while the "start" runs.
  EXPECT_TRUE(KorClockWaitIdle(1, 30000));
  // The state changes while the lock is held, so the waiting check answers 0 only after the
  // unlock.
  ZCommServerStateSet(ZCOMM_SERVER_INITIALIZED);
  ASSERT_TRUE(ZCommServerStateUnlock());
  check.join();
  EXPECT_EQ(seen, 0);

  // A failed start destroys the mutex while it holds it; a waiting check still answers.
  ASSERT_TRUE(ZCommServerStateLock());
  ZCommServerStateSet(ZCOMM_SERVER_NOT_INITIALIZED);
  std::thread check2([&] { seen = ZCommServerStateCheck(); });
  EXPECT_TRUE(KorClockWaitIdle(1, 30000));
  // The mutex is destroyed while still held; the blocked check must still return, and it reports
  // -9.
  ZCommDeleteStatusMutexServer();
  check2.join();
  EXPECT_EQ(seen, -9);
  // Once the mutex is gone, locking fails and the check keeps answering -9.
  EXPECT_FALSE(ZCommServerStateLock());
  EXPECT_EQ(ZCommServerStateCheck(), -9);
  KorClockUseReal();
}

// The state is checked before the table: -9 and -11 come back without starting a thread, and a
// null table is -4 only once initialized.
TEST_F(ServerCallback, RegisterChecksTheServerState) {
  ZCommCallbackTable table;
  table.error = OnError;
  ZCommServerStateSetForTesting(ZCOMM_SERVER_NOT_INITIALIZED);
  EXPECT_EQ(ZCommRegisterCallbackServer(&table), -9);
  ZCommServerStateSetForTesting(ZCOMM_SERVER_FINALIZED);
  EXPECT_EQ(ZCommRegisterCallbackServer(&table), -11);
  EXPECT_FALSE(ZCommCallbackThreadRunning());
  ZCommServerStateSetForTesting(ZCOMM_SERVER_INITIALIZED);
  EXPECT_EQ(ZCommRegisterCallbackServer(nullptr), -4);
}

TEST_F(ServerCallback, WithoutAsynchronousEntriesNoThreadRunsAndPostsAreRefused) {
  ZCommCallbackTable table;
  // Only synchronous entries are set, so registration succeeds but starts no thread.
  table.remoteAccessStarted = [](const char*) { return 0; };
  table.mayOperate = [](const char*, uint8_t) { return true; };
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  EXPECT_FALSE(ZCommCallbackThreadRunning());
  EXPECT_EQ(PostError(-3, "a"), -1);
  // The lists' posters free what is refused (the leak checker sees the rest).
  Enter("a");
  // Without a thread the error poster drops its record and returns nothing, while mayOperate is
  // still asked directly.
  EXPECT_EQ(ZConnClntStopRemoteAccess("a"), 0);
  ZCommPostErrorCallback(-3, "a");
  EXPECT_TRUE(ZCommAskOperationCallback("a", 1));
}

TEST_F(ServerCallback, AnErrorEntryStartsTheThreadThatDeliversPostedErrors) {
  ZCommCallbackTable table;
  table.error = OnError;
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  EXPECT_TRUE(ZCommCallbackThreadRunning());
  ZCommPostErrorCallback(-39, "client-1");
  ASSERT_EQ(PostError(-3, "client-2"), 0);
  // Kinds whose entry is empty, and unknown kinds, are refused.
  ZCommCallbackRecord* status = ZCommNewCallback(ZCOMM_CALLBACK_CLIENT_STATUS, "a");
  EXPECT_EQ(ZCommPostCallback(status), -1);
  ZCommFreeCallback(status);
  ZCommCallbackRecord* other = ZCommNewCallback(7, nullptr);
  EXPECT_EQ(ZCommPostCallback(other), -1);
  EXPECT_EQ(ZCommDispatchCallback(other), -1);
  ZCommFreeCallback(other);
  // ZCommPostErrorCallback posts detail 0 and no extra, and delivery keeps posting order.
  received_.WaitCalls(2);
  std::lock_guard<std::mutex> lock(received_.mutex);
  EXPECT_EQ(received_.calls,
            (std::vector<std::string>{"error client-1 -39 0 null", "error client-2 -3 0 null"}));
}

TEST_F(ServerCallback, EveryKindReachesItsEntryInPostingOrder) {
  ZCommCallbackTable table;
  table.clientStatus = OnStatus;
  table.error = OnError;
  table.value = OnValue;
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  // A client that ends its session is reported with status 0.
  Enter("a");
  ASSERT_EQ(ZConnClntStopRemoteAccess("a"), 0);
  ZCommCallbackRecord* value = ZCommNewCallback(ZCOMM_CALLBACK_VALUE, nullptr);
  value->value = 77;
  ASSERT_EQ(ZCommPostCallback(value), 0);
  ZCommCallbackRecord* error = ZCommNewCallback(ZCOMM_CALLBACK_ERROR, "b");
  error->code = -5;
  error->detail = 3;
  error->extra = KorMalloc(nullptr, 16);  // owned by the record, freed after the call
  ASSERT_EQ(ZCommPostCallback(error), 0);
  received_.WaitCalls(3);
  std::lock_guard<std::mutex> lock(received_.mutex);
  EXPECT_EQ(received_.calls,
            (std::vector<std::string>{"status a 0", "value 77", "error b -5 3 extra"}));
}

TEST_F(ServerCallback, RegisteringWithoutAsynchronousEntriesStopsTheThreadAndDropsTheQueue) {
  ZCommCallbackTable table;
  table.error = OnError;
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  ASSERT_TRUE(ZCommCallbackThreadRunning());
  // The first error is held inside its entry; two more wait in the queue.
  received_.hold = true;
  ASSERT_EQ(PostError(-1, "first"), 0);
  received_.WaitEntered(1);
  ASSERT_EQ(PostError(-2, "second"), 0);
  ASSERT_EQ(PostError(-3, "third"), 0);

  ZCommCallbackTable none;
  int32_t registered = 1;
  // Registration runs on its own thread because it does not return while the entry is held; the
  // join after Release shows this.
  std::thread stopper([&] { registered = ZCommRegisterCallbackServer(&none); });
  // Once the stop has begun the queue takes nothing more; then the held entry returns.
  EXPECT_TRUE(testsupport::WaitUntil([] { return !ZCommCallbackThreadRunning(); },
                                     std::chrono::minutes(1), std::chrono::milliseconds(1)));
  // The thread already reports stopped before the held entry returns, and a post made then is
  // refused.
  EXPECT_EQ(PostError(-4, "late"), -1);
  received_.Release();
  stopper.join();
  EXPECT_EQ(registered, 0);
  EXPECT_FALSE(ZCommCallbackThreadRunning());
  std::lock_guard<std::mutex> lock(received_.mutex);
  // Only the held entry completes; second and third are dropped with the queue and never
  // delivered.
  EXPECT_EQ(received_.calls, std::vector<std::string>{"error first -1 0 null"});
}

TEST_F(ServerCallback, RegisteringAgainKeepsOneThreadAndFinalizeStopsIt) {
  ZCommCallbackTable table;
  table.value = OnValue;
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  // The second registration adds the error entry, and the later error reaches OnError through the
  // running thread.
  table.error = OnError;
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  ZCommPostErrorCallback(-3, "a");
  received_.WaitCalls(1);
  // After finalize, the thread is stopped, asking answers false and posting is refused.
  EXPECT_EQ(ZCommFinalizeCallback(), 0);
  EXPECT_FALSE(ZCommCallbackThreadRunning());
  EXPECT_FALSE(ZCommAskOperationCallback("a", 1));
  EXPECT_EQ(PostError(-3, "a"), -1);
  // The server may start again.
  ASSERT_EQ(ZCommInitializeCallback(), 0);
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  EXPECT_TRUE(ZCommCallbackThreadRunning());
}

TEST_F(ServerCallback, AskingWithoutEntryFourAnswersFalse) {
  // Static so the capture-free lambda converts to a plain function pointer; it is cleared because
  // a static keeps its contents between runs.
  static std::vector<std::string> asked;
  asked.clear();
  // Before registration there is no entry, and asking answers false.
  EXPECT_FALSE(ZCommAskOperationCallback("a", 1));
  ZCommCallbackTable table;
  table.mayOperate = [](const char* name, uint8_t status) {
    asked.push_back(std::string(name) + " " + std::to_string(status));
    // The answer is the entry's own result: true only for status 0.
    return status == 0;
  };
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  EXPECT_FALSE(ZCommAskOperationCallback("a", 1));
  EXPECT_TRUE(ZCommAskOperationCallback("b", 0));
  // The entry is called once per question, in order, with the name and status it was given.
  EXPECT_EQ(asked, (std::vector<std::string>{"a 1", "b 0"}));
}

}  // namespace
