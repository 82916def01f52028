// The send threads (zthread_threads.h).
#include "remote/server/zthread_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_list.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_callback.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zconn_clnt.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_send.h"

namespace {

constexpr const char* kModule = "ZCOMM";
// The update thread's wait; a quiet wait runs the liveness sweep.
constexpr uint32_t kSendWaitMs = 3000;
// The initial thread looks at the end flag this often even without a wake-up.
constexpr uint32_t kInitialWaitMs = 1000;

ZThreadClientCalls RealCalls() {
  ZThreadClientCalls calls;
  calls.setInitialGuiData = [](KorObject* proxy, const KorBinary* header, const KorBinary* data,
                               int32_t* status) {
    return ZCommClient_SetInitialGuiData_Call(proxy, header, data, status);
  };
  calls.setUpdateGuiObjectData = [](KorObject* proxy, const KorBinary* header,
                                    const KorBinary* data, int32_t* status) {
    return ZCommClient_SetUpdateGuiObjectData_Call(proxy, header, data, status);
  };
  calls.setOperationStatus = [](KorObject* proxy, uint8_t value, int32_t* status) {
    return ZCommClient_SetOperationStatus_Call(proxy, value, status);
  };
  calls.noticeEndRemoteAccess = [](KorObject* proxy, int8_t reason, int32_t* status) {
    return ZCommClient_NoticeEndRemoteAccess_Call(proxy, reason, status);
  };
  // One attempt: a failed delivery drops the client, and a repeat would hold every other
  // client's changes for another response time-out.
  calls.prepare = [](KorObject* proxy) { (void)ZCommPinConnection(proxy, ZCommAttempts::kOne); };
  calls.cut = ZCommCutConnection;
  return calls;
}

ZThreadClientCalls s_calls = RealCalls();

KorBinary BlobOf(const uint8_t* bytes, uint32_t size) {
  KorBinary binary;
  binary.pBuffer = const_cast<uint8_t*>(bytes);  // an in-value: read only
  binary.size = size;
  binary.length = size;
  return binary;
}

// What a failed call means: -3 for the call, else the client's status (0: none).
int32_t ErrorOf(int32_t result, int32_t status) {
  return result != 0 ? ZCOMM_ERR_REMOTE_CALL : status;
}

std::atomic<bool> s_end{false};

// The delivery tap and the name it answers to; the mutex is held around its calls.
std::mutex s_tapMutex;
ZThreadDeliverySink* s_tap = nullptr;
std::string s_tapName;

// The stop tells every client once, within this budget: a client that does not answer
// must not hold the program's exit. Clients left when it is spent are skipped, by name.
constexpr uint32_t kStopBudgetMs = 2000;
std::atomic<uint32_t> s_stopBudgetMs{kStopBudgetMs};
std::atomic<uint64_t> s_stopDeadlineMs{0};

// The calls in flight (one a thread at most) and whether the stop has cut them; once it
// has, every later call fails at once.
std::mutex s_flightMutex;
std::vector<std::pair<KorObject*, const char*>> s_inFlight;  // proxy, client name
bool s_cutAll = false;

bool CallsCut() {
  std::lock_guard<std::mutex> lock(s_flightMutex);
  return s_cutAll;
}

// Runs one client call where the stop can cut it.
template <typename Call>
int32_t Guarded(KorObject* proxy, const char* name, Call&& call) {
  {
    std::lock_guard<std::mutex> lock(s_flightMutex);
    if (s_cutAll) return KOR_ERR_CONNECT;
    if (s_calls.prepare != nullptr) s_calls.prepare(proxy);
    s_inFlight.emplace_back(proxy, name);
  }
  const int32_t r = call();
  std::lock_guard<std::mutex> lock(s_flightMutex);
  s_inFlight.erase(std::find(s_inFlight.begin(), s_inFlight.end(), std::make_pair(proxy, name)));
  return r;
}

void CutCallsInFlight() {
  std::lock_guard<std::mutex> lock(s_flightMutex);
  s_cutAll = true;
  for (const auto& [proxy, name] : s_inFlight) {
    LOG_ERROR(kModule, "ZThreadFinalize: %s did not answer in time; its call is cut", name);
    if (s_calls.cut != nullptr) s_calls.cut(proxy);
  }
}

// Whether there is time left for one more end notice; logs the client skipped.
bool TimeToTell(const char* name) {
  if (!CallsCut() && KorTickCountMs() < s_stopDeadlineMs.load()) return true;
  LOG_ERROR(kModule, "ZThreadFinalize: no time left to tell %s that its access ended", name);
  return false;
}

bool EndRequested() { return s_end.load(); }

// Every end notice is logged: who was told, why, and what the call answered.
void LogEndNotice(const char* name, int32_t reason, int32_t result, int32_t status) {
  LOG_INFO(kModule, "NoticeEndRemoteAccess(%d) to %s: result %d, status %d", reason, name, result,
           status);
}

// ---- the initial send thread ---------------------------------------------------

// One waiting client's proxy: the first failure is reported; the batch then left is
// still sent once, unchecked, as the batcher does.
class InitialSink : public ZThreadDeliverySink {
 public:
  InitialSink(KorObject* proxy, const char* name) : proxy_(proxy), name_(name) {}
  int32_t Deliver(const ZThreadDelivery& delivery) override {
    const KorBinary header = BlobOf(delivery.batch->headerBlob(), delivery.batch->headerSize());
    const KorBinary data = BlobOf(delivery.batch->dataBlob(), delivery.batch->dataSize());
    int32_t status = 0;
    const int32_t r = Guarded(
        proxy_, name_, [&] { return s_calls.setInitialGuiData(proxy_, &header, &data, &status); });
    const int32_t error = ErrorOf(r, status);
    if (error == 0) ZConnClntNoteDelivery(name_);
    if (error != 0 && !failed_) {
      failed_ = true;
      if (r != 0) {
        LOG_ERROR(kModule,
                  "_ZThreadSendInitialGUI: sendInitGUIListInfo.commonInfo.name=%s, korErrRet=%d, "
                  "errInput=%d",
                  name_, r, status);
      }
      ZCommPostErrorCallback(error, name_);
    }
    return error;
  }

 private:
  KorObject* proxy_;
  const char* name_;
  bool failed_ = false;
};

void InitialEnd() {
  ZConnClntCommonInfo info;
  while (ZConnClntPopInitGuiList(&info) == 0) {
    int32_t status = 0;
    if (TimeToTell(info.name)) {
      const int32_t r = Guarded(info.proxy, info.name, [&] {
        return s_calls.noticeEndRemoteAccess(info.proxy, ZCOMM_END_REASON_INIT_ABORTED, &status);
      });
      LogEndNotice(info.name, ZCOMM_END_REASON_INIT_ABORTED, r, status);
    }
    ZConnClntReleaseProxy(info.proxy);
    info = ZConnClntCommonInfo{};
  }
  const int32_t r = ZConnClntDeleteAllInitGUIList();
  if (r != 0) {
    LOG_ERROR(kModule, "_ZThreadSendInitialGUI_EndProc: ZConnClntDeleteAllInitGUIList()=%d", r);
  }
}

// A test facility: while held, the initial send thread starts no next client.
std::atomic<bool> s_holdInitial{false};
std::atomic<bool> s_initialBusy{false};

int32_t SendInitialGui(void*) {
  ZThreadInitialBatcher batcher;
  if (!batcher.Ready()) {
    LOG_ERROR(kModule, "_ZThreadSendInitialGUI: no batch buffers");
  }
  for (;;) {
    const int32_t woken = ZThreadWaitInitialWake(kInitialWaitMs);
    if (woken != 0 && woken != KOR_ERR_TIMEOUT) KorThreadSleepM(kInitialWaitMs);
    // Serve every waiting client, the first one first; it stays listed while served.
    ZConnClntCommonInfo info;
    s_initialBusy.store(true);
    while (!EndRequested() && !s_holdInitial.load() && batcher.Ready() &&
           ZConnClntPeekInitGuiList(&info) == 0) {
      InitialSink sink(info.proxy, info.name);
      batcher.Send(ZMakeDataGetInitialData(), info.name, sink, EndRequested);
      if (EndRequested()) break;
      ZConnClntDropInitGuiList();
    }
    s_initialBusy.store(false);
    if (EndRequested()) {
      InitialEnd();
      return 0;
    }
  }
}

// ---- the update send thread ----------------------------------------------------

// What a batch for one client holds of a current GUI's object packets: any (the client
// then has the whole GUI or the rest of it before the next changes), and the last one
// (sendOrder = total: the making is complete).
struct CurrentGuiPart {
  bool objects = false;
  bool last = false;
};

CurrentGuiPart CurrentGuiOf(const ZCommBatchWriter& batch) {
  CurrentGuiPart part;
  ZCommSplitBatch(
      batch.carrier(), batch.headerBlob(), batch.headerSize(), batch.dataBlob(), batch.dataSize(),
      [](const ZCommPacketView& view, uint32_t, void* context) -> int32_t {
        ZCommCommonHeaderT header;
        uint32_t reserved = 0;
        if (ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &header, &reserved) == 0 &&
            header.kind == ZCOMM_DATA_GUI_OBJECT_ALL) {
          auto* found = static_cast<CurrentGuiPart*>(context);
          found->objects = true;
          if (header.sendOrder == header.total) found->last = true;
        }
        return 0;
      },
      &part);
  return part;
}

// Delivers to the client proxies of the thread's own list copies.
class ClientSink : public ZThreadDeliverySink {
 public:
  ClientSink() : remote_(KorListCreate()), end_(KorListCreate()) {}
  ~ClientSink() override {
    for (KorList* list : {remote_, end_}) {
      if (list == nullptr) continue;
      ZConnClntFreeClientList(list);
      KorListDestroy(list);
    }
  }
  ClientSink(const ClientSink&) = delete;
  ClientSink& operator=(const ClientSink&) = delete;

  bool Ready() const { return remote_ != nullptr && end_ != nullptr; }

  void OnControl(const ZThreadSendData& request) override {
    std::lock_guard<std::mutex> lock(s_tapMutex);
    if (s_tap != nullptr) s_tap->OnControl(request);
  }

  int32_t Deliver(const ZThreadDelivery& d) override {
    {
      std::lock_guard<std::mutex> lock(s_tapMutex);
      if (s_tap != nullptr &&
          (d.target == ZTHREAD_TARGET_ALL || (d.name != nullptr && s_tapName == d.name))) {
        s_tap->Deliver(d);
      }
    }
    // Commands 1 and 2 carry their value once, whatever number of clients get it.
    uint32_t value = 0;
    if (d.command != ZTHREAD_SEND_GUI_DATA) {
      if (d.payload == nullptr) return ZCOMM_ERR_ARGUMENT;
      std::memcpy(&value, d.payload, sizeof(value));
    }
    if (d.command == ZTHREAD_SEND_END_REMOTE_ACCESS) return DeliverEnd(d, value);
    if (ZConnClntCopyRemoteList(remote_) != 0) return ZCOMM_ERR_FAILURE;
    Prune();
    const int32_t count = KorListCount(remote_);
    for (int32_t i = 0; i < count; ++i) {
      auto* client = static_cast<ZConnClntRemoteInfo*>(KorListGet(remote_, i));
      if (client == nullptr || client->commonInfo.proxy == nullptr) continue;
      const Entry entry{client->commonInfo.name, client->serial};
      // GUI data by name is a current GUI. The first one after the client entered (the
      // whole GUI, the largest delivery, once) is left out of its pace; any asked for
      // again counts like the changes, or asking could hold the others without end.
      bool paced = true;
      if (d.target == ZTHREAD_TARGET_CLIENT) {
        if (std::strcmp(client->commonInfo.name, d.name) != 0) continue;
        if (d.command == ZTHREAD_SEND_GUI_DATA) {
          const CurrentGuiPart part = CurrentGuiOf(*d.batch);
          if (part.objects) ready_.insert(entry);
          paced = served_.count(entry) != 0;
          if (part.last) served_.insert(entry);
        }
      } else if (d.command == ZTHREAD_SEND_GUI_DATA && ready_.count(entry) == 0) {
        continue;  // its current GUI is still on the way: these changes are in it
      }
      Send(d, value, client->commonInfo.proxy, client->commonInfo.name, paced ? &entry : nullptr,
           i);
      if (d.target == ZTHREAD_TARGET_CLIENT) break;
    }
    return 0;
  }

  // Every client the packet was for leaves remote access, as after a failed call: a
  // mirror that missed it would stay stale without a word.
  void Undeliverable(const ZThreadDelivery& d, uint32_t dataSize) override {
    if (ZConnClntCopyRemoteList(remote_) != 0) return;
    std::vector<std::string> names;
    for (int32_t i = 0; i < KorListCount(remote_); ++i) {
      auto* client = static_cast<ZConnClntRemoteInfo*>(KorListGet(remote_, i));
      if (client == nullptr) continue;
      if (d.target == ZTHREAD_TARGET_CLIENT && std::strcmp(client->commonInfo.name, d.name) != 0) {
        continue;
      }
      names.emplace_back(client->commonInfo.name);
    }
    for (const std::string& name : names) {
      LOG_ERROR(kModule,
                "_ZThreadSendToClient: %s dropped: a packet of %u data bytes fits no batch",
                name.c_str(), dataSize);
      ZConnClntDropRemoteAccess(name.c_str());
      ZCommPostErrorCallback(ZCOMM_ERR_NO_MEMORY, name.c_str());
    }
  }

  // Tells every client of the end list that its access ended (reason 0), once.
  void TellEndList() {
    KorList* copy = KorListCreate();
    if (copy != nullptr && ZConnClntCopyEndList(copy) == 0) {
      for (int32_t i = 0; i < KorListCount(copy); ++i) {
        auto* client = static_cast<ZConnClntInitGuiInfo*>(KorListGet(copy, i));
        if (client == nullptr || client->commonInfo.proxy == nullptr) continue;
        if (!TimeToTell(client->commonInfo.name)) continue;
        int32_t status = 0;
        KorObject* proxy = client->commonInfo.proxy;
        const int32_t r = Guarded(proxy, client->commonInfo.name, [&] {
          return s_calls.noticeEndRemoteAccess(proxy, ZCOMM_END_REASON_SERVER_STOPPED, &status);
        });
        LogEndNotice(client->commonInfo.name, ZCOMM_END_REASON_SERVER_STOPPED, r, status);
      }
    }
    if (copy != nullptr) {
      ZConnClntFreeClientList(copy);
      KorListDestroy(copy);
    }
    const int32_t r = ZConnClntDeleteAllEndList();
    if (r != 0) {
      LOG_ERROR(kModule, "_ZThreadSendRemoteAccess_EndProc: ZConnClntDeleteAllEndList()=%d", r);
    }
  }

 private:
  using Entry = std::pair<std::string, uint32_t>;

  int32_t DeliverEnd(const ZThreadDelivery& d, uint32_t value) {
    if (ZConnClntCopyEndList(end_) != 0) return ZCOMM_ERR_FAILURE;
    for (int32_t i = 0; i < KorListCount(end_); ++i) {
      auto* client = static_cast<ZConnClntInitGuiInfo*>(KorListGet(end_, i));
      if (client == nullptr || client->commonInfo.proxy == nullptr) continue;
      if (d.target == ZTHREAD_TARGET_CLIENT && std::strcmp(client->commonInfo.name, d.name) != 0) {
        continue;
      }
      Send(d, value, client->commonInfo.proxy, client->commonInfo.name, nullptr, -1);
      ZConnClntRemoveEndList(client->commonInfo.name);
      if (d.target == ZTHREAD_TARGET_CLIENT) break;
    }
    ZConnClntFreeClientList(end_);
    return 0;
  }

  // entry: the client in remote access whose pace the delivery counts in, at 'index' in
  // the remote-access copy (null: left out of it, an end notice or the first current GUI).
  void Send(const ZThreadDelivery& d, uint32_t value, KorObject* proxy, const char* name,
            const Entry* entry, int32_t index) {
    int32_t status = 0;
    int32_t r = 0;
    const uint64_t began = KorTickCountMs();
    if (d.command == ZTHREAD_SEND_GUI_DATA) {
      const KorBinary header = BlobOf(d.batch->headerBlob(), d.batch->headerSize());
      const KorBinary data = BlobOf(d.batch->dataBlob(), d.batch->dataSize());
      r = Guarded(proxy, name,
                  [&] { return s_calls.setUpdateGuiObjectData(proxy, &header, &data, &status); });
    } else if (d.command == ZTHREAD_SEND_OPERATION_STATUS) {
      r = Guarded(proxy, name, [&] {
        return s_calls.setOperationStatus(proxy, static_cast<uint8_t>(value), &status);
      });
    } else {
      r = Guarded(proxy, name, [&] {
        return s_calls.noticeEndRemoteAccess(proxy, static_cast<int8_t>(value), &status);
      });
      LogEndNotice(name, static_cast<int32_t>(value), r, status);
    }
    const int32_t error = ErrorOf(r, status);
    if (error == 0 && entry != nullptr && TooSlow(*entry, KorTickCountMs() - began, d, index)) {
      const ZThreadPace& pace = paces_.at(*entry);
      LOG_WARNING(kModule,
                  "_ZThreadSendToClient: %s dropped: %u of its last %u deliveries (its first "
                  "current GUI aside) took over %u ms (half the response time-out), each while "
                  "another client in remote access waited behind it",
                  name, pace.slowCount(), pace.noted(), pace.slowMs());
      paces_.erase(*entry);
      ZConnClntDropRemoteAccess(name);
      ZCommPostErrorCallback(ZCOMM_ERR_REMOTE_CALL, name);
      return;
    }
    if (error == 0) {
      // Taken in: the client is alive, however long its operator holds a press.
      if (d.command != ZTHREAD_SEND_END_REMOTE_ACCESS) ZConnClntNoteDelivery(name);
      return;
    }
    if (d.command != ZTHREAD_SEND_END_REMOTE_ACCESS) {
      LOG_WARNING(kModule, "_ZThreadSendToClient: command=%u to %s failed (%d): dropped", d.command,
                  name, error);
    }
    // The client is gone for the server (no end notice follows a failed call) before the
    // program hears of the failure.
    if (d.command != ZTHREAD_SEND_END_REMOTE_ACCESS) ZConnClntDropRemoteAccess(name);
    ZCommPostErrorCallback(error, name);
  }

  // Forgets the clients that left remote access (a return is a new entry).
  void Prune() {
    std::set<Entry> present;
    for (int32_t i = 0; i < KorListCount(remote_); ++i) {
      auto* client = static_cast<ZConnClntRemoteInfo*>(KorListGet(remote_, i));
      if (client != nullptr) present.insert({client->commonInfo.name, client->serial});
    }
    for (std::set<Entry>* entries : {&ready_, &served_}) {
      for (auto it = entries->begin(); it != entries->end();) {
        it = present.count(*it) == 0 ? entries->erase(it) : std::next(it);
      }
    }
    for (auto it = paces_.begin(); it != paces_.end();) {
      it = present.count(it->first) == 0 ? paces_.erase(it) : std::next(it);
    }
  }

  // Notes a delivery the client took in: true when it keeps the others waiting too long.
  bool TooSlow(const Entry& entry, uint64_t elapsedMs, const ZThreadDelivery& d, int32_t index) {
    auto it = paces_.find(entry);
    if (it == paces_.end()) {
      it = paces_.emplace(entry, ZThreadPace(KorConfigResponseTimeout())).first;
    }
    ZThreadPace& pace = it->second;
    return pace.Note(elapsedMs, pace.Slow(elapsedMs) && OthersWaited(d, entry.first, index));
  }

  // Whether another client in remote access waited behind the delivery to 'name' that
  // just ended, as this thread knows it now: a client after it in this round for all,
  // or one the request in hand or a queued request is for (data or a status, for all or
  // by its name). A client served before it, with nothing more on its way, did not wait;
  // nor does anyone wait for a lone client.
  bool OthersWaited(const ZThreadDelivery& d, const std::string& name, int32_t index) {
    std::vector<std::string> waiting, remote, ending;
    ZConnClntListNames(&waiting, &remote, &ending);
    std::set<std::string> others(remote.begin(), remote.end());
    others.erase(name);
    if (others.empty()) return false;
    if (d.target == ZTHREAD_TARGET_ALL) {
      for (int32_t j = index + 1; j < KorListCount(remote_); ++j) {
        auto* client = static_cast<ZConnClntRemoteInfo*>(KorListGet(remote_, j));
        if (client == nullptr || client->commonInfo.proxy == nullptr ||
            others.count(client->commonInfo.name) == 0) {
          continue;
        }
        // One not yet ready skips these changes (its current GUI, still on the way, has
        // them): the queue tells whether it waits.
        if (d.command != ZTHREAD_SEND_GUI_DATA ||
            ready_.count({client->commonInfo.name, client->serial}) != 0) {
          return true;
        }
      }
    }
    const auto waitsFor = [&others](const ZThreadSendData& request) {
      if (request.command != ZTHREAD_SEND_GUI_DATA &&
          request.command != ZTHREAD_SEND_OPERATION_STATUS) {
        return false;
      }
      return request.target == ZTHREAD_TARGET_ALL ||
             (request.target == ZTHREAD_TARGET_CLIENT && others.count(request.name) != 0);
    };
    return (d.next != nullptr && waitsFor(*d.next)) || ZThreadQueueHolds(waitsFor);
  }

  KorList* remote_;
  KorList* end_;
  std::set<Entry> ready_;
  std::set<Entry> served_;  // its first current GUI delivered whole
  std::map<Entry, ZThreadPace> paces_;
};

int32_t SendRemoteAccess(void*) {
  ClientSink sink;
  ZThreadUpdateBatcher batcher;
  if (!sink.Ready() || !batcher.Ready()) {
    LOG_ERROR(kModule, "_ZThreadSendRemoteAccess: no list copies or batch buffers");
  }
  int32_t result = 0;
  while (!EndRequested()) {
    const int32_t woken = ZThreadWaitSendData(kSendWaitMs);
    if (woken == KOR_ERR_TIMEOUT) {
      ZConnClntCheckAccessTime();
      continue;
    }
    if (EndRequested()) break;
    if (!sink.Ready() || !batcher.Ready()) {
      // Nothing can be sent: drop what comes so the queue does not grow for ever.
      ZThreadSendData* request = nullptr;
      while (ZThreadTakeSendData(&request) == 1) ZThreadFreeSendData(request);
      ZThreadMarkUpdateIdle();
      continue;
    }
    const int32_t drained = batcher.Drain(sink, EndRequested);
    ZThreadMarkUpdateIdle();
    if (drained < 0) {
      LOG_ERROR(kModule, "_ZThreadSendRemoteAccess: KorMutexLock()=ZCommFalse");
      result = ZCOMM_ERR_FAILURE;
      break;
    }
  }
  // Whatever ended the loop, the end-list clients are told and the list freed.
  sink.TellEndList();
  return result;
}

KorThread* s_initialThread = nullptr;
KorThread* s_updateThread = nullptr;

KorThread* StartThread(KorThreadFunction function, const char* what) {
  KorThread* thread = KorThreadCreate(function, nullptr);
  if (thread == nullptr || !KorThreadSetAutoDelete(thread, 0) || !KorThreadStart(thread, nullptr)) {
    LOG_ERROR(kModule, "ZThreadInitialize: %s=NULL", what);
    if (thread != nullptr) KorThreadDestroy(thread);
    return nullptr;
  }
  return thread;
}

void JoinThread(KorThread*& thread) {
  if (thread == nullptr) return;
  KorThreadJoin(thread);
  KorThreadDestroy(thread);
  thread = nullptr;
}

}  // namespace

bool ZThreadEndRequested() { return EndRequested(); }

void ZThreadHoldInitial(bool hold) {
  s_holdInitial.store(hold);
  if (!hold) ZThreadWakeInitialThread();
}

bool ZThreadInitialHeld() { return s_holdInitial.load(); }

bool ZThreadSendIdle() {
  {
    std::lock_guard<std::mutex> lock(s_flightMutex);
    if (!s_inFlight.empty()) return false;
  }
  if (s_initialBusy.load()) return false;
  if (!s_holdInitial.load() && ZConnClntWaitingCount() > 0) return false;
  return ZThreadSendQueueIdle();
}

void ZThreadSetDeliveryTap(ZThreadDeliverySink* tap, const char* name) {
  std::lock_guard<std::mutex> lock(s_tapMutex);
  s_tap = tap;
  s_tapName = tap != nullptr && name != nullptr ? name : "";
}

void ZThreadSetStopBudgetMs(uint32_t milliseconds) { s_stopBudgetMs.store(milliseconds); }

void ZThreadSetClientCalls(const ZThreadClientCalls* calls) {
  const ZThreadClientCalls real = RealCalls();
  const ZThreadClientCalls given = calls != nullptr ? *calls : real;
  s_calls.setInitialGuiData =
      given.setInitialGuiData != nullptr ? given.setInitialGuiData : real.setInitialGuiData;
  s_calls.setUpdateGuiObjectData = given.setUpdateGuiObjectData != nullptr
                                       ? given.setUpdateGuiObjectData
                                       : real.setUpdateGuiObjectData;
  s_calls.setOperationStatus =
      given.setOperationStatus != nullptr ? given.setOperationStatus : real.setOperationStatus;
  s_calls.noticeEndRemoteAccess = given.noticeEndRemoteAccess != nullptr
                                      ? given.noticeEndRemoteAccess
                                      : real.noticeEndRemoteAccess;
  s_calls.prepare = given.prepare;
  s_calls.cut = given.cut;
}

int32_t ZThreadInitialize() {
  if (s_initialThread != nullptr || s_updateThread != nullptr) {
    LOG_ERROR(kModule, "ZThreadInitialize: the send threads run already");
    return ZCOMM_ERR_FAILURE;
  }
  if (ZMakeDataGetInitialData() == nullptr) {
    LOG_ERROR(kModule, "ZThreadInitialize: ZMakeDataGetInitialData()=%d, s_pInitialDataList=%s", 0,
              "NULL");
    return ZCOMM_ERR_FAILURE;
  }
  if (ZThreadQueueInitialize() != 0) return ZCOMM_ERR_FAILURE;
  s_end.store(false);
  {
    std::lock_guard<std::mutex> lock(s_flightMutex);
    s_cutAll = false;
  }
  s_initialThread = StartThread(SendInitialGui, "s_pInitialThread");
  if (s_initialThread != nullptr) s_updateThread = StartThread(SendRemoteAccess, "s_pUpdateThread");
  if (s_updateThread == nullptr) {
    ZThreadFinalize();
    return ZCOMM_ERR_FAILURE;
  }
  return ZCOMM_OK;
}

int32_t ZThreadFinalize() {
  if (s_initialThread == nullptr && s_updateThread == nullptr) {
    ZThreadQueueFinalize();
    return ZCOMM_ERR_FAILURE;
  }
  s_stopDeadlineMs.store(KorTickCountMs() + s_stopBudgetMs.load());
  s_end.store(true);
  // A client call in progress is cut once the stop budget is spent.
  LOG_INFO(kModule, "ZThreadFinalize: the send threads end after the calls in progress");
  int32_t result = ZCOMM_OK;
  if (s_initialThread != nullptr && ZThreadWakeInitialThread() != 0) result = ZCOMM_ERR_FAILURE;
  if (s_updateThread != nullptr && ZThreadWakeUpdateThread() != 0) result = ZCOMM_ERR_FAILURE;
  // A client that never answers would hold the joins: once the budget is spent the
  // calls still in flight are cut.
  std::mutex joinMutex;
  std::condition_variable joinDone;
  bool joined = false;
  const auto budget = std::chrono::milliseconds(s_stopBudgetMs.load());
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(joinMutex);
    if (!joinDone.wait_for(lock, budget, [&] { return joined; })) CutCallsInFlight();
  });
  JoinThread(s_initialThread);
  JoinThread(s_updateThread);
  {
    std::lock_guard<std::mutex> lock(joinMutex);
    joined = true;
  }
  joinDone.notify_all();
  watchdog.join();
  ZThreadQueueFinalize();
  return result;
}
