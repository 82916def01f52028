/*
 * Tests the line code: outcodes and clipping, thin lines in software and through the surface's
 * Line slot, and dashed lines that step a phase through a 64-bit dash table. It also covers raster
 * ops, thick lines drawn as pen rectangles or as a four-corner polygon, and the integer square
 * root. RecordLine and RecordFillPolygon replace surface slots and append to the shared g_calls
 * log; RecordFillPolygon also copies its points into g_polygon. Each Canvas constructor resets
 * g_polygon and g_lineAnswer, so a test that wants a forced slot answer must set it after building
 * the canvas. Pictures are compared as rows of characters, and marks as the same rows turned to
 * 'm' by AsMarks.
 */
#include "engine/graphics/gfx_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"
#include "tests/support/slot_canvas.h"

namespace {

using testsupport::H;
using testsupport::P;
using Call = testsupport::SlotCall;

// Expected record of a Line slot call, in the same shape RecordLine logs, with raster op 0; the
// colour defaults to 1, the pen colour every Canvas starts with.
Call L(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour = 1) {
  return Call{'L', x1, y1, x2, y2, colour, 0};
}

// A reference to the support library's call log, so entries from RecordLine and RecordFillPolygon
// land in the same vector the canvas's own recording slots fill, in call order.
std::vector<Call>& g_calls = testsupport::g_slotCalls;
int32_t g_lineAnswer = -1;  // -1: the port's Line draws and answers; else answered untouched
// Points of the most recent FillPolygon call, kept so a test can check the corners after
// RasterLine has returned.
std::vector<Point> g_polygon;

// Logs every call with its raster op. While g_lineAnswer is negative it forwards to Surface_Line,
// so the port draws and its answer is returned. Otherwise it returns g_lineAnswer and leaves the
// pixels alone, which lets LineSlotAnswers see how the caller reacts to each answer.
int32_t RecordLine(DrawTarget* dc, Surface* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   uint32_t colour, uint16_t rop) {
  g_calls.push_back(Call{'L', x1, y1, x2, y2, colour, rop});
  return g_lineAnswer < 0 ? Surface_Line(dc, s, x1, y1, x2, y2, colour, rop) : g_lineAnswer;
}
// Logs the point count in the record's x field with the colour and raster op, copies the points
// for later checks and returns 0.
int32_t RecordFillPolygon(DrawTarget* /*dc*/, Surface* /*s*/, const PointList* points,
                          uint32_t colour, uint16_t rop, Rect /*clip*/) {
  g_calls.push_back(Call{'G', points->count, 0, 0, 0, colour, rop});
  g_polygon.assign(points->points, points->points + points->count);
  return 0;
}

constexpr uint16_t kLayer = 0;
// Canvases on this work id get marks for what is drawn; in "slot draws on a layer" the layer's
// marks stay blank after the slot draws.
constexpr uint16_t kWork = SURFACE_OFFSCREEN_ID;

// An 8-bit surface with its own pixels and mark map, recording slots (PutPixel and
// HLine on; Line, FillRect and FillPolygon off) and a context drawing on it in colour 1.
class Canvas : public testsupport::SlotCanvas {
 public:
  // Resetting the globals here keeps a polygon or forced slot answer from an earlier case from
  // leaking into the next one.
  Canvas(int w, int h, uint16_t id = kLayer, uint8_t fill = 0) : SlotCanvas(w, h, id, fill) {
    dc.penColor = 1;
    g_polygon.clear();
    g_lineAnswer = -1;
  }

  // Style 1 reads dash table row 0; the mask must hold at least 8 bytes. Bit n of the pattern is
  // bit n & 7 of byte n >> 3, as the tests' numbers show: 0x56 in byte 0 sets bits 1, 2, 4 and 6.
  void Dashes(const std::vector<uint8_t>& mask) {
    dc.lineStyle = 1;
    std::memcpy(dc.dashTable[0], mask.data(), 8);
  }
};

using Rows = std::vector<std::string>;

// The same picture with every drawn pixel as a mark.
Rows AsMarks(Rows rows) {
  // Takes the rows by value, so the expected picture passed in stays usable for the pixel
  // comparison.
  for (std::string& row : rows) {
    for (char& c : row) {
      c = c == '.' ? '.' : 'm';
    }
  }
  return rows;
}

// ---- outcodes and clipping ----------------------------------------------------------

TEST(LineOutcodeTest, FourBits) {
  // Bits 1, 2, 4 and 8 stand for left of, above, right of and below the box; a corner outside
  // combines two, e.g. (-1, 10) is left and below, 1 + 8 = 9. Points on the border, such as (9,
  // 9), are inside and give 0.
  const Rect r{0, 0, 9, 9};
  struct Case {
    int16_t x;
    int16_t y;
    uint16_t code;
  };
  const Case cases[] = {
      {0, 0, 0},  {9, 9, 0},   {-1, 5, 1}, {5, -1, 2}, {10, 5, 4},
      {5, 10, 8}, {-1, -1, 3}, {10, 10, 12}, {-1, 10, 9}, {10, -1, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineOutcode(&r, c.x, c.y), c.code) << c.x << "," << c.y;
  }
}

// LineClip answers 1 with the segment cut to the box in its original direction, or 0 when the
// segment is rejected.
TEST(LineClipTest, Table) {
  struct Case {
    const char* name;
    Rect r;
    LineSegment in;
    uint16_t result;
    LineSegment out;
  };
  const Rect box{0, 0, 9, 9};
  const Case cases[] = {
      {"through, left to right", box, {-10, 5, 20, 5}, 1, {0, 5, 9, 5}},
      {"through, right to left", box, {20, 5, -10, 5}, 1, {9, 5, 0, 5}},
      {"inside", box, {1, 2, 8, 7}, 1, {1, 2, 8, 7}},
      {"both above: rejected untouched", box, {-5, -3, 20, -1}, 0, {-5, -3, 20, -1}},
      {"diagonal through two corners", box, {-5, -5, 14, 14}, 1, {0, 0, 9, 9}},
      {"reversed diagonal", box, {14, 14, -5, -5}, 1, {9, 9, 0, 0}},
      // y1 += 4 * 3 / 10 = 1.
      {"left edge, rounding down", box, {-3, 0, 7, 4}, 1, {0, 1, 7, 4}},
      // y1 += -4 * 3 / 10 = -1: the quotient is truncated toward zero.
      {"left edge, truncated toward zero", box, {-3, 4, 7, 0}, 1, {0, 3, 7, 0}},
      // Passes the corner outside: the first move lands above the box.
      {"misses the corner", box, {-5, 3, 3, -5}, 0, {0, -2, 3, -5}},
      // 65535 * 65000 does not fit 32 bits.
      {"far apart", Rect{32232, -32768, 32767, 32767}, {-32768, -32768, 32767, 32767}, 1,
       {32232, 32232, 32767, 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineSegment s = c.in;
    EXPECT_EQ(LineClip(&s, &c.r), c.result);
    // Positions are compared for accepted segments and for rejected cases named "untouched". A
    // segment rejected partway, as in "misses the corner", may already have moved an end, so its
    // expected output is not compared.
    if (c.result == 1 || std::string(c.name).find("untouched") != std::string::npos) {
      EXPECT_EQ(s.x1, c.out.x1);
      EXPECT_EQ(s.y1, c.out.y1);
      EXPECT_EQ(s.x2, c.out.x2);
      EXPECT_EQ(s.y2, c.out.y2);
    }
  }
}

// ---- thin line ----------------------------------------------------------------------

TEST(RasterLineThinTest, SoftwarePixelsAndRuns) {
  struct Case {
    LineSegment line;
    std::vector<Call> calls;  // empty: not checked
    Rows pixels;
  };
  // Each picture is shared by both directions of its line, so the pixels chosen do not depend on
  // which end comes first.
  const Rows steep = {"1....", "1....", ".1...", ".1...", "....."};
  const Rows shallow = {"1....", ".11..", "...11", ".....", "....."};
  // For the steep line the recorded calls are the same in both directions, running from y = 0
  // down. Both directions of the horizontal line also give the same single recorded call.
  const Case cases[] = {
      {{0, 0, 1, 3}, {P(0, 0), P(0, 1), P(1, 2), P(1, 3)}, steep},
      {{1, 3, 0, 0}, {P(0, 0), P(0, 1), P(1, 2), P(1, 3)}, steep},
      {{0, 0, 4, 2}, {}, shallow},
      {{4, 2, 0, 0}, {}, shallow},
      {{0, 0, 3, 3}, {}, {"1....", ".1...", "..1..", "...1.", "....."}},
      {{4, 1, 1, 1}, {H(1, 1, 4)}, {".....", ".1111", ".....", ".....", "....."}},
      {{1, 1, 4, 1}, {H(1, 1, 4)}, {".....", ".1111", ".....", ".....", "....."}},
      {{3, 3, 3, 0}, {P(3, 0), P(3, 1), P(3, 2), P(3, 3)},
       {"...1.", "...1.", "...1.", "...1.", "....."}},
      {{2, 2, 2, 2}, {H(2, 2, 1)}, {".....", ".....", "..1..", ".....", "....."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.line.x1 << "," << c.line.y1 << " - " << c.line.x2
                                      << "," << c.line.y2);
    // A work surface, so the marks must follow every pixel drawn.
    Canvas k(5, 5, kWork);
    RasterLineThin(&k.dc, c.line.x1, c.line.y1, c.line.x2, c.line.y2);
    if (!c.calls.empty()) {
      EXPECT_EQ(g_calls, c.calls);
    }
    EXPECT_EQ(k.Pixels(), c.pixels);
    EXPECT_EQ(k.Marks(), AsMarks(c.pixels));
  }
}

// The table pins how RasterLineThin reads the Line slot's answer. Answer 0 means drawn: no pixels
// change, but the caller still marks the line. Answer 2 makes the caller draw it again pixel by
// pixel. Answer 1 ends with neither pixels nor marks.
TEST(RasterLineThinTest, LineSlotAnswers) {
  const Rows line = {"1....", ".11..", "...11", "....."};
  const Rows blank = {".....", ".....", ".....", "....."};
  struct Case {
    const char* name;
    uint16_t id;
    int32_t answer;
    LineSegment seg;
    std::vector<Call> calls;
    Rows pixels;
    Rows marks;
  };
  const std::vector<Case> cases = {
      {"slot draws", kWork, -1, {0, 0, 4, 2}, {L(0, 0, 4, 2)}, line, AsMarks(line)},
      {"slot draws on a layer", kLayer, -1, {0, 0, 4, 2}, {L(0, 0, 4, 2)}, line, blank},
      // Answer 0 without drawing: the marks still follow the line's pixels.
      {"slot answers 0", kWork, 0, {4, 2, 0, 0}, {L(4, 2, 0, 0)}, blank, AsMarks(line)},
      {"slot answers 2", kWork, 2, {0, 0, 4, 2},
       {L(0, 0, 4, 2), P(0, 0), P(1, 1), P(2, 1), P(3, 2), P(4, 2)}, line, AsMarks(line)},
      {"slot answers 1", kWork, 1, {0, 0, 4, 2}, {L(0, 0, 4, 2)}, blank, blank},
      // The port's Line leaves a single point to the caller.
      {"single point", kWork, -1, {3, 1, 3, 1}, {L(3, 1, 3, 1), H(3, 1, 1)},
       {".....", "...1.", ".....", "....."}, {".....", "...m.", ".....", "....."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas k(5, 4, c.id);
    k.surface.ops.Line = &RecordLine;
    // Set after the Canvas constructor, which resets the answer to -1.
    g_lineAnswer = c.answer;
    RasterLineThin(&k.dc, c.seg.x1, c.seg.y1, c.seg.x2, c.seg.y2);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(k.Pixels(), c.pixels);
    EXPECT_EQ(k.Marks(), c.marks);
  }
}

// ---- dashed line --------------------------------------------------------------------

const std::vector<uint8_t> kHalves = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
// Every bit is set, so these cases isolate pen size and clipping from the dash pattern.
const std::vector<uint8_t> kSolid = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(RasterLineDashedTest, Table) {
  struct Case {
    const char* name;
    std::vector<uint8_t> mask;
    uint16_t phase;
    int16_t penWidth;
    int16_t penHeight;
    LineSegment seg;
    uint16_t phaseAfter;
    Rows pixels;
  };
  const std::vector<Case> cases = {
      // The phase moves before the first pixel: bits 1 to 7 paint x = 0 to 6, bits 8
      // to 15 leave x = 7 to 14 out, bit 16 paints x = 15.
      {"16 pixels", kHalves, 0, 1, 1, {0, 1, 15, 1}, 16,
       {"................", "1111111........1", "................"}},
      // The direction is kept: the dashes start at the first point.
      {"16 pixels backwards", kHalves, 0, 1, 1, {15, 1, 0, 1}, 16,
       {"................", "1........1111111", "................"}},
      // From phase 5: bits 6, 7 paint, 8 and 9 not.
      {"continues the phase", kHalves, 5, 1, 1, {0, 1, 3, 1}, 9,
       {"................", "11..............", "................"}},
      {"pen height 3 spreads over three rows", kSolid, 0, 1, 3, {1, 1, 4, 1}, 4,
       {".1111...........", ".1111...........", ".1111..........."}},
      {"pen height 2: the row above and the line's own", kSolid, 0, 1, 2, {1, 1, 4, 1}, 4,
       {".1111...........", ".1111...........", "................"}},
      {"shallow lines ignore the pen width", kSolid, 0, 5, 1, {1, 1, 4, 1}, 4,
       {"................", ".1111...........", "................"}},
      {"pen width 2 on a steep line: the column and the one right", kSolid, 0, 2, 1,
       {3, 0, 3, 2}, 3, {"...11...........", "...11...........", "...11..........."}},
      {"pen width 3 on a steep line", kSolid, 0, 3, 1, {3, 0, 3, 2}, 3,
       {"..111...........", "..111...........", "..111..........."}},
      // Clipped pixel by pixel: the row above the top is left out.
      {"clipped across", kSolid, 0, 1, 3, {0, 0, 2, 0}, 3,
       {"111.............", "111.............", "................"}},
      {"zero length", kSolid, 7, 1, 1, {3, 1, 3, 1}, 7,
       {"................", "................", "................"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas k(16, 3, kWork);
    k.Dashes(c.mask);
    k.dc.dashPhase = c.phase;
    k.dc.penWidth = c.penWidth;
    k.dc.penHeight = c.penHeight;
    RasterLineDashed(&k.dc, &c.seg);
    // For an axis-parallel line the phase ends at the start phase plus the pixel count, e.g. 5 + 4
    // = 9 for four pixels. A zero-length line leaves it unchanged.
    EXPECT_EQ(k.dc.dashPhase, c.phaseAfter);
    EXPECT_EQ(k.Pixels(), c.pixels);
    EXPECT_EQ(k.Marks(), AsMarks(c.pixels));
    // Every recorded slot call lies inside the 16 by 3 surface, so pen rows spread above the top
    // in "clipped across" are dropped before any slot is called.
    for (const Call& call : g_calls) {
      EXPECT_TRUE(call.x >= 0 && call.x < 16 && call.y >= 0 && call.y < 3);
    }
  }
}

TEST(RasterLineDashedTest, DiagonalStepsByEuclideanLength) {
  // L = IntSqrt(50) = 7, step = 7 * 65536 / 5: bits 1, 2, 4, 5, 6 and 8 are tested.
  // Mask 0x56 sets 1, 2, 4 and 6.
  Canvas k(6, 6, kLayer);
  k.Dashes({0x56, 0, 0, 0, 0, 0, 0, 0});
  LineSegment seg{0, 0, 5, 5};
  RasterLineDashed(&k.dc, &seg);
  // Pixel (3, 3) tests bit 5 and (5, 5) tests bit 8; both are clear in 0x56, so those rows stay
  // blank while (4, 4), bit 6, is drawn.
  EXPECT_EQ(k.Pixels(), (Rows{"1.....", ".1....", "..1...", "......", "....1.", "......"}));
  EXPECT_EQ(k.dc.dashPhase, 8);
}

TEST(RasterLineDashedTest, LongLineStepInSixtyFourBits) {
  // 60000 << 16 does not fit 32 bits; the step is exactly one bit per pixel. x = 0 is
  // pixel 30000, which tests bit 30001 & 63 = 49; mask byte 6 = 0x0A sets 49 and 51.
  Canvas k(10, 1, kLayer);
  k.Dashes({0, 0, 0, 0, 0, 0, 0x0A, 0});
  LineSegment seg{-30000, 0, 30000, 0};
  RasterLineDashed(&k.dc, &seg);
  // x = 1 tests bit 50, which is clear; x = 2 is pixel 30002 and tests bit 30003 & 63 = 51, which
  // is set.
  EXPECT_EQ(k.Pixels(), Rows{"1.1......."});
  // The line has 60001 pixels, and the phase wraps within the 64-bit pattern.
  EXPECT_EQ(k.dc.dashPhase, 60001 & 63);
}

// ---- raster op ----------------------------------------------------------------------

TEST(RasterLineTest, XorTwiceRestores) {
  Canvas k(6, 3, kLayer, 0x0C);
  k.surface.ops.Line = &RecordLine;
  k.dc.rasterOp = ROP_XOR;
  k.dc.penColor = 0x0A;
  // Each call ends by restoring the Line slot and solid style, so the second call repeats the same
  // three lines with the same paths.
  auto draw = [&k] {
    RasterLine(&k.dc, 0, 0, 5, 2, 0, 0);  // the Line slot
    // Without the slot, RasterLine falls back to the software walk.
    k.surface.ops.Line = nullptr;
    RasterLine(&k.dc, 0, 2, 3, 0, 0, 0);  // software, crossing the first at (2, 1)
    k.Dashes(kHalves);
    RasterLine(&k.dc, 3, 0, 5, 0, 0, 0);  // dashed
    k.dc.lineStyle = 0;
    k.surface.ops.Line = &RecordLine;
  };
  draw();
  // 0x0C ^ 0x0A = 6. The slot's line is (0,0) (1,0) (2,1) (3,1) (4,2) (5,2), the
  // software one (0,2) (1,1) (2,1) (3,0), the dashes (3,0) to (5,0): (2,1) and (3,0)
  // are xored twice.
  EXPECT_EQ(k.Pixels(), (Rows{"66cc66", "c6c6cc", "6ccc66"}));
  draw();
  // Every pixel has now been xored an even number of times, so all of them are back to the fill
  // 0x0C.
  EXPECT_EQ(k.Pixels(), (Rows{"cccccc", "cccccc", "cccccc"}));
}

// ---- thick line ---------------------------------------------------------------------

TEST(RasterLineThickTest, RectanglesOfThePen) {
  struct Case {
    const char* name;
    int16_t penWidth;
    int16_t penHeight;
    LineSegment seg;
    Rows pixels;
  };
  // For the vertical and horizontal cases the pen spreads across the line only. A width w at x
  // covers x - w / 2 to x - w / 2 + w - 1, so width 4 at x = 10 covers 8 to 11 and width 3 covers
  // 9 to 11; heights spread rows the same way. Along the line the rectangle covers exactly the two
  // endpoints.
  const std::vector<Case> cases = {
      {"vertical, width 4", 4, 4, {10, 0, 10, 5},
       {"........1111..", "........1111..", "........1111..", "........1111..",
        "........1111..", "........1111..", ".............."}},
      {"vertical, width 3, upwards", 3, 1, {10, 5, 10, 0},
       {".........111..", ".........111..", ".........111..", ".........111..",
        ".........111..", ".........111..", ".............."}},
      {"single point", 4, 2, {5, 3, 5, 3},
       {"..............", "..............", "..............", "...1111.......",
        "..............", "..............", ".............."}},
      {"horizontal, height 3", 1, 3, {6, 2, 2, 2},
       {"..............", "..11111.......", "..11111.......", "..11111.......",
        "..............", "..............", ".............."}},
      {"horizontal, height 4", 9, 4, {2, 2, 6, 2},
       {"..11111.......", "..11111.......", "..11111.......", "..11111.......",
        "..............", "..............", ".............."}},
      {"cut by the clip", 4, 4, {13, 4, 13, 9},
       {"..............", "..............", "..............", "..............",
        "...........111", "...........111", "...........111"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The canvas is 14 by 7, so "cut by the clip" keeps columns 11 to 13 of the 11 to 14 span and
    // rows 4 to 6 of 4 to 9.
    Canvas k(14, 7, kWork);
    k.dc.penWidth = c.penWidth;
    k.dc.penHeight = c.penHeight;
    RasterLineThick(&k.dc, &c.seg, 1, ROP_COPY);
    EXPECT_EQ(k.Pixels(), c.pixels);
    EXPECT_EQ(k.Marks(), AsMarks(c.pixels));
  }
}

TEST(RasterLineThickTest, RectanglesUseTheContextRasterOp) {
  Canvas k(4, 2, kLayer, 0x0C);
  k.dc.penWidth = 2;
  k.dc.penHeight = 2;
  k.dc.rasterOp = ROP_XOR;
  LineSegment seg{0, 1, 3, 1};
  // The colour argument is used, but the raster op comes from the context rather than the ROP_COPY
  // argument: 0x0C ^ 0x0A = 6 on both pen rows, 0 and 1.
  RasterLineThick(&k.dc, &seg, 0x0A, ROP_COPY);
  EXPECT_EQ(k.Pixels(), (Rows{"6666", "6666"}));
}

TEST(LineThickQuadTest, Corners) {
  struct Case {
    const char* name;
    LineSegment seg;
    Point corners[4];
  };
  // A 4 by 4 pen. (10,10)-(20,14): L = 10, ox = 1, oy = 4: ay = 2, by = 1, ax = bx = 0.
  const Case cases[] = {
      {"shallow", {10, 10, 20, 14}, {{10, 11}, {10, 8}, {20, 12}, {20, 15}}},
      // dx, dy < 0 negate the halves.
      {"shallow backwards", {20, 14, 10, 10}, {{20, 13}, {20, 16}, {10, 12}, {10, 9}}},
      {"steep", {10, 10, 14, 20}, {{9, 10}, {12, 10}, {16, 20}, {13, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas k(4, 4, kLayer);
    k.dc.penWidth = 4;
    k.dc.penHeight = 4;
    Point out[4];
    // Computing corners alone must not touch the surface, which the empty call log below checks.
    EXPECT_EQ(LineThickQuad(&k.dc, &c.seg, out), 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out[i].x, c.corners[i].x) << i;
      EXPECT_EQ(out[i].y, c.corners[i].y) << i;
    }
    EXPECT_TRUE(g_calls.empty());
  }
  Canvas k(4, 4, kLayer);
  LineSegment point{2, 2, 2, 2};
  Point out[4];
  // A zero-length segment has no direction to offset across, so no corners are produced and the
  // answer is 0.
  EXPECT_EQ(LineThickQuad(&k.dc, &point, out), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST(LineThickQuadTest, TooThinAcrossDrawsAPlainThinLine) {
  // Pen 3 by 1 on (0,0)-(10,2): ox = 3 * 2 / 10 = 0, oy = 1 * 10 / 10 = 1: no halves.
  Canvas k(12, 3, kLayer);
  k.dc.penWidth = 3;
  k.dc.penHeight = 1;
  k.dc.penColor = 3;
  k.dc.origin = Point{5, 5};
  k.dc.flags = DC_FLAG_SCALED;
  k.dc.dashPhase = 7;
  LineSegment seg{0, 0, 10, 2};
  Point out[4];
  // With both half-offsets 0 the function draws the thin line itself and answers 0. Afterwards the
  // pen size, origin and flags are as before, the dash phase is reset to 0 and the current point
  // is at the segment's end.
  EXPECT_EQ(LineThickQuad(&k.dc, &seg, out), 0);
  // Drawn in device coordinates and the pen colour.
  EXPECT_EQ(k.Pixels(), (Rows{"333.........", "...33333....", "........333."}));
  EXPECT_EQ(k.dc.penWidth, 3);
  EXPECT_EQ(k.dc.penHeight, 1);
  EXPECT_EQ(k.dc.origin.x, 5);
  EXPECT_EQ(k.dc.origin.y, 5);
  EXPECT_EQ(k.dc.flags, DC_FLAG_SCALED);
  EXPECT_EQ(k.dc.dashPhase, 0);
  EXPECT_EQ(k.dc.current.x, 10);
  EXPECT_EQ(k.dc.current.y, 2);

  // Without a pen nothing is drawn, and the current point stays at the start.
  Canvas none(12, 3, kLayer);
  none.dc.penWidth = 3;
  none.dc.penColor = COLOR_NONE;
  none.dc.dashPhase = 7;
  none.dc.current = Point{7, 7};
  // With COLOR_NONE the answer is still 0, but nothing is drawn and the dash phase is left alone.
  EXPECT_EQ(LineThickQuad(&none.dc, &seg, out), 0);
  EXPECT_EQ(none.Pixels(), (Rows{"............", "............", "............"}));
  EXPECT_EQ(none.dc.dashPhase, 7);
  EXPECT_EQ(none.dc.current.x, 0);
  EXPECT_EQ(none.dc.current.y, 0);
}

TEST(RasterLineThickTest, SlantedLineIsAPolygon) {
  // The surface's polygon slot gets the quadrilateral, the colour and the raster op
  // argument.
  Canvas k(20, 22, kLayer);
  k.surface.ops.FillPolygon = &RecordFillPolygon;
  k.dc.penWidth = 4;
  k.dc.penHeight = 4;
  EXPECT_EQ(RasterLine(&k.dc, 10, 10, 14, 20, 6, ROP_XOR), 1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], (Call{'G', 4, 0, 0, 0, 6, ROP_XOR}));
  const Point want[4] = {{9, 10}, {12, 10}, {16, 20}, {13, 20}};
  ASSERT_EQ(g_polygon.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g_polygon[static_cast<size_t>(i)].x, want[i].x) << i;
    EXPECT_EQ(g_polygon[static_cast<size_t>(i)].y, want[i].y) << i;
    // The same corners also stay in the context's thickLineWork after the call.
    EXPECT_EQ(k.dc.thickLineWork.corners[i].x, want[i].x) << i;
    EXPECT_EQ(k.dc.thickLineWork.corners[i].y, want[i].y) << i;
  }

  // Without the slot the filler scan-converts it (its edges come from pool 1): both
  // long sides step by 0.4 pixel a row, the bottom row is left out.
  static PoolBuffer<4096> pool;
  PortPoolResetForTesting();
  PoolConfig config;
  config.poolId = 1;
  config.buffer = pool.data;
  config.size = sizeof(pool.data);
  ASSERT_EQ(PortPoolConfigure(1, &config), 1);
  Canvas s(20, 22, kWork);
  s.dc.penWidth = 4;
  s.dc.penHeight = 4;
  EXPECT_EQ(RasterLine(&s.dc, 10, 10, 14, 20, 6, ROP_COPY), 1);
  Rows want_pixels(22, "....................");
  // first[j] is the leftmost column of row 10 + j; each row is four pixels wide, and rows 10 to 19
  // are filled while row 20 is left out.
  const int first[10] = {9, 9, 10, 10, 11, 11, 11, 12, 12, 13};
  for (int j = 0; j < 10; ++j) {
    want_pixels[static_cast<size_t>(10 + j)].replace(static_cast<size_t>(first[j]), 4, "6666");
  }
  EXPECT_EQ(s.Pixels(), want_pixels);
  EXPECT_EQ(s.Marks(), AsMarks(want_pixels));
  PortPoolResetForTesting();
}

// ---- integer square root ------------------------------------------------------------

TEST(IntSqrtTest, Values) {
  // A negative input gives 0. The last value is twice 65535 squared, whose root 92680 needs 64-bit
  // arithmetic.
  const int64_t n[] = {0, 1, 3, 4, 15, 32767, -5, 2LL * 65535 * 65535};
  const int64_t r[] = {0, 1, 1, 2, 3, 181, 0, 92680};
  for (size_t i = 0; i < std::size(n); ++i) {
    EXPECT_EQ(IntSqrt(n[i]), r[i]) << n[i];
  }
  // Always the floor of the root.
  for (int64_t v = 1; v < 70000; ++v) {
    int64_t root = IntSqrt(v);
    ASSERT_TRUE(root * root <= v && (root + 1) * (root + 1) > v) << v;
  }
}

}  // namespace
