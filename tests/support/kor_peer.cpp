/*
 * Runs the korpeer tool as a separate process for network tests. PeerSite makes shared secrets and
 * a key file and writes server and caller config directories. It then starts a server, learns its
 * address from the server's output, runs calls against it and stops it. ReplyForger sends fixed
 * reply datagrams from a bound address to a relay port on a background thread. TamperingRelay
 * forwards loopback connections to a target and passes each length-framed request through a
 * callback. The last two functions give matching argument and expected output lines for each wire
 * type.
 */
#include "tests/support/kor_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/transport/udp/turn.h"
#include "kor/src/util/kor_serializer.h"
#include "tests/support/secrets_fixture.h"

namespace testsupport {

namespace {

// Generous: sanitizer builds start a runtime slowly.
constexpr int kStartWaitMs = 30000;
// Object name used in class.ini, objects.local and the caller's network.ini.
constexpr char kObject[] = "peer.test";

// GUI_TOOLS_DIR must be defined by the build; korpeer and korkeys are found there.
std::string Tools() { return GUI_TOOLS_DIR; }

// Runs a shell command; its exit code, standard output and error in out.
int Shell(const std::string& command, std::string* out) {
  // Standard error joins the same pipe, so out holds both streams as they arrive.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) *out += buffer;
  const int status = pclose(pipe);
  // A command that did not exit normally gives -1, as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single-quotes for the shell; each embedded quote becomes '\'' (close, escaped quote, reopen), so
// it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string PeerSite::PeerProgram() { return Tools() + "/korpeer"; }

PeerSite::PeerSite() {
  // A peer that is gone must show as a failed write, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  // Every later step needs the secrets file; on failure error_ is set and both settings maps stay
  // empty.
  if (!WriteNewSecrets(shared_, "kor.secrets")) {
    error_ = "no secrets";
    return;
  }
  // The secrets path reaches korkeys through each command's environment.
  const std::string env = "KOR_SECRETS=" + Quote(shared_.File("kor.secrets")) + " ";
  const std::string keys = Quote(Tools() + "/korkeys") + " ";
  const std::string file = Quote(shared_.File("site.keys"));
  std::string out;
  // The add runs only after create succeeds; out gathers whatever the commands printed.
  if (Shell(env + keys + "create " + file, &out) != 0 ||
      Shell(env + keys + "add " + file + " peer site AES-128", &out) != 0) {
    error_ = "korkeys: " + out;
    return;
  }
  // The port 0 in NetworkParam is replaced in StartServer; the key file path points into the
  // shared directory.
  const std::map<std::string, std::string> common = {
      {"NetworkType", "tcp"},
      {"NetworkParam", "127.0.0.1:0"},
      {"ServerModel", "Concurrent"},
      {"EnableBroadcast", "0"},
      {"EnableStartupBind", "0"},
      {"EnableStartupDiscover", "0"},
      {"DynamicCipher", "0"},
      {"ChallengeResponse", "0"},
      {"EnableCMAC", "1"},
      {"ConnectionTimeout", "10000"},
      {"ResponseTimeout", "20000"},
      {"MaxRequestRetries", "3"},
      {"LocalObjectsSource", "objects.local"},
      {"NameSettingSource", "name.ini"},
      {"ClassSettingSource", "class.ini"},
      {"NetworkConfigSource", "network.ini"},
      {"KeySettingSource", "key.ini"},
      {"DefaultEncryptionKey", "peer,site"},
      {"EncryptionKeyFile", shared_.File("site.keys")},
  };
  // Both sides start alike; SetServer and SetCaller change one side, and the maps are written when
  // StartServer runs.
  serverSettings_ = common;
  callerSettings_ = common;
}

PeerSite::~PeerSite() {
  if (pid_ > 0) KillServer();
}

void PeerSite::SetServer(const std::string& key, const std::string& value) {
  serverSettings_[key] = value;
}

void PeerSite::SetCaller(const std::string& key, const std::string& value) {
  callerSettings_[key] = value;
}

// Writes kor.conf as key=value lines in the map's sorted key order, plus the side files the
// settings name; name.ini and key.ini stay empty.
void PeerSite::WriteConfig(const TempDir& dir, const std::map<std::string, std::string>& settings,
                           const std::string& networkLine) {
  std::string conf;
  for (const auto& [key, value] : settings) conf += key + "=" + value + "\n";
  dir.Write("kor.conf", conf);
  dir.Write("name.ini", "");
  dir.Write("key.ini", "");
  dir.Write("class.ini", std::string(kObject) + "=KorPeerTest\nsrv=KorPeerTest\n");
  dir.Write("network.ini", networkLine);
}

bool PeerSite::StartServer() {
  // Refuses a second start and a start after a constructor failure.
  if (!ok() || pid_ > 0) return false;
  std::map<std::string, std::string> settings = serverSettings_;
  // After a first start port_ holds the learned port, so a restart listens on the same one.
  settings["NetworkParam"] = "127.0.0.1:" + port_;
  // A non-empty networkParameters_ replaces type, parameter and model together.
  if (!networkParameters_.empty()) {
    settings["NetworkType"] = networkTypes_;
    settings["NetworkParam"] = networkParameters_;
    settings["ServerModel"] = serverModels_;
  }
  WriteConfig(server_, settings, "");
  server_.Write("objects.local", std::string(kObject) + "\nsrv\n");
  // Extra files are written after the default ones.
  for (const auto& [name, content] : serverFiles_) server_.Write(name, content);
  int in[2];
  int out[2];
  // O_CLOEXEC keeps these ends out of the exec'd program; dup2 copies are not close-on-exec, so
  // only stdin and stdout survive.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  const std::string log = server_.File("serve.log");
  const std::string secrets = shared_.File("kor.secrets");
  const std::string program = PeerProgram();
  const std::string dir = server_.path();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // The server's standard error is appended to serve.log, which ServerLog reads back.
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) dup2(err, STDERR_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    setenv("KOR_SECRETS", secrets.c_str(), 1);
    // execl returns only on failure; exit code 127 then marks that korpeer could not be run.
    execl(program.c_str(), program.c_str(), "serve", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent keeps the write end of the child's stdin and the read end of its stdout; StopServer
  // closes stdin_ to end the server.
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  pending_.clear();
  // A failed fork is reported through error_.
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  // "listening tcp HOST:PORT" lines, then "ready".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{stdout_, POLLIN, 0};
    // Polls in 100 ms steps so the deadline is checked even when nothing arrives.
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(stdout_, buffer, sizeof(buffer));
    // End of file or a read error means the server ended before "ready".
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    const size_t ready = text.find("ready\n");
    if (ready == std::string::npos) continue;
    // Whatever follows the ready line is kept for ServerLines.
    pending_ = text.substr(ready + 6);
    // Only the listening line for network_ counts; without one the start fails.
    const std::string prefix = "listening " + network_ + " ";
    const size_t listening = text.find(prefix);
    if (listening == std::string::npos) break;
    const size_t from = listening + prefix.size();
    address_ = text.substr(from, text.find('\n', listening) - from);
    port_ = address_.substr(address_.rfind(':') + 1);
    // The caller's network.ini maps both object names to the learned address, so it can only be
    // written now.
    WriteConfig(caller_, callerSettings_,
                std::string(kObject) + "=" + network_ + "," + address_ + ",20200101000000000\n" +
                    "srv=" + network_ + "," + address_ + ",20200101000000000\n");
    caller_.Write("objects.local", "");
    return true;
  }
  // The stdout text and serve.log both go into the error, and the process is killed before
  // returning.
  error_ = "korpeer serve did not get ready: " + text + ServerLog();
  KillServer();
  return false;
}

// Poll with a zero timeout reads only what is already waiting. The whole of pending_ is then split
// again, so earlier lines come back on every call.
std::vector<std::string> PeerSite::ServerLines() {
  if (stdout_ >= 0) {
    for (;;) {
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0) break;
      char buffer[256];
      const ssize_t n = read(stdout_, buffer, sizeof(buffer));
      if (n <= 0) break;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  std::vector<std::string> lines;
  std::istringstream stream(pending_);
  // A last line without a newline is still returned by getline.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Returns the number printed after "stopped in ", or -1 when no server runs, on an abnormal or
// non-zero exit, or when that text is missing.
double PeerSite::StopServer() {
  if (pid_ <= 0) return -1;
  // Closing stdin is the stop request; the blocking reads below end at end of file.
  close(stdin_);
  stdin_ = -1;
  // Everything it prints until it ends.
  for (;;) {
    char buffer[256];
    const ssize_t n = read(stdout_, buffer, sizeof(buffer));
    if (n <= 0) break;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  // Reaped only after its output is drained, so a full pipe cannot hold the server.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  close(stdout_);
  stdout_ = -1;
  const size_t stopped = pending_.rfind("stopped in ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || stopped == std::string::npos) return -1;
  // The marker is 11 characters; atof reads the leading number after it, so "stopped in 0.25s"
  // gives 0.25.
  return std::atof(pending_.c_str() + stopped + 11);
}

// Kills and reaps the child, then closes both pipe ends; a second call returns at once because
// pid_ is -1.
void PeerSite::KillServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (stdin_ >= 0) close(stdin_);
  if (stdout_ >= 0) close(stdout_);
  stdin_ = stdout_ = -1;
}

// All of serve.log as text; empty when the file cannot be opened.
std::string PeerSite::ServerLog() const {
  std::ifstream in(server_.File("serve.log"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rewrites the caller's network.ini so both objects go to address, such as a relay, while the
// server stays as it is.
void PeerSite::PointCallerAt(const std::string& address) {
  caller_.Write("network.ini", std::string(kObject) + "=" + network_ + "," + address +
                                   ",20200101000000000\nsrv=" + network_ + "," + address +
                                   ",20200101000000000\n");
}

// Adds a key for user and group to the shared key file through korkeys; true on exit code 0.
bool PeerSite::AddKey(const std::string& user, const std::string& group) {
  std::string out;
  return Shell("KOR_SECRETS=" + Quote(shared_.File("kor.secrets")) + " " +
                   Quote(Tools() + "/korkeys") + " add " + Quote(shared_.File("site.keys")) + " " +
                   Quote(user) + " " + Quote(group) + " AES-128",
               &out) == 0;
}

// Makes other.secrets only on first use, so later calls return the same file; a write failure is
// not reported.
std::string PeerSite::OtherSecrets() {
  if (!std::ifstream(shared_.File("other.secrets")).good()) {
    WriteNewSecrets(shared_, "other.secrets");
  }
  return shared_.File("other.secrets");
}

// Builds korpeer [options] [--step] call <caller dir> <object> <method> [arguments]. It runs with
// secrets, or with the shared secrets file when secrets is empty.
PeerSite::CallResult PeerSite::Call(const std::string& method,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& options,
                                    const std::function<void(int)>& between,
                                    const std::string& object, const std::string& secrets) {
  std::vector<std::string> argv = {PeerProgram()};
  argv.insert(argv.end(), options.begin(), options.end());
  // --step is added only when between is set; Run then writes a newline to the child's stdin after
  // each answer line.
  if (between) argv.push_back("--step");
  for (const std::string& word : {std::string("call"), caller_.path(), object, method}) {
    argv.push_back(word);
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return Run(std::move(argv), secrets.empty() ? shared_.File("kor.secrets") : secrets, between);
}

PeerSite::CallResult PeerSite::Command(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {PeerProgram()};
  argv.insert(argv.end(), words.begin(), words.end());
  return Run(std::move(argv), shared_.File("kor.secrets"), nullptr);
}

// Runs argv without a shell, with KOR_SECRETS set. It collects standard output as lines and reads
// standard error back from call.log, which each run truncates.
PeerSite::CallResult PeerSite::Run(std::vector<std::string> argv, const std::string& secretsFile,
                                   const std::function<void(int)>& between) {
  CallResult result;
  std::vector<char*> pointers;
  // The pointers point into argv, which this function owns, so they stay valid until execv.
  for (std::string& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  const std::string log = caller_.File("call.log");
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, STDERR_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    setenv("KOR_SECRETS", secretsFile.c_str(), 1);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // fclose closes out[0] along with the stream.
  FILE* lines = fdopen(out[0], "r");
  char buffer[4096];
  int answers = 0;
  while (lines != nullptr && std::fgets(buffer, sizeof(buffer), lines) != nullptr) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    result.lines.push_back(line);
    // For each line starting with "result " or "error ", between gets the 1-based answer count
    // before one newline is written to the child's stdin.
    if (between && (line.rfind("result ", 0) == 0 || line.rfind("error ", 0) == 0)) {
      between(++answers);
      [[maybe_unused]] const ssize_t n = write(in[1], "\n", 1);
    }
  }
  if (lines != nullptr) std::fclose(lines);
  // The child's stdin is closed only after its output ended; waitpid then gives the exit code.
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.log = caller_.Read("call.log");
  return result;
}

// Runs korpeer [options] names <caller dir> through the shell.
PeerSite::CallResult PeerSite::Names(const std::vector<std::string>& options) {
  std::vector<std::string> words = options;
  words.push_back("names");
  return RunWords(words, {});
}

PeerSite::CallResult PeerSite::Run(const std::string& command,
                                   const std::vector<std::string>& arguments) {
  return RunWords({command}, arguments);
}

// Shell command: the secrets assignment, korpeer, the before words, the caller directory, then the
// after words, each quoted.
PeerSite::CallResult PeerSite::RunWords(const std::vector<std::string>& before,
                                        const std::vector<std::string>& after) {
  CallResult result;
  std::string command =
      "KOR_SECRETS=" + Quote(shared_.File("kor.secrets")) + " " + Quote(PeerProgram());
  for (const std::string& word : before) command += " " + Quote(word);
  command += " " + Quote(caller_.path());
  for (const std::string& word : after) command += " " + Quote(word);
  // The log goes to its own file: standard output holds only the result lines.
  std::string out;
  // The subshell sends standard error to run.log before Shell's 2>&1 applies, so out holds only
  // standard output.
  result.exitCode = Shell("(" + command + " 2>" + Quote(caller_.File("run.log")) + ")", &out);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  result.log = caller_.Read("run.log");
  return result;
}

// ---- ReplyForger. ----

ReplyForger::ReplyForger(const std::string& from, uint16_t fromPort, uint16_t relayPort,
                         int32_t code, const std::string& object) {
  // Binds to from:fromPort so the datagrams leave from that address; on failure error_ is set and
  // no thread starts.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(fromPort);
  if (fd_ < 0 || inet_pton(AF_INET, from.c_str(), &address.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error_ = "cannot bind " + from + ":" + std::to_string(fromPort) + ": " + std::strerror(errno);
    return;
  }
  // Prebuilds up to 32 reply packets with sequences 0 to 31, each wrapped by KorTurnWrite for
  // object; a packet that fails to write is left out.
  for (uint32_t sequence = 0; sequence < 32; ++sequence) {
    KorPacketParts parts;
    parts.type = KOR_PACKET_REPLY;
    parts.sessionId = KOR_SESSION_NONE;
    parts.sequence = sequence;
    // code goes in as its bit pattern, so -1 becomes 0xFFFFFFFF.
    parts.callWord = static_cast<uint32_t>(code);
    KorSerializer* packet = KorSerializerCreate();
    KorSerializer* datagram = KorSerializerCreate();
    if (KorPacketWrite(parts, packet) > 0 &&
        KorTurnWrite(KOR_TURN_METHOD_REPLY, 0, object.c_str(), "127.0.0.1:1", packet->data,
                     packet->length, datagram) > 0) {
      datagrams_.emplace_back(datagram->data, datagram->data + datagram->length);
    }
    KorSerializerDestroy(packet);
    KorSerializerDestroy(datagram);
  }
  // The thread starts after datagrams_ is complete, since Run reads it without a lock.
  thread_ = std::thread([this, relayPort] { Run(relayPort); });
}

// stop_ ends the send loop after at most one 20 ms pause; the socket closes only after the join.
ReplyForger::~ReplyForger() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

// Sends every datagram to the loopback relay port once per round and counts the rounds; send
// errors are ignored.
void ReplyForger::Run(uint16_t relayPort) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(relayPort);
  while (!stop_) {
    for (const std::vector<uint8_t>& datagram : datagrams_) {
      sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    }
    ++rounds_;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- TamperingRelay. ----

namespace {

// Loops over short reads; false on end of file or an error before n bytes arrived.
bool ReadAll(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// From source when one is given.
int ConnectTo(const std::string& address, const std::string& source) {
  // HOST:PORT is split at the last colon; std::stoi throws on a non-numeric port.
  const size_t colon = address.rfind(':');
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // With a source the socket binds to it first, leaving port 0 for the system to choose.
  if ((!source.empty() && (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                           bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0)) ||
      connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TamperingRelay::TamperingRelay(const std::string& target,
                               std::function<void(std::vector<uint8_t>&)> tamper,
                               std::string source)
    : target_(target), tamper_(std::move(tamper)), source_(std::move(source)) {
  // Listens on loopback port 0 and reads back the port the system chose.
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(listener_, 8) != 0 || pipe(stop_) != 0) {
    // On failure no thread starts.
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TamperingRelay::~TamperingRelay() {
  if (stop_[1] >= 0) {
    // The stop byte is never read, so the read end stays readable and wakes the acceptor and every
    // worker.
    [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The acceptor has already ended, so no worker is added while the joins run.
    for (std::thread& worker : workers_) worker.join();
  }
  close(listener_);
  for (int fd : stop_) {
    if (fd >= 0) close(fd);
  }
}

std::string TamperingRelay::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Counts every accepted connection, ended ones included, since workers are never removed.
size_t TamperingRelay::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

void TamperingRelay::Accept() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // Blocks without a timeout; a poll error or the stop pipe ends accepting.
    if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([this, client] { Serve(client); });
  }
}

// Requests are framed by their length word; replies are copied as bytes arrive.
void TamperingRelay::Serve(int client) {
  // Each client gets its own connection to target; if that fails, the client is closed at once.
  const int server = ConnectTo(target_, source_);
  while (server >= 0) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 || fds[2].revents != 0) break;
    // Bytes from the server pass to the client unchanged, in chunks as they arrive.
    if (fds[1].revents != 0) {
      uint8_t buffer[4096];
      const ssize_t n = recv(server, buffer, sizeof(buffer), 0);
      if (n <= 0 || send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    if (fds[0].revents != 0) {
      uint8_t head[4];
      // The first four bytes are a big-endian length that counts themselves: 00 00 00 10 means 16
      // bytes, 12 after the head.
      if (!ReadAll(client, head, 4)) break;
      const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                              (uint32_t{head[2]} << 8) | head[3];
      // A length below 4 or above 1 MiB ends the connection.
      if (length < 4 || length > (1u << 20)) break;
      std::vector<uint8_t> packet(length);
      std::memcpy(packet.data(), head, 4);
      if (!ReadAll(client, packet.data() + 4, length - 4)) break;
      // tamper_ may change or resize the packet; its new size is what is sent.
      tamper_(packet);
      if (send(server, packet.data(), packet.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(packet.size())) {
        break;
      }
    }
  }
  if (server >= 0) close(server);
  close(client);
}

// One argument per wire type, inputs first, then out requests; each integer value is its type's
// minimum or maximum.
std::vector<std::string> EveryWireTypeArguments(const std::string& text) {
  return {"bool:1",
          "i8:-128",
          "u8:255",
          "i16:-32768",
          "u16:65535",
          "i32:-2147483648",
          "u32:4294967295",
          "i64:-9223372036854775808",
          "u64:18446744073709551615",
          "f32:1.5",
          "f64:-2.25",
          "str:" + text,
          "var:5:-7",
          "bin:00ff10",
          "event:tick:9:0102",
          "out:bool",
          "out:i8",
          "out:u8",
          "out:i16",
          "out:u16",
          "out:i32",
          "out:u32",
          "out:i64",
          "out:u64",
          "out:f32",
          "out:f64",
          "out:str",
          "out:var",
          "out:bin:64",
          "out:event"};
}

// Fifteen lines, out 0 to out 14, giving the input values in argument order as type and value
// text; var keeps its colon, as in 5:-7.
std::vector<std::string> EveryWireTypeOutLines(const std::string& text) {
  return {"out 0 bool 1",
          "out 1 i8 -128",
          "out 2 u8 255",
          "out 3 i16 -32768",
          "out 4 u16 65535",
          "out 5 i32 -2147483648",
          "out 6 u32 4294967295",
          "out 7 i64 -9223372036854775808",
          "out 8 u64 18446744073709551615",
          "out 9 f32 1.5",
          "out 10 f64 -2.25",
          "out 11 str " + text,
          "out 12 var 5:-7",
          "out 13 bin 00ff10",
          "out 14 event tick:9:0102"};
}

}  // namespace testsupport
