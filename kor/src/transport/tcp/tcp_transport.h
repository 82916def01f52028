// The TCP transport (network type 1): a client per called remote object, a connection
// per accepted peer and a server per "NetworkParam" element, each over one KorSocket.
#pragma once

#include <cstdint>

#include "kor/src/quillnet/qni.h"
#include "kor/src/quillnet/qni_transport.h"

struct KorTcpEndpoint {
  char host[256] = {};
  uint16_t port = 0;
  uint8_t prefix = 0;  // 0: none
  uint8_t unused = 0;
  KorSocket* socket = nullptr;
  uint8_t connected = 0;  // client and connection; the server's "listening"
};

// The three factories, registered under network type 1.
const KorCpl* KorTcpCpl();

// Not connected; null when the record's parameter is not an address text.
QniClient* KorTcpClientCreate(const KorNetworkRecord* record);
// Owns the accepted socket from then on; null (the socket left to the caller) on failure.
QniConnection* KorTcpConnectionCreate(uint32_t networkType, KorSocket* socket);
// Bound, not listening; null on failure. Needs the runtime (its configuration).
QniServer* KorTcpServerCreate(const char* parameter);
