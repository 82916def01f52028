// fake_host: a host for the client's tests. It starts the middleware from a folder,
// serves a ZCommServer object and answers every method from a script
// (fake_host_script.h): results, srvError, the general configuration and network
// parameter bytes, delays, or silence. Each call is logged on stderr as it arrives.
// A start it answers with 0 opens a session: a thread of its own then calls the client
// as a host does (batches from a capture or raw bytes, end notices, operation status),
// each call and its outcome logged.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/kor_secrets.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/server/zcomm_server.h"
#include "tests/support/fake_host/fake_host_script.h"

namespace {

constexpr const char* kModule = "FAKEHOST";

// Printed to standard output for --help, and by Usage to standard error after a reason.
const char kUsage[] =
    "usage: fake_host [--name NAME] [--script FILE] [--secrets FILE] DIR\n"
    "Serves a ZCommServer object from the middleware files in DIR (kor.conf, class.ini,\n"
    "network.ini, objects.local, keys) and answers its methods from the script. Logs\n"
    "\"serving NAME at ADDRESS\" once it serves, and each call as it comes; ends on\n"
    "SIGTERM or SIGINT (at once, without answering, while a silent call is held).\n"
    "  --name NAME     the object served (default: DIR's first local object of class\n"
    "                  ZCommServer)\n"
    "  --script FILE   the answers, one directive a line, METHOD WHAT [VALUES]:\n"
    "                    METHOD result N | srvError N | delay MS | silent\n"
    "                    GetGenConfData record W H FIRST SECOND [NAME...]\n"
    "                    GetGenConfData bytes HEX\n"
    "                    GetNetworkParam address TEXT | bytes HEX\n"
    "                    CheckConnectedStatus connected N\n"
    "                    GetOperationStatus status N\n"
    "                    RequestOperationStatus granted N\n"
    "                    NoticeStartRemoteAccess versions PRODUCT DATA (hex, - none)\n"
    "                  without a script every method answers 0; GetGenConfData\n"
    "                  640 x 480 \"RGB565\"; GetNetworkParam the object's own address;\n"
    "                  NoticeStartRemoteAccess the versions 00010002 010000\n"
    "                  Session lines: after a NoticeStartRemoteAccess answered with\n"
    "                  result and srvError 0, a thread calls that client's ZCommClient\n"
    "                  object, line by line in script order:\n"
    "                    send initial FILE [N] a capture's initial batches (carrier 1),\n"
    "                                         each by SetInitialGuiData (the first N)\n"
    "                    send update FILE     its object-state batches (carrier 2), each\n"
    "                                         by SetUpdateGuiObjectData\n"
    "                    send initial-hex HEADER DATA | send update-hex HEADER DATA\n"
    "                                         one batch, both blobs as sent (hex, - empty)\n"
    "                    after MS             waits MS ms\n"
    "                    end REASON           NoticeEndRemoteAccess(REASON)\n"
    "                    status N             SetOperationStatus(N)\n"
    "                    refresh              AddRefreshRect\n"
    "                    hold                 waits for a SIGUSR1 (one signal lets one\n"
    "                                         held line go, also a later one)\n"
    "                  A session line after \"on-complete\" runs once the client's\n"
    "                  CompleteInitialData was answered 0. Each call is logged\n"
    "                  \"client call METHOD -> RESULT status STATUS\"; a failed call ends\n"
    "                  the batches of its line. A bad line is named with its number\n"
    "                  and the program exits 2.\n"
    "  --secrets FILE  the installation's secrets (default: $KOR_SECRETS, or kor.secrets\n"
    "                  next to the program)\n";

// An empty name asks Serving::Start to find the object; an empty script keeps the built-in
// answers.
struct Options {
  std::string dir;
  std::string name;
  std::string script;
};

// Filled by ParseOptions before any thread exists and only read afterwards; s_ownAddress is set
// once by Serving::Start and is the default GetNetworkParam answer.
fakehost::Script s_script;
std::string s_ownAddress;

// The stop request and the calls held by a delay or silence.
std::mutex s_holdMutex;
std::condition_variable s_holdWake;
bool s_stopping = false;
// Read by main at the stop to decide whether the process must end with _exit.
int s_silentHeld = 0;
// SIGUSR1s not yet taken by a hold line.
int s_goes = 0;

// The scripted answer of a method, after its delay or (silent) never. The log line says
// that the call came, so a test can wait for it.
const fakehost::MethodAnswer& Arrive(const char* method) {
  // The call is logged before any hold, so a test sees it arrive even when it is never answered.
  const fakehost::MethodAnswer& a = s_script.answers[fakehost::MethodIndex(method)];
  LOG_INFO(kModule, "fake_host: call %s", method);
  std::unique_lock<std::mutex> lock(s_holdMutex);
  // A silent call that comes once the stop has begun ends the process at once; otherwise it is
  // counted and waits on a predicate that is never true, so its thread stays until main ends the
  // process.
  if (a.silent) {
    if (s_stopping) {
      LOG_INFO(kModule, "fake_host: %s came while stopping: ended unanswered", method);
      std::fflush(stderr);
      _exit(0);
    }
    ++s_silentHeld;
    LOG_INFO(kModule, "fake_host: %s held without answer", method);
    s_holdWake.wait(lock, [] { return false; });
  }
  // The delay is cut short by the stop, and the scripted answer is still given.
  if (a.delayMs != 0) {
    s_holdWake.wait_for(lock, std::chrono::milliseconds(a.delayMs), [] { return s_stopping; });
  }
  return a;
}

int32_t Answer(const fakehost::MethodAnswer& a, const char* method, int32_t* srvError) {
  // Methods without a srvError pass null, as CheckConnected does.
  if (srvError != nullptr) *srvError = a.srvError;
  LOG_INFO(kModule, "fake_host: %s answers result %d srvError %d", method, a.result, a.srvError);
  return a.result;
}

// The out-binary's bytes, cut to the caller's capacity.
void Fill(KorBinary* out, const std::vector<uint8_t>& bytes, const char* method) {
  // The whole buffer is zeroed first and the length is always its full size: 2 bytes into a
  // capacity of 8 give 2 bytes, then 6 zeros, length 8; 10 bytes into 4 keep the first 4 and log
  // the cut.
  if (out == nullptr || out->pBuffer == nullptr) return;
  std::memset(out->pBuffer, 0, out->size);
  const size_t n = std::min<size_t>(bytes.size(), out->size);
  if (n < bytes.size()) {
    LOG_INFO(kModule, "fake_host: %s: %zu bytes cut to the capacity %u", method, bytes.size(),
             out->size);
  }
  if (n != 0) std::memcpy(out->pBuffer, bytes.data(), n);
  out->length = out->size;
}

std::string HexOf(const KorBinary* binary) {
  // Two lowercase hex digits for each byte up to size; "-" for a null or empty binary.
  if (binary == nullptr || binary->pBuffer == nullptr) return "-";
  std::string text;
  char pair[3];
  for (uint32_t i = 0; i < binary->size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", binary->pBuffer[i]);
    text += pair;
  }
  return text.empty() ? "-" : text;
}

// A version block answered: the script's bytes, cut to the caller's capacity.
void Version(KorBinary* out, const std::vector<uint8_t>& bytes) {
  if (out == nullptr) return;
  // Unlike Fill, the length is what was copied: 5 bytes into a capacity of 3 give length 3, and a
  // null buffer gives length 0.
  const size_t n = out->pBuffer != nullptr ? std::min<size_t>(bytes.size(), out->size) : 0;
  if (n != 0) std::memcpy(out->pBuffer, bytes.data(), n);
  out->length = static_cast<uint32_t>(n);
}

// A session toward one client: the script's session lines on a thread of its own, as a
// host's send threads call their clients (never inside the client's own call).
struct Session {
  // completed is set by CompleteInitial and done is set by RunSession as its last act, so
  // StartSession can join the thread.
  std::string client;
  std::thread thread;
  bool completed = false;      // under s_holdMutex
  bool done = false;           // under s_holdMutex
  KorObject* proxy = nullptr;  // under s_holdMutex; pinned, so that the stop can cut it
};
// Taking s_holdMutex first and then s_sessionMutex would break this order.
std::mutex s_sessionMutex;  // the list; taken before s_holdMutex
std::vector<std::unique_ptr<Session>> s_sessions;

bool Stopping() {
  std::lock_guard<std::mutex> lock(s_holdMutex);
  return s_stopping;
}

void Logged(const char* method, const fakehost::SessionStep& step, int32_t r, int32_t status,
            const std::string& more = "") {
  // line is the script line the call came from, so a test can match log lines to its script.
  LOG_INFO(kModule, "fake_host: client call %s -> %d status %d (line %d%s)", method, r, status,
           step.line, more.c_str());
}

void RunSteps(KorObject* proxy, const std::vector<fakehost::SessionStep>& steps) {
  using Step = fakehost::SessionStep;
  for (const Step& step : steps) {
    // The stop is checked before each line, so at most the line in progress finishes.
    if (Stopping()) return;
    int32_t status = 0;
    int32_t r = 0;
    switch (step.kind) {
      case Step::kInitial:
      case Step::kUpdate: {
        const bool initial = step.kind == Step::kInitial;
        const char* method = initial ? "SetInitialGuiData" : "SetUpdateGuiObjectData";
        // Each batch also checks the stop, so a long capture ends between batches.
        for (size_t i = 0; i < step.batches.size() && !Stopping(); ++i) {
          auto& [headers, data] = step.batches[i];
          // In-values: sent, never written.
          KorBinary h{const_cast<uint8_t*>(headers.data()), static_cast<uint32_t>(headers.size()),
                      static_cast<uint32_t>(headers.size())};
          KorBinary d{const_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                      static_cast<uint32_t>(data.size())};
          // Reset before each call so that the logged status belongs to this batch.
          status = 0;
          r = initial ? ZCommClient_SetInitialGuiData_Call(proxy, &h, &d, &status)
                      : ZCommClient_SetUpdateGuiObjectData_Call(proxy, &h, &d, &status);
          Logged(method, step, r, status,
                 ", batch " + std::to_string(i + 1) + " of " + std::to_string(step.batches.size()));
          if (r != 0) break;  // the client is gone or refuses: the rest of the line too
        }
        break;
      }
      case Step::kAfter: {
        std::unique_lock<std::mutex> lock(s_holdMutex);
        // Woken early by the stop; the check at the next line then returns.
        s_holdWake.wait_for(lock, std::chrono::milliseconds(step.value), [] { return s_stopping; });
        break;
      }
      case Step::kEnd:
        r = ZCommClient_NoticeEndRemoteAccess_Call(proxy, static_cast<int8_t>(step.value), &status);
        Logged("NoticeEndRemoteAccess", step, r, status);
        break;
      case Step::kStatus:
        r = ZCommClient_SetOperationStatus_Call(proxy, static_cast<uint8_t>(step.value), &status);
        Logged("SetOperationStatus", step, r, status);
        break;
      case Step::kRefresh:
        r = ZCommClient_AddRefreshRect_Call(proxy, &status);
        Logged("AddRefreshRect", step, r, status);
        break;
      case Step::kHold: {
        LOG_INFO(kModule, "fake_host: line %d holds until a SIGUSR1", step.line);
        std::unique_lock<std::mutex> lock(s_holdMutex);
        // A SIGUSR1 that came before this line is already counted in s_goes, so the line goes on
        // at once; each hold takes exactly one.
        s_holdWake.wait(lock, [] { return s_goes > 0 || s_stopping; });
        if (s_stopping) return;
        --s_goes;
        LOG_INFO(kModule, "fake_host: line %d goes on", step.line);
        break;
      }
    }
  }
}

void RunSession(Session* s) {
  // A failed proxy skips every line, and the session is still marked done below.
  KorObject* proxy = KorNew(s->client.c_str());
  if (proxy == nullptr) {
    LOG_ERROR(kModule, "fake_host: no proxy for the client %s (its name records?)",
              s->client.c_str());
  } else {
    LOG_INFO(kModule, "fake_host: session with %s: %zu line(s), %zu on completion",
             s->client.c_str(), s_script.session.size(), s_script.onComplete.size());
    // Only a pinned proxy is published for JoinSessions to cut; when the stop began before this
    // point, JoinSessions may already have passed this session, so the cut is done here.
    if (ZCommPinConnection(proxy)) {
      std::lock_guard<std::mutex> lock(s_holdMutex);
      if (s_stopping) ZCommCutConnection(proxy);
      s->proxy = proxy;
    }
    RunSteps(proxy, s_script.session);
    // The on-complete lines need a CompleteInitialData answered 0 for this client; a stop ends the
    // wait and skips them.
    if (!s_script.onComplete.empty()) {
      bool completed = false;
      {
        std::unique_lock<std::mutex> lock(s_holdMutex);
        s_holdWake.wait(lock, [s] { return s->completed || s_stopping; });
        completed = s->completed && !s_stopping;
      }
      if (completed) RunSteps(proxy, s_script.onComplete);
    }
    bool stopped = false;
    {
      std::lock_guard<std::mutex> lock(s_holdMutex);
      // Cleared before the release, so the stop never cuts an object already released.
      s->proxy = nullptr;
      stopped = s_stopping;
    }
    KorObjectRelease(proxy);
    LOG_INFO(kModule, "fake_host: session with %s: %s", s->client.c_str(),
             stopped ? "stopped" : "every line run");
  }
  std::lock_guard<std::mutex> lock(s_holdMutex);
  // Set last, under the lock, so a thread seen as done has nothing left but to return.
  s->done = true;
}

// A new session for the client; finished ones are joined here.
void StartSession(const char* client) {
  std::lock_guard<std::mutex> lock(s_sessionMutex);
  // Checked while the list is held: a start either comes before JoinSessions takes the list, and
  // is joined there, or sees the stop and opens nothing.
  if (Stopping()) return;
  for (auto it = s_sessions.begin(); it != s_sessions.end();) {
    bool done = false;
    {
      std::lock_guard<std::mutex> hold(s_holdMutex);
      done = (*it)->done;
    }
    if (done) {
      (*it)->thread.join();
      it = s_sessions.erase(it);
    } else {
      ++it;
    }
  }
  auto session = std::make_unique<Session>();
  session->client = client;
  Session* s = session.get();
  // The raw pointer stays valid because its owner stays in s_sessions until the thread is joined.
  session->thread = std::thread([s] { RunSession(s); });
  s_sessions.push_back(std::move(session));
}

// The stop: every session thread is woken (s_stopping), its call in flight cut, and joined.
void JoinSessions() {
  // s_stopping is already set and every wait already woken by main; what is left is a call blocked
  // inside the middleware.
  std::lock_guard<std::mutex> lock(s_sessionMutex);
  {
    // A client holding a call must not hold the stop.
    std::lock_guard<std::mutex> hold(s_holdMutex);
    for (auto& session : s_sessions) {
      if (session->proxy != nullptr) ZCommCutConnection(session->proxy);
    }
  }
  // Joining happens outside s_holdMutex, which the threads still need to finish.
  for (auto& session : s_sessions) session->thread.join();
  s_sessions.clear();
}

int32_t StartRemoteAccess(const char* client, const KorBinary* productVer, const KorBinary* dataVer,
                          KorBinary* product, KorBinary* data, int32_t* srvError) {
  const char* m = "NoticeStartRemoteAccess";
  const fakehost::MethodAnswer& a = Arrive(m);
  const std::string name = client != nullptr ? client : "";
  LOG_INFO(kModule, "fake_host: %s from %s, versions %s %s", m, name.c_str(),
           HexOf(productVer).c_str(), HexOf(dataVer).c_str());
  // The versions are written whatever the answer, error or not.
  Version(product, s_script.productVersion);
  Version(data, s_script.dataVersion);
  const int32_t r = Answer(a, m, srvError);
  // Only a clean start from a named client opens a session; a second start from the same client
  // opens a second one beside the first.
  if (a.result == 0 && a.srvError == 0 && !name.empty()) StartSession(name.c_str());
  return r;
}

int32_t CheckConnected(const char*, uint8_t* connected) {
  const char* m = "CheckConnectedStatus";
  const fakehost::MethodAnswer& a = Arrive(m);
  // The connected value comes from the script's "connected N".
  if (connected != nullptr) *connected = a.value;
  return Answer(a, m, nullptr);
}

int32_t EndRemoteAccess(const char*, int32_t* srvError) {
  const char* m = "NoticeEndRemoteAccess";
  return Answer(Arrive(m), m, srvError);
}

int32_t CompleteInitial(const char* client, const char* param, int32_t* srvError) {
  const char* m = "CompleteInitialData";
  const fakehost::MethodAnswer& a = Arrive(m);
  const std::string name = client != nullptr ? client : "";
  LOG_INFO(kModule, "fake_host: %s from %s at %s", m, name.c_str(), param != nullptr ? param : "");
  const int32_t r = Answer(a, m, srvError);
  // The flag is set under both locks in their fixed order; the notify wakes the session threads
  // waiting in RunSession.
  if (a.result == 0 && a.srvError == 0) {
    // The session's on-complete lines go on from its own thread once this has answered.
    std::lock_guard<std::mutex> lock(s_sessionMutex);
    {
      std::lock_guard<std::mutex> hold(s_holdMutex);
      for (auto& session : s_sessions) {
        // Matched by name, so every open session of that client goes on.
        if (session->client == name) session->completed = true;
      }
    }
    s_holdWake.notify_all();
  }
  return r;
}

int32_t RequestCurrent(const char*, int32_t* srvError) {
  const char* m = "RequestCurrentGuiObjectData";
  return Answer(Arrive(m), m, srvError);
}

int32_t OperationEvent(const char*, uint32_t, uint32_t, uint32_t, int32_t* srvError) {
  const char* m = "SetOperationEvent";
  return Answer(Arrive(m), m, srvError);
}

int32_t OperationStatus(const char*, uint8_t* status, int32_t* srvError) {
  const char* m = "GetOperationStatus";
  const fakehost::MethodAnswer& a = Arrive(m);
  if (status != nullptr) *status = a.value;
  return Answer(a, m, srvError);
}

int32_t RequestOperation(const char*, uint8_t, uint8_t* granted, int32_t* srvError) {
  const char* m = "RequestOperationStatus";
  const fakehost::MethodAnswer& a = Arrive(m);
  if (granted != nullptr) *granted = a.value;
  return Answer(a, m, srvError);
}

int32_t NetworkParam(KorBinary* out, int32_t* srvError) {
  const char* m = "GetNetworkParam";
  const fakehost::MethodAnswer& a = Arrive(m);
  // A bytes directive wins; otherwise the script's address or the object's own is encoded into the
  // caller's buffer.
  if (a.hasBytes) {
    Fill(out, a.bytes, m);
  } else if (out != nullptr && out->pBuffer != nullptr) {
    const std::string& address = a.hasAddress ? a.address : s_ownAddress;
    // A failed encoding is only logged; the result and srvError are still the script's.
    if (ZCommEncodeNetworkParam(address.c_str(), out) != 0) {
      LOG_ERROR(kModule, "fake_host: %s does not fit %u bytes", address.c_str(), out->size);
    }
  }
  return Answer(a, m, srvError);
}

int32_t GenConfData(KorBinary* out, int32_t* srvError) {
  const char* m = "GetGenConfData";
  const fakehost::MethodAnswer& a = Arrive(m);
  // The bytes are copied as Fill does, cut to the caller's capacity.
  Fill(out, a.bytes, m);
  return Answer(a, m, srvError);
}

// Built once at start-up and bound in Serving::Start.
const ZCommServerImplementation kImplementation = [] {
  ZCommServerImplementation t;
  t.NoticeStartRemoteAccess = StartRemoteAccess;
  t.CheckConnectedStatus = CheckConnected;
  t.NoticeEndRemoteAccess = EndRemoteAccess;
  t.CompleteInitialData = CompleteInitial;
  t.RequestCurrentGuiObjectData = RequestCurrent;
  t.SetOperationEvent = OperationEvent;
  t.GetOperationStatus = OperationStatus;
  t.RequestOperationStatus = RequestOperation;
  t.GetNetworkParam = NetworkParam;
  t.GetGenConfData = GenConfData;
  return t;
}();

// 2 is the exit code of every usage error, bad script lines included.
int Usage(const std::string& why) {
  std::fprintf(stderr, "fake_host: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// 1 parsed, 0 help shown, else the exit code (the reason printed).
int ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty next argument counts as missing, so "--script ''" is refused.
    const bool hasValue = i + 1 < argc && argv[i + 1][0] != '\0';
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--name" || arg == "--script" || arg == "--secrets") {
      if (!hasValue) return Usage(arg + " needs a value");
      const std::string v = argv[++i];
      if (arg == "--name") o->name = v;
      if (arg == "--script") o->script = v;
      // The secrets path goes to the middleware at once, before the runtime is created.
      if (arg == "--secrets") KorSecretsUsePath(v.c_str());
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (o->dir.empty()) {
      o->dir = arg;
    } else {
      return Usage("one folder only (" + arg + ")");
    }
  }
  if (o->dir.empty()) return Usage("no folder named");
  // The folder is checked before the script is read, so a wrong folder is named first.
  if (access((o->dir + "/kor.conf").c_str(), R_OK) != 0) {
    return Usage(o->dir + "/kor.conf cannot be read");
  }
  std::string error;
  if (!o->script.empty() && !fakehost::ReadScript(o->script, &s_script, &error)) {
    return Usage(error);
  }
  return 1;
}

class Serving {
 public:
  bool Start(const Options& o);
  void Stop();

 private:
  Korrt* rt_ = nullptr;
  KorObject* object_ = nullptr;
  std::string name_;
  bool published_ = false;
};

// The order is runtime, classes, object name, object, own address, implementation, methods,
// server; each failure returns and leaves the cleanup to Stop.
bool Serving::Start(const Options& o) {
  const std::string config = o.dir + "/kor.conf";
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = o.dir.c_str();
  const int32_t created = KorRuntimeCreate(&start, &rt_);
  if (created != KOR_OK || rt_ == nullptr) {
    LOG_ERROR(kModule, "fake_host: the runtime did not start from %s (%d)", config.c_str(),
              created);
    return false;
  }
  rt_->registerClass(ZCommServerClass());
  rt_->registerClass(ZCommClientClass());
  name_ = o.name;
  // The lookup's result is ignored: an empty name is refused just below.
  if (name_.empty()) (void)ZCommFindOwnObjectName(rt_, ZCOMM_SERVER_CLASS_NAME, &name_);
  if (name_.empty() || !rt_->isLocalObject(name_.c_str())) {
    LOG_ERROR(kModule, "fake_host: %s names no local object of class %s", o.dir.c_str(),
              ZCOMM_SERVER_CLASS_NAME);
    return false;
  }
  object_ = KorNew(name_.c_str());
  auto* record =
      static_cast<KorNetworkRecord*>(rt_->lookupName(KOR_NAMETYPE_NETWORK, name_.c_str()));
  if (record != nullptr) s_ownAddress = record->parameter;
  KorFree(record);
  // The object must really be a ZCommServer, and the network record must give an address, since
  // that is the default GetNetworkParam answer.
  if (dynamic_cast<ZCommServer*>(object_) == nullptr || s_ownAddress.empty()) {
    LOG_ERROR(kModule, "fake_host: no ZCommServer object or no network record for %s",
              name_.c_str());
    return false;
  }
  // Bound before the methods are published, so the first call already finds its answers.
  ZCommServerBindImplementation(&kImplementation);
  if (ZCommServer_AddMethods(object_, name_.c_str()) < 0) return false;
  published_ = true;
  const int32_t started = rt_->startServer(0);
  if (started != KOR_OK) {
    LOG_ERROR(kModule, "fake_host: startServer()=%d", started);
    return false;
  }
  // This is the line a test waits for before it uses the host.
  LOG_INFO(kModule, "fake_host: serving %s at %s", name_.c_str(), s_ownAddress.c_str());
  return true;
}

// Each step is guarded, so Stop also undoes a Start that failed half-way, as main uses it.
void Serving::Stop() {
  // Serving ends first (a call in progress answers), then the methods and the object.
  if (rt_ != nullptr) KorServerStop();
  if (object_ != nullptr) {
    // Methods are removed only when they were added.
    if (published_) ZCommServer_RemoveMethods(object_, name_.c_str());
    KorObjectRelease(object_);
    object_ = nullptr;
  }
  ZCommServerBindImplementation(nullptr);
  if (rt_ != nullptr) {
    rt_->unregisterClass(ZCommServerClass());
    rt_->unregisterClass(ZCommClientClass());
    rt_->shutdownRuntime();
    rt_ = nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = ParseOptions(argc, argv, &o);
  if (parsed != 1) return parsed;
  // The stop signals and SIGUSR1 are taken here only: blocked before the middleware's threads
  // start.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  // Blocked on the main thread before any middleware thread exists, so the threads inherit the
  // mask and sigwait here is the only taker of these signals.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    std::fprintf(stderr, "fake_host: the stop signals cannot be taken\n");
    return 1;
  }
  Serving serving;
  if (!serving.Start(o)) {
    serving.Stop();
    return 1;
  }
  // SIGUSR1 lets a held session line go; the others stop.
  int signal = 0;
  // A failing sigwait or a SIGUSR1 keeps the loop going; only SIGTERM or SIGINT leaves it.
  while (sigwait(&set, &signal) != 0 || signal == SIGUSR1) {
    if (signal != SIGUSR1) continue;
    {
      std::lock_guard<std::mutex> lock(s_holdMutex);
      ++s_goes;
    }
    s_holdWake.notify_all();
    signal = 0;
  }
  int held = 0;
  {
    std::lock_guard<std::mutex> lock(s_holdMutex);
    // The stop and the held count are taken under one lock, so no silent call can start being held
    // after the count is read.
    s_stopping = true;
    held = s_silentHeld;
  }
  // Wakes delays, after lines, holds and on-complete waits, which all check s_stopping.
  s_holdWake.notify_all();
  if (held != 0) {
    // A held call would hold the server's stop: ended here, unanswered, as a host that
    // went away; the sessions' own threads are joined first.
    LOG_INFO(kModule, "fake_host: stopped with %d silent call(s) held", held);
    // The sessions are joined before the process ends, so no session thread is cut mid-call.
    JoinSessions();
    std::fflush(stderr);
    _exit(0);
  }
  LOG_INFO(kModule, "fake_host: stopping");
  // Sessions are joined before serving stops, so no session thread calls a client while the
  // runtime shuts down.
  JoinSessions();
  serving.Stop();
  LOG_INFO(kModule, "fake_host: stopped");
  return 0;
}
