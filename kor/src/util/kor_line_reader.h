// The key=value line reader of the configuration, name and transfer settings files.
// Leading blanks are skipped; empty lines and lines starting with "#" are ignored. The
// key is the text before the first separator, the value the text after it, both trimmed.
// The separator is "=" or "->", whichever comes first.
#pragma once

#include <cstdint>

enum : int32_t {
  KOR_LINE_EQUALS = 0,        // key=value
  KOR_LINE_ARROW = 1,         // key->value
  KOR_LINE_NO_SEPARATOR = 2,  // the whole line is the key, value null
};

// Lines longer than this many characters are refused whole (one log line) and skipped.
constexpr uint32_t KOR_LINE_MAX = 511;

struct KorKeyValueLine {
  char* key = nullptr;
  char* value = nullptr;
  int32_t separator = KOR_LINE_EQUALS;
  const char* text = nullptr;  // the whole line, trimmed, for messages
};

// Called for every line that is not empty and not a comment; the texts live only during
// the call (the handler may change them in place).
using KorKeyValueHandler = void (*)(void* context, const KorKeyValueLine* line);

// 0 after reading to the end of the file; -6 when the file cannot be opened or reading
// stops early; -7 for null arguments.
int32_t KorKeyValueFileRead(const char* uri, KorKeyValueHandler handler, void* context);
