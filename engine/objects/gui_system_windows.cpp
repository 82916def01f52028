/*
 * Screen and pop-up lifecycle of the system object. Screens and pop-ups each take the lowest free
 * slot of a fixed table, and that slot picks the sub-pool their objects belong to. OpenScreen
 * builds the new screen, makes it current, then closes, destroys and frees the previous one and
 * releases its slot. OpenPopup and RunModalPopup both use OpenPopupInSlot, which builds the frame
 * and content, hooks them onto the pop-up stack and undoes all of it on failure. A modal run links
 * a ModalLoopState into the application's modalLoops chain, then makes the frame modal and
 * focused. It pumps messages until the frame stops running, is gone, or quit is requested, and
 * then restores focus and the modal window and repaints.
 */
#include "engine/objects/gui_system.h"

#include "common/log.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/objects/canvas.h"
#include "engine/port/port_queue.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"

GuiObject* GuiSystem::SetCurrentScreen(GuiObject* screen) {
  GuiObject* previous = currentScreen;
  currentScreen = screen;
  // A press held by the screen being replaced is dropped, so later pointer input does not reach
  // it.
  if (pressedObject != nullptr && pressedObject == previous) {
    pressedObject = nullptr;
  }
  return previous;
}

GuiObject* GuiSystem::GetCurrentScreen() { return currentScreen; }


void GuiSystem::SetScreenSlotUsed(uint8_t slot, uint8_t used) {
  // Slots out of range are ignored by the setters and read as free-of-use 0 by the getters.
  if (slot < SYSTEM_SCREEN_SLOTS) {
    screenSlots[slot] = used;
  }
}

uint16_t GuiSystem::IsScreenSlotUsed(uint8_t slot) {
  return slot < SYSTEM_SCREEN_SLOTS && screenSlots[slot] != 0 ? 1 : 0;
}

void GuiSystem::SetPopupSlotUsed(uint8_t slot, uint8_t used) {
  if (slot < SYSTEM_POPUP_SLOTS) {
    popupSlots[slot] = used;
  }
}

uint16_t GuiSystem::IsPopupSlotUsed(uint8_t slot) {
  return slot < SYSTEM_POPUP_SLOTS && popupSlots[slot] != 0 ? 1 : 0;
}

namespace {

// The lowest free slot, taken and made the system's current pool; -1 when none is free.
int TakeScreenSlot(GuiSystem& system) {
  for (uint8_t slot = 0; slot < SYSTEM_SCREEN_SLOTS; ++slot) {
    if (system.IsScreenSlotUsed(slot) == 0) {
      system.SetScreenSlotUsed(slot, 1);
      system.SetPool(SYSTEM_SCREEN_POOL, slot);
      return slot;
    }
  }
  return -1;
}

int TakePopupSlot(GuiSystem& system) {
  for (uint8_t slot = 0; slot < SYSTEM_POPUP_SLOTS; ++slot) {
    if (system.IsPopupSlotUsed(slot) == 0) {
      system.SetPopupSlotUsed(slot, 1);
      system.SetPool(SYSTEM_POPUP_POOL, slot);
      return slot;
    }
  }
  return -1;
}

enum class PopupOpened { kOpen, kAlreadyOpen, kFailed };

// Creates the pop-up for the id in the slot's sub-pool and opens it on the stack. On
// failure everything created is gone and the slot is free again.
PopupOpened OpenPopupInSlot(GuiSystem& system, uint16_t popupId, uint8_t slot,
                            WindowFrame** opened) {
  WindowFrame* frame = nullptr;
  ContainerBase* content = nullptr;
  const uint16_t created = system.CreatePopup(popupId, &frame, &content);
  // The slot is handed back, and OpenPopup reports success, since the pop-up is already there.
  if (created == POPUP_ALREADY_OPEN) {
    system.SetPopupSlotUsed(slot, 0);
    return PopupOpened::kAlreadyOpen;
  }
  StackContainer* stack = system.GetPopupStack();
  if (created != POPUP_CREATED || frame == nullptr || stack == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::OpenPopup: pop-up %u not created", popupId);
    if (frame != nullptr) {
      frame->SetPool(SYSTEM_POPUP_POOL, slot);
      frame->Destroy();
      GuiObject_Free(frame);
    }
    system.SetPopupSlotUsed(slot, 0);
    return PopupOpened::kFailed;
  }
  frame->SetPool(SYSTEM_POPUP_POOL, slot);
  if (content == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::OpenPopup: pop-up %u has no content", popupId);
    frame->Attach(stack);
    frame->Destroy();
    GuiObject_Free(frame);
    system.SetPopupSlotUsed(slot, 0);
    return PopupOpened::kFailed;
  }
  // The content shares the frame's sub-pool. The frame is attached to the stack before the content
  // is placed under the frame.
  content->SetPool(SYSTEM_POPUP_POOL, slot);
  frame->Attach(stack);
  frame->SetContent(content);
  content->Attach(frame);
  if (system.AddPopup(frame) == 0) {
    // A window the stack does not list is never drawn, fed or closed: it is not opened.
    LOG_ERROR("ENGINE", "GuiSystem::OpenPopup: pop-up %u refused by the stack", popupId);
    frame->Destroy();
    GuiObject_Free(frame);
    system.SetPopupSlotUsed(slot, 0);
    return PopupOpened::kFailed;
  }
  uint16_t word = 1;
  content->OnOpen(frame, &word);
  content->SetVisible(1);
  frame->SetVisible(1);
  *opened = frame;
  return PopupOpened::kOpen;
}

// The nested message loop of a modal window: runs while the quit request is clear and
// the window's loop runs. A window destroyed meanwhile ends it.
void RunModalLoop(GuiSystem& app, ModalLoopState& loop) {
  // frameGone and the modal-running flag are changed outside this loop; the loop tests both before
  // each wait.
  while (app.IsQuitRequested() == 0 && !loop.frameGone && loop.frame->IsModalRunning() == 1) {
    EngineMessage msg;
    // PortMsgGet returns 0 when it has no message. A negative event descriptor means the queue is
    // not running; otherwise the wait is retried.
    if (PortMsgGet(&msg, PORT_WAIT_FOREVER) == 0) {
      if (PortQueueEventFd() < 0) {
        // Nothing will ever arrive: the queue is gone.
        LOG_ERROR("ENGINE", "GuiSystem: modal loop ended, the message queue is not running");
        return;
      }
      continue;
    }
    // Each enclosing modal loop tests IsQuitRequested on its next turn, so they all end as well.
    if (msg.code == MSG_QUIT) {
      app.SetQuitRequest(1);
      return;
    }
    app.DispatchMessage(&msg);
  }
}

// The run a modal pop-up and a modal window share: the frame becomes the modal window
// and takes the focus, its loop runs, and its result comes back. A pop-up's start also
// cancels a press and forgets the sliding parts.
uint16_t RunModal(GuiSystem& app, ModalLoopState& loop, bool popup) {
  // The previous modal window is kept in loop for the caller to restore when the run ends.
  loop.savedModal = app.modalWindow;
  app.modalWindow = loop.frame;
  if (popup) {
    app.RequestPressCancel(PRESS_CANCEL_MODAL_START);
  }
  loop.savedFocus = app.GetFocus();
  app.SetFocus(loop.frame);
  app.pressedObject = nullptr;
  if (popup) {
    app.SetSlidInPart(nullptr);
    app.SetSlidOutPart(nullptr);
  }
  // If the frame is already gone, the loop ends at once and loop.result is returned instead of
  // asking the frame.
  if (!loop.frameGone) {
    loop.frame->SetModalRunning(1);
  }
  RunModalLoop(app, loop);
  return loop.frameGone ? loop.result : loop.frame->GetModalResult();
}

// Where the focus goes when a modal run ends: back to what held it before, or, when
// that is gone (a screen changed meanwhile) or there was none, to the current screen.
GuiObject* FocusAfterModal(GuiSystem& app, const ModalLoopState& loop) {
  GuiObject* before = loop.focusGone ? nullptr : loop.savedFocus;
  return before != nullptr ? before : app.GetCurrentScreen();
}

// Registers a modal loop with the application for as long as it runs.
class ModalLoopScope {
 public:
  ModalLoopScope(GuiSystem& app, ModalLoopState& loop) : app_(app), loop_(loop) {
    // Loops nest: each scope links itself in front of the one running before it.
    loop_.outer = app_.modalLoops;
    app_.modalLoops = &loop_;
  }
  ~ModalLoopScope() {
    // The entry is unlinked only while it is still the head of the chain.
    if (app_.modalLoops == &loop_) {
      app_.modalLoops = loop_.outer;
    }
  }
  ModalLoopScope(const ModalLoopScope&) = delete;
  ModalLoopScope& operator=(const ModalLoopScope&) = delete;

 private:
  GuiSystem& app_;
  ModalLoopState& loop_;
};

// Modal runs act on the application object when there is one, and on this system otherwise.
GuiSystem& ApplicationOr(GuiSystem& system) {
  GuiSystem* app = GetApplication();
  return app != nullptr ? *app : system;
}

}  // namespace

GuiObject* GuiSystem::CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                                   GuiObject* creator) {
  // The creator's pool becomes the current one, so the new object is built alongside its creator.
  if (creator != nullptr) {
    uint8_t poolId = 0;
    uint8_t subPoolId = 0;
    creator->GetPool(&poolId, &subPoolId);
    SetPool(poolId, subPoolId);
  }
  // Only TYPE_GUI_OBJECT is built here; any other type is logged and yields null.
  if (objectType != TYPE_GUI_OBJECT) {
    LOG_ERROR("ENGINE", "GuiSystem::CreateObject: unknown type 0x%04x (id=%u)", objectType,
              record != nullptr ? record->id : 0u);
    return nullptr;
  }
  return BuildFromRecord(objectType, record, &GuiObject_Create);
}

uint16_t GuiSystem::OpenScreen(uint16_t screenId) {
  // A screen opened while another OpenScreen is running, for example from the new screen's OnOpen
  // or the old one's teardown, is refused.
  if (openScreenGuard != 0) {
    LOG_ERROR("ENGINE", "GuiSystem::OpenScreen: screen %u refused, a screen change runs",
              screenId);
    return 0;
  }
  openScreenGuard = 1;
  const int slot = TakeScreenSlot(*this);
  if (slot < 0) {
    LOG_ERROR("ENGINE", "GuiSystem::OpenScreen: screen %u refused, both screen slots taken",
              screenId);
    openScreenGuard = 0;
    return 0;
  }
  const auto slotId = static_cast<uint8_t>(slot);
  GuiObject* screen = CreateScreen(screenId);
  if (screen == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::OpenScreen: screen %u not created", screenId);
    SetScreenSlotUsed(slotId, 0);
    openScreenGuard = 0;
    return 0;
  }
  RequestPressCancel(PRESS_CANCEL_SCREEN_OPEN);
  screen->SetPool(SYSTEM_SCREEN_POOL, slotId);
  // The new screen is current during its own OnOpen.
  GuiObject* previous = SetCurrentScreen(screen);
  screen->Attach(this);
  uint16_t word = 1;
  screen->OnOpen(this, &word);
  if (previous != nullptr) {
    // The old screen is current again for its teardown; its Destroy clears that.
    SetCurrentScreen(previous);
    Rect area{};
    previous->GetRect(&area);
    uint8_t poolId = 0;
    uint8_t subPoolId = 0;
    previous->GetPool(&poolId, &subPoolId);
    // The old screen's pool is made current for its teardown, and its slot is freed only if it
    // came from the screen pool.
    SetPool(poolId, subPoolId);
    previous->OnClose();
    previous->Destroy();
    GuiObject_Free(previous);
    SetCurrentScreen(screen);
    if (poolId == SYSTEM_SCREEN_POOL) {
      SetScreenSlotUsed(subPoolId, 0);
    }
    // The old screen's area is repainted in case the new screen does not cover it.
    Invalidate(&area, INVALIDATE_FULL);
  }
  // The focus moves to the new screen only when nothing holds it.
  if (GetFocus() == nullptr) {
    SetFocus(screen);
  }
  screen->SetVisible(1);
  openScreenGuard = 0;
  return 1;
}

uint16_t GuiSystem::OpenPopup(uint16_t popupId) {
  const int slot = TakePopupSlot(*this);
  if (slot < 0) {
    LOG_ERROR("ENGINE", "GuiSystem::OpenPopup: pop-up %u refused, every pop-up slot taken",
              popupId);
    return 0;
  }
  WindowFrame* frame = nullptr;
  switch (OpenPopupInSlot(*this, popupId, static_cast<uint8_t>(slot), &frame)) {
    case PopupOpened::kAlreadyOpen:
      return 1;
    case PopupOpened::kFailed:
      return 0;
    case PopupOpened::kOpen:
      break;
  }
  Rect area{};
  frame->GetRect(&area);
  const uint32_t last = GetLastPointerPos();
  // The position is packed with x in the low 16 bits and y in the high 16 bits; 0x00C80064 gives x
  // = 100, y = 200.
  const Point pointer{static_cast<int16_t>(last & 0xFFFFu), static_cast<int16_t>(last >> 16)};
  if (RectContainsPoint(&pointer, &area) == 1) {
    RequestPressCancel(PRESS_CANCEL_POPUP_OVER_POINTER);
    // The cancel is processed only if the request is still pending after being raised.
    if ((GetPressCancelRequests() & PRESS_CANCEL_POPUP_OVER_POINTER) != 0) {
      ProcessPressCancel();
    }
  }
  return 1;
}

// The slot is taken and released at once, so the call only reports 0.
uint16_t GuiSystem::OpenPopupAlt(uint16_t) {
  // The system object has no second way of opening a pop-up.
  const int slot = TakePopupSlot(*this);
  if (slot >= 0) {
    SetPopupSlotUsed(static_cast<uint8_t>(slot), 0);
  }
  return 0;
}

uint16_t GuiSystem::RunModalPopup(uint16_t popupId) {
  const int slot = TakePopupSlot(*this);
  if (slot < 0) {
    LOG_ERROR("ENGINE", "GuiSystem::RunModalPopup: pop-up %u refused, every pop-up slot taken",
              popupId);
    return 0;
  }
  WindowFrame* frame = nullptr;
  // Any outcome but a fresh open, including an already open pop-up, returns MODAL_NOT_OPENED.
  if (OpenPopupInSlot(*this, popupId, static_cast<uint8_t>(slot), &frame) != PopupOpened::kOpen) {
    return MODAL_NOT_OPENED;
  }
  GuiSystem& app = ApplicationOr(*this);
  ModalLoopState loop;
  loop.frame = frame;
  ModalLoopScope scope(app, loop);
  const uint16_t result = RunModal(app, loop, true);
  app.RequestPressCancel(PRESS_CANCEL_WINDOW_CLOSE);
  app.SetFocus(FocusAfterModal(app, loop));
  StackContainer* stack = app.GetPopupStack();
  // Closed once: a window its content or the host closed meanwhile is gone already.
  if (!loop.frameGone && stack != nullptr &&
      ObjectList_Contains(stack->GetChildList(), frame) == 1) {
    stack->OnChildClose(frame);
  }
  // The system is repainted at once so the closed window disappears before control returns.
  app.OnPaint(app.GetCanvas());
  // The previous modal window comes back unless it was destroyed during the run.
  app.modalWindow = loop.savedModalGone ? nullptr : loop.savedModal;
  return result;
}

uint16_t GuiSystem::RunModalWindow(WindowFrame* frame) {
  if (frame == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::RunModalWindow: no window");
    return 0;
  }
  if (ContainerBase* content = frame->GetContent()) {
    content->SetVisible(1);
  }
  frame->SetVisible(1);
  GuiSystem& app = ApplicationOr(*this);
  ModalLoopState loop;
  loop.frame = frame;
  ModalLoopScope scope(app, loop);
  const uint16_t result = RunModal(app, loop, false);
  app.SetFocus(FocusAfterModal(app, loop));
  // A window that still exists is hidden again together with its content.
  if (!loop.frameGone) {
    if (ContainerBase* content = frame->GetContent()) {
      content->SetVisible(0);
    }
    frame->SetVisible(0);
  }
  Canvas* target = app.GetCanvas();
  // The repaint runs only when PrePaint allows it.
  if (app.PrePaint(target) != 0) {
    app.OnPaint(target);
  }
  app.modalWindow = loop.savedModalGone ? nullptr : loop.savedModal;
  return result;
}

GuiObject* GuiSystem::CreatePanel(GuiObject* holder, uint16_t panelId) {
  if (holder == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::CreatePanel: no holder (panel %u)", panelId);
    return nullptr;
  }
  // Only the holder's pool is adopted; the system builds no panel and returns null.
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  holder->GetPool(&poolId, &subPoolId);
  SetPool(poolId, subPoolId);
  return nullptr;
}

uint32_t GuiSystem::AddPopup(WindowFrame* frame) {
  StackContainer* stack = GetPopupStack();
  if (frame == nullptr || stack == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::AddPopup: %s", frame == nullptr ? "no frame" : "no stack");
    return 0;
  }
  ValueList* children = stack->GetChildList();
  // In layered mode the frame goes after the last window whose layer is not above its own. For
  // example, with child layers 1, 2, 2, 3 and a frame on layer 2, index ends at 3, so the frame
  // lands before the layer-3 window. An empty list gives index 0.
  if (IsLayered() == 1) {
    // After the last window of a lower or the same layer.
    int32_t index = 0;
    int32_t position = 0;
    ValueListNode* node = ObjectList_FirstNode(children);
    GuiObject* child = nullptr;
    while ((node = ObjectList_Next(children, node, &child)) != nullptr) {
      ++position;
      if (child->GetLayer() <= frame->GetLayer()) {
        index = position;
      }
    }
    if (ObjectList_InsertAt(children, index, frame) == 0) {
      LOG_ERROR("ENGINE", "GuiSystem::AddPopup: frame %u not added", frame->GetId());
      return 0;
    }
    return 1;
  }
  // In plain mode the stack's own AddChild places the frame.
  if (stack->AddChild(frame) == 0) {
    LOG_ERROR("ENGINE", "GuiSystem::AddPopup: frame %u not added", frame->GetId());
    return 0;
  }
  return 1;
}

StackContainer* GuiSystem::GetPopupStack() { return &popupStack; }

// These forwarders report 0, or -1 for an index, when there is no stack.
uint16_t GuiSystem::PopupSendToBack(GuiObject* frame) {
  StackContainer* stack = GetPopupStack();
  return stack != nullptr ? stack->SendToBack(frame) : 0;
}

uint16_t GuiSystem::PopupBringToFront(GuiObject* frame) {
  StackContainer* stack = GetPopupStack();
  return stack != nullptr ? stack->BringToFront(frame) : 0;
}

uint16_t GuiSystem::PopupMoveBackward(GuiObject* frame) {
  StackContainer* stack = GetPopupStack();
  return stack != nullptr ? stack->MoveBackward(frame) : 0;
}

uint16_t GuiSystem::PopupMoveForward(GuiObject* frame) {
  StackContainer* stack = GetPopupStack();
  return stack != nullptr ? stack->MoveForward(frame) : 0;
}

uint16_t GuiSystem::PopupMoveToIndex(GuiObject* frame, int32_t index) {
  StackContainer* stack = GetPopupStack();
  return stack != nullptr ? stack->MoveToIndex(frame, index) : 0;
}

int32_t GuiSystem::PopupIndexOf(GuiObject* frame) {
  StackContainer* stack = GetPopupStack();
  return stack != nullptr ? stack->IndexOfChild(frame) : -1;
}

int32_t GuiSystem::PopupCountOfLayer(uint16_t layerNumber) {
  StackContainer* stack = GetPopupStack();
  return stack != nullptr ? stack->CountChildrenOfLayer(layerNumber) : 0;
}

// The system itself knows no screens; OpenScreen releases the slot it took when this returns null.
GuiObject* GuiSystem::CreateScreen(uint16_t screenId) {
  LOG_ERROR("ENGINE", "GuiSystem::CreateScreen: no screen %u in this application", screenId);
  return nullptr;
}

uint16_t GuiSystem::CreatePopup(uint16_t popupId, WindowFrame**, ContainerBase**) {
  LOG_ERROR("ENGINE", "GuiSystem::CreatePopup: no pop-up %u in this application", popupId);
  // POPUP_NOT_CREATED makes OpenPopupInSlot log the failure and free the slot.
  return POPUP_NOT_CREATED;
}
