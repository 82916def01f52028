// One entry of the client's receive table: the packets of one data kind collected in
// send order until the kind is complete, then handed whole to the kind's set function.
// Shared by the receive thread (which fills and resets entries), the readers of the
// initial tables and dynamic images, and the object-state apply.
#pragma once

#include <cstdint>
#include <vector>

#include "remote/format/zbinary.h"

enum : uint32_t {
  ZCOMM_RECV_FLAG_NONE = 0,
  ZCOMM_RECV_FLAG_RECEIVING = 1,
  ZCOMM_RECV_FLAG_ERROR = 2,
  ZCOMM_RECV_FLAG_COMPLETE = 3,
  ZCOMM_RECV_FLAG_SET = 4,
};

// One received packet: its parsed header and a copy of its data bytes (empty when the
// packet carried none).
struct ZCommRecvPacket {
  ZCommCommonHeaderT header;
  std::vector<uint8_t> data;
};

struct ZCommRecvGuiData;
using ZCommSetGuiDataFunc = int32_t (*)(ZCommRecvGuiData* entry);

struct ZCommRecvGuiData {
  uint32_t recvFlag = ZCOMM_RECV_FLAG_NONE;
  uint16_t kind = 0;                     // from the first packet, 0 while empty
  uint32_t total = 0;                    // packets of this kind, from the first packet's header
  uint32_t recvNum = 0;                  // send order of the last packet taken
  uint64_t elementSum = 0;               // sum of the element counts of the packets
  uint16_t b = 0;                        // B of the first packet
  std::vector<ZCommRecvPacket> packets;  // in arrival (= send) order
  ZCommSetGuiDataFunc setFunc = nullptr;
};
