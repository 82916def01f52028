// Received replies on the calling side: the reply read must stay inside the packet, keep
// the dynamic cipher's piece count within its range, and hand out values that marshal and
// read back the same. The first input byte picks the client's state (cipher "None" or an
// AES-128 session under the dynamic cipher with three pieces per key, a reply that carries
// the whole key or pieces, the piece index); the rest is the packet, tried as it is and with
// its length, type, sequence and checksum made right so that mutations reach the checks
// behind them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/quillnet/qni_client.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_manager.h"
#include "tests/fuzz/reply_fuzz_keys.h"

namespace {

constexpr int32_t kSequence = 7;
// The identity whose AES-128 key the client holds.

// A client without a transport: the reply read only closes it.
class DeadClient : public QniClient {
 public:
  bool isConnected() const override { return false; }
  int32_t connect() override { return KOR_ERR_CONNECT; }
  void close() override {}
  int32_t send(const uint8_t*, uint32_t) override { return KOR_ERR_SEND; }
  int32_t peek(uint8_t*, uint32_t) override { return KOR_ERR_RECEIVE; }
  int32_t receive(uint8_t*, uint32_t) override { return KOR_ERR_RECEIVE; }
  int32_t getError(QniError* out) override {
    *out = QniError{};
    return KOR_OK;
  }
};

void Stop(const char* what) {
  std::fprintf(stderr, "reply read: %s\n", what);
  __builtin_trap();
}

bool Setup() { return ReplyFuzzSetup("/tmp/kor_reply_read_fuzzXXXXXX"); }

const KorTypeId kOut[] = {KOR_TYPE_INT32, KOR_TYPE_STRING, KOR_TYPE_BINARY, KOR_TYPE_INT32,
                          nullptr};

void Check(uint8_t mode, const uint8_t* data, size_t size) {
  if (size < KOR_PACKET_MIN || size > KOR_PACKET_MAX) return;
  DeadClient client;
  client.sequence = kSequence;
  const bool dynamic = (mode & 2) != 0;
  if (dynamic) {
    if (KorSessionCipherCreate(kUser, kGroup, &client.cipher) != KOR_OK) Stop("no context");
    client.cipher->session->divisionCount = 3;
    client.cipher->session->pieceIndex = (mode >> 2) & 3;
  } else {
    auto* context = static_cast<KorCipherContext*>(KorMalloc(nullptr, sizeof(KorCipherContext)));
    if (context == nullptr) Stop("no memory");
    new (context) KorCipherContext{};
    context->fixed.cipherId = KOR_CIPHER_NONE;
    client.cipher = context;
  }
  std::vector<uint8_t> packet(data, data + size);
  int32_t number = 0;
  int32_t result = 0;
  const char* text = nullptr;
  uint8_t buffer[16] = {};
  KorBinary binary{buffer, sizeof buffer, 0};
  const KorDest out[] = {KorDest::Int32(&number), KorDest::String(&text), KorDest::Binary(&binary),
                         KorDest::Int32(&result)};
  const int32_t rc = QniClientProcessReply(&client, packet.data(),
                                           static_cast<uint32_t>(packet.size()), mode & 1, kOut,
                                           out);
  if (dynamic) {
    const KorDynamicCipherCtx* session = client.cipher->session;
    if (session->current == nullptr) Stop("no current key");
    if (session->pieceIndex < 0 || session->pieceIndex > session->divisionCount) {
      Stop("piece index out of range");
    }
  }
  if (rc == KOR_OK && text != nullptr) {
    // What was accepted marshals and reads back unchanged.
    KorSerializer* writer = KorSerializerCreate();
    if (writer == nullptr) Stop("no memory");
    const KorValue values[] = {KorValue::Int32(number), KorValue::String(text),
                               KorValue::Binary(&binary), KorValue::Int32(result)};
    if (KorMarshalOut(writer, kOut, values) != KOR_OK) Stop("accepted values do not marshal");
    int32_t number2 = 0;
    int32_t result2 = 0;
    const char* text2 = nullptr;
    uint8_t buffer2[16] = {};
    KorBinary binary2{buffer2, sizeof buffer2, 0};
    const KorDest again[] = {KorDest::Int32(&number2), KorDest::String(&text2),
                             KorDest::Binary(&binary2), KorDest::Int32(&result2)};
    KorDeserializer reader;
    KorDeserializerInit(&reader, writer->data, writer->length);
    if (KorUnmarshalOut(&reader, kOut, again, nullptr) != KOR_OK) Stop("values do not read back");
    if (number2 != number || result2 != result || std::strcmp(text2, text) != 0 ||
        binary2.length != binary.length ||
        std::memcmp(buffer2, buffer, binary.length) != 0) {
      Stop("values changed on the way back");
    }
    KorSerializerDestroy(writer);
  }
  KorSessionCipherDestroy(client.cipher);
  client.cipher = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  if (!Setup()) {
    std::fprintf(stderr, "reply read: setup failed\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  Check(mode, data + 1, size - 1);
  if (size - 1 >= KOR_PACKET_MIN && size - 1 <= KOR_PACKET_MAX) {
    std::vector<uint8_t> repaired(data + 1, data + size);
    const auto length = static_cast<uint32_t>(repaired.size());
    KorPutU32(repaired.data(), length);
    repaired[4] = KOR_PACKET_REPLY;
    repaired[16] = static_cast<uint8_t>(kSequence);
    repaired[17] = repaired[18] = repaired[19] = 0;
    repaired.back() = KorPacketChecksum(repaired.data(), length);
    Check(mode, repaired.data(), repaired.size());
  }
  return 0;
}
