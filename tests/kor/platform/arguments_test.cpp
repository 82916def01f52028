/*
 * Checks that each platform call given a null handle or null handler returns its failure value and
 * writes exactly one error line naming the function and argument. A table pairs each call with its
 * exact log text and expected return. Each row runs under its own log capture. The destroy calls
 * are then checked to log nothing for null.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "tests/support/support.h"

namespace {

// Null handles answer false, -7 or null, and say which function and argument.
TEST(KorPlatformArguments, NullsAnswerTheirFailureAndAreLogged) {
  // Each call is wrapped to return int64_t so that zero, result codes and pointer results can be
  // compared in one column. The create calls compare their result with nullptr, so an expected 0
  // means they returned null.
  struct Case {
    const char* log;
    std::function<int64_t()> call;
    int64_t expected;
  };
  const Case cases[] = {
      {"KorMutexLock - pMutex=NULL", [] { return KorMutexLock(nullptr); }, 0},
      {"KorMutexUnlock - pMutex=NULL", [] { return KorMutexUnlock(nullptr); }, 0},
      {"KorSignalNotify - pSignal=NULL", [] { return KorSignalNotify(nullptr); }, 0},
      {"KorSignalWait - pSignal=NULL", [] { return KorSignalWait(nullptr); }, 0},
      {"KorSignalWaitTimed - pSignal=NULL", [] { return KorSignalWaitTimed(nullptr, 1); },
       KOR_ERR_INVALID_ARGUMENT},
      {"KorSemaphoreNotify - pSemaphore=NULL", [] { return KorSemaphoreNotify(nullptr); }, 0},
      {"KorSemaphoreWait - pSemaphore=NULL", [] { return KorSemaphoreWait(nullptr); }, 0},
      {"KorSemaphoreWaitTimed - pSemaphore=NULL", [] { return KorSemaphoreWaitTimed(nullptr, 1); },
       KOR_ERR_INVALID_ARGUMENT},
      {"KorThreadCreate - Thread handler is NULL",
       [] { return KorThreadCreate(nullptr, nullptr) != nullptr; }, 0},
      {"KorThreadStart - pThread=NULL", [] { return KorThreadStart(nullptr, nullptr); }, 0},
      {"KorThreadSetAutoDelete - pThread=NULL", [] { return KorThreadSetAutoDelete(nullptr, 0); }, 0},
      {"KorThreadJoin - pThread=NULL", [] { return KorThreadJoin(nullptr); }, 0},
      {"KorTimerCreate - Timer handler is NULL",
       [] { return KorTimerCreate(nullptr, nullptr) != nullptr; }, 0},
      {"KorTimerSet - pTimer=NULL", [] { return KorTimerSet(nullptr, 1); }, 0},
      {"KorTimerSetM - pTimer=NULL", [] { return KorTimerSetM(nullptr, 1); }, 0},
      {"KorTimerSetRepeating - pTimer=NULL", [] { return KorTimerSetRepeating(nullptr, 1, 1); }, 0},
      {"KorTimerCancel - pTimer=NULL", [] { return KorTimerCancel(nullptr); }, 0},
      {"KorTimestampAdd - pTimestamp=NULL", [] { return KorTimestampAdd(nullptr, 1); },
       KOR_ERR_INVALID_ARGUMENT},
  };
  // A new capture per row means a count of 1 belongs to that call alone, not to an earlier row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    testsupport::LogCapture log;
    EXPECT_EQ(c.call(), c.expected);
    // ASSERT ends the test here when nothing was logged, so Records()[0] is never read from an
    // empty capture.
    ASSERT_EQ(log.Count(), 1u);
    const LogRecord record = log.Records()[0];
    EXPECT_EQ(record.level, LOG_LEVEL_ERROR);
    EXPECT_STREQ(record.module, "KOR");
    // The whole message must match, so extra text after the argument name fails the row.
    EXPECT_EQ(std::string(record.message), c.log);
  }

  // Destroying null is no error.
  testsupport::LogCapture log;
  // All five calls share one capture, so a log line from any of them fails the check below.
  KorMutexDestroy(nullptr);
  KorSignalDestroy(nullptr);
  KorSemaphoreDestroy(nullptr);
  KorThreadDestroy(nullptr);
  KorTimerDestroy(nullptr);
  EXPECT_EQ(log.Count(), 0u);
}

}  // namespace
