#include "kor/src/quillnet/qni_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/gateway.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/quillnet/qni_transport.h"
#include "kor/src/transport/transport_register.h"
#include "kor/src/util/kor_log.h"

namespace {

constexpr size_t kNameMax = 255;
constexpr uint32_t kAddressSize = 300;

// ---- Interface registry. ----

std::mutex gRegistryMutex;
std::map<std::string, std::map<std::string, const KorMethod*>> gInterfaces;

// ---- Server state. ----

struct Listener;

struct ConnectionEntry {
  QniConnection* connection = nullptr;
  std::string peer;  // empty: not bounded per peer
  Listener* listener = nullptr;
  bool evicted = false;  // under gMutex: shut to make room, no longer counted
};

// A thread of a Concurrent listener. A relay listener makes a connection of every request:
// a thread started for each, and a hand-over from an accepting thread to a serving one,
// cost more than the call. So the workers take turns: one accepts, and serves what it
// accepted while another takes over accepting. A worker that served a relay request is
// parked until its next turn, or ends after "ParkedThreadTimeout"; one whose connection
// ended goes at once, as its thread did when each connection had one.
struct Worker {
  Listener* listener = nullptr;
  KorThread* thread = nullptr;
  std::condition_variable wake;
  bool called = false;  // under gMutex: its turn to accept
  bool exited = false;  // under gMutex; joined by another thread of the listener
};

struct Listener {
  QniServer* server = nullptr;
  KorThread* thread = nullptr;
  std::string address;
  std::vector<ConnectionEntry*> connections;  // under gMutex; being served
  size_t maxConnections = KOR_DEFAULT_MAX_CONNECTIONS;
  size_t maxPerPeer = KOR_DEFAULT_MAX_CONNECTIONS_PER_PEER;
  int32_t parkMs = KOR_DEFAULT_PARKED_THREAD_TIMEOUT;
  // The Concurrent listener's turns; under gMutex. The last parked worker is called
  // first: it waited least, so it wakes fastest.
  std::condition_variable work;  // the listener's own thread waits for the stop
  std::vector<Worker*> workers;
  std::vector<Worker*> parked;
  bool accepting = false;
  bool stopWorkers = false;
};

struct CommError {
  uint8_t networkType = 0;
  std::string parameter;
  std::string address;  // the listener's own, once it listens
  KorConnectionError error;
};

// Guards everything below; never held while joining a thread.
std::mutex gMutex;
std::condition_variable gChanged;  // listeners started or failed, or the part stopped
std::vector<Listener*> gListeners;
std::vector<CommError> gErrors;
bool gInitialised = false;
bool gRunning = false;    // the listener threads were started
int32_t gStarted = 0;     // listeners counted started
int32_t gFailure = 0;     // first listener failure
uint64_t gStopCount = 0;  // stops so far: wakes a startServer that waits
bool gCut = false;        // the stop's drain time is over: connections are cut
std::atomic<bool> gShuttingDown{false};
// A flood of connections over a bound writes one line per window.
KorLogLimiter gRefusedConnections{10000};
KorLogLimiter gEvictedConnections{10000};

// ---- Connections and listeners. ----

// Parked workers a listener keeps at most; one more that finishes serving ends.
constexpr size_t kParkedMax = 8;

// Closes and frees an entry already taken out of its listener's list.
void FinishEntry(ConnectionEntry* entry) {
  if (entry->connection != nullptr) {
    entry->connection->close();
    delete entry->connection;
  }
  delete entry;
}

// Under gMutex: takes the entry out of its listener's list.
void Unlist(Listener* listener, const ConnectionEntry* entry) {
  auto& list = listener->connections;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == entry) {
      list.erase(it);
      break;
    }
  }
  gChanged.notify_all();  // a stop may wait for the last replies
}

// Serves the entry with the listener's model, then frees it.
void Serve(Listener* listener, ConnectionEntry* entry) {
  KorAgent* agent = KorAgentCreate(entry->connection);
  if (agent != nullptr) {
    if (listener->server->model == QNI_MODEL_CONCURRENT) {
      KorAgentServeConnection(agent);
    } else {
      KorAgentServeOne(agent);
    }
    KorAgentDestroy(agent);
  } else {
    KOR_LOG(KOR_LOG_ERROR, "Could not create agent (%d).", KOR_ERR_NO_MEMORY);
  }
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Unlist(listener, entry);
  }
  FinishEntry(entry);
}

// Under gMutex: at the listener's bound, the oldest connection whose caller has not proved
// the key, and that has no request in flight, is shut to make room (its worker ends it), so
// that keyless peers holding connections cannot keep a real caller out. True with its peer
// in *evicted; false when no connection may go: the new one is refused.
bool MakeRoom(Listener* listener, std::string* evicted) {
  for (ConnectionEntry* entry : listener->connections) {
    // Relay requests share one socket and are whole when they arrive: never idle.
    if (entry->evicted || entry->connection->sharedSocket != 0 ||
        !entry->connection->TakeForRoom()) {
      continue;
    }
    entry->evicted = true;
    entry->connection->shutdown();
    *evicted = entry->peer.empty() ? "?" : entry->peer;
    return true;
  }
  return false;
}

// Under gMutex: the bound a new connection from peer would go over, or null; a full
// listener first makes room. Connections shut to make room no longer count. The check and
// the adoption of the connection are one step under the lock: a worker that took over
// accepting may admit its connection meanwhile.
const char* BoundReached(Listener* listener, const std::string& peer, std::string* evicted) {
  size_t held = 0;
  size_t fromPeer = 0;
  for (const ConnectionEntry* entry : listener->connections) {
    if (entry->evicted) continue;
    ++held;
    if (entry->peer == peer) ++fromPeer;
  }
  if (fromPeer >= listener->maxPerPeer) return KOR_KEY_MAX_CONNECTIONS_PER_PEER;
  if (held >= listener->maxConnections && !MakeRoom(listener, evicted)) {
    return KOR_KEY_MAX_CONNECTIONS;
  }
  return nullptr;
}

// The accepted connection's entry to serve, or null when it was closed (a bound
// reached, no memory, stopping). A connection without a peer of its own (a relay
// request) is not bounded.
ConnectionEntry* Admit(Listener* listener, QniConnection* connection) {
  const char* peer = connection->peerHost();
  auto* entry = new (std::nothrow) ConnectionEntry;
  const char* bound = nullptr;
  std::string evicted;
  bool adopted = false;
  if (entry != nullptr) {
    entry->connection = connection;
    entry->listener = listener;
    if (peer != nullptr) entry->peer = peer;
    std::lock_guard<std::mutex> lock(gMutex);
    if (peer != nullptr) bound = BoundReached(listener, entry->peer, &evicted);
    // Never while stopping, so that stop never misses one to shut.
    if (bound == nullptr && !gShuttingDown.load()) {
      try {
        listener->connections.push_back(entry);
        adopted = true;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  if (!evicted.empty()) {
    KOR_LOG_LIMITED(gEvictedConnections, KOR_LOG_WARNING,
                    "%s reached: the oldest connection without a checked request (from %s) "
                    "closed.",
                    KOR_KEY_MAX_CONNECTIONS, evicted.c_str());
  }
  if (bound != nullptr) {
    KOR_LOG_LIMITED(gRefusedConnections, KOR_LOG_WARNING, "Connection from %s closed: %s reached.",
                    peer, bound);
  }
  if (adopted) return entry;
  if (entry != nullptr) {
    FinishEntry(entry);
  } else {
    connection->close();
    delete connection;
  }
  return nullptr;
}

// Under gMutex: the listener takes no more connections.
bool Stopping(const Listener& listener) {
  return gShuttingDown.load() || listener.stopWorkers || !listener.server->isListening();
}

int32_t WorkerRun(void* argument);

// Under gMutex: one more worker for the listener; false when none could be started.
bool AddWorker(Listener* listener) {
  auto* worker = new (std::nothrow) Worker;
  if (worker == nullptr) return false;
  worker->listener = listener;
  worker->thread = KorThreadCreate(WorkerRun, worker);
  bool listed = false;
  if (worker->thread != nullptr && KorThreadSetAutoDelete(worker->thread, 0)) {
    try {
      listener->workers.push_back(worker);
      listed = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (listed && KorThreadStart(worker->thread, nullptr)) return true;
  if (listed) listener->workers.pop_back();
  KorThreadDestroy(worker->thread);
  delete worker;
  return false;
}

// Workers that ended by themselves, out of the listener's list.
std::vector<Worker*> TakeExited(Listener* listener) {
  std::vector<Worker*> exited;
  std::lock_guard<std::mutex> lock(gMutex);
  auto& list = listener->workers;
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->exited) {
      exited.push_back(*it);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return exited;
}

// Under gMutex: workers still running. One that has exited waits in the list until
// another joins it, and must not count against the bound.
size_t LiveWorkers(const Listener& listener) {
  size_t live = 0;
  for (const Worker* worker : listener.workers) live += worker->exited ? 0 : 1;
  return live;
}

void JoinWorkers(const std::vector<Worker*>& workers) {
  for (Worker* worker : workers) {
    KorThreadJoin(worker->thread);
    KorThreadDestroy(worker->thread);
    delete worker;
  }
}

// A worker's turns until the listener stops or the worker has been parked long enough.
// The worker that accepts a connection serves it; before, it wakes a parked one to accept
// the next, or starts one while the workers stay within the bound of connections and one
// more to accept (which refuses what passes the bound).
void TakeTurns(Worker* self) {
  Listener* listener = self->listener;
  std::unique_lock<std::mutex> lock(gMutex);
  while (!Stopping(*listener)) {
    if (listener->accepting) {
      self->called = false;
      try {
        listener->parked.push_back(self);
      } catch (const std::bad_alloc&) {
        break;  // another one accepts; this one is not needed
      }
      const bool turn =
          self->wake.wait_for(lock, std::chrono::milliseconds(listener->parkMs),
                              [listener, self] { return Stopping(*listener) || self->called; });
      std::erase(listener->parked, self);
      if (!turn) break;  // another one accepts meanwhile
      continue;
    }
    listener->accepting = true;
    lock.unlock();
    JoinWorkers(TakeExited(listener));
    QniConnection* connection = listener->server->accept();
    lock.lock();
    listener->accepting = false;
    if (connection == nullptr) {
      listener->work.notify_all();  // the listener's thread, should this be the end
      continue;
    }
    // No new worker once the listener stops: its thread has taken the list of workers it
    // joins, and one started after that would run on, never joined.
    if (!listener->parked.empty()) {
      Worker* next = listener->parked.back();
      listener->parked.pop_back();
      next->called = true;
      next->wake.notify_one();
    } else if (!Stopping(*listener) && LiveWorkers(*listener) <= listener->maxConnections &&
               !AddWorker(listener)) {
      KOR_LOG(KOR_LOG_ERROR, "Could not create connection thread (%d).", KOR_ERR_NO_MEMORY);
    }
    // The next relay request comes soon after this one: its worker waits for it parked.
    // A worker of a connection that has ended goes, unless nobody else accepts.
    const bool relayed = connection->sharedSocket != 0;
    lock.unlock();
    if (ConnectionEntry* entry = Admit(listener, connection)) Serve(listener, entry);
    lock.lock();
    if ((!relayed && listener->accepting) || listener->parked.size() >= kParkedMax) break;
  }
  self->exited = true;
}

int32_t WorkerRun(void* argument) {
  TakeTurns(static_cast<Worker*>(argument));
  return KOR_OK;
}

// Under gMutex: every request the listener's connections were serving has had its reply
// sent (a connection leaves the list once its agent is done).
bool Drained(const Listener& listener) { return listener.connections.empty(); }

int32_t ListenerRun(void* argument) {
  auto* listener = static_cast<Listener*>(argument);
  QniServer* server = listener->server;
  const int32_t rc = server->listen();
  if (rc < 0) {
    KOR_LOG(KOR_LOG_ERROR, "%s KorrtServer could not listen (%d).",
            KorNetworkTypeName(server->networkType), rc);
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFailure == 0) gFailure = rc;
    gChanged.notify_all();
    return rc;
  }
  char address[kAddressSize] = {};
  server->getAddress(address, sizeof address);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // The first worker accepts from the start.
    if (server->model == QNI_MODEL_CONCURRENT && !AddWorker(listener)) {
      KOR_LOG(KOR_LOG_ERROR, "Could not create connection thread (%d).", KOR_ERR_NO_MEMORY);
    }
    listener->address = address;
    if (server->index >= 0 && static_cast<size_t>(server->index) < gErrors.size()) {
      gErrors[static_cast<size_t>(server->index)].address = address;
    }
    ++gStarted;
    gChanged.notify_all();
  }
  if (server->model == QNI_MODEL_CONCURRENT) {
    // The workers accept and serve; this thread waits for the end and joins them.
    std::unique_lock<std::mutex> lock(gMutex);
    listener->work.wait(lock, [listener] { return Stopping(*listener); });
  } else {
    while (!gShuttingDown.load() && server->isListening()) {
      QniConnection* connection = server->accept();
      if (connection == nullptr) continue;
      if (ConnectionEntry* entry = Admit(listener, connection)) Serve(listener, entry);
    }
  }
  // A stop lets the replies being sent go out and then cuts what is left; the transports
  // of the connections still open are shut, so their workers end them now and leave.
  std::vector<Worker*> workers;
  {
    std::unique_lock<std::mutex> lock(gMutex);
    if (gShuttingDown.load()) {
      gChanged.wait(lock, [listener] { return gCut || Drained(*listener); });
    }
    for (ConnectionEntry* entry : listener->connections) entry->connection->shutdown();
    listener->stopWorkers = true;
    for (Worker* worker : listener->parked) worker->wake.notify_one();
    workers.swap(listener->workers);
  }
  JoinWorkers(workers);
  KOR_LOG(KOR_LOG_INFO, "%s KorrtServer has shutdown.", KorNetworkTypeName(server->networkType));
  return KOR_OK;
}

void DestroyListeners(std::vector<Listener*>* listeners) {
  for (Listener* listener : *listeners) {
    if (listener->server != nullptr) {
      listener->server->close();
      delete listener->server;
    }
    delete listener;
  }
  listeners->clear();
}

int32_t Initialise() {
  const int32_t count = KorConfigGetNetworkTypeCount();
  if (count < 0) {
    KOR_LOG(KOR_LOG_ERROR, "network type list does not exist.");
    return KOR_ERR_NOT_CONFIGURED;
  }
  std::vector<Listener*> listeners;
  std::vector<CommError> errors;
  for (int32_t i = 0; i < count; ++i) {
    const KorNetworkType* entry = KorConfigGetNetworkType(i);
    if (entry == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "Get network type from config failed.");
      DestroyListeners(&listeners);
      return KOR_ERR_NOT_CONFIGURED;
    }
    QniServer* server = QniCreateServer(entry->networkType, entry->parameter);
    auto* listener = server != nullptr ? new (std::nothrow) Listener : nullptr;
    if (listener == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "create %s qni server failed.",
              KorNetworkTypeName(entry->networkType));
      delete server;
      DestroyListeners(&listeners);
      return KOR_ERR_QNI;
    }
    server->index = i;
    server->model = static_cast<uint8_t>(entry->serverModel);
    listener->server = server;
    listener->maxConnections = static_cast<size_t>(KorConfigMaxConnections());
    listener->maxPerPeer = static_cast<size_t>(KorConfigMaxConnectionsPerPeer());
    listener->parkMs = KorConfigParkedThreadTimeout();
    CommError record;
    record.networkType = static_cast<uint8_t>(entry->networkType);
    record.parameter.assign(entry->parameter, strnlen(entry->parameter, kNameMax));
    try {
      listeners.push_back(listener);
      errors.push_back(record);
    } catch (const std::bad_alloc&) {
      KOR_LOG(KOR_LOG_ERROR, "Failed to add the error list. %d", KOR_ERR_NO_MEMORY);
      delete server;
      delete listener;
      DestroyListeners(&listeners);
      return KOR_ERR_NO_MEMORY;
    }
  }
  std::lock_guard<std::mutex> lock(gMutex);
  gListeners.swap(listeners);
  gErrors.swap(errors);
  gStarted = 0;
  gFailure = 0;
  gInitialised = true;
  return KOR_OK;
}

// 0 when every listener runs; the first failure; -14 after "ServerSETimeout".
int32_t StartListeners() {
  int32_t timeoutMs = KorConfigServerSETimeout();
  if (timeoutMs < 0) timeoutMs = 20000;
  std::unique_lock<std::mutex> lock(gMutex);
  if (gListeners.empty()) {
    KOR_LOG(KOR_LOG_ERROR, "qni servre object does not exist");
    return KOR_ERR_FAILURE;
  }
  if (!gRunning) {
    for (Listener* listener : gListeners) {
      listener->thread = KorThreadCreate(ListenerRun, listener);
      if (listener->thread == nullptr || !KorThreadSetAutoDelete(listener->thread, 0) ||
          !KorThreadStart(listener->thread, nullptr)) {
        KOR_LOG(KOR_LOG_ERROR, "Could not start listener thread (%d).", KOR_ERR_NO_MEMORY);
        if (gFailure == 0) gFailure = KOR_ERR_NO_MEMORY;
        break;
      }
    }
    gRunning = true;
  }
  const int32_t total = static_cast<int32_t>(gListeners.size());
  // Listeners report at once; the time-out only bounds a transport that hangs.
  const bool settled = gChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [total] { return gFailure != 0 || gStarted >= total; });
  if (gFailure != 0) return gFailure;
  if (!settled) {
    gStarted = KOR_ERR_TIMEOUT;
    KOR_LOG(KOR_LOG_ERROR, "Server start timed out (%d).", KOR_ERR_TIMEOUT);
    return KOR_ERR_TIMEOUT;
  }
  return KOR_OK;
}

}  // namespace

// ---- Interface registry. ----

int32_t KorInterfaceRegister(const char* objectName, const KorMethod* method) {
  if (objectName == nullptr || method == nullptr || method->name == nullptr ||
      std::strlen(objectName) > kNameMax) {
    KOR_LOG(KOR_LOG_ERROR, "registerInterface - objectName=%s method=%p",
            objectName != nullptr ? objectName : "NULL", static_cast<const void*>(method));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  try {
    gInterfaces[objectName].emplace(method->name, method);  // the first record stays
  } catch (const std::bad_alloc&) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create interface map.");
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

int32_t KorInterfaceUnregister(const char* objectName, const KorMethod* method) {
  if (objectName == nullptr || method == nullptr || method->name == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    const auto it = gInterfaces.find(objectName);
    if (it == gInterfaces.end()) return KOR_OK;
    it->second.erase(method->name);
    if (!it->second.empty()) return KOR_OK;
    gInterfaces.erase(it);
  }
  // Outside the registry lock: ending sessions releases instances, whose classes may
  // unregister methods of their own.
  return KorSessionEndObject(objectName);
}

const KorMethod* KorInterfaceFind(const char* objectName, const char* methodName) {
  if (objectName == nullptr || methodName == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  const auto object = gInterfaces.find(objectName);
  if (object == gInterfaces.end()) return nullptr;
  const auto method = object->second.find(methodName);
  return method == object->second.end() ? nullptr : method->second;
}

void KorInterfaceClear() {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  gInterfaces.clear();
}

// ---- Server. ----

int32_t KorServerStart(uint8_t wait) {
  gShuttingDown.store(false);
  int32_t result = KorSessionManagerStart();
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Failed to startup session manager. %d", result);
    KorServerStop();
    return result;
  }
  bool initialised = false;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    initialised = gInitialised;
  }
  if (!initialised) {
    result = Initialise();
    if (result != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "Failed to initialize server. %d", result);
      KorServerStop();
      return result;
    }
  }
  if (KorConfigGetInt(KOR_KEY_ENABLE_BROADCAST, 1) == 1 &&
      KorConfigGetInt(KOR_KEY_ENABLE_STARTUP_DISCOVER, 1) == 1) {
    if (Korrt* handle = KorRuntimeGetHandle();
        handle != nullptr && handle->KorrtBroadcastSend != nullptr) {
      handle->KorrtBroadcastSend();
    }
  }
  result = StartListeners();
  if (result != KOR_OK || wait == 0) return result;
  std::unique_lock<std::mutex> lock(gMutex);
  const uint64_t stops = gStopCount;
  gChanged.wait(lock, [stops] { return gStopCount != stops; });
  return KOR_OK;
}

void KorServerStop() {
  const int32_t drainMs = KorConfigStopDrainTimeout();
  std::vector<Listener*> listeners;
  {
    // No new connection and no new request; the requests being served get their
    // replies out within the drain time, then every connection is cut.
    std::unique_lock<std::mutex> lock(gMutex);
    gShuttingDown.store(true);
    if (!gListeners.empty()) {
      KOR_LOG(KOR_LOG_INFO, "KorrtServer shutting down. Please wait...");
    }
    for (Listener* listener : gListeners) {
      listener->server->close();
      // The listener's thread and the parked workers see the stop.
      listener->work.notify_all();
      for (Worker* worker : listener->parked) worker->wake.notify_one();
      for (ConnectionEntry* entry : listener->connections) entry->connection->stopReading();
    }
    listeners.swap(gListeners);
    const auto drained = [&listeners] {
      for (const Listener* listener : listeners) {
        if (!Drained(*listener)) return false;
      }
      return true;
    };
    if (!gChanged.wait_for(lock, std::chrono::milliseconds(drainMs), drained)) {
      KOR_LOG(KOR_LOG_WARNING, "Replies still in progress after %s (%d ms): cut.",
              KOR_KEY_STOP_DRAIN_TIMEOUT, drainMs);
    }
    gCut = true;
    gChanged.notify_all();
    for (Listener* listener : listeners) {
      for (ConnectionEntry* entry : listener->connections) entry->connection->shutdown();
    }
  }
  // A relay waiting for its target must not hold up the joins below.
  KorGatewayShutdownRelays();
  for (Listener* listener : listeners) {
    if (listener->thread != nullptr) {
      KorThreadJoin(listener->thread);
      KorThreadDestroy(listener->thread);
      listener->thread = nullptr;
    }
  }
  KorGatewayAllowRelays();
  KorSessionManagerStop();
  DestroyListeners(&listeners);
  std::lock_guard<std::mutex> lock(gMutex);
  gErrors.clear();
  gInitialised = false;
  gRunning = false;
  gStarted = 0;
  gFailure = 0;
  gCut = false;
  ++gStopCount;
  gChanged.notify_all();
}

bool KorServerShuttingDown() { return gShuttingDown.load(); }

bool KorServerAddress(int32_t index, char* out, uint32_t capacity) {
  if (out == nullptr || capacity == 0 || index < 0) return false;
  std::lock_guard<std::mutex> lock(gMutex);
  if (static_cast<size_t>(index) >= gListeners.size()) return false;
  const std::string& address = gListeners[static_cast<size_t>(index)]->address;
  if (address.size() >= capacity) return false;
  std::memcpy(out, address.c_str(), address.size() + 1);
  return true;
}

bool KorServerIdle() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (const Listener* listener : gListeners) {
    if (!listener->connections.empty()) return false;
    if (listener->server->model != QNI_MODEL_CONCURRENT) continue;
    size_t running = 0;
    for (const Worker* worker : listener->workers) running += worker->exited ? 0 : 1;
    // Every worker parked but the one that accepts.
    if (!listener->accepting || listener->parked.size() + 1 != running) return false;
  }
  return true;
}

int32_t KorServerGetCommunicationError(uint8_t networkType, const char* parameter,
                                       KorConnectionError* out) {
  if (networkType == 0 || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "getCommunicationError - networkType=%u out=%p", networkType,
            static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  for (const CommError& entry : gErrors) {
    if (entry.networkType != networkType) continue;
    if (parameter == nullptr || entry.parameter == parameter || entry.address == parameter) {
      *out = entry.error;
      return KOR_OK;
    }
  }
  return KOR_ERR_INVALID_ARGUMENT;
}

void KorServerSetError(QniConnection* connection, int32_t code, uint32_t detail, uint8_t kind,
                       bool ask) {
  if (connection == nullptr || gShuttingDown.load()) return;
  QniError record;
  record.code = static_cast<uint32_t>(code);
  record.detail = detail;
  record.kind = kind;
  if (ask) {
    QniError own;
    if (connection->getError(&own) == KOR_OK && own.kind != QNI_ERROR_NONE) record = own;
  }
  KorMutex* errorLock = KorQniServerErrorMutex();
  const bool locked = KorMutexLock(errorLock);
  connection->error = record;
  {
    // The entry of the listener that accepted the connection.
    std::lock_guard<std::mutex> lock(gMutex);
    const int32_t index = connection->serverIndex;
    if (index >= 0 && static_cast<size_t>(index) < gErrors.size() &&
        gErrors[static_cast<size_t>(index)].networkType == connection->networkType) {
      KorConnectionError& entry = gErrors[static_cast<size_t>(index)].error;
      entry.code = record.code;
      entry.detail = record.detail;
      entry.kind = record.kind;
    }
  }
  if (locked) KorMutexUnlock(errorLock);
}
