#include "host/shell_pools.h"

#include "engine/port/port_pool.h"

namespace {

template <uint32_t Size>
using Buf = PoolBuffer<Size * kPoolScale>;

Buf<32768> s_pool1;
Buf<32768> s_pool2;
Buf<32768> s_pool3;
Buf<32768> s_pool4;
Buf<35200> s_pool5;
Buf<22560> s_pool6a;
Buf<22560> s_pool6b;
Buf<4384> s_pool7[3];
Buf<32> s_pool7small[7];  // too small for any object: the project has no pop-up windows
Buf<32768> s_pool8;

template <uint32_t Size>
PoolConfig Entry(uint8_t id, uint8_t sub, PoolBuffer<Size>& buffer) {
  PoolConfig c;
  c.poolId = id;
  c.subPool = sub;
  c.buffer = buffer.data;
  c.size = Size;
  return c;
}

}  // namespace

uint8_t ShellConfigurePools() {
  PoolConfig table[18] = {
      Entry(1, 0, s_pool1),       Entry(2, 0, s_pool2),       Entry(3, 0, s_pool3),
      Entry(4, 0, s_pool4),       Entry(5, 0, s_pool5),       Entry(6, 0, s_pool6a),
      Entry(6, 1, s_pool6b),      Entry(7, 0, s_pool7[0]),    Entry(7, 1, s_pool7[1]),
      Entry(7, 2, s_pool7[2]),    Entry(7, 3, s_pool7small[0]), Entry(7, 4, s_pool7small[1]),
      Entry(7, 5, s_pool7small[2]), Entry(7, 6, s_pool7small[3]), Entry(7, 7, s_pool7small[4]),
      Entry(7, 8, s_pool7small[5]), Entry(7, 9, s_pool7small[6]), Entry(8, 0, s_pool8),
  };
  return PortPoolConfigure(18, table);
}
