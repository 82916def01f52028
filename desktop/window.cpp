// The public panel calls: forwarded to the running backend. The handlers live here,
// outside the backends, and run only from the pump.
#include "desktop/window.h"

#include <utility>

#include "common/log.h"
#include "desktop/backend.h"
#include "desktop/desktop.h"
#include "desktop/message_loop.h"
#include "desktop/panel_image.h"

namespace desktop {

namespace {

// Main thread only: set by the program, run from the pump.
std::function<void(const InputEvent&)> g_inputHandler;
std::function<void()> g_closeHandler;  // empty: a quit request
// An update without a panel repeats every frame: logged once until a panel exists.
bool g_noPanelLogged = false;
// The minimum the shell asked for, whatever the backend makes of it.
int32_t g_minWidth = 0;
int32_t g_minHeight = 0;
std::string g_title;  // the last caption set (main thread)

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
    // Copied for the same reason as the input handler: the running handler stays alive if it
    // replaces itself.
    auto handler = g_closeHandler;
    handler();
  } else {
    // Without a close handler, closing the panel ends the main loop as the window system's close
    // would.
    RequestQuit();
  }
}

// Returns the running backend, or null after logging the caller's name; every call without a
// backend logs again.
detail::BackendImpl* BackendOrLog(const char* function) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b == nullptr) {
    LOG_ERROR("DESKTOP", "%s: desktop not initialised", function);
  }
  return b;
}

}  // namespace

namespace detail {

// An InputOnly pump passes over entries not of kind Input, so scroll, resize and paint wait for an
// All pump; other kinds are posted as Input. The event is captured by value.
void QueuePanelInput(const InputEvent& event) {
  // Window work (scrolling, resizing, painting) waits for the main loop's own pump.
  const bool windowWork = event.kind == InputKind::Scroll || event.kind == InputKind::Resize ||
                          event.kind == InputKind::Paint;
  Loop().Post(windowWork ? MessageKind::Other : MessageKind::Input,
              [event] { RunInputHandler(event); });
}

void QueuePanelResized(int32_t width, int32_t height) {
  InputEvent e;
  e.kind = InputKind::Resize;
  e.width = width;
  e.height = height;
  QueuePanelInput(e);
  // A zero size, such as a minimised window, gets a resize but no paint; otherwise a paint of the
  // whole new size follows the resize.
  if (width > 0 && height > 0) {
    InputEvent paint;
    paint.kind = InputKind::Paint;
    paint.width = width;
    paint.height = height;
    QueuePanelInput(paint);
  }
}

// Posted as Other, so the close handler runs only from an All pump.
void QueuePanelClose() { Loop().Post(MessageKind::Other, [] { RunCloseHandler(); }); }

// Afterwards input events are ignored and a close becomes a quit request.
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
  // Recorded only once the backend has made the panel; a negative or zero minimum is stored as 0.
  g_minWidth = options.minWidth > 0 ? options.minWidth : 0;
  g_minHeight = options.minHeight > 0 ? options.minHeight : 0;
  // Re-arms the once-only log of PanelUpdate for the next time the panel is gone.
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

// Without a backend or panel the result is empty and both sizes read 0; either out-pointer may be
// null.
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

uint8_t* PanelBuffer(int32_t* width, int32_t* height, size_t* stride) {
  int32_t w = 0;
  int32_t h = 0;
  size_t s = 0;
  uint8_t* data = nullptr;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->PanelExists()) {
    data = b->PanelBuffer(&w, &h, &s);
  }
  // A backend that hands out no buffer reports 0 for every size, so a caller never pairs a null
  // pointer with a size.
  if (data == nullptr) {
    w = 0;
    h = 0;
    s = 0;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (stride != nullptr) *stride = s;
  return data;
}

void PanelInvalidate(int32_t x, int32_t y, int32_t width, int32_t height) {
  detail::BackendImpl* b = detail::RunningBackend();
  // Empty rectangles are dropped here and never reach the backend.
  if (b != nullptr && b->PanelExists() && width > 0 && height > 0) {
    b->PanelInvalidate(x, y, width, height);
  }
}

void PanelClientSize(int32_t* width, int32_t* height) {
  int32_t w = 0;
  int32_t h = 0;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->PanelExists()) {
    b->PanelClientSize(&w, &h);
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void PanelSetClientSize(int32_t width, int32_t height) {
  detail::BackendImpl* b = BackendOrLog("PanelSetClientSize");
  if (b == nullptr || !b->PanelExists()) return;
  // 0 passes this check, whereas PanelImage::Reset takes sides only from 1.
  if (width < 0 || height < 0 || width > detail::PANEL_MAX_SIDE ||
      height > detail::PANEL_MAX_SIDE) {
    LOG_ERROR("DESKTOP", "PanelSetClientSize: %dx%d outside 0..%d", width, height,
              detail::PANEL_MAX_SIDE);
    return;
  }
  b->PanelSetClientSize(width, height);
}

void WindowSetTitle(const std::string& title) {
  // Stored before the backend check, so WindowTitle reports the last caption even when no frame or
  // panel took it.
  g_title = title;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && (b->FrameExists() || b->PanelExists())) b->SetTopTitle(title);
}

std::string WindowTitle() { return g_title; }

void PanelSetMinimumSize(int32_t width, int32_t height) {
  // Kept even without a panel, so PanelMinimumSize returns what the shell asked for; PanelCreate
  // overwrites it from its options.
  g_minWidth = width > 0 ? width : 0;
  g_minHeight = height > 0 ? height : 0;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->PanelExists()) b->PanelSetMinimumSize(g_minWidth, g_minHeight);
}

void PanelMinimumSize(int32_t* width, int32_t* height) {
  if (width != nullptr) *width = g_minWidth;
  if (height != nullptr) *height = g_minHeight;
}

void PanelSetScrollBar(ScrollAxis axis, const ScrollBarState& state) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->PanelExists()) b->PanelSetScrollBar(axis, state);
}

ScrollBarState PanelGetScrollBar(ScrollAxis axis) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->PanelExists()) return b->PanelGetScrollBar(axis);
  // Without a panel the caller gets a value-initialised state.
  return ScrollBarState{};
}

void DesktopSize(int32_t* width, int32_t* height) {
  int32_t w = 0;
  int32_t h = 0;
  // Needs no panel, only a backend; otherwise 0 x 0.
  if (detail::BackendImpl* b = detail::RunningBackend()) b->DesktopSize(&w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void PanelFrameSize(bool titleBar, int32_t* width, int32_t* height) {
  int32_t w = 0;
  int32_t h = 0;
  if (detail::BackendImpl* b = detail::RunningBackend()) b->FrameSize(titleBar, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void PanelSetInputHandler(std::function<void(const InputEvent&)> handler) {
  g_inputHandler = std::move(handler);
}

void PanelSetCloseHandler(std::function<void()> handler) { g_closeHandler = std::move(handler); }

void PanelInjectInput(const InputEvent& event) {
  detail::BackendImpl* b = BackendOrLog("PanelInjectInput");
  // Silently ignored on backends that do not take injected input: no log line.
  if (b == nullptr || !b->TakesInjectedInput()) {
    return;  // real windows take their input from the window system only
  }
  if (!b->PanelExists()) {
    LOG_ERROR("DESKTOP", "PanelInjectInput: no panel, kind=%d dropped",
              static_cast<int>(event.kind));
    return;
  }
  // An injected resize goes through PanelSetClientSize, with its range check, instead of being
  // queued as an event.
  if (event.kind == InputKind::Resize) {
    PanelSetClientSize(event.width, event.height);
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
  // Takes the same path as a close from the window system: the close handler, or a quit request,
  // runs from the pump.
  detail::QueuePanelClose();
}

}  // namespace desktop
