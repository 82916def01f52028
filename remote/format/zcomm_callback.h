// The server's event notifications to the program around it.
//
// A table of five entries. Entries 0 and 4 are asked on the thread that handles the
// client; entries 1 to 3 are called on a notification thread of this module, which runs
// only while at least one of them is set: posters queue a record, the thread calls the
// entry. The callback mutex is held around every call of an entry, so entries never run
// at the same time and must not call back into this module.
//
// Lock order: callback mutex, then the state mutex, the remote-access list mutex and
// the send-queue mutex (entry 0 runs under it and takes them).
#pragma once

#include <cstdint>

struct ZCommCallbackTable {
  // 0: a client has started remote access (result not checked).
  int32_t (*remoteAccessStarted)(const char* clientName) = nullptr;
  // 1: a client's status changed (on the notification thread).
  void (*clientStatus)(const char* clientName, uint8_t value) = nullptr;
  // 2: an error (on the notification thread).
  void (*error)(const char* clientName, int32_t code, int32_t detail, void* extra) = nullptr;
  // 3: a value (on the notification thread).
  void (*value)(uint32_t value) = nullptr;
  // 4: may the client have the requested operation status.
  bool (*mayOperate)(const char* clientName, uint8_t status) = nullptr;
};

// Kinds of notification record.
enum : uint32_t {
  ZCOMM_CALLBACK_CLIENT_STATUS = 1,
  ZCOMM_CALLBACK_ERROR = 2,
  ZCOMM_CALLBACK_VALUE = 3,
};

// One notification, on the heap (ZCommNewCallback); the queue owns it once accepted.
struct ZCommCallbackRecord {
  uint32_t kind = 0;
  char* name = nullptr;   // kinds 1 and 2: a heap copy, owned
  uint32_t value = 0;     // kind 3
  uint8_t status = 0;     // kind 1
  int32_t code = 0;       // kind 2
  int32_t detail = 0;     // kind 2
  void* extra = nullptr;  // kind 2: owned, freed with KorFree
};

// Creates the callback mutex and clears the entries. 0, or -1 when the mutex cannot be
// made. At server start (and at guiclient's).
int32_t ZCommInitializeCallback();
// Stops the notification thread when it runs (queued records are freed undispatched),
// clears the entries and destroys the mutex. Always 0.
int32_t ZCommFinalizeCallback();
// Copies the table and starts or stops the notification thread as entries 1 to 3 ask.
// -4 without a table; -1 when the thread, its signals or its queue cannot be made (the
// entries stay copied, the thread does not run). The server's registration
// (ZCommRegisterCallbackServer) checks its state first.
int32_t ZCommRegisterCallback(const ZCommCallbackTable* table);

// A new record of the kind with a copy of the name (kinds 1 and 2; null name allowed
// for kind 3). Null when memory runs out.
ZCommCallbackRecord* ZCommNewCallback(uint32_t kind, const char* name);
// 0 when queued (the queue owns it now); -1 otherwise: the thread does not run or is
// ending, the kind's entry is not set, or the kind is unknown. The caller frees it then.
int32_t ZCommPostCallback(ZCommCallbackRecord* record);
// Makes and posts an error record (the name, the code, detail 0, no extra); frees it
// when it is not queued.
void ZCommPostErrorCallback(int32_t code, const char* name);
// Entry 4's answer under the callback mutex; false when it is not set.
bool ZCommAskOperationCallback(const char* name, uint8_t status);
// Calls entry 0 under the callback mutex when it is set; its result is not checked.
void ZCommRemoteAccessStartedCallback(const char* name);
// Calls the entry of the record's kind under the callback mutex when it is set. 0, or -1
// for no record or an unknown kind.
int32_t ZCommDispatchCallback(const ZCommCallbackRecord* record);
// Frees the record with what it owns. Null does nothing.
void ZCommFreeCallback(ZCommCallbackRecord* record);

// Whether the notification thread runs (tests, logs).
bool ZCommCallbackThreadRunning();
