/*
 * A growable array of pointers. Each list is a KorList record built with placement new in
 * KorMalloc memory, and its items array comes from KorCalloc. FreeList is the one path that tears
 * down both. Insert and remove shift the later slots so the order stays dense, and Grow extends
 * the array one step at a time. Slots from count up to capacity are kept null. The string helpers
 * treat items as NUL-terminated texts compared with strcmp.
 */
#include "kor/src/util/kor_list.h"

#include <cstring>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_log.h"

namespace {

constexpr int32_t kDefaultCapacity = 10;

// Grows to capacity x 3 / 2 + 1 (10, 16, 25, 38 ...; 0 becomes 1), clearing the new
// slots. A failure leaves the list as it was.
int32_t Grow(KorList* list) {
  int64_t next = static_cast<int64_t>(list->capacity) * 3 / 2 + 1;
  // The 64-bit product cannot overflow. The bound keeps the result inside the int32 capacity field
  // and keeps the byte count for KorRealloc inside size_t.
  if (next > INT32_MAX || static_cast<uint64_t>(next) > SIZE_MAX / sizeof(void*)) {
    KOR_LOG(KOR_LOG_ERROR, "KorListGrow - capacity=%d", list->capacity);
    return KOR_ERR_OVERFLOW;
  }
  size_t bytes = static_cast<size_t>(next) * sizeof(void*);
  // The result goes to a separate pointer and replaces list->items only on success, so a failed
  // call keeps the old array and its items.
  void* grown = KorRealloc(nullptr, list->items, bytes);
  if (grown == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorRealloc - size=%zu", bytes);
    return KOR_ERR_NO_MEMORY;
  }
  list->items = static_cast<void**>(grown);
  // Nulling the new slots keeps the rule that unused slots are null, as KorCalloc gives at
  // creation.
  for (int32_t i = list->capacity; i < static_cast<int32_t>(next); ++i) list->items[i] = nullptr;
  list->capacity = static_cast<int32_t>(next);
  return KOR_OK;
}

// The explicit destructor call pairs with the placement new in KorListCreateWithCapacity.
void FreeList(KorList* list) {
  KorFree(list->items);
  list->~KorList();
  KorFree(list);
}

}  // namespace

KorList* KorListCreate() { return KorListCreateWithCapacity(kDefaultCapacity); }

KorList* KorListCreateWithCapacity(int32_t capacity) {
  if (capacity < 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorListCreateWithCapacity - capacity=%d", capacity);
    return nullptr;
  }
  void* mem = KorMalloc(nullptr, sizeof(KorList));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - pList=NULL");
    return nullptr;
  }
  // Placement new sets capacity 0, count 0 and items null. For capacity 0 no array is made, and
  // the first Grow gives 0 * 3 / 2 + 1 = 1 slot.
  auto* list = new (mem) KorList;
  if (capacity > 0) {
    list->items = static_cast<void**>(KorCalloc(nullptr, static_cast<size_t>(capacity), sizeof(void*)));
    if (list->items == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorCalloc - items=NULL, capacity=%d", capacity);
      // The record is torn down through the same path as a normal destroy, so nothing stays
      // allocated.
      FreeList(list);
      return nullptr;
    }
  }
  list->capacity = capacity;
  return list;
}

int32_t KorListAdd(KorList* list, void* item) {
  if (list == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorListAdd - pList=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return KorListInsert(list, list->count, item);
}

int32_t KorListInsert(KorList* list, int32_t index, void* item) {
  if (list == nullptr || index < 0 || index > list->count) {
    KOR_LOG(KOR_LOG_ERROR, "KorListInsert - pList=%p, index=%d, count=%d",
            static_cast<void*>(list), index, list == nullptr ? -1 : list->count);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // One Grow is always enough, because every step adds at least one slot.
  if (list->count + 1 > list->capacity) {
    int32_t result = Grow(list);
    if (result != KOR_OK) return result;
  }
  // The shift runs from the end so no item is overwritten. Inserting x at 1 into [a,b,c] moves c
  // to 3 and b to 2, giving [a,x,b,c].
  for (int32_t i = list->count; i > index; --i) list->items[i] = list->items[i - 1];
  list->items[index] = item;
  ++list->count;
  return index;
}

void* KorListGet(const KorList* list, int32_t index) {
  if (list == nullptr || index < 0 || index >= list->count) return nullptr;
  return list->items[index];
}

int32_t KorListCount(const KorList* list) { return list == nullptr ? -1 : list->count; }

void* KorListRemove(KorList* list, int32_t index) {
  if (list == nullptr || index < 0 || index >= list->count) {
    KOR_LOG(KOR_LOG_ERROR, "KorListRemove - pList=%p, index=%d, count=%d",
            static_cast<void*>(list), index, list == nullptr ? -1 : list->count);
    return nullptr;
  }
  void* item = list->items[index];
  for (int32_t i = index; i + 1 < list->count; ++i) list->items[i] = list->items[i + 1];
  --list->count;
  // The vacated last slot is nulled to keep unused slots null.
  list->items[list->count] = nullptr;
  return item;
}

void* KorListRemoveItem(KorList* list, const void* item) {
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; i < list->count; ++i) {
    // This compares pointers, not contents, so an equal text at another address is not removed.
    if (list->items[i] == item) return KorListRemove(list, i);
  }
  return nullptr;
}

void* KorListRemoveLast(KorList* list) {
  if (list == nullptr || list->count == 0) return nullptr;
  return KorListRemove(list, list->count - 1);
}

int32_t KorListFindString(const KorList* list, const char* text) {
  if (list == nullptr || text == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorListFindString - pList=%p, string=%p",
            static_cast<const void*>(list), static_cast<const void*>(text));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  for (int32_t i = 0; i < list->count; ++i) {
    const char* item = static_cast<const char*>(list->items[i]);
    // Null items are skipped rather than passed to strcmp.
    if (item != nullptr && strcmp(item, text) == 0) return i;
  }
  return -1;
}

char* KorListRemoveString(KorList* list, const char* text) {
  if (list == nullptr || text == nullptr) return nullptr;
  int32_t index = KorListFindString(list, text);
  if (index < 0) return nullptr;
  return static_cast<char*>(KorListRemove(list, index));
}

KorList* KorListCopyStrings(const KorList* list) {
  if (list == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorListCopyStrings - pList=NULL");
    return nullptr;
  }
  // The copy gets the source's capacity, which is at least its count, so writing items[i] never
  // needs Grow.
  KorList* copy = KorListCreateWithCapacity(list->capacity);
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < list->count; ++i) {
    const char* text = static_cast<const char*>(list->items[i]);
    if (text == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorListCopyStrings - item %d is NULL", i);
      KorListDestroyWithItems(copy);
      return nullptr;
    }
    size_t bytes = strlen(text) + 1;
    auto* dup = static_cast<char*>(KorMalloc(nullptr, bytes));
    if (dup == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorMalloc - copy=NULL, size=%zu", bytes);
      KorListDestroyWithItems(copy);
      return nullptr;
    }
    memcpy(dup, text, bytes);
    copy->items[i] = dup;
    // count is raised after each copy, so a later failure frees exactly the texts copied so far.
    copy->count = i + 1;
  }
  return copy;
}

void KorListDestroy(KorList* list) {
  if (list == nullptr) return;
  FreeList(list);
}

void KorListDestroyWithItems(KorList* list) { KorListDestroyWithCallback(list, &KorFree); }

void KorListDestroyFreeItems(KorList* list) { KorListDestroyWithCallback(list, &KorFree); }

void KorListDestroyWithCallback(KorList* list, KorItemDestructor destructor) {
  if (list == nullptr) return;
  if (destructor != nullptr) {
    for (int32_t i = 0; i < list->count; ++i) {
      if (list->items[i] != nullptr) destructor(list->items[i]);
    }
  }
  FreeList(list);
}
