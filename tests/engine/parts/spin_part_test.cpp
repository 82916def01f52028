// SpinPart: the range from a record and SetRange, the arrow boxes' geometry and the
// arrow triangle, and a press that only reports which box was hit.
#include "engine/parts/spin_part.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;

// Exercises SpinPart directly, since it has no create function. Parts are made with Make, given a
// record through SetAttributes and adopted under the harness parent. The checks cover how the
// range is ordered and the value kept inside it, and the sizes of the two arrow boxes and the
// track between them. They also cover the arrow triangle's pixels, and a press that sinks the hit
// box and sends one scroll notification without moving the value.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
// kLight and kDark are the light and dark colours of the border style in SetUp, and kArrowBox and
// kTrack go into each record. kPaper fills the canvas, so pixels the arrow leaves alone can be
// told apart from its colour 0.
constexpr uint8_t kLight = 1;
constexpr uint8_t kDark = 2;
constexpr uint8_t kArrowBox = 3;
constexpr uint8_t kTrack = 4;
constexpr uint8_t kPaper = 9;

class SpinPartTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The style says width 1; the spin part draws its bevels 3 wide regardless.
    tables_.borders = {BorderStyle{1, kLight, kDark, 0xFFFFFFFFu, 1}};
  }

  // A spin part (the class has no create function) of the size, child of parent_.
  SpinPart* Spin(int w, int h) {
    SpinPart* spin = Make<SpinPart>();
    EXPECT_NE(spin, nullptr);
    if (spin == nullptr) {
      return nullptr;
    }
    SpinPartRecord r{};
    r.type = TYPE_SPIN_PART;
    r.id = 7;
    r.width = static_cast<int16_t>(w);
    r.height = static_cast<int16_t>(h);
    r.flags = kShown;
    r.layer = 1;
    r.arrowColor = kArrowBox;
    r.trackColor = kTrack;
    // The record gives the size, both colours and id 7, which the press check expects as the
    // sender. It leaves the border style id at 0.
    EXPECT_EQ(spin->SetAttributes(&r), 1u);
    Adopt(spin);
    // Forget clears what adoption recorded, so each check sees only its own notes and
    // invalidations.
    parent_->Forget();
    return spin;
  }
};

TEST_F(SpinPartTest, RecordOrdersTheRangeAndStartsAtTheMinimum) {
  SpinPart* spin = Make<SpinPart>();
  ASSERT_NE(spin, nullptr);
  SpinPartRecord r{};
  r.type = TYPE_SPIN_PART;
  r.rangeFirst = 50;
  r.rangeSecond = -10;
  r.borderStyleId = 3;
  // The reversed pair 50, -10 is stored as minimum -10 and maximum 50, and the value starts at the
  // minimum. GetAttributes writes the ordered pair back along with the border style id.
  ASSERT_EQ(spin->SetAttributes(&r), 1u);
  EXPECT_EQ(spin->minimum, -10);
  EXPECT_EQ(spin->maximum, 50);
  EXPECT_EQ(spin->GetValue(), -10);
  SpinPartRecord out{};
  spin->GetAttributes(&out);
  EXPECT_EQ(out.rangeFirst, -10);
  EXPECT_EQ(out.rangeSecond, 50);
  EXPECT_EQ(out.borderStyleId, 3);
  Discard(spin);
}

TEST_F(SpinPartTest, ValueStaysInTheRange) {
  // The part starts at 0..100 holding `before`; then SetRange(a, b), then SetValue(set)
  // unless set is kNone.
  constexpr int64_t kNone = INT64_MIN;
  struct Case {
    const char* what;
    int32_t before;
    int32_t a;
    int32_t b;
    int64_t set;
    int32_t expected;
  };
  // A new range pulls the old value to its nearer end: 80 in 10 to 40 becomes 40, and 5 becomes
  // 10. SetValue clamps the same way, and a one-value range holds only 25.
  const Case cases[] = {
      {"range below the value: the top end", 80, 10, 40, kNone, 40},
      {"range above the value: the bottom end", 5, 10, 40, kNone, 10},
      {"reversed ends", 80, 40, 10, kNone, 40},
      {"below the minimum", 50, 10, 40, -7, 10},
      {"above the maximum", 50, 10, 40, 99, 40},
      {"one value", 50, 25, 25, 12345, 25},
      {"the full i32 range", 50, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    SpinPart* spin = Make<SpinPart>();
    ASSERT_NE(spin, nullptr);
    spin->SetRange(0, 100);
    spin->SetValue(c.before);
    spin->SetRange(c.a, c.b);
    // kNone is INT64_MIN, below every int32, so it never equals a value a case sets.
    if (c.set != kNone) {
      spin->SetValue(static_cast<int32_t>(c.set));
    }
    EXPECT_EQ(spin->GetValue(), c.expected) << c.what;
    int32_t low = 0;
    int32_t high = 0;
    spin->GetRange(&low, &high);
    // Even with the ends given in reverse, the range reads back with low no greater than high.
    EXPECT_LE(low, high) << c.what;
    Discard(spin);
  }
}

TEST_F(SpinPartTest, ArrowBoxesAreSquareOrAThirdOfTheHeight) {
  struct Case {
    int w;
    int h;
    Rect first;
    Rect second;
    Rect track;
  };
  // 60 / 3 = 20 equals the width, so the boxes are square. 50 / 3 = 16 is less than 20, so the
  // boxes are 16 rows and the track takes rows 16 to 33.
  const Case cases[] = {
      {20, 60, {0, 0, 19, 19}, {0, 40, 19, 59}, {0, 20, 19, 39}},
      {20, 50, {0, 0, 19, 15}, {0, 34, 19, 49}, {0, 16, 19, 33}},
  };
  for (const Case& c : cases) {
    SpinPart* spin = Spin(c.w, c.h);
    ASSERT_NE(spin, nullptr);
    Rect client{};
    Rect first{};
    Rect second{};
    Rect track{};
    spin->GetPartRects(&client, &first, &second, &track);
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(testsupport::DescribeRect(first), testsupport::DescribeRect(c.first)) << at;
    EXPECT_EQ(testsupport::DescribeRect(second), testsupport::DescribeRect(c.second)) << at;
    EXPECT_EQ(testsupport::DescribeRect(track), testsupport::DescribeRect(c.track)) << at;
    Discard(spin);
  }
}

TEST_F(SpinPartTest, ArrowIsABlackTriangleOnTheGivenCorners) {
  SpinPart* spin = Spin(20, 60);
  ASSERT_NE(spin, nullptr);
  // The inside of the 20 by 20 first box, less its 3 pixel bevels on each side.
  const Rect inner{3, 3, 16, 16};
  // Up: apex (9, 7), base (6, 13) to (14, 13). The polygon fill leaves out the bottom
  // edge, so the base shows as the row above it.
  canvas_.Clear(kPaper);
  spin->DrawArrow(canvas_.canvas, SPIN_ARROW_UP, &inner);
  EXPECT_EQ(canvas_.At(9, 7), 0);
  EXPECT_EQ(canvas_.At(9, 6), kPaper);
  EXPECT_EQ(canvas_.At(7, 12), 0);
  EXPECT_EQ(canvas_.At(13, 12), 0);
  EXPECT_EQ(canvas_.At(6, 12), kPaper);
  EXPECT_EQ(canvas_.At(9, 13), kPaper);
  // Down: base (6, 7) to (14, 7) (a top edge: filled), apex (9, 13).
  canvas_.Clear(kPaper);
  spin->DrawArrow(canvas_.canvas, SPIN_ARROW_DOWN, &inner);
  EXPECT_EQ(canvas_.At(6, 7), 0);
  EXPECT_EQ(canvas_.At(14, 7), 0);
  EXPECT_EQ(canvas_.At(5, 7), kPaper);
  EXPECT_EQ(canvas_.At(15, 7), kPaper);
  EXPECT_EQ(canvas_.At(9, 12), 0);
  EXPECT_EQ(canvas_.At(9, 6), kPaper);
  canvas_.Clear(kPaper);
  spin->DrawArrow(canvas_.canvas, 7, &inner);
  EXPECT_EQ(canvas_.Inked(), 96 * 40) << "an unknown direction draws nothing";
  Discard(spin);
}

TEST_F(SpinPartTest, PressReportsTheBoxWithoutThePartNotifications) {
  // 12 wide: boxes of 12, track rows 12 to 23.
  SpinPart* spin = Spin(12, 36);
  ASSERT_NE(spin, nullptr);

  // A press on the track (rows 12 to 23) returns 1 but neither notifies nor invalidates, and its
  // release does the same.
  EXPECT_EQ(spin->PointerDown(0, PackPoint(5, 18)), 1u) << "the track is taken";
  EXPECT_TRUE(parent_->notes.empty());
  EXPECT_TRUE(parent_->invalidations.empty());
  spin->PointerUp(0, PackPoint(5, 18));
  EXPECT_TRUE(parent_->notes.empty());
  EXPECT_TRUE(parent_->invalidations.empty());

  // Both boxes and the track are drawn raised with light bevels; the light pixel at (0, 14) lies
  // in the track. Inside the 3 pixel bevel, the box face is the arrow colour.
  canvas_.Clear();
  spin->DrawContents(canvas_.canvas);
  EXPECT_EQ(canvas_.At(0, 0), kLight) << "raised";
  EXPECT_EQ(canvas_.At(2, 2), kLight) << "bevels are 3 wide";
  EXPECT_EQ(canvas_.At(3, 3), kArrowBox);
  EXPECT_EQ(canvas_.At(0, 14), kLight);
  EXPECT_EQ(canvas_.At(5, 17), kTrack);

  // Pressing the first box (rows 0 to 11) sends one scroll notification from id 7 with p1 1 and p2
  // 0. It also sends one foreground invalidation to redraw the box sunken.
  EXPECT_EQ(spin->PointerDown(0, PackPoint(5, 2)), 1u);
  ASSERT_EQ(parent_->notes.size(), 1u);
  EXPECT_EQ(parent_->notes[0].code, NOTIFY_SCROLL);
  EXPECT_EQ(parent_->notes[0].sender, 7);
  EXPECT_EQ(parent_->notes[0].p1, 1u);
  EXPECT_EQ(parent_->notes[0].p2, 0u);
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FOREGROUND);
  EXPECT_EQ(spin->GetValue(), 0) << "a press never moves the value";
  canvas_.Clear();
  spin->DrawContents(canvas_.canvas);
  // The pressed box's top left corner now shows the dark colour, while the second box, from row
  // 24, keeps its light edge.
  EXPECT_EQ(canvas_.At(0, 0), kDark) << "sunken";
  EXPECT_EQ(canvas_.At(0, 24), kLight) << "the other box stays raised";

  parent_->Forget();
  spin->PointerUp(0, PackPoint(90, 60));  // anywhere: the release needs no hit
  EXPECT_TRUE(parent_->notes.empty());
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FOREGROUND);
  // The release clears pressedPart and sends one foreground invalidation, but no notification.
  EXPECT_EQ(spin->pressedPart, 0);
  canvas_.Clear();
  spin->DrawContents(canvas_.canvas);
  EXPECT_EQ(canvas_.At(0, 0), kLight) << "raised again";
  Discard(spin);
}

TEST_F(SpinPartTest, EqualStyleValuesDoNotRedraw) {
  SpinPart* spin = Spin(12, 36);
  ASSERT_NE(spin, nullptr);
  // The arrow colour, track colour and border style id the part already has cause no invalidation.
  // A different track colour causes one foreground invalidation.
  spin->SetArrowColor(kArrowBox);
  spin->SetTrackColor(kTrack);
  spin->SetBorderStyle(0);
  EXPECT_TRUE(parent_->invalidations.empty());
  spin->SetTrackColor(kTrack + 1);
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FOREGROUND);
  Discard(spin);
}

}  // namespace
