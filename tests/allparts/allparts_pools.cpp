// The test project's pools: the demo's, with screen sub-pools for the big screen's
// lists, pop-up slots that hold a window and its content, and an update-record pool for
// a full walk of the big screen.
#include "engine/port/port_pool.h"
#include "host/shell_pools.h"
#include "tests/allparts/allparts_application.h"

namespace {

template <uint32_t Size>
using Buf = PoolBuffer<Size * kPoolScale>;

Buf<32768> s_pool1;
Buf<32768> s_pool2;
Buf<32768> s_pool3;
Buf<32768> s_pool4;
Buf<262144> s_pool5;  // the list items' nodes too
Buf<262144> s_pool6[2];
Buf<32768> s_pool7[10];
Buf<1048576> s_pool8;

}  // namespace

uint8_t AllpartsConfigurePools() {
  PoolConfig table[18];
  size_t n = 0;
  table[n++] = ShellPoolEntry(1, 0, s_pool1);
  table[n++] = ShellPoolEntry(2, 0, s_pool2);
  table[n++] = ShellPoolEntry(3, 0, s_pool3);
  table[n++] = ShellPoolEntry(4, 0, s_pool4);
  table[n++] = ShellPoolEntry(5, 0, s_pool5);
  for (uint8_t slot = 0; slot < 2; ++slot) table[n++] = ShellPoolEntry(6, slot, s_pool6[slot]);
  for (uint8_t slot = 0; slot < 10; ++slot) table[n++] = ShellPoolEntry(7, slot, s_pool7[slot]);
  table[n++] = ShellPoolEntry(8, 0, s_pool8);
  return PortPoolConfigure(static_cast<uint8_t>(n), table);
}
