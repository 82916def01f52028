/*
 * Implements the ring list. The embedded head is a sentinel whose next and prev close the ring, so
 * an empty list points at itself and the first node is head->next. Every search by position or
 * value goes through WalkRing, which bounds the walk and reports a broken ring once per list.
 * InsertAt finds its place before taking a node from the pool, so a refused insert allocates
 * nothing. The object and item functions at the end only convert between GuiObject pointers or
 * plain values and the stored uintptr_t.
 */
#include "engine/objects/value_list.h"

#include <new>

#include "common/log.h"
#include "engine/port/port_pool.h"

// Every walk is bounded: a ring damaged so that it never comes back to the head would
// otherwise hang the engine. Lists are short and counts are 16-bit, so a walk that
// passes this many nodes is taken as damage.

namespace {

constexpr uint8_t kPool = 5;
constexpr uint8_t kSubPool = 0;
// The limit is checked before each node is examined. A ring of exactly 65536 nodes therefore still
// ends normally, and only a 65537th node counts as damage.
constexpr int32_t kWalkLimit = 65536;

// The pool can stay exhausted for many ticks: log when allocation starts failing.
bool allocFailing = false;
// The damaged list logged last, so that a list walked every tick is logged once.
const ValueList* lastDamaged = nullptr;

void ReportDamage(const ValueList* list, const char* caller, const ValueListNode* at) {
  // Only a change of list logs. A different damaged list logged in between lets the first one log
  // again, and ValueList_Init forgets the list it resets.
  if (list == lastDamaged) {
    return;
  }
  lastDamaged = list;
  LOG_ERROR("ENGINE", "%s: list=%p is damaged (walk stopped at node=%p)", caller,
            static_cast<const void*>(list), static_cast<const void*>(at));
}

ValueListNode* Head(const ValueList* list) {
  // The head is itself a node, since ValueList derives from ValueListNode, so walks end by
  // comparing node pointers with it. The const_cast lets the same helpers serve const readers.
  return const_cast<ValueList*>(list);
}

enum class Walk { found, end, damaged };

// Walks from the first node. Stops at the first node for which stop(node, position)
// is true (found), at the head (end), or at a null link or the walk limit (damaged).
template <typename Stop>
Walk WalkRing(const ValueList* list, const char* caller, Stop stop, ValueListNode** node,
              int32_t* position) {
  ValueListNode* head = Head(list);
  // p counts the nodes passed. When the head comes back, p is the node count, which is also the
  // position just after the last node.
  ValueListNode* n = head->next;
  int32_t p = 0;
  while (n != head) {
    if (n == nullptr || p >= kWalkLimit) {
      ReportDamage(list, caller, n);
      return Walk::damaged;
    }
    if (stop(n, p)) {
      *node = n;
      *position = p;
      return Walk::found;
    }
    n = n->next;
    ++p;
  }
  *node = head;
  *position = p;
  return Walk::end;
}

// The first node holding the value, or null (also for a damaged ring).
ValueListNode* FindValue(const ValueList* list, uintptr_t value, const char* caller,
                         int32_t* position) {
  ValueListNode* node = nullptr;
  int32_t p = 0;
  auto holds = [value](const ValueListNode* n, int32_t) { return n->value == value; };
  if (WalkRing(list, caller, holds, &node, &p) != Walk::found) {
    return nullptr;
  }
  // The position is written only when a node is found and the caller asked for it.
  if (position != nullptr) {
    *position = p;
  }
  return node;
}

// The node at the position, the head when the ring is shorter, null when damaged.
ValueListNode* NodeAt(const ValueList* list, int32_t index, const char* caller) {
  // Example: in a ring of three nodes, index 2 is the last node, while index 3 or 50 answers the
  // head. InsertAt then appends for either index, and GetAt and RemoveAt refuse them.
  ValueListNode* node = nullptr;
  int32_t p = 0;
  auto at = [index](const ValueListNode*, int32_t position) { return position == index; };
  if (WalkRing(list, caller, at, &node, &p) == Walk::damaged) {
    return nullptr;
  }
  return node;
}

// Number of nodes, or -1 for a damaged ring.
int32_t CountNodes(const ValueList* list, const char* caller) {
  ValueListNode* node = nullptr;
  int32_t p = 0;
  // A walk that never stops runs to the head, so p comes back as the number of nodes.
  auto never = [](const ValueListNode*, int32_t) { return false; };
  if (WalkRing(list, caller, never, &node, &p) == Walk::damaged) {
    return -1;
  }
  return p;
}

void LinkBefore(ValueListNode* n, ValueListNode* s) {
  // Splices n in front of s. When s is the head, n becomes the new last node.
  n->next = s;
  n->prev = s->prev;
  s->prev->next = n;
  s->prev = n;
}

void LinkAfter(ValueListNode* n, ValueListNode* s) {
  // When s is the head, n becomes the new first node.
  n->prev = s;
  n->next = s->next;
  s->next->prev = n;
  s->next = n;
}

void Unlink(ValueListNode* n) {
  // n's own links still point at its old neighbours, so callers must either free it or relink it
  // straight away.
  n->next->prev = n->prev;
  n->prev->next = n->next;
}

ValueListNode* NewNode(uintptr_t value, const char* caller) {
  void* block = PortPoolAlloc(kPool, kSubPool, sizeof(ValueListNode));
  if (block == nullptr) {
    // The log fires once per run of failures, and the next successful allocation rearms it.
    if (!allocFailing) {
      allocFailing = true;
      LOG_ERROR("ENGINE", "%s: no node for value=0x%zx (pool %u exhausted)", caller,
                static_cast<size_t>(value), static_cast<unsigned>(kPool));
    }
    return nullptr;
  }
  allocFailing = false;
  // The node is constructed in place in the pool block. Its links stay null until LinkBefore or
  // LinkAfter sets them.
  ValueListNode* node = new (block) ValueListNode;
  node->value = value;
  return node;
}

void FreeNode(ValueListNode* node) {
  // Runs the destructor before the block goes back to the same pool and sub-pool it came from.
  node->~ValueListNode();
  PortPoolFree(kPool, kSubPool, node);
}

bool NullList(const ValueList* list, const char* caller) {
  if (list != nullptr) {
    return false;
  }
  LOG_ERROR("ENGINE", "%s: list=null", caller);
  return true;
}

}  // namespace

void ValueList_Init(ValueList* list) {
  if (NullList(list, "ValueList_Init")) {
    return;
  }
  // Pointing the head at itself empties the list without freeing anything, which is why Clear
  // frees the nodes first.
  list->next = list;
  list->prev = list;
  list->value = 0;
  // A reset list may be logged again if it is later found damaged.
  if (lastDamaged == list) {
    lastDamaged = nullptr;
  }
}

void ValueList_Clear(ValueList* list) {
  if (NullList(list, "ValueList_Clear")) {
    return;
  }
  // Count first: freeing along a damaged ring would free nodes twice. Its nodes are
  // left where they are; the head starts afresh.
  if (CountNodes(list, "ValueList_Clear") >= 0) {
    // The successor is read before FreeNode returns this node to the pool.
    ValueListNode* n = list->next;
    while (n != list) {
      ValueListNode* following = n->next;
      FreeNode(n);
      n = following;
    }
  }
  ValueList_Init(list);
}

uint32_t ValueList_Append(ValueList* list, uintptr_t value) {
  if (NullList(list, "ValueList_Append")) {
    return 0;
  }
  ValueListNode* node = NewNode(value, "ValueList_Append");
  if (node == nullptr) {
    return 0;
  }
  // Linking before the head makes the new node the tail.
  LinkBefore(node, list);
  return 1;
}

uint32_t ValueList_InsertAt(ValueList* list, int32_t index, uintptr_t value) {
  if (NullList(list, "ValueList_InsertAt")) {
    return 0;
  }
  // Negative indexes are refused. Indexes at or past the count reach the head in NodeAt, so the
  // value is appended.
  if (index < 0) {
    LOG_ERROR("ENGINE", "ValueList_InsertAt: index=%d is negative", index);
    return 0;
  }
  // Found before allocating, so that a damaged ring leaves nothing allocated.
  ValueListNode* before = NodeAt(list, index, "ValueList_InsertAt");
  if (before == nullptr) {
    return 0;
  }
  ValueListNode* node = NewNode(value, "ValueList_InsertAt");
  if (node == nullptr) {
    return 0;
  }
  LinkBefore(node, before);
  return 1;
}

uint32_t ValueList_RemoveValue(ValueList* list, uintptr_t value) {
  if (NullList(list, "ValueList_RemoveValue")) {
    return 0;
  }
  // Only the first node holding the value is removed; later duplicates stay in the list.
  ValueListNode* node = FindValue(list, value, "ValueList_RemoveValue", nullptr);
  if (node == nullptr) {
    return 0;
  }
  Unlink(node);
  FreeNode(node);
  return 1;
}

uint32_t ValueList_RemoveAt(ValueList* list, int32_t index) {
  if (NullList(list, "ValueList_RemoveAt")) {
    return 0;
  }
  if (index < 0) {
    LOG_ERROR("ENGINE", "ValueList_RemoveAt: index=%d is negative", index);
    return 0;
  }
  ValueListNode* node = NodeAt(list, index, "ValueList_RemoveAt");
  // The head, which NodeAt answers for an index past the end, is refused here and is never
  // unlinked.
  if (node == nullptr || node == list) {
    return 0;
  }
  Unlink(node);
  FreeNode(node);
  return 1;
}

uint32_t ValueList_GetAt(const ValueList* list, int32_t index, uintptr_t* value) {
  if (NullList(list, "ValueList_GetAt")) {
    return 0;
  }
  if (index < 0) {
    LOG_ERROR("ENGINE", "ValueList_GetAt: index=%d is negative", index);
    return 0;
  }
  const ValueListNode* node = NodeAt(list, index, "ValueList_GetAt");
  if (node == nullptr || node == list) {
    return 0;
  }
  // A null value pointer turns this into a plain check that the index exists.
  if (value != nullptr) {
    *value = node->value;
  }
  return 1;
}

int16_t ValueList_Count(const ValueList* list) {
  if (NullList(list, "ValueList_Count")) {
    return 0;
  }
  // A damaged ring counts as empty: a caller looping to the count then does nothing.
  const int32_t count = CountNodes(list, "ValueList_Count");
  if (count < 0) {
    return 0;
  }
  // The walk limit still lets counts from 32768 up through, so they are clamped to INT16_MAX.
  if (count > INT16_MAX) {
    LOG_ERROR("ENGINE", "ValueList_Count: list=%p holds %d nodes, answered as %d",
              static_cast<const void*>(list), count, INT16_MAX);
    return INT16_MAX;
  }
  return static_cast<int16_t>(count);
}

uint16_t ValueList_Contains(const ValueList* list, uintptr_t value) {
  if (NullList(list, "ValueList_Contains")) {
    return 0;
  }
  return FindValue(list, value, "ValueList_Contains", nullptr) != nullptr ? 1 : 0;
}

uintptr_t ValueList_FirstValue(const ValueList* list) {
  if (NullList(list, "ValueList_FirstValue")) {
    return 0;
  }
  // With no nodes, next is the head, so the answer is the head's own value, which Init sets to 0.
  // A stored 0 looks the same.
  return list->next->value;
}

uintptr_t ValueList_LastValue(const ValueList* list) {
  if (NullList(list, "ValueList_LastValue")) {
    return 0;
  }
  return list->prev->value;
}

uint32_t ValueList_MoveToTail(ValueList* list, uintptr_t value) {
  if (NullList(list, "ValueList_MoveToTail")) {
    return 0;
  }
  ValueListNode* node = FindValue(list, value, "ValueList_MoveToTail", nullptr);
  if (node == nullptr) {
    return 0;
  }
  // A node that is already the tail is relinked in the same place, and the call still answers 1.
  Unlink(node);
  LinkBefore(node, list);
  return 1;
}

uint32_t ValueList_MoveTowardTail(ValueList* list, uintptr_t value) {
  // Value 0 is refused without a log, unlike in the functions above.
  if (list == nullptr || value == 0) {
    return 0;
  }
  ValueListNode* node = FindValue(list, value, "ValueList_MoveTowardTail", nullptr);
  // Example: in [a, b, c], moving a links it after b, giving [b, a, c]. Moving c, already last,
  // answers 0.
  if (node == nullptr || node->next == list) {
    return 0;
  }
  ValueListNode* successor = node->next;
  Unlink(node);
  LinkAfter(node, successor);
  return 1;
}

uint32_t ValueList_MoveTowardHead(ValueList* list, uintptr_t value) {
  if (list == nullptr || value == 0) {
    return 0;
  }
  ValueListNode* node = FindValue(list, value, "ValueList_MoveTowardHead", nullptr);
  // Example: in [a, b, c], moving c links it before b, giving [a, c, b]. Moving a, already first,
  // answers 0.
  if (node == nullptr || node->prev == list) {
    return 0;
  }
  ValueListNode* predecessor = node->prev;
  Unlink(node);
  LinkBefore(node, predecessor);
  return 1;
}

uint32_t ValueList_MoveToIndex(ValueList* list, uintptr_t value, int32_t index) {
  if (list == nullptr || value == 0) {
    return 0;
  }
  // A damaged ring counts as -1, so every index fails the range check.
  const int32_t count = CountNodes(list, "ValueList_MoveToIndex");
  if (index < 0 || index >= count) {
    return 0;
  }
  ValueListNode* target = NodeAt(list, index, "ValueList_MoveToIndex");
  if (target == nullptr || target == list) {
    return 0;
  }
  // The value is already at the index, so the call answers 1 without moving anything. With
  // duplicates this holds even when that node is not the first one holding the value.
  if (target->value == value) {
    return 1;
  }
  int32_t p = 0;
  ValueListNode* node = FindValue(list, value, "ValueList_MoveToIndex", &p);
  if (node == nullptr) {
    return 0;
  }
  // The target is the node at the index itself, not the first node holding its
  // value: with a duplicate earlier in the list the moved node would miss the index.
  Unlink(node);
  // Examples in [a, b, c, d]: moving d (p 3) to index 1 links it before b, giving [a, d, b, c].
  // Moving a (p 0) to index 2 links it after c, giving [b, c, a, d]. In both cases the moved node
  // lands exactly at the index.
  if (index < p) {
    LinkBefore(node, target);
  } else {
    LinkAfter(node, target);
  }
  return 1;
}

ValueListNode* ValueList_FirstNode(ValueList* list) {
  if (NullList(list, "ValueList_FirstNode")) {
    return nullptr;
  }
  // On an empty list the first and the last node are both the head, for which Next and Prev answer
  // null at once.
  return list->next;
}

ValueListNode* ValueList_LastNode(ValueList* list) {
  if (NullList(list, "ValueList_LastNode")) {
    return nullptr;
  }
  return list->prev;
}

ValueListNode* ValueList_Next(ValueList* list, ValueListNode* node, uintptr_t* value) {
  // Reaching the head ends a walk: Next from the last node answers the head, and the call after
  // that answers null.
  if (node == nullptr || node == list) {
    return nullptr;
  }
  if (value != nullptr) {
    *value = node->value;
  }
  return node->next;
}

ValueListNode* ValueList_Prev(ValueList* list, ValueListNode* node, uintptr_t* value) {
  if (node == nullptr || node == list) {
    return nullptr;
  }
  if (value != nullptr) {
    *value = node->value;
  }
  return node->prev;
}

// ---- object lists ----------------------------------------------------------------

namespace {

// An object is stored as its address, so every search compares addresses.
uintptr_t ObjectValue(GuiObject* object) {
  return reinterpret_cast<uintptr_t>(object);
}

}  // namespace

void ObjectList_Init(ValueList* list) {
  ValueList_Init(list);
}

void ObjectList_Clear(ValueList* list) {
  ValueList_Clear(list);
}

uint32_t ObjectList_Append(ValueList* list, GuiObject* object) {
  return ValueList_Append(list, ObjectValue(object));
}

uint32_t ObjectList_InsertAt(ValueList* list, int32_t index, GuiObject* object) {
  return ValueList_InsertAt(list, index, ObjectValue(object));
}

uint32_t ObjectList_Remove(ValueList* list, GuiObject* object) {
  return ValueList_RemoveValue(list, ObjectValue(object));
}

// The 16-bit count is widened here; a damaged ring still reads as 0.
int32_t ObjectList_Count(const ValueList* list) {
  return ValueList_Count(list);
}

uint16_t ObjectList_Contains(const ValueList* list, GuiObject* object) {
  return ValueList_Contains(list, ObjectValue(object));
}

uint32_t ObjectList_MoveToTail(ValueList* list, GuiObject* object) {
  return ValueList_MoveToTail(list, ObjectValue(object));
}

uint32_t ObjectList_MoveTowardTail(ValueList* list, GuiObject* object) {
  // A null object is refused here as well as below, where value 0 is refused.
  if (list == nullptr || object == nullptr) {
    return 0;
  }
  return ValueList_MoveTowardTail(list, ObjectValue(object));
}

uint32_t ObjectList_MoveTowardHead(ValueList* list, GuiObject* object) {
  if (list == nullptr || object == nullptr) {
    return 0;
  }
  return ValueList_MoveTowardHead(list, ObjectValue(object));
}

uint32_t ObjectList_MoveToIndex(ValueList* list, GuiObject* object, int32_t index) {
  if (list == nullptr || object == nullptr) {
    return 0;
  }
  return ValueList_MoveToIndex(list, ObjectValue(object), index);
}

ValueListNode* ObjectList_FirstNode(ValueList* list) {
  return ValueList_FirstNode(list);
}

ValueListNode* ObjectList_LastNode(ValueList* list) {
  return ValueList_LastNode(list);
}

ValueListNode* ObjectList_Next(ValueList* list, ValueListNode* node, GuiObject** object) {
  uintptr_t value = 0;
  ValueListNode* following = ValueList_Next(list, node, &value);
  // When null is answered the object is not written, so a loop should read it only while the
  // answer is non-null.
  if (following != nullptr && object != nullptr) {
    *object = reinterpret_cast<GuiObject*>(value);
  }
  return following;
}

ValueListNode* ObjectList_Prev(ValueList* list, ValueListNode* node, GuiObject** object) {
  uintptr_t value = 0;
  ValueListNode* preceding = ValueList_Prev(list, node, &value);
  if (preceding != nullptr && object != nullptr) {
    *object = reinterpret_cast<GuiObject*>(value);
  }
  return preceding;
}

// ---- item lists ------------------------------------------------------------------

void ItemList_Init(ValueList* list) {
  // Item lists share the same ring, but reach their values only by position, with no search by
  // value.
  ValueList_Init(list);
}

void ItemList_Clear(ValueList* list) {
  ValueList_Clear(list);
}

uint32_t ItemList_Append(ValueList* list, uintptr_t value) {
  return ValueList_Append(list, value);
}

uint32_t ItemList_InsertAt(ValueList* list, int32_t index, uintptr_t value) {
  return ValueList_InsertAt(list, index, value);
}

uint32_t ItemList_RemoveAt(ValueList* list, int32_t index) {
  return ValueList_RemoveAt(list, index);
}

uint32_t ItemList_GetAt(const ValueList* list, int32_t index, uintptr_t* value) {
  return ValueList_GetAt(list, index, value);
}

int32_t ItemList_Count(const ValueList* list) {
  return ValueList_Count(list);
}
