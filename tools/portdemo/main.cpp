// portdemo: brings up the engine's platform port as the programs do, runs the main
// loop with an engine timer for a moment and shuts everything down again.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "desktop/desktop.h"
#include "engine/port/port.h"
#include "host/shell_panel.h"
#include "host/shell_pools.h"
#include "host/shell_settings.h"

namespace {

void _Usage() {
  std::fprintf(stderr,
               "usage: portdemo --headless [--ticks N]\n"
               "  --headless  run without a window (the only backend so far)\n"
               "  --ticks N   engine timer messages to take before quitting (default 10)\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  long ticks = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      char* end = nullptr;
      ticks = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || ticks < 1 || ticks > 100000) {
        std::fprintf(stderr, "portdemo: --ticks wants a number from 1 to 100000\n");
        return 2;
      }
    } else {
      _Usage();
      return 2;
    }
  }
  if (!headless) {
    std::fprintf(stderr, "portdemo: there is no window backend yet; run with --headless\n");
    return 2;
  }
  if (!desktop::Init(desktop::Backend::Headless)) {
    std::fprintf(stderr, "portdemo: the headless desktop could not start\n");
    return 1;
  }

  ShellConfigurePools();
  ShellRegisterPortHooks();
  if (PortStartup(nullptr) == 0 && PortGetLastError() == PORT_ERR_DISPLAY) {
    std::fprintf(stderr, "portdemo: the display could not be started\n");
    desktop::Shutdown();
    return 1;
  }
  PortMsgQueueInit();

  const ScreenConfig* screen = ShellGetScreenConfig();
  LOG_INFO("DEMO", "port started: screen %dx%d, zoom %d%%, format %s", screen->width,
           screen->height, screen->zoom, screen->colorName);

  // The panel window's 10 ms timer drives the engine timers.
  desktop::TimerId tick = desktop::TimerStart(10, [] { PortTimerTick(); });
  PortTimerStart(nullptr, 1, 100);

  long taken = 0;
  for (;;) {
    EngineMessage msg;
    // 0: window messages were pumped but none became an engine message.
    if (PortMsgGet(&msg, PORT_WAIT_FOREVER) == 0) continue;
    if (msg.code == MSG_QUIT) break;
    if (msg.code == MSG_TIMER) {
      ++taken;
      LOG_INFO("DEMO", "engine timer %u: message %ld of %ld", static_cast<unsigned>(msg.p1),
               taken, ticks);
      if (taken == ticks) desktop::RequestQuit();
    }
  }

  PortTimerStop(nullptr, 1);
  desktop::TimerStop(tick);
  PortMsgQueueTerm();
  PortShutdown();
  desktop::Shutdown();
  LOG_INFO("DEMO", "port stopped after %ld timer messages", taken);
  return 0;
}
