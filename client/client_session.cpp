#include "client/client_session.h"

#include "client/client_application.h"
#include "client/client_config.h"
#include "client/client_input.h"
#include "client/client_pools.h"
#include "client/client_windows.h"
#include "common/log.h"
#include "common/log_gate.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "engine/port/port.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_script.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/client/zwrap_interface_client.h"
#include "remote/format/zcomm_gui_mutex.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"

namespace {

// What the host sent (null for a table that did not arrive: the engine's own stays).
ClientPatterns ReceivedPatterns() { return {ZPrcFillPatterns(), ZPrcLinePatterns()}; }

constexpr uint16_t kClientTickMs = 80;
void (*g_started)() = nullptr;

// The running session.
struct Session {
  bool running = false;
  bool queue = false;
  bool plainLayer = false;  // the session made layer 1 itself (no host's layers)
  ClientApplication* app = nullptr;
  SystemConfigRecord record;
};
Session g_session;
ClientHostCalls g_calls;
bool g_failed = false;
int32_t g_startResult = 0;       // the running session's start with its host (0: none chosen)
uint64_t g_hostSessions = 0;     // sessions started with a host chosen
uint64_t g_runningSessions = 0;  // of those, the ones whose remote access came to run
// Nothing answered at the chosen host's address for its screen settings: the session's
// start does not try it (a host coming up in between would be mirrored at the wrong size).
bool g_hostSilent = false;
// A client waiting for a host that does not answer starts a session with it about once a
// second: the same outcome is said once, until it changes.
LogStateGate g_settingsFailures;
LogStateGate g_startFailures;
// The limit of the waits for a host (main thread only: the waits run there).
bool g_hostWaitLimited = false;
std::chrono::steady_clock::time_point g_hostWaitEnd;
bool g_hostWaitCut = false;

// The GUI resource mutex for a scope, when there is one: the receive thread applies the
// host's records, the application's run flags among them, under it.
class GuiHold {
 public:
  GuiHold() : gui_(ZCommSrvMgrGuiResourceMutex()) {
    if (gui_ != nullptr && !KorMutexLock(gui_)) gui_ = nullptr;
  }
  ~GuiHold() {
    if (gui_ != nullptr) KorMutexUnlock(gui_);
  }
  GuiHold(const GuiHold&) = delete;
  GuiHold& operator=(const GuiHold&) = delete;

 private:
  KorMutex* gui_;
};

// Dispatches one message under the GUI resource mutex, when the engine has pages.
void Dispatch(GuiSystem& app, const EngineMessage& m) {
  GuiHold hold;
  if (ZPrcGetRootPageCount() > 0) app.DispatchMessage(&m);
}

bool QuitRequested(GuiSystem& app) {
  GuiHold hold;
  return (app.IsQuitRequested() & 0xFFFFu) != 0;
}

void RequestQuit(GuiSystem& app) {
  GuiHold hold;
  app.SetQuitRequest(1);
}

}  // namespace

SystemConfigRecord ClientStartRecord() {
  SystemConfigRecord r = ShellStartRecord();
  r.tickPeriod = kClientTickMs;
  return r;
}

void ClientSetSessionStartedHook(void (*hook)()) { g_started = hook; }

ClientHostCalls& ClientSessionHostCalls() { return g_calls; }

bool ClientSessionRunning() { return g_session.running; }

int32_t ClientSessionStartResult() { return g_startResult; }

const char* ClientWaitAbort() {
  static constexpr char kQuits[] = "the program quits";
  // The window's messages run while a start waits for its host: the window repaints, and
  // Escape, the close box, a signal or --run-for end the wait. A quit taken by the pump is
  // put back for the session loop. A quit line waiting in control mode's input ends it
  // too; that line then runs as usual.
  if (desktop::PumpMessages(desktop::PumpMode::All) == desktop::PumpResult::Quit) {
    desktop::RequestQuit();
    return kQuits;
  }
  if (desktop::IsQuitPending() || ShellControlQuitQueued()) return kQuits;
  if (g_hostWaitLimited && std::chrono::steady_clock::now() >= g_hostWaitEnd) {
    g_hostWaitCut = true;
    return "the time given for the host is up";
  }
  return nullptr;
}

void ClientLimitHostWaits(std::chrono::steady_clock::time_point end) {
  g_hostWaitLimited = true;
  g_hostWaitEnd = end;
  g_hostWaitCut = false;
}

void ClientClearHostWaitLimit() {
  g_hostWaitLimited = false;
  g_hostWaitCut = false;
}

bool ClientHostWaitCut() { return g_hostWaitCut; }

void ClientSessionCounts(uint64_t* withHost, uint64_t* running) {
  *withHost = g_hostSessions;
  *running = g_runningSessions;
}

int ClientSessionStart() {
  if (g_session.running) return CLIENT_SESSION_RUNNING;
  // The pools are formatted by the first session only; later sessions allocate from the
  // same pools, into which the previous tear-down returned its objects. What lies free at
  // their ends goes back to the system, so memory follows what this session uses.
  if (PortPoolCheck(1, 0, nullptr)) {
    PortPoolTrim();
  } else if (ClientConfigurePools() == 0) {
    LOG_ERROR("CLIENT", "ClientSessionStart: the engine's memory pools were refused");
    return CLIENT_SESSION_FAILED;
  }
  Session& s = g_session;
  s = Session{};
  // The host's screen record overwrites this while the initial data arrives.
  s.record = ClientStartRecord();
  ZPrcSetScreenRecord(&s.record);
  ZPrcSetGuiResourceMutex(ZCommSrvMgrGuiResourceMutex());
  ZPrcInstallTables();
  if (PortStartup(nullptr) == 0) {
    LOG_ERROR("CLIENT", "ClientSessionStart: the display or fonts did not start");
  }
  ClientBindHostServices();
  ShellSetEngineTimersEnabled(0);
  s.queue = PortMsgQueueInit() != 0;
  s.app = ApplicationConstruct<ClientApplication>();

  ClientSetCompleteCreateInstance(&ZCommSrvMgrCompleteCreateInstance);
  // The engine draws with the host's patterns: a project's own differ from the engine's.
  ClientSetPatternSource(&ReceivedPatterns);
  g_startResult = 0;
  const bool silent = g_hostSilent;
  g_hostSilent = false;
  if (!ZWrapInterfaceServerName().empty()) {
    ++g_hostSessions;
    g_startResult = silent ? ZCOMM_ERR_REMOTE_CALL : ZWrapInterfaceStartRemoteAccess();
    if (g_startResult == 0) {
      g_startFailures.Clear();
    } else if (g_startFailures.Admit(ZWrapInterfaceServerName() + " " +
                                     std::to_string(g_startResult))) {
      LOG_WARNING("CLIENT", "the session with %s did not start (%d): the engine runs empty",
                  ZWrapInterfaceServerName().c_str(), g_startResult);
    }
  }
  if (ZPrcProjectTables().LayerCount() == 0) {
    // Without the host's layers the screen opens empty, quietly.
    ZPrcSetPlainLayer();
    s.plainLayer = true;
  }
  s.app->SetAttributes(&s.record);
  s.running = true;
  if (!s.queue || s.app->Attach(nullptr) != 1) {
    LOG_ERROR("CLIENT",
              "ClientSessionStart: the engine did not start; the next session runs without "
              "a host");
    ZWrapInterfaceSetServerName(nullptr);
    ClientSessionEnd();
    return CLIENT_SESSION_NEXT;
  }
  if (ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_RUNNING) ++g_runningSessions;
  {
    GuiHold hold;
    s.app->SetVisible(1);
  }
  g_calls.SetLastStatus(0);
  if (!g_calls.Start()) LOG_ERROR("CLIENT", "the host-call thread did not start");
  ClientWindowsBeginSession(&g_calls);
  if (g_started != nullptr) g_started();
  return CLIENT_SESSION_RUNNING;
}

ClientPass ClientSessionPass(uint32_t timeoutMs) {
  Session& s = g_session;
  if (!s.running || QuitRequested(*s.app)) return ClientPass::Quit;
  EngineMessage m;
  if (PortMsgGet(&m, timeoutMs) == 0) return ClientPass::Idle;
  if (m.code == MSG_QUIT) {
    RequestQuit(*s.app);
    return ClientPass::Quit;
  }
  if (m.code == MSG_SWITCH_SERVER) {
    ZWrapInterfaceSetServerName(reinterpret_cast<const char*>(m.p1));
    return ClientPass::Switch;
  }
  Dispatch(*s.app, m);
  return ClientPass::Dispatched;
}

void ClientSessionEnd() {
  Session& s = g_session;
  if (!s.running) return;
  ClientWindowsEndSession();
  // Queued input is dropped; a call in flight ends within the middleware's time-outs.
  g_calls.Stop();
  // The host is told and the receive thread stopped before the engine and the data go: a
  // quit while running ends as a disconnect does.
  const uint32_t status = ZCommSrvMgrGetRemoteAccessStatus();
  const bool access = status != ZCOMM_REMOTE_ACCESS_NONE;
  if (status == ZCOMM_REMOTE_ACCESS_RUNNING) {
    ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_RESTART);
  }
  if (access) (void)ZCommSrvMgrEndClientRemoteAccess();
  s.app->Destroy();
  ApplicationDestroy();
  if (s.queue) PortMsgQueueTerm();
  PortShutdown();
  if (access) (void)ZCommSrvMgrCleanupClientRemoteAccess();
  if (s.plainLayer) ZPrcReleaseLayerData();
  ZPrcSetScreenRecord(nullptr);
  s = Session{};
}

int ClientRunEngineSession() {
  const int started = ClientSessionStart();
  if (started != CLIENT_SESSION_RUNNING) return started;
  int result = CLIENT_SESSION_NEXT;
  for (;;) {
    const ClientPass pass = ClientSessionPass(PORT_WAIT_FOREVER);
    if (pass == ClientPass::Quit) {
      result = CLIENT_SESSION_QUIT;
      break;
    }
    if (pass == ClientPass::Switch) break;
  }
  ClientSessionEnd();
  return result;
}

// ---- the program's sessions ----------------------------------------------------------

void ClientWriteSessionSettings() {
  const std::string ini = desktop::ConfigIniPath();
  const std::string& host = ZWrapInterfaceServerName();
  if (host.empty()) {
    ClientWriteDefaultConfig(ini);
    return;
  }
  ZCommGenConfData conf;
  const int32_t r = ZCommSrvMgrGetGenConfData(host.c_str(), &conf);
  g_hostSilent = r != ZCOMM_OK && !ZCommSrvMgrLastHostAnswered();
  if (r == ZCOMM_OK) {
    g_settingsFailures.Clear();
    (void)ClientAcceptGenConf(conf, host.c_str());
  } else if (g_settingsFailures.Admit(host + " " + std::to_string(r))) {
    LOG_WARNING("CLIENT", "%s's screen settings not read (%d); the previous ones apply",
                host.c_str(), r);
  }
  ClientWriteServerConfig(ini);
}

bool ClientSessionsBegin() {
  g_failed = false;
  for (;;) {
    ClientWriteSessionSettings();
    const int r = ClientSessionStart();
    if (r == CLIENT_SESSION_RUNNING) return true;
    if (r == CLIENT_SESSION_FAILED) {
      g_failed = true;
      return false;
    }
  }
}

bool ClientSessionsDrain() {
  // An idle pass can still have pumped window messages that made nothing; only two in a
  // row say that nothing is left.
  int idle = 0;
  while (idle < 2) {
    switch (ClientSessionPass(0)) {
      case ClientPass::Quit: return false;
      case ClientPass::Idle: ++idle; break;
      case ClientPass::Dispatched: idle = 0; break;
      case ClientPass::Switch:
        ClientSessionEnd();
        if (!ClientSessionsBegin()) return false;
        idle = 0;
        break;
    }
  }
  return true;
}

bool ClientSessionsPass(uint32_t timeoutMs) {
  switch (ClientSessionPass(timeoutMs)) {
    case ClientPass::Quit: return false;
    case ClientPass::Switch: ClientSessionEnd(); return ClientSessionsBegin();
    case ClientPass::Idle:
    case ClientPass::Dispatched: break;
  }
  return true;
}

void ClientSessionsRun() {
  for (;;) {
    switch (ClientSessionPass(PORT_WAIT_FOREVER)) {
      case ClientPass::Quit: return;
      case ClientPass::Switch:
        ClientSessionEnd();
        if (!ClientSessionsBegin()) return;
        break;
      case ClientPass::Idle:
      case ClientPass::Dispatched: break;
    }
  }
}

void ClientSessionsEnd() { ClientSessionEnd(); }

bool ClientSessionsFailed() { return g_failed; }

bool ClientSessionsSettled() {
  return g_session.running && ZCommRecvIdle() && g_calls.Idle() && ClientWindowsIdle() &&
         PortQueuePendingCount() == 0;
}
