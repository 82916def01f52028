// A layer clock that stands still while it lives, for counting what a log limiter lets
// through: each one starts far from where any earlier one, or the real clock, left a
// limiter's last line, so no line an earlier test logged holds this test's back.
#pragma once

#include <cstdint>

#include "kor/src/platform/kor_platform.h"

namespace testsupport {

class StillClock {
 public:
  StillClock() {
    static uint64_t ahead = 0;
    ahead += 100000000;
    KorClockUseVirtual(KorTickCountMs() + 1000000000 + ahead);
  }
  ~StillClock() { KorClockUseReal(); }
  StillClock(const StillClock&) = delete;
  StillClock& operator=(const StillClock&) = delete;
};

}  // namespace testsupport
