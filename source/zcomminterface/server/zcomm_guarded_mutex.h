// A middleware mutex that other threads may still be about to lock when its owner
// destroys it. The pointer is guarded on its own with a count of its users: destroying
// lets every user that is waiting in the mutex through first, so a mutex is never freed
// under a thread that has just read its address.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kor/src/platform/kor_platform.h"

class ZCommGuardedMutex {
 public:
  // Creates the mutex when there is none; false when it cannot be made.
  bool Create() {
    std::lock_guard<std::mutex> guard(guard_);
    if (mutex_ == nullptr) mutex_ = KorMutexCreate();
    return mutex_ != nullptr;
  }
  bool Exists() {
    std::lock_guard<std::mutex> guard(guard_);
    return mutex_ != nullptr;
  }
  // Takes the mutex; false when there is none or the lock fails.
  bool Lock() {
    KorMutex* mutex = Acquire();
    if (mutex == nullptr) return false;
    const bool locked = KorMutexLock(mutex);
    Release();
    return locked;
  }
  bool Unlock() {
    KorMutex* mutex = Acquire();
    if (mutex == nullptr) return false;
    const bool unlocked = KorMutexUnlock(mutex);
    Release();
    return unlocked;
  }
  // Forgets the mutex, releases it (the caller may hold it; when not, the release just
  // fails), waits until the threads inside Lock have left, then destroys it.
  void Destroy() {
    std::unique_lock<std::mutex> guard(guard_);
    KorMutex* mutex = mutex_;
    if (mutex == nullptr) return;
    mutex_ = nullptr;
    KorMutexUnlock(mutex);
    gone_.wait(guard, [this] { return users_ == 0; });
    guard.unlock();
    KorMutexDestroy(mutex);
  }

 private:
  KorMutex* Acquire() {
    std::lock_guard<std::mutex> guard(guard_);
    if (mutex_ != nullptr) ++users_;
    return mutex_;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(guard_);
    if (--users_ == 0) gone_.notify_all();
  }

  std::mutex guard_;
  std::condition_variable gone_;
  KorMutex* mutex_ = nullptr;
  uint32_t users_ = 0;
};

// Holds a guarded mutex for a scope; Unlock ends the hold early and reports the unlock.
class ZCommGuardedLock {
 public:
  explicit ZCommGuardedLock(ZCommGuardedMutex& mutex) : mutex_(mutex), held_(mutex.Lock()) {}
  ~ZCommGuardedLock() {
    if (held_) mutex_.Unlock();
  }
  ZCommGuardedLock(const ZCommGuardedLock&) = delete;
  ZCommGuardedLock& operator=(const ZCommGuardedLock&) = delete;
  bool held() const { return held_; }
  bool Unlock() {
    if (!held_) return false;
    held_ = false;
    return mutex_.Unlock();
  }

 private:
  ZCommGuardedMutex& mutex_;
  bool held_ = false;
};
