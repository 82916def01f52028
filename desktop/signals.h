// SIGINT and SIGTERM as the window system's quit request, so that an interrupted
// program leaves its main loop and tears down as after a closed window.
#pragma once

namespace desktop {

// Installs the handlers (after Init). The handler only writes the signal's number to a
// pipe; a watcher thread reads it and makes the quit request. A second signal of the
// same kind ends the program the default way (a hung main loop can still be stopped).
// False (logged) when the pipe, the thread or a handler cannot be had; nothing is
// left installed then.
bool QuitSignalsInstall();

// Restores the default dispositions, stops the watcher and closes the pipe (before
// Shutdown). Does nothing when not installed.
void QuitSignalsRemove();

// The last signal that became a quit request (0: none since the install).
int QuitSignalsLastTaken();

}  // namespace desktop
