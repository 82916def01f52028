// The cipher context of a connection or session: the identity's fixed key, and with the
// dynamic cipher on the session's dynamic context. The cipher front ends read it through
// the key provider installed here; the key items of packets are made and read here.
#pragma once

#include <cstdint>

#include "kor/src/security/cipher.h"
#include "kor/src/security/dynamic_cipher.h"

// Selector of the front ends for the context's key in use (session key when dynamic).
constexpr int32_t KOR_CIPHER_SELECT_SESSION = 0;
// Bytes of the key items of requests: the piece index, the identity.
constexpr uint32_t KOR_KEY_INDEX_ITEM_SIZE = 4;
constexpr uint32_t KOR_KEY_IDENTITY_ITEM_SIZE = 2 * KOR_KEY_HASH_SIZE;

struct KorCipherContext {
  uint8_t dynamic = 0;                     // the dynamic cipher was on at creation
  KorDynamicCipherCtx* session = nullptr;  // dynamic only
  KorKeyRecord fixed{};                    // the identity's fixed key
  // Keyed instances the front ends keep for the session key and for the fixed key (made by
  // KorSessionCipherCreate; a context built otherwise has none and pays per call).
  KorCipherKept* keptSession = nullptr;
  KorCipherKept* keptFixed = nullptr;
};

// The identity is the object's key setting (KorKeyGetSetting), else the default identity.
int32_t KorSessionCipherCreateForObject(const char* objectName, KorCipherContext** out);
// Null hashes mean the default identity. Dynamic on: a dynamic context; off: the fixed key
// (KorKeyLookup for encryption). 0; -7; the lookup's error; -1; -12.
int32_t KorSessionCipherCreate(const uint8_t* userHash, const uint8_t* groupHash,
                               KorCipherContext** out);
// Frees either kind and the kept instances, key bytes wiped. Null ignored.
void KorSessionCipherDestroy(KorCipherContext* context);

// Key provider lookup: the context's key for the selector (fixed when not dynamic or
// KOR_CIPHER_SELECT_FIXED; else the current session cipher, -7 without one); without a
// context only KOR_CIPHER_SELECT_DEFAULT, the default identity's key. The key bytes stay
// valid until the context changes (without a context: until this thread's next lookup).
// spec->kept is the context's place for an instance keyed with that key (none without one).
int32_t KorSessionCipherLookupKey(const KorCipherContext* context, int32_t selector,
                                  KorCipherKeySpec* spec, KorErrorInfo* error);
// Installs KorSessionCipherLookupKey and the installation's built-in key as key provider.
void KorSessionCipherInstallKeyProvider();

// ---- Key item contents (framing belongs to the packet codec). ----
// Request item 0: the piece index, u32 big-endian; nothing when not dynamic.
// Bytes written (4 or 0); -7 null arguments; -13 capacity too small.
int32_t KorDynamicCipherWriteIndex(const KorCipherContext* context, uint8_t* out,
                                   uint32_t capacity);
// Request item 1: userHash then groupHash of the context's identity (dynamic or fixed
// key), only when "NotifyEncryptionKey" is 1. Bytes written (40 or 0); -7; -13.
int32_t KorSessionCipherWriteIdentity(const KorCipherContext* context, uint8_t* out,
                                      uint32_t capacity);
// Agent, reply items: u8 flag (the pending flag), then, when a piece is due
// (KorDynamicCipherPieceDue), the piece block encrypted under the current key; the piece
// is then in flight until the next request reports on it. whole (methods "response" and
// "disableChallengeResponse"): flag 1 and, when a key is pending, the whole key; the
// agent switches after sending it. Nothing (*out null, length 0) when not dynamic or the
// current cipher is "None". 0; -7; the encryption's error ("Encryption add data
// failed."); -12. Free *out with KorFree.
int32_t KorDynamicCipherWriteKeyPiece(KorCipherContext* context, uint8_t whole, uint8_t** out,
                                      uint32_t* outLength);
// Client, reply items of length bytes (0: none). Skipped when not dynamic, without a current
// cipher or with "None". A flagged reply counts whether or not a piece follows
// (KorDynamicCipherCountReply). 0; -7; the decryption's error; -45 a refused piece (the
// piece index is back where it was).
int32_t KorDynamicCipherReadKeyPiece(KorCipherContext* context, uint8_t whole, const uint8_t* data,
                                     uint32_t length);
