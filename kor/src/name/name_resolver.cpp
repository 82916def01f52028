/*
 * Holds the process's name tables: one string map per record type, a class index from class name
 * to object names, and a set of local object names, all in one global resolver. Start creates
 * these, registers the tool objects, reads the local objects, the four name files and an optional
 * gateway list, then hooks key lookups and broadcast handling; Stop undoes it all. The maps own
 * their records, and callers get copies. bindName and unbindName change tables, notify a listener,
 * announce on the LAN and are refused during reconfiguration.
 */
#include "kor/src/name/name_resolver.h"

#include <cstring>
#include <string>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/broadcast_naming.h"
#include "kor/src/name/name_reconfig.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/util/kor_hash_map.h"
#include "kor/src/util/kor_line_reader.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_text.h"
#include "kor/src/util/storage_reader.h"

namespace {

constexpr int32_t kTypeCount = 4;
constexpr char kTimestampFailed[] = "Cannot get timestamp.";

// tableMutex guards tables and classIndex; localMutex guards local. The two are never held
// together in this file.
struct Resolver {
  bool running = false;
  KorMutex* tableMutex = nullptr;
  KorStringMap* tables[kTypeCount] = {};
  KorStringListMap* classIndex = nullptr;  // class name -> object names
  KorMutex* localMutex = nullptr;
  // Each name's stored value is its own KorTextDup copy, freed when the name is replaced or
  // removed.
  KorStringMap* local = nullptr;  // name -> name
  std::string folder;             // relative file names are read and written in it
  KorNameBindNotice notice = nullptr;
  void* noticeContext = nullptr;
  bool broadcastHandler = false;  // the broadcast processing thread may be inside the table
};

Resolver g_resolver;

// One record of any type, as parsed from a value text.
struct Parsed {
  std::string value;  // types 0, 1
  uint32_t networkType = 0;
  std::string parameter;
  uint8_t userHash[KOR_NAME_HASH_SIZE] = {};
  uint8_t groupHash[KOR_NAME_HASH_SIZE] = {};
};

bool BroadcastOn() { return KorConfigGetInt(KOR_KEY_ENABLE_BROADCAST, 1) == 1; }

// The blanks the line reader trims from a line's ends: a field trimmed of fewer would read
// back otherwise once written as a line's last.
std::string Trimmed(const std::string& text) {
  static constexpr char kBlanks[] = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool ValidType(int32_t type) { return type >= 0 && type < kTypeCount; }

// The three tool objects registered at start. KorNameDropLocalObject(s) never drop them, and
// getNameList hides them.
bool IsReserved(const char* name) {
  return std::strcmp(name, KOR_NAME_NETWORK_CONFIG_OBJECT) == 0 ||
         std::strcmp(name, KOR_NAME_CHALLENGE_RESPONSE_OBJECT) == 0 ||
         std::strcmp(name, KOR_NAME_ENCRYPTION_KEY_OBJECT) == 0;
}

// The value text of the type's syntax without the time stamp.
bool ParseValue(int32_t type, const std::string& text, Parsed* out) {
  // Name and class take the trimmed text up to the first comma. Network takes the type before the
  // first comma and the parameter up to the second: "tcp, h:80 ,x" gives type 1 and "h:80". An
  // unknown network type is kept as 255.
  if (text.size() > KOR_NAME_MAX) return false;
  const size_t comma = text.find(',');
  switch (type) {
    case KOR_NAMETYPE_NAME:
    case KOR_NAMETYPE_CLASS: out->value = Trimmed(text.substr(0, comma)); return true;
    case KOR_NAMETYPE_NETWORK: {
      if (comma == std::string::npos) return false;
      const size_t end = text.find(',', comma + 1);
      out->networkType = KorNetworkTypeParse(Trimmed(text.substr(0, comma)).c_str());
      out->parameter =
          Trimmed(text.substr(comma + 1, end == std::string::npos ? end : end - comma - 1));
      return true;
    }
    case KOR_NAMETYPE_KEY: {
      if (comma == std::string::npos) return false;
      const size_t end = text.find(',', comma + 1);
      const std::string user = Trimmed(text.substr(0, comma));
      const std::string group =
          Trimmed(text.substr(comma + 1, end == std::string::npos ? end : end - comma - 1));
      // Checked here so that a bad file line gives one log line, not two.
      if (user.empty() || group.empty() || user.size() > KOR_KEY_SETTING_MAX ||
          group.size() > KOR_KEY_SETTING_MAX) {
        return false;
      }
      return KorKeySettingParse(user.c_str(), group.c_str(), out->userHash, out->groupHash) ==
             KOR_OK;
    }
    default: return false;
  }
}

// The default branch is the key type; every caller has already checked the type with ValidType.
void* MakeRecord(int32_t type, const char* name, const Parsed& parsed, const char* timestamp) {
  switch (type) {
    case KOR_NAMETYPE_NAME:
    case KOR_NAMETYPE_CLASS: return KorNameRecordMake(name, parsed.value.c_str(), timestamp);
    case KOR_NAMETYPE_NETWORK:
      return KorNetworkRecordMake(name, parsed.networkType, parsed.parameter.c_str(), timestamp);
    default: return KorKeyRecordMake(name, parsed.userHash, parsed.groupHash, timestamp);
  }
}

size_t RecordSize(int32_t type) {
  switch (type) {
    case KOR_NAMETYPE_NAME:
    case KOR_NAMETYPE_CLASS: return sizeof(KorNameRecord);
    case KOR_NAMETYPE_NETWORK: return sizeof(KorNetworkRecord);
    default: return sizeof(KorKeyNameRecord);
  }
}

// Copies the whole fixed-size record; the caller frees the copy with KorFree.
void* CopyBlock(const void* block, size_t size) {
  void* copy = KorMalloc(nullptr, size);
  if (copy != nullptr) std::memcpy(copy, block, size);
  return copy;
}

// Time stamps are not compared, so bindName treats a rebind of the same value as done and leaves
// the old stamp in place.
bool SameRecord(int32_t type, const void* held, const Parsed& parsed) {
  switch (type) {
    case KOR_NAMETYPE_NAME:
    case KOR_NAMETYPE_CLASS: return parsed.value == static_cast<const KorNameRecord*>(held)->value;
    case KOR_NAMETYPE_NETWORK: {
      const auto* record = static_cast<const KorNetworkRecord*>(held);
      return record->networkType == parsed.networkType && parsed.parameter == record->parameter;
    }
    default: {
      const auto* record = static_cast<const KorKeyNameRecord*>(held);
      return std::memcmp(record->userHash, parsed.userHash, KOR_NAME_HASH_SIZE) == 0 &&
             std::memcmp(record->groupHash, parsed.groupHash, KOR_NAME_HASH_SIZE) == 0;
    }
  }
}

// Under the table mutex.
void IndexDrop(const KorNameRecord* record) {
  // The string map returns the stored object-name copy, which is freed here.
  KorFree(KorStringListMapRemoveValue(g_resolver.classIndex, record->value, record->name));
}

// Under the table mutex; takes the record.
void PutLocked(int32_t type, void* record) {
  // For a class record, the old record's index entry goes before the new one is added, so an
  // object that changes class is listed only under its new class. If the name copy or the index
  // add fails, the record is still stored but missing from the index.
  const char* name = static_cast<const KorNameRecord*>(record)->name;
  void* old = KorStringMapPut(g_resolver.tables[type], name, record);
  if (type == KOR_NAMETYPE_CLASS) {
    if (old != nullptr) IndexDrop(static_cast<KorNameRecord*>(old));
    const auto* added = static_cast<const KorNameRecord*>(record);
    char* copy = KorTextDup(added->name);
    if (copy != nullptr && KorStringListMapAdd(g_resolver.classIndex, added->value, copy) < 0) {
      KorFree(copy);
    }
  }
  // The old record is freed only after IndexDrop has read its value and name.
  KorFree(old);
}

// Under the table mutex.
void RemoveLocked(int32_t type, const char* name) {
  void* old = KorStringMapRemove(g_resolver.tables[type], name);
  if (old != nullptr && type == KOR_NAMETYPE_CLASS) IndexDrop(static_cast<KorNameRecord*>(old));
  KorFree(old);
}

// Works on a copy of the key list and removes through RemoveLocked, so clearing the class table
// also empties the class index. A null table is skipped, as after a partial start.
void ClearLocked(int32_t type) {
  KorStringMap* table = g_resolver.tables[type];
  if (table == nullptr) return;
  KorList* keys = KorStringMapKeys(table);
  for (int32_t i = 0; i < KorListCount(keys); ++i) {
    RemoveLocked(type, static_cast<const char*>(KorListGet(keys, i)));
  }
  KorStringMapFreeKeys(keys);
}

// The record is built outside the lock; only a failed allocation is reported.
int32_t Store(int32_t type, const char* name, const Parsed& parsed, const char* timestamp) {
  void* record = MakeRecord(type, name, parsed, timestamp);
  if (record == nullptr) return KOR_ERR_NO_MEMORY;
  KorMutexLock(g_resolver.tableMutex);
  PutLocked(type, record);
  KorMutexUnlock(g_resolver.tableMutex);
  return KOR_OK;
}

void Notify(uint8_t bound, int32_t type, const char* name, const void* copy) {
  const KorNameBindNotice notice = g_resolver.notice;
  // The copy belongs to the caller and is freed once the listener returns.
  if (notice != nullptr) notice(g_resolver.noticeContext, bound, type, name, copy);
}

std::string InFolder(const char* folder, const char* uri) {
  // An empty folder or a uri starting with "/" is used as is. "conf" with "n.txt" gives
  // "conf/n.txt", and "conf/" gets no second slash.
  if (folder == nullptr || folder[0] == '\0' || uri[0] == '/') return uri;
  std::string path(folder);
  if (path.back() != '/') path += '/';
  return path + uri;
}

// ---- Name files. ----

struct FileContext {
  int32_t type;
  const char* startStamp;
};

// A line without its own stamp gets startStamp. A name line "a=x,S" gives stamp "S". A network
// line "n=tcp,h:80" has only the value's own comma, so the current time is used and a warning
// logged, while "n=tcp,h:80,S" gives body "tcp,h:80" and stamp "S".
void OnNameLine(void* context, const KorKeyValueLine* line) {
  const auto* file = static_cast<const FileContext*>(context);
  if (line->separator != KOR_LINE_EQUALS || line->key[0] == '\0') {
    if (file->type == KOR_NAMETYPE_NAME) {
      KOR_LOG(KOR_LOG_WARNING, "Malformed name %s.", line->text);
    } else {
      KOR_LOG(KOR_LOG_WARNING, "Malformed line %s.", line->text);
    }
    return;
  }
  const std::string value(line->value);
  std::string body = value;
  std::string stamp = file->startStamp;
  const size_t last = value.rfind(',');
  const bool pairType = file->type == KOR_NAMETYPE_NETWORK || file->type == KOR_NAMETYPE_KEY;
  // Network and key values have a comma of their own: with only that one the line
  // carries no time stamp.
  const bool oneComma = last != std::string::npos && value.find(',') == last;
  if (last != std::string::npos && !(pairType && oneComma)) {
    body = Trimmed(value.substr(0, last));
    // Trimmed again after the cut, as the record parsers do: a stamp cut at a blank would
    // otherwise keep it, and its written line would read back without it.
    stamp = Trimmed(Trimmed(value.substr(last + 1)).substr(0, KOR_TIMESTAMP_TEXT_LENGTH));
  } else if (file->type == KOR_NAMETYPE_NETWORK && last != std::string::npos) {
    KOR_LOG(KOR_LOG_WARNING, "Network line %s has no time stamp; the current time is used.",
            line->text);
  }
  // Both the key and the value body are limited to 255 characters before parsing.
  if (std::strlen(line->key) > KOR_NAME_MAX || body.size() > KOR_NAME_MAX) {
    KOR_LOG(KOR_LOG_WARNING, "Name or value too long: %s.", line->text);
    return;
  }
  Parsed parsed;
  if (!ParseValue(file->type, body, &parsed)) {
    KOR_LOG(KOR_LOG_WARNING, "Malformed line %s.", line->text);
    return;
  }
  // The network file is written back: its value is checked as it will be written, so
  // that what is taken here is taken again.
  if (file->type == KOR_NAMETYPE_NETWORK &&
      KorNetworkValueTextLength(parsed.networkType, parsed.parameter.c_str()) > KOR_NAME_MAX) {
    KOR_LOG(KOR_LOG_WARNING, "Name or value too long: %s.", line->text);
    return;
  }
  Store(file->type, line->key, parsed, stamp.c_str());
}

// A configured source takes precedence over the fallback. When both are null nothing is read and 0
// is returned; the key file has no fallback. A read error is logged and returned.
int32_t ReadNameFile(const char* folder, const char* key, const char* fallback, int32_t type,
                     const char* startStamp) {
  const char* configured = KorConfigGet(key);
  const char* uri = configured != nullptr ? configured : fallback;
  if (uri == nullptr) return KOR_OK;
  const std::string path = InFolder(folder, uri);
  FileContext context{type, startStamp};
  const int32_t result = KorKeyValueFileRead(path.c_str(), OnNameLine, &context);
  if (result != KOR_OK) KOR_LOG(KOR_LOG_ERROR, "Could not load %s - error=%d", uri, result);
  return result;
}

// Calls fn for every trimmed line that is not blank and not a comment.
template <typename Fn>
int32_t ReadObjectLines(const std::string& path, Fn fn) {
  KorStorageReader* reader = KorStorageReaderCreate(path.c_str(), 0);
  if (reader == nullptr) return KOR_ERR_IO;
  // Room for 255 characters plus two more bytes; the reader reports longer lines as too small, and
  // those lines are skipped.
  char buffer[KOR_NAME_MAX + 2];
  int32_t result = KOR_OK;
  for (;;) {
    const int32_t n = KorStorageReaderReadLine(reader, buffer, sizeof buffer);
    if (n == 0) break;
    if (n == KOR_ERR_BUFFER_TOO_SMALL) continue;  // logged by the reader
    // Any other error stops the reading with an I/O error, but lines already passed to fn keep
    // their effect.
    if (n < 0) {
      result = KOR_ERR_IO;
      break;
    }
    char* line = KorTextTrim(buffer);
    if (line[0] == '\0' || line[0] == '#') continue;
    fn(line);
  }
  KorStorageReaderDestroy(reader);
  return result;
}

// The key manager's lookup hook: an unknown object still returns 0, with found left 0, and the
// record copy is freed after its hashes are taken.
int32_t KeySettingSource(const char* objectName, uint8_t* userHash, uint8_t* groupHash,
                         uint8_t* found) {
  *found = 0;
  auto* record = static_cast<KorKeyNameRecord*>(KorNameGetRecord(KOR_NAMETYPE_KEY, objectName));
  if (record == nullptr) return KOR_OK;
  std::memcpy(userHash, record->userHash, KOR_NAME_HASH_SIZE);
  std::memcpy(groupHash, record->groupHash, KOR_NAME_HASH_SIZE);
  *found = 1;
  KorFree(record);
  return KOR_OK;
}

void FreeLocal() {
  if (g_resolver.local == nullptr) return;
  KorList* keys = KorStringMapKeys(g_resolver.local);
  for (int32_t i = 0; i < KorListCount(keys); ++i) {
    // Frees each stored name copy before the map itself is destroyed.
    KorFree(KorStringMapRemove(g_resolver.local, static_cast<const char*>(KorListGet(keys, i))));
  }
  KorStringMapFreeKeys(keys);
  KorStringMapDestroy(g_resolver.local);
  g_resolver.local = nullptr;
}

void FreeAll() {
  // Returns once the processing thread has left the handler: nothing writes into the
  // table from here on.
  if (g_resolver.broadcastHandler) KorBroadcastSetNameHandler(nullptr);
  g_resolver.broadcastHandler = false;
  // The reconfiguration record goes before the tables because its rollback reads and clears them.
  // The key hook is unset next, so the key manager stops reading the tables.
  KorNameReconfigFree();
  KorKeySetSettingSource(nullptr);
  FreeLocal();
  // Also runs after a partial start; ClearLocked skips tables that were never made.
  for (int32_t type = 0; type < kTypeCount; ++type) {
    ClearLocked(type);
    KorStringMapDestroy(g_resolver.tables[type]);
    g_resolver.tables[type] = nullptr;
  }
  KorStringListMapDestroy(g_resolver.classIndex);  // emptied with the class records
  g_resolver.classIndex = nullptr;
  KorMutexDestroy(g_resolver.tableMutex);
  KorMutexDestroy(g_resolver.localMutex);
  g_resolver.tableMutex = nullptr;
  g_resolver.localMutex = nullptr;
  g_resolver.folder.clear();
  g_resolver.running = false;
}

// Any failure returns at once, and KorNameResolverStart then frees everything. running is set
// before any record is stored because KorNameAddLocalObject and the file readers refuse while it
// is false. Every record read at start shares one stamp.
int32_t StartSteps(const char* folder) {
  g_resolver.tableMutex = KorMutexCreate();
  g_resolver.localMutex = KorMutexCreate();
  g_resolver.classIndex = KorStringListMapCreate();
  g_resolver.local = KorStringMapCreate();
  g_resolver.folder = folder != nullptr ? folder : "";
  if (g_resolver.tableMutex == nullptr || g_resolver.localMutex == nullptr ||
      g_resolver.classIndex == nullptr || g_resolver.local == nullptr) {
    return KOR_ERR_NO_MEMORY;
  }
  for (auto& table : g_resolver.tables) {
    table = KorStringMapCreate();
    if (table == nullptr) return KOR_ERR_NO_MEMORY;
  }
  g_resolver.running = true;

  char stamp[KOR_TIMESTAMP_TEXT_LENGTH + 1];
  if (KorTimestampTextNow(stamp) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "%s", kTimestampFailed);
    return KOR_ERR_FAILURE;
  }
  struct Tool {
    const char* name;
    const char* className;
  };
  const Tool tools[] = {{KOR_NAME_NETWORK_CONFIG_OBJECT, "KortiNetworkConfig"},
                        {KOR_NAME_CHALLENGE_RESPONSE_OBJECT, "KortiChallengeResponse"},
                        {KOR_NAME_ENCRYPTION_KEY_OBJECT, "KortiEncryptionKey"}};
  const bool dynamic = KorConfigGetInt(KOR_KEY_DYNAMIC_NAME_RESOLVER, 1) == 1;
  for (const Tool& tool : tools) {
    // The network-config tool exists only with a dynamic resolver; each tool gets a class record
    // and a local-object entry.
    if (!dynamic && std::strcmp(tool.name, KOR_NAME_NETWORK_CONFIG_OBJECT) == 0) continue;
    Parsed parsed;
    parsed.value = tool.className;
    int32_t result = Store(KOR_NAMETYPE_CLASS, tool.name, parsed, stamp);
    if (result == KOR_OK) result = KorNameAddLocalObject(tool.name);
    if (result != KOR_OK) return result;
  }

  // Created before the files are read, so its hook and record exist once the tables fill.
  if (dynamic && KorNameReconfigCreate() != KOR_OK) return KOR_ERR_NO_MEMORY;

  int32_t result = KorNameReadLocalObjects();
  if (result != KOR_OK) return result;

  // The files are read in the order name, class, network, key, and the first failure stops the
  // rest.
  result = ReadNameFile(folder, KOR_KEY_NAME_SETTING_SOURCE, KOR_DEFAULT_NAME_SETTING_SOURCE,
                        KOR_NAMETYPE_NAME, stamp);
  if (result == KOR_OK) {
    result = ReadNameFile(folder, KOR_KEY_CLASS_SETTING_SOURCE, KOR_DEFAULT_CLASS_SETTING_SOURCE,
                          KOR_NAMETYPE_CLASS, stamp);
  }
  if (result == KOR_OK) {
    result = ReadNameFile(folder, KOR_KEY_NETWORK_CONFIG_SOURCE, KOR_DEFAULT_NETWORK_CONFIG_SOURCE,
                          KOR_NAMETYPE_NETWORK, stamp);
  }
  if (result == KOR_OK) {
    result = ReadNameFile(folder, KOR_KEY_KEY_SETTING_SOURCE, nullptr, KOR_NAMETYPE_KEY, stamp);
  }
  if (result != KOR_OK) return result;

  const char* gatewayUri = KorConfigGet(KOR_KEY_GATEWAY_OBJECT_SOURCE);
  // Read only when gateway sending is 1. It must come after the network file, because
  // KorNameSetRelay marks only records already held and ignores unknown names.
  if (gatewayUri != nullptr && KorConfigGetInt(KOR_KEY_GATEWAY_SEND, 0) == 1) {
    result = ReadObjectLines(InFolder(folder, gatewayUri),
                             [](const char* line) { KorNameSetRelay(line, 1); });
    if (result != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "Could not load %s - error=%d", gatewayUri, result);
      return result;
    }
  }

  KorKeySetSettingSource(KeySettingSource);
  // The broadcast handler is installed last, once the tables are full. A startup announcement
  // follows only if it is enabled and broadcasting has already started.
  if (BroadcastOn()) {
    KorBroadcastSetNameHandler(KorBroadcastHandleNames);
    g_resolver.broadcastHandler = true;
    if (KorConfigGetInt(KOR_KEY_ENABLE_STARTUP_BIND, 1) == 1 && KorBroadcastStarted()) {
      KorBroadcastAnnounceAll();
    }
  }
  return KOR_OK;
}

// The object's network record when bindName and unbindName announce it: broadcast on, a
// class or network record, both records held, a local object. Null otherwise.
KorNetworkRecord* Announced(int32_t type, const char* name) {
  if (!BroadcastOn() || (type != KOR_NAMETYPE_CLASS && type != KOR_NAMETYPE_NETWORK) ||
      !isLocalObject(name)) {
    return nullptr;
  }
  void* classRecord = KorNameGetRecord(KOR_NAMETYPE_CLASS, name);
  void* network = KorNameGetRecord(KOR_NAMETYPE_NETWORK, name);
  KorFree(classRecord);
  if (classRecord == nullptr) {
    KorFree(network);
    return nullptr;
  }
  return static_cast<KorNetworkRecord*>(network);
}

bool Reconfiguring() {
  if (!KorNameReconfigurationActive()) return false;
  KOR_LOG(KOR_LOG_WARNING, "Configuration of NameResolver is being changed.");
  return true;
}

// A network record is returned as its full copy. A key gives a 40-byte block, the user hash
// followed by the group hash. Name and class give a copy of the value text. A failed allocation
// gives null.
void* LookupCopy(int32_t type, const char* name) {
  void* record = KorNameGetRecord(type, name);
  if (record == nullptr || type == KOR_NAMETYPE_NETWORK) return record;
  void* result = nullptr;
  if (type == KOR_NAMETYPE_KEY) {
    const auto* key = static_cast<const KorKeyNameRecord*>(record);
    auto* block = static_cast<uint8_t*>(KorMalloc(nullptr, 2 * KOR_NAME_HASH_SIZE));
    if (block != nullptr) {
      std::memcpy(block, key->userHash, KOR_NAME_HASH_SIZE);
      std::memcpy(block + KOR_NAME_HASH_SIZE, key->groupHash, KOR_NAME_HASH_SIZE);
    }
    result = block;
  } else {
    result = KorTextDup(static_cast<const KorNameRecord*>(record)->value);
  }
  KorFree(record);
  return result;
}

}  // namespace

int32_t KorNameResolverStart(const char* folder) {
  // A second start fails with a state error instead of rebuilding over the running tables.
  if (g_resolver.running) return KOR_ERR_STATE;
  const int32_t result = StartSteps(folder);
  if (result != KOR_OK) FreeAll();
  return result;
}

void KorNameResolverStop() {
  // Also runs when only the mutexes exist, so any partly started state is freed.
  if (g_resolver.tableMutex == nullptr && !g_resolver.running) return;
  FreeAll();
}

bool KorNameResolverIsRunning() { return g_resolver.running; }

// Rebinding the same value returns 0 with no new stamp, notice or broadcast. The listener's copy
// is made before PutLocked, because the record belongs to the table afterwards. Binding a class
// also registers the name as a local object. A failed broadcast is returned even though the record
// is already bound.
int32_t bindName(int32_t type, const char* name, const char* value) {
  if (name == nullptr || value == nullptr || !ValidType(type)) return KOR_ERR_INVALID_ARGUMENT;
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  if (Reconfiguring()) return KOR_ERR_BUSY;
  Parsed parsed;
  if (std::strlen(name) > KOR_NAME_MAX || !ParseValue(type, value, &parsed)) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorMutexLock(g_resolver.tableMutex);
  const void* held = KorStringMapGet(g_resolver.tables[type], name);
  const bool same = held != nullptr && SameRecord(type, held, parsed);
  KorMutexUnlock(g_resolver.tableMutex);
  if (same) return KOR_OK;

  char stamp[KOR_TIMESTAMP_TEXT_LENGTH + 1];
  if (KorTimestampTextNow(stamp) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "%s", kTimestampFailed);
    return KOR_ERR_FAILURE;
  }
  void* record = MakeRecord(type, name, parsed, stamp);
  void* copy = record != nullptr ? CopyBlock(record, RecordSize(type)) : nullptr;
  if (copy == nullptr) {
    KorFree(record);
    KOR_LOG(KOR_LOG_ERROR, "Cannot bind data.");
    return KOR_ERR_FAILURE;
  }
  KorMutexLock(g_resolver.tableMutex);
  PutLocked(type, record);
  KorMutexUnlock(g_resolver.tableMutex);
  if (type == KOR_NAMETYPE_CLASS) KorNameAddLocalObject(name);
  Notify(1, type, name, copy);
  KorFree(copy);
  KorNetworkRecord* network = Announced(type, name);
  if (network == nullptr) return KOR_OK;
  const int32_t sent = KorBroadcastSendBind(network->networkType, network->parameter, name);
  KorFree(network);
  if (sent < 0) {
    KOR_LOG(KOR_LOG_ERROR, "bind broadcast error %s : %d.", name, sent);
    return sent;
  }
  return KOR_OK;
}

int32_t unbindName(uint32_t type, const char* name) {
  // type is unsigned, so a negative value cast in becomes large and fails the range check.
  if (name == nullptr || type >= kTypeCount) return KOR_ERR_INVALID_ARGUMENT;
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  if (Reconfiguring()) return KOR_ERR_BUSY;
  const auto kind = static_cast<int32_t>(type);
  // Announced objects are withdrawn on their network before the record goes.
  if (KorNetworkRecord* network = Announced(kind, name); network != nullptr) {
    const int32_t sent = KorBroadcastSendUnbind(network->networkType, network->parameter, name);
    KorFree(network);
    if (sent < 0) {
      KOR_LOG(KOR_LOG_ERROR, "Unbind broadcast error (type=%u) - return=%d", type, sent);
      return sent;
    }
  }
  KorMutexLock(g_resolver.tableMutex);
  RemoveLocked(kind, name);
  KorMutexUnlock(g_resolver.tableMutex);
  // Unbinding a class also drops the local object, though reserved names stay.
  if (kind == KOR_NAMETYPE_CLASS) KorNameDropLocalObject(name);
  Notify(0, kind, name, nullptr);
  return KOR_OK;
}

// Only class and network records are asked on the LAN. The answer itself is freed, and the table
// is read again, so the result is null if the table still lacks the record.
void* lookupName(int32_t type, const char* name) {
  if (name == nullptr || !ValidType(type)) return nullptr;
  void* held = LookupCopy(type, name);
  // Not held: the LAN is asked, except on the processing thread, which alone could
  // handle the answer.
  if (held != nullptr || (type != KOR_NAMETYPE_CLASS && type != KOR_NAMETYPE_NETWORK) ||
      KorBroadcastOnProcessingThread()) {
    return held;
  }
  void* answer = KorBroadcastLookup(type, name);
  if (answer == nullptr) return nullptr;
  KorFree(answer);
  return LookupCopy(type, name);
}

void* checkAlive(int32_t type, const char* name) {
  if (name == nullptr || (type != KOR_NAMETYPE_CLASS && type != KOR_NAMETYPE_NETWORK)) {
    KOR_LOG(KOR_LOG_ERROR, "CHECK ALIVE, name=%s - return=%d", name == nullptr ? "(null)" : name,
            KOR_ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  void* held = LookupCopy(type, name);
  // A missing record returns null without asking the LAN, and local objects are returned without
  // asking it.
  if (held == nullptr || isLocalObject(name) || KorBroadcastOnProcessingThread()) return held;
  KorFree(held);
  // A remote record is not trusted without an answer from the LAN.
  const int32_t tries =
      KorConfigGetInt(KOR_KEY_MAX_LOOKUP_RETRIES, KOR_DEFAULT_MAX_LOOKUP_RETRIES) + 1;
  for (int32_t i = 0; i < tries; ++i) {
    void* answer = KorBroadcastLookup(type, name);
    if (answer != nullptr) {
      KorFree(answer);
      return LookupCopy(type, name);
    }
  }
  return nullptr;
}

bool isLocalObject(const char* name) {
  if (name == nullptr || !g_resolver.running) return false;
  KorMutexLock(g_resolver.localMutex);
  const bool local = KorStringMapGet(g_resolver.local, name) != nullptr;
  KorMutexUnlock(g_resolver.localMutex);
  return local;
}

// Keys are copied under the lock and the names copied after it is released. Reserved names and the
// log collector's name are left out. Any failed copy frees the whole list and returns null;
// callers free a result with freeNameList.
KorList* getNameList(uint32_t type) {
  if (type >= kTypeCount || !g_resolver.running) return nullptr;
  const char* collector = KorConfigGet(KOR_KEY_LOG_COLLECTOR_NAME);
  if (collector == nullptr) collector = KOR_NAME_DEFAULT_LOG_COLLECTOR;
  KorList* names = KorListCreate();
  if (names == nullptr) return nullptr;
  KorMutexLock(g_resolver.tableMutex);
  KorList* keys = KorStringMapKeys(g_resolver.tables[type]);
  KorMutexUnlock(g_resolver.tableMutex);
  bool failed = keys == nullptr;
  for (int32_t i = 0; !failed && i < KorListCount(keys); ++i) {
    const auto* name = static_cast<const char*>(KorListGet(keys, i));
    if (IsReserved(name) || std::strcmp(name, collector) == 0) continue;
    char* copy = KorTextDup(name);
    failed = copy == nullptr || KorListAdd(names, copy) < 0;
    if (failed) KorFree(copy);
  }
  KorStringMapFreeKeys(keys);
  if (failed) {
    freeNameList(names);
    return nullptr;
  }
  return names;
}

void freeNameList(KorList* list) {
  if (list != nullptr) KorListDestroyWithItems(list);
}

int32_t getNameListCount(KorList* list) {
  return list == nullptr ? KOR_ERR_INVALID_ARGUMENT : KorListCount(list);
}

const char* getNameListItem(KorList* list, int32_t index) {
  return list == nullptr ? nullptr : static_cast<const char*>(KorListGet(list, index));
}

// The copy is the caller's to free with KorFree.
void* KorNameGetRecord(int32_t type, const char* name) {
  if (name == nullptr || !ValidType(type) || !g_resolver.running) return nullptr;
  KorMutexLock(g_resolver.tableMutex);
  const void* held = KorStringMapGet(g_resolver.tables[type], name);
  void* copy = held != nullptr ? CopyBlock(held, RecordSize(type)) : nullptr;
  KorMutexUnlock(g_resolver.tableMutex);
  return copy;
}

// Stores like bindName but with the given stamp, and with no refusal during reconfiguration, no
// sameness check, no notice and no broadcast.
int32_t KorNameStoreRecord(int32_t type, const char* name, const char* value,
                           const char* timestamp) {
  if (name == nullptr || value == nullptr || !ValidType(type)) return KOR_ERR_INVALID_ARGUMENT;
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  Parsed parsed;
  if (std::strlen(name) > KOR_NAME_MAX || !ParseValue(type, value, &parsed)) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return Store(type, name, parsed, timestamp);
}

// The cast works for every type, because each record begins with name and then timestamp. Both are
// forced to end in a terminator since the block comes from the caller.
int32_t KorNamePutRecord(int32_t type, const void* record) {
  if (record == nullptr || !ValidType(type)) return KOR_ERR_INVALID_ARGUMENT;
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  void* copy = CopyBlock(record, RecordSize(type));
  if (copy == nullptr) return KOR_ERR_NO_MEMORY;
  auto* named = static_cast<KorNameRecord*>(copy);
  named->name[KOR_NAME_MAX] = '\0';
  named->timestamp[KOR_TIMESTAMP_TEXT_LENGTH] = '\0';
  KorMutexLock(g_resolver.tableMutex);
  PutLocked(type, copy);
  KorMutexUnlock(g_resolver.tableMutex);
  return KOR_OK;
}

int32_t KorNameRemoveRecord(int32_t type, const char* name) {
  if (name == nullptr || !ValidType(type)) return KOR_ERR_INVALID_ARGUMENT;
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  KorMutexLock(g_resolver.tableMutex);
  RemoveLocked(type, name);
  KorMutexUnlock(g_resolver.tableMutex);
  return KOR_OK;
}

KorList* KorNameObjectsOfClass(const char* className) {
  if (className == nullptr || !g_resolver.running) return nullptr;
  KorMutexLock(g_resolver.tableMutex);
  KorList* held = KorStringListMapGet(g_resolver.classIndex, className);
  KorList* copy = held != nullptr ? KorListCopyStrings(held) : KorListCreate();
  KorMutexUnlock(g_resolver.tableMutex);
  return copy;
}

void KorNameClearType(int32_t type) {
  if (!ValidType(type) || !g_resolver.running) return;
  KorMutexLock(g_resolver.tableMutex);
  ClearLocked(type);
  KorMutexUnlock(g_resolver.tableMutex);
}

// Changes the held record in place under the lock; an unknown name returns not found.
int32_t KorNameSetRelay(const char* name, uint8_t relay) {
  if (name == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  KorMutexLock(g_resolver.tableMutex);
  auto* record = static_cast<KorNetworkRecord*>(
      KorStringMapGet(g_resolver.tables[KOR_NAMETYPE_NETWORK], name));
  if (record != nullptr) record->relay = relay;
  KorMutexUnlock(g_resolver.tableMutex);
  return record != nullptr ? KOR_OK : KOR_ERR_NOT_FOUND;
}

// Adding a name already held replaces its copy and frees the previous one.
int32_t KorNameAddLocalObject(const char* name) {
  if (name == nullptr || std::strlen(name) > KOR_NAME_MAX) return KOR_ERR_INVALID_ARGUMENT;
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  char* copy = KorTextDup(name);
  if (copy == nullptr) return KOR_ERR_NO_MEMORY;
  KorMutexLock(g_resolver.localMutex);
  KorFree(KorStringMapPut(g_resolver.local, copy, copy));
  KorMutexUnlock(g_resolver.localMutex);
  return KOR_OK;
}

void KorNameDropLocalObject(const char* name) {
  if (name == nullptr || !g_resolver.running || IsReserved(name)) return;
  KorMutexLock(g_resolver.localMutex);
  KorFree(KorStringMapRemove(g_resolver.local, name));
  KorMutexUnlock(g_resolver.localMutex);
}

std::string KorNameFilePath(const char* uri) {
  // A null uri gives an empty path; relative ones are resolved against the start folder.
  if (uri == nullptr) return std::string();
  return InFolder(g_resolver.folder.c_str(), uri);
}

// Adds the file's records to whatever the table holds, with the current time as the default stamp;
// Rollback clears the table before calling it.
int32_t KorNameReadNetworkFile() {
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  char stamp[KOR_TIMESTAMP_TEXT_LENGTH + 1];
  if (KorTimestampTextNow(stamp) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "%s", kTimestampFailed);
    return KOR_ERR_FAILURE;
  }
  return ReadNameFile(g_resolver.folder.c_str(), KOR_KEY_NETWORK_CONFIG_SOURCE,
                      KOR_DEFAULT_NETWORK_CONFIG_SOURCE, KOR_NAMETYPE_NETWORK, stamp);
}

// After the first failed add, later lines are skipped. A read error takes precedence over an add
// error in the result.
int32_t KorNameReadLocalObjects() {
  if (!g_resolver.running) return KOR_ERR_NOT_READY;
  const char* localUri = KorConfigGet(KOR_KEY_LOCAL_OBJECTS_SOURCE);
  if (localUri == nullptr) localUri = KOR_DEFAULT_LOCAL_OBJECTS_SOURCE;
  int32_t added = KOR_OK;
  int32_t result =
      ReadObjectLines(InFolder(g_resolver.folder.c_str(), localUri), [&](const char* line) {
        if (added == KOR_OK) added = KorNameAddLocalObject(line);
      });
  if (result == KOR_OK) result = added;
  if (result != KOR_OK) KOR_LOG(KOR_LOG_ERROR, "Could not load %s - error=%d", localUri, result);
  return result;
}

// localMutex is held for the whole pass, so no add interleaves; reserved tool objects are kept.
void KorNameDropLocalObjects() {
  if (!g_resolver.running) return;
  KorMutexLock(g_resolver.localMutex);
  KorList* keys = KorStringMapKeys(g_resolver.local);
  for (int32_t i = 0; i < KorListCount(keys); ++i) {
    const auto* name = static_cast<const char*>(KorListGet(keys, i));
    if (!IsReserved(name)) KorFree(KorStringMapRemove(g_resolver.local, name));
  }
  KorStringMapFreeKeys(keys);
  KorMutexUnlock(g_resolver.localMutex);
}

// The function and its context are stored without a lock; Notify reads them on every bind and
// unbind.
void KorNameSetBindNotice(KorNameBindNotice notice, void* context) {
  g_resolver.notice = notice;
  g_resolver.noticeContext = context;
}
