// ProjectScreen1 (0x6001): the two markers. Its 20 children come from its child table;
// while it is open, polygons 51 and 52 move in step every 300 ms (timer 105) along the
// position tables, up to the last position and back again, and display 39 shows the
// height as a decimal value. Buttons 33 (to screen 2) and 34, 35 (to screen 0) switch
// screens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/project/project_data.h"
#include "host/project/project_screen_base.h"

class ProjectScreen1;

// Program-wide state of screen 1's logic.
struct ProjectScreen1Logic {
  GuiObject* polygon51 = nullptr;  // looked up at each open
  GuiObject* polygon52 = nullptr;
  GuiObject* display39 = nullptr;
  ProjectScreen1* owner = nullptr;  // the screen the references belong to
  uint16_t positionIndex = 0;
  uint8_t direction = 1;  // 1 up, 0 down
};

ProjectScreen1Logic& ProjectScreen1State();

class ProjectScreen1 : public ProjectScreenBase {
 public:
  ProjectScreen1() { type = TYPE_PROJECT_SCREEN1; }
  ~ProjectScreen1() override = default;

  // NOTIFY_CLICKED of button 33: screen 2; of 34 or 35: screen 0. 1 when handled.
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Looks up lamp 50 (state 3), the polygons and the display; starts at position 0
  // going up with timer 105 (300 ms); *result says whether it started.
  void OnOpen(GuiObject* owner, uint16_t* result) override;
  // Stops timer 105.
  void OnClose() override;
  // Timer 105: one step of the markers.
  void AfterTimer(uint16_t number) override;

  static constexpr uint16_t kTimer = 105;
  static constexpr size_t kSlots = PROJECT_SCREEN1_CHILDREN + 1;
  GuiObject* childSlots[kSlots] = {};

 protected:
  uint16_t ScreenNumber() const override { return 1; }
  GuiObject** ChildSlots(size_t* count) override;
};

// A screen 1 in the application's current pool, or null.
GuiObject* ProjectScreen1_Create();
