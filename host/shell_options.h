// The command-line options guihost and guiclient share: --help, --headless, --dir,
// --script, --out, --run-for and --bmp, read the same way in both programs.
#pragma once

#include <cstdint>
#include <string>

struct ShellCommonOptions {
  bool help = false;
  bool headless = false;
  std::string dir;       // the program folder for every file (with a trailing '/'); empty: own
  std::string script;    // headless script; "-": control mode (commands from standard input)
  std::string out;       // where captures go (with a trailing '/'); empty: the program folder
  int64_t runForMs = 0;  // 0: until quit
  std::string bmp;       // the window's picture at exit; empty: none
};

constexpr int64_t SHELL_MAX_RUN_FOR_MS = 24 * 3600 * 1000;

// Prints "PROGRAM: reason" and the synopsis on standard error; false.
bool ShellRefuseOption(const char* program, const char* synopsis, const std::string& reason);

// The value after option *i (moving *i past it); false when there is none.
bool ShellOptionValue(int argc, char** argv, int* i, std::string* out);

enum class ShellOption { Taken, NotCommon, Refused };
// Reads argv[*i] when it is one of the shared options (its value too); Refused after
// ShellRefuseOption.
ShellOption ShellParseCommonOption(const char* program, const char* synopsis, int argc, char** argv,
                                   int* i, ShellCommonOptions* o);
// What the shared options demand of each other (a script file is headless, a script
// excludes --run-for, --out goes with it); false after ShellRefuseOption.
bool ShellCheckCommonOptions(const char* program, const char* synopsis,
                             const ShellCommonOptions& o);
