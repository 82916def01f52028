/*
 * Keeps the engine's screen bitmap and shows it, zoomed and scrolled, in a desktop panel window,
 * and turns the panel's input into engine messages and operation events. ShellCreatePanelWindow
 * reads the screen config, creates the panel (after its frame) or adapts an existing one, installs
 * the input and close handlers, and starts the engine tick when the variant asks for it. It then
 * allocates the bitmap and paints. The port draws into the bitmap and calls ShellBlitToWindow
 * through the hooks that ShellRegisterPortHooks installs. That copies the changed area into the
 * panel buffer at the current zoom and offsets. The bitmap, the view and the pointer flags are
 * file-level state shared by all of these.
 */
#include "host/shell_panel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "common/log.h"
#include "desktop/desktop.h"
#include "engine/graphics/gfx_shape_arabic.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "host/shell_frame.h"
#include "host/shell_panel_zoom.h"
#include "host/shell_settings.h"
#include "remote/server/zwrap_interface.h"

namespace {

constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_F12 = 0x7B;
// Pixels added on each side of every blitted area before it is clipped to the screen: a 10 x 10
// area at (20,20) copies (15,15) up to (35,35) exclusive.
constexpr int32_t BLIT_MARGIN = 5;
constexpr uint32_t WM_USER_BASE = 0x400;
// Period of the desktop timer that drives PortTimerTick while engine timers are enabled.
constexpr uint32_t TICK_PERIOD_MS = 10;

ScreenBitmap s_bitmap;
// Null until ShellSetDibBits runs after the bitmap is made; ShellDestroyDib and
// ShellInitScreenSelection set it back to null.
const ScreenBitmap* s_dibBits = nullptr;  // screen 0's frame buffer, for captures
uint16_t s_screenNumber = 0;
std::unique_ptr<uint8_t[]> s_bitmapBytes;
bool s_panelMadeHere = false;  // the last ShellCreatePanelWindow created the window
desktop::TimerId s_tick = 0;

ShellView s_view;
ShellPanelVariant s_variant;
bool s_painting = false;        // inside a paint request: blits show the bitmap
// Tick forwards to PortTimerTick only while this is 1; any other value given to
// ShellSetEngineTimersEnabled makes the ticks do nothing.
int s_engineTimers = 1;
// 1 from a pointer down to its pointer up; pointer moves reach the engine only then.
uint16_t s_leftDown = 0;
// 1 from a touch down until the next PointerUp event; plain pointer events are dropped meanwhile.
uint16_t s_touchActive = 0;

int32_t ScreenWidth() { return ShellGetScreenConfig()->width; }
int32_t ScreenHeight() { return ShellGetScreenConfig()->height; }

void ComputeZoomedSize() {
  // Zoom is a percentage, and the product is taken in 64 bits: 800 at zoom 150 gives 1200.
  s_view.zoomedWidth = static_cast<int32_t>(int64_t{ScreenWidth()} * s_view.zoom / 100);
  s_view.zoomedHeight = static_cast<int32_t>(int64_t{ScreenHeight()} * s_view.zoom / 100);
}

int32_t ToPanel(int32_t window, int32_t offset) {
  return ShellZoomToPanel(window, offset, s_view.zoom);
}

// x goes in the low 16 bits and y in the high 16 bits, each truncated, so -1 becomes 0xFFFF;
// ShellWindowToPanelPoint reads the halves back as int16.
uint32_t Pack(int32_t x, int32_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
         (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

// Clamps to the int16 range that the blit takes: 40000 becomes 32767.
int16_t Short(int32_t v) {
  return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

// Ceiling division for either sign: 250 gives 3, 200 gives 2 and -250 gives -2.
int64_t CeilDiv100(int64_t v) { return v >= 0 ? (v + 99) / 100 : -((-v) / 100); }

void PostEngine(uint32_t code, uintptr_t p1, uintptr_t p2) {
  EngineMessage m;
  PortMsgBuild(&m, code, nullptr, p1, p2);
  PortMsgPost(m, 0);
}

void Operation(uint32_t code, uintptr_t p1, uint32_t point) {
  ZWrapInterfaceSetOperationEvent(code, p1, point);
}

// Starts from the bar's current state, so fields not set here, such as the page, keep their
// values.
void SetBar(desktop::ScrollAxis axis) {
  const bool horizontal = axis == desktop::ScrollAxis::Horizontal;
  desktop::ScrollBarState bar = desktop::PanelGetScrollBar(axis);
  bar.shown = horizontal ? s_view.hBar : s_view.vBar;
  bar.max = (horizontal ? s_view.zoomedWidth : s_view.zoomedHeight) - 1;
  bar.pos = horizontal ? s_view.offsetX : s_view.offsetY;
  desktop::PanelSetScrollBar(axis, bar);
}

// Shows or hides each bar as the zoomed size needs, the vertical one with the client
// area left after the horizontal one.
void ShowBarsForClient() {
  int32_t cw = 0;
  int32_t ch = 0;
  desktop::PanelClientSize(&cw, &ch);
  s_view.hBar = s_view.zoomedWidth > cw;
  SetBar(desktop::ScrollAxis::Horizontal);
  // Read again because showing the horizontal bar can shrink the client height that the vertical
  // bar is judged against.
  desktop::PanelClientSize(&cw, &ch);
  s_view.vBar = s_view.zoomedHeight > ch;
  SetBar(desktop::ScrollAxis::Vertical);
}

void PaintAll() {
  int32_t cw = 0;
  int32_t ch = 0;
  desktop::PanelClientSize(&cw, &ch);
  ShellPaintWindow(0, 0, cw, ch);
}

void Tick() {
  if (s_engineTimers == 1) PortTimerTick();
}

void StopTick() {
  if (s_tick != 0) {
    desktop::TimerStop(s_tick);
    s_tick = 0;
  }
}

}  // namespace

// ---- Bitmap and window --------------------------------------------------------------

int ShellCreateDib() {
  // An existing bitmap is kept as it is, even when the screen config has changed since it was
  // made.
  if (s_bitmap.pixels != nullptr) return 1;
  const ScreenConfig* cfg = ShellGetScreenConfig();
  const uint32_t bpp = cfg->format->bitsPerPixel;
  // Rows are rounded up to a multiple of 4 bytes: 801 pixels at 24 bits give 2403, stored as 2404.
  const uint64_t stride = (static_cast<uint64_t>(cfg->width) * (bpp / 8) + 3) & ~uint64_t{3};
  const uint64_t bytes = stride * static_cast<uint64_t>(cfg->height);
  // A zero byte count also catches bit depths below 8, where bpp / 8 is 0.
  if (cfg->width < 1 || cfg->height < 1 || bytes == 0) {
    LOG_ERROR("SHELL", "ShellCreateDib: screen %dx%d at %u bits per pixel", cfg->width,
              cfg->height, bpp);
    return 0;
  }
  // A bitmap that cannot be had fails the display start-up instead of ending the program.
  s_bitmapBytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
  if (s_bitmapBytes == nullptr) {
    LOG_ERROR("SHELL", "ShellCreateDib: %llu bytes for %dx%d not allocated",
              static_cast<unsigned long long>(bytes), cfg->width, cfg->height);
    return 0;
  }
  s_bitmap.width = cfg->width;
  s_bitmap.height = cfg->height;
  s_bitmap.bitsPerPixel = bpp;
  s_bitmap.stride = static_cast<uint32_t>(stride);
  s_bitmap.pixels = s_bitmapBytes.get();
  // Published only once every field is set, so ShellGetDibBits never hands out a half-filled
  // bitmap.
  ShellSetDibBits();
  return 1;
}

void ShellDestroyDib() {
  StopTick();
  s_dibBits = nullptr;  // released: no frame buffer to hand out
  // With the bitmap cleared, ShellGetScreenBitmap answers null and blits fill black until
  // ShellCreateDib runs again.
  s_bitmap = ScreenBitmap{};
  s_bitmapBytes.reset();
  ShellZoomRelease();
}

void ShellSetPanelVariant(const ShellPanelVariant& variant) { s_variant = variant; }

// Destroying the frame takes the panel with it. Without a frame, only a panel that this file
// created is destroyed, and a panel that already existed stays.
void ShellDestroyPanelWindow() {
  StopTick();
  if (ShellGetFrameWindow() != nullptr) {
    // The frame goes with the panel inside it.
    s_panelMadeHere = false;
    ShellDestroyFrameWindow();
    return;
  }
  if (!s_panelMadeHere) return;
  s_panelMadeHere = false;
  desktop::PanelDestroy();
}

const ScreenBitmap* ShellGetScreenBitmap() {
  return s_bitmap.pixels != nullptr ? &s_bitmap : nullptr;
}

int ShellInitScreenSelection() {
  s_dibBits = nullptr;
  s_screenNumber = 0;
  return 1;
}

int ShellSetDibBits() {
  s_dibBits = ShellGetScreenBitmap();
  return 1;
}

// Only screen 0 has a frame buffer; any other number gives null.
const ScreenBitmap* ShellGetDibBits(uint16_t screenNumber) {
  return screenNumber == 0 ? s_dibBits : nullptr;
}

uint16_t ShellGetScreenNumber() { return s_screenNumber; }

int ShellCreatePanelWindow(void* instance) {
  ShellInitPaths(instance);
  ShellReadScreenConfig();
  const ScreenConfig* cfg = ShellGetScreenConfig();

  // The window starts as the zoomed screen ([SCREEN] SCALE) plus its frame, within
  // the desktop.
  int32_t frameW = 0;
  int32_t frameH = 0;
  desktop::PanelFrameSize(cfg->titleBar, &frameW, &frameH);
  int32_t desktopW = 0;
  int32_t desktopH = 0;
  desktop::DesktopSize(&desktopW, &desktopH);
  // Zoomed screen plus frame, clamped to the desktop when its size is known: 1200 plus a 16-pixel
  // frame on a 1024-wide desktop gives a 1024-pixel window with a 1008-pixel client.
  int32_t windowW = cfg->zoomedWidth + frameW;
  int32_t windowH = cfg->zoomedHeight + frameH;
  if (desktopW > 0 && windowW > desktopW) windowW = desktopW;
  if (desktopH > 0 && windowH > desktopH) windowH = desktopH;

  desktop::PanelOptions options;
  // The client is kept at least 1 pixel each way.
  options.width = windowW - frameW > 1 ? windowW - frameW : 1;
  options.height = windowH - frameH > 1 ? windowH - frameH : 1;
  options.title = cfg->title;
  options.titleBar = cfg->titleBar;
  // The window cannot shrink below the unzoomed screen size.
  options.minWidth = cfg->width;
  options.minHeight = cfg->height;
  s_panelMadeHere = false;
  if (!desktop::PanelExists()) {
    // With the resource library the panel goes into a frame that carries the menu;
    // the desktop fits it under the menu bar.
    ShellCreateFrameWindow(options.width, options.height, cfg->titleBar);
    if (!desktop::PanelCreate(options)) {
      LOG_ERROR("SHELL", "ShellCreatePanelWindow: panel window %dx%d not created",
                options.width, options.height);
      ShellDestroyFrameWindow();
      return 0;
    }
    s_panelMadeHere = true;
    ShellKeepPanelFocus();
  } else {
    // An existing panel only gets its minimum size, and its client size only when the variant has
    // resizeExisting set.
    desktop::PanelSetMinimumSize(options.minWidth, options.minHeight);
    if (s_variant.resizeExisting) desktop::PanelSetClientSize(options.width, options.height);
  }
  // Touch registration cannot fail here: touch comes as window events.
  s_view = ShellView{};
  s_view.hBar = false;
  s_view.vBar = false;
  s_leftDown = 0;
  s_touchActive = 0;
  s_painting = false;
  desktop::PanelSetScrollBar(desktop::ScrollAxis::Horizontal, desktop::ScrollBarState{});
  desktop::PanelSetScrollBar(desktop::ScrollAxis::Vertical, desktop::ScrollBarState{});
  // A variant's own input handler replaces ShellPanelWndProc.
  desktop::PanelSetInputHandler(s_variant.input != nullptr ? s_variant.input : &ShellPanelWndProc);
  desktop::PanelSetCloseHandler([] {
    LOG_INFO("SHELL", "the window was closed: the program ends");
    ShellClosePanel();
  });
  // Stopped first, so a second creation never leaves two timers running.
  StopTick();
  if (s_variant.engineTick) s_tick = desktop::TimerStart(TICK_PERIOD_MS, &Tick);

  ShellReadMenuConfig();  // the start zoom
  // When the bitmap fails, what this call created is torn down and 0 tells the caller.
  if (ShellCreateDib() == 0) {
    ShellDestroyPanelWindow();
    return 0;
  }
  // The first paint shows the bitmap even before the port has drawn, because ShellPaintWindow sets
  // s_painting.
  PaintAll();
  return 1;
}

void ShellBlitToWindow(int16_t x, int16_t y, int16_t width, int16_t height) {
  // Before the port has drawn anything, only a paint's own blit shows the bitmap; other blits are
  // dropped.
  if (PortDisplayDrawn() == 0 && !s_painting) return;
  int32_t bw = 0;
  int32_t bh = 0;
  size_t stride = 0;
  uint8_t* buffer = desktop::PanelBuffer(&bw, &bh, &stride);
  if (buffer == nullptr) return;
  const int32_t sw = ScreenWidth();
  const int32_t sh = ScreenHeight();
  int32_t left = x - BLIT_MARGIN;
  int32_t top = y - BLIT_MARGIN;
  int32_t right = x + width + BLIT_MARGIN;    // exclusive
  int32_t bottom = y + height + BLIT_MARGIN;  // exclusive
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > sw) right = sw;
  if (bottom > sh) bottom = sh;
  if (left >= right || top >= bottom) return;

  // The zoomed pixels d whose source d x 100 / zoom lies in [left, right).
  const int32_t z = s_view.zoom;
  // Zoomed pixels d whose source d x 100 / zoom falls in [left, right). At zoom 150, left 15 and
  // right 35 give 23 and 53: pixel 23 maps to 15.33, while pixel 22 would map to 14.67.
  int64_t dx0 = CeilDiv100(int64_t{left} * z);
  int64_t dx1 = CeilDiv100(int64_t{right} * z);
  int64_t dy0 = CeilDiv100(int64_t{top} * z);
  int64_t dy1 = CeilDiv100(int64_t{bottom} * z);
  if (dx1 > s_view.zoomedWidth) dx1 = s_view.zoomedWidth;
  if (dy1 > s_view.zoomedHeight) dy1 = s_view.zoomedHeight;
  // In the window.
  const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(dx0 - s_view.offsetX, 0));
  const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(dy0 - s_view.offsetY, 0));
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(dx1 - s_view.offsetX, bw));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(dy1 - s_view.offsetY, bh));
  if (x0 >= x1 || y0 >= y1) return;

  if (s_bitmap.pixels == nullptr) {
    ShellZoomFillBlack(buffer, stride, x0, y0, x1, y1);  // no bitmap: black
    desktop::PanelInvalidate(x0, y0, x1 - x0, y1 - y0);
    return;
  }
  ShellZoomBlit(s_bitmap, ShellGetScreenConfig()->format, s_view, buffer, stride, x0, y0, x1, y1);
  desktop::PanelInvalidate(x0, y0, x1 - x0, y1 - y0);
}

void ShellPumpMessages() {
  desktop::YieldTimeSlice();
  // Yields first, then pumps only input messages, so the port's pump does not run window work such
  // as closing.
  desktop::PumpMessages(desktop::PumpMode::InputOnly);
}

void ShellPaintWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
  int32_t bw = 0;
  int32_t bh = 0;
  size_t stride = 0;
  uint8_t* buffer = desktop::PanelBuffer(&bw, &bh, &stride);
  if (buffer == nullptr) return;
  // Clipped to the panel buffer; x + width is taken in 64 bits so large sizes cannot overflow.
  const int32_t x0 = x < 0 ? 0 : x;
  const int32_t y0 = y < 0 ? 0 : y;
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, bw));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, bh));
  if (x0 >= x1 || y0 >= y1) return;
  // The whole area is filled black first, so parts beyond the zoomed screen stay black while the
  // blit overwrites the screen's part.
  ShellZoomFillBlack(buffer, stride, x0, y0, x1, y1);  // the background outside the panel
  ShellRect r{x0, y0, x1, y1};
  ShellWindowToPanelRect(&r);
  // The blit shows the bitmap for the paint's duration even before the first drawing.
  s_painting = true;
  // The converted corners are taken as inclusive, hence the +1; Short clamps the values to the
  // blit's int16 parameters.
  ShellBlitToWindow(Short(r.left), Short(r.top), Short(r.right - r.left + 1),
                    Short(r.bottom - r.top + 1));
  s_painting = false;
  desktop::PanelInvalidate(x0, y0, x1 - x0, y1 - y0);
}

// ---- Zoom, scrolling, coordinates -----------------------------------------------

void ShellApplyZoom(int32_t zoom) {
  if (zoom < SHELL_ZOOM_MIN || zoom > SHELL_ZOOM_MAX) {
    LOG_ERROR("SHELL", "ShellApplyZoom: zoom %d outside %d..%d, limited", zoom, SHELL_ZOOM_MIN,
              SHELL_ZOOM_MAX);
    // A zoom outside the limits takes the nearer limit: below the minimum gives SHELL_ZOOM_MIN,
    // above the maximum SHELL_ZOOM_MAX.
    zoom = zoom < SHELL_ZOOM_MIN ? SHELL_ZOOM_MIN : SHELL_ZOOM_MAX;
  }
  s_view.zoom = zoom;
  ComputeZoomedSize();
  ShowBarsForClient();
  int32_t cw = 0;
  int32_t ch = 0;
  desktop::PanelClientSize(&cw, &ch);
  // The bars are set first; the range step then clamps the offsets against the new zoomed size and
  // repaints.
  ShellSetScrollRange(cw, ch);
}

int32_t ShellGetZoom() { return s_view.zoom; }

ShellView ShellGetView() { return s_view; }

void ShellSetScrollRange(int32_t clientWidth, int32_t clientHeight) {
  struct Axis {
    bool shown;
    int32_t zoomed;
    int32_t page;
    int32_t* offset;
    desktop::ScrollAxis axis;
  } axes[] = {
      {s_view.hBar, s_view.zoomedWidth, clientWidth, &s_view.offsetX,
       desktop::ScrollAxis::Horizontal},
      {s_view.vBar, s_view.zoomedHeight, clientHeight, &s_view.offsetY,
       desktop::ScrollAxis::Vertical},
  };
  for (Axis& a : axes) {
    if (!a.shown) continue;
    int32_t pos = *a.offset;
    // Keeps the offset in [0, zoomed - page]: zoomed 1200, page 1000 and offset 300 give 200. When
    // the screen is smaller than the page, the second test brings the offset to 0. Offsets of
    // hidden bars are left untouched.
    if (pos > a.zoomed - a.page) pos = a.zoomed - a.page;
    if (pos < 0) pos = 0;
    *a.offset = pos;
    desktop::ScrollBarState bar;
    bar.shown = true;
    bar.max = a.zoomed - 1;
    bar.page = a.page;
    bar.pos = pos;
    desktop::PanelSetScrollBar(a.axis, bar);
  }
  PaintAll();
}

void ShellOnScroll(desktop::ScrollAxis axis, uint32_t request) {
  const bool horizontal = axis == desktop::ScrollAxis::Horizontal;
  desktop::ScrollBarState bar = desktop::PanelGetScrollBar(axis);
  // Since max is the zoomed size minus 1, end is zoomed - page: 1199 + 1 - 1000 gives 200.
  const int32_t end = bar.max + 1 - bar.page;  // zoomed size - page
  int32_t pos = bar.pos;
  // The low 16 bits carry the request; for thumb tracking, the high 16 bits carry the position,
  // which is taken without clamping.
  switch (request & 0xFFFFu) {
    case desktop::SCROLL_LINE_UP:
      if (pos > 0) --pos;
      break;
    case desktop::SCROLL_LINE_DOWN:
      if (pos + 1 <= end) ++pos;
      break;
    case desktop::SCROLL_PAGE_UP:
      pos -= bar.page;
      if (pos < 0) pos = 0;
      break;
    case desktop::SCROLL_PAGE_DOWN:
      pos += bar.page;
      if (pos > end) pos = end;
      break;
    case desktop::SCROLL_THUMB_TRACK:
      pos = static_cast<int32_t>(request >> 16);
      break;
    default:
      break;  // thumb position and the rest: unchanged
  }
  (horizontal ? s_view.offsetX : s_view.offsetY) = pos;
  bar.pos = pos;
  desktop::PanelSetScrollBar(axis, bar);
  PaintAll();
}

void ShellOnPanelResize(int32_t clientWidth, int32_t clientHeight) {
  // Both sizes zero or below (a minimised window, for example) hides both bars. Otherwise each bar
  // shows when its zoomed size exceeds the client size.
  if (clientWidth <= 0 && clientHeight <= 0) {
    s_view.hBar = false;
    s_view.vBar = false;
    SetBar(desktop::ScrollAxis::Horizontal);
    SetBar(desktop::ScrollAxis::Vertical);
  } else {
    s_view.hBar = s_view.zoomedWidth > clientWidth;
    SetBar(desktop::ScrollAxis::Horizontal);
    s_view.vBar = s_view.zoomedHeight > clientHeight;
    SetBar(desktop::ScrollAxis::Vertical);
  }
  ShellSetScrollRange(clientWidth, clientHeight);
}

uint32_t ShellWindowToPanelXY(int32_t x, int32_t y) {
  return Pack(ToPanel(x, s_view.offsetX), ToPanel(y, s_view.offsetY));
}

uint32_t ShellWindowToPanelPoint(uint32_t packed) {
  // The halves are sign-extended so that negative window coordinates stay negative.
  return ShellWindowToPanelXY(static_cast<int16_t>(packed & 0xFFFFu),
                              static_cast<int16_t>(packed >> 16));
}

void ShellWindowToPanelRect(ShellRect* rect) {
  if (rect == nullptr) return;
  rect->left = ToPanel(rect->left, s_view.offsetX);
  rect->right = ToPanel(rect->right, s_view.offsetX);
  rect->top = ToPanel(rect->top, s_view.offsetY);
  rect->bottom = ToPanel(rect->bottom, s_view.offsetY);
}

// ---- Input and timers -------------------------------------------------------------

void ShellClosePanel() {
  // MSG_QUIT makes the main loop set the quit request, and the desktop is asked to quit as well.
  PostEngine(MSG_QUIT, 0, 0);
  desktop::RequestQuit();
}

void ShellPanelWndProc(const desktop::InputEvent& e) {
  using desktop::InputKind;
  switch (e.kind) {
    case InputKind::PointerMove:
      if (s_leftDown == 1 && s_touchActive != 1) {
        // Only the two low button bits are passed on.
        Operation(MSG_POINTER_MOVE, e.buttons & 3u, ShellWindowToPanelXY(e.x, e.y));
      }
      break;
    case InputKind::PointerDown:
      if (s_touchActive != 1) {
        Operation(MSG_POINTER_DOWN, 0, ShellWindowToPanelXY(e.x, e.y));
        s_leftDown = 1;  // the window keeps the pointer until the button comes up
      }
      break;
    case InputKind::PointerUp:
      if (s_touchActive != 1) {
        Operation(MSG_POINTER_UP, 0, ShellWindowToPanelXY(e.x, e.y));
        s_leftDown = 0;
      }
      s_touchActive = 0;
      break;
    case InputKind::RightDown:
      if (s_touchActive != 1) Operation(MSG_POINTER_RIGHT_DOWN, 0, ShellWindowToPanelXY(e.x, e.y));
      break;
    case InputKind::RightUp:
      if (s_touchActive != 1) Operation(MSG_POINTER_RIGHT_UP, 0, ShellWindowToPanelXY(e.x, e.y));
      break;
    case InputKind::Touch: {
      const uint32_t point = ShellWindowToPanelXY(e.x, e.y);
      switch (e.touchFlags) {  // whole values: down, move, up of the primary point
        case 0x1A:
          // Touch ups do not clear this flag; only the next PointerUp event does.
          s_touchActive = 1;
          Operation(MSG_POINTER_DOWN, 0, point);
          break;
        case 0x19:
          Operation(MSG_POINTER_MOVE, 1, point);
          break;
        case 0x14:
          Operation(MSG_POINTER_UP, 0, point);
          break;
        default:
          break;
      }
      break;
    }
    case InputKind::KeyDown:
      if (e.key == VK_ESCAPE || e.key == VK_F12) {
        // A quit the user may not have meant: the log says which key it was.
        LOG_INFO("SHELL", "%s pressed: the window closes and the program ends",
                 e.key == VK_ESCAPE ? "Escape" : "F12");
        // Closing is window work: it waits for the main loop's own pump.
        desktop::PostWindowMessage(desktop::MessageKind::Other, &ShellClosePanel);
        break;
      }
      PostEngine(MSG_KEY_DOWN, e.key, 0);
      break;
    case InputKind::KeyUp:
      // Their key-downs never reached the engine, so their key-ups are dropped too.
      if (e.key == VK_ESCAPE || e.key == VK_F12) break;
      PostEngine(MSG_KEY_UP, e.key, 0);
      break;
    case InputKind::Char:
      // UTF-16 units as they come: no double-byte lead-byte merging, which would
      // swallow characters such as U+00E9.
      if (e.ch < 32 || e.ch == 127) break;
      PostEngine(MSG_CHAR, e.ch, e.keyData);
      break;
    case InputKind::Scroll:
      ShellOnScroll(e.axis, e.request);
      break;
    case InputKind::Resize:
      ShellOnPanelResize(e.width, e.height);
      break;
    case InputKind::Paint:
      ShellPaintWindow(e.x, e.y, e.width, e.height);
      break;
  }
}

int ShellPostUserMessage(uint32_t message, uintptr_t p1, uintptr_t p2) {
  // Engine codes are offsets from WM_USER_BASE: message 0x410 posts engine code 0x10, and anything
  // below the base is refused.
  if (message < WM_USER_BASE) {
    LOG_ERROR("SHELL", "ShellPostUserMessage: message 0x%x below WM_USER", message);
    return 0;
  }
  const uint32_t code = message - WM_USER_BASE;
  // These engine messages read p1 as an address in this process: a number from
  // another program would be followed as a pointer.
  const bool address = code == 0x1002 || code == 0x1103 || (code >= 0x1300 && code <= 0x1302) ||
                       (code >= 0x1900 && code <= 0x1902) || (code == MSG_SWITCH_SERVER && p1 != 0);
  if (address) {
    LOG_ERROR("SHELL", "ShellPostUserMessage: engine message 0x%x with p1=0x%llx refused: its p1 "
              "is an address", code, static_cast<unsigned long long>(p1));
    return 0;
  }
  PostEngine(code, p1, p2);
  return 1;
}

void ShellSetEngineTimersEnabled(int enabled) { s_engineTimers = enabled; }

int ShellGetEngineTimersEnabled() { return s_engineTimers; }

namespace {

void BlitHook(int16_t x, int16_t y, int16_t w, int16_t h) { ShellBlitToWindow(x, y, w, h); }

// Built once during static initialisation; the port keeps the address that ShellRegisterPortHooks
// gives it, and this object lives for the whole program.
const PortShellHooks s_hooks = [] {
  PortShellHooks h;
  h.createPanelWindow = &ShellCreatePanelWindow;
  h.destroyDib = &ShellDestroyDib;
  h.destroyPanelWindow = &ShellDestroyPanelWindow;
  h.blitToWindow = &BlitHook;
  h.pumpMessages = &ShellPumpMessages;
  h.screenConfig = &ShellGetScreenConfig;
  h.screenBitmap = &ShellGetScreenBitmap;
  return h;
}();

}  // namespace

void ShellRegisterPortHooks() {
  PortSetShellHooks(&s_hooks);
  // The port's text transform shapes right-to-left text through the graphics library.
  GfxRegisterPortHooks();
}
