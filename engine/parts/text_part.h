// TextPart: a text in a box with a raised 3D border and an optional solid background.
// The text is a project string (by id, in the current locale) or a run-time text the
// program sets; it is laid out one line per line break, wrapped at the box width, or
// scrolled through the box by the caption-scroll machine. An overflowing text can be
// shortened and ended with "..." (truncation). It takes no input of its own and blinks
// like every captioned part.
//
// Ownership: the run-time text is always the part's, a block of its pool freed when
// replaced and at Destroy. SetText and Assign allocate max(length, capacity) + 1 units
// (the length alone when the pool has no block that large, and the capacity then shrinks
// to it) and SetTextBuffer capacity + 1, so the capacity GetTextBuffer reports is always
// held by the buffer. A CopyTo target (an update record) gets a copy of length + 1 units in
// its own pool; TextPart_ReleaseRecord frees it.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"
#include "engine/port/port_types.h"

struct DrawContext;

// Line gaps above this are refused by SetLineGap.
constexpr uint16_t TEXT_PART_MAX_LINE_GAP = 32;
// The fitted text is built in a buffer of this many units: at most 252 kept, "..." and
// the terminator.
constexpr int TEXT_PART_FIT_UNITS = 256;
constexpr int TEXT_PART_FIT_KEEP = TEXT_PART_FIT_UNITS - 4;

using TextFitBuffer = char16_t[TEXT_PART_FIT_UNITS];

struct TextPartRecord : ObjectRecordHeader {
  uint16_t stringId = 0;
  TextLayout textStyle{};
  uint16_t fontId = 0;
  uint16_t borderStyleId = 0;
  int16_t fillPattern = 0;
  uint32_t backgroundColor = 0;
  uint8_t singleLine = 0;
  uint16_t lineGap = 0;
  uint8_t unused1 = 0;  // not read by the part; carried by the remote encoding
  uint8_t unused2 = 0;
  CaptionScrollBlock scroll{};
  PartBlinkBlock blink{};
  uint16_t truncation = 0;
};

class TextPart : public PartBase {
 public:
  TextPart() { type = TYPE_TEXT_PART; }
  ~TextPart() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Frees the run-time text, then the part's Destroy.
  void Destroy() override;
  // The record's fields and blocks; the run-time text is not touched. No redraw.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The head and the own fields; the record's scroll and blink blocks are left as they
  // are.
  void GetAttributes(ObjectRecordHeader* out) override;
  // Both carry the own fields and the run-time text. Assign replaces its text only when
  // it differs from the source's or the new capacity outgrows the buffer; an exhausted
  // pool leaves the receiver without run-time text (still 1).
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  // Measured on the client rectangle less the margins (not the border's inside).
  uint16_t CaptionNeedsScroll() override;
  uint16_t IsCaptionScrollEnd() override;
  // Border, background, the (fitted) text and the blink overlay, with the part's line
  // gap in the context for the call.
  void DrawContents(Canvas* canvas) override;

  // Setters redraw (Invalidate with RedrawModeForColor, then FreeUnder) only on a
  // change, except where said.
  virtual void SetBorderStyle(uint16_t styleId);
  virtual uint16_t GetBorderStyle();
  virtual void SetFontId(uint16_t id);
  virtual uint16_t GetFontId();
  // Also with the current id while a run-time text exists: the text is dropped.
  virtual void SetStringId(uint16_t id);
  virtual uint16_t GetStringId();
  // Caption_StyleChanges decides.
  virtual void SetTextStyle(const TextLayout* layout);
  virtual TextLayout* GetTextStyle();
  virtual void SetBackgroundColor(uint32_t colour);
  virtual uint32_t GetBackgroundColor();
  // 0 for null. 1 without a redraw when the run-time text already equals it. An
  // exhausted pool (or a size past a pool request) leaves no run-time text, redraws
  // and answers 0.
  virtual uint32_t SetText(const char16_t* text);
  // min(size, length + 1) units of the shown text: terminated only when it fits. 0 for
  // a null buffer.
  virtual uint32_t GetText(char16_t* buffer, int32_t size);
  // A null buffer: capacity + 1 zeroed units of the part's pool (0 and nothing changed
  // when they cannot be had). Otherwise the buffer is taken; it must be a block of the
  // part's pool of at least capacity + 1 units. Redraws always.
  virtual uint32_t SetTextBuffer(uint32_t capacity, char16_t* buffer);
  // The run-time text (null when none); capacity may be null.
  virtual char16_t* GetTextBuffer(uint32_t* capacity);
  // Redraws only while the text-visible flag is set.
  virtual void SetTextColor(uint32_t colour);
  virtual uint32_t GetTextColor();
  virtual void SetFillPattern(int16_t pattern);
  virtual int16_t GetFillPattern();
  virtual uint16_t IsBorderSunken();
  // 0xFFFFFFFF without a background (fill pattern -1), else the background colour.
  virtual uint32_t GetEffectiveBackgroundColor();
  // INVALIDATE_FULL for 0xFFFFFFFF, else INVALIDATE_FOREGROUND.
  virtual uint16_t RedrawModeForColor(uint32_t colour);
  // Only 0..32.
  virtual void SetLineGap(uint16_t gap);
  virtual uint16_t GetLineGap();
  // Only 0 and 1; invalidates (without FreeUnder) even when unchanged.
  virtual void SetTruncation(uint16_t on);
  virtual uint16_t GetTruncation();

  // The run-time text, or the project string of the id ("" when it has none).
  const char16_t* ShownText();
  // The text as it fits the box (inner, less the margins) with the part's font opened
  // in dc: unchanged when it fits, else its longest prefix that fits with "..." behind
  // it, written into work.
  const char16_t* FitText(DrawContext* dc, const char16_t* text, TextFitBuffer& work,
                          const Rect& inner);

  // Fields, in the order of the class. Public: the remote GUI's codecs read and write
  // them.
  uint16_t fontId = 0;
  uint16_t stringId = 0;
  TextLayout textStyle{};
  int16_t fillPattern = 0;  // -1: no background
  uint16_t lineGap = 0;
  uint32_t backgroundColor = 0;
  char16_t* text = nullptr;  // run-time text in the part's pool; null: the string id
  uint32_t capacity = 0;     // given by SetTextBuffer (characters)
  uint16_t borderStyleId = 0;
  uint8_t singleLine = 1;
  uint16_t truncation = 0;

  // Bookkeeping, not copied: the characters the run-time text's buffer holds besides
  // its terminator.
  uint32_t textHeld = 0;

 private:
  void Redraw();
  // Frees the run-time text.
  void DropText();
};

// A text part in the application's current pool, or null.
GuiObject* TextPart_Create();

// Frees the run-time text CopyTo put into the record's pool, then the record. A record
// of another class is only freed.
void TextPart_ReleaseRecord(GuiObject* record);
