// korpeer: one middleware process for trying and testing remote calls by hand.
// "serve" runs a runtime with a test class and serves it until stopped; "call" calls any
// method of any object with typed arguments and prints what came back; "netconfig" feeds
// a file of network lines to another process's network-configuration tool; "logs" follows
// another process's log through its log collector.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/usage.h"
#include "kor/src/classes/class_loader.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/broadcast_naming.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/transport/broadcast/broadcast.h"
#include "kor/src/transport/transport_register.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/tool/korti_call.h"
#include "kor/src/tool/korti_log_collector.h"
#include "kor/src/tool/korti_log_receiver.h"
#include "kor/src/tool/korti_network_config.h"
#include "kor/src/util/kor_log.h"
#include "tools/korpeer/peer_values.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed whole by --help and after each refused command line, so it must stay in step with main
// and the command functions.
const char kUsage[] =
    "usage: korpeer [--secrets FILE] serve DIR\n"
    "       korpeer [--secrets FILE] [--repeat N] [--pause MS] [--step] [--tool NAME]\n"
    "               call DIR OBJECT METHOD [ARG...]\n"
    "       korpeer [--secrets FILE] netconfig DIR TARGET FILE [--keep-comments] [--rollback]\n"
    "               [--objects OBJFILE]\n"
    "       korpeer [--secrets FILE] [--count N] names DIR\n"
    "       korpeer [--secrets FILE] lookup|alive DIR TYPE NAME\n"
    "       korpeer [--secrets FILE] logs DIR COLLECTOR ADDRESS LEVEL\n"
    "\n"
    "Each starts a middleware runtime from DIR/kor.conf (relative file names are read in\n"
    "DIR).\n"
    "\n"
    "serve: serves every local object of class KorPeerTest (class.ini, objects.local) with\n"
    "  echo(every wire type) -> the same values; result: the run count\n"
    "  runs() -> u32 run count; result 0\n"
    "  sleep(i32 MS) -> result 0 after MS milliseconds (counts as a run)\n"
    "  ping() -> result 0\n"
    "  meet(i32 MS) -> i32 1 when another meet call was inside at the same time (waits at\n"
    "    most MS for one to come in), else 0; result 0\n"
    "  notify(event) -> printed as \"notify OBJECT NAME BITS HEX\"\n"
    "Received announcements print \"bind|unbind class NAME CLASS\" and\n"
    "\"bind|unbind network NAME TYPE PARAMETER RELAY\" per record they add or take away.\n"
    "It prints \"listening TYPE ADDRESS\" for each listener, then \"ready\", and stops on\n"
    "SIGTERM, SIGINT or the end of standard input, printing \"stopped in MS ms\".\n"
    "\n"
    "call: calls METHOD of OBJECT (its address from DIR's network.ini, else from a\n"
    "broadcast LOOKUP when \"EnableBroadcast\" is 1) and prints\n"
    "\"result N\" and one \"out I TYPE VALUE\" line per out-value; a failed call prints\n"
    "\"error CODE\". ARGs are in-values TYPE:VALUE and out-values out:TYPE, and they\n"
    "must be the method's, in its order: with other out-values its reply is misread, and\n"
    "with fewer its first bytes may be printed as the result, with exit 0 (only bytes\n"
    "left over that are not zero fail the call). A call to a method of the test class\n"
    "above (the object's class record names KorPeerTest) with other values than the\n"
    "method's is refused without being made. The types:\n"
    "  bool:0|1 i8:N u8:N i16:N u16:N i32:N u32:N i64:N u64:N f32:X f64:X str:TEXT\n"
    "  bin:HEX var:TAG:NUMBER event:NAME:BITS:HEX; str alone sends no text (null)\n"
    "  bin:@FILE sends the bytes of FILE\n"
    "  out:TYPE for each type but bin; out:bin:CAPACITY\n"
    "--repeat N calls N times on one connection (each printed), --pause MS between calls;\n"
    "--step waits for a line on standard input before each call after the first;\n"
    "--tool NAME calls the reserved tool object NAME of the process serving OBJECT.\n"
    "With a \"udp\" entry in DIR's NetworkType the call starts DIR's server part first:\n"
    "calls over \"udp\" go out through the relay server it makes.\n"
    "\n"
    "netconfig: replaces the network records of the process serving TARGET (its address\n"
    "from DIR's network.ini) through its network-configuration tool: begins, feeds every\n"
    "line of FILE (name=type,parameter,timestamp; \"#\" and blank lines are kept with\n"
    "--keep-comments) and, with --objects OBJFILE, every line of OBJFILE as a local\n"
    "object, then commits (--rollback: rolls back). Without --objects the process keeps\n"
    "no local objects but its tools. Prints \"start N\", \"line FILE:LINE N\" and\n"
    "\"stop N\" with each result; stops at the first refused line (the process has rolled\n"
    "back then). Exit 0 when every result was 0.\n"
    "\n"
    "names: sends a DISCOVER on every broadcast network of DIR (\"EnableBroadcast\" 1) and\n"
    "prints \"name OBJECT CLASS TYPE PARAMETER\" once per object the answers announce, until\n"
    "N objects were heard (--count) or \"LookupResponseTimeout\" ms passed; then \"done N\".\n"
    "\n"
    "lookup, alive: lookupName or checkAlive of NAME with TYPE 1 (class) or 2 (network);\n"
    "prints \"class NAME VALUE\", \"network NAME TYPE PARAMETER\" or \"none\".\n"
    "\n"
    "logs: subscribes a log receiver of its own to the log collector COLLECTOR of the\n"
    "process at ADDRESS (host:port over tcp) with LEVEL (1 ERROR .. 4 DEBUG). The receiver\n"
    "is served by this process's first listener; its records reach the collector's process\n"
    "by broadcast (\"EnableBroadcast\" 1 on a network both share, and a fixed port in\n"
    "\"NetworkParam\", as an announcement goes out on the network its record names) or by\n"
    "that process's files.\n"
    "Prints \"subscribed RECEIVER\", then each record it is sent as a console line\n"
    "(control characters as '?'), until SIGTERM, SIGINT or the end of standard input;\n"
    "then \"unsubscribed N\" with the collector's answer.\n"
    "\n"
    "The installation's secrets: kor.secrets next to the program, $KOR_SECRETS or\n"
    "--secrets FILE. Exit codes: 0 done, 1 failed, 2 wrong usage.\n";

// Returns kExitUsage so callers can write "return Usage(...)" directly.
int Usage(const std::string& message) {
  PrintRefusedCommandLine("korpeer", message, kUsage);
  return kExitUsage;
}

int RefuseOption(const std::string& option) {
  PrintRefusedCommandLine("korpeer", "unknown option " + option, kUsage);
  return kExitUsage;
}

// ---- The test class. ----

std::atomic<uint32_t> gRuns{0};

// Adds only onEvent to the base object; the test methods are registered per object by
// ServeObjects.
class PeerObject : public KorObject {
 public:
  using KorObject::KorObject;
  // The event's data is printed as lowercase hex, so the bytes 0x01 0xff print "01ff"; a null
  // event prints nothing, and the flush shows the line at once through a pipe.
  void onEvent(const KorEvent* event) override {
    if (event == nullptr) return;
    std::string hex;
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < event->size; ++i) {
      hex += kDigits[event->data[i] >> 4];
      hex += kDigits[event->data[i] & 15];
    }
    std::printf("notify %s %s %u %s\n", getName(), event->name, event->events, hex.c_str());
    std::fflush(stdout);
  }
};

// The construction arguments are ignored; nothrow new returns null instead of throwing when memory
// runs out.
KorObject* ConstructPeer(const KorClass* klass, const char* name,
                         std::span<const KorValue> /*arguments*/) {
  return new (std::nothrow) PeerObject(klass, name);
}

// Null-terminated; one of every wire type, in the order EchoSkeleton reads them, so a caller of
// echo must send them in this order.
const KorTypeId kEchoTypes[] = {
    KOR_TYPE_BOOL,   KOR_TYPE_INT8,   KOR_TYPE_UINT8,  KOR_TYPE_INT16,   KOR_TYPE_UINT16,
    KOR_TYPE_INT32,  KOR_TYPE_UINT32, KOR_TYPE_INT64,  KOR_TYPE_UINT64,  KOR_TYPE_FLOAT,
    KOR_TYPE_DOUBLE, KOR_TYPE_STRING, KOR_TYPE_VARIANT, KOR_TYPE_BINARY, KOR_TYPE_EVENT,
    nullptr};
// The same types again, then one INT32: the call's result, which echo sets to the run count.
const KorTypeId kEchoOut[] = {
    KOR_TYPE_BOOL,   KOR_TYPE_INT8,   KOR_TYPE_UINT8,   KOR_TYPE_INT16,  KOR_TYPE_UINT16,
    KOR_TYPE_INT32,  KOR_TYPE_UINT32, KOR_TYPE_INT64,   KOR_TYPE_UINT64, KOR_TYPE_FLOAT,
    KOR_TYPE_DOUBLE, KOR_TYPE_STRING, KOR_TYPE_VARIANT, KOR_TYPE_BINARY, KOR_TYPE_EVENT,
    KOR_TYPE_INT32,  nullptr};
// The in-list of runs and ping: just the terminator.
const KorTypeId kNoTypes[] = {nullptr};
// runs answers the count, then the result INT32.
const KorTypeId kRunsOut[] = {KOR_TYPE_UINT32, KOR_TYPE_INT32, nullptr};
// One i32 in-value; meet uses this list too.
const KorTypeId kSleepIn[] = {KOR_TYPE_INT32, nullptr};
const KorTypeId kResultOut[] = {KOR_TYPE_INT32, nullptr};

// Reads every value into a local, counts a run and sends the same values back, then the run count
// as the result.
int32_t EchoSkeleton(KorObject* object, KorRequest* request) {
  uint8_t b = 0, u8 = 0;
  int8_t i8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f = 0;
  double d = 0;
  const char* text = nullptr;
  KorVariant variant{};
  KorBinary binary{};
  KorEvent event{};
  const KorDest args[] = {KorDest::Bool(&b),     KorDest::Int8(&i8),      KorDest::UInt8(&u8),
                          KorDest::Int16(&i16),  KorDest::UInt16(&u16),   KorDest::Int32(&i32),
                          KorDest::UInt32(&u32), KorDest::Int64(&i64),    KorDest::UInt64(&u64),
                          KorDest::Float(&f),    KorDest::Double(&d),     KorDest::String(&text),
                          KorDest::Variant(&variant), KorDest::Binary(&binary),
                          KorDest::Event(&event)};
  // On a failed read the code goes back at once: no reply is set and no run is counted.
  const int32_t read = object->getArgs(request, args);
  if (read != KOR_OK) return read;
  // Counted before the reply, so the first echo since start answers 1.
  const uint32_t runs = ++gRuns;
  // An in-binary arrives as size bytes; it goes back out whole.
  binary.length = binary.size;
  const KorValue reply[] = {KorValue::Bool(b),       KorValue::Int8(i8),
                            KorValue::UInt8(u8),     KorValue::Int16(i16),
                            KorValue::UInt16(u16),   KorValue::Int32(i32),
                            KorValue::UInt32(u32),   KorValue::Int64(i64),
                            KorValue::UInt64(u64),   KorValue::Float(f),
                            KorValue::Double(d),     KorValue::String(text),
                            KorValue::Variant(&variant), KorValue::Binary(&binary),
                            KorValue::Event(&event), KorValue::Int32(static_cast<int32_t>(runs))};
  return object->setReply(request, reply);
}

int32_t RunsSkeleton(KorObject* object, KorRequest* request) {
  // A snapshot of the counter; runs takes no values, so getArgs is not called.
  const KorValue reply[] = {KorValue::UInt32(gRuns.load()), KorValue::Int32(0)};
  return object->setReply(request, reply);
}

int32_t SleepSkeleton(KorObject* object, KorRequest* request) {
  int32_t ms = 0;
  const KorDest args[] = {KorDest::Int32(&ms)};
  const int32_t read = object->getArgs(request, args);
  if (read != KOR_OK) return read;
  // Counted even when MS is zero or negative, which sleep not at all.
  ++gRuns;
  // The sleep holds the thread serving this call for MS milliseconds.
  if (ms > 0) KorThreadSleepM(static_cast<uint32_t>(ms));
  const KorValue reply[] = {KorValue::Int32(0)};
  return object->setReply(request, reply);
}

// Each entry ties a method name to its skeleton and to the in and out lists the caller must match.
const KorMethod kEcho{"echo", EchoSkeleton, kEchoTypes, kEchoOut, KOR_METHOD_ORDINARY};
const KorMethod kRuns{"runs", RunsSkeleton, kNoTypes, kRunsOut, KOR_METHOD_ORDINARY};
const KorMethod kSleep{"sleep", SleepSkeleton, kSleepIn, kResultOut, KOR_METHOD_ORDINARY};
int32_t PingSkeleton(KorObject* object, KorRequest* request) {
  const KorValue reply[] = {KorValue::Int32(0)};
  return object->setReply(request, reply);
}

const KorMethod kPing{"ping", PingSkeleton, kNoTypes, kResultOut, KOR_METHOD_ORDINARY};

// Shows from outside whether the server lets two calls run at once: the call that comes
// in while another is inside wakes it, and both answer 1.
struct {
  // Guards inside and meetings and is the lock the waiting call releases.
  std::mutex mutex;
  std::condition_variable changed;
  // How many meet calls are between entering and leaving.
  int inside = 0;
  uint64_t meetings = 0;  // calls that came in and found another inside
} gMeet;

// Call A enters with inside 0, takes before 0, raises inside to 1 and waits. Call B finds inside
// 1, raises meetings to 1, sets met and wakes A, and does not wait. A's predicate sees meetings
// differ from 0, so both answer 1. A lone call with MS of zero or less answers 0 at once.
int32_t MeetSkeleton(KorObject* object, KorRequest* request) {
  int32_t ms = 0;
  const KorDest args[] = {KorDest::Int32(&ms)};
  const int32_t read = object->getArgs(request, args);
  if (read != KOR_OK) return read;
  int32_t met = 0;
  {
    std::unique_lock<std::mutex> lock(gMeet.mutex);
    const uint64_t before = gMeet.meetings;
    if (gMeet.inside > 0) {
      ++gMeet.meetings;
      met = 1;
      gMeet.changed.notify_all();
    }
    ++gMeet.inside;
    if (met == 0 && ms > 0) {
      // wait_for releases the mutex while waiting, which is what lets a second call get in;
      // comparing with before ignores meetings that were over before this call came in.
      met = gMeet.changed.wait_for(lock, std::chrono::milliseconds(ms),
                                   [before] { return gMeet.meetings != before; })
                ? 1
                : 0;
    }
    --gMeet.inside;
  }
  // met first, then the result 0, as kMeetOut lists them.
  const KorValue reply[] = {KorValue::Int32(met), KorValue::Int32(0)};
  return object->setReply(request, reply);
}

const KorTypeId kMeetOut[] = {KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};
const KorMethod kMeet{"meet", MeetSkeleton, kSleepIn, kMeetOut, KOR_METHOD_ORDINARY};
// Registered on each served object and also consulted by PeerValuesFit; the last entry is
// KorObjectNotifyMethod, the notify method the usage lists.
const KorMethod* const kPeerMethods[] = {&kEcho, &kRuns, &kSleep,
                                         &kPing, &kMeet, &KorObjectNotifyMethod};

KorClass MakePeerClass() {
  KorClass klass;
  klass.name = "KorPeerTest";
  klass.construct = ConstructPeer;
  klass.parent = KorObjectClass();
  return klass;
}
// Built at static initialization; StartRuntime registers it in every command, so the class name is
// known before any lookup.
KorClass gPeerClass = MakePeerClass();

// ---- Runtime. ----

Korrt* StartRuntime(const std::string& dir) {
  const std::string config = dir + "/kor.conf";
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = dir.c_str();
  Korrt* handle = nullptr;
  const int32_t result = KorRuntimeCreate(&start, &handle);
  // Without a usable key the runtime still runs and the command goes on; only calls that need a
  // key are refused.
  if (result == KOR_ERR_NO_KEY) {
    std::fprintf(stderr, "korpeer: no usable key configuration in %s; calls that need a key "
                         "are refused\n", config.c_str());
  } else if (result != KOR_OK) {
    std::fprintf(stderr, "korpeer: the runtime did not start from %s (%d)\n", config.c_str(),
                 result);
    return nullptr;
  }
  handle->registerClass(&gPeerClass);
  return handle;
}

// Calls over "udp" go out through a relay server of this process, made by the server
// part from a "udp" listen entry: with one configured, the caller starts its server part.
// False when that fails.
bool StartRelayServer(Korrt* handle) {
  bool relay = false;
  // Every entry is scanned; one udp entry is enough to need the server part.
  for (int32_t i = 0; i < handle->getNetworkTypeCount(); ++i) {
    const KorNetworkType* entry = handle->getNetworkType(i);
    if (entry != nullptr && entry->networkType == KOR_NETWORK_UDP) relay = true;
  }
  if (!relay) return true;
  const int32_t started = handle->startServer(0);
  if (started != KOR_OK) {
    std::fprintf(stderr, "korpeer: the relay server did not start (%d)\n", started);
    return false;
  }
  return true;
}

// ---- serve. ----

int gStopPipe[2] = {-1, -1};

// Only write() is used, which may run inside a signal handler; the byte wakes the poll in
// WaitForStop. A failed write is ignored.
void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gStopPipe[1], &byte, 1);
}

// Until a stop signal or the end of standard input.
void WaitForStop() {
  pollfd fds[2] = {{gStopPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buffer[256];
  for (;;) {
    // EINTR comes when a signal arrives during poll; the byte its handler wrote then wakes the
    // next poll.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the stop pipe ends the wait, an error included.
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      // Input is read and thrown away; zero at the end of input or a read error ends the wait.
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
      if (n <= 0) return;
    }
  }
}

std::vector<KorObject*> ServeObjects(Korrt* handle) {
  std::vector<KorObject*> served;
  // The names come from the name table; only those this process serves locally become objects.
  KorList* names = KorNameObjectsOfClass(gPeerClass.name);
  for (int32_t i = 0; i < KorListCount(names); ++i) {
    const auto* name = static_cast<const char*>(KorListGet(names, i));
    if (!handle->isLocalObject(name)) continue;
    // The methods are registered under the name before the object is created and registered.
    for (const KorMethod* method : kPeerMethods) handle->registerInterface(name, method);
    KorObject* object = KorNew(name);
    if (object != nullptr && handle->registerLocalObject(object) == KOR_OK) {
      served.push_back(object);
    } else {
      std::fprintf(stderr, "korpeer: %s cannot receive events\n", name);
      KorObjectRelease(object);
    }
  }
  // The list came from the name functions and goes back through the runtime's freeNameList.
  handle->freeNameList(names);
  return served;
}

// What a received announcement added or takes away, one line a record.
void PrintNotice(const char* what, const KorBindNotice* notice) {
  // Class records pair an object name with its class; network records carry type, parameter and
  // relay.
  const KorList* classes = notice->lists[KOR_BIND_NOTICE_CLASSES];
  for (int32_t i = 0; i < KorListCount(classes); ++i) {
    const auto* record = static_cast<const KorNameRecord*>(KorListGet(classes, i));
    std::printf("%s class %s %s\n", what, record->name, record->value);
  }
  const KorList* networks = notice->lists[KOR_BIND_NOTICE_NETWORKS];
  for (int32_t i = 0; i < KorListCount(networks); ++i) {
    const auto* record = static_cast<const KorNetworkRecord*>(KorListGet(networks, i));
    std::printf("%s network %s %s %s %u\n", what, record->name,
                KorNetworkTypeText(record->networkType), record->parameter, record->relay);
  }
  std::fflush(stdout);
}

void OnBind(const KorBindNotice* notice) { PrintNotice("bind", notice); }
void OnUnbind(const KorBindNotice* notice) { PrintNotice("unbind", notice); }

// Lets go of the served objects and the runtime: at the end, and when the server could
// not start.
void StopServing(Korrt* handle, const std::vector<KorObject*>& served) {
  // Unregistered first, destroyed only after shutdownRuntime has returned.
  for (KorObject* object : served) handle->unregisterLocalObject(object);
  handle->shutdownRuntime();
  for (KorObject* object : served) KorObjectDestroy(object);
}

int Serve(const std::string& dir) {
  // The pipe and the handlers are set before the runtime starts: a signal during start leaves its
  // byte in the pipe, so WaitForStop returns at once.
  if (pipe(gStopPipe) != 0) return kExitFailure;
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  Korrt* handle = StartRuntime(dir);
  if (handle == nullptr) return kExitFailure;
  handle->setOnBindHandler(OnBind);
  handle->setOnUnbindHandler(OnUnbind);
  std::vector<KorObject*> served = ServeObjects(handle);
  // No object is no failure: the runtime still starts and prints announcements.
  if (served.empty()) {
    // Still useful as a listener that prints announcements, but every call is refused:
    // said before "ready", with the fix.
    std::fprintf(stderr,
                 "korpeer: no local object of class %s in %s: calls to it are refused; it only "
                 "listens and prints announcements (to serve calls, name an object in its "
                 "objects.local, with NAME=%s in its class.ini)\n",
                 gPeerClass.name, dir.c_str(), gPeerClass.name);
    std::fflush(stderr);
  }
  const int32_t started = handle->startServer(0);
  if (started != KOR_OK) {
    std::fprintf(stderr, "korpeer: the server did not start (%d)\n", started);
    StopServing(handle, served);
    return kExitFailure;
  }
  // The same index picks the entry and its listener address; the loop stops at the first entry
  // without an address.
  for (int32_t i = 0; i < handle->getNetworkTypeCount(); ++i) {
    char address[300] = {};
    const KorNetworkType* entry = handle->getNetworkType(i);
    if (entry == nullptr || !KorServerAddress(i, address, sizeof(address))) break;
    std::printf("listening %s %s\n", KorNetworkTypeName(entry->networkType), address);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  WaitForStop();
  // Timed from the end of the wait, so the printed time covers only StopServing.
  const auto begin = std::chrono::steady_clock::now();
  StopServing(handle, served);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
          .count();
  std::printf("stopped in %.1f ms\n", ms);
  std::fflush(stdout);
  return kExitOk;
}

// ---- names. ----

struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  // Keyed by object name, so an object announced twice is printed once.
  std::set<std::string> names;
};
Heard gHeard;

// Sees every announcement before the name table does: the table keeps only what is newer
// than what DIR's files hold, but the DISCOVER result is everything announced.
void OnNamePacket(const KorBroadcastPacket* packet) {
  // Only BIND packets are read; each network record takes its class from the class record of the
  // same name, or "-" when there is none.
  if (packet->kind == KOR_BROADCAST_BIND) {
    KorBroadcastRecords records;
    if (KorBroadcastBodyRead(packet->nameType, packet->body, packet->bodyLength, packet->relay,
                             &records) == KOR_OK) {
      for (const KorNetworkRecord& network : records.networks) {
        std::string className = "-";
        for (const KorNameRecord& record : records.classes) {
          if (std::strcmp(record.name, network.name) == 0) className = record.value;
        }
        // Locked only around the set, the print and the wake, so Names sees a consistent count.
        std::lock_guard<std::mutex> lock(gHeard.mutex);
        if (!gHeard.names.insert(network.name).second) continue;
        std::printf("name %s %s %s %s\n", network.name, className.c_str(),
                    KorNetworkTypeText(network.networkType), network.parameter);
        std::fflush(stdout);
        gHeard.changed.notify_all();
      }
    }
  }
  // Every packet is handed on, so the name table goes on being updated as usual.
  KorBroadcastHandleNames(packet);
}

int Names(const std::string& dir, int count) {
  Korrt* handle = StartRuntime(dir);
  if (handle == nullptr) return kExitFailure;
  // Installed before the DISCOVER goes out, so no answer arrives unseen.
  KorBroadcastSetNameHandler(OnNamePacket);
  const int32_t sent = handle->KorrtBroadcastSend();
  int status = kExitOk;
  size_t heard = 0;
  if (sent != KOR_OK) {
    std::fprintf(stderr, "korpeer: DISCOVER failed (%d)\n", sent);
    status = kExitFailure;
  } else {
    const int32_t waitMs = handle->getConfigInt(KOR_KEY_LOOKUP_RESPONSE_TIMEOUT,
                                                KOR_DEFAULT_LOOKUP_RESPONSE_TIMEOUT);
    std::unique_lock<std::mutex> lock(gHeard.mutex);
    // With count 0 the predicate is never true and the whole timeout passes; with --count 3 it
    // returns once three names are heard, and spurious wakeups only recheck it.
    gHeard.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [count] {
      return count > 0 && gHeard.names.size() >= static_cast<size_t>(count);
    });
    // Read while still holding the lock.
    heard = gHeard.names.size();
  }
  // The resolver's stop takes the handler off the processing thread.
  KorBroadcastSetNameHandler(KorBroadcastHandleNames);
  std::printf("done %zu\n", heard);
  std::fflush(stdout);
  handle->shutdownRuntime();
  return status;
}

// ---- lookup, alive. ----

int Resolve(const std::string& dir, bool alive, const std::string& typeText,
            const std::string& name) {
  // Checked before the runtime starts, so a bad TYPE costs no start.
  if (typeText != "1" && typeText != "2") return Usage("TYPE is 1 or 2");
  const int32_t type = typeText == "1" ? KOR_NAMETYPE_CLASS : KOR_NAMETYPE_NETWORK;
  Korrt* handle = StartRuntime(dir);
  if (handle == nullptr) return kExitFailure;
  // A class lookup gives the class text, a network lookup a network record; both are freed with
  // KorFree.
  void* found = alive ? handle->checkAlive(type, name.c_str())
                      : handle->lookupName(type, name.c_str());
  if (found == nullptr) {
    std::printf("none\n");
  } else if (type == KOR_NAMETYPE_CLASS) {
    std::printf("class %s %s\n", name.c_str(), static_cast<const char*>(found));
  } else {
    const auto* record = static_cast<const KorNetworkRecord*>(found);
    std::printf("network %s %s %s\n", name.c_str(), KorNetworkTypeText(record->networkType),
                record->parameter);
  }
  std::fflush(stdout);
  KorFree(found);
  handle->shutdownRuntime();
  // Exit 0 even when nothing was found; "none" tells that case.
  return kExitOk;
}

// ---- call. ----

// Until a line (or the end) of standard input.
void WaitForLine() {
  for (;;) {
    char c = 0;
    // One byte at a time, so nothing after the newline is taken from standard input; the end of
    // input returns, and later steps then do not wait.
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

// What a failed call's code most likely means to someone trying calls by hand; null
// when the code needs no more than its number.
const char* CallErrorHint(int32_t rc) {
  switch (rc) {
    case KOR_ERR_BAD_PACKET:
      return "the values do not match what the method takes or answers (korpeer --help "
             "lists each test method's values; echo takes one of every type, in order)";
    case KOR_ERR_METHOD_NOT_REGISTERED:
      return "the object has no method of that name";
    case KOR_ERR_CONNECT:
    case KOR_ERR_CONNECT_TIMEOUT:
      return "nothing answered at the object's address in network.ini (is its server "
             "running?)";
    case KOR_ERR_CMAC_MISMATCH:
      return "the two sides' tags do not agree: either they do not share kor.secrets and "
             "the key file's identity, or their kor.conf files set CmacCoversHeader "
             "differently (both sides must set the same)";
    case KOR_ERR_NO_CIPHER_KEY:
    case KOR_ERR_ACCESS_DENIED:
      return "the two sides do not share kor.secrets and the key file's identity";
    case KOR_ERR_RECEIVE_TIMEOUT:
    case KOR_ERR_TIMEOUT:
      return "no answer in time";
    default:
      return nullptr;
  }
}

// "error N" goes to standard output for scripts; the hint, when there is one, goes to standard
// error.
void PrintCallError(int32_t rc) {
  std::printf("error %d\n", rc);
  if (const char* hint = CallErrorHint(rc)) {
    std::fprintf(stderr, "korpeer: error %d: %s\n", rc, hint);
  }
}

// "in: i32 ...; out: u32 ..." of a type list pair; the result's INT32 at the end of the
// out-values is the call's own, so it is left out.
std::string ValuesText(const KorTypeId* in, const KorTypeId* out) {
  // A list with no types reads "none": runs gives "in: none" and one out name, since the result is
  // dropped.
  std::string text = "in:";
  size_t count = 0;
  for (const KorTypeId* t = in; *t != nullptr; ++t, ++count) {
    text += std::string(" ") + korpeer::TypeName((*t)->code);
  }
  if (count == 0) text += " none";
  text += "; out:";
  count = 0;
  // t[1] != nullptr stops one short, dropping the trailing result INT32.
  for (const KorTypeId* t = out; *t != nullptr && t[1] != nullptr; ++t, ++count) {
    text += std::string(" ") + korpeer::TypeName((*t)->code);
  }
  if (count == 0) text += " none";
  return text;
}

// Pairwise by type code, and both lists must end together: an i32 list against an i32,i32 list
// fails.
bool SameTypes(const KorTypeId* a, const KorTypeId* b) {
  for (; *a != nullptr && *b != nullptr; ++a, ++b) {
    if ((*a)->code != (*b)->code) return false;
  }
  return *a == nullptr && *b == nullptr;
}

// A call to a method of the test class with other values than the method's: the server
// refuses some, but a reply read with fewer out-values is misread (its first bytes taken
// for the result) wherever the bytes left over are zero. korpeer knows these methods'
// values, so such a call is refused before it is made; false then, said as a failed call
// with the code of values that do not fit.
bool PeerValuesFit(const std::string& objectName, const std::string& methodName,
                   const korpeer::CallPlan& plan) {
  // An object whose class the name table does not know, or of any other class, is called
  // unchecked.
  const char* className = KorNameClassOf(objectName.c_str());
  if (className == nullptr || std::strcmp(className, gPeerClass.name) != 0) return true;
  for (const KorMethod* method : kPeerMethods) {
    // A method name the test class lacks falls through to true, and the server answers it.
    if (methodName != method->name) continue;
    if (SameTypes(plan.inTypes.data(), method->inTypes) &&
        SameTypes(plan.outTypes.data(), method->outTypes)) {
      return true;
    }
    PrintCallError(KOR_ERR_BAD_PACKET);
    std::fprintf(stderr,
                 "korpeer: %s is of class %s, whose method %s takes and answers %s; the "
                 "values given: %s (the call was not made)\n",
                 objectName.c_str(), gPeerClass.name, method->name,
                 ValuesText(method->inTypes, method->outTypes).c_str(),
                 ValuesText(plan.inTypes.data(), plan.outTypes.data()).c_str());
    return false;
  }
  return true;
}

int Call(const std::string& dir, const std::string& objectName, const std::string& methodName,
         const std::vector<std::string>& arguments, int repeat, int pauseMs, bool step,
         const std::string& tool) {
  korpeer::CallPlan plan;
  std::string error;
  // The arguments are parsed before the runtime starts, so a malformed ARG costs no start.
  if (!korpeer::ParseArguments(arguments, &plan, &error)) return Usage(error);
  Korrt* handle = StartRuntime(dir);
  if (handle == nullptr) return kExitFailure;
  if (!StartRelayServer(handle)) {
    handle->shutdownRuntime();
    return kExitFailure;
  }
  // An object the folder's files do not place is looked up by broadcast first (its
  // answer, possibly relayed by a gateway, is then held like any announcement).
  void* held = KorNameGetRecord(KOR_NAMETYPE_NETWORK, objectName.c_str());
  if (held == nullptr && KorBroadcastEnabled()) {
    held = handle->lookupName(KOR_NAMETYPE_NETWORK, objectName.c_str());
  }
  // The record is not used here; the lookup only puts the answer into the name table for the
  // proxy.
  KorFree(held);
  // Calls through --tool go to a reserved tool object, not to a test method, so they are not
  // checked.
  if (tool.empty() && !PeerValuesFit(objectName, methodName, plan)) {
    handle->shutdownRuntime();
    return kExitFailure;
  }
  KorObject* object = KorNewWithDefaultClass(KorObjectClass(), objectName.c_str());
  int status = kExitOk;
  // With no proxy the status is failure and the call loop does not run.
  if (object == nullptr) {
    std::fprintf(stderr, "korpeer: no object %s\n", objectName.c_str());
    status = kExitFailure;
  }
  // Built from the plan; it has no skeleton because it is only called, never served.
  const KorMethod method{methodName.c_str(), nullptr, plan.inTypes.data(), plan.outTypes.data(),
                         KOR_METHOD_ORDINARY};
  // The first call runs at once; later ones wait the pause, then a line with --step; the loop
  // stops after the first failed call.
  for (int n = 0; status == kExitOk && n < repeat; ++n) {
    if (n > 0 && pauseMs > 0) KorThreadSleepM(static_cast<uint32_t>(pauseMs));
    if (n > 0 && step) WaitForLine();
    KorCall* call = nullptr;
    int32_t result = 0;
    // A fresh copy of the plan's out-destinations each round, plus one for the result at the end.
    std::vector<KorDest> out = plan.out;
    out.push_back(KorDest::Int32(&result));
    int32_t rc = KOR_OK;
    if (!tool.empty()) {
      // A tool call needs no prepared call, so call stays null and releaseCall is skipped.
      rc = KortiCallReserved(object, tool.c_str(), &method, plan.in, out);
    } else {
      rc = object->prepareCall(&method, &call);
      if (rc == KOR_OK) rc = object->invoke(call, plan.in, out);
    }
    if (rc != KOR_OK) {
      PrintCallError(rc);
      status = kExitFailure;
    } else {
      std::printf("result %d\n", result);
      int index = 0;
      // Only out-slots print, numbered from 0 in their own order, whatever in-values stand between
      // them.
      for (const korpeer::Slot& slot : plan.slots) {
        if (slot.out) std::printf("out %d %s\n", index++, korpeer::FormatValue(slot).c_str());
      }
    }
    std::fflush(stdout);
    if (call != nullptr) object->releaseCall(call);
  }
  KorObjectRelease(object);
  handle->shutdownRuntime();
  return status;
}

// ---- netconfig. ----

struct NetconfigPlan {
  std::string dir;
  std::string target;
  std::string file;
  // Empty when --objects was not given; its feed then has no lines.
  std::string objects;
  bool keepComments = false;
  bool rollback = false;
};

// The file's lines without their line ends; false when it cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // A carriage return before the line end is dropped, so CRLF files read like LF files; a last
    // line without a line end is kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  // Reaching the end of the file sets eof and fail, which is normal; only bad counts as a read
  // failure.
  return !in.bad();
}

// One tool method; the call's failure or the method's result.
int32_t ToolCall(KorObject* proxy, const KorMethod* method, std::span<const KorValue> in) {
  int32_t result = 0;
  const KorDest out[] = {KorDest::Int32(&result)};
  const int32_t rc = KortiCallReserved(proxy, KOR_NAME_NETWORK_CONFIG_OBJECT, method, in, out);
  // The call's own failure code and the method's result share one return value, so the caller
  // cannot tell them apart.
  return rc != KOR_OK ? rc : result;
}

int Netconfig(const NetconfigPlan& plan) {
  std::vector<std::string> lines;
  std::vector<std::string> objects;
  // Both files are read before the runtime starts, so an unreadable file opens no session.
  if (!ReadLines(plan.file, &lines)) {
    std::fprintf(stderr, "korpeer: cannot read %s\n", plan.file.c_str());
    return kExitFailure;
  }
  if (!plan.objects.empty() && !ReadLines(plan.objects, &objects)) {
    std::fprintf(stderr, "korpeer: cannot read %s\n", plan.objects.c_str());
    return kExitFailure;
  }
  Korrt* handle = StartRuntime(plan.dir);
  if (handle == nullptr) return kExitFailure;
  KorObject* proxy = KorNewWithDefaultClass(KorObjectClass(), plan.target.c_str());
  if (proxy == nullptr) {
    std::fprintf(stderr, "korpeer: no object %s\n", plan.target.c_str());
    handle->shutdownRuntime();
    return kExitFailure;
  }
  int status = kExitOk;
  const KorValue begin[] = {KorValue::String(plan.file.c_str()),
                            KorValue::Bool(plan.keepComments ? 1 : 0)};
  int32_t result = ToolCall(proxy, &KortiNetworkConfigStartMethod, begin);
  std::printf("start %d\n", result);
  // A refused start leaves status at failure, which skips both feeds and the stop.
  if (result != KOR_OK) status = kExitFailure;
  // Network lines go first, then object lines; each is numbered from 1 within its own file.
  const struct {
    const std::vector<std::string>* lines;
    const std::string* name;
    const KorMethod* method;
  } feeds[] = {{&lines, &plan.file, &KortiNetworkConfigSetNetworkConfigMethod},
               {&objects, &plan.objects, &KortiNetworkConfigSetLocalObjectMethod}};
  for (const auto& feed : feeds) {
    for (size_t i = 0; status == kExitOk && i < feed.lines->size(); ++i) {
      const KorValue in[] = {KorValue::String((*feed.lines)[i].c_str())};
      result = ToolCall(proxy, feed.method, in);
      std::printf("line %s:%zu %d\n", feed.name->c_str(), i + 1, result);
      if (result != KOR_OK) status = kExitFailure;
    }
  }
  // The stop goes out only when every earlier step passed; after a refused line none is sent.
  if (status == kExitOk) {
    const KorValue end[] = {KorValue::Bool(plan.rollback ? 1 : 0)};
    result = ToolCall(proxy, &KortiNetworkConfigStopMethod, end);
    std::printf("stop %d\n", result);
    if (result != KOR_OK) status = kExitFailure;
  }
  std::fflush(stdout);
  KorObjectRelease(proxy);
  handle->shutdownRuntime();
  return status;
}

// ---- logs. ----

// One record as the console line of the process that wrote it; a peer's text cannot
// break the line or steer the terminal.
void PrintRecord(KortiLogReceiver* /*receiver*/, const KorLogRecord* record) {
  LogRecord line;
  // The fields are copied into the common LogRecord so that LogFormatLine formats it like a local
  // console line.
  line.time = {record->time.year,   record->time.month,  record->time.day,
               record->time.hour,   record->time.minute, record->time.second,
               record->time.millisecond};
  line.level = record->level;
  // The copies below take each buffer whole, so the sizes must match on both sides.
  static_assert(sizeof line.module == sizeof record->module);
  static_assert(sizeof line.file == sizeof record->file);
  static_assert(sizeof line.message == sizeof record->message);
  std::memcpy(line.module, record->module, sizeof line.module);
  std::memcpy(line.file, record->file, sizeof line.file);
  std::memcpy(line.message, record->message, sizeof line.message);
  line.line = record->line;
  // Room for the three texts plus 64 bytes for the time, level and line number.
  char text[sizeof line.module + sizeof line.file + sizeof line.message + 64];
  const size_t length = LogFormatLine(line, text, sizeof text);
  for (size_t i = 0; i < length && i < sizeof text; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Every control character, line ends and escapes included, becomes '?'.
    if (c < 0x20 || c == 0x7f) text[i] = '?';
  }
  // A reported length of the buffer size or more is cut to sizeof text - 1.
  std::printf("%.*s\n", static_cast<int>(length < sizeof text ? length : sizeof text - 1), text);
  std::fflush(stdout);
}

int Logs(const std::string& dir, const std::string& collectorName, const std::string& address,
         int level) {
  // As in Serve, the stop pipe and handlers come first, so a signal during start is not lost.
  if (pipe(gStopPipe) != 0) return kExitFailure;
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  Korrt* handle = StartRuntime(dir);
  if (handle == nullptr) return kExitFailure;
  const int32_t started = handle->startServer(0);
  char own[300] = {};
  // The receiver's address is the first listener's; without it the collector's process could not
  // reach the receiver.
  if (started != KOR_OK || !KorServerAddress(0, own, sizeof own)) {
    std::fprintf(stderr, "korpeer: the server did not start (%d)\n", started);
    handle->shutdownRuntime();
    return kExitFailure;
  }
  // The process id makes the name differ between korpeer runs on one machine.
  const std::string receiverName = "korpeer.logs." + std::to_string(getpid());
  // The collector's process finds the receiver by these records (announced when
  // broadcast runs); this process finds the collector at ADDRESS.
  const struct {
    int32_t type;
    const std::string name;
    const std::string value;
  } records[] = {{KOR_NAMETYPE_NETWORK, collectorName, "tcp," + address},
                 {KOR_NAMETYPE_CLASS, receiverName, KORTI_LOG_RECEIVER_CLASS},
                 {KOR_NAMETYPE_NETWORK, receiverName, std::string("tcp,") + own}};
  for (const auto& record : records) {
    // A failed bind is only reported; the subscription is still tried.
    const int32_t bound = handle->bindName(record.type, record.name.c_str(), record.value.c_str());
    // -62: broadcast is off; the record is held all the same.
    if (bound != KOR_OK && bound != KOR_ERR_BROADCAST_DISABLED) {
      std::fprintf(stderr, "korpeer: %s=%s not bound (%d)\n", record.name.c_str(),
                   record.value.c_str(), bound);
    }
  }
  auto* collector = dynamic_cast<KortiLogCollector*>(
      KorNewInstance(KortiLogCollectorClass(), collectorName.c_str(), {}));
  auto* receiver = dynamic_cast<KortiLogReceiver*>(
      KorNewInstance(KortiLogReceiverClass(), receiverName.c_str(), {}));
  int status = kExitOk;
  // A local collector means the name resolved to this process, not to the one at ADDRESS.
  if (collector == nullptr || receiver == nullptr || collector->isLocal()) {
    std::fprintf(stderr, "korpeer: no collector proxy %s or no receiver\n",
                 collectorName.c_str());
    status = kExitFailure;
  } else {
    // The handler is set before subscribing, so records sent right after the subscription are
    // printed.
    receiver->SetHandler(PrintRecord);
    const int32_t rc = collector->RegisterReceiverClient(receiver, level);
    if (rc != KOR_OK) {
      std::printf("error %d\n", rc);
      if (rc == KOR_ERR_NOT_FOUND) {
        // The collector runs in every process, but only a local object is served.
        std::fprintf(stderr,
                     "korpeer: error %d: the process at %s does not serve the log object "
                     "%s: its objects.local must list it, with the class %s in its class.ini "
                     "(guihost's and guiclient's files as shipped give the class but do not "
                     "list the object)\n",
                     rc, address.c_str(), collectorName.c_str(), KORTI_LOG_COLLECTOR_CLASS);
      }
      status = kExitFailure;
    } else {
      std::printf("subscribed %s\n", receiverName.c_str());
      std::fflush(stdout);
      WaitForStop();
      // The collector is asked to drop the receiver only after the stop, and its answer is
      // printed.
      std::printf("unsubscribed %d\n", collector->UnregisterReceiverClient(receiver));
    }
    std::fflush(stdout);
  }
  // The handler is cleared before the runtime stops, so no record is printed during shutdown; the
  // receiver is released after it.
  if (receiver != nullptr) receiver->SetHandler(nullptr);
  KorObjectRelease(collector);
  handle->shutdownRuntime();
  KorObjectRelease(receiver);
  return status;
}

// Base 10, the whole text, bounds inclusive: "12x", "" and "0" with a low of 1 all fail, as does
// an out-of-range value through errno.
bool ParseCount(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || end == text || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

// Options count only before the command word; netconfig's own flags are read later from args.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  int repeat = 1;
  int pauseMs = 0;
  int count = 0;
  bool step = false;
  std::string tool;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!args.empty()) {
      args.push_back(arg);  // call arguments may look like anything
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--step") {
      step = true;
    } else if (arg == "--tool") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      tool = argv[++i];
    } else if (arg == "--count") {
      // The value is checked before i moves past it, and only then skipped.
      if (i + 1 >= argc || !ParseCount(argv[i + 1], 1, 1000000, &count)) {
        return Usage("--count needs a number of 1 or more");
      }
      ++i;
    } else if (arg == "--secrets" || arg == "--repeat" || arg == "--pause") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "--secrets") {
        KorSecretsUsePath(value);
      } else if (!ParseCount(value, arg == "--repeat" ? 1 : 0, 1000000,
                             arg == "--repeat" ? &repeat : &pauseMs)) {
        return Usage("bad value for " + arg + ": " + value);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return RefuseOption(arg);
    } else {
      args.push_back(arg);
    }
  }
  // Line buffering sends each line to a pipe as it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (args.empty()) return Usage("no command");
  if (args[0] == "serve") {
    if (args.size() != 2) return Usage("serve takes one folder");
    return Serve(args[1]);
  }
  if (args[0] == "call") {
    if (args.size() < 4) return Usage("call needs a folder, an object and a method");
    return Call(args[1], args[2], args[3], {args.begin() + 4, args.end()}, repeat, pauseMs,
                step, tool);
  }
  if (args[0] == "netconfig") {
    NetconfigPlan plan;
    std::vector<std::string> words;
    // netconfig's flags may stand anywhere after the command; the other words must be exactly
    // folder, target and file.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--keep-comments") {
        plan.keepComments = true;
      } else if (args[i] == "--rollback") {
        plan.rollback = true;
      } else if (args[i] == "--objects") {
        if (i + 1 >= args.size()) return Usage("--objects needs a file");
        plan.objects = args[++i];
      } else if (args[i].size() > 1 && args[i][0] == '-') {
        return RefuseOption(args[i]);
      } else {
        words.push_back(args[i]);
      }
    }
    if (words.size() != 3) return Usage("netconfig needs a folder, a target and a file");
    plan.dir = words[0];
    plan.target = words[1];
    plan.file = words[2];
    return Netconfig(plan);
  }
  if (args[0] == "lookup" || args[0] == "alive") {
    if (args.size() != 4) return Usage(args[0] + " takes a folder, a type and a name");
    return Resolve(args[1], args[0] == "alive", args[2], args[3]);
  }
  if (args[0] == "logs") {
    int level = 0;
    if (args.size() != 5) return Usage("logs takes a folder, a collector, an address and a level");
    // LEVEL must be 1 to 4.
    if (!ParseCount(args[4].c_str(), 1, 4, &level)) return Usage("LEVEL is 1 to 4");
    return Logs(args[1], args[2], args[3], level);
  }
  if (args[0] == "names") {
    if (args.size() != 2) return Usage("names takes one folder");
    return Names(args[1], count);
  }
  return Usage("unknown command " + args[0]);
}
