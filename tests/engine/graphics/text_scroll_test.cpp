#include "engine/graphics/gfx_text_scroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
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

void _RecordGlyph(DrawTarget* dc, const GlyphRecord* /*glyph*/, uint16_t /*x*/, uint16_t /*y*/,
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
  surface_.ops.DrawGlyph = &_RecordGlyph;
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

}  // namespace
