/*
 * Walks the shown GUI tree depth-first and turns each object into a list item.
 * ZUpObjCollectGuiObjects records the system object at depth 1, then the pop-up stack, each pop-up
 * frame and its content, and finally the current screen. WalkContainer recurses into children, a
 * panel holder's current panel and a project container's pages. Every step goes through Record,
 * which caps the depth and skips types without a record, and then ZUpObjMakeRecord, which copies
 * the object and builds its path by climbing parents. For the changed kind, an unchanged container
 * is not recorded, but its children are still walked.
 */
#include "remote/server/zupobj_walk.h"

#include <new>

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zupobj.h"

namespace {

// Set by an invalidation on every object it passes through.
constexpr uint32_t kChangedFlag = OBJ_FLAG_NEEDS_REDRAW;

// True when either the foreground or the background of that layer is marked invalid.
bool LayerInvalid(GuiObject* object, uint16_t layer) {
  return object->IsLayerForegroundInvalid(layer) != 0 ||
         object->IsLayerBackgroundInvalid(layer) != 0;
}

// The redraw flag alone is enough; otherwise only the object's own layer counts, except for the
// system object, which checks layers 1 to config.layerCount, so with layerCount 0 only the flag
// decides.
bool Changed(GuiObject* object) {
  if (object->TestFlagBits(kChangedFlag) != 0) {
    return true;
  }
  if (object->GetType() == TYPE_GUI_SYSTEM) {
    SystemConfigRecord config{};
    object->GetAttributes(&config);
    for (uint16_t layer = 1; layer <= config.layerCount; ++layer) {
      if (LayerInvalid(object, layer)) {
        return true;
      }
    }
    return false;
  }
  return LayerInvalid(object, object->GetLayer());
}

// The application and the project's screens are subclasses whose own copy would
// refuse a record of the base class, so they copy through the record's class.
uint32_t CopyInto(GuiObject* object, GuiObject* record, uint16_t type, uint8_t flag) {
  // The qualified calls bypass virtual dispatch. A failed cast gives 0, which the caller treats as
  // a failed copy.
  if (type == TYPE_GUI_SYSTEM) {
    auto* system = dynamic_cast<GuiSystem*>(object);
    return system == nullptr ? 0 : system->GuiSystem::CopyTo(*record);
  }
  // Flag 1 copies the page-holding container as a ScrollContainer; flag 0 copies the same type as
  // a plain ContainerBase.
  if (ZUpObjIsProjectType(type)) {
    if (flag == 1) {
      auto* pages = dynamic_cast<ScrollContainer*>(object);
      return pages == nullptr ? 0 : pages->ScrollContainer::CopyTo(*record);
    }
    auto* container = dynamic_cast<ContainerBase*>(object);
    return container == nullptr ? 0 : container->ContainerBase::CopyTo(*record);
  }
  return object->CopyTo(*record);
}

// Passes the item's own flag back to ZUpObjFreeRecordMembers, the same flag the record was made
// with. The path may still be null here; delete[] of null does nothing.
void FreeItem(ZUpObjRecordItem* item) {
  if (item->record != nullptr) {
    ZUpObjFreeRecordMembers(item->record, item->flag);
  }
  delete[] item->path;
  delete item;
}

// Types in these ranges are recorded without descending into them; every type from 0xE000 up
// counts as a leaf.
bool IsLeafType(uint16_t type) {
  return (type >= 0x8001 && type <= 0x800A) || (type >= 0x800E && type <= 0x8013) ||
         (type >= 0xC001 && type <= 0xC005) || (type >= 0xD001 && type <= 0xD003) || type >= 0xE000;
}

// A record that has no size is skipped; every other failure ends the walk.
int32_t Record(KorList* list, GuiObject* object, int depth, uint8_t kind, uint8_t flag) {
  // A depth above 255 cannot fit the uint8_t path length (256 would wrap to 0), so it ends the
  // walk with -1 instead.
  if (depth > 255) {
    LOG_ERROR("ZCOMM", "object walk: path deeper than 255 at object %u", object->GetId());
    return -1;
  }
  const int32_t result = ZUpObjMakeRecord(list, object, static_cast<uint8_t>(depth), kind, flag);
  // Mapping -8 to 0 skips a type without a record while the walk goes on; its children, if any,
  // are still walked.
  return result == -8 ? 0 : result;
}

// The container goes at depth and its children at depth+1. A panel holder's current panel and a
// project container's pages go at depth+2, below the child that holds them. The first non-zero
// result stops the walk and is returned.
int32_t WalkContainer(KorList* list, ContainerBase* container, int depth, uint8_t kind) {
  int32_t result = Record(list, container, depth, kind, 0);
  if (result != 0) {
    return result;
  }
  ValueList* children = container->GetChildList();
  ValueListNode* node = ObjectList_FirstNode(children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(children, node, &child)) != nullptr) {
    if (child == nullptr) {
      continue;
    }
    const uint16_t type = child->GetType();
    // A child matching none of the three branches is neither recorded nor walked, and result stays
    // 0.
    if (IsLeafType(type)) {
      result = Record(list, child, depth + 1, kind, 0);
    } else if (type == TYPE_PANEL_HOLDER) {
      result = Record(list, child, depth + 1, kind, 0);
      // A failed cast or a holder without a current panel leaves only the holder's own record.
      auto* holder = dynamic_cast<PanelHolder*>(child);
      ContainerBase* panel = holder == nullptr ? nullptr : holder->GetCurrentPanel();
      if (result == 0 && panel != nullptr) {
        result = WalkContainer(list, panel, depth + 2, kind);
      }
    } else if (ZUpObjIsProjectType(type)) {
      // Flag 1 makes the record a page container. Each page that is a ContainerBase is walked as a
      // container; other pages are skipped.
      result = Record(list, child, depth + 1, kind, 1);
      auto* pages = dynamic_cast<ContainerBase*>(child);
      if (result == 0 && pages != nullptr) {
        ValueList* pageList = pages->GetChildList();
        ValueListNode* pageNode = ObjectList_FirstNode(pageList);
        GuiObject* page = nullptr;
        while (result == 0 && (pageNode = ObjectList_Next(pageList, pageNode, &page)) != nullptr) {
          auto* pageContainer = dynamic_cast<ContainerBase*>(page);
          if (pageContainer != nullptr) {
            result = WalkContainer(list, pageContainer, depth + 2, kind);
          }
        }
      }
    }
    if (result != 0) {
      return result;
    }
  }
  return 0;
}

}  // namespace

int32_t ZUpObjMakeRecord(KorList* list, GuiObject* object, uint8_t pathLength, uint8_t kind,
                         uint8_t flag) {
  // A zero path length is rejected because the object itself must fill the last pair.
  if (list == nullptr || object == nullptr || pathLength == 0) {
    return -4;
  }
  // An unchanged object under the changed kind returns 0 without appending anything.
  if (kind == ZUPOBJ_WALK_CHANGED && !Changed(object)) {
    return 0;
  }
  const uint16_t type = object->GetType();
  uint32_t size = 0;
  const int32_t sized = ZUpObjGetRecordSize(type, flag, &size);
  // The size lookup runs before any allocation, so its failure code (-8 for a type without a
  // record) leaves nothing to free.
  if (sized != 0) {
    return sized;
  }
  // With nothrow new, exhaustion becomes -5 instead of an exception.
  auto* item = new (std::nothrow) ZUpObjRecordItem{};
  if (item == nullptr) {
    return -5;
  }
  item->flag = flag;
  item->record = ZUpObjNewRecord(type, flag);
  if (item->record == nullptr) {
    delete item;
    return -5;
  }
  if (CopyInto(object, item->record, type, flag) == 0) {
    LOG_ERROR("ZCOMM", "object walk: copy of object %u (type 0x%04X) failed", object->GetId(),
              type);
    FreeItem(item);
    return -1;
  }
  // Zero-filled: pairs the parents do not reach must not carry stale bytes.
  item->path = new (std::nothrow) ZUpObjPathPair[pathLength]{};
  if (item->path == nullptr) {
    FreeItem(item);
    return -5;
  }
  // Fills the path from the last slot backwards. For an object at path length 3, slot 2 gets the
  // object, slot 1 its parent and slot 0 the grandparent. If the parents run out early, the
  // leading pairs stay zero.
  GuiObject* at = object;
  for (int i = pathLength - 1; i >= 0 && at != nullptr; --i) {
    item->path[i] = {at->GetType(), at->GetId()};
    at = at->GetParent();
  }
  item->pathLength = pathLength;
  // A negative result means the append failed; the item is freed so nothing of it stays allocated.
  if (KorListAdd(list, item) < 0) {
    FreeItem(item);
    return -1;
  }
  return 0;
}

int32_t ZUpObjCollectGuiObjects(KorList* list, GuiSystem* system, uint8_t kind) {
  if (list == nullptr || system == nullptr ||
      (kind != ZUPOBJ_WALK_ALL && kind != ZUPOBJ_WALK_CHANGED)) {
    return -4;
  }
  // The system object goes first, at depth 1, so it heads every later path.
  int32_t result = Record(list, system, 1, kind, 0);
  if (result != 0) {
    return result;
  }
  // The pop-up stack is optional: when it is null, only the current screen follows. Otherwise the
  // stack goes at 2, each frame at 3 and the frame's content from 4.
  StackContainer* stack = system->GetPopupStack();
  if (stack != nullptr) {
    result = Record(list, stack, 2, kind, 0);
    if (result != 0) {
      return result;
    }
    ValueList* frames = stack->GetChildList();
    ValueListNode* node = ObjectList_FirstNode(frames);
    GuiObject* object = nullptr;
    while ((node = ObjectList_Next(frames, node, &object)) != nullptr) {
      if (object == nullptr) {
        continue;
      }
      result = Record(list, object, 3, kind, 0);
      if (result != 0) {
        return result;
      }
      auto* frame = dynamic_cast<WindowFrame*>(object);
      ContainerBase* content = frame == nullptr ? nullptr : frame->GetContent();
      // A frame without content ends the whole walk with -1 instead of being skipped.
      if (content == nullptr) {
        LOG_ERROR("ZCOMM", "object walk: pop-up frame %u has no content", object->GetId());
        return -1;
      }
      result = WalkContainer(list, content, 4, kind);
      if (result != 0) {
        return result;
      }
    }
  }
  // The screen is walked last, at depth 2 like the pop-up stack. When it is missing, the pop-up
  // items are already in the list when -1 returns.
  auto* screen = dynamic_cast<ContainerBase*>(system->GetCurrentScreen());
  if (screen == nullptr) {
    LOG_ERROR("ZCOMM", "object walk: no current screen");
    return -1;
  }
  return WalkContainer(list, screen, 2, kind);
}

int32_t ZUpObjDeleteRecordList(KorList* list) {
  if (list == nullptr) {
    return -4;
  }
  // Empties the list from its end; a null item is removed without anything being freed.
  while (KorListCount(list) > 0) {
    auto* item = static_cast<ZUpObjRecordItem*>(KorListRemoveLast(list));
    if (item != nullptr) {
      FreeItem(item);
    }
  }
  return 0;
}
