// The middleware's object model. A class is a record found by name at run time (the
// class loader keeps them); an object is a C++ object derived from KorObject that knows
// its class record, its name and its cached connection. Methods travel by name, so
// their records stay data: name, skeleton, the two type lists and the dispatch mode.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/util/kor_serializer.h"

class KorObject;
struct KorClass;
// The connection layer's per-object client; made by the remote call, opaque here.
class QniClient;

enum : uint32_t {
  KOR_CLASS_ABSTRACT = 1,
  KOR_CLASS_STATIC = 2,
  KOR_CLASS_DYNAMIC = 4,
  KOR_CLASS_SKIP_FINALIZE = 8,
};

// Class state block: made by the class's initialiser, its first field the lock flag.
struct KorClassState;

// Makes the object of its class under the name, or null to refuse. Called with the
// constructor arguments of KorNew; a subclass chains to its parent by C++ construction.
using KorClassConstruct = KorObject* (*)(const KorClass* klass, const char* name,
                                         std::span<const KorValue> arguments);

struct KorClass {
  const char* name = nullptr;
  uint32_t flags = 0;
  KorClassState* state = nullptr;
  int32_t (*classInit)() = nullptr;  // negative refuses registration
  void (*classFinalize)() = nullptr;
  int32_t (*classLock)() = nullptr;
  int32_t (*classUnlock)() = nullptr;
  uint8_t (*classIsLocked)() = nullptr;
  KorClassConstruct construct = nullptr;
  // Runs before the object is deleted; releases what a live object of the class owns.
  void (*destruct)(KorObject* object) = nullptr;
  const KorClass* parent = nullptr;
};

// The shared class functions each class's own ones call with its record.
int32_t KorClassInitialize(KorClass* klass);  // 0; -7; -12
void KorClassFinalize(KorClass* klass);
// Never waits: -10 without state, -43 when already locked, else 0.
int32_t KorClassLock(KorClass* klass);
int32_t KorClassUnlock(KorClass* klass);  // 0; -10 without state
uint8_t KorClassIsLocked(const KorClass* klass);

// What getArgs and setReply receive, for local and remote calls alike.
struct KorRequest {
  const struct KorMethod* method = nullptr;
  KorDeserializer* reader = nullptr;  // the request's in-values
  KorSerializer* writer = nullptr;    // the reply's out-values
};

using KorSkeleton = int32_t (*)(KorObject* object, KorRequest* request);

enum : int32_t {
  KOR_METHOD_ORDINARY = 0,
  KOR_METHOD_EVENT = 1,           // the target is the instance registered locally
  KOR_METHOD_RECONFIGURABLE = 2,  // allowed while names are being reconfigured
};

struct KorMethod {
  const char* name = nullptr;
  KorSkeleton skeleton = nullptr;
  const KorTypeId* inTypes = nullptr;
  const KorTypeId* outTypes = nullptr;  // ends with the INT32 method result
  int32_t mode = KOR_METHOD_ORDINARY;
};

// A call in progress: the request plus the caller's object and the reply packet.
struct KorCall : KorRequest {
  KorObject* object = nullptr;
  uint8_t* reply = nullptr;
  uint32_t replyCapacity = 0;  // bytes allocated at reply, kept for the next call's reply
};

struct KorConnectionError {
  uint32_t code = 0;
  uint32_t detail = 0;
  uint8_t kind = 0;
};

class KorObject {
 public:
  KorObject(const KorClass* klass, const char* name);
  virtual ~KorObject();
  KorObject(const KorObject&) = delete;
  KorObject& operator=(const KorObject&) = delete;

  // Empty for an object whose class does not derive from the root class.
  virtual const char* getName() const;
  virtual bool equals(const KorObject* other) const;
  // True for an object that is not of the root class.
  virtual bool isLocal() const;
  // 0; -7 null method or out; -12.
  virtual int32_t prepareCall(const KorMethod* method, KorCall** call);
  // 0 or a negative code; the method's result arrives through the last destination.
  virtual int32_t invoke(KorCall* call, std::span<const KorValue> in,
                         std::span<const KorDest> out);
  virtual int32_t releaseCall(KorCall* call);
  virtual int32_t getArgs(KorRequest* request, std::span<const KorDest> destinations);
  virtual int32_t setReply(KorRequest* request, std::span<const KorValue> values);
  virtual int32_t notify(const KorEvent* event);
  virtual void onEvent(const KorEvent* event);
  virtual void getConnectionError(KorConnectionError* error) const;

  const KorClass* klass() const { return klass_; }
  QniClient* connection() const { return connection_; }
  void setConnection(QniClient* client) { connection_ = client; }

 private:
  const KorClass* klass_ = nullptr;
  std::string name_;
  QniClient* connection_ = nullptr;
};

// The root class and its one method.
KorClass* KorObjectClass();
extern const KorMethod KorObjectNotifyMethod;
KorObject* KorObjectConstruct(const KorClass* klass, const char* name,
                              std::span<const KorValue> arguments);
int32_t KorObjectNotifySkeleton(KorObject* object, KorRequest* request);

// The connection layer's operations on a cached client; until it is there nothing
// makes a client and these stay null.
struct KorConnectionOps {
  void (*destroy)(QniClient* client) = nullptr;
  // The client's last error code and kind; false when it has none.
  bool (*lastError)(const QniClient* client, uint32_t* code, uint8_t* kind) = nullptr;
  // The remote call of an object that is not local.
  int32_t (*invoke)(KorObject* object, KorCall* call, std::span<const KorValue> in,
                    std::span<const KorDest> out) = nullptr;
};
void KorObjectSetConnectionOps(const KorConnectionOps* ops);  // null clears

KorObject* KorNew(const char* name, std::span<const KorValue> arguments = {});
KorObject* KorNewByClass(const KorClass* klass, std::span<const KorValue> arguments = {});
KorObject* KorNewWithDefaultClass(const KorClass* defaultClass, const char* name);
KorObject* KorNewInstance(const KorClass* klass, const char* name,
                          std::span<const KorValue> arguments);
void KorObjectRelease(KorObject* object);
void KorObjectDestroy(KorObject* object);
// Destroys the cached connection; the caller clears the object's connection word.
void KorObjectCloseConnection(KorObject* object);
bool KorIsKindOf(const KorObject* object, const KorClass* klass);
