// The resource library: menus, dialog layouts and texts read from "WPXRC.DLL" next to
// the program, a text file whose format is described at the top of the shipped file.
// The file is read whole and kept as copies; one bad line refuses the whole file and the
// program runs as without it. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr size_t SHELL_RES_MAX_FILE = 256 * 1024;  // bytes of the whole file
constexpr size_t SHELL_RES_MAX_LINE = 1200;        // bytes of one line
constexpr size_t SHELL_RES_MAX_STRING = 1023;      // bytes of a string text
constexpr size_t SHELL_RES_MAX_CAPTION = 63;       // bytes of a menu, title or control text
constexpr int SHELL_RES_MAX_DEPTH = 4;             // popups inside popups
constexpr size_t SHELL_RES_MAX_ENTRIES = 4096;     // strings, items and controls together

struct ResMenuItem {
  enum class Kind { Item, Popup, Separator };
  Kind kind = Kind::Item;
  uint16_t id = 0;  // command id of an item, 0 otherwise
  std::string text;
  std::vector<ResMenuItem> items;  // of a popup
};

struct ResMenu {
  uint16_t id = 0;
  std::vector<ResMenuItem> items;  // the menu bar: popups (and items, if any)
  // The item with this command id anywhere in the menu, or null.
  const ResMenuItem* FindCommand(uint16_t command) const;
};

struct ResControl {
  enum class Kind { Combo, Edit, Radio, UpDown, Button, Label };
  Kind kind = Kind::Label;
  uint16_t id = 0;     // 0 for a label
  std::string text;    // radio, button, label
  int32_t limit = 0;   // text limit of a combo or edit
  uint16_t buddy = 0;  // the edit an up-down steps
  int32_t min = 0;     // up-down range
  int32_t max = 0;
};

struct ResDialog {
  uint16_t id = 0;
  std::string title;
  std::vector<ResControl> controls;  // in file order
  const ResControl* FindControl(uint16_t control) const;
};

struct ResourceLibrary {
  std::map<uint16_t, std::string> strings;
  std::map<uint16_t, ResMenu> menus;
  std::map<uint16_t, ResDialog> dialogs;

  const std::string* FindString(uint16_t id) const;
  const ResMenu* FindMenu(uint16_t id) const;
  const ResDialog* FindDialog(uint16_t id) const;
};

// Parses a whole resource text. On success fills out and returns 1; on the first bad
// line returns 0, leaves out empty, and sets badLine (1-based; the opening line of a block
// left open at the end) and reason when they are not null. Nothing is logged.
int ShellParseResources(const std::string& text, ResourceLibrary* out, int* badLine,
                        std::string* reason);

// Reads and parses the file at path (at most SHELL_RES_MAX_FILE bytes); a refusal is
// logged with the file and line. badLine is 0 when the file itself could not be read.
int ShellReadResourceFile(const std::string& path, ResourceLibrary* out, int* badLine);

// Loads "<program folder>WPXRC.DLL" unless a library is kept already: 1 when one is
// kept (now or before), 0 when the file is missing or refused.
int ShellLoadResourceLibrary();
// Drops the kept library (its copies go with it).
void ShellFreeResourceLibrary();
// The kept library or null.
const ResourceLibrary* ShellGetResourceLibrary();
int ShellHasResourceLibrary();

// Lookups in the kept library; null when there is no library or no such resource.
const std::string* ShellGetResourceString(uint16_t id);
const ResMenu* ShellGetResourceMenu(uint16_t id);
const ResDialog* ShellGetResourceDialog(uint16_t id);

// A text with its placeholders "{1}" and "{2}" replaced by the decimal values of first
// and second; everything else (a '%' included) stays as it stands.
std::string ShellSubstituteNumbers(const std::string& text, int32_t first, int32_t second);
