// Plain heap blocks for what outlives the engine's pools: the run-time image cells that
// parts take over from the dynamic-image table, and the image records they point to.
#pragma once

#include <cstdint>

// A new block of size bytes from the heap, or null when memory is exhausted (logged).
// Size 0 answers null without a log line: an empty array is no allocation.
void* ZMemAlloc(uint32_t size);

// Frees a block ZMemAlloc gave; null does nothing.
void ZMemFree(void* block);
