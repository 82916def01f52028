#include "common/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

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

// A process killed before its rename leaves its temporary file behind; the next
// replacement of the same file removes it once it is a minute old. Anything else with a
// similar name, and a temporary another replacement may still be writing, stays.
TEST(FileReplace, RemovesTheTargetsOwnStaleTemporariesOnly) {
  enum Kind { kFile, kDirectory, kLink };
  struct Case {
    const char* name;
    const char* entry;
    Kind kind;
    time_t age;
    bool removed;
  } cases[] = {
      {"a stale temporary", "f.tmp.aZ09xQ", kFile, 120, true},
      {"a fresh temporary", "f.tmp.aZ09xQ", kFile, 0, false},
      {"seven characters", "f.tmp.1234567", kFile, 120, false},
      {"five characters", "f.tmp.12345", kFile, 120, false},
      {"a character mkstemp never uses", "f.tmp.aZ-9xQ", kFile, 120, false},
      {"another file's temporary", "g.tmp.aZ09xQ", kFile, 120, false},
      {"a longer name ending alike", "xf.tmp.aZ09xQ", kFile, 120, false},
      {"a directory", "f.tmp.aZ09xQ", kDirectory, 120, false},
      {"a link to a file elsewhere", "f.tmp.aZ09xQ", kLink, 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir elsewhere;
    dir.Write("f", "old");
    elsewhere.Write("keep", "theirs");
    const std::string entry = dir.File(c.entry);
    switch (c.kind) {
      case kFile: dir.Write(c.entry, "old copy"); break;
      case kDirectory: ASSERT_EQ(mkdir(entry.c_str(), 0700), 0); break;
      case kLink: ASSERT_EQ(symlink(elsewhere.File("keep").c_str(), entry.c_str()), 0); break;
    }
    const timespec when = {time(nullptr) - c.age, 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, elsewhere.File("keep").c_str(), times, 0), 0);

    ASSERT_TRUE(ReplaceFileWith(dir.File("f"), "new", 3, 0644));
    EXPECT_EQ(dir.Read("f"), "new");
    struct stat st {};
    EXPECT_EQ(lstat(entry.c_str(), &st) != 0, c.removed);
    EXPECT_EQ(elsewhere.Read("keep"), "theirs");
    EXPECT_EQ(dir.List().size(), c.removed ? 1U : 2U);
  }
}

}  // namespace
