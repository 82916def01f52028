#include "common/log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

// One registered listener. A replaced entry lives on while a call still holds it.
struct ListenerEntry {
  void* context = nullptr;
  LogListener listener = nullptr;
  int calls = 0;  // calls in progress; guarded by s_listenerMutex
};

// Guards s_listener and the call counts only; no listener ever runs under it, so a
// listener may log and other threads never wait behind a listener.
std::mutex s_listenerMutex;
std::condition_variable s_listenerLeft;
std::shared_ptr<ListenerEntry> s_listener;
std::atomic<bool> s_console{true};

// The entry whose listener this thread is running. Records logged from inside it go
// to the console only: handing them back would recurse without end.
thread_local const ListenerEntry* t_inListener = nullptr;

// Holds one call of an entry's listener and ends it even when the listener throws.
class ListenerCall {
 public:
  explicit ListenerCall(std::shared_ptr<ListenerEntry> entry) : entry_(std::move(entry)) {
    t_inListener = entry_.get();
  }
  ~ListenerCall() {
    t_inListener = nullptr;
    bool replaced = false;
    {
      std::lock_guard<std::mutex> lock(s_listenerMutex);
      --entry_->calls;
      replaced = s_listener != entry_;
    }
    if (replaced) s_listenerLeft.notify_all();
  }
  ListenerCall(const ListenerCall&) = delete;
  ListenerCall& operator=(const ListenerCall&) = delete;

 private:
  std::shared_ptr<ListenerEntry> entry_;
};

LogTime Now() {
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

void CopyCut(char* dst, size_t capacity, const char* src) {
  if (src == nullptr) src = "";
  size_t n = strnlen(src, capacity - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The file name without folders; both separators count.
const char* BaseName(const char* path) {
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
  CopyCut(record.module, sizeof record.module, module);
  CopyCut(record.file, sizeof record.file, BaseName(path));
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
  LogFillRecord(record, Now(), level, module, path, line, format, args);
  if (s_console.load(std::memory_order_relaxed)) {
    char text[sizeof record.message + 400];
    size_t n = LogFormatLine(record, text, sizeof text - 1);
    text[n] = '\n';
    // One write per line so that lines of different threads do not mix.
    fwrite(text, 1, n + 1, stderr);
    fflush(stderr);
  }
  if (t_inListener != nullptr) return;
  std::shared_ptr<ListenerEntry> entry;
  {
    std::lock_guard<std::mutex> lock(s_listenerMutex);
    if (s_listener == nullptr) return;
    entry = s_listener;
    ++entry->calls;
  }
  ListenerCall call(entry);
  entry->listener(entry->context, record);
}

void LogWrite(int32_t level, const char* module, const char* path, int32_t line,
              const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWriteV(level, module, path, line, format, args);
  va_end(args);
}

void LogSetListener(void* context, LogListener listener) {
  std::shared_ptr<ListenerEntry> next;
  // The listener is called only while both are set.
  if (context != nullptr && listener != nullptr) {
    try {
      next = std::make_shared<ListenerEntry>();
    } catch (const std::bad_alloc&) {
      LOG_ERROR("LOG", "LogSetListener: no memory for the listener, the earlier one stays");
      return;
    }
    next->context = context;
    next->listener = listener;
  }
  std::unique_lock<std::mutex> lock(s_listenerMutex);
  std::shared_ptr<ListenerEntry> old = std::exchange(s_listener, std::move(next));
  if (old == nullptr) return;
  // The caller may free the old context once this returns, so wait for the calls
  // still running on other threads. A listener that replaces itself is still running
  // on this thread and is not waited for.
  const int own = t_inListener == old.get() ? 1 : 0;
  s_listenerLeft.wait(lock, [&] { return old->calls <= own; });
}

void LogSetConsole(bool on) { s_console.store(on, std::memory_order_relaxed); }
