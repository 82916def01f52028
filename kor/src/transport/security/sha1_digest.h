// SHA-1 (FIPS 180), as a digest instance and as a core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kor/src/transport/security/kor_cipher.h"

constexpr uint32_t KOR_SHA1_SIZE = 20;

// Instance factory for id 48 (registered by the digest registry); null otherwise.
KorDigest* KorSha1DigestCreate(int32_t id);

// Streaming core; the length counts the whole message in bits (64 bits).
struct KorSha1Context {
  uint32_t state[5] = {};
  uint64_t totalBytes = 0;
  uint8_t buffer[64] = {};
  uint32_t buffered = 0;
};

void KorSha1Init(KorSha1Context* context);
void KorSha1Update(KorSha1Context* context, const uint8_t* data, size_t length);
void KorSha1Final(KorSha1Context* context, uint8_t digest[KOR_SHA1_SIZE]);
// One call over a whole message.
void KorSha1(const uint8_t* data, size_t length, uint8_t digest[KOR_SHA1_SIZE]);
