// The server manager's session start and end in this process against fake hosts on
// loopback: the versions a host answers, a host that sends nothing for a while, a probe
// that fails, and an end notice that spares the host the end call. The fake hosts
// replay the initial data of one guihost run, captured once for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client_pools.h"
#include "client/client_session.h"
#include "desktop/paths.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/kor_secrets.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/client/zcomm_client_impl.h"
#include "remote/format/zcomm_result.h"
#include "tests/support/probe_site.h"
#include "tests/support/program_run.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ProbeSite;
using testsupport::SiteProcess;

constexpr size_t kClient = 0;

// The screen kind's set function held by the test: the receive thread stops in it until
// the test opens it, as a slow reader of a large start would.
struct HeldReader {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  ZCommSetGuiDataFunc real = nullptr;
};
HeldReader g_held;

int32_t HeldScreen(ZCommRecvGuiData* entry) {
  {
    std::unique_lock<std::mutex> lock(g_held.mutex);
    g_held.entered = true;
    g_held.changed.notify_all();
    g_held.changed.wait(lock, [] { return g_held.open; });
  }
  return g_held.real(entry);
}

class ServerManagerSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { capture_.Make(300); }
  static void TearDownTestSuite() { capture_.Free(); }

  void SetUp() override {
    ASSERT_EQ(capture_.run().status, 0) << capture_.run().err;
    programDir_ = desktop::ProgramDir();
    PortMsgQueueInit();
    // The readers' tables come from the engine's pools; the host's screen record is read
    // into the session's record.
    PortPoolResetForTesting();
    ASSERT_NE(ClientConfigurePools(), 0);
    ZPrcSetScreenRecord(&record_);
  }
  void TearDown() override {
    if (ZCommSrvMgrGetClientStatus() == ZCOMM_CLIENT_INITIALIZED) {
      EXPECT_EQ(ZCommFinalizeClient(), ZCOMM_OK);
    }
    ZRecvConvertersDefault();
    ZPrcReleaseAllTables();
    ZPrcSetScreenRecord(nullptr);
    KorClockUseReal();
    PortPoolResetForTesting();
    PortMsgQueueTerm();
    desktop::SetProgramDir(programDir_);
    KorSecretsUsePath(nullptr);
  }

  static std::string Capture() { return capture_.File(); }
  // The program's own set functions again (no receive thread runs by now).
  static void ZRecvConvertersDefault() { ZCommRecvSetConverters(nullptr); }

  // The client started in this process from its site folder.
  static void StartClient(ProbeSite& site) {
    site.WriteFolders();
    ASSERT_TRUE(site.ok()) << site.Report();
    KorSecretsUsePath((site.ProbeDir(kClient) + "/kor.secrets").c_str());
    desktop::SetProgramDir(site.ProbeDir(kClient));
    ASSERT_EQ(ZCommInitializeClient(), ZCOMM_OK) << site.Report();
  }

  // A failed start leaves nothing: status 0, no thread work, no data.
  static void ExpectNothingLeft() {
    EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_NONE);
    EXPECT_EQ(ZCommSrvMgrGetRecvStatus(), ZCOMM_BEFORE_RECV_INIT_GUI);
    EXPECT_EQ(ZCommRecvHeldBytes(), 0u);
    EXPECT_EQ(ZPrcGetRootPageCount(), 0u);
  }

  static testsupport::SuiteCapture capture_;
  std::string programDir_;
  SystemConfigRecord record_ = ClientStartRecord();
};

testsupport::SuiteCapture ServerManagerSessions::capture_;

// The host's product version decides: its first byte must be the client's; an empty block
// is no version. The data version is not compared.
TEST_F(ServerManagerSessions, TheHostsProductVersionDecidesTheStart) {
  struct Row {
    const char* versions;
    int32_t start;
  };
  const Row rows[] = {
      {"01010002 010000", ZCOMM_ERR_REMOTE_CALL},
      {"- 010000", ZCOMM_ERR_REMOTE_CALL},
      {"00ffffff -", ZCOMM_OK},
  };
  std::vector<std::string> hosts;
  for (size_t i = 0; i < std::size(rows); ++i) hosts.push_back("host" + std::to_string(i));
  auto site = testsupport::MakeClientSite(hosts);
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Only a host whose start goes on sends: a refused one would still be sending into the
    // next start (the client does not tell it).
    const std::string send = rows[i].start == ZCOMM_OK ? "send initial " + Capture() + "\n" : "";
    ASSERT_NE(site->StartFakeHost(i + 1, std::string("NoticeStartRemoteAccess versions ") +
                                             rows[i].versions + "\n" + send),
              nullptr)
        << site->Report();
  }
  StartClient(*site);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].versions);
    EXPECT_EQ(ZCommSrvMgrStartClientRemoteAccess(hosts[i].c_str()), rows[i].start)
        << site->Report();
    if (rows[i].start != ZCOMM_OK) {
      ExpectNothingLeft();
      continue;
    }
    EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_INIT_RECEIVED);
    EXPECT_GT(ZPrcGetRootPageCount(), 0u);
    EXPECT_EQ(ZCommSrvMgrEndClientRemoteAccess(), ZCOMM_OK);
    EXPECT_EQ(ZCommSrvMgrCleanupClientRemoteAccess(), ZCOMM_OK);
    EXPECT_EQ(ZCommSrvMgrCleanupClientRemoteAccess(), ZCOMM_ERR_NOT_STARTED);
    ExpectNothingLeft();
  }
}

// A host serving others first sends nothing for a while but says it holds the client:
// the client waits on, probing. One that neither sends nor holds it is given up on within
// seconds (-3), one that stops after its first batch too (-1), and one whose probe fails
// cannot be reached (-3).
TEST_F(ServerManagerSessions, AQuietHostIsWaitedForOnlyWhileItHoldsTheClient) {
  auto site = testsupport::MakeClientSite({"slow", "silent", "short", "gone"});
  ASSERT_NE(site->StartFakeHost(1, "CheckConnectedStatus connected 1\nafter 6000\nsend initial " +
                                       Capture() + "\n"),
            nullptr)
      << site->Report();
  // Their data would come only after the start gave up (the client then refuses it).
  ASSERT_NE(site->StartFakeHost(2, "after 30000\nsend initial " + Capture() + "\n"), nullptr)
      << site->Report();
  ASSERT_NE(site->StartFakeHost(3, "send initial " + Capture() + " 1\nafter 30000\nsend initial " +
                                       Capture() + "\n"),
            nullptr)
      << site->Report();
  ASSERT_NE(site->StartFakeHost(4, "CheckConnectedStatus silent\n"), nullptr) << site->Report();
  StartClient(*site);
  EXPECT_EQ(ZCommSrvMgrStartClientRemoteAccess("slow"), ZCOMM_OK) << site->Report();
  EXPECT_EQ(ZCommSrvMgrEndClientRemoteAccess(), ZCOMM_OK);
  EXPECT_EQ(ZCommSrvMgrCleanupClientRemoteAccess(), ZCOMM_OK);

  struct Row {
    const char* host;
    int32_t start;
    const char* logged;
  };
  const Row rows[] = {
      {"silent", ZCOMM_ERR_REMOTE_CALL, "recvStatus=ZCOMM_BEFORE_RECV_INIT_GUI"},
      {"short", ZCOMM_ERR_FAILURE, "recvStatus=ZCOMM_DURING_RECV_INIT_GUI"},
      {"gone", ZCOMM_ERR_REMOTE_CALL, "ZCommSrvMgrCheckConnectedRemoteAccess()="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    testsupport::LogCapture log;
    EXPECT_EQ(ZCommSrvMgrStartClientRemoteAccess(row.host), row.start) << site->Report();
    EXPECT_EQ(log.CountContaining(row.logged), 1u);
    ExpectNothingLeft();
  }
}

// Initial data that never completes: the start gives up 600 s after it began, on the
// layer clock (virtual here), with the host answering every probe that it holds the
// client. The client's calls wait without limit here, so only the deadline can end the
// start.
TEST_F(ServerManagerSessions, InitialDataThatNeverCompletesEndsTheStartAfterTenMinutes) {
  auto site = testsupport::MakeClientSite({"mute"});
  site->SetConf(kClient, "ResponseTimeout", "-1");
  site->SetConf(kClient, "ConnectionTimeout", "-1");
  ASSERT_NE(site->StartFakeHost(1, "CheckConnectedStatus connected 1\n"), nullptr)
      << site->Report();
  StartClient(*site);
  KorClockUseVirtual(1000000);
  std::atomic<int32_t> result{1};
  std::thread start([&result] { result = ZCommSrvMgrStartClientRemoteAccess("mute"); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (result.load() == 1 && std::chrono::steady_clock::now() < limit) {
    KorClockAdvance(2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever happened, the start must not wait on a clock nobody moves any more.
  KorClockUseReal();
  start.join();
  EXPECT_EQ(result.load(), ZCOMM_ERR_FAILURE) << site->Report();
  ExpectNothingLeft();
}

// All of the initial data has come, the end marker too, but the client is still reading
// it (its receive thread is held in the first kind here) while the clock passes the
// quiet limit twice over and the host, having sent everything, no longer says it holds
// the client: the start waits for its own reading and succeeds.
TEST_F(ServerManagerSessions, AStartWhoseDataHasAllComeWaitsWhileTheClientReadsIt) {
  auto site = testsupport::MakeClientSite({"whole"});
  site->SetConf(kClient, "ResponseTimeout", "-1");
  site->SetConf(kClient, "ConnectionTimeout", "-1");
  // With broadcasts the client's start-up withdraws its name and binds it anew: the fake
  // host, which holds the client's records from its name files, has none between the two,
  // and a start that came then would find no client to send to.
  site->SetConf(kClient, "EnableBroadcast", "0");
  SiteProcess* host = site->StartFakeHost(1, "send initial " + Capture() + "\n");
  ASSERT_NE(host, nullptr) << site->Report();
  StartClient(*site);
  g_held.entered = false;
  g_held.open = false;
  ZCommRecvConverters converters = ZCommRecvDefaultConverters();
  g_held.real = converters.screen;
  converters.screen = &HeldScreen;
  ZCommRecvSetConverters(&converters);
  testsupport::LogCapture log;
  const std::string quiet = "nothing came from the host";
  KorClockUseVirtual(1000000);
  std::atomic<int32_t> result{1};
  std::thread start([&result] { result = ZCommSrvMgrStartClientRemoteAccess("whole"); });
  auto open = [] {
    {
      std::lock_guard<std::mutex> lock(g_held.mutex);
      g_held.open = true;
    }
    g_held.changed.notify_all();
  };
  // One bound for every wait until the reading is let go and one after it, together well
  // inside the test's time limit: a start that goes wrong fails with its report.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto left = [&bound] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        bound - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  };
  const bool held = testsupport::WaitUntil(
      [] {
        std::lock_guard<std::mutex> lock(g_held.mutex);
        return g_held.entered;
      },
      left(), std::chrono::milliseconds(10));
  const bool sent = testsupport::WaitUntil(
      [&] { return testsupport::CountOccurrences(host->Err(), "every line run") != 0; }, left(),
      std::chrono::milliseconds(50));
  size_t probes = 0;
  const std::string probe = "fake_host: call CheckConnectedStatus";
  // A start given up on stops its receive thread, which waits in the held reader: the
  // quiet rule's log line tells that it gave up.
  auto gaveUp = [&] { return log.CountContaining(quiet) != 0 || result.load() != 1; };
  // The start looks at the clock after each of its 200 ms waits and probes once 2 s have
  // passed since its last probe. An advance that comes before its wait has begun, or while
  // it is still calling the host, shows only after its next wait, which a clock that then
  // stands still never ends: each probe gets 2 s of the clock and then 200 ms more at every
  // look until it comes. Within the bound the clock stays far from the start's 600 s
  // deadline, so a slow machine only takes longer.
  for (size_t k = 1; held && sent && k <= 4 && !gaveUp(); ++k) {
    KorClockAdvance(2000);
    (void)testsupport::WaitUntil(
        [&] {
          probes = testsupport::CountOccurrences(host->Err(), probe);
          if (probes >= k || gaveUp()) return true;
          KorClockAdvance(200);
          return false;
        },
        left(), std::chrono::milliseconds(50));
  }
  const bool whileReading = !gaveUp();
  // Opened, the reading ends and the receive thread's signal ends the start, with the
  // clock standing where it was: the start's times are on that clock, and the real one
  // (far ahead of it on a machine that has been up for long) would put the start past its
  // deadline at its next look. A start that does not end is ended by a disconnect, on the
  // real clock.
  open();
  const bool ended =
      testsupport::WaitUntil([&result] { return result.load() != 1; }, std::chrono::seconds(30));
  KorClockUseReal();
  if (!ended) (void)ZCommSrvMgrRequestDisconnect();
  start.join();
  ASSERT_TRUE(held) << site->Report();
  ASSERT_TRUE(sent) << site->Report();
  EXPECT_TRUE(whileReading) << "the start gave up while the client was still reading\n"
                            << site->Report();
  EXPECT_GE(probes, 3u) << site->Report();
  EXPECT_TRUE(ended) << "the start did not end when the reading did\n" << site->Report();
  ASSERT_EQ(result.load(), ZCOMM_OK) << site->Report();
  EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_INIT_RECEIVED);
  EXPECT_EQ(ZCommSrvMgrEndClientRemoteAccess(), ZCOMM_OK);
  EXPECT_EQ(ZCommSrvMgrCleanupClientRemoteAccess(), ZCOMM_OK);
}

// The host ends a running session itself: the client requests its disconnect and does not
// call the host back at the end.
TEST_F(ServerManagerSessions, TheHostsEndNoticeSparesItTheEndCall) {
  auto site = testsupport::MakeClientSite({"ender"});
  SiteProcess* host = site->StartFakeHost(1, "send initial " + Capture() + "\nafter 1000\nend 1\n");
  ASSERT_NE(host, nullptr) << site->Report();
  StartClient(*site);
  ASSERT_EQ(ZCommSrvMgrStartClientRemoteAccess("ender"), ZCOMM_OK) << site->Report();
  // Running, as the completion would leave it (no engine here to complete).
  ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_RUNNING);
  EngineMessage m;
  ASSERT_EQ(PortMsgGet(&m, 10000), 1) << site->Report();
  EXPECT_EQ(m.code, ZCOMM_MSG_SWITCH_SERVER);
  EXPECT_EQ(m.p1, 0u);
  EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_RESTART);
  EXPECT_EQ(ZCommSrvMgrEndClientRemoteAccess(), ZCOMM_OK);
  EXPECT_EQ(ZCommSrvMgrCleanupClientRemoteAccess(), ZCOMM_OK);
  ASSERT_TRUE(host->WaitErr("client call NoticeEndRemoteAccess -> 0", 30)) << site->Report();
  EXPECT_EQ(host->Err().find("fake_host: call NoticeEndRemoteAccess"), std::string::npos)
      << host->Err();
}

// Whose calls a start takes is fixed by its first initial data, whatever address that
// came from (a host with two interfaces, or one behind a forwarder): its record's address,
// or the other address alone. Before that a stranger's other calls are refused; a call
// from the record's address into a start held to another one ends the start, as nothing
// tells which of the two is the host. The host here says it holds the client and sends
// nothing, so each start waits while the calls are judged (the address is the one the
// middleware gives; the host's record names 127.0.0.1).
TEST_F(ServerManagerSessions, TheStartsFirstInitialDataFixesWhoseCallsTheSessionTakes) {
  struct Call {
    const char* address;
    const char* method;
    bool accepted;
  };
  struct Row {
    const char* what;
    std::vector<Call> calls;
    bool ends;  // the last call ends the start
  };
  const Row rows[] = {
      {"the record's address first",
       {{"127.0.0.9", "NoticeEndRemoteAccess", false},
        {nullptr, "SetInitialGuiData", false},
        {"127.0.0.1", "SetInitialGuiData", true},
        {"127.0.0.9", "SetInitialGuiData", false},
        {"127.0.0.1", "AddRefreshRect", true}},
       false},
      {"another address first",
       {{"127.0.0.9", "SetInitialGuiData", true},
        {"127.0.0.2", "SetInitialGuiData", false},
        {"127.0.0.9", "NoticeEndRemoteAccess", true},
        {"127.0.0.1", "AddRefreshRect", false}},
       true},
  };
  auto site = testsupport::MakeClientSite({"forwarded"});
  ASSERT_NE(site->StartFakeHost(1, "CheckConnectedStatus connected 1\n"), nullptr)
      << site->Report();
  StartClient(*site);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<int32_t> result{1};
    std::thread start([&result] { result = ZCommSrvMgrStartClientRemoteAccess("forwarded"); });
    ASSERT_TRUE(testsupport::WaitUntil(
        [] { return ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_STARTING; },
        std::chrono::minutes(1)));
    for (const Call& call : row.calls) {
      SCOPED_TRACE(std::string(call.method) + " from " + (call.address ? call.address : "?"));
      EXPECT_EQ(ZCommClient_AcceptCaller(call.method, call.address), call.accepted);
    }
    if (row.ends) {
      EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_RESTART);
    } else {
      EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_STARTING);
      EXPECT_TRUE(ZCommSrvMgrRequestDisconnect());
    }
    start.join();
    EXPECT_EQ(result.load(), ZCOMM_ERR_FAILURE) << site->Report();
    ExpectNothingLeft();
  }
}

}  // namespace
