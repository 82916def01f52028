// What the benchmarks that run programs beside themselves on loopback share: files made
// from the build's example files, spawned programs, raw sockets and percentiles.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"

extern char** environ;

namespace benchsite {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool WriteAll(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return out.good() && chmod(path.c_str(), mode) == 0;
}

// Every from in text replaced by to.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A listening TCP socket on a free loopback port (its address in *address), or -1.
inline int ListenLoopback(int backlog, sockaddr_in* address) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof *address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(address), &length) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  return listener;
}

// An option's count: the whole text a decimal number from low to high. False with the
// reason printed (the benchmark then exits 2).
inline bool CountValue(const char* program, const std::string& option, const char* text,
                       long low, long high, long* out) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < low || n > high) {
    std::fprintf(stderr, "%s: %s wants %ld to %ld, not '%s'\n", program, option.c_str(), low,
                 high, text);
    return false;
  }
  *out = n;
  return true;
}

// The run's folder: out as given (made when missing), or a new one under /tmp named
// after the benchmark when out is empty. False with the reason printed.
inline bool RunFolder(const std::string& name, std::string* out) {
  if (out->empty()) {
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror((name + ": mkdtemp").c_str());
      return false;
    }
    *out = pattern;
    return true;
  }
  if (mkdir(out->c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "%s: cannot make %s\n", name.c_str(), out->c_str());
    return false;
  }
  return true;
}

inline std::string FreePort(int type) {
  return std::to_string(testsupport::FreeLoopbackPort(type));
}

// Runs words[0] with standard output and error in files; with secrets, KOR_SECRETS names
// them. The process id, or -1.
inline pid_t Spawn(const std::vector<std::string>& words, const std::string& out,
                   const std::string& err, const std::string& secrets = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (secrets.empty() || std::strncmp(*e, "KOR_SECRETS=", 12) != 0) env.emplace_back(*e);
  }
  if (!secrets.empty()) env.push_back("KOR_SECRETS=" + secrets);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline bool SendAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool ReceiveAll(int fd, uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, bytes, size, 0);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The p-th percentile (nearest rank) of the values; 0 for none.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, values.size());
  return values[rank - 1];
}

enum class SiteFolders { Written, NotBuilt, NotWritten };

// guihost's and guiclient's program folders (each ending in '/') from the build's example
// files in bin (ending in '/') with free ports: the client's record is clientName (added
// to the name files when the example lacks it) and it waits as guiclient's session tests
// let it, without retries. *hostAddress gets the host's "127.0.0.1:PORT".
inline SiteFolders WriteHostClientFolders(const std::string& bin, const std::string& hostDir,
                                          const std::string& clientDir,
                                          const std::string& clientName, std::string* hostAddress) {
  const std::string examplePort = "127.0.0.1:5150";
  const std::string exampleClientPort = "127.0.0.1:5151";
  *hostAddress = "127.0.0.1:" + FreePort(SOCK_STREAM);
  const std::string clientAddress = "127.0.0.1:" + FreePort(SOCK_STREAM);
  std::string conf = Replaced(ReadAll(bin + "kor.conf"), examplePort, *hostAddress);
  if (conf.empty() || ReadAll(bin + "kor.keys").empty() ||
      ReadAll(bin + "client/WPXRC.DLL").empty()) {
    return SiteFolders::NotBuilt;
  }
  conf += "\nBroadcastPort=" + FreePort(SOCK_DGRAM) + "\n";
  std::string classes = ReadAll(bin + "class.ini");
  if (classes.find("\n" + clientName + "=") == std::string::npos &&
      classes.rfind(clientName + "=", 0) != 0) {
    classes += clientName + "=ZCommClient\n";
  }
  std::string networks = Replaced(Replaced(ReadAll(bin + "network.ini"), examplePort, *hostAddress),
                                  exampleClientPort, clientAddress);
  if (networks.find(clientName + "=") == std::string::npos) {
    networks += clientName + "=tcp," + clientAddress + ",20200101000000000\n";
  }
  const std::string clientConf =
      Replaced(conf, "NetworkParam=" + *hostAddress, "NetworkParam=" + clientAddress) +
      "ResponseTimeout=1500\nMaxRequestRetries=0\n";
  bool written = true;
  for (const std::string& dir : {hostDir, clientDir}) {
    const bool host = dir == hostDir;
    written = written && WriteAll(dir + "kor.conf", host ? conf : clientConf) &&
              WriteAll(dir + "class.ini", classes) && WriteAll(dir + "network.ini", networks) &&
              WriteAll(dir + "name.ini", ReadAll(bin + "name.ini")) &&
              WriteAll(dir + "objects.local",
                       host ? ReadAll(bin + "objects.local") : clientName + "\n") &&
              WriteAll(dir + "kor.keys", ReadAll(bin + "kor.keys"), 0600) &&
              WriteAll(dir + "kor.secrets", ReadAll(bin + "kor.secrets"), 0600);
  }
  written = written && WriteAll(hostDir + "config.ini", ReadAll(bin + "config.ini")) &&
            WriteAll(hostDir + "WPXRC.DLL", ReadAll(bin + "WPXRC.DLL")) &&
            WriteAll(clientDir + "WPXRC.DLL", ReadAll(bin + "client/WPXRC.DLL"));
  return written ? SiteFolders::Written : SiteFolders::NotWritten;
}

// Waits up to limitMs until guihost (pid) logs in errFile that it serves at address;
// false when it ended or the time ran out.
inline bool AwaitServing(pid_t host, const std::string& errFile, const std::string& address,
                         int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (ReadAll(errFile).find("serving guihost at " + address) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(host, nullptr, WNOHANG) == host) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace benchsite
