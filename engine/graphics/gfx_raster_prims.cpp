/*
 * Fills device rectangles through a surface's slots and records drawn pixels in the mark map of
 * off-screen surfaces. RasterSolidFill first offers the rectangle to the FillRect slot; depending
 * on its answer, it may fall back to one HLine call per row. RasterPatternFill takes one pattern
 * byte per row. Rows that are all ink or all paper go through HLine, and mixed rows go through a
 * pair of Plotters. PatternRow either drives those plotters pixel by pixel or writes pixel bytes
 * and the alpha plane directly. Drawn rows are then marked through RasterMarkRun.
 */
#include "engine/graphics/gfx_raster_prims.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_plotter.h"
#include "engine/port/port_surface.h"

namespace {

// These are the answers of the surface's FillRect slot. Done means the slot drew the whole
// rectangle; fall-through asks for the per-row HLine path; any other answer ends the fill with
// nothing marked.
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
  // The rectangle is inclusive, so right == left is one column wide; a reversed rectangle draws
  // nothing and logs nothing.
  if (ClipEmpty(dc) || right < left || bottom < top) {
    return nullptr;
  }
  return dc->targetSurface;
}

// One mixed pattern row written straight into the pixels: the bytes each PutPixel of
// the row would combine, in the same order.
template <uint32_t Bytes, uint16_t Rop>
void PatternPixels(uint8_t* at, int32_t first, int32_t last, uint8_t bits, const uint8_t* ink,
                   const uint8_t* paper) {
  // ink and paper each hold Bytes colour bytes for one pixel. Bit 7 of bits belongs to columns
  // where x & 7 == 0, so the pattern stays anchored to device columns whatever first is.
  if constexpr (Rop == ROP_COPY) {
    // A copy repeats every 8 pixels: the row goes out in blocks of 64 made once.
    constexpr int32_t kBlock = 64;
    uint8_t block[kBlock * Bytes];
    // The block starts at column first and 64 is a multiple of 8, so every later block begins at
    // the same pattern phase and can be copied unchanged; a 10-pixel row copies only its first 10
    // pixels.
    for (int32_t k = 0; k < kBlock; ++k) {
      const int32_t x = first + k;
      const uint8_t* c = ((bits >> (7 - (x & 7))) & 1) != 0 ? ink : paper;
      std::memcpy(block + static_cast<size_t>(k) * Bytes, c, Bytes);
    }
    for (int32_t left = last - first + 1; left > 0; left -= kBlock, at += kBlock * Bytes) {
      std::memcpy(at, block, static_cast<size_t>(std::min(left, kBlock)) * Bytes);
    }
    return;
  }
  for (int32_t x = first; x <= last; ++x, at += Bytes) {
    const uint8_t* c = ((bits >> (7 - (x & 7))) & 1) != 0 ? ink : paper;
    for (uint32_t i = 0; i < Bytes; ++i) {
      if constexpr (Rop == ROP_COPY) {
        at[i] = c[i];
      } else if constexpr (Rop == ROP_AND) {
        at[i] = static_cast<uint8_t>(at[i] & c[i]);
      } else if constexpr (Rop == ROP_OR) {
        at[i] = static_cast<uint8_t>(at[i] | c[i]);
      } else {
        at[i] = static_cast<uint8_t>(at[i] ^ c[i]);
      }
    }
  }
}

template <uint32_t Bytes>
void PatternPixelsRop(uint16_t rop, uint8_t* at, int32_t first, int32_t last, uint8_t bits,
                      const uint8_t* ink, const uint8_t* paper) {
  switch (rop) {
    case ROP_COPY:
      PatternPixels<Bytes, ROP_COPY>(at, first, last, bits, ink, paper);
      break;
    case ROP_AND:
      PatternPixels<Bytes, ROP_AND>(at, first, last, bits, ink, paper);
      break;
    case ROP_OR:
      PatternPixels<Bytes, ROP_OR>(at, first, last, bits, ink, paper);
      break;
    default:
      PatternPixels<Bytes, ROP_XOR>(at, first, last, bits, ink, paper);
      break;
  }
}

// The pixels of a row whose pattern byte mixes both colours, left to right.
void PatternRow(gfx::Plotter& ink, gfx::Plotter& paper, uint8_t bits, int32_t left,
                int32_t right, int32_t y) {
  // If either plotter cannot write pixels directly, each pixel gets one Put on the plotter its
  // pattern bit chooses.
  if (!ink.Direct() || !paper.Direct()) {
    for (int32_t x = left; x <= right; ++x) {
      (((bits >> (7 - (x & 7))) & 1) != 0 ? ink : paper).Put(x, y);
    }
    return;
  }
  ink.NotePlotted();
  paper.NotePlotted();
  // Both targets share the surface, its size and raster op; only colour and alpha differ.
  const PortPixelTarget& a = ink.Target();
  const PortPixelTarget& b = paper.Target();
  // Clipping uses the ink target's rows and columns, and both targets are taken to share them.
  // Example: left = -5, right = 3 on a 100-wide target writes columns 0 to 3.
  if (a.pixels == nullptr || y < 0 || y >= a.height) {
    return;
  }
  const int32_t first = std::max<int32_t>(left, 0);
  const int32_t last = std::min<int32_t>(right, a.width - 1);
  if (first > last) {
    return;
  }
  const auto row = static_cast<size_t>(y);
  uint8_t* at = a.pixels + row * a.stride + static_cast<size_t>(first) * a.bytes;
  // Depths other than 1 or 2 bytes per pixel are written as 3-byte pixels.
  switch (a.bytes) {
    case 1:
      PatternPixelsRop<1>(a.rop, at, first, last, bits, a.colour, b.colour);
      break;
    case 2:
      PatternPixelsRop<2>(a.rop, at, first, last, bits, a.colour, b.colour);
      break;
    default:
      PatternPixelsRop<3>(a.rop, at, first, last, bits, a.colour, b.colour);
      break;
  }
  if (a.plane == nullptr) {
    return;
  }
  uint8_t* plane = a.plane + row * a.planeWidth + static_cast<size_t>(first);
  // When both alphas are equal, the plane row is a single run; otherwise each column takes the
  // alpha of the colour its pattern bit chose.
  if (a.alpha == b.alpha) {
    std::memset(plane, a.alpha, static_cast<size_t>(last - first + 1));
    return;
  }
  for (int32_t x = first; x <= last; ++x) {
    *plane++ = ((bits >> (7 - (x & 7))) & 1) != 0 ? a.alpha : b.alpha;
  }
}

}  // namespace

void RasterMarkRun(Surface* s, int32_t x, int32_t y, int32_t count) {
  if (s == nullptr || s->id != SURFACE_OFFSCREEN_ID || s->markMap == nullptr) {
    return;
  }
  // Marks never pass the mark row or the surface's width, whichever is shorter. Example: x = -3,
  // count = 10 with 5 columns marks columns 0 to 4.
  int32_t columns = std::min<int32_t>(s->markRowLength, s->width);
  if (y < 0 || y >= s->height || count < 1) {
    return;
  }
  int64_t first = std::max<int64_t>(x, 0);
  // The sum is taken in 64 bits so that x + count - 1 cannot overflow near INT32_MAX.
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
      // The slot drew the whole rectangle, so each of its rows is marked here.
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
  // Set up at the first mixed row, once for the whole fill.
  std::optional<gfx::Plotter> ink;
  std::optional<gfx::Plotter> paper;
  for (int32_t y = top; y <= bottom; ++y) {
    // Pattern rows repeat every 8 device rows: y & 7 picks the byte, so y = 9 uses pattern[1].
    uint8_t bits = pattern[y & 7];
    if (bits == 0x00 || bits == 0xFF) {
      if (s->ops.HLine != nullptr) {
        s->ops.HLine(dc, s, left, y, bits == 0xFF ? foreground : background, rop, width);
      }
    } else if (s->ops.PutPixel != nullptr) {
      // The plotters are built only when the first mixed row appears and are reused for the rows
      // after it; a pattern made only of 0x00 and 0xFF bytes never builds them.
      if (!ink.has_value()) {
        ink.emplace(dc, s, foreground, rop);
        paper.emplace(dc, s, background, rop);
      }
      PatternRow(*ink, *paper, bits, left, right, y);
    }
    // Each row is marked whether it went through HLine, through PatternRow, or through neither
    // because the slot was missing.
    RasterMarkRun(s, left, y, width);
  }
}

