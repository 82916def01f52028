/*
 * Wraps POSIX IPv4 sockets behind the KorSocket handle and adds helpers for address text,
 * interface tables and address strings. KorSocketCreate fills a record and opens its descriptor
 * through KorSocketOpen, which turns on keep-alive for stream sockets. Bind, listen, accept,
 * connect, send and receive then work on the descriptor held in the record's atomic field. Every
 * failing system call stores its errno in the record's lastError, which KorSocketGetError reads
 * back. KorSocketClose stores -1 in the descriptor before closing it, and KorSocketDestroy closes
 * the socket and then frees the record.
 */
#include "kor/src/platform/kor_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_log.h"

namespace {

// Largest piece that one send or receive call moves on a datagram socket, so a longer send goes
// out as several datagrams of at most 50000 bytes.
constexpr uint32_t kDatagramPiece = 50000;
// Waits after the first bytes of a receive that had no time-out.
constexpr int32_t kFollowUpWaitMs = 1000;
// What close reads and throws away at most: enough for a reply the peer already sent,
// never a wait on a peer that keeps sending.
constexpr uint32_t kDrainLimit = 64 * 1024;

// Maps the layer's socket type to the system's; any other type gives -1, which makes the later
// socket() call fail.
int32_t OsType(int32_t type) {
  if (type == KOR_SOCKET_STREAM) return SOCK_STREAM;
  if (type == KOR_SOCKET_DATAGRAM) return SOCK_DGRAM;
  return -1;
}

// The store is atomic, so another thread can read lastError through KorSocketGetError while this
// one writes it.
void KeepError(KorSocket* socket, int32_t error) {
  if (socket != nullptr) socket->lastError.store(error);
}

// A null address means every local interface (INADDR_ANY); otherwise only dotted IPv4 text is
// accepted, because inet_pton does not resolve host names.
bool MakeAddress(const char* address, uint16_t port, sockaddr_in* out) {
  *out = {};
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (address == nullptr) {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, address, &out->sin_addr) == 1;
}

// Reads the flags first and calls F_SETFL only when the mode actually changes.
bool SetBlocking(int32_t fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return flags == wanted || fcntl(fd, F_SETFL, wanted) == 0;
}

// One poll on the descriptor, EINTR retried with the full time-out again (rare, and a
// caller's time-out is a bound, not a promise).
int WaitFor(int32_t fd, int16_t events, int32_t timeoutMs, int16_t* revents) {
  // A negative time-out becomes -1, which poll takes as no time-out. The result is poll's count,
  // so 0 means the time ran out.
  pollfd entry{fd, events, 0};
  int result = 0;
  do {
    result = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
  } while (result < 0 && errno == EINTR);
  if (revents != nullptr) *revents = entry.revents;
  return result;
}

// Sets the receive low-water mark, the number of queued bytes that makes poll report the socket
// readable.
bool SetRcvLowat(int32_t fd, int32_t bytes) {
  return setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0;
}

// Writes the sender as dotted text, cut to capacity by snprintf, and its port in host byte order;
// either output may be null.
void WriteSender(const sockaddr_in& from, char* address, uint32_t capacity, uint16_t* port) {
  if (address != nullptr && capacity > 0) {
    char text[KOR_INET_ADDR_TEXT_SIZE];
    KorInetNtoa(from.sin_addr.s_addr, text);
    std::snprintf(address, capacity, "%s", text);
  }
  if (port != nullptr) *port = ntohs(from.sin_port);
}

// A peek must not add up: each MSG_PEEK read starts at the head again. Wait for the first
// bytes, then, when fewer than wanted came, for the rest at once (SO_RCVLOWAT makes poll
// wait for that many), and read the head once more.
int32_t PeekLoop(KorSocket* socket, int32_t fd, uint8_t* buffer, uint32_t length, int32_t timeoutMs,
                 sockaddr_in* from) {
  // For example, with length 100 and 40 bytes peeked at first, the low-water mark becomes 100 and
  // poll waits up to the follow-up time. The peek then runs again and returns whichever count is
  // larger.
  int16_t revents = 0;
  // A time-out of -1 skips this wait, so the first peek blocks until data or the end of stream
  // arrives.
  if (timeoutMs != -1) {
    const int ready = WaitFor(fd, POLLIN, timeoutMs, &revents);
    if (ready < 0) {
      KeepError(socket, errno);
      return KOR_ERR_RECEIVE;
    }
    if (ready == 0) return KOR_ERR_RECEIVE_TIMEOUT;
  }
  socklen_t fromLength = sizeof(sockaddr_in);
  ssize_t got = 0;
  do {
    got = recvfrom(fd, buffer, length, MSG_PEEK, reinterpret_cast<sockaddr*>(from),
                   from != nullptr ? &fromLength : nullptr);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    KeepError(socket, errno);
    return KOR_ERR_RECEIVE;
  }
  // Stops after the first peek when the stream ended, the buffer is full, or the socket is a
  // datagram socket, whose peek already covers the whole datagram at the head.
  if (got == 0 || static_cast<uint32_t>(got) >= length || socket->type != KOR_SOCKET_STREAM) {
    return static_cast<int32_t>(got);
  }
  // Without a caller time-out, the rest of a short peek is given kFollowUpWaitMs (1000 ms).
  const int32_t followUp = timeoutMs == -1 ? kFollowUpWaitMs : timeoutMs;
  // If the mark cannot be set, the bytes of the first peek are the answer.
  if (!SetRcvLowat(fd, static_cast<int32_t>(length))) return static_cast<int32_t>(got);
  const int ready = WaitFor(fd, POLLIN, followUp, &revents);
  // errno is saved before the reset of the mark, because that call may overwrite it.
  const int pollError = errno;
  // The mark goes back to 1 whatever poll returned, so later polls on this socket report readable
  // again at the first byte.
  SetRcvLowat(fd, 1);
  if (ready < 0) {
    KeepError(socket, pollError);
    return KOR_ERR_RECEIVE;
  }
  if (ready == 0) return static_cast<int32_t>(got);
  ssize_t again = 0;
  do {
    again = recv(fd, buffer, length, MSG_PEEK | MSG_DONTWAIT);
  } while (again < 0 && errno == EINTR);
  // Bytes already peeked stay queued; a failure here leaves the first answer standing.
  return static_cast<int32_t>(again > got ? again : got);
}

// Fills the buffer across several reads unless the call is a peek. Within the buffer, a time-out
// returns the bytes received so far, or KOR_ERR_RECEIVE_TIMEOUT when there are none. Every wait
// gets the caller's full time-out again. Lengths above INT32_MAX are rejected because the result
// is returned as int32_t.
int32_t ReceiveLoop(KorSocket* socket, uint8_t* buffer, uint32_t length, int32_t flags,
                    int32_t timeoutMs, char* address, uint32_t capacity, uint16_t* port) {
  if (socket == nullptr || buffer == nullptr || length == 0 || length > INT32_MAX) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // A closed socket holds -1 and fails here with EBADF, before any system call.
  const int32_t fd = socket->descriptor.load();
  if (fd < 0) {
    KeepError(socket, EBADF);
    return KOR_ERR_RECEIVE;
  }
  sockaddr_in from{};
  const bool wantSender = address != nullptr || port != nullptr;
  // Peeks take their own path, because each MSG_PEEK read starts again at the head of the queue.
  if ((flags & MSG_PEEK) != 0) {
    const int32_t result =
        PeekLoop(socket, fd, buffer, length, timeoutMs, wantSender ? &from : nullptr);
    if (result > 0 && wantSender) WriteSender(from, address, capacity, port);
    return result;
  }
  uint32_t received = 0;
  int32_t wait = timeoutMs;
  while (received < length) {
    if (wait != -1) {
      int16_t revents = 0;
      const int ready = WaitFor(fd, POLLIN, wait, &revents);
      if (ready < 0) {
        KeepError(socket, errno);
        return KOR_ERR_RECEIVE;
      }
      if (ready == 0) {
        return received >= 1 ? static_cast<int32_t>(received) : KOR_ERR_RECEIVE_TIMEOUT;
      }
    }
    uint32_t want = length - received;
    // On a datagram socket each recvfrom takes one datagram, cut to 50000 bytes. For example, a
    // 120000-byte buffer asks for 50000, and then for 50000 again in the next datagram.
    if (socket->type == KOR_SOCKET_DATAGRAM && want > kDatagramPiece) want = kDatagramPiece;
    socklen_t fromLength = sizeof from;
    ssize_t got = 0;
    do {
      got = recvfrom(fd, buffer + received, want, flags, reinterpret_cast<sockaddr*>(&from),
                     &fromLength);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      KeepError(socket, errno);
      return KOR_ERR_RECEIVE;
    }
    // A read of 0 ends the loop and returns what has arrived; with nothing received the result is
    // 0.
    if (got == 0) break;  // the peer closed
    received += static_cast<uint32_t>(got);
    // Once the first bytes of a receive without a time-out have arrived, each later read waits at
    // most 1000 ms, so a peer that stops sending cannot hold the call forever.
    if (timeoutMs == -1) wait = kFollowUpWaitMs;
  }
  // Only the last datagram read sets the reported sender.
  if (received > 0 && wantSender) WriteSender(from, address, capacity, port);
  return static_cast<int32_t>(received);
}

// Plain decimal of at most maxDigits digits over [begin, end); false otherwise.
bool ParseDecimal(const char* begin, const char* end, uint32_t maxDigits, uint64_t* out) {
  // Leading zeros do not count as digits, so "007" with maxDigits 2 parses as 7. "123456" with
  // maxDigits 5 still returns true, but with UINT64_MAX, and the port check then answers
  // KOR_ERR_RANGE. Any non-digit, or an empty range, gives false.
  if (begin == end) return false;
  uint64_t value = 0;
  uint32_t digits = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (value != 0 || *p != '0') ++digits;
    if (digits > maxDigits) {
      value = UINT64_MAX;  // out of every range the callers take
      continue;
    }
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  *out = value;
  return true;
}

}  // namespace

// The address family is stored in the record as well. When opening fails, the record is freed and
// null comes back.
KorSocket* KorSocketCreate(int32_t family, int32_t type, int32_t protocol) {
  KorSocket* socket = new (std::nothrow) KorSocket;
  if (socket == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not allocate memory for socket.");
    return nullptr;
  }
  socket->family = family;
  socket->type = type;
  socket->protocol = protocol;
  socket->address.sin_family = static_cast<sa_family_t>(family);
  if (KorSocketOpen(socket) == nullptr) {
    delete socket;
    return nullptr;
  }
  return socket;
}

KorSocket* KorSocketCreateTcp() { return KorSocketCreate(AF_INET, KOR_SOCKET_STREAM, 0); }

KorSocket* KorSocketCreateUdp() { return KorSocketCreate(AF_INET, KOR_SOCKET_DATAGRAM, 0); }

// Reopening a socket that is already open closes the old descriptor first. SOCK_CLOEXEC keeps the
// descriptor out of programs started through exec.
KorSocket* KorSocketOpen(KorSocket* socket) {
  if (socket == nullptr) return nullptr;
  if (socket->descriptor.load() >= 0) KorSocketClose(socket);
  const int fd = ::socket(socket->family, OsType(socket->type) | SOCK_CLOEXEC, socket->protocol);
  if (fd < 0) {
    KeepError(socket, errno);
    KOR_LOG(KOR_LOG_ERROR, "socket - errno=%d", errno);
    return nullptr;
  }
  socket->descriptor.store(fd);
  socket->lastError.store(0);
  // -1 matches a new descriptor, which has no receive time-out, so KorSocketReceiveSome sets
  // SO_RCVTIMEO only when a caller asks for another value.
  socket->receiveTimeoutMs = -1;
  // A datagram to a closed port does not fail the next receive here; nothing to switch.
  if (socket->type == KOR_SOCKET_STREAM && !KorSocketSetKeepAlive(socket)) {
    ::close(fd);
    // A stream socket without keep-alive is not handed out: its descriptor is closed and null
    // comes back.
    socket->descriptor.store(-1);
    return nullptr;
  }
  return socket;
}

void KorSocketClose(KorSocket* socket) {
  if (socket == nullptr) return;
  const int32_t fd = socket->descriptor.load();
  if (fd < 0) return;
  // Shuts down both directions, then reads and throws away queued bytes in 32-byte pieces without
  // waiting. The reads stop at the end of stream, at any error other than EINTR, or after 64 KiB.
  if (socket->type == KOR_SOCKET_STREAM) {
    ::shutdown(fd, SHUT_RDWR);
    uint8_t discard[32];
    for (uint32_t drained = 0; drained < kDrainLimit; drained += sizeof discard) {
      const ssize_t got = recv(fd, discard, sizeof discard, MSG_DONTWAIT);
      if (got <= 0 && !(got < 0 && errno == EINTR)) break;
    }
  }
  // -1 is stored before the close, so a thread that loads the descriptor afterwards finds -1
  // rather than a number the system may hand out again.
  socket->descriptor.store(-1);
  ::close(fd);
}

void KorSocketDestroy(KorSocket* socket) {
  if (socket == nullptr) return;
  KorSocketClose(socket);
  delete socket;
}

// Leaves the descriptor open. Blocked reads on it return, and KorSocketClose is still needed to
// release it.
void KorSocketShutdown(KorSocket* socket) {
  if (socket == nullptr) return;
  const int32_t fd = socket->descriptor.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void KorSocketShutdownRead(KorSocket* socket) {
  if (socket == nullptr) return;
  const int32_t fd = socket->descriptor.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RD);
}

bool KorSocketBind(KorSocket* socket, const char* address, uint16_t port) {
  if (socket == nullptr || socket->descriptor.load() < 0) return false;
  // Used only for the log text, where a null address stands for every interface.
  const char* shown = address != nullptr ? address : "0.0.0.0";
  sockaddr_in local;
  if (!MakeAddress(address, port, &local)) {
    KeepError(socket, EINVAL);
    KOR_LOG(KOR_LOG_ERROR, "bind(%s:%u) - errno=%d", shown, port, EINVAL);
    return false;
  }
  if (::bind(socket->descriptor.load(), reinterpret_cast<const sockaddr*>(&local), sizeof local) !=
      0) {
    const int error = errno;
    KeepError(socket, error);
    // The one a user meets most: say what it means and what to do.
    KOR_LOG(KOR_LOG_ERROR, "bind(%s:%u) - errno=%d (%s)%s", shown, port, error,
            std::strerror(error),
            error == EADDRINUSE
                ? ": another program listens on this port; stop it, or give this process "
                  "another port (NetworkParam in its kor.conf)"
                : "");
    return false;
  }
  return true;
}

bool KorSocketListen(KorSocket* socket, int32_t backlog) {
  if (socket == nullptr || socket->descriptor.load() < 0) return false;
  // A backlog below 1 becomes 50.
  if (backlog < 1) backlog = 50;
  if (::listen(socket->descriptor.load(), backlog) != 0) {
    KeepError(socket, errno);
    KOR_LOG(KOR_LOG_ERROR, "listen(backlog=%d) - errno=%d", backlog, errno);
    return false;
  }
  return true;
}

// True for errno values that mean the process or system ran out of descriptors or buffers.
bool KorSocketOutOfResources(int32_t error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The new record takes its family, type and protocol from the listening socket and its address
// from the peer. For a stream socket it gets keep-alive, and when that fails it is destroyed and
// null comes back.
KorSocket* KorSocketAccept(KorSocket* socket) {
  if (socket == nullptr || socket->descriptor.load() < 0) return nullptr;
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  int fd = -1;
  do {
    fd = accept4(socket->descriptor.load(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                 SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    KeepError(socket, errno);
    // A peer that gives up while queued fails an accept at will.
    if (errno != EAGAIN && errno != EWOULDBLOCK && !KorSocketOutOfResources(errno)) {
      KOR_LOG_GATED(KOR_LOG_ERROR, "accept - errno=%d", errno);
    }
    return nullptr;
  }
  KorSocket* accepted = new (std::nothrow) KorSocket;
  if (accepted == nullptr) {
    ::close(fd);
    KOR_LOG(KOR_LOG_ERROR, "Could not allocate memory for socket.");
    return nullptr;
  }
  accepted->family = socket->family;
  accepted->type = socket->type;
  accepted->protocol = socket->protocol;
  accepted->address = peer;
  accepted->descriptor.store(fd);
  if (accepted->type == KOR_SOCKET_STREAM && !KorSocketSetKeepAlive(accepted)) {
    KorSocketDestroy(accepted);
    return nullptr;
  }
  return accepted;
}

// A null address or port 0 is rejected. A time-out of exactly -1 selects the blocking connect; any
// other value selects the timed one.
int32_t KorSocketConnect(KorSocket* socket, const char* address, uint16_t port, int32_t timeoutMs) {
  if (socket == nullptr || address == nullptr || port == 0) return KOR_ERR_INVALID_ARGUMENT;
  return timeoutMs == -1 ? KorSocketConnectBlocking(socket, address, port)
                         : KorSocketConnectTimed(socket, address, port, timeoutMs);
}

int32_t KorSocketConnectBlocking(KorSocket* socket, const char* address, uint16_t port) {
  if (socket == nullptr || address == nullptr || port == 0) return KOR_ERR_INVALID_ARGUMENT;
  sockaddr_in peer;
  if (!MakeAddress(address, port, &peer)) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t fd = socket->descriptor.load();
  int result = 0;
  do {
    // EINTR retries the connect.
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    KeepError(socket, errno);
    // Connects to a target that is down can come once a request (a gateway's forwards).
    KOR_LOG_GATED(KOR_LOG_ERROR, "connect %s:%u - errno=%d", address, port, errno);
    return KOR_ERR_CONNECT;
  }
  // On success, the peer address is stored for KorSocketGetPeerAddress and KorSocketGetPeerPort.
  socket->address = peer;
  return KOR_OK;
}

// Switches to non-blocking, starts the connect, waits until the socket is writable and reads
// SO_ERROR for the outcome. An immediate success skips the wait. The socket is made blocking again
// only on success.
int32_t KorSocketConnectTimed(KorSocket* socket, const char* address, uint16_t port,
                              int32_t timeoutMs) {
  if (socket == nullptr || address == nullptr || port == 0) return KOR_ERR_INVALID_ARGUMENT;
  sockaddr_in peer;
  if (!MakeAddress(address, port, &peer)) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t fd = socket->descriptor.load();
  if (!SetBlocking(fd, false)) {
    KeepError(socket, errno);
    KOR_LOG(KOR_LOG_ERROR, "set socket nonblock: %d", errno);
    return KOR_ERR_CONNECT;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      KeepError(socket, errno);
      // As in the blocking connect: once a request, when a peer chooses the target.
      KOR_LOG_GATED(KOR_LOG_ERROR, "socket connect error: %d", errno);
      return KOR_ERR_CONNECT;
    }
    int16_t revents = 0;
    // A negative time-out here polls once without waiting.
    const int ready = WaitFor(fd, POLLOUT, timeoutMs < 0 ? 0 : timeoutMs, &revents);
    if (ready < 0) {
      KeepError(socket, errno);
      KOR_LOG_GATED(KOR_LOG_ERROR, "connect %s:%u - errno=%d", address, port, errno);
      return KOR_ERR_CONNECT;
    }
    // The socket stays non-blocking; the caller closes it.
    if (ready == 0) return KOR_ERR_CONNECT_TIMEOUT;
    int error = 0;
    socklen_t errorLength = sizeof error;
    // When getsockopt itself fails, its errno is taken as the connect error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) error = errno;
    if (error != 0) {
      KeepError(socket, error);
      KOR_LOG_GATED(KOR_LOG_ERROR, "connect %s:%u - errno=%d", address, port, error);
      return KOR_ERR_CONNECT;
    }
  }
  if (!SetBlocking(fd, true)) {
    KeepError(socket, errno);
    KOR_LOG(KOR_LOG_ERROR, "set socket nonblock: %d", errno);
    return KOR_ERR_CONNECT;
  }
  socket->address = peer;
  return KOR_OK;
}

// Reports the bound address and port, which is useful after binding to port 0.
bool KorSocketGetLocalAddress(KorSocket* socket, char* out, uint32_t capacity, uint16_t* port) {
  if (socket == nullptr || socket->descriptor.load() < 0) return false;
  sockaddr_in local{};
  socklen_t localLength = sizeof local;
  if (getsockname(socket->descriptor.load(), reinterpret_cast<sockaddr*>(&local), &localLength) !=
      0) {
    KeepError(socket, errno);
    KOR_LOG(KOR_LOG_ERROR, "getsockname - errno=%d", errno);
    return false;
  }
  WriteSender(local, out, capacity, port);
  return true;
}

char* KorSocketGetPeerAddress(const KorSocket* socket, char out[KOR_INET_ADDR_TEXT_SIZE]) {
  if (socket == nullptr || out == nullptr) return nullptr;
  return KorInetNtoa(socket->address.sin_addr.s_addr, out);
}

uint16_t KorSocketGetPeerPort(const KorSocket* socket) {
  // 65535 for a null socket. Otherwise, the port stored at connect or accept, in host order.
  return socket == nullptr ? 65535 : ntohs(socket->address.sin_port);
}

int32_t KorSocketGetFd(const KorSocket* socket) {
  return socket == nullptr ? -1 : socket->descriptor.load();
}

int32_t KorSocketGetError(const KorSocket* socket) {
  return socket == nullptr ? -1 : socket->lastError.load();
}

// Polls the descriptor directly. It returns poll's count, 0 on time-out, and -1 with the errno
// kept.
int32_t KorSocketPoll(KorSocket* socket, int16_t events, int32_t timeoutMs, int16_t* revents) {
  if (socket == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  const int result = WaitFor(socket->descriptor.load(), events, timeoutMs, revents);
  if (result < 0) {
    KeepError(socket, errno);
    return -1;
  }
  return result;
}

int32_t KorSocketSend(KorSocket* socket, const uint8_t* bytes, uint32_t length, int32_t flags) {
  return KorSocketSendTo(socket, bytes, length, flags, nullptr, 0);
}

// Loops until every byte is sent, retrying EINTR. A length of 0 returns 0 without calling sendto.
// With a null address or port 0, the socket's connected peer is used. MSG_NOSIGNAL makes a closed
// peer fail the call with an error instead of raising SIGPIPE.
int32_t KorSocketSendTo(KorSocket* socket, const uint8_t* bytes, uint32_t length, int32_t flags,
                        const char* address, uint16_t port) {
  if (socket == nullptr || (bytes == nullptr && length > 0) || length > INT32_MAX) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  sockaddr_in to{};
  const bool addressed = address != nullptr && port != 0;
  if (addressed && !MakeAddress(address, port, &to)) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t fd = socket->descriptor.load();
  uint32_t sent = 0;
  while (sent < length) {
    uint32_t piece = length - sent;
    // On a datagram socket each piece is a separate datagram of at most 50000 bytes.
    if (socket->type == KOR_SOCKET_DATAGRAM && piece > kDatagramPiece) piece = kDatagramPiece;
    const ssize_t result = ::sendto(fd, bytes + sent, piece, flags | MSG_NOSIGNAL,
                                    addressed ? reinterpret_cast<const sockaddr*>(&to) : nullptr,
                                    addressed ? sizeof to : 0);
    if (result < 0) {
      if (errno == EINTR) continue;
      KeepError(socket, errno);
      // A peer that resets its connection before its reply fails this at will.
      KOR_LOG_GATED(KOR_LOG_ERROR, "sendto - errno=%d", errno);
      return KOR_ERR_SEND;
    }
    sent += static_cast<uint32_t>(result);
  }
  return static_cast<int32_t>(sent);
}

int32_t KorSocketReceive(KorSocket* socket, uint8_t* buffer, uint32_t length, int32_t flags,
                         int32_t timeoutMs) {
  return ReceiveLoop(socket, buffer, length, flags, timeoutMs, nullptr, 0, nullptr);
}

// A single recv that returns whatever is queued, up to length. A time-out of 0 uses MSG_DONTWAIT.
// Any other value goes through SO_RCVTIMEO, and a negative value means no time-out.
int32_t KorSocketReceiveSome(KorSocket* socket, uint8_t* buffer, uint32_t length,
                             int32_t timeoutMs) {
  if (socket == nullptr || buffer == nullptr || length == 0 || length > INT32_MAX) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t fd = socket->descriptor.load();
  if (fd < 0) {
    KeepError(socket, EBADF);
    return KOR_ERR_RECEIVE;
  }
  int32_t flags = 0;
  if (timeoutMs == 0) {
    flags = MSG_DONTWAIT;
  } else {
    const int32_t wanted = timeoutMs < 0 ? -1 : timeoutMs;
    // The option is set only when the time-out differs from the cached one. For example, 2500 ms
    // becomes a timeval of 2 seconds and 500000 microseconds.
    if (wanted != socket->receiveTimeoutMs) {
      // A zero timeval waits for ever.
      timeval value{};
      if (wanted > 0) {
        value.tv_sec = wanted / 1000;
        value.tv_usec = static_cast<suseconds_t>((wanted % 1000) * 1000);
      }
      if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        KeepError(socket, errno);
        return KOR_ERR_RECEIVE;
      }
      socket->receiveTimeoutMs = wanted;
    }
  }
  ssize_t got = 0;
  do {
    got = recv(fd, buffer, length, flags);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // An expired SO_RCVTIMEO or an empty queue under MSG_DONTWAIT both appear as EAGAIN or
    // EWOULDBLOCK.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return KOR_ERR_RECEIVE_TIMEOUT;
    KeepError(socket, errno);
    return KOR_ERR_RECEIVE;
  }
  return static_cast<int32_t>(got);
}

int32_t KorSocketPeek(KorSocket* socket, uint8_t* buffer, uint32_t length, int32_t timeoutMs) {
  return ReceiveLoop(socket, buffer, length, MSG_PEEK, timeoutMs, nullptr, 0, nullptr);
}

int32_t KorSocketPeekFrom(KorSocket* socket, uint8_t* buffer, uint32_t length, char* address,
                          uint32_t capacity, uint16_t* port, int32_t timeoutMs) {
  return ReceiveLoop(socket, buffer, length, MSG_PEEK, timeoutMs, address, capacity, port);
}

bool KorSocketSetOption(KorSocket* socket, int32_t level, int32_t name, const void* value,
                        uint32_t length) {
  if (socket == nullptr || socket->descriptor.load() < 0) return false;
  if (setsockopt(socket->descriptor.load(), level, name, value, length) != 0) {
    KeepError(socket, errno);
    KOR_LOG(KOR_LOG_ERROR, "setsockopt(level=%d, optname=%d, optlen=%d) - errno=%d", level, name,
            static_cast<int32_t>(length), errno);
    return false;
  }
  return true;
}

bool KorSocketSetReuseAddr(KorSocket* socket, uint8_t on) {
  const int value = on != 0 ? 1 : 0;
  return KorSocketSetOption(socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

bool KorSocketSetBroadcast(KorSocket* socket, uint8_t on) {
  const int value = on != 0 ? 1 : 0;
  return KorSocketSetOption(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
}

bool KorSocketSetNoDelay(KorSocket* socket, uint8_t on) {
  const int value = on != 0 ? 1 : 0;
  return KorSocketSetOption(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

bool KorSocketSetLinger(KorSocket* socket, uint8_t on, uint16_t seconds) {
  linger value{};
  value.l_onoff = on != 0 ? 1 : 0;
  value.l_linger = seconds;
  return KorSocketSetOption(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

// Turns on keep-alive with one second of idle time before the first probe and one second between
// probes, so a dead peer is noticed within seconds. TCP_KEEPCNT is left unchanged.
bool KorSocketSetKeepAlive(KorSocket* socket) {
  const int on = 1;
  const int seconds = 1;
  return KorSocketSetOption(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) &&
         KorSocketSetOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) &&
         KorSocketSetOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// Answers KOR_OK and does no work; KorSocketCleanup likewise does nothing.
int32_t KorSocketStartup() { return KOR_OK; }

void KorSocketCleanup() {}

// Returns the address in network order, or INADDR_NONE for null or text that inet_pton rejects.
uint32_t KorInetAddr(const char* text) {
  in_addr address{};
  if (text == nullptr || inet_pton(AF_INET, text, &address) != 1) return INADDR_NONE;
  return address.s_addr;
}

// On a conversion failure, the output becomes an empty string.
char* KorInetNtoa(uint32_t address, char out[KOR_INET_ADDR_TEXT_SIZE]) {
  if (out == nullptr) return nullptr;
  in_addr value{};
  value.s_addr = address;
  if (inet_ntop(AF_INET, &value, out, KOR_INET_ADDR_TEXT_SIZE) == nullptr) out[0] = '\0';
  return out;
}

// Reads the interface list twice. The first pass counts the IPv4 entries, and the second fills the
// array. The array has at least one slot, so its pointer is set even when count stays 0. The
// caller frees it with KorInetAddrFreeTable.
int32_t KorInetAddrGetTable(KorInetAddrTable* out) {
  if (out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  *out = {};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "GetIpAddrTable - %lu", static_cast<unsigned long>(errno));
    return errno == ENOMEM ? KOR_ERR_NO_MEMORY : KOR_ERR_INTERFACE;
  }
  uint32_t count = 0;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) ++count;
  }
  out->entries = new (std::nothrow) KorInetAddrEntry[count == 0 ? 1 : count];
  if (out->entries == nullptr) {
    freeifaddrs(list);
    return KOR_ERR_NO_MEMORY;
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address;
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    // An address label ("eth0:1") names its interface before the colon.
    char name[IF_NAMESIZE + 1] = {};
    std::snprintf(name, sizeof name, "%s", entry->ifa_name);
    if (char* colon = std::strchr(name, ':')) *colon = '\0';
    out->entries[out->count].address = address.sin_addr.s_addr;
    // if_nametoindex gives 0 for a name it does not know.
    out->entries[out->count].ifIndex = if_nametoindex(name);
    ++out->count;
  }
  freeifaddrs(list);
  return KOR_OK;
}

// Frees the entries and resets the table, so freeing it a second time deletes a null pointer.
void KorInetAddrFreeTable(KorInetAddrTable* table) {
  if (table == nullptr) return;
  delete[] table->entries;
  *table = {};
}

// Returns the first IPv4 address of that interface, or null when none matches. Index 0 never
// matches, because if_nametoindex uses 0 for an unknown name.
char* KorInetAddrIfIndexToAddr(uint32_t ifIndex, char out[KOR_INET_ADDR_TEXT_SIZE]) {
  if (out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorInetAddrIfIndexToAddr - addr=NULL");
    return nullptr;
  }
  KorInetAddrTable table;
  if (KorInetAddrGetTable(&table) != KOR_OK) return nullptr;
  char* result = nullptr;
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.entries[i].ifIndex == ifIndex && ifIndex != 0) {
      result = KorInetNtoa(table.entries[i].address, out);
      break;
    }
  }
  KorInetAddrFreeTable(&table);
  return result;
}

// Resolves the name to an index, then looks up that index's first IPv4 address.
char* KorInetAddrIfNameToAddr(const char* name, char out[KOR_INET_ADDR_TEXT_SIZE]) {
  if (name == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorInetAddrIfNameToAddr - ifname=%p, addr=%p",
            static_cast<const void*>(name), static_cast<void*>(out));
    return nullptr;
  }
  const unsigned int index = if_nametoindex(name);
  if (index == 0) {
    KOR_LOG(KOR_LOG_ERROR, "Could not convert interface alias to interface index. - %lu",
            static_cast<unsigned long>(errno));
    return nullptr;
  }
  return KorInetAddrIfIndexToAddr(index, out);
}

namespace {

// The host's addresses as last read, read again once a second: reading the interface
// table costs more than a UDP call on loopback, and a check may run at every reply.
std::mutex gHostAddressesMutex;
// Owns the entries array; HostHasAddress replaces it under gHostAddressesMutex.
KorInetAddrTable gHostAddresses;
std::chrono::steady_clock::time_point gHostAddressesReadAt;
bool gHostAddressesRead = false;

// 1 when the address (network order) is one of the host's, 0 when not; the read's error.
int32_t HostHasAddress(uint32_t address) {
  // The lock is held across a refresh, so concurrent checks share one read of the table.
  std::lock_guard<std::mutex> lock(gHostAddressesMutex);
  const auto now = std::chrono::steady_clock::now();
  if (!gHostAddressesRead || now - gHostAddressesReadAt >= std::chrono::seconds(1)) {
    KorInetAddrTable fresh;
    const int32_t read = KorInetAddrGetTable(&fresh);
    // A failed read returns its error and leaves the previous table and its time in place.
    if (read != KOR_OK) return read;
    KorInetAddrFreeTable(&gHostAddresses);
    // Ownership of the new entries array passes to the cached table; the old one was freed just
    // before.
    gHostAddresses = fresh;
    gHostAddressesReadAt = now;
    gHostAddressesRead = true;
  }
  for (uint32_t i = 0; i < gHostAddresses.count; ++i) {
    if (gHostAddresses.entries[i].address == address) return 1;
  }
  return 0;
}

}  // namespace

// 0 for text that is not dotted IPv4, 1 when it is one of the host's interface addresses, and a
// negative error when the table cannot be read.
int32_t KorInetAddrIsLocalHost(const char* address) {
  if (address == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorInetAddrIsLocalHost - addr=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  in_addr value{};
  if (inet_pton(AF_INET, address, &value) != 1) return 0;
  return HostHasAddress(value.s_addr);
}

bool KorInetAddrIsThisMachine(const char* address) {
  if (address == nullptr) return false;
  // Any address starting "127." counts as this machine without a table read. An error from the
  // table check counts as not this machine.
  return std::strncmp(address, "127.", 4) == 0 || KorInetAddrIsLocalHost(address) == 1;
}

int32_t KorAddrParse(const char* text, char* host, uint32_t capacity, uint8_t* prefix,
                     uint16_t* port) {
  if (text == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return KOR_ERR_FORMAT;
  const char* hostEnd = colon;
  uint64_t prefixValue = 0;
  const char* slash = nullptr;
  for (const char* p = text; p != colon; ++p) {
    if (*p == '/') slash = p;
  }
  if (slash != nullptr) {
    if (!ParseDecimal(slash + 1, colon, 2, &prefixValue)) return KOR_ERR_FORMAT;
    if (prefixValue < 1 || prefixValue > 32) return KOR_ERR_RANGE;
    hostEnd = slash;
  }
  uint64_t portValue = 0;
  // The port is everything after the first colon, so a second colon in it fails as KOR_ERR_FORMAT;
  // an empty port fails the same way.
  if (!ParseDecimal(colon + 1, colon + std::strlen(colon), 5, &portValue)) {
    return KOR_ERR_FORMAT;
  }
  if (portValue > 65535) return KOR_ERR_RANGE;
  const auto hostLength = static_cast<size_t>(hostEnd - text);
  if (host != nullptr) {
    // The host needs one byte more than its length for the terminator, and it may be empty
    // (":80").
    if (hostLength >= capacity) return KOR_ERR_RANGE;
    std::memcpy(host, text, hostLength);
    host[hostLength] = '\0';
  }
  if (prefix != nullptr) *prefix = static_cast<uint8_t>(prefixValue);
  if (port != nullptr) *port = static_cast<uint16_t>(portValue);
  return KOR_OK;
}

// For example, "ifindex3" gives 3. "ifindex", "ifindex0", or any trailing non-digit gives -1.
int32_t KorAddrParseIfIndex(const char* host) {
  static constexpr char kWord[] = "ifindex";
  if (host == nullptr || std::strncmp(host, kWord, sizeof kWord - 1) != 0) return -1;
  const char* digits = host + sizeof kWord - 1;
  uint64_t value = 0;
  if (!ParseDecimal(digits, digits + std::strlen(digits), 10, &value)) return -1;
  if (value < 1 || value > INT32_MAX) return -1;
  return static_cast<int32_t>(value);
}

bool KorAddrIsDottedQuad(const char* text) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  if (length < 7 || length > 15) return false;
  const char* part = text;
  for (int i = 0; i < 4; ++i) {
    const char* end = part;
    while (*end >= '0' && *end <= '9') ++end;
    uint64_t value = 0;
    // Each part needs one to three digits and a value of at most 255. Leading zeros pass, so "010"
    // is accepted.
    if (end - part > 3 || !ParseDecimal(part, end, 3, &value) || value > 255) return false;
    if (i < 3) {
      if (*end != '.') return false;
      part = end + 1;
    } else if (*end != '\0') {
      return false;
    }
  }
  return true;
}

int32_t KorAddrDefaultNetmask(uint8_t prefix, uint8_t firstOctet,
                              char out[KOR_INET_ADDR_TEXT_SIZE]) {
  // A prefix from 1 to 32 gives its mask. A prefix of 0 falls back to a mask chosen by the first
  // octet.
  if (out == nullptr || prefix > 32) return KOR_ERR_INVALID_ARGUMENT;
  uint32_t mask = 0;
  if (prefix > 0) {
    mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
  } else if (firstOctet < 128) {
    mask = 0xFF000000u;
  } else if (firstOctet < 192) {
    mask = 0xFFFF0000u;
  } else if (firstOctet < 224) {
    mask = 0xFFFFFF00u;
  } else {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // htonl is needed because KorInetNtoa takes the address in network order.
  KorInetNtoa(htonl(mask), out);
  return KOR_OK;
}
