/*
 * Keeps the registered callback table and runs the notification thread that delivers queued
 * records to it. There are two copies of the table: s_table, read under the callback mutex when an
 * entry is called, and s_postTable, read under s_threadGuard by posters deciding whether to queue
 * a record. ZCommRegisterCallback updates both copies and then starts or stops the thread. Posting
 * adds a record to the thread's queue and notifies the wake signal; the thread takes records one
 * at a time, dispatches them and frees them. StartThread and StopThread synchronise with the
 * thread through s_startEndSignal, which the thread notifies once after making its queue (or
 * failing to) and again after freeing it.
 */
#include "remote/format/zcomm_callback.h"

#include <cstring>
#include <mutex>
#include <new>

#include "common/log.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zcomm_guarded_mutex.h"
#include "remote/format/zcomm_result.h"

namespace {

// Guards the entries and is held around every call of one.
ZCommGuardedMutex s_callbackMutex;
// The table that entries are called through; it is only read or written with s_callbackMutex held.
ZCommCallbackTable s_table;

// The notification thread and what the posters share with it. The thread makes its
// queue and the queue's mutex itself; s_threadGuard (held briefly, never around a call
// of an entry) guards the flags, the pointers and a copy of the entries for the posters.
std::mutex s_threadGuard;
KorThread* s_thread = nullptr;
KorSignal* s_wakeSignal = nullptr;
KorSignal* s_startEndSignal = nullptr;
KorList* s_queue = nullptr;
KorMutex* s_queueMutex = nullptr;
bool s_running = false;
bool s_endFlag = false;
// The posters' copy of the table, so ZCommPostCallback can check an entry without taking the
// callback mutex that a running entry holds.
ZCommCallbackTable s_postTable;

// Only entries 1 to 3 need the thread; entries 0 and 4 are called directly on the caller's thread.
bool NeedsThread(const ZCommCallbackTable& table) {
  return table.clientStatus != nullptr || table.error != nullptr || table.value != nullptr;
}

// Unknown kinds count as unset, so posting them always fails.
bool EntrySet(const ZCommCallbackTable& table, uint32_t kind) {
  switch (kind) {
    case ZCOMM_CALLBACK_CLIENT_STATUS: return table.clientStatus != nullptr;
    case ZCOMM_CALLBACK_ERROR: return table.error != nullptr;
    case ZCOMM_CALLBACK_VALUE: return table.value != nullptr;
    default: return false;
  }
}

bool EndFlag() {
  std::lock_guard<std::mutex> guard(s_threadGuard);
  return s_endFlag;
}

void FreeRecordItem(void* item) { ZCommFreeCallback(static_cast<ZCommCallbackRecord*>(item)); }

// Frees every queued record undispatched, the queue and its mutex.
void ZCommDeleteAllCallback() {
  KorList* queue = nullptr;
  KorMutex* queueMutex = nullptr;
  {
    std::lock_guard<std::mutex> guard(s_threadGuard);
    // Taking the pointers under the guard and clearing them makes ZCommPostCallback see a null
    // s_queue and refuse from then on.
    queue = s_queue;
    queueMutex = s_queueMutex;
    s_queue = nullptr;
    s_queueMutex = nullptr;
  }
  // No poster reaches the queue any more; its mutex still orders us after the last one.
  if (queueMutex != nullptr) KorMutexLock(queueMutex);
  KorListDestroyWithCallback(queue, FreeRecordItem);
  if (queueMutex != nullptr) {
    KorMutexUnlock(queueMutex);
    KorMutexDestroy(queueMutex);
  }
}

int32_t ZCommCallbackThread(void* /*argument*/) {
  // The queue and its mutex are created on this thread and published under s_threadGuard.
  // StartThread waits on s_startEndSignal and then checks s_queue to tell success from failure.
  KorList* queue = KorListCreate();
  KorMutex* queueMutex = KorMutexCreate();
  if (queue == nullptr || queueMutex == nullptr) {
    LOG_ERROR("ZCOMM", "_ZCommCallbackThread: pQueue=%s, pQueueMutex=%s",
              queue == nullptr ? "NULL" : "not NULL", queueMutex == nullptr ? "NULL" : "not NULL");
    KorListDestroy(queue);
    KorMutexDestroy(queueMutex);
    // The signal is notified even on failure, so StartThread does not wait forever.
    KorSignalNotify(s_startEndSignal);
    return ZCOMM_ERR_FAILURE;
  }
  {
    std::lock_guard<std::mutex> guard(s_threadGuard);
    s_queue = queue;
    s_queueMutex = queueMutex;
  }
  KorSignalNotify(s_startEndSignal);
  // The thread sleeps until a post or StopThread notifies the wake signal.
  KorSignalWait(s_wakeSignal);
  // The end flag is checked before each record. Records still queued once it is set are freed
  // undispatched by ZCommDeleteAllCallback.
  while (!EndFlag()) {
    ZCommCallbackRecord* record = nullptr;
    // The queue mutex is held only while the record is removed. The entry runs without it, so
    // posters are not blocked by a slow entry.
    if (KorMutexLock(queueMutex)) {
      record = static_cast<ZCommCallbackRecord*>(KorListRemove(queue, 0));
      KorMutexUnlock(queueMutex);
    }
    if (record != nullptr) {
      ZCommDispatchCallback(record);
      ZCommFreeCallback(record);
    } else if (!KorSignalWait(s_wakeSignal)) {
      break;
    }
  }
  ZCommDeleteAllCallback();
  KorSignalNotify(s_startEndSignal);
  return ZCOMM_OK;
}

// Ends the thread and destroys its signals; nothing to do when it does not run.
void StopThread() {
  KorThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(s_threadGuard);
    if (s_thread == nullptr) return;
    thread = s_thread;
    s_running = false;
    s_endFlag = true;
  }
  // This wakes the thread so it sees s_endFlag. The wait that follows lasts until the thread has
  // freed its queue.
  KorSignalNotify(s_wakeSignal);
  KorSignalWait(s_startEndSignal);
  // The thread has freed its queue; joining makes sure it touches nothing any more.
  KorThreadJoin(thread);
  KorThreadDestroy(thread);
  // s_running is already false, so no poster reaches the wake signal destroyed here.
  std::lock_guard<std::mutex> guard(s_threadGuard);
  KorSignalDestroy(s_wakeSignal);
  KorSignalDestroy(s_startEndSignal);
  s_wakeSignal = nullptr;
  s_startEndSignal = nullptr;
  s_thread = nullptr;
}

int32_t StartThread() {
  // Auto-delete is turned off so this module can join and destroy the thread itself.
  KorThread* thread = KorThreadCreate(ZCommCallbackThread, nullptr);
  if (thread == nullptr || !KorThreadSetAutoDelete(thread, 0)) {
    LOG_ERROR("ZCOMM", "ZCommRegisterCallbackServer: KorThreadCreate()=NULL");
    KorThreadDestroy(thread);
    return ZCOMM_ERR_FAILURE;
  }
  KorSignal* wake = KorSignalCreate();
  // startEnd is only made when wake was made, so one null check covers both.
  KorSignal* startEnd = wake != nullptr ? KorSignalCreate() : nullptr;
  if (startEnd == nullptr) {
    LOG_ERROR("ZCOMM", "ZCommRegisterCallbackServer: KorSignalCreate()=NULL");
    KorSignalDestroy(wake);
    KorThreadDestroy(thread);
    return ZCOMM_ERR_FAILURE;
  }
  {
    std::lock_guard<std::mutex> guard(s_threadGuard);
    s_wakeSignal = wake;
    s_startEndSignal = startEnd;
    s_endFlag = false;
    s_running = false;
  }
  bool made = false;
  // The thread publishes s_queue before notifying startEnd, so a null queue after the wait means
  // the thread failed and is returning.
  if (KorThreadStart(thread, nullptr) && KorSignalWait(startEnd)) {
    std::lock_guard<std::mutex> guard(s_threadGuard);
    made = s_queue != nullptr;
  }
  std::lock_guard<std::mutex> guard(s_threadGuard);
  if (!made) {
    // The thread ended at once (or never ran): nothing of it is left but the record.
    s_wakeSignal = nullptr;
    s_startEndSignal = nullptr;
    KorThreadJoin(thread);
    KorThreadDestroy(thread);
    KorSignalDestroy(wake);
    KorSignalDestroy(startEnd);
    return ZCOMM_ERR_FAILURE;
  }
  // s_running is set last, so posts are accepted only once the queue exists.
  s_thread = thread;
  s_running = true;
  return ZCOMM_OK;
}

char* CopyName(const char* name) {
  const size_t length = std::strlen(name);
  // The copy includes the terminating NUL.
  char* copy = static_cast<char*>(KorMalloc(nullptr, length + 1));
  if (copy != nullptr) std::memcpy(copy, name, length + 1);
  return copy;
}

}  // namespace

int32_t ZCommInitializeCallback() {
  if (!s_callbackMutex.Create()) {
    LOG_ERROR("ZCOMM", "ZCommInitializeCallback: KorMutexCreate()=NULL");
    return ZCOMM_ERR_FAILURE;
  }
  {
    ZCommGuardedLock lock(s_callbackMutex);
    s_table = {};
  }
  std::lock_guard<std::mutex> guard(s_threadGuard);
  s_postTable = {};
  s_running = false;
  s_endFlag = false;
  return ZCOMM_OK;
}

int32_t ZCommFinalizeCallback() {
  // The thread is stopped before the table is cleared and the mutex destroyed, because the thread
  // dispatches under that mutex.
  StopThread();
  {
    ZCommGuardedLock lock(s_callbackMutex);
    s_table = {};
  }
  {
    std::lock_guard<std::mutex> guard(s_threadGuard);
    s_postTable = {};
  }
  s_callbackMutex.Destroy();
  return ZCOMM_OK;
}

int32_t ZCommRegisterCallback(const ZCommCallbackTable* table) {
  if (table == nullptr) {
    LOG_ERROR("ZCOMM", "ZCommRegisterCallback - pCallback=NULL");
    return ZCOMM_ERR_ARGUMENT;
  }
  if (!NeedsThread(*table)) {
    // A thread about to stop takes no more records and dispatches none of those queued,
    // even while an entry still runs and holds the callback mutex.
    std::lock_guard<std::mutex> guard(s_threadGuard);
    if (s_thread != nullptr) {
      s_running = false;
      s_endFlag = true;
    }
  }
  {
    ZCommGuardedLock lock(s_callbackMutex);
    if (!lock.held()) {
      LOG_ERROR("ZCOMM", "ZCommRegisterCallbackServer: KorMutexLock()=ZCommFalse");
      return ZCOMM_ERR_FAILURE;
    }
    s_table = *table;
  }
  {
    std::lock_guard<std::mutex> guard(s_threadGuard);
    s_postTable = *table;
  }
  // The thread is stopped only after the callback mutex is released, because StopThread waits for
  // the thread, which may be inside an entry holding that mutex.
  if (!NeedsThread(*table)) {
    StopThread();
    return ZCOMM_OK;
  }
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(s_threadGuard);
    running = s_running;
  }
  // A thread that is already running keeps running and sees the new entries through s_table.
  return running ? ZCOMM_OK : StartThread();
}

ZCommCallbackRecord* ZCommNewCallback(uint32_t kind, const char* name) {
  // nothrow new makes running out of memory return null instead of throwing.
  auto* record = new (std::nothrow) ZCommCallbackRecord{};
  if (record == nullptr) return nullptr;
  record->kind = kind;
  if (name != nullptr) {
    record->name = CopyName(name);
    if (record->name == nullptr) {
      delete record;
      return nullptr;
    }
  }
  return record;
}

int32_t ZCommPostCallback(ZCommCallbackRecord* record) {
  if (record == nullptr) return ZCOMM_ERR_FAILURE;
  std::lock_guard<std::mutex> guard(s_threadGuard);
  // On every refusal, ownership of the record stays with the caller.
  if (!s_running || s_endFlag || !EntrySet(s_postTable, record->kind) || s_queue == nullptr) {
    return ZCOMM_ERR_FAILURE;
  }
  if (!KorMutexLock(s_queueMutex)) return ZCOMM_ERR_FAILURE;
  const bool added = KorListAdd(s_queue, record) >= 0;
  KorMutexUnlock(s_queueMutex);
  if (!added) return ZCOMM_ERR_FAILURE;
  KorSignalNotify(s_wakeSignal);
  return ZCOMM_OK;
}

void ZCommPostErrorCallback(int32_t code, const char* name) {
  // A null name becomes an empty copied name, so the record always carries a name.
  ZCommCallbackRecord* record = ZCommNewCallback(ZCOMM_CALLBACK_ERROR, name != nullptr ? name : "");
  if (record == nullptr) return;
  record->code = code;
  if (ZCommPostCallback(record) != ZCOMM_OK) ZCommFreeCallback(record);
}

bool ZCommAskOperationCallback(const char* name, uint8_t status) {
  ZCommGuardedLock lock(s_callbackMutex);
  // A mutex that cannot be taken answers false, just like an unset entry.
  if (!lock.held() || s_table.mayOperate == nullptr) return false;
  return s_table.mayOperate(name, status);
}

void ZCommRemoteAccessStartedCallback(const char* name) {
  ZCommGuardedLock lock(s_callbackMutex);
  if (lock.held() && s_table.remoteAccessStarted != nullptr) s_table.remoteAccessStarted(name);
}

int32_t ZCommDispatchCallback(const ZCommCallbackRecord* record) {
  if (record == nullptr) return ZCOMM_ERR_FAILURE;
  // An unset entry or a mutex that is not held still returns 0; only an unknown kind fails.
  ZCommGuardedLock lock(s_callbackMutex);
  switch (record->kind) {
    case ZCOMM_CALLBACK_CLIENT_STATUS:
      if (lock.held() && s_table.clientStatus != nullptr) {
        s_table.clientStatus(record->name, record->status);
      }
      return ZCOMM_OK;
    case ZCOMM_CALLBACK_ERROR:
      if (lock.held() && s_table.error != nullptr) {
        s_table.error(record->name, record->code, record->detail, record->extra);
      }
      return ZCOMM_OK;
    case ZCOMM_CALLBACK_VALUE:
      if (lock.held() && s_table.value != nullptr) s_table.value(record->value);
      return ZCOMM_OK;
    default: return ZCOMM_ERR_FAILURE;
  }
}

void ZCommFreeCallback(ZCommCallbackRecord* record) {
  if (record == nullptr) return;
  // The name came from KorMalloc in CopyName and the record from new in ZCommNewCallback, hence
  // the two different ways of freeing.
  KorFree(record->name);
  KorFree(record->extra);
  delete record;
}

bool ZCommCallbackThreadRunning() {
  std::lock_guard<std::mutex> guard(s_threadGuard);
  return s_running;
}
