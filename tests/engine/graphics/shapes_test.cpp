/*
 * Tests for rectangle, line, line-to and polygon drawing on a 12 x 9 surface, checked through the
 * fixture's character picture of the top-left pixels. In the expected rows pen colour 3 shows as
 * 'x', the foreground fill 1 as '#' and the background fill 2 as '+'. One test replaces the
 * surface's line slot with RecordLine to capture line endpoints in g_lines. SetUp clears g_lines
 * and restores the pen and fill before every test, so no test depends on another's state.
 */
#include "engine/graphics/gfx_shapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"
#include "tests/support/small_surface_fixture.h"
#include "tests/support/support.h"

namespace {


// Endpoints of one recorded line call; the defaulted equality lets EXPECT_EQ compare whole vectors
// of calls.
struct LineCall {
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;
  bool operator==(const LineCall&) const = default;
};
// Shared by RecordLine and the tests; only SetUp empties it.
std::vector<LineCall> g_lines;

// Records the thin lines and leaves the pixels to the software line.
int32_t RecordLine(DrawTarget* /*dc*/, Surface* /*s*/, int32_t x1, int32_t y1, int32_t x2,
                   int32_t y2, uint32_t /*colour*/, uint16_t /*rop*/) {
  g_lines.push_back(LineCall{x1, y1, x2, y2});
  return 2;
}

using Rows = std::vector<std::string>;

// An 8-bit surface with pixel and run slots; a context with a 1x1 solid pen in colour
// 3, solid fill in 1 (foreground) and 2 (background).
class ShapesTest : public testsupport::SmallSurfaceFixture<12, 9> {
 protected:
  // The base SetUp must run first, because it provides the surface and the dc_ whose fields are
  // overwritten here.
  void SetUp() override {
    SmallSurfaceFixture::SetUp();
    g_lines.clear();
    dc_.penColor = 3;
    dc_.fillPattern = FILL_SOLID_FOREGROUND;
    dc_.fillForeground = 1;
    dc_.fillBackground = 2;
  }
};

TEST_F(ShapesTest, RectIsMappedFilledAndOutlined) {
  // Logical (3, 2)-(8, 6) with the origin at (2, 1) is device (1, 1)-(6, 5).
  dc_.origin = Point{2, 1};
  const Rect r{3, 2, 8, 6};

  struct Case {
    const char* name;
    Rect clip;
    int16_t pattern;
    uint32_t pen;
    Rows expected;
  };
  // In the clipped case the clip keeps device columns 3 to 10 and rows 0 to 3, so fill columns 1
  // and 2 and rows 4 and 5 vanish. The right edge at column 6 still shows in rows 1 to 3. The
  // empty-clip case has left 5 greater than right 4.
  const Case cases[] = {
      {"fill and outline",
       Rect{0, 0, kWidth - 1, kHeight - 1},
       FILL_SOLID_FOREGROUND,
       3,
       {"........", ".xxxxxx.", ".x####x.", ".x####x.", ".x####x.", ".xxxxxx.", "........"}},
      {"background fill, no pen",
       Rect{0, 0, kWidth - 1, kHeight - 1},
       FILL_SOLID_BACKGROUND,
       COLOR_NONE,
       {"........", ".++++++.", ".++++++.", ".++++++.", ".++++++.", ".++++++.", "........"}},
      {"outline only",
       Rect{0, 0, kWidth - 1, kHeight - 1},
       FILL_NONE,
       3,
       {"........", ".xxxxxx.", ".x....x.", ".x....x.", ".x....x.", ".xxxxxx.", "........"}},
      {"clipped: fill cut, lines clip themselves",
       Rect{3, 0, 10, 3},
       FILL_SOLID_FOREGROUND,
       3,
       {"........", "...xxxx.", "...###x.", "...###x.", "........", "........", "........"}},
      {"no pen and no fill", Rect{0, 0, kWidth - 1, kHeight - 1}, FILL_NONE, COLOR_NONE,
       Rows(7, "........")},
      {"empty clip", Rect{5, 0, 4, 8}, FILL_SOLID_FOREGROUND, 3, Rows(7, "........")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wipes the previous case's pixels so each picture reflects only one DrawRect.
    Clear();
    dc_.clip = c.clip;
    dc_.fillPattern = c.pattern;
    dc_.penColor = c.pen;
    DrawRect(&dc_, &r);
    EXPECT_EQ(Picture(8, 7), c.expected);
  }
}

TEST_F(ShapesTest, InvertedRectDrawsNothing) {
  // One rectangle has left greater than right and the other has top greater than bottom; neither
  // may draw a pixel.
  for (const Rect& r : {Rect{6, 1, 1, 5}, Rect{1, 5, 6, 1}}) {
    DrawRect(&dc_, &r);
  }
  EXPECT_TRUE(Blank());
}

TEST_F(ShapesTest, RectPatternFillIsAnchoredToTheDevice) {
  const uint8_t checker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  std::memcpy(dc_.fillPatterns[5], checker, 8);
  dc_.fillPattern = 5;
  dc_.penColor = COLOR_NONE;
  // The pattern is indexed by device position, so moving the origin shifts the rectangle but not
  // the checker phase.
  dc_.origin = Point{-1, 0};
  const Rect r{0, 0, 3, 1};  // device (1, 0)-(4, 1)
  DrawRect(&dc_, &r);
  EXPECT_EQ(Picture(6, 3), (Rows{".+#+#.", ".#+#+.", "......"}));
}

// The four sides run top, right, bottom, left, each starting where the previous one ended; the
// phase is zeroed once the outline is done.
TEST_F(ShapesTest, RectOutlineRunsClockwiseAndResetsTheDashPhase) {
  surface_.ops.Line = &RecordLine;
  dc_.dashPhase = 9;
  DrawRectOutline(&dc_, 1, 2, 6, 5, 3, ROP_COPY);
  EXPECT_EQ(g_lines, (std::vector<LineCall>{{1, 2, 6, 2}, {6, 2, 6, 5}, {6, 5, 1, 5},
                                            {1, 5, 1, 2}}));
  EXPECT_EQ(dc_.dashPhase, 0);
}

TEST_F(ShapesTest, DrawLineLeavesTheLineInDeviceCoordinates) {
  // Device = logical minus origin: (3, 0) becomes (3 - 2, 0 + 1) = (1, 1), and (8, 0) becomes (6,
  // 1).
  dc_.origin = Point{2, -1};
  dc_.dashPhase = 7;
  LineSegment line{3, 0, 8, 0};
  DrawLine(&dc_, &line);
  EXPECT_EQ(line.x1, 1);
  EXPECT_EQ(line.y1, 1);
  EXPECT_EQ(line.x2, 6);
  EXPECT_EQ(line.y2, 1);
  EXPECT_EQ(dc_.dashPhase, 7) << "the phase carries on into the next line";
  EXPECT_EQ(Picture(8, 3), (Rows{"........", ".xxxxxx.", "........"}));

  // Without a pen the line is still converted, but nothing is drawn.
  Clear();
  dc_.penColor = COLOR_NONE;
  LineSegment quiet{3, 3, 8, 3};
  DrawLine(&dc_, &quiet);
  EXPECT_EQ(quiet.x1, 1);
  EXPECT_EQ(quiet.y1, 4);
  EXPECT_TRUE(Blank());
}

TEST_F(ShapesTest, LineToMovesTheCurrentPointOnlyWithAPen) {
  // With origin (1, 1), the current point (2, 2) maps to device (1, 1) and the target (6, 2) maps
  // to (5, 1), giving the run in row 1, columns 1 to 5.
  dc_.origin = Point{1, 1};
  dc_.current = Point{2, 2};
  dc_.dashPhase = 7;
  DrawLineTo(&dc_, 6, 2);
  EXPECT_EQ(dc_.current.x, 6);
  EXPECT_EQ(dc_.current.y, 2);
  EXPECT_EQ(dc_.dashPhase, 0);
  EXPECT_EQ(Picture(7, 3), (Rows{".......", ".xxxxx.", "......."}));

  Clear();
  dc_.penColor = COLOR_NONE;
  dc_.dashPhase = 7;
  // Without a pen the call is a no-op for state too: current point and dash phase keep their
  // earlier values.
  DrawLineTo(&dc_, 2, 7);
  EXPECT_EQ(dc_.current.x, 6);
  EXPECT_EQ(dc_.current.y, 2);
  EXPECT_EQ(dc_.dashPhase, 7);
  EXPECT_TRUE(Blank());
}

TEST_F(ShapesTest, PolygonIsDrawnInDeviceCoordinatesAndTheListRestored) {
  dc_.origin = Point{2, 1};
  const std::vector<Point> logical = {{2, 1}, {8, 1}, {8, 5}, {2, 5}};  // device 0..6, 0..4

  struct Case {
    const char* name;
    int16_t pattern;
    uint32_t pen;
    Rows expected;
  };
  const Case cases[] = {
      // The fill leaves the bottom row to the outline.
      {"fill and outline", FILL_SOLID_FOREGROUND, 3,
       {"xxxxxxx.", "x#####x.", "x#####x.", "x#####x.", "xxxxxxx.", "........"}},
      {"fill only", FILL_SOLID_BACKGROUND, COLOR_NONE,
       {"+++++++.", "+++++++.", "+++++++.", "+++++++.", "........", "........"}},
      {"outline only", FILL_NONE, 3,
       {"xxxxxxx.", "x.....x.", "x.....x.", "x.....x.", "xxxxxxx.", "........"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    dc_.fillPattern = c.pattern;
    dc_.penColor = c.pen;
    dc_.dashPhase = 7;
    // DrawPolygon converts the points in place, so each case works on a fresh copy and then checks
    // that the list is back to logical values.
    std::vector<Point> points = logical;
    PointList list;
    list.count = 4;
    list.points = points.data();
    DrawPolygon(&dc_, &list);
    EXPECT_EQ(Picture(8, 6), c.expected);
    // The dash phase is reset only when an outline is actually drawn.
    EXPECT_EQ(dc_.dashPhase, c.pen == COLOR_NONE ? 7 : 0);
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].x, logical[i].x) << i;
      EXPECT_EQ(points[i].y, logical[i].y) << i;
    }
  }
}

TEST_F(ShapesTest, PolygonPointsComeBackExactlyWhenTheMappingWraps) {
  // Device x wraps past -32768; the way back wraps the other way.
  dc_.origin = Point{100, -100};
  // Subtracting the origin takes x -32700 to -32800, which wraps to 32736 in 16 bits. Likewise y
  // 32700 becomes 32800, which wraps to -32736. Adding the origin back wraps once more and
  // recovers the exact inputs.
  std::vector<Point> points = {{-32700, 32700}, {-32760, 32700}, {-32760, 32760}};
  const std::vector<Point> before = points;
  PointList list;
  list.count = 3;
  list.points = points.data();
  DrawPolygon(&dc_, &list);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x, before[i].x) << i;
    EXPECT_EQ(points[i].y, before[i].y) << i;
  }
}

TEST_F(ShapesTest, PolygonWithAnEmptyClipDrawsNothing) {
  // Left 5 exceeds right 4, so the clip is empty even though the polygon lies on the surface.
  dc_.clip = Rect{5, 5, 4, 4};
  std::vector<Point> points = {{0, 0}, {6, 0}, {6, 4}, {0, 4}};
  PointList list;
  list.count = 4;
  list.points = points.data();
  DrawPolygon(&dc_, &list);
  EXPECT_TRUE(Blank());
}

}  // namespace
