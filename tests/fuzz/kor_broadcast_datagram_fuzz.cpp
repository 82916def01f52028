// A received broadcast datagram from the listener's checks to the name handler: length
// caps, checksum, type, the packet parser, the CMAC rule and the body readers of every
// kind. Nothing may be read outside the datagram. Each input is tried as it is and with
// its length word and checksum made right, so that mutations reach the body readers.
// Without a running name resolver the handler changes nothing; the sends of DISCOVER and
// LOOKUP answers go to a socket that drops them.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/log.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/broadcast_naming.h"
#include "kor/src/quillnet/kor_packet.h"

namespace {

int32_t Drop(KorBroadcastTransport* /*transport*/, const uint8_t* /*bytes*/, uint32_t length) {
  return static_cast<int32_t>(length);
}

KorBroadcastTransport* Socket() {
  static KorBroadcastTransport socket = [] {
    KorBroadcastTransport made;
    made.networkType = 1;
    std::snprintf(made.parameter, sizeof made.parameter, "127.0.0.1:5000");
    made.send = Drop;
    return made;
  }();
  return &socket;
}

}  // namespace

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  KorBroadcastSetNameHandler(KorBroadcastHandleNames);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > KOR_BROADCAST_PACKET_MAX + 1) return 0;
  const auto length = static_cast<uint32_t>(size);
  KorBroadcastProcessDatagram(Socket(), data, length);
  if (size >= KOR_PACKET_MIN) {
    std::vector<uint8_t> repaired(data, data + size);
    repaired[0] = static_cast<uint8_t>(length >> 24);
    repaired[1] = static_cast<uint8_t>(length >> 16);
    repaired[2] = static_cast<uint8_t>(length >> 8);
    repaired[3] = static_cast<uint8_t>(length);
    repaired.back() = KorPacketChecksum(repaired.data(), length);
    KorBroadcastProcessDatagram(Socket(), repaired.data(), length);
  }
  return 0;
}
