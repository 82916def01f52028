/*
 * Keeps the process-wide dynamic cipher settings and drives the per-session exchange that replaces
 * a session key with a fresh random key, sent to the client whole or split into divisionCount
 * pieces. On the agent side, Renew draws the pending key into next, OnIndex reads the client's
 * reported piece index to move sentOffset, BuildPiece cuts the piece at that offset, and Switch
 * makes next current once every piece was taken. On the client side, AcceptPiece appends each
 * received piece to an incomplete next and switches when the last one arrives, while CountReply
 * follows the index from reply flags. MarkTake and MarkRestore snapshot and roll back the counters
 * and key pointers so a failed step can be undone.
 */
#include "kor/src/security/dynamic_cipher.h"

#include <cstring>
#include <mutex>
#include <new>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_text.h"

namespace {

// Guards the three settings below; every reader and writer of them takes it.
std::mutex g_mutex;
// Set from KOR_KEY_DYNAMIC_CIPHER (default 1); SetAlgorithms and Renew refuse to work while it is
// 0.
uint8_t g_enabled = 0;
// Algorithm names this installation allows, mapped through MapValue; null while disabled or after
// a reset.
KorStringMap* g_algorithms = nullptr;
// Default piece count for new contexts, kept in 1..KOR_DYNAMIC_CIPHER_MAX_DIVISION by Init.
int32_t g_divisionCount = 1;

// Map values are id + 1, so that "None" (0) is not taken for an absent name.
void* MapValue(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id) + 1); }

void FreeCipher(KorSessionCipher* cipher) {
  if (cipher == nullptr) return;
  if (cipher->key != nullptr) {
    // NewCipher allocates keyLength + 1 bytes for the terminator, so the wipe covers the whole
    // buffer.
    KorWipe(cipher->key, static_cast<size_t>(cipher->keyLength) + 1);
    KorFree(cipher->key);
  }
  KorFree(cipher);
}

// A new cipher holding a copy of length bytes (NUL-terminated), or null.
KorSessionCipher* NewCipher(int32_t id, const uint8_t* key, int32_t length, uint8_t complete) {
  auto* cipher = static_cast<KorSessionCipher*>(KorMalloc(nullptr, sizeof(KorSessionCipher)));
  if (cipher == nullptr) return nullptr;
  // The storage comes from KorMalloc, so the cipher is value-initialised in place to start with
  // zeroed fields.
  new (cipher) KorSessionCipher{};
  // One extra byte for the NUL terminator; a length of 0 still yields a one-byte, empty key.
  cipher->key = static_cast<uint8_t*>(KorMalloc(nullptr, static_cast<size_t>(length) + 1));
  if (cipher->key == nullptr) {
    KorFree(cipher);
    return nullptr;
  }
  if (length > 0) std::memcpy(cipher->key, key, static_cast<size_t>(length));
  cipher->key[length] = 0;
  cipher->cipherId = id;
  cipher->keyLength = length;
  cipher->complete = complete;
  return cipher;
}

// Drops the next cipher unless it is the current one (after a switch they are the same).
void DropNext(KorDynamicCipherCtx* context) {
  // After Switch, next and current point to the same object, so freeing it here would leave
  // current dangling.
  if (context->next != context->current) FreeCipher(context->next);
  context->next = nullptr;
}

// Keeps each name of the comma list that accept() takes, once. Null on memory failure.
template <typename Accept>
KorStringMap* BuildMap(const char* list, Accept accept) {
  // An absent list gives an empty map rather than null, so null from this function means only a
  // memory failure.
  KorStringMap* map = KorStringMapCreate();
  if (map == nullptr) return nullptr;
  if (list == nullptr) return map;
  char* copy = KorTextDup(list);
  if (copy == nullptr) {
    KorStringMapDestroy(map);
    return nullptr;
  }
  char* name = copy;
  while (name != nullptr) {
    char* rest = KorTextSplitFirst(name, ',');
    char* trimmed = KorTextTrim(name);
    const int32_t id = accept(trimmed);
    // Names that accept() rejects (negative id) are skipped, and a repeated name keeps the id it
    // was first given.
    if (id >= 0 && KorDynamicCipherMapGet(map, trimmed) < 0) {
      KorStringMapPut(map, trimmed, MapValue(id));
      // Reading the value back is the only way this code can tell that the put failed, which is
      // treated as out of memory.
      if (KorDynamicCipherMapGet(map, trimmed) != id) {
        KorFree(copy);
        KorStringMapDestroy(map);
        return nullptr;
      }
    }
    name = rest;
  }
  KorFree(copy);
  return map;
}

}  // namespace

// Undoes MapValue; -1 covers a null map, a null name and an absent name alike.
int32_t KorDynamicCipherMapGet(KorStringMap* map, const char* name) {
  if (map == nullptr || name == nullptr) return -1;
  void* value = KorStringMapGet(map, name);
  if (value == nullptr) return -1;
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(value) - 1);
}

// Reads the configuration into the globals, building the map outside the lock and swapping it in
// under the lock, so readers never see a half-built map.
int32_t KorDynamicCipherInit() {
  const uint8_t enabled = KorConfigGetInt(KOR_KEY_DYNAMIC_CIPHER, 1) != 0 ? 1 : 0;
  int32_t count = KorConfigGetInt(KOR_KEY_DYNAMIC_CIPHER_DIVISION_COUNT, 1);
  // Clamping example: a configured 0 becomes 1 (the key is sent whole), and anything above the
  // maximum becomes the maximum.
  if (count < 1) count = 1;
  if (count > KOR_DYNAMIC_CIPHER_MAX_DIVISION) count = KOR_DYNAMIC_CIPHER_MAX_DIVISION;
  KorStringMap* map = nullptr;
  if (enabled != 0) {
    // Only ids below KorCipherIdInvalid are kept, so names the cipher layer does not know never
    // enter the map.
    map = BuildMap(KorConfigGet(KOR_KEY_ALGORITHM_LIST), [](const char* name) {
      const int32_t id = KorCipherIdFromName(name);
      return id < KorCipherIdInvalid ? id : -1;
    });
    if (map == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherInit - algorithm map failed (%d)", KOR_ERR_NO_MEMORY);
      return KOR_ERR_NO_MEMORY;
    }
  }
  // The old map is destroyed under the lock, so SetAlgorithms, which reads it under the same lock,
  // cannot use it after it is freed.
  std::lock_guard<std::mutex> lock(g_mutex);
  KorStringMapDestroy(g_algorithms);
  g_algorithms = map;
  g_enabled = enabled;
  g_divisionCount = count;
  return KOR_OK;
}

// Returns the settings to the disabled state; contexts already created keep their own division
// count and algorithms.
void KorDynamicCipherReset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  KorStringMapDestroy(g_algorithms);
  g_algorithms = nullptr;
  g_enabled = 0;
  g_divisionCount = 1;
}

uint8_t KorDynamicCipherEnabled() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_enabled;
}

// The returned map is still owned here, and a later Init or Reset destroys it.
KorStringMap* KorDynamicCipherAlgorithmList() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_algorithms;
}

int32_t KorDynamicCipherDivisionCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_divisionCount;
}

// Splits keyLength bytes into count pieces, giving the first keyLength % count pieces one extra
// byte; the sizes always add up to keyLength.
int32_t KorDynamicCipherPieceSize(int32_t keyLength, int32_t count, int32_t index) {
  if (count < 1) count = 1;
  if (keyLength <= 0 || index < 0 || index >= count) return 0;
  // Example: keyLength 32, count 3 gives 32 / 3 = 10 with remainder 2, so pieces 0 and 1 get 11
  // bytes and piece 2 gets 10.
  if (keyLength >= count) return keyLength / count + (index < keyLength % count ? 1 : 0);
  // Key shorter than the count: keyLength 2, count 3 gives pieces of 1, 1 and 0 bytes.
  return index < keyLength ? 1 : 0;
}

// Builds a context whose current cipher is the identity's stored key, marked complete, with
// nothing pending yet.
int32_t KorDynamicCipherCreate(const uint8_t* userHash, const uint8_t* groupHash,
                               KorDynamicCipherCtx** out) {
  if (out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherCreate - out=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  KorKeyRecord record;
  // The final argument 1 asks for the encryption key, matching the fixed-key path of the session
  // context.
  int32_t result = KorKeyLookup(userHash, groupHash, &record, 1);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherCreate - KorKeyLookup()=%d", result);
    return result;
  }
  // A record is refused only when it has both an invalid cipher id and no key bytes.
  if (record.cipherId == KorCipherIdInvalid && record.keyLength <= 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherCreate - no key, cipherId=%d", record.cipherId);
    return KOR_ERR_FAILURE;
  }
  auto* context =
      static_cast<KorDynamicCipherCtx*>(KorMalloc(nullptr, sizeof(KorDynamicCipherCtx)));
  // If the context allocation failed, no cipher is made and both failures take the same
  // out-of-memory exit below.
  KorSessionCipher* current =
      context == nullptr ? nullptr : NewCipher(record.cipherId, record.key, record.keyLength, 1);
  // The stack copy of the key is wiped on every path, success or failure, before any early return.
  KorWipe(record.key, sizeof record.key);
  if (current == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherCreate - out of memory (%d)", KOR_ERR_NO_MEMORY);
    KorFree(context);
    return KOR_ERR_NO_MEMORY;
  }
  // Construction waits until both allocations succeed, so the failure path frees only raw storage.
  new (context) KorDynamicCipherCtx{};
  context->current = current;
  context->divisionCount = KorDynamicCipherDivisionCount();
  // With either hash missing, the identity is the one the lookup resolved, which is the default
  // identity.
  if (userHash != nullptr && groupHash != nullptr) {
    std::memcpy(context->userHash, userHash, KOR_KEY_HASH_SIZE);
    std::memcpy(context->groupHash, groupHash, KOR_KEY_HASH_SIZE);
  } else {
    std::memcpy(context->userHash, record.userHash, KOR_KEY_HASH_SIZE);
    std::memcpy(context->groupHash, record.groupHash, KOR_KEY_HASH_SIZE);
  }
  *out = context;
  return KOR_OK;
}

void KorDynamicCipherDestroy(KorDynamicCipherCtx* context) {
  if (context == nullptr) return;
  // DropNext comes before freeing current, so a next that aliases current is not freed twice.
  DropNext(context);
  FreeCipher(context->current);
  FreeCipher(context->retired);
  KorStringMapDestroy(context->algorithms);
  KorFree(context);
}

// Narrows the context's algorithms to the client's names that this installation also allows, and
// takes the client's piece count.
int32_t KorDynamicCipherSetAlgorithms(KorDynamicCipherCtx* context, const char* clientList,
                                      int32_t clientDivisionCount) {
  if (KorDynamicCipherEnabled() == 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherSetAlgorithms - dynamic cipher off (%d)",
            KOR_ERR_NO_DYNAMIC_CIPHER);
    return KOR_ERR_NO_DYNAMIC_CIPHER;
  }
  if (context == nullptr || clientList == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherSetAlgorithms - context=%p clientList=%p",
            static_cast<void*>(context), static_cast<const void*>(clientList));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorStringMap* map = nullptr;
  {
    // The own map is read under the settings lock so a reset cannot free it meanwhile.
    std::lock_guard<std::mutex> lock(g_mutex);
    KorStringMap* own = g_algorithms;
    // The filter keeps a name only if the own map has it with a usable id; with a null own map
    // every name is rejected.
    map = BuildMap(clientList, [own](const char* name) {
      const int32_t id = KorDynamicCipherMapGet(own, name);
      return id >= 0 && id != KorCipherIdInvalid ? id : -1;
    });
  }
  if (map == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherSetAlgorithms - out of memory (%d)", KOR_ERR_NO_MEMORY);
    return KOR_ERR_NO_MEMORY;
  }
  // An empty intersection leaves the context's previous algorithms and count untouched.
  if (KorStringMapCount(map) <= 0) {
    KorStringMapDestroy(map);
    KOR_LOG(KOR_LOG_ERROR, "Fail to get client algorithm list (%d).", KOR_ERR_NO_CIPHER_KEY);
    return KOR_ERR_NO_CIPHER_KEY;
  }
  KorStringMapDestroy(context->algorithms);
  context->algorithms = map;
  // The client's count is clamped like the configured one: below 1 becomes 1 (whole key).
  int32_t count = clientDivisionCount < 1 ? 1 : clientDivisionCount;
  if (count > KOR_DYNAMIC_CIPHER_MAX_DIVISION) count = KOR_DYNAMIC_CIPHER_MAX_DIVISION;
  context->divisionCount = count;
  return KOR_OK;
}

// Agent side: draws a fresh random key into next and marks it pending, replacing any earlier
// pending key.
int32_t KorDynamicCipherRenew(KorDynamicCipherCtx* context) {
  if (KorDynamicCipherEnabled() == 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherRenew - dynamic cipher off (%d)",
            KOR_ERR_NO_DYNAMIC_CIPHER);
    return KOR_ERR_NO_DYNAMIC_CIPHER;
  }
  if (context == nullptr || context->current == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherRenew - context=%p", static_cast<void*>(context));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // A session whose current cipher is "None" never renews; success is returned with nothing
  // changed.
  if (context->current->cipherId == KOR_CIPHER_NONE) return KOR_OK;
  // The client switches on reading the last piece; until its next request says whether
  // it did, the pending key may already be the client's key and must not be dropped.
  if (context->pending != 0 && context->pieceInFlight != 0 &&
      context->pieceIndex + 1 >= context->divisionCount) {
    KOR_LOG(KOR_LOG_WARNING, "KorDynamicCipherRenew - the last key piece is on its way (%d)",
            KOR_ERR_STATE);
    return KOR_ERR_STATE;
  }

  // The id stays KorCipherIdInvalid when the context has no algorithms, so the check below fails
  // with NO_SESSION_CIPHER.
  int32_t id = KorCipherIdInvalid;
  KorList* names = KorStringMapKeys(context->algorithms);
  const int32_t count = names == nullptr ? 0 : KorListCount(names);
  if (count > 0) {
    const auto* name = static_cast<const char*>(KorListGet(names, KorRandomRange(0, count - 1)));
    id = KorDynamicCipherMapGet(context->algorithms, name);
  }
  KorStringMapFreeKeys(names);

  // The instance is created only to prove the id can be instantiated, and it is destroyed at once.
  KorCipher* cipher = KorCipherCreate(id);
  const int32_t length = KorCipherKeyLength(id);
  if (cipher == nullptr || length <= 0) {
    if (cipher != nullptr) cipher->destroy();
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherRenew - no cipher for id=%d", id);
    return KOR_ERR_NO_SESSION_CIPHER;
  }
  cipher->destroy();

  // The key comes straight from the random source: a failed draw must never become a key.
  uint8_t key[KOR_KEY_MAX_LENGTH] = {};
  // The key buffer holds KOR_KEY_MAX_LENGTH bytes, and only the cipher's key length is filled.
  if (KorRandomFill(key, static_cast<size_t>(length)) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherRenew - random source failed, id=%d", id);
    return KOR_ERR_FAILURE;
  }
  // complete = 0 marks next as an exchange in progress, which CheckExpiry and BuildPiece depend
  // on.
  KorSessionCipher* next = NewCipher(id, key, length, 0);
  KorWipe(key, sizeof key);
  if (next == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherRenew - out of memory (%d)", KOR_ERR_NO_MEMORY);
    return KOR_ERR_NO_MEMORY;
  }
  // The old pending key is freed only after the new one exists, so a failure above leaves the
  // earlier state whole.
  DropNext(context);
  context->next = next;
  context->pending = 1;
  context->changeCounter = 0;
  context->sentOffset = 0;
  context->pieceInFlight = 0;
  // Whatever the client collected belongs to another key.
  context->restartPieces = 1;
  return KOR_OK;
}

// Picks the key's lifetime at random between the minimum and maximum timeouts; the maximum
// defaults to the session timeout.
int32_t KorDynamicCipherSetExpiry(KorDynamicCipherCtx* context) {
  if (context == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherSetExpiry - context=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t low = KorConfigGetInt(KOR_KEY_MIN_CIPHER_KEY_TIMEOUT, 0);
  if (low < 0) low = 0;
  const int32_t session = KorConfigSessionTimeout();
  int32_t high = KorConfigGetInt(KOR_KEY_MAX_CIPHER_KEY_TIMEOUT, session);
  if (high < 0) high = session;
  // Example: low 60, high 300 gives a random 60..300 seconds; if low is not below high, low is
  // used as is.
  const int32_t seconds = low < high ? KorRandomRange(low, high) : low;
  context->keyExpiryMs = KorTickCountMs() + static_cast<uint64_t>(seconds) * 1000u;
  return KOR_OK;
}

// Renews once the expiry has passed; the expiry is set only by an agent-side Switch.
int32_t KorDynamicCipherCheckExpiry(KorDynamicCipherCtx* context, uint64_t nowMs) {
  if (context == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherCheckExpiry - context=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // An exchange in progress (incomplete next) or a session that never switched is left be.
  if (context->next == nullptr || context->next->complete == 0) return KOR_OK;
  // Equal times do not count as expired; renewal needs nowMs strictly past keyExpiryMs.
  if (context->keyExpiryMs >= nowMs) return KOR_OK;
  return KorDynamicCipherRenew(context);
}

// Promotes next to current; next keeps pointing at the same object, which is why DropNext checks
// for the alias.
int32_t KorDynamicCipherSwitch(KorDynamicCipherCtx* context, uint8_t setExpiry) {
  if (context == nullptr || context->current == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherSwitch - context=%p", static_cast<void*>(context));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorSessionCipher* next = context->next;
  // The length check refuses a partly collected key, so the switch happens only once all piece
  // sizes have added up to the cipher's key length.
  if (context->pending == 0 || context->current->cipherId == KOR_CIPHER_NONE || next == nullptr ||
      next == context->current || next->keyLength != KorCipherKeyLength(next->cipherId)) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherSwitch - nothing to switch to, pending=%u",
            context->pending);
    return KOR_ERR_STATE;
  }
  // Only one older key is kept; the previous retired key is freed here, and MarkRestore can bring
  // the replaced one back.
  FreeCipher(context->retired);
  context->retired = context->current;
  next->complete = 1;
  context->current = next;
  context->pending = 0;
  context->sentOffset = 0;
  context->pieceInFlight = 0;
  context->restartPieces = 0;
  // Only the agent passes 1; the client's switches in AcceptPiece leave the expiry alone.
  if (setExpiry != 0) KorDynamicCipherSetExpiry(context);
  return KOR_OK;
}

// Moves sentOffset past piece `index` of the pending key, so that BuildPiece cuts the following
// piece next.
int32_t KorDynamicCipherAdvance(KorDynamicCipherCtx* context, int32_t index) {
  if (context == nullptr || context->next == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherAdvance - context=%p", static_cast<void*>(context));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  context->sentOffset +=
      KorDynamicCipherPieceSize(context->next->keyLength, context->divisionCount, index);
  return KOR_OK;
}

// Agent side: takes the piece index from the client's request; index == divisionCount means the
// client holds every piece.
int32_t KorDynamicCipherOnIndex(KorDynamicCipherCtx* context, int32_t index) {
  if (context == nullptr || index < 0 || index > context->divisionCount) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherOnIndex - context=%p index=%d",
            static_cast<void*>(context), index);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t count = context->divisionCount;
  const int32_t previous = context->pieceIndex;
  // Progress needs a piece actually sent (in flight) and an index exactly one higher than before.
  if (context->pending != 0 && context->pieceInFlight != 0 && index == previous + 1) {
    // The client took the piece of the last reply.
    context->pieceInFlight = 0;
    context->pieceIndex = index;
    ++context->changeCounter;
    // changeCounter == count shows every piece of this key was taken in order since index 0;
    // example: count 3 is reached through indexes 1, 2 and 3.
    if (index == count && context->changeCounter == count)
      return KorDynamicCipherSwitch(context, 1);
    // Advances by the size of the piece just taken (previous), not the new index.
    return KorDynamicCipherAdvance(context, previous);
  }
  // A repeated index 0 during a pending restart falls through, so the collection can begin from
  // the start.
  if (index == previous) {
    // The last reply did not reach the client (or was an error reply without items): the
    // same piece goes again, and a piece in flight stays in flight.
    if (index != 0 || context->pending == 0 || context->restartPieces == 0) return KOR_OK;
  }
  // Any other index is a jump: nothing counts as in flight any more, and offsets are decided
  // below.
  context->pieceIndex = index;
  context->pieceInFlight = 0;
  if (context->pending == 0) return KOR_OK;
  // Only index 0 lets pieces flow again; at any other index restartPieces stops sending until the
  // client comes back to 0.
  if (index == 0) {
    // The client holds no piece: the pending key starts here.
    context->restartPieces = 0;
    context->changeCounter = 0;
    context->sentOffset = 0;
  } else {
    // The client counted replies that carried no piece of this key.
    context->restartPieces = 1;
  }
  return KOR_OK;
}

// A piece is sent only while a key is pending, no restart is awaited and the client has not yet
// got every piece.
bool KorDynamicCipherPieceDue(const KorDynamicCipherCtx* context) {
  return context != nullptr && context->pending != 0 && context->restartPieces == 0 &&
         context->pieceIndex < context->divisionCount;
}

// Builds the plaintext block: cipher id and piece size as big-endian u32 words, then the key
// bytes; the caller encrypts it and frees it with KorFree.
int32_t KorDynamicCipherBuildPiece(const KorDynamicCipherCtx* context, uint8_t whole, uint8_t** out,
                                   uint32_t* outLength) {
  if (context == nullptr || out == nullptr || outLength == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherBuildPiece - context=%p out=%p outLength=%p",
            static_cast<const void*>(context), static_cast<void*>(out),
            static_cast<void*>(outLength));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const KorSessionCipher* next = context->next;
  // A complete next is the current key after a switch, so there is nothing left to send.
  if (next == nullptr || next->complete != 0 ||
      (whole == 0 && context->pieceIndex >= context->divisionCount)) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherBuildPiece - no piece to send, index=%d count=%d",
            context->pieceIndex, context->divisionCount);
    return KOR_ERR_STATE;
  }
  int32_t offset = 0;
  int32_t size = next->keyLength;
  // whole sends the entire key from offset 0 and ignores the piece counters.
  if (whole == 0) {
    offset = context->sentOffset;
    size = KorDynamicCipherPieceSize(next->keyLength, context->divisionCount, context->pieceIndex);
  }
  if (offset < 0 || offset + size > next->keyLength) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherBuildPiece - offset=%d size=%d keyLength=%d", offset,
            size, next->keyLength);
    return KOR_ERR_STATE;
  }
  const uint32_t length = KOR_KEY_PIECE_HEAD + static_cast<uint32_t>(size);
  auto* block = static_cast<uint8_t*>(KorMalloc(nullptr, length));
  if (block == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherBuildPiece - KorMalloc(%u) failed", length);
    return KOR_ERR_NO_MEMORY;
  }
  // The receiver reads the id back and rejects any value above 0xff.
  const uint32_t id = KorHtonl(static_cast<uint32_t>(next->cipherId));
  const uint32_t bytes = KorHtonl(static_cast<uint32_t>(size));
  std::memcpy(block, &id, 4);
  std::memcpy(block + 4, &bytes, 4);
  if (size > 0)
    std::memcpy(block + KOR_KEY_PIECE_HEAD, next->key + offset, static_cast<size_t>(size));
  *out = block;
  *outLength = length;
  return KOR_OK;
}

// Client side: appends one received piece (or the whole key) to the key being collected and
// switches when it is complete.
int32_t KorDynamicCipherAcceptPiece(KorDynamicCipherCtx* context, const uint8_t* block,
                                    uint32_t length, uint8_t whole) {
  if (context == nullptr || block == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherAcceptPiece - context=%p block=%p",
            static_cast<void*>(context), static_cast<const void*>(block));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (length < KOR_KEY_PIECE_HEAD) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherAcceptPiece - block of %u bytes", length);
    return KOR_ERR_PACKET_SIZE;
  }
  uint32_t word = 0;
  std::memcpy(&word, block, 4);
  const uint32_t rawId = KorNtohl(word);
  std::memcpy(&word, block + 4, 4);
  const uint32_t size = KorNtohl(word);
  // Ids above 0xff are read as invalid, so their key length fails the check below.
  const int32_t id = rawId <= 0xff ? static_cast<int32_t>(rawId) : KorCipherIdInvalid;
  const int32_t keyLength = KorCipherKeyLength(id);
  // A whole key is handled as the single piece 0 of a count of 1.
  const int32_t count = whole != 0 ? 1 : context->divisionCount;
  const int32_t index = whole != 0 ? 0 : context->pieceIndex;
  // A collection in progress takes only pieces of its own algorithm.
  KorSessionCipher* collecting =
      whole == 0 && context->next != nullptr && context->next->complete == 0 ? context->next
                                                                             : nullptr;
  // Piece 0 throws away any partial collection, even of another algorithm.
  if (whole == 0 && index == 0) collecting = nullptr;  // piece 0 always starts a new key
  const bool orphan = whole == 0 && index > 0 && collecting == nullptr;
  const int32_t expected = KorDynamicCipherPieceSize(keyLength, count, index);
  const int32_t have = collecting == nullptr ? 0 : collecting->keyLength;
  // The announced size must match the size the local count expects, so both sides must agree on
  // divisionCount.
  if (keyLength <= 0 || index >= count || size != static_cast<uint32_t>(expected) ||
      size > length - KOR_KEY_PIECE_HEAD || (collecting != nullptr && collecting->cipherId != id) ||
      have + expected > keyLength || orphan) {
    KOR_LOG(KOR_LOG_ERROR,
            "KorDynamicCipherAcceptPiece - piece refused, id=%u size=%u index=%d count=%d", rawId,
            size, index, count);
    return KOR_ERR_PACKET_SIZE;
  }
  // Example: key 32, count 3; pieces of 11, 11 and 10 give collected lengths 11, 22 and 32, and
  // the last one makes the switch possible.
  const int32_t total = have + expected;
  uint8_t key[KOR_KEY_MAX_LENGTH] = {};
  if (have > 0) std::memcpy(key, collecting->key, static_cast<size_t>(have));
  if (expected > 0)
    std::memcpy(key + have, block + KOR_KEY_PIECE_HEAD, static_cast<size_t>(expected));
  // Each piece builds a new, longer cipher, and the shorter one is freed by DropNext below.
  KorSessionCipher* next = NewCipher(id, key, total, 0);
  KorWipe(key, sizeof key);
  if (next == nullptr) {
    // The collected key is dropped; the exchange starts again with the next renewal.
    if (collecting != nullptr) DropNext(context);
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherAcceptPiece - out of memory (%d)", KOR_ERR_NO_MEMORY);
    return KOR_ERR_NO_MEMORY;
  }
  DropNext(context);
  context->next = next;
  // The whole key switches at once, without setting an expiry on the client.
  if (whole != 0) {
    context->pieceIndex = 0;
    context->pending = 1;
    return KorDynamicCipherSwitch(context, 0);
  }
  // The next piece expected is index + 1; reaching the count means the key is complete.
  context->pieceIndex = index + 1;
  if (context->pieceIndex == count) {
    context->pending = 1;
    return KorDynamicCipherSwitch(context, 0);
  }
  return KOR_OK;
}

// Client side: records a reply's pending flag, counting replies so the index stays in step with
// the agent's.
int32_t KorDynamicCipherCountReply(KorDynamicCipherCtx* context, uint8_t flag) {
  if (context == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorDynamicCipherCountReply - context=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // An incomplete collection is discarded on every counted reply.
  if (context->next != nullptr && context->next->complete == 0) DropNext(context);
  // Flag 0 means the agent has no key pending, so counting starts again from 0.
  if (flag == 0) {
    context->pending = 0;
    context->pieceIndex = 0;
    return KOR_OK;
  }
  context->pending = 1;
  // Past the count the agent is starting a new key: counting goes round to 0, where the
  // agent sends its first piece.
  context->pieceIndex = context->pieceIndex >= context->divisionCount ? 0 : context->pieceIndex + 1;
  return KOR_OK;
}

// Snapshots the counters and key pointers, including next's complete flag, so MarkRestore can undo
// whatever happens after it.
void KorDynamicCipherMarkTake(const KorDynamicCipherCtx* context, KorDynamicCipherMark* mark) {
  if (context == nullptr || mark == nullptr) return;
  mark->changeCounter = context->changeCounter;
  mark->pieceIndex = context->pieceIndex;
  mark->sentOffset = context->sentOffset;
  mark->pending = context->pending;
  mark->pieceInFlight = context->pieceInFlight;
  mark->restartPieces = context->restartPieces;
  mark->current = context->current;
  mark->next = context->next;
  mark->nextComplete = context->next != nullptr ? context->next->complete : 0;
  mark->keyExpiryMs = context->keyExpiryMs;
}

// Restores the snapshot; the cipher objects themselves are neither freed nor copied.
void KorDynamicCipherMarkRestore(KorDynamicCipherCtx* context, const KorDynamicCipherMark& mark) {
  if (context == nullptr) return;
  // When a Switch happened since the mark, the old current is the retired one; it is taken back
  // and the retired slot is emptied, because Switch freed its earlier content.
  if (context->current != mark.current && context->retired == mark.current) {
    // The index switched keys: the replaced key comes back.
    context->retired = nullptr;
    context->current = mark.current;
  }
  // Together with the complete flag below, this makes the switched-to key pending again as the
  // incomplete next.
  context->next = mark.next;
  if (context->next != nullptr) context->next->complete = mark.nextComplete;
  context->changeCounter = mark.changeCounter;
  context->pieceIndex = mark.pieceIndex;
  context->sentOffset = mark.sentOffset;
  context->pending = mark.pending;
  context->pieceInFlight = mark.pieceInFlight;
  context->restartPieces = mark.restartPieces;
  context->keyExpiryMs = mark.keyExpiryMs;
}
