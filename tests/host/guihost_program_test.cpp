// guihost as a whole: run as a separate process in its own folder, headless, driven by
// scripts; its options, its exit codes and its way out on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/window.h"
#include "tests/support/support.h"

extern char** environ;

namespace {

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

// guihost started in 'folder' with standard output and error in files there.
pid_t Start(const std::string& folder, const std::vector<std::string>& args,
            bool withDisplay = false) {
  std::vector<char*> argv{const_cast<char*>(kGuihost.c_str())};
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
  pid_t pid = -1;
  if (posix_spawn(&pid, kGuihost.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code; -1 when it did not exit by itself (killed after a generous bound that
// only keeps a hung program from hanging the suite).
int Finish(pid_t pid) {
  int status = 0;
  for (int waited = 0; waited < 300000; waited += 20) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Polls a condition for at most 20 s; the condition decides, the bound only keeps a
// broken program from hanging the suite.
template <typename F>
bool WaitFor(F condition) {
  for (int waited = 0; waited <= 20000; waited += 50) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs guihost to its end in the folder of 'dir'.
ProgramRun RunIn(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
  ProgramRun r;
  const pid_t pid = Start(dir.path(), args);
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
      {{"--headless", "--script", "bad.txt", "--out", "."}, 2,
       "script refused: bad.txt: line 3: click wants window coordinates"},
      {{"--headless", "--script", "sep.txt"}, 2, "line 1: capture name '../escape' has a folder"},
      {{"--headless", "--script", "bad.txt", "--run-for", "5"}, 2, "exclude each other"},
      // No display and no --headless: it says so instead of falling back.
      {{}, 1, "no window can be opened here"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = RunIn(dir_, c.args);
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    EXPECT_EQ(r.status, c.status) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
  // Nothing was started, so nothing was written.
  EXPECT_EQ(dir_.List().size(), 5u);  // config.ini, the two scripts, stdout, stderr
}

TEST_F(GuihostProgram, HelpGoesToStandardOutput) {
  const ProgramRun r = RunIn(dir_, {"--headless", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: guihost", 0), 0u) << r.out;
  for (const char* option : {"--headless", "--dir", "--script", "--out", "--run-for", "--bmp"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.err, "");
}

class GuihostSignal : public GuihostProgram, public ::testing::WithParamInterface<int> {};

TEST_P(GuihostSignal, TakesTheQuitPathAndEndsWithZero) {
  const pid_t pid = Start(dir_.path(), {"--headless", "--dir", dir_.path()});
  ASSERT_GT(pid, 0);
  // Signalled once it runs its main loop; the log line decides, not the time.
  ASSERT_TRUE(WaitFor([&] {
    return dir_.Read("stderr.txt").find("running until SIGINT or SIGTERM") != std::string::npos;
  })) << dir_.Read("stderr.txt");
  kill(pid, GetParam());
  EXPECT_EQ(Finish(pid), 0) << dir_.Read("stderr.txt");
  const std::string err = dir_.Read("stderr.txt");
  EXPECT_NE(err.find("quit requested"), std::string::npos) << err;
  EXPECT_EQ(err.find("<ERROR>"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, GuihostSignal, ::testing::Values(SIGINT, SIGTERM));

}  // namespace
