// The calling side against a scripted peer: a socketpair transport registered under a
// network type of its own, whose peer thread reads the requests with the packet codec and
// the cipher front ends and answers with hand-built replies.
#include "kor/src/quillnet/qni_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/tool/korti_call.h"
#include "kor/src/tool/korti_challenge_response.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "kor/src/transport/udp/turn.h"
#include "kor/src/util/kor_serializer.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

// No real transport registers this type.
constexpr uint32_t kPeerType = 3;
constexpr char kRemote[] = "remote.echo";
// Guard against a script that waits for a request that never comes; never reached when
// the code under test works.
constexpr int kGuardMs = 30000;

// echo(INT32 n, STRING text, BINARY bytes) -> INT32 2n, STRING text, BINARY bytes, result n.
const KorTypeId kEchoIn[] = {KOR_TYPE_INT32, KOR_TYPE_STRING, KOR_TYPE_BINARY, nullptr};
const KorTypeId kEchoOut[] = {KOR_TYPE_INT32, KOR_TYPE_STRING, KOR_TYPE_BINARY, KOR_TYPE_INT32,
                              nullptr};
const KorMethod kEcho{"echo", nullptr, kEchoIn, kEchoOut, KOR_METHOD_ORDINARY};

// ---- The peer. ----

struct Request {
  KorPacketHeader header;
  std::string path;
  std::vector<uint8_t> plain;  // decrypted body
  bool hasIndex = false;
  uint32_t index = 0;
  bool hasIdentity = false;
  bool hasCmac = false;
  bool cmacGood = false;
  bool gateway = false;
  std::string gatewayName;  // decrypted
};

enum class Tag { Rule, None, Valid, Corrupt, OtherSize };

struct ReplyOptions {
  Tag tag = Tag::Rule;
  int32_t sequenceDelta = 0;
  uint8_t type = KOR_PACKET_REPLY;
  bool breakChecksum = false;
};

class Peer {
 public:
  ~Peer() {
    Stop();
    Join();
    KorSessionCipherDestroy(ctx_);
  }

  void Run(std::function<void(Peer&)> script) {
    thread_ = std::thread([this, script] { script(*this); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }

  // Called by the client's connect.
  void Accept(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(fd);
    fds_.push_back(fd);
    ++connections_;
    cv_.notify_all();
  }
  int connections() const { return connections_.load(); }

  // The next connection the client opened; -1 once stopped.
  int Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(kGuardMs),
                 [this] { return stopped_ || !pending_.empty(); });
    if (pending_.empty()) return -1;
    const int fd = pending_.front();
    pending_.pop_front();
    return fd;
  }

  // Reads and opens one request; false when the client closed the connection.
  bool Read(int fd, Request* request) {
    uint8_t head[4];
    if (!ReadExactly(fd, head, 4)) return false;
    const uint32_t length = KorGetU32(head);
    if (length < KOR_PACKET_MIN || length > KOR_PACKET_MAX) return false;
    std::vector<uint8_t> packet(length);
    std::memcpy(packet.data(), head, 4);
    if (!ReadExactly(fd, packet.data() + 4, length - 4)) return false;
    KorPacketView view;
    if (KorPacketParse(packet.data(), length, KOR_PACKET_CMAC_UNCHECKED, &view) != KOR_OK) {
      ADD_FAILURE() << "peer: request unreadable";
      return false;
    }
    *request = Request{};
    request->header = view.header;
    request->gateway = !view.gateway.empty();
    if (request->gateway) {
      KorCipher* builtin = KorCipherCreateBuiltin();
      uint8_t* name = nullptr;
      KorErrorInfo error;
      const int32_t n = builtin->decrypt(view.gateway.data(),
                                         static_cast<uint32_t>(view.gateway.size()), &name, &error);
      if (n > 0) {
        const auto* text = reinterpret_cast<const char*>(name);
        request->gatewayName.assign(text, strnlen(text, static_cast<size_t>(n)));
      }
      builtin->freeBuffer(name);
      builtin->destroy();
    }
    if (view.header.sessionId == KOR_SESSION_NONE || ctx_ == nullptr) {
      KorSessionCipherDestroy(ctx_);
      ctx_ = nullptr;
      EXPECT_EQ(KorSessionCipherCreate(nullptr, nullptr, &ctx_), KOR_OK);
      session_ = 0x1000 + static_cast<uint32_t>(++sessions_);
    }
    if (view.firstItem.size() == 4) {
      request->hasIndex = true;
      request->index = KorGetU32(view.firstItem.data());
      if (ctx_->dynamic != 0) {
        KorDynamicCipherOnIndex(ctx_->session, static_cast<int32_t>(request->index));
      }
    }
    request->hasIdentity = view.hasIdentity;
    uint8_t* plain = nullptr;
    KorErrorInfo error;
    const int32_t n = KorCipherDecrypt(ctx_, KOR_CIPHER_SELECT_SESSION, view.body.data(),
                                       static_cast<uint32_t>(view.body.size()), &plain, &error);
    if (n < 0) {
      ADD_FAILURE() << "peer: body does not decrypt " << n;
      return false;
    }
    request->plain.assign(plain, plain + n);
    KorFree(plain);
    request->hasCmac = !view.cmac.empty();
    if (request->hasCmac) {
      request->cmacGood = KorPacketCmacVerify(
          ctx_, view.header.sessionId, view.header.sequence, request->plain.data(),
          static_cast<uint32_t>(request->plain.size()), view.cmac.data(), &error);
    }
    const char* path = nullptr;
    if (KorPacketReadCallPath(request->plain.data(), static_cast<uint32_t>(request->plain.size()),
                              view.header.callWord, &path) != KOR_OK) {
      ADD_FAILURE() << "peer: no call path";
      return false;
    }
    request->path = path;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(request->path);
    }
    return true;
  }

  // The in-values after the call path.
  int32_t Args(const Request& request, const KorTypeId* types,
               std::span<const KorDest> destinations) {
    KorDeserializer reader;
    KorDeserializerInit(&reader, request.plain.data() + request.header.callWord,
                        static_cast<uint32_t>(request.plain.size() - request.header.callWord));
    return KorUnmarshalIn(&reader, types, destinations);
  }

  // A reply with out-values; whole: the reply carries the whole next key (and the peer
  // switches after sending it, as the agent does).
  bool Reply(int fd, const Request& request, const KorTypeId* types,
             std::span<const KorValue> values, uint8_t whole = 0, ReplyOptions options = {}) {
    const std::vector<uint8_t> bytes = ReplyPacket(request, types, values, whole, options);
    const bool sent = !bytes.empty() && SendRaw(fd, bytes);
    if (whole != 0 && ctx_->dynamic != 0) KorDynamicCipherSwitch(ctx_->session, 1);
    return sent;
  }

  // The bytes of such a reply, without sending them or switching keys.
  std::vector<uint8_t> ReplyPacket(const Request& request, const KorTypeId* types,
                                   std::span<const KorValue> values, uint8_t whole = 0,
                                   ReplyOptions options = {}) {
    KorSerializer* out = KorSerializerCreate();
    EXPECT_EQ(KorMarshalOut(out, types, values), KOR_OK);
    KorErrorInfo error;
    uint8_t* body = nullptr;
    const int32_t n =
        KorCipherEncrypt(ctx_, KOR_CIPHER_SELECT_SESSION, out->data, out->length, &body, &error);
    EXPECT_GT(n, 0);
    std::vector<uint8_t> padded(static_cast<size_t>(n), 0);
    std::memcpy(padded.data(), out->data, out->length);
    KorSerializerDestroy(out);
    uint8_t* tag = nullptr;
    int32_t tagLength = 0;
    const bool rule = KorConfigGetInt("EnableCMAC", 1) == 1 &&
                      KorCmacLength(ctx_, KOR_CIPHER_SELECT_SESSION, &error) > 0;
    const bool withTag = options.tag == Tag::Rule ? rule : options.tag != Tag::None;
    if (withTag) {
      tagLength = KorPacketCmacGenerate(
          ctx_, session_, request.header.sequence + static_cast<uint32_t>(options.sequenceDelta),
          padded.data(), static_cast<uint32_t>(n), static_cast<uint32_t>(n), &tag, &error);
      EXPECT_GT(tagLength, 0);
      if (options.tag == Tag::Corrupt) tag[0] ^= 0x01;
      if (options.tag == Tag::OtherSize) tagLength /= 2;
    }
    uint8_t* pieces = nullptr;
    uint32_t piecesLength = 0;
    const bool challenge = request.path.ends_with(".challenge");
    if (!challenge) {
      EXPECT_EQ(KorDynamicCipherWriteKeyPiece(ctx_, whole, &pieces, &piecesLength), KOR_OK);
    }
    KorPacketParts parts;
    parts.type = KOR_PACKET_REPLY;
    parts.replyByte = request.header.replyByte;
    parts.sessionId = session_;
    parts.clock = request.header.clock;
    parts.sequence = request.header.sequence + static_cast<uint32_t>(options.sequenceDelta);
    parts.callWord = 0;
    parts.body = std::span<const uint8_t>(body, static_cast<size_t>(n));
    parts.keyItems = pieces != nullptr;
    parts.firstItem = std::span<const uint8_t>(pieces, piecesLength);
    if (withTag) parts.cmac = std::span<const uint8_t>(tag, static_cast<size_t>(tagLength));
    std::vector<uint8_t> bytes = Packet(parts, options);
    KorFree(body);
    KorFree(tag);
    KorFree(pieces);
    return bytes;
  }

  bool ErrorReply(int fd, const Request& request, int32_t code) {
    return SendRaw(fd, ErrorPacket(request, code));
  }

  std::vector<uint8_t> ErrorPacket(const Request& request, int32_t code) {
    KorPacketParts parts;
    parts.type = KOR_PACKET_REPLY;
    parts.sessionId = session_;
    parts.sequence = request.header.sequence;
    parts.callWord = static_cast<uint32_t>(code);
    return Packet(parts, {});
  }

  // False once the client has closed.
  bool SendRaw(int fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Answers the challenge-response tool and echo as an agent would; false for any other
  // method (the script decides).
  bool Serve(int fd, const Request& request) {
    const std::string tool = std::string(KORTI_CHALLENGE_RESPONSE_NAME) + ".";
    if (request.path == tool + KORTI_METHOD_CHALLENGE) {
      const char* list = nullptr;
      int32_t count = 0;
      uint32_t size = 0;
      const KorDest in[] = {KorDest::String(&list), KorDest::Int32(&count), KorDest::UInt32(&size)};
      EXPECT_EQ(Args(request, KortiChallengeResponseChallengeMethod.inTypes, in), KOR_OK);
      EXPECT_EQ(KorRandomFill(challenge_, sizeof challenge_), KOR_OK);
      int32_t result = KOR_ERR_NO_DYNAMIC_CIPHER;
      if (ctx_->dynamic != 0) result = KorDynamicCipherSetAlgorithms(ctx_->session, list, count);
      KorBinary binary{challenge_, sizeof challenge_, sizeof challenge_};
      const KorValue out[] = {KorValue::Binary(&binary), KorValue::Int32(result)};
      Reply(fd, request, KortiChallengeResponseChallengeMethod.outTypes, out);
      return true;
    }
    if (request.path == tool + KORTI_METHOD_RESPONSE) {
      KorBinary answer;
      const KorDest in[] = {KorDest::Binary(&answer)};
      EXPECT_EQ(Args(request, KortiChallengeResponseResponseMethod.inTypes, in), KOR_OK);
      uint8_t* expected = nullptr;
      uint32_t expectedLength = 0;
      EXPECT_EQ(KorChallengeAnswer(challenge_, sizeof challenge_, &expected, &expectedLength, ctx_,
                                   nullptr),
                KOR_OK);
      if (spoilResponse) expected[0] ^= 0x80;
      const bool right = answer.size == expectedLength &&
                         std::memcmp(answer.pBuffer, expected, expectedLength) == 0;
      KorFree(expected);
      int32_t result = right ? KOR_OK : KOR_ERR_HANDSHAKE_SKIPPED;
      if (right && ctx_->dynamic != 0) result = KorDynamicCipherRenew(ctx_->session);
      const KorValue out[] = {KorValue::Int32(result)};
      Reply(fd, request, KortiChallengeResponseResponseMethod.outTypes, out, 1);
      return true;
    }
    if (request.path == tool + KORTI_METHOD_DISABLE) {
      const char* list = nullptr;
      int32_t count = 0;
      const KorDest in[] = {KorDest::String(&list), KorDest::Int32(&count)};
      EXPECT_EQ(Args(request, KortiChallengeResponseDisableMethod.inTypes, in), KOR_OK);
      int32_t result = KorDynamicCipherSetAlgorithms(ctx_->session, list, count);
      if (result == KOR_OK) result = KorDynamicCipherRenew(ctx_->session);
      const KorValue out[] = {KorValue::Int32(result)};
      Reply(fd, request, KortiChallengeResponseDisableMethod.outTypes, out, 1);
      return true;
    }
    if (request.path.ends_with(".echo")) return SendRaw(fd, EchoReply(request));
    return false;
  }

  // Runs echo for the request (counted in echoes) and keeps its reply for a repeat.
  std::vector<uint8_t> EchoReply(const Request& request) {
    if (renewNext && ctx_->dynamic != 0) {
      renewNext = false;
      // -10: the last piece of the key before is still on its way.
      const int32_t renewed = KorDynamicCipherRenew(ctx_->session);
      EXPECT_TRUE(renewed == KOR_OK || renewed == KOR_ERR_STATE) << renewed;
    }
    int32_t n = 0;
    const char* text = nullptr;
    KorBinary bytes;
    const KorDest in[] = {KorDest::Int32(&n), KorDest::String(&text), KorDest::Binary(&bytes)};
    EXPECT_EQ(Args(request, kEchoIn, in), KOR_OK);
    KorBinary back{const_cast<uint8_t*>(bytes.pBuffer), bytes.size, bytes.size};
    const KorValue out[] = {KorValue::Int32(2 * n), KorValue::String(text),
                            KorValue::Binary(&back), KorValue::Int32(n)};
    ++echoes;
    ReplyOptions options;
    if (!echoOptions.empty()) {
      options = echoOptions.front();
      echoOptions.pop_front();
    }
    kept_ = ReplyPacket(request, kEchoOut, out, 0, options);
    keptSession_ = request.header.sessionId;
    keptSequence_ = request.header.sequence;
    return kept_;
  }

  // A repeat of the request whose reply was kept (same session and sequence) is answered
  // with that reply, as an agent does: true when it was one.
  bool AnswerRepeat(int fd, const Request& request) {
    if (kept_.empty() || request.header.sessionId != keptSession_ ||
        request.header.sequence != keptSequence_) {
      return false;
    }
    SendRaw(fd, kept_);
    return true;
  }

  // Serves every request of every connection until the client side is done.
  void ServeAll() {
    for (int fd = Next(); fd >= 0; fd = Next()) {
      Request request;
      while (Read(fd, &request)) {
        if (!Serve(fd, request)) ErrorReply(fd, request, KOR_ERR_METHOD_NOT_REGISTERED);
      }
    }
  }

  // Closes the peer's end (as an Iterative server does after its reply).
  void Close(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(fds_, fd);
    ::close(fd);
  }

  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  const KorCipherContext* context() const { return ctx_; }
  uint32_t session() const { return session_; }

  std::atomic<int> echoes{0};
  std::atomic<bool> renewNext{false};
  std::atomic<bool> spoilResponse{false};
  std::deque<ReplyOptions> echoOptions;  // for the next echo replies

 private:
  bool ReadExactly(int fd, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kGuardMs) <= 0) return false;
      const ssize_t got = ::recv(fd, out + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  // Empty when the codec refuses the parts.
  std::vector<uint8_t> Packet(const KorPacketParts& parts, const ReplyOptions& options) {
    KorSerializer* writer = KorSerializerCreate();
    const int32_t n = KorPacketWrite(parts, writer);
    EXPECT_GT(n, 0);
    if (n <= 0) {
      KorSerializerDestroy(writer);
      return {};
    }
    std::vector<uint8_t> bytes(writer->data, writer->data + n);
    KorSerializerDestroy(writer);
    bytes[4] = options.type;
    if (options.breakChecksum) {
      bytes.back() = static_cast<uint8_t>(
          KorPacketChecksum(bytes.data(), static_cast<uint32_t>(bytes.size())) ^ 0x55);
    } else {
      bytes.back() = KorPacketChecksum(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return bytes;
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<int> pending_;
  std::vector<int> fds_;
  std::vector<std::string> paths_;
  bool stopped_ = false;
  std::atomic<int> connections_{0};
  KorCipherContext* ctx_ = nullptr;
  uint32_t session_ = 0;
  int sessions_ = 0;
  uint8_t challenge_[KOR_CHALLENGE_SIZE] = {};
  std::vector<uint8_t> kept_;
  uint32_t keptSession_ = 0;
  uint32_t keptSequence_ = 0;
};

// ---- The transport: one socketpair per connection, the other end to the peer. ----

Peer* gPeer = nullptr;
// Knobs of the next client the transport makes.
bool gDetectClose = true;
bool gSerialLockFails = false;

class PairClient : public QniClient {
 public:
  ~PairClient() override { close(); }
  bool isConnected() const override { return fd_ >= 0; }
  int32_t connect() override {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return KOR_ERR_CONNECT;
    fd_ = pair[0];
    gPeer->Accept(pair[1]);
    return KOR_OK;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int32_t send(const uint8_t* bytes, uint32_t length) override {
    if (fd_ < 0) return KOR_ERR_INVALID_ARGUMENT;
    const ssize_t n = ::send(fd_, bytes, length, MSG_NOSIGNAL);
    return n < 0 ? KOR_ERR_SEND : static_cast<int32_t>(n);
  }
  int32_t peek(uint8_t* buffer, uint32_t length) override {
    if (!Wait()) return KOR_ERR_RECEIVE_TIMEOUT;
    const ssize_t n = ::recv(fd_, buffer, length, MSG_PEEK);
    return n < 0 ? KOR_ERR_RECEIVE : static_cast<int32_t>(n);
  }
  int32_t receive(uint8_t* buffer, uint32_t length) override {
    uint32_t done = 0;
    while (done < length) {
      if (!Wait()) return done > 0 ? static_cast<int32_t>(done) : KOR_ERR_RECEIVE_TIMEOUT;
      const ssize_t n = ::recv(fd_, buffer + done, length - done, 0);
      if (n < 0) return KOR_ERR_RECEIVE;
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
  }
  int32_t getError(QniError* out) override {
    *out = QniError{};
    return KOR_OK;
  }
  bool peerClosed() override {
    if (!detectClose_ || fd_ < 0) return false;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    uint8_t byte;
    return (p.revents & (POLLHUP | POLLRDHUP)) != 0 ||
           ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  int32_t lockCalls() override { return lockFails_ ? KOR_ERR_LOCK : KOR_OK; }

  bool detectClose_ = true;
  bool lockFails_ = false;

 private:
  bool Wait() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, responseTimeoutMs) > 0;
  }
  int fd_ = -1;
};

QniClient* CreatePairClient(const KorNetworkRecord* record) {
  auto* client = new PairClient;
  client->network = *record;
  client->detectClose_ = gDetectClose;
  client->lockFails_ = gSerialLockFails;
  client->serialCall = gSerialLockFails ? 1 : 0;
  return client;
}

// ---- The peer behind the request relay (network type "udp"). ----

// A UDP socket on the loopback address host (port 0: any); -1 on failure.
int BoundUdp(const char* host, uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, host, &address.sin_addr);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if (port != nullptr) *port = ntohs(address.sin_port);
  return fd;
}

// Puts the peer behind a UDP socket: the packets of the request datagrams that reach it go
// to the peer over a socket pair, and each packet the peer writes there goes back as a
// reply datagram to the relay server the last request came from. Forge sends such a reply
// datagram of the test's own, as anyone who can send datagrams to that relay can.
class RelayBridge {
 public:
  RelayBridge() {
    udp_ = BoundUdp("127.0.0.1", &port_);
    int pair[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    own_ = pair[0];
    peerEnd_ = pair[1];
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    EXPECT_GE(udp_, 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~RelayBridge() {
    const char byte = 1;
    EXPECT_EQ(::write(stop_[1], &byte, 1), 1);
    thread_.join();
    for (int fd : {udp_, own_, stop_[0], stop_[1], peerEnd_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  RelayBridge(const RelayBridge&) = delete;
  RelayBridge& operator=(const RelayBridge&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The peer's end of the pair, handed over once (the peer closes it).
  int TakePeerEnd() { return std::exchange(peerEnd_, -1); }
  // The caller is done: the peer's next read finds the end.
  void EndPeer() { ::shutdown(own_, SHUT_RDWR); }

  // The packet as a reply datagram to the relay the last request came from: from the
  // bridge's own socket (from null), or from a socket on the loopback address from.
  void Forge(const std::vector<uint8_t>& packet, const char* from) {
    const std::vector<uint8_t> datagram = ReplyDatagram(packet);
    int fd = udp_;
    if (from != nullptr) {
      fd = BoundUdp(from, nullptr);
      ASSERT_GE(fd, 0) << from;
    }
    SendToCaller(fd, datagram);
    if (from != nullptr) ::close(fd);
  }

 private:
  void Run() {
    std::vector<uint8_t> buffer(65536);
    bool peerOpen = true;
    for (;;) {
      const auto fromPeer = static_cast<short>(peerOpen ? POLLIN : 0);
      pollfd fds[3] = {{stop_[0], POLLIN, 0}, {udp_, POLLIN, 0}, {own_, fromPeer, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(udp_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
        KorTurnView view;
        if (n > 0 && KorTurnParse(buffer.data(), static_cast<uint32_t>(n), &view) == KOR_OK &&
            view.method == KOR_TURN_METHOD_REQUEST) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            caller_ = from;
            name_ = view.name;
            replyAddress_ = view.replyAddress;
            id_ = view.id;
          }
          ::send(own_, view.payload, view.payloadLength, MSG_NOSIGNAL);
        }
      }
      if (fds[2].revents != 0) {
        std::vector<uint8_t> packet(4);
        if (::recv(own_, packet.data(), 4, MSG_WAITALL) != 4) {
          peerOpen = false;
          continue;
        }
        packet.resize(std::max<uint32_t>(KorGetU32(packet.data()), 4));
        if (::recv(own_, packet.data() + 4, packet.size() - 4, MSG_WAITALL) !=
            static_cast<ssize_t>(packet.size() - 4)) {
          peerOpen = false;
          continue;
        }
        SendToCaller(udp_, ReplyDatagram(packet));
      }
    }
  }

  std::vector<uint8_t> ReplyDatagram(const std::vector<uint8_t>& packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    KorSerializer* out = KorSerializerCreate();
    EXPECT_GT(KorTurnWrite(KOR_TURN_METHOD_REPLY, id_, name_.c_str(), replyAddress_.c_str(),
                           packet.data(), static_cast<uint32_t>(packet.size()), out),
              0);
    std::vector<uint8_t> bytes(out->data, out->data + out->length);
    KorSerializerDestroy(out);
    return bytes;
  }

  void SendToCaller(int fd, const std::vector<uint8_t>& datagram) {
    sockaddr_in to{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to = caller_;
    }
    EXPECT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }

  int udp_ = -1;
  uint16_t port_ = 0;
  int own_ = -1;
  int peerEnd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  sockaddr_in caller_{};
  std::string name_ = "-";
  std::string replyAddress_ = "-";
  uint32_t id_ = 0;
};

// ---- The fixture: a runtime whose name table puts the remote object behind the peer. ----

struct Identity {
  uint8_t user[20] = {};
  uint8_t group[20] = {};
};

const std::string kPlain =
    "DynamicCipher=0\nChallengeResponse=0\nEnableEncryption=0\n";
const std::string kAes = "DynamicCipher=0\nChallengeResponse=0\n";

class QniClientTest : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    peer_ = std::make_unique<Peer>();
    gPeer = peer_.get();
    gDetectClose = true;
    gSerialLockFails = false;
  }
  void TearDown() override {
    Finish();
    gPeer = nullptr;
    SecretsFixture::TearDown();
  }

  // Closes the client (the peer's reads end), joins the peer and stops the runtime.
  void Finish() {
    KorObjectRelease(object_);
    object_ = nullptr;
    peer_->Stop();
    peer_->Join();
    if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
  }
  // For the next row of a table.
  void Again() {
    Finish();
    peer_ = std::make_unique<Peer>();
    gPeer = peer_.get();
    log_.Clear();
  }

  // Settings on top of the base; keys: an AES-128 key for the default identity.
  void Start(const std::string& settings, bool keys = false) {
    std::string conf =
        "NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
        "EnableBroadcast=0\nEnableStartupBind=0\nEnableStartupDiscover=0\n"
        "LocalObjectsSource=objects.local\nNameSettingSource=name.ini\n"
        "ClassSettingSource=class.ini\nNetworkConfigSource=network.ini\n"
        "ResponseTimeout=2000\n";
    if (keys) {
      WriteKey();
      conf += "EncryptionKeyFile=" + dir_.File("k.keys") + "\nDefaultEncryptionKey=guest,users\n";
    }
    dir_.Write("kor.conf", conf + settings);
    dir_.Write("objects.local", "");
    dir_.Write("name.ini", "");
    dir_.Write("class.ini", "");
    dir_.Write("network.ini", std::string(kRemote) + "=" + record_ + ",20200101000000000\n");
    const std::string path = dir_.File("kor.conf");
    KorStartRecord start;
    start.configPath = path.c_str();
    start.folder = dir_.path().c_str();
    Korrt* handle = nullptr;
    const int32_t rc = KorRuntimeCreate(&start, &handle);
    ASSERT_TRUE(rc == KOR_OK || rc == KOR_ERR_NO_KEY) << rc;
    if (keys) {
      ASSERT_EQ(rc, KOR_OK);
    }
    KorCpl cpl;
    cpl.createClient = CreatePairClient;
    ASSERT_EQ(handle->registration.registerCpl(kPeerType, &cpl), KOR_OK);
    object_ = KorNewInstance(KorObjectClass(), kRemote, {});
    ASSERT_NE(object_, nullptr);
  }

  void WriteKey() {
    Identity id;
    KorSha1(reinterpret_cast<const uint8_t*>("guest"), 5, id.user);
    KorSha1(reinterpret_cast<const uint8_t*>("users"), 5, id.group);
    KorKeyRecord* record = KorKeyRecordCreate();
    std::memcpy(record->userHash, id.user, 20);
    std::memcpy(record->groupHash, id.group, 20);
    record->cipherId = KOR_CIPHER_AES128;
    record->keyLength = 16;
    for (int k = 0; k < 16; ++k) record->key[k] = static_cast<uint8_t>(0x30 + k);
    ASSERT_EQ(KorKeyFileSave(dir_.File("k.keys").c_str(), &record, 1), KOR_OK);
    KorKeyRecordFree(record);
  }

  struct Echo {
    int32_t rc = 0;
    int32_t twice = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    int32_t result = 0;
  };

  Echo Call(int32_t n, const char* text = "hello", const KorMethod* method = &kEcho) {
    Echo echo;
    uint8_t payload[5] = {1, 2, 3, 0, 255};
    KorBinary in{payload, sizeof payload, sizeof payload};
    uint8_t buffer[16] = {};
    KorBinary back{buffer, sizeof buffer, 0};
    const char* textBack = nullptr;
    KorCall* call = nullptr;
    EXPECT_EQ(object_->prepareCall(method, &call), KOR_OK);
    const KorValue values[] = {KorValue::Int32(n), KorValue::String(text), KorValue::Binary(&in)};
    const KorDest out[] = {KorDest::Int32(&echo.twice), KorDest::String(&textBack),
                           KorDest::Binary(&back), KorDest::Int32(&echo.result)};
    echo.rc = object_->invoke(call, values, out);
    if (textBack != nullptr) echo.text = textBack;
    echo.bytes.assign(buffer, buffer + back.length);
    object_->releaseCall(call);
    return echo;
  }

  QniClient* client() const { return object_->connection(); }

  std::unique_ptr<Peer> peer_;
  KorObject* object_ = nullptr;
  // Where the runtime's record of the remote object leads (type and parameter).
  std::string record_ = "shm,peer:1";
  testsupport::LogCapture log_;
};

std::string Tool(const char* method) {
  return std::string(KORTI_CHALLENGE_RESPONSE_NAME) + "." + method;
}
const std::string kEchoPath = std::string(kRemote) + ".echo";

// ---- Calls that pass. ----

TEST_F(QniClientTest, ValuesTravelBothWaysAndTheSessionIsKept) {
  Start(kPlain);
  std::vector<Request> seen;
  peer_->Run([&](Peer& p) {
    const int fd = p.Next();
    Request request;
    while (p.Read(fd, &request)) {
      seen.push_back(request);
      p.Serve(fd, request);
    }
  });
  const Echo first = Call(21);
  EXPECT_EQ(first.rc, KOR_OK);
  EXPECT_EQ(first.twice, 42);
  EXPECT_EQ(first.text, "hello");
  EXPECT_EQ(first.bytes, (std::vector<uint8_t>{1, 2, 3, 0, 255}));
  EXPECT_EQ(first.result, 21);
  const Echo second = Call(-5, "");
  EXPECT_EQ(second.rc, KOR_OK);
  EXPECT_EQ(second.result, -5);
  EXPECT_EQ(second.text, "");
  const uint32_t session = peer_->session();
  Finish();
  ASSERT_EQ(seen.size(), 2u);
  // The first request opens the session, the second names the one the reply gave.
  EXPECT_EQ(seen[0].header.sessionId, KOR_SESSION_NONE);
  EXPECT_EQ(seen[1].header.sessionId, session);
  EXPECT_EQ(seen[1].header.sequence, seen[0].header.sequence + 1);
  for (const Request& r : seen) {
    EXPECT_EQ(r.path, kEchoPath);
    EXPECT_TRUE(r.hasIndex == false);  // the dynamic cipher is off: an empty first item
    EXPECT_FALSE(r.hasCmac);           // cipher "None" has no CMAC
    EXPECT_NE(r.header.flags & KOR_FLAG_KEY_ITEMS, 0);
  }
}

// With AES-128 keys and "EnableCMAC" 1 every request carries a CMAC of the plaintext.
TEST_F(QniClientTest, RequestsCarryAValidCmacUnderAKey) {
  Start(kAes + "EnableCMAC=1\n", true);
  std::vector<Request> seen;
  peer_->Run([&](Peer& p) {
    const int fd = p.Next();
    Request request;
    while (p.Read(fd, &request)) {
      seen.push_back(request);
      p.Serve(fd, request);
    }
  });
  EXPECT_EQ(Call(3).result, 3);
  EXPECT_EQ(Call(4).result, 4);
  Finish();
  ASSERT_EQ(seen.size(), 2u);
  for (const Request& r : seen) {
    EXPECT_TRUE(r.hasCmac);
    EXPECT_TRUE(r.cmacGood);
  }
}

// Authentication: which tool calls go before the first ordinary call of a session.
TEST_F(QniClientTest, EachSettingAuthenticatesWithItsToolCalls) {
  struct Row {
    const char* name;
    std::string settings;
    bool keys;
    std::vector<std::string> paths;
  };
  const std::vector<Row> rows = {
      {"nothing to negotiate", kPlain, false, {kEchoPath, kEchoPath}},
      {"challenge-response with cipher None",
       "DynamicCipher=0\nChallengeResponse=1\nEnableEncryption=0\n",
       false,
       {Tool(KORTI_METHOD_CHALLENGE), Tool(KORTI_METHOD_RESPONSE), kEchoPath, kEchoPath}},
      {"challenge-response and the dynamic cipher",
       "DynamicCipher=1\nAlgorithmList=AES-128,Blowfish\nChallengeResponse=1\n",
       true,
       {Tool(KORTI_METHOD_CHALLENGE), Tool(KORTI_METHOD_RESPONSE), kEchoPath, kEchoPath}},
      {"the dynamic cipher alone", "DynamicCipher=1\nAlgorithmList=AES-128\nChallengeResponse=0\n",
       true,
       {Tool(KORTI_METHOD_DISABLE), kEchoPath, kEchoPath}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.settings, row.keys);
    peer_->Run([](Peer& p) { p.ServeAll(); });
    EXPECT_EQ(Call(1).rc, KOR_OK);
    EXPECT_EQ(Call(2).result, 2);
    Finish();
    EXPECT_EQ(peer_->paths(), row.paths);
    Again();
  }
}

// The peer forgot the session (restarted): the client resets, authenticates again and
// succeeds on the uncounted attempt.
TEST_F(QniClientTest, ForgottenSessionIsMadeAgainWithoutARetry) {
  Start("DynamicCipher=0\nChallengeResponse=1\nEnableEncryption=0\nMaxRequestRetries=0\n");
  std::vector<uint32_t> sessions;
  peer_->Run([&](Peer& p) {
    int echoes = 0;
    for (int fd = p.Next(); fd >= 0; fd = p.Next()) {
      Request request;
      while (p.Read(fd, &request)) {
        sessions.push_back(request.header.sessionId);
        if (request.path == kEchoPath && ++echoes == 2) {
          p.ErrorReply(fd, request, KOR_ERR_SESSION);
          continue;
        }
        p.Serve(fd, request);
      }
    }
  });
  EXPECT_EQ(Call(1).rc, KOR_OK);
  const Echo second = Call(2);
  EXPECT_EQ(second.rc, KOR_OK);
  EXPECT_EQ(second.result, 2);
  EXPECT_EQ(log_.CountContaining("retry("), 0u);
  Finish();
  EXPECT_EQ(peer_->paths(),
            (std::vector<std::string>{Tool(KORTI_METHOD_CHALLENGE), Tool(KORTI_METHOD_RESPONSE),
                                      kEchoPath, kEchoPath, Tool(KORTI_METHOD_CHALLENGE),
                                      Tool(KORTI_METHOD_RESPONSE), kEchoPath}));
  ASSERT_EQ(sessions.size(), 7u);
  EXPECT_EQ(sessions[4], KOR_SESSION_NONE);  // the new challenge opens a new session
}

// A peer that never answers: the first attempt and "MaxRequestRetries" more, each retry
// logged, then the time-out code.
TEST_F(QniClientTest, SilentPeerGetsEveryRetryThenTheTimeOut) {
  Start(kPlain + "MaxRequestRetries=3\nResponseTimeout=30\n");
  std::atomic<int> requests{0};
  std::vector<uint32_t> sequences;
  peer_->Run([&](Peer& p) {
    for (int fd = p.Next(); fd >= 0; fd = p.Next()) {
      Request request;
      while (p.Read(fd, &request)) {
        sequences.push_back(request.header.sequence);
        ++requests;
      }
    }
  });
  EXPECT_EQ(Call(1).rc, KOR_ERR_RECEIVE_TIMEOUT);
  EXPECT_EQ(log_.CountContaining("retry("), 3u);
  EXPECT_EQ(log_.CountContaining("remote call error -38. retry(3/3)"), 1u);
  KorConnectionError error;
  object_->getConnectionError(&error);
  EXPECT_EQ(static_cast<int32_t>(error.code), KOR_ERR_RECEIVE_TIMEOUT);
  EXPECT_EQ(error.kind, QNI_ERROR_REPLY);
  Finish();
  EXPECT_EQ(requests.load(), 4);
  // Every attempt repeats the same request, so an agent that got it answers from its cache.
  for (uint32_t sequence : sequences) EXPECT_EQ(sequence, sequences.front());
}

// Replies to earlier requests are skipped; a peer sending nothing else ends in the
// time-out rather than holding the caller.
TEST_F(QniClientTest, StaleRepliesAreSkippedOnlyWithinTheResponseTimeOut) {
  // The first call's reply must come within the time-out while the peer's thread competes
  // for the processor: a time-out a busy machine cannot miss; the second call lasts it.
  Start(kPlain + "MaxRequestRetries=0\nResponseTimeout=2000\n");
  peer_->Run([](Peer& p) {
    const int fd = p.Next();
    Request request;
    ASSERT_TRUE(p.Read(fd, &request));
    ReplyOptions stale;
    stale.sequenceDelta = -1;
    p.echoOptions.push_back(stale);
    p.Serve(fd, request);
    p.Serve(fd, request);
    // From now on only stale replies, until the client gives up and closes.
    ASSERT_TRUE(p.Read(fd, &request));
    for (;;) {
      p.echoOptions.push_back(stale);
      if (!p.Serve(fd, request)) break;
    }
  });
  const Echo first = Call(7);
  EXPECT_EQ(first.rc, KOR_OK);
  EXPECT_EQ(first.result, 7);
  EXPECT_EQ(log_.CountContaining("invalid sequence no."), 1u);
  EXPECT_EQ(Call(8).rc, KOR_ERR_RECEIVE_TIMEOUT);
  EXPECT_FALSE(client()->isConnected());
}

// ---- Replies the client refuses. ----

TEST_F(QniClientTest, CmacFollowsOneRuleOnBothSides) {
  const struct {
    const char* name;
    int enableCmac;
    Tag tag;
    int32_t expect;
  } kRows[] = {
      {"tag missing", 1, Tag::None, KOR_ERR_CMAC_SETTING},
      {"tag not asked for", 0, Tag::Valid, KOR_ERR_CMAC_SETTING},
      {"one byte changed", 1, Tag::Corrupt, KOR_ERR_CMAC_MISMATCH},
      {"size code of another length", 1, Tag::OtherSize, KOR_ERR_CMAC_DATA},
      {"as the rule says", 1, Tag::Rule, KOR_OK},
      {"none on either side", 0, Tag::Rule, KOR_OK},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Start(kAes + "MaxRequestRetries=0\nEnableCMAC=" + std::to_string(row.enableCmac) + "\n", true);
    ReplyOptions options;
    options.tag = row.tag;
    peer_->echoOptions.push_back(options);
    peer_->Run([](Peer& p) { p.ServeAll(); });
    const Echo echo = Call(5);
    EXPECT_EQ(echo.rc, row.expect);
    if (row.expect == KOR_OK) {
      EXPECT_EQ(echo.result, 5);
    }
    KorConnectionError error;
    object_->getConnectionError(&error);
    if (row.expect != KOR_OK) {
      EXPECT_EQ(static_cast<int32_t>(error.code), row.expect);
    }
    Again();
  }
}

TEST_F(QniClientTest, BadRepliesGiveTheirCodes) {
  using Script = std::function<void(Peer&, int, const Request&)>;
  const struct {
    const char* name;
    Script script;
    int32_t expect;
    bool stillConnected;
  } kRows[] = {
      {"a request instead of a reply",
       [](Peer& p, int fd, const Request& r) {
         ReplyOptions options;
         options.type = KOR_PACKET_REQUEST;
         p.echoOptions.push_back(options);
         p.Serve(fd, r);
       },
       KOR_ERR_BAD_PACKET, false},
      {"checksum wrong",
       [](Peer& p, int fd, const Request& r) {
         ReplyOptions options;
         options.breakChecksum = true;
         p.echoOptions.push_back(options);
         p.Serve(fd, r);
       },
       KOR_ERR_CHECKSUM, true},
      {"length above the cap",
       [](Peer& p, int fd, const Request&) {
         std::vector<uint8_t> bytes(64, 0);
         KorPutU32(bytes.data(), KOR_PACKET_MAX + 1);
         p.SendRaw(fd, bytes);
       },
       KOR_ERR_PACKET_SIZE, false},
      {"length below a header",
       [](Peer& p, int fd, const Request&) {
         std::vector<uint8_t> bytes(64, 0);
         KorPutU32(bytes.data(), 28);
         p.SendRaw(fd, bytes);
       },
       KOR_ERR_PACKET_SIZE, false},
      {"peer closes without a reply",
       [](Peer& p, int fd, const Request&) { p.Close(fd); }, KOR_ERR_RECEIVE, false},
      {"packet cut short",
       [](Peer& p, int fd, const Request&) {
         std::vector<uint8_t> bytes(40, 0);
         KorPutU32(bytes.data(), 100);
         p.SendRaw(fd, bytes);
         p.Close(fd);
       },
       KOR_ERR_BAD_PACKET, false},
      {"three bytes, then nothing",
       [](Peer& p, int fd, const Request&) {
         p.SendRaw(fd, {0, 0, 0});
         p.Close(fd);
       },
       KOR_ERR_BAD_PACKET, false},
      {"error reply", [](Peer& p, int fd, const Request& r) { p.ErrorReply(fd, r, -21); },
       KOR_ERR_METHOD_NOT_REGISTERED, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Start(kPlain + "MaxRequestRetries=0\n");
    const Script script = row.script;
    peer_->Run([script](Peer& p) {
      const int fd = p.Next();
      Request request;
      if (p.Read(fd, &request)) script(p, fd, request);
      while (p.Read(fd, &request)) {
      }
    });
    EXPECT_EQ(Call(5).rc, row.expect);
    EXPECT_EQ(client()->isConnected(), row.stillConnected);
    KorConnectionError error;
    object_->getConnectionError(&error);
    EXPECT_EQ(static_cast<int32_t>(error.code), row.expect);
    Again();
  }
}

// A reply that carries more out-values than the call asked for is refused -31 before it
// changes anything: the session it names is not taken.
TEST_F(QniClientTest, AReplyWithMoreValuesThanAskedForChangesNothing) {
  Start(kPlain + "MaxRequestRetries=0\n");
  peer_->Run([](Peer& p) {
    const int fd = p.Next();
    Request request;
    for (int n = 1; p.Read(fd, &request); ++n) {
      if (n > 1) {
        p.Serve(fd, request);
        continue;
      }
      const KorTypeId more[] = {KOR_TYPE_INT32, KOR_TYPE_STRING, KOR_TYPE_BINARY,
                                KOR_TYPE_INT32, KOR_TYPE_INT32,  nullptr};
      uint8_t byte = 1;
      KorBinary bytes{&byte, 1, 1};
      const KorValue values[] = {KorValue::Int32(2), KorValue::String("hello"),
                                 KorValue::Binary(&bytes), KorValue::Int32(1),
                                 KorValue::Int32(0x7F7F7F7F)};
      p.Reply(fd, request, more, values);
    }
  });
  EXPECT_EQ(Call(1).rc, KOR_ERR_BAD_PACKET);
  EXPECT_EQ(client()->sessionId, KOR_SESSION_NONE);
  const Echo second = Call(2);
  EXPECT_EQ(second.rc, KOR_OK);
  EXPECT_EQ(second.result, 2);
}

// An Iterative server closes after each reply: the next call goes out on a new connection,
// uncounted, whether the close is seen before sending or only when sending.
TEST_F(QniClientTest, ConnectionClosedByThePeerIsOpenedAgainUncounted) {
  for (const bool detect : {true, false}) {
    SCOPED_TRACE(detect ? "seen before sending" : "met by the send");
    gDetectClose = detect;
    Start(kPlain + "MaxRequestRetries=0\n");
    peer_->Run([](Peer& p) {
      for (int fd = p.Next(); fd >= 0; fd = p.Next()) {
        Request request;
        if (p.Read(fd, &request)) p.Serve(fd, request);
        p.Close(fd);
      }
    });
    for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(Call(n).result, n);
    EXPECT_EQ(log_.CountContaining("retry("), 0u);
    EXPECT_EQ(peer_->connections(), 3);
    Finish();
    EXPECT_EQ(peer_->echoes.load(), 3);
    Again();
  }
}

// ---- Authentication outcomes. ----

TEST_F(QniClientTest, WrongResponseFailsAndForgetsTheSession) {
  Start("DynamicCipher=0\nChallengeResponse=1\nEnableEncryption=0\nMaxRequestRetries=0\n");
  peer_->spoilResponse = true;
  peer_->Run([](Peer& p) { p.ServeAll(); });
  EXPECT_EQ(Call(1).rc, KOR_ERR_HANDSHAKE_SKIPPED);
  EXPECT_EQ(log_.CountContaining("Fail authenticate Sequence (-49)"), 1u);
  EXPECT_EQ(client()->sessionId, KOR_SESSION_NONE);
  Finish();
  EXPECT_EQ(peer_->echoes.load(), 0);
}

// An agent without challenge-response answers "challenge" with -51 or -21; the client goes
// on with the dynamic cipher's negotiation when it has one, else straight to the call.
TEST_F(QniClientTest, AgentWithoutChallengeResponseIsStillCalled) {
  const struct {
    const char* name;
    std::string settings;
    bool keys;
    int32_t refusal;
    std::vector<std::string> paths;
  } kRows[] = {
      {"no dynamic cipher", "DynamicCipher=0\nChallengeResponse=1\nEnableEncryption=0\n", false,
       KOR_ERR_NO_CHALLENGE_RESPONSE, {Tool(KORTI_METHOD_CHALLENGE), kEchoPath}},
      {"dynamic cipher",
       "DynamicCipher=1\nAlgorithmList=AES-128\nChallengeResponse=1\n", true,
       KOR_ERR_METHOD_NOT_REGISTERED,
       {Tool(KORTI_METHOD_CHALLENGE), Tool(KORTI_METHOD_DISABLE), kEchoPath}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Start(row.settings, row.keys);
    const int32_t refusal = row.refusal;
    peer_->Run([refusal](Peer& p) {
      const int fd = p.Next();
      Request request;
      while (p.Read(fd, &request)) {
        if (request.path == Tool(KORTI_METHOD_CHALLENGE)) {
          p.ErrorReply(fd, request, refusal);
        } else {
          p.Serve(fd, request);
        }
      }
    });
    EXPECT_EQ(Call(4).result, 4);
    Finish();
    EXPECT_EQ(peer_->paths(), row.paths);
    Again();
  }
}

// Keys change under the calls: the first one from the handshake's reply, later ones in
// pieces over ordinary replies; calls pass across every switch.
TEST_F(QniClientTest, CallsPassAcrossDynamicKeySwitches) {
  for (const int division : {1, 3}) {
    SCOPED_TRACE(division);
    Start("DynamicCipher=1\nAlgorithmList=AES-128,Blowfish\nChallengeResponse=1\n"
          "DynamicCipherDivisionCount=" + std::to_string(division) + "\n",
          true);
    peer_->Run([](Peer& p) { p.ServeAll(); });
    ASSERT_EQ(Call(0).rc, KOR_OK);
    const KorSessionCipher* current = client()->cipher->session->current;
    ASSERT_NE(current, nullptr);
    const std::vector<uint8_t> first(current->key, current->key + current->keyLength);
    EXPECT_NE(first, std::vector<uint8_t>({0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                           0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F}));
    for (int round = 0; round < 3; ++round) {
      peer_->renewNext = true;
      for (int32_t n = 1; n <= division + 2; ++n) EXPECT_EQ(Call(n).result, n);
    }
    // Calls without a renewal let the peer take the last piece and switch too.
    for (int32_t n = 1; n <= division + 2; ++n) EXPECT_EQ(Call(n).result, n);
    current = client()->cipher->session->current;
    const std::vector<uint8_t> last(current->key, current->key + current->keyLength);
    const int32_t lastId = current->cipherId;
    EXPECT_NE(last, first);
    Finish();
    const KorSessionCipher* peerCurrent = peer_->context()->session->current;
    EXPECT_EQ(peerCurrent->cipherId, lastId);
    EXPECT_EQ(std::vector<uint8_t>(peerCurrent->key, peerCurrent->key + peerCurrent->keyLength),
              last);
    EXPECT_EQ(log_.CountContaining("retry("), 0u);
    Again();
  }
}

// ---- Before anything is sent. ----

TEST_F(QniClientTest, ReconfigurationRefusesThenRenewsTheConnection) {
  Start(kPlain);
  peer_->Run([](Peer& p) { p.ServeAll(); });
  EXPECT_EQ(Call(1).rc, KOR_OK);
  KorNameSetReconfigurationActive(1);
  EXPECT_EQ(Call(2).rc, KOR_ERR_BUSY);
  EXPECT_EQ(log_.CountContaining("Configuration of NameResolver is being changed."), 1u);
  KorNameSetReconfigurationActive(0);
  EXPECT_EQ(peer_->connections(), 1);
  KorNameCountCommit();
  EXPECT_EQ(Call(3).rc, KOR_OK);
  EXPECT_EQ(Call(4).rc, KOR_OK);
  // One new connection after the commit, with a session of its own.
  EXPECT_EQ(peer_->connections(), 2);
  EXPECT_EQ(client()->reconfigurationCount, KorNameCommitCount());
}

TEST_F(QniClientTest, CallsThatCannotGoOut) {
  Start(kPlain);
  peer_->Run([](Peer& p) { p.ServeAll(); });
  int32_t result = 0;
  const KorDest out[] = {KorDest::Int32(&result)};
  const KorTypeId noIn[] = {nullptr};
  const KorTypeId resultOut[] = {KOR_TYPE_INT32, nullptr};
  const KorMethod ping{"ping", nullptr, noIn, resultOut, KOR_METHOD_ORDINARY};
  const auto invoke = [&](KorObject* object, const KorMethod* method) {
    KorCall* call = nullptr;
    EXPECT_EQ(object->prepareCall(method, &call), KOR_OK);
    const int32_t rc = object->invoke(call, {}, out);
    object->releaseCall(call);
    return rc;
  };

  KorObject* nowhere = KorNewInstance(KorObjectClass(), "nowhere.obj", {});
  EXPECT_EQ(invoke(nowhere, &ping), KOR_ERR_NO_NETWORK_RECORD);
  KorObjectRelease(nowhere);

  ASSERT_EQ(KorNameStoreRecord(KOR_NAMETYPE_NETWORK, "typeless.obj", "none,peer:2",
                               "20200101000000000"),
            KOR_OK);
  KorObject* typeless = KorNewInstance(KorObjectClass(), "typeless.obj", {});
  EXPECT_EQ(invoke(typeless, &ping), KOR_ERR_NOT_READY);
  EXPECT_EQ(log_.CountContaining("No CPL for the configured network type(0)"), 1u);
  KorObjectRelease(typeless);

  const std::string longName(500, 'm');
  const KorMethod tooLong{longName.c_str(), nullptr, noIn, resultOut, KOR_METHOD_ORDINARY};
  EXPECT_EQ(invoke(object_, &tooLong), KOR_ERR_INVALID_ARGUMENT);
  KorConnectionError error;
  object_->getConnectionError(&error);
  EXPECT_EQ(static_cast<int32_t>(error.code), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(error.kind, QNI_ERROR_TRANSPORT);
  EXPECT_EQ(peer_->echoes.load(), 0);
}

TEST_F(QniClientTest, SerialCallLockThatFailsStopsTheCall) {
  gSerialLockFails = true;
  Start(kPlain);
  peer_->Run([](Peer& p) { p.ServeAll(); });
  EXPECT_EQ(Call(1).rc, KOR_ERR_LOCK);
  EXPECT_EQ(peer_->connections(), 0);
}

// A tool object of the proxy's process is reached over the proxy's connection and session.
TEST_F(QniClientTest, ReservedToolObjectIsCalledThroughTheProxy) {
  Start(kPlain);
  std::vector<uint32_t> sessions;
  peer_->Run([&](Peer& p) {
    const int fd = p.Next();
    Request request;
    while (p.Read(fd, &request)) {
      sessions.push_back(request.header.sessionId);
      p.Serve(fd, request);
    }
  });
  EXPECT_EQ(Call(1).rc, KOR_OK);
  uint8_t payload[1] = {9};
  KorBinary in{payload, 1, 1};
  int32_t twice = 0;
  int32_t result = 0;
  const char* text = nullptr;
  const KorValue values[] = {KorValue::Int32(6), KorValue::String("tool"), KorValue::Binary(&in)};
  KorBinary none;
  const KorDest out[] = {KorDest::Int32(&twice), KorDest::String(&text), KorDest::Binary(&none),
                         KorDest::Int32(&result)};
  EXPECT_EQ(KortiCallReserved(object_, KOR_NAME_NETWORK_CONFIG_OBJECT, &kEcho, values, out),
            KOR_OK);
  EXPECT_EQ(result, 6);
  EXPECT_EQ(twice, 12);
  EXPECT_EQ(peer_->connections(), 1);
  Finish();
  EXPECT_EQ(peer_->paths(), (std::vector<std::string>{
                                kEchoPath, std::string(KOR_NAME_NETWORK_CONFIG_OBJECT) + ".echo"}));
  ASSERT_EQ(sessions.size(), 2u);
  // The tool call went out in the session the first call opened.
  EXPECT_EQ(sessions[0], KOR_SESSION_NONE);
  EXPECT_NE(sessions[1], KOR_SESSION_NONE);
}

// A peer that forgets every session cannot hold the caller: the attempt that made the
// session takes -41 as a time-out, which is counted.
TEST_F(QniClientTest, SessionLostOnEveryAttemptEndsTheCall) {
  Start(kPlain + "MaxRequestRetries=0\n");
  peer_->Run([](Peer& p) {
    const int fd = p.Next();
    Request request;
    ASSERT_TRUE(p.Read(fd, &request));
    p.Serve(fd, request);
    while (p.Read(fd, &request)) p.ErrorReply(fd, request, KOR_ERR_SESSION);
  });
  EXPECT_EQ(Call(1).rc, KOR_OK);
  EXPECT_EQ(Call(2).rc, KOR_ERR_RECEIVE_TIMEOUT);
  Finish();
  EXPECT_EQ(peer_->paths().size(), 3u);
}

// The header's sequence runs to 0x7FFFFFFF and starts at 0 again; a relayed object's
// request carries the gateway item with its name under the built-in key.
TEST_F(QniClientTest, SequenceWrapsAndGatewayItemNamesTheTarget) {
  Start(kPlain + "GatewaySend=1\n");
  ASSERT_EQ(KorNameSetRelay(kRemote, 1), KOR_OK);
  std::vector<Request> seen;
  peer_->Run([&](Peer& p) {
    const int fd = p.Next();
    Request request;
    while (p.Read(fd, &request)) {
      seen.push_back(request);
      p.Serve(fd, request);
    }
  });
  EXPECT_EQ(Call(1).rc, KOR_OK);
  client()->sequence = 0x7FFFFFFE;
  EXPECT_EQ(Call(2).rc, KOR_OK);
  EXPECT_EQ(Call(3).rc, KOR_OK);
  Finish();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header.sequence, 0u);
  EXPECT_EQ(seen[1].header.sequence, 0x7FFFFFFFu);
  EXPECT_EQ(seen[2].header.sequence, 0u);
  for (const Request& r : seen) {
    EXPECT_TRUE(r.gateway);
    EXPECT_NE(r.header.flags & KOR_FLAG_GATEWAY, 0);
    ASSERT_EQ(r.gatewayName, kRemote);
  }
}

// ---- Over the request relay, where anyone can send what looks like a reply. ----

// The remote object's record leads to a RelayBridge in front of the peer; the calls go out
// through a relay server of this process.
class QniClientRelayTest : public QniClientTest {
 protected:
  void TearDown() override {
    if (bridge_ != nullptr) bridge_->EndPeer();
    QniClientTest::TearDown();
    bridge_.reset();
    KorTurnServerDestroy(relay_);
    KorTurnSessionsClear();
  }

  // host: the address the record names the bridge by (it listens on 127.0.0.1).
  void StartOverRelay(const std::string& settings, const std::string& host = "127.0.0.1") {
    bridge_ = std::make_unique<RelayBridge>();
    record_ = "udp," + host + bridge_->address().substr(bridge_->address().find(':'));
    Start(settings, true);
    if (relay_ == nullptr) {
      relay_ = KorTurnServerCreate();
      ASSERT_EQ(KorTurnServerInit(relay_, "127.0.0.1:0"), KOR_OK);
      ASSERT_EQ(KorTurnStart(relay_), KOR_OK);
    }
    peer_->Accept(bridge_->TakePeerEnd());
  }

  // Finish, with the peer's reads ended as a closed connection would end them.
  void Done() {
    bridge_->EndPeer();
    Finish();
  }

  std::unique_ptr<RelayBridge> bridge_;
  KorTurnServer* relay_ = nullptr;
};

// The packet with another session id in its header (the checksum made right again).
std::vector<uint8_t> WithSession(std::vector<uint8_t> packet, uint32_t session) {
  if (packet.size() < KOR_PACKET_MIN) return packet;
  KorPutU32(packet.data() + 8, session);
  packet.back() = KorPacketChecksum(packet.data(), static_cast<uint32_t>(packet.size()));
  return packet;
}

// Whatever reaches the caller's relay port before the peer's reply, from another address
// or from the peer's own address and port, and however well its sender guessed the
// sequence: the call is answered by the peer's reply, runs once and keeps its session.
TEST_F(QniClientRelayTest, ForgedRepliesNeitherFailACallNorMakeItRunAgain) {
  using Forgery = std::function<std::vector<uint8_t>(Peer&, const Request&)>;
  const auto errorReply = [](int32_t code) -> Forgery {
    return [code](Peer& p, const Request& r) { return p.ErrorPacket(r, code); };
  };
  const auto echoReply = [](ReplyOptions options) -> Forgery {
    return [options](Peer& p, const Request& r) {
      uint8_t byte = 9;
      KorBinary bytes{&byte, 1, 1};
      const KorValue out[] = {KorValue::Int32(198), KorValue::String("forged"),
                              KorValue::Binary(&bytes), KorValue::Int32(99)};
      return p.ReplyPacket(r, kEchoOut, out, 0, options);
    };
  };
  ReplyOptions corrupt;
  corrupt.tag = Tag::Corrupt;
  ReplyOptions notReply;
  notReply.type = KOR_PACKET_REQUEST;
  ReplyOptions checksum;
  checksum.breakChecksum = true;
  const struct {
    const char* name;
    Forgery forged;
    bool sessionLost = false;
  } kRows[] = {
      {"session lost", errorReply(KOR_ERR_SESSION), true},
      {"a reply to another request", errorReply(KOR_ERR_SEQUENCE)},
      {"tag mismatch", errorReply(KOR_ERR_CMAC_MISMATCH)},
      {"values under a tag that fails", echoReply(corrupt)},
      {"a request, not a reply", echoReply(notReply)},
      {"a checksum that fails", echoReply(checksum)},
      {"three bytes", [](Peer&, const Request&) { return std::vector<uint8_t>{0, 0, 0}; }},
  };
  for (const char* from : {"127.0.0.7", static_cast<const char*>(nullptr)}) {
    for (const auto& row : kRows) {
      SCOPED_TRACE(std::string(row.name) + " from " + (from != nullptr ? from : "the peer"));
      // The peer's reply follows at once: a time-out no busy machine reaches.
      StartOverRelay(kAes + "EnableCMAC=1\nMaxRequestRetries=0\nResponseTimeout=30000\n");
      const Forgery forged = row.forged;
      RelayBridge* bridge = bridge_.get();
      // From the peer's own address a session loss is confirmed by the request once more:
      // the peer answers only once that came (as a call still running would), then the
      // repeat from the reply it kept.
      const bool confirmed = row.sessionLost && from == nullptr;
      peer_->Run([forged, bridge, from, confirmed](Peer& p) {
        const int fd = p.Next();
        Request request;
        while (p.Read(fd, &request)) {
          if (p.AnswerRepeat(fd, request)) continue;
          if (request.path == kEchoPath && p.echoes.load() == 1) {
            bridge->Forge(WithSession(forged(p, request), 0x7777), from);
            Request repeat;
            if (confirmed && p.Read(fd, &repeat)) {
              p.Serve(fd, request);
              p.AnswerRepeat(fd, repeat);
              continue;
            }
          }
          p.Serve(fd, request);
        }
      });
      ASSERT_EQ(Call(4).rc, KOR_OK);
      const Echo echo = Call(5);
      EXPECT_EQ(echo.rc, KOR_OK);
      EXPECT_EQ(echo.result, 5);
      EXPECT_EQ(echo.text, "hello");
      EXPECT_EQ(client()->sessionId, peer_->session());
      KorConnectionError error;
      object_->getConnectionError(&error);
      EXPECT_EQ(error.code, 0u);
      Done();
      EXPECT_EQ(peer_->echoes.load(), 2);
      EXPECT_EQ(peer_->paths(), std::vector<std::string>(confirmed ? 3 : 2, kEchoPath));
      Again();
    }
  }
}

// A peer that did forget the session (restarted) answers the confirming request with -41
// again: the call is made once more in a new session at once, whatever the response
// time-out, and runs once. Also where the record names the peer by 0.0.0.0, whose replies
// come from an address of this machine. What comes from elsewhere meanwhile counts for
// nothing.
TEST_F(QniClientRelayTest, APeerThatForgotTheSessionIsMetWithANewOneAtOnce) {
  for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    // A time-out no busy machine reaches: the call must not wait for it.
    StartOverRelay(kAes + "EnableCMAC=1\nMaxRequestRetries=0\nResponseTimeout=30000\n", host);
    RelayBridge* bridge = bridge_.get();
    std::vector<uint32_t> sessions;
    peer_->Run([bridge, &sessions](Peer& p) {
      const int fd = p.Next();
      Request request;
      uint32_t forgotten = KOR_SESSION_NONE;
      while (p.Read(fd, &request)) {
        sessions.push_back(request.header.sessionId);
        if (sessions.size() == 2) forgotten = request.header.sessionId;
        if (request.header.sessionId != KOR_SESSION_NONE && request.header.sessionId == forgotten) {
          bridge->Forge(p.ErrorPacket(request, KOR_ERR_CMAC_MISMATCH), "127.0.0.7");
          p.ErrorReply(fd, request, KOR_ERR_SESSION);
          continue;
        }
        p.Serve(fd, request);
      }
    });
    EXPECT_EQ(Call(1).result, 1);
    const Echo second = Call(2);
    EXPECT_EQ(second.rc, KOR_OK);
    EXPECT_EQ(second.result, 2);
    EXPECT_EQ(log_.CountContaining("retry("), 0u);
    Done();
    EXPECT_EQ(peer_->paths(), std::vector<std::string>(4, kEchoPath));
    ASSERT_EQ(sessions.size(), 4u);
    EXPECT_EQ(sessions[0], KOR_SESSION_NONE);
    EXPECT_NE(sessions[1], KOR_SESSION_NONE);
    EXPECT_EQ(sessions[2], sessions[1]);  // the confirmation, in the same session
    EXPECT_EQ(sessions[3], KOR_SESSION_NONE);
    EXPECT_EQ(peer_->echoes.load(), 2);
    Again();
  }
}

// Replies that prove nothing decide a call only when they come from where the request
// went, and a datagram that holds no packet decides nothing. Each row makes a first call,
// then a second one that meets the row's replies; runs counts the peer's echo runs for
// both.
TEST_F(QniClientRelayTest, UnprovenRepliesDecideOnlyFromWhereTheRequestWent) {
  // Answers the second call's request (and what follows); the first is served.
  using Script = std::function<void(Peer&, RelayBridge&, int fd, const Request&)>;
  const auto sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  const std::string keyed = kAes + "EnableCMAC=1\n";
  const struct {
    const char* name;
    std::string settings;
    Script script;
    int32_t timeoutMs;  // the second call's response time-out
    int32_t rc;
    int runs;
    size_t requests;  // echo requests the peer read (0: as many as the retries took)
    bool newSession;  // the last of them opened a new session
  } kRows[] = {
      {"the reply lost, a session loss from elsewhere: retried in the same session",
       keyed + "MaxRequestRetries=20\n",
       [](Peer& p, RelayBridge& bridge, int fd, const Request& request) {
         if (p.AnswerRepeat(fd, request)) return;
         bridge.Forge(p.ErrorPacket(request, KOR_ERR_SESSION), "127.0.0.7");
         (void)p.EchoReply(request);  // runs; its reply is lost
       },
       300, KOR_OK, 2, 0, false},
      {"no time-out, a session loss from elsewhere, the reply 1.5 s later",
       keyed,
       [sleepMs](Peer& p, RelayBridge& bridge, int fd, const Request& request) {
         bridge.Forge(p.ErrorPacket(request, KOR_ERR_SESSION), "127.0.0.7");
         sleepMs(1500);
         p.Serve(fd, request);
       },
       -1, KOR_OK, 2, 2, false},
      {"no time-out, 1.2 s of silence, a tag mismatch from elsewhere, the reply 50 ms later",
       keyed,
       [sleepMs](Peer& p, RelayBridge& bridge, int fd, const Request& request) {
         sleepMs(1200);
         bridge.Forge(p.ErrorPacket(request, KOR_ERR_CMAC_MISMATCH), "127.0.0.7");
         sleepMs(50);
         p.Serve(fd, request);
       },
       -1, KOR_OK, 2, 2, false},
      {"three bytes from the peer's address, the peer down: retried, -38",
       keyed + "MaxRequestRetries=1\n",
       [](Peer&, RelayBridge& bridge, int, const Request&) {
         bridge.Forge({0, 0, 0}, nullptr);
       },
       300, KOR_ERR_RECEIVE_TIMEOUT, 1, 3, false},
      {"a tag mismatch from the peer's address (wrong keys): -58 at the time-out",
       keyed + "MaxRequestRetries=0\n",
       [](Peer& p, RelayBridge&, int fd, const Request& request) {
         p.ErrorReply(fd, request, KOR_ERR_CMAC_MISMATCH);
       },
       300, KOR_ERR_CMAC_MISMATCH, 1, 2, false},
      {"a session loss from the peer's address for the request and for its confirmation: "
       "one more run, in a new session",
       keyed + "MaxRequestRetries=0\n",
       [](Peer& p, RelayBridge& bridge, int fd, const Request& request) {
         if (request.header.sessionId == KOR_SESSION_NONE) {
           p.Serve(fd, request);
           return;
         }
         (void)p.EchoReply(request);  // runs, and is still running
         bridge.Forge(p.ErrorPacket(request, KOR_ERR_SESSION), nullptr);
         Request repeat;
         if (p.Read(fd, &repeat)) bridge.Forge(p.ErrorPacket(repeat, KOR_ERR_SESSION), nullptr);
       },
       30000, KOR_OK, 3, 4, true},
      {"no tags (EnableCMAC=0): values from elsewhere, then the peer's",
       kAes + "EnableCMAC=0\nMaxRequestRetries=0\n",
       [](Peer& p, RelayBridge& bridge, int fd, const Request& request) {
         uint8_t byte = 9;
         KorBinary bytes{&byte, 1, 1};
         const KorValue out[] = {KorValue::Int32(198), KorValue::String("forged"),
                                 KorValue::Binary(&bytes), KorValue::Int32(99)};
         bridge.Forge(p.ReplyPacket(request, kEchoOut, out), "127.0.0.7");
         p.Serve(fd, request);
       },
       30000, KOR_OK, 2, 2, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // The first call meets no time-out a busy machine reaches; the second the row's.
    StartOverRelay(row.settings + "ResponseTimeout=30000\n");
    RelayBridge* bridge = bridge_.get();
    const Script script = row.script;
    peer_->Run([bridge, script](Peer& p) {
      const int fd = p.Next();
      Request request;
      for (int n = 1; p.Read(fd, &request); ++n) {
        if (n == 1) {
          p.Serve(fd, request);
        } else {
          script(p, *bridge, fd, request);
        }
      }
    });
    ASSERT_EQ(Call(1).rc, KOR_OK);
    const uint32_t session = client()->sessionId;
    client()->responseTimeoutMs = row.timeoutMs;
    const Echo second = Call(2);
    EXPECT_EQ(second.rc, row.rc);
    if (row.rc == KOR_OK) {
      EXPECT_EQ(second.result, 2);
      EXPECT_EQ(second.text, "hello");
    }
    if (!row.newSession && row.rc == KOR_OK) {
      EXPECT_EQ(client()->sessionId, session);
    }
    if (row.newSession) {
      EXPECT_EQ(log_.CountContaining("retry("), 0u);
    }
    Done();
    EXPECT_EQ(peer_->echoes.load(), row.runs);
    if (row.requests > 0) {
      EXPECT_EQ(peer_->paths().size(), row.requests);
    }
    Again();
  }
}

}  // namespace
