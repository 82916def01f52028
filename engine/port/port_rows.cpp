#include "engine/port/port_rows.h"

#include <algorithm>

bool PortRowWriterFor(Surface* s, uint16_t rop, PortRowWriter* w) {
  if (s == nullptr || w == nullptr || !PortSurfaceIsOwn(s) ||
      s->ops.PutPixel != &Surface_PutPixel || s->ops.HLine != &Surface_HLine ||
      s->pixels == nullptr || rop > ROP_XOR ||
      (s->bitsPerPixel != 8 && s->bitsPerPixel != 16 && s->bitsPerPixel != 24)) {
    return false;
  }
  *w = PortRowWriter{};
  w->pixels = s->pixels;
  w->stride = s->rowStride;
  w->bytes = s->bitsPerPixel / 8u;
  w->width = s->width;
  w->height = s->height;
  w->rop = rop;
  // As the slots: a layer id (not an off-screen one) with a plane writes the plane,
  // cut to the layer the plane belongs to.
  const int16_t id = static_cast<int16_t>(s->id);
  uint8_t* plane = PortAlphaPlanePtr(s, 0, 0);
  const Surface* owner = id >= 0 && id < PORT_LAYER_COUNT
                             ? PortSurfaceGet(static_cast<uint16_t>(id))
                             : nullptr;
  if (plane != nullptr && owner != nullptr) {
    w->plane = plane;
    w->planeWidth = owner->width;
    w->width = std::min<int32_t>(w->width, owner->width);
    w->height = std::min<int32_t>(w->height, owner->height);
    const LayerControl* control = s->control;
    if (control != nullptr && (LayerConfigFlags(control->config) & LAYER_FLAG_COLOR_KEY) != 0) {
      w->keyed = true;
      w->keyColour = control->keyColor;
    }
  }
  return true;
}
