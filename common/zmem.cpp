/*
 * Thin wrappers over malloc and free; only a failed nonzero allocation is logged, with its size.
 */
#include "common/zmem.h"

#include <cstdlib>

#include "common/log.h"

void* ZMemAlloc(uint32_t size) {
  if (size == 0) {
    return nullptr;
  }
  void* block = std::malloc(size);
  if (block == nullptr) {
    LOG_ERROR("MEM", "ZMemAlloc: %u bytes not allocated", size);
  }
  return block;
}

void ZMemFree(void* block) { std::free(block); }
