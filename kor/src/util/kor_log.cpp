/*
 * Bridges the middleware's log to the common log. KorLog forwards to LogWriteV with the module
 * "KOR". A listener is installed on the common log as a heap-allocated ListenerPair, and OnRecord
 * turns each LogRecord into a KorLogRecord before calling it. ReplaceListener swaps the pair under
 * a mutex. The file also writes and reads a big-endian wire form of records, and KorLogLimiter
 * admits one line per time window while counting the lines it drops.
 */
#include "kor/src/util/kor_log.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/log.h"
#include "kor/src/kor_result.h"

namespace {

struct ListenerPair {
  void* context = nullptr;
  KorLogListener listener = nullptr;
};

// Serialises listener changes. The pair in use is replaced, never changed in place:
// LogSetListener returns only once no other thread is still inside the old listener,
// so the old pair can be freed then.
std::mutex s_listenerChange;
ListenerPair* s_pair = nullptr;

void OnRecord(void* context, const LogRecord& record) {
  const auto* pair = static_cast<const ListenerPair*>(context);
  // The listener is called only when the listener and its context are both set, even though a pair
  // is installed when either one is set.
  if (pair == nullptr || pair->listener == nullptr || pair->context == nullptr) return;
  KorLogRecord out;
  out.time.year = record.time.year;
  out.time.month = record.time.month;
  out.time.day = record.time.day;
  out.time.hour = record.time.hour;
  out.time.minute = record.time.minute;
  out.time.second = record.time.second;
  out.time.millisecond = record.time.millisecond;
  out.level = record.level;
  static_assert(sizeof out.module == sizeof record.module);
  static_assert(sizeof out.file == sizeof record.file);
  static_assert(sizeof out.message == sizeof record.message);
  memcpy(out.module, record.module, sizeof out.module);
  memcpy(out.file, record.file, sizeof out.file);
  out.line = record.line;
  memcpy(out.message, record.message, sizeof out.message);
  // The last byte of each text is forced to NUL, so the copy is terminated even when the source
  // fills its whole array.
  out.module[sizeof out.module - 1] = '\0';
  out.file[sizeof out.file - 1] = '\0';
  out.message[sizeof out.message - 1] = '\0';
  pair->listener(pair->context, &out);
}

void ReplaceListener(void* context, KorLogListener listener) {
  std::lock_guard<std::mutex> lock(s_listenerChange);
  ListenerPair* old = s_pair;
  ListenerPair* next = nullptr;
  // Removing when none of ours is installed leaves another group's listener alone.
  if (old == nullptr && context == nullptr && listener == nullptr) return;
  if (context != nullptr || listener != nullptr) {
    next = new (std::nothrow) ListenerPair;
    if (next == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorLogSetListener - pair=NULL");
      return;
    }
    next->context = context;
    next->listener = listener;
  }
  if (next != nullptr) {
    // The pair itself is the common log's context, and OnRecord reads the listener and context
    // back out of it.
    LogSetListener(next, &OnRecord);
  } else {
    LogSetListener(nullptr, nullptr);
  }
  s_pair = next;
  delete old;
}

// Writes the value big-endian and advances the caller's pointer. For example, 0x01020304 is
// written as bytes 01 02 03 04.
void PutU32(uint8_t*& at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
  at += 4;
}

// Writes length bytes and a NUL, using length + 1 bytes in all.
void PutText(uint8_t*& at, const char* text, size_t length) {
  memcpy(at, text, length);
  at[length] = 0;
  at += length + 1;
}

// Bounded reader over one received block.
struct Cursor {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t at = 0;

  bool U32(uint32_t* out) {
    // at never exceeds size, because every advance is checked against the bytes left, so size - at
    // cannot wrap.
    if (size - at < 4) return false;
    const uint8_t* p = data + at;
    *out = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    at += 4;
    return true;
  }

  // Copies at most capacity - 1 characters; the cursor moves past the whole text.
  bool Text(char* out, size_t capacity) {
    const uint8_t* start = data + at;
    const void* nul = memchr(start, 0, size - at);
    if (nul == nullptr) return false;
    size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    // For example, with capacity 32 a 40-character text keeps 31 characters plus the NUL, and the
    // cursor moves 41 bytes.
    size_t kept = length < capacity - 1 ? length : capacity - 1;
    memcpy(out, start, kept);
    out[kept] = '\0';
    at += static_cast<uint32_t>(length + 1);
    return true;
  }
};

}  // namespace

void KorLogV(int32_t level, const char* path, int32_t line, const char* format, va_list args) {
  LogWriteV(level, "KOR", path, line, format, args);
}

void KorLog(int32_t level, const char* path, int32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KorLogV(level, path, line, format, args);
  va_end(args);
}

int32_t KorLogStart() {
  // The console sink is the process's log (installed at process start); starting the
  // middleware's log only clears the listener, as installing a fresh console sink does.
  ReplaceListener(nullptr, nullptr);
  return KOR_OK;
}

void KorLogStop() { ReplaceListener(nullptr, nullptr); }

void KorLogSetListener(void* context, KorLogListener listener) {
  ReplaceListener(context, listener);
}

uint32_t KorLogRecordWireSize(const KorLogRecord* record) {
  if (record == nullptr) return 0;
  // There are nine 4-byte fields: seven time fields, level and line, 36 bytes in all. With module
  // "KOR", file "a.cpp" and message "hi" the size is 36 + 4 + 6 + 3 = 49. Each text is capped by
  // strnlen exactly as KorLogRecordWrite caps it.
  size_t n = 7 * 4 + 4 + 4;
  n += strnlen(record->module, sizeof record->module - 1) + 1;
  n += strnlen(record->file, sizeof record->file - 1) + 1;
  n += strnlen(record->message, sizeof record->message - 1) + 1;
  return static_cast<uint32_t>(n);
}

int32_t KorLogRecordWrite(const KorLogRecord* record, uint8_t* out, uint32_t capacity) {
  if (record == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorLogRecordWrite - record=%p, out=%p",
            static_cast<const void*>(record), static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  uint32_t need = KorLogRecordWireSize(record);
  // The full size is checked before any byte is written, so a too-small buffer is never partly
  // filled.
  if (need > capacity) {
    KOR_LOG(KOR_LOG_ERROR, "KorLogRecordWrite - capacity=%u, need=%u", capacity, need);
    return KOR_ERR_BUFFER_TOO_SMALL;
  }
  uint8_t* at = out;
  const KorTimestamp& t = record->time;
  // The field order here must match the order KorLogRecordRead decodes.
  for (int32_t v : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}) {
    PutU32(at, static_cast<uint32_t>(v));
  }
  PutU32(at, static_cast<uint32_t>(record->level));
  PutText(at, record->module, strnlen(record->module, sizeof record->module - 1));
  PutText(at, record->file, strnlen(record->file, sizeof record->file - 1));
  PutU32(at, static_cast<uint32_t>(record->line));
  PutText(at, record->message, strnlen(record->message, sizeof record->message - 1));
  return static_cast<int32_t>(at - out);
}

int32_t KorLogRecordRead(const uint8_t* data, uint32_t size, KorLogRecord* out) {
  if (data == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorLogRecordRead - data=%p, out=%p", static_cast<const void*>(data),
            static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The count of bytes consumed is returned as int32_t, so a size above INT32_MAX is refused.
  if (size > 0x7fffffffu) {
    KOR_LOG(KOR_LOG_ERROR, "KorLogRecordRead - size=%u", size);
    return KOR_ERR_BAD_PACKET;
  }
  Cursor c;
  c.data = data;
  c.size = size;
  // Decoding goes into a local record, and out is assigned only after every field is read, so a
  // failure leaves out unchanged.
  KorLogRecord r;
  uint32_t v[8] = {};
  bool ok = true;
  // The && chain stops reading at the first field that does not fit.
  for (uint32_t& field : v) ok = ok && c.U32(&field);
  ok = ok && c.Text(r.module, sizeof r.module) && c.Text(r.file, sizeof r.file);
  uint32_t line = 0;
  ok = ok && c.U32(&line) && c.Text(r.message, sizeof r.message);
  if (!ok) {
    KOR_LOG(KOR_LOG_ERROR, "KorLogRecordRead - record ends early or a text has no NUL, size=%u",
            size);
    return KOR_ERR_BAD_PACKET;
  }
  r.time.year = static_cast<int32_t>(v[0]);
  r.time.month = static_cast<int32_t>(v[1]);
  r.time.day = static_cast<int32_t>(v[2]);
  r.time.hour = static_cast<int32_t>(v[3]);
  r.time.minute = static_cast<int32_t>(v[4]);
  r.time.second = static_cast<int32_t>(v[5]);
  r.time.millisecond = static_cast<int32_t>(v[6]);
  r.level = static_cast<int32_t>(v[7]);
  r.line = static_cast<int32_t>(line);
  *out = r;
  // This may be less than size, so a caller can read the next record from data + the returned
  // count.
  return static_cast<int32_t>(c.at);
}

KorLogRecord* KorLogRecordCopy(const KorLogRecord* record) {
  if (record == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorLogRecordCopy - record=NULL");
    return nullptr;
  }
  void* mem = KorMalloc(nullptr, sizeof(KorLogRecord));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - copy=NULL");
    return nullptr;
  }
  return new (mem) KorLogRecord(*record);
}

bool KorLogLimiter::Admit(uint32_t* skipped) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = KorTickCountMs();
  // any_ lets the very first call through whatever the tick count. With a 1000 ms window and calls
  // at 0, 400, 900 and 1200, the call at 0 is logged, the calls at 400 and 900 are skipped, and
  // the call at 1200 is logged with a skipped count of 2.
  if (any_ && now - lastMs_ < windowMs_) {
    ++skipped_;
    return false;
  }
  any_ = true;
  lastMs_ = now;
  if (skipped != nullptr) *skipped = skipped_;
  skipped_ = 0;
  return true;
}

void KorLogLimiter::Log(int32_t level, const char* path, int32_t line, const char* format, ...) {
  uint32_t skipped = 0;
  if (!Admit(&skipped)) return;
  char text[768];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates the formatted line to 767 characters.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (skipped > 0) {
    KorLog(level, path, line, "%s (%u %s)", text, skipped, skippedText_);
  } else {
    KorLog(level, path, line, "%s", text);
  }
}
