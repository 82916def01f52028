// Received bodies under a table of type lists (the first byte picks the list and the
// side): the drivers must stay inside the body, and what they read must write and read
// again to the same values.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/codec_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::MarshalIdentity(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "unmarshal identity: %s\n", diff.c_str());
    __builtin_trap();
  }
  return 0;
}
