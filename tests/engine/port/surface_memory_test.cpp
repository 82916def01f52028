// Large surface buffers take their zeros from pages the system provides afresh, with
// only the partial pages at either end written: the zeroing covers exactly its range,
// and new layers, alpha planes, work surfaces and mark maps read all zero, also where
// the heap hands back memory that earlier surfaces drew over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_zero_pages.h"
#include "host/shell_settings.h"

namespace {

ScreenConfig g_screen;
const ScreenConfig* ScreenConfigHook() { return &g_screen; }

struct Buffer {
  std::string name;
  uint8_t* data = nullptr;
  size_t size = 0;
};

std::vector<Buffer> AllBuffers() {
  std::vector<Buffer> out;
  for (uint16_t id : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
    Surface* s = PortSurfaceGet(id);
    const size_t pixels = static_cast<size_t>(s->width) * s->height;
    out.push_back({"layer " + std::to_string(id), s->pixels, s->rowStride * size_t{s->height}});
    if (uint8_t* plane = PortAlphaPlanePtr(s, 0, 0); plane != nullptr) {
      out.push_back({"alpha plane " + std::to_string(id), plane, pixels});
    }
  }
  for (uint16_t id : {SURFACE_WORK_A, SURFACE_WORK_B}) {
    Surface* s = PortSurfaceGet(id);
    const std::string name = id == SURFACE_WORK_A ? "work A" : "work B";
    out.push_back({name, s->pixels, s->rowStride * size_t{s->height}});
    out.push_back({name + " marks", s->markMap, size_t{s->markRowLength} * s->height});
  }
  return out;
}

class SurfaceMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_.screenConfig = &ScreenConfigHook;
    PortSetShellHooks(&hooks_);
  }
  void TearDown() override {
    PortSurfacesResetForTesting();
    PortSetShellHooks(nullptr);
    g_screen = ScreenConfig{};
  }
  PortShellHooks hooks_;
};

TEST_F(SurfaceMemoryTest, NewBuffersAreZeroEvenOverMemoryDrawnBefore) {
  const struct {
    const char* format;
    int32_t width;
    int32_t height;
    bool planes;
  } cases[] = {
      {"RGB565", 6, 4, true},      // every buffer small: written with zeros
      {"RGB565", 800, 480, true},  // whole pages in every buffer
      {"RGB888", 333, 211, true},  // buffers that end inside a page
      {"RGB888", 1021, 7, false},  // a work surface just over the size that takes pages
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + " round " + std::to_string(round));
      PortSurfacesResetForTesting();
      g_screen.format = ShellFindPixelFormat(c.format);
      g_screen.rgb888 = ShellFindPixelFormat("RGB888");
      g_screen.width = c.width;
      g_screen.height = c.height;
      g_screen.alphaPlanes = c.planes;
      ASSERT_EQ(PortLayersCreate(), 1);
      ASSERT_EQ(PortWorkSurfacesCreate(), 1);
      for (const Buffer& b : AllBuffers()) {
        ASSERT_NE(b.data, nullptr) << b.name;
        const uint8_t* begin = b.data;
        const uint8_t* end = begin + b.size;
        const uint8_t* first = std::find_if(begin, end, [](uint8_t v) { return v != 0; });
        EXPECT_EQ(first, end) << b.name << " of " << b.size << " bytes: byte "
                              << (first - begin) << " is not zero";
        // Drawn over, so that memory the heap hands back next round is not zero.
        std::memset(b.data, 0xA5, b.size);
      }
    }
  }
}

// Exactly the range reads zero and the bytes on either side keep what they held, at
// starts on and off a page boundary and ends on and off one, below and from the size
// that takes pages.
TEST(ZeroPagesTest, ZeroesExactlyTheRange) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  ASSERT_GT(page, 0u);
  const size_t big = PORT_ZERO_PAGES_MIN_BYTES;
  const struct {
    size_t offset;
    size_t length;
  } cases[] = {
      {0, 0},          {1, 100},           {page - 1, big - 1}, {page, big},
      {page, 3 * big}, {page + 1, 3 * big}, {page - 1, 3 * big + 2},
      {1, 2 * big - 1}, {3, page * 20 + 5},
  };
  const size_t size = 4 * page + 4 * big;
  auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(page, size));
  ASSERT_NE(buffer, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
    std::memset(buffer, 0xA5, size);
    PortZeroPages(buffer + c.offset, c.length);
    size_t wrong = 0;
    size_t firstWrong = size;
    for (size_t i = 0; i < size; ++i) {
      const bool inside = i >= c.offset && i < c.offset + c.length;
      if (buffer[i] != (inside ? 0 : 0xA5)) {
        if (wrong++ == 0) firstWrong = i;
      }
    }
    EXPECT_EQ(wrong, 0u) << "first wrong byte at " << firstWrong;
  }
  std::free(buffer);
}

}  // namespace
