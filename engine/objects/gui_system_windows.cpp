#include "engine/objects/gui_system.h"

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"

GuiObject* GuiSystem::SetCurrentScreen(GuiObject* screen) {
  GuiObject* previous = currentScreen;
  currentScreen = screen;
  if (pressedObject != nullptr && pressedObject == previous) {
    pressedObject = nullptr;
  }
  return previous;
}

GuiObject* GuiSystem::GetCurrentScreen() { return currentScreen; }


void GuiSystem::SetScreenSlotUsed(uint8_t slot, uint8_t used) {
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

// stub: windows
uint16_t GuiSystem::OpenScreen(uint16_t) { return 0; }
uint16_t GuiSystem::OpenPopup(uint16_t) { return 0; }
uint16_t GuiSystem::OpenPopupAlt(uint16_t) { return 0; }
uint16_t GuiSystem::RunModalPopup(uint16_t) { return MODAL_NOT_OPENED; }
uint16_t GuiSystem::RunModalWindow(WindowFrame*) { return 0; }
GuiObject* GuiSystem::CreatePanel(GuiObject*, uint16_t) { return nullptr; }
uint32_t GuiSystem::AddPopup(WindowFrame* frame) { popupStack.AddChild(frame); return 1; }
StackContainer* GuiSystem::GetPopupStack() { return &popupStack; }
uint16_t GuiSystem::PopupSendToBack(GuiObject*) { return 0; }
uint16_t GuiSystem::PopupBringToFront(GuiObject*) { return 0; }
uint16_t GuiSystem::PopupMoveBackward(GuiObject*) { return 0; }
uint16_t GuiSystem::PopupMoveForward(GuiObject*) { return 0; }
uint16_t GuiSystem::PopupMoveToIndex(GuiObject*, int32_t) { return 0; }
int32_t GuiSystem::PopupIndexOf(GuiObject*) { return -1; }
int32_t GuiSystem::PopupCountOfLayer(uint16_t) { return 0; }
GuiObject* GuiSystem::CreateScreen(uint16_t) { return nullptr; }
uint16_t GuiSystem::CreatePopup(uint16_t, WindowFrame**, ContainerBase**) { return POPUP_NOT_CREATED; }
