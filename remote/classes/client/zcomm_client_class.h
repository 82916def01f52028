// The remote class ZCommClient: one object in each guiclient, called by guihost through
// one proxy per client. The glue of each method on both sides, as for ZCommServer: call
// wrapper (the instance's slot, one retry after a failed authentication), caller stub,
// callee skeleton, and the binding to the implementations that guiclient has and guihost
// lacks. Without a bound implementation the stubs and skeletons answer zeros.
#pragma once

#include <cstdint>
#include <span>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"

constexpr char ZCOMM_CLIENT_CLASS_NAME[] = "ZCommClient";

// The implementations a program binds; each returns the method result and answers its
// status. A null entry is a method the program does not implement. In-binaries point
// into the request. CheckConnectedRemoteAccess has none: it only answers.
struct ZCommClientImplementation {
  int32_t (*NoticeEndRemoteAccess)(int8_t reason, int32_t* status) = nullptr;
  int32_t (*SetInitialGuiData)(KorObject* object, const KorBinary* headerBlob,
                               const KorBinary* dataBlob, int32_t* status) = nullptr;
  int32_t (*SetUpdateGuiObjectData)(const KorBinary* headerBlob, const KorBinary* dataBlob,
                                    int32_t* status) = nullptr;
  int32_t (*SetOperationStatus)(uint8_t operationStatus, int32_t* status) = nullptr;
  int32_t (*AddRefreshRect)(int32_t* status) = nullptr;
  // Whether a remote call of the named method from the address (null when the middleware
  // cannot tell) is taken; a refused one answers -39 and status 0 with nothing done.
  // Null takes every call. The probe CheckConnectedRemoteAccess is always answered.
  bool (*AcceptCaller)(const char* method, const char* address) = nullptr;
};

// Binds the program's implementations (the table must outlive the binding); null unbinds.
void ZCommClientBindImplementation(const ZCommClientImplementation* implementation);

// The instance: the middleware object followed by the class operations in slot order.
// Slots 16 onward are the methods' call wrappers.
class ZCommClient : public KorObject {
 public:
  using KorObject::KorObject;

  virtual int32_t AddMethods(const char* objectName);
  virtual int32_t RemoveMethods(const char* objectName);
  virtual int32_t NoticeEndRemoteAccess(int8_t reason, int32_t* status);
  virtual int32_t CheckConnectedRemoteAccess();
  virtual int32_t SetInitialGuiData(const KorBinary* headerBlob, const KorBinary* dataBlob,
                                    int32_t* status);
  virtual int32_t SetUpdateGuiObjectData(const KorBinary* headerBlob, const KorBinary* dataBlob,
                                         int32_t* status);
  virtual int32_t SetOperationStatus(uint8_t operationStatus, int32_t* status);
  virtual int32_t AddRefreshRect(int32_t* status);
};

// The class record (static: one instance per local object name).
KorClass* ZCommClientClass();
int32_t ZCommClient_ClassInit();
void ZCommClient_ClassFini();
int32_t ZCommClient_ClassTryLock();
int32_t ZCommClient_ClassUnlock();
uint8_t ZCommClient_ClassIsLocked();
KorObject* ZCommClient_Construct(const KorClass* klass, const char* name,
                                 std::span<const KorValue> arguments);
void ZCommClient_Destruct(KorObject* object);

// registerInterface / unregisterInterface of every method record under the object name,
// in slot order; the single results are not checked. 0; -7 for no object.
int32_t ZCommClient_AddMethods(KorObject* object, const char* objectName);
int32_t ZCommClient_RemoveMethods(KorObject* object, const char* objectName);

// The method records in slot order (16 to 21).
extern const KorMethod ZCommClientNoticeEndRemoteAccessMethod;
extern const KorMethod ZCommClientCheckConnectedRemoteAccessMethod;
extern const KorMethod ZCommClientSetInitialGuiDataMethod;
extern const KorMethod ZCommClientSetUpdateGuiObjectDataMethod;
extern const KorMethod ZCommClientSetOperationStatusMethod;
extern const KorMethod ZCommClientAddRefreshRectMethod;
std::span<const KorMethod* const> ZCommClientMethods();

// Call wrappers, stubs and skeletons. A wrapper or stub returns the method result or a
// negative middleware code (-7 no object, -22 not a middleware object, or the call's).
// A null status pointer drops the value.
int32_t ZCommClient_NoticeEndRemoteAccess_Call(KorObject* object, int8_t reason, int32_t* status);
int32_t ZCommClient_NoticeEndRemoteAccess_Stub(KorObject* object, int8_t reason, int32_t* status);
int32_t ZCommClient_NoticeEndRemoteAccess_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommClient_CheckConnectedRemoteAccess_Call(KorObject* object);
int32_t ZCommClient_CheckConnectedRemoteAccess_Stub(KorObject* object);
int32_t ZCommClient_CheckConnectedRemoteAccess_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommClient_SetInitialGuiData_Call(KorObject* object, const KorBinary* headerBlob,
                                           const KorBinary* dataBlob, int32_t* status);
int32_t ZCommClient_SetInitialGuiData_Stub(KorObject* object, const KorBinary* headerBlob,
                                           const KorBinary* dataBlob, int32_t* status);
int32_t ZCommClient_SetInitialGuiData_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommClient_SetUpdateGuiObjectData_Call(KorObject* object, const KorBinary* headerBlob,
                                                const KorBinary* dataBlob, int32_t* status);
int32_t ZCommClient_SetUpdateGuiObjectData_Stub(KorObject* object, const KorBinary* headerBlob,
                                                const KorBinary* dataBlob, int32_t* status);
int32_t ZCommClient_SetUpdateGuiObjectData_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommClient_SetOperationStatus_Call(KorObject* object, uint8_t operationStatus,
                                            int32_t* status);
int32_t ZCommClient_SetOperationStatus_Stub(KorObject* object, uint8_t operationStatus,
                                            int32_t* status);
int32_t ZCommClient_SetOperationStatus_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommClient_AddRefreshRect_Call(KorObject* object, int32_t* status);
int32_t ZCommClient_AddRefreshRect_Stub(KorObject* object, int32_t* status);
int32_t ZCommClient_AddRefreshRect_Skeleton(KorObject* object, KorRequest* request);
