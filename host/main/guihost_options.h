// guihost's command line.
#pragma once

#include <cstdint>
#include <string>

#include "host/shell_options.h"

struct GuihostOptions : ShellCommonOptions {
  std::string firstBmp;  // the window's picture once the first frame is drawn; empty: none
  std::string bmpAt;     // the window's picture after bmpAtMs of the program's clock
  uint32_t bmpAtMs = 0;
  std::string captureGuiData;  // folder of the GUI data capture; empty: none
};

// The synopsis line and the options' description (--help prints both).
extern const char* const kGuihostSynopsis;
extern const char kGuihostUsage[];

// False (the reason and the synopsis printed on standard error) for wrong usage.
bool GuihostParseOptions(int argc, char** argv, GuihostOptions* options);
