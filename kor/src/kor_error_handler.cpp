#include "kor/src/kor_error_handler.h"

#include "kor/src/util/kor_log.h"

void KorErrorReport(const KorErrorRecord* record) {
  if (record == nullptr || record->message == nullptr) return;
  // The message is data: never a format.
  KOR_LOG(KOR_LOG_ERROR, "%s", record->message);
}
