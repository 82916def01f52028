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

constexpr uint32_t kRoundConstants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// ---- Without the SHA instructions: scalar rounds, the message schedule in SSE2 (every
// x86-64 processor has it). The rounds are bound by the a -> rol 5 -> add chain; the
// schedule does not depend on them, so the next block's is computed four words at a time
// in between, on the vector units. ----

inline __m128i Rol1(__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 1), _mm_srli_epi32(v, 31)); }
inline __m128i Rol2(__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 2), _mm_srli_epi32(v, 30)); }

// Four big-endian words; SSE2 has no byte shuffle, so swap bytes, then 16-bit halves.
inline __m128i LoadBigEndian(const uint8_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, 0xB1);
  return _mm_shufflehi_epi16(v, 0xB1);
}

// The upper two words of a, then the lower two of b: a window that starts mid-vector.
inline __m128i Straddle(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}

// Schedule words 4i..4i+3 from the earlier groups.
inline __m128i ScheduleGroup(const __m128i* w, int i) {
  if (i < 8) {
    // The fourth word needs the first, made in the same step: it is computed without it,
    // then corrected by rol 2 of the first word's sum.
    const __m128i x = _mm_xor_si128(_mm_xor_si128(w[i - 4], Straddle(w[i - 4], w[i - 3])),
                                    _mm_xor_si128(w[i - 2], _mm_srli_si128(w[i - 1], 4)));
    return _mm_xor_si128(Rol1(x), Rol2(_mm_slli_si128(x, 12)));
  }
  // From word 32 on, w[t] = rol 2 (w[t-6] ^ w[t-16] ^ w[t-28] ^ w[t-32]) has no
  // dependency inside a group.
  return Rol2(_mm_xor_si128(_mm_xor_si128(w[i - 8], w[i - 7]),
                            _mm_xor_si128(w[i - 4], Straddle(w[i - 2], w[i - 1]))));
}

// Group i of the schedule plus its round constant, where the rounds read it.
inline void StoreGroup(const __m128i* w, int i, uint32_t* wk) {
  const __m128i k = _mm_set1_epi32(static_cast<int>(kRoundConstants[i / 5]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(wk + 4 * i), _mm_add_epi32(w[i], k));
}

inline uint32_t Choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
// The two terms have no bit in common, so + equals |.
inline uint32_t Majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) + (d & (b ^ c)); }

// Group i of the next block's schedule: loaded for the first four, derived after that.
inline void NextGroup(__m128i* w, int i, const uint8_t* next, uint32_t* wk) {
  w[i] = i < 4 ? LoadBigEndian(next + 16 * i) : ScheduleGroup(w, i);
  StoreGroup(w, i, wk);
}

// One round. The rotation of the newest word is added last: the rest is ready a round
// ahead, so only the rotate and one add lie on the chain. After the last round of a
// group, one group of the next block's schedule is made: a whole block before the rounds
// load it, so the load finds it in the cache rather than waiting on the store.
#define KOR_SHA1_ROUND(F, a, b, c, d, e, t)                \
  do {                                                     \
    e += wk[t];                                            \
    e += F(b, c, d);                                       \
    e += Rol(a, 5);                                        \
    b = Rol(b, 30);                                        \
    if ((t) % 4 == 3) NextGroup(w, (t) / 4, next, nextWk); \
  } while (0)

// Five rounds bring the names back to where they started.
#define KOR_SHA1_FIVE(F, t)                    \
  do {                                         \
    KOR_SHA1_ROUND(F, a, b, c, d, e, (t));     \
    KOR_SHA1_ROUND(F, e, a, b, c, d, (t) + 1); \
    KOR_SHA1_ROUND(F, d, e, a, b, c, (t) + 2); \
    KOR_SHA1_ROUND(F, c, d, e, a, b, (t) + 3); \
    KOR_SHA1_ROUND(F, b, c, d, e, a, (t) + 4); \
  } while (0)

#define KOR_SHA1_TWENTY(F, t)   \
  do {                          \
    KOR_SHA1_FIVE(F, (t));      \
    KOR_SHA1_FIVE(F, (t) + 5);  \
    KOR_SHA1_FIVE(F, (t) + 10); \
    KOR_SHA1_FIVE(F, (t) + 15); \
  } while (0)

// The 80 rounds of one block and the schedule of the next, with wk, next, nextWk and w
// from the caller.
#define KOR_SHA1_BLOCK()                                                           \
  do {                                                                             \
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4]; \
    KOR_SHA1_TWENTY(Choose, 0);                                                    \
    KOR_SHA1_TWENTY(Parity, 20);                                                   \
    KOR_SHA1_TWENTY(Majority, 40);                                                 \
    KOR_SHA1_TWENTY(Parity, 60);                                                   \
    state[0] += a;                                                                 \
    state[1] += b;                                                                 \
    state[2] += c;                                                                 \
    state[3] += d;                                                                 \
    state[4] += e;                                                                 \
  } while (0)

// Whole blocks of a message, then those of its padded tail (kept elsewhere): hashed in
// one run, the tail's first block is scheduled during the message's last.
struct BlockRun {
  const uint8_t* data = nullptr;
  size_t blocks = 0;
  const uint8_t* tail = nullptr;
  size_t tailBlocks = 0;

  size_t Total() const { return blocks + tailBlocks; }
  const uint8_t* At(size_t n) const {
    return n < blocks ? data + 64 * n : tail + 64 * (n - blocks);
  }
};

void BlocksPortable(uint32_t* state, const BlockRun& run) {
  const size_t blocks = run.Total();
  if (blocks == 0) return;
  __m128i w[20];
  uint32_t schedules[2][80];
  {
    const uint8_t* data = run.At(0);
    // The first block is read right after it is scheduled, where a load of one word
    // from a 16-byte store would wait for the store to reach the cache. Its rounds are
    // a copy of their own that sees these stores, so the compiler hands the words over
    // in registers instead.
    uint32_t first[80];
#pragma GCC unroll 20
    for (int i = 0; i < 20; ++i) NextGroup(w, i, data, first);
    const uint32_t* wk = first;
    uint32_t* nextWk = schedules[1];
    // The last block schedules itself again rather than read past the data.
    const uint8_t* next = blocks > 1 ? run.At(1) : data;
    KOR_SHA1_BLOCK();
  }
  for (size_t n = 1; n < blocks; ++n) {
    const uint32_t* wk = schedules[n & 1];
    uint32_t* nextWk = schedules[(n + 1) & 1];
    const uint8_t* next = run.At(n + 1 < blocks ? n + 1 : n);
    KOR_SHA1_BLOCK();
  }
}

#undef KOR_SHA1_BLOCK
#undef KOR_SHA1_TWENTY
#undef KOR_SHA1_FIVE
#undef KOR_SHA1_ROUND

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

void Blocks(uint32_t* state, const BlockRun& run) {
  if (KorCryptoUseShaInstructions()) {
    if (run.blocks > 0) BlocksNi(state, run.data, run.blocks);
    if (run.tailBlocks > 0) BlocksNi(state, run.tail, run.tailBlocks);
  } else {
    BlocksPortable(state, run);
  }
}

// The longest tail that fits two blocks with its 0x80 marker and 8-byte bit count.
constexpr size_t kMaxTail = 128 - 9;

// Whole blocks of a message, then its last bytes (at most kMaxTail) with the 0x80
// marker, zeros and the full 64-bit bit count (so messages of 512 MB and more hash
// correctly) in one or two more blocks: all in one call.
void HashWithTail(uint32_t* state, const uint8_t* data, size_t blocks, const uint8_t* rest,
                  size_t length, uint64_t totalBytes) {
  uint8_t tail[128] = {};
  if (length > 0) std::memcpy(tail, rest, length);
  tail[length] = 0x80;
  const size_t end = length < 56 ? 64 : 128;
  const uint64_t bits = totalBytes * 8;
  for (size_t i = 0; i < 8; ++i) tail[end - 8 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Blocks(state, BlockRun{data, blocks, tail, end / 64});
}

void WriteDigest(const uint32_t* state, uint8_t* digest) {
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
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
    Blocks(context->state, BlockRun{context->buffer, 1});
    context->buffered = 0;
  }
  const size_t whole = length / 64;
  if (whole > 0) Blocks(context->state, BlockRun{data, whole});
  data += whole * 64;
  length -= whole * 64;
  if (length > 0) std::memcpy(context->buffer, data, length);
  context->buffered = static_cast<uint32_t>(length);
}

void KorSha1Final(KorSha1Context* context, uint8_t digest[KOR_SHA1_SIZE]) {
  HashWithTail(context->state, nullptr, 0, context->buffer, context->buffered, context->totalBytes);
  WriteDigest(context->state, digest);
}

void KorSha1(const uint8_t* data, size_t length, uint8_t digest[KOR_SHA1_SIZE]) {
  KorSha1Context context;
  KorSha1Init(&context);
  // A short message goes whole into the padded tail.
  const size_t whole = length <= kMaxTail ? 0 : length / 64;
  HashWithTail(context.state, data, whole, data + whole * 64, length - whole * 64, length);
  WriteDigest(context.state, digest);
}
