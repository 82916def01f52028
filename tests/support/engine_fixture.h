// An engine session for object tests: the queue on the headless desktop with a
// virtual clock, the host services bound, pools 1, 5, 6, 7 and 8 configured over
// buffers filled with 0xCD (so a field without its own initialiser shows), and a
// GuiSystem as the application object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/objects/gui_system.h"
#include "engine/objects/value_list.h"
#include "tests/support/port_fixture.h"

namespace testsupport {

// Sizes of the test pools; every pool gets sub-pool 0, pool 6 also 1, pool 7 also 1 and 2.
constexpr uint32_t kEnginePoolSize = 64 * 1024;

class EngineFixture : public PortQueueFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces pool (id, 0) by one of the given size (at least 32): to exhaust it.
  void ShrinkPool(uint8_t poolId, uint32_t size);

  // Free payload bytes of pool (id, sub).
  static uint32_t PoolFree(uint8_t poolId, uint8_t subPool = 0);
  // The configured pools, as (id << 8) | sub.
  static std::vector<uint16_t> Pools();
  // True when p lies inside the buffer of pool (id, sub).
  static bool PoolHolds(const void* p, uint8_t poolId, uint8_t subPool = 0);

  // An object of class T constructed in pool 5 and owning its block there (null when
  // the pool is full).
  template <class T>
  static T* Make() {
    T* o = EngineNew<T>(5, 0);
    if (o != nullptr) {
      o->SetPool(5, 0);
    }
    return o;
  }

  GuiSystem* app_ = nullptr;
};

// The start record of a visible, enabled application of width x height: layer 1, a
// solid background, system font 1, one layer, the 10 ms tick.
SystemConfigRecord SmallAppStartRecord(int width, int height);

// Sets an object's rectangle and flags as a record would.
void Place(GuiObject& o, int x, int y, int w, int h,
           uint32_t flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED);

// The ids of a child list, bottom first, separated by blanks.
std::string ChildOrder(ValueList* children);

}  // namespace testsupport
