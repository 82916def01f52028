// The gateway relay. In-process rows: a runtime that relays ("GatewayRecv" 1) listens on
// loopback, the test's caller sends requests with gateway items, and targets are the
// test's own listeners that answer with chosen bytes. Cross-process rows: `korpeer serve`
// as the host, `korgateway` in front of it and `korpeer call` from a folder whose record
// for the host names the gateway.
#include "kor/src/quillnet/gateway.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/name/name_records.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/transport/udp/turn.h"
#include "tests/kor/quillnet/serving_peer.h"
#include "tests/support/free_port.h"
#include "tests/support/kor_peer.h"
#include "tests/support/still_clock.h"
#include "tests/support/wait_until.h"

namespace {

using namespace servingtest;

// ---- Packets. ----

// The request with a gateway item of that kind and those bytes put right after the
// header: flag 0x08, the length word and the checksum made right again.
Bytes WithItem(const Bytes& request, uint8_t kind, const Bytes& item) {
  Bytes out(request.begin(), request.begin() + KOR_PACKET_HEADER_SIZE);
  out.push_back(kind);
  uint8_t length[4];
  KorPutU32(length, static_cast<uint32_t>(item.size()));
  out.insert(out.end(), length, length + 4);
  out.insert(out.end(), item.begin(), item.end());
  out.insert(out.end(), request.begin() + KOR_PACKET_HEADER_SIZE, request.end());
  KorPutU32(out.data(), static_cast<uint32_t>(out.size()));
  out[5] |= KOR_FLAG_GATEWAY;
  out.back() = KorPacketChecksum(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

// The encrypted name, as the calling side writes it.
Bytes ItemFor(const std::string& name) {
  KorSerializer* writer = KorSerializerCreate();
  KorErrorInfo error;
  const int32_t n = KorGatewayWriteItem(writer, name.c_str(), &error);
  EXPECT_GT(n, 0) << name;
  Bytes bytes;
  if (n > 0) bytes.assign(writer->data, writer->data + writer->length);
  KorSerializerDestroy(writer);
  return bytes;
}

// Plaintext of whole blocks encrypted under the built-in key (for items the writer would
// never make).
Bytes Encrypted(Bytes plain) {
  plain.resize((plain.size() + 15) / 16 * 16, 0);
  KorSecrets secrets;
  EXPECT_EQ(KorSecretsGet(&secrets), KOR_OK);
  KorCipherKeySpec spec;
  spec.cipherId = KOR_CIPHER_AES128;
  spec.key = secrets.builtinKey;
  spec.keyLength = 16;
  uint8_t* out = nullptr;
  KorErrorInfo error;
  const int32_t n = KorCipherEncryptWithKey(&spec, plain.data(),
                                            static_cast<uint32_t>(plain.size()), &out, &error);
  EXPECT_EQ(n, static_cast<int32_t>(plain.size()));
  Bytes bytes(out, out + (n > 0 ? n : 0));
  KorFree(out);
  return bytes;
}

// A plain reply (cipher "None", no CMAC) to the request with result 0 and the method
// result value; sequence as given.
Bytes PlainReply(const Bytes& request, uint32_t sequence, int32_t value) {
  KorPacketHeader header;
  KorPacketHeaderRead(request.data(), &header);
  KorSerializer* values = KorSerializerCreate();
  const KorValue out[] = {KorValue::Int32(value)};
  EXPECT_EQ(KorMarshalIn(values, kResultOnly, out), KOR_OK);
  KorPacketParts parts;
  parts.type = KOR_PACKET_REPLY;
  parts.sessionId = 77;
  parts.clock = header.clock;
  parts.sequence = sequence;
  parts.body = {values->data, values->length};
  KorSerializer* packet = KorSerializerCreate();
  EXPECT_GT(KorPacketWrite(parts, packet), 0);
  Bytes bytes(packet->data, packet->data + packet->length);
  KorSerializerDestroy(packet);
  KorSerializerDestroy(values);
  return bytes;
}

uint32_t SequenceOf(const Bytes& packet) {
  KorPacketHeader header;
  KorPacketHeaderRead(packet.data(), &header);
  return header.sequence;
}

// ---- Sockets of the test. ----

int ListenLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// from: the loopback address the connection leaves from.
int ConnectLoopback(const std::string& address, const char* from = "127.0.0.1") {
  const size_t colon = address.rfind(':');
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from, &source.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return -1;
  }
  // A relay that never ends shows as a failed read, not a test that hangs.
  timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// One whole packet from a stream socket; empty when the peer closed.
Bytes ReadPacket(int fd) {
  uint8_t head[4];
  if (::recv(fd, head, 4, MSG_WAITALL) != 4) return {};
  const uint32_t length = KorGetU32(head);
  if (length < 4 || length > KOR_PACKET_MAX) return {};
  Bytes packet(head, head + 4);
  packet.resize(length);
  if (::recv(fd, packet.data() + 4, length - 4, MSG_WAITALL) != static_cast<ssize_t>(length - 4)) {
    return {};
  }
  return packet;
}

// What a target does with its connection after answering a request.
enum class AfterReply {
  kKeep,       // reads the next request on it
  kClose,      // closes it (an Iterative server)
  kResetNext,  // closes it once the next request has arrived, unread: a reset
  kReset,      // closes it at once with a reset
};

// A target behind the gateway: answers each request with the packets the answer function
// gives (raw bytes, pauseMs apart), and keeps what it received. Stop closes everything and
// joins.
class Target {
 public:
  using Answer = std::function<std::vector<Bytes>(const Bytes& request)>;
  // vanishAfter >= 0: the request after that many is read, not answered, and the target
  // closes its connection and stops listening.
  explicit Target(Answer answer, int pauseMs = 0, AfterReply after = AfterReply::kKeep,
                  int vanishAfter = -1)
      : answer_(std::move(answer)), pauseMs_(pauseMs), after_(after), vanishAfter_(vanishAfter) {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~Target() { Stop(); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (int fd : peers_) ::shutdown(fd, SHUT_RDWR);
    }
    {
      // A vanished target closed its listener already.
      std::lock_guard<std::mutex> lock(mutex_);
      if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    }
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  // Requests received so far.
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }
  // Waits until n requests arrived (30 s at most).
  bool WaitForRequests(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [this, n] { return requests_.size() >= n; });
  }

 private:
  void Run() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
          ::close(fd);
          return;
        }
        peers_.push_back(fd);
        ++connections_;
      }
      // One connection at a time: the gateway keeps one per caller.
      bool vanish = false;
      for (;;) {
        const Bytes request = ReadPacket(fd);
        if (request.empty()) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(request);
          changed_.notify_all();
          vanish = vanishAfter_ >= 0 && requests_.size() > static_cast<size_t>(vanishAfter_);
        }
        if (vanish) break;
        for (const Bytes& packet : answer_(request)) {
          if (pauseMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
          if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) break;
        }
        if (after_ == AfterReply::kClose) break;
        if (after_ == AfterReply::kReset) {
          const linger abort{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          break;
        }
        if (after_ == AfterReply::kResetNext) {
          // Closed with the next request waiting unread: the kernel answers it with a reset.
          pollfd next{fd, POLLIN, 0};
          ::poll(&next, 1, 30000);
          const linger abort{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          break;
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = peers_.begin(); it != peers_.end(); ++it) {
        if (*it == fd) {
          peers_.erase(it);
          break;
        }
      }
      // Vanishing, the listener goes first: a connect after the connection's end is refused.
      // Under the lock, which Stop takes to shut the listener.
      if (vanish) {
        ::close(listener_);
        listener_ = -1;
      }
      ::close(fd);
      if (vanish) return;
    }
  }

  Answer answer_;
  int pauseMs_ = 0;
  AfterReply after_ = AfterReply::kKeep;
  int vanishAfter_ = -1;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> requests_;
  std::vector<int> peers_;
  size_t connections_ = 0;
  bool stopping_ = false;
};

// A target that holds its answers until n requests came, each on a connection of its
// own, so that all of them are being forwarded at once (15 s at most, within the
// gateway's response time-out); then answers each with result 1.
class GatheringTarget {
 public:
  explicit GatheringTarget(size_t n) {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this, n] { Run(n); });
  }
  ~GatheringTarget() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  GatheringTarget(const GatheringTarget&) = delete;
  GatheringTarget& operator=(const GatheringTarget&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // How many came before it answered; waits until it has answered.
  size_t Gathered() {
    if (thread_.joinable()) thread_.join();
    return gathered_;
  }

 private:
  void Run(size_t n) {
    std::vector<std::pair<int, Bytes>> held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (held.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd next{listener_, POLLIN, 0};
      if (::poll(&next, 1, 100) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) break;
      timeval wait{15, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      held.emplace_back(fd, ReadPacket(fd));
    }
    gathered_ = held.size();
    for (const auto& [fd, request] : held) {
      if (!request.empty()) {
        const Bytes reply = PlainReply(request, SequenceOf(request), 1);
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  size_t gathered_ = 0;
};

// A target that reads one request on each connection and never answers; it keeps the
// connections until Stop, which closes them: the forwards waiting for it end.
class SilentTarget {
 public:
  SilentTarget() {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~SilentTarget() { Stop(); }
  SilentTarget(const SilentTarget&) = delete;
  SilentTarget& operator=(const SilentTarget&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void Stop() {
    if (!thread_.joinable()) return;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int fd : held_) ::close(fd);
  }

  // Waits until n requests arrived (30 s at most).
  bool WaitForRequests(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this, n] { return requests_ >= n; });
  }
  size_t requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      held_.push_back(fd);
      timeval wait{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      if (ReadPacket(fd).empty()) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<int> held_;  // the thread's until it is joined
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t requests_ = 0;
};

// A target behind the gateway over the request relay: a UDP socket of the test that takes
// the gateway's request datagrams and answers as the test says, from itself or from a
// socket on another loopback address (as anyone can who sends datagrams to the gateway's
// relay port).
class RelayTarget {
 public:
  RelayTarget() {
    fd_ = Bound("127.0.0.1", &port_);
    EXPECT_GE(fd_, 0);
  }
  ~RelayTarget() { ::close(fd_); }
  RelayTarget(const RelayTarget&) = delete;
  RelayTarget& operator=(const RelayTarget&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  size_t requests() const { return requests_; }
  // Whether no datagram waits to be read.
  bool Idle() const {
    pollfd next{fd_, POLLIN, 0};
    return ::poll(&next, 1, 0) == 0;
  }

  // The packet of the next request datagram (30 s at most; empty when none came).
  Bytes Receive() {
    pollfd next{fd_, POLLIN, 0};
    if (::poll(&next, 1, 30000) <= 0) return {};
    Bytes datagram(65536);
    socklen_t size = sizeof gateway_;
    const ssize_t n = ::recvfrom(fd_, datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<sockaddr*>(&gateway_), &size);
    KorTurnView view;
    if (n <= 0 || KorTurnParse(datagram.data(), static_cast<uint32_t>(n), &view) != KOR_OK ||
        view.method != KOR_TURN_METHOD_REQUEST) {
      return {};
    }
    ++requests_;
    name_ = view.name;
    replyAddress_ = view.replyAddress;
    id_ = view.id;
    return Bytes(view.payload, view.payload + view.payloadLength);
  }

  // The packet as the reply to the last request: from this socket (from null) or from a
  // socket on the loopback address from.
  void Answer(const Bytes& packet, const char* from = nullptr) {
    KorSerializer* out = KorSerializerCreate();
    ASSERT_GT(KorTurnWrite(KOR_TURN_METHOD_REPLY, id_, name_.c_str(), replyAddress_.c_str(),
                           packet.data(), static_cast<uint32_t>(packet.size()), out),
              0);
    const int fd = from != nullptr ? Bound(from, nullptr) : fd_;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::sendto(fd, out->data, out->length, 0, reinterpret_cast<sockaddr*>(&gateway_),
                       sizeof gateway_),
              static_cast<ssize_t>(out->length));
    KorSerializerDestroy(out);
    if (fd != fd_) ::close(fd);
  }

 private:
  static int Bound(const char* host, uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host, &address.sin_addr);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(fd);
      return -1;
    }
    if (port != nullptr) *port = ntohs(address.sin_port);
    return fd;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in gateway_{};
  std::string name_ = "-";
  std::string replyAddress_ = "-";
  uint32_t id_ = 0;
  size_t requests_ = 0;
};

// An error reply to the request (no body) with its sequence.
Bytes ErrorReplyTo(const Bytes& request, int32_t code) {
  KorPacketParts parts;
  parts.type = KOR_PACKET_REPLY;
  parts.sessionId = 77;
  parts.sequence = SequenceOf(request);
  parts.callWord = static_cast<uint32_t>(code);
  KorSerializer* packet = KorSerializerCreate();
  EXPECT_GT(KorPacketWrite(parts, packet), 0);
  Bytes bytes(packet->data, packet->data + packet->length);
  KorSerializerDestroy(packet);
  return bytes;
}

// ---- In-process: a relaying runtime on loopback. ----

class GatewayTest : public ServingFixture {
 protected:
  void Start(const std::string& settings = "GatewayRecv=1\n") {
    StartRuntime(settings);
    ASSERT_EQ(handle_->startServer(0), KOR_OK);
    char address[300] = {};
    ASSERT_TRUE(KorServerAddress(0, address, sizeof address));
    address_ = address;
  }

  // A caller on a new connection to the gateway.
  std::unique_ptr<Caller> Connect() {
    const int fd = ConnectLoopback(address_);
    EXPECT_GE(fd, 0);
    return std::make_unique<Caller>(fd);
  }

  // "ping" of object, flagged for target.
  static Bytes Flagged(Caller& caller, const char* object, const std::string& target) {
    return WithItem(caller.Build(object, "ping", kNoTypes, {}), KOR_ITEM_GATEWAY, ItemFor(target));
  }

  static int32_t LastError() {
    KorConnectionError error;
    EXPECT_EQ(KorServerGetCommunicationError(1, nullptr, &error), KOR_OK);
    return static_cast<int32_t>(error.code);
  }

  std::string address_;
};

TEST_F(GatewayTest, TheItemIsTheNameWithItsNulInWholeBlocks) {
  Start();
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, size_t>>{{"a", 16},
                                                   {std::string(15, 'n'), 16},
                                                   {std::string(16, 'n'), 32},
                                                   {std::string(255, 'n'), 256}}) {
    SCOPED_TRACE(name.size());
    const Bytes item = ItemFor(name);
    EXPECT_EQ(item.size(), size);
    // The receiving side reads the same name back (the target is held nowhere: relayed).
    Caller caller(-1);
    const Bytes packet =
        WithItem(caller.Build("srv", "ping", kNoTypes, {}), KOR_ITEM_GATEWAY, item);
    KorGatewayLink link;
    int32_t result = 1;
    char* target = nullptr;
    uint32_t itemLength = 0;
    EXPECT_TRUE(KorGatewayCheckRequest(&link, packet.data(), static_cast<uint32_t>(packet.size()),
                                       &result, &target, &itemLength));
    EXPECT_EQ(result, KOR_OK);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(std::string(target), name);
    KorFree(target);
  }
  KorSerializer* writer = KorSerializerCreate();
  KorErrorInfo error;
  EXPECT_EQ(KorGatewayWriteItem(writer, "", &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorGatewayWriteItem(writer, std::string(256, 'n').c_str(), &error),
            KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorGatewayWriteItem(nullptr, "a", &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(writer->length, 0u);
  KorSerializerDestroy(writer);
}

TEST_F(GatewayTest, ItemsThatNameNoTargetAreRefusedWithBadPacket) {
  Start();
  Caller caller(-1);
  const Bytes plain = caller.Build("srv", "ping", kNoTypes, {});
  const Bytes named = ItemFor("far");
  struct Case {
    const char* what;
    Bytes packet;
  };
  Bytes pastEnd = WithItem(plain, KOR_ITEM_GATEWAY, named);
  KorPutU32(pastEnd.data() + KOR_PACKET_HEADER_SIZE + 1, 0x100);  // 256 bytes, past the end
  const std::vector<Case> cases = {
      {"kind 1", WithItem(plain, KOR_ITEM_IDENTITY, named)},
      {"length 0", WithItem(plain, KOR_ITEM_GATEWAY, {})},
      {"above 256", WithItem(plain, KOR_ITEM_GATEWAY, Encrypted(Bytes(257, 'n')))},
      {"not whole blocks",
       WithItem(plain, KOR_ITEM_GATEWAY, Bytes(named.begin(), named.end() - 1))},
      {"no NUL", WithItem(plain, KOR_ITEM_GATEWAY, Encrypted(Bytes(16, 'n')))},
      {"empty name", WithItem(plain, KOR_ITEM_GATEWAY, Encrypted(Bytes(16, 0)))},
      {"past the packet", pastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorGatewayLink link;
    int32_t result = 1;
    char* target = nullptr;
    uint32_t itemLength = 0;
    EXPECT_TRUE(KorGatewayCheckRequest(&link, c.packet.data(),
                                       static_cast<uint32_t>(c.packet.size()), &result, &target,
                                       &itemLength));
    EXPECT_EQ(result, KOR_ERR_BAD_PACKET);
    EXPECT_EQ(target, nullptr);
  }
  // Through the agent: recorded on its listener, the connection closed, nothing run.
  std::unique_ptr<Caller> agent = Connect();
  agent->Send(WithItem(agent->Build("srv", "count", kNoTypes, {}), KOR_ITEM_IDENTITY, named));
  EXPECT_EQ(agent->Read().code, kClosed);
  EXPECT_EQ(LastError(), KOR_ERR_BAD_PACKET);
  EXPECT_EQ(gRuns.load(), 0);
}

TEST_F(GatewayTest, WithoutSecretsTheItemIsRefusedOnBothSides) {
  Start();
  Caller caller(-1);
  const Bytes packet = Flagged(caller, "srv", "far");
  KorSecretsUsePath(dir_.File("no-such.secrets").c_str());
  KorSerializer* writer = KorSerializerCreate();
  KorErrorInfo error;
  EXPECT_EQ(KorGatewayWriteItem(writer, "far", &error), KOR_ERR_NOT_CONFIGURED);
  KorSerializerDestroy(writer);
  KorGatewayLink link;
  int32_t result = 1;
  char* target = nullptr;
  uint32_t itemLength = 0;
  EXPECT_TRUE(KorGatewayCheckRequest(&link, packet.data(), static_cast<uint32_t>(packet.size()),
                                     &result, &target, &itemLength));
  EXPECT_EQ(result, KOR_ERR_NOT_CONFIGURED);
  EXPECT_EQ(target, nullptr);
}

TEST_F(GatewayTest, AFlaggedRequestForALocalObjectIsServedHere) {
  Start();
  Caller probe(-1);
  const Bytes packet = Flagged(probe, "srv", "srv");
  KorGatewayLink link;
  int32_t result = 1;
  char* target = nullptr;
  uint32_t itemLength = 0;
  EXPECT_FALSE(KorGatewayCheckRequest(&link, packet.data(), static_cast<uint32_t>(packet.size()),
                                      &result, &target, &itemLength));
  EXPECT_EQ(itemLength, 16u + KOR_GATEWAY_ITEM_HEAD);
  EXPECT_EQ(target, nullptr);

  std::unique_ptr<Caller> caller = Connect();
  caller->Send(
      WithItem(caller->Build("srv", "count", kNoTypes, {}), KOR_ITEM_GATEWAY, ItemFor("srv")));
  const Reply reply = caller->Read();
  ASSERT_EQ(reply.code, 0);
  EXPECT_EQ(gRuns.load(), 1);
}

TEST_F(GatewayTest, WithoutGatewayRecvAFlaggedRequestGoesToTheLocalDispatch) {
  Target target([](const Bytes& request) {
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 5)};
  });
  Start("GatewayRecv=0\n");
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + target.address()).c_str()), KOR_OK);
  std::unique_ptr<Caller> caller = Connect();
  caller->Send(Flagged(*caller, "far", "far"));
  // The agent itself answers: "far" has no interface here.
  EXPECT_EQ(caller->Read().code, KOR_ERR_METHOD_NOT_REGISTERED);
  EXPECT_EQ(target.connections(), 0u);
}

TEST_F(GatewayTest, ARelayedRequestAndItsReplyPassByteForByte) {
  Target target([](const Bytes& request) {
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 5)};
  });
  Start();
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + target.address()).c_str()), KOR_OK);
  std::unique_ptr<Caller> caller = Connect();
  std::vector<Bytes> sent;
  for (int i = 0; i < 2; ++i) {
    sent.push_back(Flagged(*caller, "far", "far"));
    caller->Send(sent.back());
    const Reply reply = caller->Read();
    ASSERT_EQ(reply.code, 0);
    EXPECT_EQ(reply.raw, PlainReply(sent.back(), SequenceOf(sent.back()), 5));
  }
  EXPECT_EQ(target.requests(), sent);
  // One forwarding connection per caller connection.
  EXPECT_EQ(target.connections(), 1u);
}

// A target that closes its connection after each reply, whether the next request comes
// after the close or is already on its way when it closes: every request is answered, each
// on a new forwarding connection, and reaches the target once.
TEST_F(GatewayTest, ATargetThatClosesAfterEachReplyAnswersEveryRelayedRequest) {
  for (const AfterReply after : {AfterReply::kClose, AfterReply::kResetNext}) {
    SCOPED_TRACE(static_cast<int>(after));
    Target target(
        [](const Bytes& request) {
          return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 3)};
        },
        0, after);
    Start();
    ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + target.address()).c_str()), KOR_OK);
    std::unique_ptr<Caller> caller = Connect();
    std::vector<Bytes> sent;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      sent.push_back(Flagged(*caller, "far", "far"));
      caller->Send(sent.back());
      const Reply reply = caller->Read();
      ASSERT_EQ(reply.code, 0);
      EXPECT_EQ(reply.raw, PlainReply(sent.back(), SequenceOf(sent.back()), 3));
    }
    // A request sent into the close was never read there; its repeat on a new connection was.
    EXPECT_EQ(target.requests(), sent);
    EXPECT_EQ(target.connections(), sent.size());
    caller.reset();
    target.Stop();
    handle_->shutdownRuntime();
    handle_ = nullptr;
  }
}

// A target that reads a request and vanishes without an answer: the relay ends, the caller
// is not answered and the agent's connection records the failure: the end of the stream
// on a new forwarding connection; on one used before, the refused connect of the one
// repeat.
TEST_F(GatewayTest, ATargetThatVanishesMidCallEndsTheRelayWithItsError) {
  for (const auto& [answered, code] :
       std::vector<std::pair<int, int32_t>>{{0, KOR_ERR_RECEIVE}, {1, KOR_ERR_CONNECT}}) {
    SCOPED_TRACE(answered);
    Target target(
        [](const Bytes& request) {
          return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 4)};
        },
        0, AfterReply::kKeep, answered);
    Start();
    ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + target.address()).c_str()), KOR_OK);
    std::unique_ptr<Caller> caller = Connect();
    for (int i = 0; i < answered; ++i) {
      caller->Send(Flagged(*caller, "far", "far"));
      ASSERT_EQ(caller->Read().code, 0);
    }
    caller->Send(Flagged(*caller, "far", "far"));
    EXPECT_EQ(caller->Read().code, kClosed);
    EXPECT_EQ(LastError(), code);
    EXPECT_EQ(target.requests().size(), static_cast<size_t>(answered + 1));
    caller.reset();
    target.Stop();
    handle_->shutdownRuntime();
    handle_ = nullptr;
  }
}

TEST_F(GatewayTest, AStaleReplyFromTheTargetIsSkipped) {
  Target target([](const Bytes& request) {
    const uint32_t sequence = SequenceOf(request);
    return std::vector<Bytes>{PlainReply(request, sequence + 7, 1),
                              PlainReply(request, sequence, 2)};
  });
  Start();
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + target.address()).c_str()), KOR_OK);
  std::unique_ptr<Caller> caller = Connect();
  const Bytes request = Flagged(*caller, "far", "far");
  caller->Send(request);
  const Reply reply = caller->Read();
  ASSERT_EQ(reply.code, 0);
  EXPECT_EQ(reply.raw, PlainReply(request, SequenceOf(request), 2));
}

// The gateway listens on tcp and on a relay server, through which it forwards to a target
// over "udp" (the record of "relayed").
const char kOverRelay[] =
    "GatewayRecv=1\nNetworkType=tcp,udp\nNetworkParam=127.0.0.1:0,127.0.0.1:0\n"
    "ServerModel=Concurrent,Concurrent\n";

// Whether a reply came to the caller within 30 s (a bound no busy machine reaches).
bool AnsweredSoon(Caller& caller) {
  pollfd answer{caller.fd(), POLLIN, 0};
  return ::poll(&answer, 1, 30000) > 0;
}

// What reaches the gateway's relay port before the target's reply, with the request's
// sequence, from another address does not reach the caller: the target's reply does, and
// the request reached the target once. What comes from the target's own address and port
// is the target's as far as the gateway can tell (it holds no keys): passed on at once,
// error replies too; the caller judges it.
TEST_F(GatewayTest, ForgedRepliesToTheRelayPortDoNotReachTheCaller) {
  RelayTarget target;
  // The target answers at once: a time-out no busy machine reaches.
  Start(std::string(kOverRelay) + "ResponseTimeout=30000\n");
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "relayed", ("udp," + target.address()).c_str()),
            KOR_OK);
  const auto error = [](int32_t code) {
    return [code](const Bytes& request) { return ErrorReplyTo(request, code); };
  };
  const struct {
    const char* name;
    std::function<Bytes(const Bytes&)> forged;
    const char* from;
  } kRows[] = {
      {"session lost from elsewhere", error(KOR_ERR_SESSION), "127.0.0.7"},
      {"session lost from the target", error(KOR_ERR_SESSION), nullptr},
      {"another request's code from the target", error(KOR_ERR_SEQUENCE), nullptr},
      {"tag mismatch from elsewhere", error(KOR_ERR_CMAC_MISMATCH), "127.0.0.7"},
      {"tag mismatch from the target", error(KOR_ERR_CMAC_MISMATCH), nullptr},
      {"values from elsewhere",
       [](const Bytes& request) { return PlainReply(request, SequenceOf(request), 99); },
       "127.0.0.7"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Caller> caller = Connect();
    const Bytes request = Flagged(*caller, "relayed", "relayed");
    caller->Send(request);
    const Bytes forwarded = target.Receive();
    ASSERT_FALSE(forwarded.empty());
    EXPECT_EQ(SequenceOf(forwarded), SequenceOf(request));
    target.Answer(row.forged(request), row.from);
    const Bytes real = PlainReply(request, SequenceOf(request), 6);
    target.Answer(real);
    const Reply reply = caller->Read();
    const Bytes expected = row.from == nullptr ? row.forged(request) : real;
    EXPECT_EQ(reply.raw, expected);
  }
  EXPECT_EQ(target.requests(), std::size(kRows));
}

// An error reply of the target is passed on, not one from elsewhere before it.
TEST_F(GatewayTest, AnErrorReplyOfTheTargetIsPassedOnWhenNothingElseComes) {
  RelayTarget target;
  Start(std::string(kOverRelay) + "ResponseTimeout=2000\n");
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "relayed", ("udp," + target.address()).c_str()),
            KOR_OK);
  std::unique_ptr<Caller> caller = Connect();
  const Bytes request = Flagged(*caller, "relayed", "relayed");
  caller->Send(request);
  ASSERT_FALSE(target.Receive().empty());
  target.Answer(ErrorReplyTo(request, KOR_ERR_CMAC_MISMATCH), "127.0.0.7");
  target.Answer(ErrorReplyTo(request, KOR_ERR_METHOD_NOT_REGISTERED));
  const Reply reply = caller->Read();
  EXPECT_EQ(reply.code, KOR_ERR_METHOD_NOT_REGISTERED);
  EXPECT_EQ(reply.raw, ErrorReplyTo(request, KOR_ERR_METHOD_NOT_REGISTERED));
  EXPECT_EQ(target.requests(), 1u);
}

// The target's replies are passed on as soon as they come, error replies too, however long
// the gateway's response time-out: also where the target's record names 0.0.0.0 (it
// answers from an address of this machine). One from elsewhere passes nothing on.
TEST_F(GatewayTest, TheTargetsRepliesArePassedOnAtOnce) {
  RelayTarget target;
  Start(std::string(kOverRelay) + "ResponseTimeout=600000\n");
  const std::string port = target.address().substr(target.address().find(':'));
  const struct {
    const char* name;
    const char* host;
    int32_t code;
  } kRows[] = {
      {"an error reply", "127.0.0.1", KOR_ERR_METHOD_NOT_REGISTERED},
      {"a session loss", "127.0.0.1", KOR_ERR_SESSION},
      {"a reply, the record naming 0.0.0.0", "0.0.0.0", 0},
      {"an error reply, the record naming 0.0.0.0", "0.0.0.0", KOR_ERR_SESSION},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "relayed", (std::string("udp,") + row.host + port).c_str()),
              KOR_OK);
    std::unique_ptr<Caller> caller = Connect();
    const Bytes request = Flagged(*caller, "relayed", "relayed");
    caller->Send(request);
    ASSERT_FALSE(target.Receive().empty());
    target.Answer(ErrorReplyTo(request, KOR_ERR_CMAC_MISMATCH), "127.0.0.7");
    const Bytes answer = row.code == 0 ? PlainReply(request, SequenceOf(request), 6)
                                       : ErrorReplyTo(request, row.code);
    target.Answer(answer);
    ASSERT_TRUE(AnsweredSoon(*caller));
    const Reply reply = caller->Read();
    EXPECT_EQ(reply.code, row.code);
    EXPECT_EQ(reply.raw, answer);
  }
  EXPECT_EQ(target.requests(), std::size(kRows));
}

// A target that answers the first request on its connection, then writes replies to the
// second with other sequence words than its own, one after another without end, until
// the gateway closes the connection: they wait for the gateway before the second request
// goes out, and its socket never runs dry while it reads, however the threads are
// scheduled.
class StaleReplies {
 public:
  StaleReplies(const Bytes& first, const Bytes& second)
      : answer_(PlainReply(first, SequenceOf(first), 1)) {
    for (uint32_t k = 0; k < 64; ++k) {
      const Bytes packet = PlainReply(second, SequenceOf(second) + 1 + k, 1);
      stream_.insert(stream_.end(), packet.begin(), packet.end());
    }
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~StaleReplies() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
      ::shutdown(listener_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
  }
  StaleReplies(const StaleReplies&) = delete;
  StaleReplies& operator=(const StaleReplies&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits until this many bytes of stale replies went out (30 s at most).
  bool WaitForStale(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [this, bytes] { return written_ >= bytes; });
  }

 private:
  void Run() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      peer_ = fd;
    }
    if (!ReadPacket(fd).empty() && ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(answer_.size())) {
      // A send may take part of the stream: the next one goes on from there.
      size_t at = 0;
      for (;;) {
        const ssize_t sent = ::send(fd, stream_.data() + at, stream_.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) break;
        at = (at + static_cast<size_t>(sent)) % stream_.size();
        std::lock_guard<std::mutex> lock(mutex_);
        written_ += static_cast<size_t>(sent);
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    peer_ = -1;
    ::close(fd);
  }

  Bytes answer_;
  Bytes stream_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int peer_ = -1;
  size_t written_ = 0;
  std::thread thread_;
};

TEST_F(GatewayTest, OnlyStaleRepliesEndTheRelayAfterTheResponseTimeOut) {
  Start("GatewayRecv=1\nResponseTimeout=200\n");
  testsupport::LogCapture log;
  std::unique_ptr<Caller> caller = Connect();
  const Bytes first = Flagged(*caller, "far", "far");
  const Bytes second = Flagged(*caller, "far", "far");
  StaleReplies target(first, second);
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + target.address()).c_str()), KOR_OK);
  caller->Send(first);
  ASSERT_EQ(caller->Read().code, 0);
  // Stale replies wait on the gateway's connection and keep coming for as long as it reads.
  ASSERT_TRUE(target.WaitForStale(64 * 1024));
  caller->Send(second);
  EXPECT_EQ(caller->Read().code, kClosed);
  EXPECT_EQ(LastError(), KOR_ERR_RECEIVE_TIMEOUT);
  EXPECT_EQ(log.CountContaining("only stale replies from far"), 1u);
}

TEST_F(GatewayTest, ReplyLengthsNoPacketCanHaveEndTheRelayBeforeAnyAllocation) {
  for (const uint32_t length : {4u, 28u, KOR_PACKET_MAX + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    Target target([length](const Bytes& request) {
      Bytes reply = PlainReply(request, SequenceOf(request), 1);
      KorPutU32(reply.data(), length);
      return std::vector<Bytes>{reply};
    });
    Start();
    ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + target.address()).c_str()), KOR_OK);
    std::unique_ptr<Caller> caller = Connect();
    caller->Send(Flagged(*caller, "far", "far"));
    EXPECT_EQ(caller->Read().code, kClosed);
    EXPECT_EQ(LastError(), KOR_ERR_PACKET_SIZE);
    caller.reset();
    handle_->shutdownRuntime();
    handle_ = nullptr;
  }
}

TEST_F(GatewayTest, ARecordThatNamesTheGatewayItselfIsNeverFollowed) {
  Start();
  const std::string port = address_.substr(address_.rfind(':') + 1);
  for (const std::string& parameter : {address_, "0.0.0.0:" + port}) {
    SCOPED_TRACE(parameter);
    ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "loop", ("tcp," + parameter).c_str()), KOR_OK);
    std::unique_ptr<Caller> caller = Connect();
    caller->Send(Flagged(*caller, "loop", "loop"));
    EXPECT_EQ(caller->Read().code, kClosed);
    EXPECT_EQ(LastError(), KOR_ERR_NOT_FOUND);
  }
  // A target without any record: the same code.
  std::unique_ptr<Caller> caller = Connect();
  caller->Send(Flagged(*caller, "nowhere", "nowhere"));
  EXPECT_EQ(caller->Read().code, kClosed);
  EXPECT_EQ(LastError(), KOR_ERR_NOT_FOUND);
}

TEST_F(GatewayTest, ACallerThatNamesAnotherTargetReachesIt) {
  Target first([](const Bytes& request) {
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 1)};
  });
  Target second([](const Bytes& request) {
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 2)};
  });
  Start();
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "one", ("tcp," + first.address()).c_str()), KOR_OK);
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "two", ("tcp," + second.address()).c_str()), KOR_OK);
  std::unique_ptr<Caller> caller = Connect();
  for (const char* name : {"one", "two", "one"}) {
    SCOPED_TRACE(name);
    const Bytes request = Flagged(*caller, name, name);
    caller->Send(request);
    const Reply reply = caller->Read();
    ASSERT_EQ(reply.code, 0);
    EXPECT_EQ(reply.raw, PlainReply(request, SequenceOf(request), name[0] == 'o' ? 1 : 2));
  }
  EXPECT_EQ(first.requests().size(), 2u);
  EXPECT_EQ(second.requests().size(), 1u);
}

// Any peer can make relays fail in their read of the reply, one per request it sends:
// those failures are logged once a second, not once each. The test's clock stands still.
TEST_F(GatewayTest, RelaysFailingInTheirReadOfTheReplyLogOnceASecond) {
  struct Row {
    const char* what;
    Target::Answer answer;
  };
  const Row rows[] = {
      {"reset before any reply", [](const Bytes&) { return std::vector<Bytes>{}; }},
      // The length word and part of the packet, then the reset: the read of the rest fails.
      {"reset inside a reply",
       [](const Bytes& request) {
         Bytes reply = PlainReply(request, SequenceOf(request), 1);
         reply.resize(reply.size() / 2);
         return std::vector<Bytes>{reply};
       }},
  };
  uint64_t ahead = 100000000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Target resetting(row.answer, 0, AfterReply::kReset);
    Start();
    ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + resetting.address()).c_str()),
              KOR_OK);
    // Each row's clock starts past the last row's second, so each may log its one line.
    struct OwnClock {
      explicit OwnClock(uint64_t ahead) { KorClockUseVirtual(KorTickCountMs() + ahead); }
      ~OwnClock() { KorClockUseReal(); }
    } clock(ahead);
    ahead += 10000000;
    testsupport::LogCapture log;
    constexpr size_t kRequests = 30;
    for (size_t i = 0; i < kRequests; ++i) {
      std::unique_ptr<Caller> caller = Connect();
      caller->Send(Flagged(*caller, "far", "far"));
      EXPECT_EQ(caller->Read().code, kClosed);
    }
    EXPECT_EQ(resetting.requests().size(), kRequests);
    EXPECT_LE(log.CountContaining("QNI peek failed") + log.CountContaining("QNI read failed") +
                  log.CountContaining("less than sizeof"),
              1u);
    handle_->shutdownRuntime();
    handle_ = nullptr;
  }
}

// A caller of the gateway from a loopback address of its own: over TCP on a connection,
// over UDP in relay datagrams (which need no handshake: the source is what they say).
class SourceCaller {
 public:
  SourceCaller(bool udp, const std::string& gateway, const char* from) {
    if (udp) {
      relay_ = std::make_unique<RelayCaller>(from);
      port_ = static_cast<uint16_t>(std::stoi(gateway.substr(gateway.rfind(':') + 1)));
    } else {
      tcp_ = std::make_unique<Caller>(ConnectLoopback(gateway, from));
    }
  }

  // "ping" of target flagged for it; the argument keeps the requests apart.
  void Send(const std::string& target, int32_t argument) {
    Caller& builder = tcp_ != nullptr ? *tcp_ : builder_;
    const KorValue in[] = {KorValue::Int32(argument)};
    const Bytes request = WithItem(builder.Build(target.c_str(), "ping", kResultOnly, in),
                                   KOR_ITEM_GATEWAY, ItemFor(target));
    if (tcp_ != nullptr) {
      tcp_->Send(request);
    } else {
      relay_->Request(port_, request, target.c_str());
    }
  }
  // Whether a reply (or the end of the connection) is there to read.
  bool Answered() const {
    pollfd ready{tcp_ != nullptr ? tcp_->fd() : relay_->fd(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
  }
  int32_t Code() { return tcp_ != nullptr ? tcp_->Read().code : relay_->ReplyCode(); }

 private:
  std::unique_ptr<Caller> tcp_;
  std::unique_ptr<RelayCaller> relay_;
  Caller builder_{-1};
  uint16_t port_ = 0;
};

// Forwards towards a target that never answers, from as many addresses as a peer cares to
// use, hold at most the target's share of the gateway's forwards, whatever name they give
// its address: a call to another target still gets through.
TEST_F(GatewayTest, ASilentTargetHoldsOnlyItsShareOfTheForwards) {
  for (const bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "udp" : "tcp");
    SilentTarget silent;
    Target near([](const Bytes& request) {
      return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 6)};
    });
    Start(std::string("GatewayRecv=1\nMaxGatewayForwards=4\nResponseTimeout=600000\n") +
          (udp ? "NetworkType=udp\n" : ""));
    const std::string port = silent.address().substr(silent.address().rfind(':') + 1);
    ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "slow", ("tcp," + silent.address()).c_str()), KOR_OK);
    ASSERT_EQ(
        bindName(KOR_NAMETYPE_NETWORK, "slow.alias", ("tcp,127.0.0.1/8:" + port).c_str()),
        KOR_OK);
    ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "near", ("tcp," + near.address()).c_str()), KOR_OK);
    // One request from each address, each forwarded (the target has it) or refused.
    std::vector<std::unique_ptr<SourceCaller>> held;
    size_t busy = 0;
    for (int32_t i = 0; i < 6; ++i) {
      const std::string from = "127.0.0." + std::to_string(2 + i);
      auto caller = std::make_unique<SourceCaller>(udp, address_, from.c_str());
      caller->Send(i % 2 == 0 ? "slow" : "slow.alias", i);
      ASSERT_TRUE(testsupport::WaitUntil(
          [&] { return silent.requests() > held.size() || caller->Answered(); },
          std::chrono::seconds(30)))
          << from;
      if (silent.requests() > held.size()) {
        held.push_back(std::move(caller));
      } else {
        EXPECT_EQ(caller->Code(), KOR_ERR_BUSY) << from;
        ++busy;
      }
    }
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(busy, 4u);
    SourceCaller honest(udp, address_, "127.0.0.1");
    honest.Send("near", 100);
    EXPECT_EQ(honest.Code(), 0);

    silent.Stop();  // the held forwards end
    held.clear();
    handle_->shutdownRuntime();
    handle_ = nullptr;
  }
}

// The gateway's bound reached and left again as often as callers like: a line a second
// (with the times left out), not two a swing. The test's clock stands still. The refused
// caller never has a request answered, so the first request's time (real time, from the
// accept) would close its connection on a slow machine: the connections have no time-out.
TEST_F(GatewayTest, SwingsAcrossTheForwardBoundLogOnceASecond) {
  std::counting_semaphore<> answers(0);
  Target held([&answers](const Bytes& request) {
    answers.acquire();
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 1)};
  });
  // Whatever happens below, the target is let go before it is stopped.
  struct Release {
    std::counting_semaphore<>& answers;
    ~Release() { answers.release(1 << 20); }
  } release{answers};
  Start("GatewayRecv=1\nMaxGatewayForwards=1\nConnectionIdleTimeout=0\nFirstRequestTimeout=0\n");
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + held.address()).c_str()), KOR_OK);
  testsupport::StillClock clock;
  testsupport::LogCapture log;
  std::unique_ptr<Caller> holder = Connect();
  std::unique_ptr<Caller> other = Connect();
  size_t swings = 0;
  const auto swing = [&] {
    holder->Send(Flagged(*holder, "far", "far"));
    ASSERT_TRUE(held.WaitForRequests(++swings));
    other->Send(Flagged(*other, "far", "far"));
    ASSERT_EQ(other->Read().code, KOR_ERR_BUSY);
    answers.release();
    ASSERT_EQ(holder->Read().code, 0);
  };
  constexpr size_t kSwings = 1000;
  for (size_t i = 0; i < kSwings; ++i) {
    ASSERT_NO_FATAL_FAILURE(swing()) << i;
  }
  EXPECT_EQ(log.CountContaining("MaxGatewayForwards (1) reached"), 1u);
  EXPECT_EQ(log.CountContaining("forwards below MaxGatewayForwards again"), 1u);
  // A second later the next swing is logged with the count of those left out.
  KorClockAdvance(1000);
  ASSERT_NO_FATAL_FAILURE(swing());
  EXPECT_EQ(log.CountContaining("reached (" + std::to_string(kSwings - 1) + " more times"), 1u);
  // The forward ends as its reply goes out.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&log] { return log.CountContaining("forwards below MaxGatewayForwards again") >= 2; },
      std::chrono::seconds(30)));
  EXPECT_EQ(log.CountContaining("forwards below MaxGatewayForwards again"), 2u);
}

// A caller whose forward the target answered waits between calls as long as a direct
// caller does: a pause well past the first request's time leaves its connection open.
TEST_F(GatewayTest, ACallerPausingBetweenCallsKeepsItsConnection) {
  Target target([](const Bytes& request) {
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 5)};
  });
  Start("GatewayRecv=1\nConnectionIdleTimeout=60000\nFirstRequestTimeout=300\n");
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + target.address()).c_str()), KOR_OK);
  std::unique_ptr<Caller> caller = Connect();
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    if (call > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    caller->Send(Flagged(*caller, "far", "far"));
    EXPECT_EQ(caller->Read().code, 0);
  }
  EXPECT_EQ(target.requests().size(), 2u);
}

// At the gateway's bound a newcomer takes the place of a caller that has not shown a key
// (the gateway cannot check one, so an answered forward shows none), but never of one
// whose forward is in flight: that caller gets its reply, and its request reached the
// target once. Which newcomers make room depends on the order in which the gateway's
// workers take them in, which need not be the order they connected in: two of them go.
TEST_F(GatewayTest, AtTheBoundAForwardInFlightKeepsItsConnection) {
  constexpr int kBound = 4;
  Target near([](const Bytes& request) {
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 1)};
  });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Target slow([released](const Bytes& request) {
    released.wait_for(std::chrono::seconds(60));
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 2)};
  });
  Start("GatewayRecv=1\nMaxConnections=" + std::to_string(kBound) +
        "\nConnectionIdleTimeout=0\nFirstRequestTimeout=0\nResponseTimeout=60000\n");
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "near", ("tcp," + near.address()).c_str()), KOR_OK);
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "slow", ("tcp," + slow.address()).c_str()), KOR_OK);
  Caller answered(ConnectLoopback(address_, "127.0.0.2"));
  answered.Send(Flagged(answered, "near", "near"));
  ASSERT_EQ(answered.Read().code, 0);
  Caller waiting(ConnectLoopback(address_, "127.0.0.3"));
  waiting.Send(Flagged(waiting, "slow", "slow"));
  ASSERT_TRUE(slow.WaitForRequests(1));
  // Newcomers past the bound: the answered caller goes first, then the oldest newcomers.
  std::vector<int> newcomers;
  for (int i = 0; i < kBound + 1; ++i) {
    newcomers.push_back(ConnectLoopback(address_, ("127.0.1." + std::to_string(i + 1)).c_str()));
    ASSERT_GE(newcomers.back(), 0);
  }
  const auto closedNow = [](int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    uint8_t scrap[256];
    const ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };
  // Newcomers the gateway closed so far.
  std::vector<bool> closed(newcomers.size(), false);
  const auto closedNewcomers = [&] {
    size_t n = 0;
    for (size_t i = 0; i < newcomers.size(); ++i) {
      if (!closed[i]) closed[i] = closedNow(newcomers[i]);
      n += closed[i] ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] { return closedNow(answered.fd()); },
                                     std::chrono::seconds(20), std::chrono::milliseconds(20)));
  // Two newcomers made room for the last two; every newcomer has been taken in by then.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return closedNewcomers() >= 2; },
                                     std::chrono::seconds(20), std::chrono::milliseconds(20)))
      << "the last newcomers were not taken in";
  release.set_value();
  EXPECT_EQ(waiting.Read().code, 0);
  EXPECT_EQ(slow.requests().size(), 1u);
  // The three others stay with the waiting caller, within the bound.
  EXPECT_EQ(closedNewcomers(), 2u);
  for (int fd : newcomers) ::close(fd);
}

TEST_F(GatewayTest, ServerStopDoesNotWaitForATargetThatNeverAnswers) {
  Target silent([](const Bytes&) { return std::vector<Bytes>{}; });
  Start("GatewayRecv=1\nResponseTimeout=600000\n");
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "far", ("tcp," + silent.address()).c_str()), KOR_OK);
  std::unique_ptr<Caller> caller = Connect();
  caller->Send(Flagged(*caller, "far", "far"));
  ASSERT_TRUE(silent.WaitForRequests(1));
  // The relay now waits for the target; stop must shut its connection rather than wait.
  std::future<void> stopped =
      std::async(std::launch::async, [this] { handle_->shutdownRuntime(); });
  const bool done = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(done) << "server stop waited for the target";
  silent.Stop();  // lets a stop that waited end
  stopped.wait();
  handle_ = nullptr;
  EXPECT_EQ(caller->Read().code, kClosed);
}

// ---- Across processes: korgateway between `korpeer call` and `korpeer serve`. ----

// `korgateway` in its own folder: relaying on, its object "gw" of class ZCommGateway, and
// the host's record pointing at the host itself.
class GatewayProcess {
 public:
  ~GatewayProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Starts it and waits for "ready"; false with the reason in error().
  // hostAddress: where its record for the host leads; listen: its own listener.
  // settings: more kor.conf lines (a later line wins); records: more network.ini lines.
  bool Start(const std::string& hostAddress, const std::string& keyFile, const std::string& secrets,
             const std::string& listen = "127.0.0.1:0", const std::string& settings = "",
             const std::string& records = "") {
    dir_.Write("kor.conf", "NetworkType=tcp\nNetworkParam=" + listen +
                               "\nServerModel=Concurrent\n"
                               "EnableBroadcast=0\nEnableStartupBind=0\nEnableStartupDiscover=0\n"
                               "GatewayRecv=1\nTransferSettingSource=transfer.ini\n"
                               "DynamicCipher=0\nChallengeResponse=0\n"
                               "ConnectionTimeout=10000\nResponseTimeout=20000\n"
                               "EncryptionKeyFile=" +
                               keyFile + "\nDefaultEncryptionKey=peer,site\n" + settings);
    dir_.Write("transfer.ini", "tcp=tcp\n");
    dir_.Write("objects.local", "gw\n");
    dir_.Write("class.ini", "gw=ZCommGateway\n");
    dir_.Write("name.ini", "");
    dir_.Write("network.ini", "peer.test=" + hostNetwork + "," + hostAddress +
                                  ",20200101000000000\n" + records);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string program = std::string(GUI_TOOLS_DIR) + "/korgateway";
    const std::string log = dir_.File("gateway.log");
    const std::string dir = dir_.path();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      setenv("KOR_SECRETS", secrets.c_str(), 1);
      execl(program.c_str(), program.c_str(), dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           text_.find("ready\n") == std::string::npos) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<size_t>(n));
    }
    const size_t listening = text_.find("listening tcp ");
    if (text_.find("ready\n") == std::string::npos || listening == std::string::npos) {
      error_ = "korgateway did not get ready: " + text_ + Log();
      return false;
    }
    address_ = text_.substr(listening + 14, text_.find('\n', listening) - listening - 14);
    return true;
  }

  // The network type of its record for the host ("tcp" unless changed before Start).
  std::string hostNetwork = "tcp";

  // The address of its listener of that network type ("udp"); empty when it has none.
  std::string ListenAddress(const std::string& network) const {
    const std::string prefix = "listening " + network + " ";
    const size_t at = text_.find(prefix);
    if (at == std::string::npos) return "";
    return text_.substr(at + prefix.size(), text_.find('\n', at) - at - prefix.size());
  }

  // SIGTERM; its output to the end and its exit code.
  int Stop() {
    kill(pid_, SIGTERM);
    for (;;) {
      char buffer[256];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return text_; }
  const std::string& error() const { return error_; }
  std::string Log() const { return dir_.Read("gateway.log"); }

 private:
  testsupport::TempDir dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
  std::string address_;
  std::string error_;
};

std::string FolderOf(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }

TEST(GatewayAcrossProcesses, AClientCallsAHostThroughKorgateway) {
  testsupport::PeerSite site;
  ASSERT_TRUE(site.ok()) << site.error();
  // The whole handshake (challenge, response, key exchange) travels through the gateway.
  site.Set("ChallengeResponse", "1");
  site.Set("DynamicCipher", "1");
  site.Set("AlgorithmList", "AES-128,AES-256");
  site.SetCaller("GatewaySend", "1");
  site.SetCaller("GatewayObjectSource", "gateway.txt");
  ASSERT_TRUE(site.StartServer()) << site.error();
  GatewayProcess gateway;
  const std::string shared = FolderOf(site.SecretsFile());
  ASSERT_TRUE(gateway.Start(site.address(), shared + "site.keys", site.SecretsFile()))
      << gateway.error();
  EXPECT_NE(gateway.output().find("gateway gw\n"), std::string::npos) << gateway.output();
  site.PointCallerAt(gateway.address());
  std::ofstream(site.CallerDir() + "gateway.txt") << "# behind the gateway\npeer.test\n";

  // The caller's own view: the host's record names the gateway and carries the relay flag.
  {
    KorSecretsUsePath(site.SecretsFile().c_str());
    const std::string config = site.CallerDir() + "kor.conf";
    const std::string folder = site.CallerDir();
    KorStartRecord start;
    start.configPath = config.c_str();
    start.folder = folder.c_str();
    Korrt* handle = nullptr;
    ASSERT_EQ(KorRuntimeCreate(&start, &handle), KOR_OK);
    auto* record =
        static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, "peer.test"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->parameter), gateway.address());
    EXPECT_EQ(record->relay, 1);
    KorFree(record);
    handle->shutdownRuntime();
    KorSecretsUsePath(nullptr);
  }

  const std::vector<std::string> in = testsupport::EveryWireTypeArguments("through the gateway");
  const std::vector<std::string> outs = testsupport::EveryWireTypeOutLines("through the gateway");
  std::vector<std::string> expected;
  for (const char* result : {"result 1", "result 2"}) {
    expected.push_back(result);
    expected.insert(expected.end(), outs.begin(), outs.end());
  }
  const testsupport::PeerSite::CallResult call = site.Call("echo", in, {"--repeat", "2"});
  ASSERT_EQ(call.exitCode, 0) << call.log << gateway.Log();
  EXPECT_EQ(call.lines, expected) << call.log;

  // Unflagged, the same request is the gateway's own to serve: it has no such object.
  std::ofstream(site.CallerDir() + "gateway.txt", std::ios::trunc) << "";
  const testsupport::PeerSite::CallResult direct = site.Call("ping", {});
  EXPECT_NE(direct.exitCode, 0);
  EXPECT_EQ(direct.lines, std::vector<std::string>{"error -21"}) << direct.log;

  EXPECT_EQ(gateway.Stop(), 0) << gateway.Log();
  EXPECT_NE(gateway.output().find("stopped in "), std::string::npos) << gateway.output();
  EXPECT_GE(site.StopServer(), 0) << site.ServerLog();
}

// A host served over "udp" behind korgateway, which forwards to it over "udp", with a
// caller that reaches the gateway over "udp": both sides on the shipped response time-out.
class UdpBehindKorgateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ok()) << site_.error();
    site_.UseNetwork("udp");
    site_.Set("ChallengeResponse", "1");
    site_.Set("ResponseTimeout", "5000");
    site_.SetCaller("GatewaySend", "1");
    site_.SetCaller("GatewayObjectSource", "gateway.txt");
    ASSERT_TRUE(site_.StartServer()) << site_.error();
    gateway_.hostNetwork = "udp";
    const std::string shared = FolderOf(site_.SecretsFile());
    ASSERT_TRUE(gateway_.Start(site_.address(), shared + "site.keys", site_.SecretsFile(),
                               "127.0.0.1:0",
                               "NetworkType=tcp,udp\nNetworkParam=127.0.0.1:0,127.0.0.1:0\n"
                               "ServerModel=Concurrent,Concurrent\nResponseTimeout=5000\n"))
        << gateway_.error();
    ASSERT_FALSE(gateway_.ListenAddress("udp").empty()) << gateway_.output();
    site_.PointCallerAt(gateway_.ListenAddress("udp"));
    std::ofstream(site_.CallerDir() + "gateway.txt") << "peer.test\n";
  }
  void TearDown() override {
    EXPECT_EQ(gateway_.Stop(), 0) << gateway_.Log();
    if (site_.ServerRunning()) {
      EXPECT_GE(site_.StopServer(), 0) << site_.ServerLog();
    }
  }

  testsupport::PeerSite site_;
  GatewayProcess gateway_;
};

// The host restarts between two calls: the gateway passes its -41 on at once, the caller
// confirms it (the host answers -41 again) and opens a new session, on equal time-outs.
TEST_F(UdpBehindKorgateway, ARestartedHostIsMetWithANewSession) {
  const testsupport::PeerSite::CallResult call =
      site_.Call("ping", {}, {"--repeat", "2"}, [this](int) {
        site_.StopServer();
        ASSERT_TRUE(site_.StartServer()) << site_.error();
      });
  EXPECT_EQ(call.lines, (std::vector<std::string>{"result 0", "result 0"}))
      << call.log << gateway_.Log() << site_.ServerLog();
  EXPECT_EQ(call.log.find("retry("), std::string::npos) << call.log;
  EXPECT_NE(site_.ServerLog().find("Session not found"), std::string::npos);
}

// Beside an honest caller, another sends a flagged request that the host answers with an
// error reply (a session it does not know) every 2 s: every honest call is answered, and
// each runs once.
TEST_F(UdpBehindKorgateway, ErrorEarningForwardsKeepNoHonestCallerOut) {
  KorSecretsUsePath(site_.SecretsFile().c_str());
  std::atomic<bool> done{false};
  std::atomic<int> attacks{0};
  std::atomic<int> errorReplies{0};
  std::thread attacker([&] {
    uint32_t sequence = 0x5A5A0000;
    while (!done.load()) {
      const int fd = ConnectLoopback(gateway_.address());
      if (fd < 0) break;
      const std::string path = "peer.test.ping";
      KorPacketParts parts;
      parts.type = KOR_PACKET_REQUEST;
      parts.sessionId = 0x0BADF00D;
      parts.sequence = ++sequence;
      parts.callWord = static_cast<uint32_t>(path.size() + 1);
      parts.body = {reinterpret_cast<const uint8_t*>(path.c_str()), path.size() + 1};
      KorSerializer* packet = KorSerializerCreate();
      EXPECT_GT(KorPacketWrite(parts, packet), 0);
      const Bytes request = WithItem(Bytes(packet->data, packet->data + packet->length),
                                     KOR_ITEM_GATEWAY, ItemFor("peer.test"));
      KorSerializerDestroy(packet);
      ++attacks;
      EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
      // The next one 2 s later, answered or not.
      pollfd answer{fd, POLLIN, 0};
      const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      if (::poll(&answer, 1, 2000) > 0) {
        const Bytes reply = ReadPacket(fd);
        if (reply.size() >= KOR_PACKET_MIN &&
            static_cast<int32_t>(KorGetU32(reply.data() + 24)) < 0) {
          ++errorReplies;
        }
      }
      ::close(fd);
      while (!done.load() && std::chrono::steady_clock::now() < next) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return attacks.load() > 0; }, std::chrono::seconds(30)));
  const testsupport::PeerSite::CallResult call =
      site_.Call("sleep", {"i32:0"}, {"--repeat", "3", "--pause", "500"});
  done = true;
  attacker.join();
  KorSecretsUsePath(nullptr);
  EXPECT_EQ(call.lines, (std::vector<std::string>{"result 0", "result 0", "result 0"}))
      << call.log << gateway_.Log();
  const testsupport::PeerSite::CallResult runs = site_.Call("runs", {"out:u32"});
  EXPECT_EQ(runs.lines, (std::vector<std::string>{"result 0", "out 0 u32 3"})) << runs.log;
  EXPECT_GE(errorReplies.load(), 1) << gateway_.Log() << site_.ServerLog();
}

// A local process on another loopback address binds the host's port and sends error
// replies for the host to korgateway's relay while the host works on the call: they are
// not the host's, so the call is answered by the host and runs once.
TEST_F(UdpBehindKorgateway, RepliesFromAnotherLoopbackAddressOnTheHostsPortAreNotTheHosts) {
  const auto port = [](const std::string& address) {
    return static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  };
  const struct {
    const char* name;
    int32_t code;
  } kRows[] = {{"session lost", KOR_ERR_SESSION}, {"tag mismatch", KOR_ERR_CMAC_MISMATCH}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    testsupport::ReplyForger forger("127.0.0.9", port(site_.address()),
                                    port(gateway_.ListenAddress("udp")), row.code);
    ASSERT_EQ(forger.error(), "");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return forger.rounds() > 0; },
                                       std::chrono::seconds(30)));
    const testsupport::PeerSite::CallResult call = site_.Call("sleep", {"i32:1000"});
    EXPECT_EQ(call.lines, std::vector<std::string>{"result 0"})
        << call.log << gateway_.Log() << site_.ServerLog();
  }
  const testsupport::PeerSite::CallResult runs = site_.Call("runs", {"out:u32"});
  EXPECT_EQ(runs.lines,
            (std::vector<std::string>{"result 0", "out 0 u32 " + std::to_string(std::size(kRows))}))
      << runs.log;
}

// Two callers whose requests are byte for byte the same (new sessions, sent in the same
// clock tick) are both forwarded, though both are being forwarded at once: that is not a
// request come back round a loop.
TEST_F(GatewayTest, TwoIdenticalRequestsInFlightThroughKorgatewayAreBothAnswered) {
  StartRuntime("");
  GatheringTarget target(2);
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(target.address(), dir_.File("keys.bin"), dir_.File("kor.secrets")))
      << gateway.error();
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 2; ++i) {
    const int fd = ConnectLoopback(gateway.address());
    ASSERT_GE(fd, 0);
    callers.push_back(std::make_unique<Caller>(fd));
  }
  const Bytes request = WithItem(callers[0]->Build("peer.test", "ping", kNoTypes, {}),
                                 KOR_ITEM_GATEWAY, ItemFor("peer.test"));
  for (const auto& caller : callers) caller->Send(request);
  for (const auto& caller : callers) {
    const Reply reply = caller->Read();
    EXPECT_EQ(reply.code, 0) << gateway.Log();
    EXPECT_EQ(reply.raw, PlainReply(request, SequenceOf(request), 1));
  }
  EXPECT_EQ(target.Gathered(), 2u);
  EXPECT_EQ(gateway.Stop(), 0) << gateway.Log();
}

// A source holding forwards to a target that never answers keeps no other source out: past
// its share it is refused -43, as every caller is past the gateway's bound, and forwards
// that ended count no more. (The target's share is the whole bound here.)
TEST_F(GatewayTest, OneSourceHoldsOnlyItsShareOfKorgatewaysForwards) {
  StartRuntime("");
  SilentTarget silent;
  Target near([](const Bytes& request) {
    return std::vector<Bytes>{PlainReply(request, SequenceOf(request), 6)};
  });
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(near.address(), dir_.File("keys.bin"), dir_.File("kor.secrets"),
                            "127.0.0.1:0",
                            "MaxGatewayForwards=3\nMaxGatewayForwardsPerPeer=2\n"
                            "MaxGatewayForwardsPerTarget=3\nResponseTimeout=600000\n",
                            "slow.test=tcp," + silent.address() + ",20200101000000000\n"))
      << gateway.error();
  // A call from the address to the target on a connection of its own; an argument that
  // differs each time keeps the requests apart.
  int32_t calls = 0;
  const auto call = [&gateway, &calls](const char* from, const std::string& target) {
    auto caller = std::make_unique<Caller>(ConnectLoopback(gateway.address(), from));
    const KorValue argument[] = {KorValue::Int32(++calls)};
    caller->Send(WithItem(caller->Build(target.c_str(), "ping", kResultOnly, argument),
                          KOR_ITEM_GATEWAY, ItemFor(target)));
    return caller;
  };
  std::vector<std::unique_ptr<Caller>> held;
  for (size_t i = 1; i <= 2; ++i) {
    held.push_back(call("127.0.0.2", "slow.test"));
    ASSERT_TRUE(silent.WaitForRequests(i)) << gateway.Log();
  }
  EXPECT_EQ(call("127.0.0.2", "slow.test")->Read().code, KOR_ERR_BUSY) << gateway.Log();
  EXPECT_NE(gateway.Log().find("MaxGatewayForwardsPerPeer (2) reached for 127.0.0.2"),
            std::string::npos)
      << gateway.Log();
  EXPECT_EQ(call("127.0.0.3", "peer.test")->Read().code, 0) << gateway.Log();
  // With a forward of the second source held too, the gateway's bound is reached. The
  // forward just answered ends only after its reply went out, so this one may still find
  // the bound reached: it goes again until the target holds it.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        auto caller = call("127.0.0.3", "slow.test");
        pollfd answer{caller->fd(), POLLIN, 0};
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return silent.requests() >= 3 || ::poll(&answer, 1, 0) > 0; },
            std::chrono::seconds(30)));
        if (silent.requests() < 3) return false;
        held.push_back(std::move(caller));
        return true;
      },
      std::chrono::seconds(30)))
      << gateway.Log();
  EXPECT_EQ(call("127.0.0.4", "peer.test")->Read().code, KOR_ERR_BUSY) << gateway.Log();

  silent.Stop();
  for (const auto& caller : held) EXPECT_EQ(caller->Read().code, kClosed);
  EXPECT_EQ(call("127.0.0.2", "peer.test")->Read().code, 0) << gateway.Log();
  EXPECT_EQ(gateway.Stop(), 0) << gateway.Log();
}

// What a process holds, read from /proc: its threads and its open descriptors.
struct Holdings {
  size_t threads = 0;
  size_t descriptors = 0;
};

Holdings HoldingsOf(pid_t pid) {
  Holdings out;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) out.threads = std::stoul(line.substr(8));
  }
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(fds.c_str()); dir != nullptr) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++out.descriptors;
    }
    closedir(dir);
  }
  return out;
}

// Polls (30 s at most) until the process holds no more than it did when idle.
bool ReturnsTo(pid_t pid, const Holdings& idle, Holdings* last) {
  return testsupport::WaitUntil(
      [&] {
        *last = HoldingsOf(pid);
        return last->threads <= idle.threads && last->descriptors <= idle.descriptors;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
}

// Two gateways on the way to the host: the caller's record leads to the first, the
// first's to the second, and the second's either to the host (a chain that works) or
// back to the first (a pair that would pass one request between them for ever).
TEST(GatewayAcrossProcesses, GatewaysInALoopEndTheCallAndAChainOfTwoStillWorks) {
  struct Case {
    const char* name;
    bool loop;
    int exitCode;
    std::vector<std::string> lines;
  } cases[] = {
      {"a chain of two", false, 0, {"result 0"}},
      {"a pair that names each other", true, 1, {"error -20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::PeerSite site;
    ASSERT_TRUE(site.ok()) << site.error();
    site.SetCaller("GatewaySend", "1");
    site.SetCaller("GatewayObjectSource", "gateway.txt");
    ASSERT_TRUE(site.StartServer()) << site.error();
    const std::string shared = FolderOf(site.SecretsFile());
    const std::string first = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
    GatewayProcess one;
    GatewayProcess two;
    ASSERT_TRUE(
        two.Start(c.loop ? first : site.address(), shared + "site.keys", site.SecretsFile()))
        << two.error();
    ASSERT_TRUE(one.Start(two.address(), shared + "site.keys", site.SecretsFile(), first))
        << one.error();
    site.PointCallerAt(one.address());
    std::ofstream(site.CallerDir() + "gateway.txt") << "peer.test\n";
    const Holdings idleOne = HoldingsOf(one.pid());
    const Holdings idleTwo = HoldingsOf(two.pid());

    const testsupport::PeerSite::CallResult call = site.Call("ping", {});
    EXPECT_EQ(call.exitCode, c.exitCode) << call.log << one.Log() << two.Log();
    EXPECT_EQ(call.lines, c.lines) << call.log << one.Log() << two.Log();
    if (c.loop) {
      // Refused where the request came back, not spent in retries of a lost reply.
      EXPECT_EQ(call.log.find("retry("), std::string::npos) << call.log;
      EXPECT_NE(one.Log().find("gateways in a loop"), std::string::npos) << one.Log();
    }
    // Whatever the forwards held is given back.
    Holdings now;
    EXPECT_TRUE(ReturnsTo(one.pid(), idleOne, &now))
        << now.threads << " threads, " << now.descriptors << " descriptors; idle "
        << idleOne.threads << ", " << idleOne.descriptors;
    EXPECT_TRUE(ReturnsTo(two.pid(), idleTwo, &now))
        << now.threads << " threads, " << now.descriptors << " descriptors; idle "
        << idleTwo.threads << ", " << idleTwo.descriptors;
    EXPECT_EQ(one.Stop(), 0) << one.Log();
    EXPECT_EQ(two.Stop(), 0) << two.Log();
    EXPECT_GE(site.StopServer(), 0) << site.ServerLog();
  }
}

// ---- Across processes: korgateway forwarding over "udp" to a target of the test. ----

// korgateway's settings for forwarding over "udp" (a relay server of its own beside its
// tcp listener) with the response time-out, and its record of the target "far.test".
std::string OverRelayFrom(const std::string& responseTimeout) {
  return "NetworkType=tcp,udp\nNetworkParam=127.0.0.1:0,127.0.0.1:0\n"
         "ServerModel=Concurrent,Concurrent\nResponseTimeout=" +
         responseTimeout + "\n";
}
std::string FarRecord(const RelayTarget& target) {
  return "far.test=udp," + target.address() + ",20200101000000000\n";
}

// A caller of far.test through the gateway from a loopback address of its own; the
// argument keeps the requests apart. *sent: the request.
std::unique_ptr<Caller> CallFar(const GatewayProcess& gateway, const char* from, int32_t argument,
                                Bytes* sent = nullptr) {
  auto caller = std::make_unique<Caller>(ConnectLoopback(gateway.address(), from));
  const KorValue in[] = {KorValue::Int32(argument)};
  const Bytes request = WithItem(caller->Build("far.test", "ping", kResultOnly, in),
                                 KOR_ITEM_GATEWAY, ItemFor("far.test"));
  caller->Send(request);
  if (sent != nullptr) *sent = request;
  return caller;
}

// Forwards to a UDP target take turns (one exchange at a time per target). While one waits
// for the target's reply, those queued behind it are answered -43 within half the
// gateway's response time-out, so within a caller's time-out that is no shorter, instead
// of each waiting out the ones before it; they never reach the target, and the forward
// in turn still passes on the target's reply.
TEST_F(GatewayTest, ForwardsQueuedBehindAUdpTargetsReplyAreAnsweredBusy) {
  StartRuntime("");
  RelayTarget target;
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(target.address(), dir_.File("keys.bin"), dir_.File("kor.secrets"),
                            "127.0.0.1:0", OverRelayFrom("10000"), FarRecord(target)))
      << gateway.error();
  Bytes held;
  std::unique_ptr<Caller> holder = CallFar(gateway, "127.0.0.2", 0, &held);
  ASSERT_FALSE(target.Receive().empty()) << gateway.Log();
  std::vector<std::unique_ptr<Caller>> queued;
  for (int32_t i = 1; i <= 3; ++i) {
    queued.push_back(CallFar(gateway, ("127.0.0." + std::to_string(2 + i)).c_str(), i));
  }
  for (const auto& caller : queued) EXPECT_EQ(caller->Read().code, KOR_ERR_BUSY) << gateway.Log();
  const Bytes reply = PlainReply(held, SequenceOf(held), 6);
  target.Answer(reply);
  const Reply answered = holder->Read();
  EXPECT_EQ(answered.code, 0) << gateway.Log();
  EXPECT_EQ(answered.raw, reply);
  EXPECT_TRUE(target.Idle());
  EXPECT_EQ(gateway.Stop(), 0) << gateway.Log();
}

// SIGTERM of a gateway whose forwards wait for a UDP target that never answers, one for
// the reply and more for their turn: it ends after its drain, with a response time-out
// and without one, and every caller's connection ends.
TEST_F(GatewayTest, KorgatewayWithForwardsQueuedForASilentUdpTargetStops) {
  StartRuntime("");
  for (const char* timeout : {"120000", "-1"}) {
    SCOPED_TRACE(timeout);
    RelayTarget target;
    GatewayProcess gateway;
    ASSERT_TRUE(gateway.Start(target.address(), dir_.File("keys.bin"), dir_.File("kor.secrets"),
                              "127.0.0.1:0", OverRelayFrom(timeout), FarRecord(target)))
        << gateway.error();
    std::vector<std::unique_ptr<Caller>> callers;
    callers.push_back(CallFar(gateway, "127.0.0.2", 0));
    ASSERT_FALSE(target.Receive().empty()) << gateway.Log();
    for (int32_t i = 1; i <= 3; ++i) {
      callers.push_back(CallFar(gateway, ("127.0.0." + std::to_string(2 + i)).c_str(), i));
    }
    // Waiting them out took two minutes a forward (for ever without a time-out); the stop
    // itself takes its drain (2 s). The test waits a minute at most.
    const pid_t pid = gateway.pid();
    std::future<int> stopped =
        std::async(std::launch::async, [&gateway] { return gateway.Stop(); });
    const bool ended = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "korgateway did not end";
    EXPECT_EQ(stopped.get(), 0) << gateway.Log();
    for (const auto& caller : callers) EXPECT_EQ(caller->Read().code, kClosed);
  }
}

}  // namespace
