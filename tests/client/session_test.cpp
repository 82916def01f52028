// guiclient's engine sessions one after another in one process, on the headless
// desktop: message 4 ends a session with the next host chosen (a copy of its name), a
// quit ends the program's last one, and a session without a host runs an empty engine.
#include <gtest/gtest.h>

#include <string>

#include "client/client_session.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port.h"
#include "host/shell_panel.h"
#include "host/shell_settings.h"
#include "source/zcomminterface/analysis/zprc_analysis.h"
#include "source/zcomminterface/client/zwrap_interface_client.h"
#include "tests/support/support.h"

namespace {

char g_menuName[16] = "";
uint32_t g_next = 0;  // the message the started hook posts

void PostNext() {
  EngineMessage m;
  const uintptr_t p1 = g_next == MSG_SWITCH_SERVER ? reinterpret_cast<uintptr_t>(g_menuName) : 0;
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_PAINT, nullptr, 0, 0), 0), 1);
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, g_next, nullptr, p1, 0), 0), 1);
}

class ClientSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    dir_.Write("config.ini", "[SCREEN]\nWIDTH=800\nHEIGHT=480\n[COLOR]\nRGBCOLOR=RGB565\n");
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    ShellRegisterPortHooks();
    PortPoolResetForTesting();
    ClientSetSessionStartedHook(&PostNext);
  }
  void TearDown() override {
    ClientSetSessionStartedHook(nullptr);
    ZWrapInterfaceSetServerName(nullptr);
    ShellDestroyPanelWindow();
    PortSetShellHooks(nullptr);
    ZPrcUninstallTables();
    VariableTable_DestroyForTesting();
    PortPoolResetForTesting();
    desktop::SetProgramDir("");
    ShellResetScreenConfig();
    desktop::Shutdown();
  }
  testsupport::TempDir dir_;
};

TEST_F(ClientSessions, MessageFourChoosesTheNextHostAndAQuitEndsThem) {
  // The menu's buffer changes after the choice: the session keeps what it took.
  std::snprintf(g_menuName, sizeof g_menuName, "guihost");
  g_next = MSG_SWITCH_SERVER;
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_NEXT);
  std::snprintf(g_menuName, sizeof g_menuName, "other");
  EXPECT_EQ(ZWrapInterfaceServerName(), "guihost");
  // With a host chosen but no client started the start fails; the engine still runs.
  testsupport::LogCapture log;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_NEXT) << i;
  }
  EXPECT_EQ(log.CountContaining("did not start"), 5u);
  EXPECT_EQ(ZWrapInterfaceServerName(), "other");
  g_next = MSG_QUIT;
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_QUIT);
}

TEST_F(ClientSessions, ADisconnectLeavesTheNextSessionWithoutHost) {
  ZWrapInterfaceSetServerName("guihost");
  g_next = MSG_SWITCH_SERVER;
  g_menuName[0] = '\0';
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_NEXT);
  EXPECT_EQ(ZWrapInterfaceServerName(), "");
  EXPECT_EQ(ClientStartRecord().tickPeriod, 80);
}

}  // namespace
