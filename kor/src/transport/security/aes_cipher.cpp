/*
 * Implements AES with 16-, 24- and 32-byte keys on 16-byte blocks: key expansion, the inverse
 * schedule for decryption, block encryption and decryption, and a CBC-MAC update. The block and
 * MAC routines ask KorCryptoUseAesInstructions on each call and run either AES-NI code or portable
 * rounds built on lookup tables computed at compile time; both paths read the same schedules.
 * AesCipher connects this to KorBlockCipher. init copies and expands the key, and prepare derives
 * the inverse schedule the first time a decryption needs it. transform and chain then run the
 * block and CBC-MAC routines on the stored schedules.
 */
#include "kor/src/transport/security/aes_cipher.h"

#include <array>
#include <cstring>
#include <new>

#include <immintrin.h>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/transport/security/block_cipher.h"
#include "kor/src/util/kor_log.h"

namespace {

// ---- Tables, computed at compile time from the field arithmetic of GF(2^8). ----

constexpr uint8_t Xtime(uint8_t a) {
  // Multiplies by x in GF(2^8), reducing by 0x11B when the top bit shifts out: Xtime(0x80) is
  // 0x100 ^ 0x1B, truncated to 0x1B.
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0));
}

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  // Shift-and-add: for each set bit of b, XOR in the current multiple of a, doubling a with Xtime
  // each step. For example, Mul(0x80, 3) is 0x80 ^ 0x1B = 0x9B.
  uint8_t result = 0;
  while (b != 0) {
    if ((b & 1) != 0) result ^= a;
    a = Xtime(a);
    b = static_cast<uint8_t>(b >> 1);
  }
  return result;
}

// Inverses through powers of the generator 3: a search over all products for each
// byte takes more compile-time evaluation steps than every compiler allows.
constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> power{};  // power[i] = 3^i
  std::array<uint8_t, 256> logOf{};  // logOf[power[i]] = i
  uint8_t p = 1;
  // Only indices 0..254 are filled. 3 has order 255, so every nonzero byte appears once in power,
  // and logOf is defined for each of them.
  for (size_t i = 0; i < 255; ++i) {
    power[i] = p;
    logOf[p] = static_cast<uint8_t>(i);
    // p ^ Xtime(p) is p times 2 plus p, that is p times 3.
    p = static_cast<uint8_t>(p ^ Xtime(p));  // times 3
  }
  std::array<uint8_t, 256> box{};
  for (size_t x = 0; x < 256; ++x) {
    // The inverse of 3^k is 3^(255-k). The % 255 maps x = 1 (log 0) to power[0] = 1 rather than to
    // the unfilled power[255]. Zero has no inverse and maps to 0.
    const uint8_t inverse = x == 0 ? 0 : power[(255u - logOf[x]) % 255u];
    uint8_t s = inverse;
    uint8_t r = inverse;
    // The affine step XORs the inverse with its left rotations by 1 to 4 bits, then with 0x63; for
    // x = 0 this leaves 0x63.
    for (int i = 0; i < 4; ++i) {
      r = static_cast<uint8_t>((r << 1) | (r >> 7));
      s ^= r;
    }
    box[x] = static_cast<uint8_t>(s ^ 0x63);
  }
  return box;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();
// The build fails if a change to the table construction breaks these entries.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7C && kSbox[0x53] == 0xED);

constexpr std::array<uint8_t, 256> MakeInvSbox() {
  std::array<uint8_t, 256> box{};
  // Relies on kSbox being a permutation; otherwise some entries would stay 0.
  for (size_t x = 0; x < 256; ++x) box[kSbox[x]] = static_cast<uint8_t>(x);
  return box;
}

constexpr std::array<uint8_t, 256> kInvSbox = MakeInvSbox();

// Called only with n of 8, 16 or 24. n = 0 would shift by 32, which is why the table builders skip
// the rotation for k = 0.
constexpr uint32_t Ror(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Te[k][x]: the MixColumns column of S[x] rotated by k bytes; Td likewise for decryption.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTe() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (size_t x = 0; x < 256; ++x) {
    const uint8_t s = kSbox[x];
    // Bytes (2s, s, s, 3s) from the top form the MixColumns column for a byte in row 0; Te[k],
    // rotated right by k bytes, serves row k.
    const uint32_t w = (uint32_t{Mul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) |
                       uint32_t{Mul(s, 3)};
    for (int k = 0; k < 4; ++k) t[static_cast<size_t>(k)][x] = k == 0 ? w : Ror(w, 8 * k);
  }
  return t;
}

constexpr std::array<std::array<uint32_t, 256>, 4> MakeTd() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (size_t x = 0; x < 256; ++x) {
    const uint8_t s = kInvSbox[x];
    // InvMixColumns coefficients 14, 9, 13 and 11 applied to the inverse S-box output.
    const uint32_t w = (uint32_t{Mul(s, 14)} << 24) | (uint32_t{Mul(s, 9)} << 16) |
                       (uint32_t{Mul(s, 13)} << 8) | uint32_t{Mul(s, 11)};
    for (int k = 0; k < 4; ++k) t[static_cast<size_t>(k)][x] = k == 0 ? w : Ror(w, 8 * k);
  }
  return t;
}

constexpr auto kTe = MakeTe();
constexpr auto kTd = MakeTd();

inline uint32_t Load(const uint8_t* p) {
  // Big-endian, so a word's top byte is the block's first byte. The schedule is stored the same
  // way, which keeps its bytes in the order the AES instructions read them.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void Store(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint8_t ByteOf(uint32_t v, int shift) { return static_cast<uint8_t>(v >> shift); }

uint32_t SubWord(uint32_t w) {
  return (uint32_t{kSbox[ByteOf(w, 24)]} << 24) | (uint32_t{kSbox[ByteOf(w, 16)]} << 16) |
         (uint32_t{kSbox[ByteOf(w, 8)]} << 8) | uint32_t{kSbox[ByteOf(w, 0)]};
}

// ---- Portable rounds. ----

void EncryptPortable(const uint8_t* schedule, int32_t rounds, const uint8_t* in, uint8_t* out) {
  // schedule holds rounds + 1 round keys of 16 bytes each. All of in is read into s0..s3 before
  // out is written, so in and out may be the same buffer, as KorAesCbcMac relies on.
  const uint8_t* rk = schedule;
  uint32_t s0 = Load(in) ^ Load(rk);
  uint32_t s1 = Load(in + 4) ^ Load(rk + 4);
  uint32_t s2 = Load(in + 8) ^ Load(rk + 8);
  uint32_t s3 = Load(in + 12) ^ Load(rk + 12);
  for (int32_t r = 1; r < rounds; ++r) {
    rk += 16;
    // Each output column takes row r from column c + r, which is ShiftRows. The four Te lookups
    // supply SubBytes and MixColumns, and the round key is XORed last.
    const uint32_t t0 = kTe[0][ByteOf(s0, 24)] ^ kTe[1][ByteOf(s1, 16)] ^ kTe[2][ByteOf(s2, 8)] ^ kTe[3][ByteOf(s3, 0)] ^ Load(rk);
    const uint32_t t1 = kTe[0][ByteOf(s1, 24)] ^ kTe[1][ByteOf(s2, 16)] ^ kTe[2][ByteOf(s3, 8)] ^ kTe[3][ByteOf(s0, 0)] ^ Load(rk + 4);
    const uint32_t t2 = kTe[0][ByteOf(s2, 24)] ^ kTe[1][ByteOf(s3, 16)] ^ kTe[2][ByteOf(s0, 8)] ^ kTe[3][ByteOf(s1, 0)] ^ Load(rk + 8);
    const uint32_t t3 = kTe[0][ByteOf(s3, 24)] ^ kTe[1][ByteOf(s0, 16)] ^ kTe[2][ByteOf(s1, 8)] ^ kTe[3][ByteOf(s2, 0)] ^ Load(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  // The last round has no MixColumns, so it uses the S-box alone with the same byte selection.
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t{kSbox[ByteOf(a, 24)]} << 24) | (uint32_t{kSbox[ByteOf(b, 16)]} << 16) |
           (uint32_t{kSbox[ByteOf(c, 8)]} << 8) | uint32_t{kSbox[ByteOf(d, 0)]};
  };
  Store(out, last(s0, s1, s2, s3) ^ Load(rk));
  Store(out + 4, last(s1, s2, s3, s0) ^ Load(rk + 4));
  Store(out + 8, last(s2, s3, s0, s1) ^ Load(rk + 8));
  Store(out + 12, last(s3, s0, s1, s2) ^ Load(rk + 12));
}

void DecryptPortable(const uint8_t* schedule, int32_t rounds, const uint8_t* in, uint8_t* out) {
  // Expects the schedule from KorAesInvertSchedule (the equivalent inverse cipher). Row r of each
  // column comes from column c - r, undoing ShiftRows; all input is read before output is written
  // here too.
  const uint8_t* rk = schedule;
  uint32_t s0 = Load(in) ^ Load(rk);
  uint32_t s1 = Load(in + 4) ^ Load(rk + 4);
  uint32_t s2 = Load(in + 8) ^ Load(rk + 8);
  uint32_t s3 = Load(in + 12) ^ Load(rk + 12);
  for (int32_t r = 1; r < rounds; ++r) {
    rk += 16;
    const uint32_t t0 = kTd[0][ByteOf(s0, 24)] ^ kTd[1][ByteOf(s3, 16)] ^ kTd[2][ByteOf(s2, 8)] ^ kTd[3][ByteOf(s1, 0)] ^ Load(rk);
    const uint32_t t1 = kTd[0][ByteOf(s1, 24)] ^ kTd[1][ByteOf(s0, 16)] ^ kTd[2][ByteOf(s3, 8)] ^ kTd[3][ByteOf(s2, 0)] ^ Load(rk + 4);
    const uint32_t t2 = kTd[0][ByteOf(s2, 24)] ^ kTd[1][ByteOf(s1, 16)] ^ kTd[2][ByteOf(s0, 8)] ^ kTd[3][ByteOf(s3, 0)] ^ Load(rk + 8);
    const uint32_t t3 = kTd[0][ByteOf(s3, 24)] ^ kTd[1][ByteOf(s2, 16)] ^ kTd[2][ByteOf(s1, 8)] ^ kTd[3][ByteOf(s0, 0)] ^ Load(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t{kInvSbox[ByteOf(a, 24)]} << 24) | (uint32_t{kInvSbox[ByteOf(b, 16)]} << 16) |
           (uint32_t{kInvSbox[ByteOf(c, 8)]} << 8) | uint32_t{kInvSbox[ByteOf(d, 0)]};
  };
  Store(out, last(s0, s3, s2, s1) ^ Load(rk));
  Store(out + 4, last(s1, s0, s3, s2) ^ Load(rk + 4));
  Store(out + 8, last(s2, s1, s0, s3) ^ Load(rk + 8));
  Store(out + 12, last(s3, s2, s1, s0) ^ Load(rk + 12));
}

// ---- AES instructions: the same schedules, loaded as they are laid out. ----
// The round count is a template argument so the keys stay in registers (or fold into
// the instructions as memory operands) and the rounds unroll; eight independent blocks
// run interleaved to hide the latency of each round.

constexpr size_t kNiLanes = 8;

template <int32_t R, bool Encrypt>
__attribute__((target("aes,sse2"))) void CryptNi(const uint8_t* schedule, const uint8_t* in,
                                                 uint8_t* out, size_t blocks) {
  // schedule must hold R + 1 round keys. in may equal out, because each batch and each tail block
  // is loaded before it is stored.
  __m128i keys[R + 1];
#pragma GCC unroll 16
  for (int32_t r = 0; r <= R; ++r) {
    keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + 16 * r));
  }
  size_t b = 0;
  // Batches of kNiLanes blocks: 19 blocks run as two batches of 8, then three single blocks in the
  // loop below.
  for (; b + kNiLanes <= blocks; b += kNiLanes) {
    __m128i x[kNiLanes];
    // All lanes are loaded before any store, so in-place calls stay correct.
#pragma GCC unroll 8
    for (size_t i = 0; i < kNiLanes; ++i) {
      x[i] = _mm_xor_si128(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (b + i))), keys[0]);
    }
#pragma GCC unroll 16
    for (int32_t r = 1; r < R; ++r) {
#pragma GCC unroll 8
      for (size_t i = 0; i < kNiLanes; ++i) {
        // Decryption uses aesdec with the same inverted schedule as the portable path, since
        // aesdec expects round keys with InvMixColumns already applied.
        x[i] = Encrypt ? _mm_aesenc_si128(x[i], keys[r]) : _mm_aesdec_si128(x[i], keys[r]);
      }
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < kNiLanes; ++i) {
      x[i] = Encrypt ? _mm_aesenclast_si128(x[i], keys[R]) : _mm_aesdeclast_si128(x[i], keys[R]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (b + i)), x[i]);
    }
  }
  for (; b < blocks; ++b) {
    __m128i x = _mm_xor_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b)), keys[0]);
#pragma GCC unroll 16
    for (int32_t r = 1; r < R; ++r) {
      x = Encrypt ? _mm_aesenc_si128(x, keys[r]) : _mm_aesdec_si128(x, keys[r]);
    }
    x = Encrypt ? _mm_aesenclast_si128(x, keys[R]) : _mm_aesdeclast_si128(x, keys[R]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), x);
  }
}

template <bool Encrypt>
void CryptNiAny(const uint8_t* schedule, int32_t rounds, const uint8_t* in, uint8_t* out,
                size_t blocks) {
  // Any rounds value other than 10 or 12 takes the 14-round path, so callers pass only values from
  // KorAesRounds.
  switch (rounds) {
    case 10: CryptNi<10, Encrypt>(schedule, in, out, blocks); break;
    case 12: CryptNi<12, Encrypt>(schedule, in, out, blocks); break;
    default: CryptNi<14, Encrypt>(schedule, in, out, blocks); break;
  }
}

// CBC chaining: each block waits for the one before, so the state stays in a register
// and the next message block, already XORed with the first round key, is folded into
// the last round's key: the chain from block to block is the rounds alone.
template <int32_t R>
__attribute__((target("aes,sse2"))) void CbcMacNi(const uint8_t* schedule, uint8_t* state,
                                                  const uint8_t* in, size_t blocks) {
  __m128i keys[R + 1];
#pragma GCC unroll 16
  for (int32_t r = 0; r <= R; ++r) {
    keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + 16 * r));
  }
  auto whitened = [&](size_t b) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b)), keys[0]);
  };
  // x starts as state ^ block 0 ^ round key 0.
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), whitened(0));
  for (size_t b = 0; b < blocks; ++b) {
#pragma GCC unroll 16
    for (int32_t r = 1; r < R; ++r) x = _mm_aesenc_si128(x, keys[r]);
    // aesenclast XORs its key into its result, so folding block b + 1 ^ key 0 into the last key
    // yields the next block's whitened input in one step. With two blocks, x becomes E(state ^ m0)
    // ^ m1 ^ k0 and then E(E(state ^ m0) ^ m1). The final block uses the plain key.
    const __m128i last = b + 1 < blocks ? _mm_xor_si128(keys[R], whitened(b + 1)) : keys[R];
    x = _mm_aesenclast_si128(x, last);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), x);
}

// ---- The instance. ----

class AesCipher final : public KorBlockCipher {
 public:
  explicit AesCipher(int32_t id) : KorBlockCipher(id) {}

  // Key, both schedules and the CMAC subkeys are wiped before the object deletes itself. The
  // destructor is private, so code outside the class frees an instance through destroy.
  void destroy() override {
    KorWipe(key_, sizeof(key_));
    KorWipe(encryptSchedule_, sizeof(encryptSchedule_));
    KorWipe(decryptSchedule_, sizeof(decryptSchedule_));
    ForgetCmacSubkeys();
    delete this;
  }

  // The key is expanded here, once, rather than on every operation: the front ends
  // make an instance per operation, but a caller that keeps one pays for it once.
  int32_t init(int32_t mode, const uint8_t* key, int32_t keyLength,
               KorErrorInfo* error) override {
    // Only mode 1 is accepted, and the key must be 16, 24 or 32 bytes, which also keeps the memcpy
    // within key_.
    if (mode != 1 || key == nullptr || KorAesRounds(keyLength) < 0) {
      KOR_LOG(KOR_LOG_ERROR, "KorAesCipher init - id=%d mode=%d key=%p keyLength=%d", cipherId,
              mode, static_cast<const void*>(key), keyLength);
      return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
    }
    std::memcpy(key_, key, static_cast<size_t>(keyLength));
    keyLength_ = keyLength;
    rounds_ = KorAesRounds(keyLength);
    // The expansion's return value is kept so prepare can report a failed expansion, which returns
    // -1 instead of the round count.
    expandedRounds_ = KorAesExpandKey(key_, keyLength_, encryptSchedule_);
    // The inverse schedule and the CMAC subkeys are derived on first use under this key.
    decryptReady_ = false;
    ForgetCmacSubkeys();
    return KorErrorInfoSet(error, KOR_OK, 0);
  }

 protected:
  uint32_t blockSize() const override { return 16; }
  bool hasKey() const override { return keyLength_ > 0; }

  int32_t prepare(int32_t opmode) override {
    // Fails with KOR_ERR_KEY_SETUP when the expansion did not return the round count for this key
    // length.
    if (expandedRounds_ != rounds_) {
      KOR_LOG(KOR_LOG_ERROR, "Key setup failed. (opmode=%d keyLength=%d NR=%d)", opmode,
              keyLength_, expandedRounds_);
      return KOR_ERR_KEY_SETUP;
    }
    // The inverse schedule is built once per key, on the first decryption. init clears
    // decryptReady_, so a new key does not decrypt with the previous key's inverse schedule.
    if (opmode == KOR_CIPHER_OPMODE_DECRYPT && !decryptReady_) {
      KorAesInvertSchedule(encryptSchedule_, rounds_, decryptSchedule_);
      decryptReady_ = true;
    }
    return KOR_OK;
  }

  void transform(int32_t opmode, const uint8_t* input, uint8_t* output,
                 size_t blocks) override {
    // Any opmode other than encrypt decrypts, using decryptSchedule_, which prepare must have
    // filled.
    if (opmode == KOR_CIPHER_OPMODE_ENCRYPT) {
      KorAesEncryptBlocks(encryptSchedule_, rounds_, input, output, blocks);
    } else {
      KorAesDecryptBlocks(decryptSchedule_, rounds_, input, output, blocks);
    }
  }

  void chain(uint8_t* state, const uint8_t* blocks, size_t count) override {
    // CBC-MAC runs forward encryption only, so it uses encryptSchedule_ and needs no inverse
    // schedule.
    KorAesCbcMac(encryptSchedule_, rounds_, state, blocks, count);
  }

 private:
  ~AesCipher() override = default;

  // 32 bytes holds the largest key.
  uint8_t key_[32] = {};
  // Stays -1 until a successful init, so hasKey is false before one.
  int32_t keyLength_ = -1;
  int32_t rounds_ = -1;
  int32_t expandedRounds_ = -1;
  bool decryptReady_ = false;
  // Round keys as big-endian words: rounds_ + 1 keys of 16 bytes.
  alignas(16) uint8_t encryptSchedule_[KOR_AES_MAX_SCHEDULE] = {};
  alignas(16) uint8_t decryptSchedule_[KOR_AES_MAX_SCHEDULE] = {};
};

}  // namespace

KorCipher* KorAesCipherCreate(int32_t id) {
  // Accepts ids from KOR_CIPHER_AES128 to KOR_CIPHER_AES256 inclusive. The key length is checked
  // later, in init, and is not compared with the id.
  if (id < KOR_CIPHER_AES128 || id > KOR_CIPHER_AES256) {
    KOR_LOG(KOR_LOG_ERROR, "KorAesCipherCreate - id=%d", id);
    return nullptr;
  }
  auto* cipher = new (std::nothrow) AesCipher(id);
  if (cipher == nullptr) KOR_LOG(KOR_LOG_ERROR, "KorAesCipherCreate - no memory, id=%d", id);
  return cipher;
}

int32_t KorAesRounds(int32_t keyLength) {
  // Maps the key length in bytes to the round count; every other length gives -1.
  switch (keyLength) {
    case 16: return 10;
    case 24: return 12;
    case 32: return 14;
    default: return -1;
  }
}

int32_t KorAesExpandKey(const uint8_t* key, int32_t keyLength, uint8_t* schedule) {
  const int32_t rounds = KorAesRounds(keyLength);
  if (rounds < 0 || key == nullptr || schedule == nullptr) return -1;
  // nk is the key length in words and total the number of words in all round keys: a 16-byte key
  // gives nk 4 and total 44, that is 176 bytes of schedule.
  const int32_t nk = keyLength / 4;
  const int32_t total = 4 * (rounds + 1);
  uint32_t w[4 * (KOR_AES_MAX_ROUNDS + 1)] = {};
  for (int32_t i = 0; i < nk; ++i) w[i] = Load(key + 4 * i);
  uint8_t rcon = 1;
  for (int32_t i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    // Every nk-th word is rotated left by one byte, substituted, and XORed with rcon in its top
    // byte. rcon doubles each time via Xtime, so after 0x80 it wraps to 0x1B and then 0x36.
    if (i % nk == 0) {
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (uint32_t{rcon} << 24);
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  for (int32_t i = 0; i < total; ++i) Store(schedule + 4 * i, w[i]);
  // The word copy of the key material is wiped before returning.
  KorWipe(w, sizeof(w));
  return rounds;
}

void KorAesInvertSchedule(const uint8_t* encryptSchedule, int32_t rounds,
                          uint8_t* decryptSchedule) {
  // Round keys are used in reverse: decrypt key 0 is encrypt key rounds, and the reverse, both
  // without InvMixColumns. With 10 rounds, decrypt key 3 is InvMixColumns of encrypt key 7. The
  // two buffers must be distinct, because the second copy reads key 0 after the first has written.
  std::memcpy(decryptSchedule, encryptSchedule + 16 * rounds, 16);
  std::memcpy(decryptSchedule + 16 * rounds, encryptSchedule, 16);
  for (int32_t r = 1; r < rounds; ++r) {
    const uint8_t* from = encryptSchedule + 16 * (rounds - r);
    uint8_t* to = decryptSchedule + 16 * r;
    for (int c = 0; c < 4; ++c) {
      const uint32_t w = Load(from + 4 * c);
      // Td[S[x]] is InvMixColumns of the byte x in its row.
      Store(to + 4 * c, kTd[0][kSbox[ByteOf(w, 24)]] ^ kTd[1][kSbox[ByteOf(w, 16)]] ^
                             kTd[2][kSbox[ByteOf(w, 8)]] ^ kTd[3][kSbox[ByteOf(w, 0)]]);
    }
  }
}

void KorAesEncryptBlocks(const uint8_t* schedule, int32_t rounds, const uint8_t* input,
                         uint8_t* output, size_t blocks) {
  // The path is chosen on each call, and both produce the same output from the same schedule;
  // blocks of 0 does nothing on either path.
  if (KorCryptoUseAesInstructions()) {
    CryptNiAny<true>(schedule, rounds, input, output, blocks);
    return;
  }
  for (size_t b = 0; b < blocks; ++b) EncryptPortable(schedule, rounds, input + 16 * b, output + 16 * b);
}

void KorAesDecryptBlocks(const uint8_t* decryptSchedule, int32_t rounds,
                         const uint8_t* input, uint8_t* output, size_t blocks) {
  if (KorCryptoUseAesInstructions()) {
    CryptNiAny<false>(decryptSchedule, rounds, input, output, blocks);
    return;
  }
  for (size_t b = 0; b < blocks; ++b) DecryptPortable(decryptSchedule, rounds, input + 16 * b, output + 16 * b);
}

void KorAesCbcMac(const uint8_t* schedule, int32_t rounds, uint8_t* state, const uint8_t* blocks,
                  size_t count) {
  // CbcMacNi reads the first block before its loop, so an empty call returns here and leaves state
  // unchanged.
  if (count == 0) return;
  if (KorCryptoUseAesInstructions()) {
    switch (rounds) {
      case 10: CbcMacNi<10>(schedule, state, blocks, count); break;
      case 12: CbcMacNi<12>(schedule, state, blocks, count); break;
      default: CbcMacNi<14>(schedule, state, blocks, count); break;
    }
    return;
  }
  // Portable CBC-MAC: state ^= block, then state = E(state), encrypted in place.
  for (size_t b = 0; b < count; ++b) {
    for (size_t i = 0; i < 16; ++i) state[i] = static_cast<uint8_t>(state[i] ^ blocks[16 * b + i]);
    EncryptPortable(schedule, rounds, state, state);
  }
}
