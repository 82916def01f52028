// Two middleware processes on loopback for the remote-call tests: a `korpeer serve` in its
// own folder and `korpeer call`s from another, sharing one generated secrets file and a
// key file that holds the default identity.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace testsupport {

// The folders and files of one site: a server folder and a caller folder. Settings go
// into both kor.conf files unless a test changes one side.
class PeerSite {
 public:
  PeerSite();
  ~PeerSite();
  PeerSite(const PeerSite&) = delete;
  PeerSite& operator=(const PeerSite&) = delete;

  // False (with a message in error()) when the secrets or the key file cannot be made.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // key=value lines appended to one side's kor.conf (a later key replaces an earlier one).
  void SetServer(const std::string& key, const std::string& value);
  void SetCaller(const std::string& key, const std::string& value);
  void Set(const std::string& key, const std::string& value) {
    SetServer(key, value);
    SetCaller(key, value);
  }

  // A file of the server's folder written after the defaults (key.ini, for one).
  void SetServerFile(const std::string& name, const std::string& content) {
    serverFiles_[name] = content;
  }

  // Starts `korpeer serve` and waits for "ready"; its listener address goes into the
  // caller's network.ini. A restart keeps the port. False on failure (error()).
  bool StartServer();
  // Closes its standard input and waits; the "stopped in" time in ms, or -1.
  double StopServer();
  // SIGKILL, for rows about a vanished server.
  void KillServer();
  bool ServerRunning() const { return pid_ > 0; }
  // Lines the server printed so far (after "ready": notify lines, the stop line).
  std::vector<std::string> ServerLines();
  // The server's standard error so far (its log).
  std::string ServerLog() const;

  struct CallResult {
    int exitCode = -1;
    std::vector<std::string> lines;  // standard output
    std::string log;                 // standard error
  };
  // `korpeer call` from the caller's folder with the arguments (TYPE:VALUE ...). With
  // between set, the call runs with --step: between(n) runs after the n-th answer line
  // ("result" or "error"), before the next call is let go. secrets: another secrets file.
  CallResult Call(const std::string& method, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& options = {},
                  const std::function<void(int)>& between = nullptr,
                  const std::string& object = "peer.test", const std::string& secrets = "");
  // korpeer with the words as its arguments (a command and what follows), from the
  // caller's side with the site's secrets.
  CallResult Command(const std::vector<std::string>& words);
  // The site's secrets file (for a runtime of the test's own process).
  std::string SecretsFile() const { return shared_.File("kor.secrets"); }
  // A secrets file of another installation, for rows about a wrong key.
  std::string OtherSecrets();
  // `korpeer [options] names` in the caller's folder (the DISCOVER result).
  CallResult Names(const std::vector<std::string>& options);
  // Any other korpeer command with the caller's folder as its first argument.
  CallResult Run(const std::string& command, const std::vector<std::string>& arguments);
  // The server listens on this port rather than a free one, so that its own network
  // records can name it before it starts.
  void UsePort(const std::string& port) { port_ = port; }
  // The server's listen entries as the lists of kor.conf ("tcp,tcp" and
  // "127.10.0.1/16:5000,127.20.0.1/16:5001"), in place of one on 127.0.0.1.
  void UseNetworks(const std::string& types, const std::string& parameters,
                   const std::string& models) {
    networkTypes_ = types;
    networkParameters_ = parameters;
    serverModels_ = models;
  }

  // The network type of the server's listener and of the caller's records ("tcp" by
  // default). With "udp" the caller listens too: its calls go out through its own relay
  // server.
  void UseNetwork(const std::string& type) {
    network_ = type;
    Set("NetworkType", type);
  }
  const std::string& network() const { return network_; }

  // The caller's network.ini names this address (a relay, a silent listener) instead.
  void PointCallerAt(const std::string& address);
  // Adds a key for USER,GROUP to the shared key file (a second identity).
  bool AddKey(const std::string& user, const std::string& group);

  const std::string& address() const { return address_; }  // host:port
  std::string ServerDir() const { return server_.path(); }
  std::string CallerDir() const { return caller_.path(); }
  static std::string PeerProgram();

 private:
  CallResult Run(std::vector<std::string> argv, const std::string& secretsFile,
                 const std::function<void(int)>& between);
  void WriteConfig(const TempDir& dir, const std::map<std::string, std::string>& settings,
                   const std::string& networkLine);
  // korpeer with the words before, the caller's folder, the words after.
  CallResult RunWords(const std::vector<std::string>& before,
                      const std::vector<std::string>& after);

  TempDir shared_;
  TempDir server_;
  TempDir caller_;
  std::map<std::string, std::string> serverSettings_;
  std::map<std::string, std::string> callerSettings_;
  std::map<std::string, std::string> serverFiles_;
  std::string error_;
  std::string address_;
  std::string port_ = "0";
  std::string networkTypes_;
  std::string networkParameters_;
  std::string serverModels_;
  std::string network_ = "tcp";
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
};

// A relay on 127.0.0.1 in front of a server: requests pass packet by packet through
// tamper, replies pass as they are. One thread a connection; all joined at the end. With
// a source address (another loopback address) the server sees the calls come from there.
class TamperingRelay {
 public:
  TamperingRelay(const std::string& target, std::function<void(std::vector<uint8_t>&)> tamper,
                 std::string source = "");
  ~TamperingRelay();
  TamperingRelay(const TamperingRelay&) = delete;
  TamperingRelay& operator=(const TamperingRelay&) = delete;
  std::string address() const;
  // Connections accepted so far.
  size_t connections();

 private:
  void Accept();
  void Serve(int client);

  std::string target_;
  std::function<void(std::vector<uint8_t>&)> tamper_;
  std::string source_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

// Sends, until destroyed, what looks like a server's error replies (code) to the calls of
// object (the sequences 0 to 31) to a relay port on 127.0.0.1, from a socket of its own
// bound to from:fromPort (fromPort 0: any port). A loopback address other than the
// server's may take the server's port.
class ReplyForger {
 public:
  ReplyForger(const std::string& from, uint16_t fromPort, uint16_t relayPort, int32_t code,
              const std::string& object = "peer.test");
  ~ReplyForger();
  ReplyForger(const ReplyForger&) = delete;
  ReplyForger& operator=(const ReplyForger&) = delete;
  // Empty once bound and sending; else why not.
  const std::string& error() const { return error_; }
  // Rounds of replies sent so far.
  uint64_t rounds() const { return rounds_.load(); }

 private:
  void Run(uint16_t relayPort);

  int fd_ = -1;
  std::string error_;
  std::vector<std::vector<uint8_t>> datagrams_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> rounds_{0};
  std::thread thread_;
};

// `korpeer call echo` arguments: one value of every wire type (text the string's value),
// then an "out:" argument for each; and the "out N TYPE VALUE" lines echo prints for them.
std::vector<std::string> EveryWireTypeArguments(const std::string& text);
std::vector<std::string> EveryWireTypeOutLines(const std::string& text);

}  // namespace testsupport
