// SIGINT and SIGTERM become the window system's quit request: the main-loop wait wakes
// and the pump ends with Quit, as after a closed window.
#include <gtest/gtest.h>

#include <signal.h>

#include "desktop/desktop.h"
#include "desktop/signals.h"
#include "tests/support/support.h"

namespace {

class QuitSignals : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(desktop::Init(desktop::Backend::Headless)); }
  void TearDown() override {
    desktop::QuitSignalsRemove();
    desktop::Shutdown();
  }
  testsupport::LogCapture log_;
};

TEST_P(QuitSignals, ASignalWakesTheWaitAsAQuitRequest) {
  const int sig = GetParam();
  ASSERT_TRUE(desktop::QuitSignalsInstall());
  EXPECT_FALSE(desktop::IsQuitPending());
  ASSERT_EQ(raise(sig), 0);
  // The bound only keeps a broken build from hanging; the wake decides.
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 20000), desktop::WaitResult::Ready);
  EXPECT_EQ(desktop::PumpMessages(desktop::PumpMode::All), desktop::PumpResult::Quit);
  EXPECT_EQ(desktop::QuitSignalsLastTaken(), sig);
  EXPECT_EQ(log_.CountContaining("quit requested"), 1u);
}

TEST_P(QuitSignals, RemoveGivesBackTheDispositionThatWasThere) {
  const int sig = GetParam();
  struct sigaction before {};
  ASSERT_EQ(sigaction(sig, nullptr, &before), 0);
  ASSERT_TRUE(desktop::QuitSignalsInstall());
  struct sigaction during {};
  sigaction(sig, nullptr, &during);
  EXPECT_NE(during.sa_handler, before.sa_handler);
  desktop::QuitSignalsRemove();
  struct sigaction after {};
  sigaction(sig, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // Installed again, it works again, and a signal from before does not linger.
  ASSERT_TRUE(desktop::QuitSignalsInstall());
  EXPECT_EQ(desktop::QuitSignalsLastTaken(), 0);
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 0), desktop::WaitResult::Timeout);
  ASSERT_EQ(raise(sig), 0);
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 20000), desktop::WaitResult::Ready);
  EXPECT_TRUE(desktop::IsQuitPending());
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, QuitSignals, ::testing::Values(SIGINT, SIGTERM));

}  // namespace
