#include "engine/objects/dirty_region_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/support.h"

namespace {

// A slot as {left, top, right, bottom, kind}; compared as plain numbers so that a
// failure prints every field.
using Slot = std::array<int32_t, 5>;
using Slots = std::vector<Slot>;

constexpr int32_t F = DIRTY_KIND_FULL;
constexpr int32_t G = DIRTY_KIND_FOREGROUND;

// The corners of the 16-bit plane: their bounding rectangle has 2^32 pixels.
constexpr Slot kTopLeft = {-32768, -32768, -32767, -32767, G};
constexpr Slot kBottomRight = {32766, 32766, 32767, 32767, G};
constexpr Slot kWhole = {-32768, -32768, 32767, 32767, G};

Rect ToRect(const Slot& s) {
  Rect r;
  r.left = static_cast<int16_t>(s[0]);
  r.top = static_cast<int16_t>(s[1]);
  r.right = static_cast<int16_t>(s[2]);
  r.bottom = static_cast<int16_t>(s[3]);
  return r;
}

void AddAll(DirtyRegionList* list, const Slots& slots) {
  for (const Slot& s : slots) {
    const Rect r = ToRect(s);
    DirtyRegionList_Add(list, &r, static_cast<uint32_t>(s[4]));
  }
}

// The valid slots; also checks that every stored area is the rectangle's area
// (negative sides as 0) cut to 32 bits.
Slots Read(DirtyRegionList* list) {
  Slots out;
  const uint32_t count = DirtyRegionList_GetCount(list);
  const Rect* rects = DirtyRegionList_GetRects(list);
  const uint32_t* kinds = DirtyRegionList_GetKinds(list);
  for (uint32_t i = 0; i < count; ++i) {
    const Rect& r = rects[i];
    out.push_back({r.left, r.top, r.right, r.bottom, static_cast<int32_t>(kinds[i])});
    const int64_t w = std::max<int64_t>(0, int64_t{r.right} - r.left + 1);
    const int64_t h = std::max<int64_t>(0, int64_t{r.bottom} - r.top + 1);
    EXPECT_EQ(list->areas[i], static_cast<uint32_t>(w * h)) << "slot " << i;
  }
  return out;
}

// Five rectangles far apart, foreground-only.
const Slots kFive = {
    {0, 0, 9, 9, G},     {100, 0, 109, 9, G},     {200, 0, 209, 9, G},
    {0, 100, 9, 109, G}, {100, 100, 109, 109, G},
};

TEST(DirtyRegionListTest, FiveAreKeptAndASixthMergesOnePair) {
  struct Case {
    const char* name;
    Slots five;
    Slot sixth;
    Slots after;
  };
  const Case cases[] = {
      // Inside slot 3: growth is minus its area, so the five stay; kinds 2 + 1 give 1.
      {"inside, full",
       kFive,
       {2, 102, 5, 105, F},
       {kFive[0], kFive[1], kFive[2], {0, 100, 9, 109, F}, kFive[4]}},
      {"inside, foreground", kFive, {2, 102, 5, 105, G}, kFive},
      // Touches slot 1: growth 0, least of all.
      {"touching slot 1",
       kFive,
       {110, 0, 119, 9, G},
       {kFive[0], {100, 0, 119, 9, G}, kFive[2], kFive[3], kFive[4]}},
      // Six pairs grow by 900; (0, 1) comes first, and the sixth takes slot 1.
      {"tie",
       kFive,
       {300, 0, 309, 9, F},
       {{0, 0, 109, 9, G}, {300, 0, 309, 9, F}, kFive[2], kFive[3], kFive[4]}},
      // The corners' bounding rectangle has 2^32 pixels, 0 in 32 bits: it must not
      // look like the cheapest merge.
      {"full-range corners",
       {kTopLeft, kBottomRight, {0, 0, 9, 9, F}, {100, 0, 109, 9, G}, {200, 0, 209, 9, G}},
       {10, 0, 19, 9, G},
       {kTopLeft, kBottomRight, {0, 0, 19, 9, F}, {100, 0, 109, 9, G}, {200, 0, 209, 9, G}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirtyRegionList list;
    AddAll(&list, c.five);
    ASSERT_EQ(Read(&list), c.five);
    AddAll(&list, {c.sixth});
    EXPECT_EQ(Read(&list), c.after);
    EXPECT_EQ(DirtyRegionList_GetCount(&list), DIRTY_LIST_CAPACITY);
  }
}

TEST(DirtyRegionListTest, OptimiseMergesPairsThatDoNotGrow) {
  struct Case {
    const char* name;
    Slots before;
    Slots after;
  };
  const Case cases[] = {
      {"touching", {{0, 0, 9, 9, G}, {10, 0, 19, 9, G}}, {{0, 0, 19, 9, G}}},
      {"touching, 2 + 1", {{0, 0, 9, 9, G}, {10, 0, 19, 9, F}}, {{0, 0, 19, 9, F}}},
      {"touching, 1 + 2", {{0, 0, 9, 9, F}, {10, 0, 19, 9, G}}, {{0, 0, 19, 9, F}}},
      {"apart", {{0, 0, 9, 9, G}, {20, 0, 29, 9, F}}, {{0, 0, 9, 9, G}, {20, 0, 29, 9, F}}},
      {"contained", {{0, 0, 9, 9, G}, {2, 2, 5, 5, G}}, {{0, 0, 9, 9, G}}},
      // Right < left: no pixels, so the bounding rectangle does not grow.
      {"inverted", {{10, 0, 0, 9, G}, {0, 0, 9, 9, G}}, {{0, 0, 9, 9, G}}},
      // Slot 1 merges, the last slot moves into 1 and must be tested again: it
      // merges too, and the slot moved in after it stays apart.
      {"chain",
       {{0, 0, 9, 9, G}, {10, 0, 19, 9, G}, {50, 50, 59, 59, G}, {0, 10, 19, 19, F}},
       {{0, 0, 19, 19, F}, {50, 50, 59, 59, G}}},
      {"full-range corners", {kTopLeft, kBottomRight}, {kTopLeft, kBottomRight}},
      {"whole plane absorbs",
       {{0, 0, 9, 9, G}, kWhole, {100, 100, 109, 109, G}},
       {kWhole}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirtyRegionList list;
    AddAll(&list, c.before);
    DirtyRegionList_Optimise(&list);
    EXPECT_EQ(Read(&list), c.after);
  }
}

TEST(DirtyRegionListTest, CopyAndDamagedCountsStayWithinTheArrays) {
  DirtyRegionList source;
  AddAll(&source, kFive);
  DirtyRegionList copy;
  DirtyRegionList_Copy(&source, &copy);
  EXPECT_EQ(Read(&copy), kFive);

  testsupport::LogCapture log;
  source.count = 200;  // as read from a bad packet
  DirtyRegionList_Copy(&source, &copy);
  EXPECT_EQ(copy.count, DIRTY_LIST_CAPACITY);
  EXPECT_EQ(Read(&copy), kFive);
  EXPECT_EQ(log.CountContaining("count=200"), 1u);

  // A damaged record is taken as five: adding merges instead of writing slot 200.
  const Rect touching = ToRect({110, 0, 119, 9, G});
  DirtyRegionList_Add(&source, &touching, G);
  EXPECT_EQ(Read(&source), (Slots{kFive[0], {100, 0, 119, 9, G}, kFive[2], kFive[3], kFive[4]}));
  source.count = 200;
  EXPECT_EQ(DirtyRegionList_GetCount(&source), DIRTY_LIST_CAPACITY);
  DirtyRegionList_Optimise(&source);
  EXPECT_EQ(source.count, DIRTY_LIST_CAPACITY);

  DirtyRegionList_Clear(&copy);
  EXPECT_EQ(DirtyRegionList_GetCount(&copy), 0u);
}

}  // namespace
