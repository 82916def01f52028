/*
 * Exercises KorList, a growable array of pointers whose count, capacity and items the tests read
 * directly. It grows only when full, to capacity plus half plus one, clears each slot past the
 * count, keeps order through insert and remove, and never shrinks. String helpers compare items by
 * text and copy them, and the destroy variants differ in how they treat the items.
 */
#include "kor/src/util/kor_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "tests/support/support.h"

namespace {

// Each Tag is the address of its own array slot, giving non-null items that compare only by
// pointer.
int g_tags[64];

void* Tag(int i) { return &g_tags[i]; }

// The copy comes from KorMalloc so it can be released with KorFree, like the text
// KorListRemoveString returns.
char* Dup(const char* text) {
  size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(KorMalloc(nullptr, n));
  memcpy(copy, text, n);
  return copy;
}

// Items 0..count-1 in order, and whether every slot from count to capacity is clear.
std::vector<void*> Items(const KorList* list, bool* tailClear) {
  std::vector<void*> items(list->items, list->items + list->count);
  *tailClear = true;
  for (int32_t i = list->count; i < list->capacity; ++i) {
    if (list->items[i] != nullptr) *tailClear = false;
  }
  return items;
}

TEST(KorList, GrowsByHalfPlusOneBeforeStoring) {
  // Capacity after adding n items to a new list.
  struct Case {
    int32_t start;
    int32_t adds;
    int32_t capacity;
  } cases[] = {
      {10, 10, 10}, {10, 11, 16}, {10, 16, 16}, {10, 17, 25}, {10, 26, 38},
      {0, 0, 0},    {0, 1, 1},    {0, 2, 2},    {0, 3, 4},
  };
  for (const auto& c : cases) {
    KorList* list = KorListCreateWithCapacity(c.start);
    ASSERT_NE(list, nullptr);
    for (int32_t i = 0; i < c.adds; ++i) ASSERT_EQ(KorListAdd(list, Tag(i)), i);
    EXPECT_EQ(list->capacity, c.capacity) << c.start << " + " << c.adds;
    bool tailClear = false;
    std::vector<void*> items = Items(list, &tailClear);
    EXPECT_TRUE(tailClear) << "new slots are cleared";
    for (int32_t i = 0; i < c.adds; ++i) EXPECT_EQ(items[static_cast<size_t>(i)], Tag(i));
    KorListDestroy(list);
  }
  KorList* list = KorListCreate();
  EXPECT_EQ(list->capacity, 10);
  KorListDestroy(list);
}

TEST(KorList, InsertAndRemoveKeepOrderAndClearTheFreedSlot) {
  testsupport::LogCapture log;
  KorList* list = KorListCreate();
  ASSERT_EQ(KorListAdd(list, Tag(1)), 0);
  ASSERT_EQ(KorListAdd(list, Tag(2)), 1);
  EXPECT_EQ(KorListInsert(list, 0, Tag(0)), 0);       // [0 1 2]
  EXPECT_EQ(KorListInsert(list, 3, Tag(3)), 3);       // index = count appends
  // Valid positions run from 0 to the count, here 4, so 5 and -1 are refused and logged.
  EXPECT_EQ(KorListInsert(list, 5, Tag(9)), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorListInsert(list, -1, Tag(9)), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorListCount(list), 4);

  // Removal shifts later items down and clears the slot that falls out of use.
  EXPECT_EQ(KorListRemove(list, 0), Tag(0));  // [1 2 3]
  bool tailClear = false;
  EXPECT_EQ(Items(list, &tailClear), (std::vector<void*>{Tag(1), Tag(2), Tag(3)}));
  EXPECT_TRUE(tailClear);
  EXPECT_EQ(KorListRemove(list, 3), nullptr);
  EXPECT_EQ(KorListRemoveItem(list, Tag(2)), Tag(2));  // [1 3]
  EXPECT_EQ(KorListRemoveItem(list, Tag(2)), nullptr);
  EXPECT_EQ(KorListRemoveLast(list), Tag(3));
  EXPECT_EQ(KorListRemoveLast(list), Tag(1));
  EXPECT_EQ(KorListRemoveLast(list), nullptr);
  EXPECT_EQ(KorListGet(list, 0), nullptr);
  EXPECT_EQ(list->capacity, 10) << "removal never shrinks";
  KorListDestroy(list);

  EXPECT_EQ(KorListAdd(nullptr, Tag(0)), KOR_ERR_INVALID_ARGUMENT);
  // A null list counts as -1.
  EXPECT_EQ(KorListCount(nullptr), -1);
  EXPECT_EQ(KorListGet(nullptr, 0), nullptr);
  EXPECT_EQ(KorListCreateWithCapacity(-1), nullptr);
  EXPECT_GE(log.CountContaining("KorListInsert"), 2u);
}

TEST(KorList, StringItems) {
  testsupport::LogCapture log;
  KorList* list = KorListCreateWithCapacity(3);
  KorListAdd(list, Dup("alpha"));
  KorListAdd(list, Dup("beta"));
  KorListAdd(list, Dup("beta"));
  // FindString compares whole texts and gives the first equal index, so "bet" is not found.
  EXPECT_EQ(KorListFindString(list, "beta"), 1);
  EXPECT_EQ(KorListFindString(list, "bet"), -1);
  EXPECT_EQ(KorListFindString(list, nullptr), KOR_ERR_INVALID_ARGUMENT);

  KorList* copy = KorListCopyStrings(list);
  ASSERT_NE(copy, nullptr);
  // The copy takes over the source's capacity, not only its count.
  EXPECT_EQ(copy->capacity, 3);
  ASSERT_EQ(KorListCount(copy), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_NE(KorListGet(copy, i), KorListGet(list, i)) << "fresh copies";
    EXPECT_STREQ(static_cast<char*>(KorListGet(copy, i)), static_cast<char*>(KorListGet(list, i)));
  }

  char* removed = KorListRemoveString(list, "beta");
  ASSERT_NE(removed, nullptr);
  EXPECT_STREQ(removed, "beta");
  KorFree(removed);
  // The second "beta" has moved down to index 1.
  EXPECT_EQ(KorListFindString(list, "beta"), 1) << "only the first equal text goes";
  EXPECT_EQ(KorListRemoveString(list, "gamma"), nullptr);
  KorListDestroyWithItems(list);
  KorListDestroyFreeItems(copy);
}

TEST(KorList, CopyStringsWithANullItemLeavesNothingBehind) {
  testsupport::LogCapture log;
  KorList* list = KorListCreate();
  KorListAdd(list, Dup("one"));
  KorListAdd(list, nullptr);
  EXPECT_EQ(KorListCopyStrings(list), nullptr);  // LeakSanitizer checks the copy of "one"
  KorListDestroyWithItems(list);
}

int g_destroyed = 0;

TEST(KorList, DestroyWithCallbackSkipsNullItems) {
  KorList* list = KorListCreate();
  KorListAdd(list, Tag(0));
  KorListAdd(list, nullptr);
  KorListAdd(list, Tag(1));
  g_destroyed = 0;
  // The callback sees only the two non-null items.
  KorListDestroyWithCallback(list, [](void* item) {
    EXPECT_NE(item, nullptr);
    ++g_destroyed;
  });
  EXPECT_EQ(g_destroyed, 2);
  KorListDestroy(nullptr);
}

}  // namespace
