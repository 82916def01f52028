/*
 * Implements the radio button: records load and report its fields, and CopyTo and Assign move them
 * between two radio buttons through one shared helper. A press on an off button shows it pressed,
 * and a release inside the press rectangle switches it on; SetState then walks the parent
 * container and switches off the group's other radio buttons. DrawContents follows the choice-part
 * order: caption font, focus fill, layout, round indicator with its dot in states 1 and 5, then
 * the caption.
 */
#include "engine/parts/radio_button_part.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/value_list.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"

namespace {

// Shared by CopyTo and Assign so both directions move the same set; the state is written directly,
// not through SetState, so a copy neither switches the group off nor redraws.
void CopyRadioButtonFields(const RadioButtonPart& from, RadioButtonPart& to) {
  to.captionLayout = from.captionLayout;
  to.captionId = from.captionId;
  to.fontId = from.fontId;
  to.disabledMarkColor = from.disabledMarkColor;
  to.disabledTextColor = from.disabledTextColor;
  to.group = from.group;
  to.markSize = from.markSize;
  to.borderStyle = from.borderStyle;
  to.state = from.state;
  to.focusFillOff = from.focusFillOff;
  to.focusColor = from.focusColor;
  to.markColor = from.markColor;
}

}  // namespace

GuiObject* RadioButtonPart_Create() {
  return PartCreate<RadioButtonPart>("RadioButtonPart_Create");
}

// ---- messages and records ---------------------------------------------------------

int32_t RadioButtonPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // Only the low byte of p1 counts, so 0x104 sets state 4; MSG_NULL answers -1 without reaching
  // PartBase.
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

int32_t RadioButtonPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

void RadioButtonPart::SetFocusFlag(uint16_t on) { Choice_SetFocusFlag(*this, on); }

uint32_t RadioButtonPart::SetAttributes(const ObjectRecordHeader* record) {
  // Nothing of the radio button's own is read when the base record is refused. The record carries
  // no state, so a reloaded button keeps the state it had.
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const RadioButtonPartRecord*>(record);
  captionId = own->captionId;
  captionLayout = own->captionLayout;
  fontId = own->fontId;
  focusFillOff = own->focusFillOff;
  focusColor = own->focusColor;
  disabledMarkColor = own->disabledMarkColor;
  disabledTextColor = own->disabledTextColor;
  group = own->group;
  markSize = own->markSize;
  borderStyle = own->borderStyle;
  markColor = own->markColor;
  scroll = own->scroll;
  TakeBlinkBlock(own->blink);
  return 1;
}

void RadioButtonPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<RadioButtonPartRecord*>(out);
  own->captionId = captionId;
  own->captionLayout = captionLayout;
  own->fontId = fontId;
  own->focusFillOff = focusFillOff;
  own->focusColor = focusColor;
  own->disabledMarkColor = disabledMarkColor;
  own->disabledTextColor = disabledTextColor;
  own->group = group;
  own->markSize = markSize;
  own->borderStyle = borderStyle;
  own->markColor = markColor;
}

uint32_t RadioButtonPart::CopyTo(GuiObject& target) {
  // The target must be a radio button by class; on a mismatch even the base fields stay untouched,
  // and the own fields are copied only after the base copy succeeds.
  auto* other = dynamic_cast<RadioButtonPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "RadioButtonPart::CopyTo: target is not a radio button (id=%u)", id);
    return 0;
  }
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  CopyRadioButtonFields(*this, *other);
  return 1;
}

uint32_t RadioButtonPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<RadioButtonPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "RadioButtonPart::Assign: source is not a radio button (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  // The state is taken as it is: the server's copy already switched the group.
  CopyRadioButtonFields(*other, *this);
  return 1;
}

// ---- pointer ------------------------------------------------------------------------

uint32_t RadioButtonPart::PointerDown(uint32_t p1, uint32_t point) {
  // A radio button that is on stays on.
  if (state == CHOICE_STATE_OFF) {
    // Only an off button becomes pressed-off, and state 4 still draws without the dot; states 1, 4
    // and 5 are left as they are.
    SetState(CHOICE_STATE_PRESSED_OFF);
  }
  PartBase::PointerDown(p1, point);
  return 1;
}

void RadioButtonPart::PointerUp(uint32_t p1, uint32_t point) {
  Rect r{};
  Choice_PressRect(*this, &r);
  // Only a press this button turned pressed-off is resolved: a release inside the press rectangle,
  // edges included, turns it on, anywhere else returns it to off.
  if (state == CHOICE_STATE_PRESSED_OFF) {
    SetState(Choice_Contains(r, point) ? CHOICE_STATE_ON : CHOICE_STATE_OFF);
  }
  PartBase::PointerUp(p1, point);
}

// ---- state and group -------------------------------------------------------------

void RadioButtonPart::SetState(uint8_t newState) {
  // An unchanged state returns at once, with no redraw and no group walk; this also ends the walk
  // quickly at siblings already off.
  if (newState == state) {
    return;
  }
  state = newState;
  // Only state 1 walks the group; 0, 4 and 5 are stored and redrawn only.
  if (state == CHOICE_STATE_ON) {
    GuiObject* holder = GetParent();
    if (holder == nullptr) {
      // Without a parent this returns before Redraw, so the new state is not drawn until something
      // else invalidates the part.
      return;
    }
    // A parent that is not a container skips the walk but still reaches the redraw.
    if (auto* container = dynamic_cast<ContainerBase*>(holder)) {
      ValueList* children = container->GetChildList();
      ValueListNode* node = ObjectList_FirstNode(children);
      GuiObject* child = nullptr;
      while ((node = ObjectList_Next(children, node, &child)) != nullptr) {
        // Type codes travel with Assign: the class decides too.
        auto* sibling = dynamic_cast<RadioButtonPart*>(child);
        // A sibling counts only if its class and its type code are both radio button, it is
        // neither this object nor one with this id, and its group equals this one; group 0 matches
        // group 0 like any other number.
        if (sibling == nullptr || child->GetType() != TYPE_RADIO_BUTTON_PART ||
            sibling == this || sibling->GetId() == GetId() || sibling->GetGroup() != group) {
          continue;
        }
        // Switching off goes through the sibling's SetState, which redraws it; state 0 never walks
        // the group, so the recursion stops one level down.
        sibling->SetState(CHOICE_STATE_OFF);
      }
    }
  }
  Redraw();
}

uint8_t RadioButtonPart::GetState() { return state; }

void RadioButtonPart::SetGroup(uint16_t newGroup) { group = newGroup; }
uint16_t RadioButtonPart::GetGroup() { return group; }

// ---- layout and drawing ----------------------------------------------------------------

void RadioButtonPart::GetLayoutRects(Canvas* canvas, Rect* mark, Rect* caption) {
  // The layout follows the direction of the context's current font; without a canvas it lays out
  // left to right.
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  Rect r{};
  GetClientRect(&r);
  Choice_Layout(Choice_IsRightToLeft(dc), r, GetWidth(), GetHeight(), markSize, mark, caption);
}

void RadioButtonPart::DrawMark(Canvas* canvas, const Rect* mark) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr || mark == nullptr) {
    LOG_ERROR("ENGINE", "RadioButtonPart::DrawMark: no canvas or mark (id=%u)", id);
    return;
  }
  const Rect& b = *mark;
  const int32_t w = int32_t{b.right} - b.left;
  const int32_t h = int32_t{b.bottom} - b.top;
  // Inset a quarter of the width and height from each side: an inner rectangle 10,10 to 26,26
  // gives w and h 16 and a dot 14,14 to 22,22.
  const Rect dot{static_cast<int16_t>(b.left + w / 4), static_cast<int16_t>(b.top + h / 4),
                 static_cast<int16_t>(b.right - w / 4), static_cast<int16_t>(b.bottom - h / 4)};
  DcSetPenColor(dc, captionLayout.textColor);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, captionLayout.textColor);
  DrawEllipse(dc, &dot);
}

void RadioButtonPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "RadioButtonPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect area{};
  GetClientRect(&area);
  // Selected before GetLayoutRects, whose right-to-left test reads the context's current font.
  ChoiceFont font(dc, fontId);
  // The fill covers the whole client rectangle under indicator and caption, which is why a focus
  // change redraws the whole part.
  if (HasFocus() == 1 && focusFillOff == 0) {
    Choice_FillRect(dc, area, focusColor);
  }
  Rect mark{};
  Rect caption{};
  GetLayoutRects(canvas, &mark, &caption);
  Rect inner{};
  const uint32_t fill = IsEnabled() == 1 ? markColor : disabledMarkColor;
  // An empty indicator draws nothing and gets no dot; otherwise the dot goes into the inner
  // rectangle inside the bevel.
  if (Choice_DrawIndicator(*this, dc, mark, borderStyle, fill, true, &inner) &&
      (state == CHOICE_STATE_ON || state == CHOICE_STATE_PRESSED_ON)) {
    DrawMark(canvas, &inner);
  }
  Choice_DrawCaption(*this, dc, captionLayout, captionId, fontId, disabledTextColor, caption);
}

bool RadioButtonPart::CaptionBoxForFit(Rect* box) {
  return Choice_CaptionBoxForFit(
      fontId, "RadioButtonPart: caption fit",
      [this](Canvas* canvas, Rect* caption) { GetLayoutRects(canvas, nullptr, caption); }, box);
}

uint16_t RadioButtonPart::CaptionNeedsScroll() {
  return Choice_CaptionNeedsScroll(captionId, fontId, captionLayout,
                                   [this](Rect* box) { return CaptionBoxForFit(box); });
}

uint16_t RadioButtonPart::IsCaptionScrollEnd() {
  return Choice_IsCaptionScrollEnd(*this, captionId, fontId, captionLayout,
                                   [this](Rect* box) { return CaptionBoxForFit(box); });
}

// ---- setters ---------------------------------------------------------------------------

void RadioButtonPart::Redraw() { Invalidate(nullptr, INVALIDATE_FULL); }

void RadioButtonPart::SetBorderStyle(uint16_t style) { Choice_SetField(*this, borderStyle, style); }
uint16_t RadioButtonPart::GetBorderStyle() { return borderStyle; }

void RadioButtonPart::SetFontId(uint16_t newFontId) { Choice_SetField(*this, fontId, newFontId); }
uint16_t RadioButtonPart::GetFontId() { return fontId; }

void RadioButtonPart::SetCaptionId(uint16_t newCaptionId) {
  Choice_SetField(*this, captionId, newCaptionId);
}
uint16_t RadioButtonPart::GetCaptionId() { return captionId; }

void RadioButtonPart::SetTextStyle(const TextLayout* layout) {
  // Caption_TakeStyle decides whether the style changed; only a change redraws.
  if (!Caption_TakeStyle(captionLayout, layout)) {
    return;
  }
  Redraw();
}
// A pointer to the live layout: writing through it changes the part with no redraw.
TextLayout* RadioButtonPart::GetTextStyle() { return &captionLayout; }

void RadioButtonPart::SetFocusColor(uint32_t colour) { Choice_SetField(*this, focusColor, colour); }
uint32_t RadioButtonPart::GetFocusColor() { return focusColor; }

void RadioButtonPart::SetDisabledMarkColor(uint32_t colour) {
  Choice_SetField(*this, disabledMarkColor, colour);
}
uint32_t RadioButtonPart::GetDisabledMarkColor() { return disabledMarkColor; }

void RadioButtonPart::SetDisabledTextColor(uint32_t colour) {
  Choice_SetField(*this, disabledTextColor, colour);
}
uint32_t RadioButtonPart::GetDisabledTextColor() { return disabledTextColor; }

void RadioButtonPart::SetMarkColor(uint32_t colour) { Choice_SetField(*this, markColor, colour); }
uint32_t RadioButtonPart::GetMarkColor() { return markColor; }

void RadioButtonPart::SetMarkSize(uint16_t pixels) { Choice_SetField(*this, markSize, pixels); }
uint16_t RadioButtonPart::GetMarkSize() { return markSize; }

void RadioButtonPart::SetFocusFillOff(uint8_t off) { Choice_SetField(*this, focusFillOff, off); }
uint8_t RadioButtonPart::IsFocusFillOff() { return focusFillOff; }
