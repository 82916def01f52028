#include "source/zcomminterface/server/zcomm_server.h"

#include "common/log.h"
#include "source/zcomminterface/server/zmakedata.h"

int32_t ZCommInitializeServer(const SystemConfigRecord* config) {
  if (config == nullptr) {
    LOG_ERROR("ZCOMM", "ZCommInitializeServer - pConfig=NULL");
  }
  return ZCOMM_ERR_NOT_STARTED;
}

int32_t ZCommFinalizeServer() { return ZCOMM_ERR_NOT_INITIALIZED; }

// The data maker owns it: it exists while the maker is initialised (the server, or a
// capture run without the middleware).
KorMutex* ZCommGuiResourceMutex() { return ZMakeDataGuiResourceMutex(); }
