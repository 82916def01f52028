// Lets a test count, check and fail the plain heap blocks of ZMemAlloc and ZMemFree.
// support/zmem_recording/zmem_recording.cpp replaces both for the test programs of the
// files that include this one (tests/CMakeLists.txt); outside a recording they do what
// the library's do, so the other tests of those programs keep their leak check.
#pragma once

#include <cstdint>
#include <set>

namespace testsupport {

// While it lives: every block counted, every free checked against them, and the n-th
// allocation after a reset failing on demand. One at a time.
class ZMemRecording {
 public:
  ZMemRecording();
  // Frees what is still live: the test has checked live() by then.
  ~ZMemRecording();
  ZMemRecording(const ZMemRecording&) = delete;
  ZMemRecording& operator=(const ZMemRecording&) = delete;

  const std::set<void*>& live() const;
  // Allocations since the recording began or the last reset.
  int allocations() const;
  // The largest block asked for since the recording began or the last reset.
  uint64_t largest() const;
  void ResetCount();
  // The n-th allocation after the reset answers null (1 = the first; 0: none).
  void FailAllocation(int n);
};

}  // namespace testsupport
