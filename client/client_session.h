// One engine session of guiclient: the engine started with the chosen host's data (or
// empty without one), its message loop until a quit or engine message 4, and the fixed
// tear-down. The program runs sessions one after another; the windows, the middleware and
// the server manager live for the whole program.
#pragma once

#include <cstdint>

#include "engine/objects/gui_system.h"

enum : int {
  CLIENT_SESSION_QUIT = 0,    // the program ends
  CLIENT_SESSION_FAILED = 1,  // the session could not start
  CLIENT_SESSION_NEXT = 2,    // another session follows (message 4, or a failed attach)
};

// The default start record of a session: guihost's, with an 80 ms tick.
SystemConfigRecord ClientStartRecord();

// Runs one session (the port's shell hooks and the server manager are set up by the
// program). Message 4 sets the chosen host from its first parameter (null: none); a
// failed attach clears it. Messages other than quit and 4 are dispatched, under the GUI
// resource mutex, only once a received page tree exists.
int ClientRunEngineSession();

// Runs on the main thread once the session's engine is visible and its loop starts
// (tests post their messages there). Null removes it.
void ClientSetSessionStartedHook(void (*hook)());
