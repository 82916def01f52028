// guihost: the entry with the demo project.
#include "host/main/guihost_entry.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_pools.h"

// The demo project's hooks go in a GuihostProject. GuihostRun then calls them at start-up; its
// exit code of 0, 1 or 2 becomes the process's.
int main(int argc, char** argv) {
  GuihostProject project;
  project.configurePools = &ShellConfigurePools;
  project.bindHostServices = &ProjectBindHostServices;  // 127: the caret request, answered true
  project.tables = &ProjectCompiledTables;
  // A lambda is used because ApplicationConstruct is a template. A captureless lambda converts to
  // the plain function pointer the field holds.
  project.constructApplication = []() -> GuiSystem* {
    return ApplicationConstruct<ProjectApplication>();
  };
  project.makeDataProject = &ProjectMakeDataProject;
  project.serverCallbacks = &ProjectServerCallbackTable;
  // The project's stored picture format replaces the struct's default, so the two can differ per
  // project.
  project.colorFormat = PROJECT_COLOR_FORMAT;
  return GuihostRun(argc, argv, project);
}
