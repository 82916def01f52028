#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "engine/port/port_surface.h"
#include "tests/support/pixel_recorder.h"
#include "tests/support/support.h"

namespace {

using testsupport::g_order;
using testsupport::g_pixels;
using testsupport::g_writes;
using Rows = testsupport::Rows;

class BevelTest : public testsupport::PixelRecorderFixture {};

std::array<int, 4> Edges(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

BorderStyle Style(int32_t width, uint32_t frame) {
  BorderStyle s;
  s.enabled = 1;
  s.light = 1;
  s.dark = 2;
  s.frame = frame;
  s.width = width;
  return s;
}

// Swaps the light and dark pixel values of a picture.
Rows Swapped(Rows rows) {
  for (auto& row : rows) {
    for (char& c : row) {
      c = c == '#' ? '+' : c == '+' ? '#' : c;
    }
  }
  return rows;
}

TEST_F(BevelTest, WidthIsCutToHalfTheSmallerSide) {
  // Width 10 on a rectangle 8 pixels high: 4. Light rows and columns first, then the
  // dark ones over them, so the corners split on the diagonal.
  const BorderStyle style = Style(10, COLOR_NONE);
  const Rect r{1, 1, 14, 8};
  Rect inner{};
  DrawBevelRect(&dc_, &r, &inner, &style, 0);
  const Rows raised{
      "................", ".#############+.", ".############++.", ".###########+++.",
      ".##########++++.", ".###+++++++++++.", ".##++++++++++++.", ".#+++++++++++++.",
      ".++++++++++++++.", "................",
  };
  EXPECT_EQ(Picture(16, 10), raised);
  // Shrunk by w - 1 = 3, then by one more; the two rows cross and are put in order.
  EXPECT_EQ(Edges(inner), Edges(Rect{5, 4, 10, 5}));
  // The pen is left 1 by 1, solid, in the dark colour.
  EXPECT_EQ(dc_.penColor, 2u);
  EXPECT_EQ(dc_.penWidth, 1);
  EXPECT_EQ(dc_.lineStyle, 0);

  // Pressed: the same lines with the colours swapped, the same inner rectangle.
  Clear();
  Rect pressedInner{};
  DrawBevelRect(&dc_, &r, &pressedInner, &style, 1);
  EXPECT_EQ(Picture(16, 10), Swapped(raised));
  EXPECT_EQ(Edges(pressedInner), Edges(inner));
}

TEST_F(BevelTest, FrameColourOutlinesBothRectanglesAndTheirCorners) {
  // Width 4 with a frame: bevel lines 1 and 2, the frame on the outer rectangle, on
  // the inner one (shrunk by 3) and on the diagonals between their corners.
  const BorderStyle style = Style(4, 3);
  const Rect r{0, 0, 11, 9};
  Rect inner{};
  DrawBevelRect(&dc_, &r, &inner, &style, 0);
  EXPECT_EQ(Picture(12, 10), (Rows{
                                 "xxxxxxxxxxxx",
                                 "xx########xx",
                                 "x#x######x+x",
                                 "x##xxxxxx++x",
                                 "x##x....x++x",
                                 "x##x....x++x",
                                 "x##xxxxxx++x",
                                 "x#x++++++x+x",
                                 "xx++++++++xx",
                                 "xxxxxxxxxxxx",
                             }));
  EXPECT_EQ(Edges(inner), Edges(Rect{4, 4, 7, 5}));
  EXPECT_EQ(dc_.penColor, 3u);
}

TEST_F(BevelTest, InnerRectangleWithoutDrawing) {
  struct Case {
    const char* name;
    BorderStyle style;
    Rect inner;
  };
  BorderStyle disabled = Style(3, 3);
  disabled.enabled = 0;
  const Rect r{10, 20, 40, 35};
  const Case cases[] = {
      {"width 3", Style(3, COLOR_NONE), Rect{13, 23, 37, 32}},
      {"width 3 framed", Style(3, 3), Rect{13, 23, 37, 32}},
      {"width 0", Style(0, COLOR_NONE), r},
      {"width 0 framed", Style(0, 3), Rect{11, 21, 39, 34}},
      {"disabled", disabled, r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rect inner{};
    DrawBevelRect(nullptr, &r, &inner, &c.style, 0);
    EXPECT_EQ(Edges(inner), Edges(c.inner));
    DrawBevelRectByStyle(nullptr, &r, &inner, 1, 1, 0, 0);  // no such style: r itself
    EXPECT_EQ(Edges(inner), Edges(r));
  }
  // A disabled style with a context draws nothing either; a null rectangle does nothing.
  DrawBevelRect(&dc_, &r, nullptr, &disabled, 0);
  DrawBevelRect(&dc_, nullptr, nullptr, &disabled, 0);
  EXPECT_EQ(Painted(), 0);
}

TEST_F(BevelTest, DrawsAtTheDeviceAndAnswersInLogicalCoordinates) {
  dc_.origin = Point{100, 50};
  const BorderStyle style = Style(2, COLOR_NONE);
  const Rect r{101, 51, 106, 55};
  Rect inner{};
  DrawBevelRect(&dc_, &r, &inner, &style, 0);
  EXPECT_EQ(Picture(8, 7), (Rows{
                               "........",
                               ".#####+.",
                               ".####++.",
                               ".##..++.",
                               ".#+++++.",
                               ".++++++.",
                               "........",
                           }));
  EXPECT_EQ(Edges(inner), Edges(Rect{103, 53, 104, 53}));
}

class BorderTables : public ProjectTables {
 public:
  uint32_t BorderPartCount(uint16_t group) const override { return group == 2 ? 3 : 0; }
  const BorderStyle* Border(int16_t group, uint16_t set, uint16_t part) const override {
    return group == 2 && set == 4 && part == 1 ? &style : nullptr;
  }
  BorderStyle style = Style(2, COLOR_NONE);
};

TEST_F(BevelTest, ByStyleTakesTheProjectsBorder) {
  BorderTables tables;
  PortSetProjectTables(&tables);
  const Rect r{1, 1, 6, 5};
  Rect direct{};
  DrawBevelRect(&dc_, &r, &direct, &tables.style, 1);
  const Rows expected = Picture(8, 7);
  Clear();
  Rect inner{};
  DrawBevelRectByStyle(&dc_, &r, &inner, 2, 4, 1, 1);
  EXPECT_EQ(Picture(8, 7), expected);
  EXPECT_EQ(Edges(inner), Edges(direct));
  DrawBevelEllipseByStyle(nullptr, &r, &inner, 2, 4, 1, 0);
  EXPECT_EQ(Edges(inner), Edges(Rect{3, 3, 4, 3}));
  PortSetProjectTables(nullptr);
}

TEST_F(BevelTest, EllipseIsLightAboveTheDiagonalAndDarkBelow) {
  // Width 3 without a frame: no frame ring, then pen 3 arcs on the middle rectangle
  // (shrunk by 1): light from 45 to 225 degrees, dark from 225 to 45.
  const BorderStyle style = Style(3, COLOR_NONE);
  const Rect r{0, 0, 20, 20};
  Rect inner{};
  dc_.fillPattern = FILL_SOLID_FOREGROUND;
  DrawBevelEllipse(&dc_, &r, &inner, &style, 0);
  EXPECT_EQ(Edges(inner), Edges(Rect{3, 3, 17, 17}));
  int light = 0;
  int dark = 0;
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 21; ++x) {
      const uint8_t v = At(x, y);
      EXPECT_TRUE(v == 0 || v == 1 || v == 2) << x << "," << y;
      if (v == 1) {
        ++light;
        EXPECT_LE(x + y, 21) << x << "," << y;
      }
      if (v == 2) {
        ++dark;
        EXPECT_GE(x + y, 19) << x << "," << y;
      }
      // Nothing inside the inner rectangle's inscribed circle, nothing outside r.
      const int dx = x - 10;
      const int dy = y - 10;
      if (dx * dx + dy * dy < 49) {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
    }
  }
  EXPECT_GT(light, 40);
  EXPECT_GT(dark, 40);
  EXPECT_EQ(dc_.fillPattern, FILL_NONE);
  EXPECT_EQ(dc_.penWidth, 3);
  EXPECT_EQ(dc_.penColor, 2u);

  // Pressed: the same pixels with the colours swapped, the same inner rectangle.
  const Rows raised = Picture(21, 21);
  Clear();
  Rect pressedInner{};
  DrawBevelEllipse(&dc_, &r, &pressedInner, &style, 1);
  EXPECT_EQ(Picture(21, 21), Swapped(raised));
  EXPECT_EQ(Edges(pressedInner), Edges(inner));
}

TEST_F(BevelTest, EllipseFrameRingTakesTheWholeWidth) {
  // Width 5 with a frame: a ring of pen 5 in the frame colour, the halves with pen 3
  // inside it; the frame shows on the outside and the inside of the halves.
  const BorderStyle style = Style(5, 3);
  const Rect r{0, 0, 24, 24};
  Rect inner{};
  DrawBevelEllipse(&dc_, &r, &inner, &style, 0);
  EXPECT_EQ(Edges(inner), Edges(Rect{5, 5, 19, 19}));
  EXPECT_EQ(At(0, 12), 3);   // outermost column of the ring: frame
  EXPECT_EQ(At(2, 12), 1);   // the middle of the left side: light
  EXPECT_EQ(At(22, 12), 2);  // the middle of the right side: dark
  EXPECT_EQ(At(12, 12), 0);
  EXPECT_EQ(dc_.penWidth, 3);
}

}  // namespace
