// The middleware's log call. It goes through the system's one log call (common/log.h)
// with the module "KOR", so every line of the process has the same form; the listener
// of the log collector receives the records in the middleware's own record form.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kor/src/platform/kor_platform.h"

enum : int32_t {
  KOR_LOG_ERROR = 1,
  KOR_LOG_WARNING = 2,
  KOR_LOG_INFO = 3,
  KOR_LOG_DEBUG = 4,
};

struct KorLogRecord {
  KorTimestamp time{};
  int32_t level = 0;
  char module[32] = {};
  char file[256] = {};
  int32_t line = 0;
  char message[1024] = {};
};

// Called on the logging thread; the record lives only during the call.
using KorLogListener = void (*)(void* context, const KorLogRecord* record);

// Writes one record with the module "KOR". Never fails its caller.
void KorLog(int32_t level, const char* path, int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void KorLogV(int32_t level, const char* path, int32_t line, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

#define KOR_LOG(level, ...) KorLog(level, __FILE__, __LINE__, __VA_ARGS__)

// The console line is the process's log and is there from process start; KorLog writes
// it at any time. Runtime start-up clears the middleware's listener and returns 0;
// shutdown removes it. A listener that another group set on the common log is left alone.
int32_t KorLogStart();
void KorLogStop();

// Replaces the listener; nulls remove it. The listener is called only while both the
// listener and its context are set. As with the common log, this returns once no other
// thread is still inside the replaced listener, and a listener must never wait for a
// thread that may be replacing it (calling this from a listener while another thread
// replaces the listener is such a wait).
void KorLogSetListener(void* context, KorLogListener listener);

// Wire form (big-endian): 7 x u32 time, u32 level, module, file (texts with NUL),
// u32 line, message (text with NUL).
// Bytes the wire form of the record takes.
uint32_t KorLogRecordWireSize(const KorLogRecord* record);
// Writes the wire form into out. Returns the bytes written; -7 for null arguments,
// -13 when capacity is too small (nothing written).
int32_t KorLogRecordWrite(const KorLogRecord* record, uint8_t* out, uint32_t capacity);
// Reads one wire form from data (size bytes) into out, keeping at most 31 characters of
// module, 255 of file and 1023 of message. Returns the bytes consumed; -7 for null
// arguments, -31 when the block ends early or a text has no NUL (out unchanged).
int32_t KorLogRecordRead(const uint8_t* data, uint32_t size, KorLogRecord* out);
// A new copy (free it with KorFree), or null.
KorLogRecord* KorLogRecordCopy(const KorLogRecord* record);

// A failure that can repeat at will (a peer's doing, descriptors run out): the first of
// every window is logged, with the count of those left out since the last line.
class KorLogLimiter {
 public:
  // skippedText: how the count of lines left out is named after the next line.
  explicit KorLogLimiter(uint64_t windowMs, const char* skippedText = "more since the last line")
      : windowMs_(windowMs), skippedText_(skippedText) {}
  // True when this one is to be logged; *skipped gets the count left out before it.
  bool Admit(uint32_t* skipped);
  // Writes the line when Admit lets it through, with the count left out before it.
  void Log(int32_t level, const char* path, int32_t line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

 private:
  std::mutex mutex_;
  const uint64_t windowMs_;
  const char* const skippedText_;
  uint64_t lastMs_ = 0;
  bool any_ = false;
  uint32_t skipped_ = 0;
};

#define KOR_LOG_LIMITED(limiter, level, ...) (limiter).Log(level, __FILE__, __LINE__, __VA_ARGS__)

// KOR_LOG through a limiter of the call site's own: a line a peer can provoke at will is
// written at most once a second.
#define KOR_LOG_GATED(level, ...)                       \
  do {                                                  \
    static KorLogLimiter korLogLimiter(1000);           \
    KOR_LOG_LIMITED(korLogLimiter, level, __VA_ARGS__); \
  } while (0)
