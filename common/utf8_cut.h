// Cutting UTF-8 texts by characters (code points), never inside one.
#pragma once

#include <cstddef>
#include <string>

// The text cut after max characters; continuation bytes are not counted.
inline std::string Utf8CutCharacters(const std::string& text, size_t max) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) {
      if (count == max) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}
