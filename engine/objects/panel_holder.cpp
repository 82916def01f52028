#include "engine/objects/panel_holder.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_startup.h"

namespace {

int32_t LowI32(uintptr_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); }

uintptr_t NotifyValue(int32_t v) { return static_cast<uintptr_t>(static_cast<intptr_t>(v)); }

// A panel the holder will not keep: it was never attached, so it is only destroyed.
void Discard(GuiObject* panel) {
  panel->Destroy();
  GuiObject_Free(panel);
}

}  // namespace

int32_t PanelHolder::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  if (code == MSG_CHANGE_SCREEN) {
    return static_cast<int16_t>(ShowPanel(LowI32(p1)));
  }
  if (code == MSG_NULL || shownPage == nullptr) {
    return -1;
  }
  return shownPage->HandleMessage(code, p1, p2);
}

uint32_t PanelHolder::Attach(GuiObject* newParent) {
  if (newParent == nullptr) {
    LOG_ERROR("ENGINE", "PanelHolder::Attach: no parent (id=%u)", id);
    PortSetLastError(PORT_ERR_NO_PARENT);
    return 0;
  }
  // Past the page container's Attach: a holder selects no page 0.
  if (StackContainer::Attach(newParent) == 0) {
    return 0;
  }
  ShowPanel(panelId);
  return 1;
}

uint32_t PanelHolder::SetAttributes(const ObjectRecordHeader* record) {
  if (ScrollContainer::SetAttributes(record) == 0) {
    return 0;
  }
  // The factory admits only records of this class's layout.
  panelId = static_cast<const PanelHolderRecord*>(record)->panelId;
  return 1;
}

uint32_t PanelHolder::CopyTo(GuiObject& target) {
  if (ScrollContainer::CopyTo(target) != 1) {
    return 0;
  }
  // The base has checked the class.
  auto* other = dynamic_cast<ScrollContainer*>(&target);
  if (other != nullptr) {
    other->pageIndex = shownPage != nullptr ? int32_t{shownPage->GetId()} : -1;
  }
  return 1;
}

void PanelHolder::DrawChildren(Canvas* canvas) { DrawShownPage(canvas, true); }

uint16_t PanelHolder::SelectPage(int32_t index) { return ShowPanel(index); }

bool PanelHolder::KeepsUntakenPress() { return true; }

ContainerBase* PanelHolder::GetCurrentPanel() { return shownPage; }

uint16_t PanelHolder::ShowPanel(int32_t newPanelId) {
  if (parent != nullptr) {
    parent->OnNotify(NOTIFY_PAGE_CHANGE, id, NotifyValue(panelId), NotifyValue(newPanelId));
  }
  // Closing the shown panel takes the focus from it and from the holder; the new panel
  // takes it over.
  const bool hadFocus = HasFocus() == 1;
  if (shownPage != nullptr) {
    OnChildClose(shownPage);
    // Also when a class replaced OnChildClose: the panel is gone.
    shownPage = nullptr;
    pageCount = 0;
  }
  if (newPanelId < 0) {
    SetVisible(0);
    SetEnabled(0);
    SetPointerBlocking(0);
    return 0;
  }
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("ENGINE", "PanelHolder::ShowPanel: no application object (id=%u)", id);
    return 0;
  }
  // Panel ids are u16 to the application: a larger one names no panel.
  if (newPanelId > UINT16_MAX) {
    LOG_ERROR("ENGINE", "PanelHolder::ShowPanel: panel %d out of range (id=%u)", newPanelId, id);
    return 0;
  }
  GuiObject* panel = app->CreatePanel(this, static_cast<uint16_t>(newPanelId));
  if (panel == nullptr) {
    LOG_ERROR("ENGINE", "PanelHolder::ShowPanel: panel %d not created (id=%u)", newPanelId, id);
    return 0;
  }
  if (AddChild(panel) == 0) {
    LOG_ERROR("ENGINE", "PanelHolder::ShowPanel: panel %d not added (id=%u)", newPanelId, id);
    Discard(panel);
    return 0;
  }
  // AddChild admits only containers.
  auto* shown = static_cast<ContainerBase*>(panel);
  shownPage = shown;
  focusChild = shown;
  if (shown->Attach(this) == 0) {
    LOG_ERROR("ENGINE", "PanelHolder::ShowPanel: panel %d not attached (id=%u)", newPanelId, id);
  }
  uint16_t result = 1;
  shown->OnOpen(this, &result);
  shown->OnActivated();
  if (shown->IsVisible() == 0) {
    shown->SetVisible(1);
    shown->SetEnabled(1);
  }
  if (hadFocus || HasFocus() == 1) {
    app->SetFocus(shown);
  }
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

PanelHolder* PanelHolder_Create() {
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("ENGINE", "PanelHolder_Create: no application object");
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app->GetPool(&poolId, &subPoolId);
  auto* holder = EngineNew<PanelHolder>(poolId, subPoolId);
  if (holder == nullptr) {
    LOG_ERROR("ENGINE", "PanelHolder_Create: pool %u/%u exhausted", poolId, subPoolId);
  }
  return holder;
}
