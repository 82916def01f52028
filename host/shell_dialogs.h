// The menu frame's modal dialogs: select panel (102), open window (103), close window
// (104), animation (105), capture settings (108), zoom (113), scenario (114) and
// locale (115). Their layouts and texts come from the resource library; their lists
// from config.ini; they drive the engine through the host API, holding the GUI
// resource mutex around each call (ShellGuiLock), never across the dialog. Main
// thread only, from the main loop's own pump.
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

// The procedures.
int ShellPanelDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                         uint16_t control, desktop::DialogNotify notify);
int ShellOpenWindowDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                              uint16_t control, desktop::DialogNotify notify);
int ShellCloseWindowDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                               uint16_t control, desktop::DialogNotify notify);
int ShellAnimationDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                             uint16_t control, desktop::DialogNotify notify);
int ShellCaptureDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                           uint16_t control, desktop::DialogNotify notify);
int ShellZoomDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                        uint16_t control, desktop::DialogNotify notify);
int ShellScenarioDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                            uint16_t control, desktop::DialogNotify notify);
int ShellLocaleDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                          uint16_t control, desktop::DialogNotify notify);
