// What AES and Blowfish share: ECB with zero padding, random keys, buffers and CMAC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kor/src/transport/security/cmac.h"
#include "kor/src/transport/security/kor_cipher.h"

enum : int32_t {
  KOR_CIPHER_OPMODE_ENCRYPT = 1,
  KOR_CIPHER_OPMODE_DECRYPT = 2,
};

class KorBlockCipher : public KorCipher {
 public:
  using KorCipher::KorCipher;

  int32_t getId() const override { return cipherId; }
  int32_t encrypt(const uint8_t* input, uint32_t length, uint8_t** output,
                  KorErrorInfo* error) override;
  int32_t decrypt(const uint8_t* input, uint32_t length, uint8_t** output,
                  KorErrorInfo* error) override;
  uint8_t* makeRandomKey(uint32_t n) override;
  void freeBuffer(void* buffer) override;
  int32_t cmacGenerate(int32_t reserved, const uint8_t* message, uint32_t length,
                       uint8_t** tag, KorErrorInfo* error) override;
  int32_t cmacLength() const override;
  bool cmacVerify(int32_t reserved, const uint8_t* message, uint32_t length,
                  const uint8_t* tag, KorErrorInfo* error) override;

 protected:
  virtual uint32_t blockSize() const = 0;
  virtual bool hasKey() const = 0;
  // Readies the schedule of the operation (KOR_CIPHER_OPMODE_*): 0, -30 or -12, logged.
  virtual int32_t prepare(int32_t opmode) = 0;
  // Transforms whole blocks after a successful prepare of the same opmode; the input and
  // output are either the same memory or do not overlap.
  virtual void transform(int32_t opmode, const uint8_t* input, uint8_t* output,
                         size_t blocks) = 0;
  // CBC chaining for the CMAC after a successful prepare for encryption:
  // state = encrypt(state ^ block) for each block. By default one transform per block.
  virtual void chain(uint8_t* state, const uint8_t* blocks, size_t count);
  // The CMAC subkeys are derived from the key on the first tag: init calls this when the
  // key changes, destroy before the instance goes.
  void ForgetCmacSubkeys();

 private:
  int32_t RunOperation(int32_t opmode, const uint8_t* input, uint32_t length, uint8_t** output,
                       KorErrorInfo* error);

  KorCmacSubkeys cmacSubkeys_;
};

// Run-time choice of the processor's AES and SHA instructions. Forcing the portable code
// serves tests and machines whose instructions are suspect; it applies to later operations.
void KorCryptoForcePortable(bool portable);
bool KorCryptoPortableForced();
// True when the processor has the instructions and the portable path is not forced.
bool KorCryptoUseAesInstructions();
bool KorCryptoUseShaInstructions();
