// guihost: runs the project's GUI in the panel window.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::puts("usage: guihost [--help]");
      return 0;
    }
    std::fprintf(stderr, "guihost: unknown option %s\n", argv[i]);
    return 2;
  }
  std::fprintf(stderr, "guihost: not built yet\n");
  return 1;
}
