/*
 * Keeps the capture settings in file-level globals and turns them into numbered BMP files.
 * ShellReadCaptureConfig fills the prefix, number and folder setting from an ini file. Every
 * change of the folder setting goes through ShellSetCaptureFolder, which refreshes the normalised
 * folder that file paths are built from. ShellWriteCaptureConfig stores the three keys back and
 * remembers the last failure. ShellCaptureScreen builds the path from folder, prefix and number,
 * makes the missing folders, writes the screen bitmap and then advances the number whatever the
 * outcome.
 */
#include "host/shell_capture.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/utf8_cut.h"
#include "desktop/ini.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "host/shell_panel.h"
#include "host/shell_settings.h"

namespace {

constexpr const char* kSection = "CAPTURE";
constexpr const char* kDefaultPrefix = "Capture";
// Counted in UTF-8 characters by Utf8CutCharacters, not in bytes.
constexpr size_t kPrefixFromFile = 15;   // characters
constexpr size_t kFolderFromFile = 199;  // characters
// Reaching exactly this value wraps the number to 0, which keeps counted numbers within five
// digits.
constexpr uint32_t kNumberWrap = 65536;

std::string g_prefix = kDefaultPrefix;
uint32_t g_number = 0;
// g_folderSetting is what the settings file stores; g_folder is the same text with a trailing '/',
// and paths are built from it.
std::string g_folderSetting;
std::string g_folder;
// The last failed save of the settings ("<file>: <why>"); empty after a good one.
std::string g_saveFailure;

std::string ExeDir() {
  const std::string& dir = ShellGetExeDir();
  // An empty folder from the shell falls back to desktop::ProgramDir.
  return dir.empty() ? desktop::ProgramDir() : dir;
}

std::string DefaultFolder() { return ExeDir() + "Capture/"; }

std::string ReadIniText(const char* key, const std::string& path) {
  char buffer[1024] = {};
  // A missing key reads as the empty default passed here.
  desktop::IniGetString(kSection, key, "", buffer, sizeof buffer, path);
  return buffer;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes one folder unless it is one already.
bool MakeFolder(const std::string& path) {
  // An existing folder needs no mkdir call.
  if (IsFolder(path)) return true;
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // Someone else may have made it meanwhile.
  if (errno == EEXIST && IsFolder(path)) return true;
  LOG_ERROR("SHELL", "ShellCreateFolderPath: cannot make %s, errno=%d (%s)", path.c_str(), errno,
            strerror(errno));
  return false;
}

bool IsForbidden(unsigned char c) {
  // A zero byte would match strchr's terminator, but c < 0x20 already catches it.
  return c < 0x20 || c == 0x7F || std::strchr("\\,;*?\"<>|:", c) != nullptr;
}

}  // namespace

// ---- Settings ------------------------------------------------------------------------

int ShellReadCaptureConfig() {
  const std::string dir = ExeDir();
  // Only the exact spelling counts: the sibling program writes that name.
  std::string path = dir + "WPXMenu.ini";
  if (!IsRegularFile(path)) path = desktop::FindFileNoCase(dir, "Capture.ini");

  std::string prefix = Utf8CutCharacters(ReadIniText("FILEPREFIX", path), kPrefixFromFile);
  if (prefix.empty()) {
    prefix = kDefaultPrefix;
  } else if (ShellCheckFolderName(prefix, false) == -2) {
    LOG_WARNING("SHELL",
                "ShellReadCaptureConfig: FILEPREFIX \"%s\" in %s is not a file name; "
                "\"%s\" taken",
                prefix.c_str(), path.c_str(), kDefaultPrefix);
    prefix = kDefaultPrefix;
  }
  g_prefix = prefix;

  const int32_t number = desktop::IniGetInt(kSection, "FILENUMBER", 0, path);
  // Negative values become 0; values above 65535 are kept and only wrap at 65536.
  g_number = number < 0 ? 0u : static_cast<uint32_t>(number);

  const std::string folder = Utf8CutCharacters(ReadIniText("SAVEFOLDER", path), kFolderFromFile);
  // A relative folder is replaced by the default through the empty-setting path.
  if (!folder.empty() && folder.front() != '/') {
    LOG_WARNING("SHELL",
                "ShellReadCaptureConfig: SAVEFOLDER \"%s\" in %s is not absolute; "
                "%s taken",
                folder.c_str(), path.c_str(), DefaultFolder().c_str());
    ShellSetCaptureFolder("");
  } else {
    ShellSetCaptureFolder(folder);
  }
  return 1;
}

bool ShellWriteCaptureConfig(std::string* why) {
  const std::string path = ExeDir() + "WPXMenu.ini";
  const std::string number = std::to_string(g_number);
  // One replacement for the three keys: the section is never left half new.
  std::string reason;
  if (desktop::IniWriteStrings(kSection,
                               {{"FILEPREFIX", g_prefix.c_str()},
                                {"FILENUMBER", number.c_str()},
                                {"SAVEFOLDER", g_folderSetting.c_str()}},
                               path, &reason)) {
    g_saveFailure.clear();
    return true;
  }
  g_saveFailure = path + ": " + reason;
  LOG_ERROR("SHELL", "ShellWriteCaptureConfig: [CAPTURE] not written to %s (%s)", path.c_str(),
            reason.c_str());
  if (why != nullptr) *why = g_saveFailure;
  return false;
}

const std::string& ShellCaptureConfigSaveFailure() { return g_saveFailure; }

void ShellSetCapturePrefix(const std::string& prefix) { g_prefix = prefix; }

const std::string& ShellGetCapturePrefix() { return g_prefix; }

void ShellSetCaptureNumber(uint32_t number) { g_number = number; }

uint32_t ShellGetCaptureNumber() { return g_number; }

// 65535 becomes 0, but 70000 read from a file becomes 70001, since only exactly 65536 wraps.
void ShellNextCaptureNumber() { g_number = g_number + 1 == kNumberWrap ? 0 : g_number + 1; }

int ShellSetCaptureFolder(const std::string& folder) {
  g_folderSetting = folder.empty() ? DefaultFolder() : folder;
  return ShellNormalizeCaptureFolder();
}

const std::string& ShellGetCaptureFolderSetting() { return g_folderSetting; }

int ShellNormalizeCaptureFolder() {
  g_folder = g_folderSetting;
  // An empty setting would stay empty here; through ShellSetCaptureFolder it never is.
  if (!g_folder.empty() && g_folder.back() != '/') g_folder += '/';
  return 1;
}

const std::string& ShellGetCaptureFolder() { return g_folder; }

void ShellResetCaptureConfig() {
  g_prefix = kDefaultPrefix;
  g_number = 0;
  g_saveFailure.clear();
  ShellSetCaptureFolder("");
}

// ---- Files -----------------------------------------------------------------------------

int ShellFormatCaptureFileName(std::string* out) {
  // The prefix plus at least five digits must fit in 260 before any number is formatted.
  if (g_prefix.size() + 5 > SHELL_CAPTURE_MAX_PATH) return 0;
  // Our own digits: no text of a file or a person ever becomes a format.
  std::string digits = std::to_string(g_number);
  // Padding to five digits: 42 becomes "00042", while 123456 stays whole, so prefix "Capture"
  // gives "Capture00042.bmp".
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  *out = g_prefix + digits + ".bmp";
  return 1;
}

void ShellCaptureScreen() {
  ShellWriteBmpFile();
  ShellNextCaptureNumber();
}

int ShellWriteBmpFile() {
  std::string name;
  if (ShellFormatCaptureFileName(&name) == 0 ||
      g_folder.size() + name.size() >= SHELL_CAPTURE_MAX_PATH) {
    LOG_ERROR("SHELL", "ShellWriteBmpFile: %s + %zu-character prefix is over %zu characters",
              g_folder.c_str(), g_prefix.size(), SHELL_CAPTURE_MAX_PATH - 1);
    return 0;
  }
  // The folders are made before the bitmap is checked, so they may exist even when nothing is
  // captured.
  if (ShellCreateFolderPath(g_folder.c_str()) == 0) return 0;
  const ScreenBitmap* bitmap = ShellGetScreenBitmap();
  if (bitmap == nullptr || bitmap->pixels == nullptr) {
    LOG_WARNING("SHELL", "ShellWriteBmpFile: no screen bitmap to capture");
    return 0;
  }
  // The masks pass straight through, so the BMP writer can describe the screen's pixel layout.
  const PixelFormat* format = ShellGetScreenConfig()->format;
  desktop::BmpSource source;
  source.width = bitmap->width;
  source.height = bitmap->height;
  source.bitsPerPixel = static_cast<uint16_t>(bitmap->bitsPerPixel);
  source.stride = bitmap->stride;
  source.pixels = bitmap->pixels;
  source.redMask = format->redMask;
  source.greenMask = format->greenMask;
  source.blueMask = format->blueMask;
  // A file that cannot be written is logged there; the number advances anyway.
  if (desktop::WriteBmpFile(g_folder + name, source)) {
    LOG_INFO("SHELL", "capture written to %s%s", g_folder.c_str(), name.c_str());
  }
  return 1;
}

int ShellCreateFolderPath(const char* path) {
  // Null, relative and "/" are rejected before anything is made.
  if (path == nullptr || path[0] != '/' || path[1] == '\0') return 0;
  const std::string whole = path;
  // For "/a/b/c/" the loop makes "/a", "/a/b" and "/a/b/c", then the call after the loop checks
  // the whole path.
  for (size_t at = whole.find('/', 1); at != std::string::npos; at = whole.find('/', at + 1)) {
    if (!MakeFolder(whole.substr(0, at))) return 0;
  }
  return MakeFolder(whole) ? 1 : 0;
}

// ---- Checks of typed texts ----------------------------------------------------------

bool ShellIsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int ShellIsValidCaptureNumber(const std::string& text) {
  if (!ShellIsDigits(text)) return 1;
  // The length is checked before stoul, so stoul never sees more than five digits.
  if (text.size() > 5) return 2;
  return std::stoul(text) > 65535 ? 3 : 0;
}

int ShellCheckFolderName(const std::string& text, bool folderMode) {
  // 0 for a leading '/', else -1; the same value is returned in folder mode when no character is
  // forbidden.
  const int rooted = (!text.empty() && text.front() == '/') ? 0 : -1;
  if (folderMode && rooted == -1) return -1;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (IsForbidden(u) || (!folderMode && u == '/')) return -2;
  }
  // A name never has a root, so it never reaches 0.
  return folderMode ? rooted : -1;
}

bool ShellWritePanelPicture(const std::string& path, const char* program) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgb = desktop::PanelPixels(&w, &h);
  // A non-positive size means there is no picture, so no file is attempted.
  if (w <= 0 || h <= 0 || !desktop::WriteBmp24(path, w, h, rgb)) {
    LOG_ERROR("SHELL", "%s: picture %dx%d not written to %s", program, w, h, path.c_str());
    return false;
  }
  // Flushed at once so that a caller reading standard output sees the line immediately.
  std::printf("picture written to %s\n", path.c_str());
  std::fflush(stdout);
  return true;
}
