/*
 * Implements Blowfish both as a KorBlockCipher subclass and as free functions over a
 * KorBlowfishContext holding the P-array and S-boxes. init copies the key into the instance and
 * runs KorBlowfishSetKey, after which one schedule serves both directions. That is why prepare has
 * nothing to do and transform only picks the encrypt or decrypt loop. Blocks are read and written
 * as two big-endian 32-bit words. Instances come from KorBlowfishCipherCreate and end through
 * destroy, because the destructor is private.
 */
#include "kor/src/transport/security/blowfish_cipher.h"

#include <cstring>
#include <new>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/transport/security/block_cipher.h"
#include "kor/src/transport/security/blowfish_tables.h"
#include "kor/src/util/kor_log.h"

namespace {

// The round function: the four bytes of x, high byte first, index the four S-boxes, and the
// lookups are combined as add, xor, add modulo 2^32.
inline uint32_t Feistel(const KorBlowfishContext* c, uint32_t x) {
  return ((c->s[0][x >> 24] + c->s[1][(x >> 16) & 0xff]) ^ c->s[2][(x >> 8) & 0xff]) +
         c->s[3][x & 0xff];
}

// Sixteen rounds, two per loop pass, with P[0..15] XORed into alternate halves. The final halves
// are swapped and masked with P[17] and P[16].
void Encrypt(const KorBlowfishContext* c, uint32_t* left, uint32_t* right) {
  uint32_t l = *left;
  uint32_t r = *right;
  for (int i = 0; i < 16; i += 2) {
    l ^= c->p[i];
    r ^= Feistel(c, l);
    r ^= c->p[i + 1];
    l ^= Feistel(c, r);
  }
  *left = r ^ c->p[17];
  *right = l ^ c->p[16];
}

// Runs the same rounds with P in reverse order, from P[17] down to P[2], then finishes with P[0]
// and P[1], undoing Encrypt exactly.
void Decrypt(const KorBlowfishContext* c, uint32_t* left, uint32_t* right) {
  uint32_t l = *left;
  uint32_t r = *right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= c->p[i];
    r ^= Feistel(c, l);
    r ^= c->p[i - 1];
    l ^= Feistel(c, r);
  }
  *left = r ^ c->p[0];
  *right = l ^ c->p[1];
}

inline uint32_t Load(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void Store(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

class BlowfishCipher final : public KorBlockCipher {
 public:
  explicit BlowfishCipher(int32_t id) : KorBlockCipher(id) {}

  // Wipes the key copy and the schedule before freeing them, so no key material remains in
  // released memory. delete this comes last because no member may be touched after it.
  void destroy() override {
    KorWipe(key_, sizeof(key_));
    if (context_ != nullptr) KorWipe(context_, sizeof(KorBlowfishContext));
    KorFree(context_);
    ForgetCmacSubkeys();
    delete this;
  }

  int32_t init(int32_t mode, const uint8_t* key, int32_t keyLength,
               KorErrorInfo* error) override {
    // A keyLength above 56 would overrun key_, and one below 4 is outside the range the header
    // allows.
    if (mode != 1 || key == nullptr || keyLength < 4 || keyLength > 56) {
      KOR_LOG(KOR_LOG_ERROR, "KorBlowfishCipher init - mode=%d key=%p keyLength=%d", mode,
              static_cast<const void*>(key), keyLength);
      return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
    }
    // The context is allocated once and reused when init is called again with a new key. Placement
    // new zeroes it before the first schedule.
    if (context_ == nullptr) {
      context_ = static_cast<KorBlowfishContext*>(KorMalloc(nullptr, sizeof(KorBlowfishContext)));
      if (context_ == nullptr) {
        KOR_LOG(KOR_LOG_ERROR, "KorBlowfishCipher init - KorMalloc(%zu) failed",
                sizeof(KorBlowfishContext));
        return KorErrorInfoSet(error, KOR_ERR_NO_MEMORY, KOR_ERROR_KIND_CIPHER);
      }
      new (context_) KorBlowfishContext();
    }
    std::memcpy(key_, key, static_cast<size_t>(keyLength));
    keyLength_ = keyLength;
    KorBlowfishSetKey(context_, key_, keyLength_);
    // The cached CMAC subkeys belong to the old key and must not serve tags under the new one.
    ForgetCmacSubkeys();
    return KorErrorInfoSet(error, KOR_OK, 0);
  }

 protected:
  uint32_t blockSize() const override { return 8; }
  bool hasKey() const override { return keyLength_ > 0 && context_ != nullptr; }
  // The schedule serves both directions and was made by init.
  int32_t prepare(int32_t /*opmode*/) override { return KOR_OK; }

  void transform(int32_t opmode, const uint8_t* input, uint8_t* output,
                 size_t blocks) override {
    if (opmode == KOR_CIPHER_OPMODE_ENCRYPT) {
      KorBlowfishEncryptBlocks(context_, input, output, blocks);
    } else {
      KorBlowfishDecryptBlocks(context_, input, output, blocks);
    }
  }

 private:
  ~BlowfishCipher() override = default;

  KorBlowfishContext* context_ = nullptr;
  uint8_t key_[56] = {};
  // Stays -1 until a successful init; hasKey tests it together with the context.
  int32_t keyLength_ = -1;
};

}  // namespace

KorCipher* KorBlowfishCipherCreate(int32_t id) {
  if (id != KOR_CIPHER_BLOWFISH) {
    KOR_LOG(KOR_LOG_ERROR, "KorBlowfishCipherCreate - id=%d", id);
    return nullptr;
  }
  // nothrow new turns an allocation failure into the null return described in the header.
  auto* cipher = new (std::nothrow) BlowfishCipher(id);
  if (cipher == nullptr) KOR_LOG(KOR_LOG_ERROR, "KorBlowfishCipherCreate - no memory");
  return cipher;
}

bool KorBlowfishSetKey(KorBlowfishContext* context, const uint8_t* key, int32_t keyLength) {
  if (context == nullptr || key == nullptr || keyLength < 4 || keyLength > 56) return false;
  std::memcpy(context->p, kor_blowfish_tables::kInitP, sizeof(context->p));
  std::memcpy(context->s, kor_blowfish_tables::kInitS, sizeof(context->s));
  // The key is read cyclically, four bytes to a word, most significant first. With a 5-byte key,
  // the first word takes bytes 0..3 and the second takes bytes 4, 0, 1, 2.
  int32_t k = 0;
  for (uint32_t& word : context->p) {
    uint32_t data = 0;
    for (int i = 0; i < 4; ++i) {
      data = (data << 8) | key[k];
      k = (k + 1) % keyLength;
    }
    word ^= data;
  }
  // Starting from a zero block, each encryption's output replaces the next pair of P entries and
  // then of S entries. Because l and r carry over, every encryption already uses the entries
  // replaced before it. That makes 9 encryptions for P plus 4 x 128 for the S-boxes, 521 in all.
  uint32_t l = 0;
  uint32_t r = 0;
  for (int i = 0; i < 18; i += 2) {
    Encrypt(context, &l, &r);
    context->p[i] = l;
    context->p[i + 1] = r;
  }
  for (auto& box : context->s) {
    for (int i = 0; i < 256; i += 2) {
      Encrypt(context, &l, &r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  return true;
}

void KorBlowfishEncryptBlocks(const KorBlowfishContext* context, const uint8_t* input,
                              uint8_t* output, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b) {
    uint32_t l = Load(input + 8 * b);
    uint32_t r = Load(input + 8 * b + 4);
    Encrypt(context, &l, &r);
    Store(output + 8 * b, l);
    Store(output + 8 * b + 4, r);
  }
}

void KorBlowfishDecryptBlocks(const KorBlowfishContext* context, const uint8_t* input,
                              uint8_t* output, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b) {
    uint32_t l = Load(input + 8 * b);
    uint32_t r = Load(input + 8 * b + 4);
    Decrypt(context, &l, &r);
    Store(output + 8 * b, l);
    Store(output + 8 * b + 4, r);
  }
}
