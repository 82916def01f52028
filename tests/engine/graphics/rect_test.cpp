/*
 * Tests the rectangle and point helpers: intersection, subtraction, inflation, containment,
 * construction, union, validity and mapping coordinates from one rectangle onto another. Most
 * tests run a table of cases and compare edges through Edges, so a mismatch prints all four
 * values. Edges are inclusive, so {0, 0, 9, 9} spans ten pixels a side. Rectangles that merely
 * touch therefore do not overlap, while a shared corner is a one-pixel intersection.
 */
#include "engine/graphics/gfx_rect.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/graphics/gfx_resources.h"

namespace {

// Left, top, right, bottom in that order, so EXPECT_EQ compares and prints the four edges
// together.
std::vector<int> Edges(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

TEST(RectTest, IntersectIsInclusiveAndLeavesOutAloneWithoutOverlap) {
  struct Case {
    Rect a;
    Rect b;
    uint16_t result;
    Rect out;  // as prefilled when result is 0
  };
  // No expected result has these edges. Because out is prefilled with them, a 0 result must leave
  // all four untouched.
  const Rect sentinel{-7, -7, -7, -7};
  const Case cases[] = {
      {{0, 0, 9, 9}, {9, 9, 20, 20}, 1, {9, 9, 9, 9}},  // shared corner pixel
      {{0, 0, 9, 9}, {10, 0, 20, 9}, 0, sentinel},      // touching, not overlapping
      {{0, 0, 9, 9}, {0, 10, 9, 20}, 0, sentinel},
      {{0, 0, 9, 9}, {-5, -5, -1, 20}, 0, sentinel},
      {{0, 0, 9, 9}, {3, -4, 5, 30}, 1, {3, 0, 5, 9}},
      {{2, 2, 4, 4}, {0, 0, 9, 9}, 1, {2, 2, 4, 4}},  // contained
      {{-20, -20, -10, -10}, {-15, -30, 0, -12}, 1, {-15, -20, -10, -12}},
  };
  for (const Case& c : cases) {
    Rect out = sentinel;
    EXPECT_EQ(RectIntersect(&c.a, &c.b, &out), c.result) << Edges(c.a)[0] << "," << Edges(c.b)[0];
    EXPECT_EQ(Edges(out), Edges(c.out));
    // Symmetric.
    Rect swapped = sentinel;
    // Swapping the arguments must give the same result and, on no overlap, the same untouched out.
    EXPECT_EQ(RectIntersect(&c.b, &c.a, &swapped), c.result);
    EXPECT_EQ(Edges(swapped), Edges(c.out));
  }
  // The result may be written over an argument.
  Rect a{0, 0, 9, 9};
  const Rect b{5, 5, 20, 20};
  // Here out is a itself. Getting {5, 5, 9, 9}, the overlap of a's original edges, shows the
  // result is right when it is written over an input.
  EXPECT_EQ(RectIntersect(&a, &b, &a), 1);
  EXPECT_EQ(Edges(a), (std::vector<int>{5, 5, 9, 9}));
}

// Expected order: the full-height strip left of b, the full-height strip right of b, then the
// parts above and below b within b's columns. For example, {0, 0, 9, 9} minus {3, 3, 5, 5} gives
// {0, 0, 2, 9}, {6, 0, 9, 9}, {3, 0, 5, 2} and {3, 6, 5, 9}.
TEST(RectTest, SubtractGivesDisjointPiecesInOrder) {
  struct Case {
    Rect a;
    Rect b;
    std::vector<std::vector<int>> pieces;
  };
  const Case cases[] = {
      {{0, 0, 9, 9},
       {3, 3, 5, 5},
       {{0, 0, 2, 9}, {6, 0, 9, 9}, {3, 0, 5, 2}, {3, 6, 5, 9}}},
      {{0, 0, 9, 9}, {-1, -1, 10, 10}, {}},                  // covered
      {{0, 0, 9, 9}, {0, 0, 9, 9}, {}},                      // equal
      {{0, 0, 9, 9}, {20, 20, 30, 30}, {{0, 0, 9, 9}}},      // misses: a itself
      {{0, 0, 9, 9}, {10, 0, 20, 9}, {{0, 0, 9, 9}}},        // touching only
      {{0, 0, 9, 9}, {5, 0, 20, 9}, {{0, 0, 4, 9}}},         // right part cut off
      {{0, 0, 9, 9}, {0, 0, 9, 3}, {{0, 4, 9, 9}}},          // top band cut off
      {{0, 0, 9, 9}, {-5, 4, 15, 5}, {{0, 0, 9, 3}, {0, 6, 9, 9}}},  // horizontal bar
      {{0, 0, 9, 9}, {9, 9, 12, 12}, {{0, 0, 8, 9}, {9, 0, 9, 8}}},  // corner pixel
  };
  for (const Case& c : cases) {
    Rect out[4];
    const uint16_t n = RectSubtract(&c.a, &c.b, out);
    std::vector<std::vector<int>> got;
    for (uint16_t i = 0; i < n; ++i) {
      got.push_back(Edges(out[i]));
    }
    EXPECT_EQ(got, c.pieces) << "a minus {" << c.b.left << "," << c.b.top << "," << c.b.right
                             << "," << c.b.bottom << "}";
    // The pieces cover exactly a minus b, each pixel once.
    for (int y = c.a.top - 1; y <= c.a.bottom + 1; ++y) {
      // The scan reaches one pixel past a on each side. A pixel of a that is not in b must lie in
      // exactly one piece, and every other pixel in none, which catches both gaps and overlaps.
      for (int x = c.a.left - 1; x <= c.a.right + 1; ++x) {
        const Point p{static_cast<int16_t>(x), static_cast<int16_t>(y)};
        int covered = 0;
        for (uint16_t i = 0; i < n; ++i) {
          covered += RectContainsPoint(&p, &out[i]);
        }
        const int expected = (RectContainsPoint(&p, &c.a) != 0 && RectContainsPoint(&p, &c.b) == 0);
        ASSERT_EQ(covered, expected) << x << "," << y;
      }
    }
  }
}

// Shrinking past the centre swaps the crossed edges: {10, 10, 20, 20} with -8 gives left 18 and
// right 12, which are stored as 12 and 18.
TEST(RectTest, InflateOrdersCrossedEdges) {
  struct Case {
    Rect r;
    int16_t dx;
    int16_t dy;
    std::vector<int> out;
  };
  const Case cases[] = {
      {{10, 10, 20, 20}, 2, 3, {8, 7, 22, 23}},
      {{10, 10, 20, 20}, -2, -1, {12, 11, 18, 19}},
      {{10, 10, 20, 20}, -8, -8, {12, 12, 18, 18}},  // crossed: {18, 18, 12, 12}
      {{10, 10, 20, 20}, -5, 0, {15, 10, 15, 20}},   // meets in the middle
      {{10, 10, 20, 20}, 0, -6, {10, 14, 20, 16}},   // crossed vertically only
  };
  for (const Case& c : cases) {
    Rect r = c.r;
    RectInflate(&r, c.dx, c.dy);
    EXPECT_EQ(Edges(r), c.out) << c.dx << "," << c.dy;
  }
}

TEST(RectTest, ContainsPointOnEveryEdgeAndNotOneOutside) {
  const Rect r{2, 3, 6, 8};
  // The grid reaches one unit beyond each edge of r, so each inclusive edge and its outside
  // neighbour are both tested.
  for (int y = 1; y <= 10; ++y) {
    for (int x = 0; x <= 8; ++x) {
      const Point p{static_cast<int16_t>(x), static_cast<int16_t>(y)};
      const bool inside = x >= 2 && x <= 6 && y >= 3 && y <= 8;
      EXPECT_EQ(RectContainsPoint(&p, &r), inside ? 1 : 0) << x << "," << y;
    }
  }
}

TEST(RectTest, ConstructionAndSmallOperations) {
  Rect r;
  RectFromPoints(&r, 20, 5, 10, 15);
  EXPECT_EQ(Edges(r), (std::vector<int>{10, 5, 20, 15}));
  RectFromPoints(&r, -3, 7, 4, -9);
  EXPECT_EQ(Edges(r), (std::vector<int>{-3, -9, 4, 7}));

  // Stored as given: no ordering, 16-bit values taken as they are.
  RectSet(&r, 9, 8, 1, 0xFFFF);
  // The 0xFFFF bottom reads back as -1 in the 16-bit edge. With right 1 below left 9, the rect is
  // invalid.
  EXPECT_EQ(Edges(r), (std::vector<int>{9, 8, 1, -1}));
  EXPECT_EQ(RectIsValid(&r), 0);

  const Rect a{1, 2, 3, 4};
  Rect copy;
  RectCopy(&a, &copy);
  EXPECT_EQ(RectEqual(&a, &copy), 1);
  for (int edge = 0; edge < 4; ++edge) {
    Rect b = a;
    int16_t* e[] = {&b.left, &b.top, &b.right, &b.bottom};
    ++*e[edge];
    EXPECT_EQ(RectEqual(&a, &b), 0) << edge;
  }

  Rect moved = a;
  RectOffset(&moved, -4, 10);
  EXPECT_EQ(Edges(moved), (std::vector<int>{-3, 12, -1, 14}));

  // The union does not test for empty rectangles.
  const Rect invalid{50, 50, 40, 40};
  Rect u;
  RectUnion(&a, &invalid, &u);
  // The union takes the minimum of lefts and tops and the maximum of rights and bottoms. Left is
  // min(1, 50) = 1 and right is max(3, 40) = 40, although invalid has left past right.
  EXPECT_EQ(Edges(u), (std::vector<int>{1, 2, 40, 40}));

  struct ValidCase {
    Rect r;
    uint16_t valid;
  };
  // A one-pixel rect with equal edges is valid; only right below left or bottom below top is not.
  const ValidCase valid[] = {{{0, 0, 0, 0}, 1}, {{0, 0, -1, 0}, 0}, {{0, 0, 0, -1}, 0},
                             {{-5, -5, -5, -5}, 1}};
  for (const ValidCase& c : valid) {
    EXPECT_EQ(RectIsValid(&c.r), c.valid);
  }

  Point p;
  PointSet(&p, 7, -2);
  PointOffset(&p, -10, 5);
  Point q;
  PointCopy(&p, &q);
  int16_t x = 0;
  int16_t y = 0;
  PointSplit(&q, &x, &y);
  EXPECT_EQ(x, -3);
  EXPECT_EQ(y, 3);
}

TEST(RectTest, PointScaleRoundsAndTruncates) {
  struct Case {
    Point p;
    Rect source;
    Rect target;
    Point out;
  };
  const Case cases[] = {
      {{5, 5}, {0, 0, 10, 10}, {0, 0, 20, 20}, {10, 10}},
      {{1, 1}, {0, 0, 2, 2}, {0, 0, 1, 1}, {1, 1}},  // (1 * 1 + 1) / 2
      {{3, 1}, {0, 0, 4, 4}, {0, 0, 1, 1}, {1, 0}},  // (3 + 2) / 4 = 1, (1 + 2) / 4 = 0
      // Left of the source's left edge the quotient truncates towards zero:
      // (-4 * 1 + 1) / 2 = -1, (-5 * 1 + 1) / 2 = -2.
      {{-4, -5}, {0, 0, 2, 2}, {0, 0, 1, 1}, {-1, -2}},
      // Offsets on both sides.
      {{15, 25}, {10, 20, 20, 30}, {100, 200, 120, 220}, {110, 210}},
      // Spans below 1 count as 1.
      {{7, 7}, {5, 5, 5, 5}, {0, 0, 10, 10}, {20, 20}},
      {{7, 9}, {0, 0, 10, 10}, {3, 4, 3, 4}, {4, 5}},  // (7 + 5) / 10 + 3, (9 + 5) / 10 + 4
  };
  for (const Case& c : cases) {
    Point p = c.p;
    PointScale(&p, &c.source, &c.target);
    EXPECT_EQ(p.x, c.out.x) << c.p.x << "," << c.p.y;
    EXPECT_EQ(p.y, c.out.y) << c.p.x << "," << c.p.y;
  }
}

TEST(RectTest, ScaleOverTheFull16BitRangeDoesNotOverflow) {
  // 65535 * 65535 does not fit in 32 bits; the identity mapping over the whole range
  // must still give every value back.
  const Rect full{-32768, -32768, 32767, 32767};
  // Every edge equals v and source equals target, so the mapping must hand back v unchanged,
  // including at both ends of the range.
  for (int v : {-32768, -32767, -1, 0, 1, 12345, 32766, 32767}) {
    Rect r{static_cast<int16_t>(v), static_cast<int16_t>(v), static_cast<int16_t>(v),
           static_cast<int16_t>(v)};
    RectScale(&r, &full, &full);
    EXPECT_EQ(Edges(r), (std::vector<int>{v, v, v, v}));
  }
  // Halving the full range: (65535 * 32767 + 32767) / 65535 = 32767.
  const Rect half{0, 0, 32767, 32767};
  Point p{32767, -32768};
  // y lies on the full range's top edge, so its offset is 0 and it maps to half.top, which is 0.
  PointScale(&p, &full, &half);
  EXPECT_EQ(p.x, 32767);
  EXPECT_EQ(p.y, 0);
}

TEST(RectTest, RectScaleAndPointListScaleMapEveryCoordinate) {
  Rect r{10, 10, 19, 19};
  const Rect logical{0, 0, 159, 119};
  const Rect device{0, 0, 15, 11};
  RectScale(&r, &logical, &device);
  // x: (10 * 15 + 79) / 159 = 1, (19 * 15 + 79) / 159 = 2; y: (10 * 11 + 59) / 119 = 1,
  // (19 * 11 + 59) / 119 = 2.
  EXPECT_EQ(Edges(r), (std::vector<int>{1, 1, 2, 2}));

  Point points[3] = {{0, 0}, {159, 119}, {80, 60}};
  PointList list;
  list.count = 3;
  list.points = points;
  list.rect = Rect{10, 10, 19, 19};
  // Each of the first count points is scaled, and list.rect is mapped the same way RectScale maps
  // it above.
  PointListScale(&list, &logical, &device);
  EXPECT_EQ(points[0].x, 0);
  EXPECT_EQ(points[0].y, 0);
  EXPECT_EQ(points[1].x, 15);
  EXPECT_EQ(points[1].y, 11);
  EXPECT_EQ(points[2].x, 8);  // (80 * 15 + 79) / 159 = 8
  EXPECT_EQ(points[2].y, 6);  // (60 * 11 + 59) / 119 = 6
  EXPECT_EQ(Edges(list.rect), (std::vector<int>{1, 1, 2, 2}));

  // Only count points are touched.
  Point more[2] = {{40, 40}, {40, 40}};
  PointList one;
  one.count = 1;
  one.points = more;
  // one.count is 1, so more[0] becomes 4 while more[1] keeps its 40.
  PointListScale(&one, &logical, &device);
  EXPECT_EQ(more[0].x, 4);  // (40 * 15 + 79) / 159 = 4
  EXPECT_EQ(more[1].x, 40);
}

}  // namespace
