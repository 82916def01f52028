// The panel window: the desktop's stand-in for the device's display. It shows an
// RGB image (3 bytes a pixel: red, green, blue) of its client area, with two scroll
// bars, and turns pointer, touch, key and character input into Input window messages;
// scroll-bar requests, resizes and paint requests into Other window messages. Zoom and
// scrolling are the shell's: the window only shows what the shell puts in its image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace desktop {

enum class InputKind {
  PointerMove,
  PointerDown,       // left button
  PointerUp,
  RightDown,
  RightUp,
  KeyDown,           // key: a Windows virtual-key code
  KeyUp,
  Char,              // ch: one UTF-16 unit
  Touch,             // first touch point: x, y and touchFlags (0x1A down, 0x19 move, 0x14 up)
  // Other window messages (never run inside a paint pass):
  Scroll,            // axis; request: low word the request code, high word the thumb position
  Resize,            // width x height: the new client size (0 x 0 when minimised)
  Paint,             // x, y, width, height: a client rectangle to paint again
};

enum class ScrollAxis { Horizontal, Vertical };

// Scroll-bar request codes (the low word of a Scroll event's request).
constexpr uint32_t SCROLL_LINE_UP = 0;
constexpr uint32_t SCROLL_LINE_DOWN = 1;
constexpr uint32_t SCROLL_PAGE_UP = 2;
constexpr uint32_t SCROLL_PAGE_DOWN = 3;
constexpr uint32_t SCROLL_THUMB_POSITION = 4;
constexpr uint32_t SCROLL_THUMB_TRACK = 5;

struct InputEvent {
  InputKind kind = InputKind::PointerMove;
  int32_t x = 0;          // window coordinates (panel pixels at 100 %)
  int32_t y = 0;
  uint32_t buttons = 0;   // pointer moves: bit 0 left, bit 1 right held
  uint32_t key = 0;
  char16_t ch = 0;
  // Key and character input: the key data as the Windows layer packs it (repeat count
  // in bits 0-15, scan code in 16-23, extended key 24, Alt held 29, key already down 30,
  // released 31).
  uint32_t keyData = 0;
  uint32_t touchFlags = 0;
  ScrollAxis axis = ScrollAxis::Horizontal;
  uint32_t request = 0;
  int32_t width = 0;      // Resize, Paint
  int32_t height = 0;
};

// A scroll bar as the shell sets it: positions 0..max, a page of 'page' positions.
struct ScrollBarState {
  bool shown = false;
  int32_t max = 0;
  int32_t page = 0;
  int32_t pos = 0;
};

struct PanelOptions {
  int32_t width = 800;   // the client area
  int32_t height = 600;
  std::string title = "MIRVELT3";
  bool titleBar = true;  // false: a window without caption and frame
  int32_t minWidth = 0;  // smallest client area the user can size it to; 0: no limit
  int32_t minHeight = 0;
};

// Creates the one panel window of the program (its image starts black, both scroll
// bars hidden). False when the window cannot be created (or one exists already).
bool PanelCreate(const PanelOptions& options);
void PanelDestroy();
bool PanelExists();

// Copies a rectangle of rgb (rows of 'stride' bytes, 3 bytes a pixel, the rectangle's
// top-left pixel at rgb) into the window's image at (x, y) and repaints it there.
// Parts outside the window are dropped.
void PanelUpdate(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* rgb,
                 size_t stride);

// The window's image as shown: width x height x 3 bytes, rows top to bottom.
std::vector<uint8_t> PanelPixels(int32_t* width, int32_t* height);

// The client area's image for writing in place (rows 'stride' bytes apart, 3 bytes a
// pixel); null (and 0 x 0) without a panel or while minimised. Valid until the next
// resize, scroll-bar change or PanelDestroy. PanelInvalidate shows what was written.
uint8_t* PanelBuffer(int32_t* width, int32_t* height, size_t* stride);
void PanelInvalidate(int32_t x, int32_t y, int32_t width, int32_t height);

// The client area: the window less its frame and the scroll bars shown. 0 x 0 without
// a panel.
void PanelClientSize(int32_t* width, int32_t* height);
// Sizes the window so that its client area is width x height (no minimum applies);
// the image starts black again and a Resize and a Paint event follow.
void PanelSetClientSize(int32_t width, int32_t height);
void PanelSetMinimumSize(int32_t width, int32_t height);
void PanelMinimumSize(int32_t* width, int32_t* height);

// Shows or hides a scroll bar and sets its range, page and position. A bar shown on a
// real window takes its room from the client area (a Resize event follows); headless
// bars take no room.
void PanelSetScrollBar(ScrollAxis axis, const ScrollBarState& state);
ScrollBarState PanelGetScrollBar(ScrollAxis axis);

// The desktop a window must fit on, and the room a window's frame takes around its
// client area. Headless: no frame, and a desktop of SetHeadlessDesktopSize (by default
// 3840 x 2160).
void DesktopSize(int32_t* width, int32_t* height);
void PanelFrameSize(bool titleBar, int32_t* width, int32_t* height);
void SetHeadlessDesktopSize(int32_t width, int32_t height);

// The caption of the top-level window (the frame when there is one, else the panel),
// shown as it stands; WindowTitle answers the last one set ("" before any).
void WindowSetTitle(const std::string& title);
std::string WindowTitle();

// Receives the window's input, from the main loop's pump, as Input messages.
void PanelSetInputHandler(std::function<void(const InputEvent&)> handler);

// Runs when the user closes the window (an Other message); by default a quit request.
void PanelSetCloseHandler(std::function<void()> handler);

// Headless: input as if it came from the window (queued as an Input message, or an
// Other message for Scroll, Resize and Paint; a Resize also sizes the client area as
// PanelSetClientSize does); a close of the window. Ignored by real windows.
void PanelInjectInput(const InputEvent& event);
void PanelInjectClose();

// Writes an image (3 bytes a pixel, rows top to bottom) as a 24-bit BMP file.
bool WriteBmp24(const std::string& path, int32_t width, int32_t height,
                const std::vector<uint8_t>& rgb);
// A bitmap in memory as it stands, rows top to bottom, stride bytes apart; the masks
// are the bit fields of a 16- or 32-bit one.
struct BmpSource {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitsPerPixel = 0;  // 16, 24 or 32
  uint32_t stride = 0;
  const uint8_t* pixels = nullptr;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
};
// The whole file of such a bitmap: file and info header, for 16 and 32 bits the three
// masks (bit fields, pixels at 66) else pixels at 54, then the rows last first, each
// padded to 4 bytes. Resolution, image size and colour counts are 0. Empty (logged)
// for another depth, a bad size or a stride shorter than a row.
std::vector<uint8_t> BuildBmpFile(const BmpSource& source);
// Writes BuildBmpFile's bytes to path, replacing it whole; false (logged) when nothing
// could be written.
bool WriteBmpFile(const std::string& path, const BmpSource& source);
// Reads a 24-bit BMP file (bottom-up or top-down) into rgb. False when it is not one.
bool ReadBmp24(const std::string& path, int32_t* width, int32_t* height,
               std::vector<uint8_t>* rgb);

}  // namespace desktop
