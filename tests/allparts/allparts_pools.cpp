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
  PoolConfig table[18] = {
      ShellPoolEntry(1, 0, s_pool1),    ShellPoolEntry(2, 0, s_pool2),
      ShellPoolEntry(3, 0, s_pool3),    ShellPoolEntry(4, 0, s_pool4),
      ShellPoolEntry(5, 0, s_pool5),    ShellPoolEntry(6, 0, s_pool6[0]),
      ShellPoolEntry(6, 1, s_pool6[1]), ShellPoolEntry(7, 0, s_pool7[0]),
      ShellPoolEntry(7, 1, s_pool7[1]), ShellPoolEntry(7, 2, s_pool7[2]),
      ShellPoolEntry(7, 3, s_pool7[3]), ShellPoolEntry(7, 4, s_pool7[4]),
      ShellPoolEntry(7, 5, s_pool7[5]), ShellPoolEntry(7, 6, s_pool7[6]),
      ShellPoolEntry(7, 7, s_pool7[7]), ShellPoolEntry(7, 8, s_pool7[8]),
      ShellPoolEntry(7, 9, s_pool7[9]), ShellPoolEntry(8, 0, s_pool8),
  };
  return PortPoolConfigure(18, table);
}
