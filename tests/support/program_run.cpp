/*
 * Runs the build's programs as child processes in a test folder and reads back what they wrote.
 * RunProgramIn builds the argument array and a copy of this process's environment without DISPLAY,
 * spawns the program with the folder as working directory and its output streams sent to files
 * there, waits within a limit, then reads both files. RunGuihostCapture copies the build's
 * config.ini into the folder and runs guihost through RunProgramIn. SuiteCapture owns one such
 * folder and run: Make must come before run() or File(), which dereference them.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/probe_site.h"
#include "tests/support/project_geometry.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr int kRunLimitSeconds = 600;

}  // namespace

ProgramRun RunProgramIn(const std::string& program, const TempDir& dir,
                        const std::vector<std::string>& args) {
  // posix_spawn takes char* const*, so the strings are cast; they are only read, and argv ends
  // with the null entry exec needs.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The prefix test drops only the DISPLAY variable, so the child finds no display; every other
    // variable is passed on unchanged.
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  // envp points into env's strings, so env must stay alive until posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = dir.File("stdout.txt");
  const std::string err = dir.File("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  // O_TRUNC makes each run start from empty files, so a reused folder never shows an earlier run's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun r;
  // When spawning fails, the result keeps status -1 and empty outputs.
  if (spawned != 0) return r;
  // The limit only keeps a hung program from hanging the suite: it is killed, status -1.
  int status = -1;
  // Only a timed-out child that was never reaped is killed, and it is then reaped so it leaves no
  // zombie.
  if (WaitChild(pid, &status, kRunLimitSeconds) == -1 && status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // A child ended by a signal, or a killed one, leaves status -1.
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = dir.Read("stdout.txt");
  r.err = dir.Read("stderr.txt");
  return r;
}

std::string ProjectClickLine(uint16_t screen, uint16_t id) {
  int x = 0, y = 0;
  if (ProjectChildCentre(screen, id, &x, &y)) {
    return "click " + std::to_string(x) + " " + std::to_string(y) + "\n";
  }
  ADD_FAILURE() << "no child " << id << " on screen " << screen;
  return "";
}

ProgramRun RunGuihostCapture(const TempDir& dir, int runForMs) {
  std::ifstream in(std::string(GUI_BIN_DIR) + "/config.ini", std::ios::binary);
  std::ostringstream ini;
  ini << in.rdbuf();
  dir.Write("config.ini", ini.str());
  return RunProgramIn(std::string(GUI_BIN_DIR) + "/guihost", dir,
                      {"--headless", "--dir", dir.path(), "--run-for", std::to_string(runForMs),
                       "--capture-gui-data", dir.path()});
}

void SuiteCapture::Make(int runForMs) {
  dir_ = std::make_unique<TempDir>();
  // A second Make replaces the earlier folder and run.
  run_ = std::make_unique<ProgramRun>(RunGuihostCapture(*dir_, runForMs));
}

void SuiteCapture::Free() {
  // The run is released before its folder.
  run_.reset();
  dir_.reset();
}

std::string SuiteCapture::File() const { return dir_->File("guidata.capture"); }

}  // namespace testsupport
