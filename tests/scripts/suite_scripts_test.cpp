// scripts/test.sh and scripts/fuzz.sh as a newcomer types them, each a copy in a tree of
// its own whose stages are stand-ins that only note their call: --help answers on
// standard output, anything else they do not take is refused before a stage runs, and
// test.sh without arguments (what CI runs) still runs its stages. Every other script
// answers --help and refuses an unknown option the same way.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

// The files and folders under path, one a line, sorted.
std::string Listing(const std::string& path) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::string lines;
  for (const std::string& p : paths) lines += p + "\n";
  return lines;
}

class SuiteScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system(("mkdir -p '" + dir_.File("tree/scripts") + "' '" +
                           dir_.File("tree/build-test") + "' '" + dir_.File("bin") + "'")
                              .c_str()),
              0);
    for (const char* script : {"test.sh", "fuzz.sh"}) {
      std::ifstream in(std::string(GUI_SOURCE_DIR) + "/scripts/" + script, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      ASSERT_FALSE(text.str().empty()) << script;
      dir_.Write(std::string("tree/scripts/") + script, text.str());
    }
    // The stages test.sh calls, and the programs both call.
    for (const char* stage : {"install.sh", "build.sh"}) {
      dir_.Write(std::string("tree/scripts/") + stage,
                 std::string("echo ") + stage + " >> \"$CALLS\"\n");
    }
    dir_.Write("tree/scripts/package-fonts.sh", "echo fonts >> \"$CALLS\"; echo \"$1/fonts.conf\"\n");
    for (const char* program : {"cmake", "ctest", "ninja"}) {
      Tool(program, std::string("echo ") + program + " >> \"$CALLS\"\n");
    }
  }

  void Tool(const std::string& name, const std::string& body) {
    dir_.Write("bin/" + name, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(dir_.File("bin/" + name).c_str(), 0755), 0);
  }

  struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::string calls;  // the stand-ins called, one a line
  };

  Outcome Run(const std::string& script, const std::vector<std::string>& args,
              const std::string& env = "") {
    dir_.Write("calls", "");
    std::string command = "PATH='" + dir_.File("bin") + ":/usr/bin:/bin' CALLS='" +
                          dir_.File("calls") + "' " + env + " bash '" +
                          dir_.File("tree/scripts/" + script) + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " </dev/null >'" + dir_.File("out") + "' 2>'" + dir_.File("err") + "'";
    const int status = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = dir_.Read("out");
    o.err = dir_.Read("err");
    o.calls = dir_.Read("calls");
    return o;
  }

  testsupport::TempDir dir_;
};

TEST_F(SuiteScripts, HelpAnswersAndOtherArgumentsAreRefusedBeforeAnyStage) {
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* out;  // standard output starts so
    const char* err;  // standard error holds
  };
  const Row rows[] = {
      {{"--help"}, 0, "usage: ", ""},
      {{"-h"}, 0, "usage: ", ""},
      {{"--bogus"}, 2, "", "unknown option --bogus\n"},
      {{"build"}, 2, "", "unknown option build\n"},
      {{""}, 2, "", "unknown option \n"},
  };
  for (const char* script : {"test.sh", "fuzz.sh"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(script) + " " + (row.args[0]));
      const Outcome o = Run(script, row.args);
      EXPECT_EQ(o.status, row.status) << o.out << o.err;
      EXPECT_EQ(o.calls, "") << "a stage ran";
      if (row.status == 0) {
        EXPECT_EQ(o.out.rfind(row.out + std::string(script), 0), 0u) << o.out;
        EXPECT_EQ(o.err, "");
      } else {
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(row.err), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(std::string(script) + " --help lists the options"),
                  std::string::npos)
            << o.err;
      }
    }
  }
}

// CI's call (.ci/run): no arguments, the stages in order (the fuzz stage is fuzz.sh's
// own rows).
TEST_F(SuiteScripts, TestShWithoutArgumentsRunsItsStages) {
  const Outcome o = Run("test.sh", {}, "GUI_FUZZ_STAGE=0");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.calls, "install.sh\nbuild.sh\nfonts\nctest\n") << o.out << o.err;
  EXPECT_NE(o.out.find("test:   tests: passed"), std::string::npos) << o.out;
}

// build.sh's job count: CMAKE_BUILD_PARALLEL_LEVEL when set (a plain cmake --build honours
// it, so the script's own -j must not override it), else one job a core; a count that is
// not one is refused before anything is configured.
TEST(BuildScript, TakesItsJobCountFromCmakeBuildParallelLevel) {
  testsupport::TempDir dir;
  ASSERT_EQ(std::system(("mkdir -p '" + dir.File("tree/scripts") + "' '" + dir.File("bin") +
                         "' && cp '" + GUI_SOURCE_DIR + "/scripts/build.sh' '" +
                         dir.File("tree/scripts/") + "'")
                            .c_str()),
            0);
  // The stand-ins note their arguments; nproc answers 5.
  dir.Write("bin/cmake", "#!/bin/sh\necho \"cmake $*\" >> \"$CALLS\"\n");
  dir.Write("bin/nproc", "#!/bin/sh\necho 5\n");
  for (const char* tool : {"bin/cmake", "bin/nproc"}) {
    ASSERT_EQ(chmod(dir.File(tool).c_str(), 0755), 0);
  }
  struct Row {
    const char* env;
    int status;
    const char* build;  // the build call ends so (empty: none)
  };
  const Row rows[] = {
      {"", 0, "-j 5\n"},
      {"CMAKE_BUILD_PARALLEL_LEVEL=", 0, "-j 5\n"},
      {"CMAKE_BUILD_PARALLEL_LEVEL=3", 0, "-j 3\n"},
      {"CMAKE_BUILD_PARALLEL_LEVEL=0", 2, ""},
      {"CMAKE_BUILD_PARALLEL_LEVEL=many", 2, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.env);
    dir.Write("calls", "");
    const std::string command = "env -u CMAKE_BUILD_PARALLEL_LEVEL PATH='" + dir.File("bin") +
                                ":/usr/bin:/bin' CALLS='" + dir.File("calls") + "' " + row.env +
                                " bash '" + dir.File("tree/scripts/build.sh") +
                                "' release </dev/null >/dev/null 2>'" + dir.File("err") + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, row.status) << dir.Read("err");
    const std::string calls = dir.Read("calls");
    if (row.status == 0) {
      EXPECT_NE(calls.find("cmake --build "), std::string::npos) << calls;
      EXPECT_TRUE(calls.ends_with(row.build)) << calls;
    } else {
      EXPECT_EQ(calls, "") << "it configured or built";
      EXPECT_NE(dir.Read("err").find("CMAKE_BUILD_PARALLEL_LEVEL"), std::string::npos)
          << dir.Read("err");
    }
  }
}

// Every script of scripts/ as a newcomer tries it, from a copy in a tree of its own with
// stand-ins for what the scripts call: --help answers on standard output with 0, an
// option it does not take is named on standard error with 2, and neither runs anything
// or makes a file. (A file without "#!" is sourced by the others, not run.)
TEST(EveryScript, AnswersHelpAndNamesAnUnknownOptionBeforeDoingAnything) {
  testsupport::TempDir dir;
  const std::string scripts = std::string(GUI_SOURCE_DIR) + "/scripts";
  ASSERT_EQ(std::system(("mkdir -p '" + dir.File("tree") + "' '" + dir.File("bin") +
                         "' && cp -r '" + scripts + "' '" + dir.File("tree/") + "'")
                            .c_str()),
            0);
  for (const char* program : {"cmake", "ctest", "ninja", "apt-get", "dpkg-query", "dpkg", "sudo",
                              "clang", "clang++", "ip", "ss"}) {
    dir.Write(std::string("bin/") + program,
              std::string("#!/bin/sh\necho ") + program + " >> \"$CALLS\"\n");
    ASSERT_EQ(chmod(dir.File(std::string("bin/") + program).c_str(), 0755), 0);
  }
  std::vector<std::string> names;
  DIR* folder = opendir(scripts.c_str());
  ASSERT_NE(folder, nullptr);
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    std::ifstream in(scripts + "/" + name);
    std::string first;
    std::getline(in, first);
    if (name.ends_with(".sh") && first.rfind("#!", 0) == 0) names.push_back(name);
  }
  closedir(folder);
  ASSERT_GE(names.size(), 8u);
  const std::string before = Listing(dir.File("tree"));
  for (const std::string& name : names) {
    const std::string stem = name.substr(0, name.size() - 3);
    for (const char* argument : {"--help", "--no-such-option", "-q"}) {
      SCOPED_TRACE(name + " " + argument);
      dir.Write("calls", "");
      const std::string command =
          "cd '" + dir.path() + "' && env -u DISPLAY PATH='" + dir.File("bin") +
          ":/usr/bin:/bin' CALLS='" + dir.File("calls") + "' bash '" +
          dir.File("tree/scripts/" + name) + "' " + argument + " </dev/null >'" +
          dir.File("out") + "' 2>'" + dir.File("err") + "'";
      const int status = std::system(command.c_str());
      const std::string out = dir.Read("out");
      const std::string err = dir.Read("err");
      if (std::string(argument) == "--help") {
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << out << err;
        EXPECT_EQ(out.rfind("usage: " + name, 0), 0u) << out;
        EXPECT_EQ(err, "");
      } else {
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << out << err;
        EXPECT_EQ(err.rfind(stem + ": unknown option " + argument + "\n", 0), 0u) << err;
        EXPECT_NE(err.find(name + " --help lists the options"), std::string::npos) << err;
        EXPECT_EQ(out, "");
      }
      EXPECT_EQ(dir.Read("calls"), "") << "it ran something";
      EXPECT_EQ(Listing(dir.File("tree")), before) << "it made or removed a file";
    }
  }
}

}  // namespace
