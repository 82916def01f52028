/*
 * Tests PortBlendPixel and the surface blend slots on a 6x4 screen. The fixture points the shell's
 * screen-config hook at the global g_screen, and Start fills in that config and recreates the
 * layers and work surfaces. Each case writes a destination pixel and, when the screen has alpha
 * planes, a plane byte, then blends one colour at one alpha. It checks the resulting pixel, the
 * plane byte, the untouched neighbour and the drawn counter. TearDown resets the surfaces, removes
 * the hooks and clears g_screen, so no case inherits another's format or pixels.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/port/port_compose.h"
#include "engine/port/port_display.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"
#include "tests/support/support.h"

namespace {

// The hook is a plain function pointer with no context, so the config lives in a global that Start
// changes and the port code reads through ScreenConfigHook.
ScreenConfig g_screen;
const ScreenConfig* ScreenConfigHook() { return &g_screen; }

// Marks a case with no alpha planes, both as the plane byte before and as the expected plane byte
// after.
constexpr int kNoPlane = -1;

class BlendTest : public ::testing::Test {
 protected:
  // The hooks are installed before any test body calls Start, which reads the formats through
  // them.
  void SetUp() override {
    hooks_.screenConfig = &ScreenConfigHook;
    PortSetShellHooks(&hooks_);
  }
  // Surfaces are reset while the hooks are still in place, and only then are the hooks and the
  // config cleared.
  void TearDown() override {
    PortSurfacesResetForTesting();
    PortSetShellHooks(nullptr);
    g_screen = ScreenConfig{};
  }

  // A 6x4 screen.
  static void Start(const char* format, bool planes) {
    // A reset before each Start gives every case in a loop freshly created, zeroed surfaces; the
    // neighbour check relies on those zeros.
    PortSurfacesResetForTesting();
    g_screen.format = ShellFindPixelFormat(format);
    g_screen.rgb888 = ShellFindPixelFormat("RGB888");
    g_screen.width = 6;
    g_screen.height = 4;
    g_screen.alphaPlanes = planes;
    ASSERT_EQ(PortLayersCreate(), 1);
    ASSERT_EQ(PortWorkSurfacesCreate(), 1);
  }

  // Byte address of a pixel: row times rowStride plus x times bytes per pixel, computed in size_t.
  // RGB565 pixel (4, 3) is at 3 * rowStride + 8.
  static uint8_t* At(const Surface* s, int x, int y) {
    return s->pixels + static_cast<size_t>(y) * s->rowStride +
           static_cast<size_t>(x) * (s->bitsPerPixel / 8u);
  }
  static uint32_t Pixel(const Surface* s, int x, int y) {
    return PortPixelRead(At(s, x, y), s->bitsPerPixel);
  }
  static void SetPixel(Surface* s, int x, int y, uint32_t value) {
    PortPixelWrite(At(s, x, y), s->bitsPerPixel, value);
  }

  // PortSetShellHooks keeps this member's address, so it must outlive every call into the port
  // code during the test.
  PortShellHooks hooks_;
  // Collects log lines so the null-surface message can be counted.
  testsupport::LogCapture log_;
};

TEST_F(BlendTest, ChannelsAndAlphaPlane) {
  struct Case {
    const char* format;
    int plane;  // the plane byte before
    uint32_t dst;
    uint32_t colour;
    uint32_t alpha;
    uint32_t pixel;  // after
    // Every case below fits 255 - (255 - plane) * (255 - alpha) / 255, truncated; plane 0 at alpha
    // 128 gives 255 - 127 = 128.
    int planeAfter;
  };
  const Case cases[] = {
      // A transparent pixel simply takes the colour and the alpha.
      {"RGB565", 0, 0x1111, 0xF800, 128, 0xF800, 128},
      // red 248 -> 127*248/255 = 123; blue 248 -> 248*128/255 = 124.
      {"RGB565", 255, 0xF800, 0x001F, 128, 0x780F, 255},
      // 255 - 155*127/255 = 178
      {"RGB565", 100, 0xF800, 0x001F, 128, 0x780F, 178},
      // green 252 -> 191*252/255 = 188
      {"RGB565", 255, 0x07E0, 0x0000, 64, 0x05E0, 255},
      {"RGB565", 77, 0x1234, 0xFFFF, 0, 0x1234, 77},
      {"RGB565", 0, 0x1234, 0xFFFF, 0, 0x1234, 0},
      {"RGB565", 77, 0x1234, 0xFFFF, 0x100, 0x1234, 77},  // only the low byte counts
      {"RGB565", 77, 0x1234, 0xABCD, 0x1FF, 0xABCD, 255},
      {"RGB565", 0, 0x1234, 0xABCD, 255, 0xABCD, 255},
      // Each product is divided on its own: 127*1/255 + 1*128/255 = 0.
      {"RGB888", 255, 0x010101, 0x010101, 128, 0x000000, 255},
      // 159*32/255 + 192*96/255 = 19 + 72, 39 + 60, 59 + 48
      {"RGB888", 255, 0x204060, 0xC0A080, 96, 0x5B636B, 255},
      // Without a plane the old alpha counts as 255.
      {"RGB888", kNoPlane, 0x204060, 0xC0A080, 96, 0x5B636B, kNoPlane},
      {"RGB565", kNoPlane, 0xF800, 0x001F, 128, 0x780F, kNoPlane},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " plane " << c.plane << " dst " << std::hex
                                    << c.dst << " colour " << c.colour << " alpha " << c.alpha);
    Start(c.format, c.plane != kNoPlane);
    Surface* s = PortSurfaceGet(0);
    SetPixel(s, 4, 3, c.dst);
    // The plane pointer is null exactly when the screen was started without planes, as the next
    // line asserts.
    uint8_t* plane = PortAlphaPlanePtr(s, 4, 3);
    ASSERT_EQ(plane != nullptr, c.plane != kNoPlane);
    if (plane != nullptr) {
      *plane = static_cast<uint8_t>(c.plane);
    }
    // The drawn counter starts at 0 after Start and is 1 after the single blend.
    EXPECT_EQ(PortDisplayDrawn(), 0);
    PortBlendPixel(s, 4, 3, c.colour, c.alpha);
    EXPECT_EQ(Pixel(s, 4, 3), c.pixel);
    if (plane != nullptr) {
      EXPECT_EQ(*plane, c.planeAfter);
    }
    // (3, 3) sits directly before the blended pixel in the same row, so a wrong per-pixel offset
    // would show up here.
    EXPECT_EQ(Pixel(s, 3, 3), 0u) << "neighbour untouched";
    EXPECT_EQ(PortDisplayDrawn(), 1);
  }
}

TEST_F(BlendTest, ColourKeyWithoutPlane) {
  struct Case {
    const char* name;
    bool planes;
    uint16_t surface;
    uint32_t flags;
    uint32_t key;
    uint32_t alpha;
    uint32_t pixel;  // colour 0xFF0000 blended onto black
  };
  // Key matching needs both flags; the "no key flag" case sets only LAYER_FLAG_APPLY.
  const uint32_t keyed = LAYER_FLAG_APPLY | LAYER_FLAG_COLOR_KEY;
  // Only the first case treats black as the colour itself. Every other case mixes 255 * 128 / 255
  // = 128 into red, giving 0x800000; with alpha 0 the black stays.
  const Case cases[] = {
      // The key pixel counts as the colour itself: 127*255/255 + 255*128/255 = 255.
      {"key pixel", false, 0, keyed, 0x000000, 128, 0xFF0000},
      {"no key flag", false, 1, LAYER_FLAG_APPLY, 0x000000, 128, 0x800000},
      {"other key", false, 2, keyed, 0x00FF00, 128, 0x800000},
      {"off-screen", false, SURFACE_WORK_A, keyed, 0x000000, 128, 0x800000},
      {"with a plane", true, 0, keyed, 0x000000, 128, 0x800000},
      {"alpha 0", false, 0, keyed, 0x000000, 0, 0x000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("RGB888", c.planes);
    Surface* s = PortSurfaceGet(c.surface);
    LayerConfig config;
    config.word[1] = c.flags;
    config.word[3] = c.key;
    ASSERT_EQ(Surface_SetConfig(nullptr, s, &config), 1);
    // With planes the old alpha is set to 255, so that case blends just as the plane-less ones
    // would, apart from the key.
    if (uint8_t* plane = PortAlphaPlanePtr(s, 1, 1)) {
      *plane = 255;
    }
    PortBlendPixel(s, 1, 1, 0xFF0000, c.alpha);
    EXPECT_EQ(Pixel(s, 1, 1), c.pixel);
  }
}

TEST_F(BlendTest, BlendSlots) {
  struct Case {
    const char* name;
    bool ratio;
    uint16_t rop;
    uint8_t alphaOrLevel;
    uint8_t maxLevel;
    // The other cases give the plane byte that results from a fresh plane of 0.
    int planeAfter;  // -1: nothing drawn
  };
  const Case cases[] = {
      {"blend copy", false, ROP_COPY, 90, 0, 90},
      {"blend and", false, ROP_AND, 90, 0, -1},
      {"ratio 2/4", true, ROP_COPY, 2, 4, 127},
      {"ratio 4/4", true, ROP_COPY, 4, 4, 255},
      {"ratio 0/4", true, ROP_COPY, 0, 4, -1},
      {"ratio 1/0", true, ROP_COPY, 1, 0, -1},
      {"ratio xor", true, ROP_XOR, 2, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("RGB565", true);
    Surface* s = PortSurfaceGet(1);
    if (c.ratio) {
      // 2 of 4 gives 2 * 255 / 4 = 127 after truncation. A level of 0, a maximum of 0 and any rop
      // other than ROP_COPY draw nothing.
      s->ops.BlendPixelRatio(nullptr, s, 2, 2, 0x4321, c.rop, c.alphaOrLevel, c.maxLevel);
    } else {
      s->ops.BlendPixel(nullptr, s, 2, 2, 0x4321, c.rop, c.alphaOrLevel);
    }
    bool drawn = c.planeAfter >= 0;
    // The fresh plane is 0, so a drawn pixel takes the colour unchanged, as a transparent pixel
    // does in the cases above.
    EXPECT_EQ(Pixel(s, 2, 2), drawn ? 0x4321u : 0u);
    EXPECT_EQ(*PortAlphaPlanePtr(s, 2, 2), drawn ? c.planeAfter : 0);
  }
}

TEST_F(BlendTest, OutsideTheSurfaceNothingIsWritten) {
  Start("RGB888", true);
  for (uint16_t id : {uint16_t{0}, SURFACE_WORK_A}) {
    Surface* s = PortSurfaceGet(id);
    const struct {
      int32_t x;
      int32_t y;
    } points[] = {{-1, 0}, {s->width, 0}, {0, s->height}, {0, -1}, {INT32_MIN, INT32_MAX}};
    for (const auto& p : points) {
      PortBlendPixel(s, p.x, p.y, 0xFFFFFF, 128);
      PortBlendPixel(s, p.x, p.y, 0xFFFFFF, 255);
    }
    // The loop runs over rowStride * height bytes, so row padding is checked as well as pixels.
    for (size_t i = 0; i < static_cast<size_t>(s->rowStride) * s->height; ++i) {
      ASSERT_EQ(s->pixels[i], 0) << id;
    }
  }
  // A null surface is only logged, once per call.
  PortBlendPixel(nullptr, 0, 0, 0xFFFFFF, 128);
  EXPECT_EQ(log_.CountContaining("PortBlendPixel: surface=null"), 1u);
}

}  // namespace
