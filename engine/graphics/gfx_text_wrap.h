// Wrapped text: the box text with lines also broken before the first character that
// would make a line wider than the box. Breaks fall between any two characters;
// spaces have no special role. Everything else (margins, line height and gap,
// alignment, clip, colours, transform, what is restored) is the box text's.
#pragma once

#include "engine/graphics/gfx_text.h"
#include "engine/port/port_types.h"

struct DrawContext;

// A right-to-left font hands the call to DrawTextWrapRtl.
void DrawTextWrap(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                  const char16_t* text);
// The mirrored layout: every line starts at the box's right edge less its alignment
// offset and runs leftwards.
void DrawTextWrapRtl(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                     const char16_t* text);
