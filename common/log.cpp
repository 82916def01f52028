#include "common/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

std::mutex s_listenerMutex;
void* s_listenerContext = nullptr;
LogListener s_listener = nullptr;
std::atomic<bool> s_console{true};

LogTime _Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  LogTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = static_cast<int32_t>(ts.tv_nsec / 1000000);
  return t;
}

void _CopyCut(char* dst, size_t capacity, const char* src) {
  if (src == nullptr) src = "";
  size_t n = strnlen(src, capacity - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The file name without folders; both separators count.
const char* _BaseName(const char* path) {
  if (path == nullptr) return "";
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

const char* LogLevelName(int32_t level) {
  switch (level) {
    case LOG_LEVEL_ERROR: return "ERROR";
    case LOG_LEVEL_WARNING: return "WARNING";
    case LOG_LEVEL_INFO: return "INFO";
    case LOG_LEVEL_DEBUG: return "DEBUG";
    default: return "UNKNOWN";
  }
}

void LogFillRecord(LogRecord& record, const LogTime& time, int32_t level, const char* module,
                   const char* path, int32_t line, const char* format, va_list args) {
  record.time = time;
  record.level = level;
  _CopyCut(record.module, sizeof record.module, module);
  _CopyCut(record.file, sizeof record.file, _BaseName(path));
  record.line = line;
  if (format == nullptr) {
    record.message[0] = '\0';
  } else {
    vsnprintf(record.message, sizeof record.message, format, args);
  }
}

size_t LogFormatLine(const LogRecord& r, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  int n = snprintf(out, capacity, "%02d/%02d %02d:%02d:%02d.%03d <%s> [%s] (%s:%d) %s",
                   r.time.month, r.time.day, r.time.hour, r.time.minute, r.time.second,
                   r.time.millisecond, LogLevelName(r.level), r.module, r.file, r.line,
                   r.message);
  if (n < 0) return 0;
  size_t len = static_cast<size_t>(n);
  return len < capacity ? len : capacity - 1;
}

void LogWriteV(int32_t level, const char* module, const char* path, int32_t line,
               const char* format, va_list args) {
  LogRecord record;
  LogFillRecord(record, _Now(), level, module, path, line, format, args);
  if (s_console.load(std::memory_order_relaxed)) {
    char text[sizeof record.message + 400];
    size_t n = LogFormatLine(record, text, sizeof text - 1);
    text[n] = '\n';
    // One write per line so that lines of different threads do not mix.
    fwrite(text, 1, n + 1, stderr);
    fflush(stderr);
  }
  std::lock_guard<std::mutex> lock(s_listenerMutex);
  if (s_listener != nullptr && s_listenerContext != nullptr) {
    s_listener(s_listenerContext, record);
  }
}

void LogWrite(int32_t level, const char* module, const char* path, int32_t line,
              const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWriteV(level, module, path, line, format, args);
  va_end(args);
}

void LogSetListener(void* context, LogListener listener) {
  std::lock_guard<std::mutex> lock(s_listenerMutex);
  s_listenerContext = context;
  s_listener = listener;
}

void LogSetConsole(bool on) { s_console.store(on, std::memory_order_relaxed); }
