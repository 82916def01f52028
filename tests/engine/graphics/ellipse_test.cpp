#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

class EllipseTest : public testsupport::PixelRecorderFixture {};

TEST_F(EllipseTest, ExtentsTablesOfSmallRadii) {
  struct Case {
    int16_t a;
    int16_t b;
    std::vector<int16_t> rows;  // top row first
    int16_t split;
    int32_t units;
  };
  const Case cases[] = {
      {5, 5, {2, 3, 4, 5, 5, 5}, 3, 8},
      {4, 1, {3, 4}, 0, 5},
      {1, 4, {0, 1, 1, 1, 1}, 3, 5},
      {1, 1, {1, 1}, 1, 3},
      {10, 10, {3, 5, 6, 7, 8, 9, 9, 10, 10, 10, 10}, 7, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
    int16_t* table = nullptr;
    int16_t split = -1;
    EXPECT_EQ(EllipseExtents(&dc_, c.a, c.b, &table, &split), c.units);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 0);  // the row beyond the top
    EXPECT_EQ(std::vector<int16_t>(table + 1, table + 2 + c.b), c.rows);
    EXPECT_EQ(split, c.split);
    EllipseExtentsFree(table);
  }
}

TEST_F(EllipseTest, ExtentsRefuseSmallRadiiAndAShortPool) {
  const std::pair<int16_t, int16_t> refused[] = {{0, 5}, {5, 0}, {-1, 3}, {3, -2}};
  for (const auto& [a, b] : refused) {
    int16_t* table = reinterpret_cast<int16_t*>(&dc_);
    int16_t split = 7;
    EXPECT_EQ(EllipseExtents(&dc_, a, b, &table, &split), 0);
    EXPECT_EQ(table, nullptr);
  }
  // 20000 rows do not fit the 16 KB pool: no table, logged once while it stays short.
  int16_t* table = nullptr;
  int16_t split = 0;
  EXPECT_EQ(EllipseExtents(&dc_, 30, 20000, &table, &split), 0);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(EllipseExtents(&dc_, 30, 20000, &table, &split), 0);
  EXPECT_EQ(log_.CountContaining("EllipseExtents"), 1u);
  // ... and the outline of such an ellipse draws nothing.
  const Rect huge{0, 0, 60, 30000};
  RasterEllipseOutline(&dc_, 30, 15000, &huge, 3, 0);
  EXPECT_EQ(Painted(), 0);
}

TEST_F(EllipseTest, FillCoversTheRowsOfTheTable) {
  const Rect r{0, 0, 10, 10};
  RasterEllipseFill(&dc_, 5, 5, &r, nullptr, 1, 2, 0);
  EXPECT_EQ(Picture(12, 12), (Rows{
                                 "...#####....",
                                 "..#######...",
                                 ".#########..",
                                 "###########.",
                                 "###########.",
                                 "###########.",
                                 "###########.",
                                 "###########.",
                                 ".#########..",
                                 "..#######...",
                                 "...#####....",
                                 "............",
                             }));
  EXPECT_EQ(MostWrites(), 1);

  // Height 2 (b = 0): only the span between the centres, on both centre rows; in the
  // background colour for pattern -2.
  Clear();
  dc_.fillPattern = FILL_SOLID_BACKGROUND;
  const Rect flat{0, 0, 11, 1};
  RasterEllipseFill(&dc_, 5, 0, &flat, nullptr, 1, 2, 0);
  EXPECT_EQ(Picture(12, 3), (Rows{".....++.....", ".....++.....", "............"}));
}

TEST_F(EllipseTest, FillIsCutToTheClip) {
  dc_.clip = Rect{2, 1, 8, 3};
  const Rect r{0, 0, 10, 10};
  RasterEllipseFill(&dc_, 5, 5, &r, nullptr, 1, 2, 0);
  EXPECT_EQ(Picture(11, 5), (Rows{
                                "...........",
                                "..#######..",
                                "..#######..",
                                "..#######..",
                                "...........",
                            }));
  Clear();
  dc_.clip = Rect{5, 5, 4, 4};  // empty
  RasterEllipseFill(&dc_, 5, 5, &r, nullptr, 1, 2, 0);
  RasterEllipseOutline(&dc_, 5, 5, &r, 3, 0);
  EXPECT_EQ(Painted(), 0);
}

TEST_F(EllipseTest, ThinOutlineSetsEveryPixelOnce) {
  // Where two quadrants meet one of them leaves the shared pixel to the other.
  const Rect r{0, 0, 10, 10};
  RasterEllipseOutline(&dc_, 5, 5, &r, 3, 0);
  EXPECT_EQ(Picture(11, 11), (Rows{
                                 "...xxxxx...",
                                 "..x.....x..",
                                 ".x.......x.",
                                 "x.........x",
                                 "x.........x",
                                 "x.........x",
                                 "x.........x",
                                 "x.........x",
                                 ".x.......x.",
                                 "..x.....x..",
                                 "...xxxxx...",
                             }));
  EXPECT_EQ(Painted(), 28);
  EXPECT_EQ(MostWrites(), 1);
}

TEST_F(EllipseTest, ThinOutlineWithCentresOneApartHasNoGap) {
  // (0, 0)-(11, 11): the centres are one pixel apart and there is no flat part.
  const Rect r{0, 0, 11, 11};
  RasterEllipseOutline(&dc_, 5, 5, &r, 3, 0);
  EXPECT_EQ(Picture(12, 12), (Rows{
                                 "...xxxxxx...",
                                 "..x......x..",
                                 ".x........x.",
                                 "x..........x",
                                 "x..........x",
                                 "x..........x",
                                 "x..........x",
                                 "x..........x",
                                 "x..........x",
                                 ".x........x.",
                                 "..x......x..",
                                 "...xxxxxx...",
                             }));
  EXPECT_EQ(MostWrites(), 1);
}

TEST_F(EllipseTest, ThinDashedOutlineAdvancesOneBitPerStep) {
  const Rect r{0, 0, 10, 10};
  // All bits set: a 4-connected outline, every step moves along one axis only.
  LoadDash(1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  RasterEllipseOutline(&dc_, 5, 5, &r, 3, 0);
  EXPECT_EQ(Picture(11, 11), (Rows{
                                 "...xxxxx...",
                                 "..xx...xx..",
                                 ".xx.....xx.",
                                 "xx.......xx",
                                 "x.........x",
                                 "x.........x",
                                 "x.........x",
                                 "xx.......xx",
                                 ".xx.....xx.",
                                 "..xx...xx..",
                                 "...xxxxx...",
                             }));
  EXPECT_EQ(MostWrites(), 1);
  ASSERT_EQ(g_order.size(), 40u);
  for (size_t k = 1; k < g_order.size(); ++k) {
    const int dx = std::abs(g_order[k].first - g_order[k - 1].first);
    const int dy = std::abs(g_order[k].second - g_order[k - 1].second);
    EXPECT_TRUE(dx == 0 || dy == 0) << "step " << k;
  }
  // One bit per pixel walked; the pixels left to a neighbour take no bit.
  EXPECT_EQ(dc_.dashPhase, 40);

  // Four on, four off, from phase 0: the bits follow the walk's steps. Quadrant 0
  // starts on bit 0 after the centre-row pixel it leaves to quadrant 3; quadrant 1
  // leaves its centre-row pixel (bit 19, set) to quadrant 2, which paints it with
  // that bit.
  Clear();
  dc_.dashPhase = 0;
  LoadDash(2, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F});
  RasterEllipseOutline(&dc_, 5, 5, &r, 3, 0);
  EXPECT_EQ(Picture(11, 11), (Rows{
                                 "...xxxx....",
                                 "...........",
                                 ".........x.",
                                 "xx.......xx",
                                 "x.........x",
                                 "x.........x",
                                 "...........",
                                 "...........",
                                 "..x.....x..",
                                 "..xx...xx..",
                                 "...x...x...",
                             }));
  EXPECT_EQ(dc_.dashPhase, 41);
}

TEST_F(EllipseTest, ThickOutlineIsARingAroundTheCentre) {
  // Pen 3 by 3 on (2, 2)-(22, 22): outer radius 11, inner radius 9, centre (12, 12);
  // row offset y takes the inner extent of row y + 1.
  dc_.penWidth = 3;
  dc_.penHeight = 3;
  const Rect r{2, 2, 22, 22};
  RasterEllipseOutline(&dc_, 10, 10, &r, 3, 0);
  EXPECT_EQ(
      Picture(25, 25),
      (Rows{
          ".........................", ".........xxxxxxx.........", ".......xxxxxxxxxxx.......",
          "......xxxxxxxxxxxxx......", "....xxxxxxx...xxxxxxx....", "....xxxxx.......xxxxx....",
          "...xxxx...........xxxx...", "..xxxx.............xxxx..", "..xxxx.............xxxx..",
          ".xxxx...............xxxx.", ".xxxx...............xxxx.", ".xxx.................xxx.",
          ".xxx.................xxx.", ".xxx.................xxx.", ".xxxx...............xxxx.",
          ".xxxx...............xxxx.", "..xxxx.............xxxx..", "..xxxx.............xxxx..",
          "...xxxx...........xxxx...", "....xxxxx.......xxxxx....", "....xxxxxxx...xxxxxxx....",
          "......xxxxxxxxxxxxx......", ".......xxxxxxxxxxx.......", ".........xxxxxxx.........",
          ".........................",
      }));
}

TEST_F(EllipseTest, ThickRoundRectFlatsLineUpWithTheCorners) {
  // (3, 3)-(20, 14), radii 3, pen 3: corners from radius 4 to radius 2 around
  // (6, 6), (17, 6), (6, 11), (17, 11); the flat parts on the edges themselves, so
  // the bottom band covers rows 13 to 15 as the corners do.
  dc_.penWidth = 3;
  dc_.penHeight = 3;
  dc_.fillPattern = FILL_NONE;
  const Rect r{3, 3, 20, 14};
  DrawRoundRect(&dc_, &r, 3, 3);
  EXPECT_EQ(Picture(24, 17), (Rows{
                                 "........................",
                                 "........................",
                                 ".....xxxxxxxxxxxxxx.....",
                                 "...xxxxxxxxxxxxxxxxxx...",
                                 "...xxxxxxxxxxxxxxxxxx...",
                                 "..xxxx............xxxx..",
                                 "..xxx..............xxx..",
                                 "..xxx..............xxx..",
                                 "..xxx..............xxx..",
                                 "..xxx..............xxx..",
                                 "..xxx..............xxx..",
                                 "..xxx..............xxx..",
                                 "..xxxx............xxxx..",
                                 "...xxxxxxxxxxxxxxxxxx...",
                                 "...xxxxxxxxxxxxxxxxxx...",
                                 ".....xxxxxxxxxxxxxx.....",
                                 "........................",
                             }));
  EXPECT_EQ(dc_.dashPhase, 0);

  // Dashed with every bit set, pieces and flats stay on the same band.
  const std::vector<uint8_t> solid = g_pixels;
  Clear();
  LoadDash(1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  DrawRoundRect(&dc_, &r, 3, 3);
  EXPECT_GT(Painted(), 100);
  for (size_t k = 0; k < solid.size(); ++k) {
    if (g_pixels[k] != 0) {
      EXPECT_EQ(solid[k], 3) << "pixel " << k % 32 << "," << k / 32;
    }
  }
  EXPECT_EQ(dc_.dashPhase, 0);
}

TEST_F(EllipseTest, RoundRectRadiiAreRaisedToHalfThePenAndCutToHalfTheRect) {
  auto draw = [&](uint16_t rx, int16_t ry) {
    Clear();
    const Rect r{6, 6, 25, 21};
    DrawRoundRect(&dc_, &r, rx, ry);
    return g_pixels;
  };
  dc_.fillPattern = FILL_NONE;
  dc_.penWidth = 8;
  dc_.penHeight = 8;
  const std::vector<uint8_t> four = draw(4, 4);
  EXPECT_NE(std::count(four.begin(), four.end(), 3), 0);
  EXPECT_EQ(draw(2, 2), four);  // raised to pen / 2 = 4
  EXPECT_NE(draw(5, 5), four);

  // Radii beyond half the rectangle are half of it: (25 - 6) / 2 and (21 - 6) / 2.
  dc_.penWidth = 1;
  dc_.penHeight = 1;
  dc_.fillPattern = FILL_SOLID_FOREGROUND;
  const std::vector<uint8_t> half = draw(9, 7);
  EXPECT_EQ(draw(40, 30), half);
  EXPECT_NE(draw(8, 7), half);
}

TEST_F(EllipseTest, RoundRectFillsTheEndsAndTheMiddleBand) {
  dc_.penColor = COLOR_NONE;
  const Rect r{1, 1, 12, 8};
  DrawRoundRect(&dc_, &r, 2, 2);
  EXPECT_EQ(Picture(14, 10), (Rows{
                                 "..............",
                                 "..##########..",
                                 ".############.",
                                 ".############.",
                                 ".############.",
                                 ".############.",
                                 ".############.",
                                 ".############.",
                                 "..##########..",
                                 "..............",
                             }));
}

TEST_F(EllipseTest, DrawEllipseMapsFillsOutlinesAndResetsThePhase) {
  // Logical (10, 8)-(20, 18) with the origin at (9, 7) is device (1, 1)-(11, 11).
  dc_.origin = Point{9, 7};
  dc_.dashPhase = 5;
  const Rect r{10, 8, 20, 18};
  DrawEllipse(&dc_, &r);
  EXPECT_EQ(Picture(13, 13), (Rows{
                                 ".............",
                                 "....xxxxx....",
                                 "...x#####x...",
                                 "..x#######x..",
                                 ".x#########x.",
                                 ".x#########x.",
                                 ".x#########x.",
                                 ".x#########x.",
                                 ".x#########x.",
                                 "..x#######x..",
                                 "...x#####x...",
                                 "....xxxxx....",
                                 ".............",
                             }));
  EXPECT_EQ(dc_.dashPhase, 0);
}

TEST_F(EllipseTest, DrawEllipseReachesTheClipWithAThickPen) {
  // The ellipse lies left of the clip; its pen of 5 reaches two pixels further, into
  // the clip's first column: outer radius 6 around (4, 4), whose rows 2 to 6 reach
  // x = 10.
  dc_.fillPattern = FILL_NONE;
  dc_.penWidth = 5;
  dc_.penHeight = 5;
  dc_.clip = Rect{10, 0, 31, 31};
  const Rect r{0, 0, 8, 8};
  DrawEllipse(&dc_, &r);
  for (int y = 2; y <= 6; ++y) {
    EXPECT_EQ(At(10, y), 3) << y;
  }
  EXPECT_EQ(Painted(), 5);

  // Without the pen's reach nothing is drawn at all.
  Clear();
  dc_.penWidth = 1;
  dc_.penHeight = 1;
  dc_.fillPattern = FILL_SOLID_FOREGROUND;
  DrawEllipse(&dc_, &r);
  EXPECT_EQ(Painted(), 0);
}

TEST_F(EllipseTest, ThickDashedRingIsCutIntoPieces) {
  dc_.penWidth = 3;
  dc_.penHeight = 3;
  const Rect r{2, 2, 22, 22};
  RasterEllipseOutline(&dc_, 10, 10, &r, 3, 0);
  const std::vector<uint8_t> solid = g_pixels;
  const int ring = Painted();

  // All bits set: one piece per quadrant between the outer and the inner ellipse,
  // within the solid ring.
  struct Case {
    const char* name;
    uint8_t maskByte;
    int least;
    int most;
  };
  const Case cases[] = {{"all bits", 0xFF, ring * 3 / 4, ring},
                        {"four of eight", 0x0F, 40, ring / 2 + 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    dc_.dashPhase = 0;
    LoadDash(1, std::vector<uint8_t>(8, c.maskByte));
    RasterEllipseOutline(&dc_, 10, 10, &r, 3, 0);
    for (size_t k = 0; k < solid.size(); ++k) {
      if (g_pixels[k] != 0) {
        EXPECT_EQ(solid[k], 3) << "pixel " << k % 32 << "," << k / 32 << " outside the ring";
      }
    }
    EXPECT_GE(Painted(), c.least);
    EXPECT_LE(Painted(), c.most);
    // The outer radius 11 has 17 units per quadrant; the start quadrant counts the 16
    // it walks: 16 + 3 * 17 = 67.
    EXPECT_EQ(dc_.dashPhase, 67 & 63);
  }
}

TEST_F(EllipseTest, ThickDashedRingWithoutAnInnerEllipseClosesAtTheCentre) {
  // Pen 7 on radius 3: the inner radius is 0; the pieces close at the centre and the
  // whole outer ellipse (radius 6 around (13, 13)) is their only bound.
  dc_.penWidth = 7;
  dc_.penHeight = 7;
  const Rect r{10, 10, 16, 16};
  RasterEllipseOutline(&dc_, 3, 3, &r, 3, 0);
  const std::vector<uint8_t> solid = g_pixels;
  Clear();
  LoadDash(1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  RasterEllipseOutline(&dc_, 3, 3, &r, 3, 0);
  EXPECT_EQ(At(13, 13), 3);
  for (size_t k = 0; k < solid.size(); ++k) {
    if (g_pixels[k] != 0) {
      EXPECT_EQ(solid[k], 3) << "pixel " << k % 32 << "," << k / 32;
    }
  }
  EXPECT_GT(Painted(), 100);
}

TEST_F(EllipseTest, LongDashPiecesAreSplitAtTheRowListSize) {
  // A tall ring: one quadrant walks 150 rows under a mask of all bits, more than one
  // piece's row lists hold. The band of the left side has no gap.
  Resize(40, 300);
  dc_.penWidth = 3;
  dc_.penHeight = 3;
  LoadDash(1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const Rect r{1, 1, 37, 297};
  RasterEllipseOutline(&dc_, 18, 148, &r, 3, 0);
  for (int y = 40; y < 260; ++y) {
    int painted = 0;
    for (int x = 0; x < 12; ++x) {
      painted += g_pixels[static_cast<size_t>(y) * 40 + static_cast<size_t>(x)] != 0 ? 1 : 0;
    }
    EXPECT_GT(painted, 0) << "row " << y;
  }
}

}  // namespace
