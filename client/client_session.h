// guiclient's engine sessions: the engine started with the chosen host's data (or empty
// without one), its message loop until a quit or engine message 4, and the fixed
// tear-down. The program runs sessions one after another; the windows, the middleware
// and the server manager live for the whole program.
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/objects/gui_system.h"

class ClientHostCalls;

enum : int {
  CLIENT_SESSION_QUIT = 0,     // the program ends
  CLIENT_SESSION_FAILED = 1,   // the session could not start
  CLIENT_SESSION_NEXT = 2,     // another session follows (message 4, or a failed attach)
  CLIENT_SESSION_RUNNING = 3,  // ClientSessionStart: the loop may run
};

// The default start record of a session: guihost's, with an 80 ms tick.
SystemConfigRecord ClientStartRecord();

// Starts one session (the port's shell hooks and the server manager are set up by the
// program): RUNNING; NEXT when the engine did not start (taken down again, the host
// cleared); FAILED when the pools were refused.
int ClientSessionStart();

enum class ClientPass {
  Dispatched,  // a message was dispatched (or dropped: no page tree yet)
  Idle,        // nothing came within the time-out
  Quit,        // MSG_QUIT: the program ends after this session
  Switch,      // message 4: the next host's name (or none) was copied
};
// One pass of the running session's loop. Messages other than the quit and 4 are
// dispatched, under the GUI resource mutex, only once a received page tree exists.
ClientPass ClientSessionPass(uint32_t timeoutMs);
// The fixed tear-down of the running session; nothing when none runs.
void ClientSessionEnd();
bool ClientSessionRunning();
// What the running session's start with its host answered: 0, also without a host.
int32_t ClientSessionStartResult();
// The server manager's wait hook: runs the window's messages and answers why the wait
// ends: the program quits (Escape, the close box, SIGINT/SIGTERM, --run-for, a quit line
// waiting in control mode), or the time given for the host is up; null to wait on.
const char* ClientWaitAbort();
// While set, the waits of a start and a completion for their host end at this point of
// the steady clock (the time a script line or --connect gives the host); a wait ended
// so is noted until the limit is cleared.
void ClientLimitHostWaits(std::chrono::steady_clock::time_point end);
void ClientClearHostWaitLimit();
// A wait for the host ended at the limit since it was set.
bool ClientHostWaitCut();
// Sessions started with a host chosen, and those whose remote access came to run.
void ClientSessionCounts(uint64_t* withHost, uint64_t* running);
// The session's host-call thread (input, status requests, the title's poll); it runs
// while a session runs and keeps the last status read between them.
ClientHostCalls& ClientSessionHostCalls();

// Start, passes until a quit or message 4, tear-down: QUIT, NEXT or FAILED.
int ClientRunEngineSession();

// Runs on the main thread once the session's engine is visible and its loop starts
// (tests post their messages there). Null removes it.
void ClientSetSessionStartedHook(void (*hook)());

// ---- the program's sessions ----------------------------------------------------------

// Before each session: the chosen host's screen settings (or the held ones when they
// cannot be read), or the defaults without a host, into config.ini. When nothing answered
// at the host's address, the next ClientSessionStart does not start with it (-3).
void ClientWriteSessionSettings();
// Settings and a session, again until one runs. False when none can (logged).
bool ClientSessionsBegin();
// Runs what is queued without waiting (window input, due timers, engine messages); after
// message 4 the next session starts. False once the program quits or a session cannot
// start (ClientSessionsFailed).
bool ClientSessionsDrain();
// One pass waiting up to timeoutMs for something to do (window input, timers, engine
// messages, a wake); after message 4 the next session starts. False as Drain.
bool ClientSessionsPass(uint32_t timeoutMs);
// Passes without time-out, sessions following each other, until the quit.
void ClientSessionsRun();
// Takes the running session down (the program's end).
void ClientSessionsEnd();
bool ClientSessionsFailed();
// Nothing left to do now: no message waits, the receive thread holds no packet, the
// host-call thread and the host lister are idle.
bool ClientSessionsSettled();
