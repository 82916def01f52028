// Capture files: what the writer appends reads back field by field, passes are found by
// number wherever they lie, and damaged files are refused naming the record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "remote/format/zcomm_capture.h"
#include "tests/support/support.h"

namespace {

using testsupport::LogCapture;
using testsupport::TempDir;

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int v : list) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// A pixel buffer of w x h with 'pad' spare bytes a row, each pixel's bytes telling its place.
struct Pixels {
  int w, h;
  size_t stride;
  std::vector<uint8_t> bytes;
  Pixels(int width, int height, size_t pad)
      : w(width), h(height), stride(size_t(width) * 3 + pad), bytes(stride * size_t(height), 0xEE) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &bytes[size_t(y) * stride + size_t(x) * 3];
        p[0] = uint8_t(x);
        p[1] = uint8_t(y);
        p[2] = uint8_t(x ^ y);
      }
    }
  }
  ZCaptureRectView View(uint16_t x, uint16_t y, uint16_t width, uint16_t height) const {
    return {x, y, width, height, &bytes[size_t(y) * stride + size_t(x) * 3], stride};
  }
  // The rectangle's pixels packed, as the record keeps them.
  std::vector<uint8_t> Packed(int x, int y, int width, int height) const {
    std::vector<uint8_t> out;
    for (int row = y; row < y + height; ++row) {
      const uint8_t* p = &bytes[size_t(row) * stride + size_t(x) * 3];
      out.insert(out.end(), p, p + width * 3);
    }
    return out;
  }
};

class CaptureTest : public ::testing::Test {
 protected:
  // Writes a small capture: the initial batch, pass 1 (whole screen), the batches of
  // cycle 2 after pass 2's panel and those of cycle 1 after it (the send thread lags).
  // Record 1 batch(0), 2 panel(1), 3 panel(2), 4 batch(2), 5 batch(1).
  void WriteSmall() {
    ZCaptureWriter writer;
    ASSERT_EQ(writer.Open(path_.c_str()), 0);
    ASSERT_EQ(writer.WriteBatch(1, "client-a", 0, headers_.data(), headers_.size(), data_.data(),
                                data_.size()),
              0);
    const ZCaptureRectView whole = pixels_.View(0, 0, 6, 4);
    ASSERT_EQ(writer.WritePanel(1, 6, 4, &whole, 1), 0);
    const ZCaptureRectView two[2] = {pixels_.View(1, 1, 2, 2), pixels_.View(5, 3, 1, 1)};
    ASSERT_EQ(writer.WritePanel(2, 6, 4, two, 2), 0);
    ASSERT_EQ(writer.WriteBatch(2, "client-b", 2, headers_.data(), headers_.size(), nullptr, 0), 0);
    ASSERT_EQ(writer.WriteBatch(2, "", 1, nullptr, 0, data_.data(), data_.size()), 0);
    writer.Close();
    file_ = dir_.Read("small.cap");
    // Offsets of the records' starts and the end, from the length words.
    size_t at = ZCAPTURE_MAGIC_SIZE;
    while (at < file_.size()) {
      starts_.push_back(at);
      const auto* p = reinterpret_cast<const uint8_t*>(file_.data()) + at;
      at += 4 + ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    }
    starts_.push_back(at);
  }

  // Reads the bytes as a capture in memory: the records read, and the damage text.
  static std::vector<ZCaptureRecord> ReadAll(const std::string& bytes, int32_t* result,
                                             std::string* error) {
    ZCaptureReader reader;
    std::vector<ZCaptureRecord> records;
    *result = reader.OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ZCaptureRecord record;
    while (*result == 0) {
      const int32_t r = reader.Next(&record);
      if (r == 1) {
        records.push_back(record);
        continue;
      }
      *result = r;
      break;
    }
    *error = reader.Error();
    return records;
  }

  TempDir dir_;
  std::string path_ = dir_.File("small.cap");
  std::vector<uint8_t> headers_ =
      Bytes({0, 0, 0, 20, 0x10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  std::vector<uint8_t> data_ = Bytes({0, 0, 0, 3, 0xAA, 0xBB, 0xCC});
  Pixels pixels_{6, 4, 5};
  std::string file_;
  std::vector<size_t> starts_;  // each record's offset, then the end
};

TEST_F(CaptureTest, RecordsReadBackAsWritten) {
  WriteSmall();
  ASSERT_EQ(starts_.size(), 6u);
  EXPECT_EQ(file_.compare(0, ZCAPTURE_MAGIC_SIZE, "ZCOMM-GUI-CAPTURE 1\n"), 0);

  ZCaptureReader reader;
  ASSERT_EQ(reader.OpenFile(path_.c_str()), 0);
  std::vector<ZCaptureRecord> records;
  ZCaptureRecord record;
  while (reader.Next(&record) == 1) records.push_back(record);
  EXPECT_EQ(reader.Next(&record), 0);
  EXPECT_EQ(reader.Error(), "");
  ASSERT_EQ(records.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(records[i].number, i + 1);

  const ZCaptureBatch& initial = records[0].batch;
  EXPECT_EQ(records[0].kind, ZCAPTURE_RECORD_BATCH);
  EXPECT_EQ(initial.carrier, 1);
  EXPECT_EQ(initial.client, "client-a");
  EXPECT_EQ(initial.pass, 0u);
  EXPECT_EQ(initial.headers, headers_);
  EXPECT_EQ(initial.data, data_);
  EXPECT_EQ(records[3].batch.carrier, 2);
  EXPECT_EQ(records[3].batch.pass, 2u);
  EXPECT_TRUE(records[3].batch.data.empty());
  EXPECT_EQ(records[4].batch.client, "");
  EXPECT_TRUE(records[4].batch.headers.empty());
  EXPECT_EQ(records[4].batch.data, data_);

  const ZCapturePanel& first = records[1].panel;
  EXPECT_EQ(records[1].kind, ZCAPTURE_RECORD_PANEL);
  EXPECT_EQ(first.pass, 1u);
  EXPECT_EQ(first.screenWidth, 6);
  EXPECT_EQ(first.screenHeight, 4);
  ASSERT_EQ(first.rects.size(), 1u);
  EXPECT_EQ(first.rects[0].rgb, pixels_.Packed(0, 0, 6, 4));  // row padding dropped
  const ZCapturePanel& second = records[2].panel;
  ASSERT_EQ(second.rects.size(), 2u);
  EXPECT_EQ(second.rects[0].x, 1);
  EXPECT_EQ(second.rects[0].height, 2);
  EXPECT_EQ(second.rects[0].rgb, pixels_.Packed(1, 1, 2, 2));
  EXPECT_EQ(second.rects[1].rgb, pixels_.Packed(5, 3, 1, 1));

  // Exact bytes of the last batch record: length, kind, carrier, name, pass, blobs.
  const std::string last = file_.substr(starts_[4]);
  EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.end()),
            Bytes({0, 0, 0, 22, 1, 2, 0, 0, 0, 0, 1,    0,    0,
                   0, 0, 0, 0,  0, 7, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC}));
}

TEST_F(CaptureTest, PanelsFoundByPassNotByPosition) {
  WriteSmall();
  ZCaptureReader reader;
  ASSERT_EQ(reader.OpenFile(path_.c_str()), 0);
  ZCaptureRecord record;
  // The batches of cycle 1 come last; their pass is found before them in the file.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(reader.Next(&record), 1);
  ASSERT_EQ(record.batch.pass, 1u);
  ZCapturePanel panel;
  uint32_t number = 0;
  ASSERT_EQ(reader.FindPanel(record.batch.pass, &panel, &number), 1);
  EXPECT_EQ(panel.pass, 1u);
  EXPECT_EQ(number, 2u);
  EXPECT_EQ(panel.rects.size(), 1u);
  ASSERT_EQ(reader.FindPanel(2, &panel), 1);
  EXPECT_EQ(panel.rects.size(), 2u);
  EXPECT_EQ(reader.FindPanel(3, &panel), 0);
  EXPECT_EQ(reader.FindPanel(0, &panel), 0);

  // Looking a pass up does not move the reading in file order.
  ZCaptureReader fresh;
  ASSERT_EQ(fresh.OpenFile(path_.c_str()), 0);
  ASSERT_EQ(fresh.FindPanel(2, &panel), 1);
  ASSERT_EQ(fresh.Next(&record), 1);
  EXPECT_EQ(record.number, 1u);
  EXPECT_EQ(record.kind, ZCAPTURE_RECORD_BATCH);
}

TEST_F(CaptureTest, TwoPanelsOfOnePassAreDamage) {
  WriteSmall();
  // The panel of pass 2 once more at the end.
  const std::string twice = file_ + file_.substr(starts_[2], starts_[3] - starts_[2]);
  LogCapture log;
  ZCaptureReader reader;
  ASSERT_EQ(reader.OpenMemory(reinterpret_cast<const uint8_t*>(twice.data()), twice.size()), 0);
  ZCapturePanel panel;
  EXPECT_EQ(reader.FindPanel(1, &panel), -1);
  EXPECT_EQ(reader.Error(), "record 6: a second panel record of pass 2 (record 3)");
}

TEST_F(CaptureTest, CutAnywhereReadsUpToTheCutOrNamesTheRecord) {
  WriteSmall();
  LogCapture log;
  for (size_t cut = ZCAPTURE_MAGIC_SIZE; cut < file_.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    int32_t result = 0;
    std::string error;
    const auto records = ReadAll(file_.substr(0, cut), &result, &error);
    size_t whole = 0;  // records entirely before the cut
    while (starts_[whole + 1] <= cut) ++whole;
    EXPECT_EQ(records.size(), whole);
    if (starts_[whole] == cut) {
      // At a boundary the shorter capture is sound: the writer may still be appending.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error.rfind("record " + std::to_string(whole + 1) + ": ", 0), 0u) << error;
      ZCaptureReader reader;
      ZCapturePanel panel;
      const std::string bytes = file_.substr(0, cut);
      ASSERT_EQ(reader.OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
      log.Clear();
      EXPECT_EQ(reader.FindPanel(1, &panel), -1);
      EXPECT_EQ(log.Count(), 1u);
      // The index found it first; reading in order meets it again without a second line.
      ZCaptureRecord record;
      while (reader.Next(&record) == 1) {
      }
      EXPECT_EQ(reader.Error().rfind("record " + std::to_string(whole + 1) + ": ", 0), 0u);
      EXPECT_EQ(log.Count(), 1u);
    }
  }
}

// One changed field of the small capture, and the damage named.
struct DamageCase {
  const char* name;
  size_t record;               // 1-based record whose bytes change
  size_t offset;               // within that record, from its length word
  std::vector<uint8_t> bytes;  // written there
  const char* error;
};

class CaptureDamageTest : public CaptureTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CaptureDamageTest, RefusedNamingTheRecord) {
  WriteSmall();
  const DamageCase& c = GetParam();
  std::string bytes = file_;
  for (size_t i = 0; i < c.bytes.size(); ++i) {
    bytes[starts_[c.record - 1] + c.offset + i] = static_cast<char>(c.bytes[i]);
  }
  LogCapture log;
  int32_t result = 0;
  std::string error;
  const auto records = ReadAll(bytes, &result, &error);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(records.size(), c.record - 1);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(log.CountContaining(c.error), 1u);
}

// Record 1: length (4) kind carrier namelen "client-a" pass(4) hsize(4) ...; record 2:
// length, kind, pass, w, h, count, x, y, width, height, pixels.
INSTANTIATE_TEST_SUITE_P(
    Fields, CaptureDamageTest,
    ::testing::Values(
        DamageCase{"LengthPastTheEnd",
                   2,
                   0,
                   {0, 0, 1, 0},
                   "record 2: length 256 past the end of the file (214 bytes left)"},
        DamageCase{"HugeLength",
                   1,
                   0,
                   {0xFF, 0xFF, 0xFF, 0xFF},
                   "record 1: length 4294967295 over the cap"},
        DamageCase{"ZeroLength", 3, 0, {0, 0, 0, 0}, "record 3: length 0"},
        DamageCase{"UnknownKind", 4, 4, {3}, "record 4: unknown kind 3"},
        DamageCase{"Carrier", 1, 5, {0}, "record 1: carrier 0 (1 or 2)"},
        DamageCase{"LongName", 1, 6, {65}, "record 1: client name of 65 bytes (at most 64)"},
        DamageCase{
            "NamePastTheRecord", 1, 6, {64}, "record 1: client name past the record's 54 bytes"},
        DamageCase{"HugeBlob",
                   1,
                   19,
                   {0x7F, 0xFF, 0xFF, 0xFF},
                   "record 1: header blob of 2147483647 bytes (at most 1 MiB)"},
        DamageCase{"BlobPastTheRecord",
                   1,
                   19,
                   {0, 0, 0, 40},
                   "record 1: header blob past the record's 54 bytes"},
        DamageCase{
            "ShortBlob", 1, 47, {0, 0, 0, 5}, "record 1: 2 bytes after the record's last field"},
        DamageCase{"ZeroScreen", 2, 9, {0, 0}, "record 2: screen 0x4 (1 to 8192 each)"},
        DamageCase{"NoRectangles", 2, 13, {0, 0}, "record 2: rectangle count 0 (1 to 4096)"},
        DamageCase{
            "ManyRectangles", 2, 13, {0x10, 0x01}, "record 2: rectangle count 4097 (1 to 4096)"},
        DamageCase{"RectanglesPastTheRecord",
                   2,
                   13,
                   {0, 9},
                   "record 2: rectangles past the record's 91 bytes"},
        DamageCase{"RectangleOutside",
                   2,
                   15,
                   {0, 1},
                   "record 2: rectangle 1 (1,0 6x4) outside the screen or empty"},
        DamageCase{"EmptyRectangle",
                   3,
                   39,
                   {0, 0},
                   "record 3: rectangle 2 (5,3 0x1) outside the screen or empty"},
        DamageCase{"PixelsPastTheRecord",
                   3,
                   37,
                   {0, 2, 0, 1, 0, 2},
                   "record 3: rectangle pixels past the record's 42 bytes"}),
    testsupport::CaseName{});

TEST_F(CaptureTest, NotACapture) {
  LogCapture log;
  ZCaptureReader reader;
  EXPECT_EQ(reader.OpenFile(dir_.File("missing").c_str()), -1);
  ZCaptureRecord record;
  EXPECT_EQ(reader.Next(&record), -1);
  dir_.Write("other", "ZCOMM-GUI-CAPTURE 2\n");
  EXPECT_EQ(reader.OpenFile(dir_.File("other").c_str()), -1);
  EXPECT_NE(reader.Error().find("not a capture file"), std::string::npos);
  const uint8_t shortMagic[] = {'Z', 'C'};
  EXPECT_EQ(reader.OpenMemory(shortMagic, sizeof(shortMagic)), -1);
  EXPECT_EQ(reader.Next(&record), -1);
  ZCapturePanel panel;
  EXPECT_EQ(reader.FindPanel(1, &panel), -1);
  // The magic text alone is an empty, sound capture.
  EXPECT_EQ(
      reader.OpenMemory(reinterpret_cast<const uint8_t*>(ZCAPTURE_MAGIC), ZCAPTURE_MAGIC_SIZE), 0);
  EXPECT_EQ(reader.Next(&record), 0);
  EXPECT_EQ(reader.FindPanel(1, &panel), 0);
}

TEST_F(CaptureTest, WriterRefusesWhatTheReaderWouldRefuse) {
  LogCapture log;
  ZCaptureWriter writer;
  const uint8_t byte = 0;
  EXPECT_EQ(writer.WriteBatch(1, "c", 0, &byte, 1, &byte, 1), -9);  // not open
  ASSERT_EQ(writer.Open(path_.c_str()), 0);
  EXPECT_EQ(writer.WriteBatch(0, "c", 0, &byte, 1, &byte, 1), -4);
  EXPECT_EQ(writer.WriteBatch(3, "c", 0, &byte, 1, &byte, 1), -4);
  EXPECT_EQ(writer.WriteBatch(1, std::string(65, 'n'), 0, &byte, 1, &byte, 1), -4);
  EXPECT_EQ(writer.WriteBatch(1, "c", 0, nullptr, 1, &byte, 1), -4);
  EXPECT_EQ(writer.WriteBatch(1, "c", 0, &byte, ZCAPTURE_MAX_BLOB + 1, &byte, 1), -4);
  const ZCaptureRectView inside = pixels_.View(0, 0, 6, 4);
  EXPECT_EQ(writer.WritePanel(1, 5, 4, &inside, 1), -4);  // wider than the screen
  EXPECT_EQ(writer.WritePanel(1, 6, 4, &inside, 0), -4);
  EXPECT_EQ(writer.WritePanel(1, 0, 4, &inside, 1), -4);
  ZCaptureRectView empty = inside;
  empty.height = 0;
  EXPECT_EQ(writer.WritePanel(1, 6, 4, &empty, 1), -4);
  writer.Close();
  EXPECT_EQ(writer.WritePanel(1, 6, 4, &inside, 1), -9);
  // Nothing but the magic text reached the file.
  EXPECT_EQ(dir_.Read("small.cap"), std::string(ZCAPTURE_MAGIC));
}

// The send thread and the paint pass write at once: every record stays whole.
TEST_F(CaptureTest, TwoThreadsWriteWholeRecords) {
  ZCaptureWriter writer;
  ASSERT_EQ(writer.Open(path_.c_str()), 0);
  constexpr uint32_t kEach = 200;
  std::thread sender([&] {
    for (uint32_t i = 1; i <= kEach; ++i) {
      EXPECT_EQ(writer.WriteBatch(2, "c", i, headers_.data(), headers_.size(), data_.data(),
                                  data_.size()),
                0);
    }
  });
  std::thread painter([&] {
    for (uint32_t i = 1; i <= kEach; ++i) {
      const ZCaptureRectView view = pixels_.View(0, 0, 6, 4);
      EXPECT_EQ(writer.WritePanel(i, 6, 4, &view, 1), 0);
    }
  });
  sender.join();
  painter.join();
  writer.Close();

  ZCaptureReader reader;
  ASSERT_EQ(reader.OpenFile(path_.c_str()), 0);
  ZCaptureRecord record;
  uint32_t batches = 0;
  uint32_t panels = 0;
  while (reader.Next(&record) == 1) {
    if (record.kind == ZCAPTURE_RECORD_BATCH) {
      EXPECT_EQ(record.batch.pass, ++batches);
      EXPECT_EQ(record.batch.data, data_);
    } else {
      EXPECT_EQ(record.panel.pass, ++panels);
      EXPECT_EQ(record.panel.rects.at(0).rgb, pixels_.Packed(0, 0, 6, 4));
    }
  }
  EXPECT_EQ(reader.Error(), "");
  EXPECT_EQ(batches, kEach);
  EXPECT_EQ(panels, kEach);
  ZCapturePanel panel;
  EXPECT_EQ(reader.FindPanel(kEach, &panel), 1);
}

}  // namespace
