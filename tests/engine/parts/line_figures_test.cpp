// The line figure (end points in the parent's coordinates, moved with its box) and the
// two list figures (their own copy of the points, drawn open or closed).
#include "engine/parts/line_figures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/port/port_pool.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::DescribeRect;
using testsupport::PartHarness;
using testsupport::Rows;

constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

// Formats both ends as "sx,sy-ex,ey", the form the cases below compare against, e.g.
// "60,20-10,20".
std::string Ends(const LineFigure& f) {
  return std::to_string(f.start.x) + "," + std::to_string(f.start.y) + "-" +
         std::to_string(f.end.x) + "," + std::to_string(f.end.y);
}

// Formats the header box as "x,y wxh", e.g. "10,20 51x1".
std::string Box(const GuiObject& o) {
  return std::to_string(o.x) + "," + std::to_string(o.y) + " " + std::to_string(o.width) + "x" +
         std::to_string(o.height);
}

class LineFigureTest : public PartHarness {
 protected:
  // A line as the project data has it: the header rectangle spans the two points.
  LineFigure* Line(Point start, Point end, uint16_t pen = 1) {
    // The header box is inclusive of both points, so its width is right - left + 1: ends at x 375
    // and 425 give a width of 51, and ends on one y give a height of 1.
    LineFigurePointsRecord r{};
    r.type = TYPE_LINE_FIGURE;
    r.id = 12;
    Rect span{};
    span.left = std::min(start.x, end.x);
    span.top = std::min(start.y, end.y);
    span.right = std::max(start.x, end.x);
    span.bottom = std::max(start.y, end.y);
    r.x = span.left;
    r.y = span.top;
    r.width = static_cast<int16_t>(span.right - span.left + 1);
    r.height = static_cast<int16_t>(span.bottom - span.top + 1);
    r.flags = kShown;
    r.layer = 1;
    r.penColor = 2;
    r.penWidth = pen;
    r.start = start;
    r.end = end;
    // Forget drops what the parent recorded while the figure was built, so each test sees only the
    // invalidations and notes its own calls cause.
    auto* f = Adopt(Build<LineFigure>(r));
    parent_->Forget();
    return f;
  }

  // Each recorded invalidation becomes "left,top,right,bottom mode m", the form the expectations
  // below compare against.
  std::vector<std::string> Invalidations() const {
    std::vector<std::string> out;
    for (const auto& i : parent_->invalidations) {
      out.push_back(DescribeRect(i.rect) + " mode " + std::to_string(i.mode));
    }
    return out;
  }

  // Draws the figure as its container does: the origin moved to its box, here put at
  // (left, top) of the canvas (by default where the box is).
  void Paint(GuiObject* f, int left = -1, int top = -1) {
    // The canvas origin is moved to the box (or to the given corner), so the canvas shows where
    // the figure's own drawing lands after that offset.
    canvas_.Clear();
    canvas_.Place(static_cast<int16_t>(left < 0 ? f->x : left),
                  static_cast<int16_t>(top < 0 ? f->y : top));
    f->Draw(canvas_.canvas);
  }

  // Blocks in use in pool (id, 0): the count of owned buffers, whatever the fragments.
  static uint32_t UsedBlocks(uint8_t poolId) {
    // The pool check runs inside EXPECT_TRUE, so a corrupt pool fails the test here, not only a
    // wrong block count.
    PoolStats stats;
    EXPECT_TRUE(PortPoolCheck(poolId, 0, &stats));
    return stats.usedBlocks;
  }
};

// SetRect moves each end to the box edge on its own side: the end with the larger x takes the
// right edge and the one with the larger y the bottom. Example: start 425 and end 375 on rect
// 10..60 give start 60 and end 10.
TEST_F(LineFigureTest, SetRectKeepsTheSideOfEachEnd) {
  struct Case {
    Point start, end;
    Rect rect;
    const char* ends;
    const char* box;
  };
  // In the last two cases the width and height are clamped. A full 16-bit rect gives 65536, which
  // is held at 32767. The inverted rect 10..5 would give a negative size, which is held at 0,
  // while the ends still take left 10 and right 5.
  const Case cases[] = {
      {{425, 242}, {375, 242}, {10, 20, 60, 20}, "60,20-10,20", "10,20 51x1"},
      {{375, 242}, {425, 242}, {10, 20, 60, 20}, "10,20-60,20", "10,20 51x1"},
      {{5, 30}, {20, 8}, {0, 0, 9, 4}, "0,4-9,0", "0,0 10x5"},
      {{20, 8}, {5, 30}, {0, 0, 9, 4}, "9,0-0,4", "0,0 10x5"},
      // Ends on one x (one y): the start takes the right (bottom) edge.
      {{7, 1}, {7, 9}, {3, 3, 5, 8}, "5,3-3,8", "3,3 3x6"},
      // Widths and heights stay within 0..0x7fff.
      {{0, 0},
       {1, 1},
       {-32768, -32768, 32767, 32767},
       "-32768,-32768-32767,32767",
       "-32768,-32768 32767x32767"},
      {{0, 0}, {1, 1}, {10, 10, 5, 5}, "10,10-5,5", "10,10 0x0"},
  };
  for (const Case& c : cases) {
    LineFigure* f = Line(c.start, c.end);
    ASSERT_NE(f, nullptr);
    f->SetRect(&c.rect);
    EXPECT_EQ(Ends(*f), c.ends) << DescribeRect(c.rect);
    EXPECT_EQ(Box(*f), c.box) << DescribeRect(c.rect);
    // SetRect on its own records no invalidation; these cases check only the ends and the box.
    EXPECT_TRUE(Invalidations().empty()) << "moving a line redraws nothing by itself";
    Discard(f);
  }
}

// Moving one end invalidates the old span and then the new one. Setting an end to the point it
// already has records nothing and leaves the box alone.
TEST_F(LineFigureTest, AMovedEndRedrawsTheOldAndTheNewSpan) {
  LineFigure* f = Line({10, 5}, {30, 5});
  ASSERT_NE(f, nullptr);
  const Point same{10, 5};
  f->SetStartPoint(&same);
  EXPECT_TRUE(Invalidations().empty());
  EXPECT_EQ(Box(*f), "10,5 21x1");

  const Point lower{10, 15};
  // Start moved from y 5 to 15: the box grows to rows 5..15 (height 11), and the two invalidations
  // are the old span 10,5..30,5 and the new span 10,5..30,15.
  f->SetStartPoint(&lower);
  EXPECT_EQ(Ends(*f), "10,15-30,5");
  EXPECT_EQ(Box(*f), "10,5 21x11");
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"10,5,30,5 mode 1", "10,5,30,15 mode 1"}));
  Point got{};
  f->GetStartPoint(&got);
  EXPECT_EQ(got.y, 15);

  parent_->Forget();
  // With pen width 2 each invalidated span grows by one pixel on every side. The old span
  // 10,5..30,15 becomes 9,4,31,16. The new span 2,5..10,15 becomes 1,4,11,16. The new box is 2..10
  // by 5..15, or 9x11.
  f->penWidth = 2;
  const Point left{2, 5};
  f->SetEndPoint(&left);
  EXPECT_EQ(Ends(*f), "10,15-2,5");
  EXPECT_EQ(Box(*f), "2,5 9x11");
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"9,4,31,16 mode 1", "1,4,11,16 mode 1"}));
  f->GetEndPoint(&got);
  EXPECT_EQ(got.x, 2);
  Discard(f);
}

// SetEndPoints replaces both points at once and invalidates only the old span. The box stays 2,1
// 7x1.
TEST_F(LineFigureTest, SetEndPointsChangesTheDrawnLineButNotTheBox) {
  LineFigure* f = Line({2, 1}, {8, 1});
  ASSERT_NE(f, nullptr);
  Paint(f);
  // With the origin at the box, points in parent coordinates land at their own canvas positions: x
  // 2..8 on row 1 are inked with pen colour 2.
  EXPECT_EQ(canvas_.Picture()[1].substr(0, 12), "..2222222...");

  const Point ends[2] = {{4, 3}, {4, 6}};
  f->SetEndPoints(ends);
  EXPECT_EQ(Box(*f), "2,1 7x1");
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"2,1,8,1 mode 1"}));
  Point got[2] = {};
  f->GetEndPoints(got);
  EXPECT_EQ(got[1].y, 6);
  // The new points (4,3)-(4,6) lie outside the unchanged box but are still drawn. Column 4 is
  // inked on rows 3..6, four pixels in all, and row 1 is blank.
  Paint(f);
  // Drawn where the points say, relative to the unchanged box.
  const Rows p = canvas_.Picture();
  EXPECT_EQ(p[1].substr(0, 8), "........");
  for (int row = 3; row <= 6; ++row) {
    EXPECT_EQ(p[static_cast<size_t>(row)].substr(0, 8), "....2...") << row;
  }
  EXPECT_EQ(canvas_.Inked(), 4);
  Discard(f);
}

TEST_F(LineFigureTest, ARecordShapedAsTheProjectDataBuildsAndDraws) {
  LineFigure* f = Line({375, 242}, {425, 242});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Box(*f), "375,242 51x1");
  EXPECT_EQ(Ends(*f), "375,242-425,242");
  LineFigurePointsRecord back{};
  // GetAttributes writes back the header, the pen and both points as the record had them.
  f->GetAttributes(&back);
  EXPECT_EQ(back.type, TYPE_LINE_FIGURE);
  EXPECT_EQ(back.width, 51);
  EXPECT_EQ(back.penColor, 2u);
  EXPECT_EQ(back.start.x, 375);
  EXPECT_EQ(back.end.x, 425);
  EXPECT_EQ(back.end.y, 242);
  // Painted with the box at the canvas corner, the 51-pixel line fills the start of row 0 and
  // leaves the rest of that row blank.
  Paint(f, 0, 0);
  EXPECT_EQ(canvas_.Picture()[0], std::string(51, '2') + std::string(kCanvasWidth - 51, '.'));
  EXPECT_EQ(canvas_.Inked(), 51);

  // An all-ones pen colour draws nothing, as the expectation below shows.
  f->penColor = 0xFFFFFFFFu;
  Paint(f, 0, 0);
  EXPECT_EQ(canvas_.Inked(), 0) << "no pen, no line";
  Discard(f);
}

// ---- the list figures ---------------------------------------------------------------

// The triangle of the project data, compiled in: its last point repeats the first.
const Point kTriangle[4] = {{9, 0}, {0, 16}, {17, 16}, {9, 0}};

// Every list record shares the header box 2,3 18x17 and points at the caller's array. The
// const_cast only fills the record field; the figures are expected to copy the points, as the test
// of the records' array checks.
template <class Record>
Record ListRecord(uint16_t type, const Point* points, int16_t count) {
  Record r{};
  r.type = type;
  r.id = 30;
  r.x = 2;
  r.y = 3;
  r.width = 18;
  r.height = 17;
  r.flags = kShown;
  r.layer = 1;
  r.penColor = 2;
  r.penWidth = 1;
  r.points = PointList{count, const_cast<Point*>(points), Rect{2, 3, 18, 17}};
  return r;
}

class ListFigureTest : public LineFigureTest {
 protected:
  PolylineFigure* Polyline(const Point* points, int16_t count) {
    auto r = ListRecord<PolylineFigureRecord>(TYPE_POLYLINE_FIGURE, points, count);
    auto* f = Adopt(Build<PolylineFigure>(r));
    parent_->Forget();
    return f;
  }
  PolygonFigure* Polygon(const Point* points, int16_t count, int16_t pattern = FILL_NONE) {
    auto r = ListRecord<PolygonFigureRecord>(TYPE_POLYGON_FIGURE, points, count);
    // The fill's second value, 3, is the colour expected inside the triangle when the pattern is
    // solid foreground.
    r.fill = FillStyle{pattern, 3, 4};
    auto* f = Adopt(Build<PolygonFigure>(r));
    parent_->Forget();
    return f;
  }
  // Every byte of pool (id, 0) taken; Release gives them back.
  void Exhaust(uint8_t poolId) {
    // Halving the size from 64 KiB down to 1 takes every remaining fragment of the pool, whatever
    // its size. After size 1 the halving gives 0 and the loop ends. Each pointer is kept in taken_
    // for Release.
    for (uint32_t size = 1u << 16; size >= 1; size /= 2) {
      while (void* p = PortPoolAlloc(poolId, 0, size)) {
        taken_.push_back(p);
      }
    }
  }
  void Release(uint8_t poolId) {
    for (void* p : taken_) {
      PortPoolFree(poolId, 0, p);
    }
    taken_.clear();
  }
  std::vector<void*> taken_;
};

// A list figure's points are drawn relative to its box at 2,3, so point (1,1) lands at canvas
// (3,4). This differs from the line figure, whose ends are drawn at their parent coordinates.
TEST_F(ListFigureTest, APolylineDrawsItsSegmentsOpen) {
  const Point one[1] = {{1, 1}};
  PolylineFigure* f = Polyline(one, 1);
  ASSERT_NE(f, nullptr);
  Paint(f);
  EXPECT_EQ(canvas_.Inked(), 0) << "one point is no segment";
  Discard(f);

  const Point two[2] = {{1, 1}, {6, 1}};
  f = Polyline(two, 2);
  ASSERT_NE(f, nullptr);
  Paint(f);
  EXPECT_EQ(canvas_.Picture()[4].substr(0, 10), "...222222.");
  EXPECT_EQ(canvas_.Inked(), 6);
  Discard(f);

  // The third point adds column 8 on rows 5..7, nine pixels in all. The last point does not join
  // back to the first.
  const Point three[3] = {{1, 1}, {6, 1}, {6, 4}};
  f = Polyline(three, 3);
  ASSERT_NE(f, nullptr);
  Paint(f);
  const Rows p = canvas_.Picture();
  EXPECT_EQ(p[4].substr(0, 10), "...222222.");
  EXPECT_EQ(p[5].substr(0, 10), "........2.");
  EXPECT_EQ(p[6].substr(0, 10), "........2.");
  EXPECT_EQ(p[7].substr(0, 10), "........2.");
  EXPECT_EQ(canvas_.Inked(), 9) << "no closing segment";
  Discard(f);
}

TEST_F(ListFigureTest, APolygonWhoseLastPointRepeatsTheFirstDrawsTheSame) {
  // Run once unfilled and once with a solid fill, so that outline and fill are both compared
  // between the 4-point and 3-point lists.
  for (const int16_t pattern : {FILL_NONE, FILL_SOLID_FOREGROUND}) {
    PolygonFigure* repeated = Polygon(kTriangle, 4, pattern);
    ASSERT_NE(repeated, nullptr);
    Paint(repeated);
    const Rows withRepeat = canvas_.Picture();
    const int inked = canvas_.Inked();
    Discard(repeated);

    PolygonFigure* plain = Polygon(kTriangle, 3, pattern);
    ASSERT_NE(plain, nullptr);
    Paint(plain);
    EXPECT_EQ(canvas_.Picture(), withRepeat) << "pattern " << pattern;
    Discard(plain);

    // The outline closes back to the first point: the apex and both ends of the base.
    EXPECT_EQ(canvas_.At(2 + 9, 3 + 0), 2);
    EXPECT_EQ(canvas_.At(2 + 0, 3 + 16), 2);
    EXPECT_EQ(canvas_.At(2 + 17, 3 + 16), 2);
    // Row 10 at x 9 lies inside the triangle: fill colour 3 with the solid pattern, untouched with
    // none.
    EXPECT_EQ(canvas_.At(2 + 9, 3 + 10), pattern == FILL_NONE ? 0 : 3) << "inside";
    EXPECT_GT(inked, 40);
  }
}

// Building copies the points into pool 5, away from the project's array. GetAttributes then hands
// out the figure's own buffer, and GetPointList returns the figure's own list. Freeing both
// figures must restore every pool's free sizes.
TEST_F(ListFigureTest, TheRecordsArrayStaysTheProjectsAndGetAttributesWritesTheOwnBuffer) {
  const PoolSizes before = FreeSizes();
  PolygonFigure* f = Polygon(kTriangle, 4, FILL_SOLID_FOREGROUND);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->points.points, nullptr);
  EXPECT_NE(f->points.points, kTriangle);
  EXPECT_TRUE(InPool(f->points.points, 5));
  EXPECT_EQ(f->points.count, 4);
  EXPECT_EQ(DescribeRect(f->points.rect), "2,3,18,17");
  PolygonFigureRecord back{};
  f->GetAttributes(&back);
  EXPECT_EQ(back.points.points, f->points.points);
  EXPECT_EQ(back.points.count, 4);
  EXPECT_EQ(back.fill.pattern, FILL_SOLID_FOREGROUND);
  EXPECT_EQ(f->GetPointList(), &f->points);
  Discard(f);

  PolylineFigure* g = Polyline(kTriangle, 4);
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->points.points, kTriangle);
  PolylineFigureRecord lineBack{};
  g->GetAttributes(&lineBack);
  EXPECT_EQ(lineBack.points.points, g->points.points);
  EXPECT_EQ(lineBack.penColor, 2u);
  Discard(g);
  ExpectFreeSizes(before, "after both figures are freed");
  EXPECT_EQ(log_.Count(), 0u);
}

// The list starts empty with no buffer. Each accepted SetPointList returns 1, invalidates once and
// holds exactly one block of pool 5, whatever was held before.
TEST_F(ListFigureTest, SetPointListReplacesTheBufferAndNeverSharesTheCallersArray) {
  PolylineFigure* f = Polyline(nullptr, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->points.points, nullptr) << "no points, no buffer";
  const uint32_t empty = PoolFree(5);
  const uint32_t blocks = UsedBlocks(5);

  Point mine[2] = {{1, 1}, {6, 1}};
  PointList list{2, mine, Rect{}};
  ASSERT_EQ(f->SetPointList(&list), 1u);
  EXPECT_EQ(Invalidations().size(), 1u);
  EXPECT_LT(PoolFree(5), empty);
  EXPECT_EQ(UsedBlocks(5), blocks + 1);
  ASSERT_NE(f->points.points, mine);

  // The caller's later edits do not reach the figure.
  mine[1] = Point{1, 6};
  Paint(f);
  EXPECT_EQ(canvas_.Picture()[4].substr(0, 10), "...222222.");

  // Again: the first buffer goes back once (the pool check would see a second free).
  Point other[2] = {{0, 0}, {0, 3}};
  list.points = other;
  ASSERT_EQ(f->SetPointList(&list), 1u);
  EXPECT_EQ(UsedBlocks(5), blocks + 1);
  // Its own list handed back is copied before the old buffer goes.
  ASSERT_EQ(f->SetPointList(f->GetPointList()), 1u);
  EXPECT_EQ(UsedBlocks(5), blocks + 1);
  EXPECT_EQ(f->points.points[1].y, 3);

  // 0 points free the buffer and keep an empty list.
  const PointList none{0, nullptr, Rect{1, 2, 3, 4}};
  // An empty list frees the buffer but still takes the list's rect, and pool 5 returns to its free
  // size from before the first list.
  ASSERT_EQ(f->SetPointList(&none), 1u);
  EXPECT_EQ(f->points.points, nullptr);
  EXPECT_EQ(f->points.count, 0);
  EXPECT_EQ(DescribeRect(f->points.rect), "1,2,3,4");
  EXPECT_EQ(PoolFree(5), empty);
  Paint(f);
  EXPECT_EQ(canvas_.Inked(), 0);
  EXPECT_EQ(log_.Count(), 0u);
  Discard(f);
}

TEST_F(ListFigureTest, ABadListChangesNothing) {
  PolygonFigure* f = Polygon(kTriangle, 3);
  ASSERT_NE(f, nullptr);
  const Point* owned = f->points.points;
  const uint32_t free = PoolFree(5);
  Point some[2] = {{1, 1}, {2, 2}};
  // Refused input: a negative count (including the most negative), and points missing for a
  // nonzero count. A null list is refused too. Each refusal returns 0, keeps the old buffer,
  // invalidates nothing and adds one log entry, four in all.
  const PointList bad[] = {
      PointList{-1, some, Rect{}},
      PointList{-32768, some, Rect{}},
      PointList{2, nullptr, Rect{}},
  };
  for (const PointList& l : bad) {
    EXPECT_EQ(f->SetPointList(&l), 0u) << l.count;
  }
  EXPECT_EQ(f->SetPointList(nullptr), 0u);
  EXPECT_EQ(f->points.points, owned);
  EXPECT_EQ(f->points.count, 3);
  EXPECT_EQ(PoolFree(5), free);
  EXPECT_TRUE(Invalidations().empty());
  EXPECT_EQ(log_.Count(), 4u) << "each refusal is logged";
  Discard(f);

  // Records from the network: a negative count builds a figure without points.
  const PoolSizes before = FreeSizes();
  // Points given with a negative count are dropped, and so is a count given without points. The
  // figure is still built with a count of 0 and draws nothing.
  PolylineFigure* g = Polyline(some, -5);
  ASSERT_NE(g, nullptr) << "the header and pen were taken";
  EXPECT_EQ(g->points.count, 0);
  EXPECT_EQ(g->points.points, nullptr);
  Paint(g);
  EXPECT_EQ(canvas_.Inked(), 0);
  Discard(g);
  PolylineFigure* h = Polyline(nullptr, 7);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->points.count, 0);
  Discard(h);
  ExpectFreeSizes(before, "after the bad records");
}

// With pool 5 exhausted, a new list cannot be copied, so SetPointList returns 0 and the triangle
// stays as it was.
TEST_F(ListFigureTest, AnExhaustedPoolKeepsTheOldPointsAndACopyGetsNone) {
  PolygonFigure* f = Polygon(kTriangle, 3);
  PolygonFigure* copy = Make<PolygonFigure>();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(copy, nullptr);
  const Point* owned = f->points.points;
  Exhaust(5);
  const PointList two{2, const_cast<Point*>(kTriangle), Rect{}};
  EXPECT_EQ(f->SetPointList(&two), 0u);
  EXPECT_EQ(f->points.points, owned);
  EXPECT_EQ(f->points.count, 3);

  // The copy is taken without its points: whoever reads count points finds them.
  ASSERT_EQ(f->CopyTo(*copy), 1u);
  EXPECT_EQ(copy->points.count, 0);
  EXPECT_EQ(copy->points.points, nullptr);
  ASSERT_EQ(copy->Assign(*f), 1u);
  EXPECT_EQ(copy->points.count, 0);
  EXPECT_EQ(copy->points.points, nullptr);
  Release(5);
  Paint(copy);
  EXPECT_EQ(canvas_.Inked(), 0);

  ASSERT_EQ(copy->Assign(*f), 1u);
  EXPECT_EQ(copy->points.count, 3);
  ASSERT_NE(copy->points.points, nullptr);
  Discard(copy);
  Discard(f);
}

TEST_F(ListFigureTest, EitherSideOfACopyOutlivesTheOther) {
  const PoolSizes before = FreeSizes();
  // Run both orders of freeing. ScribbleFreeSpace fills freed memory with a marker byte, so a kept
  // side whose buffer had been freed would read wrong points.
  for (const bool sourceFirst : {true, false}) {
    PolylineFigure* source = Polyline(kTriangle, 3);
    PolylineFigure* copy = Make<PolylineFigure>();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(source->CopyTo(*copy), 1u);
    ASSERT_NE(copy->points.points, source->points.points);
    PolylineFigure* gone = sourceFirst ? source : copy;
    PolylineFigure* kept = sourceFirst ? copy : source;
    Discard(gone);
    ScribbleFreeSpace(0xEE);
    ASSERT_EQ(kept->points.count, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(kept->points.points[i].x, kTriangle[i].x);
      EXPECT_EQ(kept->points.points[i].y, kTriangle[i].y);
    }
    Discard(kept);
  }
  ExpectFreeSizes(before, "after both sides are gone");
}

TEST_F(ListFigureTest, AFigureAssignedFromItselfKeepsItsPoints) {
  PolygonFigure* f = Polygon(kTriangle, 3);
  ASSERT_NE(f, nullptr);
  const uint32_t blocks = UsedBlocks(5);
  // Assigning a figure to itself returns 1 and keeps the same points, using no extra block.
  ASSERT_EQ(f->Assign(*f), 1u);
  ASSERT_EQ(f->points.count, 3);
  EXPECT_EQ(f->points.points[2].x, 17);
  EXPECT_EQ(UsedBlocks(5), blocks);
  Discard(f);
}

}  // namespace
