// Runs every committed seed of one fuzz target (GUI_FUZZ_SEEDS: its folder) through the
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// libFuzzer calls it once before the first input when the target has one.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

TEST(FuzzSeeds, Replay) {
  const std::filesystem::path folder = GUI_FUZZ_SEEDS;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_FALSE(ec) << folder << ": " << ec.message();
  ASSERT_FALSE(files.empty()) << "no seeds in " << folder;
  std::sort(files.begin(), files.end());

  if (LLVMFuzzerInitialize != nullptr) {
    int argc = 0;
    char** argv = nullptr;
    LLVMFuzzerInitialize(&argc, &argv);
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
    std::printf("seed %s (%zu bytes)\n", file.filename().c_str(), size);
    std::fflush(stdout);
    EXPECT_EQ(LLVMFuzzerTestOneInput(data.get(), size), 0) << file;
  }
}

}  // namespace
