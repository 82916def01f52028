#include "engine/graphics/gfx_text_scroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_text_transform.h"
#include "tests/support/support.h"
#include "tests/support/test_font.h"
#include "tests/support/text_surface_fixture.h"

namespace {

using Rows = std::vector<std::string>;
using Placed = std::vector<std::pair<char16_t, int>>;

// What the context holds while a glyph is drawn through the surface's own slot.
struct SeenColours {
  uint32_t pen = 0;
  uint32_t text = 0;
  uint32_t textBack = 0;
  int calls = 0;
};
SeenColours g_seen;

void RecordGlyph(DrawTarget* dc, const GlyphRecord* /*glyph*/, uint16_t /*x*/, uint16_t /*y*/,
                 uint16_t /*sourceX*/, uint16_t /*width*/, uint16_t /*sourceY*/,
                 uint16_t /*height*/) {
  const auto* context = static_cast<const DrawContext*>(dc);
  g_seen.pen = context->penColor;
  g_seen.text = context->textColor;
  g_seen.textBack = context->textBackColor;
  ++g_seen.calls;
}

// An 8-bit surface with pixel and run slots and a context on it; the test font at
// 3 pixels high, every character 3 pixels wide, drawn in colour 1 ('#').
class TextScrollTest : public testsupport::TextSurfaceFixture<24, 6> {
 protected:
  TextScrollTest() = default;
  explicit TextScrollTest(int16_t bpp) : TextSurfaceFixture(bpp) {}

  void SetUp() override {
    TextSurfaceFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    SetFont(1, 1, 0, 0);
  }

  void SetFont(uint8_t sx, uint8_t sy, int8_t spacing, uint8_t rtl, uint16_t height = 3) {
    SetFontAttr(sx, sy, spacing, rtl, height);
  }

  // The test font's 3-row glyphs, each with its cell's left column at x and sx pixels
  // per bitmap column: the top row shows the character code's low bits, the other rows
  // are full ink. Only columns lo..hi show.
  static Rows Glyphs(const Placed& placed, int top, int lo, int hi, int sx = 1) {
    Rows rows(kHeight, std::string(kWidth, '.'));
    for (const auto& [ch, x] : placed) {
      for (int c = 0; c < 3 * sx; ++c) {
        const int column = x + c;
        if (column < lo || column > hi || column < 0 || column >= kWidth) {
          continue;
        }
        if (((ch >> (c / sx)) & 1) != 0) {
          rows[static_cast<size_t>(top)][static_cast<size_t>(column)] = '#';
        }
        rows[static_cast<size_t>(top) + 1][static_cast<size_t>(column)] = '#';
        rows[static_cast<size_t>(top) + 2][static_cast<size_t>(column)] = '#';
      }
    }
    return rows;
  }

};

// ---- scrolled text ------------------------------------------------------------------

TEST_F(TextScrollTest, ModeOneEntersAtTheRightAndLeavesAtTheLeft) {
  // Box columns 2..13 (12 wide): the text starts at 2 + 12 - position.
  const Rect rect{2, 1, 13, 3};
  struct Case {
    int32_t position;
    Placed placed;
  };
  const Case cases[] = {
      {0, {}},                                  // just right of the box
      {3, {{u'A', 11}}},                        // the first glyph has fully entered
      {9, {{u'A', 5}, {u'B', 8}, {u'C', 11}}},
      {20, {{u'A', -6}, {u'B', -3}, {u'C', 0}}},  // only C's last column shows
      {21, {}},                                 // text width + box width: gone
  };
  for (const Case& c : cases) {
    Clear();
    DrawTextScroll(&dc_, &rect, &layout_, u"ABC", 1, c.position);
    EXPECT_EQ(Picture(), Glyphs(c.placed, 1, 2, 13)) << "position " << c.position;
  }
}

TEST_F(TextScrollTest, ModeZeroShiftsTheAlignedText) {
  const Rect rect{2, 1, 13, 3};
  struct Case {
    uint8_t align;
    int32_t position;
    int start;
  };
  const Case cases[] = {
      {TEXT_ALIGN_START, 0, 2}, {TEXT_ALIGN_CENTER, 0, 3}, {TEXT_ALIGN_END, 0, 5},
      {TEXT_ALIGN_START, 4, -2}, {TEXT_ALIGN_END, 3, 2},   {7, 0, 2},  // 7 acts as start
  };
  for (const Case& c : cases) {
    Clear();
    layout_.horizontalAlign = c.align;
    DrawTextScroll(&dc_, &rect, &layout_, u"ABC", 0, c.position);
    EXPECT_EQ(Picture(),
              Glyphs({{u'A', c.start}, {u'B', c.start + 3}, {u'C', c.start + 6}}, 1, 2, 13))
        << "align " << int{c.align} << " position " << c.position;
  }
}

TEST_F(TextScrollTest, VerticalAlignmentOfTheOneLine) {
  const Rect rect{2, 0, 13, 5};  // 6 high, lines 3 high
  const std::pair<uint8_t, int> cases[] = {
      {TEXT_VALIGN_TOP, 0}, {TEXT_VALIGN_MIDDLE, 1}, {TEXT_VALIGN_BOTTOM, 3}, {9, 0}};
  for (const auto& [align, top] : cases) {
    Clear();
    layout_.verticalAlign = align;
    DrawTextScroll(&dc_, &rect, &layout_, u"AB", 0, 0);
    EXPECT_EQ(Picture(), Glyphs({{u'A', 2}, {u'B', 5}}, top, 2, 13)) << int{align};
  }
}

TEST_F(TextScrollTest, LineBreaksAreSkippedAndALoneCrIsACharacter) {
  const Rect rect{2, 1, 13, 3};
  struct Case {
    const char16_t* text;
    Placed placed;
  };
  const Case cases[] = {
      {u"A\n\nB\r\nC", {{u'A', 2}, {u'B', 5}, {u'C', 8}}},
      {u"\nA\r\n", {{u'A', 2}}},
      {u"A\rB", {{u'A', 2}, {u'\r', 5}, {u'B', 8}}},
  };
  for (const Case& c : cases) {
    Clear();
    DrawTextScroll(&dc_, &rect, &layout_, c.text, 0, 0);
    EXPECT_EQ(Picture(), Glyphs(c.placed, 1, 2, 13));
  }
  // Centred: the line's width leaves the breaks out ("AB" is 6 wide).
  Clear();
  layout_.horizontalAlign = TEXT_ALIGN_CENTER;
  DrawTextScroll(&dc_, &rect, &layout_, u"A\n\nB", 0, 0);
  EXPECT_EQ(Picture(), Glyphs({{u'A', 5}, {u'B', 8}}, 1, 2, 13));
}

TEST_F(TextScrollTest, SpacingAndScaleSetTheRoomOfEachCharacter) {
  const Rect rect{2, 1, 21, 3};  // 20 wide
  struct Case {
    const char* name;
    uint8_t sx;
    int8_t spacing;
    uint8_t align;
    Placed placed;
  };
  const Case cases[] = {
      // Width 3 + 1 + 3 + 1 + 3 = 11: centred at (20 - 11) / 2 = 4.
      {"spacing 1", 1, 1, TEXT_ALIGN_CENTER, {{u'A', 6}, {u'B', 10}, {u'C', 14}}},
      // Each character takes no room; the line is as wide as the widest advance.
      {"spacing -3", 1, -3, TEXT_ALIGN_CENTER, {{u'A', 10}, {u'B', 10}, {u'C', 10}}},
      {"spacing -1", 1, -1, TEXT_ALIGN_START, {{u'A', 2}, {u'B', 4}, {u'C', 6}}},
      // Twice as wide: 6 + 6 + 6 = 18, ended at the right edge.
      {"scale 2", 2, 0, TEXT_ALIGN_END, {{u'A', 4}, {u'B', 10}, {u'C', 16}}},
  };
  for (const Case& c : cases) {
    Clear();
    SetFont(c.sx, 1, c.spacing, 0);
    layout_.horizontalAlign = c.align;
    DrawTextScroll(&dc_, &rect, &layout_, u"ABC", 0, 0);
    EXPECT_EQ(Picture(), Glyphs(c.placed, 1, 2, 21, c.sx)) << c.name;
  }
}

TEST_F(TextScrollTest, RightToLeftStartsAtTheRightEdgeAndEntersFromTheLeft) {
  SetFont(1, 1, 0, 1);
  const Rect rect{2, 1, 13, 3};
  struct Case {
    const char* name;
    uint16_t mode;
    uint8_t align;
    int32_t position;
    Placed placed;  // cell left columns; the first character is at the right
  };
  const Case cases[] = {
      {"start", 0, TEXT_ALIGN_START, 0, {{u'A', 11}, {u'B', 8}, {u'C', 5}}},
      {"end", 0, TEXT_ALIGN_END, 0, {{u'A', 8}, {u'B', 5}, {u'C', 2}}},
      {"start, moved right", 0, TEXT_ALIGN_START, 2, {{u'A', 13}, {u'B', 10}, {u'C', 7}}},
      {"entering, position 0", 1, TEXT_ALIGN_START, 0, {}},
      {"entering, position 3", 1, TEXT_ALIGN_START, 3, {{u'A', 2}}},
      {"entering, position 7", 1, TEXT_ALIGN_START, 7, {{u'A', 6}, {u'B', 3}, {u'C', 0}}},
      {"gone", 1, TEXT_ALIGN_START, 21, {}},
  };
  for (const Case& c : cases) {
    Clear();
    layout_.horizontalAlign = c.align;
    DrawTextScroll(&dc_, &rect, &layout_, u"ABC", c.mode, c.position);
    EXPECT_EQ(Picture(), Glyphs(c.placed, 1, 2, 13)) << c.name;
  }
}

TEST_F(TextScrollTest, FarPositionsDoNotWrapIntoTheBox) {
  const Rect rect{2, 1, 13, 3};
  for (int32_t position : {65536 + 9, -65536 + 9, INT32_MAX, INT32_MIN}) {
    DrawTextScroll(&dc_, &rect, &layout_, u"ABC", 1, position);
    EXPECT_TRUE(Blank()) << position;
  }
}

TEST_F(TextScrollTest, NothingIsDrawnWithoutTextFontOrRoom) {
  const Rect rect{2, 1, 13, 3};
  struct Case {
    const char* name;
    const char16_t* text;
    Rect rect;
    int16_t leftMargin;
    bool font;
  };
  const Case cases[] = {
      {"null text", nullptr, rect, 0, true},
      {"no font", u"ABC", rect, 0, false},
      {"margins empty the box", u"ABC", rect, 12, true},
      {"box outside the surface", u"ABC", Rect{30, 1, 40, 3}, 0, true},
  };
  for (const Case& c : cases) {
    dc_.font = c.font ? handle_ : nullptr;
    layout_.leftMargin = c.leftMargin;
    DrawTextScroll(&dc_, &c.rect, &layout_, c.text, 0, 0);
    EXPECT_TRUE(Blank()) << c.name;
    EXPECT_EQ(dc_.clip.left, 0) << c.name;
    EXPECT_EQ(dc_.clip.right, kWidth - 1) << c.name;
  }
}

TEST_F(TextScrollTest, PenTextColoursAndClipAreRestored) {
  surface_.ops.DrawGlyph = &RecordGlyph;
  DcSetPenColor(&dc_, 7);
  DcSetTextColor(&dc_, 5);
  DcSetTextBackColor(&dc_, 6);
  const Rect clip{1, 1, 20, 4};
  DcSetClip(&dc_, &clip);
  layout_.textColor = 3;
  layout_.surfaceTextColor = 9;
  layout_.surfaceTextBackColor = 10;
  const Rect rect{0, 0, 12, 5};

  g_seen = SeenColours{};
  DrawTextScroll(&dc_, &rect, &layout_, u"AB", 0, 0);
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_EQ(g_seen.pen, 3u);
  EXPECT_EQ(g_seen.text, 9u);
  EXPECT_EQ(g_seen.textBack, 10u);

  TextStrip strip;
  strip.kind = TEXT_STRIP_WHOLE;
  ASSERT_EQ(TextStripBuild(&dc_, u"AB", 12, &strip, 1), 1);
  g_seen = SeenColours{};
  TextStripDraw(&dc_, &rect, &layout_, u"AB", 0, 0, &strip);
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_EQ(g_seen.pen, 3u);
  TextStripFree(&strip);

  EXPECT_EQ(dc_.penColor, 7u);
  EXPECT_EQ(dc_.penColorGiven, 7u);
  EXPECT_EQ(dc_.textColor, 5u);
  EXPECT_EQ(dc_.textBackColor, 6u);
  Rect after;
  DcGetClip(&dc_, &after);
  EXPECT_TRUE(RectEqual(&after, &clip));
}

// ---- glyph strips -------------------------------------------------------------------

TEST_F(TextScrollTest, StripsDrawWhatTheScrolledTextDraws) {
  font_.SetAdvance(u'i', 1);
  struct Case {
    const char* name;
    std::u16string text;
    Rect rect;
    int16_t kind;
    uint8_t sx;
    int8_t spacing;
    uint8_t rtl;
    uint16_t mode;
    uint8_t valign;
  };
  const Rect at2{2, 1, 13, 3};
  const Rect at0{0, 0, 11, 5};
  const std::u16string text = u"ABCDEFGABCDEFG";
  const Case cases[] = {
      {"window", text, at2, TEXT_STRIP_WINDOW, 1, 0, 0, 1, 0},
      {"window, box at 0", text, at0, TEXT_STRIP_WINDOW, 1, 0, 0, 1, TEXT_VALIGN_MIDDLE},
      {"whole", text, at2, TEXT_STRIP_WHOLE, 1, 0, 0, 1, 0},
      {"window, mode 0", text, at2, TEXT_STRIP_WINDOW, 1, 0, 0, 0, 0},
      {"window, spacing 1", text, at2, TEXT_STRIP_WINDOW, 1, 1, 0, 1, 0},
      {"window, spacing -1", text, at2, TEXT_STRIP_WINDOW, 1, -1, 0, 1, 0},
      {"window, spacing -4", text, at2, TEXT_STRIP_WINDOW, 1, -4, 0, 1, 0},
      {"window, scale 2", text, Rect{1, 0, 22, 5}, TEXT_STRIP_WINDOW, 2, 1, 0, 1,
       TEXT_VALIGN_BOTTOM},
      {"window, line breaks", u"AB\r\nCD\n\nEF\rGA\n", at2, TEXT_STRIP_WINDOW, 1, 0, 0, 1, 0},
      {"window, full (narrow glyphs)", u"iiiiAiiiiiiiiiiiiiiiBiiiiC", at2, TEXT_STRIP_WINDOW, 1,
       0, 0, 1, 0},
      {"window, right to left", text, at2, TEXT_STRIP_WINDOW, 1, 0, 1, 1, 0},
      {"window, right to left, mode 0", text, at2, TEXT_STRIP_WINDOW, 1, 1, 1, 0, 0},
      {"whole, right to left", text, at2, TEXT_STRIP_WHOLE, 1, 0, 1, 1, 0},
      {"window, right to left, full", u"iiiiAiiiiiiiiiiiiiiiBiiiiC", at2, TEXT_STRIP_WINDOW,
       1, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SetFont(c.sx, 1, c.spacing, c.rtl);
    layout_.verticalAlign = c.valign;
    const auto bw = static_cast<int16_t>(c.rect.right - c.rect.left + 1);
    TextStrip strip;
    strip.kind = c.kind;
    ASSERT_EQ(TextStripBuild(&dc_, c.text.c_str(), bw, &strip, 1), 1) << c.name;
    int inked = 0;
    const int32_t last = static_cast<int32_t>(c.text.size()) * 3 * c.sx + bw + 4;
    for (int32_t position = 0; position <= last; ++position) {
      Clear();
      DrawTextScroll(&dc_, &c.rect, &layout_, c.text.c_str(), c.mode, position);
      const Rows fresh = Picture();
      inked += Blank() ? 0 : 1;
      Clear();
      TextStripDraw(&dc_, &c.rect, &layout_, c.text.c_str(), c.mode, position, &strip);
      ASSERT_EQ(Picture(), fresh) << c.name << ", position " << position;
      ASSERT_LE(strip.first + strip.count, strip.indexCapacity) << c.name;
    }
    EXPECT_GT(inked, 10) << c.name;
    TextStripFree(&strip);
  }
}

TEST_F(TextScrollTest, WindowStripRendersEachGlyphOnceAndTrimsItsFront) {
  const std::u16string text = u"ABCDEFGABCDEFG";
  const Rect rect{2, 1, 13, 3};  // 12 wide: four glyphs
  TextStrip strip;
  strip.kind = TEXT_STRIP_WINDOW;
  const int before = font_.renders();
  ASSERT_EQ(TextStripBuild(&dc_, text.c_str(), 12, &strip, 1), 1);
  EXPECT_EQ(font_.renders() - before, 1 + 4);  // the sample A, then A to D
  EXPECT_EQ(strip.indexCapacity, 12 / 3 + 2);
  EXPECT_EQ(strip.bitmapCapacity, 6u * 3u);  // one byte per row, 3 rows
  EXPECT_EQ(strip.count, 4);
  EXPECT_EQ(strip.totalWidth, 12);
  EXPECT_EQ(strip.resume, text.c_str() + 4);
  EXPECT_EQ(strip.scrollBase, 0);

  const int built = font_.renders();
  for (int32_t position = 0; position <= 14; ++position) {
    TextStripDraw(&dc_, &rect, &layout_, text.c_str(), 1, position, &strip);
  }
  // A stands at -2 .. 0 of the box: it still shows, nothing was dropped.
  EXPECT_EQ(strip.scrollBase, 0);
  EXPECT_EQ(strip.bytesUsed, static_cast<uint32_t>(strip.count) * 3u);
  TextStripDraw(&dc_, &rect, &layout_, text.c_str(), 1, 15, &strip);
  // A has left: dropped, its width moved into the scroll base, B first.
  EXPECT_EQ(strip.scrollBase, 3);
  EXPECT_EQ(strip.first, 0);
  EXPECT_EQ(strip.bitmap[strip.index[0].offset], 0x40);  // B's top row: .#.
  for (int32_t position = 16; position <= 14 * 3 + 12; ++position) {
    TextStripDraw(&dc_, &rect, &layout_, text.c_str(), 1, position, &strip);
    // The held glyphs reach at most two glyphs past the box.
    EXPECT_LE(strip.totalWidth, 12 + 2 * 3) << position;
    EXPECT_EQ(strip.totalWidth, 3 * strip.count) << position;
  }
  // Every other glyph was rendered once, when it entered.
  EXPECT_EQ(font_.renders() - built, 14 - 4);
  EXPECT_EQ(strip.count, 0);
  EXPECT_EQ(strip.scrollBase, 14 * 3);

  // A restart starts over from the text's start with the same buffers.
  uint8_t* bitmap = strip.bitmap;
  ASSERT_EQ(TextStripBuild(&dc_, text.c_str(), 12, &strip, 0), 1);
  EXPECT_EQ(strip.bitmap, bitmap);
  EXPECT_EQ(strip.scrollBase, 0);
  EXPECT_EQ(strip.count, 4);
  Clear();
  TextStripDraw(&dc_, &rect, &layout_, text.c_str(), 1, 6, &strip);
  EXPECT_EQ(Picture(), Glyphs({{u'A', 8}, {u'B', 11}}, 1, 2, 13));
  TextStripFree(&strip);
  EXPECT_EQ(strip.bitmap, nullptr);
  EXPECT_EQ(strip.index, nullptr);

  // Right to left the glyphs leave at the right edge and are dropped there, so the
  // strip never fills up and renders nothing twice either.
  SetFont(1, 1, 0, 1);
  ASSERT_EQ(TextStripBuild(&dc_, text.c_str(), 12, &strip, 1), 1);
  const int rtlBuilt = font_.renders();
  for (int32_t position = 0; position <= 14 * 3 + 12; ++position) {
    TextStripDraw(&dc_, &rect, &layout_, text.c_str(), 1, position, &strip);
    EXPECT_LE(strip.count, 12 / 3 + 2) << position;
  }
  EXPECT_EQ(font_.renders() - rtlBuilt, 14 - 4);
  EXPECT_EQ(strip.count, 0);
  EXPECT_EQ(strip.scrollBase, 14 * 3);
  TextStripFree(&strip);
}

TEST_F(TextScrollTest, KindOneStripKeepsAndDrawsNothing) {
  const Rect rect{2, 1, 13, 3};
  for (int16_t kind : {int16_t{TEXT_STRIP_EMPTY}, int16_t{0}, int16_t{7}}) {
    TextStrip strip;
    strip.kind = kind;
    ASSERT_EQ(TextStripBuild(&dc_, u"ABC", 12, &strip, 1), 1);
    EXPECT_EQ(strip.bitmap, nullptr);
    EXPECT_EQ(strip.count, 0);
    for (int32_t position = 0; position < 24; ++position) {
      TextStripDraw(&dc_, &rect, &layout_, u"ABC", 1, position, &strip);
    }
    EXPECT_TRUE(Blank()) << kind;
    TextStripFree(&strip);
  }
}

TEST_F(TextScrollTest, StripMeasureSizesInSixtyFourBits) {
  struct Case {
    const char* name;
    int16_t kind;
    const char16_t* text;
    int16_t width;
    uint8_t sx;
    uint8_t sy;
    uint32_t bytes;
    int32_t count;
  };
  const Case cases[] = {
      // 12 / 3 + 2 glyphs of one byte per row, 3 rows.
      {"window", TEXT_STRIP_WINDOW, nullptr, 12, 1, 1, 18, 6},
      // 12 / 6 + 2 glyphs of (6 + 7) / 8 = 1 byte per row, 3 x 2 rows.
      {"window scaled", TEXT_STRIP_WINDOW, nullptr, 12, 2, 2, 24, 4},
      // The breaks are passed over.
      {"whole", TEXT_STRIP_WHOLE, u"AB\r\nC\n", 0, 1, 1, 9, 3},
      {"empty", TEXT_STRIP_EMPTY, u"ABC", 12, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SetFont(c.sx, c.sy, 0, 0);
    TextStrip strip;
    strip.kind = c.kind;
    uint32_t bytes = 99;
    int32_t count = 99;
    EXPECT_EQ(TextStripMeasure(&dc_, c.text, c.width, &strip, &bytes, &count), 1) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }

  // The largest cells at the largest scales: one glyph reserves
  // (288 * 255 + 7) / 8 * 264 * 255 = 617,997,600 bytes.
  SetFont(255, 255, 0, 0, 264);
  font_.SetAdvance(u'A', 288);
  TextStrip strip;
  strip.kind = TEXT_STRIP_WHOLE;
  uint32_t bytes = 0;
  int32_t count = 0;
  EXPECT_EQ(TextStripMeasure(&dc_, u"AAA", 0, &strip, &bytes, &count), 1);
  EXPECT_EQ(bytes, 3u * 617997600u);
  EXPECT_EQ(count, 3);
  // Seven of them do not fit a pool request: refused, not wrapped.
  log_.Clear();
  EXPECT_EQ(TextStripMeasure(&dc_, u"AAAAAAA", 0, &strip, &bytes, &count), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(log_.CountContaining("TextStripMeasure"), 1u);
  EXPECT_EQ(TextStripBuild(&dc_, u"AAAAAAA", 0, &strip, 1), 0);
  // Three fit the request but not the pool.
  EXPECT_EQ(TextStripBuild(&dc_, u"AAA", 0, &strip, 1), 0);
  EXPECT_EQ(strip.bitmap, nullptr);
  EXPECT_EQ(strip.index, nullptr);

  dc_.font = nullptr;
  EXPECT_EQ(TextStripMeasure(&dc_, u"A", 0, &strip, &bytes, &count), 0);
  EXPECT_EQ(TextStripBuild(&dc_, u"A", 0, &strip, 1), 0);
  dc_.font = handle_;
  EXPECT_EQ(TextStripBuild(&dc_, nullptr, 0, &strip, 1), 0);
}

TEST_F(TextScrollTest, StripOwnsTheTransformedCopyItDrawsFrom) {
  SetFont(1, 1, 0, 1);
  const Rect rect{2, 1, 13, 3};
  const std::u16string original = u"ABCDEFGABCDEFG";
  std::u16string caller = original;
  TextStrip strip;
  strip.kind = TEXT_STRIP_WINDOW;
  ASSERT_EQ(TextStripBuild(&dc_, caller.c_str(), 12, &strip, 1), 1);
  ASSERT_NE(strip.text, nullptr);
  EXPECT_NE(strip.text, caller.c_str());
  // The caller's text changes under the strip: the strip goes on with its own copy.
  std::fill(caller.begin(), caller.end(), u'G');
  for (int32_t position = 0; position <= 14 * 3 + 12; position += 2) {
    Clear();
    DrawTextScroll(&dc_, &rect, &layout_, original.c_str(), 1, position);
    const Rows fresh = Picture();
    Clear();
    TextStripDraw(&dc_, &rect, &layout_, caller.c_str(), 1, position, &strip);
    ASSERT_EQ(Picture(), fresh) << position;
  }
  // Rebuilt or freed, the old copy goes back to the pool (checked at tear-down).
  ASSERT_EQ(TextStripBuild(&dc_, original.c_str(), 12, &strip, 1), 1);
  TextStripFree(&strip);
  EXPECT_EQ(strip.text, nullptr);
  EXPECT_EQ(strip.resume, nullptr);
}

TEST_F(TextScrollTest, StripBuildFailsCleanlyWhenThePoolIsFull) {
  std::vector<void*> blocks;
  while (void* block = PortPoolAlloc(1, 0, 12)) {
    blocks.push_back(block);
  }
  TextStrip strip;
  strip.kind = TEXT_STRIP_WHOLE;
  log_.Clear();
  EXPECT_EQ(TextStripBuild(&dc_, u"ABCDEFGHIJKLMNOP", 12, &strip, 1), 0);
  EXPECT_EQ(strip.bitmap, nullptr);
  EXPECT_EQ(strip.index, nullptr);
  EXPECT_EQ(log_.CountContaining("TextStripBuild"), 1u);
  // A failed strip draws nothing.
  const Rect rect{2, 1, 13, 3};
  TextStripDraw(&dc_, &rect, &layout_, u"ABC", 0, 0, &strip);
  EXPECT_TRUE(Blank());
  for (void* block : blocks) {
    PortPoolFree(1, 0, block);
  }
}

// ---- glyphs without room: piles ----------------------------------------------------

// Pixel slots that honour the raster operation, and a blend that adds the level to what
// lies under it, so that a glyph drawn once too often or once too rarely shows.
void RopPutPixel(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y, uint32_t colour,
                 uint16_t rop) {
  if (x < 0 || y < 0 || x >= s->width || y >= s->height) {
    return;
  }
  uint8_t& px = s->pixels[static_cast<size_t>(y) * s->rowStride + static_cast<size_t>(x)];
  const auto c = static_cast<uint8_t>(colour);
  px = rop == ROP_XOR  ? static_cast<uint8_t>(px ^ c)
       : rop == ROP_OR ? static_cast<uint8_t>(px | c)
       : rop == ROP_AND ? static_cast<uint8_t>(px & c)
                        : c;
}

void RopHLine(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour, uint16_t rop,
              int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    RopPutPixel(dc, s, x + i, y, colour, rop);
  }
}

void AddLevel(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y, uint32_t /*colour*/,
              uint16_t /*rop*/, uint8_t level, uint8_t /*maxLevel*/) {
  if (x >= 0 && y >= 0 && x < s->width && y < s->height) {
    s->pixels[static_cast<size_t>(y) * s->rowStride + static_cast<size_t>(x)] += level;
  }
}

// What a scrolled text shows, worked out the slow way: every glyph of the (transformed)
// text rendered and drawn at its pen, the pen moving by advance x sx + spacing or not at
// all when that is negative. Text aligned to the start and the top.
void DrawEveryGlyph(DrawContext* dc, const Rect& box, const TextLayout& layout,
                    const std::u16string& text, uint16_t mode, int32_t position, bool rtl) {
  std::u16string shown = text;
  if (rtl) {
    auto transform = PortServiceAs<SvcTextTransformFn>(SVC_TEXT_TRANSFORM);
    ASSERT_NE(transform, nullptr);
    std::u16string out(text.size() + 1, u'\0');
    transform(dc, text.c_str(), static_cast<int32_t>(text.size()), out.data(),
              static_cast<int32_t>(out.size()));
    shown = out.c_str();
  }
  const gfx::TextScale scale = gfx::TextFontScale(dc);
  Rect saved;
  DcGetClip(dc, &saved);
  DcPushClip(dc, &box, nullptr);
  const uint32_t pen = dc->penColor;
  const uint32_t penGiven = dc->penColorGiven;
  DcSetPenColor(dc, layout.textColor);
  const int64_t x = (mode == 0 ? 0 : box.right - box.left + 1) - int64_t{position};
  int64_t at = rtl ? box.right - x : box.left + x;
  for (const char16_t& unit : shown) {
    if (unit == u'\n') {
      continue;
    }
    GlyphRecord glyph;
    ASSERT_EQ(gfx::TextGlyphRender(dc, &unit, &glyph), 1u);
    const int64_t a = (glyph.cellWidth - glyph.leftInset - glyph.rightInset) * int64_t{scale.sx};
    dc->current = Point{static_cast<int16_t>(at), box.top};
    if (scale.sx == 1 && scale.sy == 1) {
      rtl ? GlyphDrawRtl(dc, &glyph) : GlyphDraw(dc, &glyph);
    } else {
      rtl ? GlyphDrawScaledRtl(dc, &glyph, scale.sx, scale.sy)
          : GlyphDrawScaled(dc, &glyph, scale.sx, scale.sy);
    }
    const int64_t step = std::max<int64_t>(0, a + scale.spacing);
    at += rtl ? -step : step;
  }
  dc->penColor = pen;
  dc->penColorGiven = penGiven;
  DcSetClip(dc, &saved);
}

// A spacing at or below minus the advance piles the text up at one spot. Drawn from
// the last occurrence of each character where a glyph overwrites what lies under it,
// and in full otherwise: either way the pixels of drawing every glyph.
class TextPileTest : public TextScrollTest {
 protected:
  TextPileTest() = default;
  explicit TextPileTest(int16_t bpp) : TextScrollTest(bpp) {}

  struct Case {
    const char* name;
    std::u16string text;
    uint8_t sx;
    int8_t spacing;
    uint8_t rtl;
    uint16_t mode;
    uint32_t background;  // COLOR_NONE: transparent cells
    uint16_t rop;
  };

  // The scrolled text and a window and a whole strip against every glyph drawn, over a
  // pass and a little beyond.
  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    SetFont(c.sx, 1, c.spacing, c.rtl);
    DcSetFillBg(&dc_, c.background);
    DcSetRasterOp(&dc_, c.rop);
    const Rect rect{2, 1, 13, 3};
    const int16_t bw = 12;
    const int32_t last = c.mode == 0 ? 8 * c.sx : bw + 6 * c.sx + 4;
    for (int16_t kind : {int16_t{TEXT_STRIP_WINDOW}, int16_t{TEXT_STRIP_WHOLE}}) {
      TextStrip strip;
      strip.kind = kind;
      // Freed on every way out, so a failure is not followed by a pool complaint.
      const std::unique_ptr<TextStrip, void (*)(TextStrip*)> freed(&strip, &TextStripFree);
      ASSERT_EQ(TextStripBuild(&dc_, c.text.c_str(), bw, &strip, 1), 1);
      int inked = 0;
      for (int32_t position = 0; position <= last; ++position) {
        Fill(2);
        DrawEveryGlyph(&dc_, rect, layout_, c.text, c.mode, position, c.rtl != 0);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<uint8_t> every = pixels_;
        inked += every == std::vector<uint8_t>(pixels_.size(), 2) ? 0 : 1;
        Fill(2);
        DrawTextScroll(&dc_, &rect, &layout_, c.text.c_str(), c.mode, position);
        ASSERT_EQ(pixels_, every) << "scrolled, position " << position;
        Fill(2);
        TextStripDraw(&dc_, &rect, &layout_, c.text.c_str(), c.mode, position, &strip);
        ASSERT_EQ(pixels_, every) << "strip kind " << kind << ", position " << position;
      }
      EXPECT_GT(inked, 2);
    }
  }

  // A background of 2 under the box, so that cells and exclusive or show.
  void Fill(uint8_t value) { std::fill(pixels_.begin(), pixels_.end(), value); }

  void SetUp() override {
    TextScrollTest::SetUp();
    surface_.ops.PutPixel = &RopPutPixel;
    surface_.ops.HLine = &RopHLine;
  }
};

TEST_F(TextPileTest, PilesShowWhatEveryGlyphShows) {
  font_.SetAdvance(u'i', 1);
  font_.SetAdvance(u'W', 6);
  // Repeats near and far, so that many glyphs come again later in their pile.
  const std::u16string text = u"ABACABADABACABAEFGABCDEFGHAB";
  const std::u16string mixed = u"AWiAiBWAABiWBAiiA";  // W takes 3, the others none
  // More narrow glyphs than a window strip holds, then wider ones at the same spot: the
  // narrow ones leave the box before the wide ones do. The wide @ (its top row has no
  // ink in its first five columns, where B has some) does not hide B's last columns.
  font_.SetAdvance(u'@', 6);
  const std::u16string narrowFirst = u"iiiiiiiiiiiiBiiiiiiii@iAB";
  const Case cases[] = {
      {"transparent", text, 1, -3, 0, 1, COLOR_NONE, ROP_COPY},
      {"opaque cells", text, 1, -3, 0, 1, 4, ROP_COPY},
      // Opaque cells: the second A, not the first, must end up over B.
      {"last occurrence wins", u"AiBAi", 1, -3, 0, 1, 4, ROP_COPY},
      {"spacing below minus the advance", text, 1, -7, 0, 1, COLOR_NONE, ROP_COPY},
      {"mode 0", text, 1, -3, 0, 0, 4, ROP_COPY},
      {"mixed widths", mixed, 1, -3, 0, 1, 4, ROP_COPY},
      {"mixed widths, transparent", mixed, 1, -3, 0, 1, COLOR_NONE, ROP_COPY},
      {"scale 2", text, 2, -6, 0, 1, 4, ROP_COPY},
      {"right to left", text, 1, -3, 1, 1, 4, ROP_COPY},
      {"right to left, mode 0", mixed, 1, -3, 1, 0, COLOR_NONE, ROP_COPY},
      // A and B come again, but after @ has moved the pen on: not the same spot.
      {"a wide glyph ends a pile", u"AB@ABiAiB@AB", 1, -3, 0, 1, COLOR_NONE, ROP_COPY},
      {"narrow glyphs leave first", narrowFirst, 1, -3, 0, 1, COLOR_NONE, ROP_COPY},
      {"narrow glyphs leave first, opaque", narrowFirst, 1, -3, 0, 1, 4, ROP_COPY},
      {"narrow glyphs leave first, mode 0", narrowFirst, 1, -3, 0, 0, COLOR_NONE, ROP_COPY},
      {"narrow glyphs leave first, right to left", narrowFirst, 1, -3, 1, 1, COLOR_NONE,
       ROP_COPY},
      // Every glyph changes what it covers: nothing may be left out.
      {"exclusive or", text, 1, -3, 0, 1, COLOR_NONE, ROP_XOR},
      {"exclusive or, opaque", text, 1, -3, 0, 1, 4, ROP_XOR},
      {"or", text, 1, -3, 0, 1, 4, ROP_OR},
  };
  for (const Case& c : cases) {
    Check(c);
    if (HasFatalFailure()) return;
  }
}

// A long text of few characters piled up: each frame renders at most one glyph per
// different character that can show, through the window strip and the scrolled text
// alike, and none once the pile has left the box. A character is told apart with the
// unit after it (a font may join a unit with the next), so the bound is the number of
// different pairs. Counted through the test font, not timed.
TEST_F(TextPileTest, APileCostsItsCharactersNotItsLength) {
  constexpr int kDistinct = 20;
  std::u16string text;
  for (int i = 0; i < 2000; ++i) {
    text += static_cast<char16_t>(u'A' + i % kDistinct);
  }
  std::set<std::pair<char16_t, char16_t>> pairs;
  for (size_t i = 0; i < text.size(); ++i) {
    pairs.emplace(text[i], i + 1 < text.size() ? text[i + 1] : u'\0');
  }
  const int kinds = static_cast<int>(pairs.size());  // 20, and the last one before the end
  ASSERT_EQ(kinds, kDistinct + 1);
  SetFont(1, 1, -3, 0);
  const Rect rect{2, 1, 13, 3};
  const int16_t bw = 12;
  for (uint16_t mode : {uint16_t{1}, uint16_t{0}}) {
    SCOPED_TRACE(mode);
    TextStrip strip;
    strip.kind = TEXT_STRIP_WINDOW;
    ASSERT_EQ(TextStripBuild(&dc_, text.c_str(), bw, &strip, 1), 1);
    const int32_t last = mode == 1 ? bw + 3 + 8 : 3 + 8;
    int shown = 0;
    for (int32_t position = 0; position <= last; ++position) {
      // The pile's cells span x .. x + 2 of the box.
      const int32_t x = (mode == 1 ? bw : 0) - position;
      const bool inBox = x + 2 >= 0 && x < bw;
      shown += inBox ? 1 : 0;
      int renders = font_.renders();
      const int measures = font_.measures();
      TextStripDraw(&dc_, &rect, &layout_, text.c_str(), mode, position, &strip);
      renders = font_.renders() - renders;
      EXPECT_LE(renders, inBox ? kinds : 0) << "strip, position " << position;
      // One more: the pile's first glyph, measured before it is known to start one.
      EXPECT_LE(font_.measures() - measures, kinds + 1) << "strip, position " << position;
      renders = font_.renders();
      DrawTextScroll(&dc_, &rect, &layout_, text.c_str(), mode, position);
      EXPECT_LE(font_.renders() - renders, inBox ? kinds : 0)
          << "scrolled, position " << position;
    }
    EXPECT_GT(shown, 2);
    TextStripFree(&strip);
  }
}

// The font renders two bits per pixel and the surface blends levels into what lies
// under them: every glyph of a pile adds to it, so none is left out. One bit per pixel
// on the same surface overwrites again.
class TextPileLevelsTest : public TextPileTest {
 protected:
  TextPileLevelsTest() : TextPileTest(2) {}
  void SetUp() override {
    TextPileTest::SetUp();
    surface_.ops.BlendPixelRatio = &AddLevel;
  }
};

TEST_F(TextPileLevelsTest, BlendedGlyphsOfAPileAreAllDrawn) {
  const std::u16string text = u"ABACABADABACABAEFGABCDEFGHAB";
  const Case cases[] = {
      {"levels, transparent", text, 1, -3, 0, 1, COLOR_NONE, ROP_COPY},
      {"levels, opaque cells", text, 1, -3, 0, 1, 4, ROP_COPY},
      {"levels, right to left", text, 1, -3, 1, 1, COLOR_NONE, ROP_COPY},
  };
  for (const Case& c : cases) {
    Check(c);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
