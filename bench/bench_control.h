// A program in control mode (--script -) beside a benchmark: one command a line to its
// standard input, one answer line each from its standard output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchsite {

// How long an answer may take; a settle or await inside has its own, shorter limit.
constexpr int kControlAnswerMs = 60000;

// A program in control mode: commands to its standard input, one answer line each from
// its standard output; its standard error into a file.
class Controlled {
 public:
  ~Controlled() { Stop(); }

  bool Start(const std::vector<std::string>& words, const std::string& errFile) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> args = words;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Never a window: without DISPLAY the programs stay headless whatever else happens.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const bool spawned =
        posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (!spawned) pid_ = -1;
    return spawned;
  }

  pid_t pid() const { return pid_; }

  // Sends one command; true on "ok N", with the rest of the answer in *answer, false on
  // "error N: ..." or no answer (the answer line, or what went wrong, in *answer).
  bool Ask(const std::string& command, std::string* answer) {
    answer->clear();
    if (in_ < 0) return false;
    const std::string line = command + "\n";
    for (size_t at = 0; at < line.size();) {
      const ssize_t n = write(in_, line.data() + at, line.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *answer = "the program does not take input";
        return false;
      }
      at += static_cast<size_t>(n);
    }
    ++lines_;
    std::string got;
    if (!ReadLine(&got)) {
      *answer = "no answer to '" + command + "'";
      return false;
    }
    const std::string ok = "ok " + std::to_string(lines_);
    if (got == ok) return true;
    if (got.compare(0, ok.size() + 1, ok + " ") == 0) {
      *answer = got.substr(ok.size() + 1);
      return true;
    }
    *answer = "'" + command + "' answered " + got;
    return false;
  }

  // Standard input closed (the program ends as at a script's end), then waited for; a
  // program still running after limitMs is killed. Its exit status, or -1.
  int Stop(int limitMs = 10000) {
    if (in_ >= 0) close(in_);
    in_ = -1;
    int status = -1;
    if (pid_ > 0) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
      int s = 0;
      pid_t done = 0;
      while ((done = waitpid(pid_, &s, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &s, 0);
      } else if (done == pid_ && WIFEXITED(s)) {
        status = WEXITSTATUS(s);
      }
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    return status;
  }

 private:
  bool ReadLine(std::string* line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlAnswerMs);
    for (;;) {
      const size_t at = buffer_.find('\n');
      if (at != std::string::npos) {
        *line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int lines_ = 0;
  std::string buffer_;
};

}  // namespace benchsite
