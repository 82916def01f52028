// A host's GetNetworkParam answer is peer data: the decoder must stay within the answer,
// and what it accepts must be printable, fit the answer again and decode the same.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "kor/src/core/kor_marshal.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/server/zcomm_server.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string address;
  if (!ZCommDecodeNetworkParam(data, size, &address)) return 0;
  const size_t encoded = 5 + 2 * ((address.size() + 1) / 2);
  if (address.empty() || encoded > size) __builtin_trap();
  for (const char c : address) {
    if (c < 0x20 || c > 0x7E) __builtin_trap();
  }
  std::vector<uint8_t> buffer(encoded, 0);
  KorBinary out;
  out.pBuffer = buffer.data();
  out.size = static_cast<uint32_t>(buffer.size());
  if (ZCommEncodeNetworkParam(address.c_str(), &out) != 0) __builtin_trap();
  std::string again;
  if (!ZCommDecodeNetworkParam(buffer.data(), buffer.size(), &again) || again != address) {
    __builtin_trap();
  }
  return 0;
}
