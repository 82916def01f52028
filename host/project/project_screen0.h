// ProjectScreen0 (0x6000): the gauge screen. Its 35 children come from its child table;
// when it opens, the 32 lamps and displays are hidden and a chain of screen timers
// (2 to 11) brings them in one after another: the bar of eight lamps sweeps up and down,
// then the step table of the demonstration runs every 50 ms, with the three-digit display
// showing the step's value and the decimal counter going up every 5 s while the value is
// high. Buttons 33 (to screen 2) and 34, 35 (to screen 1) switch screens.
//
// The logic state is the program's, not the screen object's: opening screen 0 again
// restarts the chain from timer 2 with step 0 but keeps the decimal counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/project/project_data.h"
#include "host/project/project_screen_base.h"

class ProjectScreen0;

// Program-wide state of screen 0's logic.
struct ProjectScreen0Logic {
  static constexpr size_t kChildren = 32;
  GuiObject* children[kChildren + 1] = {};  // by id 1 to 32, looked up at each open
  ProjectScreen0* owner = nullptr;          // the screen the references belong to
  uint16_t stepIndex = 0;
  uint16_t stepCount = 0;
  uint16_t rising = 0;    // timer 4's phase counter
  uint16_t falling = 40;  // timer 6's
  uint16_t settle = 0;    // timer 8's
  uint16_t decimalCounter = 1239;
};

ProjectScreen0Logic& ProjectScreen0State();

class ProjectScreen0 : public ProjectScreenBase {
 public:
  ProjectScreen0() { type = TYPE_PROJECT_SCREEN0; }
  ~ProjectScreen0() override = default;

  // NOTIFY_CLICKED of button 33: screen 2; of 34 or 35: screen 1. 1 when handled.
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Looks the 32 children up, hides them, starts the chain (timer 2, 1500 ms); *result
  // says whether that timer started.
  void OnOpen(GuiObject* owner, uint16_t* result) override;
  // Stops timers 2 to 13.
  void OnClose() override;
  void AfterTimer(uint16_t number) override;

  // The bar of lamps 2 to 9 for a value: 0 all off; 10p + 2 to 10p + 10 lamps before p
  // full (state 5), lamp p at (v - 10p) / 2, the rest off; any other value changes
  // nothing.
  void ShowBar(uint16_t value);
  // Display 10 with the current step's value, display 32 with the decimal counter.
  void RefreshThreeDigits();
  void RefreshDecimal();

  static constexpr size_t kSlots = PROJECT_SCREEN0_CHILDREN + 1;
  GuiObject* childSlots[kSlots] = {};

 protected:
  uint16_t ScreenNumber() const override { return 0; }
  GuiObject** ChildSlots(size_t* count) override;

 private:
  GuiObject* Child(uint16_t childId);
  void SetShown(uint16_t childId, uint16_t on);
  void SetLampState(uint16_t childId, uint8_t state);
  // The step the displays read: the step index, or 0 past the count.
  const ProjectStep& CurrentStep();
  void Next(uint16_t stopTimer, uint16_t startTimer, uint32_t periodMs);
};

// A screen 0 in the application's current pool, or null.
GuiObject* ProjectScreen0_Create();
