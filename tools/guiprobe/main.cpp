// guiprobe: a stand-in for guiclient that runs one whole session against a guihost and
// checks what the host sends. It serves its own ZCommClient object from DIR's files and
// answers as guiclient does; it asks for the host's network parameter and general
// configuration, starts remote access, takes the initial data, completes it, takes the
// current GUI and the operation right, presses where it is told, watches the change
// cycles, probes the connection and ends the session. Every batch goes through the
// stream checker; --save keeps them in a capture file for guidump.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/usage.h"
#include "engine/port/port_pool.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/kor_secrets.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zcomm_screen.h"
#include "remote/format/zupobj.h"
#include "tools/guiprobe/probe_client.h"

namespace {

// The module tag under which this program's log lines go to standard error.
constexpr const char* kModule = "PROBE";
// The three exit codes: 0 when every step ran and no rule broke, 1 for a broken rule or a failed
// call once the session exists, 2 for wrong usage or a session that never started.
constexpr int kExitSound = 0;
constexpr int kExitBroken = 1;
constexpr int kExitNoSession = 2;

// Printed on standard output by --help, and passed to PrintRefusedCommandLine with the reason
// whenever the command line is refused.
const char kUsage[] =
    "usage: guiprobe [--name NAME] [--server NAME] [--secrets FILE] [--click SPEC]...\n"
    "                [--updates S] [--slow-ms MS] [--slow-phase all|initial|update|running]\n"
    "                [--slow-calls N] [--save FILE] [--hold] [--wait-ms MS] DIR\n"
    "Runs one remote-access session against a guihost as guiclient would, from the\n"
    "middleware files in DIR (kor.conf, class.ini, network.ini, objects.local, keys):\n"
    "GetNetworkParam, GetGenConfData, NoticeStartRemoteAccess, the initial data,\n"
    "CompleteInitialData, the current GUI, SetOperationStatus, the presses, the change\n"
    "cycles, CheckConnectedStatus, NoticeEndRemoteAccess. Every batch the host sends is\n"
    "checked by the stream checker.\n"
    "  --name NAME     the probe's object name (default: DIR's first local object of\n"
    "                  class ZCommClient)\n"
    "  --server NAME   the host's object name (default guihost)\n"
    "  --secrets FILE  the installation's secrets (default: kor.secrets next to the\n"
    "                  program, or $KOR_SECRETS)\n"
    "  --click SPEC    once running: press (0x101) and release (0x102) with the pointer;\n"
    "                  SPEC is X,Y (release at the same point), X,Y:RX,RY (released at\n"
    "                  RX,RY) and may end in =S (then wait until screen S is shown,\n"
    "                  numbered from 0 as guihost's scripts number them); each press\n"
    "                  waits for the change cycle that carries a button; may be\n"
    "                  repeated, in order\n"
    "  --repeat N      presses the last --click N times (default 1) and prints the median\n"
    "                  and 99th percentile of those presses' latencies\n"
    "  --updates S     watches the change cycles for S seconds after the clicks\n"
    "  --slow-ms MS    answers the host's data calls MS ms late (a stalled client)\n"
    "  --slow-calls N  holds only the first N of those calls (default: every one)\n"
    "  --slow-phase P  which calls are held: all (default), initial, update, or running\n"
    "                  (the updates after the probe's own steps, from 'connected' on);\n"
    "                  a stop request ends a hold\n"
    "  --save FILE     writes every batch received to FILE, a capture guidump reads\n"
    "  --hold          stays in remote access until the host ends it or SIGTERM/SIGINT\n"
    "  --wait-ms MS    the limit of each wait for the host (default 60000)\n"
    "  --help          prints this and stops\n"
    "Standard output: one line per step (host, genconf, start, waiting, initial,\n"
    "complete, current, operation, running, click, updates, connected, end, ended; a\n"
    "click line ends in the screen shown, numbered as in --click), then the packets and\n"
    "bytes per kind and \"sound\" or \"broken N\"; log lines go to standard error.\n"
    "Exit codes: 0 sound, 1 a broken rule or a failed call, 2 wrong usage or no session\n"
    "(the host did not answer or refused the start, or the initial data did not come).\n";

// One --click: the press point, the release point, and an optional screen to wait for. Point
// limits each coordinate to 0..32767, and rx,ry equal x,y unless the spec names a release point.
struct Click {
  uint16_t x = 0, y = 0;
  uint16_t rx = 0, ry = 0;
  uint16_t screenId = 0;  // wait for the screen of this id after it; 0: none
};

// The parsed command line. Session keeps a reference to it, so it must outlive the Session, as
// main's local does.
struct Options {
  std::string dir;
  std::string name;
  std::string server = "guihost";
  std::vector<Click> clicks;
  uint32_t repeat = 1;
  uint32_t updatesS = 0;
  ProbeStall stall;
  std::string save;
  bool hold = false;
  // The limit in milliseconds for each single wait on the host, not for the whole run.
  uint32_t waitMs = 60000;
};

// Parses a whole decimal number no greater than max. The first character must be a digit, so
// signs, spaces and empty text are refused before strtoull can accept them. Trailing text such as
// "12a" is refused because end does not reach the terminator, and overflow is refused through
// errno or the max check.
bool Number(const char* text, uint64_t max, uint64_t* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Reads "X,Y" by splitting at the first comma, for example "10,20" gives x=10 and y=20. Anything
// further after the comma, such as "10,20,30", fails Number on "20,30". Outputs are written only
// when both halves parse.
bool Point(const std::string& text, uint16_t* x, uint16_t* y) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  uint64_t a = 0, b = 0;
  if (!Number(text.substr(0, comma).c_str(), 0x7FFF, &a) ||
      !Number(text.substr(comma + 1).c_str(), 0x7FFF, &b)) {
    return false;
  }
  *x = static_cast<uint16_t>(a);
  *y = static_cast<uint16_t>(b);
  return true;
}

// Takes the "=S" suffix off first, then the optional ":RX,RY" part. For example, "10,20:30,40=3"
// sets screenId from "3", then reads the press at 10,20 and the release at 30,40. With no colon,
// substr(0, npos) is the whole text and the release stays at the press point.
bool ParseClick(std::string text, Click* click) {
  const size_t equals = text.find('=');
  if (equals != std::string::npos) {
    // A screen number as the host's scripts count; the packets' bases carry its id.
    if (!ZCommScreenIdFromText(text.substr(equals + 1), &click->screenId)) return false;
    text.resize(equals);
  }
  const size_t colon = text.find(':');
  if (!Point(text.substr(0, colon), &click->x, &click->y)) return false;
  click->rx = click->x;
  click->ry = click->y;
  return colon == std::string::npos || Point(text.substr(colon + 1), &click->rx, &click->ry);
}

// Returns 2 so that callers can write "return Usage(...), -1" and still give ParseOptions its -1.
int Usage(const std::string& why) {
  PrintRefusedCommandLine("guiprobe", why, kUsage);
  return kExitNoSession;
}

// 1 parsed, 0 help shown, -1 refused (the reason printed).
int ParseOptions(int argc, char** argv, Options* o) {
  // Options and the folder may appear in any order. Each option that takes a value consumes the
  // next argument through the value lambda, which fails when no argument is left.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    uint64_t n = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--name") {
      if (!value(&v) || *v == '\0' || std::strlen(v) > 255) return Usage("--name needs a name"), -1;
      o->name = v;
    } else if (arg == "--server") {
      if (!value(&v) || *v == '\0' || std::strlen(v) > 255) {
        return Usage("--server needs a name"), -1;
      }
      o->server = v;
    } else if (arg == "--secrets") {
      if (!value(&v) || *v == '\0') return Usage("--secrets needs a file"), -1;
      // The secrets path takes effect immediately, before the runtime exists, rather than being
      // stored in Options.
      KorSecretsUsePath(v);
    } else if (arg == "--click") {
      Click click;
      if (!value(&v) || !ParseClick(v, &click)) {
        return Usage("--click needs X,Y[:RX,RY][=S]"), -1;
      }
      o->clicks.push_back(click);
    } else if (arg == "--repeat") {
      // Zero is refused, so the click loop always presses the last click at least once.
      if (!value(&v) || !Number(v, 100000, &n) || n == 0) {
        return Usage("--repeat needs 1 to 100000"), -1;
      }
      o->repeat = static_cast<uint32_t>(n);
    } else if (arg == "--updates") {
      if (!value(&v) || !Number(v, 86400, &n)) return Usage("--updates needs seconds"), -1;
      o->updatesS = static_cast<uint32_t>(n);
    } else if (arg == "--slow-ms") {
      if (!value(&v) || !Number(v, 3600000, &n)) return Usage("--slow-ms needs milliseconds"), -1;
      o->stall.ms = static_cast<uint32_t>(n);
    } else if (arg == "--slow-calls") {
      if (!value(&v) || !Number(v, 1000000, &n)) return Usage("--slow-calls needs a count"), -1;
      o->stall.calls = static_cast<uint32_t>(n);
    } else if (arg == "--slow-phase") {
      // Maps the phase to three flags. "all" holds initial and update calls, "initial" holds only
      // initial calls, "update" holds only update calls, and "running" holds update calls but only
      // once the probe's own steps are done.
      if (!value(&v)) return Usage("--slow-phase needs all, initial, update or running"), -1;
      const std::string phase = v;
      if (phase != "all" && phase != "initial" && phase != "update" && phase != "running") {
        return Usage("--slow-phase needs all, initial, update or running"), -1;
      }
      o->stall.initial = phase == "all" || phase == "initial";
      o->stall.update = phase != "initial";
      o->stall.runningOnly = phase == "running";
    } else if (arg == "--save") {
      if (!value(&v) || *v == '\0') return Usage("--save needs a file"), -1;
      o->save = v;
    } else if (arg == "--hold") {
      o->hold = true;
    } else if (arg == "--wait-ms") {
      if (!value(&v) || !Number(v, 3600000, &n) || n == 0) {
        return Usage("--wait-ms needs milliseconds"), -1;
      }
      o->waitMs = static_cast<uint32_t>(n);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return PrintRefusedCommandLine("guiprobe", "unknown option " + arg, kUsage), -1;
    } else if (o->dir.empty()) {
      o->dir = arg;
    } else {
      return Usage("one folder only (" + arg + ")"), -1;
    }
  }
  // The folder must contain a readable kor.conf; this check is done here so a bad folder is
  // refused as usage (exit 2) before anything starts.
  if (o->dir.empty()) return Usage("no folder named"), -1;
  if (access((o->dir + "/kor.conf").c_str(), R_OK) != 0) {
    return Usage(o->dir + "/kor.conf cannot be read"), -1;
  }
  return 1;
}

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes after every line so that a reader of standard output sees each step as it happens, even
// through a pipe.
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// The default end is evaluated at each call, so MsSince(t) measures up to the moment of the call.
double MsSince(ProbeClock::time_point start, ProbeClock::time_point end = ProbeClock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The stop request: SIGTERM and SIGINT are taken by one thread (blocked everywhere else).
std::atomic<bool> s_stop{false};

// Called from main before the Session and the signal thread exist. Threads created afterwards
// inherit the blocked mask, so the two signals are only ever taken by sigtimedwait.
bool BlockStopSignals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
  return pthread_sigmask(SIG_BLOCK, set, nullptr) == 0;
}

// The page tree and object packets are read into records of pool 8.
bool ConfigurePool8() {
  // A 4 MiB buffer (4u << 20 = 4194304 bytes) with static storage, so it stays valid for every
  // later use of the pool.
  static PoolBuffer<4u << 20> buffer;
  PoolConfig config;
  config.poolId = ZUPOBJ_POOL;
  config.subPool = ZUPOBJ_SUB_POOL;
  config.buffer = buffer.data;
  config.size = sizeof(buffer.data);
  // PortPoolConfigure answers how many of the given configurations it accepted; anything but 1
  // counts as failure.
  return PortPoolConfigure(1, &config) == 1;
}

// The first local object of class ZCommClient.
std::string OwnName(Korrt* rt) {
  std::string name;
  (void)ZCommFindOwnObjectName(rt, ZCOMM_CLIENT_CLASS_NAME, &name);
  return name;
}

// Percentile of sorted values (nearest rank).
double Percentile(const std::vector<double>& sorted, double p) {
  // Computes the rank as ceil(p% of the count), using +0.999999 in place of ceil. For example,
  // with 10 values, p=99 gives 9.9 + 0.999999, truncated to 10, which is sorted[9]; p=50 gives
  // rank 5, which is sorted[4]. The clamp keeps the rank within 1..size.
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}
  int Run();
  // A stop request: the waits look at s_stop again.
  void Wake() { client_.Wake(); }

 private:
  bool StartRuntime();
  void StopRuntime();
  int Steps();
  bool Wait(const char* what, const std::function<bool()>& pred);
  bool Press(const Click& click, uint32_t index, double* latency, size_t* bytes);
  int End(bool broken);
  void Table();

  // A reference to main's Options, not a copy.
  const Options& o_;
  Korrt* rt_ = nullptr;
  ZCommClient* own_ = nullptr;
  ZCommServer* host_ = nullptr;
  std::string name_;
  std::string param_;  // our network parameter, without the prefix
  // Serves the probe's own methods, runs the stream checker and holds the figures; Steps and Press
  // read its state under its lock.
  ProbeClient client_;
  bool broken_ = false;
  // True from just before the start call until the host is known to have ended. It tells Run and
  // End whether an end notice is still owed.
  bool inSession_ = false;
};

bool Session::StartRuntime() {
  const std::string config = o_.dir + "/kor.conf";
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = o_.dir.c_str();
  const int32_t created = KorRuntimeCreate(&start, &rt_);
  // A missing key configuration is only logged; startup goes on, and calls are refused later.
  if (created == KOR_ERR_NO_KEY) {
    LOG_ERROR(kModule, "guiprobe: no usable key configuration in %s; calls are refused",
              config.c_str());
  } else if (created != KOR_OK || rt_ == nullptr) {
    LOG_ERROR(kModule, "guiprobe: the runtime did not start from %s (%d)", config.c_str(), created);
    rt_ = nullptr;
    return false;
  }
  // Both classes are registered before the object lookups below, so that KorNew can create either
  // one by name.
  rt_->registerClass(ZCommServerClass());
  rt_->registerClass(ZCommClientClass());
  name_ = o_.name.empty() ? OwnName(rt_) : o_.name;
  if (name_.empty() || !rt_->isLocalObject(name_.c_str())) {
    LOG_ERROR(kModule, "guiprobe: %s names no local object of class %s", o_.dir.c_str(),
              ZCOMM_CLIENT_CLASS_NAME);
    return false;
  }
  // The probe's own object comes from the configured name. Its network record parameter is copied
  // before the record is freed, and an empty parameter counts as failure.
  own_ = dynamic_cast<ZCommClient*>(KorNew(name_.c_str()));
  auto* record =
      static_cast<KorNetworkRecord*>(rt_->lookupName(KOR_NAMETYPE_NETWORK, name_.c_str()));
  if (record != nullptr) param_ = record->parameter;
  KorFree(record);
  if (own_ == nullptr || param_.empty()) {
    LOG_ERROR(kModule, "guiprobe: no object or no network record for %s", name_.c_str());
    return false;
  }
  client_.Bind(name_, o_.stall, &s_stop);
  // The probe's methods are added before startServer, so the server never runs without them.
  if (ZCommClient_AddMethods(own_, name_.c_str()) < 0) return false;
  const int32_t started = rt_->startServer(0);
  if (started != KOR_OK) {
    LOG_ERROR(kModule, "guiprobe: startServer()=%d", started);
    return false;
  }
  // The host object is created only after the server is up; failing here still leaves StopRuntime
  // to undo what was started.
  host_ = dynamic_cast<ZCommServer*>(KorNew(o_.server.c_str()));
  if (host_ == nullptr) {
    LOG_ERROR(kModule, "guiprobe: no ZCommServer object %s known in %s", o_.server.c_str(),
              o_.dir.c_str());
    return false;
  }
  LOG_INFO(kModule, "guiprobe: %s at %s calls %s", name_.c_str(), param_.c_str(),
           o_.server.c_str());
  return true;
}

void Session::StopRuntime() {
  // Both objects are released before the runtime is shut down, and the client is unbound only
  // after the runtime has ended its server.
  if (host_ != nullptr) KorObjectRelease(host_);
  host_ = nullptr;
  if (own_ != nullptr) KorObjectRelease(own_);
  own_ = nullptr;
  // The runtime's stop ends the server (a call in progress answers first) before it takes
  // the classes and their instances away; the method records go with them.
  if (rt_ != nullptr) rt_->shutdownRuntime();
  rt_ = nullptr;
  client_.Unbind();
}

bool Session::Wait(const char* what, const std::function<bool()>& pred) {
  const bool held = client_.WaitFor(pred, std::chrono::milliseconds(o_.waitMs), &s_stop);
  if (!held) {
    auto lock = client_.Lock();
    // Under the client lock, the reasons are checked in order: a host end first, then a stop
    // request, otherwise the limit ran out. A host end that coincides with a stop is therefore
    // reported as the host's.
    if (client_.EndReason() >= 0) {
      Say("ended by host reason %d while waiting for %s\n", client_.EndReason(), what);
    } else if (s_stop.load()) {
      Say("stopped while waiting for %s\n", what);
    } else {
      Say("timeout waiting for %s after %u ms\n", what, o_.waitMs);
    }
  }
  return held;
}

// The press, then (once its change cycle carrying a button came) the release: the engine
// sees them in two dispatches, as a person's click.
bool Session::Press(const Click& click, uint32_t index, double* latency, size_t* bytes) {
  int32_t srvError = 0;
  // Packs x into the low 16 bits and y into the high 16 bits. For example, 100,200 becomes
  // 0x00C80064.
  const uint32_t at = static_cast<uint32_t>(click.x) | (static_cast<uint32_t>(click.y) << 16);
  const uint32_t off = static_cast<uint32_t>(click.rx) | (static_cast<uint32_t>(click.ry) << 16);
  // Latency runs from just before the press call to the arrival of the first change cycle carrying
  // a button after t0, so it includes the call itself.
  const ProbeClock::time_point t0 = ProbeClock::now();
  int32_t r = ZCommServer_SetOperationEvent_Call(host_, name_.c_str(), 0x0101, 0, at, &srvError);
  if (r != 0 || srvError != 0) {
    Say("click %u %u,%u press result %d srvError %d\n", index, click.x, click.y, r, srvError);
    return false;
  }
  ProbeClock::time_point arrival;
  if (!Wait("the change cycle of a press",
            [&] { return client_.ButtonUpdateAfter(t0, &arrival, bytes); })) {
    return false;
  }
  *latency = MsSince(t0, arrival);
  // The release gets its own start time, so its change cycle is matched only with updates after
  // the release call.
  const ProbeClock::time_point t1 = ProbeClock::now();
  r = ZCommServer_SetOperationEvent_Call(host_, name_.c_str(), 0x0102, 0, off, &srvError);
  if (r != 0 || srvError != 0) {
    Say("click %u %u,%u release result %d srvError %d\n", index, click.x, click.y, r, srvError);
    return false;
  }
  // A repeated press waits for its release's cycle too, so that the next one starts from
  // a quiet GUI and is not matched with this one's release.
  ProbeClock::time_point released;
  if (o_.repeat > 1 && !Wait("the change cycle of a release",
                             [&] { return client_.ButtonUpdateAfter(t1, &released); })) {
    return false;
  }
  // With =S, the click is not done until the host shows that screen; otherwise the screen printed
  // is whatever is shown now.
  if (click.screenId != 0 &&
      !Wait("the screen", [&] { return client_.Screen() == click.screenId; })) {
    return false;
  }
  uint16_t screenId = 0;
  {
    auto lock = client_.Lock();
    screenId = client_.Screen();
  }
  Say("click %u %u,%u latency %.3f ms screen %s\n", index, click.x, click.y, *latency,
      ZCommScreenText(screenId).c_str());
  return true;
}

void Session::Table() {
  // Prints one row per kind the checker counted, then the totals, then each break with its batch
  // record, packet index and kind.
  ZCommStreamChecker& checker = client_.checker();
  Say("kind                        packets  elements  data bytes  framed bytes\n");
  for (size_t i = 0; i < checker.KindCount(); ++i) {
    const ZCommStreamKindStats& k = checker.Kind(i);
    Say("0x%04x %-20s %8" PRIu64 " %9" PRIu64 " %11" PRIu64 " %13" PRIu64 "\n", k.kind,
        ZCommKindName(k.kind), k.packets, k.elements, k.dataBytes, k.framedBytes);
  }
  const ZCommStreamKindStats total = checker.Total();
  Say("total                       %8" PRIu64 " %9" PRIu64 " %11" PRIu64 " %13" PRIu64 "\n",
      total.packets, total.elements, total.dataBytes, total.framedBytes);
  for (size_t i = 0; i < checker.BreakCount(); ++i) {
    const ZCommStreamBreak& b = checker.Break(i);
    Say("break: batch %" PRIu64 " packet %d kind 0x%04x%s: %s\n", b.record, b.packet, b.kind,
        b.damaged ? " damaged" : "", b.text);
  }
}

int Session::Steps() {
  // The host's address, read within the 31 bytes guiclient offers.
  uint8_t paramBytes[ZCOMM_NETWORK_PARAM_ANSWER_SIZE] = {};
  KorBinary param;
  param.pBuffer = paramBytes;
  param.size = sizeof paramBytes;
  int32_t srvError = 0;
  int32_t r = ZCommServer_GetNetworkParam_Call(host_, &param, &srvError);
  std::string address;
  if (r != 0 || srvError != 0 ||
      !ZCommDecodeNetworkParam(paramBytes, std::min(param.length, param.size), &address)) {
    Say("host not answering: GetNetworkParam result %d srvError %d\n", r, srvError);
    return kExitNoSession;
  }
  Say("host %s\n", address.c_str());

  // A fixed 292-byte answer buffer. Its result is printed before it is checked, so a refusal still
  // shows its codes.
  uint8_t genBytes[292] = {};
  KorBinary gen;
  gen.pBuffer = genBytes;
  gen.size = sizeof genBytes;
  r = ZCommServer_GetGenConfData_Call(host_, &gen, &srvError);
  Say("genconf result %d srvError %d bytes %u\n", r, srvError, gen.length);
  if (r != 0 || srvError != 0) return kExitNoSession;

  // guiclient's version blocks: the product version and a data version.
  uint8_t productBytes[16] = {0x00, 0x01, 0x00, 0x02};
  uint8_t dataBytes[3] = {0x01, 0x00, 0x00};
  // The probe's blocks are passed full, while the two answer blocks start with length 0 for the
  // host to fill.
  KorBinary product{productBytes, sizeof productBytes, sizeof productBytes};
  KorBinary dataVer{dataBytes, sizeof dataBytes, sizeof dataBytes};
  uint8_t answerProduct[16] = {};
  uint8_t answerData[16] = {};
  KorBinary serverProduct{answerProduct, sizeof answerProduct, 0};
  KorBinary serverData{answerData, sizeof answerData, 0};
  client_.SetStatus(PROBE_STARTING);
  // Set before the call so that, if any later step fails, Run still has End send the end notice. A
  // refused start clears both the status and the flag again.
  inSession_ = true;
  const ProbeClock::time_point start = ProbeClock::now();
  r = ZCommServer_NoticeStartRemoteAccess_Call(host_, name_.c_str(), param_.c_str(), &product,
                                               &dataVer, &serverProduct, &serverData, &srvError);
  Say("start result %d srvError %d\n", r, srvError);
  if (r != 0 || srvError != 0) {
    client_.SetStatus(PROBE_NONE);
    inSession_ = false;
    return kExitNoSession;
  }
  Say("waiting\n");
  // A missing initial data counts as no session (exit 2). Since inSession_ is already set, Run
  // still ends the session.
  if (!Wait("the initial data", [&] { return client_.InitialEndSeen(); })) return kExitNoSession;
  // As guiclient: an initial data that broke a rule is not completed.
  bool initialBroken = false;
  {
    auto lock = client_.Lock();
    initialBroken = client_.checker().BreaksSeen() != 0;
  }
  if (initialBroken) {
    Say("initial data broken\n");
    return kExitBroken;
  }
  const ProbeClient::Figures initial = client_.figures();
  Say("initial batches %" PRIu64 " bytes %" PRIu64 " ms %.1f\n", initial.initialBatches,
      initial.initialBytes, MsSince(start));

  client_.SetStatus(PROBE_INIT_RECEIVED);
  const ProbeClock::time_point complete = ProbeClock::now();
  // Completion is sent only after the initial data passed the checker; only then may the host send
  // the current GUI.
  r = ZCommServer_CompleteInitialData_Call(host_, name_.c_str(), param_.c_str(), &srvError);
  Say("complete result %d srvError %d\n", r, srvError);
  if (r != 0 || srvError != 0) return kExitBroken;
  if (!Wait("the current GUI", [&] { return client_.CurrentGuiComplete(); })) return kExitBroken;
  Say("current ms %.1f\n", MsSince(complete));
  client_.SetStatus(PROBE_RUNNING);
  // The operation status starts negative and becomes 0 or more once the host grants or refuses the
  // right.
  if (!Wait("the operation right", [&] { return client_.OperationStatus() >= 0; })) {
    return kExitBroken;
  }
  int32_t operation = 0;
  {
    auto lock = client_.Lock();
    operation = client_.OperationStatus();
  }
  Say("operation %d\n", operation);
  Say("running\n");

  // Each click once, the last one --repeat times; the figures are the last one's.
  std::vector<double> latencies;
  uint64_t batchBytes = 0;
  uint32_t index = 0;
  // Presses are numbered from 1 across all clicks. For example, two clicks with --repeat 3 press
  // the first one once (1) and the second one three times (2, 3, 4), and only those last three
  // latencies are kept.
  for (size_t c = 0; c < o_.clicks.size(); ++c) {
    const bool last = c + 1 == o_.clicks.size();
    for (uint32_t round = 0; round < (last ? o_.repeat : 1); ++round) {
      double latency = 0;
      size_t bytes = 0;
      if (!Press(o_.clicks[c], ++index, &latency, &bytes)) return kExitBroken;
      if (last) {
        latencies.push_back(latency);
        batchBytes += bytes;
      }
    }
  }
  if (o_.repeat > 1 && !latencies.empty()) {
    // Despite its name, this is the mean of the press cycles' bytes per press, printed next to the
    // median and 99th percentile latencies.
    const double mean = static_cast<double>(batchBytes) / static_cast<double>(latencies.size());
    std::sort(latencies.begin(), latencies.end());
    Say("latency presses %zu median %.3f ms p99 %.3f ms batch-bytes %.0f\n", latencies.size(),
        Percentile(latencies, 50), Percentile(latencies, 99), mean);
  }

  if (o_.updatesS > 0) {
    const ProbeClient::Figures before = client_.figures();
    // A predicate that is never true makes this a plain wait of S seconds that a stop request cuts
    // short. The counts come from the difference in figures before and after.
    client_.WaitFor([] { return false; }, std::chrono::seconds(o_.updatesS), &s_stop);
    const ProbeClient::Figures after = client_.figures();
    const uint64_t cycles = after.cycles - before.cycles;
    const uint64_t bytes = after.cycleBytes - before.cycleBytes;
    Say("updates seconds %u cycles %" PRIu64 " bytes-per-cycle %" PRIu64 "\n", o_.updatesS, cycles,
        cycles != 0 ? bytes / cycles : 0);
  }

  uint8_t connected = 0;
  r = ZCommServer_CheckConnectedStatus_Call(host_, name_.c_str(), &connected);
  Say("connected %u result %d\n", connected, r);
  // Only an answer of exactly 1 counts as connected; any other value, or a failed call, is a
  // broken run.
  if (r != 0 || connected != 1) return kExitBroken;
  // Marks the end of the probe's own steps; the "running" slow phase starts holding calls from
  // here.
  client_.StepsDone();

  if (o_.hold) {
    Say("holding\n");
    // Waits up to a day for the host to end the session; a stop request ends the hold sooner.
    client_.WaitFor([&] { return client_.EndReason() >= 0; }, std::chrono::hours(24), &s_stop);
    auto lock = client_.Lock();
    if (client_.EndReason() >= 0) {
      Say("ended by host reason %d\n", client_.EndReason());
      // The host ended the session, so End must not send the end notice.
      inSession_ = false;
      return kExitSound;
    }
  }
  return kExitSound;
}

// Sends the end notice only when a session was started and the host has not already ended it. A
// failing notice turns an otherwise sound run into exit 1; a run that is already broken keeps 1.
int Session::End(bool broken) {
  int code = broken ? kExitBroken : kExitSound;
  if (inSession_ && host_ != nullptr) {
    int32_t endReason = -1;
    {
      auto lock = client_.Lock();
      endReason = client_.EndReason();
    }
    if (endReason < 0) {
      int32_t srvError = 0;
      const int32_t r = ZCommServer_NoticeEndRemoteAccess_Call(host_, name_.c_str(), &srvError);
      Say("end result %d srvError %d\n", r, srvError);
      if (!broken_ && (r != 0 || srvError != 0)) code = kExitBroken;
    }
  }
  client_.SetStatus(PROBE_NONE);
  return code;
}

int Session::Run() {
  // The pool is configured before the runtime starts, and the capture is opened before it too, so
  // an unwritable capture file is refused without ever calling the host.
  if (!ConfigurePool8()) {
    std::fprintf(stderr, "guiprobe: pool 8 not configured\n");
    return kExitBroken;
  }
  if (!o_.save.empty() && !client_.OpenCapture(o_.save)) {
    std::fprintf(stderr, "guiprobe: %s cannot be written\n", o_.save.c_str());
    return kExitNoSession;
  }
  if (!StartRuntime()) {
    StopRuntime();
    return kExitNoSession;
  }
  int code = Steps();
  // A no-session result keeps exit 2. The end notice is still sent if the start had succeeded, but
  // its code is ignored.
  if (code != kExitNoSession) {
    code = End(code != kExitSound);
  } else if (inSession_) {
    End(true);
  }
  // Nothing more is taken from the host once the session is over; what it is being
  // answered now is answered first.
  client_.WaitIdle(std::chrono::milliseconds(o_.waitMs));
  StopRuntime();
  // The table and the break count are read only after the runtime is stopped and the client is
  // finished, so no batch arrives while they are printed.
  client_.Finish();
  client_.CloseCapture();
  Table();
  const ProbeClient::Figures f = client_.figures();
  Say("refused %" PRIu64 "\n", f.refused);
  if (!o_.save.empty()) Say("capture written to %s\n", o_.save.c_str());
  const uint64_t breaks = client_.checker().BreaksSeen();
  if (breaks != 0) {
    Say("broken %" PRIu64 "\n", breaks);
    // Any break seen during the run turns a sound or failed run into exit 1, but a run with no
    // session keeps exit 2.
    return code == kExitNoSession ? code : kExitBroken;
  }
  Say(code == kExitSound ? "sound\n" : "failed\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = ParseOptions(argc, argv, &o);
  // ParseOptions returns 0 after --help, which exits 0, and -1 after a refusal, which exits 2.
  if (parsed <= 0) return parsed == 0 ? kExitSound : kExitNoSession;
  sigset_t set;
  if (!BlockStopSignals(&set)) {
    std::fprintf(stderr, "guiprobe: the stop signals cannot be taken\n");
    return kExitNoSession;
  }
  Session session(o);
  std::atomic<bool> done{false};
  // Takes SIGTERM or SIGINT once, and looks for the end of the run between waits.
  std::thread signals([&] {
    int taken = 0;
    while (!done.load()) {
      // Each wait lasts at most 200 ms (200,000,000 ns), so the thread notices done within that
      // time after Run returns.
      timespec limit{0, 200 * 1000 * 1000};
      siginfo_t info;
      taken = sigtimedwait(&set, &info, &limit);
      // Only the first stop signal is taken. Later ones stay blocked and pending, and are never
      // acted on.
      if (taken == SIGTERM || taken == SIGINT) {
        LOG_INFO(kModule, "guiprobe: stop requested");
        s_stop.store(true);
        // Wakes any wait in progress so that it looks at s_stop at once, rather than at the end of
        // its limit.
        session.Wake();
        break;
      }
    }
  });
  const int code = session.Run();
  // The signal thread is told to end only after Run has returned and is joined before main
  // returns, so the Session it refers to is still alive for every Wake.
  done.store(true);
  signals.join();
  return code;
}
