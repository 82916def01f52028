// scripts/run-client.sh without installing or building: the client folder it makes from
// guiclient's build folder (a name of its own, the first free port from 5101, the
// listener in kor.conf and network.ini alike, everything else as the example files have
// it), and what it reports of a headless run, against a stand-in guiclient.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/probe_site.h"
#include "tests/support/run_script_fixture.h"

namespace {

const std::string kClientBin = std::string(GUI_BIN_DIR) + "/client";
const std::string kScript = std::string(GUI_SOURCE_DIR) + "/scripts/run-client.sh";

using testsupport::ReadWholeFile;
using testsupport::WithLine;

// A listener on 127.0.0.1:port, closed with the object; ok() false when the port was taken.
class Listener {
 public:
  explicit Listener(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(fd_, 1) == 0;
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

bool SomethingListensOn(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return connected;
}

class RunClientScript : public ::testing::Test {
 protected:
  // The script run in dir_ without DISPLAY, neither installing nor building.
  testsupport::ProgramRun Run(const std::vector<std::string>& args,
                              const std::string& bin = kClientBin) {
    return testsupport::RunScriptIn(dir_, kScript, {"GUI_CLIENT_BIN=" + bin}, args);
  }

  // Makes the folder with --prepare-only and checks its path on standard output.
  void Prepare(const std::string& folder) {
    ASSERT_TRUE(testsupport::PreparedFolder(Run({"--folder", folder, "--prepare-only"}), folder));
  }

  // The client's name: objects.local's only record.
  static std::string NameIn(const std::string& folder) {
    std::istringstream lines(ReadWholeFile(folder + "/objects.local"));
    std::string line;
    std::string name;
    while (std::getline(lines, line)) {
      if (!line.empty() && line[0] != '#') name = line;
    }
    return name;
  }

  testsupport::TempDir dir_;
};

TEST_F(RunClientScript, HelpAndWrongUsage) {
  const testsupport::ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"usage: run-client.sh", "--folder", "--lan", "--prepare-only"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  }
  EXPECT_EQ(help.err, "");

  struct Row {
    std::vector<std::string> args;
    const char* named;
  };
  const Row rows[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--prepare-only", "extra"}, "unknown option extra"},
      {{"--folder"}, "--folder needs a folder"},
  };
  for (const Row& row : rows) {
    const testsupport::ProgramRun r = Run(row.args);
    EXPECT_EQ(r.status, 2) << row.named;
    EXPECT_NE(r.err.find(row.named), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(dir_.List().empty());  // nothing but the captured output was made
  for (const std::string& entry : dir_.List()) {
    EXPECT_TRUE(entry == "stdout.txt" || entry == "stderr.txt") << entry;
  }
}

// Every file as the build folder has it but for the client's records and listener; the
// port skips 5101 while something listens there.
TEST_F(RunClientScript, MakesTheClientFolder) {
  const Listener taken(5101);
  const std::string folder = dir_.File("client");
  Prepare(folder);
  ASSERT_FALSE(HasFatalFailure());

  const std::string name = NameIn(folder);
  EXPECT_TRUE(std::regex_match(name, std::regex("guiclient-[A-Za-z0-9_-]+-[0-9a-f]{8}"))) << name;
  EXPECT_LE(name.size(), 64u);

  const std::string conf = ReadWholeFile(folder + "/kor.conf");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(conf, m, std::regex("\nNetworkParam=127\\.0\\.0\\.1:(\\d+)\n")))
      << conf;
  const int port = std::stoi(m[1]);
  EXPECT_GE(port, 5101);
  EXPECT_LE(port, 65535);
  if (taken.ok()) {
    EXPECT_NE(port, 5101);
  }
  EXPECT_FALSE(SomethingListensOn(static_cast<uint16_t>(port))) << port;
  const std::string listen = "127.0.0.1:" + std::to_string(port);

  const auto example = [](const char* file) { return ReadWholeFile(kClientBin + "/" + file); };
  EXPECT_EQ(conf, WithLine(example("kor.conf"), "NetworkParam=", "NetworkParam=" + listen));
  EXPECT_EQ(ReadWholeFile(folder + "/objects.local"),
            WithLine(example("objects.local"), "guiclient", name));
  EXPECT_EQ(ReadWholeFile(folder + "/class.ini"),
            WithLine(example("class.ini"), "guiclient=", name + "=ZCommClient"));
  EXPECT_EQ(ReadWholeFile(folder + "/network.ini"),
            WithLine(example("network.ini"),
                     "guiclient=", name + "=tcp," + listen + ",20200101000000000"));
  // guihost's records stay.
  EXPECT_NE(ReadWholeFile(folder + "/network.ini").find("\nguihost=tcp,127.0.0.1:5150,"),
            std::string::npos);
  for (const char* file : {"name.ini", "WPXRC.DLL", "config.ini", "kor.secrets", "kor.keys"}) {
    EXPECT_EQ(ReadWholeFile(folder + "/" + file), example(file)) << file;
  }
  struct stat st {};
  ASSERT_EQ(stat((folder + "/kor.secrets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second run replaces the folder and keeps the name; another folder gets another name;
// a folder holding someone else's files is refused and left as it was.
TEST_F(RunClientScript, RemakesItsOwnFolderOnly) {
  const std::string first = dir_.File("first");
  Prepare(first);
  ASSERT_FALSE(HasFatalFailure());
  const std::string name = NameIn(first);
  dir_.Write("first/stale.txt", "from an earlier run");
  Prepare(first);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(NameIn(first), name);
  EXPECT_NE(access((first + "/stale.txt").c_str(), F_OK), 0);

  const std::string second = dir_.File("second");
  Prepare(second);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(NameIn(second), name);

  testsupport::ExpectOthersFolderKept(dir_, [this](const std::string& other) {
    return Run({"--folder", other, "--prepare-only"});
  });
}

// A headless run against a stand-in guiclient in a copy of the build folder: the options
// and the script it is handed, and the last line for each way the run can end.
TEST_F(RunClientScript, ReportsTheHeadlessRun) {
  const std::string bin = dir_.File("bin");
  ASSERT_EQ(std::system(("cp -r '" + kClientBin + "' '" + bin + "'").c_str()), 0);
  struct Row {
    const char* name;
    const char* body;  // the stand-in's behaviour after recording its arguments
    int status;
    const char* last;  // the script's last line on standard error
  };
  const Row rows[] = {
      {"mirrored",
       "echo 'host chosen: guihost'\necho \"capture written to $8/mirror.bmp\"\nexit 0\n", 0,
       "run-client: mirrored guihost; the picture is FOLDER/mirror.bmp"},
      {"no host",
       "echo 'guiclient: E CLIENT any host was not listed within 30000 ms' >&2\nexit 1\n", 1,
       "run-client: no host answered within 30 s (is guihost running?)"},
      // A client that fails at once is not taken for a missing host.
      {"fails at once",
       "echo 'guiclient: cannot listen on 127.0.0.1:5101' >&2\necho >&2\nexit 1\n", 1,
       "run-client: guiclient failed before a host answered (exit status 1): its last log "
       "line: guiclient: cannot listen on 127.0.0.1:5101"},
      {"no session",
       "echo 'host chosen: guihost'\necho 'await running: the session did not start' >&2\n"
       "exit 1\n",
       1,
       "run-client: the session with guihost did not start (exit status 1): its last log line: "
       "await running: the session did not start"},
      // The first error that names a cause, not the timeout that followed from it.
      {"no answer",
       "echo 'host chosen: guihost'\n"
       "echo '<ERROR> [KOR] (kor_socket.cpp:1) connect 127.0.0.1:5150 - errno=111' >&2\n"
       "echo '<ERROR> [servermgr] (zcomm_srvmgr.cpp:1) guihost does not answer at its address "
       "(-34): it is not running' >&2\n"
       "echo '<WARNING> [CLIENT] (client_session.cpp:1) the session with guihost did not start "
       "(-3): the engine runs empty' >&2\n"
       "echo '<ERROR> [servermgr] (zcomm_srvmgr.cpp:1) guihost does not answer at its address "
       "(-35): it is not running' >&2\n"
       "echo '<ERROR> [CLIENT] (client_script.cpp:1) script line 1: not reached in 30000 ms' "
       ">&2\nexit 1\n",
       1,
       "run-client: the session with guihost did not start (exit status 1): its log says why: "
       "<ERROR> [servermgr] (zcomm_srvmgr.cpp:1) guihost does not answer at its address (-34): "
       "it is not running"},
      // Listed, chosen every second, never answering: no "host chosen" line.
      {"never answering",
       "echo '<ERROR> [servermgr] (zcomm_srvmgr.cpp:1) guihost does not answer at its address "
       "(-34): it is not running' >&2\n"
       "echo '<ERROR> [CLIENT] (client_windows.cpp:1) the session with guihost did not start "
       "within 30000 ms' >&2\n"
       "echo 'guiclient: no host answered within 30 s' >&2\nexit 1\n",
       1,
       "run-client: the session with guihost did not start (exit status 1): its log says why: "
       "<ERROR> [servermgr] (zcomm_srvmgr.cpp:1) guihost does not answer at its address (-34): "
       "it is not running"},
      {"refused", "echo 'guiclient: unknown option --x' >&2\nexit 2\n", 1,
       "run-client: guiclient refused the options (exit status 2): its last log line: "
       "guiclient: unknown option --x"},
      {"killed", "kill -9 $$\n", 1, "run-client: guiclient was stopped by signal 9"},
  };
  const std::string folder = dir_.File("client");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir_.Write("bin/guiclient", std::string("#!/bin/sh\necho \"$*\" > '") + dir_.File("args") +
                                    "'\n" + "cp \"$6\" '" + dir_.File("script") + "'\n" + row.body);
    ASSERT_EQ(chmod(dir_.File("bin/guiclient").c_str(), 0755), 0);
    const testsupport::ProgramRun r = Run({"--folder", folder}, bin);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(dir_.Read("args"), "--headless --dir " + folder + " --connect-first --script " +
                                     folder + "/run-client.script --out " + folder + "\n");
    EXPECT_EQ(dir_.Read("script"), "await running 30000\nsettle 5000\ncapture mirror\nquit\n");
    std::string last = row.last;
    const size_t at = last.find("FOLDER");
    if (at != std::string::npos) last.replace(at, 6, folder);
    ASSERT_GE(r.err.size(), last.size() + 1) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size() - 1), last + "\n") << r.err;
    // guiclient's standard output passes through; its log is kept in the folder.
    if (row.status == 0) {
      EXPECT_NE(r.out.find("host chosen: guihost\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(access((folder + "/guiclient.log").c_str(), F_OK), 0);
  }
}

// A headless run waiting for a host that is not there: its own ports, loopback only,
// and guihost's record naming a port where nothing listens. It leads a process group of
// its own, as a command typed in a terminal does.
class WaitingRun {
 public:
  explicit WaitingRun(const testsupport::TempDir& dir)
      : folder_(dir.File("client")),
        process_("run-client.sh", dir.File("run.out"), dir.File("run.err")) {
    const uint16_t base = testsupport::FreeLoopbackPort();
    const uint16_t host = testsupport::FreeLoopbackPort();
    const uint16_t broadcast = testsupport::FreeLoopbackPort(SOCK_DGRAM);
    started_ = base != 0 && host != 0 && broadcast != 0 &&
               process_.Start({"/bin/bash", kScript, "--folder", folder_},
                              {"GUI_RUN_NO_BUILD=1", "GUI_CLIENT_BIN=" + kClientBin, "DISPLAY=",
                               "GUI_RUN_PORT_BASE=" + std::to_string(base),
                               "GUI_RUN_HOST_ADDRESS=127.0.0.1:" + std::to_string(host),
                               "GUI_RUN_BROADCAST_PORT=" + std::to_string(broadcast)},
                              true);
  }
  bool started() const { return started_; }
  testsupport::SiteProcess& process() { return process_; }
  std::string Log() const { return ReadWholeFile(folder_ + "/guiclient.log"); }

 private:
  std::string folder_;
  testsupport::SiteProcess process_;
  bool started_ = false;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Ctrl-C reaches the script, guiclient and the log copy alike: guiclient ends as asked,
// as it does in a window, its last lines reach the terminal and the log, and the script
// says how it ended, with 0.
TEST_F(RunClientScript, CtrlCOfAHeadlessRunEndsAsInAWindow) {
  WaitingRun run(dir_);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.process().WaitErr("listed but not answering: asking again"))
      << run.process().Report();
  run.process().Signal(SIGINT, true);
  EXPECT_EQ(run.process().Wait(), 0) << run.process().Report();
  const std::string err = run.process().Err();
  const size_t taken = err.find("signal 2 (Interrupt): quit requested");
  ASSERT_NE(taken, std::string::npos) << err;
  // guiclient's shutdown, after the signal.
  EXPECT_NE(err.find("KorrtServer has shutdown.", taken), std::string::npos) << err;
  EXPECT_TRUE(
      err.ends_with("run-client: guiclient ended as signal 2 asked, before a host answered\n"))
      << err;
  EXPECT_NE(run.Log().find("KorrtServer has shutdown."), std::string::npos) << run.Log();
}

// A client waiting for its host tries it about once a second: the first try says why it
// failed (as the README shows), each later one adds its one line and the middleware's
// connect line, gated, with its retries; the host's, the session's and the engine's
// lines are not said again.
TEST_F(RunClientScript, AClientWaitingForItsHostSaysWhyOnceThenALineATry) {
  WaitingRun run(dir_);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.process().WaitErr("listed but not answering: asking again (try 4)"))
      << run.process().Report();
  run.process().Signal(SIGINT, true);
  run.process().Wait();
  std::string err = run.process().Err();
  err = err.substr(0, err.find("\n", err.find("asking again (try 4)")) + 1);
  for (const char* once :
       {"host guihost chosen", "guihost does not answer at its address (-34)",
        "guihost's screen settings not read (-3)",
        "the session with guihost did not start (-3): the engine runs empty", "PortFontInit:"}) {
    EXPECT_EQ(Count(err, once), 1u) << once << "\n" << err;
  }
  EXPECT_LE(Count(err, "waiting for any host"), 1u) << err;
  // After the first try: the tries' own lines and the middleware's alone; its one error
  // line is the connect's, at most once a second.
  const size_t first = err.find("asking again\n");
  ASSERT_NE(first, std::string::npos) << err;
  std::istringstream lines(err.substr(first));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const bool ours = line.find("listed but not answering: asking again (try ") !=
                          std::string::npos ||
                      line.find("waiting for any host") != std::string::npos;
    EXPECT_TRUE(ours || line.find("[KOR]") != std::string::npos) << line;
    if (line.find("<ERROR>") != std::string::npos) {
      EXPECT_NE(line.find("[KOR] (kor_socket.cpp:"), std::string::npos) << line;
    }
  }
}

}  // namespace
