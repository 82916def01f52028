/*
 * Serves as the root of the GUI. It holds the application object's storage and pointer, a pop-up
 * stack that is also the head of the system tick list, and the focus, press, modal and key-walk
 * pointers that ForgetObject clears when an object goes away. The system timer walks the tick
 * list. Messages the system and the GuiObject base leave unanswered go to the open pop-ups, top
 * first, then the current screen. SetAttributes builds the per-layer tables from the start record
 * and the layer data. CopyTo overwrites a remote mirror, while Assign merges into one and keeps
 * local dirty state and the quit request.
 */
#include "engine/objects/gui_system.h"

#include <algorithm>
#include <iterator>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/objects/canvas.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_timer.h"

namespace {

// ApplicationStorage hands out this buffer; ApplicationDestroy runs the destructor through
// s_application and frees no memory.
alignas(64) unsigned char s_applicationStorage[APPLICATION_STORAGE_SIZE];
GuiSystem* s_application = nullptr;

// Longer tick lists than this are damaged (a cycle): walks stop there.
constexpr int kMaxTickObjects = 4096;

}  // namespace

GuiSystem* GetApplication() { return s_application; }

void* ApplicationStorage() { return s_applicationStorage; }

void ApplicationSet(GuiSystem* app) { s_application = app; }

// Clearing the pointer makes GetApplication answer null, so SetQuitRequest and IsQuitRequested
// then fall back to the object they are called on.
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
  // The pool is set first, so that everything the stack setup allocates is counted against pool 5.
  SetUpPopupStack(popupStack);
}

// The stack takes a z-order container record with id 1 that is visible, enabled and
// pointer-blocking, with no fill and both colours set to all ones. Its parent is set directly
// rather than through Attach. tickList is overwritten with the stack, so the stack heads the tick
// list and anything registered before this call is dropped from it.
void GuiSystem::SetUpPopupStack(StackContainer& stack) {
  // The popup stack belongs to this object alone: nothing is read through
  // GetApplication and nothing is posted, because a system object is also built as an
  // update record or a copy's receiver, which the live engine must not see.
  ContainerRecord stackRecord{};
  stackRecord.type = TYPE_ZORDER_CONTAINER;
  stackRecord.id = 1;
  stackRecord.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_POINTER_BLOCKING;
  stackRecord.background.fillPattern = BACKGROUND_NO_FILL;
  stackRecord.background.foreground = 0xFFFFFFFFu;
  stackRecord.background.background = 0xFFFFFFFFu;
  stack.SetAttributes(&stackRecord);
  stack.parent = this;
  stack.pressTracking = defaultPressTracking;
  tickList = &stack;
  stack.tickPrev = nullptr;
  stack.tickNext = nullptr;
  PortTimeNow(&stack.blinkClock);
}

void GuiSystem::SetFocusFlag(uint16_t on) {
  // The root of the focus chain: nothing to redraw.
  if (on == 1) {
    flags |= OBJ_FLAG_FOCUS;
  } else if (on == 0) {
    flags &= ~static_cast<uint32_t>(OBJ_FLAG_FOCUS);
  }
}

// Only the system tick is handled. Each object's OnTimer runs with tickCursor pointing at it, so
// that UnregisterTickObject can tell the walk stands there.
void GuiSystem::OnTimer(uint16_t number) {
  if (number != TIMER_SYSTEM_TICK) {
    return;
  }
  int count = 0;
  // The count guard stops a cyclic list after 4096 objects instead of looping forever.
  for (GuiObject* o = tickList; o != nullptr; ++count) {
    if (count == kMaxTickObjects) {
      LOG_ERROR("ENGINE", "GuiSystem::OnTimer: tick list longer than %d", kMaxTickObjects);
      break;
    }
    // An object its own tick destroys leaves the list; the walk goes on after it.
    tickCursor = o;
    o->OnTimer(TIMER_SYSTEM_TICK);
    if (tickCursor != nullptr) {
      // AfterTimer is skipped for an object that unregistered itself during its tick, because it
      // may already be gone.
      o->AfterTimer(TIMER_SYSTEM_TICK);
    }
    // Example: in the list A, B, C, A unregisters during its tick. tickCursor becomes null and
    // tickCursorNext becomes B, so the walk goes on with B. If A stays, its own next link is read
    // after the tick, so a removal of B during A's tick is already reflected there.
    o = tickCursor != nullptr ? o->GetSystemTickNext() : tickCursorNext;
  }
  // Both are reset so that a later unregistration outside a walk cannot match a stale cursor.
  tickCursor = nullptr;
  tickCursorNext = nullptr;
}

// A class that reads several record types supplies readsRecord. Any other class must match the
// record type exactly. A null record is refused with false.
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

// The new object takes this system's pool before reading its record. Any answer other than 1 from
// SetAttributes frees the object and yields null.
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

// The answer is 1 if any of the given bits is set.
uint16_t GuiSystem::TestRunFlags(uint32_t bits) { return (runFlags & bits) != 0 ? 1 : 0; }

// Bit 1 is the quit request (kQuitRequested below). It lives on the live application when there is
// one, so mirrors and update records never hold their own.
void GuiSystem::SetQuitRequest(uint16_t value) {
  GuiSystem* app = GetApplication();
  (app != nullptr ? app : this)->SetRunFlags(1, value);
}

uint16_t GuiSystem::IsQuitRequested() {
  GuiSystem* app = GetApplication();
  return (app != nullptr ? app : this)->TestRunFlags(1);
}

// Appends at the tail. The walk to the tail also rejects an object already in the list, and a list
// that reaches 4096 entries gets nothing added.
void GuiSystem::RegisterTickObject(GuiObject* object) {
  if (object == nullptr) {
    return;
  }
  // An empty list makes the object the head, and both its links are reset.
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

// The tick walk's cursor is adjusted before the object is unlinked, while its next link still
// names its follower.
void GuiSystem::UnregisterTickObject(GuiObject* object) {
  if (object == nullptr || tickList == nullptr) {
    return;
  }
  if (object == tickCursor) {
    // The tick walk stands on it: it goes on with what follows.
    tickCursorNext = object->GetSystemTickNext();
    tickCursor = nullptr;
  } else if (object == tickCursorNext) {
    tickCursorNext = object->GetSystemTickNext();
  }
  // Removing the head moves the head to the next object, and that object loses its back link.
  if (tickList == object) {
    tickList = object->GetSystemTickNext();
    if (tickList != nullptr) {
      tickList->SetSystemTickPrev(nullptr);
    }
    return;
  }
  // For any other object, its neighbours are joined around it. An object not found in the list
  // leaves the list as it was.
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

// Every start counts a user, even when the timer already runs, so that each start needs its own
// stop.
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

// The port timer stops only when the last user stops and the timer is marked running.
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

// Every pointer the system keeps to the object is cleared here, so this must run while the object
// is still alive: a running modal loop's result is read from its frame through GetModalResult
// before the frame is marked gone.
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
  // Key walks skip it.
  for (KeyWalkState* walk = keyWalks; walk != nullptr; walk = walk->outer) {
    for (int i = 0; i < walk->count; ++i) {
      if (walk->objects[i] == object) {
        walk->objects[i] = nullptr;
      }
    }
  }
  for (GuiObject*& before : focusBeforePopup) {
    if (before == object) {
      before = nullptr;
    }
  }
  // Running modal loops must not read the object again.
  for (ModalLoopState* loop = modalLoops; loop != nullptr; loop = loop->outer) {
    if (loop->frame != nullptr && loop->frame == object) {
      loop->result = loop->frame->GetModalResult();
      loop->frameGone = true;
    }
    if (loop->savedFocus == object) {
      loop->focusGone = true;
    }
    if (loop->savedModal != nullptr && loop->savedModal == object) {
      loop->savedModalGone = true;
    }
  }
  // The system object itself is not unlinked from its own tick list.
  if (object != this) {
    UnregisterTickObject(object);
  }
}

// ---- start and stop ---------------------------------------------------------

namespace {

// At most this many pop-ups are offered a message or a broadcast; the stack holds ten.
constexpr int kMaxOffered = 32;

// The open pop-up windows, top first, then the current screen: taken before any is
// called, since a handler may close a window.
int CollectTopLevel(GuiSystem& system, GuiObject** out, int capacity) {
  // One slot is kept for the screen. With a capacity of 32, at most 31 pop-ups are taken, read
  // from the last child backwards, so that the topmost comes first.
  int n = 0;
  if (StackContainer* stack = system.GetPopupStack()) {
    ValueList* children = stack->GetChildList();
    ValueListNode* node = ObjectList_LastNode(children);
    GuiObject* child = nullptr;
    while (n < capacity - 1 && (node = ObjectList_Prev(children, node, &child)) != nullptr) {
      out[n++] = child;
    }
  }
  if (GuiObject* screen = system.GetCurrentScreen()) {
    out[n++] = screen;
  }
  return n;
}

// Whether an object taken by CollectTopLevel is still open.
bool StillOpen(GuiSystem& system, GuiObject* object) {
  // An object counts as open if it is the current screen or still a child of the pop-up stack.
  if (object == system.GetCurrentScreen()) {
    return true;
  }
  StackContainer* stack = system.GetPopupStack();
  return stack != nullptr && ObjectList_Contains(stack->GetChildList(), object) == 1;
}

}  // namespace

// The base fields, including width and height, are set first. The record is then read as a system
// configuration record. Slot 0 of each layer table holds the record's own values, and slots 1 to
// layerCount come from the layer data of this display.
uint32_t GuiSystem::SetAttributes(const ObjectRecordHeader* record) {
  if (GuiObject::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const SystemConfigRecord*>(record);
  background = own->background;
  systemFont = own->systemFont;
  layerAttributes[0] = own->layerAttribute;
  layerColors1[0] = own->layerColor1;
  layerColors2[0] = own->layerColor2;
  layerColors3[0] = own->layerColor3;
  layerColors4[0] = own->layerColor4;
  caretMode = own->caretMode;
  paletteId = own->paletteId;
  paletteSize = own->paletteSize;
  layerCount = own->layerCount;
  // The client's start record comes from the network and the count indexes tables.
  if (layerCount < 1 || layerCount > OBJ_MAX_LAYER) {
    const uint16_t clamped = layerCount < 1 ? 1 : OBJ_MAX_LAYER;
    LOG_ERROR("ENGINE", "GuiSystem::SetAttributes: layer count %u taken as %u", layerCount,
              clamped);
    layerCount = clamped;
  }
  for (uint16_t n = 1; n <= layerCount; ++n) {
    const LayerConfig* config = LayerDataGet(static_cast<int16_t>(id), n);
    // A missing layer record leaves that slot as it was; the remaining layers are still read.
    if (config == nullptr) {
      LOG_WARNING("ENGINE", "GuiSystem::SetAttributes: no layer record %u of display %u", n,
                  id);
      continue;
    }
    // The attribute word precedes the four system colours.
    layerAttributes[n] = static_cast<uint16_t>(config->word[8] >> 16);
    layerColors1[n] = config->word[9];
    layerColors2[n] = config->word[10];
    layerColors3[n] = config->word[11];
    layerColors4[n] = config->word[12];
  }
  // Rectangles are inclusive: an 800 by 480 display gives a stack rectangle from 0,0 to 799,479.
  const Rect whole{0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
  popupStack.SetRect(&whole);
  tickPeriod = own->tickPeriod;
  return 1;
}

// Writes the same fields SetAttributes reads, with slot 0 of the layer tables standing for the
// record's own layer values.
void GuiSystem::GetAttributes(ObjectRecordHeader* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::GetAttributes: no record (id=%u)", id);
    return;
  }
  GuiObject::GetAttributes(out);
  auto* own = static_cast<SystemConfigRecord*>(out);
  own->background = background;
  own->systemFont = systemFont;
  own->layerAttribute = layerAttributes[0];
  own->layerColor1 = layerColors1[0];
  own->layerColor2 = layerColors2[0];
  own->layerColor3 = layerColors3[0];
  own->layerColor4 = layerColors4[0];
  own->paletteSize = paletteSize;
  own->paletteId = paletteId;
  own->layerCount = layerCount;
  own->tickPeriod = tickPeriod;
  own->caretMode = caretMode;
}

// The steps run in order: base attach, drawing context for display id, canvas on that context,
// palette, then colour mode 2 in palette mode and 1 otherwise, layers, then the variable watcher.
// A failure answers 0 and leaves earlier resources in place; Destroy releases each one that is not
// null.
uint32_t GuiSystem::Attach(GuiObject* newParent) {
  if (GuiObject::Attach(newParent) == 0) {
    return 0;
  }
  drawContext = DcCreate(id);
  if (drawContext == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::Attach: no drawing context for display %u", id);
    return 0;
  }
  canvas = Canvas_Create(drawContext);
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::Attach: no canvas (display %u)", id);
    return 0;
  }
  ApplyPalette();
  DcSetColorMode(drawContext, IsPaletteMode() == 1 ? 2 : 1);
  if (IsLayered() == 1) {
    canvas->SetLayerCount(layerCount);
    canvas->SetupLayers();
  }
  variableWatcher = VariableWatcher_Create();
  if (variableWatcher == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::Attach: no variable watcher");
    return 0;
  }
  variableWatcher->SetOwner(this);
  return 1;
}

void GuiSystem::Destroy() {
  // GetPopupStack may name a stack other than the member, in which case both are destroyed.
  StackContainer* stack = GetPopupStack();
  if (stack != nullptr) {
    stack->Destroy();
  }
  if (stack != &popupStack) {
    popupStack.Destroy();
  }
  // The current screen is destroyed and freed into its pool here.
  if (GuiObject* screen = currentScreen) {
    screen->Destroy();
    GuiObject_Free(screen);
    currentScreen = nullptr;
  }
  if (canvas != nullptr) {
    Canvas_Free(canvas);
    canvas = nullptr;
  }
  if (drawContext != nullptr) {
    DcDestroy(drawContext);
    drawContext = nullptr;
  }
  if (variableWatcher != nullptr) {
    VariableWatcher_Destroy(variableWatcher);
    variableWatcher = nullptr;
  }
  // The next session starts from a quiet engine: no tick and no tick object left.
  if (systemTimerRunning != 0) {
    PortTimerStop(this, TIMER_SYSTEM_TICK);
  }
  systemTimerRunning = 0;
  systemTimerUsers = 0;
  tickList = nullptr;
  GuiObject::Destroy();
}

namespace {

// Holds the fields CopyTo and Assign share. The layer count and the dirty state are left to the
// callers, because Assign bounds and merges them.
void CopySystemState(const GuiSystem& from, GuiSystem& to) {
  to.background = from.background;
  to.systemFont = from.systemFont;
  std::copy(std::begin(from.layerAttributes), std::end(from.layerAttributes),
            std::begin(to.layerAttributes));
  std::copy(std::begin(from.layerColors1), std::end(from.layerColors1),
            std::begin(to.layerColors1));
  std::copy(std::begin(from.layerColors2), std::end(from.layerColors2),
            std::begin(to.layerColors2));
  std::copy(std::begin(from.layerColors3), std::end(from.layerColors3),
            std::begin(to.layerColors3));
  std::copy(std::begin(from.layerColors4), std::end(from.layerColors4),
            std::begin(to.layerColors4));
  to.runFlags = from.runFlags;
  to.paletteSize = from.paletteSize;
  to.paletteId = from.paletteId;
  to.tickPeriod = from.tickPeriod;
  to.caretMode = from.caretMode;
  to.pendingEvents = from.pendingEvents;
}

// The run flags' quit request.
constexpr uint32_t kQuitRequested = 0x1;

// A count read from the network indexes the tables.
uint16_t BoundedLayerCount(uint16_t count) {
  return count > OBJ_MAX_LAYER ? OBJ_MAX_LAYER : count;
}

}  // namespace

// The type is checked before the base copy, so a wrong target gets nothing. The target's dirty
// rectangles and lists are overwritten, not merged.
uint32_t GuiSystem::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<GuiSystem*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::CopyTo: target is not a system object (id=%u)", id);
    return 0;
  }
  if (GuiObject::CopyTo(target) == 0) {
    return 0;
  }
  CopySystemState(*this, *other);
  other->dirtyRect = dirtyRect;
  other->dirty = dirty;
  other->layerCount = layerCount;
  std::copy(std::begin(layerDirty), std::end(layerDirty), std::begin(other->layerDirty));
  std::copy(std::begin(layerDirtyRects), std::end(layerDirtyRects),
            std::begin(other->layerDirtyRects));
  DirtyRegionList_Copy(&dirtyList, &other->dirtyList);
  for (uint16_t n = 0; n < OBJ_MAX_LAYER; ++n) {
    DirtyRegionList_Copy(&layerDirtyLists[n], &other->layerDirtyLists[n]);
  }
  return 1;
}

// The source must also be a system object; otherwise nothing is changed and 0 is answered.
uint32_t GuiSystem::Assign(GuiObject& source) {
  auto* other = dynamic_cast<GuiSystem*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::Assign: source is not a system object (id=%u)", id);
    return 0;
  }
  if (GuiObject::Assign(source) == 0) {
    return 0;
  }
  // The quit request is this process's own: a peer's record neither sets nor clears it.
  const uint32_t quit = runFlags & kQuitRequested;
  CopySystemState(*other, *this);
  runFlags = (runFlags & ~kQuitRequested) | quit;
  layerCount = BoundedLayerCount(other->layerCount);
  // Dirty state merges: what this object still has to paint stays.
  auto merge = [](uint8_t theirDirty, const Rect& theirs, uint8_t& mine, Rect& mineRect) {
    if (theirDirty == 0) {
      return;
    }
    if (mine == 0) {
      mineRect = theirs;
    } else {
      Rect both{};
      RectUnion(&mineRect, &theirs, &both);
      mineRect = both;
    }
    mine = 1;
  };
  merge(other->dirty, other->dirtyRect, dirty, dirtyRect);
  for (uint16_t n = 0; n < OBJ_MAX_LAYER; ++n) {
    merge(other->layerDirty[n], other->layerDirtyRects[n], layerDirty[n], layerDirtyRects[n]);
  }
  // Each rectangle is added through DirtyRegionList_Add, so the existing entries stay and the
  // list's own add rules apply.
  auto addAll = [](const DirtyRegionList& from, DirtyRegionList& to) {
    DirtyRegionList bounded{};
    DirtyRegionList_Copy(&from, &bounded);  // bounds a count read from the network
    for (uint32_t i = 0; i < bounded.count; ++i) {
      DirtyRegionList_Add(&to, &bounded.rects[i], bounded.kinds[i]);
    }
  };
  addAll(other->dirtyList, dirtyList);
  for (uint16_t n = 0; n < OBJ_MAX_LAYER; ++n) {
    addAll(other->layerDirtyLists[n], layerDirtyLists[n]);
  }
  return 1;
}

// ---- dispatch ---------------------------------------------------------------

int32_t GuiSystem::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // A screen change, a variables change and the null message are answered before the base handler
  // sees them.
  switch (code) {
    case MSG_CHANGE_SCREEN:
      return OpenScreen(static_cast<uint16_t>(p1));
    case MSG_VARIABLES_CHANGED:
      return OnVariablesChanged(code, p1, p2);
    case MSG_NULL:
      return -1;
    default:
      break;
  }
  const int32_t own = GuiObject::HandleMessage(code, p1, p2);
  if (own != -1) {
    return own;
  }
  // FORWARD_NONE keeps unhandled messages here. FORWARD_ALL offers them to each open top-level
  // object, and any other mode offers them only to objects with focus.
  const uint8_t mode = GetForwardMode();
  if (mode == FORWARD_NONE) {
    return -1;
  }
  // The first answer other than -1 ends the offer. Objects closed by an earlier handler are
  // skipped.
  GuiObject* offered[kMaxOffered];
  const int n = CollectTopLevel(*this, offered, kMaxOffered);
  for (int i = 0; i < n; ++i) {
    GuiObject* object = offered[i];
    if (!StillOpen(*this, object)) {
      continue;
    }
    if (mode == FORWARD_ALL || object->HasFocus() == 1) {
      const int32_t answer = object->HandleMessage(code, p1, p2);
      if (answer != -1) {
        return answer;
      }
    }
  }
  return -1;
}

// Notifications are never handled by the system object.
int32_t GuiSystem::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

void GuiSystem::DispatchMessage(const EngineMessage* msg) {
  if (msg == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::DispatchMessage: no message");
    return;
  }
  // A message without a target goes to the system. The handler's answer is dropped.
  GuiObject* target = msg->target != nullptr ? msg->target : this;
  target->HandleMessage(static_cast<uint16_t>(msg->code), msg->p1, msg->p2);
}

void GuiSystem::SetForwardMode(uint8_t mode) { forwardMode = mode; }

uint8_t GuiSystem::GetForwardMode() { return forwardMode; }

// The targets are collected before the commit and the self message, since either may close a
// window. The self message runs first, then the broadcast to each top-level object still open. The
// answer is 0 whatever they return.
int32_t GuiSystem::OnVariablesChanged(uint16_t, uintptr_t, uintptr_t p2) {
  GuiObject* offered[kMaxOffered];
  const int n = CollectTopLevel(*this, offered, kMaxOffered);
  VariableWatcher* watcher = GetVariableWatcher();
  if (watcher != nullptr) {
    watcher->Commit();
  }
  const auto w = reinterpret_cast<uintptr_t>(watcher);
  HandleMessage(MSG_VARIABLES_CHANGED_SELF, w, p2);
  for (int i = 0; i < n; ++i) {
    if (StillOpen(*this, offered[i])) {
      offered[i]->HandleMessage(MSG_VARIABLES_CHANGED_BROADCAST, w, p2);
    }
  }
  return 0;
}

// A call with no bits answers 0 and changes nothing.
uint32_t GuiSystem::SetPendingEvents(uint32_t bits) {
  if (bits == 0) {
    return 0;
  }
  pendingEvents |= bits;
  return 1;
}

void GuiSystem::ClearPendingEvents() { pendingEvents = 0; }

// Flushes only when no paint message is queued, reporting that it is not after a paint.
void GuiSystem::FlushPendingEventsIfIdle() {
  EngineMessage queued;
  if (PortMsgFind(MSG_PAINT, &queued) == 0) {
    GuiSystem_FlushPendingEvents(this, 0);
  }
}

// The base hook ignores the events.
void GuiSystem::OnPendingEvents(uint32_t, uint16_t) {}

void GuiSystem_FlushPendingEvents(GuiSystem* system, uint16_t afterPaint) {
  if (system == nullptr || system->pendingEvents == 0) {
    return;
  }
  // Cleared first: bits the hook sets wait for the next flush.
  const uint32_t bits = system->pendingEvents;
  system->pendingEvents = 0;
  system->OnPendingEvents(bits, afterPaint);
}
