// BlankPart: draws nothing, takes every press that reaches it and reports as every part.
#include "engine/parts/blank_part.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"
#include "tests/support/recording_object.h"

namespace {

using testsupport::PartHarness;

// Every record built by Record carries both the visible and the enabled bit, so each part here
// starts out shown and able to take presses.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

// Builds a blank-part record with each coordinate narrowed to int16_t; the layer defaults to 1,
// and the refusal test passes 17 to get a record that must be turned down.
BlankPartRecord Record(uint16_t id, int x, int y, int w, int h, uint16_t layer = 1) {
  // Value-initialised, so every field not set below stays zero.
  BlankPartRecord r{};
  r.type = TYPE_BLANK_PART;
  r.id = id;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = layer;
  return r;
}

class BlankPartTest : public PartHarness {
 protected:
  // Builds the part from a record and adopts it into the harness parent, giving back the pointer
  // Adopt returns; callers check it for null.
  BlankPart* Blank(uint16_t id, int x, int y, int w, int h) {
    return Adopt(Build<BlankPart>(Record(id, x, y, w, h)));
  }
};

TEST_F(BlankPartTest, ABlankPartOnTopTakesThePressAndThePartBelowGetsNothing) {
  auto* below = Make<testsupport::RecordingObject>();
  ASSERT_NE(below, nullptr);
  below->id = 1;
  testsupport::Place(*below, 10, 10, 30, 20);
  below->layer = 1;
  Adopt(below);
  // The blank part spans 5..44 by 5..34 and covers the recording object's 10..39 by 10..29. It is
  // added after that object on the same layer 1, so a press at (20, 15) lands inside both.
  BlankPart* blank = Blank(2, 5, 5, 40, 30);
  ASSERT_NE(blank, nullptr);
  // Notes and calls left over from building and adopting are dropped, so what is checked
  // afterwards comes only from the press and release.
  parent_->Forget();
  below->calls.clear();

  PressAt(20, 15);
  ReleaseAt(20, 15);
  // No call that the object below records may contain "Pointer", so it must get neither a down nor
  // an up.
  for (const std::string& call : below->calls) {
    EXPECT_EQ(call.find("Pointer"), std::string::npos) << below->Joined();
  }
  EXPECT_EQ(parent_->Count(NOTIFY_PRESSED), 1);
  ASSERT_FALSE(parent_->notes.empty());
  // Sender 2 is the blank part's id, so it is the blank part that reports the press.
  EXPECT_EQ(parent_->notes[0].sender, 2);

  // Without the blank part the same press reaches the part below.
  Discard(blank);
  PressAt(20, 15);
  ReleaseAt(20, 15);
  EXPECT_NE(below->Joined().find("PointerDown"), std::string::npos) << below->Joined();
}

TEST_F(BlankPartTest, DrawingChangesNoPixelButReportsThePaint) {
  BlankPart* blank = Blank(3, 0, 0, 20, 10);
  ASSERT_NE(blank, nullptr);
  parent_->Forget();
  // The canvas is filled with colour 4 first; any pixel the draw touched would then differ from 4
  // in the scan below.
  canvas_.Clear(4);
  blank->Draw(canvas_.canvas);
  for (int y = 0; y < PartHarness::kCanvasHeight; ++y) {
    for (int x = 0; x < PartHarness::kCanvasWidth; ++x) {
      ASSERT_EQ(canvas_.At(x, y), 4) << x << "," << y;
    }
  }
  ASSERT_EQ(parent_->notes.size(), 1u);
  EXPECT_EQ(parent_->notes[0].code, NOTIFY_PAINTED);
  // The paint note carries the canvas it was drawn on as p1.
  EXPECT_EQ(parent_->notes[0].p1, reinterpret_cast<uintptr_t>(canvas_.canvas));
}

TEST_F(BlankPartTest, PressAndReleaseReportPressedReleasedAndClickedOnlyInside) {
  struct Case {
    int releaseX;
    int releaseY;
    std::vector<uint16_t> codes;
  };
  // The press at (12, 12) lies inside 10..29 by 10..19. A release at (15, 12) is inside as well
  // and adds a click, while a release at (70, 50) is outside and gives only pressed and released.
  const Case cases[] = {
      {15, 12, {NOTIFY_PRESSED, NOTIFY_RELEASED, NOTIFY_CLICKED}},
      {70, 50, {NOTIFY_PRESSED, NOTIFY_RELEASED}},
  };
  BlankPart* blank = Blank(4, 10, 10, 20, 10);
  ASSERT_NE(blank, nullptr);
  for (const Case& c : cases) {
    // Cleared for each case so the codes compared belong to that case alone.
    parent_->Forget();
    PressAt(12, 12);
    ReleaseAt(c.releaseX, c.releaseY);
    std::vector<uint16_t> input;
    // Only the three input codes are kept, so other notes the press may cause do not affect the
    // comparison.
    for (uint16_t code : parent_->Codes()) {
      if (code == NOTIFY_PRESSED || code == NOTIFY_RELEASED || code == NOTIFY_CLICKED) {
        input.push_back(code);
      }
    }
    EXPECT_EQ(input, c.codes) << c.releaseX << "," << c.releaseY;
  }
  // The click carries no point.
  for (const testsupport::Notification& n : parent_->notes) {
    if (n.code == NOTIFY_CLICKED) {
      EXPECT_EQ(n.p1, 0u);
      EXPECT_EQ(n.p2, 0u);
    }
  }
}

TEST_F(BlankPartTest, ItNeitherBlinksNorScrollsFromItsRecordAndCopiesOnlyToBlankParts) {
  BlankPart* blank = Blank(5, 0, 0, 10, 10);
  ASSERT_NE(blank, nullptr);
  // A record with zeroed blink and scroll blocks leaves blinking and scroll mode off, and the part
  // joins neither the parent's blink list nor its tick list.
  EXPECT_EQ(blank->IsBlinking(), 0);
  EXPECT_EQ(blank->GetScrollMode(), 0);
  EXPECT_EQ(parent_->blinkList, nullptr);
  EXPECT_EQ(parent_->tickList, nullptr);
  EXPECT_EQ(blank->HandleMessage(MSG_NULL, 0, 0), -1);
  EXPECT_EQ(GuiObject_Send(nullptr, MSG_NULL, 0, 0), -1);

  auto* other = Make<testsupport::RecordingObject>();
  ASSERT_NE(other, nullptr);
  other->id = 77;
  // Copying or assigning to an object that is not a blank part answers 0 and leaves both ids as
  // they were (77 and 5).
  EXPECT_EQ(blank->CopyTo(*other), 0u);
  EXPECT_EQ(blank->Assign(*other), 0u);
  EXPECT_EQ(other->id, 77);
  EXPECT_EQ(blank->id, 5);
  GuiObject_Free(other);
}

TEST_F(BlankPartTest, ARecordWithALayerAbove16IsRefusedAndLeavesNothing) {
  // The free-pool sizes are noted first, so the refused build must hand back everything it took.
  const PoolSizes before = FreeSizes();
  EXPECT_EQ(BuildObject(Record(6, 0, 0, 10, 10, 17)), nullptr);
  ExpectFreeSizes(before, "after the refused record");
}

TEST_F(BlankPartTest, ConstructorValuesAndRoundTrip) {
  ExpectConstructorValues<BlankPart>(&BlankPart_Create, [](const BlankPart& p) {
    return testsupport::DescribePart(p);
  });
  RoundTripSteps<BlankPart> steps;
  steps.adopt = true;
  steps.configure = [](BlankPart& p) {
    p.id = 9;
    testsupport::Place(p, 3, 4, 5, 6, OBJ_FLAG_VISIBLE);
    p.layer = 1;
    // Blink and scroll values are set so the round trip shows they are carried across along with
    // the placement fields.
    p.blink = PartBlinkBlock{2, 1, 0x112233};
    p.blinkPhase = 1;
    p.scroll = CaptionScrollBlock{1, 1, 10, 20, 3, 1};
    p.scrollOffset = 33;
  };
  steps.compare = [](const BlankPart& from, const BlankPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.x, from.x) << stage;
    EXPECT_EQ(to.height, from.height) << stage;
    // The two pending-redraw bits are masked out on both sides, so only the lasting flags have to
    // match.
    EXPECT_EQ(to.flags & ~uint32_t{OBJ_FLAG_NEEDS_REDRAW | OBJ_FLAG_NEEDS_BACKGROUND},
              from.flags & ~uint32_t{OBJ_FLAG_NEEDS_REDRAW | OBJ_FLAG_NEEDS_BACKGROUND})
        << stage;
    EXPECT_EQ(to.blink.color, from.blink.color) << stage;
    EXPECT_EQ(to.blink.on, from.blink.on) << stage;
    EXPECT_EQ(to.scroll.step, from.scroll.step) << stage;
    EXPECT_EQ(to.scrollOffset, from.scrollOffset) << stage;
    EXPECT_EQ(to.parent, nullptr) << stage << ": list links and parents are not copied";
    EXPECT_EQ(to.blinkPrev, nullptr) << stage;
  };
  // The release step is the one the type table gives for blank parts.
  steps.release = PartTypeFind(TYPE_BLANK_PART)->releaseRecord;
  steps.readTarget = [](const BlankPart& target) {
    // These are the values configure wrote, read back from the target.
    EXPECT_EQ(target.blink.color, 0x112233u);
    EXPECT_EQ(target.scrollOffset, 33);
  };
  RoundTrip(steps);
}

}  // namespace
