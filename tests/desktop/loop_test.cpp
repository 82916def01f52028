#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "tests/support/support.h"

namespace {

using desktop::MessageKind;
using desktop::PumpMode;
using desktop::PumpResult;
using desktop::WaitResult;

constexpr uint64_t WALL_START = desktop::WALL_MS_1601_TO_1970 + 1767225600000ull;

// An eventfd standing in for the engine queue's "not empty" event.
class QueueFd {
 public:
  QueueFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~QueueFd() { close(fd_); }
  QueueFd(const QueueFd&) = delete;
  QueueFd& operator=(const QueueFd&) = delete;
  int fd() const { return fd_; }
  void Signal() const {
    const uint64_t one = 1;
    ASSERT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  // The counter, consumed; 0 when not signalled.
  uint64_t Take() const {
    uint64_t v = 0;
    return read(fd_, &v, sizeof v) == static_cast<ssize_t>(sizeof v) ? v : 0;
  }

 private:
  int fd_ = -1;
};

class DesktopLoop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(desktop::Init(desktop::Backend::Headless)); }
  void TearDown() override {
    desktop::Shutdown();
    desktop::ClockUseReal();
  }

  // Posts a message that appends its name to the run log.
  void Post(MessageKind kind, const std::string& name) {
    desktop::PostWindowMessage(kind, [this, name] { ran_ += name; });
  }

  std::string ran_;
};

// Each way of waking the loop, done from another thread while the main thread waits
// without a time-out.
TEST_F(DesktopLoop, WakesFromAnotherThread) {
  struct Case {
    const char* name;
    std::function<void()> prepare;  // main thread, before the wait
    std::function<void()> wake;     // second thread
  };
  QueueFd queue;
  desktop::TimerId timer = 0;
  const Case cases[] = {
      {"engine queue signalled", [] {}, [&] { queue.Signal(); }},
      {"window message posted", [] {},
       [] { desktop::PostWindowMessage(MessageKind::Input, [] {}); }},
      {"quit requested", [] {}, [] { desktop::RequestQuit(); }},
      {"virtual timer falls due",
       [&] {
         desktop::ClockUseVirtual(WALL_START);
         timer = desktop::TimerStart(30, [] {});
         desktop::ClockAdvance(20);
       },
       [] { desktop::ClockAdvance(10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    ASSERT_EQ(desktop::WaitForQueueOrInput(queue.fd(), 0), WaitResult::Timeout);
    std::thread waker([&] {
      // Only makes it likely that the main thread is already blocked; the verdict
      // does not depend on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.wake();
    });
    EXPECT_EQ(desktop::WaitForQueueOrInput(queue.fd(), desktop::WAIT_FOREVER), WaitResult::Ready);
    waker.join();
    // Clean up so the next case starts idle; the queue fd is left for its owner.
    queue.Take();
    while (desktop::PumpMessages(PumpMode::All) == PumpResult::Quit) {
    }
    if (timer != 0) {
      desktop::TimerStop(timer);
      timer = 0;
    }
  }
}

TEST_F(DesktopLoop, WaitAnswersAtOnceFromWhatIsPending) {
  struct Case {
    const char* name;
    std::function<void(const QueueFd&)> prepare;
    int useQueue;  // 1: pass the queue fd, 0: pass -1
    uint32_t timeoutMs;
    WaitResult expected;
  };
  const Case cases[] = {
      {"nothing, time-out 0", [](const QueueFd&) {}, 1, 0, WaitResult::Timeout},
      {"nothing, no queue fd", [](const QueueFd&) {}, 0, 0, WaitResult::Timeout},
      {"nothing, short time-out", [](const QueueFd&) {}, 1, 5, WaitResult::Timeout},
      {"engine queue signalled", [](const QueueFd& q) { q.Signal(); }, 1, 0, WaitResult::Ready},
      {"engine queue ignored when not passed", [](const QueueFd& q) { q.Signal(); }, 0, 0,
       WaitResult::Timeout},
      {"other message", [](const QueueFd&) { desktop::PostWindowMessage(MessageKind::Other, [] {}); },
       0, 0, WaitResult::Ready},
      {"quit", [](const QueueFd&) { desktop::RequestQuit(); }, 0, 0, WaitResult::Ready},
      {"virtual timer due",
       [](const QueueFd&) {
         desktop::ClockUseVirtual(WALL_START);
         desktop::TimerStart(10, [] {});
         desktop::ClockAdvance(10);
       },
       0, 0, WaitResult::Ready},
      {"virtual timer not yet due",
       [](const QueueFd&) {
         desktop::ClockUseVirtual(WALL_START);
         desktop::TimerStart(10, [] {});
         desktop::ClockAdvance(9);
       },
       0, 0, WaitResult::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop::Shutdown();
    desktop::ClockUseReal();
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    QueueFd queue;
    c.prepare(queue);
    EXPECT_EQ(desktop::WaitForQueueOrInput(c.useQueue ? queue.fd() : -1, c.timeoutMs), c.expected);
    // Still pending: waiting neither consumes the queue fd nor the messages.
    if (c.expected == WaitResult::Ready) {
      EXPECT_EQ(desktop::WaitForQueueOrInput(c.useQueue ? queue.fd() : -1, 0), WaitResult::Ready);
    }
    if (c.useQueue) {
      EXPECT_EQ(queue.Take(), c.name == std::string("engine queue signalled") ? 1u : 0u);
    }
  }
}

// With the real clock a window timer ends the wait when it falls due, even though
// the time-out is far away.
TEST_F(DesktopLoop, RealClockTimerEndsTheWait) {
  int fired = 0;
  const desktop::TimerId id = desktop::TimerStart(5, [&] { ++fired; });
  ASSERT_NE(id, 0u);
  QueueFd queue;
  EXPECT_EQ(desktop::WaitForQueueOrInput(queue.fd(), 60000), WaitResult::Ready);
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(fired, 1);
  desktop::TimerStop(id);
}

TEST_F(DesktopLoop, QuitTakesItsPlaceInOrderAndLeavesLaterMessages) {
  Post(MessageKind::Other, "a");
  Post(MessageKind::Input, "b");
  desktop::RequestQuit();
  desktop::RequestQuit();  // one quit, as with the window system's flag
  Post(MessageKind::Other, "c");
  Post(MessageKind::Input, "d");
  EXPECT_TRUE(desktop::IsQuitPending());

  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Quit);
  EXPECT_EQ(ran_, "ab");
  EXPECT_FALSE(desktop::IsQuitPending());

  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(ran_, "abcd");
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(ran_, "abcd");
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 0), WaitResult::Timeout);
}

TEST_F(DesktopLoop, InputOnlyRunsInputAndKeepsTheRest) {
  Post(MessageKind::Other, "O1");
  Post(MessageKind::Input, "I1");
  desktop::RequestQuit();
  Post(MessageKind::Other, "O2");
  Post(MessageKind::Input, "I2");

  EXPECT_EQ(desktop::PumpMessages(PumpMode::InputOnly), PumpResult::Drained);
  EXPECT_EQ(ran_, "I1I2");
  EXPECT_TRUE(desktop::IsQuitPending());
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 0), WaitResult::Ready);

  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Quit);
  EXPECT_EQ(ran_, "I1I2O1");
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(ran_, "I1I2O1O2");
}

// A paint pass inside a callback pumps input only; the outer pump carries on.
TEST_F(DesktopLoop, NestedInputPumpInsideCallback) {
  desktop::PostWindowMessage(MessageKind::Other, [this] {
    ran_ += "P(";
    EXPECT_EQ(desktop::PumpMessages(PumpMode::InputOnly), PumpResult::Drained);
    ran_ += ")";
  });
  Post(MessageKind::Other, "o");
  Post(MessageKind::Input, "i");
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(ran_, "P(i)o");
}

TEST_F(DesktopLoop, MessagesPostedByCallbacksAreNeverLost) {
  // One that reposts itself must not keep the pump running forever.
  std::function<void()> again;
  int repeats = 0;
  again = [&] {
    if (++repeats < 3) {
      desktop::PostWindowMessage(MessageKind::Other, again);
    }
  };
  desktop::PostWindowMessage(MessageKind::Other, again);
  desktop::PostWindowMessage(MessageKind::Input, [this] {
    Post(MessageKind::Input, "x");
    desktop::RequestQuit();
    Post(MessageKind::Other, "y");
  });

  int pumps = 0;
  PumpResult r = PumpResult::Drained;
  while (desktop::WaitForQueueOrInput(-1, 0) == WaitResult::Ready && pumps < 10) {
    r = desktop::PumpMessages(PumpMode::All);
    ++pumps;
    if (r == PumpResult::Quit) {
      EXPECT_EQ(ran_, "x");
    }
  }
  EXPECT_EQ(repeats, 3);
  EXPECT_EQ(ran_, "xy");
  EXPECT_FALSE(desktop::IsQuitPending());
  EXPECT_LT(pumps, 10);
}

TEST_F(DesktopLoop, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int THREADS = 4;
  constexpr int EACH = 500;
  std::vector<std::vector<int>> seen(THREADS);
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; ++t) {
    posters.emplace_back([t, &seen] {
      for (int i = 0; i < EACH; ++i) {
        desktop::PostWindowMessage(i % 2 ? MessageKind::Input : MessageKind::Other,
                                   [t, i, &seen] { seen[static_cast<size_t>(t)].push_back(i); });
      }
    });
  }
  // Pump while they post.
  for (int round = 0; round < 1000 && desktop::PumpMessages(PumpMode::All) == PumpResult::Drained;
       ++round) {
    desktop::YieldTimeSlice();
  }
  for (auto& p : posters) {
    p.join();
  }
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  for (int t = 0; t < THREADS; ++t) {
    ASSERT_EQ(seen[static_cast<size_t>(t)].size(), static_cast<size_t>(EACH));
    for (int i = 0; i < EACH; ++i) {
      EXPECT_EQ(seen[static_cast<size_t>(t)][static_cast<size_t>(i)], i);
    }
  }
}

class DesktopTimers : public DesktopLoop {
 protected:
  void SetUp() override {
    desktop::ClockUseVirtual(WALL_START);
    DesktopLoop::SetUp();
  }
  // Advances the virtual clock and runs the main loop's pump.
  void Step(uint64_t ms) {
    desktop::ClockAdvance(ms);
    while (desktop::PumpMessages(PumpMode::All) == PumpResult::Quit) {
    }
  }
};

TEST_F(DesktopTimers, FireAtTheirPeriodsUntilStopped) {
  int fast = 0;
  int slow = 0;
  const desktop::TimerId fastId = desktop::TimerStart(10, [&] { ++fast; });
  const desktop::TimerId slowId = desktop::TimerStart(30, [&] { ++slow; });
  ASSERT_NE(fastId, 0u);
  ASSERT_NE(slowId, 0u);
  ASSERT_NE(fastId, slowId);

  for (int i = 0; i < 9; ++i) {
    Step(10);
  }
  EXPECT_EQ(fast, 9);
  EXPECT_EQ(slow, 3);

  desktop::TimerStop(fastId);
  for (int i = 0; i < 3; ++i) {
    Step(10);
  }
  EXPECT_EQ(fast, 9);
  EXPECT_EQ(slow, 4);

  // Timer messages come from the pump only, in InputOnly mode not at all.
  desktop::ClockAdvance(30);
  EXPECT_EQ(desktop::PumpMessages(PumpMode::InputOnly), PumpResult::Drained);
  EXPECT_EQ(slow, 4);
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(slow, 5);
  desktop::TimerStop(slowId);
}

TEST_F(DesktopTimers, LatePumpFiresOnceAndPeriodRestartsFromNow) {
  int n = 0;
  desktop::TimerStart(10, [&] { ++n; });
  Step(55);  // five periods missed: one firing
  EXPECT_EQ(n, 1);
  Step(9);
  EXPECT_EQ(n, 1);
  Step(1);  // 10 ms after the late firing
  EXPECT_EQ(n, 2);
}

TEST_F(DesktopTimers, ZeroPeriodActsAsOneMillisecond) {
  int n = 0;
  desktop::TimerStart(0, [&] { ++n; });
  Step(0);
  EXPECT_EQ(n, 0);
  Step(1);
  EXPECT_EQ(n, 1);
  Step(0);
  EXPECT_EQ(n, 1);
}

TEST_F(DesktopTimers, StoppedTimerNeverFiresEvenWhenAlreadyQueued) {
  int n = 0;
  desktop::TimerId id = 0;
  desktop::RequestQuit();
  id = desktop::TimerStart(10, [&] { ++n; });
  desktop::ClockAdvance(10);
  // The firing is queued behind the quit and stays there.
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Quit);
  desktop::TimerStop(id);
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(n, 0);

  // A timer may stop itself from its own callback.
  id = desktop::TimerStart(10, [&] {
    ++n;
    desktop::TimerStop(id);
  });
  Step(10);
  Step(10);
  EXPECT_EQ(n, 1);
}

TEST_F(DesktopTimers, SwitchingTheClockRestartsPeriods) {
  desktop::ClockUseReal();
  int n = 0;
  desktop::TimerStart(10, [&] { ++n; });  // due on the real clock
  desktop::ClockUseVirtual(WALL_START);
  Step(9);
  EXPECT_EQ(n, 0);
  Step(1);
  EXPECT_EQ(n, 1);
}

TEST_F(DesktopTimers, ShutdownDropsMessagesTimersAndQuit) {
  auto token = std::make_shared<int>(0);
  int n = 0;
  desktop::PostWindowMessage(MessageKind::Other, [token, &n] { ++n; });
  desktop::TimerStart(10, [token, &n] { ++n; });
  desktop::RequestQuit();
  desktop::Shutdown();
  EXPECT_FALSE(desktop::IsInitialised());
  EXPECT_EQ(token.use_count(), 1);  // the dropped callbacks were released

  ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
  EXPECT_FALSE(desktop::IsQuitPending());
  Step(100);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 0), WaitResult::Timeout);
}

TEST(DesktopLifecycle, InitChoiceAndCallsWithoutABackend) {
  testsupport::LogCapture log;
  EXPECT_FALSE(desktop::IsInitialised());
  {
    // Without an X display the window backend refuses cleanly; nothing falls back.
    const char* display = getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(desktop::Init(desktop::Backend::Fltk));
    if (display != nullptr) {
      setenv("DISPLAY", saved.c_str(), 1);
    }
    EXPECT_EQ(log.CountContaining("cannot open the X display"), 1u);
    log.Clear();
  }
  EXPECT_FALSE(desktop::IsInitialised());
  // The refused start left the message loop stopped.
  EXPECT_FALSE(desktop::IsQuitPending());

  // Without a backend: posts are dropped (logged once), the queue fd still wakes.
  int n = 0;
  desktop::PostWindowMessage(MessageKind::Other, [&] { ++n; });
  desktop::PostWindowMessage(MessageKind::Input, [&] { ++n; });
  desktop::RequestQuit();
  EXPECT_EQ(log.CountContaining("not initialised"), 1u);
  EXPECT_FALSE(desktop::IsQuitPending());
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(desktop::TimerStart(10, [] {}), 0u);
  QueueFd queue;
  EXPECT_EQ(desktop::WaitForQueueOrInput(queue.fd(), 0), WaitResult::Timeout);
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 1), WaitResult::Timeout);
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, desktop::WAIT_FOREVER), WaitResult::Failed);
  queue.Signal();
  EXPECT_EQ(desktop::WaitForQueueOrInput(queue.fd(), desktop::WAIT_FOREVER), WaitResult::Ready);
  EXPECT_EQ(desktop::WaitForQueueOrInput(999999, 0), WaitResult::Failed);  // not an fd

  ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
  EXPECT_TRUE(desktop::IsInitialised());
  EXPECT_EQ(desktop::CurrentBackend(), desktop::Backend::Headless);
  EXPECT_FALSE(desktop::Init(desktop::Backend::Headless));  // already running
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(desktop::WaitForQueueOrInput(999999, 0), WaitResult::Failed);
  desktop::Shutdown();
  desktop::Shutdown();  // twice is harmless
  EXPECT_FALSE(desktop::IsInitialised());
}

}  // namespace
