#include "source/zcomminterface/server/zwrap_interface.h"

#include "common/log.h"
#include "engine/port/port_queue.h"

int32_t ZWrapInterfaceSetOperationEvent(uint32_t message, uintptr_t p1, uintptr_t p2) {
  if (message < MSG_POINTER_MOVE || message > MSG_POINTER_RIGHT_UP) {
    LOG_ERROR("ZCOMM", "ZWrapInterfaceSetOperationEvent: message 0x%x is no pointer event",
              message);
    return ZCOMM_PUBLIC_ERROR;
  }
  // Without a running server the local user always holds the operation right.
  EngineMessage m;
  PortMsgBuild(&m, message, nullptr, p1, p2);
  return PortMsgPost(m, 0) == 1 ? ZCOMM_OK : ZCOMM_PUBLIC_ERROR;
}
