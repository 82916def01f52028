// The engine's one list: a ring of pointer-sized values around a head that its owner
// embeds. Nodes come from pool 5. Positions count from 0 at the first node; searches
// by value find the first node from the head.
#pragma once

#include <cstdint>

class GuiObject;

struct ValueListNode {
  ValueListNode* next = nullptr;
  ValueListNode* prev = nullptr;
  uintptr_t value = 0;
};

// The head. It stands in for a node whose value is 0; an embedded head starts empty.
struct ValueList : ValueListNode {
  ValueList() { next = prev = this; }
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;
};

void ValueList_Init(ValueList* list);
void ValueList_Clear(ValueList* list);
uint32_t ValueList_Append(ValueList* list, uintptr_t value);
uint32_t ValueList_InsertAt(ValueList* list, int32_t index, uintptr_t value);
uint32_t ValueList_RemoveValue(ValueList* list, uintptr_t value);
uint32_t ValueList_RemoveAt(ValueList* list, int32_t index);
uint32_t ValueList_GetAt(const ValueList* list, int32_t index, uintptr_t* value);
int16_t ValueList_Count(const ValueList* list);
uint16_t ValueList_Contains(const ValueList* list, uintptr_t value);
uintptr_t ValueList_FirstValue(const ValueList* list);
uintptr_t ValueList_LastValue(const ValueList* list);
uint32_t ValueList_MoveToTail(ValueList* list, uintptr_t value);
uint32_t ValueList_MoveTowardTail(ValueList* list, uintptr_t value);
uint32_t ValueList_MoveTowardHead(ValueList* list, uintptr_t value);
uint32_t ValueList_MoveToIndex(ValueList* list, uintptr_t value, int32_t index);
ValueListNode* ValueList_FirstNode(ValueList* list);
ValueListNode* ValueList_LastNode(ValueList* list);
// Null at the head; otherwise stores the node's value and answers the next (previous)
// node, so the node just visited may be removed.
ValueListNode* ValueList_Next(ValueList* list, ValueListNode* node, uintptr_t* value);
ValueListNode* ValueList_Prev(ValueList* list, ValueListNode* node, uintptr_t* value);

// Object lists: the containers' children and the system object's windows.
void ObjectList_Init(ValueList* list);
void ObjectList_Clear(ValueList* list);
uint32_t ObjectList_Append(ValueList* list, GuiObject* object);
uint32_t ObjectList_InsertAt(ValueList* list, int32_t index, GuiObject* object);
uint32_t ObjectList_Remove(ValueList* list, GuiObject* object);
int32_t ObjectList_Count(const ValueList* list);
uint16_t ObjectList_Contains(const ValueList* list, GuiObject* object);
uint32_t ObjectList_MoveToTail(ValueList* list, GuiObject* object);
uint32_t ObjectList_MoveTowardTail(ValueList* list, GuiObject* object);
uint32_t ObjectList_MoveTowardHead(ValueList* list, GuiObject* object);
uint32_t ObjectList_MoveToIndex(ValueList* list, GuiObject* object, int32_t index);
ValueListNode* ObjectList_FirstNode(ValueList* list);
ValueListNode* ObjectList_LastNode(ValueList* list);
ValueListNode* ObjectList_Next(ValueList* list, ValueListNode* node, GuiObject** object);
ValueListNode* ObjectList_Prev(ValueList* list, ValueListNode* node, GuiObject** object);

// Item lists: the list box's strings and the remote GUI server's object walk.
void ItemList_Init(ValueList* list);
void ItemList_Clear(ValueList* list);
uint32_t ItemList_Append(ValueList* list, uintptr_t value);
uint32_t ItemList_InsertAt(ValueList* list, int32_t index, uintptr_t value);
uint32_t ItemList_RemoveAt(ValueList* list, int32_t index);
uint32_t ItemList_GetAt(const ValueList* list, int32_t index, uintptr_t* value);
int32_t ItemList_Count(const ValueList* list);
