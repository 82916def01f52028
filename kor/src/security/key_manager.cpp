/*
 * Holds every key this process knows in a two-level table under one mutex and fills it at start in
 * a fixed order. The order is the "EncryptionKeyFile" list, a snapshot of the file count,
 * "EncryptionKeyPos", the built-in "None" identity, the broadcast key, then the default identity.
 * Adds, replacements and lookups all take g_mutex and hand out copies of records, so callers never
 * hold table memory. Lookups and access checks resolve a missing identity to the default identity.
 * KorKeyManagerStart must run before KorKeyAdd or KorKeyAddList, and KorKeyManagerStop frees the
 * table so a later start can run again.
 */
#include "kor/src/security/key_manager.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_error_handler.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/security/reserved_objects.h"
#include "kor/src/transport/security/kor_cipher.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "kor/src/util/kor_hash_map.h"
#include "kor/src/util/kor_log.h"

namespace {

std::mutex g_mutex;  // guards everything below
KorHashMap* g_table = nullptr;  // userHash -> KorHashMap* (groupHash -> KorKeyRecord*)
// Identities added through KorKeyAdd and KorKeyAddList, and so through the loaded key files; the
// "None" record is put uncounted and never raises it. Capped at KOR_KEY_MAX_RECORDS.
int32_t g_count = 0;
// g_count as it stood right after the "EncryptionKeyFile" step, so keys from "EncryptionKeyPos"
// and the tool are not included.
int32_t g_fileCount = 0;
// Set only by LoadDefault, and only when the named identity was found in the table at that moment.
bool g_hasDefault = false;
uint8_t g_defaultUser[KOR_KEY_HASH_SIZE] = {};
uint8_t g_defaultGroup[KOR_KEY_HASH_SIZE] = {};
// Held by value, so a later replacement of the same identity in the table does not change it;
// zeroed (cipher 0, no key) when none is configured.
KorKeyRecord g_broadcast{};
std::atomic<int32_t> g_enableEncryption{-1};  // read once; -1 not read yet
std::atomic<KorKeySettingSource> g_settingSource{nullptr};

// Two map lookups: the user hash selects an inner map, the group hash selects the record inside
// it. Returns null before start or for any unknown identity. Callers hold g_mutex.
KorKeyRecord* Find(const uint8_t* user, const uint8_t* group) {
  if (g_table == nullptr) return nullptr;
  auto* inner = static_cast<KorHashMap*>(KorHashMapGet(g_table, user, KOR_KEY_HASH_SIZE));
  if (inner == nullptr) return nullptr;
  return static_cast<KorKeyRecord*>(KorHashMapGet(inner, group, KOR_KEY_HASH_SIZE));
}

// Removes entries while walking key lists taken before the loop, so the maps are never walked
// while they change. Each inner map's records go through KorKeyRecordFree, which wipes their key
// bytes, before the map itself is destroyed.
void FreeTable() {
  if (g_table == nullptr) return;
  KorList* users = KorHashMapKeys(g_table);
  for (int32_t i = 0; i < KorListCount(users); ++i) {
    auto* inner = static_cast<KorHashMap*>(
        KorHashMapRemove(g_table, KorListGet(users, i), KOR_KEY_HASH_SIZE));
    KorList* groups = KorHashMapKeys(inner);
    for (int32_t j = 0; j < KorListCount(groups); ++j) {
      KorKeyRecordFree(KorHashMapRemove(inner, KorListGet(groups, j), KOR_KEY_HASH_SIZE));
    }
    KorHashMapFreeKeys(groups);
    KorHashMapDestroy(inner);
  }
  KorHashMapFreeKeys(users);
  KorHashMapDestroy(g_table);
  g_table = nullptr;
}

// The key length must be exactly the one the cipher id implies. Cipher 0 with length 0 passes,
// cipher 50 with 24 passes, and cipher 7 with 0 fails: KorKeyLengthOfCipher answers 0 for it, and
// a non-zero id needs a positive length.
bool KeyLengthFits(const KorKeyRecord* record) {
  return record->keyLength == KorKeyLengthOfCipher(record->cipherId) &&
         (record->cipherId == 0 || record->keyLength > 0);
}

// Puts the record under the lock; the caller has checked room and the record.
int32_t PutLocked(KorKeyRecord* record, bool counted) {
  // The record is owned from here on: every failure path frees it, and on success the table holds
  // it.
  auto* inner = static_cast<KorHashMap*>(KorHashMapGet(g_table, record->userHash,
                                                       KOR_KEY_HASH_SIZE));
  if (inner == nullptr) {
    inner = KorHashMapCreateLocked();
    if (inner == nullptr) {
      KorKeyRecordFree(record);
      return KOR_ERR_NO_MEMORY;
    }
    KorHashMapPut(g_table, record->userHash, KOR_KEY_HASH_SIZE, inner);
    // Success is confirmed by reading the entry back rather than by Put's answer, since Put
    // answers the previous value.
    if (KorHashMapGet(g_table, record->userHash, KOR_KEY_HASH_SIZE) != inner) {
      KorHashMapDestroy(inner);
      KorKeyRecordFree(record);
      return KOR_ERR_NO_MEMORY;
    }
  }
  void* old = KorHashMapPut(inner, record->groupHash, KOR_KEY_HASH_SIZE, record);
  if (KorHashMapGet(inner, record->groupHash, KOR_KEY_HASH_SIZE) != record) {
    KorKeyRecordFree(record);
    return KOR_ERR_NO_MEMORY;
  }
  // Replacing an identity frees the old record and leaves the count unchanged; only a brand-new
  // identity with counted set raises g_count.
  if (old != nullptr) {
    KorKeyRecordFree(old);
  } else if (counted) {
    ++g_count;
  }
  return KOR_OK;
}

// Strips spaces and tabs only, from both ends; "  a.key\t" becomes "a.key", and an all-blank piece
// becomes empty.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// A mutex of its own, apart from g_mutex, so KorKeyFilePath can be called by the load steps while
// g_mutex is not held.
std::mutex g_folderMutex;
std::string g_folder;

// Loads the "EncryptionKeyFile" list: 0, -75 (a file failed), or a code that stops start.
int32_t LoadFiles() {
  // A missing setting is not an error: start goes on with no key files.
  const char* setting = KorConfigGet(KOR_KEY_ENCRYPTION_KEY_FILE);
  if (setting == nullptr) {
    KOR_LOG(KOR_LOG_INFO, "Config not found (%s).", KOR_KEY_ENCRYPTION_KEY_FILE);
    return KOR_OK;
  }
  std::string list = setting;
  int32_t result = KOR_OK;
  size_t start = 0;
  // The <= lets the piece after the last comma be visited. For "a.key, b.key" the pieces are
  // "a.key" and "b.key", then start becomes size + 1 and the loop ends; empty pieces from ",," or
  // a trailing comma are skipped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string uri = Trim(list.substr(start, comma - start));
    start = comma + 1;
    if (uri.empty()) continue;
    uri = KorKeyFilePath(uri.c_str());
    KorList* records = nullptr;
    int32_t loaded = KorKeyFileLoad(uri.c_str(), KOR_KEY_FILE_MIN_SIZE, &records);
    // Out of memory and too many records end the whole start; any other load failure is reported
    // and the next file is still tried, with the step answering KOR_ERR_NO_KEY.
    if (loaded == KOR_ERR_NO_MEMORY || loaded == KOR_ERR_OVERFLOW) return loaded;
    if (loaded < 0) {
      KorKeyReportError(loaded, "Failed to analyze encryption key (EncryptionKeyFile).",
                        KOR_KEY_ERROR_KIND_FILE);
      result = KOR_ERR_NO_KEY;
      continue;
    }
    // KorKeyAddList consumes the list on success and on failure, so nothing is freed here.
    int32_t added = KorKeyAddList(records);
    if (added != KOR_OK) return added;
  }
  return result;
}

int32_t LoadPos() {
  const char* setting = KorConfigGet(KOR_KEY_ENCRYPTION_KEY_POS);
  if (setting == nullptr) return KOR_OK;
  std::string uri = KorKeyFilePath(setting);
  // An absent or unreadable position file only warns and is not a failure; its minimum size is 16
  // bytes instead of the key files' 96.
  if (access(uri.c_str(), R_OK) != 0) {
    KOR_LOG(KOR_LOG_WARNING, "Failed to generate storage reader. Please check the uri (%s)",
            uri.c_str());
    return KOR_OK;
  }
  KorList* records = nullptr;
  int32_t loaded = KorKeyFileLoad(uri.c_str(), KOR_KEY_POS_MIN_SIZE, &records);
  if (loaded == KOR_ERR_NO_MEMORY || loaded == KOR_ERR_OVERFLOW) return loaded;
  if (loaded < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Could not get encryption key file (%s).", uri.c_str());
    KorKeyReportError(loaded, "Failed to analyze encryption key (EncryptionKeyPos).",
                      KOR_KEY_ERROR_KIND_FILE);
    return KOR_ERR_NO_KEY;
  }
  return KorKeyAddList(records);
}

// The "None" identity uses the secrets' noneIdentity for both hashes and has cipher 0 and no key,
// as KorKeyRecordCreate zeroes it. It runs after both file steps so it can see whether a key file
// already took that user hash, which ends the start as a configuration error.
int32_t AddNone() {
  KorSecrets secrets{};
  int32_t result = KorSecretsGet(&secrets);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyManagerStart: no built-in \"None\" identity without secrets");
    return KOR_ERR_NO_KEY;
  }
  KorKeyRecord* none = KorKeyRecordCreate();
  if (none == nullptr) return KOR_ERR_NO_MEMORY;
  std::memcpy(none->userHash, secrets.noneIdentity, KOR_KEY_HASH_SIZE);
  std::memcpy(none->groupHash, secrets.noneIdentity, KOR_KEY_HASH_SIZE);
  // The copy is wiped as soon as the identity has been taken from it.
  explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));
  std::lock_guard<std::mutex> lock(g_mutex);
  if (KorHashMapGet(g_table, none->userHash, KOR_KEY_HASH_SIZE) != nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyManagerStart: a key file uses the built-in \"None\" user hash");
    KorKeyRecordFree(none);
    return KOR_ERR_CONFIG;
  }
  // Put uncounted, so g_count and the 255 cap cover only real keys.
  return PutLocked(none, false);
}

int32_t LoadBroadcast() {
  // "BroadcastEncryptionKey" wins over "BroadcastKeySource"; when it is set the source file is
  // never read. It must name an identity loaded by an earlier step, and a failure here stops the
  // start with KOR_ERR_CONFIG, while failures of the source file below only yield KOR_ERR_NO_KEY.
  const char* setting = KorConfigGet(KOR_KEY_BROADCAST_ENCRYPTION_KEY);
  if (setting != nullptr) {
    if (std::strchr(setting, ',') == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "Default key setting format is invalid.");
      return KOR_ERR_CONFIG;
    }
    uint8_t user[KOR_KEY_HASH_SIZE] = {};
    uint8_t group[KOR_KEY_HASH_SIZE] = {};
    int32_t result = KorKeySettingTextParse(setting, user, group);
    if (result != KOR_OK) return KOR_ERR_CONFIG;
    std::lock_guard<std::mutex> lock(g_mutex);
    const KorKeyRecord* record = Find(user, group);
    if (record == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyManagerStart: the broadcast identity has no key");
      return KOR_ERR_CONFIG;
    }
    g_broadcast = *record;
    return KOR_OK;
  }
  const char* sourceSetting = KorConfigGet(KOR_KEY_BROADCAST_KEY_SOURCE);
  if (sourceSetting == nullptr) return KOR_OK;
  const std::string path = KorKeyFilePath(sourceSetting);
  const char* source = path.c_str();
  // Only the first record (at offset 2) is the broadcast key: whatever follows it in the
  // file, damaged or not, must not take the broadcast key away.
  uint8_t* raw = nullptr;
  int32_t result = KorKeyFileRead(source, &raw, KOR_KEY_FILE_MIN_SIZE);
  if (result < 0) {
    if (result == KOR_ERR_NO_MEMORY) return result;
    KOR_LOG(KOR_LOG_ERROR, "Could not get broadcast key file (%s).", source);
    KorKeyReportError(result, "Failed to analyze encryption key (BroadcastKeySource).",
                      KOR_KEY_ERROR_KIND_FILE);
    return KOR_ERR_NO_KEY;
  }
  // A non-negative result of KorKeyFileRead is the byte count.
  const auto rawLength = static_cast<uint32_t>(result);
  uint8_t* plain = nullptr;
  result = KorKeyFileDecrypt(raw, rawLength, &plain);
  KorFree(raw);
  KorKeyRecord* record = nullptr;
  if (result >= 0) {
    // Parse within what the decryption answered, not what was read.
    const auto plainLength = static_cast<uint32_t>(result);
    // Offset 2 skips the u16 record count at the start of the body.
    uint32_t offset = 2;
    result = KorKeyRecordParse(plain, plainLength, &offset, &record);
    // The decrypted body holds key bytes, so it is wiped before it is freed.
    KorWipe(plain, plainLength);
    KorFree(plain);
  }
  if (result < 0) {
    if (result == KOR_ERR_NO_MEMORY) return result;
    KOR_LOG(KOR_LOG_ERROR, "Failed to decrypt or parse the broadcast key (%s): %d", source,
            result);
    KorKeyReportError(result, "Failed to analyze encryption key (BroadcastKeySource).",
                      KOR_KEY_ERROR_KIND_FILE);
    return KOR_ERR_NO_KEY;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The record is copied into g_broadcast, and the parsed record is then freed, which wipes its
    // key.
    g_broadcast = *record;
  }
  KorKeyRecordFree(record);
  return KOR_OK;
}

// Runs last so the default identity can be looked up among every key loaded before it. A missing
// setting only warns; a malformed or unknown identity is reported and yields KOR_ERR_NO_KEY, so
// start goes on without a default.
int32_t LoadDefault() {
  const char* setting = KorConfigGet(KOR_KEY_DEFAULT_ENCRYPTION_KEY);
  if (setting == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "Config not found (%s).", KOR_KEY_DEFAULT_ENCRYPTION_KEY);
    return KOR_OK;
  }
  std::string text = setting;
  size_t comma = text.find(',');
  if (comma == std::string::npos) {
    KOR_LOG(KOR_LOG_ERROR, "Default key setting format is invalid.");
    KorKeyReportError(KOR_ERR_CONFIG, "Failed to analyze default encryption key.",
                      KOR_KEY_ERROR_KIND_DEFAULT);
    return KOR_ERR_NO_KEY;
  }
  uint8_t user[KOR_KEY_HASH_SIZE] = {};
  uint8_t group[KOR_KEY_HASH_SIZE] = {};
  int32_t result = KorKeySettingTextParse(setting, user, group);
  if (result != KOR_OK) {
    KorKeyReportError(result, "Failed to analyze default encryption key.",
                      KOR_KEY_ERROR_KIND_DEFAULT);
    return KOR_ERR_NO_KEY;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Find(user, group) == nullptr) {
    // Logs the user and group texts from the setting, not their hashes.
    KOR_LOG(KOR_LOG_ERROR, "Default key not found (%s,%s).", text.substr(0, comma).c_str(),
            text.substr(comma + 1).c_str());
    KorKeyReportError(KOR_ERR_NO_KEY, "Failed to analyze default encryption key.",
                      KOR_KEY_ERROR_KIND_DEFAULT);
    return KOR_ERR_NO_KEY;
  }
  std::memcpy(g_defaultUser, user, KOR_KEY_HASH_SIZE);
  std::memcpy(g_defaultGroup, group, KOR_KEY_HASH_SIZE);
  g_hasDefault = true;
  return KOR_OK;
}

}  // namespace

// Builds the error record on the stack and hands it to KorErrorReport.
void KorKeyReportError(int32_t code, const char* message, uint8_t kind) {
  KorErrorRecord record{};
  record.code = code;
  record.message = message;
  record.source = KOR_KEY_ERROR_SOURCE;
  record.kind = kind;
  KorErrorReport(&record);
}

void KorKeyManagerSetFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  g_folder = folder != nullptr ? folder : "";
}

// Relative uris are joined to the folder with exactly one slash: folder "d" or "d/" with "k.key"
// both give "d/k.key". An absolute uri, or an empty folder, leaves the uri unchanged; a null uri
// gives an empty string.
std::string KorKeyFilePath(const char* uri) {
  if (uri == nullptr) return std::string();
  std::lock_guard<std::mutex> lock(g_folderMutex);
  if (g_folder.empty() || uri[0] == '/') return uri;
  return g_folder + (g_folder.back() == '/' ? "" : "/") + uri;
}

int32_t KorKeyManagerStart() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A second start without a stop is refused, so an existing table is never leaked or
    // overwritten.
    if (g_table != nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyManagerStart: already started");
      return KOR_ERR_STATE;
    }
    g_count = 0;
    g_fileCount = 0;
    g_hasDefault = false;
    g_broadcast = KorKeyRecord{};
    g_table = KorHashMapCreateLocked();
    if (g_table == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyManagerStart: no memory for the key table");
      return KOR_ERR_NO_MEMORY;
    }
  }
  // The built-in key comes from the secrets file; without it every key file is refused.
  KorSecrets secrets{};
  // Only probes and logs: KorSecretsGet caches its result, so the key-file steps that follow get
  // the same answer without rereading the file.
  if (KorSecretsGet(&secrets) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyManagerStart: General security error. (no secrets file)");
  }
  explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));

  bool noKey = false;
  int32_t result = KOR_OK;
  // The null entry is a marker, not a step: at that point g_fileCount takes g_count. The order
  // matters, since the "None" check needs the files loaded and the broadcast and default steps
  // look up identities that must already be present.
  int32_t (*const steps[])() = {LoadFiles, nullptr, LoadPos, AddNone, LoadBroadcast,
                                LoadDefault};
  for (auto step : steps) {
    if (step == nullptr) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_fileCount = g_count;
      continue;
    }
    result = step();
    // KOR_ERR_NO_KEY from a step is remembered and the remaining steps still run; any other
    // negative code stops the manager, freeing whatever was loaded, and is returned as is.
    if (result == KOR_ERR_NO_KEY) {
      noKey = true;
    } else if (result < 0) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyManagerStart: key loading stopped (%d)", result);
      KorKeyManagerStop();
      return result;
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // Even when every step succeeded, a table with no counted key answers KOR_ERR_NO_KEY.
  if (g_count == 0 || noKey) return KOR_ERR_NO_KEY;
  return result;
}

void KorKeyManagerStop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  FreeTable();
  g_count = 0;
  g_fileCount = 0;
  g_hasDefault = false;
  std::memset(g_defaultUser, 0, sizeof(g_defaultUser));
  std::memset(g_defaultGroup, 0, sizeof(g_defaultGroup));
  // The broadcast key bytes are wiped before the record is reset.
  explicit_bzero(static_cast<void*>(&g_broadcast), sizeof(g_broadcast));
  g_broadcast = KorKeyRecord{};
  // Makes the next KorKeyLookup read "EnableEncryption" again.
  g_enableEncryption = -1;
}

int32_t KorKeyAdd(KorKeyRecord* record) {
  // Checked before taking the lock; a rejected record is still freed, as ownership has already
  // passed.
  if (record == nullptr || !KeyLengthFits(record)) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyAdd - record=%p cipher=%d keyLength=%d",
            static_cast<void*>(record), record == nullptr ? -1 : record->cipherId,
            record == nullptr ? -1 : record->keyLength);
    KorKeyRecordFree(record);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_table == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyAdd: the key manager is not started");
    KorKeyRecordFree(record);
    return KOR_ERR_STATE;
  }
  // The cap applies only to new identities: at 255 records, replacing an existing identity still
  // succeeds.
  if (Find(record->userHash, record->groupHash) == nullptr && g_count >= KOR_KEY_MAX_RECORDS) {
    KOR_LOG(KOR_LOG_ERROR, "Exceeded the maximum number of key.");
    KorKeyRecordFree(record);
    return KOR_ERR_OVERFLOW;
  }
  return PutLocked(record, true);
}

int32_t KorKeyAddList(KorList* records) {
  if (records == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyAddList - records=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t n = KorListCount(records);
  // Every record is checked before any is put, so a bad record adds nothing.
  for (int32_t i = 0; i < n; ++i) {
    auto* record = static_cast<KorKeyRecord*>(KorListGet(records, i));
    if (record == nullptr || !KeyLengthFits(record)) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyAddList: record %d is invalid", i);
      KorKeyRecordListFree(records);
      return KOR_ERR_INVALID_ARGUMENT;
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_table == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyAddList: the key manager is not started");
    KorKeyRecordListFree(records);
    return KOR_ERR_STATE;
  }
  // New identities, each counted once even when the list repeats it.
  int32_t fresh = 0;
  // Counts new identities: those neither in the table nor earlier in the list. With A held and the
  // list A, B, B, the count is 1, so 255 held records plus that list gives KOR_ERR_OVERFLOW.
  for (int32_t i = 0; i < n; ++i) {
    auto* record = static_cast<KorKeyRecord*>(KorListGet(records, i));
    bool repeated = Find(record->userHash, record->groupHash) != nullptr;
    for (int32_t j = 0; j < i && !repeated; ++j) {
      auto* earlier = static_cast<KorKeyRecord*>(KorListGet(records, j));
      repeated = std::memcmp(earlier->userHash, record->userHash, KOR_KEY_HASH_SIZE) == 0 &&
                 std::memcmp(earlier->groupHash, record->groupHash, KOR_KEY_HASH_SIZE) == 0;
    }
    if (!repeated) ++fresh;
  }
  if (g_count + fresh > KOR_KEY_MAX_RECORDS) {
    KOR_LOG(KOR_LOG_ERROR, "Exceeded the maximum number of key. (%d held, %d new)", g_count,
            fresh);
    KorKeyRecordListFree(records);
    return KOR_ERR_OVERFLOW;
  }
  int32_t result = KOR_OK;
  // Once a put fails, the remaining records are freed instead of put, and the first error is
  // returned; records put before it stay in the table.
  for (int32_t i = 0; i < n; ++i) {
    auto* record = static_cast<KorKeyRecord*>(KorListGet(records, i));
    if (result == KOR_OK) {
      result = PutLocked(record, true);
    } else {
      KorKeyRecordFree(record);
    }
  }
  // Destroys only the list; its records now belong to the table or have been freed.
  KorListDestroy(records);
  return result;
}

bool KorKeyExists(const uint8_t* userHash, const uint8_t* groupHash) {
  if (userHash == nullptr || groupHash == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(userHash, groupHash) != nullptr;
}

int32_t KorKeyLookup(const uint8_t* userHash, const uint8_t* groupHash, KorKeyRecord* out,
                     uint8_t forEncryption) {
  if (out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyLookup - out=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // "EnableEncryption" is read on the first lookup after start and cached; any non-zero value
  // counts as 1, and a missing setting counts as 1.
  int32_t enable = g_enableEncryption.load();
  if (enable < 0) {
    enable = KorConfigGetInt(KOR_KEY_ENABLE_ENCRYPTION, 1) == 0 ? 0 : 1;
    g_enableEncryption = enable;
  }
  if (enable == 0 && forEncryption == 1) {
    *out = KorKeyRecord{};
    // The record still names its identity: the identity item of requests carries it.
    if (userHash == nullptr || groupHash == nullptr) {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_hasDefault) {
        std::memcpy(out->userHash, g_defaultUser, KOR_KEY_HASH_SIZE);
        std::memcpy(out->groupHash, g_defaultGroup, KOR_KEY_HASH_SIZE);
      }
    } else {
      std::memcpy(out->userHash, userHash, KOR_KEY_HASH_SIZE);
      std::memcpy(out->groupHash, groupHash, KOR_KEY_HASH_SIZE);
    }
    return KOR_OK;
  }
  // Read on each call, before the lock is taken.
  const bool porting = KorConfigGetInt(KOR_KEY_ENCRYPTION_PORTING, 0) != 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Both hashes are replaced by the default identity when either one is null.
  if (userHash == nullptr || groupHash == nullptr) {
    if (!g_hasDefault) {
      KOR_LOG(KOR_LOG_ERROR, "Default encryption key not found.");
      return KOR_ERR_ENCRYPT;
    }
    userHash = g_defaultUser;
    groupHash = g_defaultGroup;
  }
  const KorKeyRecord* record = Find(userHash, groupHash);
  if (record == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Key not found.");
    return KOR_ERR_ENCRYPT;
  }
  *out = *record;
  // Changes only the caller's copy; the record in the table keeps its cipher id.
  if (porting) out->cipherId = KOR_CIPHER_ID_INVALID;  // no cipher is registered for it
  return KOR_OK;
}

int32_t KorKeyCheck(const char* objectName, const uint8_t* userHash, const uint8_t* groupHash) {
  if (objectName == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyCheck - objectName=NULL");
    return KOR_ERR_ACCESS_DENIED;
  }
  // Reserved tool objects pass even without any identity.
  if (KorReservedObjectIsReserved(objectName)) return KOR_OK;
  if (userHash == nullptr || groupHash == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyCheck: %s - request without identity", objectName);
    return KOR_ERR_ACCESS_DENIED;
  }
  uint8_t user[KOR_KEY_HASH_SIZE] = {};
  uint8_t group[KOR_KEY_HASH_SIZE] = {};
  uint8_t found = 0;
  // A failing setting source counts the same as an object without a setting, so the default
  // identity is used.
  if (KorKeyGetSetting(objectName, user, group, &found) != KOR_OK) found = 0;
  if (found == 0) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_hasDefault) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyCheck: %s has no key setting and there is no default key",
              objectName);
      return KOR_ERR_ACCESS_DENIED;
    }
    std::memcpy(user, g_defaultUser, KOR_KEY_HASH_SIZE);
    std::memcpy(group, g_defaultGroup, KOR_KEY_HASH_SIZE);
  }
  // Both hashes must match exactly. An object without a setting, a default of (U, G) and a request
  // of (U, G) gives 0, while a request of (U, H) is refused.
  if (std::memcmp(user, userHash, KOR_KEY_HASH_SIZE) != 0 ||
      std::memcmp(group, groupHash, KOR_KEY_HASH_SIZE) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyCheck: %s - the request's identity does not fit", objectName);
    return KOR_ERR_ACCESS_DENIED;
  }
  return KOR_OK;
}

int32_t KorKeyGetDefault(uint8_t* userHash, uint8_t* groupHash) {
  if (userHash == nullptr || groupHash == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyGetDefault - userHash=%p groupHash=%p",
            static_cast<void*>(userHash), static_cast<void*>(groupHash));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_hasDefault) {
    KOR_LOG(KOR_LOG_ERROR, "Default encryption key not found.");
    return KOR_ERR_ENCRYPT;
  }
  std::memcpy(userHash, g_defaultUser, KOR_KEY_HASH_SIZE);
  std::memcpy(groupHash, g_defaultGroup, KOR_KEY_HASH_SIZE);
  return KOR_OK;
}

int32_t KorKeyGetBroadcast(KorKeyRecord* out) {
  if (out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyGetBroadcast - out=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  *out = g_broadcast;
  return KOR_OK;
}

int32_t KorKeyGetSetting(const char* objectName, uint8_t* userHash, uint8_t* groupHash,
                         uint8_t* found) {
  if (objectName == nullptr || userHash == nullptr || groupHash == nullptr || found == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyGetSetting - objectName=%p userHash=%p groupHash=%p found=%p",
            static_cast<const void*>(objectName), static_cast<void*>(userHash),
            static_cast<void*>(groupHash), static_cast<void*>(found));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *found = 0;
  // The source is loaded atomically and called without g_mutex, so it may itself call the key
  // manager.
  KorKeySettingSource source = g_settingSource.load();
  if (source == nullptr) return KOR_OK;
  int32_t result = source(objectName, userHash, groupHash, found);
  // found is cleared on any non-zero answer of the source; positive answers are then reported as
  // 0, negative ones are passed on.
  if (result != KOR_OK) *found = 0;
  return result < 0 ? result : KOR_OK;
}

int32_t KorKeyCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_count;
}

int32_t KorKeyFileCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_fileCount;
}

int32_t KorKeySettingParse(const char* user, const char* group, uint8_t* userHash,
                           uint8_t* groupHash) {
  if (user == nullptr || group == nullptr || userHash == nullptr || groupHash == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeySettingParse - user=%p group=%p userHash=%p groupHash=%p",
            static_cast<const void*>(user), static_cast<const void*>(group),
            static_cast<void*>(userHash), static_cast<void*>(groupHash));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // strnlen stops at KOR_KEY_SETTING_MAX + 1, so an overlong text is detected after at most 21
  // characters without scanning further; a 21-character user gives KOR_ERR_CONFIG.
  const size_t userLength = strnlen(user, KOR_KEY_SETTING_MAX + 1);
  const size_t groupLength = strnlen(group, KOR_KEY_SETTING_MAX + 1);
  if (userLength == 0 || userLength > KOR_KEY_SETTING_MAX || groupLength == 0 ||
      groupLength > KOR_KEY_SETTING_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "User ID or group name setting format is invalid.");
    return KOR_ERR_CONFIG;
  }
  // SHA-1 covers the text bytes only, without the NUL.
  KorSha1(reinterpret_cast<const uint8_t*>(user), userLength, userHash);
  KorSha1(reinterpret_cast<const uint8_t*>(group), groupLength, groupHash);
  return KOR_OK;
}

int32_t KorKeySettingTextParse(const char* text, uint8_t* userHash, uint8_t* groupHash) {
  if (text == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeySettingTextParse - text=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Default key setting format is invalid.");
    return KOR_ERR_CONFIG;
  }
  // Only the first comma splits, and nothing is trimmed: "u,g,h" gives user "u" and group "g,h",
  // and ",g" fails because the user part is empty.
  std::string user(text, static_cast<size_t>(comma - text));
  return KorKeySettingParse(user.c_str(), comma + 1, userHash, groupHash);
}

// Stored atomically; a null source makes KorKeyGetSetting answer found 0.
void KorKeySetSettingSource(KorKeySettingSource source) { g_settingSource = source; }
