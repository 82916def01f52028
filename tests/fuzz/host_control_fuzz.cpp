// Control mode (`--script -` of guihost and guiclient) reads commands from standard input
// as they arrive: every line of the input must come out as one line, as it was or, when
// too long for any command, as a line the parser refuses (never a part of it as a line
// of its own), and each line must be taken or refused as control mode does, in both
// programs' dialects. The first byte picks how many bytes one read brings (1 to 4096),
// the rest is the input.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/log.h"
#include "host/shell_script.h"
#include "tests/support/fuzz_script_check.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

namespace {

// The input's lines as written.
std::vector<std::string> Written(const std::string& input) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(input.substr(start, end - start));
  }
  if (start < input.size()) lines.push_back(input.substr(start));
  return lines;
}

void CheckLine(const std::string& line) {
  for (ScriptDialect dialect : {ScriptDialect::Host, ScriptDialect::Client}) {
    ScriptStep step;
    std::string error;
    const int parsed = ShellParseControlLine(line, dialect, &step, &error);
    if (parsed == 1) {
      if (!step.dialog.empty() || !testsupport::ScriptStepProblem(step, dialect).empty()) {
        __builtin_trap();
      }
    } else if (parsed == -1) {
      if (error.empty() || error.rfind("line ", 0) == 0) __builtin_trap();
    } else if (parsed != 0) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + static_cast<size_t>(data[0]) * 4095 / 255;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  ShellControlLines reader;
  std::deque<std::string> lines;
  for (size_t at = 0; at < input.size(); at += chunk) {
    reader.Take(input.data() + at, std::min(chunk, input.size() - at), &lines);
  }
  reader.End(&lines);

  const std::vector<std::string> written = Written(input);
  if (lines.size() != written.size()) __builtin_trap();
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool cut =
        written[i].size() > SHELL_SCRIPT_MAX_LINE && lines[i].size() > SHELL_SCRIPT_MAX_LINE;
    if (lines[i] != written[i] && !cut) __builtin_trap();
    CheckLine(lines[i]);
  }
  return 0;
}
