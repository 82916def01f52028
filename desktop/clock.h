// The desktop clock: real by default; tests switch it to a virtual clock that moves
// only when they advance it. Window timers and the engine clock follow it.
#pragma once

#include <cstdint>

namespace desktop {

// Milliseconds on a monotonic source (intervals, timers).
uint64_t ClockMonotonicMs();

// Milliseconds since 1 January 1601 UTC: the wall clock read once, then moved on by
// the monotonic source, so a change of the system time never makes it jump.
uint64_t ClockWallMs();

// Switches to a virtual clock that starts at the given wall time (ms since 1601)
// and a monotonic value of 0; it moves only through ClockAdvance.
void ClockUseVirtual(uint64_t wallStartMs);
void ClockUseReal();
bool ClockIsVirtual();

// Moves the virtual clock forward and wakes a waiting main loop when a window timer
// has fallen due. Does nothing on the real clock.
void ClockAdvance(uint64_t ms);

// Milliseconds between 1 January 1601 and 1 January 1970.
constexpr uint64_t WALL_MS_1601_TO_1970 = 11644473600000ull;

}  // namespace desktop
