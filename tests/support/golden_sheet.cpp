/*
 * Either rewrites the golden BMP and skips the test, or reads the BMP back and compares it with
 * the drawing. It checks the width, height and byte count first, then every 3-byte pixel, reports
 * at most five differences by position and checks the total once.
 */
#include "tests/support/golden_sheet.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/window.h"

namespace testsupport {

void ExpectGoldenSheet(const std::string& path, int32_t width, int32_t height,
                       const std::vector<uint8_t>& drawn) {
  // Any value of the variable, including an empty one, switches to writing.
  if (std::getenv("GUI_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(desktop::WriteBmp24(path, width, height, drawn));
    GTEST_SKIP() << "wrote " << path;
  }
  int32_t w = 0;
  int32_t h = 0;
  std::vector<uint8_t> golden;
  ASSERT_TRUE(desktop::ReadBmp24(path, &w, &h, &golden)) << path;
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  ASSERT_EQ(golden.size(), drawn.size());
  size_t differing = 0;
  // Steps three bytes per pixel. Dividing the pixel index by the width gives the row, and the
  // remainder gives the column: with width 16, byte 60 is pixel 20, at (4, 1).
  for (size_t i = 0; i + 2 < golden.size(); i += 3) {
    if (golden[i] != drawn[i] || golden[i + 1] != drawn[i + 1] || golden[i + 2] != drawn[i + 2]) {
      // The post-increment counts every differing pixel, but only the first five add failures.
      if (differing++ < 5) {
        ADD_FAILURE() << "pixel (" << (i / 3) % static_cast<size_t>(width) << ", "
                      << (i / 3) / static_cast<size_t>(width) << ") differs";
      }
    }
  }
  EXPECT_EQ(differing, 0u) << path;
}

}  // namespace testsupport
