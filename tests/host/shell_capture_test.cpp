/*
 * Tests the host shell's screen capture: capture numbering and file names, folder creation, the
 * [CAPTURE] settings file, the BMP file builder and the checks on number, folder and name texts. A
 * fixture points the program folder at a temporary directory and writes a config.ini, so
 * ShellCreateDib gives a screen bitmap of known size and contents. The capture tests then call
 * ShellCaptureScreen or ShellWriteBmpFile and inspect what lands on disk. The free-standing tests
 * call desktop::BuildBmpFile, ShellCreateFolderPath and the check functions directly, with no
 * fixture state.
 */
#include "host/shell_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/paths.h"
#include "desktop/window.h"
#include "host/shell_panel.h"
#include "host/shell_settings.h"
#include "tests/support/support.h"

namespace {

using testsupport::LogCapture;
using testsupport::TempDir;

// True only when stat succeeds and the entry is a directory; stat follows symbolic links, so a
// link to a folder also counts.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any entry type counts, and a stat failure for any reason reads as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The program folder is a temporary one; config.ini picks the screen format, so the
// screen bitmap a capture reads is small and known.
class ShellCaptureTest : public ::testing::Test {
 protected:
  // The program folder is set before ShellInitPaths runs, and the capture settings are reset after
  // it, so each test starts from the defaults whatever an earlier test left.
  void SetUp() override {
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    ASSERT_EQ(ShellInitPaths(nullptr), 1);
    ShellResetCaptureConfig();
  }
  // Frees the screen bitmap, resets both configurations and clears the program folder, so shell
  // state held between calls does not reach the next test.
  void TearDown() override {
    ShellDestroyDib();
    ShellResetScreenConfig();
    ShellResetCaptureConfig();
    desktop::SetProgramDir("");
  }
  // A width x height screen in the named format whose byte i is i.
  void MakeScreen(const char* format, int width, int height) {
    // For example, MakeScreen("RGB565", 3, 2) writes WIDTH=3, HEIGHT=2 and RGBCOLOR=RGB565.
    dir_.Write("config.ini", "[SCREEN]\nWIDTH=" + std::to_string(width) + "\nHEIGHT=" +
                                 std::to_string(height) + "\n[COLOR]\nRGBCOLOR=" + format + "\n");
    // The old bitmap is destroyed first, so ShellCreateDib builds one from the config just read.
    ShellDestroyDib();
    ShellReadScreenConfig();
    ASSERT_EQ(ShellCreateDib(), 1);
    const ScreenBitmap* b = ShellGetScreenBitmap();
    // Every byte of stride times height is filled, padding included, with the low byte of its
    // index; with a stride of 8, row 1 starts at byte 8.
    for (uint32_t i = 0; i < b->stride * static_cast<uint32_t>(b->height); ++i) {
      b->pixels[i] = static_cast<uint8_t>(i);
    }
  }
  TempDir dir_;
  LogCapture log_;
};

// Prefix "Capture" and number 7 give the name Capture00007.bmp, and the missing parents a and b
// are created too. The folder getter adds a trailing slash, while the setting keeps the text as it
// was set.
TEST_F(ShellCaptureTest, CaptureMakesTheFoldersNamesTheFileAndAdvances) {
  MakeScreen("RGB565", 3, 2);
  ShellSetCapturePrefix("Capture");
  ShellSetCaptureNumber(7);
  ShellSetCaptureFolder(dir_.File("a/b/Cap"));
  EXPECT_EQ(ShellGetCaptureFolder(), dir_.File("a/b/Cap/"));
  EXPECT_EQ(ShellGetCaptureFolderSetting(), dir_.File("a/b/Cap"));
  ShellCaptureScreen();
  EXPECT_TRUE(Exists(dir_.File("a/b/Cap/Capture00007.bmp")));
  EXPECT_EQ(ShellGetCaptureNumber(), 8u);

  // The file holds the screen bitmap with the screen format's masks.
  const std::string file = dir_.Read("a/b/Cap/Capture00007.bmp");
  // 54 header bytes plus 12 mask bytes make 66; each row is 3 pixels × 2 bytes = 6 bytes, padded
  // to 8.
  ASSERT_EQ(file.size(), 66u + 2 * 8);
  // The explicit length of 12 keeps the embedded zero bytes, which would otherwise end the
  // literal.
  const std::string masks("\x00\xF8\x00\x00\xE0\x07\x00\x00\x1F\x00\x00\x00", 12);
  EXPECT_EQ(file.substr(54, 12), masks);
  // BMP rows are stored bottom-up, so the first pixel byte at offset 66 is byte 8, where the
  // bitmap's second row begins.
  EXPECT_EQ(static_cast<uint8_t>(file[66]), 8);  // row 1 first: bytes 8..13
}

// The count wraps to 0 only from 65535. A number above that keeps counting and is written with
// more than five digits.
TEST_F(ShellCaptureTest, NumberWrapsOnlyAt65536) {
  MakeScreen("RGB555", 1, 1);
  ShellSetCaptureFolder(dir_.File("Cap"));
  ShellSetCaptureNumber(65535);
  ShellCaptureScreen();
  EXPECT_TRUE(Exists(dir_.File("Cap/Capture65535.bmp")));
  EXPECT_EQ(ShellGetCaptureNumber(), 0u);

  // A larger number from a file goes on, written with all its digits.
  ShellSetCaptureNumber(123456);
  ShellCaptureScreen();
  EXPECT_TRUE(Exists(dir_.File("Cap/Capture123456.bmp")));
  EXPECT_EQ(ShellGetCaptureNumber(), 123457u);
}

TEST_F(ShellCaptureTest, FailedCapturesStillAdvanceTheNumber) {
  // No screen bitmap: folders made, no file.
  ShellSetCaptureFolder(dir_.File("Cap"));
  // Number 3 is used without MakeScreen, so there is no bitmap, yet the number still moves to 4.
  ShellSetCaptureNumber(3);
  ShellCaptureScreen();
  EXPECT_EQ(ShellGetCaptureNumber(), 4u);
  EXPECT_FALSE(Exists(dir_.File("Cap/Capture00003.bmp")));

  // A folder that cannot be made (a file is in the way).
  MakeScreen("RGB555", 1, 1);
  // A regular file named block makes block/Cap impossible to create.
  dir_.Write("block", "x");
  ShellSetCaptureFolder(dir_.File("block/Cap"));
  // ShellWriteBmpFile reports 0 for this failure, and the capture that follows still advances 4 to
  // 5.
  EXPECT_EQ(ShellWriteBmpFile(), 0);
  ShellCaptureScreen();
  EXPECT_EQ(ShellGetCaptureNumber(), 5u);

  // A path over 259 characters is refused before any folder is made.
  const std::string longFolder = dir_.File(std::string(250, 'f'));
  ShellSetCaptureFolder(longFolder);
  log_.Clear();
  EXPECT_EQ(ShellWriteBmpFile(), 0);
  // Exactly one log line names ShellWriteBmpFile. The Exists check below shows that not even the
  // first folder was created.
  EXPECT_EQ(log_.CountContaining("ShellWriteBmpFile"), 1u);
  ShellCaptureScreen();
  EXPECT_EQ(ShellGetCaptureNumber(), 6u);
  EXPECT_FALSE(Exists(longFolder));
}

// The prefix is copied as is, so format specifiers pass through literally. A 255-character prefix
// is accepted and a 256-character one is refused.
TEST_F(ShellCaptureTest, FileNameIsPrefixAndFiveDigitsWithoutFormatting) {
  std::string name = "kept";
  ShellSetCapturePrefix("%s%n");
  ShellSetCaptureNumber(42);
  ASSERT_EQ(ShellFormatCaptureFileName(&name), 1);
  EXPECT_EQ(name, "%s%n00042.bmp");

  ShellSetCapturePrefix(std::string(255, 'p'));
  ASSERT_EQ(ShellFormatCaptureFileName(&name), 1);
  ShellSetCapturePrefix(std::string(256, 'p'));
  name = "kept";
  EXPECT_EQ(ShellFormatCaptureFileName(&name), 0);
  // On refusal the output string keeps its earlier value.
  EXPECT_EQ(name, "kept");
}

// Capture.ini is read while WPXMenu.ini is absent. Writing leaves Capture.ini unchanged and
// creates WPXMenu.ini holding the three keys.
TEST_F(ShellCaptureTest, OnlyCaptureIniIsReadThenWrittenToANewWpxMenuIni) {
  const std::string capture = "[CAPTURE]\nFILEPREFIX=Shot\nFILENUMBER=123456\nSAVEFOLDER=" +
                              dir_.File("Shots") + "\n";
  dir_.Write("Capture.ini", capture);
  // Another spelling of WPXMenu.ini is not it.
  dir_.Write("wpxmenu.ini", "[CAPTURE]\nFILEPREFIX=Wrong\n");
  ASSERT_EQ(ShellReadCaptureConfig(), 1);
  EXPECT_EQ(ShellGetCapturePrefix(), "Shot");
  EXPECT_EQ(ShellGetCaptureNumber(), 123456u);
  // A folder read from SAVEFOLDER comes back with a trailing slash.
  EXPECT_EQ(ShellGetCaptureFolder(), dir_.File("Shots/"));

  ShellWriteCaptureConfig();
  EXPECT_EQ(dir_.Read("Capture.ini"), capture);
  const std::string written = dir_.Read("WPXMenu.ini");
  EXPECT_NE(written.find("FILEPREFIX=Shot"), std::string::npos) << written;
  EXPECT_NE(written.find("FILENUMBER=123456"), std::string::npos) << written;
  EXPECT_NE(written.find("SAVEFOLDER=" + dir_.File("Shots") + "\n"), std::string::npos)
      << written;

  // From now on WPXMenu.ini is the one read.
  dir_.Write("WPXMenu.ini", "[CAPTURE]\nFILEPREFIX=Menu\n");
  ShellReadCaptureConfig();
  EXPECT_EQ(ShellGetCapturePrefix(), "Menu");
  // FILENUMBER is missing from the new file, so the number reads as 0 and the 123456 from before
  // is not kept.
  EXPECT_EQ(ShellGetCaptureNumber(), 0u);
}

// One [CAPTURE] body and what it must produce; warnings is the number of log lines naming
// ShellReadCaptureConfig.
struct ReadCase {
  const char* keys;
  const char* prefix;
  uint32_t number;
  const char* folderBelowDir;  // the normalised folder below the program folder
  size_t warnings;
};

// Each empty or bad key gives its default, never the earlier "old" and 99. A prefix with a path
// separator or colon is refused with one warning. Prefixes are cut to 15 characters, counted as
// characters rather than bytes: 16 two-byte UTF-8 letters keep 15. A negative number reads 0,
// while 65536 is kept. A relative or drive-letter folder warns and gives Capture/ below the
// program folder.
TEST_F(ShellCaptureTest, SettingsFromAFileFallBack) {
  const ReadCase cases[] = {
      {"", "Capture", 0, "Capture/", 0},
      {"FILEPREFIX=\nFILENUMBER=\nSAVEFOLDER=", "Capture", 0, "Capture/", 0},
      {"FILEPREFIX=../x", "Capture", 0, "Capture/", 1},
      {"FILEPREFIX=a:b", "Capture", 0, "Capture/", 1},
      {"FILEPREFIX=ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO", 0, "Capture/", 0},
      {"FILEPREFIX=\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
       0, "Capture/", 0},
      {"FILENUMBER=-5", "Capture", 0, "Capture/", 0},
      {"FILENUMBER=65536", "Capture", 65536, "Capture/", 0},
      {"SAVEFOLDER=Cap", "Capture", 0, "Capture/", 1},
      {"SAVEFOLDER=C:\\Cap", "Capture", 0, "Capture/", 1},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.keys);
    // Because WPXMenu.ini exists, it is the file each read uses.
    dir_.Write("WPXMenu.ini", std::string("[CAPTURE]\n") + c.keys + "\n");
    // Distinct old values show that the read replaces them even when a key is empty.
    ShellSetCapturePrefix("old");
    ShellSetCaptureNumber(99);
    log_.Clear();
    ASSERT_EQ(ShellReadCaptureConfig(), 1);
    EXPECT_EQ(ShellGetCapturePrefix(), c.prefix);
    EXPECT_EQ(ShellGetCaptureNumber(), c.number);
    EXPECT_EQ(ShellGetCaptureFolder(), dir_.File(c.folderBelowDir));
    EXPECT_EQ(log_.CountContaining("ShellReadCaptureConfig"), c.warnings);
  }
  // An absolute folder is used as it stands: the setting and the effective folder are equal, and
  // the trailing slash is not doubled.
  dir_.Write("WPXMenu.ini", "[CAPTURE]\nSAVEFOLDER=/srv/caps/\n");
  ShellReadCaptureConfig();
  EXPECT_EQ(ShellGetCaptureFolderSetting(), "/srv/caps/");
  EXPECT_EQ(ShellGetCaptureFolder(), "/srv/caps/");
}

// A 3 x 2 bitmap whose byte i is i, stride 12 (at least a 32-bit row).
struct HeaderCase {
  uint16_t bits;
  std::vector<uint8_t> header;
  size_t rowBytes;  // bytes of a row in the bitmap
  size_t rowSize;   // in the file
};

// For 16, 24 and 32 bits the built file is compared byte for byte. The 24-bit header has no masks:
// 54 bytes plus two rows of 9 bytes padded to 12 make 78. The 16-bit file is 66 + 2 × 8 = 82
// bytes, and the 32-bit file is 66 + 2 × 12 = 90.
TEST(ShellBmpFile, HeadersByteForByteAndRowsBottomUpPadded) {
  // 24 bytes is stride 12 times height 2.
  std::vector<uint8_t> pixels(24);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  const HeaderCase cases[] = {
      {16,
       {'B', 'M', 82, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0,  // file header
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 16, 0, 3, 0, 0, 0,  // size .. compression
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
       6, 8},
      {24,
       {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       9, 12},
      {32,
       {'B', 'M', 90, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0,
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0, 3, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0},
       12, 12},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.bits);
    desktop::BmpSource src;
    src.width = 3;
    src.height = 2;
    src.bitsPerPixel = c.bits;
    src.stride = 12;
    src.pixels = pixels.data();
    // Masks are set for every depth, but the expected 24-bit header carries none.
    src.redMask = c.bits == 16 ? 0xF800 : 0xFF0000;
    src.greenMask = c.bits == 16 ? 0x07E0 : 0x00FF00;
    src.blueMask = c.bits == 16 ? 0x001F : 0x0000FF;
    const std::vector<uint8_t> file = desktop::BuildBmpFile(src);
    ASSERT_EQ(file.size(), c.header.size() + 2 * c.rowSize);
    const auto headerEnd = file.begin() + static_cast<std::ptrdiff_t>(c.header.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), headerEnd), c.header);
    // The file's first row is the bitmap's last one; padding is zero.
    std::vector<uint8_t> rows;
    // Builds the expected rows starting from bitmap row 1. Pixel byte k of a row is row × 12 + k,
    // because the source stride is 12; bytes past rowBytes must be zero.
    for (int row = 1; row >= 0; --row) {
      for (size_t k = 0; k < c.rowSize; ++k) {
        rows.push_back(k < c.rowBytes ? static_cast<uint8_t>(static_cast<size_t>(row) * 12 + k)
                                      : uint8_t{0});
      }
    }
    EXPECT_EQ(std::vector<uint8_t>(headerEnd, file.end()), rows);
  }
}

// Each bad source differs from a working 2×2 32-bit source in one field: 8 bits, zero width,
// negative height, a stride of 7 (below 2 × 4 = 8), or null pixels. Each returns an empty vector,
// and the count of 5 means one log line per refusal.
TEST(ShellBmpFile, RefusesWhatItCannotDescribe) {
  LogCapture log;
  std::vector<uint8_t> pixels(64);
  desktop::BmpSource ok;
  ok.width = 2;
  ok.height = 2;
  ok.bitsPerPixel = 32;
  ok.stride = 8;
  ok.pixels = pixels.data();
  ASSERT_FALSE(desktop::BuildBmpFile(ok).empty());
  desktop::BmpSource bad[5] = {ok, ok, ok, ok, ok};
  bad[0].bitsPerPixel = 8;
  bad[1].width = 0;
  bad[2].height = -2;
  bad[3].stride = 7;
  bad[4].pixels = nullptr;
  for (const desktop::BmpSource& b : bad) {
    EXPECT_TRUE(desktop::BuildBmpFile(b).empty());
  }
  EXPECT_EQ(log.CountContaining("BuildBmpFile"), 5u);
}

// Only absolute paths are created. Empty, root and relative paths, a file, and a path below a file
// all return 0. A second call on an existing path returns 1, doubled and trailing slashes are
// accepted, and the existing temporary folder itself gives 1.
TEST(ShellCreateFolderPath, MakesEveryMissingFolderOfAnAbsolutePath) {
  TempDir dir;
  dir.Write("file", "x");
  struct Case {
    std::string path;
    int result;
  };
  const Case cases[] = {
      {"", 0},
      {"/", 0},
      {"relative/a", 0},
      {dir.File("file"), 0},
      {dir.File("file/below"), 0},
      {dir.File("x/y/z"), 1},
      {dir.File("x/y/z"), 1},  // exists already
      {dir.File("p//q/"), 1},
      {dir.path(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ShellCreateFolderPath(c.path.c_str()), c.result);
    if (c.result == 1) {
      EXPECT_TRUE(IsFolder(c.path));
    }
  }
  // Null returns 0. The Exists check shows the relative case created nothing in the working
  // directory.
  EXPECT_EQ(ShellCreateFolderPath(nullptr), 0);
  EXPECT_FALSE(Exists("relative"));
}

// ShellIsDigits is true only for non-empty text made entirely of digits. ShellIsValidCaptureNumber
// returns 1 for any other text, 2 for more than five digits, 3 for up to five digits above 65535,
// and 0 for 0 to 65535, leading zeros included; "000001" has six digits and gives 2.
TEST(ShellCaptureChecks, NumberTexts) {
  struct Case {
    const char* text;
    bool digits;
    int valid;
  };
  const Case cases[] = {
      {"", false, 1},      {"12a", false, 1},  {"-1", false, 1},   {" 1", false, 1},
      {"123456", true, 2}, {"1234567a", false, 1}, {"65536", true, 3}, {"99999", true, 3},
      {"65535", true, 0},  {"0", true, 0},     {"00000", true, 0}, {"000001", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShellIsDigits(c.text), c.digits);
    EXPECT_EQ(ShellIsValidCaptureNumber(c.text), c.valid);
  }
}

// Each text is checked as a folder (true) and as a name (false). In folder mode an empty or
// relative text gives -1 before any character check, so "*rel" gives -1; an absolute path with a
// backslash, * ? : , ; " < > | or a newline gives -2. In name mode any slash or forbidden
// character gives -2, and plain names, ".." and non-ASCII text give -1.
TEST(ShellCaptureChecks, FolderAndNameTexts) {
  struct Case {
    const char* text;
    int folder;  // folder mode: 0 accepted, -1 -> string 40011, -2 -> string 40010
    int name;    // name mode: -2 refused, -1 accepted
  };
  const Case cases[] = {
      {"", -1, -1},
      {"/tmp/Cap", 0, -2},
      {"/tmp/Cap/", 0, -2},
      {"Cap", -1, -1},
      {"a/b", -1, -2},
      {"C:\\Cap", -1, -2},
      {"/tmp/a\\b", -2, -2},
      {"/tmp/a*b", -2, -2},
      {"/tmp/a?b", -2, -2},
      {"/tmp/a:b", -2, -2},
      {"/tmp/a,b", -2, -2},
      {"/tmp/a;b", -2, -2},
      {"/tmp/a\"b", -2, -2},
      {"/tmp/a<b>", -2, -2},
      {"/tmp/a|b", -2, -2},
      {"/tmp/a\nb", -2, -2},
      {"*rel", -1, -2},  // a relative folder is refused before its characters
      {"Capture", -1, -1},
      {"..", -1, -1},
      {"Bild \xC3\xA4", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShellCheckFolderName(c.text, true), c.folder);
    EXPECT_EQ(ShellCheckFolderName(c.text, false), c.name);
  }
}

}  // namespace
