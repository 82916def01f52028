// The engine's eighteen memory pools of the programs.
#pragma once

#include <cstdint>

// Every pool of the programs is its documented size times this factor. The documented
// sizes were made for 32-bit objects: with 64-bit pointers screen 0 alone outgrows its
// screen sub-pool, so every pool is doubled (the project's tests open every screen and
// switch between them in these pools).
constexpr uint32_t kPoolScale = 2;

// Hands the pool table to the port. The pools keep their state across engine
// sessions, so only the first call configures anything.
uint8_t ShellConfigurePools();
