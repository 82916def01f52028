// CheckBoxPart: a square box with a check mark and a caption beside it. A click toggles
// it between off and on, showing a pressed state while the pointer holds it; it fills
// its area while focused, draws in its own colours while disabled, puts the box on the
// right for a right-to-left caption font, and takes its state through MSG_SET_STATE.
// The caption may scroll and blink like every captioned part.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"
#include "engine/parts/part_choice.h"

struct CheckBoxPartRecord : ObjectRecordHeader {
  uint16_t captionId = 0;
  TextLayout captionLayout{};
  uint16_t fontId = 0;
  uint8_t focusFillOff = 0;
  uint32_t focusColor = 0;
  uint32_t disabledBoxColor = 0;
  uint32_t disabledTextColor = 0;
  uint16_t boxSize = 0;
  uint16_t borderStyle = 0;
  uint32_t boxColor = 0;
  CaptionScrollBlock scroll{};
  PartBlinkBlock blink{};
};

class CheckBoxPart : public PartBase {
 public:
  CheckBoxPart() { type = TYPE_CHECK_BOX_PART; }
  ~CheckBoxPart() override = default;

  // MSG_SET_STATE: SetState with the low byte of p1, answers 1.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // The focus fill covers the whole part: a change redraws it all, with what lies below.
  void SetFocusFlag(uint16_t on) override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The record's scroll and blink blocks are left as they are.
  void GetAttributes(ObjectRecordHeader* out) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  uint16_t CaptionNeedsScroll() override;
  uint16_t IsCaptionScrollEnd() override;
  void DrawContents(Canvas* canvas) override;

  // Setters store a changed value and redraw the whole part (mode 1), shown or not.
  virtual void SetBorderStyle(uint16_t style);
  virtual uint16_t GetBorderStyle();
  virtual void SetFontId(uint16_t newFontId);
  virtual uint16_t GetFontId();
  virtual void SetCaptionId(uint16_t newCaptionId);
  virtual uint16_t GetCaptionId();
  // Taken by the rule of Caption_StyleChanges.
  virtual void SetTextStyle(const TextLayout* layout);
  virtual TextLayout* GetTextStyle();
  virtual void SetFocusColor(uint32_t colour);
  virtual uint32_t GetFocusColor();
  virtual void SetDisabledBoxColor(uint32_t colour);
  virtual uint32_t GetDisabledBoxColor();
  virtual void SetDisabledTextColor(uint32_t colour);
  virtual uint32_t GetDisabledTextColor();
  virtual void SetBoxColor(uint32_t colour);
  virtual uint32_t GetBoxColor();
  virtual void SetBoxSize(uint16_t pixels);
  virtual uint16_t GetBoxSize();
  virtual void SetFocusFillOff(uint8_t off);
  virtual uint8_t IsFocusFillOff();
  virtual void SetState(uint8_t newState);
  virtual uint8_t GetState();
  // The box and caption rectangles, laid out with the font the canvas's context holds
  // (right-to-left fonts put the box on the right). Null outputs are not written.
  virtual void GetLayoutRects(Canvas* canvas, Rect* box, Rect* caption);
  // The six-point mark in the caption's text colour; a filled rectangle for an inner box
  // less than 3 pixels across.
  virtual void DrawCheckMark(Canvas* canvas, const Rect* box);

  // Fields, in copy order. Public: the remote GUI's codecs read and write them.
  TextLayout captionLayout{};  // its text colour draws the mark too
  uint16_t captionId = 0;      // 0: no caption
  uint16_t fontId = 0;
  uint32_t disabledBoxColor = 0;
  uint32_t disabledTextColor = 0;
  uint16_t boxSize = 16;
  uint16_t borderStyle = 0;
  uint32_t boxColor = 0;
  uint32_t focusColor = 0;
  uint8_t focusFillOff = 0;
  uint8_t state = CHOICE_STATE_OFF;

 private:
  // The caption rectangle in the application canvas, for the fit tests.
  bool CaptionBoxForFit(Rect* box);
  void Redraw();
};

// A check box in the application's current pool, or null.
GuiObject* CheckBoxPart_Create();
