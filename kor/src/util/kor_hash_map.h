// Hash map with byte-string keys, and three thin maps over it. The order of its keys
// (bucket order, then insertion order within a bucket) reaches peers through name
// lists and broadcast bodies, so the hash, bucket choice, growth and shrink rules are
// fixed: never replace it by another map.
//
// Key = pointer and byte length. A null map, a null key or length 0 make every
// operation answer 0 (the count -7). The map copies key bytes; values stay the caller's.
#pragma once

#include <cstdint>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_list.h"

struct KorHashMapEntry {
  uint8_t* key = nullptr;
  uint32_t keyLength = 0;
  void* value = nullptr;
};

struct KorHashMap {
  int32_t buckets = 0;
  int32_t count = 0;
  int32_t loadPercent = 75;
  int32_t threshold = 0;
  KorList** table = nullptr;  // each bucket null or a list of KorHashMapEntry
  KorMutex* mutex = nullptr;  // only for maps made locked
};

// 16 buckets, without / with the map's own mutex.
KorHashMap* KorHashMapCreate();
KorHashMap* KorHashMapCreateLocked();
// That many buckets (0 counts as 1), no lock; null for a negative count.
KorHashMap* KorHashMapCreateWithBuckets(int32_t buckets);

// Replaces the value of an existing key and returns the old one; else adds and returns 0.
void* KorHashMapPut(KorHashMap* map, const void* key, uint32_t length, void* value);
void* KorHashMapGet(KorHashMap* map, const void* key, uint32_t length);
// Removes the entry and returns its value; 0 when absent.
void* KorHashMapRemove(KorHashMap* map, const void* key, uint32_t length);
int32_t KorHashMapCount(KorHashMap* map);
// A new list with a copy of every key (length bytes each) in bucket order and list order
// within a bucket; null when a copy fails. Free with KorHashMapFreeKeys.
KorList* KorHashMapKeys(KorHashMap* map);
void KorHashMapFreeKeys(KorList* keys);
// Removes every entry (not the values); keeps the bucket count.
void KorHashMapClear(KorHashMap* map);
void KorHashMapDestroy(KorHashMap* map);

// Text keys, stored and compared with their NUL.
struct KorStringMap {
  KorHashMap* map = nullptr;
};

KorStringMap* KorStringMapCreate();
KorStringMap* KorStringMapCreateLocked();
void* KorStringMapPut(KorStringMap* map, const char* key, void* value);
void* KorStringMapGet(KorStringMap* map, const char* key);
void* KorStringMapRemove(KorStringMap* map, const char* key);
int32_t KorStringMapCount(KorStringMap* map);
KorList* KorStringMapKeys(KorStringMap* map);  // texts with their NUL
void KorStringMapFreeKeys(KorList* keys);
void KorStringMapClear(KorStringMap* map);
void KorStringMapDestroy(KorStringMap* map);

// Key of given length (its users pass 4-byte integers) to a list of values.
struct KorListMap {
  KorHashMap* map = nullptr;
};

KorListMap* KorListMapCreate();
// Appends the value to the key's list, making the list on first use. The index from
// KorListAdd; -7 null map or key; -12 when the list cannot be made.
int32_t KorListMapAdd(KorListMap* map, const void* key, uint32_t length, void* value);
KorList* KorListMapGet(KorListMap* map, const void* key, uint32_t length);
// Removes the key and returns its list (the caller destroys it).
KorList* KorListMapRemove(KorListMap* map, const void* key, uint32_t length);
KorList* KorListMapKeys(KorListMap* map);
void KorListMapFreeKeys(KorList* keys);
// Value lists stay with the caller.
void KorListMapDestroy(KorListMap* map);

// Text key to a list of texts.
struct KorStringListMap {
  KorHashMap* map = nullptr;
};

KorStringListMap* KorStringListMapCreate();
int32_t KorStringListMapAdd(KorStringListMap* map, const char* key, char* value);
KorList* KorStringListMapGet(KorStringListMap* map, const char* key);
KorList* KorStringListMapRemove(KorStringListMap* map, const char* key);
// Removes the first equal text from the key's list and returns it (0 when the key or
// text is absent); an emptied list is removed with its key and destroyed.
char* KorStringListMapRemoveValue(KorStringListMap* map, const char* key, const char* text);
KorList* KorStringListMapKeys(KorStringListMap* map);
// Value lists stay with the caller.
void KorStringListMapDestroy(KorStringListMap* map);
