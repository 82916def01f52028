/*
 * Checks one parsed ScriptStep against the limits the runner depends on. First come its dialog
 * actions, which only a Menu step may carry. Then comes a per-command check of the numeric fields
 * a, b and area, and of name. The result is the label of the first rule broken, or an empty
 * string. The dialect decides whether the client-only commands (Title, Host, Await, AwaitFrame) or
 * the server-only HoldInitial pass.
 */
#include "tests/support/fuzz_script_check.h"

#include <cstdint>

namespace testsupport {
namespace {

// Inclusive at both ends.
bool Within(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

bool FileName(const std::string& name) {
  // Only letters, digits, '_', '-' and '.' are allowed, and never a leading dot. So no slash gets
  // in, and ".", ".." and hidden names are refused, which keeps a capture inside the output
  // folder.
  if (name.empty() || name.size() > SHELL_SCRIPT_MAX_NAME || name[0] == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string ActionProblem(const ScriptDialogAction& action) {
  using Kind = ScriptDialogAction::Kind;
  // Ok and Cancel must have control 0, and every other kind a nonzero control.
  const bool control = action.kind != Kind::Ok && action.kind != Kind::Cancel;
  if (control != (action.control != 0)) return "dialog control";
  if (action.kind == Kind::Select && !Within(action.value, 0, 0xFFFF)) return "dialog index";
  if (action.kind == Kind::Step && !Within(action.value, -0xFFFF, 0xFFFF)) return "dialog steps";
  // Only Type actions may carry text. The length limit is checked after this, so it applies to
  // Type text.
  if (action.kind != Kind::Type && !action.text.empty()) return "dialog text";
  if (action.text.size() > SHELL_SCRIPT_MAX_LINE) return "dialog text length";
  return {};
}

}  // namespace

std::string ScriptStepProblem(const ScriptStep& step, ScriptDialect dialect) {
  const bool client = dialect == ScriptDialect::Client;
  // Pointer coordinates stay in signed 16-bit range, -32768 to 32767, via the -coordinate - 1
  // lower bound.
  const int64_t coordinate = 32767;
  if (step.command != ScriptCommand::Menu && !step.dialog.empty()) return "dialog lines";
  for (const ScriptDialogAction& action : step.dialog) {
    const std::string problem = ActionProblem(action);
    if (!problem.empty()) return problem;
  }
  switch (step.command) {
    case ScriptCommand::Wait: return Within(step.a, 0, SHELL_SCRIPT_MAX_WAIT) ? "" : "wait";
    case ScriptCommand::Down:
    case ScriptCommand::Up:
    case ScriptCommand::Move:
    case ScriptCommand::Click:
      return Within(step.a, -coordinate - 1, coordinate) &&
                     Within(step.b, -coordinate - 1, coordinate)
                 ? ""
                 : "pointer";
    case ScriptCommand::Key: return Within(step.a, 1, 254) ? "" : "key";
    case ScriptCommand::Char: return Within(step.a, 0, 0xFFFF) ? "" : "char";
    case ScriptCommand::Capture: return FileName(step.name) ? "" : "capture name";
    case ScriptCommand::Menu: return Within(step.a, 1, 0xFFFF) ? "" : "menu";
    case ScriptCommand::Quit:
    case ScriptCommand::MenuOpen:
    case ScriptCommand::MenuClose:
    case ScriptCommand::FrameHash:
    case ScriptCommand::Stats: return "";
    case ScriptCommand::Settle: return Within(step.a, 1, SHELL_SCRIPT_MAX_WAIT) ? "" : "settle";
    // Server dialect only, and a must be 0 or 1.
    case ScriptCommand::HoldInitial: return !client && Within(step.a, 0, 1) ? "" : "hold-initial";
    case ScriptCommand::Title: return client ? "" : "title";
    case ScriptCommand::Host:
      return client && step.name.size() <= 255 && Within(step.a, 1, SHELL_SCRIPT_MAX_WAIT) ? ""
                                                                                           : "host";
    case ScriptCommand::Await:
      // b must be exactly 0 or 3, and the timeout in a must be at least 1.
      return client && (step.b == 0 || step.b == 3) && Within(step.a, 1, SHELL_SCRIPT_MAX_WAIT)
                 ? ""
                 : "await";
    case ScriptCommand::AwaitFrame: {
      if (!client || !Within(step.a, 1, SHELL_SCRIPT_MAX_WAIT)) return "await-frame";
      // All four zeros means any area. Otherwise x and y are signed 16-bit and width and height
      // run 1 to 32767; {0,0,0,5} fails both tests.
      const bool any =
          step.area[0] == 0 && step.area[1] == 0 && step.area[2] == 0 && step.area[3] == 0;
      const bool area = Within(step.area[0], -coordinate - 1, coordinate) &&
                        Within(step.area[1], -coordinate - 1, coordinate) &&
                        Within(step.area[2], 1, coordinate) && Within(step.area[3], 1, coordinate);
      return any || area ? "" : "await-frame area";
    }
  }
  // Reached only for a command value that none of the cases name.
  return "unknown command";
}

}  // namespace testsupport
