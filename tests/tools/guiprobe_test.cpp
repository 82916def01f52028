// guihost served headless across processes, seen from guiprobe: whole sessions, the
// stop with a waiting and a running client, lost and stalled clients, a full waiting
// list, and the build's example files. Every row runs with the example's security
// settings and with the minimal ones. Rows wait for states (log lines, the probes'
// step lines, exit codes) with generous limits; the stall rows use short time-outs in
// the host's own folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/e2e_site.h"
#include "tests/support/probe_site.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::ProbeProfile;
using testsupport::ProbeSite;
using testsupport::SiteProcess;

// The project's buttons, from its screen tables (screens numbered from 0, as guihost's
// scripts number them): screen 0's button to screen 1, screen 1's button to screen 2, and
// a point of screen 2 beside its button.
const std::string kToScreen1 = "595,453=1";
const std::string kToScreen2 = "730,453=2";
// A press on screen 2's button released off it: the button shows pressed, nothing fires.
const std::string kPressOnScreen2 = "730,453:730,300";

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

ToolRun Program(const std::vector<std::string>& words, const testsupport::TempDir& dir) {
  std::string command;
  for (const std::string& word : words) command += "'" + word + "' ";
  command += ">'" + dir.File("run.out") + "' 2>'" + dir.File("run.err") + "'";
  ToolRun run;
  const int status = std::system(command.c_str());
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = dir.Read("run.out");
  run.err = dir.Read("run.err");
  return run;
}

class GuiprobeTest : public ::testing::TestWithParam<ProbeProfile> {};

// A whole session: the initial data in order (the checker), the 100 dynamic images and
// the object data of the current GUI, the operation right, a press on screen 2 that comes
// back in a change cycle, the connection probe, and a capture guidump reads as sound.
TEST_P(GuiprobeTest, AWholeSessionIsSoundAndItsCaptureRedumps) {
  ProbeSite site(GetParam(), {"probe1"});
  ASSERT_TRUE(site.StartHost()) << site.Report();
  const std::string capture = site.ProbeDir(0) + "session.capture";
  SiteProcess& probe = site.StartProbe(0, {"--save", capture, "--click", kToScreen1, "--click",
                                           kToScreen2, "--click", kPressOnScreen2});
  ASSERT_EQ(probe.Wait(), 0) << site.Report();
  const std::string out = probe.Out();
  for (const char* step :
       {"host " /* the host's address follows */, "genconf result 0 srvError 0 bytes 292\n",
        "start result 0 srvError 0\n", "waiting\n", "complete result 0 srvError 0\n",
        "operation 1\n", "running\n", "connected 1 result 0\n", "end result 0 srvError 0\n",
        "sound\n"}) {
    EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << site.Report();
  }
  EXPECT_NE(out.find("host " + site.HostAddress() + "\n"), std::string::npos) << out;
  // The current GUI: every dynamic image entry and one object making.
  EXPECT_NE(out.find("0x100e DYNAMIC_IMAGE_ALL         100       100"), std::string::npos) << out;
  EXPECT_NE(out.find("0x2000 GUI_OBJECT_ALL              1"), std::string::npos) << out;
  EXPECT_NE(out.find("click 2 730,453 latency"), std::string::npos) << out;
  EXPECT_NE(out.find("screen 2\nclick 3 730,453 latency"), std::string::npos) << out;
  EXPECT_NE(out.find("0x2001 GUI_OBJECT_UPDATE"), std::string::npos) << out;

  testsupport::TempDir dump;
  const ToolRun redump = Program({ProbeSite::DumpProgram(), capture}, dump);
  EXPECT_EQ(redump.code, 0) << redump.out << redump.err;
  EXPECT_NE(redump.out.find("\nsound\n"), std::string::npos) << redump.out;
  EXPECT_EQ(site.StopHost(), 0) << site.Report();
}

// The stop while one client waits (the initial thread held by a stalled first one) and
// another is in remote access: the waiting ones are told 2, the running one 0.
TEST_P(GuiprobeTest, TheStopTellsWaitingClientsTwoAndRunningOnesZero) {
  ProbeSite site(GetParam(), {"running", "stalled", "queued"});
  // The held call must outlast the steps below: the stall ends when the probe is stopped.
  site.SetHost("ResponseTimeout", "60000");
  ASSERT_TRUE(site.StartHost()) << site.Report();
  SiteProcess& running = site.StartProbe(0, {"--hold"});
  ASSERT_TRUE(running.WaitOut("holding\n")) << site.Report();
  SiteProcess& stalled = site.StartProbe(1, {"--slow-ms", "600000", "--slow-phase", "initial"});
  ASSERT_TRUE(stalled.WaitErr("holding the host's SetInitialGuiData call")) << site.Report();
  SiteProcess& queued = site.StartProbe(2, {});
  ASSERT_TRUE(queued.WaitOut("waiting\n")) << site.Report();

  site.host().Signal(SIGTERM);
  // The host's initial thread is in the stalled probe's call: its stop answers it.
  ASSERT_TRUE(site.host().WaitErr("the send threads end after the calls in progress"))
      << site.Report();
  stalled.Signal(SIGTERM);
  EXPECT_EQ(site.host().Wait(), 0) << site.Report();
  const std::string log = site.host().Err();
  // Told (a probe that heard it may be gone before its answer is back: the result is
  // its own business); the probes say what they heard.
  EXPECT_NE(log.find("NoticeEndRemoteAccess(2) to stalled: "), std::string::npos) << log;
  EXPECT_NE(log.find("NoticeEndRemoteAccess(2) to queued: "), std::string::npos) << log;
  EXPECT_NE(log.find("NoticeEndRemoteAccess(0) to running: "), std::string::npos) << log;
  EXPECT_EQ(log.find("no time left"), std::string::npos) << log;
  EXPECT_EQ(running.Wait(), 0) << site.Report();
  EXPECT_NE(running.Out().find("ended by host reason 0\n"), std::string::npos) << site.Report();
  EXPECT_EQ(queued.Wait(), 2) << site.Report();
  EXPECT_NE(queued.Out().find("ended by host reason 2 while waiting for the initial data"),
            std::string::npos)
      << site.Report();
}

// A killed client and a stalled one are dropped at their next delivery; a new client is
// served, and its press switches the screen in the host's own capture.
TEST_P(GuiprobeTest, LostAndStalledClientsAreDroppedAndDispatchGoesOn) {
  ProbeSite site(GetParam(), {"killed", "stalled", "fresh"});
  site.SetHost("ResponseTimeout", "1500");
  site.SetHost("MaxRequestRetries", "0");
  ASSERT_TRUE(site.StartHost({"--capture-gui-data", site.HostDir() + "capture"})) << site.Report();
  SiteProcess& killed = site.StartProbe(0, {"--hold"});
  ASSERT_TRUE(killed.WaitOut("holding\n")) << site.Report();
  SiteProcess& stalled =
      site.StartProbe(1, {"--hold", "--slow-ms", "600000", "--slow-phase", "running"});
  ASSERT_TRUE(stalled.WaitOut("holding\n")) << site.Report();
  killed.Signal(SIGKILL);
  ASSERT_EQ(killed.Wait(), 128 + SIGKILL);

  SiteProcess& fresh = site.StartProbe(2, {"--click", kToScreen1});
  ASSERT_EQ(fresh.Wait(), 0) << site.Report();
  EXPECT_NE(fresh.Out().find("screen 1\n"), std::string::npos) << site.Report();
  // The press's change cycle went to all: both lost clients failed it.
  ASSERT_TRUE(site.host().WaitErr("to killed failed (-3): dropped")) << site.Report();
  ASSERT_TRUE(site.host().WaitErr("to stalled failed (-3): dropped")) << site.Report();

  EXPECT_EQ(site.StopHost(), 0) << site.Report();
  stalled.Signal(SIGTERM);
  // Dropped: the host no longer knows it.
  EXPECT_EQ(stalled.Wait(), 1) << site.Report();
  EXPECT_NE(stalled.Out().find("end result"), std::string::npos) << site.Report();

  testsupport::TempDir dump;
  const ToolRun objects = Program(
      {ProbeSite::DumpProgram(), "--objects", site.HostDir() + "capture/guidata.capture"}, dump);
  EXPECT_EQ(objects.code, 0) << objects.out.substr(0, 4000) << objects.err;
  EXPECT_NE(objects.out.find(" screen 1 pop-ups "), std::string::npos)
      << objects.out.substr(0, 4000);
}

// Seven clients while the first is stalled in its initial data (it stays in the waiting
// list while served): the seventh is refused (-17; the host logs -6); the others complete
// once the first is gone and the call it held failed. The host would wait out the stall,
// so the list fills however slowly the probes start.
TEST_P(GuiprobeTest, TheSeventhWaitingClientIsRefusedTheOthersComplete) {
  std::vector<std::string> names;
  for (int i = 1; i <= 7; ++i) names.push_back("probe" + std::to_string(i));
  ProbeSite site(GetParam(), names);
  site.SetHost("ResponseTimeout", "600000");
  site.SetHost("MaxRequestRetries", "0");
  ASSERT_TRUE(site.StartHost()) << site.Report();
  SiteProcess& first =
      site.StartProbe(0, {"--slow-ms", "600000", "--slow-phase", "initial", "--slow-calls", "1"});
  ASSERT_TRUE(first.WaitErr("holding the host's SetInitialGuiData call")) << site.Report();
  std::vector<SiteProcess*> others;
  for (size_t i = 1; i <= 5; ++i) others.push_back(&site.StartProbe(i, {}));
  for (SiteProcess* probe : others) ASSERT_TRUE(probe->WaitOut("waiting\n")) << site.Report();
  SiteProcess& seventh = site.StartProbe(6, {});
  EXPECT_EQ(seventh.Wait(), 2) << site.Report();
  EXPECT_NE(seventh.Out().find("start result 0 srvError -17\n"), std::string::npos)
      << site.Report();
  EXPECT_TRUE(site.host().WaitErr("ZConnClntPrepareRemoteAccess()=-6, clientName=probe7"))
      << site.Report();
  for (SiteProcess* probe : others) {
    EXPECT_TRUE(probe->Running()) << "served while the first's call is held\n" << site.Report();
  }
  // Gone, its call fails: the host drops it and serves the others.
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(site.host().WaitErr("commonInfo.name=probe1, korErrRet=")) << site.Report();
  for (SiteProcess* probe : others) {
    EXPECT_EQ(probe->Wait(), 0) << site.Report();
    EXPECT_NE(probe->Out().find("sound\n"), std::string::npos) << site.Report();
  }
  EXPECT_EQ(first.Out().find("\nrunning\n"), std::string::npos) << site.Report();
  EXPECT_EQ(site.StopHost(), 0) << site.Report();
}

// The frame's menu commands (each with its menu-open and menu-close notices to the
// engine) run on the main thread while probes start and complete their sessions on the
// host's connection threads: neither waits for the other for good. The host takes its
// commands one at a time while each probe runs, however fast either is; its quit ends a
// session held open, which is told so.
TEST_P(GuiprobeTest, MenuCommandsDuringCompletionsBothFinish) {
  testsupport::E2eSite site(1, GetParam());
  ASSERT_TRUE(site.StartHost()) << site.Report();
  testsupport::ControlProcess& host = site.host();
  ProbeSite& probes = site.probe_site();
  // Menu commands until the probe says text or has ended; the limit only stops a hang.
  const auto menusUntil = [&](SiteProcess& probe, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    int pairs = 0;
    while (!probe.WaitOut(text, 0) && probe.Running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "menu commands for 300 s, waiting for '" << text << "'";
        break;
      }
      host.Ok("menu 40024");
      host.Ok("menu 40025");
      ++pairs;
    }
    return pairs;
  };
  for (int run = 0; run < 2; ++run) {
    SiteProcess& probe = probes.StartProbe(0, {});
    EXPECT_GT(menusUntil(probe, "sound\n"), 0) << "the probe ended before a menu command";
    EXPECT_EQ(probe.Wait(), 0) << site.Report() << probes.Report();
    EXPECT_NE(probe.Out().find("sound\n"), std::string::npos) << probes.Report();
  }
  SiteProcess& held = probes.StartProbe(0, {"--hold"});
  menusUntil(held, "holding\n");
  ASSERT_TRUE(held.WaitOut("holding\n")) << site.Report() << probes.Report();
  host.Ok("quit");
  EXPECT_EQ(host.Wait(), 0) << site.Report();
  EXPECT_EQ(held.Wait(), 0) << probes.Report();
  EXPECT_NE(held.Out().find("ended by host reason 0\n"), std::string::npos) << probes.Report();
  EXPECT_NE(host.Err().find("menu command 40025"), std::string::npos);
}

// The build's example files as scripts/run.sh runs guihost with them (only the ports made
// free): the host logs its address and a probe named guiclient completes.
TEST_P(GuiprobeTest, TheExampleFilesServeAProbeNamedGuiclient) {
  ProbeSite site(GetParam(), {"guiclient"});
  ASSERT_TRUE(site.StartHost()) << site.Report();
  EXPECT_NE(
      site.host().Err().find("ZCommInitializeServer: serving guihost at " + site.HostAddress()),
      std::string::npos);
  SiteProcess& probe = site.StartProbe(0, {"--updates", "1"});
  EXPECT_EQ(probe.Wait(), 0) << site.Report();
  EXPECT_NE(probe.Out().find("updates seconds 1 cycles"), std::string::npos) << site.Report();
  EXPECT_NE(probe.Out().find("sound\n"), std::string::npos) << site.Report();
  EXPECT_EQ(site.StopHost(), 0) << site.Report();
}

// One numbering of the screens. A click of guihost's own script on screen 0's "Next" shows
// what its scripts call screen 1 (the README's script captures it as screen1). From there
// the probe presses screen 1's button 34 with =0, which waits for screen 0, and screen 0's
// "Next" with =1, which waits for screen 1: the host then shows the picture its script's
// click showed (its clock stands still in control mode, so the very same). The probe's
// click lines and guidump's packet bases name the screens 0 and 1 as well.
TEST(GuiprobeScreens, ClickScreensAreNumberedAsTheHostsScriptNumbersThem) {
  testsupport::E2eSite site(1);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  testsupport::ControlProcess& host = site.host();
  host.Ok("click 595 453");
  host.Ok("settle 30000");
  const std::string screen1 = testsupport::E2eSite::FrameHash(host);
  std::string back = testsupport::ProjectClickLine(1, 34);  // "click X Y\n": to screen 0
  back = back.substr(6, back.find('\n') - 6);
  back[back.find(' ')] = ',';

  ProbeSite& probes = site.probe_site();
  const std::string capture = site.ClientDir(0) + "session.capture";
  SiteProcess& probe =
      probes.StartProbe(0, {"--save", capture, "--click", back + "=0", "--click", "595,453=1"});
  ASSERT_EQ(probe.Wait(), 0) << site.Report() << probes.Report();
  const std::string out = probe.Out();
  EXPECT_NE(out.find("click 1 " + back + " latency "), std::string::npos) << out;
  EXPECT_NE(out.find(" ms screen 0\nclick 2 595,453 latency "), std::string::npos) << out;
  EXPECT_NE(out.find(" ms screen 1\n"), std::string::npos) << out;
  host.Ok("settle 30000");
  EXPECT_EQ(testsupport::E2eSite::FrameHash(host), screen1)
      << "--click ...=1 did not end on the screen the host's script calls 1";

  testsupport::TempDir dump;
  const ToolRun objects = Program({ProbeSite::DumpProgram(), "--objects", capture}, dump);
  EXPECT_EQ(objects.code, 0) << objects.out.substr(0, 4000) << objects.err;
  // The bases in order: screen 1 (the current GUI), screen 0, screen 1.
  std::vector<std::string> screens;
  for (size_t at = objects.out.find("    base "); at != std::string::npos;
       at = objects.out.find("    base ", at + 1)) {
    const size_t word = objects.out.find(" screen ", at);
    const size_t end = objects.out.find(" pop-ups ", word);
    ASSERT_NE(end, std::string::npos) << objects.out.substr(at, 200);
    const std::string screen = objects.out.substr(word + 8, end - word - 8);
    if (screens.empty() || screens.back() != screen) screens.push_back(screen);
  }
  EXPECT_EQ(screens, (std::vector<std::string>{"1", "0", "1"})) << objects.out.substr(0, 4000);
}

// Wrong usage is named and answered 2; --help prints the usage and answers 0.
TEST(GuiprobeUsage, HelpAndWrongOptions) {
  testsupport::TempDir dir;
  const ToolRun help = Program({ProbeSite::ProbeProgram(), "--help"}, dir);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: guiprobe", 0), 0u) << help.out;
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--bogus", dir.path()},
                                             {"--click", "12", dir.path()},
                                             {"--click", "1,2:3", dir.path()},
                                             {"--slow-phase", "later", dir.path()},
                                             {dir.path()},
                                             {}}) {
    std::vector<std::string> argv = {ProbeSite::ProbeProgram()};
    argv.insert(argv.end(), words.begin(), words.end());
    const ToolRun run = Program(argv, dir);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find("guiprobe: "), std::string::npos) << run.err;
  }
  const ToolRun unknown = Program({ProbeSite::ProbeProgram(), "--bogus", dir.path()}, dir);
  EXPECT_NE(unknown.err.find("unknown option --bogus"), std::string::npos) << unknown.err;
}

INSTANTIATE_TEST_SUITE_P(Profiles, GuiprobeTest,
                         ::testing::Values(ProbeProfile::Example, ProbeProfile::Minimal),
                         [](const ::testing::TestParamInfo<ProbeProfile>& profile) {
                           return std::string(testsupport::ProbeProfileName(profile.param));
                         });

}  // namespace
