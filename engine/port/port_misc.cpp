#include "engine/port/port_misc.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/log.h"

// The engine mutex behaves like an unnamed host mutex: its owner thread may take it
// again (each take needs its own release), and only the owner may release it. It is
// built on a plain mutex and a condition variable rather than a recursive timed
// mutex so that a release by another thread is refused instead of undefined, and so
// that closing it while it is held or waited for is safe: waiters hold their own
// reference, see it closed and give up.

namespace {

struct EngineMutex {
  std::mutex guard;
  std::condition_variable released;
  std::thread::id owner{};
  uint32_t depth = 0;
  bool closed = false;
};

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

std::mutex s_slotGuard;
std::shared_ptr<EngineMutex> s_engineMutex;
// Time-outs can repeat on every pass of a polling caller: log only the first of a run.
std::atomic<bool> s_inTimeoutRun{false};

std::shared_ptr<EngineMutex> CurrentEngineMutex() {
  std::lock_guard<std::mutex> lock(s_slotGuard);
  return s_engineMutex;
}

const char16_t* StringEnd(const char16_t* text) {
  while (*text != 0) {
    ++text;
  }
  return text;
}

// Positions from different objects are compared through std::less, which orders every
// pointer; a position elsewhere is then simply not between the string's ends.
bool InString(const char16_t* text, const char16_t* end, const char16_t* position) {
  const std::less<const char16_t*> before;
  return !before(position, text) && !before(end, position);
}

}  // namespace

uint32_t PortEngineMutexCreate() {
  std::lock_guard<std::mutex> lock(s_slotGuard);
  // A second create keeps the existing mutex: replacing it would strand its owner
  // and waiters on an object nobody can reach any more.
  if (s_engineMutex) {
    return 1;
  }
  try {
    s_engineMutex = std::make_shared<EngineMutex>();
  } catch (const std::bad_alloc&) {
    LOG_ERROR("PORT", "PortEngineMutexCreate: out of memory");
    return 0;
  }
  return 1;
}

uint32_t PortEngineMutexClose() {
  std::shared_ptr<EngineMutex> m;
  {
    std::lock_guard<std::mutex> lock(s_slotGuard);
    m.swap(s_engineMutex);
  }
  if (!m) {
    LOG_WARNING("PORT", "PortEngineMutexClose: no mutex");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(m->guard);
    m->closed = true;
  }
  m->released.notify_all();
  return 1;
}

uint16_t PortEngineMutexLock(uint32_t timeoutMs) {
  std::shared_ptr<EngineMutex> m = CurrentEngineMutex();
  if (!m) {
    LOG_ERROR("PORT", "PortEngineMutexLock: no mutex (timeout=%u)", timeoutMs);
    return 0;
  }
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(m->guard);
  if (!m->closed && m->depth > 0 && m->owner == self) {
    ++m->depth;
    return 1;
  }
  auto free = [&m] { return m->closed || m->depth == 0; };
  if (timeoutMs == kWaitForever) {
    m->released.wait(lock, free);
  } else if (!m->released.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) {
    if (!s_inTimeoutRun.exchange(true)) {
      LOG_WARNING("PORT", "PortEngineMutexLock: time-out (timeout=%u)", timeoutMs);
    }
    return 0;
  }
  if (m->closed) {
    LOG_ERROR("PORT", "PortEngineMutexLock: mutex closed while waiting (timeout=%u)",
              timeoutMs);
    return 0;
  }
  m->owner = self;
  m->depth = 1;
  s_inTimeoutRun.store(false);
  return 1;
}

uint32_t PortEngineMutexUnlock() {
  std::shared_ptr<EngineMutex> m = CurrentEngineMutex();
  if (!m) {
    LOG_ERROR("PORT", "PortEngineMutexUnlock: no mutex");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(m->guard);
    if (m->depth == 0 || m->owner != std::this_thread::get_id()) {
      LOG_ERROR("PORT", "PortEngineMutexUnlock: not held by this thread (depth=%u)", m->depth);
      return 0;
    }
    if (--m->depth > 0) {
      return 1;
    }
    m->owner = std::thread::id{};
  }
  m->released.notify_one();
  return 1;
}

int32_t PortStrLen(DrawTarget* /*dc*/, const char16_t* text) {
  if (text == nullptr) {
    LOG_ERROR("PORT", "PortStrLen: text=null");
    return 0;
  }
  return static_cast<int32_t>(StringEnd(text) - text);
}

const char16_t* PortStrPrevChar(DrawTarget* /*dc*/, const char16_t* text,
                                const char16_t* position) {
  if (text == nullptr) {
    LOG_ERROR("PORT", "PortStrPrevChar: text=null");
    return nullptr;
  }
  const char16_t* end = StringEnd(text);
  if (end == text || position == text) {
    return nullptr;
  }
  return InString(text, end, position) ? position - 1 : end - 1;
}

const char16_t* PortStrNextChar(DrawTarget* /*dc*/, const char16_t* text,
                                const char16_t* position) {
  if (text == nullptr) {
    LOG_ERROR("PORT", "PortStrNextChar: text=null");
    return nullptr;
  }
  const char16_t* end = StringEnd(text);
  if (end == text) {
    return text;
  }
  return InString(text, end, position) && position != end ? position + 1 : end;
}

char16_t PortAsciiUpper(char16_t unit) {
  if (unit >= u'a' && unit <= u'z') {
    return static_cast<char16_t>(unit - (u'a' - u'A'));
  }
  return unit;
}

uint16_t PortRomajiLookup(const char16_t* letters, const char16_t** result) {
  if (letters == nullptr) {
    LOG_ERROR("PORT", "PortRomajiLookup: letters=null");
    return 0;
  }
  const char16_t first = PortAsciiUpper(letters[0]);
  if (first == 0) {
    return 0;
  }
  // Read no further than the terminator.
  const char16_t second = PortAsciiUpper(letters[1]);
  const char16_t third = second != 0 ? PortAsciiUpper(letters[2]) : char16_t{0};

  for (const RomajiEntry* e = kRomajiTable; e->spelling[0] != 0; ++e) {
    if (e->spelling[0] != first) {
      continue;
    }
    bool match = false;
    if (e->spelling[1] == 0) {
      match = true;
    } else if (second == 0) {
      return 1;
    } else if (e->spelling[1] == second) {
      if (e->spelling[2] == 0) {
        match = true;
      } else if (third == 0) {
        return 2;
      } else if (e->spelling[2] == third) {
        match = true;
      }
    }
    if (match) {
      if (result != nullptr) {
        *result = e->result;
      }
      return 3;
    }
  }
  return 0;
}
