// KorSemaphore: a counting semaphore (0 .. 0x7fffffff). Destroy releases every waiter
// (their waits fail) and frees only after the last of them has left the record.

#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

using namespace kor_platform;

struct KorSemaphore : Waitable {
  std::condition_variable drained;
  int32_t count = 0;
  uint32_t waiters = 0;
  bool destroyed = false;
};

namespace {

// The count left after taking a unit, -14 on time-out, -1 when destroyed meanwhile.
int32_t Wait(KorSemaphore* semaphore, Deadline deadline) {
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  ++semaphore->waiters;
  int32_t result = KOR_ERR_FAILURE;
  for (;;) {
    if (semaphore->destroyed) {
      result = KOR_ERR_FAILURE;
      break;
    }
    if (semaphore->count > 0) {
      result = --semaphore->count;
      break;
    }
    if (!WaitStep(lock, *semaphore, deadline)) {
      result = KOR_ERR_TIMEOUT;
      break;
    }
  }
  --semaphore->waiters;
  // Notified under the lock: destroy frees only after this thread has let go of it.
  if (semaphore->destroyed && semaphore->waiters == 0) semaphore->drained.notify_all();
  return result;
}

}  // namespace

KorSemaphore* KorSemaphoreCreate() { return KorSemaphoreCreateCount(0); }

KorSemaphore* KorSemaphoreCreateCount(int32_t count) {
  if (count < 0) {
    KOR_PLATFORM_ERROR("KorSemaphoreCreateCount - count=%d", count);
    return nullptr;
  }
  auto* semaphore = new (std::nothrow) KorSemaphore;
  if (semaphore == nullptr) {
    KOR_PLATFORM_ERROR("KorSemaphoreCreateCount - KorMalloc - pThis=NULL");
    return nullptr;
  }
  semaphore->count = count;
  WaitableRegister(semaphore);
  return semaphore;
}

void KorSemaphoreDestroy(KorSemaphore* semaphore) {
  if (semaphore == nullptr) return;
  WaitableUnregister(semaphore);
  {
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    semaphore->destroyed = true;
    Wake(*semaphore, true);
    while (semaphore->waiters > 0) semaphore->drained.wait(lock);
  }
  delete semaphore;
}

bool KorSemaphoreNotify(KorSemaphore* semaphore) {
  if (semaphore == nullptr) {
    KOR_PLATFORM_ERROR("KorSemaphoreNotify - pSemaphore=NULL");
    return false;
  }
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  if (semaphore->destroyed || semaphore->count == INT32_MAX) {
    KOR_PLATFORM_ERROR("KorSemaphoreNotify - count=%d destroyed=%d", semaphore->count,
                       semaphore->destroyed ? 1 : 0);
    return false;
  }
  ++semaphore->count;
  // One unit, one waiter: whoever wakes takes the unit before looking at its time-out.
  Wake(*semaphore, false);
  return true;
}

bool KorSemaphoreWait(KorSemaphore* semaphore) {
  if (semaphore == nullptr) {
    KOR_PLATFORM_ERROR("KorSemaphoreWait - pSemaphore=NULL");
    return false;
  }
  return Wait(semaphore, DeadlineForever()) >= 0;
}

int32_t KorSemaphoreWaitTimed(KorSemaphore* semaphore, uint32_t milliseconds) {
  if (semaphore == nullptr) {
    KOR_PLATFORM_ERROR("KorSemaphoreWaitTimed - pSemaphore=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return Wait(semaphore, DeadlineFromTimeout(milliseconds));
}
