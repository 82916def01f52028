/*
 * Drives screen 0's demonstration through a chain of port timers. In AfterTimer each timer's step
 * either repeats by not handing over, or stops itself and starts the next. The chain runs from the
 * opening reveal through rising, falling and settling bar sweeps to timer 10's steady walk over
 * kProjectSteps and timer 11's decimal counter. State lives in the file-level s_logic, not in the
 * screen. OnOpen records the opening screen as owner and looks up its children by id, and Child
 * answers only for that owner. OnClose stops the timers and drops the child pointers, but the
 * sweep counters carry over into the next opening.
 */
#include "host/project/project_screen0.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/port/port_timer.h"

namespace {

ProjectScreen0Logic s_logic;

// The bar's lamps, positions 0 to 7.
constexpr uint16_t kBarFirstLamp = 2;
// Eight lamps cover bar values 2 to 80, ten values per lamp. kBarFull is the state of every lamp
// below the active one.
constexpr uint16_t kBarLamps = 8;
constexpr uint8_t kBarFull = 5;

constexpr uint16_t kDisplayThreeDigits = 10;
// Child ids of the two displays: 10 is the three-digit image text, 32 the decimal one.
constexpr uint16_t kDisplayDecimal = 32;

// Number-bitmap tables of display 10: normal and high value.
constexpr uint16_t kTableNormal = 1;
constexpr uint16_t kTableHigh = 3;

// Timers of the chain; OnClose stops 2 to 13.
constexpr uint16_t kFirstTimer = 2;
// Timer 11 is in this range too, though it is started beside the chain rather than by Next.
constexpr uint16_t kLastTimer = 13;

// What the chain shows and hides, by child id.
constexpr uint16_t kShownFirst[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 18, 19, 20, 21, 22, 29};
// Revealed when the settle phase ends, right after lamp 16 is shown in state 6.
constexpr uint16_t kShownWithLamp16[] = {17, 28, 26, 27, 24};
constexpr uint16_t kShownWithDecimal[] = {25, 31, kDisplayThreeDigits, 11};
constexpr uint16_t kHiddenAfterSweep[] = {19, 20, 21};

}  // namespace

ProjectScreen0Logic& ProjectScreen0State() { return s_logic; }

// *count is written unconditionally, so the caller must pass a valid pointer.
GuiObject** ProjectScreen0::ChildSlots(size_t* count) {
  *count = kSlots;
  return childSlots;
}

// Only clicks are handled. Child 33 asks for screen 2, children 34 and 35 for screen 1, and each
// answers 1; anything else answers -1.
int32_t ProjectScreen0::OnNotify(uint16_t code, uint16_t senderId, uintptr_t, uintptr_t) {
  if (code != NOTIFY_CLICKED) {
    return -1;
  }
  switch (senderId) {
    case 33:
      ProjectPostScreenChange(2);
      return 1;
    case 34:
    case 35:
      ProjectPostScreenChange(1);
      return 1;
    default:
      return -1;
  }
}

GuiObject* ProjectScreen0::Child(uint16_t childId) {
  // References another screen 0 filled are not this screen's children.
  if (s_logic.owner != this || childId == 0 || childId > ProjectScreen0Logic::kChildren) {
    return nullptr;
  }
  // children[] is indexed by id from 1, which is why id 0 was refused above.
  return s_logic.children[childId];
}

void ProjectScreen0::SetShown(uint16_t childId, uint16_t on) {
  // A missing child is skipped silently; OnOpen has already logged it.
  if (GuiObject* child = Child(childId)) {
    child->SetVisible(on);
  }
}

void ProjectScreen0::SetLampState(uint16_t childId, uint8_t state) {
  // A missing child, or one that is not a lamp, is skipped.
  if (LampPart* lamp = ProjectAsLamp(Child(childId))) {
    lamp->SetState(state);
  }
}

const ProjectStep& ProjectScreen0::CurrentStep() {
  // stepCount is clamped to the table size, and an index past it falls back to step 0, so the
  // table is never read past its end. Example: stepIndex 599 with stepCount 599 reads step 0.
  const uint16_t count = s_logic.stepCount <= PROJECT_STEP_COUNT
                             ? s_logic.stepCount
                             : static_cast<uint16_t>(PROJECT_STEP_COUNT);
  return kProjectSteps[s_logic.stepIndex < count ? s_logic.stepIndex : 0];
}

void ProjectScreen0::OnOpen(GuiObject*, uint16_t* result) {
  // Ownership is taken before the lookup, so Child answers for this screen as the slots fill.
  s_logic.owner = this;
  for (uint16_t childId = 1; childId <= ProjectScreen0Logic::kChildren; ++childId) {
    GuiObject* child = FindChildById(childId);
    s_logic.children[childId] = child;
    if (child == nullptr) {
      LOG_ERROR("PROJECT", "ProjectScreen0::OnOpen: no child %u", childId);
      continue;
    }
    // Every found child starts hidden; the timer chain reveals them later.
    child->SetVisible(0);
  }
  // Each opening restarts at step 0. The rising, falling, settle and decimal counters are not
  // reset.
  s_logic.stepIndex = 0;
  s_logic.stepCount = static_cast<uint16_t>(PROJECT_STEP_COUNT);
  // Timer 2 starts the chain after 1500 ms. Its start result reaches the caller through result
  // when one is given.
  const uint16_t started = PortTimerStart(this, kFirstTimer, 1500);
  if (result != nullptr) {
    *result = started;
  }
}

void ProjectScreen0::OnClose() {
  // Timers are stopped even when this screen is not the owner, so a stale screen leaves no timer
  // running.
  for (uint16_t n = kFirstTimer; n <= kLastTimer; ++n) {
    PortTimerStop(this, n);
  }
  if (s_logic.owner == this) {
    // The children go with the screen; the counters stay.
    for (GuiObject*& child : s_logic.children) {
      child = nullptr;
    }
    s_logic.owner = nullptr;
  }
}

// Lamp p covers values 10p+2 to 10p+10. Lamps below it show kBarFull, lamp p shows (value - 10p) /
// 2, and lamps above show 0. Example: 26 picks p = 2, so lamps 2 and 3 are full, lamp 4 is in
// state 3, and lamps 5 to 9 are off. Odd values such as 11, and values above 80, match no lamp and
// leave the bar unchanged.
void ProjectScreen0::ShowBar(uint16_t value) {
  if (value == 0) {
    for (uint16_t q = 0; q < kBarLamps; ++q) {
      SetLampState(static_cast<uint16_t>(kBarFirstLamp + q), 0);
    }
    return;
  }
  for (uint16_t p = 0; p < kBarLamps; ++p) {
    if (value < 10 * p + 2 || value > 10 * p + 10) {
      continue;
    }
    for (uint16_t q = 0; q < kBarLamps; ++q) {
      uint8_t state = 0;
      if (q < p) {
        state = kBarFull;
      } else if (q == p) {
        state = static_cast<uint8_t>((value - 10 * p) / 2);
      }
      SetLampState(static_cast<uint16_t>(kBarFirstLamp + q), state);
    }
    return;
  }
}

void ProjectScreen0::RefreshThreeDigits() {
  if (ImageTextPart* display = ProjectAsImageText(Child(kDisplayThreeDigits))) {
    char16_t text[4];
    // Shows the current step's displayValue, not a counter of the screen's own.
    ProjectFormatThreeDigits(CurrentStep().displayValue, text);
    display->SetText(text);
  }
}

void ProjectScreen0::RefreshDecimal() {
  if (ImageTextPart* display = ProjectAsImageText(Child(kDisplayDecimal))) {
    char16_t text[6];
    // The counter is shown before timer 11 increments it, so the display lags the counter by one.
    ProjectFormatDecimal(s_logic.decimalCounter, text);
    display->SetText(text);
  }
}

void ProjectScreen0::Next(uint16_t stopTimer, uint16_t startTimer, uint32_t periodMs) {
  // Timers repeat at their period. A phase loops by not calling Next, and moves on by stopping its
  // own timer here.
  PortTimerStop(this, stopTimer);
  // A timer that does not start ends the chain here (the port has logged it).
  PortTimerStart(this, startTimer, periodMs);
}

void ProjectScreen0::AfterTimer(uint16_t number) {
  switch (number) {
    // Timer 2 reveals the first group and hands over to 3. Timers 3, 5 and 7 are single-tick
    // pauses between phases.
    case 2:
      for (uint16_t childId : kShownFirst) {
        SetShown(childId, 1);
      }
      Next(2, 3, 400);
      break;
    case 3:
      Next(3, 4, 30);
      break;
    case 4:
      // Each 30 ms tick adds 1, shown as bar value 2, 4 and so on up to 80. On the tick after the
      // counter reaches 40, it resets and timer 5 takes over.
      if (s_logic.rising > 39) {
        s_logic.rising = 0;
        Next(4, 5, 80);
      } else {
        ++s_logic.rising;
        ShowBar(static_cast<uint16_t>(2 * s_logic.rising));
      }
      break;
    case 5:
      Next(5, 6, 30);
      break;
    case 6:
      // Counts down from 40, showing 78 down to 0. When it reaches 0, the counter is re-armed to
      // 40 for the next run and timer 7 takes over.
      if (s_logic.falling == 0) {
        s_logic.falling = 40;
        Next(6, 7, 200);
      } else {
        --s_logic.falling;
        ShowBar(static_cast<uint16_t>(2 * s_logic.falling));
      }
      break;
    case 7:
      Next(7, 8, 80);
      break;
    case 8:
      // Settle counts 1 to 4, showing bar values 2 to 8. The next tick reveals lamp 16 and the
      // displays, hides the sweep group and hands over to timer 9.
      if (s_logic.settle > 3) {
        s_logic.settle = 0;
        SetShown(16, 1);
        SetLampState(16, 6);
        for (uint16_t childId : kShownWithLamp16) {
          SetShown(childId, 1);
        }
        SetShown(kDisplayDecimal, 1);
        RefreshDecimal();
        for (uint16_t childId : kShownWithDecimal) {
          SetShown(childId, 1);
        }
        RefreshThreeDigits();
        for (uint16_t childId : kHiddenAfterSweep) {
          SetShown(childId, 0);
        }
        Next(8, 9, 1500);
      } else {
        ++s_logic.settle;
        ShowBar(static_cast<uint16_t>(2 * s_logic.settle));
      }
      break;
    case 9:
      SetLampState(17, 2);
      SetShown(22, 0);
      SetShown(29, 0);
      SetShown(23, 1);
      Next(9, 10, 50);
      // Timer 11 runs alongside timer 10 instead of replacing it. From here 10 fires every 50 ms
      // and 11 every 5000 ms until OnClose.
      PortTimerStart(this, 11, 5000);
      break;
    case 10: {
      // stepIndex is checked both before and after use, so a stepCount lowered through
      // ProjectScreen0State cannot leave it past the end.
      if (s_logic.stepIndex >= s_logic.stepCount) {
        s_logic.stepIndex = 0;
      }
      const ProjectStep& step = CurrentStep();
      ShowBar(step.barValue);
      RefreshThreeDigits();
      SetLampState(28, static_cast<uint8_t>(step.state & 0xFF));
      SetShown(30, step.visibleD & 0xFF);
      SetShown(18, step.visibleE & 0xFF);
      // Values above 60 light lamp 23 and switch display 10 to the high table; 60 itself stays
      // normal.
      const bool high = step.displayValue > 60;
      SetLampState(23, high ? 1 : 0);
      // SetTable redraws the whole display even for the table it has: only a change of
      // table goes to it, or every step would repaint the display (and every client).
      const uint16_t table = high ? kTableHigh : kTableNormal;
      ImageTextPart* display = ProjectAsImageText(Child(kDisplayThreeDigits));
      if (display != nullptr && display->GetTable() != table) {
        display->SetTable(table);
      }
      ++s_logic.stepIndex;
      if (s_logic.stepIndex >= s_logic.stepCount) {
        s_logic.stepIndex = 0;
      }
      break;
    }
    case 11:
      // The counter advances only on ticks where the current step's value is at least 50, so it
      // can stand still for many ticks.
      if (CurrentStep().displayValue >= 50) {
        RefreshDecimal();
        ++s_logic.decimalCounter;
      }
      break;
    default:
      break;
  }
}

GuiObject* ProjectScreen0_Create() {
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("PROJECT", "ProjectScreen0_Create: no application object");
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  // This is the pool CreateObject has just adopted from the creator. A null return means that pool
  // is exhausted, and is logged.
  app->GetPool(&poolId, &subPoolId);
  auto* screen = EngineNew<ProjectScreen0>(poolId, subPoolId);
  if (screen == nullptr) {
    LOG_ERROR("PROJECT", "ProjectScreen0_Create: pool %u/%u exhausted", poolId, subPoolId);
  }
  return screen;
}
