/*
 * Implements the UDP broadcast transport that the broadcast naming drives through the function
 * pointers KorBroadcastTransportCreate installs. Start resolves the parameter's host and its
 * directed broadcast address. It opens a receiver bound to the broadcast address on the broadcast
 * port, a sender on an ephemeral port of the host, and an eventfd that Stop writes to wake a
 * blocked receive. Peek and Receive share Take, which holds the endpoint's receive lock while it
 * polls and reads; Stop takes that same lock before it destroys the receiver. Started
 * KOR_NETWORK_UDP transports are listed in gRunning so no second transport starts on their host.
 */
#include "kor/src/transport/broadcast/broadcast.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"

namespace {

// Atomic so the getters may read the switches from any thread while KorBroadcastSettingsRead
// writes them; all start true until the settings are read.
struct Switches {
  std::atomic<bool> enabled{true};
  std::atomic<bool> startupDiscover{true};
  std::atomic<bool> startupBind{true};
};
Switches gSwitches;

// Null means the built-in KorBroadcastTransportCreate; KorBroadcastFactoryInUse reads it.
std::atomic<KorBroadcastFactory> gTestFactory{nullptr};

// Started transports of network type 2: no other broadcast transport may use their host.
std::mutex gRunningMutex;
std::vector<KorBroadcastTransport*> gRunning;

// Debug logging of socket addresses is on only when the config value is exactly 1.
bool DebugNames() { return KorConfigGetInt(KOR_KEY_DEBUG_NAME_RESOLVER, 0) == 1; }

uint16_t BroadcastPort() {
  const int32_t port = KorConfigGetInt(KOR_KEY_BROADCAST_PORT, KOR_DEFAULT_BROADCAST_PORT);
  // A configured value outside 1..65535, such as 0 or 70000, falls back to the constant
  // KOR_BROADCAST_PORT rather than to the config default.
  if (port < 1 || port > 65535) return KOR_BROADCAST_PORT;
  return static_cast<uint16_t>(port);
}

// The host part of a listen parameter as dotted text.
int32_t ResolveHost(const char* parameter, char host[KOR_INET_ADDR_TEXT_SIZE], uint8_t* prefix) {
  char text[256];
  uint16_t port = 0;
  int32_t result = KorAddrParse(parameter, text, sizeof text, prefix, &port);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not decode of %s.", parameter);
    return result;
  }
  // The wildcard address is refused before any interface lookup, and the caller sees
  // KOR_ERR_FORMAT.
  if (std::strcmp(text, "0.0.0.0") == 0) {
    KOR_LOG(KOR_LOG_ERROR, "Address 0.0.0.0 not allowed.");
    return KOR_ERR_FORMAT;
  }
  // A dotted quad is used as written. Anything else is taken as an interface and replaced by that
  // interface's address: by index when KorAddrParseIfIndex yields a positive number, otherwise by
  // name.
  if (KorAddrIsDottedQuad(text)) {
    std::memcpy(host, text, std::strlen(text) + 1);
    return KOR_OK;
  }
  const int32_t ifIndex = KorAddrParseIfIndex(text);
  const char* found = ifIndex > 0 ? KorInetAddrIfIndexToAddr(static_cast<uint32_t>(ifIndex), host)
                                  : KorInetAddrIfNameToAddr(text, host);
  if (found == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not determine address for %s.", text);
    return KOR_ERR_SOCKET;
  }
  return KOR_OK;
}

// Compares host text as written in the parameters, before any interface lookup, against each
// tracked transport except self. prefix and port are only scratch outputs here. An entry whose
// parameter does not parse is logged and skipped rather than counted.
bool HostInUseByUdp(const KorBroadcastTransport* self, const char* parameter) {
  char host[256];
  uint8_t prefix = 0;
  uint16_t port = 0;
  if (KorAddrParse(parameter, host, sizeof host, &prefix, &port) != KOR_OK) return false;
  std::lock_guard<std::mutex> lock(gRunningMutex);
  for (const KorBroadcastTransport* other : gRunning) {
    if (other == self) continue;
    char otherHost[256];
    if (KorAddrParse(other->parameter, otherHost, sizeof otherHost, &prefix, &port) != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "Could not decode of %s.", other->parameter);
      continue;
    }
    if (std::strcmp(otherHost, host) == 0) return true;
  }
  return false;
}

// Removes the first matching entry. A transport that was never tracked (not started, or not of
// type KOR_NETWORK_UDP) leaves the list unchanged.
void Untrack(KorBroadcastTransport* transport) {
  std::lock_guard<std::mutex> lock(gRunningMutex);
  for (auto it = gRunning.begin(); it != gRunning.end(); ++it) {
    if (*it == transport) {
      gRunning.erase(it);
      return;
    }
  }
}

int32_t Stop(KorBroadcastTransport* transport) {
  if (transport == nullptr) return KOR_ERR_NOT_READY;
  KorBroadcastEndpoint& endpoint = transport->endpoint;
  // Start's own failure path calls Stop before started is set, so a failed wake-up write is logged
  // only for a transport that was running.
  const bool wasStarted = endpoint.started != 0;
  // Cleared before the wake-up so that KorBroadcastWaitReadable, once woken, sees the transport as
  // stopped and returns 0 instead of polling again.
  __atomic_store_n(&endpoint.started, 0, __ATOMIC_SEQ_CST);
  Untrack(transport);
  // A second Stop finds stopEvent at -1 and skips both the wake-up and the close.
  if (endpoint.stopEvent >= 0) {
    const uint64_t one = 1;
    if (::write(endpoint.stopEvent, &one, sizeof one) < 0 && wasStarted) {
      KOR_LOG(KOR_LOG_WARNING, "Broadcast stop event - errno=%d", errno);
    }
  }
  KorSocketDestroy(endpoint.sender);
  endpoint.sender = nullptr;
  // Only shut down here: a Take still inside poll or recvfrom keeps using the receiver until the
  // stop event or the shutdown wakes it and it releases the lock.
  KorSocketShutdown(endpoint.receiver);
  // A receive holds the lock while it uses the receiver: it returns on the stop event.
  KorMutexLock(endpoint.receiveLock);
  KorSocketDestroy(endpoint.receiver);
  endpoint.receiver = nullptr;
  // Closed under the lock as well, because Take's wait polls this descriptor.
  if (endpoint.stopEvent >= 0) ::close(endpoint.stopEvent);
  endpoint.stopEvent = -1;
  KorMutexUnlock(endpoint.receiveLock);
  return KOR_OK;
}

void Destroy(KorBroadcastTransport* transport) {
  if (transport == nullptr) return;
  // Stop first, so the sockets and the eventfd are released and the transport is untracked before
  // its memory goes.
  Stop(transport);
  KorMutexDestroy(transport->endpoint.receiveLock);
  delete transport;
}

int32_t Start(KorBroadcastTransport* transport) {
  if (transport == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (KorRuntimeGetHandle() == nullptr) return KOR_ERR_NOT_READY;
  KorBroadcastEndpoint& endpoint = transport->endpoint;
  // A second Start on a running transport returns KOR_OK without touching its sockets.
  if (endpoint.started != 0) return KOR_OK;
  char host[KOR_INET_ADDR_TEXT_SIZE];
  char broadcast[KOR_INET_ADDR_TEXT_SIZE];
  // Both addresses go into locals and are copied into the endpoint only after the host check
  // passes, so a refused start leaves the endpoint's addresses as they were.
  int32_t result = KorBroadcastAddressOf(transport->parameter, host, broadcast);
  if (result != KOR_OK) return result;
  // Checked for every network type, but only KOR_NETWORK_UDP transports are added to gRunning
  // below, so only those block a host.
  if (HostInUseByUdp(transport, transport->parameter)) {
    KOR_LOG(KOR_LOG_ERROR, "A udp broadcast transport already runs on %s.", transport->parameter);
    return KOR_ERR_EXISTS;
  }
  std::memcpy(endpoint.host, host, sizeof host);
  std::memcpy(endpoint.broadcastAddress, broadcast, sizeof broadcast);
  endpoint.port = BroadcastPort();
  // Non-blocking, so the wake-up write in Stop cannot block.
  endpoint.stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (endpoint.stopEvent < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Broadcast stop event - errno=%d", errno);
    return KOR_ERR_SOCKET;
  }
  // The receiver listens on the directed broadcast address. The sender binds the host with port 0,
  // so the system picks a port; that port is kept in senderPort so that Take can recognise this
  // transport's own datagrams.
  endpoint.receiver = KorBroadcastOpenSocket(broadcast, endpoint.port, nullptr);
  if (endpoint.receiver != nullptr) {
    endpoint.sender = KorBroadcastOpenSocket(host, 0, &endpoint.senderPort);
  }
  // Stop releases whichever of the eventfd and sockets were made; started is still 0, so its
  // wake-up failure is not logged.
  if (endpoint.receiver == nullptr || endpoint.sender == nullptr) {
    Stop(transport);
    return KOR_ERR_SOCKET;
  }
  // Set only once both sockets exist, so Send and KorBroadcastWaitReadable treat the endpoint as
  // running only after both are open.
  __atomic_store_n(&endpoint.started, 1, __ATOMIC_SEQ_CST);
  if (transport->networkType == KOR_NETWORK_UDP) {
    std::lock_guard<std::mutex> lock(gRunningMutex);
    gRunning.push_back(transport);
  }
  if (DebugNames()) {
    KOR_LOG(KOR_LOG_DEBUG, "RecverSocket: %s:%u", broadcast, endpoint.port);
    KOR_LOG(KOR_LOG_DEBUG, "SenderSocket: %s:%u", host, endpoint.senderPort);
  }
  return KOR_OK;
}

int32_t Send(KorBroadcastTransport* transport, const uint8_t* bytes, uint32_t length) {
  if (transport == nullptr) return KOR_ERR_NOT_READY;
  KorBroadcastEndpoint& endpoint = transport->endpoint;
  // Refuses before Start and after Stop; a null payload is refused next, while a zero length is
  // passed on to the socket layer.
  if (endpoint.sender == nullptr || __atomic_load_n(&endpoint.started, __ATOMIC_SEQ_CST) == 0) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (bytes == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  return KorSocketSendTo(endpoint.sender, bytes, length, 0, endpoint.broadcastAddress,
                         endpoint.port);
}

// Peek or read one datagram under the receive lock.
int32_t Take(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length, bool peek) {
  if (transport == nullptr) return KOR_ERR_NOT_READY;
  KorBroadcastEndpoint& endpoint = transport->endpoint;
  // A null buffer is accepted only with length 0, for example a peek that wants just the
  // datagram's length.
  if (buffer == nullptr && length > 0) return KOR_ERR_INVALID_ARGUMENT;
  // The lock serialises receives with each other and with Stop's teardown of the receiver.
  if (!KorMutexLock(endpoint.receiveLock)) return KOR_ERR_LOCK;
  int32_t result = 0;
  // Readable without a datagram (nothing to take after all) waits again: 0 means
  // stopped or an empty datagram, and the listener takes what it peeked as 0.
  while ((result = KorBroadcastWaitReadable(transport)) > 0) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes recvfrom return the full datagram length even when it exceeds length: a
    // 1500-byte datagram read into 512 bytes yields 1500, with 512 copied. MSG_DONTWAIT keeps a
    // readiness that vanished from blocking while the lock is held.
    const int flags = MSG_DONTWAIT | MSG_TRUNC | (peek ? MSG_PEEK : 0);
    const ssize_t n = ::recvfrom(KorSocketGetFd(endpoint.receiver), buffer, length, flags,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Nothing to read after all: back to waiting rather than returning.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      result = KOR_ERR_RECEIVE;
    } else {
      // Clamped to the largest int32_t so a length never turns negative and reads as an error
      // code.
      result = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
      char address[KOR_INET_ADDR_TEXT_SIZE];
      KorInetNtoa(from.sin_addr.s_addr, address);
      const uint16_t port = ntohs(from.sin_port);
      // Only a real receive drops the transport's own broadcast, recognised by source port equal
      // to senderPort and a local source address. A peek still reports its length, so the listener
      // then receives it and gets 0.
      if (!peek && port == endpoint.senderPort && KorInetAddrIsLocalHost(address) == 1) {
        result = 0;  // our own broadcast came back
      } else if (!peek && result > 0 && DebugNames()) {
        KOR_LOG(KOR_LOG_DEBUG, "RecvFrom: %s:%u", address, port);
      }
    }
    break;
  }
  // A -1 from KorBroadcastWaitReadable (poll failure) becomes KOR_ERR_RECEIVE; its 0 for a stopped
  // transport passes through as 0.
  if (result < 0 && result != KOR_ERR_RECEIVE) result = KOR_ERR_RECEIVE;
  KorMutexUnlock(endpoint.receiveLock);
  return result;
}

int32_t Peek(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length) {
  return Take(transport, buffer, length, true);
}

int32_t Receive(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length) {
  return Take(transport, buffer, length, false);
}

}  // namespace

// The new transport starts stopped: started 0, stopEvent -1 and no sockets. If the receive lock
// cannot be made, the transport is deleted again and null returned.
KorBroadcastTransport* KorBroadcastTransportCreate() {
  auto* transport = new (std::nothrow) KorBroadcastTransport;
  if (transport == nullptr) return nullptr;
  transport->endpoint.receiveLock = KorMutexCreate();
  if (transport->endpoint.receiveLock == nullptr) {
    delete transport;
    return nullptr;
  }
  transport->destroy = Destroy;
  transport->start = Start;
  transport->stop = Stop;
  transport->send = Send;
  transport->peek = Peek;
  transport->receive = Receive;
  return transport;
}

// The options are applied in order; the first one that fails is logged, and the socket is
// destroyed. chosenPort is written only when port is 0 and the bound port could be read back.
KorSocket* KorBroadcastOpenSocket(const char* host, uint16_t port, uint16_t* chosenPort) {
  KorSocket* socket = KorSocketCreateUdp();
  if (socket == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create socket.");
    return nullptr;
  }
  const int32_t buffer = KOR_BROADCAST_RCVBUF;
  const char* failure = nullptr;
  if (!KorSocketSetReuseAddr(socket, 1)) {
    failure = "Could not set REUSEADDR.";
  } else if (!KorSocketSetBroadcast(socket, 1)) {
    failure = "Could not set BROADCAST.";
  } else if (!KorSocketSetOption(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer)) {
    failure = "Could not set RCVBUF.";
  } else if (!KorSocketBind(socket, host, port)) {
    failure = "Could not bind socket.";
  } else if (port == 0) {
    char address[KOR_INET_ADDR_TEXT_SIZE];
    uint16_t chosen = 0;
    if (!KorSocketGetLocalAddress(socket, address, sizeof address, &chosen)) {
      failure = "Could not get socket name.";
    } else if (chosenPort != nullptr) {
      *chosenPort = chosen;
    }
  }
  if (failure != nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s", failure);
    KorSocketDestroy(socket);
    return nullptr;
  }
  return socket;
}

int32_t KorBroadcastWaitReadable(KorBroadcastTransport* transport) {
  if (transport == nullptr) return -1;
  KorBroadcastEndpoint& endpoint = transport->endpoint;
  // Loops until stopped; besides the cases below, any other wake-up simply polls again.
  while (__atomic_load_n(&endpoint.started, __ATOMIC_SEQ_CST) != 0) {
    pollfd fds[2] = {{KorSocketGetFd(endpoint.receiver), POLLIN, 0},
                     {endpoint.stopEvent, POLLIN, 0}};
    // Blocks with no timeout on both the receiver and the stop event; EINTR retries.
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The stop event wins when both descriptors are ready.
    if ((fds[1].revents & POLLIN) != 0) return 0;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      // Readiness of the receiver, including an error or hangup, counts only while still started,
      // and then the result is 1.
      return __atomic_load_n(&endpoint.started, __ATOMIC_SEQ_CST) != 0 ? 1 : 0;
    }
    // POLLNVAL means the receiver's descriptor is no longer valid, which is treated as stopped.
    if ((fds[0].revents & POLLNVAL) != 0) return 0;
  }
  return 0;
}

int32_t KorBroadcastAddressOf(const char* parameter, char host[KOR_INET_ADDR_TEXT_SIZE],
                              char broadcast[KOR_INET_ADDR_TEXT_SIZE]) {
  if (parameter == nullptr || host == nullptr || broadcast == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  uint8_t prefix = 0;
  const int32_t result = ResolveHost(parameter, host, &prefix);
  if (result != KOR_OK) return result;
  const uint32_t address = KorInetAddr(host);
  char mask[KOR_INET_ADDR_TEXT_SIZE];
  // The first octet, taken in host order, lets KorAddrDefaultNetmask pick a mask by address class
  // when no prefix was given.
  const auto firstOctet = static_cast<uint8_t>(ntohl(address) >> 24);
  if (KorAddrDefaultNetmask(prefix, firstOctet, mask) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "No netmask for %s.", parameter);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorInetNtoa(address | ~KorInetAddr(mask), broadcast);
  return KOR_OK;
}

void KorBroadcastSettingsRead() {
  // A switch is on only when its value is exactly 1; any other value, such as 2, turns it off.
  gSwitches.enabled = KorConfigGetInt(KOR_KEY_ENABLE_BROADCAST, 1) == 1;
  gSwitches.startupDiscover = KorConfigGetInt(KOR_KEY_ENABLE_STARTUP_DISCOVER, 1) == 1;
  gSwitches.startupBind = KorConfigGetInt(KOR_KEY_ENABLE_STARTUP_BIND, 1) == 1;
}

bool KorBroadcastEnabled() { return gSwitches.enabled; }

bool KorBroadcastStartupDiscoverEnabled() { return gSwitches.startupDiscover; }

bool KorBroadcastStartupBindEnabled() { return gSwitches.startupBind; }

void KorBroadcastSetTestFactory(KorBroadcastFactory factory) { gTestFactory = factory; }

KorBroadcastFactory KorBroadcastFactoryInUse() {
  // Read once into a local so the null check and the returned value see the same factory.
  const KorBroadcastFactory test = gTestFactory;
  return test != nullptr ? test : KorBroadcastTransportCreate;
}
