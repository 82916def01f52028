// Host service 133: the engine calls it whenever a canvas begins a drawing pass, on
// the main thread inside a dispatch (the GUI resource mutex held). It counts the pass
// and runs the remote GUI's change cycle.
#pragma once

#include <cstdint>

void ShellOnDisplayUpdated(uintptr_t arg);

// The drawing passes begun so far (the first is 1); a change cycle's data belongs to
// the pass that is current when it is made.
uint32_t ShellDisplayPassNumber();

// Watches the drawing passes: called at the start of each, before its change cycle,
// with the pass's number, inside the dispatch. The capture run keeps its panel records
// and tells the cycles' data apart with it. Null removes it.
using ShellPassObserver = void (*)(uint32_t pass);
void ShellSetPassObserver(ShellPassObserver observer);
