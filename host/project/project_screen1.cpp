/*
 * Runs screen 1's marker animation through the program-wide s_logic. OnOpen looks up lamp 50, the
 * two polygons and display 39, resets the walk to position 0 going up and starts timer 105. Each
 * AfterTimer call moves the index one position, turning at both ends, then moves both markers to
 * the tables' coordinates and writes their height to the display. OnClose clears the references
 * only while this screen still owns them, so an older screen's close cannot empty a newer screen's
 * look-ups.
 */
#include "host/project/project_screen1.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/port/port_timer.h"

namespace {

ProjectScreen1Logic s_logic;

constexpr uint16_t kLastPosition = PROJECT_POSITION_COUNT - 1;
// The markers' box: the polygons' record size.
constexpr int16_t kMarkerRight = 18;
constexpr int16_t kMarkerBottom = 17;
// The display shows 2 x (this - y).
constexpr int32_t kDisplayBase = 326;

GuiObject* Find(ContainerBase& screen, uint16_t childId) {
  GuiObject* child = screen.FindChildById(childId);
  if (child == nullptr) {
    LOG_ERROR("PROJECT", "ProjectScreen1::OnOpen: no child %u", childId);
  }
  return child;
}

// Redraws what the marker leaves and where it lands.
void Move(GuiObject* marker, int16_t x, int16_t y) {
  if (marker == nullptr) {
    return;
  }
  marker->Invalidate(nullptr, INVALIDATE_FULL);
  // The box keeps the marker's size at every position: x = 100, y = 40 gives 100,40 to 118,57.
  const Rect box{x, y, static_cast<int16_t>(x + kMarkerRight),
                 static_cast<int16_t>(y + kMarkerBottom)};
  marker->SetRect(&box);
  marker->Invalidate(nullptr, INVALIDATE_FOREGROUND);
}

}  // namespace

ProjectScreen1Logic& ProjectScreen1State() { return s_logic; }

GuiObject** ProjectScreen1::ChildSlots(size_t* count) {
  *count = kSlots;
  return childSlots;
}

int32_t ProjectScreen1::OnNotify(uint16_t code, uint16_t senderId, uintptr_t, uintptr_t) {
  if (code != NOTIFY_CLICKED) {
    return -1;
  }
  switch (senderId) {
    case 33:
      ProjectPostScreenChange(2);
      return 1;
    case 34:
    case 35:
      ProjectPostScreenChange(0);
      return 1;
    default:
      return -1;
  }
}

void ProjectScreen1::OnOpen(GuiObject*, uint16_t* result) {
  s_logic.owner = this;
  // Set once per open; a missing lamp or a child of another class is skipped.
  if (LampPart* lamp = ProjectAsLamp(Find(*this, 50))) {
    lamp->SetState(3);
  }
  s_logic.polygon51 = Find(*this, 51);
  s_logic.polygon52 = Find(*this, 52);
  s_logic.display39 = Find(*this, 39);
  s_logic.direction = 1;
  s_logic.positionIndex = 0;
  // *result gets exactly what PortTimerStart returned, so a caller can tell a failed start.
  const uint16_t started = PortTimerStart(this, kTimer, 300);
  if (result != nullptr) {
    *result = started;
  }
}

void ProjectScreen1::OnClose() {
  PortTimerStop(this, kTimer);
  if (s_logic.owner == this) {
    s_logic.polygon51 = nullptr;
    s_logic.polygon52 = nullptr;
    s_logic.display39 = nullptr;
    s_logic.owner = nullptr;
  }
}

void ProjectScreen1::AfterTimer(uint16_t number) {
  if (number != kTimer) {
    return;
  }
  uint16_t& index = s_logic.positionIndex;
  // The direction flips only at index 0 and at kLastPosition.
  if (s_logic.direction == 1) {
    if (index < kLastPosition) {
      ++index;
    } else {
      s_logic.direction = 0;
      index = static_cast<uint16_t>(index - 2);
    }
  } else if (index > 0) {
    --index;
  } else {
    s_logic.direction = 1;
    index = 1;
  }
  if (index > kLastPosition) {
    index = kLastPosition;  // only a damaged state gets here
  }
  // The walk advances on every tick, but only the owning screen moves its children.
  if (s_logic.owner != this) {
    return;
  }
  // Both markers share the row's height; only their x comes from separate tables.
  const int16_t top = kProjectPolygonY[index];
  Move(s_logic.polygon51, kProjectPolygon51X[index], top);
  Move(s_logic.polygon52, kProjectPolygon52X[index], top);
  if (ImageTextPart* display = ProjectAsImageText(s_logic.display39)) {
    // Five characters and the terminator that ProjectFormatDecimal writes.
    char16_t text[6];
    // Twice the distance above row 326: top = 300 gives 2 x 26 = 52, shown as "005.2".
    ProjectFormatDecimal(static_cast<uint16_t>(2 * (kDisplayBase - top)), text);
    display->SetText(text);
  }
}

GuiObject* ProjectScreen1_Create() {
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("PROJECT", "ProjectScreen1_Create: no application object");
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app->GetPool(&poolId, &subPoolId);
  // Allocated in whichever pool the application reports as current.
  auto* screen = EngineNew<ProjectScreen1>(poolId, subPoolId);
  if (screen == nullptr) {
    LOG_ERROR("PROJECT", "ProjectScreen1_Create: pool %u/%u exhausted", poolId, subPoolId);
  }
  return screen;
}
