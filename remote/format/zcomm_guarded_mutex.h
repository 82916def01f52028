// A middleware mutex that other threads may still be about to lock, or hold, when its
// owner destroys it. The pointer is guarded on its own with a count of the threads that
// use it (from before their lock to after their unlock): destroying forgets the pointer,
// lets every such thread finish, then frees the mutex, so it is never freed under a
// thread that has just read its address. Those threads find what the mutex guarded gone.
//
// Two ways to hold it: ZCommGuardedLock for a scope (counted), and the owner's Lock and
// Unlock (start and stop, whose hold may span calls and which may destroy it while held).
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
    if (mutex_ == nullptr) {
      mutex_ = KorMutexCreate();
      ownerHeld_ = false;
    }
    return mutex_ != nullptr;
  }
  bool Exists() {
    std::lock_guard<std::mutex> guard(guard_);
    return mutex_ != nullptr;
  }

  // The owner's hold; false when there is none or the lock fails.
  bool Lock() {
    KorMutex* mutex = Acquire();
    if (mutex == nullptr) return false;
    bool locked = KorMutexLock(mutex);
    std::lock_guard<std::mutex> guard(guard_);
    if (locked && mutex_ != mutex) {
      // Destroyed while we waited: let the next waiter through.
      KorMutexUnlock(mutex);
      locked = false;
    }
    if (locked) ownerHeld_ = true;
    ReleaseLocked();
    return locked;
  }
  bool Unlock() {
    KorMutex* mutex = Acquire();
    if (mutex == nullptr) return false;
    const bool unlocked = KorMutexUnlock(mutex);
    std::lock_guard<std::mutex> guard(guard_);
    if (unlocked) ownerHeld_ = false;
    ReleaseLocked();
    return unlocked;
  }

  // Forgets the mutex, ends the owner's hold when it has one, waits until every counted
  // user has left, then destroys it.
  void Destroy() {
    std::unique_lock<std::mutex> guard(guard_);
    KorMutex* mutex = mutex_;
    if (mutex == nullptr) return;
    mutex_ = nullptr;
    if (ownerHeld_) KorMutexUnlock(mutex);
    ownerHeld_ = false;
    gone_.wait(guard, [this] { return users_ == 0; });
    guard.unlock();
    KorMutexDestroy(mutex);
  }

  // Counted holds (ZCommGuardedLock): the mutex locked, or null.
  KorMutex* LockCounted() {
    KorMutex* mutex = Acquire();
    if (mutex == nullptr) return nullptr;
    if (!KorMutexLock(mutex)) {
      Release();
      return nullptr;
    }
    return mutex;
  }
  bool UnlockCounted(KorMutex* mutex) {
    const bool unlocked = KorMutexUnlock(mutex);
    Release();
    return unlocked;
  }

 private:
  KorMutex* Acquire() {
    std::lock_guard<std::mutex> guard(guard_);
    if (mutex_ != nullptr) ++users_;
    return mutex_;
  }
  void ReleaseLocked() {
    if (--users_ == 0) gone_.notify_all();
  }
  void Release() {
    std::lock_guard<std::mutex> guard(guard_);
    ReleaseLocked();
  }

  std::mutex guard_;
  std::condition_variable gone_;
  KorMutex* mutex_ = nullptr;
  uint32_t users_ = 0;
  bool ownerHeld_ = false;
};

// Holds a guarded mutex for a scope; Unlock ends the hold early and reports the unlock.
class ZCommGuardedLock {
 public:
  explicit ZCommGuardedLock(ZCommGuardedMutex& mutex) : mutex_(mutex), held_(mutex.LockCounted()) {}
  ~ZCommGuardedLock() {
    if (held_ != nullptr) mutex_.UnlockCounted(held_);
  }
  ZCommGuardedLock(const ZCommGuardedLock&) = delete;
  ZCommGuardedLock& operator=(const ZCommGuardedLock&) = delete;
  bool held() const { return held_ != nullptr; }
  bool Unlock() {
    if (held_ == nullptr) return false;
    KorMutex* mutex = held_;
    held_ = nullptr;
    return mutex_.UnlockCounted(mutex);
  }

 private:
  ZCommGuardedMutex& mutex_;
  KorMutex* held_ = nullptr;
};
