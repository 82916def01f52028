// Where the program's own files are.
#pragma once

#include <string>

namespace desktop {

// The program's own folder with a trailing '/', from /proc/self/exe, unless a test
// or a command-line option set another one.
std::string ProgramDir();
void SetProgramDir(const std::string& dir);

// The path of the file 'name' in 'dir' whose name matches without regard to case;
// dir + name when no such file exists (so a writer creates it with that spelling).
std::string FindFileNoCase(const std::string& dir, const std::string& name);

// The settings file of the program: "config.ini" in the program's folder, found
// without regard to case (it is one file however the code spells it).
std::string ConfigIniPath();

}  // namespace desktop
