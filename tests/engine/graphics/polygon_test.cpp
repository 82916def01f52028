/*
 * Tests for the software polygon fill, both plain point lists and lists whose edges read their x
 * positions from per-row tables, run on the fixture's small 8-bit surface and judged by the
 * pictures it returns. The Fill and FillTables helpers wrap a vector of points in a PointList and
 * call the fill with fixed colours and ROP_COPY. SlotFillPolygon stands in for the surface's
 * polygon slot and records into g_slot, which SetUp resets before each test. The exhausted-pool
 * test reconfigures the port pool onto g_tinyPool.
 */
#include "engine/graphics/gfx_polygon.h"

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

// Handed to the port pool only by the exhausted-pool test; any other test uses whatever pool the
// fixture sets up.
PoolBuffer<256> g_tinyPool;  // room for the edges of a small polygon only

// What the surface's polygon slot was offered.
struct SlotCalls {
  int calls = 0;
  // Returned to the fill as the slot's verdict: 0 means the slot drew, and any other value makes
  // the fill draw in software.
  int32_t answer = 0;
  int16_t count = 0;
  uint32_t colour = 0;
  uint16_t rop = 0;
  Rect clip;
};
// Global because the slot is a plain function pointer with no user data; SetUp zeroes it so counts
// never carry across tests.
SlotCalls g_slot;

// Records what it is offered and draws nothing, so a blank surface after an answer of 0 shows that
// the software path did not run as well.
int32_t SlotFillPolygon(DrawTarget* /*dc*/, Surface* /*s*/, const PointList* points,
                        uint32_t colour, uint16_t rop, Rect clip) {
  ++g_slot.calls;
  g_slot.count = points->count;
  g_slot.colour = colour;
  g_slot.rop = rop;
  g_slot.clip = clip;
  return g_slot.answer;
}

// A small 8-bit surface with pixel and run slots and a context drawing on it.
class PolygonTest : public testsupport::SmallSurfaceFixture<40, 14> {
 protected:
  void SetUp() override {
    SmallSurfaceFixture::SetUp();
    g_slot = SlotCalls{};
  }

  // Pattern -3 by default, which the pattern test shows fills solid in the foreground; in the
  // pictures '#' is foreground 1 and '+' background 2.
  void Fill(std::vector<Point> points, int16_t pattern = -3, uint32_t fg = 1, uint32_t bg = 2) {
    PointList list;
    list.count = static_cast<int16_t>(points.size());
    // An empty vector's data() may or may not be null, so the empty case passes null explicitly
    // with a count of 0.
    list.points = points.empty() ? nullptr : points.data();
    RasterPolygonFill(&dc_, &list, fg, bg, pattern, ROP_COPY);
  }

  // Always pattern -3, foreground 1, background 2 and ROP_COPY; only the points and tables vary.
  void FillTables(std::vector<Point> points, const std::vector<PolygonTable>& tables) {
    PointList list;
    list.count = static_cast<int16_t>(points.size());
    list.points = points.data();
    RasterPolygonFillTables(&dc_, &list, tables.data(), static_cast<uint16_t>(tables.size()),
                            1, 2, -3, ROP_COPY);
  }

};

using Rows = std::vector<std::string>;

// Rows 0 to 4 and columns 0 to 10 are filled: the bottom edge's row is left out while the right
// edge's column is kept, giving 11 by 5 pixels.
TEST_F(PolygonTest, RectangleFillsItsTopRowsButNotItsBottomRow) {
  Fill({{0, 0}, {10, 0}, {10, 5}, {0, 5}});
  EXPECT_EQ(Picture(12, 7), (Rows{
                                "###########.",
                                "###########.",
                                "###########.",
                                "###########.",
                                "###########.",
                                "............",
                                "............",
                            }));
}

TEST_F(PolygonTest, TriangleStartsWithOnePixelAndRoundsHalvesRight) {
  // Slopes of +-1/2: the left edge's x.5 rounds up, so the rows lean right.
  Fill({{5, 0}, {10, 10}, {0, 10}});
  // Row 1 has its edges at 4.5 and 5.5, which round to 5 and 6; row 9 has 0.5 and 9.5, giving
  // columns 1 to 10; row 10 is the bottom and stays empty.
  EXPECT_EQ(Picture(12, 12), (Rows{
                                 ".....#......",
                                 ".....##.....",
                                 "....###.....",
                                 "....####....",
                                 "...#####....",
                                 "...######...",
                                 "..#######...",
                                 "..########..",
                                 ".#########..",
                                 ".##########.",
                                 "............",
                                 "............",
                             }));
}

// Each case has no edge spanning a row: too few points, all points on one row, or every point the
// same.
TEST_F(PolygonTest, DegenerateListsDrawNothing) {
  struct Case {
    const char* name;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one point", {{3, 3}}},
      {"two points", {{0, 0}, {9, 9}}},
      {"one row", {{0, 4}, {9, 4}, {5, 4}, {2, 4}}},
      {"one pixel", {{4, 4}, {4, 4}, {4, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.points);
    EXPECT_TRUE(Blank());
  }
  // A count with no points behind it is refused, not read.
  PointList list;
  list.count = 5;
  RasterPolygonFill(&dc_, &list, 1, 2, -3, ROP_COPY);
  EXPECT_TRUE(Blank());
  // The log line names the count and the null pointer and is written once for the one call.
  EXPECT_EQ(log_.CountContaining("RasterPolygonFill: count=5 points=null"), 1u);
}

TEST_F(PolygonTest, SelfOverlappingPolygonIsFilledEvenOdd) {
  // The loop winds twice around columns 3..5 of rows 3..5: even-odd leaves them empty.
  Fill({{0, 0}, {6, 0}, {6, 6}, {2, 6}, {2, 3}, {9, 3}, {9, 9}, {0, 9}});
  // Rows 3 to 5 cross edges at x = 0, 2, 6 and 9, which pair into the spans 0..2 and 6..9.
  EXPECT_EQ(Picture(11, 10), (Rows{
                                 "#######....",
                                 "#######....",
                                 "#######....",
                                 "###...####.",
                                 "###...####.",
                                 "###...####.",
                                 "##########.",
                                 "##########.",
                                 "##########.",
                                 "...........",
                             }));
}

TEST_F(PolygonTest, ClipCutsSpansAndAnEmptyClipDrawsNothing) {
  // Rect is left, top, right, bottom, all inclusive: columns 2 to 7 and rows 1 to 2, hence six
  // pixels on two rows.
  dc_.clip = Rect{2, 1, 7, 2};
  Fill({{0, 0}, {10, 0}, {10, 5}, {0, 5}});
  EXPECT_EQ(Picture(11, 4), (Rows{
                                "...........",
                                "..######...",
                                "..######...",
                                "...........",
                            }));
  Clear();
  // Empty clips, as a surface switch leaves them: no fill and no slot.
  surface_.ops.FillPolygon = &SlotFillPolygon;
  // The first clip has right below left and the second bottom above top.
  for (Rect clip : {Rect{5, 0, 4, 9}, Rect{0, 5, 9, 4}}) {
    dc_.clip = clip;
    Fill({{0, 0}, {10, 0}, {10, 5}, {0, 5}});
    // Pattern -1 would offer the slot, so the zero call count shows the empty clip is checked
    // before the slot is tried.
    Fill({{0, 0}, {10, 0}, {10, 5}, {0, 5}}, -1);
  }
  EXPECT_TRUE(Blank());
  EXPECT_EQ(g_slot.calls, 0);
}

// The edge (0, -100)-(33, 10) steps by the truncated slope 9830 (33 << 15 / 110);
// at row 5 that gives 31 where the exact line would round to 32.
TEST_F(PolygonTest, PolygonFarAboveTheClipMatchesTheRowByRowScan) {
  const std::vector<Point> triangle = {{0, -100}, {33, 10}, {0, 10}};
  // Last filled column of each row 0 to 9; the left edge is x = 0 throughout.
  const size_t rightEnd[10] = {30, 30, 31, 31, 31, 31, 32, 32, 32, 33};

  struct Case {
    const char* name;
    int16_t clipTop;
  };
  // -200: scanned row by row from -100; 0: skips to the clip in one step;
  // -94 and -95: the last skip and the first row-by-row start.
  const Case cases[] = {{"unclipped", -200}, {"clip at 0", 0}, {"skip", -94},
                        {"no skip", -95}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    dc_.clip = Rect{0, c.clipTop, kWidth - 1, kHeight - 1};
    Fill(triangle);
    Rows picture = Picture(kWidth, kHeight);
    for (size_t y = 0; y < 10; ++y) {
      EXPECT_EQ(picture[y], std::string(rightEnd[y] + 1, '#') +
                                std::string(size_t{kWidth} - rightEnd[y] - 1, '.'))
          << "row " << y;
    }
    // Row 10 is the triangle's bottom, so it and every row below stay empty.
    for (size_t y = 10; y < size_t{kHeight}; ++y) {
      EXPECT_EQ(picture[y], std::string(kWidth, '.')) << "row " << y;
    }
  }
}

TEST_F(PolygonTest, EdgesEndingAtOrAboveTheClipTopAreDropped) {
  // A notch whose edges end at rows -1 and 0 above a clip starting at row 0: rows
  // from 0 on are the rectangle 0..20; the notch's bottom row counts for nothing.
  dc_.clip = Rect{0, 0, kWidth - 1, kHeight - 1};
  Fill({{0, -50}, {8, -50}, {8, -1}, {12, -1}, {12, -50}, {20, -50}, {20, 3}, {0, 3}});
  EXPECT_EQ(Picture(22, 4), (Rows{
                                "#####################.",
                                "#####################.",
                                "#####################.",
                                "......................",
                            }));
  Clear();
  Fill({{0, -50}, {8, -50}, {8, 0}, {12, 0}, {12, -50}, {20, -50}, {20, 3}, {0, 3}});
  EXPECT_EQ(Picture(22, 4), (Rows{
                                "#####################.",
                                "#####################.",
                                "#####################.",
                                "......................",
                            }));
  Clear();
  // With the notch's edges ending at row 1, row 0 still crosses them: spans 0..8 and 12..20 leave
  // columns 9 to 11 empty.
  Fill({{0, -50}, {8, -50}, {8, 1}, {12, 1}, {12, -50}, {20, -50}, {20, 3}, {0, 3}});
  EXPECT_EQ(Picture(22, 4), (Rows{
                                "#########...#########.",
                                "#####################.",
                                "#####################.",
                                "......................",
                            }));
}

TEST_F(PolygonTest, PatternsAndSolidChoices) {
  uint8_t stripes[8] = {0xF0, 0x0F, 0xAA, 0, 0, 0, 0, 0};
  std::memcpy(dc_.fillPatterns[2], stripes, 8);
  const std::vector<Point> box = {{0, 0}, {8, 0}, {8, 3}, {0, 3}};

  Fill(box, 40);  // 40 modulo 38
  // Column x uses bit 7 - (x mod 8) of its row's byte, so 0xF0 sets columns 0 to 3 and column 8
  // repeats column 0; rows 0 to 2 take bytes 0 to 2.
  EXPECT_EQ(Picture(10, 4), (Rows{
                                "####++++#.",
                                "++++####+.",
                                "#+#+#+#+#.",
                                "..........",
                            }));
  Clear();
  // Entry 2 named directly gives the same first row as 40.
  Fill(box, 2);
  EXPECT_EQ(Picture(10, 1), (Rows{"####++++#."}));

  struct Case {
    int16_t pattern;
    char expected;
  };
  // -3 is solid foreground, -2 solid background, -1 solid foreground when no slot is set, and -4
  // or -32768 draw nothing.
  for (const Case& c : {Case{-3, '#'}, Case{-2, '+'}, Case{-1, '#'}, Case{-4, '.'},
                        Case{-32768, '.'}}) {
    SCOPED_TRACE(c.pattern);
    Clear();
    Fill(box, c.pattern);
    EXPECT_EQ(Picture(10, 1), (Rows{std::string(9, c.expected) + "."}));
  }
}

TEST_F(PolygonTest, SurfacePolygonSlotIsOfferedOnlyForPatternMinusOne) {
  surface_.ops.FillPolygon = &SlotFillPolygon;
  // Column 0 and row 0 fall outside this clip, which the fallback picture shows.
  dc_.clip = Rect{1, 1, 30, 12};
  const std::vector<Point> box = {{0, 0}, {8, 0}, {8, 3}, {0, 3}};

  // Drawn by the slot: in the background colour, with the clip; nothing else drawn.
  g_slot.answer = 0;
  // Foreground 7 and background 9: the slot receives 9, the background.
  Fill(box, -1, 7, 9);
  EXPECT_EQ(g_slot.calls, 1);
  EXPECT_EQ(g_slot.count, 4);
  EXPECT_EQ(g_slot.colour, 9u);
  EXPECT_EQ(g_slot.clip.left, 1);
  EXPECT_EQ(g_slot.clip.bottom, 12);
  EXPECT_TRUE(Blank());

  // Any other answer falls back to the software fill in the foreground.
  g_slot.answer = 1;
  Fill(box, -1, 1, 9);
  EXPECT_EQ(g_slot.calls, 2);
  // Software fill in foreground 1, cut by the clip to columns 1 to 8 of rows 1 and 2.
  EXPECT_EQ(Picture(10, 3), (Rows{"..........", ".########.", ".########."}));

  // Other patterns never reach the slot, nor does a list with tables it cannot read.
  Fill(box, -3);
  // These still draw in software; the Clear below wipes them, and the call count checked later
  // shows neither reached the slot.
  Fill(box, 0);
  g_slot.answer = 0;
  Clear();
  const int16_t column[3] = {2, 2, 2};
  const PolygonTable table{column, 3};
  // The point after the marker holds the table index, 0 here, so the left side from (2, 0) to (2,
  // 2) takes its x from column; the right side is x = 5.
  std::vector<Point> curved = {{2, 0}, {POLYGON_TABLE_MARKER, 0}, {0, 0}, {2, 2}, {5, 2},
                               {5, 0}};
  PointList list;
  list.count = 6;
  list.points = curved.data();
  RasterPolygonFillTables(&dc_, &list, &table, 1, 1, 9, -1, ROP_COPY);
  EXPECT_EQ(g_slot.calls, 2);
  // Only row 1 shows: row 0 is above the clip, row 2 is the bottom, and columns 2 to 5 lie between
  // the table x and the right side.
  EXPECT_EQ(Picture(7, 3), (Rows{".......", "..####.", "......."}));
}

TEST_F(PolygonTest, TableEdgesReadTheirTableFromTheMarkedRow) {
  const int16_t ramp[5] = {0, 1, 2, 3, 4};
  const std::vector<PolygonTable> tables = {{ramp, 5}};
  auto polygon = [](int16_t markerRow, bool upwards) {
    // Curved left side from (0, 0) to (4, 4) (or back), right side at x = 8.
    std::vector<Point> p(6);
    p[0] = upwards ? Point{4, 4} : Point{0, 0};
    PolygonTableEdgeSet(&p[1], markerRow, 0);
    p[3] = upwards ? Point{0, 0} : Point{4, 4};
    p[4] = upwards ? Point{8, 0} : Point{8, 4};
    p[5] = upwards ? Point{8, 4} : Point{8, 0};
    return p;
  };
  // Row r starts at ramp[r], so the left edge moves right one column per row; every row ends at
  // column 8 and row 4 is the bottom.
  const Rows downwards = {"#########.", ".########.", "..#######.", "...######.",
                          ".........."};
  struct Case {
    const char* name;
    int16_t markerRow;
    bool upwards;
    Rows expected;
  };
  const Case cases[] = {
      {"entry 0 at the top", 0, false, downwards},
      {"entry 0 at the top, walked upwards", 0, true, downwards},
      // Entry 0 at the bottom row: the top row takes entry 4.
      {"entry 0 at the bottom", 4, false,
       {"....#####.", "...######.", "..#######.", ".########.", ".........."}},
      {"entry 0 at the bottom, walked upwards", 4, true,
       {"....#####.", "...######.", "..#######.", ".########.", ".........."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    // Entries count out from the marked row: with marker row 4, row 0 takes entry 4 and row 3
    // entry 1; the walking direction does not change the result.
    FillTables(polygon(c.markerRow, c.upwards), tables);
    EXPECT_EQ(Picture(10, 5), c.expected);
  }
}

TEST_F(PolygonTest, TableEdgeFarAboveTheClipMatchesTheRowByRowScan) {
  // A left side that steps one column right every other row, rows -40 .. 9.
  std::vector<int16_t> steps(50);
  for (int i = 0; i < 50; ++i) {
    // Entry i is i / 2, so the left edge advances one column every two rows.
    steps[static_cast<size_t>(i)] = static_cast<int16_t>(i / 2);
  }
  const std::vector<PolygonTable> tables = {{steps.data(), 50}};
  std::vector<Point> p(6);
  p[0] = Point{0, -40};
  PolygonTableEdgeSet(&p[1], -40, 0);
  p[3] = Point{24, 9};
  p[4] = Point{30, 9};
  p[5] = Point{30, -40};

  Rows expected;
  for (int y = 0; y < 9; ++y) {
    // Row y is 40 rows below the marker at -40, so it takes entry y + 40; the span then runs to
    // the right side at x = 30, which is 31 - left pixels.
    int left = (y + 40) / 2;
    expected.push_back(std::string(static_cast<size_t>(left), '.') +
                       std::string(static_cast<size_t>(31 - left), '#') + "..");
  }
  expected.push_back(std::string(33, '.'));
  // -100 scans every row from -40; 0 starts at the clip, and both must give the same picture.
  for (int16_t clipTop : {int16_t{-100}, int16_t{0}}) {
    SCOPED_TRACE(clipTop);
    Clear();
    dc_.clip = Rect{0, clipTop, kWidth - 1, kHeight - 1};
    FillTables(p, tables);
    EXPECT_EQ(Picture(33, 10), expected);
  }
}

TEST_F(PolygonTest, BadTableEdgesAreRefusedWhole) {
  const int16_t column[4] = {1, 1, 1, 1};
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::vector<PolygonTable> tables;
    const char* log;
  };
  const std::vector<Point> good = {{1, 0}, {-32768, 0}, {0, 0}, {1, 3}, {6, 3}, {6, 0}};
  std::vector<Point> missing = good;
  // The table index becomes 1 while only one table is passed.
  missing[2].x = 1;
  const Case cases[] = {
      {"table index beyond the tables", missing, {{column, 4}}, "table=1 tables=1"},
      {"table shorter than its rows", good, {{column, 3}}, "entries=3 rows=4"},
      {"table without entries", good, {{nullptr, 4}}, "entries=4 rows=4"},
      {"list ends inside the table edge", {{6, 0}, {6, 3}, {1, 0}, {-32768, 0}, {0, 0}},
       {{column, 4}}, "table edge at 2 of count=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    FillTables(c.points, c.tables);
    // Nothing is drawn at all, not even the sides that are valid, and each refusal logs its own
    // reason once.
    EXPECT_TRUE(Blank());
    EXPECT_EQ(log_.CountContaining(c.log), 1u);
  }
  // The same list with a good table fills.
  FillTables(good, {{column, 4}});
  // Column holds 1 for rows 0 to 2, the right side is x = 6 and row 3 is the bottom, so each row
  // fills columns 1 to 6.
  EXPECT_EQ(Picture(8, 4), (Rows{".######.", ".######.", ".######.", "........"}));
  // Without tables the marker is an ordinary point: the left side runs from (0, 0) to
  // (1, 3) and the reference is never read.
  Clear();
  Fill(good);
  // The marker's two edges lie on row 0 and are horizontal; the left x at row r is r / 3 rounded,
  // 0 for rows 0 and 1 and 1 for row 2.
  EXPECT_EQ(Picture(8, 4), (Rows{"#######.", "#######.", ".######.", "........"}));
}

TEST_F(PolygonTest, OneHorizontalTableEdgeIsTooFewEdges) {
  const int16_t column[1] = {2};
  // The table edge runs from row 3 to row 3 and the return edge is horizontal too, so no edge
  // spans a row and nothing fills.
  FillTables({{2, 3}, {-32768, 3}, {0, 0}, {9, 3}}, {{column, 1}});
  EXPECT_TRUE(Blank());
}

TEST_F(PolygonTest, ExhaustedPoolDrawsNothingAndLogsOnce) {
  PortPoolResetForTesting();
  PoolConfig pool{1, 0, g_tinyPool.data, sizeof(g_tinyPool.data)};
  // Configuring a single pool on the tiny buffer must succeed before the shortage below means
  // anything.
  ASSERT_EQ(PortPoolConfigure(1, &pool), 1);
  std::vector<Point> many;
  for (int16_t i = 0; i < 30; ++i) {
    // A zigzag between x = 0 and 9 on rows 0 to 29 has 30 edges, more than the tiny pool can hold.
    many.push_back(Point{static_cast<int16_t>(i % 2 == 0 ? 0 : 9), i});
  }
  Fill(many);
  // The second shortage in a row must not log again.
  Fill(many);
  EXPECT_TRUE(Blank());
  EXPECT_EQ(log_.CountContaining("RasterPolygonFill: no room"), 1u);
  // A polygon that fits is drawn and clears the state: the next shortage logs again.
  Fill({{0, 0}, {8, 0}, {8, 3}, {0, 3}});
  EXPECT_FALSE(Blank());
  Fill(many);
  // The successful fill in between reset the logged state, so this shortage is logged a second
  // time.
  EXPECT_EQ(log_.CountContaining("RasterPolygonFill: no room"), 2u);
}

}  // namespace
