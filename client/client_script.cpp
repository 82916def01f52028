/*
 * Adds the client's own script commands to the shell's script runner: choosing a host, waiting for
 * a remote-access status, settling, reading statistics and the title, and timing input to a blit.
 * Each wait is a polling loop. It first drains the sessions, where a false drain means quit, then
 * tests its goal, then checks for a queued quit and the time limit, and then sleeps briefly.
 * RunOwn turns each wait's result into the step's detail and failure flag, and commands it does
 * not own go to ShellScriptTarget.
 */
#include "client/client_script.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "client/client_panel.h"
#include "client/client_session.h"
#include "client/client_windows.h"
#include "common/log.h"
#include "desktop/window.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zcomm_client_impl.h"
#include "remote/client/zwrap_interface_client.h"

namespace {

using Clock = std::chrono::steady_clock;
// The sleep between polls, so a wait can overrun its limit by about this much plus one drain.
constexpr auto kPoll = std::chrono::milliseconds(5);

const char* StatusName(uint32_t status) {
  switch (status) {
    case ZCOMM_REMOTE_ACCESS_NONE: return "none";
    case ZCOMM_REMOTE_ACCESS_STARTING: return "starting";
    case ZCOMM_REMOTE_ACCESS_INIT_RECEIVED: return "initial data received";
    case ZCOMM_REMOTE_ACCESS_RUNNING: return "running";
    case ZCOMM_REMOTE_ACCESS_RESTART: return "switching";
    case ZCOMM_REMOTE_ACCESS_ENDING: return "ending";
  }
  return "?";
}

}  // namespace

bool ClientDrainSessions() { return ClientSessionsDrain(); }

// The goal is tested before the quit and time checks, so a status already reached passes even with
// a zero limit. *quit is true only when draining failed; a queued quit or the time limit returns
// false with *quit false.
bool ClientAwaitStatus(uint32_t status, uint32_t limitMs, bool* quit) {
  *quit = false;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (!ClientSessionsDrain()) {
      *quit = true;
      return false;
    }
    if (ZCommSrvMgrGetRemoteAccessStatus() == status) return true;
    if (ShellControlQuitQueued()) return false;
    // A start that failed leaves the session empty: nothing will come.
    if (status == ZCOMM_REMOTE_ACCESS_RUNNING && ClientSessionStartResult() != 0 &&
        ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_NONE) {
      LOG_ERROR("CLIENT", "await running: the session with %s did not start (%d)",
                ZWrapInterfaceServerName().c_str(), ClientSessionStartResult());
      return false;
    }
    if (Clock::now() >= end) {
      LOG_ERROR("CLIENT", "await %s: the remote access is still %s after %u ms", StatusName(status),
                StatusName(ZCommSrvMgrGetRemoteAccessStatus()), limitMs);
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// Uses the same order of checks as ClientAwaitStatus, with ClientSessionsSettled as the goal.
bool ClientSettle(uint32_t limitMs, bool* quit) {
  *quit = false;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (!ClientSessionsDrain()) {
      *quit = true;
      return false;
    }
    if (ClientSessionsSettled()) return true;
    if (ShellControlQuitQueued()) return false;
    if (Clock::now() >= end) {
      LOG_ERROR("CLIENT", "settle: still busy after %u ms", limitMs);
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool ClientAwaitInputToBlit(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t limitMs,
                            double* ms, bool* quit) {
  *quit = false;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (!ClientSessionsDrain()) {
      *quit = true;
      return false;
    }
    if (ClientPanelInputToBlit(x, y, width, height, ms)) return true;
    if (ShellControlQuitQueued()) return false;
    // Does not log at the limit; RunOwn writes the detail for this case.
    if (Clock::now() >= end) return false;
    // Finer than the other waits: the blit is what is timed, not this poll.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool ClientScriptTarget::Drain() { return ClientSessionsDrain(); }

bool ClientScriptTarget::Wait(uint32_t ms) { return ClientSessionsPass(ms); }

// kStatus is indexed directly by the status value, and any value of 6 or more prints a question
// mark.
std::string ClientStatsLine() {
  static const char* const kStatus[] = {"none",    "starting",  "initial",
                                        "running", "switching", "ending"};
  const uint32_t status = ZCommSrvMgrGetRemoteAccessStatus();
  uint64_t sessions = 0, running = 0;
  ClientSessionCounts(&sessions, &running);
  const ZCommClientStats stats = ZCommClientGetStats();
  // text is reused for each kind's suffix, and snprintf cuts a longer line at 255 characters
  // rather than writing past the buffer.
  char text[256];
  std::snprintf(
      text, sizeof text,
      "status=%s sessions=%llu running=%llu packets=%llu bytes=%llu refused=%llu "
      "dropped=%llu gaps=%llu updates=%llu/%llu",
      status < 6 ? kStatus[status] : "?", static_cast<unsigned long long>(sessions),
      static_cast<unsigned long long>(running), static_cast<unsigned long long>(stats.packets),
      static_cast<unsigned long long>(stats.bytes), static_cast<unsigned long long>(stats.refused),
      static_cast<unsigned long long>(stats.dropped),
      static_cast<unsigned long long>(ZCommRecvGapCount()),
      static_cast<unsigned long long>(stats.updateCalls),
      static_cast<unsigned long long>(stats.updateBytes));
  std::string line = text;
  // Appends one part per kind, giving that kind's packets and bytes, in the order the kinds are
  // iterated.
  for (const auto& [kind, k] : stats.kinds) {
    std::snprintf(text, sizeof text, " k%04x=%llu/%llu", kind,
                  static_cast<unsigned long long>(k.packets),
                  static_cast<unsigned long long>(k.bytes));
    line += text;
  }
  return line;
}

// For its own commands, false means the session drain failed and the runner should stop. A step
// that ran but missed its goal returns true with *failed set and a reason in *detail. step.a is
// the time limit in ms for each wait, and step.b is the awaited status.
bool ClientScriptTarget::RunOwn(const ScriptStep& step, bool* failed, std::string* detail) {
  *failed = false;
  const uint32_t limit = static_cast<uint32_t>(step.a);
  bool quit = false;
  bool reached = false;
  switch (step.command) {
    case ScriptCommand::Host:
      // In control mode the line waits for the host as --connect does: a host the name
      // files list that is not up yet is chosen again until it answers the start, within
      // the line's time.
      reached = ClientChooseHostWhenListed(step.name, limit, &ClientDrainSessions, &quit,
                                           !control_,
                                           control_ ? &ZCommSrvMgrLastHostAnswered : nullptr,
                                           detail);
      break;
    case ScriptCommand::Await:
      reached = ClientAwaitStatus(static_cast<uint32_t>(step.b), limit, &quit);
      // The detail names the current and the awaited status and, when the start answered nonzero,
      // adds that answer.
      if (!reached && !quit) {
        *detail = std::string("the remote access is ") +
                  StatusName(ZCommSrvMgrGetRemoteAccessStatus()) + ", not " +
                  StatusName(static_cast<uint32_t>(step.b));
        if (ClientSessionStartResult() != 0) {
          *detail += " (the start answered " + std::to_string(ClientSessionStartResult()) + ")";
        }
      }
      break;
    case ScriptCommand::Settle:
      reached = ClientSettle(limit, &quit);
      if (!reached && !quit) *detail = "still busy after " + std::to_string(limit) + " ms";
      break;
    // Stats and Title never set *failed and return at once, skipping the reached checks below.
    case ScriptCommand::Stats: *detail = ClientStatsLine(); return ClientSessionsDrain();
    case ScriptCommand::Title:
      if (!ClientSessionsDrain()) return false;
      *detail = ClientTitleNow();
      return true;
    case ScriptCommand::AwaitFrame: {
      double ms = 0;
      reached = ClientAwaitInputToBlit(static_cast<int32_t>(step.area[0]),
                                       static_cast<int32_t>(step.area[1]),
                                       static_cast<int32_t>(step.area[2]),
                                       static_cast<int32_t>(step.area[3]), limit, &ms, &quit);
      // The time is written with three decimals, so 12.5 ms becomes 12.500.
      if (reached) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", ms);
        *detail = text;
      } else if (!quit) {
        *detail = "no blit after the last input in " + std::to_string(limit) + " ms";
      }
      break;
    }
    default: return ShellScriptTarget::RunOwn(step, failed, detail);
  }
  // A quit leaves *failed false and returns false, so the runner stops without reporting a
  // failure.
  if (quit) return false;
  // While a quit is queued, any miss is reported as an early end, and this replaces any detail set
  // above.
  if (!reached && ShellControlQuitQueued()) {
    // The quit line waiting behind this one runs next.
    LOG_INFO("CLIENT", "script line %d: ended early for the quit that follows", step.line);
    *detail = "ended early for the quit that follows";
    *failed = true;
  } else if (!reached) {
    // The line's own answer: a wait that ended at once (the start failed) says so.
    if (detail->empty()) *detail = "not reached in " + std::to_string(limit) + " ms";
    LOG_ERROR("CLIENT", "script line %d: %s", step.line, detail->c_str());
    *failed = true;
  }
  return true;
}
