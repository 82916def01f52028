// ImeEditPart: an edit box that turns typed Latin letters into half-width katakana
// through the host's romaji lookup while they are typed, can overwrite the character
// at the caret, and asks the host for its caret instead of drawing one.
//
// Letters of an unfinished syllable stand in the text as they are typed (up to
// IME_PENDING_MAX units beyond the capacity: the class's buffers hold that much more)
// and are replaced once the syllable is complete. They are the part's own state: not
// in the record and never copied.
//
// The host caret is withdrawn (kind 0) when the part is hidden or destroyed, and when it
// is drawn without the focus while no other input-method edit part has it.
#pragma once

#include <cstdint>

#include "engine/parts/edit_box_part.h"
#include "engine/parts/ime_composition.h"

// Option bits of the flag word, used only by this class.
enum : uint32_t {
  IME_FLAG_OVERWRITE = 0x100,
  IME_FLAG_COMPOSE = 0x200,
  IME_FLAG_CARET_VARIANT = 0x400,  // passed to the host as caret kind bit 0x02
};

// Caret kind bits handed to the host.
enum : uint8_t {
  IME_CARET_HOST = 0x80,
  IME_CARET_SHOWN = 0x01,
  IME_CARET_VARIANT = 0x02,
  IME_CARET_OVERWRITE = 0x04,
  IME_CARET_COMPOSE = 0x10,
};

struct ImeEditPartRecord : EditBoxPartRecord {
  uint32_t caretColor = 0;  // 0x00RRGGBB
};

class ImeEditPart : public EditBoxPart {
 public:
  ImeEditPart() { type = TYPE_IME_EDIT_PART; }
  ~ImeEditPart() override = default;
  ImeEditPart(const ImeEditPart&) = delete;
  ImeEditPart& operator=(const ImeEditPart&) = delete;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Hiding withdraws the host caret first.
  void SetVisible(uint16_t on) override;
  // Withdraws the host caret, then the edit box's.
  void Destroy() override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  // Backspace drops the last pending letter, Left empties them, Right empties them
  // unless the caret is at the end; then the edit box's KeyDown.
  int32_t KeyDown(uint16_t key, uintptr_t p2) override;
  // Romaji composition (IME_FLAG_COMPOSE, with the host's lookup) and overwrite.
  void OnChar(uint16_t character, uintptr_t p2) override;
  // The edit box's, then the caret colour. The pending letters are not copied; Assign
  // drops the receiver's, since its text is no longer the one they were typed into.
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  void DrawContents(Canvas* canvas) override;
  uint32_t TextAllowance() const override { return IME_PENDING_MAX; }
  // A text, value, capacity or caret set from outside ends the syllable: the letters
  // typed so far stay as they are, since what precedes the caret is no longer them.
  uint32_t SetCapacity(uint32_t newCapacity, char16_t* buffer) override;
  uint32_t SetText(const char16_t* newText) override;
  uint16_t SetValue(uint32_t value) override;
  void SetCaretIndex(uint16_t index) override;

  // 0 clears, the option's bit sets (then Invalidate(null, 0) and 1); any other value
  // answers 0 and changes nothing. The getters answer the bit or 0.
  virtual uint32_t SetOverwriteMode(uint16_t value);
  virtual uint16_t GetOverwriteMode();
  virtual uint32_t SetComposeMode(uint16_t value);
  virtual uint16_t GetComposeMode();
  virtual uint32_t SetCaretVariant(uint16_t value);
  virtual uint16_t GetCaretVariant();

  // Fields, after the edit box's.
  uint32_t caretColor = 0;
  ImePending pending{};

 private:
  uint32_t SetOption(uint32_t bit, uint16_t value);
  // A character as typed: with overwrite the one at the caret goes first.
  void InsertOrdinary(uint16_t character);
  void ApplyComposeStep(const ImeComposeStep& step, uint16_t character);
};

// An input-method edit part in the application's current pool with its two buffers for
// the default capacity, or null.
GuiObject* ImeEditPart_Create();
