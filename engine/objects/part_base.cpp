/*
 * Turns each input, focus, timer, query, paint and life event of a part into a notification to its
 * parent through NotifyParent, and passes the parent's answer back where the event has one.
 * Blinking and caption scrolling are kept as field blocks. When the parent is a container, the
 * part puts itself on that container's blink and tick lists, whose links are the part's own
 * prev/next fields. On each system tick, CaptionScrollTick runs one step of the caption-scroll
 * machine (start, delay, fits, scrolling, end) and asks the virtual caption tests of concrete
 * parts. Start, Stop, Pause and Resume change the run state and tick-list membership; Attach
 * starts the machine and Destroy stops it.
 */
#include "engine/objects/part_base.h"

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/port/port_timer.h"

namespace {

// Everything but the list links: the receiver keeps its own, which its container's
// lists rely on.
void CopyPartFields(const PartBase& from, PartBase& to) {
  // The copied switch is not acted on: the receiver joins or leaves no blink list here.
  PartBlink_Copy(&to.blink, &from.blink);
  to.blinkPhase = from.blinkPhase;
  to.scroll = from.scroll;
  to.scrollRunState = from.scrollRunState;
  to.scrollState = from.scrollState;
  to.scrollOffset = from.scrollOffset;
  to.scrollStepTime = from.scrollStepTime;
}

uint64_t Now() {
  uint64_t now = 0;
  PortTimeNow(&now);
  return now;
}

}  // namespace

// ---- blink blocks -------------------------------------------------------------

void PartBlink_Copy(PartBlinkBlock* destination, const PartBlinkBlock* source) {
  if (destination == nullptr || source == nullptr) {
    LOG_ERROR("ENGINE", "PartBlink_Copy: no block");
    return;
  }
  *destination = *source;
}

uint32_t PartBlink_GetColor(const PartBlinkBlock* block) {
  if (block == nullptr) {
    LOG_ERROR("ENGINE", "PartBlink_GetColor: no block");
    return 0;
  }
  return block->color;
}

// ---- life -------------------------------------------------------------------

uint32_t PartBase::Attach(GuiObject* newParent) {
  if (GuiObject::Attach(newParent) == 0) {
    return 0;
  }
  // Scrolling from a record starts only now: joining the tick list needs the container parent that
  // the base Attach has just set.
  if (scroll.mode != 0) {
    StartCaptionScroll();
  }
  // At record time there was no parent to register with, so a blinking part joins the blink list
  // here.
  if (IsBlinking() == 1) {
    if (ContainerBase* container = ParentContainer()) {
      container->RegisterBlinkPart(this);
    }
  }
  // -1 (nobody answered) is success too: only 0 fails.
  return static_cast<uint32_t>(NotifyParent(NOTIFY_ATTACHED, 0, 0));
}

void PartBase::Destroy() {
  if (scroll.mode != 0) {
    StopCaptionScroll();
  }
  // Whatever the switch and the mode say now: a part listed under an earlier value
  // would stay on a list after it is freed.
  if (ContainerBase* container = ParentContainer()) {
    container->UnregisterBlinkPart(this);
    container->UnregisterTickPart(this);
  }
  GuiObject::Destroy();
  // Told after the base teardown; if no parent is left by then, NotifyParent answers -1 and
  // nothing is sent.
  NotifyParent(NOTIFY_DESTROYED, 0, 0);
  // The parent may have started a timer on the part while told.
  PortTimerStopAll(this);
}

uint32_t PartBase::SetAttributes(const ObjectRecordHeader* record) {
  // Any nonzero base answer becomes 1.
  return GuiObject::SetAttributes(record) != 0 ? 1 : 0;
}

// ---- painting ---------------------------------------------------------------

void PartBase::Draw(Canvas* canvas) {
  // The flag skips only the part's own drawing; the parent still gets NOTIFY_PAINTED with the
  // canvas as p1.
  if (TestFlagBits(OBJ_FLAG_NO_CONTENTS) == 0) {
    DrawContents(canvas);
  }
  NotifyParent(NOTIFY_PAINTED, reinterpret_cast<uintptr_t>(canvas), 0);
}

void PartBase::DrawContents(Canvas*) {}

// ---- input --------------------------------------------------------------------

uint32_t PartBase::PointerMove(uint32_t p1, uint32_t point) {
  // The parent's answer is passed on as is, so an unanswered -1 arrives as 0xFFFFFFFF.
  return static_cast<uint32_t>(NotifyParent(NOTIFY_POINTER_MOVE, p1, point));
}

// Always 1: the part takes the press whatever the parent answers.
uint32_t PartBase::PointerDown(uint32_t p1, uint32_t point) {
  NotifyParent(NOTIFY_PRESSED, p1, point);
  return 1;
}

void PartBase::PointerUp(uint32_t p1, uint32_t point) {
  NotifyParent(NOTIFY_RELEASED, p1, point);
  // NOTIFY_RELEASED is always sent, but NOTIFY_CLICKED only when the release point still hits the
  // part, so releasing outside it gives no click.
  if (HitTest(point) == 1) {
    NotifyParent(NOTIFY_CLICKED, 0, 0);
  }
}

int32_t PartBase::KeyDown(uint16_t key, uintptr_t p2) {
  const int32_t answer = NotifyParent(NOTIFY_KEY_DOWN, key, p2);
  // No parent or no answer (-1) reads as 0; an answer of 1 passes through.
  return answer == -1 ? 0 : answer;
}

void PartBase::KeyUp(uint16_t key, uintptr_t p2) { NotifyParent(NOTIFY_KEY_UP, key, p2); }

void PartBase::SetFocusChain() {
  // Base first, so the parent is told after the focus is already set.
  GuiObject::SetFocusChain();
  NotifyParent(NOTIFY_FOCUS_GAINED, 0, 0);
}

void PartBase::ClearFocusChain() {
  GuiObject::ClearFocusChain();
  NotifyParent(NOTIFY_FOCUS_LOST, 0, 0);
}

void PartBase::OnTimer(uint16_t number) {
  // Only the system tick drives the scroll machine; every timer number, the tick included, still
  // reaches the parent.
  if (number == TIMER_SYSTEM_TICK) {
    CaptionScrollTick();
  }
  NotifyParent(NOTIFY_TIMER, number, 0);
}

int32_t PartBase::OnQuery(uintptr_t p1, uintptr_t p2) {
  return NotifyParent(NOTIFY_QUERY, p1, p2);
}

int32_t PartBase::NotifyParent(uint16_t code, uintptr_t p1, uintptr_t p2) {
  GuiObject* to = GetParent();
  if (to == nullptr) {
    return -1;
  }
  // The part's own id tells the parent which child is reporting.
  return to->OnNotify(code, GetId(), p1, p2);
}

// ---- state copies -----------------------------------------------------------

uint32_t PartBase::CopyTo(GuiObject& target) {
  // The type is checked before the base copy, so a target that is not a part is not half written.
  auto* other = dynamic_cast<PartBase*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "PartBase::CopyTo: target is not a part (id=%u)", id);
    return 0;
  }
  if (GuiObject::CopyTo(target) != 1) {
    return 0;
  }
  CopyPartFields(*this, *other);
  return 1;
}

uint32_t PartBase::Assign(GuiObject& source) {
  auto* other = dynamic_cast<PartBase*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "PartBase::Assign: source is not a part (id=%u)", id);
    return 0;
  }
  if (GuiObject::Assign(source) != 1) {
    return 0;
  }
  // Here the source's fields come into this part, the opposite direction from CopyTo; the repaint
  // shows the new blink and scroll state.
  CopyPartFields(*other, *this);
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

// ---- blinking -----------------------------------------------------------------

void PartBase::SetBlinkPrev(PartBase* part) { blinkPrev = part; }
PartBase* PartBase::GetBlinkPrev() { return blinkPrev; }
void PartBase::SetBlinkNext(PartBase* part) { blinkNext = part; }
PartBase* PartBase::GetBlinkNext() { return blinkNext; }

void PartBase::SetBlinkPhase(uint8_t phase) {
  // An unchanged phase causes no invalidation.
  if (phase == blinkPhase) {
    return;
  }
  blinkPhase = phase;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint8_t PartBase::GetBlinkPhase() { return blinkPhase; }

void PartBase::TakeBlinkBlock(const PartBlinkBlock& block) {
  PartBlink_Copy(&blink, &block);
  // Only registers: a block with on 0 does not take the part off a list it is already on.
  if (IsBlinking() == 1) {
    if (ContainerBase* container = ParentContainer()) {
      container->RegisterBlinkPart(this);
    }
  }
}

void PartBase::SetBlinking(uint8_t on) {
  // Stored even without a container, so Attach can register later. A value such as 3 is kept but
  // joins nothing, and Attach's == 1 test skips it too.
  blink.on = on;
  ContainerBase* container = ParentContainer();
  if (container == nullptr) {
    return;
  }
  if (on == 0) {
    container->UnregisterBlinkPart(this);
  } else if (on == 1) {
    container->RegisterBlinkPart(this);
  }
}

uint8_t PartBase::IsBlinking() { return blink.on; }
void PartBase::StartBlinking() { SetBlinking(1); }
void PartBase::StopBlinking() { SetBlinking(0); }
void PartBase::SetBlinkStyle(uint8_t style) { blink.style = style; }
uint8_t PartBase::GetBlinkStyle() { return blink.style; }

// ---- ticking ------------------------------------------------------------------

void PartBase::SetTickPrev(PartBase* part) { partTickPrev = part; }
PartBase* PartBase::GetTickPrev() { return partTickPrev; }
void PartBase::SetTickNext(PartBase* part) { partTickNext = part; }
PartBase* PartBase::GetTickNext() { return partTickNext; }

// ---- the caption-scroll machine ---------------------------------------------------

void PartBase::StartCaptionScroll() {
  if (scroll.mode == 0) {
    return;
  }
  // scrollState is left as it is; after StopCaptionScroll it is START, so the machine begins with
  // the delay test.
  scrollRunState = CAPTION_SCROLL_RUNNING;
  if (ContainerBase* container = ParentContainer()) {
    container->RegisterTickPart(this);
  }
  SetScrollOffset(0);
  scrollStepTime = Now();
  Invalidate(nullptr, INVALIDATE_FULL);
}

void PartBase::StopCaptionScroll() {
  if (scroll.mode == 0) {
    return;
  }
  // Resets the state and offset so the next start scrolls from the beginning.
  scrollRunState = CAPTION_SCROLL_STOPPED;
  scrollState = CAPTION_STATE_START;
  SetScrollOffset(0);
  if (ContainerBase* container = ParentContainer()) {
    container->UnregisterTickPart(this);
  }
  Invalidate(nullptr, INVALIDATE_FULL);
}

void PartBase::PauseCaptionScroll() {
  if (scroll.mode == 0) {
    return;
  }
  // Keeps the state and offset; leaving the tick list means no ticks arrive until Resume.
  scrollRunState = CAPTION_SCROLL_PAUSED;
  if (ContainerBase* container = ParentContainer()) {
    container->UnregisterTickPart(this);
  }
}

void PartBase::ResumeCaptionScroll() {
  if (scroll.mode == 0) {
    return;
  }
  scrollRunState = CAPTION_SCROLL_RUNNING;
  if (ContainerBase* container = ParentContainer()) {
    container->RegisterTickPart(this);
  }
  // Resets the step time so the paused time does not count toward the next step.
  scrollStepTime = Now();
}

void PartBase::CaptionScrollTick() {
  const uint64_t now = Now();
  // The machine acts only while running; a stopped or paused part that still gets ticks does
  // nothing.
  if (scrollRunState != CAPTION_SCROLL_RUNNING) {
    return;
  }
  // Milliseconds since the last step, or since start or resume.
  const uint32_t elapsed = PortTimeDiff(&scrollStepTime, &now);
  switch (scrollState) {
    case CAPTION_STATE_START:
      // The step time is not reset on entering DELAY, so the delay counts from StartCaptionScroll.
      if (scroll.startDelay != 0) {
        scrollState = CAPTION_STATE_DELAY;
      } else if (CaptionFits()) {
        ReportFittingCaption();
      } else {
        // The first step counts from the start.
        scrollState = CAPTION_STATE_SCROLLING;
      }
      break;
    case CAPTION_STATE_DELAY:
      // With startDelay 500, ticks before 500 ms wait; the first tick at 500 or later decides
      // between fits and scrolling.
      if (elapsed < scroll.startDelay) {
        break;
      }
      if (CaptionFits()) {
        ReportFittingCaption();
      } else {
        scrollState = CAPTION_STATE_SCROLLING;
        scrollStepTime = now;
      }
      break;
    case CAPTION_STATE_FITS:
      // FITS is reached only through CaptionFits, which means mode 2; in any other mode the state
      // just waits. While the caption still fits, each tick reports the end again when looping, or
      // stops when not.
      if (scroll.mode != CAPTION_SCROLL_IF_OVERFLOWING) {
        break;
      }
      if (CaptionNeedsScroll() == 0) {
        NotifyParent(NOTIFY_CAPTION_SCROLL_END, 0, 0);
        if (scroll.loop == 0) {
          StopCaptionScroll();
        }
      } else {
        scrollState = CAPTION_STATE_SCROLLING;
        scrollStepTime = now;
      }
      break;
    case CAPTION_STATE_SCROLLING:
      if (CaptionFits()) {
        scrollState = CAPTION_STATE_END;
        break;
      }
      // With stepInterval 50 and step 2, a tick at 50 ms moves the offset from 0 to 2 and restarts
      // the interval; an interval of 0 never moves the caption.
      if (scroll.stepInterval == 0 || elapsed < scroll.stepInterval) {
        break;
      }
      // Wraps rather than overflows: the offset of a caption scrolling for ever.
      scrollOffset = static_cast<int32_t>(static_cast<uint32_t>(scrollOffset) +
                                              static_cast<uint32_t>(scroll.step));
      scrollStepTime = now;
      Invalidate(nullptr, INVALIDATE_FULL);
      // The end test runs after each step, so the offset that reached the end is the one drawn.
      if (IsCaptionScrollEnd() == 1) {
        scrollState = CAPTION_STATE_END;
      }
      break;
    case CAPTION_STATE_END:
      // End of a pass: stop when not looping, wait in FITS if the caption now fits, otherwise
      // scroll again from offset 0.
      NotifyParent(NOTIFY_CAPTION_SCROLL_END, 0, 0);
      if (scroll.loop == 0) {
        StopCaptionScroll();
        scrollStepTime = now;
        Invalidate(nullptr, INVALIDATE_FULL);
      } else if (CaptionFits()) {
        scrollState = CAPTION_STATE_FITS;
      } else {
        SetScrollOffset(0);
        scrollState = CAPTION_STATE_SCROLLING;
        scrollStepTime = now;
        Invalidate(nullptr, INVALIDATE_FULL);
      }
      break;
    default:
      break;
  }
}

// Sets the state only; tick-list membership does not follow.
void PartBase::SetCaptionScrollRunState(uint8_t state) { scrollRunState = state; }
uint8_t PartBase::GetCaptionScrollRunState() { return scrollRunState; }
// With this base answer, a mode 2 caption always counts as fitting.
uint16_t PartBase::CaptionNeedsScroll() { return 0; }
void PartBase::SetScrollStartDelay(uint32_t ms) { scroll.startDelay = ms; }
uint32_t PartBase::GetScrollStartDelay() { return scroll.startDelay; }
void PartBase::SetScrollStepInterval(uint32_t ms) { scroll.stepInterval = ms; }
uint32_t PartBase::GetScrollStepInterval() { return scroll.stepInterval; }
void PartBase::SetScrollStep(uint16_t pixels) { scroll.step = pixels; }
uint16_t PartBase::GetScrollStep() { return scroll.step; }
void PartBase::SetScrollDirection(uint8_t direction) { scroll.direction = direction; }
uint8_t PartBase::GetScrollDirection() { return scroll.direction; }
// A plain store with no repaint; the machine invalidates after it.
void PartBase::SetScrollOffset(int32_t pixels) { scrollOffset = pixels; }
int32_t PartBase::GetScrollOffset() { return scrollOffset; }
// With this base answer, a pass ends after its first step.
uint16_t PartBase::IsCaptionScrollEnd() { return 1; }
void PartBase::SetScrollMode(uint8_t mode) { scroll.mode = mode; }
uint8_t PartBase::GetScrollMode() { return scroll.mode; }

// ---- helpers ------------------------------------------------------------------

ContainerBase* PartBase::ParentContainer() { return dynamic_cast<ContainerBase*>(GetParent()); }

bool PartBase::CaptionFits() {
  // Mode 2 with CaptionNeedsScroll 0 gives true; every other mode gives false, so those modes
  // always scroll.
  return scroll.mode == CAPTION_SCROLL_IF_OVERFLOWING && CaptionNeedsScroll() == 0;
}

void PartBase::ReportFittingCaption() {
  // The end is reported before stopping, so the parent hears it once even when the machine halts.
  NotifyParent(NOTIFY_CAPTION_SCROLL_END, 0, 0);
  if (scroll.loop == 0) {
    StopCaptionScroll();
  } else {
    scrollState = CAPTION_STATE_FITS;
  }
}
