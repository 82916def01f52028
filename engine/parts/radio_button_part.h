// RadioButtonPart: a round mark with a caption beside it. A click switches it on, and
// switching it on switches off every sibling radio button of its group in the same
// container. Built as the check box is (focus fill, disabled colours, layout, caption
// scrolling and blinking, MSG_SET_STATE), but a sibling of it: neither copies into the
// other.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"
#include "engine/parts/part_choice.h"

struct RadioButtonPartRecord : ObjectRecordHeader {
  uint16_t captionId = 0;
  TextLayout captionLayout{};
  uint16_t fontId = 0;
  uint8_t focusFillOff = 0;
  uint32_t focusColor = 0;
  uint32_t disabledMarkColor = 0;
  uint32_t disabledTextColor = 0;
  uint16_t group = 0;
  uint16_t markSize = 0;
  uint16_t borderStyle = 0;
  uint32_t markColor = 0;
  CaptionScrollBlock scroll{};
  PartBlinkBlock blink{};
};

class RadioButtonPart : public PartBase {
 public:
  RadioButtonPart() { type = TYPE_RADIO_BUTTON_PART; }
  ~RadioButtonPart() override = default;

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
  virtual void SetDisabledMarkColor(uint32_t colour);
  virtual uint32_t GetDisabledMarkColor();
  virtual void SetDisabledTextColor(uint32_t colour);
  virtual uint32_t GetDisabledTextColor();
  virtual void SetMarkColor(uint32_t colour);
  virtual uint32_t GetMarkColor();
  virtual void SetMarkSize(uint16_t pixels);
  virtual uint16_t GetMarkSize();
  virtual void SetFocusFillOff(uint8_t off);
  virtual uint8_t IsFocusFillOff();
  // Stored only: no redraw, nobody switched off.
  virtual void SetGroup(uint16_t newGroup);
  virtual uint16_t GetGroup();
  // A change to 1 switches off the group's other radio buttons in the parent container
  // (those with another id); without a parent the state is only stored.
  virtual void SetState(uint8_t newState);
  virtual uint8_t GetState();
  // The mark and caption rectangles, laid out as the check box's with the mark size.
  virtual void GetLayoutRects(Canvas* canvas, Rect* mark, Rect* caption);
  // The dot: an ellipse a quarter in from each side of the inner mark rectangle, in the
  // caption's text colour.
  virtual void DrawMark(Canvas* canvas, const Rect* mark);

  // Fields, in copy order. Public: the remote GUI's codecs read and write them.
  TextLayout captionLayout{};  // its text colour draws the dot too
  uint16_t captionId = 0;      // 0: no caption
  uint16_t fontId = 0;
  uint32_t disabledMarkColor = 0;
  uint32_t disabledTextColor = 0;
  uint16_t group = 0;
  uint16_t markSize = 16;
  uint16_t borderStyle = 0;
  uint8_t state = CHOICE_STATE_OFF;
  uint8_t focusFillOff = 0;
  uint32_t focusColor = 0;
  uint32_t markColor = 0;

 private:
  // The caption rectangle in the application canvas, for the fit tests.
  bool CaptionBoxForFit(Rect* box);
  void Redraw();
};

// A radio button in the application's current pool, or null.
GuiObject* RadioButtonPart_Create();
