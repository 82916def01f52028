// The broadcast transport (network types 1 and 2 alike): one per configured network
// parameter. A receiver socket bound to the directed broadcast address of the parameter's
// host on the broadcast port, a sender socket on an ephemeral port of the host, and sends
// to the broadcast address. The broadcast naming reaches the LAN only through the six
// operations, so a test may hand it transports of its own.
//
// The receiver binds the broadcast address, not the host: Linux hands no broadcast to a
// socket bound to a unicast address.
#pragma once

#include <cstdint>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/quillnet/qni.h"

// Every transport receives on it and sends to it, unless "BroadcastPort" names another.
constexpr uint16_t KOR_BROADCAST_PORT = 65255;
// The receiver's buffer.
constexpr int32_t KOR_BROADCAST_RCVBUF = 0x1FFFF;

struct KorBroadcastEndpoint {
  uint16_t senderPort = 0;
  uint16_t port = 0;  // the broadcast port, read at start
  char broadcastAddress[KOR_INET_ADDR_TEXT_SIZE] = {};
  char host[KOR_INET_ADDR_TEXT_SIZE] = {};  // the dotted host the sockets use
  KorSocket* sender = nullptr;
  KorSocket* receiver = nullptr;
  KorMutex* receiveLock = nullptr;
  // Written by stop: a waiting receive returns at once instead of at its next select step.
  int32_t stopEvent = -1;
  uint8_t started = 0;
};

struct KorBroadcastTransport {
  KorBroadcastEndpoint endpoint;
  // Filled by the broadcast naming before start.
  uint32_t networkType = 0;
  char parameter[256] = {};  // host[/prefix]:port
  // Stop, then free everything.
  void (*destroy)(KorBroadcastTransport* transport) = nullptr;
  // 0 (also when started); -7; -16 no runtime; -8 host "0.0.0.0"; -24 a type-2 transport
  // runs on the host; the parser's codes; -33 address or socket failure; -7 no netmask.
  int32_t (*start)(KorBroadcastTransport* transport) = nullptr;
  // 0; both sockets closed, a waiting receive returns 0.
  int32_t (*stop)(KorBroadcastTransport* transport) = nullptr;
  // Bytes sent to the broadcast address; -35; -7 not started; -16 without state.
  int32_t (*send)(KorBroadcastTransport* transport, const uint8_t* bytes,
                  uint32_t length) = nullptr;
  // Waits for a datagram and copies its first bytes without taking it: the datagram's
  // length; 0 for an empty datagram (still to be taken) or when stopped meanwhile; -63
  // lock failure; -16 without state; -36 receive failure.
  int32_t (*peek)(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length) = nullptr;
  // As peek, but takes the datagram. The result is the datagram's whole length (a longer
  // datagram than length is cut, its tail lost); 0 for this transport's own datagram.
  int32_t (*receive)(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length) = nullptr;
  void* context = nullptr;  // a test transport's own state
};

// A stopped transport with its receive lock; null when out of memory.
KorBroadcastTransport* KorBroadcastTransportCreate();

// UDP socket with REUSEADDR, BROADCAST and the receive buffer, bound to host:port; with
// port 0 *chosenPort gets the port. Null on failure (logged, socket destroyed).
KorSocket* KorBroadcastOpenSocket(const char* host, uint16_t port, uint16_t* chosenPort);
// While started: the receiver's datagram count hint (> 0) when one is readable, 0 when the
// transport stopped, -1 on a poll failure.
int32_t KorBroadcastWaitReadable(KorBroadcastTransport* transport);

// The broadcast address of a listen parameter's host and prefix (no prefix: class mask).
// 0; the parser's codes; -8 "0.0.0.0"; -33 a host that does not resolve; -7 no netmask.
int32_t KorBroadcastAddressOf(const char* parameter, char host[KOR_INET_ADDR_TEXT_SIZE],
                              char broadcast[KOR_INET_ADDR_TEXT_SIZE]);

// The three switches, read once when broadcast starts (defaults 1).
void KorBroadcastSettingsRead();
bool KorBroadcastEnabled();
bool KorBroadcastStartupDiscoverEnabled();
bool KorBroadcastStartupBindEnabled();

// Tests: the factory that transport registration installs for types 1 and 2 instead of
// KorBroadcastTransportCreate (null: the built-in one again). Set before runtime start.
void KorBroadcastSetTestFactory(KorBroadcastFactory factory);
KorBroadcastFactory KorBroadcastFactoryInUse();
