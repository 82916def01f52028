/*
 * Implements a chained hash map over byte-string keys, copying each key into its entry. Bucket
 * lists are made on first insert and destroyed when emptied, and an optional mutex is held for
 * each operation through MapLock. The table doubles when an insert would push the count past 75%
 * of the buckets, and halves on remove at one exact count. KorStringMap, KorListMap and
 * KorStringListMap wrap one inner map each. The two list maps store a KorList per key as the
 * value. Entries and key copies are freed by the map, but values never are.
 */
#include "kor/src/util/kor_hash_map.h"

#include <cstring>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"

namespace {

// kListCapacity is the least capacity of each bucket list that Resize creates.
constexpr int32_t kDefaultBuckets = 16;
constexpr int32_t kListCapacity = 10;

// Holds the map's mutex, when it has one, for one operation.
class MapLock {
 public:
  // A map without a mutex is always ok. A failed lock is logged and leaves ok_ false, so the
  // operation returns its failure value and the destructor does not unlock.
  explicit MapLock(KorHashMap* map) : mutex_(map->mutex) {
    ok_ = mutex_ == nullptr || KorMutexLock(mutex_);
    if (!ok_) KOR_LOG(KOR_LOG_ERROR, "KorHashMap - KorMutexLock(%p) failed", static_cast<void*>(mutex_));
  }
  ~MapLock() {
    if (ok_ && mutex_ != nullptr) KorMutexUnlock(mutex_);
  }
  MapLock(const MapLock&) = delete;
  MapLock& operator=(const MapLock&) = delete;
  bool ok() const { return ok_; }

 private:
  KorMutex* mutex_ = nullptr;
  bool ok_ = false;
};

// A multiply-by-31 polynomial hash starting from all bits set, wrapping modulo 2^32.
uint32_t Hash(const void* key, uint32_t length) {
  const auto* p = static_cast<const uint8_t*>(key);
  uint32_t h = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) h = h * 31u + p[i];
  return h;
}

int32_t BucketOf(const void* key, uint32_t length, int32_t buckets) {
  // Masking the top bit keeps the result non-negative as int32. Example: the one-byte key 0x01
  // hashes to 0xFFFFFFE2, which masks to 0x7FFFFFE2 and lands in bucket 2 of 16.
  return static_cast<int32_t>((Hash(key, length) & 0x7FFFFFFFu) % static_cast<uint32_t>(buckets));
}

int32_t Threshold(int32_t buckets) {
  // Computed in 64 bits so buckets * 75 cannot overflow and rounded down: 16 buckets give 12, 1
  // bucket gives 0.
  int64_t t = static_cast<int64_t>(buckets) * 75 / 100;
  return static_cast<int32_t>(t);
}

bool BadKey(const KorHashMap* map, const void* key, uint32_t length, const char* function) {
  // Zero-length keys are refused. A text key "" still passes, since TextKeyLength counts its NUL.
  if (map != nullptr && key != nullptr && length != 0) return false;
  KOR_LOG(KOR_LOG_ERROR, "%s - map=%p, key=%p, length=%u", function,
          static_cast<const void*>(map), key, length);
  return true;
}

bool SameKey(const KorHashMapEntry* e, const void* key, uint32_t length) {
  // Lengths are compared first, so memcmp only runs on keys of equal length.
  return e->keyLength == length && memcmp(e->key, key, length) == 0;
}

// Index of the key's entry within its bucket list, -1 when absent.
int32_t Find(const KorList* bucket, const void* key, uint32_t length) {
  if (bucket == nullptr) return -1;
  for (int32_t i = 0; i < bucket->count; ++i) {
    if (SameKey(static_cast<const KorHashMapEntry*>(bucket->items[i]), key, length)) return i;
  }
  return -1;
}

void FreeEntry(KorHashMapEntry* e) {
  KorFree(e->key);
  // Entries are built by placement new, so the destructor runs explicitly before the memory is
  // freed.
  e->~KorHashMapEntry();
  KorFree(e);
}

// withEntries is false when the entries have moved into another table and true when they are being
// freed. The table array itself stays, with each slot set to null.
void FreeBuckets(KorList** table, int32_t buckets, bool withEntries) {
  if (table == nullptr) return;
  for (int32_t b = 0; b < buckets; ++b) {
    KorList* list = table[b];
    if (list == nullptr) continue;
    if (withEntries) {
      for (int32_t i = 0; i < list->count; ++i) {
        FreeEntry(static_cast<KorHashMapEntry*>(list->items[i]));
      }
    }
    KorListDestroy(list);
    table[b] = nullptr;
  }
}

// Moves every entry, in old bucket order and list order, to the end of its bucket in a
// table of n buckets. The new lists are sized beforehand so the move cannot fail half-way;
// on any failure the map stays as it was.
void Resize(KorHashMap* map, int32_t n) {
  auto* table = static_cast<KorList**>(KorCalloc(nullptr, static_cast<size_t>(n), sizeof(KorList*)));
  auto* sizes = static_cast<int32_t*>(KorCalloc(nullptr, static_cast<size_t>(n), sizeof(int32_t)));
  if (table == nullptr || sizes == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorHashMapResize - KorCalloc failed, buckets=%d", n);
    KorFree(table);
    KorFree(sizes);
    return;
  }
  for (int32_t b = 0; b < map->buckets; ++b) {
    const KorList* list = map->table[b];
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
      const auto* e = static_cast<const KorHashMapEntry*>(list->items[i]);
      ++sizes[BucketOf(e->key, e->keyLength, n)];
    }
  }
  for (int32_t b = 0; b < n; ++b) {
    if (sizes[b] == 0) continue;
    table[b] = KorListCreateWithCapacity(sizes[b] > kListCapacity ? sizes[b] : kListCapacity);
    if (table[b] == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorHashMapResize - bucket list=NULL, buckets=%d", n);
      FreeBuckets(table, n, false);
      KorFree(table);
      KorFree(sizes);
      return;
    }
  }
  // The per-bucket counts were only needed to size the lists.
  KorFree(sizes);
  // The count is recomputed from the entries actually moved.
  int32_t count = 0;
  for (int32_t b = 0; b < map->buckets; ++b) {
    const KorList* list = map->table[b];
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
      auto* e = static_cast<KorHashMapEntry*>(list->items[i]);
      KorListAdd(table[BucketOf(e->key, e->keyLength, n)], e);
      ++count;
    }
  }
  // The old lists go without their entries, which now live in the new lists.
  FreeBuckets(map->table, map->buckets, false);
  KorFree(map->table);
  map->table = table;
  map->buckets = n;
  map->count = count;
  int32_t threshold = Threshold(n);
  // A floor of 1 keeps a table of one bucket from holding a threshold of 0.
  map->threshold = threshold < 1 ? 1 : threshold;
}

KorHashMap* Create(int32_t buckets, bool locked) {
  void* mem = KorMalloc(nullptr, sizeof(KorHashMap));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - pHashMap=NULL");
    return nullptr;
  }
  // The map is built in KorMalloc memory, so the failure paths below free it with KorFree.
  auto* map = new (mem) KorHashMap;
  map->table = static_cast<KorList**>(KorCalloc(nullptr, static_cast<size_t>(buckets), sizeof(KorList*)));
  if (map->table == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCalloc - table=NULL, buckets=%d", buckets);
    KorFree(map);
    return nullptr;
  }
  if (locked) {
    map->mutex = KorMutexCreate();
    if (map->mutex == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorHashMapCreateLocked - KorMutexCreate()=NULL");
      KorFree(map->table);
      KorFree(map);
      return nullptr;
    }
  }
  map->buckets = buckets;
  map->threshold = Threshold(buckets);
  return map;
}

}  // namespace

KorHashMap* KorHashMapCreate() { return Create(kDefaultBuckets, false); }

KorHashMap* KorHashMapCreateLocked() { return Create(kDefaultBuckets, true); }

KorHashMap* KorHashMapCreateWithBuckets(int32_t buckets) {
  if (buckets < 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorHashMapCreateWithBuckets - buckets=%d", buckets);
    return nullptr;
  }
  // A request for 0 buckets becomes 1, and negative counts are refused.
  return Create(buckets == 0 ? 1 : buckets, false);
}

void* KorHashMapPut(KorHashMap* map, const void* key, uint32_t length, void* value) {
  if (BadKey(map, key, length, "KorHashMapPut")) return nullptr;
  MapLock lock(map);
  if (!lock.ok()) return nullptr;
  // Growth is checked before the lookup, so replacing an existing key can also trigger it.
  // Example: with 16 buckets and threshold 12, putting a 13th entry doubles to 32 buckets with
  // threshold 24. Past INT32_MAX / 2 buckets the table no longer grows.
  if (map->count + 1 > map->threshold && map->buckets <= INT32_MAX / 2) {
    Resize(map, map->buckets * 2);
  }
  int32_t b = BucketOf(key, length, map->buckets);
  KorList* bucket = map->table[b];
  int32_t at = Find(bucket, key, length);
  // An existing key keeps its entry and key copy; only the value is swapped and the old one
  // returned, with the count unchanged.
  if (at >= 0) {
    auto* e = static_cast<KorHashMapEntry*>(bucket->items[at]);
    void* old = e->value;
    e->value = value;
    return old;
  }
  // The entry and key copy are made before any bucket change, so a failure leaves the map
  // untouched.
  void* mem = KorMalloc(nullptr, sizeof(KorHashMapEntry));
  auto* keyCopy = static_cast<uint8_t*>(KorMalloc(nullptr, length));
  if (mem == nullptr || keyCopy == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorHashMapPut - KorMalloc failed, length=%u", length);
    KorFree(mem);
    KorFree(keyCopy);
    return nullptr;
  }
  auto* e = new (mem) KorHashMapEntry;
  memcpy(keyCopy, key, length);
  e->key = keyCopy;
  e->keyLength = length;
  e->value = value;
  // made marks a list created here, so a failure destroys only that list and never an existing
  // bucket.
  bool made = false;
  if (bucket == nullptr) {
    bucket = KorListCreate();
    made = bucket != nullptr;
  }
  if (bucket == nullptr || KorListAdd(bucket, e) < 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorHashMapPut - bucket %d could not take the entry", b);
    if (made) KorListDestroy(bucket);
    FreeEntry(e);
    return nullptr;
  }
  // The bucket is stored only after the add succeeded. A null return covers a new key as well as
  // every failure.
  map->table[b] = bucket;
  ++map->count;
  return nullptr;
}

void* KorHashMapGet(KorHashMap* map, const void* key, uint32_t length) {
  if (BadKey(map, key, length, "KorHashMapGet")) return nullptr;
  MapLock lock(map);
  if (!lock.ok()) return nullptr;
  KorList* bucket = map->table[BucketOf(key, length, map->buckets)];
  int32_t at = Find(bucket, key, length);
  if (at < 0) return nullptr;
  // Null is returned both for an absent key and for a stored null value.
  return static_cast<KorHashMapEntry*>(bucket->items[at])->value;
}

void* KorHashMapRemove(KorHashMap* map, const void* key, uint32_t length) {
  if (BadKey(map, key, length, "KorHashMapRemove")) return nullptr;
  MapLock lock(map);
  if (!lock.ok()) return nullptr;
  int32_t b = BucketOf(key, length, map->buckets);
  KorList* bucket = map->table[b];
  int32_t at = Find(bucket, key, length);
  if (at < 0) return nullptr;
  auto* e = static_cast<KorHashMapEntry*>(KorListRemove(bucket, at));
  void* value = e->value;
  FreeEntry(e);
  // An emptied bucket is destroyed, so a null slot means an empty bucket.
  if (bucket->count == 0) {
    KorListDestroy(bucket);
    map->table[b] = nullptr;
  }
  --map->count;
  // Shrinks only at this exact count, and never below 17 buckets.
  if (map->count == map->buckets - map->threshold && map->buckets / 2 > 16) {
    Resize(map, map->buckets / 2);
  }
  return value;
}

int32_t KorHashMapCount(KorHashMap* map) {
  if (map == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorHashMapCount - map=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  MapLock lock(map);
  if (!lock.ok()) return KOR_ERR_LOCK;
  // Read under the lock; failures are negative and cannot be mistaken for a count.
  return map->count;
}

// Returns fresh copies of every key in bucket and list order, to be freed with KorHashMapFreeKeys.
// On any failure the partial list is freed with its items.
KorList* KorHashMapKeys(KorHashMap* map) {
  if (map == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorHashMapKeys - map=NULL");
    return nullptr;
  }
  MapLock lock(map);
  if (!lock.ok()) return nullptr;
  KorList* keys = KorListCreate();
  if (keys == nullptr) return nullptr;
  for (int32_t b = 0; b < map->buckets; ++b) {
    const KorList* list = map->table[b];
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
      const auto* e = static_cast<const KorHashMapEntry*>(list->items[i]);
      void* copy = KorMalloc(nullptr, e->keyLength);
      if (copy == nullptr || KorListAdd(keys, copy) < 0) {
        KOR_LOG(KOR_LOG_ERROR, "KorHashMapKeys - key copy failed, length=%u", e->keyLength);
        KorFree(copy);
        KorListDestroyWithItems(keys);
        return nullptr;
      }
      memcpy(copy, e->key, e->keyLength);
    }
  }
  return keys;
}

void KorHashMapFreeKeys(KorList* keys) { KorListDestroyWithItems(keys); }

void KorHashMapClear(KorHashMap* map) {
  if (map == nullptr) return;
  MapLock lock(map);
  if (!lock.ok()) return;
  // Frees entries, key copies and bucket lists, but not values. The bucket count and threshold
  // stay as they were.
  FreeBuckets(map->table, map->buckets, true);
  map->count = 0;
}

void KorHashMapDestroy(KorHashMap* map) {
  if (map == nullptr) return;
  // The mutex is saved first and destroyed only after the lock is released, and the map memory
  // goes last.
  KorMutex* mutex = map->mutex;
  {
    MapLock lock(map);
    FreeBuckets(map->table, map->buckets, true);
    KorFree(map->table);
    map->table = nullptr;
    map->count = 0;
    map->buckets = 0;
  }
  KorMutexDestroy(mutex);
  map->~KorHashMap();
  KorFree(map);
}

// ---- KorStringMap

namespace {

template <typename T>
T* CreateThin(bool locked) {
  void* mem = KorMalloc(nullptr, sizeof(T));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - map record=NULL");
    return nullptr;
  }
  // T is built by placement new and owns only its inner map, which a failure path tears down
  // again.
  auto* thin = new (mem) T;
  thin->map = locked ? KorHashMapCreateLocked() : KorHashMapCreate();
  if (thin->map == nullptr) {
    thin->~T();
    KorFree(thin);
    return nullptr;
  }
  return thin;
}

template <typename T>
void DestroyThin(T* thin) {
  if (thin == nullptr) return;
  KorHashMapDestroy(thin->map);
  thin->~T();
  KorFree(thin);
}

// Key length of a text key: its bytes and the NUL. 0 for null or absurdly long texts.
uint32_t TextKeyLength(const char* key) {
  if (key == nullptr) return 0;
  size_t n = strlen(key) + 1;
  // Example: "abc" gives 4. A null key gives 0, which the inner map then refuses.
  return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

// A null wrapper yields a null inner map, so the failure is logged by the inner call.
KorHashMap* Inner(const KorStringMap* m) { return m == nullptr ? nullptr : m->map; }
KorHashMap* Inner(const KorListMap* m) { return m == nullptr ? nullptr : m->map; }
KorHashMap* Inner(const KorStringListMap* m) { return m == nullptr ? nullptr : m->map; }

// Appends value to the key's list, making the list on first use.
int32_t ListAdd(KorHashMap* map, const void* key, uint32_t length, void* value,
                const char* function) {
  if (map == nullptr || key == nullptr || length == 0) {
    KOR_LOG(KOR_LOG_ERROR, "%s - map=%p, key=%p", function, static_cast<void*>(map), key);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The key's list is looked up and, if absent, created and stored under the key.
  auto* list = static_cast<KorList*>(KorHashMapGet(map, key, length));
  bool made = false;
  if (list == nullptr) {
    list = KorListCreate();
    if (list == nullptr) return KOR_ERR_NO_MEMORY;
    KorHashMapPut(map, key, length, list);
    // Put returns null both on success and on failure, so reading the key back is the only check
    // that the list was stored.
    if (KorHashMapGet(map, key, length) != list) {
      KOR_LOG(KOR_LOG_ERROR, "%s - the key's list could not be stored", function);
      KorListDestroy(list);
      return KOR_ERR_NO_MEMORY;
    }
    made = true;
  }
  int32_t index = KorListAdd(list, value);
  // A list made for this add is removed again when the add fails, so no empty list stays under the
  // key. The result is KorListAdd's index or its negative error.
  if (index < 0 && made) {
    KorHashMapRemove(map, key, length);
    KorListDestroy(list);
  }
  return index;
}

}  // namespace

KorStringMap* KorStringMapCreate() { return CreateThin<KorStringMap>(false); }
KorStringMap* KorStringMapCreateLocked() { return CreateThin<KorStringMap>(true); }

void* KorStringMapPut(KorStringMap* map, const char* key, void* value) {
  // Text keys are stored with their NUL, so the key copies in KorStringMapKeys are terminated
  // strings.
  return KorHashMapPut(Inner(map), key, TextKeyLength(key), value);
}

void* KorStringMapGet(KorStringMap* map, const char* key) {
  return KorHashMapGet(Inner(map), key, TextKeyLength(key));
}

void* KorStringMapRemove(KorStringMap* map, const char* key) {
  return KorHashMapRemove(Inner(map), key, TextKeyLength(key));
}

int32_t KorStringMapCount(KorStringMap* map) { return KorHashMapCount(Inner(map)); }

KorList* KorStringMapKeys(KorStringMap* map) { return KorHashMapKeys(Inner(map)); }

void KorStringMapFreeKeys(KorList* keys) { KorHashMapFreeKeys(keys); }

void KorStringMapClear(KorStringMap* map) { KorHashMapClear(Inner(map)); }

void KorStringMapDestroy(KorStringMap* map) { DestroyThin(map); }

// ---- KorListMap

KorListMap* KorListMapCreate() { return CreateThin<KorListMap>(false); }

int32_t KorListMapAdd(KorListMap* map, const void* key, uint32_t length, void* value) {
  return ListAdd(Inner(map), key, length, value, "KorListMapAdd");
}

KorList* KorListMapGet(KorListMap* map, const void* key, uint32_t length) {
  return static_cast<KorList*>(KorHashMapGet(Inner(map), key, length));
}

KorList* KorListMapRemove(KorListMap* map, const void* key, uint32_t length) {
  return static_cast<KorList*>(KorHashMapRemove(Inner(map), key, length));
}

KorList* KorListMapKeys(KorListMap* map) { return KorHashMapKeys(Inner(map)); }

void KorListMapFreeKeys(KorList* keys) { KorHashMapFreeKeys(keys); }

void KorListMapDestroy(KorListMap* map) { DestroyThin(map); }

// ---- KorStringListMap

KorStringListMap* KorStringListMapCreate() { return CreateThin<KorStringListMap>(false); }

int32_t KorStringListMapAdd(KorStringListMap* map, const char* key, char* value) {
  return ListAdd(Inner(map), key, TextKeyLength(key), value, "KorStringListMapAdd");
}

KorList* KorStringListMapGet(KorStringListMap* map, const char* key) {
  return static_cast<KorList*>(KorHashMapGet(Inner(map), key, TextKeyLength(key)));
}

KorList* KorStringListMapRemove(KorStringListMap* map, const char* key) {
  return static_cast<KorList*>(KorHashMapRemove(Inner(map), key, TextKeyLength(key)));
}

char* KorStringListMapRemoveValue(KorStringListMap* map, const char* key, const char* text) {
  if (text == nullptr) return nullptr;
  KorList* list = KorStringListMapGet(map, key);
  if (list == nullptr) return nullptr;
  // When the removal empties the list, the key is dropped and the list destroyed, so no empty list
  // remains. The removed string goes back to the caller.
  char* removed = KorListRemoveString(list, text);
  if (removed != nullptr && list->count == 0) {
    KorStringListMapRemove(map, key);
    KorListDestroy(list);
  }
  return removed;
}

KorList* KorStringListMapKeys(KorStringListMap* map) { return KorHashMapKeys(Inner(map)); }

void KorStringListMapDestroy(KorStringListMap* map) { DestroyThin(map); }
