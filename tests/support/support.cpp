/*
 * Implements the shared test helpers: a temporary directory removed recursively on destruction, a
 * log capture that replaces the console sink with a mutex-guarded record list while it lives, and
 * process-level helpers. The helpers count substrings, count this process's threads from /proc,
 * capture standard error by pointing fd 2 at a file, and join lines. The log listener may run on
 * any logging thread, so every LogCapture accessor takes the same mutex as the callback.
 */
#include "tests/support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/sanitizer.h"
#include "tests/support/wait_until.h"
#if GUI_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable array rather than a
  // string literal.
  char pattern[] = "/tmp/guitest-XXXXXX";
  char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(made) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

LogCapture::LogCapture() {
  LogSetConsole(false);
  LogSetListener(this, &LogCapture::OnLogRecord);
}

LogCapture::~LogCapture() {
  // The listener goes first, so no record reaches this object once its destruction has begun.
  LogSetListener(nullptr, nullptr);
  LogSetConsole(true);
#if GUI_TSAN
  // std::mutex's destructor does nothing the tool sees: a mutex a later test makes at
  // this stack address would be taken for this one, with this one's lock order.
  __tsan_mutex_destroy(&mutex_, 0);
#endif
}

void LogCapture::OnLogRecord(void* context, const LogRecord& record) {
  auto* self = static_cast<LogCapture*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->records_.push_back(record);
}

std::vector<LogRecord> LogCapture::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

size_t LogCapture::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

size_t LogCapture::CountContaining(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& r : records_) {
    if (std::string(r.message).find(text) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

size_t CountOccurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching again from at + 1 rather than past the match counts overlaps: "aa" in "aaa" gives 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int ThreadCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    // Skips "." and ".."; every other entry of the task directory is one thread.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

int ThreadCountSettledTo(int count) {
  int n = -1;
  WaitUntil(
      [&] {
        n = ThreadCount();
        // n keeps the last count read, so after the 30 s the caller still gets a number above
        // count.
        return n <= count;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20));
  return n;
}

std::string StandardErrorOf(const TempDir& dir, const std::function<void()>& fn) {
  std::string path = dir.File("stderr");
  // Flushing before and after keeps buffered text on the right side of the redirection; the dup of
  // fd 2 is what restores the original afterwards.
  fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return dir.Read("stderr");
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) {
    // The separator goes in only once something is there: {"a", "b"} gives "a | b", and an empty
    // list gives "".
    all += all.empty() ? "" : " | ";
    all += line;
  }
  return all;
}

}  // namespace testsupport
