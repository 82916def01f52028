/*
 * Tests the log module: how LogFillRecord and LogFormatLine turn a record into one text line, how
 * overlong texts are cut, and how a listener set with LogSetListener receives records. Fill builds
 * a record with a fixed time, so formatted lines can be compared as whole strings, and Line
 * formats it. The listener tests share a fixture that removes the listener and turns the console
 * back on afterwards, because both are process-wide settings. They cover a listener that logs
 * itself, one that blocks on one thread, and one replaced while other threads log.
 */
#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace {

// The format attribute makes the compiler check the variadic arguments, from position 6, against
// the printf format at position 5.
LogRecord Fill(int32_t level, const char* module, const char* path, int32_t line,
               const char* format, ...) __attribute__((format(printf, 5, 6)));

LogRecord Fill(int32_t level, const char* module, const char* path, int32_t line,
               const char* format, ...) {
  // The time is fixed so every expected line starts "12/27 09:05:03.007": the year is not printed,
  // and millisecond 7 is padded to three digits.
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

// The string is built from the returned length n, not by searching for a terminator.
std::string Line(const LogRecord& r) {
  char buf[2048];
  size_t n = LogFormatLine(r, buf, sizeof buf);
  return std::string(buf, n);
}

// Levels 1 to 4 are named ERROR, WARNING, INFO and DEBUG, and 0 and 7 fall outside to UNKNOWN. The
// path is cut after its last slash or backslash, whichever comes last, so "a/b\\f.cpp" becomes
// "f.cpp".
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
  // The macro records the calling source file, cut to its name like any other path.
  EXPECT_STREQ(records[0].file, "log_test.cpp");
  EXPECT_STREQ(records[1].file, "y.cpp");
  EXPECT_EQ(records[1].line, 12);
  EXPECT_STREQ(records[1].message, "plain");
}

// Removes the listener and turns the console back on whatever a test leaves behind.
class LogListenerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LogSetListener(nullptr, nullptr);
    LogSetConsole(true);
  }
};

struct Reentrant {
  std::atomic<int> calls{0};
  std::vector<std::string> messages;
};

// The log collector's case: a listener that itself logs (a failed copy, a full queue).
void LogFromListener(void* context, const LogRecord& record) {
  auto* self = static_cast<Reentrant*>(context);
  self->calls.fetch_add(1);
  self->messages.emplace_back(record.message);
  LOG_WARNING("TEST", "listener saw %s", record.message);
}

TEST_F(LogListenerTest, ListenerThatLogsReachesTheConsoleAndIsNotCalledAgain) {
  testsupport::TempDir dir;
  Reentrant got;
  LogSetListener(&got, &LogFromListener);
  std::string out = testsupport::StandardErrorOf(dir, [] {
    LOG_INFO("TEST", "first");
    LOG_INFO("TEST", "second");  // the guard is only for the listener's own records
  });
  EXPECT_EQ(got.calls.load(), 2);
  EXPECT_EQ(got.messages, (std::vector<std::string>{"first", "second"}));
  for (const char* text : {") first\n", ") listener saw first\n", ") second\n",
                           ") listener saw second\n"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << " missing from:\n" << out;
  }
  // The listener's own warning appears before the second record's line, so it is written while the
  // first record is still being handled.
  EXPECT_LT(out.find("listener saw first"), out.find(") second"));
}

struct Blocking {
  std::latch entered{1};
  std::latch release{1};
  std::atomic<int> calls{0};
};

void BlockOnFirst(void* context, const LogRecord& record) {
  auto* self = static_cast<Blocking*>(context);
  self->calls.fetch_add(1);
  if (std::string(record.message) == "slow") {
    self->entered.count_down();
    self->release.wait();
  }
}

TEST_F(LogListenerTest, ListenerBusyOnOneThreadDoesNotHoldUpAnother) {
  LogSetConsole(false);
  Blocking got;
  LogSetListener(&got, &BlockOnFirst);
  std::thread slow([] { LOG_INFO("TEST", "slow"); });
  // The main thread logs only once the slow thread is inside the listener, so the two calls really
  // overlap.
  got.entered.wait();
  LOG_INFO("TEST", "meanwhile");  // would wait for the slow call if the log held a lock
  EXPECT_EQ(got.calls.load(), 2);
  // The release must come before the join, or the join would wait forever.
  got.release.count_down();
  slow.join();
}

struct Counting {
  std::atomic<int> calls{0};
  std::atomic<bool> replaced{false};
  std::atomic<int> callsAfterReplaced{0};
};

void CountCall(void* context, const LogRecord&) {
  auto* self = static_cast<Counting*>(context);
  self->calls.fetch_add(1);
  std::this_thread::yield();  // widen the window in which a replacement can land
  if (self->replaced.load()) self->callsAfterReplaced.fetch_add(1);
}

// Two threads log while a third keeps replacing the listener and frees each context as
// soon as it is replaced: every record reaches exactly one listener, and no listener
// still runs once its replacement has returned (the sanitizers see any use after free).
TEST_F(LogListenerTest, ReplacingTheListenerWhileOtherThreadsLog) {
  LogSetConsole(false);
  constexpr int kRecordsPerThread = 4000;
  constexpr int kReplacements = 400;
  std::atomic<int> delivered{0};
  std::atomic<int> lateCalls{0};
  // Each retire runs right after LogSetListener returns. A call that sees replaced set is counted
  // as late, and destroying the unique_ptr at the end frees the context.
  auto retire = [&](std::unique_ptr<Counting> old) {
    old->replaced.store(true);
    delivered.fetch_add(old->calls.load());
    lateCalls.fetch_add(old->callsAfterReplaced.load());
  };

  auto current = std::make_unique<Counting>();
  LogSetListener(current.get(), &CountCall);
  std::atomic<int> running{2};
  auto logger = [&](int id) {
    for (int i = 0; i < kRecordsPerThread; ++i) LOG_DEBUG("TEST", "thread %d record %d", id, i);
    running.fetch_sub(1);
  };
  std::thread a(logger, 1);
  std::thread b(logger, 2);
  std::thread replacer([&] {
    // There are at least 400 replacements, and they continue until both loggers have finished, so
    // replacement overlaps logging throughout.
    for (int i = 0; i < kReplacements || running.load() > 0; ++i) {
      auto next = std::make_unique<Counting>();
      LogSetListener(next.get(), &CountCall);
      retire(std::exchange(current, std::move(next)));
    }
  });
  a.join();
  b.join();
  replacer.join();
  // The listener is cleared before the last context is retired, so no record can reach it after
  // its count is taken.
  LogSetListener(nullptr, nullptr);
  retire(std::move(current));

  // Two threads log 4000 records each, so the 8000 records are all counted, each by exactly one
  // context.
  EXPECT_EQ(delivered.load(), 2 * kRecordsPerThread);
  EXPECT_EQ(lateCalls.load(), 0);
}

}  // namespace
