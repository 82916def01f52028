// One guihost and K guiclient processes on loopback, each in a folder of its own and in
// control mode (--script -: a command a line on standard input, one "ok N ..." or
// "error N: ..." answer a line on standard output), for the end-to-end rows.
//
// The folders come from a ProbeSite: the build's example files, free listener ports per
// process and a free "BroadcastPort" per site (rows run in parallel), the test's
// kor.secrets and the kor.keys derived from it, the example's time-outs. Client i is the
// object "client<i+1>" with guiclient's own resource file and config.ini; the host's name
// files know every client. When the test has failed, the folders (logs, answers, captures)
// are kept and their place is printed.
//
//   testsupport::E2eSite site(1);
//   ASSERT_TRUE(site.StartHost()) << site.Report();
//   ASSERT_TRUE(site.StartClient(0)) << site.Report();
//   site.client(0).Ok("host guihost 60000");
//   site.client(0).Ok("await running 60000");
//   site.Step();
//   site.ExpectEqual("after the start");
//
// Nothing here sleeps to decide an outcome: commands wait for their answers, WaitFor
// polls an observable state; the limits (minutes) only keep a broken program from hanging
// the suite.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/probe_site.h"

namespace testsupport {

// A program in control mode: a pipe to its standard input, its answers read through a
// pipe (and written, with the commands, to LABEL.answers in its folder), its standard
// error in LABEL.err there.
class ControlProcess {
 public:
  ControlProcess(std::string label, std::string dir);
  ~ControlProcess();
  ControlProcess(const ControlProcess&) = delete;
  ControlProcess& operator=(const ControlProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env);

  // Sends one command line and waits for its answer line ("ok N[ TEXT]" or "error N: WHY",
  // N checked; late answers to lines whose wait ran out are passed over). "" when the
  // program ended, its input is closed, it is stopped or the limit passed (why() says
  // which).
  std::string Command(const std::string& line, int seconds = 300);
  // Command that must answer ok: its TEXT ("" for a bare "ok N"); anything else is a
  // failure of the test that names the command, the answer and the log's end.
  std::string Ok(const std::string& line, int seconds = 300);
  const std::string& why() const { return why_; }
  // A command whose answer comes late (a client's `host`, which answers once its session
  // start returned): Send writes the line and gives its number (0 when it could not be
  // sent); Answer(number) then waits for that answer as Command does. Nothing else may be
  // sent to the program in between: its next line would wait behind this one anyway.
  int Send(const std::string& line);
  std::string Answer(int number, int seconds = 300);

  // Started, not ended, not stopped, input open: it can answer.
  bool Answering();
  bool Running();
  void Kill();  // SIGKILL, and reaped
  void Stop();  // SIGSTOP: Answering() is false until Cont()
  void Cont();  // SIGCONT
  bool stopped() const { return stopped_; }
  // Ends its input: the program ends as at a script's end.
  void CloseInput();
  // Waits for the end: the exit code, 128 + the signal, or -1 when the limit passed.
  int Wait(int seconds = 120);

  const std::string& label() const { return label_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  // The log so far (standard error) and its last lines.
  std::string Err() const;
  std::string ErrTail(size_t lines = 40) const;
  // Lines of the log that contain text.
  size_t ErrCount(const std::string& text) const;

 private:
  // Writes the line (its line ends cut, in *command) and records it with note: its
  // number, or 0 and why_.
  int Write(const std::string& line, const std::string& note, std::string* command);
  // Waits for the answer to line number (0: none, why_ kept); command names the line in a
  // failure.
  std::string Await(int number, int seconds, const std::string& command);
  bool ReadLine(std::string* line, int seconds);
  void Record(const std::string& text);

  std::string label_;
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  int lines_ = 0;  // lines sent so far: the next command's number is lines_ + 1
  bool stopped_ = false;
  std::string why_;
};

// The key=value words of a `stats` answer ("status=running sessions=1 ...").
std::map<std::string, std::string> ParseStats(const std::string& text);
// A comma-separated list of a host's `stats` ("" gives none).
std::vector<std::string> SplitNames(const std::string& list);

// guihost's program run in steps of 'wait 10': screen 0 for 2 s, the centre of button 34
// clicked, 100 ms, button 33 of screen 1 clicked, 100 ms (the run ends on screen 2).
std::vector<std::string> ProgramRunSteps();

class E2eSite {
 public:
  explicit E2eSite(size_t clients, ProbeProfile profile = ProbeProfile::Example);
  // With fake hosts besides: names after the clients' (of class ZCommServer in every
  // folder), each served by fake_host with a script (StartFakeHost).
  E2eSite(size_t clients, const std::vector<std::string>& fakeHosts,
          ProbeProfile profile = ProbeProfile::Example);
  ~E2eSite();
  E2eSite(const E2eSite&) = delete;
  E2eSite& operator=(const E2eSite&) = delete;

  bool ok() const { return site_.ok(); }

  // Before the first start (the folders are written once). A shorter "ResponseTimeout" on one side
  // only (never below 2000 ms); other kor.conf lines; an AddressSanitizer quarantine of
  // mb MiB in every child's environment (rows with many processes).
  void SetHostResponseTimeout(int ms);
  void SetClientResponseTimeout(size_t i, int ms);
  void SetHostConf(const std::string& key, const std::string& value);
  void SetClientConf(size_t i, const std::string& key, const std::string& value);
  void SetQuarantine(int mb);
  // Processes started from now on open their window (FLTK, on this process's DISPLAY)
  // instead of running --headless.
  void SetWindowed(bool windowed) { windowed_ = windowed; }
  // Hosts started from now on run this program of the build's bin/ folder instead of
  // guihost (a test host with another project; same options, same object name).
  void SetHostProgram(const std::string& name) { hostProgram_ = name; }

  // guihost --headless --dir HOSTDIR --script - (and extra); waits for its "serving"
  // line. Started again (a running one is killed first), it keeps its folder and port;
  // the runs' logs are LABEL.err, LABEL-1.err, ...
  bool StartHost(const std::vector<std::string>& extra = {});
  // guiclient --headless --dir CLIENTDIR --script - (and extra) for client i; started
  // again as the host is. host() and client(i) exist once started.
  bool StartClient(size_t i, const std::vector<std::string>& extra = {});
  ControlProcess& host() { return *host_; }
  // fake_host serving fake host k (in the order given) with the script's answers and
  // session (tests/support/fake_host/fake_host_script.h); the one serving that name
  // before is ended first. Waits for its "serving" line; null and a failure without it.
  SiteProcess* StartFakeHost(size_t k, const std::string& script);
  // Ends fake host k's process (SIGTERM): its exit code, or -1.
  int StopFakeHost(size_t k);
  std::string FakeHostName(size_t k) const { return site_.Name(clients_.size() + k); }
  ControlProcess& client(size_t i) { return *clients_.at(i); }
  size_t clients() const { return clients_.size(); }
  // Client i's object name ("client1" ...) and folder.
  std::string ClientName(size_t i) const { return site_.Name(i); }
  std::string ClientDir(size_t i) const { return site_.ProbeDir(i); }
  std::string HostDir() const { return site_.HostDir(); }
  // Listener addresses ("127.0.0.1:PORT").
  std::string HostAddress() const { return site_.HostAddress(); }
  std::string ClientAddress(size_t i) const { return site_.Address(i); }
  // The folders' site (name i is client i), for what the rows above do not cover; its
  // settings go before the first start.
  ProbeSite& probe_site() { return site_; }

  // Client i chooses guihost ("host guihost", then "await running") and the site is
  // settled.
  void Connect(size_t i);
  // Settles the answering clients, the host, the clients again: a client's input has
  // reached the host's engine and the host's cycle every client.
  void Step(int settleMs = 60000);
  // The panel's hash ("" and a failure when it does not answer).
  static std::string FrameHash(ControlProcess& process);
  // The host's hash against each client's (all answering clients, or those listed); on a
  // mismatch both write captures "mismatchK-LABEL" and the test fails, naming them.
  // hostHash: the host's hash, for rows that compare it further (a hash costs tens of
  // milliseconds in the sanitizer build).
  bool ExpectEqual(const std::string& what, std::string* hostHash = nullptr);
  bool ExpectEqual(const std::string& what, const std::vector<size_t>& clients,
                   std::string* hostHash = nullptr);
  // Polls the predicate every 50 ms until it holds: true; false and a failure naming
  // what it waited for after 'seconds'.
  static bool WaitFor(const std::function<bool()>& predicate, const std::string& what,
                      int seconds = 180);

  // Errors of the site and the logs' ends, for failure messages.
  std::string Report() const;

 private:
  std::vector<std::string> Environment(const std::string& secrets) const;
  void Prepare();

  ProbeSite site_;
  bool prepared_ = false;
  int quarantineMb_ = 0;
  bool windowed_ = false;
  std::string hostProgram_ = "guihost";
  int mismatches_ = 0;
  int hostRuns_ = 0;
  std::vector<int> clientRuns_;
  std::unique_ptr<ControlProcess> host_;
  std::vector<std::unique_ptr<ControlProcess>> clients_;
  std::vector<std::unique_ptr<ControlProcess>> ended_;  // earlier runs, for the report
  std::vector<SiteProcess*> fakeHosts_;                 // the current run of each (owned by site_)
};

}  // namespace testsupport
