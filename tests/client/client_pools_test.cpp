// guiclient's pools: the table the port receives, and heap blocks that only pool memory
// points to are not leaks to the leak check at exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/client_pools.h"
#include "engine/port/port_pool.h"
#include "host/shell_pools.h"

namespace {

struct Expected {
  uint8_t id;
  uint8_t sub;
  uint32_t payloadBytes;  // the pool's documented size times the scale, less one header
};

class ClientPools : public ::testing::Test {
 protected:
  void SetUp() override { PortPoolResetForTesting(); }
  void TearDown() override { PortPoolResetForTesting(); }
};

TEST_F(ClientPools, EighteenPoolsOfTheDocumentedSizesEachAlignedAndApart) {
  ASSERT_EQ(ClientConfigurePools(), 18);
  const uint32_t big = 2327104 * kPoolScale - POOL_BLOCK_HEADER;
  const Expected table[] = {
      {1, 0, 32768 * kPoolScale - POOL_BLOCK_HEADER},
      {2, 0, 32768 * kPoolScale - POOL_BLOCK_HEADER},
      {3, 0, 32768 * kPoolScale - POOL_BLOCK_HEADER},
      {4, 0, 32768 * kPoolScale - POOL_BLOCK_HEADER},
      {5, 0, 233216 * kPoolScale - POOL_BLOCK_HEADER},
      {6, 0, big}, {6, 1, big}, {7, 0, big}, {7, 1, big}, {7, 2, big}, {7, 3, big},
      {7, 4, big}, {7, 5, big}, {7, 6, big}, {7, 7, big}, {7, 8, big}, {7, 9, big},
      {8, 0, 25598176 * kPoolScale - POOL_BLOCK_HEADER},
  };
  uintptr_t previousEnd = 0;
  for (const Expected& e : table) {
    SCOPED_TRACE(testing::Message() << "pool " << int{e.id} << "/" << int{e.sub});
    PoolStats stats;
    ASSERT_TRUE(PortPoolCheck(e.id, e.sub, &stats));
    EXPECT_EQ(stats.largestFree, e.payloadBytes);
    EXPECT_EQ(stats.freeBlocks, 1u);
    // The whole pool in one block: its payload is 32-byte aligned, and written to its
    // last byte it stays clear of the next pool.
    auto* p = static_cast<uint8_t*>(PortPoolAlloc(e.id, e.sub, e.payloadBytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    EXPECT_GT(reinterpret_cast<uintptr_t>(p), previousEnd);
    p[0] = 1;
    p[e.payloadBytes - 1] = 2;
    previousEnd = reinterpret_cast<uintptr_t>(p) + e.payloadBytes;
  }
  // A second configuration is refused and leaves the first as it was.
  EXPECT_EQ(ClientConfigurePools(), 0);
  EXPECT_TRUE(PortPoolCheck(8, 0, nullptr));
}

// Keeps the only pointer to a heap block inside pool 8 and ends the process.
[[noreturn]] __attribute__((noinline)) void ExitWithAHeapBlockOnlyInAPool() {
  if (ClientConfigurePools() != 18) std::_Exit(3);
  void** slot = static_cast<void**>(PortPoolAlloc(8, 0, 4096));
  if (slot == nullptr) std::_Exit(4);
  slot[100] = std::malloc(64);
  std::memset(slot[100], 7, 64);
  std::exit(0);
}

TEST_F(ClientPools, AHeapBlockThatOnlyPoolMemoryPointsToIsNoLeak) {
  // A process of its own, started afresh: nothing else of this program lives in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithAHeapBlockOnlyInAPool(), testing::ExitedWithCode(0), "");
}

}  // namespace
