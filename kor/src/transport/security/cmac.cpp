#include "kor/src/transport/security/cmac.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kor/src/platform/kor_platform.h"

namespace {

// out = a ^ b over one block. The 16-byte block is one load and one store, so the
// cipher's own 16-byte load of out is forwarded from that store instead of stalling
// on sixteen byte stores.
inline void XorBlock(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t size) {
  if (size == 16) {
#if defined(__SSE2__)
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
#else
    for (uint32_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
#endif
    return;
  }
  uint64_t u = 0;
  uint64_t v = 0;
  std::memcpy(&u, a, 8);
  std::memcpy(&v, b, 8);
  u ^= v;
  std::memcpy(out, &u, 8);
}

// Doubling in GF(2^b): shift left one bit, fold the carry back with Rb.
void Double(const uint8_t* in, uint8_t* out, uint32_t size) {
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
  Double(l, k1, blockSize);
  Double(k1, k2, blockSize);

  // The last block (complete or padded) is the only one that takes a subkey.
  const size_t blocks = length == 0 ? 1 : (length + blockSize - 1) / blockSize;
  const bool complete = length > 0 && length % blockSize == 0;
  uint8_t x[16] = {};
  uint8_t y[16] = {};
  for (size_t b = 0; b + 1 < blocks; ++b) {
    const uint8_t* block = message + b * blockSize;
    XorBlock(x, block, y, blockSize);
    encryptBlock(context, y, x);
  }
  uint8_t last[16] = {};
  const size_t offset = (blocks - 1) * blockSize;
  const size_t rest = length - offset;
  if (complete) {
    XorBlock(message + offset, k1, last, blockSize);
  } else {
    if (rest > 0) std::memcpy(last, message + offset, rest);
    last[rest] = 0x80;
    XorBlock(last, k2, last, blockSize);
  }
  XorBlock(x, last, y, blockSize);
  encryptBlock(context, y, tag);
  // Subkeys and chaining values derive from the key: do not leave them on the stack.
  for (uint8_t* p : {l, k1, k2, x, y, last}) {
    KorWipe(p, 16);
  }
  return true;
}
