// guihost's main loop: takes the engine queue's messages and dispatches them to the
// application object until a quit, serialised with the remote GUI server's threads by
// the GUI resource mutex while a server runs.
#pragma once

#include <cstdint>

#include "engine/objects/gui_system.h"

struct KorMutex;

enum class ShellPass {
  Dispatched,  // one message was dispatched
  Idle,        // nothing was taken (time-out, or the pump made no engine message)
  Quit,        // the application asked to quit, or MSG_QUIT was taken
};

// One pass of the loop: ends with Quit while the application's quit request is set;
// otherwise waits up to timeoutMs (pumping window messages) for a message; MSG_QUIT
// sets the quit request and ends at once; any other message is dispatched, under
// guiMutex when there is one (null while no server runs).
ShellPass ShellMainLoopPass(GuiSystem& app, KorMutex* guiMutex, uint32_t timeoutMs);

// Passes without time-out until Quit.
void ShellMainLoop(GuiSystem& app, KorMutex* guiMutex);

// Dispatches what is there without waiting: window input, due window timers and the
// engine messages they and the dispatches make. False once the loop has quit.
bool ShellDrainQueue(GuiSystem& app, KorMutex* guiMutex);

// Holds the GUI resource mutex, when a server made one, around host-API calls that
// menu commands, dialogs and plug-in callbacks make. It is first in the lock order and
// not recursive: nothing is taken when this thread holds it already (a dispatch that
// runs a modal loop), and it is never held across a whole dialog.
class ShellGuiLock {
 public:
  ShellGuiLock();
  ~ShellGuiLock();
  ShellGuiLock(const ShellGuiLock&) = delete;
  ShellGuiLock& operator=(const ShellGuiLock&) = delete;

 private:
  KorMutex* locked_ = nullptr;
};
// True while this thread holds the GUI resource mutex through the main loop's
// dispatch or a ShellGuiLock.
bool ShellHoldsGuiMutex();

// Runs after every dispatch of the loop that is not inside another one, and after a
// ShellGuiLock is released: the GUI resource mutex is free again. The capture run hands
// the send queue's requests to its file there. Null removes it.
void ShellSetAfterDispatch(void (*hook)());

// guihost's start record: the engine's screen is 800 x 480 whatever config.ini says of
// the window (the panel and frame buffers take config.ini's size).
SystemConfigRecord ShellStartRecord();
