// Writes the generated fuzz seeds again after a codec changed on purpose:
//   build-test/tests/fuzz_make_seeds [FOLDER]   (FOLDER: tests/fuzz/seeds of the tree)
// Each target's seeds go to FOLDER/<target>/; other files there (kept findings) stay.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fuzz_seeds.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || argv[1][0] == '-'))) {
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    std::fprintf(help ? stdout : stderr, "usage: fuzz_make_seeds [FOLDER]\n");
    return help ? 0 : 2;
  }
  const std::filesystem::path top = argc == 2 ? argv[1] : GUI_SOURCE_DIR "/tests/fuzz/seeds";
  int written = 0;
  for (const std::string& target : testsupport::FuzzSeedTargets()) {
    const std::filesystem::path folder = top / target;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "fuzz_make_seeds: %s: %s\n", folder.c_str(), ec.message().c_str());
      return 1;
    }
    for (const testsupport::FuzzSeed& seed : testsupport::FuzzSeeds(target)) {
      std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                static_cast<std::streamsize>(seed.bytes.size()));
      if (!out) {
        std::fprintf(stderr, "fuzz_make_seeds: cannot write %s\n", (folder / seed.name).c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%d seeds written under %s\n", written, top.c_str());
  return 0;
}
