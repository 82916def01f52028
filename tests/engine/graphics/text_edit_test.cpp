#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/graphics/gfx_text_edit.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/support.h"
#include "tests/support/test_font.h"
#include "tests/support/text_surface_fixture.h"

namespace {

using Rows = std::vector<std::string>;
// A character with its cell's left column and top row.
using Placed = std::vector<std::tuple<char16_t, int, int>>;

constexpr uint32_t kCaretColour = 3;  // 'x'

struct CaretCall {
  uint16_t kind = 0;
  uint32_t value = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  bool operator==(const CaretCall&) const = default;
};
std::vector<CaretCall> g_carets;

int32_t RecordCaret(DrawTarget* /*dc*/, uint16_t kind, uint32_t value, int16_t x, int16_t y,
                    uint16_t width, uint16_t height) {
  g_carets.push_back(CaretCall{kind, value, x, y, width, height});
  return 1;
}

// An 8-bit surface with pixel and run slots and a context on it; the test font 3
// pixels high, every character 3 wide (base width 3), drawn in colour 1 ('#').
class TextEditTest : public testsupport::TextSurfaceFixture<24, 8> {
 protected:
  void SetUp() override {
    TextSurfaceFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    SetFont(1, 0, 0);
    caret_.value = kCaretColour;
    g_carets.clear();
  }

  void SetFont(uint8_t sx, int8_t spacing, uint8_t rtl) { SetFontAttr(sx, 1, spacing, rtl, 3); }

  // The test font's 3-row glyphs (top row: the code's low bits; then full ink), sx
  // pixels per bitmap column, seen through the clip lo..hi x top..bottom.
  static Rows Glyphs(const Placed& placed, Rect clip, int sx = 1, int advance = 3) {
    Rows rows(kHeight, std::string(kWidth, '.'));
    for (const auto& [ch, x, top] : placed) {
      for (int c = 0; c < advance * sx; ++c) {
        for (int r = 0; r < 3; ++r) {
          const int column = x + c;
          const int row = top + r;
          if (column < clip.left || column > clip.right || row < clip.top || row > clip.bottom) {
            continue;
          }
          if (r > 0 || ((ch >> (c / sx)) & 1) != 0) {
            rows[static_cast<size_t>(row)][static_cast<size_t>(column)] = '#';
          }
        }
      }
    }
    return rows;
  }

  // The caret rectangle under a picture: the character after the caret is drawn over
  // it, so that a narrow one stays readable.
  static Rows WithCaret(Rows rows, int left, int top, int right, int bottom) {
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        char& pixel = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
        pixel = pixel == '#' ? '#' : 'x';
      }
    }
    return rows;
  }

  CaretRecord caret_;
};

TEST_F(TextEditTest, EmptyTextShowsOnlyTheCaretAtTheBoxStart) {
  const Rect rect{2, 1, 13, 3};
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 0, u"");
  EXPECT_EQ(Picture(), WithCaret(Glyphs({}, rect), 2, 1, 3, 3));
  // Without a caret position of 0 an empty text shows nothing.
  Clear();
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 1, u"");
  EXPECT_TRUE(Blank());
}

TEST_F(TextEditTest, CaretShapesFollowTheCaretMode) {
  const Rect rect{2, 1, 13, 3};
  font_.SetAdvance(u'B', 4);
  // A at columns 2..4, B at 5..8; the caret before B stands at 5, at the end at 9.
  struct Case {
    const char* name;
    uint8_t mode;
    uint32_t position;
    Rect caret;
  };
  const Case cases[] = {
      {"bar", CARET_BAR, 1, Rect{5, 1, 6, 3}},
      {"thin bar", CARET_BAR_THIN, 1, Rect{5, 1, 5, 3}},
      {"underline under B", CARET_UNDERLINE, 1, Rect{5, 2, 8, 3}},
      {"thin underline", CARET_UNDERLINE_THIN, 1, Rect{5, 3, 8, 3}},
      {"other modes: thin bar", 9, 1, Rect{5, 1, 5, 3}},
      {"underline at the end: base width", CARET_UNDERLINE, 2, Rect{9, 2, 11, 3}},
      {"bar at the start", CARET_BAR, 0, Rect{2, 1, 3, 3}},
  };
  for (const Case& c : cases) {
    Clear();
    DcSetCaretMode(&dc_, c.mode);
    DrawTextEdit(&dc_, &rect, &layout_, &caret_, c.position, u"AB");
    Rows expected = Glyphs({{u'A', 2, 1}}, rect);
    // B is 4 wide: its 4th column is ink in every row but the top (bit 3 of 0x42 is 0).
    for (int column = 5; column <= 8; ++column) {
      for (int row = 1; row <= 3; ++row) {
        const bool ink = row > 1 || ((0x42 >> (column - 5)) & 1) != 0;
        expected[static_cast<size_t>(row)][static_cast<size_t>(column)] = ink ? '#' : '.';
      }
    }
    EXPECT_EQ(Picture(),
              WithCaret(expected, c.caret.left, c.caret.top, c.caret.right, c.caret.bottom))
        << c.name;
  }
}

TEST_F(TextEditTest, LongLineIsShiftedSoTheCaretStandsFourPixelsFromTheRight) {
  const Rect rect{2, 1, 13, 3};  // 12 wide
  // "ABCDEFG" is 21 wide; the caret at its end is at 21 and goes to 12 - 4 = 8: the
  // line moves 13 to the left.
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 7, u"ABCDEFG");
  const Rows expected = Glyphs({{u'A', -11, 1},
                                {u'B', -8, 1},
                                {u'C', -5, 1},
                                {u'D', -2, 1},
                                {u'E', 1, 1},
                                {u'F', 4, 1},
                                {u'G', 7, 1}},
                               rect);
  EXPECT_EQ(Picture(), WithCaret(expected, 10, 1, 11, 3));

  // With the caret at the start nothing moves.
  Clear();
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 0, u"ABCDEFG");
  EXPECT_EQ(Picture(),
            WithCaret(Glyphs({{u'A', 2, 1}, {u'B', 5, 1}, {u'C', 8, 1}, {u'D', 11, 1}}, rect), 2, 1,
                      3, 3));
}

TEST_F(TextEditTest, TextMovesUpSoThatTheCaretLineIsTheLastVisible) {
  const Rect rect{2, 1, 13, 6};  // two lines of 3
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 5, u"A\nB\nC");
  // Up by one line: B on top, C below it, the caret after C.
  const Rows expected = Glyphs({{u'A', 2, -2}, {u'B', 2, 1}, {u'C', 2, 4}}, rect);
  EXPECT_EQ(Picture(), WithCaret(expected, 5, 4, 6, 6));

  // The caret in the first line: the block stays at the top.
  Clear();
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 1, u"A\nB\nC");
  EXPECT_EQ(Picture(), WithCaret(Glyphs({{u'A', 2, 1}, {u'B', 2, 4}}, rect), 5, 1, 6, 3));
}

TEST_F(TextEditTest, VerticalAndHorizontalAlignment) {
  const Rect rect{2, 0, 13, 6};  // 12 x 7
  struct Case {
    const char* name;
    uint8_t horizontal;
    uint8_t vertical;
    int x;
    int y;
  };
  const Case cases[] = {
      {"top left", TEXT_ALIGN_START, TEXT_VALIGN_TOP, 2, 0},
      {"middle centre", TEXT_ALIGN_CENTER, TEXT_VALIGN_MIDDLE, 5, 2},  // (12-6)/2, (7-3)/2
      {"bottom end", TEXT_ALIGN_END, TEXT_VALIGN_BOTTOM, 8, 4},
  };
  for (const Case& c : cases) {
    Clear();
    layout_.horizontalAlign = c.horizontal;
    layout_.verticalAlign = c.vertical;
    DrawTextEdit(&dc_, &rect, &layout_, nullptr, 0, u"AB");
    EXPECT_EQ(Picture(), Glyphs({{u'A', c.x, c.y}, {u'B', c.x + 3, c.y}}, rect)) << c.name;
  }
}

TEST_F(TextEditTest, CaretIsKeptWithinTheBox) {
  // 3 wide: the 4-pixel margin cannot be kept, the caret stays at the left edge.
  const Rect narrow{2, 1, 4, 3};
  DrawTextEdit(&dc_, &narrow, &layout_, &caret_, 3, u"ABC");
  EXPECT_EQ(Picture(), WithCaret(Glyphs({}, narrow), 2, 1, 3, 3));

  // 2 high with 3-pixel lines: the caret line's top stays at the box's top.
  Clear();
  const Rect low{2, 1, 13, 2};
  DrawTextEdit(&dc_, &low, &layout_, &caret_, 3, u"A\nB");
  EXPECT_EQ(Picture(), WithCaret(Glyphs({{u'B', 2, 1}}, low), 5, 1, 6, 2));

  // An underline keeps the same 4 pixels clear as a bar: one wider than that runs on to
  // the box's edge, where the clip cuts it.
  Clear();
  DcSetCaretMode(&dc_, CARET_UNDERLINE);
  font_.SetAdvance(u'W', 6);
  const Rect box{2, 1, 13, 3};
  DrawTextEdit(&dc_, &box, &layout_, &caret_, 3, u"ABCW");
  // The caret at 9 would leave 12 - 9 = 3 pixels: the line moves 1 left, W and the
  // caret under it stand at 10 .. 15 and show up to 13.
  Rows expected = Glyphs({{u'A', 1, 1}, {u'B', 4, 1}, {u'C', 7, 1}}, box);
  for (int column = 10; column <= 13; ++column) {
    for (int row = 1; row <= 3; ++row) {
      const bool ink = row > 1 || ((u'W' >> (column - 10)) & 1) != 0;
      expected[static_cast<size_t>(row)][static_cast<size_t>(column)] = ink ? '#' : '.';
    }
  }
  EXPECT_EQ(Picture(), WithCaret(expected, 10, 2, 13, 3));
}

TEST_F(TextEditTest, ScaleAndSpacingPlaceCaretAndGlyphsAlike) {
  // Each character takes 3 x 2 + 1 = 7: B starts at 2 + 7 = 9, where the caret stands.
  SetFont(2, 1, 0);
  DcSetCaretMode(&dc_, CARET_BAR_THIN);
  const Rect rect{2, 1, 21, 3};
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 1, u"AB");
  const Rows expected = Glyphs({{u'A', 2, 1}, {u'B', 9, 1}}, rect, 2);
  EXPECT_EQ(Picture(), WithCaret(expected, 9, 1, 9, 3));
  // At the end: 2 + 14 = 16.
  Clear();
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 2, u"AB");
  EXPECT_EQ(Picture(), WithCaret(expected, 16, 1, 16, 3));
}

TEST_F(TextEditTest, HostDrawsTheCaretWhenKindBitSevenIsSet) {
  PortServiceSetHostBinding(SVC_DRAW_CARET, reinterpret_cast<PortServiceFn>(&RecordCaret));
  font_.SetAdvance(u'B', 5);
  const Rect rect{2, 1, 13, 3};
  caret_.kind = CARET_KIND_HOST | 5;
  caret_.value = 0x123456;
  dc_.origin = Point{1, 0};  // logical x 2 is device x 1
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 0, u"AB");
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 1, u"AB");
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 2, u"AB");
  const std::vector<CaretCall> expected = {
      {5, 0x123456, 1, 1, 3, 3},  // before A: A's width
      {5, 0x123456, 4, 1, 5, 3},  // before B: B's width
      {5, 0x123456, 9, 1, 5, 3},  // at the end: the last character's width
  };
  EXPECT_EQ(g_carets, expected);
  // The library drew no caret.
  for (const std::string& row : Picture()) {
    EXPECT_EQ(row.find('x'), std::string::npos);
  }
}

TEST_F(TextEditTest, CaretPositionsCountUnitsAcrossLines) {
  PortServiceSetHostBinding(SVC_DRAW_CARET, reinterpret_cast<PortServiceFn>(&RecordCaret));
  caret_.kind = CARET_KIND_HOST;
  const Rect rect{2, 1, 13, 7};
  struct Case {
    const char* name;
    const char16_t* text;
    uint32_t position;
    bool shown;
    int16_t x;
    int16_t y;
  };
  const Case cases[] = {
      {"after CR LF", u"A\r\nB", 3, true, 2, 4},
      {"inside CR LF", u"A\r\nB", 2, false, 0, 0},
      {"end of the first line", u"A\r\nB", 1, true, 5, 1},
      {"after a final line feed", u"AB\n", 3, true, 2, 4},
      {"on an empty middle line", u"A\n\nB", 2, true, 2, 4},
      {"beyond the text", u"AB", 5, false, 0, 0},
      {"empty text", u"", 0, true, 2, 1},
  };
  for (const Case& c : cases) {
    g_carets.clear();
    DrawTextEdit(&dc_, &rect, &layout_, &caret_, c.position, c.text);
    ASSERT_EQ(g_carets.size(), c.shown ? 1u : 0u) << c.name;
    if (c.shown) {
      EXPECT_EQ(g_carets[0].x, c.x) << c.name;
      EXPECT_EQ(g_carets[0].y, c.y) << c.name;
      EXPECT_EQ(g_carets[0].width, 3u) << c.name;
    }
  }
}

TEST_F(TextEditTest, RightToLeftFontMirrorsOnlyTheAlignment) {
  SetFont(1, 0, 1);
  const Rect rect{2, 1, 13, 3};
  // Start means the right edge; the characters still run left to right.
  DrawTextEdit(&dc_, &rect, &layout_, nullptr, 0, u"AB");
  EXPECT_EQ(Picture(), Glyphs({{u'A', 8, 1}, {u'B', 11, 1}}, rect));
  // Without a caret line a right-aligned text moves one pixel right.
  Clear();
  DrawTextEdit(&dc_, &rect, &layout_, nullptr, 9, u"AB");
  EXPECT_EQ(Picture(), Glyphs({{u'A', 9, 1}, {u'B', 12, 1}}, rect));
}

// Pen, text colours and clip come back; the fill keeps what a library caret set.
TEST_F(TextEditTest, StateAfterTheCall) {
  PortServiceSetHostBinding(SVC_DRAW_CARET, reinterpret_cast<PortServiceFn>(&RecordCaret));
  CaretRecord host;
  host.kind = CARET_KIND_HOST;
  host.value = 2;
  struct Case {
    const char* name;
    const CaretRecord* caret;
    uint32_t position;
    bool libraryCaret;
  };
  const Case cases[] = {
      {"library caret", &caret_, 1, true},
      {"no caret record", nullptr, 1, false},
      {"host caret", &host, 1, false},
      {"caret beyond the text", &caret_, 9, false},
  };
  const Rect clip{1, 1, 20, 6};
  const Rect rect{2, 1, 13, 3};
  layout_.surfaceTextColor = 9;
  layout_.surfaceTextBackColor = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    DcSetPenColor(&dc_, 7);
    DcSetTextColor(&dc_, 5);
    DcSetTextBackColor(&dc_, 6);
    DcSetFill(&dc_, 4, 8, COLOR_NONE);
    DcSetClip(&dc_, &clip);
    DrawTextEdit(&dc_, &rect, &layout_, c.caret, c.position, u"AB");
    const Rows glyphs = Glyphs({{u'A', 2, 1}, {u'B', 5, 1}}, rect);
    EXPECT_EQ(Picture(), c.libraryCaret ? WithCaret(glyphs, 5, 1, 6, 3) : glyphs);
    EXPECT_EQ(dc_.penColor, 7u);
    EXPECT_EQ(dc_.penColorGiven, 7u);
    EXPECT_EQ(dc_.textColor, 5u);
    EXPECT_EQ(dc_.textBackColor, 6u);
    EXPECT_EQ(dc_.fillPattern, c.libraryCaret ? FILL_SOLID_FOREGROUND : 4);
    EXPECT_EQ(dc_.fillForeground, c.libraryCaret ? kCaretColour : 8u);
    EXPECT_EQ(dc_.fillForegroundGiven, c.libraryCaret ? kCaretColour : 8u);
    EXPECT_EQ(dc_.fillBackground, COLOR_NONE);
    Rect after;
    DcGetClip(&dc_, &after);
    EXPECT_TRUE(RectEqual(&after, &clip));
  }
}

TEST_F(TextEditTest, NothingIsDrawnWithoutTextFontOrRoom) {
  struct Case {
    const char* name;
    const char16_t* text;
    Rect rect;
    int16_t topMargin;
    bool font;
  };
  const Rect rect{2, 1, 13, 3};
  const Case cases[] = {
      {"null text", nullptr, rect, 0, true},
      {"no font", u"AB", rect, 0, false},
      {"margins empty the box", u"AB", rect, 3, true},
      {"box outside the surface", u"AB", Rect{2, 20, 13, 30}, 0, true},
  };
  for (const Case& c : cases) {
    dc_.font = c.font ? handle_ : nullptr;
    layout_.topMargin = c.topMargin;
    DrawTextEdit(&dc_, &c.rect, &layout_, &caret_, 0, c.text);
    EXPECT_TRUE(Blank()) << c.name;
  }
}

TEST_F(TextEditTest, ManyLinesNeverOverrunTheLineTable) {
  // 40 lines in a box of one; the caret in line 30 shows it alone.
  std::u16string text;
  for (int i = 0; i < 40; ++i) {
    text += static_cast<char16_t>(u'A' + i % 7);
    text += u'\n';
  }
  const Rect rect{2, 1, 13, 3};
  DrawTextEdit(&dc_, &rect, &layout_, &caret_, 30 * 2 + 1, text.c_str());
  const auto ch = static_cast<char16_t>(u'A' + 30 % 7);
  EXPECT_EQ(Picture(), WithCaret(Glyphs({{ch, 2, 1}}, rect), 5, 1, 6, 3));
}

}  // namespace
