#include "kor/src/tool/korti_log_collector.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kor/src/classes/class_loader.h"
#include "kor/src/kor_result.h"
#include "kor/src/tool/korti_class.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni_client.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/reserved_objects.h"
#include "kor/src/util/kor_log.h"

namespace {

int32_t RegisterSkeleton(KorObject* object, KorRequest* request);
int32_t UnregisterSkeleton(KorObject* object, KorRequest* request);

const KorTypeId kRegisterIn[] = {KOR_TYPE_STRING, KOR_TYPE_INT32, nullptr};
const KorTypeId kUnregisterIn[] = {KOR_TYPE_STRING, nullptr};
const KorTypeId kResultOut[] = {KOR_TYPE_INT32, nullptr};

}  // namespace

const KorMethod KortiLogCollectorRegisterMethod{"registerReceiver", RegisterSkeleton,
                                                kRegisterIn, kResultOut, KOR_METHOD_ORDINARY};
const KorMethod KortiLogCollectorUnregisterMethod{"unregisterReceiver", UnregisterSkeleton,
                                                  kUnregisterIn, kResultOut,
                                                  KOR_METHOD_ORDINARY};

namespace {

struct QueuedRecord {
  KorLogRecord record;
  QueuedRecord* next = nullptr;
};

struct ReceiverEntry {
  std::string name;
  int32_t level = 0;
};

}  // namespace

struct KortiLogCollector::State {
  // Serialises Start and Stop.
  std::mutex lifecycle;
  bool started = false;
  // Held across a change of the receiver list and the listener's installation, so two
  // agents cannot install and remove it in the wrong order. The listener never takes it.
  std::mutex listenerChange;
  bool listenerInstalled = false;

  // The one lock of the listener: the queue, the receiver list, the flags below and the
  // notify in flight. Nothing logs while holding it.
  mutable std::mutex queueMutex;
  QueuedRecord* head = nullptr;
  QueuedRecord* tail = nullptr;
  int32_t count = 0;
  bool accepting = false;  // the thread runs: the listener queues
  bool stop = false;
  bool dropping = false;
  uint32_t dropped = 0;          // in the current run of drops
  bool dropStartPending = false;  // for the thread to log
  uint32_t dropEndPending = 0;    // a finished run's count, for the thread to log
  std::vector<ReceiverEntry> receivers;
  QniClient* inFlight = nullptr;

  int wakeFd = -1;  // eventfd: a record came, or stop
  KorThread* thread = nullptr;
};

namespace {

// The collector whose thread this is: its own records are not taken.
thread_local const KortiLogCollector::State* tSendingFor = nullptr;

void Wake(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  // Never logs: the listener wakes the thread too. A full counter is still a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// Unlinks every queued record; the caller frees them outside the lock.
QueuedRecord* TakeAll(KortiLogCollector::State* s) {
  QueuedRecord* all = s->head;
  s->head = s->tail = nullptr;
  s->count = 0;
  if (s->dropping) {
    s->dropping = false;
    s->dropEndPending += s->dropped;
    s->dropped = 0;
  }
  return all;
}

void FreeAll(QueuedRecord* record) {
  while (record != nullptr) {
    QueuedRecord* next = record->next;
    delete record;
    record = next;
  }
}

// A new client for the receiver's network record, or null (the notify then fails with
// the remote call's own code). Pinned: the remote call never replaces it, so the stop
// may cut it until the notify returns.
QniClient* MakeClient(const char* name) {
  auto* record = static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, name));
  if (record == nullptr) return nullptr;
  int32_t code = 0;
  QniClient* client = QniClientCreate(record, &code);
  KorFree(record);
  if (client != nullptr) client->pinned = 1;
  return client;
}

// One notify to one receiver. False when the stop began (nothing more is sent).
bool SendOne(KortiLogCollector::State* s, const std::string& name, const KorEvent* event) {
  KorObject* proxy = KorNewWithDefaultClass(KorObjectClass(), name.c_str());
  if (proxy == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "Log receiver %s could not be created.", name.c_str());
    return true;
  }
  if (!proxy->isLocal()) {
    if (QniClient* client = MakeClient(name.c_str())) proxy->setConnection(client);
  }
  bool going = false;
  {
    std::lock_guard<std::mutex> lock(s->queueMutex);
    going = !s->stop;
    if (going) s->inFlight = proxy->connection();
  }
  if (going) {
    // A failure is logged by the call itself; the record goes to the others regardless.
    proxy->notify(event);
    std::lock_guard<std::mutex> lock(s->queueMutex);
    s->inFlight = nullptr;
    going = !s->stop;
  }
  KorObjectRelease(proxy);
  return going;
}

void Send(KortiLogCollector::State* s, const KorLogRecord* record,
          const std::vector<ReceiverEntry>& receivers) {
  const bool anyone = std::any_of(receivers.begin(), receivers.end(),
                                  [record](const ReceiverEntry& e) { return e.level >= record->level; });
  if (!anyone) return;
  const uint32_t size = KorLogRecordWireSize(record);
  std::vector<uint8_t> block(size);
  if (KorLogRecordWrite(record, block.data(), size) < 0) return;
  KorEvent event;
  std::memcpy(event.name, KORTI_LOG_EVENT_NAME, sizeof KORTI_LOG_EVENT_NAME);
  event.events = KORTI_LOG_EVENTS;
  event.data = block.data();
  event.size = size;
  for (const ReceiverEntry& entry : receivers) {
    if (entry.level < record->level) continue;
    if (!SendOne(s, entry.name, &event)) return;
  }
}

// Waits for a wake-up. False when the wait itself fails (the thread ends).
bool WaitForWork(int fd) {
  pollfd wait{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&wait, 1, -1);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) {
      KOR_LOG(KOR_LOG_ERROR, "Log collector wait failed - errno=%d", errno);
      return false;
    }
  }
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
  return true;
}

int32_t Run(void* argument) {
  auto* s = static_cast<KortiLogCollector::State*>(argument);
  tSendingFor = s;
  for (;;) {
    QueuedRecord* taken = nullptr;
    std::vector<ReceiverEntry> receivers;
    bool dropStarted = false;
    uint32_t dropEnded = 0;
    {
      std::lock_guard<std::mutex> lock(s->queueMutex);
      if (s->stop) break;
      taken = s->head;
      if (taken != nullptr) {
        s->head = taken->next;
        if (s->head == nullptr) s->tail = nullptr;
        --s->count;
        // Sent from a copy: agents change the list meanwhile.
        receivers = s->receivers;
      }
      dropStarted = std::exchange(s->dropStartPending, false);
      dropEnded = std::exchange(s->dropEndPending, 0u);
    }
    if (dropStarted) {
      KOR_LOG(KOR_LOG_WARNING, "Log collector queue full (%d records); newer records are dropped.",
              KORTI_LOG_QUEUE_MAX);
    }
    if (dropEnded > 0) {
      KOR_LOG(KOR_LOG_WARNING, "Log collector queue takes records again; %u were dropped.",
              dropEnded);
    }
    if (taken == nullptr) {
      if (!WaitForWork(s->wakeFd)) break;
      continue;
    }
    Send(s, &taken->record, receivers);
    delete taken;
  }
  tSendingFor = nullptr;
  return KOR_OK;
}

// A call from another process on a session without a key is refused: the receiver would
// get every log line of this process. A call from this process has no session.
int32_t CheckCaller(const KorSession* session) {
  if (session == nullptr) return KOR_OK;
  KorCipherKeySpec spec;
  KorErrorInfo error;
  if (KorSessionCipherLookupKey(session->cipher, KOR_CIPHER_SELECT_SESSION, &spec, &error) !=
          KOR_OK ||
      spec.cipherId == KOR_CIPHER_NONE) {
    KOR_LOG(KOR_LOG_ERROR, "Log receiver registration refused on session 0x%08X without a key.",
            session->id);
    return KOR_ERR_ACCESS_DENIED;
  }
  return KOR_OK;
}

int32_t Reply(KorObject* object, KorRequest* request, int32_t result) {
  const KorValue reply[] = {KorValue::Int32(result)};
  return std::min(object->setReply(request, reply), 0);
}

int32_t RegisterSkeleton(KorObject* object, KorRequest* request) {
  const char* name = nullptr;
  int32_t level = 0;
  const KorDest args[] = {KorDest::String(&name), KorDest::Int32(&level)};
  auto* collector = dynamic_cast<KortiLogCollector*>(object);
  if (collector == nullptr || collector->getArgs(request, args) != KOR_OK) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t result = CheckCaller(KorAgentSession(request));
  if (result == KOR_OK) result = collector->AddReceiver(name, level);
  return Reply(collector, request, result);
}

int32_t UnregisterSkeleton(KorObject* object, KorRequest* request) {
  const char* name = nullptr;
  const KorDest args[] = {KorDest::String(&name)};
  auto* collector = dynamic_cast<KortiLogCollector*>(object);
  if (collector == nullptr || collector->getArgs(request, args) != KOR_OK) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t result = CheckCaller(KorAgentSession(request));
  if (result == KOR_OK) result = collector->RemoveReceiver(name);
  return Reply(collector, request, result);
}

// The standard call: local objects run the skeleton, others the remote call. The call's
// failure, or the method's result.
int32_t Call(KorObject* object, const KorMethod* method, std::span<const KorValue> in) {
  int32_t result = 0;
  const KorDest out[] = {KorDest::Int32(&result)};
  KorCall* call = nullptr;
  int32_t rc = object->prepareCall(method, &call);
  if (rc != KOR_OK) return rc;
  rc = object->invoke(call, in, out);
  object->releaseCall(call);
  return rc < 0 ? rc : result;
}

// ---- Class. ----

// Whatever a live collector runs goes before it is freed.
void Destruct(KorObject* object) {
  if (auto* collector = dynamic_cast<KortiLogCollector*>(object)) collector->Stop();
}


}  // namespace

KorClass* KortiLogCollectorClass() {
  return KortiClassRecord<KortiLogCollector>::Get(
      KORTI_LOG_COLLECTOR_CLASS, KOR_CLASS_STATIC, Destruct);
}

KortiLogCollector::KortiLogCollector(const KorClass* klass, const char* name)
    : KorObject(klass, name), state_(new (std::nothrow) State) {}

KortiLogCollector::~KortiLogCollector() {
  if (state_ != nullptr) Stop();
}

int32_t KortiLogCollector::Start() {
  State* s = state_.get();
  if (s == nullptr) return KOR_ERR_NO_MEMORY;
  std::lock_guard<std::mutex> lifecycle(s->lifecycle);
  if (s->started) return KOR_OK;
  const char* name = getName();
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Log collector %s: eventfd - errno=%d", name, errno);
    return KOR_ERR_NO_MEMORY;
  }
  {
    // The listener reads it under the lock, also while not accepting.
    std::lock_guard<std::mutex> lock(s->queueMutex);
    s->wakeFd = wakeFd;
  }
  s->thread = KorThreadCreate(Run, s);
  int32_t rc = s->thread != nullptr && KorThreadSetAutoDelete(s->thread, 0)
                   ? KOR_OK
                   : KOR_ERR_NO_MEMORY;
  for (const KorMethod* method :
       {&KortiLogCollectorRegisterMethod, &KortiLogCollectorUnregisterMethod}) {
    if (rc == KOR_OK) rc = KorInterfaceRegister(name, method);
  }
  const bool reserved = rc == KOR_OK && KorReservedObjectRegister(name) == KOR_OK;
  if (rc == KOR_OK && !reserved) rc = KOR_ERR_NO_MEMORY;
  if (rc == KOR_OK) {
    {
      std::lock_guard<std::mutex> lock(s->queueMutex);
      s->stop = false;
      s->accepting = true;
    }
    if (!KorThreadStart(s->thread, nullptr)) rc = KOR_ERR_NO_MEMORY;
  }
  if (rc != KOR_OK) {
    {
      std::lock_guard<std::mutex> lock(s->queueMutex);
      s->accepting = false;
    }
    KorInterfaceUnregister(name, &KortiLogCollectorRegisterMethod);
    KorInterfaceUnregister(name, &KortiLogCollectorUnregisterMethod);
    if (reserved) KorReservedObjectUnregister(name);
    if (s->thread != nullptr) KorThreadDestroy(s->thread);  // never started: never runs
    s->thread = nullptr;
    {
      std::lock_guard<std::mutex> lock(s->queueMutex);
      s->wakeFd = -1;
    }
    ::close(wakeFd);
    KOR_LOG(KOR_LOG_ERROR, "Log collector %s did not start (%d).", name, rc);
    return rc;
  }
  s->started = true;
  return KOR_OK;
}

int32_t KortiLogCollector::Stop() {
  State* s = state_.get();
  if (s == nullptr) return KOR_OK;
  std::lock_guard<std::mutex> lifecycle(s->lifecycle);
  {
    std::lock_guard<std::mutex> change(s->listenerChange);
    {
      std::lock_guard<std::mutex> lock(s->queueMutex);
      s->receivers.clear();
      s->accepting = false;
    }
    // Returns once no thread is inside the listener any more.
    if (s->listenerInstalled) KorLogSetListener(nullptr, nullptr);
    s->listenerInstalled = false;
  }
  if (!s->started) return KOR_OK;
  const char* name = getName();
  KorInterfaceUnregister(name, &KortiLogCollectorRegisterMethod);
  KorInterfaceUnregister(name, &KortiLogCollectorUnregisterMethod);
  KorReservedObjectUnregister(name);
  {
    std::lock_guard<std::mutex> lock(s->queueMutex);
    s->stop = true;
    // A receiver that does not answer would hold the join for the whole time-out.
    if (s->inFlight != nullptr) s->inFlight->shutdown();
  }
  Wake(s->wakeFd);
  KorThreadJoin(s->thread);
  KorThreadDestroy(s->thread);
  s->thread = nullptr;
  QueuedRecord* unsent = nullptr;
  int wakeFd = -1;
  {
    std::lock_guard<std::mutex> lock(s->queueMutex);
    unsent = TakeAll(s);
    s->stop = false;
    s->dropStartPending = false;
    s->dropEndPending = 0;
    wakeFd = std::exchange(s->wakeFd, -1);
  }
  FreeAll(unsent);
  ::close(wakeFd);
  s->started = false;
  return KOR_OK;
}

int32_t KortiLogCollector::AddReceiver(const char* name, int32_t level) {
  State* s = state_.get();
  if (s == nullptr) return KOR_ERR_NO_MEMORY;
  if (name == nullptr || *name == '\0') {
    KOR_LOG(KOR_LOG_ERROR, "KortiLogCollector_AddReceiver - name=%s",
            name == nullptr ? "NULL" : "\"\"");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> change(s->listenerChange);
  {
    std::string entryName;
    try {
      entryName = name;
    } catch (const std::bad_alloc&) {
      return KOR_ERR_NO_MEMORY;
    }
    std::lock_guard<std::mutex> lock(s->queueMutex);
    auto it = std::find_if(s->receivers.begin(), s->receivers.end(),
                           [name](const ReceiverEntry& e) { return e.name == name; });
    if (it != s->receivers.end()) {
      it->level = level;
    } else {
      try {
        s->receivers.push_back({std::move(entryName), level});
      } catch (const std::bad_alloc&) {
        return KOR_ERR_NO_MEMORY;
      }
    }
  }
  if (!s->listenerInstalled) {
    KorLogSetListener(this, KortiLogCollector_OnLog);
    s->listenerInstalled = true;
  }
  return KOR_OK;
}

int32_t KortiLogCollector::RemoveReceiver(const char* name) {
  State* s = state_.get();
  if (s == nullptr) return KOR_OK;
  if (name == nullptr || *name == '\0') {
    KOR_LOG(KOR_LOG_ERROR, "KortiLogCollector_RemoveReceiver - name=%s",
            name == nullptr ? "NULL" : "\"\"");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> change(s->listenerChange);
  bool none = false;
  {
    std::lock_guard<std::mutex> lock(s->queueMutex);
    auto it = std::find_if(s->receivers.begin(), s->receivers.end(),
                           [name](const ReceiverEntry& e) { return e.name == name; });
    if (it != s->receivers.end()) s->receivers.erase(it);
    none = s->receivers.empty();
  }
  if (!none) return KOR_OK;
  if (s->listenerInstalled) KorLogSetListener(nullptr, nullptr);
  s->listenerInstalled = false;
  // Nobody is left to send to; the listener is gone, so nothing comes after these.
  QueuedRecord* unsent = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->queueMutex);
    unsent = TakeAll(s);
  }
  FreeAll(unsent);
  return KOR_OK;
}

int32_t KortiLogCollector::RegisterReceiverClient(KorObject* receiver, int32_t level) {
  if (receiver == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KortiLogCollector_RegisterReceiverClient - receiver=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (!KorIsKindOf(this, KorObjectClass()) || !KorIsKindOf(receiver, KorObjectClass())) {
    return KOR_ERR_WRONG_CLASS;
  }
  const char* name = receiver->getName();
  if (*name == '\0') return KOR_ERR_INVALID_ARGUMENT;
  int32_t rc = KorInterfaceRegister(name, &KorObjectNotifyMethod);
  if (rc != KOR_OK) return rc;
  // Registering again (another level) keeps the one registration and reservation.
  const bool again = findLocalObject(name) == receiver;
  rc = registerLocalObject(receiver);
  if (rc != KOR_OK) return rc;
  // The collector's process calls with its own identity; the receiver takes it.
  const bool reserved = !again && KorReservedObjectRegister(name) == KOR_OK;
  const KorValue in[] = {KorValue::String(name), KorValue::Int32(level)};
  rc = Call(this, &KortiLogCollectorRegisterMethod, in);
  if (rc != KOR_OK) {
    if (!again) unregisterLocalObject(receiver);
    if (reserved) KorReservedObjectUnregister(name);
    KOR_LOG(KOR_LOG_ERROR, "Log receiver %s not registered with %s (%d).", name, getName(), rc);
  }
  return rc;
}

int32_t KortiLogCollector::UnregisterReceiverClient(KorObject* receiver) {
  if (receiver == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KortiLogCollector_UnregisterReceiverClient - receiver=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (!KorIsKindOf(this, KorObjectClass()) || !KorIsKindOf(receiver, KorObjectClass())) {
    return KOR_ERR_WRONG_CLASS;
  }
  const char* name = receiver->getName();
  KorInterfaceUnregister(name, &KorObjectNotifyMethod);
  unregisterLocalObject(receiver);
  KorReservedObjectUnregister(name);
  const KorValue in[] = {KorValue::String(name)};
  return Call(this, &KortiLogCollectorUnregisterMethod, in);
}

bool KortiLogCollector::started() const {
  if (state_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(state_->queueMutex);
  return state_->accepting;
}

int32_t KortiLogCollector::queuedRecords() const {
  if (state_ == nullptr) return 0;
  std::lock_guard<std::mutex> lock(state_->queueMutex);
  return state_->count;
}

int32_t KortiLogCollector::receiverCount() const {
  if (state_ == nullptr) return 0;
  std::lock_guard<std::mutex> lock(state_->queueMutex);
  return static_cast<int32_t>(state_->receivers.size());
}

int32_t KortiLogCollector::receiverLevel(const char* name) const {
  if (state_ == nullptr || name == nullptr) return 0;
  std::lock_guard<std::mutex> lock(state_->queueMutex);
  for (const ReceiverEntry& entry : state_->receivers) {
    if (entry.name == name) return entry.level;
  }
  return 0;
}

bool KortiLogCollector::stopping() const {
  if (state_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(state_->queueMutex);
  return state_->stop;
}

void KortiLogCollector_OnLog(void* context, const KorLogRecord* record) {
  auto* collector = static_cast<KortiLogCollector*>(context);
  if (collector == nullptr || record == nullptr) return;
  KortiLogCollector::State* s = collector->state_.get();
  if (s == nullptr || tSendingFor == s) return;
  // Made before the lock, so the lock is held only to link it.
  auto* copy = new (std::nothrow) QueuedRecord{*record, nullptr};
  bool wake = false;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(s->queueMutex);
    if (!s->accepting) {
      // Freed below.
    } else if (copy == nullptr || s->count >= KORTI_LOG_QUEUE_MAX) {
      if (!s->dropping) {
        s->dropping = true;
        s->dropStartPending = true;
        wake = true;
      }
      ++s->dropped;
    } else {
      if (s->tail != nullptr) {
        s->tail->next = copy;
      } else {
        s->head = copy;
      }
      s->tail = copy;
      ++s->count;
      copy = nullptr;
      if (s->dropping) {
        s->dropping = false;
        s->dropEndPending += s->dropped;
        s->dropped = 0;
      }
      wake = true;
    }
    fd = s->wakeFd;
  }
  delete copy;
  if (wake) Wake(fd);
}
