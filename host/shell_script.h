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
// Numbers are decimal or 0x hexadecimal. '#' starts a comment; blank lines are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GuiSystem;
struct KorMutex;

enum class ScriptCommand { Wait, Down, Up, Move, Click, Key, Char, Capture, Quit };

struct ScriptStep {
  ScriptCommand command = ScriptCommand::Wait;
  int line = 0;     // from 1
  int64_t a = 0;    // wait: ms; pointer: x; key: VK; char: the unit
  int64_t b = 0;    // pointer: y
  std::string name; // capture
};

constexpr size_t SHELL_SCRIPT_MAX_LINE = 256;      // characters, without the line end
constexpr size_t SHELL_SCRIPT_MAX_BYTES = 1 << 20;  // a whole script file
constexpr int64_t SHELL_SCRIPT_MAX_WAIT = 24 * 3600 * 1000;
constexpr size_t SHELL_SCRIPT_MAX_NAME = 64;

// Parses a whole script. False with "line N: reason" in *error at the first bad line;
// nothing is run before the whole script parsed.
bool ShellParseScript(const std::string& text, std::vector<ScriptStep>* steps,
                      std::string* error);

// Reads and parses a script file (at most SHELL_SCRIPT_MAX_BYTES).
bool ShellLoadScript(const std::string& path, std::vector<ScriptStep>* steps,
                     std::string* error);

// Advances the virtual clock by ms in 10 ms steps, draining the queue after each. False
// once the loop has quit.
bool ShellAdvanceClock(GuiSystem& app, KorMutex* guiMutex, int64_t ms);

enum class ScriptOutcome {
  Finished,     // every step ran
  Quit,         // the loop quit before the end (a quit step, or the program ended)
  CaptureFailed,
};

// Runs the steps on the headless panel window. Captures go to outDir (ending in '/'),
// each path printed on standard output. *stoppedAt (when not null) gets the line of
// the step after which the run ended early, 0 when it finished.
ScriptOutcome ShellRunScript(const std::vector<ScriptStep>& steps, GuiSystem& app,
                             KorMutex* guiMutex, const std::string& outDir, int* stoppedAt);
