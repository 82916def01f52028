// The remote GUI server's run state and its state check.
//
// One process-wide value guarded by the state mutex. The server's start and stop own
// the transitions; every entry of the client management and the callbacks checks the
// state first. While the mutex exists the check waits for it, so a call arriving during
// a start sees the outcome of the start; without a mutex the state is read as it is.
#pragma once

#include <cstdint>

enum : uint32_t {
  ZCOMM_SERVER_NOT_INITIALIZED = 0,  // never started, or a start failed
  ZCOMM_SERVER_INITIALIZED = 1,      // running
  ZCOMM_SERVER_FINALIZED = 2,        // stopping or stopped; final for the process
};

// 0 when the server runs; -9 before a start, -11 from the beginning of a stop on.
int32_t ZCommServerStateCheck();

// The state as it is now, read without the mutex (for logs and tests).
uint32_t ZCommServerState();

// ---- For the start and stop. ----

// Creates the state mutex when there is none. 0, or -1 when it cannot be made.
int32_t ZCommServerStateCreateMutex();
// Takes / releases the state mutex; false when there is none or the call fails.
bool ZCommServerStateLock();
bool ZCommServerStateUnlock();
// Writes the state; the caller holds the mutex (or there is none).
void ZCommServerStateSet(uint32_t state);
// Destroys the state mutex and forgets it; a holder's lock goes with it. Checks that
// are blocked in it finish first (they see the state written before). Nothing to do
// when there is none.
void ZCommDeleteStatusMutexServer();

// Tests: the state without a start (the mutex untouched).
void ZCommServerStateSetForTesting(uint32_t state);
