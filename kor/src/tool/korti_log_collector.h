// The log collector tool: other processes subscribe to this process's log. A subscriber
// registers a log receiver object of its own with a level; from then on every record this
// process writes at that level or a more severe one is sent to the receiver as the event
// "log" (events 1, the record's wire form, kor_log.h). The collector is the log's
// listener while it has receivers; the listener only queues a copy and the collector's own
// thread sends, so logging never waits for the network.
//
// "registerReceiver" and "unregisterReceiver" answer -76 to a caller whose session has no
// key (cipher "None"): a receiver gets every log line of the process. Calls from inside
// the process (no session) are served.
#pragma once

#include <cstdint>
#include <memory>

#include "kor/src/core/kor_object.h"

struct KorLogRecord;

constexpr char KORTI_LOG_COLLECTOR_CLASS[] = "KortiLogCollector";
constexpr char KORTI_LOG_EVENT_NAME[] = "log";
constexpr uint32_t KORTI_LOG_EVENTS = 1;
// Records waiting to be sent at most; newer ones are dropped while it is full.
constexpr int32_t KORTI_LOG_QUEUE_MAX = 1000;

// Method records (mode 0) registered for the collector's name while it runs:
//   registerReceiver(STRING receiver name, INT32 level) -> INT32 result
//   unregisterReceiver(STRING receiver name) -> INT32 result
extern const KorMethod KortiLogCollectorRegisterMethod;
extern const KorMethod KortiLogCollectorUnregisterMethod;

// Static class: one instance per local name. A remote collector is a proxy of this class,
// and the two client operations call its methods on the process that serves it.
class KortiLogCollector : public KorObject {
 public:
  KortiLogCollector(const KorClass* klass, const char* name);
  ~KortiLogCollector() override;

  // Registers the two methods under this object's name, reserves the name (peers of any
  // identity may subscribe) and starts the sending thread. 0, also when started; -12
  // when the thread or its wake-up cannot be made (nothing is left started).
  virtual int32_t Start();
  // Drops the receivers, removes the log listener, takes the methods and the name back,
  // cuts a notify in flight and joins the thread; queued records are freed unsent. 0.
  // Never from the collector's own thread (a receiver's handler in this process).
  virtual int32_t Stop();
  // The subscriber's side, usually on a proxy of another process's collector: serves
  // "notify" for the receiver's name here, registers the receiver as a local object and
  // reserves its name, then calls "registerReceiver". When that fails the local-object
  // registration and the reservation are taken back (the method stays). Registering the
  // same receiver again (another level) adds no second reservation. 0 or the call's
  // failure or the method's result; -7 null receiver; -22 not a KorObject.
  virtual int32_t RegisterReceiverClient(KorObject* receiver, int32_t level);
  // Withdraws "notify", the local object and the reservation, then calls
  // "unregisterReceiver". 0 or the call's failure or the method's result.
  virtual int32_t UnregisterReceiverClient(KorObject* receiver);

  // The local bodies of the two methods. Add: a new entry, or the level of the entry of
  // that name (names compared exactly); the first entry installs the log listener. Remove:
  // no entry is 0; when none is left the listener goes and queued records are freed.
  // 0; -7 null or empty name; -12.
  int32_t AddReceiver(const char* name, int32_t level);
  int32_t RemoveReceiver(const char* name);

  // For tests and diagnostics.
  bool started() const;
  int32_t queuedRecords() const;
  int32_t receiverCount() const;
  // The level of the named entry, or 0 when there is none.
  int32_t receiverLevel(const char* name) const;
  // Whether Stop has begun.
  bool stopping() const;

  struct State;

 private:
  friend void KortiLogCollector_OnLog(void* context, const KorLogRecord* record);
  std::unique_ptr<State> state_;
};

KorClass* KortiLogCollectorClass();

// The log listener the collector installs (context: the collector). Called on the logging
// thread: appends a copy under the queue lock and wakes the thread. It never logs, takes
// no other lock, and ignores records written on the collector's own thread (a failed
// notify logs, and those lines would otherwise be queued and sent again without end).
void KortiLogCollector_OnLog(void* context, const KorLogRecord* record);
