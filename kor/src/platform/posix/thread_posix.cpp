// KorThread: created suspended (the thread waits at a gate until started or destroyed),
// then either frees itself when it ends (autoDelete 1, counted) or is joined and
// destroyed by its creator.

#include <pthread.h>

#include <chrono>
#include <new>
#include <thread>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

using namespace kor_platform;

// Shared by the creator and the new thread, with every field read and written under `mutex`; `cv`
// carries the start or cancel to `Entry` and the end back to `KorThreadJoin`.
struct KorThread {
  pthread_t handle{};
  mutable std::mutex mutex;
  std::condition_variable cv;
  KorThreadFunction start = nullptr;
  void* argument = nullptr;
  int32_t result = 0;
  // Defaults to true, so a thread started without `KorThreadSetAutoDelete(thread, 0)` frees its
  // own record when it ends and `KorThreadJoin` refuses it.
  bool autoDelete = true;
  bool started = false;
  bool cancelled = false;  // destroyed before the start: the thread ends without running
  bool ended = false;
};

namespace {

// Auto-delete threads that were started and have not yet ended.
struct AutoDeleteCount : Waitable {
  // Raised by `KorThreadStart` and lowered by `Entry` only after the record is deleted, both under
  // this object's mutex, so a zero seen by `KorThreadWaitAutoDeleted` means every counted record
  // is gone.
  uint32_t count = 0;
};

AutoDeleteCount& Counted() {
  // Never freed: a thread may still be leaving it while the process ends.
  static AutoDeleteCount* counted = [] {
    auto* c = new AutoDeleteCount;
    WaitableRegister(c);
    return c;
  }();
  return *counted;
}

// Entry copies `start`, `argument` and `autoDelete` under the lock and calls `start` without it,
// so `KorThreadJoin` and `KorThreadResult` on other threads are not held up for the whole run.
void* Entry(void* parameter) {
  auto* thread = static_cast<KorThread*>(parameter);
  KorThreadFunction start = nullptr;
  void* argument = nullptr;
  bool autoDelete = false;
  {
    std::unique_lock<std::mutex> lock(thread->mutex);
    while (!thread->started && !thread->cancelled) thread->cv.wait(lock);
    // Nothing else touches the record after this, so the `pthread_join` in `KorThreadDestroy`
    // returns and the destroyer frees it.
    if (thread->cancelled) return nullptr;  // KorThreadDestroy joins and frees
    start = thread->start;
    argument = thread->argument;
    autoDelete = thread->autoDelete;
  }
  const int32_t result = start(argument);
  if (autoDelete) {
    // Nobody will join a detached thread, and its record is deleted before the counter drops, so
    // only locals are used from here on.
    pthread_detach(pthread_self());
    delete thread;
    AutoDeleteCount& counted = Counted();
    std::lock_guard<std::mutex> lock(counted.mutex);
    if (--counted.count == 0) Wake(counted, true);
    return nullptr;
  }
  // The joinable path publishes the result and `ended` under the lock; the thread stays joinable
  // until `KorThreadDestroy` reaps it.
  std::lock_guard<std::mutex> lock(thread->mutex);
  thread->result = result;
  thread->ended = true;
  thread->cv.notify_all();
  return nullptr;
}

}  // namespace

KorThread* KorThreadCreate(KorThreadFunction start, void* argument) {
  if (start == nullptr) {
    KOR_PLATFORM_ERROR("KorThreadCreate - Thread handler is NULL");
    return nullptr;
  }
  auto* thread = new (std::nothrow) KorThread;
  if (thread == nullptr) {
    KOR_PLATFORM_ERROR("KorThreadCreate - KorMalloc - pThread=NULL");
    return nullptr;
  }
  thread->start = start;
  thread->argument = argument;
  const int error = pthread_create(&thread->handle, nullptr, &Entry, thread);
  if (error != 0) {
    KOR_PLATFORM_ERROR("KorThreadCreate - pthread_create=%d", error);
    // Creation failed, so no thread holds the record and it can be deleted here.
    delete thread;
    return nullptr;
  }
  return thread;
}

bool KorThreadStart(KorThread* thread, void* argument) {
  if (thread == nullptr) {
    KOR_PLATFORM_ERROR("KorThreadStart - pThread=NULL");
    return false;
  }
  std::lock_guard<std::mutex> lock(thread->mutex);
  if (thread->started || thread->cancelled) {
    KOR_PLATFORM_ERROR("KorThreadStart - already started pThread=%p", static_cast<void*>(thread));
    return false;
  }
  // A null argument keeps the one given to `KorThreadCreate`; for example, `Create(f, p)` followed
  // by `Start(t, nullptr)` calls `f(p)`.
  if (argument != nullptr) thread->argument = argument;
  // Lock order is the thread mutex, then the counter mutex; `Entry` takes the counter mutex with
  // no thread mutex held.
  if (thread->autoDelete) {
    // Counted before the thread can run, so a wait that follows always sees it.
    AutoDeleteCount& counted = Counted();
    std::lock_guard<std::mutex> countLock(counted.mutex);
    ++counted.count;
  }
  thread->started = true;
  thread->cv.notify_all();
  return true;
}

bool KorThreadSetAutoDelete(KorThread* thread, uint8_t flag) {
  if (thread == nullptr) {
    KOR_PLATFORM_ERROR("KorThreadSetAutoDelete - pThread=NULL");
    return false;
  }
  std::lock_guard<std::mutex> lock(thread->mutex);
  // Frozen once started, because `Entry` has already copied it.
  if (thread->started) {
    KOR_PLATFORM_ERROR("KorThreadSetAutoDelete - already started flag=%u", flag);
    return false;
  }
  thread->autoDelete = flag != 0;
  return true;
}

bool KorThreadJoin(KorThread* thread) {
  if (thread == nullptr) {
    KOR_PLATFORM_ERROR("KorThreadJoin - pThread=NULL");
    return false;
  }
  std::unique_lock<std::mutex> lock(thread->mutex);
  // Only a started, joinable thread can be waited for: a thread that was never started would never
  // end, and an auto-delete thread frees its own record.
  if (!thread->started || thread->autoDelete) {
    KOR_PLATFORM_ERROR("KorThreadJoin - started=%d autoDelete=%d", thread->started ? 1 : 0,
                       thread->autoDelete ? 1 : 0);
    return false;
  }
  while (!thread->ended) thread->cv.wait(lock);
  return true;
}

int32_t KorThreadResult(const KorThread* thread) {
  if (thread == nullptr) {
    KOR_PLATFORM_ERROR("KorThreadResult - pThread=NULL");
    return 0;
  }
  std::lock_guard<std::mutex> lock(thread->mutex);
  // Holds 0 until the thread has ended, the same value given for a null thread.
  return thread->result;
}

void KorThreadDestroy(KorThread* thread) {
  if (thread == nullptr) return;
  // A thread cannot join itself.
  if (pthread_equal(thread->handle, pthread_self())) {
    KOR_PLATFORM_ERROR("KorThreadDestroy - called from the thread itself pThread=%p",
                       static_cast<void*>(thread));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(thread->mutex);
    // An unstarted thread is let out of its gate so that the join below returns; a started thread
    // gets no flag.
    if (!thread->started) {
      thread->cancelled = true;
      thread->cv.notify_all();
    }
  }
  // Ends at once when never started or already ended; otherwise waits for start's return.
  const int error = pthread_join(thread->handle, nullptr);
  if (error != 0) KOR_PLATFORM_ERROR("KorThreadDestroy - pthread_join=%d", error);
  delete thread;
}

void KorThreadSleep(uint32_t seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

void KorThreadSleepM(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A snapshot that may change as soon as the lock is released.
uint32_t KorThreadAutoDeleteCount() {
  AutoDeleteCount& counted = Counted();
  std::lock_guard<std::mutex> lock(counted.mutex);
  return counted.count;
}

int32_t KorThreadWaitAutoDeleted(uint32_t milliseconds) {
  AutoDeleteCount& counted = Counted();
  std::unique_lock<std::mutex> lock(counted.mutex);
  // The deadline is fixed once, so wake-ups that leave the count above zero do not lengthen the
  // wait; with 500 ms the call gives up 500 ms after entry, however many times it wakes.
  Deadline deadline = DeadlineFromTimeout(milliseconds);
  while (counted.count > 0) {
    if (!WaitStep(lock, counted, deadline)) {
      KOR_PLATFORM_ERROR("KorThreadWaitAutoDeleted - time-out count=%u ms=%u", counted.count,
                         milliseconds);
      return KOR_ERR_TIMEOUT;
    }
  }
  return KOR_OK;
}
