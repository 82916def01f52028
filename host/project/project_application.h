// ProjectApplication: the application class of the project guihost carries. It is the
// engine's system object with the project's object factory, its three screens in the
// two alternating screen sub-pools, its (empty) pop-up and panel hooks, the scenario
// hook, and the project's fill and line patterns registered when the engine starts.
#pragma once

#include <cstdint>

#include "engine/objects/gui_system.h"
#include "remote/format/zcomm_callback.h"
#include "remote/server/zmakedata.h"

struct DrawTarget;

// Scenario events (MSG_SCENARIO_EVENT, p2 = the event number).
constexpr uint32_t PROJECT_SCENARIO_CLOSE_POPUP = 0;  // closes pop-up window 6
constexpr uint32_t PROJECT_SCENARIO_OPEN_POPUP = 1;   // opens pop-up window 5

class ProjectApplication : public GuiSystem {
 public:
  ProjectApplication() = default;
  ~ProjectApplication() override = default;

  // MSG_SCENARIO_EVENT goes to OnScenario, MSG_NULL answers -1, the rest to GuiSystem.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  // GuiSystem's Attach, then the project's patterns, locale 0 and screen 0; 0 when the
  // engine did not start.
  uint32_t Attach(GuiObject* newParent) override;
  // Always delivers the press.
  uint16_t PrePointerDown(uint32_t p1, uint32_t point, uint32_t* decision) override;
  GuiObject* CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                          GuiObject* creator) override;
  uint16_t OpenScreen(uint16_t screenNumber) override;
  uint16_t OpenPopup(uint16_t popupNumber) override;
  uint16_t OpenPopupAlt(uint16_t popupNumber) override;
  uint16_t RunModalPopup(uint16_t popupNumber) override;
  GuiObject* CreatePanel(GuiObject* holder, uint16_t panelId) override;
  GuiObject* CreateScreen(uint16_t screenNumber) override;

  // The scenario hook: 0 when handled, else -1.
  virtual int32_t OnScenario(uint16_t code, uintptr_t p1, uintptr_t p2);
};

// Answers 1 whatever it is given: the application's PrePointerDown and host service
// 127 (the caret request: the host draws no caret).
uintptr_t ProjectReturnTrue();

// Host service 127 with the caret request's own signature: ProjectReturnTrue's answer.
int32_t ProjectDrawCaret(DrawTarget* dc, uint16_t kind, uint32_t value, int16_t x, int16_t y,
                         uint16_t width, uint16_t height);

// Binds the project's host services (127, the caret request); call before the port
// starts, or at any time after (a binding takes effect at once).
void ProjectBindHostServices();

// Closes pop-up window 6 if it is open.
void ProjectClosePopup();

// What the remote GUI's data maker takes from the project besides the engine's tables:
// the root page table and the fill and line patterns the application registers.
ZMakeDataProject ProjectMakeDataProject();

// The project's remote GUI server callbacks: every client that starts remote access gets
// the operation right, and every request for an operation status is granted. Entries 1
// to 3 stay empty, so the server runs no notification thread.
int32_t ProjectOnRemoteAccessStarted(const char* clientName);
bool ProjectMayClientOperate(const char* clientName, uint8_t status);
const ZCommCallbackTable& ProjectServerCallbackTable();
