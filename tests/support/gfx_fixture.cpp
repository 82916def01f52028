/*
 * Builds the graphics test environment and takes it down again. SetUp resets and configures pool 1
 * over a static buffer and fills in an RGB565 screen configuration that the shell hook hands out.
 * It then creates the layers and work surfaces, binds the services and creates the drawing context
 * last. TearDown undoes these steps in roughly reverse order. The pool buffer and screen
 * configuration are file-level statics, so every fixture instance shares them. Pixel and Fill
 * address a pixel by row stride plus whole bytes per pixel.
 */
#include "tests/support/gfx_fixture.h"

#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "host/shell_settings.h"

namespace testsupport {

namespace {

// Static, so the pool memory outlives each test; SetUp configures pool 1 over it anew each time.
PoolBuffer<GfxFixture::kPoolSize> g_pool;
ScreenConfig g_screen;

// The hook returns the shared configuration, the same object that Screen() exposes.
const ScreenConfig* ScreenConfigHook() { return &g_screen; }

}  // namespace

void GfxFixture::SetUp() {
  // The reset runs before configuring, so each test starts with an empty pool 1.
  PortPoolResetForTesting();
  PoolConfig pool;
  pool.poolId = 1;
  pool.subPool = 0;
  pool.buffer = g_pool.data;
  pool.size = kPoolSize;
  ASSERT_EQ(PortPoolConfigure(1, &pool), 1);

  g_screen = ScreenConfig{};
  g_screen.format = ShellFindPixelFormat("RGB565");
  g_screen.rgb888 = ShellFindPixelFormat("RGB888");
  g_screen.width = width_;
  g_screen.height = height_;
  // Only the RGB565 lookup is checked; the RGB888 format may be null.
  ASSERT_NE(g_screen.format, nullptr);
  hooks_.screenConfig = &ScreenConfigHook;
  // The hooks are installed before PortLayersCreate, because the layers are made from the screen
  // configuration that the hook supplies.
  PortSetShellHooks(&hooks_);
  ASSERT_EQ(PortLayersCreate(), 1);
  ASSERT_EQ(PortWorkSurfacesCreate(), 1);
  PortBindServices();

  // The context comes last, once the surfaces and services it uses exist.
  dc_ = DcCreate(0);
  ASSERT_NE(dc_, nullptr);
}

void GfxFixture::TearDown() {
  // The context is destroyed first, while the pool that holds it is still configured.
  DcDestroy(dc_);
  dc_ = nullptr;
  PortSurfacesResetForTesting();
  PortSetShellHooks(nullptr);
  PortServicesResetForTesting();
  PortLocaleResetForTesting();
  PortPoolResetForTesting();
  g_screen = ScreenConfig{};
}

uint32_t GfxFixture::Pixel(const Surface* s, int x, int y) {
  // The byte offset is y * rowStride + x * (bitsPerPixel / 8). For RGB565 with a stride of 32,
  // pixel (3, 2) is at byte 64 + 6 = 70.
  const uint8_t* at = s->pixels + static_cast<size_t>(y) * s->rowStride +
                      static_cast<size_t>(x) * (s->bitsPerPixel / 8u);
  return PortPixelRead(at, s->bitsPerPixel);
}

void GfxFixture::Fill(Surface* s, uint32_t value) {
  for (int y = 0; y < s->height; ++y) {
    for (int x = 0; x < s->width; ++x) {
      uint8_t* at = s->pixels + static_cast<size_t>(y) * s->rowStride +
                    static_cast<size_t>(x) * (s->bitsPerPixel / 8u);
      PortPixelWrite(at, s->bitsPerPixel, value);
    }
  }
}

ScreenConfig& GfxFixture::Screen() { return g_screen; }

void GfxFixture::UseLayerFormat() {
  const Surface* s = Layer(0);
  DcSetPixelFormat(dc_, 1, s->redMask, s->greenMask, s->blueMask);
}

uint32_t GfxFixture::PoolBlocksInUse() {
  PoolStats stats;
  // This queries pool 1, sub-pool 0, the one that SetUp configured.
  EXPECT_TRUE(PortPoolCheck(1, 0, &stats));
  return stats.usedBlocks;
}

}  // namespace testsupport
