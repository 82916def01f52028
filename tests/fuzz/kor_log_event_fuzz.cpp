// A log receiver's events come from another process: the record reader must stay inside
// the event's data, hand the handler one record with every text ended inside its field,
// and what it takes must be written and read back as the same record (decode, encode,
// decode; the second encoding equals the first).
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "kor/src/tool/korti_log_collector.h"
#include "kor/src/tool/korti_log_receiver.h"
#include "kor/src/util/kor_log.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

namespace {

int gHandled = 0;

void Handle(KortiLogReceiver* /*receiver*/, const KorLogRecord* record) {
  if (std::memchr(record->module, 0, sizeof record->module) == nullptr ||
      std::memchr(record->file, 0, sizeof record->file) == nullptr ||
      std::memchr(record->message, 0, sizeof record->message) == nullptr) {
    __builtin_trap();
  }
  ++gHandled;
}

std::vector<uint8_t> Encoded(const KorLogRecord& record) {
  std::vector<uint8_t> bytes(KorLogRecordWireSize(&record));
  if (KorLogRecordWrite(&record, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
      static_cast<int32_t>(bytes.size())) {
    __builtin_trap();
  }
  return bytes;
}

bool Same(const KorLogRecord& a, const KorLogRecord& b) {
  return std::memcmp(&a.time, &b.time, sizeof a.time) == 0 && a.level == b.level &&
         a.line == b.line && std::strcmp(a.module, b.module) == 0 &&
         std::strcmp(a.file, b.file) == 0 && std::strcmp(a.message, b.message) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  KorEvent event;
  std::memcpy(event.name, KORTI_LOG_EVENT_NAME, sizeof KORTI_LOG_EVENT_NAME);
  event.events = KORTI_LOG_EVENTS;
  event.data = data;
  event.size = static_cast<uint32_t>(size);

  // The receiver as the agent reaches it: one handler call for an accepted event.
  KortiLogReceiver receiver(KortiLogReceiverClass(), "fz.receiver");
  receiver.SetHandler(Handle);
  gHandled = 0;
  receiver.onEvent(&event);

  KorLogRecord first;
  const bool accepted = KortiLogReceiverRead(&event, &first) == 0;
  if (gHandled != (accepted ? 1 : 0)) __builtin_trap();
  if (!accepted) return 0;
  const std::vector<uint8_t> once = Encoded(first);
  KorEvent again = event;
  again.data = once.data();
  again.size = static_cast<uint32_t>(once.size());
  KorLogRecord second;
  if (KortiLogReceiverRead(&again, &second) != 0 || !Same(first, second)) __builtin_trap();
  if (Encoded(second) != once) __builtin_trap();
  return 0;
}
