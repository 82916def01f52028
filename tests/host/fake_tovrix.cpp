// A stand-in for the sibling program: writes its arguments and its open descriptors,
// one per line, to "<its own path>.out" (through a temporary file and a rename, so the
// file appears whole), then ends.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

int main(int argc, char** argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    text += "arg ";
    text += argv[i];
    text += '\n';
  }
  // Listed before anything else is opened; the listing's own descriptor is left out.
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) {
    return 2;
  }
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) {
      continue;
    }
    text += "fd ";
    text += entry->d_name;
    text += '\n';
  }
  closedir(fds);
  const std::string out = std::string(argv[0]) + ".out";
  const std::string part = out + ".part";
  FILE* f = fopen(part.c_str(), "w");
  if (f == nullptr) {
    return 3;
  }
  fputs(text.c_str(), f);
  fclose(f);
  return rename(part.c_str(), out.c_str()) == 0 ? 0 : 4;
}
