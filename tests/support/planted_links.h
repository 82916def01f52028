// Symbolic links planted at the names a careless writer of a file would use for its
// temporary copy ("<file>_temp", "<file>.tmp", "<file>~"), each to a victim file of its
// own: a writer that follows one overwrites the victim or leaves a link in the file's place.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/support.h"

namespace testsupport {

class PlantedLinks {
 public:
  static constexpr const char* kSuffixes[] = {"_temp", ".tmp", "~"};
  static constexpr size_t kCount = sizeof kSuffixes / sizeof kSuffixes[0];
  static constexpr const char* kVictimText = "not yours\n";

  // Plants the links beside dir's file 'name'; the victims are "victimN" in dir.
  PlantedLinks(const TempDir& dir, const std::string& name) : dir_(dir), name_(name) {
    for (size_t i = 0; i < kCount; ++i) {
      const std::string victim = "victim" + std::to_string(i);
      dir_.Write(victim, kVictimText);
      EXPECT_EQ(symlink(dir_.File(victim).c_str(), dir_.File(name_ + kSuffixes[i]).c_str()), 0);
    }
  }

  // Every victim unchanged, every link still a link, and the file itself a regular file.
  void ExpectUntouched() const {
    struct stat st {};
    for (size_t i = 0; i < kCount; ++i) {
      const std::string link = name_ + kSuffixes[i];
      EXPECT_EQ(dir_.Read("victim" + std::to_string(i)), kVictimText) << "written through " << link;
      EXPECT_TRUE(lstat(dir_.File(link).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_TRUE(lstat(dir_.File(name_).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        << name_ << " is not a regular file";
  }

 private:
  const TempDir& dir_;
  std::string name_;
};

}  // namespace testsupport
