// TextPart: the fitted text ("..."), drawing (border, background, box, wrapped and
// scrolling text, blinking, the line gap), the run-time text and its buffer, setters,
// records and copies. Test font 0: 8-pixel cells 4 wide whose top row spells the
// character code (column x is ink when bit x is set), every other row full ink;
// font 1: 20 high, 10 wide (full stops too).
#include "engine/parts/text_part.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::PartTables;
using testsupport::Rows;

constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
constexpr uint32_t kInk = 5;
constexpr uint32_t kPaper = 3;
constexpr uint32_t kBlink = 9;
constexpr uint16_t kBigFont = 1;

// Builds the smallest record that draws: the part sits at the origin with the shown flags, ink
// colour 5, no background fill and single-line layout, so a picture holds only ink unless a test
// changes a field. String ids index the harness's string table from zero, so the default 1 selects
// "AB".
TextPartRecord Record(uint16_t id, int w, int h, uint16_t stringId = 1) {
  TextPartRecord r{};
  r.type = TYPE_TEXT_PART;
  r.id = id;
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.stringId = stringId;
  r.textStyle.textColor = kInk;
  r.fillPattern = FILL_NONE;
  r.singleLine = 1;
  return r;
}

// Renders every field of the part into one line so that ExpectConstructorValues can compare a
// whole part at once; the text is printed as an address, so only whether two parts point at the
// same text shows, not its characters.
std::string DescribeText(const TextPart& p) {
  std::ostringstream out;
  out << testsupport::DescribePart(p) << " font=" << p.fontId << " string=" << p.stringId
      << " style=" << testsupport::DescribeLayout(p.textStyle) << " fill=" << p.fillPattern
      << " gap=" << p.lineGap << " background=" << p.backgroundColor
      << " text=" << static_cast<const void*>(p.text) << " capacity=" << p.capacity
      << " border=" << p.borderStyleId << " single=" << int(p.singleLine)
      << " truncation=" << p.truncation << " held=" << p.textHeld;
  return out.str();
}

class TextPartTest : public PartHarness {
 protected:
  // String ids 0, 1 and 2 become "Z", "AB" and "ABCDEFGHIJ", and font 1 is appended after the
  // harness's font 0.
  void SetUp() override {
    PartHarness::SetUp();
    // ASSERT only leaves SetUp, so without this check a failed harness setup would go on to fill
    // the tables.
    ASSERT_FALSE(HasFatalFailure());
    tables_.strings = {u"Z", u"AB", u"ABCDEFGHIJ"};
    tables_.fonts.push_back(PartTables::TestFace(20));  // font 1
  }

  // Builds the part from a record and adopts it into the harness's parent.
  TextPart* Part(const TextPartRecord& r) {
    TextPart* part = Adopt(Build<TextPart>(r));
    EXPECT_NE(part, nullptr);
    // Clears whatever the parent recorded while the part was adopted, so a test counts only the
    // invalidations its own calls cause.
    parent_->Forget();
    return part;
  }

  // A part showing the text, drawn on a cleared canvas; answers the picture.
  Rows Drawn(TextPartRecord r, const char16_t* text) {
    // The part lives only for this one drawing and is discarded before the picture is read; two
    // calls with the same record therefore compare two fresh parts.
    TextPart* part = Part(r);
    if (part == nullptr) {
      return {};
    }
    // SetText answers 1 when it took the text.
    EXPECT_EQ(part->SetText(text), 1u);
    canvas_.Clear();
    part->DrawContents(canvas_.canvas);
    Discard(part);
    return canvas_.Picture();
  }

  // Border style 1 of layer 1: 2 pixels, light 7, dark 8; style 0 draws none.
  void UseBorderStyleOne() {
    tables_.borderParts = 2;
    tables_.borders = {BorderStyle{}, BorderStyle{1, 7, 8, 0xFFFFFFFFu, 2}};
  }

  // FitText answers the text itself when nothing had to be cut, or the work buffer when it built a
  // shortened copy; the first case is mapped to "(unchanged)" so that every case compares as a
  // string.
  std::u16string Fit(TextPart& part, const char16_t* text, const Rect& inner) {
    TextFitBuffer work{};
    const char16_t* fitted = part.FitText(canvas_.dc, text, work, inner);
    if (fitted == text) {
      return u"(unchanged)";
    }
    // A shortened result must live in the caller's work buffer and nowhere else.
    EXPECT_EQ(fitted, &work[0]);
    return fitted;
  }
};

// ---- the fitted text ---------------------------------------------------------------------

TEST_F(TextPartTest, FitTextKeepsWhatFitsWithTheDots) {
  struct Case {
    const char* what;
    int width;
    int height;
    uint8_t singleLine;
    uint16_t gap;
    const char16_t* text;
    std::u16string expected;
  };
  const Case cases[] = {
      {"seven in 50 single line", 50, 20, 1, 0, u"ABCDEFG", u"AB..."},
      {"five fit exactly", 50, 20, 1, 0, u"ABCDE", u"(unchanged)"},
      {"two line heights: cut at the end of line 1", 50, 40, 1, 0, u"AB\nCD", u"AB..."},
      {"CR LF counts as one break", 50, 40, 1, 0, u"AB\r\nCD", u"AB..."},
      {"three line heights take the break", 50, 60, 1, 0, u"AB\r\nCD", u"(unchanged)"},
      {"first character and dots too wide", 35, 20, 1, 0, u"ABCDEFG", u"..."},
      {"wrapped onto a second line", 50, 60, 0, 0, u"ABCDEFGHIJKL", u"ABCDEFG..."},
      {"a gap costs the second line", 50, 60, 0, 20, u"ABCDEFGHIJKL", u"AB..."},
      {"wrapped text that fits", 50, 60, 0, 0, u"ABCDEFGHIJ", u"(unchanged)"},
      {"empty text", 50, 20, 1, 0, u"", u"(unchanged)"},
  };
  for (const Case& c : cases) {
    TextPartRecord r = Record(1, c.width, c.height);
    r.fontId = kBigFont;
    r.singleLine = c.singleLine;
    r.lineGap = c.gap;
    // Each record carries truncation as the drawing path would, though FitText is called directly
    // here.
    r.truncation = 1;
    TextPart* part = Part(r);
    ASSERT_NE(part, nullptr);
    // The inner rectangle is inclusive: a 50-pixel box runs from 0 to 49.
    const Rect inner{0, 0, static_cast<int16_t>(c.width - 1), static_cast<int16_t>(c.height - 1)};
    EXPECT_EQ(Fit(*part, c.text, inner), c.expected) << c.what;
    Discard(part);
  }
}

// Font 0 is 4 pixels a character, so a 2001-pixel box holds about 500 of the 600 characters; the
// result is still capped at 255 units, 252 characters and the three dots.
TEST_F(TextPartTest, FitTextLeavesRoomForTheDotsInItsBuffer) {
  TextPart* part = Part(Record(2, 20, 8));
  ASSERT_NE(part, nullptr);
  // Font 0, 4 pixels a character: about 500 would fit before the cut.
  const std::u16string text(600, u'A');
  const Rect wide{0, 0, 2000, 7};
  const std::u16string fitted = Fit(*part, text.c_str(), wide);
  ASSERT_EQ(fitted.size(), 255u);
  EXPECT_EQ(fitted.substr(0, 252), std::u16string(252, u'A'));
  EXPECT_EQ(fitted.substr(252), u"...");
  // Margins that eat the box, an empty box, a null text: unchanged.
  EXPECT_EQ(Fit(*part, u"ABC", Rect{0, 0, -1, 7}), u"(unchanged)");
  // A left margin of 30 is wider than the whole 20-pixel box.
  part->textStyle.leftMargin = 30;
  EXPECT_EQ(Fit(*part, u"ABCDEFGH", Rect{0, 0, 19, 7}), u"(unchanged)");
  TextFitBuffer work{};
  // A null text comes back as null, and the work buffer is not used.
  EXPECT_EQ(part->FitText(canvas_.dc, nullptr, work, Rect{0, 0, 19, 7}), nullptr);
  Discard(part);
}

TEST_F(TextPartTest, TruncationDrawsTheFittedTextOnlyForLeftAlignedStillText) {
  TextPartRecord truncated = Record(3, 50, 20);
  truncated.fontId = kBigFont;
  truncated.truncation = 1;
  TextPartRecord plain = truncated;
  plain.truncation = 0;
  // With truncation on, "ABCDEFG" draws exactly like "AB..." drawn plainly; the next line shows
  // the two pictures really differ without truncation.
  EXPECT_EQ(Drawn(truncated, u"ABCDEFG"), Drawn(plain, u"AB..."));
  EXPECT_NE(Drawn(plain, u"ABCDEFG"), Drawn(plain, u"AB..."));

  struct Case {
    const char* what;
    uint8_t align;
    uint8_t scrollMode;
  };
  // Centred, right-aligned and scrolling text are drawn the same with truncation on or off.
  for (const Case c : {Case{"centred", TEXT_ALIGN_CENTER, 0}, Case{"right", TEXT_ALIGN_END, 0},
                       Case{"scrolling", TEXT_ALIGN_START, 1}}) {
    TextPartRecord on = truncated;
    on.textStyle.horizontalAlign = c.align;
    on.scroll.mode = c.scrollMode;
    TextPartRecord off = on;
    off.truncation = 0;
    EXPECT_EQ(Drawn(on, u"ABCDEFG"), Drawn(off, u"ABCDEFG")) << c.what;
  }
}

TEST_F(TextPartTest, HugeLineGapFromARecordStillFits) {
  TextPartRecord r = Record(4, 50, 20);
  r.fontId = kBigFont;
  r.truncation = 1;
  // Font 1 is 20 high, so 20 + 65516 = 65536 wraps to 0.
  r.lineGap = 0xFFEC;  // 20 + gap is 0 in 16 bits
  TextPart* part = Part(r);
  ASSERT_NE(part, nullptr);
  // Even with the wrapped gap, the second line is cut away in a box that is one line high.
  EXPECT_EQ(Fit(*part, u"AB\nCD", Rect{0, 0, 49, 19}), u"AB...");
  canvas_.Clear();
  part->DrawContents(canvas_.canvas);
  EXPECT_GT(canvas_.Inked(), 0);
  // The canvas was given no gap here, and after drawing it still reports 0.
  EXPECT_EQ(DcGetLineGap(canvas_.dc), 0);
  Discard(part);
}

// ---- drawing ---------------------------------------------------------------------------------

TEST_F(TextPartTest, LineGapIsThePartsWhileItDrawsAndTheContextsAfter) {
  TextPartRecord r = Record(5, 20, 30);
  r.lineGap = 3;
  TextPart* part = Part(r);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"A\nB"), 1u);
  // The context's gap of 7 would start B at row 15 if the part drew with it.
  DcSetLineGap(canvas_.dc, 7);
  canvas_.Clear();
  part->DrawContents(canvas_.canvas);
  EXPECT_EQ(DcGetLineGap(canvas_.dc), 7);
  const Rows picture = canvas_.Picture();
  EXPECT_EQ(picture[7].substr(0, 4), "5555") << "line 1's last row";
  for (int y = 8; y < 11; ++y) {
    EXPECT_EQ(picture[static_cast<size_t>(y)].substr(0, 4), "....") << "the gap, row " << y;
  }
  // Only bits 0 to 3 of the code show in a 4-pixel cell, so B's 0x42 inks column 1 alone.
  EXPECT_EQ(picture[11].substr(0, 4), ".5..") << "B is 0x42: bit 1";
  EXPECT_EQ(picture[12].substr(0, 4), "5555");
  Discard(part);
}

// In a 12 by 12 part, the 2-pixel border takes rows and columns 0, 1, 10 and 11, leaving 2 to 9
// inside; column 12 lies outside the part and stays blank.
TEST_F(TextPartTest, BorderAndBackgroundFrameTheText) {
  UseBorderStyleOne();
  TextPartRecord r = Record(6, 12, 12);
  r.borderStyleId = 1;
  // Fill pattern 0 paints the background colour, kPaper, which shows as '3'.
  r.fillPattern = 0;
  r.backgroundColor = kPaper;
  TextPart* part = Part(r);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"Z"), 1u);
  canvas_.Clear();
  part->DrawContents(canvas_.canvas);
  const Rows picture = canvas_.Picture();
  // The top row is light up to column 10; the dark right edge owns the corner at column 11.
  EXPECT_EQ(picture[0].substr(0, 13), "777777777778.") << "raised: light on top";
  EXPECT_EQ(picture[11].substr(0, 13), "888888888888.");
  // Inside the border (2-9 both ways): "Z" is 0x5a, bits 1 and 3 of its 4-pixel top row,
  // then full ink; the paper beside it.
  EXPECT_EQ(picture[2].substr(0, 13), "773535333388.");
  EXPECT_EQ(picture[9].substr(0, 13), "775555333388.");

  // Fill -1: no background.
  part->fillPattern = FILL_NONE;
  canvas_.Clear();
  part->DrawContents(canvas_.canvas);
  EXPECT_EQ(canvas_.Picture()[9].substr(0, 13), "775555....88.");
  Discard(part);
}

// Font 0 gives "AB" exactly the 8-pixel width. Single line, "ABZ" stays on row 0 and Z falls
// outside the part. Wrapped, Z moves to a second line at rows 8 to 15, and its top row 0x5a inks
// columns 1 and 3.
TEST_F(TextPartTest, SingleLineBreaksOnlyAtBreaksWrappedTextAlsoAtTheWidth) {
  for (const uint8_t single : {uint8_t{1}, uint8_t{0}}) {
    TextPartRecord r = Record(7, 8, 20, 2);  // "AB": 8 pixels
    r.singleLine = single;
    TextPart* part = Part(r);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->SetText(u"ABZ"), 1u);
    canvas_.Clear();
    part->DrawContents(canvas_.canvas);
    const Rows picture = canvas_.Picture();
    EXPECT_EQ(picture[8].substr(0, 8), single == 1 ? "........" : ".5.5....")
        << "single line " << int(single);
    Discard(part);
  }
}

TEST_F(TextPartTest, ScrollingTextMovesByTheOffset) {
  TextPartRecord r = Record(8, 12, 8);
  r.scroll = CaptionScrollBlock{1, 0, 0, 10, 1, 0};
  TextPart* part = Part(r);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"AB"), 1u);
  // Forces the scroll machine into its scrolling state, so the drawing uses scrollOffset.
  part->scrollRunState = CAPTION_SCROLL_RUNNING;
  part->scrollState = CAPTION_STATE_SCROLLING;
  // An offset of 4 is one font-0 cell, so A moves off the left edge and B starts at column 0.
  part->scrollOffset = 4;
  canvas_.Clear();
  part->DrawContents(canvas_.canvas);
  EXPECT_EQ(canvas_.Picture()[0].substr(0, 8), ".5......") << "only B, at the left edge";
  // Stops the scroll the test forced on before the part is discarded.
  part->StopCaptionScroll();
  Discard(part);
}

TEST_F(TextPartTest, BlinkStyleByPhaseOnTheRunTimeText) {
  // A's top row 0x41 inks column 0 of its cell and B's 0x42 inks column 1 of its cell, which is
  // column 5 of the part, so the normal row is ink at columns 0 and 5.
  const std::string normal = "5....5......";
  const std::string empty = "............";
  const std::string blinkColour = "9....9......";
  const std::string inverted = "c9999c999999";
  struct Case {
    uint8_t style;
    uint8_t phase;
    std::string expected;
  };
  // Phase 0 always draws normally. In phase 1, style 0 hides the text, style 1 draws the ink in
  // the blink colour 9, style 2 paints the box in colour 9 with the ink cells showing 'c', and
  // style 5 draws normally.
  const Case cases[] = {
      {0, 0, normal}, {0, 1, empty},    {1, 0, normal},    {1, 1, blinkColour},
      {2, 0, normal}, {2, 1, inverted}, {5, 1, normal},
  };
  TextPartRecord r = Record(9, 12, 8, 0);
  r.blink = PartBlinkBlock{1, 0, kBlink};
  TextPart* part = Part(r);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"AB"), 1u);  // 0x41 and 0x42: bit 0 of A, bit 1 of B
  // A part whose record asks for blinking is entered on its parent's blink list, and discarding it
  // takes it off again.
  EXPECT_EQ(parent_->blinkList, part);
  for (const Case& c : cases) {
    canvas_.Clear();
    part->SetBlinkStyle(c.style);
    part->blinkPhase = c.phase;
    part->DrawContents(canvas_.canvas);
    EXPECT_EQ(canvas_.Picture()[0].substr(0, 12), c.expected)
        << "style " << int(c.style) << " phase " << int(c.phase);
  }
  Discard(part);
  EXPECT_EQ(parent_->blinkList, nullptr);
}

// String 40 and font 300 do not exist, yet the part is built and its background still fills all 30
// columns.
TEST_F(TextPartTest, BadRecordsDrawNothingButTheirBackground) {
  TextPartRecord r = Record(10, 30, 10, 40);  // no string 40
  r.fontId = 300;                             // no font 300
  r.fillPattern = 0;
  r.backgroundColor = kPaper;
  r.truncation = 1;
  TextPart* part = Part(r);
  ASSERT_NE(part, nullptr);
  canvas_.Clear();
  part->DrawContents(canvas_.canvas);
  EXPECT_EQ(canvas_.Picture()[0].substr(0, 31), std::string(30, '3') + ".");
  // With no usable font, nothing is measured, so no scroll is asked for.
  EXPECT_EQ(part->CaptionNeedsScroll(), 0);
  // Even a run-time text too long for the box leaves only background, here on row 5.
  ASSERT_EQ(part->SetText(u"ABCDEFGHIJKLMNOP"), 1u);
  part->DrawContents(canvas_.canvas);
  EXPECT_EQ(canvas_.Picture()[5].substr(0, 31), std::string(30, '3') + ".");
  Discard(part);

  // A record on layer 17 is refused, and the pool's free sizes show that nothing was kept from the
  // attempt.
  const PoolSizes before = FreeSizes();
  TextPartRecord high = Record(11, 30, 10);
  high.layer = 17;
  EXPECT_EQ(BuildObject(high), nullptr);
  ExpectFreeSizes(before, "after the refused record");
}

// ---- the fit tests of the scroll machine -------------------------------------------------------

TEST_F(TextPartTest, FitTestsMeasureTheRunTimeTextOnTheClientRectangle) {
  UseBorderStyleOne();
  TextPartRecord r = Record(12, 16, 8, 0);  // "Z": 4 pixels
  r.borderStyleId = 1;
  TextPart* part = Part(r);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->CaptionNeedsScroll(), 0);
  ASSERT_EQ(part->SetText(u"ABCD"), 1u);
  // ABCD is 16 pixels and fits the 16; ABCDE is 20 and needs a scroll.
  EXPECT_EQ(part->CaptionNeedsScroll(), 0) << "16 wide fits 16, the border not counted";
  ASSERT_EQ(part->SetText(u"ABCDE"), 1u);
  EXPECT_EQ(part->CaptionNeedsScroll(), 1);
  ASSERT_EQ(part->SetText(u"A\nB"), 1u);
  // Two lines of font 0 need 16 rows, and the part has 8.
  EXPECT_EQ(part->CaptionNeedsScroll(), 1) << "two lines in 8 rows";

  // The end test on the run-time text (20 pixels) in a box of 16.
  ASSERT_EQ(part->SetText(u"ABCDE"), 1u);
  part->scrollState = CAPTION_STATE_SCROLLING;
  struct Case {
    uint8_t direction;
    int32_t offset;
    uint16_t end;
  };
  // The text is 20 pixels wide in a 16-pixel box. In direction 1 the end comes after offset 36,
  // the text width plus the box width; in direction 0 it comes after 20, the text width alone.
  for (const Case c : {Case{1, 36, 0}, Case{1, 37, 1}, Case{0, 20, 0}, Case{0, 21, 1}}) {
    part->scroll.direction = c.direction;
    part->scrollOffset = c.offset;
    EXPECT_EQ(part->IsCaptionScrollEnd(), c.end)
        << "direction " << int(c.direction) << " offset " << c.offset;
  }
  part->scrollState = CAPTION_STATE_START;
  // In the start state the end test answers 1 whatever the offset.
  EXPECT_EQ(part->IsCaptionScrollEnd(), 1);
  Discard(part);
}

// ---- the run-time text --------------------------------------------------------------------------

TEST_F(TextPartTest, SettersThatChangeNothingDoNothing) {
  TextPart* part = Part(Record(13, 20, 10));
  ASSERT_NE(part, nullptr);
  // A gap of 33 and a truncation of 2 are refused: both values stay 0, and no redraw is asked for.
  part->SetLineGap(33);
  part->SetTruncation(2);
  EXPECT_EQ(part->GetLineGap(), 0);
  EXPECT_EQ(part->GetTruncation(), 0);
  EXPECT_TRUE(parent_->invalidations.empty());

  ASSERT_EQ(part->SetText(u"ab"), 1u);
  char16_t* before = part->GetTextBuffer(nullptr);
  parent_->Forget();
  // Setting the same text again keeps the buffer and asks for no redraw.
  EXPECT_EQ(part->SetText(u"ab"), 1u);
  EXPECT_TRUE(parent_->invalidations.empty()) << "the same text: no redraw";
  EXPECT_EQ(part->GetTextBuffer(nullptr), before);

  // Setting the same string id still drops the run-time text and asks for one full redraw.
  part->SetStringId(part->GetStringId());
  EXPECT_EQ(part->GetTextBuffer(nullptr), nullptr) << "the run-time text is dropped";
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FULL);
  char16_t shown[8] = {};
  ASSERT_EQ(part->GetText(shown, 8), 1u);
  EXPECT_EQ(std::u16string(shown), u"AB") << "string 1 again";
  parent_->Forget();
  part->SetStringId(part->GetStringId());
  EXPECT_TRUE(parent_->invalidations.empty()) << "now nothing to drop";

  // Taken values: gap 32, truncation 1 (invalidated again even when unchanged).
  part->SetLineGap(32);
  EXPECT_EQ(part->GetLineGap(), 32);
  part->SetTruncation(1);
  part->SetTruncation(1);
  EXPECT_EQ(part->GetTruncation(), 1);
  EXPECT_EQ(parent_->invalidations.size(), 3u);
  Discard(part);
}

TEST_F(TextPartTest, RedrawModeFollowsTheBackground) {
  struct Case {
    int16_t pattern;
    uint16_t mode;
  };
  // With no background fill the whole part is redrawn; with any fill, only its foreground is
  // redrawn.
  for (const Case c : {Case{FILL_NONE, INVALIDATE_FULL}, Case{0, INVALIDATE_FOREGROUND},
                       Case{FILL_SOLID_BACKGROUND, INVALIDATE_FOREGROUND}}) {
    TextPartRecord r = Record(14, 20, 10);
    r.fillPattern = c.pattern;
    r.backgroundColor = kPaper;
    TextPart* part = Part(r);
    ASSERT_NE(part, nullptr);
    // Each of these four calls asks for one redraw, so four are recorded.
    part->SetFontId(kBigFont);
    part->SetBackgroundColor(4);
    part->SetBorderStyle(2);
    ASSERT_EQ(part->SetText(u"x"), 1u);
    ASSERT_EQ(parent_->invalidations.size(), 4u) << "pattern " << c.pattern;
    for (const auto& i : parent_->invalidations) {
      EXPECT_EQ(i.mode, c.mode) << "pattern " << c.pattern;
    }
    // The effective background follows the colour just set, except without a fill, where the part
    // answers 0xFFFFFFFF.
    EXPECT_EQ(part->GetEffectiveBackgroundColor(), c.pattern == FILL_NONE ? 0xFFFFFFFFu : 4u);
    Discard(part);
  }
}

TEST_F(TextPartTest, GetTextCopiesAtMostTheSizeGiven) {
  TextPart* part = Part(Record(15, 20, 10));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"abc"), 1u);
  struct Case {
    int32_t size;
    std::u16string expected;  // the whole buffer of 5 afterwards
  };
  // A size of 0 or less writes nothing but still answers 1. A size of 3 writes "abc" with no
  // terminator; 4 and 5 write "abc" and a terminator and leave the last unit alone.
  const Case cases[] = {
      {0, std::u16string(u"XXXXX")},
      {-4, std::u16string(u"XXXXX")},
      {3, std::u16string(u"abcXX")},
      {4, std::u16string(u"abc\0X", 5)},
      {5, std::u16string(u"abc\0X", 5)},
  };
  for (const Case& c : cases) {
    char16_t buffer[5] = {u'X', u'X', u'X', u'X', u'X'};
    EXPECT_EQ(part->GetText(buffer, c.size), 1u);
    EXPECT_EQ(std::u16string(buffer, 5), c.expected) << "size " << c.size;
  }
  // A null buffer answers 0.
  EXPECT_EQ(part->GetText(nullptr, 5), 0u);
  Discard(part);
}

// The program writes up to the capacity GetTextBuffer reports into the buffer it returns,
// whatever set the text last: the pool's poisoning reports any unit past the block, and
// the pool's own check finds its neighbour's block intact.
void WriteReportedCapacity(TextPart* part, char16_t fill) {
  // The block must hold the capacity plus one terminator unit, because the terminator goes at
  // index capacity.
  uint32_t capacity = 0;
  char16_t* buffer = part->GetTextBuffer(&capacity);
  ASSERT_NE(buffer, nullptr);
  EXPECT_GE(part->textHeld, capacity);
  for (uint32_t i = 0; i < capacity; ++i) buffer[i] = fill;
  buffer[capacity] = 0;
}

// The neighbour's text is allocated right after the part's buffer, so an overrun of the part's
// block would show up in the neighbour's text or in the pool check at the end.
TEST_F(TextPartTest, TheReportedCapacityIsAlwaysHeld) {
  TextPart* part = Part(Record(16, 20, 10));
  ASSERT_NE(part, nullptr);
  TextPart* neighbour = Part(Record(25, 20, 10));
  ASSERT_NE(neighbour, nullptr);
  // Asks for a buffer of capacity 10 with no block given, so the part allocates one from the pool.
  ASSERT_EQ(part->SetTextBuffer(10, nullptr), 1u);
  ASSERT_EQ(neighbour->SetText(u"next door"), 1u);
  uint32_t capacity = 0;
  char16_t* buffer = part->GetTextBuffer(&capacity);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(capacity, 10u);
  // The buffer comes from pool 5.
  EXPECT_TRUE(InPool(buffer, 5));
  for (uint32_t i = 0; i < capacity; ++i) {
    buffer[i] = static_cast<char16_t>(u'a' + i);
  }
  buffer[capacity] = 0;
  char16_t shown[16] = {};
  ASSERT_EQ(part->GetText(shown, 16), 1u);
  EXPECT_EQ(std::u16string(shown), u"abcdefghij");

  // A text read from the part's own buffer is copied before the buffer goes, into a
  // block that still holds the capacity.
  ASSERT_EQ(part->SetText(buffer + 3), 1u);
  ASSERT_EQ(part->GetText(shown, 16), 1u);
  EXPECT_EQ(std::u16string(shown), u"defghij");
  EXPECT_EQ(part->textHeld, 10u);
  WriteReportedCapacity(part, u'w');
  // A short text keeps the room: the program may fill it again.
  ASSERT_EQ(part->SetText(u"ab"), 1u);
  part->GetTextBuffer(&capacity);
  EXPECT_EQ(capacity, 10u);
  EXPECT_EQ(part->textHeld, 10u);
  WriteReportedCapacity(part, u'x');
  // Assign brings the source's capacity and the room for it.
  TextPart* copy = Part(Record(26, 20, 10));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->SetText(u"ab"), 1u);
  ASSERT_EQ(part->SetText(u"ab"), 1u);
  // Assign copies the source's capacity of 10 along with a block large enough for it.
  ASSERT_EQ(copy->Assign(*part), 1u);
  copy->GetTextBuffer(&capacity);
  EXPECT_EQ(capacity, 10u);
  WriteReportedCapacity(copy, u'y');
  // A longer text than the capacity gets a buffer of its length.
  ASSERT_EQ(part->SetText(u"0123456789abcdef"), 1u);
  EXPECT_EQ(part->textHeld, 16u);
  WriteReportedCapacity(part, u'z');
  char16_t next[16] = {};
  ASSERT_EQ(neighbour->GetText(next, 16), 1u);
  EXPECT_EQ(std::u16string(next), u"next door");
  // The pool's own check finds every block intact after all these writes.
  EXPECT_TRUE(PortPoolCheck(5, 0, nullptr));
  Discard(copy);
  Discard(neighbour);
  Discard(part);
}

TEST_F(TextPartTest, BuffersThatCannotBeHadChangeNothingOrFallBackToTheString) {
  TextPart* part = Part(Record(17, 20, 10));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"kept"), 1u);
  char16_t* kept = part->GetTextBuffer(nullptr);
  const PoolSizes before = FreeSizes();
  parent_->Forget();
  // Capacities that the pool cannot supply answer 0. The old buffer stays, the capacity stays 0,
  // no redraw is asked for, and no pool block is kept.
  for (const uint32_t capacity : {0xFFFFFFFFu, 0x80000000u, 40000u}) {
    EXPECT_EQ(part->SetTextBuffer(capacity, nullptr), 0u) << capacity;
    EXPECT_EQ(part->GetTextBuffer(nullptr), kept) << capacity;
    EXPECT_EQ(part->capacity, 0u) << capacity;
  }
  EXPECT_TRUE(parent_->invalidations.empty());
  ExpectFreeSizes(before, "after the refused buffers");

  // A text the pool cannot hold: the part shows its string id again.
  const std::u16string huge(40000, u'x');
  // A 40000-unit text does not fit the pool either. The run-time text is dropped, one redraw is
  // asked for, and the part shows string 1, "AB", again.
  EXPECT_EQ(part->SetText(huge.c_str()), 0u);
  EXPECT_EQ(part->GetTextBuffer(nullptr), nullptr);
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  char16_t shown[8] = {};
  ASSERT_EQ(part->GetText(shown, 8), 1u);
  EXPECT_EQ(std::u16string(shown), u"AB");
  // A null text answers 0.
  EXPECT_EQ(part->SetText(nullptr), 0u);
  Discard(part);
}

TEST_F(TextPartTest, WithoutRoomForTheCapacityATextTakesItsLengthAndReportsIt) {
  // A program's buffer that claims more room than the pool has: past what a pool request
  // can ask for, and a size the pool simply has no block for.
  struct Case {
    const char* how;
    bool assign;
    uint32_t kClaimed;
  };
  for (const Case& c : {Case{"SetText", false, 0x7FFFFFFFu}, Case{"Assign", true, 0x7FFFFFFFu},
                        Case{"SetText", false, 40000u}, Case{"Assign", true, 40000u}}) {
    SCOPED_TRACE(c.kClaimed);
    // The claimed capacity is what the program's buffer says it holds; the block actually
    // allocated is only 4 units.
    const uint32_t kClaimed = c.kClaimed;
    TextPart* part = Part(Record(23, 20, 10));
    ASSERT_NE(part, nullptr);
    // The block is handed to the part, and the test never frees it itself.
    auto* block = static_cast<char16_t*>(PortPoolAlloc(5, 0, 4 * sizeof(char16_t)));
    ASSERT_NE(block, nullptr);
    block[0] = 0;
    ASSERT_EQ(part->SetTextBuffer(kClaimed, block), 1u) << c.how;
    if (c.assign) {
      TextPart* target = Part(Record(24, 20, 10));
      ASSERT_NE(target, nullptr);
      // Asking again for the claimed room with no block is refused, and the part keeps the 4-unit
      // block, which the test then fills with "hi".
      ASSERT_EQ(part->SetTextBuffer(kClaimed, nullptr), 0u) << "the pool has not that room";
      block[0] = u'h';
      block[1] = u'i';
      block[2] = 0;
      ASSERT_EQ(target->Assign(*part), 1u);
      ASSERT_NE(target->text, nullptr) << c.how;
      EXPECT_EQ(std::u16string(target->text), u"hi") << c.how;
      // The copy holds just "hi", so it reports a capacity of 2 rather than the claimed one.
      EXPECT_EQ(target->capacity, 2u) << "what the copy holds";
      WriteReportedCapacity(target, u'q');
      Discard(target);
    } else {
      EXPECT_EQ(part->SetText(u"hi"), 1u) << c.how;
      char16_t shown[4] = {};
      ASSERT_EQ(part->GetText(shown, 4), 1u);
      EXPECT_EQ(std::u16string(shown), u"hi") << c.how;
      uint32_t capacity = 0;
      part->GetTextBuffer(&capacity);
      EXPECT_EQ(capacity, 2u) << "the pool refused the claimed room: what the copy holds";
      WriteReportedCapacity(part, u'q');
    }
    Discard(part);
  }
}

TEST_F(TextPartTest, SetTextBufferTakesAPoolBlockAndDropsTheOldText) {
  TextPart* part = Part(Record(18, 20, 10));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"old"), 1u);
  // A block of 6 units holds a capacity of 5 plus its terminator.
  auto* block = static_cast<char16_t*>(PortPoolAlloc(5, 0, 6 * sizeof(char16_t)));
  ASSERT_NE(block, nullptr);
  block[0] = u'n';
  block[1] = 0;
  parent_->Forget();
  // Taking the block drops the old text and asks for exactly one redraw.
  ASSERT_EQ(part->SetTextBuffer(5, block), 1u);
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  uint32_t capacity = 0;
  EXPECT_EQ(part->GetTextBuffer(&capacity), block);
  EXPECT_EQ(capacity, 5u);
  // Given its own buffer again: kept, not freed.
  ASSERT_EQ(part->SetTextBuffer(5, block), 1u);
  EXPECT_EQ(part->GetTextBuffer(nullptr), block);
  char16_t shown[4] = {};
  ASSERT_EQ(part->GetText(shown, 4), 1u);
  EXPECT_EQ(std::u16string(shown), u"n");
  Discard(part);
}

// ---- records and copies ------------------------------------------------------------------------

TEST_F(TextPartTest, RecordsAreReadWholeAndWrittenWithoutTheirBlocks) {
  // The part is built without adoption, so it goes into no parent.
  TextPartRecord r = Record(19, 30, 20, 2);
  r.x = 4;
  r.fontId = kBigFont;
  r.textStyle = TextLayout{7, 8, 9, 1, 2, 3, 4, 5, 6};
  r.borderStyleId = 3;
  r.fillPattern = 4;
  r.backgroundColor = 0x123456;
  r.singleLine = 0;
  // A record's gap of 40 is taken, though SetLineGap refuses anything above 32.
  r.lineGap = 40;  // a record's gap is taken as it is
  r.scroll = CaptionScrollBlock{1, 1, 100, 20, 3, 1};
  r.blink = PartBlinkBlock{1, 2, 0xABCDEF};
  r.truncation = 1;
  TextPart* part = Build<TextPart>(r);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->stringId, 2);
  EXPECT_EQ(part->fontId, kBigFont);
  EXPECT_EQ(testsupport::DescribeLayout(part->textStyle),
            testsupport::DescribeLayout(r.textStyle));
  EXPECT_EQ(part->borderStyleId, 3);
  EXPECT_EQ(part->fillPattern, 4);
  EXPECT_EQ(part->backgroundColor, 0x123456u);
  EXPECT_EQ(part->singleLine, 0);
  EXPECT_EQ(part->lineGap, 40);
  EXPECT_EQ(part->truncation, 1);
  EXPECT_EQ(part->scroll.startDelay, 100u);
  EXPECT_EQ(part->blink.color, 0xABCDEFu);
  // A record never gives the part a run-time text.
  EXPECT_EQ(part->text, nullptr);

  TextPartRecord out{};
  // These values are planted so the test can show that GetAttributes leaves the scroll and blink
  // blocks alone.
  out.scroll.step = 77;
  out.blink.color = 0x55;
  part->GetAttributes(&out);
  EXPECT_EQ(out.id, 19);
  EXPECT_EQ(out.x, 4);
  EXPECT_EQ(out.stringId, 2);
  EXPECT_EQ(out.fontId, kBigFont);
  EXPECT_EQ(testsupport::DescribeLayout(out.textStyle), testsupport::DescribeLayout(r.textStyle));
  EXPECT_EQ(out.borderStyleId, 3);
  EXPECT_EQ(out.fillPattern, 4);
  EXPECT_EQ(out.backgroundColor, 0x123456u);
  EXPECT_EQ(out.singleLine, 0);
  EXPECT_EQ(out.lineGap, 40);
  EXPECT_EQ(out.truncation, 1);
  EXPECT_EQ(out.scroll.step, 77) << "the scroll block is left as it was";
  EXPECT_EQ(out.blink.color, 0x55u) << "the blink block is left as it was";

  // The run-time text is not touched by a record.
  ASSERT_EQ(part->SetText(u"run"), 1u);
  // Reading the record back into the part changes its fields but keeps the text set at run time.
  ASSERT_EQ(part->SetAttributes(&r), 1u);
  char16_t shown[4] = {};
  ASSERT_EQ(part->GetText(shown, 4), 1u);
  EXPECT_EQ(std::u16string(shown), u"run");
  Discard(part);
}

TEST_F(TextPartTest, AssignReplacesTheTextOnlyWhenItChanges) {
  TextPart* target = Part(Record(20, 20, 10));
  TextPart* source = Part(Record(21, 20, 10));
  ASSERT_NE(target, nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(target->SetText(u"same"), 1u);
  ASSERT_EQ(source->SetText(u"same"), 1u);
  char16_t* kept = target->text;

  // An equal text is not copied again; the target keeps its block.
  ASSERT_EQ(target->Assign(*source), 1u);
  EXPECT_EQ(target->text, kept) << "an equal text stays";

  // A larger capacity comes with room for it; then the equal text stays again.
  source->capacity = 30;
  ASSERT_EQ(target->Assign(*source), 1u);
  EXPECT_EQ(target->capacity, 30u);
  EXPECT_EQ(target->textHeld, 30u);
  ASSERT_NE(target->text, nullptr);
  EXPECT_EQ(std::u16string(target->text), u"same");
  kept = target->text;
  ASSERT_EQ(target->Assign(*source), 1u);
  EXPECT_EQ(target->text, kept) << "an equal text that holds the capacity stays";

  // A text the pool cannot hold: no run-time text.
  const std::u16string huge(40000, u'x');
  // A 40000-unit text outside any pool is put in place of the source's text for a single Assign.
  std::vector<char16_t> outside(huge.begin(), huge.end());
  outside.push_back(0);
  char16_t* own = source->text;
  source->text = outside.data();
  ASSERT_EQ(target->Assign(*source), 1u);
  // The source's own block is put back before anything else uses or releases the source.
  source->text = own;
  EXPECT_EQ(target->text, nullptr) << "no room: no run-time text";

  // With the capacity back at 0, a new text is copied at its own length.
  source->capacity = 0;
  ASSERT_EQ(source->SetText(u"new"), 1u);
  ASSERT_EQ(target->Assign(*source), 1u);
  ASSERT_NE(target->text, nullptr);
  EXPECT_EQ(std::u16string(target->text), u"new");
  // A new string id drops the source's run-time text, and Assign then clears the target's text and
  // copies the id.
  source->SetStringId(2);
  ASSERT_EQ(target->Assign(*source), 1u);
  EXPECT_EQ(target->text, nullptr);
  EXPECT_EQ(target->stringId, 2);
  Discard(source);
  Discard(target);
}

TEST_F(TextPartTest, CopiesGoOnlyToTextParts) {
  TextPart* part = Part(Record(22, 12, 8));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"t"), 1u);
  parent_->Forget();
  // A blank part is built straight from a bare header and never adopted.
  auto* blank = Build<GuiObject>([] {
    ObjectRecordHeader h{};
    h.type = TYPE_BLANK_PART;
    h.id = 55;
    return h;
  }());
  ASSERT_NE(blank, nullptr);
  // Copies between a text part and any other type answer 0 and change neither side: both ids stay
  // the same and no redraw is asked for.
  EXPECT_EQ(part->CopyTo(*blank), 0u);
  EXPECT_EQ(part->Assign(*blank), 0u);
  EXPECT_EQ(blank->id, 55);
  EXPECT_EQ(part->id, 22);
  EXPECT_TRUE(parent_->invalidations.empty());
  // A blank part's record release only frees it; a text part's also its text.
  PartTypeFind(TYPE_TEXT_PART)->releaseRecord(blank);
  Discard(part);
}

TEST_F(TextPartTest, ConstructorValuesAndRoundTrip) {
  // The constructor's defaults are compared field by field through DescribeText.
  ExpectConstructorValues<TextPart>(&TextPart_Create, &DescribeText);
  // The round trip runs once with a run-time text held in a 12-unit buffer and once with no
  // run-time text.
  for (const bool withText : {true, false}) {
    RoundTripSteps<TextPart> steps;
    steps.adopt = true;
    steps.configure = [withText](TextPart& p) {
      p.id = 23;
      testsupport::Place(p, 2, 3, 40, 12, kShown);
      p.layer = 1;
      p.fontId = kBigFont;
      p.stringId = 2;
      p.textStyle = TextLayout{1, 2, 3, 1, 2, 4, 5, 6, 7};
      p.fillPattern = 3;
      p.lineGap = 4;
      p.backgroundColor = 0x445566;
      p.borderStyleId = 2;
      p.singleLine = 0;
      p.truncation = 1;
      p.blink = PartBlinkBlock{1, 2, 0x445566};
      p.scroll = CaptionScrollBlock{2, 1, 5, 6, 7, 1};
      if (withText) {
        ASSERT_EQ(p.SetTextBuffer(12, nullptr), 1u);
        ASSERT_EQ(p.SetText(u"round trip"), 1u);
      }
    };
    steps.compare = [withText](const TextPart& from, const TextPart& to, const char* stage) {
      EXPECT_EQ(to.id, from.id) << stage;
      EXPECT_EQ(to.fontId, from.fontId) << stage;
      EXPECT_EQ(to.stringId, from.stringId) << stage;
      EXPECT_EQ(testsupport::DescribeLayout(to.textStyle),
                testsupport::DescribeLayout(from.textStyle))
          << stage;
      EXPECT_EQ(to.fillPattern, from.fillPattern) << stage;
      EXPECT_EQ(to.lineGap, from.lineGap) << stage;
      EXPECT_EQ(to.backgroundColor, from.backgroundColor) << stage;
      EXPECT_EQ(to.capacity, from.capacity) << stage;
      EXPECT_EQ(to.borderStyleId, from.borderStyleId) << stage;
      EXPECT_EQ(to.singleLine, from.singleLine) << stage;
      EXPECT_EQ(to.truncation, from.truncation) << stage;
      EXPECT_EQ(to.blink.color, from.blink.color) << stage;
      EXPECT_EQ(to.scroll.step, from.scroll.step) << stage;
      if (!withText) {
        EXPECT_EQ(to.text, nullptr) << stage;
        return;
      }
      ASSERT_NE(to.text, nullptr) << stage;
      EXPECT_NE(to.text, from.text) << stage;
      EXPECT_EQ(std::u16string(to.text), std::u16string(from.text)) << stage;
      // A copy's text lives in its own block, in the pool and sub-pool the copy names.
      EXPECT_TRUE(InPool(to.text, to.pool, to.subPool)) << stage;
    };
    steps.release = PartTypeFind(TYPE_TEXT_PART)->releaseRecord;
    steps.readTarget = [withText](const TextPart& target) {
      EXPECT_EQ(target.stringId, 2);
      EXPECT_EQ(target.textStyle.bottomMargin, 7);
      if (withText) {
        ASSERT_NE(target.text, nullptr);
        EXPECT_EQ(std::u16string(target.text), u"round trip");
        EXPECT_EQ(target.capacity, 12u);
        // The target holds the capacity of 12 it reports, not just the length of "round trip".
        EXPECT_EQ(target.textHeld, 12u) << "a copy holds the capacity it reports";
      }
    };
    RoundTrip(steps);
  }
}

}  // namespace
