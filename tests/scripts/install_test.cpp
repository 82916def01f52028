// scripts/install.sh against stand-ins for dpkg-query and apt-get: it hands apt-get only
// the packages that are missing, since naming an installed one upgrades it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/support.h"

namespace {

class InstallScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the script in a tree of its own: the secrets it makes land there.
    ASSERT_EQ(std::system(("mkdir -p '" + dir_.File("tree/scripts") + "' '" +
                           dir_.File("bin") + "' && cp '" + GUI_SOURCE_DIR +
                           "/scripts/install.sh' '" + dir_.File("tree/scripts/") + "'")
                              .c_str()),
              0);
    // Installed: every package not named in $MISSING (the package is the last argument).
    Tool("dpkg-query",
         "for a; do package=$a; done\n"
         "for p in $MISSING; do\n"
         "  if [ \"$p\" = \"$package\" ]; then printf 'unknown ok not-installed'; exit 0; fi\n"
         "done\n"
         "printf 'install ok installed'\n");
    Tool("apt-get", "echo \"apt-get $*\" >> \"$CALLS\"\n");
    Tool("sudo", "exec \"$@\"\n");
  }

  void Tool(const std::string& name, const std::string& body) {
    dir_.Write("bin/" + name, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(dir_.File("bin/" + name).c_str(), 0755), 0);
  }

  // Runs the script; its standard output in out_, the apt-get calls in calls_.
  int Run(const std::string& missing, const std::string& argument = "") {
    dir_.Write("calls", "");
    const std::string command = "PATH='" + dir_.File("bin") + ":/usr/bin:/bin' MISSING='" +
                                missing + "' CALLS='" + dir_.File("calls") + "' bash '" +
                                dir_.File("tree/scripts/install.sh") + "' " + argument +
                                " >'" + dir_.File("out") + "' 2>&1";
    const int status = std::system(command.c_str());
    out_ = dir_.Read("out");
    calls_ = dir_.Read("calls");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool SecretsMade() const {
    struct stat st {};
    return stat(dir_.File("tree/kor.secrets").c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
  }

  testsupport::TempDir dir_;
  std::string out_;
  std::string calls_;
};

TEST_F(InstallScript, InstallsOnlyWhatIsMissing) {
  struct Case {
    const char* missing;
    const char* calls;
  } cases[] = {
      {"", ""},
      {"xdotool",
       "apt-get update\napt-get install -y --no-install-recommends xdotool\n"},
      {"fonts-dejavu-extra cmake",
       "apt-get update\napt-get install -y --no-install-recommends cmake fonts-dejavu-extra\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    EXPECT_EQ(Run(c.missing), 0) << out_;
    EXPECT_EQ(calls_, c.calls);
    EXPECT_TRUE(SecretsMade());
  }
}

TEST_F(InstallScript, ListPrintsThePackagesAndChangesNothing) {
  EXPECT_EQ(Run("cmake", "--list"), 0) << out_;
  EXPECT_NE(out_.find("\nfonts-dejavu-extra\n"), std::string::npos) << out_;
  EXPECT_EQ(calls_, "");
  EXPECT_FALSE(SecretsMade());

  EXPECT_EQ(Run("cmake", "--bogus"), 2);
  EXPECT_NE(out_.find("usage: install.sh"), std::string::npos) << out_;
  EXPECT_EQ(calls_, "");
  EXPECT_FALSE(SecretsMade());
}

// A secrets file from before the default key existed gets one, its other values kept; a
// second run changes nothing.
TEST_F(InstallScript, AddsTheDefaultKeyToAnOlderSecretsFile) {
  const std::string old =
      "# made earlier\nbuiltin_key=00112233445566778899aabbccddeeff\nchallenge_key=abcd";
  dir_.Write("tree/kor.secrets", old);  // no newline at the end either
  ASSERT_EQ(chmod(dir_.File("tree/kor.secrets").c_str(), 0600), 0);
  ASSERT_EQ(Run(""), 0) << out_;
  const std::string now = dir_.Read("tree/kor.secrets");
  ASSERT_EQ(now.rfind(old + "\ndefault_key=", 0), 0u) << now;
  const std::string key = now.substr(old.size() + 13);
  EXPECT_EQ(key.size(), 33u) << now;  // 32 hex digits and the newline
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), 32u) << now;
  EXPECT_TRUE(SecretsMade());
  EXPECT_NE(out_.find("added default_key"), std::string::npos) << out_;

  ASSERT_EQ(Run(""), 0) << out_;
  EXPECT_EQ(dir_.Read("tree/kor.secrets"), now);
  EXPECT_EQ(out_.find("default_key"), std::string::npos) << out_;
}

TEST_F(InstallScript, NewSecretsHoldADefaultKey) {
  ASSERT_EQ(Run(""), 0) << out_;
  const std::string made = dir_.Read("tree/kor.secrets");
  EXPECT_NE(made.find("\ndefault_key="), std::string::npos) << made;
  EXPECT_EQ(out_.find("added default_key"), std::string::npos) << out_;
}

}  // namespace
