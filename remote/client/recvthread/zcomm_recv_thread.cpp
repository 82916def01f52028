// The receive thread's queues and life: the two FIFOs the middleware's agent threads
// fill, the thread that drains them, and the stop that joins it.
//
// The FIFOs, their mutexes and the two signals exist while the thread does. A producer
// may arrive at any moment, also while the owner tears them down, so every producer
// holds the life lock while it touches them; the thread itself needs no such lock, since
// the owner frees them only after it has joined the thread.

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/log.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/recvthread/zcomm_recv_internal.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"

namespace zcomm_recv {

std::atomic<uint64_t> g_queuedBytes{0};
std::atomic<uint64_t> g_blocksTaken{0};
std::atomic<uint64_t> g_entryBytes{0};

namespace {

constexpr const char* kModule = "ZCOMM";

// Guards the existence of the FIFOs, their mutexes and the signals against producers.
std::mutex g_life;
KorList* g_initList = nullptr;
KorList* g_updateList = nullptr;
KorMutex* g_initMutex = nullptr;
KorMutex* g_updateMutex = nullptr;
KorSignal* g_wake = nullptr;
KorSignal* g_sleep = nullptr;
KorThread* g_thread = nullptr;
// The thread made its FIFOs (read by the creator after the sleep signal).
std::atomic<bool> g_listsMade{false};
std::atomic<bool> g_busy{false};  // a block taken off a FIFO is being collected or applied

std::atomic<bool> g_destroy{false};
std::atomic<bool> g_initDone{false};
std::atomic<bool> g_currentComplete{false};
// The initial data's end marker was queued this session: all of it has arrived.
std::atomic<bool> g_endArrived{false};
// A refusal for the held limit is logged once until a packet is taken again.
std::atomic<bool> g_overLimitLogged{false};

ZCommRecvConverters g_converters = ZCommRecvDefaultConverters();

// ---- the session's quiet defaults ----
uint32_t NoStatus() { return ZCOMM_REMOTE_ACCESS_NONE; }
void NoReceiving() {}
void NoRecvStatus(uint32_t) {}
void NoSignal() {}
int32_t NoSession(uint8_t* connected) {
  if (connected != nullptr) *connected = 0;
  return ZCOMM_ERR_BUSY;
}
bool NoDisconnect() { return false; }
void NoError(int32_t) {}
KorMutex* NoGuiMutex() { return nullptr; }

ZCommRecvSession WithDefaults(const ZCommRecvSession& s) {
  ZCommRecvSession d = s;
  if (d.getRemoteAccessStatus == nullptr) d.getRemoteAccessStatus = NoStatus;
  if (d.setRecvStatusReceiving == nullptr) d.setRecvStatusReceiving = NoReceiving;
  if (d.setRecvStatus == nullptr) d.setRecvStatus = NoRecvStatus;
  if (d.raiseInitialGuiSignal == nullptr) d.raiseInitialGuiSignal = NoSignal;
  if (d.raiseCurrentGuiSignal == nullptr) d.raiseCurrentGuiSignal = NoSignal;
  if (d.checkConnectedRemoteAccess == nullptr) d.checkConnectedRemoteAccess = NoSession;
  if (d.requestDisconnect == nullptr) d.requestDisconnect = NoDisconnect;
  if (d.clearNotifyEndFlag == nullptr) d.clearNotifyEndFlag = NoSignal;
  if (d.postErrorCallback == nullptr) d.postErrorCallback = NoError;
  if (d.guiResourceMutex == nullptr) d.guiResourceMutex = NoGuiMutex;
  return d;
}

// The installed session, every null member replaced by its default.
ZCommRecvSession g_session = WithDefaults(ZCommRecvSession{});

uint64_t TableBytes() { return g_converters.tableBytes != nullptr ? g_converters.tableBytes() : 0; }

// Reserves a block's bytes against the held limit; false (logged once) when over it.
bool Reserve(uint64_t bytes, const char* function) {
  const uint64_t before = g_queuedBytes.fetch_add(bytes);
  const uint64_t held = before + bytes + g_entryBytes.load() + TableBytes();
  if (held <= ZCOMM_RECV_HELD_LIMIT) {
    g_overLimitLogged.store(false);
    return true;
  }
  g_queuedBytes.fetch_sub(bytes);
  if (!g_overLimitLogged.exchange(true)) {
    LOG_ERROR(kModule, "%s: %llu bytes held, over the limit of %llu", function,
              static_cast<unsigned long long>(held),
              static_cast<unsigned long long>(ZCOMM_RECV_HELD_LIMIT));
  }
  return false;
}

// The shared steps of the two queueing operations.
int32_t AddGuiList(const KorBinary* header, const KorBinary* data, bool initial) {
  const char* function = initial ? "ZCommAddInitGuiList" : "ZCommAddUpdateGuiList";
  if (header == nullptr || data == nullptr) {
    LOG_ERROR(kModule, "%s: pHeader=%p, pData=%p", function, static_cast<const void*>(header),
              static_cast<const void*>(data));
    return ZCOMM_ERR_ARGUMENT;
  }
  if (header->pBuffer == nullptr || header->size == 0 ||
      (data->size != 0 && data->pBuffer == nullptr)) {
    LOG_ERROR(kModule, "%s: pHeader->pBuffer=%p (%u bytes), pData->pBuffer=%p (%u bytes)", function,
              static_cast<const void*>(header->pBuffer), header->size,
              static_cast<const void*>(data->pBuffer), data->size);
    return ZCOMM_ERR_ARGUMENT;
  }
  const ZCommRecvSession& session = Session();
  auto statusAllows = [&] {
    const uint32_t status = session.getRemoteAccessStatus();
    return initial ? status == ZCOMM_REMOTE_ACCESS_STARTING
                   : status == ZCOMM_REMOTE_ACCESS_INIT_RECEIVED ||
                         status == ZCOMM_REMOTE_ACCESS_RUNNING;
  };
  if (!statusAllows()) {
    LOG_ERROR(kModule, "%s: remoteAccessStatus=%u", function, session.getRemoteAccessStatus());
    return ZCOMM_ERR_BUSY;
  }
  const uint64_t bytes = static_cast<uint64_t>(header->size) + data->size;
  if (!Reserve(bytes, function)) {
    return ZCOMM_ERR_NO_MEMORY;
  }
  ZCommRecvBlock* block = ZCommRecvBlockAllocAndInit(header, data);
  if (block == nullptr) {
    g_queuedBytes.fetch_sub(bytes);
    LOG_ERROR(kModule, "%s: _ZCommRecvBlockAllocAndInit()=NULL", function);
    return ZCOMM_ERR_NO_MEMORY;
  }
  if (!statusAllows()) {
    g_queuedBytes.fetch_sub(bytes);
    ZCommRecvBlockFree(block);
    LOG_ERROR(kModule, "%s: remoteAccessStatus=%u", function, session.getRemoteAccessStatus());
    return ZCOMM_ERR_BUSY;
  }
  std::lock_guard<std::mutex> life(g_life);
  KorList* list = initial ? g_initList : g_updateList;
  KorMutex* mutex = initial ? g_initMutex : g_updateMutex;
  if (list == nullptr || mutex == nullptr) {
    g_queuedBytes.fetch_sub(bytes);
    ZCommRecvBlockFree(block);
    LOG_ERROR(kModule, "%s: the receive thread is not running", function);
    return ZCOMM_ERR_FAILURE;
  }
  if (!KorMutexLock(mutex)) {
    g_queuedBytes.fetch_sub(bytes);
    ZCommRecvBlockFree(block);
    LOG_ERROR(kModule, "%s: KorMutexLock()=false", function);
    return ZCOMM_ERR_FAILURE;
  }
  const int32_t added = KorListAdd(list, block);
  KorMutexUnlock(mutex);
  if (added < 0) {
    g_queuedBytes.fetch_sub(bytes);
    ZCommRecvBlockFree(block);
    LOG_ERROR(kModule, "%s: KorListAdd()=%d", function, added);
    return ZCOMM_ERR_NO_MEMORY;
  }
  g_blocksTaken.fetch_add(1);
  if (initial) {
    if (header->size >= 2 &&
        ((header->pBuffer[0] << 8) | header->pBuffer[1]) == ZCOMM_DATA_INITIAL_END) {
      g_endArrived.store(true);
    }
    session.setRecvStatusReceiving();
  }
  KorSignalNotify(g_wake);
  return ZCOMM_OK;
}

void DestroyList(KorList*& list, KorMutex*& mutex) {
  ZCommDeleteAllGuiBlocks(list, mutex);
  KorListDestroy(list);
  list = nullptr;
  KorMutexDestroy(mutex);
  mutex = nullptr;
}

// Thread step 1: the FIFOs. False (nothing left) when one cannot be made.
bool MakeLists() {
  std::lock_guard<std::mutex> life(g_life);
  g_initMutex = KorMutexCreate();
  g_updateMutex = KorMutexCreate();
  g_initList = KorListCreate();
  g_updateList = KorListCreate();
  if (g_initMutex != nullptr && g_updateMutex != nullptr && g_initList != nullptr &&
      g_updateList != nullptr) {
    return true;
  }
  LOG_ERROR(kModule, "_ZCommGuiRecvThread: s_pInitGuiList=%p, s_pUpdateGuiList=%p",
            static_cast<void*>(g_initList), static_cast<void*>(g_updateList));
  DestroyList(g_initList, g_initMutex);
  DestroyList(g_updateList, g_updateMutex);
  return false;
}

}  // namespace

const ZCommRecvSession& Session() { return g_session; }

const ZCommRecvConverters& Converters() { return g_converters; }

}  // namespace zcomm_recv

using namespace zcomm_recv;

void ZCommRecvSetSession(const ZCommRecvSession* session) {
  g_session = WithDefaults(session != nullptr ? *session : ZCommRecvSession{});
}

void ZCommRecvSetConverters(const ZCommRecvConverters* converters) {
  g_converters = converters != nullptr ? *converters : ZCommRecvDefaultConverters();
}

ZCommRecvBlock* ZCommRecvBlockAllocAndInit(const KorBinary* header, const KorBinary* data) {
  auto* block = static_cast<ZCommRecvBlock*>(KorCalloc(nullptr, 1, sizeof(ZCommRecvBlock)));
  if (block == nullptr) {
    return nullptr;
  }
  new (block) ZCommRecvBlock{};
  auto copy = [](const KorBinary* from, KorBinary* to) {
    if (from == nullptr || from->size == 0 || from->pBuffer == nullptr) {
      return true;
    }
    to->pBuffer = static_cast<uint8_t*>(KorMalloc(nullptr, from->size));
    if (to->pBuffer == nullptr) {
      return false;
    }
    std::memcpy(to->pBuffer, from->pBuffer, from->size);
    to->size = from->size;
    to->length = from->length;
    return true;
  };
  if (!copy(header, &block->header) || !copy(data, &block->data)) {
    ZCommRecvBlockFree(block);
    return nullptr;
  }
  return block;
}

void ZCommRecvBlockFree(ZCommRecvBlock* block) {
  if (block == nullptr) {
    return;
  }
  if (block->header.pBuffer != nullptr) KorFree(block->header.pBuffer);
  if (block->data.pBuffer != nullptr) KorFree(block->data.pBuffer);
  block->~ZCommRecvBlock();
  KorFree(block);
}

uint64_t ZCommRecvBlockBytes(const ZCommRecvBlock* block) {
  return block == nullptr ? 0 : static_cast<uint64_t>(block->header.size) + block->data.size;
}

void ZCommDeleteAllGuiBlocks(KorList* list, KorMutex* listMutex) {
  if (list == nullptr) {
    return;
  }
  const bool locked = KorMutexLock(listMutex);
  while (KorListCount(list) > 0) {
    auto* block = static_cast<ZCommRecvBlock*>(KorListRemoveLast(list));
    g_queuedBytes.fetch_sub(ZCommRecvBlockBytes(block));
    ZCommRecvBlockFree(block);
  }
  if (locked) {
    KorMutexUnlock(listMutex);
  }
}

void ZCommDeleteGuiLists() {
  DestroyList(g_initList, g_initMutex);
  DestroyList(g_updateList, g_updateMutex);
}

void ZCommDeleteGuiThreadSync() {
  {
    std::lock_guard<std::mutex> life(g_life);
    ZCommDeleteGuiLists();
    KorSignalDestroy(g_wake);
    g_wake = nullptr;
    KorSignalDestroy(g_sleep);
    g_sleep = nullptr;
  }
  ZCommResetAllRecvGuiData();
  RecountEntryBytes();
}

int32_t ZCommAnalysisGuiBin(KorList* list, KorMutex* listMutex, ZCommAnalysisFunc analyse) {
  ZCommRecvBlock* block = nullptr;
  if (KorMutexLock(listMutex)) {
    if (KorListCount(list) > 0) {
      block = static_cast<ZCommRecvBlock*>(KorListRemove(list, 0));
      // Under the list's lock: ZCommRecvIdle never sees the block in neither place.
      if (block != nullptr) g_busy.store(true);
    }
    KorMutexUnlock(listMutex);
  }
  if (block == nullptr) {
    // Woken by a packet, a phase change or the stop: back to the loop. Quiet for the
    // whole wait: ask whether the host is still there.
    if (KorSignalWaitTimed(g_wake, ZCOMM_RECV_IDLE_WAIT_MS) != -14) {
      return ZCOMM_OK;
    }
    const ZCommRecvSession& session = Session();
    uint8_t connected = 0;
    const int32_t probe = session.checkConnectedRemoteAccess(&connected);
    const bool lost = probe < 0 && probe != ZCOMM_ERR_BUSY;
    const bool denied = probe >= 0 &&
                        session.getRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_RUNNING &&
                        connected != 1;
    if (lost || denied) {
      LOG_WARNING(kModule, "_ZCommAnalysisGuiBin: ZCommSrvMgrCheckConnectedRemoteAccess()=%d",
                  probe);
      // The host is gone or has dropped us: ending the session must not call it.
      session.clearNotifyEndFlag();
      session.postErrorCallback(probe);
      session.requestDisconnect();
    }
    return ZCOMM_OK;
  }
  g_queuedBytes.fetch_sub(ZCommRecvBlockBytes(block));
  const int32_t result = analyse(block);
  ZCommRecvBlockFree(block);
  RecountEntryBytes();
  g_busy.store(false);
  if (result != 0) {
    LOG_ERROR(kModule, "_ZCommAnalysisGuiBin: pAnalysisGuiBin()=%d", result);
  }
  return result;
}

int32_t ZCommGuiRecvThread(void*) {
  if (!MakeLists()) {
    KorSignalNotify(g_sleep);
    return ZCOMM_ERR_FAILURE;
  }
  g_listsMade.store(true);
  KorSignalNotify(g_sleep);
  KorSignalWait(g_wake);

  while (!g_destroy.load() && !g_initDone.load()) {
    const int32_t result = ZCommAnalysisGuiBin(g_initList, g_initMutex, ZCommAnalysisInitGuiBin);
    if (result != 0) {
      LOG_ERROR(kModule, "_ZCommGuiRecvThread: _ZCommAnalysisGuiBin()=%d", result);
      const ZCommRecvSession& session = Session();
      session.setRecvStatus(ZCOMM_FAILURE_RECV_INIT_GUI);
      session.raiseInitialGuiSignal();
      session.requestDisconnect();
    }
  }
  while (!g_destroy.load()) {
    const int32_t result =
        ZCommAnalysisGuiBin(g_updateList, g_updateMutex, ZCommAnalysisUpdateGuiBin);
    if (result != 0) {
      LOG_ERROR(kModule, "_ZCommGuiRecvThread: _ZCommAnalysisGuiBin()=%d", result);
      Session().requestDisconnect();
    }
  }
  // The owner joins this thread and then frees the FIFOs, the table and the signals.
  KorSignalNotify(g_sleep);
  return ZCOMM_OK;
}

int32_t ZCommCreateGuiThread() {
  ZCommDestroyGuiThread();
  ResetSessionCounts();
  BindEntries();
  g_destroy.store(false);
  g_initDone.store(false);
  g_currentComplete.store(false);
  g_endArrived.store(false);
  g_listsMade.store(false);
  {
    std::lock_guard<std::mutex> life(g_life);
    g_wake = KorSignalCreate();
    g_sleep = KorSignalCreate();
    if (g_wake == nullptr || g_sleep == nullptr) {
      LOG_ERROR(kModule, "ZCommCreateGuiThread: s_pThreadWakeUpSignal=%p, s_pThreadSleepSignal=%p",
                static_cast<void*>(g_wake), static_cast<void*>(g_sleep));
      KorSignalDestroy(g_wake);
      KorSignalDestroy(g_sleep);
      g_wake = nullptr;
      g_sleep = nullptr;
      return ZCOMM_ERR_FAILURE;
    }
  }
  KorThread* thread = KorThreadCreate(ZCommGuiRecvThread, nullptr);
  if (thread == nullptr || !KorThreadSetAutoDelete(thread, 0) || !KorThreadStart(thread, nullptr)) {
    LOG_ERROR(kModule, "ZCommCreateGuiThread: s_pGuiRecvThread=%p", static_cast<void*>(thread));
    KorThreadDestroy(thread);
    ZCommDeleteGuiThreadSync();
    return ZCOMM_ERR_FAILURE;
  }
  g_thread = thread;
  KorSignalWait(g_sleep);
  if (!g_listsMade.load()) {
    LOG_ERROR(kModule, "ZCommCreateGuiThread: the receive thread could not make its lists");
    KorThreadJoin(g_thread);
    KorThreadDestroy(g_thread);
    g_thread = nullptr;
    ZCommDeleteGuiThreadSync();
    return ZCOMM_ERR_FAILURE;
  }
  return ZCOMM_OK;
}

void ZCommDestroyGuiThread() {
  if (g_thread == nullptr) {
    return;
  }
  g_destroy.store(true);
  {
    std::lock_guard<std::mutex> life(g_life);
    KorSignalNotify(g_wake);
  }
  KorThreadJoin(g_thread);
  KorThreadDestroy(g_thread);
  g_thread = nullptr;
  ZCommDeleteGuiThreadSync();
  g_destroy.store(false);
}

int32_t ZCommAddInitGuiList(const KorBinary* header, const KorBinary* data) {
  return AddGuiList(header, data, true);
}

int32_t ZCommAddUpdateGuiList(const KorBinary* header, const KorBinary* data) {
  return AddGuiList(header, data, false);
}

void ZCommSetInitGuiDone(bool done) {
  g_initDone.store(done);
  std::lock_guard<std::mutex> life(g_life);
  if (g_wake != nullptr) {
    KorSignalNotify(g_wake);
  }
}

bool ZCommSrvMgrIsCompleteCurrentGuiRecv() { return g_currentComplete.load(); }

void ZCommSrvMgrSetCompleteCurrentGuiRecv(bool complete) { g_currentComplete.store(complete); }

uint64_t ZCommRecvBlocksTaken() { return g_blocksTaken.load(); }

bool ZCommRecvInitialEndArrived() { return g_endArrived.load(); }

bool ZCommRecvIdle() {
  // The lists are made by the thread before its creation returns and freed by the owner
  // after the join: between those, reading them here is safe.
  if (!g_listsMade.load()) return !g_busy.load();
  bool idle = true;
  const std::pair<KorList*, KorMutex*> lists[] = {{g_initList, g_initMutex},
                                                  {g_updateList, g_updateMutex}};
  for (const auto& [list, mutex] : lists) {
    if (list == nullptr || mutex == nullptr || !KorMutexLock(mutex)) continue;
    if (KorListCount(list) > 0) idle = false;
    KorMutexUnlock(mutex);
  }
  return idle && !g_busy.load();
}

uint64_t ZCommRecvHeldBytes() { return g_queuedBytes.load() + g_entryBytes.load(); }
