/*
 * Draws and measures a part's caption, which is one string in a font and layout inside a box.
 * Drawing goes through DrawText. DrawText holds the caption's font in a PartFontScope for the call
 * and uses Caption_IsScrolling to choose scrolling text or box text. Caption_DrawBlinkOverlay
 * either redraws that text in the blink colour or inverts the box. Measurement uses the context of
 * the application canvas: Caption_NeedsScroll compares the text's extent with the box less its
 * margins, and Caption_IsScrollEnd compares the part's scroll offset with the scaled text width.
 * Caption_StyleChanges and Caption_TakeStyle decide when a new layout counts as a change.
 */
#include "engine/parts/part_caption.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/graphics/gfx_text_scroll.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_surface.h"

// Saves the context's current font before selecting, so the destructor can put it back. With a
// null context, both handles stay null and the destructor returns at once.
PartFontScope::PartFontScope(DrawContext* dc, uint16_t fontId) : dc_(dc) {
  if (dc_ != nullptr) {
    previous_ = dc_->font;
    handle_ = DcSelectFont(dc_, fontId);
  }
}

PartFontScope::~PartFontScope() {
  if (dc_ == nullptr) {
    return;
  }
  // A null handle from the select is not closed, but the saved font is still restored below.
  if (handle_ != nullptr) {
    TextFontClose(handle_);
  }
  DcSetFontHandle(dc_, previous_);
}

namespace {

// Passed as the pen colour and as the fill's first colour, which gives the inverted box no
// outline.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;

void DrawText(PartBase& part, DrawContext* dc, const Caption& caption,
              const TextLayout* layout) {
  PartFontScope font(dc, caption.fontId);
  // Set on every draw, so glyph cells keep the background already painted under them.
  DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
  const char16_t* text = Caption_String(caption.stringId);
  if (Caption_IsScrolling(part)) {
    DrawTextScroll(dc, &caption.box, layout, text, part.GetScrollDirection(),
                   part.GetScrollOffset());
  } else {
    DrawTextBox(dc, &caption.box, layout, text);
  }
}

}  // namespace

DrawContext* Caption_ApplicationContext() {
  GuiSystem* app = GetApplication();
  Canvas* canvas = app != nullptr ? app->GetCanvas() : nullptr;
  return canvas != nullptr ? canvas->GetDc() : nullptr;
}

DrawContext* Caption_MeasuringContext(const char* operation) {
  DrawContext* dc = Caption_ApplicationContext();
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "%s: no application canvas to measure in", operation);
  }
  return dc;
}

const char16_t* Caption_String(uint16_t stringId) {
  const char16_t* text = StringDataGet(stringId);
  return text != nullptr ? text : u"";
}

// Both tests must hold. For example, a running machine still in its start state draws box text,
// not scrolling text.
bool Caption_IsScrolling(PartBase& part) {
  const uint8_t state = part.scrollState;
  return part.GetCaptionScrollRunState() != CAPTION_SCROLL_STOPPED &&
         (state == CAPTION_STATE_SCROLLING || state == CAPTION_STATE_END);
}

// Only blink style 0 hides the caption itself. Styles 1 and 2 leave it drawn and add an overlay
// instead.
bool Caption_IsHidden(PartBase& part) {
  return part.IsBlinking() == 1 && part.GetBlinkStyle() == 0 && part.GetBlinkPhase() == 1;
}

void Caption_Draw(PartBase& part, DrawContext* dc, const Caption& caption) {
  if (dc == nullptr || caption.layout == nullptr) {
    LOG_ERROR("ENGINE", "Caption_Draw: no context or layout (id=%u)", part.id);
    return;
  }
  DrawText(part, dc, caption, caption.layout);
}

void Caption_DrawBlinkOverlay(PartBase& part, DrawContext* dc, const Caption& caption,
                              CaptionOverlayShape shape) {
  // Outside blink phase 1 this returns before the context check, so a null context logs nothing
  // here.
  if (part.IsBlinking() != 1 || part.GetBlinkPhase() != 1) {
    return;
  }
  if (dc == nullptr || caption.layout == nullptr) {
    LOG_ERROR("ENGINE", "Caption_DrawBlinkOverlay: no context or layout (id=%u)", part.id);
    return;
  }
  const uint32_t colour = PartBlink_GetColor(&part.blink);
  switch (part.GetBlinkStyle()) {
    case 1: {
      // The layout is copied so that only this draw takes the blink colour and the caption's own
      // layout stays unchanged.
      TextLayout blinking = *caption.layout;
      blinking.textColor = colour;
      DrawText(part, dc, caption, &blinking);
      // Leaves the context in copy mode for whatever is drawn next.
      DcSetRasterOp(dc, ROP_COPY);
      break;
    }
    case 2: Caption_InvertBox(dc, caption.box, colour, shape); break;
    default:
      break;
  }
}

void Caption_InvertBox(DrawContext* dc, const Rect& box, uint32_t colour,
                       CaptionOverlayShape shape) {
  // Exclusive or means a second inversion with the same colour restores the original pixels.
  DcSetRasterOp(dc, ROP_XOR);
  DcSetPenColor(dc, kNoColour);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, kNoColour, colour);
  if (shape == CaptionOverlayShape::kEllipse) {
    DrawEllipse(dc, &box);
  } else {
    DrawRect(dc, &box);
  }
  DcSetRasterOp(dc, ROP_COPY);
}

bool Caption_StyleChanges(const TextLayout& current, const TextLayout* given) {
  if (given == nullptr) {
    return false;
  }
  // The part's own layout always counts as a change, so passing it forces a copy-free redraw.
  if (given == &current) {
    return true;
  }
  // Only the text colour, the two alignments and the four margins are compared; other TextLayout
  // fields never trigger a change.
  return given->textColor != current.textColor ||
         given->horizontalAlign != current.horizontalAlign ||
         given->verticalAlign != current.verticalAlign ||
         given->leftMargin != current.leftMargin || given->rightMargin != current.rightMargin ||
         given->topMargin != current.topMargin || given->bottomMargin != current.bottomMargin;
}

bool Caption_TakeStyle(TextLayout& current, const TextLayout* given) {
  if (!Caption_StyleChanges(current, given)) {
    return false;
  }
  if (given != &current) {
    current = *given;
  }
  return true;
}

int32_t Caption_BoxWidth(const Caption& caption) {
  // The box is inclusive and the sum is taken in 32 bits. For example, left 10 and right 19 give
  // 10; margins of 2 and 3 leave 5.
  const int32_t width = int32_t{caption.box.right} - caption.box.left + 1;
  if (caption.layout == nullptr) {
    return width;
  }
  return width - (int32_t{caption.layout->leftMargin} + caption.layout->rightMargin);
}

int32_t Caption_BoxHeight(const Caption& caption) {
  const int32_t height = int32_t{caption.box.bottom} - caption.box.top + 1;
  if (caption.layout == nullptr) {
    return height;
  }
  return height - (int32_t{caption.layout->topMargin} + caption.layout->bottomMargin);
}

uint16_t Caption_NeedsScroll(const Caption& caption) {
  DrawContext* dc = Caption_MeasuringContext("Caption_NeedsScroll");
  if (dc == nullptr || caption.layout == nullptr) {
    return 0;
  }
  PartFontScope font(dc, caption.fontId);
  // The extent packs the width into the low 16 bits and the height into the high 16 bits.
  const uint32_t extent = TextExtent(dc, Caption_String(caption.stringId));
  const int32_t width = static_cast<int32_t>(extent & 0xffffu);
  const int32_t height = static_cast<int32_t>(extent >> 16);
  return width > Caption_BoxWidth(caption) || height > Caption_BoxHeight(caption) ? 1 : 0;
}

uint16_t Caption_IsScrollEnd(PartBase& part, const Caption& caption) {
  // The start state answers 1 without measuring anything.
  if (part.scrollState == CAPTION_STATE_START) {
    return 1;
  }
  DrawContext* dc = Caption_MeasuringContext("Caption_IsScrollEnd");
  if (dc == nullptr || caption.layout == nullptr) {
    // Nothing to measure with: end the pass rather than scroll for ever.
    return 1;
  }
  const int64_t w = Caption_ScaledTextWidth(dc, caption.fontId, Caption_String(caption.stringId));
  return Caption_ScrollPassEnded(part, w, Caption_BoxWidth(caption),
                                 caption.layout->horizontalAlign);
}

int64_t Caption_ScaledTextWidth(DrawContext* dc, uint16_t fontId, const char16_t* text) {
  PartFontScope font(dc, fontId);
  const FontHandle* handle = font.handle();
  // Without a handle or attributes the scale is 1, and a scale of 0 is also treated as 1. For
  // example, a width of 40 at scale 2 gives 80.
  const uint8_t scale =
      handle != nullptr && handle->attr != nullptr ? handle->attr->scaleX : uint8_t{1};
  return int64_t{TextWidth(dc, text)} * (scale == 0 ? 1 : scale);
}

uint16_t Caption_ScrollPassEnded(PartBase& part, int64_t w, int64_t bw, uint8_t align) {
  const int64_t offset = part.GetScrollOffset();
  if (part.GetScrollDirection() == 1) {
    // Direction 1 ends only after the text has fully crossed the box: with bw 100 and w 80, the
    // pass ends once the offset exceeds 180.
    return offset > bw + w ? 1 : 0;
  }
  switch (align) {
    case TEXT_ALIGN_START:
      return offset > w ? 1 : 0;
    case TEXT_ALIGN_CENTER:
      // With w 80 and bw 100, a centred pass ends once the offset exceeds 90. An unknown alignment
      // never ends.
      return offset > w / 2 + bw / 2 ? 1 : 0;
    case TEXT_ALIGN_END:
      return offset > bw ? 1 : 0;
    default:
      return 0;
  }
}
