/*
 * Tests the compositor in three groups. First come the channel helpers that describe, expand, pack
 * and convert colour masks. Then come flushes of the three layers into a fake screen bitmap, read
 * through hooks that record blits and pump calls. Last, random scenes are checked against
 * ModelFlush, a plain pixel-by-pixel statement of the same rules, at every vector row width the
 * processor offers. The fake hooks read the file-level s_config, s_bitmap, s_pixels, s_blits and
 * s_pumps. Start resets all of these and installs the hooks before creating the layers. Tests that
 * change the row width end by selecting the widest again.
 */
#include "engine/port/port_compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/port/port_display.h"
#include "engine/port/port_surface.h"

namespace portcompose {
// Defined with the compositor.
void SetWideRowsForTesting(bool on);
// Returns whether rows of that many bits can be used here; RowWidths keeps only the widths for
// which this is true.
bool SetRowWidthForTesting(int bits);
}

namespace {

// The tests read only bitsPerPixel and the three masks themselves; the model derives each
// channel's position from its mask.
constexpr PixelFormat kRgb565 = {u"RGB565", 16, 0xF800, 0x07E0, 0x001F, 8, 3, 0, 0, 0, 3};
constexpr PixelFormat kRgb555 = {u"RGB555", 16, 0x7C00, 0x03E0, 0x001F, 7, 2, 0, 0, 0, 3};
constexpr PixelFormat kRgb888 = {u"RGB888", 24, 0xFF0000, 0x00FF00, 0x0000FF, 16, 8, 0, 0, 0, 0};
// Byte order reversed, packed in three bytes.
constexpr PixelFormat kBgr888 = {u"BGR888", 24, 0x0000FF, 0x00FF00, 0xFF0000, 0, 8, 16, 0, 0, 0};
// Formats that take the general paths: a byte per pixel, a 10-bit channel.
constexpr PixelFormat kRgb332 = {u"RGB332", 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0, 3, 6};
// PortMaskInfo(0xFFC0) gives shift 8, lowBit 0x01 and fill 0, so expanding this 10-bit red keeps
// its top eight bits.
constexpr PixelFormat kWide = {u"R10G3B3", 16, 0xFFC0, 0x0038, 0x0007, 8, 0, 0, 0, 2, 5};

ScreenConfig s_config;
ScreenBitmap s_bitmap;
std::vector<uint8_t> s_pixels;
// One call to blitToWindow, in screen coordinates.
struct Blit {
  int16_t x = 0;
  int16_t y = 0;
  int16_t w = 0;
  int16_t h = 0;
};
std::vector<Blit> s_blits;
// Counts pumpMessages calls; each flush makes one, even when nothing is blitted.
int s_pumps = 0;

const ScreenConfig* FakeConfig() { return &s_config; }
const ScreenBitmap* FakeBitmap() { return &s_bitmap; }
void FakeBlit(int16_t x, int16_t y, int16_t w, int16_t h) { s_blits.push_back({x, y, w, h}); }
void FakePump() { ++s_pumps; }

PortShellHooks MakeHooks() {
  PortShellHooks h;
  h.blitToWindow = &FakeBlit;
  h.pumpMessages = &FakePump;
  h.screenConfig = &FakeConfig;
  h.screenBitmap = &FakeBitmap;
  return h;
}
// Static so that the address handed to PortSetShellHooks stays valid; Start rebuilds it after a
// test has swapped hooks.
PortShellHooks s_hooks = MakeHooks();

// The bitmap starts filled with this byte, so any byte the compositor leaves alone, such as row
// padding or pixels outside the rectangle, can be told apart from a written 0.
constexpr uint8_t kSentinel = 0xAB;

// The vector widths of the rows, in bits, that this processor has; each model test
// runs at every one of them. The widest is in use again afterwards.
std::vector<int> RowWidths() {
  // Each successful SetRowWidthForTesting call also selects that width, so the widest is switched
  // back on before returning.
  std::vector<int> widths;
  for (int bits : {128, 256, 512}) {
    if (portcompose::SetRowWidthForTesting(bits)) widths.push_back(bits);
  }
  portcompose::SetWideRowsForTesting(true);
  return widths;
}

// Says which widths the tests here cannot cover on this processor (a skip, so that
// it shows in the summary); the SSE2 rows are always there.
TEST(ComposeRows, EveryVectorWidthIsCoveredOnThisProcessor) {
  const std::vector<int> widths = RowWidths();
  ASSERT_FALSE(widths.empty());
  // 128-bit rows must always be present.
  EXPECT_EQ(widths.front(), 128);
  std::string missing;
  for (int bits : {256, 512}) {
    if (std::find(widths.begin(), widths.end(), bits) == widths.end()) {
      // Builds a list such as "256-bit, 512-bit" for the skip message.
      missing += (missing.empty() ? "" : ", ") + std::to_string(bits) + "-bit";
    }
  }
  if (!missing.empty()) {
    GTEST_SKIP() << "this processor has no " << missing
                 << " rows: the model tests cover only the others";
  }
}

// Byte offset of pixel (x, y) in rows of the given stride.
size_t ByteAt(int32_t x, int32_t y, uint32_t stride, uint32_t bitsPerPixel) {
  // Multiplies before dividing so that 24-bit pixels land on whole bytes: x = 3 gives 9. With 8
  // bits per pixel and x = 0 it yields a row's first byte, to which the callers add a byte index.
  return static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bitsPerPixel / 8;
}

class Compose : public ::testing::Test {
 protected:
  void TearDown() override {
    PortSurfacesResetForTesting();
    PortSetShellHooks(nullptr);
  }

  // A screen whose bitmap starts filled with the sentinel byte, and its three layers.
  void Start(const PixelFormat& format, int32_t width, int32_t height, bool alphaDraw = false,
             bool planes = false) {
    // Config, bitmap and counters are all reset before the hooks are installed and the layers
    // created.
    s_config = ScreenConfig{};
    s_config.width = width;
    s_config.height = height;
    s_config.format = &format;
    s_config.rgb888 = &kRgb888;
    s_config.alphaDraw = alphaDraw;
    s_config.alphaPlanes = planes;
    bpp_ = format.bitsPerPixel;
    s_bitmap = ScreenBitmap{};
    s_bitmap.width = width;
    s_bitmap.height = height;
    s_bitmap.bitsPerPixel = bpp_;
    // Rows are rounded up to a multiple of 4 bytes: 11 RGB565 pixels take 22 bytes and get a
    // 24-byte stride, and 6 RGB888 pixels take 18 bytes and get 20.
    s_bitmap.stride = (static_cast<uint32_t>(width) * bpp_ / 8 + 3u) & ~3u;
    s_pixels.assign(static_cast<size_t>(s_bitmap.stride) * static_cast<size_t>(height), kSentinel);
    s_bitmap.pixels = s_pixels.data();
    s_blits.clear();
    s_pumps = 0;
    s_hooks = MakeHooks();
    PortSetShellHooks(&s_hooks);
    ASSERT_EQ(PortLayersCreate(), 1);
  }

  static Surface* Layer(int i) { return PortSurfaceGet(static_cast<uint16_t>(i)); }

  // Layers store pixels at the screen's pixel size, palette layers included, where the index is
  // the low byte.
  void Set(int layer, int32_t x, int32_t y, uint32_t v) {
    Surface* s = Layer(layer);
    PortPixelWrite(s->pixels + ByteAt(x, y, s->rowStride, bpp_), bpp_, v);
  }
  uint32_t Get(int layer, int32_t x, int32_t y) {
    Surface* s = Layer(layer);
    return PortPixelRead(s->pixels + ByteAt(x, y, s->rowStride, bpp_), bpp_);
  }
  void Fill(int layer, uint32_t v) {
    for (int32_t y = 0; y < s_config.height; ++y) {
      for (int32_t x = 0; x < s_config.width; ++x) Set(layer, x, y, v);
    }
  }
  // Dereferences without a check, so it is called only on screens started with planes.
  static void Plane(int layer, int32_t x, int32_t y, uint8_t a) {
    *PortAlphaPlanePtr(Layer(layer), x, y) = a;
  }
  // Writes the layer's config words directly. LAYER_FLAG_APPLY is always added, the percentage
  // goes into the upper 16 bits of word[2], and the key goes into both word[3] and keyColor.
  // Setting configured makes the layer count towards the number of configured layers.
  static void Configure(int layer, uint32_t flags, uint32_t percent = 0, uint32_t key = 0) {
    LayerControl* c = Layer(layer)->control;
    c->configured = 1;
    c->config.word[1] = flags | LAYER_FLAG_APPLY;
    c->config.word[2] = percent << 16;
    c->config.word[3] = key;
    c->keyColor = key;
  }
  uint32_t Screen(int32_t x, int32_t y) const {
    return PortPixelRead(s_pixels.data() + ByteAt(x, y, s_bitmap.stride, bpp_), bpp_);
  }
  void FlushAll() { PortComposeFlush(0, 0, s_config.width, s_config.height); }
  void FlushAllAlpha() { PortComposeFlushAlpha(0, 0, s_config.width, s_config.height); }

  uint32_t bpp_ = 0;
};

// ---- channel functions ----

TEST(ComposeChannels, MaskDescription) {
  struct Case {
    uint32_t mask;
    int8_t shift;
    uint32_t lowBit, fill;
  };
  const Case cases[] = {
      {0xF800, 8, 0x08, 0x07}, {0x001F, -3, 0x08, 0x07}, {0xFF00, 8, 0x01, 0},
      {0x07E0, 3, 0x04, 0x03}, {0x7C00, 7, 0x08, 0x07},  {0x0003, -6, 0x40, 0x3F},
      {0xFFC0, 8, 0x01, 0},    {0xFF0000, 16, 0x01, 0},  {0x0000, 0, 0x100, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(PortMaskShift(c.mask), c.shift);
    const ChannelInfo info = PortMaskInfo(c.mask);
    EXPECT_EQ(info.shift, c.shift);
    EXPECT_EQ(info.lowBit, c.lowBit);
    EXPECT_EQ(info.fill, c.fill);
  }
}

TEST(ComposeChannels, ExpandAndPack) {
  struct Expand {
    uint32_t value, mask, channel;
  };
  // Fill bits are added only when the channel's lowest bit is set: 1 in 0x1F becomes 0x08 | 0x07 =
  // 0x0F, while 16 becomes plain 0x80. Bits outside the mask (0x8000 against 0x7C00) count for
  // nothing.
  const Expand expands[] = {
      {31, 0x1F, 0xFF},       {16, 0x1F, 0x80},       {1, 0x1F, 0x0F},
      {0, 0x1F, 0x00},        {0xF800, 0xF800, 0xFF}, {0x8000, 0xF800, 0x80},
      {0x0800, 0xF800, 0x0F}, {0x07E0, 0x07E0, 0xFF}, {0x0020, 0x07E0, 0x07},
      {0x1234, 0xFF00, 0x12}, {0xFFFF, 0x0000, 0x00}, {0x8000, 0x7C00, 0x00},
  };
  for (const Expand& e : expands) {
    SCOPED_TRACE(e.value);
    const ChannelInfo i = PortMaskInfo(e.mask);
    EXPECT_EQ(PortChannelExpand(e.value, e.mask, i.shift, i.lowBit, i.fill), e.channel);
  }
  struct Pack {
    uint32_t channel, mask, value;
  };
  // Packing truncates: 0x83 keeps 0x80 for the six-bit green and lands at 0x0400.
  const Pack packs[] = {
      {0xFF, 0xF800, 0xF800}, {0x87, 0xF800, 0x8000}, {0xFF, 0x001F, 0x001F},
      {0x0F, 0x001F, 0x0001}, {0x12, 0xFF00, 0x1200}, {0x83, 0x07E0, 0x0400},
  };
  for (const Pack& p : packs) {
    SCOPED_TRACE(p.channel);
    EXPECT_EQ(PortChannelPack(p.channel, p.mask, PortMaskShift(p.mask)), p.value);
  }
}

TEST(ComposeChannels, PixelConvert) {
  struct Case {
    uint32_t value;
    const PixelFormat& from;
    const PixelFormat& to;
    uint32_t result;
  };
  // 0x123456 to RGB565: red 0x12 >> 3 = 2, green 0x34 >> 2 = 0x0D, blue 0x56 >> 3 = 0x0A, giving
  // 0x11AA. RGB555 to itself drops bit 15.
  const Case cases[] = {
      {0xF81F, kRgb565, kRgb888, 0xFF00FF}, {0x0841, kRgb565, kRgb888, 0x0F080F},
      {0x123456, kRgb888, kRgb565, 0x11AA}, {0x7FFF, kRgb555, kRgb565, 0xFFFF},
      {0xFFFF, kRgb555, kRgb555, 0x7FFF},   {0x123456, kRgb888, kBgr888, 0x563412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PortPixelConvert(c.value, c.from.redMask, c.from.greenMask, c.from.blueMask,
                               c.to.redMask, c.to.greenMask, c.to.blueMask),
              c.result);
  }
}

// ---- composition ----

TEST_F(Compose, OpaqueLayer0IsCopiedBitForBit) {
  for (const PixelFormat* f : {&kRgb565, &kRgb555, &kRgb888, &kBgr888}) {
    // The trace label combines bits per pixel with the low byte of the red mask, so each of the
    // four formats gets its own label.
    SCOPED_TRACE(static_cast<int>(f->bitsPerPixel) * 1000 + static_cast<int>(f->redMask & 0xFF));
    Start(*f, 11, 4);  // odd width: the bitmap rows carry padding
    std::mt19937 rng(7);
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 11; ++x) {
        // Bits outside the masks too (bit 15 of RGB555): a direct copy keeps them.
        Set(0, x, y, static_cast<uint32_t>(rng()));
        // Layer 1 is never configured, so its pixels must not reach the screen.
        Set(1, x, y, 0x1234);  // never configured
      }
    }
    Configure(0, 0);
    FlushAll();
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 11; ++x) ASSERT_EQ(Screen(x, y), Get(0, x, y)) << x << "," << y;
      // Bytes past the 11 pixels are row padding and must still hold the sentinel.
      const size_t used = 11u * bpp_ / 8;
      for (size_t b = used; b < s_bitmap.stride; ++b) {
        EXPECT_EQ(s_pixels[ByteAt(0, y, s_bitmap.stride, 8) + b], kSentinel);
      }
    }
    ASSERT_EQ(s_blits.size(), 1u);
    EXPECT_EQ(s_blits[0].x, 0);
    EXPECT_EQ(s_blits[0].w, 11);
    EXPECT_EQ(s_blits[0].h, 4);
    EXPECT_EQ(s_pumps, 1);
    PortSurfacesResetForTesting();
  }
}

TEST_F(Compose, ClearsOnlyTheRectangleAndClipsToTheScreen) {
  Start(kRgb888, 6, 5);
  // No layer is configured, so the rectangle is only cleared to 0.
  PortComposeFlush(1, 2, 3, 2);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x <= 3 && y >= 2 && y <= 3;
      EXPECT_EQ(Screen(x, y), inside ? 0u : 0xABABABu) << x << "," << y;
    }
  }
  ASSERT_EQ(s_blits.size(), 1u);
  EXPECT_EQ(s_blits[0].x, 1);
  EXPECT_EQ(s_blits[0].y, 2);
  EXPECT_EQ(s_blits[0].w, 3);
  EXPECT_EQ(s_blits[0].h, 2);

  // A rectangle reaching past every edge is cut to the bitmap; padding stays.
  Configure(0, 0);
  Fill(0, 0x102030);
  s_blits.clear();
  PortComposeFlush(-4, -4, 100, 100);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(Screen(x, y), 0x102030u);
    // Byte 18 is the first padding byte of the 20-byte stride.
    EXPECT_EQ(s_pixels[ByteAt(18, y, s_bitmap.stride, 8)], kSentinel);
  }
  ASSERT_EQ(s_blits.size(), 1u);
  EXPECT_EQ(s_blits[0].x, 0);
  EXPECT_EQ(s_blits[0].w, 6);
  EXPECT_EQ(s_blits[0].h, 5);

  // Nothing to compose: no blit, but the pump still runs.
  s_blits.clear();
  s_pumps = 0;
  // A zero width and a rectangle starting past the right edge both leave nothing to compose.
  PortComposeFlush(2, 2, 0, 3);
  PortComposeFlush(7, 0, 2, 2);
  EXPECT_TRUE(s_blits.empty());
  EXPECT_EQ(s_pumps, 2);
}

TEST_F(Compose, MissingShellPiecesDoNoHarm) {
  Start(kRgb565, 4, 4);
  Configure(0, 0);
  // Without bitmap pixels nothing is drawn or blitted, but the pump still runs.
  s_bitmap.pixels = nullptr;
  PortComposeFlush(0, 0, 4, 4);
  EXPECT_TRUE(s_blits.empty());
  EXPECT_EQ(s_pumps, 1);

  PortShellHooks bare;  // no bitmap, no blit, no pump
  PortSetShellHooks(&bare);
  PortComposeFlush(0, 0, 4, 4);
  PortComposeFlushAlpha(0, 0, 4, 4);
  // Every hook has been removed by now, and the remaining flush must still return normally.
  PortSetShellHooks(nullptr);
  PortComposeFlush(0, 0, 4, 4);
  EXPECT_EQ(PortBlendingActive(), 0);
}

TEST_F(Compose, OtherPixelSizesComposeToBlack) {
  Start(kRgb888, 3, 2);
  Configure(0, 0);
  Fill(0, 0xFFFFFF);
  // The bitmap turns into 32 bits a pixel: cleared, nothing drawn.
  static constexpr PixelFormat kX888 = {u"XRGB8888", 32, 0xFF0000, 0xFF00, 0xFF, 16, 8, 0, 0, 0, 0};
  s_config.format = &kX888;
  s_bitmap.bitsPerPixel = 32;
  s_bitmap.stride = 12;
  FlushAll();
  // Two rows of 12 bytes, all cleared to 0 even though layer 0 holds white.
  for (size_t b = 0; b < 24; ++b) EXPECT_EQ(s_pixels[b], 0) << b;
  EXPECT_EQ(s_blits.size(), 1u);
}

TEST_F(Compose, ColourKey) {
  // Layer 0 keyed: black at the key. Layer 1 keyed: layer 0 shows through.
  for (const PixelFormat* f : {&kRgb565, &kRgb888}) {
    const uint32_t key = f->bitsPerPixel == 16 ? 0xF81Fu : 0xFF00FFu;
    const uint32_t a = f->bitsPerPixel == 16 ? 0x1234u : 0x123456u;
    const uint32_t b = f->bitsPerPixel == 16 ? 0x4321u : 0x654321u;
    Start(*f, 19, 2);
    for (int32_t x = 0; x < 19; ++x) {
      // Every third pixel of row 0 is the key; row 1 holds none.
      Set(0, x, 0, x % 3 == 0 ? key : a);
      Set(0, x, 1, a);
      Set(1, x, 1, x % 4 == 1 ? key : b);
    }
    Configure(0, LAYER_FLAG_COLOR_KEY, 0, key);
    FlushAll();
    for (int32_t x = 0; x < 19; ++x) EXPECT_EQ(Screen(x, 0), x % 3 == 0 ? 0u : a) << x;

    Configure(0, 0);
    Configure(1, LAYER_FLAG_COLOR_KEY, 0, key);
    Fill(0, a);
    // Row 0 of layer 1 is overwritten with b, so only row 1 carries keyed pixels through which
    // layer 0 shows.
    for (int32_t x = 0; x < 19; ++x) Set(1, x, 0, b);
    FlushAll();
    for (int32_t x = 0; x < 19; ++x) {
      EXPECT_EQ(Screen(x, 0), b) << x;
      EXPECT_EQ(Screen(x, 1), x % 4 == 1 ? a : b) << x;
    }
    PortSurfacesResetForTesting();
  }
}

TEST_F(Compose, ColourKeyOnlyMixesWithTheAlphaPlane) {
  Start(kRgb888, 4, 1, false, true);
  Configure(0, 0);
  Fill(0, 0x204060);
  Configure(1, LAYER_FLAG_COLOR_KEY, 0, 0xFF00FF);
  Fill(1, 0xA0C0E0);
  const uint8_t planes[4] = {0, 255, 128, 255};
  for (int32_t x = 0; x < 4; ++x) Plane(1, x, 0, planes[x]);
  Set(1, 3, 0, 0xFF00FF);
  FlushAll();
  EXPECT_EQ(Screen(0, 0), 0x204060u);
  EXPECT_EQ(Screen(1, 0), 0xA0C0E0u);
  // Plane 128 gives 0x20 * 127 + 0xA0 * 128 = 24544, and 24544 / 255 = 96 = 0x60 for red; green
  // and blue follow the same way.
  EXPECT_EQ(Screen(2, 0), 0x6080A0u);  // (d * 127 + s * 128) / 255 per channel
  EXPECT_EQ(Screen(3, 0), 0x204060u);  // key: transparent whatever the plane says
}

TEST_F(Compose, TranslucentByPercentage) {
  struct Case {
    const PixelFormat* format;
    uint32_t below, above, percent, result;
  };
  const Case cases[] = {
      {&kRgb888, 0x204060, 0xA0C0E0, 50, 0x6080A0},
      {&kRgb888, 0x204060, 0xA0C0E0, 30, 0x466686},
      {&kBgr888, 0x604020, 0xE0C0A0, 30, 0x866646},
      {&kRgb888, 0x204060, 0xA0C0E0, 100, 0xA0C0E0},
      {&kRgb888, 0x204060, 0xA0C0E0, 150, 0xA0C0E0},  // above 100: taken as 100
      {&kRgb565, 0xF800, 0x001F, 50, 0x780F},
      // Expanded 0x0F, 0x08, 0x0F (fill bits) against 0xFF: 135, 131, 135.
      {&kRgb565, 0x0841, 0xFFFF, 50, 0x8410},
      {&kRgb555, 0x7C00, 0x03E0, 50, 0x3DE0},
  };
  for (const Case& c : cases) {
    // Every case runs at every available row width, with a fresh screen each time.
    for (int width : RowWidths()) {
      SCOPED_TRACE(testing::Message() << c.result << " at " << width << " bits");
      ASSERT_TRUE(portcompose::SetRowWidthForTesting(width));
      Start(*c.format, 37, 2);  // vector blocks and a tail
      Configure(0, 0);
      Fill(0, c.below);
      Configure(1, LAYER_FLAG_TRANSLUCENT, c.percent);
      Fill(1, c.above);
      FlushAll();
      for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 37; ++x) ASSERT_EQ(Screen(x, y), c.result) << x << "," << y;
      }
      PortSurfacesResetForTesting();
    }
  }
  // RowWidths is left at the last width tried, so the widest is selected again here.
  portcompose::SetWideRowsForTesting(true);
}

TEST_F(Compose, ZeroPercentIsSkippedOnlyWithoutAlphaDrawing) {
  for (bool alphaDraw : {false, true}) {
    Start(kRgb565, 9, 1, alphaDraw);
    Configure(0, 0);
    Fill(0, 0x1111);
    Configure(1, LAYER_FLAG_TRANSLUCENT, 0);
    Fill(1, 0x2222);
    if (alphaDraw) {
      FlushAllAlpha();
    } else {
      FlushAll();
    }
    // Without alpha drawing a 0 % layer is skipped. With it, a layer that is neither keyed nor
    // palette is copied as it is.
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(Screen(x, 0), alphaDraw ? 0x2222u : 0x1111u);
    PortSurfacesResetForTesting();
  }
}

TEST_F(Compose, TranslucentByAlphaPlane) {
  Start(kRgb888, 5, 1, false, true);
  Configure(0, 0);
  Fill(0, 0x204060);
  Configure(1, LAYER_FLAG_TRANSLUCENT, 10);  // the plane decides, not the 10 %
  Fill(1, 0xA0C0E0);
  const uint8_t planes[5] = {0, 255, 128, 200, 1};
  for (int32_t x = 0; x < 5; ++x) Plane(1, x, 0, planes[x]);
  FlushAll();
  EXPECT_EQ(Screen(0, 0), 0x204060u);
  EXPECT_EQ(Screen(1, 0), 0xA0C0E0u);
  // The plane is scaled to a percentage: 200 * 100 / 255 = 78 gives red (0x20 * 22 + 0xA0 * 78) /
  // 100 = 131 = 0x83. Plane 1 scales to 0.
  EXPECT_EQ(Screen(2, 0), 0x6080A0u);  // a = 128 * 100 / 255 = 50
  EXPECT_EQ(Screen(3, 0), 0x83A3C3u);  // a = 78
  EXPECT_EQ(Screen(4, 0), 0x204060u);  // a = 0
}

TEST_F(Compose, PaletteIndexedLayers) {
  struct Case {
    const PixelFormat* format;
    uint32_t result;
  };
  const Case cases[] = {{&kRgb565, 0xFC00}, {&kRgb888, 0xFF8000}, {&kBgr888, 0x0080FF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Start(*c.format, 10, 1);
    // Pixel 0x0103 selects entry 3 through its low byte; the entry's RGB888 colour is converted to
    // the screen format, so 0xFF8000 becomes 0xFC00 in RGB565.
    PortLayerPalette(0)[3] = 0x77FF8000;  // the top byte plays no part here
    PortLayerPalette(0)[4] = 0x00000000;
    Configure(0, LAYER_FLAG_PALETTE);
    for (int32_t x = 0; x < 10; ++x) Set(0, x, 0, x % 2 == 0 ? 0x0103u : 0x0004u);
    FlushAll();
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(Screen(x, 0), x % 2 == 0 ? c.result : 0u) << x;
    PortSurfacesResetForTesting();
  }
}

TEST_F(Compose, AlphaDrawingBlendsByPaletteAlphaOnlyWithTwoLayers) {
  Start(kRgb888, 4, 1, true);
  uint32_t* pal = PortLayerPalette(1);
  pal[1] = 0x40A0C0E0;
  pal[2] = 0x00A0C0E0;
  pal[3] = 0xFFA0C0E0;
  Configure(1, LAYER_FLAG_PALETTE | LAYER_FLAG_TRANSLUCENT, 0);
  // x % 3 + 1 selects entries 1, 2, 3, 1 along the row.
  for (int32_t x = 0; x < 4; ++x) Set(1, x, 0, static_cast<uint32_t>(x % 3 + 1));
  // With one configured layer nothing is blended, so each entry's colour is copied whatever its
  // top byte says.
  EXPECT_EQ(PortBlendingActive(), 0);
  FlushAllAlpha();
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Screen(x, 0), 0xA0C0E0u) << x;

  Configure(0, 0);
  Fill(0, 0x204060);
  EXPECT_EQ(PortBlendingActive(), 1);
  FlushAllAlpha();
  // The palette's top byte is the alpha: 0x40 = 64 gives (0x20 * 191 + 0xA0 * 64) / 255 = 64 for
  // red. Entry 2 has alpha 0 and entry 3 has 0xFF.
  EXPECT_EQ(Screen(0, 0), 0x406080u);  // (d * 191 + s * 64) / 255
  EXPECT_EQ(Screen(1, 0), 0x204060u);
  EXPECT_EQ(Screen(2, 0), 0xA0C0E0u);
  EXPECT_EQ(Screen(3, 0), 0x406080u);

  s_config.alphaDraw = false;
  EXPECT_EQ(PortBlendingActive(), 0);
}

// ---- against a pixel-by-pixel model of the rules ----

uint32_t ModelChannel(uint32_t v, uint32_t mask) {
  const ChannelInfo i = PortMaskInfo(mask);
  return PortChannelExpand(v, mask, i.shift, i.lowBit, i.fill);
}

// Mixes each channel of dst, in screen format, with src, in format from, weighting by a out of
// full (255 or 100), and packs the result into the screen format.
uint32_t ModelMix(uint32_t dst, uint32_t src, const PixelFormat& from, uint32_t a, uint32_t full) {
  const PixelFormat& to = *s_config.format;
  const uint32_t sm[3] = {from.redMask, from.greenMask, from.blueMask};
  const uint32_t dm[3] = {to.redMask, to.greenMask, to.blueMask};
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const uint32_t mix =
        (ModelChannel(dst, dm[c]) * (full - a) + ModelChannel(src, sm[c]) * a) / full;
    out |= PortChannelPack(mix, dm[c], PortMaskShift(dm[c]));
  }
  return out;
}

// The rules written out plainly, one pixel at a time.
void ModelFlush(std::vector<uint8_t>& screen, int32_t x, int32_t y, int32_t w, int32_t h,
                bool alphaMode) {
  const uint32_t bpp = s_bitmap.bitsPerPixel;
  const int32_t x0 = std::max(x, 0);
  const int32_t y0 = std::max(y, 0);
  // Clips the rectangle to the bitmap; an empty result gives loops that do nothing.
  const int32_t x1 = std::min(x + w, s_bitmap.width);
  const int32_t y1 = std::min(y + h, s_bitmap.height);
  auto at = [&](int32_t px, int32_t py) {
    return screen.data() + ByteAt(px, py, s_bitmap.stride, bpp);
  };
  for (int32_t py = y0; py < y1; ++py) {
    for (int32_t px = x0; px < x1; ++px) PortPixelWrite(at(px, py), bpp, 0);
  }
  const PixelFormat& fmt = *s_config.format;
  int configured = 0;
  for (int i = 0; i < 3; ++i) {
    configured += PortSurfaceGet(static_cast<uint16_t>(i))->control->configured;
  }
  // Blending needs alpha drawing and at least two configured layers, the same condition
  // PortBlendingActive reports.
  const bool blending = alphaMode && configured > 1;
  for (int i = 0; i < 3; ++i) {
    const Surface* s = PortSurfaceGet(static_cast<uint16_t>(i));
    const LayerControl& c = *s->control;
    if (!c.configured) continue;
    const uint32_t flags = LayerConfigFlags(c.config);
    const uint32_t percent = std::min<uint32_t>(LayerConfigAlpha(c.config), 100);
    const bool palette = flags & LAYER_FLAG_PALETTE;
    const bool translucent = flags & LAYER_FLAG_TRANSLUCENT;
    const bool keyed = flags & LAYER_FLAG_COLOR_KEY;
    const PixelFormat& from = palette ? kRgb888 : fmt;
    const uint32_t* pal = PortLayerPalette(static_cast<uint16_t>(i));
    // Without alpha drawing a translucent layer at 0 % is skipped.
    if (!alphaMode && translucent && percent == 0) continue;
    const bool blends = blending && palette;
    // A direct layer writes its raw value, palette layers their converted entry, with no mixing.
    const bool direct = alphaMode ? !keyed && !blends : !keyed && !translucent;
    for (int32_t py = y0; py < y1; ++py) {
      for (int32_t px = x0; px < x1; ++px) {
        const uint32_t src = PortPixelRead(s->pixels + ByteAt(px, py, s->rowStride, bpp), bpp);
        const uint32_t dst = PortPixelRead(at(px, py), bpp);
        const uint8_t* plane = PortAlphaPlanePtr(s, px, py);
        const uint32_t colour = palette ? pal[src & 0xFF] : src;
        // Palette colours are RGB888 and converted by mixing into black at full weight.
        const uint32_t converted = palette ? ModelMix(0, colour, from, 255, 255) : src;
        uint32_t out = 0;
        if (direct) {
          out = converted;
        } else if (keyed && src == c.keyColor) {
          // A keyed pixel leaves the screen alone on upper layers but clears it to 0 on layer 0.
          if (i != 0) continue;
          out = 0;
        } else if (alphaMode) {
          out = blends ? ModelMix(dst, colour, from, colour >> 24, 255) : converted;
        } else if (translucent) {
          // A plane byte, scaled to a percentage, takes the place of the configured percentage.
          const uint32_t a = plane != nullptr ? *plane * 100u / 255u : percent;
          out = ModelMix(dst, colour, from, a, 100);
        } else {
          // Otherwise the plane byte is the alpha; without a plane, 255 means a straight
          // conversion.
          out = ModelMix(dst, colour, from, plane != nullptr ? *plane : 255, 255);
        }
        PortPixelWrite(at(px, py), bpp, out);
      }
    }
  }
}

TEST_F(Compose, MatchesThePixelModel) {
  const PixelFormat* formats[] = {&kRgb565, &kRgb555, &kRgb888, &kBgr888, &kRgb332, &kWide};
  std::mt19937 rng(12345);
  auto next = [&] { return static_cast<uint32_t>(rng()); };
  auto pick = [&](uint32_t n) { return next() % n; };
  // Mode bits: alpha drawing, alpha planes; each at every vector width.
  const std::vector<int> widths = RowWidths();
  for (const PixelFormat* f : formats) {
    for (int mode = 0; mode < 4 * static_cast<int>(widths.size()); ++mode) {
      const int width = widths[static_cast<size_t>(mode / 4)];
      ASSERT_TRUE(portcompose::SetRowWidthForTesting(width));
      const bool alphaDraw = mode & 1;
      const bool planes = mode & 2;
      Start(*f, 37, 7, alphaDraw, planes);
      // Masks random values to the pixel size: 0xFF for RGB332, 0xFFFFFF for 24-bit formats.
      const uint32_t valueMask = (1u << f->bitsPerPixel) - 1u;
      for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(testing::Message() << f->bitsPerPixel << "/" << f->redMask << " mode " << mode
                                        << " at " << width << " bits, round " << round);
        for (int i = 0; i < 3; ++i) {
          // Now and then a key with bits above the pixel size: it matches nothing.
          const uint32_t keyPixel = next() & valueMask;
          // About a sixth of keys carry bit 24, which no pixel read here can hold, so they never
          // match.
          const uint32_t key = pick(6) == 0 ? keyPixel | 0x01000000u : keyPixel;
          const uint32_t common = next() & valueMask;
          for (int32_t y = 0; y < 7; ++y) {
            for (int32_t x = 0; x < 37; ++x) {
              const uint32_t r = pick(4);
              Set(i, x, y, r == 0 ? keyPixel : (r == 1 ? common : (next() & valueMask)));
              if (planes) {
                const uint32_t p = pick(4);
                Plane(i, x, y, static_cast<uint8_t>(p == 0 ? 0 : (p == 1 ? 255 : rng())));
              }
            }
          }
          uint32_t* pal = PortLayerPalette(static_cast<uint16_t>(i));
          for (int e = 0; e < 256; ++e) {
            // A third of the entries are opaque; the rest get a random alpha byte.
            const uint32_t alpha = pick(3) == 0 ? 0xFF000000u : next() & 0xFF000000u;
            pal[e] = alpha | (next() & 0xFFFFFFu);
          }
          LayerControl* c = Layer(i)->control;
          *c = LayerControl{};
          if (pick(4) != 0) {
            const uint32_t percent = pick(3) == 0 ? 0 : pick(101);
            // Flags are a random subset of the bits in 0xE; a third of the percentages are 0.
            Configure(i, (next() & 0xE), percent, key);
          }
        }
        // Rectangles start up to 4 columns and 2 rows off-screen, may reach past the far edges and
        // may be empty.
        const int32_t x = static_cast<int32_t>(pick(45)) - 4;
        const int32_t y = static_cast<int32_t>(pick(11)) - 2;
        const int32_t w = static_cast<int32_t>(pick(45));
        const int32_t h = static_cast<int32_t>(pick(10));
        // The model starts from a copy of the current screen, since a flush changes only the
        // clipped rectangle.
        std::vector<uint8_t> expected = s_pixels;
        ModelFlush(expected, x, y, w, h, alphaDraw);
        if (alphaDraw) {
          PortComposeFlushAlpha(x, y, w, h);
        } else {
          PortComposeFlush(x, y, w, h);
        }
        // The whole buffer is compared, padding and sentinel bytes included.
        ASSERT_EQ(s_pixels, expected);
      }
      PortSurfacesResetForTesting();
    }
  }
  portcompose::SetWideRowsForTesting(true);
}

// Drawn screens hold runs: key colour under a keyed overlay, planes that are 0 or 255
// for long stretches. Runs long enough to fill whole vector blocks reach the loops
// that skip or copy such blocks, and the key tests inside them; a row wide enough
// for several blocks at both vector widths, with a ragged end.
TEST_F(Compose, MatchesThePixelModelOverRuns) {
  const PixelFormat* formats[] = {&kRgb565, &kRgb555, &kRgb888, &kBgr888, &kWide};
  constexpr int32_t kW = 150;
  constexpr int32_t kH = 6;
  std::mt19937 rng(777);
  auto next = [&] { return static_cast<uint32_t>(rng()); };
  auto pick = [&](uint32_t n) { return next() % n; };
  // Mode bit: alpha drawing, at every vector width. Planes are always on.
  const std::vector<int> widths = RowWidths();
  for (const PixelFormat* f : formats) {
    for (int mode = 0; mode < 2 * static_cast<int>(widths.size()); ++mode) {
      const int width = widths[static_cast<size_t>(mode / 2)];
      ASSERT_TRUE(portcompose::SetRowWidthForTesting(width));
      const bool alphaDraw = mode & 1;
      Start(*f, kW, kH, alphaDraw, true);
      const uint32_t valueMask = (1u << f->bitsPerPixel) - 1u;
      for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(testing::Message() << f->bitsPerPixel << "/" << f->redMask << " mode " << mode
                                        << " at " << width << " bits, round " << round);
        for (int i = 0; i < 3; ++i) {
          const uint32_t key = next() & valueMask;
          // On roughly half the layers the plane under the key is mostly 0, the way drawing leaves
          // it.
          const bool keyClears = pick(2) == 0;
          for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW;) {
              // A run of pixels (key, one colour or noise) over a run of plane bytes
              // (0, 255, one value or noise); on some layers the plane is 0 under the
              // key, as drawing leaves it, except now and then.
              const int32_t len = static_cast<int32_t>(8 + pick(57));
              const uint32_t pixels = pick(3);
              const uint32_t planes = pick(4);
              const uint32_t colour = next() & valueMask;
              const uint8_t level = static_cast<uint8_t>(next());
              for (int32_t j = 0; j < len && x < kW; ++j, ++x) {
                const uint32_t v = pixels == 0 ? key : (pixels == 1 ? colour : next() & valueMask);
                Set(i, x, y, v);
                uint8_t a = planes == 0 ? 0 : (planes == 1 ? 255 : level);
                // Mode 3 is plane noise: a new byte for every pixel.
                if (planes == 3) a = static_cast<uint8_t>(next());
                if (keyClears && v == key && pick(8) != 0) a = 0;
                Plane(i, x, y, a);
              }
            }
          }
          uint32_t* pal = PortLayerPalette(static_cast<uint16_t>(i));
          for (int e = 0; e < 256; ++e) pal[e] = next();
          LayerControl* c = Layer(i)->control;
          *c = LayerControl{};
          // Often a plain bottom layer, whose raw values may hold bits outside the
          // screen's masks for the layers above to blend with.
          const uint32_t flags = i == 0 && pick(2) == 0 ? 0 : (next() & 0xE);
          // Four layers in five are configured, a third of them at exactly 100 %.
          if (pick(5) != 0) Configure(i, flags, pick(3) == 0 ? 100 : pick(101), key);
        }
        // Mostly whole rows, sometimes a part with ragged ends.
        const bool whole = pick(2) == 0;
        const int32_t x = whole ? 0 : static_cast<int32_t>(pick(40));
        // A partial rectangle may run past the right edge by up to 9 columns and may be empty.
        const int32_t w = whole ? kW : static_cast<int32_t>(pick(kW + 10));
        const int32_t y = whole ? 0 : static_cast<int32_t>(pick(kH));
        const int32_t h = whole ? kH : static_cast<int32_t>(pick(kH + 1));
        std::vector<uint8_t> expected = s_pixels;
        ModelFlush(expected, x, y, w, h, alphaDraw);
        if (alphaDraw) {
          PortComposeFlushAlpha(x, y, w, h);
        } else {
          PortComposeFlush(x, y, w, h);
        }
        ASSERT_EQ(s_pixels, expected);
      }
      PortSurfacesResetForTesting();
    }
  }
  portcompose::SetWideRowsForTesting(true);
}

}  // namespace
