/*
 * Prints a refused command line as one fprintf to standard error, with UsageLines cutting the
 * usage block out of the help text.
 */
#include "common/usage.h"

#include <cstdio>
#include <cstring>

namespace {

// A line that continues the usage line: indented at least as far as "usage: ".
bool Continues(const char* line, const char* end) {
  constexpr size_t kIndent = 7;
  if (static_cast<size_t>(end - line) < kIndent) return false;
  for (size_t i = 0; i < kIndent; ++i) {
    if (line[i] != ' ') return false;
  }
  return true;
}

std::string UsageLines(const char* help) {
  std::string lines;
  if (help == nullptr) return lines;
  // A match counts only at the start of help or just after a newline; other matches are skipped.
  const char* line = std::strstr(help, "usage:");
  while (line != nullptr && line > help && line[-1] != '\n') line = std::strstr(line + 1, "usage:");
  if (line == nullptr) return lines;
  bool first = true;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) end = line + std::strlen(line);
    // The usage line itself is always kept; a next line indented only six spaces, for example,
    // ends the block.
    if (!first && !Continues(line, end)) break;
    lines.append(line, end);
    lines += '\n';
    first = false;
    line = *end == '\n' ? end + 1 : end;
  }
  return lines;
}

}  // namespace

void PrintRefusedCommandLine(const char* program, const std::string& reason, const char* help) {
  std::fprintf(stderr, "%s: %s\n%ssee %s --help\n", program, reason.c_str(),
               UsageLines(help).c_str(), program);
}
