#include "host/shell_panel.h"

#include "engine/port/port_display.h"
#include "host/shell_settings.h"

// The window itself comes with the display code; the panel is headless until then.

int ShellCreatePanelWindow(void* /*instance*/) {
  ShellReadScreenConfig();
  return 1;
}

void ShellDestroyDib() {}

namespace {

void _PumpMessages() {}

void _BlitToWindow(int16_t, int16_t, int16_t, int16_t) {}

const PortShellHooks s_hooks = [] {
  PortShellHooks h;
  h.createPanelWindow = &ShellCreatePanelWindow;
  h.destroyDib = &ShellDestroyDib;
  h.blitToWindow = &_BlitToWindow;
  h.pumpMessages = &_PumpMessages;
  h.screenConfig = &ShellGetScreenConfig;
  return h;
}();

}  // namespace

void ShellRegisterPortHooks() { PortSetShellHooks(&s_hooks); }
