/*
 * Input-method edit part on top of the edit box: typed characters go through the romaji
 * composition decisions, overwrite removes the character at the caret, and the caret is asked of
 * the host instead of being drawn. The pending letters live both in `pending` and in the text
 * before the caret. Every path that changes the text or caret from outside clears them so that
 * later backspaces cannot erase text that was never pending. The host caret is withdrawn through
 * the system canvas when the part hides or dies, and through the drawing context while drawing.
 */
#include "engine/parts/ime_edit_part.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text_edit.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"
#include "engine/port/port_services.h"

namespace {

// The caret kind that takes the host caret away.
constexpr uint16_t kCaretWithdrawn = 0;
// The caret style that keeps the host caret from being withdrawn in a plain drawing
// only while another input-method edit part has the focus.
constexpr uint8_t kCaretStyleWithdraws = 1;

// Caret kind 0 with zero position and size asks the host to take its caret away.
void WithdrawCaret(DrawContext* dc) {
  if (dc != nullptr) {
    DcDrawCaret(dc, kCaretWithdrawn, 0, 0, 0, 0, 0);
  }
}

// The system canvas's context, where a part that is not drawing withdraws the caret.
DrawContext* SystemDc() {
  // Null when there is no application, canvas or context; WithdrawCaret then does nothing.
  GuiSystem* app = GetApplication();
  Canvas* canvas = app != nullptr ? app->GetCanvas() : nullptr;
  return canvas != nullptr ? canvas->GetDc() : nullptr;
}

}  // namespace

GuiObject* ImeEditPart_Create() {
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  ImeEditPart* part = PartCreate<ImeEditPart>("ImeEditPart_Create", &poolId, &subPoolId);
  return EditBoxPart_Complete(part, poolId, subPoolId, "ImeEditPart_Create");
}

// ---- messages and life cycle -------------------------------------------------------------

int32_t ImeEditPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // MSG_NULL is answered -1 here and never reaches the edit box.
  if (code == MSG_NULL) {
    return -1;
  }
  return EditBoxPart::HandleMessage(code, p1, p2);
}

int32_t ImeEditPart::OnNotify(uint16_t /*code*/, uint16_t /*senderId*/, uintptr_t /*p1*/,
                              uintptr_t /*p2*/) {
  // Every notification is ignored and answered -1.
  return -1;
}

void ImeEditPart::SetVisible(uint16_t on) {
  // The caret goes before the box hides, so a hidden part leaves no host caret behind.
  if (on == 0) {
    WithdrawCaret(SystemDc());
  }
  EditBoxPart::SetVisible(on);
}

void ImeEditPart::Destroy() {
  WithdrawCaret(SystemDc());
  pending.Clear();
  EditBoxPart::Destroy();
}

uint32_t ImeEditPart::SetAttributes(const ObjectRecordHeader* record) {
  // When the edit box refuses the record the caret colour is left as it was.
  if (EditBoxPart::SetAttributes(record) == 0) {
    return 0;
  }
  caretColor = static_cast<const ImeEditPartRecord*>(record)->caretColor;
  return 1;
}

void ImeEditPart::GetAttributes(ObjectRecordHeader* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "ImeEditPart::GetAttributes: no record (id=%u)", id);
    return;
  }
  EditBoxPart::GetAttributes(out);
  static_cast<ImeEditPartRecord*>(out)->caretColor = caretColor;
}

uint32_t ImeEditPart::CopyTo(GuiObject& target) {
  // The type is checked before the edit box copies anything, so a wrong target is left untouched.
  auto* other = dynamic_cast<ImeEditPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ImeEditPart::CopyTo: target is not an input-method edit part (id=%u)",
              id);
    return 0;
  }
  if (EditBoxPart::CopyTo(target) != 1) {
    return 0;
  }
  other->caretColor = caretColor;
  return 1;
}

uint32_t ImeEditPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<ImeEditPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ImeEditPart::Assign: source is not an input-method edit part (id=%u)",
              id);
    return 0;
  }
  if (EditBoxPart::Assign(source) != 1) {
    return 0;
  }
  caretColor = other->caretColor;
  // The receiver's text has just been replaced; its old pending letters would no longer match it.
  pending.Clear();
  return 1;
}

// ---- text changed from outside ---------------------------------------------------------------

uint32_t ImeEditPart::SetCapacity(uint32_t newCapacity, char16_t* buffer) {
  pending.Clear();
  return EditBoxPart::SetCapacity(newCapacity, buffer);
}

uint32_t ImeEditPart::SetText(const char16_t* newText) {
  pending.Clear();
  return EditBoxPart::SetText(newText);
}

uint16_t ImeEditPart::SetValue(uint32_t value) {
  pending.Clear();
  return EditBoxPart::SetValue(value);
}

void ImeEditPart::SetCaretIndex(uint16_t index) {
  pending.Clear();
  EditBoxPart::SetCaretIndex(index);
}

// ---- options --------------------------------------------------------------------------------

uint32_t ImeEditPart::SetOption(uint32_t bit, uint16_t value) {
  // Example: SetOverwriteMode(0x100) sets the bit and answers 1; SetOverwriteMode(1) answers 0 and
  // changes nothing.
  if (value != 0 && value != bit) {
    LOG_ERROR("ENGINE", "ImeEditPart: option 0x%x refuses the value 0x%x (id=%u)", bit, value,
              id);
    return 0;
  }
  SetFlagBits(bit, value != 0 ? 1 : 0);
  Invalidate(nullptr, 0);
  return 1;
}

uint32_t ImeEditPart::SetOverwriteMode(uint16_t value) {
  return SetOption(IME_FLAG_OVERWRITE, value);
}

uint16_t ImeEditPart::GetOverwriteMode() {
  // Answers the bit itself, e.g. 0x100, not 1.
  return static_cast<uint16_t>(flags & IME_FLAG_OVERWRITE);
}

uint32_t ImeEditPart::SetComposeMode(uint16_t value) { return SetOption(IME_FLAG_COMPOSE, value); }

uint16_t ImeEditPart::GetComposeMode() { return static_cast<uint16_t>(flags & IME_FLAG_COMPOSE); }

uint32_t ImeEditPart::SetCaretVariant(uint16_t value) {
  return SetOption(IME_FLAG_CARET_VARIANT, value);
}

uint16_t ImeEditPart::GetCaretVariant() {
  return static_cast<uint16_t>(flags & IME_FLAG_CARET_VARIANT);
}

// ---- input ------------------------------------------------------------------------------------

int32_t ImeEditPart::KeyDown(uint16_t key, uintptr_t p2) {
  // The pending letters are also in the text: a backspace removes the last of them from the text,
  // so the same letter leaves `pending`. Right at the end of the text does not move the caret, so
  // the syllable stays open.
  if (pending.Count() > 0) {
    switch (key) {
      case EDITBOX_KEY_BACKSPACE:
        pending.DropLast();
        break;
      case EDITBOX_KEY_LEFT:
        pending.Clear();
        break;
      case EDITBOX_KEY_RIGHT:
        if (CaretInText() < TextLength()) {
          pending.Clear();
        }
        break;
      default:
        break;
    }
  }
  return EditBoxPart::KeyDown(key, p2);
}

void ImeEditPart::InsertOrdinary(uint16_t character) {
  // A character the box refuses, or one that would not fit even with the removed one
  // gone, takes nothing away.
  if ((flags & IME_FLAG_OVERWRITE) != 0 && text != nullptr && CaretInText() < TextLength() &&
      TextLength() <= capacity && IsCharAccepted(character) == 1) {
    RemoveCharAtCaret();
  }
  InsertChar(character, 0);
}

void ImeEditPart::OnChar(uint16_t character, uintptr_t /*p2*/) {
  // The lookup is fetched for each character, so a host that drops the service falls back to plain
  // typing.
  const auto lookup = PortServiceAs<SvcRomajiLookupFn>(SVC_ROMAJI_LOOKUP);
  if ((flags & IME_FLAG_COMPOSE) == 0 || lookup == nullptr || text == nullptr) {
    // Whatever was pending no longer ends the text before the caret.
    pending.Clear();
    InsertOrdinary(character);
    return;
  }
  ImeComposeContext context;
  context.caret = CaretInText();
  context.length = TextLength();
  context.capacity = capacity;
  context.overwrite = (flags & IME_FLAG_OVERWRITE) != 0;
  ApplyComposeStep(ImeCompose(&pending, character, context, lookup), character);
}

void ImeEditPart::ApplyComposeStep(const ImeComposeStep& step, uint16_t character) {
  switch (step.action) {
    case ImeComposeStep::Action::kOrdinary:
      InsertOrdinary(character);
      return;
    case ImeComposeStep::Action::kPending:
      // A letter the box refused is not in the text: it must not be taken out later.
      if (!InsertChar(character, IME_PENDING_MAX)) {
        pending.DropLast();
      }
      return;
    case ImeComposeStep::Action::kReplace:
      break;
  }
  // The edit box's KeyDown is called directly: this class's KeyDown would also drop pending
  // letters, which ImeCompose has already reset.
  for (uint16_t i = 0; i < step.eraseBefore; ++i) {
    EditBoxPart::KeyDown(EDITBOX_KEY_BACKSPACE, 0);
  }
  for (uint16_t i = 0; i < step.deleteAt; ++i) {
    EditBoxPart::KeyDown(EDITBOX_KEY_DELETE, 0);
  }
  bool carriedIn = false;
  // Inserts stop at the first 0 unit; the carried letter's success is remembered by its index.
  for (int i = 0; i < IME_PENDING_MAX && step.insert[i] != 0; ++i) {
    const bool in = InsertChar(step.insert[i], 0);
    if (i == step.carriedAt) {
      carriedIn = in;
    }
  }
  // `pending` holds only the carried letter here; if the box refused it, keeping it would make a
  // later backspace erase a character that is not pending.
  if (!carriedIn) {
    pending.Clear();
  }
}

// ---- drawing -----------------------------------------------------------------------------------

void ImeEditPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "ImeEditPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect inner{};
  DrawFrame(dc, &inner);
  const char16_t* shown = nullptr;
  if (IsTextVisible() == 1 && text != nullptr) {
    PartFontScope font(dc, fontId);
    uint32_t caretPosition = 0;
    shown = PrepareDisplayText(dc, &caretPosition);
    const int32_t left = int32_t{inner.left} + textLayout.leftMargin;
    const int32_t right = int32_t{inner.right} - textLayout.rightMargin;
    const int32_t top = int32_t{inner.top} + textLayout.topMargin;
    const int32_t bottom = int32_t{inner.bottom} - textLayout.bottomMargin;
    // With margins that leave no room, nothing more is drawn, not even the blink overlay.
    if (right < left || bottom < top) {
      return;
    }
    const bool focused = HasFocus() == 1;
    if (focused || !Caption_IsHidden(*this)) {
      DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
      // The kind bits add up, e.g. compose and overwrite give 0x80|0x10|0x04 = 0x94, and the block
      // passed to the text drawing adds 0x01, giving 0x95.
      if (focused && GetCaretStyle() == EDITBOX_CARET_EDIT) {
        uint8_t kind = IME_CARET_HOST;
        if ((flags & IME_FLAG_COMPOSE) != 0) {
          kind |= IME_CARET_COMPOSE;
        }
        if ((flags & IME_FLAG_CARET_VARIANT) != 0) {
          kind |= IME_CARET_VARIANT;
        }
        if ((flags & IME_FLAG_OVERWRITE) != 0) {
          kind |= IME_CARET_OVERWRITE;
        }
        DcDrawCaret(dc, kind, 0, 0, 0, 0, 0);
        CaretRecord caretBlock;
        caretBlock.kind = static_cast<uint8_t>(kind | IME_CARET_SHOWN);
        caretBlock.value = caretColor;
        DrawTextEdit(dc, &inner, &textLayout, &caretBlock, caretPosition, shown);
      } else {
        DrawShownText(dc, inner, &textLayout, shown);
        GuiSystem* app = GetApplication();
        GuiObject* focus = app != nullptr ? app->GetFocus() : nullptr;
        // Another input-method edit part with the focus owns the host caret now.
        if (focus == nullptr || dynamic_cast<ImeEditPart*>(focus) == nullptr ||
            (focused && GetCaretStyle() == kCaretStyleWithdraws)) {
          WithdrawCaret(dc);
        }
      }
    }
  }
  // Drawn also when the text is hidden, with `shown` then null.
  DrawBlinkOverlay(dc, inner, shown);
}
