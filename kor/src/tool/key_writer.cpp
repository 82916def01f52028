/*
 * Runs at most one key-transfer session at a time, all of it kept in g_writer under its mutex. A
 * peer opens a session under a temporary object name through SetNetworkParam. It then sends the
 * installation's handshake values in two rounds of three, and between them may add, replace or
 * erase the key file configured as EncryptionKeyPos. Every session step enters through
 * LockSession, which also stops the timeout. Each step leaves through Finish, which re-arms the
 * timer on success or tears the session down through EndLocked on failure. The pre round unlocks
 * WriteEncryptionKey, and the post round reloads the written file into the key manager.
 */
#include "kor/src/tool/key_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kor/src/classes/class_loader.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/security/reserved_objects.h"
#include "kor/src/tool/korti_encryption_key.h"
#include "kor/src/transport/security/base64.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "kor/src/util/kor_log.h"

namespace {

// keyCount follows the process's key count as merges and erases change the file. It starts from
// KorKeyCount and feeds the limit check in KorKeyWriterMerge. state holds the KOR_KEY_STATE values
// the handshake moves through.
struct Session {
  bool active = false;
  std::string name;
  int32_t keyCount = 0;
  uint8_t state = 0;
};

// There is a single global instance. running is set only after a successful Start, and mutex and
// timer exist only between Start and Stop.
struct Writer {
  bool running = false;
  KorMutex* mutex = nullptr;
  KorTimer* timer = nullptr;
  int32_t timeout = KOR_DEFAULT_WRITE_KEY_TIMEOUT;  // seconds
  uint64_t due = 0;  // layer clock; a handler that fires before it belongs to an older arming
  Session session;
};

Writer g_writer;

// Registered for the temporary name while a session runs ("WriteEncryptionKey" only in
// state 4).
const KorMethod* const kSessionMethods[] = {
    &KortiEncryptionKeyPreProcessingMethod, &KortiEncryptionKeyPostProcessingMethod,
    &KortiEncryptionKeyClearNetworkParamMethod, &KortiEncryptionKeyWriteEncryptionKeyMethod};

// A KorMalloc'd buffer that is wiped and freed when it goes (decrypted key material).
class Secret {
 public:
  Secret() = default;
  ~Secret() { Reset(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // Any previous buffer is wiped and freed before the slot is handed out. length must hold the
  // buffer's size before the Secret is destroyed, because the wipe covers exactly length bytes.
  uint8_t** out() {
    Reset();
    return &bytes_;
  }
  uint8_t* get() const { return bytes_; }
  uint32_t length = 0;

 private:
  void Reset() {
    if (bytes_ != nullptr) {
      KorWipe(bytes_, length);
      KorFree(bytes_);
    }
    bytes_ = nullptr;
  }
  uint8_t* bytes_ = nullptr;
};

// Identities match only when both the user hash and the group hash are equal byte for byte; a
// merge replaces records by this identity.
bool SameIdentity(const KorKeyRecord* a, const KorKeyRecord* b) {
  return std::memcmp(a->userHash, b->userHash, KOR_KEY_HASH_SIZE) == 0 &&
         std::memcmp(a->groupHash, b->groupHash, KOR_KEY_HASH_SIZE) == 0;
}

// The deadline is stored in milliseconds before the timer starts, so a timeout of 30 gives due =
// now + 30000. A handler left from an earlier arming fires before this deadline and does nothing.
void Arm() {
  g_writer.due = KorTickCountMs() + static_cast<uint64_t>(g_writer.timeout) * 1000u;
  KorTimerSet(g_writer.timer, g_writer.timeout);
}

// Takes back everything the session made; the caller holds the mutex.
void EndLocked() {
  Session& session = g_writer.session;
  // Without a session there is nothing to take back, so Stop and Clear may call this at any time.
  if (!session.active) return;
  KorTimerCancel(g_writer.timer);
  // The name is copied because the reset below clears the stored one, and every teardown call
  // still needs it.
  const std::string name = session.name;
  session = Session{};
  // The last method going also ends the peer sessions that hold an instance of the name.
  for (const KorMethod* method : kSessionMethods) KorInterfaceUnregister(name.c_str(), method);
  KorNameRemoveRecord(KOR_NAMETYPE_CLASS, name.c_str());
  KorNameDropLocalObject(name.c_str());
  KorReservedObjectUnregister(name.c_str());
  KOR_LOG(KOR_LOG_INFO, "Key writer session %s ended.", name.c_str());
}

void OnTimeout(void* /*argument*/) {
  // If the lock fails the timeout is dropped, and the session stays until a step or a later arming
  // ends it.
  if (!KorMutexLock(g_writer.mutex)) return;
  // The due check makes a handler from a cancelled or replaced arming a no-op.
  if (g_writer.session.active && KorTickCountMs() >= g_writer.due) {
    KOR_LOG(KOR_LOG_WARNING, "Key writer session %s timed out.", g_writer.session.name.c_str());
    EndLocked();
  }
  KorMutexUnlock(g_writer.mutex);
}

// Locks and finds the session of the name: 0 with the mutex held, or -7, -63, -18.
int32_t LockSession(const char* name, const char* step) {
  if (name == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - name=NULL", step);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (!KorMutexLock(g_writer.mutex)) {
    KOR_LOG(KOR_LOG_ERROR, "%s: the key writer cannot be locked", step);
    return KOR_ERR_LOCK;
  }
  // Only an exact match with the active session's name passes. Any other name, or no session at
  // all, releases the mutex and returns KOR_ERR_NO_NAME_RECORD.
  if (!g_writer.session.active || g_writer.session.name != name) {
    KorMutexUnlock(g_writer.mutex);
    KOR_LOG(KOR_LOG_ERROR, "%s: no key writer session named %s", step, name);
    return KOR_ERR_NO_NAME_RECORD;
  }
  // The timer is stopped while the step runs; Finish then either re-arms it or ends the session.
  KorTimerCancel(g_writer.timer);
  return KOR_OK;
}

// Ends the session on failure, re-arms its timer on success; releases the mutex.
int32_t Finish(int32_t result) {
  // Any failed step ends the session, so a peer gets a single wrong answer before it must open a
  // new session.
  if (result == KOR_OK) {
    Arm();
  } else {
    EndLocked();
  }
  KorMutexUnlock(g_writer.mutex);
  return result;
}

// Decodes the value and compares it with handshake value index over its whole length.
int32_t MatchHandshake(const uint8_t* data, uint32_t length, uint32_t index, bool* match) {
  *match = false;
  KorSecrets secrets;
  int32_t result = KorSecretsGet(&secrets);
  if (result != KOR_OK) return result;
  Secret plain;
  // A null payload counts as undecodable. Like any decode failure it returns KOR_OK with match
  // false, so the caller reports a wrong value.
  result = data == nullptr ? KOR_ERR_BAD_PACKET
                           : KorKeyCodecDecode(data, length, plain.out(), &plain.length);
  // Only running out of memory is passed up as an error.
  if (result == KOR_ERR_NO_MEMORY) {
    KorWipe(&secrets, sizeof(secrets));
    return result;
  }
  if (result == KOR_OK) {
    // A decoded length other than 60 is a mismatch. Otherwise the loop ORs the XOR of all 60 bytes
    // without stopping early, so one differing byte leaves difference nonzero.
    uint8_t difference = plain.length == KOR_SECRETS_HANDSHAKE_SIZE ? 0 : 1;
    if (difference == 0) {
      const uint8_t* expected = secrets.keyToolHandshake[index];
      for (uint32_t i = 0; i < KOR_SECRETS_HANDSHAKE_SIZE; ++i) {
        difference |= static_cast<uint8_t>(plain.get()[i] ^ expected[i]);
      }
    }
    *match = difference == 0;
  }
  KorWipe(&secrets, sizeof(secrets));
  return KOR_OK;
}

int32_t Handshake(const char* name, const uint8_t* data, uint32_t length, bool pre) {
  const char* step = pre ? "PreProcessing" : "PostProcessing";
  int32_t result = LockSession(name, step);
  if (result != KOR_OK) return result;
  Session& session = g_writer.session;
  uint8_t next = 0;
  // The index follows from the state alone. A pre step in state P1 checks value 1 and moves to P2.
  // A pre step in any state other than P1 or P2 checks value 0 and moves to P1. The post round
  // does the same with 3, 4 and 5.
  const uint32_t index = pre ? KorKeyWriterPreIndex(session.state, &next)
                             : KorKeyWriterPostIndex(session.state, &next);
  bool match = false;
  result = MatchHandshake(data, length, index, &match);
  // A mismatch becomes the step's own error, and Finish then ends the session.
  if (result == KOR_OK && !match) {
    KOR_LOG(KOR_LOG_ERROR, "%s: wrong value in state %u (session %s)", step, session.state, name);
    result = pre ? KOR_ERR_KEY_PRE_PROCESSING : KOR_ERR_KEY_POST_PROCESSING;
  }
  // Index 0 is the first value of the pre round and index 3 the first of the post round.
  if (result == KOR_OK && (index == 0 || index == 3)) {
    // A round starts again: writing waits for its end.
    KorInterfaceUnregister(name, &KortiEncryptionKeyWriteEncryptionKeyMethod);
  }
  // Only the third pre value, which moves P2 to writable, registers WriteEncryptionKey.
  if (result == KOR_OK && pre && next == KOR_KEY_STATE_WRITABLE) {
    result = KorInterfaceRegister(name, &KortiEncryptionKeyWriteEncryptionKeyMethod);
  }
  // The third post value loads the written file. If that load fails, the session ends instead of
  // returning to open.
  if (result == KOR_OK && !pre && next == KOR_KEY_STATE_OPEN) {
    const int32_t loaded = KorKeyWriterReload();
    if (loaded != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "PostProcessing: the written keys did not load (%d)", loaded);
      result = KOR_ERR_KEY_POST_PROCESSING;
    }
  }
  // The state advances only after every effect of the step has succeeded.
  if (result == KOR_OK) session.state = next;
  return Finish(result);
}

// The "EncryptionKeyPos" path, or empty (logged) when it is not configured.
std::string PosPath(const char* step) {
  // The configured value goes through KorKeyFilePath; the result is the file that is erased,
  // merged, loaded and saved.
  const char* setting = KorConfigGet(KOR_KEY_ENCRYPTION_KEY_POS);
  if (setting == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s: %s is not configured", step, KOR_KEY_ENCRYPTION_KEY_POS);
    return std::string();
  }
  return KorKeyFilePath(setting);
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int32_t Erase(int32_t* keyCount) {
  const std::string pos = PosPath("WriteEncryptionKey");
  // An unset EncryptionKeyPos returns KOR_ERR_NO_NETWORK_RECORD.
  if (pos.empty()) return KOR_ERR_NO_NETWORK_RECORD;
  // A file that is already missing counts as erased. After erasing, the session's key count is
  // taken from KorKeyFileCount.
  if (std::remove(pos.c_str()) != 0 && errno != ENOENT) {
    KOR_LOG(KOR_LOG_ERROR, "WriteEncryptionKey: cannot erase %s (errno %d)", pos.c_str(), errno);
    return KOR_ERR_KEY_WRITE;
  }
  *keyCount = KorKeyFileCount();
  return KOR_OK;
}

// Frees a list's records unless they were handed on.
struct RecordList {
  // The list's records are freed on destruction. Records taken out with KorListRemove are no
  // longer in the list and are not freed here.
  ~RecordList() { KorKeyRecordListFree(list); }
  KorList* list = nullptr;
  KorKeyRecord* at(int32_t i) const { return static_cast<KorKeyRecord*>(KorListGet(list, i)); }
  // A list that was never filled counts as empty.
  int32_t count() const { return list == nullptr ? 0 : KorListCount(list); }
};

}  // namespace

int32_t KorKeyWriterStart() {
  // A second Start while running changes nothing.
  if (g_writer.running) return KOR_OK;
  // Without EncryptionKeyPos the writer stays off and Start still returns 0, so
  // KorKeyWriterRunning reports false.
  if (KorConfigGet(KOR_KEY_ENCRYPTION_KEY_POS) == nullptr) {
    KOR_LOG(KOR_LOG_INFO, "Config not found (%s): no key writer.", KOR_KEY_ENCRYPTION_KEY_POS);
    return KOR_OK;
  }
  const int32_t timeout = KorConfigGetInt(KOR_KEY_WRITE_KEY_TIMEOUT, KOR_DEFAULT_WRITE_KEY_TIMEOUT);
  // A negative value from the config read is returned as the error.
  if (timeout < 0) return timeout;
  g_writer.timeout = timeout;
  g_writer.session = Session{};
  g_writer.mutex = KorMutexCreate();
  g_writer.timer = KorTimerCreate(OnTimeout, nullptr);
  int32_t result =
      g_writer.mutex != nullptr && g_writer.timer != nullptr ? KOR_OK : KOR_ERR_NO_MEMORY;
  if (result == KOR_OK) {
    // The class and the SetNetworkParam method on the fixed object let peers open sessions. If the
    // method does not register, the class is taken back, and the mutex and timer are freed below.
    registerClass(KortiEncryptionKeyClass());
    result = KorInterfaceRegister(KOR_NAME_ENCRYPTION_KEY_OBJECT,
                                  &KortiEncryptionKeySetNetworkParamMethod);
    if (result != KOR_OK) unregisterClass(KortiEncryptionKeyClass());
  }
  if (result != KOR_OK) {
    KorTimerDestroy(g_writer.timer);
    KorMutexDestroy(g_writer.mutex);
    g_writer.timer = nullptr;
    g_writer.mutex = nullptr;
    return result;
  }
  g_writer.running = true;
  // Missing secrets only log here and Start still succeeds; SetNetworkParam and each later step
  // that reads the secrets then fail with KorSecretsGet's error.
  KorSecrets secrets;
  if (KorSecretsGet(&secrets) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Key writer: no installation secrets; key transfers are refused.");
  }
  KorWipe(&secrets, sizeof(secrets));
  return KOR_OK;
}

// Any session ends under the mutex. The fixed method and the class go next, and only then are the
// timer and mutex destroyed.
void KorKeyWriterStop() {
  if (!g_writer.running) return;
  if (KorMutexLock(g_writer.mutex)) {
    EndLocked();
    KorMutexUnlock(g_writer.mutex);
  }
  KorInterfaceUnregister(KOR_NAME_ENCRYPTION_KEY_OBJECT, &KortiEncryptionKeySetNetworkParamMethod);
  unregisterClass(KortiEncryptionKeyClass());
  // A handler waiting for the mutex runs to its end before the join returns.
  KorTimerDestroy(g_writer.timer);
  KorMutexDestroy(g_writer.mutex);
  g_writer.timer = nullptr;
  g_writer.mutex = nullptr;
  g_writer.running = false;
}

bool KorKeyWriterRunning() { return g_writer.running; }

int32_t KorKeyWriterSetNetworkParam(const char* name, const char* value) {
  // The name uses the same bound as reserved names, because the session registers it as one below.
  const size_t length = name == nullptr ? 0 : strnlen(name, KOR_RESERVED_NAME_MAX + 1);
  if (value == nullptr || length == 0 || length > KOR_RESERVED_NAME_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "SetNetworkParam - name=%p value=%p", static_cast<const void*>(name),
            static_cast<const void*>(value));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (!KorMutexLock(g_writer.mutex)) {
    KOR_LOG(KOR_LOG_ERROR, "SetNetworkParam: the key writer cannot be locked");
    return KOR_ERR_LOCK;
  }
  // A name this process knows already (a served object, a tool) is never taken over.
  void* held = KorNameGetRecord(KOR_NAMETYPE_CLASS, name);
  // The record fetched by KorNameGetRecord matters only for whether it exists, so it is freed at
  // once.
  const bool known = held != nullptr || isLocalObject(name) || KorReservedObjectIsReserved(name);
  KorFree(held);
  int32_t result = KOR_OK;
  KorSecrets secrets;
  if (known) {
    KOR_LOG(KOR_LOG_ERROR, "SetNetworkParam: %s is a known object name", name);
    result = KOR_ERR_EXISTS;
  } else if (g_writer.session.active) {
    KOR_LOG(KOR_LOG_ERROR, "SetNetworkParam: a key writer session runs already");
    result = KOR_ERR_BUSY;
  } else if (g_writer.timer == nullptr) {
    result = KOR_ERR_NOT_READY;
  } else {
    // The secrets are read only so that a missing or malformed secrets file refuses the session;
    // the copy is wiped at once.
    result = KorSecretsGet(&secrets);
    KorWipe(&secrets, sizeof(secrets));
  }
  if (result != KOR_OK) {
    KorMutexUnlock(g_writer.mutex);
    return result;
  }
  Session& session = g_writer.session;
  // The session is marked active before its parts exist. A failure part-way therefore goes through
  // Finish to EndLocked, which takes back whatever was made.
  session.active = true;
  session.name = name;
  session.keyCount = KorKeyCount();
  // A new session starts open: a pre step then checks value 0, and a post step checks value 3.
  session.state = KOR_KEY_STATE_OPEN;
  char stamp[KOR_TIMESTAMP_TEXT_LENGTH + 1] = {};
  result = KorTimestampTextNow(stamp);
  if (result == KOR_OK) {
    // Stored quietly: a temporary object is never announced.
    result = KorNameStoreRecord(KOR_NAMETYPE_CLASS, name, KORTI_ENCRYPTION_KEY_CLASS, stamp);
  }
  if (result == KOR_OK) result = KorNameAddLocalObject(name);
  if (result == KOR_OK) result = KorReservedObjectRegister(name);
  // Only the first three methods are registered here; WriteEncryptionKey is registered when the
  // pre round ends.
  for (size_t i = 0; result == KOR_OK && i < 3; ++i) {
    result = KorInterfaceRegister(name, kSessionMethods[i]);
  }
  if (result == KOR_OK) {
    KOR_LOG(KOR_LOG_INFO, "Key writer session %s opened.", name);
  } else {
    KOR_LOG(KOR_LOG_ERROR, "SetNetworkParam: session %s not opened (%d)", name, result);
  }
  return Finish(result);
}

int32_t KorKeyWriterPreProcessing(const char* name, const uint8_t* data, uint32_t length) {
  return Handshake(name, data, length, true);
}

int32_t KorKeyWriterPostProcessing(const char* name, const uint8_t* data, uint32_t length) {
  return Handshake(name, data, length, false);
}

int32_t KorKeyWriterWrite(const char* name, const uint8_t* data, uint32_t length, uint8_t mode) {
  int32_t result = LockSession(name, "WriteEncryptionKey");
  if (result != KOR_OK) return result;
  Session& session = g_writer.session;
  // A write before the pre round ends counts as a failed step and ends the session.
  if (session.state != KOR_KEY_STATE_WRITABLE) {
    KOR_LOG(KOR_LOG_ERROR, "WriteEncryptionKey: state %u before the handshake ended",
            session.state);
    return Finish(KOR_ERR_WRONG_STEP);
  }
  // A bad mode re-arms the timer and keeps the session, unlike the other failures.
  if (mode < KOR_KEY_WRITE_ADD || mode > KOR_KEY_WRITE_DELETE) {
    KOR_LOG(KOR_LOG_ERROR, "WriteEncryptionKey - mode=%u", mode);
    Arm();
    KorMutexUnlock(g_writer.mutex);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Delete erases the file and recounts the keys; add and replace merge the payload into the file.
  if (mode == KOR_KEY_WRITE_DELETE) {
    result = Erase(&session.keyCount);
  } else {
    result = data == nullptr ? KOR_ERR_BAD_PACKET
                             : KorKeyWriterMerge(data, length, mode, &session.keyCount);
  }
  return Finish(result);
}

int32_t KorKeyWriterClear(const char* name) {
  const int32_t result = LockSession(name, "ClearNetworkParam");
  if (result != KOR_OK) return result;
  EndLocked();
  KorMutexUnlock(g_writer.mutex);
  return KOR_OK;
}

uint8_t KorKeyWriterState(char* name, uint32_t capacity) {
  if (!KorMutexLock(g_writer.mutex)) return 0;
  // Returns 0 when there is no session or the lock fails. name receives the session name, cut to
  // capacity and empty when no session has run since the last reset.
  const uint8_t state = g_writer.session.active ? g_writer.session.state : 0;
  if (name != nullptr && capacity > 0) {
    std::snprintf(name, capacity, "%s", g_writer.session.name.c_str());
  }
  KorMutexUnlock(g_writer.mutex);
  return state;
}

int32_t KorKeyWriterMerge(const uint8_t* data, uint32_t length, uint8_t mode, int32_t* keyCount) {
  if (data == nullptr || keyCount == nullptr ||
      (mode != KOR_KEY_WRITE_ADD && mode != KOR_KEY_WRITE_REPLACE)) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyWriterMerge - data=%p mode=%u keyCount=%p",
            static_cast<const void*>(data), mode, static_cast<void*>(keyCount));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const std::string pos = PosPath("KorKeyWriterMerge");
  // Every failure below leaves the file on disk unchanged.
  if (pos.empty()) return KOR_ERR_NO_NETWORK_RECORD;
  // 1. The codec and the trailer.
  Secret plain;
  int32_t result = KorKeyCodecDecode(data, length, plain.out(), &plain.length);
  // Running out of memory passes through; every other decode failure becomes KOR_ERR_BAD_PACKET.
  if (result == KOR_ERR_NO_MEMORY) return result;
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyWriterMerge: %u bytes do not decode (%d)", length, result);
    return KOR_ERR_BAD_PACKET;
  }
  result = KorKeyWriterCheckTrailer(plain.get(), plain.length);
  if (result != KOR_OK) return result;
  // 2. The key records under the built-in key.
  const uint32_t bodyLength = plain.length - KOR_KEY_TRAILER_SIZE;
  Secret body;
  result = KorKeyFileDecrypt(plain.get(), bodyLength, body.out());
  if (result < 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyWriterMerge: the key data does not decrypt (%d)", result);
    // A format error becomes KOR_ERR_BAD_PACKET and KOR_ERR_NOT_CONFIGURED passes through; every
    // other negative result is reported as no memory.
    if (result == KOR_ERR_FORMAT) return KOR_ERR_BAD_PACKET;
    return result == KOR_ERR_NOT_CONFIGURED ? result : KOR_ERR_NO_MEMORY;
  }
  // The length is set only after decryption filled the buffer, so the destructor wipes exactly
  // bodyLength bytes.
  body.length = bodyLength;
  RecordList received;
  result = KorKeyBodyParse(body.get(), body.length, &received.list);
  if (result < 0) return result;
  // 3. Adding never replaces a key the process holds.
  if (mode == KOR_KEY_WRITE_ADD) {
    // In add mode, a single received identity that the process already holds refuses the whole
    // transfer.
    for (int32_t i = 0; i < received.count(); ++i) {
      if (KorKeyExists(received.at(i)->userHash, received.at(i)->groupHash)) {
        KOR_LOG(KOR_LOG_ERROR, "KorKeyWriterMerge: received key %d has a known identity", i + 1);
        return KOR_ERR_EXISTS;
      }
    }
  }
  // 4. The current file; a missing one counts as empty.
  RecordList existing;
  if (FileExists(pos)) {
    result = KorKeyFileLoad(pos.c_str(), KOR_KEY_POS_MIN_SIZE, &existing.list);
    if (result < 0) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyWriterMerge: %s is unusable (%d)", pos.c_str(), result);
      // A file that does not load yields KOR_ERR_NO_KEY, except for no memory and not configured,
      // which pass through.
      return result == KOR_ERR_NO_MEMORY || result == KOR_ERR_NOT_CONFIGURED ? result
                                                                             : KOR_ERR_NO_KEY;
    }
  }
  // 5. Existing records whose identity was not received, then the received ones.
  std::vector<KorKeyRecord*> records;
  // Counts the existing records whose identity also arrives in the transfer; the received records
  // take their place.
  int32_t replaced = 0;
  for (int32_t i = 0; i < existing.count(); ++i) {
    bool kept = true;
    for (int32_t j = 0; kept && j < received.count(); ++j) {
      kept = !SameIdentity(existing.at(i), received.at(j));
    }
    if (kept) {
      records.push_back(existing.at(i));
    } else {
      ++replaced;
    }
  }
  for (int32_t i = 0; i < received.count(); ++i) records.push_back(received.at(i));
  // 6. The process's key count.
  const int32_t count = *keyCount + received.count() - replaced;
  if (count > KOR_KEY_MAX_RECORDS || static_cast<int32_t>(records.size()) > KOR_KEY_MAX_RECORDS) {
    KOR_LOG(KOR_LOG_ERROR, "Exceeded the maximum number of key. (%d)", count);
    return KOR_ERR_OVERFLOW;
  }
  // 7. Through a new temporary file beside it, mode 0600.
  result = KorKeyFileSave(pos.c_str(), records.data(), static_cast<int32_t>(records.size()));
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyWriterMerge: %s not written (%d)", pos.c_str(), result);
    return result == KOR_ERR_NO_MEMORY ? result : KOR_ERR_KEY_WRITE;
  }
  *keyCount = count;
  return KOR_OK;
}

int32_t KorKeyWriterCheckTrailer(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // The data must be longer than the trailer, so a trailer with no data before it is refused.
  if (length <= KOR_KEY_TRAILER_SIZE) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyWriterCheckTrailer: %u bytes hold no data", length);
    return KOR_ERR_BAD_PACKET;
  }
  uint8_t expected[KOR_KEY_TRAILER_SIZE] = {};
  const uint32_t n = length - KOR_KEY_TRAILER_SIZE;
  const int32_t result = KorKeyWriterTrailer(data, n, expected);
  if (result != KOR_OK) return result;
  // Every trailer byte is compared, with no early stop.
  uint8_t difference = 0;
  for (uint32_t i = 0; i < KOR_KEY_TRAILER_SIZE; ++i) {
    difference |= static_cast<uint8_t>(expected[i] ^ data[n + i]);
  }
  if (difference != 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyWriterCheckTrailer: the trailer does not fit the data");
    return KOR_ERR_KEY_TRAILER;
  }
  return KOR_OK;
}

int32_t KorKeyWriterReload() {
  const std::string pos = PosPath("KorKeyWriterReload");
  if (pos.empty()) return KOR_ERR_NO_NETWORK_RECORD;
  // A missing file means there is nothing to add, and that counts as success.
  if (!FileExists(pos)) return KOR_OK;
  RecordList records;
  int32_t result = KorKeyFileLoad(pos.c_str(), KOR_KEY_POS_MIN_SIZE, &records.list);
  if (result < 0) return result;
  // Keys of known identities change only at the next start.
  KorList* fresh = KorListCreate();
  if (fresh == nullptr) return KOR_ERR_NO_MEMORY;
  // The walk goes backwards so that removing index i does not shift the indexes still to visit.
  // Records of identities the process already holds stay in records and are freed with it.
  for (int32_t i = records.count() - 1; i >= 0; --i) {
    const KorKeyRecord* record = records.at(i);
    if (KorKeyExists(record->userHash, record->groupHash)) continue;
    if (KorListAdd(fresh, KorListRemove(records.list, i)) < 0) {
      KorKeyRecordListFree(fresh);
      return KOR_ERR_NO_MEMORY;
    }
  }
  return KorKeyAddList(fresh);
}

// The trailer is the SHA-1 of the Base64 text of the data, not of the raw bytes. Empty data may
// come with a null pointer.
int32_t KorKeyWriterTrailer(const uint8_t* data, uint32_t length,
                            uint8_t trailer[KOR_KEY_TRAILER_SIZE]) {
  if ((data == nullptr && length > 0) || trailer == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  char* text = nullptr;
  uint32_t textLength = 0;
  const int32_t result = KorBase64Encode(data, length, &text, &textLength);
  if (result != KOR_OK) return result;
  KorSha1(reinterpret_cast<const uint8_t*>(text), textLength, trailer);
  KorWipe(text, textLength);
  KorFree(text);
  return KOR_OK;
}

// P1 gives index 1 and then P2, P2 gives index 2 and then writable, and any other state gives
// index 0 and then P1. next may be null.
uint32_t KorKeyWriterPreIndex(uint8_t state, uint8_t* next) {
  uint8_t after = KOR_KEY_STATE_P1;
  uint32_t index = 0;
  if (state == KOR_KEY_STATE_P1) {
    after = KOR_KEY_STATE_P2;
    index = 1;
  } else if (state == KOR_KEY_STATE_P2) {
    after = KOR_KEY_STATE_WRITABLE;
    index = 2;
  }
  if (next != nullptr) *next = after;
  return index;
}

// Q1 gives index 4 and then Q2, Q2 gives index 5 and then open, and any other state gives index 3
// and then Q1.
uint32_t KorKeyWriterPostIndex(uint8_t state, uint8_t* next) {
  uint8_t after = KOR_KEY_STATE_Q1;
  uint32_t index = 3;
  if (state == KOR_KEY_STATE_Q1) {
    after = KOR_KEY_STATE_Q2;
    index = 4;
  } else if (state == KOR_KEY_STATE_Q2) {
    after = KOR_KEY_STATE_OPEN;
    index = 5;
  }
  if (next != nullptr) *next = after;
  return index;
}

// Produces what MatchHandshake accepts for the same index: the stored 60-byte value run through
// the key codec.
int32_t KorKeyWriterEncodeHandshake(uint32_t index, uint8_t** out, uint32_t* outLength) {
  if (index >= KOR_SECRETS_HANDSHAKE_COUNT || out == nullptr || outLength == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorSecrets secrets;
  int32_t result = KorSecretsGet(&secrets);
  if (result == KOR_OK) {
    result = KorKeyCodecEncode(secrets.keyToolHandshake[index], KOR_SECRETS_HANDSHAKE_SIZE, out,
                               outLength);
  }
  KorWipe(&secrets, sizeof(secrets));
  return result;
}

// Builds what KorKeyWriterMerge decodes: the data followed by its trailer, codec-encoded. Capping
// length at KOR_KEY_FILE_MAX_SIZE bounds length plus the trailer size.
int32_t KorKeyWriterEncodeData(const uint8_t* data, uint32_t length, uint8_t** out,
                               uint32_t* outLength) {
  if (data == nullptr || out == nullptr || outLength == nullptr || length > KOR_KEY_FILE_MAX_SIZE) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  Secret whole;
  // length is set before the buffer is allocated so the destructor wipes all of it on every return
  // path.
  whole.length = length + KOR_KEY_TRAILER_SIZE;
  *whole.out() = static_cast<uint8_t*>(KorMalloc(nullptr, whole.length));
  if (whole.get() == nullptr) return KOR_ERR_NO_MEMORY;
  std::memcpy(whole.get(), data, length);
  const int32_t result = KorKeyWriterTrailer(data, length, whole.get() + length);
  if (result != KOR_OK) return result;
  return KorKeyCodecEncode(whole.get(), whole.length, out, outLength);
}
