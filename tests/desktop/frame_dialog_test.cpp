// The frame, menu, dialog and message-box model (headless), and the real windows of
// the FLTK backend on a private X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/dialog.h"
#include "desktop/fltk/fltk_menu.h"
#include "desktop/fonts.h"
#include "desktop/frame.h"
#include "desktop/window.h"
#include "tests/support/xvfb.h"
// Last: Xlib's macros (None among them) would clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef InputOnly

namespace {

using desktop::ControlKind;
using desktop::ControlSpec;
using desktop::Dialog;
using desktop::DialogMessage;
using desktop::DialogNotify;
using desktop::DialogSpec;
using desktop::MenuEntry;
using desktop::PumpMode;
using desktop::PumpResult;

// limit is an edit's character limit, buddy the id of the edit an up-down steps, and min and max
// the up-down's range, as the dialog model reads them.
ControlSpec Control(ControlKind kind, uint16_t id, const std::string& text = {}, int32_t limit = 0,
                    uint16_t buddy = 0, int32_t min = 0, int32_t max = 0) {
  ControlSpec c;
  c.kind = kind;
  c.id = id;
  c.text = text;
  c.limit = limit;
  c.buddy = buddy;
  c.min = min;
  c.max = max;
  return c;
}

// A dialog with one control of every kind.
DialogSpec EveryKind() {
  DialogSpec s;
  // Answerers and message-box records recognise this dialog by id 113.
  s.id = 113;
  s.title = "Every kind";
  // Labels carry id 0 and cannot be found by id. Edit 1038 has a 3-character limit and is the
  // buddy of up-down 1052, whose range is 25..800. Edit 1040 has no limit. The three radios form
  // one group.
  s.controls = {
      Control(ControlKind::Label, 0, "Target:"),
      Control(ControlKind::Combo, 1000, {}, 32),
      Control(ControlKind::Label, 0, "Zoom (%):"),
      Control(ControlKind::Edit, 1038, {}, 3),
      Control(ControlKind::UpDown, 1052, {}, 0, 1038, 25, 800),
      Control(ControlKind::Edit, 1040, {}, 0),
      Control(ControlKind::Radio, 1014, "400 %"),
      Control(ControlKind::Radio, 1015, "200 %"),
      Control(ControlKind::Radio, 1016, "a/b\\c_d && @e"),
      Control(ControlKind::Button, desktop::DIALOG_OK, "OK"),
      Control(ControlKind::Button, desktop::DIALOG_CANCEL, "Cancel"),
  };
  return s;
}

// What a procedure saw, one line a message.
struct ProcLog {
  std::vector<std::string> lines;

  // Each message first appends a line such as "init" or "cmd 1015 clicked selected"-style text to
  // lines, then runs the optional callback. Without a callback the procedure returns 1. The lambda
  // holds this, so the ProcLog must outlive every dialog using it.
  desktop::DialogProc Proc(std::function<int(Dialog&, DialogMessage, uint16_t)> then = {}) {
    return [this, then](Dialog& d, DialogMessage m, uint16_t id, DialogNotify n) {
      std::string line = m == DialogMessage::Init ? "init" : "cmd " + std::to_string(id);
      if (n == DialogNotify::Clicked) line += " clicked";
      if (n == DialogNotify::SelectionChanged) line += " selected";
      lines.push_back(line);
      return then ? then(d, m, id) : 1;
    };
  }
};

// ---- The dialog model ----------------------------------------------------------

TEST(DialogModel, CombosKeepItemsValuesAndSelection) {
  Dialog d(EveryKind(), nullptr);
  EXPECT_EQ(d.ComboCount(1000), 0);
  EXPECT_EQ(d.ComboSelection(1000), -1);
  EXPECT_EQ(d.ComboAdd(1000, "first"), 0);
  // An empty string is still an item and takes its own index.
  EXPECT_EQ(d.ComboAdd(1000, ""), 1);
  EXPECT_EQ(d.ComboAdd(1000, "third"), 2);
  EXPECT_TRUE(d.ComboSetItemValue(1000, 2, 0x10003));
  EXPECT_EQ(d.ComboItemValue(1000, 2), 0x10003);
  EXPECT_EQ(d.ComboItemValue(1000, 0), 0);  // added with 0
  EXPECT_TRUE(d.ComboSelect(1000, 2));
  EXPECT_EQ(d.Text(1000), "third");
  // Selecting -1 clears the selection, and the combo's text reads empty.
  EXPECT_TRUE(d.ComboSelect(1000, -1));
  EXPECT_EQ(d.Text(1000), "");

  struct Bad {
    const char* what;
    std::function<bool(Dialog&)> call;
  };
  // Each bad call must fail and leave Revision unchanged, so a refused call never counts as a
  // change.
  const Bad bad[] = {
      {"select past the end", [](Dialog& x) { return x.ComboSelect(1000, 3); }},
      {"select below -1", [](Dialog& x) { return x.ComboSelect(1000, -2); }},
      {"value of a bad index", [](Dialog& x) { return x.ComboItemValue(1000, 3) != -1; }},
      {"set value of a bad index", [](Dialog& x) { return x.ComboSetItemValue(1000, -1, 5); }},
      {"text of a bad index", [](Dialog& x) { return !x.ComboItemText(1000, 7).empty(); }},
      {"add to an edit", [](Dialog& x) { return x.ComboAdd(1038, "x") != -1; }},
      {"count of a radio", [](Dialog& x) { return x.ComboCount(1014) != -1; }},
      {"select in an unknown id", [](Dialog& x) { return x.ComboSelect(4242, 0); }},
  };
  for (const Bad& b : bad) {
    const uint64_t revision = d.Revision();
    EXPECT_FALSE(b.call(d)) << b.what;
    EXPECT_EQ(d.Revision(), revision) << b.what;
  }
  EXPECT_EQ(d.ComboCount(1000), 3);

  d.ComboSelect(1000, 1);
  // ComboClear drops the items and the selection; a value at a former index then reads -1.
  d.ComboClear(1000);
  EXPECT_EQ(d.ComboCount(1000), 0);
  EXPECT_EQ(d.ComboSelection(1000), -1);
  EXPECT_EQ(d.ComboItemValue(1000, 0), -1);
}

TEST(DialogModel, TypedTextIsCutToTheLimitInCharacters) {
  struct Case {
    int32_t limit;
    std::string typed;
    std::string kept;
  };
  // Limits count code points, not bytes: at limit 2, 'a' plus a four-byte emoji survives whole,
  // and two emoji fit a limit of 4. A limit of 0 keeps all 2000 characters.
  const Case cases[] = {
      {3, "12345", "123"},
      {3, "12", "12"},
      {0, std::string(2000, 'x'), std::string(2000, 'x')},
      {2, "\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\xA4\xC3\xB6"},                  // äöü
      {1, "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5"},                      // 日本
      {2, "a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x80"},                    // a😀b
      {4, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    Dialog d(EveryKind(), nullptr);
    d.SetTextLimit(1040, c.limit);
    EXPECT_EQ(d.TextLimit(1040), c.limit);
    ASSERT_TRUE(d.UserType(1040, c.typed)) << c.limit;
    EXPECT_EQ(d.Text(1040), c.kept) << "limit " << c.limit << " typed " << c.typed;
  }
  // The limit from the dialog's layout, and the program's own text is never cut.
  Dialog d(EveryKind(), nullptr);
  EXPECT_EQ(d.TextLimit(1038), 3);
  d.SetText(1038, "12345");
  EXPECT_EQ(d.Text(1038), "12345");
  d.UserType(1038, "12345");
  EXPECT_EQ(d.Text(1038), "123");
  EXPECT_FALSE(d.UserType(1000, "combo"));  // not an edit
}

TEST(DialogModel, RadiosFormOneGroupAndAClickChecksBeforeTheProcedureRuns) {
  ProcLog log;
  bool checkedWhenCalled = false;
  Dialog d(EveryKind(), log.Proc([&](Dialog& x, DialogMessage, uint16_t id) {
             // Records whether, when the procedure sees the click on 1015, that radio is already
             // checked and 1014 already cleared.
             checkedWhenCalled = id == 1015 && x.IsChecked(1015) && !x.IsChecked(1014);
             return 1;
           }));
  d.CheckRadio(1014, true);
  EXPECT_TRUE(d.IsChecked(1014));
  d.CheckRadio(1016, true);
  EXPECT_FALSE(d.IsChecked(1014));
  EXPECT_TRUE(d.IsChecked(1016));
  d.CheckRadio(1016, false);  // unchecking leaves the others alone
  EXPECT_FALSE(d.IsChecked(1014));
  EXPECT_FALSE(d.IsChecked(1016));
  d.CheckRadio(1014, true);
  ASSERT_TRUE(d.UserClick(1015));
  EXPECT_TRUE(checkedWhenCalled);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"cmd 1015 clicked"}));
  // The click moved the check from 1014 to 1015.
  EXPECT_FALSE(d.IsChecked(1014));
  EXPECT_FALSE(d.IsChecked(1038));  // not a radio
}

TEST(DialogModel, DisabledControlsRefuseWhatTheUserDoes) {
  ProcLog log;
  Dialog d(EveryKind(), log.Proc());
  d.ComboAdd(1000, "a");
  d.ComboAdd(1000, "b");
  d.SetText(1038, "100");
  struct Case {
    uint16_t disabled;
    std::function<bool(Dialog&)> act;
  };
  // The last case disables the buddy edit rather than the up-down itself.
  const Case cases[] = {
      {1000, [](Dialog& x) { return x.UserSelect(1000, 1); }},
      {1038, [](Dialog& x) { return x.UserType(1038, "5"); }},
      {1015, [](Dialog& x) { return x.UserClick(1015); }},
      {desktop::DIALOG_OK, [](Dialog& x) { return x.UserClick(desktop::DIALOG_OK); }},
      {1052, [](Dialog& x) { return x.UserStep(1052, 1); }},
      {1038, [](Dialog& x) { return x.UserStep(1052, 1); }},  // its buddy
  };
  // Each control is enabled again before the next case, so only one is disabled at a time.
  for (const Case& c : cases) {
    d.Enable(c.disabled, false);
    EXPECT_FALSE(d.IsEnabled(c.disabled));
    EXPECT_FALSE(c.act(d)) << c.disabled;
    d.Enable(c.disabled, true);
  }
  // No refused action reached the procedure or changed the model.
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(d.ComboSelection(1000), -1);
  EXPECT_EQ(d.Text(1038), "100");
  EXPECT_FALSE(d.IsChecked(1015));
  // An unknown id reads as disabled.
  EXPECT_FALSE(d.IsEnabled(4242));

  // Enabled again, each acts.
  EXPECT_TRUE(d.UserSelect(1000, 1));
  EXPECT_TRUE(d.UserStep(1052, 1));
  // One step from "100" within 25..800 gives "101".
  EXPECT_EQ(d.Text(1038), "101");
  EXPECT_FALSE(d.UserSelect(1000, 2));  // no such item
  EXPECT_FALSE(d.UserClick(1038));      // an edit is not clicked
  EXPECT_FALSE(d.UserClick(4242));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"cmd 1000 selected"}));
}

TEST(DialogModel, UpDownStepsItsBuddyWithinTheRange) {
  struct Case {
    int32_t min;
    int32_t max;
    std::string text;
    int32_t steps;
    std::string after;
  };
  // Worked cases: "795" + 10 clamps to 800. An empty text counts as the minimum, so +1 gives 26.
  // "12a" and "-5" end at 25. A 20-digit number past int32 ends at 800. The reversed range 100..5
  // acts as 5..100, so "50" + 100 stops at 100 and "x" - 3 stays at 5.
  const Case cases[] = {
      {25, 800, "795", 10, "800"},  // clamped above
      {25, 800, "30", -10, "25"},   // clamped below
      {25, 800, "100", 1, "101"},
      {25, 800, "100", -1, "99"},
      {25, 800, "", 1, "26"},       // not a number: the minimum
      {25, 800, "12a", 0, "25"},
      {25, 800, "-5", 0, "25"},
      {25, 800, "99999999999999999999", 0, "800"},  // far above the range
      {100, 5, "50", 100, "100"},   // a reversed range steps within the same bounds
      {100, 5, "x", -3, "5"},
      {0, 65535, "65535", 1, "65535"},
  };
  for (const Case& c : cases) {
    Dialog d(EveryKind(), nullptr);
    d.SetRange(1052, c.min, c.max);
    d.SetText(1038, c.text);
    ASSERT_TRUE(d.UserStep(1052, c.steps)) << c.text;
    EXPECT_EQ(d.Text(1038), c.after) << c.min << ".." << c.max << " " << c.text << " "
                                     << c.steps;
  }
  Dialog d(EveryKind(), nullptr);
  int32_t lo = 0;
  int32_t hi = 0;
  // Without SetRange the range is the layout's 25..800.
  ASSERT_TRUE(d.Range(1052, &lo, &hi));  // from the layout
  EXPECT_EQ(lo, 25);
  EXPECT_EQ(hi, 800);
  EXPECT_FALSE(d.Range(1038, &lo, &hi));
  EXPECT_FALSE(d.UserStep(1038, 1));  // an edit is not an up-down

  // An up-down whose buddy is not an edit does nothing.
  DialogSpec s;
  // Up-down 8's buddy 7 is a combo, not an edit, and 9's buddy 77 is no control at all.
  s.controls = {Control(ControlKind::Combo, 7), Control(ControlKind::UpDown, 8, {}, 0, 7, 0, 9),
                Control(ControlKind::UpDown, 9, {}, 0, 77, 0, 9)};
  Dialog orphan(s, nullptr);
  EXPECT_FALSE(orphan.UserStep(8, 1));
  EXPECT_FALSE(orphan.UserStep(9, 1));
}

TEST(DialogModel, EndCountsOnceAndStopsTheUser) {
  ProcLog log;
  Dialog d(EveryKind(), log.Proc([](Dialog& x, DialogMessage m, uint16_t id) {
             // Init returns 7, which InitResult keeps. Every other message returns 0, and OK ends
             // the dialog with 1.
             if (m == DialogMessage::Command && id == desktop::DIALOG_OK) x.End(1);
             return m == DialogMessage::Init ? 7 : 0;
           }));
  d.ComboAdd(1000, "a");
  d.RunInit();
  EXPECT_EQ(d.InitResult(), 7);
  EXPECT_TRUE(d.UserSelect(1000, 0));
  EXPECT_TRUE(d.UserClick(1015));
  EXPECT_TRUE(d.UserClick(desktop::DIALOG_OK));
  EXPECT_TRUE(d.Ended());
  EXPECT_EQ(d.Result(), 1);
  const uint64_t revision = d.Revision();
  // A second End is ignored: the result stays 1 and Revision does not move.
  d.End(2);
  EXPECT_EQ(d.Result(), 1);
  EXPECT_EQ(d.Revision(), revision);
  // After End every user action is refused and nothing more reaches the procedure.
  EXPECT_FALSE(d.UserClick(desktop::DIALOG_CANCEL));
  EXPECT_FALSE(d.UserSelect(1000, 0));
  EXPECT_FALSE(d.UserType(1040, "x"));
  EXPECT_FALSE(d.UserStep(1052, 1));
  // DIALOG_OK prints as 1 in the log line.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"init", "cmd 1000 selected", "cmd 1015 clicked",
                                                 "cmd 1 clicked"}));
}

TEST(DialogModel, FocusAndTextsOfAnyControl) {
  Dialog d(EveryKind(), nullptr);
  // Focus reads 0 until one is set.
  EXPECT_EQ(d.Focus(), 0);
  d.SetFocus(1040);
  EXPECT_EQ(d.Focus(), 1040);
  d.SetFocus(4242);  // unknown: ignored
  EXPECT_EQ(d.Focus(), 1040);
  // Text of a radio or button reads and sets its caption.
  EXPECT_EQ(d.Text(1014), "400 %");  // a radio's text is its caption
  d.SetText(desktop::DIALOG_OK, "Apply");
  EXPECT_EQ(d.Text(desktop::DIALOG_OK), "Apply");
  EXPECT_EQ(d.Text(1038), "");       // edits start empty
  ASSERT_NE(d.Find(1052), nullptr);
  EXPECT_EQ(d.Find(1052)->buddy, 1038);
  EXPECT_EQ(d.Find(0), nullptr);     // labels have no id
}

// ---- Dialogs and message boxes, headless ----------------------------------------

class HeadlessDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dialogs need a window to own them, so a small panel is created after Init. The record of
    // shown boxes is cleared so counts start at zero.
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    desktop::PanelOptions o;
    o.width = 64;
    o.height = 48;
    ASSERT_TRUE(desktop::PanelCreate(o));
    desktop::ClearMessageBoxesShown();
  }
  void TearDown() override {
    // The answerer and the failure switch are global, so they are reset before Shutdown.
    desktop::SetHeadlessDialogAnswerer(nullptr);
    desktop::SetHeadlessMessageBoxFails(false);
    desktop::ClearMessageBoxesShown();
    desktop::Shutdown();
  }

  // Ends with 1 on OK, with 2 on Cancel unless keepOpenOnCancel.
  desktop::DialogProc Closing(ProcLog* log, bool keepOpenOnCancel = false) {
    return log->Proc([keepOpenOnCancel](Dialog& d, DialogMessage m, uint16_t id) {
      // Init fills the combo with "a" and "b" and selects "a", so an answerer can see that Init
      // ran first.
      if (m == DialogMessage::Init) {
        d.ComboAdd(1000, "a");
        d.ComboAdd(1000, "b");
        d.ComboSelect(1000, 0);
      } else if (id == desktop::DIALOG_OK) {
        d.End(1);
      } else if (id == desktop::DIALOG_CANCEL && !keepOpenOnCancel) {
        d.End(2);
      }
      return 1;
    });
  }
};

TEST_F(HeadlessDialogs, TheAnswererActsAfterInitAndWhatIsLeftOpenIsCancelled) {
  struct Case {
    const char* name;
    desktop::DialogAnswerer answerer;
    bool keepOpenOnCancel;
    int result;
    std::vector<std::string> seen;
  };
  // Without an answerer, or when the answerer leaves the dialog open, the run clicks Cancel itself
  // and the log ends "cmd 2 clicked". With keepOpenOnCancel the procedure never calls End, yet the
  // run still returns 2.
  const Case cases[] = {
      {"answered",
       [](Dialog& d) {
         EXPECT_TRUE(desktop::DialogRunning());
         EXPECT_EQ(d.ComboCount(1000), 2);  // Init ran first
         d.UserSelect(1000, 1);
         d.UserClick(desktop::DIALOG_OK);
       },
       false, 1, {"init", "cmd 1000 selected", "cmd 1 clicked"}},
      {"no answerer", nullptr, false, 2, {"init", "cmd 2 clicked"}},
      {"left open", [](Dialog& d) { d.UserClick(1014); }, false, 2,
       {"init", "cmd 1014 clicked", "cmd 2 clicked"}},
      {"cancel keeps it open", nullptr, true, 2, {"init", "cmd 2 clicked"}},
  };
  for (const Case& c : cases) {
    ProcLog log;
    desktop::SetHeadlessDialogAnswerer(c.answerer);
    EXPECT_EQ(desktop::DialogRun(EveryKind(), Closing(&log, c.keepOpenOnCancel)), c.result)
        << c.name;
    EXPECT_EQ(log.lines, c.seen) << c.name;
    // Once DialogRun returns no dialog counts as running.
    EXPECT_FALSE(desktop::DialogRunning()) << c.name;
  }
}

TEST_F(HeadlessDialogs, OneDialogAtATimeAndOnlyWithAWindow) {
  int inner = 0;
  // The answerer tries to run a second dialog from inside the first. That nested run must return
  // -1 at once, and the outer one then ends with 5.
  desktop::SetHeadlessDialogAnswerer([&](Dialog& d) {
    if (d.Spec().id == 113) {
      inner = desktop::DialogRun(EveryKind(), nullptr);
      d.End(5);
    }
  });
  EXPECT_EQ(desktop::DialogRun(EveryKind(), nullptr), 5);
  EXPECT_EQ(inner, -1);
  EXPECT_FALSE(desktop::DialogRunning());

  // Without a panel, or after Shutdown, DialogRun returns -1.
  desktop::PanelDestroy();
  EXPECT_EQ(desktop::DialogRun(EveryKind(), nullptr), -1);  // nothing to own it
  desktop::Shutdown();
  EXPECT_EQ(desktop::DialogRun(EveryKind(), nullptr), -1);
  // Without a desktop MessageBox returns 0 and records nothing.
  EXPECT_EQ(desktop::MessageBox(nullptr, "t", "no desktop", desktop::MessageIcon::Error), 0);
  EXPECT_TRUE(desktop::MessageBoxesShown().empty());
}

TEST_F(HeadlessDialogs, MessageBoxesAreRecordedWithTheirOwner) {
  desktop::SetHeadlessDialogAnswerer([](Dialog& d) {
    // A box shown from inside the running dialog records that dialog's id as its owner.
    EXPECT_EQ(desktop::MessageBox(&d, "MIRVELT3", "Choose a panel first.",
                                  desktop::MessageIcon::Warning),
              1);
  });
  desktop::DialogRun(EveryKind(), nullptr);
  // The text is kept as given: "%s" and "{1}" are not formatted.
  EXPECT_EQ(desktop::MessageBox(nullptr, "MIRVELT3", "100%s {1}", desktop::MessageIcon::None), 1);
  // With failure switched on MessageBox returns 0 and records nothing, so only two records follow.
  desktop::SetHeadlessMessageBoxFails(true);
  EXPECT_EQ(desktop::MessageBox(nullptr, "MIRVELT3", "lost", desktop::MessageIcon::Error), 0);

  const std::vector<desktop::MessageBoxRecord>& shown = desktop::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "MIRVELT3");
  EXPECT_EQ(shown[0].text, "Choose a panel first.");
  EXPECT_EQ(shown[0].icon, desktop::MessageIcon::Warning);
  EXPECT_EQ(shown[0].ownerDialog, 113);
  EXPECT_EQ(shown[1].text, "100%s {1}");
  EXPECT_EQ(shown[1].ownerDialog, 0);
  desktop::ClearMessageBoxesShown();
  EXPECT_TRUE(desktop::MessageBoxesShown().empty());
}

// ---- The frame, headless --------------------------------------------------------

MenuEntry Item(uint16_t id, const std::string& text, bool enabled = true) {
  MenuEntry e;
  e.id = id;
  e.text = text;
  e.enabled = enabled;
  return e;
}

MenuEntry Separator() {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Separator;
  return e;
}

MenuEntry Popup(const std::string& text, std::vector<MenuEntry> items) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Popup;
  e.text = text;
  e.items = std::move(items);
  return e;
}

// Two levels of popups, a duplicate id (40006) and a grayed item.
std::vector<MenuEntry> TestMenu() {
  return {
      Popup("&File", {Item(40008, "&Capture"), Separator(), Item(40001, "E&xit")}),
      Popup("&Animation",
            {Item(40005, "&Select"), Item(40006, "&Play"),
             Popup("&More", {Item(40020, "P&ause", false), Item(40006, "Play &again")})}),
      Item(40023, "&Zoom"),
  };
}

class HeadlessFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 320 x 240 frame with TestMenu. Every handler appends a string to seen_, so a Pump result
    // shows the order in which commands, menu-loop notices and close requests arrive.
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    desktop::FrameOptions o;
    o.width = 320;
    o.height = 240;
    ASSERT_TRUE(desktop::FrameCreate(o));
    desktop::FrameSetMenu(TestMenu());
    desktop::FrameSetCommandHandler([this](uint16_t id) { seen_.push_back(std::to_string(id)); });
    desktop::FrameSetMenuLoopHandler(
        [this](bool open) { seen_.push_back(open ? "open" : "close"); });
    desktop::FrameSetCloseHandler([this] { seen_.push_back("close box"); });
  }
  void TearDown() override {
    // The foreign-window list is global to the headless backend and is emptied before Shutdown.
    desktop::HeadlessClearForeignWindows();
    desktop::Shutdown();
  }

  std::vector<std::string> Pump() {
    // Pumps until a round ends in something other than Quit, then swaps out and returns everything
    // the handlers recorded.
    while (desktop::PumpMessages(PumpMode::All) == PumpResult::Quit) {
    }
    std::vector<std::string> out;
    out.swap(seen_);
    return out;
  }

  std::vector<std::string> seen_;
};

TEST_F(HeadlessFrame, ItemsAreEnabledAndGrayedByIdAtAnyDepth) {
  struct Case {
    uint16_t id;
    int state;
  };
  // FrameItemState reads 1 for enabled, 0 for grayed and -1 for an id no item carries; 0 is never
  // an item's id.
  const Case initial[] = {{40008, 1}, {40001, 1}, {40006, 1}, {40020, 0}, {40023, 1},
                          {40002, -1}, {0, -1}};
  for (const Case& c : initial) EXPECT_EQ(desktop::FrameItemState(c.id), c.state) << c.id;

  // Every item with the id changes, the nested duplicate too.
  ASSERT_TRUE(desktop::FrameEnableItem(40006, false));
  // [1].items[1] is "&Play", and [1].items[2].items[1] is its duplicate under "&More".
  EXPECT_FALSE(desktop::FrameMenu()[1].items[1].enabled);
  EXPECT_FALSE(desktop::FrameMenu()[1].items[2].items[1].enabled);
  EXPECT_EQ(desktop::FrameItemState(40006), 0);
  ASSERT_TRUE(desktop::FrameEnableItem(40020, true));
  EXPECT_EQ(desktop::FrameItemState(40020), 1);
  // An id no item has, and 0, report failure.
  EXPECT_FALSE(desktop::FrameEnableItem(40002, false));
  EXPECT_FALSE(desktop::FrameEnableItem(0, false));  // popups and separators carry 0
  // The popup holding the changed items stays enabled itself.
  EXPECT_TRUE(desktop::FrameMenu()[0].enabled);
  EXPECT_EQ(desktop::FrameItemState(40023), 1);  // an item in the bar itself
}

TEST_F(HeadlessFrame, AnInjectedCommandComesAfterTheMenuLoopNoticesFromThePump) {
  // A grayed item cannot be injected.
  EXPECT_FALSE(desktop::FrameInjectCommand(40020));  // grayed
  ASSERT_TRUE(desktop::FrameInjectCommand(40005));
  ASSERT_TRUE(desktop::FrameInjectCommand(40023));
  EXPECT_TRUE(seen_.empty());  // nothing runs before the pump
  // A paint-time pump delivers input only.
  EXPECT_EQ(desktop::PumpMessages(PumpMode::InputOnly), PumpResult::Drained);
  EXPECT_TRUE(seen_.empty());
  // Each injected command arrives as a menu-loop open and close followed by the command, in the
  // order of injection.
  EXPECT_EQ(Pump(), (std::vector<std::string>{"open", "close", "40005", "open", "close", "40023"}));

  struct Refused {
    const char* why;
    uint16_t id;
  };
  const Refused refused[] = {{"grayed", 40020}, {"missing", 40002}, {"zero", 0}};
  for (const Refused& r : refused) {
    EXPECT_FALSE(desktop::FrameInjectCommand(r.id)) << r.why;
  }
  // Graying an item refuses it from then on, and nothing is queued.
  desktop::FrameEnableItem(40005, false);
  EXPECT_FALSE(desktop::FrameInjectCommand(40005));
  EXPECT_TRUE(Pump().empty());

  ASSERT_TRUE(desktop::FrameInjectMenuLoop(true));
  ASSERT_TRUE(desktop::FrameInjectClose());
  // An injected menu loop delivers only its "open", then the close box follows.
  EXPECT_EQ(Pump(), (std::vector<std::string>{"open", "close box"}));

  // After FrameDestroy nothing can be injected and the pump delivers nothing.
  desktop::FrameDestroy();
  EXPECT_FALSE(desktop::FrameInjectCommand(40008));
  EXPECT_FALSE(desktop::FrameInjectMenuLoop(false));
  EXPECT_FALSE(desktop::FrameInjectClose());
  EXPECT_TRUE(Pump().empty());
}

TEST_F(HeadlessFrame, ThePanelFillsTheClientAreaUnderTheMenuBarAndGoesWithTheFrame) {
  desktop::PanelOptions o;
  o.width = 999;  // inside a frame the frame's size counts
  o.height = 999;
  ASSERT_TRUE(desktop::PanelCreate(o));
  int32_t w = 0;
  int32_t h = 0;
  // The panel is the frame's client area less the menu bar, 320 x (240 - MenuBarHeight()), while
  // the frame's own client size includes the bar.
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240 - desktop::MenuBarHeight());
  EXPECT_GT(desktop::MenuBarHeight(), 0);
  desktop::FrameClientSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  desktop::FrameOptions again;
  EXPECT_FALSE(desktop::FrameCreate(again));  // one frame

  // Destroying the frame takes the panel and the menu with it; FrameClientSize then reports 0 x 0.
  desktop::FrameDestroy();
  EXPECT_FALSE(desktop::FrameExists());
  EXPECT_FALSE(desktop::PanelExists());
  EXPECT_TRUE(desktop::FrameMenu().empty());
  desktop::FrameClientSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  // A panel without a frame stays one: no frame can be put around it afterwards.
  ASSERT_TRUE(desktop::PanelCreate(o));
  EXPECT_FALSE(desktop::FrameCreate(again));
}

TEST_F(HeadlessFrame, OnlyListedProcessesWithTheClassPrefixAreAskedToClose) {
  // Only windows of a listed process whose class starts with the given text are asked. Here two
  // windows of 4000 match; the rest are shorter than that text, unlisted, without a process id, or
  // of another class.
  desktop::HeadlessAddForeignWindow(4000, "Tovrix ClassName");
  desktop::HeadlessAddForeignWindow(4000, "Tovrix ClassNameX");
  desktop::HeadlessAddForeignWindow(4000, "Tovrix Class");      // too short
  desktop::HeadlessAddForeignWindow(4001, "Tovrix ClassName");  // not listed
  desktop::HeadlessAddForeignWindow(0, "Tovrix ClassName");     // no process id
  desktop::HeadlessAddForeignWindow(4002, "Other");
  // Returns how many windows were asked. The 0 in the list matches no window, not even the one
  // registered with process id 0.
  EXPECT_EQ(desktop::CloseForeignWindows({4000, 4002, 0}, "Tovrix ClassName"), 2);
  std::vector<bool> asked;
  for (const desktop::ForeignWindow& f : desktop::HeadlessForeignWindows()) {
    asked.push_back(f.askedToClose);
  }
  // askedToClose is read in the order the windows were added.
  EXPECT_EQ(asked, (std::vector<bool>{true, true, false, false, false, false}));
  // An empty process list asks nobody.
  EXPECT_EQ(desktop::CloseForeignWindows({}, "Tovrix ClassName"), 0);
}

// The connection menu as the client keeps it: a popup of hosts, a gateway popup with an
// id and its host, and a separator (which never matches a range).
MenuEntry Hosts() {
  // The gateway is a popup that carries an id, 50002, and a literal title; the first host's text
  // is literal too.
  MenuEntry gateway = Popup("gw&1", {Item(50003, "host/2")});
  gateway.id = 50002;
  gateway.literal = true;
  MenuEntry hosts =
      Popup("&Connect", {Item(50000, "a/b&c_d"), Item(50001, "host 1"), Separator(), gateway});
  hosts.items[0].literal = true;
  return hosts;
}

std::vector<std::string> Titles() {
  std::vector<std::string> titles;
  for (const MenuEntry& e : desktop::FrameMenu()) titles.push_back(e.text);
  return titles;
}

TEST_F(HeadlessFrame, PopupsGoInAtABarIndexAndOnlyPopups) {
  struct Case {
    int index;
    std::vector<std::string> titles;  // the bar afterwards
  };
  // Index 1 goes before the entry that was at 1. Indices 3, 4 and -1 all append to the three-entry
  // bar.
  const Case cases[] = {
      {1, {"&File", "&Connect", "&Animation", "&Zoom"}},
      {0, {"&Connect", "&File", "&Animation", "&Zoom"}},
      {3, {"&File", "&Animation", "&Zoom", "&Connect"}},   // the end
      {4, {"&File", "&Animation", "&Zoom", "&Connect"}},   // past it: appended
      {-1, {"&File", "&Animation", "&Zoom", "&Connect"}},  // appended
  };
  for (const Case& c : cases) {
    desktop::FrameSetMenu(TestMenu());
    ASSERT_TRUE(desktop::FrameInsertPopup(c.index, Hosts())) << c.index;
    EXPECT_EQ(Titles(), c.titles) << c.index;
  }
  desktop::FrameSetMenu(TestMenu());
  // Only popups can be inserted; an item or a separator is refused and the bar stays as it was.
  EXPECT_FALSE(desktop::FrameInsertPopup(1, Item(40099, "Not a popup")));
  EXPECT_FALSE(desktop::FrameInsertPopup(1, Separator()));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"&File", "&Animation", "&Zoom"}));
  // A popup of the menu itself can be inserted again.
  ASSERT_TRUE(desktop::FrameInsertPopup(0, desktop::FrameMenu()[1]));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"&Animation", "&File", "&Animation", "&Zoom"}));
  EXPECT_EQ(desktop::FrameMenu()[0].items.size(), 3u);
  // Without a frame the tree is still kept, as FrameSetMenu keeps it.
  desktop::FrameDestroy();
  ASSERT_TRUE(desktop::FrameInsertPopup(0, Hosts()));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"&Connect"}));
}

TEST_F(HeadlessFrame, AnIdRangeDeletesItemsAndPopupsAtAnyDepthAndKeepsEmptiedPopups) {
  struct Case {
    const char* name;
    uint16_t first;
    uint16_t last;
    int deleted;
    std::vector<uint16_t> left;  // ids of the connection popup's entries (0: separator)
  };
  // Ranges are inclusive and cover popups with ids. 50000..50099 removes both hosts and the
  // gateway, its host going with it, for a count of 3. 50003 reaches inside the gateway. A
  // reversed range and 0..0 delete nothing. 40005..40006 deletes three items outside the
  // connection popup.
  const Case cases[] = {
      {"all hosts", 50000, 50099, 3, {0}},
      {"one", 50001, 50001, 1, {50000, 0, 50002}},
      {"a gateway goes with its hosts", 50002, 50002, 1, {50000, 50001, 0}},
      {"only inside the gateway", 50003, 50003, 1, {50000, 50001, 0, 50002}},
      {"reversed range", 50099, 50000, 0, {50000, 50001, 0, 50002}},
      {"zero never matches", 0, 0, 0, {50000, 50001, 0, 50002}},
      {"elsewhere", 40005, 40006, 3, {50000, 50001, 0, 50002}},
  };
  for (const Case& c : cases) {
    desktop::FrameSetMenu(TestMenu());
    ASSERT_TRUE(desktop::FrameInsertPopup(1, Hosts()));
    EXPECT_EQ(desktop::FrameDeleteItems(c.first, c.last), c.deleted) << c.name;
    std::vector<uint16_t> left;
    // The connection popup was inserted at bar index 1.
    for (const MenuEntry& e : desktop::FrameMenu()[1].items) left.push_back(e.id);
    EXPECT_EQ(left, c.left) << c.name;
    // No bar entry falls in any range, so the bar keeps its four entries.
    EXPECT_EQ(desktop::FrameMenu().size(), 4u) << c.name;
  }
  // The last case took 40005 and both 40006 (one nested): "&More" stays with 40020.
  const MenuEntry& animation = desktop::FrameMenu()[2];
  ASSERT_EQ(animation.items.size(), 1u);
  EXPECT_EQ(animation.items[0].text, "&More");
  ASSERT_EQ(animation.items[0].items.size(), 1u);
  EXPECT_EQ(animation.items[0].items[0].id, 40020);

  // Emptied popups stay, in the bar too.
  desktop::FrameSetMenu({Popup("&Empty", {Item(1, "one")}), Item(2, "two")});
  EXPECT_EQ(desktop::FrameDeleteItems(1, 2), 2);
  ASSERT_EQ(desktop::FrameMenu().size(), 1u);
  EXPECT_TRUE(desktop::FrameMenu()[0].items.empty());
}

TEST_F(HeadlessFrame, AnItemsTextComesBackAsGivenById) {
  // Index 1 puts the connection popup in the bar, so literal texts and a popup with an id can be
  // looked up.
  ASSERT_TRUE(desktop::FrameInsertPopup(1, Hosts()));
  struct Case {
    uint16_t id;
    const char* text;
  };
  const Case cases[] = {
      {50000, "a/b&c_d"},   // literal: as given, no escapes
      {50002, "gw&1"},      // a popup with an id
      {50003, "host/2"},    // inside it
      {40008, "&Capture"},  // an item as given, its mark kept
      {40006, "&Play"},     // two with the id: the first in menu order
      {40020, "P&ause"},    // grayed
      {40023, "&Zoom"},     // in the bar
      {40099, ""},          // none
      {0, ""},              // separators and popups without an id
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::FrameItemText(c.id), c.text) << c.id;
}

TEST_F(HeadlessFrame, TheOpeningHandlerRebuildsAPopupBeforeItsCommandIsChecked) {
  // As the client's connection menu: rebuilt from the current hosts whenever it opens.
  std::vector<std::string> hosts = {"alpha", "beta"};
  std::vector<int> opened;
  // The handler gets the bar index of the popup about to open. For index 1 it removes every host
  // id and rebuilds the popup from hosts through FrameSetMenu, so ids from 50000 up name whatever
  // the list holds at that moment.
  desktop::FrameSetMenuOpeningHandler([&](int index) {
    opened.push_back(index);
    seen_.push_back("opening " + std::to_string(index));
    if (index != 1) return;
    desktop::FrameDeleteItems(50000, 50099);
    std::vector<MenuEntry> items;
    for (size_t i = 0; i < hosts.size(); ++i) {
      MenuEntry host = Item(static_cast<uint16_t>(50000 + i), hosts[i]);
      host.literal = true;
      items.push_back(host);
    }
    std::vector<MenuEntry> bar = desktop::FrameMenu();
    bar[1].items = items;
    desktop::FrameSetMenu(bar);
  });
  desktop::FrameSetCommandHandler(
      [&](uint16_t id) { seen_.push_back(std::to_string(id) + " " + desktop::FrameItemText(id)); });
  // The popup starts empty, so 50000 exists only after the first open.
  ASSERT_TRUE(desktop::FrameInsertPopup(1, Popup("&Connect", {})));

  // An item the menu does not show yet cannot be chosen: nothing opens.
  EXPECT_FALSE(desktop::FrameInjectCommand(50000));
  EXPECT_TRUE(Pump().empty());

  // FrameInjectMenuOpen calls the handler at once. Pump swaps out all of seen_, so its result
  // repeats that line before the open and close notices.
  ASSERT_TRUE(desktop::FrameInjectMenuOpen(1));
  EXPECT_EQ(seen_, (std::vector<std::string>{"opening 1"}));  // ran now, not from the pump
  EXPECT_EQ(Pump(), (std::vector<std::string>{"opening 1", "open", "close"}));
  EXPECT_EQ(desktop::FrameItemText(50000), "alpha");

  struct Step {
    const char* name;
    std::vector<std::string> hosts;  // before the menu opens
    uint16_t id;
    bool chosen;
    std::vector<std::string> seen;  // the handler at once, the pump's afterwards
  };
  const Step steps[] = {
      {"the list changed: the id names the new host",
       {"gamma", "delta"},
       50001,
       true,
       {"opening 1", "open", "close", "50001 delta"}},
      {"gone once opened: closed without a choice",
       {"gamma"},
       50001,
       false,
       {"opening 1", "open", "close"}},
      {"another popup: its own index",
       {"gamma"},
       40005,
       true,
       {"opening 2", "open", "close", "40005 &Select"}},
      {"nested: the bar popup's index",
       {"gamma"},
       40006,
       true,
       {"opening 2", "open", "close", "40006 &Play"}},
      {"an item in the bar opens nothing",
       {"gamma"},
       40023,
       true,
       {"open", "close", "40023 &Zoom"}},
      {"grayed: refused before opening", {"gamma"}, 40020, false, {}},
  };
  // For an injected command the handler rebuilds the popup before the id is checked. After hosts
  // shrink to {"gamma"}, 50001 is gone: the menu still opens and closes, but no command follows
  // and the call returns false.
  for (const Step& s : steps) {
    hosts = s.hosts;
    EXPECT_EQ(desktop::FrameInjectCommand(s.id), s.chosen) << s.name;
    EXPECT_EQ(Pump(), s.seen) << s.name;
  }

  // Only popups open; nothing runs for anything else.
  opened.clear();
  const int refused[] = {-1, 3, 4};  // 3 is the item "&Zoom"
  // -1 and 4 lie outside the four-entry bar.
  for (const int index : refused) EXPECT_FALSE(desktop::FrameInjectMenuOpen(index)) << index;
  EXPECT_TRUE(Pump().empty());
  EXPECT_TRUE(opened.empty());
  ASSERT_TRUE(desktop::FrameInjectMenuOpen(0));
  EXPECT_EQ(Pump(), (std::vector<std::string>{"opening 0", "open", "close"}));

  // Without a handler the menu opens as before; without a frame nothing opens.
  desktop::FrameSetMenuOpeningHandler(nullptr);
  // With no handler the command still arrives after the open and close notices.
  ASSERT_TRUE(desktop::FrameInjectCommand(40005));
  EXPECT_EQ(Pump(), (std::vector<std::string>{"open", "close", "40005 &Select"}));
  opened.clear();
  desktop::FrameSetMenuOpeningHandler([&](int index) { opened.push_back(index); });
  // After FrameDestroy neither an open nor a command is accepted, and the handler is never called.
  desktop::FrameDestroy();
  EXPECT_FALSE(desktop::FrameInjectMenuOpen(0));
  EXPECT_FALSE(desktop::FrameInjectCommand(40005));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(Pump().empty());
}

// ---- The menu as FLTK's flat array -----------------------------------------------

TEST(FltkMenuRows, PopupsNestAndSeparatorsBecomeDividers) {
  std::vector<MenuEntry> bar = TestMenu();
  bar.insert(bar.begin(), Separator());  // in the bar: dropped
  bar[2].items.insert(bar[2].items.begin(), Separator());  // first in a popup: dropped
  bar[2].items.push_back(Separator());  // after a nested popup: below its title
  bar[2].items.push_back(Separator());  // twice: one line
  bar[2].items.push_back(Item(40021, "St&ep"));
  // A non-literal item keeps its text as written, with '/', '\\', '_', '&&' and '@' untouched.
  bar[1].items[0].text = "a/b\\c_d &&e @f";

  struct Row {
    std::string label;
    uint16_t id;
    bool submenu;
    bool divider;
    bool inactive;
    bool end;
  };
  // Rows follow FLTK's flat item array. A submenu title row comes first, then its items, then an
  // end row closing each submenu and finally the bar. A separator becomes the divider flag on the
  // row before it, and a grayed item is inactive.
  const Row expected[] = {
      {"&File", 0, true, false, false, false},
      {"a/b\\c_d &&e @f", 40008, false, true, false, false},
      {"E&xit", 40001, false, false, false, false},
      {"", 0, false, false, false, true},
      {"&Animation", 0, true, false, false, false},
      {"&Select", 40005, false, false, false, false},
      {"&Play", 40006, false, false, false, false},
      {"&More", 0, true, true, false, false},
      {"P&ause", 40020, false, false, true, false},
      {"Play &again", 40006, false, false, false, false},
      {"", 0, false, false, false, true},
      {"St&ep", 40021, false, false, false, false},
      {"", 0, false, false, false, true},
      {"&Zoom", 40023, false, false, false, false},
      {"", 0, false, false, false, true},
  };
  const std::vector<desktop::detail::MenuRow> rows = desktop::detail::FlattenMenu(bar);
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& e = expected[i];
    const desktop::detail::MenuRow& r = rows[i];
    EXPECT_EQ(r.label, e.label) << i;
    EXPECT_EQ(r.id, e.id) << i;
    EXPECT_EQ(r.submenu, e.submenu) << i;
    EXPECT_EQ(r.divider, e.divider) << i;
    EXPECT_EQ(r.inactive, e.inactive) << i;
    EXPECT_EQ(r.end, e.end) << i;
  }

  // An empty bar still yields the closing end row.
  const std::vector<desktop::detail::MenuRow> empty = desktop::detail::FlattenMenu({});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].end);
  // MenuLiteral doubles every '&', so FLTK shows each as a plain ampersand: "R&D && more&" becomes
  // "R&&D &&&& more&&".
  EXPECT_EQ(desktop::detail::MenuLiteral("R&D && more&"), "R&&D &&&& more&&");
}

TEST(FltkMenuRows, LiteralTextsLoseTheirMarksAndTitlesKnowTheirEntry) {
  MenuEntry gateway = Popup("gw&1 @x", {Item(50003, "h&&2")});
  gateway.id = 50002;
  gateway.literal = true;
  MenuEntry host = Item(50000, "a/b&c_d @e");
  host.literal = true;
  MenuEntry name = Popup("R&D", {});
  name.literal = true;
  const std::vector<MenuEntry> bar = {
      Separator(),  // dropped, but it counts in the tree's indices
      Popup("&Connect", {host, Item(50001, "_x/y&z"), gateway}),
      name,
      Item(40023, "&Zoom"),
  };
  struct Row {
    std::string label;
    int barIndex;
  };
  // Literal titles and items get every '&' doubled, while non-literal ones such as "h&&2" keep
  // theirs. barIndex is a title's index in the tree, so "&Connect" is 1 even though the separator
  // was dropped. Every other row has -1. The empty labels are end rows.
  const Row expected[] = {
      {"&Connect", 1}, {"a/b&&c_d @e", -1},
      {"_x/y&z", -1},  {"gw&&1 @x", -1},
      {"h&&2", -1},    {"", -1},
      {"", -1},        {"R&&D", 2},
      {"", -1},        {"&Zoom", 3},
      {"", -1},
  };
  const std::vector<desktop::detail::MenuRow> rows = desktop::detail::FlattenMenu(bar);
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].label, expected[i].label) << i;
    EXPECT_EQ(rows[i].barIndex, expected[i].barIndex) << i;
  }
  EXPECT_EQ(rows[3].id, 0);  // a popup's id stays in the tree: FLTK titles carry none
  EXPECT_TRUE(rows[3].submenu);
}

// ---- FLTK on a private X server ----------------------------------------------------

class FltkFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once for the suite. A missing tool and a failed server start are only stored here;
    // SetUp turns them into a skip or a failure for each test.
    const std::string missing = testsupport::MissingProgram({"Xvfb", "xwd", "xdotool"});
    if (!missing.empty()) {
      *skipReason_ = missing + " is not installed";
      return;
    }
    std::string error;
    if (!xvfb_->Start(1024, 768, &error)) *startError_ = error;
  }
  static void TearDownTestSuite() { xvfb_->Stop(); }

  void SetUp() override {
    if (!skipReason_->empty()) GTEST_SKIP() << *skipReason_;
    ASSERT_TRUE(startError_->empty()) << *startError_;
    // Each test starts the window backend on the private server.
    ASSERT_TRUE(testsupport::InitWindowBackend(xvfb_));
  }
  void TearDown() override { desktop::Shutdown(); }

  // Main-loop rounds until done() or a generous deadline; the verdict is done()'s.
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round waits for queued work or input, then pumps until a round is not Quit. The
    // 30-second deadline only bounds a hang.
    while (std::chrono::steady_clock::now() < deadline) {
      desktop::WaitForQueueOrInput(-1, 20);
      while (desktop::PumpMessages(PumpMode::All) == PumpResult::Quit) {
      }
      if (done()) return true;
    }
    return false;
  }

  static std::string UniqueTitle() {
    static int n = 0;
    // The process id and a counter make every title unique, so FindWindows picks out exactly this
    // test's window.
    return "guitest-frame-" + std::to_string(getpid()) + "-" + std::to_string(++n);
  }

  // A frame of the size without a title bar, under a title of its own.
  static desktop::FrameOptions Options(int32_t width, int32_t height) {
    desktop::FrameOptions o;
    o.width = width;
    o.height = height;
    o.title = UniqueTitle();
    o.titleBar = false;
    return o;
  }

  // Held through pointers created once and shared by the static suite hooks and every test.
  static inline auto* xvfb_ = new testsupport::Xvfb;
  static inline auto* skipReason_ = new std::string;
  static inline auto* startError_ = new std::string;
};

TEST_F(FltkFrame, ThePanelSitsUnderTheMenuBarAndTheFrameSizesAroundIt) {
  const desktop::FrameOptions o = Options(320, 240);
  ASSERT_TRUE(desktop::FrameCreate(o));
  desktop::FrameSetMenu(TestMenu());
  std::vector<std::string> seen;
  desktop::FrameSetCommandHandler([&](uint16_t id) { seen.push_back(std::to_string(id)); });
  desktop::FrameSetMenuLoopHandler([&](bool open) { seen.push_back(open ? "open" : "close"); });
  desktop::PanelOptions p;
  p.title = "ignored";
  // Inside a frame the panel's own title is not used.
  ASSERT_TRUE(desktop::PanelCreate(p));
  const int32_t bar = desktop::MenuBarHeight();
  int32_t w = 0;
  int32_t h = 0;
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240 - bar);
  EXPECT_FALSE(desktop::FrameInjectCommand(40008));  // real windows take no injection

  std::vector<desktop::InputEvent> resized;
  desktop::PanelSetInputHandler([&](const desktop::InputEvent& e) {
    if (e.kind == desktop::InputKind::Resize) resized.push_back(e);
  });
  // Setting the panel's client size resizes the frame around it to 200 x (150 + bar).
  desktop::PanelSetClientSize(200, 150);
  desktop::FrameClientSize(&w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 150 + bar);
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 150);
  // The Resize input event comes back through the X server, so the test pumps until one arrives.
  ASSERT_TRUE(PumpUntil([&] { return !resized.empty(); }));
  EXPECT_EQ(resized.back().width, 200);
  EXPECT_EQ(resized.back().height, 150);

  // The panel's image shows below the bar; the bar is not the panel's.
  std::vector<uint8_t> image(200 * 150 * 3);
  // Red 0xE0 with green and blue 0 in every pixel; rows are 600 bytes apart.
  for (size_t i = 0; i < image.size(); i += 3) image[i] = 0xE0;
  desktop::PanelUpdate(0, 0, 200, 150, image.data(), 200 * 3);
  std::string windowId;
  testsupport::XwdImage shot;
  std::string error;
  // Captures until the window is 200 x (150 + bar), the red shows in the middle and the
  // bottom-right corner, and the first row under the bar has no green, so the image starts right
  // at the bar's lower edge.
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<std::string> ids = testsupport::FindWindows(o.title);
    if (ids.size() != 1) return false;
    windowId = ids[0];
    return testsupport::CaptureWindow(windowId, &shot, &error) && shot.width == 200 &&
           shot.height == 150 + bar && shot.At(100, bar + 75)[0] == 0xE0 &&
           shot.At(100, bar)[1] == 0 && shot.At(199, 150 + bar - 1)[0] == 0xE0;
  })) << shot.width << "x" << shot.height << " " << error;
  EXPECT_NE(shot.At(100, bar / 2)[1], 0);  // the menu bar's grey, not the panel

  // Alt and a title's access key (in the other case) opens that menu from the panel;
  // Down and Enter take its first item. The command follows the menu-loop notices.
  ASSERT_EQ(testsupport::RunProgram({"xdotool", "mousemove", "--window", windowId, "100", "100",
                                     "key", "alt+a", "Down", "Return"},
                                    nullptr),
            0);
  ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "close", "40005"}));

  // Destroying the frame removes the panel, and its X window then disappears from the server.
  desktop::FrameDestroy();
  EXPECT_FALSE(desktop::PanelExists());
  EXPECT_TRUE(PumpUntil([&] { return testsupport::FindWindows(o.title).empty(); }));
}

// A Japanese menu title is drawn with a face that has its characters: the title and
// the same characters swapped look different, where boxes would look alike. A Latin
// title keeps the toolkit's own face.
TEST_F(FltkFrame, AJapaneseMenuTitleShowsItsCharacters) {
  const desktop::FrameOptions o = Options(320, 120);
  ASSERT_TRUE(desktop::FrameCreate(o));
  desktop::PanelOptions p;
  ASSERT_TRUE(desktop::PanelCreate(p));
  const int32_t bar = desktop::MenuBarHeight();
  // The bar's rows once the menu is drawn: how many loop rounds that takes is up to the X
  // server, so captures go on (bounded) until the rows show more than one colour, differ
  // from before and two in a row agree. A bar that does not change keeps before's rows.
  const auto barPixels = [&](const std::vector<MenuEntry>& menu,
                             const std::vector<uint8_t>& before) {
    desktop::FrameSetMenu(menu);
    std::vector<uint8_t> rows;
    std::vector<uint8_t> last;
    testsupport::XwdImage shot;
    std::string error;
    PumpUntil([&] {
      const std::vector<std::string> ids = testsupport::FindWindows(o.title);
      if (ids.size() != 1 || !testsupport::CaptureWindow(ids[0], &shot, &error)) return false;
      last = rows;
      // Keeps only the bar's rows of the capture, three bytes a pixel.
      rows.assign(shot.rgb.begin(), shot.rgb.begin() + static_cast<ptrdiff_t>(shot.width) * bar * 3);
      bool drawn = false;  // a pixel unlike the first
      for (size_t i = 3; i + 3 <= rows.size() && !drawn; i += 3) {
        drawn =
            !std::equal(rows.begin(), rows.begin() + 3, rows.begin() + static_cast<ptrdiff_t>(i));
      }
      return drawn && rows != before && rows == last;
    });
    return rows;
  };
  const auto withTitle = [](const std::string& text) {
    // The tested title comes first and "&File" after it, so only the first title differs between
    // captures.
    return std::vector<MenuEntry>{Popup(text, {Item(40001, "x")}), Popup("&File", {})};
  };
  // Each call passes the previous bar as before, so it waits until the new title has been drawn.
  const std::vector<uint8_t> latin = barPixels({Popup("&File", {})}, {});
  const std::vector<uint8_t> title =
      barPixels(withTitle("\xE6\x8E\xA5\xE7\xB6\x9A(&C)"), latin);  // 接続
  const std::vector<uint8_t> swapped = barPixels(withTitle("\xE7\xB6\x9A\xE6\x8E\xA5(&C)"), title);
  ASSERT_FALSE(title.empty());
  ASSERT_NE(title, latin) << "the title did not show";
  ASSERT_EQ(title.size(), swapped.size());
  EXPECT_NE(title, swapped) << "the title's characters are drawn as boxes";
  // A Latin title needs no other family.
  EXPECT_EQ(desktop::FontFamilyCovering("&File"), "");
  desktop::FrameDestroy();
}

TEST_F(FltkFrame, AClickedOrKeyedTitleIsRebuiltBeforeItOpens) {
  const desktop::FrameOptions o = Options(320, 240);
  ASSERT_TRUE(desktop::FrameCreate(o));
  // A separator first: the bar's titles and the tree's indices differ by one. A literal
  // title has no access key.
  MenuEntry literal = Popup("&Lit", {Item(40001, "E&xit")});
  literal.literal = true;
  desktop::FrameSetMenu(
      {Separator(), Popup("&Hosts", {}), Popup("&Tools", {Item(40028, "&Controller")}), literal});
  std::vector<std::string> hosts = {"a/b&c"};
  std::vector<std::string> seen;
  // Because of the leading separator, "&Hosts" has tree index 1. For it the handler deletes the
  // host ids and appends the current hosts, each literal.
  desktop::FrameSetMenuOpeningHandler([&](int index) {
    seen.push_back("opening " + std::to_string(index));
    if (index != 1) return;
    desktop::FrameDeleteItems(50000, 50099);
    std::vector<MenuEntry> bar = desktop::FrameMenu();
    for (size_t i = 0; i < hosts.size(); ++i) {
      MenuEntry host = Item(static_cast<uint16_t>(50000 + i), hosts[i]);
      host.literal = true;
      bar[1].items.push_back(host);
    }
    desktop::FrameSetMenu(bar);  // a new item array while FLTK is about to open it
  });
  desktop::FrameSetCommandHandler(
      [&](uint16_t id) { seen.push_back(std::to_string(id) + " " + desktop::FrameItemText(id)); });
  desktop::FrameSetMenuLoopHandler([&](bool open) { seen.push_back(open ? "open" : "close"); });
  desktop::PanelOptions p;
  ASSERT_TRUE(desktop::PanelCreate(p));
  std::string windowId;
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<std::string> ids = testsupport::FindWindows(o.title);
    if (ids.size() != 1) return false;
    windowId = ids[0];
    return true;
  }));

  struct Step {
    const char* name;
    std::vector<std::string> hosts;
    std::vector<std::string> keys;  // xdotool's words after moving onto the panel
    std::vector<std::string> seen;
  };
  // The middle row of the menu bar, where a click lands on a title.
  const std::string barY = std::to_string(desktop::MenuBarHeight() / 2);
  // In the third step alt+l opens nothing, since the literal title has no access key, and alt+t
  // then opens "&Tools" at tree index 2.
  const Step steps[] = {
      {"a click on the first title",
       {"a/b&c"},
       {"mousemove", "--window", windowId, "5", barY, "click", "1", "key", "Down", "Return"},
       {"opening 1", "open", "close", "50000 a/b&c"}},
      {"its access key, the list changed",
       {"x", "y"},
       {"key", "alt+h", "Down", "Down", "Return"},
       {"opening 1", "open", "close", "50001 y"}},
      {"another title's access key; none on the literal one",
       {"z"},
       {"key", "alt+l", "alt+t", "Down", "Return"},
       {"opening 2", "open", "close", "40028 &Controller"}},
  };
  for (const Step& s : steps) {
    hosts = s.hosts;
    seen.clear();
    // Every step first moves the pointer onto the panel at (100, 100), so the keys go to this
    // window.
    std::vector<std::string> argv = {"xdotool", "mousemove", "--window", windowId, "100", "100"};
    argv.insert(argv.end(), s.keys.begin(), s.keys.end());
    ASSERT_EQ(testsupport::RunProgram(argv, nullptr), 0) << s.name;
    EXPECT_TRUE(PumpUntil([&] { return seen.size() >= s.seen.size(); })) << s.name;
    EXPECT_EQ(seen, s.seen) << s.name;
  }
}

TEST_F(FltkFrame, ADialogOfEveryKindIsBuiltAndEndsFromItsInit) {
  desktop::PanelOptions p;
  p.title = UniqueTitle();
  p.titleBar = false;
  ASSERT_TRUE(desktop::PanelCreate(p));
  ProcLog log;
  // Init sets a control of each kind and then ends the dialog with 4 before any input. The run
  // returns that result, and the procedure saw only Init.
  const int result = desktop::DialogRun(EveryKind(), log.Proc([](Dialog& d, DialogMessage m,
                                                                 uint16_t) {
    if (m != DialogMessage::Init) return 0;
    d.ComboAdd(1000, "R&D");
    d.ComboAdd(1000, "a/b");
    d.ComboSelect(1000, 1);
    d.SetText(1038, "100");
    d.CheckRadio(1015, true);
    d.Enable(1052, false);
    d.SetFocus(1040);
    d.End(4);
    return 1;
  }));
  EXPECT_EQ(result, 4);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"init"}));
  EXPECT_FALSE(desktop::DialogRunning());
}

// The user, as another program: once the dialog's window shows, keys typed into it.
// Only the order of the events matters; the modal loop waits for them.
TEST_F(FltkFrame, TypingReachesTheModelBeforeTheClickAndEscapeCancels) {
  desktop::PanelOptions p;
  p.title = UniqueTitle();
  p.titleBar = false;
  ASSERT_TRUE(desktop::PanelCreate(p));
  struct Case {
    std::vector<std::string> keys;
    int result;
    std::vector<std::string> seen;
  };
  // Edit 1040 takes the typing. Init limits it to 3 characters, so "12345" is kept as "123" when
  // Return clicks OK. Escape clicks Cancel with "7" typed.
  const Case cases[] = {
      // The step edit has no limit of its own: Init sets 3 and puts the focus there.
      {{"key", "1", "2", "3", "4", "5", "Return"}, 1, {"init", "cmd 1 clicked 123"}},
      {{"key", "7", "Escape"}, 2, {"init", "cmd 2 clicked 7"}},
  };
  for (const Case& c : cases) {
    DialogSpec spec = EveryKind();
    spec.title = UniqueTitle();
    ProcLog log;
    // --sync makes xdotool wait until a visible window with the dialog's title exists; %1 is the
    // first window it found.
    std::vector<std::string> args = {"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                     spec.title, "mousemove", "--window", "%1", "5", "5"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    int typed = -1;
    std::thread user;
    const int result = desktop::DialogRun(spec, log.Proc([&](Dialog& d, DialogMessage m,
                                                             uint16_t id) {
      if (m == DialogMessage::Init) {
        d.SetTextLimit(1040, 3);
        d.SetFocus(1040);
        // The typist runs on its own thread, started from Init, while DialogRun's modal loop keeps
        // this thread busy receiving the keys.
        user = std::thread([&] { typed = testsupport::RunProgram(args, nullptr); });
      } else {
        // Appends the edit's text to the line just logged, so each command line shows what the
        // model held at the click.
        log.lines.back() += " " + d.Text(1040);
        if (id == desktop::DIALOG_OK) d.End(1);
        if (id == desktop::DIALOG_CANCEL) d.End(2);
      }
      return 1;
    }));
    // Joined after DialogRun returns, so typed is read only once the typist has finished.
    if (user.joinable()) user.join();
    EXPECT_EQ(typed, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(log.lines, c.seen);
  }
}

TEST_F(FltkFrame, AMessageBoxWaitsForItsOkOverTheRunningDialog) {
  desktop::PanelOptions p;
  p.title = UniqueTitle();
  p.titleBar = false;
  ASSERT_TRUE(desktop::PanelCreate(p));
  desktop::ClearMessageBoxesShown();
  const std::string boxTitle = UniqueTitle();
  int shown = -1;
  int pressed = -1;
  // From Init the procedure shows a box over the running dialog while another thread finds the box
  // by its title and presses Return. MessageBox returns 1 once OK is taken; Init then joins the
  // thread and ends the dialog with 1.
  const int result = desktop::DialogRun(EveryKind(), [&](Dialog& d, DialogMessage m, uint16_t,
                                                         DialogNotify) {
    if (m != DialogMessage::Init) return 0;
    std::thread user([&] {
      pressed = testsupport::RunProgram({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                         boxTitle, "mousemove", "--window", "%1", "5", "5", "key",
                                         "Return"},
                                        nullptr);
    });
    shown = desktop::MessageBox(&d, boxTitle, "Enter a number from 0 to 65535.",
                                desktop::MessageIcon::Warning);
    user.join();
    d.End(1);
    return 1;
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(pressed, 0);
  // The box is recorded with the dialog's id, 113, as its owner.
  ASSERT_EQ(desktop::MessageBoxesShown().size(), 1u);
  EXPECT_EQ(desktop::MessageBoxesShown()[0].ownerDialog, 113);
  // The box's window must be gone from the server after the run.
  EXPECT_TRUE(PumpUntil([&] { return testsupport::FindWindows(boxTitle).empty(); }));
  desktop::ClearMessageBoxesShown();
}

// A window of "another program" on the test's own X connection.
class ForeignX11Window {
 public:
  ForeignX11Window(Display* display, long pid, const char* resName, const char* resClass)
      : display_(display) {
    // A 10 x 10 window on the root, never mapped.
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    if (pid != 0) {
      const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
      XChangeProperty(display, window_, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XClassHint hint;
    hint.res_name = const_cast<char*>(resName);
    hint.res_class = const_cast<char*>(resClass);
    XSetClassHint(display, window_, &hint);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // Announcing WM_DELETE_WINDOW in WM_PROTOCOLS lets a close request arrive as a ClientMessage
    // to this window.
    XSetWMProtocols(display, window_, &deleteWindow, 1);
  }
  ~ForeignX11Window() { XDestroyWindow(display_, window_); }

  // Whether a WM_DELETE_WINDOW request has arrived.
  bool AskedToClose() {
    // XSync makes the server deliver anything already sent to this window before the queue is
    // checked.
    XSync(display_, False);
    XEvent e;
    bool asked = false;
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // Drains every ClientMessage for the window, so a later call reports only new requests.
    while (XCheckTypedWindowEvent(display_, window_, ClientMessage, &e)) {
      asked = asked || (e.xclient.message_type == protocols &&
                        static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow);
    }
    return asked;
  }

 private:
  Display* display_;
  Window window_ = 0;
};

TEST_F(FltkFrame, OnlyListedProcessesWithTheClassPrefixGetADeleteRequest) {
  // A second connection to the same display plays the other program.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  {
    // Process ids that are only numbers here: nothing is ever signalled.
    constexpr long PID = 0x3FFFFF01;
    // Matching looks at both res_name and res_class. listed and longer match by class and byName
    // by name. unlisted has another process id, otherClass matches neither, and noPid has no
    // _NET_WM_PID.
    ForeignX11Window listed(display, PID, "tovrix", "Tovrix ClassName");
    ForeignX11Window longer(display, PID, "tovrix", "Tovrix ClassName 2");
    ForeignX11Window byName(display, PID, "Tovrix ClassName", "Other");
    ForeignX11Window unlisted(display, PID + 1, "tovrix", "Tovrix ClassName");
    ForeignX11Window otherClass(display, PID, "other", "Other");
    ForeignX11Window noPid(display, 0, "tovrix", "Tovrix ClassName");
    XSync(display, False);
    // Three windows are asked; the 0 in the list matches no window.
    EXPECT_EQ(desktop::CloseForeignWindows({static_cast<int32_t>(PID), 0}, "Tovrix ClassName"),
              3);
    EXPECT_TRUE(listed.AskedToClose());
    EXPECT_TRUE(longer.AskedToClose());
    EXPECT_TRUE(byName.AskedToClose());
    EXPECT_FALSE(unlisted.AskedToClose());
    EXPECT_FALSE(otherClass.AskedToClose());
    EXPECT_FALSE(noPid.AskedToClose());
    EXPECT_EQ(desktop::CloseForeignWindows({}, "Tovrix ClassName"), 0);
    // The first check drained its request, and the empty-list call sent none.
    EXPECT_FALSE(listed.AskedToClose());
  }
  // The windows were destroyed at the end of the block, before the connection closes.
  XCloseDisplay(display);
}

}  // namespace
