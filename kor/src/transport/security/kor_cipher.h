// Cipher and digest instances: the interface every algorithm of the middleware offers.
// The front ends keep an instance per key of a connection, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kor/src/kor_result.h"

// Algorithm ids, one byte on the wire and in key records.
enum : int32_t {
  KOR_CIPHER_NONE = 0,
  KOR_DIGEST_SHA1 = 48,
  KOR_CIPHER_AES128 = 49,
  KOR_CIPHER_AES192 = 50,
  KOR_CIPHER_AES256 = 51,
  KOR_CIPHER_BLOWFISH = 52,
  KOR_CIPHER_ID_INVALID = 255,
};

// Error kinds of KorErrorInfo filled here (the transports use 4 and 5).
enum : uint8_t {
  KOR_ERROR_KIND_CIPHER = 9,
  KOR_ERROR_KIND_DIGEST = 11,
};

// The error out-record of cipher, digest and transport operations.
struct KorErrorInfo {
  int32_t code = 0;
  uint32_t detail = 0;
  uint8_t kind = 0;
};

// Instance operations take the instance first (the object); `mode` of init must be 1.
// Buffers made by encrypt, decrypt, makeRandomKey and cmacGenerate are freed with freeBuffer.
class KorCipher {
 public:
  explicit KorCipher(int32_t id) : cipherId(id) {}
  KorCipher(const KorCipher&) = delete;
  KorCipher& operator=(const KorCipher&) = delete;

  // Frees the key state and the instance.
  virtual void destroy() = 0;
  virtual int32_t getId() const = 0;
  // 0; -7 for a mode other than 1 or a bad key length; -12.
  virtual int32_t init(int32_t mode, const uint8_t* key, int32_t keyLength,
                       KorErrorInfo* error) = 0;
  // ECB with zero padding: the output length is the input length rounded up to the block.
  // -7 null input or length above 0x7fffffff; -10 no key; -30 key setup; -12 memory.
  virtual int32_t encrypt(const uint8_t* input, uint32_t length, uint8_t** output,
                          KorErrorInfo* error) = 0;
  virtual int32_t decrypt(const uint8_t* input, uint32_t length, uint8_t** output,
                          KorErrorInfo* error) = 0;
  // n random bytes followed by a NUL; null for n = 0.
  virtual uint8_t* makeRandomKey(uint32_t n) = 0;
  virtual void freeBuffer(void* buffer) = 0;
  // The tag length (the block size), or 0 with the error set.
  virtual int32_t cmacGenerate(int32_t reserved, const uint8_t* message, uint32_t length,
                               uint8_t** tag, KorErrorInfo* error) = 0;
  virtual int32_t cmacLength() const = 0;
  // True when the tag matches over the whole block; false with -58 otherwise.
  virtual bool cmacVerify(int32_t reserved, const uint8_t* message, uint32_t length,
                          const uint8_t* tag, KorErrorInfo* error) = 0;

  int32_t cipherId = 0;

 protected:
  virtual ~KorCipher() = default;
};

class KorDigest {
 public:
  explicit KorDigest(int32_t id) : digestId(id) {}
  KorDigest(const KorDigest&) = delete;
  KorDigest& operator=(const KorDigest&) = delete;

  virtual void destroy() = 0;
  virtual int32_t getId() const = 0;
  // A new buffer with the digest (free with KorFree); its length, or -7 / -12.
  virtual int32_t digest(const uint8_t* message, uint32_t length, uint8_t** output,
                         KorErrorInfo* error) = 0;

  int32_t digestId = 0;

 protected:
  virtual ~KorDigest() = default;
};

using KorCipherFactory = KorCipher* (*)(int32_t id);
using KorDigestFactory = KorDigest* (*)(int32_t id);

// Fills the error record when there is one; returns the code.
inline int32_t KorErrorInfoSet(KorErrorInfo* error, int32_t code, uint8_t kind) {
  if (error != nullptr) {
    error->code = code;
    error->detail = 0;
    error->kind = kind;
  }
  return code;
}

// -30: a key schedule could not be made.
constexpr int32_t KOR_ERR_KEY_SETUP = -30;
