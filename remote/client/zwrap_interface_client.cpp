/*
 * Keeps the chosen host's name in a file-level string and hands each session call to the server
 * manager, passing the manager's result through ZCommPublicResult. A null out pointer or a missing
 * name is refused with ZCOMM_ERR_ARGUMENT before the manager is reached. The name-list functions
 * work on the runtime's network name records. They run only when the runtime has a handle, and
 * refreshing and discovering also need its "EnableBroadcast" setting to be exactly 1.
 */
#include "remote/client/zwrap_interface_client.h"

#include <cstring>
#include <vector>

#include "common/log.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/name/name_records.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zcomm_result_map.h"

namespace {

// strnlen reads at most kMaxName + 1 bytes, so a name of 256 or more bytes measures 256 and is
// refused as a whole rather than cut to 255.
constexpr size_t kMaxName = 255;
std::string g_server;

}  // namespace

void ZWrapInterfaceSetServerName(const char* name) {
  if (name == nullptr) {
    g_server.clear();
    return;
  }
  // For example, a 300-byte name measures 256, fails the range test and leaves g_server empty, the
  // same state as a null name.
  const size_t length = strnlen(name, kMaxName + 1);
  g_server = length >= 1 && length <= kMaxName ? std::string(name, length) : std::string();
}

const std::string& ZWrapInterfaceServerName() { return g_server; }

int32_t ZWrapInterfaceStartRemoteAccess() {
  // An empty g_server is the "no host chosen" state; this code is returned as is, without
  // ZCommPublicResult.
  if (g_server.empty()) return ZCOMM_ERR_ARGUMENT;
  return ZCommPublicResult(ZCommSrvMgrStartClientRemoteAccess(g_server.c_str()));
}

int32_t ZWrapInterfaceFinalize() { return ZCommPublicResult(ZCommFinalizeClient()); }

int32_t ZWrapInterfaceGetOperationStatus(uint8_t* status) {
  if (status == nullptr) return ZCOMM_ERR_ARGUMENT;
  return ZCommPublicResult(ZCommSrvMgrGetOperationStatus(status));
}

int32_t ZWrapInterfaceRequestOperationStatus(uint8_t status, uint8_t* granted) {
  if (granted == nullptr) return ZCOMM_ERR_ARGUMENT;
  *granted = 0;
  return ZCommPublicResult(ZCommSrvMgrRequestOperationStatus(status, granted));
}

int32_t ZWrapInterfaceSendGuiEventMessage(uint32_t message, uintptr_t param1, uintptr_t param2) {
  return ZCommPublicResult(ZCommSrvMgrSendGuiEventMessage(message, param1, param2));
}

void ZWrapInterfaceClearServerNames() {
  Korrt* rt = KorRuntimeGetHandle();
  if (rt == nullptr) return;
  KorList* names = rt->getNameList(KOR_NAMETYPE_NETWORK);
  if (names == nullptr) return;
  // Collected first: unbinding changes the table the list was made from.
  std::vector<std::string> others;
  const int32_t count = rt->getNameListCount(names);
  for (int32_t i = 0; i < count; ++i) {
    const char* item = rt->getNameListItem(names, i);
    // A null item ends the walk early, and the names after it stay bound.
    if (item == nullptr) break;
    if (!rt->isLocalObject(item)) others.emplace_back(item);
  }
  rt->freeNameList(names);
  // Unbinding waits until the list is freed, and it goes by the copied strings because the list's
  // items belong to the list.
  for (const std::string& name : others) rt->unbindName(KOR_NAMETYPE_NETWORK, name.c_str());
}

int32_t ZWrapInterfaceRefreshServerNames() {
  Korrt* rt = KorRuntimeGetHandle();
  if (rt == nullptr || rt->getConfigInt("EnableBroadcast", 0) != 1) return 1;
  ZWrapInterfaceClearServerNames();
  // A missing broadcast hook also gives 1, but by then the names have already been cleared.
  return rt->KorrtBroadcastSend != nullptr ? rt->KorrtBroadcastSend() : 1;
}

int32_t ZWrapInterfaceDiscoverServers() {
  Korrt* rt = KorRuntimeGetHandle();
  if (rt == nullptr || rt->getConfigInt("EnableBroadcast", 0) != 1) return 1;
  return rt->KorrtBroadcastSend != nullptr ? rt->KorrtBroadcastSend() : 1;
}
