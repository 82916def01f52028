/*
 * Keeps, per network type, a transport's factory set and a broadcast factory in two maps under one
 * mutex, and builds connections and servers through the registered set. Lookups copy the set out
 * under the lock, so factories run with the lock released. KorQniStart makes the two error-record
 * locks and KorQniStop destroys them; their pointers are the only sign of whether the layer is
 * started.
 */
#include "kor/src/quillnet/qni.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/quillnet/qni_transport.h"
#include "kor/src/util/kor_log.h"

// Gives the peer host when the connection has one, else the origin address with its port dropped.
// A peer host too long for out gives false without trying the origin: "abcd" needs 5 bytes, so
// capacity 4 fails.
bool QniConnection::source(char* out, uint32_t capacity) const {
  if (out == nullptr || capacity == 0) return false;
  out[0] = '\0';
  const char* peer = peerHost();
  if (peer != nullptr && peer[0] != '\0') {
    const size_t length = std::strlen(peer);
    if (length >= capacity) return false;
    std::memcpy(out, peer, length + 1);
    return true;
  }
  uint16_t port = 0;
  if (origin(out, capacity, &port) && out[0] != '\0') return true;
  out[0] = '\0';
  return false;
}

namespace {

// Transports register at start-up and are read on every new connection.
std::mutex gRegistryMutex;
std::map<uint32_t, KorCpl> gCpls;
std::map<uint32_t, KorBroadcastFactory> gFactories;

// Start and stop run on the runtime's thread; the locks are read by connection threads
// only between the two.
KorMutex* gClientErrorMutex = nullptr;
KorMutex* gServerErrorMutex = nullptr;

}  // namespace

int32_t registerCpl(uint32_t networkType, const KorCpl* cpl) {
  if (cpl == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "registerCpl - networkType=%u cpl=NULL", networkType);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  try {
    gCpls.emplace(networkType, *cpl);  // keeps a set already there
  } catch (const std::bad_alloc&) {
    KOR_LOG(KOR_LOG_ERROR, "registerCpl - no memory, networkType=%u", networkType);
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

int32_t registerBroadcastFactory(uint32_t networkType, KorBroadcastFactory factory) {
  if (factory == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "registerBroadcastFactory - networkType=%u factory=NULL",
            networkType);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  try {
    // Unlike registerCpl, operator[] overwrites, so the latest factory for a type wins.
    gFactories[networkType] = factory;
  } catch (const std::bad_alloc&) {
    KOR_LOG(KOR_LOG_ERROR, "registerBroadcastFactory - no memory, networkType=%u",
            networkType);
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

bool KorCplFind(uint32_t networkType, KorCpl* out) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  const auto it = gCpls.find(networkType);
  // A null out reports false even for a registered type.
  if (it == gCpls.end() || out == nullptr) return false;
  *out = it->second;
  return true;
}

KorBroadcastFactory KorBroadcastFactoryFind(uint32_t networkType) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  const auto it = gFactories.find(networkType);
  // The returned function is called after the lock is released.
  return it == gFactories.end() ? nullptr : it->second;
}

void KorQniRegistriesDestroy() {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  gCpls.clear();
  gFactories.clear();
}

int32_t KorQniStart() {
  // Either lock left from an earlier start refuses the call, so locks that connection threads may
  // still hold are never replaced.
  if (gClientErrorMutex != nullptr || gServerErrorMutex != nullptr) return KOR_ERR_STATE;
  gClientErrorMutex = KorMutexCreate();
  gServerErrorMutex = KorMutexCreate();
  if (gClientErrorMutex == nullptr || gServerErrorMutex == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorQniStart: no memory for the error-record locks");
    // Stop also resets both pointers, so a later KorQniStart can try again after this failure.
    KorQniStop();
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

// Pointers are cleared after destruction so KorQniStart sees the layer as stopped.
void KorQniStop() {
  KorMutexDestroy(gClientErrorMutex);
  KorMutexDestroy(gServerErrorMutex);
  gClientErrorMutex = nullptr;
  gServerErrorMutex = nullptr;
}

KorMutex* KorQniClientErrorMutex() { return gClientErrorMutex; }

KorMutex* KorQniServerErrorMutex() { return gServerErrorMutex; }

QniConnection* QniCreateConnection(uint32_t networkType, KorSocket* socket) {
  KorCpl cpl;
  // The set is a copy taken under the registry lock; createConnection runs unlocked, so a factory
  // may itself look up or register without blocking on the non-recursive mutex.
  if (!KorCplFind(networkType, &cpl) || cpl.createConnection == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "No CPL for the configured network type(%d)",
            static_cast<int32_t>(networkType));
    return nullptr;
  }
  QniConnection* connection = cpl.createConnection(networkType, socket);
  // The type is set here, not by the factory, so every connection carries the type it was found
  // under.
  if (connection != nullptr) connection->networkType = networkType;
  return connection;
}

QniServer* QniCreateServer(uint32_t networkType, const char* parameter) {
  // A null parameter is refused before any lookup.
  if (parameter == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "Invalid network param");
    return nullptr;
  }
  KorCpl cpl;
  if (!KorCplFind(networkType, &cpl) || cpl.createServer == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "No CPL for the configured network type(%d)",
            static_cast<int32_t>(networkType));
    return nullptr;
  }
  QniServer* server = cpl.createServer(parameter);
  if (server != nullptr) server->networkType = networkType;
  return server;
}
