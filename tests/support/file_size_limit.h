// A file size limit for this process while it lives: a write that would take a regular
// file past it fails with EFBIG (SIGXFSZ, which would end the process, is ignored
// meanwhile). A failed write that even root meets, for tests of what a writer leaves when
// the disk refuses it. Standard output and error stay writable only while they are not
// regular files past the limit, so a test keeps the console quiet (LogCapture) meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "common/sanitizer.h"

// A program started under a small file-size limit takes SIGBUS inside ThreadSanitizer's
// runtime before it runs: the rows that start one are skipped in that build, saying why.
#if GUI_TSAN
#define SKIP_PROGRAM_UNDER_FILE_SIZE_LIMIT()                                          \
  GTEST_SKIP() << "ThreadSanitizer build: a program started under a small file-size " \
                  "limit takes SIGBUS inside the tool's runtime"
#else
#define SKIP_PROGRAM_UNDER_FILE_SIZE_LIMIT() static_cast<void>(0)
#endif

namespace testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(sigaction(SIGXFSZ, &ignore, &signal_), 0);
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &limit_), 0);
    struct rlimit limited = limit_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &limit_);
    sigaction(SIGXFSZ, &signal_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit limit_ {};
  struct sigaction signal_ {};
};

}  // namespace testsupport
