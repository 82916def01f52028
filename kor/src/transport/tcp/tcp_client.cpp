#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/transport/tcp/tcp_read_ahead.h"
#include "kor/src/transport/tcp/tcp_transport.h"
#include "kor/src/util/kor_log.h"

namespace {

class TcpClient final : public QniClient {
 public:
  ~TcpClient() override {
    if (endpoint_.connected != 0) close();
    KorSocketDestroy(endpoint_.socket);
  }

  bool isConnected() const override { return endpoint_.connected != 0; }

  int32_t connect() override {
    KorSocket* made = nullptr;
    {
      // The socket is replaced under the lock, so a cut never meets a freed one.
      std::lock_guard<std::mutex> lock(socketMutex_);
      if (cut_) return KOR_ERR_CONNECT;
      if (endpoint_.connected != 0) CloseLocked();
      KorSocketDestroy(endpoint_.socket);
      ahead_.Clear();
      endpoint_.socket = KorSocketCreateTcp();
      if (endpoint_.socket == nullptr) return KOR_ERR_FAILURE;
      // Linger 0: a close resets rather than leaving the port in TIME_WAIT per call.
      if (!KorSocketSetReuseAddr(endpoint_.socket, 1) ||
          !KorSocketSetLinger(endpoint_.socket, 1, 0) ||
          !KorSocketSetNoDelay(endpoint_.socket, 1)) {
        lastError_ = KorSocketGetError(endpoint_.socket);
        KorSocketDestroy(endpoint_.socket);
        endpoint_.socket = nullptr;
        return KOR_ERR_FAILURE;
      }
      made = endpoint_.socket;
    }
    const int32_t result =
        KorSocketConnect(made, endpoint_.host, endpoint_.port, connectTimeoutMs);
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (result != KOR_OK || cut_) {
      lastError_ = KorSocketGetError(made);
      KorSocketClose(made);
      return result != KOR_OK ? result : KOR_ERR_CONNECT;
    }
    endpoint_.connected = 1;
    return KOR_OK;
  }

  void shutdown() override {
    std::lock_guard<std::mutex> lock(socketMutex_);
    cut_ = true;
    KorSocketShutdown(endpoint_.socket);
  }

  // Readable with nothing to read, or hung up: the peer closed (an Iterative server does
  // after its one reply). Bytes still waiting (a late reply) do not count as a close.
  bool peerClosed() override {
    if (endpoint_.connected == 0 || endpoint_.socket == nullptr) return false;
    if (ahead_.Buffered() > 0) return false;
    int16_t events = 0;
    if (KorSocketPoll(endpoint_.socket, POLLIN | POLLRDHUP, 0, &events) <= 0) return false;
    if ((events & (POLLHUP | POLLERR)) != 0) return true;
    uint8_t byte = 0;
    const ssize_t n = recv(KorSocketGetFd(endpoint_.socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0;
  }

  void close() override {
    std::lock_guard<std::mutex> lock(socketMutex_);
    CloseLocked();
  }

  int32_t send(const uint8_t* bytes, uint32_t length) override {
    if (bytes == nullptr || endpoint_.socket == nullptr) return KOR_ERR_INVALID_ARGUMENT;
    return KorSocketSend(endpoint_.socket, bytes, length, 0);
  }

  // Peek and receive read through ahead_: the reply's length word and the reply itself
  // come with one read of the socket, which waits by its receive time-out, not a poll.
  int32_t peek(uint8_t* buffer, uint32_t length) override {
    if (endpoint_.socket == nullptr) return KOR_ERR_INVALID_ARGUMENT;
    return ahead_.Peek(buffer, length, [this](uint8_t* to, uint32_t room, bool first) {
      return ReadSome(to, room, first);
    });
  }

  int32_t receive(uint8_t* buffer, uint32_t length) override {
    if (endpoint_.socket == nullptr) return KOR_ERR_INVALID_ARGUMENT;
    return ahead_.Receive(buffer, length, [this](uint8_t* to, uint32_t room, bool first) {
      return ReadSome(to, room, first);
    });
  }

  int32_t getError(QniError* out) override {
    const int32_t socketError =
        endpoint_.socket != nullptr && KorSocketGetError(endpoint_.socket) != 0
            ? KorSocketGetError(endpoint_.socket)
            : lastError_;
    if (out != nullptr && socketError != 0) {
      out->code = static_cast<uint32_t>(socketError);
      out->detail = 0;
      out->kind = QNI_ERROR_TCP;
    }
    return KOR_OK;
  }

  // Each wait is the response time-out; without one, the first waits for ever and the
  // ones after the first bytes a second.
  int32_t ReadSome(uint8_t* to, uint32_t room, bool first) {
    const int32_t wait = responseTimeoutMs < 0 ? (first ? -1 : kFollowUpWaitMs) : responseTimeoutMs;
    return KorSocketReceiveSome(endpoint_.socket, to, room, wait);
  }

  void CloseLocked() {
    ahead_.Clear();
    if (endpoint_.socket != nullptr) {
      lastError_ = KorSocketGetError(endpoint_.socket);
      KorSocketClose(endpoint_.socket);
    }
    endpoint_.connected = 0;
  }

  static constexpr int32_t kFollowUpWaitMs = 1000;

  KorTcpEndpoint endpoint_;
  TcpReadAhead ahead_;     // bytes of the stream read and not yet taken
  int32_t lastError_ = 0;  // kept over a socket destroyed by a failed connect
  // Guards the socket's replacement and closing against a cut from another thread.
  std::mutex socketMutex_;
  bool cut_ = false;
};

}  // namespace

QniClient* KorTcpClientCreate(const KorNetworkRecord* record) {
  if (record == nullptr) return nullptr;
  TcpClient* client = new (std::nothrow) TcpClient;
  if (client == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorTcpClientCreate - no memory for %s", record->parameter);
    return nullptr;
  }
  KorTcpEndpoint& endpoint = client->endpoint_;
  if (KorAddrParse(record->parameter, endpoint.host, sizeof endpoint.host, &endpoint.prefix,
                   &endpoint.port) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not decode of %s.", record->parameter);
    delete client;
    return nullptr;
  }
  client->network = *record;
  client->serialCall = 0;
  return client;
}
