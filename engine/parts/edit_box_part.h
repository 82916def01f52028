// EditBoxPart: the text entry box of a project screen. A bevelled box whose interior
// follows the part's state (normal, focused, disabled), holding a UTF-16 text of at most
// `capacity` units that key and character messages change while the box has the focus.
// The text may stand for a number (value kinds 1 to 5) read and written through a
// project format string; option bits in the flag word filter the characters typed, group
// digits while the box is not focused, or hide the text behind stars.
//
// The text and work buffers live in the object's pool. Their sizes come from the
// capacity plus a per-class allowance (TextAllowance: 0 here; a subclass that writes a
// few units past the capacity for a moment asks for room there); a caller's text buffer
// (SetCapacity with a buffer) gets no allowance. Every write is bounded by the sizes the
// part keeps of its own buffers, whatever the capacity field says.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"

class Canvas;
struct DrawContext;

// Option bits of the flag word (class bits).
enum : uint32_t {
  EDITBOX_FLAG_GROUPING = 0x10000,
  EDITBOX_FLAG_NO_DIGITS = 0x20000,
  EDITBOX_FLAG_NO_LOWER = 0x40000,
  EDITBOX_FLAG_NO_UPPER = 0x80000,
  EDITBOX_FLAG_NO_SYMBOLS = 0x100000,
  EDITBOX_FLAG_NO_WIDE = 0x200000,
  EDITBOX_FLAG_MAX_CHECK = 0x400000,
  EDITBOX_FLAG_MIN_CHECK = 0x800000,
  EDITBOX_FLAG_PASSWORD = 0x1000000,
};

// Value kinds: what the text stands for.
enum : uint8_t {
  EDITBOX_KIND_TEXT = 0,
  EDITBOX_KIND_I16 = 1,
  EDITBOX_KIND_U16 = 2,
  EDITBOX_KIND_I32 = 3,
  EDITBOX_KIND_U32 = 4,
  EDITBOX_KIND_F32 = 5,
};

// GetValue answers.
enum : uint16_t {
  EDITBOX_VALUE_OK = 0,
  EDITBOX_VALUE_EMPTY = 1,
  EDITBOX_VALUE_BELOW_MINIMUM = 2,
  EDITBOX_VALUE_ABOVE_MAXIMUM = 3,
};

// Caret style that draws the focused text as edit text with a caret.
constexpr uint8_t EDITBOX_CARET_EDIT = 2;
// Capacity of a new box.
constexpr uint32_t EDITBOX_DEFAULT_CAPACITY = 32;

// Key codes the box edits with.
enum : uint16_t {
  EDITBOX_KEY_BACKSPACE = 0x08,
  EDITBOX_KEY_LEFT = 0x25,
  EDITBOX_KEY_RIGHT = 0x27,
  EDITBOX_KEY_DELETE = 0x2E,
};

struct EditBoxPartRecord : ObjectRecordHeader {
  uint16_t formatId = 0;
  TextLayout textLayout{};
  uint16_t fontId = 0;
  uint16_t acceptedCharsId = 0;
  uint16_t borderStyle = 0;
  uint32_t backgroundColor = 0;
  uint32_t focusBackgroundColor = 0;
  uint32_t disabledBackgroundColor = 0;
  uint8_t valueKind = 0;
  uint32_t capacity = 0;
  uint32_t maximum = 0;
  uint32_t minimum = 0;
  uint16_t backgroundMode = 0;
  uint8_t caretStyle = 0;
  CaptionScrollBlock scroll{};
  PartBlinkBlock blink{};
};

class EditBoxPart : public PartBase {
 public:
  EditBoxPart() { type = TYPE_EDIT_BOX_PART; }
  ~EditBoxPart() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Notes the colour before, sets or clears the focus bit, redraws; nothing when unchanged.
  void SetFocusFlag(uint16_t on) override;
  // Frees the work buffer and the text buffer unless it is a caller's, then PartBase's.
  void Destroy() override;
  // The record's fields, the capacity through SetCapacity (its answer ignored), the
  // caption-scroll and blink blocks. The text stays. A refused record (PartBase answers
  // 0) also leaves the part without buffers: the factory frees a refused object without
  // Destroy, and nothing may stay behind in the pool.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The record's fields except the accepted-characters id, scroll and blink blocks.
  void GetAttributes(ObjectRecordHeader* out) override;
  // Editing keys (EditKey), then PartBase's KeyDown, whose answer it returns.
  int32_t KeyDown(uint16_t key, uintptr_t p2) override;
  // A typed character: InsertChar with no extra room.
  void OnChar(uint16_t character, uintptr_t p2) override;
  // Fields and the texts from another edit box; the caller-buffer flag is never taken
  // (it describes this part's own buffer). Buffers are exchanged only when the capacity
  // or a text differs; the new ones are sized with this part's allowance.
  uint32_t Assign(GuiObject& source) override;
  // Every field, the caller-buffer flag and the caret included, and both texts
  // duplicated into the target's pool (sized with the target's allowance).
  uint32_t CopyTo(GuiObject& target) override;
  uint16_t CaptionNeedsScroll() override;
  uint16_t IsCaptionScrollEnd() override;
  void DrawContents(Canvas* canvas) override;

  // The setters that redraw do so only on a change (Redraw, below).
  virtual void SetValueKind(uint8_t kind);
  virtual uint8_t GetValueKind();
  virtual void SetBorderStyle(uint16_t style);
  virtual uint16_t GetBorderStyle();
  virtual void SetBackgroundColor(uint32_t colour);
  virtual uint32_t GetBackgroundColor();
  virtual void SetFocusBackgroundColor(uint32_t colour);
  virtual uint32_t GetFocusBackgroundColor();
  virtual void SetDisabledBackgroundColor(uint32_t colour);
  virtual uint32_t GetDisabledBackgroundColor();
  virtual void SetFontId(uint16_t fontId);
  virtual uint16_t GetFontId();
  // Takes the layout when it is the part's own or differs in the text colour, an
  // alignment or a margin; then redraws.
  virtual void SetTextStyle(const TextLayout* layout);
  virtual TextLayout* GetTextStyle();
  // Option bits; these only store.
  virtual void SetNoDigits(uint16_t on);
  virtual uint16_t GetNoDigits();
  virtual void SetNoLower(uint16_t on);
  virtual uint16_t GetNoLower();
  virtual void SetNoUpper(uint16_t on);
  virtual uint16_t GetNoUpper();
  virtual void SetNoSymbols(uint16_t on);
  virtual uint16_t GetNoSymbols();
  virtual void SetNoWide(uint16_t on);
  virtual uint16_t GetNoWide();
  virtual void SetMaximumCheck(uint16_t on);
  virtual uint16_t GetMaximumCheck();
  virtual void SetMinimumCheck(uint16_t on);
  virtual uint16_t GetMinimumCheck();
  // These two redraw when the bit changes.
  virtual void SetPasswordMode(uint16_t on);
  virtual uint16_t GetPasswordMode();
  virtual void SetGrouping(uint16_t on);
  virtual uint16_t GetGrouping();
  virtual void SetMaximum(uint32_t value);
  virtual uint32_t GetMaximum();
  virtual void SetMinimum(uint32_t value);
  virtual uint32_t GetMinimum();
  // New capacity and text buffer: the caller's (capacity + 1 units, used as it is; the
  // part never frees it) or a zeroed pool block; the head of the old text is kept, the
  // caret is not moved. 1 done; 0 when a block cannot be had (a size no pool request can
  // hold counts as such): nothing changed when the text buffer failed, no text buffer
  // and the old capacity when the work buffer failed. No redraw.
  virtual uint32_t SetCapacity(uint32_t capacity, char16_t* buffer);
  // Writes the capacity and answers the text buffer itself.
  virtual char16_t* GetTextBuffer(uint32_t* capacity);
  // The text cut at the capacity, the caret at its end, redrawn. 1 also when the text as
  // stored would not change (then nothing else happens); 0 for null or no text buffer.
  virtual uint32_t SetText(const char16_t* text);
  // size >= length + 1: the text and its 0; otherwise exactly size units, no 0. 1, or 0
  // for a null buffer or no text buffer.
  virtual uint32_t GetText(char16_t* buffer, int32_t size);
  // The value written as text through the format string (kind 1 and 2 the low 16 bits,
  // kind 5 the bits of an f32), cut at the capacity; redrawn when the text changed.
  // 2 below the minimum / 3 above the maximum when checked (3 wins), else 0. A refused
  // format writes nothing.
  virtual uint16_t SetValue(uint32_t value);
  // The text read through the format string into *out: kinds 1 and 2 the 16-bit value
  // widened (kind 1 sign-extended), kinds 3 and 4 the 32 bits, kind 5 the bits of an f32;
  // *out keeps its value when nothing is converted. 1 empty text, 2 below the minimum,
  // 3 above the maximum (when checked), else 0; kind 0, 5 and others 0.
  virtual uint16_t GetValue(uint32_t* out);
  virtual uint16_t IsBevelPressed();
  // 0xFFFFFFFF with background mode 0xFFFF, else the disabled, focus or normal colour.
  virtual uint32_t GetCurrentBackgroundColor();
  virtual uint16_t IsCharAccepted(uint16_t character);
  virtual uint16_t IsCharInSet(uint16_t character, const char16_t* set);
  virtual void SetFormatId(uint16_t formatId);
  virtual uint16_t GetFormatId();
  // The display form of a number (digits of the last run grouped by three with ',')
  // into the work buffer.
  virtual void BuildGroupedText();
  // 1 (redraw what lies below too) when the colour after is none, else 2.
  virtual uint16_t GetColorChangeMode(uint32_t before, uint32_t after);
  virtual void SetBackgroundMode(uint16_t mode);
  virtual uint16_t GetBackgroundMode();
  virtual void SetCaretStyle(uint8_t style);
  virtual uint8_t GetCaretStyle();
  // The project string of the accepted-characters id; null when there is none.
  virtual const char16_t* GetAcceptedChars();
  virtual uint16_t IsAlwaysAcceptedChar(uint16_t character);
  // The caret moved to min(index, length) characters; invalidated, no FreeUnder.
  virtual void SetCaretIndex(uint16_t index);
  // Characters before the caret; each unit of a caret beyond the text counts as one.
  virtual void GetCaretIndex(uint16_t* index);

  // Units the class's own buffers hold beyond what the capacity needs: 0 here.
  virtual uint32_t TextAllowance() const { return 0; }

  // Frees the work buffer and the text buffer unless it is a caller's; no buffers after.
  void FreeBuffers();

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  uint16_t formatId = 0;
  TextLayout textLayout{};
  uint16_t fontId = 0;
  uint16_t acceptedCharsId = 0;
  uint32_t backgroundColor = 0;
  uint32_t focusBackgroundColor = 0;
  uint32_t disabledBackgroundColor = 0;
  uint32_t capacity = EDITBOX_DEFAULT_CAPACITY;
  uint32_t maximum = 0;
  uint32_t minimum = 0;
  char16_t* text = nullptr;  // the object's pool, or the caller's (callerBuffer)
  char16_t* work = nullptr;  // the object's pool
  uint32_t caret = 0;        // UTF-16 units before the caret
  uint8_t callerBuffer = 0;
  uint8_t valueKind = EDITBOX_KIND_TEXT;
  uint16_t backgroundMode = 0;
  uint16_t borderStyle = 0;
  uint8_t caretStyle = 0;
  // Units the two buffers really hold (0 without a buffer); every write is bounded by
  // them. Kept with the buffers, never copied.
  uint64_t textUnits = 0;
  uint64_t workUnits = 0;

 protected:
  // Units of the text before its 0, bounded by the buffer (0 without one).
  uint32_t TextLength() const;
  // Units of s before its 0, looking at no more than limit units (0 for null).
  static uint64_t UnitsUpTo(const char16_t* s, uint64_t limit);
  // The caret, or the end of the text when it lies beyond it.
  uint32_t CaretInText() const;
  // The text, terminated: a caller's buffer filled to the capacity without its 0 is read
  // through a copy in the work buffer; "" without a text buffer.
  const char16_t* ReadableText();
  // OnChar's steps with the capacity counted extraRoom units larger (bounded by the
  // buffer): the filter, the insertion at the caret, the caret behind it, the redraw
  // (partial after an append). false when refused (full, filtered, no buffer).
  bool InsertChar(uint16_t character, uint32_t extraRoom);
  // The character at the caret taken out (one unit, as TextNextChar steps), the rest
  // moved up; the caret stays. No redraw. false at the end of the text.
  bool RemoveCharAtCaret();
  // The edit of one of the four editing keys and its redraw, without PartBase's
  // KeyDown; other keys do nothing. true for an editing key.
  bool EditKey(uint16_t key);
  // Invalidate(null, GetColorChangeMode(before, current colour)), then FreeUnder.
  void Redraw(uint32_t before);
  void Redraw() { Redraw(GetCurrentBackgroundColor()); }

  // Drawing steps that a subclass's DrawContents reuses.
  // The bevel's inner rectangle (no drawing without a context).
  void BevelInner(DrawContext* dc, Rect* inner);
  // Bevel and interior in the current colour; the inner rectangle.
  void DrawFrame(DrawContext* dc, Rect* inner);
  // The caret position in characters (the text before it measured in the work buffer)
  // and the display text: stars, grouped (not focused) or the text itself. Needs a text
  // buffer; the work buffer may be null (then the text itself and the caret at the end).
  const char16_t* PrepareDisplayText(DrawContext* dc, uint32_t* caretPosition);
  // The display text as scrolling text (not focused, the machine scrolling) or box text,
  // with text flag 2, in the given layout.
  void DrawShownText(DrawContext* dc, const Rect& inner, const TextLayout* layout,
                     const char16_t* shown);
  // The blink overlay over the inner rectangle (styles 1 and 2) while blinking in phase 1
  // and not focused; shown null: style 1 draws nothing.
  void DrawBlinkOverlay(DrawContext* dc, const Rect& inner, const char16_t* shown);

 private:
  // A zeroed block of units UTF-16 units from the pool (poolId, subPoolId); null when
  // it cannot be had (or units is 0 or too large for one request).
  static char16_t* NewUnits(uint8_t poolId, uint8_t subPoolId, uint64_t units);
  void CopyFieldsFrom(const EditBoxPart& from);
  // Text and work buffer sizes for a capacity in this class (own buffers).
  uint64_t TextUnitsFor(uint32_t cap) const;
  uint64_t WorkUnitsFor(uint32_t cap) const;
  void PartialRedraw(bool candidate, const char16_t* candidateText);
  // The tail cell of the work buffer's text: 0 not visible, 1 partly, 2 inside.
  uint16_t TailCell(Rect* cell);
  const char16_t* FormatString() const;
};

// An edit box in the application's current pool with its two buffers for the default
// capacity, or null.
GuiObject* EditBoxPart_Create();
// The create functions' last step, for this class and its subclasses: a part just
// constructed in pool (poolId, subPoolId) gets that pool and its two buffers for the
// default capacity. When they cannot be had the part is freed and null answered; a null
// part (PartCreate has logged why) answers null.
GuiObject* EditBoxPart_Complete(EditBoxPart* part, uint8_t poolId, uint8_t subPoolId,
                                const char* operation);
// Frees both buffers CopyTo duplicated into the record's pool (whatever its caller-buffer
// flag says), then the record.
void EditBoxPart_ReleaseRecord(GuiObject* record);
