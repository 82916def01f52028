// The connection layer's registries and locks: the transport (CPL) set and the broadcast
// factory of each network type, and the two locks of the client and server error
// records. The runtime fills the registries at start through its registration table and
// frees them with an exit hook at shutdown.
#pragma once

#include <cstdint>

#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"

// Made by the transports; opaque here.
class QniClient;
class QniConnection;
class QniServer;
struct KorSocket;
struct KorBroadcastTransport;

// A transport: three factories registered under a network type.
struct KorCpl {
  // Not connected yet; null on failure.
  QniClient* (*createClient)(const KorNetworkRecord* record) = nullptr;
  // For an accepted socket (transports without one ignore it); null on failure.
  QniConnection* (*createConnection)(uint32_t networkType, KorSocket* socket) = nullptr;
  // Bound to one "NetworkParam" element, not listening yet; null on failure.
  QniServer* (*createServer)(const char* parameter) = nullptr;
};

using KorBroadcastFactory = KorBroadcastTransport* (*)();

// The first set registered for a type is kept. 0 (also when one was kept); -7 for a null
// set; -12.
int32_t registerCpl(uint32_t networkType, const KorCpl* cpl);
// A later factory replaces the earlier one. 0; -7 for a null factory; -12.
int32_t registerBroadcastFactory(uint32_t networkType, KorBroadcastFactory factory);
// Copies the type's set into out: false when none is registered.
bool KorCplFind(uint32_t networkType, KorCpl* out);
// Null when none is registered.
KorBroadcastFactory KorBroadcastFactoryFind(uint32_t networkType);
// The exit hook: forgets every set and factory (registration starts them again).
void KorQniRegistriesDestroy();

// Runtime start step: makes the two error-record locks. 0; -10 when made; -12.
int32_t KorQniStart();
// Destroys them; safe when never started.
void KorQniStop();
// Null while the QNI is stopped.
KorMutex* KorQniClientErrorMutex();
KorMutex* KorQniServerErrorMutex();
