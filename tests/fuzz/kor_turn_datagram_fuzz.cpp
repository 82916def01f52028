// A relay datagram as the receive thread hands it on: the head check made before any
// allocation, the bounded reader, the writer's identity over what the reader took, and
// the dispatch into a relay server's request queue and a session's reply queue. Each
// input is tried as it is and with its total word made right, so that mutations reach
// the field checks. Nothing is sent: the queues are emptied after every input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/transport/udp/turn.h"
#include "kor/src/util/kor_serializer.h"

namespace {

// Replies to this name reach a session; others are dropped as for a name without one.
constexpr char kSessionName[] = "obj";

KorTurnServer* Server() {
  static KorTurnServer* server = [] {
    KorTurnServer* made = KorTurnServerCreate();
    if (made == nullptr || KorTurnServerInit(made, "127.0.0.1:0") != KOR_OK ||
        KorTurnStart(made) != KOR_OK) {
      std::abort();
    }
    return made;
  }();
  return server;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void Drain() {
  KorTurnRequest* request = nullptr;
  while (KorTurnReceiveRequest(Server(), &request, 0) == KOR_OK) {
    const KorTurnView* view = KorTurnRequestView(request);
    Check(view != nullptr && view->method == KOR_TURN_METHOD_REQUEST);
    KorTurnRequestFree(request);
  }
  uint8_t head[4];
  while (KorTurnReceiveReply(kSessionName, head, sizeof head, 0) >= 0) {
  }
}

void Try(const uint8_t* data, uint32_t size) {
  KorTurnView view;
  const int32_t parsed = KorTurnParse(data, size, &view);
  uint32_t total = 0;
  if (parsed == KOR_OK) {
    // Whatever the reader takes, the head check took before, and the writer gives back.
    Check(KorTurnCheckHead(data, size, &total) == KOR_OK && total == size);
    Check(view.payload + view.payloadLength == data + size);
    KorSerializer* again = KorSerializerCreate();
    Check(again != nullptr);
    const int32_t written = KorTurnWrite(view.method, view.id, view.name, view.replyAddress,
                                         view.payload, view.payloadLength, again);
    Check(written == static_cast<int32_t>(size) && again->length == size &&
          std::memcmp(again->data, data, size) == 0);
    KorSerializerDestroy(again);
  } else if (KorTurnCheckHead(data, size, &total) == KOR_OK) {
    Check(total >= KOR_TURN_HEADER_SIZE && total <= KOR_TURN_DATAGRAM_MAX);
  }
  auto* copy = static_cast<uint8_t*>(KorMalloc(nullptr, size));
  if (copy == nullptr) return;
  if (size > 0) std::memcpy(copy, data, size);
  const int32_t dispatched = KorTurnDispatch(Server(), copy, size, "127.0.0.1", 9);
  Check(parsed == KOR_OK || dispatched == KOR_ERR_BAD_PACKET);
  Drain();
}

}  // namespace

// Drops log a line each (one a second): at fuzzing speed even that is noise.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  Server();
  Check(KorTurnLockSession(kSessionName) == KOR_OK);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > KOR_TURN_DATAGRAM_MAX) return 0;
  const auto length = static_cast<uint32_t>(size);
  Try(data, length);
  if (size >= 4) {
    std::vector<uint8_t> repaired(data, data + size);
    KorPutU32(repaired.data(), length);
    Try(repaired.data(), length);
  }
  return 0;
}
