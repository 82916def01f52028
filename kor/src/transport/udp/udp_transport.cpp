/*
 * Adapts the Qni client, connection and server interfaces to the relay (TURN) layer. A UdpServer
 * owns one relay server, and its accept blocks for the next relay request and wraps it in a
 * UdpConnection. That connection retains the same relay server, lends the request's payload to
 * peek and receive, and closes itself after its one reply is sent. A UdpClient retains the relay
 * server picked for its host, sends requests under its network name and takes replies by that
 * name. A session lock and a cut flag let calls be serialized and aborted. All three report errors
 * from the relay endpoint's socket, and KorUdpCpl bundles the three factories.
 */
#include "kor/src/transport/udp/udp_transport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/transport/udp/turn.h"
#include "kor/src/util/kor_log.h"

namespace {

// Writes to out only when the endpoint's socket reports a positive error, so out otherwise keeps
// what it held. A missing endpoint or socket counts as error 0.
void RelayError(const KorTurnServer* server, QniError* out) {
  const KorTurnEndpoint* endpoint = KorTurnServerEndpoint(server);
  const int32_t socketError =
      endpoint != nullptr && endpoint->socket != nullptr ? KorSocketGetError(endpoint->socket) : 0;
  if (out != nullptr && socketError > 0) {
    out->code = static_cast<uint32_t>(socketError);
    out->detail = 0;
    out->kind = QNI_ERROR_UDP;
  }
}

// Calls one remote object through the relay server that reaches it. Connecting only
// marks the client: datagrams need no connection. The name's send slot is held from a
// sent request until its reply is taken or the wait gives up.
class UdpClient final : public QniClient {
 public:
  // close runs first so a held send slot goes back, then any session lock taken by lockCalls is
  // released, then the reference held in server_ is dropped.
  ~UdpClient() override {
    close();
    if (locked_) KorTurnUnlockSession(network.name);
    KorTurnServerRelease(server_);
  }

  bool isConnected() const override { return connected_ != 0; }

  int32_t connect() override {
    // Once shutdown has set the cut flag, reconnecting is refused; otherwise connecting only sets
    // a marker and nothing goes on the wire.
    if (cut_.load()) return KOR_ERR_CONNECT;
    connected_ = 1;
    return KOR_OK;
  }

  void close() override {
    // Giving the slot back lets the next call under this network name send.
    if (slotHeld_) KorTurnReleaseSendSlot(network.name);
    slotHeld_ = false;
    connected_ = 0;
  }

  int32_t send(const uint8_t* bytes, uint32_t length) override {
    if (cut_.load()) return KOR_ERR_SEND;
    // A non-negative result means the request went out and the name's send slot now belongs to
    // this client until receive runs or a peek fails.
    const int32_t sent = KorTurnSendRequest(server_, &network, bytes, length);
    if (sent >= 0) slotHeld_ = true;
    return sent;
  }

  int32_t peek(uint8_t* buffer, uint32_t length) override {
    // The reply stays for receive; only a negative result is taken as the slot having been
    // returned.
    const int32_t n = KorTurnPeekReply(network.name, buffer, length, responseTimeoutMs);
    if (n < 0) slotHeld_ = false;  // a failed wait gave the slot back
    return n;
  }

  int32_t receive(uint8_t* buffer, uint32_t length) override {
    bool fromRequest = false;
    const int32_t n =
        KorTurnReceiveReply(network.name, buffer, length, responseTimeoutMs, &fromRequest);
    // fromPeer_ is set only on a successful receive whose reply KorTurnReceiveReply flagged with
    // fromRequest. The slot counts as released whatever the outcome.
    fromPeer_ = n >= 0 && fromRequest;
    slotHeld_ = false;
    return n;
  }

  // replyFromPeer returns the flag left by the last receive.
  bool repliesForgeable() const override { return true; }
  bool replyFromPeer() const override { return fromPeer_; }

  int32_t getError(QniError* out) override {
    RelayError(server_, out);
    return KOR_OK;
  }

  int32_t lockCalls() override {
    // Waits up to callLockWaitMs for the per-name session lock, and passing cut_ lets shutdown end
    // the wait. A timeout is passed through unchanged, and any other failure becomes KOR_ERR_LOCK.
    // locked_ is true only on KOR_OK, so unlockCalls and the destructor release only a lock
    // actually taken.
    const int32_t rc = KorTurnLockSession(network.name, callLockWaitMs, &cut_);
    locked_ = rc == KOR_OK;
    return rc == KOR_OK || rc == KOR_ERR_TIMEOUT ? rc : KOR_ERR_LOCK;
  }

  void unlockCalls() override {
    if (locked_) KorTurnUnlockSession(network.name);
    locked_ = false;
  }

  // Its waits for the call lock and, holding it, for a reply end; nothing more is sent.
  void shutdown() override {
    // The flag is stored before the wake so the woken waiters find it already set.
    cut_.store(true);
    KorTurnWakeSession(network.name);
  }

  // Filled by KorAddrParse in KorUdpClientCreate, and host_ picks the relay server.
  char host_[256] = {};
  uint16_t port_ = 0;
  uint8_t prefix_ = 0;
  KorTurnServer* server_ = nullptr;  // retained

 private:
  uint8_t connected_ = 0;
  bool slotHeld_ = false;
  bool fromPeer_ = false;
  bool locked_ = false;
  // Atomic because shutdown sets it while lockCalls may be waiting with a pointer to it.
  std::atomic<bool> cut_{false};
};

// One relay request, answered once: its reply ends the connection (a relay connection
// never closes by itself, so a Concurrent thread would otherwise live until stop).
// Reads never wait: the request was taken when the connection was made.
class UdpConnection final : public QniConnection {
 public:
  // request_ is null here when a reply or close already freed it. server_ is the reference taken
  // in UdpServer::accept.
  ~UdpConnection() override {
    KorTurnRequestFree(request_);
    KorTurnServerRelease(server_);
  }

  bool isConnected() const override { return connected_.load() != 0; }

  // After this, peek and receive return 0 and send returns KOR_ERR_INVALID_ARGUMENT.
  void close() override {
    connected_.store(0);
    KorTurnRequestFree(request_);
    request_ = nullptr;
  }

  int32_t send(const uint8_t* bytes, uint32_t length) override {
    if (request_ == nullptr || bytes == nullptr) return KOR_ERR_INVALID_ARGUMENT;
    const int32_t sent = KorTurnSendReply(server_, request_, bytes, length);
    // close runs whether or not the reply went out, so a failed reply also ends the connection.
    close();
    return sent;
  }

  // Reading never consumes: peek and receive both copy the same payload from its start, and only
  // receive logs a truncation.
  int32_t peek(uint8_t* buffer, uint32_t length) override { return Copy(buffer, length, false); }

  int32_t receive(uint8_t* buffer, uint32_t length) override { return Copy(buffer, length, true); }

  int32_t getError(QniError* out) override {
    RelayError(server_, out);
    return KOR_OK;
  }

  // Only the flag is cleared, so reads return 0 while the request stays until close or
  // destruction.
  void shutdown() override { connected_.store(0); }

  // Copies the source host with its NUL and fails when it does not fit. For example, a
  // 15-character host needs capacity 16.
  bool origin(char* host, uint32_t capacity, uint16_t* port) const override {
    const char* source = KorTurnRequestSource(request_, port);
    if (source == nullptr || host == nullptr || std::strlen(source) >= capacity) return false;
    std::memcpy(host, source, std::strlen(source) + 1);
    return true;
  }

  KorTurnServer* server_ = nullptr;  // retained
  KorTurnRequest* request_ = nullptr;
  // Starts at 1 because a connection is only made with a request in hand.
  std::atomic<uint8_t> connected_{1};

 private:
  // 0 (the peer is gone) once the request was answered or the connection shut.
  int32_t Copy(uint8_t* buffer, uint32_t length, bool logCut) {
    const KorTurnView* view = KorTurnRequestView(request_);
    if (view == nullptr || connected_.load() == 0) return 0;
    // Example: a payload of 300 bytes into a buffer of 256 copies 256, returns 256, and receive
    // logs "300 -> 256". With a null buffer nothing is copied, but the clamped length is still
    // returned.
    uint32_t n = view->payloadLength;
    if (n > length) {
      if (logCut) {
        KOR_LOG(KOR_LOG_WARNING, "Buffer too small. Truncating %d -> %d.", static_cast<int32_t>(n),
                static_cast<int32_t>(length));
      }
      n = length;
    }
    if (n > 0 && buffer != nullptr) std::memcpy(buffer, view->payload, n);
    return static_cast<int32_t>(n);
  }
};

class UdpServer final : public QniServer {
 public:
  // close stops the relay at most once before it is destroyed.
  ~UdpServer() override {
    close();
    KorTurnServerDestroy(relay_);
  }

  bool isListening() const override { return listening_.load() != 0; }

  int32_t listen() override {
    // stopped_ never resets, so a closed server cannot listen again.
    if (stopped_.load() || !KorTurnServerStarted(relay_)) return KOR_ERR_FAILURE;
    listening_.store(1);
    return KOR_OK;
  }

  int32_t close() override {
    listening_.store(0);
    // exchange makes KorTurnStop run once, even when close is called again from the destructor.
    if (!stopped_.exchange(true)) KorTurnStop(relay_);
    return KOR_OK;
  }

  QniConnection* accept() override {
    // Returns null at once when not listening; otherwise each path of the body returns after one
    // request.
    while (listening_.load() != 0) {
      KorTurnRequest* request = nullptr;
      // A timeout of -1 waits without limit, and any result other than KOR_OK ends accept with
      // null.
      const int32_t rc = KorTurnReceiveRequest(relay_, &request, -1);
      if (rc != KOR_OK) return nullptr;  // stopped
      // Built through the generic factory for the UDP type and then checked by dynamic_cast. If
      // any other type comes back, it is deleted and the request freed so neither leaks.
      QniConnection* made = QniCreateConnection(KOR_NETWORK_UDP, nullptr);
      auto* connection = dynamic_cast<UdpConnection*>(made);
      if (connection == nullptr) {
        delete made;
        KorTurnRequestFree(request);
        return nullptr;
      }
      // Each connection holds its own reference, which ~UdpConnection releases.
      KorTurnServerRetain(relay_);
      connection->server_ = relay_;
      connection->request_ = request;
      connection->serverIndex = index;
      return connection;
    }
    return nullptr;
  }

  char* getAddress(char* out, uint32_t capacity) override {
    if (out == nullptr || capacity == 0) return out;
    const KorTurnEndpoint* endpoint = KorTurnServerEndpoint(relay_);
    // Example: host "relay", prefix 24, port 4000 gives "relay/24:4000"; with prefix 0 it gives
    // "relay:4000". snprintf truncates to capacity.
    if (endpoint->prefix != 0) {
      std::snprintf(out, capacity, "%s/%u:%u", endpoint->host,
                    static_cast<unsigned>(endpoint->prefix), static_cast<unsigned>(endpoint->port));
    } else {
      std::snprintf(out, capacity, "%s:%u", endpoint->host, static_cast<unsigned>(endpoint->port));
    }
    return out;
  }

  int32_t getError(QniError* out) override {
    RelayError(relay_, out);
    return KOR_OK;
  }

  KorTurnServer* relay_ = nullptr;

 private:
  // accept reads listening_ on each pass while close may clear it.
  std::atomic<uint8_t> listening_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace

// Parses the parameter into host, prefix and port, picks the relay server for the host, then
// copies the whole record. Its name keys the send slot, session lock and replies.
QniClient* KorUdpClientCreate(const KorNetworkRecord* record) {
  if (record == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Invalid argument.");
    return nullptr;
  }
  auto* client = new (std::nothrow) UdpClient;
  if (client == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorUdpClientCreate - no memory for %s", record->parameter);
    return nullptr;
  }
  if (KorAddrParse(record->parameter, client->host_, sizeof client->host_, &client->prefix_,
                   &client->port_) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not decode of %s.", record->parameter);
    // Nothing is retained yet, so deleting the half-built client is all the cleanup needed.
    delete client;
    return nullptr;
  }
  client->server_ = KorTurnSelectServer(client->host_);
  if (client->server_ == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "No TURN server of this process reaches %s.", record->parameter);
    delete client;
    return nullptr;
  }
  client->network = *record;
  client->serialCall = 1;
  // lockCalls waits this long for the session lock.
  client->callLockWaitMs = KorTurnSessionWaitMs();
  return client;
}

// Both arguments are ignored; the connection gets its relay server and request afterwards from
// accept.
QniConnection* KorUdpConnectionCreate(uint32_t /*networkType*/, KorSocket* /*socket*/) {
  auto* connection = new (std::nothrow) UdpConnection;
  if (connection == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorUdpConnectionCreate - no memory");
    return nullptr;
  }
  // Marked shared because the connection has no socket of its own.
  connection->sharedSocket = 1;
  return connection;
}

QniServer* KorUdpServerCreate(const char* parameter) {
  if (parameter == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Configuration %s not found.", "NetworkParam");
    return nullptr;
  }
  KorTurnServer* relay = KorTurnServerCreate();
  auto* server = relay != nullptr ? new (std::nothrow) UdpServer : nullptr;
  if (server == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create TURN server.");
    if (relay != nullptr) KorTurnServerDestroy(relay);
    return nullptr;
  }
  // relay_ is set before init so that deleting the server on a later failure also destroys the
  // relay through ~UdpServer.
  server->relay_ = relay;
  int32_t rc = KorTurnServerInit(relay, parameter);
  if (rc != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not init TURN server. - status=%d", rc);
    delete server;
    return nullptr;
  }
  rc = KorTurnStart(relay);
  if (rc != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not startup TURN server. - status=%d", rc);
    delete server;
    return nullptr;
  }
  return server;
}

const KorCpl* KorUdpCpl() {
  // A function-local static is built once, and every call returns the same address.
  static const KorCpl kSet{KorUdpClientCreate, KorUdpConnectionCreate, KorUdpServerCreate};
  return &kSet;
}
