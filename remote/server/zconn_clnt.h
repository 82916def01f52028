// The clients of the remote GUI server and the operation right.
//
// Three lists: clients waiting for the initial GUI data (at most 6), clients in remote
// access receiving the updates (at most 5; a sixth replaces the oldest), and clients
// whose access the server ended and that must still be told (no limit). Around them each
// client's operation status (watch only, or operate) and one operation lock that
// decides, press by press, whether the host's own window or one client drives the
// engine.
//
// Lock order: operation-lock mutex, then the state mutex, then the remote-access list
// mutex; the remote-access mutex, then the end-list mutex or the send-queue mutex. No
// path takes the operation-lock mutex or the state mutex while holding a list mutex: a
// press is always ended after the list mutexes are released. The waiting mutex is taken
// alone. Nothing here logs; the callers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kor/src/platform/kor_platform.h"

class KorObject;
struct KorList;

constexpr size_t ZCOMM_NAME_MAX = 255;
constexpr size_t ZCOMM_NAME_SIZE = ZCOMM_NAME_MAX + 1;
constexpr size_t ZCOMM_NETWORK_PARAM_SIZE = 32;  // 31 characters and the terminator
constexpr int32_t ZCOMM_MAX_WAIT_CLIENTS = 6;
constexpr int32_t ZCOMM_MAX_REMOTE_CLIENTS = 5;
constexpr uint64_t ZCOMM_LIVENESS_TIMEOUT_MS = 20000;

// Operation status of a client.
enum : uint32_t {
  ZCOMM_OPERATION_REFERENCE = 0,  // watch only
  ZCOMM_OPERATION_OPERATION = 1,
};

// Operation-lock states.
enum : uint32_t {
  ZCOMM_OPERATION_LOCK_FREE = 1,
  ZCOMM_OPERATION_LOCK_PRESS = 2,        // after 0x0101 until 0x0102
  ZCOMM_OPERATION_LOCK_RIGHT_PRESS = 3,  // after 0x0103 until 0x0104
};

// Reasons of an end of remote access.
enum : uint32_t {
  ZCOMM_END_REASON_SERVER_STOPPED = 0,
  ZCOMM_END_REASON_REPLACED = 1,
  ZCOMM_END_REASON_INIT_ABORTED = 2,
};

// Name and proxy; the first member of both client records, so a list of either kind is
// freed by ZConnClntFreeClientList.
struct ZConnClntCommonInfo {
  char name[ZCOMM_NAME_SIZE] = {};
  KorObject* proxy = nullptr;  // owned by the record
};

// A waiting-list or end-list record.
struct ZConnClntInitGuiInfo {
  ZConnClntCommonInfo commonInfo;
  KorTimestamp lastAccess;  // zero while waiting; in the end list the one it had in access
};

// A remote-access record.
struct ZConnClntRemoteInfo {
  ZConnClntCommonInfo commonInfo;
  KorTimestamp lastAccess;  // local time; on entry and at every liveness check that finds it
  char networkParam[ZCOMM_NETWORK_PARAM_SIZE] = {};
  uint32_t operationStatus = ZCOMM_OPERATION_REFERENCE;
  uint64_t lastAccessMs = 0;  // the same moment on the monotonic clock, for the sweep
  // Counts entries into remote access: a client that starts again is a new entry, so a
  // copy tells a newcomer from the client it replaced under the same name.
  uint32_t serial = 0;
};

// ---- Life cycle. ----

// Creates the three lists, their mutexes and the operation-lock mutex; the lock is
// free. Waiting and end lists still left from an earlier run are freed first. 0, or -1
// (nothing left made; also while the lists run: not finalized since).
int32_t ZConnClntInitialize();
// Moves every client in remote access to the end list (no command queued: the update
// send thread's end tells them) and destroys the remote-access list, its mutex and the
// operation-lock mutex. The waiting and end lists stay for the send threads' ends.
// 0, -1, or -5 without memory.
int32_t ZConnClntFinalize();
// Destroys the three lists (releasing every proxy) and the four mutexes.
void ZConnClntDeleteLists();

// ---- The remote methods' side. ----

// Queues the client in the waiting list and wakes the initial send thread. A client in
// remote access under that name loses its record (and a held press) first. -4, -9/-11,
// -1 (already waiting, no proxy, a lock), -6 (six wait), -5.
int32_t ZConnClntPrepareRemoteAccess(const char* name);
// Moves the client into remote access with the first 31 characters of networkParam,
// status 0; a sixth client moves the oldest to the end list and queues command 2 with
// reason 1 for it. Then the client's current GUI is made and entry 0 of the callbacks
// runs. -4, -9/-11, -1, -5.
int32_t ZConnClntStartRemoteAccess(const char* name, const char* networkParam);
// The client ends its session: its press ends, a client-status notification is posted,
// its record goes. -4, -9/-11, -14 unknown, -1, -5.
int32_t ZConnClntStopRemoteAccess(const char* name);
// After a failed delivery: as Stop without the notification and the state check, and
// the client's press is cancelled rather than released.
int32_t ZConnClntDropRemoteAccess(const char* name);

// Operation status 1 for a client in remote access; command 1 queued when it changes.
int32_t ZConnClntGrantOperation(const char* name);
int32_t ZConnClntGetOperationStatus(const char* name, uint32_t* status);
// Asks entry 4 of the callbacks; granted: the status is stored (command 1 queued when
// it changes). *granted says which. Statuses other than 0 and 1: -4.
int32_t ZConnClntRequestOperationStatus(const char* name, uint8_t status, uint8_t* granted);

// One input event: name null for the host's own window (the local user). The local
// user sends pointer messages 0x0100 to 0x0104; a client those and 0x0002, 0x0200,
// 0x0201; any other message -4, nothing posted. While the server does not run the local
// user's events are posted at once (0) and a client's answer -9/-11.
int32_t ZConnClntSetEvent(const char* name, uint32_t message, uint32_t param1, uint32_t param2);
// When the client holds the operation lock: its matching release goes to the engine at
// its last point (param1 0) and the lock becomes free.
void ZConnClntReleaseOperationLock(const char* name);
// As the release, at POINT_PRESS_CANCEL: the pressed part goes back without a click.
// For a client that is gone, silent, started again or replaced: its operator never let go.
void ZConnClntCancelOperationLock(const char* name);

// True when the client is in remote access; refreshes its last access.
bool ZConnClntCheckConnectedStatus(const char* name);
// True while the client waits for its initial data or is being sent it.
bool ZConnClntIsWaiting(const char* name);
// The client accepted a delivery: as good a sign of life as a check (a client that
// receives changes has no reason to probe). Refreshes its last access when it is in
// remote access.
void ZConnClntNoteDelivery(const char* name);
// The liveness sweep: every client silent for 20 seconds or more has a held press
// cancelled (it stays in remote access).
void ZConnClntCheckAccessTime();

// ---- The initial send thread's side. ----

// Takes the first waiting client out; the caller owns its proxy. -1 when none.
int32_t ZConnClntPopInitGuiList(ZConnClntCommonInfo* out);
// Drops the first waiting client, releasing its proxy. -1 when none.
int32_t ZConnClntDropInitGuiList();
// Copies the first waiting client's name and proxy (it stays in the list; the proxy
// stays the record's). -1 when none.
int32_t ZConnClntPeekInitGuiList(ZConnClntCommonInfo* out);
// Frees every waiting record, the list and its mutex. 0 or -1.
int32_t ZConnClntDeleteAllInitGUIList();

// ---- The update send thread's side. ----

// Brings the copy (a list of ZConnClntRemoteInfo with proxies of its own) up to the
// remote-access list: left alone when every record has the same name, network
// parameter and entry serial; rebuilt otherwise (status 0), where an entry already in
// the copy keeps its proxy and a new one gets a new proxy. Any failure empties the
// copy: -1.
int32_t ZConnClntCopyRemoteList(KorList* copy);
// Appends a ZConnClntInitGuiInfo with a new proxy for every end-list client. -1 (the
// copy emptied) on failure. The caller empties the copy after use.
int32_t ZConnClntCopyEndList(KorList* copy);
// Takes the client out of the end list. -4, -14 unknown, -1.
int32_t ZConnClntRemoveEndList(const char* name);
// Frees every end-list record, the list and its mutex. 0 or -1.
int32_t ZConnClntDeleteAllEndList();
// Releases every record's proxy and frees the records of a client list (either kind);
// the list stays, empty.
void ZConnClntFreeClientList(KorList* list);

// Clients in remote access now (the list's count; 0 when it does not exist).
int32_t ZConnClntRemoteListCount();
// Clients waiting for the initial data now (0 when the list does not exist).
int32_t ZConnClntWaitingCount();
// The names in each list, in list order (empty when a list does not exist).
void ZConnClntListNames(std::vector<std::string>* waiting, std::vector<std::string>* remote,
                        std::vector<std::string>* ending);

// ---- Seams. ----

// What the lists call outside: making and releasing a ZCommClient proxy, the monotonic
// clock of the liveness sweep, and the making of a client's current GUI. A null member
// (or a null table) means the real one: KorNew, KorObjectRelease, KorTickCountMs,
// ZMakeDataMakeAllCurrentObjectData.
struct ZConnClntSeams {
  KorObject* (*newProxy)(const char* name) = nullptr;
  void (*releaseProxy)(KorObject* proxy) = nullptr;
  uint64_t (*nowMs)() = nullptr;
  int32_t (*makeCurrentData)(const char* name) = nullptr;
};
void ZConnClntSetSeams(const ZConnClntSeams* seams);

// The operation lock as it is (tests): state, holder (local flag and name) and the
// last event. False when the operation-lock mutex does not exist.
struct ZConnClntLockView {
  uint32_t state = 0;
  bool holderLocal = false;
  char holder[ZCOMM_NAME_SIZE] = {};
  uint32_t message = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
};
bool ZConnClntGetLockView(ZConnClntLockView* out);

// Releases a proxy the caller owns (one ZConnClntPopInitGuiList handed out) as the lists
// release theirs. Null does nothing.
void ZConnClntReleaseProxy(KorObject* proxy);
