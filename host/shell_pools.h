// The engine's eighteen memory pools of the programs.
#pragma once

#include <cstdint>

#include "engine/port/port_pool.h"

// Every pool of the programs is its documented size times this factor. The documented
// sizes were made for 32-bit objects: with 64-bit pointers screen 0 alone outgrows its
// screen sub-pool, so every pool is doubled (the project's tests open every screen and
// switch between them in these pools).
constexpr uint32_t kPoolScale = 2;

// Hands the pool table to the port. The pools keep their state across engine
// sessions, so only the first call configures anything.
uint8_t ShellConfigurePools();

// One entry of a pool table: the buffer's bytes as the pool.
template <uint32_t Size>
PoolConfig ShellPoolEntry(uint8_t id, uint8_t sub, PoolBuffer<Size>& buffer) {
  PoolConfig c;
  c.poolId = id;
  c.subPool = sub;
  c.buffer = buffer.data;
  c.size = Size;
  return c;
}
