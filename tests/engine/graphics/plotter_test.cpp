// The shape plotter writes the port's own surfaces without a slot call per pixel. Each
// shape is drawn twice from the same random surface contents: once as it is, once with
// the PutPixel slot wrapped so that the plotter falls back to one slot call per pixel.
// Pixels, alpha planes and marks must come out identical.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_line.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_font.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"
#include "tests/support/gfx_fixture.h"

namespace {

// The port's own PutPixel behind another address: the plotter keeps the slot calls.
void WrappedPutPixel(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                     uint16_t rop) {
  Surface_PutPixel(dc, s, x, y, colour, rop);
}

enum class ShapeKind {
  EllipseThin,
  EllipseDashed,
  ArcThin,
  PatternFill,
  Glyph1Bit,
  Glyph2BitNoBlend,  // a multi-level glyph on a surface without BlendPixelRatio
};

const char* Name(ShapeKind k) {
  switch (k) {
    case ShapeKind::EllipseThin:
      return "ellipse";
    case ShapeKind::EllipseDashed:
      return "dashed ellipse";
    case ShapeKind::ArcThin:
      return "arc";
    case ShapeKind::PatternFill:
      return "pattern fill";
    case ShapeKind::Glyph1Bit:
      return "1-bit glyph";
    default:
      return "2-bit glyph without blend slot";
  }
}

struct Snapshot {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> plane;
  std::vector<uint8_t> marks;
  bool operator==(const Snapshot&) const = default;
};

class PlotterTest : public testsupport::GfxFixture,
                    public ::testing::WithParamInterface<std::tuple<const char*, bool>> {
 protected:
  static constexpr int kW = 48;
  static constexpr int kH = 36;
  static constexpr uint32_t kInk = 0x00A5C3E1;
  static constexpr uint32_t kPaper = 0x005A3C1E;

  PlotterTest() : GfxFixture(kW, kH) {}

  void SetUp() override {
    GfxFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    // The format and alpha planes of this run: the layers are made again from them.
    Screen().format = ShellFindPixelFormat(std::get<0>(GetParam()));
    ASSERT_NE(Screen().format, nullptr);
    Screen().alphaPlanes = std::get<1>(GetParam());
    ASSERT_EQ(PortLayersCreate(), 1);
    ASSERT_EQ(PortWorkSurfacesCreate(), 1);
    // The paper colour is the layer's key colour: its pixels take alpha 0.
    LayerConfig config;
    config.word[1] = LAYER_FLAG_APPLY | LAYER_FLAG_COLOR_KEY;
    config.word[3] = Mask(kPaper);
    ASSERT_EQ(Surface_SetConfig(dc_, Layer(), &config), 1);
    glyphBits_.assign(static_cast<size_t>(kGlyphRowBytes) * kGlyphH, 0);
    std::mt19937 rng(7);
    for (auto& b : glyphBits_) b = static_cast<uint8_t>(rng());
  }

  uint32_t Mask(uint32_t v) const {
    const uint32_t bits = Layer()->bitsPerPixel;
    return bits >= 32 ? v : v & ((1u << bits) - 1);
  }

  static size_t PixelBytes(const Surface* s) {
    return static_cast<size_t>(s->rowStride) * s->height;
  }
  static size_t PlaneBytes(const Surface* s) {
    return PortAlphaPlanePtr(s, 0, 0) != nullptr ? static_cast<size_t>(s->width) * s->height
                                                 : 0;
  }
  static size_t MarkBytes(const Surface* s) {
    return s->markMap != nullptr ? static_cast<size_t>(s->markRowLength) * s->height : 0;
  }

  void Seed(Surface* s, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < PixelBytes(s); ++i) s->pixels[i] = static_cast<uint8_t>(rng());
    uint8_t* plane = PortAlphaPlanePtr(s, 0, 0);
    for (size_t i = 0; i < PlaneBytes(s); ++i) plane[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < MarkBytes(s); ++i) s->markMap[i] = static_cast<uint8_t>(rng() % 3);
  }

  static Snapshot Take(const Surface* s) {
    Snapshot snap;
    snap.pixels.assign(s->pixels, s->pixels + PixelBytes(s));
    const uint8_t* plane = PortAlphaPlanePtr(s, 0, 0);
    if (plane != nullptr) snap.plane.assign(plane, plane + PlaneBytes(s));
    if (s->markMap != nullptr) snap.marks.assign(s->markMap, s->markMap + MarkBytes(s));
    return snap;
  }

  void Draw(ShapeKind kind, uint16_t rop) {
    DcSetRasterOp(dc_, rop);
    DcSetPenColor(dc_, kInk);
    DcSetPenSize(dc_, 1, 1);
    DcSetFill(dc_, -1, kInk, kPaper);
    DcSetLineStyle(dc_, kind == ShapeKind::EllipseDashed ? 3 : 0);
    const Rect r{3, 2, 40, 29};
    switch (kind) {
      case ShapeKind::EllipseThin:
      case ShapeKind::EllipseDashed:
        DrawEllipse(dc_, &r);
        break;
      case ShapeKind::ArcThin:
        DrawArc(dc_, &r, 300, 2500);
        break;
      case ShapeKind::PatternFill: {
        // Mixed rows and the all-ink and all-paper rows that go as runs.
        static const uint8_t pattern[8] = {0x55, 0xFF, 0x81, 0x00, 0x3C, 0xAA, 0x0F, 0xE7};
        const Rect c = dc_->clip;
        RasterPatternFill(dc_, std::max<int16_t>(c.left, 1), std::max<int16_t>(c.top, 1),
                          static_cast<int16_t>(c.right - 1), std::min<int16_t>(c.bottom, 33),
                          Mask(kInk), Mask(kPaper), rop, pattern);
        break;
      }
      case ShapeKind::Glyph1Bit:
      case ShapeKind::Glyph2BitNoBlend: {
        GlyphRecord g;
        g.cellWidth = kind == ShapeKind::Glyph1Bit ? kGlyphRowBytes * 8 : kGlyphRowBytes * 4;
        g.cellHeight = kGlyphH;
        g.bpp = kind == ShapeKind::Glyph1Bit ? 1 : 2;
        g.bitmap = glyphBits_.data();
        // Partly off the left and bottom: the clip and the surface cut it.
        GlyphBlit(dc_, &g, 0, g.cellWidth, 0, g.cellHeight, -3, 20);
        GlyphBlit(dc_, &g, 2, 9, 1, 12, 25, 4);
        break;
      }
    }
  }

  // Draws on s as it is and again, from the same contents, with the PutPixel slot
  // wrapped (every write through a slot): both must leave the same pixels, plane and
  // marks. False when the direct drawing changed nothing.
  bool ExpectDirectMatchesSlots(Surface* s, uint32_t seed, const std::function<void()>& draw) {
    const SurfaceOps ops = s->ops;
    Seed(s, seed);
    const Snapshot before = Take(s);
    draw();
    const Snapshot direct = Take(s);
    s->ops.PutPixel = &WrappedPutPixel;
    Seed(s, seed);
    draw();
    const Snapshot slots = Take(s);
    s->ops = ops;
    EXPECT_TRUE(direct.pixels == slots.pixels);
    EXPECT_TRUE(direct.plane == slots.plane);
    EXPECT_TRUE(direct.marks == slots.marks);
    return !(direct == before);
  }

  static constexpr int kGlyphRowBytes = 3;
  static constexpr int kGlyphH = 20;
  std::vector<uint8_t> glyphBits_;
};

TEST_P(PlotterTest, DirectWritesMatchSlotCallsOnEverySurfaceClipAndRasterOp) {
  const ShapeKind kinds[] = {ShapeKind::EllipseThin, ShapeKind::EllipseDashed,
                             ShapeKind::ArcThin,     ShapeKind::PatternFill,
                             ShapeKind::Glyph1Bit,   ShapeKind::Glyph2BitNoBlend};
  // The whole layer, a window, and beyond the layer (the work surfaces are twice as
  // large): pattern rows then run past the copy blocks of 64 pixels.
  const Rect clips[] = {{0, 0, kW - 1, kH - 1}, {7, 5, 30, 22}, {2, 3, 2 * kW - 5, 2 * kH - 9}};
  const bool onWork[] = {false, true};
  uint32_t seed = 1;
  for (bool work : onWork) {
    Surface* s = work ? Work() : Layer();
    ASSERT_EQ(DcSelectSurface(dc_, work ? -1 : 0, work ? s : nullptr), 1);
    for (ShapeKind kind : kinds) {
      for (const Rect& clip : clips) {
        for (uint16_t rop : {ROP_COPY, ROP_AND, ROP_OR, ROP_XOR}) {
          SCOPED_TRACE(std::string(Name(kind)) + (work ? " on a work surface" : " on a layer") +
                       " clip " + std::to_string(clip.left) + " rop " + std::to_string(rop));
          Rect c = clip;
          DcSetClip(dc_, &c);
          const SurfaceOps ops = s->ops;
          if (kind == ShapeKind::Glyph2BitNoBlend) {
            s->ops.BlendPixelRatio = nullptr;
          }
          PortPixelTarget target;
          ASSERT_EQ(PortPixelTargetFor(s, kInk, rop, &target), 1);
          Seed(s, ++seed);
          const Snapshot before = Take(s);
          Draw(kind, rop);
          const Snapshot direct = Take(s);

          s->ops.PutPixel = &WrappedPutPixel;
          ASSERT_EQ(PortPixelTargetFor(s, kInk, rop, &target), 0);
          Seed(s, seed);
          Draw(kind, rop);
          const Snapshot slots = Take(s);
          s->ops = ops;

          EXPECT_FALSE(direct == before) << "the shape drew nothing";
          EXPECT_TRUE(direct.pixels == slots.pixels);
          EXPECT_TRUE(direct.plane == slots.plane);
          EXPECT_TRUE(direct.marks == slots.marks);
        }
      }
    }
  }
}

// Thin ellipse outlines, round rectangles and arcs over the geometries whose walks
// differ: even and odd spans (one centre column or row, or two), flat sides, spans of
// 0 to 2, arcs starting and ending in every quadrant; clipped to the whole surface, to
// the shape's own box (pixels right on the clip's edge) and one pixel inside it. Also
// with thick solid pens, and the ellipses and round rectangles filled solid.
TEST_P(PlotterTest, ThinOutlinesAndSolidFillsMatchSlotCallsOverGeometries) {
  struct Outline {
    Rect r;
    int kind;  // 0 ellipse, 1 round rectangle (radii 3, 2), 2 and 3 arcs
  };
  const Outline outlines[] = {
      {{3, 2, 40, 29}, 0}, {{4, 2, 40, 30}, 0}, {{4, 3, 41, 29}, 0}, {{0, 0, 47, 35}, 0},
      {{10, 10, 10, 10}, 0}, {{10, 10, 11, 11}, 0}, {{10, 10, 12, 12}, 0}, {{5, 4, 5, 30}, 0},
      {{5, 4, 44, 4}, 0},  {{5, 4, 6, 30}, 0},  {{5, 4, 44, 6}, 0},  {{6, 5, 30, 28}, 1},
      {{6, 5, 31, 6}, 1},  {{3, 2, 40, 29}, 2}, {{4, 2, 40, 30}, 2}, {{4, 3, 41, 29}, 3},
      // Tall and narrow on one centre column: the walks reach x = 0 below the top.
      {{5, 4, 7, 30}, 0},  {{10, 4, 14, 34}, 0}, {{4, 5, 30, 7}, 0}, {{10, 4, 14, 34}, 3},
  };
  const uint16_t arcs[][2] = {{0, 0}, {0, 0}, {300, 2500}, {3400, 1700}};
  uint32_t seed = 100;
  int drawn = 0;
  for (bool work : {false, true}) {
    Surface* s = work ? Work() : Layer();
    ASSERT_EQ(DcSelectSurface(dc_, work ? -1 : 0, work ? s : nullptr), 1);
    for (const Outline& o : outlines) {
      const Rect inside{static_cast<int16_t>(o.r.left + 1), static_cast<int16_t>(o.r.top + 1),
                        static_cast<int16_t>(o.r.right - 1), static_cast<int16_t>(o.r.bottom - 1)};
      const Rect clips[] = {{0, 0, kW - 1, kH - 1}, o.r, inside};
      for (const Rect& clip : clips) {
        for (uint16_t rop : {ROP_COPY, ROP_AND, ROP_OR, ROP_XOR}) {
          for (const int16_t style : {int16_t{0}, int16_t{3}, int16_t{4}, int16_t{5}, int16_t{6}}) {
            // Style 4 stands for a solid fill without a pen, in the ink or the key colour;
            // 5 and 6 for solid thick pens, 3 x 3 and 2 x 4.
            const bool fill = style == 4;
            const bool thick = style >= 5;
            if (fill && o.kind >= 2) {
              continue;
            }
            const uint32_t fillColour = (seed & 1) != 0 ? kInk : kPaper;
            SCOPED_TRACE(std::string(work ? "work surface" : "layer") + " rect " +
                         std::to_string(o.r.left) + "," + std::to_string(o.r.top) + "," +
                         std::to_string(o.r.right) + "," + std::to_string(o.r.bottom) +
                         " kind " + std::to_string(o.kind) + " clip " +
                         std::to_string(clip.left) + "," + std::to_string(clip.top) + " rop " +
                         std::to_string(rop) + " style " + std::to_string(style));
            auto draw = [&] {
              DcSetRasterOp(dc_, rop);
              DcSetPenColor(dc_, fill ? COLOR_NONE : kInk);
              DcSetPenSize(dc_, thick ? static_cast<int16_t>(style == 5 ? 3 : 2) : 1,
                           thick ? static_cast<int16_t>(style == 5 ? 3 : 4) : 1);
              if (fill) {
                DcSetFill(dc_, FILL_SOLID_FOREGROUND, Mask(fillColour), 0);
              } else {
                DcSetFillPattern(dc_, FILL_NONE);
              }
              DcSetLineStyle(dc_, static_cast<uint16_t>(fill || thick ? 0 : style));
              Rect c = clip;
              DcSetClip(dc_, &c);
              if (o.kind == 0) {
                DrawEllipse(dc_, &o.r);
              } else if (o.kind == 1) {
                DrawRoundRect(dc_, &o.r, 3, 2);
              } else {
                DrawArc(dc_, &o.r, arcs[o.kind][0], arcs[o.kind][1]);
              }
            };
            drawn += ExpectDirectMatchesSlots(s, ++seed, draw) ? 1 : 0;
          }
        }
      }
    }
  }
  EXPECT_GT(drawn, 0);
}

// Solid polygon fills (convex, concave and self-crossing, one partly off the surface)
// in the foreground and the background colour, clipped three ways, with every raster op.
TEST_P(PlotterTest, SolidPolygonFillsMatchSlotCalls) {
  const std::vector<std::vector<Point>> shapes = {
      {{10, 2}, {30, 2}, {40, 17}, {30, 33}, {10, 33}, {1, 17}},
      {{24, 0}, {29, 12}, {46, 12}, {32, 20}, {38, 35}, {24, 26}, {10, 35}, {16, 20},
       {2, 12}, {19, 12}},
      {{3, 3}, {44, 30}, {44, 3}, {3, 30}},
      {{-10, -5}, {60, 8}, {20, 50}},
  };
  const Rect clips[] = {{0, 0, kW - 1, kH - 1}, {7, 5, 30, 22}, {-4, -4, 2 * kW, 2 * kH}};
  uint32_t seed = 500;
  for (bool work : {false, true}) {
    Surface* s = work ? Work() : Layer();
    ASSERT_EQ(DcSelectSurface(dc_, work ? -1 : 0, work ? s : nullptr), 1);
    for (size_t k = 0; k < shapes.size(); ++k) {
      for (const Rect& clip : clips) {
        for (uint16_t rop : {ROP_COPY, ROP_AND, ROP_OR, ROP_XOR}) {
          for (int16_t fill : {FILL_SOLID_FOREGROUND, FILL_SOLID_BACKGROUND}) {
            SCOPED_TRACE(std::string(work ? "work surface" : "layer") + " shape " +
                         std::to_string(k) + " clip " + std::to_string(clip.left) + " rop " +
                         std::to_string(rop) + " fill " + std::to_string(fill));
            auto draw = [&] {
              DcSetRasterOp(dc_, rop);
              DcSetPenColor(dc_, COLOR_NONE);
              DcSetFill(dc_, fill, Mask(kInk), Mask(kPaper));
              dc_->clip = clip;
              std::vector<Point> points = shapes[k];
              PointList list;
              list.count = static_cast<int16_t>(points.size());
              list.points = points.data();
              DrawPolygon(dc_, &list);
            };
            EXPECT_TRUE(ExpectDirectMatchesSlots(s, ++seed, draw)) << "the polygon drew nothing";
          }
        }
      }
    }
  }
}

// Thin solid lines, whole and cut by the clip or the surface's edge, in every direction:
// written directly they take the pixels the Line slot gives the whole line (and the runs
// it gives a cut one), with the same plane bytes and marks.
TEST_P(PlotterTest, ThinLinesWholeAndCutMatchSlotCalls) {
  const LineSegment lines[] = {
      {2, 3, 45, 20},    {45, 20, 2, 3},   {40, 1, 3, 33},   {3, 33, 40, 1},    {5, 5, 30, 30},
      {30, 5, 5, 30},    {4, 9, 44, 9},    {44, 10, 4, 10},  {12, 2, 12, 34},   {13, 34, 13, 2},
      {-20, -7, 70, 40}, {60, 50, -9, -3}, {-5, 17, 90, 19}, {23, -30, 25, 90}, {6, 7, 7, 8},
  };
  const Rect clips[] = {{0, 0, kW - 1, kH - 1}, {7, 5, 30, 22}, {-4, -4, 2 * kW, 2 * kH}};
  uint32_t seed = 900;
  for (bool work : {false, true}) {
    Surface* s = work ? Work() : Layer();
    ASSERT_EQ(DcSelectSurface(dc_, work ? -1 : 0, work ? s : nullptr), 1);
    for (const LineSegment& l : lines) {
      for (const Rect& clip : clips) {
        for (uint16_t rop : {ROP_COPY, ROP_AND, ROP_OR, ROP_XOR}) {
          SCOPED_TRACE(std::string(work ? "work surface" : "layer") + " line " +
                       std::to_string(l.x1) + "," + std::to_string(l.y1) + " to " +
                       std::to_string(l.x2) + "," + std::to_string(l.y2) + " clip " +
                       std::to_string(clip.left) + " rop " + std::to_string(rop));
          auto draw = [&] {
            DcSetRasterOp(dc_, rop);
            DcSetPenColor(dc_, kInk);
            DcSetPenSize(dc_, 1, 1);
            DcSetLineStyle(dc_, 0);
            dc_->clip = clip;
            RasterLine(dc_, l.x1, l.y1, l.x2, l.y2, kInk, rop);
          };
          EXPECT_TRUE(ExpectDirectMatchesSlots(s, ++seed, draw)) << "the line drew nothing";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlotterTest,
                         ::testing::Combine(::testing::Values("RGB565", "RGB888"),
                                            ::testing::Bool()));

// Only the port's own surfaces are written directly: a copy of a layer, with the
// port's slots, is somebody else's surface.
class PixelTargetTest : public testsupport::GfxFixture {};

TEST_F(PixelTargetTest, OnlyForThePortsOwnSurfaces) {
  PortPixelTarget target;
  EXPECT_EQ(PortPixelTargetFor(Layer(), 1, ROP_COPY, &target), 1);
  EXPECT_EQ(PortPixelTargetFor(Work(SURFACE_WORK_B), 1, ROP_COPY, &target), 1);
  Surface copy = *Layer();
  EXPECT_EQ(PortPixelTargetFor(&copy, 1, ROP_COPY, &target), 0);
  Surface* layer = Layer();
  layer->ops.PutPixel = &WrappedPutPixel;
  EXPECT_EQ(PortPixelTargetFor(layer, 1, ROP_COPY, &target), 0);
  layer->ops.PutPixel = &Surface_PutPixel;
}

}  // namespace
