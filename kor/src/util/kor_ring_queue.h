// A bounded ring of pointers, guarded by its own mutex. A slot is used when it holds a
// non-null item: empty when read = write and that slot is empty, full when read = write
// and that slot is used.
#pragma once

#include <cstdint>

#include "kor/src/platform/kor_platform.h"

struct KorRingQueue {
  int32_t capacity = 0;
  int32_t readIndex = 0;
  int32_t writeIndex = 0;
  KorMutex* mutex = nullptr;
  void** slots = nullptr;
  bool fullReported = false;  // a full queue is logged once, until it has room again
};

using KorRingQueueDestructor = void (*)(void* item);

// Empty queue; null when the capacity is below 1 or memory fails.
KorRingQueue* KorRingQueueCreate(int32_t capacity);
// Stores the item and advances the write index. 0; -25 when full (the item is not
// stored); -7 for a null queue or item; -63 when the lock fails.
int32_t KorRingQueuePush(KorRingQueue* queue, void* item);
// The oldest item, its slot cleared; null when empty.
void* KorRingQueuePop(KorRingQueue* queue);
// True when full; false for null.
bool KorRingQueueIsFull(KorRingQueue* queue);
// Pops every item and frees it with KorFree / hands it to the destructor, then frees the
// queue. Null is ignored.
void KorRingQueueDestroy(KorRingQueue* queue);
void KorRingQueueDestroyWithCallback(KorRingQueue* queue, KorRingQueueDestructor destructor);
