// What the script runner relies on in a parsed step: its numbers within their ranges, a
// capture name that stays a file name in the output folder, and only the dialect's own
// commands. The script fuzz targets check every step the parser takes against it.
#pragma once

#include <string>

#include "host/shell_script.h"

namespace testsupport {

// Empty when the step keeps to all of it, else what it breaks.
std::string ScriptStepProblem(const ScriptStep& step, ScriptDialect dialect);

}  // namespace testsupport
