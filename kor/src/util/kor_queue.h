// A linked FIFO queue of pointers, guarded by its own mutex. It never owns its items
// unless destroyed with its items.
#pragma once

#include <cstdint>

#include "kor/src/platform/kor_platform.h"

struct KorQueueNode {
  KorQueueNode* previous = nullptr;
  KorQueueNode* next = nullptr;
  void* item = nullptr;
};

struct KorQueue {
  int32_t maximum = 0x7fffffff;
  int32_t count = 0;
  KorQueueNode* head = nullptr;
  KorQueueNode* tail = nullptr;
  KorMutex* mutex = nullptr;
  bool fullReported = false;  // a full queue is logged once, until it has room again
};

// Empty queue; null when out of memory or the mutex cannot be made.
KorQueue* KorQueueCreate();
// Appends at the tail; returns the item. Null for a null queue or item, a queue holding
// its maximum, or a failed allocation.
void* KorQueuePush(KorQueue* queue, void* item);
// Unlinks the head and returns its item; null when empty.
void* KorQueuePop(KorQueue* queue);
// Items queued; -7 for null.
int32_t KorQueueCount(KorQueue* queue);
// The head node, null when empty. Walking along the next links takes no lock: the walker
// makes sure that no other thread pushes, pops or removes meanwhile.
KorQueueNode* KorQueueHead(KorQueue* queue);
// Unlinks and frees a node of this queue (not its item). 0; -7 null arguments; -20 when
// the node is not in the queue.
int32_t KorQueueRemoveNode(KorQueue* queue, KorQueueNode* node);
// Removes every node, destroys the mutex, frees the queue; the second also frees each
// item with KorFree. Null is ignored.
void KorQueueDestroy(KorQueue* queue);
void KorQueueDestroyWithItems(KorQueue* queue);
