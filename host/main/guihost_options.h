// guihost's command line.
#pragma once

#include <cstdint>
#include <string>

struct GuihostOptions {
  bool help = false;
  bool headless = false;
  std::string dir;       // the program folder for every file; empty: the program's own
  std::string script;    // headless script
  std::string out;       // where captures go (with a trailing '/'); empty: the program folder
  int64_t runForMs = 0;  // 0: until quit
  std::string bmp;       // the window's picture at exit; empty: none
  std::string firstBmp;  // the window's picture once the first frame is drawn; empty: none
  std::string captureGuiData;  // folder of the GUI data capture; empty: none
};

// The synopsis line and the options' description (--help prints both).
extern const char* const kGuihostSynopsis;
extern const char kGuihostUsage[];

// False (the reason and the synopsis printed on standard error) for wrong usage.
bool GuihostParseOptions(int argc, char** argv, GuihostOptions* options);
