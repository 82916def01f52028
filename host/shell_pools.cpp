/*
 * Fills the port's pool table from static buffers and hands it over in one call. Each Buf<N> is a
 * PoolBuffer of N times kPoolScale bytes, and ShellPoolEntry records that scaled size, so
 * Buf<32768> gives a 65536-byte pool. Pool 6 has two sub-pools, pool 7 ten, and every other pool
 * one.
 */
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

}  // namespace

uint8_t ShellConfigurePools() {
  PoolConfig table[18] = {
      ShellPoolEntry(1, 0, s_pool1),         ShellPoolEntry(2, 0, s_pool2),
      ShellPoolEntry(3, 0, s_pool3),         ShellPoolEntry(4, 0, s_pool4),
      ShellPoolEntry(5, 0, s_pool5),         ShellPoolEntry(6, 0, s_pool6a),
      ShellPoolEntry(6, 1, s_pool6b),        ShellPoolEntry(7, 0, s_pool7[0]),
      ShellPoolEntry(7, 1, s_pool7[1]),      ShellPoolEntry(7, 2, s_pool7[2]),
      ShellPoolEntry(7, 3, s_pool7small[0]), ShellPoolEntry(7, 4, s_pool7small[1]),
      ShellPoolEntry(7, 5, s_pool7small[2]), ShellPoolEntry(7, 6, s_pool7small[3]),
      ShellPoolEntry(7, 7, s_pool7small[4]), ShellPoolEntry(7, 8, s_pool7small[5]),
      ShellPoolEntry(7, 9, s_pool7small[6]), ShellPoolEntry(8, 0, s_pool8),
  };
  // The count passed must match the table's eighteen entries.
  return PortPoolConfigure(18, table);
}
