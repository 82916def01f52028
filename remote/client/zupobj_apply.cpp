/*
 * Applies the host's update packets to the engine's GUI tree. ZUpObjSetUpdateGuiObjectStruct takes
 * a receive-table entry under the GUI resource mutex, first applies any waiting dynamic-image set,
 * then hands each packet to ZUpObjBinaryToGuiObjectPacket. That reads the packet base, brings the
 * locale, the shown screen and the popup windows in line, and reads each element. For each
 * element, ZUpObjBinaryToGuiObject finds the object along the element's path and assigns its
 * record. An element whose path names no present object changes nothing, and the others still
 * apply. Atomics let other threads install the dynamic-image setter, the mutex source and the
 * pending entry.
 */
#include "remote/client/zupobj_apply.h"

#include <atomic>
#include <memory>

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_locale.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/format/zcomm_gui_mutex.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"

namespace {

// While it is null, the pending entry's own setFunc is used.
std::atomic<ZUpObjDynamicImageSetter> s_dynamicSetter{nullptr};
std::atomic<ZCommRecvGuiData*> s_pendingDynamic{nullptr};
// While it is null, ZCommGuiResourceMutex supplies the mutex.
std::atomic<ZUpObjMutexSource> s_mutexSource{nullptr};

KorMutex* GuiResourceMutex() {
  const ZUpObjMutexSource source = s_mutexSource.load();
  return source != nullptr ? source() : ZCommGuiResourceMutex();
}

// Holds the GUI resource mutex for a scope, when there is one.
class GuiResourceHold {
 public:
  // With no mutex at all, nothing is locked and Failed stays false, so the caller goes on
  // unlocked. A failed lock drops the pointer, so the destructor unlocks nothing.
  GuiResourceHold() : mutex_(GuiResourceMutex()) {
    if (mutex_ != nullptr && !KorMutexLock(mutex_)) {
      LOG_ERROR("ZCOMM", "ZUpObjSetUpdateGuiObjectStruct: KorMutexLock()=false");
      mutex_ = nullptr;
      failed_ = true;
    }
  }
  // The mutex exists but was not taken (destroyed meanwhile): nothing may touch the engine.
  bool Failed() const { return failed_; }
  ~GuiResourceHold() {
    if (mutex_ != nullptr) {
      KorMutexUnlock(mutex_);
    }
  }
  GuiResourceHold(const GuiResourceHold&) = delete;
  GuiResourceHold& operator=(const GuiResourceHold&) = delete;

 private:
  KorMutex* mutex_ = nullptr;
  bool failed_ = false;
};

// The waiting 0x100F set, applied and cleared; the caller holds the GUI mutex.
int32_t ApplyPendingLocked() {
  ZCommRecvGuiData* entry = s_pendingDynamic.load();
  // Only a complete entry is applied. A null entry, or one still receiving, answers 0 and stays
  // waiting.
  if (entry == nullptr || entry->recvFlag != ZCOMM_RECV_FLAG_COMPLETE) {
    return 0;
  }
  ZUpObjDynamicImageSetter setter = s_dynamicSetter.load();
  if (setter == nullptr) {
    setter = entry->setFunc;  // the receive table's reader of the kind
  }
  // With no setter of either kind, the entry is still cleared below, and its images are not
  // applied.
  if (setter != nullptr) {
    const int32_t r = setter(entry);
    if (r != 0) {
      LOG_ERROR("ZCOMM", "ZUpObjSetUpdateGuiObjectStruct: dynamic images refused (%d)", r);
      // The entry stays pending on a refusal, so the next call retries it.
      return r;
    }
  }
  ZUpObjClearRecvEntry(entry);
  return 0;
}

// Only containers have children; any other object answers null.
GuiObject* FindChild(GuiObject* parent, uint16_t childId) {
  auto* container = dynamic_cast<ContainerBase*>(parent);
  return container != nullptr ? container->FindChildById(childId) : nullptr;
}

// The object one path pair names below current (first: the pair is the first one).
GuiObject* Step(GuiSystem& app, GuiObject* current, bool first, const ZCommPathPair& pair) {
  // Walks one pair of the path. The first pair must be the GUI system. Under it, a project type
  // gives the current screen and the z-order container gives the popup stack. A window frame is
  // found by id in that stack, and a project type under a frame gives the frame's content.
  if (pair.type == TYPE_GUI_SYSTEM) {
    return first ? &app : nullptr;
  }
  if (first || current == nullptr) {
    return nullptr;
  }
  if (pair.type == TYPE_ZORDER_CONTAINER) {
    return current == &app ? app.GetPopupStack() : nullptr;
  }
  if (pair.type == TYPE_WINDOW_FRAME) {
    GuiObject* stack = app.GetPopupStack();
    return current == stack ? FindChild(current, pair.id) : nullptr;
  }
  if (ZUpObjIsProjectType(pair.type)) {
    if (current == &app) {
      return app.GetCurrentScreen();
    }
    // Inside a frame or a panel holder, the content or the current panel answers whatever the
    // pair's id. The caller's type and id check then decides whether it matches.
    if (auto* frame = dynamic_cast<WindowFrame*>(current)) {
      return frame->GetContent();
    }
    if (auto* holder = dynamic_cast<PanelHolder*>(current)) {
      return holder->GetCurrentPanel();
    }
    return FindChild(current, pair.id);
  }
  if (pair.type == TYPE_PANEL_HOLDER) {
    return FindChild(current, pair.id);
  }
  // Any other type is looked for only inside a project-type parent.
  return ZUpObjIsProjectType(current->GetType()) ? FindChild(current, pair.id) : nullptr;
}

// Assign, select and scroll as a page-holding container takes its record.
void AssignWithOffset(ScrollContainer* container, ScrollContainer* record) {
  // The offset is read before Assign, and SetScrollOffset runs only when the record's offset
  // differs from it.
  Point before{};
  container->GetScrollOffset(&before);
  container->Assign(*record);
  if (before.x != record->scrollX || before.y != record->scrollY) {
    const Point offset{record->scrollX, record->scrollY};
    container->SetScrollOffset(&offset);
  }
}

bool Contains(const uint16_t* ids, uint16_t count, uint16_t id) {
  for (uint16_t i = 0; i < count; ++i) {
    if (ids[i] == id) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ZUpObjClearRecvEntry(ZCommRecvGuiData* entry) {
  if (entry == nullptr) {
    return;
  }
  // Through the receive table, which counts the bytes its entries hold.
  ZCommResetRecvGuiData(entry);
  // Drops the pending pointer only when it names this entry.
  if (s_pendingDynamic.load() == entry) s_pendingDynamic = nullptr;
}

void ZUpObjSetDynamicImageSetter(ZUpObjDynamicImageSetter setter) { s_dynamicSetter = setter; }

void ZUpObjSetGuiResourceMutexSource(ZUpObjMutexSource source) { s_mutexSource = source; }

void ZUpObjSetPendingDynamicImages(ZCommRecvGuiData* entry) { s_pendingDynamic = entry; }

// Answers failure when the mutex exists but could not be locked.
int32_t ZUpObjApplyPendingDynamicImages() {
  GuiResourceHold hold;
  if (hold.Failed()) {
    return ZCOMM_ERR_FAILURE;
  }
  return ApplyPendingLocked();
}

int32_t ZUpObjSetUpdateGuiObjectStruct(ZCommRecvGuiData* entry) {
  if (entry == nullptr) {
    LOG_ERROR("ZCOMM", "ZUpObjSetUpdateGuiObjectStruct: no entry");
    return ZCOMM_ERR_ARGUMENT;
  }
  GuiResourceHold hold;
  if (hold.Failed()) {
    return ZCOMM_ERR_FAILURE;
  }
  // Waiting dynamic images go first. Their refusal returns before any update packet applies.
  int32_t r = ApplyPendingLocked();
  if (r != 0) {
    return r;
  }
  // Fewer packets than the first header announced fails before anything is applied.
  if (entry->packets.size() < entry->total) {
    LOG_ERROR("ZCOMM", "ZUpObjSetUpdateGuiObjectStruct: pData=%p, pDataNum=%p",
              static_cast<void*>(entry->packets.data()), static_cast<void*>(&entry->total));
    return ZCOMM_ERR_FAILURE;
  }
  for (const ZCommRecvPacket& packet : entry->packets) {
    // A packet without data stops the loop; packets already applied stay applied.
    if (packet.data.empty()) {
      LOG_ERROR("ZCOMM", "ZUpObjSetUpdateGuiObjectStruct: pData=%p, pDataNum=%p",
                static_cast<const void*>(nullptr), static_cast<const void*>(&packet.header.count));
      return ZCOMM_ERR_FAILURE;
    }
    r = ZUpObjBinaryToGuiObjectPacket(packet.data.data(), packet.data.size(), packet.header.count);
    if (r != 0) {
      return r;
    }
  }
  return 0;
}

int32_t ZUpObjBinaryToGuiObjectPacket(const uint8_t* data, size_t size, uint16_t count) {
  GuiSystem* app = GetApplication();
  if (data == nullptr || app == nullptr) {
    LOG_ERROR("ZCOMM", "_ZUpObjBinaryToGuiObjectPacket: %s",
              data == nullptr ? "no data" : "no application");
    return ZCOMM_ERR_ARGUMENT;
  }
  ZBinaryCursor cursor = ZBinaryReadCursor(data, size);
  ZCommPacketBase base;
  int32_t r = ZBinaryPacketBase(ZBINARY_READ, &base, &cursor);
  if (r != 0) {
    return r;
  }
  // A locale change that PortSetLocale answers with 1 invalidates the whole GUI at once.
  if (base.locale != PortGetLocale() && PortSetLocale(base.locale) == 1) {
    app->Invalidate(nullptr, INVALIDATE_FULL);
  }
  GuiObject* screen = app->GetCurrentScreen();
  const uint16_t shown = screen != nullptr ? screen->GetId() : 0;
  bool redraw = false;
  // The screen is opened here, and the redraw is deferred to the end of the packet.
  if (base.screenId != shown) {
    app->OpenScreen(base.screenId);
    redraw = true;
  }
  if (ZUpObjSyncPopupWindows(base.popupCount, base.popupIds) == 1) {
    redraw = true;
  }
  uint32_t skipped = 0;
  for (uint16_t i = 0; i < count; ++i) {
    r = ZUpObjBinaryToGuiObject(&cursor);
    // A bad element is counted and skipped. Any other error ends the packet, and the elements
    // before it stay applied.
    if (r == ZCOMM_ERR_ARGUMENT) {
      ++skipped;
      continue;
    }
    if (r != 0) {
      return r;
    }
  }
  if (skipped != 0) {
    LOG_WARNING("ZCOMM", "_ZUpObjBinaryToGuiObjectPacket: %u of %u elements skipped", skipped,
                count);
  }
  // Either reading of the packet size leaves zeros after the elements.
  for (const uint8_t* p = cursor.position; p < cursor.end; ++p) {
    if (*p != 0) {
      return ZBinaryDamage(&cursor, "_ZUpObjBinaryToGuiObjectPacket", "non-zero tail byte", *p);
    }
  }
  if (redraw) {
    app->Invalidate(nullptr, INVALIDATE_FULL);
  }
  return 0;
}

int32_t ZUpObjBinaryToGuiObject(ZBinaryCursor* cursor) {
  if (cursor == nullptr) {
    return ZCOMM_ERR_ARGUMENT;
  }
  // The path alone is 1 KiB: kept off the receive thread's stack.
  auto element = std::make_unique<ZCommObjectElement>();
  const int32_t r = ZBinaryObjectElement(ZBINARY_READ, element.get(), cursor);
  if (r != 0) {
    return r;  // -4: read to its end and released; the next element follows
  }
  if (element->record == nullptr) {
    // A type without record: a blank record stands in, which no object's path matches.
    element->record = ZUpObjNewRecord(TYPE_BLANK_PART, 0);
    element->flag = 0;
    if (element->record == nullptr) {
      LOG_ERROR("ZCOMM", "_ZUpObjBinaryToGuiObject: no blank record for type 0x%04X",
                element->type);
      return ZCOMM_ERR_NO_MEMORY;
    }
  }
  ZUpObjItem item;
  item.record = element->record;
  item.path = element->path;
  item.pathLength = element->pathLength;
  item.flag = element->flag;
  // The record's members are released whatever the apply answered. The apply's error wins: if it
  // answers 0 and the release answers an error, the release's error is returned.
  const int32_t applied = ZUpObjApplyRecord(&item);
  const int32_t released = ZUpObjFreeRecordMembers(element->record, element->flag);
  element->record = nullptr;
  return applied != 0 ? applied : released;
}

int32_t ZUpObjFindGuiObject(const ZUpObjItem* item, GuiObject** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  if (out == nullptr || item == nullptr || item->record == nullptr || item->path == nullptr ||
      item->pathLength == 0) {
    return ZCOMM_ERR_ARGUMENT;
  }
  // The last pair must name the record itself, by both type and id.
  const ZCommPathPair& last = item->path[item->pathLength - 1];
  if (last.type != item->record->GetType() || last.id != item->record->GetId()) {
    LOG_WARNING("ZCOMM", "_ZUpObjFindGuiObject: last pair 0x%04X/%u is not the record 0x%04X/%u",
                last.type, last.id, item->record->GetType(), item->record->GetId());
    return ZCOMM_ERR_ARGUMENT;
  }
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    // With no application, every path is not found, which ZUpObjApplyRecord treats as nothing to
    // apply.
    return ZCOMM_ERR_PATH_NOT_FOUND;
  }
  GuiObject* current = nullptr;
  for (uint8_t i = 0; i < item->pathLength; ++i) {
    const ZCommPathPair& pair = item->path[i];
    GuiObject* next = Step(*app, current, i == 0, pair);
    // Every step must match both the type and the id its pair names.
    if (next == nullptr || next->GetType() != pair.type || next->GetId() != pair.id) {
      return ZCOMM_ERR_PATH_NOT_FOUND;
    }
    current = next;
  }
  *out = current;
  return 0;
}

int32_t ZUpObjApplyRecord(const ZUpObjItem* item) {
  if (item == nullptr || item->record == nullptr) {
    return ZCOMM_ERR_ARGUMENT;
  }
  GuiObject* object = nullptr;
  const int32_t found = ZUpObjFindGuiObject(item, &object);
  if (found == ZCOMM_ERR_PATH_NOT_FOUND) {
    return 0;  // not in this client's tree (yet): the rest of the packet still applies
  }
  if (found != 0) {
    return found;
  }
  GuiObject& record = *item->record;
  // A panel holder's record is applied only through ZUpObjApplyPanelHolder. If either cast fails,
  // nothing is applied.
  if (record.GetType() == TYPE_PANEL_HOLDER) {
    auto* holder = dynamic_cast<PanelHolder*>(object);
    auto* own = dynamic_cast<ScrollContainer*>(&record);
    if (holder != nullptr && own != nullptr) {
      ZUpObjApplyPanelHolder(holder, own);
    }
    return 0;
  }
  // Flag 1 applies a record with pages. A container without pages keeps only the ContainerBase
  // part.
  if (item->flag == 1) {
    auto* container = dynamic_cast<ScrollContainer*>(object);
    auto* own = dynamic_cast<ScrollContainer*>(&record);
    if (container != nullptr && own != nullptr) {
      ZUpObjApplyScreenEx(container, own);
    } else if (auto* plain = dynamic_cast<ContainerBase*>(object)) {
      // A container without pages takes the container's fields alone.
      plain->ContainerBase::Assign(record);
    }
    return 0;
  }
  object->Assign(record);
  return 0;
}

void ZUpObjApplyPanelHolder(PanelHolder* holder, ScrollContainer* record) {
  if (holder == nullptr || record == nullptr) {
    return;
  }
  ContainerBase* panel = holder->GetCurrentPanel();
  // The panel is switched only when the shown panel's id differs from the record's page index, or
  // none is shown.
  if (panel == nullptr || static_cast<int32_t>(panel->GetId()) != record->pageIndex) {
    holder->ShowPanel(record->pageIndex);
  }
  AssignWithOffset(holder, record);
}

void ZUpObjApplyScreenEx(ScrollContainer* container, ScrollContainer* record) {
  if (container == nullptr || record == nullptr) {
    return;
  }
  container->SelectPage(record->pageIndex);
  AssignWithOffset(container, record);
}

uint16_t ZUpObjSyncPopupWindows(uint16_t count, const uint16_t* contentIds) {
  GuiSystem* app = GetApplication();
  StackContainer* stack = app != nullptr ? app->GetPopupStack() : nullptr;
  if (stack == nullptr) {
    return 0;
  }
  // A null list counts as empty, and a count above ZCOMM_POPUP_ID_COUNT is cut to it.
  if (contentIds == nullptr || count > ZCOMM_POPUP_ID_COUNT) {
    count = contentIds == nullptr ? 0 : ZCOMM_POPUP_ID_COUNT;
  }
  uint16_t open[STACK_WINDOW_IDS] = {};
  uint16_t openCount = stack->GetOpenWindowIds(open);
  if (openCount > STACK_WINDOW_IDS) {
    openCount = STACK_WINDOW_IDS;
  }
  uint16_t changed = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t id = contentIds[i];
    // A window already open is brought to the front. Its frame is found by the id of the root
    // page's second record.
    if (Contains(open, openCount, id)) {
      const ZCommPageNode* page = ZPrcGetRootPage(id);
      if (page != nullptr && page->secondRecord != nullptr) {
        if (GuiObject* frame = stack->FindChildById(page->secondRecord->id)) {
          app->PopupBringToFront(frame);
        }
      }
    } else {
      app->OpenPopup(id);
      changed = 1;
    }
  }
  // Open windows the host's list lacks are closed; id 0 is passed over.
  for (uint16_t i = 0; i < openCount; ++i) {
    if (open[i] != 0 && !Contains(contentIds, count, open[i])) {
      ZUpObjClosePopupWindow(open[i]);
      changed = 1;
    }
  }
  // 1 when any window was opened or closed. Bringing one to the front does not count.
  return changed;
}

void ZUpObjClosePopupWindow(uint16_t contentId) {
  GuiSystem* app = GetApplication();
  StackContainer* stack = app != nullptr ? app->GetPopupStack() : nullptr;
  if (stack == nullptr) {
    return;
  }
  ValueList* windows = stack->GetChildList();
  ValueListNode* node = ObjectList_FirstNode(windows);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(windows, node, &child)) != nullptr) {
    auto* frame = dynamic_cast<WindowFrame*>(child);
    ContainerBase* content = frame != nullptr ? frame->GetContent() : nullptr;
    if (content != nullptr && content->GetId() == contentId) {
      // The press cancel is requested before the stack closes the frame. Only the first frame
      // whose content matches is closed.
      app->RequestPressCancel(PRESS_CANCEL_WINDOW_CLOSE);
      stack->OnChildClose(frame);
      return;
    }
  }
}
