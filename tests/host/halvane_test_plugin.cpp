// A controller plug-in for the tests: ShowHalvane records what the host handed it and
// answers a new dialog handle on each call. Built once more without the export.
#include <cstdint>
#include <type_traits>

#include "host/shell_sibling.h"

namespace {

struct HalvaneCall {
  void* frame = nullptr;
  void* callbacks[5] = {};
};

HalvaneCall g_last;
int g_calls = 0;
#ifndef HALVANE_TEST_NO_EXPORT
char g_dialogs[8];
#endif

}  // namespace

extern "C" {

#ifndef HALVANE_TEST_NO_EXPORT
__attribute__((visibility("default"))) void* ShowHalvane(
    void* frame, HalvaneHostWriteFn hostWrite, HalvaneHostReadFn hostRead,
    HalvanePostEventFn postEvent, HalvaneTypeSizeFn typeSize, HalvaneClosedFn closed) {
  g_last = {frame,
            {reinterpret_cast<void*>(hostWrite), reinterpret_cast<void*>(hostRead),
             reinterpret_cast<void*>(postEvent), reinterpret_cast<void*>(typeSize),
             reinterpret_cast<void*>(closed)}};
  return &g_dialogs[g_calls++ % 8];
}
static_assert(std::is_same_v<decltype(&ShowHalvane), ShowHalvaneFn>,
              "the export has the type the host calls it with");
#endif

// How often ShowHalvane ran, and its last frame and callbacks (callbacks[0..4]).
__attribute__((visibility("default"))) int HalvaneTestCalls() { return g_calls; }
__attribute__((visibility("default"))) void* HalvaneTestFrame() { return g_last.frame; }
__attribute__((visibility("default"))) void* HalvaneTestCallback(int position) {
  return position >= 0 && position < 5 ? g_last.callbacks[position] : nullptr;
}

}  // extern "C"
