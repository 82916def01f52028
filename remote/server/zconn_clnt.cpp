/*
 * Keeps the remote GUI clients in three lists, each under its own mutex: waiting for initial data,
 * in remote access, and leaving. It also keeps the operation lock, which decides whether the host
 * window or one client drives a pointer press. A client is prepared into the waiting list, which
 * wakes the initial send thread. On completion it enters remote access, where a full list sends
 * its oldest member to the end list. The update send thread works on copies of both lists. Input
 * events pass ZConnClntSetEvent, which posts engine messages according to the lock state.
 * ZConnClntInitialize must come before everything, and the seams swap proxy creation, clock and
 * data making.
 */
#include "remote/server/zconn_clnt.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "common/log.h"
#include "engine/objects/obj_codes.h"
#include "engine/port/port_queue.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/util/kor_list.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/format/zcomm_callback.h"
#include "remote/format/zcomm_guarded_mutex.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zcomm_server_state.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_send.h"

// FreeRecord casts either kind of record to ZConnClntCommonInfo*. That cast is valid only for
// standard-layout records whose common info comes first.
static_assert(std::is_standard_layout_v<ZConnClntInitGuiInfo> &&
                  std::is_standard_layout_v<ZConnClntRemoteInfo>,
              "a client list is freed through the records' common first member");
// Records are freed with KorFree, which runs no destructor, so none may be needed.
static_assert(std::is_trivially_destructible_v<ZConnClntInitGuiInfo> &&
                  std::is_trivially_destructible_v<ZConnClntRemoteInfo>,
              "records are freed with KorFree");

namespace {

// ---- seams ----

KorObject* RealNewProxy(const char* name) { return KorNew(name); }
// The seams are atomic, so a test can swap them while the send threads run. Each call loads the
// function that is current at that moment.
void RealReleaseProxy(KorObject* proxy) { KorObjectRelease(proxy); }

std::atomic<KorObject* (*)(const char*)> s_newProxy{RealNewProxy};
std::atomic<void (*)(KorObject*)> s_releaseProxy{RealReleaseProxy};
std::atomic<uint64_t (*)()> s_nowMs{KorTickCountMs};
std::atomic<int32_t (*)(const char*)> s_makeCurrentData{ZMakeDataMakeAllCurrentObjectData};

KorObject* NewProxy(const char* name) { return s_newProxy.load()(name); }
// A null proxy is skipped, so a record whose proxy moved to another record can still be freed.
void ReleaseProxy(KorObject* proxy) {
  if (proxy != nullptr) s_releaseProxy.load()(proxy);
}

// ---- module state ----

ZCommGuardedMutex s_waitMutex;
// Each list exists only between ZConnClntInitialize and the deletion of its list. Every accessor
// checks the pointer for null while holding its mutex.
KorList* s_waitList = nullptr;
ZCommGuardedMutex s_remoteMutex;
KorList* s_remoteList = nullptr;
ZCommGuardedMutex s_endMutex;
KorList* s_endList = nullptr;

// The operation lock, under its mutex.
ZCommGuardedMutex s_lockMutex;
// FREE, PRESS or RIGHT_PRESS. The last event's message and parameters supply the point at which a
// press is released.
uint32_t s_lockState = ZCOMM_OPERATION_LOCK_FREE;
uint32_t s_lastMessage = 0;
uint32_t s_lastParam1 = 0;
uint32_t s_lastParam2 = 0;
// True when the host window holds the lock. The holder name is then empty.
bool s_holderLocal = false;
char s_holderName[ZCOMM_NAME_SIZE] = {};

// Entries into remote access, under the remote-access mutex.
uint32_t s_entrySerial = 0;

// ---- records ----

template <typename Record>
Record* NewRecord() {
  // Value-initialized by placement new, so every field is zero and the proxy is null until it is
  // set.
  void* memory = KorMalloc(nullptr, sizeof(Record));
  return memory != nullptr ? new (memory) Record{} : nullptr;
}

// Releases the proxy and frees the record (either kind).
void FreeRecord(void* record) {
  if (record == nullptr) return;
  ReleaseProxy(static_cast<ZConnClntCommonInfo*>(record)->proxy);
  KorFree(record);
}

void FreeRecordsAndList(KorList* list) {
  ZConnClntFreeClientList(list);
  KorListDestroy(list);
}

// Takes the proxy out of the copy record made for the same entry (name, network
// parameter and serial); null when there is none.
KorObject* TakeProxy(KorList* copies, const ZConnClntRemoteInfo& entry) {
  // Matching on the serial as well means a client that left and came back gets a fresh proxy.
  // Example: "A" as entry 3 leaves and returns as entry 7; serial 7 is not 3, so the old proxy is
  // not reused and goes with the old list.
  for (int32_t i = 0; i < KorListCount(copies); ++i) {
    auto* copy = static_cast<ZConnClntRemoteInfo*>(KorListGet(copies, i));
    if (copy == nullptr || copy->serial != entry.serial ||
        std::strcmp(copy->commonInfo.name, entry.commonInfo.name) != 0 ||
        std::strcmp(copy->networkParam, entry.networkParam) != 0) {
      continue;
    }
    KorObject* proxy = copy->commonInfo.proxy;
    // Nulled so that freeing the old list does not release a proxy the new record now owns.
    copy->commonInfo.proxy = nullptr;
    return proxy;
  }
  return nullptr;
}

// Copies at most size - 1 characters and always terminates. Example: size 8 and "ABCDEFGHIJ" store
// "ABCDEFG". size must be at least 1 and text must be non-null.
void CopyText(char* out, size_t size, const char* text) {
  const size_t length = strnlen(text, size - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// Index of the client's record in a client list, -1 when absent.
int32_t FindIndex(const KorList* list, const char* name) {
  // The first record with the name wins. The wait list refuses duplicates, and a start takes out
  // the old record of the same name first.
  const int32_t count = KorListCount(list);
  for (int32_t i = 0; i < count; ++i) {
    const auto* info = static_cast<const ZConnClntCommonInfo*>(KorListGet(list, i));
    if (info != nullptr && std::strcmp(info->name, name) == 0) return i;
  }
  return -1;
}

ZConnClntRemoteInfo* FindRemote(const char* name) {
  const int32_t index = FindIndex(s_remoteList, name);
  return index < 0 ? nullptr : static_cast<ZConnClntRemoteInfo*>(KorListGet(s_remoteList, index));
}

// Both the wall-clock stamp and the millisecond tick are set. Only the tick is compared by the
// liveness check.
void StampNow(KorTimestamp* stamp, uint64_t* ms) {
  KorTimestampGet(stamp);
  *ms = s_nowMs.load()();
}

// Takes out the remote-access record of that name (a client that starts again) and
// ends its press once the list mutex is released. -1 when the lock fails.
int32_t TakeOutSameName(const char* name) {
  ZConnClntRemoteInfo* old = nullptr;
  {
    // The cancel below runs only after this lock is released. ZConnClntSetEvent takes the remote
    // mutex inside the lock mutex, through PostIfOperator and the status lookup, so taking the
    // lock mutex while holding this one would reverse that order.
    ZCommGuardedLock lock(s_remoteMutex);
    if (!lock.held()) return ZCOMM_ERR_FAILURE;
    const int32_t index = FindIndex(s_remoteList, name);
    if (index >= 0) old = static_cast<ZConnClntRemoteInfo*>(KorListRemove(s_remoteList, index));
  }
  if (old != nullptr) {
    // The old instance never let go: its process ended or lost its session mid-press, so
    // the press is cancelled rather than completed as a click.
    ZConnClntCancelOperationLock(name);
    FreeRecord(old);
  }
  return ZCOMM_OK;
}

// An end-list record for a client leaving remote access; the proxy moves to it.
ZConnClntInitGuiInfo* EndRecordFrom(ZConnClntRemoteInfo* remote) {
  // The name and proxy move to the new record, and the remote record loses its proxy so that
  // freeing it releases nothing. On an allocation failure the remote record is left untouched.
  auto* end = NewRecord<ZConnClntInitGuiInfo>();
  if (end == nullptr) return nullptr;
  end->commonInfo = remote->commonInfo;
  end->lastAccess = remote->lastAccess;
  remote->commonInfo.proxy = nullptr;
  return end;
}

int32_t ZConnClntSendCommand(uint32_t command, uint32_t value, const char* name) {
  ZThreadSendData request;
  request.command = command;
  request.target = ZTHREAD_TARGET_CLIENT;
  CopyText(request.name, sizeof(request.name), name);
  // The send thread frees the payload through freeFunction once the request is queued. It is freed
  // here only when queueing failed.
  auto* payload = static_cast<uint32_t*>(KorMalloc(nullptr, sizeof(uint32_t)));
  if (payload == nullptr) return ZCOMM_ERR_NO_MEMORY;
  *payload = value;
  request.pData = payload;
  request.freeFunction = KorFree;
  const int32_t result = ZThreadSetSendData(&request);
  if (result != ZCOMM_OK) KorFree(payload);
  return result;
}

// ---- the operation lock (its mutex held) ----

void Post(uint32_t message, uint32_t param1, uint32_t param2) {
  EngineMessage m;
  // Builds the engine message with a null target pointer and the two parameters, then posts it
  // without a wait flag.
  PortMsgBuild(&m, message, nullptr, param1, param2);
  // A full queue loses the event; the lock's bookkeeping goes on all the same.
  PortMsgPost(m, 0);
}

// Example: FREE with POINTER_DOWN becomes PRESS. PRESS with RIGHT_UP stays PRESS. Moves and keys
// never change the state, but every call records its sender as the holder.
void ZConnClntUpdateOperationLock(const char* name, uint32_t message, uint32_t param1,
                                  uint32_t param2) {
  s_lastMessage = message;
  s_lastParam1 = param1;
  s_lastParam2 = param2;
  if (message == MSG_POINTER_DOWN && s_lockState == ZCOMM_OPERATION_LOCK_FREE) {
    s_lockState = ZCOMM_OPERATION_LOCK_PRESS;
  } else if (message == MSG_POINTER_UP && s_lockState == ZCOMM_OPERATION_LOCK_PRESS) {
    s_lockState = ZCOMM_OPERATION_LOCK_FREE;
  } else if (message == MSG_POINTER_RIGHT_DOWN && s_lockState == ZCOMM_OPERATION_LOCK_FREE) {
    s_lockState = ZCOMM_OPERATION_LOCK_RIGHT_PRESS;
  } else if (message == MSG_POINTER_RIGHT_UP && s_lockState == ZCOMM_OPERATION_LOCK_RIGHT_PRESS) {
    s_lockState = ZCOMM_OPERATION_LOCK_FREE;
  }
  if (name == nullptr) {
    s_holderLocal = true;
    s_holderName[0] = '\0';
  } else {
    s_holderLocal = false;
    CopyText(s_holderName, sizeof(s_holderName), name);
  }
}

void PostAndTake(const char* name, uint32_t message, uint32_t param1, uint32_t param2) {
  // The event is posted before the lock records it. Both steps run under the lock mutex held by
  // ZConnClntSetEvent.
  Post(message, param1, param2);
  ZConnClntUpdateOperationLock(name, message, param1, param2);
}

bool IsPress(uint32_t message) {
  return message == MSG_POINTER_DOWN || message == MSG_POINTER_RIGHT_DOWN;
}
bool IsRelease(uint32_t message) {
  return message == MSG_POINTER_UP || message == MSG_POINTER_RIGHT_UP;
}

// A client's event that needs operation status 1: posted (and taken when 'take'), or 0
// with nothing posted; a failed status lookup is returned.
int32_t PostIfOperator(const char* name, uint32_t message, uint32_t param1, uint32_t param2,
                       bool take) {
  // The status lookup takes the remote mutex inside the held lock mutex. A client with reference
  // status gets ZCOMM_OK, and nothing is posted or taken.
  uint32_t status = ZCOMM_OPERATION_REFERENCE;
  const int32_t result = ZConnClntGetOperationStatus(name, &status);
  if (result != ZCOMM_OK) return result;
  if (status != ZCOMM_OPERATION_OPERATION) return ZCOMM_OK;
  if (take) {
    PostAndTake(name, message, param1, param2);
  } else {
    Post(message, param1, param2);
  }
  return ZCOMM_OK;
}

int32_t ZConnClntSetEventFree(const char* name, uint32_t message, uint32_t param1,
                              uint32_t param2) {
  // A press in the free state is always taken by the host window. A client takes it only when it
  // holds operation.
  if (IsPress(message)) {
    if (name == nullptr) {
      PostAndTake(name, message, param1, param2);
      return ZCOMM_OK;
    }
    return PostIfOperator(name, message, param1, param2, true);
  }
  // With no press held, a move or a release has nothing to belong to and is refused.
  if (message == MSG_POINTER_MOVE || IsRelease(message)) return ZCOMM_ERR_FAILURE;
  // Keys and characters pass without touching the lock.
  if (name == nullptr) {
    Post(message, param1, param2);
    return ZCOMM_OK;
  }
  return PostIfOperator(name, message, param1, param2, false);
}

int32_t ZConnClntSetEventLocked(const char* name, uint32_t message, uint32_t param1,
                                uint32_t param2) {
  // The release that ends the current press. Example: in RIGHT_PRESS only MSG_POINTER_RIGHT_UP
  // counts.
  const uint32_t matching =
      s_lockState == ZCOMM_OPERATION_LOCK_PRESS ? MSG_POINTER_UP : MSG_POINTER_RIGHT_UP;
  const bool isHolder =
      name == nullptr ? s_holderLocal : !s_holderLocal && std::strcmp(s_holderName, name) == 0;
  if (IsPress(message)) {
    // A second press from the holder is a failure. A press from another client is
    // ZCOMM_ERR_NOT_OPERATOR, which passes through to that client.
    if (name != nullptr) return isHolder ? ZCOMM_ERR_FAILURE : ZCOMM_ERR_NOT_OPERATOR;
    if (isHolder) return ZCOMM_ERR_FAILURE;
    // The host's own window takes the lock from a client: the engine sees the client's
    // button go up at its last point before the local press.
    Post(matching, 0, s_lastParam2);
    s_lockState = ZCOMM_OPERATION_LOCK_FREE;
    PostAndTake(name, message, param1, param2);
    return ZCOMM_OK;
  }
  // Only the holder may move or release. A client holder's moves still need operation status,
  // while its release ends the press unconditionally.
  if (message == matching || message == MSG_POINTER_MOVE) {
    if (!isHolder) return name == nullptr ? ZCOMM_ERR_FAILURE : ZCOMM_ERR_NOT_OPERATOR;
    if (name != nullptr && message == MSG_POINTER_MOVE) {
      return PostIfOperator(name, message, param1, param2, true);
    }
    PostAndTake(name, message, param1, param2);
    return ZCOMM_OK;
  }
  // Example: MSG_POINTER_RIGHT_UP during a left press is refused, and the press stays.
  if (IsRelease(message)) return ZCOMM_ERR_FAILURE;
  // Keys and characters from anyone pass during a press, while the lock and holder stay as they
  // are.
  if (name == nullptr) {
    Post(message, param1, param2);
    return ZCOMM_OK;
  }
  return PostIfOperator(name, message, param1, param2, false);
}

bool LocalMessage(uint32_t message) {
  // This relies on the pointer message codes running contiguously from MSG_POINTER_MOVE to
  // MSG_POINTER_RIGHT_UP.
  return message >= MSG_POINTER_MOVE && message <= MSG_POINTER_RIGHT_UP;
}
bool ClientMessage(uint32_t message) {
  return LocalMessage(message) || message == MSG_CHAR || message == MSG_KEY_DOWN ||
         message == MSG_KEY_UP;
}

}  // namespace

// ---- life cycle ----

int32_t ZConnClntInitialize() {
  // An existing mutex means a start already ran and its lists have not been deleted, so a second
  // start is refused.
  if (s_remoteMutex.Exists() || s_lockMutex.Exists()) return ZCOMM_ERR_FAILURE;
  // Waiting and end lists left by a start that failed after the lists were made: no
  // send thread ran to take them down, and no client can have been told anything.
  ZConnClntDeleteLists();
  bool made =
      s_waitMutex.Create() && s_remoteMutex.Create() && s_endMutex.Create() && s_lockMutex.Create();
  if (made) {
    // Nobody reaches the lists before the mutexes exist; made under them all the same.
    ZCommGuardedLock wait(s_waitMutex);
    ZCommGuardedLock remote(s_remoteMutex);
    ZCommGuardedLock end(s_endMutex);
    ZCommGuardedLock lock(s_lockMutex);
    s_waitList = KorListCreate();
    s_remoteList = KorListCreate();
    s_endList = KorListCreate();
    made = s_waitList != nullptr && s_remoteList != nullptr && s_endList != nullptr;
    // Reset so that a press from an earlier run does not carry over.
    s_lockState = ZCOMM_OPERATION_LOCK_FREE;
    s_lastMessage = s_lastParam1 = s_lastParam2 = 0;
    s_holderLocal = false;
    s_holderName[0] = '\0';
  }
  if (!made) {
    ZConnClntDeleteLists();
    return ZCOMM_ERR_FAILURE;
  }
  return ZCOMM_OK;
}

void ZConnClntDeleteLists() {
  // Each list goes under its own mutex, which then goes too.
  if (s_waitMutex.Lock()) {
    FreeRecordsAndList(s_waitList);
    s_waitList = nullptr;
  }
  s_waitMutex.Destroy();
  if (s_remoteMutex.Lock()) {
    FreeRecordsAndList(s_remoteList);
    s_remoteList = nullptr;
  }
  s_remoteMutex.Destroy();
  if (s_endMutex.Lock()) {
    FreeRecordsAndList(s_endList);
    s_endList = nullptr;
  }
  s_endMutex.Destroy();
  s_lockMutex.Destroy();
}

// Remote is taken before end, the same order ZConnClntStartRemoteAccess uses. Each remote record
// moves to the end list, so the update send thread can tell its client. The end list and its mutex
// stay for that thread.
int32_t ZConnClntFinalize() {
  int32_t result = ZCOMM_OK;
  ZCommGuardedLock remote(s_remoteMutex);
  ZCommGuardedLock end(s_endMutex);
  if (!remote.held() || !end.held() || s_remoteList == nullptr || s_endList == nullptr) {
    result = ZCOMM_ERR_FAILURE;
  }
  if (remote.held()) {
    while (KorListCount(s_remoteList) > 0) {
      auto* info = static_cast<ZConnClntRemoteInfo*>(KorListRemove(s_remoteList, 0));
      // Without the end mutex no end record is made. The record is still freed and the error
      // remembered, and the loop goes on so every record is freed.
      ZConnClntInitGuiInfo* moved = end.held() ? EndRecordFrom(info) : nullptr;
      if (moved == nullptr) {
        result = end.held() ? ZCOMM_ERR_NO_MEMORY : ZCOMM_ERR_FAILURE;
      } else if (s_endList == nullptr || KorListAdd(s_endList, moved) < 0) {
        result = ZCOMM_ERR_FAILURE;
        FreeRecord(moved);
      }
      FreeRecord(info);
    }
    KorListDestroy(s_remoteList);
    s_remoteList = nullptr;
  }
  // Released in the reverse of the order they were taken.
  if (end.held() && !end.Unlock()) result = ZCOMM_ERR_FAILURE;
  // Callers blocked in the mutex find the list gone; the mutex goes once they left.
  if (remote.held() && !remote.Unlock()) result = ZCOMM_ERR_FAILURE;
  s_remoteMutex.Destroy();
  // ZConnClntSetEvent reaches this mutex only while the state check passes. After the stop begins,
  // host events are posted directly.
  s_lockMutex.Destroy();
  return result;
}

// ---- remote access ----

int32_t ZConnClntPrepareRemoteAccess(const char* name) {
  if (!ZCommPeerNameValid(name)) return ZCOMM_ERR_ARGUMENT;
  int32_t result = ZCommServerStateCheck();
  if (result != ZCOMM_OK) return result;
  // A client that starts again while still in remote access loses its old record first, and its
  // press is cancelled.
  result = TakeOutSameName(name);
  if (result != ZCOMM_OK) return result;

  ZCommGuardedLock lock(s_waitMutex);
  if (!lock.held() || s_waitList == nullptr) return ZCOMM_ERR_FAILURE;
  // A second preparation under a waiting name is refused, not merged.
  if (FindIndex(s_waitList, name) >= 0) return ZCOMM_ERR_FAILURE;
  if (KorListCount(s_waitList) >= ZCOMM_MAX_WAIT_CLIENTS) return ZCOMM_ERR_WAIT_CLIENTS_FULL;
  auto* info = NewRecord<ZConnClntInitGuiInfo>();
  if (info == nullptr) return ZCOMM_ERR_NO_MEMORY;
  info->commonInfo.proxy = NewProxy(name);
  if (info->commonInfo.proxy == nullptr) {
    FreeRecord(info);
    return ZCOMM_ERR_FAILURE;
  }
  CopyText(info->commonInfo.name, sizeof(info->commonInfo.name), name);
  if (KorListAdd(s_waitList, info) < 0) {
    FreeRecord(info);
    return ZCOMM_ERR_FAILURE;
  }
  // Unlocked before the wake, so the woken thread can take the wait mutex at once.
  if (!lock.Unlock()) return ZCOMM_ERR_FAILURE;
  return ZThreadWakeInitialThread() == ZCOMM_OK ? ZCOMM_OK : ZCOMM_ERR_FAILURE;
}

int32_t ZConnClntStartRemoteAccess(const char* name, const char* networkParam) {
  if (!ZCommPeerNameValid(name) || networkParam == nullptr) return ZCOMM_ERR_ARGUMENT;
  int32_t result = ZCommServerStateCheck();
  if (result != ZCOMM_OK) return result;
  result = TakeOutSameName(name);
  if (result != ZCOMM_OK) return result;

  // The proxy is made before the remote mutex is taken, and it is released on every failure path
  // below.
  KorObject* proxy = NewProxy(name);
  if (proxy == nullptr) return ZCOMM_ERR_FAILURE;
  char replaced[ZCOMM_NAME_SIZE] = {};
  uint32_t entry = 0;
  {
    ZCommGuardedLock lock(s_remoteMutex);
    if (!lock.held() || s_remoteList == nullptr) {
      ReleaseProxy(proxy);
      return ZCOMM_ERR_FAILURE;
    }
    if (KorListCount(s_remoteList) >= ZCOMM_MAX_REMOTE_CLIENTS) {
      // The oldest goes to the end list and is told it was replaced.
      auto* oldest = static_cast<ZConnClntRemoteInfo*>(KorListGet(s_remoteList, 0));
      ZConnClntInitGuiInfo* moved = EndRecordFrom(oldest);
      int32_t failure = moved == nullptr ? ZCOMM_ERR_NO_MEMORY : ZCOMM_OK;
      if (failure == ZCOMM_OK) {
        // The end mutex is taken inside the remote mutex, the same order as in ZConnClntFinalize.
        ZCommGuardedLock end(s_endMutex);
        if (!end.held() || s_endList == nullptr || KorListAdd(s_endList, moved) < 0) {
          failure = ZCOMM_ERR_FAILURE;
        }
      }
      if (failure == ZCOMM_OK) {
        // The command is queued before the oldest record leaves the remote list. If queueing
        // fails, the end record is taken back out.
        failure = ZConnClntSendCommand(ZTHREAD_SEND_END_REMOTE_ACCESS, ZCOMM_END_REASON_REPLACED,
                                       oldest->commonInfo.name);
        if (failure != ZCOMM_OK) {
          ZCommGuardedLock end(s_endMutex);
          if (!end.held() || s_endList == nullptr ||
              KorListRemoveItem(s_endList, moved) == nullptr) {
            // Left in the end list, which frees it; the oldest record lost its proxy.
            moved = nullptr;
          }
        }
      }
      if (failure != ZCOMM_OK) {
        // Undone: the proxy goes back to the oldest record, which stays in access.
        if (moved != nullptr) {
          oldest->commonInfo.proxy = moved->commonInfo.proxy;
          moved->commonInfo.proxy = nullptr;
          FreeRecord(moved);
        }
        ReleaseProxy(proxy);
        return failure == ZCOMM_ERR_NO_MEMORY ? failure : ZCOMM_ERR_FAILURE;
      }
      // The pointer is already in oldest, so the removed item needs no keeping.
      KorListRemove(s_remoteList, 0);
      // The name is kept for the cancel after the lock is released, because the record is freed on
      // the next line.
      CopyText(replaced, sizeof(replaced), oldest->commonInfo.name);
      FreeRecord(oldest);
    }
    auto* info = NewRecord<ZConnClntRemoteInfo>();
    if (info == nullptr) {
      ReleaseProxy(proxy);
      result = ZCOMM_ERR_NO_MEMORY;
    } else {
      CopyText(info->commonInfo.name, sizeof(info->commonInfo.name), name);
      info->commonInfo.proxy = proxy;
      CopyText(info->networkParam, sizeof(info->networkParam), networkParam);
      info->operationStatus = ZCOMM_OPERATION_REFERENCE;
      StampNow(&info->lastAccess, &info->lastAccessMs);
      // Taken under the remote mutex, so every entry gets a distinct, increasing number (uint32,
      // wrapping after 2^32 entries).
      info->serial = ++s_entrySerial;
      entry = info->serial;
      // On a failed add, FreeRecord releases the proxy along with the record.
      if (KorListAdd(s_remoteList, info) < 0) {
        FreeRecord(info);
        result = ZCOMM_ERR_FAILURE;
      }
    }
    if (!lock.Unlock()) result = ZCOMM_ERR_FAILURE;
  }
  // The replaced client's operator did not let go either: no click for it.
  if (replaced[0] != '\0') ZConnClntCancelOperationLock(replaced);
  if (result != ZCOMM_OK) return result;
  // Clients enter in the order they complete, which is theirs to set: the entry number
  // says which came when, and whom it replaced.
  LOG_INFO("ZCOMM", "ZConnClntStartRemoteAccess: %s in remote access as entry %u%s%s", name, entry,
           replaced[0] != '\0' ? ", replacing " : "", replaced);

  // The client's current data is made only once its record is in the list. The started callback
  // fires only after that succeeded.
  if (s_makeCurrentData.load()(name) != ZCOMM_OK) return ZCOMM_ERR_FAILURE;
  ZCommRemoteAccessStartedCallback(name);
  return ZCOMM_OK;
}

namespace {

// Stop and Drop after their first steps: the record of that name goes.
int32_t RemoveRemote(const char* name) {
  ZCommGuardedLock lock(s_remoteMutex);
  if (!lock.held() || s_remoteList == nullptr) return ZCOMM_ERR_FAILURE;
  const int32_t index = FindIndex(s_remoteList, name);
  // ZCOMM_ERR_NOT_CONNECTED when no record has the name, or failure when the unlock fails.
  if (index < 0) return lock.Unlock() ? ZCOMM_ERR_NOT_CONNECTED : ZCOMM_ERR_FAILURE;
  FreeRecord(KorListRemove(s_remoteList, index));
  return lock.Unlock() ? ZCOMM_OK : ZCOMM_ERR_FAILURE;
}

}  // namespace

int32_t ZConnClntStopRemoteAccess(const char* name) {
  if (!ZCommPeerNameValid(name)) return ZCOMM_ERR_ARGUMENT;
  const int32_t state = ZCommServerStateCheck();
  if (state != ZCOMM_OK) return state;
  // A held press is released at its last point and completes as a click. ZConnClntDropRemoteAccess
  // cancels it instead.
  ZConnClntReleaseOperationLock(name);
  ZCommCallbackRecord* record = ZCommNewCallback(ZCOMM_CALLBACK_CLIENT_STATUS, name);
  if (record == nullptr) return ZCOMM_ERR_NO_MEMORY;
  record->status = 0;
  // A callback the queue did not take is freed here. One it took belongs to the queue.
  if (ZCommPostCallback(record) != ZCOMM_OK) ZCommFreeCallback(record);
  return RemoveRemote(name);
}

int32_t ZConnClntDropRemoteAccess(const char* name) {
  if (!ZCommPeerNameValid(name)) return ZCOMM_ERR_ARGUMENT;
  // No state check and no status callback. The press is cancelled before the record goes.
  ZConnClntCancelOperationLock(name);
  return RemoveRemote(name);
}

// ---- operation status ----

int32_t ZConnClntGrantOperation(const char* name) {
  if (!ZCommPeerNameValid(name)) return ZCOMM_ERR_ARGUMENT;
  const int32_t state = ZCommServerStateCheck();
  if (state != ZCOMM_OK) return state;
  ZCommGuardedLock lock(s_remoteMutex);
  if (!lock.held() || s_remoteList == nullptr) return ZCOMM_ERR_FAILURE;
  ZConnClntRemoteInfo* info = FindRemote(name);
  if (info == nullptr) return lock.Unlock() ? ZCOMM_ERR_NOT_CONNECTED : ZCOMM_ERR_FAILURE;
  int32_t result = ZCOMM_OK;
  // An operator gets no command and no change. Otherwise the status changes only once the command
  // was queued.
  if (info->operationStatus != ZCOMM_OPERATION_OPERATION) {
    result = ZConnClntSendCommand(ZTHREAD_SEND_OPERATION_STATUS, ZCOMM_OPERATION_OPERATION, name);
    // The client learns every change it has: without the command the status stays.
    if (result == ZCOMM_OK) info->operationStatus = ZCOMM_OPERATION_OPERATION;
  }
  if (!lock.Unlock()) return ZCOMM_ERR_FAILURE;
  return result;
}

int32_t ZConnClntGetOperationStatus(const char* name, uint32_t* status) {
  if (!ZCommPeerNameValid(name) || status == nullptr) return ZCOMM_ERR_ARGUMENT;
  const int32_t state = ZCommServerStateCheck();
  if (state != ZCOMM_OK) return state;
  ZCommGuardedLock lock(s_remoteMutex);
  if (!lock.held() || s_remoteList == nullptr) return ZCOMM_ERR_FAILURE;
  const ZConnClntRemoteInfo* info = FindRemote(name);
  if (info == nullptr) return lock.Unlock() ? ZCOMM_ERR_NOT_CONNECTED : ZCOMM_ERR_FAILURE;
  *status = info->operationStatus;
  return lock.Unlock() ? ZCOMM_OK : ZCOMM_ERR_FAILURE;
}

int32_t ZConnClntRequestOperationStatus(const char* name, uint8_t status, uint8_t* granted) {
  // A status above ZCOMM_OPERATION_OPERATION is refused before anything is looked up.
  if (!ZCommPeerNameValid(name) || granted == nullptr || status > ZCOMM_OPERATION_OPERATION) {
    return ZCOMM_ERR_ARGUMENT;
  }
  const int32_t state = ZCommServerStateCheck();
  if (state != ZCOMM_OK) return state;
  {
    ZCommGuardedLock lock(s_remoteMutex);
    if (!lock.held() || s_remoteList == nullptr) return ZCOMM_ERR_FAILURE;
    const bool known = FindRemote(name) != nullptr;
    // The remote mutex is not held while the host is asked.
    if (!lock.Unlock()) return ZCOMM_ERR_FAILURE;
    if (!known) return ZCOMM_ERR_NOT_CONNECTED;
  }
  const bool yes = ZCommAskOperationCallback(name, status);
  *granted = yes ? 1 : 0;
  if (!yes) return ZCOMM_OK;
  // Looked up again, because the list may have changed while the host answered.
  ZCommGuardedLock lock(s_remoteMutex);
  if (!lock.held() || s_remoteList == nullptr) return ZCOMM_ERR_FAILURE;
  ZConnClntRemoteInfo* info = FindRemote(name);
  if (info == nullptr) return lock.Unlock() ? ZCOMM_ERR_NOT_CONNECTED : ZCOMM_ERR_FAILURE;
  int32_t result = ZCOMM_OK;
  if (info->operationStatus != status) {
    result = ZConnClntSendCommand(ZTHREAD_SEND_OPERATION_STATUS, status, name);
    if (result == ZCOMM_OK) info->operationStatus = status;
  }
  if (!lock.Unlock()) return ZCOMM_ERR_FAILURE;
  return result;
}

// ---- input events ----

int32_t ZConnClntSetEvent(const char* name, uint32_t message, uint32_t param1, uint32_t param2) {
  // A null name is the host window, which may send only pointer messages. Clients may also send
  // characters and keys.
  if (name != nullptr && !ZCommPeerNameValid(name)) return ZCOMM_ERR_ARGUMENT;
  if (!(name == nullptr ? LocalMessage(message) : ClientMessage(message))) {
    return ZCOMM_ERR_ARGUMENT;
  }
  const int32_t state = ZCommServerStateCheck();
  if (state != ZCOMM_OK) {
    // Clients get the state code.
    if (name != nullptr) return state;
    // Without a running server the host's own window always drives the engine.
    Post(message, param1, param2);
    return ZCOMM_OK;
  }
  // Held through the whole dispatch, so the state, holder and last point change together.
  ZCommGuardedLock lock(s_lockMutex);
  if (!lock.held()) return ZCOMM_ERR_FAILURE;
  int32_t result = ZCOMM_ERR_FAILURE;
  switch (s_lockState) {
    case ZCOMM_OPERATION_LOCK_FREE:
      result = ZConnClntSetEventFree(name, message, param1, param2);
      break;
    case ZCOMM_OPERATION_LOCK_PRESS:
    case ZCOMM_OPERATION_LOCK_RIGHT_PRESS:
      result = ZConnClntSetEventLocked(name, message, param1, param2);
      break;
    // An unknown lock state refuses every event.
    default: break;
  }
  if (!lock.Unlock()) return ZCOMM_ERR_FAILURE;
  return result;
}

namespace {

// Ends the client's press: released at its last point, or, cancelled, far outside every
// object so that nothing fires.
void EndPress(const char* name, bool cancel) {
  if (!ZCommPeerNameValid(name)) return;
  uint32_t release = 0;
  uint32_t param2 = 0;
  {
    ZCommGuardedLock lock(s_lockMutex);
    if (!lock.held()) return;
    if (!s_holderLocal && std::strcmp(s_holderName, name) == 0) {
      if (s_lockState == ZCOMM_OPERATION_LOCK_PRESS) release = MSG_POINTER_UP;
      if (s_lockState == ZCOMM_OPERATION_LOCK_RIGHT_PRESS) release = MSG_POINTER_RIGHT_UP;
      // A cancel sends POINT_PRESS_CANCEL as the point in place of the last one.
      param2 = cancel ? POINT_PRESS_CANCEL : s_lastParam2;
    }
  }
  // This goes through the locked path as the holder's matching release, which frees the lock. If
  // the lock changed meanwhile, the event is refused there.
  if (release != 0) ZConnClntSetEvent(name, release, 0, param2);
}

}  // namespace

void ZConnClntReleaseOperationLock(const char* name) { EndPress(name, false); }

void ZConnClntCancelOperationLock(const char* name) { EndPress(name, true); }

// ---- liveness ----

bool ZConnClntCheckConnectedStatus(const char* name) {
  if (!ZCommPeerNameValid(name)) return false;
  ZCommGuardedLock lock(s_remoteMutex);
  if (!lock.held() || s_remoteList == nullptr) return false;
  ZConnClntRemoteInfo* info = FindRemote(name);
  if (info == nullptr) return false;
  // Every successful check counts as activity, including the ones made by ZConnClntNoteDelivery
  // and the connected-status method.
  StampNow(&info->lastAccess, &info->lastAccessMs);
  return true;
}

bool ZConnClntIsWaiting(const char* name) {
  if (!ZCommPeerNameValid(name)) return false;
  ZCommGuardedLock lock(s_waitMutex);
  // Looks only. A waiting client has no access stamp.
  return lock.held() && s_waitList != nullptr && FindIndex(s_waitList, name) >= 0;
}

void ZConnClntNoteDelivery(const char* name) { (void)ZConnClntCheckConnectedStatus(name); }

void ZConnClntCheckAccessTime() {
  KorList* silent = KorListCreate();
  if (silent == nullptr) return;
  {
    ZCommGuardedLock lock(s_remoteMutex);
    // Names are copied under the remote mutex, and presses are cancelled after it is released, for
    // the same lock order as TakeOutSameName.
    if (lock.held() && s_remoteList != nullptr) {
      const uint64_t now = s_nowMs.load()();
      const int32_t count = KorListCount(s_remoteList);
      for (int32_t i = 0; i < count; ++i) {
        auto* info = static_cast<ZConnClntRemoteInfo*>(KorListGet(s_remoteList, i));
        // A record stamped at t is silent from t + ZCOMM_LIVENESS_TIMEOUT_MS on, because an equal
        // time does not pass the check. Silent records stay in the list; only their presses are
        // cancelled.
        if (info->lastAccessMs + ZCOMM_LIVENESS_TIMEOUT_MS > now) continue;
        auto* name = static_cast<char*>(KorMalloc(nullptr, ZCOMM_NAME_SIZE));
        // A failed allocation skips that client for this round.
        if (name == nullptr) continue;
        CopyText(name, ZCOMM_NAME_SIZE, info->commonInfo.name);
        if (KorListAdd(silent, name) < 0) KorFree(name);
      }
    }
  }
  for (int32_t i = 0; i < KorListCount(silent); ++i) {
    ZConnClntCancelOperationLock(static_cast<const char*>(KorListGet(silent, i)));
  }
  KorListDestroyWithItems(silent);
}

// ---- the initial send thread's side ----

int32_t ZConnClntPopInitGuiList(ZConnClntCommonInfo* out) {
  if (out == nullptr) return ZCOMM_ERR_ARGUMENT;
  ZCommGuardedLock lock(s_waitMutex);
  if (!lock.held() || KorListCount(s_waitList) <= 0) return ZCOMM_ERR_FAILURE;
  auto* info = static_cast<ZConnClntInitGuiInfo*>(KorListRemove(s_waitList, 0));
  *out = info->commonInfo;
  KorFree(info);
  return ZCOMM_OK;
}

int32_t ZConnClntDropInitGuiList() {
  ZCommGuardedLock lock(s_waitMutex);
  if (!lock.held() || KorListCount(s_waitList) <= 0) return ZCOMM_ERR_FAILURE;
  // Frees the first record together with its proxy.
  FreeRecord(KorListRemove(s_waitList, 0));
  return ZCOMM_OK;
}

int32_t ZConnClntPeekInitGuiList(ZConnClntCommonInfo* out) {
  if (out == nullptr) return ZCOMM_ERR_ARGUMENT;
  ZCommGuardedLock lock(s_waitMutex);
  if (!lock.held() || KorListCount(s_waitList) <= 0) return ZCOMM_ERR_FAILURE;
  *out = static_cast<const ZConnClntInitGuiInfo*>(KorListGet(s_waitList, 0))->commonInfo;
  return ZCOMM_OK;
}

int32_t ZConnClntDeleteAllInitGUIList() {
  // Also destroys the mutex, so any later lock of it fails and a preparation after this returns
  // ZCOMM_ERR_FAILURE.
  if (!s_waitMutex.Lock()) return ZCOMM_ERR_FAILURE;
  FreeRecordsAndList(s_waitList);
  s_waitList = nullptr;
  s_waitMutex.Destroy();
  return ZCOMM_OK;
}

// ---- the update send thread's side ----

int32_t ZConnClntCopyRemoteList(KorList* copy) {
  // copy is the thread's list kept between rounds. It is left as it is when names, network
  // parameters and serials match in order, and emptied on any failure.
  if (copy == nullptr) return ZCOMM_ERR_ARGUMENT;
  ZCommGuardedLock lock(s_remoteMutex);
  if (!lock.held() || s_remoteList == nullptr) {
    ZConnClntFreeClientList(copy);
    return ZCOMM_ERR_FAILURE;
  }
  const int32_t count = KorListCount(s_remoteList);
  bool same = KorListCount(copy) == count;
  for (int32_t i = 0; same && i < count; ++i) {
    const auto* a = static_cast<const ZConnClntRemoteInfo*>(KorListGet(s_remoteList, i));
    const auto* b = static_cast<const ZConnClntRemoteInfo*>(KorListGet(copy, i));
    same = std::strcmp(a->commonInfo.name, b->commonInfo.name) == 0 &&
           std::strcmp(a->networkParam, b->networkParam) == 0 && a->serial == b->serial;
  }
  if (same) return ZCOMM_OK;
  // A client that stays keeps its proxy, and with it its connection and session: one
  // that left must not cost every other client a new handshake at its next delivery.
  KorList* old = KorListCreate();
  if (old == nullptr) {
    ZConnClntFreeClientList(copy);
    return ZCOMM_ERR_FAILURE;
  }
  while (KorListCount(copy) > 0) {
    void* record = KorListRemove(copy, 0);
    if (record != nullptr && KorListAdd(old, record) < 0) FreeRecord(record);
  }
  int32_t result = ZCOMM_OK;
  for (int32_t i = 0; i < count; ++i) {
    const auto* from = static_cast<const ZConnClntRemoteInfo*>(KorListGet(s_remoteList, i));
    auto* info = NewRecord<ZConnClntRemoteInfo>();
    if (info != nullptr) {
      *info = *from;
      info->commonInfo.proxy = TakeProxy(old, *from);
      if (info->commonInfo.proxy == nullptr) {
        info->commonInfo.proxy = NewProxy(from->commonInfo.name);
      }
      info->operationStatus = ZCOMM_OPERATION_REFERENCE;
    }
    if (info == nullptr || info->commonInfo.proxy == nullptr || KorListAdd(copy, info) < 0) {
      FreeRecord(info);
      ZConnClntFreeClientList(copy);
      result = ZCOMM_ERR_FAILURE;
      break;
    }
  }
  // Proxies not taken over belong to clients that left, and they are released here.
  FreeRecordsAndList(old);
  return result;
}

// Each call makes a new proxy for every leaving client. A failure empties copy.
int32_t ZConnClntCopyEndList(KorList* copy) {
  if (copy == nullptr) return ZCOMM_ERR_ARGUMENT;
  ZCommGuardedLock lock(s_endMutex);
  if (!lock.held() || s_endList == nullptr) {
    ZConnClntFreeClientList(copy);
    return ZCOMM_ERR_FAILURE;
  }
  const int32_t count = KorListCount(s_endList);
  for (int32_t i = 0; i < count; ++i) {
    const auto* from = static_cast<const ZConnClntInitGuiInfo*>(KorListGet(s_endList, i));
    auto* info = NewRecord<ZConnClntInitGuiInfo>();
    if (info != nullptr) {
      CopyText(info->commonInfo.name, sizeof(info->commonInfo.name), from->commonInfo.name);
      info->lastAccess = from->lastAccess;
      info->commonInfo.proxy = NewProxy(from->commonInfo.name);
    }
    if (info == nullptr || info->commonInfo.proxy == nullptr || KorListAdd(copy, info) < 0) {
      FreeRecord(info);
      ZConnClntFreeClientList(copy);
      return ZCOMM_ERR_FAILURE;
    }
  }
  return ZCOMM_OK;
}

int32_t ZConnClntRemoveEndList(const char* name) {
  if (!ZCommPeerNameValid(name)) return ZCOMM_ERR_ARGUMENT;
  ZCommGuardedLock lock(s_endMutex);
  if (!lock.held() || s_endList == nullptr) return ZCOMM_ERR_FAILURE;
  const int32_t index = FindIndex(s_endList, name);
  if (index < 0) return lock.Unlock() ? ZCOMM_ERR_NOT_CONNECTED : ZCOMM_ERR_FAILURE;
  // Frees the record and its proxy. ZCOMM_ERR_NOT_CONNECTED when the name is not in the list.
  FreeRecord(KorListRemove(s_endList, index));
  return lock.Unlock() ? ZCOMM_OK : ZCOMM_ERR_FAILURE;
}

int32_t ZConnClntDeleteAllEndList() {
  // The end list and its mutex go together, so any later lock of it fails.
  if (!s_endMutex.Lock()) return ZCOMM_ERR_FAILURE;
  FreeRecordsAndList(s_endList);
  s_endList = nullptr;
  s_endMutex.Destroy();
  return ZCOMM_OK;
}

// Frees from the back, releasing each record's proxy. The list itself stays.
void ZConnClntFreeClientList(KorList* list) {
  while (KorListCount(list) > 0) FreeRecord(KorListRemoveLast(list));
}

int32_t ZConnClntRemoteListCount() {
  ZCommGuardedLock lock(s_remoteMutex);
  // 0 also when the list or the lock is unavailable.
  if (!lock.held() || s_remoteList == nullptr) return 0;
  return KorListCount(s_remoteList);
}

namespace {

// The list pointer is taken by reference, so it is read under the mutex, not when the call is
// made.
void AppendNames(ZCommGuardedMutex& mutex, KorList* const& list, std::vector<std::string>* out) {
  out->clear();
  ZCommGuardedLock lock(mutex);
  if (!lock.held() || list == nullptr) return;
  const int32_t count = KorListCount(list);
  for (int32_t i = 0; i < count; ++i) {
    const auto* common = static_cast<const ZConnClntCommonInfo*>(KorListGet(list, i));
    if (common != nullptr) out->emplace_back(common->name);
  }
}

}  // namespace

void ZConnClntListNames(std::vector<std::string>* waiting, std::vector<std::string>* remote,
                        std::vector<std::string>* ending) {
  // One list at a time: the lock order allows no two together here.
  AppendNames(s_waitMutex, s_waitList, waiting);
  AppendNames(s_remoteMutex, s_remoteList, remote);
  AppendNames(s_endMutex, s_endList, ending);
}

// 0 also when the list or the lock is unavailable.
int32_t ZConnClntWaitingCount() {
  ZCommGuardedLock lock(s_waitMutex);
  if (!lock.held() || s_waitList == nullptr) return 0;
  return KorListCount(s_waitList);
}

// ---- seams ----

void ZConnClntSetSeams(const ZConnClntSeams* seams) {
  // A null pointer or a null member restores the real function for that seam.
  const ZConnClntSeams none;
  const ZConnClntSeams& s = seams != nullptr ? *seams : none;
  s_newProxy.store(s.newProxy != nullptr ? s.newProxy : RealNewProxy);
  s_releaseProxy.store(s.releaseProxy != nullptr ? s.releaseProxy : RealReleaseProxy);
  s_nowMs.store(s.nowMs != nullptr ? s.nowMs : KorTickCountMs);
  s_makeCurrentData.store(s.makeCurrentData != nullptr ? s.makeCurrentData
                                                       : ZMakeDataMakeAllCurrentObjectData);
}

bool ZConnClntGetLockView(ZConnClntLockView* out) {
  if (out == nullptr) return false;
  // A snapshot of the lock state taken under the lock mutex, so the state, holder and last event
  // agree.
  ZCommGuardedLock lock(s_lockMutex);
  if (!lock.held()) return false;
  out->state = s_lockState;
  out->holderLocal = s_holderLocal;
  CopyText(out->holder, sizeof(out->holder), s_holderName);
  out->message = s_lastMessage;
  out->param1 = s_lastParam1;
  out->param2 = s_lastParam2;
  return true;
}

// Lets other modules release proxies through the same seam as this one.
void ZConnClntReleaseProxy(KorObject* proxy) { ReleaseProxy(proxy); }
