/*
 * Sends wrapped text to the shared box layout in wrap flow. The two entry points differ only in
 * the right-to-left flag and the name passed for log lines.
 */
#include "engine/graphics/gfx_text_wrap.h"

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text_box.h"

namespace {

bool RightToLeftFont(const DrawContext* dc) {
  // Any missing link in the context, font or attribute chain counts as left-to-right.
  return dc != nullptr && dc->font != nullptr && dc->font->attr != nullptr &&
         dc->font->attr->rightToLeft == 1;
}

}  // namespace

void DrawTextWrap(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                  const char16_t* text) {
  if (text != nullptr && RightToLeftFont(dc)) {
    DrawTextWrapRtl(dc, rect, layout, text);
    return;
  }
  gfx::TextBoxLayoutDraw(dc, rect, layout, text, gfx::TextFlow::kWrap, false, "DrawTextWrap");
}

void DrawTextWrapRtl(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                     const char16_t* text) {
  gfx::TextBoxLayoutDraw(dc, rect, layout, text, gfx::TextFlow::kWrap, true,
                         "DrawTextWrapRtl");
}
