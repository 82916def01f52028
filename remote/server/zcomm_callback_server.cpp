/*
 * Registers the notification table on the server: it refuses a null table and passes the table on
 * only when the server-state check answers OK, otherwise returning that state's code.
 */
#include "remote/server/zcomm_callback_server.h"

#include "common/log.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zcomm_server_state.h"

int32_t ZCommRegisterCallbackServer(const ZCommCallbackTable* table) {
  if (table == nullptr) {
    LOG_ERROR("ZCOMM", "ZCommRegisterCallbackServer - pCallback=NULL");
    return ZCOMM_ERR_ARGUMENT;
  }
  const int32_t state = ZCommServerStateCheck();
  if (state != ZCOMM_OK) return state;
  return ZCommRegisterCallback(table);
}
