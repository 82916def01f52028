// The line reader every source goes through: words, quoted strings, numbers and
// colours, each checked with the file and line at hand for the message.
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "tools/projectgen/gen.h"

namespace projectgen {

// Splits each source file into lines of words and gives Line checked accessors that throw
// SourceError carrying the file and line number on any bad value. ReadSource opens dataDir/name,
// skips blanks and tabs, stops at '#', keeps double-quoted text as one word without its quotes,
// and drops lines with no words. Callers then check the count with Need or Exactly and read each
// value with Word, Int or Colour. Utf16 separately converts UTF-8 to UTF-16.
void Line::Fail(const std::string& why) const { throw SourceError(file, number, why); }

const std::string& Line::Word(size_t i) const {
  if (i >= words.size()) {
    Fail("too few values (" + std::to_string(i + 1) + " wanted)");
  }
  return words[i];
}

int64_t Line::Int(size_t i, int64_t low, int64_t high) const {
  const std::string& w = Word(i);
  // errno is cleared first so that only a range error from this conversion is caught at the check
  // below.
  errno = 0;
  char* end = nullptr;
  // Hex needs more than the two prefix characters, so "0x1F" parses "1F" to 31, while a bare "0x"
  // goes through the decimal branch and fails because parsing stops at 'x'.
  const bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
  const long long v = hex ? static_cast<long long>(std::strtoull(w.c_str() + 2, &end, 16))
                          : std::strtoll(w.c_str(), &end, 10);
  if (w.empty() || end == nullptr || *end != '\0' || errno != 0 || (hex && w.size() == 2)) {
    Fail("'" + w + "' is not a number");
  }
  if (v < low || v > high) {
    Fail("'" + w + "' outside " + std::to_string(low) + ".." + std::to_string(high));
  }
  return v;
}

uint32_t Line::Colour(size_t i) const {
  const std::string& w = Word(i);
  if (w.size() != 6 || w.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    Fail("'" + w + "' is not a colour (RRGGBB)");
  }
  // The six digits give red in the top byte, e.g. "ff8000" becomes 0xFF8000.
  return static_cast<uint32_t>(std::strtoul(w.c_str(), nullptr, 16));
}

void Line::Need(size_t n) const {
  if (words.size() < n) {
    // n counts the leading keyword too, so Need(3) reports "at least 2 values".
    Fail("'" + words[0] + "' wants at least " + std::to_string(n - 1) + " values");
  }
}

void Line::Exactly(size_t n) const {
  if (words.size() != n) {
    Fail("'" + words[0] + "' wants " + std::to_string(n - 1) + " values");
  }
}

std::vector<Line> ReadSource(const std::string& dataDir, const std::string& name) {
  std::ifstream in(dataDir + "/" + name, std::ios::binary);
  if (!in) {
    throw SourceError(name, 0, "cannot be read");
  }
  std::vector<Line> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    // Dropping a trailing carriage return lets files with Windows line endings read the same.
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
    Line line;
    line.file = name;
    line.number = number;
    size_t i = 0;
    while (i < text.size()) {
      const char ch = text[i];
      if (ch == ' ' || ch == '\t') {
        ++i;
      } else if (ch == '#') {
        break;
      } else if (ch == '"') {
        // A quoted word runs to the next quote, so it may hold '#' or spaces but never a quote.
        const size_t close = text.find('"', i + 1);
        if (close == std::string::npos) {
          line.Fail("a string without its closing quote");
        }
        line.words.push_back(text.substr(i + 1, close - i - 1));
        i = close + 1;
      } else if (static_cast<unsigned char>(ch) < 0x20) {
        line.Fail("a control character");
      } else {
        // An unquoted word also ends at a quote or '#', so a"b" yields the two words a and b.
        const size_t end = text.find_first_of(" \t#\"", i);
        line.words.push_back(
            text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? text.size() : end;
      }
    }
    if (!line.words.empty()) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::u16string Utf16(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    size_t extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1Fu;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0Fu;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07u;
      extra = 3;
    } else {
      throw std::invalid_argument("malformed UTF-8");
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= s.size()) {
        throw std::invalid_argument("truncated UTF-8");
      }
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        throw std::invalid_argument("malformed UTF-8");
      }
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Indexed by the continuation count, this rejects overlong forms, e.g. C0 80 decodes to 0,
    // below 0x80.
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw std::invalid_argument("malformed UTF-8");
    }
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600 here, giving the pair 0xD83D, 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace projectgen
