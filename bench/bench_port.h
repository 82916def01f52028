// The port as the drawing benchmarks use it: RGB565 layers through shell hooks that
// show nothing, pool 1 for the context's scratch, the host services bound, and a
// drawing context on layer 0 (masks not valid: colours are stored as given).
#pragma once

#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_display.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"

namespace benchport {

inline PoolBuffer<256 * 1024> s_pool;
inline ScreenConfig s_screen;

inline const ScreenConfig* ScreenConfigHook() { return &s_screen; }

inline PortShellHooks Hooks() {
  PortShellHooks h;  // no window: nothing is shown
  h.screenConfig = &ScreenConfigHook;
  return h;
}
inline const PortShellHooks s_hooks = Hooks();

// The context on layer 0, or null when a step failed.
inline DrawContext* Up(int32_t width, int32_t height, bool alphaPlanes = true) {
  PortPoolResetForTesting();
  PoolConfig pool;
  pool.poolId = 1;
  pool.subPool = 0;
  pool.buffer = s_pool.data;
  pool.size = sizeof(s_pool.data);
  if (PortPoolConfigure(1, &pool) != 1) return nullptr;
  s_screen = ScreenConfig{};
  s_screen.format = ShellFindPixelFormat("RGB565");
  s_screen.rgb888 = ShellFindPixelFormat("RGB888");
  s_screen.width = width;
  s_screen.height = height;
  s_screen.alphaPlanes = alphaPlanes;
  PortSetShellHooks(&s_hooks);
  if (PortLayersCreate() != 1 || PortWorkSurfacesCreate() != 1) return nullptr;
  PortBindServices();
  return DcCreate(0);
}

inline void Down(DrawContext* dc) {
  DcDestroy(dc);
  PortSurfacesResetForTesting();
  PortSetShellHooks(nullptr);
  PortServicesResetForTesting();
  PortPoolResetForTesting();
}

}  // namespace benchport
