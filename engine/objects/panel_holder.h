// PanelHolder: a place on a screen that shows one panel at a time. A panel is a
// container the application makes on demand from a panel id (GuiSystem::CreatePanel);
// showing another panel closes and frees the current one first. It reuses the page
// machinery of ScrollContainer with a single page, the panel.
#pragma once

#include <cstdint>

#include "engine/objects/scroll_container.h"

struct PanelHolderRecord : ContainerRecord {
  int32_t panelId = -1;  // shown at Attach; negative: none
};

class PanelHolder : public ScrollContainer {
 public:
  PanelHolder() { type = TYPE_PANEL_HOLDER; }
  ~PanelHolder() override = default;

  // MSG_CHANGE_SCREEN shows the panel in the low 32 bits of p1; every other code goes
  // to the panel (-1 without one).
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  // Without a parent: last port error 2 and 0. Shows the record's panel.
  uint32_t Attach(GuiObject* newParent) override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // Writes the shown panel's id, or -1, into the copy's page index.
  uint32_t CopyTo(GuiObject& target) override;
  void DrawChildren(Canvas* canvas) override;
  // Page selection is panel selection here: deselecting (Destroy) closes the panel.
  uint16_t SelectPage(int32_t index) override;

  // Closes the current panel and shows the one the application makes for panelId;
  // 1 when shown. A negative id hides and disables the holder; a later panel does not
  // show it again.
  virtual uint16_t ShowPanel(int32_t panelId);
  virtual ContainerBase* GetCurrentPanel();

  // Not changed by ShowPanel: the previous id of every NOTIFY_PAGE_CHANGE.
  int32_t panelId = -1;

 protected:
  bool KeepsUntakenPress() override;
};

// A holder in the application's current pool, or null.
PanelHolder* PanelHolder_Create();
