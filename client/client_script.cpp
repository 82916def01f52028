#include "client/client_script.h"

#include <chrono>
#include <thread>

#include "client/client_session.h"
#include "client/client_windows.h"
#include "common/log.h"
#include "source/zcomminterface/client/servermgr/zcomm_srvmgr.h"
#include "source/zcomminterface/client/zwrap_interface_client.h"

namespace {

using Clock = std::chrono::steady_clock;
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

bool ClientAwaitStatus(uint32_t status, uint32_t limitMs, bool* quit) {
  *quit = false;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (!ClientSessionsDrain()) {
      *quit = true;
      return false;
    }
    if (ZCommSrvMgrGetRemoteAccessStatus() == status) return true;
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

bool ClientSettle(uint32_t limitMs, bool* quit) {
  *quit = false;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (!ClientSessionsDrain()) {
      *quit = true;
      return false;
    }
    if (ClientSessionsSettled()) return true;
    if (Clock::now() >= end) {
      LOG_ERROR("CLIENT", "settle: still busy after %u ms", limitMs);
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool ClientScriptTarget::Drain() { return ClientSessionsDrain(); }

bool ClientScriptTarget::RunOwn(const ScriptStep& step, bool* failed) {
  *failed = false;
  const uint32_t limit = static_cast<uint32_t>(step.a);
  bool quit = false;
  bool reached = false;
  switch (step.command) {
    case ScriptCommand::Host:
      reached = ClientChooseHostWhenListed(step.name, limit, &ClientDrainSessions, &quit);
      break;
    case ScriptCommand::Await:
      reached = ClientAwaitStatus(static_cast<uint32_t>(step.b), limit, &quit);
      break;
    case ScriptCommand::Settle: reached = ClientSettle(limit, &quit); break;
    default: return ShellScriptTarget::RunOwn(step, failed);
  }
  if (quit) return false;
  if (!reached) {
    LOG_ERROR("CLIENT", "script line %d: not reached in %u ms", step.line, limit);
    *failed = true;
  }
  return true;
}
