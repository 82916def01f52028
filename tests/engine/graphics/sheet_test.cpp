// One sheet with every primitive of the graphics core, drawn through a drawing
// context into an RGB565 layer and compared pixel for pixel with
// tests/golden/graphics_sheet.bmp, which a person can open. After a deliberate change
// of the drawing, GUI_UPDATE_GOLDEN=1 writes the sheet anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_polygon.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/port/port_image.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_copy_area.h"
#include "engine/port/port_display.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/support.h"
#include "tests/support/golden_sheet.h"

namespace {

constexpr int kW = 240;
constexpr int kH = 240;
const std::string kGolden = std::string(GUI_SOURCE_DIR) + "/tests/golden/graphics_sheet.bmp";

class GraphicsSheet : public testsupport::GfxFixture {
 protected:
  GraphicsSheet() : GfxFixture(kW, kH) {}

  void SetUp() override {
    GfxFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    UseLayerFormat();
  }

  // Layer 0 as 0xRRGGBB bytes, expanded as the window shows them.
  static std::vector<uint8_t> Rgb() {
    const Surface* s = PortSurfaceGet(0);
    const ChannelInfo r = PortMaskInfo(0xF800), g = PortMaskInfo(0x07E0), b = PortMaskInfo(0x001F);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint32_t v = PortPixelRead(s->pixels + static_cast<size_t>(y) * s->rowStride +
                                       static_cast<size_t>(x) * 2, 16);
        rgb.push_back(static_cast<uint8_t>(PortChannelExpand(v, 0xF800, r.shift, r.lowBit, r.fill)));
        rgb.push_back(static_cast<uint8_t>(PortChannelExpand(v, 0x07E0, g.shift, g.lowBit, g.fill)));
        rgb.push_back(static_cast<uint8_t>(PortChannelExpand(v, 0x001F, b.shift, b.lowBit, b.fill)));
      }
    }
    return rgb;
  }

  void Rect4(int16_t l, int16_t t, int16_t r, int16_t b) {
    Rect rc{l, t, r, b};
    DrawRect(dc_, &rc);
  }

  void Draw() {
    // Background and a frame round each cell of a 4 x 2 grid.
    DcSetPenColor(dc_, COLOR_NONE);
    DcSetFill(dc_, FILL_SOLID_FOREGROUND, 0x202830, 0);
    Rect4(0, 0, kW - 1, kH - 1);
    DcSetFill(dc_, FILL_NONE, 0, 0);
    DcSetPenColor(dc_, 0x808080);
    for (int16_t cx = 0; cx < 4; ++cx) {
      for (int16_t cy = 0; cy < 3; ++cy) {
        Rect4(static_cast<int16_t>(cx * 60), static_cast<int16_t>(cy * 80),
              static_cast<int16_t>(cx * 60 + 59), static_cast<int16_t>(cy * 80 + 79));
      }
    }

    // Cell 0: solid fill with an outline, pattern fills, an XOR rectangle across them.
    DcSetPenColor(dc_, 0xFFFFFF);
    DcSetFill(dc_, FILL_SOLID_FOREGROUND, 0xC03030, 0);
    Rect4(5, 5, 54, 24);
    for (int16_t i = 0; i < 4; ++i) {
      DcSetFill(dc_, static_cast<int16_t>(2 + i * 5), 0xFFFF00, 0x0040A0);
      Rect4(static_cast<int16_t>(5 + i * 13), 30, static_cast<int16_t>(15 + i * 13), 74);
    }
    DcSetRasterOp(dc_, ROP_XOR);
    DcSetPenColor(dc_, COLOR_NONE);
    DcSetFill(dc_, FILL_SOLID_FOREGROUND, 0xFFFFFF, 0);
    Rect4(20, 15, 40, 60);
    DcSetRasterOp(dc_, ROP_COPY);

    // Cell 1: a fan of thin lines.
    DcSetPenColor(dc_, 0x40FF40);
    for (int16_t i = 0; i <= 10; ++i) {
      LineSegment l{90, 75, static_cast<int16_t>(62 + i * 5), 3};
      DrawLine(dc_, &l);
    }
    // Cell 2: the eight dash styles.
    DcSetPenColor(dc_, 0xFFFFFF);
    for (uint16_t s = 1; s <= 8; ++s) {
      DcSetLineStyle(dc_, s);
      LineSegment l{124, static_cast<int16_t>(s * 9), 176, static_cast<int16_t>(s * 9 + 4)};
      DrawLine(dc_, &l);
    }
    DcSetLineStyle(dc_, 0);
    // Cell 3: thick lines, straight and slanted.
    DcSetPenColor(dc_, 0xFF8000);
    struct Thick {
      int16_t w, h, x1, y1, x2, y2;
    } thick[] = {{3, 3, 185, 10, 235, 10}, {5, 5, 190, 20, 190, 70}, {4, 4, 200, 25, 232, 70},
                 {2, 2, 232, 25, 205, 70}};
    for (const auto& t : thick) {
      DcSetPenSize(dc_, t.w, t.h);
      LineSegment l{t.x1, t.y1, t.x2, t.y2};
      DrawLine(dc_, &l);
    }
    DcSetPenSize(dc_, 1, 1);

    // Cell 4: a triangle and a self-crossing star (even-odd).
    Point tri[3] = {{30, 85}, {55, 150}, {5, 130}};
    PointList triList{3, tri, {}};
    DcSetPenColor(dc_, 0xFFFFFF);
    DcSetFill(dc_, FILL_SOLID_FOREGROUND, 0x3080FF, 0);
    DrawPolygon(dc_, &triList);
    // Cell 5: the star with a pattern and an origin moved into the cell.
    Point star[5] = {{30, 2}, {48, 58}, {2, 22}, {58, 22}, {12, 58}};
    PointList starList{5, star, {}};
    Point origin{-60, -90};
    DcOffsetOrigin(dc_, &origin);
    DcSetFill(dc_, 21, 0xFF40FF, 0x400040);
    DrawPolygon(dc_, &starList);
    Point back{60, 90};
    DcOffsetOrigin(dc_, &back);

    // Cells 6 and 7: a picture drawn on a work surface, copied plainly, rotated by 30
    // degrees and stretched to twice its width.
    DrawContext* work = DcCreate(0);
    ASSERT_NE(work, nullptr);
    ASSERT_EQ(DcSelectSurface(work, -1, PortSurfaceGet(SURFACE_WORK_A)), 1);
    DcSetPixelFormat(work, 1, 0xF800, 0x07E0, 0x001F);
    DcSetPenColor(work, 0xFFFFFF);
    DcSetFill(work, FILL_SOLID_FOREGROUND, 0x00C0C0, 0);
    Rect pic{0, 0, 23, 23};
    DrawRect(work, &pic);
    DcSetFill(work, FILL_SOLID_FOREGROUND, 0xFF0000, 0);
    Rect dot{6, 6, 11, 11};
    DrawRect(work, &dot);
    auto copy = [&](int16_t x, int16_t y, int16_t w, int16_t h, uint8_t rotate, int16_t angle) {
      CopyAreaSource src;
      src.imageWidth = 24;
      src.imageHeight = 24;
      src.copyWidth = 24;
      src.copyHeight = 24;
      CopyAreaTarget dst;
      dst.x = x;
      dst.y = y;
      dst.width = w;
      dst.height = h;
      dst.clip = {0, 0, kW - 1, kH - 1};
      dst.rotateOn = rotate;
      dst.rotationAngle = angle;
      DcCopyArea(work, src, dc_, dst);
    };
    copy(125, 88, 24, 24, 0, 0);
    copy(150, 120, 24, 24, 1, 30);
    copy(185, 88, 48, 24, 0, 0);
    DcDestroy(work);

    DrawCurves();
    DrawImages();
  }

  // Cells 8 to 10: ellipses, arcs and pies, rounded rectangles and bevels.
  void DrawCurves() {
    DcSetPenColor(dc_, 0xFFFFFF);
    DcSetFill(dc_, FILL_SOLID_FOREGROUND, 0x30A030, 0);
    Rect e1{5, 165, 54, 194};
    DrawEllipse(dc_, &e1);
    DcSetFill(dc_, FILL_NONE, 0, 0);
    DcSetPenColor(dc_, 0xFFC000);
    DcSetPenSize(dc_, 3, 3);
    Rect e2{8, 200, 51, 234};
    DrawEllipse(dc_, &e2);
    DcSetPenSize(dc_, 1, 1);
    DcSetLineStyle(dc_, 2);
    DcSetPenColor(dc_, 0xFFFFFF);
    Rect e3{18, 208, 41, 226};
    DrawEllipse(dc_, &e3);
    DcSetLineStyle(dc_, 0);

    DcSetPenColor(dc_, 0x00FFFF);
    Rect a1{65, 165, 114, 214};
    DrawArc(dc_, &a1, 0, 900);
    DrawArc(dc_, &a1, 1800, 2700);
    DcSetPenColor(dc_, 0xFFFFFF);
    DcSetFill(dc_, FILL_SOLID_FOREGROUND, 0xC04040, 0);
    Rect p1{70, 170, 109, 209};
    DrawPie(dc_, &p1, 450, 1350);
    DcSetFill(dc_, 16, 0x4040FF, 0x000040);
    Rect p2{75, 195, 114, 234};
    DrawPie(dc_, &p2, 2250, 3150);

    DcSetPenColor(dc_, 0xFFFFFF);
    DcSetFill(dc_, FILL_SOLID_FOREGROUND, 0x606000, 0);
    Rect rr{125, 165, 174, 189};
    DrawRoundRect(dc_, &rr, 8, 6);
    BorderStyle bevel;
    bevel.enabled = 1;
    bevel.light = 0xE0E0E0;
    bevel.dark = 0x404040;
    bevel.frame = 0x000000;
    bevel.width = 3;
    Rect inner{};
    Rect b1{125, 195, 148, 234};
    DrawBevelRect(dc_, &b1, &inner, &bevel, 0);
    Rect b2{151, 195, 174, 234};
    DrawBevelRect(dc_, &b2, &inner, &bevel, 1);
    Rect b3{65, 218, 94, 236};
    DrawBevelEllipse(dc_, &b3, &inner, &bevel, 0);
  }

  // Cell 11: a raw 16-bit image, the same stripes run-length encoded with a 16-bit
  // row table, and a colour-keyed raw image (its magenta stays transparent).
  void DrawImages() {
    static uint8_t raw[20 * 20 * 2];
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        const uint16_t v = static_cast<uint16_t>(((x * 31 / 19) << 11) | ((y * 63 / 19) << 5) | 8);
        raw[(y * 20 + x) * 2] = static_cast<uint8_t>(v & 0xFF);
        raw[(y * 20 + x) * 2 + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    ImageRecord rawImage;
    rawImage.type = 3;
    rawImage.width = 20;
    rawImage.height = 20;
    rawImage.bitsPerPixel = 16;
    rawImage.dataSize = sizeof raw;
    rawImage.data = raw;
    ImageRecord* rawRef = &rawImage;
    DrawImage(dc_, &rawRef, 185, 165, 0, 0, 0);

    // 16 x 8: per row eight pixels of one colour, eight of another.
    static uint8_t rle[8 * 2 + 8 * 7];
    for (int r = 0; r < 8; ++r) {
      const uint16_t offset = static_cast<uint16_t>(16 + r * 7);
      rle[r * 2] = static_cast<uint8_t>(offset & 0xFF);
      rle[r * 2 + 1] = static_cast<uint8_t>(offset >> 8);
      const uint16_t a = r % 2 == 0 ? 0xF800 : 0x07E0;
      const uint16_t b = 0x001F;
      uint8_t* row = rle + offset;
      row[0] = 0x88;
      row[1] = static_cast<uint8_t>(a & 0xFF);
      row[2] = static_cast<uint8_t>(a >> 8);
      row[3] = 0x88;
      row[4] = static_cast<uint8_t>(b & 0xFF);
      row[5] = static_cast<uint8_t>(b >> 8);
      row[6] = 0x00;
    }
    ImageRecord rleImage;
    rleImage.type = 1;
    rleImage.width = 16;
    rleImage.height = 8;
    rleImage.bitsPerPixel = 16;
    rleImage.flags = IMAGE_FLAG_ROW_TABLE_16;
    rleImage.dataSize = sizeof rle;
    rleImage.data = rle;
    ImageRecord* rleRef = &rleImage;
    DrawImage(dc_, &rleRef, 210, 165, 0, 0, 0);

    // Magenta corners around a white cross.
    static uint8_t keyed[12 * 12 * 2];
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const bool cross = (x >= 4 && x < 8) || (y >= 4 && y < 8);
        const uint16_t v = cross ? 0xFFFF : 0xF81F;
        keyed[(y * 12 + x) * 2] = static_cast<uint8_t>(v & 0xFF);
        keyed[(y * 12 + x) * 2 + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    ImageRecord keyedImage;
    keyedImage.type = 12;
    keyedImage.width = 12;
    keyedImage.height = 12;
    keyedImage.bitsPerPixel = 16;
    keyedImage.dataSize = sizeof keyed;
    keyedImage.data = keyed;
    keyedImage.keyColor = 0xFF00FF;
    ImageRecord* keyedRef = &keyedImage;
    DrawImage(dc_, &keyedRef, 212, 200, 0, 0, 0);
    // The same image cropped to its top-left 8 x 8 through the size arguments.
    DrawImage(dc_, &keyedRef, 190, 205, 8, 8, 0);
  }

};

TEST_F(GraphicsSheet, EveryPrimitiveDrawsAsOnTheGoldenSheet) {
  Draw();
  std::vector<uint8_t> drawn = Rgb();
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectGoldenSheet(kGolden, kW, kH, drawn));
}

}  // namespace
