/*
 * Checks that reporting an error logs its message once, at level one, under module KOR and file
 * kor_error_handler.cpp, with the text kept as given, and that a null record or a null message
 * logs nothing.
 */
#include "kor/src/kor_error_handler.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

TEST(KorErrorHandler, LogsTheMessageAtLevelOne) {
  testsupport::LogCapture log;
  KorErrorRecord record;
  record.code = 5;
  record.message = "gen random failed. %s%n";
  record.source = 10;
  KorErrorReport(&record);
  ASSERT_EQ(log.Count(), 1u);
  LogRecord r = log.Records()[0];
  EXPECT_EQ(r.level, 1);
  EXPECT_STREQ(r.module, "KOR");
  EXPECT_STREQ(r.file, "kor_error_handler.cpp");
  EXPECT_STREQ(r.message, "gen random failed. %s%n") << "the message is never a format";

  KorErrorReport(nullptr);
  record.message = nullptr;
  KorErrorReport(&record);
  EXPECT_EQ(log.Count(), 1u);
}

}  // namespace
