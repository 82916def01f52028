/*
 * Implements the root class of the object model, the shared lock functions behind every class
 * record, the call path for object methods, and object creation and release through the class
 * loader. A method call goes prepareCall, then invoke, then releaseCall on the same KorCall.
 * invoke sends local objects through LocalCall, which marshals the in-values, runs the skeleton
 * and reads the reply back. Other objects go through the connection hooks installed with
 * KorObjectSetConnectionOps, which are kept under one mutex. Creation keeps one instance per local
 * name for static classes, and release leaves those registered instances alive.
 */
#include "kor/src/core/kor_object.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "kor/src/classes/class_loader.h"
#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"

// Exists for a class record from KorClassInitialize until KorClassFinalize. KorClassLock tests and
// sets the flag in one atomic exchange, so two lockers cannot both get KOR_OK.
struct KorClassState {
  std::atomic<bool> locked{false};
};

namespace {

// Guards gConnectionOps, so a record set through KorObjectSetConnectionOps is never read
// half-written.
std::mutex gConnectionMutex;
KorConnectionOps gConnectionOps{};

// Returns a copy, so callers test and call the function pointers after the lock is released; a
// concurrent clear cannot null a pointer between its test and its call.
KorConnectionOps ConnectionOps() {
  std::lock_guard<std::mutex> lock(gConnectionMutex);
  return gConnectionOps;
}

// Declared ahead because gRootClass names them, and they in turn pass gRootClass to the shared
// class functions.
int32_t RootClassInit();
void RootClassFinalize();
int32_t RootClassLock();
int32_t RootClassUnlock();
uint8_t RootClassIsLocked();

// The root record: dynamic, no parent, built by KorObjectConstruct and without a destruct hook.
// Any class whose parent chain reaches this record counts as a root object for IsRootObject.
KorClass gRootClass{
    "KorObject",      KOR_CLASS_DYNAMIC, nullptr,           RootClassInit,
    RootClassFinalize, RootClassLock,    RootClassUnlock,   RootClassIsLocked,
    KorObjectConstruct, nullptr,         nullptr,
};

int32_t RootClassInit() { return KorClassInitialize(&gRootClass); }
void RootClassFinalize() { KorClassFinalize(&gRootClass); }
int32_t RootClassLock() { return KorClassLock(&gRootClass); }
int32_t RootClassUnlock() { return KorClassUnlock(&gRootClass); }
uint8_t RootClassIsLocked() { return KorClassIsLocked(&gRootClass); }

// Null-terminated type lists of the notify method: one event in, one INT32 result out.
const KorTypeId kNotifyIn[] = {KOR_TYPE_EVENT, nullptr};
const KorTypeId kNotifyOut[] = {KOR_TYPE_INT32, nullptr};

bool IsRootObject(const KorObject* object) { return KorIsKindOf(object, &gRootClass); }

// Starts at the parent, so the class's own static flag does not count; only an inherited one does.
bool HasStaticAncestor(const KorClass* klass) {
  for (const KorClass* c = klass->parent; c != nullptr; c = c->parent) {
    if ((c->flags & KOR_CLASS_STATIC) != 0) return true;
  }
  return false;
}

// A class without a constructor cannot be instantiated and yields null rather than an error code.
KorObject* MakeInstance(const KorClass* klass, const char* name,
                        std::span<const KorValue> arguments) {
  if (klass->construct == nullptr) return nullptr;
  return klass->construct(klass, name, arguments);
}

// The in-values take the same marshalled form as on the wire, so the skeleton cannot
// tell a local call from a remote one.
int32_t LocalCall(KorObject* object, KorCall* call, std::span<const KorValue> in,
                  std::span<const KorDest> out) {
  const KorMethod* method = call->method;
  KorObject* target = object;
  // Event methods run on the instance registered locally under the object's name, not on the
  // object the call was made through. A name with no local registration fails before anything is
  // allocated.
  if (method->mode == KOR_METHOD_EVENT) {
    target = findLocalObject(object->getName());
    if (target == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "invoke: no local object %s for event method %s",
              object->getName(), method->name);
      return KOR_ERR_NOT_FOUND;
    }
  }
  // The in-values are marshalled into a fresh buffer first, so a marshalling failure returns
  // before the call's previous reply buffers are touched.
  KorSerializer* request = KorSerializerCreate();
  if (request == nullptr) return KOR_ERR_NO_MEMORY;
  int32_t rc = KorMarshalIn(request, method->inTypes, in);
  if (rc < 0) {
    KorSerializerDestroy(request);
    return rc;
  }
  // A call may be invoked again: the last reply's buffers go first.
  KorSerializerDestroy(call->writer);
  delete call->reader;
  call->reader = nullptr;
  call->writer = KorSerializerCreate();
  // The reader lives on this frame and reads request's bytes in place, so request is destroyed
  // only after the skeleton has returned.
  KorDeserializer reader;
  KorDeserializerInit(&reader, request->data, request->length);
  // Checked after the old buffers are gone: on this path the call is left with no writer and no
  // reader.
  if (call->writer == nullptr) {
    KorSerializerDestroy(request);
    return KOR_ERR_NO_MEMORY;
  }
  call->reader = &reader;
  rc = method->skeleton != nullptr ? method->skeleton(target, call)
                                   : KOR_ERR_METHOD_NOT_REGISTERED;
  // Cleared before the stack reader goes out of scope, so the delete in releaseCall or in the next
  // invoke never sees a stack address.
  call->reader = nullptr;
  KorSerializerDestroy(request);

  // call->writer stays owned by the call after return; the next invoke or releaseCall frees it.
  KorDeserializer reply;
  KorDeserializerInit(&reply, call->writer->data, call->writer->length);
  const int32_t unmarshal = KorUnmarshalOut(&reply, method->outTypes, out, nullptr);
  if (unmarshal < 0) {
    // A skeleton that failed before its reply leaves nothing to read; its own code wins.
    if (rc >= 0) {
      KOR_LOG(KOR_LOG_ERROR, "invoke: reply of %s.%s unreadable (%d)", object->getName(),
              method->name, unmarshal);
      return unmarshal;
    }
  }
  return rc;
}

}  // namespace

// Idempotent: a class that already has state returns KOR_OK without replacing it, so a second
// initialisation keeps the lock flag as it was.
int32_t KorClassInitialize(KorClass* klass) {
  if (klass == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (klass->state != nullptr) return KOR_OK;
  klass->state = new (std::nothrow) KorClassState;
  if (klass->state == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorClassInitialize(%s): no memory", klass->name);
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

// Deleting null state does nothing, so finalising twice or before initialising is harmless.
void KorClassFinalize(KorClass* klass) {
  if (klass == nullptr) return;
  delete klass->state;
  klass->state = nullptr;
}

// exchange returns the previous value: if it was already true the caller did not get the lock and
// sees KOR_ERR_BUSY, while the flag stays set.
int32_t KorClassLock(KorClass* klass) {
  if (klass == nullptr || klass->state == nullptr) return KOR_ERR_STATE;
  return klass->state->locked.exchange(true) ? KOR_ERR_BUSY : KOR_OK;
}

// Unlocks without checking that the caller is the one that locked.
int32_t KorClassUnlock(KorClass* klass) {
  if (klass == nullptr || klass->state == nullptr) return KOR_ERR_STATE;
  klass->state->locked.store(false);
  return KOR_OK;
}

// A class with no state reports 0, the same as unlocked.
uint8_t KorClassIsLocked(const KorClass* klass) {
  if (klass == nullptr || klass->state == nullptr) return 0;
  return klass->state->locked.load() ? 1 : 0;
}

// Marked as an event method, so LocalCall routes it to the locally registered instance of the
// object's name.
const KorMethod KorObjectNotifyMethod{"notify", KorObjectNotifySkeleton, kNotifyIn,
                                      kNotifyOut, KOR_METHOD_EVENT};

KorClass* KorObjectClass() { return &gRootClass; }

// A null name is stored as empty, so getName never returns null.
KorObject::KorObject(const KorClass* klass, const char* name)
    : klass_(klass), name_(name != nullptr ? name : "") {}

KorObject::~KorObject() = default;

const char* KorObject::getName() const { return IsRootObject(this) ? name_.c_str() : ""; }

// Identity only: two objects with the same name are still different.
bool KorObject::equals(const KorObject* other) const { return this == other; }

// Objects outside the root class are treated as local and always take LocalCall.
bool KorObject::isLocal() const {
  if (!IsRootObject(this)) return true;
  return KorNameIsLocalObject(name_.c_str());
}

// The caller owns *call and hands it to releaseCall; on failure *call is left unchanged.
int32_t KorObject::prepareCall(const KorMethod* method, KorCall** call) {
  if (method == nullptr || call == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  auto* made = new (std::nothrow) KorCall;
  if (made == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "prepareCall(%s.%s): no memory", getName(), method->name);
    return KOR_ERR_NO_MEMORY;
  }
  made->object = this;
  made->method = method;
  *call = made;
  return KOR_OK;
}

// Local objects run in-process through LocalCall, others through the installed connection invoke.
// Without an installed invoke, the call fails with KOR_ERR_NO_NETWORK_RECORD.
int32_t KorObject::invoke(KorCall* call, std::span<const KorValue> in,
                          std::span<const KorDest> out) {
  if (call == nullptr || call->method == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (isLocal()) return LocalCall(this, call, in, out);
  const KorConnectionOps ops = ConnectionOps();
  if (ops.invoke != nullptr) return ops.invoke(this, call, in, out);
  // The remote call needs the name table's network record and a transport.
  KOR_LOG(KOR_LOG_ERROR, "Could not resolve network config for remote object %s.",
          getName());
  return KOR_ERR_NO_NETWORK_RECORD;
}

// Frees the reply packet, the reader and the writer left by the last invoke, then the call itself
// with delete, so call must come from prepareCall.
int32_t KorObject::releaseCall(KorCall* call) {
  if (call == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  delete[] call->reply;
  delete call->reader;
  KorSerializerDestroy(call->writer);
  delete call;
  return KOR_OK;
}

// For skeletons: reads the in-values from the request reader in the order of the method's inTypes.
int32_t KorObject::getArgs(KorRequest* request, std::span<const KorDest> destinations) {
  if (request == nullptr || request->method == nullptr || request->reader == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return KorUnmarshalIn(request->reader, request->method->inTypes, destinations);
}

// Appends the out-values to the reply writer, typed by outTypes; LocalCall reads them back with
// KorUnmarshalOut.
int32_t KorObject::setReply(KorRequest* request, std::span<const KorValue> values) {
  if (request == nullptr || request->method == nullptr || request->writer == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return KorMarshalOut(request->writer, request->method->outTypes, values);
}

// Sends the event through the ordinary call path. A negative code from invoke wins; otherwise the
// skeleton's INT32 result is returned.
int32_t KorObject::notify(const KorEvent* event) {
  KorCall* call = nullptr;
  // Every prepareCall failure is collapsed to KOR_ERR_FAILURE.
  if (prepareCall(&KorObjectNotifyMethod, &call) != KOR_OK) return KOR_ERR_FAILURE;
  int32_t result = 0;
  const KorValue in[] = {KorValue::Event(event)};
  const KorDest out[] = {KorDest::Int32(&result)};
  const int32_t rc = invoke(call, in, out);
  releaseCall(call);
  return rc < 0 ? rc : result;
}

// The default handler only logs.
void KorObject::onEvent(const KorEvent* event) {
  if (event == nullptr) {
    KOR_LOG(KOR_LOG_INFO, "KorObject_onEvent(NULL)");
    return;
  }
  KOR_LOG(KOR_LOG_INFO, "KorObject_onEvent(name=\"%s\", events=0x%08X, size=%u)",
          event->name, event->events, event->size);
}

// Leaves *error untouched when there is no connection or no lastError hook, or when the hook
// reports no error; detail is never written here.
void KorObject::getConnectionError(KorConnectionError* error) const {
  if (error == nullptr || connection_ == nullptr) return;
  const KorConnectionOps ops = ConnectionOps();
  uint32_t code = 0;
  uint8_t kind = 0;
  if (ops.lastError != nullptr && ops.lastError(connection_, &code, &kind)) {
    error->code = code;
    error->kind = kind;
  }
}

// Arguments are ignored, and klass is stored as given, so any record using this constructor yields
// a plain KorObject tagged with that record.
KorObject* KorObjectConstruct(const KorClass* klass, const char* name,
                              std::span<const KorValue> /*arguments*/) {
  return new (std::nothrow) KorObject(klass, name);
}

// The payload is copied before onEvent and freed after it, so the handler must not keep
// event->data past its return. An empty event passes a null data pointer.
int32_t KorObjectNotifySkeleton(KorObject* object, KorRequest* request) {
  if (object == nullptr || request == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  KorEvent event{};
  const KorDest destinations[] = {KorDest::Event(&event)};
  if (object->getArgs(request, destinations) != KOR_OK) return KOR_ERR_INVALID_ARGUMENT;
  // The received data lives in the request; the handler gets its own copy.
  uint8_t* copy = nullptr;
  if (event.size > 0) {
    copy = new (std::nothrow) uint8_t[event.size];
    if (copy == nullptr) return KOR_ERR_NO_MEMORY;
    std::memcpy(copy, event.data, event.size);
  }
  event.data = copy;
  object->onEvent(&event);
  // The reply is 0 whenever onEvent has run; the result of setReply is not checked.
  const KorValue reply[] = {KorValue::Int32(0)};
  object->setReply(request, reply);
  delete[] copy;
  return KOR_OK;
}

// Copies the record, so the caller's struct need not outlive the call; null resets all three hooks
// to null.
void KorObjectSetConnectionOps(const KorConnectionOps* ops) {
  std::lock_guard<std::mutex> lock(gConnectionMutex);
  gConnectionOps = ops != nullptr ? *ops : KorConnectionOps{};
}

// Uses the name table's class for the name when it has one; otherwise the name itself is taken as
// the class name. For example, KorNew("Logger") with no table entry looks up class "Logger".
KorObject* KorNew(const char* name, std::span<const KorValue> arguments) {
  if (name == nullptr) return nullptr;
  const char* className = KorNameClassOf(name);
  if (className == nullptr) className = name;
  const KorClass* klass = KorClassLoaderFind(className);
  if (klass == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Class %s not found.", className);
    return nullptr;
  }
  return KorNewInstance(klass, name, arguments);
}

// Instantiates the record registered under the given record's name, not the given record, and uses
// the class name as the object name.
KorObject* KorNewByClass(const KorClass* klass, std::span<const KorValue> arguments) {
  if (klass == nullptr || klass->name == nullptr) return nullptr;
  const KorClass* registered = KorClassLoaderFind(klass->name);
  if (registered == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Class %s not found.", klass->name);
    return nullptr;
  }
  return KorNewInstance(registered, klass->name, arguments);
}

// The class comes from the name table when it names a registered class, else defaultClass. A
// default-class object is kept only for a name that is not local.
KorObject* KorNewWithDefaultClass(const KorClass* defaultClass, const char* name) {
  if (name == nullptr) return nullptr;
  const KorClass* klass = nullptr;
  if (const char* className = KorNameClassOf(name); className != nullptr) {
    klass = KorClassLoaderFind(className);
  }
  if (klass == nullptr) klass = defaultClass;
  KorObject* object = KorNewInstance(klass, name, {});
  // A proxy of the default class is only wanted for names owned elsewhere.
  if (object != nullptr && klass == defaultClass && object->isLocal()) {
    KorObjectRelease(object);
    return nullptr;
  }
  return object;
}

// Abstract classes are refused first. A static class under a local name has one instance per name:
// under the registration lock the existing instance is returned, or a new one is made and
// registered, and destroyed again if registration fails. Otherwise a dynamic class with a static
// ancestor is refused.
KorObject* KorNewInstance(const KorClass* klass, const char* name,
                          std::span<const KorValue> arguments) {
  if (klass == nullptr) return nullptr;
  if ((klass->flags & KOR_CLASS_ABSTRACT) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "%s is an abstract class and cannot be instantiated directly.",
            klass->name);
    return nullptr;
  }
  // A null name becomes empty, so the name-table and static-instance lookups get a valid string.
  if (name == nullptr) name = "";
  if ((klass->flags & KOR_CLASS_STATIC) != 0 && KorNameIsLocalObject(name)) {
    auto registration = KorClassLoaderRegistrationLock();
    if (KorObject* existing = KorClassLoaderStaticInstance(klass, name)) return existing;
    KorObject* object = MakeInstance(klass, name, arguments);
    if (object != nullptr && KorClassLoaderPutStaticInstance(klass, name, object) != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "KorNewInstance: static instance %s not registered", name);
      KorObjectDestroy(object);
      return nullptr;
    }
    return object;
  }
  if ((klass->flags & KOR_CLASS_DYNAMIC) != 0 && HasStaticAncestor(klass)) {
    KOR_LOG(KOR_LOG_ERROR, "(%s) Dynamic class can not inherit a static class.",
            klass->name);
    return nullptr;
  }
  return MakeInstance(klass, name, arguments);
}

// Only root-class objects are handled. A static instance still registered for its class under its
// name is kept alive; anything else is destroyed.
void KorObjectRelease(KorObject* object) {
  if (!IsRootObject(object)) return;
  const KorClass* klass = object->klass();
  if ((klass->flags & KOR_CLASS_STATIC) != 0 &&
      KorClassLoaderFind(klass->name) == klass &&
      KorClassLoaderStaticInstance(klass, object->getName()) == object) {
    return;  // static instances live while their class is registered
  }
  KorObjectDestroy(object);
}

// Order: forget the local registration, run the class's destruct hook, close the connection, then
// delete, which runs the virtual destructor.
void KorObjectDestroy(KorObject* object) {
  if (object == nullptr) return;
  KorClassLoaderForgetLocalObject(object);
  if (object->klass() != nullptr && object->klass()->destruct != nullptr) {
    object->klass()->destruct(object);
  }
  KorObjectCloseConnection(object);
  delete object;
}

// Does not clear the object's connection pointer.
void KorObjectCloseConnection(KorObject* object) {
  if (object == nullptr || object->connection() == nullptr) return;
  const KorConnectionOps ops = ConnectionOps();
  if (ops.destroy != nullptr) ops.destroy(object->connection());
}

// Walks from the object's own class up the parent chain, so a class counts as a kind of itself.
bool KorIsKindOf(const KorObject* object, const KorClass* klass) {
  if (object == nullptr || klass == nullptr) return false;
  for (const KorClass* c = object->klass(); c != nullptr; c = c->parent) {
    if (c == klass) return true;
  }
  return false;
}
