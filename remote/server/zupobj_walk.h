// The walk of the shown GUI: every object to send is copied into a record in pool 8,
// with the id path from the system object to it, in walk order.
#pragma once

#include <cstdint>

class GuiObject;
class GuiSystem;
struct KorList;

// One (type, id) pair of an id path.
struct ZUpObjPathPair {
  uint16_t type;
  uint16_t id;
};

// An item of the object list: the record, its path of pathLength pairs (the system
// object first, the object last), and flag 1 for a project container whose children
// are pages (the record is then a page-holding container), else 0.
struct ZUpObjRecordItem {
  GuiObject* record;
  ZUpObjPathPair* path;
  uint8_t pathLength;
  uint8_t flag;
};

// Kinds of walk: every object, or only those changed since the last drawing pass.
constexpr uint8_t ZUPOBJ_WALK_ALL = 0;
constexpr uint8_t ZUPOBJ_WALK_CHANGED = 1;

// Appends a ZUpObjRecordItem per walked object to list (the system object, the pop-up
// stack, each pop-up frame and its content, the current screen). 0, -4 for a null list
// or system or an unknown kind, -1 for a frame without content, no current screen, a
// failed copy or append, -5 when pool 8 or the heap is exhausted. On failure what was
// collected stays in the list for ZUpObjDeleteRecordList. Run under the GUI resource
// mutex: the tree must not change during the walk.
int32_t ZUpObjCollectGuiObjects(KorList* list, GuiSystem* system, uint8_t kind);

// Records one object at pathLength (1 to 255) and appends it: 0 when appended or, for
// kind 1, unchanged; -8 for a type without record, -1 for a failed copy or append, -5
// for exhausted memory. Nothing of a failed record stays allocated.
int32_t ZUpObjMakeRecord(KorList* list, GuiObject* object, uint8_t pathLength, uint8_t kind,
                         uint8_t flag);

// Removes every item, releasing its record, its path and the item; the list itself
// stays. 0, -4 for a null list.
int32_t ZUpObjDeleteRecordList(KorList* list);
