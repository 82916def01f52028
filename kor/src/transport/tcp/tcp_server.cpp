#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/transport/tcp/tcp_read_ahead.h"
#include "kor/src/transport/tcp/tcp_transport.h"
#include "kor/src/transport/transport_register.h"
#include "kor/src/util/kor_log.h"

namespace {

constexpr int32_t kBacklog = 50;
// Out of descriptors or buffers, accept fails at once on every try: wait this long
// between tries, and log it once per window.
constexpr int32_t kResourceBackoffMs = 100;
constexpr uint64_t kFloodLogWindowMs = 10000;
// After the first bytes of a request, a peer silent this long has given up (as the
// socket layer's receive without a time-out has it).
constexpr int32_t kFollowUpMs = 1000;
// How much of a request's idle time may have passed for a wait to still take the whole
// time, and so overrun the deadline by as much.
constexpr int32_t kWholeIdleSlackMs = 5;
// A request's bytes buy it time as they come, a second for each 8 KB (a 64 kbit/s link):
// a large request on a slow but steady link arrives whole, a trickle does not.
constexpr uint64_t kSteadyBytesPerSecond = 8 * 1024;

KorLogLimiter gAcceptFailures{kFloodLogWindowMs};
KorLogLimiter gIdleClosures{kFloodLogWindowMs};

// One accepted peer. Its agent thread alone reads, sends and closes; a stop on another
// thread only shuts the socket down, under the lock that keeps the socket alive meanwhile.
class TcpConnection final : public QniConnection {
 public:
  ~TcpConnection() override {
    if (connected_.load() != 0) close();
    std::lock_guard<std::mutex> lock(mutex_);
    KorSocketDestroy(endpoint_.socket);
    endpoint_.socket = nullptr;
  }

  bool isConnected() const override { return connected_.load() != 0; }

  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    DropSocketLocked();
  }

  int32_t send(const uint8_t* bytes, uint32_t length) override {
    if (bytes == nullptr || endpoint_.socket == nullptr) return KOR_ERR_INVALID_ARGUMENT;
    const int32_t result = KorSocketSend(endpoint_.socket, bytes, length, 0);
    if (result == static_cast<int32_t>(length) && Answered()) {
      // Once a request was answered, the next one is due within the idle time-out of
      // each reply. Until then the first request's shorter time runs from the accept:
      // refusals sent meanwhile do not give the peer more.
      limitMs_ = idleTimeoutMs_;
      Rearm();
    }
    const int32_t socketError = KorSocketGetError(endpoint_.socket);
    // A socket shut down under us (stop) or a peer gone: nothing more goes out on it.
    if (result < 0 && (socketError == ESHUTDOWN || socketError == EPIPE)) {
      std::lock_guard<std::mutex> lock(mutex_);
      DropSocketLocked();
    }
    return result;
  }

  // Peek and receive read through ahead_: a request's length word and the request come
  // with one read of the socket.
  int32_t peek(uint8_t* buffer, uint32_t length) override {
    if (endpoint_.socket == nullptr) return KOR_ERR_INVALID_ARGUMENT;
    requestBytes_ = 0;  // a request's head: what an earlier one brought buys it nothing
    bool expired = false;
    const int32_t n = ahead_.Peek(buffer, length, [&](uint8_t* to, uint32_t room, bool first) {
      return ReadSome(to, room, first, &expired);
    });
    // Nothing in time, or not the whole head: read as a peer gone, closed without more ado.
    if (limitMs_ > 0 && (expired || n == KOR_ERR_RECEIVE_TIMEOUT)) return IdleTimedOut(0);
    return n;
  }

  int32_t receive(uint8_t* buffer, uint32_t length) override {
    if (endpoint_.socket == nullptr) return KOR_ERR_INVALID_ARGUMENT;
    bool expired = false;
    const int32_t n = ahead_.Receive(buffer, length, [&](uint8_t* to, uint32_t room, bool first) {
      return ReadSome(to, room, first, &expired);
    });
    if (expired) return IdleTimedOut(KOR_ERR_RECEIVE_TIMEOUT);
    return n == KOR_ERR_RECEIVE_TIMEOUT ? 0 : n;
  }

  int32_t getError(QniError* out) override {
    const int32_t socketError =
        endpoint_.socket != nullptr ? KorSocketGetError(endpoint_.socket) : lastError_;
    if (out != nullptr && socketError != 0) {
      out->code = static_cast<uint32_t>(socketError);
      out->detail = 0;
      out->kind = QNI_ERROR_TCP;
    }
    return KOR_OK;
  }

  void shutdown() override {
    std::lock_guard<std::mutex> lock(mutex_);
    KorSocketShutdown(endpoint_.socket);
  }

  void stopReading() override {
    std::lock_guard<std::mutex> lock(mutex_);
    KorSocketShutdownRead(endpoint_.socket);
  }

  const char* peerHost() const override { return endpoint_.host; }

  // ms within which each request must be read whole, its bytes buying it more as they
  // come; 0 none. Until a request was answered, firstMs from the accept. Starts the first
  // wait.
  void SetTimeouts(int32_t idleMs, int32_t firstMs) {
    idleTimeoutMs_ = idleMs;
    limitMs_ = firstMs;
    Rearm();
  }

  KorTcpEndpoint endpoint_;
  std::atomic<uint8_t> connected_{0};

 private:
  void Rearm() {
    if (limitMs_ > 0) {
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs_);
    }
  }

  // ms left until the deadline, 0 once it passed.
  int32_t RemainingMs() const {
    const auto bought = std::chrono::milliseconds(
        static_cast<int64_t>(requestBytes_ * 1000 / kSteadyBytesPerSecond));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline_ + bought - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(left.count(), INT32_MAX));
  }

  // > 0 readable (bytes, the peer's end or a stop), 0 nothing within ms, < 0 failure.
  // With the time used up it still looks once: bytes that are there (say, after this
  // process was stopped for a while) are a request, not an idle peer.
  int32_t WaitReadable(int32_t ms) {
    int16_t revents = 0;
    return KorSocketPoll(endpoint_.socket, POLLIN, std::max(ms, 0), &revents);
  }

  // One socket read for ahead_. Without an idle time-out the first read waits for ever
  // and the ones after a request's first bytes kFollowUpMs; with one, each waits until
  // the request's deadline (after its first bytes at most kFollowUpMs) and *expired
  // tells when that deadline has passed.
  int32_t ReadSome(uint8_t* to, uint32_t room, bool first, bool* expired) {
    if (limitMs_ <= 0) {
      return PeerGoneIsEnd(
          KorSocketReceiveSome(endpoint_.socket, to, room, first ? -1 : kFollowUpMs));
    }
    if (first && RemainingMs() + kWholeIdleSlackMs >= limitMs_) {
      // Right after a reply (or the accept) the whole idle time is still left: the
      // socket's own receive time-out waits it, with no poll before the read.
      const int32_t n =
          PeerGoneIsEnd(KorSocketReceiveSome(endpoint_.socket, to, room, limitMs_));
      if (n == KOR_ERR_RECEIVE_TIMEOUT) *expired = true;
      if (n > 0) requestBytes_ += static_cast<uint64_t>(n);
      return n;
    }
    for (;;) {
      const int32_t remaining = RemainingMs();
      const int32_t ready = WaitReadable(first ? remaining : std::min(remaining, kFollowUpMs));
      if (ready < 0) return KOR_ERR_RECEIVE;
      if (ready == 0) {
        *expired = RemainingMs() == 0;
        return KOR_ERR_RECEIVE_TIMEOUT;
      }
      const int32_t n = PeerGoneIsEnd(KorSocketReceiveSome(endpoint_.socket, to, room, 0));
      if (n > 0) requestBytes_ += static_cast<uint64_t>(n);
      if (n != KOR_ERR_RECEIVE_TIMEOUT) return n;  // readable, yet nothing to take: wait on
    }
  }

  int32_t IdleTimedOut(int32_t result) {
    // Every quiet keep-alive connection ends so in time: information, not a warning.
    KOR_LOG_LIMITED(gIdleClosures, KOR_LOG_INFO,
                    "Connection from %s:%u sent no whole request within %d ms; closed.",
                    endpoint_.host, static_cast<unsigned>(endpoint_.port), limitMs_);
    return result;
  }

  int32_t PeerGoneIsEnd(int32_t result) {
    if (result < 0 && endpoint_.socket != nullptr &&
        KorSocketGetError(endpoint_.socket) == ECONNRESET) {
      return 0;
    }
    return result;
  }

  void DropSocketLocked() {
    if (endpoint_.socket != nullptr) {
      lastError_ = KorSocketGetError(endpoint_.socket);
      KorSocketDestroy(endpoint_.socket);
      endpoint_.socket = nullptr;
    }
    endpoint_.connected = 0;
    connected_.store(0);
  }

  std::mutex mutex_;
  TcpReadAhead ahead_;  // bytes of the stream read and not yet taken
  int32_t lastError_ = 0;
  int32_t idleTimeoutMs_ = 0;
  int32_t limitMs_ = 0;  // the one that runs now: the first request's or the idle one
  std::chrono::steady_clock::time_point deadline_{};
  uint64_t requestBytes_ = 0;  // of the request being read, for the time they buy
};

// A listener. Accept waits on the socket and on a stop eventfd, so close from another
// thread ends it at once; the socket is only shut down there and closed when the server
// is destroyed, after its listener thread has been joined.
class TcpServer final : public QniServer {
 public:
  ~TcpServer() override {
    close();
    KorSocketDestroy(endpoint_.socket);
    if (stopFd_ >= 0) ::close(stopFd_);
  }

  bool isListening() const override { return listening_.load() != 0; }

  int32_t listen() override {
    if (stopped_.load() || !KorSocketListen(endpoint_.socket, kBacklog)) return KOR_ERR_FAILURE;
    listening_.store(1);
    return KOR_OK;
  }

  int32_t close() override {
    listening_.store(0);
    if (!stopped_.exchange(true) && stopFd_ >= 0) {
      const uint64_t one = 1;
      if (::write(stopFd_, &one, sizeof one) < 0) {
        KOR_LOG(KOR_LOG_ERROR, "eventfd write - errno=%d", errno);
      }
      KorSocketShutdown(endpoint_.socket);
    }
    return KOR_OK;
  }

  QniConnection* accept() override {
    while (listening_.load() != 0) {
      pollfd waits[2] = {{KorSocketGetFd(endpoint_.socket), POLLIN, 0}, {stopFd_, POLLIN, 0}};
      const int ready = ::poll(waits, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        KOR_LOG(KOR_LOG_ERROR, "poll - errno=%d", errno);
        endpoint_.socket->lastError.store(errno);
        return nullptr;
      }
      if (waits[1].revents != 0 || listening_.load() == 0) return nullptr;
      if ((waits[0].revents & POLLIN) == 0) return nullptr;  // the socket failed
      KorSocket* peer = KorSocketAccept(endpoint_.socket);
      if (peer == nullptr) {
        const int32_t socketError = KorSocketGetError(endpoint_.socket);
        // A peer that gave up while queued is not the listener's failure.
        if (socketError == EAGAIN || socketError == EWOULDBLOCK || socketError == ECONNABORTED ||
            socketError == EINTR) {
          continue;
        }
        if (KorSocketOutOfResources(socketError)) {
          KOR_LOG_LIMITED(gAcceptFailures, KOR_LOG_ERROR, "accept - errno=%d", socketError);
          // Trying again at once fails the same way; meanwhile the listener frees the
          // connections that ended. A stop still ends the wait at once.
          pollfd stop{stopFd_, POLLIN, 0};
          ::poll(&stop, 1, kResourceBackoffMs);
        }
        return nullptr;
      }
      QniConnection* connection = QniCreateConnection(KOR_NETWORK_TCP, peer);
      if (connection == nullptr) {
        KorSocketDestroy(peer);
        return nullptr;
      }
      connection->serverIndex = index;
      if (auto* tcp = dynamic_cast<TcpConnection*>(connection)) {
        tcp->SetTimeouts(idleTimeoutMs_, firstRequestTimeoutMs_);
      }
      return connection;
    }
    return nullptr;
  }

  char* getAddress(char* out, uint32_t capacity) override {
    if (out == nullptr || capacity == 0) return out;
    if (endpoint_.prefix != 0) {
      std::snprintf(out, capacity, "%s/%u:%u", endpoint_.host,
                    static_cast<unsigned>(endpoint_.prefix), static_cast<unsigned>(endpoint_.port));
    } else {
      std::snprintf(out, capacity, "%s:%u", endpoint_.host, static_cast<unsigned>(endpoint_.port));
    }
    return out;
  }

  int32_t getError(QniError* out) override {
    const int32_t socketError = KorSocketGetError(endpoint_.socket);
    if (out != nullptr && socketError != 0) {
      out->code = static_cast<uint32_t>(socketError);
      out->detail = 0;
      out->kind = QNI_ERROR_TCP;
    }
    return KOR_OK;
  }

  KorTcpEndpoint endpoint_;
  int stopFd_ = -1;
  int32_t idleTimeoutMs_ = 0;
  int32_t firstRequestTimeoutMs_ = 0;

 private:
  std::atomic<uint8_t> listening_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace

QniConnection* KorTcpConnectionCreate(uint32_t /*networkType*/, KorSocket* socket) {
  if (socket == nullptr) return nullptr;
  TcpConnection* connection = new (std::nothrow) TcpConnection;
  if (connection == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorTcpConnectionCreate - no memory");
    return nullptr;
  }
  KorSocketGetPeerAddress(socket, connection->endpoint_.host);
  connection->endpoint_.port = KorSocketGetPeerPort(socket);
  connection->endpoint_.socket = socket;
  connection->endpoint_.connected = 1;
  connection->connected_.store(1);
  connection->sharedSocket = 0;
  return connection;
}

QniServer* KorTcpServerCreate(const char* parameter) {
  if (parameter == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Configuration %s not found.", "NetworkParam");
    return nullptr;
  }
  Korrt* runtime = KorRuntimeGetHandle();
  if (runtime == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KOR runtime is not initialized.");
    return nullptr;
  }
  char host[256];
  uint8_t prefix = 0;
  uint16_t port = 0;
  if (KorAddrParse(parameter, host, sizeof host, &prefix, &port) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not decode of %s.", parameter);
    return nullptr;
  }
  if (std::strcmp(host, "0.0.0.0") == 0) {
    KOR_LOG(KOR_LOG_ERROR, "Address 0.0.0.0 not allowed.");
    return nullptr;
  }
  if (!KorAddrIsDottedQuad(host)) {
    char address[KOR_INET_ADDR_TEXT_SIZE];
    const int32_t ifIndex = KorAddrParseIfIndex(host);
    const char* found = ifIndex > 0
                            ? KorInetAddrIfIndexToAddr(static_cast<uint32_t>(ifIndex), address)
                            : KorInetAddrIfNameToAddr(host, address);
    if (found == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "Could not determine address for %s.", host);
      return nullptr;
    }
    std::snprintf(host, sizeof host, "%s", address);
  }
  KorSocket* socket = KorSocketCreateTcp();
  if (socket == nullptr) return nullptr;
  if (!KorSocketSetReuseAddr(socket, 1) || !KorSocketBind(socket, host, port) ||
      (port == 0 && !KorSocketGetLocalAddress(socket, nullptr, 0, &port))) {
    KorSocketDestroy(socket);
    return nullptr;
  }
  if (runtime->getConfigInt != nullptr && runtime->getConfigInt("DebugNameResolver", 0) == 1) {
    KOR_LOG(KOR_LOG_DEBUG, "TCP server bound to %s:%u", host, static_cast<unsigned>(port));
  }
  TcpServer* server = new (std::nothrow) TcpServer;
  if (server == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorTcpServerCreate - no memory for %s", parameter);
    KorSocketDestroy(socket);
    return nullptr;
  }
  server->stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (server->stopFd_ < 0) {
    KOR_LOG(KOR_LOG_ERROR, "eventfd - errno=%d", errno);
    KorSocketDestroy(socket);
    delete server;
    return nullptr;
  }
  std::snprintf(server->endpoint_.host, sizeof server->endpoint_.host, "%s", host);
  server->endpoint_.port = port;
  server->endpoint_.prefix = prefix;
  server->endpoint_.socket = socket;
  server->idleTimeoutMs_ = KorConfigConnectionIdleTimeout();
  // A real caller sends its first request at once: one that does not is given much less
  // time than an idle caller between requests.
  const int32_t first = KorConfigFirstRequestTimeout();
  server->firstRequestTimeoutMs_ =
      first <= 0 ? server->idleTimeoutMs_
                 : (server->idleTimeoutMs_ > 0 ? std::min(first, server->idleTimeoutMs_) : first);
  return server;
}

const KorCpl* KorTcpCpl() {
  static const KorCpl kSet{KorTcpClientCreate, KorTcpConnectionCreate, KorTcpServerCreate};
  return &kSet;
}
