// Composition of the layers into the screen bitmap, pixel-format conversion and
// blending.
#pragma once

#include <cstdint>

#include "engine/port/port_surface.h"

struct ChannelInfo {
  int8_t shift = 0;     // top set bit (from 1) minus 8
  uint32_t lowBit = 0;  // lowest set bit of the normalised mask, 0x100 when none
  uint32_t fill = 0;    // bits below the low bit
};

int8_t PortMaskShift(uint32_t mask);
ChannelInfo PortMaskInfo(uint32_t mask);
// 8-bit channel of a pixel value; the fill bits are set when the low bit is.
uint32_t PortChannelExpand(uint32_t value, uint32_t mask, int8_t shift, uint32_t lowBit,
                           uint32_t fill);
// An 8-bit channel moved back into the mask.
uint32_t PortChannelPack(uint32_t channel, uint32_t mask, int8_t shift);

// Converts a pixel between two formats given by their masks.
uint32_t PortPixelConvert(uint32_t value, uint32_t srcRed, uint32_t srcGreen, uint32_t srcBlue,
                          uint32_t dstRed, uint32_t dstGreen, uint32_t dstBlue);

void PortComposeFlush(int32_t x, int32_t y, int32_t width, int32_t height);
void PortComposeFlushAlpha(int32_t x, int32_t y, int32_t width, int32_t height);
void PortBlendPixel(Surface* s, int32_t x, int32_t y, uint32_t colour, uint32_t alpha);
uint16_t PortBlendingActive();
