/*
 * Label part: a caption drawn from a project string and font inside the part's client rectangle
 * with its own TextLayout. Attributes come from the record, are copied between labels after the
 * part base's own copy, and CaptionOf bundles the three fields and the current client rectangle
 * for the shared caption drawing and scroll helpers. Setters redraw and free the save-under only
 * when a value actually changes.
 */
#include "engine/parts/label_part.h"

#include "common/log.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"

namespace {

// Copies only the caption layout, caption id and font id; scroll and blink state are not touched
// here.
void CopyLabelFields(const LabelPart& from, LabelPart& to) {
  to.captionLayout = from.captionLayout;
  to.captionId = from.captionId;
  to.fontId = from.fontId;
}

// The caption points at the label's own layout, so it is valid only while the label lives; the box
// is the client rectangle at the moment of the call.
Caption CaptionOf(LabelPart& label) {
  Caption caption;
  caption.stringId = label.captionId;
  caption.fontId = label.fontId;
  caption.layout = &label.captionLayout;
  label.GetClientRect(&caption.box);
  return caption;
}

}  // namespace

GuiObject* LabelPart_Create() { return PartCreate<LabelPart>("LabelPart_Create"); }

uint32_t LabelPart::SetAttributes(const ObjectRecordHeader* record) {
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const LabelPartRecord*>(record);
  captionId = own->captionId;
  fontId = own->fontId;
  captionLayout = own->captionLayout;
  scroll = own->scroll;
  // The record's blink block is taken last, after the caption fields.
  TakeBlinkBlock(own->blink);
  return 1;
}

void LabelPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  // The label's fields are written only into a record that exists; the part base is called either
  // way.
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<LabelPartRecord*>(out);
  own->captionId = captionId;
  own->fontId = fontId;
  own->captionLayout = captionLayout;
}

uint32_t LabelPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<LabelPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "LabelPart::CopyTo: target is not a label (id=%u)", id);
    return 0;
  }
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  CopyLabelFields(*this, *other);
  return 1;
}

uint32_t LabelPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<LabelPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "LabelPart::Assign: source is not a label (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  CopyLabelFields(*other, *this);
  return 1;
}

uint16_t LabelPart::CaptionNeedsScroll() { return Caption_NeedsScroll(CaptionOf(*this)); }

uint16_t LabelPart::IsCaptionScrollEnd() { return Caption_IsScrollEnd(*this, CaptionOf(*this)); }

void LabelPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "LabelPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  const Caption caption = CaptionOf(*this);
  // The caption is skipped when hidden, when text is not visible or with caption id 0, yet the
  // blink overlay is always drawn over its box.
  if (!Caption_IsHidden(*this) && IsTextVisible() == 1 && captionId != 0) {
    Caption_Draw(*this, dc, caption);
  }
  Caption_DrawBlinkOverlay(*this, dc, caption, CaptionOverlayShape::kRect);
}

void LabelPart::SetFontId(uint16_t newFontId) {
  // The same id causes no redraw and keeps the save-under.
  if (newFontId == fontId) {
    return;
  }
  fontId = newFontId;
  Invalidate(nullptr, INVALIDATE_FULL);
  FreeUnder();
}

uint16_t LabelPart::GetFontId() { return fontId; }

void LabelPart::SetCaptionId(uint16_t newCaptionId) {
  if (newCaptionId == captionId) {
    return;
  }
  captionId = newCaptionId;
  Invalidate(nullptr, INVALIDATE_FULL);
  FreeUnder();
}

uint16_t LabelPart::GetCaptionId() { return captionId; }

void LabelPart::SetTextStyle(const TextLayout* layout) {
  // When Caption_TakeStyle reports no change, nothing is redrawn and the save-under stays.
  if (!Caption_TakeStyle(captionLayout, layout)) {
    return;
  }
  Invalidate(nullptr, INVALIDATE_FULL);
  FreeUnder();
}

TextLayout* LabelPart::GetTextStyle() { return &captionLayout; }
