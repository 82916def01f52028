// Received packets: the parser must stay inside the bytes, and what it accepts must
// write and parse again to the same parts. Each input is tried as it is and with its
// length word and checksum made right, so that mutations reach the checks behind them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "kor/src/quillnet/kor_packet.h"
#include "tests/support/codec_identity.h"

namespace {

void Check(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::PacketIdentity(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "packet identity: %s\n", diff.c_str());
    __builtin_trap();
  }
}

}  // namespace

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size >= KOR_PACKET_MIN && size <= KOR_PACKET_MAX) {
    std::vector<uint8_t> repaired(data, data + size);
    const auto length = static_cast<uint32_t>(size);
    repaired[0] = static_cast<uint8_t>(length >> 24);
    repaired[1] = static_cast<uint8_t>(length >> 16);
    repaired[2] = static_cast<uint8_t>(length >> 8);
    repaired[3] = static_cast<uint8_t>(length);
    repaired.back() = KorPacketChecksum(repaired.data(), length);
    Check(repaired.data(), size);
  }
  return 0;
}
