/*
 * Implements the behaviour every GUI object shares. HandleMessage turns a message code into the
 * matching virtual hook, usually after a Pre hook that can veto it, and answers 1 when handled or
 * -1 when not. Geometry, the flag word and the per-layer invalid masks are plain fields.
 * Invalidate marks this object dirty and passes the rectangle, moved into parent coordinates, up
 * the parent chain. OnPaint filters by the canvas layer before Draw and advances paintState, so
 * AfterPaint runs OnFirstPaint once. SaveUnder keeps a copy of surface pixels and marks in pool 8
 * until FreeUnder or Destroy releases it.
 */
#include "engine/objects/gui_object.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"

namespace {

// Deeper parent chains than this are damaged (a cycle): walks stop there.
constexpr int kMaxDepth = 1024;

// Layered drawing is on only when an application object exists and reports exactly 1; without one,
// every object paints unlayered.
bool Layered() {
  GuiSystem* app = GetApplication();
  return app != nullptr && app->IsLayered() == 1;
}

// A u16 on-value: 1 sets, 0 clears, anything else changes nothing.
void ApplyOn(uint32_t& word, uint32_t bits, uint16_t on) {
  if (on == 1) {
    word |= bits;
  } else if (on == 0) {
    word &= ~bits;
  }
}

// Narrows to 16 bits without clamping, so a result past the int16 range wraps instead of sticking
// at the limit.
int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

// Layer n maps to bit n-1 of a 16-bit half: layer 1 is 0x1 and layer 3 is 0x4. Valid only for
// layers 1 to OBJ_MAX_LAYER, which every caller here checks first.
uint32_t LayerBit(uint16_t layerNumber) { return 1u << (layerNumber - 1u); }

bool LayerInRange(uint16_t layerNumber) {
  return layerNumber >= 1 && layerNumber <= OBJ_MAX_LAYER;
}

// Returns both save-under blocks to pool 8, sub-pool 0, where SaveUnder took them. The pointers
// are nulled, so a second call frees nothing.
void FreeUnderBlocks(GuiObject* o) {
  if (o->savedPixels != nullptr) {
    PortPoolFree(8, 0, o->savedPixels);
  }
  if (o->savedMarks != nullptr) {
    PortPoolFree(8, 0, o->savedMarks);
  }
  o->savedPixels = nullptr;
  o->savedMarks = nullptr;
}

// A child's report to its parent: the rectangle (the client rectangle when null) in
// the parent's coordinates.
Rect InParent(GuiObject* o, const Rect* rect) {
  Rect report{};
  if (rect != nullptr) {
    report = *rect;
  } else {
    o->GetClientRect(&report);
  }
  // The object's own position is where it sits in the parent, so this offset converts local
  // coordinates to the parent's.
  RectOffset(&report, o->x, o->y);
  return report;
}

}  // namespace

// ---- messages ---------------------------------------------------------------

int32_t GuiObject::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // Pointer messages carry the packed point in p2 and a 32-bit word in p1.
  const uint32_t point = static_cast<uint32_t>(p2);
  const uint32_t p1u = static_cast<uint32_t>(p1);
  switch (code) {
    // The timer number comes from the low 16 bits of p1; OnTimer runs before AfterTimer.
    case MSG_TIMER: {
      const uint16_t number = static_cast<uint16_t>(p1);
      OnTimer(number);
      AfterTimer(number);
      return 1;
    }
    case MSG_CHAR:
      OnChar(static_cast<uint16_t>(p1), p2);
      return 1;
    case MSG_POINTER_MOVE:
      OnPointerMove(p1u, point);
      return 1;
    // A PrePointerDown answer other than 1 keeps OnPointerDown from running, but the message still
    // counts as handled.
    case MSG_POINTER_DOWN: {
      uint32_t decision = 1;
      if (PrePointerDown(p1u, point, &decision) == 1) {
        OnPointerDown(p1u, point);
      }
      return 1;
    }
    case MSG_POINTER_UP:
      if (PrePointerUp(p1u, point) == 1) {
        OnPointerUp(p1u, point);
      }
      return 1;
    // On a veto the answer is whatever PreKeyDown left in result, which starts as 1; otherwise
    // KeyDown's own answer is the message's answer.
    case MSG_KEY_DOWN: {
      const uint16_t key = static_cast<uint16_t>(p1);
      int32_t result = 1;
      if (PreKeyDown(key, p2, &result) != 1) {
        return result;
      }
      return KeyDown(key, p2);
    }
    case MSG_KEY_UP: {
      const uint16_t key = static_cast<uint16_t>(p1);
      if (PreKeyUp(key, p2) == 1) {
        KeyUp(key, p2);
      }
      return 1;
    }
    // p1 carries the Canvas pointer, and PrePaint can veto the paint.
    case MSG_PAINT: {
      Canvas* canvas = reinterpret_cast<Canvas*>(p1);
      if (PrePaint(canvas) == 1) {
        OnPaint(canvas);
      }
      return 1;
    }
    case MSG_QUERY:
      return OnQuery(p1, p2);
    case MSG_CLOSE_CHILD:
      OnChildClose(reinterpret_cast<GuiObject*>(p1));
      return 1;
    // Stores a copy of the rectangle in parent coordinates (the local variant below subtracts the
    // position) and marks it set. A null pointer is logged and answered 0.
    case MSG_SET_ACTIVE_RECT: {
      const Rect* source = reinterpret_cast<const Rect*>(p1);
      if (source == nullptr) {
        LOG_ERROR("ENGINE", "GuiObject::HandleMessage: set active rectangle without one (id=%u)",
                  id);
        return 0;
      }
      activeRect = *source;
      activeRectSet = 1;
      return 1;
    }
    // Answers activeRectSet even when no output pointer is given, so a caller can just ask whether
    // a rectangle exists.
    case MSG_GET_ACTIVE_RECT: {
      Rect* out = reinterpret_cast<Rect*>(p1);
      if (out != nullptr) {
        *out = activeRect;
      }
      return activeRectSet;
    }
    // The same rectangle relative to the object's top-left. With x=10 and a stored left of 15,
    // left becomes 5.
    case MSG_GET_LOCAL_ACTIVE_RECT: {
      Rect* out = reinterpret_cast<Rect*>(p1);
      if (out != nullptr) {
        *out = activeRect;
        RectOffset(out, I16(-x), I16(-y));
      }
      return activeRectSet;
    }
    case MSG_VARIABLES_CHANGED_BROADCAST:
      OnVariablesChanged(reinterpret_cast<VariableWatcher*>(p1), p2);
      return -1;  // containers pass it on to their children
    case MSG_VARIABLES_CHANGED_SELF:
      OnVariablesChanged(reinterpret_cast<VariableWatcher*>(p1), p2);
      return 1;
    case MSG_NULL:
      return -1;
    // Codes not listed fall back to EngineObject, which answers -1.
    default:
      return EngineObject::HandleMessage(code, p1, p2);
  }
}

int32_t GuiObject::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

// ---- geometry and flags -----------------------------------------------------

uint16_t GuiObject::GetType() { return type; }
uint16_t GuiObject::GetId() { return id; }
int16_t GuiObject::GetX() { return x; }
int16_t GuiObject::GetY() { return y; }

void GuiObject::GetPos(Point* out) {
  out->x = x;
  out->y = y;
}

int16_t GuiObject::GetWidth() { return width; }
int16_t GuiObject::GetHeight() { return height; }

void GuiObject::GetSize(Point* out) {
  out->x = width;
  out->y = height;
}

// The active rectangle is moved back by the old position and forward by the new one, so it keeps
// its place relative to the object. For example, at x=10 with left 15, moving to x=40 gives left
// 45.
void GuiObject::SetRect(const Rect* rect) {
  if (activeRectSet != 0) {
    RectOffset(&activeRect, I16(-x), I16(-y));
  }
  x = rect->left;
  y = rect->top;
  // Edges are inclusive: left 0 and right 9 give width 10. Computing in 32 bits keeps a wide
  // rectangle from wrapping before the check.
  const int32_t w = static_cast<int32_t>(rect->right) - rect->left + 1;
  const int32_t h = static_cast<int32_t>(rect->bottom) - rect->top + 1;
  // A negative size reads as 0x8000 or more in 16 bits; a full-range one is too wide.
  width = static_cast<int16_t>((w < 0 || w >= 0x8000) ? 0x7fff : w);
  height = static_cast<int16_t>((h < 0 || h >= 0x8000) ? 0x7fff : h);
  if (activeRectSet != 0) {
    RectOffset(&activeRect, x, y);
  }
  // A move can put the object over the pointer, so the press check runs here too.
  CheckPressUnderPointer();
}

// Right and bottom are inclusive: x=5 with width 10 gives right 14. The sums are cut to 16 bits.
void GuiObject::GetRect(Rect* out) {
  out->left = x;
  out->top = y;
  out->right = I16(x + width - 1);
  out->bottom = I16(y + height - 1);
}

// The same size placed at 0,0, which is the object's own coordinate space.
void GuiObject::GetBounds(Rect* out) {
  out->left = 0;
  out->top = 0;
  out->right = I16(width - 1);
  out->bottom = I16(height - 1);
}

// A base object has no frame, so its client area is its whole bounds.
void GuiObject::GetClientRect(Rect* out) { GetBounds(out); }

// Adds each position on the way up the parent chain, turning an object-local rectangle into
// top-level coordinates.
void GuiObject::LocalToScreen(Rect* rect) {
  RectOffset(rect, x, y);
  if (parent != nullptr) {
    parent->LocalToScreen(rect);
  }
}

uint32_t GuiObject::GetFlags() { return flags; }

// Only a real change invalidates the whole object and rechecks the press under the pointer;
// setting the current value does nothing.
void GuiObject::SetVisible(uint16_t on) {
  if (on == IsVisible()) {
    return;
  }
  ApplyOn(flags, OBJ_FLAG_VISIBLE, on);
  Invalidate(nullptr, INVALIDATE_FULL);
  CheckPressUnderPointer();
}

uint16_t GuiObject::IsVisible() { return (flags & OBJ_FLAG_VISIBLE) != 0 ? 1 : 0; }

// Disabling the part the application reports as pressed cancels that press at once. Enabling
// checks whether the object now covers a press. The repaint happens even without an application
// object.
void GuiObject::SetEnabled(uint16_t on) {
  if (on == IsEnabled()) {
    return;
  }
  ApplyOn(flags, OBJ_FLAG_ENABLED, on);
  Invalidate(nullptr, INVALIDATE_FULL);
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    return;
  }
  if (on == 0 && app->GetPressedPart() == this) {
    app->RequestPressCancel(PRESS_CANCEL_PART_DISABLED);
    app->ProcessPressCancel();
  } else if (on == 1) {
    CheckPressUnderPointer();
  }
}

uint16_t GuiObject::IsEnabled() { return (flags & OBJ_FLAG_ENABLED) != 0 ? 1 : 0; }

// Changes the flag only, with no repaint.
void GuiObject::SetPointerBlocking(uint16_t on) { ApplyOn(flags, OBJ_FLAG_POINTER_BLOCKING, on); }

uint16_t GuiObject::IsPointerBlocking() {
  return (flags & OBJ_FLAG_POINTER_BLOCKING) != 0 ? 1 : 0;
}

void GuiObject::SetTextVisible(uint16_t on) {
  if (on == IsTextVisible()) {
    return;
  }
  ApplyOn(flags, OBJ_FLAG_TEXT_VISIBLE, on);
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t GuiObject::IsTextVisible() { return (flags & OBJ_FLAG_TEXT_VISIBLE) != 0 ? 1 : 0; }

// A focus change repaints only the foreground, so the background flag stays as it was.
void GuiObject::SetFocusFlag(uint16_t on) {
  if (on == HasFocus()) {
    return;
  }
  ApplyOn(flags, OBJ_FLAG_FOCUS, on);
  Invalidate(nullptr, INVALIDATE_FOREGROUND);
}

uint16_t GuiObject::HasFocus() { return (flags & OBJ_FLAG_FOCUS) != 0 ? 1 : 0; }

// Accepts any combination of flag bits, with no repaint and no press check, unlike the named
// setters.
void GuiObject::SetFlagBits(uint32_t bits, uint16_t on) { ApplyOn(flags, bits, on); }

uint16_t GuiObject::TestFlagBits(uint32_t bits) { return (flags & bits) != 0 ? 1 : 0; }

void GuiObject::SetParent(GuiObject* newParent) { parent = newParent; }
GuiObject* GuiObject::GetParent() { return parent; }
void GuiObject::SetData(const void* newData) { data = newData; }
const void* GuiObject::GetData() { return data; }

// ---- life -------------------------------------------------------------------

uint32_t GuiObject::Attach(GuiObject* newParent) {
  SetParent(newParent);
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

// Releases the save-under blocks and drops the application's references to this object, then
// discards its queued messages and stops its timers. The memory itself is released by
// GuiObject_Free.
void GuiObject::Destroy() {
  FreeUnderBlocks(this);
  GuiSystem* app = GetApplication();
  if (app != nullptr) {
    if (app->GetFocus() == this) {
      app->SetFocus(nullptr);
    }
    if (app->GetKeyTarget() == this) {
      app->SetKeyTarget(nullptr);
    }
    if (app->GetSlidInPart() == this) {
      app->SetSlidInPart(nullptr);
    }
    if (app->GetSlidOutPart() == this) {
      app->SetSlidOutPart(nullptr);
    }
    // What the calls above do not reach: the pressed part and object, the modal
    // window, the tick list.
    app->ForgetObject(this);
  }
  PortMsgPurgeTarget(this);
  PortTimerStopAll(this);
}

// A null record or a layer above OBJ_MAX_LAYER is refused before any field changes, so a refused
// record leaves the object as it was. Nothing is invalidated, and the active rectangle, pool and
// paint state are kept.
uint32_t GuiObject::SetAttributes(const ObjectRecordHeader* record) {
  if (record == nullptr) {
    LOG_ERROR("ENGINE", "GuiObject::SetAttributes: no record (id=%u)", id);
    return 0;
  }
  if (record->layer > OBJ_MAX_LAYER) {
    LOG_ERROR("ENGINE", "GuiObject::SetAttributes: layer %u above %u (type=0x%04x id=%u)",
              record->layer, OBJ_MAX_LAYER, record->type, record->id);
    return 0;
  }
  type = record->type;
  id = record->id;
  x = record->x;
  y = record->y;
  width = record->width;
  height = record->height;
  flags = record->flags;
  data = record->data;
  layer = record->layer;
  return 1;
}

// Mirrors SetAttributes, writing the same nine fields into the caller's record.
void GuiObject::GetAttributes(ObjectRecordHeader* out) {
  out->type = type;
  out->id = id;
  out->x = x;
  out->y = y;
  out->width = width;
  out->height = height;
  out->flags = flags;
  out->data = data;
  out->layer = layer;
}

// ---- painting and invalidation ----------------------------------------------

void GuiObject::OnPaint(Canvas* canvas) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "GuiObject::OnPaint: no canvas (id=%u)", id);
    return;
  }
  // In layered mode an object paints only on a canvas for its own layer or for all layers. A
  // filtered paint leaves paintState untouched.
  if (Layered()) {
    const uint16_t current = canvas->GetLayer();
    if (current != CANVAS_ALL_LAYERS && current != layer) {
      return;
    }
  }
  Draw(canvas);
  // The first real paint moves the state from 0 to 1, which arms AfterPaint.
  if (paintState == 0) {
    paintState = 1;
  }
}

void GuiObject::Draw(Canvas*) {}
void GuiObject::BeforeDraw(Canvas*) {}

// An object with an active rectangle forces both flags, every mask bit and a full mode, whatever
// was asked, and reports that local rectangle when none is given. Otherwise the foreground is
// always dirtied, and the background only for modes other than INVALIDATE_FOREGROUND.
void GuiObject::Invalidate(const Rect* rect, uint16_t mode) {
  Rect local{};
  // The query goes through the virtual HandleMessage, so an override of it decides what counts as
  // active.
  const bool hasActive = HandleMessage(MSG_GET_LOCAL_ACTIVE_RECT,
                                       reinterpret_cast<uintptr_t>(&local), 0) == 1;
  const bool layered = Layered();
  if (hasActive) {
    flags |= OBJ_FLAG_NEEDS_REDRAW | OBJ_FLAG_NEEDS_BACKGROUND;
    mode = INVALIDATE_FULL;
    if (layered) {
      layerMasks = 0xffffffffu;
    }
  } else {
    flags |= OBJ_FLAG_NEEDS_REDRAW;
    if (mode != INVALIDATE_FOREGROUND) {
      flags |= OBJ_FLAG_NEEDS_BACKGROUND;
    }
    if (layered) {
      // The low half holds every layer's foreground bit and the high half every layer's background
      // bit.
      layerMasks |= 0x0000ffffu;
      if (mode != INVALIDATE_FOREGROUND) {
        layerMasks |= 0xffff0000u;
      }
    }
  }
  Rect report{};
  if (rect != nullptr) {
    report = *rect;
  } else if (hasActive) {
    report = local;
  } else {
    GetClientRect(&report);
  }
  // A top object only records its flags, because nothing above it collects the rectangle.
  if (parent == nullptr) {
    return;
  }
  RectOffset(&report, x, y);
  if (layered) {
    parent->InvalidateLayerRect(layer, &report, mode);
  } else {
    parent->InvalidateRect(&report, mode);
  }
}

// Reached from a child's report. It marks this object and forwards the rectangle one level up,
// moved into the parent's coordinates.
void GuiObject::InvalidateRect(const Rect* rect, uint16_t mode) {
  flags |= OBJ_FLAG_NEEDS_REDRAW;
  if (mode != INVALIDATE_FOREGROUND) {
    flags |= OBJ_FLAG_NEEDS_BACKGROUND;
  }
  if (parent == nullptr) {
    return;
  }
  const Rect report = InParent(this, rect);
  parent->InvalidateRect(&report, mode);
}

void GuiObject::InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) {
  // Layer 0 means every layer the application uses, capped at OBJ_MAX_LAYER. Without an
  // application object no mask bit is set, but the rectangle still climbs.
  if (layerNumber == 0) {
    // Every layer in use.
    GuiSystem* app = GetApplication();
    const uint16_t count =
        app != nullptr ? std::min<uint16_t>(app->GetLayerCount(), OBJ_MAX_LAYER) : 0;
    for (uint16_t n = 1; n <= count; ++n) {
      SetLayerForegroundInvalid(n, 1);
      if (mode != INVALIDATE_FOREGROUND) {
        SetLayerBackgroundInvalid(n, 1);
      }
    }
  } else {
    SetLayerForegroundInvalid(layerNumber, 1);
    if (mode != INVALIDATE_FOREGROUND) {
      SetLayerBackgroundInvalid(layerNumber, 1);
    }
  }
  if (parent == nullptr) {
    return;
  }
  const Rect report = InParent(this, rect);
  parent->InvalidateLayerRect(layerNumber, &report, mode);
}

// Out-of-range layers, including 0, are ignored. Any value other than 1 clears the bit.
void GuiObject::SetLayerBackgroundInvalid(uint16_t layerNumber, uint16_t value) {
  if (!LayerInRange(layerNumber)) {
    return;
  }
  const uint32_t bit = LayerBit(layerNumber) << 16;
  layerMasks = value == 1 ? (layerMasks | bit) : (layerMasks & ~bit);
}

uint16_t GuiObject::IsLayerBackgroundInvalid(uint16_t layerNumber) {
  if (!LayerInRange(layerNumber)) {
    return 0;
  }
  return (layerMasks & (LayerBit(layerNumber) << 16)) != 0 ? 1 : 0;
}

// Foreground bits live in the low half, so layer 2 is 0x2.
void GuiObject::SetLayerForegroundInvalid(uint16_t layerNumber, uint16_t value) {
  if (!LayerInRange(layerNumber)) {
    return;
  }
  const uint32_t bit = LayerBit(layerNumber);
  layerMasks = value == 1 ? (layerMasks | bit) : (layerMasks & ~bit);
}

uint16_t GuiObject::IsLayerForegroundInvalid(uint16_t layerNumber) {
  if (!LayerInRange(layerNumber)) {
    return 0;
  }
  return (layerMasks & LayerBit(layerNumber)) != 0 ? 1 : 0;
}

// Layer 0 is accepted; a value above OBJ_MAX_LAYER is logged and the old layer kept.
void GuiObject::SetLayer(uint16_t layerNumber) {
  if (layerNumber > OBJ_MAX_LAYER) {
    LOG_ERROR("ENGINE", "GuiObject::SetLayer: layer %u above %u (id=%u)", layerNumber,
              OBJ_MAX_LAYER, id);
    return;
  }
  layer = layerNumber;
}

uint16_t GuiObject::GetLayer() { return layer; }

void GuiObject::SetNeedsBackground(uint16_t on) { ApplyOn(flags, OBJ_FLAG_NEEDS_BACKGROUND, on); }

uint16_t GuiObject::NeedsBackground() {
  return (flags & OBJ_FLAG_NEEDS_BACKGROUND) != 0 ? 1 : 0;
}

void GuiObject::SetNeedsRedraw(uint16_t on) { ApplyOn(flags, OBJ_FLAG_NEEDS_REDRAW, on); }

uint16_t GuiObject::NeedsRedraw() { return (flags & OBJ_FLAG_NEEDS_REDRAW) != 0 ? 1 : 0; }

// Clears both redraw flags and every layer bit, foreground and background alike.
void GuiObject::Validate() {
  SetNeedsRedraw(0);
  SetNeedsBackground(0);
  layerMasks = 0;
}

// Runs OnFirstPaint once, after a paint set the state to 1. It then pins the state at 2 so later
// paints leave it there, unless SetPaintState resets it.
void GuiObject::AfterPaint() {
  if (paintState == 1) {
    OnFirstPaint();
    paintState = 2;
  }
}

void GuiObject::OnFirstPaint() {}
void GuiObject::SetPaintState(uint16_t state) { paintState = state; }
uint16_t GuiObject::GetPaintState() { return paintState; }

// ---- input hooks ------------------------------------------------------------

uint32_t GuiObject::OnPointerMove(uint32_t p1, uint32_t point) {
  // The On hooks forward to the plain handlers. The defaults answer 1 for moves and 0 for presses
  // and keys.
  return PointerMove(p1, point);
}
uint32_t GuiObject::PointerMove(uint32_t, uint32_t) { return 1; }
uint32_t GuiObject::PointerMoveHook(uint32_t, uint32_t) { return 1; }
uint32_t GuiObject::OnPointerDown(uint32_t p1, uint32_t point) {
  return PointerDown(p1, point);
}
uint32_t GuiObject::PointerDown(uint32_t, uint32_t) { return 0; }
uint32_t GuiObject::PointerDownHook(uint32_t, uint32_t) { return 0; }
void GuiObject::OnPointerUp(uint32_t p1, uint32_t point) { PointerUp(p1, point); }
void GuiObject::PointerUp(uint32_t, uint32_t) {}
void GuiObject::PointerUpHook(uint32_t, uint32_t) {}
int32_t GuiObject::KeyDown(uint16_t, uintptr_t) { return 0; }
void GuiObject::KeyUp(uint16_t, uintptr_t) {}

// Sets the focus flag on this object and each ancestor; each SetFocusFlag may invalidate that
// object's foreground.
void GuiObject::SetFocusChain() {
  int depth = 0;
  for (GuiObject* o = this; o != nullptr && depth < kMaxDepth; o = o->GetParent(), ++depth) {
    o->SetFocusFlag(1);
  }
}

void GuiObject::ClearFocusChain() {
  int depth = 0;
  for (GuiObject* o = this; o != nullptr && depth < kMaxDepth; o = o->GetParent(), ++depth) {
    o->SetFocusFlag(0);
  }
}

void GuiObject::OnTimer(uint16_t) {}

int32_t GuiObject::OnQuery(uintptr_t p1, uintptr_t p2) {
  // PreQuery may write an answer; without one the query answers -1.
  int32_t answer = -1;
  PreQuery(p1, p2, &answer);
  return answer;
}

void GuiObject::OnChar(uint16_t, uintptr_t) {}

// Closing is deferred. A MSG_CLOSE_CHILD naming this object is posted to the parent, or to the
// application object for a top object, and that target's OnChildClose handles it later. The press
// cancel is only requested here, not processed.
void GuiObject::RequestClose() {
  GuiSystem* app = GetApplication();
  GuiObject* target = parent;
  if (app != nullptr) {
    app->RequestPressCancel(PRESS_CANCEL_WINDOW_CLOSE);
  }
  if (target == nullptr) {
    target = app;
  }
  EngineMessage message;
  PortMsgBuild(&message, MSG_CLOSE_CHILD, target, reinterpret_cast<uintptr_t>(this), 0);
  // A failed post is only logged, and the object stays open.
  if (PortMsgPost(message, 0) == 0) {
    LOG_ERROR("ENGINE", "GuiObject::RequestClose: close request not queued (id=%u)", id);
  }
}

void GuiObject::OnChildClose(GuiObject*) {}

void GuiObject::SetPool(uint8_t poolId, uint8_t subPoolId) {
  pool = poolId;
  subPool = subPoolId;
}

void GuiObject::GetPool(uint8_t* poolId, uint8_t* subPoolId) {
  *poolId = pool;
  *subPoolId = subPool;
}

// Links of the application's system-tick list; this class only stores them.
void GuiObject::SetSystemTickPrev(GuiObject* object) { tickPrev = object; }
GuiObject* GuiObject::GetSystemTickPrev() { return tickPrev; }
void GuiObject::SetSystemTickNext(GuiObject* object) { tickNext = object; }
GuiObject* GuiObject::GetSystemTickNext() { return tickNext; }

void GuiObject::OnOpen(GuiObject*, uint16_t*) {}
void GuiObject::OnClose() {}
// The default Pre hooks let everything through by answering 1.
uint16_t GuiObject::PreKeyDown(uint16_t, uintptr_t, int32_t*) { return 1; }
uint16_t GuiObject::PreKeyUp(uint16_t, uintptr_t) { return 1; }
void GuiObject::PreQuery(uintptr_t, uintptr_t, int32_t*) {}
uint16_t GuiObject::PrePointerDown(uint32_t, uint32_t, uint32_t*) { return 1; }
uint16_t GuiObject::PrePointerUp(uint32_t, uint32_t) { return 1; }
uint16_t GuiObject::PrePaint(Canvas*) { return 1; }
void GuiObject::AfterTimer(uint16_t) {}
void GuiObject::OnVariablesChanged(VariableWatcher*, uintptr_t) {}

// Tests a point in the object's own coordinates against the active rectangle when one is set, else
// against the client area.
uint16_t GuiObject::HitTest(uint32_t point) {
  Rect test{};
  if (HandleMessage(MSG_GET_LOCAL_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&test), 0) != 1) {
    GetClientRect(&test);
  }
  const Point p{PackedPointX(point), PackedPointY(point)};
  return RectContainsPoint(&p, &test);
}

// ---- save-under -------------------------------------------------------------

void* GuiObject::SaveUnder(Surface* surface, CopyAreaSource area) {
  // Saving again without FreeUnder would lose the earlier blocks.
  FreeUnderBlocks(this);
  // The size is zeroed before any early return, so a failed save leaves no stale dimensions for
  // RestoreUnder.
  savedWidth = 0;
  savedHeight = 0;
  if (surface == nullptr || surface->pixels == nullptr) {
    LOG_ERROR("ENGINE", "GuiObject::SaveUnder: no surface (id=%u)", id);
    return nullptr;
  }
  const int32_t w = area.copyWidth;
  const int32_t h = area.copyHeight;
  // Bytes per pixel; a depth below 8 bits gives 0, and nothing is saved.
  const uint32_t b = surface->bitsPerPixel / 8u;
  if (w <= 0 || h <= 0 || b == 0) {
    LOG_ERROR("ENGINE", "GuiObject::SaveUnder: nothing to save (%d x %d, %u bits, id=%u)", w, h,
              surface->bitsPerPixel, id);
    return nullptr;
  }
  // Sizes are computed in 64 bits, then cut to the pool's 32-bit size. For example, 100 by 50 at
  // 32 bits gives 20000 pixel bytes and 5000 mark bytes, one per pixel.
  const uint64_t pixelBytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * b;
  const uint64_t markBytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  uint8_t* pixels = static_cast<uint8_t*>(PortPoolAlloc(8, 0, static_cast<uint32_t>(pixelBytes)));
  if (pixels == nullptr) {
    return nullptr;
  }
  uint8_t* marks = static_cast<uint8_t*>(PortPoolAlloc(8, 0, static_cast<uint32_t>(markBytes)));
  // If the second block fails, the first goes back, so a failure holds nothing.
  if (marks == nullptr) {
    PortPoolFree(8, 0, pixels);
    return nullptr;
  }
  std::memset(pixels, 0, pixelBytes);
  std::memset(marks, 0, markBytes);
  // Only what the surface has: a block larger than the surface keeps zeros there.
  const int32_t rows = std::min<int32_t>(h, surface->height);
  // Saved rows are packed at w*b bytes, not at the surface stride. Only the columns the surface
  // has are copied, and marks are further capped by the mark map's row length.
  const size_t rowBytes = static_cast<size_t>(std::min<int32_t>(w, surface->width)) * b;
  const size_t markCols =
      static_cast<size_t>(std::min<int32_t>(w, std::min<int32_t>(surface->width,
                                                                  surface->markRowLength)));
  // Rows are read from the start of surface->pixels; only the area's copyWidth and copyHeight are
  // used.
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(pixels + static_cast<size_t>(r) * static_cast<size_t>(w) * b,
                surface->pixels + static_cast<size_t>(r) * surface->rowStride, rowBytes);
    if (surface->markMap != nullptr) {
      std::memcpy(marks + static_cast<size_t>(r) * static_cast<size_t>(w),
                  surface->markMap + static_cast<size_t>(r) * surface->markRowLength, markCols);
    }
  }
  savedPixels = pixels;
  savedMarks = marks;
  savedWidth = static_cast<int16_t>(w);
  savedHeight = static_cast<int16_t>(h);
  return savedPixels;
}

void* GuiObject::RestoreUnder(Surface* surface, CopyAreaSource area) {
  // Answers null when nothing is saved. The blocks stay allocated afterwards, so the same save can
  // be restored again until FreeUnder.
  if (savedPixels == nullptr || savedMarks == nullptr) {
    return nullptr;
  }
  if (surface == nullptr || surface->pixels == nullptr) {
    LOG_ERROR("ENGINE", "GuiObject::RestoreUnder: no surface (id=%u)", id);
    return savedPixels;
  }
  const uint32_t b = surface->bitsPerPixel / 8u;
  // The saved block's own rows and pitch; never more than was saved or the surface has.
  const int32_t w = savedWidth;
  // Source rows advance by the saved width, the pitch SaveUnder used. For example, a block saved
  // 100 wide at 4 bytes, restored 60 wide, copies 240 bytes per row from offsets 0, 400, 800.
  const int32_t h = std::min<int32_t>(savedHeight, area.copyHeight);
  const int32_t cols = std::min<int32_t>(std::min<int32_t>(w, area.copyWidth), surface->width);
  if (h <= 0 || cols <= 0 || b == 0) {
    return savedPixels;
  }
  const int32_t rows = std::min<int32_t>(h, surface->height);
  const size_t markCols = static_cast<size_t>(std::min<int32_t>(cols, surface->markRowLength));
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(surface->pixels + static_cast<size_t>(r) * surface->rowStride,
                savedPixels + static_cast<size_t>(r) * static_cast<size_t>(w) * b,
                static_cast<size_t>(cols) * b);
    if (surface->markMap != nullptr) {
      std::memcpy(surface->markMap + static_cast<size_t>(r) * surface->markRowLength,
                  savedMarks + static_cast<size_t>(r) * static_cast<size_t>(w), markCols);
    }
  }
  return savedPixels;
}

void GuiObject::FreeUnder() {
  // Unlike the Destroy path, the saved size goes back to 0 as well.
  FreeUnderBlocks(this);
  savedWidth = 0;
  savedHeight = 0;
}

// ---- state copies -----------------------------------------------------------

uint32_t GuiObject::CopyTo(GuiObject& target) {
  // Copies geometry, flags and layer state into the target as they are, with no invalidation or
  // check. The target keeps its own data, parent, pool and active rectangle.
  target.type = type;
  target.id = id;
  target.x = x;
  target.y = y;
  target.width = width;
  target.height = height;
  target.flags = flags;
  target.layer = layer;
  target.layerMasks = layerMasks;
  target.paintState = paintState;
  return 1;
}

uint32_t GuiObject::Assign(GuiObject& source) {
  // A source layer above OBJ_MAX_LAYER is refused before anything changes.
  if (source.layer > OBJ_MAX_LAYER) {
    LOG_ERROR("ENGINE", "GuiObject::Assign: layer %u above %u (id=%u)", source.layer,
              OBJ_MAX_LAYER, source.id);
    return 0;
  }
  // When visible and moving or resizing, the old area is repainted before the fields change.
  if (IsVisible() == 1) {
    Rect mine{};
    Rect theirs{};
    GetRect(&mine);
    source.GetRect(&theirs);
    if (RectEqual(&mine, &theirs) == 0) {
      Invalidate(nullptr, INVALIDATE_FULL);  // the old area
    }
  }
  type = source.type;
  id = source.id;
  x = source.x;
  y = source.y;
  width = source.width;
  height = source.height;
  // This object's pending redraw flags and layer bits are ORed in, so a repaint already asked for
  // is not lost.
  flags = source.flags | (flags & (OBJ_FLAG_NEEDS_REDRAW | OBJ_FLAG_NEEDS_BACKGROUND));
  layer = source.layer;
  layerMasks |= source.layerMasks;
  paintState = source.paintState;
  return 1;
}

// ---- the protected press check ------------------------------------------------

void GuiObject::CheckPressUnderPointer() {
  // Acts only when the application has armed the object-appeared cancel. A visible, enabled object
  // whose rectangle holds the last pointer position and lies above the pressed part then cancels
  // that press at once.
  GuiSystem* app = GetApplication();
  if (app == nullptr || (app->GetPressCancelMask() & PRESS_CANCEL_OBJECT_APPEARED) == 0) {
    return;
  }
  if (IsVisible() != 1 || IsEnabled() != 1) {
    return;
  }
  const uint32_t last = app->GetLastPointerPos();
  const Point p{PackedPointX(last), PackedPointY(last)};
  Rect r{};
  GetRect(&r);
  if (RectContainsPoint(&p, &r) == 0 || app->IsAbovePressedPart(this) != 1) {
    return;
  }
  app->RequestPressCancel(PRESS_CANCEL_OBJECT_APPEARED);
  app->ProcessPressCancel();
}

// ---- class functions --------------------------------------------------------

GuiObject* GuiObject_Create() {
  // Creates a plain GuiObject in the application's own pool. Answers null when there is no
  // application or the pool is exhausted.
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("ENGINE", "GuiObject_Create: no application object");
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app->GetPool(&poolId, &subPoolId);
  GuiObject* object = EngineNew<GuiObject>(poolId, subPoolId);
  if (object == nullptr) {
    LOG_ERROR("ENGINE", "GuiObject_Create: pool %u/%u exhausted", poolId, subPoolId);
  }
  return object;
}

// Runs the destructor and frees the block into the pool recorded by SetPool, which must match
// where the object was placed. Destroy is not called here.
void GuiObject_Free(GuiObject* object) {
  if (object == nullptr) {
    return;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  object->GetPool(&poolId, &subPoolId);
  EngineDelete(object, poolId, subPoolId);
}

int32_t GuiObject_Send(GuiObject* object, uint16_t code, uintptr_t p1, uintptr_t p2) {
  // A null object answers -1, the same as an unhandled message.
  if (object == nullptr) {
    return -1;
  }
  return object->HandleMessage(code, p1, p2);
}
