/*
 * Checks that the host-to-network conversions put the most significant byte first in memory and
 * that each conversion pair returns its input. It also checks the heap wrappers: a zero-size
 * allocation, zeroed allocation, growth that keeps contents, and a refused count-times-size
 * overflow.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kor/src/platform/kor_platform.h"
#include "tests/support/support.h"

namespace {

TEST(KorByteOrder, NetworkOrderIsMostSignificantByteFirst) {
  const uint64_t v64 = KorHtonll(0x0102030405060708ull);
  const uint32_t v32 = KorHtonl(0x01020304u);
  const uint16_t v16 = KorHtons(0x0102u);
  unsigned char bytes[8];
  // Copying into bytes shows the memory layout whatever the host's byte order. Network order of
  // 0x0102030405060708 is the bytes 1 through 8.
  memcpy(bytes, &v64, 8);
  const unsigned char expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(memcmp(bytes, expected, 8), 0);
  // The 32-bit and 16-bit values must match the first 4 and 2 bytes of the same expected array.
  memcpy(bytes, &v32, 4);
  EXPECT_EQ(memcmp(bytes, expected, 4), 0);
  memcpy(bytes, &v16, 2);
  EXPECT_EQ(memcmp(bytes, expected, 2), 0);

  uint64_t back = 0;
  // This is the reverse direction: big-endian bytes 1..8 read as a host integer must convert back
  // to the original value.
  memcpy(&back, expected, 8);
  EXPECT_EQ(KorNtohll(back), 0x0102030405060708ull);
}

TEST(KorByteOrder, RoundTrips) {
  // The values cover zero, a lone high bit, all ones and alternating bytes. Casting them reuses
  // the list for the 32-bit and 16-bit pairs.
  for (uint64_t v : {0ull, 1ull, 0x80ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull,
                     0x00FF00FF00FF00FFull}) {
    EXPECT_EQ(KorNtohll(KorHtonll(v)), v);
    const auto v32 = static_cast<uint32_t>(v);
    EXPECT_EQ(KorNtohl(KorHtonl(v32)), v32);
    const auto v16 = static_cast<uint16_t>(v);
    EXPECT_EQ(KorNtohs(KorHtons(v16)), v16);
  }
}

TEST(KorMemory, HeapCallsAnswerEveryRequest) {
  testsupport::LogCapture log;
  void* zero = KorMalloc(0, 0);
  EXPECT_NE(zero, nullptr);  // never null on success
  KorFree(zero);

  // This asks for 4 × 4 = 16 bytes, all of which must read as zero.
  auto* bytes = static_cast<unsigned char*>(KorCalloc(0, 4, 4));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  bytes[15] = 0x5A;
  // Growing to 4096 bytes must keep the marker written at byte 15.
  bytes = static_cast<unsigned char*>(KorRealloc(0, bytes, 4096));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[15], 0x5A);
  KorFree(bytes);
  KorFree(nullptr);

  // A product that does not fit is refused, not wrapped into a small block.
  EXPECT_EQ(KorCalloc(0, SIZE_MAX / 2, 4), nullptr);
  // SIZE_MAX / 2 times 4 overflows size_t. The call must log once, naming the count.
  EXPECT_EQ(log.CountContaining("KorCalloc - count="), 1u);
}

}  // namespace
