/*
 * Tests the broken-down timestamp helpers. KorTimestampAdd shifts a timestamp in place by signed
 * seconds, and it refuses invalid fields or results out of range while leaving its input
 * untouched. KorTimestampCompare orders two timestamps from the year down to the millisecond, with
 * null first. The two Get functions fill local and UTC time. T builds rows and ExpectSame checks
 * them field by field, and each table row runs under SCOPED_TRACE so a failure names its row.
 */
#include <gtest/gtest.h>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "tests/support/support.h"

namespace {

// Arguments in calendar order; the millisecond defaults to 0.
KorTimestamp T(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s, int32_t ms = 0) {
  KorTimestamp t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.millisecond = ms;
  return t;
}

// Checked field by field, so a failure shows which field differs.
void ExpectSame(const KorTimestamp& a, const KorTimestamp& b) {
  EXPECT_EQ(a.year, b.year);
  EXPECT_EQ(a.month, b.month);
  EXPECT_EQ(a.day, b.day);
  EXPECT_EQ(a.hour, b.hour);
  EXPECT_EQ(a.minute, b.minute);
  EXPECT_EQ(a.second, b.second);
  EXPECT_EQ(a.millisecond, b.millisecond);
}

// Leap rules: 2024 is divisible by 4, 2000 by 400 and 2100 by 100 only, so only 2100 and 2023 skip
// Feb 29. Milliseconds pass through unchanged. INT32_MAX is 2147483647 s, which is 24855 days plus
// 11647 s. From 2000-01-01, 24837 days (68 years, 17 of them leap) reach 2068-01-01, and 18 more
// reach Jan 19. The 11647 s are 03:14:07.
TEST(KorTimestamp, AddCrossesMonthYearAndLeapDayBoundaries) {
  struct Case {
    KorTimestamp start;
    int32_t seconds;
    KorTimestamp expected;
  };
  const Case cases[] = {
      {T(2024, 2, 28, 12, 0, 0, 250), 86400, T(2024, 2, 29, 12, 0, 0, 250)},  // leap year
      {T(2023, 2, 28, 12, 0, 0), 86400, T(2023, 3, 1, 12, 0, 0)},
      {T(2000, 2, 28, 0, 0, 0), 86400, T(2000, 2, 29, 0, 0, 0)},   // divisible by 400
      {T(2100, 2, 28, 23, 0, 0), 3600, T(2100, 3, 1, 0, 0, 0)},   // divisible by 100 only
      {T(2025, 1, 1, 0, 0, 0, 0), -1, T(2024, 12, 31, 23, 59, 59, 0)},
      {T(2024, 3, 1, 0, 0, 0, 999), -1, T(2024, 2, 29, 23, 59, 59, 999)},
      {T(1999, 12, 31, 23, 59, 59), 1, T(2000, 1, 1, 0, 0, 0)},
      {T(2024, 1, 31, 10, 0, 0), 30 * 86400, T(2024, 3, 1, 10, 0, 0)},
      {T(2024, 2, 29, 6, 30, 15), 365 * 86400, T(2025, 2, 28, 6, 30, 15)},
      {T(2024, 5, 31, 23, 59, 59), -86400 * 31, T(2024, 4, 30, 23, 59, 59)},
      {T(2000, 1, 1, 0, 0, 0), INT32_MAX, T(2068, 1, 19, 3, 14, 7)},
      {T(2000, 1, 1, 0, 0, 0), INT32_MIN, T(1931, 12, 13, 20, 45, 52)},
      {T(2024, 6, 15, 8, 0, 0), 0, T(2024, 6, 15, 8, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.year << "-" << c.start.month << "-" << c.start.day
                                    << " + " << c.seconds);
    KorTimestamp t = c.start;
    // A valid add returns KOR_OK and rewrites t in place.
    EXPECT_EQ(KorTimestampAdd(&t, c.seconds), KOR_OK);
    ExpectSame(t, c.expected);
  }
}

// The invalid rows each break one field: Feb 29 in a non-leap year, months 13 and 0, April 31,
// hour 24, second 60, millisecond 1000 and a negative minute. The range rows step one second
// outside 1601-01-01 00:00:00 and 30827-12-31 23:59:59.
TEST(KorTimestamp, AddRefusesInvalidFieldsAndResultsOutOfRange) {
  testsupport::LogCapture log;
  struct Case {
    KorTimestamp start;
    int32_t seconds;
    int32_t result;
  };
  const Case cases[] = {
      {T(2023, 2, 29, 0, 0, 0), 1, KOR_ERR_INVALID_ARGUMENT},
      {T(2024, 13, 1, 0, 0, 0), 1, KOR_ERR_INVALID_ARGUMENT},
      {T(2024, 0, 1, 0, 0, 0), 1, KOR_ERR_INVALID_ARGUMENT},
      {T(2024, 4, 31, 0, 0, 0), 1, KOR_ERR_INVALID_ARGUMENT},
      {T(2024, 1, 1, 24, 0, 0), 1, KOR_ERR_INVALID_ARGUMENT},
      {T(2024, 1, 1, 0, 0, 60), 1, KOR_ERR_INVALID_ARGUMENT},
      {T(2024, 1, 1, 0, 0, 0, 1000), 1, KOR_ERR_INVALID_ARGUMENT},
      {T(2024, 1, 1, 0, -1, 0), 1, KOR_ERR_INVALID_ARGUMENT},
      {T(1601, 1, 1, 0, 0, 0), -1, KOR_ERR_RANGE},
      {T(30827, 12, 31, 23, 59, 59), 1, KOR_ERR_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.year << "-" << c.start.month << "-" << c.start.day
                                    << " " << c.start.hour << ":" << c.start.minute << ":"
                                    << c.start.second << "." << c.start.millisecond);
    KorTimestamp t = c.start;
    EXPECT_EQ(KorTimestampAdd(&t, c.seconds), c.result);
    ExpectSame(t, c.start);  // unchanged
  }
  // Counted before the null call, so this checks one logged line per table row.
  EXPECT_EQ(log.CountContaining("KorTimestampAdd"), std::size(cases));
  // A null timestamp is refused as an invalid argument.
  EXPECT_EQ(KorTimestampAdd(nullptr, 1), KOR_ERR_INVALID_ARGUMENT);
}

// Results are exactly -1, 0 or 1. Each row has a more significant field that decides the order
// even where a lesser field points the other way. For example, May 31 23:59:59.999 is still before
// June 15.
TEST(KorTimestamp, CompareOrdersInstantsAndNullsFirst) {
  const KorTimestamp t = T(2024, 6, 15, 8, 30, 0, 500);
  struct Case {
    const char* name;
    KorTimestamp a;
    KorTimestamp b;
    int32_t expected;
  };
  const Case cases[] = {
      {"equal", t, t, 0},
      {"millisecond", T(2024, 6, 15, 8, 30, 0, 499), t, -1},
      {"second beats millisecond", T(2024, 6, 15, 8, 30, 1, 0), t, 1},
      {"earlier month, later day", T(2024, 5, 31, 23, 59, 59, 999), t, -1},
      {"later year, earlier month", T(2025, 1, 1, 0, 0, 0, 0), t, 1},
      {"earlier hour, later minute", T(2024, 6, 15, 7, 59, 0, 500), t, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KorTimestampCompare(&c.a, &c.b), c.expected);
    // Swapping the operands negates the result.
    EXPECT_EQ(KorTimestampCompare(&c.b, &c.a), -c.expected);
  }
  // Null orders before any timestamp, and two nulls are equal.
  EXPECT_EQ(KorTimestampCompare(nullptr, &t), -1);
  EXPECT_EQ(KorTimestampCompare(&t, nullptr), 1);
  EXPECT_EQ(KorTimestampCompare(nullptr, nullptr), 0);
}

TEST(KorTimestamp, GetFillsValidFields) {
  // Both Get functions return their argument, and return null when given null.
  EXPECT_EQ(KorTimestampGet(nullptr), nullptr);
  EXPECT_EQ(KorTimestampGetUtc(nullptr), nullptr);
  KorTimestamp local;
  KorTimestamp utc;
  ASSERT_EQ(KorTimestampGet(&local), &local);
  ASSERT_EQ(KorTimestampGetUtc(&utc), &utc);
  for (KorTimestamp* t : {&local, &utc}) {
    // A lower bound only, as a sanity check on the system clock.
    EXPECT_GE(t->year, 2024);
    // Adding 0 seconds succeeds only on valid fields and keeps them.
    KorTimestamp copy = *t;
    EXPECT_EQ(KorTimestampAdd(&copy, 0), KOR_OK);
    ExpectSame(copy, *t);
  }
}

}  // namespace
