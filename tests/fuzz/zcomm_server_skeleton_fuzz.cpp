// Request bodies for every ZCommServer skeleton, bound to an implementation and not (the
// first byte picks): a skeleton refuses exactly the bodies its in-types do not read,
// keeps refused names and capacities away from the implementation, and replies with a
// body that reads whole and writes again to the same bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "tests/support/server_skeleton_identity.h"

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::ServerSkeletonIdentity(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "server skeleton: %s\n", diff.c_str());
    __builtin_trap();
  }
  return 0;
}
