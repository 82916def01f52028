// A figure repainted through any clip rectangle draws exactly the pixels of the whole
// figure that lie inside that rectangle: one process repaints a change through one
// dirty rectangle, another through bands split elsewhere, and both must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_line.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/slot_canvas.h"

namespace {

using Rows = std::vector<std::string>;

constexpr int kW = 40;
constexpr int kH = 30;
// The whole figure is drawn once on a canvas this much larger on every side, so that
// the reference picture is not clipped at all.
constexpr int kMargin = 40;

// An irregular mask: a phase shifted by one shows.
constexpr uint8_t kDashes[8] = {0x0F, 0x3C, 0xE7, 0x01, 0xF0, 0x5A, 0xFF, 0x00};

PoolBuffer<1 << 16> g_linePool;

struct Pen {
  const char* name;
  int16_t width;
  int16_t height;
  uint16_t style;
};

// Draws the figure moved by (dx, dy).
using Figure = std::function<void(DrawContext*, int16_t dx, int16_t dy)>;

struct Painted {
  Rows pixels;
  Rows marks;
  uint16_t phase = 0;
};

Painted Paint(const Figure& figure, const Pen& pen, bool lineSlot, int w, int h, Rect clip,
              int16_t shift) {
  testsupport::SlotCanvas k(w, h, SURFACE_OFFSCREEN_ID, 0);
  if (lineSlot) {
    k.surface.ops.Line = &Surface_Line;
  }
  k.dc.penColor = 1;
  k.dc.penWidth = pen.width;
  k.dc.penHeight = pen.height;
  k.dc.lineStyle = pen.style;
  std::memcpy(k.dc.dashTable[0], kDashes, 8);
  k.dc.dashPhase = 5;
  k.dc.fillPattern = FILL_NONE;
  k.dc.clip = clip;
  figure(&k.dc, shift, shift);
  return Painted{k.Pixels(), k.Marks(), k.dc.dashPhase};
}

// The part of a picture inside the clip; blank elsewhere.
Rows Restrict(Rows rows, const Rect& clip) {
  for (size_t row = 0; row < rows.size(); ++row) {
    for (size_t column = 0; column < rows[row].size(); ++column) {
      const int x = static_cast<int>(column);
      const int y = static_cast<int>(row);
      if (x < clip.left || x > clip.right || y < clip.top || y > clip.bottom) {
        rows[row][column] = '.';
      }
    }
  }
  return rows;
}

Rows Crop(const Rows& rows) {
  Rows out;
  for (int y = 0; y < kH; ++y) {
    out.push_back(rows[static_cast<size_t>(kMargin + y)].substr(kMargin, kW));
  }
  return out;
}

Rect R(int l, int t, int r, int b) {
  return Rect{static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r),
              static_cast<int16_t>(b)};
}

// Dirty rectangles and paint bands: halves, edge crossings, 3-pixel bands tiling the
// canvas both ways, and a 1-pixel clip on every pixel the figure draws and its
// neighbours to the right and below.
std::vector<Rect> Clips(const Rows& whole) {
  std::vector<Rect> clips = {
      R(0, 0, kW - 1, kH - 1),  R(5, 4, 34, 25),     R(0, 0, 19, kH - 1),
      R(20, 0, kW - 1, kH - 1), R(0, 0, kW - 1, 14), R(0, 15, kW - 1, kH - 1),
      R(7, 0, 31, 11),          R(11, 9, 26, 22),
  };
  for (int y = 0; y < kH; y += 3) {
    clips.push_back(R(0, y, kW - 1, y + 2));
  }
  for (int x = 0; x < kW; x += 3) {
    clips.push_back(R(x, 0, x + 2, kH - 1));
  }
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (whole[static_cast<size_t>(y)][static_cast<size_t>(x)] != '.') {
        clips.push_back(R(x, y, x, y));
        clips.push_back(R(x + 1, y, x + 1, y));
        clips.push_back(R(x, y + 1, x, y + 1));
      }
    }
  }
  return clips;
}

std::string Show(const Rows& rows) {
  std::string out;
  for (const std::string& row : rows) {
    out += row + "\n";
  }
  return out;
}

struct Case {
  const char* name;
  Figure figure;
  bool fitsMargin;  // else the reference is the picture through the canvas's own clip
};

Figure Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  return [=](DrawContext* dc, int16_t dx, int16_t dy) {
    RasterLine(dc, static_cast<int16_t>(x1 + dx), static_cast<int16_t>(y1 + dy),
               static_cast<int16_t>(x2 + dx), static_cast<int16_t>(y2 + dy), 1, ROP_COPY);
  };
}

std::vector<Point> Moved(std::vector<Point> points, int16_t dx, int16_t dy) {
  for (Point& p : points) {
    p.x = static_cast<int16_t>(p.x + dx);
    p.y = static_cast<int16_t>(p.y + dy);
  }
  return points;
}

Figure Polygon(std::vector<Point> points) {
  return [=](DrawContext* dc, int16_t dx, int16_t dy) {
    std::vector<Point> moved = Moved(points, dx, dy);
    PointList list;
    list.count = static_cast<int16_t>(moved.size());
    list.points = moved.data();
    DrawPolygon(dc, &list);
  };
}

// Open chain of lines: consecutive lines carry the dash phase on.
Figure Polyline(std::vector<Point> points) {
  return [=](DrawContext* dc, int16_t dx, int16_t dy) {
    std::vector<Point> moved = Moved(points, dx, dy);
    for (size_t i = 0; i + 1 < moved.size(); ++i) {
      LineSegment s{moved[i].x, moved[i].y, moved[i + 1].x, moved[i + 1].y};
      DrawLine(dc, &s);
    }
  };
}

enum class Round { Ellipse, Arc, RoundRect };

Figure Rounded(Rect r, Round kind) {
  return [=](DrawContext* dc, int16_t dx, int16_t dy) {
    Rect m = R(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
    if (kind == Round::Arc) {
      DrawArc(dc, &m, 200, 2900);
    } else if (kind == Round::RoundRect) {
      DrawRoundRect(dc, &m, 9, 6);
    } else {
      DrawEllipse(dc, &m);
    }
  };
}

class ClippedLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortPoolResetForTesting();
    PoolConfig pool{1, 0, g_linePool.data, sizeof(g_linePool.data)};
    ASSERT_EQ(PortPoolConfigure(1, &pool), 1);
  }
  void TearDown() override {
    PortPoolResetForTesting();
    PortServicesResetForTesting();
  }

  // Every clipped picture (pixels, marks and a dashed line's phase left behind) equals the
  // whole figure's restricted to the clip; one failure per figure and pen is enough.
  static void CheckClips(const std::vector<Case>& cases, const std::vector<Pen>& pens) {
    for (const Case& c : cases) {
      for (const Pen& pen : pens) {
        for (bool lineSlot : {true, false}) {
          SCOPED_TRACE(::testing::Message() << c.name << ", pen " << pen.name
                                            << (lineSlot ? ", Line slot" : ", software"));
          const Rect canvas = R(0, 0, kW - 1, kH - 1);
          Painted whole = Paint(c.figure, pen, lineSlot, kW, kH, canvas, 0);
          if (c.fitsMargin) {
            const int big = 2 * kMargin;
            Painted free = Paint(c.figure, pen, lineSlot, kW + big, kH + big,
                                 R(0, 0, kW + big - 1, kH + big - 1), kMargin);
            EXPECT_EQ(Show(whole.pixels), Show(Crop(free.pixels))) << "through the canvas";
            if (pen.style != 0) {
              EXPECT_EQ(whole.phase, free.phase) << "through the canvas";
            }
          }
          for (const Rect& clip : Clips(whole.pixels)) {
            Painted part = Paint(c.figure, pen, lineSlot, kW, kH, clip, 0);
            Rows pixels = Restrict(whole.pixels, clip);
            Rows marks = Restrict(whole.marks, clip);
            // A solid line does not use the phase; a dashed one hands it to the next line.
            bool phaseDiffers = pen.style != 0 && part.phase != whole.phase;
            if (part.pixels != pixels || part.marks != marks || phaseDiffers) {
              ADD_FAILURE() << "clip " << clip.left << "," << clip.top << " - " << clip.right << ","
                            << clip.bottom << "\nexpected\n"
                            << Show(pixels) << "drawn\n"
                            << Show(part.pixels) << "marks\n"
                            << Show(part.marks) << "phase " << part.phase << " expected "
                            << whole.phase;
              break;
            }
          }
        }
      }
    }
  }
};

const std::vector<Pen> kPens = {
    {"thin", 1, 1, 0}, {"thin dashed", 1, 1, 1}, {"3x3", 3, 3, 0},        {"4x2", 4, 2, 0},
    {"5x1", 5, 1, 0},  {"3x3 dashed", 3, 3, 1},  {"1x4 dashed", 1, 4, 1},
};

TEST_F(ClippedLineTest, LinesOfEveryDirection) {
  const std::vector<Case> cases = {
      {"shallow, right and down", Line(-7, 3, 45, 20), true},
      {"shallow, left and up", Line(45, 20, -7, 3), true},
      {"shallow, right and up", Line(2, 27, 37, 5), true},
      {"shallow, left and down", Line(37, 5, 2, 27), true},
      {"shallow, long runs", Line(-3, 5, 42, 9), true},
      {"steep, down and right", Line(5, -6, 17, 35), true},
      {"steep, up and left", Line(17, 35, 5, -6), true},
      {"steep, down and left", Line(30, -2, 12, 33), true},
      {"steep, up and right", Line(12, 33, 30, -2), true},
      {"steep, long runs", Line(4, -3, 8, 32), true},
      {"diagonal", Line(-4, -4, 33, 33), true},
      {"anti-diagonal", Line(38, 1, 9, 30), true},
      {"near diagonal", Line(1, 2, 30, 28), true},
      {"horizontal", Line(-5, 10, 50, 10), true},
      {"vertical", Line(20, -3, 20, 40), true},
      {"one pixel", Line(13, 13, 13, 13), true},
      {"short, inside", Line(10, 10, 14, 12), true},
      {"mostly outside, far ends", Line(-32000, -21000, 32000, 21010), false},
      {"steep, far ends", Line(-400, -32000, 430, 32000), false},
  };
  CheckClips(cases, kPens);
}

TEST_F(ClippedLineTest, OutlinesOfFigures) {
  const std::vector<Case> cases = {
      {"polygon outline", Polygon({{3, 2}, {36, 7}, {30, 27}, {15, 22}, {-6, 29}}), true},
      {"polygon across the canvas", Polygon({{-20, 5}, {50, -8}, {43, 40}, {6, 33}}), true},
      {"polyline", Polyline({{1, 1}, {38, 6}, {24, 28}, {23, 3}, {-5, 17}}), true},
      {"ellipse", Rounded(R(4, 3, 33, 25), Round::Ellipse), true},
      {"arc", Rounded(R(-6, 2, 31, 37), Round::Arc), true},
      {"rounded rectangle", Rounded(R(3, -4, 44, 21), Round::RoundRect), true},
  };
  CheckClips(cases, {kPens[0], kPens[1], kPens[2], kPens[6]});
}

}  // namespace
