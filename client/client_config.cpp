/*
 * Holds one set of screen settings for the process and writes them, or fixed defaults, into an INI
 * file. ClientAcceptGenConf checks a host's general configuration against size bounds and the
 * display's pixel-format table before it replaces the held values. A refused configuration leaves
 * the earlier values in place. ClientWriteServerConfig writes whatever is held at that moment, so
 * a host's values reach the file only when an accept call came first. ClientResetHeldSettings
 * returns the held values to the struct's defaults.
 */
#include "client/client_config.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "desktop/ini.h"
#include "host/shell_settings.h"
#include "remote/format/zcomm_packet.h"

namespace {

// Upper bound for both width and height: 4096 passes and 4097 is refused.
constexpr int32_t kMaxSide = 4096;

ClientScreenSettings g_held;

// A pixel format of the display's table with this name (ASCII case ignored) and 16 or 24
// bits, else null.
const PixelFormat* ShownFormat(const char* name) {
  size_t count = 0;
  const PixelFormat* table = ShellPixelFormatTable(&count);
  for (size_t i = 0; i < count; ++i) {
    std::string own;
    // Names are 16-bit characters, and only the ASCII part before the first terminator or
    // non-ASCII unit is compared, so a name containing a non-ASCII character can match only by its
    // leading part.
    for (const char16_t c : table[i].name) {
      if (c == u'\0' || c > 0x7F) break;
      own.push_back(static_cast<char>(c));
    }
    // An empty converted name never matches, even when name is empty, as it is when the
    // configuration lists no names.
    if (!own.empty() && strcasecmp(own.c_str(), name) == 0 &&
        (table[i].bitsPerPixel == 16 || table[i].bitsPerPixel == 24)) {
      return &table[i];
    }
  }
  return nullptr;
}

bool Write(const char* section, const char* key, const std::string& value,
           const std::string& path) {
  if (desktop::IniWriteString(section, key, value.c_str(), path)) return true;
  LOG_ERROR("CLIENT", "ClientWriteServerConfig: [%s] %s not written to %s", section, key,
            path.c_str());
  return false;
}

bool WriteValues(int32_t width, int32_t height, const std::string& format,
                 const std::string& path) {
  bool ok = Write("SCREEN", "WIDTH", std::to_string(width), path);
  // Each write runs even after an earlier one failed, because the call comes before && ok; the
  // result is false if any of the four writes failed.
  ok = Write("SCREEN", "HEIGHT", std::to_string(height), path) && ok;
  ok = Write("COLOR", "RGBCOLOR", format, path) && ok;
  ok = Write("ENDIAN", "BIGENDIAN", "0", path) && ok;
  return ok;
}

}  // namespace

const ClientScreenSettings& ClientHeldSettings() { return g_held; }

void ClientResetHeldSettings() { g_held = ClientScreenSettings{}; }

bool ClientAcceptGenConf(const ZCommGenConfData& conf, const char* host) {
  // With no names the empty string is used, which ShownFormat never matches, so such a
  // configuration is always refused.
  const char* name = conf.nameCount > 0 ? conf.names[0] : "";
  const bool sized =
      conf.width >= 1 && conf.width <= kMaxSide && conf.height >= 1 && conf.height <= kMaxSide;
  if (!sized || ShownFormat(name) == nullptr) {
    LOG_WARNING("CLIENT",
                "%s: its screen settings %u x %u \"%s\" cannot be shown; the previous ones "
                "(%d x %d \"%s\") are kept",
                host != nullptr ? host : "the host", conf.width, conf.height, name, g_held.width,
                g_held.height, g_held.format.c_str());
    return false;
  }
  // The range check above keeps both values between 1 and 4096, so the casts to int32_t keep them
  // unchanged.
  g_held.width = static_cast<int32_t>(conf.width);
  g_held.height = static_cast<int32_t>(conf.height);
  g_held.format = name;
  return true;
}

bool ClientWriteServerConfig(const std::string& path) {
  return WriteValues(g_held.width, g_held.height, g_held.format, path);
}

bool ClientWriteDefaultConfig(const std::string& path) {
  return WriteValues(800, 480, "RGB565", path);
}
