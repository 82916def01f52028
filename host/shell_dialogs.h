// The menu frame's modal dialogs: select panel (102), open window (103), close window
// (104), animation (105), capture settings (108), zoom (113), scenario (114) and
// locale (115). Their layouts and texts come from the resource library; their lists
// from config.ini; they drive the engine through the host API, holding the GUI
// resource mutex around each call (ShellGuiLock), never across the dialog. Main
// thread only, from the main loop's own pump.
//
// Every procedure but the capture dialog's stops the engine timers at Init and starts
// them again when it closes. An apply answers 1 (done, the dialog may close) or 0
// (refused: a message was shown and the focus moved to the control to correct).
#pragma once

#include <cstdint>

#include "desktop/dialog.h"

// A dialog procedure: Init, and Command with the control and its notice.
using ShellDialogProc = int (*)(desktop::Dialog& dialog, desktop::DialogMessage message,
                                uint16_t control, desktop::DialogNotify notify);

// Shows dialog resource resourceId modally with proc; its result, or -1 (logged) when
// there is no resource library, no such dialog, or it cannot be shown.
int ShellDialogBox(uint16_t resourceId, ShellDialogProc proc);

// Shows string resource stringId with the title "MIRVELT3" and the warning icon,
// owned by dialog (null: no owner). 1 when shown; 0 when the string is missing (nothing
// shown) or the box could not be shown.
int ShellMessageBox(const desktop::Dialog* owner, uint16_t stringId);

// ---- Controls and item values ---------------------------------------------------------

constexpr uint16_t SHELL_ID_PANEL_COMBO = 1000;     // 102; the scenario dialog's target
constexpr uint16_t SHELL_ID_WINDOW_COMBO = 1001;    // 103, 104
constexpr uint16_t SHELL_ID_ANIMATION_COMBO = 1002;
constexpr uint16_t SHELL_ID_TARGET_COMBO = 1003;    // the animation dialog's target
constexpr uint16_t SHELL_ID_CAPTURE_FOLDER = 1004;
constexpr uint16_t SHELL_ID_CAPTURE_PREFIX = 1005;
constexpr uint16_t SHELL_ID_CAPTURE_NUMBER = 1006;
constexpr uint16_t SHELL_ID_CAPTURE_UPDOWN = 1007;
constexpr uint16_t SHELL_ID_ZOOM_FIT = 1013;        // radios 1013..1020
constexpr uint16_t SHELL_ID_ZOOM_CUSTOM = 1020;
constexpr uint16_t SHELL_ID_ZOOM_EDIT = 1038;
constexpr uint16_t SHELL_ID_STEP_EDIT = 1040;
constexpr uint16_t SHELL_ID_ZOOM_UPDOWN = 1052;
constexpr uint16_t SHELL_ID_STEP_UPDOWN = 1053;
constexpr uint16_t SHELL_ID_SCENARIO_COMBO = 1054;
constexpr uint16_t SHELL_ID_LOCALE_COMBO = 1055;

// A window entry's item value has this bit; the low 16 bits are the entry number.
constexpr int64_t SHELL_WINDOW_ENTRY = 0x10000;

// Entries read per list at most (the key names count in three digits) and locales at
// most (two digits); larger counts in config.ini are cut, logged.
constexpr int32_t SHELL_MAX_ENTRIES = 1000;
constexpr int32_t SHELL_MAX_LOCALES = 100;

// ---- List fillers (config.ini) -----------------------------------------------------
// Entries with an empty name are skipped. A panel, window, animation or scenario list
// that leaves the combo empty adds one entry with an empty text (item value 0); the
// locale list stays empty. Each answers the entries it added.

// Panel entries of [SCREEN] ZPANEL_NUM: "ZSCREEN%03d_ZPANEL%03d" ID, item value n.
// currentOnly: only the entry whose IDVALUE is the current screen, the first such one.
int ShellFillPanelCombo(desktop::Dialog& dialog, uint16_t combo, bool currentOnly,
                        bool emptyEntry = true);
// Window entries of ZWINDOW_NUM: "ZSCREEN%03d_ZWINDOW%03d" ID, item value 0x10000 + n.
// openOnly: only windows whose NO is open.
int ShellFillWindowCombo(desktop::Dialog& dialog, uint16_t combo, bool openOnly,
                         bool emptyEntry = true);
// Clears the combo; the ANIMATION_NUM animations of the entry's section: ANIMATION_ID%03d,
// item value ANIMATION_NO%03d.
int ShellFillAnimationCombo(desktop::Dialog& dialog, uint16_t combo, bool isWindow,
                            uint16_t entry);
// Clears the combo; the GUISCENARIO_NUM scenarios of the entry's section, or of
// [SCREEN] while the scenario target flag is 0: GUISCENARIO_ID%03d (64 characters), item
// value GUISCENARIO_NO%03d.
int ShellFillScenarioCombo(desktop::Dialog& dialog, uint16_t combo, bool isWindow,
                           uint16_t entry);
// LOCALE_NUM names of [SCREEN] LOCALE_NAME%02d; item value the locale index (its n).
int ShellFillLocaleCombo(desktop::Dialog& dialog, uint16_t combo);

// NO of the entry an item value names (window section with bit 16, else panel
// section; entry = the low 16 bits); -1 when the key is missing.
int32_t ShellGetEntryNo(int64_t itemValue);

// ---- The procedures and their parts ------------------------------------------------

int ShellPanelDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                         uint16_t control, desktop::DialogNotify notify);
int ShellPanelDialogInit(desktop::Dialog& dialog);
int ShellPanelDialogApply(desktop::Dialog& dialog);

int ShellOpenWindowDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                              uint16_t control, desktop::DialogNotify notify);
int ShellOpenWindowDialogInit(desktop::Dialog& dialog);
int ShellOpenWindowDialogApply(desktop::Dialog& dialog);

int ShellCloseWindowDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                               uint16_t control, desktop::DialogNotify notify);
int ShellCloseWindowDialogInit(desktop::Dialog& dialog);
int ShellCloseWindowDialogApply(desktop::Dialog& dialog);

int ShellAnimationDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                             uint16_t control, desktop::DialogNotify notify);
int ShellAnimationDialogInit(desktop::Dialog& dialog);
// Refills the animation list for the chosen target (also on every target change).
void ShellAnimationDialogSelect(desktop::Dialog& dialog);
int ShellAnimationDialogApply(desktop::Dialog& dialog);

// Capture settings: the engine timers keep running.
int ShellCaptureDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                           uint16_t control, desktop::DialogNotify notify);
int ShellCaptureDialogInit(desktop::Dialog& dialog);
int ShellCaptureDialogApply(desktop::Dialog& dialog);

int ShellZoomDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                        uint16_t control, desktop::DialogNotify notify);
int ShellZoomDialogInit(desktop::Dialog& dialog);
int ShellZoomDialogApply(desktop::Dialog& dialog);

int ShellScenarioDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                            uint16_t control, desktop::DialogNotify notify);
int ShellScenarioDialogInit(desktop::Dialog& dialog);
// The target flag (0 for the last entry, "all") and the scenario list for the chosen
// target (also on every target change).
void ShellScenarioDialogSelect(desktop::Dialog& dialog);
int ShellScenarioDialogApply(desktop::Dialog& dialog);

int ShellLocaleDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                          uint16_t control, desktop::DialogNotify notify);
int ShellLocaleDialogInit(desktop::Dialog& dialog);
int ShellLocaleDialogApply(desktop::Dialog& dialog);

// ---- Shared by the procedures --------------------------------------------------------

// What OK does with the apply's answer.
enum class ShellOkRule {
  StayOnRefusal,        // 102..105: close on 1; on 0 stay, timers still off
  StayTimersOnRefusal,  // 113: close on 1; on 0 stay with the timers running
  CloseAlways,          // 114, 115: close either way; the procedure answers 0 on 0
};
// The common frame: Init stops the timers and runs init; Cancel ends with 2 and starts
// them; OK applies by rule; every other command goes to other (may be null).
int ShellDialogFrame(desktop::Dialog& dialog, desktop::DialogMessage message, uint16_t control,
                     desktop::DialogNotify notify, int (*init)(desktop::Dialog&),
                     int (*apply)(desktop::Dialog&), ShellOkRule rule,
                     int (*other)(desktop::Dialog&, uint16_t, desktop::DialogNotify));

// A refusal's message: 1 shown, 0 the box could not be shown, -1 no such string (nothing
// shown, logged).
int ShellShowRefusal(const desktop::Dialog& dialog, uint16_t stringId);

// The screen number the section names carry (ShellGetScreenNumber: always 0 here).
int32_t ShellDialogScreenNumber();
