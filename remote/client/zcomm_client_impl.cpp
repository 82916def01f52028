#include "remote/client/zcomm_client_impl.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>

#include "common/log.h"
#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zcomm_client_status.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"

namespace {

constexpr const char* kModule = "ZCOMM";

std::mutex g_statsMutex;
ZCommClientStats g_stats;

void CountRefused() {
  std::lock_guard<std::mutex> lock(g_statsMutex);
  ++g_stats.refused;
}

int32_t Refused(int32_t* status) {
  CountRefused();
  if (status != nullptr) *status = ZCOMM_OK;
  return ZCOMM_ERR_NOT_RUNNING;
}

void Answer(int32_t* status, int32_t value) {
  if (status != nullptr) *status = value;
}

bool StatusIs(std::initializer_list<uint32_t> allowed) {
  const uint32_t now = ZCommSrvMgrGetRemoteAccessStatus();
  for (uint32_t s : allowed) {
    if (s == now) return true;
  }
  return false;
}

// An in-binary holds its size bytes (it points into the received request).
const uint8_t* BytesOf(const KorBinary* blob) { return blob != nullptr ? blob->pBuffer : nullptr; }
size_t SizeOf(const KorBinary* blob) {
  return blob != nullptr && blob->pBuffer != nullptr ? blob->size : 0;
}

// One data method: its carrier (the batch limits), its queue and its name for the log.
struct Carrier {
  uint8_t carrier;
  int32_t (*queue)(const KorBinary* header, const KorBinary* data);
  const char* name;
};

struct Queueing {
  const Carrier* carrier = nullptr;
  int32_t result = ZCOMM_OK;
  bool visited = false;
};

// The queue copies both parts into its own block, so the views into the request do.
int32_t QueuePacket(const ZCommPacketView& view, uint32_t /*index*/, void* context) {
  auto* q = static_cast<Queueing*>(context);
  q->visited = true;
  KorBinary header{const_cast<uint8_t*>(view.header), ZCOMM_HEADER_SIZE, ZCOMM_HEADER_SIZE};
  KorBinary data{const_cast<uint8_t*>(view.data), view.dataSize, view.dataSize};
  q->result = q->carrier->queue(&header, &data);
  std::lock_guard<std::mutex> lock(g_statsMutex);
  if (q->result < 0) {
    ++g_stats.dropped;
    return q->result;
  }
  const uint16_t kind = static_cast<uint16_t>(view.header[0] << 8 | view.header[1]);
  ZCommClientStats::Kind& k = g_stats.kinds[kind];
  ++k.packets;
  k.bytes += ZCOMM_HEADER_SIZE + view.dataSize;
  ++g_stats.packets;
  g_stats.bytes += ZCOMM_HEADER_SIZE + view.dataSize;
  return 0;
}

// Checks the whole batch, then queues its packets in order. Any peer may call at any
// time, so nothing is kept between calls.
void TakeBatch(const Carrier& carrier, const KorBinary* headerBlob, const KorBinary* dataBlob,
               int32_t* status) {
  Queueing q;
  q.carrier = &carrier;
  const size_t headerSize = SizeOf(headerBlob);
  const size_t dataSize = SizeOf(dataBlob);
  const int32_t r = ZCommSplitBatch(carrier.carrier, BytesOf(headerBlob), headerSize,
                                    BytesOf(dataBlob), dataSize, &QueuePacket, &q);
  if (r == 0) {
    if (carrier.carrier == ZCOMM_CARRIER_UPDATE) {
      std::lock_guard<std::mutex> lock(g_statsMutex);
      ++g_stats.updateCalls;
      g_stats.updateBytes += headerSize + dataSize;
    }
    Answer(status, ZCOMM_OK);
    return;
  }
  if (q.visited) {
    LOG_ERROR(kModule, "%s: ZCommAddGuiList()=%d", carrier.name, q.result);
  } else {
    CountRefused();
    LOG_ERROR(kModule, "%s: batch of %zu header and %zu data bytes refused", carrier.name,
              headerSize, dataSize);
  }
  Answer(status, ZCOMM_ERR_CLIENT);
  ZCommSrvMgrRequestDisconnect();
}

// Any key holder can repeat a refused call at will: one line a second, the rest counted.
KorLogLimiter g_callerRefusals(1000);
// The same for an end notice outside a session, from the host or from anyone else.
KorLogLimiter g_endNoticeRefusals(1000);

// " (N more since the last line)" after a line that follows N left out, else "".
std::string MoreSince(uint32_t skipped) {
  if (skipped == 0) return "";
  return " (" + std::to_string(skipped) + " more since the last line)";
}

const Carrier kInitial{ZCOMM_CARRIER_INITIAL, &ZCommAddInitGuiList,
                       "ZCommClient_SetInitialGuiData"};
const Carrier kUpdate{ZCOMM_CARRIER_UPDATE, &ZCommAddUpdateGuiList,
                      "ZCommClient_SetUpdateGuiObjectData"};

}  // namespace

int32_t ZCommClient_NoticeEndRemoteAccess(int8_t reason, int32_t* status) {
  const int32_t r = ZCommSrvMgrRecvDisconnectMessage(static_cast<uint8_t>(reason));
  if (r < 0) {
    uint32_t skipped = 0;
    if (g_endNoticeRefusals.Admit(&skipped)) {
      LOG_ERROR(kModule,
                "ZCommClient_NoticeEndRemoteAccess: ZCommSrvMgrRecvDisconnectMessage()=%d, "
                "isConnected=%d%s",
                r, static_cast<int>(static_cast<uint8_t>(reason)), MoreSince(skipped).c_str());
    }
    Answer(status, ZCOMM_ERR_CLIENT);
    return ZCOMM_OK;
  }
  Answer(status, r);
  return ZCOMM_OK;
}

int32_t ZCommClient_SetInitialGuiData(KorObject* object, const KorBinary* headerBlob,
                                      const KorBinary* dataBlob, int32_t* status) {
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!KorIsKindOf(object, ZCommClientClass())) {
    LOG_ERROR(kModule, "ZCommClient_SetInitialGuiData: instance=NULL");
    return KOR_ERR_WRONG_CLASS;
  }
  if (!StatusIs({ZCOMM_REMOTE_ACCESS_STARTING})) return Refused(status);
  TakeBatch(kInitial, headerBlob, dataBlob, status);
  return ZCOMM_OK;
}

int32_t ZCommClient_SetUpdateGuiObjectData(const KorBinary* headerBlob, const KorBinary* dataBlob,
                                           int32_t* status) {
  if (!StatusIs({ZCOMM_REMOTE_ACCESS_INIT_RECEIVED, ZCOMM_REMOTE_ACCESS_RUNNING})) {
    return Refused(status);
  }
  TakeBatch(kUpdate, headerBlob, dataBlob, status);
  return ZCOMM_OK;
}

int32_t ZCommClient_SetOperationStatus(uint8_t operationStatus, int32_t* status) {
  if (!StatusIs({ZCOMM_REMOTE_ACCESS_INIT_RECEIVED, ZCOMM_REMOTE_ACCESS_RUNNING})) {
    return Refused(status);
  }
  ZCommSrvMgrChangeOperationStatus(operationStatus);
  Answer(status, ZCOMM_OK);
  return ZCOMM_OK;
}

int32_t ZCommClient_AddRefreshRect(int32_t* status) {
  if (!StatusIs({ZCOMM_REMOTE_ACCESS_RUNNING})) return Refused(status);
  const int32_t r = ZCommSrvMgrAddRefreshRect();
  if (r < 0) {
    LOG_ERROR(kModule, "ZCommClient_AddRefreshRect: ZCommSrvMgrAddRefreshRect()=%d", r);
    Answer(status, ZCOMM_ERR_CLIENT);
    return ZCOMM_OK;
  }
  Answer(status, r);
  return ZCOMM_OK;
}

bool ZCommClient_AcceptCaller(const char* method, const char* address) {
  std::string host;
  const bool initialData =
      method != nullptr && std::strcmp(method, ZCommClientSetInitialGuiDataMethod.name) == 0;
  const ZCommCaller caller = ZCommSrvMgrJudgeCaller(address, initialData, &host);
  // Outside a session the state checks refuse (and log) as they always did.
  if (caller == ZCommCaller::kHost || caller == ZCommCaller::kNoSession) return true;
  CountRefused();
  // Two callers claim the start and neither can be told from the other: it ends (once;
  // later calls are refused as a stranger's).
  if (caller == ZCommCaller::kDisputed && ZCommSrvMgrRequestDisconnect()) {
    LOG_ERROR(kModule,
              "ZCommClient_%s: caller %s refused: the start took its initial data from %s, and "
              "the host's record's address calls too; the start ends",
              method != nullptr ? method : "?", address, host.c_str());
    return false;
  }
  uint32_t skipped = 0;
  if (!g_callerRefusals.Admit(&skipped)) return false;
  LOG_ERROR(kModule, "ZCommClient_%s: caller %s refused: not the session's host (%s)%s",
            method != nullptr ? method : "?", address != nullptr ? address : "of no address",
            host.empty() ? "no address" : host.c_str(), MoreSince(skipped).c_str());
  return false;
}

ZCommClientStats ZCommClientGetStats() {
  std::lock_guard<std::mutex> lock(g_statsMutex);
  return g_stats;
}

const ZCommClientImplementation& ZCommClientGuiclientImplementation() {
  static const ZCommClientImplementation table = [] {
    ZCommClientImplementation t;
    t.NoticeEndRemoteAccess = ZCommClient_NoticeEndRemoteAccess;
    t.SetInitialGuiData = ZCommClient_SetInitialGuiData;
    t.SetUpdateGuiObjectData = ZCommClient_SetUpdateGuiObjectData;
    t.SetOperationStatus = ZCommClient_SetOperationStatus;
    t.AddRefreshRect = ZCommClient_AddRefreshRect;
    t.AcceptCaller = ZCommClient_AcceptCaller;
    return t;
  }();
  return table;
}
