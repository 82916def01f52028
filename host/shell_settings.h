// The shell's screen settings from config.ini and the table of pixel formats that
// [COLOR] RGBCOLOR picks the screen format from. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/port/port_display.h"

constexpr size_t SHELL_PIXEL_FORMAT_COUNT = 37;

// The pixel-format table, in its fixed order; count (when not null) gets its rows.
const PixelFormat* ShellPixelFormatTable(size_t* count);

// The first row whose name equals name without regard to (ASCII) case; the first
// row ("RGB555") for a null or unknown name. Never null.
const PixelFormat* ShellFindPixelFormat(const char* name);

// Reads [SCREEN], [WINDOW], [COLOR], [ENDIAN], [ALPHA_PLANE] and [FONT] of config.ini
// into the program's screen configuration, with the defaults and limits of each key.
// BIGENDIAN only ever turns the setting on: a value <= 0 leaves it as it was.
void ShellReadScreenConfig();

// The colour format taken instead of [COLOR] RGBCOLOR's default while config.ini is
// absent: the program's project, whose pictures are in one format, names it. Null (the
// start) keeps the table's default. A file without the key still gets the default.
void ShellSetColorFormatWithoutConfig(const char* name);

// The program's screen configuration: the defaults until ShellReadScreenConfig runs.
// Its format rows are never null.
const ScreenConfig* ShellGetScreenConfig();

// Back to the defaults, BIGENDIAN off included, and the zoom step and start zoom
// of WPXMenu.ini (a new session, tests).
void ShellResetScreenConfig();

// ---- Paths ------------------------------------------------------------------------

// Keeps the instance, the program folder (desktop::ProgramDir, which --dir sets) and
// the path of config.ini, loads the resource library (once), selects screen 0
// (ShellInitScreenSelection) and reads the capture settings; 1.
int ShellInitPaths(void* instance);
// The program folder with a trailing '/'; empty before ShellInitPaths.
const std::string& ShellGetExeDir();
// config.ini in the program folder (found without regard to case); empty before
// ShellInitPaths.
const std::string& ShellGetConfigPath();
void* ShellGetInstance();

// ---- WPXMenu.ini ----------------------------------------------------------------------

// Reads [ZOOM] of "WPXMenu.ini" in the program folder and applies the start zoom:
// ZOOM -1 fits the screen ([SCREEN] WIDTH and HEIGHT of config.ini) into the panel's
// client area, -2 takes SPECIFY_ZOOM, 25..800 is taken as it is, anything else gives
// 100; a computed zoom is limited to 25..800. The zoom step is CHANGE_VALUE within
// 5..100, else 5. Returns 1.
int ShellReadMenuConfig();
// The start zoom of the last ShellReadMenuConfig (100 before).
int32_t ShellGetStartZoom();
// The zoom step of the zoom-in and zoom-out commands (5 until read).
int32_t ShellGetZoomStep();
// Sets the zoom step (the zoom dialog); a step outside 5..100 is refused (logged).
void ShellSetZoomStep(int32_t step);
