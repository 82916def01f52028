// Received creation records and page nodes, read by the real record codecs: the first
// byte picks the reader (even: a page node; odd: a record, with its u16 type and u16
// page kind next), the rest is its data. A reader must stay inside the bytes, and
// what it accepts must write, read whole and write again to the same bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "tests/support/gui_record_identity.h"

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::GuiRecordIdentity(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "GUI record identity: %s\n", diff.c_str());
    __builtin_trap();
  }
  return 0;
}
