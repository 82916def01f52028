// guihost_allparts (the test project with every kind of object) and two guiclients on
// loopback: after every kind of transition the host drives (clicked or typed from its
// control mode), both clients show the host's frame. One row per kind: the start screen
// with every part and figure, the screen whose object data pass 64 KiB, the modal and the
// modeless pop-up, the panel holder's panel, the page container's page, run-time images,
// the locale, typing into an edit box, and the operation right moving between the clients
// and the local user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e_site.h"

namespace {

using testsupport::ControlProcess;
using testsupport::E2eSite;
using testsupport::ParseStats;

// Button centres in the host's panel (tests/allparts/data/pages.txt).
struct Button {
  const char* name;
  int x;
  int y;
};
constexpr Button kNext{"next", 55, 25};
constexpr Button kModal{"modal", 155, 25};
constexpr Button kModeless{"modeless", 255, 25};
constexpr Button kLocale{"locale", 355, 25};
constexpr Button kImage{"image", 455, 25};
constexpr Button kPanels{"panels", 555, 25};
constexpr Button kBack{"back", 55, 25};
constexpr Button kPanel{"panel", 155, 25};
constexpr Button kPage{"page", 255, 25};
// Items of the start screen's list (rows of 14 pixels, the font's height, from y 52).
constexpr Button kListItem3{"item 3", 500, 52 + 2 * 14 + 7};
constexpr Button kListItem5{"item 5", 500, 52 + 4 * 14 + 7};
// The start screen's edit box (it shows "Edit").
constexpr Button kEditBox{"edit box", 290 + 75, 50 + 13};
// The pop-ups' close buttons: each window's place plus the button's centre in it.
constexpr Button kModalClose{"close", 200 + 60, 100 + 115};
constexpr Button kModelessClose{"close", 420 + 60, 200 + 115};

std::string Click(const Button& b) {
  return "click " + std::to_string(b.x) + " " + std::to_string(b.y);
}

class AllpartsSite {
 public:
  AllpartsSite() : site_(2) {
    site_.SetHostProgram("guihost_allparts");
    started_ = site_.StartHost() && site_.StartClient(0) && site_.StartClient(1);
    if (!started_) return;
    site_.Connect(0);
    site_.Connect(1);
  }
  bool started() const { return started_; }
  E2eSite& site() { return site_; }
  ControlProcess& host() { return site_.host(); }

  // A click on the host, the site settled, both mirrors compared: the host's hash.
  std::string Step(const Button& b, const std::string& what) { return Step(host(), b, what); }
  std::string Step(ControlProcess& on, const Button& b, const std::string& what) {
    on.Ok(Click(b));
    site_.Step();
    std::string hash;
    site_.ExpectEqual(what + " (" + b.name + " clicked on " + on.label() + ")", &hash);
    return hash;
  }
  std::string Compare(const std::string& what) {
    std::string hash;
    site_.ExpectEqual(what, &hash);
    return hash;
  }

 private:
  E2eSite site_;
  bool started_ = false;
};

// A step that must change the host's frame and one that must bring an earlier frame back.
#define EXPECT_CHANGED(before, after) EXPECT_NE(before, after) << "the click changed nothing"

TEST(E2eAllparts, TheStartScreenWithEveryPartAndFigureIsMirrored) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  s.Compare("the start screen");
  const auto stats = ParseStats(s.site().client(1).Ok("stats"));
  EXPECT_EQ(stats.at("refused"), "0");
  EXPECT_EQ(stats.at("gaps"), "0");
}

TEST(E2eAllparts, AScreenWhoseObjectDataPass64KiBIsMirrored) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string start = s.Compare("the start screen");
  const std::string big = s.Step(kNext, "the big screen");
  EXPECT_CHANGED(start, big);
  EXPECT_EQ(s.Step(kBack, "back on the start screen"), start);
}

TEST(E2eAllparts, TheModalPopupOpensAndClosesOnEveryMirror) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string start = s.Compare("the start screen");
  const std::string open = s.Step(kModal, "the modal pop-up open");
  EXPECT_CHANGED(start, open);
  // Modal: a click beside the window reaches nothing.
  EXPECT_EQ(s.Step(kLocale, "a click beside the modal pop-up"), open);
  EXPECT_CHANGED(open, s.Step(kModalClose, "the modal pop-up closed"));
}

TEST(E2eAllparts, TheModelessPopupOpensAndClosesOnEveryMirror) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string start = s.Compare("the start screen");
  const std::string open = s.Step(kModeless, "the modeless pop-up open");
  EXPECT_CHANGED(start, open);
  // Modeless: the screen below still takes clicks.
  EXPECT_CHANGED(open, s.Step(kLocale, "the locale switched under the modeless pop-up"));
  const std::string closed = s.Step(kModelessClose, "the modeless pop-up closed");
  EXPECT_CHANGED(open, closed);
}

TEST(E2eAllparts, ThePanelHoldersPanelSwitchesOnEveryMirror) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string first = s.Step(kPanels, "the panels screen");
  const std::string second = s.Step(kPanel, "the second panel");
  EXPECT_CHANGED(first, second);
  EXPECT_EQ(s.Step(kPanel, "the first panel again"), first);
}

TEST(E2eAllparts, ThePageContainersPageSwitchesOnEveryMirror) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string first = s.Step(kPanels, "the panels screen");
  const std::string second = s.Step(kPage, "the second page");
  EXPECT_CHANGED(first, second);
  EXPECT_EQ(s.Step(kPage, "the first page again"), first);
}

TEST(E2eAllparts, RuntimeImagesAreRegisteredAndChangedOnEveryMirror) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string start = s.Compare("the start screen");
  const std::string registered = s.Step(kImage, "run-time images registered");
  EXPECT_CHANGED(start, registered);
  const std::string changed = s.Step(kImage, "run-time images changed");
  EXPECT_CHANGED(registered, changed);
}

TEST(E2eAllparts, TheLocaleSwitchesOnEveryMirror) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string first = s.Compare("locale 0");
  const std::string second = s.Step(kLocale, "locale 1");
  EXPECT_CHANGED(first, second);
  EXPECT_EQ(s.Step(kLocale, "locale 0 again"), first);
}

// A click gives the edit box the focus; the characters and the Backspace then typed on
// the host edit its text, each step seen by every mirror.
TEST(E2eAllparts, TypingIntoAClickedEditBoxIsMirrored) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string start = s.Compare("the start screen");
  const std::string focused = s.Step(kEditBox, "the edit box focused");
  EXPECT_CHANGED(start, focused);
  struct Typed {
    const char* line;
    const char* what;
  };
  const Typed steps[] = {
      {"char 0x78", "x typed"}, {"char 0x79", "y typed"}, {"key 8", "Backspace pressed"}};
  std::vector<std::string> frames{focused};
  for (const Typed& t : steps) {
    s.host().Ok(t.line);
    s.site().Step();
    frames.push_back(s.Compare(std::string(t.what) + " in the edit box"));
    EXPECT_NE(frames[frames.size() - 2], frames.back()) << t.what << " changed nothing";
  }
  // Backspace takes the y back: the box shows what it showed after the x.
  EXPECT_EQ(frames[3], frames[1]);
}

// Every client holds the operation right: a click on either client operates the host,
// and so does one on the host itself, each seen by every mirror.
TEST(E2eAllparts, TheOperationRightMovesBetweenTheClientsAndTheLocalUser) {
  AllpartsSite s;
  ASSERT_TRUE(s.started()) << s.site().Report();
  const std::string first = s.Compare("locale 0");
  const std::string second = s.Step(s.site().client(0), kLocale, "locale 1");
  EXPECT_CHANGED(first, second);
  EXPECT_EQ(s.Step(s.site().client(1), kLocale, "locale 0 again"), first);
  EXPECT_EQ(s.Step(s.host(), kLocale, "locale 1 again"), second);
  // A press on a client's list selects the host's item; the other client's and the local
  // one select others.
  const std::string third = s.Step(s.site().client(0), kListItem3, "item 3 selected");
  EXPECT_CHANGED(second, third);
  EXPECT_CHANGED(third, s.Step(s.site().client(1), kListItem5, "item 5 selected"));
  EXPECT_EQ(s.Step(s.host(), kListItem3, "item 3 selected again"), third);
  // A client that only watches keeps its press; operating again, it reaches the host.
  ControlProcess& watcher = s.site().client(0);
  watcher.Ok("menu 40038");
  s.site().Step();
  watcher.Ok("wait 1000");
  s.site().Step();
  EXPECT_EQ(watcher.Ok("title"), "MIRVELT QOR Client connected:[guihost] status:[Reference]");
  EXPECT_EQ(s.Step(watcher, kListItem5, "a press while watching only"), third);
  watcher.Ok("menu 40039");
  s.site().Step();
  watcher.Ok("wait 1000");
  s.site().Step();
  EXPECT_EQ(watcher.Ok("title"), "MIRVELT QOR Client connected:[guihost] status:[Operation]");
  EXPECT_CHANGED(third, s.Step(watcher, kListItem5, "a press while operating again"));
}

}  // namespace
