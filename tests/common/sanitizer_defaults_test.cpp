// Sanitized programs stop at a trapped undefined-behaviour check and say where: the
// runtime's defaults turn the illegal instruction into a report with the stack.
#include <gtest/gtest.h>

#include "common/sanitizer.h"

namespace {

#if GUI_ASAN
[[noreturn]] __attribute__((noinline)) void StopsAtATrap() { __builtin_trap(); }

TEST(SanitizerDefaults, ATrapIsReportedWithTheFunctionItStoppedIn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(StopsAtATrap(), "AddressSanitizer: ILL.*#0 [^\n]*StopsAtATrap");
}
#endif

}  // namespace
