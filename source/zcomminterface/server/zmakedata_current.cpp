// The current GUI and the change cycles (zmakedata.h).
#include "common/log.h"
#include "source/zcomminterface/server/zcomm_result.h"
#include "source/zcomminterface/server/zmakedata.h"
#include "source/zcomminterface/server/zthread_send.h"

ZThreadGuiDataCap& ZMakeDataCap() {
  static ZThreadGuiDataCap cap;
  return cap;
}

int32_t ZMakeDataMakeAllCurrentObjectData(const char* /*clientName*/) { return 0; }
int32_t ZMakeDataMakeUpdateObjectData() { return 0; }
int32_t ZMakeDataMakeCurrentData(uint8_t /*kind*/, const char* /*clientName*/, bool /*all*/) {
  return 0;
}
