// guiclient: mirrors a host's GUI. Start-up: the desktop, the middleware with the client's
// own ZCommClient object (kor.conf in the program folder), the shell's windows; then
// engine sessions one after another: a session without host (default settings, an empty
// engine) until a host is chosen, then that host's settings and data. The windows, the
// middleware and the server manager live for the whole program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/client_config.h"
#include "client/client_session.h"
#include "common/log.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/signals.h"
#include "host/shell_capture.h"
#include "host/shell_panel.h"
#include "kor/src/security/kor_secrets.h"
#include "source/zcomminterface/client/servermgr/zcomm_srvmgr.h"
#include "source/zcomminterface/client/zwrap_interface_client.h"
#include "source/zcomminterface/server/zcomm_packet.h"
#include "source/zcomminterface/server/zcomm_result.h"
#include "source/zcomminterface/server/zcomm_result_map.h"

namespace {

const char kSynopsis[] =
    "usage: guiclient [--headless] [--dir DIR] [--connect NAME] [--run-for MS] [--bmp FILE]\n"
    "                 [--help]\n";

const char kUsage[] =
    "Mirrors a host's GUI in the panel window and operates it remotely.\n"
    "  --headless      no window: the panel is kept in memory\n"
    "  --dir DIR       the program folder: config.ini, WPXRC.DLL, kor.conf and every\n"
    "                  other file the program reads are taken from DIR (default:\n"
    "                  guiclient's folder); kor.secrets too when DIR has one\n"
    "  --connect NAME  chooses the host NAME for the first session, as the connection\n"
    "                  menu does\n"
    "  --run-for MS    quits after MS milliseconds (real time)\n"
    "  --bmp FILE      writes the window's picture at exit to FILE\n"
    "  --help          prints this and stops\n"
    "config.ini's screen settings are written before each session: the chosen host's,\n"
    "or 800 x 480 RGB565 without one. Log lines go to standard error.\n"
    "Exit codes: 0 done, 1 failed to start or to write, 2 wrong usage.\n";

constexpr long long kMaxRunForMs = 24LL * 3600 * 1000;

struct Options {
  bool help = false;
  bool headless = false;
  std::string dir;
  std::string connect;
  long long runForMs = 0;
  std::string bmp;
};

bool Refuse(const std::string& why) {
  std::fprintf(stderr, "guiclient: %s\n%s", why.c_str(), kSynopsis);
  return false;
}

bool Value(int argc, char** argv, int* i, std::string* out) {
  if (*i + 1 >= argc || argv[*i + 1][0] == '\0') return false;
  *out = argv[++*i];
  return true;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    } else if (arg == "--headless") {
      o->headless = true;
    } else if (arg == "--dir") {
      if (!Value(argc, argv, &i, &o->dir)) return Refuse("--dir needs a folder");
      if (access(o->dir.c_str(), R_OK | X_OK) != 0) {
        return Refuse("--dir: " + o->dir + " is not a folder");
      }
      if (o->dir.back() != '/') o->dir += '/';
    } else if (arg == "--connect") {
      if (!Value(argc, argv, &i, &o->connect)) return Refuse("--connect needs a host name");
      if (o->connect.size() > 255) return Refuse("--connect: a host name has at most 255 bytes");
    } else if (arg == "--run-for") {
      std::string v;
      char* end = nullptr;
      long long ms = 0;
      if (Value(argc, argv, &i, &v)) ms = std::strtoll(v.c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || ms < 1 || ms > kMaxRunForMs) {
        return Refuse("--run-for wants milliseconds from 1 to " + std::to_string(kMaxRunForMs));
      }
      o->runForMs = ms;
    } else if (arg == "--bmp") {
      if (!Value(argc, argv, &i, &o->bmp)) return Refuse("--bmp needs a file");
    } else if (!arg.empty() && arg[0] == '-') {
      return Refuse("unknown option " + arg);
    } else {
      return Refuse("unexpected argument " + arg);
    }
  }
  return true;
}

// The chosen host's settings, or the defaults, into config.ini before a session.
void WriteSettings() {
  const std::string ini = desktop::ConfigIniPath();
  const std::string& host = ZWrapInterfaceServerName();
  if (host.empty()) {
    ClientWriteDefaultConfig(ini);
    return;
  }
  ZCommGenConfData conf;
  const int32_t r = ZCommSrvMgrGetGenConfData(host.c_str(), &conf);
  if (r == ZCOMM_OK) {
    (void)ClientAcceptGenConf(conf, host.c_str());
  } else {
    LOG_WARNING("CLIENT", "guiclient: %s's screen settings not read (%d); the previous ones apply",
                host.c_str(), r);
  }
  ClientWriteServerConfig(ini);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) return 2;
  if (o.help) {
    std::fputs(kSynopsis, stdout);
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!o.dir.empty()) {
    desktop::SetProgramDir(o.dir);
    const std::string secrets = desktop::ProgramDir() + "kor.secrets";
    if (access(secrets.c_str(), F_OK) == 0) KorSecretsUsePath(secrets.c_str());
  }
  if (!desktop::Init(o.headless ? desktop::Backend::Headless : desktop::Backend::Fltk)) {
    std::fprintf(stderr, o.headless ? "guiclient: the headless desktop could not start\n"
                                    : "guiclient: no window can be opened here (is DISPLAY "
                                      "set?); run with --headless\n");
    return 1;
  }
  const bool signals = desktop::QuitSignalsInstall();
  const int32_t started = ZCommPublicResult(ZCommInitializeClient());
  if (started != ZCOMM_OK) {
    std::fprintf(stderr,
                 "guiclient: the remote GUI client did not start (%d): it needs kor.conf and "
                 "the name files naming a local ZCommClient object in %s (see the log above)\n",
                 started, desktop::ProgramDir().c_str());
    if (signals) desktop::QuitSignalsRemove();
    desktop::Shutdown();
    return 1;
  }
  ShellRegisterPortHooks();
  ZWrapInterfaceSetServerName(o.connect.empty() ? nullptr : o.connect.c_str());
  desktop::TimerId stop = 0;
  if (o.runForMs > 0) {
    stop = desktop::TimerStart(static_cast<uint32_t>(o.runForMs), [] { desktop::RequestQuit(); });
  }
  if (o.headless && o.runForMs == 0) {
    LOG_INFO("CLIENT", "guiclient: headless, running until SIGINT or SIGTERM");
  }
  int session = CLIENT_SESSION_NEXT;
  while (session == CLIENT_SESSION_NEXT) {
    WriteSettings();
    session = ClientRunEngineSession();
  }
  if (stop != 0) desktop::TimerStop(stop);
  int rc = session == CLIENT_SESSION_FAILED ? 1 : 0;
  if (!o.bmp.empty() && !ShellWritePanelPicture(o.bmp, "guiclient")) rc = 1;
  ShellDestroyPanelWindow();
  const int32_t finalized = ZWrapInterfaceFinalize();
  if (finalized != ZCOMM_OK)
    LOG_INFO("CLIENT", "guiclient: ZWrapInterfaceFinalize()=%d", finalized);
  if (signals) desktop::QuitSignalsRemove();
  desktop::Shutdown();
  return rc;
}
