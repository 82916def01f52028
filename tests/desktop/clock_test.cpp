/*
 * Checks the desktop clock's two modes: a virtual clock that starts at a given wall time with the
 * monotonic count at zero and moves only through ClockAdvance, saturating at the 64-bit maximum,
 * and the real clock, whose wall time counts milliseconds from 1601. The mode is global, so the
 * fixture switches back to the real clock after every test.
 */
#include "desktop/clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>

namespace {

class DesktopClock : public ::testing::Test {
 protected:
  void TearDown() override { desktop::ClockUseReal(); }
};

// 2026-01-01 00:00:00 UTC in ms since 1601.
constexpr uint64_t WALL_2026 = desktop::WALL_MS_1601_TO_1970 + 1767225600000ull;

TEST_F(DesktopClock, VirtualClockMovesOnlyWithAdvance) {
  desktop::ClockUseVirtual(WALL_2026);
  EXPECT_TRUE(desktop::ClockIsVirtual());
  EXPECT_EQ(desktop::ClockMonotonicMs(), 0u);
  EXPECT_EQ(desktop::ClockWallMs(), WALL_2026);

  desktop::ClockAdvance(0);
  EXPECT_EQ(desktop::ClockMonotonicMs(), 0u);
  desktop::ClockAdvance(1234);
  desktop::ClockAdvance(6);
  EXPECT_EQ(desktop::ClockMonotonicMs(), 1240u);
  EXPECT_EQ(desktop::ClockWallMs(), WALL_2026 + 1240u);

  // Switching again restarts both values.
  desktop::ClockUseVirtual(WALL_2026 + 5000u);
  EXPECT_EQ(desktop::ClockMonotonicMs(), 0u);
  EXPECT_EQ(desktop::ClockWallMs(), WALL_2026 + 5000u);
}

// From UINT64_MAX - 10, advancing 4 gives UINT64_MAX - 6. Adding UINT64_MAX then pins the wall at
// the maximum. The monotonic count reads 10, the distance the wall could actually move, not a
// wrapped sum.
TEST_F(DesktopClock, VirtualAdvanceSaturatesInsteadOfWrapping) {
  desktop::ClockUseVirtual(UINT64_MAX - 10u);
  desktop::ClockAdvance(4);
  EXPECT_EQ(desktop::ClockWallMs(), UINT64_MAX - 6u);
  desktop::ClockAdvance(UINT64_MAX);
  EXPECT_EQ(desktop::ClockWallMs(), UINT64_MAX);
  EXPECT_EQ(desktop::ClockMonotonicMs(), 10u);
}

TEST_F(DesktopClock, RealWallIsCountedFrom1601AndIgnoresAdvance) {
  desktop::ClockUseVirtual(WALL_2026);
  desktop::ClockUseReal();
  EXPECT_FALSE(desktop::ClockIsVirtual());

  const uint64_t unixMs = static_cast<uint64_t>(time(nullptr)) * 1000u;
  const uint64_t wall = desktop::ClockWallMs();
  // Same moment as time(), within a generous margin; a 1970-based value would be
  // centuries off.
  const uint64_t expected = unixMs + desktop::WALL_MS_1601_TO_1970;
  EXPECT_LT(wall > expected ? wall - expected : expected - wall, 60000u);

  const uint64_t mono = desktop::ClockMonotonicMs();
  desktop::ClockAdvance(1000000u);  // no effect on the real clock
  // Both differences are unsigned, so a clock that went backward would wrap to a huge value and
  // fail the bound.
  EXPECT_LT(desktop::ClockMonotonicMs() - mono, 1000000u);
  EXPECT_LT(desktop::ClockWallMs() - wall, 1000000u);
  EXPECT_GE(desktop::ClockWallMs(), wall);
}

}  // namespace
