/*
 * Tests how the shell reads config.ini from the program folder into one shared ScreenConfig. The
 * tests cover size and scale limits, the pixel format chosen by name, flags, the title and the
 * glyph cache bound. Each test points the program folder at a temporary directory, resets the
 * shared config, writes the file, reads it, then inspects the object returned by
 * ShellGetScreenConfig. A second fixture starts the headless desktop to test WPXMenu.ini's zoom
 * rules against a panel of a given client size. The last two tests check that every row of the
 * pixel format table agrees with its own name and masks.
 */
#include "host/shell_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "host/shell_panel.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;

// Narrows each char16_t unit up to the first NUL. This reads correctly only for names written in
// plain ASCII.
std::string Name(const PixelFormat& row) {
  std::string s;
  for (char16_t c : row.name) {
    if (c == u'\0') break;
    s += static_cast<char>(c);
  }
  return s;
}

// Returns null past the end. Comparing pointers with this shows exactly which row a lookup chose.
const PixelFormat* Row(size_t index) {
  size_t count = 0;
  const PixelFormat* table = ShellPixelFormatTable(&count);
  return index < count ? &table[index] : nullptr;
}

class ShellSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is set before the reset so that each read looks in this test's directory.
    // TearDown resets again so that no settings leak into the next test.
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
  }
  void TearDown() override {
    ShellResetScreenConfig();
    desktop::SetProgramDir("");
  }
  // Replaces config.ini and reads it again. The returned reference is to the shared config, so
  // each call is checked before the next one.
  const ScreenConfig& Read(const std::string& ini) {
    dir_.Write("config.ini", ini);
    ShellReadScreenConfig();
    return *ShellGetScreenConfig();
  }
  TempDir dir_;
};

TEST_F(ShellSettingsTest, MissingFileGivesTheDefaults) {
  ShellReadScreenConfig();
  const ScreenConfig& c = *ShellGetScreenConfig();
  EXPECT_EQ(c.width, 800);
  EXPECT_EQ(c.height, 600);
  EXPECT_EQ(c.zoom, 100);
  EXPECT_EQ(c.zoomedWidth, 800);
  EXPECT_EQ(c.zoomedHeight, 600);
  EXPECT_FALSE(c.alphaDraw);
  EXPECT_TRUE(c.titleBar);
  EXPECT_STREQ(c.title, "MIRVELT3");
  EXPECT_STREQ(c.colorName, "RGB555");
  // A missing file selects row 0 as format and row 12 as rgb888.
  EXPECT_EQ(c.format, Row(0));
  EXPECT_EQ(c.rgb888, Row(12));
  EXPECT_FALSE(c.bigEndian);
  EXPECT_TRUE(c.alphaPlanes);
}

struct SizeCase {
  const char* keys;
  int32_t width, height, zoom, zoomedWidth, zoomedHeight;
};

// The zoomed size is size * zoom / 100, truncated: 333 * 50 / 100 gives 166 and 101 * 50 / 100
// gives 50. A width or height of 0, over 4096, or negative gives the default. SCALE must be in
// 1..1600 and is then held to 25..800. So SCALE=10 gives 25 and 800 * 25 / 100 = 200, while
// SCALE=1600 gives 800 and 6400.
const SizeCase kSizeCases[] = {
    {"WIDTH=0\nHEIGHT=0", 800, 600, 100, 800, 600},
    {"WIDTH=4096\nHEIGHT=4096", 4096, 4096, 100, 4096, 4096},
    {"WIDTH=4097\nHEIGHT=-1", 800, 600, 100, 800, 600},
    {"WIDTH=1\nHEIGHT=1", 1, 1, 100, 1, 1},
    {"SCALE=10", 800, 600, 25, 200, 150},     // accepted, then limited to 25
    {"SCALE=2000", 800, 600, 100, 800, 600},  // outside 1..1600: the default
    {"SCALE=0", 800, 600, 100, 800, 600},
    {"SCALE=1", 800, 600, 25, 200, 150},
    {"SCALE=1600", 800, 600, 800, 6400, 4800},
    {"SCALE=1601", 800, 600, 100, 800, 600},
    {"WIDTH=333\nHEIGHT=101\nSCALE=50", 333, 101, 50, 166, 50},  // truncating
    {"WIDTH=4096\nHEIGHT=4096\nSCALE=800", 4096, 4096, 800, 32768, 32768},
};

TEST_F(ShellSettingsTest, SizeAndScaleLimits) {
  for (const SizeCase& s : kSizeCases) {
    SCOPED_TRACE(s.keys);
    const ScreenConfig& c = Read(std::string("[SCREEN]\n") + s.keys + "\n");
    EXPECT_EQ(c.width, s.width);
    EXPECT_EQ(c.height, s.height);
    EXPECT_EQ(c.zoom, s.zoom);
    EXPECT_EQ(c.zoomedWidth, s.zoomedWidth);
    EXPECT_EQ(c.zoomedHeight, s.zoomedHeight);
  }
}

struct ColorCase {
  const char* value;
  size_t row;
};

// The names are matched in any case. A name with an extra or a missing digit, or an unknown name,
// falls back to row 0.
const ColorCase kColorCases[] = {
    {"rgb565", 19}, {"BgR556", 35}, {"RGB888", 12}, {"xrgb8888", 6},
    {"YUV888", 36}, {"RGB5650", 0}, {"RGB56", 0},   {"nope", 0},
};

TEST_F(ShellSettingsTest, ColorPicksTheTableRow) {
  for (const ColorCase& k : kColorCases) {
    SCOPED_TRACE(k.value);
    const ScreenConfig& c = Read(std::string("[COLOR]\nRGBCOLOR=") + k.value + "\n");
    EXPECT_EQ(c.format, Row(k.row));
    // colorName keeps the text as written, even when no row matches it.
    EXPECT_STREQ(c.colorName, k.value);
    EXPECT_EQ(c.rgb888, Row(12));
  }
  // Present but empty is not the default name, and no row has it.
  const ScreenConfig& c = Read("[COLOR]\nRGBCOLOR=\n");
  EXPECT_STREQ(c.colorName, "");
  EXPECT_EQ(c.format, Row(0));
}

// A program may name the format of its pictures for a run without config.ini; a file
// that is there keeps the table's rule, the key or the first row.
TEST_F(ShellSettingsTest, AProgramsColourFormatStandsInOnlyForAMissingFile) {
  struct Case {
    const char* what;
    const char* supplied;  // null: none
    const char* ini;       // null: no file
    size_t row;
  };
  const Case cases[] = {
      {"no file, nothing supplied", nullptr, nullptr, 0},
      {"no file", "RGB565", nullptr, 19},
      {"a file without the key", "RGB565", "[SCREEN]\nWIDTH=640\n", 0},
      {"a file with the key", "RGB565", "[COLOR]\nRGBCOLOR=BGR555\n", 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    desktop::SetProgramDir(dir.path());
    if (k.ini != nullptr) dir.Write("config.ini", k.ini);
    // The supplied name is cleared right after the read, so it cannot affect the other cases or
    // tests. It takes effect only when no config.ini exists.
    ShellSetColorFormatWithoutConfig(k.supplied);
    ShellReadScreenConfig();
    ShellSetColorFormatWithoutConfig(nullptr);
    EXPECT_EQ(ShellGetScreenConfig()->format, Row(k.row));
    // In every case, colorName ends up as the chosen row's name.
    EXPECT_EQ(Name(*ShellGetScreenConfig()->format), ShellGetScreenConfig()->colorName);
  }
}

TEST_F(ShellSettingsTest, FindPixelFormat) {
  EXPECT_EQ(ShellFindPixelFormat(nullptr), Row(0));
  // Null and empty both give row 0. A trailing blank is not trimmed, and longer or non-ASCII names
  // also fall back to row 0.
  EXPECT_EQ(ShellFindPixelFormat(""), Row(0));
  EXPECT_EQ(ShellFindPixelFormat("rgb655"), Row(18));
  EXPECT_EQ(ShellFindPixelFormat("rgb565 "), Row(0));
  EXPECT_EQ(ShellFindPixelFormat("XRGB8888XXXXXXXXXXXX"), Row(0));
  EXPECT_EQ(ShellFindPixelFormat("R\xC3\x89G565"), Row(0));
}

TEST_F(ShellSettingsTest, FlagsAndTitle) {
  // The 70-character title is kept to 63. TITLEBAR=-1 counts as on, but USE=0 turns the alpha
  // planes off.
  const ScreenConfig& c = Read(
      "[SCREEN]\nALPHA_DRAW=1\n[WINDOW]\nTITLEBAR=-1\nTITLE=" + std::string(70, 't') +
      "\n[ALPHA_PLANE]\nUSE=0\n");
  EXPECT_TRUE(c.alphaDraw);
  EXPECT_TRUE(c.titleBar);  // any non-zero value
  EXPECT_EQ(std::string(c.title), std::string(63, 't'));
  EXPECT_FALSE(c.alphaPlanes);

  // Section and key names match in any case, and the quotes around a title value are removed. Here
  // use=-1 also leaves alphaPlanes false.
  const ScreenConfig& d =
      Read("[screen]\nalpha_draw=0\n[Window]\nTitleBar=0\nTitle=\"Panel\"\n[alpha_plane]\nuse=-1\n");
  EXPECT_FALSE(d.alphaDraw);
  EXPECT_FALSE(d.titleBar);
  EXPECT_STREQ(d.title, "Panel");
  EXPECT_FALSE(d.alphaPlanes);
}

TEST_F(ShellSettingsTest, BigEndianOnlyTurnsOn) {
  EXPECT_FALSE(Read("[ENDIAN]\nBIGENDIAN=0\n").bigEndian);
  EXPECT_TRUE(Read("[ENDIAN]\nBIGENDIAN=1\n").bigEndian);
  // Once on, a later read of 0 does not clear it. Only ShellResetScreenConfig does.
  EXPECT_TRUE(Read("[ENDIAN]\nBIGENDIAN=0\n").bigEndian);
  EXPECT_TRUE(Read("[ENDIAN]\nBIGENDIAN=-1\n").bigEndian);
  ShellResetScreenConfig();
  EXPECT_FALSE(ShellGetScreenConfig()->bigEndian);
}

// The glyph cache bound in KiB: missing or negative leaves the font service's default
// (-1), 0 turns the cache off, a huge value is held to 1 GiB.
TEST_F(ShellSettingsTest, GlyphCacheBound) {
  struct Case {
    const char* ini;
    int32_t kib;
  };
  // An empty file leaves -1. The value 99999999 KiB is held to 1024 * 1024 KiB, which is 1 GiB.
  for (const Case& c : {Case{"", -1}, Case{"[FONT]\nGLYPH_CACHE_KB=0\n", 0},
                        Case{"[font]\nglyph_cache_kb=256\n", 256},
                        Case{"[FONT]\nGLYPH_CACHE_KB=-5\n", -1},
                        Case{"[FONT]\nGLYPH_CACHE_KB=99999999\n", 1024 * 1024}}) {
    EXPECT_EQ(Read(c.ini).glyphCacheKiB, c.kib) << c.ini;
  }
}

TEST_F(ShellSettingsTest, ConfigFileNameInAnyCase) {
  // Only an upper-case file exists, yet its width is read.
  dir_.Write("CONFIG.INI", "[SCREEN]\nWIDTH=640\n");
  ShellReadScreenConfig();
  EXPECT_EQ(ShellGetScreenConfig()->width, 640);
}

// "WPXMenu.ini" [ZOOM] against a headless panel whose client area the fit-to-window
// zoom measures; config.ini is the 800 x 480 screen.
class ShellMenuConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Desktop initialization must come first, because each zoom case creates a panel.
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    desktop::SetProgramDir(dir_.path());
    dir_.Write("config.ini", "[SCREEN]\nWIDTH=800\nHEIGHT=480\n");
    ShellResetScreenConfig();
    ShellReadScreenConfig();
    // The paths are resolved from the program folder set above.
    ASSERT_EQ(ShellInitPaths(nullptr), 1);
  }
  void TearDown() override {
    desktop::Shutdown();
    ShellResetScreenConfig();
    desktop::SetProgramDir("");
  }
  testsupport::TempDir dir_;
  testsupport::LogCapture log_;
};

TEST_F(ShellMenuConfigTest, PathsComeFromTheProgramFolder) {
  EXPECT_EQ(ShellGetExeDir(), dir_.path());
  // The path keeps the file name as it is spelt on disk.
  EXPECT_EQ(ShellGetConfigPath(), dir_.path() + "config.ini");  // the file as it is spelt
}

struct MenuCase {
  const char* file;        // null: no WPXMenu.ini
  int32_t clientW, clientH;
  int32_t zoom, step;
};

// A ZOOM outside 25..800 (other than -1 and -2) gives 100. With -2, SPECIFY_ZOOM is used and held
// to 25..800, and it gives 100 when missing. With -1, 400 x 300 gives the lesser of 400 / 800 =
// 50% and 300 / 480 = 62.5%, so 50. 799 wide gives 99.875, which truncates to 99. CHANGE_VALUE is
// taken from 5 to 100, and otherwise stays 5.
const MenuCase kMenuCases[] = {
    {nullptr, 800, 480, 100, 5},
    {"[ZOOM]\nZOOM=900\n", 800, 480, 100, 5},
    {"[ZOOM]\nZOOM=24\n", 800, 480, 100, 5},
    {"[ZOOM]\nZOOM=0\n", 800, 480, 100, 5},
    {"[ZOOM]\nZOOM=-3\n", 800, 480, 100, 5},
    {"[ZOOM]\nZOOM=25\n", 800, 480, 25, 5},
    {"[ZOOM]\nZOOM=800\n", 800, 480, 800, 5},
    {"[ZOOM]\nZOOM=-2\nSPECIFY_ZOOM=150\n", 800, 480, 150, 5},
    {"[ZOOM]\nZOOM=-2\n", 800, 480, 100, 5},
    // A stored custom zoom outside 25..800 is limited: it divides the coordinates.
    {"[ZOOM]\nZOOM=-2\nSPECIFY_ZOOM=5\n", 800, 480, 25, 5},
    {"[ZOOM]\nZOOM=-2\nSPECIFY_ZOOM=0\n", 800, 480, 25, 5},
    {"[ZOOM]\nZOOM=-2\nSPECIFY_ZOOM=1000\n", 800, 480, 800, 5},
    // Fit to window: the smaller of the two ratios, limited to 25..800.
    {"[ZOOM]\nZOOM=-1\n", 400, 300, 50, 5},
    {"[ZOOM]\nZOOM=-1\n", 1000, 480, 100, 5},
    {"[ZOOM]\nZOOM=-1\n", 799, 480, 99, 5},
    {"[ZOOM]\nZOOM=-1\n", 50, 30, 25, 5},
    {"[ZOOM]\nZOOM=-1\n", 8000, 8000, 800, 5},
    {"[ZOOM]\nZOOM=-1\nCHANGE_VALUE=3\n", 800, 480, 100, 5},
    {"[ZOOM]\nCHANGE_VALUE=3\n", 800, 480, 100, 5},
    {"[ZOOM]\nCHANGE_VALUE=5\n", 800, 480, 100, 5},
    {"[ZOOM]\nCHANGE_VALUE=100\n", 800, 480, 100, 100},
    {"[ZOOM]\nCHANGE_VALUE=101\n", 800, 480, 100, 5},
    {"[zoom]\nzoom=200\nchange_value=20\n", 800, 480, 200, 20},
};

TEST_F(ShellMenuConfigTest, StartZoomAndStep) {
  for (const MenuCase& c : kMenuCases) {
    SCOPED_TRACE(std::string(c.file != nullptr ? c.file : "(no file)") + " client " +
                 std::to_string(c.clientW) + "x" + std::to_string(c.clientH));
    desktop::PanelOptions o;
    o.width = c.clientW;
    o.height = c.clientH;
    ASSERT_TRUE(desktop::PanelCreate(o));
    if (c.file != nullptr) dir_.Write("WPXMenu.ini", c.file);
    // The zoom is reset to 100 before each read so that no case inherits the previous one.
    ShellApplyZoom(100);
    EXPECT_EQ(ShellReadMenuConfig(), 1);
    EXPECT_EQ(ShellGetZoom(), c.zoom);
    EXPECT_EQ(ShellGetStartZoom(), c.zoom);
    EXPECT_EQ(ShellGetZoomStep(), c.step);
    // Each case creates and destroys its own panel, since the fit zoom measures that panel's
    // client area.
    desktop::PanelDestroy();
  }
}

TEST_F(ShellMenuConfigTest, FitToWindowWithoutAPanelIsTheSmallestZoom) {
  // With no panel to measure, fit to window gives the lower limit of 25.
  dir_.Write("wpxmenu.ini", "[ZOOM]\nZOOM=-1\n");  // found in any case
  ShellReadMenuConfig();
  EXPECT_EQ(ShellGetZoom(), 25);
}

// Each shift byte follows from its mask: the top set bit, counted from 1, minus 8;
// positive is a right shift, negative a left shift.
TEST(PixelFormatTable, ShiftsFollowFromTheMasks) {
  size_t count = 0;
  const PixelFormat* table = ShellPixelFormatTable(&count);
  ASSERT_EQ(count, 37u);
  for (size_t i = 0; i < count; ++i) {
    const PixelFormat& row = table[i];
    SCOPED_TRACE(std::to_string(i) + " " + Name(row));
    const uint32_t masks[3] = {row.redMask, row.greenMask, row.blueMask};
    const uint8_t rights[3] = {row.redRight, row.greenRight, row.blueRight};
    const uint8_t lefts[3] = {row.redLeft, row.greenLeft, row.blueLeft};
    for (int ch = 0; ch < 3; ++ch) {
      ASSERT_NE(masks[ch], 0u);
      // __builtin_clz is undefined for 0, which the ASSERT_NE above rules out. For RGB565, red
      // 0xF800 has its top bit at 16, giving a right shift of 8. Blue 0x1F has its top bit at 5,
      // giving a left shift of 3.
      int top = 32 - __builtin_clz(masks[ch]);
      int shift = top - 8;
      EXPECT_EQ(rights[ch], shift > 0 ? shift : 0) << "channel " << ch;
      EXPECT_EQ(lefts[ch], shift < 0 ? -shift : 0) << "channel " << ch;
    }
  }
  EXPECT_EQ(Name(table[18]), "RGB655");
  EXPECT_EQ(table[18].redMask, 0xFC00u);
  EXPECT_EQ(table[18].greenMask, 0x03E0u);
  EXPECT_EQ(table[18].blueMask, 0x001Fu);
}

// The name says the layout: the channel letters from the top bits down, and their
// widths (one width for all three when the name ends in 888 or 8888).
TEST(PixelFormatTable, MasksMatchTheNames) {
  size_t count = 0;
  const PixelFormat* table = ShellPixelFormatTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const PixelFormat& row = table[i];
    std::string name = Name(row);
    SCOPED_TRACE(std::to_string(i) + " " + name);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(Name(table[j]), name) << "duplicate name";
    // "XRGB8888" becomes "RGB" + "888" = "RGB888", dropping the X and one width digit. A YUV name
    // is checked as if its letters were R, G and B.
    if (name[0] == 'X') name = name.substr(1, 3) + name.substr(5);
    if (name.substr(0, 3) == "YUV") name = "RGB" + name.substr(3);
    ASSERT_EQ(name.size(), 6u);
    int bit = 0;
    uint32_t all = 0;
    // Walks the channels from the last letter to the first, building masks from bit 0 up. For
    // RGB565, blue is 0x001F, green is 0x07E0 and red is 0xF800.
    for (size_t pos = 3; pos-- > 0;) {
      int width = name[3 + pos] - '0';
      uint32_t expected = ((1u << width) - 1u) << bit;
      bit += width;
      uint32_t mask = name[pos] == 'R' ? row.redMask : name[pos] == 'G' ? row.greenMask
                                                                         : row.blueMask;
      EXPECT_EQ(mask, expected) << "channel " << name[pos];
      all |= mask;
    }
    // The bit == 32 guard avoids 1u << 32, which is undefined. The masks must tile bits 0 to bit-1
    // exactly.
    EXPECT_EQ(all, (bit == 32 ? 0u : (1u << bit)) - 1u) << "channels overlap";
    EXPECT_GE(row.bitsPerPixel, static_cast<uint32_t>(bit));
    // The pixel size must hold every channel bit and must be 16, 24 or 32.
    EXPECT_TRUE(row.bitsPerPixel == 16 || row.bitsPerPixel == 24 || row.bitsPerPixel == 32);
  }
}

}  // namespace
