// The error handler through which the random source and the key manager report.
#pragma once

#include <cstdint>

struct KorErrorRecord {
  int32_t code = 0;
  const char* message = nullptr;
  uint8_t source = 0;  // 10 random source, 16 key manager
  uint8_t kind = 0;    // key manager: 4 key file, 6 unusable default key
};

// Logs the record's message at level 1; nothing for a null record or message.
// The caller decides what follows.
void KorErrorReport(const KorErrorRecord* record);
