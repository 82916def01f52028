/*
 * A mutex-guarded FIFO of non-null items, kept as a doubly linked list of nodes allocated with
 * KorMalloc. Push appends at the tail while count is below maximum, and pop unlinks the head.
 * fullReported makes a full queue log once, until Unlink makes room again. KorQueueHead hands out
 * the head node so callers can walk the list, and KorQueueRemoveNode checks that the node belongs
 * to this queue before unlinking it.
 */
#include "kor/src/util/kor_queue.h"

#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"

namespace {

void Unlink(KorQueue* queue, KorQueueNode* node) {
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    queue->head = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    queue->tail = node->previous;
  }
  if (queue->count > 0) --queue->count;
  // Any removal clears the flag, so the next refused push after space ran out again is logged.
  queue->fullReported = false;
}

void FreeNode(KorQueueNode* node) {
  node->~KorQueueNode();
  KorFree(node);
}

void Destroy(KorQueue* queue, bool withItems) {
  if (queue == nullptr) return;
  KorQueueNode* node = queue->head;
  while (node != nullptr) {
    KorQueueNode* next = node->next;
    // next is saved before the node is freed. Items are freed only in the with-items variant.
    if (withItems) KorFree(node->item);
    FreeNode(node);
    node = next;
  }
  KorMutexDestroy(queue->mutex);
  queue->~KorQueue();
  KorFree(queue);
}

}  // namespace

KorQueue* KorQueueCreate() {
  void* mem = KorMalloc(nullptr, sizeof(KorQueue));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - pQueue=NULL");
    return nullptr;
  }
  auto* queue = new (mem) KorQueue;
  queue->mutex = KorMutexCreate();
  if (queue->mutex == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorQueueCreate - KorMutexCreate()=NULL");
    // The half-built record is torn down in the same order Destroy uses, but without a mutex.
    queue->~KorQueue();
    KorFree(queue);
    return nullptr;
  }
  return queue;
}

void* KorQueuePush(KorQueue* queue, void* item) {
  if (queue == nullptr || item == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorQueuePush - pQueue=%p, item=%p", static_cast<void*>(queue), item);
    return nullptr;
  }
  void* mem = KorMalloc(nullptr, sizeof(KorQueueNode));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - pNode=NULL");
    return nullptr;
  }
  // The node is made before the lock is taken, so allocation stays outside the critical section.
  auto* node = new (mem) KorQueueNode;
  node->item = item;
  if (!KorMutexLock(queue->mutex)) {
    KOR_LOG(KOR_LOG_ERROR, "KorQueuePush - KorMutexLock()=false");
    FreeNode(node);
    return nullptr;
  }
  if (queue->count >= queue->maximum) {
    // Only the first refusal of a run is reported. The count is read under the lock and logged
    // after unlocking.
    bool report = !queue->fullReported;
    queue->fullReported = true;
    int32_t count = queue->count;
    KorMutexUnlock(queue->mutex);
    if (report) KOR_LOG(KOR_LOG_ERROR, "KorQueuePush - queue full, count=%d", count);
    FreeNode(node);
    return nullptr;
  }
  node->previous = queue->tail;
  if (queue->tail != nullptr) {
    queue->tail->next = node;
  } else {
    queue->head = node;
  }
  queue->tail = node;
  ++queue->count;
  KorMutexUnlock(queue->mutex);
  return item;
}

void* KorQueuePop(KorQueue* queue) {
  if (queue == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorQueuePop - pQueue=NULL");
    return nullptr;
  }
  if (!KorMutexLock(queue->mutex)) {
    KOR_LOG(KOR_LOG_ERROR, "KorQueuePop - KorMutexLock()=false");
    return nullptr;
  }
  KorQueueNode* node = queue->head;
  // The node is unlinked under the lock and freed after the unlock. An empty queue returns null,
  // just as the error paths do.
  if (node != nullptr) Unlink(queue, node);
  KorMutexUnlock(queue->mutex);
  if (node == nullptr) return nullptr;
  void* item = node->item;
  FreeNode(node);
  return item;
}

int32_t KorQueueCount(KorQueue* queue) {
  if (queue == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // An error is a negative value, kept apart from a count of zero or more.
  if (!KorMutexLock(queue->mutex)) return KOR_ERR_LOCK;
  int32_t count = queue->count;
  KorMutexUnlock(queue->mutex);
  return count;
}

KorQueueNode* KorQueueHead(KorQueue* queue) {
  if (queue == nullptr) return nullptr;
  if (!KorMutexLock(queue->mutex)) return nullptr;
  KorQueueNode* head = queue->head;
  KorMutexUnlock(queue->mutex);
  return head;
}

int32_t KorQueueRemoveNode(KorQueue* queue, KorQueueNode* node) {
  if (queue == nullptr || node == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorQueueRemoveNode - pQueue=%p, pNode=%p", static_cast<void*>(queue),
            static_cast<void*>(node));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (!KorMutexLock(queue->mutex)) {
    KOR_LOG(KOR_LOG_ERROR, "KorQueueRemoveNode - KorMutexLock()=false");
    return KOR_ERR_LOCK;
  }
  // Only nodes of this queue are unlinked: a stranger's links would corrupt both queues.
  KorQueueNode* at = queue->head;
  while (at != nullptr && at != node) at = at->next;
  if (at != nullptr) Unlink(queue, node);
  KorMutexUnlock(queue->mutex);
  if (at == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorQueueRemoveNode - pNode=%p is not in the queue",
            static_cast<void*>(node));
    return KOR_ERR_NOT_FOUND;
  }
  // Only the node is freed; its item stays with the caller.
  FreeNode(node);
  return KOR_OK;
}

void KorQueueDestroy(KorQueue* queue) { Destroy(queue, false); }

void KorQueueDestroyWithItems(KorQueue* queue) { Destroy(queue, true); }
