/*
 * Runs one process-wide reconfiguration transaction over the resolver's network records and local
 * objects, with its state in a single global record guarded by two mutexes. Begin marks the record
 * active, clears the other sessions, empties both tables and then stores the owner. Each Line call
 * feeds one network or object line, and any refused line rolls everything back. End either
 * commits, writing both name files as replacements, or rolls back by clearing and rereading them.
 * Object lines are also queued, so Commit can write the local-objects file in arrival order.
 */
#include "kor/src/name/name_reconfig.h"

#include <cstring>
#include <new>
#include <string>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/tool/net_config_lines.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_queue.h"
#include "kor/src/util/kor_text.h"
#include "kor/src/util/storage_writer.h"

namespace {

// Session id meaning "no owner"; ForceEnd passes it to End, where it is never compared because
// checkOwner is false.
constexpr uint32_t kNoOwner = 0xFFFFFFFFu;
constexpr char kBeingChanged[] = "Configuration of NameResolver is being changed.";

// One line kept for the rewritten local-objects file; text is a KorTextDup copy that
// FreeObjectLine frees together with the struct.
struct ObjectLine {
  uint8_t kind = 0;  // 0 comment or blank line, 1 object name
  char* text = nullptr;
};

// The flags live under mutex and are held only for a look or a change. work is held for
// a whole table change (begin's clearing, a line, a commit or rollback), so that the
// sweeper's rollback never runs into the middle of one.
struct Record {
  KorMutex* mutex = nullptr;
  KorMutex* work = nullptr;
  KorQueue* objects = nullptr;
  // Opens the refusal window. Begin sets it before the owner is known, so until the owner is
  // stored, Line sees owner kNoOwner and answers busy.
  uint8_t active = 0;
  // Set while an End or a refused line's rollback runs; Line and End return busy while it is set,
  // and only the caller that set it clears it through Close.
  uint8_t busy = 0;
  uint8_t keepComments = 0;
  // Raised by KorNameCountCommit after each successful End commit and never reset by Close.
  uint32_t commitCount = 0;
  uint32_t owner = kNoOwner;
};

// Exists tests only mutex, so Free resets the record before destroying that mutex, and Exists
// turns false before the lock goes away.
Record g_record;

// Scoped lock: every early return inside a guarded block unlocks on the way out.
class Guard {
 public:
  explicit Guard(KorMutex* mutex) : mutex_(mutex) { KorMutexLock(mutex_); }
  ~Guard() { KorMutexUnlock(mutex_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  KorMutex* mutex_;
};

bool Exists() { return g_record.mutex != nullptr; }

void FreeObjectLine(ObjectLine* line) {
  if (line == nullptr) return;
  KorFree(line->text);
  delete line;
}

// Pops and frees every queued line; does nothing while the queue has not been made, as after a
// Create that failed early.
void ClearObjects() {
  if (g_record.objects == nullptr) return;
  while (auto* line = static_cast<ObjectLine*>(KorQueuePop(g_record.objects))) {
    FreeObjectLine(line);
  }
}

// On any allocation failure the half-built line is freed, so the queue is left as it was and only
// the error is returned.
int32_t QueueObject(uint8_t kind, const char* text) {
  auto* line = new (std::nothrow) ObjectLine;
  if (line == nullptr) return KOR_ERR_NO_MEMORY;
  line->kind = kind;
  line->text = KorTextDup(text);
  if (line->text == nullptr || KorQueuePush(g_record.objects, line) == nullptr) {
    FreeObjectLine(line);
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

// Returns a negative parse code unchanged. Blank and "#" lines are queued only when keepComments
// is set. An object name is registered first and then queued, and a failed queueing undoes the
// registration so table and queue agree. For "  obj1 ", the queued text is the trimmed "obj1", not
// the raw line.
int32_t AddObjectLine(const char* line, uint8_t keepComments) {
  char name[KOR_NAME_MAX + 1];
  const int32_t kind = KorNameReconfigParseObjectLine(line, name);
  if (kind < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Malformed local object line (%d).", kind);
    return kind;
  }
  if (kind == 0) return keepComments != 0 ? QueueObject(0, line) : KOR_OK;
  int32_t result = KorNameAddLocalObject(name);
  if (result != KOR_OK) return result;
  result = QueueObject(1, name);
  if (result != KOR_OK) {
    KorNameDropLocalObject(name);
    KOR_LOG(KOR_LOG_ERROR, "Cannot queue local object %s.", name);
  }
  return result;
}

// Writes the queued texts in arrival order and stops at the first write that does not return
// KOR_OK.
int32_t WriteObjects(KorStorageWriter* writer) {
  int32_t result = KOR_OK;
  for (KorQueueNode* node = KorQueueHead(g_record.objects); node != nullptr && result == KOR_OK;
       node = node->next) {
    result = KorStorageWriterWrite(writer, static_cast<const ObjectLine*>(node->item)->text, 1);
  }
  return result;
}

// Under work. Empties both tables and reads both files again, as at start.
void Rollback() {
  // Each table is emptied before its file is read again, so records added by the transaction's
  // lines do not survive. Failures are only logged, leaving whatever the reread managed to store.
  KorNameClearType(KOR_NAMETYPE_NETWORK);
  KorNetConfigClearLines();
  int32_t result = KorNameReadNetworkFile();
  if (result != KOR_OK) KOR_LOG(KOR_LOG_ERROR, "Rollback: network file not read (%d).", result);
  // KorNameDropLocalObjects keeps the reserved tool objects, so only file-listed objects are
  // reread.
  KorNameDropLocalObjects();
  ClearObjects();
  result = KorNameReadLocalObjects();
  if (result != KOR_OK) KOR_LOG(KOR_LOG_ERROR, "Rollback: local objects not read (%d).", result);
}

// Both files are written beside their places first and only then put in place, so a
// failed commit leaves both old files as they were.
int32_t Commit() {
  const char* networkUri = KorConfigGet(KOR_KEY_NETWORK_CONFIG_SOURCE);
  const char* objectsUri = KorConfigGet(KOR_KEY_LOCAL_OBJECTS_SOURCE);
  // Both sources must be configured, because commit writes exactly where the values point and uses
  // no default; the log names the first missing key.
  if (networkUri == nullptr || objectsUri == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Config (%s) not found.",
            networkUri == nullptr ? KOR_KEY_NETWORK_CONFIG_SOURCE : KOR_KEY_LOCAL_OBJECTS_SOURCE);
    return KOR_ERR_LIST_NOT_CONFIGURED;
  }
  const std::string network = KorNameFilePath(networkUri);
  const std::string objects = KorNameFilePath(objectsUri);
  FileReplacement networkFile;
  FileReplacement objectsFile;
  // Starts as an I/O error, so a network writer that cannot be created fails the commit without
  // the objects file being touched.
  int32_t result = KOR_ERR_IO;
  KorStorageWriter* writer = KorStorageWriterCreateReplacement(network.c_str(), 0, &networkFile);
  if (writer != nullptr) {
    result = KorStorageWriterFinishReplacement(writer, &networkFile, KorNetConfigWriteTo(writer));
  }
  // The objects file is prepared only after the network file's replacement finished; the two are
  // put in place only after both are ready.
  if (result == KOR_OK) {
    writer = KorStorageWriterCreateReplacement(objects.c_str(), 0, &objectsFile);
    result = writer == nullptr
                 ? KOR_ERR_IO
                 : KorStorageWriterFinishReplacement(writer, &objectsFile, WriteObjects(writer));
  }
  if (result == KOR_OK) result = KorStorageWriterCommitReplacement(&networkFile);
  if (result == KOR_OK) result = KorStorageWriterCommitReplacement(&objectsFile);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Reconfiguration not written (%d); the files stay.", result);
    FileReplacementAbandon(&networkFile);
    FileReplacementAbandon(&objectsFile);
  }
  return result;
}

// Closes the transaction; busy is cleared only by the one who set it.
void Close(bool clearBusy) {
  Guard lock(g_record.mutex);
  // Only the transaction fields are reset; commitCount survives every close.
  g_record.active = 0;
  g_record.owner = kNoOwner;
  g_record.keepComments = 0;
  if (clearBusy) g_record.busy = 0;
}

// work is held for the whole call, including the rollback below, so a concurrent End or expiry
// waits for the line to finish. The keep flag is copied under the mutex and used after its
// release.
int32_t Line(const KorSession* session, const char* line, bool network) {
  if (!Exists()) return KOR_ERR_NOT_READY;
  Guard work(g_record.work);
  uint8_t keep = 0;
  {
    Guard lock(g_record.mutex);
    if (g_record.active == 0) return KOR_ERR_NOT_READY;
    if (session == nullptr || line == nullptr) return KOR_ERR_INVALID_ARGUMENT;
    if (g_record.owner != session->id || g_record.busy != 0) {
      KOR_LOG(KOR_LOG_WARNING, "%s", kBeingChanged);
      return KOR_ERR_BUSY;
    }
    keep = g_record.keepComments;
  }
  const int32_t result = network ? KorNetConfigAddLine(line, keep) : AddObjectLine(line, keep);
  if (result == KOR_OK) return KOR_OK;
  // mine is true only if this call claimed busy. If an End already holds busy, this rollback
  // closes the transaction without clearing that End's flag.
  bool mine = false;
  {
    Guard lock(g_record.mutex);
    mine = g_record.busy == 0;
    g_record.busy = 1;
  }
  KOR_LOG(KOR_LOG_WARNING, "Reconfiguration rolled back after a refused line (%d).", result);
  Rollback();
  Close(mine);
  return result;
}

// Two phases: busy is claimed under the mutex first, so lines arriving later are refused, then
// work is taken to wait for a line still running. Returns 0 when no transaction is open.
int32_t End(uint32_t sessionId, uint8_t rollback, bool checkOwner) {
  if (!Exists()) return KOR_OK;
  {
    Guard lock(g_record.mutex);
    if (g_record.active == 0) return KOR_OK;
    if ((checkOwner && g_record.owner != sessionId) || g_record.busy != 0) {
      KOR_LOG(KOR_LOG_WARNING, "%s", kBeingChanged);
      return KOR_ERR_BUSY;
    }
    g_record.busy = 1;
  }
  // After work is obtained, active is read again: a refused line may have rolled back and closed
  // the transaction meanwhile, and then only Close runs.
  Guard work(g_record.work);
  bool open = false;
  {
    Guard lock(g_record.mutex);
    open = g_record.active != 0;
  }
  int32_t result = KOR_OK;
  if (open && rollback != 0) {
    Rollback();
  } else if (open) {
    result = Commit();
    if (result == KOR_OK) {
      KorNameCountCommit();
    } else {
      // A failed commit keeps the old files, so the tables are reread to match them.
      Rollback();
    }
  }
  Close(true);
  return result;
}

}  // namespace

// Does nothing if the record exists. Any failed part sends the partly made record to
// KorNameReconfigFree. The expiry hook is installed last, so expiry notices start only once
// everything is made.
int32_t KorNameReconfigCreate() {
  if (Exists()) return KOR_OK;
  g_record = Record{};
  g_record.mutex = KorMutexCreate();
  g_record.work = KorMutexCreate();
  g_record.objects = KorQueueCreate();
  if (g_record.mutex == nullptr || g_record.work == nullptr || g_record.objects == nullptr ||
      KorNetConfigCreate() != KOR_OK) {
    KorNameReconfigFree();
    return KOR_ERR_NO_MEMORY;
  }
  KorSessionSetExpiryHook(KorNameReconfigSessionExpired);
  return KOR_OK;
}

// The runtime stops the server part (and with it the sweeper) before the name resolver,
// so no expiry notice is running when the record goes.
void KorNameReconfigFree() {
  // The hook is removed only when a record existed, since only Create installs it.
  if (g_record.mutex != nullptr) KorSessionSetExpiryHook(nullptr);
  KorNetConfigFree();
  ClearObjects();
  KorQueueDestroy(g_record.objects);
  KorMutexDestroy(g_record.work);
  KorMutex* mutex = g_record.mutex;
  g_record = Record{};
  KorMutexDestroy(mutex);
}

// Requires "DynamicNameResolver" 1, which is also the default when the key is absent. active is
// claimed first under the mutex, so a second Begin fails with busy even while this one is still
// clearing sessions.
int32_t KorNameReconfigBegin(const KorSession* session, uint8_t keepComments) {
  if (!Exists() || KorConfigGetInt(KOR_KEY_DYNAMIC_NAME_RESOLVER, 1) != 1) {
    return KOR_ERR_RECONFIG_UNAVAILABLE;
  }
  if (session == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  {
    Guard lock(g_record.mutex);
    if (g_record.active != 0) {
      KOR_LOG(KOR_LOG_WARNING, "%s", kBeingChanged);
      return KOR_ERR_BUSY;
    }
    g_record.active = 1;
  }
  // Calls running in other sessions may finish; requests arriving now are refused.
  const int32_t timeout = KorConfigResponseTimeout();
  // A negative timeout becomes the largest wait value, 0xFFFFFFFF ms.
  const uint32_t waitMs = timeout < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(timeout);
  if (KorSessionClearOthers(session->id, waitMs) != KOR_OK) {
    KOR_LOG(KOR_LOG_WARNING, "Reconfiguration refused: another session is in use.");
    // busy was never set here, so Close leaves it alone.
    Close(false);
    return KOR_ERR_BUSY;
  }
  Guard work(g_record.work);
  {
    // A force end while the other sessions were cleared has closed it already.
    Guard lock(g_record.mutex);
    if (g_record.active == 0 || g_record.busy != 0) {
      KOR_LOG(KOR_LOG_WARNING, "%s", kBeingChanged);
      return KOR_ERR_BUSY;
    }
  }
  // Runs under work, so no rollback can interleave with the emptying. The owner is stored last,
  // and until then Line refuses with busy.
  KorNameClearType(KOR_NAMETYPE_NETWORK);
  KorNetConfigClearLines();
  KorNameDropLocalObjects();
  ClearObjects();
  Guard lock(g_record.mutex);
  g_record.owner = session->id;
  // Any nonzero flag becomes 1; for example, 5 is stored as 1.
  g_record.keepComments = keepComments != 0 ? 1 : 0;
  return KOR_OK;
}

int32_t KorNameReconfigNetworkLine(const KorSession* session, const char* line) {
  return Line(session, line, true);
}

int32_t KorNameReconfigLocalObjectLine(const KorSession* session, const char* line) {
  return Line(session, line, false);
}

int32_t KorNameReconfigEnd(uint32_t sessionId, uint8_t rollback) {
  return End(sessionId, rollback, true);
}

int32_t KorNameReconfigForceEnd(uint8_t rollback) { return End(kNoOwner, rollback, false); }

int32_t KorNameReconfigQuery(KorNameReconfigState* out) {
  // out is reset to the default state before the existence check, so even a failed query leaves
  // owner 0xFFFFFFFF and the counts zero.
  if (out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  *out = KorNameReconfigState{};
  if (!Exists()) return KOR_ERR_RECONFIG_UNAVAILABLE;
  Guard lock(g_record.mutex);
  out->active = g_record.active;
  out->owner = g_record.owner;
  out->commitCount = g_record.commitCount;
  return KOR_OK;
}

// Ownership is read under the mutex, which is released before KorNameReconfigEnd because End locks
// it again. If another end holds busy, End returns busy and this notice does nothing more.
void KorNameReconfigSessionExpired(uint32_t sessionId) {
  if (!Exists()) return;
  bool owner = false;
  {
    Guard lock(g_record.mutex);
    owner = g_record.active != 0 && g_record.owner == sessionId;
  }
  if (!owner) return;
  KOR_LOG(KOR_LOG_WARNING, "Session 0x%08X expired during reconfiguration; rolled back.",
          sessionId);
  KorNameReconfigEnd(sessionId, 1);
}

// Changes only active: owner, busy and the queued lines stay as they were.
void KorNameSetReconfigurationActive(uint8_t active) {
  if (!Exists()) return;
  Guard lock(g_record.mutex);
  g_record.active = active;
}

bool KorNameReconfigurationActive() {
  if (!Exists()) return false;
  Guard lock(g_record.mutex);
  return g_record.active != 0;
}

void KorNameCountCommit() {
  if (!Exists()) return;
  Guard lock(g_record.mutex);
  ++g_record.commitCount;
}

uint32_t KorNameCommitCount() {
  if (!Exists()) return 0;
  Guard lock(g_record.mutex);
  return g_record.commitCount;
}

// Any control byte anywhere rejects the line, tabs included, because only spaces are trimmed. "  #
// note" gives 0, "  obj1  " gives 1 with "obj1" in out, and a 256-character name gives the format
// error. out is an empty string whenever the result is not 1.
int32_t KorNameReconfigParseObjectLine(const char* line, char out[256]) {
  if (line == nullptr || out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  out[0] = '\0';
  for (const char* c = line; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F) return KOR_ERR_FORMAT;
  }
  const char* start = line;
  while (*start == ' ') ++start;
  size_t length = std::strlen(start);
  while (length > 0 && start[length - 1] == ' ') --length;
  if (length == 0 || start[0] == '#') return 0;
  if (length > KOR_NAME_MAX) return KOR_ERR_FORMAT;
  std::memcpy(out, start, length);
  out[length] = '\0';
  return 1;
}
