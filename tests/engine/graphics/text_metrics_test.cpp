/*
 * Checks how text is measured through the drawing context: line widths with character spacing, the
 * packed extent of multi-line text, line height from the font height service, per-character
 * metrics, the glyph measure and render calls, font scale, and the string step services. The
 * fixture opens a 16-high test font in which A is 8 wide, B 9 and every other character 8, and
 * reopens it when a case needs another spacing. Several tests swap a port service for a host
 * function, so they can watch what the text code does when a measurement fails or a service is
 * missing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_font.h"
#include "engine/port/port_services.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/test_font.h"

namespace {

using testsupport::GfxFixture;
using testsupport::TestFont;

// The test font's measure service, and a wrapper that cannot measure 'X'.
SvcFontGlyphFn g_measure = nullptr;
// Counts the measurements of 'X' that the wrapper refused, so a test can check how often the text
// code asked for one.
int g_failedMeasures = 0;

// Answers 0 for 'X' and passes every other character on to the saved measurer, so g_measure must
// be set before this is bound.
uint32_t MeasureExceptX(FontHandle* font, GlyphRecord* glyph) {
  if (glyph->current != nullptr && *glyph->current == u'X') {
    ++g_failedMeasures;
    return 0;
  }
  return g_measure(font, glyph);
}

int32_t Height20(FontHandle*) { return 20; }

// Casts any function to the generic service type; the function's signature must match what the
// service id expects.
template <typename F>
PortServiceFn Svc(F fn) {
  return reinterpret_cast<PortServiceFn>(fn);
}

class TextMetricsTest : public GfxFixture {
 protected:
  void SetUp() override {
    GfxFixture::SetUp();
    Start({});
  }
  void TearDown() override {
    font_.reset();
    GfxFixture::TearDown();
  }

  // Height 16: every character 8 wide except A (8) and B (9), set explicitly.
  void Start(const TestFont::Options& options, int8_t spacing = 0) {
    // The previous font is destroyed before the new one is built, so at most one TestFont exists
    // at a time.
    font_.reset();
    font_ = std::make_unique<TestFont>(options);
    font_->SetAdvance(u'A', 8);
    font_->SetAdvance(u'B', 9);
    Open(spacing);
  }

  void Open(int8_t spacing) {
    FontRecord record;
    // sizeof counts the terminator, so the face name is copied with its closing zero: 5 units, 10
    // bytes.
    std::memcpy(record.faceName, u"Test", sizeof(u"Test"));
    record.size = 16;
    record.horizontalScale = 1;
    record.verticalScale = 1;
    record.spacing = spacing;
    // A failed ASSERT here only leaves Open; the calling test goes on.
    ASSERT_NE(DcOpenFont(dc_, &record), nullptr);
  }

  // Height in the upper 16 bits, width in the lower: Extent(32, 18) is 0x00200012.
  static uint32_t Extent(int height, int width) {
    return (static_cast<uint32_t>(height) << 16) | static_cast<uint32_t>(width);
  }

  std::unique_ptr<TestFont> font_;
};

TEST_F(TextMetricsTest, WidthAddsSpacingBetweenCharacters) {
  struct Case {
    const char16_t* text;
    int8_t spacing;
    int32_t width;
  };
  // Spacing is added between characters, not after the last: 8 + 2 + 9 = 19, and 8 - 3 + 9 = 14.
  const std::vector<Case> cases = {
      {u"AB", 0, 17},
      {u"AB", 2, 19},
      // 8 - 9 and 9 - 9 are not positive: the widest advance.
      {u"AB", -9, 9},
      {u"AB", -8, 9},  // only B adds 1; 1 less the spacing
      {u"AB", -3, 14},
      {u"A\nB", 2, 19},  // a line feed adds nothing
      {u"A", 5, 8},
      {u"", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "spacing " << int{c.spacing} << " length "
                                    << std::u16string(c.text).size());
    // Reopened on each case, since the spacing comes from the record passed to DcOpenFont.
    Open(c.spacing);
    EXPECT_EQ(TextWidth(dc_, c.text), c.width);
  }
}

TEST_F(TextMetricsTest, SpacingCountsOnlyForFontsOfKindZero) {
  Open(2);
  // With kind 1 the spacing of 2 is dropped: 8 + 9 = 17 in both the width and the extent.
  dc_->font->kind = 1;
  EXPECT_EQ(TextWidth(dc_, u"AB"), 17);
  EXPECT_EQ(TextExtent(dc_, u"AB"), Extent(16, 17));
  const gfx::TextScale scale = gfx::TextFontScale(dc_);
  EXPECT_EQ(scale.spacing, 0);
  dc_->font->kind = 0;
  EXPECT_EQ(TextWidth(dc_, u"AB"), 19);
}

TEST_F(TextMetricsTest, UnmeasurableCharactersTakeNoRoom) {
  // The real measurer is saved before the wrapper replaces it, so the wrapper can forward to it.
  g_measure = PortServiceAs<SvcFontGlyphFn>(SVC_FONT_METRICS);
  g_failedMeasures = 0;
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_FONT_METRICS, Svc(&MeasureExceptX)));
  Open(2);
  // X adds neither width nor spacing: A, spacing, B gives 8 + 2 + 9 = 19.
  EXPECT_EQ(TextWidth(dc_, u"AXB"), 19);
  EXPECT_EQ(TextExtent(dc_, u"XAXB\nX"), Extent(32, 19));
  EXPECT_EQ(TextCharAdvance(dc_, u'X'), 0);
  EXPECT_EQ(TextCharHeight(dc_, u'X'), 0);
  // Six refusals: one from "AXB", three from "XAXB\nX", and one each from the advance and height
  // calls.
  EXPECT_EQ(g_failedMeasures, 6);
}

TEST_F(TextMetricsTest, ExtentStacksLinesAndTakesTheWidest) {
  struct Case {
    const char16_t* text;
    int8_t spacing;
    uint32_t extent;
  };
  // Each line adds 16 to the height; a final line feed starts a line of its own (32 for "AB\n"),
  // "\n\n" makes three empty lines (48), and the empty text still counts one line.
  const std::vector<Case> cases = {
      {u"A\nBB", 0, Extent(32, 18)},
      {u"BB\nA", 0, Extent(32, 18)},
      {u"A\nBB", 2, Extent(32, 20)},
      {u"A\nBB", -9, Extent(32, 9)},  // each line as wide as its widest character
      {u"", 0, Extent(16, 0)},
      {u"AB\n", 0, Extent(32, 17)},
      {u"\n\n", 3, Extent(48, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "spacing " << int{c.spacing} << " length "
                                    << std::u16string(c.text).size());
    Open(c.spacing);
    EXPECT_EQ(TextExtent(dc_, c.text), c.extent);
  }
}

TEST_F(TextMetricsTest, LineHeightComesFromTheFontHeightService) {
  EXPECT_EQ(gfx::TextLineHeight(dc_), 16);
  // Rebinding the height service changes the line height too: two lines of 20 make 40, as wide as
  // B (9).
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_FONT_HEIGHT, Svc(&Height20)));
  EXPECT_EQ(TextFontHeight(dc_), 20);
  EXPECT_EQ(gfx::TextLineHeight(dc_), 20);
  EXPECT_EQ(TextExtent(dc_, u"A\nB"), Extent(40, 9));
}

TEST_F(TextMetricsTest, CharacterMetricsLeaveTheInsetsOut) {
  TestFont::Options options;
  // The insets change neither the advance nor the width or extent.
  options.leftInset = 1;
  options.rightInset = 2;
  Start(options);
  EXPECT_EQ(TextCharAdvance(dc_, u'A'), 8);
  EXPECT_EQ(TextCharAdvance(dc_, u'B'), 9);
  EXPECT_EQ(TextCharHeight(dc_, u'A'), 16);
  EXPECT_EQ(TextFontHeight(dc_), 16);
  EXPECT_EQ(TextFontBaseWidth(dc_), 8);
  EXPECT_EQ(TextWidth(dc_, u"AB"), 17);
  EXPECT_EQ(TextExtent(dc_, u"AB\nA"), Extent(32, 17));
}

TEST_F(TextMetricsTest, WithoutAFontMeasuresAreZero) {
  // Without a font every measure is 0, and so is a call with a null context or null text.
  DcSetFontHandle(dc_, nullptr);
  EXPECT_EQ(TextCharAdvance(dc_, u'A'), 0);
  EXPECT_EQ(TextCharHeight(dc_, u'A'), 0);
  EXPECT_EQ(TextFontHeight(dc_), 0);
  EXPECT_EQ(TextFontBaseWidth(dc_), 0);
  EXPECT_EQ(TextWidth(dc_, u"AB"), 0);
  EXPECT_EQ(TextExtent(dc_, u"AB"), 0u);
  EXPECT_EQ(gfx::TextLineHeight(dc_), 0);
  GlyphRecord glyph;
  EXPECT_EQ(gfx::TextGlyphMeasure(dc_, u"A", &glyph), 0u);
  EXPECT_EQ(gfx::TextGlyphRender(dc_, u"A", &glyph), 0u);
  EXPECT_EQ(TextFontHeight(nullptr), 0);
  EXPECT_EQ(TextFontBaseWidth(nullptr), 0);
  EXPECT_EQ(TextWidth(nullptr, u"A"), 0);
  EXPECT_EQ(TextWidth(dc_, nullptr), 0);
}

TEST_F(TextMetricsTest, GlyphServicesFillTheRecord) {
  // Measuring fills current, next and the cell width but gives no bitmap; rendering gives a 1-bit
  // bitmap, and the font counts one render, so the measure did not render.
  const char16_t text[] = u"BA";
  GlyphRecord glyph;
  ASSERT_EQ(gfx::TextGlyphMeasure(dc_, text, &glyph), 1u);
  EXPECT_EQ(glyph.current, text);
  EXPECT_EQ(glyph.next, text + 1);
  EXPECT_EQ(glyph.cellWidth, 9);
  EXPECT_EQ(glyph.bitmap, nullptr);
  ASSERT_EQ(gfx::TextGlyphRender(dc_, text + 1, &glyph), 1u);
  EXPECT_EQ(glyph.current, text + 1);
  EXPECT_EQ(glyph.cellWidth, 8);
  EXPECT_EQ(glyph.bpp, 1);
  EXPECT_NE(glyph.bitmap, nullptr);
  EXPECT_EQ(font_->renders(), 1);
}

TEST_F(TextMetricsTest, FontScaleCountsZeroAsOne) {
  FontAttr& attr = *dc_->font->attr;
  // A scale of 0 is read as 1 in x; the y scale and spacing pass through.
  attr.scaleX = 0;
  attr.scaleY = 3;
  attr.spacing = -2;
  gfx::TextScale scale = gfx::TextFontScale(dc_);
  EXPECT_EQ(scale.sx, 1);
  EXPECT_EQ(scale.sy, 3);
  EXPECT_EQ(scale.spacing, -2);
  DcSetFontHandle(dc_, nullptr);
  scale = gfx::TextFontScale(dc_);
  EXPECT_EQ(scale.sx, 1);
  EXPECT_EQ(scale.sy, 1);
  EXPECT_EQ(scale.spacing, 0);
}

TEST_F(TextMetricsTest, StringStepsFollowTheStringServiceRules) {
  const char16_t text[] = u"abc";
  const char16_t empty[] = u"";
  const char16_t elsewhere[] = u"zz";
  EXPECT_EQ(TextLength(dc_, text), 3);
  EXPECT_EQ(TextLength(dc_, empty), 0);
  EXPECT_EQ(TextLength(dc_, nullptr), 0);

  struct Case {
    const char* name;
    const char16_t* string;
    const char16_t* position;
    const char16_t* prev;
    const char16_t* next;
  };
  // Before the first character there is no previous one (null), the step after the terminator
  // stays on it, and a position outside the string is answered as if it were the terminator.
  const std::vector<Case> cases = {
      {"first", text, text, nullptr, text + 1},
      {"middle", text, text + 1, text, text + 2},
      {"last", text, text + 2, text + 1, text + 3},
      {"terminator", text, text + 3, text + 2, text + 3},
      {"not in the string", text, elsewhere, text + 2, text + 3},
      {"empty", empty, empty, nullptr, empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextPrevChar(dc_, c.string, c.position), c.prev);
    EXPECT_EQ(TextNextChar(dc_, c.string, c.position), c.next);
  }
}

// A host's own string services answer instead.
const char16_t* g_seenPosition = nullptr;
// Returns a value no real string has, so the test can tell the host length service answered.
int32_t Len(DrawTarget*, const char16_t*) { return 99; }
// Records the position it was given and returns the string start, so the test sees both the call
// and its argument.
const char16_t* Step(DrawTarget*, const char16_t* text, const char16_t* position) {
  g_seenPosition = position;
  return text;
}

TEST_F(TextMetricsTest, BoundStringServicesAreUsed) {
  const char16_t text[] = u"abc";
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_STR_LEN, Svc(&Len)));
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_STR_PREV, Svc(&Step)));
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_STR_NEXT, Svc(&Step)));
  EXPECT_EQ(TextLength(dc_, text), 99);
  EXPECT_EQ(TextNextChar(dc_, text, text + 1), text);
  EXPECT_EQ(g_seenPosition, text + 1);
  EXPECT_EQ(TextPrevChar(dc_, text, text + 2), text);
  EXPECT_EQ(g_seenPosition, text + 2);
  // Unbinds the host functions for each id so that they stay bound no longer than this test.
  for (uint32_t id : {SVC_STR_LEN, SVC_STR_PREV, SVC_STR_NEXT}) {
    PortServiceSetHostBinding(id, nullptr);
  }
}

// The text code has no string steps of its own: without the services it answers
// nothing, and says so once, not on every call.
TEST_F(TextMetricsTest, WithoutStringServicesTheStepsAnswerNothing) {
  const char16_t text[] = u"abc";
  ASSERT_EQ(TextLength(dc_, text), 3);
  // Drops every binding; the log is cleared so that only the messages of the calls below are
  // counted.
  PortServicesResetForTesting();
  log_.Clear();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TextLength(dc_, text), 0);
    EXPECT_EQ(TextPrevChar(dc_, text, text + 1), nullptr);
    EXPECT_EQ(TextNextChar(dc_, text, text + 1), nullptr);
  }
  // Nine unanswered calls produce a single message.
  EXPECT_EQ(log_.CountContaining("not bound"), 1u);
  // Bound again, they answer, and a later loss is reported again.
  PortBindServices();
  EXPECT_EQ(TextLength(dc_, text), 3);
  EXPECT_EQ(TextNextChar(dc_, text, text + 1), text + 2);
  PortServicesResetForTesting();
  EXPECT_EQ(TextLength(dc_, text), 0);
  // A second loss after rebinding is reported once more, bringing the count to 2.
  EXPECT_EQ(log_.CountContaining("not bound"), 2u);
  // Rebound so that the services are in place again for later tests.
  PortBindServices();
}

}  // namespace
