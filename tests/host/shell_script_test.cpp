// Headless scripts: the parser refuses bad lines by number before anything runs, and
// the runner feeds the steps to the panel window on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/clock.h"
#include "desktop/window.h"
#include "engine/port/port_timer.h"
#include "host/shell_script.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"
#include "tests/support/support.h"

namespace {

std::string Describe(const std::vector<ScriptStep>& steps) {
  std::vector<std::string> out;
  for (const ScriptStep& s : steps) {
    static const char* const kNames[] = {"wait", "down", "up",      "move", "click",
                                         "key",  "char", "capture", "quit"};
    std::string d = std::to_string(s.line) + ":" + kNames[static_cast<int>(s.command)];
    switch (s.command) {
      case ScriptCommand::Quit:
        break;
      case ScriptCommand::Capture:
        d += " " + s.name;
        break;
      case ScriptCommand::Down:
      case ScriptCommand::Up:
      case ScriptCommand::Move:
      case ScriptCommand::Click:
        d += " " + std::to_string(s.a) + "," + std::to_string(s.b);
        break;
      default:
        d += " " + std::to_string(s.a);
    }
    out.push_back(d);
  }
  return testsupport::Joined(out);
}

TEST(ShellScriptParse, ReadsEveryCommandWithCommentsBlankLinesAndLineEnds) {
  const std::string text =
      "# screen 0 first\n"
      "wait 2000\r\n"
      "\n"
      "  click 34 440   # to screen 1\n"
      "down -5 0x10\n"
      "move 799 479\n"
      "up 0 0\n"
      "key 0x25\n"
      "char 233\n"
      "capture screen-1_a.b\n"
      "\t\n"
      "quit";  // no line end at the end
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ShellParseScript(text, &steps, &error)) << error;
  EXPECT_EQ(Describe(steps),
            "2:wait 2000 | 4:click 34,440 | 5:down -5,16 | 6:move 799,479 | 7:up 0,0 | "
            "8:key 37 | 9:char 233 | 10:capture screen-1_a.b | 12:quit");
}

TEST(ShellScriptParse, RefusesABadLineByItsNumberAndReturnsNoSteps) {
  struct Case {
    std::string text;
    std::string error;  // the start of the message
  };
  const std::string longLine(SHELL_SCRIPT_MAX_LINE + 1, 'w');
  const std::string longestComment = "# " + std::string(SHELL_SCRIPT_MAX_LINE - 2, 'c');
  const Case cases[] = {
      {"wait 10\njump 1 2\n", "line 2: unknown command 'jump'"},
      {"WAIT 10\n", "line 1: unknown command 'WAIT'"},
      {"wait\n", "line 1: wait takes 1 argument, not 0"},
      {"click 10\n", "line 1: click takes 2 arguments, not 1"},
      {"quit now\n", "line 1: quit takes 0 arguments, not 1"},
      {"wait 1x\n", "line 1: wait wants milliseconds"},
      {"wait -1\n", "line 1: wait wants milliseconds"},
      {"wait 0x\n", "line 1: wait wants milliseconds"},
      {"wait 99999999999999999999\n", "line 1: wait wants milliseconds"},
      {"\n\n# three\nclick 40000 1\n", "line 4: click wants window coordinates"},
      {"move 1 -32769\n", "line 1: move wants window coordinates"},
      {"down 1.5 2\n", "line 1: down wants window coordinates"},
      {"key 0\n", "line 1: key wants a virtual-key code"},
      {"key 255\n", "line 1: key wants a virtual-key code"},
      {"char 0x10000\n", "line 1: char wants a UTF-16 unit"},
      {"capture ../x\n", "line 1: capture name '../x' has a folder separator"},
      {"capture a\\b\n", "line 1: capture name 'a\\b' has a folder separator"},
      {"capture /tmp/x\n", "line 1: capture name '/tmp/x' has a folder separator"},
      {"capture ..\n", "line 1: capture name '..' begins with '.'"},
      {"capture a*b\n", "line 1: capture name 'a*b': only letters"},
      {"capture " + std::string(SHELL_SCRIPT_MAX_NAME + 1, 'n') + "\n",
       "line 1: capture name longer than"},
      {"wait 1\n" + longLine + "\nwait 2\n", "line 2: longer than 256 characters"},
      // The limit counts the whole line, comments too.
      {longestComment + "x\n", "line 1: longer than 256 characters"},
      {std::string("wait 1\0", 7) + "\n", "line 1: wait wants milliseconds"},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps(1);  // a refusal leaves the caller's steps alone
    std::string error;
    EXPECT_FALSE(ShellParseScript(c.text, &steps, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    EXPECT_EQ(steps.size(), 1u);
  }
  // At the limit it is taken.
  std::string error;
  EXPECT_TRUE(ShellParseScript(longestComment + "\n", nullptr, &error)) << error;
}

TEST(ShellScriptParse, LoadRefusesAMissingOrOversizedFile) {
  testsupport::TempDir dir;
  std::string error;
  EXPECT_FALSE(ShellLoadScript(dir.File("none.txt"), nullptr, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  dir.Write("big.txt", std::string(SHELL_SCRIPT_MAX_BYTES + 1, '\n'));
  EXPECT_FALSE(ShellLoadScript(dir.File("big.txt"), nullptr, &error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  dir.Write("bad.txt", "wait 10\nwait ten\n");
  EXPECT_FALSE(ShellLoadScript(dir.File("bad.txt"), nullptr, &error));
  EXPECT_EQ(error, dir.File("bad.txt") + ": line 2: wait wants milliseconds from 0 to 86400000, not 'ten'");
}

// The runner against a bare panel window that records its input with the clock.
class ShellScriptRun : public testsupport::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    desktop::PanelOptions o;
    o.width = 40;
    o.height = 30;
    ASSERT_TRUE(desktop::PanelCreate(o));
    desktop::PanelSetInputHandler([this](const desktop::InputEvent& e) {
      static const char* const kKinds[] = {"move", "down", "up",      "rdown",
                                           "rup",  "key",  "keyup", "char"};
      std::string s = std::to_string(desktop::ClockMonotonicMs()) + " " +
                      kKinds[static_cast<int>(e.kind)];
      if (e.kind == desktop::InputKind::KeyDown || e.kind == desktop::InputKind::KeyUp) {
        s += " " + std::to_string(e.key);
      } else if (e.kind == desktop::InputKind::Char) {
        s += " " + std::to_string(static_cast<unsigned>(e.ch));
      } else {
        s += " " + std::to_string(e.x) + "," + std::to_string(e.y);
        if (e.kind == desktop::InputKind::PointerMove) s += " b" + std::to_string(e.buttons);
      }
      input_.push_back(s);
    });
  }
  void TearDown() override {
    desktop::PanelDestroy();
    EngineFixture::TearDown();
  }
  std::vector<std::string> input_;
};

TEST_F(ShellScriptRun, FeedsInputOnTheVirtualClockCapturesAndStopsAtQuit) {
  testsupport::TempDir dir;
  const uint8_t red[3] = {255, 0, 0};
  desktop::PanelUpdate(3, 4, 1, 1, red, 3);
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ShellParseScript("down 1 2\nmove 3 4\nup 3 4\nmove 5 6\nwait 25\nclick 7 8\n"
                               "key 65\nchar 233\ncapture shot\nquit\nwait 10\ncapture late\n",
                               &steps, &error))
      << error;
  int stoppedAt = -1;
  EXPECT_EQ(ShellRunScript(steps, *app_, nullptr, dir.path(), &stoppedAt), ScriptOutcome::Quit);
  EXPECT_EQ(stoppedAt, 10);
  EXPECT_EQ(testsupport::Joined(input_),
            "0 down 1,2 | 0 move 3,4 b1 | 0 up 3,4 | 0 move 5,6 b0 | 25 down 7,8 | 25 up 7,8 | "
            "25 key 65 | 25 keyup 65 | 25 char 233");
  EXPECT_EQ(desktop::ClockMonotonicMs(), 25u);  // the wait after the quit never ran
  EXPECT_EQ(dir.List(), std::vector<std::string>{"shot.bmp"});
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(desktop::ReadBmp24(dir.File("shot.bmp"), &w, &h, &rgb));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(rgb, desktop::PanelPixels(&w, &h));
  EXPECT_EQ(rgb[(4 * 40 + 3) * 3], 255);
}

TEST_F(ShellScriptRun, AWaitDrivesEngineTimersInTenMillisecondSteps) {
  // The panel's tick, as the window runs it.
  desktop::TimerId tick = desktop::TimerStart(10, [] { PortTimerTick(); });
  testsupport::RecordingObject timed;
  ASSERT_EQ(PortTimerStart(&timed, 5, 100), 1);
  std::vector<ScriptStep> steps;
  ASSERT_TRUE(ShellParseScript("wait 250", &steps, nullptr));
  EXPECT_EQ(ShellRunScript(steps, *app_, nullptr, "/nonexistent/", nullptr),
            ScriptOutcome::Finished);
  EXPECT_EQ(testsupport::Joined(timed.calls), "OnTimer 5 | AfterTimer 5 | OnTimer 5 | AfterTimer 5");
  PortTimerStop(&timed, 5);
  desktop::TimerStop(tick);
}

TEST_F(ShellScriptRun, ACaptureThatCannotBeWrittenEndsTheRun) {
  std::vector<ScriptStep> steps;
  ASSERT_TRUE(ShellParseScript("capture a\nclick 1 1\n", &steps, nullptr));
  int stoppedAt = 0;
  EXPECT_EQ(ShellRunScript(steps, *app_, nullptr, "/nonexistent/", &stoppedAt),
            ScriptOutcome::CaptureFailed);
  EXPECT_EQ(stoppedAt, 1);
  EXPECT_TRUE(input_.empty());
}

}  // namespace
