/*
 * Forwards the shell's calls to ZConnClnt and maps each result to its public code through
 * ZCommPublicResult.
 */
#include "remote/server/zwrap_interface.h"

#include "common/log.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/format/zcomm_result_map.h"
#include "remote/server/zconn_clnt.h"

int32_t ZWrapInterfaceSetOperationEvent(uint32_t message, uintptr_t p1, uintptr_t p2) {
  // p1 and p2 are narrowed to 32 bits. A null first argument is passed along.
  const int32_t r =
      ZConnClntSetEvent(nullptr, message, static_cast<uint32_t>(p1), static_cast<uint32_t>(p2));
  // The argument error is logged first, then mapped like any other result.
  if (r == ZCOMM_ERR_ARGUMENT) {
    LOG_ERROR("ZCOMM", "ZWrapInterfaceSetOperationEvent: message 0x%x is no pointer event",
              message);
  }
  return ZCommPublicResult(r);
}

// The name is checked first, so an invalid one never reaches ZConnClntGrantOperation.
int32_t ZWrapInterfaceGrantOperation(const char* clientName) {
  if (!ZCommPeerNameValid(clientName)) return ZCommPublicResult(ZCOMM_ERR_ARGUMENT);
  return ZCommPublicResult(ZConnClntGrantOperation(clientName));
}
