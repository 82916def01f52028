// The initial send thread's wake signal. It lives for the process, so a client queued
// before the thread waits, or between two of its waits, is never missed: the auto-reset
// signal keeps the wake-up until a wait takes it.
#include "common/log.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zthread_send.h"

namespace {

KorSignal* WakeSignal() {
  static KorSignal* const signal = KorSignalCreate();
  return signal;
}

}  // namespace

int32_t ZThreadWakeInitialThread() {
  if (!KorSignalNotify(WakeSignal())) {
    LOG_ERROR("ZCOMM", "ZThreadInitialize: KorSignalNotify()=ZCommFalse");
    return ZCOMM_ERR_FAILURE;
  }
  return ZCOMM_OK;
}

int32_t ZThreadWaitInitialWake(uint32_t milliseconds) {
  const int32_t result = KorSignalWaitTimed(WakeSignal(), milliseconds);
  if (result == 0) return ZCOMM_OK;
  return result == KOR_ERR_TIMEOUT ? KOR_ERR_TIMEOUT : ZCOMM_ERR_FAILURE;
}
