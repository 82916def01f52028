/*
 * Tests the port's block pools, each configured for a (pool id, sub-pool) pair over a caller's
 * buffer. Every block has a POOL_BLOCK_HEADER of 20 bytes, since a 1-byte request takes a 32-byte
 * footprint with a 12-byte payload, and footprints are multiples of 32. Free blocks are linked
 * into a tree ordered by size for best-fit allocation, and freeing merges a block with free
 * neighbours through the previous link and the size. The tests read and forge headers through the
 * Raw helpers, which work outside AddressSanitizer's view, and walk the blocks in address order
 * with Walk. After each operation they compare against PortPoolCheck's statistics, which also
 * validates the pool. SetUp and TearDown reset every configuration, because the tests show a pair
 * can be configured only once until reset.
 */
#include "engine/port/port_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/sanitizer.h"
#include "tests/support/support.h"

#if GUI_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Buffers of static storage, each starting at 12 modulo 32.
PoolBuffer<32> g_tiny;
PoolBuffer<256> g_a;
PoolBuffer<256> g_b;
PoolBuffer<256> g_c;
PoolBuffer<4096> g_big;
// The soak test runs on the largest buffer.
PoolBuffer<16384> g_soak;

// Block headers as the pool lays them out: used u8 at 0, size at 4, previous at 8,
// left at 12, right at 16. Headers are poisoned in sanitizer builds, so they are
// read and written outside the sanitizer's view.
constexpr uint32_t kSizeAt = 4;
constexpr uint32_t kPreviousAt = 8;
constexpr uint32_t kLeftAt = 12;
constexpr uint32_t kRightAt = 16;

// Assembles four bytes in little-endian order; the function is built without address checks and
// kept out of line, so it can read headers the pool has poisoned.
__attribute__((no_sanitize_address, noinline)) uint32_t RawU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

__attribute__((no_sanitize_address, noinline)) uint8_t RawU8(const uint8_t* p) { return *p; }

// Writes the low byte first, matching the order RawU32 reads.
__attribute__((no_sanitize_address, noinline)) void RawPutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Writes one byte, such as a header's used byte, without address checks.
__attribute__((no_sanitize_address, noinline)) void RawPutU8(uint8_t* p, uint8_t v) { *p = v; }

// One header as Walk reads it: offset is the header's position from the buffer start, and size
// counts payload bytes only, without the header.
struct Block {
  uint32_t offset = 0;
  bool used = false;
  uint32_t size = 0;
};

// The blocks of a buffer in address order (the buffer must be intact).
std::vector<Block> Walk(const uint8_t* base, uint32_t size) {
  // Steps from offset 0 by header plus size until the buffer end; for example, a fresh 32-byte
  // pool yields one block at 0 with size 12, and the next step lands on 32 and stops.
  std::vector<Block> blocks;
  for (uint32_t at = 0; at < size;) {
    Block b{at, RawU8(base + at) == 1, RawU32(base + at + kSizeAt)};
    blocks.push_back(b);
    at += POOL_BLOCK_HEADER + b.size;
  }
  return blocks;
}

// Formats a pointer with %p, so a test can search the captured log for it.
std::string PointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

bool Aligned32(const void* p) { return reinterpret_cast<uintptr_t>(p) % 32 == 0; }

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { PortPoolResetForTesting(); }
  void TearDown() override { PortPoolResetForTesting(); }

  // Configures one entry and requires the returned count of configured entries to be 1.
  static void Configure(uint8_t poolId, uint8_t subPool, uint8_t* buffer, uint32_t size) {
    PoolConfig c{poolId, subPool, buffer, size};
    ASSERT_EQ(PortPoolConfigure(1, &c), 1);
  }

  // PortPoolCheck both validates the pool and fills the statistics; a failed check is recorded as
  // a test failure, and the statistics are still returned.
  static PoolStats Stats(uint8_t poolId, uint8_t subPool) {
    PoolStats s;
    EXPECT_TRUE(PortPoolCheck(poolId, subPool, &s));
    return s;
  }

  // An empty, intact pool is one free block covering the buffer minus one header; for 256 bytes
  // that is 236 free bytes in one block.
  static void ExpectSingleFreeBlock(uint8_t poolId, uint8_t subPool, uint32_t size) {
    PoolStats s = Stats(poolId, subPool);
    EXPECT_EQ(s.freeBlocks, 1u);
    EXPECT_EQ(s.usedBlocks, 0u);
    EXPECT_EQ(s.largestFree, size - POOL_BLOCK_HEADER);
    EXPECT_EQ(s.totalFree, size - POOL_BLOCK_HEADER);
  }

  // Captures log output, so tests can count the lines PortPoolAlloc, PortPoolFree and
  // PortPoolConfigure write.
  testsupport::LogCapture log_;
};

// Compares all four statistics, so a refused call can be shown to leave the pool exactly as it
// was.
bool SameStats(const PoolStats& a, const PoolStats& b) {
  return a.freeBlocks == b.freeBlocks && a.usedBlocks == b.usedBlocks &&
         a.largestFree == b.largestFree && a.totalFree == b.totalFree;
}

// ---- blocks, sizes, merging, best fit ---------------------------------------------

TEST_F(PoolTest, FreshPoolIsOneFreeBlockTakenWholeAndRestored) {
  // Runs for 32, 64 and 4096 bytes. Taking the whole payload (12, 44 or 4076 bytes) returns the
  // address just past the first header and leaves no room even for 1 byte; freeing it restores the
  // single free block. The buffer is zeroed before configuring, so the 0xCD fill comes from the
  // configuration.
  struct Case {
    uint8_t* buffer;
    uint32_t size;
  };
  for (const Case& c : {Case{g_tiny.data, 32}, Case{g_a.data, 64}, Case{g_big.data, 4096}}) {
    SCOPED_TRACE(c.size);
    PortPoolResetForTesting();
    std::memset(c.buffer, 0, c.size);
    Configure(2, 0, c.buffer, c.size);
    ExpectSingleFreeBlock(2, 0, c.size);

    void* p = PortPoolAlloc(2, 0, c.size - POOL_BLOCK_HEADER);
    ASSERT_EQ(p, c.buffer + POOL_BLOCK_HEADER);
    EXPECT_TRUE(Aligned32(p));
    // A fresh pool is filled with 0xCD; the payload is not cleared.
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    EXPECT_TRUE(std::all_of(bytes, bytes + c.size - POOL_BLOCK_HEADER,
                            [](uint8_t v) { return v == 0xCD; }));
    PoolStats s = Stats(2, 0);
    EXPECT_EQ(s.freeBlocks, 0u);
    EXPECT_EQ(s.usedBlocks, 1u);
    EXPECT_EQ(PortPoolAlloc(2, 0, 1), nullptr);

    EXPECT_EQ(PortPoolFree(2, 0, p), 1);
    ExpectSingleFreeBlock(2, 0, c.size);
  }
}

// A 32-byte pool has one 12-byte payload: any request from 1 to 12 takes all of it, so a second
// request fails, and a 13-byte request needs a 44-byte payload that never fits.
TEST_F(PoolTest, ThirtyTwoBytePoolServesUpToTwelveBytesOnce) {
  Configure(1, 0, g_tiny.data, 32);
  for (uint32_t n = 1; n <= 12; ++n) {
    void* p = PortPoolAlloc(1, 0, n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(PortPoolAlloc(1, 0, 1), nullptr) << n;
    ASSERT_EQ(PortPoolFree(1, 0, p), 1);
  }
  EXPECT_EQ(PortPoolAlloc(1, 0, 13), nullptr);
  ExpectSingleFreeBlock(1, 0, 32);
}

// The payload is request plus header, rounded up to 32, minus the header again: 13 gives 33,
// rounded to 64, so 44; 500 gives 520, rounded to 544, so 524; 1004 gives exactly 1024, so 1004.
TEST_F(PoolTest, RequestTakesSizePlusHeaderRoundedToThirtyTwo) {
  const struct {
    uint32_t request;
    uint32_t payload;
  } cases[] = {{1, 12},  {12, 12},  {13, 44},  {44, 44},    {45, 76},
               {76, 76}, {77, 108}, {500, 524}, {1004, 1004}, {1005, 1036}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(PortPoolPayloadSize(c.request), c.payload);
    PortPoolResetForTesting();
    Configure(5, 0, g_big.data, 4096);
    void* p = PortPoolAlloc(5, 0, c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Aligned32(p));
    // The rest of the pool starts right behind the payload.
    PoolStats s = Stats(5, 0);
    EXPECT_EQ(s.usedBlocks, 1u);
    EXPECT_EQ(s.freeBlocks, 1u);
    // For a 1-byte request the tail keeps 4096 - 20 - 32 = 4044 free bytes.
    EXPECT_EQ(s.totalFree, 4096 - POOL_BLOCK_HEADER - (c.payload + POOL_BLOCK_HEADER));
    EXPECT_EQ(PortPoolAlloc(5, 0, 1), static_cast<uint8_t*>(p) + c.payload + POOL_BLOCK_HEADER);
  }
}

// All six orders of freeing a 108-, a 12- and a 300-byte payload are tried, so each block is freed
// once with no free neighbour, once with one, and once with two.
TEST_F(PoolTest, FreeingThreeBlocksInAnyOrderMergesBackToOne) {
  const int orders[][3] = {{1, 0, 2}, {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    PortPoolResetForTesting();
    Configure(4, 0, g_big.data, 4096);
    void* blocks[3] = {PortPoolAlloc(4, 0, 100), PortPoolAlloc(4, 0, 10),
                       PortPoolAlloc(4, 0, 300)};
    for (int i : order) {
      ASSERT_EQ(PortPoolFree(4, 0, blocks[i]), 1);
      // The statistics are discarded; the call runs the pool check after every single free.
      Stats(4, 0);
    }
    ExpectSingleFreeBlock(4, 0, 4096);
  }
}

// A 256-byte pool holds eight 32-byte blocks. Freeing the odd ones first leaves four free blocks
// with used blocks between them; each even block freed afterwards then merges with the free blocks
// on its sides.
TEST_F(PoolTest, FreeingFullPoolMergesThroughEveryBlock) {
  Configure(4, 0, g_c.data, 256);
  std::vector<void*> blocks;
  while (void* p = PortPoolAlloc(4, 0, 1)) {
    blocks.push_back(p);
  }
  ASSERT_EQ(blocks.size(), 8u);
  // Odd blocks first (no merge possible), then even ones (both neighbours).
  for (size_t i = 1; i < blocks.size(); i += 2) {
    ASSERT_EQ(PortPoolFree(4, 0, blocks[i]), 1);
  }
  EXPECT_EQ(Stats(4, 0).freeBlocks, 4u);
  for (size_t i = 0; i < blocks.size(); i += 2) {
    ASSERT_EQ(PortPoolFree(4, 0, blocks[i]), 1);
  }
  ExpectSingleFreeBlock(4, 0, 256);
}

// The payloads 44, 76 and 108 have footprints 64, 96 and 128, and each is followed by a 1-byte
// allocation that keeps it from merging with the next free block.
TEST_F(PoolTest, BestFitTakesSmallestBlockWholeOrSplitsIt) {
  Configure(3, 0, g_big.data, 4096);
  // Free blocks of 44, 76 and 108 bytes held apart by allocated separators.
  uint8_t* b44 = static_cast<uint8_t*>(PortPoolAlloc(3, 0, 44));
  PortPoolAlloc(3, 0, 1);
  uint8_t* b76 = static_cast<uint8_t*>(PortPoolAlloc(3, 0, 76));
  PortPoolAlloc(3, 0, 1);
  uint8_t* b108 = static_cast<uint8_t*>(PortPoolAlloc(3, 0, 108));
  PortPoolAlloc(3, 0, 1);
  // Freed largest first so that the tree order differs from the address order.
  ASSERT_EQ(PortPoolFree(3, 0, b108), 1);
  ASSERT_EQ(PortPoolFree(3, 0, b44), 1);
  ASSERT_EQ(PortPoolFree(3, 0, b76), 1);
  ASSERT_EQ(Stats(3, 0).freeBlocks, 4u);  // and the tail

  // A 40-byte request needs 44 and a 50-byte request needs 76, so each exactly fits a freed block,
  // which is taken whole; that leaves the 108 block and the tail.
  EXPECT_EQ(PortPoolAlloc(3, 0, 40), b44);
  EXPECT_EQ(PortPoolAlloc(3, 0, 50), b76);
  EXPECT_EQ(Stats(3, 0).freeBlocks, 2u);
  // A 13-byte request needs 44, so the 108 block is split: 64 bytes are used, and the 64-byte rest
  // becomes a free block with a 44-byte payload.
  EXPECT_EQ(PortPoolAlloc(3, 0, 13), b108);
  std::vector<Block> blocks = Walk(g_big.data, 4096);
  // Turns the payload pointer into its header's offset from the buffer start, which is how Walk
  // reports blocks.
  const uint32_t at = static_cast<uint32_t>(b108 - g_big.data) - POOL_BLOCK_HEADER;
  auto it = std::find_if(blocks.begin(), blocks.end(),
                         [at](const Block& b) { return b.offset == at; });
  ASSERT_NE(it, blocks.end());
  ASSERT_NE(it + 1, blocks.end());
  EXPECT_TRUE(it->used);
  EXPECT_EQ(it->size, 44u);
  EXPECT_FALSE((it + 1)->used);
  EXPECT_EQ((it + 1)->size, 44u);
  // The split-off rest is the best fit for the next small request.
  EXPECT_EQ(PortPoolAlloc(3, 0, 44), b108 + 64);
}

// Both freed blocks have the same 44-byte payload, and the 1-byte separators keep them from
// merging; the one freed first (second) is handed out first.
TEST_F(PoolTest, AmongEqualBlocksTheEarlierFreedIsTaken) {
  Configure(3, 0, g_big.data, 4096);
  void* first = PortPoolAlloc(3, 0, 40);
  PortPoolAlloc(3, 0, 1);
  void* second = PortPoolAlloc(3, 0, 40);
  PortPoolAlloc(3, 0, 1);
  ASSERT_EQ(PortPoolFree(3, 0, second), 1);
  ASSERT_EQ(PortPoolFree(3, 0, first), 1);
  EXPECT_EQ(PortPoolAlloc(3, 0, 40), second);
  EXPECT_EQ(PortPoolAlloc(3, 0, 40), first);
}

// The 100-byte block takes 128 bytes of the 256-byte pool, which leaves a 108-byte payload free.
TEST_F(PoolTest, AllocationRefusalsLeaveThePoolAsItWas) {
  Configure(2, 0, g_a.data, 256);
  void* p = PortPoolAlloc(2, 0, 100);
  ASSERT_NE(p, nullptr);
  const PoolStats before = Stats(2, 0);
  const struct {
    uint8_t poolId;
    uint8_t subPool;
    uint32_t size;
  } cases[] = {
      {2, 0, 0},           {2, 0, 237},        {2, 0, 0xFFFFFFFFu}, {2, 0, 0xFFFFFFE0u},
      {2, 1, 8},           {0, 0, 8},          {9, 0, 8},           {4, 0, 8},
      {6, 2, 8},           {7, 10, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << unsigned{c.poolId} << "/" << unsigned{c.subPool} << " "
                                    << c.size);
    EXPECT_EQ(PortPoolAlloc(c.poolId, c.subPool, c.size), nullptr);
    EXPECT_TRUE(SameStats(Stats(2, 0), before));
  }
  EXPECT_EQ(PortPoolFree(4, 0, p), 0);  // never configured
  EXPECT_EQ(PortPoolFree(2, 0, p), 1);
}

// A zero-size buffer is accepted as a pool with no blocks, so its statistics are all zero and it
// serves nothing; the pair still counts as configured, so configuring it again is refused even
// with a real buffer.
TEST_F(PoolTest, ZeroSizePoolHandsOutNothing) {
  Configure(6, 1, g_a.data, 0);
  EXPECT_EQ(PortPoolAlloc(6, 1, 1), nullptr);
  PoolStats s;
  EXPECT_TRUE(PortPoolCheck(6, 1, &s));
  EXPECT_TRUE(SameStats(s, PoolStats{}));
  EXPECT_EQ(PortPoolFree(6, 1, g_a.data + POOL_BLOCK_HEADER), 0);
  PoolConfig again{6, 1, g_b.data, 256};
  EXPECT_EQ(PortPoolConfigure(1, &again), 0);
}

// Taking 236 bytes uses the whole 256-byte pool. Five refusals in a row write one log line, and
// after the pool has served a request again the next run of refusals is logged once more.
TEST_F(PoolTest, ExhaustionIsLoggedWhenItStarts) {
  Configure(8, 0, g_a.data, 256);
  void* p = PortPoolAlloc(8, 0, 236);
  ASSERT_NE(p, nullptr);
  log_.Clear();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(PortPoolAlloc(8, 0, 1), nullptr);
  }
  EXPECT_EQ(log_.CountContaining("PortPoolAlloc"), 1u);
  ASSERT_EQ(PortPoolFree(8, 0, p), 1);
  p = PortPoolAlloc(8, 0, 236);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(PortPoolAlloc(8, 0, 1), nullptr);
  }
  EXPECT_EQ(log_.CountContaining("PortPoolAlloc"), 2u);
}

// ---- configuration ---------------------------------------------------------------------

TEST_F(PoolTest, EveryPairCanBeConfiguredInOneTable) {
  // Pools 1 to 8 have 18 pairs in all: pool 6 has two sub-pools, pool 7 has ten and the rest one.
  // Each pair gets its own 64-byte slice of g_big, so every slice keeps g_big's alignment of 12
  // modulo 32 and none overlaps another.
  const struct {
    uint8_t poolId;
    uint8_t subPools;
  } kinds[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 10}, {8, 1}};
  std::vector<PoolConfig> table;
  for (const auto& k : kinds) {
    for (uint8_t sub = 0; sub < k.subPools; ++sub) {
      table.push_back(PoolConfig{k.poolId, sub,
                                 g_big.data + 64 * table.size(), 64});
    }
  }
  ASSERT_EQ(table.size(), 18u);
  ASSERT_EQ(PortPoolConfigure(18, table.data()), 18);
  for (const PoolConfig& e : table) {
    SCOPED_TRACE(testing::Message() << unsigned{e.poolId} << "/" << unsigned{e.subPool});
    ExpectSingleFreeBlock(e.poolId, e.subPool, 64);
    // A 64-byte pool has a 44-byte payload, so asking for 44 takes the whole block.
    EXPECT_EQ(PortPoolAlloc(e.poolId, e.subPool, 44), e.buffer + POOL_BLOCK_HEADER);
  }
}

// Each case puts one bad entry at each of the three places in an otherwise good table. The call
// must configure nothing, log exactly one PortPoolConfigure line naming the bad entry's index, and
// leave the already configured pool 8 unchanged. The bad sizes 48 and 20 are not multiples of 32,
// and the bad buffers sit at 13, 0 and 28 modulo 32 instead of 12.
TEST_F(PoolTest, OneBadEntryConfiguresNothing) {
  const struct {
    const char* what;
    PoolConfig entry;
    // g_a + 96 spans bytes 96 to 160, which reaches into both good 128-byte entries; wherever it
    // stands, the first entry of a clashing pair is entry 0, so index 0 is the one named.
    bool namedFirst = false;  // an overlap is reported at the first entry of the pair
  } cases[] = {
      {"pool 0", {0, 0, g_b.data, 64}},
      {"pool 9", {9, 0, g_b.data, 64}},
      {"pool 1 sub-pool 1", {1, 1, g_b.data, 64}},
      {"pool 6 sub-pool 2", {6, 2, g_b.data, 64}},
      {"pool 7 sub-pool 10", {7, 10, g_b.data, 64}},
      {"null buffer", {4, 0, nullptr, 64}},
      {"size 48", {4, 0, g_b.data, 48}},
      {"size 20", {4, 0, g_b.data, 20}},
      {"buffer at 13 mod 32", {4, 0, g_b.data + 1, 64}},
      {"buffer at 0 mod 32", {4, 0, g_b.data + 20, 64}},
      {"buffer at 28 mod 32", {4, 0, g_b.data + 16, 64}},
      {"already configured", {8, 0, g_b.data, 64}},
      {"overlaps a configured pool", {4, 0, g_c.data + 64, 64}},
      {"overlaps another entry", {4, 0, g_a.data + 96, 64}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortPoolResetForTesting();
    Configure(8, 0, g_c.data, 256);
    void* kept = PortPoolAlloc(8, 0, 10);
    const PoolStats before = Stats(8, 0);
    std::memset(g_a.data, 0, sizeof g_a.data);
    std::memset(g_b.data, 0, sizeof g_b.data);
    for (int at = 0; at < 3; ++at) {
      // The overlapping entry overlaps a good one wherever it stands.
      PoolConfig table[3] = {{2, 0, g_a.data, 128}, {3, 0, g_a.data + 128, 128},
                             {5, 0, g_a.data + 128, 0}};
      table[at] = c.entry;
      log_.Clear();
      EXPECT_EQ(PortPoolConfigure(3, table), 0) << "bad entry at " << at;
      EXPECT_EQ(log_.CountContaining("PortPoolConfigure"), 1u) << "bad entry at " << at;
      const int named = c.namedFirst ? 0 : at;
      EXPECT_EQ(log_.CountContaining("PortPoolConfigure: entry " + std::to_string(named)), 1u)
          << "bad entry at " << at;
    }
    for (uint8_t id : {uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{5}}) {
      EXPECT_FALSE(PortPoolCheck(id, 0, nullptr)) << unsigned{id};
      EXPECT_EQ(PortPoolAlloc(id, 0, 1), nullptr) << unsigned{id};
    }
    EXPECT_EQ(g_a.data[0], 0);  // not formatted
    EXPECT_EQ(g_b.data[0], 0);
    EXPECT_TRUE(SameStats(Stats(8, 0), before));
    EXPECT_EQ(PortPoolFree(8, 0, kept), 1);
  }
  // A count of zero configures nothing, with or without a table.
  EXPECT_EQ(PortPoolConfigure(0, nullptr), 0);
  PoolConfig good{2, 0, g_a.data, 64};
  EXPECT_EQ(PortPoolConfigure(0, &good), 0);
  EXPECT_FALSE(PortPoolCheck(2, 0, nullptr));
}

// Both entries name pair 2/0, so the pool is built on the second, 128-byte buffer, with a 108-byte
// payload.
TEST_F(PoolTest, LaterEntryForTheSamePairWins) {
  PoolConfig table[2] = {{2, 0, g_a.data, 64}, {2, 0, g_b.data, 128}};
  ASSERT_EQ(PortPoolConfigure(2, table), 2);
  ExpectSingleFreeBlock(2, 0, 128);
  EXPECT_EQ(PortPoolAlloc(2, 0, 108), g_b.data + POOL_BLOCK_HEADER);
  // The overridden buffer is not the pool's: freeing into it is refused.
  EXPECT_EQ(PortPoolFree(2, 0, g_a.data + POOL_BLOCK_HEADER), 0);
}

// A second configuration call is refused as a whole, even for a new pair such as 2/0, and pool 5
// keeps its blocks and the bytes written into them.
TEST_F(PoolTest, SecondConfigurationIsRefusedAndPoolsKeepTheirState) {
  Configure(5, 0, g_a.data, 256);
  uint8_t* p = static_cast<uint8_t*>(PortPoolAlloc(5, 0, 40));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x5A, 40);
  const PoolStats before = Stats(5, 0);

  PoolConfig same{5, 0, g_a.data, 256};
  EXPECT_EQ(PortPoolConfigure(1, &same), 0);
  PoolConfig mixed[2] = {{2, 0, g_b.data, 256}, {5, 0, g_c.data, 256}};
  EXPECT_EQ(PortPoolConfigure(2, mixed), 0);

  EXPECT_FALSE(PortPoolCheck(2, 0, nullptr));
  EXPECT_TRUE(SameStats(Stats(5, 0), before));
  EXPECT_TRUE(std::all_of(p, p + 40, [](uint8_t v) { return v == 0x5A; }));
  EXPECT_EQ(PortPoolFree(5, 0, p), 1);
  ExpectSingleFreeBlock(5, 0, 256);
}

// After a reset the pair is unknown again and can be configured afresh.
TEST_F(PoolTest, ResetForgetsConfigurations) {
  Configure(7, 9, g_a.data, 256);
  ASSERT_NE(PortPoolAlloc(7, 9, 10), nullptr);
  PortPoolResetForTesting();
  EXPECT_FALSE(PortPoolCheck(7, 9, nullptr));
  EXPECT_EQ(PortPoolAlloc(7, 9, 10), nullptr);
  Configure(7, 9, g_a.data, 256);
  ExpectSingleFreeBlock(7, 9, 256);
}

// ---- freeing what is not an allocated block ---------------------------------------------

TEST_F(PoolTest, FreeRefusesPointersThatAreNotAllocatedBlocks) {
  // Every refused free writes one PortPoolFree line containing the pointer, and leaves both pools'
  // statistics unchanged; afterwards the real blocks still free and merge back to one block per
  // pool.
  Configure(2, 0, g_big.data, 4096);
  Configure(3, 0, g_a.data, 256);
  uint8_t* big = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 200));  // payload 236
  uint8_t* loose = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
  uint8_t* keep = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
  uint8_t* last = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
  uint8_t* merged = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
  uint8_t* foreign = static_cast<uint8_t*>(PortPoolAlloc(3, 0, 40));
  ASSERT_EQ(PortPoolFree(2, 0, loose), 1);   // stays a free block of its own
  ASSERT_EQ(PortPoolFree(2, 0, merged), 1);  // absorbed by the free tail
  ASSERT_EQ(big, g_big.data + POOL_BLOCK_HEADER);

  // Headers forged inside a payload. One is marked used and reaches the buffer's
  // end but its back link does not lead to it; two chained ones link to each other
  // but the real block behind them does not link back.
  const auto forge = [big](uint32_t offset, uint32_t size, uint32_t previous) {
    // Only the used byte is set to 1, and the remaining header bytes start as zero.
    uint8_t header[20] = {1};
    std::memcpy(header + kSizeAt, &size, 4);
    std::memcpy(header + kPreviousAt, &previous, 4);
    std::memcpy(big - POOL_BLOCK_HEADER + offset, header, sizeof header);
    return big + offset;
  };
  // 32 + 20 + 4044 = 4096, so the forged block ends exactly at the buffer end.
  uint8_t* forged = forge(32, 4096 - 32 - POOL_BLOCK_HEADER, 0);
  forge(96, 12, 0);
  // Its previous link, 96, leads to the block forged at 96, whose 12-byte payload ends at 96 + 20
  // + 12 = 128, where this one starts.
  uint8_t* forgedPair = forge(128, 256 - 128 - POOL_BLOCK_HEADER, 96);
  int onStack = 0;

  const struct {
    const char* what;
    uint8_t poolId;
    void* pointer;
  } cases[] = {
      {"null", 2, nullptr},
      {"inside a payload, at a block stride", 2, big + 192},
      {"inside a payload", 2, big + 1},
      {"a block header", 2, big - POOL_BLOCK_HEADER},
      {"already freed", 2, loose},
      {"already freed and merged", 2, merged},
      {"forged header", 2, forged},
      {"forged pair of headers", 2, forgedPair},
      {"another pool's block", 2, foreign},
      {"this pool's block named as another pool", 3, keep},
      {"unconfigured pool", 4, keep},
      {"no such pool", 9, keep},
      {"stack address", 2, &onStack},
      {"buffer end", 2, g_big.data + 4096},
  };
  const PoolStats before2 = Stats(2, 0);
  const PoolStats before3 = Stats(3, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    EXPECT_EQ(PortPoolFree(c.poolId, 0, c.pointer), 0);
    EXPECT_EQ(log_.CountContaining("PortPoolFree"), 1u);
    EXPECT_EQ(log_.CountContaining(PointerText(c.pointer)), 1u);
    EXPECT_TRUE(SameStats(Stats(2, 0), before2));
    EXPECT_TRUE(SameStats(Stats(3, 0), before3));
  }

  // loose and merged were freed earlier, so freeing these three returns every block of pool 2.
  for (uint8_t* p : {keep, big, last}) {
    EXPECT_EQ(PortPoolFree(2, 0, p), 1);
  }
  ExpectSingleFreeBlock(2, 0, 4096);
  EXPECT_EQ(PortPoolFree(3, 0, foreign), 1);
  ExpectSingleFreeBlock(3, 0, 256);
}

// ---- the check finds damage ---------------------------------------------------------------

TEST_F(PoolTest, CheckFindsDamagedPools) {
  // Layout: a used, b free, c used, t the free tail (the tree root, b its left child).
  struct Write {
    // Names the header to change: a, b and c are the three 40-byte blocks at offsets 0, 64 and
    // 128, and t is the tail at 192.
    char block = 0;
    uint32_t field = 0;  // header offset; 0 = the used byte
    char target = 0;     // the value is that block's offset, or else 'literal'
    uint32_t literal = 0;
  };
  const struct {
    const char* what;
    std::vector<Write> writes;
  } cases[] = {
      {"used byte neither 0 nor 1", {{'a', 0, 0, 2}}},
      {"free block marked used", {{'b', 0, 0, 1}}},
      {"size breaks the tiling", {{'a', kSizeAt, 0, 44 + 32}}},
      {"footprint not a multiple of 32", {{'c', kSizeAt, 0, 50}}},
      {"size beyond the buffer", {{'t', kSizeAt, 0, 8192}}},
      {"back link wrong", {{'c', kPreviousAt, 'a', 0}}},
      {"used block in the tree", {{'b', kLeftAt, 'a', 0}}},
      {"tree cycle", {{'b', kRightAt, 't', 0}}},
      {"free block missing from the tree", {{'t', kLeftAt, 0, 0xFFFFFFFFu}}},
      {"smaller block right of a larger one",
       {{'t', kLeftAt, 0, 0xFFFFFFFFu}, {'t', kRightAt, 'b', 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortPoolResetForTesting();
    Configure(2, 0, g_big.data, 4096);
    uint8_t* a = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
    uint8_t* b = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
    uint8_t* cc = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
    ASSERT_EQ(PortPoolFree(2, 0, b), 1);
    ASSERT_TRUE(PortPoolCheck(2, 0, nullptr));
    const std::map<char, uint8_t*> headers = {{'a', a - POOL_BLOCK_HEADER},
                                              {'b', b - POOL_BLOCK_HEADER},
                                              {'c', cc - POOL_BLOCK_HEADER},
                                              {'t', cc + 44}};
    for (const Write& w : c.writes) {
      uint8_t* h = headers.at(w.block);
      // Links hold header offsets from the buffer start, so a target block is written as its
      // offset.
      const uint32_t value =
          w.target != 0 ? static_cast<uint32_t>(headers.at(w.target) - g_big.data) : w.literal;
      if (w.field == 0) {
        RawPutU8(h, static_cast<uint8_t>(value));
      } else {
        RawPutU32(h + w.field, value);
      }
    }
    EXPECT_FALSE(PortPoolCheck(2, 0, nullptr));
  }
}

// ---- sanitizer ----------------------------------------------------------------------------

#if GUI_ASAN
TEST_F(PoolTest, SanitizerSeesHeadersAndFreePayloads) {
  // Configuring poisons the buffer. Allocation unpoisons exactly the payload and leaves every
  // header and free payload poisoned, and freeing poisons the payload again. A reset unpoisons the
  // whole buffer.
  Configure(2, 0, g_big.data, 4096);
  EXPECT_NE(__asan_region_is_poisoned(g_big.data, 4096), nullptr);
  uint8_t* p = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
  uint8_t* q = static_cast<uint8_t*>(PortPoolAlloc(2, 0, 40));
  EXPECT_EQ(__asan_region_is_poisoned(p, 44), nullptr);
  EXPECT_TRUE(__asan_address_is_poisoned(p + 44));       // next header
  EXPECT_TRUE(__asan_address_is_poisoned(p - 1));        // own header
  // q's payload ends at q + 44, and the next 20 bytes are the tail's header, so q + 64 is the
  // tail's first payload byte.
  EXPECT_TRUE(__asan_address_is_poisoned(q + 44 + 20));  // free tail
  ASSERT_EQ(PortPoolFree(2, 0, p), 1);
  EXPECT_TRUE(__asan_address_is_poisoned(p));
  EXPECT_EQ(__asan_region_is_poisoned(q, 44), nullptr);
  // The write lands on the header just past q's payload, so AddressSanitizer ends the child
  // process with a use-after-poison report.
  EXPECT_DEATH(
      {
        volatile uint8_t* v = q;
        v[44] = 1;
      },
      "use-after-poison");
  PortPoolResetForTesting();
  EXPECT_EQ(__asan_region_is_poisoned(g_big.data, 4096), nullptr);
}
#endif

// ---- soak ---------------------------------------------------------------------------------

TEST_F(PoolTest, RandomAllocFreeKeepsInvariantsAndBestFit) {
  // Runs 3000 seeded steps on pair 7/3, allocating with about 55 percent odds, and always
  // allocating when nothing is live. Each allocation is checked against a best fit worked out from
  // Walk, and each payload is filled with a tag that is compared before it is freed. After every
  // step the pool must pass its check and account for every byte of the buffer.
  constexpr uint32_t kSize = sizeof g_soak.data;
  Configure(7, 3, g_soak.data, kSize);
  struct Live {
    uint32_t request = 0;
    uint8_t tag = 0;
  };
  std::map<uint8_t*, Live> live;
  std::mt19937 random(20240611u);
  size_t refusals = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const bool alloc = live.empty() || random() % 100 < 55;
    if (alloc) {
      const uint32_t request =
          1 + static_cast<uint32_t>(random() % (random() % 8 == 0 ? 2000 : 200));
      // The expected payload, which the chosen block must have after the allocation.
      const uint32_t need = PortPoolPayloadSize(request);
      // The smallest free block that fits, from the blocks themselves.
      uint32_t bestSize = 0xFFFFFFFFu;
      for (const Block& b : Walk(g_soak.data, kSize)) {
        if (!b.used && b.size >= need) bestSize = std::min(bestSize, b.size);
      }
      uint8_t* p = static_cast<uint8_t*>(PortPoolAlloc(7, 3, request));
      if (bestSize == 0xFFFFFFFFu) {
        ASSERT_EQ(p, nullptr);
        ++refusals;
      } else {
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(Aligned32(p));
        const uint32_t at = static_cast<uint32_t>(p - g_soak.data) - POOL_BLOCK_HEADER;
        const std::vector<Block> after = Walk(g_soak.data, kSize);
        auto it = std::find_if(after.begin(), after.end(),
                               [at](const Block& b) { return b.offset == at; });
        ASSERT_NE(it, after.end());
        ASSERT_TRUE(it->used);
        ASSERT_EQ(it->size, need);
        // Taken from a best-fitting block: whole, or split with the rest behind it.
        const uint32_t taken =
            it->size + ((it + 1 != after.end() && !(it + 1)->used && bestSize != need)
                            ? (it + 1)->size + POOL_BLOCK_HEADER
                            : 0);
        ASSERT_EQ(taken, bestSize);
        // The tag wraps at 256, so for example step 300 writes 44; matching tags in two blocks do
        // not matter, because each block is compared only with its own tag.
        const uint8_t tag = static_cast<uint8_t>(step);
        std::memset(p, tag, request);
        live[p] = Live{request, tag};
      }
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      const Live& l = it->second;
      ASSERT_TRUE(std::all_of(it->first, it->first + l.request,
                              [&l](uint8_t v) { return v == l.tag; }));
      ASSERT_EQ(PortPoolFree(7, 3, it->first), 1);
      live.erase(it);
    }

    PoolStats s;
    ASSERT_TRUE(PortPoolCheck(7, 3, &s));
    ASSERT_EQ(s.usedBlocks, live.size());
    uint64_t usedBytes = 0;
    for (const auto& [p, l] : live) {
      usedBytes += PortPoolPayloadSize(l.request) + POOL_BLOCK_HEADER;
#if GUI_ASAN
      ASSERT_EQ(__asan_region_is_poisoned(p, PortPoolPayloadSize(l.request)), nullptr);
#endif
    }
    // Every byte is either in a used footprint, a free payload or a free header; for example, one
    // live 1-byte block leaves a single free block, and 32 + 16332 + 20 = 16384.
    ASSERT_EQ(usedBytes + s.totalFree + uint64_t{s.freeBlocks} * POOL_BLOCK_HEADER, kSize);
    // Freeing merges: no two free blocks are neighbours.
    const std::vector<Block> blocks = Walk(g_soak.data, kSize);
    for (size_t i = 1; i < blocks.size(); ++i) {
      ASSERT_FALSE(!blocks[i - 1].used && !blocks[i].used) << blocks[i].offset;
    }
  }
  // Requests of up to 2000 bytes are included, so a run that never ran out would leave the refusal
  // path untried.
  EXPECT_GT(refusals, 0u);  // the run reached exhaustion
  for (const auto& [p, l] : live) {
    ASSERT_EQ(PortPoolFree(7, 3, p), 1);
  }
  ExpectSingleFreeBlock(7, 3, kSize);
}

// ---- fill on first use, trimming -------------------------------------------------------

PoolBuffer<65536> g_pages;  // sixteen pages and more, so that a trim has whole pages

// Pool memory is not cleared: a larger block over a returned one reads the bytes left
// there, and the bytes never handed out before read 0xCD.
TEST_F(PoolTest, ALargerBlockOverAReturnedOneReadsItsBytesThenTheFreshFill) {
  // The buffer is set to 0x77 before configuring, so the 0xCD seen afterwards comes from the
  // pool's fill.
  std::memset(g_pages.data, 0x77, sizeof g_pages.data);
  Configure(3, 0, g_pages.data, 65536);
  auto* first = static_cast<uint8_t*>(PortPoolAlloc(3, 0, 1000));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(std::all_of(first, first + 1000, [](uint8_t v) { return v == 0xCD; }));
  std::memset(first, 0x5A, 1000);
  ASSERT_EQ(PortPoolFree(3, 0, first), 1);
  auto* larger = static_cast<uint8_t*>(PortPoolAlloc(3, 0, 3000));
  // The freed block merged with the tail into the only free block, so the larger request starts at
  // the same address.
  ASSERT_EQ(larger, first);
  EXPECT_TRUE(std::all_of(larger, larger + 1000, [](uint8_t v) { return v == 0x5A; }));
  // Past the first payload and the header that followed it, nothing was handed out.
  const uint32_t unused = PortPoolPayloadSize(1000) + POOL_BLOCK_HEADER;
  EXPECT_TRUE(std::all_of(larger + unused, larger + 3000, [](uint8_t v) { return v == 0xCD; }));
}

// A trim hands the pages of a pool's free last block back: what is taken from there
// afterwards reads as a fresh pool's, every other block keeps its bytes, and the pool
// hands out the same blocks as without the trim.
TEST_F(PoolTest, ATrimLeavesTheBlocksAndMakesTheFreeTailReadFresh) {
  // Each case runs twice, without and with PortPoolTrim. The trimmed run must keep the statistics
  // and every kept block's bytes, and its probes must return the same addresses as the untrimmed
  // run. Each probe's bytes must read the value the case gives.
  constexpr uint32_t kRest = 0;  // all the pool has left
  struct Probe {
    uint32_t size;
    uint8_t reads;  // every byte of the probe reads this after the trim
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> sizes;  // block i is written with 0x10 + i
    std::vector<size_t> freed;
    std::vector<Probe> probes;  // taken in order after the trim
  };
  // In the whole-pool case the untrimmed probe would read 0x10, but after the trim it reads 0xCD.
  // When the last block is kept, the probe reuses block 0 and reads its 0x10. When block 2 merges
  // with the tail, the second probe lands in that tail and reads 0xCD, while the first reuses
  // block 0.
  const Case cases[] = {
      {"the whole pool returned", {60000}, {0}, {{60000, 0xCD}}},
      {"a block in front kept", {100, 40000}, {1}, {{40000, 0xCD}}},
      {"the last block kept", {30000, 100, kRest}, {0}, {{30000, 0x10}}},
      {"a returned block before the tail",
       {30000, 100, 20000},
       {0, 2},
       {{30000, 0x10}, {30000, 0xCD}}},
      {"never used past the first block", {}, {}, {{1000, 0xCD}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t*> probesWithout;
    for (bool trim : {false, true}) {
      SCOPED_TRACE(trim ? "trimmed" : "not trimmed");
      PortPoolResetForTesting();
      Configure(3, 0, g_pages.data, 65536);
      std::vector<uint8_t*> blocks;
      std::vector<uint32_t> sizes;
      for (size_t i = 0; i < c.sizes.size(); ++i) {
        // kRest turns into the pool's current largest free payload, so that block takes all that
        // is left and the last block is in use.
        const uint32_t size = c.sizes[i] == kRest ? Stats(3, 0).largestFree : c.sizes[i];
        blocks.push_back(static_cast<uint8_t*>(PortPoolAlloc(3, 0, size)));
        ASSERT_NE(blocks.back(), nullptr) << i;
        std::memset(blocks.back(), 0x10 + static_cast<int>(i), size);
        sizes.push_back(size);
      }
      for (size_t i : c.freed) {
        ASSERT_EQ(PortPoolFree(3, 0, blocks[i]), 1);
        blocks[i] = nullptr;
      }
      const PoolStats before = Stats(3, 0);
      if (trim) {
        PortPoolTrim();
      }
      // Trimming changes none of the pool's statistics.
      EXPECT_TRUE(SameStats(Stats(3, 0), before));
      for (size_t i = 0; i < blocks.size(); ++i) {
        const auto value = static_cast<uint8_t>(0x10 + i);
        EXPECT_TRUE(blocks[i] == nullptr || std::all_of(blocks[i], blocks[i] + sizes[i],
                                                        [value](uint8_t v) { return v == value; }))
            << "kept block " << i;
      }
      for (size_t k = 0; k < c.probes.size(); ++k) {
        auto* p = static_cast<uint8_t*>(PortPoolAlloc(3, 0, c.probes[k].size));
        ASSERT_NE(p, nullptr) << k;
        if (!trim) {
          probesWithout.push_back(p);
          continue;
        }
        // The trim must not change which block a request gets.
        EXPECT_EQ(p, probesWithout[k]) << "probe " << k;
        const uint8_t reads = c.probes[k].reads;
        EXPECT_TRUE(std::all_of(p, p + c.probes[k].size, [reads](uint8_t v) { return v == reads; }))
            << "probe " << k;
      }
      // The pool must still pass its check after the trim and the probes.
      EXPECT_TRUE(PortPoolCheck(3, 0, nullptr));
    }
  }
}

}  // namespace
