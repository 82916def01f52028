/*
 * Runs the GUI host and client programs as child processes, driven over pipes in control mode, for
 * end-to-end tests. ControlProcess spawns one program and speaks a numbered command protocol with
 * it: each line written gets a sequence number, and Await reads standard output until the answer
 * "ok N" or "error N" for that number. Both directions are logged to a per-process answers file,
 * and standard error goes to a .err file. E2eSite builds the site's folders through site_, starts
 * the host, the clients and scripted fake hosts, steps them together with settle commands, and
 * compares their frame hashes, capturing both pictures on a mismatch. Processes replaced by a
 * restart are kept in ended_, so Report can still show their logs.
 */
#include "tests/support/e2e_site.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/support/program_run.h"
#include "tests/support/wait_until.h"

namespace testsupport {

namespace {

// Taken from the build's GUI_BIN_DIR definition.
const std::string kBin = GUI_BIN_DIR;
// Lowest response timeout the two timeout setters accept without recording a failure.
constexpr int kMinResponseTimeoutMs = 2000;

// A file that cannot be read gives an empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opens the file, appends and closes it on each call, so records accumulate across calls and
// across restarts that share a label.
void Append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// A child writing answers into a pipe we closed must not take the test with it; the
// children get the default back (posix_spawn's SETSIGDEF).
void IgnoreBrokenPipes() {
  // SIGPIPE is set to be ignored once for this whole process.
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// "ok 12 TEXT" / "error 12: WHY": the number, or -1.
long AnswerNumber(const std::string& line) {
  size_t at = 0;
  if (line.rfind("ok ", 0) == 0) {
    at = 3;
  } else if (line.rfind("error ", 0) == 0) {
    at = 6;
  } else {
    return -1;
  }
  const size_t end = line.find_first_not_of("0123456789", at);
  if (end == at) return -1;
  return std::strtol(line.substr(at, end - at).c_str(), nullptr, 10);
}

}  // namespace

// ---- ControlProcess ----

ControlProcess::ControlProcess(std::string label, std::string dir)
    : label_(std::move(label)), dir_(std::move(dir)) {}

// Resumes a stopped child, kills and reaps one that is still running, then closes whichever pipe
// ends are open.
ControlProcess::~ControlProcess() {
  if (stopped_) Cont();
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

// Builds two close-on-exec pipes and maps the child's ends onto its standard input and output.
// Standard error goes to the label's .err file, truncated at each start, and the child runs in
// dir_.
bool ControlProcess::Start(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
  IgnoreBrokenPipes();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  // If the second pipe fails, the first is closed so no descriptor leaks.
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  const std::string errFile = dir_ + label_ + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's copies only: no other child inherits our
  // ends, so closing the input really ends it.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // The child gets SIGPIPE's default action back, even though this process ignores it.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  SpawnArrays arrays(argv, env);
  const int spawned =
      posix_spawn(&pid_, arrays.program(), &actions, &attributes, arrays.argv(), arrays.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent closes the child's ends whether or not the spawn worked. Otherwise the read end
  // would never see end of file after the child exits.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // On failure in_ and out_ stay open until the destructor closes them.
  if (spawned != 0) {
    pid_ = -1;
    why_ = label_ + " did not start: " + std::strerror(spawned);
    return false;
  }
  std::string line;
  for (const std::string& arg : argv) line += arg + " ";
  Record("# " + line + "\n");
  return true;
}

void ControlProcess::Record(const std::string& text) { Append(dir_ + label_ + ".answers", text); }

bool ControlProcess::Running() { return ChildRunning(pid_, &status_); }

// True only when the input is open, the child is not stopped, and it is still running. Step and
// ExpectEqual use this to skip a process.
bool ControlProcess::Answering() { return in_ >= 0 && !stopped_ && Running(); }

// Hands out buffered lines first. Otherwise it polls in slices of at most one second until the
// deadline, appending whatever read returns. Bytes after a newline stay in buffer_ for the next
// call.
bool ControlProcess::ReadLine(std::string* line, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      why_ = label_ + " gave no answer within " + std::to_string(seconds) + " s";
      return false;
    }
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
    if (ready < 0 && errno != EINTR) {
      why_ = label_ + ": poll failed";
      return false;
    }
    // A poll that timed out or was interrupted loops back and checks the deadline again.
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      // Every writer is gone: the program ended (or closed its output).
      why_ = label_ + " ended before answering";
      return false;
    } else if (errno != EINTR && errno != EAGAIN) {
      why_ = label_ + ": read failed";
      return false;
    }
  }
}

// Write answers 0 on any failure, and Await then returns an empty text at once.
std::string ControlProcess::Command(const std::string& line, int seconds) {
  std::string command;
  const int number = Write(line, "", &command);
  return Await(number, seconds, command);
}

// Example: after the 7th line, "ok 7" gives "" and "ok 7 abc" gives "abc"; the 4 covers "ok " plus
// the space after the number. Any other answer, including the empty text a timeout gives, adds a
// test failure with the log's last lines and returns an empty text.
std::string ControlProcess::Ok(const std::string& line, int seconds) {
  const std::string answer = Command(line, seconds);
  const std::string number = std::to_string(lines_);
  if (answer == "ok " + number) return "";
  if (answer.rfind("ok " + number + " ", 0) == 0) return answer.substr(4 + number.size());
  std::string command = line;
  while (!command.empty() && command.back() == '\n') command.pop_back();
  ADD_FAILURE() << label_ << ": '" << command << "' answered '" << answer << "'"
                << (why_.empty() ? "" : " (" + why_ + ")") << "\n---- " << label_
                << " log, last lines\n"
                << ErrTail();
  return "";
}

// Writes without waiting for the answer. The number it returns is passed to Answer later.
int ControlProcess::Send(const std::string& line) {
  std::string command;
  return Write(line, " (answer awaited later)", &command);
}

std::string ControlProcess::Answer(int number, int seconds) { return Await(number, seconds, ""); }

// Strips trailing newlines and carriage returns so the command is sent as a single line. The
// number only advances once the whole line is written, so a failed write leaves lines_ unchanged
// and answers 0.
int ControlProcess::Write(const std::string& line, const std::string& note, std::string* command) {
  *command = line;
  while (!command->empty() && (command->back() == '\n' || command->back() == '\r')) {
    command->pop_back();
  }
  why_.clear();
  if (pid_ <= 0 || in_ < 0) {
    why_ = label_ + " has no open input";
    return 0;
  }
  if (stopped_) {
    why_ = label_ + " is stopped";
    return 0;
  }
  const std::string text = *command + "\n";
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = write(in_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    // Because SIGPIPE is ignored, writing to a child that closed its input fails here instead of
    // ending the test process.
    if (n <= 0) {
      why_ = label_ + " no longer reads its input";
      return 0;
    }
    sent += static_cast<size_t>(n);
  }
  const int number = ++lines_;
  Record("> " + std::to_string(number) + " " + *command + note + "\n");
  return number;
}

// Reads lines until it finds the one numbered number, recording each line. A line with a higher
// number or none adds a failure, but reading goes on.
std::string ControlProcess::Await(int number, int seconds, const std::string& command) {
  if (number <= 0) return "";
  why_.clear();
  std::string answer;
  while (ReadLine(&answer, seconds)) {
    Record(answer + "\n");
    const long answered = AnswerNumber(answer);
    if (answered == number) return answer;
    // A late answer to a line whose wait ran out.
    if (answered > 0 && answered < number) continue;
    // Control mode prints nothing but answers: anything else is a fault of its own.
    ADD_FAILURE() << label_ << " printed '" << answer << "' before its answer to line " << number
                  << (command.empty() ? "" : " (" + command + ")")
                  << ": in control mode standard output carries answers only";
  }
  // why_ now holds the reason ReadLine gave up.
  Record("# " + why_ + "\n");
  return "";
}

void ControlProcess::Kill() {
  // Reaped at once: the rows that kill a process go on as if it were gone.
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  // A killed child can no longer be stopped, so Write and Answering stop treating it as stopped.
  stopped_ = false;
}

// Marks the child stopped only when it was running, so Write refuses lines until Cont is called.
void ControlProcess::Stop() {
  if (Running()) {
    kill(pid_, SIGSTOP);
    stopped_ = true;
  }
}

void ControlProcess::Cont() {
  if (pid_ > 0) kill(pid_, SIGCONT);
  stopped_ = false;
}

// Closing the only write end gives the child end of file on its input.
void ControlProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  Record("# input closed\n");
}

int ControlProcess::Wait(int seconds) { return WaitChild(pid_, &status_, seconds); }

std::string ControlProcess::Err() const { return ReadAll(dir_ + label_ + ".err"); }

std::string ControlProcess::ErrTail(size_t lines) const {
  const std::string text = Err();
  size_t at = text.size();
  // Back over the final newline, then over 'lines' more.
  if (at > 0 && text[at - 1] == '\n') --at;
  for (size_t n = 0; n < lines && at > 0; ++n) {
    const size_t before = text.rfind('\n', at - 1);
    at = before == std::string::npos ? 0 : before;
  }
  return text.substr(at == 0 ? 0 : at + 1);
}

// Counts the lines of the .err file that contain text anywhere.
size_t ControlProcess::ErrCount(const std::string& text) const {
  std::istringstream in(Err());
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

// ---- helpers ----

std::map<std::string, std::string> ParseStats(const std::string& text) {
  // Keeps only words of the form key=value, split at the first '=', and a later duplicate key
  // overwrites an earlier one. Example: "a=1 b c=x=y" gives a→1 and c→x=y.
  std::map<std::string, std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) words[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return words;
}

// Empty names from doubled or trailing commas are dropped.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  std::istringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// 200 waits, the click from ProjectClickLine(0, 34), ten waits, the click from ProjectClickLine(1,
// 33), and ten more waits, for 222 steps in all. Only the first line of each click text is kept.
std::vector<std::string> ProgramRunSteps() {
  std::vector<std::string> steps(200, "wait 10");
  std::string click = ProjectClickLine(0, 34);
  steps.push_back(click.substr(0, click.find('\n')));
  steps.insert(steps.end(), 10, "wait 10");
  click = ProjectClickLine(1, 33);
  steps.push_back(click.substr(0, click.find('\n')));
  steps.insert(steps.end(), 10, "wait 10");
  return steps;
}

// ---- E2eSite ----

namespace {

// Names client1 up to clientN, counting from one.
std::vector<std::string> ClientNames(size_t clients) {
  std::vector<std::string> names;
  for (size_t i = 0; i < clients; ++i) names.push_back("client" + std::to_string(i + 1));
  return names;
}

}  // namespace

// Records a failure when the client binary is missing or the site failed, but construction still
// completes.
E2eSite::E2eSite(size_t clients, ProbeProfile profile)
    : site_(profile, ClientNames(clients)), clientRuns_(clients, 0) {
  clients_.resize(clients);
  struct stat st {};
  if (stat((kBin + "/client/guiclient").c_str(), &st) != 0) {
    ADD_FAILURE() << "build guiclient first: no " << kBin << "/client/guiclient";
  }
  if (!site_.ok()) ADD_FAILURE() << site_.error();
}

namespace {

std::vector<std::string> Concatenated(std::vector<std::string> first,
                                      const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

// Fake hosts follow the clients in the site's name list, so fake host k is site index clients + k,
// with class ZCommServer.
E2eSite::E2eSite(size_t clients, const std::vector<std::string>& fakeHosts, ProbeProfile profile)
    : site_(profile, Concatenated(ClientNames(clients), fakeHosts)),
      clientRuns_(clients, 0),
      fakeHosts_(fakeHosts.size(), nullptr) {
  clients_.resize(clients);
  for (size_t k = 0; k < fakeHosts.size(); ++k) site_.SetClass(clients + k, "ZCommServer");
  if (!site_.ok()) ADD_FAILURE() << site_.error();
}

// Replaces any running fake host k. If starting fails, a null process is stored for it.
SiteProcess* E2eSite::StartFakeHost(size_t k, const std::string& script) {
  if (!site_.ok()) return nullptr;
  Prepare();
  StopFakeHost(k);
  SiteProcess* process = site_.StartFakeHost(clients_.size() + k, script);
  if (process == nullptr) ADD_FAILURE() << site_.error();
  fakeHosts_.at(k) = process;
  return process;
}

// Returns -1 when no fake host k runs. Otherwise it sends SIGTERM and returns what Wait gives.
int E2eSite::StopFakeHost(size_t k) {
  SiteProcess* process = fakeHosts_.at(k);
  if (process == nullptr) return -1;
  fakeHosts_[k] = nullptr;
  process->Signal(SIGTERM);
  return process->Wait();
}

E2eSite::~E2eSite() {
  // Every process ends before the folders are kept (or removed): the logs are whole.
  for (auto& client : clients_) client.reset();
  host_.reset();
  ended_.clear();
}

// A timeout below the floor records a failure but is still set.
void E2eSite::SetHostResponseTimeout(int ms) {
  EXPECT_GE(ms, kMinResponseTimeoutMs) << "a call needs the time the example gives it";
  SetHostConf("ResponseTimeout", std::to_string(ms));
}

void E2eSite::SetClientResponseTimeout(size_t i, int ms) {
  EXPECT_GE(ms, kMinResponseTimeoutMs) << "a call needs the time the example gives it";
  SetClientConf(i, "ResponseTimeout", std::to_string(ms));
}

// Settings reach the folders only before Prepare writes them, which happens once at the first
// start.
void E2eSite::SetHostConf(const std::string& key, const std::string& value) {
  EXPECT_FALSE(prepared_) << "host settings go before the first start";
  site_.SetHost(key, value);
}

void E2eSite::SetClientConf(size_t i, const std::string& key, const std::string& value) {
  EXPECT_FALSE(prepared_) << "client settings go before the first start";
  site_.SetConf(i, key, value);
}

void E2eSite::SetQuarantine(int mb) { quarantineMb_ = mb; }

// Runs only once, when the first process of any kind starts.
void E2eSite::Prepare() {
  if (prepared_) return;
  prepared_ = true;
  site_.WriteFolders();
  // guiclient's own resource file (the connection menu) and screen settings.
  const std::string resources = ReadAll(kBin + "/client/WPXRC.DLL");
  const std::string config = ReadAll(kBin + "/client/config.ini");
  for (size_t i = 0; i < clients_.size(); ++i) {
    std::ofstream(ClientDir(i) + "WPXRC.DLL", std::ios::binary) << resources;
    std::ofstream(ClientDir(i) + "config.ini", std::ios::binary) << config;
  }
}

// Appends the quarantine size to any ASAN_OPTIONS this process has, separated by a colon. A size
// of zero or less leaves AddressSanitizer options out.
std::vector<std::string> E2eSite::Environment(const std::string& secrets) const {
  std::vector<std::string> env = {"KOR_SECRETS=" + secrets};
  if (quarantineMb_ > 0) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr ? asan : "";
    if (!options.empty()) options += ":";
    options += "quarantine_size_mb=" + std::to_string(quarantineMb_);
    env.push_back("ASAN_OPTIONS=" + options);
  }
  return env;
}

// A running host is killed, reaped and kept in ended_, so its log stays available to Report. Each
// restart gets a numbered label: guihost, then guihost-1, and so on.
bool E2eSite::StartHost(const std::vector<std::string>& extra) {
  if (!site_.ok()) return false;
  Prepare();
  if (host_ != nullptr) {
    host_->Kill();
    host_->Wait();
    ended_.push_back(std::move(host_));
  }
  const std::string label = "guihost" + (hostRuns_ == 0 ? "" : "-" + std::to_string(hostRuns_));
  ++hostRuns_;
  host_ = std::make_unique<ControlProcess>(label, HostDir());
  std::vector<std::string> argv = {
      kBin + "/" + hostProgram_, "--headless", "--dir", HostDir(), "--script", "-"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // Index 1 is "--headless", so removing it runs the host windowed.
  if (windowed_) argv.erase(argv.begin() + 1);  // no --headless
  if (!host_->Start(argv, Environment(HostDir() + "kor.secrets"))) {
    ADD_FAILURE() << host_->why();
    return false;
  }
  // Until it serves, or says it will not (a guihost without its server runs on).
  const std::string serving = "serving guihost at " + site_.HostAddress();
  bool refused = false;
  // The wait ends on the serving line, on the refusal line, or when the host exits.
  const bool ended = WaitFor(
      [&] {
        const std::string err = host_->Err();
        refused = err.find("remote GUI server not started") != std::string::npos;
        return err.find(serving) != std::string::npos || refused || !host_->Running();
      },
      "guihost's line '" + serving + "'");
  if (refused) ADD_FAILURE() << "guihost did not serve at " << site_.HostAddress();
  // True only if the serving line appeared and the host is still running.
  return ended && !refused && host_->Running();
}

// Restarts client i the same way StartHost restarts the host, but does not wait for any output.
bool E2eSite::StartClient(size_t i, const std::vector<std::string>& extra) {
  if (!site_.ok()) return false;
  Prepare();
  auto& slot = clients_.at(i);
  if (slot != nullptr) {
    slot->Kill();
    slot->Wait();
    ended_.push_back(std::move(slot));
  }
  const std::string label =
      "guiclient" + (clientRuns_[i] == 0 ? "" : "-" + std::to_string(clientRuns_[i]));
  ++clientRuns_[i];
  slot = std::make_unique<ControlProcess>(label, ClientDir(i));
  std::vector<std::string> argv = {
      kBin + "/client/guiclient", "--headless", "--dir", ClientDir(i), "--script", "-"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (windowed_) argv.erase(argv.begin() + 1);  // no --headless
  if (!slot->Start(argv, Environment(ClientDir(i) + "kor.secrets"))) {
    ADD_FAILURE() << slot->why();
    return false;
  }
  return true;
}

// Both commands allow 120 seconds for an answer, then all processes are stepped once.
void E2eSite::Connect(size_t i) {
  ControlProcess& process = client(i);
  process.Ok("host guihost 60000", 120);
  process.Ok("await running 60000", 120);
  Step();
}

// Settles the clients, then the host, then the clients again, so the clients also settle after the
// host has. The answer limit is the settle time in whole seconds plus 120: for example, 2500 ms
// gives 122 s.
void E2eSite::Step(int settleMs) {
  const std::string settle = "settle " + std::to_string(settleMs);
  const int limit = settleMs / 1000 + 120;
  for (auto& client : clients_) {
    if (client != nullptr && client->Answering()) client->Ok(settle, limit);
  }
  if (host_ != nullptr && host_->Answering()) host_->Ok(settle, limit);
  for (auto& client : clients_) {
    if (client != nullptr && client->Answering()) client->Ok(settle, limit);
  }
}

// A frame hash is expected to be 16 characters long.
std::string E2eSite::FrameHash(ControlProcess& process) {
  const std::string hash = process.Ok("frame-hash");
  EXPECT_EQ(hash.size(), 16u) << process.label() << "'s frame-hash: '" << hash << "'";
  return hash;
}

// Compares only the clients that are answering right now.
bool E2eSite::ExpectEqual(const std::string& what, std::string* hostHash) {
  std::vector<size_t> answering;
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i] != nullptr && clients_[i]->Answering()) answering.push_back(i);
  }
  return ExpectEqual(what, answering, hostHash);
}

// The host's hash is read once. Each listed client must match it, and an empty hash never counts
// as a match.
bool E2eSite::ExpectEqual(const std::string& what, const std::vector<size_t>& clients,
                          std::string* hostHash) {
  if (host_ == nullptr) {
    ADD_FAILURE() << what << ": no host";
    return false;
  }
  const std::string expected = FrameHash(*host_);
  if (hostHash != nullptr) *hostHash = expected;
  bool equal = !expected.empty();
  for (size_t i : clients) {
    ControlProcess& client = *clients_.at(i);
    const std::string hash = FrameHash(client);
    if (hash == expected && !hash.empty()) continue;
    equal = false;
    // Both pictures, in the folders the failed test keeps.
    const std::string name = "mismatch" + std::to_string(++mismatches_);
    const std::string hostBmp = host_->Ok("capture " + name + "-host");
    const std::string clientBmp = client.Ok("capture " + name + "-" + ClientName(i));
    ADD_FAILURE() << what << ": " << ClientName(i) << "'s frame " << hash << ", the host's "
                  << expected << " (captures, kept with the site's folders)\n  host: " << hostBmp
                  << "\n  " << ClientName(i) << ": " << clientBmp;
  }
  return equal;
}

// Polls the predicate every 50 ms until it holds or the time runs out.
bool E2eSite::WaitFor(const std::function<bool()>& predicate, const std::string& what,
                      int seconds) {
  if (WaitUntil(predicate, std::chrono::seconds(seconds), std::chrono::milliseconds(50))) {
    return true;
  }
  ADD_FAILURE() << "waited " << seconds << " s for " << what;
  return false;
}

// Lists ended processes first, then the host, then the clients. The site's own report is added
// only when fake hosts exist.
std::string E2eSite::Report() const {
  std::string text = site_.ok() ? "" : "site: " + site_.error() + "\n";
  auto add = [&](const ControlProcess* process) {
    if (process == nullptr) return;
    text += "---- " + process->label() + " in " + process->dir() + " (" + process->why() +
            "), log's end\n" + process->ErrTail();
  };
  for (const auto& process : ended_) add(process.get());
  add(host_.get());
  for (const auto& client : clients_) add(client.get());
  if (!fakeHosts_.empty()) text += site_.Report();
  return text;
}

}  // namespace testsupport
