// scripts/fuzz.sh against stand-ins for cmake and the fuzz targets: it fuzzes every
// target over a fresh copy of its seeds, shares the stage's time between the targets,
// and fails on a finding with the input kept under build-fuzz/ and its path printed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/support.h"

namespace {

class FuzzScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the script in a tree of its own, with two targets and their seeds.
    ASSERT_EQ(std::system(("mkdir -p '" + dir_.File("tree/scripts") + "' '" +
                           dir_.File("tree/tests/fuzz/seeds/a_fuzz") + "' '" +
                           dir_.File("tree/tests/fuzz/seeds/b_fuzz") + "' '" +
                           dir_.File("bin") + "' && cp '" + GUI_SOURCE_DIR +
                           "/scripts/fuzz.sh' '" + dir_.File("tree/scripts/") + "'")
                              .c_str()),
              0);
    dir_.Write("tree/tests/fuzz/a_fuzz.cpp", "");
    dir_.Write("tree/tests/fuzz/b_fuzz.cpp", "");
    dir_.Write("tree/tests/fuzz/seeds/a_fuzz/one", "1");
    dir_.Write("tree/tests/fuzz/seeds/a_fuzz/two", "2");
    dir_.Write("tree/tests/fuzz/seeds/b_fuzz/three", "3");
    // cmake: notes its call; a build makes a stand-in program for every target.
    Tool("cmake",
         "echo \"cmake $*\" >> \"$CALLS\"\n"
         "[ \"$1\" = --build ] || exit 0\n"
         "mkdir -p \"$2/tests/fuzz\"\n"
         "take=0\n"
         "for a; do\n"
         "  if [ $take = 1 ]; then cp \"$FUZZER\" \"$2/tests/fuzz/$a\"; fi\n"
         "  if [ \"$a\" = --target ]; then take=1; fi\n"
         "done\n");
    // A target: notes its corpus and options, adds an input to its corpus as libFuzzer
    // does, and finds something when its name is in $CRASH.
    Tool("fuzzer",
         "name=$(basename \"$0\")\n"
         "corpus=$1; shift\n"
         "echo \"$name [$(ls \"$corpus\" | tr '\\n' ' ')] $*\" >> \"$CALLS\"\n"
         "echo new > \"$corpus/new-unit\"\n"
         "for a; do case $a in -artifact_prefix=*) prefix=${a#-artifact_prefix=};; esac; done\n"
         "case \" $CRASH \" in *\" $name \"*)\n"
         "  echo boom > \"${prefix}crash-1\"\n"
         "  echo \"==1==ERROR: AddressSanitizer: heap-buffer-overflow\"\n"
         "  echo \"artifact_prefix='$prefix'; Test unit written to ${prefix}crash-1\"\n"
         "  exit 1;;\n"
         "esac\n"
         "echo 'stat::number_of_executed_units: 1234'\n");
  }

  void Tool(const std::string& name, const std::string& body) {
    dir_.Write("bin/" + name, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(dir_.File("bin/" + name).c_str(), 0755), 0);
  }

  // Runs the script; its output in out_, the stand-ins' calls in calls_.
  int Run(const std::string& crash, const std::string& seconds = "") {
    dir_.Write("calls", "");
    std::string command = "PATH='" + dir_.File("bin") + ":/usr/bin:/bin' CALLS='" +
                          dir_.File("calls") + "' FUZZER='" + dir_.File("bin/fuzzer") +
                          "' CRASH='" + crash + "' ";
    if (!seconds.empty()) command += "GUI_FUZZ_SECONDS=" + seconds + " ";
    command += "bash '" + dir_.File("tree/scripts/fuzz.sh") + "' >'" + dir_.File("out") + "' 2>&1";
    const int status = std::system(command.c_str());
    out_ = dir_.Read("out");
    calls_ = dir_.Read("calls");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Has(const std::string& text, const std::string& part) const {
    return text.find(part) != std::string::npos;
  }

  testsupport::TempDir dir_;
  std::string out_;
  std::string calls_;
};

TEST_F(FuzzScript, RunsEveryTargetOverACopyOfItsSeeds) {
  ASSERT_EQ(Run(""), 0) << out_;
  const std::string build = dir_.File("tree/build-fuzz");
  // A clang build with the fuzzer and the sanitizers, warnings as errors: the targets, the
  // programs and the test sources (the tree's clang check; programs and tests checked only).
  EXPECT_TRUE(Has(calls_, "-B " + build + " ")) << calls_;
  for (const char* option : {"-DCMAKE_CXX_COMPILER=clang++", "-DGUI_FUZZ=ON", "-DGUI_SANITIZE=ON",
                             "-DGUI_TESTS=ON", "-DGUI_WERROR=ON", "-DGUI_CHECK_PROGRAMS=ON",
                             "-DGUI_CHECK_TESTS=ON",
                             "--target a_fuzz b_fuzz guihost guiclient test_sources_check\n"}) {
    EXPECT_TRUE(Has(calls_, option)) << option << "\n" << calls_;
  }
  // The stage's 105 s shared by the two targets, each over its own seeds.
  EXPECT_TRUE(Has(calls_, "a_fuzz [one two ] -max_total_time=52 ")) << calls_;
  EXPECT_TRUE(Has(calls_, "b_fuzz [three ] -max_total_time=52 ")) << calls_;
  EXPECT_TRUE(Has(calls_, "-artifact_prefix=" + build + "/findings/a_fuzz/")) << calls_;
  // What the fuzzer added went to the copy, never to the committed seeds; a second run
  // starts from the seeds again.
  EXPECT_EQ(dir_.Read("tree/tests/fuzz/seeds/a_fuzz/new-unit"), "");
  EXPECT_EQ(dir_.Read("tree/build-fuzz/corpus/a_fuzz/new-unit"), "new\n");
  // A stage shorter than 5 s a target still gives each one 5 s.
  ASSERT_EQ(Run("", "4"), 0) << out_;
  EXPECT_TRUE(Has(calls_, "a_fuzz [one two ] -max_total_time=5 ")) << calls_;
  EXPECT_TRUE(Has(out_, "fuzz: no findings")) << out_;
}

TEST_F(FuzzScript, FailsOnAFindingAndKeepsTheInput) {
  EXPECT_EQ(Run("a_fuzz"), 1) << out_;
  const std::string kept = dir_.File("tree/build-fuzz/findings/a_fuzz/crash-1");
  EXPECT_EQ(dir_.Read("tree/build-fuzz/findings/a_fuzz/crash-1"), "boom\n");
  EXPECT_TRUE(Has(out_, "a_fuzz finding kept in " + kept)) << out_;
  EXPECT_TRUE(Has(out_, "heap-buffer-overflow")) << out_;  // the report is shown
  // The other target still ran, and the summary names the one with the finding.
  EXPECT_TRUE(Has(calls_, "b_fuzz [three ]")) << calls_;
  EXPECT_TRUE(Has(out_, "fuzz: findings in a_fuzz\n")) << out_;
}

TEST_F(FuzzScript, FailsForATargetWithoutSeeds) {
  ASSERT_EQ(std::system(("rm -r '" + dir_.File("tree/tests/fuzz/seeds/b_fuzz") + "'").c_str()), 0);
  EXPECT_EQ(Run(""), 1) << out_;
  EXPECT_TRUE(Has(out_, "b_fuzz has no seeds")) << out_;
  EXPECT_TRUE(Has(calls_, "a_fuzz [one two ]")) << calls_;
}

}  // namespace
