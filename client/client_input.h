// How guiclient's windows reach the host without waiting for it: the pointer-move
// throttle, the one host-call thread of a session (input events, operation-status
// requests and the title's poll, in order), and the title it shows.
//
// The window procedures run on the main thread, also inside a paint with the GUI
// resource mutex held; a host that stalls would freeze them for the middleware's
// time-outs. So they only queue: the host-call thread makes the calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Engine messages the panel sends as operation events.
constexpr uint32_t CLIENT_EVENT_POINTER_MOVE = 0x0100;

// At most one pointer move per 31 ms reaches the host; presses, releases and keys are
// never throttled. Runs on the desktop's monotonic clock (virtual in tests).
class ClientEventThrottle {
 public:
  static constexpr uint64_t kIntervalMs = 31;
  // True when a move may be sent now (and then counts as the last one sent).
  bool Allow();
  void Reset() { sent_ = false; }

 private:
  bool sent_ = false;  // "never" is a flag: the monotonic clock may read 0
  uint64_t lastMs_ = 0;
};

// What the thread calls; the real ones are the client's wrappers.
struct ClientHostCallFns {
  int32_t (*sendEvent)(uint32_t message, uintptr_t p1, uintptr_t p2) = nullptr;
  int32_t (*getStatus)(uint8_t* status) = nullptr;
  int32_t (*requestStatus)(uint8_t status, uint8_t* granted) = nullptr;
};
ClientHostCallFns ClientRealHostCallFns();

class ClientHostCalls {
 public:
  // From this many queued items on, new pointer moves are dropped.
  static constexpr size_t kMoveLimit = 256;

  explicit ClientHostCalls(ClientHostCallFns fns = ClientRealHostCallFns());
  ~ClientHostCalls();
  ClientHostCalls(const ClientHostCalls&) = delete;
  ClientHostCalls& operator=(const ClientHostCalls&) = delete;

  // Starts the thread (once per session). False when it cannot run.
  bool Start();
  // Drops what is queued and waits for the call in flight (it ends within the
  // middleware's time-outs), then ends the thread. Later queueing is ignored.
  void Stop();

  // Queue an operation event; a move is dropped (false) while kMoveLimit items wait,
  // logged once each time dropping starts and once when it ends.
  bool QueueEvent(uint32_t message, uintptr_t p1, uintptr_t p2);
  // Queue a request for operation status 0 or 1 (the menu's 40038, 40039).
  void QueueStatusRequest(uint8_t status);
  // Queue a poll of the operation status (the title's timer); skipped while one waits.
  void QueuePoll();

  // The last status the host reported (poll or request); 0 until one was read or when
  // one could not be read.
  uint8_t LastStatus() const;
  // The host reported a status on its own (its SetOperationStatus call).
  void SetLastStatus(uint8_t status);

  // Items waiting (not the one in flight) and whether a call is in flight (tests).
  size_t Queued() const;
  bool Idle() const;
  // Waits until nothing is queued or in flight (the script's settle); false at the limit.
  bool WaitIdle(uint32_t limitMs);
  // Waits until the queue is empty, a call may still be in flight; false at the limit.
  bool WaitQueueEmpty(uint32_t limitMs);
  // Results of the event calls that failed since the start (the session ends on one).
  uint32_t FailedEvents() const;

 private:
  struct Item {
    enum class Kind { Event, Request, Poll } kind = Kind::Event;
    uint32_t message = 0;
    uintptr_t p1 = 0;
    uintptr_t p2 = 0;
    uint8_t status = 0;
  };
  void Run();
  void Make(const Item& item);

  ClientHostCallFns fns_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
  bool inFlight_ = false;
  bool dropping_ = false;
  uint32_t dropped_ = 0;
  uint32_t failedEvents_ = 0;
  uint8_t lastStatus_ = 0;
};

// The frame's title: "MIRVELT QOR Client connected:[NAME] status:[Operation|Reference]".
std::string ClientTitle(const std::string& server, uint8_t status);
