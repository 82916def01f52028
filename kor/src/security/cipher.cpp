/*
 * Keeps process-wide registries that map cipher and digest ids to factories under one mutex, and
 * builds the encrypt, decrypt and CMAC front ends on top of them. Each front-end call asks the
 * installed key provider for a key spec through SelectKey. For cipher "None" it copies the input;
 * otherwise it takes a keyed instance from KeyedUse, which reuses the owner's KorCipherKept when
 * that cache holds the same key bytes and the registry generation has not moved. Registering or
 * destroying ciphers bumps that generation, so cached instances made from older factories are
 * rebuilt. The file also converts CMAC tag sizes to and from the two-bit code carried in a size
 * byte.
 */
#include "kor/src/security/cipher.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/dynamic_cipher.h"
#include "kor/src/transport/security/aes_cipher.h"
#include "kor/src/transport/security/blowfish_cipher.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "kor/src/util/kor_hash_map.h"
#include "kor/src/util/kor_log.h"

namespace {

// Heap record stored as a map value. The map holds only the pointer, so DestroyMap, or a later
// registration that replaces it, frees it with KorFree.
struct CipherEntry {
  KorCipherFactory factory = nullptr;
};

struct DigestEntry {
  KorDigestFactory factory = nullptr;
};

// Guards both maps and g_provider. Find and Register hold it only for the map access, and
// factories and provider callbacks are called after it is released.
std::mutex g_mutex;
KorHashMap* g_ciphers = nullptr;
KorHashMap* g_digests = nullptr;
// Read only as a copy taken under g_mutex, so a caller always gets both callbacks from the same
// installation even while KorCipherSetKeyProvider runs.
KorCipherKeyProvider g_provider{};
// Moves on whenever the cipher registry changes, so that a kept instance made by a replaced
// factory (or before the registry went) is not used again.
std::atomic<uint64_t> g_cipherGeneration{0};

// The caller must hold g_mutex. Every value is freed before the map is destroyed, because the map
// owns only pointers; keys are int32 ids, hence sizeof(int32_t) for the lookup. The pointer is
// reset so the next registration creates a fresh map.
void DestroyMap(KorHashMap** map) {
  if (*map == nullptr) return;
  KorList* keys = KorHashMapKeys(*map);
  if (keys != nullptr) {
    for (int32_t i = 0; i < KorListCount(keys); ++i) {
      KorFree(KorHashMapGet(*map, KorListGet(keys, i), sizeof(int32_t)));
    }
    KorHashMapFreeKeys(keys);
  }
  KorHashMapDestroy(*map);
  *map = nullptr;
}

// Creates the map on first use. Put's own result is not trusted as success: the id is read back
// and compared with the new entry. On a mismatch the new entry is freed and the old mapping stays.
// On success the displaced entry is freed, so registering an id twice replaces the first factory.
template <typename Entry, typename Factory>
int32_t Register(KorHashMap** map, int32_t id, Factory factory, const char* function) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (*map == nullptr) {
    *map = KorHashMapCreate();
    if (*map == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "%s - KorHashMapCreate() failed, id=%d", function, id);
      return KOR_ERR_NO_MEMORY;
    }
  }
  auto* entry = static_cast<Entry*>(KorMalloc(nullptr, sizeof(Entry)));
  if (entry == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - KorMalloc() failed, id=%d", function, id);
    return KOR_ERR_NO_MEMORY;
  }
  entry->factory = factory;
  void* old = KorHashMapPut(*map, &id, sizeof(id), entry);
  if (KorHashMapGet(*map, &id, sizeof(id)) != entry) {
    KOR_LOG(KOR_LOG_ERROR, "%s - KorHashMapPut() failed, id=%d", function, id);
    KorFree(entry);
    return KOR_ERR_NO_MEMORY;
  }
  KorFree(old);
  return KOR_OK;
}

// Returns a copy of the factory pointer taken under the lock; null when the map does not exist yet
// or the id is absent.
template <typename Entry>
auto Find(KorHashMap* map, int32_t id) -> decltype(Entry::factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (map == nullptr) return nullptr;
  auto* entry = static_cast<Entry*>(KorHashMapGet(map, &id, sizeof(id)));
  return entry == nullptr ? nullptr : entry->factory;
}

// Picks the key of a front-end call: 0 and the chosen key, or the error code.
int32_t SelectKey(const KorCipherContext* context, int32_t selector, KorCipherKeySpec* spec,
                  KorErrorInfo* error, const char* function) {
  // Only the default selector may be used without a context; every other selector needs a context
  // to pick its key from.
  if (context == nullptr && selector != KOR_CIPHER_SELECT_DEFAULT) {
    KOR_LOG(KOR_LOG_ERROR, "%s - context=NULL selector=%d", function, selector);
    return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
  }
  // The provider is copied under the lock and called after it, so lookup runs without g_mutex
  // held.
  KorCipherKeyProvider provider;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    provider = g_provider;
  }
  if (provider.lookup == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - no key provider, selector=%d", function, selector);
    return KorErrorInfoSet(error, KOR_ERR_NO_KEY, KOR_ERROR_KIND_CIPHER);
  }
  const int32_t result = provider.lookup(context, selector, spec, error);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "%s - key lookup()=%d selector=%d", function, result, selector);
    // A code the provider already recorded is kept. This function fills in its own code only when
    // the provider failed without setting one.
    if (error != nullptr && error->code == KOR_OK)
      KorErrorInfoSet(error, result, KOR_ERROR_KIND_CIPHER);
    return result;
  }
  return KOR_OK;
}

// A keyed instance of the chosen key's cipher, or null with *code set.
KorCipher* CreateKeyed(const KorCipherKeySpec& spec, KorErrorInfo* error, int32_t* code,
                       const char* function) {
  // On init failure the instance is destroyed before returning, so the caller never owns a
  // half-made cipher.
  KorCipher* cipher = KorCipherCreate(spec.cipherId);
  if (cipher == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - no cipher for id=%d", function, spec.cipherId);
    *code = KorErrorInfoSet(error, KOR_ERR_NO_CIPHER, KOR_ERROR_KIND_CIPHER);
    return nullptr;
  }
  const int32_t result = cipher->init(1, spec.key, spec.keyLength, error);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "%s - init()=%d id=%d keyLength=%d", function, result, spec.cipherId,
            spec.keyLength);
    cipher->destroy();
    *code = result;
    return nullptr;
  }
  return cipher;
}

}  // namespace

// One owner's cache: a keyed instance plus a copy of the key bytes it was keyed with, so Holds can
// compare bytes rather than pointers that may point to refilled storage.
struct KorCipherKept {
  std::mutex mutex;  // held for the length of one front-end call
  KorCipher* cipher = nullptr;
  // Value of g_cipherGeneration when the instance was made; a mismatch means the registry changed
  // since then.
  uint64_t generation = 0;
  int32_t cipherId = 0;
  int32_t keyLength = 0;
  uint8_t key[56] = {};  // the longest key of the built-in ciphers (Blowfish)
};

namespace {

// Leaves cipherId and generation as they are, which is harmless because Holds first requires a
// non-null cipher.
void Forget(KorCipherKept* kept) {
  if (kept->cipher != nullptr) kept->cipher->destroy();
  kept->cipher = nullptr;
  KorWipe(kept->key, sizeof kept->key);
  kept->keyLength = 0;
}

// Whether the kept instance is keyed with exactly the key it is given.
bool Holds(const KorCipherKept& kept, const KorCipherKeySpec& spec, uint64_t generation) {
  // The lengths are compared before memcmp, so memcmp never reads past the stored copy. For
  // example, a spec with the same id and length but one changed key byte fails here and forces a
  // rebuild.
  return kept.cipher != nullptr && kept.generation == generation &&
         kept.cipherId == spec.cipherId && kept.keyLength == spec.keyLength &&
         std::memcmp(kept.key, spec.key, static_cast<size_t>(spec.keyLength)) == 0;
}

// The keyed instance of one front-end call: the owner's kept instance, held until the end
// of the call and made again when the key is not the one it holds; or, without a place to
// keep one or when another thread holds it, a fresh instance destroyed after the call.
class KeyedUse {
 public:
  KeyedUse(const KorCipherKeySpec& spec, KorErrorInfo* error, const char* function) {
    KorCipherKept* kept = spec.kept;
    // Falls back to a per-call instance when there is no cache, the key is absent or longer than
    // the 56-byte copy, or another thread holds the cache. try_lock means a call never waits for
    // another thread's call. On the cached path the mutex stays locked until the destructor.
    if (kept == nullptr || spec.key == nullptr || spec.keyLength <= 0 ||
        spec.keyLength > static_cast<int32_t>(sizeof kept->key) || !kept->mutex.try_lock()) {
      cipher_ = CreateKeyed(spec, error, &code_, function);
      return;
    }
    // Read after taking the lock, so any registry change made before this point invalidates the
    // cached instance.
    const uint64_t generation = g_cipherGeneration.load(std::memory_order_acquire);
    if (Holds(*kept, spec, generation)) {
      KorErrorInfoSet(error, KOR_OK, 0);  // as the init of a fresh instance leaves it
    } else {
      // The old instance is dropped before the new one is made, so a failed rebuild leaves the
      // cache empty rather than holding a stale key.
      Forget(kept);
      kept->cipher = CreateKeyed(spec, error, &code_, function);
      if (kept->cipher == nullptr) {
        // Unlocked here because held_ stays null, and the destructor unlocks only through held_.
        kept->mutex.unlock();
        return;
      }
      // Stores the generation read before creation, so a registry change during creation makes the
      // next call rebuild.
      kept->generation = generation;
      kept->cipherId = spec.cipherId;
      kept->keyLength = spec.keyLength;
      std::memcpy(kept->key, spec.key, static_cast<size_t>(spec.keyLength));
    }
    held_ = kept;
    cipher_ = kept->cipher;
  }
  // A cached instance outlives the call and is only unlocked; a per-call instance is destroyed.
  ~KeyedUse() {
    if (held_ != nullptr) {
      held_->mutex.unlock();
    } else if (cipher_ != nullptr) {
      cipher_->destroy();
    }
  }
  KeyedUse(const KeyedUse&) = delete;
  KeyedUse& operator=(const KeyedUse&) = delete;

  // Null with code() set when no instance could be made.
  KorCipher* get() const { return cipher_; }
  int32_t code() const { return code_; }

 private:
  // Borrowed from held_ on the cached path, owned on the per-call path.
  KorCipher* cipher_ = nullptr;
  KorCipherKept* held_ = nullptr;
  // Stays KOR_OK unless CreateKeyed failed.
  int32_t code_ = KOR_OK;
};

// Result for cipher "None". The length cap keeps the returned length inside int32_t. Zero-length
// input skips memcpy but still goes through KorMalloc, and a null result there is reported as out
// of memory.
int32_t Copy(const uint8_t* input, uint32_t length, uint8_t** output, KorErrorInfo* error,
             const char* function) {
  if (input == nullptr || output == nullptr || length > 0x7fffffffu) {
    KOR_LOG(KOR_LOG_ERROR, "%s - input=%p output=%p length=%u", function,
            static_cast<const void*>(input), static_cast<void*>(output), length);
    return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
  }
  auto* copy = static_cast<uint8_t*>(KorMalloc(nullptr, length));
  if (copy == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - KorMalloc(%u) failed", function, length);
    return KorErrorInfoSet(error, KOR_ERR_NO_MEMORY, KOR_ERROR_KIND_CIPHER);
  }
  if (length > 0) std::memcpy(copy, input, length);
  *output = copy;
  KorErrorInfoSet(error, KOR_OK, 0);
  return static_cast<int32_t>(length);
}

// Shared by encrypt and decrypt. The keyed instance's own result (output length or negative code)
// is returned unchanged. The KeyedUse destructor then releases or destroys the instance after the
// call.
int32_t Crypt(bool encrypt, const KorCipherContext* context, int32_t selector, const uint8_t* input,
              uint32_t length, uint8_t** output, KorErrorInfo* error) {
  const char* function = encrypt ? "KorCipherEncrypt" : "KorCipherDecrypt";
  KorCipherKeySpec spec;
  const int32_t selected = SelectKey(context, selector, &spec, error, function);
  if (selected != KOR_OK) return selected;
  if (spec.cipherId == KOR_CIPHER_NONE) return Copy(input, length, output, error, function);
  const KeyedUse cipher(spec, error, function);
  if (cipher.get() == nullptr) return cipher.code();
  return encrypt ? cipher.get()->encrypt(input, length, output, error)
                 : cipher.get()->decrypt(input, length, output, error);
}

}  // namespace

// Any id without a listed size, including KOR_CIPHER_NONE and other registered ids, yields 0.
int32_t KorCipherKeyLength(int32_t id) {
  switch (id) {
    case KOR_CIPHER_AES128: return 16;
    case KOR_CIPHER_AES192: return 24;
    case KOR_CIPHER_AES256: return 32;
    case KOR_CIPHER_BLOWFISH: return 16;
    default: return 0;
  }
}

// Case-sensitive exact match against the five built-in names; null or unknown names yield
// KorCipherIdInvalid.
int32_t KorCipherIdFromName(const char* name) {
  if (name == nullptr) return KorCipherIdInvalid;
  static constexpr struct {
    const char* name;
    int32_t id;
  } kNames[] = {{"None", KOR_CIPHER_NONE},
                {"AES-128", KOR_CIPHER_AES128},
                {"AES-192", KOR_CIPHER_AES192},
                {"AES-256", KOR_CIPHER_AES256},
                {"Blowfish", KOR_CIPHER_BLOWFISH}};
  for (const auto& entry : kNames) {
    if (std::strcmp(entry.name, name) == 0) return entry.id;
  }
  return KorCipherIdInvalid;
}

// Only id 0 is refused, so negative ids are accepted.
int32_t registerCipher(int32_t id, KorCipherFactory factory) {
  if (id == 0 || factory == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "registerCipher - id=%d factory=%s", id,
            factory == nullptr ? "NULL" : "set");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The first registration also reads the dynamic-cipher settings (logged on failure).
  if (g_ciphers == nullptr) KorDynamicCipherInit();
  const int32_t result = Register<CipherEntry>(&g_ciphers, id, factory, "registerCipher");
  // The generation is bumped even when registration failed. That costs cached instances no more
  // than a rebuild on their next use.
  g_cipherGeneration.fetch_add(1, std::memory_order_acq_rel);
  return result;
}

// Digest ids are limited to 1 through KOR_DIGEST_SHA1.
int32_t registerDigest(int32_t id, KorDigestFactory factory) {
  if (id < 1 || id > KOR_DIGEST_SHA1 || factory == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "registerDigest - id=%d factory=%s", id,
            factory == nullptr ? "NULL" : "set");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return Register<DigestEntry>(&g_digests, id, factory, "registerDigest");
}

int32_t KorCipherRegisterBuiltins() {
  // The three AES ids form a contiguous range sharing one factory, which receives the id through
  // KorCipherCreate. The loop stops at the first failure, leaving earlier registrations in place.
  for (int32_t id = KOR_CIPHER_AES128; id <= KOR_CIPHER_AES256; ++id) {
    const int32_t result = registerCipher(id, KorAesCipherCreate);
    if (result != KOR_OK) return result;
  }
  const int32_t result = registerCipher(KOR_CIPHER_BLOWFISH, KorBlowfishCipherCreate);
  if (result != KOR_OK) return result;
  return registerDigest(KOR_DIGEST_SHA1, KorSha1DigestCreate);
}

void KorCipherRegistryDestroy() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    DestroyMap(&g_ciphers);
  }
  // The bump after the map is gone makes every cached instance rebuild. Until registration runs
  // again, that rebuild finds no factory and the front ends report KOR_ERR_NO_CIPHER.
  g_cipherGeneration.fetch_add(1, std::memory_order_acq_rel);
  KorDynamicCipherReset();
}

void KorDigestRegistryDestroy() {
  std::lock_guard<std::mutex> lock(g_mutex);
  DestroyMap(&g_digests);
}

KorCipher* KorCipherCreate(int32_t id) {
  const KorCipherFactory factory = Find<CipherEntry>(g_ciphers, id);
  if (factory == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipherCreate - no factory for id=%d", id);
    return nullptr;
  }
  // Called after Find has released g_mutex, so a factory that uses the registry does not deadlock
  // on the non-recursive mutex.
  KorCipher* cipher = factory(id);
  if (cipher == nullptr) KOR_LOG(KOR_LOG_ERROR, "KorCipherCreate - factory failed, id=%d", id);
  return cipher;
}

int32_t KorDigestCreate(int32_t id, KorDigest** digest) {
  if (id < 1 || id > KOR_DIGEST_SHA1 || digest == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDigestCreate - id=%d digest=%p", id, static_cast<void*>(digest));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *digest = nullptr;
  const KorDigestFactory factory = Find<DigestEntry>(g_digests, id);
  if (factory == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDigestCreate - no factory for id=%d", id);
    return KOR_ERR_NO_CIPHER;
  }
  *digest = factory(id);
  if (*digest == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDigestCreate - factory failed, id=%d", id);
    // A factory failure is reported as out of memory here, whereas KorCipherCreate only logs it.
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

KorCipherKept* KorCipherKeptCreate() {
  // nothrow so that an allocation failure gives null, which the callers treat as "make an instance
  // per call" rather than as an error.
  auto* kept = new (std::nothrow) KorCipherKept;
  if (kept == nullptr) KOR_LOG(KOR_LOG_ERROR, "KorCipherKeptCreate - no memory");
  return kept;
}

void KorCipherKeptDestroy(KorCipherKept* kept) {
  if (kept == nullptr) return;
  Forget(kept);
  delete kept;
}

void KorCipherSetKeyProvider(const KorCipherKeyProvider* provider) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Stores a copy, so the caller's struct need not outlive the call; null clears both callbacks.
  g_provider = provider == nullptr ? KorCipherKeyProvider{} : *provider;
}

KorCipher* KorCipherCreateBuiltin() {
  KorCipherKeyProvider provider;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    provider = g_provider;
  }
  KorCipherKeySpec spec;
  if (provider.builtinKey == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipherCreateBuiltin - no built-in key");
    return nullptr;
  }
  const int32_t result = provider.builtinKey(&spec);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipherCreateBuiltin - builtinKey()=%d", result);
    return nullptr;
  }
  // The id is forced to AES-128 whatever builtinKey filled in. spec.kept stays null, so the caller
  // owns the returned instance and must destroy it.
  spec.cipherId = KOR_CIPHER_AES128;
  int32_t code = KOR_OK;
  return CreateKeyed(spec, nullptr, &code, "KorCipherCreateBuiltin");
}

int32_t KorCipherEncryptWithKey(const KorCipherKeySpec* spec, const uint8_t* input, uint32_t length,
                                uint8_t** output, KorErrorInfo* error) {
  // Needs no provider or context: the caller's spec is used directly and its kept field is
  // ignored. A missing key and an unknown id both report KOR_ERR_HANDSHAKE_SKIPPED.
  if (spec == nullptr || spec->key == nullptr || spec->keyLength <= 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipherEncryptWithKey - no key, spec=%p",
            static_cast<const void*>(spec));
    return KorErrorInfoSet(error, KOR_ERR_HANDSHAKE_SKIPPED, KOR_ERROR_KIND_CIPHER);
  }
  KorCipher* cipher = KorCipherCreate(spec->cipherId);
  if (cipher == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipherEncryptWithKey - no cipher for id=%d", spec->cipherId);
    return KorErrorInfoSet(error, KOR_ERR_HANDSHAKE_SKIPPED, KOR_ERROR_KIND_CIPHER);
  }
  int32_t result = cipher->init(1, spec->key, spec->keyLength, error);
  if (result == KOR_OK) result = cipher->encrypt(input, length, output, error);
  // Destroyed on every path after creation, whether init or encrypt failed.
  cipher->destroy();
  return result;
}

int32_t KorCipherEncrypt(const KorCipherContext* context, int32_t selector, const uint8_t* input,
                         uint32_t length, uint8_t** output, KorErrorInfo* error) {
  return Crypt(true, context, selector, input, length, output, error);
}

int32_t KorCipherDecrypt(const KorCipherContext* context, int32_t selector, const uint8_t* input,
                         uint32_t length, uint8_t** output, KorErrorInfo* error) {
  return Crypt(false, context, selector, input, length, output, error);
}

int32_t KorCmacGenerate(const KorCipherContext* context, int32_t selector, const uint8_t* message,
                        uint32_t length, uint8_t** tag, KorErrorInfo* error) {
  if (tag == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCmacGenerate - tag=NULL");
    return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
  }
  *tag = nullptr;
  KorCipherKeySpec spec;
  const int32_t selected = SelectKey(context, selector, &spec, error, "KorCmacGenerate");
  if (selected != KOR_OK) return selected;
  // Cipher "None" yields 0 with *tag left null.
  if (spec.cipherId == KOR_CIPHER_NONE) return 0;
  const KeyedUse cipher(spec, error, "KorCmacGenerate");
  if (cipher.get() == nullptr) return cipher.code();
  const int32_t size = cipher.get()->cmacGenerate(0, message, length, tag, error);
  // A non-positive size becomes a negative code: the recorded error code if it is negative, else
  // KOR_ERR_FAILURE. So a real cipher never returns 0 here.
  if (size <= 0) return error != nullptr && error->code < 0 ? error->code : KOR_ERR_FAILURE;
  return size;
}

bool KorCmacVerify(const KorCipherContext* context, int32_t selector, const uint8_t* message,
                   uint32_t length, const uint8_t* tag, KorErrorInfo* error) {
  KorCipherKeySpec spec;
  if (SelectKey(context, selector, &spec, error, "KorCmacVerify") != KOR_OK) return false;
  // With cipher "None" every tag is accepted.
  if (spec.cipherId == KOR_CIPHER_NONE) return true;
  const KeyedUse cipher(spec, error, "KorCmacVerify");
  if (cipher.get() == nullptr) return false;
  return cipher.get()->cmacVerify(0, message, length, tag, error);
}

int32_t KorCmacLength(const KorCipherContext* context, int32_t selector, KorErrorInfo* error) {
  KorCipherKeySpec spec;
  if (SelectKey(context, selector, &spec, error, "KorCmacLength") != KOR_OK) return -1;
  if (spec.cipherId == KOR_CIPHER_NONE) return 0;
  // The length depends on the algorithm alone: a kept instance of it answers.
  if (spec.kept != nullptr && spec.kept->mutex.try_lock()) {
    const KorCipherKept& kept = *spec.kept;
    // Key bytes are not compared, only algorithm and generation. A busy cache is skipped rather
    // than waited for.
    const bool same = kept.cipher != nullptr && kept.cipherId == spec.cipherId &&
                      kept.generation == g_cipherGeneration.load(std::memory_order_acquire);
    const int32_t size = same ? kept.cipher->cmacLength() : 0;
    spec.kept->mutex.unlock();
    if (same) return size;
  }
  // The throwaway instance is never keyed, since only its length is read.
  KorCipher* cipher = KorCipherCreate(spec.cipherId);
  if (cipher == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCmacLength - no cipher for id=%d", spec.cipherId);
    KorErrorInfoSet(error, KOR_ERR_NO_CIPHER, KOR_ERROR_KIND_CIPHER);
    return -1;
  }
  const int32_t size = cipher->cmacLength();
  cipher->destroy();
  return size;
}

int32_t KorCmacSizeToCode(int32_t size) {
  // Inverse of KorCmacCodeToSize; for example, 8 maps to 2.
  switch (size) {
    case 2: return 0;
    case 4: return 1;
    case 8: return 2;
    case 16: return 3;
    default:
      KOR_LOG(KOR_LOG_ERROR, "Invalid CMAC data size. (valid : 2, 4, 8, 16byte) size=%d", size);
      return KOR_ERR_PACKET_SIZE;
  }
}

int32_t KorCmacCodeToSize(int32_t code, int32_t* size) {
  if (size == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCmacCodeToSize - size=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (code < 0 || code > 3) {
    KOR_LOG(KOR_LOG_ERROR, "KorCmacCodeToSize - code=%d", code);
    *size = 0;
    return KOR_ERR_PACKET_SIZE;
  }
  *size = 2 << code;
  return KOR_OK;
}

int32_t KorCmacMakeSizeByte(int32_t size, uint8_t* out) {
  if (out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCmacMakeSizeByte - out=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t code = KorCmacSizeToCode(size);
  if (code < 0) return code;
  *out = static_cast<uint8_t>((KorRandom() & 0xFCu) | static_cast<uint32_t>(code));
  return KOR_OK;
}

int32_t KorCmacSizeFromByte(uint8_t byte, int32_t* size) {
  if (size == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCmacSizeFromByte - size=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t value = 0;
  // byte & 3 always lies in 0..3, so this conversion cannot fail and its result is not checked.
  KorCmacCodeToSize(byte & 3, &value);
  if (value < 2 || value > 16) {
    KOR_LOG(KOR_LOG_ERROR, "KorCmacSizeFromByte - byte=0x%02x", byte);
    return KOR_ERR_RANGE;
  }
  *size = value;
  return KOR_OK;
}
