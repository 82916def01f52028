// The remote class ZCommServer: its one object lives in guihost and is called by every
// guiclient. Here is the whole glue of each method on both sides: the call wrapper (the
// instance's slot, with the one retry after a failed authentication), the caller stub,
// the callee skeleton, and the binding to the implementation that guihost has and
// guiclient lacks. Without a bound implementation the stubs and skeletons answer zeros.
#pragma once

#include <cstdint>
#include <span>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"

constexpr char ZCOMM_SERVER_CLASS_NAME[] = "ZCommServer";

// The implementations a program binds. Each returns the method result (0 when it ran, a
// negative code when it refused the call) and answers through its out-values; a null
// entry is a method the program does not implement. In-binaries point into the request.
struct ZCommServerImplementation {
  int32_t (*NoticeStartRemoteAccess)(const char* clientName, const KorBinary* productVer,
                                     const KorBinary* dataVer, KorBinary* serverProductVer,
                                     KorBinary* serverDataVer, int32_t* srvError) = nullptr;
  int32_t (*CheckConnectedStatus)(const char* clientName, uint8_t* connected) = nullptr;
  int32_t (*NoticeEndRemoteAccess)(const char* clientName, int32_t* srvError) = nullptr;
  int32_t (*CompleteInitialData)(const char* clientName, const char* clientNetworkParam,
                                 int32_t* srvError) = nullptr;
  int32_t (*RequestCurrentGuiObjectData)(const char* clientName, int32_t* srvError) = nullptr;
  int32_t (*SetOperationEvent)(const char* clientName, uint32_t message, uint32_t param1,
                               uint32_t param2, int32_t* srvError) = nullptr;
  int32_t (*GetOperationStatus)(const char* clientName, uint8_t* operationStatus,
                                int32_t* srvError) = nullptr;
  int32_t (*RequestOperationStatus)(const char* clientName, uint8_t operationStatus,
                                    uint8_t* granted, int32_t* srvError) = nullptr;
  int32_t (*GetNetworkParam)(KorBinary* networkParam, int32_t* srvError) = nullptr;
  int32_t (*GetGenConfData)(KorBinary* genConfData, int32_t* srvError) = nullptr;
};

// Binds the program's implementations (the table must outlive the binding); null unbinds.
void ZCommServerBindImplementation(const ZCommServerImplementation* implementation);

// The instance: the middleware object followed by the class operations in slot order.
// Slots 16 onward are the methods' call wrappers.
class ZCommServer : public KorObject {
 public:
  using KorObject::KorObject;

  virtual int32_t AddMethods(const char* objectName);
  virtual int32_t RemoveMethods(const char* objectName);
  virtual int32_t NoticeStartRemoteAccess(const char* clientName, const char* clientNetworkParam,
                                          const KorBinary* productVer, const KorBinary* dataVer,
                                          KorBinary* serverProductVer, KorBinary* serverDataVer,
                                          int32_t* srvError);
  virtual int32_t CheckConnectedStatus(const char* clientName, uint8_t* connected);
  virtual int32_t NoticeEndRemoteAccess(const char* clientName, int32_t* srvError);
  virtual int32_t CompleteInitialData(const char* clientName, const char* clientNetworkParam,
                                      int32_t* srvError);
  virtual int32_t RequestCurrentGuiObjectData(const char* clientName, int32_t* srvError);
  virtual int32_t SetOperationEvent(const char* clientName, uint32_t message, uint32_t param1,
                                    uint32_t param2, int32_t* srvError);
  virtual int32_t GetOperationStatus(const char* clientName, uint8_t* operationStatus,
                                     int32_t* srvError);
  virtual int32_t RequestOperationStatus(const char* clientName, uint8_t operationStatus,
                                         uint8_t* granted, int32_t* srvError);
  virtual int32_t GetNetworkParam(KorBinary* networkParam, int32_t* srvError);
  virtual int32_t GetGenConfData(KorBinary* genConfData, int32_t* srvError);
};

// The class record (static: one instance per local object name).
KorClass* ZCommServerClass();
int32_t ZCommServer_ClassInit();
void ZCommServer_ClassFini();
int32_t ZCommServer_ClassTryLock();
int32_t ZCommServer_ClassUnlock();
uint8_t ZCommServer_ClassIsLocked();
KorObject* ZCommServer_Construct(const KorClass* klass, const char* name,
                                 std::span<const KorValue> arguments);
void ZCommServer_Destruct(KorObject* object);

// registerInterface / unregisterInterface of every method record under the object name,
// in slot order; the single results are not checked. 0; -7 for no object.
int32_t ZCommServer_AddMethods(KorObject* object, const char* objectName);
int32_t ZCommServer_RemoveMethods(KorObject* object, const char* objectName);

// The method records in slot order (16 to 25).
extern const KorMethod ZCommServerNoticeStartRemoteAccessMethod;
extern const KorMethod ZCommServerCheckConnectedStatusMethod;
extern const KorMethod ZCommServerNoticeEndRemoteAccessMethod;
extern const KorMethod ZCommServerCompleteInitialDataMethod;
extern const KorMethod ZCommServerRequestCurrentGuiObjectDataMethod;
extern const KorMethod ZCommServerSetOperationEventMethod;
extern const KorMethod ZCommServerGetOperationStatusMethod;
extern const KorMethod ZCommServerRequestOperationStatusMethod;
extern const KorMethod ZCommServerGetNetworkParamMethod;
extern const KorMethod ZCommServerGetGenConfDataMethod;
std::span<const KorMethod* const> ZCommServerMethods();

// Call wrappers, stubs and skeletons. A wrapper or stub returns the method result or a
// negative middleware code (-7 no object, -22 not a middleware object, or the call's).
// The capacities sent are the sizes of the out binaries. Null out pointers are allowed:
// those values are dropped.
int32_t ZCommServer_NoticeStartRemoteAccess_Call(KorObject* object, const char* clientName,
                                                 const char* clientNetworkParam,
                                                 const KorBinary* productVer,
                                                 const KorBinary* dataVer,
                                                 KorBinary* serverProductVer,
                                                 KorBinary* serverDataVer, int32_t* srvError);
int32_t ZCommServer_NoticeStartRemoteAccess_Stub(KorObject* object, const char* clientName,
                                                 const char* clientNetworkParam,
                                                 const KorBinary* productVer,
                                                 const KorBinary* dataVer,
                                                 KorBinary* serverProductVer,
                                                 KorBinary* serverDataVer, int32_t* srvError);
int32_t ZCommServer_NoticeStartRemoteAccess_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_CheckConnectedStatus_Call(KorObject* object, const char* clientName,
                                              uint8_t* connected);
int32_t ZCommServer_CheckConnectedStatus_Stub(KorObject* object, const char* clientName,
                                              uint8_t* connected);
int32_t ZCommServer_CheckConnectedStatus_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_NoticeEndRemoteAccess_Call(KorObject* object, const char* clientName,
                                               int32_t* srvError);
int32_t ZCommServer_NoticeEndRemoteAccess_Stub(KorObject* object, const char* clientName,
                                               int32_t* srvError);
int32_t ZCommServer_NoticeEndRemoteAccess_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_CompleteInitialData_Call(KorObject* object, const char* clientName,
                                             const char* clientNetworkParam, int32_t* srvError);
int32_t ZCommServer_CompleteInitialData_Stub(KorObject* object, const char* clientName,
                                             const char* clientNetworkParam, int32_t* srvError);
int32_t ZCommServer_CompleteInitialData_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_RequestCurrentGuiObjectData_Call(KorObject* object, const char* clientName,
                                                     int32_t* srvError);
int32_t ZCommServer_RequestCurrentGuiObjectData_Stub(KorObject* object, const char* clientName,
                                                     int32_t* srvError);
int32_t ZCommServer_RequestCurrentGuiObjectData_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_SetOperationEvent_Call(KorObject* object, const char* clientName,
                                           uint32_t message, uint32_t param1, uint32_t param2,
                                           int32_t* srvError);
int32_t ZCommServer_SetOperationEvent_Stub(KorObject* object, const char* clientName,
                                           uint32_t message, uint32_t param1, uint32_t param2,
                                           int32_t* srvError);
int32_t ZCommServer_SetOperationEvent_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_GetOperationStatus_Call(KorObject* object, const char* clientName,
                                            uint8_t* operationStatus, int32_t* srvError);
int32_t ZCommServer_GetOperationStatus_Stub(KorObject* object, const char* clientName,
                                            uint8_t* operationStatus, int32_t* srvError);
int32_t ZCommServer_GetOperationStatus_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_RequestOperationStatus_Call(KorObject* object, const char* clientName,
                                                uint8_t operationStatus, uint8_t* granted,
                                                int32_t* srvError);
int32_t ZCommServer_RequestOperationStatus_Stub(KorObject* object, const char* clientName,
                                                uint8_t operationStatus, uint8_t* granted,
                                                int32_t* srvError);
int32_t ZCommServer_RequestOperationStatus_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_GetNetworkParam_Call(KorObject* object, KorBinary* networkParam,
                                         int32_t* srvError);
int32_t ZCommServer_GetNetworkParam_Stub(KorObject* object, KorBinary* networkParam,
                                         int32_t* srvError);
int32_t ZCommServer_GetNetworkParam_Skeleton(KorObject* object, KorRequest* request);

int32_t ZCommServer_GetGenConfData_Call(KorObject* object, KorBinary* genConfData,
                                        int32_t* srvError);
int32_t ZCommServer_GetGenConfData_Stub(KorObject* object, KorBinary* genConfData,
                                        int32_t* srvError);
int32_t ZCommServer_GetGenConfData_Skeleton(KorObject* object, KorRequest* request);
