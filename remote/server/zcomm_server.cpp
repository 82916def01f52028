#include "remote/server/zcomm_server.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "desktop/paths.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/qni_server.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/format/zcomm_callback.h"
#include "remote/format/zcomm_gui_mutex.h"
#include "remote/format/zcomm_result_map.h"
#include "remote/server/zcomm_server_impl.h"
#include "remote/server/zcomm_server_state.h"
#include "remote/server/zconn_clnt.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_threads.h"

namespace {

constexpr const char* kModule = "ZCOMM";
constexpr char kPrefix[] = "tcp,";

// What the middleware bring-up made; written only by start and stop.
struct BringUp {
  Korrt* runtime = nullptr;
  ZCommServer* object = nullptr;
  std::string name;     // the server object's name
  std::string address;  // its network record's address, without prefix
  bool published = false;
};

BringUp s_up;
// "tcp," and the address, at most 31 characters, for the whole process.
char s_networkParam[ZCOMM_NETWORK_PARAM_SIZE] = "tcp,";

void ResetNetworkParam() {
  std::memset(s_networkParam, 0, sizeof(s_networkParam));
  std::memcpy(s_networkParam, kPrefix, sizeof(kPrefix) - 1);
}

int32_t FinalizeKorServer() {
  int32_t result = ZCOMM_ERR_FAILURE;
  // Serving ends first (a call in progress answers): no agent may still be inside the
  // object's methods when they are removed and the object released.
  if (s_up.runtime != nullptr) KorServerStop();
  if (s_up.object != nullptr) {
    if (!s_up.name.empty() && s_up.published &&
        ZCommServer_RemoveMethods(s_up.object, s_up.name.c_str()) >= 0) {
      result = ZCOMM_OK;
    }
    KorObjectRelease(s_up.object);
    s_up.object = nullptr;
  }
  ZCommServerBindImplementation(nullptr);
  if (!s_up.name.empty() && ZCommBroadcastEnabled(s_up.runtime)) {
    ZCommUnbindNameRecords(s_up.runtime, s_up.name.c_str());
  }
  s_up.name.clear();
  s_up.address.clear();
  ResetNetworkParam();
  if (s_up.runtime != nullptr) {
    s_up.runtime->unregisterClass(ZCommServerClass());
    s_up.runtime->unregisterClass(ZCommClientClass());
    s_up.runtime->shutdownRuntime();
    s_up.runtime = nullptr;
  }
  s_up.published = false;
  return result;
}

int32_t InitializeKorServer() {
  // The configuration and the files it names come from the program folder.
  const std::string folder = desktop::ProgramDir();
  const std::string config = folder + "kor.conf";
  if (access(config.c_str(), R_OK) != 0) {
    // No configuration is the stand-alone set-up, not a fault: no error lines for it.
    LOG_INFO(kModule, "ZCommInitializeServer: no readable %s: remote access is off",
             config.c_str());
    return ZCOMM_ERR_KOR_RESOURCE;
  }
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = folder.c_str();
  Korrt* runtime = nullptr;
  const int32_t created = KorRuntimeCreate(&start, &runtime);
  s_up.runtime = runtime;
  if (created < 0) {
    LOG_ERROR(kModule, "ZCommInitializeServer: KorRuntimeCreate(%s)=%d", config.c_str(), created);
    FinalizeKorServer();
    return ZCommConvertKorError(created);
  }
  if (runtime == nullptr) return ZCOMM_ERR_FAILURE;
  runtime->registerClass(ZCommServerClass());
  runtime->registerClass(ZCommClientClass());

  // -1 without a class-record list, -2 without our own object.
  int32_t r = ZCommFindOwnObjectName(runtime, ZCOMM_SERVER_CLASS_NAME, &s_up.name);
  if (r != ZCOMM_OK) {
    LOG_ERROR(kModule, "ZCommInitializeServer: %s names no local object of class %s",
              config.c_str(), ZCOMM_SERVER_CLASS_NAME);
    FinalizeKorServer();
    return r;
  }
  s_up.object = dynamic_cast<ZCommServer*>(KorNew(s_up.name.c_str()));
  auto* network =
      static_cast<KorNetworkRecord*>(runtime->lookupName(KOR_NAMETYPE_NETWORK, s_up.name.c_str()));
  if (s_up.object == nullptr || network == nullptr) {
    LOG_ERROR(kModule, "ZCommInitializeServer: object %s=%p, network record=%p", s_up.name.c_str(),
              static_cast<void*>(s_up.object), static_cast<void*>(network));
    KorFree(network);
    FinalizeKorServer();
    return ZCOMM_ERR_NO_OWN_OBJECT;
  }
  s_up.address = network->parameter;
  KorFree(network);

  ZCommServerBindImplementation(ZCommServerImplementationTable());
  r = ZCommServer_AddMethods(s_up.object, s_up.name.c_str());
  if (r < 0) {
    FinalizeKorServer();
    return ZCommConvertKorError(r);
  }
  s_up.published = true;
  r = runtime->startServer(0);
  if (r < 0) {
    LOG_ERROR(kModule, "ZCommInitializeServer: startServer()=%d", r);
    FinalizeKorServer();
    return ZCommConvertKorError(r);
  }
  if (ZCommBroadcastEnabled(runtime)) {
    // Bound afresh below, so the bindings are announced anew.
    ZCommUnbindNameRecords(runtime, s_up.name.c_str());
  }
  ResetNetworkParam();
  std::strncat(s_networkParam, s_up.address.c_str(),
               sizeof(s_networkParam) - 1 - (sizeof(kPrefix) - 1));
  runtime->bindName(KOR_NAMETYPE_NETWORK, s_up.name.c_str(), s_networkParam);
  runtime->bindName(KOR_NAMETYPE_CLASS, s_up.name.c_str(), ZCOMM_SERVER_CLASS_NAME);
  return ZCOMM_OK;
}

// Stops the steps that had started, newest first.
void Unwind(int started) {
  if (started >= 4) ZThreadFinalize();
  if (started >= 3) ZMakeDataFinalize();
  if (started >= 2) {
    ZConnClntFinalize();
    ZConnClntDeleteLists();
  }
  if (started >= 1) FinalizeKorServer();
}

}  // namespace

int32_t ZCommInitializeServer(const SystemConfigRecord* config) {
  if (config == nullptr) {
    LOG_ERROR(kModule, "ZCommInitializeServer - pConfig=NULL");
    return ZCOMM_ERR_ARGUMENT;
  }
  if (ZCommServerStateCreateMutex() != 0) return ZCOMM_ERR_FAILURE;
  if (!ZCommServerStateLock()) {
    ZCommDeleteStatusMutexServer();
    return ZCOMM_ERR_FAILURE;
  }
  const uint32_t state = ZCommServerState();
  if (state == ZCOMM_SERVER_INITIALIZED) {
    ZCommServerStateUnlock();
    return ZCOMM_ERR_ALREADY_INITIALIZED;
  }
  if (state == ZCOMM_SERVER_FINALIZED) {
    ZCommDeleteStatusMutexServer();
    return ZCOMM_ERR_FINALIZED;
  }
  s_up.published = false;
  int started = 0;
  int32_t r = InitializeKorServer();
  if (r == 0 && ++started && (r = ZConnClntInitialize()) == 0 && ++started &&
      (r = ZMakeDataInitialize(config)) == 0 && ++started && (r = ZThreadInitialize()) == 0 &&
      ++started) {
    r = ZCommInitializeCallback();
  }
  if (r != 0) {
    Unwind(started);
    ZCommDeleteStatusMutexServer();
    return r;
  }
  ZCommServerStateSet(ZCOMM_SERVER_INITIALIZED);
  if (!ZCommServerStateUnlock()) {
    ZCommFinalizeCallback();
    Unwind(started);
    ZCommDeleteStatusMutexServer();
    return ZCOMM_ERR_FAILURE;
  }
  LOG_INFO(kModule, "ZCommInitializeServer: serving %s at %s", s_up.name.c_str(),
           s_up.address.c_str());
  return ZCOMM_OK;
}

int32_t ZCommFinalizeServer() {
  const bool locked = ZCommServerStateLock();
  const uint32_t state = ZCommServerState();
  if (state != ZCOMM_SERVER_INITIALIZED) {
    if (locked) ZCommServerStateUnlock();
    ZCommDeleteStatusMutexServer();
    return state == ZCOMM_SERVER_NOT_INITIALIZED ? ZCOMM_ERR_NOT_INITIALIZED : ZCOMM_ERR_FINALIZED;
  }
  ZCommServerStateSet(ZCOMM_SERVER_FINALIZED);
  if (locked) ZCommServerStateUnlock();
  int32_t result = locked ? ZCOMM_OK : ZCOMM_ERR_FAILURE;
  // The lists move every client to the end list; the threads tell them and end; only
  // then go the data, the callbacks and the middleware.
  if (ZConnClntFinalize() != 0) result = ZCOMM_ERR_FAILURE;
  if (ZThreadFinalize() != 0) result = ZCOMM_ERR_FAILURE;
  ZConnClntDeleteLists();
  if (ZMakeDataFinalize() != 0) result = ZCOMM_ERR_FAILURE;
  if (ZCommFinalizeCallback() != 0) result = ZCOMM_ERR_FAILURE;
  if (FinalizeKorServer() != 0) result = ZCOMM_ERR_FAILURE;
  s_up.published = false;
  if (ZCommServerStateLock()) ZCommServerStateUnlock();
  ZCommDeleteStatusMutexServer();
  return result;
}

// In guiclient the server manager owns it while the client is initialised; in guihost
// the data maker, while the maker is initialised (the server, or a capture run without
// the middleware).
KorMutex* ZCommGuiResourceMutex() {
  if (KorMutex* client = ZCommSrvMgrGuiResourceMutex()) return client;
  return ZMakeDataGuiResourceMutex();
}

int32_t ZCommGetNetworkParamServer(KorBinary* out) {
  if (out == nullptr || out->pBuffer == nullptr) return ZCOMM_ERR_ARGUMENT;
  const int32_t state = ZCommServerStateCheck();
  if (state != 0) return state;
  return ZCommEncodeNetworkParam(s_up.address.empty() ? nullptr : s_up.address.c_str(), out);
}

int32_t ZCommEncodeNetworkParam(const char* address, KorBinary* out) {
  if (out == nullptr || out->pBuffer == nullptr) return ZCOMM_ERR_ARGUMENT;
  const size_t length = address != nullptr ? std::strlen(address) : 0;
  const size_t units = (length + 1) / 2;
  const size_t need = 1 + 4 + 2 * units;
  // A cut address would name another host: refused instead.
  if (need > out->size) return ZCOMM_ERR_FAILURE;
  std::memset(out->pBuffer, 0, out->size);
  uint8_t* p = out->pBuffer;
  *p++ = address == nullptr ? 1 : 0;
  for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(units >> shift);
  for (size_t i = 0; i < units; ++i) {
    const uint8_t low = static_cast<uint8_t>(address[2 * i]);
    const uint8_t high = 2 * i + 1 < length ? static_cast<uint8_t>(address[2 * i + 1]) : 0;
    *p++ = high;  // each unit big-endian, its low half the first character
    *p++ = low;
  }
  out->length = out->size;
  return ZCOMM_OK;
}

const char* ZCommServerNetworkParam() { return s_networkParam; }
