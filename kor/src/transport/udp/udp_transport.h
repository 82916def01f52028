// The UDP transport (network type 2): clients, connections and servers over the request
// relay. It touches no socket itself: a server is a relay server of its own, a client
// sends through the relay server of this process that reaches its destination, and a
// connection is one relay request, answered once.
#pragma once

#include <cstdint>

#include "kor/src/quillnet/qni.h"
#include "kor/src/quillnet/qni_transport.h"

struct KorTurnServer;

// The three factories, registered under network type 2.
const KorCpl* KorUdpCpl();

// Not connected; null when the record's parameter is not an address text or no relay
// server of this process reaches its host.
QniClient* KorUdpClientCreate(const KorNetworkRecord* record);
// A connection for a relay request taken by a server's accept; the socket is ignored
// (null without a request in hand).
QniConnection* KorUdpConnectionCreate(uint32_t networkType, KorSocket* socket);
// A relay server bound to the parameter and started, not listening; null on failure.
QniServer* KorUdpServerCreate(const char* parameter);
