// KorMutex: a binary semaphore. It has no owner, so a lock taken on one thread may be
// released on another; a second lock by the holder blocks.

#include <new>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

using namespace kor_platform;

// Not registered: its waits have no time-out.
struct KorMutex : Waitable {
  std::condition_variable drained;  // destroy waits here for the last waiter to leave
  bool locked = false;
  bool destroyed = false;
  uint32_t waiters = 0;
};

KorMutex* KorMutexCreate() {
  auto* mutex = new (std::nothrow) KorMutex;
  if (mutex == nullptr) KOR_PLATFORM_ERROR("KorMutexCreate - KorMalloc - pThis=NULL");
  return mutex;
}

void KorMutexDestroy(KorMutex* mutex) {
  if (mutex == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(mutex->mutex);
    mutex->destroyed = true;
    if (mutex->waiters > 0) {
      KOR_PLATFORM_ERROR("KorMutexDestroy - waiters=%u pMutex=%p", mutex->waiters,
                         static_cast<void*>(mutex));
      Wake(*mutex, true);
      while (mutex->waiters > 0) mutex->drained.wait(lock);
    }
  }
  delete mutex;
}

bool KorMutexLock(KorMutex* mutex) {
  if (mutex == nullptr) {
    KOR_PLATFORM_ERROR("KorMutexLock - pMutex=NULL");
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex->mutex);
  Deadline forever = DeadlineForever();
  ++mutex->waiters;
  while (mutex->locked && !mutex->destroyed) WaitStep(lock, *mutex, forever);
  --mutex->waiters;
  if (mutex->destroyed) {
    // Notified under the lock: destroy frees only after this thread has let go of it.
    if (mutex->waiters == 0) mutex->drained.notify_all();
    KOR_PLATFORM_ERROR("KorMutexLock - destroyed while waiting pMutex=%p", static_cast<void*>(mutex));
    return false;
  }
  mutex->locked = true;
  return true;
}

bool KorMutexUnlock(KorMutex* mutex) {
  if (mutex == nullptr) {
    KOR_PLATFORM_ERROR("KorMutexUnlock - pMutex=NULL");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex->mutex);
  if (!mutex->locked) {
    KOR_PLATFORM_ERROR("KorMutexUnlock - not locked pMutex=%p", static_cast<void*>(mutex));
    return false;
  }
  mutex->locked = false;
  Wake(*mutex, false);
  return true;
}
