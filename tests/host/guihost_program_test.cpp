// guihost as a whole: run as a separate process in its own folder, headless, driven by
// scripts; its options, its exit codes and its way out on SIGINT and SIGTERM; the
// project's three screens against goldens and against pixels worked out from the
// project tables; the same picture in a real window under Xvfb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/golden_sheet.h"
#include "tests/support/program_run.h"
#include "tests/support/project_geometry.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

using testsupport::WaitUntil;

const std::string kGuihost = std::string(GUI_BIN_DIR) + "/guihost";
const std::string kConfigIni = std::string(GUI_BIN_DIR) + "/config.ini";

// This process's environment, without DISPLAY unless asked: a headless run must not
// open a window by accident.
std::vector<std::string> Environment(bool withDisplay) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (withDisplay || std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  }
  return env;
}

// guihost started in 'folder' with standard output and error in files there (and its
// standard input from a file there when one is named).
pid_t Start(const std::string& folder, const std::vector<std::string>& args,
            bool withDisplay = false, const std::string& input = "",
            const std::string& program = kGuihost) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = Environment(withDisplay);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = folder + "stdout.txt";
  const std::string err = folder + "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string in = folder + input;
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code; -1 when it did not exit by itself (killed after a generous bound that
// only keeps a hung program from hanging the suite).
int Finish(pid_t pid) {
  int status = 0;
  if (WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::minutes(5),
                std::chrono::milliseconds(20))) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// What the program shows (its log, its window) is polled for every 50 ms, for at most:
constexpr std::chrono::seconds kLimit(20);
constexpr std::chrono::milliseconds kStep(50);

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs guihost (or program, which starts it) to its end in the folder of 'dir' (standard
// input from the file 'input' there when named).
ProgramRun RunIn(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                 const std::string& input = "", const std::string& program = kGuihost) {
  ProgramRun r;
  const pid_t pid = Start(dir.path(), args, false, input, program);
  if (pid < 0) return r;
  r.status = Finish(pid);
  r.out = dir.Read("stdout.txt");
  r.err = dir.Read("stderr.txt");
  return r;
}

// A folder of its own with config.ini, as the build places it next to the program.
class GuihostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ini = ReadFile(kConfigIni);
    ASSERT_FALSE(ini.empty()) << "no " << kConfigIni;
    dir_.Write("config.ini", ini);
  }
  static std::string ReadFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }
  testsupport::TempDir dir_;
};

TEST_F(GuihostProgram, RefusesWrongUsageAndBadScriptsBeforeStarting) {
  dir_.Write("bad.txt", "wait 100\n# fine so far\nclick 34 a\ncapture never\n");
  dir_.Write("sep.txt", "capture ../escape\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard error
  } cases[] = {
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--headless", "stray"}, 2, "unexpected argument stray"},
      {{"--script", "bad.txt"}, 2, "--script runs only with --headless"},
      {{"--headless", "--out", "."}, 2, "--out goes with --script"},
      {{"--headless", "--run-for", "0"}, 2, "--run-for wants milliseconds"},
      {{"--headless", "--run-for", "10x"}, 2, "--run-for wants milliseconds"},
      {{"--headless", "--dir", dir_.File("none")}, 2, "is not a folder"},
      {{"--headless", "--dir"}, 2, "--dir needs a folder"},
      {{"--headless", "--script", "missing.txt"}, 2, "cannot read missing.txt"},
      {{"--headless", "--script", "bad.txt", "--out", "."},
       2,
       "script refused: bad.txt: line 3: click wants window coordinates"},
      {{"--headless", "--script", "sep.txt"}, 2, "line 1: capture name '../escape' has a folder"},
      {{"--headless", "--script", "bad.txt", "--run-for", "5"}, 2, "exclude each other"},
      {{"--headless", "--bmp-at", "2000"}, 2, "--bmp-at needs milliseconds and a file"},
      {{"--headless", "--bmp-at", "0", "a.bmp"}, 2, "--bmp-at: 0 is no number of milliseconds"},
      {{"--headless", "--bmp-at", "2s", "a.bmp"}, 2, "--bmp-at: 2s is no number of milliseconds"},
      // No display and no --headless: it says so instead of falling back.
      {{}, 1, "no window can be opened here"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = RunIn(dir_, c.args);
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    EXPECT_EQ(r.status, c.status) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << args << "\n" << r.err;
    // A refused command line (not a refused script) ends with where the rest of the help is.
    if (c.status == 2 && r.err.find("script refused") == std::string::npos) {
      EXPECT_TRUE(r.err.ends_with("see guihost --help\n")) << args << r.err;
    }
    EXPECT_EQ(r.out, "") << args;
  }
  // Nothing was started, so nothing was written.
  EXPECT_EQ(dir_.List().size(), 5u);  // config.ini, the two scripts, stdout, stderr
}

TEST_F(GuihostProgram, HelpGoesToStandardOutput) {
  const ProgramRun r = RunIn(dir_, {"--headless", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: guihost", 0), 0u) << r.out;
  for (const char* option :
       {"--headless", "--dir", "--script", "--out", "--run-for", "--bmp", "--first-bmp"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.err, "");
}

class GuihostSignal : public GuihostProgram, public ::testing::WithParamInterface<int> {};

TEST_P(GuihostSignal, TakesTheQuitPathAndEndsWithZero) {
  const pid_t pid = Start(
      dir_.path(), {"--headless", "--dir", dir_.path(), "--first-bmp", dir_.File("first.bmp")});
  ASSERT_GT(pid, 0);
  // Signalled once it runs its main loop; the log line decides, not the time.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return dir_.Read("stderr.txt").find("running until SIGINT or SIGTERM") != std::string::npos;
      },
      kLimit, kStep))
      << dir_.Read("stderr.txt");
  // The first frame was written before the loop, the screen drawn in it.
  EXPECT_EQ(dir_.Read("stdout.txt"), "picture written to " + dir_.File("first.bmp") + "\n");
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(desktop::ReadBmp24(dir_.File("first.bmp"), &w, &h, &rgb));
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    colours.insert(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
  }
  EXPECT_GT(colours.size(), 16u);
  kill(pid, GetParam());
  EXPECT_EQ(Finish(pid), 0) << dir_.Read("stderr.txt");
  const std::string err = dir_.Read("stderr.txt");
  EXPECT_NE(err.find("quit requested"), std::string::npos) << err;
  EXPECT_EQ(err.find("<ERROR>"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, GuihostSignal, ::testing::Values(SIGINT, SIGTERM));

// ---- The project's screens, headless ---------------------------------------------

using testsupport::ProjectChildCentre;
using testsupport::Rgb;

constexpr int kPanelWidth = testsupport::kProjectPanelWidth;
constexpr int kPanelHeight = testsupport::kProjectPanelHeight;

Rgb At(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const size_t i =
      (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::string Click(uint16_t screen, uint16_t id) {
  return testsupport::ProjectClickLine(screen, id);
}

// --bmp-at: the picture 10 s after the start is screen 0 as a script captures it then,
// with its lamps and digits in (it differs from the first frame, which has none of them);
// a run that ends first says it wrote nothing and fails.
TEST_F(GuihostProgram, BmpAtWritesTheScreenAsItShowsThen) {
  const ProgramRun r =
      RunIn(dir_, {"--headless", "--dir", dir_.path(), "--run-for", "11000", "--bmp-at", "10000",
                   dir_.File("at.bmp"), "--first-bmp", dir_.File("first.bmp")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("picture written to " + dir_.File("at.bmp") + "\n"), std::string::npos)
      << r.out;
  ASSERT_EQ(::mkdir(dir_.File("out").c_str(), 0755), 0);
  dir_.Write("at.txt", "wait 10000\ncapture at\n");
  const ProgramRun script = RunIn(dir_, {"--headless", "--dir", dir_.path(), "--script",
                                         dir_.File("at.txt"), "--out", dir_.File("out")});
  EXPECT_EQ(script.status, 0) << script.err;

  int32_t w = 0, h = 0, sw = 0, sh = 0, fw = 0, fh = 0;
  std::vector<uint8_t> at, captured, first;
  ASSERT_TRUE(desktop::ReadBmp24(dir_.File("at.bmp"), &w, &h, &at));
  ASSERT_TRUE(desktop::ReadBmp24(dir_.File("out/at.bmp"), &sw, &sh, &captured));
  ASSERT_TRUE(desktop::ReadBmp24(dir_.File("first.bmp"), &fw, &fh, &first));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(sw, sh));
  EXPECT_TRUE(at == captured) << "the picture is not screen 0 as it shows at 10 s";
  EXPECT_FALSE(at == first) << "the picture is the first frame";

  const ProgramRun early = RunIn(dir_, {"--headless", "--dir", dir_.path(), "--run-for", "1000",
                                        "--bmp-at", "2000", dir_.File("early.bmp")});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.out, "");
  EXPECT_NE(early.err.find("ended before 2000 ms: no picture written to " + dir_.File("early.bmp")),
            std::string::npos)
      << early.err;
}

// After a deliberate change of what the screens show, write the goldens anew with
//   GUI_UPDATE_GOLDEN=1 build-test/tests/host_tests
//       --gtest_filter=GuihostProgram.ScriptWalksTheThreeScreensAndQuits
// (one command line, from the top of the tree) and look at them before committing.
TEST_F(GuihostProgram, ScriptWalksTheThreeScreensAndQuits) {
  ASSERT_EQ(::mkdir(dir_.File("out").c_str(), 0755), 0);
  dir_.Write("walk.txt", "wait 2000\ncapture guihost_screen0\n" + Click(0, 34) +
                             "wait 100\ncapture guihost_screen1\n" + Click(1, 33) +
                             "wait 100\ncapture guihost_screen2\n" + Click(2, 53) +
                             "wait 100\ncapture after_quit\n");
  const ProgramRun r = RunIn(dir_, {"--headless", "--dir", dir_.path(), "--script",
                                    dir_.File("walk.txt"), "--out", dir_.File("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("<ERROR>"), std::string::npos) << r.err;
  // The quit button ends the run: the last capture is never taken.
  const std::string out = dir_.File("out/");
  EXPECT_EQ(r.out, "capture written to " + out + "guihost_screen0.bmp\n" + "capture written to " +
                       out + "guihost_screen1.bmp\n" + "capture written to " + out +
                       "guihost_screen2.bmp\n");

  for (uint16_t screen = 0; screen < 3; ++screen) {
    SCOPED_TRACE("screen " + std::to_string(screen));
    const std::string name = "guihost_screen" + std::to_string(screen) + ".bmp";
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(desktop::ReadBmp24(out + name, &w, &h, &rgb));
    ASSERT_EQ(w, kPanelWidth);
    ASSERT_EQ(h, kPanelHeight);
    int x = 0, y = 0;
    ASSERT_TRUE(testsupport::ProjectPointOutsideEveryChild(screen, &x, &y));
    const Rgb expected = screen == 0   ? testsupport::ProjectBackgroundPixel(x, y)
                         : screen == 1 ? Rgb{0, 0, 0}
                                       : Rgb{255, 255, 255};
    EXPECT_EQ(At(rgb, w, x, y), expected) << "at " << x << ", " << y;
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectGoldenSheet(
        std::string(GUI_SOURCE_DIR) + "/tests/golden/" + name, w, h, rgb));
  }
}

// Control mode answers every command line by its number, refuses what a script refuses
// without ending, hashes the panel (the same picture, the same hash), and ends at the end
// of its input or at quit, whatever follows.
TEST_F(GuihostProgram, ControlModeAnswersEachLineByNumber) {
  const std::string tooLong(300, 'x');
  dir_.Write("in.txt", "wait 2000\nframe-hash\n# a comment\n\nbogus 1\ndialog ok\n" + tooLong +
                           "\nsettle 5000\nstats\nhold-initial on\ntitle\ncapture first\n" +
                           Click(0, 34) + "wait 100\nframe-hash\nwait 10\nframe-hash\n");
  const ProgramRun r = RunIn(dir_, {"--headless", "--dir", dir_.path(), "--script", "-"}, "in.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 15u) << r.out;
  const std::string expected[] = {
      "ok 1",
      "ok 2 ",  // a hash follows
      "error 5: unknown command 'bogus'",
      "error 6: dialog lines are not taken here",
      "error 7: longer than 256 characters",
      "ok 8",
      "ok 9 waiting= remote= ending=",  // no kor.conf here: no server, no clients
      "ok 10",
      "error 11: unknown command 'title'",
      "ok 12 " + dir_.File("first.bmp"),
      "ok 13",
      "ok 14",
      "ok 15 ",
      "ok 16",
      "ok 17 ",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << "line " << i;
  }
  const auto hash = [&](size_t i) { return lines[i].substr(lines[i].rfind(' ') + 1); };
  EXPECT_EQ(hash(1).size(), 16u);
  EXPECT_NE(hash(1), hash(12)) << "screen 1 hashes as screen 0";
  EXPECT_EQ(hash(12), hash(14)) << "a still screen hashes differently";
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  EXPECT_TRUE(desktop::ReadBmp24(dir_.File("first.bmp"), &w, &h, &rgb));

  // quit ends it; the lines after it are not read.
  dir_.Write("quit.txt", "wait 10\nquit\nwait 10\n");
  const ProgramRun q =
      RunIn(dir_, {"--headless", "--dir", dir_.path(), "--script", "-"}, "quit.txt");
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "ok 1\nok 2\n");
}

TEST_F(GuihostProgram, WithoutConfigIniThePanelIs800By600WithTheGuiInTheTop480Rows) {
  testsupport::TempDir bare;  // no config.ini: the defaults apply
  const ProgramRun r = RunIn(bare, {"--headless", "--dir", bare.path(), "--run-for", "2000",
                                    "--bmp", bare.File("panel.bmp")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "picture written to " + bare.File("panel.bmp") + "\n");
  EXPECT_NE(r.err.find("no " + bare.File("config.ini") + ": the defaults apply"), std::string::npos)
      << r.err;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(desktop::ReadBmp24(bare.File("panel.bmp"), &w, &h, &rgb));
  ASSERT_EQ(w, 800);
  ASSERT_EQ(h, 600);
  // Below the engine's 480 rows nothing is drawn; above them the screen is.
  size_t litBelow = 0;
  for (size_t i = static_cast<size_t>(480) * 800 * 3; i < rgb.size(); ++i) litBelow += rgb[i] != 0;
  EXPECT_EQ(litBelow, 0u);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < static_cast<size_t>(480) * 800 * 3; i += 3) {
    colours.insert(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
  }
  EXPECT_GT(colours.size(), 16u);
  // The project's pictures keep their colours: a point of the "Screen 2" button.
  EXPECT_EQ(At(rgb, w, 700, 454), (Rgb{47, 87, 159}));
}

// With the resource file the panel sits in the menu frame: the script's menu lines run
// the animation commands (plain screens ignore them), a capture, the zoom dialog answered
// by dialog lines, and Exit, which saves the capture settings and ends with 0.
TEST_F(GuihostProgram, MenuCommandsFromAScriptCaptureAnswerADialogAndExit) {
  std::string ini = ReadFile(kConfigIni);
  const size_t screen = ini.find("[SCREEN]");
  ASSERT_NE(screen, std::string::npos);
  ini.insert(screen + 8, "\nUSE_ANIMATION=1");
  dir_.Write("config.ini", ini);
  const std::string rc = ReadFile(std::string(GUI_BIN_DIR) + "/WPXRC.DLL");
  ASSERT_FALSE(rc.empty());
  dir_.Write("WPXRC.DLL", rc);
  dir_.Write("menu.txt",
             "wait 500\n"
             "menu 40006\nmenu 40020\nmenu 40021\nmenu 40007\n"
             "menu 40008\n"
             "menu 40023\ndialog click 1018\ndialog ok\n"
             "menu 40001\n"
             "wait 100\n"
             "capture never\n");
  const ProgramRun r = RunIn(dir_, {"--headless", "--dir", dir_.path(), "--script",
                                    dir_.File("menu.txt"), "--out", dir_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("<ERROR>"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "Exit ended the run before the capture line";
  EXPECT_EQ(r.err.find("not chosen"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dialog 113"), std::string::npos) << r.err;

  // The screen bitmap, RGB565: headers and masks, then 800 x 480 two-byte pixels.
  const std::string bmp = ReadFile(dir_.File("Capture/Capture00000.bmp"));
  EXPECT_EQ(bmp.size(), 66u + 800u * 480u * 2u);
  EXPECT_EQ(bmp.rfind("BM", 0), 0u);
  const std::string menu = dir_.Read("WPXMenu.ini");
  EXPECT_NE(menu.find("[CAPTURE]"), std::string::npos) << menu;
  EXPECT_NE(menu.find("FILENUMBER=1"), std::string::npos) << menu;
}

// Exit saves [CAPTURE] to WPXMenu.ini. When that cannot be written the run must not end
// as a good one: the next run would count from the old number and overwrite this run's
// captures. The file is replaced whole or not at all, never with some keys new: here the
// capture-settings dialog sets a new prefix (same length) and number (longer), and a file
// size limit stops any file from growing past the old one's size.
TEST_F(GuihostProgram, ExitSaysSoWhenTheCaptureSettingsCannotBeSaved) {
  const std::string rc = ReadFile(std::string(GUI_BIN_DIR) + "/WPXRC.DLL");
  ASSERT_FALSE(rc.empty());
  dir_.Write("WPXRC.DLL", rc);
  dir_.Write("exit.txt",
             "wait 100\n"
             "menu 40009\ndialog type 1005 New\ndialog type 1006 12345\ndialog ok\n"
             "menu 40001\nwait 100\n");
  // Large enough that the run's own log lines stay below the limit.
  const std::string old =
      "[CAPTURE]\nFILEPREFIX=Old\nFILENUMBER=5\nSAVEFOLDER=" + dir_.File("Capture/") +
      "\n[PAD]\n; " + std::string(256 * 1024, 'x') + "\n";
  struct Case {
    const char* name;
    bool limitFileSize;  // else a folder stands in WPXMenu.ini's place
    const char* why;
  } cases[] = {
      {"folder in its place", false, "Is a directory"},
      {"no room to grow", true, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.File("WPXMenu.ini"));
    std::vector<std::string> args{"--headless", "--dir", dir_.path(), "--script",
                                  dir_.File("exit.txt")};
    std::string program = kGuihost;
    if (c.limitFileSize) {
      SKIP_PROGRAM_UNDER_FILE_SIZE_LIMIT();
      dir_.Write("WPXMenu.ini", old);
      // The limit makes a write fail (EFBIG) instead of raising SIGXFSZ, which the
      // program inherits ignored.
      args.insert(args.begin(), {"--fsize=" + std::to_string(old.size()), "--", kGuihost});
      program = "/usr/bin/prlimit";
    } else {
      ASSERT_EQ(::mkdir(dir_.File("WPXMenu.ini").c_str(), 0755), 0);
    }
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    const ProgramRun r = RunIn(dir_, args, "", program);
    sigaction(SIGXFSZ, &before, nullptr);

    EXPECT_EQ(r.status, 1) << r.err;
    const std::string expected =
        "guihost: the capture settings were not saved to " + dir_.File("WPXMenu.ini") + ": ";
    const size_t at = r.err.find(expected);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    EXPECT_NE(line.find("the next capture number 12345"), std::string::npos) << line;
    if (c.limitFileSize) {
      EXPECT_EQ(dir_.Read("WPXMenu.ini"), old) << "the old file, whole";
    }
  }
}

// ---- In a real window ----------------------------------------------------------------

// Under Xvfb the window shows what the headless run captured: screen 2 (static), reached
// from screen 0 by its button 33; its quit button then ends the program with 0. A timed
// run in a window ends by itself and leaves its picture.
TEST_F(GuihostProgram, InAWindowUnderXvfbShowsWhatTheHeadlessRunCaptures) {
  const std::string missing = testsupport::MissingProgram({"Xvfb", "xwd", "xdotool"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";

  ASSERT_EQ(::mkdir(dir_.File("out").c_str(), 0755), 0);
  int x33 = 0, y33 = 0, x53 = 0, y53 = 0;
  ASSERT_TRUE(ProjectChildCentre(0, 33, &x33, &y33));
  ASSERT_TRUE(ProjectChildCentre(2, 53, &x53, &y53));
  dir_.Write("to2.txt", Click(0, 33) + "wait 100\ncapture screen2\n");
  {
    const ProgramRun r = RunIn(dir_, {"--headless", "--dir", dir_.path(), "--script",
                                      dir_.File("to2.txt"), "--out", dir_.File("out")});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  int32_t w = 0, h = 0;
  std::vector<uint8_t> expected;
  ASSERT_TRUE(desktop::ReadBmp24(dir_.File("out/screen2.bmp"), &w, &h, &expected));

  testsupport::Xvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(1024, 768, &error)) << error;
  const pid_t pid = Start(dir_.path(), {"--dir", dir_.path()}, true);
  ASSERT_GT(pid, 0);

  std::vector<std::string> ids;
  ASSERT_TRUE(WaitUntil(
      [&] {
        ids = testsupport::FindWindows("^MIRVELT3$");
        return ids.size() == 1;
      },
      kLimit, kStep))
      << dir_.Read("stderr.txt");
  // The screen's first paint, then the click that opens screen 2.
  testsupport::XwdImage shown;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return testsupport::CaptureWindow(ids[0], &shown, &error) && shown.width == w &&
               shown.height == h && shown.rgb != std::vector<uint8_t>(shown.rgb.size(), 0);
      },
      kLimit, kStep))
      << error;
  testsupport::RunProgram({"xdotool", "mousemove", "--window", ids[0], std::to_string(x33),
                           std::to_string(y33), "click", "1"},
                          nullptr);
  const bool same = WaitUntil(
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
  EXPECT_TRUE(same) << "window " << shown.width << "x" << shown.height << ", capture " << w << "x"
                    << h << " " << error;

  testsupport::RunProgram({"xdotool", "mousemove", "--window", ids[0], std::to_string(x53),
                           std::to_string(y53), "click", "1"},
                          nullptr);
  EXPECT_EQ(Finish(pid), 0) << dir_.Read("stderr.txt");

  // --run-for in a window: real time, then the quit path and the picture at exit.
  const pid_t timed =
      Start(dir_.path(),
            {"--dir", dir_.path(), "--run-for", "300", "--bmp", dir_.File("window.bmp")}, true);
  ASSERT_GT(timed, 0);
  EXPECT_EQ(Finish(timed), 0) << dir_.Read("stderr.txt");
  EXPECT_EQ(dir_.Read("stdout.txt"), "picture written to " + dir_.File("window.bmp") + "\n");
  std::vector<uint8_t> picture;
  ASSERT_TRUE(desktop::ReadBmp24(dir_.File("window.bmp"), &w, &h, &picture));
  EXPECT_EQ(w, kPanelWidth);
  EXPECT_EQ(h, kPanelHeight);
}

}  // namespace
