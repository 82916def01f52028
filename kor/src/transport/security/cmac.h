// CMAC (SP 800-38B) over any block cipher of 8 or 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Encrypts one block of the cipher's size.
using KorBlockFunction = void (*)(void* context, const uint8_t* input, uint8_t* output);

// Writes the blockSize-byte tag of the message. blockSize 8 or 16; false otherwise.
bool KorCmacCompute(uint32_t blockSize, KorBlockFunction encryptBlock, void* context,
                    const uint8_t* message, size_t length, uint8_t* tag);
