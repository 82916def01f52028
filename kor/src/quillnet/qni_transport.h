// What a transport hands to the connection layer: a client per called remote object, a
// connection per accepted peer, a server per configured listen parameter. The remote call
// and the agent work only through these, so they are the same over every network type.
// Each transport derives its own classes and fills the common fields as said below.
#pragma once

#include <atomic>
#include <cstdint>

#include "kor/src/name/name_records.h"

struct KorCipherContext;
struct KorSocket;

// Kinds of an error record.
enum : uint8_t {
  QNI_ERROR_NONE = 0,
  QNI_ERROR_TRANSPORT = 1,  // transport or packet failure
  QNI_ERROR_REPLY = 2,      // reply time-out or a negative method result
  QNI_ERROR_AGENT = 3,      // failure found by the agent
  QNI_ERROR_TCP = 4,        // socket error reported by the TCP transport
  QNI_ERROR_UDP = 5,        // socket error reported by the UDP transport
};

struct QniError {
  uint32_t code = 0;
  uint32_t detail = 0;
  uint8_t kind = QNI_ERROR_NONE;
};

// Defaults of the client's settings.
constexpr int32_t QNI_CONNECT_TIMEOUT_DEFAULT = 2000;   // "ConnectionTimeout", -1 blocks
constexpr int32_t QNI_RETRY_COUNT_DEFAULT = 3;          // "MaxRequestRetries"
constexpr int32_t QNI_RESPONSE_TIMEOUT_DEFAULT = 1000;  // "ResponseTimeout"

// One per remote object that is called. The transport's factory fills the network record,
// the serial-call flag and its own state; the connection layer fills the rest.
class QniClient {
 public:
  QniClient() = default;
  QniClient(const QniClient&) = delete;
  QniClient& operator=(const QniClient&) = delete;
  // Closes first when connected.
  virtual ~QniClient() = default;

  virtual bool isConnected() const = 0;
  // 0; -1 a socket or option failure; -34; -48; -7.
  virtual int32_t connect() = 0;
  virtual void close() = 0;
  // All bytes: the length; -35; -7.
  virtual int32_t send(const uint8_t* bytes, uint32_t length) = 0;
  // Within the response time-out: bytes copied without consuming them; -38 nothing came;
  // -36 an error.
  virtual int32_t peek(uint8_t* buffer, uint32_t length) = 0;
  // Exactly length bytes, fewer when the peer closed or a later wait ran out; -38; -36.
  virtual int32_t receive(uint8_t* buffer, uint32_t length) = 0;
  // The transport's last socket error into out (kind 4 or 5 when there is one). 0.
  virtual int32_t getError(QniError* out) = 0;
  // True when a zero-time look finds the connected peer gone (an Iterative server closes
  // after its one reply), so the next request goes out on a new connection. Transports
  // that can tell override it.
  virtual bool peerClosed() { return false; }
  // True when anyone who can send to this client's socket can send what looks like a reply
  // (datagrams, their source forgeable on a LAN): the remote call and the gateway then hold
  // a reply that does not prove itself and wait on for one that does.
  virtual bool repliesForgeable() const { return false; }
  // Whether the reply received last came from the address and port the request went to.
  virtual bool replyFromPeer() const { return true; }
  // The call lock of transports that set serialCall: held around a whole call with its
  // retries, waited for at most callLockWaitMs. 0; -14 not free in time; -63 cut or
  // failed.
  virtual int32_t lockCalls() { return 0; }
  virtual void unlockCalls() {}
  // Cuts the client from another thread (server stop, a gateway's forwarding clients, the
  // log collector's stop): a connect, send, peek or receive waiting in it returns, and
  // every later connect fails. The owner still closes and destroys it. Transports that
  // cannot tell leave it empty.
  virtual void shutdown() {}

  KorNetworkRecord network{};
  int32_t connectTimeoutMs = QNI_CONNECT_TIMEOUT_DEFAULT;
  int32_t retryCount = QNI_RETRY_COUNT_DEFAULT;
  int32_t responseTimeoutMs = QNI_RESPONSE_TIMEOUT_DEFAULT;
  int32_t sequence = -1;
  uint32_t reconfigurationCount = 0;  // the resolver's count when this client was made
  uint32_t sessionId = 0xFFFFFFFFu;   // none yet
  uint8_t serialCall = 0;             // 1: one whole call at a time (the UDP relay)
  uint8_t gateway = 0;                // the network record's relay flag
  // How long a call waits for the call lock, in ms (-1: no limit): the transport's
  // factory sets its own bound, a gateway's forward its own.
  int32_t callLockWaitMs = -1;
  // 1: the remote call keeps this client across reconfigurations (its owner made it for
  // one call and hands it to another thread to cut, so it must not be freed under it).
  uint8_t pinned = 0;
  // 1: a call makes one attempt, whatever "MaxRequestRetries" says (its owner handles a
  // failure itself; a repeat of a request that arrived would reach the peer twice).
  uint8_t singleAttempt = 0;
  KorCipherContext* cipher = nullptr;
  QniError error{};
  // Requests sent since the connection layer last connected: a connection that carried
  // one may have been closed by the peer since.
  uint32_t sentOnConnection = 0;
};

// Server side: one per accepted connection (or relay request). Peek and receive wait
// without a time-out; 0 bytes means the peer is gone.
class QniConnection {
 public:
  QniConnection() = default;
  QniConnection(const QniConnection&) = delete;
  QniConnection& operator=(const QniConnection&) = delete;
  virtual ~QniConnection() = default;

  virtual bool isConnected() const = 0;
  virtual void close() = 0;
  virtual int32_t send(const uint8_t* bytes, uint32_t length) = 0;
  virtual int32_t peek(uint8_t* buffer, uint32_t length) = 0;
  virtual int32_t receive(uint8_t* buffer, uint32_t length) = 0;
  virtual int32_t getError(QniError* out) = 0;
  // Makes a waiting peek or receive return (stop from another thread); the connection is
  // closed afterwards by its owner.
  virtual void shutdown() = 0;
  // Stop, first step: no further request is read (a waiting peek returns 0, as from a
  // peer that left), while a reply being made can still be sent. Callable from another
  // thread. Transports whose connections read nothing after their one request leave it.
  virtual void stopReading() {}
  // The peer's dotted address, for the listener's per-peer bound; null for connections
  // that have no peer of their own (the UDP relay's share one socket) and are not bounded.
  virtual const char* peerHost() const { return nullptr; }
  // The address the request came from when it is the sender's listener (a UDP relay
  // request leaves from its sender's relay socket); false when the transport cannot tell
  // (a TCP peer shows only its own outgoing port).
  virtual bool origin(char* host, uint32_t capacity, uint16_t* port) const {
    (void)host;
    (void)capacity;
    (void)port;
    return false;
  }
  // The dotted address a request came from: the peer's, else the sender's a relay request
  // names. False (and "") when the transport tells neither or out is too small.
  bool source(char* out, uint32_t capacity) const;

  uint32_t networkType = 0;  // stored by the connection layer's wrapper
  int32_t serverIndex = -1;  // the listener's index in the server list
  uint8_t sharedSocket = 0;  // 1: connections share one socket (the agent locks reads)
  QniError error{};          // the last error the server part recorded for it

  // What the connection has shown so far, read by the listener's eviction and by the
  // transport's time-outs; the agent marks it. Any thread.
  //
  // A request passed its checks and was answered, or a forward of its was answered by the
  // target: the idle time-out runs between its requests from now on. A recording played
  // back gets this far too, so this keeps no place at a full listener.
  void MarkAnswered() { marks_.fetch_or(kAnswered); }
  // The caller showed the key in a way no recording repeats (a verified handshake answer,
  // or a newer request of a session that was open before it): a full listener no longer
  // closes the connection to make room.
  void MarkProven() { marks_.fetch_or(static_cast<uint8_t>(kAnswered | kProven)); }
  bool Answered() const { return (marks_.load() & kAnswered) != 0; }
  // Around a request being run or forwarded, whose caller would repeat it if its reply
  // were lost: a full listener does not close the connection meanwhile. False when it
  // was closed to make room already: the request is not run.
  bool BeginRequest() {
    uint8_t now = marks_.load();
    do {
      if ((now & kEvicted) != 0) return false;
    } while (!marks_.compare_exchange_weak(now, static_cast<uint8_t>(now | kInFlight)));
    return true;
  }
  void EndRequest() { marks_.fetch_and(static_cast<uint8_t>(~kInFlight)); }
  // The listener's side: true when the connection may be closed to make room, and from
  // then on it runs no request; false when it is proven or a request is in flight.
  bool TakeForRoom() {
    uint8_t now = marks_.load();
    do {
      if ((now & (kProven | kInFlight | kEvicted)) != 0) return false;
    } while (!marks_.compare_exchange_weak(now, static_cast<uint8_t>(now | kEvicted)));
    return true;
  }

 private:
  static constexpr uint8_t kAnswered = 1;
  static constexpr uint8_t kProven = 2;
  static constexpr uint8_t kInFlight = 4;
  static constexpr uint8_t kEvicted = 8;
  std::atomic<uint8_t> marks_{0};
};

enum : uint8_t {
  QNI_MODEL_ITERATIVE = 0,
  QNI_MODEL_CONCURRENT = 1,
};

// One per configured listen parameter, bound but not listening when made.
class QniServer {
 public:
  QniServer() = default;
  QniServer(const QniServer&) = delete;
  QniServer& operator=(const QniServer&) = delete;
  virtual ~QniServer() = default;

  virtual bool isListening() const = 0;
  virtual int32_t listen() = 0;  // 0; -1
  // Stops listening and makes a waiting accept return null at once (callable from
  // another thread). 0.
  virtual int32_t close() = 0;
  // Waits for the next peer; null when closed or on failure. The connection comes from
  // QniCreateConnection with this server's index copied in.
  virtual QniConnection* accept() = 0;
  // "host/prefix:port" when a prefix is set, else "host:port"; returns out.
  virtual char* getAddress(char* out, uint32_t capacity) = 0;
  virtual int32_t getError(QniError* out) = 0;

  uint32_t networkType = 0;
  int32_t index = -1;
  uint8_t model = QNI_MODEL_ITERATIVE;
};

// The wrappers around a network type's registered factories; they store the network type
// in the new record. A missing set or entry logs "No CPL for the configured network
// type(%d)"; a null parameter "Invalid network param". Null on failure.
QniConnection* QniCreateConnection(uint32_t networkType, KorSocket* socket);
QniServer* QniCreateServer(uint32_t networkType, const char* parameter);
