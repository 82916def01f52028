#include "common/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The replacement keeps the old file's mode whatever the umask; a new file gets the
// mode asked for.
TEST(FileReplace, KeepsTheOldModeOrTakesTheOneAskedFor) {
  struct Case {
    const char* name;
    mode_t old;  // 0: no old file
    mode_t fallback;
    mode_t expected;
  } cases[] = {
      {"an old private file", 0600, 0644, 0600},
      {"an old group-readable file", 0640, 0644, 0640},
      {"no old file", 0, 0644, 0644},
      {"a new key file", 0, 0600, 0600},
  };
  const mode_t umaskWas = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("f");
    if (c.old != 0) {
      dir.Write("f", "old");
      ASSERT_EQ(chmod(path.c_str(), c.old), 0);
    }
    ASSERT_TRUE(ReplaceFileWith(path, "new", 3, FileReplacementMode(path, c.fallback)));
    EXPECT_EQ(dir.Read("f"), "new");
    EXPECT_EQ(ModeOf(path), c.expected);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
  }
  umask(umaskWas);
}

// A write the disk refuses, or a folder that is not there, leaves the old file as it was
// and no temporary file, and says what failed.
TEST(FileReplace, AFailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("f");
  dir.Write("f", "old");
  const std::string big(4096, 'x');
  FileReplacement r;
  {
    testsupport::FileSizeLimit limit(1024);
    EXPECT_FALSE(ReplaceFileWith(path, big.data(), big.size(), 0644, &r));
  }
  EXPECT_STREQ(r.failedStep, "write the temporary file");
  EXPECT_EQ(r.error, EFBIG);
  EXPECT_EQ(dir.Read("f"), "old");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});

  EXPECT_FALSE(ReplaceFileWith(dir.File("none/f"), "x", 1, 0644, &r));
  EXPECT_STREQ(r.failedStep, "create a temporary file");
  EXPECT_EQ(r.error, ENOENT);
}

}  // namespace
