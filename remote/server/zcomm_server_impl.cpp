// guihost's ZCommServer implementations (zcomm_server_impl.h).
#include "remote/server/zcomm_server_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/log.h"
#include "kor/src/kor_result.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zcomm_server.h"
#include "remote/server/zconn_clnt.h"
#include "remote/server/zmakedata.h"

// The sixteen-byte block that both version answers copy from. The twelve bytes not listed are zero
// by aggregate initialization. Only byte 0 decides compatibility in ZCommCmpVersion, so the other
// bytes reach the client unchecked.
const uint8_t ZCOMM_PRODUCT_VERSION[ZCOMM_PRODUCT_VERSION_SIZE] = {0x00, 0x01, 0x00, 0x02};

namespace {

// The module tag on every log line of this file.
constexpr const char* kModule = "ZCOMM";

// Lets a null name be printed through %s, where passing a null pointer to printf would not be
// allowed.
const char* OrNull(const char* text) { return text != nullptr ? text : "NULL"; }

// One log line a second per method and client; the lines left out are counted into the
// next one. A peer that repeats a refused call cannot fill the log.
class RefusalLog {
 public:
  // The key's bookkeeping is updated under the mutex, and the text is formatted and logged after
  // the lock is released. For example, a client refused at 0.0 s, 0.3 s and 0.6 s gets one line at
  // 0.0 s and two counted refusals. A fourth refusal at 1.2 s logs its text with "(and 2 more like
  // it in the last second)".
  void Write(const char* method, const char* client, const char* format, ...)
      __attribute__((format(printf, 4, 5))) {
    const auto now = std::chrono::steady_clock::now();
    uint32_t skipped = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Past 256 keys the whole map is dropped, not trimmed. Every key's skipped count goes with
      // it, and each key's next call logs at once.
      if (entries_.size() > kMaxEntries) entries_.clear();
      // The method and the client are joined by a newline. The callers without a client pass "",
      // so they get a single key per method.
      Entry& e = entries_[std::string(method) + '\n' + OrNull(client)];
      // A new entry has logged false, so the first refusal of each key is always written.
      if (e.logged && now - e.last < std::chrono::seconds(1)) {
        ++e.skipped;
        return;
      }
      e.logged = true;
      e.last = now;
      skipped = e.skipped;
      e.skipped = 0;
    }
    // Text longer than 599 characters is cut by vsnprintf, which always terminates the string.
    char text[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (skipped != 0) {
      LOG_ERROR(kModule, "%s (and %u more like it in the last second)", text, skipped);
    } else {
      LOG_ERROR(kModule, "%s", text);
    }
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  struct Entry {
    bool logged = false;
    std::chrono::steady_clock::time_point last;
    uint32_t skipped = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// A function-local static is built on first use, and C++ makes that construction thread-safe.
RefusalLog& Log() {
  static RefusalLog log;
  return log;
}

// The first bytes of the server's block, as many as the client's block holds, within
// the out buffer. An in-binary counts its bytes in its size.
void AnswerVersion(const KorBinary* client, KorBinary* out) {
  // Example: a 4-byte client block and a 16-byte out buffer give n = 4 and copy 00 01 00 02. A
  // 20-byte client block and an 8-byte buffer give min(20, 16) = 16, then min(16, 8) = 8. Without
  // a client block or an out buffer, length becomes 0.
  if (out == nullptr) return;
  uint32_t n = client != nullptr ? std::min(client->size, ZCOMM_PRODUCT_VERSION_SIZE) : 0;
  n = out->pBuffer != nullptr ? std::min(n, out->size) : 0;
  if (n != 0) std::memcpy(out->pBuffer, ZCOMM_PRODUCT_VERSION, n);
  out->length = n;
}

// Writes only where the caller supplied a place.
void Set(int32_t* out, int32_t value) {
  if (out != nullptr) *out = value;
}

// The remote-access check also stamps the client's last access, so these calls keep a client clear
// of the liveness timeout. The waiting-list check stamps nothing.
int32_t CheckConnectedStatus(const char* clientName, uint8_t* connected) {
  if (connected == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // A client still waiting for its initial data is held too: its start waits on while
  // the host says so, and gives up soon once the host has dropped it.
  *connected = ZConnClntCheckConnectedStatus(clientName) || ZConnClntIsWaiting(clientName) ? 1 : 0;
  return 0;
}

// The method result is always 0. A failure of the data maker shows only as ZCOMM_ERR_SERVER in
// srvError, after a log line.
int32_t GetGenConfData(KorBinary* genConfData, int32_t* srvError) {
  const int32_t r = ZMakeDataMakeGenConfData(genConfData);
  // A capacity below the record gets nothing the client could take for a record.
  if (r != 0) {
    Log().Write("GetGenConfData", "", "ZCommServer_GetGenConfData: ZMakeDataMakeGenConfData()=%d",
                r);
  }
  Set(srvError, r != 0 ? ZCOMM_ERR_SERVER : 0);
  return 0;
}

}  // namespace

// Example: a block starting 00 07 matches byte 0 and gives 0. A block starting 01 gives
// ZCOMM_ERR_REMOTE_CALL.
int32_t ZCommCmpVersion(const KorBinary* clientVersion) {
  if (clientVersion == nullptr || clientVersion->pBuffer == nullptr || clientVersion->size == 0) {
    return ZCOMM_ERR_REMOTE_CALL;
  }
  return clientVersion->pBuffer[0] == ZCOMM_PRODUCT_VERSION[0] ? 0 : ZCOMM_ERR_REMOTE_CALL;
}

int32_t ZCommServer_NoticeStartRemoteAccess(const char* clientName, const KorBinary* productVer,
                                            const KorBinary* dataVer, KorBinary* serverProductVer,
                                            KorBinary* serverDataVer, int32_t* srvError) {
  // The answers are filled before the comparison, so a refused client still receives the server's
  // blocks. Both answers copy the same product block.
  AnswerVersion(productVer, serverProductVer);
  AnswerVersion(dataVer, serverDataVer);
  const int32_t cmp = ZCommCmpVersion(productVer);
  if (cmp != 0) {
    Log().Write("NoticeStartRemoteAccess", clientName,
                "ZCommServer_NoticeStartRemoteAccess: ZCommCmpVersion()=%d", cmp);
    Set(srvError, ZCOMM_ERR_SERVER);
    return 0;
  }
  const int32_t r = ZConnClntPrepareRemoteAccess(clientName);
  if (r < 0) {
    Log().Write("NoticeStartRemoteAccess", clientName,
                "ZCommServer_NoticeStartRemoteAccess: ZConnClntPrepareRemoteAccess()=%d, "
                "clientName=%s",
                r, OrNull(clientName));
    Set(srvError, ZCOMM_ERR_SERVER);
    return 0;
  }
  // A non-negative result from the preparation passes through to srvError unchanged.
  Set(srvError, r);
  return 0;
}

int32_t ZCommServer_NoticeEndRemoteAccess(const char* clientName, int32_t* srvError) {
  const int32_t r = ZConnClntStopRemoteAccess(clientName);
  if (r < 0) {
    Log().Write("NoticeEndRemoteAccess", clientName,
                "ZCommServer_NoticeEndRemoteAccess: ZConnClntStopRemoteAccess()=%d, clientName=%s",
                r, OrNull(clientName));
  }
  // Negative results become ZCOMM_ERR_SERVER. Any other value reaches the client as it is.
  Set(srvError, r < 0 ? ZCOMM_ERR_SERVER : r);
  return 0;
}

int32_t ZCommServer_CompleteInitialData(const char* clientName, const char* clientNetworkParam,
                                        int32_t* srvError) {
  const int32_t r = ZConnClntStartRemoteAccess(clientName, clientNetworkParam);
  if (r < 0) {
    Log().Write("CompleteInitialData", clientName,
                "ZCommServer_CompleteInitialData: ZConnClntStartRemoteAccess()=%d, clientName=%s, "
                "clientNetworkParam=%s",
                r, OrNull(clientName), OrNull(clientNetworkParam));
  }
  Set(srvError, r < 0 ? ZCOMM_ERR_SERVER : r);
  return 0;
}

int32_t ZCommServer_RequestCurrentGuiObjectData(const char* clientName, int32_t* srvError) {
  // Only a client in remote access has a place in the change cycles to come.
  int32_t r = ZConnClntCheckConnectedStatus(clientName) ? 0 : ZCOMM_ERR_NOT_CONNECTED;
  // Whatever code ends up in r, a negative one is logged and reported as ZCOMM_ERR_SERVER.
  if (r == 0) r = ZMakeDataMakeAllCurrentObjectData(clientName);
  if (r < 0) {
    Log().Write("RequestCurrentGuiObjectData", clientName,
                "ZCommServer_RequestCurrentGuiObjectData: ZMakeDataMakeAllCurrentObjectData()=%d, "
                "clientName=%s",
                r, OrNull(clientName));
  }
  Set(srvError, r < 0 ? ZCOMM_ERR_SERVER : r);
  return 0;
}

int32_t ZCommServer_SetOperationEvent(const char* clientName, uint32_t message, uint32_t param1,
                                      uint32_t param2, int32_t* srvError) {
  // The only method that refuses at method level. An empty name counts as missing.
  if (clientName == nullptr || clientName[0] == '\0') return KOR_ERR_INVALID_ARGUMENT;
  // This check also stamps the client's last access before the event is handled.
  if (!ZConnClntCheckConnectedStatus(clientName)) {
    Set(srvError, ZCOMM_ERR_SERVER);
    return 0;
  }
  const int32_t r = ZConnClntSetEvent(clientName, message, param1, param2);
  if (r < 0) {
    Log().Write("SetOperationEvent", clientName,
                "ZCommServer_SetOperationEvent: ZConnClntSetEvent()=%d, clientName=%s, "
                "message=%08x, param1=%d, param2=%d",
                r, clientName, message, static_cast<int32_t>(param1), static_cast<int32_t>(param2));
  }
  // Example: ZCOMM_ERR_NOT_OPERATOR reaches the client as it is, so the client learns it does not
  // hold operation. Any other negative code becomes ZCOMM_ERR_SERVER.
  Set(srvError, r >= 0 ? r : r == ZCOMM_ERR_NOT_OPERATOR ? r : ZCOMM_ERR_SERVER);
  return 0;
}

int32_t ZCommServer_GetOperationStatus(const char* clientName, uint8_t* operationStatus,
                                       int32_t* srvError) {
  uint32_t status = 0;
  const int32_t r = ZConnClntGetOperationStatus(clientName, &status);
  // Written even when the lookup failed. The lookup leaves status untouched then, so the client
  // reads 0.
  if (operationStatus != nullptr) *operationStatus = static_cast<uint8_t>(status);
  if (r < 0) {
    Log().Write("GetOperationStatus", clientName,
                "ZCommServer_GetOperationStatus: ZConnClntGetOperationStatus()=%d, clientName=%s, "
                "*pOperationStatus=%d",
                r, OrNull(clientName), static_cast<int>(status & 0xFF));
  }
  Set(srvError, r < 0 ? ZCOMM_ERR_SERVER : r);
  return 0;
}

int32_t ZCommServer_RequestOperationStatus(const char* clientName, uint8_t operationStatus,
                                           uint8_t* granted, int32_t* srvError) {
  uint8_t answer = 0;
  const int32_t r = ZConnClntRequestOperationStatus(clientName, operationStatus, &answer);
  // On failure answer stays 0 unless the host's answer was already taken, so a missing grant reads
  // as a refusal.
  if (granted != nullptr) *granted = answer;
  if (r < 0) {
    Log().Write("RequestOperationStatus", clientName,
                "ZCommServer_RequestOperationStatus: ZConnClntRequestOperationStatus()=%d, "
                "clientName=%s, operationStatus=%d",
                r, OrNull(clientName), operationStatus);
  }
  Set(srvError, r < 0 ? ZCOMM_ERR_SERVER : r);
  return 0;
}

int32_t ZCommServer_GetNetworkParam(KorBinary* networkParam, int32_t* srvError) {
  const int32_t r = ZCommGetNetworkParamServer(networkParam);
  if (r < 0) {
    Log().Write("GetNetworkParam", "",
                "ZCommServer_GetNetworkParam: ZCommGetNetworkParamServer()=%d", r);
  }
  Set(srvError, r < 0 ? ZCOMM_ERR_SERVER : r);
  return 0;
}

const ZCommServerImplementation* ZCommServerImplementationTable() {
  // Built once, on first use. The two entries that have internal linkage reach guihost only
  // through this table.
  static const ZCommServerImplementation table = [] {
    ZCommServerImplementation t;
    t.NoticeStartRemoteAccess = ZCommServer_NoticeStartRemoteAccess;
    t.CheckConnectedStatus = CheckConnectedStatus;
    t.NoticeEndRemoteAccess = ZCommServer_NoticeEndRemoteAccess;
    t.CompleteInitialData = ZCommServer_CompleteInitialData;
    t.RequestCurrentGuiObjectData = ZCommServer_RequestCurrentGuiObjectData;
    t.SetOperationEvent = ZCommServer_SetOperationEvent;
    t.GetOperationStatus = ZCommServer_GetOperationStatus;
    t.RequestOperationStatus = ZCommServer_RequestOperationStatus;
    t.GetNetworkParam = ZCommServer_GetNetworkParam;
    t.GetGenConfData = GetGenConfData;
    return t;
  }();
  return &table;
}
