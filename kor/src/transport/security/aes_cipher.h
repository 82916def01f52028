// AES (FIPS-197) with 128-, 192- and 256-bit keys, as a cipher instance and as a core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kor/src/transport/security/kor_cipher.h"

// The most rounds (AES-256) and the largest schedule.
constexpr int32_t KOR_AES_MAX_ROUNDS = 14;
constexpr size_t KOR_AES_MAX_SCHEDULE = (KOR_AES_MAX_ROUNDS + 1) * 16;

// Instance factory for ids 49, 50 and 51 (registered by the cipher registry); null otherwise.
KorCipher* KorAesCipherCreate(int32_t id);

// ---- Core. Schedules are (rounds + 1) x 16 bytes in FIPS byte order. ----
// Rounds of a key length in bytes (10, 12, 14), or -1.
int32_t KorAesRounds(int32_t keyLength);
// Writes the encryption schedule; returns the rounds, or -1 for a bad length.
int32_t KorAesExpandKey(const uint8_t* key, int32_t keyLength, uint8_t* schedule);
// The equivalent inverse cipher's schedule from an encryption schedule.
void KorAesInvertSchedule(const uint8_t* encryptSchedule, int32_t rounds,
                          uint8_t* decryptSchedule);
// Whole 16-byte blocks, in place allowed. Uses AES instructions when chosen at run time.
void KorAesEncryptBlocks(const uint8_t* schedule, int32_t rounds, const uint8_t* input,
                         uint8_t* output, size_t blocks);
void KorAesDecryptBlocks(const uint8_t* decryptSchedule, int32_t rounds,
                         const uint8_t* input, uint8_t* output, size_t blocks);
// CBC chaining for CMAC over whole blocks: state = encrypt(state ^ block) for each block.
void KorAesCbcMac(const uint8_t* schedule, int32_t rounds, uint8_t* state, const uint8_t* blocks,
                  size_t count);
