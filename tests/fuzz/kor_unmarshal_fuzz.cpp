// Received bodies under a table of type lists (the first byte picks the list and the
// side): the drivers must stay inside the body, and what they read must write and read
// again to the same values.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "tests/support/codec_identity.h"

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::MarshalIdentity(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "unmarshal identity: %s\n", diff.c_str());
    __builtin_trap();
  }
  return 0;
}
