#include "remote/server/zcomm_server_state.h"

#include <atomic>

#include "remote/format/zcomm_guarded_mutex.h"
#include "remote/format/zcomm_result.h"

namespace {

std::atomic<uint32_t> s_state{ZCOMM_SERVER_NOT_INITIALIZED};
// Held by a start for its whole run, so a check waits for the start's outcome.
ZCommGuardedMutex s_stateMutex;

}  // namespace

int32_t ZCommServerStateCheck() {
  uint32_t state = ZCOMM_SERVER_NOT_INITIALIZED;
  if (s_stateMutex.Exists()) {
    // A lock that fails (the mutex went meanwhile) still reads the state written before.
    ZCommGuardedLock lock(s_stateMutex);
    state = s_state.load();
  } else {
    state = s_state.load();
  }
  switch (state) {
    case ZCOMM_SERVER_INITIALIZED: return ZCOMM_OK;
    case ZCOMM_SERVER_FINALIZED: return ZCOMM_ERR_FINALIZED;
    default: return ZCOMM_ERR_NOT_INITIALIZED;
  }
}

uint32_t ZCommServerState() { return s_state.load(); }

int32_t ZCommServerStateCreateMutex() {
  return s_stateMutex.Create() ? ZCOMM_OK : ZCOMM_ERR_FAILURE;
}

bool ZCommServerStateLock() { return s_stateMutex.Lock(); }

bool ZCommServerStateUnlock() { return s_stateMutex.Unlock(); }

void ZCommServerStateSet(uint32_t state) { s_state.store(state); }

void ZCommDeleteStatusMutexServer() { s_stateMutex.Destroy(); }

void ZCommServerStateSetForTesting(uint32_t state) { s_state.store(state); }
