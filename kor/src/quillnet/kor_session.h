// Sessions of the serving side. Every caller works inside a session: a random 32-bit id the
// client learns from its first reply. The session keeps the caller's per-session instances,
// its cipher context, the challenge-response state, the last answered sequence with the
// reply sent for it, and an expiry on the layer clock. A request marks its session in use
// while it works in it; a session in use is never destroyed (removal refuses, or it waits on
// the zombie list for the sweeper).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kor/src/security/key_file_codec.h"

class KorObject;
struct KorCipherContext;
struct KorSerializer;

enum : uint8_t {
  KOR_SESSION_NEW = 0,
  KOR_SESSION_CHALLENGED = 1,
  KOR_SESSION_ANSWERED = 2,
  KOR_SESSION_OPEN = 3,
};

// Fields other than the in-use flag belong to the request that holds the in-use mark (or
// to the sweeper while it renews the key under the mark).
struct KorSession {
  uint32_t id = 0;
  std::map<std::string, KorObject*> instances;
  uint64_t expiryMs = 0;  // layer clock
  uint32_t lastSequence = 0xFFFFFFFFu;
  KorSerializer* lastReply = nullptr;
  uint8_t inUse = 0;  // under the manager's lock
  // The sequence of the request holding the mark (none: 0xFFFFFFFF), under the manager's
  // lock: a retry of that request waits for its reply instead of being refused.
  uint32_t runningSequence = 0xFFFFFFFFu;
  // Made for a request whose checks are still running: not in the table, no id yet.
  uint8_t pending = 0;
  uint8_t state = KOR_SESSION_NEW;
  uint8_t* challenge = nullptr;
  uint32_t challengeLength = 0;
  KorCipherContext* cipher = nullptr;
  // The caller's identity for the access check: its identity item, else the default one.
  uint8_t userHash[KOR_KEY_HASH_SIZE] = {};
  uint8_t groupHash[KOR_KEY_HASH_SIZE] = {};
};

// Idempotent: reads "SessionTimeout" and arms the sweeper (every second). 0; -12.
int32_t KorSessionManagerStart();
// Cancels the sweeper and removes every session (in-use marks cleared) and every zombie.
void KorSessionManagerStop();
bool KorSessionManagerRunning();

// The agent's open: id KOR_SESSION_NONE with mayCreate makes a new session; another id is
// found and marked in use, or (mayCreate) replaced by a new session, or -41. A session in
// use by another request: -43. userHash and groupHash: the caller's identity item or null.
// On success *out is marked in use. A new session is pending: it enters the table only
// through KorSessionCommit, once the request passed its checks; until then nobody else
// sees it. sequence: the request's, held with the mark for KorSessionWaitRetried.
// 0; -41; -43; -12; -1 random source; the cipher context's failure.
int32_t KorSessionOpen(uint32_t id, bool mayCreate, const uint8_t* userHash,
                       const uint8_t* groupHash, KorSession** out, uint32_t sequence = 0xFFFFFFFFu);
// The request in the session passed its checks: a pending session gets its id and enters
// the table (a full table gives up its oldest idle session that never finished its
// handshake, else -43 and the session stays pending); every session's expiry is renewed.
// A refused request never gets here, so it neither makes nor prolongs a session. 0; -43;
// -1 random source.
int32_t KorSessionCommit(KorSession* session);
// Clears the in-use mark the caller's request set; a session still pending is destroyed.
void KorSessionRelease(KorSession* session);
// The session or null; mark 1 marks it in use when it is not (a marked one is not handed out).
KorSession* KorSessionFind(uint32_t id, uint8_t mark);
bool KorSessionInProgress(uint32_t id);
// Waits at most waitMs until no request holds the session (or it is gone): true then.
bool KorSessionWaitReleased(uint32_t id, uint32_t waitMs);
// As KorSessionWaitReleased, but only while the request holding the session carries this
// sequence (a retry of it) or the one before it (its caller's next request, sent once the
// reply came): false at once when it carries another.
bool KorSessionWaitRetried(uint32_t id, uint32_t sequence, uint32_t waitMs);
int32_t KorSessionCount();

// Keeps a per-session instance (not for static classes or non-objects). 0; -7; -12.
int32_t KorSessionKeepInstance(KorSession* session, const char* name, KorObject* object);
KorObject* KorSessionGetInstance(KorSession* session, const char* name);
// Replaces the kept reply (ownership passes; the old one is freed).
void KorSessionSetLastReply(KorSession* session, KorSerializer* reply);
// Stores a copy of the challenge; null clears it. 0; -12.
int32_t KorSessionSetChallenge(KorSession* session, const uint8_t* bytes, uint32_t length);

// 0 for an unknown id; -43 in use; otherwise destroys it.
int32_t KorSessionRemove(uint32_t id);
// Every session holding an instance of the name leaves the map; those in use become
// zombies. -43 when one was in use, else 0.
int32_t KorSessionEndObject(const char* objectName);
// When no session other than keep is in use (after waiting waitMs once), removes them all: 0;
// else -43.
int32_t KorSessionClearOthers(uint32_t keep, uint32_t waitMs);

// Told of every session that expires, before it goes (the running name-resolver
// reconfiguration rolls back when its owner expires). Runs on the sweeper's thread.
using KorSessionExpiryHook = void (*)(uint32_t sessionId);
void KorSessionSetExpiryHook(KorSessionExpiryHook hook);  // null removes it
