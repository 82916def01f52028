// An 8-bit surface with its own pixels and mark map whose PutPixel and HLine slots
// record each call and then draw with the port's own slots, and a context drawing on
// it. Tests add the other slots they look at.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_surface.h"
#include "tests/support/pixel_recorder.h"
#include "tests/support/offscreen_surface.h"

namespace testsupport {

// One call of a surface slot: P PutPixel, H HLine (a = length); tests add their own
// kinds (L Line, F FillRect, G FillPolygon).
struct SlotCall {
  char kind = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t a = 0;
  int32_t b = 0;
  uint32_t colour = 0;
  uint16_t rop = 0;
  bool operator==(const SlotCall&) const = default;
};

inline void PrintTo(const SlotCall& c, std::ostream* os) {
  *os << c.kind << "(" << c.x << "," << c.y << "," << c.a << "," << c.b << " c=" << c.colour
      << " rop=" << c.rop << ")";
}

inline SlotCall P(int32_t x, int32_t y, uint32_t colour = 1) {
  return SlotCall{'P', x, y, 0, 0, colour, 0};
}
inline SlotCall H(int32_t x, int32_t y, int32_t length, uint32_t colour = 1) {
  return SlotCall{'H', x, y, length, 0, colour, 0};
}

inline std::vector<SlotCall> g_slotCalls;

inline void SlotCanvasPutPixel(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                               uint16_t rop) {
  g_slotCalls.push_back(SlotCall{'P', x, y, 0, 0, colour, rop});
  Surface_PutPixel(dc, s, x, y, colour, rop);
}

inline void SlotCanvasHLine(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                            uint16_t rop, int32_t length) {
  g_slotCalls.push_back(SlotCall{'H', x, y, length, 0, colour, rop});
  Surface_HLine(dc, s, x, y, colour, rop, length);
}

class SlotCanvas {
 public:
  SlotCanvas(int w, int h, uint16_t id, uint8_t fill) : w_(w), h_(h) {
    InitOffscreen(surface, w, h, 8, pixels_, &marks_, fill);
    surface.id = id;
    surface.ops.PutPixel = &SlotCanvasPutPixel;
    surface.ops.HLine = &SlotCanvasHLine;
    dc.targetSurface = &surface;
    dc.selectedSurface = &surface;
    dc.bounds = Rect{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    dc.logical = dc.bounds;
    dc.clip = dc.bounds;
    g_slotCalls.clear();
  }
  SlotCanvas(const SlotCanvas&) = delete;
  SlotCanvas& operator=(const SlotCanvas&) = delete;

  // '.' for 0, digits and letters for 1 to 35, '#' above.
  std::vector<std::string> Pixels() const { return PixelPicture(pixels_, w_, h_, false); }
  // '.' unmarked, 'm' for the drawn mark, '?' for anything else.
  std::vector<std::string> Marks() const { return PixelPicture(marks_, w_, h_, true); }

  Surface surface;
  DrawContext dc;

 private:
  int w_;
  int h_;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> marks_;
};

}  // namespace testsupport
