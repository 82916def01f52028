// Received GUI data: the first byte picks a reader (strings, point lists, shared
// structures, image headers, the object packets' base, the general configuration,
// page nodes), the rest is its data. A reader must stay inside the bytes, and what it
// accepts must write, read and write again to the same bytes with pool 8 balanced.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "tests/support/gui_data_identity.h"

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::GuiDataIdentity(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "GUI data identity: %s\n", diff.c_str());
    __builtin_trap();
  }
  return 0;
}
