// The closed figures: drawn over the client rectangle with the figure's pen and fill,
// the pie's angles (tenths in the object, whole degrees in the record) and the rounded
// rectangle's radii.
#include "engine/parts/closed_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/parts/line_figures.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::DescribeRect;
using testsupport::PartHarness;
using testsupport::Rows;

// Every record built below carries both flags, so each figure is visible and enabled when it is
// painted.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

// Each record sits at (2,1) with pen colour 2 of width 1 and a solid fill in colour 3. The tests
// read these values back from the canvas: 2 on the outline, 3 inside, and 0 where nothing was
// drawn.
template <class Record>
Record ClosedRecord(uint16_t type, int16_t w, int16_t h) {
  Record r{};
  r.type = type;
  r.id = 40;
  r.x = 2;
  r.y = 1;
  r.width = w;
  r.height = h;
  r.flags = kShown;
  r.layer = 1;
  r.penColor = 2;
  r.penWidth = 1;
  r.fill = FillStyle{FILL_SOLID_FOREGROUND, 3, 4};
  return r;
}

class ClosedFigureTest : public PartHarness {
 protected:
  // Forgetting right after adoption clears what construction reported to the parent. The later
  // Invalidations() checks then see only what the test itself causes.
  template <class T, class Record>
  T* Figure(const Record& r) {
    T* f = Adopt(Build<T>(r));
    parent_->Forget();
    return f;
  }

  // Draws as the container does, the box at its place on the canvas.
  Rows Paint(GuiObject* f) {
    // The canvas is cleared before each paint, so Inked() and At() report only this figure's
    // pixels.
    canvas_.Clear();
    canvas_.Place(f->x, f->y);
    f->Draw(canvas_.canvas);
    return canvas_.Picture();
  }

  std::vector<std::string> Invalidations() const {
    std::vector<std::string> out;
    for (const auto& i : parent_->invalidations) {
      out.push_back(DescribeRect(i.rect) + " mode " + std::to_string(i.mode));
    }
    return out;
  }

  // The pixel at the given angle (degrees, counter-clockwise from 3 o'clock, y up) and
  // distance from the centre of a box at (left, top) with odd sides.
  uint8_t AtAngle(int left, int top, int side, double degrees, double radius) const {
    // `side / 2` is integer division, so a side of 21 puts the centre at 10, the middle pixel. For
    // example, side 21 at 90 degrees and radius 6 gives (left+10, top+4). The sine is subtracted
    // because canvas rows grow downward while the angle's y points up.
    const double c = side / 2;
    const double a = degrees * 3.14159265358979 / 180.0;
    const int x = left + static_cast<int>(std::lround(c + radius * std::cos(a)));
    const int y = top + static_cast<int>(std::lround(c - radius * std::sin(a)));
    return canvas_.At(x, y);
  }
};

// The 6 by 4 box at (2,1) covers columns 2 to 7 and rows 1 to 4. All 24 of its pixels are inked:
// the outline in pen colour 2 and the interior in fill colour 3.
TEST_F(ClosedFigureTest, ARectangleFillsItsBoxAndOutlinesIt) {
  auto* f = Figure<RectFigure>(ClosedRecord<FigureRecord>(TYPE_RECT_FIGURE, 6, 4));
  ASSERT_NE(f, nullptr);
  const Rows p = Paint(f);
  EXPECT_EQ(p[0].substr(0, 10), "..........");
  EXPECT_EQ(p[1].substr(0, 10), "..222222..");
  EXPECT_EQ(p[2].substr(0, 10), "..233332..");
  EXPECT_EQ(p[3].substr(0, 10), "..233332..");
  EXPECT_EQ(p[4].substr(0, 10), "..222222..");
  EXPECT_EQ(p[5].substr(0, 10), "..........");
  EXPECT_EQ(canvas_.Inked(), 24);
  Discard(f);
}

// The 21 by 11 box at (2,1) spans x 2 to 22 and y 1 to 11, so its centre is (12,6). The ellipse
// reaches the middle of each side but not the corner pixel.
TEST_F(ClosedFigureTest, AnEllipseStaysInsideItsBoxAndTouchesEachSide) {
  auto* f = Figure<EllipseFigure>(ClosedRecord<FigureRecord>(TYPE_ELLIPSE_FIGURE, 21, 11));
  ASSERT_NE(f, nullptr);
  const Rows p = Paint(f);
  for (int y = 0; y < kCanvasHeight; ++y) {
    for (int x = 0; x < kCanvasWidth; ++x) {
      const bool inBox = x >= 2 && x <= 22 && y >= 1 && y <= 11;
      if (!inBox) {
        ASSERT_EQ(canvas_.At(x, y), 0) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(canvas_.At(12, 1), 2) << "top";
  EXPECT_EQ(canvas_.At(12, 11), 2) << "bottom";
  EXPECT_EQ(canvas_.At(2, 6), 2) << "left";
  EXPECT_EQ(canvas_.At(22, 6), 2) << "right";
  EXPECT_EQ(canvas_.At(12, 6), 3) << "centre";
  EXPECT_EQ(canvas_.At(2, 1), 0) << "corner";
  Discard(f);
}

// Record angles of 30 and 120 degrees become 300 and 1200 tenths. Going back, tenths are divided
// by ten: 455 gives 45, -455 gives -45, and -9 gives 0.
TEST_F(ClosedFigureTest, RecordAnglesAreWholeDegreesAndObjectAnglesTenths) {
  auto r = ClosedRecord<PieFigureRecord>(TYPE_PIE_FIGURE, 21, 21);
  r.startAngle = 30;
  r.endAngle = 120;
  auto* f = Figure<PieFigure>(r);
  ASSERT_NE(f, nullptr);
  int16_t start = 0;
  int16_t end = 0;
  f->GetAngles(&start, &end);
  EXPECT_EQ(start, 300);
  EXPECT_EQ(end, 1200);

  f->SetAngles(455, 1200);
  f->GetAngles(&start, &end);
  EXPECT_EQ(start, 455);
  PieFigureRecord back{};
  f->GetAttributes(&back);
  EXPECT_EQ(back.startAngle, 45);
  EXPECT_EQ(back.endAngle, 120);
  EXPECT_EQ(back.penColor, 2u);
  EXPECT_EQ(back.fill.pattern, FILL_SOLID_FOREGROUND);
  f->SetAngles(-455, -9);
  f->GetAttributes(&back);
  EXPECT_EQ(back.startAngle, -45) << "truncated toward zero";
  EXPECT_EQ(back.endAngle, 0);
  Discard(f);
}

// Ten times the degrees is kept while it fits in 16 bits: 3276 gives 32760, and 360 stays 3600.
// Past that limit the degrees are first reduced modulo 360. So 3277 gives 37 and then 370, 32767
// gives 7 and then 70, -32768 gives -8 and then -80, and 3600 gives 0.
TEST_F(ClosedFigureTest, AnAngleWhoseTenthsDoNotFit16BitsIsTakenModulo360) {
  struct Case {
    int16_t degrees;
    int16_t tenths;
  };
  const Case cases[] = {
      {30, 300},   {0, 0},        {360, 3600}, {-90, -900},   {3276, 32760}, {-3276, -32760},
      {3277, 370}, {-3277, -370}, {32767, 70}, {-32768, -80}, {3600, 0},
  };
  for (const Case& c : cases) {
    auto r = ClosedRecord<PieFigureRecord>(TYPE_PIE_FIGURE, 21, 21);
    r.startAngle = c.degrees;
    r.endAngle = c.degrees;
    auto* f = Figure<PieFigure>(r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->startAngle, c.tenths) << c.degrees;
    EXPECT_EQ(f->endAngle, c.tenths) << c.degrees;
    Paint(f);  // any angle draws without fault
    Discard(f);
  }
}

// At (0,0) the 21 by 21 box has its centre at (10,10). Each probe sits 6 pixels out at its angle
// and counts as inside when it shows fill colour 3. Only 45, 75 and 105 lie between 30 and 120.
TEST_F(ClosedFigureTest, APieDrawsTheSectorCounterClockwiseFromStartToEnd) {
  auto r = ClosedRecord<PieFigureRecord>(TYPE_PIE_FIGURE, 21, 21);
  r.x = 0;
  r.y = 0;
  r.startAngle = 30;
  r.endAngle = 120;
  auto* f = Figure<PieFigure>(r);
  ASSERT_NE(f, nullptr);
  Paint(f);
  struct Probe {
    double degrees;
    bool inside;
  };
  for (const Probe p :
       {Probe{45, true}, Probe{75, true}, Probe{105, true}, Probe{0, false}, Probe{150, false},
        Probe{200, false}, Probe{270, false}, Probe{340, false}, Probe{15, false}}) {
    EXPECT_EQ(AtAngle(0, 0, 21, p.degrees, 6.0) == 3, p.inside) << p.degrees << " degrees";
  }
  Discard(f);
}

TEST_F(ClosedFigureTest, SetAnglesRedrawsOnlyAChangeAndEqualAnglesDrawTheWholeEllipse) {
  auto r = ClosedRecord<PieFigureRecord>(TYPE_PIE_FIGURE, 21, 11);
  r.penWidth = 3;
  auto* pie = Figure<PieFigure>(r);
  ASSERT_NE(pie, nullptr);
  // The record left both angles at zero, so setting 0 and 0 changes nothing and must invalidate
  // nothing.
  pie->SetAngles(0, 0);
  EXPECT_TRUE(Invalidations().empty());
  pie->SetAngles(900, 900);
  // The invalidated rectangle reaches past the 21 by 11 box at (2,1) on every side, to cover the
  // 3-pixel pen.
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"0,-1,24,13 mode 1"}));
  const Rows whole = Paint(pie);

  auto* ellipse = Figure<EllipseFigure>(ClosedRecord<FigureRecord>(TYPE_ELLIPSE_FIGURE, 21, 11));
  ASSERT_NE(ellipse, nullptr);
  // The ellipse gets the same pen width, so the two pictures can be compared pixel for pixel.
  ellipse->penWidth = 3;
  EXPECT_EQ(Paint(ellipse), whole);
  Discard(ellipse);
  Discard(pie);
}

TEST_F(ClosedFigureTest, RadiiAboveHalfTheSizeAreDrawnAsHalfTheSize) {
  auto r = ClosedRecord<RoundRectFigureRecord>(TYPE_ROUND_RECT_FIGURE, 21, 11);
  // 10 and 5 are half of 21 and 11 with the fraction dropped. This is the largest radius pair the
  // drawing keeps as given.
  r.radiusX = 10;
  r.radiusY = 5;
  auto* f = Figure<RoundRectFigure>(r);
  ASSERT_NE(f, nullptr);
  const Rows half = Paint(f);
  EXPECT_EQ(canvas_.At(2, 1), 0) << "the corner is round";
  EXPECT_EQ(canvas_.At(12, 6), 3);
  RoundRectFigureRecord back{};
  // GetAttributes returns the stored radii, whatever the drawing does with them.
  f->GetAttributes(&back);
  EXPECT_EQ(back.radiusX, 10);
  EXPECT_EQ(back.radiusY, 5);
  struct Radii {
    uint16_t x, y;
  };
  for (const Radii big :
       {Radii{100, 100}, Radii{11, 6}, Radii{0x7fff, 0x8000}, Radii{0xffff, 0xffff}}) {
    f->radiusX = big.x;
    f->radiusY = big.y;
    EXPECT_EQ(Paint(f), half) << big.x << "," << big.y;
  }
  Discard(f);
}

TEST_F(ClosedFigureTest, NoPenAndNoFillDrawNothing) {
  const Point triangle[3] = {{9, 0}, {0, 16}, {17, 16}};
  std::vector<GuiObject*> figures;
  figures.push_back(Figure<RectFigure>(ClosedRecord<FigureRecord>(TYPE_RECT_FIGURE, 20, 18)));
  figures.push_back(Figure<EllipseFigure>(ClosedRecord<FigureRecord>(TYPE_ELLIPSE_FIGURE, 20, 18)));
  auto pie = ClosedRecord<PieFigureRecord>(TYPE_PIE_FIGURE, 20, 18);
  pie.startAngle = 10;
  pie.endAngle = 300;
  figures.push_back(Figure<PieFigure>(pie));
  auto round = ClosedRecord<RoundRectFigureRecord>(TYPE_ROUND_RECT_FIGURE, 20, 18);
  round.radiusX = round.radiusY = 4;
  figures.push_back(Figure<RoundRectFigure>(round));
  auto polygon = ClosedRecord<PolygonFigureRecord>(TYPE_POLYGON_FIGURE, 20, 18);
  // The polygon takes its three points from the triangle array, which is not modified.
  polygon.points = PointList{3, const_cast<Point*>(triangle), Rect{}};
  figures.push_back(Figure<PolygonFigure>(polygon));

  for (GuiObject* o : figures) {
    ASSERT_NE(o, nullptr);
    auto* f = dynamic_cast<FigureBase*>(o);
    ASSERT_NE(f, nullptr);
    Paint(f);
    EXPECT_GT(canvas_.Inked(), 0) << std::hex << f->type;
    // A pen colour of all ones together with FILL_NONE must leave every figure type's canvas
    // untouched.
    f->penColor = 0xFFFFFFFFu;
    f->fill.pattern = FILL_NONE;
    Paint(f);
    EXPECT_EQ(canvas_.Inked(), 0) << std::hex << f->type;
    // A fill pattern below -3 from the network fills nothing either.
    f->fill.pattern = -7;
    Paint(f);
    EXPECT_EQ(canvas_.Inked(), 0) << std::hex << f->type;
    Discard(f);
  }
}

TEST_F(ClosedFigureTest, OutOfRangePenAndLineStyleStillDraw) {
  auto r = ClosedRecord<FigureRecord>(TYPE_RECT_FIGURE, 10, 8);
  r.fill.pattern = FILL_NONE;
  auto* f = Figure<RectFigure>(r);
  ASSERT_NE(f, nullptr);
  // With FILL_NONE, only the outline is painted.
  const Rows solid = Paint(f);
  f->lineStyle = 9;
  EXPECT_EQ(Paint(f), solid) << "a style above 8 draws solid";

  // The widest pen covers the canvas; the figure's invalidation stays within 16 bits.
  const PoolSizes before = FreeSizes();
  f->lineStyle = 0;
  f->penWidth = 0xffff;
  Paint(f);
  EXPECT_GT(canvas_.Inked(), 0);
  ExpectFreeSizes(before, "after the widest pen");
  Discard(f);
}

}  // namespace
