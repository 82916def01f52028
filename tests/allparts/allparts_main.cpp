// guihost_allparts: guihost's entry with the test project that has every kind of object.
#include "host/main/guihost_entry.h"
#include "tests/allparts/allparts_application.h"
#include "tests/allparts/allparts_data.h"

int main(int argc, char** argv) {
  GuihostProject project;
  project.configurePools = &AllpartsConfigurePools;
  project.bindHostServices = &AllpartsBindHostServices;
  project.tables = &allparts::CompiledTables;
  project.constructApplication = []() -> GuiSystem* {
    return ApplicationConstruct<AllpartsApplication>();
  };
  project.makeDataProject = &AllpartsMakeDataProject;
  project.serverCallbacks = &AllpartsServerCallbackTable;
  return GuihostRun(argc, argv, project);
}
