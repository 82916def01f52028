#include "client/client_session.h"

#include "client/client_application.h"
#include "common/log.h"
#include "engine/port/port.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_pools.h"
#include "kor/src/platform/kor_platform.h"
#include "source/zcomminterface/analysis/zprc_analysis.h"
#include "source/zcomminterface/analysis/zprc_page_tree.h"
#include "source/zcomminterface/client/servermgr/zcomm_srvmgr.h"
#include "source/zcomminterface/client/zwrap_interface_client.h"

namespace {

constexpr uint16_t kClientTickMs = 80;
void (*g_started)() = nullptr;

// Dispatches one message under the GUI resource mutex, when the engine has pages.
void Dispatch(GuiSystem& app, const EngineMessage& m) {
  KorMutex* gui = ZCommSrvMgrGuiResourceMutex();
  const bool locked = gui != nullptr && KorMutexLock(gui);
  if (ZPrcGetRootPageCount() > 0) app.DispatchMessage(&m);
  if (locked) KorMutexUnlock(gui);
}

}  // namespace

SystemConfigRecord ClientStartRecord() {
  SystemConfigRecord r = ShellStartRecord();
  r.tickPeriod = kClientTickMs;
  return r;
}

void ClientSetSessionStartedHook(void (*hook)()) { g_started = hook; }

int ClientRunEngineSession() {
  // The pools are formatted by the first session only; later sessions allocate from the
  // same pools, into which the previous tear-down returned its objects.
  if (!PortPoolCheck(1, 0, nullptr) && ShellConfigurePools() == 0) {
    LOG_ERROR("CLIENT", "ClientRunEngineSession: the engine's memory pools were refused");
    return CLIENT_SESSION_FAILED;
  }
  // The host's screen record overwrites this while the initial data arrives.
  SystemConfigRecord record = ClientStartRecord();
  ZPrcSetScreenRecord(&record);
  ZPrcSetGuiResourceMutex(ZCommSrvMgrGuiResourceMutex());
  ZPrcInstallTables();
  if (PortStartup(nullptr) == 0) {
    LOG_ERROR("CLIENT", "ClientRunEngineSession: the display or fonts did not start");
  }
  ClientBindHostServices();
  // The host's states carry blinking and scrolling: local timers would animate between
  // its updates.
  ShellSetEngineTimersEnabled(0);
  const bool queue = PortMsgQueueInit() != 0;
  ClientApplication* app = ApplicationConstruct<ClientApplication>();

  (void)ZWrapInterfaceStartRemoteAccess();  // without data the engine starts empty
  int result = CLIENT_SESSION_NEXT;
  app->SetAttributes(&record);
  if (!queue || app->Attach(nullptr) != 1) {
    LOG_ERROR("CLIENT",
              "ClientRunEngineSession: the engine did not start; the next session "
              "runs without a host");
    ZWrapInterfaceSetServerName(nullptr);
  } else {
    {
      KorMutex* gui = ZCommSrvMgrGuiResourceMutex();
      const bool locked = gui != nullptr && KorMutexLock(gui);
      app->SetVisible(1);
      if (locked) KorMutexUnlock(gui);
    }
    if (g_started != nullptr) g_started();
    for (;;) {
      EngineMessage m;
      if (PortMsgGet(&m, PORT_WAIT_FOREVER) == 0) continue;
      if (m.code == MSG_QUIT) {
        app->SetQuitRequest(1);
        result = CLIENT_SESSION_QUIT;
        break;
      }
      if (m.code == MSG_SWITCH_SERVER) {
        ZWrapInterfaceSetServerName(reinterpret_cast<const char*>(m.p1));
        result = CLIENT_SESSION_NEXT;
        break;
      }
      Dispatch(*app, m);
    }
  }

  app->Destroy();
  ApplicationDestroy();
  if (queue) PortMsgQueueTerm();
  PortShutdown();
  ZPrcSetScreenRecord(nullptr);
  return result;
}
