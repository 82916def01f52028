/*
 * Replaces ZMemAlloc and ZMemFree with malloc and free plus one global recording that
 * ZMemRecording switches on and resets. While it is on, each allocation is counted, its size kept
 * if it is the largest, and its block put in a set that each free must find and erase.
 */
#include "tests/support/zmem_recording.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/zmem.h"

namespace testsupport {
namespace {

struct Recording {
  bool on = false;
  std::set<void*> live;
  int allocations = 0;
  uint64_t largest = 0;
  int failAt = 0;
};
Recording g_recording;

}  // namespace

ZMemRecording::ZMemRecording() {
  EXPECT_FALSE(g_recording.on) << "two heap recordings at once";
  g_recording = Recording{};
  g_recording.on = true;
}

ZMemRecording::~ZMemRecording() {
  for (void* block : g_recording.live) std::free(block);
  g_recording = Recording{};
}

const std::set<void*>& ZMemRecording::live() const { return g_recording.live; }
int ZMemRecording::allocations() const { return g_recording.allocations; }
uint64_t ZMemRecording::largest() const { return g_recording.largest; }
void ZMemRecording::ResetCount() {
  g_recording.allocations = 0;
  g_recording.largest = 0;
}
void ZMemRecording::FailAllocation(int n) { g_recording.failAt = n; }

}  // namespace testsupport

using testsupport::g_recording;

void* ZMemAlloc(uint32_t size) {
  // A zero size answers null before anything is counted, so it never moves the count or becomes
  // the failing allocation.
  if (size == 0) return nullptr;
  if (g_recording.on && size > g_recording.largest) g_recording.largest = size;
  // The count rises before the test, so with failAt 2 the second call answers null yet still
  // counts; failAt 0 never matches, as the count is at least 1 here.
  if (g_recording.on && ++g_recording.allocations == g_recording.failAt) return nullptr;
  void* block = std::malloc(size);
  if (g_recording.on && block != nullptr) g_recording.live.insert(block);
  return block;
}

void ZMemFree(void* block) {
  if (block == nullptr) return;
  if (g_recording.on) {
    EXPECT_EQ(g_recording.live.erase(block), 1u) << "freed twice or not a heap block";
  }
  std::free(block);
}
