// Blowfish (16 rounds, 64-bit blocks, 4..56-byte keys), as a cipher instance and a core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kor/src/transport/security/kor_cipher.h"

struct KorBlowfishContext {
  uint32_t p[18] = {};
  uint32_t s[4][256] = {};
};

// Instance factory for id 52 (registered by the cipher registry); null otherwise.
KorCipher* KorBlowfishCipherCreate(int32_t id);

// ---- Core. Blocks are two big-endian words (left, right). ----
// False for a null argument or a key length outside 4..56.
bool KorBlowfishSetKey(KorBlowfishContext* context, const uint8_t* key, int32_t keyLength);
void KorBlowfishEncryptBlocks(const KorBlowfishContext* context, const uint8_t* input,
                              uint8_t* output, size_t blocks);
void KorBlowfishDecryptBlocks(const KorBlowfishContext* context, const uint8_t* input,
                              uint8_t* output, size_t blocks);
