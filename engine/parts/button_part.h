// ButtonPart: the push button of a screen or pop-up window. A bevelled rectangle or
// ellipse, optionally filled and showing an image, with a caption that may scroll and
// blink. Inert, momentary or toggle; four looks (normal, on, focus, disabled) and four
// run-time images; hit margins that shrink the area taking a press; an auto-repeat
// timer that reports to the parent while the button is held.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/container_base.h"
#include "engine/objects/part_base.h"

struct Caption;

// Flag-word bits of the button; they travel with the flag word to remote clients.
enum : uint32_t {
  BUTTON_FLAG_PRESSED = 0x10000,    // the pointer holds the button
  BUTTON_FLAG_REPEATING = 0x20000,  // the repeat timer runs
};

enum : uint8_t {
  BUTTON_KIND_INERT = 0,
  BUTTON_KIND_MOMENTARY = 1,
  BUTTON_KIND_TOGGLE = 2,
};

enum : uint8_t {
  BUTTON_SHAPE_RECT = 0,
  BUTTON_SHAPE_RECT_IMAGE = 1,
  BUTTON_SHAPE_NONE = 2,
  BUTTON_SHAPE_ELLIPSE = 3,
};

// States: 0 off, 1 pressed (momentary) or on (toggle), 4 toggle pressed while off,
// 5 toggle pressed while on; others only through SetState.
enum : uint8_t {
  BUTTON_STATE_OFF = 0,
  BUTTON_STATE_ON = 1,
  BUTTON_STATE_PRESSED_OFF = 4,
  BUTTON_STATE_PRESSED_ON = 5,
};

// Run-time image indexes.
enum : uint8_t {
  BUTTON_IMAGE_NORMAL = 0,
  BUTTON_IMAGE_ON = 1,
  BUTTON_IMAGE_FOCUS = 2,
  BUTTON_IMAGE_DISABLED = 3,
  BUTTON_IMAGE_COUNT = 4,
};

// Who holds a run-time image slot's image.
enum : uint8_t {
  BUTTON_IMAGE_NONE = 0,
  BUTTON_IMAGE_CALLERS = 1,  // SetImage: the caller's reference, registered under the id
  BUTTON_IMAGE_OWNED = 2,    // Assign: a ZMemAlloc cell holding a ZMemAlloc image record
};

struct ButtonPartRecord : ObjectRecordHeader {
  uint16_t captionId = 0;
  TextLayout captionLayout{};
  uint16_t fontId = 0;
  uint16_t borderStyle = 0;
  BackgroundBlock onLook{};
  BackgroundBlock normalLook{};
  BackgroundBlock focusLook{};
  BackgroundBlock disabledLook{};
  uint8_t kind = 0;
  uint8_t shape = 0;
  uint8_t focusLookOff = 0;
  CaptionScrollBlock scroll{};
  PartBlinkBlock blink{};
};

class ButtonPart : public PartBase {
 public:
  ButtonPart() { type = TYPE_BUTTON_PART; }
  ~ButtonPart() override = default;

  // MSG_SET_STATE: SetState with the low byte of p1, answers 1.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  void SetFocusFlag(uint16_t on) override;
  // Copies a container parent's margins, then the part's Attach.
  uint32_t Attach(GuiObject* newParent) override;
  // Unregisters the callers' images, frees the owned ones, then the part's Destroy.
  void Destroy() override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The record's scroll and blink blocks are left as they are.
  void GetAttributes(ObjectRecordHeader* out) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  void OnTimer(uint16_t number) override;
  // Refuses (decision 2: swallowed) a press outside the hit area.
  uint16_t PrePointerDown(uint32_t p1, uint32_t point, uint32_t* decision) override;
  // The active or client rectangle less the margins, edges included.
  uint16_t HitTest(uint32_t point) override;
  // The button fields and the dynamic-image ids; the images found under the ids are
  // taken out of the table into owned cells. 0 when a cell cannot be had (the fields
  // and the earlier slots are taken by then).
  uint32_t Assign(GuiObject& source) override;
  // The button fields and the dynamic-image ids; not the margins, images or
  // auto-repeat settings.
  uint32_t CopyTo(GuiObject& target) override;
  uint16_t CaptionNeedsScroll() override;
  uint16_t IsCaptionScrollEnd() override;
  void DrawContents(Canvas* canvas) override;

  virtual void SetKind(uint8_t newKind);
  virtual uint8_t GetKind();
  virtual void SetShape(uint8_t newShape);
  virtual uint8_t GetShape();
  virtual void SetBorderStyle(uint16_t style);
  virtual uint16_t GetBorderStyle();
  // A look is taken when it is the button's own block or differs in pattern, colours
  // or image id; the button redraws when it is the look shown.
  virtual void SetOnLook(const BackgroundBlock* look);
  virtual BackgroundBlock* GetOnLook();
  virtual void SetNormalLook(const BackgroundBlock* look);
  virtual BackgroundBlock* GetNormalLook();
  virtual void SetFocusLook(const BackgroundBlock* look);
  virtual BackgroundBlock* GetFocusLook();
  virtual void SetDisabledLook(const BackgroundBlock* look);
  virtual BackgroundBlock* GetDisabledLook();
  virtual void SetFontId(uint16_t newFontId);
  virtual uint16_t GetFontId();
  virtual void SetCaptionId(uint16_t newCaptionId);
  virtual uint16_t GetCaptionId();
  virtual void SetTextStyle(const TextLayout* layout);
  virtual TextLayout* GetTextStyle();
  // Redraws only when the bevel, the shown look or the shown images change.
  virtual void SetState(uint8_t newState);
  virtual uint8_t GetState();
  virtual uint16_t IsBevelPressed();
  // Disabled, then state 1 or 5, then focus (unless switched off), then normal.
  virtual BackgroundBlock* GetCurrentLook();
  virtual void SetFocusLookOff(uint8_t off);
  virtual uint8_t IsFocusLookOff();
  // 1 when B has no fill and A has one or a differs from b; else 2.
  virtual uint16_t GetLookChangeMode(uint16_t a, const BackgroundBlock* lookA, uint16_t b,
                                     const BackgroundBlock* lookB);
  virtual void SetIgnoreQueuedRelease(uint8_t ignore);
  // 2 when the button covers its whole area, else 1.
  virtual uint16_t GetRedrawMode();
  // Stores and registers the caller's reference (never freed here); answers the
  // previous one, or null for a slot that held an owned image (freed) or an index
  // above 3.
  virtual ImageRef SetImage(uint8_t index, ImageRef ref);
  // Disabled, then focus (unless switched off), then state 1 or 5, then normal.
  virtual ImageRef GetCurrentImage();
  virtual void SetAutoRepeat(uint8_t on, uint32_t periodMs);
  virtual void GetAutoRepeat(uint8_t* on, uint32_t* periodMs);
  virtual void SetRepeatPeriod(uint32_t periodMs);
  virtual void GetRepeatPeriod(uint32_t* periodMs);
  // Selectors as the containers' (MARGIN_ALL, _TOP, _BOTTOM, _LEFT, _RIGHT); values
  // clamped to 0..0xffff.
  virtual void SetMargin(uint16_t selector, int32_t value);
  // MARGIN_ALL: the common value, or 0xFFFFFFFF when they differ; unknown selectors
  // leave out untouched.
  virtual void GetMargin(uint16_t selector, uint32_t* out);

  // Fields, in the order the remote GUI carries them. Public: its codecs read and
  // write them.
  uint16_t captionId = 0;  // 0: no caption
  uint16_t fontId = 0;
  TextLayout captionLayout{};
  BackgroundBlock onLook{};
  BackgroundBlock normalLook{};
  BackgroundBlock focusLook{};
  BackgroundBlock disabledLook{};
  uint8_t kind = BUTTON_KIND_INERT;
  uint8_t shape = BUTTON_SHAPE_RECT;
  uint8_t state = BUTTON_STATE_OFF;
  uint8_t ignoreQueuedRelease = 0;
  uint16_t marginTop = 0;
  uint16_t marginBottom = 0;
  uint16_t marginLeft = 0;
  uint16_t marginRight = 0;
  ImageRef images[BUTTON_IMAGE_COUNT] = {};
  uint16_t borderStyle = 0;  // 0: the bevel is never drawn pressed
  uint8_t focusLookOff = 0;
  uint8_t autoRepeat = 0;
  uint32_t repeatPeriod = 0;  // ms
  uint16_t imageIds[BUTTON_IMAGE_COUNT] = {};  // dynamic-image entries, 0: none
  // Not carried: who holds each slot's image (BUTTON_IMAGE_...).
  uint8_t imageOrigins[BUTTON_IMAGE_COUNT] = {};

 private:
  // The inner rectangle of the bevel, computed without drawing.
  void BevelInner(const Rect& r, Rect* inner, int16_t pressed);
  // The caption in the unpressed bevel's inner rectangle, as the fit tests measure it.
  Caption FitCaption();
  void Redraw();
  void RedrawIfVisible();
  void SetLook(BackgroundBlock& own, const BackgroundBlock* given);
  // Empties a slot: an owned image freed, a caller's one unregistered.
  void ReleaseImage(uint8_t index);
  void StartRepeat();
};

// A button in the application's current pool, or null.
GuiObject* ButtonPart_Create();

// Frees an update record filled by CopyTo: it holds no images of its own (CopyTo
// copies only their ids, which must not be unregistered), then the record.
void ButtonPart_ReleaseRecord(GuiObject* record);
