/*
 * Exposes a server class on the Kor object system whose ten methods run either in-process or
 * across the wire, all dispatching to one implementation table bound at run time. For each method,
 * a Stub calls the bound function directly when the object is local, or marshals the arguments
 * through ZCommRemoteCall. A Call wraps its Stub in ZCommCallWithRetry. On the serving side, a
 * Skeleton unpacks the request, checks the client name and any requested buffer sizes, calls the
 * bound function and replies. The KorMethod records tie each method name to its Skeleton and wire
 * types, and kMethods lists them for registration under an object name. When nothing is bound,
 * local calls return ZCOMM_OK and served requests reply ZCOMM_OK with zeroed outputs, except for
 * the empty-name rule of SetOperationEvent.
 */
#include "remote/classes/server/zcomm_server_class.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/log.h"
#include "kor/src/kor_result.h"
#include "kor/src/quillnet/qni_server.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/format/zcomm_result.h"

namespace {

// The single implementation table shared by every object of this class; null means unbound. It is
// atomic so a binding stored on one thread is seen whole by calls on another. Only the pointer is
// kept, so the table must stay alive while it is bound.
std::atomic<const ZCommServerImplementation*> gImplementation{nullptr};

// Loaded anew on every Stub and Skeleton entry, so a rebinding takes effect on the next call,
// including a retried one.
const ZCommServerImplementation* Bound() { return gImplementation.load(); }

// Wire types of every method, in order; each out list ends with the method result.
const KorTypeId kStartIn[] = {KOR_TYPE_STRING, KOR_TYPE_STRING, KOR_TYPE_BINARY, KOR_TYPE_BINARY,
                              KOR_TYPE_UINT32, KOR_TYPE_UINT32, nullptr};
// Each out list's order must match the out[] array of its Stub and the reply[] array of its
// Skeleton: here two binaries, srvError, then the method result. Every list ends with nullptr.
const KorTypeId kStartOut[] = {KOR_TYPE_BINARY, KOR_TYPE_BINARY, KOR_TYPE_INT32, KOR_TYPE_INT32,
                               nullptr};
// Used by every method whose only input is clientName: CheckConnectedStatus, GetOperationStatus
// and the two NameStub methods.
const KorTypeId kNameIn[] = {KOR_TYPE_STRING, nullptr};
// The connected flag followed by the method result.
const KorTypeId kConnectedOut[] = {KOR_TYPE_BOOL, KOR_TYPE_INT32, nullptr};
// srvError followed by the method result, for the four methods that return nothing else.
const KorTypeId kErrorOut[] = {KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};
// clientName then clientNetworkParam, in the order CompleteInitialData sends and unpacks them.
const KorTypeId kNameParamIn[] = {KOR_TYPE_STRING, KOR_TYPE_STRING, nullptr};
// clientName, message, param1, param2, matching the in[] and args[] order of SetOperationEvent.
const KorTypeId kEventIn[] = {KOR_TYPE_STRING, KOR_TYPE_UINT32, KOR_TYPE_UINT32, KOR_TYPE_UINT32,
                              nullptr};
// operationStatus travels as one byte, ahead of srvError and the result.
const KorTypeId kStatusOut[] = {KOR_TYPE_UINT8, KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};
// The requested status also travels as one byte after the client name.
const KorTypeId kRequestStatusIn[] = {KOR_TYPE_STRING, KOR_TYPE_UINT8, nullptr};
// granted is sent as a bool, then srvError and the result.
const KorTypeId kGrantedOut[] = {KOR_TYPE_BOOL, KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};
// Only the capacity of the caller's buffer is sent; the data itself comes back in kBinaryOut.
const KorTypeId kCapacityIn[] = {KOR_TYPE_UINT32, nullptr};
// The returned binary, srvError, then the result; shared by GetNetworkParam and GetGenConfData.
const KorTypeId kBinaryOut[] = {KOR_TYPE_BINARY, KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};

// Gives back value when it is non-null, otherwise the caller's own scratch. Bound functions and
// KorDest entries therefore never receive a null out pointer. Whatever lands in scratch is dropped
// when the Stub returns.
template <typename T>
T* Or(T* value, T& scratch) {
  return value != nullptr ? value : &scratch;
}

// The capacity announced to the server for an out binary; a null binary announces 0. Example: a
// caller buffer whose size is 256 sends 256, and the Skeleton, if 256 is within
// ZCOMM_PEER_BINARY_MAX, calls Make(256).
uint32_t Capacity(const KorBinary* binary) { return binary != nullptr ? binary->size : 0; }

// The values a bound implementation would act on, checked before anything is allocated:
// the peer's name, and out binaries no larger than the cap.
int32_t RefusedName(const char* function, const char* name) {
  // Validity is decided entirely by ZCommPeerNameValid; an accepted name returns without logging.
  if (ZCommPeerNameValid(name)) return ZCOMM_OK;
  // Only the length is logged, never the name. strnlen stops at ZCOMM_PEER_NAME_MAX + 1, so any
  // longer name is logged as that value, and a null name is logged as 0.
  LOG_WARNING("ZCOMM", "%s: clientName refused, length=%zu", function,
              name != nullptr ? strnlen(name, ZCOMM_PEER_NAME_MAX + 1) : size_t{0});
  // Callers can tell this refusal apart from a capacity refusal, which returns
  // KOR_ERR_INVALID_ARGUMENT instead.
  return ZCOMM_ERR_ARGUMENT;
}

int32_t RefusedCapacity(const char* function, uint32_t capacity) {
  // A capacity equal to the cap is accepted. Example: ZCOMM_PEER_BINARY_MAX passes, while
  // ZCOMM_PEER_BINARY_MAX + 1 is logged and refused.
  if (capacity <= ZCOMM_PEER_BINARY_MAX) return ZCOMM_OK;
  LOG_WARNING("ZCOMM", "%s: capacity=%u above %u", function, capacity, ZCOMM_PEER_BINARY_MAX);
  return KOR_ERR_INVALID_ARGUMENT;
}

// Null and "" both count as empty; only SetOperationEvent uses this test.
bool EmptyName(const char* name) { return name == nullptr || name[0] == '\0'; }

}  // namespace

// Each record holds the registered method name, the Skeleton that serves it, its in and out wire
// types, and its kind. The Stubs pass the record's address to ZCommRemoteCall, and kMethods lists
// the same records.
const KorMethod ZCommServerNoticeStartRemoteAccessMethod{
    "NoticeStartRemoteAccess", ZCommServer_NoticeStartRemoteAccess_Skeleton, kStartIn, kStartOut,
    KOR_METHOD_ORDINARY};
const KorMethod ZCommServerCheckConnectedStatusMethod{"CheckConnectedStatus",
                                                      ZCommServer_CheckConnectedStatus_Skeleton,
                                                      kNameIn, kConnectedOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommServerNoticeEndRemoteAccessMethod{"NoticeEndRemoteAccess",
                                                       ZCommServer_NoticeEndRemoteAccess_Skeleton,
                                                       kNameIn, kErrorOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommServerCompleteInitialDataMethod{"CompleteInitialData",
                                                     ZCommServer_CompleteInitialData_Skeleton,
                                                     kNameParamIn, kErrorOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommServerRequestCurrentGuiObjectDataMethod{
    "RequestCurrentGuiObjectData", ZCommServer_RequestCurrentGuiObjectData_Skeleton, kNameIn,
    kErrorOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommServerSetOperationEventMethod{"SetOperationEvent",
                                                   ZCommServer_SetOperationEvent_Skeleton, kEventIn,
                                                   kErrorOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommServerGetOperationStatusMethod{"GetOperationStatus",
                                                    ZCommServer_GetOperationStatus_Skeleton,
                                                    kNameIn, kStatusOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommServerRequestOperationStatusMethod{
    "RequestOperationStatus", ZCommServer_RequestOperationStatus_Skeleton, kRequestStatusIn,
    kGrantedOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommServerGetNetworkParamMethod{"GetNetworkParam",
                                                 ZCommServer_GetNetworkParam_Skeleton, kCapacityIn,
                                                 kBinaryOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommServerGetGenConfDataMethod{"GetGenConfData",
                                                ZCommServer_GetGenConfData_Skeleton, kCapacityIn,
                                                kBinaryOut, KOR_METHOD_ORDINARY};

namespace {

// Fixes the order in which AddMethods registers, RemoveMethods unregisters, and ZCommServerMethods
// exposes the ten records, each exactly once.
const KorMethod* const kMethods[] = {
    &ZCommServerNoticeStartRemoteAccessMethod,
    &ZCommServerCheckConnectedStatusMethod,
    &ZCommServerNoticeEndRemoteAccessMethod,
    &ZCommServerCompleteInitialDataMethod,
    &ZCommServerRequestCurrentGuiObjectDataMethod,
    &ZCommServerSetOperationEventMethod,
    &ZCommServerGetOperationStatusMethod,
    &ZCommServerRequestOperationStatusMethod,
    &ZCommServerGetNetworkParamMethod,
    &ZCommServerGetGenConfDataMethod,
};

}  // namespace

// A view over the static array, so it stays valid for the life of the program.
std::span<const KorMethod* const> ZCommServerMethods() { return kMethods; }

// Passing nullptr unbinds, which sends later calls to their defaults. A call that has already
// loaded the old pointer finishes with it.
void ZCommServerBindImplementation(const ZCommServerImplementation* implementation) {
  gImplementation.store(implementation);
}

// ---- Class. ----

KorClass* ZCommServerClass() {
  // Built once, on the first call. Every class hook below hands this same record to Kor, and
  // ZCommServer_Destruct chains to the destruct of KorObjectClass(), which is given in the last
  // field.
  static KorClass record{
      ZCOMM_SERVER_CLASS_NAME, KOR_CLASS_STATIC,          nullptr,
      ZCommServer_ClassInit,   ZCommServer_ClassFini,     ZCommServer_ClassTryLock,
      ZCommServer_ClassUnlock, ZCommServer_ClassIsLocked, ZCommServer_Construct,
      ZCommServer_Destruct,    KorObjectClass()};
  return &record;
}

// These five hooks forward to Kor with the one static record, so init, fini and locking all act on
// the same class instance.
int32_t ZCommServer_ClassInit() { return KorClassInitialize(ZCommServerClass()); }
void ZCommServer_ClassFini() { KorClassFinalize(ZCommServerClass()); }
int32_t ZCommServer_ClassTryLock() { return KorClassLock(ZCommServerClass()); }
int32_t ZCommServer_ClassUnlock() { return KorClassUnlock(ZCommServerClass()); }
uint8_t ZCommServer_ClassIsLocked() { return KorClassIsLocked(ZCommServerClass()); }

// The constructor arguments are ignored; only klass and name reach ZCommServer. Allocation failure
// yields nullptr instead of an exception.
KorObject* ZCommServer_Construct(const KorClass* klass, const char* name,
                                 std::span<const KorValue> /*arguments*/) {
  auto* object = new (std::nothrow) ZCommServer(klass, name);
  if (object == nullptr) return nullptr;
  // A record that does not lead here would give an object without our slots.
  if (!KorIsKindOf(object, ZCommServerClass())) {
    delete object;
    return nullptr;
  }
  return object;
}

void ZCommServer_Destruct(KorObject* object) {
  // Adds no teardown of its own: only the parent class's destruct runs, and if the parent has
  // none, nothing happens.
  const KorClass* parent = KorObjectClass();
  if (parent->destruct != nullptr) parent->destruct(object);
}

int32_t ZCommServer_AddMethods(KorObject* object, const char* objectName) {
  // Only a null object is refused. Registration is keyed by objectName, not by the object pointer.
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // Registers every record of kMethods, in array order, under the given name, then reports KOR_OK.
  for (const KorMethod* method : kMethods) KorInterfaceRegister(objectName, method);
  return KOR_OK;
}

int32_t ZCommServer_RemoveMethods(KorObject* object, const char* objectName) {
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // Unregisters the same records under the same name, in the same order.
  for (const KorMethod* method : kMethods) KorInterfaceUnregister(objectName, method);
  return KOR_OK;
}

// ---- NoticeStartRemoteAccess. ----

int32_t ZCommServer_NoticeStartRemoteAccess_Stub(KorObject* object, const char* clientName,
                                                 const char* clientNetworkParam,
                                                 const KorBinary* productVer,
                                                 const KorBinary* dataVer,
                                                 KorBinary* serverProductVer,
                                                 KorBinary* serverDataVer, int32_t* srvError) {
  // A refusal from ZCommCheckCaller returns before any out value is touched.
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  // Scratch holds whatever outputs the caller passed as null, so both paths can always write all
  // three.
  KorBinary productScratch, dataScratch;
  int32_t errorScratch = 0;
  KorBinary* productOut = Or(serverProductVer, productScratch);
  KorBinary* dataOut = Or(serverDataVer, dataScratch);
  int32_t* error = Or(srvError, errorScratch);
  // A local object calls the bound function directly, without the name and capacity checks that
  // the Skeleton applies to served requests.
  if (object->isLocal()) {
    const ZCommServerImplementation* implementation = Bound();
    if (implementation == nullptr || implementation->NoticeStartRemoteAccess == nullptr) {
      // With no function bound, the caller's outputs are left as they were.
      return ZCOMM_OK;
    }
    return implementation->NoticeStartRemoteAccess(clientName, productVer, dataVer, productOut,
                                                   dataOut, error);
  }
  // Sent in place of a null productVer or dataVer, so the in list always holds the six values that
  // kStartIn declares.
  const KorBinary empty;
  // The last two values come from the caller's own out buffers, with 0 for a null buffer, and tell
  // the server how much room each reply binary may take.
  const KorValue in[] = {KorValue::String(clientName),
                         KorValue::String(clientNetworkParam),
                         KorValue::Binary(productVer != nullptr ? productVer : &empty),
                         KorValue::Binary(dataVer != nullptr ? dataVer : &empty),
                         KorValue::UInt32(Capacity(serverProductVer)),
                         KorValue::UInt32(Capacity(serverDataVer))};
  // Filled from the last out slot with the method result. The same address is also given to
  // ZCommRemoteCall.
  int32_t result = 0;
  const KorDest out[] = {KorDest::Binary(productOut), KorDest::Binary(dataOut),
                         KorDest::Int32(error), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, &ZCommServerNoticeStartRemoteAccessMethod, in, out, &result);
}

int32_t ZCommServer_NoticeStartRemoteAccess_Call(KorObject* object, const char* clientName,
                                                 const char* clientNetworkParam,
                                                 const KorBinary* productVer,
                                                 const KorBinary* dataVer,
                                                 KorBinary* serverProductVer,
                                                 KorBinary* serverDataVer, int32_t* srvError) {
  // The lambda captures every argument by reference, so each time ZCommCallWithRetry runs it, the
  // whole Stub repeats: the caller check, the binding lookup, and the local-or-remote choice.
  return ZCommCallWithRetry(object, [&] {
    return ZCommServer_NoticeStartRemoteAccess_Stub(object, clientName, clientNetworkParam,
                                                    productVer, dataVer, serverProductVer,
                                                    serverDataVer, srvError);
  });
}

int32_t ZCommServer_NoticeStartRemoteAccess_Skeleton(KorObject* object, KorRequest* request) {
  // Any refusal here returns without sending a reply.
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  const char* clientName = nullptr;
  const char* clientNetworkParam = nullptr;
  KorBinary productVer, dataVer;
  uint32_t productCapacity = 0;
  uint32_t dataCapacity = 0;
  const KorDest args[] = {KorDest::String(&clientName),      KorDest::String(&clientNetworkParam),
                          KorDest::Binary(&productVer),      KorDest::Binary(&dataVer),
                          KorDest::UInt32(&productCapacity), KorDest::UInt32(&dataCapacity)};
  // Only a negative code aborts, and it does so without a reply; zero or positive counts as
  // unpacked.
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  ZCommOutBinary serverProductVer, serverDataVer;
  int32_t srvError = 0;
  // Stays ZCOMM_OK when nothing is bound, so the client gets success with srvError 0 and unmade
  // out binaries.
  int32_t result = ZCOMM_OK;
  const ZCommServerImplementation* implementation = Bound();
  if (implementation != nullptr && implementation->NoticeStartRemoteAccess != nullptr) {
    constexpr char kFunction[] = "ZCommServer_NoticeStartRemoteAccess_Skeleton";
    // The checks run in order and stop at the first refusal. Example: a valid name with
    // productCapacity above ZCOMM_PEER_BINARY_MAX gives KOR_ERR_INVALID_ARGUMENT; dataCapacity is
    // never checked and nothing is allocated.
    result = RefusedName(kFunction, clientName);
    if (result == ZCOMM_OK) result = RefusedCapacity(kFunction, productCapacity);
    if (result == ZCOMM_OK) result = RefusedCapacity(kFunction, dataCapacity);
    if (result == ZCOMM_OK) {
      // Allocation happens only after all three checks pass. A failed Make returns
      // KOR_ERR_NO_MEMORY without sending any reply.
      if (!serverProductVer.Make(productCapacity) || !serverDataVer.Make(dataCapacity)) {
        return KOR_ERR_NO_MEMORY;
      }
      result = implementation->NoticeStartRemoteAccess(clientName, &productVer, &dataVer,
                                                       serverProductVer.binary(),
                                                       serverDataVer.binary(), &srvError);
    }
  }
  // Follows kStartOut. The method result goes in the data, while this function returns whatever
  // ZCommReply reports.
  const KorValue reply[] = {KorValue::Binary(serverProductVer.binary()),
                            KorValue::Binary(serverDataVer.binary()), KorValue::Int32(srvError),
                            KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- CheckConnectedStatus. ----

int32_t ZCommServer_CheckConnectedStatus_Stub(KorObject* object, const char* clientName,
                                              uint8_t* connected) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  uint8_t connectedScratch = 0;
  // Lets the bound function and the Bool decode always write somewhere, even when the caller
  // passed no flag.
  uint8_t* flag = Or(connected, connectedScratch);
  if (object->isLocal()) {
    const ZCommServerImplementation* implementation = Bound();
    if (implementation == nullptr || implementation->CheckConnectedStatus == nullptr) {
      // The caller's connected value is left unchanged when nothing is bound.
      return ZCOMM_OK;
    }
    return implementation->CheckConnectedStatus(clientName, flag);
  }
  const KorValue in[] = {KorValue::String(clientName)};
  int32_t result = 0;
  // The wire bool is decoded into the one-byte flag, then the result.
  const KorDest out[] = {KorDest::Bool(flag), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, &ZCommServerCheckConnectedStatusMethod, in, out, &result);
}

int32_t ZCommServer_CheckConnectedStatus_Call(KorObject* object, const char* clientName,
                                              uint8_t* connected) {
  return ZCommCallWithRetry(
      object, [&] { return ZCommServer_CheckConnectedStatus_Stub(object, clientName, connected); });
}

int32_t ZCommServer_CheckConnectedStatus_Skeleton(KorObject* object, KorRequest* request) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  const char* clientName = nullptr;
  const KorDest args[] = {KorDest::String(&clientName)};
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  uint8_t connected = 0;
  int32_t result = ZCOMM_OK;
  const ZCommServerImplementation* implementation = Bound();
  if (implementation != nullptr && implementation->CheckConnectedStatus != nullptr) {
    // If the name is refused, connected stays 0 and the refusal code becomes the replied result.
    result = RefusedName("ZCommServer_CheckConnectedStatus_Skeleton", clientName);
    if (result == ZCOMM_OK) result = implementation->CheckConnectedStatus(clientName, &connected);
  }
  const KorValue reply[] = {KorValue::Bool(connected), KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- The three methods of a client name and srvError. ----

namespace {

using NameMethod = int32_t (*)(const char* clientName, int32_t* srvError);

// The shared Stub of NoticeEndRemoteAccess and RequestCurrentGuiObjectData. local is the bound
// function the wrapper fetched, with null meaning unbound, and method picks the remote record.
int32_t NameStub(KorObject* object, const KorMethod* method, NameMethod local,
                 const char* clientName, int32_t* srvError) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  int32_t errorScratch = 0;
  int32_t* error = Or(srvError, errorScratch);
  // A local call skips the name check. A null local gives ZCOMM_OK and leaves srvError untouched.
  if (object->isLocal()) return local != nullptr ? local(clientName, error) : ZCOMM_OK;
  const KorValue in[] = {KorValue::String(clientName)};
  int32_t result = 0;
  const KorDest out[] = {KorDest::Int32(error), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, method, in, out, &result);
}

// The shared Skeleton. With local null it replies ZCOMM_OK and srvError 0. Otherwise the name is
// checked first, and function serves only as the label in the refusal log.
int32_t NameSkeleton(KorObject* object, KorRequest* request, NameMethod local,
                     const char* function) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  const char* clientName = nullptr;
  const KorDest args[] = {KorDest::String(&clientName)};
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  int32_t srvError = 0;
  int32_t result = ZCOMM_OK;
  if (local != nullptr) {
    result = RefusedName(function, clientName);
    if (result == ZCOMM_OK) result = local(clientName, &srvError);
  }
  const KorValue reply[] = {KorValue::Int32(srvError), KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// Each lookup reads the binding at the moment it is called. A null table and an unset entry both
// give null.
NameMethod BoundNoticeEnd() {
  const ZCommServerImplementation* implementation = Bound();
  return implementation != nullptr ? implementation->NoticeEndRemoteAccess : nullptr;
}

NameMethod BoundRequestCurrent() {
  const ZCommServerImplementation* implementation = Bound();
  return implementation != nullptr ? implementation->RequestCurrentGuiObjectData : nullptr;
}

}  // namespace

int32_t ZCommServer_NoticeEndRemoteAccess_Stub(KorObject* object, const char* clientName,
                                               int32_t* srvError) {
  // BoundNoticeEnd() is evaluated on every Stub entry, so a retry through the Call picks up any
  // new binding.
  return NameStub(object, &ZCommServerNoticeEndRemoteAccessMethod, BoundNoticeEnd(), clientName,
                  srvError);
}

int32_t ZCommServer_NoticeEndRemoteAccess_Call(KorObject* object, const char* clientName,
                                               int32_t* srvError) {
  return ZCommCallWithRetry(
      object, [&] { return ZCommServer_NoticeEndRemoteAccess_Stub(object, clientName, srvError); });
}

int32_t ZCommServer_NoticeEndRemoteAccess_Skeleton(KorObject* object, KorRequest* request) {
  // The binding is read when the request is served, not when the method was registered.
  return NameSkeleton(object, request, BoundNoticeEnd(),
                      "ZCommServer_NoticeEndRemoteAccess_Skeleton");
}

int32_t ZCommServer_RequestCurrentGuiObjectData_Stub(KorObject* object, const char* clientName,
                                                     int32_t* srvError) {
  // Same pattern as NoticeEndRemoteAccess, with its own record and bound entry.
  return NameStub(object, &ZCommServerRequestCurrentGuiObjectDataMethod, BoundRequestCurrent(),
                  clientName, srvError);
}

int32_t ZCommServer_RequestCurrentGuiObjectData_Call(KorObject* object, const char* clientName,
                                                     int32_t* srvError) {
  return ZCommCallWithRetry(object, [&] {
    return ZCommServer_RequestCurrentGuiObjectData_Stub(object, clientName, srvError);
  });
}

int32_t ZCommServer_RequestCurrentGuiObjectData_Skeleton(KorObject* object, KorRequest* request) {
  // The function name is passed on for RefusedName's warning.
  return NameSkeleton(object, request, BoundRequestCurrent(),
                      "ZCommServer_RequestCurrentGuiObjectData_Skeleton");
}

// ---- CompleteInitialData. ----

int32_t ZCommServer_CompleteInitialData_Stub(KorObject* object, const char* clientName,
                                             const char* clientNetworkParam, int32_t* srvError) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  int32_t errorScratch = 0;
  // srvError may be null; the scratch keeps the bound function's error write harmless.
  int32_t* error = Or(srvError, errorScratch);
  if (object->isLocal()) {
    const ZCommServerImplementation* implementation = Bound();
    if (implementation == nullptr || implementation->CompleteInitialData == nullptr) {
      return ZCOMM_OK;
    }
    // The local path passes both strings through without the name check.
    return implementation->CompleteInitialData(clientName, clientNetworkParam, error);
  }
  // Both strings are sent in the order of kNameParamIn.
  const KorValue in[] = {KorValue::String(clientName), KorValue::String(clientNetworkParam)};
  int32_t result = 0;
  const KorDest out[] = {KorDest::Int32(error), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, &ZCommServerCompleteInitialDataMethod, in, out, &result);
}

int32_t ZCommServer_CompleteInitialData_Call(KorObject* object, const char* clientName,
                                             const char* clientNetworkParam, int32_t* srvError) {
  return ZCommCallWithRetry(object, [&] {
    return ZCommServer_CompleteInitialData_Stub(object, clientName, clientNetworkParam, srvError);
  });
}

int32_t ZCommServer_CompleteInitialData_Skeleton(KorObject* object, KorRequest* request) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  const char* clientName = nullptr;
  const char* clientNetworkParam = nullptr;
  const KorDest args[] = {KorDest::String(&clientName), KorDest::String(&clientNetworkParam)};
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  int32_t srvError = 0;
  int32_t result = ZCOMM_OK;
  const ZCommServerImplementation* implementation = Bound();
  // Only a bound function causes the name check. When unbound, the reply is ZCOMM_OK with srvError
  // 0.
  if (implementation != nullptr && implementation->CompleteInitialData != nullptr) {
    result = RefusedName("ZCommServer_CompleteInitialData_Skeleton", clientName);
    if (result == ZCOMM_OK) {
      result = implementation->CompleteInitialData(clientName, clientNetworkParam, &srvError);
    }
  }
  const KorValue reply[] = {KorValue::Int32(srvError), KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- SetOperationEvent. ----

int32_t ZCommServer_SetOperationEvent_Stub(KorObject* object, const char* clientName,
                                           uint32_t message, uint32_t param1, uint32_t param2,
                                           int32_t* srvError) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  int32_t errorScratch = 0;
  int32_t* error = Or(srvError, errorScratch);
  if (object->isLocal()) {
    const ZCommServerImplementation* implementation = Bound();
    if (implementation == nullptr || implementation->SetOperationEvent == nullptr) {
      // Unlike the other methods, an unbound local call still rejects a null or empty clientName
      // with KOR_ERR_INVALID_ARGUMENT, while a non-empty name gives ZCOMM_OK. A bound call passes
      // the name on unchecked.
      return EmptyName(clientName) ? KOR_ERR_INVALID_ARGUMENT : ZCOMM_OK;
    }
    return implementation->SetOperationEvent(clientName, message, param1, param2, error);
  }
  // The three numbers are sent as they are; their meaning is left to the bound function.
  const KorValue in[] = {KorValue::String(clientName), KorValue::UInt32(message),
                         KorValue::UInt32(param1), KorValue::UInt32(param2)};
  int32_t result = 0;
  const KorDest out[] = {KorDest::Int32(error), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, &ZCommServerSetOperationEventMethod, in, out, &result);
}

int32_t ZCommServer_SetOperationEvent_Call(KorObject* object, const char* clientName,
                                           uint32_t message, uint32_t param1, uint32_t param2,
                                           int32_t* srvError) {
  return ZCommCallWithRetry(object, [&] {
    return ZCommServer_SetOperationEvent_Stub(object, clientName, message, param1, param2,
                                              srvError);
  });
}

int32_t ZCommServer_SetOperationEvent_Skeleton(KorObject* object, KorRequest* request) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  const char* clientName = nullptr;
  uint32_t message = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  const KorDest args[] = {KorDest::String(&clientName), KorDest::UInt32(&message),
                          KorDest::UInt32(&param1), KorDest::UInt32(&param2)};
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  int32_t srvError = 0;
  int32_t result = ZCOMM_OK;
  const ZCommServerImplementation* implementation = Bound();
  if (implementation != nullptr && implementation->SetOperationEvent != nullptr) {
    result = RefusedName("ZCommServer_SetOperationEvent_Skeleton", clientName);
    if (result == ZCOMM_OK) {
      result = implementation->SetOperationEvent(clientName, message, param1, param2, &srvError);
    }
  } else if (EmptyName(clientName)) {
    result = KOR_ERR_INVALID_ARGUMENT;
  }
  const KorValue reply[] = {KorValue::Int32(srvError), KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- GetOperationStatus. ----

int32_t ZCommServer_GetOperationStatus_Stub(KorObject* object, const char* clientName,
                                            uint8_t* operationStatus, int32_t* srvError) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  uint8_t statusScratch = 0;
  int32_t errorScratch = 0;
  // Both outputs fall back to scratch so that either may be null.
  uint8_t* status = Or(operationStatus, statusScratch);
  int32_t* error = Or(srvError, errorScratch);
  if (object->isLocal()) {
    const ZCommServerImplementation* implementation = Bound();
    if (implementation == nullptr || implementation->GetOperationStatus == nullptr) {
      return ZCOMM_OK;
    }
    return implementation->GetOperationStatus(clientName, status, error);
  }
  const KorValue in[] = {KorValue::String(clientName)};
  int32_t result = 0;
  // The status is decoded as one byte, then srvError and the result, per kStatusOut.
  const KorDest out[] = {KorDest::UInt8(status), KorDest::Int32(error), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, &ZCommServerGetOperationStatusMethod, in, out, &result);
}

int32_t ZCommServer_GetOperationStatus_Call(KorObject* object, const char* clientName,
                                            uint8_t* operationStatus, int32_t* srvError) {
  return ZCommCallWithRetry(object, [&] {
    return ZCommServer_GetOperationStatus_Stub(object, clientName, operationStatus, srvError);
  });
}

int32_t ZCommServer_GetOperationStatus_Skeleton(KorObject* object, KorRequest* request) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  const char* clientName = nullptr;
  const KorDest args[] = {KorDest::String(&clientName)};
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  uint8_t operationStatus = 0;
  int32_t srvError = 0;
  int32_t result = ZCOMM_OK;
  const ZCommServerImplementation* implementation = Bound();
  if (implementation != nullptr && implementation->GetOperationStatus != nullptr) {
    result = RefusedName("ZCommServer_GetOperationStatus_Skeleton", clientName);
    if (result == ZCOMM_OK) {
      result = implementation->GetOperationStatus(clientName, &operationStatus, &srvError);
    }
  }
  // When unbound or refused, operationStatus and srvError are replied as 0.
  const KorValue reply[] = {KorValue::UInt8(operationStatus), KorValue::Int32(srvError),
                            KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- RequestOperationStatus. ----

int32_t ZCommServer_RequestOperationStatus_Stub(KorObject* object, const char* clientName,
                                                uint8_t operationStatus, uint8_t* granted,
                                                int32_t* srvError) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  uint8_t grantedScratch = 0;
  int32_t errorScratch = 0;
  // granted and srvError may each be null independently.
  uint8_t* grant = Or(granted, grantedScratch);
  int32_t* error = Or(srvError, errorScratch);
  if (object->isLocal()) {
    const ZCommServerImplementation* implementation = Bound();
    if (implementation == nullptr || implementation->RequestOperationStatus == nullptr) {
      return ZCOMM_OK;
    }
    return implementation->RequestOperationStatus(clientName, operationStatus, grant, error);
  }
  // The requested status is sent as one byte, per kRequestStatusIn.
  const KorValue in[] = {KorValue::String(clientName), KorValue::UInt8(operationStatus)};
  int32_t result = 0;
  // granted is read as a wire bool into the one-byte flag.
  const KorDest out[] = {KorDest::Bool(grant), KorDest::Int32(error), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, &ZCommServerRequestOperationStatusMethod, in, out, &result);
}

int32_t ZCommServer_RequestOperationStatus_Call(KorObject* object, const char* clientName,
                                                uint8_t operationStatus, uint8_t* granted,
                                                int32_t* srvError) {
  return ZCommCallWithRetry(object, [&] {
    return ZCommServer_RequestOperationStatus_Stub(object, clientName, operationStatus, granted,
                                                   srvError);
  });
}

int32_t ZCommServer_RequestOperationStatus_Skeleton(KorObject* object, KorRequest* request) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  const char* clientName = nullptr;
  uint8_t operationStatus = 0;
  const KorDest args[] = {KorDest::String(&clientName), KorDest::UInt8(&operationStatus)};
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  uint8_t granted = 0;
  int32_t srvError = 0;
  int32_t result = ZCOMM_OK;
  const ZCommServerImplementation* implementation = Bound();
  if (implementation != nullptr && implementation->RequestOperationStatus != nullptr) {
    result = RefusedName("ZCommServer_RequestOperationStatus_Skeleton", clientName);
    if (result == ZCOMM_OK) {
      result =
          implementation->RequestOperationStatus(clientName, operationStatus, &granted, &srvError);
    }
  }
  // granted stays 0 unless the bound function sets it.
  const KorValue reply[] = {KorValue::Bool(granted), KorValue::Int32(srvError),
                            KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- The two methods of one out binary. ----

namespace {

using BinaryMethod = int32_t (*)(KorBinary* out, int32_t* srvError);

// The shared Stub of GetNetworkParam and GetGenConfData. The only input on the wire is the
// capacity of the caller's buffer.
int32_t BinaryStub(KorObject* object, const KorMethod* method, BinaryMethod local, KorBinary* out,
                   int32_t* srvError) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  KorBinary outScratch;
  int32_t errorScratch = 0;
  KorBinary* binary = Or(out, outScratch);
  int32_t* error = Or(srvError, errorScratch);
  // A local call hands the caller's buffer, or scratch, straight to the bound function, with no
  // capacity cap.
  if (object->isLocal()) return local != nullptr ? local(binary, error) : ZCOMM_OK;
  // Uses the caller's pointer, not the scratch, so a null out announces a capacity of 0.
  const KorValue in[] = {KorValue::UInt32(Capacity(out))};
  int32_t result = 0;
  const KorDest dests[] = {KorDest::Binary(binary), KorDest::Int32(error), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, method, in, dests, &result);
}

// The shared Skeleton. The capacity is checked against ZCOMM_PEER_BINARY_MAX before any
// allocation, and function only labels the warning.
int32_t BinarySkeleton(KorObject* object, KorRequest* request, BinaryMethod local,
                       const char* function) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  uint32_t capacity = 0;
  const KorDest args[] = {KorDest::UInt32(&capacity)};
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  ZCommOutBinary out;
  int32_t srvError = 0;
  int32_t result = ZCOMM_OK;
  if (local != nullptr) {
    // Example: capacity 0, which a null caller buffer sends, passes the check and is handed to
    // Make.
    result = RefusedCapacity(function, capacity);
    if (result == ZCOMM_OK) {
      // An allocation failure returns KOR_ERR_NO_MEMORY without sending a reply.
      if (!out.Make(capacity)) return KOR_ERR_NO_MEMORY;
      result = local(out.binary(), &srvError);
    }
  }
  // When unbound or refused, the reply carries the unmade binary, srvError 0, and the result.
  const KorValue reply[] = {KorValue::Binary(out.binary()), KorValue::Int32(srvError),
                            KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// Read at each Stub or Skeleton entry, so a rebinding applies to the next call.
BinaryMethod BoundNetworkParam() {
  const ZCommServerImplementation* implementation = Bound();
  return implementation != nullptr ? implementation->GetNetworkParam : nullptr;
}

BinaryMethod BoundGenConfData() {
  const ZCommServerImplementation* implementation = Bound();
  return implementation != nullptr ? implementation->GetGenConfData : nullptr;
}

}  // namespace

int32_t ZCommServer_GetNetworkParam_Stub(KorObject* object, KorBinary* networkParam,
                                         int32_t* srvError) {
  // The binding is fetched on each Stub entry, so retries see the current table.
  return BinaryStub(object, &ZCommServerGetNetworkParamMethod, BoundNetworkParam(), networkParam,
                    srvError);
}

int32_t ZCommServer_GetNetworkParam_Call(KorObject* object, KorBinary* networkParam,
                                         int32_t* srvError) {
  return ZCommCallWithRetry(
      object, [&] { return ZCommServer_GetNetworkParam_Stub(object, networkParam, srvError); });
}

int32_t ZCommServer_GetNetworkParam_Skeleton(KorObject* object, KorRequest* request) {
  // The name labels any capacity warning.
  return BinarySkeleton(object, request, BoundNetworkParam(),
                        "ZCommServer_GetNetworkParam_Skeleton");
}

int32_t ZCommServer_GetGenConfData_Stub(KorObject* object, KorBinary* genConfData,
                                        int32_t* srvError) {
  // Same shape as GetNetworkParam, using its own record and bound entry.
  return BinaryStub(object, &ZCommServerGetGenConfDataMethod, BoundGenConfData(), genConfData,
                    srvError);
}

int32_t ZCommServer_GetGenConfData_Call(KorObject* object, KorBinary* genConfData,
                                        int32_t* srvError) {
  return ZCommCallWithRetry(
      object, [&] { return ZCommServer_GetGenConfData_Stub(object, genConfData, srvError); });
}

int32_t ZCommServer_GetGenConfData_Skeleton(KorObject* object, KorRequest* request) {
  // The name labels any capacity warning.
  return BinarySkeleton(object, request, BoundGenConfData(), "ZCommServer_GetGenConfData_Skeleton");
}

// ---- Slots. ----

int32_t ZCommServer::AddMethods(const char* objectName) {
  // Registers this object's methods under objectName; only a null this would be refused.
  return ZCommServer_AddMethods(this, objectName);
}

int32_t ZCommServer::RemoveMethods(const char* objectName) {
  // Unregisters the same records under objectName.
  return ZCommServer_RemoveMethods(this, objectName);
}

int32_t ZCommServer::NoticeStartRemoteAccess(const char* clientName, const char* clientNetworkParam,
                                             const KorBinary* productVer, const KorBinary* dataVer,
                                             KorBinary* serverProductVer, KorBinary* serverDataVer,
                                             int32_t* srvError) {
  // Member calls always go through the retrying Call path, never straight to the Stub.
  return ZCommServer_NoticeStartRemoteAccess_Call(this, clientName, clientNetworkParam, productVer,
                                                  dataVer, serverProductVer, serverDataVer,
                                                  srvError);
}

int32_t ZCommServer::CheckConnectedStatus(const char* clientName, uint8_t* connected) {
  // Also goes through the retry wrapper; the flag falls back to scratch if connected is null.
  return ZCommServer_CheckConnectedStatus_Call(this, clientName, connected);
}

int32_t ZCommServer::NoticeEndRemoteAccess(const char* clientName, int32_t* srvError) {
  return ZCommServer_NoticeEndRemoteAccess_Call(this, clientName, srvError);
}

int32_t ZCommServer::CompleteInitialData(const char* clientName, const char* clientNetworkParam,
                                         int32_t* srvError) {
  return ZCommServer_CompleteInitialData_Call(this, clientName, clientNetworkParam, srvError);
}

int32_t ZCommServer::RequestCurrentGuiObjectData(const char* clientName, int32_t* srvError) {
  return ZCommServer_RequestCurrentGuiObjectData_Call(this, clientName, srvError);
}

int32_t ZCommServer::SetOperationEvent(const char* clientName, uint32_t message, uint32_t param1,
                                       uint32_t param2, int32_t* srvError) {
  // The empty-name rule of the SetOperationEvent Stub also applies to member calls on a local
  // object.
  return ZCommServer_SetOperationEvent_Call(this, clientName, message, param1, param2, srvError);
}

int32_t ZCommServer::GetOperationStatus(const char* clientName, uint8_t* operationStatus,
                                        int32_t* srvError) {
  return ZCommServer_GetOperationStatus_Call(this, clientName, operationStatus, srvError);
}

int32_t ZCommServer::RequestOperationStatus(const char* clientName, uint8_t operationStatus,
                                            uint8_t* granted, int32_t* srvError) {
  return ZCommServer_RequestOperationStatus_Call(this, clientName, operationStatus, granted,
                                                 srvError);
}

// The capacity of networkParam is what a remote server is told it may fill.
int32_t ZCommServer::GetNetworkParam(KorBinary* networkParam, int32_t* srvError) {
  return ZCommServer_GetNetworkParam_Call(this, networkParam, srvError);
}

int32_t ZCommServer::GetGenConfData(KorBinary* genConfData, int32_t* srvError) {
  // The capacity of genConfData is what a remote server is told it may fill.
  return ZCommServer_GetGenConfData_Call(this, genConfData, srvError);
}
