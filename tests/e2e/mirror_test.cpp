// guihost and guiclient as separate processes on loopback: the client finds the host by
// broadcast and mirrors every step of the program run exactly; clicked on the client, the
// run drives the host as a local run does, until the client switches to watching only.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_site.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::ControlProcess;
using testsupport::E2eSite;
using testsupport::ParseStats;
using testsupport::SplitNames;

// A program-run step's click line as the press alone.
std::string Press(uint16_t screen, uint16_t id) {
  std::string line = testsupport::ProjectClickLine(screen, id);
  line = line.substr(0, line.find('\n'));
  return "down" + line.substr(line.find(' '));
}

TEST(E2eMirror, TheClientMirrorsEveryStepOfTheProgramRun) {
  E2eSite site(1);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  ASSERT_TRUE(site.ExpectEqual("once running")) << site.Report();

  // Screen 0's animation and the three screens: a hash that never changed would make the
  // equality worthless.
  std::set<std::string> seen;
  const std::vector<std::string> steps = testsupport::ProgramRunSteps();
  for (size_t k = 0; k < steps.size(); ++k) {
    site.host().Ok(steps[k]);
    site.Step();
    std::string hash;
    if (!site.ExpectEqual("after step " + std::to_string(k + 1) + " (" + steps[k] + ")", &hash)) {
      break;
    }
    seen.insert(hash);
  }
  EXPECT_GE(seen.size(), 4u);

  const std::string text = site.client(0).Ok("stats");
  auto stats = ParseStats(text);
  EXPECT_EQ(stats["status"], "running") << text;
  EXPECT_EQ(stats["sessions"], "1") << text;
  EXPECT_EQ(stats["gaps"], "0") << text;
  EXPECT_EQ(stats["refused"], "0") << text;
  auto lists = ParseStats(site.host().Ok("stats"));
  EXPECT_EQ(SplitNames(lists["remote"]), std::vector<std::string>{site.ClientName(0)});
  EXPECT_EQ(lists["waiting"], "");
}

// The same run with its clicks made on the client, beside a second host that runs it
// with local clicks: after every step both hosts show the same frame and the client the
// host's.
// The name files list guihost before it is up: a client told to connect to it keeps
// asking until it answers, and its title names the host only while their session runs.
TEST(E2eMirror, AClientStartedBeforeItsHostMirrorsItAndItsTitleForgetsItOnceItQuits) {
  E2eSite site(1);
  ASSERT_TRUE(site.StartClient(0, {"--connect", "guihost"})) << site.Report();
  ControlProcess& client = site.client(0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(site.StartHost()) << site.Report();
  // Control mode reads its first command once --connect is done.
  client.Ok("await running 60000", 120);
  // The title as it is now, though the clock that redraws it has not moved yet.
  EXPECT_EQ(client.Ok("title").rfind("MIRVELT QOR Client connected:[guihost] status:[", 0), 0u);
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("a client started before its host")) << site.Report();
  client.Ok("wait 1000");
  EXPECT_EQ(client.Ok("title").rfind("MIRVELT QOR Client connected:[guihost] status:[", 0), 0u);

  site.host().Ok("quit");
  EXPECT_EQ(site.host().Wait(120), 0) << site.host().ErrTail();
  client.Ok("await none 120000", 240);
  EXPECT_EQ(client.Ok("title").rfind("MIRVELT QOR Client connected:[] status:[", 0), 0u)
      << site.Report();
  client.Ok("wait 1000");
  EXPECT_EQ(client.Ok("title").rfind("MIRVELT QOR Client connected:[] status:[", 0), 0u)
      << site.Report();
}

// A host line sent before its host is up waits for it as --connect does, trying the
// address of the name files about once a second and asking the hosts to announce
// themselves meanwhile, and answers once the session runs. This host announces nothing
// (its broadcasts would not arrive): the name files' record must stay while it is asked.
TEST(E2eMirror, AHostLineWaitsForAHostStartedAfterItThatAnnouncesNothing) {
  E2eSite site(1);
  site.SetHostConf("EnableBroadcast", "0");
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  ControlProcess& client = site.client(0);
  const int pending = client.Send("host guihost 240000");
  ASSERT_NE(pending, 0) << client.why();
  // Tried, asked for announcements, and tried again.
  ASSERT_TRUE(E2eSite::WaitFor(
      [&] {
        return client.ErrCount("guihost listed but not answering: asking again") >= 2 &&
               client.ErrCount("the hosts were asked to announce themselves") >= 1;
      },
      "guiclient trying guihost again after asking for announcements"))
      << client.ErrTail();
  ASSERT_TRUE(site.StartHost()) << site.Report();
  EXPECT_EQ(client.Answer(pending, 300), "ok " + std::to_string(pending))
      << client.why() << "\n"
      << client.ErrTail();
  const std::string text = client.Ok("stats");
  EXPECT_EQ(ParseStats(text)["status"], "running") << text;
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("a host started after the host line")) << site.Report();
}

TEST(E2eMirror, ClicksOnTheClientOperateTheHostUntilItOnlyWatches) {
  E2eSite site(1);
  E2eSite local(0);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  ASSERT_TRUE(local.StartHost()) << local.Report();
  ASSERT_TRUE(site.StartClient(0)) << site.Report();
  site.Connect(0);
  local.Step();
  ControlProcess& client = site.client(0);
  ControlProcess& host = site.host();
  ControlProcess& reference = local.host();
  ASSERT_TRUE(site.ExpectEqual("once running")) << site.Report();
  ASSERT_EQ(E2eSite::FrameHash(host), E2eSite::FrameHash(reference));

  // One step: the host's clock on, or a click made on the client (here) and on the
  // reference host (there).
  auto step = [&](const std::string& line, const std::string& what) {
    const bool input = line.rfind("wait ", 0) != 0;
    (input ? client : host).Ok(line);
    reference.Ok(line);
    site.Step();
    local.Step();
    std::string hash;
    const bool mirrored = site.ExpectEqual(what, &hash);
    const bool asLocal = hash == E2eSite::FrameHash(reference);
    EXPECT_TRUE(asLocal) << what << ": the host's frame is not the local run's";
    return mirrored && asLocal;
  };
  const std::vector<std::string> steps = testsupport::ProgramRunSteps();
  for (size_t k = 0; k < steps.size(); ++k) {
    if (!step(steps[k], "after step " + std::to_string(k + 1) + " (" + steps[k] + ")")) {
      FAIL() << site.Report();
    }
  }

  // Watching only: the click on screen 2's quit button stays on the client; the host
  // runs on as the reference does without it.
  client.Ok("menu 40038");
  site.Step();
  client.Ok("wait 1000");
  site.Step();
  EXPECT_EQ(client.Ok("title"), "MIRVELT QOR Client connected:[guihost] status:[Reference]");
  std::string quit = testsupport::ProjectClickLine(2, 53);
  quit = quit.substr(0, quit.find('\n'));
  client.Ok(quit);
  site.Step();
  ASSERT_TRUE(step("wait 100", "a click while watching only")) << site.Report();
  EXPECT_TRUE(host.Answering());

  // Operating again: the press reaches the host's engine as a local one does.
  client.Ok("menu 40039");
  site.Step();
  client.Ok("wait 1000");
  site.Step();
  EXPECT_EQ(client.Ok("title"), "MIRVELT QOR Client connected:[guihost] status:[Operation]");
  const std::string before = E2eSite::FrameHash(host);
  ASSERT_TRUE(step(Press(2, 53), "a press while operating")) << site.Report();
  EXPECT_NE(E2eSite::FrameHash(host), before) << "the press changed nothing";

  const std::string text = client.Ok("stats");
  auto stats = ParseStats(text);
  EXPECT_EQ(stats["gaps"], "0") << text;
  EXPECT_EQ(stats["refused"], "0") << text;
}

}  // namespace
