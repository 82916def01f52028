// A started engine queue on the headless desktop with a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"
#include "tests/support/support.h"

namespace testsupport {

// Some wall time in 2023, counted from 1601.
constexpr uint64_t kWallStart = desktop::WALL_MS_1601_TO_1970 + 1700000000000ull;

class PortQueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    desktop::ClockUseVirtual(kWallStart);
    ASSERT_EQ(PortMsgQueueInit(), 1);
  }
  void TearDown() override {
    PortMsgQueueTerm();
    desktop::Shutdown();
    desktop::ClockUseReal();
    PortServicesResetForTesting();
  }
  LogCapture log_;
};

}  // namespace testsupport
