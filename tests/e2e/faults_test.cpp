// Faults across processes: a host or a client killed or stopped mid-session. The side
// left behind finds out on its own (a failed delivery, the idle probe), goes back to an
// empty session or drops the lost client, and the rest stays exact; a peer that comes
// back can start over and mirrors the host again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_site.h"
#include "tests/support/program_run.h"
#include "tests/support/support.h"

namespace {

using testsupport::ControlProcess;
using testsupport::CountOccurrences;
using testsupport::E2eSite;
using testsupport::SiteProcess;
using testsupport::ParseStats;
using testsupport::SplitNames;

// The shortest a call may be given: the side whose calls must fail waits only this long.
constexpr int kShortResponseMs = 2000;

// Every client in a running session with the host, all equal.
void ConnectAll(E2eSite& site) {
  for (size_t i = 0; i < site.clients(); ++i) {
    ASSERT_TRUE(site.StartClient(i)) << site.Report();
    site.Connect(i);
  }
  site.host().Ok("wait 10");
  site.Step();
  ASSERT_TRUE(site.ExpectEqual("all running")) << site.Report();
  auto lists = ParseStats(site.host().Ok("stats"));
  ASSERT_EQ(SplitNames(lists["remote"]).size(), site.clients()) << site.Report();
}

// Whether the host's stats name the client in any of its lists.
bool HostLists(E2eSite& site, const std::string& name) {
  auto lists = ParseStats(site.host().Ok("stats"));
  for (const char* list : {"waiting", "remote", "ending"}) {
    const std::vector<std::string> names = SplitNames(lists[list]);
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  }
  return false;
}

std::map<std::string, std::string> ClientStats(E2eSite& site, size_t i) {
  return ParseStats(site.client(i).Ok("stats"));
}

// The sockets (by inode) of the established TCP connections to a listener
// ("127.0.0.1:PORT"): a client's listener is called by the host alone, so these are the
// host's connections to that client.
std::vector<std::string> ConnectionsTo(const std::string& address) {
  char port[8];
  std::snprintf(port, sizeof port, "%04X", std::stoi(address.substr(address.rfind(':') + 1)));
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string word; fields >> word && f.size() < 10;) f.push_back(word);
    if (f.size() == 10 && f[3] == "01" && f[2].substr(f[2].rfind(':') + 1) == port) {
      inodes.push_back(f[9]);
    }
  }
  return inodes;
}

// The host animates screen 0 a step of 'wait 10' at a time, settled after each, until
// the predicate holds. The limit only stops a broken program.
bool AnimateUntil(E2eSite& site, const std::function<bool()>& done, const std::string& what,
                  int seconds = 180) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    site.host().Ok("wait 10");
    site.Step();
    if (done()) return true;
    if (::testing::Test::HasFailure()) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "animated " << seconds << " s waiting for " << what;
      return false;
    }
  }
}

// What a client's idle probe found, as its log says when it ends the session: the host
// gone (-3) or answering that the client is not connected (0).
enum class Probe { kHostLost = -3, kNotConnected = 0 };

// A client whose host is gone, does not answer or has dropped it ends its session on its
// own once its idle probe has told it so.
void ExpectEmptySession(E2eSite& site, size_t i, Probe found, const std::string& why) {
  ControlProcess& client = site.client(i);
  client.Ok("await none 120000", 240);
  auto stats = ClientStats(site, i);
  EXPECT_EQ(stats["status"], "none") << site.ClientName(i) << " " << why;
  const std::string line =
      "ZCommSrvMgrCheckConnectedRemoteAccess()=" + std::to_string(static_cast<int>(found));
  EXPECT_EQ(client.ErrCount(line), 1u)
      << site.ClientName(i) << " " << why << ": no '" << line << "' in its log\n"
      << client.ErrTail();
}

TEST(E2eFaults, ClientsOfAKilledHostEndTheirSessionsAndMirrorItsRestart) {
  E2eSite site(3);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ConnectAll(site);

  site.host().Kill();
  ASSERT_GT(site.host().Wait(), 128) << site.Report();
  for (size_t i = 0; i < site.clients(); ++i) {
    ExpectEmptySession(site, i, Probe::kHostLost, "after the host was killed");
  }
  ASSERT_FALSE(::testing::Test::HasFailure()) << site.Report();
  // The lost host left the list with its session: nothing answers a search for it.
  const std::string search = site.client(0).Command("host guihost 2000", 120);
  EXPECT_TRUE(search.rfind("error ", 0) == 0 && search.find("not listed") != std::string::npos)
      << "a search for the killed host answered '" << search << "'";

  // Same folder, same port: each client finds it listed again and starts over.
  ASSERT_TRUE(site.StartHost()) << site.Report();
  for (size_t i = 0; i < site.clients(); ++i) {
    site.Connect(i);
    auto stats = ClientStats(site, i);
    EXPECT_EQ(stats["status"], "running");
    EXPECT_EQ(stats["sessions"], "2");
  }
  for (int k = 0; k < 20; ++k) site.host().Ok("wait 10");
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("with the restarted host")) << site.Report();
  auto lists = ParseStats(site.host().Ok("stats"));
  EXPECT_EQ(SplitNames(lists["remote"]).size(), site.clients());
}

TEST(E2eFaults, AKilledClientIsDroppedAtTheNextDeliveryAndTheOthersStayEqual) {
  E2eSite site(2);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ConnectAll(site);

  ControlProcess& lost = site.client(1);
  const std::string name = site.ClientName(1);
  auto packets = [&] { return ClientStats(site, 0)["packets"]; };
  const std::string before = packets();
  lost.Kill();
  ASSERT_GT(lost.Wait(), 128);
  // Screen 0 changes only now and then: the steps before the next delivery send nothing.
  // The step that delivers to the other client delivered to the dead one too, and that
  // failure dropped it. Equal after every step.
  ASSERT_TRUE(AnimateUntil(
      site,
      [&] {
        if (!site.ExpectEqual("while " + name + " is dropped")) return false;
        const bool delivered = packets() != before;
        const bool listed = HostLists(site, name);
        EXPECT_FALSE(delivered && listed) << "a delivery went by and the host still lists " << name;
        return delivered;
      },
      "the host's next delivery"))
      << site.Report();
  EXPECT_GE(site.host().ErrCount("to " + name + " failed"), 1u) << site.host().ErrTail();
  for (int k = 0; k < 20; ++k) {
    site.host().Ok("wait 10");
    site.Step();
  }
  EXPECT_TRUE(site.ExpectEqual("after the drop")) << site.Report();
  auto lists = ParseStats(site.host().Ok("stats"));
  EXPECT_EQ(SplitNames(lists["remote"]), std::vector<std::string>{site.ClientName(0)});
  auto stats = ClientStats(site, 0);
  EXPECT_EQ(stats["gaps"], "0");
  EXPECT_EQ(stats["refused"], "0");
}

TEST(E2eFaults, AStalledClientIsDroppedAndStartsOverOnceItRunsAgain) {
  E2eSite site(2);
  // Only the host's calls to the stalled client must fail.
  site.SetHostResponseTimeout(kShortResponseMs);
  // The other client's listener keeps the host's connection however long the row runs.
  site.SetClientConf(0, "ConnectionIdleTimeout", "0");
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ConnectAll(site);

  // The host's one connection to the other client, which carries its deliveries.
  const std::vector<std::string> kept = ConnectionsTo(site.ClientAddress(0));
  ASSERT_EQ(kept.size(), 1u);
  ControlProcess& stalled = site.client(1);
  const std::string name = site.ClientName(1);
  stalled.Stop();
  ASSERT_TRUE(AnimateUntil(
      site, [&] { return !HostLists(site, name); }, "the host to drop the stalled " + name))
      << site.Report();
  EXPECT_GE(site.host().ErrCount("to " + name + " failed"), 1u) << site.host().ErrTail();
  // The call that found it stalled was not made again: the other client waited one
  // response time-out for its changes, not one for each retry.
  EXPECT_EQ(site.host().ErrCount("retry("), 0u) << site.host().ErrTail();
  site.host().Ok("wait 10");
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("with " + name + " dropped")) << site.Report();
  // Nor did the drop cost the other client a new connection and handshake: its next
  // delivery went over the connection and session it had.
  const std::string before = ClientStats(site, 0)["packets"];
  ASSERT_TRUE(AnimateUntil(
      site, [&] { return ClientStats(site, 0)["packets"] != before; },
      "a delivery after the drop"))
      << site.Report();
  EXPECT_EQ(ConnectionsTo(site.ClientAddress(0)), kept);

  // Running again, it finds it is no longer connected and starts over.
  stalled.Cont();
  ExpectEmptySession(site, 1, Probe::kNotConnected, "once it ran again after the host dropped it");
  site.Connect(1);
  site.host().Ok("wait 10");
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("with " + name + " back")) << site.Report();
  auto lists = ParseStats(site.host().Ok("stats"));
  EXPECT_EQ(SplitNames(lists["remote"]),
            (std::vector<std::string>{site.ClientName(0), site.ClientName(1)}));
  auto stats = ClientStats(site, 0);
  EXPECT_EQ(stats["gaps"], "0");
  EXPECT_EQ(stats["refused"], "0");
  EXPECT_EQ(stats["sessions"], "1");
  EXPECT_EQ(ClientStats(site, 1)["sessions"], "2");
}

// The host with the response time-out, and a probe as client i that holds its session
// and answers the host's data calls of the phase slowMs late: the probe, once it holds;
// null (and a failure) when either did not start.
SiteProcess* StartHostAndSlowProbe(E2eSite& site, int responseMs, size_t i, int slowMs,
                                   const char* phase) {
  site.SetHostResponseTimeout(responseMs);
  if (!site.StartHost()) {
    ADD_FAILURE() << site.Report();
    return nullptr;
  }
  SiteProcess& slow = site.probe_site().StartProbe(
      i, {"--hold", "--slow-ms", std::to_string(slowMs), "--slow-phase", phase});
  if (!slow.WaitOut("holding\n")) {
    ADD_FAILURE() << slow.Report() << site.Report();
    return nullptr;
  }
  return &slow;
}

// The host's update thread calls its clients one after another, so a client that takes
// just under the response time-out over each delivery would hold every other mirror as
// long at each change. Once its deliveries keep taking over half that time while the
// other mirror waits behind them it is dropped, as a stalled one is (its log line says
// why), and the other mirror keeps every step. The slow client is a probe that answers
// each change 0.9 of the time-out late, with the example's time-out; it entered remote
// access first, so each change reaches the mirror only after it.
TEST(E2eFaults, AClientThatAnswersJustInTimeIsDroppedAndTheOthersKeepTheirPace) {
  constexpr int kResponseMs = 5000;
  E2eSite site(2);
  const std::string name = site.ClientName(1);
  ASSERT_NE(StartHostAndSlowProbe(site, kResponseMs, 1, kResponseMs * 9 / 10, "running"), nullptr);
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  ASSERT_TRUE(HostLists(site, name)) << site.Report();

  // Each step the host takes reaches the mirror; the slow client is gone after a few.
  ASSERT_TRUE(AnimateUntil(
      site,
      [&] {
        EXPECT_TRUE(site.ExpectEqual("while " + name + " answers slowly"));
        return !HostLists(site, name);
      },
      "the host to drop the slow " + name))
      << site.Report();
  EXPECT_EQ(site.host().ErrCount(name + " dropped: 3 of its last "), 1u) << site.host().ErrTail();
  EXPECT_EQ(site.host().ErrCount("deliveries (its first current GUI aside) took over " +
                                 std::to_string(kResponseMs / 2) +
                                 " ms (half the response time-out), each while another client "
                                 "in remote access waited behind it"),
            1u)
      << site.host().ErrTail();
  EXPECT_EQ(site.host().ErrCount("to " + name + " failed"), 0u) << site.host().ErrTail();
  for (int k = 0; k < 5; ++k) {
    site.host().Ok("wait 10");
    site.Step();
    ASSERT_TRUE(site.ExpectEqual("with " + name + " dropped")) << site.Report();
  }
  auto stats = ClientStats(site, 0);
  EXPECT_EQ(stats["status"], "running");
  EXPECT_EQ(stats["sessions"], "1");
  EXPECT_EQ(stats["gaps"], "0");
  EXPECT_EQ(stats["refused"], "0");
}

// A client that keeps nobody waiting is served at its own pace however slow, its current
// GUI included: a lone probe answering every delivery 3 s late against the example's
// 5000 ms time-out, while the host keeps making changes, stays in remote access.
TEST(E2eFaults, ALoneSlowClientIsServedAtItsOwnPace) {
  E2eSite site(1);
  const std::string name = site.ClientName(0);
  SiteProcess* const slow = StartHostAndSlowProbe(site, 5000, 0, 3000, "update");
  ASSERT_NE(slow, nullptr);
  // Its current GUI and four changes taken in, each over half the time-out, and a sixth
  // delivery held.
  const auto held = [&] {
    return CountOccurrences(slow->Err(), "holding the host's SetUpdateGuiObjectData call");
  };
  ASSERT_TRUE(AnimateUntil(
      site,
      [&] {
        // More changes are made while the probe holds a delivery.
        for (int k = 0; k < 2; ++k) site.host().Ok("wait 10");
        return held() >= 6 || !HostLists(site, name);
      },
      "five slow deliveries to " + name))
      << site.Report();
  EXPECT_TRUE(HostLists(site, name)) << site.Report();
  EXPECT_EQ(site.host().ErrCount("dropped"), 0u) << site.host().ErrTail();
  EXPECT_TRUE(slow->Running()) << slow->Report();
  EXPECT_EQ(slow->Out().find("ended"), std::string::npos) << slow->Report();
}

// A host that answers every probe but stops sending its initial data after the first
// batch, or never sends any: the start gives up within seconds (not at the 600 s
// deadline) and the client is empty again. A host that says it holds the client keeps the
// start waiting; a quit line, or a SIGTERM, ends that wait and the program.
TEST(E2eFaults, AHostThatStopsSendingCostsSecondsAndAQuitOrASignalEndsTheWait) {
  testsupport::TempDir captureDir;
  const testsupport::ProgramRun capture = testsupport::RunGuihostCapture(captureDir, 500);
  ASSERT_EQ(capture.status, 0) << capture.err;
  const std::string file = captureDir.File("guidata.capture");

  E2eSite site(1, {"fakehost"});
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  ControlProcess& client = site.client(0);
  struct Row {
    const char* what;
    std::string script;
    const char* logged;
  };
  const Row rows[] = {
      {"the first batch only", "send initial " + file + " 1\n", "ZCOMM_DURING_RECV_INIT_GUI"},
      {"no data at all", "", "ZCOMM_BEFORE_RECV_INIT_GUI"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SiteProcess* fake = site.StartFakeHost(0, row.script);
    ASSERT_NE(fake, nullptr) << site.Report();
    // Before, the start waited out the 600 s deadline here. The line's own time is
    // longer than the quiet rule's, which is what ends the start.
    const std::string answer = client.Command("host fakehost 60000", 120);
    ASSERT_FALSE(answer.empty()) << client.why() << "\n" << client.ErrTail();
    EXPECT_EQ(ParseStats(client.Ok("stats"))["status"], "none");
    EXPECT_EQ(client.ErrCount(std::string("recvStatus=") + row.logged), 1u) << client.ErrTail();
  }

  // Held: the start would wait its deadline. A quit line typed meanwhile ends the wait:
  // the host line is answered, then the quit runs. Then, in a client started again, a
  // signal ends the wait and the program.
  SiteProcess* fake = site.StartFakeHost(0, "CheckConnectedStatus connected 1\n");
  ASSERT_NE(fake, nullptr) << site.Report();
  const std::string probes = "fake_host: call CheckConnectedStatus";
  size_t probed = 0;
  auto waitOnProbes = [&] {
    probed += 2;
    return E2eSite::WaitFor(
        [&] { return testsupport::CountOccurrences(fake->Err(), probes) >= probed; },
        "the client waiting on its host's probes", 60);
  };
  const int pending = client.Send("host fakehost 120000");
  ASSERT_NE(pending, 0) << client.why();
  ASSERT_TRUE(waitOnProbes()) << site.Report();
  const int quit = client.Send("quit");
  ASSERT_NE(quit, 0) << client.why();
  // Before, the host line went unanswered until the deadline.
  EXPECT_EQ(client.Answer(pending, 60), "error " + std::to_string(pending) +
                                            ": ended early for the quit that follows")
      << client.why() << "\n" << client.ErrTail();
  EXPECT_EQ(client.Answer(quit, 60), "ok " + std::to_string(quit)) << client.why();
  EXPECT_EQ(client.Wait(60), 0) << client.ErrTail();
  EXPECT_GE(client.ErrCount("the program quits; the wait for the host ends"), 1u)
      << client.ErrTail();

  probed = testsupport::CountOccurrences(fake->Err(), probes);
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  ControlProcess& again = site.client(0);
  ASSERT_NE(again.Send("host fakehost 120000"), 0) << again.why();
  ASSERT_TRUE(waitOnProbes()) << site.Report();
  ASSERT_EQ(kill(again.pid(), SIGTERM), 0);
  EXPECT_EQ(again.Wait(60), 0) << again.ErrTail();
  EXPECT_GE(again.ErrCount("the program quits; the wait for the host ends"), 1u)
      << again.ErrTail();
}

// A host that holds the client without ever sending keeps a start waiting; a host line
// gives it its own time and no more: answered then, the session left empty, the client
// taking its next line.
TEST(E2eFaults, AHostLineEndsWithinItsTimeWhileItsHostHoldsTheClient) {
  E2eSite site(1, {"fakehost"});
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  ControlProcess& client = site.client(0);
  ASSERT_NE(site.StartFakeHost(0, "CheckConnectedStatus connected 1\n"), nullptr)
      << site.Report();
  ASSERT_EQ(client.Command("host fakehost 20000", 120),
            "error 1: the session with fakehost did not start in 20000 ms")
      << client.why() << "\n"
      << client.ErrTail();
  EXPECT_GE(client.ErrCount("the time given for the host is up; the wait for the host ends"), 1u)
      << client.ErrTail();
  EXPECT_EQ(ParseStats(client.Ok("stats"))["status"], "none");
}

TEST(E2eFaults, AStalledHostsLateDeliveriesAreRefusedAndItsClientsReconnect) {
  E2eSite site(2);
  // Only the clients' calls to the stalled host must fail.
  for (size_t i = 0; i < site.clients(); ++i) site.SetClientResponseTimeout(i, kShortResponseMs);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ConnectAll(site);

  site.host().Stop();
  for (size_t i = 0; i < site.clients(); ++i) {
    ExpectEmptySession(site, i, Probe::kHostLost, "while the host was stopped");
    EXPECT_EQ(ClientStats(site, i)["refused"], "0");
  }
  ASSERT_FALSE(::testing::Test::HasFailure()) << site.Report();

  // Running again, the host still delivers to both; the clients refuse outside a session
  // and the host drops each.
  site.host().Cont();
  ASSERT_TRUE(AnimateUntil(
      site,
      [&] {
        auto lists = ParseStats(site.host().Ok("stats"));
        return lists["waiting"].empty() && lists["remote"].empty() && lists["ending"].empty();
      },
      "the host to drop every client"))
      << site.Report();
  for (size_t i = 0; i < site.clients(); ++i) {
    const std::string name = site.ClientName(i);
    EXPECT_GE(site.host().ErrCount("to " + name + " failed"), 1u) << site.host().ErrTail();
    auto stats = ClientStats(site, i);
    EXPECT_NE(stats["refused"], "0") << name << " did not refuse the late delivery";
    EXPECT_EQ(stats["status"], "none");
  }

  for (size_t i = 0; i < site.clients(); ++i) site.Connect(i);
  site.host().Ok("wait 10");
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("reconnected")) << site.Report();
  for (size_t i = 0; i < site.clients(); ++i) {
    auto stats = ClientStats(site, i);
    EXPECT_EQ(stats["status"], "running");
    EXPECT_EQ(stats["sessions"], "2");
  }
}

// A line of the script word at the centre of a child of a project screen.
std::string PressLine(const char* word, uint16_t screen, uint16_t id) {
  std::string line = testsupport::ProjectClickLine(screen, id);
  line = line.substr(0, line.find('\n'));
  return word + line.substr(line.find(' '));
}

// A host beside a reference host that runs the same steps with its input made locally:
// after each step the host's frame is the reference's and the client's the host's.
class Mirrored {
 public:
  Mirrored() : site_(1), local_(0) {}
  bool Start() {
    if (!site_.StartHost() || !local_.StartHost() || !site_.StartClient(0)) return false;
    site_.Connect(0);
    local_.Step();
    return site_.ExpectEqual("once running") && Same("once running");
  }
  // The host's clock on ("wait N") on both hosts, or input made on the client and on the
  // reference; compared unless told not to.
  bool Step(const std::string& line, const std::string& what, bool compare = true) {
    const bool input = line.rfind("wait ", 0) != 0;
    (input ? site_.client(0) : site_.host()).Ok(line);
    local_.host().Ok(line);
    site_.Step();
    local_.Step();
    if (!compare) return !::testing::Test::HasFailure();
    const bool mirrored = !site_.client(0).Answering() || site_.ExpectEqual(what);
    return Same(what) && mirrored;
  }
  E2eSite& site() { return site_; }
  ControlProcess& Reference() { return local_.host(); }
  std::string Report() const { return site_.Report() + local_.Report(); }

 private:
  bool Same(const std::string& what) {
    const bool same = E2eSite::FrameHash(site_.host()) == E2eSite::FrameHash(local_.host());
    EXPECT_TRUE(same) << what << ": the host's frame is not the reference's";
    return same;
  }
  E2eSite site_;
  E2eSite local_;
};

// The operator holds the button well past the 20 s a silent client has, while the screen
// changes: the client takes in change cycles and never needs to probe, and the press holds
// until the operator lets go. The host is quiet for a few seconds between steps so that
// its liveness sweep runs meanwhile; the pauses are the scenario, not a verdict.
TEST(E2eFaults, APressHeldWhileTheScreenChangesOutlivesTheLivenessSweep) {
  Mirrored run;
  ASSERT_TRUE(run.Start()) << run.Report();
  E2eSite& site = run.site();
  // Screen 1 moves every 300 ms; its button 33 opens screen 2.
  ASSERT_TRUE(run.Step(PressLine("click", 0, 34), "on screen 1")) << run.Report();
  ASSERT_TRUE(run.Step(PressLine("down", 1, 33), "pressed")) << run.Report();
  const auto pressed = std::chrono::steady_clock::now();
  constexpr auto kHeld = std::chrono::seconds(30);  // the sweep's 20 s and its 3 s wait
  constexpr auto kQuiet = std::chrono::seconds(4);  // past the sweep's wait, short of a probe
  for (int k = 1; std::chrono::steady_clock::now() - pressed < kHeld; ++k) {
    ASSERT_LT(k, 100) << "the hold does not end";
    const std::string before = ClientStats(site, 0)["packets"];
    ASSERT_TRUE(run.Step("wait 1000", "held, step " + std::to_string(k))) << run.Report();
    ASSERT_NE(ClientStats(site, 0)["packets"], before) << "the screen did not change in step " << k;
    std::this_thread::sleep_for(kQuiet);
  }
  ASSERT_TRUE(run.Step(PressLine("up", 1, 33), "released")) << run.Report();
  EXPECT_EQ(site.host().ErrCount("ZConnClntSetEvent()="), 0u)
      << "the host refused the client's input:\n"
      << site.host().ErrTail();
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(run.Step("wait 10", "after the release"));
}

// A client stopped while its operator holds the button never lets go: the host drops it
// at the next delivery and cancels the press, so nothing fires and the host runs on as
// the reference, whose press left the button before it let go.
TEST(E2eFaults, AStoppedClientsHeldPressIsCancelledWithoutAClick) {
  Mirrored run;
  run.site().SetHostResponseTimeout(kShortResponseMs);
  ASSERT_TRUE(run.Start()) << run.Report();
  E2eSite& site = run.site();
  ControlProcess& stalled = site.client(0);
  const std::string name = site.ClientName(0);
  stalled.Ok(PressLine("down", 0, 34));
  site.Step();
  stalled.Stop();
  for (const std::string& line :
       {PressLine("down", 0, 34), std::string("move 1 1"), std::string("up 1 1")}) {
    run.Reference().Ok(line);
  }
  for (int k = 1; HostLists(site, name); ++k) {
    ASSERT_LT(k, 2000) << "the host kept " << name;
    ASSERT_TRUE(run.Step("wait 10", "stalled", false)) << run.Report();
  }
  EXPECT_GE(site.host().ErrCount("to " + name + " failed"), 1u) << site.host().ErrTail();
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(run.Step("wait 10", "after the drop, step " + std::to_string(k + 1)))
        << run.Report();
  }
  stalled.Cont();
}

// A client killed while its operator holds the button and started again under the same
// name: its new session takes the old one's place, and the old press is cancelled on the
// way, so nothing fires and the host runs on as the reference.
TEST(E2eFaults, AClientKilledMidPressAndStartedAgainHasItsPressCancelled) {
  Mirrored run;
  ASSERT_TRUE(run.Start()) << run.Report();
  E2eSite& site = run.site();
  ControlProcess& lost = site.client(0);
  lost.Ok(PressLine("down", 0, 34));
  site.Step();
  lost.Kill();
  ASSERT_GT(lost.Wait(), 128);
  for (const std::string& line :
       {PressLine("down", 0, 34), std::string("move 1 1"), std::string("up 1 1")}) {
    run.Reference().Ok(line);
  }
  // No clock step before it is back: no delivery finds the dead one first.
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(run.Step("wait 10", "started again, step " + std::to_string(k + 1)))
        << run.Report();
  }
}

}  // namespace
