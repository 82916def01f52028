/*
 * Holds the shell's screen, colour and zoom settings and the table of pixel formats they pick
 * from. ShellReadScreenConfig fills one global configuration from config.ini, and
 * ShellReadMenuConfig reads the start zoom and zoom step from WPXMenu.ini and applies the zoom.
 * ShellInitPaths records the instance and the program folder, then loads resources, screen
 * selection and capture settings in that order. ShellResetScreenConfig puts the configuration,
 * start zoom and step back to their defaults. Each format lookup falls back to the table's first
 * row, so the configuration's format rows are never null.
 */
#include "host/shell_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/log.h"
#include "desktop/ini.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "host/shell_capture.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"

namespace {

// name, bits per pixel, masks R G B, right shifts R G B, left shifts R G B.
// The shifts follow from the masks: a channel's top bit is brought to bit 7.
constexpr PixelFormat kPixelFormats[SHELL_PIXEL_FORMAT_COUNT] = {
    {u"RGB555", 16, 0x7C00, 0x03E0, 0x001F, 7, 2, 0, 0, 0, 3},  // 0
    {u"RBG555", 16, 0x7C00, 0x001F, 0x03E0, 7, 0, 2, 0, 3, 0},  // 1
    {u"GRB555", 16, 0x03E0, 0x7C00, 0x001F, 2, 7, 0, 0, 0, 3},  // 2
    {u"GBR555", 16, 0x001F, 0x7C00, 0x03E0, 0, 7, 2, 3, 0, 0},  // 3
    {u"BRG555", 16, 0x03E0, 0x001F, 0x7C00, 2, 0, 7, 0, 3, 0},  // 4
    {u"BGR555", 16, 0x001F, 0x03E0, 0x7C00, 0, 2, 7, 3, 0, 0},  // 5
    {u"XRGB8888", 32, 0xFF0000, 0x00FF00, 0x0000FF, 16, 8, 0, 0, 0, 0},  // 6
    {u"XRBG8888", 32, 0xFF0000, 0x0000FF, 0x00FF00, 16, 0, 8, 0, 0, 0},  // 7
    {u"XGRB8888", 32, 0x00FF00, 0xFF0000, 0x0000FF, 8, 16, 0, 0, 0, 0},  // 8
    {u"XGBR8888", 32, 0x0000FF, 0xFF0000, 0x00FF00, 0, 16, 8, 0, 0, 0},  // 9
    {u"XBRG8888", 32, 0x00FF00, 0x0000FF, 0xFF0000, 8, 0, 16, 0, 0, 0},  // 10
    {u"XBGR8888", 32, 0x0000FF, 0x00FF00, 0xFF0000, 0, 8, 16, 0, 0, 0},  // 11
    {u"RGB888", 24, 0xFF0000, 0x00FF00, 0x0000FF, 16, 8, 0, 0, 0, 0},  // 12
    {u"RBG888", 32, 0xFF0000, 0x0000FF, 0x00FF00, 16, 0, 8, 0, 0, 0},  // 13
    {u"GRB888", 32, 0x00FF00, 0xFF0000, 0x0000FF, 8, 16, 0, 0, 0, 0},  // 14
    {u"GBR888", 32, 0x0000FF, 0xFF0000, 0x00FF00, 0, 16, 8, 0, 0, 0},  // 15
    {u"BRG888", 32, 0x00FF00, 0x0000FF, 0xFF0000, 8, 0, 16, 0, 0, 0},  // 16
    {u"BGR888", 32, 0x0000FF, 0x00FF00, 0xFF0000, 0, 8, 16, 0, 0, 0},  // 17
    {u"RGB655", 16, 0xFC00, 0x03E0, 0x001F, 8, 2, 0, 0, 0, 3},  // 18
    {u"RGB565", 16, 0xF800, 0x07E0, 0x001F, 8, 3, 0, 0, 0, 3},  // 19
    {u"RGB556", 16, 0xF800, 0x07C0, 0x003F, 8, 3, 0, 0, 0, 2},  // 20
    {u"RBG655", 16, 0xFC00, 0x001F, 0x03E0, 8, 0, 2, 0, 3, 0},  // 21
    {u"RBG565", 16, 0xF800, 0x001F, 0x07E0, 8, 0, 3, 0, 3, 0},  // 22
    {u"RBG556", 16, 0xF800, 0x003F, 0x07C0, 8, 0, 3, 0, 2, 0},  // 23
    {u"GRB655", 16, 0x03E0, 0xFC00, 0x001F, 2, 8, 0, 0, 0, 3},  // 24
    {u"GRB565", 16, 0x07E0, 0xF800, 0x001F, 3, 8, 0, 0, 0, 3},  // 25
    {u"GRB556", 16, 0x07C0, 0xF800, 0x003F, 3, 8, 0, 0, 0, 2},  // 26
    {u"GBR655", 16, 0x001F, 0xFC00, 0x03E0, 0, 8, 2, 3, 0, 0},  // 27
    {u"GBR565", 16, 0x001F, 0xF800, 0x07E0, 0, 8, 3, 3, 0, 0},  // 28
    {u"GBR556", 16, 0x003F, 0xF800, 0x07C0, 0, 8, 3, 2, 0, 0},  // 29
    {u"BRG655", 16, 0x03E0, 0x001F, 0xFC00, 2, 0, 8, 0, 3, 0},  // 30
    {u"BRG565", 16, 0x07E0, 0x001F, 0xF800, 3, 0, 8, 0, 3, 0},  // 31
    {u"BRG556", 16, 0x07C0, 0x003F, 0xF800, 3, 0, 8, 0, 2, 0},  // 32
    {u"BGR655", 16, 0x001F, 0x03E0, 0xFC00, 0, 2, 8, 3, 0, 0},  // 33
    {u"BGR565", 16, 0x001F, 0x07E0, 0xF800, 0, 3, 8, 3, 0, 0},  // 34
    {u"BGR556", 16, 0x003F, 0x07C0, 0xF800, 0, 3, 8, 2, 0, 0},  // 35
    {u"YUV888", 24, 0xFF0000, 0x00FF00, 0x0000FF, 16, 8, 0, 0, 0, 0},  // 36
};

// Index of the "RGB888" row. Defaults points rgb888 here, and ShellReadScreenConfig later finds
// the same row by name.
constexpr size_t kRgb888Index = 12;

// Both format pointers are set here so the configuration has valid rows even before config.ini is
// read.
ScreenConfig Defaults() {
  ScreenConfig config;
  config.format = &kPixelFormats[0];
  config.rgb888 = &kPixelFormats[kRgb888Index];
  return config;
}

ScreenConfig g_screen = Defaults();

void* g_instance = nullptr;
std::string g_exeDir;
std::string g_configPath;
const char* g_colorWithoutConfig = nullptr;
int32_t g_startZoom = 100;
int32_t g_zoomStep = 5;

constexpr int32_t kZoomStepDefault = 5;
// A glyph cache bound above this is taken as this (1 GiB).
constexpr int32_t kGlyphCacheMaxKiB = 1024 * 1024;

// Clamps a zoom to SHELL_ZOOM_MIN..SHELL_ZOOM_MAX. For example, 0 becomes the minimum.
int32_t LimitZoom(int32_t zoom) {
  return zoom < SHELL_ZOOM_MIN ? SHELL_ZOOM_MIN : (zoom > SHELL_ZOOM_MAX ? SHELL_ZOOM_MAX : zoom);
}

// ASCII case-insensitive match over at most 16 characters. A row name of 16 or more characters
// never matches. A name longer or shorter than the row fails on the terminator checks.
bool NameEquals(const char16_t* row, const char* name) {
  size_t i = 0;
  for (; i < 16 && row[i] != u'\0'; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == 0) return false;
    char16_t want = row[i];
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (want >= u'a' && want <= u'z') want = static_cast<char16_t>(want - u'a' + u'A');
    if (c != want) return false;
  }
  return i < 16 && name[i] == '\0';
}

// Reads a [SCREEN] size and takes the fallback for anything outside 1..4096. Callers can therefore
// divide by the result without a zero check.
int32_t SizeSetting(const char* key, int32_t fallback, const std::string& path) {
  int32_t value = desktop::IniGetInt("SCREEN", key, fallback, path);
  return (value < 1 || value > 4096) ? fallback : value;
}

}  // namespace

const PixelFormat* ShellPixelFormatTable(size_t* count) {
  if (count != nullptr) *count = SHELL_PIXEL_FORMAT_COUNT;
  return kPixelFormats;
}

const PixelFormat* ShellFindPixelFormat(const char* name) {
  if (name == nullptr) return &kPixelFormats[0];
  for (const PixelFormat& row : kPixelFormats) {
    if (NameEquals(row.name, name)) return &row;
  }
  return &kPixelFormats[0];
}

void ShellReadScreenConfig() {
  const std::string path = desktop::ConfigIniPath();
  ScreenConfig& c = g_screen;

  c.width = SizeSetting("WIDTH", 800, path);
  c.height = SizeSetting("HEIGHT", 600, path);
  // SCALE is checked twice. A value outside 1..1600 becomes 100, and the rest is clamped to
  // 25..800. So 10 gives 25, 1200 gives 800 and 2000 gives 100.
  int32_t scale = desktop::IniGetInt("SCREEN", "SCALE", 100, path);
  if (scale < 1 || scale > 1600) scale = 100;
  c.zoom = scale < 25 ? 25 : (scale > 800 ? 800 : scale);
  // The product is formed in 64 bits and then divided, so 800 wide at zoom 150 gives 1200.
  c.zoomedWidth = static_cast<int32_t>(int64_t{c.zoom} * c.width / 100);
  c.zoomedHeight = static_cast<int32_t>(int64_t{c.zoom} * c.height / 100);
  c.alphaDraw = desktop::IniGetInt("SCREEN", "ALPHA_DRAW", 0, path) > 0;

  c.titleBar = desktop::IniGetInt("WINDOW", "TITLEBAR", 1, path) != 0;
  desktop::IniGetString("WINDOW", "TITLE", "MIRVELT3", c.title, sizeof c.title, path);

  // The substitute colour default applies only when one was set and config.ini cannot be read.
  const bool absent = g_colorWithoutConfig != nullptr && access(path.c_str(), R_OK) != 0;
  desktop::IniGetString("COLOR", "RGBCOLOR", absent ? g_colorWithoutConfig : "RGB555", c.colorName,
                        sizeof c.colorName, path);
  // An unknown or misspelt RGBCOLOR silently falls back to RGB555 through ShellFindPixelFormat.
  c.format = ShellFindPixelFormat(c.colorName);
  c.rgb888 = ShellFindPixelFormat("RGB888");

  // Only ever sets bigEndian. Clearing it needs ShellResetScreenConfig.
  if (desktop::IniGetInt("ENDIAN", "BIGENDIAN", 0, path) > 0) c.bigEndian = true;
  c.alphaPlanes = desktop::IniGetInt("ALPHA_PLANE", "USE", 1, path) > 0;

  // A negative or missing value keeps the font service's own default.
  const int32_t glyphCache = desktop::IniGetInt("FONT", "GLYPH_CACHE_KB", -1, path);
  // For example, 2097152 KiB is capped to 1048576, while 0 stays 0.
  c.glyphCacheKiB = glyphCache < 0 ? -1 : std::min(glyphCache, kGlyphCacheMaxKiB);
}

void ShellSetColorFormatWithoutConfig(const char* name) { g_colorWithoutConfig = name; }

const ScreenConfig* ShellGetScreenConfig() { return &g_screen; }

// Restores the WPXMenu.ini values too, not just the screen configuration.
void ShellResetScreenConfig() {
  g_screen = Defaults();
  g_startZoom = 100;
  g_zoomStep = kZoomStepDefault;
}

// Always returns 1, whatever the loads it starts find.
int ShellInitPaths(void* instance) {
  g_instance = instance;
  g_exeDir = desktop::ProgramDir();
  g_configPath = desktop::FindFileNoCase(g_exeDir, "Config.ini");
  // The resource library, the screen selection, then the capture settings. A missing
  // or refused library leaves the bare panel.
  ShellLoadResourceLibrary();
  ShellInitScreenSelection();
  ShellReadCaptureConfig();
  return 1;
}

const std::string& ShellGetExeDir() { return g_exeDir; }

const std::string& ShellGetConfigPath() { return g_configPath; }

void* ShellGetInstance() { return g_instance; }

int ShellReadMenuConfig() {
  // Works before ShellInitPaths by asking for the program folder directly.
  const std::string dir = g_exeDir.empty() ? desktop::ProgramDir() : g_exeDir;
  const std::string menu = desktop::FindFileNoCase(dir, "WPXMenu.ini");
  const int32_t zoomKey = desktop::IniGetInt("ZOOM", "ZOOM", 100, menu);
  const int32_t step = desktop::IniGetInt("ZOOM", "CHANGE_VALUE", kZoomStepDefault, menu);
  int32_t zoom = 100;
  // With ZOOM -1 the zoom is the smaller of the two fitting ratios. For example, a 1000x700 client
  // area over an 800x600 screen gives 125 and 116, so 116.
  if (zoomKey == -1) {
    // Fit to the client area; a tiny one would give 0, a divisor further on.
    const std::string config = desktop::ConfigIniPath();
    const int32_t width = SizeSetting("WIDTH", 800, config);
    const int32_t height = SizeSetting("HEIGHT", 600, config);
    int32_t cw = 0;
    int32_t ch = 0;
    desktop::PanelClientSize(&cw, &ch);
    const int64_t byWidth = int64_t{cw} * 100 / width;
    const int64_t byHeight = int64_t{ch} * 100 / height;
    zoom = LimitZoom(static_cast<int32_t>(byWidth < byHeight ? byWidth : byHeight));
  } else if (zoomKey == -2) {
    zoom = LimitZoom(desktop::IniGetInt("ZOOM", "SPECIFY_ZOOM", 100, menu));
  } else if (zoomKey >= SHELL_ZOOM_MIN && zoomKey <= SHELL_ZOOM_MAX) {
    // Values outside these branches, including an unreadable key, keep the 100 set above.
    zoom = zoomKey;
  }
  // The start zoom is stored before it is applied, so ShellGetStartZoom reports it even if
  // applying changes nothing.
  g_startZoom = zoom;
  ShellApplyZoom(zoom);
  // An out-of-range CHANGE_VALUE resets the step to 5 rather than keeping the earlier one.
  g_zoomStep = (step >= 5 && step <= 100) ? step : kZoomStepDefault;
  return 1;
}

int32_t ShellGetStartZoom() { return g_startZoom; }

int32_t ShellGetZoomStep() { return g_zoomStep; }

// Unlike ShellReadMenuConfig, a bad step here keeps the current value instead of resetting it to
// 5.
void ShellSetZoomStep(int32_t step) {
  if (step < 5 || step > 100) {
    LOG_ERROR("SHELL", "ShellSetZoomStep: step %d outside 5..100, kept %d", step, g_zoomStep);
    return;
  }
  g_zoomStep = step;
}
