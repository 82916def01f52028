#include "engine/graphics/gfx_text_box.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_text_transform.h"

namespace {

// The line table and the transformed copy live only for one call.
constexpr uint8_t kPool = 1;
constexpr uint8_t kSubPool = 0;

constexpr char16_t kCr = 0x000D;
constexpr char16_t kLf = 0x000A;

struct TextLine {
  const char16_t* start = nullptr;
  uint32_t count = 0;  // characters that measured successfully
  int32_t width = 0;   // pixels, trailing spacing excluded
};

// Labels and buttons repaint every tick: an exhausted pool is logged when it starts
// failing, not on every paint.
bool s_tableFailing = false;
bool s_bufferFailing = false;

int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

bool Fits16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }


// Moves the current point across by dx device pixels, as the glyph operations do.
void MovePen(DrawContext* dc, int64_t dx) {
  Point d = gfx::TextPointToDevice(dc, dc->current);
  d.x = Sat16(d.x + dx);
  dc->current = gfx::TextPointToLogical(dc, d);
}

// Units before the terminating 0.
size_t Units(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) {
    ++n;
  }
  return n;
}

// The position after p: the service's answer when it lies ahead of p and not past the
// end, else one unit on, so a confused service can neither stall nor overrun the walk.
const char16_t* Next(const char16_t* p, const char16_t* next, const char16_t* end) {
  if (next == nullptr || next <= p || next > end) {
    return p + 1;
  }
  return next;
}

int64_t ScaledAdvance(const GlyphRecord& g, uint16_t sx) {
  const int64_t advance = static_cast<int64_t>(g.cellWidth) - g.leftInset - g.rightInset;
  return advance * sx;
}

bool IsLineBreak(const char16_t* p, const char16_t* end, size_t* units) {
  if (*p == kLf) {
    *units = 1;
    return true;
  }
  if (*p == kCr && p + 1 < end && p[1] == kLf) {
    *units = 2;
    return true;
  }
  return false;
}

// Breaks [text, end) into at most maxLines lines; returns how many were recorded.
uint32_t SplitLines(DrawContext* dc, const char16_t* text, const char16_t* end,
                    const gfx::TextScale& scale, int64_t boxWidth, gfx::TextFlow flow,
                    TextLine* lines, uint32_t maxLines) {
  uint32_t n = 0;
  const char16_t* p = text;
  TextLine current;
  current.start = text;
  int64_t width = 0;  // 64-bit: a long line of enlarged glyphs must not wrap
  int64_t widest = 0;
  // An empty or spacing-only line takes the widest single advance as its width.
  auto finish = [&](const char16_t* nextStart) {
    const int64_t w = width > 0 ? width - scale.spacing : widest;
    current.width = static_cast<int32_t>(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
    lines[n++] = current;
    current = TextLine{};
    current.start = nextStart;
    width = 0;
    widest = 0;
  };
  while (p < end && n < maxLines) {
    size_t breakUnits = 0;
    if (IsLineBreak(p, end, &breakUnits)) {
      p += breakUnits;
      finish(p);
      continue;
    }
    GlyphRecord glyph;
    if (gfx::TextGlyphMeasure(dc, p, &glyph) == 0) {
      ++p;  // unmeasurable: skipped, takes no room
      continue;
    }
    const int64_t a = ScaledAdvance(glyph, scale.sx);
    widest = std::max(widest, a);
    if (flow == gfx::TextFlow::kWrap && width + a > boxWidth) {
      finish(p);  // this character starts the next line and is measured again there
      continue;
    }
    ++current.count;
    if (a + scale.spacing > 0) {
      width += a + scale.spacing;
    }
    p = Next(p, glyph.next, end);
  }
  // A text ending in a line feed has no empty last line.
  if (n < maxLines && current.count > 0) {
    finish(end);
  }
  return n;
}

void DrawTextGlyph(DrawContext* dc, const GlyphRecord* glyph, const gfx::TextScale& scale,
                   bool rtl) {
  const bool plain = scale.sx == 1 && scale.sy == 1;
  if (rtl) {
    if (plain) {
      GlyphDrawRtl(dc, glyph);
    } else {
      GlyphDrawScaledRtl(dc, glyph, scale.sx, scale.sy);
    }
  } else if (plain) {
    GlyphDraw(dc, glyph);
  } else {
    GlyphDrawScaled(dc, glyph, scale.sx, scale.sy);
  }
}

// Draws one line from the current point. Box text only measures the characters whose
// cell misses the clip and gives up at the first one past the clip on the reading side;
// wrapped text renders every character of its (box-wide) lines.
void DrawTextLine(DrawContext* dc, const TextLine& line, const char16_t* end,
                  const gfx::TextScale& scale, int64_t lineHeight, gfx::TextFlow flow, bool rtl) {
  const char16_t* p = line.start;
  uint32_t done = 0;
  while (done < line.count && p < end) {
    GlyphRecord glyph;
    int64_t a = 0;
    if (flow == gfx::TextFlow::kBox) {
      if (gfx::TextGlyphMeasure(dc, p, &glyph) == 0) {
        ++p;
        continue;
      }
      a = ScaledAdvance(glyph, scale.sx);
      const Point d = gfx::TextPointToDevice(dc, dc->current);
      const int64_t left = rtl ? d.x - a + 1 : d.x;
      const int64_t right = rtl ? d.x : d.x + a - 1;
      const Rect& clip = dc->clip;
      const bool meets = left <= right && left <= clip.right && right >= clip.left &&
                         d.y <= clip.bottom && d.y + lineHeight - 1 >= clip.top;
      if (!meets) {
        if (rtl ? right < clip.left : right > clip.right) {
          return;  // the rest of the line lies beyond the clip
        }
        if (a + scale.spacing >= 0) {
          MovePen(dc, rtl ? -(a + scale.spacing) : a + scale.spacing);
        }
        ++done;
        p = Next(p, glyph.next, end);
        continue;
      }
    }
    if (gfx::TextGlyphRender(dc, p, &glyph) == 0) {
      ++p;
      continue;
    }
    if (flow == gfx::TextFlow::kWrap) {
      a = ScaledAdvance(glyph, scale.sx);
    }
    DrawTextGlyph(dc, &glyph, scale, rtl);
    // Characters never move backwards: a negative spacing at most cancels the advance.
    if (a + scale.spacing < 0) {
      MovePen(dc, rtl ? a : -a);
    } else {
      MovePen(dc, rtl ? -scale.spacing : scale.spacing);
    }
    ++done;
    p = Next(p, glyph.next, end);
  }
}

}  // namespace

namespace gfx {

void TextBoxLayoutDraw(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                       const char16_t* text, TextFlow flow, bool rightToLeft,
                       const char* caller) {
  if (dc == nullptr || rect == nullptr || layout == nullptr) {
    LOG_ERROR("GFX", "%s: context=%p rect=%p layout=%p", caller, static_cast<void*>(dc),
              static_cast<const void*>(rect), static_cast<const void*>(layout));
    return;
  }
  if (text == nullptr || dc->font == nullptr) {
    return;  // no caption or no font: nothing to draw, not an error
  }
  const TextScale scale = TextFontScale(dc);

  const int64_t left = std::max<int64_t>(int64_t{rect->left} + layout->leftMargin, INT16_MIN);
  const int64_t top = std::max<int64_t>(int64_t{rect->top} + layout->topMargin, INT16_MIN);
  const int64_t right =
      std::min<int64_t>(int64_t{rect->right} - layout->rightMargin, INT16_MAX);
  const int64_t bottom =
      std::min<int64_t>(int64_t{rect->bottom} - layout->bottomMargin, INT16_MAX);
  if (left > right || top > bottom) {
    return;
  }
  const Rect box{Sat16(left), Sat16(top), Sat16(right), Sat16(bottom)};

  const int64_t lineHeight = int64_t{TextLineHeight(dc)} * scale.sy;
  if (lineHeight <= 0) {
    return;
  }
  const int64_t gap = DcGetLineGap(dc);
  const int64_t boxWidth = right - left + 1;
  const int64_t boxHeight = bottom - top + 1;
  // The gap is not counted: a box too small for all lines still shows as many as fit.
  const auto maxLines = static_cast<uint32_t>((boxHeight + lineHeight - 1) / lineHeight);

  const uint64_t tableBytes = uint64_t{maxLines} * sizeof(TextLine);
  void* tableBlock = PortPoolAlloc(kPool, kSubPool, static_cast<uint32_t>(tableBytes));
  if (tableBlock == nullptr) {
    if (!s_tableFailing) {
      LOG_ERROR("GFX", "%s: line table of %u lines (%llu bytes) not allocated", caller,
                maxLines, static_cast<unsigned long long>(tableBytes));
      s_tableFailing = true;
    }
    return;
  }
  s_tableFailing = false;
  auto* lines = static_cast<TextLine*>(tableBlock);
  for (uint32_t i = 0; i < maxLines; ++i) {
    new (&lines[i]) TextLine();  // pool memory holds fill bytes
  }

  const Rect savedClip = dc->clip;
  Rect previous;
  if (DcPushClip(dc, &box, &previous) == 0) {
    PortPoolFree(kPool, kSubPool, tableBlock);
    return;
  }
  const uint32_t savedPen = dc->penColor;
  const uint32_t savedPenGiven = dc->penColorGiven;
  const uint32_t savedTextColor = dc->textColor;
  const uint32_t savedTextBackColor = dc->textBackColor;
  DcSetPenColor(dc, layout->textColor);
  DcSetTextColor(dc, layout->surfaceTextColor);
  DcSetTextBackColor(dc, layout->surfaceTextBackColor);

  // The display form of the text (shaped and reordered for right-to-left fonts); the
  // caller's string is drawn as it is when there is no transform or no room for it.
  const char16_t* source = text;
  size_t length = Units(text);
  char16_t* buffer = nullptr;
  auto transform = PortServiceAs<SvcTextTransformFn>(SVC_TEXT_TRANSFORM);
  if (transform != nullptr) {
    const uint64_t bufferBytes = (uint64_t{length} + 1) * sizeof(char16_t);
    if (length < INT32_MAX && bufferBytes <= UINT32_MAX) {
      buffer = static_cast<char16_t*>(
          PortPoolAlloc(kPool, kSubPool, static_cast<uint32_t>(bufferBytes)));
    }
    if (buffer == nullptr) {
      if (!s_bufferFailing) {
        LOG_ERROR("GFX", "%s: transform buffer of %zu units not allocated; drawn unshaped",
                  caller, length + 1);
        s_bufferFailing = true;
      }
    } else {
      s_bufferFailing = false;
      std::memset(buffer, 0, static_cast<size_t>(bufferBytes));
      const auto capacity = static_cast<int32_t>(length + 1);
      transform(dc, text, static_cast<int32_t>(length), buffer, capacity);
      buffer[length] = 0;  // the walk below never runs past the buffer
      source = buffer;
      length = Units(buffer);
    }
  }
  const char16_t* end = source + length;

  const uint32_t count =
      SplitLines(dc, source, end, scale, boxWidth, flow, lines, maxLines);

  const int64_t block = static_cast<int64_t>(count) * lineHeight +
                        gap * (static_cast<int64_t>(count) - 1);
  int64_t y0 = 0;
  switch (layout->verticalAlign) {
    case TEXT_VALIGN_MIDDLE:
      y0 = (boxHeight - block) / 2;
      break;
    case TEXT_VALIGN_BOTTOM:
      y0 = boxHeight - block;  // may be negative: taller text starts above the box
      break;
    default:
      break;
  }
  Surface* surface = dc->targetSurface;
  for (uint32_t i = 0; i < count; ++i, y0 += lineHeight + gap) {
    const TextLine& line = lines[i];
    const int64_t x0 = gfx::TextAlignOffset(layout->horizontalAlign, boxWidth, line.width);
    const int64_t x = rightToLeft ? right - x0 : left + x0;
    const int64_t y = top + y0;
    if (!Fits16(x) || !Fits16(y)) {
      continue;  // outside the coordinate plane, so outside every clip
    }
    DcMoveTo(dc, static_cast<int16_t>(x), static_cast<int16_t>(y));
    // A surface that draws whole strings takes a single unscaled line in one call.
    if (count == 1 && surface != nullptr && surface->ops.DrawString != nullptr &&
        scale.sx == 1 && scale.sy == 1) {
      const Point d = gfx::TextPointToDevice(dc, dc->current);
      surface->ops.DrawString(dc, line.start, d.x, d.y, dc->clip);
      continue;
    }
    DrawTextLine(dc, line, end, scale, lineHeight, flow, rightToLeft);
  }

  dc->clip = savedClip;  // exact, also under the scaled mapping
  dc->penColor = savedPen;
  dc->penColorGiven = savedPenGiven;
  dc->textColor = savedTextColor;
  dc->textBackColor = savedTextBackColor;
  if (buffer != nullptr) {
    PortPoolFree(kPool, kSubPool, buffer);
  }
  PortPoolFree(kPool, kSubPool, tableBlock);
}

}  // namespace gfx

namespace {

bool RightToLeftFont(const DrawContext* dc) {
  return dc != nullptr && dc->font != nullptr && dc->font->attr != nullptr &&
         dc->font->attr->rightToLeft == 1;
}

}  // namespace

void DrawTextBox(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                 const char16_t* text) {
  if (text != nullptr && RightToLeftFont(dc)) {
    DrawTextBoxRtl(dc, rect, layout, text);
    return;
  }
  gfx::TextBoxLayoutDraw(dc, rect, layout, text, gfx::TextFlow::kBox, false, "DrawTextBox");
}

void DrawTextBoxRtl(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                    const char16_t* text) {
  gfx::TextBoxLayoutDraw(dc, rect, layout, text, gfx::TextFlow::kBox, true, "DrawTextBoxRtl");
}

void DrawTextById(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                  uint16_t stringId) {
  DrawTextBox(dc, rect, layout, StringDataGet(stringId));
}
