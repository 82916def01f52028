// A drawing context on RGB565 layers (small unless a test asks for a size): pool 1 configured, the layers and work
// surfaces created through fake shell hooks, the host services bound.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_display.h"
#include "engine/port/port_surface.h"
#include "tests/support/support.h"

namespace testsupport {

class GfxFixture : public ::testing::Test {
 public:
  // The layers; the two work surfaces are twice as wide and high.
  static constexpr int kWidth = 16;
  static constexpr int kHeight = 12;
  // Pool 1, sub-pool 0: contexts and their scratch arrays. The pool fills it with
  // 0xCD when it is configured.
  static constexpr uint32_t kPoolSize = 256 * 1024;

 protected:
  // Layers of another size than kWidth x kHeight.
  GfxFixture() = default;
  GfxFixture(int width, int height) : width_(width), height_(height) {}

  // dc_ comes straight from DcCreate(0): drawing on layer 0 with masks not valid, so
  // a colour given to it is the pixel value read back.
  void SetUp() override;
  void TearDown() override;

  static Surface* Layer(uint16_t id = 0) { return PortSurfaceGet(id); }
  static Surface* Work(uint16_t id = SURFACE_WORK_A) { return PortSurfaceGet(id); }
  static uint32_t Pixel(const Surface* s, int x, int y);
  // Every pixel of the surface set to value.
  static void Fill(Surface* s, uint32_t value);
  // The screen configuration the layers were made from.
  static ScreenConfig& Screen();

  // Gives dc_ the layers' pixel format (RGB565, masks valid).
  void UseLayerFormat();
  // Used blocks in pool 1 (contexts, scratch arrays).
  static uint32_t PoolBlocksInUse();

  DrawContext* dc_ = nullptr;
  LogCapture log_;

 private:
  PortShellHooks hooks_;
  int width_ = kWidth;
  int height_ = kHeight;
};

}  // namespace testsupport
