// guiclient as a user starts it, headless, from a copy of its build folder: the usage
// answers, a session without host writing the default screen settings, the picture at
// exit, and a folder whose middleware files name no client object of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ini.h"
#include "tests/support/free_port.h"
#include "tests/support/program_run.h"
#include "tests/support/support.h"

namespace {

const std::string kClientDir = std::string(GUI_BIN_DIR) + "/client/";
const std::string kGuiclient = kClientDir + "guiclient";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The build folder's files, with a listener of the test's own port. guihost's record names
// a port reserved for this process that nothing listens at, so the rows that find guihost
// not running do not meet a guihost another row started at the example's port.
void CopyFolder(const testsupport::TempDir& dir, const std::string& port) {
  static const uint16_t silent = testsupport::FreeLoopbackPort();
  ASSERT_NE(silent, 0) << "no free loopback port";
  for (const char* name : {"config.ini", "WPXRC.DLL", "kor.conf", "objects.local", "class.ini",
                           "network.ini", "name.ini", "kor.secrets", "kor.keys"}) {
    std::string text = Read(kClientDir + name);
    ASSERT_FALSE(text.empty()) << "build guiclient first: no " << kClientDir << name;
    if (std::string(name) == "kor.conf") {
      const std::string from = "NetworkParam=127.0.0.1:5151";
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, from.size(), "NetworkParam=127.0.0.1:" + port);
      // No announcements from a test: the example broadcasts on loopback only, but the
      // rows need none.
      text += "\nEnableBroadcast=0\nEnableStartupBind=0\nEnableStartupDiscover=0\n";
    }
    if (std::string(name) == "network.ini") {
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"guiclient=tcp,127.0.0.1:5151", port},
            {"guihost=tcp,127.0.0.1:5150", std::to_string(silent)}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), from.substr(0, from.rfind(':') + 1) + to);
      }
    }
    dir.Write(name, text);
  }
}

TEST(GuiclientProgram, HelpAndWrongUsage) {
  testsupport::TempDir dir;
  const testsupport::ProgramRun help = testsupport::RunProgramIn(kGuiclient, dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: guiclient"), std::string::npos);
  struct Row {
    std::vector<std::string> args;
    const char* named;
  };
  const Row rows[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--connect"}, "--connect needs a host name"},
      {{"--run-for", "0"}, "--run-for wants milliseconds"},
      {{"--dir", dir.File("missing")}, "is not a folder"},
      {{"extra"}, "unexpected argument extra"},
      {{"--connect", "a", "--connect-first"}, "exclude each other"},
      {{"--script", dir.File("s")}, "--script runs only with --headless"},
      {{"--out", dir.path()}, "--out goes with --script"},
  };
  for (const Row& row : rows) {
    const testsupport::ProgramRun r = testsupport::RunProgramIn(kGuiclient, dir, row.args);
    EXPECT_EQ(r.status, 2) << row.named;
    EXPECT_NE(r.err.find(row.named), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("see guiclient --help\n")) << r.err;
  }
}

TEST(GuiclientProgram, ASessionWithoutHostWritesTheDefaultsAndRuns) {
  testsupport::TempDir dir;
  CopyFolder(dir, "0");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  dir.Write("config.ini", "[SCREEN]\nWIDTH=320\nHEIGHT=200\n[COLOR]\nRGBCOLOR=RGB555\n");
  const testsupport::ProgramRun r = testsupport::RunProgramIn(
      kGuiclient, dir,
      {"--headless", "--dir", dir.path(), "--run-for", "300", "--bmp", dir.File("exit.bmp")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("picture written to " + dir.File("exit.bmp")), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("default log collecter"), std::string::npos)
      << "the shipped kor.conf names its log collector\n"
      << r.err;
  const std::string ini = dir.File("config.ini");
  EXPECT_EQ(desktop::IniGetInt("SCREEN", "WIDTH", 0, ini), 800);
  EXPECT_EQ(desktop::IniGetInt("SCREEN", "HEIGHT", 0, ini), 480);
  char format[16] = {};
  desktop::IniGetString("COLOR", "RGBCOLOR", "", format, sizeof format, ini);
  EXPECT_STREQ(format, "RGB565");
}

// Scripts: checked whole before the start; a host not listed in time and a session that
// does not start fail with 1; a quit ends with 0 and the captures written.
TEST(GuiclientProgram, ScriptsChooseHostsAndSayWhatWasNotReached) {
  testsupport::TempDir dir;
  CopyFolder(dir, "0");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct Row {
    const char* script;
    int status;
    const char* out;  // in the standard output
    const char* err;  // in the standard error
  };
  const Row rows[] = {
      {"wait 10\nawait soon 5\n", 2, "", "script refused: "},
      {"host nosuch 300\n", 1, "", "script line 1: not reached in time"},
      // guihost is in the name files but does not run: chosen, yet no session comes.
      {"host guihost 5000\nawait running 20000\n", 1, "host chosen: guihost", "did not start"},
      {"menu 40036\nwait 1000\ncapture shot\nquit\ncapture never\n", 0, "capture written to", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    dir.Write("run.script", row.script);
    const testsupport::ProgramRun r =
        testsupport::RunProgramIn(kGuiclient, dir,
                                  {"--headless", "--dir", dir.path(), "--script",
                                   dir.File("run.script"), "--out", dir.path()});
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(access(dir.File("shot.bmp").c_str(), F_OK), 0);
  EXPECT_NE(access(dir.File("never.bmp").c_str(), F_OK), 0);
}

// Control mode: standard output carries one answer a line and nothing else (the host
// chosen is logged), await-frame answers what it waited for, stats counts the update calls.
// guihost is in the name files but does not run: the host line, asking again all its
// time, answers that it did not answer.
TEST(GuiclientProgram, ControlModeAnswersAloneOnStandardOutput) {
  testsupport::TempDir dir;
  CopyFolder(dir, "0");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  dir.Write("in.txt", "host guihost 5000\nawait-frame 20\nawait-frame 20 1 2 3\nstats\n");
  const testsupport::ProgramRun r = testsupport::RunProgramIn(
      "/bin/sh", dir,
      {"-c", "exec \"$0\" --headless --dir \"$1\" --script - < \"$1/in.txt\"", kGuiclient,
       dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "error 1: guihost did not answer in 5000 ms");
  EXPECT_EQ(lines[1], "error 2: no blit after the last input in 20 ms") << "no input was sent";
  EXPECT_EQ(lines[2].rfind("error 3: await-frame takes a time alone or with a rectangle", 0), 0u)
      << lines[2];
  EXPECT_EQ(lines[3].rfind("ok 4 status=", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find(" updates=0/0"), std::string::npos) << lines[3];
  EXPECT_NE(r.err.find("guihost listed but not answering: asking again"), std::string::npos)
      << r.err;
}

// Its listener's port taken by another program: the last line names that port.
TEST(GuiclientProgram, APortTakenIsNamed) {
  testsupport::TempDir dir;
  CopyFolder(dir, "0");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  std::string conf = dir.Read("kor.conf");
  const size_t line = conf.find("NetworkParam=");
  ASSERT_NE(line, std::string::npos);
  conf.replace(line, conf.find('\n', line) - line, "NetworkParam=" + address);
  dir.Write("kor.conf", conf);
  const testsupport::ProgramRun r =
      testsupport::RunProgramIn(kGuiclient, dir, {"--headless", "--dir", dir.path()});
  ::close(taken);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the remote GUI client did not start (-20): its listener could not open " +
                       address),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("naming a local ZCommClient object"), std::string::npos) << r.err;
}

TEST(GuiclientProgram, AFolderWithoutItsOwnClientObjectEndsWithOne) {
  testsupport::TempDir dir;
  CopyFolder(dir, "0");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  dir.Write("objects.local", "guihost\n");
  const testsupport::ProgramRun r =
      testsupport::RunProgramIn(kGuiclient, dir, {"--headless", "--dir", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the remote GUI client did not start"), std::string::npos) << r.err;
}

}  // namespace
