#include "engine/objects/gui_system.h"

#include "common/log.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"

namespace {

// Deeper parent chains than this are damaged (a cycle): walks stop there.
constexpr int kMaxDepth = 1024;

// Set while key routing finds no room for its chain, so that an exhausted pool is
// logged when it starts failing, not on every key.
bool keyChainFailing = false;

// The flag word the parts test for a synthetic press or release is the application
// object's, whichever system object tracks the slide.
GuiSystem* ApplicationOr(GuiSystem* system) {
  GuiSystem* app = GetApplication();
  return app != nullptr ? app : system;
}

int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

// Whether a top-level object's rectangle (system coordinates) holds the point.
bool Holds(GuiObject* o, uint32_t point) {
  Rect r{};
  o->GetRect(&r);
  const Point p{PackedPointX(point), PackedPointY(point)};
  return RectContainsPoint(&p, &r) == 1;
}

uint32_t ToLocal(GuiObject* o, uint32_t point) {
  return PackPoint(I16(PackedPointX(point) - o->GetX()), I16(PackedPointY(point) - o->GetY()));
}

// A move to a top-level object: inside and enabled it gets the move and answers;
// elsewhere a pointer-blocking object swallows it.
uint32_t MoveTo(GuiObject* o, uint32_t p1, uint32_t point) {
  if (Holds(o, point) && o->IsEnabled() == 1) {
    return o->OnPointerMove(p1, ToLocal(o, point));
  }
  return o->IsPointerBlocking() == 1 ? 1 : 0;
}

// The part's parent when it is a container that follows a pressed part out of it and
// back in; null otherwise (only containers track presses).
GuiObject* TrackingParent(GuiObject* part) {
  auto* holder = dynamic_cast<ContainerBase*>(part->GetParent());
  if (holder == nullptr) {
    return nullptr;
  }
  uint8_t tracking = 0;
  holder->GetPressTracking(&tracking);
  return tracking == 1 ? holder : nullptr;
}

// Whether the pointer (system coordinates) lies on the part as both the parent and the
// part see it; local receives the point in the part's coordinates.
bool OnPart(GuiObject* part, GuiObject* holder, uint32_t point, uint32_t* local) {
  Rect r{};
  part->GetRect(&r);
  holder->LocalToScreen(&r);  // the part's absolute rectangle
  const int32_t px = PackedPointX(point);
  const int32_t py = PackedPointY(point);
  *local = PackPoint(I16(px - r.left), I16(py - r.top));
  const uint32_t inHolder =
      PackPoint(I16(px - (r.left - part->GetX())), I16(py - (r.top - part->GetY())));
  return holder->HitTest(inHolder) == 1 && part->HitTest(*local) == 1;
}

// A press or release that slide tracking delivers: the parts tell it from a real one
// by the application's synthetic flag.
void Synthetic(GuiSystem* app, bool press, GuiObject* part, uint32_t p1, uint32_t local) {
  app->SetFlagBits(SYSTEM_FLAG_SYNTHETIC, 1);
  if (press) {
    part->OnPointerDown(p1, local);
  } else {
    part->OnPointerUp(p1, local);
  }
  app->SetFlagBits(SYSTEM_FLAG_SYNTHETIC, 0);
}

// The objects a key passes, innermost first, in nodes from pool 5; freed on leaving.
struct KeyChain {
  ValueList list;
  KeyChain() = default;
  KeyChain(const KeyChain&) = delete;
  KeyChain& operator=(const KeyChain&) = delete;
  ~KeyChain() { ObjectList_Clear(&list); }
};

// Keys start above the highest disabled object on the focus chain and climb to the
// system object, which they do not reach; only the classes that take keys are kept.
// False when the pool had no room for the whole chain: half a chain would hand the
// key to the wrong objects.
bool CollectKeyChain(GuiSystem* system, KeyChain* chain, const char* caller, uint16_t key) {
  GuiObject* focus = system->GetFocus();
  GuiObject* start = focus;
  int depth = 0;
  for (GuiObject* o = focus; o != nullptr && o != system && depth < kMaxDepth;
       o = o->GetParent(), ++depth) {
    if (o->IsEnabled() != 1) {
      start = o->GetParent();
    }
  }
  bool collected = true;
  depth = 0;
  for (GuiObject* o = start; o != nullptr && o != system && depth < kMaxDepth;
       o = o->GetParent(), ++depth) {
    if (TypeTakesKeys(o->GetType()) && ObjectList_Append(&chain->list, o) != 1) {
      ObjectList_Clear(&chain->list);
      collected = false;
      break;
    }
  }
  if (collected) {
    keyChainFailing = false;
  } else if (!keyChainFailing) {
    keyChainFailing = true;
    LOG_ERROR("ENGINE", "GuiSystem::%s: key 0x%04x dropped, no room for its chain (pool 5)",
              caller, key);
  }
  return collected;
}

// The chain as an array the system object can clear entries of: a hook that destroys
// objects of the chain (a screen change, a window closing) leaves null behind.
struct KeyWalk {
  GuiSystem& system;
  GuiObject* objects[kMaxDepth] = {};
  KeyWalkState state;
  KeyWalk(GuiSystem& owner, KeyChain& chain) : system(owner) {
    ValueListNode* node = ObjectList_FirstNode(&chain.list);
    GuiObject* o = nullptr;
    while (state.count < kMaxDepth && (node = ObjectList_Next(&chain.list, node, &o)) != nullptr) {
      objects[state.count++] = o;
    }
    state.objects = objects;
    state.outer = system.keyWalks;
    system.keyWalks = &state;
  }
  ~KeyWalk() {
    if (system.keyWalks == &state) {
      system.keyWalks = state.outer;
    }
  }
  KeyWalk(const KeyWalk&) = delete;
  KeyWalk& operator=(const KeyWalk&) = delete;
};

}  // namespace

// ---- pointer ------------------------------------------------------------------

uint32_t GuiSystem::PointerDown(uint32_t p1, uint32_t point) {
  const Point at{PackedPointX(point), PackedPointY(point)};
  SetLastPointerPos(&at);
  if (RoutePointerDownToPopups(p1, point) == 1) {
    return 1;
  }
  return RoutePointerDownToScreen(p1, point) == 1 ? 1 : 0;
}

uint32_t GuiSystem::RoutePointerDownToPopups(uint32_t p1, uint32_t point) {
  WindowFrame* modal = modalWindow;
  if (modal != nullptr) {
    // Outside a modal window presses go nowhere.
    if (Holds(modal, point) && modal->IsEnabled() == 1) {
      const uint32_t taken = modal->OnPointerDown(p1, ToLocal(modal, point));
      // The press may have ended the loop and destroyed the frame (ForgetObject).
      if (taken == 1 && modalWindow == modal) {
        pressedObject = modal;
        if (modal->HasFocus() != 1) {
          SetFocus(modal);
        }
      }
    }
    return 1;
  }
  StackContainer* stack = GetPopupStack();
  if (stack == nullptr) {
    return 0;
  }
  if (Holds(stack, point) && stack->IsEnabled() == 1) {
    const uint32_t answer = stack->OnPointerDown(p1, ToLocal(stack, point));
    if (answer != 1) {
      return answer;
    }
    pressedObject = stack;
    return 1;
  }
  return stack->IsPointerBlocking() == 1 ? 1 : 0;
}

uint32_t GuiSystem::RoutePointerDownToScreen(uint32_t p1, uint32_t point) {
  GuiObject* screen = currentScreen;
  if (screen == nullptr) {
    return 0;
  }
  if (screen->HasFocus() != 1) {
    ApplicationOr(this)->SetFocus(screen);
    // The focus change releases a cancelled press, whose handler may change screens.
    screen = currentScreen;
    if (screen == nullptr) {
      return 0;
    }
  }
  if (Holds(screen, point) && screen->IsEnabled() == 1) {
    const uint32_t local = ToLocal(screen, point);
    uint32_t decision = 1;
    if (screen->PrePointerDown(p1, local, &decision) == 1 && currentScreen == screen) {
      screen->OnPointerDown(p1, local);
    }
    // The release goes to the screen whatever the hooks answered, unless they closed it.
    if (currentScreen == screen) {
      pressedObject = screen;
    }
    return 1;
  }
  return screen->IsPointerBlocking() == 1 ? 1 : 0;
}

void GuiSystem::PointerUp(uint32_t p1, uint32_t point) {
  GuiObject* target = pressedObject;
  if (target != nullptr) {
    const uint32_t local = ToLocal(target, point);
    // ForgetObject clears the field when a hook destroys the object.
    if (target->PrePointerUp(p1, local) == 1 && pressedObject == target) {
      target->OnPointerUp(p1, local);
    }
    pressedObject = nullptr;
  }
  GuiSystem* app = ApplicationOr(this);
  app->slidInPart = nullptr;
  app->slidOutPart = nullptr;
  app->pressedPart = nullptr;
}

uint32_t GuiSystem::OnPointerMove(uint32_t p1, uint32_t point) {
  GuiSystem* app = ApplicationOr(this);
  GuiObject* part = slidInPart;
  GuiObject* holder = part != nullptr ? TrackingParent(part) : nullptr;
  uint32_t local = 0;
  if (holder != nullptr) {
    if (!OnPart(part, holder, point, &local)) {
      Synthetic(app, false, part, p1, local);
      // Unless the release destroyed the part (ForgetObject cleared the field).
      if (slidInPart == part) {
        slidOutPart = part;
        slidInPart = nullptr;
      }
    }
  } else if ((part = slidOutPart) != nullptr && (holder = TrackingParent(part)) != nullptr) {
    if (OnPart(part, holder, point, &local)) {
      Synthetic(app, true, part, p1, local);
      if (slidOutPart == part) {
        slidInPart = part;
        slidOutPart = nullptr;
      }
    }
  }
  if (PointerMove(p1, point) != 0 && RoutePointerMoveToPopups(p1, point) != 1) {
    RoutePointerMoveToScreen(p1, point);
  }
  return 1;
}

uint32_t GuiSystem::RoutePointerMoveToPopups(uint32_t p1, uint32_t point) {
  WindowFrame* modal = modalWindow;
  if (modal != nullptr) {
    if (Holds(modal, point) && modal->IsEnabled() == 1) {
      return modal->OnPointerMove(p1, ToLocal(modal, point));
    }
    return 1;  // outside a modal window moves go nowhere
  }
  StackContainer* stack = GetPopupStack();
  return stack != nullptr ? MoveTo(stack, p1, point) : 0;
}

uint32_t GuiSystem::RoutePointerMoveToScreen(uint32_t p1, uint32_t point) {
  GuiObject* screen = currentScreen;
  return screen != nullptr ? MoveTo(screen, p1, point) : 0;
}

// ---- keys -----------------------------------------------------------------------

int32_t GuiSystem::KeyDown(uint16_t key, uintptr_t p2) {
  keyTarget = nullptr;
  KeyChain chain;
  if (!CollectKeyChain(this, &chain, "KeyDown", key)) {
    return 0;
  }
  KeyWalk walk(*this, chain);
  // Pre-hooks from the outermost object in; the first refusal ends the key.
  for (int i = walk.state.count - 1; i >= 0; --i) {
    GuiObject* o = walk.objects[i];
    if (o == nullptr) {
      continue;  // destroyed by an earlier hook
    }
    int32_t result = 1;
    if (o->PreKeyDown(key, p2, &result) != 1) {
      return result;
    }
  }
  // Handlers from the innermost object out; the first that takes the key keeps it.
  for (int i = 0; i < walk.state.count; ++i) {
    GuiObject* o = walk.objects[i];
    if (o == nullptr) {
      continue;
    }
    const int32_t answer = o->KeyDown(key, p2);
    if (answer != 0) {
      // A handler that destroyed itself is no key target.
      keyTarget = walk.objects[i];
      return answer;
    }
  }
  return 0;
}

void GuiSystem::KeyUp(uint16_t key, uintptr_t p2) {
  KeyChain chain;
  if (!CollectKeyChain(this, &chain, "KeyUp", key)) {
    return;  // as a refusal: the key target stays
  }
  KeyWalk walk(*this, chain);
  for (int i = walk.state.count - 1; i >= 0; --i) {
    GuiObject* o = walk.objects[i];
    if (o != nullptr && o->PreKeyUp(key, p2) != 1) {
      return;
    }
  }
  if (keyTarget != nullptr) {
    keyTarget->KeyUp(key, p2);
  }
  keyTarget = nullptr;
}

void GuiSystem::OnChar(uint16_t character, uintptr_t p2) {
  GuiObject* focus = focusObject;
  if (focus != nullptr && focus != this && focus->IsEnabled() == 1) {
    focus->OnChar(character, p2);
  }
}

// ---- focus ----------------------------------------------------------------------

namespace {

// The popup slot of the pop-up window that holds the object, or -1 (also for a window
// built outside the pop-up pool).
int PopupSlotOf(GuiSystem& system, GuiObject* object) {
  StackContainer* stack = system.GetPopupStack();
  int depth = 0;
  for (GuiObject* o = object; o != nullptr && stack != nullptr && depth < kMaxDepth;
       o = o->GetParent(), ++depth) {
    if (o->GetParent() == stack) {
      uint8_t poolId = 0;
      uint8_t subPoolId = 0;
      o->GetPool(&poolId, &subPoolId);
      return poolId == SYSTEM_POPUP_POOL && subPoolId < SYSTEM_POPUP_SLOTS ? subPoolId : -1;
    }
  }
  return -1;
}

// The focus leaves the old object's chain for the new one's. A pop-up window that takes
// it from outside remembers where from, to give it back when it closes.
void MoveFocus(GuiSystem& system, GuiObject* object) {
  GuiObject* previous = system.focusObject;
  if (previous != nullptr) {
    previous->ClearFocusChain();
  }
  system.focusObject = object;
  const int slot = PopupSlotOf(system, object);
  if (slot >= 0 && PopupSlotOf(system, previous) != slot) {
    system.focusBeforePopup[slot] = previous;
  }
  if (object != nullptr) {
    object->SetFocusChain();
  }
}

}  // namespace

void GuiSystem::SetFocus(GuiObject* object) {
  ProcessPressCancel();
  if (object == focusObject) {
    return;
  }
  if (object == nullptr || object->IsEnabled() == 1) {
    MoveFocus(*this, object);
    return;
  }
  // A disabled object cannot take the focus: the current screen stands in.
  GuiObject* screen = currentScreen;
  if (screen == nullptr) {
    return;
  }
  if (screen->IsEnabled() == 1) {
    if (screen->HasFocus() != 1) {
      MoveFocus(*this, screen);
    }
  } else {
    SetFocus(nullptr);
  }
}

GuiObject* GuiSystem::GetFocus() { return focusObject; }

uint16_t GuiSystem::HoldsFocus(GuiObject* object) {
  int depth = 0;
  for (GuiObject* o = focusObject; o != nullptr && object != nullptr && depth < kMaxDepth;
       o = o->GetParent(), ++depth) {
    if (o == object) {
      return 1;
    }
  }
  return 0;
}

void GuiSystem::FocusAfterPopup(uint8_t poolId, uint8_t subPoolId) {
  GuiObject* before = nullptr;
  if (poolId == SYSTEM_POPUP_POOL && subPoolId < SYSTEM_POPUP_SLOTS) {
    before = focusBeforePopup[subPoolId];
    focusBeforePopup[subPoolId] = nullptr;
  }
  if (focusObject == nullptr) {
    SetFocus(before != nullptr ? before : currentScreen);
  }
}

GuiObject* GuiSystem::GetKeyTarget() { return keyTarget; }
void GuiSystem::SetKeyTarget(GuiObject* object) { keyTarget = object; }

// ---- press state ------------------------------------------------------------------

void GuiSystem::SetDefaultPressTracking(uint8_t value) { defaultPressTracking = value; }

void GuiSystem::GetDefaultPressTracking(uint8_t* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::GetDefaultPressTracking: out=null");
    return;
  }
  *out = defaultPressTracking;
}

void GuiSystem::SetSlidInPart(GuiObject* part) { slidInPart = part; }
GuiObject* GuiSystem::GetSlidInPart() { return slidInPart; }
void GuiSystem::SetSlidOutPart(GuiObject* part) { slidOutPart = part; }
GuiObject* GuiSystem::GetSlidOutPart() { return slidOutPart; }

uint32_t GuiSystem::ProcessPressCancel() {
  if ((pressCancelRequests & pressCancelMask) != 0 && pressedPart != nullptr) {
    GuiObject* part = pressedPart;
    // Parts that never report a slide (check boxes, list boxes) leave their own
    // parent holding them as its pressed child.
    GuiObject* slid = slidInPart != nullptr ? slidInPart : slidOutPart;
    GuiObject* holder = (slid != nullptr ? slid : part)->GetParent();
    pressedPart = nullptr;
    pressedObject = nullptr;
    // Otherwise sliding back in would press the part again, and no release would reach it.
    slidInPart = nullptr;
    slidOutPart = nullptr;
    if (auto* container = dynamic_cast<ContainerBase*>(holder)) {
      container->ClearPressedChild();
    }
    // A release far outside every object: the part ends its press without a click.
    part->HandleMessage(MSG_POINTER_UP, 0, POINT_PRESS_CANCEL);
  }
  pressCancelRequests = 0;
  return 1;
}

uint32_t GuiSystem::SetPressCancelMask(uint16_t bits, uint8_t on) {
  const uint16_t valid = static_cast<uint16_t>(bits & PRESS_CANCEL_ALL);
  if (valid == 0) {
    LOG_ERROR("ENGINE", "GuiSystem::SetPressCancelMask: no reason in bits=0x%04x", bits);
    return 0;
  }
  if (on != 0) {
    pressCancelMask = static_cast<uint16_t>(pressCancelMask | valid);
  } else {
    pressCancelMask = static_cast<uint16_t>(pressCancelMask & ~valid);
  }
  return 1;
}

uint16_t GuiSystem::GetPressCancelMask() { return pressCancelMask; }

uint16_t GuiSystem::GetPressCancelRequests() { return pressCancelRequests; }

uint32_t GuiSystem::RequestPressCancel(uint16_t reasons) {
  if (pressedPart == nullptr) {
    return 0;
  }
  pressCancelRequests = static_cast<uint16_t>(reasons & pressCancelMask);
  return 1;
}

GuiObject* GuiSystem::GetPressedPart() { return pressedPart; }

uint32_t GuiSystem::SetPressedPart(GuiObject* part) {
  if (part == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::SetPressedPart: part=null");
    return 0;
  }
  if (TypeIsPressable(part->GetType())) {
    pressedPart = part;
  }
  return 1;
}

void GuiSystem::SetLastPointerPos(const Point* point) {
  if (point == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::SetLastPointerPos: point=null");
    return;
  }
  lastPointerX = static_cast<uint16_t>(point->x);
  lastPointerY = static_cast<uint16_t>(point->y);
}

uint32_t GuiSystem::GetLastPointerPos() {
  return static_cast<uint32_t>(lastPointerX) | (static_cast<uint32_t>(lastPointerY) << 16);
}

uint16_t GuiSystem::IsAbovePressedPart(GuiObject* object) {
  if (object == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::IsAbovePressedPart: object=null");
    return 0;
  }
  // An object is not above itself: moving the pressed part keeps its press.
  if (pressedPart == nullptr || object == pressedPart) {
    return 0;
  }
  GuiObject* holder = object->GetParent();
  if (holder != pressedPart->GetParent()) {
    return 0;
  }
  const uint16_t mine = object->GetLayer();
  const uint16_t pressed = pressedPart->GetLayer();
  if (mine != pressed) {
    return mine > pressed ? 1 : 0;
  }
  auto* container = dynamic_cast<ContainerBase*>(holder);
  if (container == nullptr) {
    return 0;
  }
  ValueList* children = container->GetChildList();
  ValueListNode* node = ObjectList_LastNode(children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Prev(children, node, &child)) != nullptr) {
    if (child == object) {
      return 1;
    }
    if (child == pressedPart) {
      return 0;
    }
  }
  return 0;
}
