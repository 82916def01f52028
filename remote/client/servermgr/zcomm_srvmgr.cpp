// The server manager's start, stop, lists and status words (zcomm_srvmgr.h).
#include "remote/client/servermgr/zcomm_srvmgr.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/log_gate.h"
#include "desktop/paths.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_queue.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/quillnet/qni_server.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/zcomm_client_impl.h"
#include "remote/format/zcomm_callback.h"
#include "remote/format/zcomm_gui_mutex.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zcomm_result_map.h"

namespace {

constexpr const char* kModule = "servermgr";
constexpr char kPrefix[] = "tcp,";
// "tcp," and the address: the binding buffer holds at most 31 characters.
constexpr size_t kBindingSize = 32;

// The two failures a user meets when setting up two machines, said in their terms: the
// middleware's code alone does not tell that the installations were never paired (or
// tag differently) or that nothing listens at the host's address.
void ExplainCallFailure(const char* name, int32_t rc) {
  if (rc == KOR_ERR_CMAC_MISMATCH || rc == KOR_ERR_CMAC_DATA) {
    LOG_ERROR(kModule,
              "%s refused the call (%d): the two sides' tags do not agree: either the two "
              "installations' keys differ (their kor.secrets are not the same; pair them: copy "
              "kor.secrets from the host's machine to this one, mode 0600, and build again), "
              "or their kor.conf files set CmacCoversHeader differently (both sides must set "
              "the same)",
              name, rc);
  } else if (rc == KOR_ERR_CONNECT || rc == KOR_ERR_CONNECT_TIMEOUT) {
    LOG_ERROR(kModule,
              "%s does not answer at its address (%d): it is not running, or its TCP port is "
              "closed",
              name, rc);
  }
}

// A client waiting for its host calls it about once a second: the same failure of the
// same host is said once, until a call answers (NoteHostAnswer) or another one fails.
LogStateGate s_callFailures;

// A failed call to a host: the function, the code and what it means.
void LogCallFailure(const char* function, const char* name, int32_t rc) {
  if (!s_callFailures.Admit(std::string(name) + " " + std::to_string(rc))) return;
  LOG_ERROR(kModule, "%s: %s: korError=%d", function, name, rc);
  ExplainCallFailure(name, rc);
}

// One status word under its own lock.
class StatusWord {
 public:
  uint32_t Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void Set(uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
  }
  // Sets to `to` when the value is one of `from`; true when it did.
  template <size_t N>
  bool Move(const uint32_t (&from)[N], uint32_t to) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(std::begin(from), std::end(from), value_) == std::end(from)) return false;
    value_ = to;
    return true;
  }

 private:
  std::mutex mutex_;
  uint32_t value_ = 0;
};

StatusWord s_clientStatus;
StatusWord s_remoteAccess;
StatusWord s_recvStatus;

// What the start made; written only by start and stop on the main thread.
struct ClientUp {
  Korrt* runtime = nullptr;
  KorObject* object = nullptr;
  bool registered = false;  // the object's methods
  std::string name;
  std::string networkParam;
  KorMutex* guiMutex = nullptr;
  KorSignal* initialGui = nullptr;
  KorSignal* currentGui = nullptr;
  bool managerUp = false;
  bool callbacksUp = false;
};
ClientUp s_up;
// Why the last start failed, in the user's words; empty when the start did not say.
std::string s_startFailure;
std::mutex s_namesMutex;  // the name and parameter copies read from other threads
// The last call to a host by name got through (ZCommSrvMgrLastHostAnswered).
std::atomic<bool> s_hostAnswered{false};

// Only a host that is not up (or whose port is closed) leaves a call unanswered.
void NoteHostAnswer(int32_t rc) {
  s_hostAnswered.store(rc != KOR_ERR_CONNECT && rc != KOR_ERR_CONNECT_TIMEOUT);
  if (rc >= 0) s_callFailures.Clear();
}

// Forgets a name's network and class records, so a later lookup asks the LAN again.
void DropNameRecords(const char* name) {
  if (!ZCommBroadcastEnabled(s_up.runtime) || name == nullptr) return;
  ZCommUnbindNameRecords(s_up.runtime, name);
}

int32_t FinalizeKorClient() {
  int32_t result = ZCOMM_OK;
  // Serving ends first (a call in progress answers): no agent may still be inside the
  // object's methods when they are removed and the object released.
  if (s_up.runtime != nullptr) KorServerStop();
  if (s_up.object != nullptr) {
    if (s_up.registered && ZCommClient_RemoveMethods(s_up.object, s_up.name.c_str()) < 0) {
      result = ZCOMM_ERR_FAILURE;
    }
    KorObjectRelease(s_up.object);
    s_up.object = nullptr;
  }
  s_up.registered = false;
  if (!s_up.name.empty()) DropNameRecords(s_up.name.c_str());
  {
    std::lock_guard<std::mutex> lock(s_namesMutex);
    s_up.name.clear();
    s_up.networkParam.clear();
  }
  ZCommClientBindImplementation(nullptr);
  if (s_up.runtime != nullptr) {
    s_up.runtime->unregisterClass(ZCommClientClass());
    s_up.runtime->unregisterClass(ZCommServerClass());
    s_up.runtime->shutdownRuntime();
    s_up.runtime = nullptr;
  }
  return result;
}

int32_t InitializeKorClient() {
  const std::string folder = desktop::ProgramDir();
  const std::string config = folder + "kor.conf";
  if (access(config.c_str(), R_OK) != 0) {
    LOG_ERROR(kModule, "_ZCommInitializeKorClient: no readable %s", config.c_str());
    return ZCOMM_ERR_KOR_RESOURCE;
  }
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = folder.c_str();
  Korrt* runtime = nullptr;
  const int32_t created = KorRuntimeCreate(&start, &runtime);
  s_up.runtime = runtime;
  if (created < 0 || runtime == nullptr) {
    LOG_ERROR(kModule, "_ZCommInitializeKorClient: KorRuntimeCreate(%s)=%d", config.c_str(),
              created);
    FinalizeKorClient();
    return created < 0 ? ZCommConvertKorError(created) : ZCOMM_ERR_FAILURE;
  }
  runtime->registerClass(ZCommClientClass());
  std::string name;
  // -1 without a class-record list, -2 without our own object.
  int32_t r = ZCommFindOwnObjectName(runtime, ZCOMM_CLIENT_CLASS_NAME, &name);
  if (r != ZCOMM_OK) {
    LOG_ERROR(kModule, "_ZCommInitializeKorClient: %s names no local object of class %s",
              config.c_str(), ZCOMM_CLIENT_CLASS_NAME);
    FinalizeKorClient();
    return r;
  }
  s_up.object = KorNew(name.c_str());
  auto* network =
      static_cast<KorNetworkRecord*>(runtime->lookupName(KOR_NAMETYPE_NETWORK, name.c_str()));
  if (s_up.object == nullptr || network == nullptr ||
      std::strlen(network->parameter) + sizeof(kPrefix) > kBindingSize) {
    LOG_ERROR(kModule, "_ZCommInitializeKorClient: object %s=%p, network record=%p", name.c_str(),
              static_cast<void*>(s_up.object), static_cast<void*>(network));
    KorFree(network);
    FinalizeKorClient();
    return ZCOMM_ERR_NO_OWN_OBJECT;
  }
  {
    std::lock_guard<std::mutex> lock(s_namesMutex);
    s_up.name = name;
    s_up.networkParam = network->parameter;
  }
  KorFree(network);
  ZCommClientBindImplementation(&ZCommClientGuiclientImplementation());
  r = ZCommClient_AddMethods(s_up.object, name.c_str());
  if (r < 0) {
    LOG_ERROR(kModule, "_ZCommInitializeKorClient: ZCommClient_AddMethods()=%d", r);
    FinalizeKorClient();
    return ZCommConvertKorError(r);
  }
  s_up.registered = true;
  r = runtime->startServer(0);
  if (r < 0) {
    LOG_ERROR(kModule, "_ZCommInitializeKorClient: startServer()=%d", r);
    // The listen addresses of kor.conf, as the user wrote them.
    std::string listens;
    for (int32_t i = 0; i < KorConfigGetNetworkTypeCount(); ++i) {
      if (const KorNetworkType* entry = KorConfigGetNetworkType(i)) {
        listens += (listens.empty() ? "" : ", ") + std::string(entry->parameter);
      }
    }
    s_startFailure = "its listener could not open " + listens +
                     " (NetworkParam in its kor.conf): another program has that port, or the "
                     "address is not this machine's";
    FinalizeKorClient();
    return ZCommConvertKorError(r);
  }
  if (ZCommBroadcastEnabled(runtime)) {
    // Bound afresh, so the bindings are announced anew.
    ZCommUnbindNameRecords(runtime, name.c_str());
    const std::string binding = std::string(kPrefix) + s_up.networkParam;
    runtime->bindName(KOR_NAMETYPE_NETWORK, name.c_str(), binding.c_str());
    runtime->bindName(KOR_NAMETYPE_CLASS, name.c_str(), ZCOMM_CLIENT_CLASS_NAME);
  }
  return ZCOMM_OK;
}

void FinalizeManager() {
  KorSignalDestroy(s_up.initialGui);
  KorSignalDestroy(s_up.currentGui);
  s_up.initialGui = nullptr;
  s_up.currentGui = nullptr;
  if (s_up.runtime != nullptr) s_up.runtime->unregisterClass(ZCommServerClass());
  s_up.managerUp = false;
}

int32_t InitializeManager() {
  if (s_up.name.empty() || s_up.networkParam.empty()) {
    LOG_ERROR(kModule, "ZCommSrvMgrInitialize: pClientName=%s, pClientNetworkParam=%s",
              s_up.name.empty() ? "NULL" : s_up.name.c_str(),
              s_up.networkParam.empty() ? "NULL" : s_up.networkParam.c_str());
    return ZCOMM_ERR_ARGUMENT;
  }
  s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_NONE);
  s_recvStatus.Set(ZCOMM_BEFORE_RECV_INIT_GUI);
  if (s_up.runtime == nullptr) return ZCOMM_ERR_FAILURE;
  s_up.runtime->registerClass(ZCommServerClass());
  s_up.initialGui = KorSignalCreate();
  s_up.currentGui = KorSignalCreate();
  if (s_up.initialGui == nullptr || s_up.currentGui == nullptr) {
    FinalizeManager();
    return ZCOMM_ERR_FAILURE;
  }
  s_up.managerUp = true;
  return ZCOMM_OK;
}

// -9 or -11 by client status, else 0.
int32_t ClientStatusCheck() {
  const uint32_t status = s_clientStatus.Get();
  if (status == ZCOMM_CLIENT_NOT_INITIALIZED) return ZCOMM_ERR_NOT_INITIALIZED;
  if (status == ZCOMM_CLIENT_FINALIZED) return ZCOMM_ERR_FINALIZED;
  return ZCOMM_OK;
}

void CopyText(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The class record's value for a name, "" without one.
std::string ClassOf(const char* name) {
  auto* cls = static_cast<char*>(s_up.runtime->lookupName(KOR_NAMETYPE_CLASS, name));
  std::string out = cls != nullptr ? cls : "";
  KorFree(cls);
  return out;
}

// The network record's address for a name, "" without one.
std::string AddressOf(const char* name) {
  auto* record =
      static_cast<KorNetworkRecord*>(s_up.runtime->lookupName(KOR_NAMETYPE_NETWORK, name));
  std::string out = record != nullptr ? record->parameter : "";
  KorFree(record);
  return out;
}

// The names of the key class with their addresses; a gateway address given: only its
// hosts, each asked for its own address.
int32_t GetKorObjectInfoList(const char* keyClass, const std::string* gatewayAddress,
                             std::vector<ZCommObjectInfo>* out) {
  Korrt* rt = s_up.runtime;
  if (rt == nullptr) return ZCOMM_ERR_FAILURE;
  KorList* names = rt->getNameList(KOR_NAMETYPE_NETWORK);
  if (names == nullptr) return ZCOMM_ERR_FAILURE;
  std::vector<std::string> all;
  const int32_t count = rt->getNameListCount(names);
  for (int32_t i = 0; i < count; ++i) {
    if (const char* item = rt->getNameListItem(names, i)) all.emplace_back(item);
  }
  rt->freeNameList(names);
  if (all.empty()) return ZCOMM_ERR_FAILURE;

  std::vector<std::string> gatewayAddresses;
  const bool hosts = std::strcmp(keyClass, ZCOMM_SERVER_CLASS_NAME) == 0;
  if (hosts && gatewayAddress == nullptr) {
    std::vector<ZCommObjectInfo> gateways;
    if (GetKorObjectInfoList(ZCOMM_GATEWAY_CLASS_NAME, nullptr, &gateways) != ZCOMM_OK) {
      return ZCOMM_ERR_FAILURE;
    }
    for (const ZCommObjectInfo& g : gateways) gatewayAddresses.emplace_back(g.address);
  }
  for (const std::string& name : all) {
    const std::string cls = ClassOf(name.c_str());
    const std::string address = AddressOf(name.c_str());
    if (cls.empty() || address.empty() || cls != keyClass) continue;
    ZCommObjectInfo info;
    CopyText(info.name, sizeof(info.name), name);
    const bool behindGateway = gatewayAddress != nullptr
                                   ? true
                                   : std::find(gatewayAddresses.begin(), gatewayAddresses.end(),
                                               address) != gatewayAddresses.end();
    if (gatewayAddress != nullptr && address != *gatewayAddress) continue;
    if (behindGateway) {
      std::string own;
      if (ZCommGetServerNetworkParam(name.c_str(), &own) != ZCOMM_OK) continue;
      CopyText(info.address, sizeof(info.address), own);
    } else {
      CopyText(info.address, sizeof(info.address), address);
    }
    out->push_back(info);
  }
  return ZCOMM_OK;
}

}  // namespace

// ---- start and stop -------------------------------------------------------------

namespace {
void EndAnySession();
}  // namespace

namespace {
std::atomic<int> s_reportedStatus{-1};  // the host's last SetOperationStatus, -1 none
}  // namespace

const char* ZCommClientStartFailure() { return s_startFailure.c_str(); }

int32_t ZCommInitializeClient() {
  s_startFailure.clear();
  if (s_clientStatus.Get() == ZCOMM_CLIENT_INITIALIZED) return ZCOMM_ERR_ALREADY_INITIALIZED;
  // A status an earlier client's host reported is not this one's.
  s_reportedStatus.store(-1);
  s_clientStatus.Set(ZCOMM_CLIENT_NOT_INITIALIZED);
  s_up.registered = false;
  int32_t r = InitializeKorClient();
  if (r != ZCOMM_OK) return r;
  r = InitializeManager();
  if (r != ZCOMM_OK) {
    FinalizeKorClient();
    return r;
  }
  r = ZCommInitializeCallback();
  if (r != ZCOMM_OK) {
    FinalizeManager();
    FinalizeKorClient();
    return r;
  }
  s_up.callbacksUp = true;
  s_up.guiMutex = KorMutexCreate();
  if (s_up.guiMutex == nullptr) {
    ZCommFinalizeCallback();
    s_up.callbacksUp = false;
    FinalizeManager();
    FinalizeKorClient();
    return ZCOMM_ERR_FAILURE;
  }
  s_clientStatus.Set(ZCOMM_CLIENT_INITIALIZED);
  LOG_INFO(kModule, "ZCommInitializeClient: %s listens at %s", s_up.name.c_str(),
           s_up.networkParam.c_str());
  return ZCOMM_OK;
}

int32_t ZCommFinalizeClient() {
  const int32_t check = ClientStatusCheck();
  if (check != ZCOMM_OK) return check;
  int32_t result = ZCOMM_OK;
  EndAnySession();
  FinalizeManager();
  if (s_up.callbacksUp && ZCommFinalizeCallback() != ZCOMM_OK) result = ZCOMM_ERR_FAILURE;
  s_up.callbacksUp = false;
  if (FinalizeKorClient() != ZCOMM_OK) result = ZCOMM_ERR_FAILURE;
  s_clientStatus.Set(ZCOMM_CLIENT_FINALIZED);
  KorMutexDestroy(s_up.guiMutex);
  s_up.guiMutex = nullptr;
  s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_NONE);
  s_recvStatus.Set(ZCOMM_BEFORE_RECV_INIT_GUI);
  return result;
}

uint32_t ZCommSrvMgrGetClientStatus() { return s_clientStatus.Get(); }

// ---- lists ------------------------------------------------------------------------

int32_t ZCommSrvMgrCreateZCommObjectInfoList(uint16_t kind, const char* gateway,
                                             ZCommObjectInfoList* list) {
  if (list == nullptr || (kind != ZCOMM_OBJECT_KIND_SERVER && kind != ZCOMM_OBJECT_KIND_GATEWAY)) {
    return ZCOMM_ERR_ARGUMENT;
  }
  const int32_t check = ClientStatusCheck();
  if (check != ZCOMM_OK) return check;
  std::string gatewayAddress;
  const bool viaGateway = kind == ZCOMM_OBJECT_KIND_SERVER && gateway != nullptr;
  if (viaGateway) {
    auto* record =
        static_cast<KorNetworkRecord*>(s_up.runtime->checkAlive(KOR_NAMETYPE_NETWORK, gateway));
    if (record == nullptr) {
      LOG_ERROR(kModule, "ZCommSrvMgrCreateZCommObjectInfoList: gateway %s does not answer",
                gateway);
      DropNameRecords(gateway);
      return ZCOMM_ERR_GATEWAY_NOT_FOUND;
    }
    gatewayAddress = record->parameter;
    KorFree(record);
  }
  std::vector<ZCommObjectInfo> found;
  const int32_t r = GetKorObjectInfoList(
      kind == ZCOMM_OBJECT_KIND_SERVER ? ZCOMM_SERVER_CLASS_NAME : ZCOMM_GATEWAY_CLASS_NAME,
      viaGateway ? &gatewayAddress : nullptr, &found);
  if (r != ZCOMM_OK) return r;
  const size_t count = std::min<size_t>(found.size(), 0xFFFF);
  ZCommObjectInfo** entries = nullptr;
  if (count > 0) {
    entries = new (std::nothrow) ZCommObjectInfo*[count]();
    if (entries == nullptr) return ZCOMM_ERR_NO_MEMORY;
    for (size_t i = 0; i < count; ++i) {
      entries[i] = new (std::nothrow) ZCommObjectInfo(found[i]);
      if (entries[i] == nullptr) {
        for (size_t j = 0; j < i; ++j) delete entries[j];
        delete[] entries;
        return ZCOMM_ERR_NO_MEMORY;
      }
    }
  }
  list->kind = kind;
  list->count = static_cast<uint16_t>(count);
  list->entries = entries;
  return ZCOMM_OK;
}

void ZCommSrvMgrFreeZCommObjectInfoList(ZCommObjectInfoList* list) {
  if (list == nullptr) return;
  for (uint16_t i = 0; i < list->count && list->entries != nullptr; ++i) delete list->entries[i];
  delete[] list->entries;
  list->entries = nullptr;
  list->count = 0;
}

int32_t ZCommGetServerNetworkParam(const char* name, std::string* address) {
  if (name == nullptr || address == nullptr) return ZCOMM_ERR_ARGUMENT;
  KorObject* proxy = KorNewWithDefaultClass(ZCommServerClass(), name);
  if (proxy == nullptr) {
    DropNameRecords(name);
    return ZCOMM_ERR_REMOTE_CALL;
  }
  uint8_t buffer[ZCOMM_NETWORK_PARAM_ANSWER_SIZE] = {};
  KorBinary answer;
  answer.pBuffer = buffer;
  answer.size = sizeof(buffer);
  answer.length = 0;
  int32_t result = 0;
  const int32_t rc = ZCommServer_GetNetworkParam_Call(proxy, &answer, &result);
  KorObjectRelease(proxy);
  if (rc < 0) {
    LogCallFailure("_ZCommGetServerNetworkParam", name, rc);
    DropNameRecords(name);
    return ZCOMM_ERR_REMOTE_CALL;
  }
  // The host answered: its next failure is said again.
  s_callFailures.Clear();
  if (result != 0) return result;
  if (!ZCommDecodeNetworkParam(buffer, sizeof(buffer), address)) {
    LOG_ERROR(kModule, "_ZCommGetServerNetworkParam: %s answered an address that does not decode",
              name);
    // Counted as not answering: forgotten as a failed call is.
    DropNameRecords(name);
    return ZCOMM_ERR_REMOTE_CALL;
  }
  return ZCOMM_OK;
}

int32_t ZCommSrvMgrGetGenConfData(const char* name, ZCommGenConfData* out) {
  if (name == nullptr || out == nullptr) return ZCOMM_ERR_ARGUMENT;
  const int32_t check = ClientStatusCheck();
  if (check != ZCOMM_OK) return check;
  s_hostAnswered.store(false);
  KorObject* proxy = KorNewWithDefaultClass(ZCommServerClass(), name);
  if (proxy == nullptr) {
    LOG_ERROR(kModule, "ZCommSrvMgrGetGenConfData: serverObjBuf=NULL");
    DropNameRecords(name);
    return ZCOMM_ERR_REMOTE_CALL;
  }
  std::vector<uint8_t> buffer(ZCOMM_GENCONFDATA_SIZE);
  KorBinary answer;
  answer.pBuffer = buffer.data();
  answer.size = static_cast<uint32_t>(buffer.size());
  answer.length = 0;
  int32_t result = 0;
  const int32_t rc = ZCommServer_GetGenConfData_Call(proxy, &answer, &result);
  KorObjectRelease(proxy);
  NoteHostAnswer(rc);
  if (rc < 0) {
    LogCallFailure("ZCommSrvMgrGetGenConfData", name, rc);
    return ZCOMM_ERR_REMOTE_CALL;
  }
  if (result != 0) return result;
  ZBinaryCursor cursor = ZBinaryReadCursor(buffer.data(), buffer.size());
  ZCommGenConfData conf;
  const int32_t read = ZMakeDataBinaryGenConfData(ZBINARY_READ, &conf, &cursor);
  if (read < 0) {
    LOG_ERROR(kModule, "ZCommSrvMgrGetGenConfData: %s: the record does not decode (%d)", name,
              read);
    return ZCOMM_ERR_ARGUMENT;
  }
  *out = conf;
  return ZCOMM_OK;
}

// ---- requests and status words ------------------------------------------------------

bool ZCommSrvMgrRequestSwitchServer(const char* name) {
  if (name == nullptr) return false;
  if (!s_remoteAccess.Move({ZCOMM_REMOTE_ACCESS_NONE, ZCOMM_REMOTE_ACCESS_RUNNING},
                           ZCOMM_REMOTE_ACCESS_RESTART)) {
    return false;
  }
  EngineMessage m;
  PortMsgBuild(&m, ZCOMM_MSG_SWITCH_SERVER, nullptr, reinterpret_cast<uintptr_t>(name), 0);
  return PortMsgPost(m, 0) != 0;
}

bool ZCommSrvMgrRequestDisconnect() {
  if (!s_remoteAccess.Move({ZCOMM_REMOTE_ACCESS_STARTING, ZCOMM_REMOTE_ACCESS_INIT_RECEIVED,
                            ZCOMM_REMOTE_ACCESS_RUNNING},
                           ZCOMM_REMOTE_ACCESS_RESTART)) {
    return false;
  }
  EngineMessage m;
  PortMsgBuild(&m, ZCOMM_MSG_SWITCH_SERVER, nullptr, 0, 0);
  return PortMsgPost(m, 0) != 0;
}

uint32_t ZCommSrvMgrGetRemoteAccessStatus() { return s_remoteAccess.Get(); }
void ZCommSrvMgrSetRemoteAccessStatus(uint32_t status) { s_remoteAccess.Set(status); }
uint32_t ZCommSrvMgrGetRecvStatus() { return s_recvStatus.Get(); }
void ZCommSrvMgrSetRecvStatus(uint32_t status) { s_recvStatus.Set(status); }
void ZCommSrvMgrSetRecvStatusReceiving() {
  (void)s_recvStatus.Move({ZCOMM_BEFORE_RECV_INIT_GUI}, ZCOMM_DURING_RECV_INIT_GUI);
}

std::string ZCommSrvMgrClientName() {
  std::lock_guard<std::mutex> lock(s_namesMutex);
  return s_up.name;
}

std::string ZCommSrvMgrClientNetworkParam() {
  std::lock_guard<std::mutex> lock(s_namesMutex);
  return s_up.networkParam;
}

KorMutex* ZCommSrvMgrGuiResourceMutex() { return s_up.guiMutex; }

// ---- the network parameter answer --------------------------------------------------

bool ZCommDecodeNetworkParam(const uint8_t* bytes, size_t size, std::string* address) {
  if (bytes == nullptr || address == nullptr || size < 5 || bytes[0] != 0) return false;
  // Only the answer's own bytes count, whatever the buffer around them.
  size = std::min<size_t>(size, ZCOMM_NETWORK_PARAM_ANSWER_SIZE);
  const uint32_t units = (uint32_t{bytes[1]} << 24) | (uint32_t{bytes[2]} << 16) |
                         (uint32_t{bytes[3]} << 8) | uint32_t{bytes[4]};
  if (units == 0 || units > (size - 5) / 2) return false;
  std::string text;
  for (uint32_t i = 0; i < units; ++i) {
    const uint8_t first = bytes[5 + 2 * i + 1];
    const uint8_t second = bytes[5 + 2 * i];
    if (first < 0x20 || first > 0x7E) return false;
    text.push_back(static_cast<char>(first));
    if (second == 0 && i + 1 == units) break;  // an odd length ends in half a unit
    if (second < 0x20 || second > 0x7E) return false;
    text.push_back(static_cast<char>(second));
  }
  *address = text;
  return true;
}

// ---- sessions ----------------------------------------------------------------------

namespace {

constexpr uint8_t kProductVersion[4] = {0x00, 0x01, 0x00, 0x02};
constexpr uint8_t kDataVersion[3] = {0x01, 0x00, 0x00};
constexpr uint32_t kWaitStepMs = 2000;
constexpr int64_t kDeadlineMs = 600 * 1000;
// A start ends when its host shows no sign of serving it for this long.
constexpr int64_t kQuietLimitMs = 4000;
// How often a waiting start looks at the program's quit request.
constexpr uint32_t kAbortStepMs = 200;
std::atomic<const char* (*)()> s_waitAbort{nullptr};

// The host of the running session. The proxy and the calls through it are serialised by
// the server-object mutex; the name is also read by the agent threads (event records).
std::mutex s_objectMutex;
KorObject* s_proxy = nullptr;
std::string s_hostName;  // under s_namesMutex
// The addresses the session's host calls from, the first its record's; replaced at each
// start while the status is 0, so that they are the current host's whenever it is not.
std::vector<std::string> s_hostCallers;  // under s_namesMutex
// Whose calls the session takes, fixed by the start's first initial data: until then the
// record's addresses; then those, or the one address that first call came from (a host
// whose calls leave from another interface or through a forwarder). Reset with the
// callers; under s_namesMutex.
enum class Held { kOpen, kRecord, kOther };
Held s_held = Held::kOpen;
std::string s_heldCaller;  // kOther: the address
std::atomic<bool> s_notifyEnd{true};

// The dotted host of an address parameter ("tcp,127.0.0.1:5150" or "127.0.0.1:5150") and
// its port; "" for a name or a parameter that does not parse.
std::string DottedHost(const char* parameter, uint16_t* port) {
  char host[KOR_INET_ADDR_TEXT_SIZE] = {};
  uint8_t prefix = 0;
  if (KorAddrParse(parameter, host, sizeof host, &prefix, port) != KOR_OK ||
      !KorAddrIsDottedQuad(host)) {
    return "";
  }
  return host;
}

// The address this machine sends from to reach the client's own listener: what a host
// on this machine shows as its peer address (127.0.0.1 for any loopback listener). A
// connected datagram socket learns it without sending anything. "" when unknown.
std::string OwnListenerSource() {
  uint16_t port = 0;
  const std::string host = DottedHost(s_up.networkParam.c_str(), &port);
  if (host.empty()) return "";
  KorSocket* probe = KorSocketCreateUdp();
  char local[KOR_INET_ADDR_TEXT_SIZE] = {};
  uint16_t localPort = 0;
  const bool found = probe != nullptr &&
                     KorSocketConnectBlocking(probe, host.c_str(), port) == KOR_OK &&
                     KorSocketGetLocalAddress(probe, local, sizeof local, &localPort);
  KorSocketDestroy(probe);
  return found ? local : "";
}

// Where the host a network record names calls from: the record's address, and for a host
// on this machine also the address the machine reaches our listener from.
std::vector<std::string> HostCallers(const char* parameter) {
  uint16_t port = 0;
  const std::string host = DottedHost(parameter, &port);
  if (host.empty()) return {};
  std::vector<std::string> callers{host};
  if (KorInetAddrIsThisMachine(host.c_str())) {
    const std::string own = OwnListenerSource();
    if (!own.empty() && own != host) callers.push_back(own);
  }
  return callers;
}

std::string HostName() {
  std::lock_guard<std::mutex> lock(s_namesMutex);
  return s_hostName;
}

void ReleaseServerObject() {
  {
    std::lock_guard<std::mutex> lock(s_objectMutex);
    if (s_proxy != nullptr) KorObjectRelease(s_proxy);
    s_proxy = nullptr;
  }
  std::lock_guard<std::mutex> lock(s_namesMutex);
  s_hostName.clear();
}

// Frees every received table and the page tree under the GUI resource mutex.
void FreeGuiData() {
  KorMutex* gui = s_up.guiMutex;
  const bool locked = gui != nullptr && KorMutexLock(gui);
  ZPrcReleaseAllTables();
  if (locked) KorMutexUnlock(gui);
}

// A failed start: the thread stopped, the host released, the data freed, status 0.
void UndoStart() {
  ZCommDestroyGuiThread();
  ReleaseServerObject();
  FreeGuiData();
  ZCommSetInitGuiDone(false);
  s_recvStatus.Set(ZCOMM_BEFORE_RECV_INIT_GUI);
  ZCommSrvMgrSetCompleteCurrentGuiRecv(false);
  s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_NONE);
}

void PostEvent(ZCommCallbackRecord* record) {
  if (record != nullptr && ZCommPostCallback(record) != 0) ZCommFreeCallback(record);
}

// What the receive thread needs of the session.
const ZCommRecvSession& RecvSession() {
  static const ZCommRecvSession session = [] {
    ZCommRecvSession s;
    s.getRemoteAccessStatus = &ZCommSrvMgrGetRemoteAccessStatus;
    s.setRecvStatusReceiving = &ZCommSrvMgrSetRecvStatusReceiving;
    s.setRecvStatus = &ZCommSrvMgrSetRecvStatus;
    s.raiseInitialGuiSignal = [] { KorSignalNotify(s_up.initialGui); };
    s.raiseCurrentGuiSignal = [] { KorSignalNotify(s_up.currentGui); };
    s.checkConnectedRemoteAccess = &ZCommSrvMgrCheckConnectedRemoteAccess;
    s.requestDisconnect = &ZCommSrvMgrRequestDisconnect;
    s.clearNotifyEndFlag = [] { s_notifyEnd.store(false); };
    s.postErrorCallback = [](int32_t code) { ZCommPostErrorCallback(code, HostName().c_str()); };
    s.guiResourceMutex = &ZCommSrvMgrGuiResourceMutex;
    return s;
  }();
  return session;
}

const char* RecvStatusName(uint32_t status) {
  switch (status) {
    case ZCOMM_BEFORE_RECV_INIT_GUI: return "ZCOMM_BEFORE_RECV_INIT_GUI";
    case ZCOMM_DURING_RECV_INIT_GUI: return "ZCOMM_DURING_RECV_INIT_GUI";
    case ZCOMM_FAILURE_RECV_INIT_GUI: return "ZCOMM_FAILURE_RECV_INIT_GUI";
    default: return "ZCOMM_SUCCESS_RECV_INIT_GUI";
  }
}

// Waits for the signal until done() answers. Every 2 s the host must answer its probe,
// and something must show that it still serves this client: data arriving, or the host
// saying it holds the client (queued, served or in access). Quiet for kQuietLimitMs ends
// the wait (-3 when nothing at all arrived, else -1), so a host that stopped sending, or
// never started, costs seconds instead of the 600 s deadline. While reading() holds the
// client itself is still at work on what came, and the host owes nothing. The program's
// abort hook ends it within kAbortStepMs. Logged with the function's name.
template <typename Done, typename Reading>
int32_t WaitForHost(KorSignal* signal, const char* function, Done done, Reading reading) {
  const int64_t start = KorClock();
  const int64_t deadline = start + kDeadlineMs;
  int64_t nextProbe = start + kWaitStepMs;
  int64_t lastSign = start;
  uint64_t blocks = ZCommRecvBlocksTaken();
  for (;;) {
    (void)KorSignalWaitTimed(signal, kAbortStepMs);
    const int32_t state = done();
    if (state != 0) return state > 0 ? ZCOMM_OK : ZCOMM_ERR_FAILURE;
    if (const char* (*abort)() = s_waitAbort.load(); abort != nullptr) {
      if (const char* why = abort()) {
        LOG_ERROR(kModule, "%s: %s; the wait for the host ends", function, why);
        return ZCOMM_ERR_FAILURE;
      }
    }
    // A disconnect requested meanwhile (the menu, a lost host) ends the wait at once.
    const uint32_t access = s_remoteAccess.Get();
    if (access == ZCOMM_REMOTE_ACCESS_RESTART || access == ZCOMM_REMOTE_ACCESS_ENDING) {
      return ZCOMM_ERR_FAILURE;
    }
    const int64_t now = KorClock();
    if (const uint64_t taken = ZCommRecvBlocksTaken(); taken != blocks) {
      blocks = taken;
      lastSign = now;
    }
    if (reading()) lastSign = now;
    if (now < nextProbe) continue;
    nextProbe = now + kWaitStepMs;
    uint8_t connected = 0;
    const int32_t probe = ZCommSrvMgrCheckConnectedRemoteAccess(&connected);
    if (probe < 0) {
      LOG_ERROR(kModule, "%s: ZCommSrvMgrCheckConnectedRemoteAccess()=%d", function, probe);
      // Gone before anything arrived is a host that cannot be reached.
      return s_recvStatus.Get() == ZCOMM_BEFORE_RECV_INIT_GUI ? ZCOMM_ERR_REMOTE_CALL
                                                              : ZCOMM_ERR_FAILURE;
    }
    if (connected == 1) lastSign = now;
    if (now - lastSign >= kQuietLimitMs) {
      const uint32_t received = s_recvStatus.Get();
      LOG_ERROR(kModule, "%s: recvStatus=%s: nothing came from the host for %lld ms", function,
                RecvStatusName(received), static_cast<long long>(now - lastSign));
      return received == ZCOMM_BEFORE_RECV_INIT_GUI ? ZCOMM_ERR_REMOTE_CALL : ZCOMM_ERR_FAILURE;
    }
    if (now >= deadline) {
      LOG_ERROR(kModule, "%s: KorTimestampCompare() >= 0", function);
      return ZCOMM_ERR_FAILURE;
    }
  }
}

// The program ends while a session may still run: the host is told, the thread stopped
// and the host released.
void EndAnySession() {
  const uint32_t status = s_remoteAccess.Get();
  if (status == ZCOMM_REMOTE_ACCESS_NONE) return;
  if (status == ZCOMM_REMOTE_ACCESS_RUNNING) s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_RESTART);
  (void)ZCommSrvMgrEndClientRemoteAccess();
  ZCommDestroyGuiThread();
  ReleaseServerObject();
  s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_NONE);
}

}  // namespace

const ZCommRecvSession& ZCommSrvMgrRecvSession() { return RecvSession(); }

void ZCommSrvMgrSetWaitAbort(const char* (*abort)()) { s_waitAbort.store(abort); }

bool ZCommSrvMgrLastHostAnswered() { return s_hostAnswered.load(); }

ZCommCaller ZCommSrvMgrJudgeCaller(const char* address, bool initialData, std::string* host) {
  std::string record;
  ZCommCaller verdict = ZCommCaller::kStranger;
  bool held = false;
  {
    // The status is read under the names lock: a start resets the hold while the status
    // is 0, so a status seen here belongs to the hold seen here.
    std::lock_guard<std::mutex> lock(s_namesMutex);
    const uint32_t status = s_remoteAccess.Get();
    if (status == ZCOMM_REMOTE_ACCESS_NONE) return ZCommCaller::kNoSession;
    record = s_hostCallers.empty() ? "" : s_hostCallers[0];
    const bool fromRecord =
        address != nullptr &&
        std::find(s_hostCallers.begin(), s_hostCallers.end(), address) != s_hostCallers.end();
    switch (s_held) {
      case Held::kOpen:
        if (address != nullptr && initialData && status == ZCOMM_REMOTE_ACCESS_STARTING) {
          s_held = fromRecord ? Held::kRecord : Held::kOther;
          if (!fromRecord) s_heldCaller = address;
          held = !fromRecord;
          verdict = ZCommCaller::kHost;
        } else {
          verdict = fromRecord ? ZCommCaller::kHost : ZCommCaller::kStranger;
        }
        break;
      case Held::kRecord: verdict = fromRecord ? ZCommCaller::kHost : ZCommCaller::kStranger; break;
      case Held::kOther:
        if (address != nullptr && s_heldCaller == address) {
          verdict = ZCommCaller::kHost;
        } else if (fromRecord && (status == ZCOMM_REMOTE_ACCESS_STARTING ||
                                  status == ZCOMM_REMOTE_ACCESS_INIT_RECEIVED)) {
          // The record's host calls too: whoever the start took first may not be the host.
          verdict = ZCommCaller::kDisputed;
        }
        break;
    }
    if (host != nullptr) *host = s_held == Held::kOther ? s_heldCaller : record;
  }
  if (held) {
    LOG_INFO(kModule,
             "ZCommSrvMgrJudgeCaller: %s's initial data comes from %s, not from its record's "
             "address %s: the session takes its calls from %s alone",
             HostName().c_str(), address, record.empty() ? "(none)" : record.c_str(), address);
  }
  return verdict;
}

int32_t ZCommSrvMgrStartClientRemoteAccess(const char* name) {
  const int32_t check = ClientStatusCheck();
  if (check != ZCOMM_OK) return check;
  if (name == nullptr || name[0] == '\0') return ZCOMM_ERR_ARGUMENT;
  s_hostAnswered.store(false);
  const uint32_t status = s_remoteAccess.Get();
  if (status != ZCOMM_REMOTE_ACCESS_NONE) {
    const int32_t ret = status == ZCOMM_REMOTE_ACCESS_RUNNING   ? ZCOMM_ERR_ALREADY_CONNECTED
                        : status >= ZCOMM_REMOTE_ACCESS_RESTART ? ZCOMM_ERR_ENDING
                                                                : ZCOMM_ERR_BUSY;
    LOG_ERROR(kModule, "ZCommSrvMgrStartClientRemoteAccess: ret=%d", ret);
    return ret;
  }
  // A proxy is made for any name: whether the host is known is its network record.
  auto* record =
      static_cast<KorNetworkRecord*>(s_up.runtime->lookupName(KOR_NAMETYPE_NETWORK, name));
  const bool known = record != nullptr;
  std::vector<std::string> callers = known ? HostCallers(record->parameter)
                                           : std::vector<std::string>{};
  KorFree(record);
  KorObject* proxy = known ? KorNewWithDefaultClass(ZCommServerClass(), name) : nullptr;
  if (proxy == nullptr) {
    LOG_ERROR(kModule, "ZCommSrvMgrStartClientRemoteAccess: %s is not known", name);
    DropNameRecords(name);
    return ZCOMM_ERR_SERVER_NOT_FOUND;
  }
  {
    std::lock_guard<std::mutex> lock(s_objectMutex);
    s_proxy = proxy;
  }
  {
    std::lock_guard<std::mutex> lock(s_namesMutex);
    s_hostName = name;
    s_hostCallers = std::move(callers);
    s_held = Held::kOpen;
    s_heldCaller.clear();
  }
  s_notifyEnd.store(true);
  s_recvStatus.Set(ZCOMM_BEFORE_RECV_INIT_GUI);
  ZCommSrvMgrSetCompleteCurrentGuiRecv(false);
  ZCommSetInitGuiDone(false);
  ZCommRecvSetSession(&RecvSession());
  const int32_t thread = ZCommCreateGuiThread();
  if (thread != ZCOMM_OK) {
    ReleaseServerObject();
    return thread;
  }

  uint8_t product[sizeof(kProductVersion)] = {};
  uint8_t data[sizeof(kDataVersion)] = {};
  std::memcpy(product, kProductVersion, sizeof(product));
  std::memcpy(data, kDataVersion, sizeof(data));
  uint8_t hostProduct[sizeof(kProductVersion)] = {};
  uint8_t hostData[sizeof(kDataVersion)] = {};
  KorBinary productBin{product, sizeof(product), 0};
  KorBinary dataBin{data, sizeof(data), 0};
  KorBinary hostProductBin{hostProduct, sizeof(hostProduct), 0};
  KorBinary hostDataBin{hostData, sizeof(hostData), 0};

  s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_STARTING);
  int32_t srvError = 0;
  int32_t rc = 0;
  {
    std::lock_guard<std::mutex> lock(s_objectMutex);
    rc = ZCommServer_NoticeStartRemoteAccess_Call(s_proxy, s_up.name.c_str(),
                                                  s_up.networkParam.c_str(), &productBin, &dataBin,
                                                  &hostProductBin, &hostDataBin, &srvError);
  }
  NoteHostAnswer(rc);
  int32_t result = ZCOMM_OK;
  if (rc < 0) {
    LogCallFailure("ZCommSrvMgrStartClientRemoteAccess", name, rc);
    result = ZCOMM_ERR_REMOTE_CALL;
  } else if (srvError != 0) {
    LOG_ERROR(kModule, "ZCommSrvMgrStartClientRemoteAccess: %s: srvError=%d", name, srvError);
    result = srvError;
  } else if (hostProductBin.length < 1 || hostProduct[0] != kProductVersion[0]) {
    // An empty answer is no version at all.
    LOG_ERROR(kModule, "ZCommSrvMgrStartClientRemoteAccess: ZCommCmpVersion()=%d",
              hostProductBin.length < 1 ? -1 : hostProduct[0] - kProductVersion[0]);
    result = ZCOMM_ERR_REMOTE_CALL;
  }
  if (result != ZCOMM_OK) {
    UndoStart();
    return result;
  }

  // The initial data. A client queued behind others gets nothing for a while; the host
  // says it holds it, which keeps the wait going.
  result = WaitForHost(s_up.initialGui, "ZCommSrvMgrStartClientRemoteAccess", [] {
    switch (s_recvStatus.Get()) {
      case ZCOMM_SUCCESS_RECV_INIT_GUI: return 1;
      case ZCOMM_FAILURE_RECV_INIT_GUI:
        LOG_ERROR(kModule,
                  "ZCommSrvMgrStartClientRemoteAccess: recvStatus=ZCOMM_FAILURE_RECV_INIT_GUI");
        return -1;
      default: return 0;
    }
  }, [] {
    // Everything has come; what is left is the client's own reading, however long the
    // receive thread takes over it.
    return ZCommRecvInitialEndArrived() && !ZCommRecvIdle();
  });
  // A disconnect requested meanwhile (a lost host) ends the start as a failure.
  if (result == ZCOMM_OK && s_remoteAccess.Get() != ZCOMM_REMOTE_ACCESS_STARTING) {
    result = ZCOMM_ERR_FAILURE;
  }
  if (result != ZCOMM_OK) {
    UndoStart();
    return result;
  }
  s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_INIT_RECEIVED);
  ZCommSetInitGuiDone(true);
  LOG_INFO(kModule, "ZCommSrvMgrStartClientRemoteAccess: %s's initial data is in", name);
  return ZCOMM_OK;
}

int32_t ZCommSrvMgrCompleteCreateInstance() {
  const uint32_t status = s_remoteAccess.Get();
  if (status == ZCOMM_REMOTE_ACCESS_NONE) return ZCOMM_OK;
  if (status != ZCOMM_REMOTE_ACCESS_INIT_RECEIVED) {
    LOG_DEBUG(kModule, "_ZCommSrvMgrCanExecuteThisFunc: remoteAccessStatus=%u", status);
    (void)ZCommSrvMgrEndClientRemoteAccess();
    return ZCOMM_ERR_BUSY;
  }
  int32_t srvError = 0;
  int32_t rc = 0;
  bool haveProxy = false;
  {
    std::lock_guard<std::mutex> lock(s_objectMutex);
    haveProxy = s_proxy != nullptr;
    if (haveProxy) {
      rc = ZCommServer_CompleteInitialData_Call(s_proxy, s_up.name.c_str(),
                                                s_up.networkParam.c_str(), &srvError);
    }
  }
  int32_t result = ZCOMM_OK;
  if (!haveProxy) {
    result = ZCOMM_ERR_FAILURE;
  } else if (rc < 0) {
    LOG_ERROR(kModule, "ZCommSrvMgrCompleteCreateInstance: korError=%d", rc);
    result = ZCOMM_ERR_REMOTE_CALL;
  } else if (srvError != 0) {
    LOG_ERROR(kModule, "ZCommSrvMgrCompleteCreateInstance: srvError=%d", srvError);
    result = srvError;
  } else {
    result = WaitForHost(
        s_up.currentGui, "ZCommSrvMgrCompleteCreateInstance",
        [] { return ZCommSrvMgrIsCompleteCurrentGuiRecv() ? 1 : 0; }, [] { return false; });
  }
  if (result == ZCOMM_OK &&
      !s_remoteAccess.Move({ZCOMM_REMOTE_ACCESS_INIT_RECEIVED}, ZCOMM_REMOTE_ACCESS_RUNNING)) {
    result = ZCOMM_ERR_FAILURE;  // a disconnect came first
  }
  if (result != ZCOMM_OK) {
    (void)ZCommSrvMgrEndClientRemoteAccess();
    return result;
  }
  ZCommRemoteAccessStartedCallback(HostName().c_str());
  LOG_INFO(kModule, "ZCommSrvMgrCompleteCreateInstance: remote access to %s runs",
           HostName().c_str());
  return ZCOMM_OK;
}

int32_t ZCommSrvMgrEndClientRemoteAccess() {
  const int32_t check = ClientStatusCheck();
  if (check != ZCOMM_OK) return check;
  const uint32_t status = s_remoteAccess.Get();
  int32_t result = ZCOMM_OK;
  if (status == ZCOMM_REMOTE_ACCESS_NONE || status == ZCOMM_REMOTE_ACCESS_STARTING ||
      status == ZCOMM_REMOTE_ACCESS_ENDING) {
    LOG_ERROR(kModule, "_ZCommSrvMgrCanExecuteThisFunc: remoteAccessStatus=%u", status);
    result = ZCOMM_ERR_REMOTE_ACCESS_STATE;
  } else if (status == ZCOMM_REMOTE_ACCESS_RUNNING) {
    result = ZCOMM_ERR_BUSY;
  }
  s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_ENDING);
  if (result != ZCOMM_OK) return result;
  if (s_notifyEnd.load()) {
    std::lock_guard<std::mutex> lock(s_objectMutex);
    if (s_proxy != nullptr) {
      int32_t srvError = 0;
      (void)ZCommServer_NoticeEndRemoteAccess_Call(s_proxy, s_up.name.c_str(), &srvError);
    }
  }
  ZCommDestroyGuiThread();
  return ZCOMM_OK;
}

int32_t ZCommSrvMgrCleanupClientRemoteAccess() {
  const uint32_t status = s_remoteAccess.Get();
  int32_t result = ZCOMM_OK;
  if (status == ZCOMM_REMOTE_ACCESS_NONE) {
    result = ZCOMM_ERR_NOT_STARTED;
  } else if (status != ZCOMM_REMOTE_ACCESS_ENDING) {
    result = ZCOMM_ERR_NOT_ENDING;
  } else {
    ReleaseServerObject();
    FreeGuiData();
    ZCommSetInitGuiDone(false);
    s_recvStatus.Set(ZCOMM_BEFORE_RECV_INIT_GUI);
    ZCommSrvMgrSetCompleteCurrentGuiRecv(false);
    s_notifyEnd.store(true);
  }
  s_remoteAccess.Set(ZCOMM_REMOTE_ACCESS_NONE);
  return result;
}

int32_t ZCommSrvMgrRecvDisconnectMessage(uint8_t reason) {
  const uint32_t client = s_clientStatus.Get();
  if (client == ZCOMM_CLIENT_NOT_INITIALIZED) {
    LOG_ERROR(kModule,
              "ZCommSrvMgrRecvDisconnectMessage: clientStatus=ZCOMM_CLIENT_NOT_INITIALIZED");
    return ZCOMM_ERR_NOT_INITIALIZED;
  }
  if (client == ZCOMM_CLIENT_FINALIZED) {
    LOG_ERROR(kModule, "ZCommSrvMgrRecvDisconnectMessage: clientStatus=ZCOMM_CLIENT_FINALIZED");
    return ZCOMM_ERR_FINALIZED;
  }
  const uint32_t status = s_remoteAccess.Get();
  if (status == ZCOMM_REMOTE_ACCESS_NONE || status == ZCOMM_REMOTE_ACCESS_RESTART ||
      status == ZCOMM_REMOTE_ACCESS_ENDING) {
    return ZCOMM_ERR_BUSY;
  }
  ZCommCallbackRecord* record = ZCommNewCallback(1, HostName().c_str());
  if (record == nullptr) return ZCOMM_ERR_NO_MEMORY;
  record->status = reason;
  PostEvent(record);
  LOG_INFO(kModule, "ZCommSrvMgrRecvDisconnectMessage: %s ended the session (reason %u)",
           HostName().c_str(), reason);
  if (status == ZCOMM_REMOTE_ACCESS_RUNNING) s_notifyEnd.store(false);
  (void)ZCommSrvMgrRequestDisconnect();
  return ZCOMM_OK;
}

int32_t ZCommSrvMgrCheckConnectedRemoteAccess(uint8_t* connected) {
  const uint32_t status = s_remoteAccess.Get();
  if (status != ZCOMM_REMOTE_ACCESS_STARTING && status != ZCOMM_REMOTE_ACCESS_INIT_RECEIVED &&
      status != ZCOMM_REMOTE_ACCESS_RUNNING) {
    return ZCOMM_ERR_BUSY;
  }
  uint8_t answer = 0;
  int32_t rc = -1;
  {
    std::lock_guard<std::mutex> lock(s_objectMutex);
    if (s_proxy != nullptr) {
      rc = ZCommServer_CheckConnectedStatus_Call(s_proxy, s_up.name.c_str(), &answer);
    }
  }
  if (rc < 0) {
    LOG_ERROR(kModule, "ZCommSrvMgrCheckConnectedRemoteAccess: korError=%d", rc);
    const std::string host = HostName();
    {
      std::lock_guard<std::mutex> lock(s_objectMutex);
      if (s_proxy != nullptr) KorObjectRelease(s_proxy);
      s_proxy = nullptr;
    }
    if (!host.empty()) DropNameRecords(host.c_str());
    return ZCOMM_ERR_REMOTE_CALL;
  }
  if (connected != nullptr) *connected = answer;
  return rc;
}

namespace {

// A call through the host proxy while running: -12 otherwise, -3 when it fails, the host's
// code when it refuses.
template <typename Call>
int32_t RunningCall(const char* function, Call call) {
  if (s_remoteAccess.Get() != ZCOMM_REMOTE_ACCESS_RUNNING) return ZCOMM_ERR_REMOTE_ACCESS_STATE;
  int32_t srvError = 0;
  int32_t rc = -1;
  {
    std::lock_guard<std::mutex> lock(s_objectMutex);
    if (s_proxy != nullptr) rc = call(s_proxy, &srvError);
  }
  if (rc < 0) {
    LOG_ERROR(kModule, "%s: %s: korError=%d", function, s_up.name.c_str(), rc);
    return ZCOMM_ERR_REMOTE_CALL;
  }
  if (srvError != 0) {
    LOG_ERROR(kModule, "%s: %s: srvError=%d", function, s_up.name.c_str(), srvError);
    return srvError;
  }
  return ZCOMM_OK;
}

}  // namespace

int32_t ZCommSrvMgrSendGuiEventMessage(uint32_t message, uintptr_t param1, uintptr_t param2) {
  const int32_t check = ClientStatusCheck();
  if (check != ZCOMM_OK) return check;
  const int32_t r = RunningCall("ZCommSrvMgrSendGuiEventMessage", [&](KorObject* p, int32_t* e) {
    // The client-side check: only while running; a failed call ends the session.
    const int32_t rc = ZCommServer_SetOperationEvent_Call(p, s_up.name.c_str(), message,
                                                          static_cast<uint32_t>(param1),
                                                          static_cast<uint32_t>(param2), e);
    return rc;
  });
  if (r == ZCOMM_ERR_REMOTE_CALL) (void)ZCommSrvMgrRequestDisconnect();
  return r;
}

int32_t ZCommSrvMgrGetOperationStatus(uint8_t* status) {
  if (status == nullptr) return ZCOMM_ERR_ARGUMENT;
  *status = 0;
  const int32_t check = ClientStatusCheck();
  if (check != ZCOMM_OK) return check;
  uint8_t value = 0;
  const int32_t r = RunningCall("ZCommSrvMgrGetOperationStatus", [&](KorObject* p, int32_t* e) {
    return ZCommServer_GetOperationStatus_Call(p, s_up.name.c_str(), &value, e);
  });
  if (r == ZCOMM_OK) *status = value;
  return r;
}

int32_t ZCommSrvMgrRequestOperationStatus(uint8_t status, uint8_t* granted) {
  if (granted == nullptr) return ZCOMM_ERR_ARGUMENT;
  *granted = 0;
  const int32_t check = ClientStatusCheck();
  if (check != ZCOMM_OK) return check;
  uint8_t value = 0;
  const int32_t r = RunningCall("ZCommSrvMgrRequestOperationStatus", [&](KorObject* p, int32_t* e) {
    return ZCommServer_RequestOperationStatus_Call(p, s_up.name.c_str(), status, &value, e);
  });
  if (r == ZCOMM_OK) *granted = value;
  return r;
}

void ZCommSrvMgrChangeOperationStatus(uint8_t status) {
  s_reportedStatus.store(status == 1 ? 1 : 0);
  ZCommCallbackRecord* record = ZCommNewCallback(3, nullptr);
  if (record == nullptr) return;
  record->value = status;
  PostEvent(record);
}

int ZCommSrvMgrTakeReportedOperationStatus() { return s_reportedStatus.exchange(-1); }

int32_t ZCommSrvMgrAddRefreshRect() {
  if (s_remoteAccess.Get() != ZCOMM_REMOTE_ACCESS_RUNNING) return ZCOMM_ERR_REMOTE_ACCESS_STATE;
  KorMutex* gui = s_up.guiMutex;
  if (gui == nullptr) return ZCOMM_ERR_NOT_INITIALIZED;
  if (!KorMutexLock(gui)) {
    LOG_ERROR(kModule, "ZCommSrvMgrAddRefreshRect: ZWrapInterfaceGuiResourceMutexLock()=%d", -1);
    return ZCOMM_ERR_FAILURE;
  }
  if (GuiSystem* app = GetApplication()) app->Invalidate(nullptr, 1);
  KorMutexUnlock(gui);
  return ZCOMM_OK;
}
