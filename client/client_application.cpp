/*
 * Provides the client's application object, which builds every screen, panel and pop-up from root
 * pages of the received page tree instead of running project logic. Attach runs GuiSystem's
 * attach, loads fill and line patterns from a registered source, sets locale 0, then calls a
 * registered completion whose mapped result decides success. Screen, panel and pop-up requests
 * look up a root page and hand its record to CreateObject. CreateObject adopts the creator's pool,
 * remaps project types to the two client container types, and builds through BuildFromRecord. The
 * two callbacks live in atomics shared by the setters and Attach, so they must be set before
 * Attach to take effect.
 */
#include "client/client_application.h"

#include <atomic>

#include "client/project_container_client.h"
#include "client/project_screen_client.h"
#include "client/project_window_client.h"
#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_locale.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/format/zcomm_result_map.h"

namespace {

// Both values lie inside IsProjectType's range, so a request for 0x6002 whose creator's parent is
// the GUI system is still remapped, here to 0x6001.
constexpr uint16_t kScreenClientType = 0x6001;
constexpr uint16_t kWindowClientType = 0x6002;

// Each pointer is read once per Attach, and null means no source or no completion.
std::atomic<ClientPatternSource> s_patterns{nullptr};
std::atomic<ClientCompleteCreateInstance> s_complete{nullptr};

// The bounds are inclusive, so 0x6000 and 0x7FFF both count.
bool IsProjectType(uint16_t type) { return type >= 0x6000 && type <= 0x7FFF; }

// The parts and figures the client builds (the spin box is not among them).
bool IsClientPart(uint16_t type) {
  return (type >= TYPE_BLANK_PART && type <= TYPE_RADIO_BUTTON_PART) ||
         type == TYPE_BAR_GRAPH_PART ||
         (type >= TYPE_SCROLL_BAR_PART && type <= TYPE_IMAGE_TEXT_PART) ||
         (type >= TYPE_RECT_FIGURE && type <= TYPE_ROUND_RECT_FIGURE) ||
         (type >= TYPE_LINE_FIGURE && type <= TYPE_ARC_FIGURE);
}

// Takes a free pop-up slot and gives it back at once: whether one was free.
bool TouchPopupSlot(GuiSystem& app) {
  // Slots are scanned in ascending order. The pool switches to the pop-up pool with the first free
  // slot and stays set after return, while that slot's used flag ends at 0 again.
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

// The argument is ignored, and the address is cast to PortServiceFn to serve as the draw-begin
// service.
void DrawBeginNop(uintptr_t) {}

}  // namespace

void ClientSetPatternSource(ClientPatternSource source) { s_patterns = source; }

void ClientSetCompleteCreateInstance(ClientCompleteCreateInstance complete) {
  s_complete = complete;
}

int32_t ClientApplication::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  switch (code) {
    case MSG_SCENARIO_EVENT: return OnScenario(code, p1, p2);
    // MSG_NULL is answered here and never reaches GuiSystem.
    case MSG_NULL: return -1;
    default: return GuiSystem::HandleMessage(code, p1, p2);
  }
}

int32_t ClientApplication::OnScenario(uint16_t, uintptr_t, uintptr_t) { return -1; }

uint32_t ClientApplication::Attach(GuiObject* newParent) {
  // On failure no patterns are loaded and the completion is never called.
  if (GuiSystem::Attach(newParent) == 0) {
    LOG_ERROR("CLIENT", "ProjectApplication_AttachClient: the engine did not start");
    return 0;
  }
  const ClientPatternSource source = s_patterns.load();
  // With no source, the default ClientPatterns has both tables null, so both loops are skipped.
  const ClientPatterns patterns = source != nullptr ? source() : ClientPatterns{};
  if (patterns.fill != nullptr) {
    // Fill id n reads 8 bytes at offset 8*n, so id 37 reads bytes 296 to 303 and the table must
    // hold 304 bytes.
    for (int16_t n = 0; n < 38; ++n) {
      DcLoadFillPattern(drawContext, n, patterns.fill + 8 * n);
    }
  }
  if (patterns.line != nullptr) {
    // Line ids start at 1, so id 1 reads offset 0 and id 8 reads offset 56, which needs 64 bytes.
    for (int16_t n = 1; n <= 8; ++n) {
      DcLoadLinePattern(drawContext, n, patterns.line + 8 * (n - 1));
    }
  }
  PortSetLocale(0);
  // No OpenScreen(0): the client's screens count from 1, so it would open nothing and only
  // log its failure; the host's state names the first screen.
  const ClientCompleteCreateInstance complete = s_complete.load();
  // Without a completion the code is 0, and it goes through ZCommPublicResult like any other code.
  const int32_t code = complete != nullptr ? complete() : 0;
  if (ZCommPublicResult(code) != 0) {
    LOG_ERROR("CLIENT", "ProjectApplication_AttachClient: ZCommSrvMgrCompleteCreateInstance=%d",
              code);
    return 0;
  }
  return 1;
}

GuiObject* ClientApplication::CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                                           GuiObject* creator) {
  // A creator is required because both the pool and the remapping parent come from it.
  if (creator == nullptr) {
    LOG_ERROR("CLIENT", "ProjectApplication_CreateObjectClient: no owner (type=0x%04x)",
              objectType);
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  creator->GetPool(&poolId, &subPoolId);
  // The application keeps the creator's pool after this call returns, including on failure.
  SetPool(poolId, subPoolId);
  uint16_t madeType = objectType;
  // Only the creator's parent decides the remap. A project type whose creator has no parent keeps
  // its number and falls through to the part lookup.
  if (IsProjectType(madeType)) {
    if (GuiObject* owner = creator->GetParent()) {
      const uint16_t parentType = owner->GetType();
      madeType = parentType == TYPE_GUI_SYSTEM || parentType == TYPE_WINDOW_FRAME
                     ? kScreenClientType
                     : kWindowClientType;
    }
  }
  switch (madeType) {
    // No record-reading function is passed here, nor for window frames and panel holders.
    case TYPE_GUI_OBJECT: return BuildFromRecord(madeType, record, &GuiObject_Create);
    case TYPE_CONTAINER_BASE:
      return BuildFromRecord(
          madeType, record, []() -> GuiObject* { return ProjectContainerClient_Create(); },
          &ProjectContainerClient_ReadsRecord);
    case TYPE_WINDOW_FRAME:
      return BuildFromRecord(madeType, record, []() -> GuiObject* { return WindowFrame_Create(); });
    case TYPE_PANEL_HOLDER:
      return BuildFromRecord(madeType, record, []() -> GuiObject* { return PanelHolder_Create(); });
    case kScreenClientType:
      return BuildFromRecord(
          madeType, record, []() -> GuiObject* { return ProjectScreenClient_Create(); },
          &ProjectContainerClient_ReadsRecord);
    case kWindowClientType:
      return BuildFromRecord(
          madeType, record, []() -> GuiObject* { return ProjectWindowClient_Create(); },
          &ProjectContainerClient_ReadsRecord);
    default: break;
  }
  // Only types passing IsClientPart are looked up in the part table, and the log reports the
  // requested type rather than the remapped one.
  const PartTypeEntry* entry = IsClientPart(madeType) ? PartTypeFind(madeType) : nullptr;
  if (entry == nullptr || entry->create == nullptr) {
    LOG_ERROR("CLIENT", "ProjectApplication_CreateObjectClient: type 0x%04x is not created",
              objectType);
    return nullptr;
  }
  return BuildFromRecord(madeType, record, entry->create, entry->readsRecord);
}

uint16_t ClientApplication::OpenPopupAlt(uint16_t) {
  // Whether a slot was free is ignored, and 0 is always returned.
  TouchPopupSlot(*this);
  return 0;
}

uint16_t ClientApplication::RunModalPopup(uint16_t popupNumber) {
  // A free slot yields MODAL_NOT_OPENED, while a full set logs and returns 0.
  if (!TouchPopupSlot(*this)) {
    LOG_ERROR("CLIENT", "ClientApplication::RunModalPopup: pop-up %u refused, every slot taken",
              popupNumber);
    return 0;
  }
  return MODAL_NOT_OPENED;
}

GuiObject* ClientApplication::CreatePanel(GuiObject* holder, uint16_t panelId) {
  // The base CreatePanel runs first on every call, even with a null holder, and its result is
  // dropped.
  GuiSystem::CreatePanel(holder, panelId);
  if (holder == nullptr) {
    return nullptr;
  }
  const ZCommPageNode* page = ZPrcGetRootPage(panelId);
  if (page == nullptr || page->record == nullptr || page->pageKind != CLIENT_PANEL_PAGE_KIND) {
    LOG_ERROR("CLIENT", "ProjectApplication_CreatePanelClient: no panel page %u", panelId);
    return nullptr;
  }
  // Passing the application as creator means the object takes the application's current pool.
  // TYPE_CONTAINER_BASE is outside the project range, so it is never remapped.
  return CreateObject(TYPE_CONTAINER_BASE, page->record, this);
}

GuiObject* ClientApplication::CreateScreen(uint16_t screenNumber) {
  const ZCommPageNode* page = ZPrcGetRootPage(screenNumber);
  if (page == nullptr || page->record == nullptr) {
    // A missing screen 0 returns null without logging.
    if (screenNumber != 0) {
      LOG_ERROR("CLIENT", "ProjectApplication_OpenScreenClient: no page %u (%u pages)",
                screenNumber, ZPrcGetRootPageCount());
    }
    return nullptr;
  }
  return CreateObject(TYPE_CONTAINER_BASE, page->record, this);
}

uint16_t ClientApplication::CreatePopup(uint16_t popupNumber, WindowFrame** frame,
                                        ContainerBase** content) {
  *frame = nullptr;
  *content = nullptr;
  const ZCommPageNode* page = ZPrcGetRootPage(popupNumber);
  // Both records are required: the second record makes the frame and the first makes the content.
  if (page == nullptr || page->record == nullptr || page->secondRecord == nullptr) {
    LOG_ERROR("CLIENT", "ProjectApplication_OpenPopupClient: no pop-up page %u (%u pages)",
              popupNumber, ZPrcGetRootPageCount());
    return POPUP_NOT_CREATED;
  }
  StackContainer* stack = GetPopupStack();
  // A duplicate is detected by the frame record's id among the pop-up stack's children, and in
  // that case both outputs stay null.
  if (stack != nullptr && stack->FindChildById(page->secondRecord->id) != nullptr) {
    return POPUP_ALREADY_OPEN;
  }
  GuiObject* made = CreateObject(TYPE_WINDOW_FRAME, page->secondRecord, this);
  // An object that is not a WindowFrame is destroyed and freed so nothing leaks.
  auto* madeFrame = dynamic_cast<WindowFrame*>(made);
  if (madeFrame == nullptr) {
    if (made != nullptr) {
      made->Destroy();
      GuiObject_Free(made);
    }
    return POPUP_NOT_CREATED;
  }
  *frame = madeFrame;
  // If the content fails, the frame is still returned with POPUP_CREATED and a null content.
  GuiObject* madeContent = CreateObject(TYPE_CONTAINER_BASE, page->record, this);
  *content = dynamic_cast<ContainerBase*>(madeContent);
  if (*content == nullptr && madeContent != nullptr) {
    madeContent->Destroy();
    GuiObject_Free(madeContent);
  }
  return POPUP_CREATED;
}

PortServiceFn PortServiceGetClient(uint32_t id) {
  // Only SVC_DRAW_BEGIN is overridden, and every other id goes to PortServiceGet.
  if (id == SVC_DRAW_BEGIN) {
    return reinterpret_cast<PortServiceFn>(&DrawBeginNop);
  }
  return PortServiceGet(id);
}

void ClientBindHostServices() {
  PortServiceSetHostBinding(SVC_DRAW_BEGIN, reinterpret_cast<PortServiceFn>(&DrawBeginNop));
}
