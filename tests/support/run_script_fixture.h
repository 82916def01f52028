// What the run scripts' tests share: running a script as a user would but without
// installing or building, and reading the files of the folder it made.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/client_fixture.h"  // ReadWholeFile
#include "tests/support/program_run.h"
#include "tests/support/support.h"

namespace testsupport {

// Replaces the last line that starts with 'start' by 'line'; a failure when there is none.
std::string WithLine(std::string text, const std::string& start, const std::string& line);

// bash 'script' run in dir without DISPLAY, neither installing nor building; env holds
// further VARIABLE=value settings, args the script's arguments.
ProgramRun RunScriptIn(const TempDir& dir, const std::string& script,
                       const std::vector<std::string>& env, const std::vector<std::string>& args);

// A --prepare-only run that succeeded and printed the folder's path alone.
::testing::AssertionResult PreparedFolder(const ProgramRun& run, const std::string& folder);

// A folder in dir holding a file the script did not make: 'run', given its path, fails
// saying so and leaves the folder as it was.
void ExpectOthersFolderKept(const TempDir& dir,
                            const std::function<ProgramRun(const std::string&)>& run);

}  // namespace testsupport
