#include "engine/port/port_display.h"

#include "common/log.h"
#include "engine/port/port_font.h"
#include "engine/port/port_surface.h"

namespace {
const PortShellHooks* s_hooks = nullptr;
bool s_displayUp = false;

// A start-up that fails after the panel window was made leaves nothing behind: a
// second start-up (the client runs one engine session after another) begins clean.
void ReleaseAfterFailedInit() {
  PortSurfacesDestroy();
  if (s_hooks->destroyDib != nullptr) s_hooks->destroyDib();
  if (s_hooks->destroyPanelWindow != nullptr) s_hooks->destroyPanelWindow();
}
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
  if (PortLayersCreate() == 0) {
    LOG_ERROR("PORT", "PortDisplayInit: PortLayersCreate()=0");
    ReleaseAfterFailedInit();
    return 0;
  }
  if (PortWorkSurfacesCreate() == 0) {
    LOG_ERROR("PORT", "PortDisplayInit: PortWorkSurfacesCreate()=0");
    ReleaseAfterFailedInit();
    return 0;
  }
  s_displayUp = true;
  return 1;
}

uint16_t PortDisplayTerm() {
  PortSurfacesDestroy();
  if (s_displayUp && s_hooks != nullptr && s_hooks->destroyDib != nullptr) {
    s_hooks->destroyDib();
  }
  s_displayUp = false;
  PortFontTerm();
  return 1;
}
