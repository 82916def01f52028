/*
 * Builds the single process-wide runtime handle: a table of function slots whose layout is checked
 * at compile time against fixed slot numbers. It then starts the modules in a fixed order and
 * stops them at shutdown. Only one handle exists at a time, published through gHandle by
 * compare-exchange and cleared at the end of Shutdown. Exit hooks added while the runtime is up,
 * including those that free registries made through the registration slots, run late in Shutdown.
 * Bind and unbind notices are copied and passed to the single installed handler of each kind.
 */
#include "kor/src/core/kor_runtime.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>

#include "kor/src/kor_result.h"
#include "kor/src/name/broadcast_naming.h"
#include "kor/src/name/broadcast_transfer.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/qni_client.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/tool/korti.h"
#include "kor/src/transport/transport_register.h"
#include "kor/src/util/kor_log.h"

namespace {

// Auto-delete threads of the modules must be gone before what they use is freed; one
// that is still running after this long is logged and shutdown goes on.
constexpr uint32_t kThreadStopWaitMs = 30000;

// ---- Slot order. ----

struct SlotEntry {
  // The slot's name, as reported by KorrtSlotName and searched by KorrtSlotOf.
  const char* name;
  // The member's byte offset within Korrt.
  size_t offset;
};

// Each slot is one function pointer wide, and slot i sits at byte i * kSlotSize. For example, slot
// 2 (shutdownRuntime) is at byte 16 where a function pointer takes 8 bytes.
constexpr size_t kSlotSize = sizeof(void (*)());
// The registration sub-table is embedded in Korrt, so its four members are slots too, numbered on
// from this offset.
constexpr size_t kRegistration = offsetof(Korrt, registration);

// Listed in slot-number order; the asserts below fail the build if an entry and the struct
// disagree.
constexpr SlotEntry kSlots[] = {
    {"startServer", offsetof(Korrt, startServer)},
    {"addExitHook", offsetof(Korrt, addExitHook)},
    {"shutdownRuntime", offsetof(Korrt, shutdownRuntime)},
    {"registerClass", offsetof(Korrt, registerClass)},
    {"unregisterClass", offsetof(Korrt, unregisterClass)},
    {"getConfig", offsetof(Korrt, getConfig)},
    {"getConfigInt", offsetof(Korrt, getConfigInt)},
    {"getNetworkTypeCount", offsetof(Korrt, getNetworkTypeCount)},
    {"getNetworkType", offsetof(Korrt, getNetworkType)},
    {"setConfig", offsetof(Korrt, setConfig)},
    {"lookupName", offsetof(Korrt, lookupName)},
    {"bindName", offsetof(Korrt, bindName)},
    {"unbindName", offsetof(Korrt, unbindName)},
    {"checkAlive", offsetof(Korrt, checkAlive)},
    {"KorrtBroadcastSend", offsetof(Korrt, KorrtBroadcastSend)},
    {"setOnBindHandler", offsetof(Korrt, setOnBindHandler)},
    {"clearOnBindHandler", offsetof(Korrt, clearOnBindHandler)},
    {"setOnUnbindHandler", offsetof(Korrt, setOnUnbindHandler)},
    {"clearOnUnbindHandler", offsetof(Korrt, clearOnUnbindHandler)},
    {"setBroadcastErrorHandler", offsetof(Korrt, setBroadcastErrorHandler)},
    {"clearBroadcastErrorHandler", offsetof(Korrt, clearBroadcastErrorHandler)},
    {"isLocalObject", offsetof(Korrt, isLocalObject)},
    {"getNameList", offsetof(Korrt, getNameList)},
    {"freeNameList", offsetof(Korrt, freeNameList)},
    {"getNameListCount", offsetof(Korrt, getNameListCount)},
    {"getNameListItem", offsetof(Korrt, getNameListItem)},
    {"registerInterface", offsetof(Korrt, registerInterface)},
    {"unregisterInterface", offsetof(Korrt, unregisterInterface)},
    {"registerLocalObject", offsetof(Korrt, registerLocalObject)},
    {"unregisterLocalObject", offsetof(Korrt, unregisterLocalObject)},
    {"findLocalObject", offsetof(Korrt, findLocalObject)},
    {"getCommunicationError", offsetof(Korrt, getCommunicationError)},
    {"registerCpl", kRegistration + offsetof(KorrtRegistration, registerCpl)},
    {"registerBroadcastFactory",
     kRegistration + offsetof(KorrtRegistration, registerBroadcastFactory)},
    {"registerCipher", kRegistration + offsetof(KorrtRegistration, registerCipher)},
    {"registerDigest", kRegistration + offsetof(KorrtRegistration, registerDigest)},
};

// Constexpr so it can run inside static_assert. Every entry's offset must equal its index times
// the slot size, which rules out padding, gaps and reordering.
constexpr bool SlotsInOrder() {
  for (size_t i = 0; i < std::size(kSlots); ++i) {
    if (kSlots[i].offset != i * kSlotSize) return false;
  }
  return true;
}

// Programs and the transport registration reach the operations by slot: the table's
// members keep that order.
static_assert(std::size(kSlots) == KORRT_SLOT_COUNT);
static_assert(SlotsInOrder(), "Korrt members must stay in slot order");
// The size check rules out any member beyond the slots.
static_assert(sizeof(Korrt) == KORRT_SLOT_COUNT * kSlotSize);
// Pins the slot number at which the registration block starts.
static_assert(kRegistration == KORRT_REGISTRATION_SLOT * kSlotSize);

// ---- State. ----

// Start-up and shutdown run on one thread and never overlap calls through the handle;
// the handler words and the hook list are reached from other threads under their locks.
struct Runtime {
  // Guards onBind and onUnbind only. It is created by the first start step and destroyed in
  // Shutdown.
  KorMutex* handlerMutex = nullptr;
  KorBindHandler onBind = nullptr;
  KorBindHandler onUnbind = nullptr;
  // Registries whose exit hook this run has added.
  bool qniHooked = false;
  bool cipherHooked = false;
  bool digestHooked = false;
};

// Non-null from the compare-exchange in KorRuntimeCreate until the end of Shutdown; AddExitHook
// and Dispatch do nothing useful while it is null.
std::atomic<Korrt*> gHandle{nullptr};
Runtime gRuntime;

// Guards gExitHooks, which the first AddExitHook creates and RunExitHooks destroys.
std::mutex gHookMutex;
KorList* gExitHooks = nullptr;  // of HookEntry

// Allocated with KorMalloc, so KorListDestroyWithItems frees each entry with the list.
struct HookEntry {
  KorExitHook hook = nullptr;
};

// ---- Exit hooks. ----

int32_t AddExitHook(KorExitHook hook) {
  if (hook == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "addExitHook - hook=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(gHookMutex);
  // Hooks are accepted only while a handle is published. KorRuntimeCreate publishes it before the
  // start steps, so their registrations can add hooks.
  if (gHandle.load() == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "addExitHook - the runtime is not started");
    return KOR_ERR_STATE;
  }
  if (gExitHooks == nullptr) {
    gExitHooks = KorListCreate();
    if (gExitHooks == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "addExitHook - no memory for the hook list");
      return KOR_ERR_NO_MEMORY;
    }
  }
  auto* entry = static_cast<HookEntry*>(KorMalloc(nullptr, sizeof(HookEntry)));
  if (entry == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "addExitHook - no memory for the hook");
    return KOR_ERR_NO_MEMORY;
  }
  entry->hook = hook;
  // A negative KorListAdd result is passed on as the error after the entry is freed.
  const int32_t index = KorListAdd(gExitHooks, entry);
  if (index < 0) {
    KOR_LOG(KOR_LOG_ERROR, "addExitHook - KorListAdd()=%d", index);
    KorFree(entry);
    return index;
  }
  return KOR_OK;
}

// In the order added. Each hook runs outside the lock, since it may add another, which
// then runs too.
void RunExitHooks() {
  // Reads by index and takes the lock for each step, so a hook added by a running hook lands at
  // the end and runs in the same pass. The loop ends at the first index with no entry.
  for (int32_t i = 0;; ++i) {
    KorExitHook hook = nullptr;
    {
      std::lock_guard<std::mutex> lock(gHookMutex);
      const auto* entry = static_cast<const HookEntry*>(KorListGet(gExitHooks, i));
      if (entry == nullptr) break;
      hook = entry->hook;
    }
    hook();
  }
  std::lock_guard<std::mutex> lock(gHookMutex);
  // The list and its entries go together; after this, AddExitHook would start a fresh list.
  KorListDestroyWithItems(gExitHooks);
  gExitHooks = nullptr;
}

// The flag is set only when the hook really went in, so a failed add is retried on the next
// registration.
int32_t HookOnce(bool* hooked, KorExitHook hook) {
  if (*hooked) return KOR_OK;
  const int32_t result = AddExitHook(hook);
  if (result == KOR_OK) *hooked = true;
  return result;
}

// ---- Registration table: each registry, once made, is freed by an exit hook. ----

int32_t RegisterCplSlot(uint32_t networkType, const KorCpl* cpl) {
  // The registry's error wins, and only a successful registration adds the destroy hook. The CPL
  // and broadcast factory registries share one flag and one destroy hook.
  const int32_t result = registerCpl(networkType, cpl);
  return result != KOR_OK ? result : HookOnce(&gRuntime.qniHooked, KorQniRegistriesDestroy);
}

int32_t RegisterBroadcastFactorySlot(uint32_t networkType, KorBroadcastFactory factory) {
  const int32_t result = registerBroadcastFactory(networkType, factory);
  return result != KOR_OK ? result : HookOnce(&gRuntime.qniHooked, KorQniRegistriesDestroy);
}

int32_t RegisterCipherSlot(int32_t id, KorCipherFactory factory) {
  const int32_t result = registerCipher(id, factory);
  return result != KOR_OK ? result : HookOnce(&gRuntime.cipherHooked, KorCipherRegistryDestroy);
}

int32_t RegisterDigestSlot(int32_t id, KorDigestFactory factory) {
  const int32_t result = registerDigest(id, factory);
  return result != KOR_OK ? result : HookOnce(&gRuntime.digestHooked, KorDigestRegistryDestroy);
}

// ---- Bind and unbind handlers. ----

int32_t SetHandler(KorBindHandler* word, KorBindHandler handler, const char* missing,
                   const char* taken) {
  // The first handler wins. A second set, even with the same function, returns KOR_ERR_EXISTS and
  // keeps the installed one; clear first to replace it.
  if (handler == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s", missing);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (!KorMutexLock(gRuntime.handlerMutex)) {
    KOR_LOG(KOR_LOG_ERROR, "Mutex lock is Falied.");
    return KOR_ERR_STATE;
  }
  // Tested and stored under one hold of the lock, so two concurrent setters cannot both install.
  const bool installed = *word != nullptr;
  if (!installed) *word = handler;
  if (!KorMutexUnlock(gRuntime.handlerMutex)) {
    KOR_LOG(KOR_LOG_ERROR, "Mutex unlock is Falied.");
    return KOR_ERR_STATE;
  }
  if (installed) {
    KOR_LOG(KOR_LOG_ERROR, "%s", taken);
    return KOR_ERR_EXISTS;
  }
  return KOR_OK;
}

// Clearing a word that is already empty still succeeds.
int32_t ClearHandler(KorBindHandler* word) {
  if (!KorMutexLock(gRuntime.handlerMutex)) {
    KOR_LOG(KOR_LOG_ERROR, "Mutex lock is Falied.");
    return KOR_ERR_STATE;
  }
  *word = nullptr;
  if (!KorMutexUnlock(gRuntime.handlerMutex)) {
    KOR_LOG(KOR_LOG_ERROR, "Mutex unlock is Falied.");
    return KOR_ERR_STATE;
  }
  return KOR_OK;
}

int32_t SetOnBindHandler(KorBindHandler handler) {
  return SetHandler(&gRuntime.onBind, handler, "Failed to no function pointer.",
                    "On bind event handler is already exist.");
}

int32_t ClearOnBindHandler() { return ClearHandler(&gRuntime.onBind); }

int32_t SetOnUnbindHandler(KorBindHandler handler) {
  return SetHandler(&gRuntime.onUnbind, handler, "Failed to no function pointer",
                    "On Unbind event handler is already Exist.");
}

int32_t ClearOnUnbindHandler() { return ClearHandler(&gRuntime.onUnbind); }

// The network list holds network records and every other list holds name records; CopyNotice
// copies exactly that many bytes per item.
size_t NoticeRecordSize(int32_t list) {
  return list == KOR_BIND_NOTICE_NETWORKS ? sizeof(KorNetworkRecord) : sizeof(KorNameRecord);
}

// A notice whose lists all count zero is not delivered.
bool NoticeEmpty(const KorBindNotice* notice) {
  for (const KorList* list : notice->lists) {
    if (KorListCount(list) > 0) return false;
  }
  return true;
}

// Each list pointer is reset to null after its items are freed.
void FreeNotice(KorBindNotice* notice) {
  for (KorList*& list : notice->lists) {
    KorListDestroyWithItems(list);
    list = nullptr;
  }
}

// The handler never sees the caller's records: they may belong to the name table,
// which changes as soon as its lock is released.
bool CopyNotice(const KorBindNotice* notice, KorBindNotice* copy) {
  for (int32_t l = 0; l < KOR_BIND_NOTICE_LISTS; ++l) {
    const KorList* from = notice->lists[l];
    // The count is clamped to zero for the capacity in case it is negative; the inner loop then
    // copies nothing.
    copy->lists[l] = KorListCreateWithCapacity(std::max(KorListCount(from), 0));
    if (copy->lists[l] == nullptr) return false;
    for (int32_t i = 0; i < KorListCount(from); ++i) {
      const void* record = KorListGet(from, i);
      // Null entries are skipped, so the copy may hold fewer items than the original.
      if (record == nullptr) continue;
      void* item = KorMalloc(nullptr, NoticeRecordSize(l));
      // On failure the partial copy is left for the caller to free.
      if (item == nullptr) return false;
      std::memcpy(item, record, NoticeRecordSize(l));
      if (KorListAdd(copy->lists[l], item) < 0) {
        KorFree(item);
        return false;
      }
    }
  }
  return true;
}

// which selects onBind or onUnbind through a member pointer.
void Dispatch(KorBindHandler Runtime::*which, const KorBindNotice* notice) {
  if (notice == nullptr || NoticeEmpty(notice) || gHandle.load() == nullptr) return;
  if (!KorMutexLock(gRuntime.handlerMutex)) {
    KOR_LOG(KOR_LOG_ERROR, "Mutex lock is Falied.");
    return;
  }
  // The handler is read under the lock but called after the lock is released, so the handler lock
  // is not held while the handler runs.
  const KorBindHandler handler = gRuntime.*which;
  KorMutexUnlock(gRuntime.handlerMutex);
  if (handler == nullptr) return;
  KorBindNotice copy;
  if (CopyNotice(notice, &copy)) {
    // The copy is freed right after the handler returns, so the handler must not keep pointers
    // into it.
    handler(&copy);
  } else {
    KOR_LOG(KOR_LOG_ERROR, "Bind notice dropped: no memory for its copy.");
  }
  FreeNotice(&copy);
}

// ---- Slots served by other modules. ----

int32_t StartServerSlot(uint8_t wait) { return KorServerStart(wait); }

// -16 while the broadcast transfer is off.
int32_t SetBroadcastErrorHandlerSlot(KorBroadcastErrorHandler handler) {
  return KorBroadcastSetErrorHandler(handler);
}

int32_t ClearBroadcastErrorHandlerSlot() { return KorBroadcastClearErrorHandler(); }

int32_t RegisterInterfaceSlot(const char* objectName, const KorMethod* method) {
  return KorInterfaceRegister(objectName, method);
}

int32_t UnregisterInterfaceSlot(const char* objectName, const KorMethod* method) {
  return KorInterfaceUnregister(objectName, method);
}

int32_t GetCommunicationErrorSlot(uint8_t networkType, const char* parameter,
                                  KorConnectionError* out) {
  return KorServerGetCommunicationError(networkType, parameter, out);
}

// ---- What the class loader asks of the name table. ----

// Local table only: KorNew must not wait for a LAN look-up.
const char* ClassOfObject(void* /*context*/, const char* objectName) {
  // thread_local keeps the returned pointer valid after the record is freed, until the next call
  // on the same thread.
  thread_local std::string className;
  auto* record = static_cast<KorNameRecord*>(KorNameGetRecord(KOR_NAMETYPE_CLASS, objectName));
  if (record == nullptr) return nullptr;
  className = record->value;
  KorFree(record);
  return className.c_str();
}

bool IsLocalName(void* /*context*/, const char* objectName) {
  return isLocalObject(objectName);
}

void ForEachLocalOfClass(void* /*context*/, const char* className,
                         void (*visit)(void* arg, const char* objectName), void* arg) {
  // Only names that isLocalObject accepts are visited. The list is released after the walk, so
  // visit must not keep objectName.
  KorList* names = KorNameObjectsOfClass(className);
  for (int32_t i = 0; i < KorListCount(names); ++i) {
    const auto* name = static_cast<const char*>(KorListGet(names, i));
    if (isLocalObject(name)) visit(arg, name);
  }
  freeNameList(names);
}

// ---- Start-up and shutdown. ----

void Shutdown();

// Assigns every slot by member before any module starts; the order checks above are what tie these
// members to slot numbers.
void FillSlots(Korrt* handle) {
  handle->startServer = StartServerSlot;
  handle->addExitHook = AddExitHook;
  handle->shutdownRuntime = Shutdown;
  handle->registerClass = registerClass;
  handle->unregisterClass = unregisterClass;
  handle->getConfig = KorConfigGet;
  handle->getConfigInt = KorConfigGetInt;
  handle->getNetworkTypeCount = KorConfigGetNetworkTypeCount;
  handle->getNetworkType = KorConfigGetNetworkType;
  handle->setConfig = KorConfigSet;
  handle->lookupName = lookupName;
  handle->bindName = bindName;
  handle->unbindName = unbindName;
  handle->checkAlive = checkAlive;
  handle->KorrtBroadcastSend = KorrtBroadcastSend;
  handle->setOnBindHandler = SetOnBindHandler;
  handle->clearOnBindHandler = ClearOnBindHandler;
  handle->setOnUnbindHandler = SetOnUnbindHandler;
  handle->clearOnUnbindHandler = ClearOnUnbindHandler;
  handle->setBroadcastErrorHandler = SetBroadcastErrorHandlerSlot;
  handle->clearBroadcastErrorHandler = ClearBroadcastErrorHandlerSlot;
  handle->isLocalObject = isLocalObject;
  handle->getNameList = getNameList;
  handle->freeNameList = freeNameList;
  handle->getNameListCount = getNameListCount;
  handle->getNameListItem = getNameListItem;
  handle->registerInterface = RegisterInterfaceSlot;
  handle->unregisterInterface = UnregisterInterfaceSlot;
  handle->registerLocalObject = registerLocalObject;
  handle->unregisterLocalObject = unregisterLocalObject;
  handle->findLocalObject = findLocalObject;
  handle->getCommunicationError = GetCommunicationErrorSlot;
  handle->registration.registerCpl = RegisterCplSlot;
  handle->registration.registerBroadcastFactory = RegisterBroadcastFactorySlot;
  handle->registration.registerCipher = RegisterCipherSlot;
  handle->registration.registerDigest = RegisterDigestSlot;
}

int32_t StartHandlerMutex(Korrt* /*handle*/, const KorStartRecord* /*start*/) {
  gRuntime.handlerMutex = KorMutexCreate();
  if (gRuntime.handlerMutex != nullptr) return KOR_OK;
  KOR_LOG(KOR_LOG_ERROR, "Failed to initialize broadcast callback handler mutex.");
  return KOR_ERR_NO_MEMORY;
}

int32_t StartRandom(Korrt* /*handle*/, const KorStartRecord* /*start*/) {
  return KorRandomInit();
}

int32_t StartLog(Korrt* /*handle*/, const KorStartRecord* /*start*/) { return KorLogStart(); }

int32_t StartConfig(Korrt* /*handle*/, const KorStartRecord* start) {
  return KorConfigLoad(start != nullptr ? start->configPath : nullptr);
}

// Registers through the handle's registration slots, so FillSlots must have run first. The key
// provider is installed only when registration succeeds.
int32_t StartTransport(Korrt* handle, const KorStartRecord* /*start*/) {
  const int32_t result = KorTransportRegister(&handle->registration);
  if (result == KOR_OK) KorSessionCipherInstallKeyProvider();
  return result;
}

int32_t StartKeys(Korrt* /*handle*/, const KorStartRecord* start) {
  // The folder is set before the key manager starts; without a start record it is null.
  KorKeyManagerSetFolder(start != nullptr ? start->folder : nullptr);
  return KorKeyManagerStart();
}

int32_t StartQni(Korrt* /*handle*/, const KorStartRecord* /*start*/) {
  const int32_t result = KorQniStart();
  // The client hooks are installed only after QNI itself has started.
  if (result == KOR_OK) QniClientInstall();
  return result;
}

// Without broadcast sockets nothing can be announced or looked up on the LAN, so a
// configuration that asks for it cannot be served (-27 when no network has a factory).
int32_t StartBroadcast(Korrt* /*handle*/, const KorStartRecord* start) {
  KorBroadcastTransferSetFolder(start != nullptr ? start->folder : nullptr);
  return KorBroadcastStart();
}

int32_t StartNames(Korrt* /*handle*/, const KorStartRecord* start) {
  return KorNameResolverStart(start != nullptr ? start->folder : nullptr);
}

// Gives the class loader callbacks that consult only the local name table.
int32_t StartClasses(Korrt* /*handle*/, const KorStartRecord* /*start*/) {
  KorNameSource source;
  source.classOf = ClassOfObject;
  source.isLocalObject = IsLocalName;
  source.forEachLocalOfClass = ForEachLocalOfClass;
  KorClassLoaderSetNameSource(&source);
  return KorClassLoaderStart();
}

int32_t StartTools(Korrt* handle, const KorStartRecord* /*start*/) { return KortiStart(handle); }

struct StartStep {
  int32_t (*run)(Korrt* handle, const KorStartRecord* start);
  const char* failure;  // logged with the code; null when the step logs its own
  // Marks the one step whose KOR_ERR_NO_KEY lets start-up go on.
  bool noKeyTolerated;
};

// Runs top to bottom and stops at the first failure, leaving later steps unrun; Shutdown then
// undoes whatever did start.
constexpr StartStep kStartSteps[] = {
    {StartHandlerMutex, nullptr, false},
    {StartRandom, "Failed to initialize random source.", false},
    {StartLog, "Failed to initialize log.", false},
    {StartConfig, "Failed to initialize config.", false},
    {StartTransport, "Failed to initialize transport.", false},
    {StartKeys, "Failed to initialize key config.", true},
    {StartQni, "Failed to initialize QNI.", false},
    {StartBroadcast, "Failed to startup broadcast.", false},
    {StartNames, "Failed to initialize name resolver.", false},
    {StartClasses, "Failed to initialize class loader.", false},
    {StartTools, "Failed to initialize Korti.", false},
};

// 0, -75 (the key configuration is unusable; everything else started), or the code of
// the failing step.
int32_t Initialize(Korrt* handle, const KorStartRecord* start) {
  bool noKey = false;
  for (const StartStep& step : kStartSteps) {
    const int32_t result = step.run(handle, start);
    // KOR_ERR_NO_KEY from the key step is remembered and start-up continues; from any other step
    // it is negative and ends start-up.
    if (result == KOR_ERR_NO_KEY && step.noKeyTolerated) {
      noKey = true;
    } else if (result < 0) {
      // A step with a null message logs its own failure.
      if (step.failure != nullptr) KOR_LOG(KOR_LOG_ERROR, "%s %d", step.failure, result);
      return result;
    }
  }
  return noKey ? KOR_ERR_NO_KEY : KOR_OK;
}

void WaitForThreads() {
  if (KorThreadWaitAutoDeleted(kThreadStopWaitMs) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Shutdown: %u middleware threads still running.",
            KorThreadAutoDeleteCount());
  }
}

// Every step tolerates a module that never started, so a failed start-up ends here too.
void Shutdown() {
  // A call while no runtime is up returns at once, so a second Shutdown does nothing.
  Korrt* handle = gHandle.load();
  if (handle == nullptr) return;
  // Listeners, connections and sessions first: no agent may run into a stopped module.
  KorServerStop();
  KortiStop();
  // The resolver first: its stop takes its handler off the processing thread.
  KorNameResolverStop();
  KorBroadcastStop();
  KorQniStop();
  WaitForThreads();
  // Runs after WaitForThreads, so no auto-delete thread that ran out its wait is still running
  // unlogged when the class loader and the modules after it are torn down.
  KorClassLoaderStop();
  KorClassLoaderSetNameSource(nullptr);
  KorInterfaceClear();
  KorKeyManagerStop();
  KorCipherSetKeyProvider(nullptr);
  KorConfigFree();
  // Exit hooks run after the modules have stopped and the config is freed, but before logging
  // stops, so hooks can still log. The registry destroy hooks added by the registration slots run
  // here.
  RunExitHooks();
  KorClassLoaderSetExitHookAdder(nullptr);
  KorLogStop();
  KorMutexDestroy(gRuntime.handlerMutex);
  // Resets the handler words and the hooked flags, so a later KorRuntimeCreate starts clean.
  gRuntime = Runtime{};
  // The handle is unpublished before it is deleted.
  gHandle.store(nullptr);
  delete handle;
}

}  // namespace

// Maps a slot number to its name; a number out of range gives null.
const char* KorrtSlotName(int32_t slot) {
  if (slot < 0 || slot >= KORRT_SLOT_COUNT) return nullptr;
  return kSlots[slot].name;
}

// Linear search over the names; null or unknown names give -1. For example, "bindName" gives 11.
int32_t KorrtSlotOf(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t slot = 0; slot < KORRT_SLOT_COUNT; ++slot) {
    if (std::strcmp(kSlots[slot].name, name) == 0) return slot;
  }
  return -1;
}

int32_t KorRuntimeCreate(const KorStartRecord* start, Korrt** out) {
  // A quick refusal; the compare-exchange below is what keeps two concurrent creators from both
  // succeeding.
  if (gHandle.load() != nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorRuntimeCreate: the runtime is already started (%d).",
            KOR_ERR_STATE);
    return KOR_ERR_STATE;
  }
  auto* handle = new (std::nothrow) Korrt;
  if (handle == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorRuntimeCreate: no memory for the handle.");
    return KOR_ERR_NO_MEMORY;
  }
  FillSlots(handle);
  Korrt* none = nullptr;
  // Published before Initialize so that AddExitHook, reached from the registration slots and the
  // class loader, accepts hooks during start-up.
  if (!gHandle.compare_exchange_strong(none, handle)) {
    delete handle;
    KOR_LOG(KOR_LOG_ERROR, "KorRuntimeCreate: the runtime is already started (%d).",
            KOR_ERR_STATE);
    return KOR_ERR_STATE;
  }
  // Reset only after winning the exchange, so a losing creator never touches a running runtime's
  // state.
  gRuntime = Runtime{};
  // The class loader adds its exit hooks through AddExitHook; Shutdown clears this again.
  KorClassLoaderSetExitHookAdder(AddExitHook);
  const int32_t result = Initialize(handle, start);
  // Any other failure tears down through Shutdown, which also unpublishes and deletes the handle,
  // so *out is left unset. KOR_ERR_NO_KEY still hands out the handle and is returned as is.
  if (result < 0 && result != KOR_ERR_NO_KEY) {
    Shutdown();
    return result;
  }
  if (out != nullptr) *out = handle;
  return result;
}

// Null while no runtime is up.
Korrt* KorRuntimeGetHandle() { return gHandle.load(); }

void KorRuntimeDispatchBind(const KorBindNotice* notice) {
  // The caller's records are copied by Dispatch, so the caller keeps ownership of them.
  Dispatch(&Runtime::onBind, notice);
}

void KorRuntimeDispatchUnbind(const KorBindNotice* notice) {
  Dispatch(&Runtime::onUnbind, notice);
}
