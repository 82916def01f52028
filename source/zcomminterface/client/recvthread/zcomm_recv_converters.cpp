// The set functions guiclient's receive table hands complete kinds to. This is the one
// place that names them: the readers of the initial tables and dynamic images and the
// object-state apply. A member left null answers -1 when its kind completes.

#include "source/zcomminterface/client/recvthread/zcomm_recv_thread.h"

ZCommRecvConverters ZCommRecvDefaultConverters() {
  ZCommRecvConverters c;
  // Wired here as they land:
  //   c.screen = ZPrcSetBinaryToScreen;
  //   c.pageStruct = ZPrcSetInitialGuiDataPageStruct;
  //   c.imageData = ZPrcBinaryToImageData;
  //   c.guiObject = ZUpObjSetUpdateGuiObjectStruct;
  //   c.dynamicImage = ZUpObjSetDynamicImageData;
  return c;
}
