// The shell's screen settings from config.ini and the table of pixel formats that
// [COLOR] RGBCOLOR picks the screen format from. Main thread only.
#pragma once

#include <cstddef>

#include "engine/port/port_display.h"

constexpr size_t SHELL_PIXEL_FORMAT_COUNT = 37;

// The pixel-format table, in its fixed order; count (when not null) gets its rows.
const PixelFormat* ShellPixelFormatTable(size_t* count);

// The first row whose name equals name without regard to (ASCII) case; the first
// row ("RGB555") for a null or unknown name. Never null.
const PixelFormat* ShellFindPixelFormat(const char* name);

// Reads [SCREEN], [WINDOW], [COLOR], [ENDIAN] and [ALPHA_PLANE] of config.ini into
// the program's screen configuration, with the defaults and limits of each key.
// BIGENDIAN only ever turns the setting on: a value <= 0 leaves it as it was.
void ShellReadScreenConfig();

// The program's screen configuration: the defaults until ShellReadScreenConfig runs.
// Its format rows are never null.
const ScreenConfig* ShellGetScreenConfig();

// Back to the defaults, BIGENDIAN off included (a new session, tests).
void ShellResetScreenConfig();
