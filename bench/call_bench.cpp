// One remote call round trip between two processes on loopback: this process calls
// `korpeer serve` (Concurrent server, small values, a session already open) with
//   plain:    cipher "None", no CMAC, no dynamic cipher;
//   aes_cmac: AES-128 keys with CMAC;
//   dynamic:  the dynamic cipher (AES-128 negotiated, challenge-response) with CMAC;
// and, as the physical limit, a raw TCP ping-pong of the same request and reply bytes
// with a child process. Prints plain / raw and aes_cmac / raw beside their goal (at most
// 1.3x) and the time each server took to stop with a live connection. In the same run,
// the plain call over the UDP request relay ("udp": both processes have a relay server)
// against a raw UDP ping-pong of the same request and reply bytes (goal at most 3x) and
// the Concurrent server against the Iterative one (goal at most 1.5x); and the aes_cmac
// call through a `korgateway` process in front of the server, against the direct aes_cmac
// call (goal at most 2.5x). With repetitions every ratio takes each side's fastest one
// (on a busy machine use --benchmark_repetitions=10).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_flags.h"
#include "bench/bench_reporter.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/util/kor_serializer.h"

namespace {

constexpr double kGoal = 1.3;
constexpr double kUdpGoal = 3.0;
constexpr double kModelGoal = 1.5;
constexpr char kObject[] = "peer.test";

std::string Tools() { return GUI_TOOLS_DIR; }

// Microseconds, and with repetitions a "min" statistic for the ratios.
void Us(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

// The folders of one run: secrets and key file shared, a server and a caller folder.
struct Site {
  std::string root;
  std::string secrets;

  bool Make() {
    char pattern[] = "/tmp/call_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    root = pattern;
    secrets = root + "/kor.secrets";
    char* text = KorSecretsGenerateText();
    if (text == nullptr) return false;
    WriteFile(secrets, text);
    KorFree(text);
    chmod(secrets.c_str(), 0600);
    setenv("KOR_SECRETS", secrets.c_str(), 1);
    KorSecretsUsePath(secrets.c_str());
    const std::string keys = Tools() + "/korkeys";
    const std::string file = root + "/site.keys";
    const std::string command = "'" + keys + "' create '" + file + "' >/dev/null && '" + keys +
                                "' add '" + file + "' peer site AES-128 >/dev/null";
    std::filesystem::create_directory(root + "/server");
    std::filesystem::create_directory(root + "/caller");
    return std::system(command.c_str()) == 0;
  }
  ~Site() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  void Write(const std::string& side, const std::map<std::string, std::string>& extra,
             const std::string& network, const std::string& objects) const {
    std::map<std::string, std::string> settings = {
        {"NetworkType", "tcp"},          {"NetworkParam", "127.0.0.1:0"},
        {"ServerModel", "Concurrent"},   {"EnableBroadcast", "0"},
        {"EnableStartupBind", "0"},      {"EnableStartupDiscover", "0"},
        {"DynamicCipher", "0"},          {"ChallengeResponse", "0"},
        {"EnableCMAC", "1"},             {"ResponseTimeout", "10000"},
        {"LocalObjectsSource", "objects.local"}, {"NameSettingSource", "name.ini"},
        {"ClassSettingSource", "class.ini"},     {"NetworkConfigSource", "network.ini"},
        {"KeySettingSource", "key.ini"},         {"DefaultEncryptionKey", "peer,site"},
        {"EncryptionKeyFile", root + "/site.keys"}};
    for (const auto& [key, value] : extra) settings[key] = value;
    std::string conf;
    for (const auto& [key, value] : settings) conf += key + "=" + value + "\n";
    const std::string dir = root + "/" + side + "/";
    WriteFile(dir + "kor.conf", conf);
    WriteFile(dir + "name.ini", "");
    WriteFile(dir + "key.ini", "");
    WriteFile(dir + "class.ini", std::string(kObject) + "=KorPeerTest\n");
    WriteFile(dir + "network.ini", network);
    WriteFile(dir + "objects.local", objects);
  }
};

// `korpeer serve` in the server folder; its address once it is ready.
struct Server {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  std::string address;

  bool Start(const Site& site, const std::string& network = "tcp") {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
    const std::string program = Tools() + "/korpeer";
    const std::string dir = site.root + "/server";
    const std::string log = site.root + "/server.log";
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      close(toChild[1]);
      close(fromChild[0]);
      execl(program.c_str(), program.c_str(), "serve", dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
    std::string text;
    char buffer[256];
    while (text.find("ready\n") == std::string::npos) {
      const ssize_t n = read(out, buffer, sizeof(buffer));
      if (n <= 0) return false;
      text.append(buffer, static_cast<size_t>(n));
    }
    const std::string prefix = "listening " + network + " ";
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return false;
    const size_t from = at + prefix.size();
    address = text.substr(from, text.find('\n', at) - from);
    return true;
  }

  // Closes its input; the stop time it printed, in ms.
  double Stop() {
    close(in);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out, buffer, sizeof(buffer))) > 0;) {
      text.append(buffer, static_cast<size_t>(n));
    }
    close(out);
    waitpid(pid, nullptr, 0);
    const size_t at = text.rfind("stopped in ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 11);
  }
};

// ---- The caller's side: one runtime in this process per configuration. ----

struct Config {
  const char* name;
  std::map<std::string, std::string> settings;
  const char* network = "tcp";
};

const Config kConfigs[] = {
    {"plain", {{"EnableEncryption", "0"}, {"EnableCMAC", "0"}}},
    {"aes_cmac", {}},
    {"dynamic",
     {{"DynamicCipher", "1"}, {"ChallengeResponse", "1"}, {"AlgorithmList", "AES-128"}}},
};

// The plain call over the relay: calls go out through the caller's own relay server. Each
// relay request is a connection of its own: a thread of its own in the Concurrent model,
// the listener's in the Iterative one.
const Config kUdpConfig = {
    "udp_plain", {{"EnableEncryption", "0"}, {"EnableCMAC", "0"}, {"NetworkType", "udp"}},
    "udp"};
const Config kUdpIterativeConfig = {"udp_iterative",
                                    {{"EnableEncryption", "0"},
                                     {"EnableCMAC", "0"},
                                     {"NetworkType", "udp"},
                                     {"ServerModel", "Iterative"}},
                                    "udp"};

const KorTypeId kSleepIn[] = {KOR_TYPE_INT32, nullptr};
const KorTypeId kResultOut[] = {KOR_TYPE_INT32, nullptr};
const KorMethod kSleep{"sleep", nullptr, kSleepIn, kResultOut, KOR_METHOD_ORDINARY};

std::map<std::string, double> gStopMs;
Site* gSite = nullptr;

// The measured loop: sleep(0) calls of the served object on one proxy, after a first
// call that opens the session (and negotiates the dynamic key). The proxy's connection
// stays open until Release.
struct MeasuredCalls {
  KorObject* object = nullptr;
  KorCall* call = nullptr;
  void Release() const {
    object->releaseCall(call);
    KorObjectRelease(object);
  }
};

MeasuredCalls MeasureCalls(benchmark::State& state) {
  MeasuredCalls calls;
  calls.object = KorNewWithDefaultClass(KorObjectClass(), kObject);
  calls.object->prepareCall(&kSleep, &calls.call);
  const KorValue in[] = {KorValue::Int32(0)};
  int32_t result = 0;
  const KorDest out[] = {KorDest::Int32(&result)};
  if (calls.object->invoke(calls.call, in, out) != KOR_OK) {
    state.SkipWithError("the first call failed");
  }
  for (auto _ : state) {
    if (calls.object->invoke(calls.call, in, out) != KOR_OK) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  return calls;
}

// The caller's runtime from the caller folder's kor.conf; null when it did not start.
Korrt* StartCaller() {
  const std::string conf = gSite->root + "/caller/kor.conf";
  const std::string folder = gSite->root + "/caller";
  KorStartRecord start;
  start.configPath = conf.c_str();
  start.folder = folder.c_str();
  Korrt* handle = nullptr;
  const int32_t started = KorRuntimeCreate(&start, &handle);
  return started == KOR_OK || started == KOR_ERR_NO_KEY ? handle : nullptr;
}

void BM_RemoteCall(benchmark::State& state, const Config* config) {
  gSite->Write("server", config->settings, "", std::string(kObject) + "\n");
  Server server;
  if (!server.Start(*gSite, config->network)) {
    state.SkipWithError("korpeer serve did not start");
    return;
  }
  gSite->Write("caller", config->settings,
               std::string(kObject) + "=" + config->network + "," + server.address +
                   ",20200101000000000\n",
               "");
  Korrt* handle = StartCaller();
  if (handle == nullptr) {
    server.Stop();
    state.SkipWithError("the caller's runtime did not start");
    return;
  }
  if (std::strcmp(config->network, "udp") == 0 && handle->startServer(0) != KOR_OK) {
    server.Stop();
    handle->shutdownRuntime();
    state.SkipWithError("the caller's relay server did not start");
    return;
  }
  const MeasuredCalls calls = MeasureCalls(state);
  // The caller's connection is still open while the server stops.
  gStopMs[config->name] = server.Stop();
  calls.Release();
  handle->shutdownRuntime();
}

// ---- The same call through a gateway. ----

constexpr double kGatewayGoal = 2.5;

// `korgateway` in the gateway folder, relaying to the server's address.
struct Gateway {
  pid_t pid = -1;
  int out = -1;
  std::string address;

  bool Start(const Site& site, const std::string& target) {
    const std::string dir = site.root + "/gateway/";
    std::filesystem::create_directory(dir);
    WriteFile(dir + "kor.conf",
              "NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
              "EnableBroadcast=0\nEnableStartupBind=0\nEnableStartupDiscover=0\n"
              "GatewayRecv=1\nResponseTimeout=10000\nDynamicCipher=0\nChallengeResponse=0\n");
    WriteFile(dir + "objects.local", "gw\n");
    WriteFile(dir + "class.ini", "gw=ZCommGateway\n");
    WriteFile(dir + "name.ini", "");
    WriteFile(dir + "network.ini",
              std::string(kObject) + "=tcp," + target + ",20200101000000000\n");
    int fromChild[2];
    if (pipe2(fromChild, O_CLOEXEC) != 0) return false;
    const std::string program = Tools() + "/korgateway";
    const std::string log = site.root + "/gateway.log";
    pid = fork();
    if (pid == 0) {
      dup2(fromChild[1], STDOUT_FILENO);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      close(fromChild[0]);
      execl(program.c_str(), program.c_str(), dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fromChild[1]);
    out = fromChild[0];
    std::string text;
    char buffer[256];
    while (text.find("ready\n") == std::string::npos) {
      const ssize_t n = read(out, buffer, sizeof(buffer));
      if (n <= 0) return false;
      text.append(buffer, static_cast<size_t>(n));
    }
    const size_t at = text.find("listening tcp ");
    if (at == std::string::npos) return false;
    address = text.substr(at + 14, text.find('\n', at) - at - 14);
    return true;
  }

  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    char buffer[256];
    while (read(out, buffer, sizeof(buffer)) > 0) {
    }
    close(out);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

void BM_GatewayCall(benchmark::State& state, const Config* config) {
  gSite->Write("server", config->settings, "", std::string(kObject) + "\n");
  Server server;
  if (!server.Start(*gSite)) {
    state.SkipWithError("korpeer serve did not start");
    return;
  }
  Gateway gateway;
  if (!gateway.Start(*gSite, server.address)) {
    gateway.Stop();
    server.Stop();
    state.SkipWithError("korgateway did not start");
    return;
  }
  std::map<std::string, std::string> settings = config->settings;
  settings["GatewaySend"] = "1";
  settings["GatewayObjectSource"] = "gateway.txt";
  gSite->Write("caller", settings,
               std::string(kObject) + "=tcp," + gateway.address + ",20200101000000000\n", "");
  WriteFile(gSite->root + "/caller/gateway.txt", std::string(kObject) + "\n");
  Korrt* handle = StartCaller();
  if (handle == nullptr) {
    gateway.Stop();
    server.Stop();
    state.SkipWithError("the caller's runtime did not start");
    return;
  }
  const MeasuredCalls calls = MeasureCalls(state);
  calls.Release();
  handle->shutdownRuntime();
  gateway.Stop();
  server.Stop();
}

// ---- The physical limit: the same bytes over a raw TCP connection. ----

std::vector<uint8_t> Packet(uint8_t type, uint32_t callWord, const std::vector<uint8_t>& body,
                            bool keyItems) {
  KorPacketParts parts;
  parts.type = type;
  parts.sessionId = 1;
  parts.callWord = callWord;
  parts.body = {body.data(), body.size()};
  parts.keyItems = keyItems;
  KorSerializer* writer = KorSerializerCreate();
  KorPacketWrite(parts, writer);
  uint32_t size = 0;
  const uint8_t* bytes = KorSerializerTake(writer, &size);
  std::vector<uint8_t> packet(bytes, bytes + size);
  KorSerializerDestroy(writer);
  return packet;
}

// The plain configuration's request and reply of sleep(0).
void PlainPackets(std::vector<uint8_t>* request, std::vector<uint8_t>* reply) {
  KorSerializer* body = KorSerializerCreate();
  const int32_t callWord = KorPacketWriteCallPath(body, kObject, "sleep");
  const KorValue in[] = {KorValue::Int32(0)};
  KorMarshalIn(body, kSleepIn, in);
  uint32_t length = 0;
  const uint8_t* bytes = KorSerializerTake(body, &length);
  *request = Packet(KOR_PACKET_REQUEST, static_cast<uint32_t>(callWord), {bytes, bytes + length},
                    true);
  KorSerializerDestroy(body);
  *reply = Packet(KOR_PACKET_REPLY, 0, {0, 0, 0, 0}, false);
}

bool ReadAll(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void BM_RawTcp(benchmark::State& state) {
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
  PlainPackets(&request, &reply);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  const int one = 1;
  const pid_t child = fork();
  if (child == 0) {
    const int peer = accept(listener, nullptr, nullptr);
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<uint8_t> buffer(request.size());
    while (ReadAll(peer, buffer.data(), buffer.size())) {
      if (send(peer, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    _exit(0);
  }
  close(listener);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  std::vector<uint8_t> buffer(reply.size());
  for (auto _ : state) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 ||
        !ReadAll(fd, buffer.data(), buffer.size())) {
      state.SkipWithError("raw ping-pong failed");
      break;
    }
  }
  close(fd);
  waitpid(child, nullptr, 0);
}

// ---- The relay's limit: the same bytes as datagrams between two UDP sockets. ----

void BM_RawUdp(benchmark::State& state) {
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
  PlainPackets(&request, &reply);
  const auto Bound = [](sockaddr_in* address) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = 0;
    socklen_t length = sizeof(*address);
    bind(fd, reinterpret_cast<sockaddr*>(address), sizeof(*address));
    getsockname(fd, reinterpret_cast<sockaddr*>(address), &length);
    return fd;
  };
  sockaddr_in peerAddress{};
  const int peer = Bound(&peerAddress);
  sockaddr_in ownAddress{};
  const int fd = Bound(&ownAddress);
  const pid_t child = fork();
  if (child == 0) {
    close(fd);
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t n = recvfrom(peer, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) break;  // the empty datagram ends it
      sendto(peer, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
    _exit(0);
  }
  close(peer);
  std::vector<uint8_t> buffer(reply.size() + 1);
  for (auto _ : state) {
    if (sendto(fd, request.data(), request.size(), 0,
               reinterpret_cast<sockaddr*>(&peerAddress), sizeof(peerAddress)) < 0 ||
        recv(fd, buffer.data(), buffer.size(), 0) != static_cast<ssize_t>(reply.size())) {
      state.SkipWithError("raw UDP ping-pong failed");
      break;
    }
  }
  sendto(fd, nullptr, 0, 0, reinterpret_cast<sockaddr*>(&peerAddress), sizeof(peerAddress));
  close(fd);
  waitpid(child, nullptr, 0);
}

const char kUsage[] =
    "usage: call_bench [benchmark flags]\n"
    "Times a remote call's round trip between this process and `korpeer serve` on loopback\n"
    "(plain, AES with CMAC, the dynamic cipher; over UDP; through korgateway) against raw\n"
    "TCP and UDP ping-pongs of the same bytes, and prints the ratios beside their goals.\n";

}  // namespace

int main(int argc, char** argv) {
  benchsite::ReadBenchmarkFlags("call_bench", kUsage, &argc, argv);
  signal(SIGPIPE, SIG_IGN);
  Site site;
  if (!site.Make()) {
    std::fprintf(stderr, "call_bench: cannot make the site (korkeys in %s?)\n", GUI_TOOLS_DIR);
    return 1;
  }
  gSite = &site;
  Us(benchmark::RegisterBenchmark("raw_tcp", BM_RawTcp));
  for (const Config& config : kConfigs) {
    Us(benchmark::RegisterBenchmark((std::string("call/") + config.name).c_str(), BM_RemoteCall,
                                    &config));
  }
  Us(benchmark::RegisterBenchmark("raw_udp", BM_RawUdp));
  for (const Config* config : {&kUdpConfig, &kUdpIterativeConfig}) {
    Us(benchmark::RegisterBenchmark((std::string("call/") + config->name).c_str(), BM_RemoteCall,
                                    config));
  }
  // The direct call it is compared with is call/aes_cmac.
  Us(benchmark::RegisterBenchmark("gateway/aes_cmac", BM_GatewayCall, &kConfigs[1]));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double* raw = reporter.Time("raw_tcp");
  std::printf("\nround trip / raw TCP ping-pong of the same bytes:\n");
  for (const Config& config : kConfigs) {
    const double* call = reporter.Time(std::string("call/") + config.name);
    if (raw == nullptr || call == nullptr) continue;
    // The dynamic cipher is shown beside them, without a goal of its own.
    const bool held = std::strcmp(config.name, "dynamic") != 0;
    const double ratio = *call / *raw;
    std::printf("  %-9s %6.2fx%s\n", config.name, ratio,
                !held ? "" : (ratio <= kGoal ? "  (goal <= 1.3x: met)" : "  (goal <= 1.3x: over)"));
  }
  const double* rawUdp = reporter.Time("raw_udp");
  std::printf("round trip over the UDP relay / raw UDP ping-pong of the same bytes:\n");
  for (const Config* config : {&kUdpConfig, &kUdpIterativeConfig}) {
    const double* udpCall = reporter.Time(std::string("call/") + config->name);
    if (rawUdp == nullptr || udpCall == nullptr) continue;
    std::printf("  %-13s %6.2fx  (goal <= 3x: %s)\n", config->name, *udpCall / *rawUdp,
                *udpCall / *rawUdp <= kUdpGoal ? "met" : "over");
  }
  const auto ratio = [&reporter](const char* title, const char* top, const char* bottom,
                                  double goal) {
    const double* a = reporter.Time(top);
    const double* b = reporter.Time(bottom);
    if (a == nullptr || b == nullptr) return;
    std::printf("%s:\n  %6.2fx  (goal <= %.1fx: %s)\n", title, *a / *b, goal,
                *a / *b <= goal ? "met" : "over");
  };
  // What serving requests side by side costs over serving them one by one.
  ratio("relay call, Concurrent server / Iterative server", "call/udp_plain",
        "call/udp_iterative", kModelGoal);
  ratio("call through korgateway / direct call (aes_cmac)", "gateway/aes_cmac", "call/aes_cmac",
        kGatewayGoal);
  std::printf("runtime stop with a live connection (korpeer serve):\n");
  for (const auto& [name, ms] : gStopMs) std::printf("  %-9s %8.1f ms\n", name.c_str(), ms);
  benchmark::Shutdown();
  return 0;
}
