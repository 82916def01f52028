// The one log call of the system. Every group reports failures through it.
// A console sink (standard error) is installed at process start; one listener may be added.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum : int32_t {
  LOG_LEVEL_ERROR = 1,
  LOG_LEVEL_WARNING = 2,
  LOG_LEVEL_INFO = 3,
  LOG_LEVEL_DEBUG = 4,
};

// Local time of a record, as the middleware's time stamps carry it.
struct LogTime {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};

struct LogRecord {
  LogTime time;
  int32_t level = 0;
  char module[32] = {};
  char file[256] = {};
  int32_t line = 0;
  char message[1024] = {};
};

// Called on the logging thread, outside any lock of the log; the record lives only
// during the call. A record logged from inside the listener goes to the console but
// is not handed to the listener again.
using LogListener = void (*)(void* context, const LogRecord& record);

// Writes one record: "MM/DD hh:mm:ss.mmm <LEVEL> [MODULE] (file:line) message".
// Never fails its caller; overlong texts are cut to the record's field sizes.
void LogWrite(int32_t level, const char* module, const char* path, int32_t line,
              const char* format, ...) __attribute__((format(printf, 5, 6)));
void LogWriteV(int32_t level, const char* module, const char* path, int32_t line,
               const char* format, va_list args) __attribute__((format(printf, 5, 0)));

// Fills a record as LogWrite does (time, level, module, file name without folders,
// line, message) without printing it.
void LogFillRecord(LogRecord& record, const LogTime& time, int32_t level, const char* module,
                   const char* path, int32_t line, const char* format, va_list args)
    __attribute__((format(printf, 7, 0)));

// The console line of a record, without the newline. Returns the length written.
size_t LogFormatLine(const LogRecord& record, char* out, size_t capacity);

const char* LogLevelName(int32_t level);

// Replaces the listener; nulls remove it. The listener is called only while both it
// and its context are set. Returns once no other thread is still inside the replaced
// listener, so its context may be freed then (a listener replacing itself is not waited
// for); a listener must therefore never wait for a thread that may be replacing it.
void LogSetListener(void* context, LogListener listener);

// Turns the console output off or on (tests that log on purpose keep their output short).
void LogSetConsole(bool on);

#define LOG_ERROR(module, ...) LogWrite(LOG_LEVEL_ERROR, module, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARNING(module, ...) LogWrite(LOG_LEVEL_WARNING, module, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFO(module, ...) LogWrite(LOG_LEVEL_INFO, module, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG(module, ...) LogWrite(LOG_LEVEL_DEBUG, module, __FILE__, __LINE__, __VA_ARGS__)
