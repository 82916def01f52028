/*
 * Each test runs portdemo as a child process through the shell, with DISPLAY removed so no window
 * can open, and captures standard output and errors together. RunDemo gives the exit status and
 * the whole output, and Count tallies how often a message appears in it. The tests check a
 * headless run: its timer messages, its bitmap size and where the picture goes by default. They
 * also check how bad arguments are refused, by message and exit code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "desktop/window.h"
#include "tests/support/support.h"

namespace {

struct DemoRun {
  int status = -1;
  std::string output;
};

// status stays -1 when the shell cannot start or the demo ends by a signal; fread takes output
// even without a final newline.
DemoRun RunDemo(const std::string& args, const std::string& folder = ".") {
  DemoRun r;
  // No display: the window backend must refuse with a message, not fall back.
  std::string cmd = "cd '" + folder + "' && env -u DISPLAY " + std::string(GUI_TOOLS_DIR) +
                    "/portdemo " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The search restarts one past each match, so overlapping matches count: "aa" in "aaa" gives 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PortDemo, RunsHeadlessTakesItsTimerMessagesAndStops) {
  testsupport::TempDir dir;
  // Three ticks must give exactly three timer messages and a stop message naming three.
  DemoRun r = RunDemo("--headless --ticks 3 --bmp " + dir.File("panel.bmp"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Count(r.output, "engine timer 1: message"), 3u) << r.output;
  EXPECT_NE(r.output.find("port stopped after 3 timer messages"), std::string::npos) << r.output;
  EXPECT_EQ(Count(r.output, "<ERROR>"), 0u) << r.output;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(desktop::ReadBmp24(dir.File("panel.bmp"), &w, &h, &rgb));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
}

// Not into the folder it was started from (the top of the tree, for scripts/run.sh).
TEST(PortDemo, HeadlessPictureGoesNextToTheProgramByDefault) {
  testsupport::TempDir dir;
  const std::string picture = std::string(GUI_TOOLS_DIR) + "/portdemo.bmp";
  // A picture from an earlier run is removed, so realpath succeeds only if this run wrote one.
  std::remove(picture.c_str());
  DemoRun r = RunDemo("--headless --ticks 1", dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  // realpath resolves the path, so it matches the absolute path the demo prints.
  char* resolved = realpath(picture.c_str(), nullptr);
  ASSERT_NE(resolved, nullptr) << "no " << picture << ": " << r.output;
  EXPECT_NE(r.output.find(std::string("picture written to ") + resolved + "\n"),
            std::string::npos)
      << r.output;
  std::free(resolved);
  // Nothing may be written into the folder the demo was started from.
  EXPECT_TRUE(dir.List().empty());
  std::remove(picture.c_str());
}

// Exit 1 means no window can be opened; exit 2 means wrong arguments.
TEST(PortDemo, RefusesBadArgumentsWithAClearMessage) {
  struct Case {
    const char* args;
    const char* says;
    int status;
  } cases[] = {
      {"", "no window can be opened here", 1},
      {"--headless --ticks 0", "--ticks wants a number", 2},
      {"--headless --ticks 5x", "--ticks wants a number", 2},
      {"--bogus", "usage: portdemo", 2},
      {"--headless --bmp", "--bmp needs a file", 2},
      {"--headless extra", "unexpected argument extra", 2},
  };
  for (const auto& c : cases) {
    DemoRun r = RunDemo(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
}

}  // namespace
