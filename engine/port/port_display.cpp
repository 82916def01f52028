#include "engine/port/port_display.h"

#include "common/log.h"

// The frame-buffer layers and work surfaces come with the display code; until then
// the display consists of the shell's panel window alone.

namespace {
const PortShellHooks* s_hooks = nullptr;
bool s_displayUp = false;
}  // namespace

void PortSetShellHooks(const PortShellHooks* hooks) { s_hooks = hooks; }

const PortShellHooks* PortGetShellHooks() { return s_hooks; }

uint16_t PortDisplayInit(void* arg) {
  if (s_hooks == nullptr || s_hooks->createPanelWindow == nullptr) {
    LOG_ERROR("PORT", "PortDisplayInit: no panel window (shell hooks=%p)",
              static_cast<const void*>(s_hooks));
    return 0;
  }
  if (s_hooks->createPanelWindow(arg) == 0) {
    LOG_ERROR("PORT", "PortDisplayInit: ShellCreatePanelWindow()=0");
    return 0;
  }
  s_displayUp = true;
  return 1;
}

uint16_t PortDisplayTerm() {
  if (s_displayUp && s_hooks != nullptr && s_hooks->destroyDib != nullptr) {
    s_hooks->destroyDib();
  }
  s_displayUp = false;
  return 1;
}
