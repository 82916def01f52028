// ProjectScreen2 (0x6002): the end screen. Its three children come from its child table;
// button 53 ends the program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/project/project_data.h"
#include "host/project/project_screen_base.h"

class ProjectScreen2 : public ProjectScreenBase {
 public:
  ProjectScreen2() { type = TYPE_PROJECT_SCREEN2; }
  ~ProjectScreen2() override = default;

  // NOTIFY_CLICKED of button 53: MSG_QUIT. 1 when handled.
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;

  static constexpr size_t kSlots = PROJECT_SCREEN2_CHILDREN + 1;
  GuiObject* childSlots[kSlots] = {};

 protected:
  uint16_t ScreenNumber() const override { return 2; }
  GuiObject** ChildSlots(size_t* count) override;
};

// A screen 2 in the application's current pool, or null.
GuiObject* ProjectScreen2_Create();
