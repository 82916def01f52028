#include "engine/graphics/gfx_text_edit.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"

namespace {

constexpr char16_t kCR = 0x000D;
constexpr char16_t kLF = 0x000A;
constexpr char16_t kBaseLetter = u'E';
constexpr char16_t kSpace[] = u" ";
constexpr uint32_t kNoCaret = 0xFFFFFFFFu;
constexpr int64_t kCaretMargin = 4;  // pixels kept clear right of the caret
constexpr uint8_t kPool = 1;
constexpr uint8_t kSubPool = 0;

// An edit box repaints on every keystroke and blink: an exhausted pool is logged once.
bool s_tableRefused = false;

int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

const char16_t* After(const GlyphRecord& glyph, const char16_t* p) {
  return glyph.next != nullptr && std::less<const char16_t*>()(p, glyph.next) ? glyph.next : p + 1;
}

int64_t Advance(const GlyphRecord& glyph) {
  return static_cast<int64_t>(glyph.cellWidth) - glyph.leftInset - glyph.rightInset;
}

struct TextLine {
  const char16_t* start = nullptr;
  uint32_t count = 0;         // characters measured
  int64_t width = 0;          // sum of advance x sx + spacing
  uint32_t caret = kNoCaret;  // characters before the caret, when it is on this line
  int64_t number = 0;         // line number in the text
};

struct CaretSpot {
  bool found = false;
  int64_t line = 0;
  int64_t x = 0;  // from the line's start
  int64_t lineWidth = 0;
  int64_t next = -1;      // scaled advance of the character after the caret; -1: line end
  int64_t previous = -1;  // scaled advance of the character before it on the line; -1: none
};

// Splits the text into lines and finds the caret, handing every line to record. A
// caret right behind a final line break stands on an empty last line, which is handed
// on too so that it can be shown. Returns the number of lines.
template <typename Record>
int64_t Split(DrawContext* dc, const char16_t* text, uint32_t caretPosition,
              const gfx::TextScale& scale, CaretSpot* spot, Record&& record) {
  int64_t lines = 0;
  TextLine line;
  line.start = text;
  uint64_t consumed = 0;
  int64_t lastAdvance = -1;
  bool wantNext = false;
  auto caretCheck = [&]() {
    if (consumed == caretPosition) {
      spot->found = true;
      spot->line = lines;
      spot->x = line.width;
      spot->next = -1;
      spot->previous = lastAdvance;
      line.caret = line.count;
      wantNext = true;
    }
  };
  caretCheck();
  const char16_t* p = text;
  while (*p != 0) {
    const bool pair = p[0] == kCR && p[1] == kLF;
    if (pair || p[0] == kLF) {
      if (line.caret != kNoCaret) {
        spot->lineWidth = line.width;
      }
      record(line);
      ++lines;
      const int units = pair ? 2 : 1;
      p += units;
      consumed += static_cast<uint64_t>(units);
      line = TextLine{};
      line.start = p;
      line.number = lines;
      lastAdvance = -1;
      wantNext = false;
      caretCheck();
      continue;
    }
    GlyphRecord glyph;
    if (gfx::TextGlyphMeasure(dc, p, &glyph) == 0) {
      ++p;
      ++consumed;
      caretCheck();
      continue;
    }
    const char16_t* next = After(glyph, p);
    const int64_t a = Advance(glyph) * scale.sx;
    if (wantNext) {
      spot->next = a;
      wantNext = false;
    }
    ++line.count;
    line.width += a + scale.spacing;
    lastAdvance = a;
    consumed += static_cast<uint64_t>(next - p);
    p = next;
    caretCheck();
  }
  if (line.count > 0 || line.caret != kNoCaret) {
    if (line.caret != kNoCaret) {
      spot->lineWidth = line.width;
    }
    record(line);
    ++lines;
  }
  return lines;
}

// Draws the line's characters from pen; caretHere(pen) runs where the line's caret
// stands, before the character after it, so that the character is drawn over the caret
// and a narrow one stays readable.
template <typename CaretHere>
void DrawTextLine(DrawContext* dc, const TextLine& line, gfx::TextPen pen, int64_t lh,
                  const gfx::TextScale& scale, gfx::TextPen* end, CaretHere&& caretHere) {
  const char16_t* p = line.start;
  for (uint32_t drawn = 0; drawn < line.count && *p != 0;) {
    GlyphRecord glyph;
    if (gfx::TextGlyphMeasure(dc, p, &glyph) == 0) {
      ++p;
      continue;
    }
    if (drawn == line.caret) {
      caretHere(pen);
    }
    const char16_t* next = After(glyph, p);
    const int64_t a = Advance(glyph) * scale.sx;
    if (!gfx::TextCellMeetsClip(dc, pen.x, pen.y, pen.x + a - 1, pen.y + lh - 1)) {
      if (pen.x + a - 1 > dc->clip.right) {
        break;  // the rest of the line lies beyond the clip
      }
    } else if (gfx::TextGlyphRender(dc, p, &glyph) != 0) {
      dc->current = gfx::TextPenToLogical(dc, pen);
      if (scale.sx == 1 && scale.sy == 1) {
        GlyphDraw(dc, &glyph);
      } else {
        GlyphDrawScaled(dc, &glyph, scale.sx, scale.sy);
      }
    }
    // Measured, drawn or not, the character takes the room the caret was placed by.
    pen.x += a + scale.spacing;
    p = next;
    ++drawn;
  }
  if (line.caret != kNoCaret && line.caret >= line.count) {
    caretHere(pen);
  }
  *end = pen;
}

// The caret at logical (x, y): a bar or an underline filled in the caret colour by the
// library, or a request to the host. A library caret leaves the fill pattern and the
// fill foreground as it set them; the caller's pen comes back at the end of the call.
void DrawCaret(DrawContext* dc, const CaretRecord& caret, const TextLayout& layout, Point at,
               int64_t width, int64_t lh) {
  if ((caret.kind & CARET_KIND_HOST) != 0) {
    DcDrawCaret(dc, static_cast<uint16_t>(caret.kind & 0x7F), caret.value,
                static_cast<uint16_t>(at.x), static_cast<uint16_t>(at.y),
                static_cast<uint16_t>(std::clamp<int64_t>(width, 0, UINT16_MAX)),
                static_cast<uint16_t>(std::clamp<int64_t>(lh, 0, UINT16_MAX)));
    return;
  }
  int64_t left = at.x;
  int64_t top = at.y;
  int64_t right = at.x;
  const int64_t bottom = at.y + lh - 1;
  switch (dc->caretMode) {
    case CARET_BAR: right = at.x + 1; break;
    case CARET_UNDERLINE:
      top = bottom - 1;
      right = at.x + width - 1;
      break;
    case CARET_UNDERLINE_THIN:
      top = bottom;
      right = at.x + width - 1;
      break;
    default: break;  // a 1-pixel bar
  }
  const Rect r{Sat16(left), Sat16(top), Sat16(right), Sat16(bottom)};
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFillPattern(dc, FILL_SOLID_FOREGROUND);
  DcSetFillFg(dc, caret.value);
  DrawRect(dc, &r);
  DcSetPenColor(dc, layout.textColor);
}

struct Saved {
  Rect clip;
  uint32_t pen = 0;
  uint32_t penGiven = 0;
  uint32_t text = 0;
  uint32_t textBack = 0;
};

}  // namespace

void DrawTextEdit(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                  const CaretRecord* caret, uint32_t caretPosition, const char16_t* text) {
  if (dc == nullptr || rect == nullptr || layout == nullptr) {
    LOG_ERROR("GFX", "DrawTextEdit: context=%p rect=%p layout=%p", static_cast<void*>(dc),
              static_cast<const void*>(rect), static_cast<const void*>(layout));
    return;
  }
  if (text == nullptr || dc->font == nullptr) {
    return;
  }
  const gfx::TextScale scale = gfx::TextFontScale(dc);
  const int32_t boxLeft = rect->left + layout->leftMargin;
  const int32_t boxTop = rect->top + layout->topMargin;
  const int32_t boxRight = rect->right - layout->rightMargin;
  const int32_t boxBottom = rect->bottom - layout->bottomMargin;
  if (boxLeft > boxRight || boxTop > boxBottom) {
    return;
  }
  if (text[0] == 0 && caretPosition == 0) {
    text = kSpace;  // a cell for the caret to stand in
  }
  int64_t cw = PortServiceGet(SVC_FONT_BASE_WIDTH) != nullptr ? TextFontBaseWidth(dc)
                                                              : TextCharAdvance(dc, kBaseLetter);
  int64_t lh = PortServiceGet(SVC_FONT_HEIGHT) != nullptr ? TextFontHeight(dc)
                                                          : TextCharHeight(dc, kBaseLetter);
  if (cw <= 0 || lh <= 0) {
    return;
  }
  cw *= scale.sx;
  lh *= scale.sy;
  const int64_t bw = static_cast<int64_t>(boxRight) - boxLeft + 1;
  const int64_t bh = static_cast<int64_t>(boxBottom) - boxTop + 1;
  const int64_t nMax = (bh + lh - 1) / lh;
  const uint64_t tableBytes = static_cast<uint64_t>(nMax + 1) * sizeof(TextLine);
  void* block = tableBytes <= std::numeric_limits<uint32_t>::max()
                    ? PortPoolAlloc(kPool, kSubPool, static_cast<uint32_t>(tableBytes))
                    : nullptr;
  if (block == nullptr) {
    if (!s_tableRefused) {
      LOG_ERROR("GFX", "DrawTextEdit: no room for a line table of %lld lines",
                static_cast<long long>(nMax + 1));
      s_tableRefused = true;
    }
    return;
  }
  s_tableRefused = false;
  auto* table = static_cast<TextLine*>(block);
  const auto capacity = static_cast<size_t>(nMax + 1);
  std::uninitialized_default_construct_n(table, capacity);

  Saved saved;
  DcGetClip(dc, &saved.clip);
  const Rect box{Sat16(boxLeft), Sat16(boxTop), Sat16(boxRight), Sat16(boxBottom)};
  if (DcPushClip(dc, &box, nullptr) == 0) {
    PortPoolFree(kPool, kSubPool, block);
    return;
  }
  saved.pen = dc->penColor;
  saved.penGiven = dc->penColorGiven;
  saved.text = dc->textColor;
  saved.textBack = dc->textBackColor;
  DcSetPenColor(dc, layout->textColor);
  DcSetTextColor(dc, layout->surfaceTextColor);
  DcSetTextBackColor(dc, layout->surfaceTextBackColor);

  // The whole text once, for the line count and the caret.
  CaretSpot spot;
  const int64_t lines = Split(dc, text, caretPosition, scale, &spot, [](const TextLine&) {});

  // Vertical: the block aligned, then moved so that the caret line shows (its top
  // first when the line is taller than the box).
  int64_t y0 = 0;
  if (lines <= nMax) {
    if (layout->verticalAlign == TEXT_VALIGN_MIDDLE) {
      y0 = (bh - lines * lh) / 2;
    } else if (layout->verticalAlign == TEXT_VALIGN_BOTTOM) {
      y0 = bh - lines * lh;
    }
  }
  const int64_t caretY = spot.found ? spot.line * lh : 0;
  if (y0 + caretY + lh > bh) {
    y0 -= y0 + caretY + lh - bh;
  }
  if (y0 + caretY < 0) {
    y0 = -caretY;
  }

  // Horizontal: one shift for every line, keeping the caret inside the box (its left
  // edge first when the box is narrower than the caret's room).
  uint8_t align = layout->horizontalAlign;
  if (align > TEXT_ALIGN_END) {
    align = TEXT_ALIGN_START;
  }
  if (dc->font->attr != nullptr && dc->font->attr->rightToLeft == 1 && align != TEXT_ALIGN_CENTER) {
    align = align == TEXT_ALIGN_START ? uint8_t{TEXT_ALIGN_END} : uint8_t{TEXT_ALIGN_START};
  }
  const int64_t caretWidth = spot.next >= 0 ? spot.next : cw;
  int64_t h = 0;
  int64_t caretX0 = 0;
  if (!spot.found) {
    h = align == TEXT_ALIGN_END ? 1 : 0;
  } else {
    // The same 4 pixels for every caret shape: an underline wider than that may run
    // past the box's edge, where the clip cuts it.
    caretX0 = gfx::TextAlignOffset(align, bw, spot.lineWidth);
    const int64_t c = spot.x + caretX0;
    if (c + kCaretMargin > bw) {
      h = -(c + kCaretMargin - bw);
    }
    if (c + h < 0) {
      h = -c;
    }
  }

  // The lines that show, at most n_max + 1 of them, again from the start.
  size_t recorded = 0;
  CaretSpot again;
  Split(dc, text, caretPosition, scale, &again, [&](const TextLine& line) {
    const int64_t top = y0 + line.number * lh;
    if (top + lh > 0 && top < bh && recorded < capacity) {
      table[recorded++] = line;
    }
  });
  const bool host = caret != nullptr && (caret->kind & CARET_KIND_HOST) != 0;
  const int64_t caretDrawWidth =
      host ? (spot.next >= 0 ? spot.next : (spot.previous >= 0 ? spot.previous : cw)) : caretWidth;
  bool caretDrawn = false;
  auto caretHere = [&](gfx::TextPen at) {
    if (caret != nullptr && !caretDrawn) {
      DrawCaret(dc, *caret, *layout, gfx::TextPenToLogical(dc, at), caretDrawWidth, lh);
      caretDrawn = true;
    }
  };
  gfx::TextPen end = gfx::TextPenAt(dc, boxLeft, boxTop);
  for (size_t i = 0; i < recorded; ++i) {
    const TextLine& line = table[i];
    const int64_t x0 = gfx::TextAlignOffset(align, bw, line.width);
    const gfx::TextPen start = gfx::TextPenAt(dc, boxLeft + x0 + h, boxTop + y0 + line.number * lh);
    DrawTextLine(dc, line, start, lh, scale, &end, caretHere);
  }
  if (spot.found && !caretDrawn) {
    // The caret line was not laid out (more lines than the table holds).
    gfx::TextPen at = gfx::TextPenAt(dc, boxLeft + caretX0 + h, boxTop + y0 + caretY);
    at.x += spot.x;
    caretHere(at);
  }
  dc->current = gfx::TextPenToLogical(dc, end);

  DcSetClip(dc, &saved.clip);
  dc->penColor = saved.pen;
  dc->penColorGiven = saved.penGiven;
  dc->textColor = saved.text;
  dc->textBackColor = saved.textBack;
  std::destroy_n(table, capacity);
  PortPoolFree(kPool, kSubPool, block);
}
