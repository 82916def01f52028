// guihost's implementations of the ZCommServer methods. Each answers the method result
// 0 (SetOperationEvent refuses a call without client name with -7) and reports the work's
// outcome in srvError: 0, or -17 after a log line naming the method and the failing
// call; -25 from SetOperationEvent passes through. Refusals of one kind from one client
// are logged at most once a second, with the count of those left out.
#pragma once

#include <cstdint>

#include "remote/classes/server/zcomm_server_class.h"

// The server's version block: 00 01 00 02 and twelve zeros. Only the first byte is
// compared.
constexpr uint32_t ZCOMM_PRODUCT_VERSION_SIZE = 16;
extern const uint8_t ZCOMM_PRODUCT_VERSION[ZCOMM_PRODUCT_VERSION_SIZE];

// 0 when the client's version block starts with the server's first byte; -3 otherwise,
// also for an empty or missing block.
int32_t ZCommCmpVersion(const KorBinary* clientVersion);

// The table guihost binds (ZCommServerBindImplementation).
const ZCommServerImplementation* ZCommServerImplementationTable();

int32_t ZCommServer_NoticeStartRemoteAccess(const char* clientName, const KorBinary* productVer,
                                            const KorBinary* dataVer, KorBinary* serverProductVer,
                                            KorBinary* serverDataVer, int32_t* srvError);
int32_t ZCommServer_NoticeEndRemoteAccess(const char* clientName, int32_t* srvError);
int32_t ZCommServer_CompleteInitialData(const char* clientName, const char* clientNetworkParam,
                                        int32_t* srvError);
int32_t ZCommServer_RequestCurrentGuiObjectData(const char* clientName, int32_t* srvError);
int32_t ZCommServer_SetOperationEvent(const char* clientName, uint32_t message, uint32_t param1,
                                      uint32_t param2, int32_t* srvError);
int32_t ZCommServer_GetOperationStatus(const char* clientName, uint8_t* operationStatus,
                                       int32_t* srvError);
int32_t ZCommServer_RequestOperationStatus(const char* clientName, uint8_t operationStatus,
                                           uint8_t* granted, int32_t* srvError);
int32_t ZCommServer_GetNetworkParam(KorBinary* networkParam, int32_t* srvError);
