// The shell's panel window: the desktop window that stands in for the device's
// display, its screen bitmap, and its input.
#pragma once

#include <cstdint>

#include "engine/port/port_display.h"

// Reads the screen settings, creates the panel window and its screen bitmap; 1 or 0.
// On failure nothing it made is left.
int ShellCreatePanelWindow(void* instance);
// Destroys the panel window if the last ShellCreatePanelWindow made it; a window that
// was there before stays.
void ShellDestroyPanelWindow();

// Creates the screen bitmap once (screen size and format, rows padded to 4 bytes,
// cleared); 1, or 0 when it cannot be made.
int ShellCreateDib();
void ShellDestroyDib();
const ScreenBitmap* ShellGetScreenBitmap();

// Copies a rectangle of the screen bitmap, grown by 5 pixels and clipped to it, to
// the panel window; nothing until the display has drawn.
void ShellBlitToWindow(int16_t x, int16_t y, int16_t width, int16_t height);

// Runs inside every flush, that is inside the engine's paint pass: only window input
// becomes engine messages; everything else waits for the main loop's own pump.
void ShellPumpMessages();

// Registers the panel window's functions (and the graphics library's text shaping)
// with the port; call before PortStartup.
void ShellRegisterPortHooks();
