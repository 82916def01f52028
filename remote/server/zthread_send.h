// The send queue and the batching of guihost's two send threads.
//
// The data maker and the client management queue send requests; the update send thread
// takes them out and batches the GUI data packets of one client into one remote call;
// the initial send thread batches the initial data for each waiting client. The
// batching is kept apart from the threads and from the remote calls: a batcher hands
// what is to be sent to a delivery sink, which the server's threads implement with the
// client proxies and the capture writer with a file.
//
// Lock order: GUI resource mutex, then the make-data mutex, then the send-queue mutex.
// The send-queue mutex is held only to add or take out requests, never during a delivery.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "kor/src/util/kor_list.h"
#include "remote/format/zcomm_batch.h"

// Commands of a send request.
enum : uint32_t {
  ZTHREAD_SEND_GUI_DATA = 0,           // payload: one packet, a ZCommBinaryBlock
  ZTHREAD_SEND_OPERATION_STATUS = 1,   // payload: a heap u32, the new operation status
  ZTHREAD_SEND_END_REMOTE_ACCESS = 2,  // payload: a heap u32, the reason
  ZTHREAD_SEND_END_OF_CYCLE = 4,       // no payload: the data maker finished one round
};

// Targets of a send request.
enum : uint16_t {
  ZTHREAD_TARGET_CLIENT = 1,  // the named client
  ZTHREAD_TARGET_ALL = 5,     // every client in remote access
};

constexpr size_t ZTHREAD_NAME_SIZE = 256;

// The queue stops taking change cycles' data above this many bytes of GUI data queued
// (packets' header and data bytes), and takes them again below half of it; so for
// current GUIs.
constexpr uint64_t ZTHREAD_GUI_DATA_CAP = 16u * 1024 * 1024;

using ZThreadFreeFunction = void (*)(void* payload);

// One send request. Copied into the queue by value; from a 0 result of the queueing
// call on, the queue owns the payload and frees it with freeFunction once handled.
struct ZThreadSendData {
  uint32_t command = ZTHREAD_SEND_END_OF_CYCLE;
  uint16_t target = ZTHREAD_TARGET_ALL;
  char name[ZTHREAD_NAME_SIZE] = {};  // NUL-terminated; empty for ZTHREAD_TARGET_ALL
  void* pData = nullptr;
  ZThreadFreeFunction freeFunction = nullptr;  // null: the payload needs no freeing
};

// ---- The queue (process-wide, one per server run). ----

// Creates the queue, its mutex and its semaphore (count 0). 0; -1 when one cannot be
// made (logged, nothing left); -10 when they exist already.
int32_t ZThreadQueueInitialize();
// Frees every request still queued (payload through its free function, then the
// record) and destroys the queue, mutex and semaphore. Nothing to do when not made.
void ZThreadQueueFinalize();

// A new request record on the heap (defaults as above), for ZThreadSetSendDataList.
// Null when memory runs out.
ZThreadSendData* ZThreadNewSendData();
// Frees the request's payload with its free function (once: the payload is cleared),
// then the record. Null does nothing.
void ZThreadFreeSendData(ZThreadSendData* request);

// Appends a copy of the request and raises the semaphore once. 0; -4 for none; -5
// when no record could be made; -1 when the lock, the list or the semaphore fails.
// Only on 0 does the payload belong to the queue.
int32_t ZThreadSetSendData(const ZThreadSendData* request);
// Moves every record of the list (ZThreadNewSendData records), in order, into the
// queue under one lock and raises the semaphore once; on 0 the list is left empty and
// stays the caller's. -4 for a missing or empty list or a null record; -1 when the
// lock, the list or the semaphore fails: then the list keeps every record.
int32_t ZThreadSetSendDataList(KorList* requests);

// Takes the first request out of the queue: 1 with *request set (the caller frees it
// with ZThreadFreeSendData), 0 when the queue is empty, -1 when the lock fails (logged).
// 2 when a request was taken but the unlock failed (logged): the caller handles it and
// then ends, as the queue can no longer be trusted.
int32_t ZThreadTakeSendData(ZThreadSendData** request);
// Raises the semaphore once without a request (the stop wakes the update thread). 0, or
// -1 (logged) without a queue or when the raise fails.
int32_t ZThreadWakeUpdateThread();
// Waits on the semaphore for at most the time: the units left after taking one (>= 0),
// -14 on time-out, -1 / -7 as KorSemaphoreWaitTimed.
int32_t ZThreadWaitSendData(uint32_t milliseconds);

// Whether a queued request matches, asked under the queue mutex (the predicate takes no
// lock). False without a queue.
bool ZThreadQueueHolds(const std::function<bool(const ZThreadSendData&)>& match);
// Bytes of GUI data (command 0 packets' header and data) in the queue now.
uint64_t ZThreadQueuedGuiDataBytes();
// The update thread says it has delivered everything it took out.
void ZThreadMarkUpdateIdle();
// True when the queue is empty and the update thread holds nothing it took from it.
bool ZThreadSendQueueIdle();

// What a change cycle should make, given the GUI data queued.
enum class ZThreadCycleVerdict : uint8_t {
  kMake,     // make the changes as usual
  kHold,     // over the cap: make nothing
  kMakeAll,  // first cycle after a hold: make every object and dynamic entry
};

// The cap's state, owned by whoever runs the makings: over the cap it holds change
// cycles back, and refuses current GUIs, until the queue drained below half the cap.
// Entering and leaving the held state is logged once each, leaving with the number of
// cycles held back; so is a run of refused current GUIs.
class ZThreadGuiDataCap {
 public:
  explicit ZThreadGuiDataCap(uint64_t cap = ZTHREAD_GUI_DATA_CAP) : cap_(cap) {}
  // Asked once per change cycle with the bytes queued.
  ZThreadCycleVerdict Ask(uint64_t queuedBytes);
  ZThreadCycleVerdict Ask() { return Ask(ZThreadQueuedGuiDataBytes()); }
  // Asked before each current GUI (for the named client) with the bytes queued: false
  // over the cap, and after a refusal until they are below half of it. Whoever may ask
  // for a current GUI, and however often, cannot grow the queue past the cap and one
  // making.
  bool AdmitsCurrentGui(uint64_t queuedBytes, const char* name);
  bool AdmitsCurrentGui(const char* name) {
    return AdmitsCurrentGui(ZThreadQueuedGuiDataBytes(), name);
  }
  bool holding() const { return holding_; }
  uint32_t heldCycles() const { return held_; }

 private:
  uint64_t cap_ = ZTHREAD_GUI_DATA_CAP;
  bool holding_ = false;
  uint32_t held_ = 0;
  uint32_t refusedCurrent_ = 0;  // current GUIs refused since the last one made
};

// ---- A client's pace. ----

// The update send thread calls the clients one after another, so the time one client
// takes over a delivery is time the others wait, when another client waits at all. A
// delivery counts as slow when it took more than half the response time-out and another
// client in remote access waited behind it; a client with ZTHREAD_SLOW_LIMIT slow ones
// among its last ZTHREAD_PACE_WINDOW deliveries is dropped as if its call had failed. A
// client that keeps nobody waiting is served at its own pace.
constexpr uint32_t ZTHREAD_PACE_WINDOW = 8;
constexpr uint32_t ZTHREAD_SLOW_LIMIT = 3;

// One client's recent deliveries.
class ZThreadPace {
 public:
  // The middleware's "ResponseTimeout" in ms; without a limit (below 1) none is slow.
  explicit ZThreadPace(int32_t responseTimeoutMs)
      : slowMs_(responseTimeoutMs > 0 ? static_cast<uint32_t>(responseTimeoutMs) / 2 : 0) {}
  // Whether a delivery that took elapsedMs took too long for the others.
  bool Slow(uint64_t elapsedMs) const { return slowMs_ != 0 && elapsedMs > slowMs_; }
  // One delivery the client took in after elapsedMs, othersWaited when another client
  // waited behind it: true when it is now one slow delivery too many.
  bool Note(uint64_t elapsedMs, bool othersWaited);
  // A delivery longer than this is slow; 0: none is.
  uint32_t slowMs() const { return slowMs_; }
  // Slow deliveries among the last ZTHREAD_PACE_WINDOW.
  uint32_t slowCount() const;
  // Deliveries noted, at most ZTHREAD_PACE_WINDOW: the ones slowCount looks at.
  uint32_t noted() const { return noted_; }

 private:
  uint32_t slowMs_;
  uint32_t history_ = 0;  // bit 0 the last delivery, 1 when it was slow
  uint32_t noted_ = 0;
};

// ---- Delivery. ----

// What a batcher hands on: a batch of GUI data packets (command 0) or one request of
// command 1 or 2, with the request's target and name.
struct ZThreadDelivery {
  uint32_t command = ZTHREAD_SEND_GUI_DATA;
  uint16_t target = ZTHREAD_TARGET_CLIENT;
  const char* name = "";
  const ZCommBatchWriter* batch = nullptr;  // command 0; its carrier says which call
  const void* payload = nullptr;            // commands 1, 2; freed by the batcher after
  // The request the batcher took out after this batch, handled once it is delivered
  // (null: none). Like the queue, it tells who waits behind this delivery.
  const ZThreadSendData* next = nullptr;
};

class ZThreadDeliverySink {
 public:
  virtual ~ZThreadDeliverySink() = default;
  // 0, or the delivery's error code (-3 for a failed call, or the client's status).
  // Dropping a client that failed is the sink's business.
  virtual int32_t Deliver(const ZThreadDelivery& delivery) = 0;
  // Every request other than GUI data, after the batch before it was delivered and
  // before the request is handled (a pass marker of the capture, an end of cycle).
  virtual void OnControl(const ZThreadSendData& /*request*/) {}
  // A packet that no batch can carry, for the delivery's target and name (no batch): the
  // batcher has logged it. Its clients would miss it unseen, so the sink ends their
  // sessions.
  virtual void Undeliverable(const ZThreadDelivery& /*delivery*/, uint32_t /*dataSize*/) {}
};

// The initial send thread's batching: the initial-data list, packets in order, in
// batches within the initial limits, for one client.
class ZThreadInitialBatcher {
 public:
  ZThreadInitialBatcher() = default;
  bool Ready() const { return batch_.Ready(); }
  // Sends every packet of the list (ZCommBinaryBlock items, read without change). A
  // failed delivery stops the packets after the one in hand was added; what the batch
  // then holds is still delivered once (that result unchecked). 'stop', asked before
  // each packet, ends the run at once, nothing more delivered. 0, the first failed
  // delivery's code, or -4 for a missing list or name, -1 when not Ready.
  int32_t Send(const KorList* packets, const char* name, ZThreadDeliverySink& sink,
               const std::function<bool()>& stop = {});

 private:
  ZCommBatchWriter batch_{ZCOMM_CARRIER_INITIAL};
};

// The update send thread's batching: requests in, deliveries out. Consecutive GUI data
// packets of one target and name share a batch within the update limits; anything else
// closes it first, so a client sees data and status changes in queue order. A command 4
// only closes the batch.
class ZThreadUpdateBatcher {
 public:
  ZThreadUpdateBatcher() = default;
  bool Ready() const { return batch_.Ready(); }
  // Drops what the batch holds (a wake-up's start; a batch not sent at the end).
  void Reset();
  // Handles one request and frees it (payload and record). A packet over the update
  // limit travels alone; one that fits no batch even so is logged and handed to the
  // sink's Undeliverable. An unknown command is logged and dropped.
  void Take(ZThreadSendData* request, ZThreadDeliverySink& sink);
  // Delivers a non-empty batch and empties it; next: the request in hand that closed it.
  void Flush(ZThreadDeliverySink& sink, const ZThreadSendData* next = nullptr);
  // Takes out and handles every queued request, then flushes: one wake-up of the
  // update thread without its end checks. 'stop', asked before each request, drops
  // the batch and leaves the rest queued. The requests handled, or -1 when the queue
  // lock or unlock failed (a request already taken out is handled first).
  int32_t Drain(ZThreadDeliverySink& sink, const std::function<bool()>& stop = {});

  uint32_t pendingPackets() const { return batch_.count(); }

 private:
  ZCommBatchWriter batch_{ZCOMM_CARRIER_UPDATE};
  uint16_t target_ = 0;
  char name_[ZTHREAD_NAME_SIZE] = {};
};

// ---- The initial send thread's wake-up. ----

// Raises the initial send thread's wake signal: a client was queued in the waiting list.
// 0, or -1 (logged).
int32_t ZThreadWakeInitialThread();
// What the initial send thread waits on: 0 when woken within the time (one wake-up taken),
// -14 on time-out, -1 when the signal fails. KOR_WAIT_INFINITE never expires.
int32_t ZThreadWaitInitialWake(uint32_t milliseconds);
