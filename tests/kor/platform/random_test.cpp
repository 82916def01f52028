/*
 * Tests the random API through a swappable source. The fixture resets the shared Script before
 * each test and restores the real source afterwards. Scripted tests replay queued 4-byte draws, or
 * a byte stream cut into chunks, so the retries, failure handling and range mapping can be traced
 * draw by draw. The other tests use the real source and check coverage and bounds.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"
#include "tests/support/support.h"

namespace {

// A scripted source: hands out the queued 32-bit draws (host order) one per call, or fails.
struct Script {
  // Draws are served only to requests of exactly 4 bytes. Stream mode takes precedence whenever
  // stream is non-empty.
  std::vector<uint32_t> draws;
  size_t next = 0;
  int failErrno = 0;
  int interruptsFirst = 0;  // EINTR answers before anything else
  size_t chunk = 0;         // 0: whole requests; otherwise at most this many bytes per call
  std::vector<unsigned char> stream;
  size_t at = 0;
};

Script s_script;

// Checks run in a fixed order: pending interrupts, then forced failure, then the stream, then
// queued draws.
ssize_t Scripted(void* buffer, size_t length, unsigned int /*flags*/) {
  if (s_script.interruptsFirst > 0) {
    --s_script.interruptsFirst;
    errno = EINTR;
    return -1;
  }
  if (s_script.failErrno != 0) {
    errno = s_script.failErrno;
    return -1;
  }
  if (!s_script.stream.empty()) {
    size_t n = length;
    if (s_script.chunk != 0 && n > s_script.chunk) n = s_script.chunk;
    // Reads are clamped to what is left in the stream, so an exhausted stream answers 0 bytes.
    if (n > s_script.stream.size() - s_script.at) n = s_script.stream.size() - s_script.at;
    memcpy(buffer, s_script.stream.data() + s_script.at, n);
    s_script.at += n;
    return static_cast<ssize_t>(n);
  }
  // A wrong-size request, or a draw past the queue, answers EIO. A case that draws more than
  // scripted then fails instead of reading stale data.
  if (length != sizeof(uint32_t) || s_script.next >= s_script.draws.size()) {
    errno = EIO;
    return -1;
  }
  memcpy(buffer, &s_script.draws[s_script.next++], sizeof(uint32_t));
  return static_cast<ssize_t>(sizeof(uint32_t));
}

class KorRandomTest : public ::testing::Test {
 protected:
  // s_script is global, so each test starts from an empty script.
  void SetUp() override { s_script = Script{}; }
  // Resetting the source keeps later tests that use the real source from being left on Scripted.
  void TearDown() override { kor_platform::RandomSetSource(nullptr); }
  void UseScript() { kor_platform::RandomSetSource(&Scripted); }
  testsupport::LogCapture log_;
};

TEST_F(KorRandomTest, RealSourceFillsBuffers) {
  EXPECT_EQ(KorRandomInit(), KOR_OK);
  unsigned char key[64] = {};
  ASSERT_EQ(KorRandomFill(key, sizeof key), KOR_OK);
  unsigned char zeros[sizeof key] = {};
  // All 64 bytes being zero has probability 2^-512.
  EXPECT_NE(memcmp(key, zeros, sizeof key), 0);

  std::vector<unsigned char> big(1 << 20, 0);
  ASSERT_EQ(KorRandomFill(big.data(), big.size()), KOR_OK);
  size_t zeroBytes = 0;
  for (unsigned char b : big) zeroBytes += b == 0 ? 1 : 0;
  // One MiB should hold about 4096 zero bytes. The bound is 8192.
  EXPECT_LT(zeroBytes, big.size() / 128);  // about 1/256 expected

  // A zero length is accepted even with a null buffer, but a null buffer with one byte is refused.
  EXPECT_EQ(KorRandomFill(nullptr, 0), KOR_OK);
  EXPECT_EQ(KorRandomFill(nullptr, 1), KOR_ERR_INVALID_ARGUMENT);
}

TEST_F(KorRandomTest, FailingSourceIsReportedAndNeverPassedOnAsRandom) {
  UseScript();
  s_script.failErrno = EIO;
  unsigned char key[16];
  // Prefilling with 0xAB shows the buffer is zeroed on failure, not left as it was.
  memset(key, 0xAB, sizeof key);
  EXPECT_EQ(KorRandomFill(key, sizeof key), KOR_ERR_FAILURE);
  for (unsigned char b : key) EXPECT_EQ(b, 0);  // nothing half-made is left behind
  EXPECT_EQ(KorRandomInit(), KOR_ERR_FAILURE);
  EXPECT_EQ(KorRandom(), 0u);
  EXPECT_EQ(KorRandomRange(-5, 5), -5);
  // There is one log line for each of the four calls. KorRandom answers 0 and KorRandomRange
  // answers its low bound when the source fails.
  EXPECT_EQ(log_.CountContaining("gen random failed."), 4u);
  EXPECT_EQ(log_.CountContaining("errno=5"), 4u);
}

TEST_F(KorRandomTest, InterruptedAndShortReadsAreRetried) {
  UseScript();
  // Two EINTR answers come first, then 3-byte chunks. Forty bytes take 14 reads (13 × 3 + 1), and
  // none of it is logged.
  s_script.interruptsFirst = 2;
  s_script.chunk = 3;
  for (int i = 0; i < 40; ++i) s_script.stream.push_back(static_cast<unsigned char>(i + 1));
  unsigned char out[40] = {};
  ASSERT_EQ(KorRandomFill(out, sizeof out), KOR_OK);
  EXPECT_EQ(memcmp(out, s_script.stream.data(), sizeof out), 0);
  EXPECT_EQ(log_.Count(), 0u);

  // A source that runs dry (answers 0 bytes) fails instead of spinning.
  s_script.stream.assign(2, 0x55);
  s_script.at = 0;
  // The stream holds 2 bytes, so the second read of a 3-byte request answers 0.
  EXPECT_EQ(KorRandomFill(out, 3), KOR_ERR_FAILURE);
}

TEST_F(KorRandomTest, RangeIsUniformOverTheWidthIncludingExtremes) {
  UseScript();
  struct Case {
    int32_t low;
    int32_t high;
    std::vector<uint32_t> draws;
    int32_t expected;
  };
  // Each row lists the exact draws consumed. For example, -3..3 has width 7, and draw 9 gives 9
  // mod 7 = 2, so -3 + 2 = -1.
  const Case cases[] = {
      {5, 5, {0xFFFFFFFFu}, 5},
      {5, 4, {}, 0},  // empty range: no draw at all
      {-3, 3, {9}, -1},
      {INT32_MIN, INT32_MAX, {0}, INT32_MIN},
      {INT32_MIN, INT32_MAX, {0xFFFFFFFFu}, INT32_MAX},
      {INT32_MIN, INT32_MAX, {0x80000000u}, 0},
      {INT32_MAX - 1, INT32_MAX, {7}, INT32_MAX},
      {INT32_MIN, INT32_MIN + 1, {6}, INT32_MIN},
      {0, INT32_MAX, {0xFFFFFFFFu}, INT32_MAX},  // width 2^31: nothing drawn again
      // Width 3: 0xFFFFFFFF is past the last whole multiple and is drawn again.
      {0, 2, {0xFFFFFFFFu, 4}, 1},
      // Width 2^31 + 1: only 0 .. 2^31 are kept; a modulo alone would favour the low half.
      {-1, INT32_MAX, {0x80000000u}, INT32_MAX},
      {-1, INT32_MAX, {0xFFFFFFFFu, 0x80000001u, 5}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
    s_script.draws = c.draws;
    s_script.next = 0;
    EXPECT_EQ(KorRandomRange(c.low, c.high), c.expected);
    // This checks that no extra draw was taken and none was left unused, so rejections are counted
    // exactly.
    EXPECT_EQ(s_script.next, c.draws.size());
  }
}

// Each pair of bounds is sampled 200 times, including ranges that touch INT32_MIN or INT32_MAX.
TEST_F(KorRandomTest, RangeStaysInBoundsOnTheRealSource) {
  const std::pair<int32_t, int32_t> ranges[] = {
      {0, 1}, {-7, 7}, {INT32_MIN, INT32_MAX}, {INT32_MAX - 2, INT32_MAX}, {INT32_MIN, INT32_MIN + 2}};
  for (const auto& [low, high] : ranges) {
    for (int i = 0; i < 200; ++i) {
      const int32_t v = KorRandomRange(low, high);
      ASSERT_GE(v, low);
      ASSERT_LE(v, high);
    }
  }
}

}  // namespace
