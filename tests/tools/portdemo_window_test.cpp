// The demo in a real window under Xvfb shows the same pixels as its headless picture,
// and a click on the window reaches the engine queue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

const std::string kDemo = std::string(GUI_TOOLS_DIR) + "/portdemo";

// Starts the demo with its output in a file; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kDemo.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, kDemo.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

using testsupport::WaitUntil;

// What the demo shows is polled for (xwd's captures, its log) every 50 ms, for at most:
constexpr std::chrono::seconds kLimit(20);
constexpr std::chrono::milliseconds kStep(50);

TEST(PortDemoWindow, ShowsTheHeadlessPictureAndTakesAClick) {
  std::string missing = testsupport::MissingProgram({"Xvfb", "xwd", "xdotool"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";

  testsupport::TempDir dir;
  const std::string headlessBmp = dir.File("headless.bmp");
  {
    std::string out;
    ASSERT_EQ(testsupport::RunProgram({kDemo, "--headless", "--ticks", "1", "--bmp", headlessBmp},
                                      &out),
              0)
        << out;
  }
  int32_t w = 0, h = 0;
  std::vector<uint8_t> expected;
  ASSERT_TRUE(desktop::ReadBmp24(headlessBmp, &w, &h, &expected));
  // The pattern, not an empty panel: the eight bars, the frame and the blended band.
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < expected.size(); i += 3) {
    colours.insert(uint32_t{expected[i]} << 16 | uint32_t{expected[i + 1]} << 8 | expected[i + 2]);
  }
  EXPECT_GT(colours.size(), 16u);

  testsupport::Xvfb x;
  std::string error;
  const std::string log = dir.File("demo.log");
  pid_t pid = -1;
  std::vector<std::string> ids;
  // A loaded machine has been seen to hand out a display the demo then could not open
  // (as InitWindowBackend knows): the server is replaced once.
  for (int attempt = 0; attempt < 2 && ids.size() != 1; ++attempt) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      x.Stop();
    }
    ASSERT_TRUE(x.Start(1024, 768, &error)) << error;
    pid = Spawn({"--ticks", "600"}, log);
    ASSERT_GT(pid, 0);
    WaitUntil(
        [&] {
          ids = testsupport::FindWindows("^MIRVELT3$");
          return ids.size() == 1 ||
                 dir.Read("demo.log").find("cannot open the X display") != std::string::npos;
        },
        kLimit, kStep);
  }
  ASSERT_EQ(ids.size(), 1u) << dir.Read("demo.log");

  testsupport::XwdImage shown;
  bool same = WaitUntil(
      [&] {
        return testsupport::CaptureWindow(ids[0], &shown, &error) && shown.width == w &&
               shown.height == h && shown.rgb == expected;
      },
      kLimit, kStep);
  if (!same && shown.width == w && shown.height == h) {
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] != shown.rgb[i] && differing++ == 0) first = i;
    }
    ADD_FAILURE() << differing << " bytes differ, the first at pixel " << first / 3;
  }
  EXPECT_TRUE(same) << "window " << shown.width << "x" << shown.height << ", picture " << w << "x"
                    << h << " " << error;

  testsupport::RunProgram({"xdotool", "mousemove", "--window", ids[0], "10", "12", "click", "1"},
                          nullptr);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return dir.Read("demo.log").find("pointer message 0x102 at (10, 12)") != std::string::npos;
      },
      kLimit, kStep))
      << dir.Read("demo.log");
  EXPECT_NE(dir.Read("demo.log").find("pointer message 0x101 at (10, 12)"), std::string::npos);

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace
