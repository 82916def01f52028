// The resource file ("WPXRC.DLL") is edited by people: the reader must stay inside the
// text, refuse with a line number within it and leave nothing taken, and what it takes
// must keep to the limits the menus and dialogs are built with.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/log.h"
#include "host/shell_resources.h"

namespace {

// Counts every string, menu entry, dialog and dialog control taken from one input; each accepted
// parse resets it from the string count, and the total is compared with SHELL_RES_MAX_ENTRIES at
// the end.
size_t g_entries = 0;

// A taken text must be non-empty, at most limit bytes, and free of control bytes other than tab
// and of DEL; the unsigned cast keeps bytes above 0x7f, such as the 0xC3 that starts a UTF-8
// letter, from reading as negative and trapping.
void CheckText(const std::string& text, size_t limit) {
  if (text.empty() || text.size() > limit) __builtin_trap();
  for (char c : text) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) __builtin_trap();
  }
}

// Top-level items are checked at depth 0 and each popup's items one level deeper, so nesting more
// than SHELL_RES_MAX_DEPTH popups traps; every item counts as one entry, whatever its kind.
void CheckItems(const std::vector<ResMenuItem>& items, int depth) {
  if (depth > SHELL_RES_MAX_DEPTH) __builtin_trap();
  for (const ResMenuItem& item : items) {
    ++g_entries;
    switch (item.kind) {
      case ResMenuItem::Kind::Item:
        // An item needs a nonzero id and no children; a separator below needs the opposite id
        // rule, also has no children, and its text is not checked.
        if (item.id == 0 || !item.items.empty()) __builtin_trap();
        CheckText(item.text, SHELL_RES_MAX_CAPTION);
        break;
      case ResMenuItem::Kind::Popup:
        CheckText(item.text, SHELL_RES_MAX_CAPTION);
        CheckItems(item.items, depth + 1);
        break;
      case ResMenuItem::Kind::Separator:
        if (item.id != 0 || !item.items.empty()) __builtin_trap();
        break;
    }
  }
}

void CheckDialog(const ResDialog& dialog) {
  CheckText(dialog.title, SHELL_RES_MAX_CAPTION);
  for (const ResControl& control : dialog.controls) {
    ++g_entries;
    // A control with a nonzero id must be the one FindControl returns for that id, so two controls
    // sharing an id trap; controls with id 0 are not looked up.
    if (control.id != 0 && dialog.FindControl(control.id) != &control) __builtin_trap();
    switch (control.kind) {
      case ResControl::Kind::Combo:
      case ResControl::Kind::Edit:
        if (control.id == 0 || control.limit < 1 || control.limit > 1024) __builtin_trap();
        break;
      case ResControl::Kind::UpDown: {
        // An up-down control's buddy must resolve to an edit control of the same dialog, and its
        // range must not be inverted.
        const ResControl* buddy = dialog.FindControl(control.buddy);
        if (buddy == nullptr || buddy->kind != ResControl::Kind::Edit ||
            control.min > control.max) {
          __builtin_trap();
        }
        break;
      }
      case ResControl::Kind::Radio:
      case ResControl::Kind::Button:
      case ResControl::Kind::Label: CheckText(control.text, SHELL_RES_MAX_CAPTION); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ResourceLibrary library;
  int badLine = -1;
  std::string reason;
  // A result of 0 is a refusal: the bad line must lie within the text and nothing may have been
  // taken.
  if (ShellParseResources(text, &library, &badLine, &reason) == 0) {
    // The line count is the newline count plus one, so "a\nb" has 2 lines and an empty text has 1.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (badLine < 1 || static_cast<size_t>(badLine) > lines || reason.empty() ||
        !library.strings.empty() || !library.menus.empty() || !library.dialogs.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  // Strings are counted all at once here, so the loop below does not add them again.
  g_entries = library.strings.size();
  for (const auto& [id, string] : library.strings) {
    if (id == 0) __builtin_trap();
    CheckText(string, SHELL_RES_MAX_STRING);
  }
  for (const auto& [id, menu] : library.menus) {
    if (id == 0 || menu.id != id) __builtin_trap();
    CheckItems(menu.items, 0);
  }
  for (const auto& [id, dialog] : library.dialogs) {
    if (id == 0 || dialog.id != id) __builtin_trap();
    // The dialog itself counts as one entry on top of its controls.
    ++g_entries;
    CheckDialog(dialog);
  }
  if (g_entries > SHELL_RES_MAX_ENTRIES) __builtin_trap();
  return 0;
}
