#include "engine/graphics/gfx_raster_prims.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_surface.h"

namespace {

constexpr int32_t kFillAnswerDone = 0;
constexpr int32_t kFillAnswerFallThrough = 2;

bool ClipEmpty(const DrawContext* dc) {
  return dc->clip.right < dc->clip.left || dc->clip.bottom < dc->clip.top;
}

// Common entry checks of the fills: a context with a surface, a clip and a rectangle.
Surface* FillTarget(DrawContext* dc, const char* function, int16_t left, int16_t top,
                    int16_t right, int16_t bottom) {
  if (dc == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "%s: context=%p without a target surface", function,
              static_cast<void*>(dc));
    return nullptr;
  }
  if (ClipEmpty(dc) || right < left || bottom < top) {
    return nullptr;
  }
  return dc->targetSurface;
}

}  // namespace

void RasterMarkRun(Surface* s, int32_t x, int32_t y, int32_t count) {
  if (s == nullptr || s->id != SURFACE_OFFSCREEN_ID || s->markMap == nullptr) {
    return;
  }
  int32_t columns = std::min<int32_t>(s->markRowLength, s->width);
  if (y < 0 || y >= s->height || count < 1) {
    return;
  }
  int64_t first = std::max<int64_t>(x, 0);
  int64_t last = std::min<int64_t>(static_cast<int64_t>(x) + count - 1, columns - 1);
  if (last < first) {
    return;
  }
  uint8_t* row = s->markMap + static_cast<size_t>(y) * s->markRowLength;
  std::memset(row + first, MARK_DRAWN, static_cast<size_t>(last - first + 1));
}

void RasterSolidFill(DrawContext* dc, int16_t left, int16_t top, int16_t right, int16_t bottom,
                     uint32_t colour, uint16_t rop) {
  if (colour == COLOR_NONE) {
    return;
  }
  Surface* s = FillTarget(dc, "RasterSolidFill", left, top, right, bottom);
  if (s == nullptr) {
    return;
  }
  int32_t width = right - left + 1;
  int32_t height = bottom - top + 1;
  if (s->ops.FillRect != nullptr) {
    int32_t answer = s->ops.FillRect(dc, s, left, top, width, height, colour, rop);
    if (answer == kFillAnswerDone) {
      for (int32_t y = top; y <= bottom; ++y) {
        RasterMarkRun(s, left, y, width);
      }
      return;
    }
    if (answer != kFillAnswerFallThrough) {
      return;
    }
  }
  for (int32_t y = top; y <= bottom; ++y) {
    if (s->ops.HLine != nullptr) {
      s->ops.HLine(dc, s, left, y, colour, rop, width);
    }
    RasterMarkRun(s, left, y, width);
  }
}

void RasterPatternFill(DrawContext* dc, int16_t left, int16_t top, int16_t right,
                       int16_t bottom, uint32_t foreground, uint32_t background, uint16_t rop,
                       const uint8_t pattern[8]) {
  if (pattern == nullptr) {
    LOG_ERROR("GFX", "RasterPatternFill: pattern=null");
    return;
  }
  Surface* s = FillTarget(dc, "RasterPatternFill", left, top, right, bottom);
  if (s == nullptr) {
    return;
  }
  int32_t width = right - left + 1;
  for (int32_t y = top; y <= bottom; ++y) {
    uint8_t bits = pattern[y & 7];
    if (bits == 0x00 || bits == 0xFF) {
      if (s->ops.HLine != nullptr) {
        s->ops.HLine(dc, s, left, y, bits == 0xFF ? foreground : background, rop, width);
      }
    } else if (s->ops.PutPixel != nullptr) {
      for (int32_t x = left; x <= right; ++x) {
        bool set = ((bits >> (7 - (x & 7))) & 1) != 0;
        s->ops.PutPixel(dc, s, x, y, set ? foreground : background, rop);
      }
    }
    RasterMarkRun(s, left, y, width);
  }
}

