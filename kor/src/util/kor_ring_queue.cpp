/*
 * Keeps a fixed array of pointer slots under the queue's mutex. A non-null slot holds an item and
 * a null slot is free. Push writes at writeIndex and pop reads at readIndex, each advancing its
 * index modulo the capacity, so items leave in the order they came. A refused push sets
 * fullReported and a successful pop clears it, so a full queue is logged once per stretch of
 * fullness. Destroy drains by popping and then destroys the mutex, so it must run only when no
 * other thread uses the queue.
 */
#include "kor/src/util/kor_ring_queue.h"

#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"

KorRingQueue* KorRingQueueCreate(int32_t capacity) {
  if (capacity < 1) {
    KOR_LOG(KOR_LOG_ERROR, "KorRingQueueCreate - capacity=%d", capacity);
    return nullptr;
  }
  void* mem = KorMalloc(nullptr, sizeof(KorRingQueue));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - pRingQueue=NULL");
    return nullptr;
  }
  auto* queue = new (mem) KorRingQueue;
  // KorCalloc zeroes the slots, so every slot starts free; the null-slot tests in push, pop and
  // IsFull depend on that.
  queue->slots = static_cast<void**>(KorCalloc(nullptr, static_cast<size_t>(capacity), sizeof(void*)));
  queue->mutex = KorMutexCreate();
  if (queue->slots == nullptr || queue->mutex == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorRingQueueCreate - slots=%p, mutex=%p, capacity=%d",
            static_cast<void*>(queue->slots), static_cast<void*>(queue->mutex), capacity);
    KorFree(queue->slots);
    KorMutexDestroy(queue->mutex);
    queue->~KorRingQueue();
    KorFree(queue);
    return nullptr;
  }
  queue->capacity = capacity;
  return queue;
}

int32_t KorRingQueuePush(KorRingQueue* queue, void* item) {
  if (queue == nullptr || item == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorRingQueuePush - pQueue=%p, item=%p", static_cast<void*>(queue),
            item);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (!KorMutexLock(queue->mutex)) {
    KOR_LOG(KOR_LOG_ERROR, "KorRingQueuePush - KorMutexLock()=false");
    return KOR_ERR_LOCK;
  }
  // A used slot at the write index means the reader has not freed it yet. With capacity 3, three
  // pushes wrap writeIndex back to 0, where the first item still sits, so a fourth push is
  // refused.
  if (queue->slots[queue->writeIndex] != nullptr) {
    bool report = !queue->fullReported;
    queue->fullReported = true;
    // The report flag is read and set under the lock, so only the first refused push of a run
    // logs; the log itself runs after unlocking.
    KorMutexUnlock(queue->mutex);
    if (report) {
      KOR_LOG(KOR_LOG_ERROR, "KorRingQueuePush - queue full, capacity=%d", queue->capacity);
    }
    return KOR_ERR_OVERFLOW;
  }
  queue->slots[queue->writeIndex] = item;
  queue->writeIndex = (queue->writeIndex + 1) % queue->capacity;
  KorMutexUnlock(queue->mutex);
  return KOR_OK;
}

void* KorRingQueuePop(KorRingQueue* queue) {
  if (queue == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorRingQueuePop - pQueue=NULL");
    return nullptr;
  }
  if (!KorMutexLock(queue->mutex)) {
    KOR_LOG(KOR_LOG_ERROR, "KorRingQueuePop - KorMutexLock()=false");
    return nullptr;
  }
  // A null slot at the read index means the queue is empty. Clearing the slot on a pop lets a
  // later push reuse it.
  void* item = queue->slots[queue->readIndex];
  if (item != nullptr) {
    queue->slots[queue->readIndex] = nullptr;
    queue->readIndex = (queue->readIndex + 1) % queue->capacity;
    // Any pop that frees a slot re-arms the one-time full log.
    queue->fullReported = false;
  }
  KorMutexUnlock(queue->mutex);
  return item;
}

bool KorRingQueueIsFull(KorRingQueue* queue) {
  if (queue == nullptr) return false;
  if (!KorMutexLock(queue->mutex)) return false;
  // Equal indices are ambiguous on their own: a used slot there means full, a free slot means
  // empty.
  bool full = queue->readIndex == queue->writeIndex && queue->slots[queue->writeIndex] != nullptr;
  KorMutexUnlock(queue->mutex);
  return full;
}

// Items are released with KorFree, so this suits only items that KorFree may release.
void KorRingQueueDestroy(KorRingQueue* queue) { KorRingQueueDestroyWithCallback(queue, &KorFree); }

void KorRingQueueDestroyWithCallback(KorRingQueue* queue, KorRingQueueDestructor destructor) {
  if (queue == nullptr) return;
  // Pop takes the lock, so draining must finish before the mutex is destroyed below. A null
  // destructor drops the items without freeing them.
  for (void* item = KorRingQueuePop(queue); item != nullptr; item = KorRingQueuePop(queue)) {
    if (destructor != nullptr) destructor(item);
  }
  KorMutexDestroy(queue->mutex);
  KorFree(queue->slots);
  queue->~KorRingQueue();
  KorFree(queue);
}
