/*
 * Small text tools over NUL-terminated strings: copy, trim, lower-case ASCII, split at a
 * character, and read decimal integers. Trimming and splitting write NULs into the caller's text.
 * TrimStart and Trim return a pointer inside the text rather than moving bytes. Both number
 * readers go through ReadNumber, which parses in 64 bits and saturates at the int32 limits.
 */
#include "kor/src/util/kor_text.h"

#include <cstring>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_log.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads blanks, a sign and digits from text; *end is the first character after them.
// False when no digit came or the value leaves the int32 range (then *value saturates).
bool ReadNumber(const char* text, int32_t* value, const char** end) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int64_t n = 0;
  bool digits = false;
  bool overflow = false;
  while (IsDigit(*p)) {
    digits = true;
    if (!overflow) {
      n = n * 10 + (*p - '0');
      // Accumulation stops once n passes INT32_MAX + 1, the magnitude of INT32_MIN, so n stays
      // inside int64 however many digits follow. Later digits are still skipped so that end lands
      // after them.
      if (n > static_cast<int64_t>(INT32_MAX) + 1) overflow = true;
    }
    ++p;
  }
  if (negative) n = -n;
  // After the sign is applied, -2147483648 stays as it is, while 2147483648 exceeds INT32_MAX and
  // saturates with overflow set.
  if (overflow || n > INT32_MAX) {
    n = negative ? INT32_MIN : INT32_MAX;
    overflow = true;
  }
  *value = static_cast<int32_t>(n);
  *end = p;
  return digits && !overflow;
}

}  // namespace

char* KorTextDup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(KorMalloc(nullptr, n));
  if (copy == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorTextDup - KorMalloc(%zu)=NULL", n);
    return nullptr;
  }
  memcpy(copy, text, n);
  return copy;
}

char* KorTextTrimStart(char* text) {
  if (text == nullptr) return nullptr;
  while (IsBlank(*text)) ++text;
  return text;
}

char* KorTextTrimEnd(char* text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  while (n > 0 && IsBlank(text[n - 1])) --n;
  // Text made only of blanks becomes empty, since n drops to 0.
  text[n] = '\0';
  return text;
}

char* KorTextTrim(char* text) { return KorTextTrimEnd(KorTextTrimStart(text)); }

char* KorTextToLower(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return text;
}

char* KorTextSplitFirst(char* text, char c) {
  if (text == nullptr) return nullptr;
  char* at = strchr(text, c);
  // strchr finds the terminator when c is NUL, so that case is refused separately and the text is
  // left unchanged.
  if (at == nullptr || c == '\0') return nullptr;
  *at = '\0';
  return at + 1;
}

char* KorTextSplitLast(char* text, char c) {
  if (text == nullptr) return nullptr;
  char* at = strrchr(text, c);
  if (at == nullptr || c == '\0') return nullptr;
  *at = '\0';
  return at + 1;
}

int32_t KorTextLeadingNumber(const char* text) {
  if (text == nullptr) return 0;
  int32_t value = 0;
  const char* end = nullptr;
  // The success flag is ignored: with no digits, value stays 0; on overflow it holds the saturated
  // limit.
  ReadNumber(text, &value, &end);
  return value;
}

bool KorTextWholeNumber(const char* text, int32_t* out) {
  if (text == nullptr || out == nullptr) return false;
  if (*text == '\0') {
    *out = 0;
    return true;
  }
  int32_t value = 0;
  const char* end = nullptr;
  // Anything after the digits makes the text fail, trailing blanks included: for "12 ", end points
  // at the blank. A sign with no digits fails too.
  if (!ReadNumber(text, &value, &end) || *end != '\0') return false;
  *out = value;
  return true;
}
