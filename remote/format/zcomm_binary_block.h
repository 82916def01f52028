// One GUI data packet in guihost's memory: its 20-byte header and its data, each with a
// write cursor. Made by the data maker, kept in the initial-data list or handed to the
// send queue, and freed by the send thread after delivery.
#pragma once

#include <cstdint>

#include "remote/format/zbinary.h"
#include "remote/format/zcomm_packet.h"

struct ZCommBinaryBlock {
  ZCommBinaryBlock() = default;
  // The header pointer and cursor point into the block itself.
  ZCommBinaryBlock(const ZCommBinaryBlock&) = delete;
  ZCommBinaryBlock& operator=(const ZCommBinaryBlock&) = delete;

  uint8_t header[ZCOMM_HEADER_SIZE] = {};
  uint8_t* headerData = header;  // the block's own header area
  uint32_t headerLength = ZCOMM_HEADER_SIZE;
  uint8_t* data = nullptr;
  uint32_t dataLength = 0;
  // 1: data points into memory the block does not own (a project image's bytes).
  uint8_t dataNotOwned = 0;
  ZBinaryCursor headerCursor;  // over the header area
  ZBinaryCursor dataCursor;    // over the data area
};

// A new block (heap): length 0 has no data area; with notOwned 0 a zero-filled data
// area of the length; with notOwned 1 the given pointer. Null when memory runs out (or
// notOwned 1 without data for a non-zero length).
ZCommBinaryBlock* ZMakeDataAllocBinaryBlock(uint32_t length, uint8_t notOwned, const uint8_t* data);
// Frees the data area when the block owns it, then the block; null does nothing. The
// payload free function of every send request that carries a packet.
void ZMakeDataFreeBinaryBlock(void* block);
