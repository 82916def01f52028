// The runtime: the one entry into the middleware. KorRuntimeCreate brings the modules up
// in a fixed order and hands out the Korrt table; everything else is reached through it.
// Any failure during start-up takes down what was started, so a failed start leaves no
// handle. One runtime per process; after shutdown a new start runs the whole sequence
// again.
#pragma once

#include <cstdint>

#include "kor/src/classes/class_loader.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/security/cipher.h"
#include "kor/src/util/kor_list.h"

struct KorStartRecord {
  const char* configPath = nullptr;  // null or "": "kor.conf"
  // Relative names of the name files are read in this folder; null: as they stand.
  const char* folder = nullptr;
};

// What the on-bind and on-unbind handlers receive after a received announcement: the
// class records (KorNameRecord) and network records (KorNetworkRecord) it added or will
// remove. The first list is always empty. The handler gets copies that live only for
// the call.
enum : int32_t {
  KOR_BIND_NOTICE_NAMES = 0,
  KOR_BIND_NOTICE_CLASSES = 1,
  KOR_BIND_NOTICE_NETWORKS = 2,
  KOR_BIND_NOTICE_LISTS = 3,
};
struct KorBindNotice {
  KorList* lists[KOR_BIND_NOTICE_LISTS] = {};  // null counts as empty
};
using KorBindHandler = void (*)(const KorBindNotice* notice);
using KorBroadcastErrorHandler = void (*)(int32_t code, uint32_t networkType,
                                          const char* text);

// Slots 32 to 35 of the table, also handed to the transport registration on their own.
struct KorrtRegistration {
  int32_t (*registerCpl)(uint32_t networkType, const KorCpl* cpl) = nullptr;
  int32_t (*registerBroadcastFactory)(uint32_t networkType,
                                      KorBroadcastFactory factory) = nullptr;
  int32_t (*registerCipher)(int32_t id, KorCipherFactory factory) = nullptr;
  int32_t (*registerDigest)(int32_t id, KorDigestFactory factory) = nullptr;
};

// The runtime's operations in slot order. Results are 0 or a negative code unless said.
// The broadcast error handler slots answer -16 while the broadcast transfer is off.
struct Korrt {
  int32_t (*startServer)(uint8_t wait) = nullptr;
  // Hooks run at shutdown in the order they were added. 0, or the list's code.
  int32_t (*addExitHook)(KorExitHook hook) = nullptr;
  void (*shutdownRuntime)() = nullptr;
  void (*registerClass)(KorClass* klass) = nullptr;
  void (*unregisterClass)(KorClass* klass) = nullptr;
  const char* (*getConfig)(const char* key) = nullptr;
  int32_t (*getConfigInt)(const char* key, int32_t defaultValue) = nullptr;
  int32_t (*getNetworkTypeCount)() = nullptr;
  const KorNetworkType* (*getNetworkType)(int32_t index) = nullptr;
  void (*setConfig)(const char* key, const char* value) = nullptr;
  void* (*lookupName)(int32_t type, const char* name) = nullptr;
  int32_t (*bindName)(int32_t type, const char* name, const char* value) = nullptr;
  int32_t (*unbindName)(uint32_t type, const char* name) = nullptr;
  void* (*checkAlive)(int32_t type, const char* name) = nullptr;
  // DISCOVER on every network: -62 with "EnableBroadcast" 0, -16 broadcast not started.
  int32_t (*KorrtBroadcastSend)() = nullptr;
  // -7 for null; -24 when one is installed; -10 when the handler lock fails.
  int32_t (*setOnBindHandler)(KorBindHandler handler) = nullptr;
  int32_t (*clearOnBindHandler)() = nullptr;
  int32_t (*setOnUnbindHandler)(KorBindHandler handler) = nullptr;
  int32_t (*clearOnUnbindHandler)() = nullptr;
  int32_t (*setBroadcastErrorHandler)(KorBroadcastErrorHandler handler) = nullptr;
  int32_t (*clearBroadcastErrorHandler)() = nullptr;
  bool (*isLocalObject)(const char* name) = nullptr;
  KorList* (*getNameList)(uint32_t type) = nullptr;
  void (*freeNameList)(KorList* list) = nullptr;
  int32_t (*getNameListCount)(KorList* list) = nullptr;
  const char* (*getNameListItem)(KorList* list, int32_t index) = nullptr;
  int32_t (*registerInterface)(const char* objectName, const KorMethod* method) = nullptr;
  int32_t (*unregisterInterface)(const char* objectName, const KorMethod* method) = nullptr;
  int32_t (*registerLocalObject)(KorObject* object) = nullptr;
  int32_t (*unregisterLocalObject)(KorObject* object) = nullptr;
  KorObject* (*findLocalObject)(const char* name) = nullptr;
  int32_t (*getCommunicationError)(uint8_t networkType, const char* parameter,
                                   KorConnectionError* out) = nullptr;
  KorrtRegistration registration;
};

constexpr int32_t KORRT_SLOT_COUNT = 36;
constexpr int32_t KORRT_REGISTRATION_SLOT = 32;
// The operation name of a slot ("startServer" ... "registerDigest"); null outside 0..35.
const char* KorrtSlotName(int32_t slot);
// The slot of an operation name; -1 for an unknown one.
int32_t KorrtSlotOf(const char* name);

// Starts the runtime. 0, and also -75 (no usable key configuration; the runtime runs
// without it): the handle goes to *out when out is given. Any other negative code:
// nothing was stored and nothing stays started. -10 when a runtime exists (it is left
// as it is).
int32_t KorRuntimeCreate(const KorStartRecord* start, Korrt** out);
// The handle, or null before start-up and after shutdown.
Korrt* KorRuntimeGetHandle();

// For the broadcast layer: hands a notice to the on-bind handler (after a received
// BIND) or the on-unbind handler (before a received UNBIND takes records away). Nothing
// happens when all three lists are empty or no handler is installed. The handler runs
// on the calling thread, outside the handler lock, with copies of the records.
void KorRuntimeDispatchBind(const KorBindNotice* notice);
void KorRuntimeDispatchUnbind(const KorBindNotice* notice);
