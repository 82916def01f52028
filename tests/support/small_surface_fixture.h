// A small 8-bit surface with pixel and run slots that write its own pixels, a
// drawing context on it and pool 1 configured. TearDown checks that every per-call
// buffer went back to pool 1.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/support.h"

namespace testsupport {

// Being inline, this one buffer is shared by every test in the program; SetUp hands it to pool 1
// afresh each time.
inline PoolBuffer<1 << 16> g_smallSurfacePool;

// Stores the colour's low 8 bits into the row-major buffer and ignores rop. Points outside width x
// height are dropped, so tests may draw past the edges; on an 8-wide surface, (3, 2) lands at
// index 2 * 8 + 3 = 19.
inline void SmallSurfacePutPixel(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y,
                                 uint32_t colour, uint16_t /*rop*/) {
  if (x >= 0 && y >= 0 && x < s->width && y < s->height) {
    s->pixels[static_cast<size_t>(y) * s->rowStride + static_cast<size_t>(x)] =
        static_cast<uint8_t>(colour);
  }
}

// Clipping happens pixel by pixel through PutPixel; a length of 0 or less draws nothing.
inline void SmallSurfaceHLine(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                              uint16_t rop, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    SmallSurfacePutPixel(dc, s, x + i, y, colour, rop);
  }
}

template <int Width, int Height>
class SmallSurfaceFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = Width;
  static constexpr int kHeight = Height;

  void SetUp() override {
    // Starts pool 1 afresh, so the count TearDown checks covers only this test.
    PortPoolResetForTesting();
    PoolConfig pool{1, 0, g_smallSurfacePool.data, sizeof(g_smallSurfacePool.data)};
    // A failed ASSERT leaves only SetUp, so derived fixtures check HasFatalFailure before going
    // on.
    ASSERT_EQ(PortPoolConfigure(1, &pool), 1);
    pixels_.assign(kWidth * kHeight, 0);
    surface_.width = kWidth;
    surface_.height = kHeight;
    surface_.bitsPerPixel = 8;
    // A stride equal to the width is the layout that PutPixel and Picture both index by.
    surface_.rowStride = kWidth;
    surface_.pixels = pixels_.data();
    surface_.ops.PutPixel = &SmallSurfacePutPixel;
    surface_.ops.HLine = &SmallSurfaceHLine;
    dc_.targetSurface = &surface_;
    // Bounds are inclusive, so the last column and row are Width - 1 and Height - 1.
    dc_.bounds = Rect{0, 0, kWidth - 1, kHeight - 1};
    dc_.clip = dc_.bounds;
  }

  void TearDown() override {
    PoolStats stats;
    EXPECT_TRUE(PortPoolCheck(1, 0, &stats));
    // Checked before the reset below, which would discard the count.
    EXPECT_EQ(stats.usedBlocks, 0u) << "every per-call buffer went back to pool 1";
    PortPoolResetForTesting();
    PortServicesResetForTesting();
  }

  // Rows 0..rows-1, columns 0..columns-1: '.' 0, '#' 1, '+' 2, 'x' 3, '?' above.
  std::vector<std::string> Picture(int columns = Width, int rows = Height) const {
    std::vector<std::string> out;
    for (int y = 0; y < rows; ++y) {
      std::string row;
      for (int x = 0; x < columns; ++x) {
        const uint8_t v = pixels_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
        // For example, the values 0, 1, 5 in a row print as ".#?".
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

  std::vector<uint8_t> pixels_;
  Surface surface_;
  DrawContext dc_;
  LogCapture log_;
};

}  // namespace testsupport
