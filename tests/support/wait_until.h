// Waiting for what a thread or another process does, by polling.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Checks the condition, then again every step, until it holds (true) or the limit has
// passed and one last check after it failed too (false). The limit only keeps a broken
// program from hanging the suite: the verdict is the condition's, and a slow machine only
// waits longer. A condition may do a round's work first (read a log, reap a child, drain a
// queue) and keep what it saw for the caller.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace testsupport
