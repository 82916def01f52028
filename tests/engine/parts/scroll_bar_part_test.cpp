// ScrollBarPart: boxes, track and thumb geometry (in 64 bits for any range and page),
// steps by arrows and pages, the thumb release, SetValue's top value and the p1 the
// parent sees, the record, copies and the constructor values.
#include "engine/parts/scroll_bar_part.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::DescribeRect;
using testsupport::Notification;
using testsupport::PartHarness;

// Builds scroll bars from records through the type table and adopts them under the harness parent.
// Geometry is checked through GetPartRects, steps through PointerDown and PointerUp, and value
// changes through SetValue, SetRange and SetPageSize. Each reported change is read back as the
// (p1, p2) pair of a scroll notification, with p2 the new value. Where a test needs a value with
// no report, it calls SpinPart::SetValue directly; the presses test shows this sends no scroll
// notification.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
// Every Record gives the bar this id, and the round trip checks that the copy keeps it.
constexpr uint16_t kBarId = 4;

// The frame colour is all ones, the same value ConstructorValues expects of a fresh bar, so a
// record differs from a new bar only where a test changes it.
ScrollBarPartRecord Record(int w, int h, int32_t low, int32_t high, uint32_t page) {
  ScrollBarPartRecord r{};
  r.type = TYPE_SCROLL_BAR_PART;
  r.id = kBarId;
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.rangeFirst = low;
  r.rangeSecond = high;
  r.pageSize = page;
  r.frameColor = 0xFFFFFFFFu;
  return r;
}

// Prints the generic part description, then every spin field and every bar field. The round trip
// compares only the text from " spin=" on.
std::string DescribeBar(const ScrollBarPart& b) {
  std::ostringstream out;
  out << testsupport::DescribePart(b) << " spin=" << b.arrowColor << "," << b.trackColor << ","
      << b.minimum << "," << b.maximum << "," << b.value << "," << b.pressedPart << ","
      << b.borderStyleId << " bar=" << int(b.orientation) << "," << int(b.imageArrows) << ","
      << b.firstPressedImage << "," << b.firstImage << "," << b.secondPressedImage << ","
      << b.secondImage << "," << b.backgroundColor << "," << b.triangleColor << ","
      << b.frameColor << "," << b.pageSize;
  return out.str();
}

// The scroll notifications as (p1, p2) pairs.
std::vector<std::pair<uintptr_t, intptr_t>> Scrolls(const std::vector<Notification>& notes) {
  std::vector<std::pair<uintptr_t, intptr_t>> out;
  for (const Notification& n : notes) {
    if (n.code == NOTIFY_SCROLL) {
      out.emplace_back(n.p1, static_cast<intptr_t>(n.p2));
    }
  }
  return out;
}

using ScrollList = std::vector<std::pair<uintptr_t, intptr_t>>;

class ScrollBarPartTest : public PartHarness {
 protected:
  // Built through the type table and adopted by parent_.
  ScrollBarPart* Bar(const ScrollBarPartRecord& r) {
    // Forget after adoption, so each test starts with no notes or invalidations.
    ScrollBarPart* bar = Adopt(Build<ScrollBarPart>(r));
    EXPECT_NE(bar, nullptr);
    parent_->Forget();
    return bar;
  }

  // Null pointers skip the client and box rectangles; only the thumb is filled in.
  static Rect Thumb(ScrollBarPart& bar) {
    Rect thumb{};
    bar.GetPartRects(nullptr, nullptr, nullptr, &thumb);
    return thumb;
  }
};

TEST_F(ScrollBarPartTest, BoxesTakeTheWidthOrAThirdOfTheLength) {
  struct Case {
    int w;
    int h;
    uint8_t orientation;
    Rect first;
    Rect second;
  };
  // A box is as long as the bar is thick unless that is more than a third of the bar's length. 20
  // by 200 gives boxes of 20. 20 by 50 gives 50 / 3 = 16, so the boxes take rows 0 to 15 and 34 to
  // 49. Orientation 1 lays the same boxes out along x.
  const Case cases[] = {
      {20, 200, 0, {0, 0, 19, 19}, {0, 180, 19, 199}},
      {20, 50, 0, {0, 0, 19, 15}, {0, 34, 19, 49}},
      {200, 20, 1, {0, 0, 19, 19}, {180, 0, 199, 19}},
      {50, 20, 1, {0, 0, 15, 19}, {34, 0, 49, 19}},
  };
  for (const Case& c : cases) {
    ScrollBarPartRecord r = Record(c.w, c.h, 0, 99, 10);
    r.orientation = c.orientation;
    ScrollBarPart* bar = Bar(r);
    ASSERT_NE(bar, nullptr);
    Rect client{};
    Rect first{};
    Rect second{};
    bar->GetPartRects(&client, &first, &second, nullptr);
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(DescribeRect(client), DescribeRect(Rect{0, 0, static_cast<int16_t>(c.w - 1),
                                                      static_cast<int16_t>(c.h - 1)}))
        << at;
    EXPECT_EQ(DescribeRect(first), DescribeRect(c.first)) << at;
    EXPECT_EQ(DescribeRect(second), DescribeRect(c.second)) << at;
    Discard(bar);
  }
}

TEST_F(ScrollBarPartTest, ThumbLengthAndPlaceFollowPageAndValue) {
  // 20 x 200: track length L = 180 - 19 = 161, free rows 20 to 179.
  struct Case {
    const char* what;
    int h;
    int32_t low;
    int32_t high;
    uint32_t page;
    int32_t value;
    int16_t top;
    int16_t bottom;
  };
  // Page 10 of 100 gives a 16 row thumb: at the top value 90 it sits on the last free rows 164 to
  // 179, and at the minimum on rows 20 to 35. Where the page would give fewer than 8 rows the
  // thumb is 8 long, as for page 1 of 1001, page 0 and the full int32 range. The full int32 range
  // spans 4294967295, more than an int32 holds.
  const Case cases[] = {
      {"page 10 of 100 at the top value", 200, 0, 99, 10, 90, 164, 179},
      {"page 10 of 100 at the minimum", 200, 0, 99, 10, 0, 20, 35},
      {"page 1 of 1001: the shortest thumb", 200, 0, 1000, 1, 0, 20, 27},
      {"full i32 range at the minimum", 200, INT32_MIN, INT32_MAX, 1, INT32_MIN, 20, 27},
      {"full i32 range at the middle", 200, INT32_MIN, INT32_MAX, 1, 0, 100, 107},
      {"full i32 range at the maximum", 200, INT32_MIN, INT32_MAX, 1, INT32_MAX, 172, 179},
      {"a negative page fills the track", 200, 0, 99, 0xFFFFFFFFu, 0, 20, 179},
      {"page 0: the shortest thumb", 200, 0, 99, 0, 50, 100, 107},
      // 15 high: boxes of 5, L = 10 - 4 = 6 < 8, so T = L; the thumb keeps to the
      // free rows 5 to 9.
      {"track shorter than 8", 15, 0, 99, 10, 0, 5, 9},
  };
  for (const Case& c : cases) {
    ScrollBarPart* bar = Bar(Record(20, c.h, c.low, c.high, c.page));
    ASSERT_NE(bar, nullptr);
    // Calling SpinPart::SetValue skips the scroll bar's lowering to the top value and its report,
    // which the SetValue test covers.
    bar->SpinPart::SetValue(c.value);
    const Rect thumb = Thumb(*bar);
    EXPECT_EQ(DescribeRect(thumb), DescribeRect(Rect{0, c.top, 19, c.bottom})) << c.what;
    Discard(bar);
  }
}

TEST_F(ScrollBarPartTest, PressesStepByOneOrAPageWithinTheTopValue) {
  // 0..99, page 10: the top value is 90. Thumb at 85: rows 156 to 171.
  struct Case {
    const char* what;
    int32_t value;
    int16_t y;
    int32_t expected;
    uintptr_t p1;
  };
  // Arrows move the value by 1 and the track by the page of 10, toward the side that was hit. p1
  // names the part hit (1 first arrow, 2 second arrow, 4 track before, 5 track after). A value
  // that lands on the minimum is reported as 7 instead, and one on the top value 90 as 8. So 85 +
  // 10 = 95 is lowered to 90, and 5 - 10 = -5 is raised to 0.
  const Case cases[] = {
      {"first arrow", 50, 5, 49, 1},
      {"first arrow at the minimum", 0, 5, 0, 7},
      {"second arrow", 50, 190, 51, 2},
      {"second arrow at the top value", 90, 190, 90, 8},
      {"track before the thumb", 50, 30, 40, 4},
      {"track before the thumb, near the minimum", 5, 22, 0, 7},
      {"track after the thumb", 50, 170, 60, 5},
      {"track after the thumb at 85", 85, 175, 90, 8},
  };
  for (const Case& c : cases) {
    ScrollBarPart* bar = Bar(Record(20, 200, 0, 99, 10));
    ASSERT_NE(bar, nullptr);
    bar->SpinPart::SetValue(c.value);
    // Each press returns 1 and sends one NOTIFY_PRESSED beside the single scroll notification.
    EXPECT_EQ(bar->PointerDown(0, PackPoint(10, c.y)), 1u) << c.what;
    EXPECT_EQ(bar->GetValue(), c.expected) << c.what;
    EXPECT_EQ(Scrolls(parent_->notes), (ScrollList{{c.p1, c.expected}})) << c.what;
    EXPECT_EQ(parent_->Count(NOTIFY_PRESSED), 1) << c.what;
    Discard(bar);
  }
}

TEST_F(ScrollBarPartTest, AtTheMinimumAndTheTopValueAtOnceReportsTheMinimum) {
  // Range 5 to 5 with page 1 makes the top value 5 - 1 + 1 = 5, equal to the minimum. The second
  // arrow then reports 7, not 8.
  ScrollBarPart* bar = Bar(Record(20, 200, 5, 5, 1));
  ASSERT_NE(bar, nullptr);
  bar->PointerDown(0, PackPoint(10, 190));
  EXPECT_EQ(Scrolls(parent_->notes), (ScrollList{{7, 5}}));
  Discard(bar);
}

TEST_F(ScrollBarPartTest, SetValueLowersToTheTopValueAndReportsOnlyChanges) {
  ScrollBarPart* bar = Bar(Record(20, 200, 0, 99, 10));
  ASSERT_NE(bar, nullptr);
  // 500 is above the top value 99 - 10 + 1 = 90, so it is lowered to 90 and reported with 8.
  bar->SetValue(500);
  EXPECT_EQ(bar->GetValue(), 90);
  EXPECT_EQ(Scrolls(parent_->notes), (ScrollList{{8, 90}}));
  // The redraw spans the old and the new thumb across the bar.
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  // The old thumb at rows 20 to 35 and the new one at 164 to 179 give one invalidation over rows
  // 20 to 179.
  EXPECT_EQ(DescribeRect(parent_->invalidations[0].rect), DescribeRect(Rect{0, 20, 19, 179}));
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FOREGROUND);
  parent_->Forget();
  bar->SetValue(90);
  EXPECT_TRUE(parent_->notes.empty()) << "unchanged";
  // 40 is neither the minimum nor the top value, so p1 is 6.
  bar->SetValue(40);
  EXPECT_EQ(Scrolls(parent_->notes), (ScrollList{{6, 40}}));
  parent_->Forget();
  // SetRange reaches the scroll bar's SetValue: the value is lowered and reported.
  bar->SetRange(0, 30);
  // Range 0 to 30 with page 10 gives the top value 30 - 10 + 1 = 21, so 40 becomes 21.
  EXPECT_EQ(bar->GetValue(), 21);
  EXPECT_EQ(Scrolls(parent_->notes), (ScrollList{{8, 21}}));
  parent_->Forget();
  // SetPageSize only clamps into the range, silently.
  bar->SetPageSize(25);
  EXPECT_EQ(bar->GetValue(), 21);
  EXPECT_TRUE(Scrolls(parent_->notes).empty());
  Discard(bar);
}

TEST_F(ScrollBarPartTest, ThumbMovesOnlyWhenReleased) {
  ScrollBarPart* bar = Bar(Record(20, 200, 0, 99, 10));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->PointerDown(0, PackPoint(10, 25)), 1u);  // on the thumb (rows 20-35)
  EXPECT_EQ(bar->pressedPart, SCROLL_PART_THUMB);
  EXPECT_TRUE(Scrolls(parent_->notes).empty());
  EXPECT_EQ(bar->GetValue(), 0);
  // Middle of the track: lo = 19 - 1 + 8 = 26, hi = 180 - 8 + 1 = 173;
  // 90 * (100 - 26) / 147 = 45.
  bar->PointerUp(0, PackPoint(10, 100));
  EXPECT_EQ(bar->GetValue(), 45);
  EXPECT_EQ(Scrolls(parent_->notes), (ScrollList{{6, 45}}));
  // The thumb release also ends the press: it sends released, and clicked because row 100 is
  // inside the bar, and it sets pressedPart back to 0.
  EXPECT_EQ(parent_->Count(NOTIFY_RELEASED), 1);
  EXPECT_EQ(parent_->Count(NOTIFY_CLICKED), 1) << "released inside";
  EXPECT_EQ(bar->pressedPart, 0);
  parent_->Forget();
  // A release without a thumb press moves nothing.
  bar->PointerUp(0, PackPoint(10, 170));
  EXPECT_EQ(bar->GetValue(), 45);
  EXPECT_TRUE(Scrolls(parent_->notes).empty());
  Discard(bar);
}

TEST_F(ScrollBarPartTest, ThumbReleaseOverTheFullRangeDoesNotOverflow) {
  ScrollBarPart* bar = Bar(Record(20, 200, INT32_MIN, INT32_MAX, 1));
  ASSERT_NE(bar, nullptr);
  // Row 22 lies on the thumb at the minimum (rows 20 to 27). Releasing at row 199, past the end of
  // the track, gives INT32_MAX.
  bar->PointerDown(0, PackPoint(10, 22));
  bar->PointerUp(0, PackPoint(10, 199));
  EXPECT_EQ(bar->GetValue(), INT32_MAX);
  // At INT32_MAX the thumb sits on rows 172 to 179, so row 175 presses it. Releasing at row 0,
  // before the track, gives INT32_MIN.
  bar->PointerDown(0, PackPoint(10, 175));
  bar->PointerUp(0, PackPoint(10, 0));
  EXPECT_EQ(bar->GetValue(), INT32_MIN);
  Discard(bar);
}

TEST_F(ScrollBarPartTest, RecordPageAboveTheRangeIsReportedAtOnce) {
  // Built through the factory: no parent yet, nothing to tell.
  ScrollBarPart* built = Build<ScrollBarPart>(Record(20, 200, 3, 9, 50));
  ASSERT_NE(built, nullptr);
  // The built bar starts at the minimum 3 and keeps page 50, even though the page exceeds the
  // range 3 to 9.
  EXPECT_EQ(built->GetValue(), 3);
  EXPECT_EQ(built->GetPageSize(), 50);
  Discard(built);
  // With a parent the record's SetValue reports (7, minimum).
  ScrollBarPart* bar = Make<ScrollBarPart>();
  ASSERT_NE(bar, nullptr);
  Adopt(bar);
  parent_->Forget();
  // The range comes in reversed as (9, 3) and is stored in order. With page 50 the value sits on
  // the minimum, reported with p1 7 and p2 3.
  const ScrollBarPartRecord r = Record(20, 200, 9, 3, 50);
  ASSERT_EQ(bar->SetAttributes(&r), 1u);
  EXPECT_EQ(bar->GetValue(), 3);
  EXPECT_EQ(Scrolls(parent_->notes), (ScrollList{{7, 3}}));
  ScrollBarPartRecord out{};
  bar->GetAttributes(&out);
  // GetAttributes writes the ordered range back, not the reversed pair the record held.
  EXPECT_EQ(out.rangeFirst, 3);
  EXPECT_EQ(out.rangeSecond, 9);
  EXPECT_EQ(out.pageSize, 50u);
  Discard(bar);
}

TEST_F(ScrollBarPartTest, DrawsBoxesArrowsAndThumbInTheirColours) {
  // One border style, whose light colour 1 shows as the bevel pixel at (0, 0).
  tables_.borders = {BorderStyle{1, 1, 2, 0xFFFFFFFFu, 1}};
  ScrollBarPartRecord r = Record(10, 40, 0, 9, 2);
  r.arrowColor = 3;
  r.trackColor = 4;
  r.backgroundColor = 5;
  r.triangleColor = 6;
  ScrollBarPart* bar = Bar(r);
  ASSERT_NE(bar, nullptr);
  // Boxes 10 high; track rows 10-29, L = 21; thumb 8 long at rows 10-17.
  canvas_.Clear();
  bar->DrawContents(canvas_.canvas);
  EXPECT_EQ(canvas_.At(0, 0), 1) << "first box bevel";
  EXPECT_EQ(canvas_.At(1, 8), 3) << "first box face";
  EXPECT_EQ(canvas_.At(5, 5), 6) << "up triangle";
  EXPECT_EQ(canvas_.At(5, 34), 6) << "down triangle";
  // The thumb face is drawn in trackColor, and the free track below it in backgroundColor.
  EXPECT_EQ(canvas_.At(4, 13), 4) << "thumb face";
  EXPECT_EQ(canvas_.At(4, 24), 5) << "background below the thumb";
  Discard(bar);
}

TEST_F(ScrollBarPartTest, RoundTripCarriesEveryField) {
  RoundTripSteps<ScrollBarPart> steps;
  steps.configure = [](ScrollBarPart& b) {
    const ScrollBarPartRecord r = [] {
      ScrollBarPartRecord x = Record(20, 200, -5, 70, 7);
      x.orientation = 1;
      x.imageArrows = 1;
      x.triangleColor = 0x123456;
      x.firstPressedImage = 2;
      x.firstImage = 3;
      x.secondPressedImage = 4;
      x.secondImage = 5;
      x.backgroundColor = 0x654321;
      x.frameColor = 0x111111;
      x.arrowColor = 0x222222;
      x.trackColor = 0x333333;
      x.borderStyleId = 9;
      return x;
    }();
    ASSERT_EQ(b.SetAttributes(&r), 1u);
    // After the record, the value and pressedPart are set by hand, so the round trip must also
    // carry the value and the pressed part.
    b.SpinPart::SetValue(33);
    b.pressedPart = 2;
  };
  steps.compare = [](const ScrollBarPart& from, const ScrollBarPart& to, const char* stage) {
    // Compares only the text from " spin=" on, leaving out the generic part description; type and
    // id are checked on their own.
    EXPECT_EQ(DescribeBar(from).substr(DescribeBar(from).find(" spin=")),
              DescribeBar(to).substr(DescribeBar(to).find(" spin=")))
        << stage;
    EXPECT_EQ(to.type, TYPE_SCROLL_BAR_PART) << stage;
    EXPECT_EQ(to.id, kBarId) << stage;
  };
  // The record release function comes from the scroll bar entry of the part type table.
  steps.release = PartTypeFind(TYPE_SCROLL_BAR_PART)->releaseRecord;
  steps.readTarget = [](const ScrollBarPart& t) {
    EXPECT_EQ(t.value, 33);
    EXPECT_EQ(t.pageSize, 7);
    EXPECT_EQ(t.minimum, -5);
  };
  RoundTrip(steps);
}

TEST_F(ScrollBarPartTest, CopiesRefuseOtherClasses) {
  ScrollBarPart* bar = Make<ScrollBarPart>();
  SpinPart* spin = Make<SpinPart>();
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(spin, nullptr);
  // A bar will not take from or copy into a plain spin part, and both calls return 0.
  EXPECT_EQ(bar->Assign(*spin), 0u);
  EXPECT_EQ(bar->CopyTo(*spin), 0u);
  EXPECT_EQ(spin->CopyTo(*bar), 1u) << "a scroll bar is a spin part";
  Discard(spin);
  Discard(bar);
}

TEST_F(ScrollBarPartTest, ConstructorValues) {
  // DescribeBar prints every spin and bar field, so any default that differs shows as a string
  // mismatch.
  ExpectConstructorValues<ScrollBarPart>(&ScrollBarPart_Create, DescribeBar);
  ScrollBarPart* bar = Make<ScrollBarPart>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->type, TYPE_SCROLL_BAR_PART);
  // A fresh bar has page size 1 and an all-ones frame colour, the values Record also uses.
  EXPECT_EQ(bar->pageSize, 1);
  EXPECT_EQ(bar->frameColor, 0xFFFFFFFFu);
  Discard(bar);
}

}  // namespace
