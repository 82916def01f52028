/*
 * Decodes "log" events sent by a log collector back into records and hands them to a handler set
 * at run time. onEvent loads the handler, lets KortiLogReceiverRead check the event's name and
 * that its data holds exactly one record, and calls the handler only when that succeeds; events it
 * refuses are logged and dropped.
 */
#include "kor/src/tool/korti_log_receiver.h"

#include <cstring>
#include <new>
#include <span>

#include "kor/src/kor_result.h"
#include "kor/src/tool/korti_class.h"
#include "kor/src/tool/korti_log_collector.h"
#include "kor/src/util/kor_log.h"

namespace {


}  // namespace

KorClass* KortiLogReceiverClass() {
  return KortiClassRecord<KortiLogReceiver>::Get(KORTI_LOG_RECEIVER_CLASS, KOR_CLASS_DYNAMIC);
}

int32_t KortiLogReceiverRead(const KorEvent* event, KorLogRecord* out) {
  if (event == nullptr || out == nullptr || (event->data == nullptr && event->size > 0)) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Compares at most the size of the name field, so a name that fills the field without a NUL is
  // still read within bounds.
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

// The context is stored before the handler, so a thread that already loads the new handler also
// finds its context through context().
void KortiLogReceiver::SetHandler(KortiLogHandler handler, void* context) {
  context_.store(context);
  handler_.store(handler);
}
