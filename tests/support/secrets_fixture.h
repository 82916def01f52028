// The installation's secrets for middleware tests: a freshly generated secrets file
// (mode 0600) in the test's own folder, in use for the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/kor_secrets.h"
#include "tests/support/support.h"

namespace testsupport {

// Writes newly generated secrets to dir/name with mode 0600; false when none could be
// generated.
inline bool WriteNewSecrets(const TempDir& dir, const std::string& name) {
  char* text = KorSecretsGenerateText();
  if (text == nullptr) {
    return false;
  }
  dir.Write(name, text);
  KorFree(text);
  return chmod(dir.File(name).c_str(), 0600) == 0;
}

class SecretsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteNewSecrets(dir_, "kor.secrets"));
    KorSecretsUsePath(dir_.File("kor.secrets").c_str());
  }
  void TearDown() override { KorSecretsUsePath(nullptr); }

  TempDir dir_;
};

}  // namespace testsupport
