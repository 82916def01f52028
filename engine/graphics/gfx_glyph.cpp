/*
 * Draws font glyphs at a context's current point, plain or enlarged, left-to-right or
 * right-to-left, and keeps the offscreen surface's per-pixel mark map in step with the ink it lays
 * down. GlyphDrawPlaced and GlyphDrawScaledPlaced move the current point by the advance, clip the
 * cell, fill its background, then hand the pixels to the surface's own glyph operation or to
 * GlyphBlit. GlyphBlit reads bitmap levels and writes them through the port's one-bit row writer,
 * a plotter, or PutGlyphPixel's blend-and-mark rules. Enlarged glyphs without an accelerated
 * operation become pen-coloured blocks drawn through DrawRect, with the context's fill and pen
 * state saved and restored around them. Fonts open through port services, and the gfx helpers map
 * points between logical and device space.
 */
#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_plotter.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_glyph_rows.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"

namespace {

constexpr uint8_t kMarkFull = MARK_DRAWN;                  // 100: full coverage
constexpr uint8_t kMarkGlyphFull = MARK_DRAWN | MARK_GLYPH;  // 228
// Fill pattern that fills solid with the fill background; the block path sets that background to
// the pen colour to get pen-coloured blocks.
constexpr int16_t kPatternSolidBackground = -2;

// Plain narrowing that keeps the low 16 bits: unlike Sat16 it wraps, so 40000 becomes -25536.
int16_t I16(int64_t v) { return static_cast<int16_t>(v); }

// Coordinates beyond the 16-bit plane are outside every surface: saturate, never wrap.
int16_t Sat16(int64_t v) {
  // For example 70000 becomes 32767 and -70000 becomes -32768.
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// Edges are inclusive: right == left is one pixel wide, and only right < left is empty.
bool ClipEmpty(const Rect& c) { return c.right < c.left || c.bottom < c.top; }

// The overlap of an inclusive 32-bit box with the context's clip.
struct Box {
  int32_t left = 0;
  int32_t top = 0;
  // right = -1 with left = 0 makes a default Box empty.
  int32_t right = -1;
  int32_t bottom = -1;
};

// False, with *out untouched, when the clip or the cell is empty or they miss; cell (10,5)-(20,15)
// with clip (0,0)-(15,100) gives (10,5)-(15,15).
bool ClipBox(const DrawContext* dc, const Box& cell, Box* out) {
  if (ClipEmpty(dc->clip) || cell.right < cell.left || cell.bottom < cell.top) {
    return false;
  }
  Box r;
  r.left = std::max<int32_t>(cell.left, dc->clip.left);
  r.top = std::max<int32_t>(cell.top, dc->clip.top);
  r.right = std::min<int32_t>(cell.right, dc->clip.right);
  r.bottom = std::min<int32_t>(cell.bottom, dc->clip.bottom);
  if (r.right < r.left || r.bottom < r.top) {
    return false;
  }
  *out = r;
  return true;
}


// The checks every glyph operation starts with. No font, or an empty cell, is not an
// error: the layouts hand such glyphs on and expect nothing to happen.
bool GlyphUsable(const DrawContext* dc, const GlyphRecord* glyph, const char* function) {
  // Only a null context or glyph is logged; the remaining checks fail silently.
  if (dc == nullptr || glyph == nullptr) {
    LOG_ERROR("GFX", "%s: context=%p glyph=%p", function, static_cast<const void*>(dc),
              static_cast<const void*>(glyph));
    return false;
  }
  return dc->font != nullptr && glyph->cellWidth > 0 && glyph->cellHeight > 0;
}

int32_t Advance(const GlyphRecord* glyph) {
  // Width 10 with insets 1 and 2 gives 7; negative insets give an advance wider than the cell.
  return static_cast<int32_t>(glyph->cellWidth) - glyph->leftInset - glyph->rightInset;
}

// Only depths that divide a byte evenly, so no pixel read by Level straddles two bytes.
bool BppValid(int16_t bpp) { return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8; }

size_t RowBytes(const GlyphRecord* glyph) {
  // Rows are padded to whole bytes: width 10 at 2 bpp is (20 + 7) / 8 = 3 bytes.
  return (static_cast<size_t>(glyph->cellWidth) * static_cast<size_t>(glyph->bpp) + 7) / 8;
}

// Level of bitmap pixel (column, row); the caller keeps both inside the cell.
uint8_t Level(const GlyphRecord* glyph, size_t rowBytes, int32_t column, int32_t row) {
  const uint32_t bpp = static_cast<uint32_t>(glyph->bpp);
  const size_t bit = static_cast<size_t>(column) * bpp;
  const uint8_t byte = glyph->bitmap[static_cast<size_t>(row) * rowBytes + bit / 8];
  const uint32_t shift = 8 - bpp - static_cast<uint32_t>(bit % 8);
  return static_cast<uint8_t>((byte >> shift) & ((1u << bpp) - 1));
}

// Only the offscreen work surface carries a mark map.
bool IsWorkSurface(const Surface* s) { return s->id == SURFACE_OFFSCREEN_ID; }

uint8_t* Mark(Surface* s, int32_t x, int32_t y) {
  if (s == nullptr || !IsWorkSurface(s) || s->markMap == nullptr) {
    return nullptr;
  }
  // The usable width is the smaller of the map row length and the surface width; a null answer off
  // the map lets callers skip without checks.
  const int32_t columns = std::min<int32_t>(s->markRowLength, s->width);
  if (x < 0 || y < 0 || x >= columns || y >= s->height) {
    return nullptr;
  }
  return s->markMap + static_cast<size_t>(y) * s->markRowLength + static_cast<size_t>(x);
}

void MarkWrite(Surface* s, int32_t x, int32_t y, uint8_t value) {
  if (uint8_t* m = Mark(s, x, y)) {
    *m = value;
  }
}

// The mark of a pixel fully inked by a glyph.
uint8_t GlyphMark(const DrawContext* dc) {
  // The override value keeps its own low bits and gains the glyph bit; otherwise the fixed 228.
  return dc->markOverride != 0 ? static_cast<uint8_t>(dc->markOverrideValue | MARK_GLYPH)
                               : kMarkGlyphFull;
}

// One glyph pixel at coverage level out of maxLevel. One-bit glyphs, or surfaces that cannot
// blend, get a full pen pixel plus the glyph mark; other surfaces only blend; the work surface
// also chooses by its mark.
void PutGlyphPixel(DrawContext* dc, Surface* s, int32_t x, int32_t y, uint8_t level,
                   uint8_t maxLevel, bool oneBit) {
  const uint32_t pen = dc->penColor;
  const uint16_t rop = dc->rasterOp;
  const bool work = IsWorkSurface(s);
  auto put = s->ops.PutPixel;
  auto blend = s->ops.BlendPixelRatio;
  if (oneBit || blend == nullptr) {
    if (put != nullptr) {
      put(dc, s, x, y, pen, rop);
    }
    if (work) {
      MarkWrite(s, x, y, GlyphMark(dc));
    }
    return;
  }
  if (!work) {
    blend(dc, s, x, y, pen, rop, level, maxLevel);
    return;
  }
  const auto mx = I16(x);
  const auto my = I16(y);
  // Without blendAlways the existing mark decides between overwriting and blending.
  if (dc->blendAlways == 0) {
    if (MarkMapGet(dc, s, mx, my) == 0) {
      // Nothing under it yet: full colour, the coverage goes into the mark.
      if (put != nullptr) {
        put(dc, s, x, y, pen, rop);
      }
      // The mark is set to full (or the override's glyph mark) first so MarkMapScale can cut it to
      // thirds of 100 by level.
      MarkWrite(s, x, y, dc->markOverride != 0 ? GlyphMark(dc) : kMarkFull);
      MarkMapScale(dc, s, mx, my, level);
    } else {
      blend(dc, s, x, y, pen, rop, level, maxLevel);
      MarkWrite(s, x, y, kMarkFull);
      // Integer division makes this true only for level 3 (3 * 100 / 3), which upgrades the full
      // mark to the glyph mark.
      if (level * 100 / 3 == 100) {
        MarkWrite(s, x, y, GlyphMark(dc));
      }
    }
    return;
  }
  // With blendAlways every pixel blends; the glyph mark is written only under an override.
  blend(dc, s, x, y, pen, rop, level, maxLevel);
  MarkWrite(s, x, y, kMarkFull);
  if (dc->markOverride != 0) {
    MarkWrite(s, x, y, GlyphMark(dc));
  }
}

// A one-bit window written row by row on the port's own surfaces, with the pixels,
// planes and marks PutGlyphPixel gives; false for other surfaces (nothing drawn).
bool GlyphRowsOnPortSurface(DrawContext* dc, Surface* s, const GlyphRecord* glyph,
                            size_t rowBytes, int32_t firstColumn, int32_t endColumn,
                            int32_t firstRow, int32_t endRow, int32_t shiftX, int32_t shiftY) {
  GlyphBitsWindow window;
  window.bitmap = glyph->bitmap;
  window.rowBytes = rowBytes;
  window.firstColumn = firstColumn;
  window.endColumn = endColumn;
  window.firstRow = firstRow;
  window.endRow = endRow;
  window.shiftX = shiftX;
  window.shiftY = shiftY;
  // The window's columns and rows are bitmap coordinates; shiftX and shiftY add to them to give
  // device pixels.
  return PortGlyphRowsDraw(s, window, dc->penColor, dc->rasterOp, GlyphMark(dc));
}

// The current point is logical; the cell is laid out in device space from its device form.
void GlyphDrawPlaced(DrawContext* dc, const GlyphRecord* glyph, bool rtl,
                     const char* function) {
  if (!GlyphUsable(dc, glyph, function)) {
    return;
  }
  const int32_t advance = Advance(glyph);
  const int32_t height = glyph->cellHeight;
  const Point d = gfx::TextPointToDevice(dc, dc->current);
  // The point moves before the visibility test: hidden glyphs still take their room.
  dc->current = gfx::TextPointToLogical(dc, Point{I16(rtl ? d.x - advance : d.x + advance), d.y});
  Box cell;
  // Right-to-left the cell ends at the current point: d.x 100 with advance 7 gives cell 94..100
  // and a new current x of 93.
  cell.left = rtl ? d.x - advance + 1 : d.x;
  cell.top = d.y;
  cell.right = cell.left + advance - 1;
  cell.bottom = d.y + height - 1;
  Box r;
  if (!ClipBox(dc, cell, &r)) {
    return;
  }
  Surface* s = dc->targetSurface;
  if (s == nullptr) {
    LOG_ERROR("GFX", "%s: context=%p without a target surface", function,
              static_cast<void*>(dc));
    return;
  }
  // Offsets of the clipped part inside the cell; the row offset uses d.y since the cell's top is
  // d.y.
  const int32_t sourceX = r.left - cell.left;
  const int32_t width = r.right - r.left + 1;
  const int32_t sourceY = r.top - d.y;
  const int32_t rows = r.bottom - r.top + 1;
  // Only the clipped part is filled, and only when the flag allows and a background colour is set.
  if ((dc->textFlags & TEXT_FLAG_KEEP_BACKGROUND) == 0 && dc->fillBackground != COLOR_NONE) {
    RasterSolidFill(dc, I16(r.left), I16(r.top), I16(r.right), I16(r.bottom),
                    dc->fillBackground, dc->rasterOp);
  }
  // The surface's own glyph operation takes the clipped window in place of GlyphBlit.
  if (s->ops.DrawGlyph != nullptr) {
    s->ops.DrawGlyph(dc, glyph, static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top),
                     static_cast<uint16_t>(sourceX), static_cast<uint16_t>(width),
                     static_cast<uint16_t>(sourceY), static_cast<uint16_t>(rows));
    return;
  }
  GlyphBlit(dc, glyph, I16(sourceX), I16(width), I16(sourceY), I16(rows), I16(r.left),
            I16(r.top));
}

void DrawBlock(DrawContext* dc, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // Each corner saturates, so a block beyond the 16-bit plane stays beyond it instead of wrapping
  // to the far side.
  const Rect r{Sat16(left), Sat16(top), Sat16(right), Sat16(bottom)};
  DrawRect(dc, &r);
}

void GlyphDrawScaledPlaced(DrawContext* dc, const GlyphRecord* glyph, uint16_t sx,
                           uint16_t sy, bool rtl, const char* function) {
  if (!GlyphUsable(dc, glyph, function)) {
    return;
  }
  // A zero scale acts as 1.
  const int64_t scaleX = std::max<uint16_t>(sx, 1);
  const int64_t scaleY = std::max<uint16_t>(sy, 1);
  const int32_t advance = Advance(glyph);
  const int32_t height = glyph->cellHeight;
  // 64-bit products, so a large advance times a scale near 65535 cannot overflow.
  const int64_t wide = advance * scaleX;
  const int64_t high = height * scaleY;
  // The block path uses the current point as it stands when handing coordinates to DrawRect; only
  // the accelerated path converts to device.
  const int64_t x = dc->current.x;
  const int64_t y = dc->current.y;
  const int64_t left = rtl ? x - wide + 1 : x;

  // The block path draws by changing the fill and pen state; restore puts all five fields back on
  // both exits.
  const int16_t savedPattern = dc->fillPattern;
  const uint32_t savedBgGiven = dc->fillBackgroundGiven;
  const uint32_t savedBg = dc->fillBackground;
  const uint32_t savedPenGiven = dc->penColorGiven;
  const uint32_t savedPen = dc->penColor;
  auto restore = [&] {
    dc->fillPattern = savedPattern;
    dc->fillBackgroundGiven = savedBgGiven;
    dc->fillBackground = savedBg;
    dc->penColorGiven = savedPenGiven;
    dc->penColor = savedPen;
  };

  // Solid background fill with the given background and no pen colour for the background box.
  DcSetFillPattern(dc, kPatternSolidBackground);
  DcSetFillBg(dc, savedBgGiven);
  DcSetPenColor(dc, COLOR_NONE);
  if ((dc->textFlags & TEXT_FLAG_KEEP_BACKGROUND) == 0 && dc->fillBackground != COLOR_NONE) {
    DrawBlock(dc, left, y, left + wide - 1, y + high - 1);
  }

  Surface* s = dc->targetSurface;
  // Acceleration needs the service bound, a target surface and its ScaledGlyph operation.
  const bool accelerated = PortServiceGet(SVC_GLYPH_ACCEL) != nullptr && s != nullptr &&
                           s->ops.ScaledGlyph != nullptr;
  if (!accelerated) {
    if (glyph->bitmap != nullptr && BppValid(glyph->bpp)) {
      // From here the solid-background fill uses the pen colour, so any nonzero level becomes a
      // pen block of scaleX by scaleY.
      DcSetFillBg(dc, savedPenGiven);
      const size_t rowBytes = RowBytes(glyph);
      // Columns past the cell (negative insets) have no pixels to read.
      const int32_t columns = std::min<int32_t>(advance, glyph->cellWidth);
      for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 0; i < columns; ++i) {
          if (Level(glyph, rowBytes, i, j) == 0) {
            continue;
          }
          // Left 10, scale 3, column 2 gives a block over x 16..18.
          const int64_t bx = left + i * scaleX;
          const int64_t by = y + j * scaleY;
          DrawBlock(dc, bx, by, bx + scaleX - 1, by + scaleY - 1);
        }
      }
    } else {
      LOG_ERROR("GFX", "%s: glyph bitmap=%p bpp=%d not drawable", function,
                static_cast<const void*>(glyph->bitmap), glyph->bpp);
    }
    // State comes back before DcMoveTo, so the move runs with the caller's settings.
    restore();
    DcMoveTo(dc, I16(rtl ? x - wide : x + wide), I16(y));
    return;
  }

  // The background box was already drawn with the changed state; the accelerated drawing runs with
  // the caller's.
  restore();
  const Point d = gfx::TextPointToDevice(dc, dc->current);
  dc->current = gfx::TextPointToLogical(dc, Point{I16(rtl ? d.x - wide : d.x + wide), d.y});
  Box cell;
  const int64_t cellLeft = rtl ? d.x - wide + 1 : d.x;
  cell.left = Sat16(cellLeft);
  cell.top = d.y;
  cell.right = Sat16(cellLeft + wide - 1);
  cell.bottom = Sat16(d.y + high - 1);
  Box r;
  if (!ClipBox(dc, cell, &r)) {
    return;
  }
  // How far the clip starts into its first source pixel: cellLeft 100, scale 3, r.left 104 gives
  // sourceX 1 and remainder 1; r.right 110 gives width (6 + 1) / 3 + 1 = 3 source columns.
  const int64_t remainderX = (r.left - cellLeft) % scaleX;
  const int64_t remainderY = (r.top - cell.top) % scaleY;
  const int64_t sourceX = (r.left - cellLeft) / scaleX;
  const int64_t sourceWidth = (r.right - r.left + remainderX) / scaleX + 1;
  const int64_t sourceY = (r.top - d.y) / scaleY;
  const int64_t sourceHeight = (r.bottom - r.top + remainderY) / scaleY + 1;
  s->ops.ScaledGlyph(dc, glyph, static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top),
                     static_cast<uint16_t>(r.right), static_cast<uint16_t>(r.bottom),
                     static_cast<uint16_t>(sourceX), static_cast<uint16_t>(sourceWidth),
                     static_cast<uint16_t>(sourceY), static_cast<uint16_t>(sourceHeight),
                     static_cast<uint16_t>(scaleX), static_cast<uint16_t>(scaleY),
                     static_cast<uint16_t>(remainderX), static_cast<uint16_t>(remainderY));
}

}  // namespace

// The four entry points differ only in direction and scaling, and pass their names for the log.
void GlyphDraw(DrawContext* dc, const GlyphRecord* glyph) {
  GlyphDrawPlaced(dc, glyph, false, "GlyphDraw");
}

void GlyphDrawRtl(DrawContext* dc, const GlyphRecord* glyph) {
  GlyphDrawPlaced(dc, glyph, true, "GlyphDrawRtl");
}

void GlyphDrawScaled(DrawContext* dc, const GlyphRecord* glyph, uint16_t sx, uint16_t sy) {
  GlyphDrawScaledPlaced(dc, glyph, sx, sy, false, "GlyphDrawScaled");
}

void GlyphDrawScaledRtl(DrawContext* dc, const GlyphRecord* glyph, uint16_t sx, uint16_t sy) {
  GlyphDrawScaledPlaced(dc, glyph, sx, sy, true, "GlyphDrawScaledRtl");
}

void GlyphBlit(DrawContext* dc, const GlyphRecord* glyph, int16_t sourceX, int16_t width,
               int16_t sourceY, int16_t height, int16_t deviceX, int16_t deviceY) {
  if (dc == nullptr || glyph == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "GlyphBlit: context=%p glyph=%p without a target surface",
              static_cast<void*>(dc), static_cast<const void*>(glyph));
    return;
  }
  if (glyph->bitmap == nullptr || !BppValid(glyph->bpp)) {
    LOG_ERROR("GFX", "GlyphBlit: glyph bitmap=%p bpp=%d not drawable",
              static_cast<const void*>(glyph->bitmap), glyph->bpp);
    return;
  }
  // No pen, no ink (as for the enlarged glyphs, whose blocks are pen-coloured fills).
  if (ClipEmpty(dc->clip) || dc->penColor == COLOR_NONE) {
    return;
  }
  Surface* s = dc->targetSurface;
  // The window, cut to the bitmap and to the clip (device column = deviceX + c - sourceX).
  const int32_t shiftX = deviceX - sourceX;
  const int32_t shiftY = deviceY - sourceY;
  // Half-open column window: sourceX 2, width 5, shiftX 8, clip.left 12 gives a first column of
  // max(2, 0, 4) = 4.
  const int32_t firstColumn = std::max({int32_t{sourceX}, 0, dc->clip.left - shiftX});
  const int32_t endColumn = std::min({sourceX + int32_t{width}, int32_t{glyph->cellWidth},
                                      dc->clip.right - shiftX + 1});
  const int32_t firstRow = std::max({int32_t{sourceY}, 0, dc->clip.top - shiftY});
  const int32_t endRow = std::min({sourceY + int32_t{height}, int32_t{glyph->cellHeight},
                                   dc->clip.bottom - shiftY + 1});
  // 4 bpp gives 15, the level of full coverage.
  const auto maxLevel = static_cast<uint8_t>((1u << glyph->bpp) - 1);
  const size_t rowBytes = RowBytes(glyph);
  const bool oneBit = glyph->bpp == 1;
  // One-bit glyphs try the port row writer first; a false answer falls through to the plotter.
  if (oneBit && GlyphRowsOnPortSurface(dc, s, glyph, rowBytes, firstColumn, endColumn,
                                       firstRow, endRow, shiftX, shiftY)) {
    return;
  }
  if (oneBit || s->ops.BlendPixelRatio == nullptr) {
    // Every inked pixel is a full pen pixel with the glyph mark: one plotter per cell.
    gfx::Plotter plotter(dc, s, dc->penColor, dc->rasterOp);
    const uint8_t mark = GlyphMark(dc);
    for (int32_t row = firstRow; row < endRow; ++row) {
      for (int32_t column = firstColumn; column < endColumn; ++column) {
        if (Level(glyph, rowBytes, column, row) != 0) {
          plotter.Plot(column + shiftX, row + shiftY, mark);
        }
      }
    }
    return;
  }
  // Anti-aliased glyphs go pixel by pixel so each level can blend and set its own mark.
  for (int32_t row = firstRow; row < endRow; ++row) {
    for (int32_t column = firstColumn; column < endColumn; ++column) {
      const uint8_t level = Level(glyph, rowBytes, column, row);
      if (level != 0) {
        PutGlyphPixel(dc, s, column + shiftX, row + shiftY, level, maxLevel, oneBit);
      }
    }
  }
}

void MarkMapSet(DrawContext* /*dc*/, Surface* s, int16_t x, int16_t y, uint8_t value) {
  // The glyph bit is always added; positions off the map are ignored.
  MarkWrite(s, x, y, static_cast<uint8_t>(value | MARK_GLYPH));
}

uint8_t MarkMapGet(DrawContext* /*dc*/, Surface* s, int16_t x, int16_t y) {
  // Returns 0 both for unmarked pixels and for positions off the map, so PutGlyphPixel treats both
  // as empty.
  const uint8_t* m = Mark(s, x, y);
  return m != nullptr ? *m : 0;
}

void MarkMapScale(DrawContext* /*dc*/, Surface* s, int16_t x, int16_t y, uint8_t level) {
  uint8_t* m = Mark(s, x, y);
  if (m == nullptr) {
    return;
  }
  // The low seven bits are the coverage: 228 & 0x7F is 100, a third of it 33; level 0 clears, 1
  // and 2 give one and two thirds, higher levels keep the mark.
  const uint8_t third = static_cast<uint8_t>((*m & 0x7F) / 3);
  switch (level) {
    case 0:
      *m = 0;
      break;
    case 1:
      *m = static_cast<uint8_t>(third | MARK_GLYPH);
      break;
    case 2:
      *m = static_cast<uint8_t>((third * 2) | MARK_GLYPH);
      break;
    default:
      break;
  }
}

// ---- fonts and text colours ------------------------------------------------------------

FontHandle* TextFontOpen(const char16_t* faceName) {
  auto open = PortServiceAs<SvcFontOpenFn>(SVC_FONT_OPEN);
  // An unbound service is logged and answers null, as the attribute setter answers 0.
  if (open == nullptr) {
    LOG_ERROR("GFX", "TextFontOpen: service %u not bound", SVC_FONT_OPEN);
    return nullptr;
  }
  return open(faceName);
}

uint32_t TextFontSetAttr(FontHandle* font, const FontAttr* attr) {
  auto set = PortServiceAs<SvcFontSetAttrFn>(SVC_FONT_SET_ATTR);
  if (set == nullptr) {
    LOG_ERROR("GFX", "TextFontSetAttr: service %u not bound", SVC_FONT_SET_ATTR);
    return 0;
  }
  return set(font, attr);
}

uint16_t DcSetFontHandle(DrawContext* dc, FontHandle* font) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "DcSetFontHandle: context=null");
    return 0;
  }
  // A null font is accepted and clears the selection; the answer is 1 on this path.
  dc->font = font;
  return 1;
}

// Every failure after the context check clears the font, so later glyph calls do nothing in
// GlyphUsable.
FontHandle* DcOpenFont(DrawContext* dc, const FontRecord* record) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "DcOpenFont: context=null");
    return nullptr;
  }
  if (record == nullptr) {
    LOG_ERROR("GFX", "DcOpenFont: record=null");
    DcSetFontHandle(dc, nullptr);
    return nullptr;
  }
  FontHandle* font = TextFontOpen(record->faceName);
  if (font == nullptr) {
    LOG_ERROR("GFX", "DcOpenFont: face not opened (size %u)", record->size);
    DcSetFontHandle(dc, nullptr);
    return nullptr;
  }
  FontAttr attr;
  // One size serves width and height; style bit 0 is italic, bit 1 style2.
  attr.width = record->size;
  attr.height = record->size;
  attr.scaleX = record->horizontalScale;
  attr.scaleY = record->verticalScale;
  attr.weight = record->weight;
  attr.italic = (record->styleFlags & 0x1) != 0 ? 1 : 0;
  attr.style2 = (record->styleFlags & 0x2) != 0 ? 1 : 0;
  attr.further = record->attribute;
  attr.rightToLeft = record->rightToLeft;
  attr.spacing = record->spacing;
  TextFontSetAttr(font, &attr);
  DcSetFontHandle(dc, font);
  return font;
}

FontHandle* DcSelectFont(DrawContext* dc, uint16_t fontId) {
  const FontRecord* record = FontDataGet(fontId);
  // An unknown id is logged here and again in DcOpenFont, which clears the context's font.
  if (record == nullptr) {
    LOG_ERROR("GFX", "DcSelectFont: font id %u unknown", fontId);
  }
  return DcOpenFont(dc, record);
}

void DcSetTextColor(DrawContext* dc, uint32_t colour) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "DcSetTextColor: context=null");
    return;
  }
  // In direct colour mode the colour is converted to native when set; other modes store it as
  // given.
  dc->textColor = dc->colorMode == COLOR_MODE_DIRECT ? DcColorToNative(dc, colour) : colour;
}

void DcSetTextBackColor(DrawContext* dc, uint32_t colour) {
  if (dc == nullptr) {
    LOG_ERROR("GFX", "DcSetTextBackColor: context=null");
    return;
  }
  dc->textBackColor = dc->colorMode == COLOR_MODE_DIRECT ? DcColorToNative(dc, colour) : colour;
}

namespace gfx {

Point TextPointToDevice(const DrawContext* dc, Point p) {
  // DC_FLAG_SCALED picks the scaling conversions in both directions.
  if ((dc->flags & DC_FLAG_SCALED) != 0) {
    DcPointScaleToDevice(dc, &p);
  } else {
    DcPointToDevice(dc, &p);
  }
  return p;
}

Point TextPointToLogical(const DrawContext* dc, Point p) {
  if ((dc->flags & DC_FLAG_SCALED) != 0) {
    DcPointToLogicalScaled(dc, &p);
  } else {
    DcPointToLogical(dc, &p);
  }
  return p;
}

TextPen TextPenAt(const DrawContext* dc, int64_t x, int64_t y) {
  // Points inside the 16-bit plane get the full conversion.
  if (x >= INT16_MIN && x <= INT16_MAX && y >= INT16_MIN && y <= INT16_MAX) {
    const Point d = TextPointToDevice(dc, Point{static_cast<int16_t>(x), static_cast<int16_t>(y)});
    return TextPen{d.x, d.y};
  }
  // Outside the 16-bit plane nothing is visible: the origin offset is enough.
  return TextPen{x - dc->origin.x, y - dc->origin.y};
}

Point TextPenToLogical(const DrawContext* dc, const TextPen& pen) {
  const auto sat = [](int64_t v) {
    // Saturates, so -40000 becomes -32768 before the conversion back.
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
  };
  return TextPointToLogical(dc, Point{sat(pen.x), sat(pen.y)});
}

}  // namespace gfx
