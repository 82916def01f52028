#include "kor/src/transport/security/sha1_digest.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <immintrin.h>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/transport/security/block_cipher.h"
#include "kor/src/util/kor_log.h"

namespace {

inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void BlocksPortable(uint32_t* state, const uint8_t* data, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      w[t] = (uint32_t{data[4 * t]} << 24) | (uint32_t{data[4 * t + 1]} << 16) |
             (uint32_t{data[4 * t + 2]} << 8) | uint32_t{data[4 * t + 3]};
    }
    for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = state[0], bb = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f = 0;
      uint32_t k = 0;
      if (t < 20) {
        f = (bb & c) | (~bb & d);
        k = 0x5A827999u;
      } else if (t < 40) {
        f = bb ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (t < 60) {
        f = (bb & c) | (bb & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = bb ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const uint32_t temp = Rol(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = Rol(bb, 30);
      bb = a;
      a = temp;
    }
    state[0] += a;
    state[1] += bb;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

// SHA instructions: four rounds per sha1rnds4; the message schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void BlocksNi(uint32_t* state, const uint8_t* data,
                                                          size_t blocks) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);
    }
    __m128i previous = abcd;
    __m128i e = _mm_add_epi32(e0, w[0]);
    // Group g (rounds 4g..4g+3) uses schedule words w[g % 4]; later groups derive them.
#define KOR_SHA1_GROUP(g, func)                                                            \
    do {                                                                                   \
      if ((g) >= 4) {                                                                      \
        __m128i m = _mm_sha1msg1_epu32(w[(g) % 4], w[((g) + 1) % 4]);                      \
        m = _mm_xor_si128(m, w[((g) + 2) % 4]);                                            \
        w[(g) % 4] = _mm_sha1msg2_epu32(m, w[((g) + 3) % 4]);                              \
      }                                                                                    \
      if ((g) > 0) e = _mm_sha1nexte_epu32(previous, w[(g) % 4]);                          \
      previous = abcd;                                                                     \
      abcd = _mm_sha1rnds4_epu32(abcd, e, func);                                           \
    } while (0)
    KOR_SHA1_GROUP(0, 0); KOR_SHA1_GROUP(1, 0); KOR_SHA1_GROUP(2, 0); KOR_SHA1_GROUP(3, 0);
    KOR_SHA1_GROUP(4, 0); KOR_SHA1_GROUP(5, 1); KOR_SHA1_GROUP(6, 1); KOR_SHA1_GROUP(7, 1);
    KOR_SHA1_GROUP(8, 1); KOR_SHA1_GROUP(9, 1); KOR_SHA1_GROUP(10, 2); KOR_SHA1_GROUP(11, 2);
    KOR_SHA1_GROUP(12, 2); KOR_SHA1_GROUP(13, 2); KOR_SHA1_GROUP(14, 2); KOR_SHA1_GROUP(15, 3);
    KOR_SHA1_GROUP(16, 3); KOR_SHA1_GROUP(17, 3); KOR_SHA1_GROUP(18, 3); KOR_SHA1_GROUP(19, 3);
#undef KOR_SHA1_GROUP
    e0 = _mm_sha1nexte_epu32(previous, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

void Blocks(uint32_t* state, const uint8_t* data, size_t blocks) {
  if (KorCryptoUseShaInstructions()) {
    BlocksNi(state, data, blocks);
  } else {
    BlocksPortable(state, data, blocks);
  }
}

class Sha1Digest final : public KorDigest {
 public:
  explicit Sha1Digest(int32_t id) : KorDigest(id) {}

  void destroy() override { delete this; }
  int32_t getId() const override { return digestId; }

  int32_t digest(const uint8_t* message, uint32_t length, uint8_t** output,
                 KorErrorInfo* error) override {
    if (message == nullptr || output == nullptr || length == 0) {
      KOR_LOG(KOR_LOG_ERROR, "KorSha1Digest digest - message=%p output=%p length=%u",
              static_cast<const void*>(message), static_cast<void*>(output), length);
      return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_DIGEST);
    }
    *output = nullptr;
    auto* buffer = static_cast<uint8_t*>(KorMalloc(nullptr, KOR_SHA1_SIZE));
    if (buffer == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorSha1Digest digest - KorMalloc(%u) failed", KOR_SHA1_SIZE);
      return KorErrorInfoSet(error, KOR_ERR_NO_MEMORY, KOR_ERROR_KIND_DIGEST);
    }
    KorSha1(message, length, buffer);
    *output = buffer;
    KorErrorInfoSet(error, KOR_OK, 0);
    return static_cast<int32_t>(KOR_SHA1_SIZE);
  }

 private:
  ~Sha1Digest() override = default;
};

}  // namespace

KorDigest* KorSha1DigestCreate(int32_t id) {
  if (id != KOR_DIGEST_SHA1) {
    KOR_LOG(KOR_LOG_ERROR, "KorSha1DigestCreate - id=%d", id);
    return nullptr;
  }
  auto* digest = new (std::nothrow) Sha1Digest(id);
  if (digest == nullptr) KOR_LOG(KOR_LOG_ERROR, "KorSha1DigestCreate - no memory");
  return digest;
}

void KorSha1Init(KorSha1Context* context) {
  *context = KorSha1Context{};
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->state[4] = 0xC3D2E1F0u;
}

void KorSha1Update(KorSha1Context* context, const uint8_t* data, size_t length) {
  if (length == 0) return;
  context->totalBytes += length;
  if (context->buffered > 0) {
    const size_t take = std::min<size_t>(64 - context->buffered, length);
    std::memcpy(context->buffer + context->buffered, data, take);
    context->buffered += static_cast<uint32_t>(take);
    data += take;
    length -= take;
    if (context->buffered < 64) return;
    Blocks(context->state, context->buffer, 1);
    context->buffered = 0;
  }
  const size_t whole = length / 64;
  if (whole > 0) Blocks(context->state, data, whole);
  data += whole * 64;
  length -= whole * 64;
  if (length > 0) std::memcpy(context->buffer, data, length);
  context->buffered = static_cast<uint32_t>(length);
}

void KorSha1Final(KorSha1Context* context, uint8_t digest[KOR_SHA1_SIZE]) {
  // The full 64-bit bit count, so messages of 512 MB and more hash correctly.
  const uint64_t bits = context->totalBytes * 8;
  uint8_t pad[72] = {0x80};
  const uint32_t used = context->buffered;
  const uint32_t padLength = (used < 56 ? 56 - used : 120 - used);
  for (int i = 0; i < 8; ++i) pad[padLength + static_cast<uint32_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  const uint64_t total = context->totalBytes;
  KorSha1Update(context, pad, padLength + 8);
  context->totalBytes = total;
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(context->state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(context->state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(context->state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(context->state[i]);
  }
}

void KorSha1(const uint8_t* data, size_t length, uint8_t digest[KOR_SHA1_SIZE]) {
  KorSha1Context context;
  KorSha1Init(&context);
  KorSha1Update(&context, data, length);
  KorSha1Final(&context, digest);
}
