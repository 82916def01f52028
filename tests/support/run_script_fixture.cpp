/*
 * Helpers for tests of the bash run scripts. They edit a script's text line by line, run a script
 * through env with extra settings and a build-suppressing variable, and judge the result. A
 * prepare-only run must exit 0 and print only the folder path. A run aimed at a folder holding
 * someone else's file must fail and leave that file in place.
 */
#include "tests/support/run_script_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

std::string WithLine(std::string text, const std::string& start, const std::string& line) {
  // rfind returns npos when there is no match, and npos + 1 wraps to 0, which is the not-found
  // test below. Only a start preceded by a newline counts as a line start.
  const size_t at = text.rfind("\n" + start) + 1;
  if (at == 0) {
    ADD_FAILURE() << "no line " << start << " in\n" << text;
    return text;
  }
  // On the last line without a newline, end is npos, and replace then stops at the string's end.
  const size_t end = text.find('\n', at);
  return text.replace(at, end - at, line);
}

ProgramRun RunScriptIn(const TempDir& dir, const std::string& script,
                       const std::vector<std::string>& env, const std::vector<std::string>& args) {
  // env treats every leading VARIABLE=value as a setting, so the settings must come before "bash",
  // and the script's own arguments after the script path.
  std::vector<std::string> all = {"GUI_RUN_NO_BUILD=1"};
  all.insert(all.end(), env.begin(), env.end());
  all.push_back("bash");
  all.push_back(script);
  all.insert(all.end(), args.begin(), args.end());
  return RunProgramIn("/usr/bin/env", dir, all);
}

::testing::AssertionResult PreparedFolder(const ProgramRun& run, const std::string& folder) {
  if (run.status != 0) {
    return ::testing::AssertionFailure() << "exit status " << run.status << "\n" << run.err;
  }
  // The output must be the path plus a single newline, with nothing else printed to stdout.
  if (run.out != folder + "\n") {
    return ::testing::AssertionFailure()
           << "printed \"" << run.out << "\", not \"" << folder << "\\n\"\n"
           << run.err;
  }
  return ::testing::AssertionSuccess();
}

void ExpectOthersFolderKept(const TempDir& dir,
                            const std::function<ProgramRun(const std::string&)>& run) {
  // The folder is made by the test with a file the script never writes, so the script must refuse
  // it instead of taking it over.
  ASSERT_EQ(mkdir(dir.File("other").c_str(), 0755), 0);
  dir.Write("other/keep.txt", "mine");
  const ProgramRun r = run(dir.File("other"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("did not make"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("other/keep.txt"), "mine");
  // Proves the script stopped before writing its configuration into the foreign folder.
  EXPECT_NE(access(dir.File("other/kor.conf").c_str(), F_OK), 0);
}

}  // namespace testsupport
