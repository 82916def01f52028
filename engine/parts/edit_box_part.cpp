/*
 * Keeps an edit box's UTF-16 text in a pool block, or in a buffer the caller hands in, next to a
 * larger work block. It converts that text to and from integer or float values through a format
 * string, filters typed characters and builds a copy with grouping commas. SetCapacity sizes both
 * blocks. CopyTo and Assign duplicate the blocks in the other part's pool, and FreeBuffers and
 * EditBoxPart_ReleaseRecord release them. The work block is shared scratch: ReadableText, SetValue
 * and BuildGroupedText all overwrite it, so its content lasts only until the next of these calls.
 * Setters store a changed value and invalidate the part, using a mode that depends on the
 * background colour.
 */
#include "engine/parts/edit_box_part.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "common/log.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"
#include "engine/parts/value_text.h"
#include "engine/port/port_pool.h"

namespace {

// Answered by GetCurrentBackgroundColor when the background mode is transparent; seeing it makes
// GetColorChangeMode choose a full invalidation.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;
constexpr uint16_t kTransparent = 0xFFFF;

// A refused format is reported once per string id, not on every keystroke.
void ReportRefusedFormat(uint16_t formatId, uint8_t kind, uint16_t partId) {
  // The 65536 bits cover every possible string id. The set is static, so once one part has
  // reported an id, no part reports that id again for the rest of the process, whatever the value
  // kind.
  static std::bitset<65536> reported;
  if (reported.test(formatId)) {
    return;
  }
  reported.set(formatId);
  LOG_ERROR("ENGINE", "EditBoxPart: format string %u refused for value kind %u (id=%u)",
            formatId, kind, partId);
}

// The integer kinds are taken to be the contiguous range of constants from EDITBOX_KIND_I16 to
// EDITBOX_KIND_U32.
bool IsIntegerKind(uint8_t kind) { return kind >= EDITBOX_KIND_I16 && kind <= EDITBOX_KIND_U32; }

// The value, minimum or maximum read as the kind's type, widened for comparing.
int64_t AsKind(uint8_t kind, uint32_t v) {
  // For example, 0x0000FFFF reads as -1 for I16 and 65535 for U16, and 0xFFFFFFFF reads as -1 for
  // I32 and 4294967295 otherwise. Widening to 64 bits lets signed and unsigned values compare
  // correctly.
  switch (kind) {
    case EDITBOX_KIND_I16:
      return static_cast<int16_t>(v & 0xFFFFu);
    case EDITBOX_KIND_U16:
      return v & 0xFFFFu;
    case EDITBOX_KIND_I32:
      return static_cast<int32_t>(v);
    default:
      return v;
  }
}

// 2 below the minimum, 3 above the maximum (3 wins), else 0, as far as checked.
uint16_t RangeAnswer(EditBoxPart& part, uint32_t value) {
  const uint8_t kind = part.valueKind;
  const int64_t v = AsKind(kind, value);
  // The maximum is tested first. With a minimum of 10, a maximum of 5 and a value of 7, the answer
  // is "above the maximum".
  if (part.GetMaximumCheck() == 1 && v > AsKind(kind, part.maximum)) {
    return EDITBOX_VALUE_ABOVE_MAXIMUM;
  }
  if (part.GetMinimumCheck() == 1 && v < AsKind(kind, part.minimum)) {
    return EDITBOX_VALUE_BELOW_MINIMUM;
  }
  return EDITBOX_VALUE_OK;
}

// Float values travel as uint32_t bit patterns; memcpy reinterprets the bits without converting
// the value.
float FloatOf(uint32_t bits) {
  float f = 0;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

uint32_t BitsOf(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

bool InRange(uint16_t c, uint16_t low, uint16_t high) { return c >= low && c <= high; }
bool IsDigit(uint16_t c) { return InRange(c, '0', '9'); }
bool IsLower(uint16_t c) { return InRange(c, 'a', 'z'); }
bool IsUpper(uint16_t c) { return InRange(c, 'A', 'Z'); }
// The space and the 32 ASCII punctuation characters.
bool IsSymbol(uint16_t c) {
  return InRange(c, 0x20, 0x2F) || InRange(c, 0x3A, 0x40) || InRange(c, 0x5B, 0x60) ||
         InRange(c, 0x7B, 0x7E);
}

}  // namespace

// ---- creation and buffers ---------------------------------------------------------------

GuiObject* EditBoxPart_Complete(EditBoxPart* part, uint8_t poolId, uint8_t subPoolId,
                                const char* operation) {
  // SetPool must come before SetCapacity, because SetCapacity allocates from the part's pool and
  // sub-pool. When either allocation fails, the part is deleted and null is answered.
  if (part == nullptr) {
    return nullptr;  // its create has said why
  }
  part->SetPool(poolId, subPoolId);
  if (part->SetCapacity(EDITBOX_DEFAULT_CAPACITY, nullptr) != 1) {
    LOG_ERROR("ENGINE", "%s: no room for the buffers in pool %u/%u", operation, poolId,
              subPoolId);
    EngineDelete(part, poolId, subPoolId);
    return nullptr;
  }
  return part;
}

GuiObject* EditBoxPart_Create() {
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  EditBoxPart* part = PartCreate<EditBoxPart>("EditBoxPart_Create", &poolId, &subPoolId);
  return EditBoxPart_Complete(part, poolId, subPoolId, "EditBoxPart_Create");
}

void EditBoxPart_ReleaseRecord(GuiObject* record) {
  if (record == nullptr) {
    return;
  }
  // Objects that are not edit boxes are freed directly. For edit boxes, clearing the flag makes
  // FreeBuffers release the text block as well.
  if (auto* part = dynamic_cast<EditBoxPart*>(record)) {
    // A record's buffers are always its own pool's, whatever the copied flag says.
    part->callerBuffer = 0;
    part->FreeBuffers();
  }
  GuiObject_Free(record);
}

// Counts units before the first 0, but never more than limit; a null string counts 0. For "abc"
// with a limit of 2, the answer is 2.
uint64_t EditBoxPart::UnitsUpTo(const char16_t* s, uint64_t limit) {
  uint64_t n = 0;
  if (s != nullptr) {
    while (n < limit && s[n] != 0) {
      ++n;
    }
  }
  return n;
}

char16_t* EditBoxPart::NewUnits(uint8_t poolId, uint8_t subPoolId, uint64_t units) {
  const uint64_t bytes = units * sizeof(char16_t);
  // Zero units, or more than 4 GiB of bytes, answers null. A granted block is zeroed, so a new
  // buffer always reads as an empty, terminated string.
  if (units == 0 || bytes > 0xFFFFFFFFu) {
    return nullptr;
  }
  void* block = PortPoolAlloc(poolId, subPoolId, static_cast<uint32_t>(bytes));
  if (block != nullptr) {
    std::memset(block, 0, static_cast<size_t>(bytes));
  }
  return static_cast<char16_t*>(block);
}

void EditBoxPart::FreeBuffers() {
  // A caller's text buffer is never freed here; the work block always belongs to the part.
  if (text != nullptr && callerBuffer == 0) {
    PortPoolFree(pool, subPool, text);
  }
  if (work != nullptr) {
    PortPoolFree(pool, subPool, work);
  }
  // All four fields are reset, so later calls see a part with no buffers.
  text = nullptr;
  work = nullptr;
  textUnits = 0;
  workUnits = 0;
}

uint64_t EditBoxPart::TextUnitsFor(uint32_t cap) const {
  // One unit for the terminator plus TextAllowance(). With a capacity of 10, that is 11 units plus
  // the allowance.
  return uint64_t{cap} + 1 + TextAllowance();
}

uint64_t EditBoxPart::WorkUnitsFor(uint32_t cap) const {
  // Room for one separator per two digits, then the allowance.
  return uint64_t{cap} + (uint64_t{cap} + 1) / 2 + 1 + TextAllowance();
}

uint32_t EditBoxPart::TextLength() const {
  if (text == nullptr || textUnits == 0) {
    return 0;
  }
  // Counting stops at textUnits - 1. A caller's buffer of capacity + 1 units with no 0 in it
  // therefore counts as the whole capacity.
  return static_cast<uint32_t>(UnitsUpTo(text, textUnits - 1));
}

// The caret may lie past the end of the text after the text shrinks; it is clamped for reading.
uint32_t EditBoxPart::CaretInText() const { return std::min(caret, TextLength()); }

const char16_t* EditBoxPart::ReadableText() {
  if (text == nullptr) {
    return u"";
  }
  const uint32_t n = TextLength();
  if (text[n] == 0) {
    return text;
  }
  // A caller's buffer filled to the capacity without its 0: read a terminated copy.
  if (work == nullptr || workUnits <= n) {
    return u"";
  }
  std::memcpy(work, text, uint64_t{n} * sizeof(char16_t));
  work[n] = 0;
  return work;
}

uint32_t EditBoxPart::SetCapacity(uint32_t newCapacity, char16_t* buffer) {
  // Handing back the part's own block would have it freed below while it becomes the new text.
  if (buffer != nullptr && buffer == text && callerBuffer == 0) {
    LOG_ERROR("ENGINE", "EditBoxPart::SetCapacity: the part's own buffer handed in (id=%u)", id);
    return 0;
  }
  char16_t* newText = buffer;
  // A caller's buffer is taken to hold the capacity plus a terminator. An own block also gets the
  // allowance.
  uint64_t newTextUnits = uint64_t{newCapacity} + 1;
  if (buffer == nullptr) {
    newTextUnits = TextUnitsFor(newCapacity);
    newText = NewUnits(pool, subPool, newTextUnits);
    if (newText == nullptr) {
      LOG_ERROR("ENGINE", "EditBoxPart::SetCapacity: no text buffer for capacity %u (id=%u)",
                newCapacity, id);
      return 0;
    }
  }
  if (text != nullptr && newText != text) {
    // The smallest of the two capacities and the two unit counts is kept. Shrinking from 20 to 5
    // keeps 5 units, and in a fresh own block the zeroed sixth unit ends the text there.
    const uint64_t kept = std::min({uint64_t{capacity}, uint64_t{newCapacity}, textUnits,
                                    newTextUnits});
    std::memmove(newText, text, kept * sizeof(char16_t));
  }
  // The old own block is freed only after its text has been moved out.
  if (text != nullptr && callerBuffer == 0) {
    PortPoolFree(pool, subPool, text);
  }
  callerBuffer = buffer != nullptr ? 1 : 0;
  text = newText;
  textUnits = newTextUnits;

  // The work block is always replaced, and its content is not kept.
  if (work != nullptr) {
    PortPoolFree(pool, subPool, work);
  }
  workUnits = WorkUnitsFor(newCapacity);
  work = NewUnits(pool, subPool, workUnits);
  if (work == nullptr) {
    LOG_ERROR("ENGINE", "EditBoxPart::SetCapacity: no work buffer for capacity %u (id=%u)",
              newCapacity, id);
    // Without a work block the text is given up too. The part then holds no buffers, keeps its old
    // capacity and answers 0.
    if (callerBuffer == 0) {
      PortPoolFree(pool, subPool, text);
    }
    text = nullptr;
    textUnits = 0;
    workUnits = 0;
    return 0;
  }
  // The capacity changes only when both buffers are in place.
  capacity = newCapacity;
  return 1;
}

// The value written to out is the capacity in characters, not the unit count of the block.
char16_t* EditBoxPart::GetTextBuffer(uint32_t* out) {
  if (out != nullptr) {
    *out = capacity;
  }
  return text;
}

// ---- life, records and copies -------------------------------------------------------

int32_t EditBoxPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // MSG_NULL answers -1 without reaching the base handler.
  if (code == MSG_NULL) {
    return -1;
  }
  return PartBase::HandleMessage(code, p1, p2);
}

// Edit boxes react to no notification and always answer -1.
int32_t EditBoxPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

void EditBoxPart::SetFocusFlag(uint16_t on) {
  if (on == HasFocus()) {
    return;
  }
  // The colour before the change is taken before the flag changes, then passed to Redraw.
  const uint32_t before = GetCurrentBackgroundColor();
  SetFlagBits(OBJ_FLAG_FOCUS, on);
  Redraw(before);
}

void EditBoxPart::Destroy() {
  // The buffers are freed while the pool fields are still valid, before the base tears the part
  // down.
  FreeBuffers();
  PartBase::Destroy();
}

uint32_t EditBoxPart::SetAttributes(const ObjectRecordHeader* record) {
  // On failure the buffers are released, so a part that failed to load holds none.
  if (PartBase::SetAttributes(record) == 0) {
    FreeBuffers();
    return 0;
  }
  const auto* own = static_cast<const EditBoxPartRecord*>(record);
  acceptedCharsId = own->acceptedCharsId;
  formatId = own->formatId;
  textLayout = own->textLayout;
  fontId = own->fontId;
  borderStyle = own->borderStyle;
  backgroundColor = own->backgroundColor;
  focusBackgroundColor = own->focusBackgroundColor;
  disabledBackgroundColor = own->disabledBackgroundColor;
  valueKind = own->valueKind;
  // SetCapacity reallocates both buffers and drops the old work content. Its answer does not
  // affect the answer of this method.
  SetCapacity(own->capacity, nullptr);
  maximum = own->maximum;
  minimum = own->minimum;
  backgroundMode = own->backgroundMode;
  caretStyle = own->caretStyle;
  scroll = own->scroll;
  TakeBlinkBlock(own->blink);
  return 1;
}

// The record's acceptedCharsId, scroll and blink fields are left as they are.
void EditBoxPart::GetAttributes(ObjectRecordHeader* out) {
  if (out == nullptr) {
    return;
  }
  PartBase::GetAttributes(out);
  auto* own = static_cast<EditBoxPartRecord*>(out);
  own->formatId = formatId;
  own->textLayout = textLayout;
  own->fontId = fontId;
  own->borderStyle = borderStyle;
  own->backgroundColor = backgroundColor;
  own->focusBackgroundColor = focusBackgroundColor;
  own->disabledBackgroundColor = disabledBackgroundColor;
  own->valueKind = valueKind;
  own->capacity = capacity;
  own->maximum = maximum;
  own->minimum = minimum;
  own->backgroundMode = backgroundMode;
  own->caretStyle = caretStyle;
}

// Copies settings and the caret only; buffers, capacity and the buffer flag are handled by the
// callers.
void EditBoxPart::CopyFieldsFrom(const EditBoxPart& from) {
  formatId = from.formatId;
  fontId = from.fontId;
  acceptedCharsId = from.acceptedCharsId;
  textLayout = from.textLayout;
  backgroundColor = from.backgroundColor;
  focusBackgroundColor = from.focusBackgroundColor;
  disabledBackgroundColor = from.disabledBackgroundColor;
  maximum = from.maximum;
  minimum = from.minimum;
  valueKind = from.valueKind;
  backgroundMode = from.backgroundMode;
  borderStyle = from.borderStyle;
  caretStyle = from.caretStyle;
  caret = from.caret;
}

uint32_t EditBoxPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<EditBoxPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "EditBoxPart::CopyTo: target is not an edit box (id=%u)", id);
    return 0;
  }
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  // Copying onto itself stops after the base copy, before the target's buffers would be freed.
  if (other == this) {
    return 1;
  }
  // Whatever the target held goes first, by its own flag.
  other->FreeBuffers();
  other->CopyFieldsFrom(*this);
  other->capacity = capacity;
  // The target keeps the source's flag even though its blocks are new. EditBoxPart_ReleaseRecord
  // clears the flag again before freeing them.
  other->callerBuffer = callerBuffer;

  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  other->GetPool(&poolId, &subPoolId);
  if (text != nullptr) {
    // The target's block is sized with the target's allowance. At most the capacity is copied, and
    // the zeroed remainder terminates the text.
    const uint64_t units = other->TextUnitsFor(capacity);
    other->text = NewUnits(poolId, subPoolId, units);
    if (other->text != nullptr) {
      other->textUnits = units;
      const uint64_t n = std::min<uint64_t>(TextLength(), capacity);
      std::memcpy(other->text, text, n * sizeof(char16_t));
    } else {
      // A failed copy is logged, but the answer is still 1 and the target is left without that
      // buffer.
      LOG_ERROR("ENGINE", "EditBoxPart::CopyTo: no text copy in pool %u/%u (id=%u)", poolId,
                subPoolId, id);
    }
  }
  if (work != nullptr) {
    const uint64_t units = other->WorkUnitsFor(capacity);
    other->work = NewUnits(poolId, subPoolId, units);
    if (other->work != nullptr) {
      other->workUnits = units;
      // The work text is copied up to its first 0, within the smaller of the two blocks less one
      // unit.
      const uint64_t n = UnitsUpTo(work, std::min(workUnits, units) - 1);
      std::memcpy(other->work, work, n * sizeof(char16_t));
    } else {
      LOG_ERROR("ENGINE", "EditBoxPart::CopyTo: no work copy in pool %u/%u (id=%u)", poolId,
                subPoolId, id);
    }
  }
  // The flag goes on the wire; the record's buffers are its pool's all the same.
  return 1;
}

uint32_t EditBoxPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<EditBoxPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "EditBoxPart::Assign: source is not an edit box (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  if (other == this) {
    return 1;
  }
  CopyFieldsFrom(*other);

  // The source's length, limited to its capacity and to its block.
  const uint64_t otherText = other->text != nullptr && other->textUnits > 0
                                 ? UnitsUpTo(other->text, std::min<uint64_t>(other->capacity,
                                                                             other->textUnits - 1))
                                 : 0;
  // When capacity and content already match, the current buffer is kept, even a caller's;
  // otherwise it is replaced by a new own block.
  const bool sameText = text != nullptr && other->text != nullptr &&
                        capacity == other->capacity && TextLength() == otherText &&
                        std::memcmp(text, other->text, otherText * sizeof(char16_t)) == 0;
  if (!sameText) {
    const uint64_t units = TextUnitsFor(other->capacity);
    char16_t* made = NewUnits(pool, subPool, units);
    if (made != nullptr && otherText > 0) {
      // At most units - 1 are copied, so the zeroed last unit stays as the terminator.
      std::memcpy(made, other->text, std::min(otherText, units - 1) * sizeof(char16_t));
    }
    if (made == nullptr) {
      LOG_ERROR("ENGINE", "EditBoxPart::Assign: no text buffer for capacity %u (id=%u)",
                other->capacity, id);
    }
    if (text != nullptr && callerBuffer == 0) {
      PortPoolFree(pool, subPool, text);
    }
    text = made;
    textUnits = made != nullptr ? units : 0;
    callerBuffer = 0;  // the new block is the part's own
  }

  const uint64_t otherWork =
      other->work != nullptr && other->workUnits > 0 ? UnitsUpTo(other->work, other->workUnits - 1)
                                                     : 0;
  const uint64_t ownWork = work != nullptr && workUnits > 0 ? UnitsUpTo(work, workUnits - 1) : 0;
  // Same test as for the text: a matching work block is kept, otherwise a new one of the source's
  // work size replaces it.
  const bool sameWork = work != nullptr && other->work != nullptr &&
                        capacity == other->capacity && ownWork == otherWork &&
                        std::memcmp(work, other->work, otherWork * sizeof(char16_t)) == 0;
  if (!sameWork) {
    const uint64_t units = WorkUnitsFor(other->capacity);
    char16_t* made = NewUnits(pool, subPool, units);
    if (made != nullptr && otherWork > 0) {
      std::memcpy(made, other->work, std::min(otherWork, units - 1) * sizeof(char16_t));
    }
    if (made == nullptr) {
      LOG_ERROR("ENGINE", "EditBoxPart::Assign: no work buffer for capacity %u (id=%u)",
                other->capacity, id);
    }
    if (work != nullptr) {
      PortPoolFree(pool, subPool, work);
    }
    work = made;
    workUnits = made != nullptr ? units : 0;
  }
  // The capacity is taken even when an allocation above failed.
  capacity = other->capacity;
  return 1;
}

// ---- redraw and plain setters -------------------------------------------------------

void EditBoxPart::Redraw(uint32_t before) {
  // The invalidation mode comes from GetColorChangeMode, and FreeUnder runs after the
  // invalidation.
  Invalidate(nullptr, GetColorChangeMode(before, GetCurrentBackgroundColor()));
  FreeUnder();
}

uint16_t EditBoxPart::GetColorChangeMode(uint32_t, uint32_t after) {
  // Only the colour after the change decides: a transparent background needs a full repaint, while
  // any solid colour repaints just the foreground.
  return after == kNoColour ? INVALIDATE_FULL : INVALIDATE_FOREGROUND;
}

uint32_t EditBoxPart::GetCurrentBackgroundColor() {
  // Precedence: transparent, then disabled, then focused, then the plain colour.
  if (backgroundMode == kTransparent) {
    return kNoColour;
  }
  if (IsEnabled() == 0) {
    return disabledBackgroundColor;
  }
  if (HasFocus() == 1) {
    return focusBackgroundColor;
  }
  return backgroundColor;
}

uint16_t EditBoxPart::IsBevelPressed() { return 0; }

void EditBoxPart::SetValueKind(uint8_t kind) {
  if (kind == valueKind) {
    return;
  }
  valueKind = kind;
  Redraw();
}
uint8_t EditBoxPart::GetValueKind() { return valueKind; }

void EditBoxPart::SetBorderStyle(uint16_t style) {
  if (style == borderStyle) {
    return;
  }
  borderStyle = style;
  Redraw();
}
uint16_t EditBoxPart::GetBorderStyle() { return borderStyle; }

void EditBoxPart::SetBackgroundColor(uint32_t colour) {
  if (colour == backgroundColor) {
    return;
  }
  const uint32_t before = GetCurrentBackgroundColor();
  backgroundColor = colour;
  Redraw(before);
}
uint32_t EditBoxPart::GetBackgroundColor() { return backgroundColor; }

void EditBoxPart::SetFocusBackgroundColor(uint32_t colour) {
  if (colour == focusBackgroundColor) {
    return;
  }
  const uint32_t before = GetCurrentBackgroundColor();
  focusBackgroundColor = colour;
  Redraw(before);
}
uint32_t EditBoxPart::GetFocusBackgroundColor() { return focusBackgroundColor; }

void EditBoxPart::SetDisabledBackgroundColor(uint32_t colour) {
  if (colour == disabledBackgroundColor) {
    return;
  }
  const uint32_t before = GetCurrentBackgroundColor();
  disabledBackgroundColor = colour;
  Redraw(before);
}
uint32_t EditBoxPart::GetDisabledBackgroundColor() { return disabledBackgroundColor; }

void EditBoxPart::SetFontId(uint16_t newFontId) {
  if (newFontId == fontId) {
    return;
  }
  fontId = newFontId;
  Redraw();
}
uint16_t EditBoxPart::GetFontId() { return fontId; }

void EditBoxPart::SetTextStyle(const TextLayout* layout) {
  if (!Caption_TakeStyle(textLayout, layout)) {
    return;
  }
  Redraw();
}
TextLayout* EditBoxPart::GetTextStyle() { return &textLayout; }

// These filter and range flags change no drawing, so no redraw follows.
void EditBoxPart::SetNoDigits(uint16_t on) { SetFlagBits(EDITBOX_FLAG_NO_DIGITS, on); }
uint16_t EditBoxPart::GetNoDigits() { return TestFlagBits(EDITBOX_FLAG_NO_DIGITS); }
void EditBoxPart::SetNoLower(uint16_t on) { SetFlagBits(EDITBOX_FLAG_NO_LOWER, on); }
uint16_t EditBoxPart::GetNoLower() { return TestFlagBits(EDITBOX_FLAG_NO_LOWER); }
void EditBoxPart::SetNoUpper(uint16_t on) { SetFlagBits(EDITBOX_FLAG_NO_UPPER, on); }
uint16_t EditBoxPart::GetNoUpper() { return TestFlagBits(EDITBOX_FLAG_NO_UPPER); }
void EditBoxPart::SetNoSymbols(uint16_t on) { SetFlagBits(EDITBOX_FLAG_NO_SYMBOLS, on); }
uint16_t EditBoxPart::GetNoSymbols() { return TestFlagBits(EDITBOX_FLAG_NO_SYMBOLS); }
void EditBoxPart::SetNoWide(uint16_t on) { SetFlagBits(EDITBOX_FLAG_NO_WIDE, on); }
uint16_t EditBoxPart::GetNoWide() { return TestFlagBits(EDITBOX_FLAG_NO_WIDE); }
void EditBoxPart::SetMaximumCheck(uint16_t on) { SetFlagBits(EDITBOX_FLAG_MAX_CHECK, on); }
uint16_t EditBoxPart::GetMaximumCheck() { return TestFlagBits(EDITBOX_FLAG_MAX_CHECK); }
void EditBoxPart::SetMinimumCheck(uint16_t on) { SetFlagBits(EDITBOX_FLAG_MIN_CHECK, on); }
uint16_t EditBoxPart::GetMinimumCheck() { return TestFlagBits(EDITBOX_FLAG_MIN_CHECK); }

void EditBoxPart::SetPasswordMode(uint16_t on) {
  if (TestFlagBits(EDITBOX_FLAG_PASSWORD) == on) {
    return;
  }
  SetFlagBits(EDITBOX_FLAG_PASSWORD, on);
  Redraw();
}
uint16_t EditBoxPart::GetPasswordMode() { return TestFlagBits(EDITBOX_FLAG_PASSWORD); }

void EditBoxPart::SetGrouping(uint16_t on) {
  if (TestFlagBits(EDITBOX_FLAG_GROUPING) == on) {
    return;
  }
  SetFlagBits(EDITBOX_FLAG_GROUPING, on);
  Redraw();
}
uint16_t EditBoxPart::GetGrouping() { return TestFlagBits(EDITBOX_FLAG_GROUPING); }

// The limits are read only by the range checks, so setting them redraws nothing.
void EditBoxPart::SetMaximum(uint32_t value) { maximum = value; }
uint32_t EditBoxPart::GetMaximum() { return maximum; }
void EditBoxPart::SetMinimum(uint32_t value) { minimum = value; }
uint32_t EditBoxPart::GetMinimum() { return minimum; }

void EditBoxPart::SetFormatId(uint16_t newId) {
  if (newId == formatId) {
    return;
  }
  formatId = newId;
  Redraw();
}
uint16_t EditBoxPart::GetFormatId() { return formatId; }

void EditBoxPart::SetBackgroundMode(uint16_t mode) {
  if (mode == backgroundMode) {
    return;
  }
  const uint32_t before = GetCurrentBackgroundColor();
  backgroundMode = mode;
  Redraw(before);
}
uint16_t EditBoxPart::GetBackgroundMode() { return backgroundMode; }

void EditBoxPart::SetCaretStyle(uint8_t style) {
  if (style == caretStyle) {
    return;
  }
  const uint32_t before = GetCurrentBackgroundColor();
  caretStyle = style;
  Redraw(before);
}
uint8_t EditBoxPart::GetCaretStyle() { return caretStyle; }

// ---- text and value -------------------------------------------------------------------

uint32_t EditBoxPart::SetText(const char16_t* newText) {
  if (newText == nullptr || text == nullptr) {
    LOG_ERROR("ENGINE", "EditBoxPart::SetText: %s (id=%u)",
              newText == nullptr ? "no text" : "no text buffer", id);
    return 0;
  }
  // Compared as it would be stored, cut at the capacity.
  const uint64_t n = UnitsUpTo(newText, std::min<uint64_t>(capacity, textUnits - 1));
  // An unchanged text answers 1 without a redraw and leaves the caret where it is.
  if (n == TextLength() && std::memcmp(newText, text, n * sizeof(char16_t)) == 0) {
    return 1;
  }
  // The text may lie in the part's own buffers: move, then end it.
  std::memmove(text, newText, n * sizeof(char16_t));
  text[n] = 0;
  // The caret moves to the end of the new text.
  caret = static_cast<uint32_t>(n);
  Redraw();
  return 1;
}

uint32_t EditBoxPart::GetText(char16_t* buffer, int32_t size) {
  if (buffer == nullptr || text == nullptr) {
    return 0;
  }
  // A size of 0 or less writes nothing but still answers 1.
  if (size <= 0) {
    return 1;
  }
  const uint64_t n = TextLength();
  // With "hello" and a size of 3, the buffer gets "hel" with no 0. With a size of 6, it gets
  // "hello" and its 0.
  if (uint64_t(size) < n + 1) {
    std::memcpy(buffer, text, static_cast<size_t>(size) * sizeof(char16_t));
  } else {
    std::memcpy(buffer, text, n * sizeof(char16_t));
    buffer[n] = 0;
  }
  return 1;
}

const char16_t* EditBoxPart::FormatString() const { return StringDataGet(formatId); }

uint16_t EditBoxPart::SetValue(uint32_t value) {
  const uint8_t kind = valueKind;
  // Other kinds answer OK and leave the text alone.
  if (!IsIntegerKind(kind) && kind != EDITBOX_KIND_F32) {
    return EDITBOX_VALUE_OK;
  }
  // The old text, to notice a change.
  bool haveOld = false;
  const uint32_t oldLength = TextLength();
  // Keeping the old text overwrites the work block. Without room for the copy, any result counts
  // as a change.
  if (text != nullptr && work != nullptr && workUnits > oldLength) {
    std::memcpy(work, text, uint64_t{oldLength} * sizeof(char16_t));
    work[oldLength] = 0;
    haveOld = true;
  }
  const ValueTextFamily family = kind == EDITBOX_KIND_F32 ? VALUE_TEXT_REAL : VALUE_TEXT_INTEGER;
  const char16_t* format = FormatString();
  // A refused format leaves the text as it was, but the range answer below is still given.
  if (format == nullptr || !ValueTextCheckFormat(format, family)) {
    ReportRefusedFormat(formatId, kind, id);
  } else if (text != nullptr) {
    // Longer output is cut at the capacity, as SetText cuts.
    const auto room = static_cast<uint32_t>(std::min<uint64_t>(capacity, textUnits - 1));
    int32_t written = -1;
    switch (kind) {
      case EDITBOX_KIND_I16:
        written = ValueTextFormatInt(
            text, room, format, static_cast<uint32_t>(int32_t{static_cast<int16_t>(value)}));
        break;
      case EDITBOX_KIND_U16:
        written = ValueTextFormatInt(text, room, format, value & 0xFFFFu);
        break;
      case EDITBOX_KIND_F32:
        written = ValueTextFormatReal(text, room, format, double{FloatOf(value)});
        break;
      default:
        written = ValueTextFormatInt(text, room, format, value);
        break;
    }
    if (written < 0) {
      ReportRefusedFormat(formatId, kind, id);
    }
  }
  // Only integer kinds are range checked; a float always answers OK.
  const uint16_t answer =
      IsIntegerKind(kind) ? RangeAnswer(*this, value) : uint16_t{EDITBOX_VALUE_OK};
  const uint32_t newLength = TextLength();
  if (text != nullptr &&
      (!haveOld || newLength != oldLength ||
       std::memcmp(work, text, uint64_t{newLength} * sizeof(char16_t)) != 0)) {
    Redraw();
  }
  return answer;
}

uint16_t EditBoxPart::GetValue(uint32_t* out) {
  const uint8_t kind = valueKind;
  if (!IsIntegerKind(kind) && kind != EDITBOX_KIND_F32) {
    return EDITBOX_VALUE_OK;
  }
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "EditBoxPart::GetValue: no output (id=%u)", id);
    return EDITBOX_VALUE_OK;
  }
  // This may overwrite the work block with a terminated copy of the text.
  const char16_t* current = ReadableText();
  const ValueTextFamily family = kind == EDITBOX_KIND_F32 ? VALUE_TEXT_REAL : VALUE_TEXT_INTEGER;
  const char16_t* format = FormatString();
  if (format == nullptr || !ValueTextCheckFormat(format, family)) {
    ReportRefusedFormat(formatId, kind, id);
  } else if (kind == EDITBOX_KIND_F32) {
    float f = 0;
    // When the text does not read as a value, *out keeps whatever the caller put there.
    if (ValueTextReadReal(current, format, &f) == 1) {
      *out = BitsOf(f);
    }
  } else {
    int64_t v = 0;
    if (ValueTextReadInt(current, format, &v) == 1) {
      const auto bits = static_cast<uint32_t>(v);
      if (kind == EDITBOX_KIND_I16) {
        *out = static_cast<uint32_t>(int32_t{static_cast<int16_t>(bits & 0xFFFFu)});
      } else if (kind == EDITBOX_KIND_U16) {
        *out = bits & 0xFFFFu;
      } else {
        *out = bits;
      }
    }
  }
  if (kind == EDITBOX_KIND_F32) {
    return EDITBOX_VALUE_OK;
  }
  // Empty text answers EMPTY before any range test.
  if (current[0] == 0) {
    return EDITBOX_VALUE_EMPTY;
  }
  // Checked in the order the answers rank: below the minimum first.
  const int64_t v = AsKind(kind, *out);
  if (GetMinimumCheck() == 1 && v < AsKind(kind, minimum)) {
    return EDITBOX_VALUE_BELOW_MINIMUM;
  }
  if (GetMaximumCheck() == 1 && v > AsKind(kind, maximum)) {
    return EDITBOX_VALUE_ABOVE_MAXIMUM;
  }
  return EDITBOX_VALUE_OK;
}

// ---- the character filter ------------------------------------------------------------

uint16_t EditBoxPart::IsCharInSet(uint16_t character, const char16_t* set) {
  // A null set contains nothing; otherwise the set is scanned up to its 0.
  if (set == nullptr) {
    return 0;
  }
  for (const char16_t* p = set; *p != 0; ++p) {
    if (*p == character) {
      return 1;
    }
  }
  return 0;
}

const char16_t* EditBoxPart::GetAcceptedChars() { return StringDataGet(acceptedCharsId); }

// Characters in the accepted set pass every filter below.
uint16_t EditBoxPart::IsAlwaysAcceptedChar(uint16_t character) {
  const char16_t* set = GetAcceptedChars();
  return set != nullptr && IsCharInSet(character, set) == 1 ? 1 : 0;
}

uint16_t EditBoxPart::IsCharAccepted(uint16_t c) {
  if (IsAlwaysAcceptedChar(c) == 1) {
    return 1;
  }
  // The No* flags apply only to characters below 0x100, apart from NoWide, so a full-width digit
  // passes NoDigits.
  const bool narrow = c < 0x100;
  switch (valueKind) {
    case EDITBOX_KIND_TEXT: {
      const bool refused = (GetNoDigits() == 1 && narrow && IsDigit(c)) ||
                           (GetNoLower() == 1 && narrow && IsLower(c)) ||
                           (GetNoUpper() == 1 && narrow && IsUpper(c)) ||
                           (GetNoSymbols() == 1 && narrow && IsSymbol(c)) ||
                           (GetNoWide() == 1 && !narrow);
      return refused ? 0 : 1;
    }
    case EDITBOX_KIND_I16:
    case EDITBOX_KIND_I32:
      // The numeric kinds ignore the No* flags. A '-' is accepted at any position; where it may
      // stand is not checked here.
      return narrow && (IsDigit(c) || c == '-') ? 1 : 0;
    case EDITBOX_KIND_U16:
    case EDITBOX_KIND_U32:
      return narrow && IsDigit(c) ? 1 : 0;
    case EDITBOX_KIND_F32:
      return narrow && (IsDigit(c) || c == '-' || c == '.') ? 1 : 0;
    default:
      // Unknown kinds accept every character.
      return 1;
  }
}

// ---- grouping -------------------------------------------------------------------------

void EditBoxPart::BuildGroupedText() {
  // Without a work block nothing is built; without text, the grouped text is empty.
  if (work == nullptr || workUnits == 0) {
    return;
  }
  if (text == nullptr) {
    work[0] = 0;
    return;
  }
  const uint64_t room = workUnits - 1;
  const uint64_t n = TextLength();
  // Text and float kinds are copied unchanged, cut at the room in the work block.
  if (valueKind == EDITBOX_KIND_TEXT || valueKind == EDITBOX_KIND_F32) {
    const uint64_t kept = std::min(n, room);
    std::memmove(work, text, kept * sizeof(char16_t));
    work[kept] = 0;
    return;
  }
  // Walk from the end; only the last run of digits is grouped.
  uint64_t out = 0;
  int counter = 0;
  bool seenDigit = false;
  bool stopped = false;
  for (uint64_t i = n; i > 0 && out < room; --i) {
    const char16_t u = text[i - 1];
    if (IsDigit(u) && !stopped) {
      seenDigit = true;
      if (counter == 3) {
        work[out++] = u',';
        counter = 0;
        // When the room runs out right after a comma, the digit is dropped. Since the walk starts
        // at the end, a cut output keeps the tail of the text.
        if (out == room) {
          break;
        }
      }
      work[out++] = u;
      ++counter;
    } else {
      if (seenDigit) {
        stopped = true;
      }
      work[out++] = u;
    }
  }
  // The output was built backwards and is turned around before its terminator is written.
  std::reverse(work, work + out);
  work[out] = 0;
}
