// An 8-bit surface whose pixel and run slots record every write (value, count and
// order), with a drawing context made by hand: pen colour 3 (1 by 1, solid), solid
// fill in 1 (foreground), 2 (background). Pool 1 holds the engines' tables; the
// fixture checks that every table went back to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"
#include "tests/support/support.h"

namespace testsupport {

// An 8-bit picture as rows of text: '.' for 0; with marks 'm' for the drawn mark and
// '?' for any other value; otherwise digits and letters for 1 to 35, '#' above.
inline std::vector<std::string> PixelPicture(const std::vector<uint8_t>& v, int width,
                                             int height, bool marks) {
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const uint8_t p = v[static_cast<size_t>(y * width + x)];
      char c = '#';
      if (p == 0) {
        c = '.';
      } else if (marks) {
        c = p == MARK_DRAWN ? 'm' : '?';
      } else if (p < 10) {
        c = static_cast<char>('0' + p);
      } else if (p < 36) {
        c = static_cast<char>('a' + p - 10);
      }
      row += c;
    }
    rows.push_back(row);
  }
  return rows;
}

inline PoolBuffer<1 << 14> g_pool;

// Every write of the slots: the pixel value, how often it was written, in what order.
inline std::vector<uint8_t> g_pixels;
inline std::vector<int> g_writes;
inline std::vector<std::pair<int, int>> g_order;

inline void RecordPutPixel(DrawTarget* /*dc*/, Surface* s, int32_t x, int32_t y, uint32_t colour,
               uint16_t /*rop*/) {
  if (x >= 0 && y >= 0 && x < s->width && y < s->height) {
    const size_t at =
        static_cast<size_t>(y) * static_cast<size_t>(s->width) + static_cast<size_t>(x);
    g_pixels[at] = static_cast<uint8_t>(colour);
    g_writes[at] += 1;
    g_order.emplace_back(x, y);
  }
}

inline void RecordHLine(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                        uint16_t rop, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    RecordPutPixel(dc, s, x + i, y, colour, rop);
  }
}

using Rows = std::vector<std::string>;

// An 8-bit surface with pixel and run slots and a context made by hand: pen colour 3
// (1 by 1, solid), solid fill in 1 (foreground), 2 (background).
class PixelRecorderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PortPoolResetForTesting();
    PoolConfig pool{1, 0, g_pool.data, sizeof(g_pool.data)};
    ASSERT_EQ(PortPoolConfigure(1, &pool), 1);
    Resize(32, 32);
    dc_.targetSurface = &surface_;
    dc_.penColor = 3;
    dc_.fillPattern = FILL_SOLID_FOREGROUND;
    dc_.fillForeground = 1;
    dc_.fillBackground = 2;
  }
  void TearDown() override {
    // Every table went back to the pool.
    PoolStats stats;
    EXPECT_TRUE(PortPoolCheck(1, 0, &stats));
    EXPECT_EQ(stats.usedBlocks, 0u);
    PortPoolResetForTesting();
  }

  void Resize(int width, int height) {
    g_pixels.assign(static_cast<size_t>(width * height), 0);
    g_writes.assign(static_cast<size_t>(width * height), 0);
    g_order.clear();
    surface_.width = static_cast<uint16_t>(width);
    surface_.height = static_cast<uint16_t>(height);
    surface_.bitsPerPixel = 8;
    surface_.rowStride = static_cast<uint32_t>(width);
    surface_.pixels = g_pixels.data();
    surface_.ops.PutPixel = &RecordPutPixel;
    surface_.ops.HLine = &RecordHLine;
    dc_.bounds = Rect{0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
    dc_.clip = dc_.bounds;
  }

  void Clear() {
    std::fill(g_pixels.begin(), g_pixels.end(), 0);
    std::fill(g_writes.begin(), g_writes.end(), 0);
    g_order.clear();
  }

  uint8_t At(int x, int y) const {
    return g_pixels[static_cast<size_t>(y) * surface_.width + static_cast<size_t>(x)];
  }

  // '.' 0, '#' 1, '+' 2, 'x' 3.
  Rows Picture(int columns, int rows) const {
    Rows out;
    for (int y = 0; y < rows; ++y) {
      std::string row;
      for (int x = 0; x < columns; ++x) {
        const uint8_t v =
            g_pixels[static_cast<size_t>(y) * surface_.width + static_cast<size_t>(x)];
        row += v == 0 ? '.' : v == 1 ? '#' : v == 2 ? '+' : v == 3 ? 'x' : '?';
      }
      out.push_back(row);
    }
    return out;
  }

  int Painted() const {
    int n = 0;
    for (uint8_t v : g_pixels) {
      n += v != 0 ? 1 : 0;
    }
    return n;
  }

  int MostWrites() const {
    int most = 0;
    for (int n : g_writes) {
      most = std::max(most, n);
    }
    return most;
  }

  void LoadDash(uint16_t style, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < 8; ++i) {
      dc_.dashTable[style - 1][i] = bytes[i];
    }
    dc_.lineStyle = style;
  }

  Surface surface_;
  DrawContext dc_;
  testsupport::LogCapture log_;
};

}  // namespace testsupport
