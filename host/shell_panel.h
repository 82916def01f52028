// The shell's panel window: the desktop window that stands in for the device's
// display, its screen bitmap, the zoom and scrolling that map one onto the other,
// and the window's input. The view state (zoom, offsets, bars) and the scaling live
// here, not in the desktop layer, so that both programs share them and tests run
// them headless. Main thread only.
#pragma once

#include <cstdint>

#include "desktop/window.h"
#include "engine/port/port_display.h"

constexpr int32_t SHELL_ZOOM_MIN = 25;
constexpr int32_t SHELL_ZOOM_MAX = 800;

// Reads the settings, creates the panel window (the zoomed screen size plus its frame,
// within the desktop; at least the screen size) inside the menu frame when the
// resource library is loaded, applies the start zoom, starts the 10 ms engine-timer
// tick and creates the screen bitmap; 1 or 0. On failure nothing it made is left. A
// panel window that exists already is taken over as it is (and gets no frame).
int ShellCreatePanelWindow(void* instance);
// What a program changes of the panel (guiclient): its input procedure, the engine-timer
// tick, and whether a panel that exists already is sized to the settings again (each of
// guiclient's sessions may have another screen). Set before the port starts.
struct ShellPanelVariant {
  void (*input)(const desktop::InputEvent& event) = nullptr;  // null: ShellPanelWndProc
  bool engineTick = true;
  bool resizeExisting = false;
};
void ShellSetPanelVariant(const ShellPanelVariant& variant);

// Destroys the panel window if the last ShellCreatePanelWindow made it, with the frame
// around it; a window that was there before stays. Stops the tick either way.
void ShellDestroyPanelWindow();

// Creates the screen bitmap once (screen size and format, rows padded to 4 bytes,
// cleared); 1, or 0 when it cannot be made.
int ShellCreateDib();
// Releases the bitmap and stops the tick (the port's shutdown).
void ShellDestroyDib();
const ScreenBitmap* ShellGetScreenBitmap();

// The screen selection: this program has one screen, number 0, whose frame buffer is
// the screen bitmap. ShellInitScreenSelection forgets the kept bitmap and selects
// screen 0 (1); ShellSetDibBits keeps the screen bitmap as screen 0's (1; the bitmap's
// release forgets it); ShellGetDibBits answers it for screen 0, null otherwise.
int ShellInitScreenSelection();
int ShellSetDibBits();
const ScreenBitmap* ShellGetDibBits(uint16_t screenNumber);
uint16_t ShellGetScreenNumber();

// Shows a rectangle of the screen bitmap (panel coordinates), grown by 5 pixels and
// clipped to it, in the window: scaled by the zoom (nearest pixel: window pixel
// (wx, wy) shows bitmap ((wx + offset x) x 100 / zoom, ...)) and shifted by the
// scroll offsets. Nothing until the display has drawn, except inside a paint request.
void ShellBlitToWindow(int16_t x, int16_t y, int16_t width, int16_t height);

// Runs inside every flush, that is inside the engine's paint pass: only window input
// becomes engine messages; everything else waits for the main loop's own pump.
void ShellPumpMessages();

// Registers the panel window's functions (and the graphics library's text shaping)
// with the port; call before PortStartup.
void ShellRegisterPortHooks();

// ---- Zoom, scrolling, coordinates -----------------------------------------------

// Sets the zoom (limited to 25..800, logged when outside: it divides the coordinate
// conversions), shows each scroll bar the zoomed screen needs in the client area,
// sets their ranges and paints the whole window again.
void ShellApplyZoom(int32_t zoom);
int32_t ShellGetZoom();

// For each bar shown: range 0..zoomed - 1, page = the client side, position = the
// smaller of the offset and zoomed - page, kept as the offset; then paints the window
// again. The offset of a hidden bar stays as it is (the view stays shifted).
void ShellSetScrollRange(int32_t clientWidth, int32_t clientHeight);

// A scroll-bar request (low word: 0 line up, 1 line down, 2 page up, 3 page down,
// 5 thumb track to the high word; anything else leaves the position) on one axis.
void ShellOnScroll(desktop::ScrollAxis axis, uint32_t request);

// The client size changed: each bar shown as the zoomed size needs (both hidden for
// 0 x 0), then ShellSetScrollRange.
void ShellOnPanelResize(int32_t clientWidth, int32_t clientHeight);

// A paint request for a client rectangle: the background black, and the bitmap shown
// whether the display has drawn or not.
void ShellPaintWindow(int32_t x, int32_t y, int32_t width, int32_t height);

struct ShellView {
  int32_t zoom = 100;
  int32_t zoomedWidth = 0;
  int32_t zoomedHeight = 0;
  int32_t offsetX = 0;  // window pixels (zoomed)
  int32_t offsetY = 0;
  bool hBar = false;
  bool vBar = false;
};
ShellView ShellGetView();

// Window to panel coordinates per axis: (window + offset) x 100 / zoom, signed,
// truncating toward zero. A packed point has x in the low 16 bits and y in the high
// 16 bits, each signed.
uint32_t ShellWindowToPanelPoint(uint32_t packed);
uint32_t ShellWindowToPanelXY(int32_t x, int32_t y);
struct ShellRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
void ShellWindowToPanelRect(ShellRect* rect);

// ---- Input and timers -------------------------------------------------------------

// The panel window's procedure: every window event of the panel (the input handler
// ShellCreatePanelWindow installs). Pointer events go to the engine through
// ZWrapInterfaceSetOperationEvent; Esc and F12 close the panel; characters below 32
// and 127 are dropped, the others posted as single UTF-16 units.
void ShellPanelWndProc(const desktop::InputEvent& event);

// Closing the panel ends the program: MSG_QUIT to the engine queue and a quit request.
void ShellClosePanel();

// The host messages from WM_USER (0x400) up as engine messages (message - 0x400,
// target the application, p1, p2). Linux has no channel that delivers them from
// outside; this is the call a caller in the process uses. Refused (0, logged): codes
// below 0x400, and engine codes whose p1 would be read as an address (0x1002, 0x1103,
// 0x1300 to 0x1302, 0x1900 to 0x1902, and 4 with p1 not 0). 1 when posted.
int ShellPostUserMessage(uint32_t message, uintptr_t p1, uintptr_t p2);

// While 1 (the start), the panel's 10 ms tick calls PortTimerTick; menus and dialogs
// set 0 around their modal loops.
void ShellSetEngineTimersEnabled(int enabled);
int ShellGetEngineTimersEnabled();
