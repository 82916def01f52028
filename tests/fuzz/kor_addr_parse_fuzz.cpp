// Address texts come from configuration and from peers' network records: the parser must
// stay inside the text, and what it accepts must write back to a text it reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "kor/src/platform/kor_socket.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  char host[256];
  uint8_t prefix = 0;
  uint16_t port = 0;
  const int32_t result = KorAddrParse(text.c_str(), host, sizeof host, &prefix, &port);
  if (result != 0) return 0;
  if (prefix > 32 || std::strchr(host, ':') != nullptr) __builtin_trap();
  (void)KorAddrParseIfIndex(host);
  if (KorAddrIsDottedQuad(host)) {
    char mask[KOR_INET_ADDR_TEXT_SIZE];
    const auto first = static_cast<uint8_t>(std::strtoul(host, nullptr, 10));
    if (KorAddrDefaultNetmask(prefix, first, mask) == 0 && !KorAddrIsDottedQuad(mask)) {
      __builtin_trap();
    }
  }
  char written[300];
  if (prefix != 0) {
    std::snprintf(written, sizeof written, "%s/%u:%u", host, static_cast<unsigned>(prefix),
                  static_cast<unsigned>(port));
  } else {
    std::snprintf(written, sizeof written, "%s:%u", host, static_cast<unsigned>(port));
  }
  char again[256];
  uint8_t prefixAgain = 0;
  uint16_t portAgain = 0;
  if (KorAddrParse(written, again, sizeof again, &prefixAgain, &portAgain) != 0 ||
      std::strcmp(again, host) != 0 || prefixAgain != prefix || portAgain != port) {
    __builtin_trap();
  }
  return 0;
}
