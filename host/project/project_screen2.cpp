/*
 * Handles screen 2, whose children come from the shared base: a click on button 53 posts a quit,
 * and any other notification answers -1. ProjectScreen2_Create allocates the screen from the
 * application's current pool, logging a missing application or an exhausted pool.
 */
#include "host/project/project_screen2.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"

GuiObject** ProjectScreen2::ChildSlots(size_t* count) {
  *count = kSlots;
  return childSlots;
}

int32_t ProjectScreen2::OnNotify(uint16_t code, uint16_t senderId, uintptr_t, uintptr_t) {
  if (code != NOTIFY_CLICKED || senderId != 53) {
    return -1;
  }
  ProjectPostQuit();
  return 1;
}

GuiObject* ProjectScreen2_Create() {
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("PROJECT", "ProjectScreen2_Create: no application object");
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app->GetPool(&poolId, &subPoolId);
  auto* screen = EngineNew<ProjectScreen2>(poolId, subPoolId);
  if (screen == nullptr) {
    LOG_ERROR("PROJECT", "ProjectScreen2_Create: pool %u/%u exhausted", poolId, subPoolId);
  }
  return screen;
}
