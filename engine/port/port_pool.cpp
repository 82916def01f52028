#include "engine/port/port_pool.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/sanitizer.h"
#include "engine/port/port_zero_pages.h"

#if GUI_ASAN
#include <sanitizer/asan_interface.h>
#endif

// Each pool is a best-fit allocator over one caller buffer. Blocks tile the buffer;
// each starts with a 20-byte header followed by its payload, and every footprint is
// a multiple of 32. Free blocks form a search tree keyed by payload size (ties to
// the left). Headers hold 32-bit offsets from the buffer start instead of pointers.
//
// Header layout (little-endian, 4-byte aligned because buffers start at 12 mod 32):
//   [0] used u8, [4] size u32, [8] previous, [12] left, [16] right.
//
// A fresh pool's payloads read 0xCD. The pool writes that fill as it first hands the
// bytes out, not when it is configured: the bytes past 'filled' have never been handed
// out, so a large pool costs memory only as far as it has been used. A split puts the
// rest's header at the end of the payload it just filled, so only the last block
// reaches past 'filled'.
//
// Sanitizer builds poison headers and free payloads, so an overrun out of a payload
// is reported. The pool reads and writes its headers through accessors that the
// sanitizer does not instrument: unpoisoning a header around each access would also
// unpoison the 4 bytes before it (they share an 8-byte shadow granule), and the free
// checks must read candidate headers that may lie inside a live payload without
// changing that payload's state.

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;  // no block; real offsets are multiples of 32
constexpr uint32_t kFootprint = 32;
constexpr uint8_t kFill = 0xCD;

constexpr uint32_t kUsedAt = 0;
constexpr uint32_t kSizeAt = 4;
constexpr uint32_t kPreviousAt = 8;
constexpr uint32_t kLeftAt = 12;
constexpr uint32_t kRightAt = 16;

// Control record of one (pool id, sub-pool) pair.
struct PoolRecord {
  uint8_t poolId = 0;
  uint8_t subPool = 0;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t freeRoot = kNone;
  uint32_t filled = 0;      // payload bytes from here on still owe the 0xCD fill
  bool configured = false;  // a size-0 pool is configured but holds no block
  bool failing = false;     // the last allocation failed and was logged
};

constexpr size_t kRecordCount = 18;
PoolRecord s_records[kRecordCount];

// First control record and sub-pool count of each pool id (index 0 unused).
struct PoolKind {
  uint8_t first = 0;
  uint8_t subPools = 0;
};
constexpr PoolKind kKinds[9] = {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1},
                                  {4, 1}, {5, 2}, {7, 10}, {17, 1}};

PoolRecord* PortPoolGet(uint8_t poolId, uint8_t subPool) {
  if (poolId < 1 || poolId > 8 || subPool >= kKinds[poolId].subPools) {
    return nullptr;
  }
  return &s_records[kKinds[poolId].first + subPool];
}

// ---- sanitizer ------------------------------------------------------------------

void Poison(const uint8_t* p, uint64_t n) {
#if GUI_ASAN
  if (n > 0) {
    __asan_poison_memory_region(p, static_cast<size_t>(n));
  }
#else
  (void)p;
  (void)n;
#endif
}

void Unpoison(const uint8_t* p, uint64_t n) {
#if GUI_ASAN
  if (n > 0) {
    __asan_unpoison_memory_region(p, static_cast<size_t>(n));
  }
#else
  (void)p;
  (void)n;
#endif
}

// ---- header access (not instrumented, see above) ---------------------------------

#if GUI_ASAN
#define POOL_RAW_ACCESS __attribute__((no_sanitize_address, noinline))
#else
#define POOL_RAW_ACCESS
#endif

POOL_RAW_ACCESS uint8_t LoadU8(const uint8_t* p) { return *p; }

POOL_RAW_ACCESS void StoreU8(uint8_t* p, uint8_t v) { *p = v; }

POOL_RAW_ACCESS uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

POOL_RAW_ACCESS void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

#undef POOL_RAW_ACCESS

uint8_t Used(const PoolRecord& r, uint32_t b) { return LoadU8(r.buffer + b + kUsedAt); }
uint32_t BlockSize(const PoolRecord& r, uint32_t b) { return LoadU32(r.buffer + b + kSizeAt); }
uint32_t Previous(const PoolRecord& r, uint32_t b) {
  return LoadU32(r.buffer + b + kPreviousAt);
}
uint32_t Left(const PoolRecord& r, uint32_t b) { return LoadU32(r.buffer + b + kLeftAt); }
uint32_t Right(const PoolRecord& r, uint32_t b) { return LoadU32(r.buffer + b + kRightAt); }

void SetUsed(PoolRecord& r, uint32_t b, uint8_t v) { StoreU8(r.buffer + b + kUsedAt, v); }
void SetSize(PoolRecord& r, uint32_t b, uint32_t v) { StoreU32(r.buffer + b + kSizeAt, v); }
void SetPrevious(PoolRecord& r, uint32_t b, uint32_t v) {
  StoreU32(r.buffer + b + kPreviousAt, v);
}
void SetLeft(PoolRecord& r, uint32_t b, uint32_t v) { StoreU32(r.buffer + b + kLeftAt, v); }
void SetRight(PoolRecord& r, uint32_t b, uint32_t v) { StoreU32(r.buffer + b + kRightAt, v); }

void WriteHeader(PoolRecord& r, uint32_t b, uint8_t used, uint32_t size, uint32_t previous) {
  SetUsed(r, b, used);
  SetSize(r, b, size);
  SetPrevious(r, b, previous);
  SetLeft(r, b, kNone);
  SetRight(r, b, kNone);
}

// True when a header may be read at offset b: a block start that fits the buffer.
// Tree walks test every link they follow, so a damaged tree fails instead of
// reading outside the buffer.
bool IsBlockStart(const PoolRecord& r, uint32_t b) {
  return b != kNone && b % kFootprint == 0 && uint64_t{b} + kFootprint <= r.size;
}

// A tree descent never takes more steps than there can be blocks.
uint64_t MaxSteps(const PoolRecord& r) { return r.size / kFootprint + 1; }

void LogDamaged(const PoolRecord& r, const char* function, uint32_t block) {
  LOG_ERROR("PORT", "%s: pool %u/%u damaged (free tree at offset %u)", function,
            static_cast<unsigned>(r.poolId), static_cast<unsigned>(r.subPool), block);
}

// ---- free tree ---------------------------------------------------------------------

// Attaches the subtree rooted at 'block' as a leaf position below 'node' by the
// insertion rule (left when the node is not smaller).
bool TreeAttach(PoolRecord& r, uint32_t node, uint32_t block) {
  const uint32_t size = BlockSize(r, block);
  for (uint64_t steps = 0; steps < MaxSteps(r); ++steps) {
    if (!IsBlockStart(r, node) || node == block) {
      LogDamaged(r, "TreeAttach", node);
      return false;
    }
    const bool goLeft = BlockSize(r, node) >= size;
    const uint32_t next = goLeft ? Left(r, node) : Right(r, node);
    if (next == kNone) {
      if (goLeft) {
        SetLeft(r, node, block);
      } else {
        SetRight(r, node, block);
      }
      return true;
    }
    node = next;
  }
  LogDamaged(r, "TreeAttach", node);
  return false;
}

bool TreeInsert(PoolRecord& r, uint32_t block) {
  SetLeft(r, block, kNone);
  SetRight(r, block, kNone);
  if (r.freeRoot == kNone) {
    r.freeRoot = block;
    return true;
  }
  return TreeAttach(r, r.freeRoot, block);
}

// Smallest free block of at least n payload bytes; among equal sizes the one
// nearest the root. kNone when nothing fits.
uint32_t TreeBestFit(const PoolRecord& r, uint32_t n) {
  uint32_t best = kNone;
  uint32_t node = r.freeRoot;
  for (uint64_t steps = 0; node != kNone; ++steps) {
    if (!IsBlockStart(r, node) || steps > MaxSteps(r)) {
      LogDamaged(r, "TreeBestFit", node);
      return kNone;
    }
    const uint32_t size = BlockSize(r, node);
    if (size == n) {
      return node;
    }
    if (size > n) {
      best = node;
      node = Left(r, node);
    } else {
      node = Right(r, node);
    }
  }
  return best;
}

// Takes the block out of the tree: its left subtree replaces it, with its right
// subtree attached there as a whole.
bool TreeRemove(PoolRecord& r, uint32_t block) {
  const uint32_t size = BlockSize(r, block);
  uint32_t parent = kNone;
  bool parentLeft = false;
  uint32_t node = r.freeRoot;
  for (uint64_t steps = 0; node != block; ++steps) {
    if (!IsBlockStart(r, node) || steps > MaxSteps(r)) {
      LogDamaged(r, "TreeRemove", block);
      return false;
    }
    parent = node;
    parentLeft = BlockSize(r, node) >= size;
    node = parentLeft ? Left(r, node) : Right(r, node);
  }
  const uint32_t left = Left(r, block);
  const uint32_t right = Right(r, block);
  uint32_t replacement = left;
  if (left == kNone) {
    replacement = right;
  } else if (right != kNone && !TreeAttach(r, left, right)) {
    return false;
  }
  if (parent == kNone) {
    r.freeRoot = replacement;
  } else if (parentLeft) {
    SetLeft(r, parent, replacement);
  } else {
    SetRight(r, parent, replacement);
  }
  SetLeft(r, block, kNone);
  SetRight(r, block, kNone);
  return true;
}

// ---- configuration -----------------------------------------------------------------

bool SamePair(const PoolConfig& a, const PoolConfig& b) {
  return a.poolId == b.poolId && a.subPool == b.subPool;
}

// A later entry for the same pair takes effect instead of this one.
bool Superseded(const PoolConfig* table, uint8_t count, uint8_t i) {
  for (uint32_t j = i + 1u; j < count; ++j) {
    if (SamePair(table[i], table[j])) {
      return true;
    }
  }
  return false;
}

bool Overlap(const uint8_t* a, uint32_t aSize, const uint8_t* b, uint32_t bSize) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
  const uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
  return aSize > 0 && bSize > 0 && a0 < b0 + bSize && b0 < a0 + aSize;
}

// Why entry i cannot be configured, or null.
const char* EntryFault(const PoolConfig* table, uint8_t count, uint8_t i) {
  const PoolConfig& e = table[i];
  const PoolRecord* r = PortPoolGet(e.poolId, e.subPool);
  if (r == nullptr) {
    return "no such pool";
  }
  if (e.buffer == nullptr) {
    return "no buffer";
  }
  if (e.size % kFootprint != 0) {
    return "size not a multiple of 32";
  }
  if (reinterpret_cast<uintptr_t>(e.buffer) % kFootprint != POOL_BUFFER_ALIGN_OFFSET) {
    return "buffer not at 12 modulo 32";
  }
  if (r->configured) {
    return "already configured";
  }
  // Pools sharing memory would overwrite each other's blocks.
  if (!Superseded(table, count, i)) {
    for (const PoolRecord& other : s_records) {
      if (other.configured && Overlap(e.buffer, e.size, other.buffer, other.size)) {
        return "buffer overlaps a configured pool";
      }
    }
    for (uint8_t j = 0; j < count; ++j) {
      if (!SamePair(e, table[j]) && !Superseded(table, count, j) &&
          Overlap(e.buffer, e.size, table[j].buffer, table[j].size)) {
        return "buffer overlaps another entry";
      }
    }
  }
  return nullptr;
}

void Format(PoolRecord& r, const PoolConfig& e) {
  r.poolId = e.poolId;
  r.subPool = e.subPool;
  r.buffer = e.buffer;
  r.size = e.size;
  r.freeRoot = kNone;
  r.filled = 0;
  r.configured = true;
  r.failing = false;
  if (r.size == 0) {
    return;  // holds no block: every allocation fails
  }
  WriteHeader(r, 0, 0, r.size - POOL_BLOCK_HEADER, kNone);
  r.freeRoot = 0;
  Poison(r.buffer, r.size);
}

// ---- freeing -------------------------------------------------------------------------

// Why 'payload' is not an allocated block of the pool, or null; sets *block.
const char* BlockFault(const PoolRecord& r, const void* payload, uint32_t* block) {
  if (payload == nullptr) {
    return "null pointer";
  }
  const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
  const uintptr_t base = reinterpret_cast<uintptr_t>(r.buffer);
  if (r.size == 0 || p < base + POOL_BLOCK_HEADER || p >= base + r.size) {
    return "outside the pool";
  }
  const uint64_t offset = p - base - POOL_BLOCK_HEADER;
  if (offset % kFootprint != 0) {
    return "not a block start";
  }
  const uint32_t b = static_cast<uint32_t>(offset);
  if (Used(r, b) != 1) {
    return "not an allocated block";
  }
  const uint64_t end = uint64_t{b} + POOL_BLOCK_HEADER + BlockSize(r, b);
  if (end % kFootprint != 0 || end > r.size) {
    return "bad block size";
  }
  if (end < r.size && Previous(r, static_cast<uint32_t>(end)) != b) {
    return "next block does not link back";
  }
  const uint32_t previous = Previous(r, b);
  const bool linked =
      b == 0 ? previous == kNone
             : (IsBlockStart(r, previous) && previous < b &&
                uint64_t{previous} + POOL_BLOCK_HEADER + BlockSize(r, previous) == b);
  if (!linked) {
    return "previous block does not reach it";
  }
  *block = b;
  return nullptr;
}

// ---- trimming ------------------------------------------------------------------------

// Offset of the pool's last block, or kNone when the blocks do not tile the buffer.
uint32_t LastBlock(const PoolRecord& r) {
  uint32_t last = kNone;
  uint64_t at = 0;
  while (at < r.size) {
    const uint32_t b = static_cast<uint32_t>(at);
    if (!IsBlockStart(r, b)) {
      return kNone;
    }
    last = b;
    at += uint64_t{POOL_BLOCK_HEADER} + BlockSize(r, b);
  }
  return at == r.size ? last : kNone;
}

uint64_t Trim(PoolRecord& r) {
  if (!r.configured || r.size == 0) {
    return 0;
  }
  const uint32_t last = LastBlock(r);
  if (last == kNone) {
    LogDamaged(r, "PortPoolTrim", 0);
    return 0;
  }
  const uint32_t payload = last + POOL_BLOCK_HEADER;
  if (Used(r, last) != 0 || r.filled <= payload) {
    return 0;
  }
  // Whatever the system does with the pages, the free tail reads as a fresh pool's
  // again: the fill is owed from its payload on.
  const size_t released = PortReleasePages(r.buffer + payload, r.filled - payload);
  r.filled = payload;
  return released;
}

}  // namespace

uint8_t PortPoolConfigure(uint8_t count, const PoolConfig* table) {
  if (count == 0 || table == nullptr) {
    LOG_ERROR("PORT", "PortPoolConfigure: count=%u table=%p: nothing to configure",
              static_cast<unsigned>(count), static_cast<const void*>(table));
    return 0;
  }
  for (uint8_t i = 0; i < count; ++i) {
    const char* fault = EntryFault(table, count, i);
    if (fault != nullptr) {
      const PoolConfig& e = table[i];
      LOG_ERROR("PORT",
                "PortPoolConfigure: entry %u (pool %u/%u buffer=%p size=%u) refused: %s; "
                "no pool configured",
                static_cast<unsigned>(i), static_cast<unsigned>(e.poolId),
                static_cast<unsigned>(e.subPool), static_cast<const void*>(e.buffer), e.size,
                fault);
      return 0;
    }
  }
  for (uint8_t i = 0; i < count; ++i) {
    if (!Superseded(table, count, i)) {
      Format(*PortPoolGet(table[i].poolId, table[i].subPool), table[i]);
    }
  }
  return count;
}

void* PortPoolAlloc(uint8_t poolId, uint8_t subPool, uint32_t size) {
  PoolRecord* r = PortPoolGet(poolId, subPool);
  if (r == nullptr) {
    LOG_ERROR("PORT", "PortPoolAlloc: no pool %u/%u", static_cast<unsigned>(poolId),
              static_cast<unsigned>(subPool));
    return nullptr;
  }
  if (size == 0) {
    LOG_ERROR("PORT", "PortPoolAlloc: pool %u/%u: size 0", static_cast<unsigned>(poolId),
              static_cast<unsigned>(subPool));
    return nullptr;
  }
  // 64-bit so that a request near 4 GiB cannot wrap to a small payload.
  const uint64_t need = ((uint64_t{size} + 51u) & ~uint64_t{31}) - POOL_BLOCK_HEADER;
  uint32_t block = kNone;
  if (r->configured && r->poolId == poolId && r->subPool == subPool && need <= r->size) {
    block = TreeBestFit(*r, static_cast<uint32_t>(need));
  }
  if (block == kNone || !TreeRemove(*r, block)) {
    // An exhausted pool is asked again and again: log when it starts failing.
    if (!r->failing) {
      LOG_ERROR("PORT", "PortPoolAlloc: pool %u/%u cannot serve size=%u%s",
                static_cast<unsigned>(poolId), static_cast<unsigned>(subPool), size,
                r->configured ? "" : " (not configured)");
      r->failing = true;
    }
    return nullptr;
  }
  const uint32_t n = static_cast<uint32_t>(need);
  const uint32_t have = BlockSize(*r, block);
  SetUsed(*r, block, 1);
  if (have > n) {
    // Both sizes are 12 more than a multiple of 32, so the rest holds a header.
    const uint32_t rest = block + POOL_BLOCK_HEADER + n;
    const uint32_t restSize = have - n - POOL_BLOCK_HEADER;
    WriteHeader(*r, rest, 0, restSize, block);
    const uint32_t after = rest + POOL_BLOCK_HEADER + restSize;
    if (after < r->size) {
      SetPrevious(*r, after, rest);
    }
    SetSize(*r, block, n);
    TreeInsert(*r, rest);
  }
  r->failing = false;
  uint8_t* payload = r->buffer + block + POOL_BLOCK_HEADER;
  Unpoison(payload, n);
  const uint32_t end = block + POOL_BLOCK_HEADER + n;
  if (end > r->filled) {
    const uint32_t from = std::max(r->filled, block + POOL_BLOCK_HEADER);
    std::memset(r->buffer + from, kFill, end - from);
    r->filled = end;
  }
  return payload;
}

uint16_t PortPoolFree(uint8_t poolId, uint8_t subPool, void* payload) {
  PoolRecord* r = PortPoolGet(poolId, subPool);
  const char* fault = nullptr;
  uint32_t block = kNone;
  if (r == nullptr) {
    fault = "no such pool";
  } else if (!r->configured || r->poolId != poolId || r->subPool != subPool) {
    fault = "pool not configured";
  } else {
    fault = BlockFault(*r, payload, &block);
  }
  if (fault != nullptr) {
    LOG_ERROR("PORT", "PortPoolFree: pool %u/%u pointer=%p refused: %s",
              static_cast<unsigned>(poolId), static_cast<unsigned>(subPool), payload, fault);
    return 0;
  }

  const uint32_t size = BlockSize(*r, block);
  uint32_t start = block;
  const uint32_t previous = Previous(*r, block);
  if (previous != kNone && Used(*r, previous) == 0) {
    if (!TreeRemove(*r, previous)) {
      return 0;
    }
    SetSize(*r, previous, BlockSize(*r, previous) + size + POOL_BLOCK_HEADER);
    start = previous;
  }
  // An absorbed header stays behind as stale bytes: marked free, a second free of
  // the same pointer fails the used test.
  SetUsed(*r, block, 0);
  const uint32_t next = block + POOL_BLOCK_HEADER + size;
  if (next < r->size && Used(*r, next) == 0) {
    if (!TreeRemove(*r, next)) {
      return 0;
    }
    SetSize(*r, start, BlockSize(*r, start) + BlockSize(*r, next) + POOL_BLOCK_HEADER);
  }
  SetUsed(*r, start, 0);
  const uint32_t merged = BlockSize(*r, start);
  const uint32_t after = start + POOL_BLOCK_HEADER + merged;
  if (after < r->size) {
    SetPrevious(*r, after, start);
  }
  if (!TreeInsert(*r, start)) {
    return 0;
  }
  Poison(r->buffer + start, uint64_t{POOL_BLOCK_HEADER} + merged);
  return 1;
}

uint64_t PortPoolTrim() {
  uint64_t released = 0;
  for (PoolRecord& r : s_records) {
    released += Trim(r);
  }
  return released;
}

bool PortPoolCheck(uint8_t poolId, uint8_t subPool, PoolStats* stats) {
  PoolStats s;
  if (stats != nullptr) {
    *stats = s;
  }
  const PoolRecord* r = PortPoolGet(poolId, subPool);
  if (r == nullptr || !r->configured || r->poolId != poolId || r->subPool != subPool) {
    return false;
  }
  bool ok = true;

  // Blocks tile the buffer, each footprint a multiple of 32, each linked back.
  std::vector<uint32_t> freeBlocks;  // by address
  uint32_t previous = kNone;
  uint64_t offset = 0;
  while (offset < r->size) {
    const uint32_t b = static_cast<uint32_t>(offset);
    if (!IsBlockStart(*r, b)) {
      ok = false;
      break;
    }
    const uint8_t used = Used(*r, b);
    const uint64_t end = offset + POOL_BLOCK_HEADER + BlockSize(*r, b);
    if (used > 1 || end % kFootprint != 0 || end > r->size || Previous(*r, b) != previous) {
      ok = false;
      break;
    }
    if (used == 1) {
      ++s.usedBlocks;
    } else {
      ++s.freeBlocks;
      s.totalFree += BlockSize(*r, b);
      s.largestFree = std::max(s.largestFree, BlockSize(*r, b));
      freeBlocks.push_back(b);
    }
    previous = b;
    offset = end;
  }

  // The tree holds exactly the free blocks, each once, left <= node < right.
  if (ok) {
    struct Visit {
      uint32_t node = kNone;
      int64_t above = -1;  // sizes in this subtree are greater than this
      int64_t atMost = INT64_MAX;
    };
    std::vector<bool> seen(freeBlocks.size(), false);
    std::vector<Visit> pending;
    size_t visited = 0;
    if (r->freeRoot != kNone) {
      pending.push_back(Visit{r->freeRoot, -1, INT64_MAX});
    }
    while (ok && !pending.empty()) {
      const Visit v = pending.back();
      pending.pop_back();
      const auto at = std::lower_bound(freeBlocks.begin(), freeBlocks.end(), v.node);
      if (at == freeBlocks.end() || *at != v.node) {
        ok = false;  // not a free block
        break;
      }
      const size_t index = static_cast<size_t>(at - freeBlocks.begin());
      const int64_t size = BlockSize(*r, v.node);
      if (seen[index] || size <= v.above || size > v.atMost) {
        ok = false;
        break;
      }
      seen[index] = true;
      ++visited;
      if (Left(*r, v.node) != kNone) {
        pending.push_back(Visit{Left(*r, v.node), v.above, size});
      }
      if (Right(*r, v.node) != kNone) {
        pending.push_back(Visit{Right(*r, v.node), size, v.atMost});
      }
    }
    if (visited != freeBlocks.size()) {
      ok = false;
    }
  }
  if (stats != nullptr) {
    *stats = s;
  }
  return ok;
}

void PortPoolResetForTesting() {
  for (PoolRecord& r : s_records) {
    if (r.configured) {
      Unpoison(r.buffer, r.size);
    }
    r = PoolRecord{};
  }
}
