// CMAC (SP 800-38B) over any block cipher of 8 or 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// CBC chaining over whole blocks of the cipher's size: for each block in turn,
// state = encrypt(state ^ block). One call takes a whole message, so the cipher can keep
// the state and its key in registers from block to block.
using KorCmacChainFunction = void (*)(void* context, uint8_t* state, const uint8_t* blocks,
                                      size_t count);

// The subkeys K1 and K2 of one key: derived once, used by every tag under that key.
struct KorCmacSubkeys {
  uint32_t blockSize = 0;  // 0 until derived
  uint8_t k1[16] = {};
  uint8_t k2[16] = {};
};

// Derives the subkeys; blockSize 8 or 16, false otherwise.
bool KorCmacDeriveSubkeys(uint32_t blockSize, KorCmacChainFunction chain, void* context,
                          KorCmacSubkeys* subkeys);
// Writes the blockSize-byte tag of the message under derived subkeys of the same key.
bool KorCmacTag(const KorCmacSubkeys& subkeys, KorCmacChainFunction chain, void* context,
                const uint8_t* message, size_t length, uint8_t* tag);
// Both in one call, for a key used once.
bool KorCmacCompute(uint32_t blockSize, KorCmacChainFunction chain, void* context,
                    const uint8_t* message, size_t length, uint8_t* tag);
