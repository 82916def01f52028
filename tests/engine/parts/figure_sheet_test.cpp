// One sheet with every figure class built from its record through the part type table
// and drawn as a container draws its children, compared pixel for pixel with
// tests/golden/figure_sheet.bmp, which a person can open. The canvas takes colours as
// pixel values; the sheet shows each value in a colour of its own. After a deliberate
// change of the drawing, GUI_UPDATE_GOLDEN=1 writes the sheet anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "engine/parts/arc_figure.h"
#include "engine/parts/closed_figures.h"
#include "engine/parts/line_figures.h"
#include "tests/support/part_harness.h"
#include "tests/support/golden_sheet.h"

namespace {

using testsupport::PartHarness;

// The sheet is 200 by 110 pixels. The golden file's path is built from the GUI_SOURCE_DIR compile
// definition.
constexpr int kW = 200;
constexpr int kH = 110;
const std::string kGolden = std::string(GUI_SOURCE_DIR) + "/tests/golden/figure_sheet.bmp";

// Pixel value -> 0xRRGGBB on the sheet.
constexpr std::array<uint32_t, 8> kColours = {0x182028, 0xFFFFFF, 0xFFC000, 0x3080FF,
                                              0xC04040, 0x40C040, 0xFF40FF, 0x808080};
// Names for the pixel values 1 to 7, matching the kColours entries at the same index. Value 0 is
// the dark background colour.
enum : uint8_t { kWhite = 1, kAmber, kBlue, kRed, kGreen, kPink, kGrey };

// The last point repeats the first, so the outline closes. x runs 0 to 40 and y 0 to 36, which
// gives the polygon record its 41 by 37 size.
const Point kTriangle[4] = {{20, 0}, {0, 36}, {40, 36}, {20, 0}};
// x runs 0 to 40 and y 0 to 30, which gives the polyline record its 41 by 31 size.
const Point kZigzag[5] = {{0, 30}, {10, 0}, {20, 30}, {30, 0}, {40, 30}};

class FigureSheet : public PartHarness {
 protected:
  // The harness is set up first. A fatal failure there stops the canvas from starting on a broken
  // harness.
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    canvas_.Start(kW, kH);
    ASSERT_FALSE(HasFatalFailure());
  }

  // The figures are discarded before the harness's own TearDown runs.
  void TearDown() override {
    for (GuiObject* f : figures_) {
      Discard(f);
    }
    figures_.clear();
    PartHarness::TearDown();
  }

  // Fills the fields every record shares. The id is the count of figures added so far plus one, so
  // ids run from 1 in build order.
  template <class Record>
  void Head(Record& r, uint16_t type, int16_t x, int16_t y, int16_t w, int16_t h, uint8_t pen,
            uint16_t penWidth = 1) {
    r.type = type;
    r.id = static_cast<uint16_t>(figures_.size() + 1);
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
    r.layer = 1;
    r.penColor = pen;
    r.penWidth = penWidth;
  }

  void Add(const ObjectRecordHeader& r) {
    // BuildObject creates the figure from the record's type.
    GuiObject* f = BuildObject(r);
    ASSERT_NE(f, nullptr) << std::hex << r.type;
    Adopt(f);
    // The order of addition is the order of painting, so later figures draw over earlier ones.
    figures_.push_back(f);
  }

  void Build() {
    // Top row: the four closed shapes over their boxes.
    FigureRecord rect{};
    Head(rect, TYPE_RECT_FIGURE, 5, 5, 40, 40, kWhite);
    rect.fill = FillStyle{12, kBlue, kRed};
    Add(rect);
    FigureRecord ellipse{};
    Head(ellipse, TYPE_ELLIPSE_FIGURE, 55, 5, 40, 30, kAmber, 3);
    ellipse.fill = FillStyle{FILL_SOLID_FOREGROUND, kGreen, 0};
    Add(ellipse);
    PieFigureRecord pie{};
    Head(pie, TYPE_PIE_FIGURE, 105, 5, 40, 40, kWhite);
    pie.fill = FillStyle{FILL_SOLID_FOREGROUND, kRed, 0};
    pie.startAngle = 30;
    pie.endAngle = 300;
    Add(pie);
    RoundRectFigureRecord round{};
    Head(round, TYPE_ROUND_RECT_FIGURE, 155, 5, 40, 30, kPink, 1);
    round.lineStyle = 2;
    round.fill = FillStyle{FILL_SOLID_BACKGROUND, 0, kGrey};
    round.radiusX = 10;
    round.radiusY = 8;
    Add(round);

    // Bottom row: polygon, lines, polyline and arcs.
    PolygonFigureRecord polygon{};
    Head(polygon, TYPE_POLYGON_FIGURE, 5, 60, 41, 37, kWhite);
    polygon.fill = FillStyle{21, kPink, kBlue};
    // The record points at the constant table. The built figure must take the points from it.
    polygon.points = PointList{4, const_cast<Point*>(kTriangle), Rect{5, 60, 41, 37}};
    Add(polygon);
    struct Line {
      Point start, end;
      uint8_t pen;
      uint16_t width;
      uint16_t style;
    };
    // Four lines with different directions, pens, widths and styles. The second runs right to left
    // and the third upward.
    for (const Line& l :
         {Line{{55, 60}, {95, 60}, kWhite, 1, 0}, Line{{95, 66}, {55, 66}, kAmber, 1, 3},
          Line{{55, 100}, {95, 72}, kGreen, 3, 0}, Line{{75, 72}, {75, 104}, kRed, 2, 0}}) {
      LineFigurePointsRecord line{};
      // The box covers both ends inclusively. For {95,66} to {55,66}: left 55, top 66, width 95 -
      // 55 + 1 = 41, height 1.
      const auto left = std::min(l.start.x, l.end.x);
      const auto top = std::min(l.start.y, l.end.y);
      Head(line, TYPE_LINE_FIGURE, left, top,
           static_cast<int16_t>(std::max(l.start.x, l.end.x) - left + 1),
           static_cast<int16_t>(std::max(l.start.y, l.end.y) - top + 1), l.pen, l.width);
      line.lineStyle = l.style;
      line.start = l.start;
      line.end = l.end;
      Add(line);
    }
    PolylineFigureRecord polyline{};
    Head(polyline, TYPE_POLYLINE_FIGURE, 105, 65, 41, 31, kBlue, 2);
    polyline.points = PointList{5, const_cast<Point*>(kZigzag), Rect{105, 65, 41, 31}};
    Add(polyline);
    ArcFigureRecord ring{};
    Head(ring, TYPE_ARC_FIGURE, 155, 60, 40, 40, kAmber, 3);
    ring.startAngle = 270;
    ring.endAngle = 90;
    Add(ring);
    ArcFigureRecord quarter{};
    // Drawn inside the ring, after it.
    Head(quarter, TYPE_ARC_FIGURE, 160, 65, 30, 30, kWhite, 1);
    quarter.startAngle = 90;
    quarter.endAngle = 180;
    Add(quarter);
  }

  // As a container paints its children: each at its place, in order.
  void Paint() {
    for (GuiObject* f : figures_) {
      // Place moves the canvas origin to the figure's place before the figure draws.
      canvas_.Place(f->x, f->y);
      f->Draw(canvas_.canvas);
    }
  }

  // Row by row, three bytes per pixel in red, green, blue order. Values outside kColours become
  // black.
  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t v = canvas_.At(x, y);
        const uint32_t c = v < kColours.size() ? kColours[v] : 0x000000;
        rgb.push_back(static_cast<uint8_t>(c >> 16));
        rgb.push_back(static_cast<uint8_t>(c >> 8));
        rgb.push_back(static_cast<uint8_t>(c));
      }
    }
    return rgb;
  }

  std::vector<GuiObject*> figures_;
};

TEST_F(FigureSheet, EveryFigureDrawsAsOnTheGoldenSheet) {
  Build();
  // An ASSERT inside Add returns only from Add, so the failure is checked here before painting.
  ASSERT_FALSE(HasFatalFailure());
  Paint();
  const std::vector<uint8_t> drawn = Rgb();
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectGoldenSheet(kGolden, kW, kH, drawn));
  // No drawing or building step may log anything.
  EXPECT_EQ(log_.Count(), 0u);
}

}  // namespace
