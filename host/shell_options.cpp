/*
 * Reads the command-line options that the shell programs share, one argument at a time, and then
 * checks how they combine. ShellParseCommonOption looks at argv[*i], fills ShellCommonOptions and,
 * through ShellOptionValue, moves *i past the option's value. It answers NotCommon for any other
 * argument, so a program's own parser can take it. Folder options must name an existing folder and
 * are stored with a trailing '/'. ShellCheckCommonOptions runs once all arguments are read, and
 * each refusal goes through ShellRefuseOption.
 */
#include "host/shell_options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "common/usage.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSlash(std::string dir) {
  // Callers pass only values that ShellOptionValue found non-empty and IsFolder accepted, so
  // back() always has a character to read; "out" becomes "out/" and "out/" stays as it is.
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

bool ShellRefuseOption(const char* program, const char* synopsis, const std::string& reason) {
  PrintRefusedCommandLine(program, reason, synopsis);
  return false;
}

bool ShellOptionValue(int argc, char** argv, int* i, std::string* out) {
  // An empty next argument counts as no value, so "--dir ''" is refused instead of stored as an
  // empty folder; on false *i is left where it was.
  if (*i + 1 >= argc || argv[*i + 1][0] == '\0') return false;
  *out = argv[++*i];
  return true;
}

ShellOption ShellParseCommonOption(const char* program, const char* synopsis, int argc, char** argv,
                                   int* i, ShellCommonOptions* o) {
  const std::string arg = argv[*i];
  auto refuse = [&](const std::string& why) {
    ShellRefuseOption(program, synopsis, why);
    return ShellOption::Refused;
  };
  if (arg == "--help" || arg == "-h") {
    o->help = true;
  } else if (arg == "--headless") {
    o->headless = true;
  } else if (arg == "--dir") {
    if (!ShellOptionValue(argc, argv, i, &o->dir)) return refuse("--dir needs a folder");
    if (!IsFolder(o->dir)) return refuse("--dir: " + o->dir + " is not a folder");
    o->dir = WithSlash(o->dir);
  } else if (arg == "--script") {
    if (!ShellOptionValue(argc, argv, i, &o->script)) return refuse("--script needs a file");
  } else if (arg == "--out") {
    if (!ShellOptionValue(argc, argv, i, &o->out)) return refuse("--out needs a folder");
    if (!IsFolder(o->out)) return refuse("--out: " + o->out + " is not a folder");
    o->out = WithSlash(o->out);
  } else if (arg == "--run-for") {
    std::string v;
    char* end = nullptr;
    long long ms = 0;
    // With no value, end stays null and the check below refuses. "12ms" leaves end on 'm', and
    // "0", negatives and anything above a day fail the range; "--run-for 5000" gives 5000.
    if (ShellOptionValue(argc, argv, i, &v)) ms = std::strtoll(v.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || ms < 1 || ms > SHELL_MAX_RUN_FOR_MS) {
      return refuse("--run-for wants milliseconds from 1 to " +
                    std::to_string(SHELL_MAX_RUN_FOR_MS));
    }
    o->runForMs = ms;
  } else if (arg == "--bmp") {
    if (!ShellOptionValue(argc, argv, i, &o->bmp)) return refuse("--bmp needs a file");
  } else {
    return ShellOption::NotCommon;
  }
  return ShellOption::Taken;
}

bool ShellCheckCommonOptions(const char* program, const char* synopsis,
                             const ShellCommonOptions& o) {
  // "--script -" is control mode and may run in a window; any other script needs --headless. The
  // check runs after parsing, so the order of the arguments does not matter.
  if (!o.script.empty() && o.script != "-" && !o.headless) {
    return ShellRefuseOption(program, synopsis,
                             "--script runs only with --headless (a file; --script - runs in a "
                             "window too)");
  }
  if (!o.script.empty() && o.runForMs > 0) {
    return ShellRefuseOption(program, synopsis,
                             "--script and --run-for exclude each other (the script says how "
                             "long)");
  }
  if (!o.out.empty() && o.script.empty()) {
    return ShellRefuseOption(program, synopsis, "--out goes with --script");
  }
  return true;
}
