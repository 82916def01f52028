// Record texts come from files and from peers' broadcasts: every parser must stay inside
// the text, and a network record it accepts must write and read back to the same fields.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/log.h"
#include "kor/src/name/name_records.h"

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KorFree(KorNameRecordParse(text.c_str()));
  KorFree(KorKeyRecordParse(text.c_str()));
  (void)KorNetworkTypeParse(text.c_str());
  KorNetworkRecord* record = KorNetworkRecordParse(text.c_str());
  if (record == nullptr) return 0;
  char written[1024];
  if (KorNetworkRecordFormat(record, written, sizeof written) > 0) {
    KorNetworkRecord* again = KorNetworkRecordParse(written);
    if (again == nullptr || std::strcmp(again->name, record->name) != 0 ||
        again->networkType != record->networkType ||
        std::strcmp(again->parameter, record->parameter) != 0 ||
        std::strcmp(again->timestamp, record->timestamp) != 0) {
      __builtin_trap();
    }
    KorFree(again);
  }
  KorFree(record);
  return 0;
}
