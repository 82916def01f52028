// The text of an edit box with its caret. The text is laid out line by line (CR LF and
// LF end a line) and moved vertically and horizontally so that the caret line shows
// and the caret stands inside the box, 4 pixels clear of its right edge. Characters
// always run left to right; a right-to-left font only mirrors the alignment.
//
// Measuring, drawing and the caret use one rule: every character takes its advance x
// the font's horizontal scale + the font's spacing.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/port/port_types.h"

struct DrawContext;

// Kind bit 7: the host draws the caret (DcDrawCaret, service 127, with the kind's low
// 7 bits); clear: the library draws it in the shape of the context's caret mode.
constexpr uint8_t CARET_KIND_HOST = 0x80;

struct CaretRecord {
  uint8_t kind = 0;
  uint32_t value = 0;  // caret colour, 0x00RRGGBB
};

// Caret modes (DcSetCaretMode); any other value draws as CARET_BAR_THIN.
enum : uint8_t {
  CARET_BAR = 0,              // 2 pixels wide, one line high
  CARET_BAR_THIN = 1,         // 1 pixel wide
  CARET_UNDERLINE = 2,        // 2 pixels high, as wide as the character after the caret
                              // (the box keeps only 4 pixels clear for it, like a bar)
  CARET_UNDERLINE_THIN = 3,   // 1 pixel high
};

// Draws the text with the caret before the UTF-16 unit at caretPosition (a CR LF pair
// counts 2); a null caret record draws no caret but the text still follows the caret
// position. An empty text with caret position 0 is laid out as one space, so the caret
// has a cell to stand in. A caret position inside a CR LF pair or beyond the text leaves
// no caret. Nothing is drawn for a null text, a context without a font, a box emptied
// by its margins, a font without width or height, a box outside the clip or when the
// line table cannot be allocated. The pen, the text colours and the clip are as before
// the call. A caret drawn by the library leaves the fill pattern solid foreground (-3)
// and the fill foreground in the caret colour; otherwise the fill is untouched.
void DrawTextEdit(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                  const CaretRecord* caret, uint32_t caretPosition, const char16_t* text);
