#include "desktop/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_replace.h"
#include "common/log.h"

namespace desktop {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One line of a file: the raw bytes as read (terminator included), so a rewrite
// can put back every line it does not change byte for byte.
struct Line {
  std::string raw;           // content plus terminator
  size_t contentLength = 0;  // raw without the LF / CR LF
};

Line MakeLine(const std::string& content, const std::string& newline) {
  return Line{content + newline, content.size()};
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // key lines: the value, trimmed and unquoted
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

ParsedLine Parse(std::string_view content) {
  ParsedLine parsed;
  std::string_view s = Trim(content);
  if (s.empty() || s.front() == ';') return parsed;
  if (s.front() == '[') {
    s.remove_prefix(1);
    size_t close = s.find(']');
    parsed.kind = LineKind::Section;
    parsed.name = Trim(close == std::string_view::npos ? s : s.substr(0, close));
    return parsed;
  }
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) return parsed;
  parsed.kind = LineKind::Key;
  parsed.name = Trim(s.substr(0, eq));
  std::string_view value = Trim(s.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  parsed.value = value;
  return parsed;
}

// Reads the whole file. False with errno set when it cannot be read; a missing
// file is reported as ENOENT.
bool ReadFile(const std::string& path, std::string& data) {
  data.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::vector<Line> SplitLines(const std::string& data) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t lf = data.find('\n', start);
    Line line;
    if (lf == std::string::npos) {
      // A last line without its LF ends at its CR all the same, as it will once more
      // lines follow it.
      line.raw = data.substr(start);
      line.contentLength = line.raw.size();
      if (line.contentLength > 0 && line.raw[line.contentLength - 1] == '\r') --line.contentLength;
      start = data.size();
    } else {
      line.raw = data.substr(start, lf + 1 - start);
      line.contentLength = line.raw.size() - 1;
      if (line.contentLength > 0 && line.raw[line.contentLength - 1] == '\r') --line.contentLength;
      start = lf + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The line's content for parsing; the first line loses a UTF-8 byte-order mark.
std::string_view Content(const std::vector<Line>& lines, size_t index) {
  std::string_view content(lines[index].raw.data(), lines[index].contentLength);
  if (index == 0 && content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  return content;
}

// Where a section sits: its header line and the line after its last line.
struct SectionRange {
  bool found = false;
  size_t header = 0;
  size_t end = 0;
};

SectionRange FindSection(const std::vector<Line>& lines, std::string_view section) {
  SectionRange range;
  for (size_t i = 0; i < lines.size(); ++i) {
    ParsedLine parsed = Parse(Content(lines, i));
    if (parsed.kind != LineKind::Section) continue;
    if (range.found) {
      range.end = i;
      return range;
    }
    if (EqualNoCase(parsed.name, section)) {
      range.found = true;
      range.header = i;
    }
  }
  range.end = lines.size();
  return range;
}

// The first line of the range holding the key, or npos.
size_t FindKey(const std::vector<Line>& lines, const SectionRange& range, std::string_view key) {
  for (size_t i = range.header + 1; i < range.end; ++i) {
    ParsedLine parsed = Parse(Content(lines, i));
    if (parsed.kind == LineKind::Key && EqualNoCase(parsed.name, key)) return i;
  }
  return std::string::npos;
}

// Looks the value up; false when the file, the section or the key is missing.
bool Lookup(const char* section, const char* key, const std::string& path, std::string& value) {
  if (section == nullptr || key == nullptr) return false;
  std::string data;
  if (!ReadFile(path, data)) return false;
  std::vector<Line> lines = SplitLines(data);
  SectionRange range = FindSection(lines, section);
  if (!range.found) return false;
  size_t at = FindKey(lines, range, key);
  if (at == std::string::npos) return false;
  value = std::string(Parse(Content(lines, at)).value);
  return true;
}

bool HasLineBreak(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") != nullptr; }

// Why the reader would not find a name as written, or null when it would: the reader
// trims names, ends a section name at ']' and a key at '=', and takes a line that
// starts with '[' as a section header and one that starts with ';' as a comment.
const char* NameRefusal(std::string_view name, bool isKey) {
  if (name.empty()) return "empty name";
  if (IsBlank(name.front()) || IsBlank(name.back())) return "blanks around the name";
  if (name.find_first_of("\r\n") != std::string_view::npos) return "line break in the name";
  if (!isKey) {
    if (name.find(']') != std::string_view::npos) return "']' in the section name";
    return nullptr;
  }
  if (name.find('=') != std::string_view::npos) return "'=' in the key";
  if (name.front() == '[') return "the key's line would read as a section header";
  if (name.front() == ';') return "the key's line would read as a comment";
  return nullptr;
}

// The target is either the old file or the whole new one.
bool ReplaceFile(const std::string& path, const std::string& data, mode_t mode, std::string* why) {
  FileReplacement r;
  if (ReplaceFileWith(path, data.data(), data.size(), mode, &r)) return true;
  LOG_ERROR("DESKTOP", "IniWriteString: cannot %s for %s: errno=%d (%s)", r.failedStep,
            path.c_str(), r.error, std::strerror(r.error));
  if (why != nullptr) *why = std::string("cannot ") + r.failedStep + ": " + std::strerror(r.error);
  return false;
}

}  // namespace

uint32_t IniGetString(const char* section, const char* key, const char* defaultValue, char* out,
                      uint32_t size, const std::string& path) {
  if (out == nullptr || size == 0) return 0;
  std::string value;
  if (!Lookup(section, key, path, value)) value = defaultValue != nullptr ? defaultValue : "";
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Values beyond the 32-bit range are clamped to INT32_MIN / INT32_MAX.
int32_t IniGetInt(const char* section, const char* key, int32_t defaultValue,
                  const std::string& path) {
  std::string value;
  if (!Lookup(section, key, path, value)) return defaultValue;
  size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  int64_t magnitude = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    magnitude = magnitude * 10 + (value[i] - '0');
    if (magnitude > limit) magnitude = limit;  // stays small: no 64-bit overflow
    ++i;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

namespace {

// Why the entry would not read back as written, or null.
const char* EntryRefusal(const char* section, const IniEntry& entry) {
  const char* refusal = NameRefusal(section, false);
  if (refusal == nullptr && entry.key != nullptr) refusal = NameRefusal(entry.key, true);
  if (refusal == nullptr && HasLineBreak(entry.value)) refusal = "line break in the value";
  return refusal;
}

// Applies one entry to the lines (see IniWriteString for what a null key or value does).
void ApplyEntry(std::vector<Line>& lines, const char* section, const IniEntry& entry,
                const std::string& newline) {
  auto terminate = [&](size_t index) {
    // A last line without its LF. The CR it may end in was read as its line end, so it
    // stays one (CR LF): dropped, a content that itself ends in CR would lose that byte.
    Line& line = lines[index];
    if (line.raw.empty() || line.raw.back() != '\n') {
      const bool cr = line.contentLength < line.raw.size();
      line.raw = line.raw.substr(0, line.contentLength) + (cr ? "\r\n" : newline);
    }
  };
  SectionRange range = FindSection(lines, section);
  if (entry.key == nullptr) {
    if (!range.found) return;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range.header),
                lines.begin() + static_cast<std::ptrdiff_t>(range.end));
  } else if (entry.value == nullptr) {
    if (!range.found) return;
    size_t at = FindKey(lines, range, entry.key);
    if (at == std::string::npos) return;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    std::string text = std::string(entry.key) + "=" + entry.value;
    if (!range.found) {
      if (!lines.empty()) terminate(lines.size() - 1);
      lines.push_back(MakeLine("[" + std::string(section) + "]", newline));
      lines.push_back(MakeLine(text, newline));
    } else {
      size_t at = FindKey(lines, range, entry.key);
      if (at != std::string::npos) {
        Line& line = lines[at];
        std::string ending = line.raw.substr(line.contentLength);
        std::string prefix;
        if (at == 0 && line.raw.compare(0, kBom.size(), kBom) == 0) prefix = kBom;
        line.raw = prefix + text + ending;
        line.contentLength = prefix.size() + text.size();
      } else {
        size_t last = range.header;
        for (size_t i = range.header + 1; i < range.end; ++i) {
          if (Parse(Content(lines, i)).kind == LineKind::Key) last = i;
        }
        terminate(last);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1),
                     MakeLine(text, newline));
      }
    }
  }
}

bool WriteEntries(const char* section, const IniEntry* entries, size_t count,
                  const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (section == nullptr) {
    LOG_ERROR("DESKTOP", "IniWriteString: null section for %s", path.c_str());
    return refuse("null section");
  }
  // A name the reader cannot find again would be written anew on every call, and a
  // line break or a key that reads as a header or comment changes what the file says
  // beyond this one entry.
  for (size_t i = 0; i < count; ++i) {
    if (const char* refusal = EntryRefusal(section, entries[i])) {
      LOG_ERROR("DESKTOP", "IniWriteString: refused [%s] %s in %s: %s", section,
                entries[i].key != nullptr ? entries[i].key : "(null)", path.c_str(), refusal);
      return refuse(refusal);
    }
  }

  // Write through a symbolic link to the file it names, not over the link.
  std::string target = path;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      target = resolved;
      std::free(resolved);
    }
  }

  std::string data;
  bool changes = false;
  for (size_t i = 0; i < count; ++i) {
    changes = changes || (entries[i].key != nullptr && entries[i].value != nullptr);
  }
  if (!ReadFile(target, data)) {
    if (errno != ENOENT) {
      const int saved = errno;
      LOG_ERROR("DESKTOP", "IniWriteString: cannot read %s: errno=%d (%s)", target.c_str(), saved,
                std::strerror(saved));
      return refuse(std::string("cannot read it: ") + std::strerror(saved));
    }
    if (!changes) return true;  // nothing to remove from a file that does not exist
  }
  const mode_t mode = FileReplacementMode(target, 0644);

  std::vector<Line> lines = SplitLines(data);
  // Keep the file's own line ending; new files get LF.
  std::string newline = "\n";
  for (const Line& line : lines) {
    if (!line.raw.empty() && line.raw.back() == '\n') {
      newline = line.raw.substr(line.contentLength);
      break;
    }
  }
  for (size_t i = 0; i < count; ++i) ApplyEntry(lines, section, entries[i], newline);

  std::string out;
  out.reserve(data.size() + 64);
  for (const Line& line : lines) out += line.raw;
  return ReplaceFile(target, out, mode, why);
}

}  // namespace

bool IniWriteString(const char* section, const char* key, const char* value,
                    const std::string& path) {
  const IniEntry entry{key, value};
  return WriteEntries(section, &entry, 1, path, nullptr);
}

bool IniWriteStrings(const char* section, const std::vector<IniEntry>& entries,
                     const std::string& path, std::string* why) {
  return WriteEntries(section, entries.data(), entries.size(), path, why);
}

}  // namespace desktop
