// The panel window: the desktop's stand-in for the device's display. It shows an
// RGB image (3 bytes a pixel: red, green, blue) of the panel's size and turns pointer,
// key and character input into Input window messages.
#pragma once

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
};

struct InputEvent {
  InputKind kind = InputKind::PointerMove;
  int32_t x = 0;          // window coordinates (panel pixels at 100 %)
  int32_t y = 0;
  uint32_t buttons = 0;   // pointer moves: bit 0 left, bit 1 right held
  uint32_t key = 0;
  char16_t ch = 0;
};

struct PanelOptions {
  int32_t width = 800;
  int32_t height = 600;
  std::string title = "MIRVELT3";
  bool titleBar = true;  // false: a window without caption and frame
};

// Creates the one panel window of the program (its image starts black). False when
// the window cannot be created (or one exists already).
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

// Receives the window's input, from the main loop's pump, as Input messages.
void PanelSetInputHandler(std::function<void(const InputEvent&)> handler);

// Runs when the user closes the window (an Other message); by default a quit request.
void PanelSetCloseHandler(std::function<void()> handler);

// Headless: input as if it came from the window (queued as an Input message); a
// close of the window. Ignored by real windows.
void PanelInjectInput(const InputEvent& event);
void PanelInjectClose();

// Writes an image (3 bytes a pixel, rows top to bottom) as a 24-bit BMP file.
bool WriteBmp24(const std::string& path, int32_t width, int32_t height,
                const std::vector<uint8_t>& rgb);
// Reads a 24-bit BMP file (bottom-up or top-down) into rgb. False when it is not one.
bool ReadBmp24(const std::string& path, int32_t* width, int32_t* height,
               std::vector<uint8_t>* rgb);

}  // namespace desktop
