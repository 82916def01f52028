#include "source/zcomminterface/server/zcomm_server.h"

#include "common/log.h"

int32_t ZCommInitializeServer(const SystemConfigRecord* config) {
  if (config == nullptr) {
    LOG_ERROR("ZCOMM", "ZCommInitializeServer - pConfig=NULL");
  }
  return ZCOMM_ERR_NOT_STARTED;
}

int32_t ZCommFinalizeServer() { return ZCOMM_ERR_NOT_INITIALIZED; }

KorMutex* ZCommGuiResourceMutex() { return nullptr; }
