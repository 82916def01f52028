// The public panel calls: forwarded to the running backend. The handlers live here,
// outside the backends, and run only from the pump.
#include "desktop/window.h"

#include <utility>

#include "common/log.h"
#include "desktop/backend.h"
#include "desktop/desktop.h"
#include "desktop/message_loop.h"

namespace desktop {

namespace {

// Main thread only: set by the program, run from the pump.
std::function<void(const InputEvent&)> g_inputHandler;
std::function<void()> g_closeHandler;  // empty: a quit request
// An update without a panel repeats every frame: logged once until a panel exists.
bool g_noPanelLogged = false;

// Looked up when the message runs, so a handler replaced meanwhile gets the event.
void RunInputHandler(const InputEvent& event) {
  if (g_inputHandler) {
    // A copy: the handler may replace itself.
    auto handler = g_inputHandler;
    handler(event);
  }
}

void RunCloseHandler() {
  if (g_closeHandler) {
    auto handler = g_closeHandler;
    handler();
  } else {
    RequestQuit();
  }
}

detail::BackendImpl* BackendOrLog(const char* function) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b == nullptr) {
    LOG_ERROR("DESKTOP", "%s: desktop not initialised", function);
  }
  return b;
}

}  // namespace

namespace detail {

void QueuePanelInput(const InputEvent& event) {
  Loop().Post(MessageKind::Input, [event] { RunInputHandler(event); });
}

void QueuePanelClose() { Loop().Post(MessageKind::Other, [] { RunCloseHandler(); }); }

void ResetPanelHandlers() {
  g_inputHandler = nullptr;
  g_closeHandler = nullptr;
}

}  // namespace detail

bool PanelCreate(const PanelOptions& options) {
  detail::BackendImpl* b = BackendOrLog("PanelCreate");
  if (b == nullptr || !b->PanelCreate(options)) {
    return false;
  }
  g_noPanelLogged = false;
  return true;
}

void PanelDestroy() {
  if (detail::BackendImpl* b = BackendOrLog("PanelDestroy")) {
    b->PanelDestroy();
  }
}

bool PanelExists() {
  detail::BackendImpl* b = detail::RunningBackend();
  return b != nullptr && b->PanelExists();
}

void PanelUpdate(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* rgb,
                 size_t stride) {
  detail::BackendImpl* b = BackendOrLog("PanelUpdate");
  if (b == nullptr) {
    return;
  }
  if (!b->PanelExists()) {
    if (!g_noPanelLogged) {
      g_noPanelLogged = true;
      LOG_ERROR("DESKTOP", "PanelUpdate: no panel, rect %dx%d at (%d,%d) (logged once)", width,
                height, x, y);
    }
    return;
  }
  b->PanelUpdate(x, y, width, height, rgb, stride);
}

std::vector<uint8_t> PanelPixels(int32_t* width, int32_t* height) {
  int32_t w = 0;
  int32_t h = 0;
  std::vector<uint8_t> pixels;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->PanelExists()) {
    pixels = b->PanelPixels(&w, &h);
  }
  if (width != nullptr) {
    *width = w;
  }
  if (height != nullptr) {
    *height = h;
  }
  return pixels;
}

void PanelSetInputHandler(std::function<void(const InputEvent&)> handler) {
  g_inputHandler = std::move(handler);
}

void PanelSetCloseHandler(std::function<void()> handler) { g_closeHandler = std::move(handler); }

void PanelInjectInput(const InputEvent& event) {
  detail::BackendImpl* b = BackendOrLog("PanelInjectInput");
  if (b == nullptr || !b->TakesInjectedInput()) {
    return;  // real windows take their input from the window system only
  }
  if (!b->PanelExists()) {
    LOG_ERROR("DESKTOP", "PanelInjectInput: no panel, kind=%d dropped",
              static_cast<int>(event.kind));
    return;
  }
  detail::QueuePanelInput(event);
}

void PanelInjectClose() {
  detail::BackendImpl* b = BackendOrLog("PanelInjectClose");
  if (b == nullptr || !b->TakesInjectedInput()) {
    return;
  }
  if (!b->PanelExists()) {
    LOG_ERROR("DESKTOP", "PanelInjectClose: no panel, dropped");
    return;
  }
  detail::QueuePanelClose();
}

}  // namespace desktop
