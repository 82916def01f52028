/*
 * Reads a file line by line through a storage reader and hands each line that is neither blank nor
 * a comment to a callback. HandleLine trims the line, keeps a copy of it for messages, then splits
 * it in place at the first "=" or "->" into a trimmed key and value. Key and value point into the
 * read buffer, which the next line overwrites, so they are valid only during the callback.
 */
#include "kor/src/util/kor_line_reader.h"

#include <cstring>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_text.h"
#include "kor/src/util/storage_reader.h"

namespace {

// One line, its line feed and the NUL.
constexpr uint32_t kLineBuffer = KOR_LINE_MAX + 2;

void HandleLine(char* raw, KorKeyValueHandler handler, void* context) {
  char* line = KorTextTrim(raw);
  if (*line == '\0' || *line == '#') return;
  char text[kLineBuffer] = {};
  // The whole trimmed line is copied before the separator is overwritten with a NUL, so for "a =
  // b" kv.text still reads "a = b" while key and value read "a" and "b".
  memcpy(text, line, strlen(line) + 1);

  KorKeyValueLine kv;
  kv.text = text;
  char* equals = strchr(line, '=');
  char* arrow = strstr(line, "->");
  // "=" is used only when it comes before any "->". In "x->y=z" the arrow comes first, giving key
  // "x" and value "y=z".
  if (equals != nullptr && (arrow == nullptr || equals < arrow)) {
    *equals = '\0';
    kv.key = KorTextTrim(line);
    kv.value = KorTextTrim(equals + 1);
    kv.separator = KOR_LINE_EQUALS;
  } else if (arrow != nullptr) {
    *arrow = '\0';
    kv.key = KorTextTrim(line);
    kv.value = KorTextTrim(arrow + 2);
    kv.separator = KOR_LINE_ARROW;
  } else {
    kv.key = line;
    kv.separator = KOR_LINE_NO_SEPARATOR;
  }
  handler(context, &kv);
}

}  // namespace

int32_t KorKeyValueFileRead(const char* uri, KorKeyValueHandler handler, void* context) {
  if (uri == nullptr || handler == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyValueFileRead - url=%p, handler=%s",
            static_cast<const void*>(uri), handler == nullptr ? "NULL" : "set");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorStorageReader* reader = KorStorageReaderCreate(uri, 0);
  if (reader == nullptr) return KOR_ERR_IO;
  int32_t result = KOR_OK;
  char buffer[kLineBuffer];
  for (;;) {
    int32_t n = KorStorageReaderReadLine(reader, buffer, sizeof buffer);
    if (n == 0) break;
    // The line is skipped, reading goes on with the next line, and the overall result stays OK.
    if (n == KOR_ERR_BUFFER_TOO_SMALL) continue;  // refused whole, already logged
    if (n < 0) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyValueFileRead(%s) - reading stopped, error=%d", uri, n);
      result = KOR_ERR_IO;
      break;
    }
    HandleLine(buffer, handler, context);
  }
  KorStorageReaderDestroy(reader);
  return result;
}
