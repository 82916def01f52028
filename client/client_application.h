// ClientApplication: guiclient's application object. The engine is the host's, the project
// is not: screens, pop-up windows and panels are built from the page tree received from
// the host (screens numbered from 1, so the start's screen 0 opens nothing), the factory
// maps project types onto the client's three generic containers, and no project logic
// runs (scenario events are not handled).
#pragma once

#include <cstdint>

#include "engine/objects/gui_system.h"
#include "engine/port/port_services.h"

class ClientApplication : public GuiSystem {
 public:
  ClientApplication() = default;
  ~ClientApplication() override = default;

  // MSG_SCENARIO_EVENT goes to OnScenario, MSG_NULL answers -1, the rest to GuiSystem.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  // GuiSystem's Attach, the received fill and line patterns, locale 0, then the
  // server manager's completion; 1 only when that completes with public code 0.
  uint32_t Attach(GuiObject* newParent) override;
  // Adopts the creator's pool. A project type (0x6000-0x7FFF) becomes 0x6001 under a
  // creator whose parent is the system object or a window frame, 0x6002 under any other
  // parent, and stays (refused) without one. 0x0100, 0x6001 and 0x6002 read any container
  // record; other classes their own type's record.
  GuiObject* CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                          GuiObject* creator) override;
  // As the project: a slot is taken and given back, nothing opens.
  uint16_t OpenPopupAlt(uint16_t popupNumber) override;
  uint16_t RunModalPopup(uint16_t popupNumber) override;
  // Panel n: root page n of kind 0x107 as a container, else null; the holder's pool.
  GuiObject* CreatePanel(GuiObject* holder, uint16_t panelId) override;
  // Screen n: root page n as a container (type 0x0100 from the page's record); null
  // without a page tree or outside it.
  GuiObject* CreateScreen(uint16_t screenNumber) override;
  // Pop-up n: the frame from root page n's second record, then the content from its
  // record. Already open when the pop-up stack holds the frame's id.
  uint16_t CreatePopup(uint16_t popupNumber, WindowFrame** frame, ContainerBase** content) override;

  // The client runs no scenario: -1.
  virtual int32_t OnScenario(uint16_t code, uintptr_t p1, uintptr_t p2);
};

// The page kind of a root page a panel is made from.
constexpr uint16_t CLIENT_PANEL_PAGE_KIND = 0x107;

// Where Attach takes the received patterns from: 38 fill patterns of 8 bytes (ids 0 to 37)
// and 8 line patterns of 8 bytes (ids 1 to 8); a null table is not registered.
struct ClientPatterns {
  const uint8_t* fill = nullptr;
  const uint8_t* line = nullptr;
};
using ClientPatternSource = ClientPatterns (*)();
void ClientSetPatternSource(ClientPatternSource source);

// The server manager's completion of the instance, called at the end of Attach; its code
// goes through the public result map. Null: nothing to complete (0).
using ClientCompleteCreateInstance = int32_t (*)();
void ClientSetCompleteCreateInstance(ClientCompleteCreateInstance complete);

// The host-service table of guiclient: the port's, except that the draw-begin hook (133),
// which in guihost collects changed objects for remote clients, does nothing.
PortServiceFn PortServiceGetClient(uint32_t id);
// Binds the client's host services (133 to the no-operation hook).
void ClientBindHostServices();
