/*
 * Parses guihost's command line into GuihostOptions. Each argument is first offered to the shared
 * shell parser, and only arguments it reports as not common are checked against guihost's own
 * three options. The synopsis lives in one array, so the refusal messages, the exported
 * kGuihostSynopsis pointer and the --help output print the same text. Parsing stops at the first
 * refused argument. Once every argument is read, the shared final check runs over the whole option
 * set.
 */
#include "host/main/guihost_options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Printed after every refusal reason. Through kGuihostSynopsis it is also printed before the usage
// text.
const char kSynopsisText[] =
    "usage: guihost [--headless] [--dir DIR] [--script FILE|- [--out DIR]] [--run-for MS]\n"
    "               [--bmp FILE] [--first-bmp FILE] [--bmp-at MS FILE]\n"
    "               [--capture-gui-data DIR] [--help]\n";

// Each guihost-specific refusal goes through here, so the message carries the program name and
// synopsis. The parser returns whatever this answers.
bool Refuse(const std::string& reason) {
  return ShellRefuseOption("guihost", kSynopsisText, reason);
}

}  // namespace

// A pointer to the same array, so callers outside this file print exactly the text the refusals
// use.
const char* const kGuihostSynopsis = kSynopsisText;

const char kGuihostUsage[] =
    "Runs the project's GUI in the panel window.\n"
    "  --headless     no window: the panel is kept in memory (input from --script)\n"
    "  --dir DIR      the program folder: config.ini, WPXMenu.ini, kor.conf and every\n"
    "                 other file the program reads are taken from DIR (default: guihost's\n"
    "                 folder); kor.secrets too when DIR has one\n"
    "  --script FILE  headless only: feeds FILE's lines to the window on a virtual clock\n"
    "                 (wait MS, down/up/move/click X Y, key VK, char U, capture NAME, quit,\n"
    "                 menu ID, menu-open, menu-close, and after a menu line the dialog\n"
    "                 lines: dialog select C I, type C TEXT, click C, step C N, ok, cancel;\n"
    "                 '#' starts a comment); the program ends after the last line\n"
    "  --script -     control mode (headless or in a window): the same commands read\n"
    "                 from standard input as they come, each answered on standard output\n"
    "                 with \"ok N\" (and what it gives) or \"error N: why\" (N: the line's\n"
    "                 number); the program serves the network between them while the\n"
    "                 virtual clock stands still; it ends at the end of the input\n"
    "                 Also, in scripts and control mode: settle MS (waits until the\n"
    "                 engine and the send threads are idle), frame-hash, stats (the\n"
    "                 clients in each list, and pass=N: the drawing passes so far),\n"
    "                 and hold-initial on|off (a test facility: the initial data goes\n"
    "                 to no next client while on)\n"
    "  --out DIR      where 'capture NAME' writes NAME.bmp (default: the program folder)\n"
    "  --run-for MS   quit after MS milliseconds: on a virtual clock when headless, in\n"
    "                 real time in a window\n"
    "  --bmp FILE     writes the window's picture at exit to FILE\n"
    "  --first-bmp FILE\n"
    "                 writes the window's picture to FILE once the first frame is drawn;\n"
    "                 the program runs on\n"
    "  --bmp-at MS FILE\n"
    "                 writes the window's picture to FILE when the program has run MS\n"
    "                 milliseconds (on its clock: the screen's values and animations\n"
    "                 have come in by then); the program runs on\n"
    "  --capture-gui-data DIR\n"
    "                 runs the GUI data maker as if one client named \"capture\" were in\n"
    "                 remote access and writes all it would send, with each drawing\n"
    "                 pass's panel, to DIR/guidata.capture (DIR is made when missing)\n"
    "  --help         prints this and stops\n"
    "The paths of the files written are printed; log lines go to standard error.\n"
    "SIGINT and SIGTERM end the program as a closed window does.\n"
    "Exit codes: 0 done, 1 failed to start or to write (a picture, or the capture\n"
    "settings in WPXMenu.ini at Exit: standard error names the file, why, and the next\n"
    "capture number that is lost), 2 wrong usage or a bad script.\n";

bool GuihostParseOptions(int argc, char** argv, GuihostOptions* o) {
  // The helpers take i by pointer and move it past an option's values. The loop's ++i then lands
  // on the next option.
  for (int i = 1; i < argc; ++i) {
    switch (ShellParseCommonOption("guihost", kSynopsisText, argc, argv, &i, o)) {
      case ShellOption::Taken:
        // --help ends parsing at once. Later arguments, even bad ones, go unchecked, and the final
        // common check is skipped.
        if (o->help) return true;
        continue;
      case ShellOption::Refused: return false;
      // Only arguments the shared parser did not recognise reach guihost's own options below.
      case ShellOption::NotCommon: break;
    }
    const std::string arg = argv[i];
    if (arg == "--first-bmp") {
      if (!ShellOptionValue(argc, argv, &i, &o->firstBmp)) {
        return Refuse("--first-bmp needs a file");
      }
    } else if (arg == "--bmp-at") {
      std::string ms;
      // Both values are taken before the number is checked. So "--bmp-at 500" with nothing after
      // it is refused as missing a file, not as a bad number.
      if (!ShellOptionValue(argc, argv, &i, &ms) || !ShellOptionValue(argc, argv, &i, &o->bmpAt)) {
        return Refuse("--bmp-at needs milliseconds and a file");
      }
      char* end = nullptr;
      const unsigned long value = std::strtoul(ms.c_str(), &end, 10);
      // strtoul accepts a leading minus and wraps it, so '-' is refused explicitly. *end must be
      // the terminator, so "500ms" fails. The empty test comes first, so "" never reaches the
      // range test. Example: "1500" gives 1500 and passes; "0" fails the lower bound.
      if (ms.empty() || ms[0] == '-' || *end != '\0' || value < 1 || value > 86400000) {
        return Refuse("--bmp-at: " + ms + " is no number of milliseconds from 1 to 86400000");
      }
      // The cast cannot truncate, because the value was just bounded by 86400000.
      o->bmpAtMs = static_cast<uint32_t>(value);
    } else if (arg == "--capture-gui-data") {
      if (!ShellOptionValue(argc, argv, &i, &o->captureGuiData)) {
        return Refuse("--capture-gui-data needs a folder");
      }
      struct stat st {};
      // Only an existing path that is not a folder is refused. A missing path passes (it is made
      // later, per the usage text), and so does a path whose stat fails for any other reason.
      if (stat(o->captureGuiData.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        return Refuse("--capture-gui-data: " + o->captureGuiData + " is not a folder");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Refuse("unknown option " + arg);
    } else {
      return Refuse("unexpected argument " + arg);
    }
  }
  // Runs once every argument is read, so it sees the final value of each common option. Its answer
  // is the parse's result.
  return ShellCheckCommonOptions("guihost", kSynopsisText, *o);
}
