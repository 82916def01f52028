// guiclient's sessions with hosts that go away or stall, in this process on the headless
// desktop: a quit while running, a killed guihost, the operation status and the input
// it gates, and a fake host that never answers an input event.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/client_input.h"
#include "client/client_script.h"
#include "client/client_session.h"
#include "client/client_windows.h"
#include "desktop/frame.h"
#include "desktop/window.h"
#include "engine/port/port.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zwrap_interface_client.h"
#include "remote/format/zcomm_result.h"
#include "tests/support/client_fixture.h"
#include "tests/support/probe_site.h"
#include "tests/support/program_run.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ThreadCount;

using testsupport::WaitUntil;

// done() once what the client has queued has run: what the rows poll for, every 5 ms.
std::function<bool()> Drained(std::function<bool()> done) {
  return [done = std::move(done)] {
    (void)ClientSessionsDrain();
    return done();
  };
}
constexpr std::chrono::milliseconds kStep(5);

bool EmptySession() {
  return ClientSessionRunning() && ZWrapInterfaceServerName().empty() &&
         ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_NONE;
}

// The bottom-right corner of guihost's first screen, where its "Screen 2" button is.
constexpr int32_t kButtonX = 728;
constexpr int32_t kButtonY = 459;

std::vector<uint8_t> ButtonArea() {
  int32_t w = 0;
  int32_t h = 0;
  const std::vector<uint8_t> pixels = desktop::PanelPixels(&w, &h);
  std::vector<uint8_t> area;
  for (int32_t y = kButtonY - 15; y < std::min(h, kButtonY + 15); ++y) {
    for (int32_t x = kButtonX - 40; x < std::min(w, kButtonX + 40); ++x) {
      const auto at = (static_cast<ptrdiff_t>(y) * w + x) * 3;
      area.insert(area.end(), pixels.begin() + at, pixels.begin() + at + 3);
    }
  }
  return area;
}

void Click(int32_t x, int32_t y) {
  for (desktop::InputKind kind : {desktop::InputKind::PointerDown, desktop::InputKind::PointerUp}) {
    desktop::InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    desktop::PanelInjectInput(e);
  }
}

class ClientHostSessions : public testsupport::ClientFixture {
 protected:
  // guihost running, the client in a session with it, the title polled once.
  void StartWithGuihost(testsupport::ProbeSite& site) {
    ASSERT_TRUE(site.StartHost()) << site.Report();
    StartClient(site);
    ASSERT_TRUE(ShellOnServerMenuItem(IdOf("guihost"))) << site.Report();
    bool quit = false;
    ASSERT_TRUE(ClientAwaitStatus(ZCOMM_REMOTE_ACCESS_RUNNING, 30000, &quit)) << site.Report();
    Settle();
    PollTitle();
  }
  // The title's timer queues a poll, the host answers, the next tick shows it.
  void PollTitle() {
    Advance(1000);
    ASSERT_TRUE(ClientSessionHostCalls().WaitIdle(30000));
    Advance(1000);
  }
};

// A quit ends the session as a disconnect does: the host is told, so it holds the client no
// longer, and the receive and host-call threads are gone.
TEST_F(ClientHostSessions, QuitWhileRunningLetsTheHostGoAndStopsTheThreads) {
  auto site = Site({});
  StartWithGuihost(*site);
  ASSERT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[guihost] status:[Operation]");
  const int running = ThreadCount();

  EngineMessage m;
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_QUIT, nullptr, 0, 0), 0), 1);
  EXPECT_FALSE(ClientSessionsDrain());
  ClientSessionsEnd();
  EXPECT_FALSE(ClientSessionRunning());
  EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_NONE);
  // The receive thread and the host-call thread at least; a connection's serving thread
  // that saw the host let go may still be on its way out.
  EXPECT_LE(testsupport::ThreadCountSettledTo(running - 2), running - 2);

  // guihost tells each client it still holds that its access ended when it stops: none.
  EXPECT_EQ(site->StopHost(), 0) << site->Report();
  EXPECT_EQ(site->host().Err().find("NoticeEndRemoteAccess("), std::string::npos) << site->Report();
}

// guihost killed while running: the receive thread's idle probe finds it gone, the session
// ends without telling the dead host, the next runs empty; choosing it again fails cleanly.
TEST_F(ClientHostSessions, AKilledHostEndsTheSessionAfterTheIdleProbe) {
  auto site = Site({});
  // guihost stays listed from the name files once it is gone.
  site->SetConf(kClient, "EnableBroadcast", "0");
  StartWithGuihost(*site);
  // No poll of the title waits: only the idle probe may find the host gone.
  ASSERT_TRUE(ClientSessionHostCalls().WaitIdle(30000));
  testsupport::LogCapture log;
  site->host().Signal(SIGKILL);
  ASSERT_NE(site->host().Wait(30), -1);

  ASSERT_TRUE(WaitUntil(Drained(EmptySession), std::chrono::seconds(40), kStep))
      << "status " << ZCommSrvMgrGetRemoteAccessStatus() << " host " << ZWrapInterfaceServerName();
  EXPECT_EQ(log.CountContaining("ZCommAnalysisGuiBin: ZCommSrvMgrCheckConnectedRemoteAccess()"),
            1u);
  // No end notice went to the dead host on the way out: the probe's was the only
  // connection tried.
  EXPECT_EQ(log.CountContaining("connect 127.0.0.1:"),
            log.CountContaining("ZCommSrvMgrCheckConnectedRemoteAccess: korError"));
  EXPECT_EQ(log.CountContaining("ZCommSrvMgrCheckConnectedRemoteAccess: korError"), 1u);
  ASSERT_TRUE(ShellOnServerMenuItem(IdOf("guihost")));
  Settle();
  EXPECT_NE(ClientSessionStartResult(), 0);
  EXPECT_TRUE(ClientSessionRunning());
  EXPECT_FALSE(ClientSessionsFailed());
  EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_NONE);
}

// Reference (40038): the title says so and a click on the mirror's "Screen 2" button leaves
// the host's screen alone; Operation (40039): the same click switches it and the mirror
// follows.
TEST_F(ClientHostSessions, ReferenceClicksPostNothingOperationClicksSwitchTheScreen) {
  auto site = Site({});
  StartWithGuihost(*site);
  ASSERT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[guihost] status:[Operation]");

  ASSERT_TRUE(desktop::FrameInjectCommand(CLIENT_CMD_REFERENCE));
  Settle();
  PollTitle();
  EXPECT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[guihost] status:[Reference]");
  const std::vector<uint8_t> screen0 = ButtonArea();
  Click(kButtonX, kButtonY);
  Settle();
  // Nothing to wait for: a while of the host's updates shows the first screen still.
  EXPECT_FALSE(
      WaitUntil(Drained([&] { return ButtonArea() != screen0; }), std::chrono::seconds(2), kStep));

  ASSERT_TRUE(desktop::FrameInjectCommand(CLIENT_CMD_OPERATION));
  Settle();
  PollTitle();
  EXPECT_EQ(desktop::WindowTitle(), "MIRVELT QOR Client connected:[guihost] status:[Operation]");
  Click(kButtonX, kButtonY);
  EXPECT_TRUE(
      WaitUntil(Drained([&] { return ButtonArea() != screen0; }), std::chrono::seconds(20), kStep))
      << site->Report();
}

// One guihost run's capture, made once for the stall rows.
class ClientHostStalls : public testsupport::ClientFixture {
 protected:
  static void SetUpTestSuite() { capture_.Make(1500); }
  static void TearDownTestSuite() { capture_.Free(); }
  static std::string Capture() { return capture_.File(); }

  static testsupport::SuiteCapture capture_;
};
testsupport::SuiteCapture ClientHostStalls::capture_;

// The host holds the first input event for good while the user drags: the window still
// repaints and answers the menu, moves are dropped past the limit but the release is
// kept, and once the host is stopped the failed call ends the session.
TEST_F(ClientHostStalls, ASilentHostDropsMovesButNotTheWindowOrTheRelease) {
  ASSERT_EQ(capture_.run().status, 0) << capture_.run().err;
  auto site = Site({"fakehost"});
  // The held call must outlast the drag: only the host's stop ends it.
  site->SetConf(kClient, "ResponseTimeout", "600000");
  site->SetConf(kClient, "EnableBroadcast", "0");
  testsupport::SiteProcess* host =
      site->StartFakeHost(1, "send initial " + Capture() + "\non-complete send update " +
                                 Capture() + "\nSetOperationEvent silent\n");
  ASSERT_NE(host, nullptr) << site->Report();
  StartClient(*site);
  ASSERT_TRUE(ShellOnServerMenuItem(IdOf("fakehost"))) << site->Report();
  bool quit = false;
  ASSERT_TRUE(ClientAwaitStatus(ZCOMM_REMOTE_ACCESS_RUNNING, 30000, &quit)) << site->Report();
  Settle();
  int32_t w = 0;
  int32_t h = 0;
  const std::vector<uint8_t> mirror = desktop::PanelPixels(&w, &h);
  ASSERT_NE(std::count(mirror.begin(), mirror.end(), 0),
            static_cast<std::ptrdiff_t>(mirror.size()));

  testsupport::LogCapture log;
  ClientHostCalls& calls = ClientSessionHostCalls();
  desktop::InputEvent e;
  e.kind = desktop::InputKind::PointerDown;
  e.x = 100;
  e.y = 100;
  desktop::PanelInjectInput(e);
  Advance(10);
  ASSERT_TRUE(WaitUntil(Drained([&] { return !calls.Idle() && calls.Queued() == 0; }),
                        std::chrono::seconds(30), kStep));
  size_t most = 0;
  for (int i = 0; i < 1500; ++i) {
    e.kind = desktop::InputKind::PointerMove;
    e.buttons = 1;
    e.x = 100 + i % 500;
    e.y = 100 + i % 300;
    desktop::PanelInjectInput(e);
    Advance(10);
    most = std::max(most, calls.Queued());
    if (i == 1000) {
      // The main thread is not held by the stalled call: a repaint brings back the
      // blanked mirror (as it showed just before: a late update of the host may have
      // changed it since the first look), a menu command is answered.
      const std::vector<uint8_t> shown = desktop::PanelPixels(&w, &h);
      size_t stride = 0;
      uint8_t* buffer = desktop::PanelBuffer(&w, &h, &stride);
      ASSERT_NE(buffer, nullptr);
      for (int32_t y = 0; y < h; ++y)
        std::fill_n(buffer + static_cast<size_t>(y) * stride, w * 3, 0);
      desktop::PanelInvalidate(0, 0, w, h);
      desktop::InputEvent paint;
      paint.kind = desktop::InputKind::Paint;
      paint.width = w;
      paint.height = h;
      desktop::PanelInjectInput(paint);
      ASSERT_TRUE(desktop::FrameInjectCommand(CLIENT_CMD_REFRESH));
      Advance(10);
      EXPECT_EQ(desktop::PanelPixels(&w, &h), shown);
      EXPECT_EQ(log.CountContaining("\"EnableBroadcast\" is 0"), 1u);
    }
  }
  // The presses and a poll of the title's timer may wait beside the moves.
  EXPECT_GE(most, ClientHostCalls::kMoveLimit);
  EXPECT_LE(most, ClientHostCalls::kMoveLimit + 2);
  EXPECT_EQ(log.CountContaining("pointer moves are dropped"), 1u);
  const size_t before = calls.Queued();
  e.kind = desktop::InputKind::PointerUp;
  desktop::PanelInjectInput(e);
  Advance(10);
  EXPECT_EQ(calls.Queued(), before + 1);
  EXPECT_TRUE(ZWrapInterfaceServerName() == "fakehost");

  // The stop cuts the held call; it fails and the session ends.
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 0) << site->Report();
  EXPECT_TRUE(WaitUntil(Drained(EmptySession), std::chrono::seconds(30), kStep))
      << "status " << ZCommSrvMgrGetRemoteAccessStatus() << " host " << ZWrapInterfaceServerName();
  EXPECT_EQ(log.CountContaining("ZCommSrvMgrSendGuiEventMessage: guiclient: korError"), 1u);
}

}  // namespace
