#include "kor/src/quillnet/kor_session.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_serializer.h"

namespace {

constexpr int32_t kSessionTimeoutDefault = 300;

// One lock for the map, the zombies and every in-use flag: a flag is only ever read and
// written together with the map it is found in, so no second lock order is needed.
std::mutex gMutex;
std::condition_variable gReleased;  // an in-use mark was cleared
std::mutex gCreateMutex;
std::unordered_map<uint32_t, KorSession*> gSessions;
std::vector<KorSession*> gZombies;
KorTimer* gSweeper = nullptr;
bool gRunning = false;
uint64_t gTimeoutMs = kSessionTimeoutDefault * 1000ull;
size_t gMaxSessions = KOR_DEFAULT_MAX_SESSIONS;
KorSessionExpiryHook gExpiryHook = nullptr;

// Frees everything a session holds; it is out of the map and not in use.
void Destroy(KorSession* session) {
  KorSessionCipherDestroy(session->cipher);
  for (auto& [name, object] : session->instances) KorObjectRelease(object);
  KorSerializerDestroy(session->lastReply);
  if (session->challenge != nullptr) {
    KorWipe(session->challenge, session->challengeLength);
    KorFree(session->challenge);
  }
  delete session;
}

bool HoldsInstance(const KorSession* session, const char* name) {
  return session->instances.find(name) != session->instances.end();
}

// No request holds the session, or it is gone. Under gMutex.
bool Released(uint32_t id) {
  const auto it = gSessions.find(id);
  return it == gSessions.end() || it->second->inUse == 0;
}

// A fresh id: never "none", never one in the map. Under gMutex.
int32_t NewId(uint32_t* id) {
  for (;;) {
    uint32_t value = 0;
    if (KorRandomFill(&value, sizeof value) != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "Session id could not be drawn (%d).", KOR_ERR_FAILURE);
      return KOR_ERR_FAILURE;
    }
    if (value != KOR_SESSION_NONE && gSessions.find(value) == gSessions.end()) {
      *id = value;
      return KOR_OK;
    }
  }
}

// The identity the access check uses: the caller's item, else the default identity.
void TakeIdentity(KorSession* session, const uint8_t* userHash, const uint8_t* groupHash) {
  if (userHash != nullptr && groupHash != nullptr) {
    std::memcpy(session->userHash, userHash, KOR_KEY_HASH_SIZE);
    std::memcpy(session->groupHash, groupHash, KOR_KEY_HASH_SIZE);
    return;
  }
  uint8_t user[KOR_KEY_HASH_SIZE] = {};
  uint8_t group[KOR_KEY_HASH_SIZE] = {};
  if (KorKeyGetDefault(user, group) == KOR_OK) {
    std::memcpy(session->userHash, user, KOR_KEY_HASH_SIZE);
    std::memcpy(session->groupHash, group, KOR_KEY_HASH_SIZE);
  }
}

// A pending session for a request whose checks are still to run: marked in use, outside
// the table, without an id.
int32_t Create(const uint8_t* userHash, const uint8_t* groupHash, KorSession** out) {
  auto* session = new (std::nothrow) KorSession;
  if (session == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Create session: no memory (%d).", KOR_ERR_NO_MEMORY);
    return KOR_ERR_NO_MEMORY;
  }
  const bool identity = userHash != nullptr && groupHash != nullptr;
  const int32_t result = KorSessionCipherCreate(identity ? userHash : nullptr,
                                                identity ? groupHash : nullptr, &session->cipher);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Create session: cipher context failed (%d).", result);
    delete session;
    return result;
  }
  if (session->cipher->dynamic != 0 && session->cipher->session != nullptr) {
    KorDynamicCipherSetExpiry(session->cipher->session);
  }
  TakeIdentity(session, userHash, groupHash);
  session->inUse = 1;
  session->pending = 1;
  session->id = KOR_SESSION_NONE;
  *out = session;
  return KOR_OK;
}

// Room for one more session in a full table: the oldest idle session whose handshake never
// finished leaves it (a caller that never proves its key holds nothing worth keeping).
// Under gMutex; the session to destroy, or null when every session counts.
KorSession* MakeRoom() {
  KorSession* oldest = nullptr;
  for (auto& [id, session] : gSessions) {
    if (session->inUse != 0 || session->state == KOR_SESSION_OPEN) continue;
    if (oldest == nullptr || session->expiryMs < oldest->expiryMs) oldest = session;
  }
  if (oldest != nullptr) gSessions.erase(oldest->id);
  return oldest;
}

// Takes the sessions to expire out of the map (those not in use), and hands the others
// with the dynamic cipher to the key renewal under an in-use mark.
void Sweep(void* /*argument*/) {
  std::vector<KorSession*> zombies;
  std::vector<KorSession*> renew;
  std::vector<uint32_t> expiring;
  const uint64_t now = KorTickCountMs();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    for (auto it = gZombies.begin(); it != gZombies.end();) {
      if ((*it)->inUse == 0) {
        zombies.push_back(*it);
        it = gZombies.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [id, session] : gSessions) {
      if (session->inUse != 0) continue;
      if (session->expiryMs < now) {
        expiring.push_back(id);
      } else if (session->cipher != nullptr && session->cipher->dynamic != 0 &&
                 session->cipher->session != nullptr) {
        session->inUse = 1;
        renew.push_back(session);
      }
    }
  }
  for (KorSession* session : zombies) Destroy(session);
  for (KorSession* session : renew) {
    const int32_t result = KorDynamicCipherCheckExpiry(session->cipher->session, now);
    if (result != KOR_OK) {
      KOR_LOG(KOR_LOG_WARNING, "Session 0x%08X key renewal failed (%d).", session->id, result);
      expiring.push_back(session->id);
    }
    KorSessionRelease(session);
  }
  const KorSessionExpiryHook hook = [] {
    std::lock_guard<std::mutex> lock(gMutex);
    return gExpiryHook;
  }();
  for (uint32_t id : expiring) {
    if (hook != nullptr) hook(id);
    KorSessionRemove(id);
  }
}

}  // namespace

int32_t KorSessionManagerStart() {
  std::lock_guard<std::mutex> creation(gCreateMutex);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gRunning) return KOR_OK;
  }
  int32_t timeout = KorConfigGetInt(KOR_KEY_SESSION_TIMEOUT, kSessionTimeoutDefault);
  if (timeout < 1 || timeout > 108000) timeout = kSessionTimeoutDefault;
  KorTimer* sweeper = KorTimerCreate(Sweep, nullptr);
  if (sweeper == nullptr || !KorTimerSetRepeating(sweeper, 1, 1)) {
    KorTimerDestroy(sweeper);
    KOR_LOG(KOR_LOG_ERROR, "Session manager: no sweeper (%d).", KOR_ERR_NO_MEMORY);
    return KOR_ERR_NO_MEMORY;
  }
  int32_t most = KorConfigGetInt(KOR_KEY_MAX_SESSIONS, KOR_DEFAULT_MAX_SESSIONS);
  if (most < 1) most = KOR_DEFAULT_MAX_SESSIONS;
  std::lock_guard<std::mutex> lock(gMutex);
  gTimeoutMs = static_cast<uint64_t>(timeout) * 1000u;
  gMaxSessions = static_cast<size_t>(most);
  gSweeper = sweeper;
  gRunning = true;
  return KOR_OK;
}

void KorSessionManagerStop() {
  KorTimer* sweeper = nullptr;
  std::vector<KorSession*> all;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    sweeper = gSweeper;
    gSweeper = nullptr;
    gRunning = false;
  }
  // Joins the sweeper's thread: never under a lock its handler takes.
  KorTimerDestroy(sweeper);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    for (auto& [id, session] : gSessions) all.push_back(session);
    gSessions.clear();
    all.insert(all.end(), gZombies.begin(), gZombies.end());
    gZombies.clear();
  }
  gReleased.notify_all();
  // The server part has joined every agent before this, so no mark is still held.
  for (KorSession* session : all) Destroy(session);
}

bool KorSessionManagerRunning() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gRunning;
}

int32_t KorSessionOpen(uint32_t id, bool mayCreate, const uint8_t* userHash,
                       const uint8_t* groupHash, KorSession** out, uint32_t sequence) {
  if (out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  if (id != KOR_SESSION_NONE) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto it = gSessions.find(id);
    if (it != gSessions.end()) {
      KorSession* session = it->second;
      if (session->inUse != 0) {
        KOR_LOG_GATED(KOR_LOG_WARNING, "sessionId(%d) is inprogress.", static_cast<int32_t>(id));
        return KOR_ERR_BUSY;
      }
      // The expiry is renewed only once the request proved itself (commit).
      session->inUse = 1;
      session->runningSequence = sequence;
      *out = session;
      return KOR_OK;
    }
    if (!mayCreate) {
      KOR_LOG_GATED(KOR_LOG_WARNING, "Session not found. - 0x%08X", id);
      return KOR_ERR_SESSION;
    }
    KOR_LOG_GATED(KOR_LOG_WARNING, "Previous session 0x%08X not found. Creating new session.", id);
  } else if (!mayCreate) {
    KOR_LOG_GATED(KOR_LOG_WARNING, "Session not found. - 0x%08X", id);
    return KOR_ERR_SESSION;
  }
  return Create(userHash, groupHash, out);
}

int32_t KorSessionCommit(KorSession* session) {
  if (session == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  KorSession* evicted = nullptr;
  int32_t result = KOR_OK;
  size_t bound = 0;
  {
    std::lock_guard<std::mutex> creation(gCreateMutex);
    std::lock_guard<std::mutex> lock(gMutex);
    session->expiryMs = KorTickCountMs() + gTimeoutMs;
    if (session->pending == 0) return KOR_OK;
    bound = gMaxSessions;
    if (gSessions.size() >= bound) evicted = MakeRoom();
    if (gSessions.size() >= bound) {
      result = KOR_ERR_BUSY;
    } else {
      result = NewId(&session->id);
    }
    if (result == KOR_OK) {
      try {
        gSessions.emplace(session->id, session);
        session->pending = 0;
      } catch (const std::bad_alloc&) {
        result = KOR_ERR_NO_MEMORY;
      }
    }
    if (result != KOR_OK) session->id = KOR_SESSION_NONE;
  }
  if (evicted != nullptr) {
    KOR_LOG_GATED(KOR_LOG_WARNING, "Session table full: session 0x%08X gave up its place.",
                  evicted->id);
    Destroy(evicted);
  }
  if (result == KOR_ERR_BUSY) {
    KOR_LOG_GATED(KOR_LOG_WARNING, "Session table full (%zu sessions): new session refused.",
                  bound);
  }
  return result;
}

void KorSessionRelease(KorSession* session) {
  if (session == nullptr) return;
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    session->inUse = 0;
    session->runningSequence = KOR_SESSION_NONE;
    pending = session->pending != 0;
  }
  if (pending) {
    // Nobody else ever saw it.
    Destroy(session);
    return;
  }
  gReleased.notify_all();
}

KorSession* KorSessionFind(uint32_t id, uint8_t mark) {
  std::lock_guard<std::mutex> lock(gMutex);
  const auto it = gSessions.find(id);
  if (it == gSessions.end()) return nullptr;
  if (mark != 0) {
    if (it->second->inUse != 0) return nullptr;
    it->second->inUse = 1;
  }
  return it->second;
}

bool KorSessionInProgress(uint32_t id) {
  std::lock_guard<std::mutex> lock(gMutex);
  const auto it = gSessions.find(id);
  return it != gSessions.end() && it->second->inUse != 0;
}

bool KorSessionWaitReleased(uint32_t id, uint32_t waitMs) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gReleased.wait_for(lock, std::chrono::milliseconds(waitMs), [id] { return Released(id); });
}

bool KorSessionWaitRetried(uint32_t id, uint32_t sequence, uint32_t waitMs) {
  std::unique_lock<std::mutex> lock(gMutex);
  if (Released(id)) return true;
  const uint32_t running = gSessions.at(id)->runningSequence;
  // The caller's next request (its sequence counts up, wrapping to 0 past the largest
  // positive value) may come on a new connection as soon as it has the reply, while the
  // agent that sent it still holds the session for a moment.
  const uint32_t next = running >= 0x7FFFFFFFu ? 0u : running + 1u;
  if (sequence == KOR_SESSION_NONE || running == KOR_SESSION_NONE ||
      (sequence != running && sequence != next)) {
    return false;
  }
  return gReleased.wait_for(lock, std::chrono::milliseconds(waitMs), [id] { return Released(id); });
}

int32_t KorSessionCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<int32_t>(gSessions.size());
}

int32_t KorSessionKeepInstance(KorSession* session, const char* name, KorObject* object) {
  if (session == nullptr || name == nullptr || object == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Static instances are shared by every caller; the class loader keeps them.
  if (!KorIsKindOf(object, KorObjectClass()) || (object->klass()->flags & KOR_CLASS_STATIC) != 0) {
    return KOR_OK;
  }
  try {
    session->instances[name] = object;
  } catch (const std::bad_alloc&) {
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

KorObject* KorSessionGetInstance(KorSession* session, const char* name) {
  if (session == nullptr || name == nullptr) return nullptr;
  const auto it = session->instances.find(name);
  return it == session->instances.end() ? nullptr : it->second;
}

void KorSessionSetLastReply(KorSession* session, KorSerializer* reply) {
  if (session == nullptr) {
    KorSerializerDestroy(reply);
    return;
  }
  KorSerializerDestroy(session->lastReply);
  session->lastReply = reply;
}

int32_t KorSessionSetChallenge(KorSession* session, const uint8_t* bytes, uint32_t length) {
  if (session == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (session->challenge != nullptr) {
    KorWipe(session->challenge, session->challengeLength);
    KorFree(session->challenge);
  }
  session->challenge = nullptr;
  session->challengeLength = 0;
  if (bytes == nullptr || length == 0) return KOR_OK;
  session->challenge = static_cast<uint8_t*>(KorMalloc(nullptr, length));
  if (session->challenge == nullptr) return KOR_ERR_NO_MEMORY;
  std::memcpy(session->challenge, bytes, length);
  session->challengeLength = length;
  return KOR_OK;
}

int32_t KorSessionRemove(uint32_t id) {
  KorSession* session = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto it = gSessions.find(id);
    if (it == gSessions.end()) return KOR_OK;
    if (it->second->inUse != 0) return KOR_ERR_BUSY;
    session = it->second;
    gSessions.erase(it);
  }
  Destroy(session);
  return KOR_OK;
}

int32_t KorSessionEndObject(const char* objectName) {
  if (objectName == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::vector<KorSession*> idle;
  bool busy = false;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    for (auto it = gSessions.begin(); it != gSessions.end();) {
      KorSession* session = it->second;
      if (!HoldsInstance(session, objectName)) {
        ++it;
        continue;
      }
      if (session->inUse != 0) {
        busy = true;
        gZombies.push_back(session);
      } else {
        idle.push_back(session);
      }
      it = gSessions.erase(it);
    }
  }
  for (KorSession* session : idle) Destroy(session);
  return busy ? KOR_ERR_BUSY : KOR_OK;
}

int32_t KorSessionClearOthers(uint32_t keep, uint32_t waitMs) {
  std::vector<KorSession*> others;
  {
    std::unique_lock<std::mutex> lock(gMutex);
    const auto othersIdle = [keep] {
      for (const auto& [id, session] : gSessions) {
        if (id != keep && session->inUse != 0) return false;
      }
      return true;
    };
    // Waits for the requests to end rather than for a fixed time.
    if (!gReleased.wait_for(lock, std::chrono::milliseconds(waitMs), othersIdle)) {
      return KOR_ERR_BUSY;
    }
    for (auto it = gSessions.begin(); it != gSessions.end();) {
      if (it->first == keep) {
        ++it;
        continue;
      }
      others.push_back(it->second);
      it = gSessions.erase(it);
    }
  }
  for (KorSession* session : others) Destroy(session);
  return KOR_OK;
}

void KorSessionSetExpiryHook(KorSessionExpiryHook hook) {
  std::lock_guard<std::mutex> lock(gMutex);
  gExpiryHook = hook;
}
