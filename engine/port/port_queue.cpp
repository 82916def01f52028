#include "engine/port/port_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/log.h"
#include "desktop/desktop.h"
#include "engine/port/port_timer.h"

namespace {

struct QueueSlot {
  uint8_t used = 0;
  EngineMessage msg{};
};

// The queue lock: a binary semaphore, so any thread may release it. While closed
// every take fails and waiters give up.
class BinarySemaphore {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    available_ = true;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      open_ = false;
      available_ = true;
    }
    cv_.notify_all();
  }

  bool Take(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return !open_ || available_; };
    if (timeoutMs == PORT_WAIT_FOREVER) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return false;
    }
    if (!open_) return false;
    available_ = false;
    return true;
  }

  void Give() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!open_) return;
      available_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool available_ = false;
};

// Why the last post was refused; a refusal is logged only when this changes.
enum RefusalState : int { REFUSAL_NONE = 0, REFUSAL_LOCK = 1, REFUSAL_FULL = 2 };

QueueSlot s_ring[PORT_QUEUE_SLOTS];
int16_t s_write = 0;
int16_t s_read = 0;
std::atomic<int16_t> s_pending{0};
std::atomic<int> s_eventFd{-1};
bool s_eventSet = false;
BinarySemaphore s_lock;
std::atomic<int> s_postRefusal{REFUSAL_NONE};
std::atomic<bool> s_getRefused{false};

int16_t Next(int16_t index) {
  return static_cast<int16_t>(index + 1 == PORT_QUEUE_SLOTS ? 0 : index + 1);
}

// Under the queue lock. Positions from the read index to the write index; 50 when
// the ring is full (the indices meet on a used slot).
int Span() {
  if (s_read == s_write) return s_ring[s_read].used != 0 ? PORT_QUEUE_SLOTS : 0;
  return (s_write - s_read + PORT_QUEUE_SLOTS) % PORT_QUEUE_SLOTS;
}

// Under the queue lock. Moves the read index over holes so that it rests on a used
// slot unless the ring is empty; otherwise a full ring with a hole at its read
// index would look empty and the next post would land ahead of older messages.
void SkipHolesAtRead(bool wasFull) {
  if (wasFull && s_ring[s_read].used == 0) s_read = Next(s_read);
  while (s_read != s_write && s_ring[s_read].used == 0) s_read = Next(s_read);
}

void ClearRing() {
  for (QueueSlot& slot : s_ring) slot = QueueSlot{};
  s_write = 0;
  s_read = 0;
}

void NotePostRefusal(RefusalState state, const EngineMessage& msg) {
  if (s_postRefusal.exchange(state) == state) return;
  if (state == REFUSAL_FULL) {
    LOG_ERROR("PORT", "PortMsgPost: queue full (%d slots), code=0x%x dropped", PORT_QUEUE_SLOTS,
              msg.code);
  } else {
    LOG_ERROR("PORT", "PortMsgPost: queue lock not taken, code=0x%x dropped", msg.code);
  }
}

}  // namespace

uint16_t PortQueueLock(uint32_t timeoutMs) { return s_lock.Take(timeoutMs) ? 1 : 0; }

void PortQueueUnlock() { s_lock.Give(); }

// Under the queue lock.
void PortQueueSignal() {
  s_pending.fetch_add(1);
  int fd = s_eventFd.load();
  if (s_eventSet || fd < 0) return;
  uint64_t one = 1;
  if (write(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    LOG_ERROR("PORT", "PortQueueSignal: write to eventfd %d failed, errno=%d", fd, errno);
    return;
  }
  s_eventSet = true;
}

// Under the queue lock.
void PortQueueUnsignal() {
  int16_t pending = s_pending.load();
  if (pending <= 0) {
    LOG_ERROR("PORT", "PortQueueUnsignal: pending count=%d", pending);
    return;
  }
  s_pending.store(static_cast<int16_t>(pending - 1));
  if (pending - 1 > 0) return;
  int fd = s_eventFd.load();
  if (!s_eventSet || fd < 0) return;
  uint64_t value = 0;
  if (read(fd, &value, sizeof value) < 0 && errno != EAGAIN) {
    LOG_ERROR("PORT", "PortQueueUnsignal: read from eventfd %d failed, errno=%d", fd, errno);
  }
  s_eventSet = false;
}

uint16_t PortQueueEventsCreate() {
  s_pending.store(0);
  s_eventSet = false;
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("PORT", "PortQueueEventsCreate: eventfd failed, errno=%d", errno);
    return 0;
  }
  int old = s_eventFd.exchange(fd);
  if (old >= 0) close(old);
  s_lock.Open();
  return 1;
}

// Called with the queue lock held (or while no other thread uses the queue): closing
// the lock turns away every later and waiting taker.
void PortQueueEventsClose() {
  int fd = s_eventFd.exchange(-1);
  if (fd >= 0) close(fd);
  s_eventSet = false;
  s_pending.store(0);
  s_lock.Close();
}

int16_t PortQueuePendingCount() { return s_pending.load(); }

int PortQueueEventFd() { return s_eventFd.load(); }

uint16_t PortMsgQueueInit() {
  // A second engine session starts over; a missing Term must not leak the old ones.
  PortMsgQueueTerm();
  ClearRing();
  s_postRefusal.store(REFUSAL_NONE);
  s_getRefused.store(false);
  if (PortQueueEventsCreate() == 0) {
    LOG_ERROR("PORT", "PortMsgQueueInit: queue events not created");
    return 0;
  }
  if (PortTimerLockCreate() == 0) {
    LOG_ERROR("PORT", "PortMsgQueueInit: timer lock not created");
    PortQueueEventsClose();
    return 0;
  }
  PortTimerTableClear();
  return 1;
}

void PortMsgQueueTerm() {
  // No timer of this session may post to an object of the next one.
  PortTimerTableClear();
  PortTimerLockDestroy();
  // Waits out a post in progress on another thread; closing the lock releases it
  // and turns away everyone after.
  PortQueueLock(PORT_WAIT_FOREVER);
  ClearRing();
  PortQueueEventsClose();
}

EngineMessage* PortMsgBuild(EngineMessage* msg, uint32_t code, GuiObject* target, uintptr_t p1,
                            uintptr_t p2) {
  if (msg == nullptr) {
    LOG_ERROR("PORT", "PortMsgBuild: msg=null code=0x%x", code);
    return nullptr;
  }
  msg->code = code;
  msg->sender = MSG_SENDER_TAG;
  msg->target = target;
  msg->p1 = p1;
  msg->p2 = p2;
  msg->p3 = 0;
  msg->p4 = 0;
  return msg;
}

uint16_t PortMsgPost(EngineMessage msg, uint16_t unique) {
  if (PortQueueLock(PORT_WAIT_FOREVER) == 0) {
    NotePostRefusal(REFUSAL_LOCK, msg);
    return 0;
  }
  if (s_ring[s_write].used != 0) {
    PortQueueUnlock();
    NotePostRefusal(REFUSAL_FULL, msg);
    return 0;
  }
  if (unique == 1) {
    for (const QueueSlot& slot : s_ring) {
      if (slot.used != 0 && slot.msg.code == msg.code) {
        PortQueueUnlock();
        return 1;
      }
    }
  }
  s_ring[s_write].msg = msg;
  s_ring[s_write].used = 1;
  s_write = Next(s_write);
  PortQueueSignal();
  PortQueueUnlock();
  s_postRefusal.store(REFUSAL_NONE);
  return 1;
}

uint16_t PortWaitAndPump(uint32_t timeoutMs) {
  int fd = PortQueueEventFd();
  if (fd < 0) return 0;
  desktop::WaitResult waited = desktop::WaitForQueueOrInput(fd, timeoutMs);
  if (waited != desktop::WaitResult::Ready) return 0;
  if (desktop::PumpMessages(desktop::PumpMode::All) == desktop::PumpResult::Quit) {
    EngineMessage quit;
    PortMsgBuild(&quit, MSG_QUIT, nullptr, 0, 0);
    // The pump has taken the request; a full ring must not lose it, so it waits
    // for the next round.
    if (PortMsgPost(quit, 0) == 0) desktop::RequestQuit();
  }
  return 1;
}

uint16_t PortMsgGet(EngineMessage* out, uint32_t timeoutMs) {
  if (out == nullptr) {
    LOG_ERROR("PORT", "PortMsgGet: out=null");
    return 0;
  }
  if (PortWaitAndPump(timeoutMs) == 0) return 0;
  if (PortQueueLock(PORT_WAIT_FOREVER) == 0) {
    if (!s_getRefused.exchange(true)) LOG_ERROR("PORT", "PortMsgGet: queue lock not taken");
    return 0;
  }
  s_getRefused.store(false);
  while (s_ring[s_read].used == 0 && s_read != s_write) s_read = Next(s_read);
  if (s_ring[s_read].used == 0) {
    PortQueueUnlock();
    return 0;
  }
  *out = s_ring[s_read].msg;
  s_ring[s_read] = QueueSlot{};
  s_read = Next(s_read);
  SkipHolesAtRead(false);
  PortQueueUnsignal();
  PortQueueUnlock();
  return 1;
}

void PortMsgPurgeTimer(GuiObject* target, uint16_t number) {
  if (PortQueueLock(PORT_WAIT_FOREVER) == 0) return;
  bool wasFull = Span() == PORT_QUEUE_SLOTS;
  for (QueueSlot& slot : s_ring) {
    if (slot.used != 0 && slot.msg.code == MSG_TIMER && slot.msg.target == target &&
        (slot.msg.p1 & 0xFFFFu) == number) {
      slot = QueueSlot{};
      PortQueueUnsignal();
    }
  }
  SkipHolesAtRead(wasFull);
  PortQueueUnlock();
}

void PortMsgPurgeTarget(GuiObject* target) {
  if (PortQueueLock(PORT_WAIT_FOREVER) == 0) return;
  int span = Span();
  int16_t keep = s_read;
  int16_t index = s_read;
  for (int i = 0; i < span; ++i, index = Next(index)) {
    QueueSlot& slot = s_ring[index];
    if (slot.used == 0) continue;
    if (slot.msg.target == target) {
      slot = QueueSlot{};
      PortQueueUnsignal();
      continue;
    }
    if (keep != index) {
      s_ring[keep] = slot;
      slot = QueueSlot{};
    }
    keep = Next(keep);
  }
  s_write = keep;
  PortQueueUnlock();
}

namespace {

// Under the queue lock. The oldest queued message with the code, or null. Every used
// slot lies between the read and the write index, so walking all 50 from the read
// index meets them in order, on a full ring too.
const EngineMessage* FindLocked(uint32_t code) {
  int16_t index = s_read;
  for (int i = 0; i < PORT_QUEUE_SLOTS; ++i, index = Next(index)) {
    if (s_ring[index].used != 0 && s_ring[index].msg.code == code) return &s_ring[index].msg;
  }
  return nullptr;
}

}  // namespace

uint16_t PortMsgIsQueued(uint32_t code) {
  if (PortQueueLock(PORT_WAIT_FOREVER) == 0) return 0;
  uint16_t found = FindLocked(code) != nullptr ? 1 : 0;
  PortQueueUnlock();
  return found;
}

uint16_t PortMsgFind(uint32_t code, EngineMessage* out) {
  if (out == nullptr) {
    LOG_ERROR("PORT", "PortMsgFind: out=null code=0x%x", code);
    return 0;
  }
  if (PortQueueLock(PORT_WAIT_FOREVER) == 0) return 0;
  const EngineMessage* found = FindLocked(code);
  if (found != nullptr) *out = *found;
  PortQueueUnlock();
  return found != nullptr ? 1 : 0;
}
