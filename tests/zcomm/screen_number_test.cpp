// The screen numbers people read and type (from 0, as guihost's scripts number the
// screens) against the screen ids the GUI object packets carry (the root page's id, 0 for
// none): the conversion the tools make at their boundary, both ways, and the demo
// project's screens, whose ids the host sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/project/project_data.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_screen.h"

namespace {

struct IdRow {
  uint16_t id;       // as a packet's base carries it
  int32_t number;    // as people read it; -1 none
  const char* text;  // as the tools print it
};

TEST(ScreenNumberTest, IdsReadAsNumbersFromZero) {
  const IdRow rows[] = {
      {0, -1, "none"},
      {1, 0, "0"},
      {2, 1, "1"},
      {3, 2, "2"},
      {4, 3, "3"},
      {1000, 999, "999"},
      {0xFFFF, 0xFFFE, "65534"},
  };
  for (const IdRow& row : rows) {
    EXPECT_EQ(ZCommScreenNumber(row.id), row.number) << row.id;
    EXPECT_EQ(ZCommScreenText(row.id), row.text) << row.id;
    if (row.number >= 0) {
      EXPECT_EQ(ZCommScreenId(row.number), row.id) << row.number;
    }
  }
  // Numbers no id names.
  for (const int64_t number : {int64_t{-1}, int64_t{-2}, int64_t{0xFFFF}, int64_t{0x10000},
                               int64_t{INT64_MIN}, int64_t{INT64_MAX}}) {
    EXPECT_EQ(ZCommScreenId(number), 0) << number;
  }
}

struct TextRow {
  const char* text;  // as typed, e.g. after guiprobe's --click X,Y=
  bool taken;
  uint16_t id;  // when taken
};

TEST(ScreenNumberTest, TypedNumbersGiveIds) {
  const TextRow rows[] = {
      {"0", true, 1},      {"1", true, 2},          {"2", true, 3},
      {"00002", true, 3},  {"65534", true, 0xFFFF}, {"65535", false, 0},
      {"99999", false, 0}, {"100000", false, 0},    {"18446744073709551617", false, 0},
      {"", false, 0},      {"-1", false, 0},        {"+1", false, 0},
      {" 1", false, 0},    {"1 ", false, 0},        {"1.0", false, 0},
      {"0x1", false, 0},   {"none", false, 0},
  };
  for (const TextRow& row : rows) {
    uint16_t id = 0x4242;
    EXPECT_EQ(ZCommScreenIdFromText(row.text, &id), row.taken) << '"' << row.text << '"';
    EXPECT_EQ(id, row.taken ? row.id : 0x4242) << '"' << row.text << '"';
    // What is taken prints as typed, less leading zeros.
    if (row.taken) {
      EXPECT_EQ(ZCommScreenText(id), std::to_string(std::stoi(row.text)));
    }
  }
}

// The demo project's screen n (guihost's screen n, its scripts' and README's) is sent as
// id n + 1: its record's and its root page's id.
TEST(ScreenNumberTest, TheDemoProjectsScreensGoOutUnderTheirIds) {
  uint16_t count = 0;
  const ZCommPageNode* pages = ProjectRootPages(&count);
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(count, PROJECT_SCREEN_COUNT);
  for (uint16_t n = 0; n < PROJECT_SCREEN_COUNT; ++n) {
    const ContainerRecord* record = ProjectScreenRecord(n);
    ASSERT_NE(record, nullptr) << n;
    EXPECT_EQ(record->type, TYPE_PROJECT_SCREEN0 + n);
    EXPECT_EQ(record->id, ZCommScreenId(n)) << n;
    EXPECT_EQ(ZCommScreenNumber(record->id), n);
    EXPECT_EQ(ZCommScreenText(record->id), std::to_string(n));
    ASSERT_NE(pages[n].record, nullptr) << n;
    EXPECT_EQ(pages[n].record->id, ZCommScreenId(n)) << n;
  }
}

}  // namespace
