// "kor.conf" is a file a person edits: the line reader and the configuration's checks must
// stay inside the bytes, a refused file must leave nothing loaded, and a loaded one must
// answer only what its checks allow (ranged settings within range, one to five networks
// with their parameters within 254 characters).
#include <cstdint>
#include <cstring>
#include <string>

#include "common/log.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "tests/support/fuzz_runtime.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  if (!testsupport::FuzzFolderMake("kor_config_fuzz")) __builtin_trap();
  testsupport::FuzzFolderRemoveAtExit();
  return 0;
}

namespace {

void CheckLoaded() {
  const int32_t count = KorConfigGetNetworkTypeCount();
  if (count < 1) __builtin_trap();
  for (int32_t i = 0; i < count; ++i) {
    const KorNetworkType* entry = KorConfigGetNetworkType(i);
    if (entry == nullptr || std::strlen(entry->parameter) > 254 ||
        (entry->networkType != KOR_NETWORK_TCP && entry->networkType != KOR_NETWORK_UDP) ||
        (entry->serverModel != KOR_SERVER_ITERATIVE &&
         entry->serverModel != KOR_SERVER_CONCURRENT)) {
      __builtin_trap();
    }
  }
  if (KorConfigGetNetworkType(count) != nullptr) __builtin_trap();
  const int32_t connection = KorConfigConnectionTimeout();
  const int32_t response = KorConfigResponseTimeout();
  const int32_t retries = KorConfigMaxRequestRetries();
  const int32_t session = KorConfigSessionTimeout();
  if ((connection != -1 && (connection < 1 || connection > 30000)) ||
      (response != -1 && (response < 1 || response > 3600000)) || retries < 0 || retries > 1024 ||
      session < 1 || session > 108000 || KorConfigServerSETimeout() < 0) {
    __builtin_trap();
  }
  const int32_t queue = KorConfigBroadcastErrorQueueSize();
  if (queue < 1 || queue > 255) __builtin_trap();
  // The run-time settings are read as numbers only.
  if (KorConfigGet(KOR_KEY_CONNECTION_TIMEOUT) != nullptr) __builtin_trap();
  (void)KorConfigGet(KOR_KEY_NETWORK_PARAM);
  (void)KorConfigGetInt(KOR_KEY_BROADCAST_PORT, KOR_DEFAULT_BROADCAST_PORT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::FuzzFolderWrite("kor.conf", std::string(reinterpret_cast<const char*>(data), size));
  const int32_t result = KorConfigLoad(testsupport::FuzzFolderFile("kor.conf").c_str());
  if (result != KOR_OK) {
    if (KorConfigGetNetworkTypeCount() != -1 || KorConfigGet(KOR_KEY_NETWORK_TYPE) != nullptr) {
      __builtin_trap();
    }
    return 0;
  }
  CheckLoaded();
  KorConfigFree();
  return 0;
}
