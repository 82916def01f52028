/*
 * Measures text for the drawing code: single character cells and whole-font metrics through host
 * font services, the width and the two-dimensional extent of a string, the font's scale and
 * spacing, alignment offsets and a cell-against-clip test. Measuring and rendering a glyph both go
 * through CallGlyph, which points the record at the character before asking the service. The loops
 * then step with After or TextNextChar, so each step moves at least one UTF-16 unit. TextWidth and
 * TextExtent add advances per line through LineSum.
 */
#include <algorithm>
#include <functional>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_services.h"

namespace {

constexpr char16_t kLetterA = u'A';
constexpr char16_t kLineFeed = 0x000A;

// The port always binds the string services; a host that unbinds them leaves the text
// code without string steps. Logged when that starts, not on every frame.
bool s_stringServiceMissing = false;

// One flag is shared by all three string functions: the first miss of any of them is logged, and
// finding any bound service clears it again.
template <typename F>
F StringService(uint32_t id, const char* function) {
  auto service = PortServiceAs<F>(id);
  if (service == nullptr) {
    if (!s_stringServiceMissing) {
      LOG_ERROR("GFX", "%s: string service %u not bound", function, id);
      s_stringServiceMissing = true;
    }
    return nullptr;
  }
  s_stringServiceMissing = false;
  return service;
}

FontHandle* FontOf(const DrawContext* dc) { return dc != nullptr ? dc->font : nullptr; }

// Returns 0 for a null record, position or font, or an unbound service; otherwise whatever the
// service returns, which callers treat as 0 for no glyph.
uint32_t CallGlyph(uint32_t id, DrawContext* dc, const char16_t* position,
                   GlyphRecord* glyph) {
  if (glyph == nullptr || position == nullptr || FontOf(dc) == nullptr) {
    return 0;
  }
  auto service = PortServiceAs<SvcFontGlyphFn>(id);
  if (service == nullptr) {
    return 0;
  }
  glyph->current = position;
  return service(dc->font, glyph);
}

// Cell of one character, through a 0-terminated copy of it.
bool MeasureChar(DrawContext* dc, char16_t ch, GlyphRecord* glyph) {
  const char16_t text[4] = {ch, 0, 0, 0};
  // Goes through the measure service, so an unbound one gives false and a zero-sized result.
  const bool ok = gfx::TextGlyphMeasure(dc, text, glyph) != 0;
  glyph->current = nullptr;  // never leave the record pointing at the copy
  glyph->next = nullptr;
  return ok;
}

int16_t FontMetric(uint32_t id, DrawContext* dc) {
  if (dc == nullptr) {
    return 0;
  }
  auto service = PortServiceAs<SvcFontMetricFn>(id);
  if (service == nullptr) {
    return 0;
  }
  // The font is passed on unchecked, unlike in CallGlyph, and the result is narrowed to int16_t.
  return static_cast<int16_t>(service(dc->font));
}

int32_t Spacing(const DrawContext* dc) {
  const FontHandle* font = FontOf(dc);
  // Only a font of kind 0 with attributes carries spacing; every other font gives 0.
  if (font == nullptr || font->kind != 0 || font->attr == nullptr) {
    return 0;
  }
  return font->attr->spacing;
}

// The next position the service reported, never behind or at the measured one.
const char16_t* After(const GlyphRecord& glyph, const char16_t* position) {
  return glyph.next != nullptr && std::less<const char16_t*>()(position, glyph.next)
             ? glyph.next
             : position + 1;
}

// One line's sum of advances plus spacing, as TextWidth and TextExtent add them.
struct LineSum {
  int32_t total = 0;
  int32_t widest = 0;

  // An advance counts only when advance + spacing is positive. For example, spacing -1 with
  // advance 1 adds nothing, while advance 5 with spacing 1 adds 6.
  void Add(int32_t advance, int32_t spacing) {
    widest = std::max(widest, advance);
    if (advance + spacing > 0) {
      total += advance + spacing;
    }
  }
  // Without the trailing spacing; a line whose characters all took no room is as
  // wide as its widest one.
  int32_t Width(int32_t spacing) const { return total != 0 ? total - spacing : widest; }
};

}  // namespace

int16_t TextCharHeight(DrawContext* dc, char16_t ch) {
  GlyphRecord glyph;
  return MeasureChar(dc, ch, &glyph) ? glyph.cellHeight : int16_t{0};
}

int16_t TextCharAdvance(DrawContext* dc, char16_t ch) {
  GlyphRecord glyph;
  if (!MeasureChar(dc, ch, &glyph)) {
    return 0;
  }
  return static_cast<int16_t>(glyph.cellWidth - glyph.leftInset - glyph.rightInset);
}

int16_t TextFontHeight(DrawContext* dc) { return FontMetric(SVC_FONT_HEIGHT, dc); }

int16_t TextFontBaseWidth(DrawContext* dc) { return FontMetric(SVC_FONT_BASE_WIDTH, dc); }

int32_t TextLength(DrawContext* dc, const char16_t* text) {
  if (text == nullptr) {
    return 0;
  }
  auto service = StringService<SvcStrLenFn>(SVC_STR_LEN, "TextLength");
  return service != nullptr ? service(dc, text) : 0;
}

const char16_t* TextPrevChar(DrawContext* dc, const char16_t* text, const char16_t* position) {
  if (text == nullptr) {
    return nullptr;
  }
  auto service = StringService<SvcStrStepFn>(SVC_STR_PREV, "TextPrevChar");
  return service != nullptr ? service(dc, text, position) : nullptr;
}

const char16_t* TextNextChar(DrawContext* dc, const char16_t* text, const char16_t* position) {
  if (text == nullptr) {
    return nullptr;
  }
  auto service = StringService<SvcStrStepFn>(SVC_STR_NEXT, "TextNextChar");
  return service != nullptr ? service(dc, text, position) : nullptr;
}

int32_t TextWidth(DrawContext* dc, const char16_t* text) {
  if (dc == nullptr || text == nullptr) {
    LOG_ERROR("GFX", "TextWidth: context=%p text=%p", static_cast<void*>(dc),
              static_cast<const void*>(text));
    return 0;
  }
  const int32_t spacing = Spacing(dc);
  LineSum line;
  const char16_t* p = text;
  while (*p != 0) {
    GlyphRecord glyph;
    if (gfx::TextGlyphMeasure(dc, p, &glyph) == 0) {
      ++p;
      continue;
    }
    // Line feeds add nothing; every other measured character goes into the one sum for the whole
    // text.
    if (*p != kLineFeed) {
      line.Add(glyph.cellWidth - glyph.leftInset - glyph.rightInset, spacing);
    }
    p = After(glyph, p);
  }
  return line.Width(spacing);
}

uint32_t TextExtent(DrawContext* dc, const char16_t* text) {
  if (dc == nullptr || text == nullptr) {
    LOG_ERROR("GFX", "TextExtent: context=%p text=%p", static_cast<void*>(dc),
              static_cast<const void*>(text));
    return 0;
  }
  const int32_t spacing = Spacing(dc);
  const int32_t lineHeight = gfx::TextLineHeight(dc);
  // Height starts at one line and grows by one line height per line feed, so "ab\ncd" is two lines
  // high. Width is the widest line.
  int32_t height = lineHeight;
  int32_t width = 0;
  LineSum line;
  const char16_t* p = text;
  while (*p != 0) {
    if (*p == kLineFeed) {
      width = std::max(width, line.Width(spacing));
      height += lineHeight;
      line = LineSum{};
      const char16_t* next = TextNextChar(dc, text, p);
      // Falls back to one unit when the step service is unbound or does not move forward.
      p = next != nullptr && std::less<const char16_t*>()(p, next) ? next : p + 1;
      continue;
    }
    GlyphRecord glyph;
    if (gfx::TextGlyphMeasure(dc, p, &glyph) == 0) {
      ++p;
      continue;
    }
    line.Add(glyph.cellWidth - glyph.leftInset - glyph.rightInset, spacing);
    p = After(glyph, p);
  }
  width = std::max(width, line.Width(spacing));
  // Height goes in the high 16 bits and width in the low 16, each masked, so a negative value
  // keeps only its low 16 bits.
  return (static_cast<uint32_t>(height & 0xFFFF) << 16) | static_cast<uint32_t>(width & 0xFFFF);
}

namespace gfx {

TextScale TextFontScale(const DrawContext* dc) {
  // Any other font returns TextScale as default-constructed.
  TextScale scale;
  const FontHandle* font = FontOf(dc);
  if (font == nullptr || font->kind != 0 || font->attr == nullptr) {
    return scale;
  }
  // Clamped to 1, so a zero scale in the attributes cannot zero every advance.
  scale.sx = std::max<uint16_t>(font->attr->scaleX, 1);
  scale.sy = std::max<uint16_t>(font->attr->scaleY, 1);
  scale.spacing = font->attr->spacing;
  return scale;
}

int16_t TextLineHeight(DrawContext* dc) {
  if (PortServiceGet(SVC_FONT_HEIGHT) != nullptr) {
    return TextFontHeight(dc);
  }
  // Without the font height service, the cell height of 'A' stands in.
  return TextCharHeight(dc, kLetterA);
}

uint32_t TextGlyphMeasure(DrawContext* dc, const char16_t* position, GlyphRecord* glyph) {
  return CallGlyph(SVC_FONT_METRICS, dc, position, glyph);
}

uint32_t TextGlyphRender(DrawContext* dc, const char16_t* position, GlyphRecord* glyph) {
  return CallGlyph(SVC_FONT_GLYPH, dc, position, glyph);
}

// With bw 100 and width 40, centre gives 30 and end gives 60. A width over bw gives a negative
// offset. Any other align value is treated as start (0).
int64_t TextAlignOffset(uint8_t align, int64_t bw, int64_t width) {
  switch (align) {
    case TEXT_ALIGN_CENTER:
      return (bw - width) / 2;
    case TEXT_ALIGN_END:
      return bw - width;
    default:
      return 0;
  }
}

bool TextCellMeetsClip(const DrawContext* dc, int64_t left, int64_t top, int64_t right,
                       int64_t bottom) {
  const Rect& c = dc->clip;
  // True only when the cell and the clip are both non-empty and overlap, with their edges counted
  // as inside.
  return left <= right && top <= bottom && c.left <= c.right && c.top <= c.bottom &&
         right >= c.left && left <= c.right && bottom >= c.top && top <= c.bottom;
}

}  // namespace gfx
