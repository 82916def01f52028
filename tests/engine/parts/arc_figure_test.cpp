// The arc figure: which part of the ellipse its angles draw, its pen, and its angles in
// tenths of a degree against whole degrees in the record.
#include "engine/parts/arc_figure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/part_harness.h"

namespace {

using testsupport::DescribeRect;
using testsupport::PartHarness;
using testsupport::Rows;

// A 21 x 21 box drawn 3 pixels in from the canvas's top-left (a thick pen reaches
// outside the box): the centre is (10, 10) in the box.
constexpr int kSide = 21;
constexpr int kCentre = 10;
constexpr int kInset = 3;

class ArcFigureTest : public PartHarness {
 protected:
  ArcFigure* Arc(int16_t startDegrees, int16_t endDegrees, uint16_t pen = 1) {
    ArcFigureRecord r{};
    r.type = TYPE_ARC_FIGURE;
    r.id = 50;
    r.width = kSide;
    r.height = kSide;
    r.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
    r.layer = 1;
    r.penColor = 2;
    r.penWidth = pen;
    r.startAngle = startDegrees;
    r.endAngle = endDegrees;
    auto* f = Adopt(Build<ArcFigure>(r));
    parent_->Forget();
    return f;
  }

  Rows Paint(ArcFigure* f) {
    canvas_.Clear();
    canvas_.Place(kInset, kInset);
    f->Draw(canvas_.canvas);
    return canvas_.Picture();
  }

  // The pixel at (x, y) of the box.
  uint8_t At(int x, int y) const { return canvas_.At(x + kInset, y + kInset); }

  // Inked pixels outside the part of the box the predicate admits (box coordinates).
  int InkedOutside(bool (*admitted)(int x, int y)) const {
    int n = 0;
    for (int y = 0; y < kCanvasHeight; ++y) {
      for (int x = 0; x < kCanvasWidth; ++x) {
        n += canvas_.At(x, y) != 0 && !admitted(x - kInset, y - kInset) ? 1 : 0;
      }
    }
    return n;
  }

  // The row (column) of the box through its centre, from one pixel outside to one pixel
  // outside.
  Rows CentreLines() const {
    std::string row;
    std::string column;
    for (int i = -1; i <= kSide; ++i) {
      row += At(i, kCentre) == 0 ? '.' : '2';
      column += At(kCentre, i) == 0 ? '.' : '2';
    }
    return Rows{row, column};
  }

  std::vector<std::string> Invalidations() const {
    std::vector<std::string> out;
    for (const auto& i : parent_->invalidations) {
      out.push_back(DescribeRect(i.rect) + " mode " + std::to_string(i.mode));
    }
    return out;
  }
};

TEST_F(ArcFigureTest, ZeroToNinetyDrawsTheUpperRightQuarter) {
  ArcFigure* f = Arc(0, 90);
  ASSERT_NE(f, nullptr);
  int16_t start = -1;
  int16_t end = -1;
  f->GetAngles(&start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 900);
  Paint(f);
  // From the right edge next to the centre row up to the top edge at the centre column.
  EXPECT_EQ(At(kSide - 1, kCentre - 1), 2) << "3 o'clock";
  EXPECT_EQ(At(kCentre, 0), 2) << "12 o'clock";
  EXPECT_EQ(InkedOutside([](int x, int y) { return x >= kCentre && y <= kCentre; }), 0);
  EXPECT_EQ(At(kCentre, kCentre), 0) << "an arc has no fill";
  EXPECT_GT(canvas_.Inked(), 10);
  Discard(f);
}

TEST_F(ArcFigureTest, TwoSeventyToNinetyDrawsTheRightHalfThroughZero) {
  ArcFigure* f = Arc(270, 90);
  ASSERT_NE(f, nullptr);
  Paint(f);
  EXPECT_EQ(At(kCentre, 0), 2) << "12 o'clock";
  EXPECT_EQ(At(kSide - 1, kCentre), 2) << "3 o'clock";
  EXPECT_EQ(At(kCentre, kSide - 1), 2) << "6 o'clock";
  EXPECT_EQ(At(0, kCentre), 0) << "9 o'clock";
  EXPECT_EQ(InkedOutside([](int x, int) { return x >= kCentre; }), 0);
  Discard(f);

  // The other way round: the left half.
  f = Arc(90, 270);
  ASSERT_NE(f, nullptr);
  Paint(f);
  EXPECT_EQ(At(0, kCentre), 2);
  EXPECT_EQ(InkedOutside([](int x, int) { return x <= kCentre; }), 0);
  Discard(f);
}

TEST_F(ArcFigureTest, PenThreeDrawsARingThreePixelsWide) {
  ArcFigure* f = Arc(270, 90, 3);
  ASSERT_NE(f, nullptr);
  Paint(f);
  // Three pixels across the outline, one of them outside the box, on the right half only.
  EXPECT_EQ(CentreLines(), (Rows{"....................222", "222.................222"}))
      << "row, then column";
  Discard(f);
}

TEST_F(ArcFigureTest, SetAnglesRedrawsOnlyAChangeOverTheGrownBox) {
  ArcFigure* f = Arc(0, 90, 3);
  ASSERT_NE(f, nullptr);
  f->SetAngles(0, 900);
  EXPECT_TRUE(Invalidations().empty());
  f->SetAngles(0, 1800);
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"-2,-2,22,22 mode 1"}));
  ArcFigureRecord back{};
  f->GetAttributes(&back);
  EXPECT_EQ(back.startAngle, 0);
  EXPECT_EQ(back.endAngle, 180);
  EXPECT_EQ(back.penWidth, 3);
  f->SetAngles(-15, 3599);
  f->GetAttributes(&back);
  EXPECT_EQ(back.startAngle, -1);
  EXPECT_EQ(back.endAngle, 359);
  Discard(f);
}

TEST_F(ArcFigureTest, EqualAnglesDrawTheWholeOutlineWithoutAFill) {
  ArcFigure* f = Arc(45, 45);
  ASSERT_NE(f, nullptr);
  canvas_.dc->fillPattern = FILL_SOLID_FOREGROUND;
  Paint(f);
  for (const auto& [x, y] : {std::pair{0, kCentre}, std::pair{kSide - 1, kCentre},
                             std::pair{kCentre, 0}, std::pair{kCentre, kSide - 1}}) {
    EXPECT_EQ(At(x, y), 2) << x << "," << y;
  }
  EXPECT_EQ(At(kCentre, kCentre), 0);
  EXPECT_EQ(canvas_.dc->fillPattern, FILL_NONE) << "the context's fill is left at none";
  Discard(f);
}

TEST_F(ArcFigureTest, AnglesBeyond3276DegreesAreTakenModulo360) {
  ArcFigure* f = Arc(4000, -4000);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->startAngle, 400);
  EXPECT_EQ(f->endAngle, -400);
  Paint(f);
  EXPECT_GT(canvas_.Inked(), 0);
  Discard(f);
}

}  // namespace
