// Shared test fixtures.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }  // with a trailing '/'
  std::string File(const std::string& name) const { return path_ + name; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  std::vector<std::string> List() const;  // names of the entries

 private:
  std::string path_;
};

// Collects the log records written while it lives; the console stays quiet.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> Records() const;
  size_t Count() const;
  // Records whose message contains the text.
  size_t CountContaining(const std::string& text) const;
  void Clear();

 private:
  static void OnLogRecord(void* context, const LogRecord& record);
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// What standard error (where the log's console sink writes) receives while fn runs.
std::string StandardErrorOf(const TempDir& dir, const std::function<void()>& fn);

// How often what occurs in text (overlapping occurrences counted).
size_t CountOccurrences(const std::string& text, const std::string& what);

// Threads of this process (from /proc/self/task).
int ThreadCount();

// The thread count once it is at most count, polled for up to 30 s; above count only
// when threads stay. A thread that has signalled its end (a detached one counted down,
// a connection's server told of a close) may still be leaving the kernel's list.
int ThreadCountSettledTo(int count);

// The lines joined by " | ": one string to compare a recorded sequence with.
std::string Joined(const std::vector<std::string>& lines);

// Names the cases of a parameterised table by their name field.
struct CaseName {
  template <class T>
  std::string operator()(const T& info) const {
    return info.param.name;
  }
};

}  // namespace testsupport
