/*
 * Glue for the ZCommClient remote class: the method records with their wire types, the class
 * record and its operations, and for each method a call wrapper, a caller stub and a callee
 * skeleton. A slot calls its wrapper, which runs the stub through ZCommCallWithRetry. The stub
 * either calls the bound implementation directly when the object is local, or marshals the
 * in-values and sends them with ZCommRemoteCall. On the served side, the skeleton checks the
 * request, may refuse the caller, reads the arguments, runs the implementation and replies with
 * status and result. The only shared state is the atomic implementation pointer, read afresh on
 * each call, so a new binding takes effect from the next call.
 */
#include "remote/classes/client/zcomm_client_class.h"

#include <atomic>
#include <new>

#include "common/log.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/qni_server.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/format/zcomm_result.h"

namespace {

// Holds the table passed to ZCommClientBindImplementation; null until one is bound or after
// unbinding.
std::atomic<const ZCommClientImplementation*> gImplementation{nullptr};

const ZCommClientImplementation* Bound() { return gImplementation.load(); }

// Wire types of every method, in order; each out list ends with the method result. The
// methods without in-values list one placeholder that sends nothing and takes no value.
const KorTypeId kReasonIn[] = {KOR_TYPE_INT8, nullptr};
// The VOID entry only fills the in-list of methods without arguments; their stubs pass no
// in-values, and their skeletons read an empty argument list.
const KorTypeId kNothingIn[] = {KOR_TYPE_VOID, nullptr};
const KorTypeId kBlobsIn[] = {KOR_TYPE_BINARY, KOR_TYPE_BINARY, nullptr};
const KorTypeId kOperationIn[] = {KOR_TYPE_UINT8, nullptr};
// Status first, then result: every two-value dests array and reply array below follows this order.
const KorTypeId kStatusOut[] = {KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};
// Used only by CheckConnectedRemoteAccess, whose reply carries the result and no status.
const KorTypeId kResultOut[] = {KOR_TYPE_INT32, nullptr};

// Lets the stubs write status without checking for null. When the caller passed no pointer, the
// value lands in a local scratch and is dropped.
template <typename T>
T* Or(T* value, T& scratch) {
  return value != nullptr ? value : &scratch;
}

// True for ZCommClient objects and, by KorIsKindOf, for anything the class record counts as
// derived from it.
bool IsClient(const KorObject* object) { return KorIsKindOf(object, ZCommClientClass()); }

// Whether the program refuses the served request's caller; the skeleton then answers the
// refusal without reading its arguments.
bool CallerRefused(KorRequest* request, const char* method) {
  // No table or no AcceptCaller means every caller is accepted.
  const ZCommClientImplementation* implementation = Bound();
  if (implementation == nullptr || implementation->AcceptCaller == nullptr) return false;
  char address[KOR_INET_ADDR_TEXT_SIZE] = {};
  // When the agent cannot give the caller's address, AcceptCaller receives null instead of an
  // empty buffer.
  const bool known = KorAgentCallerAddress(request, address, sizeof address);
  return !implementation->AcceptCaller(method, known ? address : nullptr);
}

int32_t ReplyRefused(KorObject* object, KorRequest* request) {
  // Fills the status slot with ZCOMM_OK and the result slot with ZCOMM_ERR_NOT_RUNNING, in
  // kStatusOut order.
  const KorValue reply[] = {KorValue::Int32(ZCOMM_OK), KorValue::Int32(ZCOMM_ERR_NOT_RUNNING)};
  return ZCommReply(object, request, reply);
}

}  // namespace

// Each record binds a wire name to its skeleton and its in and out type lists. A stub passes its
// record to ZCommRemoteCall, so the record must match the skeleton's argument and reply layout.
const KorMethod ZCommClientNoticeEndRemoteAccessMethod{"NoticeEndRemoteAccess",
                                                       ZCommClient_NoticeEndRemoteAccess_Skeleton,
                                                       kReasonIn, kStatusOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommClientCheckConnectedRemoteAccessMethod{
    "CheckConnectedRemoteAccess", ZCommClient_CheckConnectedRemoteAccess_Skeleton, kNothingIn,
    kResultOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommClientSetInitialGuiDataMethod{"SetInitialGuiData",
                                                   ZCommClient_SetInitialGuiData_Skeleton, kBlobsIn,
                                                   kStatusOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommClientSetUpdateGuiObjectDataMethod{"SetUpdateGuiObjectData",
                                                        ZCommClient_SetUpdateGuiObjectData_Skeleton,
                                                        kBlobsIn, kStatusOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommClientSetOperationStatusMethod{"SetOperationStatus",
                                                    ZCommClient_SetOperationStatus_Skeleton,
                                                    kOperationIn, kStatusOut, KOR_METHOD_ORDINARY};
const KorMethod ZCommClientAddRefreshRectMethod{"AddRefreshRect",
                                                ZCommClient_AddRefreshRect_Skeleton, kNothingIn,
                                                kStatusOut, KOR_METHOD_ORDINARY};

namespace {

// Slot order. ZCommClientMethods, ZCommClient_AddMethods and ZCommClient_RemoveMethods all walk
// this list, so a new method must be added here in its slot position.
const KorMethod* const kMethods[] = {
    &ZCommClientNoticeEndRemoteAccessMethod, &ZCommClientCheckConnectedRemoteAccessMethod,
    &ZCommClientSetInitialGuiDataMethod,     &ZCommClientSetUpdateGuiObjectDataMethod,
    &ZCommClientSetOperationStatusMethod,    &ZCommClientAddRefreshRectMethod,
};

}  // namespace

std::span<const KorMethod* const> ZCommClientMethods() { return kMethods; }

void ZCommClientBindImplementation(const ZCommClientImplementation* implementation) {
  // Stores the pointer only; the table itself is not copied, so it must stay alive while bound.
  gImplementation.store(implementation);
}

// ---- Class. ----

KorClass* ZCommClientClass() {
  // A function-local static, built once on the first call. The last field makes KorObjectClass the
  // parent, which ZCommClient_Destruct relies on.
  static KorClass record{
      ZCOMM_CLIENT_CLASS_NAME, KOR_CLASS_STATIC,          nullptr,
      ZCommClient_ClassInit,   ZCommClient_ClassFini,     ZCommClient_ClassTryLock,
      ZCommClient_ClassUnlock, ZCommClient_ClassIsLocked, ZCommClient_Construct,
      ZCommClient_Destruct,    KorObjectClass()};
  return &record;
}

// Each class operation forwards to the generic class function, applied to this one record.
int32_t ZCommClient_ClassInit() { return KorClassInitialize(ZCommClientClass()); }
void ZCommClient_ClassFini() { KorClassFinalize(ZCommClientClass()); }
int32_t ZCommClient_ClassTryLock() { return KorClassLock(ZCommClientClass()); }
int32_t ZCommClient_ClassUnlock() { return KorClassUnlock(ZCommClientClass()); }
uint8_t ZCommClient_ClassIsLocked() { return KorClassIsLocked(ZCommClientClass()); }

KorObject* ZCommClient_Construct(const KorClass* klass, const char* name,
                                 std::span<const KorValue> /*arguments*/) {
  // nothrow new, so running out of memory gives null instead of an exception.
  auto* object = new (std::nothrow) ZCommClient(klass, name);
  if (object == nullptr) return nullptr;
  // A record that does not lead here would give an object without our slots.
  if (!IsClient(object)) {
    // Deletes the object through the ZCommClient type it was created with, before anything else
    // could keep it.
    delete object;
    return nullptr;
  }
  return object;
}

void ZCommClient_Destruct(KorObject* object) {
  // ZCommClient has no state of its own to release here; destruction is handed to the parent
  // class's destruct when it has one.
  const KorClass* parent = KorObjectClass();
  if (parent->destruct != nullptr) parent->destruct(object);
}

int32_t ZCommClient_AddMethods(KorObject* object, const char* objectName) {
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // objectName goes to every registration unchecked, and the result of each registration is
  // discarded.
  for (const KorMethod* method : kMethods) KorInterfaceRegister(objectName, method);
  return KOR_OK;
}

int32_t ZCommClient_RemoveMethods(KorObject* object, const char* objectName) {
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  for (const KorMethod* method : kMethods) KorInterfaceUnregister(objectName, method);
  return KOR_OK;
}

// ---- NoticeEndRemoteAccess. ----

int32_t ZCommClient_NoticeEndRemoteAccess_Stub(KorObject* object, int8_t reason, int32_t* status) {
  // Runs before isLocal(), so a null object or a non-middleware object is rejected before it is
  // used.
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  int32_t statusScratch = 0;
  int32_t* out = Or(status, statusScratch);
  if (object->isLocal()) {
    const ZCommClientImplementation* implementation = Bound();
    // With nothing bound, the local call returns ZCOMM_OK and leaves the caller's status
    // untouched.
    if (implementation == nullptr || implementation->NoticeEndRemoteAccess == nullptr) {
      return ZCOMM_OK;
    }
    return implementation->NoticeEndRemoteAccess(reason, out);
  }
  const KorValue in[] = {KorValue::Int8(reason)};
  int32_t result = 0;
  // The reply's status goes to out, which is the caller's pointer or the scratch, and the method
  // result goes to result.
  const KorDest dests[] = {KorDest::Int32(out), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, &ZCommClientNoticeEndRemoteAccessMethod, in, dests, &result);
}

int32_t ZCommClient_NoticeEndRemoteAccess_Call(KorObject* object, int8_t reason, int32_t* status) {
  // The lambda captures by reference, so each attempt calls the stub again with the same arguments
  // and status pointer.
  return ZCommCallWithRetry(
      object, [&] { return ZCommClient_NoticeEndRemoteAccess_Stub(object, reason, status); });
}

int32_t ZCommClient_NoticeEndRemoteAccess_Skeleton(KorObject* object, KorRequest* request) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  // The refusal is checked before getArgs, so a refused request's arguments are never read.
  if (CallerRefused(request, ZCommClientNoticeEndRemoteAccessMethod.name)) {
    return ReplyRefused(object, request);
  }
  int8_t reason = 0;
  const KorDest args[] = {KorDest::Int8(&reason)};
  // A negative code from getArgs returns at once, with no reply sent.
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  // With nothing bound, the reply carries status 0 and ZCOMM_OK.
  int32_t status = 0;
  int32_t result = ZCOMM_OK;
  const ZCommClientImplementation* implementation = Bound();
  if (implementation != nullptr && implementation->NoticeEndRemoteAccess != nullptr) {
    result = implementation->NoticeEndRemoteAccess(reason, &status);
  }
  const KorValue reply[] = {KorValue::Int32(status), KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- CheckConnectedRemoteAccess: the host's probe; nothing goes out but the result. ----

int32_t ZCommClient_CheckConnectedRemoteAccess_Stub(KorObject* object) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  // A local probe always succeeds and consults no implementation.
  if (object->isLocal()) return ZCOMM_OK;
  int32_t result = 0;
  const KorDest dests[] = {KorDest::Int32(&result)};
  // An empty in-list; the VOID placeholder in kNothingIn has no value to send.
  return ZCommRemoteCall(object, &ZCommClientCheckConnectedRemoteAccessMethod, {}, dests, &result);
}

int32_t ZCommClient_CheckConnectedRemoteAccess_Call(KorObject* object) {
  return ZCommCallWithRetry(object,
                            [&] { return ZCommClient_CheckConnectedRemoteAccess_Stub(object); });
}

int32_t ZCommClient_CheckConnectedRemoteAccess_Skeleton(KorObject* object, KorRequest* request) {
  // Unlike the other skeletons, this one never asks CallerRefused.
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  // The empty argument list is still passed to getArgs, and a failure there ends the call without
  // a reply.
  if (const int32_t rc = object->getArgs(request, {}); rc < 0) return rc;
  const KorValue reply[] = {KorValue::Int32(ZCOMM_OK)};
  return ZCommReply(object, request, reply);
}

// ---- The two methods of a batch of GUI data packets. ----

namespace {

// A bound implementation of either blob method, with the object for the one that wants it.
struct BlobMethod {
  // SetInitialGuiData receives the object, SetUpdateGuiObjectData does not; the two pointer shapes
  // let one stub and one skeleton serve both methods.
  int32_t (*withObject)(KorObject* object, const KorBinary* headerBlob, const KorBinary* dataBlob,
                        int32_t* status) = nullptr;
  int32_t (*plain)(const KorBinary* headerBlob, const KorBinary* dataBlob,
                   int32_t* status) = nullptr;

  // operator() has to be guarded by this check: when neither pointer is set it would call a null
  // plain.
  bool bound() const { return withObject != nullptr || plain != nullptr; }
  int32_t operator()(KorObject* object, const KorBinary* headerBlob, const KorBinary* dataBlob,
                     int32_t* status) const {
    // withObject takes precedence. The Bound* helpers set only one of the two pointers anyway.
    return withObject != nullptr ? withObject(object, headerBlob, dataBlob, status)
                                 : plain(headerBlob, dataBlob, status);
  }
};

BlobMethod BoundInitial() {
  const ZCommClientImplementation* implementation = Bound();
  BlobMethod method;
  // Only withObject is filled, so the initial-data method always receives the object.
  if (implementation != nullptr) method.withObject = implementation->SetInitialGuiData;
  return method;
}

BlobMethod BoundUpdate() {
  const ZCommClientImplementation* implementation = Bound();
  BlobMethod method;
  // Only plain is filled, matching the implementation's signature without an object.
  if (implementation != nullptr) method.plain = implementation->SetUpdateGuiObjectData;
  return method;
}

// Without an implementation the initial data still checks its object's class: a program
// that lacks it answers 0 only for a real ZCommClient.
int32_t UnboundInitialResult(const KorObject* object, bool initial) {
  // Example: with nothing bound, an update on any object gives ZCOMM_OK; initial data on an object
  // that is not a ZCommClient logs the message and gives KOR_ERR_WRONG_CLASS.
  if (!initial || IsClient(object)) return ZCOMM_OK;
  LOG_ERROR("ZCOMM", "ZCommClient_SetInitialGuiData: instance=NULL");
  return KOR_ERR_WRONG_CLASS;
}

int32_t BlobStub(KorObject* object, const KorMethod* method, const BlobMethod& local, bool initial,
                 const KorBinary* headerBlob, const KorBinary* dataBlob, int32_t* status) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  int32_t statusScratch = 0;
  int32_t* out = Or(status, statusScratch);
  if (object->isLocal()) {
    // The unbound local case writes no status.
    if (!local.bound()) return UnboundInitialResult(object, initial);
    return local(object, headerBlob, dataBlob, out);
  }
  // On the wire, a null blob pointer is sent as an empty binary. On the local path, a null pointer
  // reaches the implementation unchanged.
  const KorBinary empty;
  const KorValue in[] = {KorValue::Binary(headerBlob != nullptr ? headerBlob : &empty),
                         KorValue::Binary(dataBlob != nullptr ? dataBlob : &empty)};
  int32_t result = 0;
  const KorDest dests[] = {KorDest::Int32(out), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, method, in, dests, &result);
}

int32_t BlobSkeleton(KorObject* object, KorRequest* request, const BlobMethod& local,
                     bool initial) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  // The record is chosen only to give CallerRefused the method's name; the reply does not depend
  // on it.
  const KorMethod& method =
      initial ? ZCommClientSetInitialGuiDataMethod : ZCommClientSetUpdateGuiObjectDataMethod;
  if (CallerRefused(request, method.name)) return ReplyRefused(object, request);
  // The blobs live on this frame, so an implementation must not keep their pointers after it
  // returns.
  KorBinary headerBlob, dataBlob;
  const KorDest args[] = {KorDest::Binary(&headerBlob), KorDest::Binary(&dataBlob)};
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  int32_t status = 0;
  // Unbound update requests reply with ZCOMM_OK. Unbound initial requests apply the class check of
  // UnboundInitialResult to the served object.
  const int32_t result = local.bound() ? local(object, &headerBlob, &dataBlob, &status)
                                       : UnboundInitialResult(object, initial);
  const KorValue reply[] = {KorValue::Int32(status), KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

}  // namespace

int32_t ZCommClient_SetInitialGuiData_Stub(KorObject* object, const KorBinary* headerBlob,
                                           const KorBinary* dataBlob, int32_t* status) {
  // BoundInitial is read on each attempt, so a retry sees any binding made in between.
  return BlobStub(object, &ZCommClientSetInitialGuiDataMethod, BoundInitial(), true, headerBlob,
                  dataBlob, status);
}

int32_t ZCommClient_SetInitialGuiData_Call(KorObject* object, const KorBinary* headerBlob,
                                           const KorBinary* dataBlob, int32_t* status) {
  return ZCommCallWithRetry(object, [&] {
    return ZCommClient_SetInitialGuiData_Stub(object, headerBlob, dataBlob, status);
  });
}

int32_t ZCommClient_SetInitialGuiData_Skeleton(KorObject* object, KorRequest* request) {
  // The binding is read before CallerRefused reads it again; a rebind between the two reads can
  // mix tables within one request.
  return BlobSkeleton(object, request, BoundInitial(), true);
}

int32_t ZCommClient_SetUpdateGuiObjectData_Stub(KorObject* object, const KorBinary* headerBlob,
                                                const KorBinary* dataBlob, int32_t* status) {
  // false selects the update record and leaves UnboundInitialResult without its class check.
  return BlobStub(object, &ZCommClientSetUpdateGuiObjectDataMethod, BoundUpdate(), false,
                  headerBlob, dataBlob, status);
}

int32_t ZCommClient_SetUpdateGuiObjectData_Call(KorObject* object, const KorBinary* headerBlob,
                                                const KorBinary* dataBlob, int32_t* status) {
  return ZCommCallWithRetry(object, [&] {
    return ZCommClient_SetUpdateGuiObjectData_Stub(object, headerBlob, dataBlob, status);
  });
}

int32_t ZCommClient_SetUpdateGuiObjectData_Skeleton(KorObject* object, KorRequest* request) {
  return BlobSkeleton(object, request, BoundUpdate(), false);
}

// ---- SetOperationStatus. ----

int32_t ZCommClient_SetOperationStatus_Stub(KorObject* object, uint8_t operationStatus,
                                            int32_t* status) {
  // Same flow as NoticeEndRemoteAccess: check the caller, pick the local or remote path, and send
  // status and result in kStatusOut order.
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  int32_t statusScratch = 0;
  int32_t* out = Or(status, statusScratch);
  if (object->isLocal()) {
    const ZCommClientImplementation* implementation = Bound();
    if (implementation == nullptr || implementation->SetOperationStatus == nullptr) {
      return ZCOMM_OK;
    }
    return implementation->SetOperationStatus(operationStatus, out);
  }
  // A single UINT8 value, matching kOperationIn.
  const KorValue in[] = {KorValue::UInt8(operationStatus)};
  int32_t result = 0;
  const KorDest dests[] = {KorDest::Int32(out), KorDest::Int32(&result)};
  return ZCommRemoteCall(object, &ZCommClientSetOperationStatusMethod, in, dests, &result);
}

int32_t ZCommClient_SetOperationStatus_Call(KorObject* object, uint8_t operationStatus,
                                            int32_t* status) {
  return ZCommCallWithRetry(
      object, [&] { return ZCommClient_SetOperationStatus_Stub(object, operationStatus, status); });
}

int32_t ZCommClient_SetOperationStatus_Skeleton(KorObject* object, KorRequest* request) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  if (CallerRefused(request, ZCommClientSetOperationStatusMethod.name)) {
    return ReplyRefused(object, request);
  }
  uint8_t operationStatus = 0;
  const KorDest args[] = {KorDest::UInt8(&operationStatus)};
  // Only a negative code from getArgs counts as failure; zero and positive codes go on to the
  // implementation.
  if (const int32_t rc = object->getArgs(request, args); rc < 0) return rc;
  int32_t status = 0;
  int32_t result = ZCOMM_OK;
  const ZCommClientImplementation* implementation = Bound();
  if (implementation != nullptr && implementation->SetOperationStatus != nullptr) {
    result = implementation->SetOperationStatus(operationStatus, &status);
  }
  const KorValue reply[] = {KorValue::Int32(status), KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- AddRefreshRect. ----

int32_t ZCommClient_AddRefreshRect_Stub(KorObject* object, int32_t* status) {
  if (const int32_t rc = ZCommCheckCaller(object); rc != KOR_OK) return rc;
  int32_t statusScratch = 0;
  int32_t* out = Or(status, statusScratch);
  if (object->isLocal()) {
    const ZCommClientImplementation* implementation = Bound();
    // With nothing bound, the local call returns ZCOMM_OK and leaves status as the caller set it.
    if (implementation == nullptr || implementation->AddRefreshRect == nullptr) return ZCOMM_OK;
    return implementation->AddRefreshRect(out);
  }
  int32_t result = 0;
  const KorDest dests[] = {KorDest::Int32(out), KorDest::Int32(&result)};
  // No in-values are sent; the reply still fills both status and result.
  return ZCommRemoteCall(object, &ZCommClientAddRefreshRectMethod, {}, dests, &result);
}

int32_t ZCommClient_AddRefreshRect_Call(KorObject* object, int32_t* status) {
  return ZCommCallWithRetry(object,
                            [&] { return ZCommClient_AddRefreshRect_Stub(object, status); });
}

int32_t ZCommClient_AddRefreshRect_Skeleton(KorObject* object, KorRequest* request) {
  if (const int32_t rc = ZCommCheckServed(object, request); rc != KOR_OK) return rc;
  if (CallerRefused(request, ZCommClientAddRefreshRectMethod.name)) {
    return ReplyRefused(object, request);
  }
  // The empty argument list is read only after the refusal check, as in the other skeletons with a
  // caller check.
  if (const int32_t rc = object->getArgs(request, {}); rc < 0) return rc;
  int32_t status = 0;
  int32_t result = ZCOMM_OK;
  const ZCommClientImplementation* implementation = Bound();
  if (implementation != nullptr && implementation->AddRefreshRect != nullptr) {
    result = implementation->AddRefreshRect(&status);
  }
  const KorValue reply[] = {KorValue::Int32(status), KorValue::Int32(result)};
  return ZCommReply(object, request, reply);
}

// ---- Slots. ----

int32_t ZCommClient::AddMethods(const char* objectName) {
  // Each slot passes this to the free function of the same method, so a slot call and a direct
  // wrapper call behave the same.
  return ZCommClient_AddMethods(this, objectName);
}

int32_t ZCommClient::RemoveMethods(const char* objectName) {
  return ZCommClient_RemoveMethods(this, objectName);
}

// Runs the wrapper, which retries via ZCommCallWithRetry, rather than calling the stub directly.
int32_t ZCommClient::NoticeEndRemoteAccess(int8_t reason, int32_t* status) {
  return ZCommClient_NoticeEndRemoteAccess_Call(this, reason, status);
}

int32_t ZCommClient::CheckConnectedRemoteAccess() {
  return ZCommClient_CheckConnectedRemoteAccess_Call(this);
}

int32_t ZCommClient::SetInitialGuiData(const KorBinary* headerBlob, const KorBinary* dataBlob,
                                       int32_t* status) {
  return ZCommClient_SetInitialGuiData_Call(this, headerBlob, dataBlob, status);
}

int32_t ZCommClient::SetUpdateGuiObjectData(const KorBinary* headerBlob, const KorBinary* dataBlob,
                                            int32_t* status) {
  return ZCommClient_SetUpdateGuiObjectData_Call(this, headerBlob, dataBlob, status);
}

int32_t ZCommClient::SetOperationStatus(uint8_t operationStatus, int32_t* status) {
  return ZCommClient_SetOperationStatus_Call(this, operationStatus, status);
}

// The last slot, in the same place as the final entry of kMethods.
int32_t ZCommClient::AddRefreshRect(int32_t* status) {
  return ZCommClient_AddRefreshRect_Call(this, status);
}
