// Time stamps: the wall clock in local time or UTC, and calendar arithmetic on the seven
// fields (proleptic Gregorian, no time zone, no daylight saving).

#include <time.h>

#include <cerrno>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

namespace {

// The years a time stamp may hold (those of the Windows file time it stood for).
constexpr int32_t YEAR_FIRST = 1601;
constexpr int32_t YEAR_LAST = 30827;
constexpr int64_t SECONDS_PER_DAY = 86400;

// Gregorian leap rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes `DAYS`; `IsValid` tests it before calling here,
// because `&&` stops at the first false test.
int32_t DaysInMonth(int64_t year, int32_t month) {
  static constexpr int32_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : DAYS[month - 1];
}

// The order of the tests matters: `month` is range-checked before `day` reaches `DaysInMonth`.
// Milliseconds are checked too, though `KorTimestampAdd` leaves them unchanged.
bool IsValid(const KorTimestamp& t) {
  return t.year >= YEAR_FIRST && t.year <= YEAR_LAST && t.month >= 1 && t.month <= 12 &&
         t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
         t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59 &&
         t.millisecond >= 0 && t.millisecond <= 999;
}

// Days since 1970-01-01 of a date (month 1-12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day always falls last. The era division rounds down for negative years.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Gives the days before the month in a March-based year: March gives 0, April (m=1) gives
  // 155/5=31. Trace for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra
  // 135080, so 584388+135080-719468=0.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// This is the inverse of `DaysFromCivil`. Trace for days=0: 719468 gives era 4, dayOfEra 135080,
// yearOfEra 369, dayOfYear 306, mp 10, day 1, month 1, year 369+1600+1=1970.
void CivilFromDays(int64_t days, int64_t* year, int32_t* month, int32_t* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int32_t>(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// Fields are written only after the conversion succeeds, so on failure `*timestamp` is left
// untouched. `localtime_r` applies the system time zone.
KorTimestamp* Get(KorTimestamp* timestamp, bool local, const char* function) {
  if (timestamp == nullptr) return nullptr;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm fields{};
  if ((local ? localtime_r(&now.tv_sec, &fields) : gmtime_r(&now.tv_sec, &fields)) == nullptr) {
    KOR_PLATFORM_ERROR("%s - time conversion failed errno=%d", function, errno);
    return nullptr;
  }
  timestamp->year = fields.tm_year + 1900;
  timestamp->month = fields.tm_mon + 1;
  timestamp->day = fields.tm_mday;
  timestamp->hour = fields.tm_hour;
  timestamp->minute = fields.tm_min;
  // A leap second (60) is kept within the minute.
  timestamp->second = fields.tm_sec > 59 ? 59 : fields.tm_sec;
  // `tv_nsec` runs from 0 to 999999999, so this is truncated to 0..999.
  timestamp->millisecond = static_cast<int32_t>(now.tv_nsec / 1000000);
  return timestamp;
}

}  // namespace

KorTimestamp* KorTimestampGet(KorTimestamp* timestamp) {
  return Get(timestamp, true, "KorTimestampGet");
}

KorTimestamp* KorTimestampGetUtc(KorTimestamp* timestamp) {
  return Get(timestamp, false, "KorTimestampGetUtc");
}

// `seconds` may be negative. The milliseconds are kept as they are.
int32_t KorTimestampAdd(KorTimestamp* timestamp, int32_t seconds) {
  if (timestamp == nullptr) {
    KOR_PLATFORM_ERROR("KorTimestampAdd - pTimestamp=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const KorTimestamp& t = *timestamp;
  if (!IsValid(t)) {
    KOR_PLATFORM_ERROR("KorTimestampAdd - invalid %04d-%02d-%02d %02d:%02d:%02d.%03d", t.year,
                       t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Far inside 64 bits: about 30000 years of seconds plus an i32.
  const int64_t total = DaysFromCivil(t.year, t.month, t.day) * SECONDS_PER_DAY +
                        t.hour * 3600 + t.minute * 60 + t.second + seconds;
  // C++ division truncates toward zero, so a time before 1970 leaves a negative remainder and
  // borrows a day: a total of -1 gives days -1 and 86399 seconds, which is 1969-12-31 23:59:59.
  int64_t days = total / SECONDS_PER_DAY;
  int64_t secondOfDay = total % SECONDS_PER_DAY;
  if (secondOfDay < 0) {
    secondOfDay += SECONDS_PER_DAY;
    --days;
  }
  int64_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  CivilFromDays(days, &year, &month, &day);
  // The range is checked before any field is written, so on `KOR_ERR_RANGE` the timestamp is
  // unchanged.
  if (year < YEAR_FIRST || year > YEAR_LAST) {
    KOR_PLATFORM_ERROR("KorTimestampAdd - out of range year=%lld seconds=%d",
                       static_cast<long long>(year), seconds);
    return KOR_ERR_RANGE;
  }
  timestamp->year = static_cast<int32_t>(year);
  timestamp->month = month;
  timestamp->day = day;
  timestamp->hour = static_cast<int32_t>(secondOfDay / 3600);
  timestamp->minute = static_cast<int32_t>(secondOfDay / 60 % 60);
  timestamp->second = static_cast<int32_t>(secondOfDay % 60);
  return KOR_OK;
}

// A null pointer orders before any timestamp, and two nulls are equal. Stored numbers are compared
// as they stand, so a local stamp and a UTC stamp are not converted first.
int32_t KorTimestampCompare(const KorTimestamp* a, const KorTimestamp* b) {
  if (a == nullptr || b == nullptr) {
    if (a == b) return 0;
    return a == nullptr ? -1 : 1;
  }
  // Field by field, most significant first: the order of the instants.
  const int32_t left[7] = {a->year, a->month, a->day, a->hour, a->minute, a->second, a->millisecond};
  const int32_t right[7] = {b->year, b->month, b->day, b->hour, b->minute, b->second, b->millisecond};
  for (int i = 0; i < 7; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}
