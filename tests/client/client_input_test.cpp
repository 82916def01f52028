// guiclient's way to the host from its windows: the pointer-move throttle on the
// desktop's clock, the host-call thread that keeps the window from waiting (order, the
// move limit while the host stalls, the stop), the status the title shows, and the
// title's bytes.
#include "client/client_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/clock.h"
#include "tests/support/support.h"

namespace {

// Moves are offered every 10 ms on a virtual clock starting at 0: 0 passes, 10 to 30 are under 31
// ms after it, 40 passes, and so on, giving five moves in 190 ms.
TEST(ClientEventThrottle, OneMovePer31MsFromTheFirst) {
  desktop::ClockUseVirtual(0);
  ClientEventThrottle throttle;
  std::vector<uint64_t> allowed;
  // The monotonic clock may read 0: the first move still goes.
  for (uint64_t t = 0; t <= 190; t += 10) {
    if (throttle.Allow()) allowed.push_back(t);
    desktop::ClockAdvance(10);
  }
  // Puts the real clock back so later tests do not run on the virtual one.
  desktop::ClockUseReal();
  EXPECT_EQ(allowed, (std::vector<uint64_t>{0, 40, 80, 120, 160}));
}

// A fake host: the calls it received, and a gate that holds them while closed.
struct FakeHost {
  // Guards every field below; the calls run on the host-call thread while the test reads them from
  // its own.
  std::mutex mutex;
  std::condition_variable changed;
  // Messages in the order their calls finished, which is appended only after the gate opens.
  std::vector<uint32_t> events;
  std::vector<uint8_t> requests;
  bool open = true;
  // True while a sendEvent waits at the closed gate, so a test knows a call is in flight.
  bool holding = false;
  int32_t statusResult = 0;
  uint8_t status = 1;
};
// The lambdas capture nothing, so they reach the fixture's host through this pointer, set in SetUp
// and cleared in TearDown.
FakeHost* g_host = nullptr;

ClientHostCallFns FakeFns() {
  ClientHostCallFns fns;
  // Marks itself held and notifies before waiting, which wakes WaitHolding; with the gate open it
  // passes straight through.
  fns.sendEvent = [](uint32_t message, uintptr_t, uintptr_t) {
    std::unique_lock<std::mutex> lock(g_host->mutex);
    g_host->holding = true;
    g_host->changed.notify_all();
    g_host->changed.wait(lock, [] { return g_host->open; });
    g_host->holding = false;
    g_host->events.push_back(message);
    g_host->changed.notify_all();
    return int32_t{0};
  };
  // The status is written even when the result reports failure, so a test can show that a failed
  // read is not trusted.
  fns.getStatus = [](uint8_t* status) {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    *status = g_host->status;
    return g_host->statusResult;
  };
  fns.requestStatus = [](uint8_t status, uint8_t* granted) {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    g_host->requests.push_back(status);
    *granted = 1;
    return int32_t{0};
  };
  return fns;
}

class HostCalls : public ::testing::Test {
 protected:
  void SetUp() override { g_host = &host_; }
  // Opens the gate first: Stop waits for the call in flight, and a call held at a closed gate
  // would never return.
  void TearDown() override {
    Open();
    calls_.Stop();
    g_host = nullptr;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(host_.mutex);
    host_.open = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(host_.mutex);
    host_.open = true;
    host_.changed.notify_all();
  }
  // True once a call is held at the gate, false if none arrives within a minute.
  bool WaitHolding() {
    std::unique_lock<std::mutex> lock(host_.mutex);
    return host_.changed.wait_for(lock, std::chrono::minutes(1), [&] { return host_.holding; });
  }
  bool WaitIdle() { return calls_.WaitIdle(60000); }

  FakeHost host_;
  ClientHostCalls calls_{FakeFns()};
};

TEST_F(HostCalls, AStalledHostDropsMovesPastTheLimitButNeverPressesOrReleases) {
  ASSERT_TRUE(calls_.Start());
  Close();
  // The press stays in flight at the closed gate, so every later event waits in the queue.
  ASSERT_TRUE(calls_.QueueEvent(0x0101, 0, 0));  // the press: in flight, held
  ASSERT_TRUE(WaitHolding());
  testsupport::LogCapture log;
  size_t queuedMoves = 0;
  // Each accepted move adds 1: of 300 only kMoveLimit are kept.
  for (int i = 0; i < 300; ++i) queuedMoves += calls_.QueueEvent(CLIENT_EVENT_POINTER_MOVE, 0, 0);
  EXPECT_EQ(queuedMoves, ClientHostCalls::kMoveLimit);
  EXPECT_TRUE(calls_.QueueEvent(0x0102, 0, 0));  // the release always queues
  EXPECT_TRUE(calls_.QueueEvent(0x0103, 0, 0));  // and so does a key
  EXPECT_EQ(log.CountContaining("pointer moves are dropped"), 1u);
  Open();
  ASSERT_TRUE(WaitIdle());
  // Order is kept: the press, then the kept moves, then the release and key.
  std::vector<uint32_t> expected{0x0101};
  expected.insert(expected.end(), ClientHostCalls::kMoveLimit, CLIENT_EVENT_POINTER_MOVE);
  expected.push_back(0x0102);
  expected.push_back(0x0103);
  std::lock_guard<std::mutex> lock(host_.mutex);
  EXPECT_EQ(host_.events, expected);
}

TEST_F(HostCalls, TheStopDropsWhatWaitsAndWaitsForTheCallInFlight) {
  ASSERT_TRUE(calls_.Start());
  Close();
  ASSERT_TRUE(calls_.QueueEvent(0x0101, 0, 0));
  ASSERT_TRUE(WaitHolding());
  ASSERT_TRUE(calls_.QueueEvent(0x0102, 0, 0));
  // Stop runs on its own thread because it blocks until the held press returns; meanwhile the
  // queued release is dropped.
  std::thread stopper([&] { calls_.Stop(); });
  EXPECT_TRUE(calls_.WaitQueueEmpty(60000));
  Open();
  stopper.join();
  // After the stop, nothing more is accepted.
  EXPECT_FALSE(calls_.QueueEvent(0x0101, 0, 0));
  std::lock_guard<std::mutex> lock(host_.mutex);
  EXPECT_EQ(host_.events, (std::vector<uint32_t>{0x0101}));
}

TEST_F(HostCalls, TheTitleShowsTheLastStatusTheHostReported) {
  ASSERT_TRUE(calls_.Start());
  EXPECT_EQ(calls_.LastStatus(), 0u);
  calls_.QueuePoll();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(calls_.LastStatus(), 1u);
  {
    std::lock_guard<std::mutex> lock(host_.mutex);
    // The host's status stays 1, yet the failed read makes the last status 0.
    host_.statusResult = -3;  // unreadable counts as 0
  }
  calls_.QueuePoll();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(calls_.LastStatus(), 0u);
  calls_.SetLastStatus(1);  // the host's own SetOperationStatus
  EXPECT_EQ(calls_.LastStatus(), 1u);
  calls_.QueueStatusRequest(0);
  calls_.QueueStatusRequest(1);
  ASSERT_TRUE(WaitIdle());
  std::lock_guard<std::mutex> lock(host_.mutex);
  EXPECT_EQ(host_.requests, (std::vector<uint8_t>{0, 1}));
}

TEST(ClientTitle, NameAndStatusInTheFramesTitle) {
  // Only status 1 reads Operation; 0 and 7 read Reference, and the name goes in as given.
  EXPECT_EQ(ClientTitle("guihost", 1), "MIRVELT QOR Client connected:[guihost] status:[Operation]");
  EXPECT_EQ(ClientTitle("", 0), "MIRVELT QOR Client connected:[] status:[Reference]");
  EXPECT_EQ(ClientTitle("a/b&c", 7), "MIRVELT QOR Client connected:[a/b&c] status:[Reference]");
}

}  // namespace
