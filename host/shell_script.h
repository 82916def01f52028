// Headless scripts: input fed to the panel window on the virtual clock, with captures
// of the window. One command a line:
//   wait MS          advance the clock by MS ms in 10 ms steps, draining the engine
//                    queue after each step
//   down X Y         left button pressed at window point (X, Y)
//   up X Y           left button released
//   move X Y         pointer moved (with the buttons held now)
//   click X Y        down and up
//   key VK           a key (Windows virtual-key code) pressed and released
//   char U           one character (a UTF-16 unit)
//   capture NAME     the window's picture to NAME.bmp in the output folder
//   quit             the quit request, as when the window is closed
//   menu ID          the menu frame's item ID chosen (menu opened, closed, command);
//                    a grayed or missing item is logged and the script goes on
//   menu-open        only the menu-open notice (engine timers held)
//   menu-close       only the menu-close notice
// The dialog a menu line opens is answered by the dialog lines right after it, in
// order (a dialog still open after them is cancelled):
//   dialog select CONTROL INDEX   an item of a combo box chosen
//   dialog type CONTROL TEXT      TEXT (the rest of the line, may be empty) typed into
//                                 an edit, replacing its text
//   dialog click CONTROL          a button or radio button clicked
//   dialog step CONTROL N         an up-down stepped N times (negative: down)
//   dialog ok                     OK clicked
//   dialog cancel                 Cancel clicked
// A dialog line anywhere else is refused. What each did is logged.
// Both programs also take:
//   settle MS        waits up to MS ms (real time) until nothing is left to do: guihost's
//                    engine queue and send queue empty, no call to a client in flight;
//                    guiclient's nothing left to receive, apply, paint or send
//   frame-hash       a 64-bit hash of the panel's pixels (16 hex digits)
//   stats            what the program counts (guihost: its clients in each list;
//                    guiclient: sessions and what it received)
// guihost's scripts (ScriptDialect::Host) add:
//   hold-initial on|off
//                    a test facility: while on, the initial data goes to no next client
// guiclient's scripts (ScriptDialect::Client) add:
//   host NAME [MS]   waits up to MS ms (default 30000, real time) until the host NAME is
//                    listed ('*': any host), then chooses it as the connection menu does
//   await none|running MS
//                    waits up to MS ms (real time) for that remote-access status
//   title            the window's title
//   await-frame MS [X Y W H]
//                    waits up to MS ms (real time) for the panel's first blit after the
//                    last input it sent to the host (with a rectangle: the first one that
//                    meets panel area X Y W H); answers the milliseconds from that input
//                    to that blit on the real monotonic clock, e.g. "4.213"
// A wait that runs out ends the script as failed.
// Control mode (ShellRunControl) takes the same commands one at a time from standard
// input and answers each; dialog lines are not taken there (a dialog is cancelled).
// Numbers are decimal or 0x hexadecimal. '#' starts a comment (also inside a dialog
// TEXT); blank lines are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class GuiSystem;
struct KorMutex;

enum class ScriptCommand {
  Wait,
  Down,
  Up,
  Move,
  Click,
  Key,
  Char,
  Capture,
  Quit,
  Menu,
  MenuOpen,
  MenuClose,
  Host,
  Await,  // guiclient's
  Settle,
  FrameHash,
  Stats,        // both, each its own way
  HoldInitial,  // guihost's
  Title,        // guiclient's
  AwaitFrame    // guiclient's
};

enum class ScriptDialect { Host, Client };

constexpr int64_t SHELL_SCRIPT_HOST_WAIT_DEFAULT = 30000;

// One dialog line: what the user does in the dialog its menu line opens.
struct ScriptDialogAction {
  enum class Kind { Select, Type, Click, Step, Ok, Cancel };
  Kind kind = Kind::Ok;
  int line = 0;
  uint16_t control = 0;  // select, type, click, step
  int64_t value = 0;     // select: the item index; step: the steps
  std::string text;      // type
};

struct ScriptStep {
  ScriptCommand command = ScriptCommand::Wait;
  int line = 0;     // from 1
  // wait, host, await, settle: ms; pointer: x; key: VK; char: the unit; menu: command id;
  // hold-initial: 1 on, 0 off
  int64_t a = 0;
  int64_t b = 0;    // pointer: y; await: the status (0 none, 3 running)
  std::string name; // capture; host ("" for '*')
  std::vector<ScriptDialogAction> dialog;  // menu: the dialog lines after it
  // await-frame: the panel rectangle X Y W H a blit must meet (all 0: any blit)
  int64_t area[4] = {0, 0, 0, 0};
};

constexpr size_t SHELL_SCRIPT_MAX_LINE = 256;      // characters, without the line end
constexpr size_t SHELL_SCRIPT_MAX_BYTES = 1 << 20;  // a whole script file
constexpr int64_t SHELL_SCRIPT_MAX_WAIT = 24 * 3600 * 1000;
constexpr size_t SHELL_SCRIPT_MAX_NAME = 64;

// Parses a whole script. False with "line N: reason" in *error at the first bad line;
// nothing is run before the whole script parsed.
// guiclient's commands only in its dialect.
bool ShellParseScript(const std::string& text, std::vector<ScriptStep>* steps,
                      std::string* error, ScriptDialect dialect = ScriptDialect::Host);

// Reads and parses a script file (at most SHELL_SCRIPT_MAX_BYTES).
bool ShellLoadScript(const std::string& path, std::vector<ScriptStep>* steps,
                     std::string* error, ScriptDialect dialect = ScriptDialect::Host);

// What a script drives: guihost's main loop, or guiclient's sessions.
class ShellScriptTarget {
 public:
  virtual ~ShellScriptTarget() = default;
  // Runs what is queued without waiting; false once the program has quit.
  virtual bool Drain() = 0;
  // Runs the loop, waiting up to ms (real time) for something to do; false once the
  // program has quit. Control mode waits for its next command this way.
  virtual bool Wait(uint32_t ms);
  // A command the program answers its own way (settle, stats, hold-initial and
  // guiclient's). False once the program has quit; *failed when it did not reach what
  // it waited for, with the reason in *detail; otherwise *detail is the answer, if any.
  virtual bool RunOwn(const ScriptStep& step, bool* failed, std::string* detail);
};

// guihost's: the main loop's queue (ShellDrainQueue).
class ShellLoopTarget : public ShellScriptTarget {
 public:
  ShellLoopTarget(GuiSystem& app, KorMutex* guiMutex) : app_(app), guiMutex_(guiMutex) {}
  bool Drain() override;
  bool Wait(uint32_t ms) override;
  // settle: until the engine queue is empty (and what IsIdle adds).
  bool RunOwn(const ScriptStep& step, bool* failed, std::string* detail) override;

 protected:
  // Beside an empty engine queue, what settling waits for; a name of what is busy.
  virtual bool IsIdle(std::string* busy);

 private:
  GuiSystem& app_;
  KorMutex* guiMutex_;
};

// The panel's pixels hashed (64 bits over its size and its RGB rows, 8 bytes a step), as
// 16 lowercase hex digits: equal images hash alike in guihost and guiclient.
std::string ShellFrameHash();

// Advances the virtual clock by ms in 10 ms steps, draining the queue after each. False
// once the loop has quit.
bool ShellAdvanceClock(ShellScriptTarget& target, int64_t ms);
bool ShellAdvanceClock(GuiSystem& app, KorMutex* guiMutex, int64_t ms);

enum class ScriptOutcome {
  Finished,     // every step ran
  Quit,         // the loop quit before the end (a quit step, or the program ended)
  CaptureFailed,
  StepFailed,   // a host, await or settle line ran out of time
};

// Runs the steps on the headless panel window. Captures go to outDir (ending in '/'),
// each path printed on standard output. *stoppedAt (when not null) gets the line of
// the step after which the run ended early, 0 when it finished.
ScriptOutcome ShellRunScript(const std::vector<ScriptStep>& steps, ShellScriptTarget& target,
                             const std::string& outDir, int* stoppedAt);
ScriptOutcome ShellRunScript(const std::vector<ScriptStep>& steps, GuiSystem& app,
                             KorMutex* guiMutex, const std::string& outDir, int* stoppedAt);

// Control mode's lines from the bytes of standard input as they arrive: every complete
// line (without its '\n') is added to *lines. A line without end that grows past any
// command is cut to SHELL_SCRIPT_MAX_LINE + 1 characters, which the parser refuses; the
// rest of it is dropped up to its line end.
class ShellControlLines {
 public:
  void Take(const char* data, size_t size, std::deque<std::string>* lines);
  // At the end of input: the last line, if it had no line end.
  void End(std::deque<std::string>* lines);

 private:
  std::string pending_;
  bool dropping_ = false;  // inside the rest of a line that was cut
};

// Control mode's reading of one line: 1 with its step, 0 for a blank or comment line,
// -1 with the answer's reason in *error (without a line number).
int ShellParseControlLine(const std::string& line, ScriptDialect dialect, ScriptStep* step,
                          std::string* error);

// Control mode: commands read from the file descriptor (standard input) as they arrive,
// each answered on standard output with "ok N[ TEXT]" or "error N: WHY" (N: the line's
// number, from 1). Between commands the loop runs on through target.Wait and the
// virtual clock stands still. Ends at the end of input (Finished) or when the program
// quits (Quit).
ScriptOutcome ShellRunControl(int fd, ShellScriptTarget& target, ScriptDialect dialect,
                              const std::string& outDir);

// Control mode: its input holds a quit line that has not run yet. A program's long waits
// (a session start, a wait for a host) end early on it, so that the quit runs within a
// second.
bool ShellControlQuitQueued();
