/*
 * Runs guiclient inside the test process on the headless desktop with a virtual clock. SetUp
 * starts the desktop and clock and resets the pool and screen settings. StartClient then writes a
 * probe site's folders, points the program directory and secrets file at the client folder, starts
 * the server manager, installs the windows and begins the sessions. Settle and Advance drive what
 * is pending, IdOf searches the connection menu, and TearDown stops the client roughly in reverse
 * before restoring the saved program directory.
 */
#include "tests/support/client_fixture.h"

#include <fstream>
#include <sstream>

#include "client/client_input.h"
#include "client/client_script.h"
#include "client/client_session.h"
#include "client/client_windows.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/frame.h"
#include "desktop/paths.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port.h"
#include "host/shell_frame.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"
#include "host/shell_settings.h"
#include "kor/src/security/kor_secrets.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/zwrap_interface_client.h"
#include "remote/format/zcomm_result.h"

namespace testsupport {

namespace {

// Milliseconds since 1601: the 1601-to-1970 gap plus a fixed count past 1970, so every test's
// virtual clock starts at the same instant.
constexpr uint64_t kWallStart = desktop::WALL_MS_1601_TO_1970 + 1767225600000ull;

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened has nothing to copy, so the result is then an empty string.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::pair<uint16_t, std::string>> ClientMenuItems() {
  std::vector<std::pair<uint16_t, std::string>> out;
  const auto& bar = desktop::FrameMenu();
  // The connection menu is the bar's second menu; with fewer than two menus there is nothing to
  // list.
  if (bar.size() <= 1) return out;
  for (const desktop::MenuEntry& e : bar[1].items) {
    out.emplace_back(e.id, e.text);
    // Only one level of popups is flattened: each item is followed directly by its own sub-items.
    for (const desktop::MenuEntry& sub : e.items) out.emplace_back(sub.id, sub.text);
  }
  return out;
}

void ClientFixture::SetUp() {
  programDir_ = desktop::ProgramDir();
  ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
  desktop::ClockUseVirtual(kWallStart);
  PortPoolResetForTesting();
  ShellResetScreenConfig();
}

void ClientFixture::TearDown() {
  ClientSessionsEnd();
  ClientWindowsStop();
  ShellDestroyPanelWindow();
  ShellFreeResourceLibrary();
  // Finalise only a started server manager, since a test can fail before StartClient gets that
  // far.
  if (ZCommSrvMgrGetClientStatus() == ZCOMM_CLIENT_INITIALIZED) {
    EXPECT_EQ(ZWrapInterfaceFinalize(), ZCOMM_OK);
  }
  ZWrapInterfaceSetServerName(nullptr);
  PortSetShellHooks(nullptr);
  ShellSetFrameProcedure(nullptr);
  ShellSetPanelVariant(ShellPanelVariant{});
  ZPrcUninstallTables();
  VariableTable_DestroyForTesting();
  PortPoolResetForTesting();
  ShellResetScreenConfig();
  desktop::Shutdown();
  // StartClient pointed the program directory at the probe folder; this puts back the one SetUp
  // saved.
  desktop::SetProgramDir(programDir_);
  KorSecretsUsePath(nullptr);
}

void ClientFixture::StartClient(ProbeSite& site, bool resources) {
  site.WriteFolders();
  ASSERT_TRUE(site.ok()) << site.Report();
  const std::string dir = site.ProbeDir(kClient) + "/";
  if (resources) {
    std::ofstream(dir + "WPXRC.DLL", std::ios::binary)
        << ReadWholeFile(std::string(GUI_BIN_DIR) + "/client/WPXRC.DLL");
  }
  KorSecretsUsePath((dir + "kor.secrets").c_str());
  desktop::SetProgramDir(dir);
  ASSERT_EQ(ZCommInitializeClient(), ZCOMM_OK) << site.Report();
  ClientWindowsInstall();
  ASSERT_TRUE(ClientSessionsBegin());
  // Settle last, so each test begins from a client with nothing left to do.
  Settle();
}

void ClientFixture::Settle() {
  bool quit = false;
  // On failure the message shows which of the receive thread, host calls, lister and port queue
  // were idle.
  ASSERT_TRUE(ClientSettle(30000, &quit))
      << "recv " << ZCommRecvIdle() << " calls " << ClientSessionHostCalls().Idle() << " lister "
      << ClientWindowsIdle() << " queue " << PortQueuePendingCount();
  ASSERT_FALSE(quit);
}

uint16_t ClientFixture::IdOf(const std::string& name) {
  for (const auto& [id, text] : ClientMenuItems()) {
    // The first item with that text wins; later items with the same text cannot be reached by
    // name.
    if (text == name) return id;
  }
  return 0;
}

void ClientFixture::Advance(uint64_t ms) {
  desktop::ClockAdvance(ms);
  ASSERT_TRUE(ClientSessionsDrain());
}

}  // namespace testsupport
