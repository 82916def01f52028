// Replies over a transport anyone can send replies to (datagrams), read by the judged loop
// that the remote call and the gateway share: a request goes out, then the datagrams of
// the input come in, each marked as from where the request went or from elsewhere. The
// loop must end once they are taken, send the request once more at most, never let a
// reply without a tag from elsewhere decide the call, and leave the session id as it was
// when it refuses a reply. The first input byte picks the client's state (cipher "None" or
// an AES-128 session under the dynamic cipher, a session or none, a response time-out or
// none, packets made right or as they are); the rest is the datagrams, each a flags byte
// (bit 0: from where the request went), a big-endian u16 length and the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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
constexpr uint32_t kSession = 0x1234;
constexpr size_t kMaxDatagrams = 16;

struct Datagram {
  std::vector<uint8_t> bytes;
  bool fromPeer = false;
};

// A datagram transport of the input's datagrams: peek and receive give the next one (cut
// to the buffer, as the relay does), and an empty queue is a time-out.
class QueueClient : public QniClient {
 public:
  bool isConnected() const override { return true; }
  int32_t connect() override { return KOR_OK; }
  void close() override {}
  int32_t send(const uint8_t*, uint32_t length) override {
    ++sends;
    return static_cast<int32_t>(length);
  }
  int32_t peek(uint8_t* buffer, uint32_t length) override { return Copy(buffer, length, false); }
  int32_t receive(uint8_t* buffer, uint32_t length) override {
    return Copy(buffer, length, true);
  }
  int32_t getError(QniError* out) override {
    *out = QniError{};
    return KOR_OK;
  }
  bool repliesForgeable() const override { return true; }
  bool replyFromPeer() const override { return fromPeer_; }

  std::deque<Datagram> queue;
  int sends = 0;

 private:
  int32_t Copy(uint8_t* buffer, uint32_t length, bool take) {
    if (queue.empty()) return KOR_ERR_RECEIVE_TIMEOUT;
    const Datagram& next = queue.front();
    const auto n = static_cast<uint32_t>(std::min<size_t>(length, next.bytes.size()));
    if (n > 0) std::memcpy(buffer, next.bytes.data(), n);
    if (take) {
      fromPeer_ = next.fromPeer;
      queue.pop_front();
    }
    return static_cast<int32_t>(n);
  }
  bool fromPeer_ = false;
};

void Stop(const char* what) {
  std::fprintf(stderr, "judged read: %s\n", what);
  __builtin_trap();
}

bool Setup() { return ReplyFuzzSetup("/tmp/kor_judged_read_fuzzXXXXXX"); }

const KorTypeId kIn[] = {KOR_TYPE_INT32, nullptr};
const KorTypeId kOut[] = {KOR_TYPE_INT32, KOR_TYPE_STRING, KOR_TYPE_BINARY, KOR_TYPE_INT32,
                          nullptr};
const KorMethod kEcho{"echo", nullptr, kIn, kOut, KOR_METHOD_ORDINARY};

// The length, type, sequence and checksum of a packet made right, so that mutations reach
// the checks behind them.
void Repair(std::vector<uint8_t>& packet) {
  if (packet.size() < KOR_PACKET_MIN || packet.size() > KOR_PACKET_MAX) return;
  const auto length = static_cast<uint32_t>(packet.size());
  KorPutU32(packet.data(), length);
  packet[4] = KOR_PACKET_REPLY;
  packet[16] = static_cast<uint8_t>(kSequence);
  packet[17] = packet[18] = packet[19] = 0;
  packet.back() = KorPacketChecksum(packet.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  if (!Setup()) {
    std::fprintf(stderr, "judged read: setup failed\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const bool aes = (mode & 1) != 0;
  QueueClient client;
  bool anyFromPeer = false;
  for (size_t at = 1; at + 3 <= size && client.queue.size() < kMaxDatagrams;) {
    Datagram datagram;
    datagram.fromPeer = (data[at] & 1) != 0;
    const size_t length = std::min<size_t>((size_t{data[at + 1]} << 8) | data[at + 2],
                                           size - at - 3);
    datagram.bytes.assign(data + at + 3, data + at + 3 + length);
    if ((mode & 8) != 0) Repair(datagram.bytes);
    anyFromPeer = anyFromPeer || datagram.fromPeer;
    client.queue.push_back(std::move(datagram));
    at += 3 + length;
  }
  client.sequence = kSequence;
  client.sessionId = (mode & 2) != 0 ? kSession : KOR_SESSION_NONE;
  client.responseTimeoutMs = (mode & 4) != 0 ? -1 : 60000;
  if (aes) {
    if (KorSessionCipherCreate(kUser, kGroup, &client.cipher) != KOR_OK) Stop("no context");
    client.cipher->session->divisionCount = 3;
  } else {
    auto* context = static_cast<KorCipherContext*>(KorMalloc(nullptr, sizeof(KorCipherContext)));
    if (context == nullptr) Stop("no memory");
    new (context) KorCipherContext{};
    context->fixed.cipherId = KOR_CIPHER_NONE;
    client.cipher = context;
  }
  const uint32_t sessionBefore = client.sessionId;

  KorCall call;
  call.method = &kEcho;
  int32_t number = 0;
  int32_t result = 0;
  const char* text = nullptr;
  uint8_t buffer[16] = {};
  KorBinary binary{buffer, sizeof buffer, 0};
  const KorValue in[] = {KorValue::Int32(3)};
  const KorDest out[] = {KorDest::Int32(&number), KorDest::String(&text), KorDest::Binary(&binary),
                         KorDest::Int32(&result)};
  const int32_t rc = QniClientExchange(&client, "remote.echo", &call, in, out);

  if (client.sends < 1) Stop("the request did not go out");
  // The request once more confirms a session loss, once.
  if (client.sends > 2) Stop("the request went out more than twice");
  if (rc > 0) Stop("a positive code");
  // Without a tag (cipher "None" has none) only where the request went speaks for a reply.
  if (rc == KOR_OK && !aes && !anyFromPeer) Stop("a reply from elsewhere decided the call");
  if (rc == KOR_ERR_BAD_PACKET && client.sessionId != sessionBefore) {
    Stop("a refused reply gave the session id");
  }
  if (!client.queue.empty() && rc == KOR_ERR_RECEIVE_TIMEOUT) Stop("datagrams left unread");
  delete[] call.reply;
  KorSessionCipherDestroy(client.cipher);
  client.cipher = nullptr;
  return 0;
}
