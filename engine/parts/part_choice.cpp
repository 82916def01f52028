/*
 * Shared helpers for parts that draw an indicator shape beside a caption. Choice_Layout splits the
 * part's rectangle into an indicator square and a caption box. Choice_DrawIndicator bevels and
 * fills the indicator, and Choice_DrawCaption builds a Caption and hands it to the part_caption
 * draw and overlay functions. For the caption-scroll machine, Choice_CaptionBoxForFit selects the
 * caption's font into the application canvas while a caller-supplied function computes the box;
 * the two scroll tests then wrap Caption_NeedsScroll and Caption_IsScrollEnd with that box.
 * ChoiceFont keeps a font selected until Close.
 */
#include "engine/parts/part_choice.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/port/port_font.h"

namespace {

// Saturates instead of wrapping, so 40000 becomes 32767.
int16_t I16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// The application's id serves as the border group; without an application the group is 0.
int16_t BorderGroup() {
  GuiSystem* app = GetApplication();
  return app != nullptr ? static_cast<int16_t>(app->GetId()) : int16_t{0};
}

}  // namespace

// open_ is set only when there is a context, so Close on a null context does nothing.
ChoiceFont::ChoiceFont(DrawContext* dc, uint16_t fontId) : dc_(dc) {
  if (dc_ == nullptr) {
    return;
  }
  previous_ = dc_->font;
  handle_ = DcSelectFont(dc_, fontId);
  open_ = true;
}

// Clearing open_ first makes a second Close return at once. The previous font is restored even
// when the select gave no handle.
void ChoiceFont::Close() {
  if (!open_) {
    return;
  }
  open_ = false;
  if (handle_ != nullptr) {
    TextFontClose(handle_);
    handle_ = nullptr;
  }
  DcSetFontHandle(dc_, previous_);
}

bool Choice_IsRightToLeft(const DrawContext* dc) {
  return dc != nullptr && dc->font != nullptr && dc->font->attr != nullptr &&
         dc->font->attr->rightToLeft != 0;
}

void Choice_Layout(bool rightToLeft, const Rect& r, int32_t w, int32_t h, uint16_t size,
                   Rect* indicator, Rect* caption) {
  // The side is the smallest of size, w and h. Example: r at (0,0), w 100, h 20, size 16 gives s
  // 16, top 2, left 1, right 16. The gap is 15/10 = 1, so the caption starts at 17. Right-to-left
  // mirrors this from r.right.
  const int32_t s = std::min({int32_t{size}, w, h});
  const int32_t top = r.top + (h - s) / 2;
  int32_t left = 0;
  int32_t right = 0;
  if (rightToLeft) {
    right = r.right - s / 10;
    left = right - s + 1;
  } else {
    left = r.left + s / 10;
    right = left + s - 1;
  }
  if (indicator != nullptr) {
    *indicator = Rect{I16(left), I16(top), I16(right), I16(top + s - 1)};
  }
  if (caption != nullptr) {
    *caption = r;
    const int32_t gap = (right - left) / 10;
    if (rightToLeft) {
      caption->right = I16(left - gap);
    } else {
      caption->left = I16(right + gap);
    }
  }
}

void Choice_PressRect(GuiObject& part, Rect* out) {
  // An answer of 1 means the part filled out; any other answer falls back to the client rectangle.
  if (part.HandleMessage(MSG_GET_LOCAL_ACTIVE_RECT, reinterpret_cast<uintptr_t>(out), 0) != 1) {
    part.GetClientRect(out);
  }
}

bool Choice_Contains(const Rect& r, uint32_t point) {
  const int32_t px = PackedPointX(point);
  const int32_t py = PackedPointY(point);
  // All four edges are inclusive.
  return px >= r.left && px <= r.right && py >= r.top && py <= r.bottom;
}

void Choice_FillRect(DrawContext* dc, const Rect& r, uint32_t colour) {
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, colour);
  DrawRect(dc, &r);
}

void Choice_FillEllipse(DrawContext* dc, const Rect& r, uint32_t colour) {
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, colour);
  DrawEllipse(dc, &r);
}

bool Choice_DrawIndicator(PartBase& part, DrawContext* dc, const Rect& indicator,
                          uint16_t borderStyle, uint32_t fill, bool round, Rect* inner) {
  // A side of 0 (box size 0, or a part without width or height) has nothing to bevel.
  if (indicator.right < indicator.left || indicator.bottom < indicator.top) {
    return false;
  }
  *inner = indicator;
  if (round) {
    DrawBevelEllipseByStyle(dc, &indicator, inner, BorderGroup(), part.GetLayer(), borderStyle,
                            0);
    Choice_FillEllipse(dc, *inner, fill);
  } else {
    DrawBevelRectByStyle(dc, &indicator, inner, BorderGroup(), part.GetLayer(), borderStyle, 0);
    Choice_FillRect(dc, *inner, fill);
  }
  return true;
}

void Choice_DrawCaption(PartBase& part, DrawContext* dc, const TextLayout& layout,
                        uint16_t captionId, uint16_t fontId, uint32_t disabledTextColor,
                        const Rect& captionBox) {
  // The copy keeps the disabled colour out of the part's stored layout.
  TextLayout shown = layout;
  if (part.IsEnabled() != 1) {
    shown.textColor = disabledTextColor;
  }
  Caption caption;
  caption.stringId = captionId;
  caption.fontId = fontId;
  caption.layout = &shown;
  caption.box = captionBox;
  // A hidden or invisible caption, or caption id 0, skips only this draw; the blink overlay below
  // still runs.
  if (!Caption_IsHidden(part) && part.IsTextVisible() == 1 && captionId != 0) {
    Caption_Draw(part, dc, caption);
  }
  // The overlay draws in the blink colour over the layout's own, not the disabled one.
  caption.layout = &layout;
  Caption_DrawBlinkOverlay(part, dc, caption, CaptionOverlayShape::kRect);
}

Canvas* Choice_MeasuringCanvas(const char* operation) {
  GuiSystem* app = GetApplication();
  Canvas* canvas = app != nullptr ? app->GetCanvas() : nullptr;
  if (canvas == nullptr || canvas->GetDc() == nullptr) {
    LOG_ERROR("ENGINE", "%s: no application canvas to measure in", operation);
    return nullptr;
  }
  return canvas;
}

bool Choice_CaptionBoxForFit(uint16_t fontId, const char* operation, const ChoiceLayOut& layOut,
                             Rect* box) {
  Canvas* canvas = Choice_MeasuringCanvas(operation);
  if (canvas == nullptr) {
    return false;
  }
  // The font is selected into the canvas context before layOut runs, so layOut measures with the
  // caption's font.
  ChoiceFont font(canvas->GetDc(), fontId);
  layOut(canvas, box);
  return true;
}

uint16_t Choice_CaptionNeedsScroll(uint16_t captionId, uint16_t fontId, const TextLayout& layout,
                                   const ChoiceCaptionBox& box) {
  Caption caption;
  caption.stringId = captionId;
  caption.fontId = fontId;
  caption.layout = &layout;
  // Without a measuring canvas the caption is reported as not needing to scroll.
  if (!box(&caption.box)) {
    return 0;
  }
  return Caption_NeedsScroll(caption);
}

uint16_t Choice_IsCaptionScrollEnd(PartBase& part, uint16_t captionId, uint16_t fontId,
                                   const TextLayout& layout, const ChoiceCaptionBox& box) {
  Caption caption;
  caption.stringId = captionId;
  caption.fontId = fontId;
  caption.layout = &layout;
  // In the start state the box is never computed, because Caption_IsScrollEnd answers 1 there
  // without measuring.
  if (part.scrollState != CAPTION_STATE_START && !box(&caption.box)) {
    return 1;  // nothing to measure with: end the pass rather than scroll for ever
  }
  return Caption_IsScrollEnd(part, caption);
}

void Choice_SetFocusFlag(PartBase& part, uint16_t on) {
  // Values above 1 are ignored, and setting the current value again causes no invalidation. A real
  // change sets the flag and then invalidates the whole part.
  if (on > 1 || on == part.HasFocus()) {
    return;
  }
  part.SetFlagBits(OBJ_FLAG_FOCUS, on);
  part.Invalidate(nullptr, INVALIDATE_FULL);
}
