// PartBase: the base of every part (buttons, lamps, labels, edit boxes, ...). A part
// reports every event that reaches it to its parent container as a notification,
// blinks in the rhythm its container hands down, can join its container's tick list,
// and runs the caption-scroll machine on those ticks. Concrete parts draw in
// DrawContents and answer the two caption tests of the machine.
#pragma once

#include <cstdint>

#include "engine/objects/gui_object.h"

class ContainerBase;

// Blinking as a part and a captioned part's record carry it.
struct PartBlinkBlock {
  uint8_t on = 0;      // 1 blinking; other values are kept but do not blink
  uint8_t style = 0;   // 0 caption hidden, 1 caption in the blink colour, 2 exclusive or
  uint32_t color = 0;  // 0x00RRGGBB
};

// Copies a blink block; null blocks change nothing.
void PartBlink_Copy(PartBlinkBlock* destination, const PartBlinkBlock* source);
// The blink colour, 0 for a null block.
uint32_t PartBlink_GetColor(const PartBlinkBlock* block);

// Caption scrolling as a part and a captioned part's record carry it.
struct CaptionScrollBlock {
  uint8_t mode = 0;           // 0 none, 2 only while the caption overflows, other: always
  uint8_t loop = 0;           // 0: stop after one pass
  uint32_t startDelay = 0;    // ms before the first step
  uint32_t stepInterval = 0;  // ms between steps; 0: the caption never moves
  uint16_t step = 0;          // pixels per step
  uint8_t direction = 0;      // read by the scrolling text drawing and the end test
};

// Scroll mode that scrolls only a caption that does not fit its box.
constexpr uint8_t CAPTION_SCROLL_IF_OVERFLOWING = 2;

// Run states of the caption-scroll machine.
enum : uint8_t {
  CAPTION_SCROLL_STOPPED = 0,
  CAPTION_SCROLL_RUNNING = 1,
  CAPTION_SCROLL_PAUSED = 2,
};

// Machine states of the caption-scroll machine.
enum : uint8_t {
  CAPTION_STATE_START = 0,
  CAPTION_STATE_DELAY = 1,
  CAPTION_STATE_FITS = 2,
  CAPTION_STATE_SCROLLING = 3,
  CAPTION_STATE_END = 4,
};

class PartBase : public GuiObject {
 public:
  PartBase() { type = TYPE_PART_BASE; }
  ~PartBase() override = default;

  uint32_t Attach(GuiObject* newParent) override;  // answers NotifyParent's answer
  void Destroy() override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void Draw(Canvas* canvas) override;
  uint32_t PointerMove(uint32_t p1, uint32_t point) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  int32_t KeyDown(uint16_t key, uintptr_t p2) override;
  void KeyUp(uint16_t key, uintptr_t p2) override;
  void SetFocusChain() override;
  void ClearFocusChain() override;
  void OnTimer(uint16_t number) override;
  int32_t OnQuery(uintptr_t p1, uintptr_t p2) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // The parent's OnNotify(code, own id, p1, p2); -1 without a parent.
  virtual int32_t NotifyParent(uint16_t code, uintptr_t p1, uintptr_t p2);
  virtual void SetBlinkPrev(PartBase* part);
  virtual PartBase* GetBlinkPrev();
  virtual void SetBlinkNext(PartBase* part);
  virtual PartBase* GetBlinkNext();
  virtual void SetBlinkPhase(uint8_t phase);
  virtual uint8_t GetBlinkPhase();
  // 1 joins and 0 leaves the parent's blink list; other values are only stored.
  virtual void SetBlinking(uint8_t on);
  virtual uint8_t IsBlinking();
  virtual void StartBlinking();
  virtual void StopBlinking();
  virtual void SetBlinkStyle(uint8_t style);
  virtual uint8_t GetBlinkStyle();
  virtual void SetTickPrev(PartBase* part);
  virtual PartBase* GetTickPrev();
  virtual void SetTickNext(PartBase* part);
  virtual PartBase* GetTickNext();
  virtual void StartCaptionScroll();
  virtual void StopCaptionScroll();
  virtual void PauseCaptionScroll();
  virtual void ResumeCaptionScroll();
  virtual void SetCaptionScrollRunState(uint8_t state);
  virtual uint8_t GetCaptionScrollRunState();
  // Does the caption overflow its box: captioned parts answer; here 0.
  virtual uint16_t CaptionNeedsScroll();
  virtual void SetScrollStartDelay(uint32_t ms);
  virtual uint32_t GetScrollStartDelay();
  virtual void SetScrollStepInterval(uint32_t ms);
  virtual uint32_t GetScrollStepInterval();
  virtual void SetScrollStep(uint16_t pixels);
  virtual uint16_t GetScrollStep();
  virtual void SetScrollDirection(uint8_t direction);
  virtual uint8_t GetScrollDirection();
  virtual void SetScrollOffset(int32_t pixels);
  virtual int32_t GetScrollOffset();
  // Has the caption scrolled through: captioned parts answer; here 1.
  virtual uint16_t IsCaptionScrollEnd();
  virtual void SetScrollMode(uint8_t mode);
  virtual uint8_t GetScrollMode();
  // One step of the caption-scroll machine, on the system tick.
  virtual void CaptionScrollTick();
  // Draws the part; every concrete part overrides it.
  virtual void DrawContents(Canvas* canvas);

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  PartBlinkBlock blink{};
  uint8_t blinkPhase = 0;  // handed down by the parent
  PartBase* blinkPrev = nullptr;
  PartBase* blinkNext = nullptr;
  CaptionScrollBlock scroll{};
  uint8_t scrollRunState = CAPTION_SCROLL_STOPPED;
  uint8_t scrollState = CAPTION_STATE_START;
  int32_t scrollOffset = 0;
  uint64_t scrollStepTime = 0;       // PortTimeNow of the last step or start
  PartBase* partTickPrev = nullptr;  // the parent's tick list (not the system's)
  PartBase* partTickNext = nullptr;

 protected:
  // A record's blink block becomes the part's; a blinking part joins its container's
  // blink list (at creation there is no parent yet: Attach registers then).
  void TakeBlinkBlock(const PartBlinkBlock& block);

 private:
  // The parent when it is a container: only a container keeps blink and tick lists.
  ContainerBase* ParentContainer();
  // Scroll mode 2 and a caption that fits its box.
  bool CaptionFits();
  // The decision of states 0 and 1 on a caption that fits.
  void ReportFittingCaption();
};
