// AllpartsApplication: the application class of the test project with every kind of
// object (allparts_data.h). Its pages build their children from the generated tables;
// each button does one thing (see AllpartsAction): switch screens, open and close the
// modal and the modeless pop-up, switch the locale, register and change run-time
// images, switch the panel holder's panel and the page container's page.
#pragma once

#include <cstdint>

#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/scroll_container.h"
#include "remote/format/zcomm_callback.h"
#include "remote/server/zmakedata.h"

// The project type of the page container (a ScrollContainer whose children are pages).
constexpr uint16_t ALLPARTS_TYPE_PAGER = 0x6010;

// The buttons, by id (unique over the whole project).
enum AllpartsAction : uint16_t {
  ALLPARTS_NEXT = 101,      // screen 1 -> the big screen 2
  ALLPARTS_MODAL = 102,     // opens the modal pop-up 4
  ALLPARTS_MODELESS = 103,  // opens the modeless pop-up 5
  ALLPARTS_LOCALE = 104,    // locale 0 <-> 1
  ALLPARTS_IMAGE = 105,     // registers, then changes, the lamp's and the button's image
  ALLPARTS_PANELS = 106,    // screen 1 -> screen 3
  ALLPARTS_BACK = 107,      // -> screen 1
  ALLPARTS_CLOSE_MODAL = 108,
  ALLPARTS_CLOSE_MODELESS = 109,
  ALLPARTS_PANEL = 110,  // panel 6 <-> 7
  ALLPARTS_PAGE = 111,   // page 0 <-> 1 of the page container
};

// The pages: a screen, a pop-up's content, a panel, or a container of a page; its
// children come from its root page's table, those of its own container id.
class AllpartsPage : public ContainerBase {
 public:
  AllpartsPage() = default;
  ~AllpartsPage() override = default;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  uint16_t CreateChildren() override;

  uint16_t rootId = 0;  // the root page whose table holds the children
};

class AllpartsPager : public ScrollContainer {
 public:
  AllpartsPager() { type = ALLPARTS_TYPE_PAGER; }
  ~AllpartsPager() override = default;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  uint16_t CreateChildren() override;

  uint16_t rootId = 0;
};

class AllpartsApplication : public GuiSystem {
 public:
  AllpartsApplication() = default;
  ~AllpartsApplication() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  // GuiSystem's Attach, the patterns, locale 0 and screen 1.
  uint32_t Attach(GuiObject* newParent) override;
  uint16_t PrePointerDown(uint32_t p1, uint32_t point, uint32_t* decision) override;
  GuiObject* CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                          GuiObject* creator) override;
  GuiObject* CreateScreen(uint16_t screenId) override;
  uint16_t CreatePopup(uint16_t popupId, WindowFrame** frame, ContainerBase** content) override;
  // Opens the pop-up and makes it the modal window: input goes to it alone until it
  // closes. No nested loop runs: the host's control mode reads its commands between
  // dispatches, and a loop inside one would never see them.
  uint16_t RunModalPopup(uint16_t popupId) override;
  GuiObject* CreatePanel(GuiObject* holder, uint16_t panelId) override;

  // A button's click: its action. 1 when it was one.
  int32_t OnAction(uint16_t buttonId);

 private:
  void ClosePopup(uint16_t popupId);
  uint8_t imageTurn = 0;
};

// The entry's project hooks.
uint8_t AllpartsConfigurePools();
void AllpartsBindHostServices();
ZMakeDataProject AllpartsMakeDataProject();
const ZCommCallbackTable& AllpartsServerCallbackTable();
