/*
 * Checks the surfaces that PortLayersCreate and PortWorkSurfacesCreate build from the screen
 * configuration the shell hook returns. There are three layers, ids 0 to 2, each with a palette
 * and an optional alpha plane, and two work surfaces, each with a mark map. The drawing slots
 * (PutPixel, HLine, FillRect, Line) clip to the surface and apply a raster op. On layers with
 * planes they set the alpha byte to 255, or to 0 where the colour key matches, and they set
 * PortDisplayDrawn. Work surfaces need the layers first. The fixture routes the hook to g_screen,
 * and Start resets, configures and creates both kinds.
 */
#include "engine/port/port_surface.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/sanitizer.h"
#include "engine/port/port_display.h"
#include "engine/port/port_services.h"
#include "host/shell_settings.h"
#include "tests/support/failing_new.h"
#include "tests/support/support.h"

#if GUI_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using testsupport::g_failNothrowCall;
using testsupport::g_nothrowCalls;

using Points = std::set<std::pair<int, int>>;

// The hook reads this global, so Configure only has to change it before creation. TearDown sets it
// back to its default.
ScreenConfig g_screen;
const ScreenConfig* ScreenConfigHook() { return &g_screen; }

class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_.screenConfig = &ScreenConfigHook;
    PortSetShellHooks(&hooks_);
  }
  void TearDown() override {
    PortSurfacesResetForTesting();
    PortSetShellHooks(nullptr);
    g_screen = ScreenConfig{};
    g_failNothrowCall = 0;
  }

  // Only sets the config. Nothing is created until PortLayersCreate.
  static void Configure(const char* format, int32_t width, int32_t height, bool planes) {
    g_screen.format = ShellFindPixelFormat(format);
    g_screen.rgb888 = ShellFindPixelFormat("RGB888");
    g_screen.width = width;
    g_screen.height = height;
    g_screen.alphaPlanes = planes;
  }

  // The default is a 6x4 screen with alpha planes.
  static void Start(const char* format, int32_t width = 6, int32_t height = 4,
                    bool planes = true) {
    PortSurfacesResetForTesting();
    Configure(format, width, height, planes);
    ASSERT_EQ(PortLayersCreate(), 1) << format;
    ASSERT_EQ(PortWorkSurfacesCreate(), 1) << format;
  }

  // Byte address of a pixel. For RGB565 6 wide the stride is 12, so (1, 2) lies at 2*12 + 1*2 =
  // 26.
  static uint8_t* At(const Surface* s, int x, int y) {
    return s->pixels + static_cast<size_t>(y) * s->rowStride +
           static_cast<size_t>(x) * (s->bitsPerPixel / 8u);
  }
  static uint32_t Pixel(const Surface* s, int x, int y) {
    return PortPixelRead(At(s, x, y), s->bitsPerPixel);
  }
  static size_t Bytes(const Surface* s) { return static_cast<size_t>(s->rowStride) * s->height; }

  // Pixels that are no longer 0.
  static Points Drawn(const Surface* s) {
    Points out;
    for (int y = 0; y < s->height; ++y) {
      for (int x = 0; x < s->width; ++x) {
        if (Pixel(s, x, y) != 0) {
          out.insert({x, y});
        }
      }
    }
    return out;
  }

  // Zeros the pixels, and the alpha bytes where the surface has a plane.
  static void Clear(Surface* s) {
    std::memset(s->pixels, 0, Bytes(s));
    for (int y = 0; y < s->height; ++y) {
      for (int x = 0; x < s->width; ++x) {
        if (uint8_t* a = PortAlphaPlanePtr(s, x, y)) {
          *a = 0;
        }
      }
    }
  }

  PortShellHooks hooks_;
  testsupport::LogCapture log_;
};

TEST_F(SurfaceTest, LookupByIdAndRecords) {
  // Nothing exists before creation.
  EXPECT_EQ(PortSurfaceGet(0), nullptr) << "nothing before the layers exist";
  EXPECT_EQ(PortSurfaceGet(SURFACE_WORK_A), nullptr);
  Start("RGB565");

  struct Case {
    uint16_t id;
    bool exists;
    uint16_t recordId;
    uint16_t width;
    uint16_t height;
  };
  // The layers are 6x4 and carry their own id. Both work surfaces are 12x8, twice the screen in
  // each direction, with id 0xFFFF. 3 and 0xFFFD are not surfaces.
  const Case cases[] = {
      {0, true, 0, 6, 4},
      {1, true, 1, 6, 4},
      {2, true, 2, 6, 4},
      {SURFACE_WORK_A, true, 0xFFFF, 12, 8},
      {SURFACE_WORK_B, true, 0xFFFF, 12, 8},
      {3, false, 0, 0, 0},
      {0xFFFD, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Surface* s = PortSurfaceGet(c.id);
    if (!c.exists) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, c.recordId);
    EXPECT_EQ(s->width, c.width);
    EXPECT_EQ(s->height, c.height);
    EXPECT_EQ(s->bitsPerPixel, 16);
    // 2 bytes per pixel with no row padding: 6 wide gives a stride of 12, and 12 wide gives 24.
    EXPECT_EQ(s->rowStride, c.width * 2u);
    EXPECT_EQ(s->masksValid, 1);
    EXPECT_EQ(s->redMask, 0xF800u);
    EXPECT_EQ(s->greenMask, 0x07E0u);
    EXPECT_EQ(s->blueMask, 0x001Fu);
    ASSERT_NE(s->control, nullptr);
    EXPECT_EQ(s->control->configured, 0);
    for (size_t i = 0; i < Bytes(s); ++i) {
      ASSERT_EQ(s->pixels[i], 0) << "pixel buffers start cleared";
    }
    // Slots: the same table on every surface.
    EXPECT_EQ(s->ops.PutPixel, &Surface_PutPixel);
    EXPECT_EQ(s->ops.HLine, &Surface_HLine);
    EXPECT_EQ(s->ops.Flush, &Surface_Flush);
    EXPECT_EQ(s->ops.Release, &PortNop);
    EXPECT_EQ(s->ops.FillRect, &Surface_FillRect);
    EXPECT_EQ(s->ops.Line, &Surface_Line);
    EXPECT_EQ(s->ops.FillPolygon, nullptr);
    EXPECT_EQ(s->ops.DrawGlyph, nullptr);
    EXPECT_EQ(s->ops.DrawString, nullptr);
    EXPECT_EQ(s->ops.DrawImageRect, &Surface_DrawImageRect);
    EXPECT_EQ(s->ops.BlendPixel, &Surface_BlendPixel);
    EXPECT_EQ(s->ops.BlendPixelRatio, &Surface_BlendPixelRatio);
    EXPECT_EQ(s->ops.Unassigned12, nullptr);
    EXPECT_EQ(s->ops.SetPalette, &Surface_SetPalette);
    EXPECT_EQ(s->ops.GetPalette, &Surface_GetPalette);
    EXPECT_EQ(s->ops.SetConfig, &Surface_SetConfig);
    EXPECT_EQ(s->ops.GetConfig, &Surface_GetConfig);
    EXPECT_EQ(s->ops.ScaledGlyph, nullptr);
    // With null arguments DrawImageRect returns 2.
    EXPECT_EQ(s->ops.DrawImageRect(nullptr, nullptr, nullptr, 0, 0, 0, 0, 1, 1), 2);

    // Layers have a palette, a plane and no mark map. Work surfaces have a mark map, no palette
    // and no plane.
    bool layer = c.id < PORT_LAYER_COUNT;
    EXPECT_EQ(PortLayerPalette(c.id) != nullptr, layer);
    if (layer) {
      EXPECT_EQ(s->markMap, nullptr);
      for (int y = 0; y < s->height; ++y) {
        for (int x = 0; x < s->width; ++x) {
          uint8_t* a = PortAlphaPlanePtr(s, x, y);
          ASSERT_NE(a, nullptr);
          ASSERT_EQ(*a, 0) << "alpha planes start transparent";
        }
      }
      // x = 6 equals the width and y = -1 is negative, so both are out of range and give null.
      EXPECT_EQ(PortAlphaPlanePtr(s, 6, 0), nullptr);
      EXPECT_EQ(PortAlphaPlanePtr(s, 0, -1), nullptr);
    } else {
      EXPECT_NE(s->control, PortSurfaceGet(0)->control) << "own control block";
      // One mark byte per pixel column (12) and 8 rows, all starting at 0.
      EXPECT_EQ(s->markRowLength, 12);
      EXPECT_EQ(s->markBits, 8);
      ASSERT_NE(s->markMap, nullptr);
      for (size_t i = 0; i < 12u * 8u; ++i) {
        ASSERT_EQ(s->markMap[i], 0);
      }
      EXPECT_EQ(PortAlphaPlanePtr(s, 0, 0), nullptr) << "off-screen: no plane";
    }
  }
  EXPECT_NE(PortSurfaceGet(SURFACE_WORK_A), PortSurfaceGet(SURFACE_WORK_B));
  EXPECT_NE(PortSurfaceGet(SURFACE_WORK_A)->control, PortSurfaceGet(SURFACE_WORK_B)->control);
  EXPECT_NE(PortSurfaceGet(SURFACE_WORK_A)->pixels, PortSurfaceGet(SURFACE_WORK_B)->pixels);

  // Destroys both kinds, so afterwards both lookups give null.
  PortSurfacesDestroy();
  EXPECT_EQ(PortSurfaceGet(0), nullptr);
  EXPECT_EQ(PortSurfaceGet(SURFACE_WORK_B), nullptr);
}

TEST_F(SurfaceTest, RefusedScreenConfigurations) {
  struct Case {
    const char* format;
    int32_t width;
    int32_t height;
    const char* logged;
  };
  // 32-bit formats, a zero width and a height of 40000 are all refused, and each logs exactly one
  // error.
  const Case cases[] = {
      {"XRGB8888", 6, 4,
       "screen format XRGB8888 has 32 bits per pixel; supported are the 16- and 24-bit"},
      {"BGR888", 6, 4, "screen format BGR888 has 32 bits per pixel"},
      {"RGB565", 0, 4, "screen size 0x4"},
      {"RGB565", 6, 40000, "screen size 6x40000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    log_.Clear();
    Configure(c.format, c.width, c.height, true);
    EXPECT_EQ(PortLayersCreate(), 0);
    EXPECT_EQ(PortSurfaceGet(0), nullptr);
    // Refused layers also mean refused work surfaces.
    EXPECT_EQ(PortWorkSurfacesCreate(), 0) << "no work surfaces without layers";
    EXPECT_EQ(log_.CountContaining(c.logged), 1u);
    ASSERT_GE(log_.Count(), 1u);
    EXPECT_EQ(log_.Records()[0].level, LOG_LEVEL_ERROR);
  }

  // Without shell hooks there is no screen config, so creation fails.
  PortSetShellHooks(nullptr);
  EXPECT_EQ(PortLayersCreate(), 0) << "no shell hooks";
}

TEST_F(SurfaceTest, FailedAllocationFreesEverything) {
  // Counts the nothrow allocations on a good run, so that each one can then be failed in turn.
  Configure("RGB888", 6, 4, true);
  g_nothrowCalls = 0;
  ASSERT_EQ(PortLayersCreate(), 1);
  const int layerCalls = g_nothrowCalls;
  g_nothrowCalls = 0;
  ASSERT_EQ(PortWorkSurfacesCreate(), 1);
  const int workCalls = g_nothrowCalls;
  ASSERT_EQ(layerCalls, 6) << "3 pixel buffers and 3 alpha planes";
  ASSERT_EQ(workCalls, 4) << "2 pixel buffers and 2 mark maps";

  // Any failed layer allocation makes creation return 0 with no layer left behind.
  for (int fail = 1; fail <= layerCalls; ++fail) {
    SCOPED_TRACE(fail);
    PortSurfacesResetForTesting();
    g_nothrowCalls = 0;
    g_failNothrowCall = fail;
    EXPECT_EQ(PortLayersCreate(), 0);
    g_failNothrowCall = 0;
    for (uint16_t id : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
      EXPECT_EQ(PortSurfaceGet(id), nullptr);
    }
#if GUI_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  // A failed work-surface allocation removes both work surfaces but keeps the layers.
  for (int fail = 1; fail <= workCalls; ++fail) {
    SCOPED_TRACE(fail);
    PortSurfacesResetForTesting();
    ASSERT_EQ(PortLayersCreate(), 1);
    g_nothrowCalls = 0;
    g_failNothrowCall = fail;
    EXPECT_EQ(PortWorkSurfacesCreate(), 0);
    g_failNothrowCall = 0;
    EXPECT_EQ(PortSurfaceGet(SURFACE_WORK_A), nullptr);
    EXPECT_EQ(PortSurfaceGet(SURFACE_WORK_B), nullptr);
    EXPECT_NE(PortSurfaceGet(0), nullptr) << "the layers stay";
#if GUI_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  EXPECT_GE(log_.CountContaining("not allocated"), 1u);
}

TEST_F(SurfaceTest, AlphaPlanesOff) {
  // With planes off there are no alpha bytes, but pixels are still written.
  Start("RGB565", 6, 4, false);
  for (uint16_t id : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
    Surface* s = PortSurfaceGet(id);
    EXPECT_EQ(PortAlphaPlanePtr(s, 0, 0), nullptr);
    EXPECT_EQ(PortAlphaPlanePtr(s, 5, 3), nullptr);
    Surface_PutPixel(nullptr, s, 5, 3, 0x1234, ROP_COPY);
    EXPECT_EQ(Pixel(s, 5, 3), 0x1234u) << "pixels are drawn without a plane";
  }
}

// The colours are 0xA00000 + i, so each entry can be told apart.
TEST_F(SurfaceTest, PaletteRanges) {
  Start("RGB565");
  uint32_t colours[16];
  for (uint32_t i = 0; i < 16; ++i) {
    colours[i] = 0x00A00000u + i;
  }
  struct Case {
    int32_t first;
    int32_t count;
    int32_t result;
    int32_t written;  // entries written from first on
  };
  // The result is first plus the count written. 250+10 is cut to 6 entries and gives 256, 255+1
  // gives 256, and 0+3 gives 3. A zero or negative count, first at 256 or first at -1 writes
  // nothing and returns first.
  const Case cases[] = {
      {250, 10, 256, 6}, {0, 3, 3, 3}, {255, 1, 256, 1}, {7, 0, 7, 0},
      {7, -2, 7, 0},     {256, 4, 256, 0}, {-1, 2, -1, 0},
  };
  // The target wraps layer 1, whose 256 palette entries are read directly through
  // PortLayerPalette.
  DrawTarget dc{PortSurfaceGet(1)};
  uint32_t* palette = PortLayerPalette(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    std::memset(palette, 0, 256 * sizeof(uint32_t));
    EXPECT_EQ(Surface_SetPalette(&dc, c.first, c.count, colours), c.result);
    for (int32_t i = 0; i < 256; ++i) {
      bool inside = i >= c.first && i < c.first + c.written;
      ASSERT_EQ(palette[i], inside ? colours[i - c.first] : 0u) << i;
    }
    uint32_t out[16];
    std::fill(std::begin(out), std::end(out), 0xEEEEEEEEu);
    // Reads back into out from index 0 with the same count and result. Entries beyond the count
    // keep 0xEE.
    EXPECT_EQ(Surface_GetPalette(&dc, c.first, c.count, out), c.result);
    for (int32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(out[i], i < c.written ? colours[i] : 0xEEEEEEEEu) << i;
    }
  }
  // Only layer 1's palette changes.
  for (uint16_t other : {uint16_t{0}, uint16_t{2}}) {
    for (int32_t i = 0; i < 256; ++i) {
      ASSERT_EQ(PortLayerPalette(other)[i], 0u) << "only the target layer's palette";
    }
  }

  // Contexts without a layer palette write nothing and read nothing.
  std::memset(palette, 0, 256 * sizeof(uint32_t));
  DrawTarget work{PortSurfaceGet(SURFACE_WORK_A)};
  DrawTarget empty{};
  // A work surface, an empty target and a null target all return first (4) and neither store nor
  // copy anything.
  for (DrawTarget* target : {&work, &empty, static_cast<DrawTarget*>(nullptr)}) {
    EXPECT_EQ(Surface_SetPalette(target, 4, 2, colours), 4);
    uint32_t out[2] = {1, 1};
    EXPECT_EQ(Surface_GetPalette(target, 4, 2, out), 4);
    EXPECT_EQ(out[0], 1u);
  }
  // A null colour array is treated the same way.
  EXPECT_EQ(Surface_SetPalette(&dc, 4, 2, nullptr), 4);
  EXPECT_EQ(Surface_GetPalette(&dc, 4, 2, nullptr), 4);
  for (int32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(palette[i], 0u);
  }
}

TEST_F(SurfaceTest, ConfigurationTakenOnlyWithApplyFlag) {
  Start("RGB565");
  Surface* s = PortSurfaceGet(2);
  LayerConfig notApplied;
  // word[1] holds the flags and word[3] the key colour.
  notApplied.word[0] = 2;
  notApplied.word[1] = LAYER_FLAG_COLOR_KEY;
  notApplied.word[3] = 0x1234;
  // Without LAYER_FLAG_APPLY the call returns 1 but stores nothing.
  EXPECT_EQ(Surface_SetConfig(nullptr, s, &notApplied), 1);
  EXPECT_EQ(s->control->configured, 0);
  EXPECT_EQ(s->control->keyColor, 0u);
  EXPECT_EQ(s->control->config.word[3], 0u);

  LayerConfig applied;
  // Distinct values in all 13 words, so that the copy GetConfig returns can be checked word by
  // word.
  for (uint32_t i = 0; i < 13; ++i) {
    applied.word[i] = 0x100u + i;
  }
  applied.word[1] = LAYER_FLAG_APPLY | LAYER_FLAG_TRANSLUCENT;
  applied.word[3] = 0xBEEF;
  // With the apply flag the layer becomes configured and keyColor comes from word[3].
  EXPECT_EQ(Surface_SetConfig(nullptr, s, &applied), 1);
  EXPECT_EQ(s->control->configured, 1);
  EXPECT_EQ(s->control->keyColor, 0xBEEFu);

  // A later configuration without the flag changes nothing: the layer stays configured.
  EXPECT_EQ(Surface_SetConfig(nullptr, s, &notApplied), 1);
  EXPECT_EQ(s->control->configured, 1);
  LayerConfig out;
  EXPECT_EQ(Surface_GetConfig(nullptr, s, &out), 1);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(out.word[i], applied.word[i]) << i;
  }
  EXPECT_EQ(PortSurfaceGet(0)->control->configured, 0) << "other layers untouched";

  // A null surface or a null config returns 0.
  EXPECT_EQ(Surface_SetConfig(nullptr, nullptr, &applied), 0);
  EXPECT_EQ(Surface_SetConfig(nullptr, s, nullptr), 0);
  EXPECT_EQ(Surface_GetConfig(nullptr, nullptr, &out), 0);
  EXPECT_EQ(Surface_GetConfig(nullptr, s, nullptr), 0);
}

// One pixel at (x, y) through each writer.
struct Writer {
  const char* name;
  std::function<void(Surface*, int32_t, int32_t, uint32_t, uint16_t)> draw;
};

// Each writer targets (x, y). The Line writer draws the whole column from y down past the bottom
// edge, so it can change more than one pixel. Callers check only (x, y) and its row neighbours.
std::vector<Writer> Writers() {
  return {
      {"PutPixel", [](Surface* s, int32_t x, int32_t y, uint32_t c,
                      uint16_t rop) { Surface_PutPixel(nullptr, s, x, y, c, rop); }},
      {"HLine", [](Surface* s, int32_t x, int32_t y, uint32_t c,
                   uint16_t rop) { Surface_HLine(nullptr, s, x, y, c, rop, 1); }},
      {"FillRect",
       [](Surface* s, int32_t x, int32_t y, uint32_t c, uint16_t rop) {
         EXPECT_EQ(Surface_FillRect(nullptr, s, x, y, 1, 1, c, rop), 0);
       }},
      {"Line",  // a vertical run leaving the surface below
       [](Surface* s, int32_t x, int32_t y, uint32_t c, uint16_t rop) {
         EXPECT_EQ(Surface_Line(nullptr, s, x, y, x, s->height + 3, c, rop), 0);
       }},
  };
}

TEST_F(SurfaceTest, ColourKeyDecidesTheAlphaByte) {
  Start("RGB565");
  // Layer 1 has the key flag and layer 2 has the same key colour without the flag. Layer 0 is
  // never configured.
  LayerConfig keyed;
  keyed.word[1] = LAYER_FLAG_APPLY | LAYER_FLAG_COLOR_KEY;
  keyed.word[3] = 0x1234;
  LayerConfig plain;
  plain.word[1] = LAYER_FLAG_APPLY;
  plain.word[3] = 0x1234;
  ASSERT_EQ(Surface_SetConfig(nullptr, PortSurfaceGet(1), &keyed), 1);
  ASSERT_EQ(Surface_SetConfig(nullptr, PortSurfaceGet(2), &plain), 1);

  struct Step {
    uint16_t layer;
    uint32_t colour;
    uint8_t alpha;
  };
  // Drawing the key colour gives alpha 0, and any other colour gives 255. The third step shows the
  // key clearing a byte that an earlier write set to 255.
  const Step steps[] = {
      {1, 0x1234, 0}, {1, 0x4321, 255}, {1, 0x1234, 0},
      {2, 0x1234, 255},  // the key colour counts only with the key flag
      {0, 0x1234, 255},  // never configured
  };
  for (const Writer& w : Writers()) {
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << w.name << " layer " << step.layer << " colour "
                                      << step.colour);
      Surface* s = PortSurfaceGet(step.layer);
      *PortAlphaPlanePtr(s, 3, 2) = 77;
      w.draw(s, 3, 2, step.colour, ROP_COPY);
      EXPECT_EQ(Pixel(s, 3, 2), step.colour);
      EXPECT_EQ(*PortAlphaPlanePtr(s, 3, 2), step.alpha);
    }
  }
}

TEST_F(SurfaceTest, RasterOpsPerPixelSize) {
  struct Case {
    const char* format;
    uint16_t rop;
    uint32_t before;
    uint32_t colour;
    uint32_t after;
  };
  // For RGB565, 0xF0F0 AND 0x1234 is 0x1030, OR is 0xF2F4 and XOR is 0xE2C4. Ops above ROP_XOR
  // leave the pixel as it was, in both sizes.
  const Case cases[] = {
      {"RGB565", ROP_COPY, 0xF0F0, 0x1234, 0x1234},
      {"RGB565", ROP_AND, 0xF0F0, 0x1234, 0x1030},
      {"RGB565", ROP_OR, 0xF0F0, 0x1234, 0xF2F4},
      {"RGB565", ROP_XOR, 0xF0F0, 0x1234, 0xE2C4},
      {"RGB565", 5, 0xF0F0, 0x1234, 0xF0F0},
      {"RGB888", ROP_COPY, 0xF0F00F, 0x123456, 0x123456},
      {"RGB888", ROP_AND, 0xF0F00F, 0x123456, 0x103006},
      {"RGB888", ROP_OR, 0xF0F00F, 0x123456, 0xF2F45F},
      {"RGB888", ROP_XOR, 0xF0F00F, 0x123456, 0xE2C459},
      {"RGB888", 4, 0xF0F00F, 0x123456, 0xF0F00F},
      {"RGB888", 0xFFFF, 0xF0F00F, 0x123456, 0xF0F00F},
  };
  for (const Writer& w : Writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << w.name << " " << c.format << " rop " << c.rop);
      Start(c.format);
      // Layer 0 has a plane and work B has none, so the alpha check is skipped for work B.
      for (uint16_t id : {uint16_t{0}, SURFACE_WORK_B}) {
        Surface* s = PortSurfaceGet(id);
        uint32_t bpp = s->bitsPerPixel;
        PortPixelWrite(At(s, 2, 1), bpp, c.before);
        if (uint8_t* a = PortAlphaPlanePtr(s, 2, 1)) {
          *a = 77;
        }
        w.draw(s, 2, 1, c.colour, c.rop);
        EXPECT_EQ(Pixel(s, 2, 1), c.after);
        EXPECT_EQ(Pixel(s, 1, 1), 0u) << "neighbours untouched";
        EXPECT_EQ(Pixel(s, 3, 1), 0u) << "neighbours untouched";
        if (uint8_t* a = PortAlphaPlanePtr(s, 2, 1)) {
          // Known ops set the alpha byte to 255. Unknown ops leave the preset 77.
          EXPECT_EQ(*a, c.rop <= ROP_XOR ? 255 : 77);
        }
      }
      // The flag is set by any write call, even one with an unknown op.
      EXPECT_EQ(PortDisplayDrawn(), 1) << "set even when nothing is drawn";
    }
  }
}

TEST_F(SurfaceTest, FillRectXorTwiceRestores) {
  // The XOR is its own inverse: the second fill restores every byte, but the alpha bytes in the
  // rectangle stay at 255.
  Start("RGB888", 7, 5);
  Surface* s = PortSurfaceGet(0);
  for (size_t i = 0; i < Bytes(s); ++i) {
    s->pixels[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  std::vector<uint8_t> before(s->pixels, s->pixels + Bytes(s));
  EXPECT_EQ(Surface_FillRect(nullptr, s, 1, 2, 4, 2, 0xA5C3E1, ROP_XOR), 0);
  EXPECT_NE(std::vector<uint8_t>(s->pixels, s->pixels + Bytes(s)), before);
  EXPECT_EQ(Surface_FillRect(nullptr, s, 1, 2, 4, 2, 0xA5C3E1, ROP_XOR), 0);
  EXPECT_EQ(std::vector<uint8_t>(s->pixels, s->pixels + Bytes(s)), before);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      bool inside = x >= 1 && x <= 4 && y >= 2 && y <= 3;
      // The rectangle from (1, 2), 4 wide and 2 high, covers x 1 to 4 and y 2 to 3.
      EXPECT_EQ(*PortAlphaPlanePtr(s, x, y), inside ? 255 : 0) << x << "," << y;
    }
  }
}

TEST_F(SurfaceTest, EmptyWritesChangeNothingButMarkDrawn) {
  Start("RGB565");
  Surface* s = PortSurfaceGet(0);
  for (size_t i = 0; i < Bytes(s); ++i) {
    s->pixels[i] = static_cast<uint8_t>(i);
  }
  std::vector<uint8_t> before(s->pixels, s->pixels + Bytes(s));

  // A line whose ends coincide returns 2 and leaves the drawn flag at 0.
  EXPECT_EQ(Surface_Line(nullptr, s, 5, 5, 5, 5, 0xFFFF, ROP_COPY), 2);
  EXPECT_EQ(Surface_Line(nullptr, s, 1, 1, 1, 1, 0xFFFF, ROP_COPY), 2);
  EXPECT_EQ(PortDisplayDrawn(), 0) << "a single point is left to the caller";

  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // Zero or negative sizes and an unknown op change no pixel and no alpha byte, but still set the
  // drawn flag.
  const Case cases[] = {
      {"HLine 0", [s] { Surface_HLine(nullptr, s, 1, 1, 0xFFFF, ROP_COPY, 0); }},
      {"HLine -3", [s] { Surface_HLine(nullptr, s, 1, 1, 0xFFFF, ROP_COPY, -3); }},
      {"FillRect width 0",
       [s] { EXPECT_EQ(Surface_FillRect(nullptr, s, 1, 1, 0, 2, 0xFFFF, ROP_COPY), 0); }},
      {"FillRect height 0",
       [s] { EXPECT_EQ(Surface_FillRect(nullptr, s, 1, 1, 2, 0, 0xFFFF, ROP_COPY), 0); }},
      {"FillRect op 5",
       [s] { EXPECT_EQ(Surface_FillRect(nullptr, s, 0, 0, 6, 4, 0xFFFF, 5), 0); }},
      {"Line op 5", [s] { EXPECT_EQ(Surface_Line(nullptr, s, 0, 0, 5, 3, 0xFFFF, 5), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start has the drawn flag at 0, so each case sees only its own call.
    PortSurfacesResetForTesting();
    Start("RGB565");
    s = PortSurfaceGet(0);
    std::memcpy(s->pixels, before.data(), before.size());
    EXPECT_EQ(PortDisplayDrawn(), 0);
    c.call();
    EXPECT_EQ(std::vector<uint8_t>(s->pixels, s->pixels + Bytes(s)), before);
    EXPECT_EQ(*PortAlphaPlanePtr(s, 1, 1), 0);
    EXPECT_EQ(PortDisplayDrawn(), 1);
  }
}

TEST_F(SurfaceTest, LinesCoverTheSamePixelsBothWays) {
  Start("RGB565", 8, 6);
  struct Case {
    int32_t x1, y1, x2, y2;
    Points pixels;
  };
  // Shallow lines get one pixel per x and steep lines one per y. From (6, 1) to (1, 3), with dx 5
  // and dy 2, that is 6 pixels.
  const Case cases[] = {
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},  // shallow
      {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},  // steep
      {0, 4, 3, 1, {{0, 4}, {1, 3}, {2, 2}, {3, 1}}},          // exact diagonal, rising
      {6, 1, 1, 3, {{1, 3}, {2, 3}, {3, 2}, {4, 2}, {5, 1}, {6, 1}}},
      {3, 4, 3, 1, {{3, 1}, {3, 2}, {3, 3}, {3, 4}}},  // vertical
      {5, 0, 2, 0, {{2, 0}, {3, 0}, {4, 0}, {5, 0}}},  // horizontal
  };
  for (uint16_t id : {uint16_t{1}, SURFACE_WORK_A}) {
    Surface* s = PortSurfaceGet(id);
    for (const Case& c : cases) {
      for (bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << id << ": (" << c.x1 << "," << c.y1 << ")-(" << c.x2
                                        << "," << c.y2 << (reversed ? ") reversed" : ")"));
        Clear(s);
        // Swapping the ends must give the same pixel set.
        int32_t r = reversed ? Surface_Line(nullptr, s, c.x2, c.y2, c.x1, c.y1, 0x8421, ROP_COPY)
                             : Surface_Line(nullptr, s, c.x1, c.y1, c.x2, c.y2, 0x8421, ROP_COPY);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Drawn(s), c.pixels);
        for (const auto& [x, y] : c.pixels) {
          EXPECT_EQ(Pixel(s, x, y), 0x8421u);
        }
      }
    }
  }
}

TEST_F(SurfaceTest, WritesAreClippedToTheSurface) {
  // RGB888 on a 6x4 layer: 3-byte pixels, so a stray write lands in a red zone.
  Start("RGB888");
  struct Case {
    const char* name;
    std::function<void(Surface*)> draw;
    Points pixels;
  };
  const uint32_t c = 0xC0FFEE;
  // Each case draws partly or fully off the surface. HLine from -2 with length 4 keeps x 0 and 1.
  // FillRect from (-1, -1), 3 by 3, keeps the 2x2 corner. The INT32 extremes must clip without the
  // arithmetic wrapping back onto the surface.
  const Case cases[] = {
      {"PutPixel left", [](Surface* s) { Surface_PutPixel(nullptr, s, -1, 0, c, 0); }, {}},
      {"PutPixel right", [](Surface* s) { Surface_PutPixel(nullptr, s, 6, 3, c, 0); }, {}},
      {"PutPixel below", [](Surface* s) { Surface_PutPixel(nullptr, s, 0, 4, c, 0); }, {}},
      {"PutPixel far", [](Surface* s) { Surface_PutPixel(nullptr, s, INT32_MIN, INT32_MAX, c, 0); },
       {}},
      {"HLine from the left", [](Surface* s) { Surface_HLine(nullptr, s, -2, 1, c, 0, 4); },
       {{0, 1}, {1, 1}}},
      {"HLine past the right", [](Surface* s) { Surface_HLine(nullptr, s, 4, 3, c, 0, 10); },
       {{4, 3}, {5, 3}}},
      {"HLine below", [](Surface* s) { Surface_HLine(nullptr, s, 0, 4, c, 0, 6); }, {}},
      {"HLine huge",
       [](Surface* s) { Surface_HLine(nullptr, s, INT32_MAX - 1, 0, c, 0, INT32_MAX); }, {}},
      {"FillRect top left",
       [](Surface* s) { Surface_FillRect(nullptr, s, -1, -1, 3, 3, c, 0); },
       {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"FillRect bottom right",
       [](Surface* s) { Surface_FillRect(nullptr, s, 5, 3, 4, 4, c, 0); }, {{5, 3}}},
      {"FillRect outside", [](Surface* s) { Surface_FillRect(nullptr, s, 6, 0, 2, 2, c, 0); }, {}},
      {"FillRect huge",
       [](Surface* s) {
         Surface_FillRect(nullptr, s, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, c, 0);
       },
       {}},
      {"Line diagonal in", [](Surface* s) { Surface_Line(nullptr, s, -2, -2, 2, 2, c, 0); },
       {{0, 0}, {1, 1}, {2, 2}}},
      {"Line vertical through",
       [](Surface* s) { Surface_Line(nullptr, s, 3, -1, 3, 10, c, 0); },
       {{3, 0}, {3, 1}, {3, 2}, {3, 3}}},
      {"Line horizontal through",
       [](Surface* s) { Surface_Line(nullptr, s, INT32_MIN, 2, INT32_MAX, 2, c, 0); },
       {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
      {"Line leaving the corner",
       [](Surface* s) { Surface_Line(nullptr, s, 5, 3, 8, 5, c, 0); }, {{5, 3}}},
      {"Line outside", [](Surface* s) { Surface_Line(nullptr, s, 7, 0, 9, 3, c, 0); }, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Surface* s = PortSurfaceGet(0);
    Clear(s);
    k.draw(s);
    EXPECT_EQ(Drawn(s), k.pixels);
    for (int y = 0; y < s->height; ++y) {
      for (int x = 0; x < s->width; ++x) {
        // Alpha is 255 exactly where a pixel was drawn, and 0 elsewhere.
        EXPECT_EQ(*PortAlphaPlanePtr(s, x, y), k.pixels.count({x, y}) ? 255 : 0);
      }
    }
  }
}

TEST_F(SurfaceTest, PixelMemoryLayout) {
  struct Case {
    uint32_t bits;
    uint32_t value;
    std::vector<uint8_t> bytes;  // the pixel and the byte after it
    uint32_t read;
  };
  // Pixels are stored least significant byte first. 8, 16 and 24 bits write 1, 2 and 3 bytes and
  // drop the higher bits. 32 and 12 bits write nothing and read 0.
  const Case cases[] = {
      {8, 0x1234AB, {0xAB, 0xEE}, 0xAB},
      {16, 0x12ABCD, {0xCD, 0xAB, 0xEE}, 0xABCD},
      {24, 0x7F123456, {0x56, 0x34, 0x12, 0xEE}, 0x123456},
      {32, 0x11223344, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
      {12, 0x123, {0xEE, 0xEE}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<uint8_t> memory(c.bytes.size(), 0xEE);
    PortPixelWrite(memory.data(), c.bits, c.value);
    EXPECT_EQ(memory, c.bytes);
    EXPECT_EQ(PortPixelRead(memory.data(), c.bits), c.read);
  }

  Start("RGB565");
  Surface* s = PortSurfaceGet(0);
  Surface_PutPixel(nullptr, s, 1, 2, 0xABCD, ROP_COPY);
  // (1, 2) on a 6-wide RGB565 layer starts at byte 26.
  EXPECT_EQ(s->pixels[2 * 12 + 2], 0xCD);
  EXPECT_EQ(s->pixels[2 * 12 + 3], 0xAB);
  // YUV888 is accepted at 3 bytes per pixel, with a stride of 18, so (1, 2) starts at byte 39.
  // Byte 42 belongs to the next pixel and stays 0.
  Start("YUV888");
  s = PortSurfaceGet(2);
  Surface_PutPixel(nullptr, s, 1, 2, 0x123456, ROP_COPY);
  EXPECT_EQ(s->pixels[2 * 18 + 3], 0x56);
  EXPECT_EQ(s->pixels[2 * 18 + 4], 0x34);
  EXPECT_EQ(s->pixels[2 * 18 + 5], 0x12);
  EXPECT_EQ(s->pixels[2 * 18 + 6], 0x00);
}

TEST_F(SurfaceTest, NullSurfacesAreRefused) {
  Start("RGB565");
  Surface_PutPixel(nullptr, nullptr, 0, 0, 1, ROP_COPY);
  Surface_HLine(nullptr, nullptr, 0, 0, 1, ROP_COPY, 3);
  EXPECT_EQ(Surface_FillRect(nullptr, nullptr, 0, 0, 1, 1, 1, ROP_COPY), 0);
  EXPECT_EQ(Surface_Line(nullptr, nullptr, 0, 0, 2, 2, 1, ROP_COPY), 0);
  EXPECT_EQ(PortAlphaPlanePtr(nullptr, 0, 0), nullptr);
  // Each of the four drawing calls logs one message, and the alpha-plane lookup returns null
  // without adding to this count.
  EXPECT_EQ(log_.CountContaining("surface=null"), 4u);
}

}  // namespace
