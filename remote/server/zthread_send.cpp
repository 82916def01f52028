/*
 * Keeps a mutex-guarded first-in first-out queue of send requests that producer threads fill and
 * the update send thread drains, with a semaphore notified after each add and an atomic count of
 * the GUI data bytes queued. ZThreadQueueInitialize must succeed before any add or take, and
 * ZThreadQueueFinalize frees every record still queued. The GUI data cap reads that byte count to
 * hold back change cycles and current GUIs, switching between the cap and half of it. ZThreadPace
 * keeps a sliding bit window of slow notes. Two batchers pack packets into a batch and hand it to
 * a delivery sink: one for a named client's initial GUI, one for requests taken from the queue.
 */
#include "remote/server/zthread_send.h"

#include <bit>
#include <cinttypes>
#include <cstring>
#include <new>

#include "common/log.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_result.h"

namespace {

// Records are owned by the queue; adds append at the end and takes remove index 0, so requests
// leave in arrival order.
KorList* s_pUpdateSendQueue = nullptr;
KorMutex* s_pUpdateSendQueueMutex = nullptr;
KorSemaphore* s_pUpdateThreadSemaphore = nullptr;
// Header plus data bytes of every queued GUI data packet, kept in step with the queue on each add,
// take and take-back.
std::atomic<uint64_t> s_guiDataQueued{0};
// Set when the update thread takes a request out, cleared once it has delivered all it
// took: with the queue empty, nothing of a change cycle is on its way.
std::atomic<bool> s_updateBusy{false};

// What a request adds to the GUI data queued.
uint64_t GuiDataBytes(const ZThreadSendData& request) {
  // Control requests and a GUI request without a packet count 0; a packet with a 20-byte header
  // and 1000 data bytes counts 1020.
  if (request.command != ZTHREAD_SEND_GUI_DATA || request.pData == nullptr) return 0;
  const auto* block = static_cast<const ZCommBinaryBlock*>(request.pData);
  return uint64_t{block->headerLength} + block->dataLength;
}

// A name that fills the field is cut to leave its terminator.
void CopyName(char (&to)[ZTHREAD_NAME_SIZE], const char* from) {
  // If the field size were 8, "abcdefghij" would become "abcdefg" followed by one zero, so the
  // last byte is always a terminator.
  const size_t length = strnlen(from, ZTHREAD_NAME_SIZE - 1);
  std::memcpy(to, from, length);
  std::memset(to + length, 0, ZTHREAD_NAME_SIZE - length);
}

// Takes the last n records off the queue again (a list add failed half-way).
void TakeBackLast(int32_t n) {
  // The records are not freed, because the caller still owns them; this runs with the queue mutex
  // held.
  for (int32_t i = 0; i < n; ++i) {
    auto* record = static_cast<ZThreadSendData*>(KorListRemoveLast(s_pUpdateSendQueue));
    if (record != nullptr) s_guiDataQueued -= GuiDataBytes(*record);
  }
}

// Releases the queue after an add and wakes the update send thread; the caller's name
// goes into the log lines.
int32_t UnlockAndWake(const char* caller) {
  // A failure here or in the notify comes after the add took effect, so the records stay queued
  // and counted.
  if (!KorMutexUnlock(s_pUpdateSendQueueMutex)) {
    LOG_ERROR("ZCOMM", "%s: KorMutexUnlock()=ZCommFalse", caller);
    return ZCOMM_ERR_FAILURE;
  }
  // One notify per add call, even for a whole list, so the taker must keep taking until the queue
  // is empty, as Drain does.
  if (!KorSemaphoreNotify(s_pUpdateThreadSemaphore)) {
    LOG_ERROR("ZCOMM", "%s: KorSemaphoreNotify()=ZCommFalse", caller);
    return ZCOMM_ERR_FAILURE;
  }
  return ZCOMM_OK;
}

}  // namespace

int32_t ZThreadQueueInitialize() {
  // A second call changes nothing.
  if (s_pUpdateSendQueue != nullptr) return ZCOMM_ERR_ALREADY_INITIALIZED;
  s_pUpdateSendQueue = KorListCreate();
  if (s_pUpdateSendQueue == nullptr) {
    LOG_ERROR("ZCOMM", "ZThreadInitialize: s_pUpdateSendQueue=NULL");
    return ZCOMM_ERR_FAILURE;
  }
  s_pUpdateSendQueueMutex = KorMutexCreate();
  if (s_pUpdateSendQueueMutex == nullptr) {
    LOG_ERROR("ZCOMM", "ZThreadInitialize: s_pUpdateSendQueueMutex=NULL");
    // Finalize copes with the queue existing while the mutex or the semaphore is still null.
    ZThreadQueueFinalize();
    return ZCOMM_ERR_FAILURE;
  }
  // Starting at 0 makes the first wait block until an add notifies.
  s_pUpdateThreadSemaphore = KorSemaphoreCreateCount(0);
  if (s_pUpdateThreadSemaphore == nullptr) {
    LOG_ERROR("ZCOMM", "ZThreadInitialize: s_pUpdateThreadSemaphore=NULL");
    ZThreadQueueFinalize();
    return ZCOMM_ERR_FAILURE;
  }
  s_guiDataQueued = 0;
  return ZCOMM_OK;
}

void ZThreadQueueFinalize() {
  if (s_pUpdateSendQueue != nullptr) {
    // No error is logged when there is no mutex, as on the path from a failed KorMutexCreate in
    // Initialize; the queue is freed either way.
    const bool locked = KorMutexLock(s_pUpdateSendQueueMutex);
    if (!locked && s_pUpdateSendQueueMutex != nullptr) {
      LOG_ERROR("ZCOMM", "ZThreadInitialize: KorMutexLock()=ZCommFalse");
    }
    const int32_t count = KorListCount(s_pUpdateSendQueue);
    for (int32_t i = 0; i < count; ++i) {
      auto* record = static_cast<ZThreadSendData*>(KorListGet(s_pUpdateSendQueue, i));
      if (record == nullptr) {
        LOG_ERROR("ZCOMM", "ZThreadInitialize: pSendQue=NULL");
        continue;
      }
      // Frees the record and, through its freeFunction, its payload.
      ZThreadFreeSendData(record);
    }
    KorListDestroy(s_pUpdateSendQueue);
    s_pUpdateSendQueue = nullptr;
    // Only a lock that was taken is released, before the mutex is destroyed below.
    if (locked && !KorMutexUnlock(s_pUpdateSendQueueMutex)) {
      LOG_ERROR("ZCOMM", "ZThreadInitialize: KorMutexUnlock()=ZCommFalse");
    }
  }
  KorMutexDestroy(s_pUpdateSendQueueMutex);
  s_pUpdateSendQueueMutex = nullptr;
  KorSemaphoreDestroy(s_pUpdateThreadSemaphore);
  s_pUpdateThreadSemaphore = nullptr;
  s_guiDataQueued = 0;
}

ZThreadSendData* ZThreadNewSendData() {
  // Placement new on KorMalloc memory: release only with ZThreadFreeSendData, which runs the
  // destructor and then KorFree.
  void* memory = KorMalloc(nullptr, sizeof(ZThreadSendData));
  return memory == nullptr ? nullptr : new (memory) ZThreadSendData;
}

void ZThreadFreeSendData(ZThreadSendData* request) {
  if (request == nullptr) return;
  // Without a freeFunction the payload is not freed here.
  if (request->pData != nullptr && request->freeFunction != nullptr) {
    request->freeFunction(request->pData);
  }
  request->pData = nullptr;
  request->~ZThreadSendData();
  KorFree(request);
}

int32_t ZThreadSetSendData(const ZThreadSendData* request) {
  if (request == nullptr) {
    LOG_ERROR("ZCOMM", "ZThreadSetSendData: pSendData=%s, pSendData->pData=%s", "NULL", "NULL");
    return ZCOMM_ERR_ARGUMENT;
  }
  if (!KorMutexLock(s_pUpdateSendQueueMutex)) {
    LOG_ERROR("ZCOMM", "ZThreadSetSendData: KorMutexLock()=ZCommFalse");
    return ZCOMM_ERR_FAILURE;
  }
  ZThreadSendData* record = ZThreadNewSendData();
  if (record == nullptr) {
    LOG_ERROR("ZCOMM", "ZThreadSetSendData: pThreadSendQueue=NULL");
    KorMutexUnlock(s_pUpdateSendQueueMutex);
    return ZCOMM_ERR_NO_MEMORY;
  }
  *record = *request;
  // The copy shares pData with the caller's request, and the name is terminated so later strcmp
  // and logging stay within the field.
  record->name[ZTHREAD_NAME_SIZE - 1] = '\0';
  const int32_t added = KorListAdd(s_pUpdateSendQueue, record);
  if (added < 0) {
    LOG_ERROR("ZCOMM", "ZThreadSetSendData: KorListAdd()=%d", added);
    // The caller keeps the payload: free the record alone.
    KorFree(record);
    KorMutexUnlock(s_pUpdateSendQueueMutex);
    return ZCOMM_ERR_FAILURE;
  }
  s_guiDataQueued += GuiDataBytes(*record);
  return UnlockAndWake("ZThreadSetSendData");
}

// Queues the caller's records themselves, not copies; on success they are taken out of the
// caller's list, so ownership moves to the queue.
int32_t ZThreadSetSendDataList(KorList* requests) {
  const int32_t count = KorListCount(requests);
  if (count <= 0) {
    LOG_ERROR("ZCOMM", "ZThreadSetSendDataList: pSendDataList=%s, count=%d",
              requests == nullptr ? "NULL" : "not NULL", count);
    return ZCOMM_ERR_ARGUMENT;
  }
  // Every entry is checked before locking, so one null entry rejects the list with nothing queued.
  for (int32_t i = 0; i < count; ++i) {
    if (KorListGet(requests, i) == nullptr) {
      LOG_ERROR("ZCOMM", "ZThreadSetSendDataList: pSendData[%d]=NULL", i);
      return ZCOMM_ERR_ARGUMENT;
    }
  }
  if (!KorMutexLock(s_pUpdateSendQueueMutex)) {
    LOG_ERROR("ZCOMM", "ZThreadSetSendDataList: KorMutexLock()=ZCommFalse");
    return ZCOMM_ERR_FAILURE;
  }
  for (int32_t i = 0; i < count; ++i) {
    auto* record = static_cast<ZThreadSendData*>(KorListGet(requests, i));
    record->name[ZTHREAD_NAME_SIZE - 1] = '\0';
    const int32_t added = KorListAdd(s_pUpdateSendQueue, record);
    if (added < 0) {
      LOG_ERROR("ZCOMM", "ZThreadSetSendDataList: KorListAdd()=%d", added);
      // All or nothing: the caller keeps the whole list.
      TakeBackLast(i);
      KorMutexUnlock(s_pUpdateSendQueueMutex);
      return ZCOMM_ERR_FAILURE;
    }
    s_guiDataQueued += GuiDataBytes(*record);
  }
  // Removing count entries from the end empties the caller's list without freeing the records now
  // in the queue.
  for (int32_t i = 0; i < count; ++i) KorListRemoveLast(requests);
  return UnlockAndWake("ZThreadSetSendDataList");
}

// Returns 1 for a record taken, 0 for an empty queue, 2 for a record taken when the unlock failed,
// and a negative code when locking failed.
int32_t ZThreadTakeSendData(ZThreadSendData** request) {
  *request = nullptr;
  if (!KorMutexLock(s_pUpdateSendQueueMutex)) {
    LOG_ERROR("ZCOMM", "_ZThreadSendRemoteAccess: KorMutexLock()=ZCommFalse");
    return ZCOMM_ERR_FAILURE;
  }
  ZThreadSendData* record = nullptr;
  if (KorListCount(s_pUpdateSendQueue) > 0) {
    record = static_cast<ZThreadSendData*>(KorListRemove(s_pUpdateSendQueue, 0));
  }
  if (record != nullptr) {
    s_guiDataQueued -= GuiDataBytes(*record);
    // Set under the same lock as the removal, so ZThreadSendQueueIdle never sees an empty queue
    // while a taken record is not yet marked busy.
    s_updateBusy.store(true);
  }
  *request = record;
  if (!KorMutexUnlock(s_pUpdateSendQueueMutex)) {
    LOG_ERROR("ZCOMM", "_ZThreadSendRemoteAccess: KorMutexUnlock()=ZCommFalse");
    // A record taken out is still handed on, so that it is handled and freed.
    return record != nullptr ? 2 : ZCOMM_ERR_FAILURE;
  }
  return record != nullptr ? 1 : 0;
}

int32_t ZThreadWakeUpdateThread() {
  // Before initialization or after finalization this reports failure instead of notifying.
  if (s_pUpdateThreadSemaphore == nullptr || !KorSemaphoreNotify(s_pUpdateThreadSemaphore)) {
    LOG_ERROR("ZCOMM", "ZThreadInitialize: KorSemaphoreNotify()=ZCommFalse");
    return ZCOMM_ERR_FAILURE;
  }
  return ZCOMM_OK;
}

int32_t ZThreadWaitSendData(uint32_t milliseconds) {
  return KorSemaphoreWaitTimed(s_pUpdateThreadSemaphore, milliseconds);
}

bool ZThreadQueueHolds(const std::function<bool(const ZThreadSendData&)>& match) {
  // No mutex or a failed lock reads as not found; match runs with the queue lock held.
  if (s_pUpdateSendQueueMutex == nullptr || !KorMutexLock(s_pUpdateSendQueueMutex)) return false;
  bool found = false;
  const int32_t count = KorListCount(s_pUpdateSendQueue);
  for (int32_t i = 0; i < count && !found; ++i) {
    const auto* record = static_cast<const ZThreadSendData*>(KorListGet(s_pUpdateSendQueue, i));
    found = record != nullptr && match(*record);
  }
  KorMutexUnlock(s_pUpdateSendQueueMutex);
  return found;
}

// Read without the lock, so the value may already be out of date when used.
uint64_t ZThreadQueuedGuiDataBytes() { return s_guiDataQueued.load(); }

// Pairs with the store in ZThreadTakeSendData; the update thread calls it once everything it took
// has been delivered.
void ZThreadMarkUpdateIdle() { s_updateBusy.store(false); }

bool ZThreadSendQueueIdle() {
  if (s_pUpdateSendQueueMutex == nullptr) return true;
  // A failed lock reads as busy, so callers wait rather than assume the cycle is finished.
  if (!KorMutexLock(s_pUpdateSendQueueMutex)) return false;
  const bool idle = KorListCount(s_pUpdateSendQueue) <= 0 && !s_updateBusy.load();
  KorMutexUnlock(s_pUpdateSendQueueMutex);
  return idle;
}

// With a cap of 1000: 900 makes; 1200 starts holding with held 1; 600 holds, since it is not below
// 500, with held 2; 499 returns kMakeAll and resets the count.
ZThreadCycleVerdict ZThreadGuiDataCap::Ask(uint64_t queuedBytes) {
  if (!holding_) {
    if (queuedBytes <= cap_) return ZThreadCycleVerdict::kMake;
    holding_ = true;
    held_ = 1;
    LOG_WARNING("ZCOMM",
                "ZThreadGuiDataCap: %" PRIu64 " bytes of GUI data queued, over the cap of %" PRIu64
                "; change cycles are held back",
                queuedBytes, cap_);
    return ZThreadCycleVerdict::kHold;
  }
  // Once holding, cycles stay held until the queue falls below half the cap, not merely back under
  // it.
  if (queuedBytes >= cap_ / 2) {
    ++held_;
    return ZThreadCycleVerdict::kHold;
  }
  LOG_WARNING("ZCOMM",
              "ZThreadGuiDataCap: %" PRIu64
              " bytes of GUI data queued after %u change cycles "
              "held back; this cycle sends every object",
              queuedBytes, held_);
  holding_ = false;
  held_ = 0;
  return ZThreadCycleVerdict::kMakeAll;
}

// With a cap of 1000: 1001 is refused and logged; 800 is refused too, because a refusal is pending
// and 800 ≥ 500; 400 is admitted and logs 2 refused.
bool ZThreadGuiDataCap::AdmitsCurrentGui(uint64_t queuedBytes, const char* name) {
  // Once refused, as the change cycles: each making the slow clients take in would let
  // the next one in at once and keep the queue at the cap.
  if (queuedBytes > cap_ || (refusedCurrent_ != 0 && queuedBytes >= cap_ / 2)) {
    // Only the first refusal of a run is logged; the run's count is reported when admission
    // resumes.
    if (refusedCurrent_++ == 0) {
      LOG_WARNING("ZCOMM",
                  "ZThreadGuiDataCap: %" PRIu64
                  " bytes of GUI data queued, over the cap of %" PRIu64
                  "; current GUIs are refused (the first for %s)",
                  queuedBytes, cap_, name != nullptr ? name : "NULL");
    }
    return false;
  }
  if (refusedCurrent_ != 0) {
    LOG_WARNING("ZCOMM",
                "ZThreadGuiDataCap: %" PRIu64
                " bytes of GUI data queued; current GUIs are made again after %u refused",
                queuedBytes, refusedCurrent_);
    refusedCurrent_ = 0;
  }
  return true;
}

// A note is slow only if others waited and Slow holds. With a window of 4 and a limit of 3, the
// notes slow, fast, slow, slow give history 1011 and return true on the last one.
bool ZThreadPace::Note(uint64_t elapsedMs, bool othersWaited) {
  const uint32_t slow = othersWaited && Slow(elapsedMs) ? 1 : 0;
  // The newest note is the lowest bit; the window must be below 32, or the shift is undefined.
  history_ = ((history_ << 1) | slow) & ((1u << ZTHREAD_PACE_WINDOW) - 1);
  if (noted_ < ZTHREAD_PACE_WINDOW) ++noted_;
  return slow != 0 && slowCount() >= ZTHREAD_SLOW_LIMIT;
}

uint32_t ZThreadPace::slowCount() const { return static_cast<uint32_t>(std::popcount(history_)); }

int32_t ZThreadInitialBatcher::Send(const KorList* packets, const char* name,
                                    ZThreadDeliverySink& sink, const std::function<bool()>& stop) {
  if (packets == nullptr || name == nullptr) {
    LOG_ERROR("ZCOMM", "_ZThreadSendInitialGUI: packets=%p, name=%p",
              static_cast<const void*>(packets), static_cast<const void*>(name));
    return ZCOMM_ERR_ARGUMENT;
  }
  // A batch that is not Ready fails before anything is sent; Clear drops whatever a previous call
  // left.
  if (!batch_.Ready()) return ZCOMM_ERR_FAILURE;
  batch_.Clear();
  ZThreadDelivery delivery;
  delivery.command = ZTHREAD_SEND_GUI_DATA;
  delivery.target = ZTHREAD_TARGET_CLIENT;
  delivery.name = name;
  delivery.batch = &batch_;
  int32_t result = ZCOMM_OK;
  const int32_t count = KorListCount(packets);
  for (int32_t i = 0; i < count; ++i) {
    // On stop, the packets gathered so far are discarded undelivered and the result so far is
    // returned.
    if (stop && stop()) {
      batch_.Clear();
      return result;
    }
    const auto* block = static_cast<const ZCommBinaryBlock*>(KorListGet(packets, i));
    if (block == nullptr) continue;
    int32_t added =
        batch_.Add(block->headerData, block->headerLength, block->data, block->dataLength);
    // Add returning 0 means the batch is full: it is delivered, cleared and the packet retried
    // into the empty batch; a negative result means the packet fits no batch, and it is logged and
    // skipped.
    if (added == 0) {
      result = sink.Deliver(delivery);
      batch_.Clear();
      added = batch_.Add(block->headerData, block->headerLength, block->data, block->dataLength);
    }
    if (added < 0) {
      LOG_ERROR("ZCOMM", "_ZThreadSendInitialGUI: packet %d of %u bytes left out", i,
                block->dataLength);
    }
    // A failed delivery ends the loop, but the packet retried into the new batch is still
    // delivered below, with its result ignored.
    if (result != ZCOMM_OK) break;
  }
  if (batch_.count() != 0) {
    sink.Deliver(delivery);
    batch_.Clear();
  }
  return result;
}

void ZThreadUpdateBatcher::Reset() { batch_.Clear(); }

// next is the request that caused the flush and is handed to the sink with the batch; the final
// Flush in Drain passes none.
void ZThreadUpdateBatcher::Flush(ZThreadDeliverySink& sink, const ZThreadSendData* next) {
  if (batch_.count() == 0) return;
  ZThreadDelivery delivery;
  delivery.command = ZTHREAD_SEND_GUI_DATA;
  delivery.target = target_;
  delivery.name = name_;
  delivery.batch = &batch_;
  delivery.next = next;
  sink.Deliver(delivery);
  batch_.Clear();
}

void ZThreadUpdateBatcher::Take(ZThreadSendData* request, ZThreadDeliverySink& sink) {
  if (request == nullptr) return;
  request->name[ZTHREAD_NAME_SIZE - 1] = '\0';
  if (request->command == ZTHREAD_SEND_GUI_DATA) {
    const auto* block = static_cast<const ZCommBinaryBlock*>(request->pData);
    if (block == nullptr) {
      LOG_ERROR("ZCOMM", "_ZThreadSendRemoteAccess: a GUI data request without packet for %s",
                request->name);
    } else {
      // A batch carries a single target and name, so a request for another target or client
      // flushes the current batch first.
      if (batch_.count() != 0 &&
          (request->target != target_ || std::strcmp(request->name, name_) != 0)) {
        Flush(sink, request);
      }
      target_ = request->target;
      CopyName(name_, request->name);
      int32_t added =
          batch_.Add(block->headerData, block->headerLength, block->data, block->dataLength);
      // The same full-batch retry as in ZThreadInitialBatcher::Send.
      if (added == 0) {
        Flush(sink, request);
        added = batch_.Add(block->headerData, block->headerLength, block->data, block->dataLength);
      }
      if (added < 0) {
        LOG_ERROR("ZCOMM",
                  "_ZThreadSendRemoteAccess: a packet of %u bytes for %s fits no batch; the "
                  "session it is for ends",
                  block->dataLength, request->target == ZTHREAD_TARGET_ALL ? "all" : request->name);
        ZThreadDelivery delivery;
        delivery.target = request->target;
        delivery.name = request->name;
        // The packet is dropped; the sink gets its target, name and size.
        sink.Undeliverable(delivery, block->dataLength);
      }
    }
  } else {
    // Flushing before a control request delivers the gathered GUI data ahead of it, in queue
    // order.
    Flush(sink, request);
    sink.OnControl(*request);
    // Only these two commands are delivered with their payload; end-of-cycle goes to OnControl
    // alone, and any other command is logged and dropped.
    if (request->command == ZTHREAD_SEND_OPERATION_STATUS ||
        request->command == ZTHREAD_SEND_END_REMOTE_ACCESS) {
      ZThreadDelivery delivery;
      delivery.command = request->command;
      delivery.target = request->target;
      delivery.name = request->name;
      delivery.payload = request->pData;
      sink.Deliver(delivery);
    } else if (request->command != ZTHREAD_SEND_END_OF_CYCLE) {
      LOG_ERROR("ZCOMM", "_ZThreadSendRemoteAccess: command=%u dropped", request->command);
    }
  }
  // Each request is freed once handled, payload included when it has a freeFunction, so the sink
  // must be done with the payload when Deliver returns.
  ZThreadFreeSendData(request);
}

// Takes requests until the queue is empty and returns how many were handled, or a failure code.
int32_t ZThreadUpdateBatcher::Drain(ZThreadDeliverySink& sink, const std::function<bool()>& stop) {
  Reset();
  int32_t handled = 0;
  for (;;) {
    if (stop && stop()) {
      Reset();
      return handled;
    }
    ZThreadSendData* request = nullptr;
    const int32_t taken = ZThreadTakeSendData(&request);
    // Returns without flushing; the next Drain's Reset discards that batch.
    if (taken < 0) return ZCOMM_ERR_FAILURE;
    if (taken == 0) break;
    Take(request, sink);
    ++handled;
    // The record was already handled and freed before the unlock failure is reported.
    if (taken == 2) return ZCOMM_ERR_FAILURE;
  }
  Flush(sink);
  return handled;
}
