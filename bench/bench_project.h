// The demo project started headless as guihost starts it (virtual clock, the program's
// pools and host services, the compiled tables, the start record), for the benchmarks
// that time it, in a program folder of their own.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "engine/port/port.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_pools.h"

namespace benchproject {

// A new folder under /tmp named after the benchmark, with the project's config.ini
// (800 x 480 RGB565); empty (the reason printed) when it cannot be made.
inline std::string MakeFolder(const std::string& name) {
  std::string pattern = "/tmp/" + name + ".XXXXXX";
  const char* dir = mkdtemp(pattern.data());
  if (dir == nullptr) {
    std::perror((name + ": mkdtemp").c_str());
    return "";
  }
  const std::string folder = dir;
  if (FILE* f = std::fopen((folder + "/config.ini").c_str(), "w")) {
    std::fputs("[SCREEN]\nWIDTH=800\nHEIGHT=480\n[COLOR]\nRGBCOLOR=RGB565\n", f);
    std::fclose(f);
  }
  return folder;
}

// Removes what MakeFolder made.
inline void RemoveFolder(const std::string& folder) {
  unlink((folder + "/config.ini").c_str());
  rmdir(folder.c_str());
}

// Starts the desktop, the port and the project's application in the folder; bind (when
// given) binds more host services before the port starts. Null when a step failed
// (Stop takes down what did start).
inline ProjectApplication* Start(const std::string& dir, void (*bind)() = nullptr) {
  desktop::SetProgramDir(dir);
  if (!desktop::Init(desktop::Backend::Headless)) return nullptr;
  desktop::ClockUseVirtual(desktop::WALL_MS_1601_TO_1970);
  if (ShellConfigurePools() == 0) return nullptr;
  ShellRegisterPortHooks();
  if (bind != nullptr) bind();
  ProjectBindHostServices();
  PortSetProjectTables(&ProjectCompiledTables());
  if (PortStartup(nullptr) == 0 || PortMsgQueueInit() == 0) return nullptr;
  const SystemConfigRecord record = ShellStartRecord();
  ProjectApplication* app = ApplicationConstruct<ProjectApplication>();
  app->SetAttributes(&record);
  if (app->Attach(nullptr) == 0) {
    app->Destroy();
    ApplicationDestroy();
    return nullptr;
  }
  app->SetVisible(1);
  return app;
}

inline void Stop(ProjectApplication*& app) {
  if (app != nullptr) {
    app->Destroy();
    ApplicationDestroy();
    app = nullptr;
  }
  PortMsgQueueTerm();
  PortShutdown();
  desktop::Shutdown();
}

}  // namespace benchproject
