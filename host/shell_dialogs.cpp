/*
 * Turns resource-library dialogs into desktop dialog specs and runs them, and implements the
 * list-based dialogs that act on panels, windows, animations, scenarios and the locale. Each of
 * those dialogs routes its messages through ShellDialogFrame, which turns engine timers off at
 * Init, calls the dialog's apply on OK, turns timers back on when the dialog ends, and hands other
 * controls to an optional handler. Combo lists are read from the config ini file's
 * ZSCREEN###_ZPANEL### and ZSCREEN###_ZWINDOW### sections. A panel item's value is its section
 * index, and a window item's value is SHELL_WINDOW_ENTRY plus its index; ShellGetEntryNo maps
 * either back to that section's NO key. Every engine call is wrapped in Locked. The scenario
 * dialog shares g_scenarioTargeted between its selection handler, its list fill and its apply.
 */
#include "host/shell_dialogs.h"

#include <cstdio>
#include <string>

#include "common/log.h"
#include "common/utf8_cut.h"
#include "desktop/ini.h"
#include "desktop/paths.h"
#include "engine/objects/host_api.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"

namespace {

constexpr size_t kNameChars = 31;      // ID, ANIMATION_ID, LOCALE_NAME: 32 with the end
constexpr size_t kScenarioChars = 64;  // GUISCENARIO_ID: 65 with the end
constexpr size_t kAllChars = 31;       // string 40029
// Text limit for the panel, window and locale combos.
constexpr int32_t kComboLimit = 32;
constexpr uint16_t kAllString = 40029;

// The scenario dialog's target flag: 0 while the "all" entry is chosen.
int g_scenarioTargeted = 1;

// Label, and any value not listed in the switch, maps to desktop::ControlKind::Label.
desktop::ControlKind KindOf(ResControl::Kind kind) {
  switch (kind) {
    case ResControl::Kind::Combo: return desktop::ControlKind::Combo;
    case ResControl::Kind::Edit: return desktop::ControlKind::Edit;
    case ResControl::Kind::Radio: return desktop::ControlKind::Radio;
    case ResControl::Kind::UpDown: return desktop::ControlKind::UpDown;
    case ResControl::Kind::Button: return desktop::ControlKind::Button;
    case ResControl::Kind::Label: break;
  }
  return desktop::ControlKind::Label;
}

// One host-API call under the GUI resource mutex; never held across anything else.
template <class Fn>
auto Locked(Fn fn) {
  // The guard lives only for the one call and is released when fn returns.
  ShellGuiLock lock;
  return fn();
}

// Keeps the low 16 bits only. For example, 0x12345 gives 0x2345, and the -1 that ShellGetEntryNo
// returns for a missing NO key gives 65535.
uint16_t Low16(int64_t value) { return static_cast<uint16_t>(value & 0xFFFF); }

std::string ReadText(const std::string& path, const std::string& section, const char* key,
                     size_t maxChars) {
  char buffer[1024] = {};
  // The empty default makes a missing key read as empty text, and every caller skips entries whose
  // text is empty.
  desktop::IniGetString(section.c_str(), key, "", buffer, sizeof buffer, path);
  return Utf8CutCharacters(buffer, maxChars);
}

int32_t ReadInt(const std::string& path, const std::string& section, const char* key,
                int32_t fallback) {
  return desktop::IniGetInt(section.c_str(), key, fallback, path);
}

// A count of keys to read: negative is none, more than max is cut (logged).
int32_t ReadCount(const std::string& path, const std::string& section, const char* key,
                  int32_t max) {
  // A missing key reads as 0 through the fallback. Negative counts become 0, so the callers' loops
  // do not run.
  const int32_t count = ReadInt(path, section, key, 0);
  if (count > max) {
    LOG_WARNING("SHELL", "[%s] %s=%d in %s: only the first %d read", section.c_str(), key, count,
                path.c_str(), max);
    return max;
  }
  return count < 0 ? 0 : count;
}

// For example, ("ANIMATION_ID", 7, false) gives "ANIMATION_ID007" and ("LOCALE_NAME", 3, true)
// gives "LOCALE_NAME03". Numbers from 100 up still print in full with two-digit padding.
std::string Numbered(const char* key, int32_t n, bool twoDigits) {
  char name[48];
  if (twoDigits) {
    std::snprintf(name, sizeof name, "%s%02d", key, n);
  } else {
    std::snprintf(name, sizeof name, "%s%03d", key, n);
  }
  return name;
}

std::string EntrySection(bool isWindow, int32_t entry) {
  char name[48];
  if (isWindow) {
    // For example, screen 2 and window entry 5 give "ZSCREEN002_ZWINDOW005". The screen number is
    // fetched again on each call.
    std::snprintf(name, sizeof name, "ZSCREEN%03d_ZWINDOW%03d", ShellDialogScreenNumber(), entry);
  } else {
    std::snprintf(name, sizeof name, "ZSCREEN%03d_ZPANEL%03d", ShellDialogScreenNumber(), entry);
  }
  return name;
}

void AddEntry(desktop::Dialog& dialog, uint16_t combo, const std::string& text, int64_t value) {
  const int index = dialog.ComboAdd(combo, text);
  // A failed add, which returns a negative index, gets no item value.
  if (index >= 0) dialog.ComboSetItemValue(combo, index, value);
}

void EnsureEntry(desktop::Dialog& dialog, uint16_t combo) {
  // Only an empty list gets the blank entry, so the combo always has something to choose.
  if (dialog.ComboCount(combo) == 0) dialog.ComboAdd(combo, "");
}

// The list of one combo that holds nothing to choose: one empty entry, chosen.
void EmptyList(desktop::Dialog& dialog, uint16_t combo) {
  dialog.ComboClear(combo);
  dialog.ComboAdd(combo, "");
  dialog.ComboSelect(combo, 0);
}

// ANIMATION_* or GUISCENARIO_* entries of one section.
int FillNumbered(desktop::Dialog& dialog, uint16_t combo, const std::string& section,
                 const char* countKey, const char* idKey, const char* noKey, size_t chars) {
  const std::string path = desktop::ConfigIniPath();
  // This fill clears the combo first. The panel and window fills append instead, so that they can
  // share one combo.
  dialog.ComboClear(combo);
  const int32_t count = ReadCount(path, section, countKey, SHELL_MAX_ENTRIES);
  int added = 0;
  for (int32_t n = 0; n < count; ++n) {
    const std::string text = ReadText(path, section, Numbered(idKey, n, false).c_str(), chars);
    // Skipped numbers leave no gap, so an item's index can differ from n. The item value comes
    // from the NO key with the same number, and is 0 when that key is missing.
    if (text.empty()) continue;
    AddEntry(dialog, combo, text, ReadInt(path, section, Numbered(noKey, n, false).c_str(), 0));
    ++added;
  }
  EnsureEntry(dialog, combo);
  return added;
}

int Refuse(desktop::Dialog& dialog, uint16_t stringId, uint16_t focus) {
  ShellShowRefusal(dialog, stringId);
  dialog.SetFocus(focus);
  // Always returns 0, so an apply can return Refuse's result directly as a refusal.
  return 0;
}

// A combo's chosen entry with a text: its index, else -1 (none chosen, or the empty one).
int ChosenWithText(const desktop::Dialog& dialog, uint16_t combo) {
  const int chosen = dialog.ComboSelection(combo);
  // An empty-text item counts as no choice. This stops the blank entry's default value from being
  // read as a real entry.
  return chosen >= 0 && !dialog.ComboItemText(combo, chosen).empty() ? chosen : -1;
}

}  // namespace

// ---- Shared ---------------------------------------------------------------------------

int ShellDialogBox(uint16_t resourceId, ShellDialogProc proc) {
  // Returns -1 when the resource is missing. Otherwise it returns whatever desktop::DialogRun
  // returns.
  const ResDialog* res = ShellGetResourceDialog(resourceId);
  if (res == nullptr) {
    LOG_WARNING("SHELL", "ShellDialogBox: no dialog %u in the resource library", resourceId);
    return -1;
  }
  desktop::DialogSpec spec;
  spec.id = res->id;
  spec.title = res->title;
  for (const ResControl& c : res->controls) {
    desktop::ControlSpec s;
    s.kind = KindOf(c.kind);
    s.id = c.id;
    s.text = c.text;
    s.limit = c.limit;
    s.buddy = c.buddy;
    s.min = c.min;
    s.max = c.max;
    spec.controls.push_back(s);
  }
  return desktop::DialogRun(spec, proc);
}

int ShellMessageBox(const desktop::Dialog* owner, uint16_t stringId) {
  const std::string* text = ShellGetResourceString(stringId);
  if (text == nullptr) {
    LOG_WARNING("SHELL", "ShellMessageBox: no string %u in the resource library", stringId);
    // A missing string gives 0 and shows no box.
    return 0;
  }
  return desktop::MessageBox(owner, "MIRVELT3", *text, desktop::MessageIcon::Warning);
}

int ShellShowRefusal(const desktop::Dialog& dialog, uint16_t stringId) {
  if (ShellGetResourceString(stringId) == nullptr) {
    LOG_WARNING("SHELL", "dialog %u: no string %u to show; refused without a message",
                dialog.Spec().id, stringId);
    // Returning -1 rather than 0 lets callers tell a missing string apart from the message box's
    // own return value.
    return -1;
  }
  return ShellMessageBox(&dialog, stringId);
}

int32_t ShellDialogScreenNumber() { return ShellGetScreenNumber(); }

int ShellDialogFrame(desktop::Dialog& dialog, desktop::DialogMessage message, uint16_t control,
                     desktop::DialogNotify notify, int (*init)(desktop::Dialog&),
                     int (*apply)(desktop::Dialog&), ShellOkRule rule,
                     int (*other)(desktop::Dialog&, uint16_t, desktop::DialogNotify)) {
  if (message == desktop::DialogMessage::Init) {
    // Timers are turned off before init runs, so init and everything after it runs with timers
    // off.
    ShellSetEngineTimersEnabled(0);
    return init(dialog);
  }
  if (control == desktop::DIALOG_CANCEL) {
    dialog.End(desktop::DIALOG_CANCEL);
    ShellSetEngineTimersEnabled(1);
    return 1;
  }
  if (control == desktop::DIALOG_OK) {
    const int applied = apply(dialog);
    // With CloseAlways the dialog closes even when apply refused, and the frame then returns 0.
    if (applied != 0 || rule == ShellOkRule::CloseAlways) {
      dialog.End(desktop::DIALOG_OK);
      ShellSetEngineTimersEnabled(1);
      return applied != 0 ? 1 : 0;
    }
    // A refused OK keeps the dialog open. StayTimersOnRefusal turns timers on again while it stays
    // open; StayOnRefusal leaves them off until Cancel or a successful OK.
    if (rule == ShellOkRule::StayTimersOnRefusal) ShellSetEngineTimersEnabled(1);
    return 1;
  }
  // Without a handler, every other control and notification returns 0.
  return other != nullptr ? other(dialog, control, notify) : 0;
}

// ---- Lists ------------------------------------------------------------------------------

int ShellFillPanelCombo(desktop::Dialog& dialog, uint16_t combo, bool currentOnly,
                        bool emptyEntry) {
  const std::string path = desktop::ConfigIniPath();
  const int32_t count = ReadCount(path, "SCREEN", "ZPANEL_NUM", SHELL_MAX_ENTRIES);
  int added = 0;
  for (int32_t n = 0; n < count; ++n) {
    const std::string section = EntrySection(false, n);
    const std::string text = ReadText(path, section, "ID", kNameChars);
    if (text.empty()) continue;
    if (currentOnly) {
      // Only the low 16 bits of IDVALUE are passed to the current-screen test.
      const uint16_t screen = Low16(ReadInt(path, section, "IDVALUE", 0));
      if (Locked([&] { return GuiHostApi_IsCurrentScreen(screen); }) == 0) continue;
    }
    // A panel item's value is its index n, with no window flag set.
    AddEntry(dialog, combo, text, n);
    ++added;
    if (currentOnly) break;  // one screen is current
  }
  if (emptyEntry) EnsureEntry(dialog, combo);
  return added;
}

int ShellFillWindowCombo(desktop::Dialog& dialog, uint16_t combo, bool openOnly,
                         bool emptyEntry) {
  const std::string path = desktop::ConfigIniPath();
  const int32_t count = ReadCount(path, "SCREEN", "ZWINDOW_NUM", SHELL_MAX_ENTRIES);
  int added = 0;
  for (int32_t n = 0; n < count; ++n) {
    const std::string section = EntrySection(true, n);
    const std::string text = ReadText(path, section, "ID", kNameChars);
    if (text.empty()) continue;
    if (openOnly) {
      const uint16_t window = Low16(ReadInt(path, section, "NO", 0));
      // A window counts as open when the engine reports that a popup with that window's NO exists.
      // Unlike the panel fill, this loop does not stop at the first match.
      if (Locked([&] { return GuiHostApi_PopupExists(window); }) == 0) continue;
    }
    // The window flag is what ShellGetEntryNo and the selection handlers test to tell windows from
    // panels.
    AddEntry(dialog, combo, text, SHELL_WINDOW_ENTRY + n);
    ++added;
  }
  if (emptyEntry) EnsureEntry(dialog, combo);
  return added;
}

int ShellFillAnimationCombo(desktop::Dialog& dialog, uint16_t combo, bool isWindow,
                            uint16_t entry) {
  return FillNumbered(dialog, combo, EntrySection(isWindow, entry), "ANIMATION_NUM",
                      "ANIMATION_ID", "ANIMATION_NO", kNameChars);
}

int ShellFillScenarioCombo(desktop::Dialog& dialog, uint16_t combo, bool isWindow,
                           uint16_t entry) {
  // When the "all" entry is chosen, the scenarios come from the SCREEN section and isWindow and
  // entry are ignored.
  const std::string section = g_scenarioTargeted != 0 ? EntrySection(isWindow, entry) : "SCREEN";
  return FillNumbered(dialog, combo, section, "GUISCENARIO_NUM", "GUISCENARIO_ID",
                      "GUISCENARIO_NO", kScenarioChars);
}

int ShellFillLocaleCombo(desktop::Dialog& dialog, uint16_t combo) {
  const std::string path = desktop::ConfigIniPath();
  const int32_t count = ReadCount(path, "SCREEN", "LOCALE_NUM", SHELL_MAX_LOCALES);
  int added = 0;
  for (int32_t n = 0; n < count; ++n) {
    const std::string text = ReadText(path, "SCREEN", Numbered("LOCALE_NAME", n, true).c_str(),
                                      kNameChars);
    if (text.empty()) continue;
    // The index goes with the name: positions shift after a skipped one.
    AddEntry(dialog, combo, text, n);
    ++added;
  }
  // No blank entry is added here, so the combo can stay empty.
  return added;
}

int32_t ShellGetEntryNo(int64_t itemValue) {
  const bool isWindow = (itemValue & SHELL_WINDOW_ENTRY) != 0;
  // The flag picks a panel or window section, and the low 16 bits give the entry index. A missing
  // NO key gives -1.
  return ReadInt(desktop::ConfigIniPath(), EntrySection(isWindow, Low16(itemValue)), "NO", -1);
}

// ---- Select panel (102) -----------------------------------------------------------------

int ShellPanelDialogInit(desktop::Dialog& dialog) {
  dialog.SetTextLimit(SHELL_ID_PANEL_COMBO, kComboLimit);
  ShellFillPanelCombo(dialog, SHELL_ID_PANEL_COMBO, false);
  // This selects the first item, which is the blank entry when no panel has an ID.
  dialog.ComboSelect(SHELL_ID_PANEL_COMBO, 0);
  return 1;
}

int ShellPanelDialogApply(desktop::Dialog& dialog) {
  const int chosen = dialog.ComboSelection(SHELL_ID_PANEL_COMBO);
  // A negative selection is refused. A chosen blank entry is accepted and does nothing.
  if (chosen < 0) return Refuse(dialog, 102, SHELL_ID_PANEL_COMBO);
  if (dialog.ComboItemText(SHELL_ID_PANEL_COMBO, chosen).empty()) return 1;
  const uint16_t screen =
      Low16(ShellGetEntryNo(dialog.ComboItemValue(SHELL_ID_PANEL_COMBO, chosen)));
  // If opening fails, a message is shown, but the result is still 1, so the dialog closes.
  if (Locked([&] { return GuiHostApi_OpenScreen(screen); }) == 0) ShellShowRefusal(dialog, 109);
  return 1;
}

int ShellPanelDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                         uint16_t control, desktop::DialogNotify notify) {
  return ShellDialogFrame(dialog, message, control, notify, ShellPanelDialogInit,
                          ShellPanelDialogApply, ShellOkRule::StayOnRefusal, nullptr);
}

// ---- Open window (103) ------------------------------------------------------------------

int ShellOpenWindowDialogInit(desktop::Dialog& dialog) {
  dialog.SetTextLimit(SHELL_ID_WINDOW_COMBO, kComboLimit);
  ShellFillWindowCombo(dialog, SHELL_ID_WINDOW_COMBO, false);
  dialog.ComboSelect(SHELL_ID_WINDOW_COMBO, 0);
  return 1;
}

int ShellOpenWindowDialogApply(desktop::Dialog& dialog) {
  const int chosen = dialog.ComboSelection(SHELL_ID_WINDOW_COMBO);
  if (chosen < 0) return Refuse(dialog, 103, SHELL_ID_WINDOW_COMBO);
  if (dialog.ComboItemText(SHELL_ID_WINDOW_COMBO, chosen).empty()) return 1;
  const uint16_t window =
      Low16(ShellGetEntryNo(dialog.ComboItemValue(SHELL_ID_WINDOW_COMBO, chosen)));
  // The result of the open call is ignored.
  Locked([&] { return GuiHostApi_OpenPopup(window); });
  return 1;
}

int ShellOpenWindowDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                              uint16_t control, desktop::DialogNotify notify) {
  return ShellDialogFrame(dialog, message, control, notify, ShellOpenWindowDialogInit,
                          ShellOpenWindowDialogApply, ShellOkRule::StayOnRefusal, nullptr);
}

// ---- Close window (104) -----------------------------------------------------------------

int ShellCloseWindowDialogInit(desktop::Dialog& dialog) {
  dialog.SetTextLimit(SHELL_ID_WINDOW_COMBO, kComboLimit);
  // Only windows whose popups currently exist are listed.
  ShellFillWindowCombo(dialog, SHELL_ID_WINDOW_COMBO, true);
  dialog.ComboSelect(SHELL_ID_WINDOW_COMBO, 0);
  return 1;
}

int ShellCloseWindowDialogApply(desktop::Dialog& dialog) {
  const int chosen = dialog.ComboSelection(SHELL_ID_WINDOW_COMBO);
  if (chosen < 0) return Refuse(dialog, 104, SHELL_ID_WINDOW_COMBO);
  if (dialog.ComboItemText(SHELL_ID_WINDOW_COMBO, chosen).empty()) return 1;
  const uint16_t window =
      Low16(ShellGetEntryNo(dialog.ComboItemValue(SHELL_ID_WINDOW_COMBO, chosen)));
  if (Locked([&] { return GuiHostApi_ClosePopup(window); }) == 0) ShellShowRefusal(dialog, 105);
  return 1;
}

int ShellCloseWindowDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                               uint16_t control, desktop::DialogNotify notify) {
  return ShellDialogFrame(dialog, message, control, notify, ShellCloseWindowDialogInit,
                          ShellCloseWindowDialogApply, ShellOkRule::StayOnRefusal, nullptr);
}

// ---- Animation (105) --------------------------------------------------------------------

int ShellAnimationDialogInit(desktop::Dialog& dialog) {
  // The target list holds at most one panel, the current one, without a blank entry. The open
  // windows are appended after it.
  ShellFillPanelCombo(dialog, SHELL_ID_TARGET_COMBO, true, false);
  ShellFillWindowCombo(dialog, SHELL_ID_TARGET_COMBO, true);
  dialog.ComboSelect(SHELL_ID_TARGET_COMBO, 0);
  // The animation list is filled for the initially chosen target before the dialog is shown.
  ShellAnimationDialogSelect(dialog);
  return 1;
}

void ShellAnimationDialogSelect(desktop::Dialog& dialog) {
  const int chosen = ChosenWithText(dialog, SHELL_ID_TARGET_COMBO);
  if (chosen < 0) {
    // No target: nothing to list (an empty entry's value would name panel entry 0).
    EmptyList(dialog, SHELL_ID_ANIMATION_COMBO);
    return;
  }
  const int64_t value = dialog.ComboItemValue(SHELL_ID_TARGET_COMBO, chosen);
  ShellFillAnimationCombo(dialog, SHELL_ID_ANIMATION_COMBO, (value & SHELL_WINDOW_ENTRY) != 0,
                          Low16(value));
  dialog.ComboSelect(SHELL_ID_ANIMATION_COMBO, 0);
}

int ShellAnimationDialogApply(desktop::Dialog& dialog) {
  const int target = dialog.ComboSelection(SHELL_ID_TARGET_COMBO);
  if (target < 0) return Refuse(dialog, 106, SHELL_ID_TARGET_COMBO);
  if (dialog.ComboItemText(SHELL_ID_TARGET_COMBO, target).empty()) return 1;
  const int animation = dialog.ComboSelection(SHELL_ID_ANIMATION_COMBO);
  if (animation < 0) return Refuse(dialog, 107, SHELL_ID_ANIMATION_COMBO);
  if (dialog.ComboItemText(SHELL_ID_ANIMATION_COMBO, animation).empty()) return 1;
  // The animation set is the ANIMATION_NO value that FillNumbered stored on the chosen item.
  const uint16_t set = Low16(dialog.ComboItemValue(SHELL_ID_ANIMATION_COMBO, animation));
  const int64_t value = dialog.ComboItemValue(SHELL_ID_TARGET_COMBO, target);
  if ((value & SHELL_WINDOW_ENTRY) != 0) {
    const uint16_t window = Low16(ShellGetEntryNo(value));
    Locked([&] { return GuiHostApi_SelectAnimationSetInPopup(window, set); });
  } else {
    // Panels are addressed by their IDVALUE key and windows by their NO key, matching how the
    // target list tested them.
    const uint16_t screen = Low16(
        ReadInt(desktop::ConfigIniPath(), EntrySection(false, Low16(value)), "IDVALUE", 0));
    Locked([&] { return GuiHostApi_SelectAnimationSetOnScreen(screen, set); });
  }
  return 1;
}

namespace {

int AnimationCommand(desktop::Dialog& dialog, uint16_t control, desktop::DialogNotify notify) {
  // The animation list is rebuilt only when the selection in the target combo changes.
  if (control != SHELL_ID_TARGET_COMBO || notify != desktop::DialogNotify::SelectionChanged) {
    return 0;
  }
  ShellAnimationDialogSelect(dialog);
  return 1;
}

}  // namespace

int ShellAnimationDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                             uint16_t control, desktop::DialogNotify notify) {
  return ShellDialogFrame(dialog, message, control, notify, ShellAnimationDialogInit,
                          ShellAnimationDialogApply, ShellOkRule::StayOnRefusal,
                          AnimationCommand);
}

// ---- Scenario (114) ---------------------------------------------------------------------

int ShellScenarioDialogInit(desktop::Dialog& dialog) {
  // The combo holds every panel, then every window, and finally the "all" entry appended last.
  ShellFillPanelCombo(dialog, SHELL_ID_PANEL_COMBO, false, false);
  ShellFillWindowCombo(dialog, SHELL_ID_PANEL_COMBO, false);
  const std::string* all = ShellGetResourceString(kAllString);
  if (all == nullptr) {
    LOG_WARNING("SHELL", "ShellScenarioDialogInit: no string %u; the \"all\" entry is empty",
                kAllString);
  }
  const int index =
      dialog.ComboAdd(SHELL_ID_PANEL_COMBO,
                      all != nullptr ? Utf8CutCharacters(*all, kAllChars) : "");
  // The "all" entry's value is its own index.
  if (index >= 0) dialog.ComboSetItemValue(SHELL_ID_PANEL_COMBO, index, index);
  dialog.ComboSelect(SHELL_ID_PANEL_COMBO, 0);
  ShellScenarioDialogSelect(dialog);
  return 1;
}

void ShellScenarioDialogSelect(desktop::Dialog& dialog) {
  const int chosen = dialog.ComboSelection(SHELL_ID_PANEL_COMBO);
  // "All" is recognized by position alone. Even when its string is missing it still switches the
  // list to SCREEN, but apply then sees empty text and posts nothing.
  const bool all = chosen >= 0 && chosen == dialog.ComboCount(SHELL_ID_PANEL_COMBO) - 1;
  g_scenarioTargeted = all ? 0 : 1;
  if (!all && ChosenWithText(dialog, SHELL_ID_PANEL_COMBO) < 0) {
    // No target: nothing to list (an empty entry's value would name panel entry 0).
    EmptyList(dialog, SHELL_ID_SCENARIO_COMBO);
    return;
  }
  const int64_t value = dialog.ComboItemValue(SHELL_ID_PANEL_COMBO, chosen);
  ShellFillScenarioCombo(dialog, SHELL_ID_SCENARIO_COMBO, (value & SHELL_WINDOW_ENTRY) != 0,
                         Low16(value));
  dialog.ComboSelect(SHELL_ID_SCENARIO_COMBO, 0);
}

int ShellScenarioDialogApply(desktop::Dialog& dialog) {
  if (dialog.Find(SHELL_ID_PANEL_COMBO) == nullptr ||
      dialog.Find(SHELL_ID_SCENARIO_COMBO) == nullptr) {
    // A dialog without either combo is accepted without doing anything.
    return 1;
  }
  const int target = dialog.ComboSelection(SHELL_ID_PANEL_COMBO);
  if (target < 0) return Refuse(dialog, 106, SHELL_ID_PANEL_COMBO);
  if (dialog.ComboItemText(SHELL_ID_PANEL_COMBO, target).empty()) return 1;
  // For the "all" entry this names no window; untargeted, the engine does not look.
  const uint16_t index =
      Low16(ShellGetEntryNo(dialog.ComboItemValue(SHELL_ID_PANEL_COMBO, target)));
  const int scenario = dialog.ComboSelection(SHELL_ID_SCENARIO_COMBO);
  // The scenario dialog closes with CloseAlways, so each refusal here still ends the dialog, with
  // a message.
  if (scenario < 0) return Refuse(dialog, 40019, SHELL_ID_SCENARIO_COMBO);
  if (dialog.ComboItemText(SHELL_ID_SCENARIO_COMBO, scenario).empty()) return 1;
  const uint16_t event = Low16(dialog.ComboItemValue(SHELL_ID_SCENARIO_COMBO, scenario));
  // This is 0 for "all" and 1 otherwise, as set by the last call to ShellScenarioDialogSelect.
  const auto targeted = static_cast<uint16_t>(g_scenarioTargeted);
  Locked([&] { return GuiHostApi_PostScenarioEvent(index, event, targeted); });
  return 1;
}

namespace {

int ScenarioCommand(desktop::Dialog& dialog, uint16_t control, desktop::DialogNotify notify) {
  if (control != SHELL_ID_PANEL_COMBO || notify != desktop::DialogNotify::SelectionChanged) {
    return 0;
  }
  ShellScenarioDialogSelect(dialog);
  return 1;
}

}  // namespace

int ShellScenarioDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                            uint16_t control, desktop::DialogNotify notify) {
  return ShellDialogFrame(dialog, message, control, notify, ShellScenarioDialogInit,
                          ShellScenarioDialogApply, ShellOkRule::CloseAlways, ScenarioCommand);
}

// ---- Locale (115) -----------------------------------------------------------------------

int ShellLocaleDialogInit(desktop::Dialog& dialog) {
  dialog.SetTextLimit(SHELL_ID_LOCALE_COMBO, kComboLimit);
  ShellFillLocaleCombo(dialog, SHELL_ID_LOCALE_COMBO);
  const uint16_t locale = Locked([] { return GuiHostApi_GetLocale(); });
  // The selection stays at -1, meaning nothing is chosen, when the current locale matches no
  // listed item.
  int select = -1;
  for (int i = 0; i < dialog.ComboCount(SHELL_ID_LOCALE_COMBO); ++i) {
    // Item values are the LOCALE_NAME numbers n, so they are compared directly with the engine's
    // locale.
    if (dialog.ComboItemValue(SHELL_ID_LOCALE_COMBO, i) == locale) {
      select = i;
      break;
    }
  }
  dialog.ComboSelect(SHELL_ID_LOCALE_COMBO, select);
  return 1;
}

int ShellLocaleDialogApply(desktop::Dialog& dialog) {
  const int chosen = ChosenWithText(dialog, SHELL_ID_LOCALE_COMBO);
  // With nothing chosen, or a blank entry chosen, the dialog is accepted and the locale is left
  // unchanged.
  if (chosen < 0) return 1;
  const auto index =
      static_cast<uint8_t>(dialog.ComboItemValue(SHELL_ID_LOCALE_COMBO, chosen) & 0xFF);
  // A failed set returns 0, but CloseAlways closes the dialog anyway.
  return Locked([&] { return GuiHostApi_SetLocale(index); }) != 0 ? 1 : 0;
}

int ShellLocaleDialogProc(desktop::Dialog& dialog, desktop::DialogMessage message,
                          uint16_t control, desktop::DialogNotify notify) {
  return ShellDialogFrame(dialog, message, control, notify, ShellLocaleDialogInit,
                          ShellLocaleDialogApply, ShellOkRule::CloseAlways, nullptr);
}
