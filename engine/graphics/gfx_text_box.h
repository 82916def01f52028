// Box text: a string of one or more lines (broken at CR LF and lone LF) laid out in a
// rectangle less the layout's margins, aligned both ways, the context's line gap
// between lines, and clipped to the box. Right-to-left fonts are laid out mirrored
// from the box's right edge, after the host's text transform (service 137) shaped and
// reordered the string.
//
// Per call the layout borrows memory pool 1 (the line table and the transformed copy)
// and gives it back before returning. The pen colour, the text colours and the clip
// are as before the call; the current point is left behind the last glyph drawn.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/port/port_types.h"

struct DrawContext;

// Nothing is drawn for a null text, a context without a font, a box emptied by its
// margins, a font with no line height, a box outside the clip, or when the line table
// cannot be allocated. A right-to-left font hands the call to DrawTextBoxRtl.
void DrawTextBox(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                 const char16_t* text);
// The mirrored layout; alignment start is the box's right edge. Callers reach it
// through DrawTextBox with a right-to-left font.
void DrawTextBoxRtl(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                    const char16_t* text);
// DrawTextBox with the project string of the id in the current locale; an id without
// a string draws nothing.
void DrawTextById(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                  uint16_t stringId);

namespace gfx {

// How a text is broken into lines: at line feeds only, or also before the first
// character that would make the line wider than the box.
enum class TextFlow : uint8_t {
  kBox,
  kWrap,
};

// The layout shared by the box and wrapped text, in the given direction; caller names
// the public function in log lines.
void TextBoxLayoutDraw(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                       const char16_t* text, TextFlow flow, bool rightToLeft,
                       const char* caller);

}  // namespace gfx
