// A program of the build run to its end without a display, as a user would start it from
// a shell, for the tests that read what it wrote; and the script line that clicks a child
// of the demo project's screens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testsupport {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not start or did not exit
  std::string out;
  std::string err;
};

// Runs program in dir (its working directory) without DISPLAY; standard output and error
// go to dir's stdout.txt and stderr.txt and are read back. One still running after ten
// minutes is killed (status -1).
ProgramRun RunProgramIn(const std::string& program, const TempDir& dir,
                        const std::vector<std::string>& args);

// The centre of child 'id' of a project screen, from its child table, as a "click X Y"
// script line (a failure of the case when there is no such child).
std::string ProjectClickLine(uint16_t screen, uint16_t id);

// guihost run headless in dir (with the build's config.ini) for runForMs of its virtual
// clock, writing its GUI data capture to dir/guidata.capture: what a suite's fake hosts
// replay. The run's outcome; status 0 when the capture was written.
ProgramRun RunGuihostCapture(const TempDir& dir, int runForMs);

// One guihost capture run shared by a test suite: made by its SetUpTestSuite, freed by
// its TearDownTestSuite.
class SuiteCapture {
 public:
  void Make(int runForMs);
  void Free();
  const ProgramRun& run() const { return *run_; }
  // The capture file ("guidata.capture" in the run's folder).
  std::string File() const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ProgramRun> run_;
};

}  // namespace testsupport
