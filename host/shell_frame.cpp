/*
 * Builds and runs the program's one menu frame around the panel, kept in the static g_frame with
 * g_frameMade telling whether it stands for a live window. Every frame message goes through Send
 * to the installed procedure, or to ShellFrameWndProc, which refuses any handle that
 * ShellGetFrameWindow does not report. Creation loads the menu and installs desktop handlers that
 * turn commands, menu-loop changes and closes into frame messages. Commands open dialogs, drive
 * animations, zoom, capture or launch programs. Destroying removes the handlers and asks the
 * started siblings' windows to close.
 */
#include "host/shell_frame.h"

#include <sys/types.h>

#include <vector>

#include "common/log.h"
#include "desktop/desktop.h"
#include "desktop/frame.h"
#include "desktop/ini.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/objects/host_api.h"
#include "host/shell_capture.h"
#include "host/shell_dialogs.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"
#include "host/shell_settings.h"
#include "host/shell_sibling.h"

// The one frame of the program. Its address is the handle; only what the frame
// procedure needs lives in it.
struct ShellFrame {
  // Once true, every SHELL_FRAME_SET_FOCUS passes the focus to the panel; each new frame starts
  // with false, because creation resets g_frame.
  bool panelKnown = false;  // ShellKeepPanelFocus made the panel the frame's panel
};

namespace {

constexpr uint16_t kMenuId = 101;
// Zero-based index: the third top-level menu. The graying is skipped when the bar has no more than
// two entries.
constexpr size_t kAnimationMenuPosition = 2;
constexpr uint16_t kAnimationItems[] = {40005, 40006, 40007, 40020, 40021};
constexpr uint16_t kTooltipIds[] = {40002, 40003, 40004, 40005, 40006, 40007, 40008,
                                    40009, 40017, 40020, 40021, 40024, 40025, 40028};
// On destroy, only windows of this class that belong to the started siblings' process ids are
// asked to close.
constexpr const char* kSiblingClass = "Tovrix ClassName";

ShellFrame g_frame;
bool g_frameMade = false;  // g_frame stands for a window now
ShellFrameProc g_proc = nullptr;  // null: ShellFrameWndProc

// A program's own procedure set through ShellSetFrameProcedure sees creation, commands, menu loop
// and close here, because every frame message is routed through this call.
intptr_t Send(ShellFrame* frame, uint32_t message, uintptr_t p1, uintptr_t p2) {
  return (g_proc != nullptr ? g_proc : &ShellFrameWndProc)(frame, message, p1, p2);
}

// Recursive copy of one resource menu item and its children. Enabled is left at the entry's
// default, so Gray can clear it afterwards.
desktop::MenuEntry ToEntry(const ResMenuItem& item) {
  desktop::MenuEntry e;
  switch (item.kind) {
    case ResMenuItem::Kind::Item: e.kind = desktop::MenuEntry::Kind::Item; break;
    case ResMenuItem::Kind::Popup: e.kind = desktop::MenuEntry::Kind::Popup; break;
    case ResMenuItem::Kind::Separator: e.kind = desktop::MenuEntry::Kind::Separator; break;
  }
  e.id = item.id;
  e.text = item.text;
  for (const ResMenuItem& child : item.items) e.items.push_back(ToEntry(child));
  return e;
}

// Grays the item with this command id anywhere inside the popup.
void Gray(std::vector<desktop::MenuEntry>& entries, uint16_t id) {
  for (desktop::MenuEntry& e : entries) {
    if (e.kind == desktop::MenuEntry::Kind::Item && e.id == id) e.enabled = false;
    // Recursing into popups grays the id at any depth, and every match is grayed, not only the
    // first.
    if (e.kind == desktop::MenuEntry::Kind::Popup) Gray(e.items, id);
  }
}

// A dialog of the command table; its result only goes to the log (each dialog
// reports its own errors).
void OpenDialog(uint16_t resourceId, ShellDialogProc proc) {
  // Only a negative result is logged; 0, 1 or 2 are the dialog's own answers.
  const int result = ShellDialogBox(resourceId, proc);
  if (result < 0) LOG_WARNING("SHELL", "ShellFrameWndProc: dialog %u not shown", resourceId);
}

// The animation commands reach the host API under the GUI lock; it ignores screens
// that do not animate.
void Animations(uint32_t (*call)()) {
  // The lock is scoped to this call alone, so it is released as soon as the host API returns.
  ShellGuiLock lock;
  call();
}

void Zoom(int32_t direction) {
  // The sum is computed in 64 bits so it cannot overflow before clamping. For example, zoom 100
  // with step 25 and direction 1 gives 125, which is then held within
  // SHELL_ZOOM_MIN..SHELL_ZOOM_MAX.
  int64_t zoom = int64_t{ShellGetZoom()} + int64_t{direction} * ShellGetZoomStep();
  if (zoom < SHELL_ZOOM_MIN) zoom = SHELL_ZOOM_MIN;
  if (zoom > SHELL_ZOOM_MAX) zoom = SHELL_ZOOM_MAX;
  ShellApplyZoom(static_cast<int32_t>(zoom));
}

void RunCommand(ShellFrame* frame, uint16_t id) {
  LOG_INFO("SHELL", "ShellFrameWndProc: menu command %u", id);
  switch (id) {
    case SHELL_CMD_EXIT:
      LOG_INFO("SHELL", "Exit chosen: the window closes and the program ends");
      // As a window would post itself WM_CLOSE: the close runs from the next pump.
      desktop::PostWindowMessage(desktop::MessageKind::Other, [] {
        // The frame is looked up again when the posted close runs; if it was destroyed in between,
        // nothing happens.
        if (ShellFrame* f = ShellGetFrameWindow()) Send(f, SHELL_FRAME_CLOSE, 0, 0);
      });
      break;
    case SHELL_CMD_SELECT_PANEL: OpenDialog(102, &ShellPanelDialogProc); break;
    case SHELL_CMD_OPEN_WINDOW: OpenDialog(103, &ShellOpenWindowDialogProc); break;
    case SHELL_CMD_CLOSE_WINDOW: OpenDialog(104, &ShellCloseWindowDialogProc); break;
    case SHELL_CMD_SELECT_ANIMATION: OpenDialog(105, &ShellAnimationDialogProc); break;
    case SHELL_CMD_PLAY_ANIMATIONS: Animations(&GuiHostApi_PlayAllAnimations); break;
    case SHELL_CMD_STOP_ANIMATIONS: Animations(&GuiHostApi_StopAllAnimations); break;
    case SHELL_CMD_CAPTURE: ShellCaptureScreen(); break;
    case SHELL_CMD_CAPTURE_SETTINGS: OpenDialog(108, &ShellCaptureDialogProc); break;
    case SHELL_CMD_START_TOVRIX: ShellLaunchTovrix(); break;
    case SHELL_CMD_PAUSE_ANIMATIONS: Animations(&GuiHostApi_TogglePauseAllAnimations); break;
    case SHELL_CMD_STEP_ANIMATIONS: Animations(&GuiHostApi_StepAllAnimations); break;
    case SHELL_CMD_SCENARIO: OpenDialog(114, &ShellScenarioDialogProc); break;
    case SHELL_CMD_ZOOM: OpenDialog(113, &ShellZoomDialogProc); break;
    case SHELL_CMD_ZOOM_IN: Zoom(1); break;
    case SHELL_CMD_ZOOM_OUT: Zoom(-1); break;
    case SHELL_CMD_LOCALE: OpenDialog(115, &ShellLocaleDialogProc); break;
    case SHELL_CMD_CONTROLLER: ShellShowHalvane(frame); break;
    default: break;  // the rest of the range does nothing
  }
}

void InstallHandlers() {
  // Each handler looks the frame up at call time, so it does nothing once g_frameMade is cleared
  // or the desktop frame is gone.
  desktop::FrameSetCommandHandler([](uint16_t id) {
    if (ShellFrame* f = ShellGetFrameWindow()) Send(f, SHELL_FRAME_COMMAND, id, 0);
  });
  desktop::FrameSetMenuLoopHandler([](bool open) {
    if (ShellFrame* f = ShellGetFrameWindow()) {
      Send(f, open ? SHELL_FRAME_ENTER_MENU_LOOP : SHELL_FRAME_EXIT_MENU_LOOP, 0, 0);
    }
  });
  desktop::FrameSetCloseHandler([] {
    LOG_INFO("SHELL", "the window was closed: the program ends");
    if (ShellFrame* f = ShellGetFrameWindow()) Send(f, SHELL_FRAME_CLOSE, 0, 0);
  });
}

}  // namespace

ShellFrame* ShellCreateFrameWindow(int32_t width, int32_t height, bool titleBar) {
  if (ShellHasResourceLibrary() == 0) return nullptr;  // the bare panel
  if (ShellGetFrameWindow() != nullptr) {
    LOG_ERROR("SHELL", "ShellCreateFrameWindow: a frame exists already");
    return nullptr;
  }
  // The client area grows by the menu bar and the toolbar, within the desktop less
  // the window's decoration.
  int32_t decorW = 0;
  int32_t decorH = 0;
  desktop::PanelFrameSize(titleBar, &decorW, &decorH);
  int32_t desktopW = 0;
  int32_t desktopH = 0;
  desktop::DesktopSize(&desktopW, &desktopH);
  int64_t w = width;
  // For example, height 600 with a 20-pixel menu bar and no toolbar gives 620. On a 768-high
  // desktop with 40 pixels of decoration the limit is 728, so 620 is kept. The 64-bit sum avoids
  // overflow.
  int64_t h = int64_t{height} + ShellGetMenuBarHeight() + ShellGetToolbarHeight();
  if (desktopW > 0 && w > desktopW - decorW) w = desktopW - decorW;
  if (desktopH > 0 && h > desktopH - decorH) h = desktopH - decorH;
  desktop::FrameOptions options;
  // When the desktop is smaller than its decoration, the difference can be zero or negative; both
  // sizes are held at 1 or more.
  options.width = w > 1 ? static_cast<int32_t>(w) : 1;
  options.height = h > 1 ? static_cast<int32_t>(h) : 1;
  options.title = ShellGetScreenConfig()->title;
  options.titleBar = titleBar;
  if (!desktop::FrameCreate(options)) {
    LOG_WARNING("SHELL", "ShellCreateFrameWindow: frame %dx%d not created; the panel stands alone",
              options.width, options.height);
    return nullptr;
  }
  // g_frameMade must be true before the create message is sent, or ShellFrameWndProc would reject
  // the handle as not ours.
  g_frame = ShellFrame{};
  g_frameMade = true;
  Send(&g_frame, SHELL_FRAME_CREATE, 0, 0);
  return &g_frame;
}

ShellFrame* ShellGetFrameWindow() {
  // The desktop's shutdown takes its windows down without asking.
  return g_frameMade && desktop::FrameExists() ? &g_frame : nullptr;
}

void ShellDestroyFrameWindow() {
  if (ShellFrame* f = ShellGetFrameWindow()) Send(f, SHELL_FRAME_DESTROY, 0, 0);
}

void ShellSetFrameProcedure(ShellFrameProc proc) { g_proc = proc; }

intptr_t ShellSendFrameMessage(uint32_t message, uintptr_t p1, uintptr_t p2) {
  ShellFrame* f = ShellGetFrameWindow();
  return f != nullptr ? Send(f, message, p1, p2) : 0;
}

void ShellKeepPanelFocus() {
  ShellFrame* f = ShellGetFrameWindow();
  if (f == nullptr) return;
  desktop::FrameFocusPanel();
  // The flag is only set once the panel actually holds the focus, after which later SET_FOCUS
  // messages forward it.
  f->panelKnown = true;
}

intptr_t ShellFrameWndProc(ShellFrame* frame, uint32_t message, uintptr_t p1, uintptr_t p2) {
  if (frame == nullptr || frame != ShellGetFrameWindow()) return 0;  // not (or no longer) ours
  switch (message) {
    case SHELL_FRAME_CREATE:
      ShellLoadMenu(frame);
      InstallHandlers();
      break;
    case SHELL_FRAME_DESTROY: {
      // Only the started siblings' windows of the sibling's class are asked to close;
      // nothing is signalled.
      ShellReapSiblings();
      std::vector<int32_t> pids;
      for (const pid_t pid : ShellGetSiblingIds()) {
        // Zero entries in the sibling list are skipped; with no live siblings, CloseForeignWindows
        // is not called.
        if (pid != 0) pids.push_back(static_cast<int32_t>(pid));
      }
      if (!pids.empty()) desktop::CloseForeignWindows(pids, kSiblingClass);
      // The handlers go first, and g_frameMade is cleared before FrameDestroy, so nothing raised
      // during the teardown reaches this frame again.
      desktop::FrameSetCommandHandler(nullptr);
      desktop::FrameSetMenuLoopHandler(nullptr);
      desktop::FrameSetCloseHandler(nullptr);
      g_frameMade = false;
      desktop::FrameDestroy();
      break;
    }
    case SHELL_FRAME_SIZE:
      break;  // the desktop keeps the panel filling the client area under the menu bar
    case SHELL_FRAME_SET_FOCUS:
      if (frame->panelKnown) desktop::FrameFocusPanel();
      break;
    case SHELL_FRAME_CLOSE:
      // The capture settings are written before the resource library is freed; after that,
      // commands are refused because the library check fails.
      ShellOnFrameClose();
      // Then the window goes with the panel in it, which ends the program.
      ShellClosePanel();
      break;
    case SHELL_FRAME_TOOLTIP:
      // A null p2 leaves nothing written; the caller owns the string.
      if (p2 != 0) *reinterpret_cast<std::string*>(p2) = ShellOnTooltipText(static_cast<uint16_t>(p1));
      break;
    case SHELL_FRAME_COMMAND:
      // Ids outside 40001..40028 are ignored, and so is every command once the library is gone.
      if (ShellHasResourceLibrary() != 0 && p1 >= SHELL_CMD_FIRST && p1 <= SHELL_CMD_LAST) {
        RunCommand(frame, static_cast<uint16_t>(p1));
      }
      break;
    case SHELL_FRAME_ENTER_MENU_LOOP:
      // The engine timers stay stopped for as long as a menu is open and are started again on
      // exit.
      ShellSetEngineTimersEnabled(0);
      break;
    case SHELL_FRAME_EXIT_MENU_LOOP:
      ShellSetEngineTimersEnabled(1);
      break;
    default:
      // Every user-range message except SHELL_FILE_OPENED is forwarded. Any message below the user
      // range that is not listed above is dropped.
      if (message >= SHELL_FRAME_USER && message != SHELL_FILE_OPENED) {
        ShellPostUserMessage(message, p1, p2);
      }
      break;
  }
  // The answer is 0 for every message, whether it was handled or refused.
  return 0;
}

int ShellLoadMenu(ShellFrame* frame) {
  if (frame == nullptr || ShellHasResourceLibrary() == 0) return 0;
  const ResMenu* menu = ShellGetResourceMenu(kMenuId);
  if (menu == nullptr) {
    LOG_WARNING("SHELL", "ShellLoadMenu: no menu %u in the resource library", kMenuId);
    return 0;
  }
  std::vector<desktop::MenuEntry> bar;
  for (const ResMenuItem& item : menu->items) bar.push_back(ToEntry(item));
  const int32_t useAnimation =
      desktop::IniGetInt("SCREEN", "USE_ANIMATION", 0, desktop::ConfigIniPath());
  // A missing USE_ANIMATION key reads as 0, and any value other than 1 grays the five animation
  // items.
  if (useAnimation != 1 && bar.size() > kAnimationMenuPosition) {
    for (const uint16_t id : kAnimationItems) Gray(bar[kAnimationMenuPosition].items, id);
  }
  desktop::FrameSetMenu(bar);
  return 1;
}

int32_t ShellGetMenuBarHeight() {
  return ShellHasResourceLibrary() != 0 ? desktop::MenuBarHeight() : 0;
}

int32_t ShellGetToolbarHeight() { return 0; }

void ShellOnFrameClose() {
  // This order keeps the capture settings saved before the resources go; no dialog can open
  // afterwards.
  ShellWriteCaptureConfig();
  ShellFreeResourceLibrary();
}

std::string ShellOnTooltipText(uint16_t id) {
  // Only the ids in kTooltipIds look up a string; a listed id with no string resource gives an
  // empty text.
  for (const uint16_t tip : kTooltipIds) {
    if (tip != id) continue;
    const std::string* text = ShellGetResourceString(id);
    return text != nullptr ? *text : std::string();
  }
  return {};
}
