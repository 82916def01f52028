/*
 * Builds and drives a local test site of child processes: a guihost started headless in a
 * temporary folder, plus any number of guiprobe or fake-host runs, each in a folder of its own.
 * ProbeSite picks loopback ports and makes the secrets and key files in its constructor. WriteHost
 * then copies the example files from the build's bin folder, rewriting the example addresses to
 * those ports and adding one class and one network record per name. SiteProcess spawns a program
 * with its output sent to files, polls its state without blocking and waits for text in those
 * files. Settings reach the files only when WriteHost runs: StartHost always runs it, while
 * WriteFolders and StartFakeHost run it only if nothing was written yet.
 */
#include "tests/support/probe_site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/free_port.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/wait_until.h"

// The test process's environment, which SpawnArrays passes on to each child.
extern char** environ;

namespace testsupport {

namespace {

// The build supplies the tools folder; guiprobe, guidump and korkeys are taken from it.
const std::string kTools = GUI_TOOLS_DIR;
// The programs and the example files the build puts next to guihost.
const std::string kBin = kTools + "/../bin/";
// The host and guiclient addresses in the example files; WriteHost replaces every occurrence with
// the site's own address.
constexpr char kExamplePort[] = "127.0.0.1:5150";
constexpr char kExampleClientPort[] = "127.0.0.1:5151";
// The third field of every network record this file writes.
constexpr char kStamp[] = "20200101000000000";

// A file that cannot be opened, or does not exist yet, reads as an empty string, so a WaitFile on
// it simply keeps polling.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes after the inserted text, so a replacement that contains from is not replaced
// again; Replaced("a:1 a:1", "a:1", "b") gives "b b".
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A loopback port nobody uses now (type SOCK_STREAM or SOCK_DGRAM).
std::string FreePort(int type) { return std::to_string(testsupport::FreeLoopbackPort(type)); }

// Matches whole keys only: key "h" matches a line "h=ZCommClient" but not "h2=ZCommClient".
bool HasKey(const std::string& lines, const std::string& key) {
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

const char* ProbeProfileName(ProbeProfile profile) {
  return profile == ProbeProfile::Example ? "Example" : "Minimal";
}

// ---- Children ----

bool ChildRunning(pid_t pid, int* status) {
  // A status other than -1 means the child was already reaped, so it counts as ended without
  // another waitpid; a pid of 0 or below was never started.
  if (pid <= 0 || *status != -1) return false;
  int ended = 0;
  // WNOHANG returns 0 while the child runs and its pid once it has ended, and the status is stored
  // then; an error (-1) also reports not running.
  const pid_t r = waitpid(pid, &ended, WNOHANG);
  if (r == pid) {
    *status = ended;
    return false;
  }
  return r == 0;
}

// Polls every 20 ms for up to the given seconds.
int WaitChild(pid_t pid, int* status, int seconds) {
  WaitUntil([&] { return !ChildRunning(pid, status); }, std::chrono::seconds(seconds),
            std::chrono::milliseconds(20));
  if (*status == -1) return -1;  // still running, or not a child
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  // As a shell reports it: a child ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
  return -1;
}

// ---- SpawnArrays ----

SpawnArrays::SpawnArrays(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : args_(argv), variables_(env) {
  // argp_ points into the strings of args_, so args_ must not change after this.
  for (std::string& arg : args_) argp_.push_back(arg.data());
  argp_.push_back(nullptr);
  // An inherited variable is dropped when its name, including the '=', matches one in env, so the
  // given value wins; with env {"KOR_SECRETS=/x"} the inherited KOR_SECRETS is left out. The given
  // variables come first.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    bool replaced = false;
    for (const std::string& mine : env) {
      if (text.substr(0, text.find('=') + 1) == mine.substr(0, mine.find('=') + 1)) {
        replaced = true;
      }
    }
    if (!replaced) variables_.push_back(text);
  }
  // The pointers are taken only after variables_ stops growing, because a reallocation would leave
  // them dangling.
  for (std::string& variable : variables_) envp_.push_back(variable.data());
  envp_.push_back(nullptr);
}

// ---- SiteProcess ----

SiteProcess::~SiteProcess() {
  // What a group's leader started may outlive it.
  if (pid_ > 0 && group_) kill(-pid_, SIGKILL);
  // Running() reaps a leader that has already ended; a live one is killed and then reaped, so no
  // zombie is left.
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool SiteProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        bool ownGroup) {
  // The child reads stdin from /dev/null; stdout and stderr go to this process's files, truncated
  // and created with mode 0600.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    // As from a terminal: Ctrl-C's signal neither ignored nor blocked.
    sigset_t none;
    sigset_t interrupt;
    sigemptyset(&none);
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // The child leads a new group (pgroup 0 means its own pid), so kill(-pid) reaches everything
    // it starts; SIGINT is reset to its default and the signal mask is cleared.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    posix_spawnattr_setsigmask(&attributes, &none);
  }
  SpawnArrays arrays(argv, env);
  const int spawned =
      posix_spawn(&pid_, arrays.program(), &actions, &attributes, arrays.argv(), arrays.envp());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // On failure pid_ becomes -1, so Running, Signal and the destructor skip it; group_ is set only
  // for a started child.
  if (spawned != 0) pid_ = -1;
  group_ = ownGroup && pid_ > 0;
  return pid_ > 0;
}

bool SiteProcess::Running() { return ChildRunning(pid_, &status_); }

// True once the text appears; false on timeout, or when the process has ended without writing it.
bool SiteProcess::WaitFile(const std::string& file, const std::string& text, int seconds) {
  bool found = false;
  WaitUntil(
      [&] {
        // Asked before the look: after its end, what it wrote last is in the file.
        const bool ended = !Running();
        found = ReadAll(file).find(text) != std::string::npos;
        return found || ended;
      },
      std::chrono::seconds(seconds), std::chrono::milliseconds(20));
  return found;
}

bool SiteProcess::WaitOut(const std::string& text, int seconds) {
  return WaitFile(outFile_, text, seconds);
}

bool SiteProcess::WaitErr(const std::string& text, int seconds) {
  return WaitFile(errFile_, text, seconds);
}

int SiteProcess::Wait(int seconds) { return WaitChild(pid_, &status_, seconds); }

// Nothing is sent to an ended process; the negative pid reaches the whole group only for a child
// started as a group leader.
void SiteProcess::Signal(int signal, bool wholeGroup) {
  if (Running()) kill(group_ && wholeGroup ? -pid_ : pid_, signal);
}

std::string SiteProcess::Out() const { return ReadAll(outFile_); }
std::string SiteProcess::Err() const { return ReadAll(errFile_); }

std::string SiteProcess::Report() const {
  return "---- " + label_ + " stdout\n" + Out() + "---- " + label_ + " stderr\n" + Err();
}

// ---- ProbeSite ----

std::string ProbeSite::ProbeProgram() { return kTools + "/guiprobe"; }
std::string ProbeSite::DumpProgram() { return kTools + "/guidump"; }

// Stops at the first failure and leaves the later members unset. The ports were free when checked:
// a TCP port for the host, a UDP port for broadcasts, and one TCP port and temporary folder per
// name.
ProbeSite::ProbeSite(ProbeProfile profile, std::vector<std::string> names)
    : profile_(profile), names_(std::move(names)) {
  struct stat st {};
  if (stat((kBin + "guihost").c_str(), &st) != 0 || stat(ProbeProgram().c_str(), &st) != 0) {
    Fail("build guihost and guiprobe first");
    return;
  }
  host_port_ = FreePort(SOCK_STREAM);
  host_address_ = "127.0.0.1:" + host_port_;
  broadcast_port_ = FreePort(SOCK_DGRAM);
  for (size_t i = 0; i < names_.size(); ++i) {
    ports_.push_back(FreePort(SOCK_STREAM));
    probe_dirs_.push_back(std::make_unique<TempDir>());
  }
  // The host folder receives kor.secrets, then korkeys writes the key pair beside it; WriteHost
  // later copies both into every probe folder.
  if (!WriteNewSecrets(host_dir_, "kor.secrets")) {
    Fail("no secrets could be generated");
    return;
  }
  // The key file of the default identity, as the build makes it next to guihost.
  const std::string pair = "'" + kTools + "/korkeys' --secrets '" + host_dir_.File("kor.secrets") +
                           "' pair '" + host_dir_.File("kor.keys") +
                           "' guihost display >/dev/null 2>&1";
  if (std::system(pair.c_str()) != 0) Fail("korkeys pair failed");
}

ProbeSite::~ProbeSite() {
  // Probes first: the host's stop would tell them, and nobody listens any more.
  for (auto& probe : probes_) probe->Signal(SIGKILL);
  if (host_ != nullptr) host_->Signal(SIGKILL);
  // Destroying the SiteProcess objects reaps them; the folders are kept only after that, so the
  // logs are complete.
  probes_.clear();
  host_.reset();
  KeepOnFailure();
}

// Acts only when the current test has failed. The host folder is copied to host/ and each probe
// folder to its name under a fresh directory in TMPDIR or /tmp; copy errors are ignored.
void ProbeSite::KeepOnFailure() {
  if (!::testing::Test::HasFailure()) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/guiprobe-site-XXXXXX";
  char* kept = mkdtemp(pattern.data());
  if (kept == nullptr) return;
  std::error_code ec;
  std::filesystem::copy(host_dir_.path(), std::string(kept) + "/host",
                        std::filesystem::copy_options::recursive, ec);
  for (size_t i = 0; i < probe_dirs_.size(); ++i) {
    std::filesystem::copy(probe_dirs_[i]->path(), std::string(kept) + "/" + names_[i],
                          std::filesystem::copy_options::recursive, ec);
  }
  std::fprintf(stderr, "probe site: the folders and logs are kept in %s\n", kept);
}

void ProbeSite::SetHost(const std::string& key, const std::string& value) {
  host_settings_[key] = value;
}

void ProbeSite::WriteHost() {
  written_ = true;
  std::string conf = Replaced(ReadAll(kBin + "kor.conf"), kExamplePort, host_address_);
  conf += "\n# The test site's own settings.\nBroadcastPort=" + broadcast_port_ + "\n";
  // The Minimal profile turns off encryption, CMAC, dynamic cipher and challenge-response in every
  // kor.conf.
  if (profile_ == ProbeProfile::Minimal) {
    conf += "EnableEncryption=0\nEnableCMAC=0\nDynamicCipher=0\nChallengeResponse=0\n";
  }
  std::string classes = ReadAll(kBin + "class.ini");
  std::string networks = ReadAll(kBin + "network.ini");
  networks = Replaced(networks, kExamplePort, host_address_);
  // The example's client record leads nowhere unless a probe is named guiclient.
  std::string clientPort = FreePort(SOCK_STREAM);
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == "guiclient") clientPort = ports_[i];
  }
  networks = Replaced(networks, kExampleClientPort, "127.0.0.1:" + clientPort);
  // A class given by SetClass replaces the default line: SetClass(1, "ZCommServer") for name "h"
  // removes "h=ZCommClient" and appends "h=ZCommServer".
  for (size_t i = 0; i < names_.size(); ++i) {
    const auto cls = classes_.find(i);
    if (cls != classes_.end()) {
      classes = Replaced(classes, names_[i] + "=ZCommClient\n", "");
      classes += names_[i] + "=" + cls->second + "\n";
    }
    // A name with no class line gets ZCommClient; a name with no network record gets a tcp record
    // at its own port.
    if (!HasKey(classes, names_[i])) classes += names_[i] + "=ZCommClient\n";
    if (!HasKey(networks, names_[i])) {
      networks += names_[i] + "=tcp,127.0.0.1:" + ports_[i] + "," + kStamp + "\n";
    }
  }
  classes += extra_classes_;
  networks += extra_networks_;
  const std::string names = ReadAll(kBin + "name.ini");
  std::string hostConf = conf;
  // SetHost values go into the host's kor.conf only, not into the probes' copies.
  for (const auto& [key, value] : host_settings_) hostConf += key + "=" + value + "\n";
  host_dir_.Write("kor.conf", hostConf);
  host_dir_.Write("class.ini", classes);
  host_dir_.Write("network.ini", networks);
  host_dir_.Write("name.ini", names);
  host_dir_.Write("objects.local", ReadAll(kBin + "objects.local"));
  host_dir_.Write("config.ini", ReadAll(kBin + "config.ini"));
  host_dir_.Write("WPXRC.DLL", ReadAll(kBin + "WPXRC.DLL"));
  for (size_t i = 0; i < names_.size(); ++i) {
    const TempDir& dir = *probe_dirs_[i];
    // Each probe's kor.conf differs from the host's only in that the NetworkParam line holding the
    // host address is pointed at the probe's own port, plus its SetConf lines.
    std::string own =
        Replaced(conf, "NetworkParam=" + host_address_, "NetworkParam=127.0.0.1:" + ports_[i]);
    for (const std::string& line : confs_[i]) own += line + "\n";
    dir.Write("kor.conf", own);
    dir.Write("class.ini", classes);
    dir.Write("network.ini", networks);
    dir.Write("name.ini", names);
    // Each probe's objects.local lists just its own name.
    dir.Write("objects.local", names_[i] + "\n");
    dir.Write("kor.secrets", host_dir_.Read("kor.secrets"));
    dir.Write("kor.keys", host_dir_.Read("kor.keys"));
    chmod(dir.File("kor.secrets").c_str(), 0600);
    chmod(dir.File("kor.keys").c_str(), 0600);
  }
}

// Rewrites every file on each call, then waits for the host to report serving at its address.
bool ProbeSite::StartHost(const std::vector<std::string>& extra) {
  if (!ok()) return false;
  WriteHost();
  host_ = std::make_unique<SiteProcess>("guihost", host_dir_.File("guihost.out"),
                                        host_dir_.File("guihost.err"));
  std::vector<std::string> argv = {kBin + "guihost", "--headless", "--dir", host_dir_.path()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!host_->Start(argv, {"KOR_SECRETS=" + host_dir_.File("kor.secrets")})) {
    Fail("guihost did not start");
    return false;
  }
  if (!host_->WaitErr("serving guihost at " + host_address_)) {
    Fail("guihost does not serve at " + host_address_);
    return false;
  }
  return true;
}

// The exit code in WaitChild's terms, or -1 when no host was started.
int ProbeSite::StopHost() {
  if (host_ == nullptr) return -1;
  host_->Signal(SIGTERM);
  return host_->Wait();
}

// run counts every probe and fake-host start, so the log files of repeated runs in one folder
// never collide. at(i) throws for an unknown index. The process is returned even when Start
// failed.
SiteProcess& ProbeSite::StartProbe(size_t i, const std::vector<std::string>& options) {
  const TempDir& dir = *probe_dirs_.at(i);
  const int run = static_cast<int>(probes_.size());
  probes_.push_back(
      std::make_unique<SiteProcess>(names_[i] + " (run " + std::to_string(run) + ")",
                                    dir.File("probe" + std::to_string(run) + ".out"),
                                    dir.File("probe" + std::to_string(run) + ".err")));
  std::vector<std::string> argv = {ProbeProgram(), "--secrets", dir.File("kor.secrets")};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(dir.path());
  if (!probes_.back()->Start(argv)) Fail("guiprobe did not start");
  return *probes_.back();
}

void ProbeSite::SetClass(size_t i, const std::string& className) { classes_[i] = className; }

void ProbeSite::SetConf(size_t i, const std::string& key, const std::string& value) {
  confs_[i].push_back(key + "=" + value);
}

void ProbeSite::AddName(const std::string& name, const std::string& className,
                        const std::string& address) {
  extra_classes_ += name + "=" + className + "\n";
  extra_networks_ += name + "=tcp," + address + "," + kStamp + "\n";
}

void ProbeSite::WriteFolders() {
  if (ok() && !written_) WriteHost();
}

std::string ProbeSite::FakeHostProgram() { return GUI_FAKE_HOST; }

// Null when the site is not ok, the fake host does not start, or it never reports serving the name
// at that probe's address; the script is saved as a file for the run.
SiteProcess* ProbeSite::StartFakeHost(size_t i, const std::string& script) {
  if (!ok()) return nullptr;
  if (!written_) WriteHost();
  const TempDir& dir = *probe_dirs_.at(i);
  const int run = static_cast<int>(probes_.size());
  dir.Write("fake_host" + std::to_string(run) + ".script", script);
  probes_.push_back(
      std::make_unique<SiteProcess>(names_[i] + " (fake host, run " + std::to_string(run) + ")",
                                    dir.File("fake_host" + std::to_string(run) + ".out"),
                                    dir.File("fake_host" + std::to_string(run) + ".err")));
  const std::vector<std::string> argv = {FakeHostProgram(),
                                         "--secrets",
                                         dir.File("kor.secrets"),
                                         "--name",
                                         names_[i],
                                         "--script",
                                         dir.File("fake_host" + std::to_string(run) + ".script"),
                                         dir.path()};
  SiteProcess& process = *probes_.back();
  if (!process.Start(argv)) {
    Fail("fake_host did not start");
    return nullptr;
  }
  if (!process.WaitErr("serving " + names_[i] + " at " + Address(i))) {
    Fail("fake_host does not serve " + names_[i] + " at " + Address(i));
    return nullptr;
  }
  return &process;
}

// Site error first, then the host's output, then each run's output in start order.
std::string ProbeSite::Report() const {
  std::string text = error_.empty() ? "" : "site: " + error_ + "\n";
  if (host_ != nullptr) text += host_->Report();
  for (const auto& probe : probes_) text += probe->Report();
  return text;
}

// guiclient takes index 0 and the hosts follow from index 1 as ZCommServer; the client gets a 1500
// response timeout and no retries.
std::unique_ptr<ProbeSite> MakeClientSite(std::vector<std::string> hosts) {
  hosts.insert(hosts.begin(), "guiclient");
  auto site = std::make_unique<ProbeSite>(ProbeProfile::Example, hosts);
  for (size_t i = 1; i < hosts.size(); ++i) site->SetClass(i, "ZCommServer");
  site->SetConf(0, "ResponseTimeout", "1500");
  site->SetConf(0, "MaxRequestRetries", "0");
  return site;
}

}  // namespace testsupport
