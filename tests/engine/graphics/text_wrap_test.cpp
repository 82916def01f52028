#include "engine/graphics/gfx_text_wrap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_text_transform.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/test_font.h"

namespace {

using testsupport::TestFont;

struct GlyphCall {
  char16_t ch = 0;
  int x = 0;
  int y = 0;
};

std::vector<GlyphCall> g_glyphs;

void RecordGlyph(DrawTarget* /*dc*/, const GlyphRecord* glyph, uint16_t x, uint16_t y,
                 uint16_t /*sourceX*/, uint16_t /*width*/, uint16_t /*sourceY*/,
                 uint16_t /*height*/) {
  g_glyphs.push_back({*glyph->current, x, y});
}

// The glyphs drawn, one string per line (by y): "A10,5 B20,5|C10,15".
std::string Lines() {
  std::string out;
  int lastY = -1;
  for (const GlyphCall& g : g_glyphs) {
    if (lastY != -1) out += g.y == lastY ? " " : "|";
    lastY = g.y;
    out += static_cast<char>(g.ch);
    out += std::to_string(g.x) + "," + std::to_string(g.y);
  }
  return out;
}

// Characters per drawn line: "9 9 2".
std::string Counts() {
  std::string out;
  int lastY = -1;
  int count = 0;
  for (const GlyphCall& g : g_glyphs) {
    if (lastY != -1 && g.y != lastY) {
      out += std::to_string(count) + " ";
      count = 0;
    }
    lastY = g.y;
    ++count;
  }
  return count > 0 ? out + std::to_string(count) : out;
}

TextLayout Layout(uint8_t horizontal, uint8_t vertical) {
  TextLayout layout;
  layout.textColor = 0x0AAA;
  layout.horizontalAlign = horizontal;
  layout.verticalAlign = vertical;
  return layout;
}

constexpr const char16_t* kTwenty = u"ABCDEFGHIJKLMNOPQRST";

// A 200 x 80 layer, the test font at 10 x 10 pixels per character, glyphs recorded.
class TextWrapTest : public testsupport::GfxFixture {
 protected:
  static constexpr Rect kBox{10, 5, 104, 34};  // 95 x 30: three lines

  void SetUp() override {
    GfxFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    DcDestroy(dc_);
    Screen().width = 200;
    Screen().height = 80;
    ASSERT_EQ(PortLayersCreate(), 1);
    ASSERT_EQ(PortWorkSurfacesCreate(), 1);
    dc_ = DcCreate(0);
    ASSERT_NE(dc_, nullptr);
    TestFont::Options options;
    options.advance = 10;
    font_ = std::make_unique<TestFont>(options);
    handle_ = TextFontOpen(u"Test");
    ASSERT_NE(handle_, nullptr);
    handle_->attr->height = 10;
    DcSetFontHandle(dc_, handle_);
    Layer()->ops.DrawGlyph = &RecordGlyph;
    g_glyphs.clear();
    blocks_ = PoolBlocksInUse();
  }

  void TearDown() override {
    EXPECT_EQ(PoolBlocksInUse(), blocks_);  // line table and transformed copy given back
    DcSetFontHandle(dc_, nullptr);
    TextFontClose(handle_);
    font_.reset();
    PortSetTextShaper(nullptr, nullptr);
    GfxFixture::TearDown();
  }

  void Draw(const char16_t* text, const TextLayout& layout, Rect box = kBox) {
    g_glyphs.clear();
    DrawTextWrap(dc_, &box, &layout, text);
  }

  std::unique_ptr<TestFont> font_;
  FontHandle* handle_ = nullptr;
  uint32_t blocks_ = 0;
};

TEST_F(TextWrapTest, TwentyCharactersOfTenInNinetyFivePixels) {
  Draw(kTwenty, Layout(TEXT_ALIGN_CENTER, TEXT_VALIGN_TOP));
  EXPECT_EQ(Counts(), "9 9 2");
  // Lines of 90, 90 and 20 pixels centred in 95: offsets 2, 2 and 37.
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const int line = i / 9;
    const int x = 10 + (line < 2 ? 2 : 37) + 10 * (i % 9);
    if (i != 0) expected += i % 9 == 0 ? "|" : " ";
    expected += static_cast<char>('A' + i);
    expected += std::to_string(x) + "," + std::to_string(5 + 10 * line);
  }
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(font_->renders(), 20);

  // Nine characters fill a 90-pixel box exactly and still fit; 89 pixels take eight.
  Draw(kTwenty, Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP), Rect{10, 5, 99, 34});
  EXPECT_EQ(Counts(), "9 9 2");
  Draw(kTwenty, Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP), Rect{10, 5, 98, 34});
  EXPECT_EQ(Counts(), "8 8 4");
}

TEST_F(TextWrapTest, SpacingCountsTowardTheBreak) {
  struct Case {
    int8_t spacing;
    const char* counts;
    const char* lastLine;  // end-aligned, so its width shows
  };
  const Case cases[] = {
      // Each character takes 12: the ninth would need 96 + 10 > 95. Last line 4 x 12 - 2.
      {2, "8 8 4", "Q59,25 R71,25 S83,25 T95,25"},
      // Each character takes 7: thirteen fit (84 + 10 <= 95). Last line 7 x 7 + 3 = 52.
      {-3, "13 7", "N53,15 O60,15 P67,15 Q74,15 R81,15 S88,15 T95,15"},
  };
  for (const Case& c : cases) {
    handle_->attr->spacing = c.spacing;
    Draw(kTwenty, Layout(TEXT_ALIGN_END, TEXT_VALIGN_TOP));
    EXPECT_EQ(Counts(), c.counts) << int{c.spacing};
    const std::string lines = Lines();
    EXPECT_EQ(lines.substr(lines.rfind('|') + 1), c.lastLine) << int{c.spacing};
  }
}

TEST_F(TextWrapTest, LineFeedsEndLinesAsInTheBoxText) {
  const TextLayout top = Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP);
  struct Case {
    const char16_t* text;
    const char* counts;
    const char* secondLineStart;
  };
  const Case cases[] = {
      // A line feed right after a full line ends it: no empty line follows.
      {u"ABCDEFGHI\nJK", "9 2", "J10,15"},
      {u"ABCDEFGHI\r\nJK", "9 2", "J10,15"},
      {u"ABCDEFGHI\n\nJK", "9 2", "J10,25"},  // two line feeds: one empty line
      {u"ABC\nDEFGHIJKLMNO", "3 9 3", "D10,15"},
  };
  for (const Case& c : cases) {
    Draw(c.text, top);
    EXPECT_EQ(Counts(), c.counts) << c.counts;
    const std::string lines = Lines();
    const size_t bar = lines.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(lines.substr(bar + 1, lines.find(' ', bar) - bar - 1), c.secondLineStart);
  }
}

TEST_F(TextWrapTest, CharacterWiderThanTheBoxIsNeverPlaced) {
  font_->SetAdvance(u'W', 20);
  const Rect box{10, 5, 24, 44};  // 15 wide, 40 high: four lines at most
  // "A", then three empty attempts at W fill the line table; B is never reached.
  Draw(u"AWB", Layout(TEXT_ALIGN_START, TEXT_VALIGN_BOTTOM), box);
  EXPECT_EQ(Lines(), "A10,5");
  EXPECT_EQ(font_->renders(), 1);
}

TEST_F(TextWrapTest, RightToLeftLinesStartAtTheRightEdge) {
  handle_->attr->rightToLeft = 1;  // no shaper registered: the text is copied
  Draw(u"ABCDEFGHIJKL", Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP));
  EXPECT_EQ(Lines(),
            "A95,5 B85,5 C75,5 D65,5 E55,5 F45,5 G35,5 H25,5 I15,5|J95,15 K85,15 L75,15");
  handle_->attr->spacing = 2;
  Draw(u"ABCDEFGHIJKL", Layout(TEXT_ALIGN_END, TEXT_VALIGN_TOP));
  // Eight per line of 94 pixels; end alignment puts each line's last character at the
  // left edge, so the first line starts 1 in from the right edge.
  EXPECT_EQ(Counts(), "8 4");
  const std::string lines = Lines();
  EXPECT_EQ(lines.substr(0, lines.find(' ')), "A94,5");
  EXPECT_EQ(lines.substr(lines.rfind('|') + 1), "I46,15 J34,15 K22,15 L10,15");
}

TEST_F(TextWrapTest, NothingForNullTextOrMissingFont) {
  const Rect box = kBox;
  const TextLayout layout = Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP);
  DrawTextWrap(dc_, &box, &layout, nullptr);
  DrawTextWrapRtl(dc_, &box, &layout, nullptr);
  DcSetFontHandle(dc_, nullptr);
  DrawTextWrap(dc_, &box, &layout, u"AB");
  EXPECT_TRUE(g_glyphs.empty());
  EXPECT_EQ(font_->measures(), 0);
  DcSetFontHandle(dc_, handle_);
}

}  // namespace
