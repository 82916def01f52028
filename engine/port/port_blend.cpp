/*
 * Blends one colour into one surface pixel by an 8-bit alpha. Each red, green and blue channel is
 * taken out with the screen format's masks and stored shifts, mixed by Mix and packed back, and
 * the surface's alpha plane, when it has one, records the combined coverage. The format comes from
 * the shell hooks, so without one, partial blends are dropped and the error is logged once.
 */
#include <algorithm>

#include "common/log.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_display.h"

namespace {

// Set once the missing-format error is logged; any blend that finds a format clears it, so a later
// loss is logged again.
bool s_noFormatLogged = false;

// The 8-bit channel by the format's stored shift bytes; no low-bit fill.
uint32_t Channel(uint32_t value, uint32_t mask, uint8_t right, uint8_t left) {
  uint32_t bits = value & mask;
  return right != 0 ? bits >> right : bits << left;
}

uint32_t Pack(uint32_t channel, uint32_t mask, uint8_t right, uint8_t left) {
  uint32_t bits = right != 0 ? channel << right : channel >> left;
  return bits & mask;
}

uint32_t Mix(uint32_t dst, uint32_t src, uint32_t a) {
  // Each product is divided on its own, as the device does.
  uint32_t out = (255 - a) * dst / 255 + src * a / 255;
  return std::min(out, 255u);
}

}  // namespace

void PortBlendPixel(Surface* s, int32_t x, int32_t y, uint32_t colour, uint32_t alpha) {
  uint32_t a = alpha & 0xFFu;
  // Runs before every check, so null, clipped and zero-alpha calls reach it too.
  PortDisplaySetDrawn();
  if (s == nullptr) {
    LOG_ERROR("PORT", "PortBlendPixel: surface=null");
    return;
  }
  if (s->pixels == nullptr || x < 0 || y < 0 || x >= s->width ||
      y >= s->height) {
    return;
  }
  uint32_t bits = s->bitsPerPixel;
  uint8_t* at = s->pixels + static_cast<size_t>(y) * s->rowStride +
                static_cast<size_t>(x) * (bits / 8u);
  uint32_t dst = PortPixelRead(at, bits);
  uint8_t* plane = PortAlphaPlanePtr(s, x, y);
  // A surface without a plane counts each pixel as fully covered (255).
  uint32_t old = plane != nullptr ? *plane : 255u;
  if (a == 0) {
    return;
  }
  if (a == 255) {
    PortPixelWrite(at, bits, colour);
    if (plane != nullptr) {
      *plane = 255;
    }
    return;
  }
  // A plane byte of 0 means nothing lies beneath yet, so the colour is stored unmixed and its
  // alpha becomes the coverage.
  if (plane != nullptr && old == 0) {
    PortPixelWrite(at, bits, colour);
    *plane = static_cast<uint8_t>(a);
    return;
  }
  const PortShellHooks* hooks = PortGetShellHooks();
  const ScreenConfig* config =
      (hooks != nullptr && hooks->screenConfig != nullptr) ? hooks->screenConfig() : nullptr;
  const PixelFormat* f = config != nullptr ? config->format : nullptr;
  if (f == nullptr) {
    // Would repeat for every blended pixel: said once.
    if (!s_noFormatLogged) {
      LOG_ERROR("PORT", "PortBlendPixel: no screen format (config=%p)",
                static_cast<const void*>(config));
      s_noFormatLogged = true;
    }
    return;
  }
  s_noFormatLogged = false;
  // Coverage of both layers: old 128 and a 128 give 255 - 127 * 127 / 255 = 255 - 63 = 192.
  uint32_t newAlpha = 255 - (255 - old) * (255 - a) / 255;
  // The id read as int16 must fall in 0 to PORT_LAYER_COUNT - 1 before the layer's control is
  // consulted.
  bool layer = static_cast<int16_t>(s->id) >= 0 && s->id < PORT_LAYER_COUNT;
  if (plane == nullptr && layer && s->control != nullptr &&
      (LayerConfigFlags(s->control->config) & LAYER_FLAG_COLOR_KEY) != 0 &&
      dst == s->control->keyColor) {
    // A transparent key pixel has no colour of its own to blend with.
    dst = colour;
  }
  uint32_t r = Mix(Channel(dst, f->redMask, f->redRight, f->redLeft),
                   Channel(colour, f->redMask, f->redRight, f->redLeft), a);
  uint32_t g = Mix(Channel(dst, f->greenMask, f->greenRight, f->greenLeft),
                   Channel(colour, f->greenMask, f->greenRight, f->greenLeft), a);
  uint32_t b = Mix(Channel(dst, f->blueMask, f->blueRight, f->blueLeft),
                   Channel(colour, f->blueMask, f->blueRight, f->blueLeft), a);
  uint32_t out = Pack(r, f->redMask, f->redRight, f->redLeft) |
                 Pack(g, f->greenMask, f->greenRight, f->greenLeft) |
                 Pack(b, f->blueMask, f->blueRight, f->blueLeft);
  PortPixelWrite(at, bits, out);
  if (plane != nullptr) {
    *plane = static_cast<uint8_t>(newAlpha);
  }
}
