/*
 * Holds KorHashMap and its string and list variants to exact placement rules. A Model class
 * replays the hash, bucket choice, growth and shrink in standard containers, and the tests compare
 * its key order and bucket count with the map's after each step. Helpers pass string keys with
 * their trailing NUL, matching the Model's final multiply, and turn small integers into non-null
 * value pointers so that a null return means absent. Other tests cover the resize boundaries,
 * argument refusals, the locked map under threads and the value-list maps.
 */
#include "kor/src/util/kor_hash_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/kor_result.h"
#include "tests/support/support.h"

namespace {

// The map's documented rules written out once more, as the oracle for key order:
// h = 0xFFFFFFFF, h = h * 31 + byte; bucket = (h & 0x7FFFFFFF) % buckets; grow to twice
// the buckets before a put when count + 1 > threshold; after a removal shrink to half when
// count = buckets - threshold and buckets / 2 > 16; resizing keeps old bucket order and
// list order.
class Model {
 public:
  int32_t buckets = 16;
  int32_t threshold = 12;

  static int32_t Bucket(const std::string& key, int32_t n) {
    uint32_t h = 0xFFFFFFFFu;
    for (char c : key) h = h * 31u + static_cast<unsigned char>(c);
    h = h * 31u;  // the stored key ends with its NUL
    // Masking the top bit keeps the remainder non-negative once it is cast back to int32_t.
    return static_cast<int32_t>((h & 0x7FFFFFFFu) % static_cast<uint32_t>(n));
  }

  void Put(const std::string& key) {
    // Growth is checked before the duplicate search, so a put that only replaces a key can still
    // grow the table.
    if (count_ + 1 > threshold) Resize(buckets * 2);
    auto& list = table_[static_cast<size_t>(Bucket(key, buckets))];
    for (const auto& k : list) {
      if (k == key) return;
    }
    list.push_back(key);
    ++count_;
  }

  void Remove(const std::string& key) {
    auto& list = table_[static_cast<size_t>(Bucket(key, buckets))];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == key) {
        list.erase(it);
        --count_;
        // The count must equal buckets minus threshold exactly: with 64 buckets and threshold 48
        // this fires at 16 and halves to 32; with 32 and 24, count 8 matches but 32 / 2 is not
        // above 16.
        if (count_ == buckets - threshold && buckets / 2 > 16) Resize(buckets / 2);
        return;
      }
    }
  }

  // Keys come bucket by bucket from index 0, and in insertion order within each bucket.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& list : table_) keys.insert(keys.end(), list.begin(), list.end());
    return keys;
  }

 private:
  void Resize(int32_t n) {
    std::vector<std::vector<std::string>> next(static_cast<size_t>(n));
    for (const auto& list : table_) {
      // Walking the old buckets in order and appending keeps keys that land together in their
      // earlier relative order.
      for (const auto& k : list) next[static_cast<size_t>(Bucket(k, n))].push_back(k);
    }
    table_ = std::move(next);
    buckets = n;
    // Three quarters, rounded down and at least 1: 32 gives 24, 64 gives 48, 256 gives 192.
    threshold = std::max(1, n * 75 / 100);
  }

  int32_t count_ = 0;
  std::vector<std::vector<std::string>> table_ = std::vector<std::vector<std::string>>(16);
};

// Each key is copied out as a C string, ended by its stored NUL, before KorHashMapFreeKeys
// releases the list.
std::vector<std::string> Keys(KorHashMap* map) {
  KorList* keys = KorHashMapKeys(map);
  std::vector<std::string> out;
  for (int32_t i = 0; i < KorListCount(keys); ++i) {
    out.emplace_back(static_cast<const char*>(KorListGet(keys, i)));
  }
  KorHashMapFreeKeys(keys);
  return out;
}

// Adding 1 keeps Value(0) non-null, since the map returns null for a missing key or a first put.
void* Value(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)); }

void Put(KorHashMap* map, const std::string& key, int i) {
  KorHashMapPut(map, key.c_str(), static_cast<uint32_t>(key.size() + 1), Value(i));
}

void* Remove(KorHashMap* map, const std::string& key) {
  return KorHashMapRemove(map, key.c_str(), static_cast<uint32_t>(key.size() + 1));
}

TEST(KorHashMap, BucketsWorkedOutByHand) {
  // "a" with its NUL: h = 0xFFFFFFFF * 31 + 0x61 = 66 (mod 2^32), then 66 * 31 + 0 = 2046;
  // 2046 % 16 = 14. "b": 67 * 31 = 2077 -> 13. "c": 68 * 31 = 2108 -> 12.
  // So a map holding a, b, c lists them c, b, a.
  KorHashMap* map = KorHashMapCreate();
  Put(map, "a", 0);
  Put(map, "b", 1);
  Put(map, "c", 2);
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"c", "b", "a"}));
  KorHashMapDestroy(map);
}

TEST(KorHashMap, PutGetRemoveAndReplace) {
  testsupport::LogCapture log;
  KorHashMap* map = KorHashMapCreate();
  uint32_t k4 = 0x01020304;
  EXPECT_EQ(KorHashMapPut(map, &k4, 4, Value(1)), nullptr);
  EXPECT_EQ(KorHashMapPut(map, &k4, 4, Value(2)), Value(1)) << "the old value comes back";
  EXPECT_EQ(KorHashMapCount(map), 1);
  EXPECT_EQ(KorHashMapGet(map, &k4, 4), Value(2));
  // The same bytes under a shorter length form a different key.
  EXPECT_EQ(KorHashMapGet(map, &k4, 3), nullptr) << "equal length is part of equality";
  EXPECT_EQ(KorHashMapRemove(map, &k4, 4), Value(2));
  EXPECT_EQ(KorHashMapRemove(map, &k4, 4), nullptr);
  EXPECT_EQ(KorHashMapCount(map), 0);

  // A null key or a zero length is refused without adding anything, so the count stays 0.
  EXPECT_EQ(KorHashMapPut(map, nullptr, 4, Value(1)), nullptr);
  EXPECT_EQ(KorHashMapPut(map, &k4, 0, Value(1)), nullptr);
  EXPECT_EQ(KorHashMapGet(nullptr, &k4, 4), nullptr);
  EXPECT_EQ(KorHashMapCount(map), 0);
  EXPECT_EQ(KorHashMapCount(nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorHashMapCreateWithBuckets(-1), nullptr);
  KorHashMapDestroy(map);
}

TEST(KorHashMap, GrowsBeforeTheThirteenthPutEvenWhenItReplaces) {
  KorHashMap* map = KorHashMapCreate();
  // Twelve puts leave the table at 16, because growth waits until count + 1 exceeds 12.
  for (int i = 0; i < 12; ++i) Put(map, "k" + std::to_string(i), i);
  EXPECT_EQ(map->buckets, 16);
  EXPECT_EQ(map->threshold, 12);
  // The check comes before the lookup: replacing at count 12 grows as well.
  Put(map, "k0", 99);
  EXPECT_EQ(map->buckets, 32);
  EXPECT_EQ(map->threshold, 24);
  EXPECT_EQ(KorHashMapCount(map), 12);
  KorHashMapDestroy(map);

  map = KorHashMapCreate();
  for (int i = 0; i < 13; ++i) Put(map, "k" + std::to_string(i), i);
  EXPECT_EQ(map->buckets, 32);
  KorHashMapDestroy(map);
}

TEST(KorHashMap, ShrinksOnlyAtTheExactCountAndNeverBelowSeventeen) {
  KorHashMap* map = KorHashMapCreate();
  // Puts 13 and 25 double the table to 32 and then 64; put 48 sees 47 + 1, which is not above 48.
  for (int i = 0; i < 48; ++i) Put(map, "n" + std::to_string(i), i);
  ASSERT_EQ(map->buckets, 64);
  ASSERT_EQ(map->threshold, 48);
  int i = 47;
  // Counts 47 down to 17 never equal 64 - 48, so nothing shrinks yet.
  for (; KorHashMapCount(map) > 17; --i) Remove(map, "n" + std::to_string(i));
  EXPECT_EQ(map->buckets, 64);
  Remove(map, "n" + std::to_string(i--));  // count 16 = 64 - 48
  EXPECT_EQ(map->buckets, 32);
  // Emptying the map passes count 8 = 32 - 24, which must not shrink.
  EXPECT_EQ(map->threshold, 24);
  while (KorHashMapCount(map) > 0) Remove(map, "n" + std::to_string(i--));
  EXPECT_EQ(map->buckets, 32) << "32 / 2 is not above 16";
  KorHashMapDestroy(map);
}

TEST(KorHashMap, KeyOrderFollowsTheRulesThroughGrowthAndShrink) {
  KorHashMap* map = KorHashMapCreate();
  Model model;
  std::vector<std::string> names;
  // 7919 and 1000 share no factor, so all 120 names differ; the puts grow the table at counts 13,
  // 25, 49 and 97.
  for (int i = 0; i < 120; ++i) names.push_back("ovk.object." + std::to_string(i * 7919 % 1000));
  // Grow to 256 buckets, then remove down past two shrink points, then add again.
  for (size_t i = 0; i < names.size(); ++i) {
    Put(map, names[i], static_cast<int>(i));
    model.Put(names[i]);
  }
  EXPECT_EQ(Keys(map), model.Keys());
  EXPECT_EQ(map->buckets, model.buckets);
  // 37 and 120 share no factor, so 100 different names go; the count falls from 120 to 20,
  // shrinking 256 to 128 at count 64 and 128 to 64 at count 32.
  for (size_t i = 0; i < 100; ++i) {
    const std::string& name = names[(i * 37) % names.size()];
    Remove(map, name);
    model.Remove(name);
    ASSERT_EQ(map->buckets, model.buckets) << "after removing " << i;
  }
  EXPECT_EQ(Keys(map), model.Keys());
  // Thirty new keys take the count from 20 to 50, and the put at count 48 grows 64 buckets to 128.
  for (int i = 0; i < 30; ++i) {
    std::string name = "host-" + std::to_string(i);
    Put(map, name, i);
    model.Put(name);
  }
  EXPECT_EQ(Keys(map), model.Keys());
  EXPECT_EQ(map->buckets, model.buckets);
  EXPECT_EQ(static_cast<size_t>(KorHashMapCount(map)), model.Keys().size());
  KorHashMapClear(map);
  EXPECT_EQ(KorHashMapCount(map), 0);
  EXPECT_EQ(map->buckets, model.buckets) << "clear keeps the bucket count";
  EXPECT_TRUE(Keys(map).empty());
  KorHashMapDestroy(map);
}

TEST(KorHashMap, LockedMapTakesPutsFromSeveralThreads) {
  KorHashMap* map = KorHashMapCreateLocked();
  ASSERT_NE(map, nullptr);
  std::vector<std::thread> threads;
  // Each thread's keys carry its own prefix, so no two threads write the same key while counts and
  // key lists are read between writes.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([map, t] {
      for (int i = 0; i < 200; ++i) {
        std::string key = std::to_string(t) + ":" + std::to_string(i);
        Put(map, key, i);
        if (i % 3 == 0) Remove(map, key);
        KorHashMapCount(map);
        KorHashMapFreeKeys(KorHashMapKeys(map));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Indexes 0, 3, ..., 198 make 67 removals per thread, leaving 133 keys each, 532 in all.
  EXPECT_EQ(KorHashMapCount(map), 4 * (200 - 67));
  EXPECT_EQ(Keys(map).size(), static_cast<size_t>(4 * (200 - 67)));
  KorHashMapDestroy(map);
}

TEST(KorStringMap, KeysAreTextsWithTheirNul) {
  KorStringMap* map = KorStringMapCreateLocked();
  EXPECT_EQ(KorStringMapPut(map, "abcd", Value(1)), nullptr);
  // The stored key includes its NUL, so a shorter prefix never matches.
  EXPECT_EQ(KorStringMapGet(map, "abc"), nullptr);
  EXPECT_EQ(KorStringMapGet(map, "abcd"), Value(1));
  EXPECT_EQ(KorStringMapCount(map), 1);
  KorList* keys = KorStringMapKeys(map);
  ASSERT_EQ(KorListCount(keys), 1);
  EXPECT_STREQ(static_cast<char*>(KorListGet(keys, 0)), "abcd");
  KorStringMapFreeKeys(keys);
  EXPECT_EQ(KorStringMapRemove(map, "abcd"), Value(1));
  KorStringMapPut(map, "x", Value(2));
  KorStringMapClear(map);
  EXPECT_EQ(KorStringMapCount(map), 0);
  KorStringMapDestroy(map);
}

TEST(KorListMap, ValuesGatherUnderTheirKey) {
  testsupport::LogCapture log;
  KorListMap* map = KorListMapCreate();
  int32_t a = 7;
  int32_t b = 8;
  // Add returns the value's index within its key's list: 0 and 1 under a, then 0 again under the
  // new key b.
  EXPECT_EQ(KorListMapAdd(map, &a, 4, Value(1)), 0);
  EXPECT_EQ(KorListMapAdd(map, &a, 4, Value(2)), 1);
  EXPECT_EQ(KorListMapAdd(map, &b, 4, Value(3)), 0);
  EXPECT_EQ(KorListMapAdd(nullptr, &b, 4, Value(3)), KOR_ERR_INVALID_ARGUMENT);
  KorList* list = KorListMapGet(map, &a, 4);
  ASSERT_EQ(KorListCount(list), 2);
  EXPECT_EQ(KorListGet(list, 1), Value(2));
  KorList* keys = KorListMapKeys(map);
  EXPECT_EQ(KorListCount(keys), 2);
  KorListMapFreeKeys(keys);
  // Destroy leaves the value lists to the caller.
  KorListDestroy(KorListMapRemove(map, &a, 4));
  KorListDestroy(KorListMapRemove(map, &b, 4));
  KorListMapDestroy(map);
}

TEST(KorStringListMap, RemovingTheLastValueRemovesTheKey) {
  KorStringListMap* map = KorStringListMapCreate();
  char one[] = "one";
  char two[] = "two";
  EXPECT_EQ(KorStringListMapAdd(map, "class", one), 0);
  EXPECT_EQ(KorStringListMapAdd(map, "class", two), 1);
  EXPECT_EQ(KorStringListMapRemoveValue(map, "class", "three"), nullptr);
  EXPECT_EQ(KorStringListMapRemoveValue(map, "other", "one"), nullptr);
  // Values are matched by text rather than by pointer, and the stored pointer is what comes back.
  EXPECT_EQ(KorStringListMapRemoveValue(map, "class", "one"), one);
  ASSERT_NE(KorStringListMapGet(map, "class"), nullptr);
  EXPECT_EQ(KorStringListMapRemoveValue(map, "class", "two"), two);
  // Once the last value goes, the key goes with it, so Get returns null and the key list is empty.
  EXPECT_EQ(KorStringListMapGet(map, "class"), nullptr);
  KorList* keys = KorStringListMapKeys(map);
  EXPECT_EQ(KorListCount(keys), 0);
  KorHashMapFreeKeys(keys);
  KorStringListMapDestroy(map);
}

}  // namespace
