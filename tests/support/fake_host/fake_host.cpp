// fake_host: a host for the client's tests. It starts the middleware from a folder,
// serves a ZCommServer object and answers every method from a script
// (fake_host_script.h): results, srvError, the general configuration and network
// parameter bytes, delays, or silence. Each call is logged on stderr as it arrives.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/log.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/kor_secrets.h"
#include "source/zcomminterface/server/zcomm_server.h"
#include "source/zcommunicator/client/zcomm_client_class.h"
#include "source/zcommunicator/server/zcomm_server_class.h"
#include "source/zcommunicator/zcomm_remote_glue.h"
#include "tests/support/fake_host/fake_host_script.h"

namespace {

constexpr const char* kModule = "FAKEHOST";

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
    "                  without a script every method answers 0; GetGenConfData\n"
    "                  640 x 480 \"RGB565\"; GetNetworkParam the object's own address\n"
    "  --secrets FILE  the installation's secrets (default: $KOR_SECRETS, or kor.secrets\n"
    "                  next to the program)\n";

struct Options {
  std::string dir;
  std::string name;
  std::string script;
};

fakehost::Script s_script;
std::string s_ownAddress;

// The stop request and the calls held by a delay or silence.
std::mutex s_holdMutex;
std::condition_variable s_holdWake;
bool s_stopping = false;
int s_silentHeld = 0;

// The scripted answer of a method, after its delay or (silent) never. The log line says
// that the call came, so a test can wait for it.
const fakehost::MethodAnswer& Arrive(const char* method) {
  const fakehost::MethodAnswer& a = s_script.answers[fakehost::MethodIndex(method)];
  LOG_INFO(kModule, "fake_host: call %s", method);
  std::unique_lock<std::mutex> lock(s_holdMutex);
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
  if (a.delayMs != 0) {
    s_holdWake.wait_for(lock, std::chrono::milliseconds(a.delayMs), [] { return s_stopping; });
  }
  return a;
}

int32_t Answer(const fakehost::MethodAnswer& a, const char* method, int32_t* srvError) {
  if (srvError != nullptr) *srvError = a.srvError;
  LOG_INFO(kModule, "fake_host: %s answers result %d srvError %d", method, a.result, a.srvError);
  return a.result;
}

// The out-binary's bytes, cut to the caller's capacity.
void Fill(KorBinary* out, const std::vector<uint8_t>& bytes, const char* method) {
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

int32_t StartRemoteAccess(const char*, const KorBinary*, const KorBinary*, KorBinary* product,
                          KorBinary* data, int32_t* srvError) {
  const char* m = "NoticeStartRemoteAccess";
  const fakehost::MethodAnswer& a = Arrive(m);
  if (product != nullptr) product->length = 0;
  if (data != nullptr) data->length = 0;
  return Answer(a, m, srvError);
}

int32_t CheckConnected(const char*, uint8_t* connected) {
  const char* m = "CheckConnectedStatus";
  const fakehost::MethodAnswer& a = Arrive(m);
  if (connected != nullptr) *connected = a.value;
  return Answer(a, m, nullptr);
}

int32_t EndRemoteAccess(const char*, int32_t* srvError) {
  const char* m = "NoticeEndRemoteAccess";
  return Answer(Arrive(m), m, srvError);
}

int32_t CompleteInitial(const char*, const char*, int32_t* srvError) {
  const char* m = "CompleteInitialData";
  return Answer(Arrive(m), m, srvError);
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
  if (a.hasBytes) {
    Fill(out, a.bytes, m);
  } else if (out != nullptr && out->pBuffer != nullptr) {
    const std::string& address = a.hasAddress ? a.address : s_ownAddress;
    if (ZCommEncodeNetworkParam(address.c_str(), out) != 0) {
      LOG_ERROR(kModule, "fake_host: %s does not fit %u bytes", address.c_str(), out->size);
    }
  }
  return Answer(a, m, srvError);
}

int32_t GenConfData(KorBinary* out, int32_t* srvError) {
  const char* m = "GetGenConfData";
  const fakehost::MethodAnswer& a = Arrive(m);
  Fill(out, a.bytes, m);
  return Answer(a, m, srvError);
}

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

int Usage(const std::string& why) {
  std::fprintf(stderr, "fake_host: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// 1 parsed, 0 help shown, else the exit code (the reason printed).
int ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc && argv[i + 1][0] != '\0';
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--name" || arg == "--script" || arg == "--secrets") {
      if (!hasValue) return Usage(arg + " needs a value");
      const std::string v = argv[++i];
      if (arg == "--name") o->name = v;
      if (arg == "--script") o->script = v;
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
  if (dynamic_cast<ZCommServer*>(object_) == nullptr || s_ownAddress.empty()) {
    LOG_ERROR(kModule, "fake_host: no ZCommServer object or no network record for %s",
              name_.c_str());
    return false;
  }
  ZCommServerBindImplementation(&kImplementation);
  if (ZCommServer_AddMethods(object_, name_.c_str()) < 0) return false;
  published_ = true;
  const int32_t started = rt_->startServer(0);
  if (started != KOR_OK) {
    LOG_ERROR(kModule, "fake_host: startServer()=%d", started);
    return false;
  }
  LOG_INFO(kModule, "fake_host: serving %s at %s", name_.c_str(), s_ownAddress.c_str());
  return true;
}

void Serving::Stop() {
  // Serving ends first (a call in progress answers), then the methods and the object.
  if (rt_ != nullptr) KorServerStop();
  if (object_ != nullptr) {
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
  // The stop signals are taken here only: blocked before the middleware's threads start.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    std::fprintf(stderr, "fake_host: the stop signals cannot be taken\n");
    return 1;
  }
  Serving serving;
  if (!serving.Start(o)) {
    serving.Stop();
    return 1;
  }
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  {
    std::lock_guard<std::mutex> lock(s_holdMutex);
    s_stopping = true;
    if (s_silentHeld != 0) {
      // A held call would hold the server's stop: ended here, unanswered, as a host that
      // went away.
      LOG_INFO(kModule, "fake_host: stopped with %d silent call(s) held", s_silentHeld);
      std::fflush(stderr);
      _exit(0);
    }
  }
  s_holdWake.notify_all();
  LOG_INFO(kModule, "fake_host: stopping");
  serving.Stop();
  LOG_INFO(kModule, "fake_host: stopped");
  return 0;
}
