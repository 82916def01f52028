// The menu frame around the panel: its menu and enable rule, its size, the commands and
// their dialogs, the engine timers around an open menu, the user-message bridge, the
// close that saves and ends, and the destroy that asks only the sibling's windows.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/dialog.h"
#include "desktop/frame.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/port/port.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "host/shell_capture.h"
#include "host/shell_frame.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"
#include "host/shell_settings.h"
#include "host/shell_sibling.h"
#include "tests/support/port_fixture.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr char kScreen[] = "[SCREEN]\r\nWIDTH=800\r\nHEIGHT=480\r\n[COLOR]\r\nRGBCOLOR=RGB565\r\n";
const std::string kResources = std::string(GUI_SOURCE_DIR) + "/resources/wpxrc.txt";
constexpr uint16_t kAnimationItems[] = {40005, 40006, 40007, 40020, 40021};

bool g_quitTaken = false;  // a pump took a quit request

// Each round pumps every pending window message, so a message posted by a handler in the first
// round runs in the second.
void Pump() {
  // Twice: a handler may post the next window message (Exit posts the close).
  for (int round = 0; round < 2; ++round) {
    // A taken quit is only recorded, so the second round still runs and the quit is not lost to
    // QuitRequested.
    if (desktop::PumpMessages(desktop::PumpMode::All) == desktop::PumpResult::Quit) {
      g_quitTaken = true;
    }
  }
}

// A quit taken by Pump no longer shows as pending in the desktop, so both sources are checked.
bool QuitRequested() { return g_quitTaken || desktop::IsQuitPending(); }

// Takes every queued engine message without waiting; the eight outer rounds retry the zero-wait
// get after the queue first reads empty.
std::vector<EngineMessage> Drain() {
  std::vector<EngineMessage> out;
  EngineMessage m;
  for (int round = 0; round < 8; ++round) {
    while (PortMsgGet(&m, 0) == 1) out.push_back(m);
  }
  return out;
}

// Each test gets a fresh temporary program directory with an 800x480 RGB565 config, a zoom step of
// 10 and the resource file, and the port hooks registered.
class ShellFrameTest : public testsupport::PortQueueFixture {
 protected:
  // The program directory is set before the screen and capture resets and the hook registration,
  // so these work on the temporary files.
  void SetUp() override {
    testsupport::PortQueueFixture::SetUp();
    g_quitTaken = false;
    dir_.Write("config.ini", kScreen);
    dir_.Write("WPXMenu.ini", "[ZOOM]\r\nCHANGE_VALUE=10\r\n");
    fs::copy_file(kResources, dir_.File("WPXRC.DLL"));
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    ShellResetCaptureConfig();
    ShellRegisterPortHooks();
    // Headless dialogs are not shown; the answerer only records the spec id of each one that
    // opens, so tests compare dialogs_ against expected ids.
    desktop::SetHeadlessDialogAnswerer(
        [this](desktop::Dialog& d) { dialogs_.push_back(d.Spec().id); });
  }
  // Undoes everything a test may have changed: the port and windows, the foreign windows, the
  // 1000x490 desktop of the size test, the resource library, the siblings and the engine timers
  // left off by an open menu.
  void TearDown() override {
    Stop();
    PortSetShellHooks(nullptr);
    desktop::PanelDestroy();
    desktop::SetHeadlessDialogAnswerer(nullptr);
    desktop::HeadlessClearForeignWindows();
    desktop::SetHeadlessDesktopSize(3840, 2160);
    ShellFreeResourceLibrary();
    ShellResetSiblingsForTesting();
    ShellResetCaptureConfig();
    ShellSetEngineTimersEnabled(1);
    desktop::SetProgramDir("");
    ShellResetScreenConfig();
    PortSurfacesResetForTesting();
    testsupport::PortQueueFixture::TearDown();
  }
  // The port's start, which makes the panel (and the frame).
  void Start() { ASSERT_EQ(PortStartup(nullptr), 1); }
  // The port's shutdown, then the windows, as guihost ends.
  static void Stop() {
    PortShutdown();
    ShellDestroyPanelWindow();
  }
  // Used where a test rewrites config.ini and needs the port and frame built again from it.
  void Restart() {
    Stop();
    Start();
  }
  // Goes straight to the frame's window procedure, unlike FrameInjectCommand, which reports false
  // for a grayed item; the pump then runs whatever the command posted.
  static void Command(uintptr_t id) {
    ShellFrameWndProc(ShellGetFrameWindow(), SHELL_FRAME_COMMAND, id, 0);
    Pump();
  }

  // Holds config.ini, WPXMenu.ini, WPXRC.DLL and any Capture output for one test.
  testsupport::TempDir dir_;
  // Spec ids of opened dialogs, in order, filled by the headless answerer.
  std::vector<uint16_t> dialogs_;
};

TEST_F(ShellFrameTest, FrameHoldsThePanelUnderTheMenuBarWithinTheDesktop) {
  Start();
  ASSERT_NE(ShellGetFrameWindow(), nullptr);
  // The menu bar is 20 rows and there is no toolbar, so the frame's client height is the panel
  // height plus 20.
  EXPECT_EQ(ShellGetMenuBarHeight(), 20);
  EXPECT_EQ(ShellGetToolbarHeight(), 0);
  int32_t w = 0, h = 0;
  desktop::FrameClientSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 500) << "the panel's 480 rows and the menu bar";
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 480);
  // The menu has five top-level entries and the first is a popup.
  ASSERT_EQ(desktop::FrameMenu().size(), 5u);
  EXPECT_EQ(desktop::FrameMenu()[0].kind, desktop::MenuEntry::Kind::Popup);

  // A desktop too low for both: the frame keeps within it and the panel gets the rest.
  Stop();
  EXPECT_FALSE(desktop::FrameExists());
  EXPECT_EQ(ShellGetFrameWindow(), nullptr);
  // Only 490 rows are available: the frame is held to 490 and the panel gets 490 - 20 = 470.
  desktop::SetHeadlessDesktopSize(1000, 490);
  Start();
  desktop::FrameClientSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 490);
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(h, 470);
}

TEST_F(ShellFrameTest, WithoutTheResourceFileThePanelStandsAloneAndCommandsAreIgnored) {
  // Without WPXRC.DLL no frame is made and the panel keeps the full 800x480.
  fs::remove(dir_.File("WPXRC.DLL"));
  Start();
  EXPECT_EQ(ShellGetFrameWindow(), nullptr);
  EXPECT_FALSE(desktop::FrameExists());
  EXPECT_EQ(ShellGetMenuBarHeight(), 0);
  int32_t w = 0, h = 0;
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 480);
  // Every frame entry point must cope with the absent frame: creation, an injected command, a
  // command sent to a null frame, a tooltip and the menu load.
  EXPECT_EQ(ShellCreateFrameWindow(800, 480, true), nullptr);
  EXPECT_FALSE(desktop::FrameInjectCommand(40008));
  ShellFrameWndProc(nullptr, SHELL_FRAME_COMMAND, 40023, 0);
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(ShellOnTooltipText(40008), "");
  EXPECT_EQ(ShellLoadMenu(nullptr), 0);
}

// USE_ANIMATION other than 1 grays the five animation items of the third menu only.
TEST_F(ShellFrameTest, AnimationItemsAreEnabledOnlyWithUseAnimationOne) {
  struct Case {
    const char* line;  // appended to [SCREEN]
    // 1 when the item must be enabled, 0 when grayed; only the exact value USE_ANIMATION=1
    // enables.
    int state;
  } cases[] = {{"", 0}, {"USE_ANIMATION=0\r\n", 0}, {"USE_ANIMATION=2\r\n", 0},
               {"USE_ANIMATION=1\r\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    dir_.Write("config.ini",
               std::string("[SCREEN]\r\nWIDTH=800\r\nHEIGHT=480\r\n") + c.line +
                   "[COLOR]\r\nRGBCOLOR=RGB565\r\n");
    // The port and frame are built again so the rewritten config.ini is read.
    Restart();
    ASSERT_NE(ShellGetFrameWindow(), nullptr);
    for (const uint16_t id : kAnimationItems) EXPECT_EQ(desktop::FrameItemState(id), c.state) << id;
    // Items outside the animation set stay enabled whatever USE_ANIMATION says.
    for (const uint16_t id : std::initializer_list<uint16_t>{40001, 40008, 40023, 40028}) EXPECT_EQ(desktop::FrameItemState(id), 1);
    // Injecting a grayed item reports false; the pump afterwards runs the command when it was
    // accepted.
    EXPECT_EQ(desktop::FrameInjectCommand(40006), c.state == 1);
    Pump();
  }
}

TEST_F(ShellFrameTest, ZoomInAndOutStepAndStayWithin25To800) {
  Start();
  // The step of 10 comes from CHANGE_VALUE in the WPXMenu.ini written by SetUp.
  ASSERT_EQ(ShellGetZoomStep(), 10);
  struct Case {
    int32_t from;
    uint16_t command;
    int32_t to;
  } cases[] = {{795, 40024, 800}, {800, 40024, 800}, {100, 40024, 110},
               {30, 40025, 25},   {25, 40025, 25},   {100, 40025, 90}};
  for (const Case& c : cases) {
    ShellApplyZoom(c.from);
    Command(c.command);
    EXPECT_EQ(ShellGetZoom(), c.to) << c.from << " " << c.command;
  }
  // The same through the menu.
  ShellApplyZoom(795);
  // The menu path through FrameInjectCommand clamps the same way.
  ASSERT_TRUE(desktop::FrameInjectCommand(40024));
  Pump();
  EXPECT_EQ(ShellGetZoom(), 800);
}

TEST_F(ShellFrameTest, UserMessagesBecomeEngineMessagesExceptFileOpened) {
  Start();
  ShellFrame* frame = ShellGetFrameWindow();
  ASSERT_NE(frame, nullptr);
  // Clears whatever startup queued, so only the next message is counted.
  Drain();
  // The frame's user range maps to engine codes by removing SHELL_FRAME_USER: here 0x1100 with p1
  // 2 comes out as code 0x1100, no target, p1 2, p2 0.
  ShellFrameWndProc(frame, SHELL_FRAME_USER + 0x1100, 2, 0);
  std::vector<EngineMessage> got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, 0x1100u) << "the screen change";
  EXPECT_EQ(got[0].target, nullptr);
  EXPECT_EQ(got[0].p1, 2u);
  EXPECT_EQ(got[0].p2, 0u);

  // Not posted: the registered message, a code whose p1 is an address, window messages.
  for (const uint32_t message : {SHELL_FILE_OPENED, SHELL_FRAME_USER + 0x1002, SHELL_FRAME_SIZE,
                                 SHELL_FRAME_SET_FOCUS}) {
    // None of these four produces an engine message, whatever p1 is.
    ShellFrameWndProc(frame, message, 1, 0);
    EXPECT_TRUE(Drain().empty()) << std::hex << message;
  }
}

TEST_F(ShellFrameTest, NoEngineTimerTicksWhileAMenuIsOpen) {
  Start();
  // A made-up address that serves only as the timer's owner key; Drain takes the timer messages
  // without dispatching them.
  GuiObject* const target = reinterpret_cast<GuiObject*>(uintptr_t{64});
  // Timer 7 with a period of 10 clock units.
  ASSERT_EQ(PortTimerStart(target, 7, 10), 1);
  Drain();
  // An open menu turns engine timers off, so five periods pass below without a single tick.
  ASSERT_TRUE(desktop::FrameInjectMenuLoop(true));
  Pump();
  EXPECT_EQ(ShellGetEngineTimersEnabled(), 0);
  desktop::ClockAdvance(50);
  EXPECT_TRUE(Drain().empty());

  ASSERT_TRUE(desktop::FrameInjectMenuLoop(false));
  Pump();
  EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);
  // Once the menu closes, one period is enough for ticks to arrive again, and they are all
  // MSG_TIMER.
  desktop::ClockAdvance(10);
  const std::vector<EngineMessage> got = Drain();
  ASSERT_FALSE(got.empty());
  for (const EngineMessage& m : got) EXPECT_EQ(m.code, MSG_TIMER);
  PortTimerStop(target, 7);
}

TEST_F(ShellFrameTest, EachDialogCommandOpensItsDialog) {
  Start();
  struct Case {
    uint16_t command;
    uint16_t dialog;
  } cases[] = {{40002, 102}, {40003, 103}, {40004, 104}, {40005, 105},
               {40009, 108}, {40022, 114}, {40023, 113}, {40027, 115}};
  for (const Case& c : cases) {
    // Cleared per case so each command is checked for exactly one dialog, its own.
    dialogs_.clear();
    Command(c.command);
    EXPECT_EQ(dialogs_, std::vector<uint16_t>{c.dialog}) << c.command;
  }
}

TEST_F(ShellFrameTest, OtherIdsDoNothing) {
  Start();
  ShellApplyZoom(100);
  Drain();
  // Ids next to the handled ones and the extremes 0 and 65535: none opens a dialog, zooms, posts
  // an engine message, quits or writes a capture.
  for (const uint16_t id : std::initializer_list<uint16_t>{40000, 40010, 40011, 40019, 40026, 40029, 65535, 0}) {
    Command(id);
    EXPECT_TRUE(dialogs_.empty()) << id;
    EXPECT_EQ(ShellGetZoom(), 100) << id;
    EXPECT_TRUE(Drain().empty()) << id;
    EXPECT_FALSE(QuitRequested()) << id;
    EXPECT_FALSE(fs::exists(dir_.File("Capture"))) << id;
  }
  EXPECT_TRUE(desktop::FrameExists());
}

TEST_F(ShellFrameTest, CaptureWritesTheNumberedFile) {
  Start();
  // The number is padded to five digits in the file name, Capture00007.bmp, and counts on to 8
  // after the write.
  ShellSetCaptureNumber(7);
  Command(40008);
  EXPECT_TRUE(fs::is_regular_file(dir_.File("Capture/Capture00007.bmp")));
  EXPECT_EQ(ShellGetCaptureNumber(), 8u);
}

TEST_F(ShellFrameTest, ExitSavesTheCaptureSettingsFreesTheLibraryAndEndsTheProgram) {
  Start();
  ShellSetCaptureNumber(42);
  // The log is captured before the injection so the single exit line is counted.
  testsupport::LogCapture log;
  ASSERT_TRUE(desktop::FrameInjectCommand(40001));
  Pump();
  EXPECT_EQ(log.CountContaining("Exit chosen: the window closes and the program ends"), 1u);
  const std::string saved = dir_.Read("WPXMenu.ini");
  EXPECT_NE(saved.find("[CAPTURE]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("FILENUMBER=42"), std::string::npos) << saved;
  // Saving the capture section keeps the zoom section already in the file.
  EXPECT_NE(saved.find("CHANGE_VALUE=10"), std::string::npos) << "the zoom settings stay";
  EXPECT_TRUE(QuitRequested());
  // The program's end also reaches the engine as a queued MSG_QUIT.
  EXPECT_EQ(PortMsgIsQueued(MSG_QUIT), 1);
  EXPECT_EQ(ShellHasResourceLibrary(), 0);

  // After the close no command runs any more.
  Drain();
  // Zoom 100 and capture number 42 are the baseline that shows the commands below had no effect
  // once the frame closed.
  ShellApplyZoom(100);
  for (const uint16_t id : std::initializer_list<uint16_t>{40008, 40023, 40024, 40001}) Command(id);
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(ShellGetZoom(), 100);
  EXPECT_FALSE(fs::exists(dir_.File("Capture")));
  EXPECT_EQ(ShellGetCaptureNumber(), 42u);
}

TEST_F(ShellFrameTest, TheCloseBoxTakesTheSamePath) {
  Start();
  testsupport::LogCapture log;
  // The close box writes the same [CAPTURE] section, requests the quit and frees the library,
  // logging its own line.
  ASSERT_TRUE(desktop::FrameInjectClose());
  Pump();
  EXPECT_EQ(log.CountContaining("the window was closed: the program ends"), 1u);
  EXPECT_NE(dir_.Read("WPXMenu.ini").find("[CAPTURE]"), std::string::npos);
  EXPECT_TRUE(QuitRequested());
  EXPECT_EQ(ShellHasResourceLibrary(), 0);
}

TEST_F(ShellFrameTest, TooltipsAreTheCommandsStrings) {
  Start();
  // Commands with a tooltip show their resource string unchanged; the list below get an empty
  // text.
  const std::vector<uint16_t> tips = {40002, 40003, 40004, 40005, 40006, 40007, 40008,
                                      40009, 40017, 40020, 40021, 40024, 40025, 40028};
  for (const uint16_t id : tips) {
    const std::string* text = ShellGetResourceString(id);
    ASSERT_NE(text, nullptr) << id;
    EXPECT_EQ(ShellOnTooltipText(id), *text) << id;
  }
  for (const uint16_t id : std::initializer_list<uint16_t>{40001, 40010, 40011, 40019, 40022, 40023, 40027, 40029, 0}) {
    EXPECT_EQ(ShellOnTooltipText(id), "") << id;
  }
  std::string viaProc;
  // Through the window procedure the id goes in wParam and lParam carries the address of the
  // string to fill.
  ShellFrameWndProc(ShellGetFrameWindow(), SHELL_FRAME_TOOLTIP, 40008,
                    reinterpret_cast<uintptr_t>(&viaProc));
  EXPECT_EQ(viaProc, *ShellGetResourceString(40008));
}

TEST_F(ShellFrameTest, DestroyAsksOnlyTheListedSiblingsWindowsOfItsClass) {
  // A sibling that ends at once: its id is listed all the same.
  testsupport::TempDir sibling;
  // The sibling is a shell script that exits immediately; 40017 starts it from the TovrixPath in
  // registry.ini, and its process id is kept anyway.
  sibling.Write("Tovrix.exe", "#!/bin/sh\nexit 0\n");
  fs::permissions(sibling.File("Tovrix.exe"), fs::perms::owner_all);
  dir_.Write("registry.ini",
             "[SOFTWARE\\OVK\\MIRVELT3\\Info]\nTovrixPath=" + sibling.path() + "\n");
  Start();
  Command(40017);
  ASSERT_EQ(ShellGetSiblingIds().size(), 1u);
  const int32_t pid = static_cast<int32_t>(ShellGetSiblingIds()[0]);
  ASSERT_NE(pid, 0);
  // Five windows: two of the sibling's own with matching class names, one of its own with another
  // class, one of another process and one with process id 0.
  desktop::HeadlessAddForeignWindow(pid, "Tovrix ClassName");
  desktop::HeadlessAddForeignWindow(pid, "Tovrix ClassName Child");
  desktop::HeadlessAddForeignWindow(pid, "Other");
  desktop::HeadlessAddForeignWindow(pid + 1, "Tovrix ClassName");
  desktop::HeadlessAddForeignWindow(0, "Tovrix ClassName");

  Stop();
  EXPECT_FALSE(desktop::FrameExists());
  EXPECT_FALSE(desktop::PanelExists());
  // Only the first two, the sibling's windows whose class starts with its class name, must be
  // asked to close when the frame is destroyed.
  const std::vector<bool> asked = {true, true, false, false, false};
  ASSERT_EQ(desktop::HeadlessForeignWindows().size(), asked.size());
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(desktop::HeadlessForeignWindows()[i].askedToClose, asked[i]) << i;
  }
  // The exited sibling is reaped so no child process outlives the test.
  testsupport::WaitUntil([] { return ShellReapSiblings() <= 0; }, std::chrono::seconds(30));
}

TEST_F(ShellFrameTest, ControllerCommandHandsThePlugInTheFrame) {
  fs::copy_file(HALVANE_TEST_PLUGIN, dir_.File("HalvaneTool.dll"));
  Start();
  ShellResetSiblingsForTesting();
  Command(40028);
  ASSERT_NE(ShellGetHalvaneDialog(), nullptr);
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so a non-null handle shows
  // that 40028 loaded the plug-in.
  void* lib = dlopen(dir_.File("HalvaneTool.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto frame = reinterpret_cast<void* (*)()>(dlsym(lib, "HalvaneTestFrame"));
  ASSERT_NE(frame, nullptr);
  // The test plug-in returns the frame it was handed, which must be the shell's frame window.
  EXPECT_EQ(frame(), static_cast<void*>(ShellGetFrameWindow()));
  dlclose(lib);  // only the reference NOLOAD took
}

TEST_F(ShellFrameTest, AnimationCommandsDoNotFailOnPlainScreens) {
  // USE_ANIMATION=1 enables the items even though this config has no [COLOR] section.
  dir_.Write("config.ini", "[SCREEN]\r\nWIDTH=800\r\nHEIGHT=480\r\nUSE_ANIMATION=1\r\n");
  Start();
  for (const uint16_t id : std::initializer_list<uint16_t>{40006, 40007, 40020, 40021}) {
    ASSERT_TRUE(desktop::FrameInjectCommand(id)) << id;
    Pump();
  }
  EXPECT_TRUE(desktop::FrameExists());
}

TEST_F(ShellFrameTest, ScreenSelectionKeepsTheScreenBitmapAsScreenZero) {
  Start();
  EXPECT_EQ(ShellGetScreenNumber(), 0);
  ASSERT_NE(ShellGetScreenBitmap(), nullptr);
  // Screen 0 hands out the screen bitmap; no other screen has one.
  EXPECT_EQ(ShellGetDibBits(0), ShellGetScreenBitmap());
  EXPECT_EQ(ShellGetDibBits(1), nullptr);
  // Starting a screen selection empties slot 0 until ShellSetDibBits puts the screen bitmap back.
  EXPECT_EQ(ShellInitScreenSelection(), 1);
  EXPECT_EQ(ShellGetDibBits(0), nullptr);
  EXPECT_EQ(ShellSetDibBits(), 1);
  EXPECT_EQ(ShellGetDibBits(0), ShellGetScreenBitmap());
  PortShutdown();
  EXPECT_EQ(ShellGetDibBits(0), nullptr) << "a released bitmap is not handed out";
}

}  // namespace
