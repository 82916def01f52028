/*
 * Checks that KorCallTargetJoin writes "object.method" and returns its length, and that
 * KorCallTargetSplit cuts a target at its last dot into halves of up to 255 characters each.
 * Refused inputs must leave the output untouched and add one log record each.
 */
#include "kor/src/util/call_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kor/src/kor_result.h"
#include "tests/support/support.h"

namespace {

TEST(KorCallTarget, SplitsAtTheLastDot) {
  char text[600];
  // The return value is the text length without its NUL: 32 object characters, the dot and 8
  // method characters give 41.
  ASSERT_EQ(KorCallTargetJoin(text, sizeof text, "ovk.korobject.challenge_response", "response"),
            41);
  EXPECT_STREQ(text, "ovk.korobject.challenge_response.response");
  KorCallTarget target;
  // The object half keeps its own dots, because only the last dot separates it from the method.
  ASSERT_EQ(KorCallTargetSplit(&target, text), KOR_OK);
  EXPECT_STREQ(target.object, "ovk.korobject.challenge_response");
  EXPECT_STREQ(target.method, "response");

  struct Case {
    std::string target;
    const char* object;
    const char* method;
  } cases[] = {
      {"obj.m", "obj", "m"},
      {"obj.", "obj", ""},
      {".m", "", "m"},
      {std::string(255, 'o') + "." + std::string(255, 'm'), nullptr, nullptr},
  };
  // Either half may be empty, and 255 characters on each side still fit; the next test shows 256
  // is refused.
  for (const auto& c : cases) {
    KorCallTarget t;
    ASSERT_EQ(KorCallTargetSplit(&t, c.target.c_str()), KOR_OK) << c.target;
    std::string object = c.object != nullptr ? c.object : std::string(255, 'o');
    std::string method = c.method != nullptr ? c.method : std::string(255, 'm');
    EXPECT_EQ(t.object, object);
    EXPECT_EQ(t.method, method);
  }
}

TEST(KorCallTarget, RefusalsLeaveTheOutputAlone) {
  testsupport::LogCapture log;
  KorCallTarget target;
  strcpy(target.object, "kept");
  strcpy(target.method, "kept");
  const std::string refused[] = {
      "nodot",
      std::string(256, 'o') + ".m",
      "o." + std::string(256, 'm'),
  };
  for (const auto& t : refused) {
    EXPECT_EQ(KorCallTargetSplit(&target, t.c_str()), KOR_ERR_INVALID_CALL_NAME);
    EXPECT_STREQ(target.object, "kept");
    EXPECT_STREQ(target.method, "kept");
  }
  EXPECT_EQ(KorCallTargetSplit(&target, nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorCallTargetSplit(nullptr, "a.b"), KOR_ERR_INVALID_ARGUMENT);

  // "ab.c" needs 4 characters plus the NUL and exactly fills 5 bytes; "ab.cd" needs 6, so it fails
  // and leaves an empty string.
  char small[5];
  EXPECT_EQ(KorCallTargetJoin(small, sizeof small, "ab", "c"), 4);
  EXPECT_EQ(KorCallTargetJoin(small, sizeof small, "ab", "cd"), KOR_ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(KorCallTargetJoin(small, sizeof small, nullptr, "cd"), KOR_ERR_INVALID_ARGUMENT);
  // Three refused targets, two null split arguments, the short buffer and the null join part make
  // seven records.
  EXPECT_EQ(log.Count(), 7u);
}

}  // namespace
