#include "engine/graphics/gfx_plotter.h"

#include <algorithm>

#include "engine/graphics/gfx_dc.h"

namespace gfx {

Plotter::Plotter(DrawContext* dc, Surface* s, uint32_t colour, uint16_t rop)
    : dc_(dc), s_(s), colourValue_(colour), ropValue_(rop) {
  if (s == nullptr) {
    return;
  }
  direct_ = PortPixelTargetFor(s, colour, rop, &t_) != 0;
  if (s->id == SURFACE_OFFSCREEN_ID && s->markMap != nullptr) {
    marks_ = s->markMap;
    markStride_ = s->markRowLength;
    markColumns_ = static_cast<uint32_t>(std::min<int32_t>(s->markRowLength, s->width));
    markRows_ = s->height;
  }
}

Plotter::~Plotter() {
  // Every slot call would have set the drawn flag.
  if (direct_ && plotted_) {
    PortDisplaySetDrawn();
  }
}

void Plotter::SlotPut(int32_t x, int32_t y) {
  if (s_ != nullptr && s_->ops.PutPixel != nullptr) {
    s_->ops.PutPixel(dc_, s_, x, y, colourValue_, ropValue_);
  }
}

}  // namespace gfx
