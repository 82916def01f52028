// The engine's eighteen memory pools of the programs.
#pragma once

#include <cstdint>

// Every pool of the programs is its documented size times this factor; it is raised
// when the screens need it.
constexpr uint32_t kPoolScale = 1;

// Hands the pool table to the port. The pools keep their state across engine
// sessions, so only the first call configures anything.
uint8_t ShellConfigurePools();
