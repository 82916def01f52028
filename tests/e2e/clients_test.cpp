// Several guiclients on one guihost: six may wait for the initial data and five be in
// remote access, the sixth to complete replaces the oldest; the end of a session from
// either side leaves the others mirroring and every client that lost its host empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e_site.h"

namespace {

using testsupport::ControlProcess;
using testsupport::E2eSite;
using testsupport::ParseStats;
using testsupport::SplitNames;

using Names = std::vector<std::string>;

std::string Joined(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return "[" + text + "]";
}

// The host's lists, in list order.
struct HostLists {
  Names waiting;
  Names remote;
  Names ending;
};

// With 'animate' the host's clock runs on 10 ms first, so that screen 0's animation goes
// on between the other commands of a row.
HostLists Lists(ControlProcess& host, bool animate) {
  if (animate) host.Ok("wait 10");
  auto words = ParseStats(host.Ok("stats"));
  return {SplitNames(words["waiting"]), SplitNames(words["remote"]), SplitNames(words["ending"])};
}

// The clients in the order the host let them into remote access: its log numbers each
// entry.
Names Entries(const ControlProcess& host) {
  const std::string mark = "ZConnClntStartRemoteAccess: ";
  const std::string as = " in remote access as entry ";
  std::vector<std::pair<unsigned long, std::string>> numbered;
  std::istringstream log(host.Err());
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(mark);
    const size_t asAt = at == std::string::npos ? at : line.find(as, at);
    if (asAt == std::string::npos) continue;
    const std::string name = line.substr(at + mark.size(), asAt - at - mark.size());
    numbered.emplace_back(std::strtoul(line.c_str() + asAt + as.size(), nullptr, 10), name);
  }
  std::sort(numbered.begin(), numbered.end());
  Names names;
  for (const auto& entry : numbered) names.push_back(entry.second);
  return names;
}

// Client i named name; clients() when none is.
size_t IndexOf(const E2eSite& site, const std::string& name) {
  size_t i = 0;
  while (i < site.clients() && site.ClientName(i) != name) ++i;
  return i;
}

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string Describe(const HostLists& lists) {
  return "waiting=" + Joined(lists.waiting) + " remote=" + Joined(lists.remote) +
         " ending=" + Joined(lists.ending);
}

// Screen 0 stands still for its first two seconds, then animates: the rows run past
// that, so that changes travel while clients queue, start, end and quit.
void StartAnimating(ControlProcess& host) { host.Ok("wait 2500"); }

// The client chooses guihost and its session runs.
void Connect(E2eSite& site, size_t i) {
  site.client(i).Ok("host guihost 60000", 120);
  site.client(i).Ok("await running 60000", 120);
}

// Steps of the host's clock, settled after each, the listed clients equal to the host
// after every one: how many different frames they showed (0 after a mismatch).
size_t AnimatedSteps(E2eSite& site, int steps, const std::vector<size_t>& clients,
                     const std::string& what) {
  std::set<std::string> frames;
  for (int k = 0; k < steps; ++k) {
    site.host().Ok("wait 10");
    site.Step();
    std::string hash;
    if (!site.ExpectEqual(what + ", step " + std::to_string(k + 1), clients, &hash)) return 0;
    frames.insert(hash);
  }
  return frames.size();
}

// A client mirroring without a fault: running, nothing refused, no send-order gap.
void ExpectCleanRun(E2eSite& site, size_t i) {
  const std::string text = site.client(i).Ok("stats");
  auto stats = ParseStats(text);
  EXPECT_EQ(stats["status"], "running") << site.ClientName(i) << ": " << text;
  EXPECT_EQ(stats["refused"], "0") << site.ClientName(i) << ": " << text;
  EXPECT_EQ(stats["gaps"], "0") << site.ClientName(i) << ": " << text;
}

// A client whose host ended its session: told why, back in an empty session.
void ExpectToldAndEmpty(E2eSite& site, size_t i, int reason) {
  ControlProcess& client = site.client(i);
  const std::string name = site.ClientName(i);
  client.Ok("await none 60000", 120);
  auto stats = ParseStats(client.Ok("stats"));
  EXPECT_EQ(stats["status"], "none") << name;
  EXPECT_EQ(client.ErrCount("guihost ended the session (reason " + std::to_string(reason) + ")"),
            1u)
      << name << "'s log:\n"
      << client.ErrTail();
}

// The host's log line for an end notice (written by its send thread: waited for).
bool HostTold(E2eSite& site, const std::string& name, int reason) {
  const std::string line = "NoticeEndRemoteAccess(" + std::to_string(reason) + ") to " + name + ":";
  return E2eSite::WaitFor([&] { return site.host().ErrCount(line) == 1; },
                          "one line '" + line + "' in guihost's log", 120);
}

TEST(E2eClients, SixWaitTheSeventhIsRefusedAndTheSixthToCompleteReplacesTheOldest) {
  constexpr size_t kClients = 7;
  constexpr size_t kWaiting = 6;
  E2eSite site(kClients);
  // Eight sanitized processes on a small machine.
  site.SetQuarantine(16);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  StartAnimating(site.host());
  for (size_t i = 0; i < kClients; ++i) ASSERT_TRUE(site.StartClient(i)) << site.Report();
  ControlProcess& host = site.host();

  // Held, the initial send thread starts nobody: each client waits where it queued.
  host.Ok("hold-initial on");
  Names order;
  std::vector<int> pending;
  for (size_t i = 0; i < kWaiting; ++i) {
    pending.push_back(site.client(i).Send("host guihost 60000"));
    ASSERT_NE(pending.back(), 0) << site.client(i).why();
    order.push_back(site.ClientName(i));
    HostLists lists;
    ASSERT_TRUE(E2eSite::WaitFor(
        [&] {
          lists = Lists(host, true);
          return lists.waiting == order;
        },
        "guihost's waiting list " + Joined(order)))
        << Describe(lists) << "\n"
        << site.Report();
    EXPECT_TRUE(lists.remote.empty()) << Describe(lists);
  }

  // The seventh finds the waiting list full: its start is refused and it stays empty.
  ControlProcess& seventh = site.client(kWaiting);
  seventh.Ok("host guihost 60000", 120);
  const std::string await = seventh.Command("await running 60000", 120);
  EXPECT_EQ(await.rfind("error ", 0), 0u) << await;
  EXPECT_NE(await.find("(the start answered -17)"), std::string::npos) << await;
  EXPECT_GE(seventh.ErrCount("srvError=-17"), 1u) << seventh.ErrTail();
  EXPECT_EQ(ParseStats(seventh.Ok("stats"))["status"], "none");
  const std::string refusal =
      "ZConnClntPrepareRemoteAccess()=-6, clientName=" + site.ClientName(kWaiting);
  EXPECT_TRUE(E2eSite::WaitFor([&] { return host.ErrCount(refusal) == 1; },
                               "one line '" + refusal + "' in guihost's log", 120));
  EXPECT_EQ(Lists(host, true).waiting, order);

  // Released, the six complete, each at its own pace: they enter remote access in the
  // order they complete, which is the host's entry numbers (in its log), not the order
  // they queued. Each list seen is a run of the entry order, at most five long; the
  // first to enter is replaced when the sixth does.
  host.Ok("hold-initial off");
  Names entered;
  HostLists lists;
  std::vector<Names> seen;
  ASSERT_TRUE(E2eSite::WaitFor(
      [&] {
        // The log first: the host writes an entry's line after its lists changed, so lists
        // read next are at least as new as the entries read.
        entered = Entries(host);
        lists = Lists(host, true);
        if (seen.empty() || seen.back() != lists.remote) seen.push_back(lists.remote);
        return entered.size() == kWaiting && lists.waiting.empty() && lists.remote.size() == 5 &&
               lists.ending.empty();
      },
      "six entries in guihost's log, its lists waiting=[] remote=[five] ending=[]"))
      << Describe(lists) << " entries " << Joined(entered) << "\n"
      << site.Report();
  EXPECT_EQ(Sorted(entered), Sorted(order)) << "entered " << Joined(entered);
  const Names lastFive(entered.begin() + 1, entered.end());
  EXPECT_EQ(lists.remote, lastFive) << "remote access not in the order of entry";
  for (const Names& remote : seen) {
    const auto at =
        remote.empty() ? entered.end() : std::find(entered.begin(), entered.end(), remote.front());
    EXPECT_TRUE(remote.empty() ||
                (remote.size() <= 5 && std::distance(at, entered.end()) >= std::ssize(remote) &&
                 std::equal(remote.begin(), remote.end(), at)))
        << "remote access " << Joined(remote) << " not a run of the entry order "
        << Joined(entered);
  }
  const std::string replacing = "as entry 6, replacing " + entered.front();
  EXPECT_EQ(host.ErrCount(replacing), 1u) << host.ErrTail();
  EXPECT_EQ(host.ErrCount(", replacing "), 1u) << host.ErrTail();

  const size_t replaced = IndexOf(site, entered.front());
  ASSERT_LT(replaced, kWaiting) << entered.front();
  std::vector<size_t> inAccess;
  for (const std::string& name : lastFive) {
    inAccess.push_back(IndexOf(site, name));
    ASSERT_LT(inAccess.back(), kWaiting) << name;
  }
  for (size_t i = 0; i < kWaiting; ++i) {
    const std::string answer = site.client(i).Answer(pending[i], 120);
    EXPECT_EQ(answer, "ok " + std::to_string(pending[i]))
        << site.ClientName(i) << "'s 'host guihost': " << site.client(i).why();
  }
  EXPECT_TRUE(HostTold(site, entered.front(), 1));
  ExpectToldAndEmpty(site, replaced, 1);
  for (size_t i : inAccess) site.client(i).Ok("await running 60000", 120);

  // The animation stopped and everything settled: the five mirror the host exactly.
  site.Step();
  EXPECT_TRUE(site.ExpectEqual("five in remote access", inAccess));
  for (size_t i : inAccess) ExpectCleanRun(site, i);
  lists = Lists(host, false);
  EXPECT_TRUE(lists.waiting.empty() && lists.remote == lastFive && lists.ending.empty())
      << Describe(lists);
  // Only the replaced one was told; the refused one never started a session that ran.
  // The replaced one's entry is in the host's log: whether its own side saw the session
  // run before the notice came is its pace, not the host's.
  EXPECT_EQ(host.ErrCount("NoticeEndRemoteAccess("), 1u) << host.ErrTail();
  auto first = ParseStats(site.client(replaced).Ok("stats"));
  EXPECT_EQ(first["sessions"], "1");
  auto refused = ParseStats(seventh.Ok("stats"));
  EXPECT_EQ(refused["status"], "none");
  EXPECT_EQ(refused["sessions"], "1");
  EXPECT_EQ(refused["running"], "0");
  EXPECT_FALSE(::testing::Test::HasFailure()) << site.Report();
}

// The host ends (its `quit`, or its input closed as at a script's end) with two clients
// in remote access and one waiting for its initial data: those in remote access are
// told 0 (the host stopped), the waiting one 2 (its start was cut short); each is back
// in an empty session.
void HostQuits(bool quitCommand) {
  E2eSite site(3);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  StartAnimating(site.host());
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(site.StartClient(i)) << site.Report();
  ControlProcess& host = site.host();
  Connect(site, 0);
  Connect(site, 1);
  ASSERT_GT(AnimatedSteps(site, 5, {0, 1}, "two in remote access"), 1u) << site.Report();

  host.Ok("hold-initial on");
  const int pending = site.client(2).Send("host guihost 60000");
  ASSERT_NE(pending, 0) << site.client(2).why();
  HostLists lists;
  ASSERT_TRUE(E2eSite::WaitFor(
      [&] {
        lists = Lists(host, true);
        return lists.waiting == Names{site.ClientName(2)};
      },
      "guihost's waiting list [" + site.ClientName(2) + "]"))
      << Describe(lists) << "\n"
      << site.Report();

  if (quitCommand) {
    host.Ok("quit");
  } else {
    host.CloseInput();
  }
  EXPECT_EQ(host.Wait(120), 0) << host.ErrTail();
  EXPECT_TRUE(HostTold(site, site.ClientName(0), 0));
  EXPECT_TRUE(HostTold(site, site.ClientName(1), 0));
  EXPECT_TRUE(HostTold(site, site.ClientName(2), 2));
  const std::string answer = site.client(2).Answer(pending, 120);
  EXPECT_EQ(answer, "ok " + std::to_string(pending)) << site.client(2).why();
  for (size_t i = 0; i < 2; ++i) ExpectToldAndEmpty(site, i, 0);
  ExpectToldAndEmpty(site, 2, 2);
  EXPECT_EQ(ParseStats(site.client(2).Ok("stats"))["running"], "0");
  EXPECT_FALSE(::testing::Test::HasFailure()) << site.Report();
}

TEST(E2eClients, TheHostQuitsAndEveryClientIsToldAndEmpty) { HostQuits(true); }

TEST(E2eClients, TheHostsInputEndsAndEveryClientIsToldAndEmpty) { HostQuits(false); }

// A client quits while the host animates: it ends its access on the way out, the host's
// lists drop it, the two others go on mirroring every frame.
TEST(E2eClients, AClientThatQuitsIsDroppedAndTheOthersStayEqual) {
  E2eSite site(3);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  StartAnimating(site.host());
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(site.StartClient(i)) << site.Report();
  ControlProcess& host = site.host();
  for (size_t i = 0; i < 3; ++i) Connect(site, i);
  ASSERT_GT(AnimatedSteps(site, 5, {0, 1, 2}, "three in remote access"), 1u) << site.Report();

  ControlProcess& leaving = site.client(1);
  leaving.Ok("quit");
  EXPECT_EQ(leaving.Wait(120), 0) << leaving.ErrTail();
  const Names staying = {site.ClientName(0), site.ClientName(2)};
  HostLists lists;
  ASSERT_TRUE(E2eSite::WaitFor(
      [&] {
        lists = Lists(host, true);
        return lists.remote == staying && lists.waiting.empty() && lists.ending.empty();
      },
      "guihost's lists waiting=[] remote=" + Joined(staying) + " ending=[]"))
      << Describe(lists) << "\n"
      << site.Report();

  EXPECT_GT(AnimatedSteps(site, 10, {0, 2}, "after the quit"), 1u)
      << "screen 0 did not animate: the equality shows little";
  ExpectCleanRun(site, 0);
  ExpectCleanRun(site, 2);
  EXPECT_EQ(Lists(host, false).remote, staying);
  // The quitting client told the host itself: no delivery to it failed.
  EXPECT_EQ(host.ErrCount("to " + site.ClientName(1) + " failed"), 0u) << host.ErrTail();
  EXPECT_FALSE(::testing::Test::HasFailure()) << site.Report();
}

}  // namespace
