/*
 * Implements the check box part: a square indicator, a check mark drawn in the caption's text
 * colour, and a caption that can scroll and blink. Pointer input moves the state through the
 * Choice_ states. A press turns off or on into a pressed state, and the release settles it
 * according to where the pointer is let go. The box and caption rectangles are laid out from the
 * client rectangle and boxSize. Drawing and the caption fit tests both use that layout. Setters
 * store their value through the shared Choice_SetField helper. Records and copies carry the same
 * fields.
 */
#include "engine/parts/check_box_part.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"

namespace {

// Used in both directions: CopyTo passes this object as the source, and Assign passes it as the
// destination. The scroll and blink blocks are not copied; state is.
void CopyCheckBoxFields(const CheckBoxPart& from, CheckBoxPart& to) {
  to.captionLayout = from.captionLayout;
  to.captionId = from.captionId;
  to.fontId = from.fontId;
  to.disabledBoxColor = from.disabledBoxColor;
  to.disabledTextColor = from.disabledTextColor;
  to.boxSize = from.boxSize;
  to.borderStyle = from.borderStyle;
  to.boxColor = from.boxColor;
  to.focusColor = from.focusColor;
  to.focusFillOff = from.focusFillOff;
  to.state = from.state;
}

// Integer division truncates. For example, origin 10, extent 27 and the fraction 4/27 give 10 +
// 108/27 = 14. The sum is narrowed to int16_t.
int16_t Scaled(int16_t origin, int32_t extent, int32_t numerator, int32_t denominator) {
  return static_cast<int16_t>(origin + extent * numerator / denominator);
}

}  // namespace

GuiObject* CheckBoxPart_Create() { return PartCreate<CheckBoxPart>("CheckBoxPart_Create"); }

// ---- messages and records ---------------------------------------------------------

int32_t CheckBoxPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // MSG_NULL answers -1 without reaching PartBase. Every other unknown code falls through to the
  // base handler.
  switch (code) {
    case MSG_SET_STATE:
      SetState(static_cast<uint8_t>(p1 & 0xffu));
      return 1;
    case MSG_NULL:
      return -1;
    default:
      return PartBase::HandleMessage(code, p1, p2);
  }
}

// Every notification is ignored and answered with -1.
int32_t CheckBoxPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

void CheckBoxPart::SetFocusFlag(uint16_t on) { Choice_SetFocusFlag(*this, on); }

uint32_t CheckBoxPart::SetAttributes(const ObjectRecordHeader* record) {
  // If the base refuses the record, no check box field is touched. Otherwise the record is read as
  // a CheckBoxPartRecord.
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const CheckBoxPartRecord*>(record);
  captionId = own->captionId;
  fontId = own->fontId;
  borderStyle = own->borderStyle;
  captionLayout = own->captionLayout;
  focusFillOff = own->focusFillOff;
  focusColor = own->focusColor;
  disabledBoxColor = own->disabledBoxColor;
  boxSize = own->boxSize;
  boxColor = own->boxColor;
  disabledTextColor = own->disabledTextColor;
  scroll = own->scroll;
  // Scroll is copied as a plain block, while blink goes through TakeBlinkBlock.
  TakeBlinkBlock(own->blink);
  return 1;
}

// The base always runs first, so a null out still reaches PartBase. The scroll and blink blocks of
// the record are left unwritten.
void CheckBoxPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<CheckBoxPartRecord*>(out);
  own->captionId = captionId;
  own->fontId = fontId;
  own->borderStyle = borderStyle;
  own->captionLayout = captionLayout;
  own->focusFillOff = focusFillOff;
  own->focusColor = focusColor;
  own->disabledBoxColor = disabledBoxColor;
  own->boxSize = boxSize;
  own->boxColor = boxColor;
  own->disabledTextColor = disabledTextColor;
}

uint32_t CheckBoxPart::CopyTo(GuiObject& target) {
  // The type is checked before the base copy, so a target that is not a check box is left
  // untouched and the call answers 0.
  auto* other = dynamic_cast<CheckBoxPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "CheckBoxPart::CopyTo: target is not a check box (id=%u)", id);
    return 0;
  }
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  CopyCheckBoxFields(*this, *other);
  return 1;
}

uint32_t CheckBoxPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<CheckBoxPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "CheckBoxPart::Assign: source is not a check box (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  CopyCheckBoxFields(*other, *this);
  return 1;
}

// ---- pointer ------------------------------------------------------------------------

uint32_t CheckBoxPart::PointerDown(uint32_t p1, uint32_t point) {
  // Only the off and on states move to a pressed state. Any other state stays as it is. The base
  // handler runs and 1 is answered in every case.
  if (state == CHOICE_STATE_OFF) {
    SetState(CHOICE_STATE_PRESSED_OFF);
  } else if (state == CHOICE_STATE_ON) {
    SetState(CHOICE_STATE_PRESSED_ON);
  }
  PartBase::PointerDown(p1, point);
  return 1;
}

// A release inside the press rectangle flips the value: pressed-off becomes on, and pressed-on
// becomes off. A release outside it restores the state held before the press.
void CheckBoxPart::PointerUp(uint32_t p1, uint32_t point) {
  Rect r{};
  Choice_PressRect(*this, &r);
  const bool hit = Choice_Contains(r, point);
  if (state == CHOICE_STATE_PRESSED_OFF) {
    SetState(hit ? CHOICE_STATE_ON : CHOICE_STATE_OFF);
  } else if (state == CHOICE_STATE_PRESSED_ON) {
    SetState(hit ? CHOICE_STATE_OFF : CHOICE_STATE_ON);
  }
  PartBase::PointerUp(p1, point);
}

// ---- layout and drawing ----------------------------------------------------------------

void CheckBoxPart::GetLayoutRects(Canvas* canvas, Rect* box, Rect* caption) {
  // A null canvas gives a null context, and that null context is still handed to the right-to-left
  // test.
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  Rect r{};
  GetClientRect(&r);
  Choice_Layout(Choice_IsRightToLeft(dc), r, GetWidth(), GetHeight(), boxSize, box, caption);
}

void CheckBoxPart::DrawCheckMark(Canvas* canvas, const Rect* box) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr || box == nullptr) {
    LOG_ERROR("ENGINE", "CheckBoxPart::DrawCheckMark: no canvas or box (id=%u)", id);
    return;
  }
  const Rect& b = *box;
  const int32_t w = int32_t{b.right} - b.left;
  const int32_t h = int32_t{b.bottom} - b.top;
  DcSetPenColor(dc, captionLayout.textColor);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, captionLayout.textColor);
  // A box narrower or shorter than 3 pixels is too small for the polygon, so it is filled solid
  // instead.
  if (w < 3 || h < 3) {
    DrawRect(dc, &b);
    return;
  }
  // Each point is a fraction of the box's size. For a box at 0,0 that is 27 wide and 27 tall, the
  // first point is (27*4/27, 27*3/9) = (4, 9), and the third is (12, 25).
  Point points[6] = {
      {Scaled(b.left, w, 4, 27), Scaled(b.top, h, 3, 9)},
      {Scaled(b.left, w, 4, 27), Scaled(b.top, h, 16, 27)},
      {Scaled(b.left, w, 4, 9), Scaled(b.top, h, 17, 18)},
      {Scaled(b.left, w, 17, 18), Scaled(b.top, h, 8, 18)},
      {Scaled(b.left, w, 17, 18), Scaled(b.top, h, 3, 18)},
      {Scaled(b.left, w, 4, 9), Scaled(b.top, h, 11, 18)},
  };
  PointList list;
  list.count = 6;
  list.points = points;
  // The polygon is given the whole box as its bounding rectangle.
  list.rect = b;
  DrawPolygon(dc, &list);
}

void CheckBoxPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "CheckBoxPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect area{};
  Choice_PressRect(*this, &area);
  ChoiceFont font(dc, fontId);
  // The focus fill is painted first, over the whole press rectangle, so the box and caption are
  // drawn on top of it.
  if (HasFocus() == 1 && focusFillOff == 0) {
    Choice_FillRect(dc, area, focusColor);
  }
  Rect box{};
  Rect caption{};
  GetLayoutRects(canvas, &box, &caption);
  Rect inner{};
  // boxColor is used only when IsEnabled answers exactly 1. Any other answer uses
  // disabledBoxColor.
  const uint32_t fill = IsEnabled() == 1 ? boxColor : disabledBoxColor;
  // The mark is drawn in the indicator's inner rectangle, and only when the indicator helper
  // succeeds and the state is on or pressed-on.
  if (Choice_DrawIndicator(*this, dc, box, borderStyle, fill, false, &inner) &&
      (state == CHOICE_STATE_ON || state == CHOICE_STATE_PRESSED_ON)) {
    DrawCheckMark(canvas, &inner);
  }
  Choice_DrawCaption(*this, dc, captionLayout, captionId, fontId, disabledTextColor, caption);
}

// The layout lambda passes a null box pointer, so only the caption rectangle is computed for the
// fit test.
bool CheckBoxPart::CaptionBoxForFit(Rect* box) {
  return Choice_CaptionBoxForFit(
      fontId, "CheckBoxPart: caption fit",
      [this](Canvas* canvas, Rect* caption) { GetLayoutRects(canvas, nullptr, caption); }, box);
}

// Both caption fit tests measure against the rectangle given by CaptionBoxForFit.
uint16_t CheckBoxPart::CaptionNeedsScroll() {
  return Choice_CaptionNeedsScroll(captionId, fontId, captionLayout,
                                   [this](Rect* box) { return CaptionBoxForFit(box); });
}

uint16_t CheckBoxPart::IsCaptionScrollEnd() {
  return Choice_IsCaptionScrollEnd(*this, captionId, fontId, captionLayout,
                                   [this](Rect* box) { return CaptionBoxForFit(box); });
}

// ---- setters ---------------------------------------------------------------------------

void CheckBoxPart::Redraw() { Invalidate(nullptr, INVALIDATE_FULL); }

void CheckBoxPart::SetBorderStyle(uint16_t style) { Choice_SetField(*this, borderStyle, style); }
uint16_t CheckBoxPart::GetBorderStyle() { return borderStyle; }

void CheckBoxPart::SetFontId(uint16_t newFontId) { Choice_SetField(*this, fontId, newFontId); }
uint16_t CheckBoxPart::GetFontId() { return fontId; }

void CheckBoxPart::SetCaptionId(uint16_t newCaptionId) {
  Choice_SetField(*this, captionId, newCaptionId);
}
uint16_t CheckBoxPart::GetCaptionId() { return captionId; }

void CheckBoxPart::SetTextStyle(const TextLayout* layout) {
  // The redraw happens only when Caption_TakeStyle reports that the style was taken.
  if (!Caption_TakeStyle(captionLayout, layout)) {
    return;
  }
  Redraw();
}
TextLayout* CheckBoxPart::GetTextStyle() { return &captionLayout; }

void CheckBoxPart::SetFocusColor(uint32_t colour) { Choice_SetField(*this, focusColor, colour); }
uint32_t CheckBoxPart::GetFocusColor() { return focusColor; }

void CheckBoxPart::SetDisabledBoxColor(uint32_t colour) {
  Choice_SetField(*this, disabledBoxColor, colour);
}
uint32_t CheckBoxPart::GetDisabledBoxColor() { return disabledBoxColor; }

void CheckBoxPart::SetDisabledTextColor(uint32_t colour) {
  Choice_SetField(*this, disabledTextColor, colour);
}
uint32_t CheckBoxPart::GetDisabledTextColor() { return disabledTextColor; }

void CheckBoxPart::SetBoxColor(uint32_t colour) { Choice_SetField(*this, boxColor, colour); }
uint32_t CheckBoxPart::GetBoxColor() { return boxColor; }

void CheckBoxPart::SetBoxSize(uint16_t pixels) { Choice_SetField(*this, boxSize, pixels); }
uint16_t CheckBoxPart::GetBoxSize() { return boxSize; }

void CheckBoxPart::SetFocusFillOff(uint8_t off) { Choice_SetField(*this, focusFillOff, off); }
uint8_t CheckBoxPart::IsFocusFillOff() { return focusFillOff; }

// Any byte is passed to the helper as the new state, including values outside the four Choice_
// states. PointerDown and PointerUp leave such states alone.
void CheckBoxPart::SetState(uint8_t newState) { Choice_SetField(*this, state, newState); }
uint8_t CheckBoxPart::GetState() { return state; }
