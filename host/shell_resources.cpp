/*
 * Parses resource text into a ResourceLibrary of strings, menus and dialogs, and keeps one library
 * for the program in g_library. ShellParseResources splits the text into lines, checks them, and
 * feeds each to Parser, which has at most one menu or dialog block open and routes lines by that
 * state. Any refusal is a thrown Fail caught there, so one bad line leaves the output empty.
 * ShellLoadResourceLibrary keeps a result only when the whole file parsed, and the Get functions
 * look things up in it.
 */
#include "host/shell_resources.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "common/log.h"
#include "desktop/paths.h"
#include "host/shell_settings.h"

namespace {

// The kept library: null until a load succeeds, and only a success replaces the null, so a failed
// load leaves the next call free to try again.
std::unique_ptr<ResourceLibrary> g_library;

// Thrown for every refusal in parsing, carrying the reason shown to the user; only
// ShellParseResources catches it.
struct Fail {
  std::string reason;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits off the next word; rest keeps what follows it without leading blanks.
std::string_view NextWord(std::string_view& rest) {
  size_t start = 0;
  while (start < rest.size() && IsBlank(rest[start])) ++start;
  size_t end = start;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view word = rest.substr(start, end - start);
  size_t next = end;
  while (next < rest.size() && IsBlank(rest[next])) ++next;
  rest = rest.substr(next);
  return word;
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits only, at most five of them, within lo..hi.
bool ParseNumber(std::string_view word, int32_t lo, int32_t hi, int32_t* value) {
  // Five digits keep v at most 99999, so the sum cannot overflow int32_t before the range check;
  // "000012" is refused for its length though its value is 12.
  if (word.empty() || word.size() > 5) return false;
  int32_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *value = v;
  return true;
}

uint16_t ParseId(std::string_view word) {
  int32_t v = 0;
  if (!ParseNumber(word, 1, 65535, &v)) throw Fail{"bad id \"" + std::string(word) + "\""};
  return static_cast<uint16_t>(v);
}

// Leading blanks are already gone after NextWord, trailing ones are trimmed, inner ones kept:
// "Save  As  " gives "Save  As", 8 bytes against the limit.
std::string TakeText(std::string_view rest, size_t limit, const char* what) {
  rest = TrimEnd(rest);
  if (rest.empty()) throw Fail{std::string("missing ") + what};
  if (rest.size() > limit) throw Fail{std::string(what) + " longer than " + std::to_string(limit) + " bytes"};
  return std::string(rest);
}

void NoMore(std::string_view rest) {
  if (!TrimEnd(rest).empty()) throw Fail{"unexpected \"" + std::string(TrimEnd(rest)) + "\""};
}

// Searches popups at every depth, so a command id may appear only once in a whole menu, not just
// once per popup.
bool MenuHas(const std::vector<ResMenuItem>& items, uint16_t id) {
  for (const ResMenuItem& item : items) {
    if (item.kind == ResMenuItem::Kind::Item && item.id == id) return true;
    if (item.kind == ResMenuItem::Kind::Popup && MenuHas(item.items, id)) return true;
  }
  return false;
}

// Keeps at most one block open: menu_ with stack_ while a menu is read, dialog_ while a dialog is
// read, neither at top level. Line routes each line by that state, so blocks cannot nest in one
// another.
class Parser {
 public:
  explicit Parser(ResourceLibrary* out) : out_(out) {}

  // Throws Fail for a bad line.
  void Line(std::string_view line) {
    std::string_view rest = line;
    const std::string_view kind = NextWord(rest);
    // Blank lines and comments return before the entry count, so they never count toward
    // SHELL_RES_MAX_ENTRIES; every other line does, block openers and end lines included.
    if (kind.empty() || kind[0] == '#' || kind[0] == ';') return;
    if (++entries_ > SHELL_RES_MAX_ENTRIES) throw Fail{"too many entries"};
    if (menu_ != nullptr) {
      MenuLine(kind, rest);
    } else if (dialog_ != nullptr) {
      DialogLine(kind, rest);
    } else {
      TopLine(kind, rest);
    }
  }

  bool Open() const { return menu_ != nullptr || dialog_ != nullptr; }

 private:
  void TopLine(std::string_view kind, std::string_view rest) {
    if (kind == "string") {
      const uint16_t id = ParseId(NextWord(rest));
      // The check must come before operator[], which would insert an empty entry.
      if (out_->strings.count(id) != 0) throw Fail{"duplicate string " + std::to_string(id)};
      out_->strings[id] = TakeText(rest, SHELL_RES_MAX_STRING, "string text");
    } else if (kind == "menu") {
      const uint16_t id = ParseId(NextWord(rest));
      NoMore(rest);
      if (out_->menus.count(id) != 0) throw Fail{"duplicate menu " + std::to_string(id)};
      // Pointers into a std::map stay valid when later entries are inserted, so menu_ and dialog_
      // may be kept across lines.
      menu_ = &out_->menus[id];
      menu_->id = id;
      stack_.assign(1, &menu_->items);
    } else if (kind == "dialog") {
      const uint16_t id = ParseId(NextWord(rest));
      if (out_->dialogs.count(id) != 0) throw Fail{"duplicate dialog " + std::to_string(id)};
      std::string title = TakeText(rest, SHELL_RES_MAX_CAPTION, "dialog title");
      dialog_ = &out_->dialogs[id];
      dialog_->id = id;
      dialog_->title = std::move(title);
    } else {
      throw Fail{"unknown kind \"" + std::string(kind) + "\""};
    }
  }

  void MenuLine(std::string_view kind, std::string_view rest) {
    std::vector<ResMenuItem>& items = *stack_.back();
    if (kind == "popup") {
      // The bar's own list is stack size 1, so a popup may open while the size is at most 4: four
      // popups nest, and a fifth inside them is refused.
      if (static_cast<int>(stack_.size()) > SHELL_RES_MAX_DEPTH) throw Fail{"popups nested too deep"};
      ResMenuItem popup;
      popup.kind = ResMenuItem::Kind::Popup;
      popup.text = TakeText(rest, SHELL_RES_MAX_CAPTION, "popup text");
      items.push_back(std::move(popup));
      // Only the list on top ever grows, so the pointers below it, into elements of lists that do
      // not change meanwhile, keep pointing at the right vectors; this pointer is taken after
      // push_back has placed the popup.
      stack_.push_back(&items.back().items);
    } else if (kind == "item") {
      ResMenuItem item;
      item.id = ParseId(NextWord(rest));
      if (MenuHas(menu_->items, item.id)) throw Fail{"duplicate command " + std::to_string(item.id)};
      item.text = TakeText(rest, SHELL_RES_MAX_CAPTION, "item text");
      items.push_back(std::move(item));
    } else if (kind == "separator") {
      NoMore(rest);
      ResMenuItem item;
      item.kind = ResMenuItem::Kind::Separator;
      items.push_back(std::move(item));
    } else if (kind == "end") {
      NoMore(rest);
      stack_.pop_back();
      if (stack_.empty()) menu_ = nullptr;
    } else {
      throw Fail{"unknown menu line \"" + std::string(kind) + "\""};
    }
  }

  void DialogLine(std::string_view kind, std::string_view rest) {
    if (kind == "end") {
      NoMore(rest);
      dialog_ = nullptr;
      return;
    }
    ResControl control;
    if (kind == "combo" || kind == "edit") {
      control.kind = kind == "combo" ? ResControl::Kind::Combo : ResControl::Kind::Edit;
      control.id = ParseId(NextWord(rest));
      if (!ParseNumber(NextWord(rest), 1, 1024, &control.limit)) throw Fail{"bad text limit"};
      NoMore(rest);
    } else if (kind == "radio" || kind == "button") {
      control.kind = kind == "radio" ? ResControl::Kind::Radio : ResControl::Kind::Button;
      control.id = ParseId(NextWord(rest));
      control.text = TakeText(rest, SHELL_RES_MAX_CAPTION, "control text");
    } else if (kind == "updown") {
      control.kind = ResControl::Kind::UpDown;
      control.id = ParseId(NextWord(rest));
      control.buddy = ParseId(NextWord(rest));
      // The buddy is searched among controls already added, so the edit must come earlier in the
      // file.
      const ResControl* buddy = dialog_->FindControl(control.buddy);
      if (buddy == nullptr || buddy->kind != ResControl::Kind::Edit) {
        throw Fail{"up-down buddy " + std::to_string(control.buddy) + " is not an earlier edit"};
      }
      if (!ParseNumber(NextWord(rest), 0, 65535, &control.min) ||
          !ParseNumber(NextWord(rest), 0, 65535, &control.max) || control.min > control.max) {
        throw Fail{"bad up-down range"};
      }
      NoMore(rest);
    } else if (kind == "label") {
      control.text = TakeText(rest, SHELL_RES_MAX_CAPTION, "label text");
    } else {
      throw Fail{"unknown control \"" + std::string(kind) + "\""};
    }
    // Id 0 is skipped so any number of labels may share it.
    if (control.id != 0 && dialog_->FindControl(control.id) != nullptr) {
      throw Fail{"duplicate control " + std::to_string(control.id)};
    }
    dialog_->controls.push_back(std::move(control));
  }

  ResourceLibrary* out_;
  ResMenu* menu_ = nullptr;
  std::vector<std::vector<ResMenuItem>*> stack_;  // open item lists of the menu
  ResDialog* dialog_ = nullptr;
  size_t entries_ = 0;
};

const ResMenuItem* FindIn(const std::vector<ResMenuItem>& items, uint16_t id) {
  for (const ResMenuItem& item : items) {
    if (item.kind == ResMenuItem::Kind::Item && item.id == id) return &item;
    if (item.kind == ResMenuItem::Kind::Popup) {
      if (const ResMenuItem* found = FindIn(item.items, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace

const ResMenuItem* ResMenu::FindCommand(uint16_t command) const { return FindIn(items, command); }

const ResControl* ResDialog::FindControl(uint16_t control) const {
  for (const ResControl& c : controls) {
    if (c.id != 0 && c.id == control) return &c;
  }
  return nullptr;
}

const std::string* ResourceLibrary::FindString(uint16_t id) const {
  auto it = strings.find(id);
  return it == strings.end() ? nullptr : &it->second;
}

const ResMenu* ResourceLibrary::FindMenu(uint16_t id) const {
  auto it = menus.find(id);
  return it == menus.end() ? nullptr : &it->second;
}

const ResDialog* ResourceLibrary::FindDialog(uint16_t id) const {
  auto it = dialogs.find(id);
  return it == dialogs.end() ? nullptr : &it->second;
}

int ShellParseResources(const std::string& text, ResourceLibrary* out, int* badLine,
                        std::string* reason) {
  if (badLine != nullptr) *badLine = 0;
  if (out == nullptr) return 0;
  *out = ResourceLibrary{};
  ResourceLibrary parsed;
  Parser parser(&parsed);
  int lineNo = 0;
  int blockLine = 0;  // where the block still open began
  size_t pos = 0;
  try {
    while (pos < text.size()) {
      ++lineNo;
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      // After the last line end + 1 passes the end of text, so a final newline adds no empty line:
      // "a\nb\n" is two lines.
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > SHELL_RES_MAX_LINE) throw Fail{"line too long"};
      for (char c : line) {
        // The cast keeps bytes from 0x80 up, negative as char where char is signed, out of the
        // control range, so UTF-8 text passes; tab is the one allowed control character.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
          throw Fail{"control character"};
        }
      }
      const bool wasOpen = parser.Open();
      parser.Line(line);
      if (!wasOpen && parser.Open()) blockLine = lineNo;
    }
    if (parser.Open()) {
      // An unclosed block is reported at its opening line, not at the last line of the text.
      lineNo = blockLine;
      throw Fail{"block not closed by \"end\""};
    }
  } catch (const Fail& fail) {
    if (badLine != nullptr) *badLine = lineNo;
    if (reason != nullptr) *reason = fail.reason;
    return 0;
  }
  *out = std::move(parsed);
  return 1;
}

int ShellReadResourceFile(const std::string& path, ResourceLibrary* out, int* badLine) {
  if (badLine != nullptr) *badLine = 0;
  if (out == nullptr) return 0;
  *out = ResourceLibrary{};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::string text;
  char buffer[4096];
  bool tooBig = false;
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // A chunk that would pass the limit is not appended; a file of exactly SHELL_RES_MAX_FILE
    // bytes is accepted.
    if (text.size() + got > SHELL_RES_MAX_FILE) {
      tooBig = true;
      break;
    }
    text.append(buffer, got);
  }
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (tooBig || readError) {
    LOG_ERROR("SHELL", "%s: %s; resource file not used", path.c_str(),
              tooBig ? "larger than 256 KiB" : "read error");
    return 0;
  }
  int line = 0;
  std::string reason;
  if (ShellParseResources(text, out, &line, &reason) == 0) {
    LOG_ERROR("SHELL", "%s:%d: %s; resource file not used", path.c_str(), line, reason.c_str());
    if (badLine != nullptr) *badLine = line;
    return 0;
  }
  return 1;
}

int ShellLoadResourceLibrary() {
  if (g_library) return 1;
  // The file name is appended to the folder string with no separator added; the folder from
  // desktop::ProgramDir serves when ShellGetExeDir returns an empty string.
  const std::string dir = ShellGetExeDir().empty() ? desktop::ProgramDir() : ShellGetExeDir();
  auto library = std::make_unique<ResourceLibrary>();
  if (ShellReadResourceFile(dir + "WPXRC.DLL", library.get(), nullptr) == 0) return 0;
  g_library = std::move(library);
  return 1;
}

void ShellFreeResourceLibrary() { g_library.reset(); }

const ResourceLibrary* ShellGetResourceLibrary() { return g_library.get(); }

int ShellHasResourceLibrary() { return g_library ? 1 : 0; }

const std::string* ShellGetResourceString(uint16_t id) {
  return g_library ? g_library->FindString(id) : nullptr;
}

const ResMenu* ShellGetResourceMenu(uint16_t id) {
  return g_library ? g_library->FindMenu(id) : nullptr;
}

const ResDialog* ShellGetResourceDialog(uint16_t id) {
  return g_library ? g_library->FindDialog(id) : nullptr;
}

// One pass: a '{' followed by '1' or '2' and then '}' is replaced, and the loop skips the two
// characters after it. Example: "{1} of {2}" with 3 and 7 gives "3 of 7"; "{12}" and "{3}" stay as
// written.
std::string ShellSubstituteNumbers(const std::string& text, int32_t first, int32_t second) {
  std::string result;
  result.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' &&
        (text[i + 1] == '1' || text[i + 1] == '2')) {
      result += std::to_string(text[i + 1] == '1' ? first : second);
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}
