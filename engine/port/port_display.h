// What the port needs of the shell's display: the screen configuration it read and
// the panel window's functions. The shell registers them before start-up, since the
// port sits below the shell.
#pragma once

#include <cstdint>

// One row of the pixel-format table.
struct PixelFormat {
  char16_t name[16] = {};
  uint32_t bitsPerPixel = 0;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
  uint8_t redRight = 0;
  uint8_t greenRight = 0;
  uint8_t blueRight = 0;
  uint8_t redLeft = 0;
  uint8_t greenLeft = 0;
  uint8_t blueLeft = 0;
};

// The screen settings the shell read from config.ini.
struct ScreenConfig {
  int32_t width = 800;
  int32_t height = 600;
  int32_t zoom = 100;          // SCALE, limited to 25..800
  int32_t zoomedWidth = 800;
  int32_t zoomedHeight = 600;
  bool alphaDraw = false;      // ALPHA_DRAW > 0
  bool titleBar = true;        // TITLEBAR != 0
  char title[64] = "MIRVELT3";
  char colorName[16] = "RGB555";
  const PixelFormat* format = nullptr;     // the screen format's row
  const PixelFormat* rgb888 = nullptr;     // the "RGB888" row, for palette colours
  bool bigEndian = false;      // BIGENDIAN > 0
  bool alphaPlanes = true;     // [ALPHA_PLANE] USE > 0
  // [FONT] GLYPH_CACHE_KB: the font service's glyph cache bound in KiB; 0 turns the
  // cache off, -1 leaves the service's default.
  int32_t glyphCacheKiB = -1;
};

// The panel window's screen bitmap: top-down rows in the screen format, each padded
// to a multiple of 4 bytes. Owned by the shell; the compositors write its pixels.
struct ScreenBitmap {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t stride = 0;  // bytes per row
  uint8_t* pixels = nullptr;
};

struct PortShellHooks {
  // Creates the panel window and its screen bitmap; 1 or 0.
  int (*createPanelWindow)(void* arg) = nullptr;
  // Destroys the screen bitmap.
  void (*destroyDib)() = nullptr;
  // Destroys the panel window if createPanelWindow made it (one that was there before
  // stays); for a display start-up that fails after createPanelWindow succeeded.
  void (*destroyPanelWindow)() = nullptr;
  // Copies a rectangle of the screen bitmap to the window.
  void (*blitToWindow)(int16_t x, int16_t y, int16_t width, int16_t height) = nullptr;
  // Turns pending window input into engine messages.
  void (*pumpMessages)() = nullptr;
  // The configuration read by createPanelWindow.
  const ScreenConfig* (*screenConfig)() = nullptr;
  // The screen bitmap; null before it exists.
  const ScreenBitmap* (*screenBitmap)() = nullptr;
};

// The shell's hooks; null clears them. The pointer must stay valid while the port runs.
void PortSetShellHooks(const PortShellHooks* hooks);
const PortShellHooks* PortGetShellHooks();

uint16_t PortDisplayInit(void* arg);
uint16_t PortDisplayTerm();
