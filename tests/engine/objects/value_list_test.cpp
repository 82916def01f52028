/*
 * Exercises ValueList, a ring of nodes whose head is the list object itself, with each node taken
 * from pool 5, sub-pool 0 of the port pool. Every test starts by configuring that pool, builds
 * lists with Append or InsertAt, and checks them through Read. Read walks the ring both ways,
 * compares the two walks with the count, and checks that the pool holds one block per node. The
 * tests cover insert and move semantics by index and value, removal during iteration, pool
 * exhaustion and its logging, damaged rings, and the ObjectList and ItemList wrappers that share
 * the same head.
 */
#include "engine/objects/value_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/port/port_pool.h"
#include "tests/support/support.h"

namespace {

using Values = std::vector<uintptr_t>;

// A node takes one 64-byte footprint: 64 nodes fit here, two in the tiny pool.
PoolBuffer<4096> g_pool;
PoolBuffer<128> g_tinyPool;

// Distinct nonzero test values, with X as the inserted value. Zero is kept out because the head's
// own 0 is not reported as a value.
constexpr uintptr_t A = 0xA1;
constexpr uintptr_t B = 0xB2;
constexpr uintptr_t C = 0xC3;
constexpr uintptr_t D = 0xD4;
constexpr uintptr_t E = 0xE5;
constexpr uintptr_t X = 0x99;

// Inspects the pool that Configure registers. The test fails if the check reports a problem.
PoolStats Stats() {
  PoolStats stats;
  EXPECT_TRUE(PortPoolCheck(5, 0, &stats));
  return stats;
}

class ValueListTest : public ::testing::Test {
 protected:
  // Every test starts on the 4096-byte buffer. The exhaustion test switches to the tiny one
  // itself.
  void SetUp() override { Configure(g_pool.data, sizeof g_pool.data); }
  // The list is cleared before the pool reset so that its nodes go back to the pool while the pool
  // is still configured.
  void TearDown() override {
    ValueList_Clear(&list_);
    PortPoolResetForTesting();
  }

  // Resets the pool first so that only this single configuration is registered. A failed ASSERT
  // here ends only this helper, not the calling test.
  static void Configure(uint8_t* buffer, uint32_t size) {
    PortPoolResetForTesting();
    PoolConfig cfg;
    cfg.poolId = 5;
    cfg.subPool = 0;
    cfg.buffer = buffer;
    cfg.size = size;
    ASSERT_EQ(PortPoolConfigure(1, &cfg), 1);
  }

  void Fill(std::initializer_list<uintptr_t> values) {
    for (uintptr_t v : values) {
      ASSERT_EQ(ValueList_Append(&list_, v), 1u);
    }
  }

  // The values first to last; checks that walking backwards gives the exact reverse
  // and that the pool holds one block per node.
  Values Read() {
    // Next steps from n to the following node, writes its value to v, and returns null past the
    // last value, so a walk started at FirstNode yields every value in order.
    Values forward;
    uintptr_t v = 0;
    for (ValueListNode* n = ValueList_FirstNode(&list_); (n = ValueList_Next(&list_, n, &v));) {
      forward.push_back(v);
    }
    Values backward;
    // Prepending while walking backwards rebuilds forward order, so any broken prev link shows up
    // as a mismatch.
    for (ValueListNode* n = ValueList_LastNode(&list_); (n = ValueList_Prev(&list_, n, &v));) {
      backward.insert(backward.begin(), v);
    }
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(ValueList_Count(&list_), static_cast<int16_t>(forward.size()));
    EXPECT_EQ(Stats().usedBlocks, forward.size());
    return forward;
  }

  ValueList list_;
};

TEST_F(ValueListTest, EmptyListAnswersNothing) {
  uintptr_t out = 77;
  EXPECT_EQ(ValueList_Count(&list_), 0);
  EXPECT_EQ(ValueList_FirstValue(&list_), 0u);
  EXPECT_EQ(ValueList_LastValue(&list_), 0u);
  EXPECT_EQ(ValueList_Next(&list_, ValueList_FirstNode(&list_), &out), nullptr);
  EXPECT_EQ(ValueList_Prev(&list_, ValueList_LastNode(&list_), &out), nullptr);
  EXPECT_EQ(ValueList_Contains(&list_, 0), 0);
  EXPECT_EQ(ValueList_GetAt(&list_, 0, &out), 0u);
  EXPECT_EQ(out, 77u);
  EXPECT_EQ(ValueList_RemoveValue(&list_, 0), 0u);
  EXPECT_EQ(ValueList_RemoveAt(&list_, 0), 0u);
  EXPECT_EQ(ValueList_MoveToTail(&list_, A), 0u);
  EXPECT_EQ(ValueList_MoveToIndex(&list_, A, 0), 0u);
  EXPECT_EQ(Read(), Values{});
}

// The index names the position X takes. Indexes 0 and 1 insert before that node, while 2 (the
// count) and 5 append. Negative indexes are refused with one log line, and a successful insert
// logs nothing.
TEST_F(ValueListTest, InsertAtPlacesBeforeTheIndexOrAppends) {
  struct Case {
    int32_t index;
    uint32_t result;
    Values after;
  };
  const Case cases[] = {
      {0, 1, {X, A, B}},  {1, 1, {A, X, B}}, {2, 1, {A, B, X}},
      {5, 1, {A, B, X}},  {-1, 0, {A, B}},   {INT32_MIN, 0, {A, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ValueList_Clear(&list_);
    Fill({A, B});
    testsupport::LogCapture log;
    EXPECT_EQ(ValueList_InsertAt(&list_, c.index, X), c.result);
    EXPECT_EQ(Read(), c.after);
    EXPECT_EQ(log.Count(), c.result == 1 ? 0u : 1u);
  }
  ValueList_Clear(&list_);
  // Index 0 on an empty list is accepted and gives a one-node list.
  EXPECT_EQ(ValueList_InsertAt(&list_, 0, X), 1u);
  EXPECT_EQ(Read(), Values{X});
}

TEST_F(ValueListTest, MovesByValue) {
  enum Op { kToIndex, kTowardTail, kTowardHead, kToTail };
  struct Case {
    const char* name;
    Values before;
    Op op;
    uintptr_t value;
    int32_t index;
    uint32_t result;
    Values after;
  };
  // For MoveToIndex the index is the value's final position: A to 2 gives B C A D. An index equal
  // to the count, a negative index, an absent value or the value 0 is refused. The toward moves
  // swap with the neighbour and fail at the matching end. MoveToTail moves only the first
  // occurrence: A B A becomes B A A.
  const Case cases[] = {
      {"first to 2", {A, B, C, D}, kToIndex, A, 2, 1, {B, C, A, D}},
      {"last to 0", {A, B, C, D}, kToIndex, D, 0, 1, {D, A, B, C}},
      {"first to last", {A, B, C, D}, kToIndex, A, 3, 1, {B, C, D, A}},
      {"already there", {A, B, C, D}, kToIndex, B, 1, 1, {A, B, C, D}},
      {"index = count", {A, B, C, D}, kToIndex, C, 4, 0, {A, B, C, D}},
      {"negative index", {A, B, C, D}, kToIndex, C, -1, 0, {A, B, C, D}},
      {"absent value", {A, B, C, D}, kToIndex, E, 1, 0, {A, B, C, D}},
      {"zero value", {A, 0, C}, kToIndex, 0, 0, 0, {A, 0, C}},
      // The target is the node at the index, even when its value also occurs earlier.
      {"target duplicated", {X, A, X}, kToIndex, A, 2, 1, {X, X, A}},
      {"toward tail", {A, B, C}, kTowardTail, B, 0, 1, {A, C, B}},
      {"toward tail of last", {A, B, C}, kTowardTail, C, 0, 0, {A, B, C}},
      {"toward tail, zero", {0, B, C}, kTowardTail, 0, 0, 0, {0, B, C}},
      {"toward head", {A, B, C}, kTowardHead, B, 0, 1, {B, A, C}},
      {"toward head of first", {A, B, C}, kTowardHead, A, 0, 0, {A, B, C}},
      {"toward head, absent", {A, B, C}, kTowardHead, E, 0, 0, {A, B, C}},
      {"to tail", {A, B, C}, kToTail, A, 0, 1, {B, C, A}},
      {"to tail, first of two", {A, B, A}, kToTail, A, 0, 1, {B, A, A}},
      {"to tail, absent", {A, B, C}, kToTail, E, 0, 0, {A, B, C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueList_Clear(&list_);
    for (uintptr_t v : c.before) {
      ASSERT_EQ(ValueList_Append(&list_, v), 1u);
    }
    uint32_t result = 0;
    switch (c.op) {
      case kToIndex: result = ValueList_MoveToIndex(&list_, c.value, c.index); break;
      case kTowardTail: result = ValueList_MoveTowardTail(&list_, c.value); break;
      case kTowardHead: result = ValueList_MoveTowardHead(&list_, c.value); break;
      case kToTail: result = ValueList_MoveToTail(&list_, c.value); break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Read(), c.after);
  }
  // Each move refuses a null list with 0.
  EXPECT_EQ(ValueList_MoveToIndex(nullptr, A, 0), 0u);
  EXPECT_EQ(ValueList_MoveTowardTail(nullptr, A), 0u);
  EXPECT_EQ(ValueList_MoveTowardHead(nullptr, A), 0u);
}

TEST_F(ValueListTest, RemovalAndLookupByValueAndPosition) {
  // RemoveValue drops only the first A, giving B A C. GetAt and RemoveAt accept 0..count-1, so 3
  // is out of range. A negative index is refused and logged with its value. RemoveAt(2) then
  // removes C and RemoveAt(0) removes B.
  Fill({A, B, A, C});
  EXPECT_EQ(ValueList_Contains(&list_, C), 1);
  EXPECT_EQ(ValueList_Contains(&list_, 0), 0);  // the head's 0 is not a value
  EXPECT_EQ(ValueList_RemoveValue(&list_, A), 1u);
  EXPECT_EQ(Read(), (Values{B, A, C}));
  EXPECT_EQ(ValueList_RemoveValue(&list_, E), 0u);

  uintptr_t out = 0;
  EXPECT_EQ(ValueList_GetAt(&list_, 2, &out), 1u);
  EXPECT_EQ(out, C);
  EXPECT_EQ(ValueList_GetAt(&list_, 3, &out), 0u);
  EXPECT_EQ(ValueList_RemoveAt(&list_, 3), 0u);
  {
    testsupport::LogCapture log;
    EXPECT_EQ(ValueList_RemoveAt(&list_, -1), 0u);
    EXPECT_EQ(log.CountContaining("index=-1"), 1u);
  }
  EXPECT_EQ(ValueList_RemoveAt(&list_, 2), 1u);
  EXPECT_EQ(ValueList_RemoveAt(&list_, 0), 1u);
  EXPECT_EQ(Read(), Values{A});
  EXPECT_EQ(ValueList_FirstValue(&list_), A);
  EXPECT_EQ(ValueList_LastValue(&list_), A);
}

// The values are unique, so RemoveValue deletes the node Next just returned. The walk still
// reaches all six values, which shows that Next can continue from a node already unlinked.
TEST_F(ValueListTest, RemovingTheVisitedNodeDuringIteration) {
  // Forward: drop the even values as they are visited.
  Fill({1, 2, 3, 4, 5, 6});
  Values seen;
  uintptr_t v = 0;
  for (ValueListNode* n = ValueList_FirstNode(&list_); (n = ValueList_Next(&list_, n, &v));) {
    seen.push_back(v);
    if (v % 2 == 0) {
      ASSERT_EQ(ValueList_RemoveValue(&list_, v), 1u);
    }
  }
  EXPECT_EQ(seen, (Values{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Read(), (Values{1, 3, 5}));

  // Backward: drop every node.
  seen.clear();
  // The same holds going backwards while every node is removed, ending with an empty ring.
  for (ValueListNode* n = ValueList_LastNode(&list_); (n = ValueList_Prev(&list_, n, &v));) {
    seen.push_back(v);
    ASSERT_EQ(ValueList_RemoveValue(&list_, v), 1u);
  }
  EXPECT_EQ(seen, (Values{5, 3, 1}));
  EXPECT_EQ(Read(), Values{});
}

// All 20 blocks go back to the pool: the used, free and total-free figures all match the state
// before appending.
TEST_F(ValueListTest, ClearReturnsEveryNode) {
  const PoolStats before = Stats();
  for (uintptr_t v = 1; v <= 20; ++v) {
    ASSERT_EQ(ValueList_Append(&list_, v), 1u);
  }
  ValueList_Clear(&list_);
  const PoolStats after = Stats();
  EXPECT_EQ(after.usedBlocks, 0u);
  EXPECT_EQ(after.freeBlocks, before.freeBlocks);
  EXPECT_EQ(after.totalFree, before.totalFree);
  EXPECT_EQ(ValueList_Count(&list_), 0);
  Fill({A});  // the head is usable again
  EXPECT_EQ(Read(), Values{A});
}

// The 128-byte pool holds exactly A and B. Append, InsertAt and ItemList_Append then each fail
// without touching the list or the pool, and the three refusals log only once. Freeing A lets C go
// in at 0, giving C B. The next refusal is logged again, for a total of 2.
TEST_F(ValueListTest, ExhaustedPoolLeavesTheListAndPoolUnchanged) {
  ValueList_Clear(&list_);
  Configure(g_tinyPool.data, sizeof g_tinyPool.data);
  Fill({A, B});
  const PoolStats full = Stats();
  ASSERT_EQ(full.usedBlocks, 2u);

  testsupport::LogCapture log;
  EXPECT_EQ(ValueList_Append(&list_, C), 0u);
  EXPECT_EQ(ValueList_InsertAt(&list_, 0, C), 0u);
  EXPECT_EQ(ItemList_Append(&list_, C), 0u);
  EXPECT_EQ(Read(), (Values{A, B}));
  const PoolStats after = Stats();
  EXPECT_EQ(after.usedBlocks, full.usedBlocks);
  EXPECT_EQ(after.totalFree, full.totalFree);
  // Logged when it starts failing, not on every refusal.
  EXPECT_EQ(log.CountContaining("ValueList_"), 1u);

  // Once a node can be had again, the next exhaustion is reported again.
  ASSERT_EQ(ValueList_RemoveAt(&list_, 0), 1u);
  EXPECT_EQ(ValueList_InsertAt(&list_, 0, C), 1u);
  EXPECT_EQ(ValueList_Append(&list_, D), 0u);
  EXPECT_EQ(log.CountContaining("ValueList_"), 2u);
  EXPECT_EQ(Read(), (Values{C, B}));
}

// Every call returns 0 and logs damage instead of looping on the n1/n2 cycle. InsertAt takes no
// pool block, and the count reads as 0.
TEST_F(ValueListTest, DamagedRingDoesNotHang) {
  // head -> n1 -> n2 -> n1 ...: the ring never comes back to the head. The nodes are
  // not the pool's, so nothing may be freed either.
  ValueListNode n1;
  ValueListNode n2;
  n1.value = A;
  n2.value = B;
  list_.next = &n1;
  list_.prev = &n2;
  n1.prev = &list_;
  n1.next = &n2;
  n2.prev = &n1;
  n2.next = &n1;

  testsupport::LogCapture log;
  uintptr_t out = 0;
  EXPECT_EQ(ValueList_Count(&list_), 0);
  EXPECT_EQ(ValueList_Contains(&list_, E), 0);
  EXPECT_EQ(ValueList_GetAt(&list_, 70000, &out), 0u);
  EXPECT_EQ(ValueList_RemoveValue(&list_, E), 0u);
  EXPECT_EQ(ValueList_MoveToIndex(&list_, A, 1), 0u);
  EXPECT_EQ(ValueList_InsertAt(&list_, 100000, E), 0u);
  EXPECT_EQ(Stats().usedBlocks, 0u);
  EXPECT_GE(log.CountContaining("damaged"), 1u);

  // A null link is damage too.
  n2.next = nullptr;
  EXPECT_EQ(ValueList_Contains(&list_, E), 0);

  // Clear resets the head to an empty ring pointing at itself, and no pool block is released for
  // the stack-allocated nodes.
  ValueList_Clear(&list_);
  EXPECT_EQ(list_.next, &list_);
  EXPECT_EQ(list_.prev, &list_);
  EXPECT_EQ(Stats().usedBlocks, 0u);
}

// The storage gives three distinct addresses that the test only stores and compares, never reads
// through. ObjectList works on the same head type as ValueList.
TEST_F(ValueListTest, ObjectListForwardsWithTypedValues) {
  static char storage[3][8];
  GuiObject* a = reinterpret_cast<GuiObject*>(storage[0]);
  GuiObject* b = reinterpret_cast<GuiObject*>(storage[1]);
  GuiObject* c = reinterpret_cast<GuiObject*>(storage[2]);

  ObjectList_Init(&list_);
  ASSERT_EQ(ObjectList_Append(&list_, a), 1u);
  ASSERT_EQ(ObjectList_Append(&list_, c), 1u);
  ASSERT_EQ(ObjectList_InsertAt(&list_, 1, b), 1u);
  EXPECT_EQ(ObjectList_Count(&list_), 3);
  EXPECT_EQ(ObjectList_Contains(&list_, b), 1);

  // A null object or a null list is refused by each move.
  EXPECT_EQ(ObjectList_MoveTowardTail(&list_, nullptr), 0u);
  EXPECT_EQ(ObjectList_MoveTowardHead(&list_, nullptr), 0u);
  EXPECT_EQ(ObjectList_MoveToIndex(&list_, nullptr, 0), 0u);
  EXPECT_EQ(ObjectList_MoveTowardTail(nullptr, a), 0u);
  EXPECT_EQ(ObjectList_MoveTowardHead(nullptr, a), 0u);
  EXPECT_EQ(ObjectList_MoveToIndex(nullptr, a, 0), 0u);

  EXPECT_EQ(ObjectList_MoveToIndex(&list_, c, 0), 1u);  // c a b
  EXPECT_EQ(ObjectList_MoveTowardTail(&list_, c), 1u);  // a c b
  EXPECT_EQ(ObjectList_MoveTowardHead(&list_, b), 1u);  // a b c
  EXPECT_EQ(ObjectList_MoveToTail(&list_, a), 1u);  // b c a
  EXPECT_EQ(ObjectList_Remove(&list_, c), 1u);  // b a

  std::vector<GuiObject*> forward;
  GuiObject* object = nullptr;
  ValueListNode* n = ObjectList_FirstNode(&list_);
  while ((n = ObjectList_Next(&list_, n, &object)) != nullptr) {
    forward.push_back(object);
  }
  EXPECT_EQ(forward, (std::vector<GuiObject*>{b, a}));
  std::vector<GuiObject*> backward;
  n = ObjectList_LastNode(&list_);
  while ((n = ObjectList_Prev(&list_, n, &object)) != nullptr) {
    backward.push_back(object);
  }
  EXPECT_EQ(backward, (std::vector<GuiObject*>{a, b}));

  ObjectList_Clear(&list_);
  EXPECT_EQ(ObjectList_Count(&list_), 0);
  EXPECT_EQ(Stats().usedBlocks, 0u);
}

// Index 9 is past the count, so C is appended, giving A B C. RemoveAt(1) then leaves A C.
TEST_F(ValueListTest, ItemListForwards) {
  ItemList_Init(&list_);
  ASSERT_EQ(ItemList_Append(&list_, B), 1u);
  ASSERT_EQ(ItemList_InsertAt(&list_, 0, A), 1u);
  ASSERT_EQ(ItemList_InsertAt(&list_, 9, C), 1u);
  EXPECT_EQ(ItemList_Count(&list_), 3);
  uintptr_t out = 0;
  EXPECT_EQ(ItemList_GetAt(&list_, 1, &out), 1u);
  EXPECT_EQ(out, B);
  EXPECT_EQ(ItemList_RemoveAt(&list_, 1), 1u);
  EXPECT_EQ(Read(), (Values{A, C}));
  ItemList_Clear(&list_);
  EXPECT_EQ(ItemList_Count(&list_), 0);
  EXPECT_EQ(Stats().usedBlocks, 0u);
}

}  // namespace
