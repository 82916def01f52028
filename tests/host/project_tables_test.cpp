// The project's compiled tables against the rules the engine and the screens rely on:
// the screen records and child tables as laid down, every image decodable with the
// right row-table flags, lamps the screens can drive, the step and position tables of
// the demonstration, number bitmaps, fonts that open, one key-navigation table per
// child, and every image id a record names.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/parts/button_part.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/line_figures.h"
#include "engine/port/port_font.h"
#include "engine/port/port_image.h"
#include "engine/port/port_surface.h"
#include "host/project/project_data.h"
#include "tests/support/rle_image.h"

namespace {

using testsupport::DecodedImage;
using testsupport::DecodeRleImage;

// Checks the compiled project tables against fixed expectations for screens, children, key
// navigation, images, lamps, buttons, figures, the demonstration's step and position tables,
// number bitmaps, fonts, layers, palettes and borders. AllChildren flattens every screen's child
// table into Placed entries, in screen order and then table order. Most tests walk that list and
// cast each record by its type to read part-specific fields. ImageOf collapses the two-level image
// lookup into one pointer. Data hands back the raw compiled data; when the tables are not the
// compiled kind, it records a failure and returns an empty one.
const CompiledTableData& Data() {
  auto* compiled = dynamic_cast<CompiledProjectTables*>(&ProjectCompiledTables());
  EXPECT_NE(compiled, nullptr);
  static const CompiledTableData kNone{};
  return compiled != nullptr ? compiled->Data() : kNone;
}

ProjectTables& Tables() { return ProjectCompiledTables(); }

// Yields the image record, or null when the id has no entry.
const ImageRecord* ImageOf(uint16_t id) {
  ImageRef ref = Tables().Image(id);
  return ref != nullptr ? *ref : nullptr;
}

// Every child of every screen, with its screen.
struct Placed {
  uint16_t screen = 0;
  // Position in the screen's child table, counting from 1.
  size_t index = 0;
  const ObjectRecordHeader* record = nullptr;
};

// Screens run in order and children in table order, which is the order of kChildRows.
std::vector<Placed> AllChildren() {
  std::vector<Placed> all;
  for (uint16_t s = 0; s < PROJECT_SCREEN_COUNT; ++s) {
    size_t count = 0;
    const ProjectChildEntry* table = ProjectChildTable(s, &count);
    for (size_t k = 1; table != nullptr && k <= count; ++k) all.push_back({s, k, table[k].record});
  }
  return all;
}

// ---- screens and child tables -------------------------------------------------------------

struct ScreenRow {
  uint16_t type, id;
  uint32_t foreground, background;
  uint16_t imageId;
};

// Only the fill colours and the image differ between screens: screen 0 uses image 129, and screen
// 2 fills white. The fill pattern is read as unsigned, so 0xFFFE is the -2 of the start record.
TEST(ProjectTablesTest, ScreenRecordsAreTheLaidDownOnes) {
  const ScreenRow rows[] = {
      {0x6000, 1, 0, 0, 129}, {0x6001, 2, 0, 0, 0}, {0x6002, 3, 0xFFFFFF, 0xFFFFFF, 0}};
  for (uint16_t s = 0; s < 3; ++s) {
    SCOPED_TRACE("screen " + std::to_string(s));
    const ContainerRecord* r = ProjectScreenRecord(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, rows[s].type);
    EXPECT_EQ(r->id, rows[s].id);
    EXPECT_EQ(r->x, 0);
    EXPECT_EQ(r->y, 0);
    EXPECT_EQ(r->width, 800);
    EXPECT_EQ(r->height, 480);
    EXPECT_EQ(r->flags, 0x7u);
    EXPECT_EQ(r->data, nullptr);
    EXPECT_EQ(r->layer, 1);
    EXPECT_EQ(static_cast<uint16_t>(r->background.fillPattern), 0xFFFE);
    EXPECT_EQ(r->background.foreground, rows[s].foreground);
    EXPECT_EQ(r->background.background, rows[s].background);
    EXPECT_EQ(r->background.imageId, rows[s].imageId);
    EXPECT_EQ(r->blinkOnTime, 100u);
    EXPECT_EQ(r->blinkOffTime, 100u);
  }
  // Ids past the last screen have no record.
  EXPECT_EQ(ProjectScreenRecord(3), nullptr);
  EXPECT_EQ(ProjectScreenRecord(0xFFFF), nullptr);
}

struct ChildRow {
  uint16_t screen;
  size_t index;
  uint16_t type, id;
  int16_t x, y, width, height;
  uint32_t flags;
};

// Short names keep each row of kChildRows on one line.
constexpr uint16_t L = TYPE_LAMP_PART;
constexpr uint16_t T = TYPE_IMAGE_TEXT_PART;
constexpr uint16_t B = TYPE_BUTTON_PART;
constexpr uint16_t LN = TYPE_LINE_FIGURE;
constexpr uint16_t PL = TYPE_POLYLINE_FIGURE;
constexpr uint16_t PG = TYPE_POLYGON_FIGURE;

// One row per child, as the screens' tables lay them down.
// clang-format off
constexpr ChildRow kChildRows[] = {
    {0, 1, L, 1, 85, 290, 14, 80, 0x9},
    {0, 2, L, 2, 107, 227, 60, 81, 0x9},
    {0, 3, L, 3, 177, 189, 66, 64, 0x9},
    {0, 4, L, 4, 249, 162, 64, 65, 0x9},
    {0, 5, L, 5, 321, 143, 64, 64, 0x9},
    {0, 6, L, 6, 393, 130, 64, 65, 0x9},
    {0, 7, L, 7, 465, 122, 64, 64, 0x9},
    {0, 8, L, 8, 537, 117, 64, 64, 0x9},
    {0, 9, L, 9, 609, 115, 64, 66, 0x9},
    {0, 10, T, 10, 354, 277, 216, 137, 0x1},
    {0, 11, L, 11, 587, 334, 82, 55, 0x9},
    {0, 12, L, 12, 585, 189, 87, 13, 0x9},
    {0, 13, L, 13, 316, 20, 29, 26, 0x9},
    {0, 14, L, 14, 453, 20, 30, 26, 0x9},
    {0, 15, L, 15, 501, 231, 39, 31, 0x9},
    {0, 16, L, 16, 7, 8, 60, 70, 0x9},
    {0, 17, L, 17, 93, 8, 71, 70, 0x9},
    {0, 18, L, 18, 443, 230, 34, 28, 0x9},
    {0, 19, L, 19, 257, 127, 44, 19, 0x9},
    {0, 20, L, 20, 197, 146, 35, 24, 0x9},
    {0, 21, L, 21, 135, 170, 36, 28, 0x9},
    {0, 22, L, 22, 76, 193, 33, 32, 0x9},
    {0, 23, L, 23, 224, 284, 95, 44, 0x9},
    {0, 24, L, 24, 65, 366, 90, 15, 0x9},
    {0, 25, L, 25, 192, 368, 33, 12, 0x9},
    {0, 26, L, 26, 657, 16, 58, 16, 0x9},
    {0, 27, L, 27, 737, 15, 44, 18, 0x9},
    {0, 28, L, 28, 376, 12, 47, 40, 0x9},
    {0, 29, L, 29, 377, 231, 47, 26, 0x9},
    {0, 30, L, 30, 301, 249, 46, 15, 0x9},
    {0, 31, L, 31, 192, 388, 77, 16, 0x9},
    {0, 32, T, 32, 101, 388, 60, 16, 0x1},
    {0, 33, B, 33, 665, 431, 131, 45, 0xb},
    {0, 34, B, 34, 530, 431, 131, 45, 0xb},
    {0, 35, B, 35, 395, 431, 131, 45, 0xb},
    {1, 1, L, 36, 11, 417, 366, 20, 0x9},
    {1, 2, L, 37, 374, 369, 66, 13, 0x9},
    {1, 3, L, 38, 558, 389, 27, 11, 0x9},
    {1, 4, T, 39, 443, 365, 115, 35, 0x1},
    {1, 5, LN, 40, 375, 242, 51, 1, 0x1},
    {1, 6, LN, 41, 399, 228, 1, 31, 0x1},
    {1, 7, PL, 42, 80, 254, 80, 80, 0x1},
    {1, 8, PL, 43, 152, 179, 58, 53, 0x1},
    {1, 9, PL, 44, 195, 95, 75, 75, 0x1},
    {1, 10, PL, 45, 253, 49, 45, 39, 0x1},
    {1, 11, PL, 46, 640, 255, 80, 80, 0x1},
    {1, 12, PL, 47, 590, 180, 58, 53, 0x1},
    {1, 13, PL, 48, 530, 96, 75, 75, 0x1},
    {1, 14, PL, 49, 502, 50, 45, 39, 0x1},
    {1, 15, L, 50, 0, 0, 800, 335, 0x9},
    {1, 16, PG, 51, 275, 32, 18, 17, 0x1},
    {1, 17, PG, 52, 505, 32, 18, 17, 0x1},
    {1, 18, B, 33, 665, 431, 131, 45, 0xb},
    {1, 19, B, 34, 530, 431, 131, 45, 0xb},
    {1, 20, B, 35, 395, 431, 131, 45, 0xb},
    {2, 1, B, 53, 665, 431, 131, 45, 0xb},
    {2, 2, L, 54, 280, 237, 222, 222, 0x9},
    {2, 3, L, 55, 13, 11, 772, 224, 0x9},
};
// clang-format on

TEST(ProjectTablesTest, ChildTablesHoldTheLaidDownChildrenInOrder) {
  // The counts equal the rows of kChildRows for each screen: 35, 20 and 3.
  const size_t counts[] = {PROJECT_SCREEN0_CHILDREN, PROJECT_SCREEN1_CHILDREN,
                           PROJECT_SCREEN2_CHILDREN};
  EXPECT_EQ(counts[0], 35u);
  EXPECT_EQ(counts[1], 20u);
  EXPECT_EQ(counts[2], 3u);
  for (uint16_t s = 0; s < 3; ++s) {
    // Starts at 99 so that a lookup leaving count untouched fails.
    size_t count = 99;
    const ProjectChildEntry* table = ProjectChildTable(s, &count);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(count, counts[s]);
    // Entry 0 is a placeholder with no record, which is why every walk starts at 1. A null count
    // pointer still returns the same table.
    EXPECT_EQ(table[0].record, nullptr);
    EXPECT_EQ(ProjectChildTable(s, nullptr), table);
    for (size_t k = 1; k <= count; ++k) {
      for (uintptr_t w : table[k].unused) EXPECT_EQ(w, 0u);
    }
  }
  EXPECT_EQ(ProjectChildTable(3, nullptr), nullptr);

  const std::vector<Placed> all = AllChildren();
  // The sizes must match before the rows are compared one by one by position.
  ASSERT_EQ(all.size(), std::size(kChildRows));
  for (size_t i = 0; i < all.size(); ++i) {
    const ChildRow& want = kChildRows[i];
    const ObjectRecordHeader& r = *all[i].record;
    SCOPED_TRACE("screen " + std::to_string(want.screen) + " index " + std::to_string(want.index));
    EXPECT_EQ(all[i].screen, want.screen);
    EXPECT_EQ(all[i].index, want.index);
    EXPECT_EQ(r.type, want.type);
    EXPECT_EQ(r.id, want.id);
    EXPECT_EQ(r.x, want.x);
    EXPECT_EQ(r.y, want.y);
    EXPECT_EQ(r.width, want.width);
    EXPECT_EQ(r.height, want.height);
    EXPECT_EQ(r.flags, want.flags);
    EXPECT_EQ(r.layer, 1);
  }
}

TEST(ProjectTablesTest, EachChildHasItsOwnKeyNavigation) {
  // The set of data pointers catches any two children sharing one KeyNavTable.
  std::set<const void*> tables;
  for (const Placed& p : AllChildren()) {
    const ObjectRecordHeader& r = *p.record;
    SCOPED_TRACE("screen " + std::to_string(p.screen) + " child " + std::to_string(r.id));
    ASSERT_NE(r.data, nullptr);
    EXPECT_TRUE(tables.insert(r.data).second) << "shares its key-navigation table";
    const auto* nav = static_cast<const KeyNavTable*>(r.data);
    // Buttons 35, 34 and 33 stand left to right: the arrow keys pass the focus along.
    std::vector<std::pair<uint16_t, uint16_t>> want;
    // Button 34 has two entries and the outer buttons have one each. Every other child must have a
    // count of 0.
    if (p.screen != 2 && r.id == 35) want = {{0x27, 34}};
    if (p.screen != 2 && r.id == 34) want = {{0x25, 35}, {0x27, 33}};
    if (p.screen != 2 && r.id == 33) want = {{0x25, 34}};
    std::vector<std::pair<uint16_t, uint16_t>> got;
    for (uint16_t i = 0; i < nav->count; ++i) {
      ASSERT_NE(nav->entries, nullptr);
      EXPECT_EQ(nav->entries[i].stop, 0);
      got.emplace_back(nav->entries[i].key, nav->entries[i].targetId);
    }
    // Sorting makes the comparison ignore the order of entries in the table.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

// ---- images ---------------------------------------------------------------------------------

// The largest row offset a 16-bit row table would hold for a stream read with the
// given entry width.
uint64_t LargestNarrowOffset(const uint8_t* data, uint32_t height, uint32_t entry) {
  uint64_t largest = 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint64_t o = 0;
    // Each row's offset is read little-endian from entry bytes.
    for (uint32_t b = 0; b < entry; ++b) o |= uint64_t{data[y * entry + b]} << (8 * b);
    // Subtracting height*(entry-2) gives the offset the row would have with 2-byte entries. With
    // height 100 and 4-byte entries, an offset of 70000 becomes 69800, still above 0xFFFF; for
    // entry 2 nothing is taken off.
    largest = std::max(largest, o - uint64_t{height} * (entry - 2));
  }
  return largest;
}

// Ids 1..155 all exist; 0 and 156 do not.
TEST(ProjectTablesTest, ImagesAreRunLengthRgb565WithTheRightRowTables) {
  ASSERT_EQ(Tables().ImageCount(), 155u);
  EXPECT_EQ(Tables().Image(0), nullptr);
  EXPECT_EQ(Tables().Image(156), nullptr);
  for (uint16_t id = 1; id <= 155; ++id) {
    SCOPED_TRACE("image " + std::to_string(id));
    const ImageRecord* image = ImageOf(id);
    ASSERT_NE(image, nullptr);
    // Only types 1, 10 and 26 occur; type 26 is the one with an alpha plane, checked below.
    EXPECT_TRUE(image->type == 1 || image->type == 10 || image->type == 26) << image->type;
    EXPECT_EQ(image->bitsPerPixel, 16);
    EXPECT_GT(image->width, 0);
    EXPECT_GT(image->height, 0);
    DecodedImage decoded;
    std::string why;
    EXPECT_TRUE(DecodeRleImage(*image, &decoded, &why)) << why;

    // Any image may set only bit 0x01, and type 26 may also set 0x10 and 0x20. Bit 0x20 is set on
    // exactly the type 26 images.
    const uint16_t allowed = image->type == 26 ? 0x31 : 0x01;
    EXPECT_EQ(image->flags & ~allowed, 0) << std::hex << image->flags;
    EXPECT_EQ((image->flags & 0x20) != 0, image->type == 26);
    // Colour rows: 16-bit offsets exactly when all of them fit.
    const uint32_t entry = (image->flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;
    // The row table must fit in dataSize before LargestNarrowOffset reads height*entry bytes.
    ASSERT_GE(image->dataSize, uint64_t{image->height} * entry);
    // 16-bit entries must be used exactly when every offset fits in 0xFFFF. A wide table whose
    // offsets are small fails as well as a narrow one that overflows.
    EXPECT_EQ(LargestNarrowOffset(image->data, image->height, entry) <= 0xFFFF, entry == 2);
    if (image->type == 26) {
      ASSERT_NE(image->alpha, nullptr);
      // The alpha flag has the opposite sense: when set, entries are 4 bytes.
      const uint32_t alphaEntry = (image->flags & IMAGE_FLAG_ALPHA_ROW_TABLE_32) != 0 ? 4 : 2;
      ASSERT_GE(image->alphaSize, uint64_t{image->height} * alphaEntry);
      EXPECT_EQ(LargestNarrowOffset(image->alpha, image->height, alphaEntry) <= 0xFFFF,
                alphaEntry == 2);
    } else {
      EXPECT_EQ(image->alpha, nullptr);
      EXPECT_EQ(image->alphaSize, 0u);
    }
    EXPECT_EQ(image->palette, nullptr);
  }
  // Screen 0's background.
  const ImageRecord* background = ImageOf(129);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->width, 800);
  EXPECT_EQ(background->height, 480);
}

// Every image id some record or table names.
std::vector<std::pair<std::string, uint16_t>> NamedImageIds() {
  std::vector<std::pair<std::string, uint16_t>> ids;
  for (uint16_t s = 0; s < 3; ++s) {
    // Image 0 means no background image, so it is not collected.
    const uint16_t id = ProjectScreenRecord(s)->background.imageId;
    if (id != 0) ids.emplace_back("screen " + std::to_string(s), id);
  }
  for (const Placed& p : AllChildren()) {
    const std::string who =
        "screen " + std::to_string(p.screen) + " child " + std::to_string(p.record->id);
    // Every lamp state names an image, so all are collected; a button look is collected only when
    // its id is non-zero.
    if (p.record->type == TYPE_LAMP_PART) {
      const auto& lamp = static_cast<const LampPartRecord&>(*p.record);
      for (uint8_t k = 0; k < lamp.stateCount; ++k)
        ids.emplace_back(who, lamp.stateTable[k].imageId);
    } else if (p.record->type == TYPE_BUTTON_PART) {
      const auto& button = static_cast<const ButtonPartRecord&>(*p.record);
      for (const BackgroundBlock* look :
           {&button.normalLook, &button.onLook, &button.focusLook, &button.disabledLook}) {
        if (look->imageId != 0) ids.emplace_back(who, look->imageId);
      }
    }
  }
  // Number bitmap tables count from 1, and a pair with character 0 is unused.
  for (int16_t t = 1; t <= Tables().NumBmpCount(); ++t) {
    const NumBmpPair* pairs = Tables().NumBmp(static_cast<uint16_t>(t));
    for (int i = 0; pairs != nullptr && i < NUM_BMP_PAIRS; ++i) {
      if (pairs[i].character != 0)
        ids.emplace_back("number bitmap " + std::to_string(t), pairs[i].imageId);
    }
  }
  return ids;
}

TEST(ProjectTablesTest, EveryImageARecordNamesExists) {
  const auto ids = NamedImageIds();
  // More than 100 names shows the walk actually reached the records.
  EXPECT_GT(ids.size(), 100u);
  for (const auto& [who, id] : ids) {
    EXPECT_NE(ImageOf(id), nullptr) << who << " names image " << id;
  }
}

// ---- lamps ---------------------------------------------------------------------------------

TEST(ProjectTablesTest, LampsShowOneImagePerStateAndNothingElse) {
  int lamps = 0;
  for (const Placed& p : AllChildren()) {
    if (p.record->type != TYPE_LAMP_PART) continue;
    ++lamps;
    const auto& lamp = static_cast<const LampPartRecord&>(*p.record);
    SCOPED_TRACE("lamp " + std::to_string(lamp.id));
    // Lamps draw from images alone: each state has no fill and a non-zero image, and the lamp has
    // no caption, blink or scroll.
    EXPECT_EQ(lamp.shapeKind, LAMP_SHAPE_IMAGE);
    EXPECT_GE(lamp.stateCount, 1);
    EXPECT_LE(lamp.stateCount, 11);
    ASSERT_NE(lamp.stateTable, nullptr);
    std::set<uint16_t> images;
    for (uint8_t k = 0; k < lamp.stateCount; ++k) {
      EXPECT_EQ(lamp.stateTable[k].fillPattern, -1) << "state " << int{k};
      EXPECT_NE(lamp.stateTable[k].imageId, 0) << "state " << int{k};
      images.insert(lamp.stateTable[k].imageId);
      if (lamp.paletteIds != nullptr) {
        EXPECT_EQ(lamp.paletteIds[k], 0) << "state " << int{k};
      }
    }
    // Two states sharing an image would look the same.
    EXPECT_EQ(images.size(), lamp.stateCount) << "one image per state";
    EXPECT_EQ(lamp.captionId, 0);
    EXPECT_EQ(lamp.blink.on, 0);
    EXPECT_EQ(lamp.scroll.mode, 0);
  }
  // 36 lamps: 30 on screen 0, 4 on screen 1 and 2 on screen 2, as in kChildRows.
  EXPECT_EQ(lamps, 22 + 8 + 4 + 2);
}

TEST(ProjectTablesTest, LampsHoldTheStatesTheScreensSet) {
  struct Need {
    uint16_t screen, id, states;
  };
  // These are the minimum state counts for the lamps whose state the screens change; a lamp may
  // hold more.
  const Need needs[] = {{0, 2, 6},  {0, 3, 6},  {0, 4, 6}, {0, 5, 6},  {0, 6, 6},
                        {0, 7, 6},  {0, 8, 6},  {0, 9, 6}, {0, 16, 7}, {0, 17, 3},
                        {0, 23, 2}, {0, 28, 4}, {1, 50, 4}};
  for (const Need& n : needs) {
    // Lamps are found by screen and id together, because ids repeat across screens.
    const auto all = AllChildren();
    const auto it = std::find_if(all.begin(), all.end(), [&n](const Placed& p) {
      return p.screen == n.screen && p.record->id == n.id;
    });
    ASSERT_NE(it, all.end()) << "lamp " << n.id;
    ASSERT_EQ(it->record->type, TYPE_LAMP_PART);
    EXPECT_GE(static_cast<const LampPartRecord*>(it->record)->stateCount, n.states)
        << "lamp " << n.id;
  }
}

TEST(ProjectTablesTest, ButtonsHaveReadableCaptionsAndLooks) {
  for (const Placed& p : AllChildren()) {
    if (p.record->type != TYPE_BUTTON_PART) continue;
    const auto& button = static_cast<const ButtonPartRecord&>(*p.record);
    SCOPED_TRACE("button " + std::to_string(button.id));
    // Captions are looked up in locale 0, the only locale.
    const char16_t* caption = Tables().String(0, button.captionId);
    ASSERT_NE(caption, nullptr);
    EXPECT_NE(caption[0], u'\0');
    EXPECT_NE(Tables().Font(0, button.fontId), nullptr);
    EXPECT_EQ(button.kind, BUTTON_KIND_MOMENTARY);
    // The normal look must have a fill or an image, and the caption colour must differ from that
    // look's background.
    EXPECT_NE(button.normalLook.fillPattern == -1 && button.normalLook.imageId == 0, true);
    EXPECT_NE(button.captionLayout.textColor, button.normalLook.background);
  }
}

TEST(ProjectTablesTest, FiguresKeepTheirPointsInsideTheirBoxes) {
  for (const Placed& p : AllChildren()) {
    const ObjectRecordHeader& r = *p.record;
    SCOPED_TRACE("figure " + std::to_string(r.id));
    if (r.type == TYPE_LINE_FIGURE) {
      const auto& line = static_cast<const LineFigurePointsRecord&>(r);
      EXPECT_EQ(std::min(line.start.x, line.end.x), r.x);
      EXPECT_EQ(std::min(line.start.y, line.end.y), r.y);
      EXPECT_EQ(std::abs(line.end.x - line.start.x) + 1, r.width);
      EXPECT_EQ(std::abs(line.end.y - line.start.y) + 1, r.height);
    } else if (r.type == TYPE_POLYLINE_FIGURE || r.type == TYPE_POLYGON_FIGURE) {
      const PointList& list = r.type == TYPE_POLYLINE_FIGURE
                                  ? static_cast<const PolylineFigureRecord&>(r).points
                                  : static_cast<const PolygonFigureRecord&>(r).points;
      ASSERT_GE(list.count, r.type == TYPE_POLYGON_FIGURE ? 3 : 2);
      ASSERT_NE(list.points, nullptr);
      // Points are relative to the box and must lie in 0..width-1 and 0..height-1.
      for (int16_t i = 0; i < list.count; ++i) {
        EXPECT_TRUE(list.points[i].x >= 0 && list.points[i].x < r.width && list.points[i].y >= 0 &&
                    list.points[i].y < r.height)
            << "point " << i;
      }
    }
  }
}

// ---- the demonstration's tables -------------------------------------------------------------

TEST(ProjectTablesTest, StepsKeepTheirRanges) {
  // barValue is even and in 8..36, state is at most 3, and the two visibility flags are 0 or 1.
  for (size_t i = 0; i < PROJECT_STEP_COUNT; ++i) {
    const ProjectStep& s = kProjectSteps[i];
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(s.barValue % 2, 0);
    EXPECT_GE(s.barValue, 8);
    EXPECT_LE(s.barValue, 36);
    EXPECT_LE(s.displayValue, 63);
    EXPECT_LE(s.state, 3);
    EXPECT_LE(s.visibleD, 1);
    EXPECT_LE(s.visibleE, 1);
  }
}

struct StepExample {
  size_t index;
  ProjectStep step;
};

TEST(ProjectTablesTest, StepsFollowTheCycle) {
  auto equal = [](const ProjectStep& a, const ProjectStep& b) {
    return a.barValue == b.barValue && a.displayValue == b.displayValue && a.state == b.state &&
           a.visibleD == b.visibleD && a.visibleE == b.visibleE;
  };
  // These entries are spot samples; the rest of the cycle is checked by the rules below.
  const StepExample examples[] = {{50, {10, 1, 3, 0, 0}},
                                  {60, {16, 7, 3, 0, 0}},
                                  {85, {24, 32, 3, 0, 0}},
                                  {545, {8, 10, 3, 1, 0}},
                                  {555, {8, 0, 3, 1, 0}}};
  for (const StepExample& e : examples) {
    EXPECT_TRUE(equal(kProjectSteps[e.index], e.step)) << "entry " << e.index;
  }
  // Entries 0..13 and 591..598 are idle: bar at 8 and nothing displayed, with visibleE set only in
  // the first block.
  for (size_t i = 0; i <= 13; ++i) EXPECT_TRUE(equal(kProjectSteps[i], {8, 0, 0, 0, 1})) << i;
  for (size_t i = 591; i <= 598; ++i) EXPECT_TRUE(equal(kProjectSteps[i], {8, 0, 0, 0, 0})) << i;
  for (size_t i = 0; i < PROJECT_STEP_COUNT; ++i) {
    const ProjectStep& s = kProjectSteps[i];
    // state climbs through 1 and 2 in blocks of 8 after entry 13, holds at 3 up to entry 574, then
    // steps back down the same way. For example, entry 20 gives 1, entry 580 gives 2 and entry 595
    // gives 0.
    const uint16_t c = i < 14    ? 0
                       : i < 22  ? 1
                       : i < 30  ? 2
                       : i < 575 ? 3
                       : i < 583 ? 2
                       : i < 591 ? 1
                                 : 0;
    EXPECT_EQ(s.state, c) << "entry " << i;
    // visibleE is on only for the first 38 entries, and visibleD is off from entry 557 on.
    EXPECT_EQ(s.visibleE, i < 38 ? 1 : 0) << "entry " << i;
    if (i >= 557) {
      EXPECT_EQ(s.visibleD, 0) << "entry " << i;
    }
  }
  // b rises a step every entry or two up to 63, a following it, then falls back.
  size_t peak = 0;
  while (peak < PROJECT_STEP_COUNT && kProjectSteps[peak].displayValue != 63) ++peak;
  ASSERT_LT(peak, PROJECT_STEP_COUNT);
  // The entry at peak has a non-zero display, so this unbounded search for rise, the first
  // non-zero display, stops at or before peak.
  size_t rise = 0;
  while (kProjectSteps[rise].displayValue == 0) ++rise;
  for (size_t i = 1; i < PROJECT_STEP_COUNT; ++i) {
    const ProjectStep& s = kProjectSteps[i];
    const ProjectStep& prev = kProjectSteps[i - 1];
    const int db = s.displayValue - prev.displayValue;
    SCOPED_TRACE("entry " + std::to_string(i));
    // Before the rise the bar stays at 8. Up to the peak the display climbs by 0 or 1 and may hold
    // for two entries in a row but not three, while the bar never falls. After the peak the
    // display and the bar only fall or hold.
    if (i < rise) {
      EXPECT_EQ(s.barValue, 8);
    } else if (i <= peak) {
      EXPECT_TRUE(db == 0 || db == 1);
      if (db == 0 && i > rise) {
        EXPECT_NE(kProjectSteps[i - 2].displayValue, s.displayValue);
      }
      EXPECT_GE(s.barValue, prev.barValue);
    } else {
      EXPECT_TRUE(db == 0 || db == -1);
      EXPECT_LE(s.barValue, prev.barValue);
    }
  }
  // The bar must end higher at the peak than at the rise.
  EXPECT_GT(kProjectSteps[peak].barValue, kProjectSteps[rise].barValue);
}

TEST(ProjectTablesTest, PositionTablesAreTheLaidDownOnes) {
  // Polygon 51 starts at its box's x of 275 and falls by 7 or 8 per entry to 69. Polygon 52
  // mirrors it as 780 - x, so it starts at 505, its own box's x. Both share the y table, which
  // starts at their box y of 32 and grows by 10 or 11.
  const int16_t x51[] = {275, 268, 261, 254, 247, 240, 233, 225, 218, 211, 204, 197, 190, 183, 176,
                         168, 161, 154, 147, 140, 133, 126, 119, 111, 104, 97,  90,  83,  76,  69};
  const int16_t y[] = {32,  42,  52,  62,  72,  82,  92,  103, 113, 123, 133, 143, 153, 163, 173,
                       184, 194, 204, 214, 224, 234, 244, 254, 265, 275, 285, 295, 305, 315, 326};
  for (size_t i = 0; i < PROJECT_POSITION_COUNT; ++i) {
    EXPECT_EQ(kProjectPolygon51X[i], x51[i]) << i;
    EXPECT_EQ(kProjectPolygon52X[i], 780 - x51[i]) << i;
    EXPECT_EQ(kProjectPolygonY[i], y[i]) << i;
  }
}

// ---- resources ------------------------------------------------------------------------------

TEST(ProjectTablesTest, NumberBitmapsMapDigitsBlankAndPoint) {
  // Four tables, each mapping every digit, the space and the point to an existing image. A missing
  // character leaves image 0, which has no record, so the check fails.
  ASSERT_EQ(Tables().NumBmpCount(), 4);
  for (uint16_t t = 1; t <= 4; ++t) {
    const NumBmpPair* pairs = Tables().NumBmp(t);
    ASSERT_NE(pairs, nullptr);
    for (char16_t ch : std::u16string(u"0123456789 .")) {
      uint16_t image = 0;
      // The first pair holding the character wins.
      for (int i = 0; i < NUM_BMP_PAIRS && image == 0; ++i) {
        if (pairs[i].character == ch) image = pairs[i].imageId;
      }
      EXPECT_NE(ImageOf(image), nullptr) << "table " << t << " character '" << char(ch) << "'";
    }
  }
  for (const Placed& p : AllChildren()) {
    if (p.record->type != TYPE_IMAGE_TEXT_PART) continue;
    const auto& text = static_cast<const ImageTextPartRecord&>(*p.record);
    // Each display names one of the four tables. Display 10 needs room for three characters and
    // the others for five, the length of "888.8".
    EXPECT_GE(text.tableId, 1) << "display " << text.id;
    EXPECT_LE(text.tableId, 4) << "display " << text.id;
    EXPECT_GE(text.capacity, text.id == 10 ? 3 : 5) << "display " << text.id;
  }
}

TEST(ProjectTablesTest, DisplaysFitTheirTexts) {
  // The widest texts the screens write: three digits, and "123.9".
  struct Display {
    uint16_t screen, id;
    std::u16string text;
  };
  const Display displays[] = {{0, 10, u"888"}, {0, 32, u"888.8"}, {1, 39, u"888.8"}};
  for (const Display& d : displays) {
    const auto all = AllChildren();
    const auto it = std::find_if(all.begin(), all.end(), [&d](const Placed& p) {
      return p.screen == d.screen && p.record->id == d.id;
    });
    ASSERT_NE(it, all.end());
    const auto& text = static_cast<const ImageTextPartRecord&>(*it->record);
    for (uint16_t table = 1; table <= 4; ++table) {
      // Display 10 is measured against table 3 as well as its own table.
      if (table != text.tableId && !(d.id == 10 && table == 3)) continue;
      int width = 0;
      // Width is the sum of the glyph image widths with no spacing, and each glyph must be no
      // taller than the display.
      for (char16_t ch : d.text) {
        uint16_t image = 0;
        const NumBmpPair* pairs = Tables().NumBmp(table);
        for (int i = 0; i < NUM_BMP_PAIRS && image == 0; ++i) {
          if (pairs[i].character == ch) image = pairs[i].imageId;
        }
        ASSERT_NE(ImageOf(image), nullptr);
        width += ImageOf(image)->width;
        EXPECT_LE(ImageOf(image)->height, text.height) << "display " << d.id;
      }
      EXPECT_LE(width, text.width) << "display " << d.id << " table " << table;
    }
  }
}

TEST(ProjectTablesTest, EveryFontNamesAFaceTheFontServiceOpens) {
  ASSERT_EQ(Tables().LocaleCount(), 1);
  ASSERT_GE(Tables().FontCount(), 2u);  // the start record's system font is 1
  ASSERT_EQ(PortFontInit(), 1u);
  // Each font's face name must open through the port font service between PortFontInit and
  // PortFontTerm; each handle is closed again.
  for (uint16_t id = 0; id < Tables().FontCount(); ++id) {
    const FontRecord* font = Tables().Font(0, id);
    ASSERT_NE(font, nullptr);
    EXPECT_GT(font->size, 0);
    FontHandle* handle = PortFontOpen(font->faceName);
    EXPECT_NE(handle, nullptr) << "font " << id;
    if (handle != nullptr) PortFontClose(handle);
  }
  PortFontTerm();
}

TEST(ProjectTablesTest, LayerPaletteBorderAndChangePaletteTables) {
  EXPECT_EQ(Tables().LayerCount(), 17);
  const LayerConfig* layer = Tables().Layer(1, 1);
  ASSERT_NE(layer, nullptr);
  // The layer at (1, 1) draws to surface 0, with the apply flag set and the palette flag clear.
  EXPECT_EQ(LayerConfigSurfaceId(*layer), 0);
  EXPECT_NE(LayerConfigFlags(*layer) & LAYER_FLAG_APPLY, 0u);
  EXPECT_EQ(LayerConfigFlags(*layer) & LAYER_FLAG_PALETTE, 0u);
  // Words 4 to 6 equal the RGB565 channel masks. Word 7 packs 800 in its low half and 480 in its
  // high half, and the low half of word 8 holds 256.
  EXPECT_EQ(layer->word[4], 0xF800u);
  EXPECT_EQ(layer->word[5], 0x07E0u);
  EXPECT_EQ(layer->word[6], 0x001Fu);
  EXPECT_EQ(layer->word[7], 800u | (480u << 16));
  EXPECT_EQ(layer->word[8] & 0xFFFF, 256u);
  // Indices 0 to 16 all exist under 1, and nothing exists at (2, 1).
  for (uint16_t i = 0; i < 17; ++i) EXPECT_NE(Tables().Layer(1, i), nullptr) << i;
  EXPECT_EQ(Tables().Layer(2, 1), nullptr);

  // One palette of 256 colours, matching the palette id 1 and size 256 that the start record
  // names.
  ASSERT_EQ(Tables().PaletteCount(), 1u);
  ASSERT_NE(Tables().Palette(1), nullptr);
  EXPECT_EQ(Tables().Palette(1)->count, 256);
  ASSERT_NE(Tables().Palette(1)->colours, nullptr);

  // The table interface and the raw data must agree that there are no change palettes.
  EXPECT_EQ(Tables().ChangePaletteCount(), 0u);
  EXPECT_EQ(Data().changePaletteCount, 0u);

  // Border part 0 draws none (the lamps'); the buttons' part exists.
  ASSERT_GE(Tables().BorderPartCount(1), 2u);
  EXPECT_EQ(Tables().Border(1, 1, 0)->enabled, 0u);
  for (const Placed& p : AllChildren()) {
    if (p.record->type == TYPE_BUTTON_PART) {
      // Every button's border style must index an existing border part, and every lamp must use
      // part 0, the one that draws nothing.
      const uint16_t part = static_cast<const ButtonPartRecord*>(p.record)->borderStyle;
      EXPECT_LT(part, Tables().BorderPartCount(1)) << "button " << p.record->id;
    }
    if (p.record->type == TYPE_LAMP_PART) {
      EXPECT_EQ(static_cast<const LampPartRecord*>(p.record)->borderStyleId, 0) << p.record->id;
    }
  }
}

}  // namespace
