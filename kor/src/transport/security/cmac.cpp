#include "kor/src/transport/security/cmac.h"

#include <cstring>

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

bool KorCmacDeriveSubkeys(uint32_t blockSize, KorCmacChainFunction chain, void* context,
                          KorCmacSubkeys* subkeys) {
  if ((blockSize != 8 && blockSize != 16) || chain == nullptr || subkeys == nullptr) {
    return false;
  }
  uint8_t l[16] = {};
  const uint8_t zero[16] = {};
  chain(context, l, zero, 1);
  subkeys->blockSize = blockSize;
  Double(l, subkeys->k1, blockSize);
  Double(subkeys->k1, subkeys->k2, blockSize);
  KorWipe(l, sizeof(l));
  return true;
}

bool KorCmacTag(const KorCmacSubkeys& subkeys, KorCmacChainFunction chain, void* context,
                const uint8_t* message, size_t length, uint8_t* tag) {
  const uint32_t blockSize = subkeys.blockSize;
  if ((blockSize != 8 && blockSize != 16) || chain == nullptr || tag == nullptr ||
      (message == nullptr && length > 0)) {
    return false;
  }
  // The last block (complete or padded) is the only one that takes a subkey.
  const size_t blocks = length == 0 ? 1 : (length + blockSize - 1) / blockSize;
  const bool complete = length > 0 && length % blockSize == 0;
  uint8_t x[16] = {};
  if (blocks > 1) chain(context, x, message, blocks - 1);
  uint8_t last[16] = {};
  const size_t offset = (blocks - 1) * blockSize;
  const size_t rest = length - offset;
  if (complete) {
    XorBlock(message + offset, subkeys.k1, last, blockSize);
  } else {
    if (rest > 0) std::memcpy(last, message + offset, rest);
    last[rest] = 0x80;
    XorBlock(last, subkeys.k2, last, blockSize);
  }
  chain(context, x, last, 1);
  std::memcpy(tag, x, blockSize);
  // Chaining values derive from the key: do not leave them on the stack.
  KorWipe(x, sizeof(x));
  KorWipe(last, sizeof(last));
  return true;
}

bool KorCmacCompute(uint32_t blockSize, KorCmacChainFunction chain, void* context,
                    const uint8_t* message, size_t length, uint8_t* tag) {
  KorCmacSubkeys subkeys;
  const bool done = KorCmacDeriveSubkeys(blockSize, chain, context, &subkeys) &&
                    KorCmacTag(subkeys, chain, context, message, length, tag);
  KorWipe(&subkeys, sizeof(subkeys));
  return done;
}
