// Headless scripts: the parser refuses bad lines by number before anything runs, and
// the runner feeds the steps to the panel window on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "desktop/clock.h"
#include "desktop/dialog.h"
#include "desktop/frame.h"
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
    static const char* const kNames[] = {
        "wait",    "down",       "up",    "move",         "click",      "key",  "char",
        "capture", "quit",       "menu",  "menu-open",    "menu-close", "host", "await",
        "settle",  "frame-hash", "stats", "hold-initial", "title"};
    std::string d = std::to_string(s.line) + ":" + kNames[static_cast<int>(s.command)];
    // Picks how the arguments print. Some commands print none, capture prints its name, host
    // prints a quoted name and a time, and await prints b before a. Pointer commands print "a,b".
    // Every other command prints its single number a, as wait, key, char, menu, settle and
    // hold-initial do.
    switch (s.command) {
      case ScriptCommand::Quit:
      case ScriptCommand::MenuOpen:
      case ScriptCommand::MenuClose:
      case ScriptCommand::FrameHash:
      case ScriptCommand::Stats:
      case ScriptCommand::Title: break;
      case ScriptCommand::Capture:
        d += " " + s.name;
        break;
      case ScriptCommand::Host:
        // The quotes keep an empty name visible: "host * 500" prints as "'' 500".
        d += " '" + s.name + "' " + std::to_string(s.a);
        break;
      case ScriptCommand::Await:
        // b holds the state word and a holds the time. So "await running 0x10" prints "3 16", and
        // "await none 1" prints "0 1".
        d += " " + std::to_string(s.b) + " " + std::to_string(s.a);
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
    // Indexed by ScriptDialogAction::Kind, so the order must follow that enum.
    static const char* const kActions[] = {"select", "type", "click", "step", "ok", "cancel"};
    // Dialog actions belong to the menu step above them. Each one prints in brackets with its own
    // source line number.
    for (const ScriptDialogAction& a : s.dialog) {
      d += " [" + std::to_string(a.line) + ":" + kActions[static_cast<int>(a.kind)];
      // A control of 0 is left out, so the ok and cancel actions parsed below print with no
      // number.
      if (a.control != 0) d += " " + std::to_string(a.control);
      if (a.kind == ScriptDialogAction::Kind::Select || a.kind == ScriptDialogAction::Kind::Step) {
        d += " " + std::to_string(a.value);
      }
      // The quotes show inner blanks and an empty text, as in "[8:type 1005 '']".
      if (a.kind == ScriptDialogAction::Kind::Type) d += " '" + a.text + "'";
      d += "]";
    }
    out.push_back(d);
  }
  // The expected strings show the parts joined with " | ".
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
  // longestComment is exactly SHELL_SCRIPT_MAX_LINE characters, so appending "x" puts it one over.
  // longLine is one over on its own.
  const std::string longLine(SHELL_SCRIPT_MAX_LINE + 1, 'w');
  const std::string longestComment = "# " + std::string(SHELL_SCRIPT_MAX_LINE - 2, 'c');
  // Each case gives the expected start of the message. Wait refuses trailing junk, negatives, a
  // bare "0x" and a value too big for any integer. Coordinates such as 40000 and -32769 are
  // refused, as are fractions. Key refuses 0 and 255, and char refuses anything past 0xFFFF. The
  // last case keeps an embedded NUL in the text through its explicit length of 7, so the NUL
  // reaches the number and is refused.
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
    // The vector starts with one element, so the size check below can show that a refusal leaves
    // it untouched.
    std::vector<ScriptStep> steps(1);  // a refusal leaves the caller's steps alone
    std::string error;
    EXPECT_FALSE(ShellParseScript(c.text, &steps, &error)) << c.text;
    // rfind with position 0 returns 0 only when the message starts with the expected text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    EXPECT_EQ(steps.size(), 1u);
  }
  // At the limit it is taken.
  std::string error;
  // A null steps pointer is allowed, so a script can be checked without keeping its steps.
  EXPECT_TRUE(ShellParseScript(longestComment + "\n", nullptr, &error)) << error;
}

// Each program's own commands only in its dialect, each checked as the others.
TEST(ShellScriptParse, EachDialectTakesItsOwnCommands) {
  std::vector<ScriptStep> steps;
  std::string error;
  const std::string text =
      "host guihost\nhost * 500\nawait running 0x10\nawait none 1\n"
      "settle 2000\nwait 5\nframe-hash\nstats\ntitle\n";
  // In the Client dialect, a host line without a time gets 30000, and the name "*" becomes empty.
  // The await words map to numbers: running is 3 and none is 0.
  ASSERT_TRUE(ShellParseScript(text, &steps, &error, ScriptDialect::Client)) << error;
  EXPECT_EQ(Describe(steps),
            "1:host 'guihost' 30000 | 2:host '' 500 | 3:await 3 16 | 4:await 0 1 | "
            "5:settle 2000 | 6:wait 5 | 7:frame-hash | 8:stats | 9:title");
  // This call passes no dialect. It accepts hold-initial, which Client refuses. "on" becomes 1 and
  // "off" becomes 0.
  ASSERT_TRUE(ShellParseScript("settle 10\nframe-hash\nstats\nhold-initial on\nhold-initial off\n",
                               &steps, &error))
      << error;
  // The steps from the first parse are gone and numbering starts again at 1, so a successful parse
  // replaces the vector's contents rather than appending.
  EXPECT_EQ(Describe(steps),
            "1:settle 10 | 2:frame-hash | 3:stats | 4:hold-initial 1 | 5:hold-initial 0");
  const std::pair<const char*, ScriptDialect> foreign[] = {
      {"host guihost\n", ScriptDialect::Host},
      {"await none 5\n", ScriptDialect::Host},
      {"title\n", ScriptDialect::Host},
      {"hold-initial on\n", ScriptDialect::Client},
  };
  // A command from another dialect gets the same "unknown command" message as a misspelling.
  for (const auto& [line, dialect] : foreign) {
    EXPECT_FALSE(ShellParseScript(line, &steps, &error, dialect)) << line;
    EXPECT_EQ(error.rfind("line 1: unknown command", 0), 0u) << "got: " << error;
  }
  // Host's time must be above 0, while await allows 1. Await's state word must be none or running.
  const std::pair<const char*, const char*> refused[] = {
      {"host\n", "line 1: host takes 1 or 2 arguments, not 0"},
      {"host a 1 2\n", "line 1: host takes 1 or 2 arguments, not 3"},
      {"host a 0\n", "line 1: host wants milliseconds"},
      {"await running\n", "line 1: await takes 2 arguments, not 1"},
      {"await later 5\n", "line 1: await wants none or running, not 'later'"},
      {"await none -1\n", "line 1: await wants milliseconds"},
      {"settle 0\n", "line 1: settle wants milliseconds"},
      {"frame-hash 1\n", "line 1: frame-hash takes 0 arguments, not 1"},
      {"title x\n", "line 1: title takes 0 arguments, not 1"},
  };
  for (const auto& [line, message] : refused) {
    EXPECT_FALSE(ShellParseScript(line, &steps, &error, ScriptDialect::Client)) << line;
    EXPECT_EQ(error.rfind(message, 0), 0u) << "got: " << error;
  }
}

// await-frame (guiclient's): a time alone or with a whole panel rectangle.
TEST(ShellScriptParse, AwaitFrameTakesATimeAndOptionallyAWholeArea) {
  std::vector<ScriptStep> steps;
  std::string error;
  // The five-argument form fills area in the order given, with hex allowed: "-5 10 0x20 3" becomes
  // {-5, 10, 32, 3}.
  ASSERT_TRUE(ShellParseScript("await-frame 500\nawait-frame 20 -5 10 0x20 3\n", &steps, &error,
                               ScriptDialect::Client))
      << error;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].command, ScriptCommand::AwaitFrame);
  EXPECT_EQ(steps[0].a, 500);
  // With only a time, area stays all zero.
  EXPECT_EQ(std::vector<int64_t>(steps[0].area, steps[0].area + 4),
            (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(steps[1].a, 20);
  EXPECT_EQ(std::vector<int64_t>(steps[1].area, steps[1].area + 4),
            (std::vector<int64_t>{-5, 10, 32, 3}));
  EXPECT_FALSE(ShellParseScript("await-frame 5\n", &steps, &error, ScriptDialect::Host));
  EXPECT_EQ(error.rfind("line 1: unknown command", 0), 0u) << "got: " << error;
  // Three arguments get a message of their own, apart from the count message for 0 or 6 arguments.
  // A zero size and a non-numeric coordinate are refused separately.
  const std::pair<const char*, const char*> refused[] = {
      {"await-frame\n", "line 1: await-frame takes 1 or 5 arguments, not 0"},
      {"await-frame 5 1 2 3 4 5\n", "line 1: await-frame takes 1 or 5 arguments, not 6"},
      {"await-frame 0\n", "line 1: await-frame wants milliseconds"},
      {"await-frame 5 1 2\n", "line 1: await-frame takes a time alone or with a rectangle"},
      {"await-frame 5 1 2 0 4\n", "line 1: await-frame wants a panel rectangle (sizes"},
      {"await-frame 5 x 2 3 4\n", "line 1: await-frame wants a panel rectangle (coordinates"},
  };
  for (const auto& [line, message] : refused) {
    EXPECT_FALSE(ShellParseScript(line, &steps, &error, ScriptDialect::Client)) << line;
    EXPECT_EQ(error.rfind(message, 0), 0u) << "got: " << error;
  }
}

TEST(ShellScriptParse, MenuLinesCarryTheDialogLinesAfterThem) {
  const std::string text =
      "menu-open\n"
      "menu-close\n"
      "menu 40023   # zoom\n"
      "dialog select 1000 2\n"
      "\n"
      "# the folder, with its blanks\n"
      "dialog type 1004 /tmp/a b  c\n"
      "dialog type\t1005\n"
      "dialog click 1014\n"
      "dialog step 1052 -3\n"
      "dialog ok\n"
      "dialog cancel\n"
      "menu 0x9C48\n"
      "wait 10\n"
      "menu 40008\n"
      "dialog ok\n";
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ShellParseScript(text, &steps, &error)) << error;
  EXPECT_EQ(Describe(steps),
            "1:menu-open | 2:menu-close | 3:menu 40023 [4:select 1000 2] [7:type 1004 '/tmp/a b  c'] "
            "[8:type 1005 ''] [9:click 1014] [10:step 1052 -3] [11:ok] [12:cancel] | "
            "13:menu 40008 | 14:wait 10 | 15:menu 40008 [16:ok]");
}

TEST(ShellScriptParse, RefusesDialogLinesAwayFromAMenuLineAndBadMenuLines) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"dialog ok\n", "line 1: a dialog line belongs right after a menu line"},
      {"menu 40023\nwait 10\ndialog ok\n", "line 3: a dialog line belongs right after"},
      {"menu-open\ndialog ok\n", "line 2: a dialog line belongs right after"},
      {"menu 40023\ndialog\n", "line 2: dialog wants select, type, click, step, ok or cancel"},
      {"menu 40023\ndialog push 1\n", "line 2: unknown dialog action 'push'"},
      {"menu 40023\ndialog OK\n", "line 2: unknown dialog action 'OK'"},
      {"menu 40023\ndialog select 1000\n", "line 2: dialog select takes 2 arguments, not 1"},
      {"menu 40023\ndialog click\n", "line 2: dialog click takes 1 argument, not 0"},
      {"menu 40023\ndialog type\n", "line 2: dialog type takes 1 argument and a text, not 0"},
      {"menu 40023\ndialog ok 1\n", "line 2: dialog ok takes 0 arguments, not 1"},
      {"menu 40023\ndialog click 0\n", "line 2: dialog click wants a control id"},
      {"menu 40023\ndialog type 65536 x\n", "line 2: dialog type wants a control id"},
      {"menu 40023\ndialog select 1000 -1\n", "line 2: dialog select wants an item index"},
      {"menu 40023\ndialog step 1052 x\n", "line 2: dialog step wants steps"},
      {"menu 40023\ndialog step 1052 65536\n", "line 2: dialog step wants steps"},
      {"menu 40023\ndialog ok\nmenu 0\n", "line 3: menu wants a command id"},
      {"menu 65536\n", "line 1: menu wants a command id"},
      {"menu\n", "line 1: menu takes 1 argument, not 0"},
      {"menu-open 1\n", "line 1: menu-open takes 0 arguments, not 1"},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps(1);
    std::string error;
    EXPECT_FALSE(ShellParseScript(c.text, &steps, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "got: " << error;
    EXPECT_EQ(steps.size(), 1u);
  }
}

TEST(ShellScriptParse, LoadRefusesAMissingOrOversizedFile) {
  testsupport::TempDir dir;
  std::string error;
  EXPECT_FALSE(ShellLoadScript(dir.File("none.txt"), nullptr, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  // The file is all newlines, which would parse as blank lines. Refusing it therefore shows the
  // size limit is checked on its own, before any parsing.
  dir.Write("big.txt", std::string(SHELL_SCRIPT_MAX_BYTES + 1, '\n'));
  EXPECT_FALSE(ShellLoadScript(dir.File("big.txt"), nullptr, &error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  dir.Write("bad.txt", "wait 10\nwait ten\n");
  EXPECT_FALSE(ShellLoadScript(dir.File("bad.txt"), nullptr, &error));
  // A parse error is prefixed with the file path and ": ". The full message names the allowed
  // range and the offending word.
  EXPECT_EQ(error, dir.File("bad.txt") + ": line 2: wait wants milliseconds from 0 to 86400000, not 'ten'");
}

// Control mode's lines as standard input brings them in reads of a given size.
std::vector<std::string> ControlLines(const std::string& input, size_t read) {
  // The reader holds any partial line between Take calls. Complete lines are appended to the
  // deque.
  ShellControlLines reader;
  std::deque<std::string> lines;
  // Splits the input into chunks of read bytes, with a shorter last chunk. For example, "wait
  // 10\n..." in reads of 3 arrives as "wai", "t 1", "0\nc" and so on.
  for (size_t at = 0; at < input.size(); at += read) {
    reader.Take(input.data() + at, std::min(read, input.size() - at), &lines);
  }
  // End flushes a last line that has no newline, such as the final "quit" in the second case.
  reader.End(&lines);
  return std::vector<std::string>(lines.begin(), lines.end());
}

TEST(ShellControlLines, EveryLineComesOutWholeOrAsOneRefusedLine) {
  // cut is the first SHELL_SCRIPT_MAX_LINE + 1 characters, one more than the parser allows.
  const std::string tooLong(64 * SHELL_SCRIPT_MAX_LINE + 1, 'y');
  const std::string cut = tooLong.substr(0, SHELL_SCRIPT_MAX_LINE + 1);
  struct Case {
    std::string input;
    size_t read;
    std::vector<std::string> lines;
  };
  // The reader splits only on "\n". A "\r" stays in the line and an empty line comes out as "". In
  // reads of 1 byte, the long line comes out cut, and " quit" after it is dropped rather than run.
  // In reads of 4096, the same input comes out whole. Its newline arrives later with no command
  // lost, and the parser still refuses the over-length line.
  const Case cases[] = {
      {"wait 10\nclick 1 2\n", 3, {"wait 10", "click 1 2"}},
      {"wait 10\r\n\nquit", 4096, {"wait 10\r", "", "quit"}},
      // A line longer than any command is cut to one line the parser refuses; the rest of
      // it, whenever it arrives, is no line of its own.
      {tooLong + " quit\nstats\n", 1, {cut, "stats"}},
      // Whole in the buffer when its end arrives: one line, refused as it stands.
      {tooLong + " quit\nstats\n", 4096, {tooLong + " quit", "stats"}},
      {tooLong + "\nstats", 64 * SHELL_SCRIPT_MAX_LINE + 1, {cut, "stats"}},
      {tooLong + tooLong + " quit", 4096, {cut}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20) + "... in reads of " + std::to_string(c.read));
    EXPECT_EQ(ControlLines(c.input, c.read), c.lines);
  }
  std::vector<ScriptStep> steps;
  // A cut line still fails to parse, so a shortened long line can never run as a valid command. A
  // null error pointer is allowed here.
  EXPECT_FALSE(ShellParseScript(cut, &steps, nullptr));
}

TEST(ShellControlLines, EachLineIsTakenOrRefusedAsControlModeAnswers) {
  struct Case {
    const char* line;
    int parsed;
    const char* error;
  };
  // The return value is 1 when a step is made, 0 for an empty or comment-only line, and -1 for a
  // refusal. A refusal's message has no "line N:" prefix. Dialog lines are refused outright here
  // because no menu line can precede them.
  const Case cases[] = {
      {"click 1 2 # comment", 1, ""},
      {"  # only a comment", 0, ""},
      {"", 0, ""},
      {"dialog ok", -1, "dialog lines are not taken here"},
      {"wait x", -1, "wait wants milliseconds from 0 to 86400000, not 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptStep step;
    std::string error;
    EXPECT_EQ(ShellParseControlLine(c.line, ScriptDialect::Host, &step, &error), c.parsed);
    EXPECT_EQ(error, c.error);
  }
}

// The runner against a bare panel window that records its input with the clock.
class ShellScriptRun : public testsupport::EngineFixture {
 protected:
  void SetUp() override {
    // The base SetUp runs first so the engine exists before the 40 x 30 panel is made.
    EngineFixture::SetUp();
    desktop::PanelOptions o;
    o.width = 40;
    o.height = 30;
    ASSERT_TRUE(desktop::PanelCreate(o));
    // Each event becomes "ms kind arguments" at the virtual clock's time. kKinds is indexed by
    // InputKind, so its order must follow that enum.
    desktop::PanelSetInputHandler([this](const desktop::InputEvent& e) {
      static const char* const kKinds[] = {"move", "down", "up",      "rdown",
                                           "rup",  "key",  "keyup", "char"};
      std::string s = std::to_string(desktop::ClockMonotonicMs()) + " " +
                      kKinds[static_cast<int>(e.kind)];
      if (e.kind == desktop::InputKind::KeyDown || e.kind == desktop::InputKind::KeyUp) {
        s += " " + std::to_string(e.key);
      } else if (e.kind == desktop::InputKind::Char) {
        // The cast prints the UTF-16 unit as a number, not as a character.
        s += " " + std::to_string(static_cast<unsigned>(e.ch));
      } else {
        s += " " + std::to_string(e.x) + "," + std::to_string(e.y);
        // Only pointer moves show the button mask: b1 for a move while the button is down, b0
        // after it is up.
        if (e.kind == desktop::InputKind::PointerMove) s += " b" + std::to_string(e.buttons);
      }
      input_.push_back(s);
    });
  }
  void TearDown() override {
    // The panel is destroyed before the engine is torn down, the reverse of SetUp.
    desktop::PanelDestroy();
    EngineFixture::TearDown();
  }
  std::vector<std::string> input_;
};

TEST_F(ShellScriptRun, FeedsInputOnTheVirtualClockCapturesAndStopsAtQuit) {
  testsupport::TempDir dir;
  const uint8_t red[3] = {255, 0, 0};
  // Paints one red pixel at column 3, row 4. The check at the end looks for it at byte (4 * 40 +
  // 3) * 3 = 489 of the RGB capture.
  desktop::PanelUpdate(3, 4, 1, 1, red, 3);
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ShellParseScript("down 1 2\nmove 3 4\nup 3 4\nmove 5 6\nwait 25\nclick 7 8\n"
                               "key 65\nchar 233\ncapture shot\nquit\nwait 10\ncapture late\n",
                               &steps, &error))
      << error;
  int stoppedAt = -1;
  // stoppedAt is the line of quit (10). The wait and capture after it never run, so no late.bmp
  // appears.
  EXPECT_EQ(ShellRunScript(steps, *app_, nullptr, dir.path(), &stoppedAt), ScriptOutcome::Quit);
  EXPECT_EQ(stoppedAt, 10);
  // A wait produces no events but moves the clock, so everything after "wait 25" is stamped 25. A
  // click becomes down then up at the same time, and a key becomes key then keyup.
  EXPECT_EQ(testsupport::Joined(input_),
            "0 down 1,2 | 0 move 3,4 b1 | 0 up 3,4 | 0 move 5,6 b0 | 25 down 7,8 | 25 up 7,8 | "
            "25 key 65 | 25 keyup 65 | 25 char 233");
  EXPECT_EQ(desktop::ClockMonotonicMs(), 25u);  // the wait after the quit never ran
  EXPECT_EQ(dir.List(), std::vector<std::string>{"shot.bmp"});
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // The capture is named by the script plus ".bmp", and is a 24-bit picture at the panel's full 40
  // x 30 size.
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
  // Engine timer 5, every 100 ms. Over the 250 ms wait, the clock passes 100 and 200, so the timer
  // fires twice, each time as OnTimer then AfterTimer.
  ASSERT_EQ(PortTimerStart(&timed, 5, 100), 1);
  std::vector<ScriptStep> steps;
  ASSERT_TRUE(ShellParseScript("wait 250", &steps, nullptr));
  // The capture folder does not exist, which is harmless because this script captures nothing.
  EXPECT_EQ(ShellRunScript(steps, *app_, nullptr, "/nonexistent/", nullptr),
            ScriptOutcome::Finished);
  EXPECT_EQ(testsupport::Joined(timed.calls), "OnTimer 5 | AfterTimer 5 | OnTimer 5 | AfterTimer 5");
  // Both timers are stopped before the fixture tears down, so neither fires later.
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

// The runner against a frame whose item 7 opens a dialog with an edit (10) and whose
// item 8 is grayed; the dialog's end and the edit's text are recorded.
class ShellScriptMenuRun : public testsupport::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    desktop::FrameOptions f;
    f.width = 40;
    f.height = 50;
    // A 40 x 50 frame whose single popup holds items 7 and 8. Only item 7 is enabled.
    ASSERT_TRUE(desktop::FrameCreate(f));
    desktop::MenuEntry popup;
    popup.kind = desktop::MenuEntry::Kind::Popup;
    popup.text = "Menu";
    for (const uint16_t id : std::initializer_list<uint16_t>{7, 8}) {
      desktop::MenuEntry item;
      item.id = id;
      item.text = "Item";
      item.enabled = id == 7;
      popup.items.push_back(item);
    }
    desktop::FrameSetMenu({popup});
    desktop::PanelOptions o;
    ASSERT_TRUE(desktop::PanelCreate(o));
    // Records "open" and "close" around each menu loop. This includes the loop the runner opens
    // when it chooses an item.
    desktop::FrameSetMenuLoopHandler(
        [this](bool open) { events_.push_back(open ? "open" : "close"); });
    // Choosing an item runs dialog 300 modally, with edit 10 and OK and Cancel buttons. It then
    // records the item and the value DialogRun returned.
    desktop::FrameSetCommandHandler([this](uint16_t id) {
      desktop::DialogSpec spec;
      spec.id = 300;
      spec.controls = {{desktop::ControlKind::Edit, 10, "", 8, 0, 0, 0},
                       {desktop::ControlKind::Button, desktop::DIALOG_OK, "OK", 0, 0, 0, 0},
                       {desktop::ControlKind::Button, desktop::DIALOG_CANCEL, "Cancel", 0, 0, 0, 0}};
      const int result = desktop::DialogRun(
          spec, [this](desktop::Dialog& d, desktop::DialogMessage m, uint16_t control,
                       desktop::DialogNotify) {
            // OK or Cancel records the edit's text and ends the dialog with that button's id. The
            // expected events show the results 1 and 2.
            if (m == desktop::DialogMessage::Command &&
                (control == desktop::DIALOG_OK || control == desktop::DIALOG_CANCEL)) {
              events_.push_back("'" + d.Text(10) + "'");
              d.End(control);
            }
            return 0;
          });
      events_.push_back("command " + std::to_string(id) + " " + std::to_string(result));
    });
  }
  void TearDown() override {
    desktop::FrameDestroy();
    EngineFixture::TearDown();
  }
  std::vector<std::string> events_;
};

TEST_F(ShellScriptMenuRun, MenuLinesChooseItemsAndTheirDialogLinesAnswerTheDialog) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ShellParseScript("menu 7\n"
                               "dialog type 10 hello world\n"
                               "dialog click 99\n"  // no such control: logged, goes on
                               "dialog ok\n"
                               "dialog cancel\n"    // the dialog has ended: logged
                               "menu 8\n"           // grayed: logged, goes on
                               "dialog ok\n"
                               "menu 7\n"           // no dialog lines: cancelled
                               "menu-open\n"
                               "menu-close\n",
                               &steps, &error))
      << error;
  int stoppedAt = -1;
  EXPECT_EQ(ShellRunScript(steps, *app_, nullptr, "/nonexistent/", &stoppedAt),
            ScriptOutcome::Finished);
  // The menu loop opens and closes before the dialog appears. The edit keeps eight characters of
  // "hello world". Item 8 is grayed, so it adds no events. The second "menu 7" has no dialog
  // lines, so its dialog is cancelled with the edit empty. The final open and close come from
  // menu-open and menu-close.
  EXPECT_EQ(testsupport::Joined(events_),
            "open | close | 'hello wo' | command 7 1 | open | close | '' | command 7 2 | open | "
            "close");
  // Failed dialog actions and menu choices are logged with their script line, and the run goes on.
  EXPECT_EQ(log_.CountContaining("script line 3: dialog 300: click 99 not done"), 1u);
  EXPECT_EQ(log_.CountContaining("script line 5: dialog 300: cancel 2 not done (the dialog has "
                                 "ended)"), 1u);
  EXPECT_EQ(log_.CountContaining("script line 6: menu 8 not chosen"), 1u);
  EXPECT_EQ(log_.CountContaining("script line 6: menu 8 opened no dialog"), 1u);
}

}  // namespace
