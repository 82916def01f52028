// One-bit glyphs on the port's own surfaces go row by row, and rendered glyphs come from
// the font service's cache: both must give exactly the pixels, alpha planes and marks of
// the per-pixel slot path with the cache off.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/port/port_font.h"
#include "engine/port/port_glyph_rows.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"
#include "tests/support/gfx_fixture.h"

namespace {

using testsupport::GfxFixture;

// The port's own slot behind another address: the glyph code then takes the per-pixel
// path, as on any surface it does not know.
void ViaSlot(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour, uint16_t rop) {
  Surface_PutPixel(dc, s, x, y, colour, rop);
}

// An 8-bit screen format (none of the shell's table has 8 bits).
const PixelFormat kFormat8 = [] {
  PixelFormat f;
  f.name[0] = u'8';
  f.bitsPerPixel = 8;
  f.redMask = 0xE0;
  f.greenMask = 0x1C;
  f.blueMask = 0x03;
  return f;
}();

struct State {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> plane;
  std::vector<uint8_t> marks;
  bool operator==(const State&) const = default;
};

uint8_t* PlaneOf(const Surface* s) { return PortAlphaPlanePtr(s, 0, 0); }

State Take(const Surface* s) {
  State st;
  st.pixels.assign(s->pixels, s->pixels + static_cast<size_t>(s->rowStride) * s->height);
  if (const uint8_t* plane = PlaneOf(s)) {
    st.plane.assign(plane, plane + static_cast<size_t>(s->width) * s->height);
  }
  if (s->markMap != nullptr) {
    st.marks.assign(s->markMap, s->markMap + static_cast<size_t>(s->markRowLength) * s->height);
  }
  return st;
}

void Put(Surface* s, const State& st) {
  std::memcpy(s->pixels, st.pixels.data(), st.pixels.size());
  if (uint8_t* plane = PlaneOf(s)) std::memcpy(plane, st.plane.data(), st.plane.size());
  if (s->markMap != nullptr) std::memcpy(s->markMap, st.marks.data(), st.marks.size());
}

// Random bytes everywhere, so every raster op and every plane or mark write shows.
State Noise(const Surface* s, uint32_t seed) {
  std::mt19937 random(seed);
  State st = Take(s);
  for (auto* bytes : {&st.pixels, &st.plane, &st.marks}) {
    for (uint8_t& b : *bytes) b = static_cast<uint8_t>(random());
  }
  return st;
}

// Where the glyphs go.
struct SurfaceKind {
  const char* name;
  const char* format;  // a row of the shell's table, or "8" for an 8-bit format
  bool planes;
  uint16_t id;  // a layer, or SURFACE_WORK_A / SURFACE_WORK_B
  int key;      // layers: 0 no colour key, 1 keyed to the pen, 2 keyed to another colour
};

const SurfaceKind kSurfaces[] = {
    {"layer 565 with planes", "RGB565", true, 0, 0},
    {"layer 565 without planes", "RGB565", false, 1, 0},
    {"layer 565 keyed to the pen", "RGB565", true, 0, 1},
    {"layer 565 keyed to another colour", "RGB565", true, 2, 2},
    {"layer 888 with planes", "RGB888", true, 0, 0},
    {"layer 8-bit with planes", "8", true, 1, 0},
    {"work surface A 565", "RGB565", true, SURFACE_WORK_A, 0},
    {"work surface B 888", "RGB888", true, SURFACE_WORK_B, 0},
    {"work surface A 8-bit", "8", true, SURFACE_WORK_A, 0},
};

class GlyphRowsTest : public GfxFixture {
 protected:
  static constexpr int kW = 72;
  static constexpr int kH = 40;
  static constexpr uint32_t kPen = 0x5AC3;

  GlyphRowsTest() : GfxFixture(kW, kH) {}

  void SetUp() override {
    GfxFixture::SetUp();
    ASSERT_EQ(PortFontInit(), 1u);
  }
  void TearDown() override {
    if (font_ != nullptr) {
      DcSetFontHandle(dc_, nullptr);
      TextFontClose(font_);
    }
    PortFontTerm();
    PortFontSetGlyphCacheLimit(FONT_GLYPH_CACHE_DEFAULT_BYTES);
    GfxFixture::TearDown();
  }

  // Surfaces of the kind's format, the context drawing on the kind's surface.
  Surface* Use(const SurfaceKind& kind) {
    Screen().format =
        std::strcmp(kind.format, "8") == 0 ? &kFormat8 : ShellFindPixelFormat(kind.format);
    Screen().alphaPlanes = kind.planes;
    EXPECT_EQ(PortLayersCreate(), 1);
    EXPECT_EQ(PortWorkSurfacesCreate(), 1);
    Surface* s = nullptr;
    if (kind.id < PORT_LAYER_COUNT) {
      EXPECT_EQ(DcSelectSurface(dc_, static_cast<int16_t>(kind.id), nullptr), 1);
      s = Layer(kind.id);
    } else {
      s = Work(kind.id);
      EXPECT_EQ(DcSelectSurface(dc_, -1, s), 1);
    }
    if (kind.key != 0) {
      LayerConfig config;
      config.word[0] = kind.id;
      config.word[1] = LAYER_FLAG_APPLY | LAYER_FLAG_COLOR_KEY;
      config.word[3] = kind.key == 1 ? kPen : kPen ^ 1u;
      EXPECT_EQ(Surface_SetConfig(nullptr, s, &config), 1);
    }
    return s;
  }

  void OpenFont(const char16_t* face, uint8_t size, uint8_t weight, uint8_t style) {
    if (font_ != nullptr) TextFontClose(font_);
    FontRecord record;
    std::memcpy(record.faceName, face, (std::char_traits<char16_t>::length(face) + 1) * 2);
    record.size = size;
    record.weight = weight;
    record.styleFlags = style;
    font_ = DcOpenFont(dc_, &record);
    ASSERT_NE(font_, nullptr);
  }

  // Draws s's state from before with the per-pixel path and the cache off, and with
  // the port's own slot and the cache on; both states after.
  template <typename Draw>
  void Compare(Surface* s, const State& before, Draw&& draw, const std::string& what) {
    PortFontSetGlyphCacheLimit(0);
    s->ops.PutPixel = &ViaSlot;
    Put(s, before);
    draw();
    const State reference = Take(s);
    s->ops.PutPixel = &Surface_PutPixel;
    ASSERT_FALSE(reference == before) << what << ": nothing drawn";
    PortFontSetGlyphCacheLimit(FONT_GLYPH_CACHE_DEFAULT_BYTES);
    for (int pass = 0; pass < 2; ++pass) {  // the glyphs rendered, then from the cache
      Put(s, before);
      draw();
      const State fast = Take(s);
      ASSERT_EQ(fast.pixels, reference.pixels) << what << " pass " << pass;
      ASSERT_EQ(fast.plane, reference.plane) << what << " pass " << pass;
      ASSERT_EQ(fast.marks, reference.marks) << what << " pass " << pass;
    }
  }

  FontHandle* font_ = nullptr;
};

struct FontCase {
  const char16_t* face;
  uint8_t size;
  uint8_t weight;
  uint8_t style;  // bit 0 italic
};

const FontCase kFonts[] = {
    {u"DejaVu Sans", 16, 1, 0},
    {u"DejaVu Serif", 11, 2, 1},
    {u"ＭＳ ゴシック", 24, 1, 0},
    {u"DejaVu Sans", 31, 2, 0},
};

const char16_t kText[] = u"Ag Wj 0%\u00E9\uFF71\u6F22|";

// Text through the layouts and through single glyphs running off every edge, on each
// kind of surface, clipped three ways, with every raster op.
TEST_F(GlyphRowsTest, TextIsTheSameWithCacheAndRowsAsPixelByPixel) {
  for (size_t k = 0; k < std::size(kSurfaces); ++k) {
    const SurfaceKind& kind = kSurfaces[k];
    Surface* s = Use(kind);
    const State before = Noise(s, static_cast<uint32_t>(k) + 1);
    const int w = s->width;
    const int h = s->height;
    for (const FontCase& f : kFonts) {
      OpenFont(f.face, f.size, f.weight, f.style);
      // Each clip with two raster ops; each op twice over the clips.
      const int kPairs[][2] = {{0, ROP_COPY}, {0, ROP_XOR}, {1, ROP_AND},
                               {1, ROP_OR},   {2, ROP_COPY}, {2, ROP_XOR}};
      for (const auto& pair : kPairs) {
        const int clip = pair[0];
        const auto rop = static_cast<uint16_t>(pair[1]);
        {
          auto draw = [&] {
            DcSetPenColor(dc_, kPen);
            DcSetFillBg(dc_, COLOR_NONE);
            DcSetRasterOp(dc_, rop);
            const Rect inner{3, 2, static_cast<int16_t>(w - 7), static_cast<int16_t>(h - 4)};
            DcSetClip(dc_, clip == 1 ? &inner : nullptr);
            if (clip == 2) {
              // A clip past the surface: the surface's own bounds cut the pixels.
              dc_->clip = Rect{-50, -50, static_cast<int16_t>(w + 60),
                               static_cast<int16_t>(h + 60)};
            }
            TextLayout layout;
            layout.textColor = kPen;
            const Rect box{-5, 1, static_cast<int16_t>(w + 5), static_cast<int16_t>(h - 1)};
            DrawTextBox(dc_, &box, &layout, kText);
            DcSetPenColor(dc_, kPen);
            for (int16_t y : {static_cast<int16_t>(-f.size / 2), static_cast<int16_t>(h / 3),
                              static_cast<int16_t>(h - f.size / 2)}) {
              DcMoveTo(dc_, static_cast<int16_t>(-f.size / 3), y);
              for (const char16_t* c = kText; *c != 0; ++c) {
                GlyphRecord glyph;
                ASSERT_EQ(gfx::TextGlyphRender(dc_, c, &glyph), 1u);
                GlyphDraw(dc_, &glyph);
              }
            }
          };
          Compare(s, before, draw,
                  std::string(kind.name) + ", size " + std::to_string(f.size) + ", clip " +
                      std::to_string(clip) + ", rop " + std::to_string(rop));
          if (HasFatalFailure()) return;
        }
      }
    }
    DcSetFontHandle(dc_, nullptr);
    TextFontClose(font_);
    font_ = nullptr;
    DcSetRasterOp(dc_, ROP_COPY);
  }
  const FontGlyphCacheStats stats = PortFontGlyphCacheStats();
  EXPECT_GT(stats.renderHits, stats.renderMisses) << "the cache was used";
}

// Random one-bit bitmaps up to 70 columns (whole 0xFF bytes, runs across bytes, ragged
// ends) in random windows, placed over every edge of the surface.
TEST_F(GlyphRowsTest, RandomBitmapsInRandomWindows) {
  std::mt19937 random(20);
  auto pick = [&random](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random);
  };
  for (size_t k = 0; k < std::size(kSurfaces); ++k) {
    const SurfaceKind& kind = kSurfaces[k];
    Surface* s = Use(kind);
    const State before = Noise(s, static_cast<uint32_t>(k) + 100);
    for (int n = 0; n < 60; ++n) {
      const int width = pick(1, 70);
      const int height = pick(1, 30);
      const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
      std::vector<uint8_t> bits(rowBytes * static_cast<size_t>(height));
      const int density = pick(0, 4);  // sparse to solid
      for (uint8_t& b : bits) {
        b = static_cast<uint8_t>(random());
        if (density == 0) b &= static_cast<uint8_t>(random());
        if (density == 4) b = static_cast<uint8_t>(b | random() | 0xF0u);
        if (density == 3 && (random() & 1) != 0) b = 0xFF;
      }
      GlyphRecord glyph;
      glyph.cellWidth = static_cast<int16_t>(width);
      glyph.cellHeight = static_cast<int16_t>(height);
      glyph.bpp = 1;
      glyph.bitmap = bits.data();
      const auto sourceX = static_cast<int16_t>(pick(0, width - 1));
      const auto sourceY = static_cast<int16_t>(pick(0, height - 1));
      const auto columns = static_cast<int16_t>(pick(1, width + 3));
      const auto rows = static_cast<int16_t>(pick(1, height + 3));
      const auto x = static_cast<int16_t>(pick(-width, s->width + 4));
      const auto y = static_cast<int16_t>(pick(-height, s->height + 4));
      const auto rop = static_cast<uint16_t>(pick(0, 3));
      const bool override = pick(0, 3) == 0;
      auto draw = [&] {
        DcSetPenColor(dc_, kPen);
        DcSetRasterOp(dc_, rop);
        dc_->markOverride = override ? 1 : 0;
        dc_->markOverrideValue = 37;
        dc_->clip = Rect{-100, -100, 500, 500};
        GlyphBlit(dc_, &glyph, sourceX, columns, sourceY, rows, x, y);
      };
      // A window wholly off the surface may draw nothing: compare without insisting.
      PortFontSetGlyphCacheLimit(0);
      s->ops.PutPixel = &ViaSlot;
      Put(s, before);
      draw();
      const State reference = Take(s);
      s->ops.PutPixel = &Surface_PutPixel;
      Put(s, before);
      draw();
      const State fast = Take(s);
      ASSERT_EQ(fast.pixels, reference.pixels) << kind.name << " bitmap " << n;
      ASSERT_EQ(fast.plane, reference.plane) << kind.name << " bitmap " << n;
      ASSERT_EQ(fast.marks, reference.marks) << kind.name << " bitmap " << n;
    }
    dc_->markOverride = 0;
  }
}

TEST_F(GlyphRowsTest, OnlyThePortsOwnSurfacesWithTheirOwnSlotGoRowByRow) {
  const uint8_t bits[] = {0xFF, 0x81};
  GlyphBitsWindow window;
  window.bitmap = bits;
  window.rowBytes = 1;
  window.endColumn = 8;
  window.endRow = 2;
  Fill(Layer(0), 0);
  // A copy of a layer's record is not the layer, though it shares the pixels.
  Surface copy = *Layer(0);
  EXPECT_FALSE(PortGlyphRowsDraw(&copy, window, 0xFFFF, ROP_COPY, 0));
  EXPECT_FALSE(PortGlyphRowsDraw(nullptr, window, 0xFFFF, ROP_COPY, 0));
  Layer(0)->ops.PutPixel = &ViaSlot;
  EXPECT_FALSE(PortGlyphRowsDraw(Layer(0), window, 0xFFFF, ROP_COPY, 0));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(Layer(0), x, 0), 0u);
  Layer(0)->ops.PutPixel = &Surface_PutPixel;
  EXPECT_TRUE(PortGlyphRowsDraw(Layer(0), window, 0xFFFF, ROP_COPY, 0));
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(Pixel(Layer(0), x, 0), 0xFFFFu);
    EXPECT_EQ(Pixel(Layer(0), x, 1), x == 0 || x == 7 ? 0xFFFFu : 0u) << x;
  }
}

// As the slot does, a set bit marks the display drawn, even off the surface; a window
// without ink does not.
TEST_F(GlyphRowsTest, InkSetsTheDrawnFlag) {
  PortSurfacesResetForTesting();
  ASSERT_EQ(PortLayersCreate(), 1);
  ASSERT_EQ(PortWorkSurfacesCreate(), 1);
  ASSERT_EQ(PortDisplayDrawn(), 0);
  const uint8_t bits[] = {0x00, 0x00, 0x10};
  GlyphBitsWindow window;
  window.bitmap = bits;
  window.rowBytes = 1;
  window.endColumn = 8;
  window.endRow = 2;
  EXPECT_TRUE(PortGlyphRowsDraw(Layer(0), window, 0xFFFF, ROP_COPY, 0));
  EXPECT_EQ(PortDisplayDrawn(), 0);
  window.endRow = 3;
  window.shiftY = -100;  // off the surface
  EXPECT_TRUE(PortGlyphRowsDraw(Layer(0), window, 0xFFFF, ROP_COPY, 0));
  EXPECT_EQ(PortDisplayDrawn(), 1);
}

}  // namespace
