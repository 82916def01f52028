// guiclient's windows and sessions in this process on the headless desktop, against
// fake hosts (and guihost) on loopback: the connection menu, choosing a host, the title,
// the client commands, input without a session, and many sessions one after another.
#include "client/client_windows.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/client_input.h"
#include "client/client_script.h"
#include "client/client_session.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/frame.h"
#include "desktop/paths.h"
#include "desktop/window.h"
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
#include "tests/support/client_fixture.h"
#include "tests/support/probe_site.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ClientMenuItems;
using testsupport::ProbeSite;
using testsupport::ThreadCount;

using ClientWindows = testsupport::ClientFixture;
using testsupport::ReadWholeFile;

TEST_F(ClientWindows, ChoosingAHostWritesItsSettingsAndTheTitleNamesOnlyARunningSession) {
  auto site = Site({"fakehost"});
  // It refuses the session: the client runs empty with its settings.
  ASSERT_NE(
      site->StartFakeHost(
          1, "GetGenConfData record 640 400 0 0 RGB565\nNoticeStartRemoteAccess srvError -17\n"),
      nullptr)
      << site->Report();
  StartClient(*site);

  // The popup took the placeholder's place at index 1, the hosts of the name files in it.
  ASSERT_GE(desktop::FrameMenu().size(), 2u);
  EXPECT_EQ(desktop::FrameMenu()[1].text, "\xE6\x8E\xA5\xE7\xB6\x9A(&C)");
  EXPECT_EQ(desktop::FrameItemState(CLIENT_CMD_PLACEHOLDER), -1);
  const uint16_t fake = IdOf("fakehost");
  ASSERT_GE(fake, 50000) << site->Report();
  EXPECT_NE(IdOf("guihost"), 0);
  // The first session runs without host, on the defaults.
  const std::string first = ReadWholeFile(desktop::ConfigIniPath());
  for (const char* line : {"WIDTH=800", "HEIGHT=480", "RGBCOLOR=RGB565", "BIGENDIAN=0"}) {
    EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
  }

  Advance(1000);
  EXPECT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[] status:[Reference]");

  ASSERT_TRUE(desktop::FrameInjectCommand(fake));
  Settle();
  EXPECT_EQ(ZWrapInterfaceServerName(), "fakehost");
  const std::string ini = ReadWholeFile(desktop::ConfigIniPath());
  EXPECT_NE(ini.find("WIDTH=640"), std::string::npos) << ini;
  EXPECT_NE(ini.find("HEIGHT=400"), std::string::npos) << ini;
  int32_t w = 0;
  int32_t h = 0;
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  // Chosen but refused: no session runs, so the title names no host.
  Advance(1000);
  EXPECT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[] status:[Reference]");

  // Disconnect: still no name.
  ASSERT_TRUE(desktop::FrameInjectCommand(CLIENT_CMD_DISCONNECT));
  Settle();
  Advance(1000);
  EXPECT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[] status:[Reference]");
}

TEST_F(ClientWindows, TwoChoicesBeforeTheSwitchGiveTheSessionTheLaterName) {
  auto site = Site({"first", "second"});
  StartClient(*site);
  const uint16_t first = IdOf("first");
  const uint16_t second = IdOf("second");
  ASSERT_NE(first, 0) << site->Report();
  ASSERT_NE(second, 0);
  EXPECT_TRUE(ShellOnServerMenuItem(first));
  // The switch is under way: a second one is refused, but the buffer holds the new name.
  EXPECT_FALSE(ShellOnServerMenuItem(second));
  EXPECT_STREQ(ClientChosenServerName(), "second");
  Settle();
  EXPECT_EQ(ZWrapInterfaceServerName(), "second");
}

TEST_F(ClientWindows, RefreshAtMostEveryThreeSecondsAndNeverWithoutBroadcast) {
  {
    auto site = Site({});
    site->SetConf(kClient, "EnableBroadcast", "1");
    StartClient(*site);
    EXPECT_EQ(ClientRefreshServerList(), ClientRefresh::Sent);
    Advance(2000);
    EXPECT_EQ(ClientRefreshServerList(), ClientRefresh::TooSoon);
    Advance(1000);
    EXPECT_EQ(ClientRefreshServerList(), ClientRefresh::Sent);
    TearDown();
    SetUp();
  }
  // Broadcast off: the command keeps the hosts of the name files and says why.
  auto site = Site({"fakehost"});
  site->SetConf(kClient, "EnableBroadcast", "0");
  StartClient(*site);
  const auto before = ClientMenuItems();
  ASSERT_NE(IdOf("fakehost"), 0);
  testsupport::LogCapture log;
  ASSERT_TRUE(desktop::FrameInjectCommand(CLIENT_CMD_REFRESH));
  Settle();
  EXPECT_EQ(log.CountContaining("\"EnableBroadcast\" is 0"), 1u);
  ASSERT_TRUE(desktop::FrameInjectMenuOpen(1));
  Settle();
  EXPECT_EQ(ClientMenuItems(), before);
}

TEST_F(ClientWindows, InputWithoutASessionIsRefusedAndDropped) {
  auto site = Site({});
  StartClient(*site);
  for (desktop::InputKind kind : {desktop::InputKind::PointerDown, desktop::InputKind::PointerUp,
                                  desktop::InputKind::KeyDown}) {
    desktop::InputEvent e;
    e.kind = kind;
    e.x = 10;
    e.y = 20;
    e.key = 0x41;
    desktop::PanelInjectInput(e);
  }
  Settle();
  EXPECT_EQ(ClientSessionHostCalls().FailedEvents(), 3u);
  EXPECT_EQ(ClientSessionHostCalls().Queued(), 0u);
}

TEST_F(ClientWindows, WithoutTheResourceFileThereIsNoMenuAndThePanelShowsTheTitle) {
  auto site = Site({"fakehost"});
  StartClient(*site, /*resources=*/false);
  EXPECT_FALSE(desktop::FrameExists());
  EXPECT_TRUE(desktop::PanelExists());
  Advance(1000);
  EXPECT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[] status:[Reference]");
  EXPECT_FALSE(desktop::FrameInjectCommand(50000));
}

// guihost chosen: the session runs, the host grants the first client the operation right,
// and the title says so; a disconnect leaves an empty session and guihost forgets the client.
TEST_F(ClientWindows, GuihostChosenRunsAndTheTitleSaysOperation) {
  auto site = Site({});
  ASSERT_TRUE(site->StartHost()) << site->Report();
  StartClient(*site);
  ASSERT_TRUE(ShellOnServerMenuItem(IdOf("guihost"))) << site->Report();
  bool quit = false;
  ASSERT_TRUE(ClientAwaitStatus(ZCOMM_REMOTE_ACCESS_RUNNING, 30000, &quit)) << site->Report();
  Settle();
  Advance(1000);  // the title's poll goes out
  ASSERT_TRUE(ClientSessionHostCalls().WaitIdle(30000));
  Advance(1000);
  EXPECT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[guihost] status:[Operation]");
  // The mirror shows something of the host's first screen: not all black.
  int32_t w = 0;
  int32_t h = 0;
  const std::vector<uint8_t> pixels = desktop::PanelPixels(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 480);
  EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0),
            static_cast<std::ptrdiff_t>(pixels.size()));

  ASSERT_TRUE(desktop::FrameInjectCommand(CLIENT_CMD_DISCONNECT));
  Settle();
  EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_NONE);
  EXPECT_EQ(ZWrapInterfaceServerName(), "");
  // guihost let the client go: it can come back.
  ASSERT_TRUE(ShellOnServerMenuItem(IdOf("guihost")));
  ASSERT_TRUE(ClientAwaitStatus(ZCOMM_REMOTE_ACCESS_RUNNING, 30000, &quit)) << site->Report();
}

// Twenty sessions switching between guihost, a fake host and none: the pools as the first
// session left them, the threads back to what they were.
TEST_F(ClientWindows, TwentySessionsLeaveThePoolsAndThreadsAsTheFirst) {
  auto site = Site({"fakehost"});
  ASSERT_TRUE(site->StartHost()) << site->Report();
  ASSERT_NE(
      site->StartFakeHost(
          1, "GetGenConfData record 1024 600 0 0 RGB565\nNoticeStartRemoteAccess srvError -17\n"),
      nullptr)
      << site->Report();
  StartClient(*site);
  const uint16_t ids[] = {IdOf("guihost"), IdOf("fakehost")};
  ASSERT_NE(ids[0], 0) << site->Report();
  ASSERT_NE(ids[1], 0) << site->Report();

  auto pools = [] {
    std::vector<uint32_t> free;
    for (uint8_t pool = 1; pool <= 8; ++pool) {
      for (uint8_t sub = 0; sub < 10; ++sub) {
        PoolStats stats;
        if (PortPoolCheck(pool, sub, &stats)) free.push_back(stats.totalFree);
      }
    }
    return free;
  };
  // The baseline is the empty session after the first round: by then guihost's send
  // threads hold their connections to this client, and the middleware's threads that
  // serve them stay for the connections' life.
  std::vector<uint32_t> firstPools;
  int firstThreads = 0;
  for (int i = 0; i < 20; ++i) {
    if (i == 3) {
      firstPools = pools();
      firstThreads = ThreadCount();
      ASSERT_FALSE(firstPools.empty());
    }
    SCOPED_TRACE(i);
    if (i % 3 == 2) {
      // None: message 4 without a name, as a disconnect posts it.
      EngineMessage m;
      ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_SWITCH_SERVER, nullptr, 0, 0), 0), 1);
    } else {
      ASSERT_TRUE(ShellOnServerMenuItem(ids[i % 3]));
    }
    Settle();
    EXPECT_EQ(ZWrapInterfaceServerName(), i % 3 == 2 ? "" : (i % 3 == 0 ? "guihost" : "fakehost"));
    EXPECT_EQ(ClientSessionsFailed(), false);
  }
  // Back to a session without host, as the first.
  EngineMessage m;
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_SWITCH_SERVER, nullptr, 0, 0), 0), 1);
  Settle();
  EXPECT_EQ(pools(), firstPools);
  // No thread is left behind. The middleware serves each connection on a thread of its
  // own for the connection's life, and how many of guihost's connections are open at the
  // end is up to its send threads: wait (bounded) for the count to come back, and allow
  // the connections one session can add; a thread left per session would add one for
  // each of the seventeen rounds.
  constexpr int kConnectionThreads = 2;
  testsupport::WaitUntil([&] { return ThreadCount() <= firstThreads; }, std::chrono::seconds(10),
                         std::chrono::milliseconds(50));
  EXPECT_LE(ThreadCount(), firstThreads + kConnectionThreads);
}

}  // namespace
