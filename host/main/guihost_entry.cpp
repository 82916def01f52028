// guihost's entry: runs a project's GUI in the panel window (or headless, in memory).
//
// Start-up: pools, port hooks and host services, port (display, services, fonts),
// queue, the project's application object with the start record, the engine, the
// remote GUI server; then the main loop until a quit; then everything is taken down
// again, the server first (its threads read engine objects). A desktop, display or
// engine that does not start ends the program with 1 after taking down what started.
#include "host/main/guihost_entry.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/signals.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port.h"
#include "host/main/guihost_options.h"
#include "host/shell_capture.h"
#include "host/shell_display_hook.h"
#include "host/shell_gui_capture.h"
#include "host/shell_host_target.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_script.h"
#include "host/shell_settings.h"
#include "kor/src/security/kor_secrets.h"
#include "remote/format/zcomm_gui_mutex.h"
#include "remote/format/zcomm_result_map.h"
#include "remote/server/zcomm_callback_server.h"
#include "remote/server/zcomm_server.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zwrap_interface.h"

namespace {

// The virtual clock's wall time: 1 January 2026, 00:00 UTC, so that headless runs
// give the same pictures every time.
constexpr uint64_t kVirtualWallStartMs = desktop::WALL_MS_1601_TO_1970 + 1767225600000ull;

// What has been started, for taking it down in order.
struct Session {
  bool desktop = false;
  bool signals = false;
  bool port = false;
  bool queue = false;
  GuiSystem* app = nullptr;
  bool server = false;
  KorMutex* guiMutex = nullptr;
  std::string capturePath;  // the GUI data capture running; empty: none
};

void TearDown(Session& s) {
  // The capture's last making comes through the server's send thread, and the server's
  // workers read the shell hooks the capture put in the port: the capture finishes its
  // file, the server stops, and only then does the capture go. Both walk engine objects:
  // they stop before the engine.
  const bool captured = !s.capturePath.empty() && ShellGuiCaptureFinish();
  if (s.server) {
    const int32_t rc = ZCommFinalizeServer();
    if (rc != ZCOMM_OK) LOG_INFO("SHELL", "guihost: ZCommFinalizeServer()=%d", rc);
    s.server = false;
    s.guiMutex = nullptr;
  }
  if (!s.capturePath.empty()) {
    ShellGuiCaptureStop();
    if (captured) {
      std::printf("GUI data capture written to %s\n", s.capturePath.c_str());
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "guihost: the GUI data capture %s is incomplete (see the log)\n",
                   s.capturePath.c_str());
    }
    s.capturePath.clear();
    s.guiMutex = nullptr;
  }
  if (s.app != nullptr) {
    s.app->Destroy();
    ApplicationDestroy();
    s.app = nullptr;
  }
  if (s.queue) PortMsgQueueTerm();
  if (s.port) {
    PortShutdown();
    // The windows go last: the frame asks the sibling program's windows to close.
    ShellDestroyPanelWindow();
  }
  s.queue = s.port = false;
  if (s.signals) desktop::QuitSignalsRemove();
  s.signals = false;
  if (s.desktop) desktop::Shutdown();
  s.desktop = false;
}

int Fail(Session& s, const char* why) {
  std::fprintf(stderr, "guihost: %s\n", why);
  TearDown(s);
  return 1;
}

}  // namespace

int GuihostRun(int argc, char** argv, const GuihostProject& project) {
  GuihostOptions o;
  if (!GuihostParseOptions(argc, argv, &o)) return 2;
  if (o.help) {
    std::fputs(kGuihostSynopsis, stdout);
    std::fputs(kGuihostUsage, stdout);
    return 0;
  }
  // The program folder holds every file the program reads, the middleware's secrets too
  // when it has them (else they are the installation's, next to the program).
  std::string secrets;
  if (!o.dir.empty()) {
    desktop::SetProgramDir(o.dir);
    secrets = desktop::ProgramDir() + "kor.secrets";
    if (access(secrets.c_str(), F_OK) == 0) KorSecretsUsePath(secrets.c_str());
  }
  if (o.out.empty()) o.out = desktop::ProgramDir();

  // The whole script is checked before anything starts.
  const bool control = o.script == "-";
  std::vector<ScriptStep> steps;
  if (!o.script.empty() && !control) {
    std::string error;
    if (!ShellLoadScript(o.script, &steps, &error)) {
      std::fprintf(stderr, "guihost: script refused: %s\n", error.c_str());
      return 2;
    }
  }
  const bool virtualClock = control || (o.headless && (!o.script.empty() || o.runForMs > 0));

  Session s;
  if (!desktop::Init(o.headless ? desktop::Backend::Headless : desktop::Backend::Fltk)) {
    std::fprintf(stderr, o.headless ? "guihost: the headless desktop could not start\n"
                                    : "guihost: no window can be opened here (is DISPLAY set?); "
                                      "run with --headless\n");
    return 1;
  }
  s.desktop = true;
  if (virtualClock) desktop::ClockUseVirtual(kVirtualWallStartMs);
  s.signals = desktop::QuitSignalsInstall();
  if (!s.signals) LOG_ERROR("SHELL", "guihost: SIGINT and SIGTERM will end the program at once");

  if (project.configurePools() == 0) return Fail(s, "the engine's memory pools were refused");
  ShellRegisterPortHooks();
  PortServiceSetHostBinding(SVC_DRAW_BEGIN,
                            reinterpret_cast<PortServiceFn>(&ShellOnDisplayUpdated));
  project.bindHostServices();
  PortSetProjectTables(&project.tables());

  // The screen settings are read at the port's start; without the file they are the
  // defaults, in the format of the project's pictures so that they show their colours.
  ShellSetColorFormatWithoutConfig(project.colorFormat);
  const std::string ini = desktop::ConfigIniPath();
  if (access(ini.c_str(), R_OK) != 0) {
    LOG_WARNING("SHELL", "guihost: no %s: the defaults apply (800 x 600, the project's %s)",
                ini.c_str(), project.colorFormat);
  }

  PortSetLastError(0);
  s.port = true;  // a failed start still takes its shutdown: it undoes what did start
  if (PortStartup(nullptr) == 0) {
    if (PortGetLastError() == PORT_ERR_DISPLAY) {
      return Fail(s, "the display could not be started (see the log above)");
    }
    LOG_ERROR("SHELL", "guihost: the font service did not start; text is not drawn");
  }
  if (PortMsgQueueInit() == 0) return Fail(s, "the engine message queue could not be made");
  s.queue = true;

  const SystemConfigRecord record = ShellStartRecord();
  GuiSystem* app = project.constructApplication();
  s.app = app;
  app->SetAttributes(&record);
  if (app->Attach(nullptr) == 0) return Fail(s, "the engine did not start (see the log above)");
  app->SetVisible(1);

  // The server builds the initial data from the project, as a capture does.
  ZMakeDataSetProject(project.makeDataProject());
  const int32_t server = ZCommInitializeServer(&record);
  if (server == ZCOMM_OK) {
    s.server = true;
    s.guiMutex = ZCommGuiResourceMutex();
    const int32_t callbacks =
        ZCommPublicResult(ZCommRegisterCallbackServer(&project.serverCallbacks()));
    if (callbacks != ZCOMM_OK) {
      LOG_ERROR("SHELL",
                "guihost: the server's callbacks were refused (%d): clients get no "
                "operation right",
                callbacks);
    }
  } else {
    LOG_INFO("SHELL", "guihost: remote GUI server not started (%d): no remote access", server);
  }

  if (!o.captureGuiData.empty()) {
    std::string path, error;
    if (!ShellGuiCapturePrepareFolder(o.captureGuiData, &path, &error)) {
      return Fail(s, ("--capture-gui-data: " + error).c_str());
    }
    if (!ShellGuiCaptureStart(path, record, *app, &error)) {
      return Fail(s, ("GUI data capture not started: " + error).c_str());
    }
    s.capturePath = path;
    s.guiMutex = ZCommGuiResourceMutex();
  }

  int rc = 0;
  if (!o.firstBmp.empty()) {
    // What is queued at the start draws the first frame.
    ShellDrainQueue(*app, s.guiMutex);
    if (!ShellWritePanelPicture(o.firstBmp, "guihost")) rc = 1;
  }
  // The picture of a settled screen: a one-shot on the program's own clock.
  desktop::TimerId bmpAt = 0;
  bool bmpAtDone = false;
  if (!o.bmpAt.empty()) {
    bmpAt = desktop::TimerStart(o.bmpAtMs, [&o, &bmpAtDone, &rc] {
      if (bmpAtDone) return;
      bmpAtDone = true;
      if (!ShellWritePanelPicture(o.bmpAt, "guihost")) rc = 1;
    });
  }
  GuihostScriptTarget target(*app, s.guiMutex, s.server);
  if (control) {
    LOG_INFO("SHELL",
             "guihost: control mode: commands from standard input, answers on "
             "standard output");
    ShellRunControl(STDIN_FILENO, target, ScriptDialect::Host, o.out);
  } else if (!o.script.empty()) {
    int stoppedAt = 0;
    const ScriptOutcome outcome = ShellRunScript(steps, target, o.out, &stoppedAt);
    if (outcome == ScriptOutcome::CaptureFailed) {
      std::fprintf(stderr, "guihost: script line %d: capture not written\n", stoppedAt);
      rc = 1;
    } else if (outcome == ScriptOutcome::Quit && !steps.empty() && stoppedAt != steps.back().line) {
      LOG_INFO("SHELL", "guihost: the program quit at script line %d; the rest is not run",
               stoppedAt);
    }
  } else if (o.runForMs > 0 && o.headless) {
    ShellAdvanceClock(*app, s.guiMutex, o.runForMs);
  } else {
    desktop::TimerId stop = 0;
    if (o.runForMs > 0) {
      stop = desktop::TimerStart(static_cast<uint32_t>(o.runForMs), [] { desktop::RequestQuit(); });
    }
    if (o.headless) LOG_INFO("SHELL", "guihost: headless, running until SIGINT or SIGTERM");
    ShellMainLoop(*app, s.guiMutex);
    if (stop != 0) desktop::TimerStop(stop);
  }

  if (bmpAt != 0) desktop::TimerStop(bmpAt);
  if (!o.bmpAt.empty() && !bmpAtDone) {
    if (const int signal = desktop::QuitSignalsLastTaken(); signal != 0) {
      // Stopped on purpose (Ctrl-C, SIGTERM) before the picture was due: nothing failed.
      LOG_INFO("SHELL", "guihost: stopped by signal %d before %u ms: no picture taken for %s",
               signal, o.bmpAtMs, o.bmpAt.c_str());
    } else {
      LOG_ERROR("SHELL", "guihost: ended before %u ms: no picture written to %s", o.bmpAtMs,
                o.bmpAt.c_str());
      rc = 1;
    }
  }
  if (!o.bmp.empty() && !ShellWritePanelPicture(o.bmp, "guihost")) rc = 1;
  TearDown(s);
  // A run that lost its capture settings must not look like a good one: the next run
  // would number its captures from the old value and overwrite this run's files.
  const std::string& lost = ShellCaptureConfigSaveFailure();
  if (!lost.empty()) {
    std::fprintf(stderr,
                 "guihost: the capture settings were not saved to %s; lost: the next capture "
                 "number %u (the next run numbers captures from the old value and overwrites "
                 "this run's captures)\n",
                 lost.c_str(), ShellGetCaptureNumber());
    rc = 1;
  }
  return rc;
}
