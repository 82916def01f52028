// The nothrow array new of the test programs that make one such allocation fail
// (tests/support/failing_new.h); it counts the calls and otherwise allocates as usual.
#include "tests/support/failing_new.h"

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++testsupport::g_nothrowCalls;
  if (testsupport::g_failNothrowCall != 0 &&
      testsupport::g_nothrowCalls == testsupport::g_failNothrowCall) {
    return nullptr;
  }
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
