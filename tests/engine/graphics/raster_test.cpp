#include "engine/graphics/gfx_raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_line.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_surface.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/slot_canvas.h"

namespace {

using testsupport::H;
using testsupport::P;
using Call = testsupport::SlotCall;

Call F(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  return Call{'F', x, y, w, h, colour, 0};
}

std::vector<Call>& g_calls = testsupport::g_slotCalls;
int32_t g_fillAnswer = 0;  // 0: the port's FillRect draws; otherwise answered untouched

int32_t RecordFillRect(DrawTarget* dc, Surface* s, int32_t x, int32_t y, int32_t w, int32_t h,
                       uint32_t colour, uint16_t rop) {
  g_calls.push_back(Call{'F', x, y, w, h, colour, rop});
  return g_fillAnswer == 0 ? Surface_FillRect(dc, s, x, y, w, h, colour, rop) : g_fillAnswer;
}

constexpr uint16_t kLayer = 0;
constexpr uint16_t kWork = SURFACE_OFFSCREEN_ID;

// An 8-bit surface with its own pixels and mark map (also on a layer id, to show that
// nothing is marked there), recording slots and a context drawing on it.
class Canvas : public testsupport::SlotCanvas {
 public:
  Canvas(int w, int h, uint16_t id, uint8_t fill = 0) : SlotCanvas(w, h, id, fill) {
    Slots(true, true, true);
    g_fillAnswer = 0;
  }

  void Slots(bool put, bool hline, bool fill) {
    surface.ops.PutPixel = put ? &testsupport::SlotCanvasPutPixel : nullptr;
    surface.ops.HLine = hline ? &testsupport::SlotCanvasHLine : nullptr;
    surface.ops.FillRect = fill ? &RecordFillRect : nullptr;
  }
};

using Rows = std::vector<std::string>;

const Rows kBlank4 = {"......", "......", "......", "......"};
const Rows kBlock4 = {"......", ".7777.", ".7777.", "......"};
const Rows kMarked4 = {"......", ".mmmm.", ".mmmm.", "......"};

// ---- solid fill ---------------------------------------------------------------------

struct SolidCase {
  const char* name;
  uint16_t id;
  bool hline;
  bool fill;
  int32_t fillAnswer;
  uint32_t colour;
  std::vector<Call> calls;
  Rows pixels;
  Rows marks;
};

TEST(RasterSolidFillTest, SlotsFallbacksAndMarks) {
  const std::vector<SolidCase> cases = {
      {"FillRect draws", kWork, true, true, 0, 7, {F(1, 1, 4, 2, 7)}, kBlock4, kMarked4},
      {"FillRect answers 2", kWork, true, true, 2, 7,
       {F(1, 1, 4, 2, 7), H(1, 1, 4, 7), H(1, 2, 4, 7)}, kBlock4, kMarked4},
      {"FillRect answers 1", kWork, true, true, 1, 7, {F(1, 1, 4, 2, 7)}, kBlank4, kBlank4},
      {"no FillRect", kWork, true, false, 0, 7, {H(1, 1, 4, 7), H(1, 2, 4, 7)}, kBlock4,
       kMarked4},
      {"no FillRect nor HLine", kWork, false, false, 0, 7, {}, kBlank4, kMarked4},
      {"layer, FillRect draws", kLayer, true, true, 0, 7, {F(1, 1, 4, 2, 7)}, kBlock4, kBlank4},
      {"layer, FillRect answers 2", kLayer, true, true, 2, 7,
       {F(1, 1, 4, 2, 7), H(1, 1, 4, 7), H(1, 2, 4, 7)}, kBlock4, kBlank4},
      {"no colour", kWork, true, true, 0, COLOR_NONE, {}, kBlank4, kBlank4},
  };
  for (const SolidCase& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas k(6, 4, c.id);
    k.Slots(true, c.hline, c.fill);
    g_fillAnswer = c.fillAnswer;
    RasterSolidFill(&k.dc, 1, 1, 4, 2, c.colour, ROP_COPY);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(k.Pixels(), c.pixels);
    EXPECT_EQ(k.Marks(), c.marks);
  }
}

// ---- pattern fill -------------------------------------------------------------------

// Rows 6 to 9 of the rectangle use bytes 6, 7, 0 and 1.
const uint8_t kPattern[8] = {0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x01, 0x3C};
const Rows kPatternRows = {
    "............", "............", "............", "............", "............",
    "............", ".....221222.", ".....122221.", ".....111111.", ".....222222.",
};

TEST(RasterPatternFillTest, AnchoredRowsAndRuns) {
  Canvas k(12, 10, kWork);
  RasterPatternFill(&k.dc, 5, 6, 10, 9, 1, 2, ROP_COPY, kPattern);
  // Mixed rows pixel by pixel; the all-set and all-clear rows as one run each.
  const std::vector<Call> calls = {
      P(5, 6, 2), P(6, 6, 2), P(7, 6, 1), P(8, 6, 2), P(9, 6, 2), P(10, 6, 2),
      P(5, 7, 1), P(6, 7, 2), P(7, 7, 2), P(8, 7, 2), P(9, 7, 2), P(10, 7, 1),
      H(5, 8, 6, 1), H(5, 9, 6, 2),
  };
  EXPECT_EQ(g_calls, calls);
  EXPECT_EQ(k.Pixels(), kPatternRows);
  Rows marks(10, "............");
  for (int y = 6; y <= 9; ++y) {
    marks[static_cast<size_t>(y)] = ".....mmmmmm.";
  }
  EXPECT_EQ(k.Marks(), marks);
}

TEST(RasterPatternFillTest, AdjoiningFillsMeetWithoutSeam) {
  Canvas across(12, 10, kLayer);
  RasterPatternFill(&across.dc, 5, 6, 7, 9, 1, 2, ROP_COPY, kPattern);
  RasterPatternFill(&across.dc, 8, 6, 10, 9, 1, 2, ROP_COPY, kPattern);
  EXPECT_EQ(across.Pixels(), kPatternRows);

  Canvas down(12, 10, kLayer);
  RasterPatternFill(&down.dc, 5, 6, 10, 7, 1, 2, ROP_COPY, kPattern);
  RasterPatternFill(&down.dc, 5, 8, 10, 9, 1, 2, ROP_COPY, kPattern);
  EXPECT_EQ(down.Pixels(), kPatternRows);
  EXPECT_EQ(down.Marks(), Rows(10, "............"));

  // 0x55 from x = 4 starts with bit 3, which is clear.
  Canvas odd(12, 1, kLayer);
  const uint8_t checks[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
  RasterPatternFill(&odd.dc, 4, 0, 11, 0, 1, 2, ROP_COPY, checks);
  EXPECT_EQ(odd.Pixels(), Rows{"....21212121"});
}

TEST(RasterPatternFillTest, MarksWithoutPixelSlots) {
  Canvas k(6, 4, kWork);
  k.Slots(false, false, false);
  const uint8_t mixed[8] = {0x0F, 0xFF, 0x00, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
  RasterPatternFill(&k.dc, 1, 1, 4, 2, 7, 8, ROP_COPY, mixed);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(k.Pixels(), kBlank4);
  EXPECT_EQ(k.Marks(), kMarked4);
}

// ---- raster op and empty clip -------------------------------------------------------

TEST(RasterFillTest, XorTwiceRestores) {
  Canvas k(6, 2, kLayer, 0x0C);
  const uint8_t stripes[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  RasterSolidFill(&k.dc, 0, 0, 2, 1, 0x0A, ROP_XOR);
  RasterPatternFill(&k.dc, 3, 0, 5, 1, 0x03, 0x01, ROP_XOR, stripes);
  // 0x0C ^ 0x0A = 6; x = 3 is a set bit (0x0C ^ 0x03 = f), x = 4, 5 are clear (d).
  EXPECT_EQ(k.Pixels(), (Rows{"666fdd", "666fdd"}));
  RasterSolidFill(&k.dc, 0, 0, 2, 1, 0x0A, ROP_XOR);
  RasterPatternFill(&k.dc, 3, 0, 5, 1, 0x03, 0x01, ROP_XOR, stripes);
  EXPECT_EQ(k.Pixels(), (Rows{"cccccc", "cccccc"}));
}

TEST(RasterFillTest, EmptyClipDrawsNothing) {
  Canvas k(6, 4, kWork);
  k.dc.clip = Rect{3, 0, 2, 3};  // right < left: what a failed intersection leaves
  RasterSolidFill(&k.dc, 1, 1, 4, 2, 7, ROP_COPY);
  RasterPatternFill(&k.dc, 1, 1, 4, 2, 7, 8, ROP_COPY, kPattern);
  EXPECT_EQ(RasterLine(&k.dc, 0, 1, 5, 1, 7, ROP_COPY), 0);
  k.dc.penWidth = 3;
  k.dc.penHeight = 3;
  EXPECT_EQ(RasterLine(&k.dc, 0, 1, 5, 3, 7, ROP_COPY), 0);
  k.dc.lineStyle = 1;
  EXPECT_EQ(RasterLine(&k.dc, 0, 1, 5, 3, 7, ROP_COPY), 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(k.Pixels(), kBlank4);
  EXPECT_EQ(k.Marks(), kBlank4);
}

// ---- fill choice --------------------------------------------------------------------

TEST(RasterFillChoiceTest, PatternValueSelectsTheFill) {
  struct Case {
    int16_t pattern;
    gfx::FillKind kind;
    const char* row;
  };
  // Entry 5 is 0xA0 in every row, entry 2 is 0x30; 40 is entry 2 again.
  const Case cases[] = {
      {-4, gfx::FillKind::None, "...."},    {-3, gfx::FillKind::Solid, "1111"},
      {-2, gfx::FillKind::Solid, "2222"},   {-1, gfx::FillKind::None, "...."},
      {5, gfx::FillKind::Pattern, "1212"},  {40, gfx::FillKind::Pattern, "2211"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Canvas k(4, 1, kLayer);
    std::memset(k.dc.fillPatterns[5], 0xA0, 8);
    std::memset(k.dc.fillPatterns[2], 0x30, 8);
    EXPECT_EQ(gfx::ChooseFill(&k.dc, c.pattern, 1, 2).kind, c.kind);
    gfx::FillByChoice(&k.dc, 0, 0, 3, 0, c.pattern, 1, 2, ROP_COPY);
    EXPECT_EQ(k.Pixels(), Rows{c.row});

    // The same through the context's own fill settings, with its raster op.
    Canvas j(4, 1, kLayer, 0x0F);
    std::memset(j.dc.fillPatterns[5], 0xA0, 8);
    std::memset(j.dc.fillPatterns[2], 0x30, 8);
    j.dc.fillPattern = c.pattern;
    j.dc.fillForeground = 1;
    j.dc.fillBackground = 2;
    j.dc.rasterOp = ROP_XOR;
    gfx::FillByContext(&j.dc, 0, 0, 3, 0);
    std::string expected = c.row;
    for (char& ch : expected) {
      ch = ch == '1' ? 'e' : ch == '2' ? 'd' : 'f';  // 0x0F ^ 1, 0x0F ^ 2, untouched
    }
    EXPECT_EQ(j.Pixels(), Rows{expected});
  }
}

// ---- line dispatcher ----------------------------------------------------------------

TEST(RasterLineTest, ThinUsesThePenThickUsesTheArgument) {
  Canvas k(8, 4, kLayer);
  k.dc.penColor = 5;
  EXPECT_EQ(RasterLine(&k.dc, 0, 0, 5, 0, 9, ROP_XOR), 1);
  // A 2 by 2 pen on a horizontal line covers rows y - 1 and y, in the argument colour.
  k.dc.penWidth = 2;
  k.dc.penHeight = 2;
  EXPECT_EQ(RasterLine(&k.dc, 0, 3, 5, 3, 9, ROP_COPY), 1);
  EXPECT_EQ(k.Pixels(), (Rows{"555555..", "........", "999999..", "999999.."}));
}

TEST(RasterLineTest, ClipVerdictsAndDashPhase) {
  const uint8_t halves[8] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  struct Case {
    const char* name;
    int16_t pen;
    uint16_t style;
    Rect clip;
    LineSegment line;
    uint16_t result;
    uint16_t phase;  // starting at 5
    Rows pixels;
  };
  const Rows blank = {"................", "................"};
  const std::vector<Case> cases = {
      // Draws nothing but moves the phase by its 11 pixels, as a line through the clip
      // would: the next line's dashes do not depend on the clip.
      {"thin dashed outside", 1, 1, Rect{0, 0, 15, 1}, LineSegment{0, 5, 10, 5}, 0, 16, blank},
      {"thin solid outside", 1, 0, Rect{0, 0, 15, 1}, LineSegment{0, 5, 10, 5}, 0, 5, blank},
      // Outside the clip grown by 2: the dashed line still runs and moves the phase by 8.
      {"thick dashed outside", 2, 1, Rect{0, 0, 15, 1}, LineSegment{0, 10, 7, 10}, 1, 13,
       blank},
      {"thick solid outside", 2, 0, Rect{0, 0, 15, 1}, LineSegment{0, 10, 7, 10}, 0, 5, blank},
      // The dashes keep the phase of the true start point: from phase 5, bits 6 and 7
      // paint (x = 0, 1), 8 to 15 not, 16 to 21 again (x = 10 to 15); the clip starts
      // at x = 4.
      {"thin dashed clipped", 1, 1, Rect{4, 0, 15, 1}, LineSegment{0, 0, 15, 0}, 1, 21,
       {"..........111111", "................"}},
      // A style without a dash mask draws solid.
      {"style 9", 1, 9, Rect{0, 0, 15, 1}, LineSegment{2, 1, 6, 1}, 1, 5,
       {"................", "..11111........."}},
      // A vertical line at x = 17 with a 4-wide pen reaches columns 15 to 18.
      {"pen reaches into the clip", 4, 0, Rect{0, 0, 15, 1}, LineSegment{17, 0, 17, 1}, 1, 5,
       {"...............1", "...............1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas k(16, 2, kLayer);
    std::memcpy(k.dc.dashTable[0], halves, 8);
    k.dc.penColor = 1;
    k.dc.penWidth = c.pen;
    k.dc.penHeight = c.pen;
    k.dc.lineStyle = c.style;
    k.dc.dashPhase = 5;
    k.dc.clip = c.clip;
    EXPECT_EQ(RasterLine(&k.dc, c.line.x1, c.line.y1, c.line.x2, c.line.y2, 1, ROP_COPY),
              c.result);
    EXPECT_EQ(k.dc.dashPhase, c.phase);
    EXPECT_EQ(k.Pixels(), c.pixels);
  }
}

// ---- mark map and point lists -------------------------------------------------------

TEST(RasterMarkRunTest, StaysInsideTheMap) {
  struct Case {
    int32_t x;
    int32_t y;
    int32_t count;
    const char* row1;  // row 1 of 3; the other rows stay unmarked
  };
  const Case cases[] = {
      {-3, 1, 5, "mm...."}, {4, 1, 9, "....mm"},  {-2, 1, 20, "mmmmmm"}, {2, 1, 0, "......"},
      {2, -1, 3, "......"}, {2, 3, 3, "......"}, {6, 1, 2, "......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " x" << c.count);
    Canvas k(6, 3, kWork);
    RasterMarkRun(&k.surface, c.x, c.y, c.count);
    EXPECT_EQ(k.Marks(), (Rows{"......", c.row1, "......"}));
  }
  Canvas layer(6, 3, kLayer);
  RasterMarkRun(&layer.surface, 0, 0, 6);
  EXPECT_EQ(layer.Marks(), (Rows{"......", "......", "......"}));
}

TEST(PointListOffsetTest, MovesEveryPoint) {
  Point points[3] = {{0, 0}, {-5, 7}, {32767, -32768}};
  PointList list;
  list.count = 3;
  list.points = points;
  PointListOffset(&list, 2, -3);
  EXPECT_EQ(points[0].x, 2);
  EXPECT_EQ(points[0].y, -3);
  EXPECT_EQ(points[1].x, -3);
  EXPECT_EQ(points[1].y, 4);
  // 16-bit coordinates wrap.
  EXPECT_EQ(points[2].x, -32767);
  EXPECT_EQ(points[2].y, 32765);

  list.count = 1;
  PointListOffset(&list, 1, 1);
  EXPECT_EQ(points[0].x, 3);
  EXPECT_EQ(points[1].x, -3);
}

// ---- on the port's surfaces ----------------------------------------------------------

class RasterOnPortSurfacesTest : public testsupport::GfxFixture {};

TEST_F(RasterOnPortSurfacesTest, WorkSurfaceMarksLayerDoesNot) {
  ASSERT_EQ(DcSelectSurface(dc_, static_cast<int16_t>(SURFACE_OFFSCREEN_ID), Work()), 1);
  Surface* work = Work();
  RasterSolidFill(dc_, 2, 1, 5, 2, 0x1234, ROP_COPY);
  dc_->penColor = 0x0F0F;
  EXPECT_EQ(RasterLine(dc_, 0, 5, 3, 5, 0, ROP_COPY), 1);
  auto drawn = [](int x, int y) {
    return (x >= 2 && x <= 5 && y >= 1 && y <= 2) || (y == 5 && x <= 3);
  };
  for (int y = 0; y < work->height; ++y) {
    for (int x = 0; x < work->width; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      uint8_t mark = work->markMap[static_cast<size_t>(y) * work->markRowLength +
                                   static_cast<size_t>(x)];
      EXPECT_EQ(mark, drawn(x, y) ? MARK_DRAWN : 0);
      uint32_t want = !drawn(x, y) ? 0u : y == 5 ? 0x0F0Fu : 0x1234u;
      EXPECT_EQ(Pixel(work, x, y), want);
    }
  }

  ASSERT_EQ(DcSelectSurface(dc_, 0, nullptr), 1);
  RasterSolidFill(dc_, 0, 0, 1, 0, 0x4321, ROP_COPY);
  EXPECT_EQ(Pixel(Layer(0), 1, 0), 0x4321u);
  EXPECT_EQ(work->markMap[0], 0);
}

}  // namespace
