// The caption functions every captioned part draws and measures with. The test font:
// font 0 is 8 pixels high with 4-pixel cells whose top row spells the character code
// (column x is ink when bit x is set) and whose other rows are full ink.
#include "engine/parts/part_caption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::PartTables;
using testsupport::Rows;

// kInk is the caption's text colour and kBlink the blink colour; the canvas picture prints a
// pixel's value as its digit, so they show as 5 and 9 in the expected rows.
constexpr uint32_t kInk = 5;
constexpr uint32_t kBlink = 9;

// A part with one caption and nothing else.
class CaptionPart : public PartBase {
 public:
  // Text() points each caption at this field, so margins, alignment or colour a test sets here
  // reach every caption built afterwards.
  TextLayout layout{};
  uint16_t stringId = 1;
  uint16_t fontId = 0;

  // Builds a fresh caption from the current stringId and fontId with the part's client rectangle
  // as its box, so tests change those fields and call Text() again instead of keeping an old
  // caption.
  Caption Text() {
    Caption c;
    c.stringId = stringId;
    c.fontId = fontId;
    c.layout = &layout;
    GetClientRect(&c.box);
    return c;
  }
};

class CaptionTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Strings are looked up by index from 0: id 0 is "Z", 1 is "AB" (the part's default) and 2 is
    // "ABCDEFGHIJ"; any id past the end, such as 77, has no string.
    tables_.strings = {u"Z", u"AB", u"ABCDEFGHIJ"};
    tables_.fonts.push_back(PartTables::TestFace(20));     // 1: 10-pixel cells
    tables_.fonts.push_back(PartTables::TestFace(20, 2));  // 2: the same, twice as wide
    tables_.fonts.push_back(PartTables::TestFace(20, 0));  // 3: horizontal scale 0
    part = Make<CaptionPart>();
    ASSERT_NE(part, nullptr);
    // The 12 x 8 box holds "AB" in font 0 (two 4-pixel cells, 8 pixels) with 4 columns to spare,
    // which the expected pictures show as dots after column 8.
    testsupport::Place(*part, 0, 0, 12, 8);
    part->layout.textColor = kInk;
  }
  void TearDown() override {
    if (part != nullptr) {
      Discard(part);
    }
    PartHarness::TearDown();
  }

  // Cuts the top-left rows x columns corner out of the canvas picture, so expectations compare
  // only the region the caption can reach.
  Rows Top(int rows, int columns) const {
    Rows all = canvas_.Picture();
    Rows out;
    for (int y = 0; y < rows; ++y) {
      out.push_back(all[static_cast<size_t>(y)].substr(0, static_cast<size_t>(columns)));
    }
    return out;
  }

  // Puts the part into the one combination the scroll tests need, running run state with the
  // scrolling machine state, so Caption_IsScrolling answers true and the draw shifts the text by
  // offset.
  void Scrolling(int32_t offset) {
    part->scroll.mode = 1;
    part->scrollRunState = CAPTION_SCROLL_RUNNING;
    part->scrollState = CAPTION_STATE_SCROLLING;
    part->scrollOffset = offset;
  }

  CaptionPart* part = nullptr;
};

// The table pins the rule: the offset counts only in the scrolling and end states, and only when
// the run state is not stopped; paused and an unknown run state 7 count like running, while an
// unknown machine state 5 does not.
TEST_F(CaptionTest, ScrollingTextOnlyWhileRunningAndScrollingOrAtTheEnd) {
  struct Case {
    uint8_t run;
    uint8_t state;
    bool scrolling;
  };
  const Case cases[] = {
      {CAPTION_SCROLL_STOPPED, CAPTION_STATE_SCROLLING, false},
      {CAPTION_SCROLL_STOPPED, CAPTION_STATE_END, false},
      {CAPTION_SCROLL_RUNNING, CAPTION_STATE_START, false},
      {CAPTION_SCROLL_RUNNING, CAPTION_STATE_DELAY, false},
      {CAPTION_SCROLL_RUNNING, CAPTION_STATE_FITS, false},
      {CAPTION_SCROLL_RUNNING, CAPTION_STATE_SCROLLING, true},
      {CAPTION_SCROLL_RUNNING, CAPTION_STATE_END, true},
      {CAPTION_SCROLL_PAUSED, CAPTION_STATE_SCROLLING, true},
      {CAPTION_SCROLL_PAUSED, CAPTION_STATE_END, true},
      {7, CAPTION_STATE_SCROLLING, true},
      {CAPTION_SCROLL_RUNNING, 5, false},
  };
  for (const Case& c : cases) {
    part->scrollRunState = c.run;
    part->scrollState = c.state;
    EXPECT_EQ(Caption_IsScrolling(*part), c.scrolling) << int(c.run) << " " << int(c.state);
  }
}

// "A" (0x41) has ink in column 0 and "B" (0x42) in column 1 of its cell; an offset of 4 is one
// whole cell, so "A" leaves the box and "B" starts at column 0.
TEST_F(CaptionTest, BoxTextAtItsPlaceScrollingTextShiftedByTheOffset) {
  Caption_Draw(*part, canvas_.dc, part->Text());
  EXPECT_EQ(Top(2, 14), (Rows{"5....5........", "55555555......"}));

  canvas_.Clear();
  Scrolling(4);
  Caption_Draw(*part, canvas_.dc, part->Text());
  EXPECT_EQ(Top(2, 14), (Rows{".5............", "5555.........."}));

  // Stopped, the same offset no longer counts.
  canvas_.Clear();
  part->scrollRunState = CAPTION_SCROLL_STOPPED;
  Caption_Draw(*part, canvas_.dc, part->Text());
  EXPECT_EQ(Top(2, 14), (Rows{"5....5........", "55555555......"}));
}

// Each context gets its own font selected first, so the test can check that both still hold
// exactly that handle after every caption call and that only those two handles stay open. Font 40
// is not in the table and opens nothing, so the expected five opens all come from font 0's pass,
// one for each of the five caption calls.
TEST_F(CaptionTest, TheFontIsClosedOnEveryPathAndTheContextGetsItsOwnBack) {
  DrawContext* appDc = app->GetCanvas()->GetDc();
  FontHandle* own = DcSelectFont(appDc, 0);
  ASSERT_NE(own, nullptr);
  FontHandle* drawOwn = DcSelectFont(canvas_.dc, 1);
  ASSERT_NE(drawOwn, nullptr);
  const int opened = font_->opens();

  for (uint16_t fontId : {uint16_t{0}, uint16_t{40}}) {  // known and unknown
    part->fontId = fontId;
    Caption_Draw(*part, canvas_.dc, part->Text());
    Scrolling(4);
    Caption_Draw(*part, canvas_.dc, part->Text());
    part->blink.on = 1;
    part->blink.style = 1;
    part->blinkPhase = 1;
    Caption_DrawBlinkOverlay(*part, canvas_.dc, part->Text(), CaptionOverlayShape::kRect);
    Caption_NeedsScroll(part->Text());
    Caption_IsScrollEnd(*part, part->Text());
    EXPECT_EQ(font_->openHandles(), 2u) << "font " << fontId;
    EXPECT_EQ(canvas_.dc->font, drawOwn);
    EXPECT_EQ(appDc->font, own);
  }
  EXPECT_EQ(font_->opens() - opened, 5) << "only the known font opens";
  // Closing the two handles and clearing both contexts' font leaves no font open when the test
  // ends.
  TextFontClose(own);
  TextFontClose(drawOwn);
  DcSetFontHandle(appDc, nullptr);
  DcSetFontHandle(canvas_.dc, nullptr);
}

// String 77 does not exist, yet Caption_String returns an empty text rather than null. The offset
// grows 2, 4, 6: the empty extent never needs scrolling, and with start alignment the end test
// already answers 1 once the offset is past 0.
TEST_F(CaptionTest, AStringIdWithoutAStringIsAnEmptyTextNeverNull) {
  part->stringId = 77;
  EXPECT_EQ(std::u16string(Caption_String(77)), u"");
  Scrolling(0);
  part->scroll.step = 2;
  part->scroll.stepInterval = 1;
  for (int step = 0; step < 3; ++step) {
    part->scrollOffset += 2;
    Caption_Draw(*part, canvas_.dc, part->Text());
    EXPECT_EQ(Caption_NeedsScroll(part->Text()), 0);
    // Empty, start alignment: scrolled through once the offset is past 0.
    EXPECT_EQ(Caption_IsScrollEnd(*part, part->Text()), 1);
  }
  // Stopped, the draw places the empty text at its box and inks nothing.
  part->scrollRunState = CAPTION_SCROLL_STOPPED;
  Caption_Draw(*part, canvas_.dc, part->Text());
  EXPECT_EQ(canvas_.Inked(), 0);
  // No text service was handed a null text.
  for (const LogRecord& r : log_.Records()) {
    const std::string m = r.message;
    EXPECT_EQ(m.find("text="), std::string::npos) << m;
  }
}

TEST_F(CaptionTest, TheBlinkOverlayByStyleAndPhase) {
  // "AB" in 5; style 1 draws it again in 9; style 2 inverts the box with 9.
  struct Case {
    uint8_t on;
    uint8_t style;
    uint8_t phase;
    Rows expected;
  };
  const Rows normal = {"5....5........", "55555555......"};
  const Rows blinkColour = {"9....9........", "99999999......"};
  const Rows inverted = {"c9999c999999..", "cccccccc9999.."};  // 5 ^ 9 = 12, 0 ^ 9 = 9
  const Case cases[] = {
      {1, 0, 0, normal},      {1, 0, 1, normal},  // style 0 hides in the caller
      {1, 1, 0, normal},      {1, 1, 1, blinkColour},
      {1, 2, 0, normal},      {1, 2, 1, inverted},
      {1, 3, 1, normal},      {2, 1, 1, normal},  // a switch other than 1 does not blink
      {0, 2, 1, normal},
  };
  for (const Case& c : cases) {
    canvas_.Clear();
    part->blink = PartBlinkBlock{c.on, c.style, kBlink};
    part->blinkPhase = c.phase;
    Caption_Draw(*part, canvas_.dc, part->Text());
    Caption_DrawBlinkOverlay(*part, canvas_.dc, part->Text(), CaptionOverlayShape::kRect);
    EXPECT_EQ(Top(2, 14), c.expected) << int(c.on) << "/" << int(c.style) << "/" << int(c.phase);
    // The raster op is back to copy after every case, including the inverting style 2, so later
    // drawing on the context is not combined with what is already there.
    EXPECT_EQ(canvas_.dc->rasterOp, ROP_COPY);
  }
}

// No Caption_Draw runs first, so every inked pixel comes from the style 1 overlay in colour 9;
// caption id 0 still draws string 0 rather than nothing.
TEST_F(CaptionTest, StyleOneIgnoresTheTextFlagAndDrawsStringZeroForCaptionZero) {
  part->stringId = 0;
  part->blink = PartBlinkBlock{1, 1, kBlink};
  part->blinkPhase = 1;
  Caption_DrawBlinkOverlay(*part, canvas_.dc, part->Text(), CaptionOverlayShape::kRect);
  // "Z" is 0x5a: bits 1, 3 of the first four columns.
  EXPECT_EQ(Top(2, 6), (Rows{".9.9..", "9999.."}));
}

// String 77 is empty, so only the inversion inks. In a 9 x 9 box it XORs 9 onto the blank canvas
// inside the ellipse: the centre (4,4) becomes 9, while the corners (0,0) and (8,8) lie outside it
// and stay 0.
TEST_F(CaptionTest, StyleTwoInvertsAnEllipseWhenTheShapeIsOne) {
  testsupport::Place(*part, 0, 0, 9, 9);
  part->stringId = 77;
  part->blink = PartBlinkBlock{1, 2, kBlink};
  part->blinkPhase = 1;
  Caption_DrawBlinkOverlay(*part, canvas_.dc, part->Text(), CaptionOverlayShape::kEllipse);
  EXPECT_EQ(canvas_.At(0, 0), 0);
  EXPECT_EQ(canvas_.At(4, 4), kBlink);
  EXPECT_EQ(canvas_.At(8, 8), 0);
}

// Only text colour, the two alignments and the four margins count as a change; the surface colours
// do not. Passing the part's own layout address always counts as a change, even though it is
// equal, and a null layout never does.
TEST_F(CaptionTest, StyleChangesOnlyForTheOwnPointerTextColourAlignmentOrMargin) {
  const TextLayout base{5, 6, 7, 1, 1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    void (*change)(TextLayout&);
    bool changes;
  };
  const Case cases[] = {
      {"equal", [](TextLayout&) {}, false},
      {"surface text colour", [](TextLayout& l) { l.surfaceTextColor = 99; }, false},
      {"surface back colour", [](TextLayout& l) { l.surfaceTextBackColor = 99; }, false},
      {"text colour", [](TextLayout& l) { l.textColor = 99; }, true},
      {"horizontal alignment", [](TextLayout& l) { l.horizontalAlign = 2; }, true},
      {"vertical alignment", [](TextLayout& l) { l.verticalAlign = 0; }, true},
      {"left margin", [](TextLayout& l) { l.leftMargin = 0; }, true},
      {"right margin", [](TextLayout& l) { l.rightMargin = 0; }, true},
      {"top margin", [](TextLayout& l) { l.topMargin = 0; }, true},
      {"bottom margin", [](TextLayout& l) { l.bottomMargin = 0; }, true},
  };
  for (const Case& c : cases) {
    TextLayout given = base;
    c.change(given);
    EXPECT_EQ(Caption_StyleChanges(base, &given), c.changes) << c.what;
  }
  EXPECT_TRUE(Caption_StyleChanges(base, &base)) << "own pointer";
  EXPECT_FALSE(Caption_StyleChanges(base, nullptr));
}

// A box needs scrolling when the 100 x 20 extent exceeds the box less its margins in either
// direction. For example, 104 less 2 + 2 leaves 100 and fits, but 2 + 3 leaves 99 and needs it; 22
// less 1 + 2 leaves 19 rows and needs it, while 23 leaves 20 and fits. A box of 10 with 40 of
// margins also needs it.
TEST_F(CaptionTest, NeedsScrollComparesTheExtentWithTheBoxLessItsMargins) {
  // Font 1: "ABCDEFGHIJ" is 100 x 20.
  struct Case {
    int width;
    int height;
    int16_t left, right, top, bottom;
    uint16_t needs;
  };
  const Case cases[] = {
      {100, 20, 0, 0, 0, 0, 0},  {99, 20, 0, 0, 0, 0, 1},   {100, 19, 0, 0, 0, 0, 1},
      {104, 20, 2, 2, 0, 0, 0},  {104, 20, 2, 3, 0, 0, 1},  {100, 22, 0, 0, 1, 2, 1},
      {100, 23, 0, 0, 1, 2, 0},  {10, 10, 20, 20, 0, 0, 1},
  };
  part->fontId = 1;
  part->stringId = 2;
  for (const Case& c : cases) {
    testsupport::Place(*part, 0, 0, c.width, c.height);
    part->layout.leftMargin = c.left;
    part->layout.rightMargin = c.right;
    part->layout.topMargin = c.top;
    part->layout.bottomMargin = c.bottom;
    EXPECT_EQ(Caption_NeedsScroll(part->Text()), c.needs)
        << c.width << "x" << c.height << " margins " << c.left << "," << c.right << ","
        << c.top << "," << c.bottom;
  }
}

// The cases bear out how the end point is set. In the 60-pixel box, start alignment ends once the
// offset passes the whole 100. Center starts the text 20 pixels to the left, so it ends past 80,
// and end alignment starts it 40 pixels to the left, so it ends past 60. Direction 1 adds the box
// width: 80 + 60 = 160, and 200 + 60 = 260 with font 2's doubled 200-pixel text. Direction 2
// matches direction 0.
TEST_F(CaptionTest, TheEndTestByDirectionAlignmentAndScale) {
  // A 100-pixel caption (font 1; font 2 doubles it, font 3's scale 0 counts as 1) in a
  // 60-pixel box.
  struct Case {
    uint16_t font;
    uint8_t direction;
    uint8_t align;
    int32_t lastBefore;  // the end test answers 1 from lastBefore + 1 on; -1: never
  };
  const Case cases[] = {
      {1, 0, TEXT_ALIGN_START, 100}, {1, 0, TEXT_ALIGN_CENTER, 80}, {1, 0, TEXT_ALIGN_END, 60},
      {1, 0, 7, -1},                 {1, 1, TEXT_ALIGN_CENTER, 160}, {1, 2, TEXT_ALIGN_END, 60},
      {2, 0, TEXT_ALIGN_START, 200}, {2, 1, TEXT_ALIGN_START, 260},  {3, 0, TEXT_ALIGN_CENTER, 80},
  };
  part->stringId = 2;
  testsupport::Place(*part, 0, 0, 60, 20);
  for (const Case& c : cases) {
    part->fontId = c.font;
    part->scroll.direction = c.direction;
    part->layout.horizontalAlign = c.align;
    part->scrollState = CAPTION_STATE_SCROLLING;
    const std::string what = "font " + std::to_string(c.font) + " direction " +
                             std::to_string(c.direction) + " align " + std::to_string(c.align);
    // An alignment outside the known three never reports the end, even at an offset of 100000.
    if (c.lastBefore < 0) {
      part->scrollOffset = 100000;
      EXPECT_EQ(Caption_IsScrollEnd(*part, part->Text()), 0) << what;
      continue;
    }
    part->scrollOffset = c.lastBefore;
    EXPECT_EQ(Caption_IsScrollEnd(*part, part->Text()), 0) << what;
    part->scrollOffset = c.lastBefore + 1;
    EXPECT_EQ(Caption_IsScrollEnd(*part, part->Text()), 1) << what;
  }
  // In the start state, the end test answers 1 even at offset 0.
  part->scrollState = CAPTION_STATE_START;
  part->scrollOffset = 0;
  EXPECT_EQ(Caption_IsScrollEnd(*part, part->Text()), 1) << "machine state 0";
}

TEST_F(CaptionTest, TheTestsMeasureInTheApplicationCanvasContext) {
  // Without an application canvas there is nothing to measure with: no scrolling
  // needed, and a pass ends.
  part->fontId = 1;
  part->stringId = 2;
  part->scrollState = CAPTION_STATE_SCROLLING;
  Canvas* saved = app->canvas;
  app->canvas = nullptr;
  EXPECT_EQ(Caption_NeedsScroll(part->Text()), 0);
  EXPECT_EQ(Caption_IsScrollEnd(*part, part->Text()), 1);
  // With the canvas restored, the 100 x 20 text no longer fits the 12 x 8 box from SetUp, and the
  // pass has not ended at the current offset.
  app->canvas = saved;
  EXPECT_EQ(Caption_NeedsScroll(part->Text()), 1);
  EXPECT_EQ(Caption_IsScrollEnd(*part, part->Text()), 0);
}

}  // namespace
