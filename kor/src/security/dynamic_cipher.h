// The dynamic cipher: each session starts with its identity's fixed key and the server side
// later replaces it by random session keys of an algorithm negotiated with the client. A
// new key travels to the client in "division count" pieces, each encrypted under the key in
// use; both sides switch when all pieces arrived. Keys expire after a random time, measured
// on the layer clock (KorTickCountMs), so changing the wall clock never renews or keeps one.
//
// Counting the pieces (ordinary replies). Every request reports the client's piece index;
// every reply carries the agent's pending flag. The client counts every reply whose flag
// is set, with or without a piece, from 0 up to the division count and then from 0 again;
// a flag of 0 puts it back to 0. A piece is sent only for the index the client reported,
// and only while the client holds exactly the pieces before it of the pending key. The
// agent takes a piece as received when the next request reports the index after it, and
// switches when the last one is taken (the client switched on reading it). When the
// client may hold pieces of an older key (a renewal during an exchange, or right after a
// switch), the agent sends its flag alone until the client's count comes round to 0, and
// starts the key over there; meanwhile both sides keep the key they share.
//
// A context is used by the one thread serving its connection or session (the sweeper's
// renewal runs on its timer thread, never at the same time). Key bytes are never logged.
#pragma once

#include <cstdint>

#include "kor/src/security/key_file_codec.h"
#include "kor/src/util/kor_hash_map.h"

// No cipher registered for the algorithm a renewal chose.
constexpr int32_t KOR_ERR_NO_SESSION_CIPHER = -29;
// Division counts are kept within what the configuration allows.
constexpr int32_t KOR_DYNAMIC_CIPHER_MAX_DIVISION = 1024;
// Bytes of a piece block before the piece: u32 cipher id, u32 piece size (big-endian).
constexpr uint32_t KOR_KEY_PIECE_HEAD = 8;

struct KorSessionCipher {
  int32_t cipherId = 0;
  uint8_t* key = nullptr;  // keyLength bytes and a NUL (KorMalloc)
  int32_t keyLength = 0;
  uint8_t complete = 0;
};

// One per client connection and one per server session. After a switch `next` points to
// the same cipher as `current` (marked complete): the sign that no exchange runs.
struct KorDynamicCipherCtx {
  KorStringMap* algorithms = nullptr;  // negotiated names (server side only)
  int32_t changeCounter = 0;
  int32_t pieceIndex = 0;
  int32_t sentOffset = 0;
  int32_t divisionCount = 1;
  uint8_t pending = 0;
  // Agent: the last reply carried piece `pieceIndex` of the pending key.
  uint8_t pieceInFlight = 0;
  // Agent: the client may hold pieces of another key; no piece goes out until it
  // reports index 0.
  uint8_t restartPieces = 0;
  KorSessionCipher* current = nullptr;
  KorSessionCipher* next = nullptr;
  // The key a switch replaced, kept until the next switch so that a switch made for a
  // request that is then refused can be taken back (KorDynamicCipherMarkRestore).
  KorSessionCipher* retired = nullptr;
  uint64_t keyExpiryMs = 0;  // on KorTickCountMs
  uint8_t userHash[KOR_KEY_HASH_SIZE] = {};
  uint8_t groupHash[KOR_KEY_HASH_SIZE] = {};
};

// ---- Settings (read at the first cipher registration, cleared by the exit hook). ----
// Reads "DynamicCipher", "AlgorithmList" and "DynamicCipherDivisionCount". 0; -12.
int32_t KorDynamicCipherInit();
void KorDynamicCipherReset();
uint8_t KorDynamicCipherEnabled();
// The own map: algorithm name -> cipher id (see KorDynamicCipherMapGet). Null when off.
KorStringMap* KorDynamicCipherAlgorithmList();
int32_t KorDynamicCipherDivisionCount();
// The id a map of this module holds for the name, or -1 when absent.
int32_t KorDynamicCipherMapGet(KorStringMap* map, const char* name);

// Bytes of piece `index` of a key of keyLength bytes cut into count pieces (count < 1
// counts as 1); 0 for an index outside the pieces.
int32_t KorDynamicCipherPieceSize(int32_t keyLength, int32_t count, int32_t index);

// ---- Contexts. ----
// Current cipher = the identity's fixed key (KorKeyLookup for encryption; null hashes mean
// the default identity), complete; no next cipher. 0; -7; -1 when the key's cipher id is 255
// and it has no bytes; the lookup's error; -12.
int32_t KorDynamicCipherCreate(const uint8_t* userHash, const uint8_t* groupHash,
                               KorDynamicCipherCtx** out);
// Frees the map and both ciphers (key bytes wiped). Null ignored.
void KorDynamicCipherDestroy(KorDynamicCipherCtx* context);

// Server side: the session's map is each name of the client's comma list that the own map
// holds with an id other than 255; the division count is the client's (below 1: 1, above
// 1024: 1024). 0; -52 dynamic off; -7; -53 no usable name (the context is unchanged); -12.
int32_t KorDynamicCipherSetAlgorithms(KorDynamicCipherCtx* context, const char* clientList,
                                      int32_t clientDivisionCount);
// Server side: a random key of a random negotiated algorithm becomes the pending next
// cipher, sent from its first piece once the client has counted round to 0. 0 (nothing
// when the current cipher is "None"); -52; -7; -10 while the last piece of the pending key
// is on its way (the client may already use that key); -29 no cipher for the chosen
// algorithm; -1 random source failed; -12. On failure nothing changes.
int32_t KorDynamicCipherRenew(KorDynamicCipherCtx* context);
// expiry = now + t s, t random in ["MinCipherKeyTimeout", "MaxCipherKeyTimeout"]. 0; -7.
int32_t KorDynamicCipherSetExpiry(KorDynamicCipherCtx* context);
// Renews when no exchange runs (next cipher complete) and the expiry lies before nowMs
// (layer clock). 0 or the renewal's result; -7.
int32_t KorDynamicCipherCheckExpiry(KorDynamicCipherCtx* context, uint64_t nowMs);
// When pending and the current cipher is not "None": the next cipher becomes current.
// 0; -7; -10 nothing to switch to (not pending, "None", no next or an incomplete key).
int32_t KorDynamicCipherSwitch(KorDynamicCipherCtx* context, uint8_t setExpiry);
// Agent: the sent offset moves past piece `index` of the next key. 0; -7.
int32_t KorDynamicCipherAdvance(KorDynamicCipherCtx* context, int32_t index);
// Agent: the client's reported piece index (0..count). The index after a piece in flight
// takes that piece (the sent offset moves past it; the last one switches with a new
// expiry); 0 starts the pending key over; the same index again (the reply did not arrive)
// changes nothing; any other index means the client holds no usable pieces, and it is
// sent the flag alone until it counts round to 0. 0; -7 null or an index outside 0..count
// (nothing changes); the switch's error.
int32_t KorDynamicCipherOnIndex(KorDynamicCipherCtx* context, int32_t index);

// The key exchange's state before a request's piece index is taken, so that the index of a
// request that is then refused (a forged or played-back packet) leaves no trace.
struct KorDynamicCipherMark {
  int32_t changeCounter = 0;
  int32_t pieceIndex = 0;
  int32_t sentOffset = 0;
  uint8_t pending = 0;
  uint8_t pieceInFlight = 0;
  uint8_t restartPieces = 0;
  KorSessionCipher* current = nullptr;
  KorSessionCipher* next = nullptr;
  uint8_t nextComplete = 0;
  uint64_t keyExpiryMs = 0;
};
void KorDynamicCipherMarkTake(const KorDynamicCipherCtx* context, KorDynamicCipherMark* mark);
// Undoes what KorDynamicCipherOnIndex did since the mark was taken.
void KorDynamicCipherMarkRestore(KorDynamicCipherCtx* context, const KorDynamicCipherMark& mark);
// Agent: whether an ordinary reply carries a piece: pending, in step with the client and
// pieces left.
bool KorDynamicCipherPieceDue(const KorDynamicCipherCtx* context);

// Agent: the plain piece block for the context's piece index (whole: the whole next key):
// u32 next id, u32 size, the bytes. Length in *outLength, bytes in *out (KorFree, wipe
// first). 0; -7; -10 no pending next key or the index is past the pieces; -12.
int32_t KorDynamicCipherBuildPiece(const KorDynamicCipherCtx* context, uint8_t whole, uint8_t** out,
                                   uint32_t* outLength);
// Client: takes a decrypted piece block (possibly padded). whole: it carries the whole key,
// which replaces any collection and switches at once. Otherwise it is the piece of the
// context's piece index: the index moves on, and when it reaches the division count the
// key switches (no new expiry). A block whose id is unknown, differs from the collection's,
// or whose size is not the expected piece size is refused (-45, index and key unchanged).
// 0; -7; -45; -12 (the collected key is dropped).
int32_t KorDynamicCipherAcceptPiece(KorDynamicCipherCtx* context, const uint8_t* block,
                                    uint32_t length, uint8_t whole);
// Client: an ordinary reply without a piece. Flag 0: nothing pending, index 0. Flag set:
// the reply is counted (index + 1, after the count 0 again). Either way an unfinished
// collection is dropped: a piece of it was skipped, or the key was given up. 0; -7.
int32_t KorDynamicCipherCountReply(KorDynamicCipherCtx* context, uint8_t flag);
