#include "kor/src/transport/security/cmac.h"

#include <cstring>

namespace {

// Doubling in GF(2^b): shift left one bit, fold the carry back with Rb.
void _Double(const uint8_t* in, uint8_t* out, uint32_t size) {
  const uint8_t rb = size == 16 ? 0x87 : 0x1B;
  const bool carry = (in[0] & 0x80) != 0;
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t next = i + 1 < size ? in[i + 1] : 0;
    out[i] = static_cast<uint8_t>((in[i] << 1) | (next >> 7));
  }
  if (carry) out[size - 1] ^= rb;
}

}  // namespace

bool KorCmacCompute(uint32_t blockSize, KorBlockFunction encryptBlock, void* context,
                    const uint8_t* message, size_t length, uint8_t* tag) {
  if ((blockSize != 8 && blockSize != 16) || encryptBlock == nullptr || tag == nullptr ||
      (message == nullptr && length > 0)) {
    return false;
  }
  uint8_t l[16] = {};
  uint8_t zero[16] = {};
  uint8_t k1[16] = {};
  uint8_t k2[16] = {};
  encryptBlock(context, zero, l);
  _Double(l, k1, blockSize);
  _Double(k1, k2, blockSize);

  // The last block (complete or padded) is the only one that takes a subkey.
  const size_t blocks = length == 0 ? 1 : (length + blockSize - 1) / blockSize;
  const bool complete = length > 0 && length % blockSize == 0;
  uint8_t x[16] = {};
  uint8_t y[16] = {};
  for (size_t b = 0; b + 1 < blocks; ++b) {
    const uint8_t* block = message + b * blockSize;
    for (uint32_t i = 0; i < blockSize; ++i) y[i] = static_cast<uint8_t>(x[i] ^ block[i]);
    encryptBlock(context, y, x);
  }
  uint8_t last[16] = {};
  const size_t offset = (blocks - 1) * blockSize;
  const size_t rest = length - offset;
  if (complete) {
    for (uint32_t i = 0; i < blockSize; ++i) last[i] = static_cast<uint8_t>(message[offset + i] ^ k1[i]);
  } else {
    if (rest > 0) std::memcpy(last, message + offset, rest);
    last[rest] = 0x80;
    for (uint32_t i = 0; i < blockSize; ++i) last[i] ^= k2[i];
  }
  for (uint32_t i = 0; i < blockSize; ++i) y[i] = static_cast<uint8_t>(x[i] ^ last[i]);
  encryptBlock(context, y, tag);
  // Subkeys and chaining values derive from the key: do not leave them on the stack.
  volatile uint8_t* wipe[] = {l, k1, k2, x, y, last};
  for (volatile uint8_t* p : wipe) {
    for (uint32_t i = 0; i < 16; ++i) p[i] = 0;
  }
  return true;
}
