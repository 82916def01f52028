#include "engine/port/port_rows.h"

#include <algorithm>

#include "engine/port/port_display.h"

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

bool PortBlendWriterFor(Surface* s, uint16_t rop, PortBlendWriter* w) {
  if (s == nullptr || w == nullptr || rop != ROP_COPY || !PortSurfaceIsOwn(s) ||
      s->ops.BlendPixel != &Surface_BlendPixel || s->pixels == nullptr ||
      (s->bitsPerPixel != 8 && s->bitsPerPixel != 16 && s->bitsPerPixel != 24)) {
    return false;
  }
  const PortShellHooks* hooks = PortGetShellHooks();
  const ScreenConfig* config =
      hooks != nullptr && hooks->screenConfig != nullptr ? hooks->screenConfig() : nullptr;
  const PixelFormat* f = config != nullptr ? config->format : nullptr;
  if (f == nullptr) {
    return false;
  }
  *w = PortBlendWriter{};
  w->surface = s;
  w->pixels = s->pixels;
  w->stride = s->rowStride;
  w->bytes = s->bitsPerPixel / 8u;
  w->width = s->width;
  w->height = s->height;
  w->mask[0] = f->redMask;
  w->mask[1] = f->greenMask;
  w->mask[2] = f->blueMask;
  const uint8_t right[3] = {f->redRight, f->greenRight, f->blueRight};
  const uint8_t left[3] = {f->redLeft, f->greenLeft, f->blueLeft};
  for (int c = 0; c < 3; ++c) {
    // The slot shifts right when it has a right shift, and only otherwise left.
    w->right[c] = right[c];
    w->left[c] = right[c] != 0 ? 0 : left[c];
  }
  const int16_t id = static_cast<int16_t>(s->id);
  const bool layer = id >= 0 && id < PORT_LAYER_COUNT;
  uint8_t* plane = PortAlphaPlanePtr(s, 0, 0);
  if (plane != nullptr) {
    // The slot finds a plane byte for every pixel of the surface only when the plane's
    // layer is as large as the surface; otherwise it keeps the slot.
    const Surface* owner = layer ? PortSurfaceGet(static_cast<uint16_t>(id)) : nullptr;
    if (owner == nullptr || owner->width != s->width || owner->height != s->height) {
      return false;
    }
    w->plane = plane;
    w->planeWidth = owner->width;
  } else if (layer && s->control != nullptr &&
             (LayerConfigFlags(s->control->config) & LAYER_FLAG_COLOR_KEY) != 0) {
    w->keyedDst = true;
    w->keyColour = s->control->keyColor;
  }
  return true;
}
