/*
 * Gives engine tests a display without a window. A file-local screen config reaches the port layer
 * through a shell hook, the project tables are handed over, and the layers are created. Their
 * addresses go to the port, so StopHeadlessDisplay clears the tables and hooks and resets the
 * surfaces.
 */
#include "tests/support/headless_display.h"

#include "engine/port/port_display.h"
#include "engine/port/port_project.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"

namespace testsupport {

namespace {

ScreenConfig s_screen;
PortShellHooks s_hooks;

const ScreenConfig* ScreenConfigHook() { return &s_screen; }

}  // namespace

bool StartHeadlessDisplay(int width, int height, ProjectTables* tables) {
  s_screen = ScreenConfig{};
  s_screen.format = ShellFindPixelFormat("RGB565");
  s_screen.rgb888 = ShellFindPixelFormat("RGB888");
  s_screen.width = width;
  s_screen.height = height;
  s_screen.alphaPlanes = false;
  s_hooks = PortShellHooks{};
  s_hooks.screenConfig = &ScreenConfigHook;
  PortSetShellHooks(&s_hooks);
  PortSetProjectTables(tables);
  // Counts as success only when PortLayersCreate returns exactly 1.
  return PortLayersCreate() == 1;
}

void StopHeadlessDisplay() {
  PortSetProjectTables(nullptr);
  PortSurfacesResetForTesting();
  PortSetShellHooks(nullptr);
}

}  // namespace testsupport
