#include "kor/src/tool/korti_log_receiver.h"

#include <cstring>
#include <new>
#include <span>

#include "kor/src/kor_result.h"
#include "kor/src/tool/korti_log_collector.h"
#include "kor/src/util/kor_log.h"

namespace {

int32_t ClassInit();
void ClassFinalize();
int32_t ClassLock();
int32_t ClassUnlock();
uint8_t ClassIsLocked();

KorObject* Construct(const KorClass* klass, const char* name,
                     std::span<const KorValue> /*arguments*/) {
  return new (std::nothrow) KortiLogReceiver(klass, name);
}

KorClass gClass{KORTI_LOG_RECEIVER_CLASS,
                KOR_CLASS_DYNAMIC,
                nullptr,
                ClassInit,
                ClassFinalize,
                ClassLock,
                ClassUnlock,
                ClassIsLocked,
                Construct,
                nullptr,
                nullptr};

int32_t ClassInit() {
  gClass.parent = KorObjectClass();
  return KorClassInitialize(&gClass);
}
void ClassFinalize() { KorClassFinalize(&gClass); }
int32_t ClassLock() { return KorClassLock(&gClass); }
int32_t ClassUnlock() { return KorClassUnlock(&gClass); }
uint8_t ClassIsLocked() { return KorClassIsLocked(&gClass); }

}  // namespace

KorClass* KortiLogReceiverClass() { return &gClass; }

int32_t KortiLogReceiverRead(const KorEvent* event, KorLogRecord* out) {
  if (event == nullptr || out == nullptr || (event->data == nullptr && event->size > 0)) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (strncmp(event->name, KORTI_LOG_EVENT_NAME, sizeof event->name) != 0) {
    KOR_LOG(KOR_LOG_WARNING, "Log receiver: event %.32s is no log record.", event->name);
    return KOR_ERR_BAD_PACKET;
  }
  if (event->data == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "Log receiver: empty log event.");
    return KOR_ERR_BAD_PACKET;
  }
  KorLogRecord record;
  const int32_t used = KorLogRecordRead(event->data, event->size, &record);
  if (used < 0) return used;
  // One event carries one record, nothing after it.
  if (static_cast<uint32_t>(used) != event->size) {
    KOR_LOG(KOR_LOG_WARNING, "Log receiver: %u bytes after the record.",
            event->size - static_cast<uint32_t>(used));
    return KOR_ERR_BAD_PACKET;
  }
  *out = record;
  return KOR_OK;
}

void KortiLogReceiver::onEvent(const KorEvent* event) {
  const KortiLogHandler handler = handler_.load();
  if (handler == nullptr) return;
  KorLogRecord record;
  if (KortiLogReceiverRead(event, &record) != KOR_OK) return;
  handler(this, &record);
}

void KortiLogReceiver::SetHandler(KortiLogHandler handler, void* context) {
  context_.store(context);
  handler_.store(handler);
}
