#include "client/client_pools.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "common/sanitizer.h"
#include "engine/port/port_pool.h"
#include "host/shell_pools.h"

#if GUI_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <vector>
#endif

namespace {

struct PoolSize {
  uint8_t id;
  uint8_t sub;
  uint32_t size;  // documented bytes, before kPoolScale
};

constexpr PoolSize kPools[] = {
    {1, 0, 32768},   {2, 0, 32768},   {3, 0, 32768},   {4, 0, 32768},   {5, 0, 233216},
    {6, 0, 2327104}, {6, 1, 2327104}, {7, 0, 2327104}, {7, 1, 2327104}, {7, 2, 2327104},
    {7, 3, 2327104}, {7, 4, 2327104}, {7, 5, 2327104}, {7, 6, 2327104}, {7, 7, 2327104},
    {7, 8, 2327104}, {7, 9, 2327104},
    {8, 0, 25598176},  // records of received objects while they are applied
};

// Between two buffers: poisoned in sanitizer builds, so a write past a pool's end is
// reported. A multiple of 32 keeps every buffer at 12 modulo 32.
constexpr size_t kGap = 32;

constexpr size_t kCount = sizeof(kPools) / sizeof(kPools[0]);

constexpr size_t BufferBytes(size_t i) { return size_t{kPools[i].size} * kPoolScale; }

// Where pool i's buffer starts in the mapping; kCount gives the mapping's size.
constexpr size_t BufferOffset(size_t i) {
  size_t at = POOL_BUFFER_ALIGN_OFFSET;
  for (size_t k = 0; k < i; ++k) at += BufferBytes(k) + kGap;
  return at;
}

constexpr size_t MappingSize() { return BufferOffset(kCount); }

uint8_t* g_mapping = nullptr;

#if GUI_ASAN
// The leak check at exit reads every byte of its roots. Only pages a session touched can
// hold a pointer: reading the untouched rest would fault in 100 MB of zero pages in every
// process that ends, about an eighth of the test suite's CPU.
void RegisterTouchedPagesAsRoots() {
  const long pageSize = sysconf(_SC_PAGESIZE);
  const size_t size = MappingSize();
  if (pageSize <= 0) {
    __lsan_register_root_region(g_mapping, size);
    return;
  }
  const auto page = static_cast<size_t>(pageSize);
  const size_t pages = (size + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  if (mincore(g_mapping, size, resident.data()) != 0) {
    __lsan_register_root_region(g_mapping, size);
    return;
  }
  size_t i = 0;
  while (i < pages) {
    if ((resident[i] & 1) == 0) {
      ++i;
      continue;
    }
    const size_t first = i;
    while (i < pages && (resident[i] & 1) != 0) ++i;
    const size_t end = i * page < size ? i * page : size;
    __lsan_register_root_region(g_mapping + first * page, end - first * page);
  }
}
#endif

// The buffers come from the system as one untouched mapping: what no session has used
// stays out of memory, and PortPoolTrim can hand pages back.
uint8_t* MapBuffers() {
  void* p = mmap(nullptr, MappingSize(), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* mapping = static_cast<uint8_t*>(p);
#if GUI_ASAN
  __asan_poison_memory_region(mapping, POOL_BUFFER_ALIGN_OFFSET);
  for (size_t i = 0; i < kCount; ++i) {
    __asan_poison_memory_region(mapping + BufferOffset(i) + BufferBytes(i), kGap);
  }
#endif
  return mapping;
}

}  // namespace

uint8_t ClientConfigurePools() {
  if (g_mapping == nullptr) {
    g_mapping = MapBuffers();
    if (g_mapping == nullptr) return 0;
#if GUI_ASAN
    std::atexit(RegisterTouchedPagesAsRoots);
#endif
  }
  PoolConfig table[kCount];
  for (size_t i = 0; i < kCount; ++i) {
    table[i].poolId = kPools[i].id;
    table[i].subPool = kPools[i].sub;
    table[i].buffer = g_mapping + BufferOffset(i);
    table[i].size = static_cast<uint32_t>(BufferBytes(i));
  }
  return PortPoolConfigure(static_cast<uint8_t>(kCount), table);
}
