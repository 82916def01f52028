// A growable array of pointers. It never owns its items unless a destroy call says so.
// Not thread-safe: owners lock around it.
#pragma once

#include <cstdint>

struct KorList {
  int32_t capacity = 0;
  int32_t count = 0;
  void** items = nullptr;  // capacity slots; unused slots are null
};

using KorItemDestructor = void (*)(void* item);

// Capacity 10. Null when out of memory.
KorList* KorListCreate();
// Capacity 0 is allowed; null for a negative capacity or when out of memory.
KorList* KorListCreateWithCapacity(int32_t capacity);

// Appends; the new item's index. -7 null list; -12 / -25 when growing fails.
int32_t KorListAdd(KorList* list, void* item);
// Inserts at 0..count, moving later items up. The index; -7 null list or index out of
// range; growth errors as KorListAdd.
int32_t KorListInsert(KorList* list, int32_t index, void* item);
// The item; null for a null list or an index outside 0..count-1.
void* KorListGet(const KorList* list, int32_t index);
// count; -1 for null.
int32_t KorListCount(const KorList* list);
// Removes and returns the item; later items move down. Null when out of range.
void* KorListRemove(KorList* list, int32_t index);
// Removes the first slot holding exactly that pointer; returns it, null when absent.
void* KorListRemoveItem(KorList* list, const void* item);
// Removes and returns the last item; null when empty.
void* KorListRemoveLast(KorList* list);
// Index of the first item whose text equals the text; -1 none; -7 null arguments.
int32_t KorListFindString(const KorList* list, const char* text);
// Removes and returns the first item whose text equals the text; null when absent.
char* KorListRemoveString(KorList* list, const char* text);
// A new list of the same capacity with a fresh copy of every text; null (nothing left
// allocated) when a copy fails or an item is null.
KorList* KorListCopyStrings(const KorList* list);

// Frees the array and the record, not the items. Null is ignored.
void KorListDestroy(KorList* list);
// Also frees every non-null item with KorFree.
void KorListDestroyWithItems(KorList* list);
void KorListDestroyFreeItems(KorList* list);
// Calls destructor(item) for every non-null item, then frees the list.
void KorListDestroyWithCallback(KorList* list, KorItemDestructor destructor);
