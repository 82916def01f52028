// The log receiver tool: the subscriber's object that another process's log collector
// sends its records to (korti_log_collector.h). The records arrive as the event "log" on
// the subscriber's agent threads; the receiver reads each into a KorLogRecord and hands
// it to its handler. Without a handler, events are dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "kor/src/core/kor_object.h"

struct KorLogRecord;
class KortiLogReceiver;

constexpr char KORTI_LOG_RECEIVER_CLASS[] = "KortiLogReceiver";

// Runs on an agent thread; the record lives only during the call.
using KortiLogHandler = void (*)(KortiLogReceiver* receiver, const KorLogRecord* record);

// Reads a received "log" event into out. 0; -7 null arguments; -31 another event name, a
// record that ends early or has a text without NUL, or bytes after the record (out is
// unchanged then).
int32_t KortiLogReceiverRead(const KorEvent* event, KorLogRecord* out);

// Dynamic class.
class KortiLogReceiver : public KorObject {
 public:
  using KorObject::KorObject;

  void onEvent(const KorEvent* event) override;
  // Stores the handler and a word for it (context()); null handler: events are dropped.
  virtual void SetHandler(KortiLogHandler handler, void* context = nullptr);
  void* context() const { return context_.load(); }

 private:
  std::atomic<KortiLogHandler> handler_{nullptr};
  std::atomic<void*> context_{nullptr};
};

KorClass* KortiLogReceiverClass();
