// A failure that repeats while nothing changes (a host that keeps not answering, tried
// again and again) is logged when it is new, not at every try.
#pragma once

#include <mutex>
#include <string>

// Logged when new, and again only once another state came through the same gate or
// Clear said the failure is over.
class LogStateGate {
 public:
  // True when state differs from the last one admitted, which it becomes.
  bool Admit(const std::string& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (any_ && state == last_) return false;
    any_ = true;
    last_ = state;
    return true;
  }
  // Over: the next state is admitted whatever it is.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    any_ = false;
    last_.clear();
  }

 private:
  std::mutex mutex_;
  bool any_ = false;
  std::string last_;
};
