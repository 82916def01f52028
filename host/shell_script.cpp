/*
 * Turns script text into ScriptSteps and plays them against a ShellScriptTarget, which drains the
 * program's queue after each injected input. ShellParseScript checks each line against kCommands
 * for the dialect, attaching dialog lines to the menu step before them. RunStep injects pointer,
 * key and character input into the panel, answers dialogs through a headless answerer, captures or
 * hashes the panel, and leaves the program's own commands to the target's RunOwn. ShellRunScript
 * plays a whole list and stops at the first step that fails or quits, while ShellRunControl takes
 * lines one at a time from a descriptor read on a LineReader thread and answers each on standard
 * output.
 */
#include "host/shell_script.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/log.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/dialog.h"
#include "desktop/frame.h"
#include "desktop/window.h"
#include "engine/port/port_queue.h"
#include "host/shell_main_loop.h"

namespace {

// Wait advances the clock in 10 ms slices with a drain after each: 25 ms becomes 10, 10 and 5.
constexpr int64_t kClockStepMs = 10;

// Which programs take a command.
enum : uint8_t { kHost = 1, kClient = 2, kBoth = kHost | kClient };

// A line takes from arguments to arguments + optional words after the command, and only in the
// dialects whose bits are set.
struct CommandInfo {
  const char* word;
  ScriptCommand command;
  int arguments;
  int optional = 0;  // arguments that may be left out after those
  uint8_t dialects = kBoth;
};

// The count check allows await-frame 1 to 5 words; its own case then accepts only 1 or 5.
constexpr CommandInfo kCommands[] = {
    {"wait", ScriptCommand::Wait, 1},
    {"down", ScriptCommand::Down, 2},
    {"up", ScriptCommand::Up, 2},
    {"move", ScriptCommand::Move, 2},
    {"click", ScriptCommand::Click, 2},
    {"key", ScriptCommand::Key, 1},
    {"char", ScriptCommand::Char, 1},
    {"capture", ScriptCommand::Capture, 1},
    {"quit", ScriptCommand::Quit, 0},
    {"menu", ScriptCommand::Menu, 1},
    {"menu-open", ScriptCommand::MenuOpen, 0},
    {"menu-close", ScriptCommand::MenuClose, 0},
    {"host", ScriptCommand::Host, 1, 1, kClient},
    {"await", ScriptCommand::Await, 2, 0, kClient},
    {"settle", ScriptCommand::Settle, 1},
    {"frame-hash", ScriptCommand::FrameHash, 0},
    {"stats", ScriptCommand::Stats, 0},
    {"hold-initial", ScriptCommand::HoldInitial, 1, 0, kHost},
    {"title", ScriptCommand::Title, 0, 0, kClient},
    {"await-frame", ScriptCommand::AwaitFrame, 1, 4, kClient},
};

struct DialogInfo {
  const char* word;
  ScriptDialogAction::Kind kind;
  int arguments;  // after "dialog WORD"; type: at least the control
};

// Type's count is a minimum, since its text may hold any number of words.
constexpr DialogInfo kDialogActions[] = {
    {"select", ScriptDialogAction::Kind::Select, 2}, {"type", ScriptDialogAction::Kind::Type, 1},
    {"click", ScriptDialogAction::Kind::Click, 1},   {"step", ScriptDialogAction::Kind::Step, 2},
    {"ok", ScriptDialogAction::Kind::Ok, 0},         {"cancel", ScriptDialogAction::Kind::Cancel, 0},
};

// A token as it may be shown in a message: short, printable.
std::string Shown(const std::string& token) {
  // Example: a 40-character token shows as its first 32 characters and "...", each byte outside
  // 0x20..0x7E as '?'.
  std::string out;
  for (char c : token.substr(0, 32)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (token.size() > 32) out += "...";
  return out;
}

// Decimal or 0x hexadecimal, an optional '-' in front, the whole token, within range.
bool ParseNumber(const std::string& token, int64_t low, int64_t high, int64_t* out) {
  // Example: "-0x1F" reads as 31 in base 16 and becomes -31; "0x" alone stays base 10, since the
  // prefix needs a digit after it, and fails at 'x'. A lone "-" is refused by the emptiness check.
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && token[i] == '-') {
    negative = true;
    ++i;
  }
  int base = 10;
  if (token.size() - i > 2 && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= token.size()) return false;
  int64_t value = 0;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value * base + digit;
    // Past every range long before it could overflow.
    if (value > (int64_t{1} << 40)) return false;
  }
  if (negative) value = -value;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// Empty when the name is usable as a file name in the output folder.
std::string CheckCaptureName(const std::string& name) {
  // Checks run in order, so a name with '/' gets the separator message rather than the character
  // one.
  if (name.size() > SHELL_SCRIPT_MAX_NAME) return "capture name longer than 64 characters";
  for (char c : name) {
    if (c == '/' || c == '\\') return "capture name '" + Shown(name) + "' has a folder separator";
  }
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!plain) {
      return "capture name '" + Shown(name) + "': only letters, digits, '_', '-' and '.'";
    }
  }
  // Words come from splitting on blanks and are never empty, so name[0] exists; a leading '.' is
  // refused, which rules out "." and ".." too.
  if (name[0] == '.') return "capture name '" + Shown(name) + "' begins with '.'";
  return {};
}

// One non-blank line, comment removed: its step, or the reason it is refused.
std::string ParseLine(const std::vector<std::string>& words, ScriptStep* step,
                      ScriptDialect dialect) {
  // Commands of the other dialect are not matched, so they read as unknown commands.
  const CommandInfo* info = nullptr;
  for (const CommandInfo& c : kCommands) {
    const uint8_t mine = dialect == ScriptDialect::Client ? kClient : kHost;
    if (words[0] == c.word && (c.dialects & mine) != 0) info = &c;
  }
  if (info == nullptr) return "unknown command '" + Shown(words[0]) + "'";
  const int given = static_cast<int>(words.size()) - 1;
  // Example message: "host takes 1 or 2 arguments, not 3".
  if (given < info->arguments || given > info->arguments + info->optional) {
    const std::string count =
        info->optional > 0 ? std::to_string(info->arguments) + " or " +
                                 std::to_string(info->arguments + info->optional) + " arguments"
                           : std::to_string(info->arguments) +
                                 (info->arguments == 1 ? " argument" : " arguments");
    return std::string(info->word) + " takes " + count + ", not " + std::to_string(given);
  }
  step->command = info->command;
  switch (info->command) {
    case ScriptCommand::Wait:
      if (!ParseNumber(words[1], 0, SHELL_SCRIPT_MAX_WAIT, &step->a)) {
        return "wait wants milliseconds from 0 to " + std::to_string(SHELL_SCRIPT_MAX_WAIT) +
               ", not '" + Shown(words[1]) + "'";
      }
      break;
    case ScriptCommand::Down:
    case ScriptCommand::Up:
    case ScriptCommand::Move:
    case ScriptCommand::Click:
      for (size_t i = 0; i < 2; ++i) {
        // The first coordinate goes to a, the second to b; the range is that of a 16-bit signed
        // value.
        if (!ParseNumber(words[1 + i], -32768, 32767, i == 0 ? &step->a : &step->b)) {
          return std::string(info->word) + " wants window coordinates from -32768 to 32767, not '" +
                 Shown(words[1 + i]) + "'";
        }
      }
      break;
    case ScriptCommand::Key:
      if (!ParseNumber(words[1], 1, 254, &step->a)) {
        return "key wants a virtual-key code from 1 to 254, not '" + Shown(words[1]) + "'";
      }
      break;
    case ScriptCommand::Char:
      if (!ParseNumber(words[1], 0, 0xFFFF, &step->a)) {
        return "char wants a UTF-16 unit from 0 to 0xFFFF, not '" + Shown(words[1]) + "'";
      }
      break;
    case ScriptCommand::Capture: {
      std::string why = CheckCaptureName(words[1]);
      if (!why.empty()) return why;
      step->name = words[1];
      break;
    }
    case ScriptCommand::Menu:
      if (!ParseNumber(words[1], 1, 0xFFFF, &step->a)) {
        return "menu wants a command id from 1 to 65535, not '" + Shown(words[1]) + "'";
      }
      break;
    case ScriptCommand::Host:
      if (words[1].size() > 255) return "host wants a name of at most 255 bytes";
      // "*" is kept as an empty name; a missing time takes SHELL_SCRIPT_HOST_WAIT_DEFAULT.
      step->name = words[1] == "*" ? std::string() : words[1];
      step->a = SHELL_SCRIPT_HOST_WAIT_DEFAULT;
      if (words.size() > 2 && !ParseNumber(words[2], 1, SHELL_SCRIPT_MAX_WAIT, &step->a)) {
        return "host wants milliseconds from 1 to " + std::to_string(SHELL_SCRIPT_MAX_WAIT) +
               ", not '" + Shown(words[2]) + "'";
      }
      break;
    case ScriptCommand::Await:
      // The state goes to b (none 0, running 3) and the time to a.
      if (words[1] == "none") {
        step->b = 0;
      } else if (words[1] == "running") {
        step->b = 3;
      } else {
        return "await wants none or running, not '" + Shown(words[1]) + "'";
      }
      if (!ParseNumber(words[2], 1, SHELL_SCRIPT_MAX_WAIT, &step->a)) {
        return "await wants milliseconds from 1 to " + std::to_string(SHELL_SCRIPT_MAX_WAIT) +
               ", not '" + Shown(words[2]) + "'";
      }
      break;
    case ScriptCommand::Settle:
      if (!ParseNumber(words[1], 1, SHELL_SCRIPT_MAX_WAIT, &step->a)) {
        return "settle wants milliseconds from 1 to " + std::to_string(SHELL_SCRIPT_MAX_WAIT) +
               ", not '" + Shown(words[1]) + "'";
      }
      break;
    case ScriptCommand::AwaitFrame:
      if (!ParseNumber(words[1], 1, SHELL_SCRIPT_MAX_WAIT, &step->a)) {
        return "await-frame wants milliseconds from 1 to " + std::to_string(SHELL_SCRIPT_MAX_WAIT) +
               ", not '" + Shown(words[1]) + "'";
      }
      if (words.size() != 2 && words.size() != 6) {
        return "await-frame takes a time alone or with a rectangle X Y W H";
      }
      for (size_t i = 2; i < words.size(); ++i) {
        // Words 2 and 3 are X and Y, words 4 and 5 are W and H, which must be at least 1; they
        // fill area[0] to area[3].
        const bool size = i >= 4;
        if (!ParseNumber(words[i], size ? 1 : -32768, 32767, &step->area[i - 2])) {
          return std::string("await-frame wants a panel rectangle (") +
                 (size ? "sizes from 1" : "coordinates from -32768") + " to 32767), not '" +
                 Shown(words[i]) + "'";
        }
      }
      break;
    case ScriptCommand::HoldInitial:
      if (words[1] == "on") {
        step->a = 1;
      } else if (words[1] == "off") {
        step->a = 0;
      } else {
        return "hold-initial wants on or off, not '" + Shown(words[1]) + "'";
      }
      break;
    case ScriptCommand::Quit:
    case ScriptCommand::MenuOpen:
    case ScriptCommand::MenuClose:
    case ScriptCommand::FrameHash:
    case ScriptCommand::Stats:
    case ScriptCommand::Title: break;
  }
  return {};
}

// Besides space and tab, vertical tab and form feed count as blanks, as they do for the stream
// that splits the words (carriage return and newline aside), so RestAfterWords normally skips the
// same words.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// What follows the first count words of line, the blanks before it skipped.
std::string RestAfterWords(const std::string& line, int count) {
  // Example: "dialog type 12  a  b" with count 3 gives "a  b"; blanks inside and after the text
  // are kept.
  size_t i = 0;
  for (int w = 0; w < count; ++w) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  return line.substr(i);
}

// A dialog line ("dialog WORD ..."): its action, or the reason it is refused.
std::string ParseDialogLine(const std::vector<std::string>& words, const std::string& line,
                            ScriptDialogAction* action) {
  if (words.size() < 2) return "dialog wants select, type, click, step, ok or cancel";
  const DialogInfo* info = nullptr;
  for (const DialogInfo& d : kDialogActions) {
    if (words[1] == d.word) info = &d;
  }
  if (info == nullptr) {
    return "unknown dialog action '" + Shown(words[1]) +
           "' (select, type, click, step, ok or cancel)";
  }
  const int given = static_cast<int>(words.size()) - 2;
  // Type accepts a line with nothing after the control: "dialog type 12" types an empty text.
  const bool countOk = info->kind == ScriptDialogAction::Kind::Type ? given >= info->arguments
                                                                     : given == info->arguments;
  if (!countOk) {
    return std::string("dialog ") + info->word + " takes " + std::to_string(info->arguments) +
           (info->kind == ScriptDialogAction::Kind::Type ? " argument and a text"
                                                         : (info->arguments == 1 ? " argument"
                                                                                 : " arguments")) +
           ", not " + std::to_string(given);
  }
  action->kind = info->kind;
  // Ok and cancel take no words and leave control unset; Answer clicks the dialog's OK or Cancel
  // button for them.
  if (info->arguments > 0) {
    int64_t control = 0;
    if (!ParseNumber(words[2], 1, 0xFFFF, &control)) {
      return std::string("dialog ") + info->word + " wants a control id from 1 to 65535, not '" +
             Shown(words[2]) + "'";
    }
    action->control = static_cast<uint16_t>(control);
  }
  switch (info->kind) {
    case ScriptDialogAction::Kind::Select:
      if (!ParseNumber(words[3], 0, 0xFFFF, &action->value)) {
        return "dialog select wants an item index from 0 to 65535, not '" + Shown(words[3]) + "'";
      }
      break;
    case ScriptDialogAction::Kind::Step:
      if (!ParseNumber(words[3], -0xFFFF, 0xFFFF, &action->value)) {
        return "dialog step wants steps from -65535 to 65535, not '" + Shown(words[3]) + "'";
      }
      break;
    case ScriptDialogAction::Kind::Type:
      // The text is cut from the raw line rather than joined from words, so its spacing survives;
      // a '#' and what follows it were cut off before.
      action->text = RestAfterWords(line, 3);
      break;
    case ScriptDialogAction::Kind::Click:
    case ScriptDialogAction::Kind::Ok:
    case ScriptDialogAction::Kind::Cancel:
      break;
  }
  return {};
}

}  // namespace

// Lines are split at '\n' and numbered from 1; the first bad line stops the parse with "line N:
// reason" in error, and steps is written only when every line passed.
bool ShellParseScript(const std::string& text, std::vector<ScriptStep>* steps,
                      std::string* error, ScriptDialect dialect) {
  std::vector<ScriptStep> parsed;
  size_t start = 0;
  int lineNumber = 0;
  bool dialogMayFollow = false;  // the last line was a menu line or one of its dialog lines
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string why;
    if (line.size() > SHELL_SCRIPT_MAX_LINE) {
      why = "longer than " + std::to_string(SHELL_SCRIPT_MAX_LINE) + " characters";
    } else {
      // A '#' anywhere starts a comment, so no argument or typed text can hold one.
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::vector<std::string> words;
      std::istringstream in(line);
      for (std::string w; in >> w;) words.push_back(w);
      // A blank or comment line continues before dialogMayFollow is touched, so it may stand
      // between a menu line and its dialog lines.
      if (words.empty()) continue;
      if (words[0] == "dialog") {
        ScriptDialogAction action;
        action.line = lineNumber;
        if (!dialogMayFollow) {
          why = "a dialog line belongs right after a menu line or its dialog lines";
        } else {
          why = ParseDialogLine(words, line, &action);
        }
        // parsed.back() is the menu step, since dialogMayFollow is true only right after a menu
        // step was added.
        if (why.empty()) parsed.back().dialog.push_back(action);
      } else {
        ScriptStep step;
        step.line = lineNumber;
        why = ParseLine(words, &step, dialect);
        if (why.empty()) parsed.push_back(step);
        dialogMayFollow = why.empty() && step.command == ScriptCommand::Menu;
      }
    }
    if (!why.empty()) {
      if (error != nullptr) *error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
  }
  if (steps != nullptr) *steps = std::move(parsed);
  return true;
}

bool ShellLoadScript(const std::string& path, std::vector<ScriptStep>* steps,
                     std::string* error, ScriptDialect dialect) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + path;
    return false;
  }
  // Asking for one byte more than the limit tells an oversized file from one of exactly the limit
  // without reading the rest; gcount gives the bytes really read.
  std::string text(SHELL_SCRIPT_MAX_BYTES + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > SHELL_SCRIPT_MAX_BYTES) {
    if (error != nullptr) {
      *error = path + " is larger than " + std::to_string(SHELL_SCRIPT_MAX_BYTES) + " bytes";
    }
    return false;
  }
  if (!ShellParseScript(text, steps, error, dialect)) {
    // The parser's "line N: ..." gets the path in front.
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  return true;
}

// Sleeps at most 5 ms whatever ms asks for: Wait(50) sleeps 5 ms. A false from Drain is passed on.
bool ShellScriptTarget::Wait(uint32_t ms) {
  if (!Drain()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms < 5 ? ms : 5));
  return true;
}

// The base target runs none of the program's own commands: each one fails and is logged.
bool ShellScriptTarget::RunOwn(const ScriptStep& step, bool* failed, std::string* detail) {
  LOG_ERROR("SHELL", "script line %d: this program has no such command", step.line);
  *failed = true;
  *detail = "this program has no such command";
  return true;
}

bool ShellLoopTarget::Drain() { return ShellDrainQueue(app_, guiMutex_); }

bool ShellLoopTarget::Wait(uint32_t ms) {
  return ShellMainLoopPass(app_, guiMutex_, ms) != ShellPass::Quit;
}

// Nothing besides the engine queue is waited for here, so settle ends once PortQueuePendingCount
// is 0.
bool ShellLoopTarget::IsIdle(std::string* /*busy*/) { return true; }

// Drains and checks until the engine queue is empty and the target is idle, or the time runs out;
// a false Drain ends the step at once with false, while the other outcomes return true with failed
// set as they come out.
bool ShellLoopTarget::RunOwn(const ScriptStep& step, bool* failed, std::string* detail) {
  if (step.command != ScriptCommand::Settle) return ShellScriptTarget::RunOwn(step, failed, detail);
  *failed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.a);
  for (;;) {
    if (!Drain()) return false;
    // Preset for the engine queue; IsIdle may overwrite it with what else is busy, and the text
    // goes into the timeout detail.
    std::string busy = "the engine queue";
    if (PortQueuePendingCount() == 0 && IsIdle(&busy)) return true;
    if (std::chrono::steady_clock::now() >= end) {
      *failed = true;
      *detail = "still busy after " + std::to_string(step.a) + " ms: " + busy;
      LOG_ERROR("SHELL", "script line %d: settle: %s", step.line, detail->c_str());
      return true;
    }
    // The send threads and the network work meanwhile; a short wait keeps the loop light.
    Wait(2);
  }
}

std::string ShellFrameHash() {
  // The panel's own image where there is one (no copy): tests ask for this after every step.
  int32_t w = 0, h = 0;
  size_t stride = 0;
  std::vector<uint8_t> copy;
  const uint8_t* pixels = desktop::PanelBuffer(&w, &h, &stride);
  if (pixels == nullptr) {
    copy = desktop::PanelPixels(&w, &h);
    pixels = copy.data();
    stride = static_cast<size_t>(w) * 3;
  }
  // FNV-1a's multiply over 8-byte words (and the size): equal images, equal hashes.
  uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](uint64_t word) {
    hash ^= word;
    hash *= 0x100000001b3ull;
    hash ^= hash >> 29;
  };
  // Width and height are mixed first, so two images with the same bytes but another shape differ:
  // 2 by 3 mixes 0x0000000200000003.
  mix(static_cast<uint64_t>(static_cast<uint32_t>(w)) << 32 | static_cast<uint32_t>(h));
  // Only the row's pixel bytes are hashed; anything between row and stride is left out, so equal
  // pixels hash equal whatever the stride.
  const size_t row = static_cast<size_t>(w > 0 ? w : 0) * 3;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = pixels + static_cast<size_t>(y) * stride;
    size_t x = 0;
    for (; x + 8 <= row; x += 8) {
      uint64_t word;
      std::memcpy(&word, p + x, sizeof word);
      mix(word);
    }
    // The last 0 to 7 bytes of a row go into a zero-filled word; a row that divides by 8 still
    // mixes one zero word.
    uint64_t tail = 0;
    std::memcpy(&tail, p + x, row - x);
    mix(tail);
  }
  char text[17];
  // Sixteen hex digits and the terminating null fill the 17 bytes.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Zero or negative ms advances nothing and returns true.
bool ShellAdvanceClock(ShellScriptTarget& target, int64_t ms) {
  for (int64_t left = ms; left > 0; left -= kClockStepMs) {
    desktop::ClockAdvance(static_cast<uint64_t>(left < kClockStepMs ? left : kClockStepMs));
    if (!target.Drain()) return false;
  }
  return true;
}

bool ShellAdvanceClock(GuiSystem& app, KorMutex* guiMutex, int64_t ms) {
  ShellLoopTarget target(app, guiMutex);
  return ShellAdvanceClock(target, ms);
}

namespace {

// The coordinates were range-checked to -32768..32767 when parsed, so the casts keep them.
void Inject(desktop::InputKind kind, int64_t x, int64_t y, uint32_t buttons) {
  desktop::InputEvent e;
  e.kind = kind;
  e.x = static_cast<int32_t>(x);
  e.y = static_cast<int32_t>(y);
  e.buttons = buttons;
  desktop::PanelInjectInput(e);
}

void InjectKey(desktop::InputKind kind, int64_t key) {
  desktop::InputEvent e;
  e.kind = kind;
  e.key = static_cast<uint32_t>(key);
  desktop::PanelInjectInput(e);
}

const char* ActionName(ScriptDialogAction::Kind kind) {
  switch (kind) {
    case ScriptDialogAction::Kind::Select: return "select";
    case ScriptDialogAction::Kind::Type: return "type";
    case ScriptDialogAction::Kind::Click: return "click";
    case ScriptDialogAction::Kind::Step: return "step";
    case ScriptDialogAction::Kind::Ok: return "ok";
    case ScriptDialogAction::Kind::Cancel: return "cancel";
  }
  return "?";
}

// Plays a menu line's dialog lines as the user of the dialog the command opens.
void Answer(const std::vector<ScriptDialogAction>& actions, desktop::Dialog& dialog) {
  // A failed action is only logged as a warning; the rest still run and the script goes on.
  for (const ScriptDialogAction& a : actions) {
    bool done = false;
    switch (a.kind) {
      case ScriptDialogAction::Kind::Select:
        done = dialog.UserSelect(a.control, static_cast<int>(a.value));
        break;
      case ScriptDialogAction::Kind::Type:
        done = dialog.UserType(a.control, a.text);
        break;
      case ScriptDialogAction::Kind::Click:
        done = dialog.UserClick(a.control);
        break;
      case ScriptDialogAction::Kind::Step:
        done = dialog.UserStep(a.control, static_cast<int32_t>(a.value));
        break;
      case ScriptDialogAction::Kind::Ok:
        done = dialog.UserClick(desktop::DIALOG_OK);
        break;
      case ScriptDialogAction::Kind::Cancel:
        done = dialog.UserClick(desktop::DIALOG_CANCEL);
        break;
    }
    // OK and Cancel are buttons 1 and 2.
    const unsigned control = a.kind == ScriptDialogAction::Kind::Ok       ? desktop::DIALOG_OK
                             : a.kind == ScriptDialogAction::Kind::Cancel ? desktop::DIALOG_CANCEL
                                                                          : a.control;
    // Ended is read after each action, so the log shows which action closed the dialog.
    if (done) {
      LOG_INFO("SHELL", "script line %d: dialog %u: %s %u done%s", a.line, dialog.Spec().id,
               ActionName(a.kind), control, dialog.Ended() ? ", the dialog ended" : "");
    } else {
      LOG_WARNING("SHELL", "script line %d: dialog %u: %s %u not done (%s)", a.line,
                  dialog.Spec().id, ActionName(a.kind), control,
                  dialog.Ended() ? "the dialog has ended"
                                 : "no such enabled control of that kind, or a bad index");
    }
  }
}

// A menu line: the item chosen, its dialog (if any) answered by the dialog lines.
bool RunMenu(const ScriptStep& s, ShellScriptTarget& target, bool* chosen) {
  // The answerer is installed only for this command and removed whether or not the item was
  // chosen; dialogs counts how many dialogs it was asked to answer.
  int dialogs = 0;
  desktop::SetHeadlessDialogAnswerer([&s, &dialogs](desktop::Dialog& dialog) {
    if (++dialogs == 1) Answer(s.dialog, dialog);  // a second dialog of the command: cancelled
  });
  // The parser kept a within 1..65535, so the cast loses nothing.
  const uint16_t id = static_cast<uint16_t>(s.a);
  bool running = true;
  *chosen = desktop::FrameInjectCommand(id);
  if (*chosen) {
    running = target.Drain();
  } else {
    LOG_WARNING("SHELL", "script line %d: menu %u not chosen; the script goes on", s.line, id);
  }
  desktop::SetHeadlessDialogAnswerer(nullptr);
  // Dialog lines given for a command that opened no dialog are reported but do not fail the step.
  if (!s.dialog.empty() && dialogs == 0) {
    LOG_WARNING("SHELL", "script line %d: menu %u opened no dialog; its dialog lines were not "
                "used", s.line, id);
  }
  return running;
}

// The file is outDir + name + ".bmp", outDir used as a prefix as it stands; on failure *path is
// replaced by a message that becomes the step's detail.
bool Capture(const std::string& outDir, const std::string& name, std::string* path) {
  *path = outDir + name + ".bmp";
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgb = desktop::PanelPixels(&w, &h);
  if (w <= 0 || h <= 0 || !desktop::WriteBmp24(*path, w, h, rgb)) {
    LOG_ERROR("SHELL", "ShellRunScript: capture %s (%dx%d) not written", path->c_str(), w, h);
    *path = "capture " + *path + " not written";
    return false;
  }
  return true;
}

// Ran goes on; Quit, CaptureFailed and Failed stop a script, while the control loop answers the
// failures and goes on.
enum class StepOutcome { Ran, Quit, CaptureFailed, Failed };

// One step. *detail: the answer (a capture's path, a hash, stats) or why it failed.
StepOutcome RunStep(const ScriptStep& s, ShellScriptTarget& target, const std::string& outDir,
                    uint32_t* buttons, std::string* detail) {
  detail->clear();
  bool running = true;
  switch (s.command) {
    case ScriptCommand::Wait: running = ShellAdvanceClock(target, s.a); break;
    case ScriptCommand::Down:
      Inject(desktop::InputKind::PointerDown, s.a, s.b, 0);
      *buttons |= 1u;
      running = target.Drain();
      break;
    case ScriptCommand::Up:
      Inject(desktop::InputKind::PointerUp, s.a, s.b, 0);
      *buttons &= ~1u;
      running = target.Drain();
      break;
    case ScriptCommand::Move:
      Inject(desktop::InputKind::PointerMove, s.a, s.b, *buttons);
      running = target.Drain();
      break;
    case ScriptCommand::Click:
      // Two window messages, as a person's click: the press is seen before the release.
      Inject(desktop::InputKind::PointerDown, s.a, s.b, 0);
      running = target.Drain();
      if (running) {
        Inject(desktop::InputKind::PointerUp, s.a, s.b, 0);
        running = target.Drain();
      }
      *buttons &= ~1u;
      break;
    case ScriptCommand::Key:
      // Key sends down and up with a drain after each, as Click does.
      InjectKey(desktop::InputKind::KeyDown, s.a);
      running = target.Drain();
      if (running) {
        InjectKey(desktop::InputKind::KeyUp, s.a);
        running = target.Drain();
      }
      break;
    case ScriptCommand::Char: {
      desktop::InputEvent e;
      e.kind = desktop::InputKind::Char;
      e.ch = static_cast<char16_t>(s.a);
      desktop::PanelInjectInput(e);
      running = target.Drain();
      break;
    }
    case ScriptCommand::Capture:
      if (!Capture(outDir, s.name, detail)) return StepOutcome::CaptureFailed;
      break;
    case ScriptCommand::Quit:
      // A false from the drain after the quit request turns into StepOutcome::Quit.
      desktop::RequestQuit();
      running = target.Drain();
      break;
    case ScriptCommand::Menu: {
      bool chosen = false;
      running = RunMenu(s, target, &chosen);
      // Only a menu that was not chosen while the program still runs leaves a detail; the step
      // itself counts as Ran.
      if (running && !chosen) {
        *detail = "menu " + std::to_string(s.a) + " not chosen (grayed or missing)";
      }
      break;
    }
    case ScriptCommand::MenuOpen:
    case ScriptCommand::MenuClose:
      if (!desktop::FrameInjectMenuLoop(s.command == ScriptCommand::MenuOpen)) {
        LOG_WARNING("SHELL", "script line %d: no menu frame; the script goes on", s.line);
        *detail = "no menu frame";
      }
      running = target.Drain();
      break;
    case ScriptCommand::FrameHash:
      // Drained first so the hash covers what the queued work drew.
      running = target.Drain();
      *detail = ShellFrameHash();
      break;
    case ScriptCommand::Host:
    case ScriptCommand::Await:
    case ScriptCommand::Settle:
    case ScriptCommand::Stats:
    case ScriptCommand::HoldInitial:
    case ScriptCommand::Title:
    case ScriptCommand::AwaitFrame: {
      bool failed = false;
      // The program's own commands go to the target; failed turns the step into Failed.
      running = target.RunOwn(s, &failed, detail);
      if (failed) return StepOutcome::Failed;
      break;
    }
  }
  return running ? StepOutcome::Ran : StepOutcome::Quit;
}

}  // namespace

// Each step's answer is printed even for the step that quit; stoppedAt gets the line of the step
// that stopped the run and stays 0 when every step ran.
ScriptOutcome ShellRunScript(const std::vector<ScriptStep>& steps, ShellScriptTarget& target,
                             const std::string& outDir, int* stoppedAt) {
  if (stoppedAt != nullptr) *stoppedAt = 0;
  uint32_t buttons = 0;  // what a move carries
  // Whatever start-up queued runs before the first step.
  if (!target.Drain()) return ScriptOutcome::Quit;
  for (const ScriptStep& s : steps) {
    std::string detail;
    const StepOutcome outcome = RunStep(s, target, outDir, &buttons, &detail);
    if (outcome == StepOutcome::Ran || outcome == StepOutcome::Quit) {
      // What a step answers goes to standard output.
      const char* what = s.command == ScriptCommand::Capture      ? "capture written to"
                         : s.command == ScriptCommand::FrameHash  ? "frame-hash"
                         : s.command == ScriptCommand::Stats      ? "stats"
                         : s.command == ScriptCommand::Title      ? "title"
                         : s.command == ScriptCommand::AwaitFrame ? "await-frame"
                                                                  : nullptr;
      if (what != nullptr) {
        std::printf("%s %s\n", what, detail.c_str());
        std::fflush(stdout);
      }
    }
    if (outcome == StepOutcome::Ran) continue;
    if (stoppedAt != nullptr) *stoppedAt = s.line;
    switch (outcome) {
      case StepOutcome::Quit: return ScriptOutcome::Quit;
      case StepOutcome::CaptureFailed: return ScriptOutcome::CaptureFailed;
      default: return ScriptOutcome::StepFailed;
    }
  }
  return ScriptOutcome::Finished;
}

namespace {

// Quit lines read and not yet run: a long wait of the program's own ends early on one.
std::atomic<int> g_quitsQueued{0};

// Standard input's lines, read on a thread of their own so that the loop runs on while
// none comes; each line wakes the loop.
class LineReader {
 public:
  // thread_ is declared last, so every member Read uses is initialized before the thread starts.
  LineReader(int fd, ScriptDialect dialect)
      : fd_(fd), dialect_(dialect), thread_([this] { Read(); }) {}
  // Read checks stop_ after each poll of at most 100 ms; the count of queued quits is reset once
  // the thread has joined.
  ~LineReader() {
    stop_.store(true);
    thread_.join();
    g_quitsQueued.store(0);
  }
  // A line when one is there; *ended once the input has ended and every line was taken.
  bool Take(std::string* line, bool* ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    *ended = false;
    if (!lines_.empty()) {
      *line = std::move(lines_.front());
      lines_.pop_front();
      // A quit line lowers the count when it is taken, so ShellControlQuitQueued tells of quits
      // read but not yet run.
      if (IsQuit(*line)) g_quitsQueued.fetch_sub(1);
      return true;
    }
    *ended = ended_;
    return false;
  }

 private:
  void Read() {
    ShellControlLines pending;
    char buffer[4096];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms timeout lets the thread see stop_ while no input comes.
      const int ready = poll(&p, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      // A poll error other than EINTR is treated like end of input.
      const ssize_t n = ready < 0 ? -1 : read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t before = lines_.size();
      if (n <= 0) {
        // At end of input an unterminated last line is still delivered, then ended_ is set.
        pending.End(&lines_);
        ended_ = true;
      } else {
        pending.Take(buffer, static_cast<size_t>(n), &lines_);
      }
      for (size_t i = before; i < lines_.size(); ++i) {
        if (IsQuit(lines_[i])) g_quitsQueued.fetch_add(1);
      }
      // An empty window message, posted for each read, the end included, wakes the main loop.
      desktop::PostWindowMessage(desktop::MessageKind::Other, [] {});
      if (n <= 0) return;
    }
  }

  // A line counts as a quit only if it parses fully as one, so "quit extra" does not count.
  bool IsQuit(const std::string& line) const {
    ScriptStep step;
    std::string error;
    return ShellParseControlLine(line, dialect_, &step, &error) == 1 &&
           step.command == ScriptCommand::Quit;
  }

  int fd_;
  ScriptDialect dialect_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<std::string> lines_;
  // ended_ and lines_ are read and written only under mutex_.
  bool ended_ = false;
  std::thread thread_;
};

// Answers are "ok N", "ok N text" or "error N: text", flushed at once so a reader of the output
// sees each as it comes.
void Answer(int line, bool ok, const std::string& text) {
  if (ok) {
    std::printf(text.empty() ? "ok %d\n" : "ok %d %s\n", line, text.c_str());
  } else {
    std::printf("error %d: %s\n", line, text.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

// Bytes gather in pending_ until a '\n' ends a line; complete lines go out, and the unfinished
// tail waits for more. While dropping_ is set, the bytes up to the next newline belong to a line
// already cut and are discarded.
void ShellControlLines::Take(const char* data, size_t size, std::deque<std::string>* lines) {
  pending_.append(data, size);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    // The tail of a cut line must never come back as a command of its own.
    if (dropping_) {
      dropping_ = false;
    } else {
      lines->push_back(pending_.substr(start, end - start));
    }
  }
  // Only the complete lines are removed; the partial line stays at the front of pending_.
  pending_.erase(0, start);
  if (dropping_) {
    pending_.clear();
    return;
  }
  // A line without end that grows past any command is cut here; the parser refuses it.
  if (pending_.size() > 64 * SHELL_SCRIPT_MAX_LINE) {
    // The piece sent on is one byte over SHELL_SCRIPT_MAX_LINE, enough for the parser to refuse it
    // as too long.
    lines->push_back(pending_.substr(0, SHELL_SCRIPT_MAX_LINE + 1));
    pending_.clear();
    dropping_ = true;
  }
}

// An unfinished last line is delivered as it is; a cut line's tail was cleared already, so nothing
// of it comes back.
void ShellControlLines::End(std::deque<std::string>* lines) {
  if (!pending_.empty()) lines->push_back(std::move(pending_));
  pending_.clear();
  dropping_ = false;
}

// Returns 1 with the step, 0 for a blank or comment line, and -1 with the error; the line is
// parsed as a one-line script.
int ShellParseControlLine(const std::string& line, ScriptDialect dialect, ScriptStep* step,
                          std::string* error) {
  std::vector<ScriptStep> steps;
  if (!ShellParseScript(line, &steps, error, dialect)) {
    // The parser numbers its one line 1.
    const std::string prefix = "line 1: ";
    if (error->compare(0, prefix.size(), prefix) == 0) error->erase(0, prefix.size());
    // A dialog line can never follow a menu line in a one-line script, so the message says such
    // lines are not taken here at all.
    if (error->rfind("a dialog line", 0) == 0) *error = "dialog lines are not taken here";
    return -1;
  }
  if (steps.empty()) return 0;  // blank or a comment
  *step = std::move(steps.front());
  return 1;
}

bool ShellControlQuitQueued() { return g_quitsQueued.load() > 0; }

// The reader thread lives exactly as long as this call, and every return joins it. Lines are
// numbered as they are taken, blank and comment lines included, so the number in an answer is the
// input line.
ScriptOutcome ShellRunControl(int fd, ShellScriptTarget& target, ScriptDialect dialect,
                              const std::string& outDir) {
  LineReader reader(fd, dialect);
  uint32_t buttons = 0;
  int lineNumber = 0;
  if (!target.Drain()) return ScriptOutcome::Quit;
  for (;;) {
    std::string line;
    bool ended = false;
    if (!reader.Take(&line, &ended)) {
      if (ended) return ScriptOutcome::Finished;
      // With no line ready the program runs 50 ms through target.Wait, so it keeps working between
      // commands.
      if (!target.Wait(50)) return ScriptOutcome::Quit;
      continue;
    }
    ++lineNumber;
    ScriptStep step;
    std::string error;
    const int parsed = ShellParseControlLine(line, dialect, &step, &error);
    if (parsed < 0) {
      Answer(lineNumber, false, error);
      continue;
    }
    // Blank and comment lines get no answer.
    if (parsed == 0) continue;
    step.line = lineNumber;
    std::string detail;
    const StepOutcome outcome = RunStep(step, target, outDir, &buttons, &detail);
    switch (outcome) {
      case StepOutcome::Ran:
        // A menu item not chosen is the one failure that lets the program go on.
        if (step.command == ScriptCommand::Menu && !detail.empty()) {
          Answer(lineNumber, false, detail);
        } else if (step.command == ScriptCommand::MenuOpen ||
                   step.command == ScriptCommand::MenuClose) {
          // A menu loop with no menu frame is answered as an error, with the detail as its text.
          Answer(lineNumber, detail.empty(), detail);
        } else {
          Answer(lineNumber, true, detail);
        }
        break;
      case StepOutcome::Quit: Answer(lineNumber, true, detail); return ScriptOutcome::Quit;
      case StepOutcome::CaptureFailed:
      case StepOutcome::Failed:
        // A capture or own-command failure is answered and the loop waits for the next line; an
        // empty detail is shown as "not reached in time".
        Answer(lineNumber, false, detail.empty() ? "not reached in time" : detail);
        break;
    }
  }
}

ScriptOutcome ShellRunScript(const std::vector<ScriptStep>& steps, GuiSystem& app,
                             KorMutex* guiMutex, const std::string& outDir, int* stoppedAt) {
  ShellLoopTarget target(app, guiMutex);
  return ShellRunScript(steps, target, outDir, stoppedAt);
}
