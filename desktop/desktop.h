// The desktop layer: the small windowing interface the port, the shell and the client
// program use in place of the host window system. Two backends: headless (in memory,
// for tests and --headless runs) and fltk (real windows). The backend is chosen once,
// explicitly, at start-up; nothing falls back by itself.
#pragma once

#include <cstdint>
#include <functional>

namespace desktop {

enum class Backend { Headless, Fltk };

// Starts the chosen backend. False when it cannot run here (for example no display).
bool Init(Backend backend);
// Stops the backend: pending window messages and timers are dropped.
void Shutdown();
bool IsInitialised();
Backend CurrentBackend();

// ---- Main-loop wait -------------------------------------------------------

constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

enum class WaitResult { Timeout, Ready, Failed };

// Waits until the engine queue's event (an eventfd, readable while the queue holds
// messages) is signalled, window input or another window message is pending, a
// window timer falls due, or the time-out passes. Ready for the first three.
// queueFd < 0 waits for window messages only.
WaitResult WaitForQueueOrInput(int queueFd, uint32_t timeoutMs);

// ---- Window messages and the pump -----------------------------------------

// Input: pointer, touch, key and character input turned into engine messages.
// Other: menu commands, dialogs, timers and every other window callback.
enum class MessageKind { Input, Other };

// Queues a callback to run on the main thread at the next pump. Thread-safe.
void PostWindowMessage(MessageKind kind, std::function<void()> callback);

// The quit request of the window system (a posted quit message). Thread-safe.
void RequestQuit();

enum class PumpMode {
  All,        // the main loop's own pump: everything runs
  InputOnly,  // inside a paint pass: only input runs, the rest waits
};

enum class PumpResult { Drained, Quit };

// Runs every pending window message in order. In All mode a pending quit request is
// taken (cleared) and ends the pump with Quit, leaving later messages for the next
// round. In InputOnly mode only Input messages run; other messages and a quit
// request stay pending, and the result is Drained.
PumpResult PumpMessages(PumpMode mode);

// True while a quit request waits to be taken.
bool IsQuitPending();

// Gives up the rest of the time slice.
void YieldTimeSlice();

// ---- Repeating window timers ----------------------------------------------

using TimerId = uint32_t;  // 0 is never a valid id

// Starts a repeating timer; its callback runs from the pump (as an Other message)
// each time its period has passed on the desktop clock. Main thread only.
TimerId TimerStart(uint32_t periodMs, std::function<void()> callback);
void TimerStop(TimerId id);

}  // namespace desktop
