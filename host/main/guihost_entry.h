// guihost's entry with the project it runs: the shipped guihost hands it the demo
// project, a test host another one. Everything else (options, script and control mode,
// capture, server) is the same for every project.
#pragma once

#include <cstdint>

#include "engine/port/port_project.h"
#include "remote/format/zcomm_callback.h"
#include "remote/server/zmakedata.h"

class GuiSystem;

// What the entry takes from a project, each called once at start-up in this order.
struct GuihostProject {
  // The engine's memory pools (0 when refused); only the first call configures.
  uint8_t (*configurePools)() = nullptr;
  // The host services the project binds before the port starts.
  void (*bindHostServices)() = nullptr;
  ProjectTables& (*tables)() = nullptr;
  // The application object, constructed as the project's final class.
  GuiSystem* (*constructApplication)() = nullptr;
  ZMakeDataProject (*makeDataProject)() = nullptr;
  const ZCommCallbackTable& (*serverCallbacks)() = nullptr;
  // The pixel format of the project's pictures: the screen's format when there is no
  // config.ini, so that they show their colours.
  const char* colorFormat = "RGB565";
};

// The program: its exit code (0 done, 1 failed, 2 wrong usage).
int GuihostRun(int argc, char** argv, const GuihostProject& project);
