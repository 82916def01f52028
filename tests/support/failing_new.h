// Lets a test make one nothrow array allocation fail. The display's buffers (layers,
// alpha planes, work surfaces, the screen bitmap) come from the nothrow array new, which
// support/failing_new/failing_new.cpp replaces for the whole test program: the programs
// of the files that include this one link it (tests/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <new>

namespace testsupport {

// Nothrow array allocations since the test last set it to 0, and the number of the one
// that fails (1 = the first after the reset; 0: none fails).
inline int g_nothrowCalls = 0;
inline int g_failNothrowCall = 0;

}  // namespace testsupport
