#include "common/log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

namespace {

LogRecord Fill(int32_t level, const char* module, const char* path, int32_t line,
               const char* format, ...) __attribute__((format(printf, 5, 6)));

LogRecord Fill(int32_t level, const char* module, const char* path, int32_t line,
               const char* format, ...) {
  LogTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 27;
  t.hour = 9;
  t.minute = 5;
  t.second = 3;
  t.millisecond = 7;
  LogRecord r;
  va_list args;
  va_start(args, format);
  LogFillRecord(r, t, level, module, path, line, format, args);
  va_end(args);
  return r;
}

std::string Line(const LogRecord& r) {
  char buf[2048];
  size_t n = LogFormatLine(r, buf, sizeof buf);
  return std::string(buf, n);
}

TEST(Log, LineFormatNamesLevelModuleAndFileWithoutFolders) {
  struct Case {
    int32_t level;
    const char* path;
    const char* expected;
  } cases[] = {
      {1, "src\\core\\f", "12/27 09:05:03.007 <ERROR> [KOR] (f:150) x=5"},
      {2, "/a/b/f.cpp", "12/27 09:05:03.007 <WARNING> [KOR] (f.cpp:150) x=5"},
      {3, "f.cpp", "12/27 09:05:03.007 <INFO> [KOR] (f.cpp:150) x=5"},
      {4, "a/b\\f.cpp", "12/27 09:05:03.007 <DEBUG> [KOR] (f.cpp:150) x=5"},
      {7, "f", "12/27 09:05:03.007 <UNKNOWN> [KOR] (f:150) x=5"},
      {0, "f", "12/27 09:05:03.007 <UNKNOWN> [KOR] (f:150) x=5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Line(Fill(c.level, "KOR", c.path, 150, "x=%d", 5)), c.expected) << c.level;
  }
}

TEST(Log, OverlongTextsAreCutToTheFieldSizes) {
  std::string longMessage(2000, 'm');
  std::string longModule(100, 'k');
  LogRecord r = Fill(1, longModule.c_str(), "f", 1, "%s", longMessage.c_str());
  EXPECT_EQ(std::string(r.message).size(), 1023u);
  EXPECT_EQ(std::string(r.module).size(), 31u);
}

TEST(Log, ListenerReceivesEveryRecord) {
  testsupport::LogCapture capture;
  LOG_ERROR("PORT", "PortPoolFree: pointer=%p", static_cast<void*>(nullptr));
  LogWrite(LOG_LEVEL_INFO, "KOR", "x/y.cpp", 12, "plain");
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LOG_LEVEL_ERROR);
  EXPECT_STREQ(records[0].module, "PORT");
  EXPECT_STREQ(records[0].file, "log_test.cpp");
  EXPECT_STREQ(records[1].file, "y.cpp");
  EXPECT_EQ(records[1].line, 12);
  EXPECT_STREQ(records[1].message, "plain");
}

}  // namespace
