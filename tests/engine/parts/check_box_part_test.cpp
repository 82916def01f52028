// CheckBoxPart: layout, the box, mark and caption as drawn by state, focus, enabling and
// blinking, the press and release states, MSG_SET_STATE, the caption fit, records and
// copies. Test font 0: 8-pixel cells 4 wide whose second row is all ink; no border
// styles unless a test sets them, so the inner box is the box.
#include "engine/parts/check_box_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/parts/part_types.h"
#include "engine/parts/radio_button_part.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::PartTables;
using testsupport::Rows;

// Every record made by Record carries these flags, so a test part is shown, enabled and has its
// caption drawn unless the test clears a flag itself.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
// The test colours are all different, so a single pixel read tells which element drew it: box
// fill, ink (caption and mark), disabled box, disabled text or focus fill. In a Row string each
// pixel is its colour digit and '.' is zero.
constexpr uint8_t kBox = 3;
constexpr uint8_t kInk = 5;
constexpr uint8_t kDisabledBox = 6;
constexpr uint8_t kDisabledText = 7;
constexpr uint8_t kFocus = 8;

// The record starts zeroed, so caption, font, border style, scroll and blink are all zero unless
// the caller sets them. Layer 1 is used here because a layer of 17 is refused when the record is
// built.
CheckBoxPartRecord Record(uint16_t id, int x, int y, int w, int h, uint16_t boxSize) {
  CheckBoxPartRecord r{};
  r.type = TYPE_CHECK_BOX_PART;
  r.id = id;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.boxSize = boxSize;
  r.boxColor = kBox;
  r.captionLayout.textColor = kInk;
  r.disabledBoxColor = kDisabledBox;
  r.disabledTextColor = kDisabledText;
  r.focusColor = kFocus;
  return r;
}

class CheckBoxPartTest : public PartHarness {
 protected:
  // Caption ids index the strings table. At 4 pixels a cell, the strings measure 4, 8, 48 and 52
  // pixels. Font 1 is the 8-pixel test face marked right-to-left, so it mirrors the layout.
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    tables_.strings = {u"Z", u"AB", u"ABCDEFGHIJKL", u"ABCDEFGHIJKLM"};
    FontRecord rtl = PartTables::TestFace(8);
    rtl.rightToLeft = 1;
    tables_.fonts.push_back(rtl);  // font 1
  }

  // Forget clears what the parent recorded while the part was built and adopted. Each test's
  // checks on notes and invalidations then see only what the test itself caused.
  CheckBoxPart* Box(const CheckBoxPartRecord& r) {
    CheckBoxPart* box = Adopt(Build<CheckBoxPart>(r));
    EXPECT_NE(box, nullptr);
    parent_->Forget();
    return box;
  }

  // Returns the first n pixels of row y as one character each, which lets a whole scan line be
  // compared against a built string.
  std::string Row(int y, int n) const {
    return canvas_.Picture()[static_cast<size_t>(y)].substr(0, static_cast<size_t>(n));
  }

  // Keeps only the press, release and click notes, in order, so other notes the parent receives do
  // not break the expected sequences.
  std::vector<uint16_t> PointerCodes() const {
    std::vector<uint16_t> out;
    for (const testsupport::Notification& n : parent_->notes) {
      if (n.code == NOTIFY_PRESSED || n.code == NOTIFY_RELEASED || n.code == NOTIFY_CLICKED) {
        out.push_back(n.code);
      }
    }
    return out;
  }
};

// ---- layout ------------------------------------------------------------------------------

TEST_F(CheckBoxPartTest, TheBoxIsTheSmallestOfItsSizeWidthAndHeightCentredATenthIn) {
  // In these cases the box side is the smallest of the asked size, the width and the height. It
  // sits side/10 in from the left and is centred in the height. The caption starts (side-1)/10
  // past the box's right edge and runs to the part's right edge over the full height.
  struct Case {
    int w;
    int h;
    uint16_t size;
    const char* box;
    const char* caption;
  };
  // Worked case: 60x20 asked 16 gives a 16 box, 16/10 = 1 in, so 1..16. It is (20-16)/2 = 2 down,
  // so 2..17. The caption starts at 16 + 15/10 = 17. In the 10-wide case the caption's left edge
  // passes its right edge, so it is empty.
  const Case cases[] = {
      {60, 30, 40, "3,0,32,29", "34,0,59,29"},  // 30 high: a 30 box, 3 in
      {60, 20, 16, "1,2,16,17", "17,0,59,19"},
      {10, 20, 16, "1,5,10,14", "10,0,9,19"},   // narrower than the box
      {60, 21, 5, "0,8,4,12", "4,0,59,20"},     // under 10: no gap
  };
  for (const Case& c : cases) {
    CheckBoxPart* box = Box(Record(1, 0, 0, c.w, c.h, c.size));
    ASSERT_NE(box, nullptr);
    Rect b{};
    Rect caption{};
    box->GetLayoutRects(canvas_.canvas, &b, &caption);
    EXPECT_EQ(testsupport::DescribeRect(b), c.box) << c.w << "x" << c.h << " size " << c.size;
    EXPECT_EQ(testsupport::DescribeRect(caption), c.caption)
        << c.w << "x" << c.h << " size " << c.size;
    Rect only{};
    box->GetLayoutRects(canvas_.canvas, nullptr, &only);  // a null output is skipped
    EXPECT_EQ(testsupport::DescribeRect(only), c.caption);
    Discard(box);
  }
}

// The 40 asked is cut to the 30-pixel height. The filled box spans 3..32 on the first and last
// rows, and row 30, below the part, stays blank.
TEST_F(CheckBoxPartTest, ABoxOf40In30HighIsDrawn30WideThreeIn) {
  CheckBoxPart* box = Box(Record(2, 0, 0, 60, 30, 40));
  ASSERT_NE(box, nullptr);
  box->Draw(canvas_.canvas);
  const std::string row = "..." + std::string(30, '3') + std::string(27, '.');
  EXPECT_EQ(Row(0, 60), row);
  EXPECT_EQ(Row(29, 60), row);
  EXPECT_EQ(Row(30, 60), std::string(60, '.'));
  Discard(box);
}

// Mirrored for font 1: 1 pixel in from the right edge at 39 puts the 16-wide box at 23..38, and
// the caption takes 0..22. Pixel 40 lies outside the part and must stay blank.
TEST_F(CheckBoxPartTest, ARightToLeftFontPutsTheBoxAtTheRightEdge) {
  CheckBoxPartRecord r = Record(3, 0, 0, 40, 16, 16);
  r.fontId = 1;
  CheckBoxPart* box = Box(r);
  ASSERT_NE(box, nullptr);
  box->Draw(canvas_.canvas);
  EXPECT_EQ(Row(0, 41), std::string(23, '.') + std::string(16, '3') + "..");
  {
    // ChoiceFont selects font 1 on the drawing context only for this block, so the layout
    // rectangles are read with the right-to-left face current. The check after the block shows the
    // earlier font was put back.
    ChoiceFont font(canvas_.dc, 1);
    Rect b{};
    Rect caption{};
    box->GetLayoutRects(canvas_.canvas, &b, &caption);
    EXPECT_EQ(testsupport::DescribeRect(b), "23,0,38,15");
    EXPECT_EQ(testsupport::DescribeRect(caption), "0,0,22,15");
  }
  EXPECT_EQ(canvas_.dc->font, nullptr) << "the font is closed and the old one back";
  Discard(box);
}

// A zero size draws no box pixel anywhere across the row, and the caption starts at x 0. Ink shows
// at y 1 because the second row of each font cell is the inked one.
TEST_F(CheckBoxPartTest, ABoxSizeOfZeroDrawsNoBox) {
  CheckBoxPartRecord r = Record(4, 0, 0, 40, 10, 0);
  r.captionId = 1;
  CheckBoxPart* box = Box(r);
  ASSERT_NE(box, nullptr);
  box->SetState(CHOICE_STATE_ON);
  box->Draw(canvas_.canvas);
  for (int x = 0; x < 40; ++x) {
    EXPECT_NE(canvas_.At(x, 5), kBox) << x;
  }
  EXPECT_EQ(canvas_.At(0, 1), kInk) << "the caption starts at the left edge";
  Discard(box);
}

// ---- the mark by state -------------------------------------------------------------------

TEST_F(CheckBoxPartTest, TheMarkShowsInStatesOneAndFive) {
  // Box (1,0)-(10,9), 9 across: the polygon holds (5,7) and leaves (5,2) to the box.
  struct Case {
    // In this table the mark appears only for states 1 and 5. The pointer test shows that 4 is
    // added by a press, so 5 is a pressed box that is on.
    uint8_t state;
    bool mark;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{4, false}, Case{5, true},
                       Case{7, false}}) {
    CheckBoxPart* box = Box(Record(5, 0, 0, 40, 10, 10));
    ASSERT_NE(box, nullptr);
    // The state travels in the low byte of the parameter. The returned 1 and the echo from
    // GetState show it was taken.
    ASSERT_EQ(box->HandleMessage(MSG_SET_STATE, 0x100u | c.state, 0), 1);
    EXPECT_EQ(box->GetState(), c.state);
    canvas_.Clear();
    box->Draw(canvas_.canvas);
    // The corner pixels and (5,2) stay box colour in every state. Only the inside of the mark
    // polygon changes between ink and box fill.
    EXPECT_EQ(canvas_.At(5, 7), c.mark ? kInk : kBox) << "state " << int(c.state);
    EXPECT_EQ(canvas_.At(5, 2), kBox) << "state " << int(c.state);
    EXPECT_EQ(canvas_.At(1, 0), kBox) << "state " << int(c.state);
    EXPECT_EQ(canvas_.At(10, 9), kBox) << "state " << int(c.state);
    Discard(box);
  }
}

// A 2x2 box leaves no room for the mark polygon. Turning it on instead fills the whole inner box
// with ink, both rows.
TEST_F(CheckBoxPartTest, AnInnerBoxTwoWideGetsAFilledRectangle) {
  CheckBoxPart* box = Box(Record(6, 0, 0, 10, 2, 2));
  ASSERT_NE(box, nullptr);
  box->Draw(canvas_.canvas);
  EXPECT_EQ(Row(0, 4), "33..");
  box->SetState(CHOICE_STATE_ON);
  box->Draw(canvas_.canvas);
  EXPECT_EQ(Row(0, 4), "55..");
  EXPECT_EQ(Row(1, 4), "55..");
  Discard(box);
}

// Style 1 of this layer draws a two-pixel bevel on the 1..10 box: light at 1-2, box fill at 3-8
// and dark at 9-10.
TEST_F(CheckBoxPartTest, TheBoxBevelUsesTheBorderStyleOfTheLayerAndNumber) {
  tables_.borderParts = 2;
  tables_.borders = {BorderStyle{1, 1, 2, 0xFFFFFFFFu, 1}, BorderStyle{1, 1, 2, 0xFFFFFFFFu, 2}};
  CheckBoxPartRecord r = Record(7, 0, 0, 40, 10, 10);
  r.borderStyle = 1;  // two pixels wide
  CheckBoxPart* box = Box(r);
  ASSERT_NE(box, nullptr);
  box->Draw(canvas_.canvas);
  EXPECT_EQ(Row(5, 12), ".1133333322.") << "light left, box fill, dark right; never pressed";
  Discard(box);
}

// ---- focus, disabled, blinking ---------------------------------------------------------------

TEST_F(CheckBoxPartTest, FocusFillsTheActiveRectangleUnlessSwitchedOff) {
  // Expected pixels by case: no focus gives no fill; focus fills the whole row with the focus
  // colour; focusFillOff suppresses the fill; an active rectangle limits the fill to 20..39, so x
  // 19 stays blank.
  struct Case {
    uint16_t focus;
    uint8_t fillOff;
    bool activeRect;
    uint8_t left;   // at (19, 5)
    uint8_t right;  // at (39, 5)
  };
  const Case cases[] = {
      {0, 0, false, 0, 0},
      {1, 0, false, kFocus, kFocus},
      {1, 1, false, 0, 0},
      {1, 0, true, 0, kFocus},
  };
  for (const Case& c : cases) {
    CheckBoxPartRecord r = Record(8, 0, 0, 40, 10, 10);
    r.focusFillOff = c.fillOff;
    CheckBoxPart* box = Box(r);
    ASSERT_NE(box, nullptr);
    if (c.activeRect) {
      // With activeRectSet, the focus fill covers only activeRect, not the whole part.
      box->activeRectSet = 1;
      box->activeRect = Rect{20, 0, 39, 9};
    }
    box->SetFocusFlag(c.focus);
    // Gaining focus asks the parent for exactly one full redraw.
    if (c.focus == 1) {
      ASSERT_EQ(parent_->invalidations.size(), 1u);
      EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FULL);
    }
    canvas_.Clear();
    box->Draw(canvas_.canvas);
    EXPECT_EQ(canvas_.At(19, 5), c.left) << "focus " << c.focus << " off " << int(c.fillOff);
    EXPECT_EQ(canvas_.At(39, 5), c.right) << "focus " << c.focus << " off " << int(c.fillOff);
    EXPECT_EQ(canvas_.At(5, 2), kBox) << "the box over the fill";
    parent_->Forget();
    // Repeating the current focus value, or passing 2, must leave the parent with no
    // invalidations.
    box->SetFocusFlag(c.focus);
    box->SetFocusFlag(2);
    EXPECT_TRUE(parent_->invalidations.empty()) << "no change, or no boolean";
    box->activeRectSet = 0;
    Discard(box);
  }
}

// Disabling switches the box and caption to their disabled colours, but the mark is still drawn in
// the text colour.
TEST_F(CheckBoxPartTest, DisabledColoursForBoxAndCaptionButTheMarkKeepsTheTextColour) {
  CheckBoxPartRecord r = Record(9, 0, 0, 40, 10, 10);
  r.captionId = 1;
  r.flags = kShown & ~uint32_t{OBJ_FLAG_ENABLED};
  CheckBoxPart* box = Box(r);
  ASSERT_NE(box, nullptr);
  box->SetState(CHOICE_STATE_ON);
  box->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(5, 2), kDisabledBox);
  EXPECT_EQ(canvas_.At(5, 7), kInk);
  EXPECT_EQ(canvas_.At(10, 1), kDisabledText) << "the caption from box.right + 9 / 10";
  // Setting the flag directly, without a setter, is enough for the next Draw to use the enabled
  // colours again.
  box->flags |= OBJ_FLAG_ENABLED;
  canvas_.Clear();
  box->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(5, 2), kBox);
  EXPECT_EQ(canvas_.At(10, 1), kInk);
  Discard(box);
}

// The blink block's third field is its colour, 9 here, and its second field is the style. Building
// a part with this block links it as the parent's blink list head.
TEST_F(CheckBoxPartTest, BlinkStyleZeroInPhaseOneHidesOnlyTheCaption) {
  CheckBoxPartRecord r = Record(10, 0, 0, 40, 10, 10);
  r.captionId = 1;
  r.blink = PartBlinkBlock{1, 0, 9};
  CheckBoxPart* box = Box(r);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(parent_->blinkList, box);
  box->SetState(CHOICE_STATE_ON);
  // In phase 1 with style 0, the box and mark are drawn but the caption pixel at (11,1) is not.
  // Phase 0 draws the caption again.
  box->blinkPhase = 1;
  box->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(5, 2), kBox);
  EXPECT_EQ(canvas_.At(5, 7), kInk);
  EXPECT_EQ(canvas_.At(11, 1), 0);
  EXPECT_EQ(canvas_.dc->font, nullptr) << "the font is closed on this path too";
  box->blinkPhase = 0;
  box->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(11, 1), kInk);
  // Style 2 inverts the caption rectangle, not the box.
  canvas_.Clear();
  // On the cleared canvas, the inverted caption area at (39,5) reads as the block's colour 9,
  // while the box pixel keeps the box colour.
  box->blink.style = 2;
  box->blinkPhase = 1;
  box->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(39, 5), 9);
  EXPECT_EQ(canvas_.At(5, 2), kBox);
  Discard(box);
}

// ---- input and state ------------------------------------------------------------------------

TEST_F(CheckBoxPartTest, AReleaseInsideTogglesAndOneOutsideKeepsTheState) {
  // The part covers 10..49 by 10..25. A press adds 4; a release inside clears that and flips
  // between 0 and 1, while a release outside restores the state held before the press. Trace: 0 to
  // 4 to 1, 1 to 5 to 0, 0 to 4 to 0, 0 to 4 to 1, 1 to 5 to 1. A click is sent only on an inside
  // release.
  CheckBoxPart* box = Box(Record(11, 10, 10, 40, 16, 16));
  ASSERT_NE(box, nullptr);
  struct Step {
    bool releaseInside;
    uint8_t afterPress;
    uint8_t afterRelease;
  };
  const Step steps[] = {
      {true, 4, 1}, {true, 5, 0}, {false, 4, 0}, {true, 4, 1}, {false, 5, 1},
  };
  int n = 0;
  for (const Step& s : steps) {
    parent_->Forget();
    PressAt(15, 15);
    EXPECT_EQ(box->GetState(), s.afterPress) << "step " << n;
    if (s.releaseInside) {
      ReleaseAt(49, 25);  // the corner: edges belong to the part
    } else {
      ReleaseAt(80, 50);
    }
    EXPECT_EQ(box->GetState(), s.afterRelease) << "step " << n;
    const std::vector<uint16_t> expected =
        s.releaseInside ? std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED, NOTIFY_CLICKED}
                        : std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED};
    EXPECT_EQ(PointerCodes(), expected) << "step " << n;
    ++n;
  }
}

TEST_F(CheckBoxPartTest, SettersRedrawTheWholePartOnlyOnAChange) {
  CheckBoxPart* box = Box(Record(12, 0, 0, 40, 10, 10));
  ASSERT_NE(box, nullptr);
  // Each setter here is given the value the part already holds, so none may invalidate.
  box->SetBoxSize(10);
  box->SetBoxColor(kBox);
  box->SetState(0);
  box->SetFocusFillOff(0);
  EXPECT_TRUE(parent_->invalidations.empty());
  // Eleven calls give eleven full invalidations of the whole part, 0,0 to 39,9. SetTextStyle
  // counts even though it is handed its own current style.
  box->SetBoxSize(12);
  box->SetBoxColor(4);
  box->SetDisabledBoxColor(1);
  box->SetDisabledTextColor(1);
  box->SetFocusColor(1);
  box->SetFocusFillOff(1);
  box->SetBorderStyle(2);
  box->SetFontId(1);
  box->SetCaptionId(2);
  box->SetState(5);
  box->SetTextStyle(box->GetTextStyle());
  ASSERT_EQ(parent_->invalidations.size(), 11u);
  for (const testsupport::Invalidation& i : parent_->invalidations) {
    EXPECT_EQ(i.mode, INVALIDATE_FULL);
    EXPECT_EQ(testsupport::DescribeRect(i.rect), "0,0,39,9");
  }
  // Hidden parts are still invalidated: their next showing must be current.
  parent_->Forget();
  box->flags &= ~uint32_t{OBJ_FLAG_VISIBLE};
  box->SetBoxColor(9);
  EXPECT_EQ(box->GetBoxColor(), 9u);
  Discard(box);
}

// ---- caption fit ------------------------------------------------------------------------------

TEST_F(CheckBoxPartTest, TheCaptionFitIsMeasuredInTheCaptionRectangle) {
  // 60 wide with a box of 10: the caption rectangle is 10..59, 50 wide.
  struct Case {
    // The caption rectangle is 50 wide. Caption 2 needs 12 cells x 4 = 48 pixels and fits; caption
    // 3 needs 52 and does not. A left margin of 3 takes caption 2 to 51, which also needs
    // scrolling.
    uint16_t captionId;
    int16_t leftMargin;
    uint16_t needs;
  };
  for (const Case c : {Case{2, 0, 0}, Case{3, 0, 1}, Case{2, 3, 1}}) {
    CheckBoxPartRecord r = Record(13, 0, 0, 60, 10, 10);
    r.captionId = c.captionId;
    r.captionLayout.leftMargin = c.leftMargin;
    CheckBoxPart* box = Box(r);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->CaptionNeedsScroll(), c.needs)
        << "caption " << c.captionId << " margin " << c.leftMargin;
    Discard(box);
  }
}

// ---- records and copies ----------------------------------------------------------------------

TEST_F(CheckBoxPartTest, RecordsAreReadWholeAndWrittenWithoutTheirBlocks) {
  // Building from the record copies every field, the scroll and blink blocks included, while the
  // state starts at 0.
  CheckBoxPartRecord r = Record(14, 4, 5, 40, 10, 12);
  r.captionId = 2;
  r.fontId = 1;
  r.captionLayout = TextLayout{7, 8, 9, 1, 2, 3, 4, 5, 6};
  r.focusFillOff = 1;
  r.focusColor = 0x111111;
  r.disabledBoxColor = 0x222222;
  r.disabledTextColor = 0x333333;
  r.borderStyle = 4;
  r.boxColor = 0x444444;
  r.scroll = CaptionScrollBlock{1, 1, 100, 20, 3, 1};
  r.blink = PartBlinkBlock{0, 2, 0xABCDEF};
  CheckBoxPart* box = Build<CheckBoxPart>(r);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetState(), 0);
  EXPECT_EQ(box->scroll.startDelay, 100u);
  EXPECT_EQ(box->blink.color, 0xABCDEFu);

  // The 77 and 0x55 are markers. GetAttributes fills the part's own fields but must leave both
  // blocks of the output as they were.
  CheckBoxPartRecord out{};
  out.scroll.step = 77;
  out.blink.color = 0x55;
  box->GetAttributes(&out);
  EXPECT_EQ(out.id, 14);
  EXPECT_EQ(out.x, 4);
  EXPECT_EQ(out.captionId, 2);
  EXPECT_EQ(out.fontId, 1);
  EXPECT_EQ(testsupport::DescribeLayout(out.captionLayout),
            testsupport::DescribeLayout(r.captionLayout));
  EXPECT_EQ(out.focusFillOff, 1);
  EXPECT_EQ(out.focusColor, 0x111111u);
  EXPECT_EQ(out.disabledBoxColor, 0x222222u);
  EXPECT_EQ(out.disabledTextColor, 0x333333u);
  EXPECT_EQ(out.boxSize, 12);
  EXPECT_EQ(out.borderStyle, 4);
  EXPECT_EQ(out.boxColor, 0x444444u);
  EXPECT_EQ(out.scroll.step, 77) << "the scroll block is left as it was";
  EXPECT_EQ(out.blink.color, 0x55u) << "the blink block is left as it was";
  Discard(box);

  const PoolSizes before = FreeSizes();
  CheckBoxPartRecord high = Record(15, 0, 0, 40, 10, 10);
  // The layer 17 record must be refused, and the free pool sizes must be unchanged afterwards, so
  // nothing is kept allocated from the failed build.
  high.layer = 17;
  EXPECT_EQ(BuildObject(high), nullptr);
  ExpectFreeSizes(before, "after the refused record");
}

TEST_F(CheckBoxPartTest, CopiesGoOnlyToCheckBoxesNotToTheirRadioSiblings) {
  CheckBoxPart* box = Box(Record(16, 0, 0, 40, 10, 10));
  ASSERT_NE(box, nullptr);
  // The radio part is made without a parent, so the test frees it itself.
  RadioButtonPart* radio = Make<RadioButtonPart>();
  ASSERT_NE(radio, nullptr);
  radio->id = 55;
  radio->state = 1;
  // Both copy routes return 0 for a radio part and change nothing on either side, and no redraw is
  // asked for.
  EXPECT_EQ(box->CopyTo(*radio), 0u);
  EXPECT_EQ(box->Assign(*radio), 0u);
  EXPECT_EQ(radio->id, 55);
  EXPECT_EQ(box->id, 16);
  EXPECT_EQ(box->state, 0);
  EXPECT_TRUE(parent_->invalidations.empty());
  GuiObject_Free(radio);
  Discard(box);
}

TEST_F(CheckBoxPartTest, ConstructorValuesAndRoundTrip) {
  // Every field is joined into one string, so a difference from the constructor defaults shows
  // which field is wrong.
  ExpectConstructorValues<CheckBoxPart>(&CheckBoxPart_Create, [](const CheckBoxPart& p) {
    return testsupport::DescribePart(p) + " layout=" +
           testsupport::DescribeLayout(p.captionLayout) +
           " caption=" + std::to_string(p.captionId) + " font=" + std::to_string(p.fontId) +
           " disabled=" + std::to_string(p.disabledBoxColor) + "," +
           std::to_string(p.disabledTextColor) + " size=" + std::to_string(p.boxSize) +
           " border=" + std::to_string(p.borderStyle) + " box=" + std::to_string(p.boxColor) +
           " focus=" + std::to_string(p.focusColor) + "," + std::to_string(p.focusFillOff) +
           " state=" + std::to_string(p.state);
  });
  RoundTripSteps<CheckBoxPart> steps;
  steps.adopt = true;
  // Distinct non-zero values for every field make a dropped or swapped field visible after the
  // round trip. The state is pressed and on, not the default.
  steps.configure = [](CheckBoxPart& p) {
    p.id = 21;
    testsupport::Place(p, 2, 3, 40, 12, kShown);
    p.layer = 1;
    p.captionLayout = TextLayout{1, 2, 3, 1, 2, 4, 5, 6, 7};
    p.captionId = 2;
    p.fontId = 1;
    p.disabledBoxColor = 11;
    p.disabledTextColor = 12;
    p.boxSize = 13;
    p.borderStyle = 14;
    p.boxColor = 15;
    p.focusColor = 16;
    p.focusFillOff = 1;
    p.state = CHOICE_STATE_PRESSED_ON;
    p.blink = PartBlinkBlock{1, 2, 0x445566};
  };
  steps.compare = [](const CheckBoxPart& from, const CheckBoxPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(testsupport::DescribeLayout(to.captionLayout),
              testsupport::DescribeLayout(from.captionLayout))
        << stage;
    EXPECT_EQ(to.captionId, from.captionId) << stage;
    EXPECT_EQ(to.fontId, from.fontId) << stage;
    EXPECT_EQ(to.disabledBoxColor, from.disabledBoxColor) << stage;
    EXPECT_EQ(to.disabledTextColor, from.disabledTextColor) << stage;
    EXPECT_EQ(to.boxSize, from.boxSize) << stage;
    EXPECT_EQ(to.borderStyle, from.borderStyle) << stage;
    EXPECT_EQ(to.boxColor, from.boxColor) << stage;
    EXPECT_EQ(to.focusColor, from.focusColor) << stage;
    EXPECT_EQ(to.focusFillOff, from.focusFillOff) << stage;
    EXPECT_EQ(to.state, from.state) << stage;
    EXPECT_EQ(to.blink.color, from.blink.color) << stage;
  };
  // The record buffer is released through the check box type's own releaseRecord from the type
  // table.
  steps.release = PartTypeFind(TYPE_CHECK_BOX_PART)->releaseRecord;
  // After reading the record back, the target must hold the configured box size and the pressed-on
  // state.
  steps.readTarget = [](const CheckBoxPart& target) {
    EXPECT_EQ(target.boxSize, 13);
    EXPECT_EQ(target.state, CHOICE_STATE_PRESSED_ON);
  };
  RoundTrip(steps);
}

}  // namespace
