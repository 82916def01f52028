// Cipher and digest registries, the front ends that pick a connection's key, and the
// CMAC size codes.
#pragma once

#include <cstdint>

#include "kor/src/transport/security/kor_cipher.h"

// The per-connection cipher context (defined with the session ciphers).
struct KorCipherContext;

constexpr uint8_t KorCipherIdInvalid = 255;

// No cipher or digest registered for the id.
constexpr int32_t KOR_ERR_NO_CIPHER = -27;

// Key length in bytes of a cipher id: 16, 24, 32, 16 for 49..52; 0 otherwise.
int32_t KorCipherKeyLength(int32_t id);
// "None", "AES-128", "AES-192", "AES-256", "Blowfish" (exact case); 255 otherwise or null.
int32_t KorCipherIdFromName(const char* name);

// ---- Registries (filled at start-up, read afterwards). ----
// 0; -7 for id 0 or no factory; -12. A second registration replaces the first.
int32_t registerCipher(int32_t id, KorCipherFactory factory);
// id 1..48. 0; -7; -12.
int32_t registerDigest(int32_t id, KorDigestFactory factory);
// Registers the system's own algorithms: AES (49..51), Blowfish (52), SHA-1 (48). 0 or < 0.
int32_t KorCipherRegisterBuiltins();
// Exit hooks of the runtime: destroy the registries (registration makes them again).
void KorCipherRegistryDestroy();
void KorDigestRegistryDestroy();

// A new instance (destroy it with its destroy operation), or null without a factory.
KorCipher* KorCipherCreate(int32_t id);
// 0 and the instance; -7 for id outside 1..48 or null out; -27 no factory; -12.
int32_t KorDigestCreate(int32_t id, KorDigest** digest);

// ---- Keys. ----
// Where the front ends keep a keyed instance between calls, so that a key is expanded once
// rather than on every encrypt, decrypt and tag. The instance follows the key it is handed:
// a call with other key bytes, another algorithm or a changed registry makes it again. A
// thread finding it in use by another takes a fresh instance for its call instead.
struct KorCipherKept;
// Null when out of memory (the front ends then make an instance per call).
KorCipherKept* KorCipherKeptCreate();
// Destroys the kept instance, key copy wiped. Null ignored.
void KorCipherKeptDestroy(KorCipherKept* kept);

struct KorCipherKeySpec {
  int32_t cipherId = 0;
  const uint8_t* key = nullptr;  // owned by whoever filled the record
  int32_t keyLength = 0;
  KorCipherKept* kept = nullptr;  // the owner's place for a keyed instance; null: none
};

// Selectors of the front ends.
enum : int32_t {
  KOR_CIPHER_SELECT_DEFAULT = -1,  // without a context: the key manager's default key
  KOR_CIPHER_SELECT_FIXED = -2,    // the context's fixed cipher even with dynamic cipher on
};

// Where keys come from: the key manager and the session ciphers install this at start-up.
// lookup: the key of a context (never null here) and selector, or of no context with
// KOR_CIPHER_SELECT_DEFAULT; 0, or a negative code with the error set. builtinKey: the
// built-in AES-128 key; 0 or a negative code.
struct KorCipherKeyProvider {
  int32_t (*lookup)(const KorCipherContext* context, int32_t selector, KorCipherKeySpec* spec,
                    KorErrorInfo* error) = nullptr;
  int32_t (*builtinKey)(KorCipherKeySpec* spec) = nullptr;
};

// Copies the provider; null removes it (the front ends then answer -75).
void KorCipherSetKeyProvider(const KorCipherKeyProvider* provider);

// ---- Front ends. Output buffers are freed with KorFree. ----
// An AES-128 instance initialised with the built-in key; null on failure.
KorCipher* KorCipherCreateBuiltin();
// Create, init, encrypt, destroy: the encrypt result; -49 when the record holds no
// key or its id names no cipher.
int32_t KorCipherEncryptWithKey(const KorCipherKeySpec* spec, const uint8_t* input, uint32_t length,
                                uint8_t** output, KorErrorInfo* error);
// The output length or a negative code. Cipher "None" gives a copy of the input.
int32_t KorCipherEncrypt(const KorCipherContext* context, int32_t selector, const uint8_t* input,
                         uint32_t length, uint8_t** output, KorErrorInfo* error);
int32_t KorCipherDecrypt(const KorCipherContext* context, int32_t selector, const uint8_t* input,
                         uint32_t length, uint8_t** output, KorErrorInfo* error);
// The tag length, or < 0. Cipher "None": 0 and no tag.
int32_t KorCmacGenerate(const KorCipherContext* context, int32_t selector, const uint8_t* message,
                        uint32_t length, uint8_t** tag, KorErrorInfo* error);
// True when the tag matches; false with -58 (or the failure's code). Cipher "None": true.
bool KorCmacVerify(const KorCipherContext* context, int32_t selector, const uint8_t* message,
                   uint32_t length, const uint8_t* tag, KorErrorInfo* error);
// The tag length; 0 for cipher "None"; -1 on failure.
int32_t KorCmacLength(const KorCipherContext* context, int32_t selector, KorErrorInfo* error);

// ---- CMAC size codes (the two low bits of the size byte after a tag). ----
// 0..3 for 2, 4, 8, 16 bytes; -45 otherwise (logged).
int32_t KorCmacSizeToCode(int32_t size);
// 2, 4, 8, 16 for 0..3; otherwise *size 0 and -45. Returns 0 on success.
int32_t KorCmacCodeToSize(int32_t code, int32_t* size);
// The code in the two low bits, random bits above. 0; -45 bad size; -7 null out.
int32_t KorCmacMakeSizeByte(int32_t size, uint8_t* out);
// The size from the two low bits. 0; -7 null out; -11 when it is not 2..16.
int32_t KorCmacSizeFromByte(uint8_t byte, int32_t* size);
