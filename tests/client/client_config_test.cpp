// guiclient's screen settings before each session: what a host's general configuration
// may set, what is kept when it cannot be shown, and the four values in config.ini.
#include "client/client_config.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/ini.h"
#include "remote/format/zcomm_packet.h"
#include "tests/support/support.h"

namespace {

// Builds a host's general configuration with one format name when first is given and none when it
// is null; a longer name is cut to fit names[0].
ZCommGenConfData Conf(uint32_t width, uint32_t height, const char* first) {
  ZCommGenConfData conf;
  conf.width = width;
  conf.height = height;
  conf.nameCount = first != nullptr ? 1 : 0;
  if (first != nullptr) std::snprintf(conf.names[0], sizeof(conf.names[0]), "%s", first);
  return conf;
}

// The four values the client writes into config.ini, read back after each write.
struct Values {
  int32_t width;
  int32_t height;
  std::string format;
  std::string bigEndian;
};

// Missing keys read back as -1 or "?", so a value the client failed to write cannot pass as one of
// the expected numbers or names.
Values Read(const std::string& path) {
  char format[32] = {};
  char big[8] = {};
  desktop::IniGetString("COLOR", "RGBCOLOR", "?", format, sizeof format, path);
  desktop::IniGetString("ENDIAN", "BIGENDIAN", "?", big, sizeof big, path);
  return {desktop::IniGetInt("SCREEN", "WIDTH", -1, path),
          desktop::IniGetInt("SCREEN", "HEIGHT", -1, path), format, big};
}

// Checks that writing the defaults and then a host's values replaces only those four keys and
// keeps the rest of the file.
TEST(ClientConfig, TheDefaultsAndAHostsValuesAreWrittenKeepingTheRestOfTheFile) {
  ClientResetHeldSettings();
  testsupport::TempDir dir;
  // SCALE and the WINDOW section are not the client's keys, so SCALE must still read 150 after the
  // write.
  dir.Write("config.ini", "[SCREEN]\nSCALE=150\n[WINDOW]\nTITLE=mine\n");
  const std::string path = dir.File("config.ini");
  ASSERT_TRUE(ClientWriteDefaultConfig(path));
  Values v = Read(path);
  EXPECT_EQ(v.width, 800);
  EXPECT_EQ(v.height, 480);
  EXPECT_EQ(v.format, "RGB565");
  EXPECT_EQ(v.bigEndian, "0");
  EXPECT_EQ(desktop::IniGetInt("SCREEN", "SCALE", 0, path), 150);

  // The format name is written as the host sent it, lowercase, and BIGENDIAN stays "0".
  ASSERT_TRUE(ClientAcceptGenConf(Conf(640, 240, "rgb888"), "guihost"));
  ASSERT_TRUE(ClientWriteServerConfig(path));
  v = Read(path);
  EXPECT_EQ(v.width, 640);
  EXPECT_EQ(v.height, 240);
  EXPECT_EQ(v.format, "rgb888");
  EXPECT_EQ(v.bigEndian, "0");
}

TEST(ClientConfig, SettingsThatCannotBeShownKeepThePreviousOnes) {
  ClientResetHeldSettings();
  // The held settings start at 800 by 600 with no format, unlike the 800 by 480 RGB565 written as
  // defaults.
  EXPECT_EQ(ClientHeldSettings().width, 800);
  EXPECT_EQ(ClientHeldSettings().height, 600);
  EXPECT_EQ(ClientHeldSettings().format, "");
  struct Row {
    const char* what;
    ZCommGenConfData conf;
    bool taken;
  };
  // The rows run in order and each refused row must leave the last taken one held: after "too
  // wide", 800 by 480 RGB565 stays.
  const Row rows[] = {
      {"a host's", Conf(800, 480, "RGB565"), true},
      {"too wide", Conf(5000, 480, "RGB565"), false},
      {"no height", Conf(800, 0, "RGB565"), false},
      {"the largest", Conf(4096, 4096, "RGB555"), true},
      {"no name", Conf(320, 240, nullptr), false},
      {"an empty name", Conf(320, 240, ""), false},
      {"an unknown format", Conf(320, 240, "RGB999"), false},
      {"a 32-bit format", Conf(320, 240, "XRGB8888"), false},
  };
  testsupport::LogCapture log;
  ClientScreenSettings expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ClientAcceptGenConf(row.conf, "h"), row.taken);
    if (row.taken) {
      expected.width = static_cast<int32_t>(row.conf.width);
      expected.height = static_cast<int32_t>(row.conf.height);
      expected.format = row.conf.names[0];
    }
    EXPECT_EQ(ClientHeldSettings().width, expected.width);
    EXPECT_EQ(ClientHeldSettings().height, expected.height);
    EXPECT_EQ(ClientHeldSettings().format, expected.format);
  }
  // Each of the six refused rows logs one such line.
  EXPECT_EQ(log.CountContaining("cannot be shown"), 6u);
  ClientResetHeldSettings();
}

}  // namespace
