// The screen settings guiclient writes into config.ini before each session: the chosen
// host's, as its general configuration gave them, or the defaults for a session without
// host. The shell reads them at the session's display start.
#pragma once

#include <cstdint>
#include <string>

struct ZCommGenConfData;

struct ClientScreenSettings {
  int32_t width = 800;
  int32_t height = 600;
  std::string format;  // the first colour-format name, "" before any read
};

// The values held from the last readable configuration.
const ClientScreenSettings& ClientHeldSettings();
// Back to the values before any read (800, 600, "").
void ClientResetHeldSettings();

// Takes a host's general configuration when it is readable: width and height 1 to 4096,
// and a first name that is a 16- or 24-bit pixel format the display shows. Otherwise the
// held values stay, with a warning naming the host. True when taken.
bool ClientAcceptGenConf(const ZCommGenConfData& conf, const char* host);

// [SCREEN] WIDTH and HEIGHT, [COLOR] RGBCOLOR, [ENDIAN] BIGENDIAN "0" of the held values
// into the settings file. False (logged) when a value could not be written.
bool ClientWriteServerConfig(const std::string& path);
// The same with 800, 480, "RGB565".
bool ClientWriteDefaultConfig(const std::string& path);
