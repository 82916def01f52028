// The conventions every program in tools/ keeps, each run as a separate process:
// --help prints to standard output and exits 0, an unknown option is named on standard
// error with the usage lines and exit code 2, and log lines go to standard error so that standard output
// holds only what the program was asked to print.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a program of folder (the build's tools/ by default) in dir without a display, its
// two streams kept apart.
Outcome RunTool(const testsupport::TempDir& dir, const std::string& program,
                const std::vector<std::string>& args,
                const std::string& folder = GUI_TOOLS_DIR) {
  std::string command = "cd " + Quoted(dir.path()) + " && env -u DISPLAY KOR_SECRETS=" +
                        Quoted(dir.File("kor.secrets")) + " " +
                        Quoted(folder + "/" + program);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " </dev/null >" + Quoted(dir.File("out")) + " 2>" + Quoted(dir.File("err"));
  Outcome outcome;
  const int status = std::system(command.c_str());
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = dir.Read("out");
  outcome.err = dir.Read("err");
  return outcome;
}

#ifdef GUI_BENCH_DIR
// The benchmarks: each bench/*_bench.cpp is one program.
std::vector<std::string> Benchmarks() {
  std::vector<std::string> names;
  DIR* folder = opendir((std::string(GUI_SOURCE_DIR) + "/bench").c_str());
  if (folder == nullptr) return names;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.ends_with("_bench.cpp")) names.push_back(name.substr(0, name.size() - 4));
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}
#endif

// The programs of tools/: every subfolder with sources is one.
std::vector<std::string> Programs() {
  std::vector<std::string> names;
  const std::string tools = std::string(GUI_SOURCE_DIR) + "/tools/";
  DIR* folder = opendir(tools.c_str());
  if (folder == nullptr) return names;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    DIR* sub = opendir((tools + name).c_str());
    if (sub == nullptr) continue;
    bool sources = false;
    while (dirent* file = readdir(sub)) {
      const std::string f = file->d_name;
      sources = sources || (f.size() > 4 && f.compare(f.size() - 4, 4, ".cpp") == 0);
    }
    closedir(sub);
    if (sources) names.push_back(name);
  }
  closedir(folder);
  return names;
}

class ProgramConventions : public ::testing::Test {
 protected:
  void SetUp() override {
    programs_ = Programs();
    ASSERT_FALSE(programs_.empty()) << "no programs found in " << GUI_SOURCE_DIR << "/tools";
    ASSERT_TRUE(testsupport::WriteNewSecrets(dir_, "kor.secrets"));
  }

  testsupport::TempDir dir_;
  std::vector<std::string> programs_;
};

TEST_F(ProgramConventions, HelpGoesToStandardOutputAndExitsZero) {
  for (const std::string& program : programs_) {
    SCOPED_TRACE(program);
    const Outcome o = RunTool(dir_, program, {"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("usage: " + program, 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(ProgramConventions, AnUnknownOptionIsNamedOnStandardErrorWithExitCodeTwo) {
  for (const std::string& program : programs_) {
    for (const char* option : {"--no-such-option", "-q"}) {
      SCOPED_TRACE(program + " " + option);
      const Outcome o = RunTool(dir_, program, {option});
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.err.rfind(program + ": unknown option " + option + "\nusage: " + program, 0),
                0u)
          << o.err;
      // The usage lines and where the rest is, not the whole help.
      EXPECT_TRUE(o.err.ends_with("see " + program + " --help\n")) << o.err;
      EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 10) << o.err;
      EXPECT_EQ(o.out, "");
    }
  }
}

// A missing argument is refused as an unknown option is: the reason, the usage lines and
// where the rest is, on standard error; not the whole help.
TEST_F(ProgramConventions, AMissingArgumentGetsTheUsageLinesNotTheWholeHelp) {
  struct Missing {
    std::vector<std::string> args;
    const char* reason;
  };
  const std::map<std::string, Missing> missing = {
      {"korpeer", {{}, "no command"}},
      {"korkeys", {{}, "no command"}},
      {"korgateway", {{}, "no folder"}},
      {"guiprobe", {{}, "no folder named"}},
      {"guidump", {{}, "no capture named"}},
      {"projectgen", {{"--out"}, "--out needs a value"}},
      {"portdemo", {{"--bmp"}, "--bmp needs a file"}},
  };
  for (const std::string& program : programs_) {
    SCOPED_TRACE(program);
    auto row = missing.find(program);
    if (row == missing.end()) {
      ADD_FAILURE() << "add a missing argument of " << program << " to this table";
      continue;
    }
    const Outcome o = RunTool(dir_, program, row->second.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(program + ": " + row->second.reason + "\nusage: " + program, 0), 0u)
        << o.err;
    EXPECT_TRUE(o.err.ends_with("see " + program + " --help\n")) << o.err;
    EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 10) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // korpeer's usage lines name every option of call.
  const Outcome korpeer = RunTool(dir_, "korpeer", {});
  for (const char* option : {"--repeat N", "--pause MS", "--step", "--tool NAME"}) {
    EXPECT_NE(korpeer.err.find(option), std::string::npos) << option << "\n" << korpeer.err;
  }
}

// A run of each program that logs: its log lines must not reach standard output.
TEST_F(ProgramConventions, LogLinesGoToStandardErrorNotStandardOutput) {
  struct Run {
    std::vector<std::string> args;
    int status;
    std::string out;  // all of standard output
    const char* logged;
  };
  // A key file whose bytes are no key file: the middleware logs why it refuses it.
  dir_.Write("damaged.keys", std::string(64, 'x'));
  dir_.Write("kor.conf", "DynamicCipher=0\n");
  const std::map<std::string, Run> runs = {
      {"portdemo",
       {{"--headless", "--ticks", "1", "--bmp", dir_.File("panel.bmp")},
        0,
        "picture written to " + dir_.File("panel.bmp") + "\n",
        "<INFO> [DEMO]"}},
      {"korkeys", {{"list", "damaged.keys"}, 1, "", "<ERROR> [KOR]"}},
      // A folder without kor.conf: the runtime logs why it does not start.
      {"korpeer", {{"serve", dir_.File("no-such-folder")}, 1, "", "<ERROR> [KOR]"}},
      {"korgateway", {{dir_.File("no-such-folder")}, 1, "", "<ERROR> [KOR]"}},
      // A capture that is not there: the reader logs why.
      {"guidump", {{dir_.File("no-such-capture")}, 1, "", "<ERROR> [ZCOMM]"}},
      // A kor.conf without networks: the runtime and the probe log why there is no session.
      {"guiprobe", {{dir_.path()}, 2, "", "<ERROR> [PROBE]"}},
      // Sources that are not there: refused, nothing written.
      {"projectgen",
       {{"--data", dir_.File("no-such-data"), "--out", dir_.File("tables.cpp")},
        1,
        "",
        "<ERROR> [PROJECTGEN]"}},
  };
  for (const std::string& program : programs_) {
    SCOPED_TRACE(program);
    auto run = runs.find(program);
    if (run == runs.end()) {
      ADD_FAILURE() << "add a run of " << program << " that logs to this table";
      continue;
    }
    const Outcome o = RunTool(dir_, program, run->second.args);
    EXPECT_EQ(o.status, run->second.status) << o.err;
    EXPECT_EQ(o.out, run->second.out);
    EXPECT_NE(o.err.find(run->second.logged), std::string::npos) << o.err;
  }
}

// The benchmarks, run by hand, keep the same conventions, and answer before any work
// (a project started, a site made): --help on standard output with 0, an option they do
// not take named on standard error with 2. The test build builds them for this row.
TEST_F(ProgramConventions, EveryBenchmarkAnswersHelpAndRefusesAnUnknownOption) {
#ifndef GUI_BENCH_DIR
  GTEST_SKIP() << "the benchmarks are built with GUI_BENCH=ON (scripts/build.sh test)";
#else
  const std::vector<std::string> benchmarks = Benchmarks();
  ASSERT_FALSE(benchmarks.empty()) << "no benchmarks found in " << GUI_SOURCE_DIR << "/bench";
  for (const std::string& program : benchmarks) {
    SCOPED_TRACE(program);
    const Outcome help = RunTool(dir_, program, {"--help"}, GUI_BENCH_DIR);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: " + program, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome o = RunTool(dir_, program, {"--no-such-option"}, GUI_BENCH_DIR);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_EQ(o.err.rfind(program + ": unknown option --no-such-option\n", 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");
  }
#endif
}

}  // namespace
