// Headless scripts (guihost's and guiclient's `--script FILE`) are files a person writes:
// the parser must stay inside the text, refuse with a line number within it, and what it
// takes must keep to the ranges the runner relies on. Both programs' dialects read every
// input.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/log.h"
#include "host/shell_script.h"
#include "tests/support/fuzz_script_check.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > SHELL_SCRIPT_MAX_BYTES) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (ScriptDialect dialect : {ScriptDialect::Host, ScriptDialect::Client}) {
    std::vector<ScriptStep> steps;
    std::string error;
    if (!ShellParseScript(text, &steps, &error, dialect)) {
      if (error.rfind("line ", 0) != 0 || !steps.empty()) __builtin_trap();
      const int line = std::atoi(error.c_str() + 5);
      if (line < 1 || line > lines) __builtin_trap();
      continue;
    }
    int last = 0;
    for (const ScriptStep& step : steps) {
      if (step.line <= last || step.line > lines) __builtin_trap();
      last = step.line;
      const std::string problem = testsupport::ScriptStepProblem(step, dialect);
      if (!problem.empty()) __builtin_trap();
      for (const ScriptDialogAction& action : step.dialog) {
        if (step.command != ScriptCommand::Menu || action.line <= last || action.line > lines) {
          __builtin_trap();
        }
        last = action.line;
      }
    }
  }
  return 0;
}
