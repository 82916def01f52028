/*
 * Checks how the program folder and file names are resolved. ProgramDir is the running
 * executable's folder, read through /proc/self/exe, unless SetProgramDir sets one. FindFileNoCase
 * matches a name in a folder regardless of case, and ConfigIniPath and the ini readers and writers
 * rely on that match. TearDown clears the override so each test starts from the executable's
 * folder.
 */
#include "desktop/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "desktop/ini.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;

class PathsTest : public ::testing::Test {
 protected:
  void TearDown() override { desktop::SetProgramDir(""); }
  TempDir dir_;
};

TEST_F(PathsTest, ProgramDirIsTheExecutablesFolderUnlessSet) {
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string expected(exe);
  // Keeps everything up to and including the last '/', so ProgramDir is expected with its trailing
  // separator, like the overrides below.
  expected.resize(expected.rfind('/') + 1);
  EXPECT_EQ(desktop::ProgramDir(), expected);

  desktop::SetProgramDir("/some/folder");
  EXPECT_EQ(desktop::ProgramDir(), "/some/folder/");
  desktop::SetProgramDir("/other/");
  EXPECT_EQ(desktop::ProgramDir(), "/other/");
  desktop::SetProgramDir("");
  EXPECT_EQ(desktop::ProgramDir(), expected);
}

TEST_F(PathsTest, FindsTheFileWhateverItsCase) {
  dir_.Write("Config.INI", "[SCREEN]\nWIDTH=640\n");
  const std::string folder = dir_.path();
  EXPECT_EQ(desktop::FindFileNoCase(folder, "config.ini"), folder + "Config.INI");
  // Without the trailing separator too.
  EXPECT_EQ(desktop::FindFileNoCase(folder.substr(0, folder.size() - 1), "CONFIG.ini"),
            folder + "Config.INI");
  // A name with no match comes back joined to the folder as given, and a missing folder is treated
  // the same way.
  EXPECT_EQ(desktop::FindFileNoCase(folder, "other.ini"), folder + "other.ini");
  EXPECT_EQ(desktop::FindFileNoCase(folder + "missing/", "config.ini"),
            folder + "missing/config.ini");

  desktop::SetProgramDir(folder);
  EXPECT_EQ(desktop::ConfigIniPath(), folder + "Config.INI");
  // Readers and writers reach the one file that is there.
  EXPECT_EQ(desktop::IniGetInt("Screen", "Width", 0, desktop::ConfigIniPath()), 640);
  EXPECT_TRUE(desktop::IniWriteString("SCREEN", "HEIGHT", "480", desktop::ConfigIniPath()));
  // The write went into Config.INI instead of creating a second, differently cased file.
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"Config.INI"});
}

TEST_F(PathsTest, PrefersTheExactSpelling) {
  dir_.Write("config.ini", "");
  dir_.Write("CONFIG.INI", "");
  dir_.Write("Config.ini", "");
  const std::string folder = dir_.path();
  EXPECT_EQ(desktop::FindFileNoCase(folder, "config.ini"), folder + "config.ini");
  EXPECT_EQ(desktop::FindFileNoCase(folder, "Config.ini"), folder + "Config.ini");
  // No exact match: the same choice every time, whatever the folder's order.
  EXPECT_EQ(desktop::FindFileNoCase(folder, "config.INI"), folder + "CONFIG.INI");
}

TEST_F(PathsTest, ConfigIniPathWithoutAFile) {
  desktop::SetProgramDir(dir_.path());
  // With no file on disk, the lower-case name is used.
  EXPECT_EQ(desktop::ConfigIniPath(), dir_.path() + "config.ini");
}

}  // namespace
