// KorSignal: an auto- or manual-reset event. Destroy releases the threads still waiting
// (their waits fail) and frees only after the last of them has left the record.

#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

using namespace kor_platform;

struct KorSignal : Waitable {
  std::condition_variable drained;
  bool manual = false;
  bool keep = false;
  bool set = false;
  bool destroyed = false;
  // Counts notifications: a manual wait without keep is released by one that comes
  // during the wait, even when another waiter has cleared the signal again meanwhile.
  uint64_t notifications = 0;
  uint32_t waiters = 0;
};

namespace {

KorSignal* Create(bool manual, bool keep) {
  auto* signal = new (std::nothrow) KorSignal;
  if (signal == nullptr) {
    KOR_PLATFORM_ERROR("KorSignalCreate - KorMalloc - pSignal=NULL");
    return nullptr;
  }
  signal->manual = manual;
  signal->keep = keep;
  WaitableRegister(signal);
  return signal;
}

int32_t Wait(KorSignal* signal, Deadline deadline) {
  std::unique_lock<std::mutex> lock(signal->mutex);
  const bool clearsFirst = signal->manual && !signal->keep;
  if (clearsFirst) signal->set = false;
  const uint64_t seen = signal->notifications;
  ++signal->waiters;
  int32_t result = KOR_OK;
  for (;;) {
    if (signal->destroyed) {
      result = KOR_ERR_FAILURE;
      break;
    }
    if (clearsFirst ? signal->notifications != seen : signal->set) {
      if (!signal->manual) signal->set = false;
      break;
    }
    if (!WaitStep(lock, *signal, deadline)) {
      result = KOR_ERR_TIMEOUT;
      break;
    }
  }
  --signal->waiters;
  // Notified under the lock: destroy frees only after this thread has let go of it.
  if (signal->destroyed && signal->waiters == 0) signal->drained.notify_all();
  return result;
}

}  // namespace

KorSignal* KorSignalCreate() { return Create(false, false); }

KorSignal* KorSignalCreateManual(uint8_t keep) { return Create(true, keep != 0); }

void KorSignalDestroy(KorSignal* signal) {
  if (signal == nullptr) return;
  WaitableUnregister(signal);
  {
    std::unique_lock<std::mutex> lock(signal->mutex);
    signal->destroyed = true;
    Wake(*signal, true);
    while (signal->waiters > 0) signal->drained.wait(lock);
  }
  delete signal;
}

bool KorSignalNotify(KorSignal* signal) {
  if (signal == nullptr) {
    KOR_PLATFORM_ERROR("KorSignalNotify - pSignal=NULL");
    return false;
  }
  std::lock_guard<std::mutex> lock(signal->mutex);
  if (signal->destroyed) {
    KOR_PLATFORM_ERROR("KorSignalNotify - destroyed pSignal=%p", static_cast<void*>(signal));
    return false;
  }
  signal->set = true;
  ++signal->notifications;
  // All: a timed waiter that is just timing out must not swallow the only wake-up.
  Wake(*signal, true);
  return true;
}

bool KorSignalWait(KorSignal* signal) {
  if (signal == nullptr) {
    KOR_PLATFORM_ERROR("KorSignalWait - pSignal=NULL");
    return false;
  }
  int32_t result = Wait(signal, DeadlineForever());
  if (result != KOR_OK) {
    KOR_PLATFORM_ERROR("KorSignalWait - destroyed while waiting pSignal=%p", static_cast<void*>(signal));
    return false;
  }
  return true;
}

int32_t KorSignalWaitTimed(KorSignal* signal, uint32_t milliseconds) {
  if (signal == nullptr) {
    KOR_PLATFORM_ERROR("KorSignalWaitTimed - pSignal=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t result = Wait(signal, DeadlineFromTimeout(milliseconds));
  if (result == KOR_ERR_FAILURE) {
    KOR_PLATFORM_ERROR("KorSignalWaitTimed - destroyed while waiting pSignal=%p",
                       static_cast<void*>(signal));
  }
  return result;
}
