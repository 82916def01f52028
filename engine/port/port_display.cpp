#include "engine/port/port_display.h"

#include <atomic>

#include "common/log.h"
#include "engine/port/port_font.h"
#include "engine/port/port_surface.h"

namespace {
// Set on the main thread (a capture swaps in its own while the server runs) and read by
// the server's workers too (the screen configuration): published with what it points to.
std::atomic<const PortShellHooks*> s_hooks{nullptr};
bool s_displayUp = false;

// A start-up that fails after the panel window was made leaves nothing behind: a
// second start-up (the client runs one engine session after another) begins clean.
void ReleaseAfterFailedInit() {
  PortSurfacesDestroy();
  const PortShellHooks* hooks = s_hooks.load();
  if (hooks->destroyDib != nullptr) hooks->destroyDib();
  if (hooks->destroyPanelWindow != nullptr) hooks->destroyPanelWindow();
}
}  // namespace

void PortSetShellHooks(const PortShellHooks* hooks) { s_hooks.store(hooks); }

const PortShellHooks* PortGetShellHooks() { return s_hooks.load(); }

uint16_t PortDisplayInit(void* arg) {
  const PortShellHooks* hooks = s_hooks.load();
  if (hooks == nullptr || hooks->createPanelWindow == nullptr) {
    LOG_ERROR("PORT", "PortDisplayInit: no panel window (shell hooks=%p)",
              static_cast<const void*>(hooks));
    return 0;
  }
  if (hooks->createPanelWindow(arg) == 0) {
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
  const PortShellHooks* hooks = s_hooks.load();
  if (s_displayUp && hooks != nullptr && hooks->destroyDib != nullptr) {
    hooks->destroyDib();
  }
  s_displayUp = false;
  PortFontTerm();
  return 1;
}
