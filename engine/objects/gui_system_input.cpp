#include "engine/objects/gui_system.h"

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"

void GuiSystem::SetFocus(GuiObject* object) {
  ProcessPressCancel();
  if (object == focusObject) {
    return;
  }
  if (object == nullptr || object->IsEnabled() == 1) {
    if (focusObject != nullptr) {
      focusObject->ClearFocusChain();
    }
    focusObject = object;
    if (object != nullptr) {
      object->SetFocusChain();
    }
    return;
  }
  // A disabled object cannot take the focus: the current screen stands in.
  GuiObject* screen = currentScreen;
  if (screen == nullptr) {
    return;
  }
  if (screen->IsEnabled() == 1) {
    if (screen->HasFocus() != 1) {
      if (focusObject != nullptr) {
        focusObject->ClearFocusChain();
      }
      focusObject = screen;
      screen->SetFocusChain();
    }
  } else {
    SetFocus(nullptr);
  }
}

GuiObject* GuiSystem::GetFocus() { return focusObject; }

void GuiSystem::SetDefaultPressTracking(uint8_t value) { defaultPressTracking = value; }

void GuiSystem::GetDefaultPressTracking(uint8_t* out) { *out = defaultPressTracking; }

void GuiSystem::SetSlidInPart(GuiObject* part) { slidInPart = part; }
GuiObject* GuiSystem::GetSlidInPart() { return slidInPart; }
void GuiSystem::SetSlidOutPart(GuiObject* part) { slidOutPart = part; }
GuiObject* GuiSystem::GetSlidOutPart() { return slidOutPart; }
GuiObject* GuiSystem::GetKeyTarget() { return keyTarget; }
void GuiSystem::SetKeyTarget(GuiObject* object) { keyTarget = object; }

uint32_t GuiSystem::ProcessPressCancel() {
  if ((pressCancelRequests & pressCancelMask) != 0 && pressedPart != nullptr) {
    GuiObject* part = pressedPart;
    GuiObject* holder = nullptr;
    if (slidInPart != nullptr) {
      holder = slidInPart->GetParent();
    } else if (slidOutPart != nullptr) {
      holder = slidOutPart->GetParent();
    }
    pressedPart = nullptr;
    pressedObject = nullptr;
    if (auto* container = dynamic_cast<ContainerBase*>(holder)) {
      container->ClearPressedChild();
    }
    // A release far outside every object: the part ends its press without a click.
    part->HandleMessage(MSG_POINTER_UP, 0,
                        PackPoint(static_cast<int16_t>(-0x8000), static_cast<int16_t>(-0x8000)));
  }
  pressCancelRequests = 0;
  return 1;
}

uint32_t GuiSystem::SetPressCancelMask(uint16_t bits, uint8_t on) {
  const uint16_t valid = static_cast<uint16_t>(bits & PRESS_CANCEL_ALL);
  if (valid == 0) {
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
    return 0;
  }
  if (TypeIsPressable(part->GetType())) {
    pressedPart = part;
  }
  return 1;
}

void GuiSystem::SetLastPointerPos(const Point* point) {
  lastPointerX = static_cast<uint16_t>(point->x);
  lastPointerY = static_cast<uint16_t>(point->y);
}

uint32_t GuiSystem::GetLastPointerPos() {
  return static_cast<uint32_t>(lastPointerX) | (static_cast<uint32_t>(lastPointerY) << 16);
}

uint16_t GuiSystem::IsAbovePressedPart(GuiObject* object) {
  // An object is not above itself: moving the pressed part keeps its press.
  if (pressedPart == nullptr || object == nullptr || object == pressedPart) {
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


// stub: routing
uint32_t GuiSystem::OnPointerMove(uint32_t, uint32_t) { return 1; }
uint32_t GuiSystem::PointerDown(uint32_t, uint32_t) { return 0; }
void GuiSystem::PointerUp(uint32_t, uint32_t) {}
int32_t GuiSystem::KeyDown(uint16_t, uintptr_t) { return 0; }
void GuiSystem::KeyUp(uint16_t, uintptr_t) {}
void GuiSystem::OnChar(uint16_t, uintptr_t) {}
uint32_t GuiSystem::RoutePointerDownToPopups(uint32_t, uint32_t) { return 0; }
uint32_t GuiSystem::RoutePointerDownToScreen(uint32_t, uint32_t) { return 0; }
uint32_t GuiSystem::RoutePointerMoveToPopups(uint32_t, uint32_t) { return 0; }
uint32_t GuiSystem::RoutePointerMoveToScreen(uint32_t, uint32_t) { return 0; }
