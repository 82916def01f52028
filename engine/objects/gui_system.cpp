#include "engine/objects/gui_system.h"

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/port/port_timer.h"

namespace {

alignas(64) unsigned char s_applicationStorage[APPLICATION_STORAGE_SIZE];
GuiSystem* s_application = nullptr;

// Longer tick lists than this are damaged (a cycle): walks stop there.
constexpr int kMaxTickObjects = 4096;

}  // namespace

GuiSystem* GetApplication() { return s_application; }

void* ApplicationStorage() { return s_applicationStorage; }

void ApplicationSet(GuiSystem* app) { s_application = app; }

void ApplicationDestroy() {
  if (s_application != nullptr) {
    s_application->~GuiSystem();
    s_application = nullptr;
  }
}

GuiSystem::GuiSystem() {
  type = TYPE_GUI_SYSTEM;
  // The system object's own allocations come from pool 5.
  SetPool(5, 0);
}

void GuiSystem::SetFocusFlag(uint16_t on) {
  // The root of the focus chain: nothing to redraw.
  if (on == 1) {
    flags |= OBJ_FLAG_FOCUS;
  } else if (on == 0) {
    flags &= ~static_cast<uint32_t>(OBJ_FLAG_FOCUS);
  }
}

void GuiSystem::OnTimer(uint16_t number) {
  if (number != TIMER_SYSTEM_TICK) {
    return;
  }
  int count = 0;
  for (GuiObject* o = tickList; o != nullptr; ++count) {
    if (count == kMaxTickObjects) {
      LOG_ERROR("ENGINE", "GuiSystem::OnTimer: tick list longer than %d", kMaxTickObjects);
      break;
    }
    o->OnTimer(TIMER_SYSTEM_TICK);
    o->AfterTimer(TIMER_SYSTEM_TICK);
    o = o->GetSystemTickNext();
  }
}

GuiObject* GuiSystem::CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                                   GuiObject* creator) {
  if (creator != nullptr) {
    uint8_t poolId = 0;
    uint8_t subPoolId = 0;
    creator->GetPool(&poolId, &subPoolId);
    SetPool(poolId, subPoolId);
  }
  if (objectType != TYPE_GUI_OBJECT) {
    LOG_ERROR("ENGINE", "GuiSystem::CreateObject: unknown type 0x%04x (id=%u)", objectType,
              record != nullptr ? record->id : 0u);
    return nullptr;
  }
  return BuildFromRecord(objectType, record, &GuiObject_Create);
}

bool GuiSystem::AdmitsRecord(uint16_t objectType, const ObjectRecordHeader* record,
                             RecordTypeCheck readsRecord) {
  if (record == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::CreateObject: no record (type=0x%04x)", objectType);
    return false;
  }
  const bool admitted =
      readsRecord != nullptr ? readsRecord(record->type) : record->type == objectType;
  if (!admitted) {
    // Read as the chosen class's record, a shorter one would be read past its end.
    LOG_ERROR("ENGINE",
              "GuiSystem::CreateObject: record type 0x%04x is not read by the class of type "
              "0x%04x (id=%u)",
              record->type, objectType, record->id);
    return false;
  }
  return true;
}

GuiObject* GuiSystem::ApplyRecord(GuiObject* object, const ObjectRecordHeader* record) {
  if (object == nullptr) {
    return nullptr;  // the create function has logged the exhausted pool
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  GetPool(&poolId, &subPoolId);
  object->SetPool(poolId, subPoolId);
  if (object->SetAttributes(record) != 1) {
    // A refused record leaves no half-built object behind.
    GuiObject_Free(object);
    return nullptr;
  }
  return object;
}

GuiObject* GuiSystem::SetCurrentScreen(GuiObject* screen) {
  GuiObject* previous = currentScreen;
  currentScreen = screen;
  if (pressedObject != nullptr && pressedObject == previous) {
    pressedObject = nullptr;
  }
  return previous;
}

GuiObject* GuiSystem::GetCurrentScreen() { return currentScreen; }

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

Canvas* GuiSystem::GetCanvas() { return canvas; }

void GuiSystem::SetRunFlags(uint32_t bits, uint16_t on) {
  if (on != 0) {
    runFlags |= bits;
  } else {
    runFlags &= ~bits;
  }
}

uint16_t GuiSystem::TestRunFlags(uint32_t bits) { return (runFlags & bits) != 0 ? 1 : 0; }

void GuiSystem::SetQuitRequest(uint16_t value) {
  GuiSystem* app = GetApplication();
  (app != nullptr ? app : this)->SetRunFlags(1, value);
}

uint16_t GuiSystem::IsQuitRequested() {
  GuiSystem* app = GetApplication();
  return (app != nullptr ? app : this)->TestRunFlags(1);
}

void GuiSystem::RegisterTickObject(GuiObject* object) {
  if (object == nullptr) {
    return;
  }
  if (tickList == nullptr) {
    tickList = object;
    object->SetSystemTickPrev(nullptr);
    object->SetSystemTickNext(nullptr);
    return;
  }
  GuiObject* last = tickList;
  for (int count = 0; count < kMaxTickObjects; ++count) {
    if (last == object) {
      return;  // no duplicates
    }
    GuiObject* next = last->GetSystemTickNext();
    if (next == nullptr) {
      last->SetSystemTickNext(object);
      object->SetSystemTickPrev(last);
      object->SetSystemTickNext(nullptr);
      return;
    }
    last = next;
  }
  LOG_ERROR("ENGINE", "GuiSystem::RegisterTickObject: tick list longer than %d",
            kMaxTickObjects);
}

void GuiSystem::UnregisterTickObject(GuiObject* object) {
  if (object == nullptr || tickList == nullptr) {
    return;
  }
  if (tickList == object) {
    tickList = object->GetSystemTickNext();
    if (tickList != nullptr) {
      tickList->SetSystemTickPrev(nullptr);
    }
    return;
  }
  GuiObject* o = tickList;
  for (int count = 0; o != nullptr && count < kMaxTickObjects; ++count) {
    if (o == object) {
      GuiObject* prev = o->GetSystemTickPrev();
      GuiObject* next = o->GetSystemTickNext();
      if (prev != nullptr) {
        prev->SetSystemTickNext(next);
      }
      if (next != nullptr) {
        next->SetSystemTickPrev(prev);
      }
      return;
    }
    o = o->GetSystemTickNext();
  }
}

void GuiSystem::SetLayered(uint16_t on) { SetFlagBits(SYSTEM_FLAG_LAYERED, on); }

uint16_t GuiSystem::IsLayered() { return TestFlagBits(SYSTEM_FLAG_LAYERED); }

void GuiSystem::StartSystemTimer() {
  ++systemTimerUsers;
  if (systemTimerRunning != 0) {
    return;
  }
  // Marked running only when the port took it, so that the next start tries again.
  if (PortTimerStart(this, TIMER_SYSTEM_TICK, GetTickPeriod()) == 1) {
    systemTimerRunning = 1;
  } else {
    LOG_ERROR("ENGINE", "GuiSystem::StartSystemTimer: timer not started (period=%u)",
              GetTickPeriod());
  }
}

void GuiSystem::StopSystemTimer() {
  if (systemTimerUsers <= 0) {
    // More stops than starts would keep the count from ever reaching 0 again.
    LOG_ERROR("ENGINE", "GuiSystem::StopSystemTimer: no user left (users=%d)",
              systemTimerUsers);
    systemTimerUsers = 0;
    return;
  }
  --systemTimerUsers;
  if (systemTimerUsers == 0 && systemTimerRunning != 0) {
    PortTimerStop(this, TIMER_SYSTEM_TICK);
    systemTimerRunning = 0;
  }
}

uint32_t GuiSystem::GetTickPeriod() { return tickPeriod; }

void GuiSystem::SetDefaultPressTracking(uint8_t value) { defaultPressTracking = value; }

void GuiSystem::GetDefaultPressTracking(uint8_t* out) { *out = defaultPressTracking; }

void GuiSystem::SetSlidInPart(GuiObject* part) { slidInPart = part; }
GuiObject* GuiSystem::GetSlidInPart() { return slidInPart; }
void GuiSystem::SetSlidOutPart(GuiObject* part) { slidOutPart = part; }
GuiObject* GuiSystem::GetSlidOutPart() { return slidOutPart; }
GuiObject* GuiSystem::GetKeyTarget() { return keyTarget; }
void GuiSystem::SetKeyTarget(GuiObject* object) { keyTarget = object; }
VariableWatcher* GuiSystem::GetVariableWatcher() { return variableWatcher; }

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

uint16_t GuiSystem::GetLayerCount() { return layerCount; }

void GuiSystem::OnContainerPainted(uint16_t, uint16_t*) {}

void GuiSystem::ForgetObject(GuiObject* object) {
  if (object == nullptr) {
    return;
  }
  if (focusObject == object) {
    focusObject = nullptr;
  }
  if (keyTarget == object) {
    keyTarget = nullptr;
  }
  if (slidInPart == object) {
    slidInPart = nullptr;
  }
  if (slidOutPart == object) {
    slidOutPart = nullptr;
  }
  if (pressedPart == object) {
    pressedPart = nullptr;
  }
  if (pressedObject == object) {
    pressedObject = nullptr;
  }
  if (modalWindow == object) {
    modalWindow = nullptr;
  }
  if (currentScreen == object) {
    currentScreen = nullptr;
  }
  if (object != this) {
    UnregisterTickObject(object);
  }
}
