// The set functions guiclient's receive table hands complete kinds to. This is the one
// place that names them: the readers of the initial tables and dynamic images and the
// object-state apply.

#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/zupobj_apply.h"

ZCommRecvConverters ZCommRecvDefaultConverters() {
  ZCommRecvConverters c;
  c.screen = ZPrcSetBinaryToScreen;
  c.pageStruct = ZPrcSetInitialGuiDataPageStruct;
  c.imageData = ZPrcBinaryToImageData;
  c.guiObject = ZUpObjSetUpdateGuiObjectStruct;
  c.dynamicImage = ZUpObjSetDynamicImageData;
  // A complete set of changed dynamic images waits for the next object packets, which
  // apply it first under their lock.
  c.pendingDynamicImages = ZUpObjSetPendingDynamicImages;
  c.tableBytes = ZPrcHeldBytes;
  return c;
}
