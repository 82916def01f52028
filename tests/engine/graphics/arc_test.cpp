#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/gfx_arc.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_ellipse.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"
#include "tests/support/pixel_recorder.h"
#include "tests/support/support.h"

namespace {

using testsupport::g_order;
using testsupport::g_pixels;
using testsupport::g_writes;
using Rows = testsupport::Rows;

class ArcTest : public testsupport::PixelRecorderFixture {};

using Pixels = std::set<std::pair<int, int>>;

class ArcPixels : public ArcTest {
 protected:
  Pixels Painted(uint8_t value) const {
    Pixels out;
    for (int y = 0; y < surface_.height; ++y) {
      for (int x = 0; x < surface_.width; ++x) {
        if (At(x, y) == value) {
          out.emplace(x, y);
        }
      }
    }
    return out;
  }
  // The thin outline of the whole ellipse in r.
  Pixels Outline(const Rect& r) {
    Clear();
    RasterEllipseOutline(&dc_, static_cast<int16_t>((r.right - r.left) / 2),
                         static_cast<int16_t>((r.bottom - r.top) / 2), &r, 3, 0);
    Pixels out = Painted(3);
    Clear();
    return out;
  }
  void Arc(const Rect& r, int16_t start, int16_t end, uint16_t pie = 0,
           const uint8_t* pattern = nullptr) {
    RasterArc(&dc_, &r, static_cast<int16_t>((r.right - r.left) / 2),
              static_cast<int16_t>((r.bottom - r.top) / 2), start, end, dc_.penColor,
              dc_.fillForeground, dc_.fillBackground, pattern, 0, pie);
  }
};

TEST_F(ArcPixels, AnglePointsOnACircleOfRadiusTen) {
  int16_t* table = nullptr;
  int16_t split = 0;
  ASSERT_EQ(EllipseExtents(&dc_, 10, 10, &table, &split), 15);
  struct Case {
    int16_t angle;
    int32_t x;
    int32_t y;
    int32_t cot;
  };
  const Case cases[] = {
      {900, 0, 10, 0},         {2700, 0, 10, 0},     {0, 10, 0, 10 << 16},
      {1800, 10, 0, 10 << 16}, {450, 7, 7, 65536},   {800, 1, 10, 11555},
      {100, 10, 1, 371673},    {1000, 1, 10, 11555}, {3500, 10, 1, 371673},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    int32_t x = -1;
    int32_t y = -1;
    ArcAnglePoint(&dc_, c.angle, &x, &y, 10, 10, table);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(dc_.ellipseWork.angleCot, c.cot);
  }
  EllipseExtentsFree(table);
}

TEST_F(ArcPixels, QuarterArcEndsOnTheTopPointAndLeavesTheSidePoint) {
  // Radius 10 around (10, 10): 0 to 900 is the upper right quarter up to and including
  // (10, 0); (20, 10) belongs to quadrant 3 of a whole outline and is not drawn.
  const Rect r{0, 0, 20, 20};
  Arc(r, 0, 900);
  EXPECT_EQ(Picture(22, 12), (Rows{
                                 "..........xxxx........",
                                 "..............xx......",
                                 "................x.....",
                                 ".................x....",
                                 "..................x...",
                                 "...................x..",
                                 "...................x..",
                                 "....................x.",
                                 "....................x.",
                                 "....................x.",
                                 "......................",
                                 "......................",
                             }));
  // The same pixels as the whole outline has there.
  const Pixels arc = Painted(3);
  Pixels quarter;
  for (const auto& p : Outline(r)) {
    if (p.first >= 10 && p.second < 10) {
      quarter.insert(p);
    }
  }
  EXPECT_EQ(arc, quarter);

  // A pie adds the radii to the centre.
  Clear();
  Arc(r, 0, 900, 1);
  Pixels pie = arc;
  for (int k = 0; k <= 10; ++k) {
    pie.emplace(10, k);
    pie.emplace(10 + k, 10);
  }
  EXPECT_EQ(Painted(3), pie);
}

TEST_F(ArcPixels, ArcWrapsThroughTheStartQuadrantAgain) {
  // 800 to 100: quadrant 0 from 80 degrees up, quadrants 1 to 3, quadrant 0 again up to
  // 10 degrees. Missing from the whole outline: quadrant 0 strictly between (10, 1) and
  // (1, 10).
  const Rect r{0, 0, 20, 20};
  const Pixels whole = Outline(r);
  Arc(r, 800, 100);
  const Pixels arc = Painted(3);
  Pixels missing;
  std::set_difference(whole.begin(), whole.end(), arc.begin(), arc.end(),
                      std::inserter(missing, missing.begin()));
  EXPECT_EQ(missing, (Pixels{{20, 8},
                             {20, 7},
                             {19, 6},
                             {19, 5},
                             {18, 4},
                             {17, 3},
                             {16, 2},
                             {15, 1},
                             {14, 1},
                             {13, 0},
                             {12, 0}}));
  EXPECT_TRUE(std::includes(whole.begin(), whole.end(), arc.begin(), arc.end()));
}

TEST_F(ArcPixels, ZeroToAFullTurnShrinksToTheStartPoint) {
  const Rect r{0, 0, 20, 20};
  Arc(r, 0, 3600);
  EXPECT_TRUE(Painted(3).empty());  // the 0-degree pixel is quadrant 3's

  // A pie: the fill is the single point at 0 degrees, the radii both lie along it.
  Clear();
  dc_.fillPattern = FILL_SOLID_BACKGROUND;
  Arc(r, 0, 3600, 1, dc_.fillPatterns[0]);
  Pixels radius;
  for (int x = 10; x <= 20; ++x) {
    radius.emplace(x, 10);
  }
  EXPECT_EQ(Painted(3), radius);
  EXPECT_TRUE(Painted(2).empty());

  // Through the front end 0 and 3600 are different angles: not a whole ellipse.
  Clear();
  DrawArc(&dc_, &r, 0, 3600);
  EXPECT_TRUE(Painted(3).empty());
}

TEST_F(ArcPixels, PieFillsTheSectorThenDrawsArcAndRadii) {
  // Pattern -2: the sector in the background colour, then the arc and the radii in
  // the pen colour over it.
  dc_.fillPattern = FILL_SOLID_BACKGROUND;
  const Rect r{0, 0, 10, 10};
  DrawPie(&dc_, &r, 0, 900);
  EXPECT_EQ(Picture(12, 12), (Rows{
                                 ".....xxx....",
                                 ".....x++x...",
                                 ".....x+++x..",
                                 ".....x++++x.",
                                 ".....x++++x.",
                                 ".....xxxxxx.",
                                 "............",
                                 "............",
                                 "............",
                                 "............",
                                 "............",
                                 "............",
                             }));
  EXPECT_EQ(dc_.dashPhase, 0);

  // Without a pen only the sector; with fill pattern -1 and a pen only the outline.
  Clear();
  dc_.penColor = COLOR_NONE;
  DrawPie(&dc_, &r, 0, 900);
  EXPECT_EQ(Painted(2).size(), 3u + 4u + 5u + 6u + 6u + 6u);
  EXPECT_TRUE(Painted(3).empty());
  Clear();
  dc_.penColor = 3;
  dc_.fillPattern = FILL_NONE;
  DrawPie(&dc_, &r, 0, 900);
  EXPECT_EQ(Picture(12, 7), (Rows{
                                ".....xxx....",
                                ".....x..x...",
                                ".....x...x..",
                                ".....x....x.",
                                ".....x....x.",
                                ".....xxxxxx.",
                                "............",
                            }));
}

TEST_F(ArcPixels, RadiiOfAnEvenWidthAreMeasuredFromTheRightCentre) {
  // (0, 0)-(11, 11): centres 5 and 6 apart by one. The pie from 900 to 1800 ends at
  // 180 degrees on (6 - 5, 5) = (1, 5), while the outline's pixel there is (0, 5).
  dc_.fillPattern = FILL_NONE;
  const Rect r{0, 0, 11, 11};
  DrawPie(&dc_, &r, 900, 1800);
  EXPECT_EQ(Picture(12, 8), (Rows{
                                "...xxxx.....",
                                "..x...x.....",
                                ".x....x.....",
                                "x....x......",
                                "x....x......",
                                "xxxxxx......",
                                "x...........",
                                "............",
                            }));
}

TEST_F(ArcPixels, NegativeAnglesDrawAsTheirPositiveEquivalents) {
  const Rect r{0, 0, 20, 20};
  Arc(r, 2700, 1800);
  const Pixels positive = Painted(3);
  ASSERT_FALSE(positive.empty());
  Clear();
  Arc(r, -900, -1800);
  EXPECT_EQ(Painted(3), positive);
  Clear();
  DrawArc(&dc_, &r, static_cast<uint16_t>(65536 - 900), static_cast<uint16_t>(65536 - 1800));
  EXPECT_EQ(Painted(3), positive);
}

TEST_F(ArcPixels, EqualAnglesDrawTheWholeEllipse) {
  const Rect r{0, 0, 10, 10};
  const Pixels whole = Outline(r);
  DrawArc(&dc_, &r, 450, 450);
  EXPECT_EQ(Painted(3), whole);
  EXPECT_TRUE(Painted(1).empty());
  EXPECT_EQ(dc_.fillPattern, FILL_NONE);  // it stays so

  // A pie with equal angles keeps its fill.
  Clear();
  dc_.fillPattern = FILL_SOLID_FOREGROUND;
  DrawPie(&dc_, &r, 900, 900);
  EXPECT_EQ(Painted(3), whole);
  EXPECT_EQ(Painted(1).size(), 97u - 28u);  // the filled circle inside its outline
  EXPECT_EQ(dc_.fillPattern, FILL_SOLID_FOREGROUND);
}

TEST_F(ArcPixels, ThickArcIsARingBetweenTheRays) {
  // Pen 3 on radius 10 around (12, 12): outer radius 11, inner 9. Below the inner top
  // the inner ellipse pushes the spans out; above it they start at the centre column.
  dc_.penWidth = 3;
  dc_.penHeight = 3;
  const Rect r{2, 2, 22, 22};
  Arc(r, 0, 900);
  EXPECT_EQ(Picture(25, 14), (Rows{
                                 ".........................",
                                 "............xxxx.........",
                                 "............xxxxxx.......",
                                 "............xxxxxxx......",
                                 "................xxxxx....",
                                 "..................xxx....",
                                 "...................xxx...",
                                 "...................xxxx..",
                                 "....................xxx..",
                                 "....................xxxx.",
                                 ".....................xxx.",
                                 ".....................xxx.",
                                 ".....................xxx.",
                                 ".........................",
                             }));

  // A pie's radii take the thick pen: the one along 0 degrees covers rows 11 to 13.
  Clear();
  Arc(r, 0, 900, 1);
  EXPECT_EQ(At(15, 13), 3);
  EXPECT_EQ(At(15, 11), 3);
  EXPECT_EQ(At(15, 14), 0);
}

TEST_F(ArcPixels, ThickDashedArcStaysOnTheRing) {
  dc_.penWidth = 3;
  dc_.penHeight = 3;
  const Rect r{2, 2, 22, 22};
  RasterEllipseOutline(&dc_, 10, 10, &r, 3, 0);
  const Pixels ring = Painted(3);
  for (const auto& angles :
       {std::pair<int16_t, int16_t>{800, 100}, {0, 900}, {1000, 1700}, {2000, 2500}, {300, 2900}}) {
    SCOPED_TRACE(std::to_string(angles.first) + "-" + std::to_string(angles.second));
    Clear();
    dc_.dashPhase = 0;
    LoadDash(1, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0});
    Arc(r, angles.first, angles.second);
    const Pixels dashes = Painted(3);
    EXPECT_FALSE(dashes.empty());
    EXPECT_TRUE(std::includes(ring.begin(), ring.end(), dashes.begin(), dashes.end()));
  }
}

TEST_F(ArcPixels, NothingWithoutATable) {
  const Rect r{0, 0, 20, 20};
  RasterArc(&dc_, &r, -1, 10, 0, 900, 3, 1, 2, dc_.fillPatterns[0], 0, 1);
  RasterArc(&dc_, &r, 10, 0, 0, 900, 3, 1, 2, dc_.fillPatterns[0], 0, 1);
  RasterArc(&dc_, &r, 10, 20000, 0, 900, 3, 1, 2, dc_.fillPatterns[0], 0, 1);
  EXPECT_TRUE(Painted(3).empty());
  EXPECT_TRUE(Painted(1).empty());
}

}  // namespace
