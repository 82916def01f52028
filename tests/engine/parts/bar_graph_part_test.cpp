// BarGraphPart: the bar's rectangle by direction and value, what is drawn, the range
// and value rules, the redraw mode, records, copies and peers' bad values.
#include "engine/parts/bar_graph_part.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/parts/label_part.h"
#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::Rows;

// Flags that make a part visible and enabled. The two colours show in canvas rows as the digits
// '2' (background) and '5' (bar), and '.' is an unpainted pixel.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
constexpr uint32_t kBack = 2;
constexpr uint32_t kBar = 5;

// A solid fill in the given foreground colour, with background colour 0 and image id 0 (the fields
// in the order DescribeFill prints them).
BackgroundBlock Solid(uint32_t colour) {
  return BackgroundBlock{FILL_SOLID_FOREGROUND, colour, 0, 0};
}

// A shown part of the given size and direction, with range 0..100. For a length of 100, the bar's
// far edge lands at the value itself.
BarGraphPartRecord Record(uint16_t id, int w, int h, uint8_t direction) {
  BarGraphPartRecord r{};
  r.type = TYPE_BAR_GRAPH_PART;
  r.id = id;
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.backFill = Solid(kBack);
  r.barFill = Solid(kBar);
  r.direction = direction;
  r.rangeA = 0;
  r.rangeB = 100;
  return r;
}

class BarGraphPartTest : public PartHarness {
 protected:
  // Forget clears the invalidations recorded while the part was adopted. Checks on
  // parent_->invalidations then see only what the test's own calls cause, as RangeAndValueRules
  // relies on.
  BarGraphPart* Bar(const BarGraphPartRecord& r) {
    BarGraphPart* bar = Adopt(Build<BarGraphPart>(r));
    EXPECT_NE(bar, nullptr);
    parent_->Forget();
    return bar;
  }

  // "none" or the inclusive rectangle.
  static std::string BarOf(BarGraphPart& bar) {
    // BarRect returns false when there is nothing to draw: a value at the minimum, an unknown
    // direction, or no length.
    Rect r{};
    return bar.BarRect(&r) ? testsupport::DescribeRect(r) : "none";
  }

  // Row y of the canvas, first n columns.
  std::string Row(int y, int n) const {
    // Picture rows are strings with one character per canvas column.
    return canvas_.Picture()[static_cast<size_t>(y)].substr(0, static_cast<size_t>(n));
  }
};

// The far edge is the start edge plus value * length / range, and both edges are inclusive. For
// example, from the left with width 100 and value 50, columns 0..50 are filled (51 columns). From
// the bottom with height 40 and value 25, the bar covers 25 * 40 / 100 = 10 rows up, so it spans
// 39 - 10 = 29 to 39. A full value stops at the last pixel, 99, not 100.
TEST_F(BarGraphPartTest, TheBarGrowsFromItsEdgeWithInclusiveEdges) {
  struct Case {
    uint8_t direction;
    int w;
    int h;
    int32_t value;
    const char* bar;
  };
  const Case cases[] = {
      {BAR_FROM_LEFT, 100, 10, 50, "0,0,50,9"},     // 51 columns
      {BAR_FROM_LEFT, 100, 10, 100, "0,0,99,9"},    // all of it
      {BAR_FROM_LEFT, 100, 10, 0, "none"},          // at the minimum
      {BAR_FROM_LEFT, 100, 10, 1, "0,0,1,9"},
      {BAR_FROM_RIGHT, 100, 10, 50, "49,0,99,9"},  // right - 50 to right
      {BAR_FROM_TOP, 10, 40, 25, "0,0,9,10"},
      {BAR_FROM_BOTTOM, 10, 40, 25, "0,29,9,39"},   // bottom - 10 to bottom
      {BAR_FROM_BOTTOM, 10, 40, 100, "0,0,9,39"},
      {4, 100, 10, 50, "none"},                     // no such direction
      {BAR_FROM_LEFT, 0, 10, 50, "none"},           // no width to grow in
  };
  // Each case gets its own part, discarded before the next case.
  for (const Case& c : cases) {
    BarGraphPart* bar = Bar(Record(1, c.w, c.h, c.direction));
    ASSERT_NE(bar, nullptr);
    bar->SetValue(c.value);
    EXPECT_EQ(BarOf(*bar), c.bar) << "direction " << int(c.direction) << " value " << c.value;
    Discard(bar);
  }
}

// Width 96 at value 50: 50 * 96 / 100 = 48, so columns 0..48 are bar (49 pixels) and the other 47
// are background. The bar is painted over the background.
TEST_F(BarGraphPartTest, DrawsTheBackgroundThenTheBar) {
  BarGraphPart* across = Bar(Record(2, 96, 2, BAR_FROM_LEFT));
  ASSERT_NE(across, nullptr);
  across->SetValue(50);
  across->Draw(canvas_.canvas);
  EXPECT_EQ(Row(0, 96), std::string(49, '5') + std::string(47, '2'));  // 0..48 of 96
  EXPECT_EQ(Row(2, 4), "....") << "nothing below the part";
  Discard(across);

  // The canvas is cleared so the first part's pixels do not show in the second part's rows.
  canvas_.Clear();
  BarGraphPart* up = Bar(Record(3, 2, 40, BAR_FROM_BOTTOM));
  ASSERT_NE(up, nullptr);
  up->SetValue(25);
  up->Draw(canvas_.canvas);
  // Height 40 at value 25 gives 10 rows up from row 39, so row 28 is the last background row. The
  // third column is outside the 2-wide part.
  EXPECT_EQ(Row(28, 3), "22.");
  EXPECT_EQ(Row(29, 3), "55.");
  EXPECT_EQ(Row(39, 3), "55.");
  Discard(up);
}

TEST_F(BarGraphPartTest, ARangeOfWidthZeroOrAValueAtTheMinimumDrawsOnlyTheBackground) {
  // Range 30..30 has no width, so only background is drawn. Range 30..0 is reordered to 0..30, and
  // value 30 is then its maximum, so the whole width is bar.
  for (int16_t end : {int16_t{30}, int16_t{0}}) {
    BarGraphPartRecord r = Record(4, 20, 4, BAR_FROM_LEFT);
    r.rangeA = 30;
    r.rangeB = end;
    BarGraphPart* bar = Bar(r);
    ASSERT_NE(bar, nullptr);
    bar->SetValue(30);
    canvas_.Clear();
    bar->Draw(canvas_.canvas);
    const bool empty = end == 30;
    EXPECT_EQ(Row(0, 21), std::string(20, empty ? '2' : '5') + ".") << "range 30.." << end;
    Discard(bar);
  }
}

TEST_F(BarGraphPartTest, RangeAndValueRules) {
  // A record's ends in either order; the value clamped into the range it gives.
  BarGraphPartRecord r = Record(5, 20, 4, BAR_FROM_LEFT);
  // Ends given in reverse order are stored lowest first. The default value 0 lies below the range
  // and is raised to 20. GetAttributes writes the ordered ends.
  r.rangeA = 80;
  r.rangeB = 20;
  BarGraphPart* bar = Bar(r);
  ASSERT_NE(bar, nullptr);
  int32_t lo = 0;
  int32_t hi = 0;
  bar->GetRange(&lo, &hi);
  EXPECT_EQ(lo, 20);
  EXPECT_EQ(hi, 80);
  EXPECT_EQ(bar->GetValue(), 20) << "value 0 came into the range";
  BarGraphPartRecord out{};
  bar->GetAttributes(&out);
  EXPECT_EQ(out.rangeA, 20);
  EXPECT_EQ(out.rangeB, 80);

  BarGraphPartRecord r2 = Record(6, 20, 4, BAR_FROM_LEFT);
  r2.rangeA = 10;
  r2.rangeB = 50;
  BarGraphPart* second = Bar(r2);
  ASSERT_NE(second, nullptr);
  // A fresh part's value starts at its range minimum, not at 0.
  EXPECT_EQ(second->GetValue(), 10);

  BarGraphPart* plain = Bar(Record(7, 20, 4, BAR_FROM_LEFT));
  ASSERT_NE(plain, nullptr);
  plain->SetValue(150);
  EXPECT_EQ(plain->GetValue(), 100);
  plain->SetValue(-5);
  EXPECT_EQ(plain->GetValue(), 0);
  // Past invalidations are cleared. SetRange(100, 0) is the existing 0..100 reordered and
  // SetValue(0) repeats the current value, so neither records a redraw. The real change to -40..40
  // records exactly one.
  parent_->Forget();
  plain->SetRange(100, 0);
  plain->SetValue(0);
  EXPECT_TRUE(parent_->invalidations.empty()) << "nothing changed";
  plain->SetRange(40, -40);
  plain->GetRange(&lo, &hi);
  EXPECT_EQ(lo, -40);
  EXPECT_EQ(hi, 40);
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  Discard(bar);
  Discard(second);
  Discard(plain);
}

TEST_F(BarGraphPartTest, ABackgroundWithoutFillRedrawsWhatLiesBelow) {
  struct Case {
    int16_t pattern;
    uint16_t mode;
  };
  // With no background fill the part does not cover its box, so a change redraws in full mode. Any
  // other pattern, including 3, redraws only the foreground.
  for (const Case c : {Case{FILL_NONE, INVALIDATE_FULL}, Case{FILL_SOLID_FOREGROUND,
                                                              INVALIDATE_FOREGROUND},
                       Case{3, INVALIDATE_FOREGROUND}}) {
    BarGraphPartRecord r = Record(8, 20, 4, BAR_FROM_LEFT);
    r.backFill.fillPattern = c.pattern;
    BarGraphPart* bar = Bar(r);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetRedrawMode(), c.mode);
    bar->SetValue(10);
    bar->SetDirection(BAR_FROM_RIGHT);
    BackgroundBlock fill = Solid(9);
    bar->SetBarFill(&fill);
    bar->SetBarFill(&fill);            // the same again: nothing
    bar->SetBarFill(bar->GetBarFill());  // its own block: always
    // Four redraws are recorded: the value change from 0 to 10, the direction change, the first
    // new bar fill, and passing the part's own fill block.
    ASSERT_EQ(parent_->invalidations.size(), 4u) << "pattern " << c.pattern;
    for (const testsupport::Invalidation& i : parent_->invalidations) {
      EXPECT_EQ(i.mode, c.mode) << "pattern " << c.pattern;
    }
    Discard(bar);
  }
}

TEST_F(BarGraphPartTest, PeersValuesAreOrderedAndHeldInsideTheBar) {
  BarGraphPart* bar = Bar(Record(9, 40, 4, BAR_FROM_LEFT));
  ASSERT_NE(bar, nullptr);
  // The peer is made but not adopted, and its fields are set directly without setters. Assign
  // therefore has to order, clamp and size whatever it is given.
  BarGraphPart* peer = Make<BarGraphPart>();
  ASSERT_NE(peer, nullptr);
  testsupport::Place(*peer, 0, 0, 40, 4, kShown);
  peer->id = 9;
  peer->layer = 1;
  peer->backFill = Solid(kBack);
  peer->barFill = Solid(kBar);

  // The full i32 range: the length is computed in 64 bits.
  peer->minimum = std::numeric_limits<int32_t>::min();
  peer->maximum = std::numeric_limits<int32_t>::max();
  peer->value = std::numeric_limits<int32_t>::max();
  // Assign returns 1 when it copies. Value max at range max fills columns 0..39.
  ASSERT_EQ(bar->Assign(*peer), 1u);
  EXPECT_EQ(BarOf(*bar), "0,0,39,3");
  peer->value = 0;
  ASSERT_EQ(bar->Assign(*peer), 1u);
  // Range length here is 2^32 - 1, beyond 32 bits. Value 0 is 2^31 above the minimum, so the edge
  // is 2^31 * 40 / (2^32 - 1), which truncates to 20.
  EXPECT_EQ(BarOf(*bar), "0,0,20,3") << "2^31 * 40 / (2^32 - 1) = 20";

  // Reversed ends and a value outside them.
  peer->minimum = 100;
  peer->maximum = -100;
  peer->value = 5000;
  // The ends are reordered to -100..100 and value 5000 is clamped to 100, so the whole width is
  // drawn and nothing beyond it.
  ASSERT_EQ(bar->Assign(*peer), 1u);
  int32_t lo = 0;
  int32_t hi = 0;
  bar->GetRange(&lo, &hi);
  EXPECT_EQ(lo, -100);
  EXPECT_EQ(hi, 100);
  EXPECT_EQ(BarOf(*bar), "0,0,39,3") << "drawn at the maximum";
  canvas_.Clear();
  bar->Draw(canvas_.canvas);
  EXPECT_EQ(Row(0, 41), std::string(40, '5') + ".");

  BarGraphPartRecord out{};
  bar->GetAttributes(&out);
  EXPECT_EQ(out.rangeA, -100);
  EXPECT_EQ(out.rangeB, 100);
  // The record's range fields are 16-bit, so -70000..70000 is written saturated to the int16
  // limits.
  peer->minimum = -70000;
  peer->maximum = 70000;
  ASSERT_EQ(bar->Assign(*peer), 1u);
  bar->GetAttributes(&out);
  EXPECT_EQ(out.rangeA, std::numeric_limits<int16_t>::min()) << "held to the record's width";
  EXPECT_EQ(out.rangeB, std::numeric_limits<int16_t>::max());
  // The peer was never adopted, so it is freed directly rather than through Discard.
  GuiObject_Free(peer);
  Discard(bar);
}

TEST_F(BarGraphPartTest, CopiesGoOnlyToBarGraphs) {
  BarGraphPart* bar = Bar(Record(10, 20, 4, BAR_FROM_LEFT));
  ASSERT_NE(bar, nullptr);
  LabelPart* other = Make<LabelPart>();
  ASSERT_NE(other, nullptr);
  other->id = 44;
  // Both copy directions return 0 between different part types, and leave both ids unchanged and
  // the parent without redraws.
  EXPECT_EQ(bar->CopyTo(*other), 0u);
  EXPECT_EQ(bar->Assign(*other), 0u);
  EXPECT_EQ(other->id, 44);
  EXPECT_EQ(bar->id, 10);
  EXPECT_TRUE(parent_->invalidations.empty());
  GuiObject_Free(other);
  Discard(bar);
}

// Prints a fill block as "pattern,foreground,background,image" so blocks can be compared as text.
std::string DescribeFill(const BackgroundBlock& b) {
  return std::to_string(b.fillPattern) + "," + std::to_string(b.foreground) + "," +
         std::to_string(b.background) + "," + std::to_string(b.imageId);
}

TEST_F(BarGraphPartTest, ConstructorValuesAndRoundTrip) {
  ExpectConstructorValues<BarGraphPart>(&BarGraphPart_Create, [](const BarGraphPart& p) {
    return testsupport::DescribePart(p) + " range=" + std::to_string(p.minimum) + ".." +
           std::to_string(p.maximum) + " back=" + DescribeFill(p.backFill) +
           " bar=" + DescribeFill(p.barFill) + " direction=" + std::to_string(p.direction) +
           " value=" + std::to_string(p.value);
  });
  RoundTripSteps<BarGraphPart> steps;
  steps.adopt = true;
  // Every field gets a value other than its default, including a negative fill pattern and a
  // nonzero image id. compare can then catch any field the record loses in either direction.
  steps.configure = [](BarGraphPart& p) {
    p.id = 31;
    testsupport::Place(p, 1, 2, 30, 6, kShown);
    p.layer = 1;
    p.SetRange(-20, 60);
    p.SetValue(25);
    BackgroundBlock back{4, 1, 2, 3};
    BackgroundBlock fill{-3, 7, 8, 9};
    p.SetBackFill(&back);
    p.SetBarFill(&fill);
    p.SetDirection(BAR_FROM_TOP);
  };
  steps.compare = [](const BarGraphPart& from, const BarGraphPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.minimum, from.minimum) << stage;
    EXPECT_EQ(to.maximum, from.maximum) << stage;
    EXPECT_EQ(DescribeFill(to.backFill), DescribeFill(from.backFill)) << stage;
    EXPECT_EQ(DescribeFill(to.barFill), DescribeFill(from.barFill)) << stage;
    EXPECT_EQ(to.direction, from.direction) << stage;
    EXPECT_EQ(to.value, from.value) << stage;
  };
  steps.release = PartTypeFind(TYPE_BAR_GRAPH_PART)->releaseRecord;
  // Checks the fields as read back from the record: the range minimum, the value and the bar
  // fill's image id.
  steps.readTarget = [](const BarGraphPart& target) {
    EXPECT_EQ(target.minimum, -20);
    EXPECT_EQ(target.value, 25);
    EXPECT_EQ(target.barFill.imageId, 9);
  };
  RoundTrip(steps);
}

}  // namespace
