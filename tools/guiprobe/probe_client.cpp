/*
 * Serves the host's calls to the probe's ZCommClient object. The free functions in the
 * implementation table forward each call to the one bound ProbeClient in s_probe, which they use
 * without a null check, so Bind must run before the host can call. Each call first checks status_:
 * initial data is taken only while starting, updates and operation status only once initial data
 * is received or while running, and a refresh only while running. An accepted data call may be
 * held by Stall, then Take checks it, saves it and records what it carried, all under mutex_.
 * Every state change notifies changed_, so WaitFor, WaitIdle and a held Stall look again.
 */
#include "tools/guiprobe/probe_client.h"

#include "common/log.h"
#include "engine/objects/obj_codes.h"
#include "kor/src/kor_result.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/format/zbinary.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"

namespace {

// Module tag for every log line written here.
constexpr const char* kModule = "PROBE";

// The one instance the bound implementations reach.
ProbeClient* s_probe = nullptr;

// Counts one implementation call of the host while it runs.
class InFlight {
 public:
  // Enter on construction and Leave on destruction keep inFlight_ right on every return path,
  // early ones included, so WaitIdle sees each answer that is still running.
  InFlight() { s_probe->Enter(); }
  ~InFlight() { s_probe->Leave(); }
  // Not copyable, so one Enter can never be paired with two Leaves.
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// The answer to a call that comes in the wrong state: the not-running code is the call's own
// result and *status is 0. An accepted call returns 0 and puts its outcome in *status instead.
int32_t Refused(int32_t* status) {
  if (status != nullptr) *status = 0;
  return ZCOMM_ERR_NOT_RUNNING;
}

// A null binary gives null bytes; LengthOf then gives 0 for it.
const uint8_t* BytesOf(const KorBinary* binary) {
  return binary != nullptr ? binary->pBuffer : nullptr;
}
// An in-binary's bytes are its size (the received block itself).
size_t LengthOf(const KorBinary* binary) {
  // A null binary, or one with no buffer, counts as 0 bytes, so a size left on a buffer-less
  // binary never reaches OnInitial or OnUpdate.
  return binary != nullptr && binary->pBuffer != nullptr ? binary->size : 0;
}

// Always returns 0. OnEnd's result goes into *status, so an end outside a session reports
// ZCOMM_ERR_CLIENT there and not through Refused.
int32_t NoticeEnd(int8_t reason, int32_t* status) {
  const InFlight counted;
  const int32_t r = s_probe->OnEnd(reason);
  if (status != nullptr) *status = r;
  return 0;
}

int32_t InitialData(KorObject* object, const KorBinary* header, const KorBinary* data,
                    int32_t* status) {
  const InFlight counted;
  // Both argument checks return before s_probe is asked and leave *status untouched.
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (dynamic_cast<ZCommClient*>(object) == nullptr) {
    LOG_ERROR(kModule, "ZCommClient_SetInitialGuiData: instance=NULL");
    return KOR_ERR_WRONG_CLASS;
  }
  const int32_t r =
      s_probe->OnInitial(BytesOf(header), LengthOf(header), BytesOf(data), LengthOf(data));
  // Only the not-running answer becomes a refusal; any other result of OnInitial goes into *status
  // with a 0 return.
  if (r == ZCOMM_ERR_NOT_RUNNING) return Refused(status);
  if (status != nullptr) *status = r;
  return 0;
}

// The same shape as InitialData, without an object to check.
int32_t UpdateData(const KorBinary* header, const KorBinary* data, int32_t* status) {
  const InFlight counted;
  const int32_t r =
      s_probe->OnUpdate(BytesOf(header), LengthOf(header), BytesOf(data), LengthOf(data));
  if (r == ZCOMM_ERR_NOT_RUNNING) return Refused(status);
  if (status != nullptr) *status = r;
  return 0;
}

int32_t OperationStatus(uint8_t value, int32_t* status) {
  const InFlight counted;
  // OnOperationStatus returns non-zero only when it refuses, so any non-zero result is answered as
  // a refusal.
  if (s_probe->OnOperationStatus(value) != 0) return Refused(status);
  if (status != nullptr) *status = 0;
  return 0;
}

int32_t RefreshRect(int32_t* status) {
  const InFlight counted;
  // OnRefresh stores nothing; only its refusal matters here.
  if (s_probe->OnRefresh() != 0) return Refused(status);
  if (status != nullptr) *status = 0;
  return 0;
}

// Built once at static initialization by an immediately invoked lambda, so Bind can pass the
// table's address for the whole run.
const ZCommClientImplementation kImplementation = [] {
  ZCommClientImplementation table;
  table.NoticeEndRemoteAccess = NoticeEnd;
  table.SetInitialGuiData = InitialData;
  table.SetUpdateGuiObjectData = UpdateData;
  table.SetOperationStatus = OperationStatus;
  table.AddRefreshRect = RefreshRect;
  return table;
}();

// What one update batch holds, read from its packets.
struct BatchFacts {
  bool objectsAllDone = false;  // the last packet of a 0x2000 making
  bool imagesAllDone = false;   // the last packet of a 0x100E making
  bool cycleStart = false;      // a 0x2001 or 0x100F making begins here
  bool button = false;          // a 0x2001 packet carries a button object
  // Tells "no packet base was read" apart from a real screen id of 0.
  bool screenSeen = false;
  uint16_t screen = 0;
};

// Called for each object element; it sets the bool behind context when the element is a button
// part and ignores the element's result.
int32_t FindButton(const ZCommObjectElement& element, int32_t /*result*/, void* context) {
  if (element.type == TYPE_BUTTON_PART) *static_cast<bool*>(context) = true;
  return 0;
}

// Called for each packet of one update batch. A header that cannot be read is skipped by returning
// 0, and the remaining packets are still read.
int32_t ReadPacket(const ZCommPacketView& view, uint32_t /*index*/, void* context) {
  auto* facts = static_cast<BatchFacts*>(context);
  ZCommCommonHeaderT h;
  if (ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &h, nullptr) != 0) return 0;
  // A packet is last when sendOrder equals a non-zero total: with total 3, sendOrder 3 is last,
  // and a total of 0 never counts as last.
  const bool last = h.total != 0 && h.sendOrder == h.total;
  if (h.kind == ZCOMM_DATA_GUI_OBJECT_ALL && last) facts->objectsAllDone = true;
  if (h.kind == ZCOMM_DATA_DYNAMIC_IMAGE_ALL && last) facts->imagesAllDone = true;
  // sendOrder 1 marks the first packet of an update making. The flag is per batch, so a batch in
  // which two makings begin adds one cycle.
  if ((h.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE || h.kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE) &&
      h.sendOrder == 1) {
    facts->cycleStart = true;
  }
  // Full and update object packets both carry a base. A later packet in the same batch overwrites
  // the screen id of an earlier one.
  if (h.kind == ZCOMM_DATA_GUI_OBJECT_ALL || h.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE) {
    ZCommPacketBase base;
    ZBinaryCursor cursor = ZBinaryReadCursor(view.data, view.dataSize);
    // A base that fails to read leaves screenSeen and screen as they were.
    if (ZBinaryPacketBase(ZBINARY_READ, &base, &cursor) == 0) {
      facts->screenSeen = true;
      facts->screen = base.screenId;
    }
    // Once a button is found in this batch, no further packets are scanned for one. The packet
    // base read here is thrown away.
    if (h.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE && !facts->button) {
      ZCommPacketBase ignored;
      ZCommReadObjectPacket(view.data, view.dataSize, h.count, &ignored, &FindButton,
                            &facts->button);
    }
  }
  return 0;
}

}  // namespace

// The stream checker reads object records through the binary object record hooks.
ProbeClient::ProbeClient() : checker_(&ZBinaryObjectRecordHooks()) {}

// Unbind does nothing unless this is the bound instance. Only after it is the capture file closed.
ProbeClient::~ProbeClient() {
  Unbind();
  CloseCapture();
}

// The stall settings and stop pointer are stored under the lock that Stall reads them under.
// s_probe is set before the table is bound, so the instance is in place once the host can call.
void ProbeClient::Bind(const std::string& name, const ProbeStall& stall,
                       const std::atomic<bool>* stop) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
    stall_ = stall;
    stop_ = stop;
  }
  s_probe = this;
  ZCommClientBindImplementation(&kImplementation);
}

void ProbeClient::Unbind() {
  // Another instance's Unbind leaves the binding alone. The table is unbound before s_probe is
  // cleared.
  if (s_probe != this) return;
  ZCommClientBindImplementation(nullptr);
  s_probe = nullptr;
}

bool ProbeClient::OpenCapture(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // True only when the writer's Open returns 0.
  return capture_.Open(path.c_str()) == 0;
}

void ProbeClient::CloseCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  capture_.Close();
}

void ProbeClient::StepsDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lets a runningOnly stall hold update calls from now on.
  stepsDone_ = true;
}

void ProbeClient::SetStatus(ProbeStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
  // The notify lets WaitFor look again and ends a hold once the status becomes PROBE_NONE or
  // PROBE_ENDING.
  changed_.notify_all();
}

ProbeStatus ProbeClient::Status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void ProbeClient::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++inFlight_;
}

void ProbeClient::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The notify lets WaitIdle see the count reach 0.
  --inFlight_;
  changed_.notify_all();
}

void ProbeClient::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns when no call is in flight or the limit passes; the caller is not told which.
  changed_.wait_for(lock, limit, [this] { return inFlight_ == 0; });
}

void ProbeClient::Wake() {
  // Wakes every wait so it rechecks its stop flag.
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

// Takes no lock itself. Entries are appended in Take's order, and the first whose arrival is at or
// after 'after' wins, so the bound is inclusive: arrivals t1, t2, t3 with after == t2 give t2.
// 'at' must not be null.
bool ProbeClient::ButtonUpdateAfter(ProbeClock::time_point after, ProbeClock::time_point* at,
                                    size_t* bytes) const {
  for (const ButtonUpdate& update : buttonUpdates_) {
    if (update.arrival >= after) {
      *at = update.arrival;
      if (bytes != nullptr) *bytes = update.bytes;
      return true;
    }
  }
  return false;
}

size_t ProbeClient::ButtonUpdatesSince(ProbeClock::time_point after) const {
  size_t count = 0;
  // The same inclusive bound as ButtonUpdateAfter: with after == t2 of t1, t2, t3 this gives 2.
  for (const ButtonUpdate& update : buttonUpdates_) count += update.arrival >= after ? 1 : 0;
  return count;
}

ProbeClient::Figures ProbeClient::figures() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy made under the lock.
  return figures_;
}

void ProbeClient::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Repeated calls do nothing, so the checker is finished once.
  if (finished_) return;
  finished_ = true;
  checker_.Finish();
}

// Copies stall_ under the lock. ms 0 holds nothing, and each phase has its own switch. runningOnly
// is checked only for the update phase.
void ProbeClient::Stall(bool initialPhase) {
  std::unique_lock<std::mutex> lock(mutex_);
  const ProbeStall stall = stall_;
  if (stall.ms == 0 || (initialPhase ? !stall.initial : !stall.update)) return;
  // Held only once the probe's steps are through: a hold that began while they ran would
  // let the host drop the probe before it got there, however slowly it ran.
  if (!initialPhase && stall.runningOnly && (status_ != PROBE_RUNNING || !stepsDone_)) return;
  // held_ counts both phases together: with calls 2, the first two calls that qualify are held and
  // later ones are answered at once. A call counts even if its hold ends early.
  if (stall.calls != 0 && held_ >= stall.calls) return;
  ++held_;
  LOG_INFO(kModule, "guiprobe: holding the host's %s call for %u ms",
           initialPhase ? "SetInitialGuiData" : "SetUpdateGuiObjectData", stall.ms);
  // The predicate reads the stop pointer that was set when the hold began. wait_for releases
  // mutex_ while waiting, so other calls and SetStatus can run during a hold.
  const std::atomic<bool>* stop = stop_;
  // A stop request or the end of the session answers what is held.
  changed_.wait_for(lock, std::chrono::milliseconds(stall.ms), [this, stop] {
    return (stop != nullptr && stop->load()) || status_ == PROBE_NONE || status_ == PROBE_ENDING;
  });
}

// Runs with mutex_ held by the caller. Record numbers start at 1, and batch.client points into
// name_. The breaks this batch caused are the checker's count after Feed minus the count before
// it.
void ProbeClient::Take(uint8_t carrier, const uint8_t* header, size_t headerSize,
                       const uint8_t* data, size_t dataSize, ProbeClock::time_point arrival) {
  ZCommStreamBatch batch;
  batch.record = ++record_;
  batch.carrier = carrier;
  batch.client = name_.c_str();
  batch.header = header;
  batch.headerSize = headerSize;
  batch.data = data;
  batch.dataSize = dataSize;
  const size_t before = checker_.BreaksSeen();
  checker_.Feed(batch);
  if (checker_.BreaksSeen() != before) {
    LOG_ERROR(kModule, "guiprobe: batch %llu broke %llu rule(s)",
              static_cast<unsigned long long>(batch.record),
              static_cast<unsigned long long>(checker_.BreaksSeen() - before));
  }
  // A batch that cannot be saved is only logged; it is still counted below.
  if (capture_.IsOpen() &&
      capture_.WriteBatch(carrier, name_, 0, header, headerSize, data, dataSize) != 0) {
    LOG_ERROR(kModule, "guiprobe: batch %llu not saved",
              static_cast<unsigned long long>(batch.record));
  }
  // Initial batches are only counted and scanned for an initial-end packet. initialEnd_ is never
  // cleared, and none of the update bookkeeping runs for them.
  if (carrier == ZCOMM_CARRIER_INITIAL) {
    ++figures_.initialBatches;
    figures_.initialBytes += headerSize + dataSize;
    ZCommSplitBatch(
        carrier, header, headerSize, data, dataSize,
        [](const ZCommPacketView& view, uint32_t, void* context) -> int32_t {
          ZCommCommonHeaderT h;
          if (ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &h, nullptr) == 0 &&
              h.kind == ZCOMM_DATA_INITIAL_END) {
            *static_cast<bool*>(context) = true;
          }
          return 0;
        },
        &initialEnd_);
    return;
  }
  ++figures_.updateBatches;
  // Kept both in figures_ and in updateBatches_, which UpdateBatches reads.
  ++updateBatches_;
  figures_.updateBytes += headerSize + dataSize;
  BatchFacts facts;
  ZCommSplitBatch(carrier, header, headerSize, data, dataSize, &ReadPacket, &facts);
  // The completion flags are only ever set here, never cleared.
  if (facts.objectsAllDone) currentObjects_ = true;
  if (facts.imagesAllDone) currentImages_ = true;
  if (facts.screenSeen) screen_ = facts.screen;
  // A cycle counts the whole batch's bytes, both blobs, and not just the packets of the making.
  if (facts.cycleStart) {
    ++figures_.cycles;
    figures_.cycleBytes += headerSize + dataSize;
  }
  // arrival is the time the host's call came in, taken before any hold, so for a held call it is
  // earlier than the time the batch is taken.
  if (facts.button) buttonUpdates_.push_back({arrival, headerSize + dataSize});
}

int32_t ProbeClient::OnInitial(const uint8_t* header, size_t headerSize, const uint8_t* data,
                               size_t dataSize) {
  // Taken before the status check and the hold, so ButtonUpdateAfter compares the host's send
  // times.
  const ProbeClock::time_point arrival = ProbeClock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is released before Stall, which takes it itself. The status is not checked again
    // after the hold, so a call accepted before the session ended is still taken.
    if (status_ != PROBE_STARTING) {
      ++figures_.refused;
      return ZCOMM_ERR_NOT_RUNNING;
    }
  }
  Stall(true);
  std::lock_guard<std::mutex> lock(mutex_);
  Take(ZCOMM_CARRIER_INITIAL, header, headerSize, data, dataSize, arrival);
  // Lets WaitFor predicates such as InitialEndSeen or CurrentGuiComplete look again.
  changed_.notify_all();
  return 0;
}

int32_t ProbeClient::OnUpdate(const uint8_t* header, size_t headerSize, const uint8_t* data,
                              size_t dataSize) {
  const ProbeClock::time_point arrival = ProbeClock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Updates are accepted once the initial data is in and while running; each refusal is counted.
    if (status_ != PROBE_INIT_RECEIVED && status_ != PROBE_RUNNING) {
      ++figures_.refused;
      return ZCOMM_ERR_NOT_RUNNING;
    }
  }
  Stall(false);
  std::lock_guard<std::mutex> lock(mutex_);
  Take(ZCOMM_CARRIER_UPDATE, header, headerSize, data, dataSize, arrival);
  changed_.notify_all();
  return 0;
}

int32_t ProbeClient::OnOperationStatus(uint8_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_ != PROBE_INIT_RECEIVED && status_ != PROBE_RUNNING) {
    ++figures_.refused;
    return ZCOMM_ERR_NOT_RUNNING;
  }
  // Stored as received; -1, the starting value, means none came yet.
  operation_ = status;
  changed_.notify_all();
  return 0;
}

int32_t ProbeClient::OnEnd(int8_t reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Outside a session there is nothing to end (guiclient answers -18 there).
  if (status_ == PROBE_NONE) return ZCOMM_ERR_CLIENT;
  // Any state but PROBE_NONE is accepted. A repeat while ending overwrites the reason, and an end
  // is never counted as refused.
  endReason_ = reason;
  status_ = PROBE_ENDING;
  changed_.notify_all();
  return 0;
}

int32_t ProbeClient::OnRefresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Accepted only while running; an accepted refresh changes no state.
  if (status_ != PROBE_RUNNING) {
    ++figures_.refused;
    return ZCOMM_ERR_NOT_RUNNING;
  }
  return 0;
}
