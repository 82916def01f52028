/*
 * Runs a button part. It draws a bevelled rectangle, an image rectangle or an ellipse in one of
 * four looks, chosen from the enabled flag, the on/off state and focus, with an optional run-time
 * image per slot and a caption on top. It turns presses and releases into state changes,
 * auto-repeat notifications and PartBase's notifications. SetState, SetFocusFlag and the setters
 * compare what is shown before and after, and redraw only when it differs, using GetRedrawMode to
 * choose a full or a foreground redraw. Each image slot is empty, an owned cell the button frees,
 * or a caller's reference registered in the dynamic image table under the id kept in imageIds.
 */
#include "engine/parts/button_part.h"

#include <algorithm>
#include <iterator>

#include "common/log.h"
#include "common/zmem.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"
#include "engine/parts/part_images.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_timer.h"

namespace {

// PRESSED_ON counts as on, so a toggle that is on keeps the on look while it is held down.
bool IsOnState(uint8_t state) {
  return state == BUTTON_STATE_ON || state == BUTTON_STATE_PRESSED_ON;
}

// Looks are compared field by field: the blocks hold padding.
bool SameLook(const BackgroundBlock& a, const BackgroundBlock& b) {
  return a.fillPattern == b.fillPattern && a.foreground == b.foreground &&
         a.background == b.background && a.imageId == b.imageId;
}

// CopyTo and Assign both use this. It copies the slots' ids but not their image refs or origins,
// so the receiver keeps its own images until Assign rebuilds them from the ids. Margins, repeat
// settings, scroll and blink are not copied.
void CopyButtonFields(const ButtonPart& from, ButtonPart& to) {
  to.onLook = from.onLook;
  to.normalLook = from.normalLook;
  to.focusLook = from.focusLook;
  to.disabledLook = from.disabledLook;
  to.fontId = from.fontId;
  to.captionId = from.captionId;
  to.captionLayout = from.captionLayout;
  to.borderStyle = from.borderStyle;
  to.focusLookOff = from.focusLookOff;
  to.kind = from.kind;
  to.shape = from.shape;
  to.state = from.state;
  to.ignoreQueuedRelease = from.ignoreQueuedRelease;
  std::copy(std::begin(from.imageIds), std::end(from.imageIds), std::begin(to.imageIds));
}

// The border group is the current application's id, or 0 when there is no application.
int16_t BorderGroup() {
  GuiSystem* app = GetApplication();
  return app != nullptr ? static_cast<int16_t>(app->GetId()) : int16_t{0};
}

// An unknown selector sets *known to false and answers marginTop only because a reference must be
// returned. A caller has to check known before it writes through the result.
uint16_t& MarginOf(ButtonPart& b, uint16_t selector, bool* known) {
  *known = true;
  switch (selector) {
    case MARGIN_TOP:
      return b.marginTop;
    case MARGIN_BOTTOM:
      return b.marginBottom;
    case MARGIN_LEFT:
      return b.marginLeft;
    case MARGIN_RIGHT:
      return b.marginRight;
    default:
      *known = false;
      return b.marginTop;
  }
}

// Image types drawn with transparent pixels: colour keys, key indexes, alpha.
bool ImageHasTransparency(uint16_t imageType) {
  return (imageType >= 10 && imageType <= 17) || imageType == 26 || imageType == 27;
}

}  // namespace

GuiObject* ButtonPart_Create() { return PartCreate<ButtonPart>("ButtonPart_Create"); }

// Callers' registrations are left alone here. Only owned cells belong to the record, so only those
// are freed before the object.
void ButtonPart_ReleaseRecord(GuiObject* record) {
  if (auto* button = dynamic_cast<ButtonPart*>(record)) {
    // A record is never assigned into, but an owned cell must not outlive it.
    for (uint8_t i = 0; i < BUTTON_IMAGE_COUNT; ++i) {
      if (button->imageOrigins[i] == BUTTON_IMAGE_OWNED) {
        PartImage_FreeOwnedCell(button->images[i]);
      }
    }
  }
  GuiObject_Free(record);
}

// ---- messages and life ----------------------------------------------------------

int32_t ButtonPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  switch (code) {
    case MSG_SET_STATE:
      // The new state is taken from the low byte of p1.
      SetState(static_cast<uint8_t>(p1 & 0xffu));
      return 1;
    case MSG_NULL:
      return -1;
    default:
      return PartBase::HandleMessage(code, p1, p2);
  }
}

int32_t ButtonPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

// A container parent's four margins are copied in, each truncated to 16 bits, before PartBase
// attaches. With any other parent, the margins are left as they were.
uint32_t ButtonPart::Attach(GuiObject* newParent) {
  if (auto* container = dynamic_cast<ContainerBase*>(newParent)) {
    for (uint16_t selector : {MARGIN_TOP, MARGIN_BOTTOM, MARGIN_LEFT, MARGIN_RIGHT}) {
      uint32_t value = 0;
      container->GetMargin(selector, &value);
      bool known = false;
      MarginOf(*this, selector, &known) = static_cast<uint16_t>(value);
    }
  }
  return PartBase::Attach(newParent);
}

void ButtonPart::Destroy() {
  // Every slot is released before the base tears down, so owned cells are freed and the callers'
  // table entries are removed.
  for (uint8_t i = 0; i < BUTTON_IMAGE_COUNT; ++i) {
    ReleaseImage(i);
  }
  PartBase::Destroy();
}

// The index is not checked here. Callers pass only values below BUTTON_IMAGE_COUNT.
void ButtonPart::ReleaseImage(uint8_t index) {
  if (imageOrigins[index] == BUTTON_IMAGE_OWNED) {
    PartImage_FreeOwnedCell(images[index]);
  } else if (imageOrigins[index] == BUTTON_IMAGE_CALLERS && imageIds[index] != 0) {
    DynamicImageRemove(imageIds[index]);
  }
  // An id without a registration of ours (an owned image's, or one copied in) names
  // an entry that is not the button's: it is only forgotten.
  images[index] = nullptr;
  imageIds[index] = 0;
  imageOrigins[index] = BUTTON_IMAGE_NONE;
}

uint32_t ButtonPart::SetAttributes(const ObjectRecordHeader* record) {
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const ButtonPartRecord*>(record);
  captionId = own->captionId;
  fontId = own->fontId;
  borderStyle = own->borderStyle;
  onLook = own->onLook;
  normalLook = own->normalLook;
  focusLook = own->focusLook;
  disabledLook = own->disabledLook;
  kind = own->kind;
  shape = own->shape;
  captionLayout = own->captionLayout;
  focusLookOff = own->focusLookOff;
  // The scroll and blink settings are read from the record, but GetAttributes writes neither of
  // them back.
  scroll = own->scroll;
  TakeBlinkBlock(own->blink);
  return 1;
}

void ButtonPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<ButtonPartRecord*>(out);
  own->captionId = captionId;
  own->fontId = fontId;
  own->borderStyle = borderStyle;
  own->onLook = onLook;
  own->normalLook = normalLook;
  own->focusLook = focusLook;
  own->disabledLook = disabledLook;
  own->kind = kind;
  own->shape = shape;
  own->captionLayout = captionLayout;
  own->focusLookOff = focusLookOff;
}

uint32_t ButtonPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<ButtonPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ButtonPart::CopyTo: target is not a button (id=%u)", id);
    return 0;
  }
  // The class check comes first, so a target of another class is left untouched by PartBase.
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  CopyButtonFields(*this, *other);
  return 1;
}

uint32_t ButtonPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<ButtonPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ButtonPart::Assign: source is not a button (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  // The ids taken below overwrite those that name the callers' images in the table:
  // those registrations end here.
  for (uint8_t i = 0; i < BUTTON_IMAGE_COUNT; ++i) {
    if (imageOrigins[i] == BUTTON_IMAGE_CALLERS) {
      ReleaseImage(i);
    }
  }
  CopyButtonFields(*other, *this);
  // For each slot, an id of 0 empties the slot. Otherwise the image found under the id is copied
  // into a new owned cell. The old owned cell is freed only after the new one exists, so a failed
  // allocation leaves that slot as it was. Then the table entry is removed.
  for (uint8_t i = 0; i < BUTTON_IMAGE_COUNT; ++i) {
    const uint16_t taken = imageIds[i];
    if (taken == 0) {
      if (imageOrigins[i] == BUTTON_IMAGE_OWNED) {
        PartImage_FreeOwnedCell(images[i]);
      }
      images[i] = nullptr;
      imageOrigins[i] = BUTTON_IMAGE_NONE;
      continue;
    }
    ImageRef found = DynamicImageGet(taken);
    if (found == nullptr) {
      continue;  // nothing (more) under the id: what the slot holds stays
    }
    ImageRef cell = PartImage_NewOwnedCell(found);
    if (cell == nullptr) {
      LOG_ERROR("ENGINE", "ButtonPart::Assign: no cell for image %u of slot %u (id=%u)", taken,
                i, id);
      // Returning early leaves the slots before i already converted and the later slots holding
      // copied ids with their old images.
      return 0;
    }
    if (imageOrigins[i] == BUTTON_IMAGE_OWNED) {
      PartImage_FreeOwnedCell(images[i]);
    }
    images[i] = cell;
    imageOrigins[i] = BUTTON_IMAGE_OWNED;
    // The record is the button's now; the id stays in the field for the copies.
    DynamicImageRemove(taken);
  }
  return 1;
}

// ---- looks ---------------------------------------------------------------------

BackgroundBlock* ButtonPart::GetCurrentLook() {
  // Looks are chosen by priority: disabled, then on, then focus, then normal. For example, an
  // enabled button that is on and focused shows onLook.
  if (IsEnabled() != 1) {
    return &disabledLook;
  }
  if (IsOnState(state)) {
    return &onLook;
  }
  if (HasFocus() == 1 && focusLookOff == 0) {
    return &focusLook;
  }
  return &normalLook;
}

ImageRef ButtonPart::GetCurrentImage() {
  // Images use a different priority: focus comes before on. A focused button that is on therefore
  // shows the focus image over onLook.
  if (IsEnabled() != 1) {
    return images[BUTTON_IMAGE_DISABLED];
  }
  if (HasFocus() == 1 && focusLookOff == 0) {
    return images[BUTTON_IMAGE_FOCUS];
  }
  if (IsOnState(state)) {
    return images[BUTTON_IMAGE_ON];
  }
  return images[BUTTON_IMAGE_NORMAL];
}

uint16_t ButtonPart::IsBevelPressed() {
  // ON also counts as sunk, because a momentary button is ON while held. A border style of 0 never
  // draws a pressed bevel.
  return borderStyle != 0 && (state == BUTTON_STATE_ON || state == BUTTON_STATE_PRESSED_OFF ||
                              state == BUTTON_STATE_PRESSED_ON)
             ? 1
             : 0;
}

void ButtonPart::BevelInner(const Rect& r, Rect* inner, int16_t pressed) {
  // This is called without a drawing context, only for the inner rectangle that the border leaves.
  // Every caller here asks for the unpressed bevel.
  DrawBevelRectByStyle(nullptr, &r, inner, BorderGroup(), GetLayer(), borderStyle, pressed);
}

uint16_t ButtonPart::GetRedrawMode() {
  // A foreground redraw is enough only when the part paints every pixel of its inner area, either
  // with a fill or with an opaque image at least as large as that area.
  const BackgroundBlock* look = GetCurrentLook();
  const bool filled = look->fillPattern != FILL_NONE;
  if (shape == BUTTON_SHAPE_RECT_IMAGE && look->imageId == 0) {
    return filled ? INVALIDATE_FOREGROUND : INVALIDATE_FULL;
  }
  const ImageRecord* image = nullptr;
  if (shape == BUTTON_SHAPE_RECT_IMAGE) {
    ImageRef ref = GetCurrentImage();
    if (ref == nullptr) {
      // With no run-time image in the shown slot, the look's own image id is checked instead.
      ref = ImageDataGet(look->imageId);
    }
    image = ref != nullptr ? *ref : nullptr;
    if (image != nullptr && ImageHasTransparency(image->type)) {
      return INVALIDATE_FULL;
    }
  }
  if (filled) {
    return INVALIDATE_FOREGROUND;
  }
  if (image != nullptr) {
    Rect r{};
    GetClientRect(&r);
    Rect inner = r;
    BevelInner(r, &inner, 0);
    const int32_t w = int32_t{inner.right} - inner.left + 1;
    const int32_t h = int32_t{inner.bottom} - inner.top + 1;
    // Example: an inner area of 40x20 and an image of 32x32 gives 40 > 32, so the edges of the
    // area are unpainted and a full redraw is needed.
    return w <= image->width && h <= image->height ? INVALIDATE_FOREGROUND : INVALIDATE_FULL;
  }
  return INVALIDATE_FULL;
}

uint16_t ButtonPart::GetLookChangeMode(uint16_t a, const BackgroundBlock* lookA, uint16_t b,
                                       const BackgroundBlock* lookB) {
  if (lookA == nullptr || lookB == nullptr) {
    LOG_ERROR("ENGINE", "ButtonPart::GetLookChangeMode: no look (id=%u)", id);
    return INVALIDATE_FULL;
  }
  // A full redraw is needed when the new look has no fill and either the old look had one or the
  // two values differ. For example, a filled look changing to an unfilled one must let the area
  // below show again.
  return lookB->fillPattern == FILL_NONE && (lookA->fillPattern != FILL_NONE || a != b)
             ? INVALIDATE_FULL
             : INVALIDATE_FOREGROUND;
}

void ButtonPart::Redraw() {
  Invalidate(nullptr, GetRedrawMode());
  FreeUnder();
}

void ButtonPart::RedrawIfVisible() {
  if (IsVisible() == 1) {
    Redraw();
  }
}

void ButtonPart::SetState(uint8_t newState) {
  if (newState == state) {
    return;
  }
  // The look is copied by value, not held as a pointer, because the before and after looks may be
  // different members and must be compared field by field.
  const uint16_t pressedBefore = IsBevelPressed();
  const BackgroundBlock lookBefore = *GetCurrentLook();
  const ImageRef imageBefore = GetCurrentImage();
  state = newState;
  const uint16_t pressedAfter = IsBevelPressed();
  const BackgroundBlock lookAfter = *GetCurrentLook();
  const ImageRef imageAfter = GetCurrentImage();
  // Any image in either state forces a redraw, even when the look and the bevel are the same,
  // because the refs alone do not tell whether the picture changed.
  const bool unchanged = imageBefore == nullptr && imageAfter == nullptr &&
                         pressedBefore == pressedAfter && SameLook(lookBefore, lookAfter);
  if (!unchanged) {
    RedrawIfVisible();
  }
}

uint8_t ButtonPart::GetState() { return state; }

void ButtonPart::SetFocusFlag(uint16_t on) {
  // Values above 1 are ignored. The flag is set before the focusLookOff check, so focus always
  // changes even when nothing is redrawn.
  if (on > 1 || on == HasFocus()) {
    return;
  }
  const BackgroundBlock lookBefore = *GetCurrentLook();
  const ImageRef imageBefore = GetCurrentImage();
  SetFlagBits(OBJ_FLAG_FOCUS, on);
  const BackgroundBlock lookAfter = *GetCurrentLook();
  const ImageRef imageAfter = GetCurrentImage();
  if (focusLookOff == 1) {
    return;
  }
  if (imageBefore == nullptr && imageAfter == nullptr && SameLook(lookBefore, lookAfter)) {
    return;
  }
  // Focus moves also to hidden parts: their next showing must be current.
  Redraw();
}

void ButtonPart::SetLook(BackgroundBlock& own, const BackgroundBlock* given) {
  if (given == nullptr) {
    LOG_ERROR("ENGINE", "ButtonPart: look=null (id=%u)", id);
    return;
  }
  // Passing the button's own block skips the compare and only redraws, so edits made through a
  // getter can be shown.
  if (given != &own && SameLook(own, *given)) {
    return;
  }
  if (given != &own) {
    own = *given;
  }
  // A look that is not shown now changes nothing on screen, so it causes no redraw.
  if (GetCurrentLook() == &own) {
    RedrawIfVisible();
  }
}

void ButtonPart::SetOnLook(const BackgroundBlock* look) { SetLook(onLook, look); }
BackgroundBlock* ButtonPart::GetOnLook() { return &onLook; }
void ButtonPart::SetNormalLook(const BackgroundBlock* look) { SetLook(normalLook, look); }
BackgroundBlock* ButtonPart::GetNormalLook() { return &normalLook; }
void ButtonPart::SetFocusLook(const BackgroundBlock* look) { SetLook(focusLook, look); }
BackgroundBlock* ButtonPart::GetFocusLook() { return &focusLook; }
void ButtonPart::SetDisabledLook(const BackgroundBlock* look) { SetLook(disabledLook, look); }
BackgroundBlock* ButtonPart::GetDisabledLook() { return &disabledLook; }

// ---- plain setters -----------------------------------------------------------------

void ButtonPart::SetKind(uint8_t newKind) { kind = newKind; }
uint8_t ButtonPart::GetKind() { return kind; }

void ButtonPart::SetShape(uint8_t newShape) {
  if (newShape == shape) {
    return;
  }
  shape = newShape;
  if (IsVisible() == 1) {
    // An ellipse leaves its corners unpainted, so GetRedrawMode's rectangle rules do not apply and
    // the shape always gets a full redraw.
    const uint16_t mode = shape == BUTTON_SHAPE_ELLIPSE ? uint16_t{INVALIDATE_FULL} : GetRedrawMode();
    Invalidate(nullptr, mode);
    FreeUnder();
  }
}

uint8_t ButtonPart::GetShape() { return shape; }

void ButtonPart::SetBorderStyle(uint16_t style) {
  if (style == borderStyle) {
    return;
  }
  borderStyle = style;
  RedrawIfVisible();
}

uint16_t ButtonPart::GetBorderStyle() { return borderStyle; }

void ButtonPart::SetFontId(uint16_t newFontId) {
  if (newFontId == fontId) {
    return;
  }
  fontId = newFontId;
  RedrawIfVisible();
}

uint16_t ButtonPart::GetFontId() { return fontId; }

void ButtonPart::SetCaptionId(uint16_t newCaptionId) {
  if (newCaptionId == captionId) {
    return;
  }
  captionId = newCaptionId;
  RedrawIfVisible();
}

uint16_t ButtonPart::GetCaptionId() { return captionId; }

void ButtonPart::SetTextStyle(const TextLayout* layout) {
  if (!Caption_TakeStyle(captionLayout, layout)) {
    return;
  }
  RedrawIfVisible();
}

TextLayout* ButtonPart::GetTextStyle() { return &captionLayout; }

void ButtonPart::SetFocusLookOff(uint8_t off) {
  if (off == focusLookOff) {
    return;
  }
  focusLookOff = off;
  RedrawIfVisible();
}

uint8_t ButtonPart::IsFocusLookOff() { return focusLookOff; }

void ButtonPart::SetIgnoreQueuedRelease(uint8_t ignore) { ignoreQueuedRelease = ignore; }

void ButtonPart::SetMargin(uint16_t selector, int32_t value) {
  // The value is clamped to 16 bits, not wrapped. For example, -5 becomes 0 and 70000 becomes
  // 65535. An unknown selector is ignored.
  const auto v = static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 0xffff));
  if (selector == MARGIN_ALL) {
    marginTop = marginBottom = marginLeft = marginRight = v;
    return;
  }
  bool known = false;
  uint16_t& margin = MarginOf(*this, selector, &known);
  if (known) {
    margin = v;
  }
}

void ButtonPart::GetMargin(uint16_t selector, uint32_t* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "ButtonPart::GetMargin: no out value (id=%u)", id);
    return;
  }
  if (selector == MARGIN_ALL) {
    // MARGIN_ALL answers the shared margin only when all four match. For example, a top of 2 with
    // the other three at 3 gives 0xffffffff. An unknown selector leaves *out untouched.
    const bool same =
        marginTop == marginBottom && marginTop == marginLeft && marginTop == marginRight;
    *out = same ? marginTop : 0xffffffffu;
    return;
  }
  bool known = false;
  const uint16_t margin = MarginOf(*this, selector, &known);
  if (known) {
    *out = margin;
  }
}

// ---- run-time images ------------------------------------------------------------------

ImageRef ButtonPart::SetImage(uint8_t index, ImageRef ref) {
  if (index >= BUTTON_IMAGE_COUNT) {
    LOG_ERROR("ENGINE", "ButtonPart::SetImage: index %u (id=%u)", index, id);
    return nullptr;
  }
  // held is kept for the redraw test below, because ReleaseImage clears the slot first.
  const ImageRef held = images[index];
  // An owned image has no other holder to give it back to: it is freed.
  const ImageRef previous = imageOrigins[index] == BUTTON_IMAGE_OWNED ? nullptr : held;
  // The slot shown now: the redraw below concerns only that one.
  uint8_t shownIndex = BUTTON_IMAGE_NORMAL;
  if (IsEnabled() != 1) {
    shownIndex = BUTTON_IMAGE_DISABLED;
  } else if (HasFocus() == 1 && focusLookOff == 0) {
    shownIndex = BUTTON_IMAGE_FOCUS;
  } else if (IsOnState(state)) {
    shownIndex = BUTTON_IMAGE_ON;
  }
  ReleaseImage(index);
  images[index] = ref;
  if (ref != nullptr) {
    imageOrigins[index] = BUTTON_IMAGE_CALLERS;
    // Checked once, here: a damaged record is neither drawn nor sent to the remote
    // clients. 0 also when the table is full: drawn here, but not sent.
    imageIds[index] = ImageCheckRecord(*ref) ? DynamicImageRegister(ref) : 0;
  }
  // Only the image-rectangle shape draws slot images, and only the shown slot is visible. An empty
  // slot that stays empty needs no redraw.
  if (IsVisible() == 1 && shape == BUTTON_SHAPE_RECT_IMAGE && index == shownIndex &&
      (held != nullptr || ref != nullptr)) {
    Redraw();
  }
  return previous;
}

// ---- auto-repeat ------------------------------------------------------------------------

void ButtonPart::StartRepeat() {
  // Stopping the timer first makes a call while repeating restart the period instead of adding a
  // second timer.
  PortTimerStop(this, TIMER_BUTTON_REPEAT);
  // A refused timer still counts as running: the release stops nothing then.
  PortTimerStart(this, TIMER_BUTTON_REPEAT, repeatPeriod);
  SetFlagBits(BUTTON_FLAG_REPEATING, 1);
}

void ButtonPart::SetAutoRepeat(uint8_t on, uint32_t periodMs) {
  autoRepeat = on;
  // The period is set first, so a timer that is already running restarts with it. Turning repeat
  // on while the button is held starts the timer at once.
  SetRepeatPeriod(periodMs);
  if (on == 0 && TestFlagBits(BUTTON_FLAG_REPEATING) == 1) {
    PortTimerStop(this, TIMER_BUTTON_REPEAT);
    SetFlagBits(BUTTON_FLAG_REPEATING, 0);
  } else if (on == 1 && TestFlagBits(BUTTON_FLAG_PRESSED) == 1) {
    StartRepeat();
  }
}

void ButtonPart::GetAutoRepeat(uint8_t* on, uint32_t* periodMs) {
  if (on != nullptr) {
    *on = autoRepeat;
  }
  if (periodMs != nullptr) {
    *periodMs = repeatPeriod;
  }
}

void ButtonPart::SetRepeatPeriod(uint32_t periodMs) {
  repeatPeriod = periodMs;
  if (TestFlagBits(BUTTON_FLAG_REPEATING) == 1) {
    StartRepeat();
  }
}

void ButtonPart::GetRepeatPeriod(uint32_t* periodMs) {
  if (periodMs != nullptr) {
    *periodMs = repeatPeriod;
  }
}

void ButtonPart::OnTimer(uint16_t number) {
  if (number == TIMER_BUTTON_REPEAT) {
    // Each tick of the repeat timer notifies the parent. Every timer number, the repeat timer
    // included, then goes on to PartBase.
    NotifyParent(NOTIFY_BUTTON_REPEAT, 0, 0);
  }
  PartBase::OnTimer(number);
}

// ---- pointer ------------------------------------------------------------------------------

uint16_t ButtonPart::HitTest(uint32_t point) {
  // Hits are tested against the active rectangle when the message gives one, otherwise against the
  // client rectangle. The margins are inset from that area.
  Rect base{};
  if (HandleMessage(MSG_GET_LOCAL_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&base), 0) != 1) {
    GetClientRect(&base);
  }
  // A part without size shrinks by nothing rather than grow.
  const int32_t w = std::max<int32_t>(width, 0);
  const int32_t h = std::max<int32_t>(height, 0);
  const int32_t left = base.left + std::min<int32_t>(marginLeft, w);
  const int32_t top = base.top + std::min<int32_t>(marginTop, h);
  const int32_t right = base.right - std::min<int32_t>(marginRight, w);
  const int32_t bottom = base.bottom - std::min<int32_t>(marginBottom, h);
  const int32_t px = PackedPointX(point);
  const int32_t py = PackedPointY(point);
  // Example: base 0..49 and width 50, with a left margin of 10 and a right margin of 60 capped to
  // 50, gives left 10 and right -1. The area is empty, so no point hits.
  return left <= right && top <= bottom && px >= left && px <= right && py >= top &&
                 py <= bottom
             ? 1
             : 0;
}

uint16_t ButtonPart::PrePointerDown(uint32_t, uint32_t point, uint32_t* decision) {
  if (HitTest(point) == 1) {
    return 1;
  }
  if (decision != nullptr) {
    *decision = 2;  // the container swallows the press
  }
  return 0;
}

uint32_t ButtonPart::PointerDown(uint32_t p1, uint32_t point) {
  if (kind == BUTTON_KIND_MOMENTARY) {
    // A momentary button stays off when ignoreQueuedRelease is set and a release is already
    // queued, so the press and release pair causes no on redraw.
    if (!(ignoreQueuedRelease == 1 && PortMsgIsQueued(MSG_POINTER_UP) == 1)) {
      SetState(BUTTON_STATE_ON);
    }
  } else if (kind == BUTTON_KIND_TOGGLE) {
    // A toggle shows a pressed variant of its current state. The state is settled only on release.
    if (state == BUTTON_STATE_OFF) {
      SetState(BUTTON_STATE_PRESSED_OFF);
    } else if (state == BUTTON_STATE_ON) {
      SetState(BUTTON_STATE_PRESSED_ON);
    }
  }
  if (autoRepeat == 1) {
    StartRepeat();
  }
  GuiSystem* app = GetApplication();
  if (app != nullptr) {
    app->SetSlidInPart(this);
  }
  SetFlagBits(BUTTON_FLAG_PRESSED, 1);
  uint8_t tracking = 0;
  if (auto* container = dynamic_cast<ContainerBase*>(GetParent())) {
    container->GetPressTracking(&tracking);
  }
  const bool synthetic = app != nullptr && app->TestFlagBits(SYSTEM_FLAG_SYNTHETIC) == 1;
  // The base press is skipped only for a synthetic press inside a container that tracks presses.
  if (tracking == 0 || !synthetic) {
    PartBase::PointerDown(p1, point);
  }
  return 1;
}

void ButtonPart::PointerUp(uint32_t p1, uint32_t point) {
  const uint16_t hit = HitTest(point);
  if (kind == BUTTON_KIND_MOMENTARY) {
    SetState(BUTTON_STATE_OFF);
  } else if (kind == BUTTON_KIND_TOGGLE) {
    if (state == BUTTON_STATE_PRESSED_OFF) {
      // A toggle flips only when it is released inside. For example, PRESSED_OFF released outside
      // goes back to OFF.
      SetState(hit == 1 ? BUTTON_STATE_ON : BUTTON_STATE_OFF);
    } else if (state == BUTTON_STATE_PRESSED_ON) {
      SetState(hit == 1 ? BUTTON_STATE_OFF : BUTTON_STATE_ON);
    }
  }
  if (TestFlagBits(BUTTON_FLAG_REPEATING) == 1) {
    PortTimerStop(this, TIMER_BUTTON_REPEAT);
    SetFlagBits(BUTTON_FLAG_REPEATING, 0);
  }
  SetFlagBits(BUTTON_FLAG_PRESSED, 0);
  GuiSystem* app = GetApplication();
  const bool synthetic = app != nullptr && app->TestFlagBits(SYSTEM_FLAG_SYNTHETIC) == 1;
  // A synthetic release outside the button is not reported to PartBase. A real release always is.
  if (!synthetic || hit == 1) {
    PartBase::PointerUp(p1, point);
  }
}

// ---- drawing ------------------------------------------------------------------------------

Caption ButtonPart::FitCaption() {
  // The box matches the one DrawContents uses for an unpressed bevel, so the scroll checks measure
  // the same area that is drawn.
  Caption caption;
  caption.stringId = captionId;
  caption.fontId = fontId;
  caption.layout = &captionLayout;
  Rect r{};
  GetClientRect(&r);
  caption.box = r;
  BevelInner(r, &caption.box, 0);
  return caption;
}

uint16_t ButtonPart::CaptionNeedsScroll() { return Caption_NeedsScroll(FitCaption()); }

uint16_t ButtonPart::IsCaptionScrollEnd() { return Caption_IsScrollEnd(*this, FitCaption()); }

void ButtonPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "ButtonPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect r{};
  GetClientRect(&r);
  const int16_t pressed = static_cast<int16_t>(IsBevelPressed());
  const BackgroundBlock look = *GetCurrentLook();
  const ImageRef image = GetCurrentImage();
  // Any other shape draws no bevel, fill, image or caption. Only the blink overlay may still run
  // for it.
  const bool drawn = shape == BUTTON_SHAPE_RECT || shape == BUTTON_SHAPE_RECT_IMAGE ||
                     shape == BUTTON_SHAPE_ELLIPSE;
  Rect inner = r;
  if (shape == BUTTON_SHAPE_RECT || shape == BUTTON_SHAPE_RECT_IMAGE) {
    DrawBevelRectByStyle(dc, &r, &inner, BorderGroup(), GetLayer(), borderStyle, pressed);
  } else if (shape == BUTTON_SHAPE_ELLIPSE) {
    DrawBevelEllipseByStyle(dc, &r, &inner, BorderGroup(), GetLayer(), borderStyle, pressed);
  }
  if (look.fillPattern != FILL_NONE) {
    const FillStyle style{look.fillPattern, look.foreground, look.background};
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFillStyle(dc, &style);
    if (shape == BUTTON_SHAPE_RECT || shape == BUTTON_SHAPE_RECT_IMAGE) {
      DrawRect(dc, &inner);
    } else if (shape == BUTTON_SHAPE_ELLIPSE) {
      DrawEllipse(dc, &inner);
    }
  }
  // Edges are inclusive. For example, left 10 and right 49 give a width of 40. A bevel wider than
  // the part makes the width 0 or less.
  const int32_t innerWidth = int32_t{inner.right} - inner.left + 1;
  const int32_t innerHeight = int32_t{inner.bottom} - inner.top + 1;
  // An empty inner rectangle draws no image: size 0 would mean the image's own size.
  if (shape == BUTTON_SHAPE_RECT_IMAGE && innerWidth > 0 && innerHeight > 0) {
    const auto left = static_cast<uint16_t>(inner.left);
    const auto top = static_cast<uint16_t>(inner.top);
    const auto w = static_cast<uint16_t>(innerWidth);
    const auto h = static_cast<uint16_t>(innerHeight);
    if (image != nullptr) {
      DrawImage(dc, image, left, top, w, h, 0);
    } else if (look.imageId != 0) {
      DrawImageById(dc, look.imageId, left, top, w, h);
    }
  }
  Caption caption;
  caption.stringId = captionId;
  caption.fontId = fontId;
  caption.layout = &captionLayout;
  caption.box = inner;
  // Text is drawn over the fill and the image, inside the bevel's inner rectangle.
  if (drawn && IsTextVisible() == 1 && captionId != 0 && !Caption_IsHidden(*this)) {
    Caption_Draw(*this, dc, caption);
  }
  // Style 2 inverts the shape drawn; a button that draws none has none to invert.
  if (GetBlinkStyle() == 2 && !drawn) {
    return;
  }
  Caption_DrawBlinkOverlay(*this, dc, caption,
                           shape == BUTTON_SHAPE_ELLIPSE ? CaptionOverlayShape::kEllipse
                                                         : CaptionOverlayShape::kRect);
}
