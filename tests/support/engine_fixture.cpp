/*
 * Backs EngineFixture with a fixed table of eight (pool, sub-pool) pairs, each paired by index
 * with a static buffer and a configured size. Configure hands the whole table to the pool layer on
 * every SetUp and again whenever ShrinkPool changes a size, refilling each buffer with 0xCD each
 * time. TearDown destroys the application and the variable table before resetting the pools they
 * live in. The static queries read the same table, so PoolHolds judges an address against the size
 * configured now, not against the buffer's full capacity.
 */
#include "tests/support/engine_fixture.h"

#include <cstring>
#include <vector>

#include "engine/objects/variable_table.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"

namespace testsupport {

namespace {

struct Pool {
  uint8_t id;
  uint8_t sub;
};
// The index of a pair here is also its index in s_buffers and s_sizes.
constexpr Pool kPools[] = {{1, 0}, {5, 0}, {6, 0}, {6, 1}, {7, 0}, {7, 1}, {7, 2}, {8, 0}};
constexpr size_t kPoolCount = sizeof(kPools) / sizeof(kPools[0]);

// Each buffer has room for kEnginePoolSize bytes; s_sizes says how much of it the pool layer is
// given.
PoolBuffer<kEnginePoolSize> s_buffers[kPoolCount];
uint32_t s_sizes[kPoolCount];

// The reset comes first so that a second call replaces the configuration instead of adding to it;
// true only when the pool layer accepts all eight entries.
bool Configure() {
  PortPoolResetForTesting();
  std::vector<PoolConfig> table;
  for (size_t i = 0; i < kPoolCount; ++i) {
    std::memset(s_buffers[i].data, 0xCD, sizeof(s_buffers[i].data));
    PoolConfig c;
    c.poolId = kPools[i].id;
    c.subPool = kPools[i].sub;
    c.buffer = s_buffers[i].data;
    c.size = s_sizes[i];
    table.push_back(c);
  }
  return PortPoolConfigure(static_cast<uint8_t>(table.size()), table.data()) == table.size();
}

}  // namespace

void EngineFixture::SetUp() {
  PortQueueFixture::SetUp();
  // Every size goes back to full here, so a pool shrunk by an earlier test starts whole again.
  for (uint32_t& s : s_sizes) {
    s = kEnginePoolSize;
  }
  ASSERT_TRUE(Configure());
  PortBindServices();
  app_ = ApplicationConstruct<GuiSystem>();
}

void EngineFixture::TearDown() {
  ApplicationDestroy();
  app_ = nullptr;
  // The table lives in pool 5, which the next test configures anew.
  VariableTable_DestroyForTesting();
  PortPoolResetForTesting();
  PortQueueFixture::TearDown();
}

void EngineFixture::ShrinkPool(uint8_t poolId, uint32_t size) {
  for (size_t i = 0; i < kPoolCount; ++i) {
    // Only sub-pool 0 of that id changes: ShrinkPool(7, 64) leaves (7, 1) and (7, 2) at 64 KiB,
    // while every pool is still configured anew below.
    if (kPools[i].id == poolId && kPools[i].sub == 0) {
      s_sizes[i] = size;
    }
  }
  ASSERT_TRUE(Configure());
}

uint32_t EngineFixture::PoolFree(uint8_t poolId, uint8_t subPool) {
  PoolStats stats;
  if (!PortPoolCheck(poolId, subPool, &stats)) {
    // An unknown pair also gives 0, so 0 does not tell a full pool from one that does not exist.
    return 0;
  }
  return stats.totalFree;
}

std::vector<uint16_t> EngineFixture::Pools() {
  std::vector<uint16_t> out;
  for (const Pool& p : kPools) {
    // For example, (7, 2) gives 0x0702.
    out.push_back(static_cast<uint16_t>((p.id << 8) | p.sub));
  }
  return out;
}

bool EngineFixture::PoolHolds(const void* p, uint8_t poolId, uint8_t subPool) {
  const auto* at = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < kPoolCount; ++i) {
    if (kPools[i].id == poolId && kPools[i].sub == subPool) {
      // The limit is the configured size: after ShrinkPool(5, 256), an address 300 bytes into pool
      // 5's buffer is not held.
      return at >= s_buffers[i].data && at < s_buffers[i].data + s_sizes[i];
    }
  }
  return false;
}

void Place(GuiObject& o, int x, int y, int w, int h, uint32_t flags) {
  // Values outside the int16_t range do not survive these casts.
  o.x = int16_t(x);
  o.y = int16_t(y);
  o.width = int16_t(w);
  o.height = int16_t(h);
  o.flags = flags;
}

std::string ChildOrder(ValueList* children) {
  std::string out;
  ValueListNode* node = ObjectList_FirstNode(children);
  GuiObject* o = nullptr;
  // Each pass moves to the next node and sets o to its object; the ids are joined with single
  // blanks, as in "3 7 12".
  while ((node = ObjectList_Next(children, node, &o)) != nullptr) {
    out += (out.empty() ? "" : " ") + std::to_string(o->id);
  }
  return out;
}

SystemConfigRecord SmallAppStartRecord(int width, int height) {
  // Every field not set below stays zero from the value-initialisation.
  SystemConfigRecord r{};
  r.type = TYPE_GUI_SYSTEM;
  r.id = 1;
  r.width = static_cast<int16_t>(width);
  r.height = static_cast<int16_t>(height);
  r.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
  r.layer = 1;
  r.background.fillPattern = -2;
  r.systemFont = 1;
  r.layerColor1 = r.layerColor2 = r.layerColor3 = r.layerColor4 = 0xFFFFFFFFu;
  r.layerCount = 1;
  r.tickPeriod = 10;
  return r;
}

}  // namespace testsupport
