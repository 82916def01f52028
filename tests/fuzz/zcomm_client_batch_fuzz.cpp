// guiclient's two data methods from an arbitrary batch to the receive queues. Input:
// byte 0 bit 0 picks the method (0 initial data, 1 updates), bytes 1-2 (big-endian) the
// header blob's size, the rest is the header blob and then the data blob. The answer is
// checked against a reading of the batch of our own: a well-formed batch answers status
// 0 and (updates, whose queue is not read yet) leaves exactly its packets queued; any
// other answers -18, queues nothing and asks for the disconnect.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/log.h"
#include "desktop/desktop.h"
#include "engine/port/port_queue.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zcomm_client_impl.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"

namespace {

int32_t Converted(ZCommRecvGuiData* /*entry*/) { return 0; }
uint32_t ManagerStatus() { return ZCommSrvMgrGetRemoteAccessStatus(); }

void Fail(const char* what) {
  std::fprintf(stderr, "client batch: %s\n", what);
  __builtin_trap();
}

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The items of a blob, or false when one does not fit in it.
bool Items(const uint8_t* blob, size_t size, std::vector<uint32_t>* lengths) {
  size_t at = 0;
  while (at < size) {
    if (size - at < 4) return false;
    const uint32_t length = U32(blob + at);
    at += 4;
    if (length > size - at) return false;
    lengths->push_back(length);
    at += length;
  }
  return true;
}

// What a well-formed batch queues (header and data bytes), or -1 for a malformed one.
int64_t Expected(uint8_t carrier, const uint8_t* header, size_t headerSize, const uint8_t* data,
                 size_t dataSize) {
  // A packet alone (one 24-byte header item) may pass the data limit within the total.
  const bool alone = headerSize == 4 + ZCOMM_HEADER_SIZE;
  if (headerSize > ZCOMM_BATCH_HEADER_SIZE || (dataSize > ZCommBatchDataLimit(carrier) && !alone) ||
      headerSize + dataSize > ZCOMM_BATCH_TOTAL_SIZE) {
    return -1;
  }
  std::vector<uint32_t> headers, datas;
  if (!Items(header, headerSize, &headers) || !Items(data, dataSize, &datas) ||
      headers.size() != datas.size()) {
    return -1;
  }
  int64_t bytes = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] != ZCOMM_HEADER_SIZE) return -1;
    bytes += ZCOMM_HEADER_SIZE + datas[i];
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Refusals log a line each: at fuzzing speed the console would take most of the run.
  LogSetConsole(false);
  if (!desktop::Init(desktop::Backend::Headless) || PortMsgQueueInit() != 1) {
    Fail("no message queue");
  }
  ZCommRecvSession session;
  session.getRemoteAccessStatus = ManagerStatus;
  ZCommRecvSetSession(&session);
  ZCommRecvConverters converters;
  converters.screen = Converted;
  converters.pageStruct = Converted;
  converters.imageData = Converted;
  converters.guiObject = Converted;
  converters.dynamicImage = Converted;
  ZCommRecvSetConverters(&converters);
  EngineMessage message;
  while (PortMsgGet(&message, 0) != 0) {
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 3) return 0;
  const bool initial = (bytes[0] & 1) == 0;
  const uint8_t carrier = initial ? ZCOMM_CARRIER_INITIAL : ZCOMM_CARRIER_UPDATE;
  size_t headerSize = static_cast<size_t>(bytes[1]) << 8 | bytes[2];
  const uint8_t* rest = bytes + 3;
  const size_t restSize = size - 3;
  if (headerSize > restSize) headerSize = restSize;
  // Heap copies of exactly their sizes: a read past a blob is a sanitizer report.
  std::vector<uint8_t> header(rest, rest + headerSize);
  std::vector<uint8_t> data(rest + headerSize, rest + restSize);
  const KorBinary h{header.empty() ? nullptr : header.data(), static_cast<uint32_t>(header.size()),
                    static_cast<uint32_t>(header.size())};
  const KorBinary d{data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()),
                    static_cast<uint32_t>(data.size())};
  const int64_t expected =
      Expected(carrier, header.data(), header.size(), data.data(), data.size());

  const uint32_t sessionStatus =
      initial ? ZCOMM_REMOTE_ACCESS_STARTING : ZCOMM_REMOTE_ACCESS_RUNNING;
  ZCommSrvMgrSetRemoteAccessStatus(sessionStatus);
  if (ZCommCreateGuiThread() != 0) Fail("no receive thread");
  const uint64_t before = ZCommRecvHeldBytes();
  int32_t status = 99;
  static ZCommClient client(ZCommClientClass(), "zcli");
  const int32_t result = initial ? ZCommClient_SetInitialGuiData(&client, &h, &d, &status)
                                 : ZCommClient_SetUpdateGuiObjectData(&h, &d, &status);
  const uint64_t after = ZCommRecvHeldBytes();
  const uint32_t statusAfter = ZCommSrvMgrGetRemoteAccessStatus();
  ZCommDestroyGuiThread();
  EngineMessage message;
  const bool disconnect = PortMsgGet(&message, 0) != 0;
  while (PortMsgGet(&message, 0) != 0) {
  }

  if (result != ZCOMM_OK) Fail("a result other than 0");
  if (expected < 0) {
    if (status != ZCOMM_ERR_CLIENT) Fail("a malformed batch not answered -18");
    if (after != before) Fail("a malformed batch queued something");
    if (statusAfter != ZCOMM_REMOTE_ACCESS_RESTART || !disconnect) {
      Fail("a malformed batch without a disconnect");
    }
  } else {
    if (status != ZCOMM_OK) Fail("a well-formed batch not answered 0");
    if (statusAfter != sessionStatus || disconnect) Fail("a well-formed batch disconnected");
    if (!initial && after - before != static_cast<uint64_t>(expected)) {
      Fail("updates not queued whole");
    }
  }
  if (ZCommRecvHeldBytes() != 0) Fail("bytes held after the thread stopped");
  return 0;
}
