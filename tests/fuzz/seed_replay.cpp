// Runs every committed seed of each fuzz target (GUI_FUZZ_SEEDS/<target>/) through the
// target's entry point in the sanitizer build, so the inputs kept from the generator and
// from findings are checked by every ctest run, not only by the timed fuzz stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FuzzTarget {
  const char* name;
  int (*testOneInput)(const uint8_t* data, size_t size);
  // libFuzzer calls it once before the first input when the target has one.
  int (*initialize)(int* argc, char*** argv);
};

// The entry points of every target and kFuzzTargets (made by tests/CMakeLists.txt).
#include "fuzz_targets.inc"

class FuzzSeeds : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzSeeds, Replay) {
  const FuzzTarget& target = GetParam();
  const std::filesystem::path folder = std::filesystem::path(GUI_FUZZ_SEEDS) / target.name;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_FALSE(ec) << folder << ": " << ec.message();
  ASSERT_FALSE(files.empty()) << "no seeds in " << folder;
  std::sort(files.begin(), files.end());

  if (target.initialize != nullptr) {
    int argc = 0;
    char** argv = nullptr;
    target.initialize(&argc, &argv);
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    ASSERT_TRUE(in.good() || in.eof()) << file;
    // An exact-size block, as libFuzzer hands over: a read past it is reported.
    const size_t size = content.size();
    std::unique_ptr<uint8_t[]> data(new uint8_t[size == 0 ? 1 : size]);
    std::copy(content.begin(), content.end(), data.get());
    // The targets stop the process on a finding: the last name printed is the input.
    std::printf("seed %s/%s (%zu bytes)\n", target.name, file.filename().c_str(), size);
    std::fflush(stdout);
    EXPECT_EQ(target.testOneInput(data.get(), size), 0) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzSeeds, testing::ValuesIn(kFuzzTargets),
                         [](const testing::TestParamInfo<FuzzTarget>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
