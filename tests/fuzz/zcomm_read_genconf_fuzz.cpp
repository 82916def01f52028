// The client's reader of the general configuration record: the input is the record.
// The reader must stay inside the bytes and leave the previous values when it refuses.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "tests/support/client_read_check.h"

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem =
      testsupport::ClientReadCheck(testsupport::ClientReader::kGenConf, data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "client read check: %s\n", problem.c_str());
    __builtin_trap();
  }
  return 0;
}
