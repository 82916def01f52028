/*
 * Gives the engine the project's behaviour: a table-driven object factory, the screen and pop-up
 * hooks, scenario handling, and the data and callbacks for the remote GUI server. CreateObject is
 * the single creation path. It adopts the creator's pool, looks the type up in kFactory, then
 * builds through BuildFromRecord with either the project's own constructor or the parts library's
 * entry. Attach loads the fill and line patterns into the draw context before opening screen 0.
 * ProjectMakeDataProject hands the same arrays to the data maker, so local and remote drawing use
 * one set. The pop-up hooks only check a slot and build nothing.
 */
#include "host/project/project_application.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_services.h"
#include "host/project/project_data.h"
#include "host/project/project_screen0.h"
#include "host/project/project_screen1.h"
#include "host/project/project_screen2.h"
#include "remote/server/zwrap_interface.h"

namespace {

// Who builds an object of a type the project makes.
enum class Maker : uint8_t {
  kGuiObject,
  kWindowFrame,
  kPanelHolder,
  kScreen0,
  kScreen1,
  kScreen2,
  kPart,  // through the parts library's type table
};

// One row of kFactory: an object type code and which constructor makes it.
struct FactoryRow {
  uint16_t type;
  Maker maker;
};

// Every type the project creates; anything else (the abstract bases, the system object,
// the pop-up stack, the page container, the variable table and its watcher) is refused.
constexpr FactoryRow kFactory[] = {
    {TYPE_GUI_OBJECT, Maker::kGuiObject},     {TYPE_WINDOW_FRAME, Maker::kWindowFrame},
    {TYPE_PANEL_HOLDER, Maker::kPanelHolder}, {TYPE_PROJECT_SCREEN0, Maker::kScreen0},
    {TYPE_PROJECT_SCREEN1, Maker::kScreen1},  {TYPE_PROJECT_SCREEN2, Maker::kScreen2},
    {TYPE_BLANK_PART, Maker::kPart},          {TYPE_BUTTON_PART, Maker::kPart},
    {TYPE_LAMP_PART, Maker::kPart},           {TYPE_LABEL_PART, Maker::kPart},
    {TYPE_EDIT_BOX_PART, Maker::kPart},       {TYPE_LIST_BOX_PART, Maker::kPart},
    {TYPE_CHECK_BOX_PART, Maker::kPart},      {TYPE_RADIO_BUTTON_PART, Maker::kPart},
    {TYPE_BAR_GRAPH_PART, Maker::kPart},      {TYPE_SCROLL_BAR_PART, Maker::kPart},
    {TYPE_TABLE_PART, Maker::kPart},          {TYPE_TEXT_PART, Maker::kPart},
    {TYPE_IME_EDIT_PART, Maker::kPart},       {TYPE_TICKER_PART, Maker::kPart},
    {TYPE_IMAGE_TEXT_PART, Maker::kPart},     {TYPE_RECT_FIGURE, Maker::kPart},
    {TYPE_ELLIPSE_FIGURE, Maker::kPart},      {TYPE_PIE_FIGURE, Maker::kPart},
    {TYPE_POLYGON_FIGURE, Maker::kPart},      {TYPE_ROUND_RECT_FIGURE, Maker::kPart},
    {TYPE_LINE_FIGURE, Maker::kPart},         {TYPE_POLYLINE_FIGURE, Maker::kPart},
    {TYPE_ARC_FIGURE, Maker::kPart},
};

// A linear search over kFactory's 29 rows; the first row with the type wins. Null means
// CreateObject refuses the type.
const FactoryRow* FindRow(uint16_t type) {
  for (const FactoryRow& row : kFactory) {
    if (row.type == type) {
      return &row;
    }
  }
  return nullptr;
}

// 38 fill patterns of 8 bytes each. Attach loads them at ids 0 to 37, so the id equals the row
// index, unlike the line patterns below. They are also handed to the data maker as one flat array.
constexpr uint8_t kFillPatterns[38][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xEE, 0xDD, 0xBB, 0x77, 0xEE, 0xDD, 0xBB, 0x77},
    {0x77, 0xBB, 0xDD, 0xEE, 0x77, 0xBB, 0xDD, 0xEE},
    {0x38, 0x70, 0xE0, 0xC1, 0x83, 0x07, 0x0E, 0x1C},
    {0x1C, 0x0E, 0x07, 0x83, 0xC1, 0xE0, 0x70, 0x38},
    {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88},
    {0x88, 0x44, 0x22, 0x11, 0x88, 0x44, 0x22, 0x11},
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},
    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
    {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00},
    {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88},
    {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
    {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55},
    {0x55, 0xFF, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0xFF},
    {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88},
    {0xFF, 0xFF, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0},
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},
    {0xCC, 0x00, 0x33, 0x00, 0xCC, 0x00, 0x33, 0x00},
    {0x11, 0x11, 0x44, 0x44, 0x11, 0x11, 0x44, 0x44},
    {0xAA, 0x00, 0x55, 0x00, 0xAA, 0x00, 0x55, 0x00},
    {0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00},
    {0x88, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00},
    {0x88, 0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0x00},
    {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x08, 0x14, 0x22, 0x41, 0x80, 0x00, 0x00, 0x00},
    {0xB1, 0x30, 0x03, 0x1B, 0xD8, 0xC0, 0x0C, 0x8D},
    {0x80, 0x10, 0x02, 0x20, 0x01, 0x08, 0x40, 0x04},
    {0xFF, 0x01, 0x01, 0x01, 0xFF, 0x10, 0x10, 0x10},
    {0x08, 0x1C, 0x22, 0xC1, 0x80, 0x01, 0x02, 0x04},
    {0xC3, 0xC3, 0xC3, 0x3C, 0x3C, 0x3C, 0x3C, 0xC3},
    {0x00, 0x08, 0x14, 0x2A, 0x55, 0x2A, 0x14, 0x08},
    {0xAA, 0x00, 0x80, 0x00, 0x88, 0x00, 0x80, 0x00},
    {0x80, 0x80, 0x41, 0x3E, 0x08, 0x08, 0x14, 0xE3},
};

// Line patterns 1 to 8, at index id - 1.
constexpr uint8_t kLinePatterns[8][8] = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
    {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00},
    {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00},
    {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0},
    {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
    {0xFF, 0xAA, 0xFF, 0x00, 0xFF, 0xAA, 0xFF, 0x00},
    {0xFF, 0xCC, 0xAA, 0x00, 0xAA, 0xCC, 0xFF, 0x00},
};

// The project has no pop-up windows: a slot is taken and at once given back, so the
// answer only says whether one was free.
bool TouchPopupSlot(GuiSystem& app) {
  // The first free slot's pool becomes the application's current pool, and that choice stays after
  // the slot is released. Releasing at once means repeated calls find the same slot again. The
  // answer is false only when all SYSTEM_POPUP_SLOTS slots are in use.
  for (uint8_t slot = 0; slot < SYSTEM_POPUP_SLOTS; ++slot) {
    if (app.IsPopupSlotUsed(slot) == 0) {
      app.SetPool(SYSTEM_POPUP_POOL, slot);
      app.SetPopupSlotUsed(slot, 1);
      app.SetPopupSlotUsed(slot, 0);
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t ProjectApplication::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  switch (code) {
    case MSG_SCENARIO_EVENT:
      // GuiSystem never sees a scenario event, handled or not.
      return OnScenario(code, p1, p2);
    case MSG_NULL: return -1;
    default: return GuiSystem::HandleMessage(code, p1, p2);
  }
}

uint32_t ProjectApplication::Attach(GuiObject* newParent) {
  // Nothing project-specific runs unless GuiSystem's Attach succeeded. A failed start therefore
  // leaves no patterns loaded and no screen open.
  if (GuiSystem::Attach(newParent) == 0) {
    LOG_ERROR("PROJECT", "ProjectApplication::Attach: the engine did not start");
    return 0;
  }
  // Fill patterns take ids 0 to 37, matching their rows. Line patterns take ids 1 to 8 and read
  // row id - 1, so no line pattern has id 0.
  for (int16_t n = 0; n < 38; ++n) {
    DcLoadFillPattern(drawContext, n, kFillPatterns[n]);
  }
  for (int16_t n = 1; n <= 8; ++n) {
    DcLoadLinePattern(drawContext, n, kLinePatterns[n - 1]);
  }
  // The locale is set before the first screen opens, so screen 0 is built with it in place.
  PortSetLocale(0);
  // OpenScreen's result is ignored. Attach answers 1 once the engine started, even if screen 0
  // could not be created.
  OpenScreen(0);
  return 1;
}

uint16_t ProjectApplication::PrePointerDown(uint32_t, uint32_t, uint32_t*) {
  return static_cast<uint16_t>(ProjectReturnTrue());
}

GuiObject* ProjectApplication::CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                                            GuiObject* creator) {
  // Without a creator there is no pool to adopt, so nothing is built.
  if (creator == nullptr) {
    LOG_ERROR("PROJECT", "ProjectApplication::CreateObject: no owner (type=0x%04x)", objectType);
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  // The creator's pool and sub-pool become the application's current ones before any constructor
  // runs; ProjectScreen0_Create, for one, allocates from the application's pool. The pool is
  // adopted even when the type is then refused.
  creator->GetPool(&poolId, &subPoolId);
  SetPool(poolId, subPoolId);
  const FactoryRow* row = FindRow(objectType);
  if (row == nullptr) {
    LOG_ERROR("PROJECT", "ProjectApplication::CreateObject: type 0x%04x is not created",
              objectType);
    return nullptr;
  }
  // Project-made types call BuildFromRecord with their own constructor. kPart leaves the switch
  // and goes to the parts library lookup below.
  switch (row->maker) {
    case Maker::kGuiObject: return BuildFromRecord(objectType, record, &GuiObject_Create);
    case Maker::kWindowFrame:
      return BuildFromRecord(objectType, record,
                             []() -> GuiObject* { return WindowFrame_Create(); });
    case Maker::kPanelHolder:
      return BuildFromRecord(objectType, record,
                             []() -> GuiObject* { return PanelHolder_Create(); });
    case Maker::kScreen0: return BuildFromRecord(objectType, record, &ProjectScreen0_Create);
    case Maker::kScreen1: return BuildFromRecord(objectType, record, &ProjectScreen1_Create);
    case Maker::kScreen2: return BuildFromRecord(objectType, record, &ProjectScreen2_Create);
    case Maker::kPart: break;
  }
  // The library entry supplies both the constructor and readsRecord, which becomes
  // BuildFromRecord's fourth argument. The project's own makers pass only three arguments.
  const PartTypeEntry* entry = PartTypeFind(objectType);
  if (entry == nullptr || entry->create == nullptr) {
    // A class the parts library does not have yet: refused until it has.
    LOG_ERROR("PROJECT",
              "ProjectApplication::CreateObject: type 0x%04x is not in the parts library",
              objectType);
    return nullptr;
  }
  return BuildFromRecord(objectType, record, entry->create, entry->readsRecord);
}

uint16_t ProjectApplication::OpenScreen(uint16_t screenNumber) {
  // GuiSystem's switch is the project's step for step; CreateScreen knows the screens.
  return GuiSystem::OpenScreen(screenNumber);
}

GuiObject* ProjectApplication::CreateScreen(uint16_t screenNumber) {
  const ContainerRecord* record = ProjectScreenRecord(screenNumber);
  // Either test refuses screen 3 and up, since the record lookup also answers null for them.
  if (screenNumber >= PROJECT_SCREEN_COUNT || record == nullptr) {
    LOG_ERROR("PROJECT", "ProjectApplication::OpenScreen: no screen %u", screenNumber);
    return nullptr;
  }
  // The computed type must fall on one of kFactory's screen rows, or CreateObject refuses it. With
  // the application as creator, the screen keeps the application's current pool.
  return CreateObject(static_cast<uint16_t>(TYPE_PROJECT_SCREEN + screenNumber), record, this);
}

// The pop-up number is ignored. The slot search's result is dropped, and 0 is answered either way.
uint16_t ProjectApplication::OpenPopup(uint16_t) {
  TouchPopupSlot(*this);
  return 0;
}

// Qualifying the call bypasses virtual dispatch. A further override of OpenPopup therefore does
// not change what OpenPopupAlt does.
uint16_t ProjectApplication::OpenPopupAlt(uint16_t popupNumber) {
  return ProjectApplication::OpenPopup(popupNumber);
}

// There are two outcomes. If every slot is taken, an error is logged and 0 is answered. If a slot
// was free, MODAL_NOT_OPENED is answered. No modal loop runs in either case.
uint16_t ProjectApplication::RunModalPopup(uint16_t popupNumber) {
  if (!TouchPopupSlot(*this)) {
    LOG_ERROR("PROJECT",
              "ProjectApplication::RunModalPopup: pop-up %u refused, every pop-up slot taken",
              popupNumber);
    return 0;
  }
  return MODAL_NOT_OPENED;
}

GuiObject* ProjectApplication::CreatePanel(GuiObject* holder, uint16_t panelId) {
  // The project has no panels: only the holder's pool is adopted.
  GuiSystem::CreatePanel(holder, panelId);
  return nullptr;
}

int32_t ProjectApplication::OnScenario(uint16_t code, uintptr_t, uintptr_t p2) {
  // OnScenario is public and virtual, so it can be reached with other codes; those get -1.
  if (code != MSG_SCENARIO_EVENT) {
    return -1;
  }
  // The event number travels in p2, and p1 is ignored. The open event reaches OpenPopup(5), which
  // only touches a pop-up slot.
  switch (p2) {
    case PROJECT_SCENARIO_CLOSE_POPUP: ProjectClosePopup(); return 0;
    case PROJECT_SCENARIO_OPEN_POPUP: OpenPopup(5); return 0;
    default: return -1;
  }
}

uintptr_t ProjectReturnTrue() { return 1; }

int32_t ProjectDrawCaret(DrawTarget*, uint16_t, uint32_t, int16_t, int16_t, uint16_t, uint16_t) {
  return static_cast<int32_t>(ProjectReturnTrue());
}

void ProjectBindHostServices() {
  // The function is stored under the port's generic function type. Whoever calls service 127 must
  // use the caret request's own signature for the arguments to line up.
  PortServiceSetHostBinding(SVC_DRAW_CARET, reinterpret_cast<PortServiceFn>(&ProjectDrawCaret));
}

void ProjectClosePopup() {
  // Each lookup can come up empty: no application, no pop-up stack, no child 6 or a child 6 that
  // is not a WindowFrame, or no content. Any of these makes the call a no-op.
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    return;
  }
  StackContainer* stack = app->GetPopupStack();
  if (stack == nullptr) {
    return;
  }
  auto* frame = dynamic_cast<WindowFrame*>(stack->FindChildById(6));
  if (frame == nullptr) {
    return;
  }
  if (ContainerBase* content = frame->GetContent()) {
    // Closing is only requested of the content here, not carried out.
    content->RequestClose();
  }
}

ZMakeDataProject ProjectMakeDataProject() {
  ZMakeDataProject project;
  // ProjectRootPages fills rootCount through the pointer as it returns the table.
  project.roots = ProjectRootPages(&project.rootCount);
  // Both pattern arrays are passed as flat pointers to their first byte: 38*8 and 8*8 contiguous
  // bytes. These are the same arrays Attach loaded.
  project.fillPatterns = &kFillPatterns[0][0];
  project.linePatterns = &kLinePatterns[0][0];
  return project;
}

int32_t ProjectOnRemoteAccessStarted(const char* clientName) {
  // The client name is passed through unchanged, and the wrapper's answer is returned as is.
  return ZWrapInterfaceGrantOperation(clientName);
}

bool ProjectMayClientOperate(const char* /*clientName*/, uint8_t /*status*/) { return true; }

const ZCommCallbackTable& ProjectServerCallbackTable() {
  // The table is built once, on the first call, as a function-local static. Only these two entries
  // are set; the rest keep ZCommCallbackTable's defaults.
  static const ZCommCallbackTable table = [] {
    ZCommCallbackTable t;
    t.remoteAccessStarted = ProjectOnRemoteAccessStarted;
    t.mayOperate = ProjectMayClientOperate;
    return t;
  }();
  return table;
}
