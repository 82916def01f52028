#include "common/zmem.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ZMem, BlocksAreUsableAndFreedAndZeroIsNoBlock) {
  auto* block = static_cast<unsigned char*>(ZMemAlloc(64));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 64);  // the sanitizer sees a write past a short block
  ZMemFree(block);
  EXPECT_EQ(ZMemAlloc(0), nullptr);
  ZMemFree(nullptr);
}

}  // namespace
