// The menu frame's dialogs driven as a person would, headless: their lists from
// config.ini, what OK does to the engine and the settings files, the refusals and the
// engine timers around them.
#include "host/shell_dialogs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/dialog.h"
#include "desktop/frame.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/host_api.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_queue.h"
#include "host/shell_capture.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"
#include "host/shell_settings.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/engine_script.h"
#include "tests/support/headless_display.h"
#include "tests/support/support.h"

namespace {

using desktop::Dialog;
using testsupport::MakeInCurrentPool;
using testsupport::Place;

// The engine's screen is 64×48. The 800×600 in config.ini only feeds the dialogs and the
// fit-to-window computation.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// The compiled tables know locales 0 to 2, so LOCALE_NAME03 ("Unknown", value 3) names a locale
// the engine refuses.
constexpr uint8_t kLocaleCount = 3;
// Panel "Gone" has NO=99, so opening it makes CreateScreen return null.
constexpr uint16_t kNoSuchScreen = 99;
constexpr uint16_t kOk = desktop::DIALOG_OK;

// Screens by id; window n has the frame id n + 1, the numbering the host API's window
// index names, so the dialogs open, test and close one window by one number.
class DialogTestApp : public GuiSystem {
 public:
  // Returns null for kNoSuchScreen, which drives the panel dialog's failure path; any other id
  // gets a full-size container carrying that id.
  GuiObject* CreateScreen(uint16_t screenId) override {
    if (screenId == kNoSuchScreen) return nullptr;
    auto* screen = MakeInCurrentPool<ContainerBase>(*this);
    if (screen != nullptr) {
      screen->id = screenId;
      Place(*screen, 0, 0, kWidth, kHeight);
    }
    return screen;
  }
  // Frame and content both get popupId + 1; for example, popup 1 gets id 2, which the scenario
  // test later finds with FindChildById(2).
  uint16_t CreatePopup(uint16_t popupId, WindowFrame** frame, ContainerBase** content) override {
    auto* f = MakeInCurrentPool<WindowFrame>(*this);
    auto* c = MakeInCurrentPool<ContainerBase>(*this);
    f->id = static_cast<uint16_t>(popupId + 1);
    Place(*f, 10, 10, 20, 20);
    c->id = static_cast<uint16_t>(popupId + 1);
    Place(*c, 0, 0, 20, 20);
    *frame = f;
    *content = c;
    return POPUP_CREATED;
  }
};

// Both layer records of the single group carry LAYER_FLAG_APPLY in word 1, and their other words
// keep their defaults.
constexpr LayerConfig kLayer = [] {
  LayerConfig c;
  c.word[1] = LAYER_FLAG_APPLY;
  return c;
}();
const LayerConfig kLayers[1][LAYER_RECORDS_PER_GROUP] = {{kLayer, kLayer}};
// Constant-initialised table data whose locale count caps the locales GuiHostApi_SetLocale
// accepts.
constinit const CompiledTableData kTableData = {
    .localeCount = kLocaleCount, .layerGroupCount = 1, .layerCount = 2, .layers = kLayers};
// Handed to StartHeadlessDisplay in SetUp.
CompiledProjectTables g_tables{kTableData};

SystemConfigRecord StartRecord() { return testsupport::SmallAppStartRecord(kWidth, kHeight); }

// config.ini of most tests: two panels and two windows around empty names, scenarios of
// both kinds, and locales with a gap.
constexpr char kConfig[] =
    "[SCREEN]\nWIDTH=800\nHEIGHT=600\nZPANEL_NUM=3\nZWINDOW_NUM=3\n"
    "GUISCENARIO_NUM=1\nGUISCENARIO_ID000=Reset all\nGUISCENARIO_NO000=77\n"
    "LOCALE_NUM=4\nLOCALE_NAME00=English\nLOCALE_NAME01=\nLOCALE_NAME02=Japanese\n"
    "LOCALE_NAME03=Unknown\n"
    "[ZSCREEN000_ZPANEL000]\nID=Home\nIDVALUE=5\nNO=5\n"
    "GUISCENARIO_NUM=2\nGUISCENARIO_ID000=Wake\nGUISCENARIO_NO000=11\n"
    "GUISCENARIO_ID001=Sleep\nGUISCENARIO_NO001=12\n"
    "ANIMATION_NUM=2\nANIMATION_ID000=\nANIMATION_ID001=Spin\nANIMATION_NO001=4\n"
    "[ZSCREEN000_ZPANEL001]\nID=\nNO=6\n"
    "[ZSCREEN000_ZPANEL002]\nID=Gone\nIDVALUE=7\nNO=99\n"
    "[ZSCREEN000_ZWINDOW000]\nID=Alarm\nNO=1\nGUISCENARIO_NUM=1\n"
    "GUISCENARIO_ID000=Ring\nGUISCENARIO_NO000=21\n"
    "[ZSCREEN000_ZWINDOW001]\nID=\nNO=2\n"
    "[ZSCREEN000_ZWINDOW002]\nID=Menu\nNO=3\nANIMATION_NUM=1\n"
    "ANIMATION_ID000=Blink\nANIMATION_NO000=9\n";

// SetUp starts the engine first: locale reset, headless display, then the app is attached and
// shown, and its start messages are drained. After that it prepares the shell side: the resource
// text is copied under the library name, config.ini is written, and the program folder is set
// before ShellInitPaths loads the library. Last, it creates a frame whose client area is 400×300
// and turns the engine timers on.
class ShellDialogsTest : public testsupport::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    PortLocaleResetForTesting();
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(kWidth, kHeight, &g_tables));
    app_ = ApplicationConstruct<DialogTestApp>();
    const SystemConfigRecord r = StartRecord();
    ASSERT_EQ(app_->SetAttributes(&r), 1u);
    ASSERT_EQ(app_->Attach(nullptr), 1u);
    app_->SetVisible(1);
    started_ = true;
    // Dispatches the start messages, so no leftover message shows up in a later Taken or Drain.
    Drain();

    std::filesystem::copy_file(std::string(GUI_SOURCE_DIR) + "/resources/wpxrc.txt",
                               dir_.File("WPXRC.DLL"));
    dir_.Write("config.ini", kConfig);
    desktop::SetProgramDir(dir_.path());
    // Any library loaded by an earlier test is freed first; ShellHasResourceLibrary then confirms
    // that ShellInitPaths loaded the copy in this folder.
    ShellFreeResourceLibrary();
    ASSERT_EQ(ShellInitPaths(nullptr), 1);
    ASSERT_EQ(ShellHasResourceLibrary(), 1);
    ShellResetCaptureConfig();
    desktop::FrameOptions frame;
    frame.width = 400;
    // The menu bar height is added so the client area below it is exactly 400×300, which the fit
    // cases rely on.
    frame.height = 300 + desktop::MenuBarHeight();
    ASSERT_TRUE(desktop::FrameCreate(frame));
    // Timers start on, so each test can see a dialog turn them off while it is open.
    ShellSetEngineTimersEnabled(1);
    desktop::ClearMessageBoxesShown();
  }
  void TearDown() override {
    // Clears the answerer first, so no user action runs during teardown.
    desktop::SetHeadlessDialogAnswerer({});
    desktop::SetHeadlessMessageBoxFails(false);
    desktop::ClearMessageBoxesShown();
    desktop::FrameDestroy();
    ShellFreeResourceLibrary();
    ShellResetCaptureConfig();
    ShellResetScreenConfig();
    // Restores 100 %, since the zoom tests change the shell's zoom.
    ShellApplyZoom(100);
    ShellSetEngineTimersEnabled(1);
    desktop::SetProgramDir("");
    // Destroy is called only if SetUp got far enough to start the app; an earlier ASSERT failure
    // would leave it unattached.
    if (started_) app_->Destroy();
    EngineFixture::TearDown();
    testsupport::StopHeadlessDisplay();
    PortLocaleResetForTesting();
  }

  // Dispatches pending engine messages one by one, with zero wait, until the queue is empty or a
  // get fails. Tests call it after opening or closing screens and popups, before looking at the
  // result.
  void Drain() {
    EngineMessage m;
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) app_->DispatchMessage(&m);
  }

  // Opens dialog id with proc; user acts in it (then the headless Cancel, if still open).
  int Run(uint16_t id, ShellDialogProc proc, const std::function<void(Dialog&)>& user) {
    // The answerer acts in the open dialog. The return value is ShellDialogBox's: in these tests 1
    // when OK closed the dialog, 2 when the headless Cancel closed it.
    desktop::SetHeadlessDialogAnswerer(user);
    return ShellDialogBox(id, proc);
  }

  // The texts of the message boxes shown, each with its owner checked.
  static std::vector<std::string> Boxes(uint16_t owner) {
    // Each recorded box must carry the fixed title, the warning icon and the given dialog as
    // owner; the texts come back in the order shown.
    std::vector<std::string> texts;
    for (const desktop::MessageBoxRecord& r : desktop::MessageBoxesShown()) {
      EXPECT_EQ(r.title, "MIRVELT3");
      EXPECT_EQ(r.icon, desktop::MessageIcon::Warning);
      EXPECT_EQ(r.ownerDialog, owner);
      texts.push_back(r.text);
    }
    return texts;
  }

  static std::string String(uint16_t id) {
    const std::string* text = ShellGetResourceString(id);
    // A missing string becomes a visible "(missing id)" text, so a comparison fails rather than
    // matching an empty string.
    return text != nullptr ? *text : "(missing " + std::to_string(id) + ")";
  }

  // A combo's entries as "text=value" joined by " | ".
  static std::string Items(const Dialog& d, uint16_t combo) {
    std::vector<std::string> items;
    for (int i = 0; i < d.ComboCount(combo); ++i) {
      items.push_back(d.ComboItemText(combo, i) + "=" + std::to_string(d.ComboItemValue(combo, i)));
    }
    return testsupport::Joined(items);
  }

  // The engine messages queued with this code, taken off the queue.
  std::vector<EngineMessage> Taken(uint32_t code) {
    std::vector<EngineMessage> found;
    EngineMessage m;
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
      if (m.code == code) found.push_back(m);
    }
    return found;
  }

  // Gives 0 when the app has no current screen.
  uint16_t ScreenId() const {
    GuiObject* s = app_->GetCurrentScreen();
    return s != nullptr ? s->GetId() : 0;
  }

  testsupport::TempDir dir_;
  bool started_ = false;
};

// ---- Lists --------------------------------------------------------------------------

TEST_F(ShellDialogsTest, PanelListSkipsEmptyNamesAndOpensTheEntrysScreen) {
  // Panel values are section positions: ZPANEL001 has an empty ID and is skipped, so Gone keeps
  // value 2. The first entry is selected, and the timers are off while the dialog is open. OK on
  // Home opens screen 5 (its NO) and turns the timers back on.
  EXPECT_EQ(Run(102, ShellPanelDialogProc, [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_PANEL_COMBO), "Home=0 | Gone=2");
    EXPECT_EQ(d.ComboSelection(SHELL_ID_PANEL_COMBO), 0);
    EXPECT_EQ(d.TextLimit(SHELL_ID_PANEL_COMBO), 32);
    EXPECT_EQ(ShellGetEngineTimersEnabled(), 0);
    d.UserClick(kOk);
  }), 1);
  EXPECT_EQ(ScreenId(), 5);
  EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);
  EXPECT_TRUE(Boxes(102).empty());

  // A screen the engine cannot open: string 109, and the dialog is done.
  EXPECT_EQ(Run(102, ShellPanelDialogProc, [&](Dialog& d) {
    // Gone's NO is 99, so CreateScreen returns null. The screen stays 5, string 109 is shown, and
    // the dialog still returns 1.
    d.UserSelect(SHELL_ID_PANEL_COMBO, 1);
    d.UserClick(kOk);
  }), 1);
  EXPECT_EQ(ScreenId(), 5);
  EXPECT_EQ(Boxes(102), std::vector<std::string>{String(109)});

  // The entry's NO, -1 when it has none; window values name the window sections.
  EXPECT_EQ(ShellGetEntryNo(2), 99);
  EXPECT_EQ(ShellGetEntryNo(SHELL_WINDOW_ENTRY + 2), 3);
  EXPECT_EQ(ShellGetEntryNo(SHELL_WINDOW_ENTRY + 7), -1);
  EXPECT_EQ(ShellGetEntryNo(7), -1);
}

TEST_F(ShellDialogsTest, WithoutEntriesTheListHoldsOneEmptyEntryAndOkDoesNothing) {
  // ZPANEL_NUM says 2, but the only section present has an empty ID, so the list falls back to a
  // single empty entry valued 0.
  dir_.Write("config.ini", "[SCREEN]\nZPANEL_NUM=2\n[ZSCREEN000_ZPANEL000]\nID=\nNO=5\n");
  EXPECT_EQ(Run(102, ShellPanelDialogProc, [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_PANEL_COMBO), "=0");
    d.UserClick(kOk);
  }), 1);
  // No screen was opened, so the app still has no current screen.
  EXPECT_EQ(ScreenId(), 0);
  EXPECT_TRUE(Boxes(102).empty());
  EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);
}

TEST_F(ShellDialogsTest, WindowsOpenAndCloseByTheirNumber) {
  // Nothing open: the close list holds one empty entry, and OK does nothing.
  EXPECT_EQ(Run(104, ShellCloseWindowDialogProc, [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_WINDOW_COMBO), "=0");
    d.UserClick(kOk);
  }), 1);
  EXPECT_TRUE(Boxes(104).empty());

  // Index 1 is Menu (ZWINDOW002, NO=3). After Drain, popup 3 exists and popup 1 was never opened.
  EXPECT_EQ(Run(103, ShellOpenWindowDialogProc, [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_WINDOW_COMBO), "Alarm=65536 | Menu=65538");
    d.UserSelect(SHELL_ID_WINDOW_COMBO, 1);
    d.UserClick(kOk);
  }), 1);
  Drain();
  EXPECT_EQ(GuiHostApi_PopupExists(3), 1u);
  EXPECT_EQ(GuiHostApi_PopupExists(1), 0u);

  EXPECT_EQ(Run(104, ShellCloseWindowDialogProc, [&](Dialog& d) {
    // The close list holds only the windows now open.
    EXPECT_EQ(Items(d, SHELL_ID_WINDOW_COMBO), "Menu=65538");
    d.UserClick(kOk);
  }), 1);
  Drain();
  EXPECT_EQ(GuiHostApi_PopupExists(3), 0u);
  EXPECT_TRUE(Boxes(104).empty());
}

// Targets are the current panel and each open window, each with its own animation list. Home's
// ANIMATION_ID000 is empty and skipped, leaving Spin=4. Choosing Menu swaps the list to Blink=9
// and selects its first entry.
TEST_F(ShellDialogsTest, AnimationTargetsAreTheCurrentPanelAndOpenWindowsEachWithItsList) {
  ASSERT_EQ(GuiHostApi_OpenScreen(5), 1);
  ASSERT_EQ(GuiHostApi_OpenPopup(3), 1);
  Drain();
  EXPECT_EQ(Run(105, ShellAnimationDialogProc, [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_TARGET_COMBO), "Home=0 | Menu=65538");
    EXPECT_EQ(Items(d, SHELL_ID_ANIMATION_COMBO), "Spin=4");
    d.UserSelect(SHELL_ID_TARGET_COMBO, 1);
    EXPECT_EQ(Items(d, SHELL_ID_ANIMATION_COMBO), "Blink=9");
    EXPECT_EQ(d.ComboSelection(SHELL_ID_ANIMATION_COMBO), 0);
    d.UserClick(kOk);
  }), 1);
  EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);

  // No current panel and no open window: empty lists; OK closes without action.
  ASSERT_EQ(GuiHostApi_OpenScreen(6), 1);
  ASSERT_EQ(GuiHostApi_ClosePopup(3), 1u);
  Drain();
  EXPECT_EQ(Run(105, ShellAnimationDialogProc, [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_TARGET_COMBO), "=0");
    EXPECT_EQ(Items(d, SHELL_ID_ANIMATION_COMBO), "=0");
    d.UserClick(kOk);
  }), 1);
  EXPECT_TRUE(Boxes(105).empty());
}

// ---- Scenario --------------------------------------------------------------------------

TEST_F(ShellDialogsTest, ScenarioTargetsPostTheirEventAndAllPostsWithoutATarget) {
  // String 40029 labels the "all" entry that follows panels and windows, with value 4, its index
  // in the combo. Choosing it lists the [SCREEN] scenarios.
  const std::string all = String(40029);
  const auto chooseAll = [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_PANEL_COMBO),
              "Home=0 | Gone=2 | Alarm=65536 | Menu=65538 | " + all + "=4");
    d.UserSelect(SHELL_ID_PANEL_COMBO, 4);
    EXPECT_EQ(Items(d, SHELL_ID_SCENARIO_COMBO), "Reset all=77");
    d.UserClick(kOk);
  };
  // "all" without a screen: nothing to post to.
  EXPECT_EQ(Run(114, ShellScenarioDialogProc, chooseAll), 1);
  EXPECT_TRUE(Taken(MSG_SCENARIO_EVENT).empty());

  ASSERT_EQ(GuiHostApi_OpenScreen(5), 1);
  ASSERT_EQ(GuiHostApi_OpenPopup(1), 1);
  Drain();
  // With a screen: p1 = 0 and the [SCREEN] list, whatever the entry's position names.
  EXPECT_EQ(Run(114, ShellScenarioDialogProc, chooseAll), 1);
  std::vector<EngineMessage> posted = Taken(MSG_SCENARIO_EVENT);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].p1, 0u);
  EXPECT_EQ(posted[0].p2, 77u);

  // A window target: its own list, and the event goes to the window's content.
  EXPECT_EQ(Run(114, ShellScenarioDialogProc, [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_SCENARIO_COMBO), "Wake=11 | Sleep=12");
    d.UserSelect(SHELL_ID_PANEL_COMBO, 2);
    EXPECT_EQ(Items(d, SHELL_ID_SCENARIO_COMBO), "Ring=21");
    d.UserClick(kOk);
  }), 1);
  posted = Taken(MSG_SCENARIO_EVENT);
  ASSERT_EQ(posted.size(), 1u);
  WindowFrame* frame =
      dynamic_cast<WindowFrame*>(app_->GetPopupStack()->FindChildById(2));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(posted[0].p1, reinterpret_cast<uintptr_t>(frame->GetContent()));
  EXPECT_EQ(posted[0].p2, 21u);
  EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);
  EXPECT_TRUE(Boxes(114).empty());
}

// Entry values are LOCALE_NAME indices. The empty name 01 is skipped, so Japanese keeps 2, and the
// current locale's name is shown as the combo text.
TEST_F(ShellDialogsTest, LocaleEntriesKeepTheirIndexAcrossASkippedName) {
  ASSERT_EQ(GuiHostApi_SetLocale(2), 1);
  EXPECT_EQ(Run(115, ShellLocaleDialogProc, [&](Dialog& d) {
    EXPECT_EQ(Items(d, SHELL_ID_LOCALE_COMBO), "English=0 | Japanese=2 | Unknown=3");
    EXPECT_EQ(d.Text(SHELL_ID_LOCALE_COMBO), "Japanese");
    d.UserSelect(SHELL_ID_LOCALE_COMBO, 0);
    d.UserClick(kOk);
  }), 1);
  EXPECT_EQ(GuiHostApi_GetLocale(), 0);
  EXPECT_EQ(Run(115, ShellLocaleDialogProc, [&](Dialog& d) {
    EXPECT_EQ(d.Text(SHELL_ID_LOCALE_COMBO), "English");
    d.UserSelect(SHELL_ID_LOCALE_COMBO, 1);
    d.UserClick(kOk);
  }), 1);
  EXPECT_EQ(GuiHostApi_GetLocale(), 2);

  // An empty locale list stays empty; OK changes nothing.
  dir_.Write("config.ini", "[SCREEN]\nLOCALE_NUM=1\nLOCALE_NAME00=\n");
  EXPECT_EQ(Run(115, ShellLocaleDialogProc, [&](Dialog& d) {
    EXPECT_EQ(d.ComboCount(SHELL_ID_LOCALE_COMBO), 0);
    d.UserClick(kOk);
  }), 1);
  EXPECT_EQ(GuiHostApi_GetLocale(), 2);
}

// ---- What OK does --------------------------------------------------------------------

struct OkCase {
  const char* name;
  uint16_t dialog;
  ShellDialogProc proc;
  // Runs before OK; it either clears a combo selection or types into or chooses in the dialog.
  std::function<void(Dialog&)> before;  // makes the apply refuse, or chooses
  uint16_t message;                     // the string shown, 0 none
  bool closed;
  // What the procedure returns for the OK click sent directly in the case.
  int answer;  // the procedure's answer to OK
  int timers;  // after OK
};

// Screen 5 is opened first, so every target exists. Panel, window and animation refusals keep the
// dialog open with the timers still off. A bad zoom step also keeps it open but turns the timers
// on. Scenario refusals close the dialog with answer 0. Locale index 2 is Unknown=3, beyond
// kLocaleCount, so the engine refuses silently and the dialog closes with 0.
TEST_F(ShellDialogsTest, OkClosesOrStaysAsEachDialogsRuleSays) {
  ASSERT_EQ(GuiHostApi_OpenScreen(5), 1);
  Drain();
  // Builds an action that sets the given combo's selection to -1, leaving nothing chosen.
  const auto none = [](uint16_t combo) { return [combo](Dialog& d) { d.ComboSelect(combo, -1); }; };
  const auto nothing = [](Dialog&) {};
  const OkCase cases[] = {
      {"panel done", 102, ShellPanelDialogProc, nothing, 0, true, 1, 1},
      {"panel refused", 102, ShellPanelDialogProc, none(SHELL_ID_PANEL_COMBO), 102, false, 1, 0},
      {"open refused", 103, ShellOpenWindowDialogProc, none(SHELL_ID_WINDOW_COMBO), 103, false,
       1, 0},
      {"close refused", 104, ShellCloseWindowDialogProc, none(SHELL_ID_WINDOW_COMBO), 104, false,
       1, 0},
      {"animation done", 105, ShellAnimationDialogProc, nothing, 0, true, 1, 1},
      {"animation without target", 105, ShellAnimationDialogProc, none(SHELL_ID_TARGET_COMBO),
       106, false, 1, 0},
      {"animation without animation", 105, ShellAnimationDialogProc,
       none(SHELL_ID_ANIMATION_COMBO), 107, false, 1, 0},
      {"zoom done", 113, ShellZoomDialogProc, nothing, 0, true, 1, 1},
      {"zoom refused", 113, ShellZoomDialogProc,
       [](Dialog& d) { d.UserType(SHELL_ID_STEP_EDIT, "3"); }, 40030, false, 1, 1},
      {"scenario done", 114, ShellScenarioDialogProc, nothing, 0, true, 1, 1},
      {"scenario without target", 114, ShellScenarioDialogProc, none(SHELL_ID_PANEL_COMBO), 106,
       true, 0, 1},
      {"scenario without scenario", 114, ShellScenarioDialogProc, none(SHELL_ID_SCENARIO_COMBO),
       40019, true, 0, 1},
      {"locale done", 115, ShellLocaleDialogProc, nothing, 0, true, 1, 1},
      {"locale the engine refuses", 115, ShellLocaleDialogProc,
       [](Dialog& d) { d.UserSelect(SHELL_ID_LOCALE_COMBO, 2); }, 0, true, 0, 1},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.name);
    desktop::ClearMessageBoxesShown();
    const int result = Run(c.dialog, c.proc, [&](Dialog& d) {
      EXPECT_EQ(ShellGetEngineTimersEnabled(), 0);
      c.before(d);
      // OK as a click gives it, with the procedure's answer kept.
      EXPECT_EQ(c.proc(d, desktop::DialogMessage::Command, kOk, desktop::DialogNotify::Clicked),
                c.answer);
      EXPECT_EQ(d.Ended(), c.closed);
      EXPECT_EQ(ShellGetEngineTimersEnabled(), c.timers);
    });
    // 1 means OK closed the dialog; 2 means the headless Cancel closed one still open.
    EXPECT_EQ(result, c.closed ? 1 : 2);
    EXPECT_EQ(ShellGetEngineTimersEnabled(), 1) << "the closing Cancel starts them";
    if (c.message != 0) {
      EXPECT_EQ(Boxes(c.dialog), std::vector<std::string>{String(c.message)});
    } else {
      EXPECT_TRUE(Boxes(c.dialog).empty());
    }
  }
}

// ---- Zoom -------------------------------------------------------------------------------

TEST_F(ShellDialogsTest, ZoomFiftyIsAppliedAndWrittenAfterTheCapturePrefix) {
  // WPXMenu.ini holds only [CAPTURE], so the [ZOOM] section must be added after it.
  dir_.Write("WPXMenu.ini", "[CAPTURE]\nFILEPREFIX=Shot\nFILENUMBER=3\n");
  EXPECT_EQ(Run(113, ShellZoomDialogProc, [&](Dialog& d) {
    // Nothing in [ZOOM]: 100 % and step 5.
    EXPECT_TRUE(d.IsChecked(1016));
    EXPECT_EQ(d.Text(SHELL_ID_ZOOM_EDIT), "100");
    EXPECT_EQ(d.Text(SHELL_ID_STEP_EDIT), "5");
    EXPECT_FALSE(d.IsEnabled(SHELL_ID_ZOOM_EDIT));
    EXPECT_FALSE(d.IsEnabled(SHELL_ID_ZOOM_UPDOWN));
    int32_t lo = 0, hi = 0;
    ASSERT_TRUE(d.Range(SHELL_ID_STEP_UPDOWN, &lo, &hi));
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 100);
    ASSERT_TRUE(d.Range(SHELL_ID_ZOOM_UPDOWN, &lo, &hi));
    EXPECT_EQ(lo, 25);
    EXPECT_EQ(hi, 800);
    // Control 1018 fills the edit with 50, and stepping the step up-down by 5 raises 5 to 10.
    d.UserClick(1018);
    EXPECT_EQ(d.Text(SHELL_ID_ZOOM_EDIT), "50");
    d.UserStep(SHELL_ID_STEP_UPDOWN, 5);
    d.UserClick(kOk);
  }), 1);
  EXPECT_EQ(ShellGetZoom(), 50);
  EXPECT_EQ(ShellGetZoomStep(), 10);
  // [CAPTURE] stays before [ZOOM]. A preset writes ZOOM=50 and CHANGE_VALUE=10, with no
  // SPECIFY_ZOOM.
  const std::string file = dir_.Read("WPXMenu.ini");
  const size_t prefix = file.find("FILEPREFIX=Shot");
  const size_t zoom = file.find("[ZOOM]");
  ASSERT_NE(prefix, std::string::npos) << file;
  ASSERT_NE(zoom, std::string::npos) << file;
  EXPECT_LT(prefix, zoom);
  EXPECT_NE(file.find("ZOOM=50", zoom), std::string::npos) << file;
  EXPECT_NE(file.find("CHANGE_VALUE=10", zoom), std::string::npos) << file;
  EXPECT_EQ(file.find("SPECIFY_ZOOM"), std::string::npos) << file;

  // The next dialog starts from what was written.
  EXPECT_EQ(Run(113, ShellZoomDialogProc, [&](Dialog& d) {
    EXPECT_TRUE(d.IsChecked(1018));
    EXPECT_EQ(d.Text(SHELL_ID_STEP_EDIT), "10");
  }), 2);
}

TEST_F(ShellDialogsTest, CustomZoomOutOfRangeIsRefusedAndTheDialogStays) {
  // ZOOM=-2 makes the dialog open on the custom radio, with SPECIFY_ZOOM as its edit text.
  dir_.Write("WPXMenu.ini", "[ZOOM]\nZOOM=-2\nSPECIFY_ZOOM=150\n");
  ShellApplyZoom(100);
  EXPECT_EQ(Run(113, ShellZoomDialogProc, [&](Dialog& d) {
    EXPECT_TRUE(d.IsChecked(SHELL_ID_ZOOM_CUSTOM));
    EXPECT_EQ(d.Text(SHELL_ID_ZOOM_EDIT), "150");
    EXPECT_TRUE(d.IsEnabled(SHELL_ID_ZOOM_EDIT));
    // 900 is above 800, 24 below 25, and the empty, lettered and negative texts are not numbers.
    // Each gets string 40031, focus on the zoom edit and the timers on again; the zoom stays 100.
    for (const char* typed : {"900", "24", "", "12a", "-50"}) {
      SCOPED_TRACE(typed);
      desktop::ClearMessageBoxesShown();
      ShellSetEngineTimersEnabled(0);
      d.UserType(SHELL_ID_ZOOM_EDIT, typed);
      d.UserClick(kOk);
      EXPECT_FALSE(d.Ended());
      EXPECT_EQ(d.Focus(), SHELL_ID_ZOOM_EDIT);
      EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);
      EXPECT_EQ(Boxes(113), std::vector<std::string>{String(40031)});
    }
  }), 2);
  EXPECT_EQ(ShellGetZoom(), 100);
  EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);

  // In range: applied and kept as the custom zoom.
  EXPECT_EQ(Run(113, ShellZoomDialogProc, [&](Dialog& d) {
    // 800 is the upper bound and is accepted. The file keeps ZOOM=-2, stores 800 as the custom
    // zoom, and gains a default [CAPTURE] prefix.
    d.UserType(SHELL_ID_ZOOM_EDIT, "800");
    d.UserClick(kOk);
  }), 1);
  EXPECT_EQ(ShellGetZoom(), 800);
  const std::string file = dir_.Read("WPXMenu.ini");
  EXPECT_NE(file.find("ZOOM=-2"), std::string::npos) << file;
  EXPECT_NE(file.find("SPECIFY_ZOOM=800"), std::string::npos) << file;
  EXPECT_NE(file.find("FILEPREFIX=Capture"), std::string::npos) << file;
}

TEST_F(ShellDialogsTest, BadStepIsRefusedWithTheZoomAlreadyApplied) {
  EXPECT_EQ(Run(113, ShellZoomDialogProc, [&](Dialog& d) {
    // Control 1015 gives a zoom of 200, applied before the step is checked. Steps 3 and 101 are
    // outside 5 to 100, and empty and "1x" are not numbers; each gets 40030 and the zoom stays
    // 200.
    d.UserClick(1015);
    for (const char* typed : {"3", "101", "", "1x"}) {
      SCOPED_TRACE(typed);
      desktop::ClearMessageBoxesShown();
      d.UserType(SHELL_ID_STEP_EDIT, typed);
      d.UserClick(kOk);
      EXPECT_FALSE(d.Ended());
      EXPECT_EQ(d.Focus(), SHELL_ID_STEP_EDIT);
      EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);
      EXPECT_EQ(Boxes(113), std::vector<std::string>{String(40030)});
      EXPECT_EQ(ShellGetZoom(), 200);
    }
  }), 2);
  // Each refusal comes before anything is written, so no settings file appears.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("WPXMenu.ini")));
}

struct FitCase {
  const char* name;
  int32_t clientWidth;   // under the menu bar
  int32_t clientHeight;
  const char* screen;    // [SCREEN] keys
  int32_t zoom;
};

// The zoom is the smaller of the client-to-screen ratios, held within 25 to 800. "half": 400/800
// and 300/600 both give 50. "height decides": 800/800 gives 100, but 300/600 gives 50. "large":
// 4000/100 gives 4000, capped to 800. "tiny": 10/800 falls below 25. With a client height of zero
// or less, the zoom is 25.
TEST_F(ShellDialogsTest, FitToWindowFillsTheFramesClientAreaWithin25To800) {
  const FitCase cases[] = {
      {"half", 400, 300, "WIDTH=800\nHEIGHT=600", 50},
      {"height decides", 800, 300, "WIDTH=800\nHEIGHT=600", 50},
      {"zero sides read as the defaults", 400, 300, "WIDTH=0\nHEIGHT=0", 50},
      {"large", 4000, 4000, "WIDTH=100\nHEIGHT=100", 800},
      {"tiny", 10, 10, "WIDTH=800\nHEIGHT=600", 25},
      {"less than the menu bar", 400, 1 - desktop::MenuBarHeight(), "", 25},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("config.ini", std::string("[SCREEN]\n") + c.screen + "\n");
    // The frame is rebuilt for each case so the client size changes.
    desktop::FrameDestroy();
    desktop::FrameOptions frame;
    frame.width = c.clientWidth;
    frame.height = c.clientHeight + desktop::MenuBarHeight();
    ASSERT_TRUE(desktop::FrameCreate(frame));
    EXPECT_EQ(Run(113, ShellZoomDialogProc, [&](Dialog& d) {
      d.UserClick(SHELL_ID_ZOOM_FIT);
      EXPECT_FALSE(d.IsEnabled(SHELL_ID_ZOOM_EDIT));
      d.UserClick(kOk);
    }), 1);
    EXPECT_EQ(ShellGetZoom(), c.zoom);
    // Fit-to-window writes ZOOM=-1, and the file is new, so it gets the capture prefix ahead of
    // [ZOOM].
    EXPECT_EQ(log_.CountContaining("ShellApplyZoom"), 0u) << "computed within the range";
    // A new file gets the capture prefix first.
    const std::string file = dir_.Read("WPXMenu.ini");
    EXPECT_LT(file.find("[CAPTURE]\nFILEPREFIX=Capture"), file.find("[ZOOM]")) << file;
    EXPECT_NE(file.find("ZOOM=-1"), std::string::npos) << file;
  }
}

TEST_F(ShellDialogsTest, AZoomMessageThatCannotBeShownGivesTheDefaultsAndGoesOn) {
  // When no box can be shown, a refused zoom or step falls back to 100 and 5, and OK closes the
  // dialog with those values written.
  desktop::SetHeadlessMessageBoxFails(true);
  EXPECT_EQ(Run(113, ShellZoomDialogProc, [&](Dialog& d) {
    d.UserClick(SHELL_ID_ZOOM_CUSTOM);
    d.UserType(SHELL_ID_ZOOM_EDIT, "900");
    d.UserType(SHELL_ID_STEP_EDIT, "3");
    d.UserClick(kOk);
    EXPECT_EQ(d.Text(SHELL_ID_STEP_EDIT), "5");
  }), 1);
  EXPECT_EQ(ShellGetZoom(), 100);
  EXPECT_EQ(ShellGetZoomStep(), 5);
  const std::string file = dir_.Read("WPXMenu.ini");
  EXPECT_NE(file.find("SPECIFY_ZOOM=100"), std::string::npos) << file;
  EXPECT_NE(file.find("CHANGE_VALUE=5"), std::string::npos) << file;

  // A missing string shows nothing, and the refusal still happens.
  desktop::SetHeadlessMessageBoxFails(false);
  // Removes the line for string 40031 from the resource text and reloads the library, so the
  // zoom-range string is missing.
  std::string lib = dir_.Read("WPXRC.DLL");
  lib.erase(lib.find("string 40031"), lib.find('\n', lib.find("string 40031")) + 1 -
                                          lib.find("string 40031"));
  dir_.Write("WPXRC.DLL", lib);
  ShellFreeResourceLibrary();
  ASSERT_EQ(ShellLoadResourceLibrary(), 1);
  EXPECT_EQ(Run(113, ShellZoomDialogProc, [&](Dialog& d) {
    d.UserType(SHELL_ID_ZOOM_EDIT, "900");
    d.UserClick(kOk);
    // Without the string, no box appears, but 900 is still refused and the dialog stays open.
    EXPECT_FALSE(d.Ended());
  }), 2);
  EXPECT_TRUE(desktop::MessageBoxesShown().empty());
  EXPECT_EQ(ShellGetZoom(), 100);
}

// ---- Capture settings ----------------------------------------------------------------

struct CaptureCase {
  const char* name;
  // Null keeps the "123456" the dialog shows.
  const char* number;  // typed; null: as shown
  const char* folder;  // below the program folder unless absolute or relative on purpose
  const char* prefix;
  // 108 is compared with its range text, other values with the resource string of that number.
  uint16_t message;    // 0: accepted
  uint16_t focus;
  // Whether the typed folder has become the stored setting.
  bool folderStored;
};

// Checks run number, then folder, then prefix; the first failure shows its string and moves focus
// to that field. Six digits, the 123456 already shown, fail with 108. A bad prefix comes after the
// folder has already been stored. Number and prefix are stored only when all checks pass, with
// 65535 as the accepted limit.
TEST_F(ShellDialogsTest, CaptureSettingsAreCheckedInOrderAndStored) {
  // String 108's placeholders are filled with 0 and 65535; the assert makes sure the text really
  // names the limit.
  const std::string range = ShellSubstituteNumbers(String(108), 0, 65535);
  ASSERT_NE(range.find("65535"), std::string::npos);
  const CaptureCase cases[] = {
      {"empty number", "", "Shots", "Shot", 108, SHELL_ID_CAPTURE_NUMBER, false},
      {"letters", "12a", "Shots", "Shot", 108, SHELL_ID_CAPTURE_NUMBER, false},
      {"six digits", nullptr, "Shots", "Shot", 108, SHELL_ID_CAPTURE_NUMBER, false},
      {"above the range", "65536", "Shots", "Shot", 108, SHELL_ID_CAPTURE_NUMBER, false},
      {"relative folder", "7", "", "Shot", 40011, SHELL_ID_CAPTURE_FOLDER, false},
      {"forbidden character", "7", "a*b", "Shot", 40010, SHELL_ID_CAPTURE_FOLDER, false},
      {"prefix with a folder", "7", "Shots", "a/b", 40010, SHELL_ID_CAPTURE_PREFIX, true},
      {"good", "65535", "Shots", "Shot", 0, 0, true},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShellResetCaptureConfig();
    ShellSetCaptureNumber(123456);
    const std::string before = ShellGetCaptureFolderSetting();
    // The relative case types "Cap" as it stands. Every other folder is absolute under the
    // temporary folder, and an empty text gives the temporary folder itself.
    const std::string folder =
        std::string(c.name) == "relative folder" ? "Cap" : dir_.File(c.folder);
    desktop::ClearMessageBoxesShown();
    // Timers start off, to show this dialog leaves them off when it closes.
    ShellSetEngineTimersEnabled(0);
    const int result = Run(108, ShellCaptureDialogProc, [&](Dialog& d) {
      EXPECT_EQ(d.Text(SHELL_ID_CAPTURE_NUMBER), "123456");
      EXPECT_EQ(d.Text(SHELL_ID_CAPTURE_FOLDER), before);
      EXPECT_EQ(d.Text(SHELL_ID_CAPTURE_PREFIX), "Capture");
      if (c.number != nullptr) d.UserType(SHELL_ID_CAPTURE_NUMBER, c.number);
      d.UserType(SHELL_ID_CAPTURE_FOLDER, folder);
      d.UserType(SHELL_ID_CAPTURE_PREFIX, c.prefix);
      d.UserClick(kOk);
      EXPECT_EQ(d.Ended(), c.message == 0);
      if (c.message != 0) {
        EXPECT_EQ(d.Focus(), c.focus);
      }
    });
    EXPECT_EQ(result, c.message == 0 ? 1 : 2);
    EXPECT_EQ(ShellGetEngineTimersEnabled(), 0) << "the dialog leaves the timers as they were";
    const std::vector<std::string> shown = Boxes(108);
    if (c.message == 108) {
      EXPECT_EQ(shown, std::vector<std::string>{range});
    } else if (c.message != 0) {
      EXPECT_EQ(shown, std::vector<std::string>{String(c.message)});
    } else {
      EXPECT_TRUE(shown.empty());
    }
    // The folder setting changes only in cases that got past the folder check.
    EXPECT_EQ(ShellGetCaptureFolderSetting(), c.folderStored ? folder : before);
    EXPECT_EQ(ShellGetCapturePrefix(), c.message == 0 ? c.prefix : "Capture");
    EXPECT_EQ(ShellGetCaptureNumber(), c.message == 0 ? 65535u : 123456u);
  }
}

}  // namespace
