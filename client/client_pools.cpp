#include "client/client_pools.h"

#include "engine/port/port_pool.h"
#include "host/shell_pools.h"

namespace {

template <uint32_t Size>
using Buf = PoolBuffer<Size * kPoolScale>;

Buf<32768> s_pool1;
Buf<32768> s_pool2;
Buf<32768> s_pool3;
Buf<32768> s_pool4;
Buf<233216> s_pool5;
Buf<2327104> s_pool6[2];
Buf<2327104> s_pool7[10];
Buf<25598176> s_pool8;  // records of received objects while they are applied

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

uint8_t ClientConfigurePools() {
  PoolConfig table[18] = {
      Entry(1, 0, s_pool1),    Entry(2, 0, s_pool2),    Entry(3, 0, s_pool3),
      Entry(4, 0, s_pool4),    Entry(5, 0, s_pool5),    Entry(6, 0, s_pool6[0]),
      Entry(6, 1, s_pool6[1]), Entry(7, 0, s_pool7[0]), Entry(7, 1, s_pool7[1]),
      Entry(7, 2, s_pool7[2]), Entry(7, 3, s_pool7[3]), Entry(7, 4, s_pool7[4]),
      Entry(7, 5, s_pool7[5]), Entry(7, 6, s_pool7[6]), Entry(7, 7, s_pool7[7]),
      Entry(7, 8, s_pool7[8]), Entry(7, 9, s_pool7[9]), Entry(8, 0, s_pool8),
  };
  return PortPoolConfigure(18, table);
}
