// guihost and guiprobe processes on loopback, each in a folder of its own made from the
// build's example files (kor.conf, class.ini, network.ini, name.ini, objects.local next
// to guihost): free listener ports for every process and a free "BroadcastPort" for the
// site, the host's name files naming every probe (class and network record), one
// generated secrets file and the "kor.keys" `korkeys pair` makes from it. Processes run
// headless with their standard output and error in files of their folders; when the
// test has failed the site keeps every folder and prints where.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testsupport {

// The example's security settings, or the minimal ones: cipher "None" through
// "EnableEncryption" 0, no CMAC, no dynamic cipher, no challenge-response (the default
// identity and its key file stay, or every call is refused).
enum class ProbeProfile { Example, Minimal };
const char* ProbeProfileName(ProbeProfile profile);

// posix_spawn's argument and environment arrays, kept alive here: argv as given; env's
// NAME=value lines, then this process's environment without the names env sets.
class SpawnArrays {
 public:
  SpawnArrays(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  SpawnArrays(const SpawnArrays&) = delete;
  SpawnArrays& operator=(const SpawnArrays&) = delete;
  const char* program() const { return args_[0].c_str(); }
  char* const* argv() { return argp_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> variables_;
  std::vector<char*> argp_;
  std::vector<char*> envp_;
};

// Whether child pid still runs; once it has ended it is reaped and *status (-1 until
// then) keeps what waitpid said.
bool ChildRunning(pid_t pid, int* status);
// Waits up to 'seconds' for child pid to end: its exit code, 128 + the signal, or -1 when
// the limit passed.
int WaitChild(pid_t pid, int* status, int seconds);

// A program run with its standard output and error in files.
class SiteProcess {
 public:
  SiteProcess(std::string label, std::string outFile, std::string errFile)
      : label_(std::move(label)), outFile_(std::move(outFile)), errFile_(std::move(errFile)) {}
  ~SiteProcess();
  SiteProcess(const SiteProcess&) = delete;
  SiteProcess& operator=(const SiteProcess&) = delete;

  // ownGroup: the process leads a process group of its own, which Signal(..., true)
  // reaches whole, as a terminal's Ctrl-C reaches a command and all it started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             bool ownGroup = false);
  // Waits until the standard output (or error) holds text: true; false when the process
  // ended without it or the limit passed.
  bool WaitOut(const std::string& text, int seconds = 120);
  bool WaitErr(const std::string& text, int seconds = 120);
  // Waits for the end: the exit code, 128 + the signal, or -1 when the limit passed.
  int Wait(int seconds = 120);
  void Signal(int signal, bool wholeGroup = false);
  bool Running();
  std::string Out() const;
  std::string Err() const;
  const std::string& label() const { return label_; }
  // Both outputs, labelled, for failure messages.
  std::string Report() const;

 private:
  bool WaitFile(const std::string& file, const std::string& text, int seconds);
  std::string label_;
  std::string outFile_;
  std::string errFile_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool group_ = false;
};

class ProbeSite {
 public:
  // names: the probes' object names, each a folder of its own.
  ProbeSite(ProbeProfile profile, std::vector<std::string> names);
  ~ProbeSite();
  ProbeSite(const ProbeSite&) = delete;
  ProbeSite& operator=(const ProbeSite&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // key=value lines appended to the host's kor.conf (before StartHost).
  void SetHost(const std::string& key, const std::string& value);

  // guihost --headless --dir HOSTDIR with the extra options; waits for its "serving"
  // line. False (error() says why) when it does not come.
  bool StartHost(const std::vector<std::string>& extra = {});
  SiteProcess& host() { return *host_; }
  // SIGTERM and the exit code (-1: it did not end).
  int StopHost();

  // guiprobe for probe i with the options; the folder and --secrets are added.
  SiteProcess& StartProbe(size_t i, const std::vector<std::string>& options);

  // The class name i has in every folder's class.ini (before the folders are written;
  // default ZCommClient). A name of class ZCommServer is served by StartFakeHost.
  void SetClass(size_t i, const std::string& className);
  // key=value lines appended to name i's kor.conf (before the folders are written).
  void SetConf(size_t i, const std::string& key, const std::string& value);
  // A name of no folder in every folder's name files: its class and "tcp,ADDRESS".
  void AddName(const std::string& name, const std::string& className, const std::string& address);
  // Writes every folder unless written already (StartHost writes them again).
  void WriteFolders();
  // fake_host serving name i from its folder with the script's answers; waits for its
  // "serving" line. Null (error() says why) when it does not come.
  SiteProcess* StartFakeHost(size_t i, const std::string& script);
  // Name i's address ("127.0.0.1:PORT").
  std::string Address(size_t i) const { return "127.0.0.1:" + ports_.at(i); }
  static std::string FakeHostProgram();
  SiteProcess& probe(size_t i) { return *probes_.at(i); }

  std::string HostDir() const { return host_dir_.path(); }
  std::string ProbeDir(size_t i) const { return probe_dirs_.at(i)->path(); }
  const std::string& Name(size_t i) const { return names_.at(i); }
  const std::string& HostAddress() const { return host_address_; }

  // Every process's outputs, for failure messages.
  std::string Report() const;

  static std::string ProbeProgram();
  static std::string DumpProgram();

 private:
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }
  void WriteHost();
  void KeepOnFailure();

  ProbeProfile profile_;
  std::vector<std::string> names_;
  std::vector<std::string> ports_;
  std::string host_port_;
  std::string host_address_;
  std::string broadcast_port_;
  std::map<std::string, std::string> host_settings_;
  std::map<size_t, std::string> classes_;
  std::map<size_t, std::vector<std::string>> confs_;
  std::string extra_classes_;
  std::string extra_networks_;
  bool written_ = false;
  TempDir host_dir_;
  std::vector<std::unique_ptr<TempDir>> probe_dirs_;
  std::unique_ptr<SiteProcess> host_;
  std::vector<std::unique_ptr<SiteProcess>> probes_;
  std::string error_;
};

// A site for a client in the test's own process: name 0 is "guiclient", the others fake
// hosts of class ZCommServer; a silent host costs the client's short response time-out,
// without retries.
std::unique_ptr<ProbeSite> MakeClientSite(std::vector<std::string> hosts);

}  // namespace testsupport
