/*
 * Creates and destroys ZCommBinaryBlock objects in ZMem memory. The struct is built with placement
 * new so its member initialisers run, and both write cursors are then aimed at the block's header
 * and data areas. The free function undoes this in reverse order: owned data first, then the
 * destructor, then the block's memory.
 */
#include "remote/format/zcomm_binary_block.h"

#include <cstring>
#include <new>

#include "common/zmem.h"

ZCommBinaryBlock* ZMakeDataAllocBinaryBlock(uint32_t length, uint8_t notOwned,
                                            const uint8_t* data) {
  // A borrowed area needs a pointer unless it is empty.
  if (notOwned != 0 && length != 0 && data == nullptr) return nullptr;
  void* memory = ZMemAlloc(sizeof(ZCommBinaryBlock));
  if (memory == nullptr) return nullptr;
  auto* block = new (memory) ZCommBinaryBlock;
  block->dataLength = length;
  block->dataNotOwned = notOwned;
  if (length != 0) {
    if (notOwned != 0) {
      // Never written through: the cursor of a borrowed area only counts.
      block->data = const_cast<uint8_t*>(data);
    } else {
      block->data = static_cast<uint8_t*>(ZMemAlloc(length));
      if (block->data == nullptr) {
        block->~ZCommBinaryBlock();
        ZMemFree(block);
        return nullptr;
      }
      // Owned data starts zero-filled.
      std::memset(block->data, 0, length);
    }
  }
  block->headerCursor = ZBinaryWriteCursor(block->header, ZCOMM_HEADER_SIZE);
  // With length 0, data stays null and the cursor covers zero bytes.
  block->dataCursor = ZBinaryWriteCursor(block->data, length);
  return block;
}

void ZMakeDataFreeBinaryBlock(void* memory) {
  auto* block = static_cast<ZCommBinaryBlock*>(memory);
  if (block == nullptr) return;
  if (block->dataNotOwned == 0) ZMemFree(block->data);
  block->~ZCommBinaryBlock();
  ZMemFree(block);
}
