// korgateway: a gateway process. It runs a middleware runtime from a folder whose
// kor.conf relays ("GatewayRecv" 1, and usually a transfer settings file that carries the
// name broadcasts from one network to the other), serves the one local object of class
// "ZCommGateway" by which clients list gateways, and forwards the calls that reach it for
// objects behind it, until SIGTERM or SIGINT.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/usage.h"
#include "kor/src/classes/class_loader.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/transport/transport_register.h"

namespace {

// The exit codes given in the usage text.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Both the name of the registered class and the class whose objects are looked up.
constexpr char kGatewayClass[] = "ZCommGateway";

const char kUsage[] =
    "usage: korgateway [--secrets FILE] DIR\n"
    "\n"
    "Runs a middleware runtime from DIR/kor.conf (relative file names are read in DIR)\n"
    "as a gateway: kor.conf must set GatewayRecv=1; TransferSettingSource names the rules\n"
    "by which name broadcasts are relayed between its networks. DIR's class.ini and\n"
    "objects.local name exactly one local object of class ZCommGateway, by which clients\n"
    "list the gateway. Calls flagged for a gateway (GatewaySend=1 and the object in\n"
    "GatewayObjectSource on the caller's side) are forwarded to the object their item\n"
    "names, at the address of its record in DIR's network.ini or from broadcasts.\n"
    "\n"
    "Prints \"listening TYPE ADDRESS\" for each listener, \"gateway NAME\", then \"ready\";\n"
    "stops on SIGTERM or SIGINT, printing \"stopped in MS ms\". Log lines go to standard\n"
    "error.\n"
    "\n"
    "The installation's secrets (the built-in key of the gateway item): kor.secrets next\n"
    "to the program, $KOR_SECRETS or --secrets FILE. Exit codes: 0 stopped, 1 failed,\n"
    "2 wrong usage.\n";

// Prints the refused command line with the usage text and returns the usage exit code.
int Usage(const std::string& message) {
  PrintRefusedCommandLine("korgateway", message, kUsage);
  return kExitUsage;
}

// The gateway's own object: listed by its class, it has no methods of its own.
KorClass MakeGatewayClass() {
  // It has no methods of its own: objects are built by the base constructor, and the base class is
  // the parent.
  KorClass klass;
  klass.name = kGatewayClass;
  klass.construct = KorObjectConstruct;
  klass.parent = KorObjectClass();
  return klass;
}
// A global, so the pointer given to registerClass stays valid for the process's life.
KorClass gGatewayClass = MakeGatewayClass();

// The stop pipe: -1 until Run creates it. The signal handler writes to it and WaitForStop polls
// it.
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  // Only a single write runs in the handler; its result is ignored.
  [[maybe_unused]] const ssize_t n = write(gStopPipe[1], &byte, 1);
}

void WaitForStop() {
  pollfd fd{gStopPipe[0], POLLIN, 0};
  // Blocks until the read end has data. An interrupted poll is retried; any other error returns at
  // once.
  while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
}

// The local objects of the gateway class.
std::vector<std::string> GatewayObjects(Korrt* handle) {
  std::vector<std::string> names;
  KorList* list = KorNameObjectsOfClass(kGatewayClass);
  for (int32_t i = 0; i < KorListCount(list); ++i) {
    const auto* name = static_cast<const char*>(KorListGet(list, i));
    // Names the name service lists for the class are kept only when they are local to this
    // runtime. The list is freed through the handle.
    if (name != nullptr && handle->isLocalObject(name)) names.emplace_back(name);
  }
  handle->freeNameList(list);
  return names;
}

int Run(const std::string& dir) {
  // The pipe is made before the handlers are installed, so a signal always finds a write end.
  if (pipe(gStopPipe) != 0) return kExitFailure;
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const std::string config = dir + "/kor.conf";
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = dir.c_str();
  Korrt* handle = nullptr;
  const int32_t created = KorRuntimeCreate(&start, &handle);
  // A missing key is a warning and the gateway still starts; any other failure exits with 1.
  if (created == KOR_ERR_NO_KEY) {
    std::fprintf(stderr, "korgateway: no usable key configuration in %s; relayed calls pass "
                         "unchanged, calls to this process's own objects that need a key are "
                         "refused\n", config.c_str());
  } else if (created != KOR_OK) {
    std::fprintf(stderr, "korgateway: the runtime did not start from %s (%d)\n",
                 config.c_str(), created);
    return kExitFailure;
  }
  // GatewayRecv counts as 0 when the configuration does not set it.
  if (KorConfigGetInt(KOR_KEY_GATEWAY_RECV, 0) != 1) {
    std::fprintf(stderr, "korgateway: %s does not set GatewayRecv=1; nothing would be "
                         "relayed\n", config.c_str());
    handle->shutdownRuntime();
    return kExitFailure;
  }
  handle->registerClass(&gGatewayClass);
  const std::vector<std::string> names = GatewayObjects(handle);
  // None and several both fail: two names print "names 2 local objects".
  if (names.size() != 1) {
    std::fprintf(stderr, "korgateway: %s names %zu local objects of class %s; one is needed\n",
                 dir.c_str(), names.size(), kGatewayClass);
    handle->shutdownRuntime();
    return kExitFailure;
  }
  // The object is made before the server starts and released on every later way out.
  KorObject* gateway = KorNew(names[0].c_str());
  if (gateway == nullptr) {
    std::fprintf(stderr, "korgateway: %s could not be made\n", names[0].c_str());
    handle->shutdownRuntime();
    return kExitFailure;
  }
  const int32_t started = handle->startServer(0);
  if (started != KOR_OK) {
    std::fprintf(stderr, "korgateway: the server did not start (%d)\n", started);
    KorObjectRelease(gateway);
    handle->shutdownRuntime();
    return kExitFailure;
  }
  // Listing stops at the first network type that has no entry or gives no address.
  for (int32_t i = 0; i < handle->getNetworkTypeCount(); ++i) {
    char address[300] = {};
    const KorNetworkType* entry = handle->getNetworkType(i);
    if (entry == nullptr || !KorServerAddress(i, address, sizeof(address))) break;
    std::printf("listening %s %s\n", KorNetworkTypeName(entry->networkType), address);
  }
  // "ready" follows the listener and gateway lines and is flushed, so a reader waiting for it has
  // the full list.
  std::printf("gateway %s\nready\n", names[0].c_str());
  std::fflush(stdout);
  WaitForStop();
  // The reported time covers only releasing the object and shutting the runtime down.
  const auto begin = std::chrono::steady_clock::now();
  KorObjectRelease(gateway);
  handle->shutdownRuntime();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
          .count();
  std::printf("stopped in %.1f ms\n", ms);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  // Arguments are read in order: --help answers at once unless an unknown option or a --secrets
  // without a value came first. A lone "-" counts as a folder.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (arg == "--secrets") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      // Takes the next argument as the secrets path and applies it before the runtime starts.
      KorSecretsUsePath(argv[++i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      PrintRefusedCommandLine("korgateway", "unknown option " + arg, kUsage);
      return kExitUsage;
    } else {
      args.push_back(arg);
    }
  }
  // Line-buffered, so each printed line reaches a reading process as soon as it is written.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (args.size() != 1) return Usage(args.empty() ? "no folder" : "one folder only");
  return Run(args[0]);
}
