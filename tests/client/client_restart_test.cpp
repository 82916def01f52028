// guiclient's sessions with fake hosts replaying a guihost run's GUI data, in this process
// on the headless desktop: sessions ended by the host's end notice and by a lost host, and
// twenty sessions in one process ending every way a session can end.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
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

using testsupport::ProbeSite;
using testsupport::SiteProcess;
using testsupport::CountOccurrences;
using testsupport::ThreadCount;

// A fake host's log holds the text at least n times.
bool AwaitLog(SiteProcess* host, const std::string& text, size_t n) {
  return testsupport::WaitUntil([&] { return CountOccurrences(host->Err(), text) >= n; },
                                std::chrono::seconds(30));
}

// The free bytes of every pool there is.
std::vector<uint32_t> PoolsFree() {
  std::vector<uint32_t> free;
  for (uint8_t pool = 1; pool <= 8; ++pool) {
    for (uint8_t sub = 0; sub < 10; ++sub) {
      PoolStats stats;
      if (PortPoolCheck(pool, sub, &stats)) free.push_back(stats.totalFree);
    }
  }
  return free;
}

// The fake host's own log lines: a call of the client's, and its calls of the client.
constexpr const char* kHostEndCall = "fake_host: call NoticeEndRemoteAccess";
constexpr const char* kEndNoticeAnswered = "client call NoticeEndRemoteAccess -> 0 status 0";
constexpr const char* kProbeLost = "ZCommSrvMgrCheckConnectedRemoteAccess()=";

// One guihost run's GUI data capture, made once for the file; the fake hosts replay it.
class ClientRestart : public testsupport::ClientFixture {
 protected:
  static void SetUpTestSuite() { capture_.Make(1500); }
  static void TearDownTestSuite() { capture_.Free(); }
  void SetUp() override {
    ClientFixture::SetUp();
    ASSERT_EQ(capture_.run().status, 0) << capture_.run().err;
  }

  // The capture's session: the initial data, then on completion the object states and
  // the operation right; the idle probe finds the client connected.
  static std::string Replay() {
    const std::string capture = capture_.File();
    return "CheckConnectedStatus connected 1\n"
           "GetGenConfData record 800 480 0 0 RGB565\n"
           "send initial " +
           capture + "\non-complete send update " + capture + "\non-complete status 1\n";
  }
  // The same, then the host ends the session once let go (EndRunning): a notice that came
  // before the session runs would be answered by an end call.
  static std::string ReplayThenEnd() { return Replay() + "on-complete hold\non-complete end 1\n"; }

  // A site whose client keeps the hosts of its name files when one is lost.
  static std::unique_ptr<ProbeSite> KeepingSite(std::vector<std::string> hosts) {
    auto site = Site(std::move(hosts));
    site->SetConf(kClient, "EnableBroadcast", "0");
    return site;
  }

  // Chooses the host and waits until its session runs.
  void Run(ProbeSite& site, const std::string& host) {
    const uint16_t id = IdOf(host);
    ASSERT_NE(id, 0) << host << "\n" << site.Report();
    ASSERT_TRUE(ShellOnServerMenuItem(id)) << host;
    AwaitRunning(site, host);
  }
  void AwaitRunning(ProbeSite& site, const std::string& host) {
    bool quit = false;
    ASSERT_TRUE(ClientAwaitStatus(ZCOMM_REMOTE_ACCESS_RUNNING, 30000, &quit)) << site.Report();
    ASSERT_EQ(ZWrapInterfaceServerName(), host);
  }
  // The running session's host, held before its end notice, sends it.
  static void EndRunning(SiteProcess* ender) { ender->Signal(SIGUSR1); }
  // Waits (draining) until a session without host runs.
  void AwaitEmpty(ProbeSite& site, uint32_t limitMs) {
    bool quit = false;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          return ClientDrainSessions() &&
                 ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_NONE &&
                 ZWrapInterfaceServerName().empty() && ClientSessionRunning();
        },
        std::chrono::milliseconds(limitMs)))
        << "status " << ZCommSrvMgrGetRemoteAccessStatus() << "\n"
        << site.Report();
    ASSERT_TRUE(ClientSettle(30000, &quit));
    ASSERT_FALSE(quit);
  }

  static testsupport::SuiteCapture capture_;
};
testsupport::SuiteCapture ClientRestart::capture_;

// The host ends the running session: its call answers 0, the client runs an empty session
// and does not call the host back to end it.
TEST_F(ClientRestart, TheHostsEndNoticeWhileRunningEndsTheSession) {
  auto site = KeepingSite({"ender"});
  SiteProcess* ender = site->StartFakeHost(1, ReplayThenEnd());
  ASSERT_NE(ender, nullptr) << site->Report();
  StartClient(*site);
  Run(*site, "ender");
  EndRunning(ender);
  AwaitEmpty(*site, 15000);
  ASSERT_TRUE(AwaitLog(ender, kEndNoticeAnswered, 1)) << site->Report();
  // Running when it came: the client does not call back to end it.
  EXPECT_EQ(CountOccurrences(ender->Err(), kHostEndCall), 0u) << site->Report();
  EXPECT_FALSE(ClientSessionsFailed());

  // The host keeps no session of the client: the next one runs.
  Run(*site, "ender");
  EndRunning(ender);
  AwaitEmpty(*site, 15000);
  ASSERT_TRUE(AwaitLog(ender, kEndNoticeAnswered, 2)) << site->Report();
}

// The host is killed while the session runs: the next input's call fails and ends the
// session before the receive thread's idle probe would.
TEST_F(ClientRestart, AFailedOperationEventAfterTheHostIsGoneEndsTheSession) {
  auto site = KeepingSite({"fakehost"});
  SiteProcess* host = site->StartFakeHost(1, Replay());
  ASSERT_NE(host, nullptr) << site->Report();
  StartClient(*site);
  Run(*site, "fakehost");
  Settle();
  ASSERT_EQ(ClientSessionHostCalls().FailedEvents(), 0u);

  testsupport::LogCapture log;
  host->Signal(SIGKILL);
  ASSERT_EQ(host->Wait(), 128 + SIGKILL);
  desktop::InputEvent e;
  e.kind = desktop::InputKind::PointerDown;
  e.x = 100;
  e.y = 100;
  desktop::PanelInjectInput(e);
  // The click's call fails and requests the disconnect: an empty session follows.
  AwaitEmpty(*site, 30000);
  EXPECT_EQ(log.CountContaining("ZCommSrvMgrSendGuiEventMessage: guiclient: korError="), 1u);
  EXPECT_EQ(log.CountContaining(kProbeLost), 0u);
  EXPECT_FALSE(ClientSessionsFailed());
}

// Twenty sessions with hosts, ending in turn by a switch to another host, the host's end
// notice and a disconnect, two of the disconnects replaced by a killed host (started
// again for the rounds after): the pools as the first round left them, the threads back.
TEST_F(ClientRestart, TwentySessionsEndingEveryWayLeaveThePoolsAndThreadsAsTheFirst) {
  auto site = KeepingSite({"fakehost", "ender"});
  SiteProcess* host = site->StartFakeHost(1, Replay());
  ASSERT_NE(host, nullptr) << site->Report();
  SiteProcess* ender = site->StartFakeHost(2, ReplayThenEnd());
  ASSERT_NE(ender, nullptr) << site->Report();
  StartClient(*site);
  testsupport::LogCapture log;

  std::vector<uint32_t> firstPools;
  int firstThreads = 0;
  size_t hostEnds = 0;    // the client's end calls the running fake host had
  size_t endNotices = 0;  // the ender's notices the client answered
  int killed = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      // After the first round: the middleware's connection threads to both hosts exist.
      firstPools = PoolsFree();
      firstThreads = ThreadCount();
      ASSERT_FALSE(firstPools.empty());
    }
    switch (i % 3) {
      case 0:
        // A switch: the session with fakehost ends by choosing the ender.
        ASSERT_NO_FATAL_FAILURE(Run(*site, "fakehost"));
        ASSERT_TRUE(ShellOnServerMenuItem(IdOf("ender")));
        break;
      case 1:
        // The switch's session: the ender's notice ends it once it runs.
        ASSERT_NO_FATAL_FAILURE(AwaitRunning(*site, "ender"));
        EndRunning(ender);
        ASSERT_NO_FATAL_FAILURE(AwaitEmpty(*site, 15000));
        ASSERT_TRUE(AwaitLog(ender, kEndNoticeAnswered, ++endNotices)) << site->Report();
        break;
      case 2:
        ASSERT_NO_FATAL_FAILURE(Run(*site, "fakehost"));
        if (i == 8 || i == 14) {
          // Killed: the receive thread's idle probe finds it gone.
          host->Signal(SIGKILL);
          ASSERT_EQ(host->Wait(), 128 + SIGKILL);
          ASSERT_NO_FATAL_FAILURE(AwaitEmpty(*site, 20000));
          host = site->StartFakeHost(1, Replay());
          ASSERT_NE(host, nullptr) << site->Report();
          hostEnds = 0;
          ++killed;
        } else {
          ASSERT_TRUE(desktop::FrameInjectCommand(CLIENT_CMD_DISCONNECT));
          ASSERT_NO_FATAL_FAILURE(AwaitEmpty(*site, 15000));
          // A disconnect tells the host.
          ASSERT_TRUE(AwaitLog(host, kHostEndCall, ++hostEnds)) << site->Report();
        }
        break;
    }
    EXPECT_FALSE(ClientSessionsFailed());
  }
  EXPECT_EQ(killed, 2);
  // Only the killed hosts' sessions ended by the idle probe.
  EXPECT_EQ(log.CountContaining(kProbeLost), 2u);
  // The ender never heard from the client about the ends it made.
  EXPECT_EQ(CountOccurrences(ender->Err(), kHostEndCall), 0u) << site->Report();
  // The last round left a session without host, as the first did.
  EXPECT_EQ(ZWrapInterfaceServerName(), "");
  EXPECT_EQ(PoolsFree(), firstPools);
  // No thread is left behind; a connection's serving thread may have ended meanwhile, and
  // one whose host was killed ends once it sees the close: the count comes back.
  EXPECT_LE(testsupport::ThreadCountSettledTo(firstThreads), firstThreads);
}

}  // namespace
