// A small 8-bit surface with pixel and run slots and a drawing context on it, pool 1
// configured, and the test font open: every character 3 pixels wide, drawn in colour
// 1. TearDown checks that every per-call buffer went back to pool 1.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/support.h"
#include "tests/support/test_font.h"

namespace testsupport {

inline PoolBuffer<1 << 16> g_textPool;

inline void TextSurfacePutPixel(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y,
                                uint32_t colour, uint16_t /*rop*/) {
  if (x >= 0 && y >= 0 && x < s->width && y < s->height) {
    s->pixels[static_cast<size_t>(y) * s->rowStride + static_cast<size_t>(x)] =
        static_cast<uint8_t>(colour);
  }
}

inline void TextSurfaceHLine(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                             uint16_t rop, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    TextSurfacePutPixel(dc, s, x + i, y, colour, rop);
  }
}

template <int Width, int Height>
class TextSurfaceFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = Width;
  static constexpr int kHeight = Height;
  static constexpr uint32_t kInk = 1;

  TextSurfaceFixture() : font_(_Options()) {}

  void SetUp() override {
    PortPoolResetForTesting();
    PoolConfig pool{1, 0, g_textPool.data, sizeof(g_textPool.data)};
    ASSERT_EQ(PortPoolConfigure(1, &pool), 1);
    pixels_.assign(kWidth * kHeight, 0);
    surface_.width = kWidth;
    surface_.height = kHeight;
    surface_.bitsPerPixel = 8;
    surface_.rowStride = kWidth;
    surface_.pixels = pixels_.data();
    surface_.ops.PutPixel = &TextSurfacePutPixel;
    surface_.ops.HLine = &TextSurfaceHLine;
    dc_.targetSurface = &surface_;
    dc_.bounds = Rect{0, 0, kWidth - 1, kHeight - 1};
    dc_.clip = dc_.bounds;
    DcSetFillBg(&dc_, COLOR_NONE);
    handle_ = TextFontOpen(u"Test");
    ASSERT_NE(handle_, nullptr);
    DcSetFontHandle(&dc_, handle_);
    layout_.textColor = kInk;
  }

  void TearDown() override {
    TextFontClose(handle_);
    PoolStats stats;
    EXPECT_TRUE(PortPoolCheck(1, 0, &stats));
    EXPECT_EQ(stats.usedBlocks, 0u);
    PortPoolResetForTesting();
    PortServicesResetForTesting();
  }

  void SetFontAttr(uint8_t sx, uint8_t sy, int8_t spacing, uint8_t rtl, uint16_t height) {
    FontAttr attr;
    attr.width = height;
    attr.height = height;
    attr.weight = 1;
    attr.scaleX = sx;
    attr.scaleY = sy;
    attr.spacing = spacing;
    attr.rightToLeft = rtl;
    ASSERT_EQ(TextFontSetAttr(handle_, &attr), 1u);
  }

  // '.' 0, '#' 1, '+' 2, 'x' 3.
  std::vector<std::string> Picture() const {
    std::vector<std::string> out;
    for (int y = 0; y < kHeight; ++y) {
      std::string row;
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t v = pixels_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
        row += v == 0 ? '.' : v == 1 ? '#' : v == 2 ? '+' : v == 3 ? 'x' : '?';
      }
      out.push_back(row);
    }
    return out;
  }

  bool Blank() const {
    return std::all_of(pixels_.begin(), pixels_.end(), [](uint8_t v) { return v == 0; });
  }

  void Clear() { std::fill(pixels_.begin(), pixels_.end(), 0); }

  TestFont font_;
  FontHandle* handle_ = nullptr;
  std::vector<uint8_t> pixels_;
  Surface surface_;
  DrawContext dc_;
  TextLayout layout_;
  LogCapture log_;

 private:
  static TestFont::Options _Options() {
    TestFont::Options options;
    options.advance = 3;
    return options;
  }
};

}  // namespace testsupport
