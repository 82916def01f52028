// LabelPart: its caption as box or scrolling text, blinking, the scroll machine's two
// tests, its setters and records, copies, and what bad records do. Test font 0: 8-pixel
// cells 4 wide whose top row spells the character code (column x is ink when bit x is
// set); font 1: 20 high, 10 wide.
#include "engine/parts/label_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/clock.h"
#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::PartTables;
using testsupport::Rows;

constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
// Caption ink; in the pictures it shows as the digit 5.
constexpr uint32_t kInk = 5;
// Blink colour; in the pictures it shows as 9.
constexpr uint32_t kBlink = 9;

LabelPartRecord Record(uint16_t id, uint16_t captionId, int w, int h) {
  LabelPartRecord r{};
  r.type = TYPE_LABEL_PART;
  r.id = id;
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.captionId = captionId;
  r.captionLayout.textColor = kInk;
  return r;
}

class LabelPartTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Caption ids index this table. Id 1 is "AB", 8 pixels wide in font 0. Id 2 is ten characters
    // that make 100 pixels in font 1's 10-wide cells.
    tables_.strings = {u"Z", u"AB", u"ABCDEFGHIJ"};
    tables_.fonts.push_back(PartTables::TestFace(20));  // font 1
  }

  // Adopts the label under the harness parent and forgets the notifications from construction.
  LabelPart* Label(const LabelPartRecord& r) {
    LabelPart* label = Adopt(Build<LabelPart>(r));
    EXPECT_NE(label, nullptr);
    parent_->Forget();
    return label;
  }

  // Crops the canvas to the top-left corner the expectations show.
  Rows Top(int rows, int columns) const {
    Rows all = canvas_.Picture();
    Rows out;
    for (int y = 0; y < rows; ++y) {
      out.push_back(all[static_cast<size_t>(y)].substr(0, static_cast<size_t>(columns)));
    }
    return out;
  }

  // Ticks the machine (as the container's system tick does) until it reports the end;
  // answers the offset at the report, or -1 after limit ticks.
  int32_t OffsetAtEnd(LabelPart* label, int limit) {
    for (int i = 0; i < limit; ++i) {
      desktop::ClockAdvance(10);
      // The offset is read before the tick, so the value returned is the one the machine held when
      // it sent the end report.
      const int32_t offset = label->GetScrollOffset();
      label->OnTimer(TIMER_SYSTEM_TICK);
      if (parent_->Count(NOTIFY_CAPTION_SCROLL_END) > 0) {
        return offset;
      }
    }
    return -1;
  }
};

TEST_F(LabelPartTest, ACentredCaptionOf100PixelsIn60EndsAfter80Or160) {
  struct Case {
    uint8_t direction;
    int32_t end;
  };
  // Centred in 60 pixels, the 100-pixel caption reports its end one tick after offset 80 in
  // direction 0 and after 160 in direction 1.
  for (const Case c : {Case{0, 81}, Case{1, 161}}) {
    LabelPartRecord r = Record(1, 2, 60, 20);
    r.fontId = 1;
    r.captionLayout.horizontalAlign = TEXT_ALIGN_CENTER;
    r.scroll = CaptionScrollBlock{1, 0, 0, 10, 1, c.direction};
    LabelPart* label = Label(r);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetCaptionScrollRunState(), CAPTION_SCROLL_RUNNING);
    EXPECT_EQ(OffsetAtEnd(label, 400), c.end) << "direction " << int(c.direction);
    // Loop 0: the report stops the machine, and the caption is box text again.
    EXPECT_EQ(label->GetCaptionScrollRunState(), CAPTION_SCROLL_STOPPED);
    EXPECT_EQ(label->GetScrollOffset(), 0);
    Discard(label);
  }
}

TEST_F(LabelPartTest, TheCaptionIsBoxTextOrScrollingTextByTheMachine) {
  LabelPartRecord r = Record(2, 1, 12, 8);
  LabelPart* label = Label(r);
  ASSERT_NE(label, nullptr);
  label->Draw(canvas_.canvas);
  // A is 0x41, with bit 0 inked in column 0; B is 0x42, with bit 1 inked in its cell's column 1,
  // which is picture column 5.
  EXPECT_EQ(Top(2, 14), (Rows{"5....5........", "55555555......"}));
  // A single Draw sends exactly one painted notification.
  EXPECT_EQ(parent_->Codes(), std::vector<uint16_t>{NOTIFY_PAINTED});

  canvas_.Clear();
  // Scrolling state is set directly instead of by ticking. Offset 4 shifts the caption one 4-wide
  // cell left, so A leaves and B's column 1 lands in column 1.
  label->scroll.mode = 1;
  label->scrollRunState = CAPTION_SCROLL_RUNNING;
  label->scrollState = CAPTION_STATE_SCROLLING;
  label->scrollOffset = 4;
  label->Draw(canvas_.canvas);
  EXPECT_EQ(Top(2, 14), (Rows{".5............", "5555.........."}));
  label->scroll.mode = 0;
}

TEST_F(LabelPartTest, BlinkStyleByPhase) {
  const Rows normal = {"5....5........", "55555555......"};
  const Rows empty = {"..............", ".............."};
  const Rows blinkColour = {"9....9........", "99999999......"};
  const Rows inverted = {"c9999c999999..", "cccccccc9999.."};
  struct Case {
    uint8_t style;
    uint8_t phase;
    Rows expected;
  };
  // Style 0 blanks the caption in phase 1, style 1 recolours it, style 2 inverts it inside the
  // 12-wide box, and style 5 draws normally. In phase 0 every style draws normally.
  const Case cases[] = {
      {0, 0, normal}, {0, 1, empty},       {1, 0, normal}, {1, 1, blinkColour},
      {2, 0, normal}, {2, 1, inverted},    {5, 1, normal},
  };
  LabelPartRecord r = Record(3, 1, 12, 8);
  // The blink is on, with style 0 and kBlink as its colour.
  r.blink = PartBlinkBlock{1, 0, kBlink};
  LabelPart* label = Label(r);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(parent_->blinkList, label) << "attached blinking, it joins the blink list";
  for (const Case& c : cases) {
    canvas_.Clear();
    label->SetBlinkStyle(c.style);
    label->blinkPhase = c.phase;
    label->Draw(canvas_.canvas);
    EXPECT_EQ(Top(2, 14), c.expected) << "style " << int(c.style) << " phase " << int(c.phase);
  }
  Discard(label);
  // Discarding the label removes it from the parent's blink list.
  EXPECT_EQ(parent_->blinkList, nullptr);
}

TEST_F(LabelPartTest, CaptionZeroDrawsNothingButStyleOneDrawsStringZero) {
  // Caption id 0 means no caption, so a plain draw inks nothing.
  LabelPartRecord r = Record(4, 0, 12, 8);
  LabelPart* label = Label(r);
  ASSERT_NE(label, nullptr);
  label->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.Inked(), 0);
  // Style 1 in phase 1 draws string 0 in the blink colour even though the caption id is 0.
  label->blink = PartBlinkBlock{1, 1, kBlink};
  label->blinkPhase = 1;
  label->Draw(canvas_.canvas);
  // "Z" is 0x5a: bits 1 and 3.
  EXPECT_EQ(Top(2, 6), (Rows{".9.9..", "9999.."}));
  label->blink.on = 0;
}

TEST_F(LabelPartTest, TextInvisibleDrawsNoCaptionButStyleTwoStillInverts) {
  LabelPartRecord r = Record(5, 1, 12, 8);
  // Without OBJ_FLAG_TEXT_VISIBLE the caption is not drawn at all.
  r.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
  LabelPart* label = Label(r);
  ASSERT_NE(label, nullptr);
  label->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.Inked(), 0);
  label->blink = PartBlinkBlock{1, 2, kBlink};
  label->blinkPhase = 1;
  label->Draw(canvas_.canvas);
  // Style 2 still fills the whole 12×8 box with the blink colour; the ninth row, below the box,
  // stays blank.
  Rows expected(8, "999999999999..");
  expected.push_back("..............");
  EXPECT_EQ(Top(9, 14), expected);
  label->blink.on = 0;
}

TEST_F(LabelPartTest, ScrollModeTwoWithACaptionThatFitsNeverScrolls) {
  for (uint8_t loop : {uint8_t{0}, uint8_t{1}}) {
    LabelPartRecord r = Record(6, 1, 12, 8);
    // "AB" is 8 pixels in a 12-pixel box, so overflow-only scrolling has nothing to scroll. With
    // either loop value the end is still reported, the offset stays 0 and the caption is drawn as
    // box text.
    r.scroll = CaptionScrollBlock{CAPTION_SCROLL_IF_OVERFLOWING, loop, 0, 10, 1, 0};
    LabelPart* label = Label(r);
    ASSERT_NE(label, nullptr);
    for (int i = 0; i < 5; ++i) {
      desktop::ClockAdvance(10);
      label->OnTimer(TIMER_SYSTEM_TICK);
    }
    EXPECT_EQ(label->GetScrollOffset(), 0) << "loop " << int(loop);
    EXPECT_GE(parent_->Count(NOTIFY_CAPTION_SCROLL_END), 1) << "loop " << int(loop);
    canvas_.Clear();
    label->Draw(canvas_.canvas);
    EXPECT_EQ(Top(2, 14), (Rows{"5....5........", "55555555......"})) << "loop " << int(loop);
    Discard(label);
  }
}

TEST_F(LabelPartTest, SetTextStyleRedrawsForItsOwnPointerNotForASurfaceColour) {
  LabelPartRecord r = Record(7, 1, 12, 8);
  r.captionLayout.surfaceTextColor = 3;
  LabelPart* label = Label(r);
  ASSERT_NE(label, nullptr);
  TextLayout onlySurface = label->captionLayout;
  onlySurface.surfaceTextColor = 4;
  onlySurface.surfaceTextBackColor = 6;
  // A style that differs only in its surface colours is ignored: it causes no redraw and the
  // stored value stays 3.
  label->SetTextStyle(&onlySurface);
  EXPECT_TRUE(parent_->invalidations.empty());
  EXPECT_EQ(label->GetTextStyle()->surfaceTextColor, 3u) << "nothing taken";

  // Passing back the label's own style pointer redraws the whole 12×8 box, whose corners are 0,0
  // and 11,7.
  label->SetTextStyle(label->GetTextStyle());
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FULL);
  EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[0].rect), "0,0,11,7");

  parent_->Forget();
  TextLayout moved = label->captionLayout;
  moved.leftMargin = 2;
  // A real change is copied into the label and redraws.
  label->SetTextStyle(&moved);
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(label->GetTextStyle()->leftMargin, 2);
  EXPECT_NE(label->GetTextStyle(), &moved) << "copied, not kept";
}

TEST_F(LabelPartTest, CaptionAndFontSettersActOnlyOnAChange) {
  LabelPart* label = Label(Record(8, 1, 12, 8));
  ASSERT_NE(label, nullptr);
  // Setting the current caption and font ids causes no redraw; each real change causes one.
  label->SetCaptionId(1);
  label->SetFontId(0);
  EXPECT_TRUE(parent_->invalidations.empty());
  label->SetCaptionId(2);
  EXPECT_EQ(label->GetCaptionId(), 2);
  label->SetFontId(1);
  EXPECT_EQ(label->GetFontId(), 1);
  ASSERT_EQ(parent_->invalidations.size(), 2u);
  EXPECT_EQ(parent_->invalidations[1].mode, INVALIDATE_FULL);
}

TEST_F(LabelPartTest, RecordsAreReadWholeAndWrittenWithoutTheirBlocks) {
  LabelPartRecord r = Record(9, 2, 30, 20);
  r.x = 4;
  r.fontId = 1;
  r.captionLayout = TextLayout{7, 8, 9, 1, 2, 3, 4, 5, 6};
  r.scroll = CaptionScrollBlock{1, 1, 100, 20, 3, 1};
  r.blink = PartBlinkBlock{1, 2, 0xABCDEF};
  // Built but not yet adopted, so the blink list can be checked once it gets a parent.
  LabelPart* label = Build<LabelPart>(r);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->captionId, 2);
  EXPECT_EQ(label->fontId, 1);
  EXPECT_EQ(testsupport::DescribeLayout(label->captionLayout),
            testsupport::DescribeLayout(r.captionLayout));
  EXPECT_EQ(label->scroll.startDelay, 100u);
  EXPECT_EQ(label->scroll.direction, 1);
  EXPECT_EQ(label->blink.color, 0xABCDEFu);

  LabelPartRecord out{};
  // These values mark the two blocks, so the test can show GetAttributes does not write them.
  out.scroll.step = 77;
  out.blink.color = 0x55;
  label->GetAttributes(&out);
  EXPECT_EQ(out.id, 9);
  EXPECT_EQ(out.x, 4);
  EXPECT_EQ(out.captionId, 2);
  EXPECT_EQ(out.fontId, 1);
  EXPECT_EQ(testsupport::DescribeLayout(out.captionLayout),
            testsupport::DescribeLayout(r.captionLayout));
  EXPECT_EQ(out.scroll.step, 77) << "the scroll block is left as it was";
  EXPECT_EQ(out.blink.color, 0x55u) << "the blink block is left as it was";

  // Blinking from its record: a label that has a parent joins its blink list at once.
  Adopt(label);
  EXPECT_EQ(parent_->blinkList, label);
  Discard(label);
}

TEST_F(LabelPartTest, BadRecordsDrawNothingAndRefusedOnesLeaveNothing) {
  // String 40 is missing, so no tick or draw inks anything, even with scrolling on.
  LabelPartRecord r = Record(10, 40, 30, 10);  // no string 40
  r.scroll = CaptionScrollBlock{1, 0, 0, 10, 4, 0};
  LabelPart* unknownString = Label(r);
  ASSERT_NE(unknownString, nullptr);
  for (int i = 0; i < 4; ++i) {
    desktop::ClockAdvance(10);
    unknownString->OnTimer(TIMER_SYSTEM_TICK);
    unknownString->Draw(canvas_.canvas);
  }
  EXPECT_EQ(canvas_.Inked(), 0);

  LabelPartRecord f = Record(11, 1, 30, 10);
  f.fontId = 300;  // no font 300
  LabelPart* unknownFont = Label(f);
  ASSERT_NE(unknownFont, nullptr);
  unknownFont->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.Inked(), 0);
  // With no font there is no width to measure, so no scroll is needed.
  EXPECT_EQ(unknownFont->CaptionNeedsScroll(), 0);

  // A record on layer 17 is refused, and the free pool sizes must match the ones taken before the
  // attempt.
  const PoolSizes before = FreeSizes();
  LabelPartRecord high = Record(12, 1, 30, 10);
  high.layer = 17;
  EXPECT_EQ(BuildObject(high), nullptr);
  ExpectFreeSizes(before, "after the refused record");
}

TEST_F(LabelPartTest, CopiesGoOnlyToLabels) {
  LabelPart* label = Label(Record(13, 1, 12, 8));
  ASSERT_NE(label, nullptr);
  auto* blank = Build<GuiObject>([] {
    ObjectRecordHeader h{};
    h.type = TYPE_BLANK_PART;
    h.id = 55;
    return h;
  }());
  ASSERT_NE(blank, nullptr);
  // Copying either way to a blank part is refused; neither id changes and nothing is redrawn.
  EXPECT_EQ(label->CopyTo(*blank), 0u);
  EXPECT_EQ(label->Assign(*blank), 0u);
  EXPECT_EQ(blank->id, 55);
  EXPECT_EQ(label->id, 13);
  EXPECT_TRUE(parent_->invalidations.empty());
  // The blank part was never adopted, so it is freed directly.
  GuiObject_Free(blank);
}

TEST_F(LabelPartTest, ConstructorValuesAndRoundTrip) {
  ExpectConstructorValues<LabelPart>(&LabelPart_Create, [](const LabelPart& p) {
    return testsupport::DescribePart(p) + " layout=" +
           testsupport::DescribeLayout(p.captionLayout) +
           " caption=" + std::to_string(p.captionId) + " font=" + std::to_string(p.fontId);
  });
  RoundTripSteps<LabelPart> steps;
  // The blink and scroll blocks are configured too, but only the fields compared below must
  // survive each stage.
  steps.adopt = true;
  steps.configure = [](LabelPart& p) {
    p.id = 21;
    testsupport::Place(p, 2, 3, 40, 12, kShown);
    p.layer = 1;
    p.captionLayout = TextLayout{1, 2, 3, 1, 2, 4, 5, 6, 7};
    p.captionId = 2;
    p.fontId = 1;
    p.blink = PartBlinkBlock{1, 2, 0x445566};
    p.scroll = CaptionScrollBlock{2, 1, 5, 6, 7, 1};
  };
  steps.compare = [](const LabelPart& from, const LabelPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.width, from.width) << stage;
    EXPECT_EQ(testsupport::DescribeLayout(to.captionLayout),
              testsupport::DescribeLayout(from.captionLayout))
        << stage;
    EXPECT_EQ(to.captionId, from.captionId) << stage;
    EXPECT_EQ(to.fontId, from.fontId) << stage;
    EXPECT_EQ(to.blink.color, from.blink.color) << stage;
    EXPECT_EQ(to.scroll.step, from.scroll.step) << stage;
  };
  steps.release = PartTypeFind(TYPE_LABEL_PART)->releaseRecord;
  steps.readTarget = [](const LabelPart& target) {
    // The target read back keeps caption 2 and the configured bottom margin of 7.
    EXPECT_EQ(target.captionId, 2);
    EXPECT_EQ(target.captionLayout.bottomMargin, 7);
  };
  RoundTrip(steps);
}

}  // namespace
