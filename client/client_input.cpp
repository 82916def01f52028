/*
 * Moves host calls off the caller's thread. The Queue methods append items to a deque under one
 * mutex and signal a condition variable. The worker started by Start takes the items one at a
 * time, in order, and makes each call with the lock released. inFlight_ covers the time from
 * dequeue to completion, so Idle and WaitIdle can tell an empty queue from finished work. Stop
 * sets stopping_, discards the queue and joins the worker, and queueing is refused until Start
 * runs again.
 */
#include "client/client_input.h"

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "desktop/clock.h"
#include "remote/client/zwrap_interface_client.h"

// Example: a move at 100 ms passes, one at 120 ms fails because 20 < 31, and one at 131 ms passes.
// A refused move does not update lastMs_, so the interval counts from the last move allowed.
bool ClientEventThrottle::Allow() {
  const uint64_t now = desktop::ClockMonotonicMs();
  if (sent_ && now - lastMs_ < kIntervalMs) return false;
  sent_ = true;
  lastMs_ = now;
  return true;
}

ClientHostCallFns ClientRealHostCallFns() {
  ClientHostCallFns fns;
  fns.sendEvent = ZWrapInterfaceSendGuiEventMessage;
  fns.getStatus = ZWrapInterfaceGetOperationStatus;
  fns.requestStatus = ZWrapInterfaceRequestOperationStatus;
  return fns;
}

ClientHostCalls::ClientHostCalls(ClientHostCallFns fns) : fns_(fns) {}

ClientHostCalls::~ClientHostCalls() { Stop(); }

// Counters and drop state are cleared only here, so FailedEvents counts from the latest start. A
// second Start while running returns true without creating a new thread.
bool ClientHostCalls::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return true;
  stopping_ = false;
  dropping_ = false;
  dropped_ = 0;
  failedEvents_ = 0;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The lock is released before the join because the worker needs it to wake and leave. running_
// stays true until the join has finished, so Start cannot create a second thread over the joinable
// one in the meantime.
void ClientHostCalls::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    // Queued items are discarded, not made; only the call already in flight finishes.
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
}

bool ClientHostCalls::QueueEvent(uint32_t message, uintptr_t p1, uintptr_t p2) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_) return false;
    // Only moves are dropped, and other events are still queued past the limit. Example: with 256
    // items waiting, a move is refused and counted, but a press still enters.
    if (message == CLIENT_EVENT_POINTER_MOVE && queue_.size() >= kMoveLimit) {
      if (!dropping_) {
        LOG_WARNING("CLIENT", "the host is slow: pointer moves are dropped while %zu events wait",
                    queue_.size());
      }
      dropping_ = true;
      ++dropped_;
      return false;
    }
    // Dropping ends with the first event accepted while fewer than kMoveLimit items wait, and that
    // event logs the dropped count once.
    if (dropping_ && queue_.size() < kMoveLimit) {
      LOG_INFO("CLIENT", "the host caught up: %u pointer moves were dropped", dropped_);
      dropping_ = false;
      dropped_ = 0;
    }
    Item item;
    item.kind = Item::Kind::Event;
    item.message = message;
    item.p1 = p1;
    item.p2 = p2;
    queue_.push_back(item);
  }
  changed_.notify_all();
  return true;
}

void ClientHostCalls::QueueStatusRequest(uint8_t status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_) return;
    Item item;
    item.kind = Item::Kind::Request;
    item.status = status;
    queue_.push_back(item);
  }
  changed_.notify_all();
}

void ClientHostCalls::QueuePoll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_) return;
    // At most one poll waits in the queue. A poll the worker has already taken does not count, so
    // a second poll may be queued while the first is in flight.
    const bool waiting = std::any_of(queue_.begin(), queue_.end(),
                                     [](const Item& i) { return i.kind == Item::Kind::Poll; });
    if (waiting) return;
    Item item;
    item.kind = Item::Kind::Poll;
    queue_.push_back(item);
  }
  changed_.notify_all();
}

uint8_t ClientHostCalls::LastStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastStatus_;
}

void ClientHostCalls::SetLastStatus(uint8_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any value other than 1 is stored as 0.
  lastStatus_ = status == 1 ? 1 : 0;
}

size_t ClientHostCalls::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

bool ClientHostCalls::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty() && !inFlight_;
}

bool ClientHostCalls::WaitIdle(uint32_t limitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for with a predicate returns the predicate's final value, so true means idle was reached,
  // even when that happens exactly at the limit.
  return changed_.wait_for(lock, std::chrono::milliseconds(limitMs),
                           [this] { return queue_.empty() && !inFlight_; });
}

bool ClientHostCalls::WaitQueueEmpty(uint32_t limitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(limitMs),
                           [this] { return queue_.empty(); });
}

uint32_t ClientHostCalls::FailedEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failedEvents_;
}

// The lock is held except while a call is made, so queueing threads block only for deque
// operations. stopping_ is checked before the queue, so items left at stop are never made. The
// first notify wakes WaitQueueEmpty after the pop, and the second wakes WaitIdle after the call.
void ClientHostCalls::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    const Item item = queue_.front();
    queue_.pop_front();
    inFlight_ = true;
    changed_.notify_all();
    lock.unlock();
    Make(item);
    lock.lock();
    inFlight_ = false;
    changed_.notify_all();
  }
}

// Runs on the worker without the lock, and each branch takes the lock only for the shared field it
// changes. A missing function counts as a failure for events and as status 0 for polls.
void ClientHostCalls::Make(const Item& item) {
  switch (item.kind) {
    case Item::Kind::Event: {
      const int32_t r =
          fns_.sendEvent != nullptr ? fns_.sendEvent(item.message, item.p1, item.p2) : -1;
      if (r < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++failedEvents_;
      }
      break;
    }
    case Item::Kind::Request: {
      uint8_t granted = 0;
      // The granted answer is not kept; lastStatus_ changes only through a poll or SetLastStatus.
      if (fns_.requestStatus != nullptr) (void)fns_.requestStatus(item.status, &granted);
      break;
    }
    case Item::Kind::Poll: {
      uint8_t status = 0;
      // A status that cannot be read counts as 0 (Reference).
      if (fns_.getStatus == nullptr || fns_.getStatus(&status) != 0) status = 0;
      SetLastStatus(status);
      break;
    }
  }
}

// Any status other than 1 is shown as Reference.
std::string ClientTitle(const std::string& server, uint8_t status) {
  return "MIRVELT QOR Client connected:[" + server + "] status:[" +
         (status == 1 ? "Operation" : "Reference") + "]";
}
