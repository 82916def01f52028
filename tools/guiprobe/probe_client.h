// What guiprobe's own ZCommClient object receives from the host, and the session state
// that decides what it accepts (as guiclient: initial data only while starting, updates
// and operation status once the initial data is complete, a refresh only while running;
// anything else answers -39 with status 0). Every batch goes through the stream checker
// and, with a capture file open, into it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "remote/format/zcomm_capture.h"
#include "remote/format/zcomm_stream_check.h"

// The session states of guiclient's server manager.
enum ProbeStatus : uint8_t {
  PROBE_NONE = 0,
  PROBE_STARTING = 1,
  PROBE_INIT_RECEIVED = 2,
  PROBE_RUNNING = 3,
  PROBE_ENDING = 5,
};

using ProbeClock = std::chrono::steady_clock;

struct ProbeStall {
  uint32_t ms = 0;           // every data call of the phases below answers this late
  bool initial = true;       // SetInitialGuiData
  bool update = true;        // SetUpdateGuiObjectData
  bool runningOnly = false;  // of the updates only those after the probe's own steps
  uint32_t calls = 0;        // at most this many calls are held; 0: every one
};

class ProbeClient {
 public:
  ProbeClient();
  ~ProbeClient();

  // Binds the implementations (the instance is the one the skeletons reach).
  // A stall ends early once *stop is set (a stop request answers what is held).
  void Bind(const std::string& name, const ProbeStall& stall, const std::atomic<bool>* stop);
  void Unbind();
  // False with a log line when the file cannot be made.
  bool OpenCapture(const std::string& path);
  void CloseCapture();

  void SetStatus(ProbeStatus status);
  // The probe's own steps are done: a "running" stall holds the updates from now on.
  void StepsDone();
  ProbeStatus Status();

  // Waits until pred() (called under the lock) holds, the host ends the session, stop is
  // set or the limit passes. True when pred() held.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit, const std::atomic<bool>* stop);
  // Wakes the waits (a stop request from the signal thread).
  void Wake();
  // Calls of the host being answered: each implementation counts itself while it runs,
  // so that the runtime is not stopped under an answer (up to the limit).
  void Enter();
  void Leave();
  void WaitIdle(std::chrono::milliseconds limit);

  // Under the lock (inside WaitFor's predicate, or after Lock()).
  bool InitialEndSeen() const { return initialEnd_; }
  bool CurrentGuiComplete() const { return currentObjects_ && currentImages_; }
  int32_t OperationStatus() const { return operation_; }
  int32_t EndReason() const { return endReason_; }
  uint64_t UpdateBatches() const { return updateBatches_; }
  // The arrival (skeleton entry) of the first update batch after 'after' that carries a
  // button object in a 0x2001 packet; false when none came yet.
  // *bytes (optional): that batch's two blobs.
  bool ButtonUpdateAfter(ProbeClock::time_point after, ProbeClock::time_point* at,
                         size_t* bytes = nullptr) const;
  // How many such batches came at or after 'after'.
  size_t ButtonUpdatesSince(ProbeClock::time_point after) const;
  // The screen id of the last object packet's base, as the packets carry it (0 none);
  // people read it as ZCommScreenText (remote/format/zcomm_screen.h) gives it.
  uint16_t Screen() const { return screen_; }

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

  // Figures, read once the host has stopped sending (or under Lock()).
  struct Figures {
    uint64_t initialBatches = 0;
    uint64_t initialBytes = 0;  // both blobs as sent
    uint64_t updateBatches = 0;
    uint64_t updateBytes = 0;
    uint64_t cycles = 0;      // change makings (0x2001 or 0x100F sendOrder 1)
    uint64_t cycleBytes = 0;  // update bytes of the batches that carried them
    uint64_t refused = 0;     // calls answered -39
  };
  Figures figures();
  // The checker, for the per-kind table and the breaks (after the host stopped sending).
  ZCommStreamChecker& checker() { return checker_; }
  // Finishes the stream: makings left open become breaks (call once, at the end).
  void Finish();

  // The implementations (static entry points bound into the class glue).
  int32_t OnInitial(const uint8_t* header, size_t headerSize, const uint8_t* data, size_t dataSize);
  int32_t OnUpdate(const uint8_t* header, size_t headerSize, const uint8_t* data, size_t dataSize);
  int32_t OnOperationStatus(uint8_t status);
  int32_t OnEnd(int8_t reason);
  int32_t OnRefresh();

 private:
  // Under the lock: checks and saves one batch, notes what it completed.
  void Take(uint8_t carrier, const uint8_t* header, size_t headerSize, const uint8_t* data,
            size_t dataSize, ProbeClock::time_point arrival);
  void Stall(bool initialPhase);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  ProbeStall stall_;
  const std::atomic<bool>* stop_ = nullptr;
  uint32_t held_ = 0;
  uint32_t inFlight_ = 0;
  ProbeStatus status_ = PROBE_NONE;
  bool stepsDone_ = false;
  ZCommStreamChecker checker_;
  ZCaptureWriter capture_;
  uint64_t record_ = 0;
  bool initialEnd_ = false;
  bool currentObjects_ = false;
  bool currentImages_ = false;
  int32_t operation_ = -1;
  int32_t endReason_ = -1;
  uint16_t screen_ = 0;
  uint64_t updateBatches_ = 0;
  struct ButtonUpdate {
    ProbeClock::time_point arrival;
    size_t bytes = 0;
  };
  std::vector<ButtonUpdate> buttonUpdates_;
  Figures figures_;
  bool finished_ = false;
};

template <typename Pred>
bool ProbeClient::WaitFor(Pred pred, std::chrono::milliseconds limit,
                          const std::atomic<bool>* stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = ProbeClock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (endReason_ >= 0 || (stop != nullptr && *stop)) return false;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return pred();
  }
}
