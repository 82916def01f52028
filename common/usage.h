// How every program answers a command line it refuses.
#pragma once

#include <string>

// The usage lines of a help text: its "usage:" line and the lines indented under it (7
// spaces or more), each with its newline; empty when the text has no "usage:" line.
std::string UsageLines(const char* help);

// Standard error gets "PROGRAM: REASON", the usage lines of help and where the rest of
// the help is ("see PROGRAM --help"); the caller exits 2.
void PrintRefusedCommandLine(const char* program, const std::string& reason, const char* help);
