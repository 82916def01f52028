#include "engine/objects/gui_system.h"

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"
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

VariableWatcher* GuiSystem::GetVariableWatcher() { return variableWatcher; }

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
  if (modalWindow != nullptr && modalWindow == object) {
    modalWindow = nullptr;
  }
  if (currentScreen == object) {
    currentScreen = nullptr;
  }
  if (object != this) {
    UnregisterTickObject(object);
  }
}

// stub: start and dispatch
int32_t GuiSystem::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) { return GuiObject::HandleMessage(code, p1, p2); }
int32_t GuiSystem::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }
uint32_t GuiSystem::Attach(GuiObject* p) { return GuiObject::Attach(p); }
void GuiSystem::Destroy() { GuiObject::Destroy(); }
uint32_t GuiSystem::SetAttributes(const ObjectRecordHeader* r) { return GuiObject::SetAttributes(r); }
void GuiSystem::GetAttributes(ObjectRecordHeader* o) { GuiObject::GetAttributes(o); }
uint32_t GuiSystem::Assign(GuiObject& s) { return GuiObject::Assign(s); }
uint32_t GuiSystem::CopyTo(GuiObject& t) { return GuiObject::CopyTo(t); }
void GuiSystem::DispatchMessage(const EngineMessage*) {}
void GuiSystem::SetForwardMode(uint8_t m) { forwardMode = m; }
uint8_t GuiSystem::GetForwardMode() { return forwardMode; }
int32_t GuiSystem::OnVariablesChanged(uint16_t, uintptr_t, uintptr_t) { return 0; }
uint32_t GuiSystem::SetPendingEvents(uint32_t) { return 0; }
void GuiSystem::ClearPendingEvents() {}
void GuiSystem::FlushPendingEventsIfIdle() {}
void GuiSystem::OnPendingEvents(uint32_t, uint16_t) {}
void GuiSystem_FlushPendingEvents(GuiSystem*, uint16_t) {}
