// The command line of a benchmark on the benchmark library, read before any work (a
// project started, a site made, a minute of animation): --help answers at once and a
// mistyped flag is refused at once, rather than after the work.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/usage.h"

namespace benchsite {

// --help (-h) prints usage and the library's flags on standard output and ends the
// program with 0; an argument the library does not take is named on standard error
// with the usage lines, and the program ends with 2. What is left is the program's name.
inline void ReadBenchmarkFlags(const char* program, const char* usage, int* argc, char** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      std::fputs("The benchmark library's flags:\n", stdout);
      std::fflush(stdout);
      benchmark::PrintDefaultHelp();
      std::fflush(stdout);
      std::exit(0);
    }
  }
  benchmark::Initialize(argc, argv);
  if (*argc > 1) {
    PrintRefusedCommandLine(program, std::string("unknown option ") + argv[1], usage);
    std::exit(2);
  }
}

}  // namespace benchsite
