#include "engine/graphics/gfx_text_box.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shape_arabic.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "engine/port/port_services.h"
#include "engine/port/port_text_transform.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/test_font.h"

namespace {

using testsupport::TestFont;

// What the surface was asked to draw: glyphs through slot 7, strings through slot 8.
struct GlyphCall {
  char16_t ch = 0;
  int x = 0;
  int y = 0;
  int sourceX = 0;
  int width = 0;
  int sourceY = 0;
  int height = 0;
};

struct StringCall {
  std::u16string text;
  int x = 0;
  int y = 0;
  Rect clip;
  uint32_t pen = 0;
  uint32_t textColor = 0;
  uint32_t textBackColor = 0;
};

std::vector<GlyphCall> g_glyphs;
std::vector<StringCall> g_strings;

void RecordGlyph(DrawTarget* /*dc*/, const GlyphRecord* glyph, uint16_t x, uint16_t y,
                 uint16_t sourceX, uint16_t width, uint16_t sourceY, uint16_t height) {
  g_glyphs.push_back({*glyph->current, x, y, sourceX, width, sourceY, height});
}

void RecordString(DrawTarget* target, const char16_t* text, int32_t x, int32_t y, Rect clip) {
  const auto* dc = static_cast<const DrawContext*>(target);
  g_strings.push_back(
      {text, x, y, clip, dc->penColor, dc->textColor, dc->textBackColor});
}

// "A10,5 B20,5": character and device position of every glyph drawn.
std::string Positions() {
  std::string out;
  for (const GlyphCall& g : g_glyphs) {
    if (!out.empty()) out += ' ';
    out += static_cast<char>(g.ch);
    out += std::to_string(g.x) + "," + std::to_string(g.y);
  }
  return out;
}

// The glyph windows as well: "A10,5[0,0 10x10]".
std::string Windows() {
  std::string out;
  for (const GlyphCall& g : g_glyphs) {
    if (!out.empty()) out += ' ';
    out += static_cast<char>(g.ch);
    out += std::to_string(g.x) + "," + std::to_string(g.y) + "[" + std::to_string(g.sourceX) +
           "," + std::to_string(g.sourceY) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height) + "]";
  }
  return out;
}

TextLayout Layout(uint8_t horizontal, uint8_t vertical) {
  TextLayout layout;
  layout.textColor = 0x0AAA;
  layout.horizontalAlign = horizontal;
  layout.verticalAlign = vertical;
  return layout;
}

TestFont::Options FontOptions() {
  TestFont::Options options;
  options.advance = 10;
  return options;
}

// A 200 x 80 layer, the test font at 10 x 10 pixels per character, glyphs recorded.
class TextBoxTest : public testsupport::GfxFixture {
 protected:
  static constexpr int kSurfaceWidth = 200;
  static constexpr int kSurfaceHeight = 80;
  static constexpr Rect kBox{10, 5, 109, 54};  // 100 x 50

  void SetUp() override {
    GfxFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    DcDestroy(dc_);
    Screen().width = kSurfaceWidth;
    Screen().height = kSurfaceHeight;
    ASSERT_EQ(PortLayersCreate(), 1);
    ASSERT_EQ(PortWorkSurfacesCreate(), 1);
    dc_ = DcCreate(0);
    ASSERT_NE(dc_, nullptr);
    font_ = std::make_unique<TestFont>(FontOptions());
    handle_ = TextFontOpen(u"Test");
    ASSERT_NE(handle_, nullptr);
    handle_->attr->height = 10;
    DcSetFontHandle(dc_, handle_);
    g_glyphs.clear();
    g_strings.clear();
    Layer()->ops.DrawGlyph = &RecordGlyph;
    blocks_ = PoolBlocksInUse();
  }

  void TearDown() override {
    // Every path gives the line table and the transformed copy back.
    EXPECT_EQ(PoolBlocksInUse(), blocks_);
    DcSetFontHandle(dc_, nullptr);
    TextFontClose(handle_);
    font_.reset();
    PortSetTextShaper(nullptr, nullptr);
    GfxFixture::TearDown();
  }

  std::string Draw(const char16_t* text, const TextLayout& layout, Rect box = kBox) {
    g_glyphs.clear();
    DrawTextBox(dc_, &box, &layout, text);
    return Positions();
  }

  std::unique_ptr<TestFont> font_;
  FontHandle* handle_ = nullptr;
  uint32_t blocks_ = 0;
};

TEST_F(TextBoxTest, TwoLinesMiddleAlignedAsOneBlockWithTheGap) {
  DcSetLineGap(dc_, 4);
  // Block = 2 x 10 + 4 = 24 high: (50 - 24) / 2 = 13 from the top; A and B centred.
  EXPECT_EQ(Draw(u"A\r\nB", Layout(TEXT_ALIGN_CENTER, TEXT_VALIGN_MIDDLE)), "A55,18 B55,32");
}

TEST_F(TextBoxTest, AlignmentsPlaceEachLineInTheBox) {
  DcSetLineGap(dc_, 4);
  struct Case {
    uint8_t horizontal;
    uint8_t vertical;
    const char* expected;
  };
  const Case cases[] = {
      {TEXT_ALIGN_START, TEXT_VALIGN_TOP, "A10,5 B20,5 C10,19"},
      {TEXT_ALIGN_CENTER, TEXT_VALIGN_MIDDLE, "A50,18 B60,18 C55,32"},
      // Block 24 high at the bottom: 50 - 24 = 26; each line ends at the right edge.
      {TEXT_ALIGN_END, TEXT_VALIGN_BOTTOM, "A90,31 B100,31 C100,45"},
      {7, 9, "A10,5 B20,5 C10,19"},  // unknown values act as start and top
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Draw(u"AB\r\nC", Layout(c.horizontal, c.vertical)), c.expected)
        << int{c.horizontal} << "/" << int{c.vertical};
  }
}

TEST_F(TextBoxTest, MarginsShrinkTheBoxAndItsClip) {
  TextLayout layout = Layout(TEXT_ALIGN_END, TEXT_VALIGN_BOTTOM);
  layout.leftMargin = 3;
  layout.rightMargin = 9;   // right edge 100
  layout.topMargin = 2;
  layout.bottomMargin = 4;  // bottom edge 50
  EXPECT_EQ(Draw(u"AB", layout), "A81,41 B91,41");

  // A margin eating the whole box leaves nothing to draw.
  layout.leftMargin = 60;
  layout.rightMargin = 41;
  EXPECT_EQ(Draw(u"AB", layout), "");
}

TEST_F(TextBoxTest, TrailingAndDoubleLineFeeds) {
  const TextLayout bottom = Layout(TEXT_ALIGN_START, TEXT_VALIGN_BOTTOM);
  struct Case {
    const char16_t* text;
    const char* expected;
  };
  const Case cases[] = {
      {u"AB", "A10,45 B20,45"},
      {u"AB\n", "A10,45 B20,45"},    // no empty last line
      {u"AB\r\n", "A10,45 B20,45"},
      {u"A\n\nB", "A10,25 B10,45"},  // the empty line keeps its height
      {u"A\r\n\r\nB", "A10,25 B10,45"},
      {u"\n", ""},
      {u"", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Draw(cases[i].text, bottom), cases[i].expected) << "case " << i;
  }
}

TEST_F(TextBoxTest, LoneCarriageReturnIsACharacter) {
  font_->SetAdvance(u'\r', 6);
  // One line of 10 + 6 + 10 = 26 pixels, centred: (100 - 26) / 2 = 37.
  EXPECT_EQ(Draw(u"A\rB", Layout(TEXT_ALIGN_CENTER, TEXT_VALIGN_TOP)), "A47,5 \r57,5 B63,5");
}

TEST_F(TextBoxTest, LinesBeyondTheBoxHeightAreIgnored) {
  const Rect box{10, 5, 109, 29};  // 25 high: at most (25 + 9) / 10 = 3 lines
  const TextLayout top = Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP);
  DrawTextBox(dc_, &box, &top, u"A\nB\nC\nD\nE");
  // The third line is cut by the box's bottom edge.
  EXPECT_EQ(Windows(), "A10,5[0,0 10x10] B10,15[0,0 10x10] C10,25[0,0 10x5]");
  EXPECT_EQ(font_->renders(), 3);

  // Three lines of 10 in 25 bottom-aligned start 5 above the box and are clipped.
  g_glyphs.clear();
  const TextLayout bottom = Layout(TEXT_ALIGN_START, TEXT_VALIGN_BOTTOM);
  DrawTextBox(dc_, &box, &bottom, u"A\nB\nC\nD\nE");
  EXPECT_EQ(Windows(), "A10,5[0,5 10x5] B10,10[0,0 10x10] C10,20[0,0 10x10]");
}

TEST_F(TextBoxTest, SpacingAppliesBetweenCharactersOnly) {
  // Spacing 2: the line is 10 + 2 + 10 = 22 wide, so the end alignment is exact.
  handle_->attr->spacing = 2;
  EXPECT_EQ(Draw(u"AB", Layout(TEXT_ALIGN_END, TEXT_VALIGN_TOP)), "A88,5 B100,5");
  EXPECT_EQ(Draw(u"AB", Layout(TEXT_ALIGN_CENTER, TEXT_VALIGN_TOP)), "A49,5 B61,5");

  // Spacing -3: a character of advance 2 takes no room and nothing moves backwards.
  handle_->attr->spacing = -3;
  font_->SetAdvance(u'X', 2);
  EXPECT_EQ(Draw(u"AXB", Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP)), "A10,5 X17,5 B17,5");
  // Width 7 + 0 + 7 + 3 = 17: (100 - 17) / 2 = 41.
  EXPECT_EQ(Draw(u"AXB", Layout(TEXT_ALIGN_CENTER, TEXT_VALIGN_TOP)), "A51,5 X58,5 B58,5");
}

TEST_F(TextBoxTest, CharactersOutsideTheClipAreOnlyMeasured) {
  const Rect box{10, 5, 39, 14};  // 30 wide; "ABCDE" is 50, centred 10 left of the box
  const TextLayout centre = Layout(TEXT_ALIGN_CENTER, TEXT_VALIGN_TOP);
  EXPECT_EQ(Draw(u"ABCDE", centre, box), "B10,5 C20,5 D30,5");
  EXPECT_EQ(font_->renders(), 3);  // A is stepped over, E ends the line

  // Mirrored: the line starts 10 right of the box and runs leftwards.
  handle_->attr->rightToLeft = 1;
  EXPECT_EQ(Draw(u"ABCDE", centre, box), "B30,5 C20,5 D10,5");
  EXPECT_EQ(font_->renders(), 6);
}

TEST_F(TextBoxTest, RightToLeftStartsAtTheRightEdge) {
  GfxRegisterPortHooks();
  handle_->attr->rightToLeft = 1;
  // The transform reverses the left-to-right run, so it reads "AB" when drawn leftwards
  // from the right edge.
  struct Case {
    uint8_t horizontal;
    const char* expected;
  };
  const Case cases[] = {
      {TEXT_ALIGN_START, "B100,5 A90,5"},
      {TEXT_ALIGN_CENTER, "B60,5 A50,5"},
      {TEXT_ALIGN_END, "B20,5 A10,5"},  // ends at the left edge
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Draw(u"AB", Layout(c.horizontal, TEXT_VALIGN_TOP)), c.expected)
        << int{c.horizontal};
  }
  // Spacing moves the pen leftwards too.
  handle_->attr->spacing = 2;
  EXPECT_EQ(Draw(u"AB", Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP)), "B100,5 A88,5");
}

// Service 137 as a host could bind it: checks the call and fills its whole buffer.
int g_transformCalls = 0;
bool g_transformBufferZeroed = true;
int32_t g_transformLength = -1;
int32_t g_transformCapacity = -1;

void FillTransform(const DrawTarget* /*dc*/, const char16_t* /*source*/, int32_t length,
                   char16_t* out, int32_t capacity) {
  ++g_transformCalls;
  g_transformLength = length;
  g_transformCapacity = capacity;
  for (int32_t i = 0; i < capacity; ++i) {
    g_transformBufferZeroed = g_transformBufferZeroed && out[i] == 0;
  }
  for (int32_t i = 0; i < capacity; ++i) {
    out[i] = u'Z';  // not even a terminator: the layout must stop by itself
  }
}

class TextBoxTransformTest : public TextBoxTest {
 protected:
  void SetUp() override {
    TextBoxTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    g_transformCalls = 0;
    g_transformBufferZeroed = true;
    g_transformLength = g_transformCapacity = -1;
    ASSERT_TRUE(PortServiceSetHostBinding(SVC_TEXT_TRANSFORM,
                                          reinterpret_cast<PortServiceFn>(&FillTransform)));
    PortBindServices();
  }

  void ReleasePool() {
    for (void* p : taken_) {
      PortPoolFree(1, 0, p);
    }
    taken_.clear();
  }

  std::vector<void*> taken_;
};

TEST_F(TextBoxTransformTest, HandsTheServiceAZeroedBufferOfLengthPlusOne) {
  EXPECT_EQ(Draw(u"abc", Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP)), "Z10,5 Z20,5 Z30,5");
  EXPECT_EQ(g_transformCalls, 1);
  EXPECT_EQ(g_transformLength, 3);
  EXPECT_EQ(g_transformCapacity, 4);
  EXPECT_TRUE(g_transformBufferZeroed);
}

TEST_F(TextBoxTransformTest, PoolShortageDrawsUnshapedOrNothing) {
  // Room for the 2-line table (32 bytes) but not for 41 units of text: drawn unchanged.
  const char16_t* text = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  const Rect box{10, 5, 109, 24};
  const TextLayout top = Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP);
  for (uint32_t size : {4096u, 1024u, 236u}) {
    while (void* p = PortPoolAlloc(1, 0, size)) {
      taken_.push_back(p);
    }
  }
  void* room = PortPoolAlloc(1, 0, 44);
  ASSERT_NE(room, nullptr);
  while (void* p = PortPoolAlloc(1, 0, 12)) {
    taken_.push_back(p);
  }
  ASSERT_EQ(PortPoolFree(1, 0, room), 1);
  log_.Clear();
  EXPECT_EQ(Draw(text, top, box),
            "A10,5 B20,5 C30,5 D40,5 E50,5 F60,5 G70,5 H80,5 I90,5 J100,5");
  EXPECT_EQ(g_transformCalls, 0);
  EXPECT_EQ(log_.CountContaining("transform buffer"), 1u);

  // No room for the line table either: nothing at all.
  room = PortPoolAlloc(1, 0, 44);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(Draw(text, top, box), "");
  EXPECT_EQ(log_.CountContaining("line table"), 1u);
  ASSERT_EQ(PortPoolFree(1, 0, room), 1);
  ReleasePool();
}

TEST_F(TextBoxTest, SurfaceStringOperationTakesASingleUnscaledLine) {
  Layer()->ops.DrawString = &RecordString;
  const TextLayout centre = Layout(TEXT_ALIGN_CENTER, TEXT_VALIGN_MIDDLE);
  EXPECT_EQ(Draw(u"AB", centre), "");
  ASSERT_EQ(g_strings.size(), 1u);
  EXPECT_EQ(g_strings[0].text, u"AB");
  EXPECT_EQ(g_strings[0].x, 50);
  EXPECT_EQ(g_strings[0].y, 25);
  EXPECT_EQ(g_strings[0].clip.left, 10);
  EXPECT_EQ(g_strings[0].clip.top, 5);
  EXPECT_EQ(g_strings[0].clip.right, 109);
  EXPECT_EQ(g_strings[0].clip.bottom, 54);

  // Two lines, or an enlarged font, go glyph by glyph.
  g_strings.clear();
  EXPECT_EQ(Draw(u"A\nB", centre), "A55,20 B55,30");
  EXPECT_TRUE(g_strings.empty());
  handle_->attr->scaleX = 2;
  Draw(u"AB", centre);
  EXPECT_TRUE(g_strings.empty());
}

TEST_F(TextBoxTest, PenTextColoursAndClipAreRestored) {
  Layer()->ops.DrawString = &RecordString;
  DcSetPenColor(dc_, 0x1111);
  DcSetTextColor(dc_, 0x2222);
  DcSetTextBackColor(dc_, 0x3333);
  const Rect clip{2, 3, 150, 70};
  DcSetClip(dc_, &clip);
  TextLayout layout = Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP);
  layout.textColor = 0x0AAA;
  layout.surfaceTextColor = 0x0BBB;
  layout.surfaceTextBackColor = 0x0CCC;
  Draw(u"AB", layout);
  ASSERT_EQ(g_strings.size(), 1u);
  EXPECT_EQ(g_strings[0].pen, 0x0AAAu);  // the layout's colours during the call
  EXPECT_EQ(g_strings[0].textColor, 0x0BBBu);
  EXPECT_EQ(g_strings[0].textBackColor, 0x0CCCu);

  EXPECT_EQ(dc_->penColor, 0x1111u);
  EXPECT_EQ(dc_->penColorGiven, 0x1111u);
  EXPECT_EQ(dc_->textColor, 0x2222u);
  EXPECT_EQ(dc_->textBackColor, 0x3333u);
  EXPECT_EQ(dc_->clip.left, 2);
  EXPECT_EQ(dc_->clip.top, 3);
  EXPECT_EQ(dc_->clip.right, 150);
  EXPECT_EQ(dc_->clip.bottom, 70);

  // The same through the glyph path, and with a box outside the clip (nothing drawn).
  Layer()->ops.DrawString = nullptr;
  Draw(u"A\nB", layout);
  const Rect outside{160, 72, 199, 79};
  EXPECT_EQ(Draw(u"AB", layout, outside), "");
  EXPECT_EQ(dc_->penColor, 0x1111u);
  EXPECT_EQ(dc_->textColor, 0x2222u);
  EXPECT_EQ(dc_->textBackColor, 0x3333u);
  EXPECT_EQ(dc_->clip.right, 150);
  EXPECT_EQ(dc_->clip.bottom, 70);
}

TEST_F(TextBoxTest, GlyphPixelsTakeTheLayoutColourOverTheFillBackground) {
  Layer()->ops.DrawGlyph = nullptr;  // software path: real pixels
  Fill(Layer(), 0x0055);
  DcSetFillBg(dc_, 0x0077);
  DcSetPenColor(dc_, 0x1111);
  const Rect box{20, 10, 29, 19};
  const TextLayout layout = Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP);
  Draw(u"A", layout, box);
  // Top row spells 0x41 (columns 0 and 6), the rows below are full ink.
  std::string top;
  std::string second;
  for (int x = 19; x <= 30; ++x) {
    top += Pixel(Layer(), x, 10) == 0x0AAA ? '#' : Pixel(Layer(), x, 10) == 0x0077 ? '-' : '.';
    second += Pixel(Layer(), x, 11) == 0x0AAA ? '#' : '.';
  }
  EXPECT_EQ(top, ".#-----#---.");
  EXPECT_EQ(second, ".##########.");
  EXPECT_EQ(Pixel(Layer(), 20, 20), 0x0055u);  // nothing below the cell
}

TEST_F(TextBoxTest, EnlargedFontScalesLineHeightAndAdvance) {
  Layer()->ops.DrawGlyph = nullptr;
  Fill(Layer(), 0);
  DcSetTextFlags(dc_, TEXT_FLAG_KEEP_BACKGROUND);
  handle_->attr->scaleX = 2;
  handle_->attr->scaleY = 2;
  handle_->attr->height = 5;  // 5 x 5 cells drawn 10 x 10
  handle_->attr->spacing = 1;
  font_->SetAdvance(u'A', 5);
  font_->SetAdvance(u'B', 5);
  const Rect box{10, 5, 109, 54};
  Draw(u"AB\nA", Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP), box);
  auto row = [&](int y) {
    std::string s;
    for (int x = 9; x <= 32; ++x) s += Pixel(Layer(), x, y) == 0x0AAA ? '#' : '.';
    return s;
  };
  // Bitmap row 0 spells the code (A: column 0, B: column 1) in device rows 5 and 6;
  // row 1 (full ink) is rows 7 and 8. B starts 10 + 1 further on.
  EXPECT_EQ(row(5), ".##...........##........");
  EXPECT_EQ(row(7), ".##########.##########..");
  // The second line starts 10 lower.
  EXPECT_EQ(row(15), ".##.....................");
  EXPECT_EQ(row(17), ".##########.............");
}

TEST_F(TextBoxTest, NothingForNullTextMissingFontOrBadArguments) {
  log_.Clear();
  const TextLayout layout = Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP);
  const Rect box = kBox;
  EXPECT_EQ(Draw(nullptr, layout), "");
  EXPECT_EQ(font_->measures(), 0);
  DrawTextBoxRtl(dc_, &box, &layout, nullptr);
  EXPECT_EQ(log_.Count(), 0u);  // a missing caption is not an error

  DcSetFontHandle(dc_, nullptr);
  EXPECT_EQ(Draw(u"AB", layout), "");
  DcSetFontHandle(dc_, handle_);

  DrawTextBox(dc_, nullptr, &layout, u"AB");
  DrawTextBox(dc_, &box, nullptr, u"AB");
  DrawTextBox(nullptr, &box, &layout, u"AB");
  EXPECT_TRUE(g_glyphs.empty());
  EXPECT_EQ(log_.CountContaining("DrawTextBox"), 3u);
}

// Service 52 failing on 'x', as a font without that character would.
uint32_t MeasureRefusingX(FontHandle* /*font*/, GlyphRecord* glyph) {
  if (*glyph->current == u'x') return 0;
  glyph->next = glyph->current + 1;
  glyph->cellWidth = 10;
  glyph->cellHeight = 10;
  glyph->leftInset = glyph->rightInset = 0;
  glyph->bpp = 0;
  glyph->bitmap = nullptr;
  return 1;
}

TEST_F(TextBoxTest, UnmeasurableCharactersTakeNoRoom) {
  const PortServiceFn testFont = PortServiceGet(SVC_FONT_METRICS);
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_FONT_METRICS,
                                        reinterpret_cast<PortServiceFn>(&MeasureRefusingX)));
  PortBindServices();
  // Width 20: centred at (100 - 20) / 2 = 40; the x are skipped one unit at a time.
  EXPECT_EQ(Draw(u"AxxB", Layout(TEXT_ALIGN_CENTER, TEXT_VALIGN_TOP)), "A50,5 B60,5");
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_FONT_METRICS, testFont));
  PortBindServices();
}

class FakeTables : public ProjectTables {
 public:
  uint32_t StringCount() const override { return 2; }
  const char16_t* String(uint8_t /*locale*/, uint16_t id) const override {
    return id == 1 ? u"AB" : nullptr;
  }
};

TEST_F(TextBoxTest, DrawTextByIdDrawsTheProjectString) {
  FakeTables tables;
  PortSetProjectTables(&tables);
  const TextLayout layout = Layout(TEXT_ALIGN_START, TEXT_VALIGN_TOP);
  const Rect box = kBox;
  DrawTextById(dc_, &box, &layout, 1);
  EXPECT_EQ(Positions(), "A10,5 B20,5");
  g_glyphs.clear();
  DrawTextById(dc_, &box, &layout, 0);  // no string
  DrawTextById(dc_, &box, &layout, 7);  // beyond the count
  EXPECT_TRUE(g_glyphs.empty());
  PortSetProjectTables(nullptr);
}

}  // namespace
