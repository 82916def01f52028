// The dialogs that edit settings: zoom (113, written to "WPXMenu.ini" at once) and
// capture settings (108, kept until the frame closes).
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "desktop/frame.h"
#include "desktop/ini.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "host/shell_capture.h"
#include "host/shell_dialogs.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"
#include "host/shell_settings.h"

namespace {

// Bounds for the step. ShellZoomDialogInit gives them to the step up-down control, and ReadStep
// checks them again, because text typed into the edit does not pass through the up-down.
constexpr int32_t kStepMin = 5;
constexpr int32_t kStepMax = 100;
// These are the fallbacks used when the ini file lacks ZOOM or CHANGE_VALUE. They are also the
// values taken when a refusal message could not be shown.
constexpr int32_t kDefaultZoom = 100;
constexpr int32_t kDefaultStep = 5;
// Four digits keep a typed value at 9999 or below, so the digit loop in ReadNumber cannot overflow
// int32_t.
constexpr size_t kNumberChars = 4;  // a zoom or a step as typed

constexpr uint16_t kStepString = 40030;
constexpr uint16_t kZoomString = 40031;
constexpr uint16_t kNumberString = 108;
constexpr uint16_t kBadCharacterString = 40010;
constexpr uint16_t kNotAbsoluteString = 40011;

struct ZoomRadio {
  uint16_t id;
  int32_t zoom;
};
// Each preset radio control paired with its percentage. Init checks the radio whose zoom equals
// the stored ZOOM key. ZoomCommand copies the percentage into the zoom edit when that radio is
// clicked.
constexpr ZoomRadio kZoomRadios[] = {{1014, 400}, {1015, 200}, {1016, 100},
                                     {1017, 66},  {1018, 50},  {1019, 33}};

// The zoom dialog's flags; program-wide, as the next dialog starts from the file anyway.
bool g_fitToWindow = false;
// The two flags are never both true, because Init and ZoomCommand each set at most one of them.
// ShellZoomDialogApply reads them to pick the fit, custom or preset branch and the keys it writes.
bool g_customZoom = false;

// When the shell reports no executable directory, the path falls back to desktop::ProgramDir.
std::string MenuIniPath() {
  const std::string& dir = ShellGetExeDir();
  // The exact name: the sibling program reads and writes this one.
  return (dir.empty() ? desktop::ProgramDir() : dir) + "WPXMenu.ini";
}

// A number as typed: 1 to maxChars decimal digits, else false.
bool ReadNumber(const desktop::Dialog& dialog, uint16_t edit, size_t maxChars, int32_t* out) {
  const std::string text = dialog.Text(edit);
  // Empty text, text longer than maxChars, or any non-digit fails without touching *out; signs and
  // spaces count as non-digits. For example, "0150" gives 150 and "15a" gives false.
  if (text.empty() || text.size() > maxChars) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

// Takes int64_t so FitZoom's quotients are clamped before they are narrowed. A negative quotient,
// from a client area shorter than the menu bar, ends at SHELL_ZOOM_MIN.
int32_t LimitZoom(int64_t zoom) {
  return zoom < SHELL_ZOOM_MIN ? SHELL_ZOOM_MIN
                               : (zoom > SHELL_ZOOM_MAX ? SHELL_ZOOM_MAX
                                                        : static_cast<int32_t>(zoom));
}

int32_t ScreenSide(const std::string& path, const char* key, int32_t fallback) {
  const int32_t value = desktop::IniGetInt("SCREEN", key, fallback, path);
  // A value outside 1..4096 counts as absent and gives the fallback. This keeps FitZoom's divisors
  // nonzero.
  return value < 1 || value > 4096 ? fallback : value;
}

// The zoom that fits the screen into the owner's client area: the frame's under its menu
// bar, or the panel's without a frame; within 25..800 however small the area.
int32_t FitZoom() {
  const std::string config = desktop::ConfigIniPath();
  const int32_t width = ScreenSide(config, "WIDTH", 800);
  const int32_t height = ScreenSide(config, "HEIGHT", 600);
  int32_t cw = 0;
  int32_t ch = 0;
  if (desktop::FrameExists()) {
    desktop::FrameClientSize(&cw, &ch);
    ch -= desktop::MenuBarHeight();
  } else {
    desktop::PanelClientSize(&cw, &ch);
  }
  // Each side's percentage is truncated, and the smaller one wins so the whole screen fits.
  // Example: a 1024x748 area and an 800x600 screen give 128 by width and 124 by height, so the
  // result is 124.
  const int64_t byWidth = int64_t{cw} * 100 / width;
  const int64_t byHeight = int64_t{ch} * 100 / height;
  return LimitZoom(byWidth < byHeight ? byWidth : byHeight);
}

void EnableZoomEdit(desktop::Dialog& dialog, bool enabled) {
  dialog.Enable(SHELL_ID_ZOOM_EDIT, enabled);
  dialog.Enable(SHELL_ID_ZOOM_UPDOWN, enabled);
}

// The step from 1040: 1 with it in *step; 0 refused (shown, or no string to show). When
// the box cannot be shown the step becomes 5.
int ReadStep(desktop::Dialog& dialog, int32_t* step) {
  int32_t value = 0;
  if (ReadNumber(dialog, SHELL_ID_STEP_EDIT, kNumberChars, &value) && value >= kStepMin &&
      value <= kStepMax) {
    *step = value;
    return 1;
  }
  // ShellShowRefusal returns -1 when the string is missing, and that also refuses. Only a 0
  // returned by the message box call itself falls through to the default step.
  if (ShellShowRefusal(dialog, kStepString) != 0) {
    dialog.SetFocus(SHELL_ID_STEP_EDIT);
    return 0;
  }
  LOG_WARNING("SHELL", "ShellZoomDialogApply: step \"%s\" refused unseen; %d taken",
              dialog.Text(SHELL_ID_STEP_EDIT).c_str(), kDefaultStep);
  // The default is written into the edit so that the dialog shows the step that was actually
  // taken.
  dialog.SetText(SHELL_ID_STEP_EDIT, std::to_string(kDefaultStep));
  *step = kDefaultStep;
  return 1;
}

// [CAPTURE] FILEPREFIX as the file has it first, then the [ZOOM] keys.
void WriteZoomKeys(const std::vector<std::pair<const char*, int32_t>>& keys) {
  const std::string path = MenuIniPath();
  char prefix[1024] = {};
  // FILEPREFIX is read and written back unchanged. After any zoom write the key therefore exists,
  // holding "Capture" when the file lacked it.
  desktop::IniGetString("CAPTURE", "FILEPREFIX", "Capture", prefix, sizeof prefix, path);
  bool ok = desktop::IniWriteString("CAPTURE", "FILEPREFIX", prefix, path);
  for (const auto& [key, value] : keys) {
    // The write is placed before "&& ok" so that every key is still attempted after an earlier
    // write has failed.
    ok = desktop::IniWriteString("ZOOM", key, std::to_string(value).c_str(), path) && ok;
  }
  if (!ok) LOG_ERROR("SHELL", "ShellZoomDialogApply: [ZOOM] not fully written to %s", path.c_str());
}

int ZoomCommand(desktop::Dialog& dialog, uint16_t control, desktop::DialogNotify notify) {
  // Only clicks are handled here. Other notifications return 0 to ShellDialogFrame, which passes
  // that result on.
  if (notify != desktop::DialogNotify::Clicked) return 0;
  for (const ZoomRadio& radio : kZoomRadios) {
    if (control == radio.id) {
      // A preset puts its percentage into the disabled edit. ShellZoomDialogApply later reads the
      // zoom from that edit, exactly as it does for a custom value.
      dialog.SetText(SHELL_ID_ZOOM_EDIT, std::to_string(radio.zoom));
      g_fitToWindow = false;
      g_customZoom = false;
      EnableZoomEdit(dialog, false);
      return 1;
    }
  }
  if (control == SHELL_ID_ZOOM_CUSTOM) {
    EnableZoomEdit(dialog, true);
    g_fitToWindow = false;
    g_customZoom = true;
    return 1;
  }
  if (control == SHELL_ID_ZOOM_FIT) {
    g_fitToWindow = true;
    g_customZoom = false;
    EnableZoomEdit(dialog, false);
    return 1;
  }
  return 0;
}

}  // namespace

// ---- Zoom (113) -------------------------------------------------------------------------

int ShellZoomDialogInit(desktop::Dialog& dialog) {
  // Both flags are reset here because they are program-wide and still hold the previous dialog's
  // state.
  g_fitToWindow = false;
  g_customZoom = false;
  const std::string path = MenuIniPath();
  const int32_t zoom = desktop::IniGetInt("ZOOM", "ZOOM", kDefaultZoom, path);
  const int32_t step = desktop::IniGetInt("ZOOM", "CHANGE_VALUE", kDefaultStep, path);
  EnableZoomEdit(dialog, false);
  bool shown = false;
  // The loop does not break, but the preset zooms are distinct, so at most one radio is checked.
  for (const ZoomRadio& radio : kZoomRadios) {
    if (zoom == radio.zoom) {
      dialog.CheckRadio(radio.id, true);
      dialog.SetText(SHELL_ID_ZOOM_EDIT, std::to_string(zoom));
      shown = true;
    }
  }
  // -1 and -2 are the markers that ShellZoomDialogApply writes for fit and custom. The custom
  // percentage itself is kept under SPECIFY_ZOOM.
  if (zoom == -1) {
    dialog.CheckRadio(SHELL_ID_ZOOM_FIT, true);
    dialog.SetText(SHELL_ID_ZOOM_EDIT, std::to_string(kDefaultZoom));
    g_fitToWindow = true;
  } else if (zoom == -2) {
    dialog.CheckRadio(SHELL_ID_ZOOM_CUSTOM, true);
    dialog.SetText(SHELL_ID_ZOOM_EDIT,
                   std::to_string(desktop::IniGetInt("ZOOM", "SPECIFY_ZOOM", kDefaultZoom, path)));
    EnableZoomEdit(dialog, true);
    g_customZoom = true;
  } else if (!shown && zoom >= 1) {
    dialog.SetText(SHELL_ID_ZOOM_EDIT, std::to_string(zoom));
  }
  dialog.SetText(SHELL_ID_STEP_EDIT, std::to_string(step));
  dialog.SetRange(SHELL_ID_ZOOM_UPDOWN, SHELL_ZOOM_MIN, SHELL_ZOOM_MAX);
  dialog.SetRange(SHELL_ID_STEP_UPDOWN, kStepMin, kStepMax);
  return 1;
}

int ShellZoomDialogApply(desktop::Dialog& dialog) {
  int32_t step = 0;
  // In fit mode the zoom is recomputed from the current client area at each apply, and ZOOM is
  // stored only as the -1 marker.
  if (g_fitToWindow) {
    const int32_t zoom = FitZoom();
    // In the fit branch a refused step returns before anything is applied or written.
    if (ReadStep(dialog, &step) == 0) return 0;
    ShellSetZoomStep(step);
    ShellApplyZoom(zoom);
    WriteZoomKeys({{"ZOOM", -1}, {"CHANGE_VALUE", step}});
    return 1;
  }
  int32_t zoom = 0;
  // Both the preset and the custom branch take the zoom from the edit; out-of-range text is
  // refused the same way ReadStep refuses a bad step.
  if (!ReadNumber(dialog, SHELL_ID_ZOOM_EDIT, kNumberChars, &zoom) || zoom < SHELL_ZOOM_MIN ||
      zoom > SHELL_ZOOM_MAX) {
    if (ShellShowRefusal(dialog, kZoomString) != 0) {
      dialog.SetFocus(SHELL_ID_ZOOM_EDIT);
      return 0;
    }
    LOG_WARNING("SHELL", "ShellZoomDialogApply: zoom \"%s\" refused unseen; %d taken",
                dialog.Text(SHELL_ID_ZOOM_EDIT).c_str(), kDefaultZoom);
    zoom = kDefaultZoom;
  }
  // Applied before the step is checked: a refused step leaves it so.
  ShellApplyZoom(zoom);
  if (ReadStep(dialog, &step) == 0) return 0;
  ShellSetZoomStep(step);
  // Custom writes the -2 marker together with its percentage, so the next Init restores the custom
  // radio and the edit's value.
  if (g_customZoom) {
    WriteZoomKeys({{"ZOOM", -2}, {"SPECIFY_ZOOM", zoom}, {"CHANGE_VALUE", step}});
  } else {
    WriteZoomKeys({{"ZOOM", zoom}, {"CHANGE_VALUE", step}});
  }
  return 1;
}

// The frame turns engine timers off while the dialog is open. With StayTimersOnRefusal, a refused
// OK keeps the dialog open but turns the timers back on.
int ShellZoomDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                        uint16_t control, desktop::DialogNotify notify) {
  return ShellDialogFrame(dialog, message, control, notify, ShellZoomDialogInit,
                          ShellZoomDialogApply, ShellOkRule::StayTimersOnRefusal, ZoomCommand);
}

// ---- Capture settings (108) ---------------------------------------------------------------

int ShellCaptureDialogInit(desktop::Dialog& dialog) {
  // Five characters fit 65535, matching the up-down range set two lines below.
  dialog.SetTextLimit(SHELL_ID_CAPTURE_FOLDER, 200);
  dialog.SetTextLimit(SHELL_ID_CAPTURE_PREFIX, 16);
  dialog.SetTextLimit(SHELL_ID_CAPTURE_NUMBER, 5);
  dialog.SetRange(SHELL_ID_CAPTURE_UPDOWN, 0, 65535);
  dialog.SetText(SHELL_ID_CAPTURE_FOLDER, ShellGetCaptureFolderSetting());
  dialog.SetText(SHELL_ID_CAPTURE_PREFIX, ShellGetCapturePrefix());
  dialog.SetText(SHELL_ID_CAPTURE_NUMBER, std::to_string(ShellGetCaptureNumber()));
  return 1;
}

int ShellCaptureDialogApply(desktop::Dialog& dialog) {
  const std::string numberText = dialog.Text(SHELL_ID_CAPTURE_NUMBER);
  // A nonzero result means the number text was not accepted. The warning then shows the resource
  // text with 0 and 65535 substituted in.
  if (ShellIsValidCaptureNumber(numberText) != 0) {
    // The range goes in by our own substitution: the text is never a format.
    if (const std::string* text = ShellGetResourceString(kNumberString)) {
      desktop::MessageBox(&dialog, "MIRVELT3", ShellSubstituteNumbers(*text, 0, 65535),
                          desktop::MessageIcon::Warning);
    } else {
      LOG_WARNING("SHELL", "ShellCaptureDialogApply: no string %u; refused without a message",
                  kNumberString);
    }
    dialog.SetFocus(SHELL_ID_CAPTURE_NUMBER);
    return 0;
  }
  // std::stoul runs only after ShellIsValidCaptureNumber has accepted the text. Nothing has been
  // stored yet at this point.
  const auto number = static_cast<uint32_t>(std::stoul(numberText));

  const std::string folder = dialog.Text(SHELL_ID_CAPTURE_FOLDER);
  // A result of -2 selects the bad-character message, and any other negative result selects the
  // not-absolute one.
  const int folderCheck = ShellCheckFolderName(folder, true);
  if (folderCheck < 0) {
    ShellShowRefusal(dialog, folderCheck == -2 ? kBadCharacterString : kNotAbsoluteString);
    dialog.SetFocus(SHELL_ID_CAPTURE_FOLDER);
    return 0;
  }
  // Kept even when the prefix is refused next.
  ShellSetCaptureFolder(folder);

  const std::string prefix = dialog.Text(SHELL_ID_CAPTURE_PREFIX);
  // The prefix is refused only on -2; any other result from the check is accepted.
  if (ShellCheckFolderName(prefix, false) == -2) {
    ShellShowRefusal(dialog, kBadCharacterString);
    dialog.SetFocus(SHELL_ID_CAPTURE_PREFIX);
    return 0;
  }
  ShellSetCapturePrefix(prefix);
  // The number is stored last, and only when both the folder and the prefix were accepted.
  ShellSetCaptureNumber(number);
  return 1;
}

// Unlike the other dialogs, the engine timers keep running.
int ShellCaptureDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                           uint16_t control, desktop::DialogNotify) {
  // This dialog bypasses ShellDialogFrame, so timers are never toggled. The notify argument is
  // ignored, and any other control returns 0.
  if (message == desktop::DialogMessage::Init) return ShellCaptureDialogInit(dialog);
  if (control == desktop::DIALOG_CANCEL) {
    dialog.End(desktop::DIALOG_CANCEL);
    return 1;
  }
  if (control == desktop::DIALOG_OK) {
    if (ShellCaptureDialogApply(dialog) != 0) dialog.End(desktop::DIALOG_OK);
    return 1;
  }
  return 0;
}
