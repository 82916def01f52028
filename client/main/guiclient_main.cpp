// guiclient: mirrors a host's GUI. Start-up: the desktop, the middleware with the client's
// own ZCommClient object (kor.conf in the program folder), the shell's windows; then
// engine sessions one after another: a session without host (default settings, an empty
// engine) until a host is chosen (the connection menu, --connect or a script), then that
// host's settings and data. The windows, the middleware and the server manager live for
// the whole program.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/client_script.h"
#include "client/client_session.h"
#include "client/client_windows.h"
#include "common/log.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/signals.h"
#include "host/shell_capture.h"
#include "host/shell_options.h"
#include "host/shell_panel.h"
#include "kor/src/security/kor_secrets.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zwrap_interface_client.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zcomm_result_map.h"

namespace {

// The virtual clock's wall time of a script run, as guihost's: 1 January 2026, 00:00 UTC.
constexpr uint64_t kVirtualWallStartMs = desktop::WALL_MS_1601_TO_1970 + 1767225600000ull;
// The --connect and --connect-first limit in real time; the failure message divides it by 1000, so
// 30000 prints "within 30 s" and a value that is not a whole number of seconds would be shown
// rounded down.
constexpr uint32_t kConnectWaitMs = 30000;

// Printed first on --help, and handed to every option helper so each refusal can show it.
const char kSynopsis[] =
    "usage: guiclient [--headless] [--dir DIR] [--connect NAME | --connect-first]\n"
    "                 [--script FILE|- [--out DIR] | --run-for MS] [--bmp FILE] [--help]\n";

// Printed only with --help, after the synopsis; main returns 0 right after without starting
// anything.
const char kUsage[] =
    "Mirrors a host's GUI in the panel window and operates it remotely.\n"
    "  --headless       no window: the panel is kept in memory\n"
    "  --dir DIR        the program folder: config.ini, WPXRC.DLL, kor.conf and every\n"
    "                   other file the program reads are taken from DIR (default:\n"
    "                   guiclient's folder); kor.secrets too when DIR has one\n"
    "  --connect NAME   waits up to 30 s until the host NAME is listed (asking the hosts\n"
    "                   to announce themselves at most every 3 s) and its session starts,\n"
    "                   choosing it as the connection menu does, again every second while\n"
    "                   it does not answer; prints \"host chosen: NAME\"\n"
    "  --connect-first  the same for the first host listed\n"
    "  --script FILE    headless only: guihost's script commands on a virtual clock (see\n"
    "                   guihost --help), and: host NAME [MS] (NAME '*': any host; default\n"
    "                   30000 ms), await none|running MS, settle MS, which wait in real time;\n"
    "                   the program ends after the last line\n"
    "  --script -       control mode (headless or in a window): the same commands read\n"
    "                   from standard input as they come, each answered on standard\n"
    "                   output with \"ok N\" (and what it gives) or \"error N: why\" (N:\n"
    "                   the line's number); the sessions run on between them while the\n"
    "                   virtual clock stands still; it ends at the end of the input.\n"
    "                   Here host waits as --connect does, up to MS, until the host\n"
    "                   answers the session's start\n"
    "                   Also, in scripts and control mode: frame-hash, stats (sessions,\n"
    "                   packets and bytes received per kind, refusals, drops, gaps,\n"
    "                   update calls and their bytes as updates=C/B), title, and\n"
    "                   await-frame MS [X Y W H]: waits up to MS ms (real time) for the\n"
    "                   panel's first blit after the last input sent to the host (one\n"
    "                   that meets panel area X Y W H), answering the ms from that input\n"
    "                   to that blit on the monotonic clock\n"
    "  --out DIR        where 'capture NAME' writes NAME.bmp (default: the program folder)\n"
    "  --run-for MS     quits after MS milliseconds (real time)\n"
    "  --bmp FILE       writes the window's picture at exit to FILE\n"
    "  --help           prints this and stops\n"
    "config.ini's screen settings are written before each session: the chosen host's,\n"
    "or 800 x 480 RGB565 without one. The paths of the files written are printed; log\n"
    "lines go to standard error.\n"
    "Exit codes: 0 done, 1 failed to start, to reach a host or to write, 2 wrong usage or\n"
    "a bad script.\n";

// The shared options plus the client's two ways of choosing a host at start; an empty connect
// means none was named, and Parse refuses connect together with connectFirst.
struct Options : ShellCommonOptions {
  std::string connect;
  bool connectFirst = false;
};

// Passes the reason, the program name and the synopsis to the shared refusal helper; Parse returns
// the helper's result unchanged.
bool Refuse(const std::string& why) { return ShellRefuseOption("guiclient", kSynopsis, why); }

// Each argument is offered first to the shared parser, which may advance i past the option's
// value; only arguments it does not know reach the client's own checks below. A false result makes
// main exit with 2.
bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    switch (ShellParseCommonOption("guiclient", kSynopsis, argc, argv, &i, o)) {
      case ShellOption::Taken:
        // Parsing stops at --help, so arguments after it are never checked: "--help --bogus"
        // prints the help and exits with 0.
        if (o->help) return true;
        continue;
      case ShellOption::Refused: return false;
      case ShellOption::NotCommon: break;
    }
    const std::string arg = argv[i];
    if (arg == "--connect") {
      if (!ShellOptionValue(argc, argv, &i, &o->connect)) {
        return Refuse("--connect needs a host name");
      }
      // The chosen-name buffer holds 256 bytes with its terminator, so a longer name would be cut
      // to 255 when copied there and could never name the host asked for.
      if (o->connect.size() > 255) return Refuse("--connect: a host name has at most 255 bytes");
    } else if (arg == "--connect-first") {
      o->connectFirst = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Refuse("unknown option " + arg);
    } else {
      return Refuse("unexpected argument " + arg);
    }
  }
  // Checked after the loop, so the order in which the two options appear does not matter.
  if (!o->connect.empty() && o->connectFirst) {
    return Refuse("--connect and --connect-first exclude each other");
  }
  // The shared checks of the common options have the last word.
  return ShellCheckCommonOptions("guiclient", kSynopsis, *o);
}

// The script's outcome as the exit code.
int RunScript(const std::vector<ScriptStep>& steps, const std::string& outDir) {
  ClientScriptTarget target;
  int stoppedAt = 0;
  // stoppedAt is the script line at which a failing step stopped; it is used only in the two
  // failure messages.
  switch (ShellRunScript(steps, target, outDir, &stoppedAt)) {
    case ScriptOutcome::Finished:
    // A script that finished or quit still fails with 1 when any session failed along the way.
    case ScriptOutcome::Quit: return ClientSessionsFailed() ? 1 : 0;
    case ScriptOutcome::CaptureFailed:
      std::fprintf(stderr, "guiclient: script line %d: capture not written\n", stoppedAt);
      return 1;
    case ScriptOutcome::StepFailed:
      std::fprintf(stderr, "guiclient: script line %d: not reached in time (see the log)\n",
                   stoppedAt);
      return 1;
  }
  // Reached only for a value outside the four outcomes handled above.
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Every session runs new threads (receiving, host calls, middleware workers); with an
  // arena each, the allocator kept the free memory of up to eight per core resident, and
  // the client grew with every session until that cap. Two arenas serve its few threads.
  (void)mallopt(M_ARENA_MAX, 2);
  Options o;
  // Usage errors end the program with 2 before the desktop or the middleware start.
  if (!Parse(argc, argv, &o)) return 2;
  if (o.help) {
    std::fputs(kSynopsis, stdout);
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The program folder is set before anything reads a file. kor.secrets is switched to only when
  // DIR holds one; otherwise KorSecretsUsePath is not called.
  if (!o.dir.empty()) {
    desktop::SetProgramDir(o.dir);
    const std::string secrets = desktop::ProgramDir() + "kor.secrets";
    if (access(secrets.c_str(), F_OK) == 0) KorSecretsUsePath(secrets.c_str());
  }
  // Set after --dir, so the default output folder follows DIR.
  if (o.out.empty()) o.out = desktop::ProgramDir();
  // The whole script is checked before anything starts.
  const bool control = o.script == "-";
  std::vector<ScriptStep> steps;
  if (!o.script.empty() && !control) {
    std::string error;
    // A bad script file ends the program with 2, and nothing has started yet, so there is nothing
    // to tear down.
    if (!ShellLoadScript(o.script, &steps, &error, ScriptDialect::Client)) {
      std::fprintf(stderr, "guiclient: script refused: %s\n", error.c_str());
      return 2;
    }
  }
  if (!desktop::Init(o.headless ? desktop::Backend::Headless : desktop::Backend::Fltk)) {
    std::fprintf(stderr, o.headless ? "guiclient: the headless desktop could not start\n"
                                    : "guiclient: no window can be opened here (is DISPLAY "
                                      "set?); run with --headless\n");
    return 1;
  }
  // Every script, control mode included, runs on the virtual clock; without one the real clock is
  // kept.
  if (!o.script.empty()) desktop::ClockUseVirtual(kVirtualWallStartMs);
  // Remembered so that each exit path removes the quit handlers only when they were installed.
  const bool signals = desktop::QuitSignalsInstall();
  const int32_t started = ZCommPublicResult(ZCommInitializeClient());
  // On failure only the signals and the desktop have started, so only they are undone, in reverse
  // order of their start.
  if (started != ZCOMM_OK) {
    const char* why = ZCommClientStartFailure();
    // An empty reason from the client start gives the generic message naming the program folder
    // and its required files.
    if (why[0] != '\0') {
      std::fprintf(stderr, "guiclient: the remote GUI client did not start (%d): %s\n", started,
                   why);
    } else {
      std::fprintf(stderr,
                   "guiclient: the remote GUI client did not start (%d): it needs kor.conf and "
                   "the name files naming a local ZCommClient object in %s (see the log above)\n",
                   started, desktop::ProgramDir().c_str());
    }
    if (signals) desktop::QuitSignalsRemove();
    desktop::Shutdown();
    return 1;
  }
  // The windows and the lister are installed before the first session begins, as
  // ClientWindowsInstall requires.
  ClientWindowsInstall();
  ZCommSrvMgrSetWaitAbort(&ClientWaitAbort);
  ZWrapInterfaceSetServerName(nullptr);
  desktop::TimerId stop = 0;
  // The stop timer only requests the quit; its id is kept so the timer is stopped before teardown
  // whatever ended the run.
  if (o.runForMs > 0) {
    stop = desktop::TimerStart(static_cast<uint32_t>(o.runForMs), [] { desktop::RequestQuit(); });
  }

  int rc = 0;
  // An engine that did not start still goes through the full teardown below, with rc 1 and no host
  // wait or run.
  if (!ClientSessionsBegin()) {
    std::fprintf(stderr, "guiclient: the engine could not start (see the log above)\n");
    rc = 1;
  }
  bool going = rc == 0;
  if (going && (o.connectFirst || !o.connect.empty())) {
    bool quit = false;
    // In control mode standard output carries the answers alone: the choice is logged.
    // The name files list a host before it is up: only a running session counts (a host
    // that ends the session while it starts leaves one without host).
    if (!ClientChooseHostWhenListed(
            o.connect, kConnectWaitMs, &ClientDrainSessions, &quit, !control,
            [] { return ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_RUNNING; })) {
      going = false;
      // quit set means the program was asked to quit during the wait, which is no failure: rc
      // stays 0 and nothing is printed.
      if (!quit) {
        std::fprintf(
            stderr, "guiclient: %s within %u s\n",
            o.connect.empty() ? "no host answered" : (o.connect + " did not answer").c_str(),
            kConnectWaitMs / 1000);
        rc = 1;
      }
    }
  }
  // The three run modes exclude each other, and control mode is tested first because its script
  // value "-" is not empty either.
  if (going && control) {
    LOG_INFO("CLIENT",
             "guiclient: control mode: commands from standard input, answers on "
             "standard output");
    ClientScriptTarget target(true);
    ShellRunControl(STDIN_FILENO, target, ScriptDialect::Client, o.out);
    if (ClientSessionsFailed()) rc = 1;
  } else if (going && !o.script.empty()) {
    rc = RunScript(steps, o.out);
  } else if (going) {
    // Logged only when nothing but a signal can end the run: headless mode gives no window to
    // close, and no --run-for timer is set.
    if (o.headless && o.runForMs == 0) {
      LOG_INFO("CLIENT", "guiclient: headless, running until SIGINT or SIGTERM");
    }
    ClientSessionsRun();
    if (ClientSessionsFailed()) rc = 1;
  }
  if (stop != 0) desktop::TimerStop(stop);
  // The picture is written while the sessions and the panel still exist; a failed write turns even
  // a successful run into 1.
  if (!o.bmp.empty() && !ShellWritePanelPicture(o.bmp, "guiclient")) rc = 1;
  // Teardown reverses the start: sessions end before the lister and title timer stop, and the
  // panel is destroyed before the middleware is finalized.
  ClientSessionsEnd();
  ClientWindowsStop();
  ShellDestroyPanelWindow();
  const int32_t finalized = ZWrapInterfaceFinalize();
  // A finalize failure is only logged and leaves the exit code as it was.
  if (finalized != ZCOMM_OK)
    LOG_INFO("CLIENT", "guiclient: ZWrapInterfaceFinalize()=%d", finalized);
  if (signals) desktop::QuitSignalsRemove();
  desktop::Shutdown();
  return rc;
}
