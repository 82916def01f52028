/*
 * The test application builds every page and part from the generated allparts tables and answers
 * each button with one action. CreateObject is its single factory. It switches to the creator's
 * pool, builds plain objects, frames and panel holders through engine creators, and builds pages
 * and the page container as AllpartsPage or AllpartsPager stamped with their root page id. Every
 * other type comes from the part type table. A page's CreateChildren then takes from its root
 * page's table the entries whose parent is its own container id, and a root page then fills its
 * parts with texts. Clicks pass from a page's OnNotify to OnAction.
 */
#include "tests/allparts/allparts_application.h"

#include <cstdio>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/bar_graph_part.h"
#include "engine/parts/button_part.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/list_box_part.h"
#include "engine/parts/part_types.h"
#include "engine/parts/table_part.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_queue.h"
#include "host/project/project_application.h"
#include "tests/allparts/allparts_data.h"

namespace {

// Fill and line patterns of the project's own, unlike the engine's built-in ones: a
// mirror that drew with its own shows it.
struct Patterns {
  // Thirty-eight fill patterns of eight rows. Pattern 0 gives row 1 the value 0x11, because
  // (1*1)&4 is 0, and row 4 the value 0xF0, because (4*1)&4 is 4.
  uint8_t fill[38][8] = {};
  uint8_t line[8][8] = {};
  Patterns() {
    for (int n = 0; n < 38; ++n) {
      for (int row = 0; row < 8; ++row) {
        fill[n][row] =
            static_cast<uint8_t>(((row * (n + 1)) & 0x4) != 0 ? 0xF0 >> (n % 4) : 0x11 << (n % 3));
      }
    }
    // Line pattern n has its first n+1 bytes set to 0xFF: pattern 0 is 0xFF followed by seven
    // zeros, and pattern 7 is all 0xFF.
    for (int n = 0; n < 8; ++n) {
      for (int k = 0; k < 8; ++k) line[n][k] = static_cast<uint8_t>(k <= n ? 0xFF : 0x00);
    }
  }
};
// A function-local static built on first use, so Attach and AllpartsMakeDataProject hand out the
// same bytes.
const Patterns& ThePatterns() {
  static const Patterns patterns;
  return patterns;
}

bool Post(uint32_t code, GuiObject* target, uintptr_t p1) {
  EngineMessage msg;
  // PortMsgPost answering 0 counts as not posted. The message carries p2 = 0.
  if (PortMsgPost(*PortMsgBuild(&msg, code, target, p1, 0), 0) == 0) {
    LOG_ERROR("ALLPARTS", "message 0x%x not posted (p1=%u)", code, static_cast<unsigned>(p1));
    return false;
  }
  return true;
}

int32_t Clicked(uint16_t code, uint16_t senderId) {
  auto* app = dynamic_cast<AllpartsApplication*>(GetApplication());
  // Only a click reaches OnAction. Any other notify code, or an application that is not an
  // AllpartsApplication, answers -1, just like an unknown button id.
  if (code != NOTIFY_CLICKED || app == nullptr) return -1;
  return app->OnAction(senderId);
}

template <typename T>
T* Child(ContainerBase& page, uint16_t id) {
  // Null when the page has no child with that id or the child is of another type, so callers skip
  // parts a page lacks.
  return dynamic_cast<T*>(page.FindChildById(id));
}

// The texts set at opening: the start screen's list, table and number display; the big
// screen's eight lists of 100 lines each (its object data passes 64 KiB).
void FillPage(ContainerBase& page, uint16_t rootId) {
  char16_t line[64];
  // Formats into a narrow buffer and widens it char by char, cut to 63 characters. It returns the
  // shared line buffer, so each result holds only until the next call.
  auto format = [&line](const char* text, int a, int b) {
    char narrow[64];
    std::snprintf(narrow, sizeof narrow, text, a, b);
    size_t k = 0;
    for (; narrow[k] != '\0' && k + 1 < sizeof line / sizeof line[0]; ++k)
      line[k] = static_cast<char16_t>(narrow[k]);
    line[k] = 0;
    return line;
  };
  // Only root pages 1 and 2 get texts.
  if (rootId == 1) {
    if (auto* list = Child<ListBoxPart>(page, 5)) {
      for (int i = 0; i < 5; ++i)
        list->InsertItem(static_cast<int16_t>(i), format("Item %d", i + 1, 0));
    }
    // The table keeps the caller's pointers.
    static const char16_t* const kCells[3][2] = {
        {u"R1C1", u"R1C2"}, {u"R2C1", u"R2C2"}, {u"R3C1", u"R3C2"}};
    if (auto* table = Child<TablePart>(page, 10)) {
      for (uint16_t r = 0; r < 3; ++r) {
        for (uint16_t c = 0; c < 2; ++c) table->SetCellText(r, c, kCells[r][c]);
      }
    }
    if (auto* digits = Child<ImageTextPart>(page, 14)) digits->SetText(u"12.5");
    // The edit boxes get text buffers of their own (pool blocks) and a first text.
    for (uint16_t id : {uint16_t{4}, uint16_t{12}}) {
      if (auto* edit = Child<EditBoxPart>(page, id)) {
        edit->SetCapacity(32, nullptr);
        edit->SetText(u"Edit");
      }
    }
    if (auto* bar = Child<BarGraphPart>(page, 8)) bar->SetValue(40);
  } else if (rootId == 2) {
    for (uint16_t id = 10; id < 18; ++id) {
      auto* list = Child<ListBoxPart>(page, id);
      if (list == nullptr) continue;
      for (int i = 0; i < 100; ++i) {
        list->InsertItem(static_cast<int16_t>(i),
                         format("List %d line %03d: a line of text to fill the screen", id - 9, i));
      }
    }
  }
}

template <typename Container>
uint16_t BuildChildren(Container& container, uint16_t rootId, uint16_t ownId) {
  // Returns 1 even when the table is missing or a child fails, so one bad entry does not stop the
  // page from opening.
  GuiSystem* app = GetApplication();
  const allparts::ChildEntry* entry = allparts::ChildrenOf(rootId);
  if (app == nullptr || entry == nullptr) {
    LOG_ERROR("ALLPARTS", "no children for page %u", rootId);
    return 1;
  }
  // The table ends at the first entry without a record. Only entries whose parent is ownId are
  // built here, and the other entries belong to the page's containers.
  for (; entry->record != nullptr; ++entry) {
    if (entry->parent != ownId) continue;
    GuiObject* child = app->CreateObject(entry->record->type, entry->record, &container);
    if (child == nullptr) {
      LOG_ERROR("ALLPARTS", "child %u of page %u (type 0x%04x) not created", entry->record->id,
                rootId, entry->record->type);
      continue;
    }
    // A child the container refuses is destroyed and freed here, since nothing else holds it.
    // Attach runs only after AddChild succeeds.
    if (container.AddChild(child) == 0) {
      child->Destroy();
      GuiObject_Free(child);
      continue;
    }
    child->Attach(&container);
  }
  return 1;
}

template <typename T>
GuiObject* Make() {
  // Allocates from the application's current pool, which CreateObject sets from the creator just
  // before it calls this.
  GuiSystem* app = GetApplication();
  if (app == nullptr) return nullptr;
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app->GetPool(&poolId, &subPoolId);
  auto* made = EngineNew<T>(poolId, subPoolId);
  if (made == nullptr) LOG_ERROR("ALLPARTS", "pool %u/%u exhausted", poolId, subPoolId);
  return made;
}

// 0 for any creator that is neither a project page nor the page container.
uint16_t RootOf(GuiObject* creator) {
  if (auto* page = dynamic_cast<AllpartsPage*>(creator)) return page->rootId;
  if (auto* pager = dynamic_cast<AllpartsPager*>(creator)) return pager->rootId;
  return 0;
}

bool IsPageType(uint16_t type) {
  // The project's page types run from 0x6000 to 0x7FFF, except the page container's type 0x6010.
  return type >= 0x6000 && type <= 0x7FFF && type != ALLPARTS_TYPE_PAGER;
}

}  // namespace

int32_t AllpartsPage::OnNotify(uint16_t code, uint16_t senderId, uintptr_t, uintptr_t) {
  return Clicked(code, senderId);
}

uint16_t AllpartsPage::CreateChildren() {
  // A root page holds the children of container 0, a container of a page its own (the
  // tool keeps a container's id apart from its page's).
  const uint16_t own = rootId == id ? 0 : id;
  BuildChildren(*this, rootId, own);
  // Texts are set once per root page, after its children exist.
  if (own == 0) FillPage(*this, rootId);
  return 1;
}

int32_t AllpartsPager::OnNotify(uint16_t code, uint16_t senderId, uintptr_t, uintptr_t) {
  return Clicked(code, senderId);
}

// The pager's children are the entries whose parent is the pager's own id.
uint16_t AllpartsPager::CreateChildren() { return BuildChildren(*this, rootId, id); }

int32_t AllpartsApplication::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // A null message is answered -1 here. Every other code goes to GuiSystem.
  return code == MSG_NULL ? -1 : GuiSystem::HandleMessage(code, p1, p2);
}

uint32_t AllpartsApplication::Attach(GuiObject* newParent) {
  // The patterns and locale are loaded only after the engine's Attach succeeds and before screen 1
  // opens, so the first screen already draws with them.
  if (GuiSystem::Attach(newParent) == 0) {
    LOG_ERROR("ALLPARTS", "AllpartsApplication::Attach: the engine did not start");
    return 0;
  }
  // Fill patterns are numbered 0 to 37 and line patterns 1 to 8, so line slot n takes array entry
  // n - 1.
  for (int16_t n = 0; n < 38; ++n) DcLoadFillPattern(drawContext, n, ThePatterns().fill[n]);
  for (int16_t n = 1; n <= 8; ++n) DcLoadLinePattern(drawContext, n, ThePatterns().line[n - 1]);
  PortSetLocale(0);
  OpenScreen(1);
  return 1;
}

// Answers 1 to every pointer down without setting a decision.
uint16_t AllpartsApplication::PrePointerDown(uint32_t, uint32_t, uint32_t*) { return 1; }

GuiObject* AllpartsApplication::CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                                             GuiObject* creator) {
  if (creator == nullptr) {
    LOG_ERROR("ALLPARTS", "CreateObject: no owner (type=0x%04x)", objectType);
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  // Every object is built in its creator's pool: SetPool runs before any build, so Make and the
  // engine creators allocate from it.
  creator->GetPool(&poolId, &subPoolId);
  SetPool(poolId, subPoolId);
  if (objectType == TYPE_GUI_OBJECT) return BuildFromRecord(objectType, record, &GuiObject_Create);
  if (objectType == TYPE_WINDOW_FRAME) {
    return BuildFromRecord(objectType, record, []() -> GuiObject* { return WindowFrame_Create(); });
  }
  if (objectType == TYPE_PANEL_HOLDER) {
    return BuildFromRecord(objectType, record, []() -> GuiObject* { return PanelHolder_Create(); });
  }
  // A page's root is its own id when it is a root page, else its creator's.
  const uint16_t root = creator == this || dynamic_cast<PanelHolder*>(creator) != nullptr
                            ? (record != nullptr ? record->id : 0)
                            : RootOf(creator);
  // A page made by the application or under a panel holder is a root page, so screen 1 gets rootId
  // 1 and panel 6 gets rootId 6. A container made by page 1 inherits rootId 1 through RootOf.
  if (objectType == TYPE_CONTAINER_BASE || IsPageType(objectType)) {
    GuiObject* made = BuildFromRecord(objectType, record, &Make<AllpartsPage>, [](uint16_t t) {
      return t == TYPE_CONTAINER_BASE || IsPageType(t);
    });
    if (auto* page = dynamic_cast<AllpartsPage*>(made)) page->rootId = root;
    return made;
  }
  if (objectType == ALLPARTS_TYPE_PAGER) {
    GuiObject* made = BuildFromRecord(objectType, record, &Make<AllpartsPager>,
                                      [](uint16_t t) { return t == ALLPARTS_TYPE_PAGER; });
    if (auto* pager = dynamic_cast<AllpartsPager*>(made)) pager->rootId = root;
    return made;
  }
  // Any other type must be in the part type table with a creator; otherwise it is logged and
  // nothing is built.
  const PartTypeEntry* entry = PartTypeFind(objectType);
  if (entry == nullptr || entry->create == nullptr) {
    LOG_ERROR("ALLPARTS", "CreateObject: type 0x%04x is not created", objectType);
    return nullptr;
  }
  return BuildFromRecord(objectType, record, entry->create, entry->readsRecord);
}

GuiObject* AllpartsApplication::CreateScreen(uint16_t screenId) {
  // A screen needs a page record, no window frame and page kind 0x100. Otherwise the screen is
  // logged as unknown and null is returned.
  const ContainerRecord* record = allparts::PageRecordOf(screenId);
  if (record == nullptr || allparts::FrameRecordOf(screenId) != nullptr ||
      allparts::PageKindOf(screenId) != 0x100) {
    LOG_ERROR("ALLPARTS", "OpenScreen: no screen %u", screenId);
    return nullptr;
  }
  return CreateObject(record->type, record, this);
}

uint16_t AllpartsApplication::CreatePopup(uint16_t popupId, WindowFrame** frame,
                                          ContainerBase** content) {
  *frame = nullptr;
  *content = nullptr;
  const WindowFrameRecord* frameRecord = allparts::FrameRecordOf(popupId);
  const ContainerRecord* record = allparts::PageRecordOf(popupId);
  if (frameRecord == nullptr || record == nullptr) {
    LOG_ERROR("ALLPARTS", "OpenPopup: no pop-up %u", popupId);
    return POPUP_NOT_CREATED;
  }
  StackContainer* stack = GetPopupStack();
  // A pop-up whose frame is already on the pop-up stack is not built a second time.
  if (stack != nullptr && stack->FindChildById(frameRecord->id) != nullptr) {
    return POPUP_ALREADY_OPEN;
  }
  *frame = dynamic_cast<WindowFrame*>(CreateObject(TYPE_WINDOW_FRAME, frameRecord, this));
  if (*frame == nullptr) return POPUP_NOT_CREATED;
  *content = dynamic_cast<ContainerBase*>(CreateObject(record->type, record, this));
  return POPUP_CREATED;
}

uint16_t AllpartsApplication::RunModalPopup(uint16_t popupId) {
  // The frame is found on the pop-up stack by its record id after OpenPopup. The method returns 1
  // at once, and the frame stays modal until ClosePopup clears modalWindow.
  if (OpenPopup(popupId) == 0) return MODAL_NOT_OPENED;
  StackContainer* stack = GetPopupStack();
  const WindowFrameRecord* frameRecord = allparts::FrameRecordOf(popupId);
  auto* frame = stack != nullptr && frameRecord != nullptr
                    ? dynamic_cast<WindowFrame*>(stack->FindChildById(frameRecord->id))
                    : nullptr;
  if (frame == nullptr) return MODAL_NOT_OPENED;
  modalWindow = frame;
  RequestPressCancel(PRESS_CANCEL_MODAL_START);
  SetFocus(frame);
  return 1;
}

GuiObject* AllpartsApplication::CreatePanel(GuiObject* holder, uint16_t panelId) {
  GuiSystem::CreatePanel(holder, panelId);
  const ContainerRecord* record = allparts::PageRecordOf(panelId);
  // A panel needs a holder, a page record and page kind 0x107.
  if (holder == nullptr || record == nullptr || allparts::PageKindOf(panelId) != 0x107) {
    LOG_ERROR("ALLPARTS", "CreatePanel: no panel %u", panelId);
    return nullptr;
  }
  return CreateObject(record->type, record, holder);
}

// Does nothing for a pop-up that is not on the stack. It clears modalWindow only when this frame
// holds it, then asks the content to close.
void AllpartsApplication::ClosePopup(uint16_t popupId) {
  StackContainer* stack = GetPopupStack();
  const WindowFrameRecord* frameRecord = allparts::FrameRecordOf(popupId);
  auto* frame = stack != nullptr && frameRecord != nullptr
                    ? dynamic_cast<WindowFrame*>(stack->FindChildById(frameRecord->id))
                    : nullptr;
  if (frame == nullptr) return;
  if (modalWindow == frame) modalWindow = nullptr;
  if (ContainerBase* content = frame->GetContent()) content->RequestClose();
}

int32_t AllpartsApplication::OnAction(uint16_t buttonId) {
  GuiObject* screen = GetCurrentScreen();
  auto* page = dynamic_cast<ContainerBase*>(screen);
  switch (buttonId) {
    // Screen changes are posted to the application's queue with the screen id in p1, so they are
    // not opened inside the click.
    case ALLPARTS_NEXT: return Post(MSG_CHANGE_SCREEN, this, 2) ? 1 : 0;
    case ALLPARTS_PANELS: return Post(MSG_CHANGE_SCREEN, this, 3) ? 1 : 0;
    case ALLPARTS_BACK: return Post(MSG_CHANGE_SCREEN, this, 1) ? 1 : 0;
    case ALLPARTS_MODAL: RunModalPopup(4); return 1;
    case ALLPARTS_MODELESS: OpenPopup(5); return 1;
    case ALLPARTS_CLOSE_MODAL: ClosePopup(4); return 1;
    case ALLPARTS_CLOSE_MODELESS: ClosePopup(5); return 1;
    case ALLPARTS_LOCALE:
      // Toggles between locale 0 and 1, then invalidates the whole application so every text
      // redraws.
      PortSetLocale(static_cast<uint8_t>(PortGetLocale() == 0 ? 1 : 0));
      Invalidate(nullptr, INVALIDATE_FULL);
      return 1;
    case ALLPARTS_IMAGE: {
      if (page == nullptr) return 1;
      // Two project images taken as the caller's: the parts register them as run-time
      // images, the second press replaces them.
      const uint16_t image = imageTurn++ % 2 == 0 ? 3 : 4;
      if (auto* lamp = Child<LampPart>(*page, 2)) lamp->SetStateImage(0, ImageDataGet(image));
      if (auto* button = Child<ButtonPart>(*page, 28))
        button->SetImage(0, ImageDataGet(image == 3 ? 4 : 3));
      return 1;
    }
    case ALLPARTS_PANEL: {
      auto* holder = page != nullptr ? Child<PanelHolder>(*page, 5) : nullptr;
      ContainerBase* shown = holder != nullptr ? holder->GetCurrentPanel() : nullptr;
      // Shows panel 7 when panel 6 is shown. Otherwise, including when no panel is shown, it shows
      // panel 6.
      if (holder != nullptr) holder->ShowPanel(shown != nullptr && shown->GetId() == 6 ? 7 : 6);
      return 1;
    }
    case ALLPARTS_PAGE: {
      auto* pager = page != nullptr ? Child<AllpartsPager>(*page, 20) : nullptr;
      // Page index 0 goes to 1, and any other index goes to 0.
      if (pager != nullptr) pager->SelectPage(pager->pageIndex == 0 ? 1 : 0);
      return 1;
    }
    default: return -1;
  }
}

void AllpartsBindHostServices() { ProjectBindHostServices(); }

ZMakeDataProject AllpartsMakeDataProject() {
  ZMakeDataProject project;
  project.roots = allparts::RootPages(&project.rootCount);
  // Both pattern sets are handed over as flat byte runs: 38 × 8 fill bytes and 8 × 8 line bytes.
  project.fillPatterns = &ThePatterns().fill[0][0];
  project.linePatterns = &ThePatterns().line[0][0];
  return project;
}

const ZCommCallbackTable& AllpartsServerCallbackTable() { return ProjectServerCallbackTable(); }
