/*
 * Exercises the font layer against the installed DejaVu and IPA faces. It covers listing families
 * and the two aliases, opening faces by family, height, weight and slant, and rendering glyphs
 * into caller buffers at 1, 2, 4 or 8 bits per pixel. Rendered pairs a glyph's metrics with
 * exactly its rows. Render surrounds the output with a guard zone to catch writes past the cell.
 * Each FontsTest case starts and stops the font system around itself and captures the log, so
 * refusals can be counted by the function name they log under.
 */
#include "desktop/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using desktop::Font;
using desktop::FontGlyph;

// Largest cell Render allows, and also the size of its buffer: 288 x 264 bytes hold even an 8-bit
// glyph at full size, since then each pixel is one byte.
constexpr int32_t kMaxW = 288;
constexpr int32_t kMaxH = 264;
// DejaVu Sans: Windows ascent 1901 + descent 483 font units; 'A' advances 1401.
constexpr double kDejaVuCell = 2384.0;
// Expected advance at height h is 1401 * h / 2384: at h = 24 about 14.1 pixels, at 48 about 28.2.
constexpr double kDejaVuAdvanceA = 1401.0;

struct Rendered {
  FontGlyph glyph;
  std::vector<uint8_t> bits;  // exactly the glyph's rows

  // Pixels are packed most significant bits first. With bpp 2, pixel x = 5 starts at bit 10, so
  // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
  int Level(int32_t x, int32_t y) const {
    const size_t rowBytes = desktop::FontRowBytes(glyph.cellWidth, glyph.bpp);
    const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(glyph.bpp);
    const uint8_t byte = bits[rowBytes * static_cast<size_t>(y) + bit / 8];
    return (byte >> (8 - glyph.bpp - static_cast<int>(bit % 8))) & ((1 << glyph.bpp) - 1);
  }
  // Counts pixels with any non-zero level, so a bold glyph and its plain one compare by coverage.
  int Ink() const {
    int ink = 0;
    for (int32_t y = 0; y < glyph.cellHeight; ++y)
      for (int32_t x = 0; x < glyph.cellWidth; ++x) ink += Level(x, y) != 0 ? 1 : 0;
    return ink;
  }
  // Rows holding ink: first and last, or -1.
  std::pair<int32_t, int32_t> InkRows() const {
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t y = 0; y < glyph.cellHeight; ++y)
      for (int32_t x = 0; x < glyph.cellWidth; ++x)
        if (Level(x, y) != 0) {
          // first is set once, at the topmost inked row, while last keeps moving down to the
          // lowest.
          if (first < 0) first = y;
          last = y;
        }
    return {first, last};
  }
};

// How far the top ink row starts right of the bottom one.
int Lean(const Rendered& r) {
  const auto rows = r.InkRows();
  // Column of the first inked pixel in row y; a row without ink gives cellWidth.
  auto left = [&r](int32_t y) {
    int32_t x = 0;
    while (x < r.glyph.cellWidth && r.Level(x, y) == 0) ++x;
    return x;
  };
  // An upright 'H' gives 0, because its top and bottom rows both start at the left stem.
  return left(rows.first) - left(rows.second);
}

// Renders into a buffer with a guard zone behind the glyph, and checks the guard.
Rendered Render(Font* font, char32_t ch, int32_t bpp = 1, int32_t maxW = kMaxW,
                int32_t maxH = kMaxH) {
  // The 0xA5 fill marks untouched bytes. The render is told the buffer is 64 bytes shorter than it
  // is, so those tail bytes and every byte past the glyph's rows must keep the fill.
  std::vector<uint8_t> buffer(static_cast<size_t>(kMaxW) * kMaxH + 64, 0xA5);
  Rendered out;
  EXPECT_TRUE(desktop::FontRender(font, ch, bpp, buffer.data(), buffer.size() - 64, maxW, maxH,
                                  &out.glyph));
  // Bytes the glyph occupies: row bytes for the returned cell width times its height. Only these
  // are copied into bits.
  const size_t used =
      desktop::FontRowBytes(out.glyph.cellWidth, bpp) * static_cast<size_t>(out.glyph.cellHeight);
  EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(used), buffer.end(),
                          [](uint8_t b) { return b == 0xA5; }))
      << "written past the glyph";
  out.bits.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(used));
  return out;
}

class FontsTest : public ::testing::Test {
 protected:
  // FontsInit must succeed for every case; TearDown's FontsTerm then also closes faces a test left
  // open.
  void SetUp() override { ASSERT_TRUE(desktop::FontsInit()); }
  void TearDown() override { desktop::FontsTerm(); }

  Font* Open(const std::u16string& family, uint16_t height,
             uint16_t weight = desktop::FONT_WEIGHT_NORMAL, bool italic = false) {
    Font* font = desktop::FontOpen(family, height, weight, italic);
    EXPECT_NE(font, nullptr);
    return font;
  }
  testsupport::LogCapture log_;
};

TEST_F(FontsTest, ListHasTheInstalledFamiliesThenTheAliases) {
  const std::vector<desktop::FontListEntry> list = desktop::FontList();
  const auto& aliases = desktop::FontAliases();
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_EQ(std::u16string(aliases[0].name), u"ＭＳ ゴシック");
  EXPECT_EQ(std::u16string(aliases[1].name), u"ＭＳ 明朝");
  // At least one installed family must come before the aliases, which sit at the end of the list.
  ASSERT_GT(list.size(), aliases.size());

  const auto has = [&list](const std::u16string& family, size_t end) {
    return std::any_of(list.begin(), list.begin() + static_cast<ptrdiff_t>(end),
                       [&family](const desktop::FontListEntry& e) { return e.family == family; });
  };
  // Entries before this index are installed faces; the aliases follow in FontAliases' order.
  const size_t installed = list.size() - aliases.size();
  for (const char16_t* family : {u"DejaVu Sans", u"DejaVu Serif", u"IPAGothic", u"IPAMincho"}) {
    EXPECT_TRUE(has(family, installed)) << std::string(family, family + 4);
  }
  // Several styles of one family are several entries.
  EXPECT_GT(std::count_if(list.begin(), list.end(),
                          [](const desktop::FontListEntry& e) { return e.family == u"DejaVu Sans"; }),
            1);
  for (size_t i = 0; i < aliases.size(); ++i) {
    EXPECT_EQ(list[installed + i].family, aliases[i].name);
    EXPECT_EQ(list[installed + i].fullName, aliases[i].name);
  }
  // An alias name is not also listed among the installed families.
  EXPECT_FALSE(has(aliases[0].name, installed));
}

TEST_F(FontsTest, CellHeightIsTheRequestedHeight) {
  for (const char16_t* family : {u"DejaVu Sans", u"DejaVu Serif", u"ＭＳ ゴシック"}) {
    for (uint16_t height : {uint16_t{12}, uint16_t{16}, uint16_t{24}}) {
      SCOPED_TRACE(testing::Message() << "height " << height);
      Font* font = Open(family, height);
      ASSERT_NE(font, nullptr);
      const desktop::FontInfo info = desktop::FontGetInfo(font);
      EXPECT_EQ(info.cellHeight, height);
      // Ascent plus descent fills the cell exactly, with at least one row below the baseline.
      EXPECT_EQ(info.ascent + info.descent, height);
      EXPECT_GT(info.descent, 0);

      const Rendered a = Render(font, U'A');
      EXPECT_EQ(a.glyph.cellHeight, height);
      // A 1-bit 'A' cell is exactly its advance wide.
      EXPECT_EQ(a.glyph.cellWidth, a.glyph.advance);
      EXPECT_EQ(a.glyph.bpp, 1);
      EXPECT_TRUE(a.glyph.ink);
      EXPECT_GT(a.Ink(), height);
      // 'A' stands on the baseline (the Japanese face's Latin letters a little above
      // it) and stays below the cell's top.
      const auto rows = a.InkRows();
      EXPECT_GT(rows.first, 0);
      // Families starting with 'D' are the DejaVu faces, whose 'A' ends on row ascent - 1. The
      // Japanese face's 'A' may end one row higher, at ascent - 2.
      if (family[0] == u'D') {
        EXPECT_EQ(rows.second, info.ascent - 1);
      } else {
        EXPECT_LT(rows.second, info.ascent);
        EXPECT_GE(rows.second, info.ascent - 2);
      }
      // 'g' reaches below it.
      EXPECT_GE(Render(font, U'g').InkRows().second, info.ascent);
      desktop::FontClose(font);
    }
  }
}

TEST_F(FontsTest, AdvanceIsTheFacesAdvanceAtTheChosenSize) {
  for (uint16_t height : {uint16_t{12}, uint16_t{16}, uint16_t{24}, uint16_t{48}}) {
    Font* font = Open(u"DejaVu Sans", height);
    ASSERT_NE(font, nullptr);
    const double expected = kDejaVuAdvanceA * height / kDejaVuCell;
    const Rendered a = Render(font, U'A');
    EXPECT_LE(std::abs(a.glyph.advance - expected), 1.0) << height << ": " << a.glyph.advance;
    FontGlyph measured;
    // FontMeasure must agree with FontRender on advance and cell size, and reports bpp 0.
    ASSERT_TRUE(desktop::FontMeasure(font, U'A', kMaxW, kMaxH, &measured));
    EXPECT_EQ(measured.advance, a.glyph.advance);
    EXPECT_EQ(measured.cellWidth, a.glyph.cellWidth);
    EXPECT_EQ(measured.cellHeight, a.glyph.cellHeight);
    EXPECT_EQ(measured.bpp, 0);
    // A space advances without ink.
    const Rendered space = Render(font, U' ');
    EXPECT_GT(space.glyph.advance, 0);
    EXPECT_FALSE(space.glyph.ink);
    EXPECT_EQ(space.Ink(), 0);
    desktop::FontClose(font);
  }
}

TEST_F(FontsTest, AliasesRenderTheirTargetFaces) {
  struct Case {
    const char16_t* alias;
    const char16_t* family;
    char32_t ch;
  };
  // U+FF71 is a half-width katakana and U+6F22 a kanji. Each alias must resolve to its target's
  // file and render identical bits.
  const Case cases[] = {{u"ＭＳ ゴシック", u"IPAGothic", U'\uFF71'},
                        {u"ＭＳ ゴシック", u"IPAGothic", U'\u6F22'},
                        {u"ＭＳ 明朝", u"IPAMincho", U'\u6F22'}};
  for (const Case& c : cases) {
    Font* alias = Open(c.alias, 16);
    Font* target = Open(c.family, 16);
    ASSERT_TRUE(alias != nullptr && target != nullptr);
    EXPECT_EQ(desktop::FontGetInfo(alias).file, desktop::FontGetInfo(target).file);
    const Rendered viaAlias = Render(alias, c.ch);
    EXPECT_TRUE(viaAlias.glyph.ink);
    EXPECT_EQ(viaAlias.bits, Render(target, c.ch).bits);
    desktop::FontClose(alias);
    desktop::FontClose(target);
  }
  // Gothic and Mincho are different faces.
  Font* gothic = Open(u"ＭＳ ゴシック", 24);
  Font* mincho = Open(u"ＭＳ 明朝", 24);
  EXPECT_NE(Render(gothic, U'\u6F22').bits, Render(mincho, U'\u6F22').bits);
  // A half-width katakana is half as wide as a kanji in the Gothic face.
  EXPECT_EQ(Render(gothic, U'\uFF71').glyph.advance * 2, Render(gothic, U'\u6F22').glyph.advance);
}

TEST_F(FontsTest, UnknownFamiliesDoNotOpen) {
  // Names close to an alias but not equal to one must fail like an unknown family, each logging
  // once under FontOpen.
  for (const char16_t* family : {u"No Such Family", u"@ＭＳ ゴシック", u"ＭＳ Ｐゴシック"}) {
    log_.Clear();
    EXPECT_EQ(desktop::FontOpen(family, 16, desktop::FONT_WEIGHT_NORMAL, false), nullptr);
    EXPECT_EQ(log_.CountContaining("FontOpen"), 1u);
  }
  log_.Clear();
  // Height 0 and an empty family are refused as well, logging once each.
  EXPECT_EQ(desktop::FontOpen(u"DejaVu Sans", 0, desktop::FONT_WEIGHT_NORMAL, false), nullptr);
  EXPECT_EQ(desktop::FontOpen(u"", 16, desktop::FONT_WEIGHT_NORMAL, false), nullptr);
  EXPECT_EQ(log_.CountContaining("FontOpen"), 2u);
}

TEST_F(FontsTest, BoldAndItalicAreSynthesisedOnlyWhereTheFaceLacksThem) {
  struct Case {
    const char16_t* family;
    uint16_t weight;
    bool italic;
    bool syntheticBold;
    bool syntheticItalic;
    const char* fileEnd;  // the face fontconfig chose, when known
  };
  // DejaVu has real bold and oblique files, so nothing is flagged synthetic. The Gothic alias has
  // neither, so bold, italic or both come back flagged synthetic.
  const Case cases[] = {
      {u"DejaVu Sans", desktop::FONT_WEIGHT_BOLD, false, false, false, "DejaVuSans-Bold.ttf"},
      {u"DejaVu Sans", desktop::FONT_WEIGHT_NORMAL, true, false, false, "DejaVuSans-Oblique.ttf"},
      {u"ＭＳ ゴシック", desktop::FONT_WEIGHT_BOLD, false, true, false, nullptr},
      {u"ＭＳ ゴシック", desktop::FONT_WEIGHT_NORMAL, true, false, true, nullptr},
      {u"ＭＳ ゴシック", desktop::FONT_WEIGHT_BOLD, true, true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "weight " << c.weight << " italic " << c.italic);
    Font* plain = Open(c.family, 24);
    Font* styled = Open(c.family, 24, c.weight, c.italic);
    ASSERT_TRUE(plain != nullptr && styled != nullptr);
    const desktop::FontInfo info = desktop::FontGetInfo(styled);
    EXPECT_EQ(info.syntheticBold, c.syntheticBold);
    EXPECT_EQ(info.syntheticItalic, c.syntheticItalic);
    EXPECT_EQ(info.cellHeight, 24);
    if (c.fileEnd != nullptr) {
      EXPECT_TRUE(info.file.ends_with(c.fileEnd)) << info.file;
    }
    // DejaVu has no kanji: its bold and oblique faces share the missing-glyph box.
    const std::u32string chars = c.fileEnd != nullptr ? U"H" : U"H\u6F22";
    for (char32_t ch : chars) {
      const Rendered a = Render(plain, ch);
      const Rendered b = Render(styled, ch);
      EXPECT_NE(a.bits, b.bits);
      // Bold adds ink and may widen the advance but never narrows it. Italic alone keeps the
      // advance unchanged.
      if (c.weight == desktop::FONT_WEIGHT_BOLD) {
        EXPECT_GT(b.Ink(), a.Ink());
        EXPECT_GE(b.glyph.advance, a.glyph.advance);
      } else {
        EXPECT_EQ(b.glyph.advance, a.glyph.advance);
      }
      // A slant leans right: the top of an 'H' starts further right than its foot.
      if (c.italic && ch == U'H') {
        EXPECT_EQ(Lean(a), 0);
        // At 24 pixels the slant must move the top row at least 3 pixels right of the foot.
        EXPECT_GE(Lean(b), 3);
      }
    }
    desktop::FontClose(plain);
    desktop::FontClose(styled);
  }
}

TEST_F(FontsTest, LevelsKeepTheCellAndGradeTheEdges) {
  Font* font = Open(u"DejaVu Sans", 24);
  ASSERT_NE(font, nullptr);
  const Rendered mono = Render(font, U'A', 1);
  for (int32_t bpp : {2, 4, 8}) {
    SCOPED_TRACE(testing::Message() << "bpp " << bpp);
    const Rendered grey = Render(font, U'A', bpp);
    EXPECT_EQ(grey.glyph.bpp, bpp);
    EXPECT_EQ(grey.glyph.cellWidth, mono.glyph.cellWidth);
    EXPECT_EQ(grey.glyph.cellHeight, mono.glyph.cellHeight);
    // Grey rows are packed like 1-bit ones: at bpp 4 a 13-pixel cell needs (52 + 7) / 8 = 7 bytes
    // a row.
    EXPECT_EQ(grey.bits.size(),
              static_cast<size_t>((grey.glyph.cellWidth * bpp + 7) / 8 * grey.glyph.cellHeight));
    const int max = (1 << bpp) - 1;
    int full = 0;
    int partial = 0;
    for (int32_t y = 0; y < grey.glyph.cellHeight; ++y) {
      for (int32_t x = 0; x < grey.glyph.cellWidth; ++x) {
        const int level = grey.Level(x, y);
        full += level == max ? 1 : 0;
        partial += level > 0 && level < max ? 1 : 0;
      }
    }
    // A greyscale 'A' must have both fully covered pixels and partly covered edge pixels.
    EXPECT_GT(full, 0);
    EXPECT_GT(partial, 0);
    // Same shape: the ink lies in the same rows.
    EXPECT_EQ(grey.InkRows().second, mono.InkRows().second);
  }
  FontGlyph glyph;
  uint8_t buffer[64];
  log_.Clear();
  // bpp 3 is refused, with one FontRender log line.
  EXPECT_FALSE(desktop::FontRender(font, U'A', 3, buffer, sizeof buffer, kMaxW, kMaxH, &glyph));
  EXPECT_EQ(log_.CountContaining("FontRender"), 1u);
}

TEST_F(FontsTest, CellsClipToTheCallersMaximumAndCapacity) {
  Font* font = Open(u"DejaVu Sans", 400);
  ASSERT_NE(font, nullptr);
  // At height 400 a 'W' advances more than 288 pixels, yet its cell is clipped to the caller's 20
  // x 30 maximum.
  const Rendered w = Render(font, U'W', 1, 20, 30);
  EXPECT_GT(w.glyph.advance, 288);
  EXPECT_EQ(w.glyph.cellWidth, 20);
  EXPECT_EQ(w.glyph.cellHeight, 30);
  const Rendered big = Render(font, U'W');
  EXPECT_EQ(big.glyph.cellWidth, kMaxW);
  EXPECT_EQ(big.glyph.cellHeight, kMaxH);
  EXPECT_TRUE(big.glyph.ink);

  // Too little room for the clipped cell: refused, nothing written.
  std::vector<uint8_t> small(100, 0xA5);
  FontGlyph glyph;
  log_.Clear();
  EXPECT_FALSE(desktop::FontRender(font, U'W', 1, small.data(), small.size(), kMaxW, kMaxH, &glyph));
  EXPECT_EQ(log_.CountContaining("FontRender"), 1u);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xA5; }));

  // The largest height renders too, clipped.
  Font* huge = Open(u"DejaVu Sans", 0xFFFF);
  ASSERT_NE(huge, nullptr);
  const Rendered h = Render(huge, U'H');
  EXPECT_EQ(h.glyph.cellHeight, kMaxH);
  EXPECT_EQ(h.glyph.cellWidth, kMaxW);
}

// The toolkit's texts: Latin keeps sans-serif's face; Japanese gets a face that has
// every one of its characters (the install script brings one).
TEST(FontsForToolkitTexts, AFamilyIsNamedOnlyWhenSansSerifLacksACharacter) {
  struct Row {
    const char* text;
    bool named;
  };
  const Row rows[] = {
      {"&File", false},
      {"E&xit", false},
      {"\xC3\xA9t\xC3\xA9", false},                      // accented Latin: DejaVu has it
      {"\xE6\x8E\xA5\xE7\xB6\x9A(&C)", true},          // 接続(&C)
      {"\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA", true},  // アプリ
  };
  for (const Row& row : rows) {
    // Only whether a family name comes back is checked, not which one.
    EXPECT_EQ(!desktop::FontFamilyCovering(row.text).empty(), row.named) << row.text;
  }
}

TEST(FontsLifecycle, StartsAndStopsTwiceAndRefusesWhenStopped) {
  testsupport::LogCapture log;
  // No fixture here: before any FontsInit, opening fails and the list is empty.
  EXPECT_FALSE(desktop::FontsAreInitialised());
  EXPECT_EQ(desktop::FontOpen(u"DejaVu Sans", 16, desktop::FONT_WEIGHT_NORMAL, false), nullptr);
  EXPECT_TRUE(desktop::FontList().empty());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(desktop::FontsInit());
    // A second FontsInit while already started must also succeed.
    ASSERT_TRUE(desktop::FontsInit());
    EXPECT_TRUE(desktop::FontsAreInitialised());
    EXPECT_FALSE(desktop::FontList().empty());
    // Faces left open are closed by the stop.
    Font* font = desktop::FontOpen(u"DejaVu Sans", 16, desktop::FONT_WEIGHT_NORMAL, false);
    ASSERT_NE(font, nullptr);
    Font* other = desktop::FontOpen(u"ＭＳ 明朝", 16, desktop::FONT_WEIGHT_BOLD, true);
    ASSERT_NE(other, nullptr);
    desktop::FontClose(other);
    log.Clear();
    // Closing an already closed font logs once under FontClose.
    desktop::FontClose(other);  // closed already
    EXPECT_EQ(log.CountContaining("FontClose"), 1u);
    desktop::FontsTerm();
    EXPECT_FALSE(desktop::FontsAreInitialised());
    FontGlyph glyph;
    log.Clear();
    // font was left open across FontsTerm; measuring through it afterwards must fail and log once.
    EXPECT_FALSE(desktop::FontMeasure(font, U'A', kMaxW, kMaxH, &glyph));
    EXPECT_EQ(log.CountContaining("FontMeasure"), 1u);
  }
  // A further FontsTerm while already stopped is accepted.
  desktop::FontsTerm();
}

}  // namespace
