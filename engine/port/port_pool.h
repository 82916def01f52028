// Numbered memory pools: best-fit allocators over buffers the shell hands over once.
#pragma once

#include <cstddef>
#include <cstdint>

// One entry of the start-up table.
struct PoolConfig {
  uint8_t poolId = 0;
  uint8_t subPool = 0;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;  // a multiple of 32
};

// Size of a block header inside a pool buffer.
constexpr uint32_t POOL_BLOCK_HEADER = 20;
// Every pool buffer starts at this address modulo 32, so that payloads are
// 32-byte aligned.
constexpr uintptr_t POOL_BUFFER_ALIGN_OFFSET = 12;

// Static storage for one pool: 'data' starts at 12 modulo 32 and holds Size bytes.
template <uint32_t Size>
struct alignas(32) PoolBuffer {
  uint8_t pad[POOL_BUFFER_ALIGN_OFFSET];
  uint8_t data[Size];
};

// Configures count pools from the table; returns count, or 0 when any entry fails
// its check (then nothing is configured). A pool configured once keeps its state:
// configuring it again fails. The buffers are not written beyond the first header:
// a fresh pool's bytes read 0xCD as they are first handed out.
uint8_t PortPoolConfigure(uint8_t count, const PoolConfig* table);

// Payload of a block of at least size bytes, or null. Not cleared.
void* PortPoolAlloc(uint8_t poolId, uint8_t subPool, uint32_t size);

// 1 when the block went back to the pool; 0 (and a log line) when the pointer is not
// the payload of an allocated block of that pool, which then stays as it was.
uint16_t PortPoolFree(uint8_t poolId, uint8_t subPool, void* payload);

// Hands back to the system the pages of each configured pool's last block where that
// block is free and has been handed out before: they stay out of memory until used
// again, and read 0xCD then, as a fresh pool's. Blocks and their contents, sizes and the
// free tree are as before. Pool buffers must be private anonymous memory (static
// storage without an initialiser, the heap, an anonymous mapping). The bytes handed back.
uint64_t PortPoolTrim();

// Payload size a request of size bytes receives: size + 20 rounded up to 32, less 20.
constexpr uint32_t PortPoolPayloadSize(uint32_t size) {
  return ((size + 51u) & ~31u) - POOL_BLOCK_HEADER;
}

// ---- for tests and diagnostics ---------------------------------------------

struct PoolStats {
  uint32_t freeBlocks = 0;
  uint32_t usedBlocks = 0;
  uint32_t largestFree = 0;  // payload bytes
  uint32_t totalFree = 0;    // payload bytes of the free blocks
};

// Walks the pool's blocks and checks its invariants (blocks tile the buffer, every
// footprint a multiple of 32, back links, exactly the free blocks in the tree).
// False for a pool that is not configured or is damaged.
bool PortPoolCheck(uint8_t poolId, uint8_t subPool, PoolStats* stats);

// Forgets every pool configuration (tests only: the programs configure once).
void PortPoolResetForTesting();
