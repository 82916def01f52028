/*
 * Builds per-connection cipher contexts and acts as the key provider for the cipher front ends. A
 * context holds a fixed key record from the key manager, and, when the dynamic cipher is enabled,
 * a session whose current key can change. It also holds two KorCipherKept caches, one for each
 * kind of key. KorSessionCipherInstallKeyProvider must run before the front ends can find keys;
 * KorSessionCipherLookupKey then picks the fixed or the session key by selector. The remaining
 * functions write and read the items of the dynamic-cipher exchange: key index, identity hashes,
 * and key pieces encrypted under the current session key.
 */
#include "kor/src/security/cipher_context.h"

#include <cstring>
#include <new>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/util/kor_log.h"

namespace {

// Key bytes handed out for calls without a context; the caller uses them at once.
thread_local KorKeyRecord t_defaultKey{};
// Per-thread, so the key pointer BuiltinKey hands out is refilled only by a later call on the same
// thread.
thread_local KorSecrets t_secrets{};

// Wipes plaintext key material before freeing it; a non-positive length frees without wiping.
void FreeBuffer(uint8_t* buffer, int32_t length) {
  if (buffer == nullptr) return;
  if (length > 0) KorWipe(buffer, static_cast<size_t>(length));
  KorFree(buffer);
}

// Points the spec at the thread-local secret rather than copying it; the bytes stay valid until
// this thread calls again.
int32_t BuiltinKey(KorCipherKeySpec* spec) {
  if (spec == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t result = KorSecretsGet(&t_secrets);
  if (result != KOR_OK) return result;
  spec->cipherId = KOR_CIPHER_AES128;
  spec->key = t_secrets.builtinKey;
  spec->keyLength = static_cast<int32_t>(sizeof t_secrets.builtinKey);
  return KOR_OK;
}

// The context's dynamic part when it has a usable current cipher.
KorDynamicCipherCtx* Live(const KorCipherContext* context) {
  if (context == nullptr || context->dynamic == 0 || context->session == nullptr) return nullptr;
  KorDynamicCipherCtx* session = context->session;
  // A session whose current cipher is "None" is treated as no session, so no pieces are exchanged
  // under it.
  if (session->current == nullptr || session->current->cipherId == KOR_CIPHER_NONE) return nullptr;
  return session;
}

}  // namespace

int32_t KorSessionCipherCreateForObject(const char* objectName, KorCipherContext** out) {
  if (objectName == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorSessionCipherCreateForObject - objectName=%p out=%p",
            static_cast<const void*>(objectName), static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  uint8_t user[KOR_KEY_HASH_SIZE] = {};
  uint8_t group[KOR_KEY_HASH_SIZE] = {};
  uint8_t found = 0;
  // A failed or empty setting lookup falls back to null hashes rather than failing the call.
  if (KorKeyGetSetting(objectName, user, group, &found) != KOR_OK) found = 0;
  if (found == 0) return KorSessionCipherCreate(nullptr, nullptr, out);
  return KorSessionCipherCreate(user, group, out);
}

int32_t KorSessionCipherCreate(const uint8_t* userHash, const uint8_t* groupHash,
                               KorCipherContext** out) {
  if (out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorSessionCipherCreate - out=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  KorKeyRecord record;
  KorDynamicCipherCtx* session = nullptr;
  // Sampled once and stored in the context, so a later change of the setting does not alter how an
  // existing context picks keys.
  const uint8_t dynamic = KorDynamicCipherEnabled();
  if (dynamic != 0) {
    const int32_t result = KorDynamicCipherCreate(userHash, groupHash, &session);
    if (result != KOR_OK) return result;
    // At creation the fixed key is the one the session starts with.
    record.cipherId = session->current->cipherId;
    record.keyLength = session->current->keyLength;
    std::memcpy(record.key, session->current->key, static_cast<size_t>(record.keyLength));
    std::memcpy(record.userHash, session->userHash, KOR_KEY_HASH_SIZE);
    std::memcpy(record.groupHash, session->groupHash, KOR_KEY_HASH_SIZE);
  } else {
    const int32_t result = KorKeyLookup(userHash, groupHash, &record, 1);
    if (result != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "KorSessionCipherCreate - KorKeyLookup()=%d", result);
      return result;
    }
  }
  // Raw allocation plus placement new, matching the KorFree in KorSessionCipherDestroy.
  auto* context = static_cast<KorCipherContext*>(KorMalloc(nullptr, sizeof(KorCipherContext)));
  if (context == nullptr) {
    // On this failure the stack copy of the key is wiped and the session released before
    // returning.
    KorWipe(record.key, sizeof record.key);
    KorDynamicCipherDestroy(session);
    KOR_LOG(KOR_LOG_ERROR, "KorSessionCipherCreate - out of memory (%d)", KOR_ERR_NO_MEMORY);
    return KOR_ERR_NO_MEMORY;
  }
  new (context) KorCipherContext{};
  context->dynamic = dynamic;
  context->session = session;
  context->fixed = record;
  // The context now holds its own copy, so the stack record's key is wiped.
  KorWipe(record.key, sizeof record.key);
  // Without them the front ends make an instance per call: slower, not wrong.
  context->keptSession = KorCipherKeptCreate();
  context->keptFixed = KorCipherKeptCreate();
  *out = context;
  return KOR_OK;
}

// The caches are destroyed before the context memory is freed, so their key copies are wiped; the
// fixed key is wiped in place.
void KorSessionCipherDestroy(KorCipherContext* context) {
  if (context == nullptr) return;
  KorDynamicCipherDestroy(context->session);
  KorCipherKeptDestroy(context->keptSession);
  KorCipherKeptDestroy(context->keptFixed);
  KorWipe(context->fixed.key, sizeof context->fixed.key);
  KorFree(context);
}

// Three cases: no context gives the default key in thread-local storage with no cache. A fixed-key
// context or KOR_CIPHER_SELECT_FIXED gives the fixed record with keptFixed. Otherwise it gives the
// session's current key with keptSession. The separate caches keep the fixed and session instances
// from evicting each other when calls alternate.
int32_t KorSessionCipherLookupKey(const KorCipherContext* context, int32_t selector,
                                  KorCipherKeySpec* spec, KorErrorInfo* error) {
  if (spec == nullptr)
    return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
  if (context == nullptr) {
    if (selector != KOR_CIPHER_SELECT_DEFAULT) {
      KOR_LOG(KOR_LOG_ERROR, "KorSessionCipherLookupKey - no context, selector=%d", selector);
      return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
    }
    const int32_t result = KorKeyLookup(nullptr, nullptr, &t_defaultKey, 1);
    if (result != KOR_OK) return KorErrorInfoSet(error, result, KOR_ERROR_KIND_CIPHER);
    spec->cipherId = t_defaultKey.cipherId;
    spec->key = t_defaultKey.key;
    spec->keyLength = t_defaultKey.keyLength;
    // No cache, because the next default lookup on this thread overwrites the record the spec
    // points into.
    spec->kept = nullptr;
    return KOR_OK;
  }
  if (context->dynamic == 0 || selector == KOR_CIPHER_SELECT_FIXED) {
    spec->cipherId = context->fixed.cipherId;
    spec->key = context->fixed.key;
    spec->keyLength = context->fixed.keyLength;
    spec->kept = context->keptFixed;
    return KOR_OK;
  }
  const KorSessionCipher* current =
      context->session == nullptr ? nullptr : context->session->current;
  if (current == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorSessionCipherLookupKey - no session cipher, selector=%d", selector);
    return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
  }
  spec->cipherId = current->cipherId;
  spec->key = current->key;
  spec->keyLength = current->keyLength;
  spec->kept = context->keptSession;
  return KOR_OK;
}

void KorSessionCipherInstallKeyProvider() {
  KorCipherKeyProvider provider;
  provider.lookup = &KorSessionCipherLookupKey;
  provider.builtinKey = &BuiltinKey;
  KorCipherSetKeyProvider(&provider);
}

int32_t KorDynamicCipherWriteIndex(const KorCipherContext* context, uint8_t* out,
                                   uint32_t capacity) {
  if (context == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherWriteIndex - context=%p out=%p",
            static_cast<const void*>(context), static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Returns 0 bytes written for a context without a dynamic session; otherwise the session's piece
  // index in network byte order.
  if (context->dynamic == 0 || context->session == nullptr) return 0;
  if (capacity < KOR_KEY_INDEX_ITEM_SIZE) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherWriteIndex - capacity=%u", capacity);
    return KOR_ERR_BUFFER_TOO_SMALL;
  }
  const uint32_t index = KorHtonl(static_cast<uint32_t>(context->session->pieceIndex));
  std::memcpy(out, &index, sizeof index);
  return static_cast<int32_t>(KOR_KEY_INDEX_ITEM_SIZE);
}

int32_t KorSessionCipherWriteIdentity(const KorCipherContext* context, uint8_t* out,
                                      uint32_t capacity) {
  if (context == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorSessionCipherWriteIdentity - context=%p out=%p",
            static_cast<const void*>(context), static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Written only when the notify-encryption-key setting is exactly 1; otherwise 0 bytes.
  if (KorConfigGetInt(KOR_KEY_NOTIFY_ENCRYPTION_KEY, 0) != 1) return 0;
  if (capacity < KOR_KEY_IDENTITY_ITEM_SIZE) {
    KOR_LOG(KOR_LOG_ERROR, "KorSessionCipherWriteIdentity - capacity=%u", capacity);
    return KOR_ERR_BUFFER_TOO_SMALL;
  }
  // The agent checks every request against this identity, with or without the dynamic
  // cipher: a fixed-key context names the identity of its key record.
  const bool dynamic = context->dynamic != 0 && context->session != nullptr;
  std::memcpy(out, dynamic ? context->session->userHash : context->fixed.userHash,
              KOR_KEY_HASH_SIZE);
  std::memcpy(out + KOR_KEY_HASH_SIZE,
              dynamic ? context->session->groupHash : context->fixed.groupHash, KOR_KEY_HASH_SIZE);
  return static_cast<int32_t>(KOR_KEY_IDENTITY_ITEM_SIZE);
}

// Builds a reply item: one flag byte, followed by a block encrypted under the current session key
// when one is due. Returns KOR_OK with no output when the context has no live session.
int32_t KorDynamicCipherWriteKeyPiece(KorCipherContext* context, uint8_t whole, uint8_t** out,
                                      uint32_t* outLength) {
  if (context == nullptr || out == nullptr || outLength == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherWriteKeyPiece - context=%p out=%p outLength=%p",
            static_cast<const void*>(context), static_cast<void*>(out),
            static_cast<void*>(outLength));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  *outLength = 0;
  KorDynamicCipherCtx* session = Live(context);
  if (session == nullptr) return KOR_OK;
  // A whole-key request always flags 1; otherwise the flag reports whether a whole key is pending.
  const uint8_t flag = whole != 0 ? 1 : session->pending;
  // The whole key goes whenever one is pending (the agent switches after this reply
  // whatever the client reported); a piece only while the client is in step.
  const bool withBlock = whole != 0 ? session->pending != 0 : KorDynamicCipherPieceDue(session);
  uint8_t* encrypted = nullptr;
  int32_t encryptedLength = 0;
  if (withBlock) {
    uint8_t* plain = nullptr;
    uint32_t plainLength = 0;
    int32_t result = KorDynamicCipherBuildPiece(session, whole, &plain, &plainLength);
    if (result != KOR_OK) return result;
    KorErrorInfo error;
    encryptedLength = KorCipherEncrypt(context, KOR_CIPHER_SELECT_SESSION, plain, plainLength,
                                       &encrypted, &error);
    FreeBuffer(plain, static_cast<int32_t>(plainLength));
    if (encryptedLength < 0) {
      KOR_LOG(KOR_LOG_ERROR, "Encryption add data failed.");
      return encryptedLength;
    }
  }
  // Without a block, encryptedLength is 0, so the item is the flag byte alone.
  const auto length = static_cast<uint32_t>(1 + encryptedLength);
  auto* item = static_cast<uint8_t*>(KorMalloc(nullptr, length));
  if (item == nullptr) {
    KorFree(encrypted);
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherWriteKeyPiece - KorMalloc(%u) failed", length);
    return KOR_ERR_NO_MEMORY;
  }
  item[0] = flag;
  if (encryptedLength > 0) std::memcpy(item + 1, encrypted, static_cast<size_t>(encryptedLength));
  KorFree(encrypted);
  // Set only for a piece, not a whole key, and only once the item is built, so an earlier failure
  // leaves the session state unchanged.
  if (withBlock && whole == 0) session->pieceInFlight = 1;
  *out = item;
  *outLength = length;
  return KOR_OK;
}

// Reads the item KorDynamicCipherWriteKeyPiece's format describes: the flag byte, then a block
// decrypted under the session key and handed to KorDynamicCipherAcceptPiece.
int32_t KorDynamicCipherReadKeyPiece(KorCipherContext* context, uint8_t whole, const uint8_t* data,
                                     uint32_t length) {
  if (context == nullptr || (data == nullptr && length > 0)) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherReadKeyPiece - context=%p data=%p length=%u",
            static_cast<void*>(context), static_cast<const void*>(data), length);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorDynamicCipherCtx* session = Live(context);
  // Empty input and contexts without a live session are accepted as a no-op.
  if (length == 0 || session == nullptr) return KOR_OK;
  const uint8_t flag = data[0];
  if (whole != 0) {
    // For a whole key, flag 0 means none was sent. A flag without a block is logged as a warning
    // but still returns KOR_OK.
    if (flag == 0) return KOR_OK;
    if (length == 1) {
      KOR_LOG(KOR_LOG_WARNING, "Failed to receive cipher key.");
      return KOR_OK;
    }
  } else {
    // Every flagged reply counts, with or without its piece: the agent keeps the same
    // count and sends pieces only where both agree.
    if (flag == 0 || length == 1) return KorDynamicCipherCountReply(session, flag);
    // Set before decrypting, so it stays set even when decryption or acceptance fails below.
    session->pending = 1;
  }
  uint8_t* plain = nullptr;
  KorErrorInfo error;
  const int32_t plainLength =
      KorCipherDecrypt(context, KOR_CIPHER_SELECT_SESSION, data + 1, length - 1, &plain, &error);
  if (plainLength < 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherReadKeyPiece - decrypt()=%d", plainLength);
    return plainLength;
  }
  const int32_t result =
      KorDynamicCipherAcceptPiece(session, plain, static_cast<uint32_t>(plainLength), whole);
  // The decrypted key material is wiped before it is freed.
  FreeBuffer(plain, plainLength);
  return result;
}
