// Lets a test make one nothrow array allocation fail. The display's buffers (layers,
// alpha planes, work surfaces, the screen bitmap) come from the nothrow array new,
// which this file replaces for the whole test program: include it from exactly one
// source file of the program.
#pragma once

#include <cstddef>
#include <new>

namespace testsupport {

// Nothrow array allocations since the test last set it to 0, and the number of the one
// that fails (1 = the first after the reset; 0: none fails).
inline int g_nothrowCalls = 0;
inline int g_failNothrowCall = 0;

}  // namespace testsupport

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
