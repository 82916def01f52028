/*
 * Tests the accessors that fetch project resources out of the installed CompiledProjectTables:
 * images, palettes, layer records, borders, fonts, strings, number-bitmap tables and
 * change-palette entries. The fixture installs g_tables, built at compile time from the constant
 * arrays below, and resets the locale layer after each test. Tests that need other data build
 * their own tables and install them through TablesGuard. Images, palettes, layer and border
 * groups, number-bitmap tables and change palettes count from 1, while fonts and strings count
 * from 0. Ids outside the tables answer null, and switching locale swaps only the font and string
 * arrays.
 */
#include "engine/graphics/gfx_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/port/port_locale.h"
#include "tests/support/support.h"

namespace {

// A small project: two locales, three images, two palettes, two display groups of
// layer records (five used per group), two border groups, two number-bitmap tables
// and two change-palette entries.

ImageRecord* const kImages[4] = {};  // slot 0 unused; only the slots' addresses matter

const uint32_t kColoursA[2] = {0x000000, 0xFFFFFF};
const uint32_t kColoursB[3] = {0xFF0000, 0x00FF00, 0x0000FF};
// Slot 0 stays empty because palette ids count from 1. The first field is the colour count that
// PaletteDataGet(2)->count reads.
const PaletteRecord kPalettes[3] = {{}, {2, kColoursA}, {3, kColoursB}};

// The tag in word[0] lets a test tell which record came back: 100 to 104 in group 1, 200 to 204 in
// group 2.
constexpr LayerConfig MakeLayer(uint32_t tag) {
  LayerConfig c;
  c.word[0] = tag;
  return c;
}
// Only five slots of each group are filled, and layerCount 5 keeps index 5 and above out of reach.
const LayerConfig kLayers[2][LAYER_RECORDS_PER_GROUP] = {
    {MakeLayer(100), MakeLayer(101), MakeLayer(102), MakeLayer(103), MakeLayer(104)},
    {MakeLayer(200), MakeLayer(201), MakeLayer(202), MakeLayer(203), MakeLayer(204)},
};

constexpr BorderStyle MakeBorder(int32_t width) {
  BorderStyle b;
  b.enabled = 1;
  b.width = width;
  return b;
}
// Group 1: two sets of three parts; group 2: one set of one part.
const BorderStyle kBorders1[6] = {MakeBorder(10), MakeBorder(11), MakeBorder(12),
                                  MakeBorder(20), MakeBorder(21), MakeBorder(22)};
const BorderStyle kBorders2[1] = {MakeBorder(99)};
// Each group is a set count, a part count and a flat array of sets times parts, so set s, part p
// sits at (s - 1) * parts + p. Group 1, set 2, part 0 is therefore kBorders1[3].
const CompiledBorderGroup kBorderGroups[2] = {{2, 3, kBorders1}, {1, 1, kBorders2}};

constexpr FontRecord MakeFont(uint8_t size) {
  FontRecord f;
  f.size = size;
  return f;
}
const FontRecord kFontsL0[2] = {MakeFont(10), MakeFont(12)};
const FontRecord kFontsL1[2] = {MakeFont(20), MakeFont(22)};
const FontRecord* const kFonts[2] = {kFontsL0, kFontsL1};

// The null entry lets StringDataGet(2) answer null in locale 0, while locale 1 fills the same
// slot.
const char16_t* const kStringsL0[3] = {u"zero", u"one", nullptr};
const char16_t* const kStringsL1[3] = {u"null", u"eins", u"zwei"};
const CompiledStringTable kStrings[2] = {kStringsL0, kStringsL1};

constexpr NumBmpPair Pair(uint16_t c, uint16_t image) { return NumBmpPair{c, image}; }
// Table 1 has two pairs for '1', so the lookup's search order decides which image is returned.
const NumBmpPair kNumBmps[3][NUM_BMP_PAIRS] = {
    {},  // table 0 unused
    {Pair(u'0', 10), Pair(u'1', 11), Pair(u'1', 99), Pair(u'-', 12)},
    // Table 2 has its only pair in the last place.
};

const uint8_t kLut1[2] = {5, 6};
// Slot 0 stays empty because change-palette ids count from 1. ChangePaletteDataGet(2)->value reads
// 325 from the first field.
const ChangePaletteRecord kChangePalettes[3] = {{}, {300, 2, kLut1}, {325, 0, nullptr}};

// The counts here bound every lookup; for example, numBmpCount 2 makes table 3 unreachable. Being
// constexpr lets g_tables be filled before any code runs.
constexpr CompiledTableData kData = {
    .localeCount = 2,
    .fontCount = 2,
    .fonts = kFonts,
    .stringCount = 3,
    .strings = kStrings,
    .imageCount = 3,
    .images = kImages,
    .paletteCount = 2,
    .palettes = kPalettes,
    .layerGroupCount = 2,
    .layerCount = 5,
    .layers = kLayers,
    .borderGroupCount = 2,
    .borderGroups = kBorderGroups,
    .numBmpCount = 2,
    .numBmps = kNumBmps,
    .changePaletteCount = 2,
    .changePalettes = kChangePalettes,
};

// Filled before any code runs, as a generated table file would be.
constinit CompiledProjectTables g_tables{kData};

// Installs tables for one test and goes back to the empty project afterwards.
struct TablesGuard {
  // Resetting on destruction keeps a test's local tables from staying installed once they go out
  // of scope.
  explicit TablesGuard(ProjectTables* tables) { PortSetProjectTables(tables); }
  ~TablesGuard() { PortLocaleResetForTesting(); }
  TablesGuard(const TablesGuard&) = delete;
  TablesGuard& operator=(const TablesGuard&) = delete;
};

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortSetProjectTables(&g_tables);
    // The change-palette counter is separate from the data's count. One test lowers it to 0, so
    // each test starts again from 2.
    g_tables.SetChangePaletteCount(2);
  }
  void TearDown() override {
    // 0 is the value the host leaves, so later tests see the counter as the host would.
    g_tables.SetChangePaletteCount(0);
    PortLocaleResetForTesting();
  }
  testsupport::LogCapture log_;
};

TEST_F(ResourcesTest, ImagesPalettesAndChangePalettesCountFromOne) {
  EXPECT_EQ(ImageDataGet(0), nullptr);
  // The accessor returns the address of the slot, not the pointer stored in it; every stored
  // pointer here is null.
  EXPECT_EQ(ImageDataGet(1), &kImages[1]) << "the table's second slot";
  EXPECT_EQ(ImageDataGet(3), &kImages[3]);
  EXPECT_EQ(ImageDataGet(4), nullptr);
  EXPECT_EQ(ImageDataGet(0xFFFF), nullptr);

  EXPECT_EQ(PaletteDataGet(0), nullptr);
  EXPECT_EQ(PaletteDataGet(1), &kPalettes[1]);
  EXPECT_EQ(PaletteDataGet(2)->count, 3);
  EXPECT_EQ(PaletteDataGet(3), nullptr);

  EXPECT_EQ(ChangePaletteDataGet(0), nullptr);
  EXPECT_EQ(ChangePaletteDataGet(1), &kChangePalettes[1]);
  EXPECT_EQ(ChangePaletteDataGet(2)->value, 325u);
  EXPECT_EQ(ChangePaletteDataGet(3), nullptr);
  // The counter decides, not what the table holds: the host leaves it at 0.
  g_tables.SetChangePaletteCount(0);
  EXPECT_EQ(ChangePaletteDataGet(1), nullptr);
  EXPECT_EQ(ChangePaletteDataCount(), 0u);
}

TEST_F(ResourcesTest, LayerRecordsByGroupAndIndex) {
  struct Case {
    int16_t group;
    uint16_t index;
    uint32_t tag;  // 0: null
  };
  const Case cases[] = {
      {1, 0, 100}, {1, 4, 104}, {2, 0, 200}, {2, 3, 203},
      {0, 0, 0},   // groups count from 1
      {-1, 0, 0},  {3, 0, 0},   // no third group in the table
      {1, 5, 0},   // not below the layer count
      {1, 17, 0},  {2, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    const LayerConfig* layer = LayerDataGet(c.group, c.index);
    if (c.tag == 0) {
      EXPECT_EQ(layer, nullptr) << c.group << "/" << c.index;
    } else {
      ASSERT_NE(layer, nullptr) << c.group << "/" << c.index;
      EXPECT_EQ(layer->word[0], c.tag);
    }
  }
}

// The 17 initialisers fill records 0 to 16. Because layerCount 40 is larger, only the group's size
// refuses index 17.
TEST(ResourcesLayerTest, IndexSixteenIsTheLastRecordOfAGroup) {
  static const LayerConfig layers[1][LAYER_RECORDS_PER_GROUP] = {
      {MakeLayer(1), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, MakeLayer(17)}};
  CompiledTableData data;
  data.layerGroupCount = 1;
  data.layerCount = 40;  // more than a group holds
  data.layers = layers;
  CompiledProjectTables tables{data};
  TablesGuard guard(&tables);
  testsupport::LogCapture log;
  ASSERT_NE(LayerDataGet(1, 16), nullptr);
  EXPECT_EQ(LayerDataGet(1, 16)->word[0], 17u);
  EXPECT_EQ(LayerDataGet(1, 17), nullptr);
}

TEST_F(ResourcesTest, BordersTakeGroupAndSetZeroAsOne) {
  // Group 0 and set 0 are both read as 1, so (0, 0, 2) and (1, 1, 2) land on kBorders1[2]. (0, 2,
  // 2) is index (2 - 1) * 3 + 2 = 5, width 22.
  EXPECT_EQ(BorderDataGet(0, 0, 2), BorderDataGet(1, 1, 2));
  EXPECT_EQ(BorderDataGet(1, 1, 2), &kBorders1[2]);
  EXPECT_EQ(BorderDataGet(1, 2, 0), &kBorders1[3]);
  EXPECT_EQ(BorderDataGet(0, 2, 2)->width, 22);
  EXPECT_EQ(BorderDataGet(2, 0, 0)->width, 99);

  EXPECT_EQ(BorderDataGet(1, 1, 3), nullptr) << "part not below the group's part count";
  EXPECT_EQ(BorderDataGet(2, 1, 1), nullptr) << "group 2 has one part per set";
  EXPECT_EQ(BorderDataGet(1, 3, 0), nullptr) << "group 1 has two sets";
  EXPECT_EQ(BorderDataGet(3, 1, 0), nullptr);
  EXPECT_EQ(BorderDataGet(-2, 1, 0), nullptr);
  EXPECT_EQ(BorderDataPartCount(1), 3u);
  EXPECT_EQ(BorderDataPartCount(2), 1u);
}

TEST_F(ResourcesTest, LocaleSwitchChangesFontsAndStringsOnly) {
  // Collects pointers from every accessor that must not depend on the locale, for comparison after
  // the switch.
  auto snapshot = [] {
    return std::vector<const void*>{ImageDataGet(1),      PaletteDataGet(1),
                                    LayerDataGet(1, 2),   BorderDataGet(1, 2, 1),
                                    NumBmpDataGet(1),     ChangePaletteDataGet(1)};
  };
  const std::vector<const void*> before = snapshot();
  ASSERT_EQ(FontDataGet(1), &kFontsL0[1]);
  ASSERT_EQ(std::u16string(StringDataGet(1)), u"one");
  EXPECT_EQ(StringDataGet(2), nullptr) << "an empty entry of locale 0";

  ASSERT_EQ(PortSetLocale(1), 1);
  EXPECT_EQ(FontDataGet(0)->size, 20);
  EXPECT_EQ(FontDataGet(1), &kFontsL1[1]);
  EXPECT_EQ(std::u16string(StringDataGet(1)), u"eins");
  EXPECT_EQ(std::u16string(StringDataGet(2)), u"zwei");
  EXPECT_EQ(snapshot(), before);

  // Each locale has two fonts and three strings, so font 2 and string 3 are past the end.
  EXPECT_EQ(FontDataGet(2), nullptr);
  EXPECT_EQ(StringDataGet(3), nullptr);
}

TEST_F(ResourcesTest, NumBmpLookupSearchesAllPairsInOrder) {
  EXPECT_EQ(NumBmpDataGet(0), nullptr);
  EXPECT_EQ(NumBmpDataGet(1), kNumBmps[1]);
  EXPECT_EQ(NumBmpDataGet(3), nullptr);

  struct Case {
    uint16_t table;
    uint16_t character;
    uint16_t image;
  };
  const Case cases[] = {
      {1, u'0', 10}, {1, u'1', 11},  // the earlier of two pairs wins
      {1, u'-', 12}, {1, u'7', 0},   // not in the table
      {0, u'0', 0},  {3, u'0', 0},   // no such table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumBmpLookup(c.table, c.character), c.image) << c.table << "/" << c.character;
  }
}

TEST(ResourcesLookupTest, LastPairIsSearchedToo) {
  // The tables are static and zero-filled, and only the last pair of table 1 is set. Finding 42
  // shows the search reaches index NUM_BMP_PAIRS - 1.
  static NumBmpPair tables[2][NUM_BMP_PAIRS] = {};
  tables[1][NUM_BMP_PAIRS - 1] = NumBmpPair{u'9', 42};
  CompiledTableData data;
  data.numBmpCount = 1;
  data.numBmps = tables;
  CompiledProjectTables project{data};
  TablesGuard guard(&project);
  EXPECT_EQ(NumBmpLookup(1, u'9'), 42);
}

TEST_F(ResourcesTest, RefusedIdsAreLoggedOnceUntilTheIdChanges) {
  // Five refusals of id 9 log once. Then 10 and 9 again are each a changed id, which gives three
  // lines in all.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ImageDataGet(9), nullptr);
  }
  EXPECT_EQ(log_.CountContaining("ImageDataGet: id 9"), 1u);
  EXPECT_EQ(ImageDataGet(10), nullptr);
  EXPECT_EQ(ImageDataGet(9), nullptr);
  EXPECT_EQ(log_.CountContaining("ImageDataGet"), 3u);
  // Id 0 means no resource, so neither accessor logs for it.
  EXPECT_EQ(ImageDataGet(0), nullptr);
  EXPECT_EQ(ChangePaletteDataGet(0), nullptr);
  EXPECT_EQ(log_.CountContaining("ImageDataGet"), 3u) << "id 0 means none: not a refusal";
  EXPECT_EQ(log_.CountContaining("ChangePaletteDataGet"), 0u);
}

TEST(ResourcesEmptyTest, WithoutProjectEveryAccessorAnswersNull) {
  testsupport::LogCapture log;
  // With no tables installed, each accessor answers null and NumBmpLookup answers 0.
  PortSetProjectTables(nullptr);
  EXPECT_EQ(ImageDataGet(1), nullptr);
  EXPECT_EQ(PaletteDataGet(1), nullptr);
  EXPECT_EQ(LayerDataGet(1, 0), nullptr);
  EXPECT_EQ(BorderDataGet(1, 1, 0), nullptr);
  EXPECT_EQ(FontDataGet(0), nullptr);
  EXPECT_EQ(StringDataGet(0), nullptr);
  EXPECT_EQ(NumBmpDataGet(1), nullptr);
  EXPECT_EQ(NumBmpLookup(1, u'0'), 0);
  EXPECT_EQ(ChangePaletteDataGet(1), nullptr);
}

TEST(CompiledTablesTest, AnswerNullForWhatTheArraysDoNotHold) {
  // Asked directly, past the accessors' checks.
  EXPECT_EQ(g_tables.Image(0), nullptr);
  EXPECT_EQ(g_tables.Image(4), nullptr);
  EXPECT_EQ(g_tables.Palette(0), nullptr);
  EXPECT_EQ(g_tables.Layer(1, 17), nullptr);
  EXPECT_EQ(g_tables.Layer(3, 0), nullptr);
  // Unlike BorderDataGet, the method does not read set 0 as 1.
  EXPECT_EQ(g_tables.Border(1, 0, 0), nullptr);
  EXPECT_EQ(g_tables.Border(2, 2, 0), nullptr);
  EXPECT_EQ(g_tables.BorderPartCount(0), 0u);
  EXPECT_EQ(g_tables.BorderPartCount(3), 0u);
  EXPECT_EQ(g_tables.Font(2, 0), nullptr);
  EXPECT_EQ(g_tables.String(2, 0), nullptr);
  EXPECT_EQ(g_tables.NumBmp(3), nullptr);
  EXPECT_EQ(g_tables.ChangePalette(3), nullptr);
  EXPECT_EQ(g_tables.LocaleCount(), 2);

  // A default data block is an empty project with one locale.
  CompiledProjectTables empty{CompiledTableData{}};
  // The single locale exists, yet Font(0, 0) is still null because fontCount is 0.
  EXPECT_EQ(empty.LocaleCount(), 1);
  EXPECT_EQ(empty.Font(0, 0), nullptr);
  EXPECT_EQ(empty.Image(1), nullptr);
  EXPECT_EQ(empty.Layer(1, 0), nullptr);
  EXPECT_EQ(empty.Border(1, 1, 0), nullptr);
}

}  // namespace
