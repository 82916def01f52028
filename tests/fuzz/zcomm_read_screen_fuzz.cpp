// The client's reader of the screen record (0x1000).
// The input is the packets of one receive-table entry (tests/support/client_read_check.h).
// The reader must stay inside the bytes and leave a refused table empty; the release
// must give back every byte and pool 8.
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
      testsupport::ClientReadCheck(testsupport::ClientReader::kScreen, data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "client read check: %s\n", problem.c_str());
    __builtin_trap();
  }
  return 0;
}
