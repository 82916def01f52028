// Host service 133: the engine calls it whenever a canvas begins a drawing pass, on
// the main thread inside a dispatch. It will hand the change cycle to the remote GUI
// server; while there is no server it does nothing.
#pragma once

#include <cstdint>

void ShellOnDisplayUpdated(uintptr_t arg);
