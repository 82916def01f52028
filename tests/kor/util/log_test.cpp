/*
 * Tests the KOR log: a KorLog call becomes a KorLogRecord passed to one optional listener and a
 * formatted line on standard error, and records can be written to and read from a big-endian byte
 * block. The fixture starts logging before each test and stops it after, turning console output
 * back on. Line tests fix the text layout, the short file name and the 1023-character message
 * limit; wire tests fix the byte layout, refusal of short blocks without touching the output, and
 * cutting of overlong texts.
 */
#include "kor/src/util/kor_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "tests/support/support.h"

namespace {

struct Captured {
  std::vector<KorLogRecord> records;
};

// Stores a copy of the record so the test can check it after KorLog returns.
void OnRecord(void* context, const KorLogRecord* record) {
  static_cast<Captured*>(context)->records.push_back(*record);
}

class KorLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KorLogStart(), KOR_OK); }
  void TearDown() override {
    KorLogStop();
    LogSetConsole(true);
  }
};

TEST_F(KorLogTest, LineFormatForEveryLevel) {
  // A level outside the four known ones is named UNKNOWN, and the file keeps only what follows its
  // last slash or backslash.
  struct Case {
    int32_t level;
    const char* path;
    const char* name;
    const char* file;
  } cases[] = {
      {KOR_LOG_ERROR, "src\\core\\f", "ERROR", "f"},
      {KOR_LOG_WARNING, "kor/src/core/kor_config.cpp", "WARNING", "kor_config.cpp"},
      {KOR_LOG_INFO, "a/b\\c.cpp", "INFO", "c.cpp"},
      {KOR_LOG_DEBUG, "plain.cpp", "DEBUG", "plain.cpp"},
      {7, "f", "UNKNOWN", "f"},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    Captured got;
    KorLogSetListener(&got, &OnRecord);
    // The expected line is rebuilt from the record's own time fields, so the clock value does not
    // matter.
    std::string out =
        testsupport::StandardErrorOf(dir, [&] { KorLog(c.level, c.path, 150, "x=%d", 5); });
    ASSERT_EQ(got.records.size(), 1u);
    const KorLogRecord& r = got.records[0];
    EXPECT_EQ(r.level, c.level);
    EXPECT_STREQ(r.module, "KOR");
    EXPECT_STREQ(r.file, c.file);
    EXPECT_EQ(r.line, 150);
    EXPECT_STREQ(r.message, "x=5");
    EXPECT_GE(r.time.month, 1);
    EXPECT_LE(r.time.month, 12);
    char expected[256];
    snprintf(expected, sizeof expected, "%02d/%02d %02d:%02d:%02d.%03d <%s> [KOR] (%s:150) x=5\n",
             r.time.month, r.time.day, r.time.hour, r.time.minute, r.time.second,
             r.time.millisecond, c.name, c.file);
    EXPECT_EQ(out, expected);
  }
}

TEST_F(KorLogTest, MessagesAreCutTo1023Characters) {
  LogSetConsole(false);
  Captured got;
  KorLogSetListener(&got, &OnRecord);
  std::string message(2000, 'm');
  KOR_LOG(KOR_LOG_INFO, "%s", message.c_str());
  ASSERT_EQ(got.records.size(), 1u);
  // Only the first 1023 characters of the formatted message survive.
  EXPECT_EQ(std::string(got.records[0].message), std::string(1023, 'm'));
}

TEST_F(KorLogTest, ListenerNeedsItsContextAndCanBeRemovedOrCleared) {
  LogSetConsole(false);
  Captured got;
  // A listener without a context is never called, so "without context" reaches neither capture.
  KorLogSetListener(nullptr, &OnRecord);
  KOR_LOG(KOR_LOG_INFO, "without context");
  KorLogSetListener(&got, &OnRecord);
  KOR_LOG(KOR_LOG_INFO, "one");
  Captured second;
  KorLogSetListener(&second, &OnRecord);  // replaces the earlier pair
  KOR_LOG(KOR_LOG_INFO, "two");
  KorLogSetListener(nullptr, nullptr);
  KOR_LOG(KOR_LOG_INFO, "removed");
  KorLogSetListener(&got, &OnRecord);
  ASSERT_EQ(KorLogStart(), KOR_OK);  // start-up clears the listener
  KOR_LOG(KOR_LOG_INFO, "cleared");
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_STREQ(got.records[0].message, "one");
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_STREQ(second.records[0].message, "two");
}

TEST(KorLogShared, StartAndStopLeaveAnotherGroupsListenerAlone) {
  testsupport::LogCapture log;
  ASSERT_EQ(KorLogStart(), KOR_OK);
  KOR_LOG(KOR_LOG_INFO, "after start");
  KorLogStop();
  KOR_LOG(KOR_LOG_INFO, "after stop");
  // Both messages reach the capture, so KorLogStart and KorLogStop leave its listener in place.
  ASSERT_EQ(log.Count(), 2u);
  EXPECT_STREQ(log.Records()[0].module, "KOR");
}

KorLogRecord Sample() {
  KorLogRecord r;
  r.time = KorTimestamp{2026, 12, 27, 9, 5, 3, 7};
  // A negative level and a line with four different bytes make sign and byte order visible in the
  // block.
  r.level = -3;
  strcpy(r.module, "KOR");
  strcpy(r.file, "kor_config.cpp");
  r.line = 0x01020304;
  strcpy(r.message, "x=5");
  return r;
}

// Texts are compared as C strings, so bytes after each NUL are ignored.
void ExpectSame(const KorLogRecord& a, const KorLogRecord& b) {
  EXPECT_EQ(a.time.year, b.time.year);
  EXPECT_EQ(a.time.month, b.time.month);
  EXPECT_EQ(a.time.day, b.time.day);
  EXPECT_EQ(a.time.hour, b.time.hour);
  EXPECT_EQ(a.time.minute, b.time.minute);
  EXPECT_EQ(a.time.second, b.time.second);
  EXPECT_EQ(a.time.millisecond, b.time.millisecond);
  EXPECT_EQ(a.level, b.level);
  EXPECT_STREQ(a.module, b.module);
  EXPECT_STREQ(a.file, b.file);
  EXPECT_EQ(a.line, b.line);
  EXPECT_STREQ(a.message, b.message);
}

TEST(KorLogRecordWire, RoundTripAndByteLayout) {
  KorLogRecord r = Sample();
  uint8_t buffer[2048];
  int32_t n = KorLogRecordWrite(&r, buffer, sizeof buffer);
  ASSERT_EQ(n, 7 * 4 + 4 + 4 + 15 + 4 + 4);
  ASSERT_EQ(static_cast<uint32_t>(n), KorLogRecordWireSize(&r));
  // Big-endian year 2026 = 0x07EA, then month 12.
  const uint8_t head[] = {0, 0, 0x07, 0xEA, 0, 0, 0, 12};
  EXPECT_EQ(memcmp(buffer, head, sizeof head), 0);
  // Offset 28 is just past the time fields; -3 is written as 0xFFFFFFFD and the module text
  // follows.
  const uint8_t level[] = {0xFF, 0xFF, 0xFF, 0xFD, 'K', 'O', 'R', 0};
  EXPECT_EQ(memcmp(buffer + 28, level, sizeof level), 0);
  const uint8_t line[] = {0, 0x01, 0x02, 0x03, 0x04, 'x'};
  // Offset 50 is the file name's NUL, then come the line's bytes high first, then the message.
  EXPECT_EQ(memcmp(buffer + 36 + 15 - 1, line, sizeof line), 0);

  KorLogRecord back;
  EXPECT_EQ(KorLogRecordRead(buffer, static_cast<uint32_t>(n), &back), n);
  ExpectSame(back, r);

  KorLogRecord* copy = KorLogRecordCopy(&r);
  ASSERT_NE(copy, nullptr);
  ExpectSame(*copy, r);
  KorFree(copy);
}

TEST(KorLogRecordWire, ShortOrUnterminatedBlocksAreRefusedWithoutChange) {
  testsupport::LogCapture log;
  KorLogRecord r = Sample();
  uint8_t buffer[256];
  int32_t n = KorLogRecordWrite(&r, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  // Every length short of the full block is refused, and out.line staying 77 shows nothing was
  // written.
  for (int32_t size = 0; size < n; ++size) {
    KorLogRecord out;
    out.line = 77;
    EXPECT_EQ(KorLogRecordRead(buffer, static_cast<uint32_t>(size), &out), KOR_ERR_BAD_PACKET)
        << size;
    EXPECT_EQ(out.line, 77);
  }
  EXPECT_EQ(KorLogRecordWrite(&r, buffer, static_cast<uint32_t>(n - 1)), KOR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(KorLogRecordWrite(nullptr, buffer, sizeof buffer), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorLogRecordRead(nullptr, 4, &r), KOR_ERR_INVALID_ARGUMENT);
}

TEST(KorLogRecordWire, OverlongTextsAreCutButSkippedWhole) {
  // A peer may send longer texts than the record holds: keep 31 / 255 / 1023 characters
  // and go on after the whole text.
  std::vector<uint8_t> block(32, 0);
  block[31] = 1;  // level 1
  auto text = [&](size_t n, char c) {
    block.insert(block.end(), n, static_cast<uint8_t>(c));
    block.push_back(0);
  };
  text(40, 'k');
  text(300, 'f');
  // The line, 9, as a big-endian 4-byte value between the file name and the message.
  block.insert(block.end(), {0, 0, 0, 9});
  text(1500, 'm');
  block.insert(block.end(), {0xAA, 0xBB});  // the next record's bytes
  KorLogRecord out;
  int32_t n = KorLogRecordRead(block.data(), static_cast<uint32_t>(block.size()), &out);
  // The returned count stops before the two trailing bytes, where a reader would start the next
  // record.
  EXPECT_EQ(n, static_cast<int32_t>(block.size() - 2));
  EXPECT_EQ(std::string(out.module), std::string(31, 'k'));
  EXPECT_EQ(std::string(out.file), std::string(255, 'f'));
  EXPECT_EQ(out.line, 9);
  EXPECT_EQ(std::string(out.message), std::string(1023, 'm'));
}

}  // namespace
