// guiprobe reads the host's network parameter as peer data: the decoder must stay inside
// the bytes, and what it accepts must encode (as the host does) to the same leading bytes
// and decode again to the same text.
#include <cstdint>
#include <cstring>

#include "common/log.h"
#include "kor/src/core/kor_marshal.h"
#include "source/zcomminterface/server/zcomm_server.h"
#include "tools/guiprobe/probe_network_param.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char text[PROBE_NETWORK_PARAM_MAX_TEXT + 1];
  if (ProbeDecodeNetworkParam(data, size, text, sizeof text) != 0) {
    if (text[0] != '\0') __builtin_trap();
    return 0;
  }
  const size_t length = std::strlen(text);
  if (length == 0 || length > PROBE_NETWORK_PARAM_MAX_TEXT) __builtin_trap();
  uint8_t again[PROBE_NETWORK_PARAM_CAPACITY];
  KorBinary out;
  out.pBuffer = again;
  out.size = sizeof again;
  if (ZCommEncodeNetworkParam(text, &out) != 0) __builtin_trap();
  const size_t used = 5 + 2 * ((length + 1) / 2);
  if (used > size || std::memcmp(again, data, used) != 0) __builtin_trap();
  char back[PROBE_NETWORK_PARAM_MAX_TEXT + 1];
  if (ProbeDecodeNetworkParam(again, out.length, back, sizeof back) != 0 ||
      std::strcmp(back, text) != 0) {
    __builtin_trap();
  }
  return 0;
}
