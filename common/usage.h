// How every program answers a command line it refuses.
#pragma once

#include <string>

// Standard error gets "PROGRAM: REASON", the usage lines of help (its "usage:" line and
// the lines indented under it by 7 spaces or more) and where the rest of the help is
// ("see PROGRAM --help"); the caller exits 2.
void PrintRefusedCommandLine(const char* program, const std::string& reason, const char* help);
