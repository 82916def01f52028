// One object element of the GUI object packets, its type from the input: the reader
// must stay inside the bytes, release what it built when it refuses, and what it takes
// must write, read and write again to the same bytes with pool 8 balanced.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "tests/support/object_element_identity.h"

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::ObjectElementIdentity(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "object element identity: %s\n", diff.c_str());
    __builtin_trap();
  }
  return 0;
}
